#include "control/Character.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "control/CharacterAnimator.h"
#include "control/MovementEncoder.h"
#include "control/PhysicsModel.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"
#include "model/Model.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

namespace {

const char* const kUnsupportedState =
    "Unsupported character controller state value. Possible values is: [action, stance, movement, direction and look]";

}  // namespace

Character::Character(Model& owner) : ModelController(owner), footing_(owner.worldMatrix), start_(owner.worldMatrix) {
    quaternionFromMatrix(owner.worldMatrix, orientation);
    encoder_ = std::make_unique<MovementEncoder>(*this);
    animator_ = std::make_unique<CharacterAnimator>(*this);
    resetInput();
    directions = 0;
    updateDirection();
}

Character::~Character() {
    if (animator_ && animator_->active()) {
        engineLog().error("Stop character [%s] target before destructor call", owner().getName());
        animator_->stop(kAnimatorWait);
    }
    encoder_.reset();
    animator_.reset();
}

AnimationControl& Character::control() { return animator_->control; }
const AnimationControl& Character::control() const { return animator_->control; }

bool Character::update(const CurrentTime& time) {
    watchFooting(time);
    // In his eyes a movement key takes him over from a walk to a target:
    // the walk ends, and his keys' direction stands again.
    if (animator_->active() && (flags & kMoving) && firstPersonControl(isMainCharacter())) {
        animator_->endWalk("taken over by the player's keys");
        updateDirection();
    }
    animator_->update(time);
    if (!owner().link.parent().value) encoder_->update(time);
    return true;
}

void Character::moveLocal(const float* displacement, const float* rotation) {
    float world[3];
    localToWorld(displacement, world);
    encoder_->addMotion(world, rotation);
}

bool Character::setPose(const Matrix34& pose, double time) {
    resetPositionSmoother(pose.m + 9, time);
    Model& model = owner();
    // The view starts over behind the model's facing.
    if (isMainCharacter()) aimMainViewBehind(pose, time);
    quaternionFromMatrix(pose, orientation);
    // The pose is no step of his own: his motion is measured afresh, and a
    // fall from it reaches no walk's aim seen before.
    tracked_ = false;
    deepFloor_ = false;
    // A pose set by hand starts a new footing: a fall is measured from
    // there.
    if (!netPlacing_) {
        footing_ = pose;
        caught_ = false;
        held_ = false;
    }
    if (PhysicsModel* physics = model.attachedPhysics()) return physics->applyPoseToActors(pose);
    return true;
}

namespace {

// A character put to stand is set this far above the ground found under
// the place, so that his capsule starts clear of it (metres).
constexpr float kStandClearance = 0.01f;
// The ground under a place to stand lies no deeper than this below it
// (metres).
constexpr float kStandProbe = 0.5f;
// Where he is put to stand, the ground lies straight under his centre: a
// ball this thin finds it no deeper than his capsule does, within the
// tolerance (he does not hang on an edge). A place on an edge gives way to
// the nearest such one within kStandProbe, looked for in rings kStandRing
// apart (metres).
constexpr float kThinProbe = 0.02f;
constexpr float kEdgeTolerance = 0.01f;
constexpr float kStandRing = 0.05f;
constexpr int kStandDirections = 8;
// A walk to an aim below the floor depth may fall to this far below the
// aim (metres).
constexpr float kAimDepth = 2.0f;
// The ground ahead of a falling character is looked for at this spacing,
// no farther than kFallReach ahead (metres).
constexpr float kFallProbeStep = 0.25f;
constexpr float kFallReach = 10.0f;
constexpr float kGravity = 9.81f;
// A character this near a place stands at it (metres).
constexpr float kSamePlace = 0.01f;

// The pose with the position of another.
Matrix34 withPosition(const Matrix34& pose, const float* position) {
    Matrix34 out = pose;
    for (int k = 0; k < 3; ++k) out.m[9 + k] = position[k];
    return out;
}

// Lowered by a drop (raised by a negative one), to the clearance above
// the ground.
void lower(Matrix34& pose, float drop) { pose.m[10] -= drop - kStandClearance; }

float squaredDistance(const float* a, const float* b) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

}  // namespace

bool Character::falling() const {
    const Model& model = owner();
    const PhysicsModel* physics = model.attachedPhysics();
    return physics && !physics->onGround && model.worldMatrix.m[10] < footing_.m[10] - kStepDrop;
}

float Character::fallRoom() const {
    float floor = footing_.m[10] - kFloorDepth;
    float aim = 0.0f;
    if (animator_->aimHeight(aim)) floor = std::min(floor, aim - kAimDepth);
    if (deepFloor_) floor = std::min(floor, fallFloor_);
    return owner().worldMatrix.m[10] - floor;
}

bool Character::groundAhead(float room) const {
    const Model& model = owner();
    const PhysicsModel* physics = model.attachedPhysics();
    if (!physics || !(room > 0.0f)) return false;
    if (physics->dropBelow(model.worldMatrix, room) < room) return true;
    const float speed = std::sqrt(motion_[0] * motion_[0] + motion_[1] * motion_[1]);
    if (!(speed > 0.01f) || !std::isfinite(speed)) return false;
    // As far as he carries while falling through the room.
    const float reach = std::min(speed * std::sqrt(2.0f * room / kGravity), kFallReach);
    Matrix34 pose = model.worldMatrix;
    for (float d = kFallProbeStep; d < reach + kFallProbeStep; d += kFallProbeStep) {
        const float along = std::min(d, reach);
        pose.m[9] = model.worldMatrix.m[9] + motion_[0] / speed * along;
        pose.m[11] = model.worldMatrix.m[11] + motion_[1] / speed * along;
        if (physics->dropBelow(pose, room) < room) return true;
    }
    return false;
}

void Character::watchFooting(const CurrentTime& time) {
    Model& model = owner();
    PhysicsModel* physics = model.attachedPhysics();
    if (!physics || !(physics->flags & kPhysicsModelController) || model.link.parent().value) return;
    // His motion over the last step, across the ground (metres a second).
    const float* at = model.worldMatrix.m + 9;
    const float step = static_cast<float>(time.game.step);
    if (tracked_ && step > 0.0f) {
        motion_[0] = (at[0] - lastPosition_[0]) / step;
        motion_[1] = (at[2] - lastPosition_[2]) / step;
    } else {
        motion_[0] = motion_[1] = 0.0f;
    }
    std::copy(at, at + 3, lastPosition_);
    tracked_ = true;
    // The model took its capsule's pose before this update.
    if (physics->onGround) {
        deepFloor_ = false;
        footing_ = model.worldMatrix;
        lastStood_ = footing_;
        hasStood_ = true;
        caught_ = false;
        held_ = false;
        return;
    }
    if (held_) {
        hold();
        return;
    }
    if (!falling()) return;
    // Ground within the floor depth below his footing (or his walk's aim
    // below that), under him or ahead where his fall carries him: he lands
    // on it. A walk's aim seen during the fall keeps its floor until he
    // stands again: the walk may end above it.
    float aim = 0.0f;
    if (animator_->aimHeight(aim) && (!deepFloor_ || aim - kAimDepth < fallFloor_)) {
        fallFloor_ = aim - kAimDepth;
        deepFloor_ = true;
    }
    const float room = fallRoom();
    if (groundAhead(room)) return;
    stopFall(room > 0.0f ? "falls with no ground below" : "fell past the floor depth");
}

bool Character::standingPlace(Matrix34& out, std::string& where) const {
    const Model& model = owner();
    const PhysicsModel* physics = model.attachedPhysics();
    if (!physics) return false;
    // Ground within the probe below a place, or sunk into it by no more
    // than that, at most maxDrop down: not something higher, nor nothing;
    // and as high straight under his centre.
    const auto standsAt = [&](Matrix34& pose, float maxDrop) {
        const float drop = physics->dropBelow(pose, kStandProbe, kStandProbe);
        if (!(drop < kStandProbe) || !(drop > -kStandProbe) || !(drop <= maxDrop)) return false;
        const float under = physics->dropBelow(pose, kStandProbe, kStandProbe, kThinProbe);
        if (!(under < drop + kEdgeTolerance)) return false;
        lower(pose, drop);
        out = pose;
        return true;
    };
    const auto groundUnder = [&](const float* position) {
        Matrix34 pose = withPosition(model.worldMatrix, position);
        const float drop = physics->dropBelow(pose, kStandProbe, kStandProbe);
        if (standsAt(pose, drop)) return true;
        if (!(drop < kStandProbe) || !(drop > -kStandProbe)) return false;
        // Hanging on an edge (his capsule rests lower there than on the
        // top): the nearest place round it on ground as high or higher.
        for (float ring = kStandRing; ring <= kStandProbe + 1e-4f; ring += kStandRing)
            for (int k = 0; k < kStandDirections; ++k) {
                const float a = 6.2831853f * static_cast<float>(k) / kStandDirections;
                Matrix34 near = pose;
                near.m[9] += ring * std::cos(a);
                near.m[11] += ring * std::sin(a);
                if (standsAt(near, drop + kEdgeTolerance)) return true;
            }
        return false;
    };
    if (hasStood_ && groundUnder(lastStood_.m + 9)) {
        where = "back where he last stood";
        return true;
    }
    if (groundUnder(start_.m + 9)) {
        where = "at his start";
        return true;
    }
    // The scene's points, nearest to his footing first.
    const Scene* scene = model.scene();
    if (!scene) return false;
    std::vector<const Y3Pose*> points;
    const auto collect = [&](const std::vector<std::unique_ptr<Y3Pose>>& poses) {
        for (const std::unique_ptr<Y3Pose>& pose : poses)
            if (pose && pose->type() == PosePoint) points.push_back(pose.get());
    };
    collect(scene->staticWaypoints());
    collect(scene->dynamicWaypoints);
    std::sort(points.begin(), points.end(), [&](const Y3Pose* a, const Y3Pose* b) {
        return squaredDistance(a->pose.m + 9, footing_.m + 9) < squaredDistance(b->pose.m + 9, footing_.m + 9);
    });
    for (const Y3Pose* point : points)
        if (groundUnder(point->pose.m + 9)) {
            where = std::string("at point [") + point->id + "]";
            return true;
        }
    return false;
}

void Character::stopFall(const char* reason) {
    Model& model = owner();
    const float* at = model.worldMatrix.m + 9;
    Matrix34 place;
    std::string where;
    if (!caught_ && standingPlace(place, where)) {
        engineLog().warning("Character [%s] %s at %.2f %.2f %.2f: put %s, %.2f %.2f %.2f", model.getName(), reason,
                            at[0], at[1], at[2], where.c_str(), place.m[9], place.m[10], place.m[11]);
        netPlacing_ = true;
        model.setPose(place, CurrentTime(-1.0));
        netPlacing_ = false;
        footing_ = place;
        caught_ = true;
    } else {
        engineLog().warning("Character [%s] %s at %.2f %.2f %.2f: no ground to stand on; held at %.2f %.2f %.2f",
                            model.getName(), reason, at[0], at[1], at[2], footing_.m[9], footing_.m[10],
                            footing_.m[11]);
        held_ = true;
        hold();
    }
    // A walk whose character fell ends without arriving; its handler is
    // told, then the order goes.
    animator_->endWalk("fell");
    if (animator_->target) {
        animator_->go(kTargetNone, nullptr, 0.0f, 0.0f, 0);
        clearHandlers();
    }
    encoder_->falling = 0;
    encoder_->verticalSpeed = 0.0f;
}

NoRoomToStand Character::noRoomToStand() {
    Model& model = owner();
    const auto at = [&](const Matrix34& pose) {
        return squaredDistance(model.worldMatrix.m + 9, pose.m + 9) < kSamePlace * kSamePlace;
    };
    if (held_ && at(footing_)) return NoRoomToStand::StillHeld;
    if (hasStood_ && !at(lastStood_)) {
        // As a teleport puts him: a walk under way goes on from there.
        model.setPose(lastStood_, CurrentTime(-1.0));
        return NoRoomToStand::PutBack;
    }
    footing_ = model.worldMatrix;
    held_ = true;
    return NoRoomToStand::Held;
}

void Character::hold() {
    Model& model = owner();
    PhysicsModel* physics = model.attachedPhysics();
    if (!physics) return;
    // Quietly: the view and the facing stay as the player has them.
    const Matrix34 pose = withPosition(model.worldMatrix, footing_.m + 9);
    model.setWorldMatrix(pose);
    physics->applyPoseToActors(pose);
}

bool Character::savedPose(Matrix34& out) const {
    const Model& model = owner();
    const PhysicsModel* physics = model.attachedPhysics();
    if (!physics || !(physics->flags & kPhysicsModelController) || model.link.parent().value) return false;
    if (held_) {
        out = withPosition(model.worldMatrix, footing_.m + 9);
        return true;
    }
    if (!falling()) return false;
    // Where he lands, when ground lies within the floor depth below.
    const float room = fallRoom();
    const float drop = room > 0.0f ? physics->dropBelow(model.worldMatrix, room) : room;
    if (room > 0.0f && drop < room) {
        out = model.worldMatrix;
        lower(out, drop);
        return true;
    }
    std::string where;
    if (!caught_ && standingPlace(out, where)) return true;
    out = withPosition(model.worldMatrix, footing_.m + 9);
    return true;
}

bool Character::isMainCharacter() const { return isMainCharacterModel(owner()); }

void Character::getOrientation(Matrix33& out) const { quaternionToMatrix33(orientation, out); }

void Character::stopSilently() { animator_->stop(kAnimatorDisabled); }

void Character::stopTarget() {
    if (animator_->active()) animator_->stop(kAnimatorWait);
}

void Character::bindAnimationRules(const char* rulesName) { control().bindRules(rulesName); }

void Character::copyControlState(const AnimationControl& source) { setAnimationControlState(control(), source); }

bool Character::isBusy() const { return animator_->state != kAnimatorDisabled && animator_->target != nullptr; }

void Character::onMainCharacter() {
    // A restore's choice of him gives him as his record holds him: his
    // read let go of the keys, and what he measured (his eye height) and
    // his walk's animation stay, so that his next save is the one he came
    // from.
    if (gameCore.game && gameCore.game->restoringSave()) return;
    resetInput();
    directions = 0;
    updateDirection();
    eyeHeight = -1.0f;
}

void Character::detach() { animator_->stop(kAnimatorWait); }

bool Character::setEvent(const char* event, const char* handler) {
    return storeEventHandler(handlers, event, handler);
}

bool Character::onActionDone(const char* action) {
    if (animationControlValueByName(AC_ACTION, action) < 0)
        engineLog().error("Invalid AC_ACTION map name [%s]", action ? action : "");
    return animator_->onActionDone();
}

std::string Character::getCurrentState(const char* attribute) {
    return controlStateName(control(), attribute, kUnsupportedState);
}

bool Character::EyeGET(Matrix34& out) { return animator_->getLookPoint(out); }

void Character::clearHandlers() { std::memset(handlers, 0, sizeof(handlers)); }

bool Character::stay() {
    const bool result = animator_->go(kTargetNone, nullptr, 0.0f, 0.0f, 0);
    clearHandlers();
    return result;
}

bool Character::go2waypoint(const char* target, bool direct) {
    // A walk that cannot set off leaves the one under way its handlers.
    if (!animator_->go(direct ? kTargetDirectWaypoint : kTargetWaypoint, target, 0.0f, 0.0f, 0)) return false;
    clearHandlers();
    return true;
}

bool Character::follow2model(const char* objectName, float nearDistance, float farDistance) {
    // An object the scene lacks, himself or a negative distance sets
    // nothing off: the walk under way, if any, goes on with its handlers.
    if (!ControllerTarget_FOLLOW::accepts(owner(), objectName, nearDistance, farDistance)) return false;
    const bool result = animator_->go(kTargetFollow, objectName, nearDistance, farDistance, 0);
    clearHandlers();
    return result;
}

bool Character::go2trajectory(const char* waypoint, std::int32_t randomStart) {
    // A trajectory the scene lacks sets nothing off either.
    if (!ControllerTarget_TRAJECTORY::findsTrajectory(waypoint)) return false;
    const bool result = animator_->go(kTargetTrajectory, waypoint, 0.0f, 0.0f, randomStart);
    clearHandlers();
    return result;
}

std::int32_t Character::write(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, flags)) || !addField(total, writeU32(stream, directions))) return total;
    const float q[4] = {orientation.x, orientation.y, orientation.z, orientation.w};
    if (writeFloats(stream, q, 4, total) < 0 || !addField(total, writeF32(stream, eyeHeight))) return total;
    if (!addField(total, encoder_->write(stream)) || !addField(total, animator_->write(stream))) return total;
    if (writeFloats(stream, speeds, 8, total) < 0) return total;
    for (const char* handler : handlers)
        if (!addField(total, writeString16(stream, handler, kHandlerSize))) return total;
    return total;
}

std::int32_t Character::read(DataStream& stream) {
    Log& log = engineLog();
    std::int32_t total = 0;
    std::uint32_t savedFlags = 0, savedDirections = 0;
    float q[4] = {};
    float savedEye = -1.0f;
    if (!addField(total, readU32(stream, savedFlags)) || !addField(total, readU32(stream, savedDirections)) ||
        readFloats(stream, q, 4, total) < 0 || !addField(total, readF32(stream, savedEye)))
        return total;
    // The encoder and the animator read into fresh copies; the running ones
    // change only once the whole record has been read.
    MovementEncoder encoder(*this);
    if (!addField(total, encoder.read(stream))) return total;
    auto animator = std::make_unique<CharacterAnimator>(*this);
    const auto discard = [&] {
        // The copy's path link is the record's, not its own.
        animator->path = GameObjectLink{};
        animator->state = kAnimatorDisabled;
    };
    if (!addField(total, animator->read(stream))) {
        discard();
        return total;
    }
    float savedSpeeds[8] = {};
    char savedHandlers[3][kHandlerSize] = {};
    if (readFloats(stream, savedSpeeds, 8, total) < 0) {
        discard();
        return total;
    }
    for (auto& handler : savedHandlers) {
        const std::int32_t read = readString16(stream, handler, kHandlerSize);
        if (read < 0) {
            if (bytesLeft(stream) > 0)
                log.error("Can't read character [%s]: a handler name is longer than 127 characters", owner().getName());
            discard();
            return read;
        }
        total += read;
    }
    // The old animator goes as on deletion, keeping a path object the record
    // names.
    if (animator_->path.value == animator->path.value) animator_->path = GameObjectLink{};
    animator_ = std::move(animator);
    *encoder_ = encoder;
    encoder_->owner = this;
    flags = savedFlags;
    directions = savedDirections;
    orientation = Quaternion{q[0], q[1], q[2], q[3]};
    eyeHeight = savedEye;
    std::memcpy(speeds, savedSpeeds, sizeof(savedSpeeds));
    std::memcpy(handlers, savedHandlers, sizeof(handlers));
    // The place he last stood on was the running game's: the restored pose
    // is his footing.
    footing_ = owner().worldMatrix;
    hasStood_ = false;
    caught_ = false;
    held_ = false;
    // Keys held at the save are let go: none is down after a load. With
    // none held the animation stays as the record holds it (a walk to a
    // point goes on as it went), and the next save writes the same record.
    constexpr std::uint32_t kHeldDirections = kForward | kBackward | kLeft | kRight;
    constexpr std::uint32_t kHeldKeys = kRunKey | kMoving | kAutoWalk | kForwardKey | kBackwardKey | kLeftKey | kRightKey;
    if ((directions & kHeldDirections) || (flags & kHeldKeys)) resetInput();
    return total;
}

float Character::getEyeHeight(bool force) {
    const float factor = isCrouch() ? 0.55f : 0.93f;
    if (eyeHeight >= 0.0f && !force) return factor * eyeHeight;
    // Measured while a restore runs, he stands as his record left him,
    // before any frame: the measure serves the restore, and his own is
    // taken at the first ask after it (kept, it would make his next save
    // differ from the one he came from).
    const float measured = owner().getEyeHeight(false);
    if (!(gameCore.game && gameCore.game->restoringSave())) eyeHeight = measured;
    return factor * measured;
}

void Character::addPosition(Matrix34& matrix) {
    for (int k = 0; k < 3; ++k) matrix.m[9 + k] += owner().worldMatrix.m[9 + k];
}

void Character::resetInput() {
    directions &= ~(kForward | kBackward | kLeft | kRight);
    flags &= ~(kRunKey | kMoving | kAutoWalk | kForwardKey | kBackwardKey | kLeftKey | kRightKey);
    updateDirection();
}

void Character::setDirectionBit(std::uint32_t bit, bool on) {
    if (on)
        directions |= bit;
    else
        directions &= ~bit;
}

void Character::updateDirection() {
    const bool forward = directions & kForward, backward = directions & kBackward;
    const bool left = directions & kLeft, right = directions & kRight;
    std::int32_t direction = kDirectionNone;
    if (forward != backward) {
        direction = forward ? kDirectionForward : kDirectionBack;
        if (left != right)
            direction = forward ? (left ? kDirectionForwardLeft : kDirectionForwardRight)
                                : (left ? kDirectionBackLeft : kDirectionBackRight);
    } else if (left != right) {
        direction = left ? kDirectionLeft : kDirectionRight;
    }
    AnimationControl& block = control();
    block.setState(AC_DIRECTION, direction);
    if (direction != kDirectionNone) {
        block.setMovement(isRun() ? kMovementRun : kMovementWalk);
        flags |= kMoving;
    } else {
        block.setMovement(kMovementIdle);
        flags &= ~kMoving;
    }
    block.playControlSequence();
}

void Character::updateStance() {
    const std::int32_t stance = isItem() ? kStanceItem : isCrouch() ? kStanceCrouch : kStanceStand;
    control().setState(AC_STANCE, stance);
    updateDirection();
}

void Character::setForwardKey(bool pressed) {
    if (pressed) {
        flags |= kForwardKey;
        flags &= ~kAutoWalk;
    } else {
        flags &= ~kForwardKey;
    }
    setDirectionBit(kForward, ((flags & kForwardKey) != 0) != ((flags & kAutoWalk) != 0));
    updateDirection();
}

void Character::setBackwardKey(bool pressed) {
    if (pressed) {
        flags |= kBackwardKey;
        directions |= kBackward;
        flags &= ~kAutoWalk;
        setForwardKey((flags & kForwardKey) != 0);
        return;
    }
    flags &= ~kBackwardKey;
    directions &= ~kBackward;
    updateDirection();
}

void Character::setLeftKey(bool pressed) {
    if (pressed) flags |= kLeftKey;
    else flags &= ~kLeftKey;
    setDirectionBit(kLeft, pressed);
    updateDirection();
}

void Character::setRightKey(bool pressed) {
    if (pressed) flags |= kRightKey;
    else flags &= ~kRightKey;
    setDirectionBit(kRight, pressed);
    updateDirection();
}

void Character::flipCrouch() {
    flags ^= kCrouch;
    updateStance();
}

void Character::flipItem() {
    flags ^= kItem;
    updateStance();
}

void Character::setCrouch(bool on) {
    if (isCrouch() != on) flags ^= kCrouch;
    updateStance();
}

void Character::setItem(bool on) {
    if (isItem() != on) flags ^= kItem;
    updateStance();
}

void Character::stopRun() { setRun((flags & kRunToggle) != 0); }

void Character::applyRunChange() {
    setDirectionBit(kForward, ((flags & kForwardKey) != 0) != ((flags & kAutoWalk) != 0));
    control().setMovement((flags & kMoving) ? (isRun() ? kMovementRun : kMovementWalk) : kMovementIdle);
    updateDirection();
}

void Character::setRun(bool on) {
    if (((flags & kRunKey) != 0) == on) return;
    if (on) flags |= kRunKey;
    else flags &= ~kRunKey;
    applyRunChange();
}

void Character::flipRun() {
    flags ^= kRunToggle;
    applyRunChange();
}

void Character::setAutoWalk(bool clear) {
    if (clear) flags &= ~kAutoWalk;
    else flags ^= kAutoWalk;
    setForwardKey(false);
    setBackwardKey(false);
    setLeftKey(false);
    setRightKey(false);
}

float Character::speed() const {
    const std::int32_t index = 4 * (isRun() ? 1 : 0) + 2 * (isCrouch() ? 1 : 0);
    const bool moving = (flags & kMoving) != 0;
    const float forward = moving ? speeds[index] : 0.0f;
    const float side = moving ? speeds[index + 1] : 0.0f;
    switch (control().state(AC_DIRECTION)) {
    case kDirectionForward:
    case kDirectionBack: return forward;
    case kDirectionLeft:
    case kDirectionRight: return side;
    case kDirectionForwardLeft:
    case kDirectionForwardRight:
    case kDirectionBackLeft:
    case kDirectionBackRight: return 0.4f * forward + 0.6f * side;
    default: return 0.0f;
    }
}
