/*
 * Adds a look-at turn and a slight wander to the animated rotation of a few named bones.
 * chooseTarget runs first and leaves a world-space point and the look and pause timers in
 * BoneTrackerState. trackBone then gets that point from targetPoint, brings it into the bone's own
 * axes, blends the turn in by weight and factor, and passes the result through the bone's
 * smoother. targetPoint also writes the measured distance into the shared state, and the next
 * chooseTarget sets its timers by it.
 */
#include "animation/AnimationTracker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "animation/AnimationMapData.h"
#include "animation/ModelAnimation.h"
#include "app/GameCore.h"
#include "control/ModelController.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"

TrackerSettings trackerSettings;

namespace {

constexpr double kPi = 3.14159265358979323846;

// weightFactor goes to the map's trackerWeight, and distanceFactor scales the model's
// interestDistance: at 10 the spine reacts up to 4, the head up to 7 and the eyes up to 10. The
// last three fields set up the smoother.
struct TrackedBoneEntry {
    const char* name;
    std::int32_t kind;
    float weightFactor;
    float distanceFactor;
    float limit;
    std::uint32_t stages;
    float firstTimeConstant;
    float timeConstantStep;
};

// The bones the tracker turns (names compared byte by byte).
const TrackedBoneEntry kTrackedBones[] = {
    {"bip01 spine", kTrackedSpine, 0.1f, 0.4f, 10.0f, 6, 1.5f, 0.7f},
    {"bip01 spine1", kTrackedSpine, 0.2f, 0.4f, 15.0f, 6, 1.5f, 0.7f},
    {"bip01 spine2", kTrackedSpine, 0.3f, 0.4f, 20.0f, 6, 1.5f, 0.7f},
    {"bip01 head", kTrackedHead, 1.0f, 0.7f, 60.0f, 3, 0.4f, 0.2f},
    {"eyel", kTrackedEye, 1.0f, 1.0f, 40.0f, 2, 0.2f, 0.1f},
    {"eyer", kTrackedEye, 1.0f, 1.0f, 40.0f, 2, 0.2f, 0.1f},
};

const char* const kHandBones[] = {"bip01 l hand", "bip01 r hand"};

// The main character stands close enough to be looked at within this.
constexpr float kMainCharacterRange = 2.0f;
// Targets closer than this keep the model looking.
constexpr float kKeepLookingDistance = 1.5f;

void readTriple(IniCategory& section, const char* prefix, float* values) {
    static const char* const kSuffix[] = {".x", ".y", ".z"};
    for (int i = 0; i < 3; ++i) {
        const std::string key = std::string(prefix) + kSuffix[i];
        IniVariable& variable = section.getVariable(key, true);
        if (!variable.value().empty()) variable.getFloat(values[i], values[i]);
    }
}

void readFloat(IniCategory& section, const char* key, float& value) {
    IniVariable& variable = section.getVariable(key, true);
    if (!variable.value().empty()) variable.getFloat(value, value);
}

float distance3(const float* a, const float* b) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The inverse of an affine 3x4 row-vector transform; false when singular.
bool invertTransform(const Matrix34& m, Matrix34& out) {
    const float* a = m.m;
    const float c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
    const float det = a[0] * c00 + a[1] * c01 + a[2] * c02;
    // The negated test also refuses a NaN determinant; out has not been written at this point.
    if (!(std::fabs(det) > 1e-12f)) return false;
    const float inv = 1.0f / det;
    float* r = out.m;
    r[0] = c00 * inv;
    r[1] = (a[2] * a[7] - a[1] * a[8]) * inv;
    r[2] = (a[1] * a[5] - a[2] * a[4]) * inv;
    r[3] = c01 * inv;
    r[4] = (a[0] * a[8] - a[2] * a[6]) * inv;
    r[5] = (a[2] * a[3] - a[0] * a[5]) * inv;
    r[6] = c02 * inv;
    r[7] = (a[1] * a[6] - a[0] * a[7]) * inv;
    r[8] = (a[0] * a[4] - a[1] * a[3]) * inv;
    for (int c = 0; c < 3; ++c) r[9 + c] = -(a[9] * r[c] + a[10] * r[3 + c] + a[11] * r[6 + c]);
    return true;
}

// The model's world matrix with its scale on the axis rows.
Matrix34 scaledWorld(const Model& model) {
    Matrix34 scaled = model.worldMatrix;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) scaled.m[row * 3 + k] *= model.scale[row];
    return scaled;
}

// q and -q are the same rotation, hence the absolute value; the clamp keeps a dot that rounding
// pushed above 1 from giving NaN. A dot of 0.924 gives about 45 degrees, in radians.
double rotationAngle(const Quaternion& a, const Quaternion& b) {
    const double dot = double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w;
    return 2.0 * std::acos(std::clamp(std::fabs(dot), 0.0, 1.0));
}

// phase multiplies t, so it acts as an angular speed, and the sum stays within the three absolute
// amplitudes added up. The head's default x terms at t = 0 give 0 - 0.05 + 0 = -0.05.
float threeTerms(const float* amp, const float* phase, double t, bool cosineFirst) {
    // Terms alternate sine and cosine, starting with a sine or a cosine.
    auto wave = [&](int i, bool cosine) {
        const double x = double(phase[i]) * t;
        return float(amp[i] * (cosine ? std::cos(x) : std::sin(x)));
    };
    return wave(0, cosineFirst) + wave(1, !cosineFirst) + wave(2, cosineFirst);
}

}  // namespace

void AnimationTracker::readSettings() {
    if (!gameCore.settings) return;
    IniCategory& section = gameCore.settings->getCategory("tracker");
    TrackerSettings& s = trackerSettings;
    readTriple(section, "AmpX", s.ampX);
    readTriple(section, "AmpY", s.ampY);
    readTriple(section, "PhaseX", s.phaseX);
    readTriple(section, "PhaseY", s.phaseY);
    readTriple(section, "fAmpX", s.fAmpX);
    readTriple(section, "fLimX", s.fLimX);
    readTriple(section, "fAmpY", s.fAmpY);
    readTriple(section, "fLimY", s.fLimY);
    readTriple(section, "fPhaseX", s.fPhaseX);
    readTriple(section, "fPhaseY", s.fPhaseY);
    readTriple(section, "head_AmpX", s.headAmpX);
    readTriple(section, "head_PhaseX", s.headPhaseX);
    readTriple(section, "head_AmpY", s.headAmpY);
    readTriple(section, "head_PhaseY", s.headPhaseY);
    readFloat(section, "angle_limit", s.angleLimit);
    readFloat(section, "min_hands_distance", s.minHandsDistance);
    readFloat(section, "max_hands_distance", s.maxHandsDistance);
    readFloat(section, "tracker_reset_time", s.resetTime);
    section.getVariable("trace_controller_target").getBool(s.traceControllerTarget, false);
}

bool AnimationTracker::makeTrackedBone(const char* boneName, const AnimationMapData* map, TrackedBone& out) {
    if (!boneName || !map) return false;
    for (const TrackedBoneEntry& entry : kTrackedBones) {
        if (std::strcmp(entry.name, boneName) != 0) continue;
        const float weight = map->trackerWeight(boneName, entry.weightFactor);
        // A non-finite weight would reach the slerp in trackBone and spoil the rotation. out stays
        // untouched on each false return.
        if (weight == 0.0f || !std::isfinite(weight)) return false;
        // A fresh record has kTrackedInitialized clear, so the first trackBone starts the smoother
        // from the pose it finds.
        out = TrackedBone();
        out.kind = entry.kind;
        out.weight = weight;
        out.distanceFactor = entry.distanceFactor;
        out.limit = entry.limit;
        out.stages = entry.stages;
        out.firstTimeConstant = entry.firstTimeConstant;
        out.timeConstantStep = entry.timeConstantStep;
        out.smooth.setStages(entry.stages, entry.firstTimeConstant, entry.timeConstantStep);
        return true;
    }
    return false;
}

void AnimationTracker::chooseTarget(BoneTrackerState& state, Model& model, double frameStep) {
    state.hasTarget = 0;
    state.automaticTarget = 1;
    Matrix34 look;
    if (gameCore.scene_isDialogActive()) {
        // A dialog's point skips the distance and timer checks in targetPoint. When the dialog
        // gives none, the model gets no target at all, as the search below is not reached.
        state.automaticTarget = 0;
        if (gameCore.scene_dialogLook(look, GameObjectLink::fromObject(&model))) {
            std::memcpy(state.target, look.m + 9, sizeof(state.target));
            state.hasTarget = 1;
        }
        state.lookTimer = 0.0;
        return;
    }
    Scene* scene = model.scene();
    const float* position = model.worldMatrix.m + 9;
    GameObject* candidate = nullptr;
    if (scene) {
        GameObject* main = scene->mainCharacterObject();
        Matrix34 mainPose;
        // 1000 is put in for a main character that is missing, is this model itself or has no
        // matrix, which sends the choice to findNearestModel. That search gets no distance limit;
        // targetPoint applies one per bone.
        const float mainDistance =
            main && main != &model && main->getWorldMatrix(mainPose) ? distance3(mainPose.m + 9, position) : 1000.0f;
        candidate = mainDistance < kMainCharacterRange ? main : scene->findNearestModel(position, &model, FLT_MAX);
    }
    // The distance comes from the bones tracked earlier. At close range the timer is zeroed on
    // each call and refilled below, so the look does not run out.
    if (state.distance < kKeepLookingDistance) state.lookTimer = 0.0;
    if (!candidate || candidate == &model) {
        // With nobody to look at, the head may follow where the movement
        // controller looks. Only characters and boats name such a point.
        ModelController* controller = model.controller.get();
        if (trackerSettings.traceControllerTarget && controller &&
            (controller->getType() == ModelController::TypeCharacter ||
             controller->getType() == ModelController::TypeBoat) &&
            controller->EyeGET(look)) {
            std::memcpy(state.target, look.m + 9, sizeof(state.target));
            state.hasTarget = 1;
            state.lookTimer = 0.0;
        }
        return;
    }
    // Near targets get longer looks and shorter pauses. At distance 5 a look after a pause lasts
    // 7.5 / 5 = 1.5 plus 1 to 2, and a pause 0.25 * 5 = 1.25 plus 3 to 5.
    const double c = std::clamp(double(state.distance), double(kKeepLookingDistance), 20.0);
    if (state.lookTimer < 0.0) {
        state.pauseTimer -= frameStep;
        if (state.pauseTimer <= 0.0) state.lookTimer = 7.5 / c + MersenneTwister::range(1.0, 2.0);
    } else {
        if (state.lookTimer == 0.0) state.lookTimer = 5.0 + 3.0 * MersenneTwister::nextDouble();
        state.lookTimer -= frameStep;
        if (state.lookTimer <= 0.0) {
            // The negative value marks the pause, here and in targetPoint; a timer left at exactly
            // zero would start a new look at once.
            state.lookTimer = -1.0;
            state.pauseTimer = 0.25 * c + MersenneTwister::range(3.0, 5.0);
        }
    }
    const std::int32_t head = candidate->findBone("bip01 head");
    Matrix34 pose;
    if (head < 0 || !candidate->getBoneWorldMatrix(head, pose)) return;
    std::memcpy(state.target, pose.m + 9, sizeof(state.target));
    state.hasTarget = 1;
    const std::uint32_t lookedAt = GameObjectLink::fromObject(candidate).value;
    if (lookedAt != state.lookedAt) {
        state.lookedAt = lookedAt;
        engineLog().info("Object [%s] looks at [%s]", model.getName(), candidate->getName());
    }
    const std::int32_t gameState = (gameCore.flags & 0x10) ? 11 : gameCore.gameState;
    auto* character = dynamic_cast<Model*>(candidate);
    if (gameState == 1 && character && character->controller &&
        (character->controller->getType() == ModelController::TypeCharacter ||
         character->controller->getType() == ModelController::TypeBoat))
        state.target[1] -= 0.3f * character->getEyeHeight(false);
}

bool AnimationTracker::targetPoint(BoneTrackerState& state, const float* bonePosition, float maxDistance,
                                   float* out) {
    if (!state.hasTarget) return false;
    if (!state.automaticTarget) {
        std::memcpy(out, state.target, sizeof(state.target));
        return true;
    }
    // A negative distance, from a negative interestDistance, turns the bone to a point on the
    // camera's axis, 100 units from the camera along its reversed third row. Neither distance nor
    // timer is checked, but a target must still have been found.
    if (maxDistance < 0.0f) {
        Scene* scene = state.owner ? state.owner->scene() : nullptr;
        CameraCore* camera = scene ? scene->camera() : gameCore.scene_getCamera();
        if (!camera) return false;
        const float* m = camera->pose.m;
        for (int k = 0; k < 3; ++k) out[k] = m[9 + k] - 100.0f * m[6 + k];
        return true;
    }
    // Stored before the checks, so chooseTarget gets a current distance even while the model
    // pauses or the target is out of reach. The last bone to come here wins.
    state.distance = distance3(state.target, bonePosition);
    if (maxDistance == 0.0f || maxDistance < state.distance || state.lookTimer < 0.0) return false;
    std::memcpy(out, state.target, sizeof(state.target));
    return true;
}

float AnimationTracker::handsFactor(const ModelAnimation& animation, const float* bonePosition) {
    float nearest = 100000.0f;
    for (const char* hand : kHandBones) {
        const std::int32_t index = animation.skeleton.find(hand);
        if (index < 0) continue;
        nearest = std::min(nearest, distance3(animation.skeleton.pose(std::size_t(index)).world.m + 9, bonePosition));
    }
    const TrackerSettings& s = trackerSettings;
    if (nearest >= s.maxHandsDistance) return 1.0f;
    if (nearest < s.minHandsDistance) return 0.0f;
    // With the defaults 0.3 and 0.45 a distance of 0.36 gives 0.06 / 0.15 = 0.4. Equal limits do
    // not divide by zero, as one of the tests above has then returned.
    return (nearest - s.minHandsDistance) / (s.maxHandsDistance - s.minHandsDistance);
}

void AnimationTracker::wanderDirection(std::int32_t kind, double t, float* out) {
    const TrackerSettings& s = trackerSettings;
    float x = 0.0f, y = 0.0f;
    if (kind == kTrackedEye) {
        const float jx = threeTerms(s.fAmpX, s.fPhaseX, t, false);
        const float jy = threeTerms(s.fAmpY, s.fPhaseY, t, true);
        // The second wave adds nothing inside its limits and a fixed step of the limit's size
        // outside them, so the eyes jump now and then: with limits -1 and 1, a wave of 0.6 adds 0
        // and one of 1.3 adds 1.
        const float ox = jx < s.fLimX[0] ? s.fLimX[0] : jx > s.fLimX[1] ? s.fLimX[1] : 0.0f;
        const float oy = jy < s.fLimY[0] ? s.fLimY[0] : jy > s.fLimY[1] ? s.fLimY[1] : 0.0f;
        x = threeTerms(s.ampX, s.phaseX, t, false) + ox;
        y = threeTerms(s.ampY, s.phaseY, t, true) + oy;
    } else if (kind == kTrackedHead || kind == kTrackedSpine) {
        x = threeTerms(s.headAmpX, s.headPhaseX, t, false);
        y = threeTerms(s.headAmpY, s.headPhaseY, t, true);
    } else {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    // z is fixed at 10, so x and y are small slopes: an x of 1 alone tilts the direction by about
    // 5.7 degrees. The 100 also keeps the length above zero.
    const float length = std::sqrt(x * x + y * y + 100.0f);
    out[0] = x / length;
    out[1] = y / length;
    out[2] = 10.0f / length;
}

bool AnimationTracker::trackBone(ModelAnimation& animation, TrackedBone& tracked, BoneTransform& local,
                                 std::int32_t bone, const CurrentTime&, float factor) {
    // Factor 0 drops the target but not the rest: the last slerp then yields the animated
    // rotation, and the smoother eases the bone back to it.
    const bool enabled = factor != 0.0f;
    const double clock = animation.trackerClock;
    if (!(tracked.flags & kTrackedInitialized)) {
        tracked.smooth.reset(local.rotation, clock);
        tracked.flags |= kTrackedInitialized;
    }
    Model* model = animation.owner;
    if (!model || bone < 0 || std::size_t(bone) >= animation.skeleton.bones.size()) return false;
    const SkeletonBone& record = animation.skeleton.bones[std::size_t(bone)];
    if (record.parent < 0 || std::size_t(record.parent) >= animation.skeleton.bones.size()) return false;
    // The bone is placed through its parent's world pose, so the parent must be posed before its
    // children are tracked.
    const Matrix34 parentFrame =
        multiplyTransforms(animation.skeleton.pose(std::size_t(record.parent)).world, scaledWorld(*model));
    const Matrix34 frame = multiplyTransforms(local.toMatrix(), parentFrame);

    // The look direction in the bone's own axes: its +z faces the target.
    float direction[3] = {0.0f, 0.0f, 1.0f};
    float point[3];
    const float maxDistance = model->interestDistance * tracked.distanceFactor;
    Matrix34 inverse;
    if (enabled && targetPoint(animation.tracker, frame.m + 9, maxDistance, point) && invertTransform(frame, inverse)) {
        float p[3];
        for (int c = 0; c < 3; ++c)
            p[c] = point[0] * inverse.m[c] + point[1] * inverse.m[3 + c] + point[2] * inverse.m[6 + c] + inverse.m[9 + c];
        if (vector3Dot(p, p) > 1e-5f) {
            vector3Normalize(p);
            std::memcpy(direction, p, sizeof(direction));
        }
    }
    float wander[3];
    wanderDirection(tracked.kind, clock, wander);
    // wander is a unit vector near +z, so adding it also pulls the direction about halfway back to
    // the animated facing: a target 60 degrees off ends about 30 degrees off.
    for (int k = 0; k < 3; ++k) direction[k] += wander[k];
    // A target straight behind can cancel the wander; this leaves a length to normalize.
    if (vector3Dot(direction, direction) <= 1e-10f) direction[2] = 1.0f;
    vector3Normalize(direction);

    // The rotation taking +z onto the direction (rows: up, side, direction;
    // a proper rotation, the identity for +z).
    const float axisX[3] = {1.0f, 0.0f, 0.0f};
    float side[3], up[3];
    vector3Cross(direction, axisX, side);
    BoneTransform result = local;
    // A direction along the bone's x axis gives no side vector; the turn is then left out and the
    // animated rotation goes to the smoother.
    if (vector3Dot(side, side) > 1e-10f) {
        vector3Normalize(side);
        vector3Cross(side, direction, up);
        vector3Normalize(up);
        Matrix34 lookMatrix = matrix34Identity();
        std::memcpy(lookMatrix.m, up, sizeof(up));
        std::memcpy(lookMatrix.m + 3, side, sizeof(side));
        std::memcpy(lookMatrix.m + 6, direction, sizeof(direction));
        BoneTransform animated = local;
        animated.scale[0] = animated.scale[1] = animated.scale[2] = 1.0f;
        animated.translation[0] = animated.translation[1] = animated.translation[2] = 0.0f;
        const Matrix34 turnedMatrix = multiplyTransforms(lookMatrix, animated.toMatrix());
        Quaternion turned;
        quaternionFromMatrix(turnedMatrix, turned);
        quaternionNormalize(turned);
        Quaternion weighted;
        quaternionSlerp(local.rotation, turned, weighted, tracked.weight);
        // The limit is tested after the weight and before the factor. A turn beyond it is dropped,
        // not cut short: the default 0.4 is 72 degrees, so a 90 degree turn is ignored at weight 1
        // but passes at weight 0.2, as 18 degrees.
        if (rotationAngle(local.rotation, weighted) <= double(trackerSettings.angleLimit) * kPi)
            quaternionSlerp(local.rotation, weighted, result.rotation, factor);
    }
    if (!tracked.smooth.stages.empty()) {
        // The new target goes in before the update, so this frame's output takes it into account.
        // Translation and scale stay as animated.
        tracked.smooth.setTarget(result.rotation, clock);
        tracked.smooth.update(clock);
        result.rotation = tracked.smooth.output;
    }
    local = result;
    return true;
}
