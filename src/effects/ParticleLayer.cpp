/*
 * Runs one layer of a particle from birth of its points to their quads. An update first emits: the
 * emission curve, read over a randomly drawn period, says how many points are owed, and spawn
 * makes them. It then ages, moves and places the points in sub-steps. visibilityTest marks what is
 * in view, which picks the full or the short point update of the next frame and what draw shows.
 * The layer's own points, the owner's live count and the emission state are shared by these steps,
 * so points are removed through removePoint and table keys are set before spawn reads them.
 */
#include "effects/ParticleLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/GameCore.h"
#include "effects/EffectsSettings.h"
#include "effects/Particle.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"

namespace {

double rnd() { return MersenneTwister::nextDouble(); }

// A draw of 0 gives a and the result moves toward b as the draw grows. Equal ends give exactly a,
// and a may be the larger one.
double between(double a, double b) { return a + (b - a) * rnd(); }

using Keys = ParticleKeys;

double at(const ParticleTable& table, const Keys& keys) { return particleTableAt(table, keys); }

// The particle's pose with its axis rows scaled by its size.
Matrix34 scaledPose(const Particle& particle) {
    Matrix34 pose = particle.pose;
    // Only the three axis rows are scaled. The translation in m[9] to m[11] stays, so the
    // particle's size does not move its origin.
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 3; ++c) pose.m[row * 3 + c] *= particle.size[row];
    return pose;
}

// v through the inverse of the pose's rotation and scale (rows taken as
// orthogonal axes), translation left out.
void inverseRotate(const Matrix34& pose, const float* v, float* out) {
    // Dividing by the squared length undoes the rotation and the scale together. With the axis (2,
    // 0, 0) and v = (4, 0, 0) the dot is 8, and 8 / 4 gives 2, the value the axis would turn back
    // into 4. An axis of no length gives 0 instead of a division by zero.
    for (int row = 0; row < 3; ++row) {
        const float* axis = pose.m + row * 3;
        const float lengthSquared = axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2];
        const float dot = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
        out[row] = lengthSquared > 0.0f ? dot / lengthSquared : 0.0f;
    }
}

void transformPoint(const float* p, const float* m, float* out) {
    // Points are row vectors: x, y and z weight the axis rows at m[0], m[3] and m[6], and m[9]
    // onward is the translation.
    for (int c = 0; c < 3; ++c) out[c] = p[0] * m[c] + p[1] * m[3 + c] + p[2] * m[6 + c] + m[9 + c];
}

void rotateVector(const float* p, const float* m, float* out) {
    for (int c = 0; c < 3; ++c) out[c] = p[0] * m[c] + p[1] * m[3 + c] + p[2] * m[6 + c];
}

// True for remainders 51 to 99, which is 49 of the 100, so slightly less often than not.
bool percentOver50() { return std::rand() % 100 > 50; }

// Whether the sub-step being paid out is the last one of its time.
bool lastSubStep(const CurrentTime& time) {
    return time.game.pending == 0.0 && time.world.pending == 0.0 && time.real.pending == 0.0;
}

}  // namespace

// What the point step places each point with: the scaled pose of the
// particle (or the point's birth pose), the stretch flag and the tint.
struct ParticlePlacement {
    Matrix34 pose;
    // True: the point rides on the particle's pose of this step. False: it keeps the pose copied
    // into it at birth, whatever the particle has done since.
    bool follows;
    bool stretch;
    // Borrowed from the layer's data, four factors. A placement must not outlive the effect it was
    // built from.
    const float* tint;

    // Places one point (world position, stretch, size and tint). upright:
    // the update left the axis at (0, 1, 0), which only the stretch
    // rotation would turn.
    void place(ParticlePoint& p, bool upright = false) const {
        const float* m = follows ? pose.m : p.birthPose;
        // Into registers first: reading the scratch back right after its
        // stores would stall on them.
        float world[3];
        transformPoint(p.position, m, world);
        for (int c = 0; c < 3; ++c) p.worldPositionScratch[c] = p.worldPosition[c] = world[c];
        // The axis passes through the same matrix as the position, scale included, so it no longer
        // has unit length and is normalised below. The world velocity is written for stretched
        // layers alone.
        if (stretch) {
            float axis[3];
            rotateVector(p.axis, m, axis);
            std::memcpy(p.axis, axis, sizeof(axis));
            rotateVector(p.velocity, m, p.worldVelocity);
        }
        p.width *= p.scale;
        p.height *= p.scale;
        for (int c = 0; c < 4; ++c) p.color[c] *= tint[c];
        // A unit axis stays as it is: dividing by a length of exactly 1
        // changes nothing.
        if (upright && !stretch) return;
        // Axes shorter than about 0.001 (squared 1e-6) have no usable direction and become (0, 1,
        // 0). Dividing by such a length would blow up rounding noise or divide by zero.
        const float lengthSquared = p.axis[0] * p.axis[0] + p.axis[1] * p.axis[1] + p.axis[2] * p.axis[2];
        if (lengthSquared == 1.0f) return;
        if (lengthSquared <= 1e-6f) {
            p.axis[0] = p.axis[2] = 0.0f;
            p.axis[1] = 1.0f;
        } else {
            const float length = std::sqrt(lengthSquared);
            for (float& c : p.axis) c /= length;
        }
    }
};

namespace {

}  // namespace

// The owner must already be usable here, because reset reads its effect and base size. The
// still-frame flag set first survives, since reset changes other bits alone.
ParticleLayer::ParticleLayer(Particle& particle, std::int32_t index, bool stillFrame)
    : flags(stillFrame ? kLayerStillFrame : 0), layerIndex(index), owner(&particle) {
    reset();
}

ParticleLayer::~ParticleLayer() { releaseMaterial(); }

const ParticleEffect* ParticleLayer::effect() const { return owner->effectData; }

// Looked up anew on each call, so it follows the effect the owner has now. The index is checked
// because restore takes it from a stored record. Callers must handle null.
const ParticleLayerData* ParticleLayer::data() const {
    const ParticleEffect* effect = owner->effectData;
    if (!effect || layerIndex < 0 || static_cast<std::size_t>(layerIndex) >= effect->layers.size()) return nullptr;
    return effect->layers[static_cast<std::size_t>(layerIndex)].get();
}

const char* ParticleLayer::nameForMessages() const {
    const ParticleLayerData* layer = data();
    return layer ? layer->emission.name : "invalid";
}

// Puts the emission back to its starting state without touching the points. With the in-view flag
// cleared, updates take the short path until visibilityTest sees a point again.
void ParticleLayer::restartTimers() {
    flags |= kLayerEnabled;
    flags &= ~kLayerPointInView;
    emission = ParticleEmission{};
    savedValues[0] = savedValues[1] = 0.0;
}

void ParticleLayer::reset() {
    owner->livePointCount -= static_cast<std::int32_t>(points.size());
    points.clear();
    restartTimers();
    const ParticleEffect* effect = owner->effectData;
    if (!effect) return;
    // Both branches write the flag, because the owner's effect may differ from the one at the last
    // reset.
    if (effect->limits.worldSpace == 0 && effect->kind == kParticleKindEmitted)
        flags |= kLayerFollowsParticle;
    else
        flags &= ~kLayerFollowsParticle;
    // The one point of a fixed quad is made here and not by spawn: the owner's base size, texture
    // extents of 1 by 1, and an upright axis.
    if (effect->kind == kParticleKindFixedQuads) {
        ParticlePoint point;
        point.texRect[2] = point.texRect[3] = 1.0f;
        point.color[0] = point.color[1] = point.color[2] = 0.5f;
        point.color[3] = 1.0f;
        point.axis[1] = 1.0f;
        point.width = owner->baseSize[0];
        point.height = owner->baseSize[1];
        points.push_back(point);
    }
}

// Starts a new period. The blend drawn here mixes curves A and B for the whole period, so periods
// differ in strength as well as length. With a period of 2, a jitter of 0.5 and a draw of 0.75 the
// length is 2 + 0.5 * 0.5 = 2.25 seconds. The accumulator is left alone, so a fraction of a point
// still owed carries over.
void ParticleLayer::drawPeriod() {
    const ParticleLayerData* layer = data();
    emission.blend = static_cast<float>(rnd());
    emission.time = 0.0;
    emission.keys[0] = 0;
    emission.keys[1] = 1;
    emission.fraction = 0.0;
    emission.previous = 0.0;
    const double jitter = layer ? layer->emission.periodJitter : 0.0;
    emission.period = (layer ? layer->emission.period : 1.0) + (2.0 * rnd() - 1.0) * jitter;
    // The loader refuses periods whose lower bound is not above 0.
    emission.rate = emission.period > 0.0 ? 1.0 / emission.period : 0.0;
}

// Besides returning the blended value it leaves the keys of t in the emission state, where spawn
// picks them up. For t = 0.5, 99 t is 49.5: entries 49 and 50, weight 0.5. A blend of 1 takes
// curve A alone.
double ParticleLayer::emissionCurve(double t) {
    const ParticleLayerData* layer = data();
    const Keys keys = particleKeys(t);
    emission.keys[0] = keys.first;
    emission.keys[1] = keys.second;
    emission.fraction = keys.fraction;
    if (!layer) return 0.0;
    return emission.blend * at(layer->emission.curveA, keys) + (1.0 - emission.blend) * at(layer->emission.curveB, keys);
}

void ParticleLayer::emissionStep(const CurrentTime& time) {
    const ParticleLayerData* layer = data();
    const ParticleEffect* effect = owner->effectData;
    if (!layer || !effect || time.game.step == 0.0) return;
    // A rate of 0 marks that no period is drawn yet, both at the start and after a period ended.
    if (emission.rate == 0.0) drawPeriod();
    if (!(emission.rate > 0.0)) return;
    CurrentTime sub = time;
    // A hundredth of the period is just under one of the 99 intervals of a table, so the curve is
    // followed closely. The fixed 0.01 takes over for periods above 1 second: a period of 0.5
    // gives 0.005, one of 2 gives 0.01.
    sub.limitStep(std::min(0.01 * emission.period, 0.01), effect->render.timeScale);
    const ParticleEmissionBlock& e = layer->emission;
    double elapsed = 0.0;  // of the step, at this sub-step's end
    do {
        if (!emission.emitting) break;
        if (emission.rate == 0.0) drawPeriod();
        elapsed += sub.game.step;
        emission.time += sub.game.step * emission.rate;
        if (emission.time < 1.0) {
            const double value = emissionCurve(emission.time);
            // The curve is a running total: its rise since the last sub-step, times the period, is
            // the number of points owed. A rise from 10 to 13 in a period of 2 seconds owes 6
            // points. A falling curve takes from what is owed.
            emission.accumulator += (value - emission.previous) * emission.period;
            emission.previous = value;
        } else {
            // The end is sampled at exactly 1 so that the last piece of the curve is paid too,
            // however far the step overshot. previous returns to 0 for the next curve, and the
            // zero rate makes the next sub-step draw a new period. A layer that does not loop
            // still spawns what it owes below, then stops.
            const double value = emissionCurve(1.0);
            emission.accumulator += (value - emission.previous) * emission.period;
            emission.previous = 0.0;
            emission.time = 0.0;
            emission.rate = 0.0;
            if (!e.loop) emission.emitting = 0;
        }
        // Whole points are paid and the fraction stays: 3.4 spawns 3 and keeps 0.4. Exactly 1
        // waits for the next sub-step. The cap of a million keeps the conversion to a 32-bit count
        // in range.
        if (emission.accumulator > 1.0) {
            const double owed = std::floor(emission.accumulator);
            emission.accumulator -= owed;
            if (owed != 0.0) {
                spawn(static_cast<std::int32_t>(std::min(owed, 1.0e6)), elapsed);
                owner->state |= kParticleSpawned;
            }
        }
    } while (sub.nextSubStep());
}

// Takes the number of points over the limit and returns how many of the new ones must stay unmade.
// spawn puts that number back into the accumulator.
std::int32_t ParticleLayer::replace(std::int32_t k) {
    const ParticleEffect* effect = owner->effectData;
    const std::int32_t method = effect ? effect->limits.replaceMethod : 0;
    const std::int32_t count = static_cast<std::int32_t>(points.size());
    switch (method) {
        case 0: return k;
        case 1: {
            // The point of smallest age below 0: ages never go below 0, so
            // none is found and the excess stays unmade.
            return k;
        }
        case 2: {
            // Makes room by removing points at random, at most as many as this layer holds. The
            // size is read again for each draw because each removal shrinks the list. Returning 0
            // lets every new point be made.
            k = std::min(k, count);
            for (std::int32_t i = 0; i < k; ++i) {
                if (points.empty()) break;
                removePoint(static_cast<std::size_t>(std::rand()) % points.size());
            }
            return 0;
        }
        default:
            engineLog().error("Invalid replace method in particle layer %s", nameForMessages());
            // The excess points stay unmade.
            return k;
    }
}

// Fills the gap with the last point, so removal takes constant time but does not keep the order. A
// loop that removes point i must look at i again, and a reference to it afterwards names another
// point, or none if it was the last.
void ParticleLayer::removePoint(std::size_t i) {
    if (i >= points.size()) return;
    if (i + 1 != points.size()) points[i] = points.back();
    points.pop_back();
    --owner->livePointCount;
}

// Makes up to n points, all born bornInStep seconds into the current step. First the count is cut
// to the limits, then each point draws its starting values from the tables at the keys
// emissionCurve left behind.
void ParticleLayer::spawn(std::int32_t n, double bornInStep) {
    const ParticleLayerData* layer = data();
    const ParticleEffect* effect = owner->effectData;
    if (!layer || !effect || n <= 0) return;
    // A masked emitter spawns only where its mask let it.
    if (owner->emissionMask && owner->emissionPoints.empty()) return;
    std::int64_t limit = effect->limits.pointLimit;
    std::int64_t wanted = n;
    if (!owner->emissionPoints.empty()) {
        // With emission points, both the limit and the request grow with their number times the
        // density: 50 points at density 0.1 give a factor of 5, so a limit of 100 becomes 500 and
        // 3 wanted points become 15. The conversions drop fractions.
        const double factor = static_cast<double>(owner->emissionPoints.size()) * owner->density;
        limit = static_cast<std::int64_t>(static_cast<double>(limit) * factor);
        wanted = static_cast<std::int64_t>(static_cast<double>(wanted) * factor);
    }
    // The global setting is applied after the factor, so a large mask cannot lift a layer above
    // it.
    limit = std::min<std::int64_t>(limit, particleSettings.maxParticleLayerPointsCount);
    wanted = std::min(wanted, limit);
    if (wanted <= 0) return;
    std::int32_t count = static_cast<std::int32_t>(wanted);
    // With 95 live points, a limit of 100 and 10 wanted, the excess is 5. If replace returns 5,
    // five are made and five go back to the accumulator. The cap of 1000 there keeps a layer that
    // stays full from saving up an ever larger burst.
    const std::int64_t excess = owner->livePointCount - limit + count;
    if (excess > 0) {
        const std::int32_t left = replace(static_cast<std::int32_t>(std::min<std::int64_t>(excess, count)));
        emission.accumulator = std::min(emission.accumulator + left, 1000.0);
        count -= left;
    }
    const ParticleEmissionBlock& e = layer->emission;
    const ParticleLifeBlock& l = layer->life;
    const ParticleAtlasBlock& a = layer->atlas;
    // One set of keys serves the whole batch. Its points differ by their random draws, not by
    // their place on the emission tables.
    const Keys keys{emission.keys[0], emission.keys[1], emission.fraction};
    const Matrix34 pose = scaledPose(*owner);
    std::size_t nextEmissionPoint = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        float pointOffset[3] = {};
        if (!owner->emissionPoints.empty()) {
            // Emission points are used in turn, starting over after the last. They go through the
            // inverse of the scaled pose because place later applies that pose to the position,
            // which would otherwise turn and scale the offset.
            inverseRotate(pose, owner->emissionPoints[nextEmissionPoint].data(), pointOffset);
            nextEmissionPoint = (nextEmissionPoint + 1) % owner->emissionPoints.size();
        }
        const double lifetime = between(at(e.lifetimeMin, keys), at(e.lifetimeMax, keys));
        // A lifetime of 0 has no age rate, since 1 / 0 is not finite. The batch ends here, before
        // the live count is raised; points already made stay.
        if (lifetime == 0.0) return;
        ++owner->livePointCount;
        // This reference holds for one pass of the loop: the next emplace_back may move the whole
        // list.
        ParticlePoint& p = points.emplace_back();
        // Copied whole, scale included. A point that does not follow its particle is placed with
        // this pose for its entire life.
        std::memcpy(p.birthPose, pose.m, sizeof(p.birthPose));
        // advancePoint lets this much time pass before it moves the point. The layer's flag of the
        // same name tells pointStep that such offsets exist and need clearing.
        p.bornInStep = bornInStep;
        if (bornInStep > 0.0) this->bornInStep = true;
        if (e.shape == 0) {
            for (int c = 0; c < 3; ++c) p.position[c] = static_cast<float>(between(e.boxMin[c], e.boxMax[c]));
        } else if (e.shape == 1) {
            // Slightly under half the points lie evenly spread in radius up to the inner one. The
            // others crowd near the inner radius and thin out toward the outer: with radii 1 and
            // 10 a draw of 0 gives 10, 0.5 gives about 2.64 and 1 would give 1.9.
            const double r = percentOver50() ? e.innerRadius * rnd()
                                             : e.innerRadius + (e.outerRadius - e.innerRadius) / (9.0 * rnd() + 1.0);
            const double u = 6.283 * rnd(), v = 6.283 * rnd();
            p.position[0] = static_cast<float>(r * std::sin(u) * std::sin(v));
            p.position[1] = static_cast<float>(r * std::cos(u));
            p.position[2] = static_cast<float>(r * std::sin(u) * std::cos(v));
        }
        // Both offsets are in the particle's own axes, before its pose is applied. A shape other
        // than 0 and 1 draws no position, so the offsets alone move the point from its starting
        // value.
        for (int c = 0; c < 3; ++c) p.position[c] += e.offset[c] + pointOffset[c];
        const ParticleTable* base[3] = {&e.velocityX, &e.velocityY, &e.velocityZ};
        for (int c = 0; c < 3; ++c)
            p.velocity[c] = static_cast<float>(at(*base[c], keys) + between(-e.spread[c], e.spread[c]));
        // Added on top of the table velocity, in a random direction. A speed of 0 skips the two
        // angle draws.
        const double speed = between(at(e.speedMin, keys), at(e.speedMax, keys));
        if (speed != 0.0) {
            const double u = 6.283 * rnd(), v = 6.283 * rnd();
            p.velocity[0] += static_cast<float>(speed * std::sin(u) * std::sin(v));
            p.velocity[1] += static_cast<float>(speed * std::cos(u));
            p.velocity[2] += static_cast<float>(speed * std::sin(u) * std::cos(v));
        }
        p.sizeScale = static_cast<float>(between(at(e.sizeScaleMin, keys), at(e.sizeScaleMax, keys)));
        p.rotationScale = static_cast<float>(between(at(e.rotationScaleMin, keys), at(e.rotationScaleMax, keys)));
        // Age runs from 0 to 1 whatever the lifetime: 4 seconds give a rate of 0.25 per second.
        p.ageRate = static_cast<float>(1.0 / lifetime);
        p.downDirection[1] = -1.0f;
        // Gravity acts on the unplaced position. For world-space points the world's down is turned
        // into the particle's axes at birth, so placing turns it down again. Otherwise down is the
        // particle's own and tilts with it.
        if (effect->limits.worldSpace) {
            const float down[3] = {0.0f, -1.0f, 0.0f};
            inverseRotate(owner->pose, down, p.downDirection);
        }
        p.frameDirection = 1.0f;
        // The column is fixed for the point's life. columns and rows are divisors here, so neither
        // may be 0.
        const std::int32_t column = std::rand() % a.columns;
        if (l.frameMode == 1) {
            if (l.randomStartFrame) p.startFrame = static_cast<float>(std::rand() % a.rows);
            if (l.randomFrameDirection && percentOver50()) p.frameDirection = -1.0f;
        }
        // Mirroring starts at the cell's far edge and runs backwards. Column 2 with a cell width
        // of 0.25 starts at 0.75 with the width -0.25, so it covers the same cell as 0.5 to 0.75.
        if (l.randomHorizontalMirror && percentOver50()) {
            p.texRect[0] = static_cast<float>(column + 1) * a.cellWidth;
            p.texRect[2] = -a.cellWidth;
        } else {
            p.texRect[0] = static_cast<float>(column) * a.cellWidth;
            p.texRect[2] = a.cellWidth;
        }
        if (l.randomVerticalMirror && percentOver50()) {
            // Remembered on the point because the texture's vertical start is worked out again
            // whenever the frame changes, and a mirrored cell starts one row further down.
            p.verticalMirror = 1;
            p.texRect[3] = -a.cellHeight;
        } else {
            p.texRect[3] = a.cellHeight;
        }
        p.frameSpeed = static_cast<float>(between(l.frameSpeedMin, l.frameSpeedMax));
        p.startAngle = static_cast<float>(between(l.startAngleMin, l.startAngleMax));
        p.rotationDirection = l.randomRotationDirection && percentOver50() ? -1.0f : 1.0f;
        p.currentFrame = p.startFrame;
        // Frame 3.6 with a cell height of 0.125 starts at 3 * 0.125 = 0.375. Mirrored it starts at
        // 4 * 0.125 = 0.5 and its negative height leads back to 0.375.
        p.texRect[1] = std::floor(p.verticalMirror ? p.currentFrame + 1.0f : p.currentFrame) * a.cellHeight;
        // About the mean of the particle's three sizes, since a quad has no separate scale for
        // each axis. It is taken at birth, so later size changes of the particle leave it as it
        // is.
        p.scale = (owner->size[0] + owner->size[1] + owner->size[2]) * 0.3333f;
    }
}

namespace {

// The longest part of a frame's step that emits before the points move.
constexpr double kLongestEmissionPart = 0.1;

// One sub-step of one point (dt seconds; k = drag coefficient x dt): false
// when its age left [0, 1] and it is to be removed. Full: the colour, frame
// and rotation update of a point in view.
template <bool full, std::int32_t dragMode>
inline bool advancePoint(ParticlePoint& p, double dt, float k, float step, const ParticleLifeBlock& l,
                         const ParticleAtlasBlock& a) {
    // A point born at 0.03 in a sub-step of 0.05 moves for the remaining 0.02, with the drag
    // coefficient cut to 0.4 of its value. One born at 0.08 uses up 0.05 of its offset, stays put
    // and waits for the next sub-step with 0.03 left.
    if (p.bornInStep > 0.0) {
        // Born later in the step: only the part after its birth moves it.
        const double before = std::min(p.bornInStep, dt);
        p.bornInStep -= before;
        if (!(before < dt)) return true;
        k *= static_cast<float>((dt - before) / dt);
        dt -= before;
        step = static_cast<float>(dt);
    }
    // An age of exactly 1 still lives. On removal the rest of the point is left half updated, so
    // the caller must drop it at once.
    p.age += p.ageRate * step;
    if (p.age < 0.0f || p.age > 1.0f) return false;
    // Here the age lies in [0, 1] unless it is not a number, which the
    // clamping lookup takes to 0.
    const Keys keys = p.age >= 0.0f ? particleKeysInRange(p.age) : particleKeys(p.age);
    p.ageKeys[0] = keys.first;
    p.ageKeys[1] = keys.second;
    p.ageKeyFraction = keys.fraction;
    const float s = static_cast<float>(at(l.size, keys)) * p.sizeScale;
    // full is a template constant, so each version of the loop keeps one of the two branches. The
    // short one still sets a size, because the bounds and the view test work from width plus
    // height.
    if (!full) {
        p.width = p.height = 0.5f * s;
    } else {
        p.timeAlive += dt;
        const float rows = static_cast<float>(a.rows);
        if (l.frameMode == 0) {
            p.currentFrame = rows * p.age;
        } else if (l.frameMode == 1) {
            // fmod keeps the sign of its first argument, so frames running backwards need the
            // added row count. Start 1, speed 10, direction -1 and 0.25 seconds give -1.5, which
            // with 4 rows becomes frame 2.5.
            float frame = p.startFrame +
                          p.frameSpeed * p.frameDirection * static_cast<float>(p.timeAlive);
            frame = std::fmod(frame, rows);
            if (frame < 0.0f) frame += rows;
            p.currentFrame = frame;
        } else {
            p.currentFrame = 0.0f;
        }
        p.texRect[1] = std::floor(p.verticalMirror ? p.currentFrame + 1.0f : p.currentFrame) * a.cellHeight;
        p.color[0] = static_cast<float>(at(l.red, keys));
        p.color[1] = static_cast<float>(at(l.green, keys));
        p.color[2] = static_cast<float>(at(l.blue, keys));
        p.color[3] = static_cast<float>(at(l.alpha, keys));
        p.width = p.height = s;
    }
    // Drag comes first, then gravity, and the position then moves with the new velocity. Changing
    // this order changes the path of every effect.
    particleDrag3(dragMode, p.velocity, k, s);
    if (l.gravity != 0.0f)
        for (int c = 0; c < 3; ++c) p.velocity[c] += p.downDirection[c] * l.gravity * step;
    for (int c = 0; c < 3; ++c) p.position[c] += p.velocity[c] * step;
    if (!full) {
        p.axis[0] = p.axis[2] = 0.0f;
        p.axis[1] = 1.0f;
    } else {
        // The rotation table is scaled and given its direction per point, then the start angle is
        // added, so points sharing a table can still turn differently.
        const float angle = static_cast<float>(at(l.rotation, keys)) * p.rotationDirection * p.rotationScale +
                            p.startAngle;
        if (l.stretchFlag) {
            // Uses the speed after drag and gravity of this sub-step. A stretch of 0.5 at speed 4
            // makes the quad 0.5 * 4 + 1 = 3 times as high; a point at rest keeps its height.
            const float speed = std::sqrt(p.velocity[0] * p.velocity[0] + p.velocity[1] * p.velocity[1] +
                                          p.velocity[2] * p.velocity[2]);
            p.height *= static_cast<float>(at(l.stretch, keys)) * speed + 1.0f;
        }
        // The axis has unit length in both cases. Angle 0 points along y, or along z in blend mode
        // 5, where the quad turns in the xz plane instead of xy.
        p.axis[0] = std::sin(angle);
        p.axis[1] = a.blendMode == 5 ? 0.0f : std::cos(angle);
        p.axis[2] = a.blendMode == 5 ? std::cos(angle) : 0.0f;
    }
    return true;
}

}  // namespace

namespace {

template <bool full, std::int32_t dragMode>
void updatePointsOf(ParticleLayer& layer, const ParticleLayerData& data, double dt,
                    const ParticlePlacement* placement) {
    const ParticleLifeBlock& l = data.life;
    const ParticleAtlasBlock& a = data.atlas;
    // Worked out once for the layer. advancePoint takes k and step by value, so shortening them
    // for a newborn point does not affect the next one.
    const float k = static_cast<float>(l.drag * dt);
    const float step = static_cast<float>(dt);
    std::vector<ParticlePoint>& points = layer.points;
    for (std::size_t i = 0; i < points.size();) {
        ParticlePoint& p = points[i];
        // After a removal index i holds another point that has not been updated yet, so i does not
        // advance.
        if (!advancePoint<full, dragMode>(p, dt, k, step, l, a)) {
            layer.removePoint(i);
            continue;
        }
        if (placement) placement->place(p, !full);
        ++i;
    }
}

// The loop made for the layer's drag mode (an unknown mode: no drag).
template <bool full>
void updatePointsOf(ParticleLayer& layer, const ParticleLayerData& data, double dt,
                    const ParticlePlacement* placement) {
    // Turns the stored drag mode into a template constant, so particleDrag3 gets it fixed for the
    // whole loop and the choice is made once per pass, not once per point.
    switch (data.life.dragMode) {
        case 0: return updatePointsOf<full, 0>(layer, data, dt, placement);
        case 1: return updatePointsOf<full, 1>(layer, data, dt, placement);
        case 2: return updatePointsOf<full, 2>(layer, data, dt, placement);
        case 3: return updatePointsOf<full, 3>(layer, data, dt, placement);
        case 4: return updatePointsOf<full, 4>(layer, data, dt, placement);
        case 5: return updatePointsOf<full, 5>(layer, data, dt, placement);
        case 6: return updatePointsOf<full, 6>(layer, data, dt, placement);
        case 7: return updatePointsOf<full, 7>(layer, data, dt, placement);
        case 8: return updatePointsOf<full, 8>(layer, data, dt, placement);
        default: return updatePointsOf<full, -1>(layer, data, dt, placement);
    }
}

}  // namespace

void ParticleLayer::updatePoints(double dt, bool full, const ParticlePlacement* placement) {
    const ParticleLayerData* layer = data();
    if (!layer) return;
    if (full)
        updatePointsOf<true>(*this, *layer, dt, placement);
    else
        updatePointsOf<false>(*this, *layer, dt, placement);
}

void ParticleLayer::applyKillBox() {
    const ParticleEffect* effect = owner->effectData;
    if (!effect || effect->limits.killBoxMode != 1) return;
    float low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        // The box grows with the particle's size and is compared with the position before placing,
        // in the particle's own axes. A minimum of -2 at size 3 becomes -6. A point exactly on a
        // side counts as outside.
        low[c] = effect->limits.killBoxMin[c] * owner->size[c];
        high[c] = effect->limits.killBoxMax[c] * owner->size[c];
    }
    for (std::size_t i = 0; i < points.size();) {
        const float* p = points[i].position;
        bool outside = false;
        for (int c = 0; c < 3; ++c) outside = outside || p[c] <= low[c] || p[c] >= high[c];
        if (outside)
            removePoint(i);
        else
            ++i;
    }
}

// Moves the points through one step and leaves them placed in the world. A step of 0 changes
// nothing. The placement is built once, from the owner's pose as it is now, and serves all
// sub-steps.
void ParticleLayer::pointStep(const CurrentTime& time, bool simulate, bool full) {
    const ParticleLayerData* layer = data();
    const ParticleEffect* effect = owner->effectData;
    if (!layer || !effect || points.empty() || time.game.step == 0.0) return;
    const ParticlePlacement placement{scaledPose(*owner), (flags & kLayerFollowsParticle) != 0,
                                      layer->life.stretchFlag != 0, layer->tint};
    if (simulate) {
        CurrentTime sub = time;
        sub.limitStep(1.0 / 85.0, effect->render.timeScale);
        // Without a kill box the last sub-step places each point right
        // after its update: one pass over the points less.
        const bool placeInLastStep = effect->limits.killBoxMode != 1;
        // Earlier sub-steps get no placement, since world positions are needed only at the step's
        // end. With a kill box the last one gets none either, because the box must first remove
        // points by their final position.
        do updatePoints(sub.game.step, full, placeInLastStep && lastSubStep(sub) ? &placement : nullptr);
        while (sub.nextSubStep());
        if (bornInStep) {
            // What rounding left of the births' offsets goes with the step.
            for (ParticlePoint& p : points) p.bornInStep = 0.0;
            bornInStep = false;
        }
        if (placeInLastStep) return;
        applyKillBox();
    } else if (!(flags & kLayerFollowsParticle)) {
        // Points that keep their birth pose do not depend on where the particle has gone, so
        // without simulation there is nothing to place again.
        return;
    }
    for (ParticlePoint& p : points) placement.place(p);
}

bool ParticleLayer::update(const CurrentTime& time, bool simulate) {
    if (!(flags & kLayerEnabled)) return true;
    // The in-view flag comes from the last visibilityTest, so a layer out of view updates without
    // colours, frames and rotation until a test finds a point in view.
    const bool full = (flags & (kLayerEnabled | kLayerPointInView)) == (kLayerEnabled | kLayerPointInView);
    const bool emitting = simulate && emission.emitting && !(owner->state & kParticlePaused);
    if (!emitting || !(time.game.step > kLongestEmissionPart)) {
        // Emission comes first, so new points get their share of this same step. Points already
        // alive go on moving when the emitter is paused or has finished.
        if (emitting) emissionStep(time);
        pointStep(time, simulate, full);
        return true;
    }
    // A long step (a slow machine's frame) emits and moves in parts, as
    // short frames do: emitted whole before any point moved, its points
    // counted against the limit beside the ones that die in it, and the
    // plume thinned out the longer the frames.
    stepInParts(time, kLongestEmissionPart, full);
    return true;
}

// time is a copy, because paying out the sub-steps uses it up.
void ParticleLayer::stepInParts(CurrentTime time, double longest, bool full) {
    // The scale is 1 here because emissionStep and pointStep each hand the effect's time scale to
    // their own limitStep. Applying it here too would count it twice.
    time.limitStep(longest, 1.0);
    do {
        const CurrentTime one = CurrentTime::copyWithStep(time, time.game.step);
        // Checked again for every part: a layer that does not loop may finish its period in the
        // middle of a long step.
        if (emission.emitting && !(owner->state & kParticlePaused)) emissionStep(one);
        pointStep(one, true, full);
    } while (time.nextSubStep());
}

void ParticleLayer::preSimulate(double step) {
    const ParticleEffect* effect = owner->effectData;
    if (!(flags & kLayerEnabled) || !effect || effect->kind != kParticleKindEmitted) return;
    if (emission.rate == 0.0) drawPeriod();
    // Points live at most the longest lifetime (in effect time): what was
    // emitted before the last such stretch of the period is gone at its
    // end, so only that stretch is simulated.
    const ParticleLayerData* layer = data();
    if (!layer) return;
    // The span must come from a drawn period, hence the draw above. The negated comparison also
    // catches a period that is not a number.
    double span = emission.period;
    if (!(span <= kMaxParticleEmissionPeriod)) span = kMaxParticleEmissionPeriod;
    double longest = 0.0;
    for (const ParticleTable* table : {&layer->emission.lifetimeMin, &layer->emission.lifetimeMax})
        for (double lifetime : *table) longest = std::isfinite(lifetime) ? std::max(longest, lifetime) : INFINITY;
    const double scale = effect->render.timeScale;
    // Turns effect time into real time: at a time scale of 2, points with a lifetime of 4 seconds
    // are gone after 2.
    const double lived = scale > 0.0 && std::isfinite(scale) ? longest / scale : INFINITY;
    // With a period of 10, a longest life of 2 and time at 0, emission jumps to 0.8 of the period
    // and 2 seconds are simulated. previous is set to the curve's value there; left at its old
    // value, the first sub-step would emit all the skipped points at once.
    if (lived < span && emission.time + (span - lived) * emission.rate < 1.0) {
        emission.time += (span - lived) * emission.rate;
        emission.previous = emissionCurve(emission.time);
        span = lived;
    }
    stepInParts(CurrentTime(span), step, true);
}

// Reads the world positions and sizes of the points, so it belongs after they have been placed.
void ParticleLayer::refreshBounds() {
    const float minimum = particleSettings.minParticleAabbSize;
    if (points.empty()) {
        bounds.setFromSize(owner->pose, minimum);
        return;
    }
    float low[3] = {1e30f, 1e30f, 1e30f}, high[3] = {-1e30f, -1e30f, -1e30f};
    for (const ParticlePoint& p : points) {
        // Width plus height covers the quad at any rotation. A negative or very large sum gives
        // way to the minimum size, so one odd point cannot blow up the whole box.
        float r = p.width + p.height;
        if (r < 0.0f || r > 100.0f) r = minimum;
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], p.worldPosition[c] - r);
            high[c] = std::max(high[c], p.worldPosition[c] + r);
        }
    }
    Matrix34 centre = matrix34Identity();
    float half[3];
    bool grown = false;
    for (int c = 0; c < 3; ++c) {
        half[c] = 0.5f * (high[c] - low[c]);
        // Flat or tiny boxes are widened: a half extent of 0.1 becomes 0.5, while 0.2 stays as it
        // is.
        if (half[c] < 0.2f) half[c] = 0.5f;
        centre.m[9 + c] = 0.5f * (low[c] + high[c]);
        grown = grown || half[c] > grownExtents[c];
    }
    bounds.setFromExtents(centre, half);
    // grownExtents keeps the largest half extents so far and does not shrink here. The owner's
    // areas are thus marked for refresh when the layer outgrows them, not at every change of the
    // box.
    if (grown) {
        for (int c = 0; c < 3; ++c) grownExtents[c] = std::max(grownExtents[c], half[c]);
        owner->state |= kParticleAreasToRefresh;
    }
}

// The order of the fields must match ParticleLayerRecord::read. The emission state and the points
// go out as raw memory, so a change to the layout of either struct changes the stored form.
// Writing stops at the first field that fails.
std::int32_t ParticleLayer::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, flags)) || !addField(total, bounds.write(stream)) ||
        !addField(total, stream.write(&emission, sizeof(emission))) ||
        !addField(total, writeU32(stream, static_cast<std::uint32_t>(points.size()))))
        return total;
    if (!points.empty() &&
        !addField(total, stream.write(points.data(), static_cast<std::int32_t>(points.size() * sizeof(ParticlePoint)))))
        return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(layerIndex)))) return total;
    for (double value : savedValues)
        if (!addField(total, writeF64(stream, value))) return total;
    return total;
}

namespace {

bool allFinite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

template <std::size_t N>
bool allFinite(const float (&values)[N]) {
    return allFinite(values, N);
}

bool validKey(std::int32_t key) { return key >= 0 && key < 100; }

// Every number of a point the simulation and the quad batch compute with
// (colours end packed into integers) must be finite, and its table keys
// must name table entries.
bool usablePoint(const ParticlePoint& p) {
    const float scalars[] = {p.width,        p.height,           p.ageRate,          p.age,
                             p.currentFrame, p.startFrame,       p.frameDirection,   p.frameSpeed,
                             p.startAngle,   p.rotationDirection, p.scale,            p.sizeScale,
                             p.rotationScale};
    return allFinite(scalars) && allFinite(p.texRect) && allFinite(p.color) && allFinite(p.worldPositionScratch) &&
           allFinite(p.axis) && allFinite(p.position) && allFinite(p.downDirection) && allFinite(p.velocity) &&
           allFinite(p.birthPose) && allFinite(p.worldPosition) && allFinite(p.worldVelocity) &&
           std::isfinite(p.bornInStep) && std::isfinite(p.ageKeyFraction) && std::isfinite(p.timeAlive) &&
           validKey(p.ageKeys[0]) && validKey(p.ageKeys[1]);
}

// The emission state: finite, keys inside the tables and a period that a
// loaded effect could have drawn (none while the rate is 0).
bool usableEmission(const ParticleEmission& e) {
    const double values[] = {e.time, e.rate, e.accumulator, e.previous, e.period, e.fraction};
    for (double value : values)
        if (!std::isfinite(value)) return false;
    if (!std::isfinite(e.blend) || !validKey(e.keys[0]) || !validKey(e.keys[1])) return false;
    // A rate of 0 means the period is drawn before use, so its stored value does not matter.
    // Otherwise it must lie above 0 and at most 600 seconds.
    return e.rate == 0.0 || (e.rate > 0.0 && e.period > 0.0 && e.period <= kMaxParticleEmissionPeriod);
}

}  // namespace

// Reads into a record of its own, so a failure leaves no live layer half changed. Everything is
// read first and then checked, since the raw blocks can hold any bits.
std::int32_t ParticleLayerRecord::read(DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, flags)) || !addField(total, bounds.read(stream)) ||
        !addField(total, readExact(stream, &emission, sizeof(emission))) || !addField(total, readU32(stream, count)))
        return total;
    // Checked before the resize, so a damaged count cannot ask for a huge allocation. Dividing the
    // bytes left, rather than multiplying the count, avoids an overflow and keeps the byte count
    // below within 32 bits.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream)) / sizeof(ParticlePoint)) {
        engineLog().error("Can't read particle layer: %u points do not fit in the %i bytes that follow", count,
                          bytesLeft(stream));
        return -1;
    }
    points.resize(count);
    if (count && !addField(total, readExact(stream, points.data(), static_cast<std::int32_t>(count * sizeof(ParticlePoint)))))
        return total;
    std::uint32_t index = 0;
    if (!addField(total, readU32(stream, index))) return total;
    // Not checked against an effect here, as none is known yet. data() returns null for an index
    // outside the effect's layers.
    layerIndex = static_cast<std::int32_t>(index);
    for (double& value : savedValues)
        if (!addField(total, readF64(stream, value))) return total;
    if (!usableEmission(emission)) {
        engineLog().error("Can't read particle layer: its emission state holds values out of range");
        return -1;
    }
    for (std::uint32_t i = 0; i < count; ++i)
        if (!usablePoint(points[i])) {
            engineLog().error("Can't read particle layer: point %u holds values out of range", i);
            return -1;
        }
    return total;
}

// Takes over the record's points by moving them, so the record is used up.
void ParticleLayer::restore(ParticleLayerRecord&& record) {
    flags = record.flags;
    bounds = record.bounds;
    // Starting from the stored box, the areas are not marked for refresh until the layer grows
    // beyond what it had when written.
    for (int c = 0; c < 3; ++c) grownExtents[c] = bounds.box.extents[c];
    emission = record.emission;
    points = std::move(record.points);
    bornInStep = true;  // a stored offset other than 0 goes with the first step
    layerIndex = record.layerIndex;
    savedValues[0] = record.savedValues[0];
    savedValues[1] = record.savedValues[1];
}

// Sets the material up from the layer's data. The old device data is released first, but the
// Material object is kept and reused. False when the owner has no such layer.
bool ParticleLayer::prepareForPush() {
    const ParticleLayerData* layer = data();
    if (!layer) return false;
    releaseMaterial();
    if (!material) material = std::make_unique<Material>();
    material->setupFromData(layer->material);
    // Blending follows the material head: additive or alpha-blended.
    material->setOpacity(1.0f);
    // This texture name stands for one the owner supplies. allocateDeviceData puts the real name
    // in its place, so the flag must be settled before that call.
    if (std::strcmp(material->sources[0].baseName(), "$source$") == 0) flags |= kLayerSourceTexture;
    else flags &= ~kLayerSourceTexture;
    std::memcpy(material->layerParameters, layer->parameters, sizeof(material->layerParameters));
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::memcpy(material->colours[0], grey, sizeof(grey));
    return true;
}

// Can be called repeatedly: it prepares a missing material, does nothing once the data exists, and
// after a failed allocation the next call tries again.
bool ParticleLayer::allocateDeviceData() {
    if (!material && !prepareForPush()) return false;
    if (flags & kLayerStillFrame) material->flags |= Material::FlagStillFrame;
    if (deviceData) return true;
    if (flags & kLayerSourceTexture) {
        // The source texture comes from the owner (the still frame); none
        // named: nothing to allocate.
        if (!owner->sourceTexture || !owner->sourceTexture[0]) return true;
        TextureLink& source = material->sources[0];
        // Only the texture's name is replaced; its type, address modes and option are handed back
        // as they were.
        source.init(owner->sourceTexture, source.type, source.addressU, source.addressV, source.option);
        source.enabled = 1;
    }
    deviceData = material->allocate();
    return deviceData;
}

bool ParticleLayer::deviceDataReady() const { return deviceData; }

void ParticleLayer::releaseMaterial() {
    // The quad batch may still hold the material of its last run.
    if (material && gameCore.render) gameCore.render->quadBatch.forgetMaterial(material.get());
    if (material) material->release();
    deviceData = false;
}

// Tests the layer's box first and its points only if the box passes. Returns whether any point is
// in view, and leaves the answer in the flags and in each point for update and draw.
bool ParticleLayer::visibilityTest() {
    Scene* scene = gameCore.currentScene();
    const CameraCore* camera = scene ? scene->camera() : nullptr;
    // Outside screen view the scene's areas decide: the entry of this layer
    // in the particle's record (a particle in no area counts as in view).
    bool volumeInView = true;
    if (gameCore.flags & kGameFlagScreenView) {
        if (camera) volumeInView = camera->frustum.intersects(bounds);
    } else if (owner->areaIndex >= 0) {
        const Scene* home = owner->owningScene();
        const std::size_t index = static_cast<std::size_t>(owner->areaIndex);
        const PVSObjectRecord* record =
            home && index < home->pvs.objects.size() ? home->pvs.objects[index].get() : nullptr;
        // Without a record, or without an entry for this layer, the volume counts as in view and
        // the points decide.
        if (record && layerIndex >= 0 && static_cast<std::size_t>(layerIndex) < record->elements.size())
            volumeInView = record->elements[static_cast<std::size_t>(layerIndex)].visible != 0;
    }
    if (!volumeInView) {
        flags &= ~(kLayerVolumeInView | kLayerPointInView);
        // Cleared on each point too, because draw looks at the points and not at the layer's
        // flags.
        for (ParticlePoint& p : points) p.inView = 0;
        return false;
    }
    flags |= kLayerVolumeInView;
    bool any = false;
    // A still frame shows all its points without a camera test.
    if (flags & kLayerStillFrame) {
        for (ParticlePoint& p : points) p.inView = 1;
        any = !points.empty();
    } else {
        IntersectionSphere sphere;
        for (ParticlePoint& p : points) {
            p.inView = 0;
            // With no camera no point is in view, so the layer is not drawn and its next update is
            // the short one.
            if (!camera) continue;
            // The radius of width plus height is the same reach refreshBounds uses for a point.
            boundingSphereAtPoint(sphere.sphere, p.worldPosition, p.width + p.height);
            p.inView = camera->frustum.intersects(sphere) ? 1 : 0;
            any = any || p.inView;
        }
    }
    if (any) flags |= kLayerPointInView;
    else flags &= ~kLayerPointInView;
    return any;
}

void ParticleLayer::draw(bool twoD) {
    const ParticleLayerData* layer = data();
    if (!layer || !gameCore.render) return;
    // Blend modes 0..5 pick the quad orientation one for one.
    static constexpr std::int32_t kOrientation[6] = {0, 1, 2, 3, 4, 5};
    const std::int32_t mode = layer->atlas.blendMode;
    // A blend mode outside 0 to 5 falls back to orientation 0 instead of reading past the table.
    const std::int32_t orientation = mode >= 0 && mode < 6 ? kOrientation[mode] : 0;
    const bool anyInView = std::any_of(points.begin(), points.end(), [](const ParticlePoint& p) { return p.inView; });
    if (!anyInView) {
        // In the render core's unshown frame a layer with no point to show
        // draws one point of no size where its particle stands: its
        // material's programs and draw states are made, and nothing shows.
        if (twoD || !gameCore.render->drawingUnshown()) return;
        ParticlePoint standIn;
        standIn.inView = 1;
        std::copy(owner->pose.m + 9, owner->pose.m + 12, standIn.worldPosition);
        standIn.axis[1] = 1.0f;
        gameCore.render->quadBatch.addSpriteQuads(&standIn, 1, orientation, material.get(), false);
        return;
    }
    // The whole list is handed over, points out of view included. Each carries its own inView
    // mark.
    gameCore.render->quadBatch.addSpriteQuads(points.data(), static_cast<std::int32_t>(points.size()), orientation,
                                              material.get(), twoD);
}
