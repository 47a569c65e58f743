/*
 * Steers a boat along a path grid toward a target, one state per frame, and reports to script
 * handlers when a move is about to finish, is done, or has played its action. go() picks the
 * target and enters kBoatStart; update() then lets the target re-aim the route, runs the case for
 * the current state, and plays the animation control. A full move turns toward the route, swims,
 * swims slower near the end, turns to the final facing, performs the target's action and finishes.
 * State changes go through setState(), which raises the events, while reset() and read() also
 * assign the state directly and so raise none. The encoder receives the thrust and torque, and the
 * grid is shared through pathLink.
 */
#include "control/BoatAnimator.h"

#include <algorithm>
#include <cmath>

#include "app/GameCore.h"
#include "control/BoatControl.h"
#include "control/BoatEncoder.h"
#include "control/CharacterAnimator.h"
#include "control/ControlSettings.h"
#include "control/Grid.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "script/ScriptCall.h"

namespace {

// Radians in one degree. The precision settings are in degrees while measured angles are in
// radians, so a precision of 10 compares as about 0.1745.
constexpr float kDegree = 0.017453292f;
// The turns measure their angle at this speed (radians a second); only the
// angle is used.
constexpr float kTurnMeasureSpeed = 1.0f;

// Ignores height (index 1), so a slope or a difference in level does not count toward the length.
float horizontalLength(const float* v) { return std::sqrt(v[0] * v[0] + v[2] * v[2]); }

}  // namespace

// The animator keeps plain pointers to the controller and its model. Both have to outlive it,
// because the destructor's reset() still reads the model.
BoatAnimator::BoatAnimator(BoatControl& owner) : model(&owner.owner()), controller(&owner), control(&owner.owner()) {
    control.states[AC_STANCE] = kStanceStand;
    control.states[AC_LOOK] = 1;
    // Control stays off until stop() or a state in update() turns it on.
    control.setEnabled(false);
}

BoatAnimator::~BoatAnimator() { reset(); }

// May be null when no grid is linked, so callers test the result; targetStep() uses
// requirePathGrid() instead.
Grid* BoatAnimator::pathGrid() const { return linkedPathGrid(*model, pathLink); }

// Drops route, motion and target and ends in kBoatIdle. No handler is called on the way: stop()
// goes to kBoatStopped, which raises nothing, and the idle state is assigned directly.
void BoatAnimator::reset() {
    if (pathGrid()) removePathGrid(*model, pathLink);
    if (moving()) stop(kBoatStopped);
    target.reset();
    if (state != kBoatIdle) {
        state = kBoatIdle;
        timeInState = 0.0;
    }
}

// Starts a move toward a new target. A waypoint is tested before it replaces the old target,
// whereas the other kinds drop the old target first.
bool BoatAnimator::go(std::int32_t kind, const char* name, float first, float second) {
    if (gameCore.debugFlags & DebugCharacterAnimatorLog)
        engineLog().message("Controller[%s]: go to [%s]", model->getName(), name ? name : "none");
    const char* text = name ? name : "";
    if (kind == kTargetWaypoint) {
        auto waypoint = std::make_unique<ControllerTarget_WAYPOINT>(text);
        // A text that names no waypoint of the scene sets nothing off: what
        // the boat was doing goes on.
        if (!waypoint->setsOff(model->worldMatrix.m + 9)) return false;
        target = std::move(waypoint);
        setState(kBoatStart);
        return true;
    }
    target.reset();
    switch (kind) {
    case kTargetFollow: target = std::make_unique<ControllerTarget_FOLLOW>(text, first, second); break;
    case kTargetWorld:
    case kTargetLocal: return engineLog().error("Invalid character animation go() function call.");
    default: break;
    }
    setState(kBoatStart);
    return true;
}

void BoatAnimator::clearMotionStates() {
    control.setState(AC_ACTION, 0);
    control.setMovement(kMovementIdle);
    control.setState(AC_DIRECTION, kDirectionNone);
}

// Control is switched on just long enough to play the cleared motion states, then off again, so
// the model does not keep its last swimming or turning animation.
void BoatAnimator::stop(std::int32_t next) {
    control.setEnabled(true);
    clearMotionStates();
    control.playControlSequence();
    control.setEnabled(false);
    setState(next);
}

// Turns a request into a real state and raises its events before the state changes, so handlers'
// arguments are gathered while the old state still stands. Asking for the current state returns at
// once and raises nothing.
void BoatAnimator::setState(std::int32_t requested) {
    if (requested == state) return;
    std::int32_t next = requested;
    switch (requested) {
    case kBoatStart:
        // A new go() during the first turn carries on with that turn instead of restarting it. The
        // function then returns early below, so the stall watch has to be reset here for the new
        // target.
        if (state == kBoatFirstTurn) next = kBoatFirstTurn;
        stall_.reset();
        break;
    case kBoatSwim: raiseBeforeFinish(); break;
    case kBoatFinished: raiseFinished(); break;
    // A request, not a state to rest in: it raises the before-finish event and lands in
    // kBoatArrived. Asking for kBoatArrived directly raises nothing.
    case kBoatArriveRequest:
        next = kBoatArrived;
        raiseBeforeFinish();
        break;
    // Only a finished boat may realign; from any other state next equals state and the request has
    // no effect.
    case kBoatRealignRequest: next = state == kBoatFinished ? kBoatRealign : state; break;
    default: break;
    }
    if (next == state) return;
    timeInState = 0.0;
    // For kBoatFinished this overwrites the kBoatStopped that raiseFinished() has just set through
    // stop(), so the boat rests in kBoatFinished.
    state = next;
    // Each swim and each turn is watched from its start.
    stall_.reset();
}

// Ends the target's action, but only while one is running. The event goes out before the state
// changes.
bool BoatAnimator::finishAction() {
    if (state != kBoatAction) return false;
    raiseActionDone();
    setState(kBoatFinishing);
    return true;
}

void BoatAnimator::raiseBeforeFinish() {
    const char* handler = controller->handlers[BoatControl::kOnBeforeMoveDone];
    if (!handler[0]) return;
    ScriptEventArgs args;
    args.append(handler);
    args.append(model->getName());
    postScriptEventWithArgs(args, "BoatAnimator.onBeforeFinish");
}

void BoatAnimator::raiseFinished() {
    const char* handler = controller->handlers[BoatControl::kOnMoveDone];
    if (handler[0]) {
        ScriptEventArgs args;
        args.append(handler);
        args.append(model->getName());
        // As a character's: whether the move arrived.
        args.appendFlag(!unarrived_);
        postScriptEventWithArgs(args, "BoatAnimator.onFinished");
    }
    // Cleared once reported, so a failed move does not mark the next one as unarrived.
    unarrived_ = false;
    stop(kBoatStopped);
}

// The amount left is radians during turns and distance while swimming. On false the move has
// already been ended and the state changed, so the caller must leave its case without steering.
bool BoatAnimator::keepMoving(float left, float step) {
    if (!stall_.stalled(left, step)) return true;
    endMove("blocked");
    return false;
}

void BoatAnimator::endMove(const char* why) {
    if (!moving() || state == kBoatFinished || state == kBoatFinishing) return;
    const float* at = model->worldMatrix.m + 9;
    engineLog().warning("Boat [%s] move to [%s] ends at %.2f %.2f %.2f without arriving: %s", model->getName(),
                        target ? target->getName() : "none", at[0], at[1], at[2], why);
    controller->encoder().clearStep();
    // Must be set before setState(), whose raiseFinished() reads it for the handler's arrival
    // flag.
    unarrived_ = true;
    setState(kBoatFinished);
}

void BoatAnimator::raiseActionDone() {
    const char* handler = controller->handlers[BoatControl::kOnActionDone];
    if (!handler[0]) return;
    ScriptEventArgs args;
    args.append(handler);
    args.append(model->getName());
    args.append(target ? target->getName() : "none");
    args.append(target ? animationControlValueName(AC_ACTION, target->getAction()) : "none");
    postScriptEventWithArgs(args, "BoatAnimator.onBeforeFinish");
}

// The heading is the first row of the world matrix with its height dropped. It is not normalized,
// so a pitched boat gives a vector shorter than its row.
void BoatAnimator::forward(float* out) const {
    out[0] = model->worldMatrix.m[0];
    out[1] = 0.0f;
    out[2] = model->worldMatrix.m[2];
}

// Lets the target move the aim, the end facing or both. A moved aim that can be routed to restarts
// the move from kBoatStart.
void BoatAnimator::targetStep(const CurrentTime& time) {
    Grid* grid = requirePathGrid(*model, pathLink);
    if (!grid) return;
    Matrix34 way;
    std::copy(grid->endPose, grid->endPose + 12, way.m);
    Matrix34 aim = way;
    // True outside the span from kBoatFirstTurn to kBoatSwimNear, which relies on the numeric
    // order of the states.
    const bool notSwimming = state < kBoatFirstTurn || state > kBoatSwimNear;
    bool reaim = state == kBoatRealign;
    if (target->update(time, aim, model->worldMatrix, way, notSwimming)) {
        // The grid is looked up half a metre above the water.
        Matrix34 raised = aim;
        raised.m[10] += 0.5f;
        const float from[3] = {model->worldMatrix.m[9], model->worldMatrix.m[10] + 0.5f, model->worldMatrix.m[11]};
        if (routeToAim(*grid, from, raised, kBoatPathLimit, false)) {
            setState(kBoatStart);
            reaim = false;
        }
    }
    if (followerWaitBegun(*target)) {
        // It cannot follow: as a character's follower. A move finishing
        // its action is told as it ends.
        if (moving() && state != kBoatFinished && state != kBoatFinishing) {
            // Going through endMove() logs the reason and ends in kBoatFinished. The branch below,
            // for a boat already at rest, calls raiseFinished() directly and so ends in
            // kBoatStopped.
            endMove("it waits for a spot to follow to");
        } else if (state != kBoatFinishing) {
            unarrived_ = true;
            raiseFinished();
        }
        return;
    }
    Matrix33 facing;
    std::copy(grid->endPose, grid->endPose + 9, facing.m);
    if (target->getFacing(facing, model->worldMatrix, reaim)) {
        // Only the nine rotation values are replaced; the end position at 9 to 11 stays, so the
        // route still leads to the same place.
        std::copy(facing.m, facing.m + 9, grid->endPose);
        if (state == kBoatFinished) setState(kBoatRealign);
    }
}

void BoatAnimator::turnOnTheSpot(const CurrentTime& time) {
    const float torque[3] = {0.0f, boatSettings.stayTorquePower, 0.0f};
    controller->encoder().setTurn(torque, time);
}

void BoatAnimator::update(const CurrentTime& time) {
    const float dt = static_cast<float>(time.game.step);
    BoatEncoder& encoder = controller->encoder();
    encoder.active = 0;
    if (state != kBoatIdle && target) {
        checkPathGridLink(*model, pathLink, "Boat");
        targetStep(time);
    }
    // Looked up after targetStep(), which may have created the grid, changed its route or changed
    // the state.
    Grid* grid = state != kBoatIdle && target ? pathGrid() : nullptr;
    // Without a route there is nowhere to go: the boat keeps its state.
    const bool routed = grid && (grid->flags & kGridRoutePresent);
    // kBoatIdle and kBoatStopped need no route, only a target; the states after them run only with
    // one.
    if (target && (state <= kBoatStopped || routed)) {
        const BoatSettings& s = boatSettings;
        float wanted[3] = {0.0f, 0.0f, 0.0f};
        float distance = 0.0f;
        Matrix34 way = matrix34Identity();
        if (routed) {
            std::copy(grid->endPose, grid->endPose + 12, way.m);
            distance = grid->update(model->worldMatrix.m + 9);
            wanted[0] = grid->eye[0];
            wanted[2] = grid->eye[2];
        }
        const float length = horizontalLength(wanted);
        // A zero direction is left at zero rather than divided by its length.
        if (length > 0.0f) wanted[0] /= length, wanted[2] /= length;
        control.setState(AC_STANCE, kStanceStand);
        float own[3];
        float turned[3];
        forward(own);
        switch (state) {
        case kBoatIdle: control.setEnabled(false); break;
        case kBoatStopped:
            control.setEnabled(true);
            encoder.clearStep();
            control.setState(AC_ACTION, 0);
            break;
        case kBoatStart:
            control.setEnabled(true);
            encoder.clearStep();
            clearMotionStates();
            // A target this close skips the turn and the swim. The before-finish event is raised
            // by hand here because otherwise entering kBoatSwim would raise it.
            if (distance < s.distanceSkip) {
                raiseBeforeFinish();
                setState(kBoatArrived);
            } else {
                setState(kBoatFirstTurn);
            }
            break;
        case kBoatFirstTurn: {
            control.setEnabled(true);
            // Signed angle from the boat's heading to the route: positive counts as left. Its size
            // is what the stall watch follows.
            const float angle = animatorTurnStep(own, wanted, kTurnMeasureSpeed, dt, turned);
            if (!keepMoving(std::fabs(angle), dt)) break;
            control.setState(AC_ACTION, 0);
            control.setMovement(kMovementRotate);
            control.setState(AC_DIRECTION, angle > 0.0f ? kDirectionLeft : kDirectionRight);
            encoder.clearStep();
            turnOnTheSpot(time);
            if (std::fabs(angle) < s.firstAnglePrecision * kDegree) setState(kBoatSwim);
            break;
        }
        case kBoatSwim:
        case kBoatSwimNear: {
            control.setEnabled(true);
            if (!keepMoving(distance, dt)) break;
            const bool near = state == kBoatSwimNear;
            // Two thresholds in turn: passing distanceNear slows the boat down, passing
            // distanceClose ends the swim. The slow stage does not go back to the fast one when
            // the distance grows.
            if (distance > (near ? s.distanceClose : s.distanceNear)) {
                control.setState(AC_ACTION, 0);
                control.setMovement(controller->isRun() ? kMovementRun : kMovementWalk);
                control.setState(AC_DIRECTION, kDirectionForward);
                // The near power is a factor of the full one: with swimPower 8 and swimNearPower
                // 0.5 the thrust is 4.
                const float power = near ? s.swimNearPower * s.swimPower : s.swimPower;
                const float thrust[3] = {wanted[0] * power, 0.0f, wanted[2] * power};
                encoder.setThrust(thrust, time);
            } else {
                setState(near ? kBoatArrived : kBoatSwimNear);
            }
            break;
        }
        case kBoatArrived:
            control.setEnabled(true);
            clearMotionStates();
            encoder.clearStep();
            setState(kBoatFinalTurn);
            break;
        case kBoatFinalTurn:
        case kBoatRealign: {
            control.setEnabled(true);
            encoder.clearStep();
            float facing[3] = {way.m[0], 0.0f, way.m[2]};
            // An end pose without a horizontal heading gives nothing to turn to, so the boat keeps
            // its own.
            if (horizontalLength(facing) < 1e-6f) std::copy(own, own + 3, facing);
            const float angle = animatorTurnStep(own, facing, kTurnMeasureSpeed, dt, turned);
            const bool inStop = std::fabs(angle) < s.stopAnglePrecision * kDegree;
            // Outside this precision, torque waits until timeInState exceeds the control's current
            // length. With a length of 1.0 and steps of 0.25, kBoatFinalTurn starts pushing on its
            // fifth frame, at 1.25. Waiting frames skip keepMoving(), so they do not count as a
            // stall.
            const bool inFinal = std::fabs(angle) < s.finalAnglePrecision * kDegree;
            const std::int32_t side = angle > 0.0f ? kDirectionLeft : kDirectionRight;
            control.setState(AC_ACTION, 0);
            control.setMovement(inStop ? kMovementIdle : kMovementRotate);
            if (!inStop) control.setState(AC_DIRECTION, side);
            if (inStop)
                setState(kBoatAction);
            else if ((inFinal || control.currentLength() < timeInState) && keepMoving(std::fabs(angle), dt))
                turnOnTheSpot(time);
            break;
        }
        case kBoatAction: {
            control.setEnabled(true);
            encoder.clearStep();
            const std::int32_t action = target->getAction();
            control.setMovement(kMovementIdle);
            control.setState(AC_DIRECTION, kDirectionNone);
            control.setState(AC_ACTION, action);
            // No action means no action-done event. Otherwise a running timer ends the action in
            // the frame that would use it up: 0.02 left with a step of 0.03 finishes now.
            if (action == 0) {
                setState(kBoatFinishing);
            } else if (control.actionTimer() > 0.0f ? control.actionTimer() < dt
                                                    : !(control.controlFlags & kControlRulesBound)) {
                // Without a rules map no action animation plays to its end.
                finishAction();
            }
            break;
        }
        case kBoatFinishing:
            control.setEnabled(true);
            clearMotionStates();
            if (state != kBoatFinished) setState(kBoatFinished);
            break;
        default: break;
        }
    }
    // Runs even without a target or route, so the animation control advances every frame.
    control.playControlSequence();
    timeInState += time.game.step;
}

// Gives the boat's own pose moved one unit horizontally along the route, or along its heading when
// there is no usable route direction. Answers false while the boat is idle, has no target or shows
// no movement.
bool BoatAnimator::getEyePoint(Matrix34& out) {
    if (state == kBoatIdle || !target || control.state(AC_MOVEMENT) == kMovementIdle) return false;
    float f[3];
    forward(f);
    const float fLength = horizontalLength(f);
    if (fLength > 0.0f) f[0] /= fLength, f[2] /= fLength;
    float u[3] = {f[0], 0.0f, f[2]};
    if (Grid* grid = pathGrid()) {
        const float length = horizontalLength(grid->eye);
        if (length > 1e-6f) u[0] = grid->eye[0] / length, u[2] = grid->eye[2] / length;
    }
    // A route leading behind the boat is ignored: heading (1, 0) and route (-0.6, 0.8) give -0.6,
    // so the point stays ahead.
    if (u[0] * f[0] + u[2] * f[2] < 0.0f) u[0] = f[0], u[2] = f[2];
    out = model->worldMatrix;
    out.m[9] += u[0];
    out.m[11] += u[2];
    return true;
}

std::int32_t BoatAnimator::write(DataStream& stream) {
    std::int32_t total = 0;
    // The flag tells read() whether a target record follows, so it is brought in line with the
    // target before it is written.
    flags = target ? (flags | kBoatHasTarget) : (flags & ~kBoatHasTarget);
    if (!addField(total, writeI32(stream, state)) || !addField(total, writeU32(stream, flags))) return total;
    if (target && !addField(total, writeTarget(stream, target.get()))) return total;
    if (!addField(total, writeF64(stream, timeInState)) || !addField(total, writeU32(stream, pathLink.value)))
        return total;
    if (writeFloats(stream, reserved, 3, total) < 0) return total;
    addField(total, control.write(stream));
    return total;
}

// Reads in the order write() uses, into locals first, so a short or invalid record leaves the
// animator as it was.
std::int32_t BoatAnimator::read(DataStream& stream) {
    std::int32_t total = 0;
    std::int32_t savedState = 0;
    std::uint32_t savedFlags = 0, savedLink = 0;
    std::unique_ptr<ControllerTarget> savedTarget;
    double savedTime = 0.0;
    float savedReserved[3] = {};
    AnimationControl savedControl(model);
    if (!addField(total, readI32(stream, savedState)) || !addField(total, readU32(stream, savedFlags))) return total;
    if (savedState < 0 || savedState >= kBoatStates) {
        engineLog().error("Can't read boat animator [%s]: state %i is outside 0..13", model->getName(), savedState);
        return -1;
    }
    if ((savedFlags & kBoatHasTarget) && !addField(total, readTarget(stream, savedTarget))) return total;
    if (!addField(total, readF64(stream, savedTime)) || !addField(total, readU32(stream, savedLink))) return total;
    if (readFloats(stream, savedReserved, 3, total) < 0) return total;
    if (!addField(total, savedControl.read(stream))) return total;
    // A NaN time would make the wait in the final turn compare false forever.
    if (!std::isfinite(savedTime)) savedTime = 0.0;
    // The grid the record names stays when it is the current one.
    if (savedLink && savedLink == pathLink.value) pathLink = GameObjectLink{};
    // Has to come before the assignments below, since it clears the target and changes the state
    // and the control.
    reset();
    state = savedState;
    flags = savedFlags;
    target = std::move(savedTarget);
    timeInState = savedTime;
    pathLink.value = savedLink;
    std::copy(savedReserved, savedReserved + 3, reserved);
    control = savedControl;
    return total;
}
