/*
 * Works out the next goal of a controlled model by looking up names and object links in the
 * current scene. Waypoint and follow targets give an aim pose through update, trajectory and
 * direct waypoint targets give a point list with an aim through buildPath, and world and local
 * targets only carry a pose to and from the save stream. One-shot targets clear a pending mark
 * before they look anything up, so a failed lookup is not repeated on the next call. setsOff,
 * accepts and findsTrajectory test beforehand what those calls need. In a save record the type id
 * comes first and picks the class; its read must take the fields in the order its write put them.
 */
#include "control/ControllerTarget.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/GameCore.h"
#include "control/BoatAnimator.h"
#include "control/BoatControl.h"
#include "control/Character.h"
#include "control/CharacterAnimator.h"
#include "control/ControlSettings.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

namespace {

// The AC_ACTION names in value order.
const char* const kActionNames[kActionCount] = {
    "none",       "open",       "knock",  "glass",     "pick",      "greeting",  "sign",     "look",  "speak",
    "listen",     "take_floor", "take_table", "take_up", "open_door", "put_floor", "put_table", "put_up"};

// Longest name handed to a lookup; longer ones are cut to this length first.
constexpr std::size_t kNameLength = 127;

// Copies at most size - 1 characters into a cleared field.
void copyField(char* field, std::size_t size, const char* text) {
    // Clearing the whole field supplies the terminator, since strncpy adds none when the text
    // fills all size - 1 characters. A null text leaves the field empty.
    std::memset(field, 0, size);
    if (text) std::strncpy(field, text, size - 1);
}

float squaredDistance3(const float* a, const float* b) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return dx * dx + dy * dy + dz * dz;
}

float distance3(const float* a, const float* b) { return std::sqrt(squaredDistance3(a, b)); }

// The follow target of a model's controller (a character's or a boat's);
// null when the object is no model or its controller follows nothing.
const ControllerTarget_FOLLOW* followTargetOf(const GameObject& object) {
    const auto* model = dynamic_cast<const Model*>(&object);
    const ModelController* controller = model ? model->controller.get() : nullptr;
    const ControllerTarget* target = nullptr;
    if (const auto* character = dynamic_cast<const Character*>(controller))
        target = character->animator().target.get();
    else if (const auto* boat = dynamic_cast<const BoatControl*>(controller))
        target = boat->animator().target.get();
    // The type id is tested before the cast because a character or boat may hold a target of
    // another class.
    return target && target->getType() == kTargetFollow ? static_cast<const ControllerTarget_FOLLOW*>(target)
                                                        : nullptr;
}

// The rotation rows that face horizontally from one point towards another:
// (u.x, 0, u.z), (0, 1, 0) and their normalised cross product. False when
// the points stand on one vertical line.
bool facingRows(const float* from, const float* to, float* rows, float* direction) {
    // The height difference is dropped, so the model turns about the vertical only and stays
    // upright.
    float u[3] = {to[0] - from[0], 0.0f, to[2] - from[2]};
    // Tested before normalising, which would divide by zero. On false neither rows nor direction
    // has been written, so the caller's old values stand.
    if (vector3Length(u) <= 0.0f) return false;
    vector3Normalize(u);
    rows[0] = u[0];
    rows[1] = 0.0f;
    rows[2] = u[2];
    rows[3] = 0.0f;
    rows[4] = 1.0f;
    rows[5] = 0.0f;
    vector3Cross(rows, rows + 3, rows + 6);
    vector3Normalize(rows + 6);
    if (direction)
        for (int k = 0; k < 3; ++k) direction[k] = u[k];
    return true;
}

// Twelve floats in the order of m; readPose takes them back in the same order.
std::int32_t writePose(DataStream& s, const Matrix34& pose) {
    std::int32_t total = 0;
    for (float v : pose.m)
        if (!addField(total, writeF32(s, v))) return total;
    return total;
}

// A pose that is not finite is damaged.
std::int32_t readPose(DataStream& s, Matrix34& pose) {
    // The floats land in pose before they are tested, so a refused read leaves it changed.
    // readTarget drops the whole target in that case.
    std::int32_t total = 0;
    for (float& v : pose.m)
        if (!addField(total, readF32(s, v))) return total;
    return allFinite(pose.m, 12) ? total : -1;
}

}  // namespace

// The index in kActionNames is the result: "Knock" is lowered to "knock" and gives 2. Null and
// unknown names give -1.
std::int32_t actionByName(const char* name) {
    if (!name) return -1;
    std::string lowered(name, strnlen(name, kNameLength));
    // Through unsigned char, because tolower is undefined for the negative values a plain char can
    // hold.
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::int32_t i = 0; i < kActionCount; ++i)
        if (lowered == kActionNames[i]) return i;
    return -1;
}

// The allocations do not throw, so null can also mean that memory ran out. readTarget deals with
// id 0 before it calls this, and can therefore treat a null result as a refusal.
std::unique_ptr<ControllerTarget> ControllerTarget::create(std::int32_t type) {
    switch (type) {
        case kTargetNone:
            return nullptr;
        case kTargetWaypoint:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_WAYPOINT());
        case kTargetWorld:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_WORLD());
        case kTargetLocal:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_LOCAL());
        case kTargetFollow:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_FOLLOW());
        case kTargetTrajectory:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_TRAJECTORY());
        case kTargetDirectWaypoint:
            return std::unique_ptr<ControllerTarget>(new (std::nothrow) ControllerTarget_DIRECT_WAYPOINT());
        default:
            engineLog().error("Can't create INVALID controller type %i", type);
            return nullptr;
    }
}

// The default decides nothing and leaves run as it was; only the follow target overrides it.
bool ControllerTarget::updateRun(const Matrix34&, bool&) { return false; }

// Default for targets that have no ready-made path; trajectory and direct waypoint targets
// override it.
bool ControllerTarget::buildPath(std::vector<float>&, const Matrix34&, Matrix34&, std::int32_t, std::int32_t) {
    return false;
}

// ---------------------------------------------------------------- WAYPOINT

ControllerTarget_WAYPOINT::ControllerTarget_WAYPOINT(const char* targetText) {
    // The parsing below works on this copy, so a text cut to the field's size is judged by what is
    // left of it. A cut that loses the closing brace leaves the text as a plain list.
    copyField(text, sizeof(text), targetText);
    const std::size_t length = std::strlen(text);
    if (length < 2 || text[0] != '{' || text[length - 1] != '}') return;
    const char* equals = std::strstr(text, "==");
    if (!equals || equals == text) return;
    // For "{door==open}" the length is 12 and k is 5, so the part starts at 7 and has 12 - 1 - 7 =
    // 4 characters: "open", action 1.
    const std::size_t k = static_cast<std::size_t>(equals - text);
    // The action part runs from after "==" to the closing brace (which no
    // "=" can be, so k + 2 <= length - 1).
    std::string part(text + k + 2, length - 1 - (k + 2));
    if (part.size() > kNameLength) part.resize(kNameLength);
    // An empty or unknown action name leaves action at 0, and the text is still shortened to the
    // bare braced name.
    if (!part.empty()) {
        const std::int32_t value = actionByName(part.c_str());
        if (value < 0)
            engineLog().error("Invalid AC_ACTION map name [%s]", part.c_str());
        else
            action = value;
    }
    // "{name==action}" becomes "{name}".
    text[k] = '}';
    // Wipes the rest of the old text, which also ends the string right after the new brace.
    std::memset(text + k + 1, 0, sizeof(text) - k - 1);
}

// A braced name first tries the nearest "aim_" waypoint; otherwise the nearest waypoint of the
// list wins. aimed and lacking can both be true, when a usable waypoint came before a missing one.
// When aimed is false, aim is untouched, so the caller must set it beforehand if it needs a
// fallback.
ControllerTarget_WAYPOINT::LookUp ControllerTarget_WAYPOINT::lookUp(const float* position, Matrix34& aim) const {
    LookUp found;
    found.list = text;
    const std::size_t length = found.list.size();
    if (length >= 2 && text[0] == '{' && text[length - 1] == '}') {
        // "{door}" gives the name "door" and looks for "aim_door". Separators inside the braces
        // are not split at this stage.
        std::string name(text + 1, length - 2);
        std::string aimName = "aim_" + name;
        if (aimName.size() > kNameLength) aimName.resize(kNameLength);
        if (Y3Pose* nearest = gameCore.scene_findNearestWaypoint(aimName.c_str(), position)) {
            aim = nearest->pose;
            // The list still equals the text here, so update does not rewrite the field and the
            // braces stay.
            found.aimed = true;
            return found;
        }
        // No aim waypoint: the bare name is looked up as a list of one.
        found.list = std::move(name);
    }
    // A squared distance: only waypoints less than 100 units away count. One 60 away gives 3600
    // and is taken, then one 50 away gives 2500 and replaces it.
    float best = 10000.0f;
    std::size_t start = 0;
    // The bound is inclusive so that an empty text or a trailing separator ends in an empty name,
    // which is skipped. For "a;b" start goes 0, 2, 4, and 4 is past the size of 3.
    while (start <= found.list.size()) {
        std::size_t end = found.list.find_first_of("\n;,", start);
        if (end == std::string::npos) end = found.list.size();
        std::string name = found.list.substr(start, end - start);
        start = end + 1;
        // Doubled separators are harmless and do not count as names. Spaces are not trimmed; they
        // belong to the name.
        if (name.empty()) continue;
        if (name.size() > kNameLength) name.resize(kNameLength);
        ++found.names;
        Y3Pose* waypoint = gameCore.scene_findWaypoint(name.c_str());
        // The first missing name ends the search, so names after it are not looked at, while an
        // aim taken from an earlier one stays.
        if (!waypoint) {
            found.lacking = true;
            found.missing = std::move(name);
            break;
        }
        const float distance = squaredDistance3(waypoint->pose.m + 9, position);
        // Strictly less, so of two equally near waypoints the one listed first wins.
        if (distance < best) {
            best = distance;
            aim = waypoint->pose;
            found.aimed = true;
        }
    }
    return found;
}

bool ControllerTarget_WAYPOINT::setsOff(const float* position) const {
    Matrix34 aim{};
    const LookUp found = lookUp(position, aim);
    // Also true when the names were all found but lie too far away to be taken: update reports an
    // aim then too, the model's own pose. An empty text counts no names and goes on to the error.
    if (found.aimed || (!found.lacking && found.names > 0)) return true;
    return engineLog().error("Can't find target waypoint with name [%s]. Target DISABLED", found.missing.c_str());
}

bool ControllerTarget_WAYPOINT::aimsAt(const float* point) const {
    Matrix34 aim{};
    if (!lookUp(point, aim).aimed) return false;
    // Both sides are squares, which saves the root.
    const float dx = aim.m[9] - point[0], dz = aim.m[11] - point[2];
    return dx * dx + dz * dz <= 0.01f * 0.01f;
}

bool ControllerTarget_WAYPOINT::update(const CurrentTime&, Matrix34& aim, const Matrix34& modelPose,
                                       const Matrix34&, bool) {
    // One lookup per setting of pending. It is cleared before the work, so a failed lookup is not
    // tried and logged again on each call.
    if (!pending) return false;
    pending = 0;
    // The fallback when the lookup takes no waypoint: the model aims at where it stands. It is
    // written even if the empty text below makes the result false.
    aim = modelPose;
    if (!text[0]) return false;
    const LookUp found = lookUp(modelPose.m + 9, aim);
    // Happens when a braced name had no aim waypoint: the text becomes the bare name, and getName
    // and later saves give that form.
    if (found.list != text) copyField(text, sizeof(text), found.list.c_str());
    if (found.lacking) {
        // The target is disabled from here on; aims already taken stay.
        engineLog().error("Can't find target waypoint with name [%s]. Target DISABLED", found.missing.c_str());
        std::memset(text, 0, sizeof(text));
    }
    // True even after a missing name, with the aim found before it or else the model's own pose.
    return true;
}

// pending is saved too, so a target stored before its lookup still does it after loading, and one
// already looked up does not repeat it.
std::int32_t ControllerTarget_WAYPOINT::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, writeString16(s, text, sizeof(text)))) return total;
    if (!addField(total, writeU32(s, static_cast<std::uint32_t>(action)))) return total;
    addField(total, writeU8(s, pending));
    return total;
}

std::int32_t ControllerTarget_WAYPOINT::read(DataStream& s) {
    std::int32_t total = 0;
    std::uint32_t value = 0;
    if (!addField(total, readString16(s, text, sizeof(text)))) return total;
    if (!addField(total, readU32(s, value))) return total;
    // An action past the AC_ACTION range is damage.
    if (value >= static_cast<std::uint32_t>(kActionCount)) return -1;
    action = static_cast<std::int32_t>(value);
    addField(total, readU8(s, pending));
    return total;
}

// ------------------------------------------------------------ WORLD, LOCAL

std::int32_t ControllerTarget_WORLD::write(DataStream& s) { return writePose(s, pose); }
std::int32_t ControllerTarget_WORLD::read(DataStream& s) { return readPose(s, pose); }

// The reference goes before the pose, and read relies on that order.
std::int32_t ControllerTarget_LOCAL::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, reference))) return total;
    addField(total, writePose(s, pose));
    return total;
}

std::int32_t ControllerTarget_LOCAL::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readU32(s, reference))) return total;
    addField(total, readPose(s, pose));
    return total;
}

// ------------------------------------------------------------------ FOLLOW

ControllerTarget_FOLLOW::ControllerTarget_FOLLOW(const char* objectName, float nearValue, float farValue)
    : nearDistance(nearValue), farDistance(farValue) {
    // If the name is not found the link stays 0 and followedObject gives null, so update,
    // updateRun and getFacing all return false.
    object = GameObjectLink{gameCore.scene_findObject(objectName, true)};
    if (!object.value)
        engineLog().error("Expected object [%s] for character target (follow mode)", objectName ? objectName : "");
}

bool ControllerTarget_FOLLOW::accepts(const GameObject& follower, const char* objectName, float nearValue,
                                      float farValue) {
    const char* name = objectName ? objectName : "";
    const std::uint32_t found = gameCore.scene_findObject(objectName, true);
    if (!found) return engineLog().error("Expected object [%s] for character target (follow mode)", name);
    // Himself he would wait for for ever; behind a negative distance he
    // would never stand.
    if (found == GameObjectLink::fromObject(&follower).value)
        return engineLog().error("Model [%s] can't follow itself", follower.getName());
    // Following a model that follows him, or one down a chain of followers
    // that leads back to him, the two would walk round each other for ever.
    int depth = 0;
    // Walks up from the wanted object. If it follows C and C follows the follower, the first step
    // reaches C and the second the follower, and the request is refused. The depth limit ends the
    // walk when objects further up follow each other in a ring that leaves the follower out.
    for (const GameObject* up = gameCore.objects ? gameCore.objects->getObject(GameObjectLink{found}) : nullptr;
         up && depth < 256; ++depth) {
        const ControllerTarget_FOLLOW* follows = followTargetOf(*up);
        up = follows ? follows->followedObject() : nullptr;
        if (up == &follower)
            return engineLog().error("Model [%s] can't follow [%s]: [%s] follows [%s], directly or down a chain "
                                     "of followers",
                                     follower.getName(), name, name, follower.getName());
    }
    // Written as negated comparisons so that NaN is refused as well, since every comparison with
    // it is false.
    if (!(nearValue >= 0.0f) || !(farValue >= 0.0f))
        return engineLog().error("Model [%s] can't follow [%s] at distances %f and %f: they are not both 0 or more",
                                 follower.getName(), name, nearValue, farValue);
    return true;
}

// Resolved from the link on each call, so no pointer is kept that could outlive the object.
GameObject* ControllerTarget_FOLLOW::followedObject() const {
    return gameCore.objects && object.value ? gameCore.objects->getObject(object) : nullptr;
}

bool ControllerTarget_FOLLOW::followedPose(Matrix34& out) const {
    GameObject* followed = followedObject();
    return followed && followed->getWorldMatrix(out);
}

bool ControllerTarget_FOLLOW::update(const CurrentTime& time, Matrix34& aim, const Matrix34& modelPose,
                                     const Matrix34& currentAim, bool notWalking) {
    // A negative timer aims now (a new or a restored target); otherwise one
    // aim per update period.
    if (timer < 0.0) {
        timer = 0.0;
    } else {
        timer += time.game.step;
        // Until the period is full the current aim stands. The timer then restarts from 0, and
        // time beyond the period is not carried over.
        if (timer < characterSettings.companionUpdatePeriod) return false;
        timer = 0.0;
    }
    Matrix34 followed;
    if (!followedPose(followed)) return false;
    const float* target = followed.m + 9;
    const float d = distance3(target, modelPose.m + 9);
    // With the default distances 1 and 5 this is 3.6. A standing model sets off only from 5 on,
    // while a walking one is given a new aim as soon as it is more than 3.6 away. The gap keeps a
    // follower near the limit from starting and stopping all the time.
    const float t = 0.6f * (nearDistance + farDistance);
    if (!(d > t && (d >= farDistance || !notWalking))) return false;
    Scene* scene = gameCore.currentScene();
    // The timer has already restarted, so the next try comes one update period later.
    if (!scene || !sceneFactories().gridBlockFree) return false;
    // Tries 32 spots in steps of 11.25 degrees on a circle of nearDistance, turned with the
    // followed object. k = 0 gives (0, 0, near) in its own frame and k = 8 gives (near, 0, 0). The
    // first free spot is taken, not the one nearest to the follower.
    for (int k = 0; k < 32; ++k) {
        const float angle = static_cast<float>(k) * 3.14159265f / 16.0f;
        float candidate[3] = {std::sin(angle) * nearDistance, 0.0f, std::cos(angle) * nearDistance};
        vector3Rotate(candidate, followed);
        for (int i = 0; i < 3; ++i) candidate[i] += target[i];
        if (!scene->gridCellsAround(candidate)) continue;
        // A walking model keeps its aim while that aim is still within t of the new spot, so small
        // moves of the followed object do not change its path.
        if (!notWalking && distance3(candidate, currentAim.m + 9) <= t) return false;
        Matrix34 made = matrix34Identity();
        // With a nearDistance of 0 the spot is the object's own position; facingRows then fails
        // and the identity rotation stays.
        facingRows(candidate, target, made.m, nullptr);
        for (int i = 0; i < 3; ++i) made.m[9 + i] = candidate[i];
        aim = made;
        // Setting out ends the wait, so the next one is logged and reported anew.
        waitReported = false;
        return true;
    }
    // Every spot round the object fails the free-cell test (an object by a
    // wall or near the grid's edge): said once a wait.
    if (!waitReported) {
        waitReported = true;
        // Set together with the single log line, so followerWaitBegun reports a wait once,
        // although update comes back here every period.
        waitBegun_ = true;
        GameObject* followed = followedObject();
        engineLog().warning("Follower of [%s] waits: no spot %.2f from it has three free grid cells on every side",
                            followed ? followed->getName() : "", static_cast<double>(nearDistance));
    }
    return false;
}

bool ControllerTarget_FOLLOW::updateRun(const Matrix34& modelPose, bool& run) {
    Matrix34 followed;
    if (!followedPose(followed)) return false;
    const float d = distance3(followed.m + 9, modelPose.m + 9);
    // Two limits keep the model from switching between gaits. Were the coefficient 2 and
    // farDistance 5, it would start to run at 10 and drop to a walk below 5; at 7 it keeps what it
    // does.
    if (run && d < farDistance)
        run = false;
    else if (!run && d >= characterSettings.distanceRunCompanionCoeff * farDistance)
        run = true;
    // True even if run is unchanged: the decision was made. False is left for a followed object
    // without a pose.
    return true;
}

bool ControllerTarget_FOLLOW::getFacing(Matrix33& out, const Matrix34& pose, bool turning) {
    Matrix34 followed;
    if (!followedPose(followed)) return false;
    float rows[9];
    float u[3];
    if (!facingRows(pose.m + 9, followed.m + 9, rows, u)) return false;
    // The limit only decides whether a turn begins. Once the model is turning the test is skipped,
    // so the turn is not broken off when the value crosses the limit.
    if (!turning && std::fabs(vector3Dot(u, pose.m)) > characterSettings.maxSinAngleCompanion) return false;
    // out is written only here, so a false result leaves the caller's matrix alone.
    std::memcpy(out.m, rows, sizeof(rows));
    return true;
}

std::int32_t ControllerTarget_FOLLOW::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, object.value))) return total;
    if (!addField(total, writeF32(s, nearDistance))) return total;
    addField(total, writeF32(s, farDistance));
    return total;
}

std::int32_t ControllerTarget_FOLLOW::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readU32(s, object.value))) return total;
    if (!addField(total, readF32(s, nearDistance))) return total;
    if (!addField(total, readF32(s, farDistance))) return total;
    // With a NaN distance the threshold in update would be NaN too, its comparison would fail, and
    // the follower would not set off.
    if (!std::isfinite(nearDistance) || !std::isfinite(farDistance)) return -1;
    timer = -1.0;
    return total;
}

// -------------------------------------------------------------- TRAJECTORY

ControllerTarget_TRAJECTORY::ControllerTarget_TRAJECTORY(const char* waypointName, bool randomStart)
    : flags(kPending | (randomStart ? kRandomStart | kRandomFirstPath : 0u)) {
    // A target made here starts pending. One made by create has flags 0 until read fills them in.
    copyField(waypoint, sizeof(waypoint), waypointName);
}

// Makes the same tests as buildPath, so that a bad name can be turned down before a target is made
// for it.
bool ControllerTarget_TRAJECTORY::findsTrajectory(const char* waypointName) {
    const char* name = waypointName ? waypointName : "";
    Y3Pose* found = name[0] ? gameCore.scene_findWaypoint(name) : nullptr;
    if (!found || found->type() != PoseModel)
        return engineLog().error("Trajectory target: expected waypoint [%s] with trajectory", name);
    if (!found->hasTrajectory())
        return engineLog().error("Trajectory target: expected trajectory on waypoint [%s]", name);
    return true;
}

bool ControllerTarget_TRAJECTORY::buildPath(std::vector<float>& points, const Matrix34& modelPose, Matrix34& aim,
                                            std::int32_t pathPoints, std::int32_t pathIndex) {
    // Were pathLockLookup 2 and pathDetails 10, lookAhead would be (2 + 4) * 10 = 60: a path of
    // 200 points is kept up to index 140 and renewed from 141 on. The 64-bit type keeps the
    // product from overflowing. With no held path and nothing pending there is nothing to renew.
    if (!(flags & kPending)) {
        // A new path is due when the held one runs short.
        const std::int64_t lookAhead =
            (static_cast<std::int64_t>(pathfindSettings.pathLockLookup) + 4) * pathfindSettings.pathDetails;
        if (pathPoints <= 0 || static_cast<std::int64_t>(pathPoints) - pathIndex >= lookAhead) return false;
    }
    // The first path says why it cannot be had; a later one, due each frame
    // while the held path runs short, fails quietly and the held path
    // stays.
    const bool first = (flags & kPending) != 0;
    // Cleared before the checks: if the first path fails and no path is held, later calls stop at
    // the test above and the error is logged once.
    flags &= ~kPending;
    if (!waypoint[0]) return false;
    Y3Pose* found = gameCore.scene_findWaypoint(waypoint);
    if (!found || found->type() != PoseModel)
        return first && engineLog().error("Trajectory target: expected waypoint [%s] with trajectory", waypoint);
    if (!found->hasTrajectory())
        return first && engineLog().error("Trajectory target: expected trajectory on waypoint [%s]", waypoint);
    // The cast relies on the PoseModel test above.
    const std::vector<PoseVector3>& trajectory = static_cast<Y3Pose_Model*>(found)->trajectory;
    const std::int32_t count = static_cast<std::int32_t>(trajectory.size());
    bool random = (flags & kRandomFirstPath) != 0;
    // Spent by the first path that gets this far, so later ones make no random choice.
    flags &= ~kRandomFirstPath;

    const float* position = modelPose.m + 9;
    std::int32_t nearest = -1;
    float best = 1000.0f;
    // Segment i ends at trajectory point i and starts at the point before it; segment 0 starts at
    // the waypoint itself. Segments measured at 1000 or more do not count, and an empty trajectory
    // leaves nearest at -1.
    for (std::int32_t i = 0; i < count; ++i) {
        const float* from = i == 0 ? found->pose.m + 9 : trajectory[static_cast<std::size_t>(i - 1)].v;
        const float d = distanceToSegment(position, from, trajectory[static_cast<std::size_t>(i)].v);
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    if (nearest < 0) return first && engineLog().error("controller [%s] out of trajectory", waypoint);

    std::int32_t direction = nearest < count / 2 ? -1 : 1;
    // Near either end the random choice is dropped: with 10 points it is made only for a nearest
    // segment from 2 to 8. A draw of 51 to 99 turns the direction round, 49 cases in 100.
    if (nearest < 2) random = false;
    if (random && nearest <= count - 2) {
        counter = static_cast<std::uint32_t>(std::rand() % count);
        if (std::rand() % 100 > 50) direction = -direction;
    }
    // The path starts where the model stands and replaces whatever points held. With 10 points and
    // segment 3, going back adds points 2, 1, 0 and the waypoint, while going forward adds points
    // 3 to 9.
    points.assign(position, position + 3);
    if (direction < 0) {
        for (std::int32_t j = nearest - 1; j >= 0; --j) {
            const float* p = trajectory[static_cast<std::size_t>(j)].v;
            points.insert(points.end(), p, p + 3);
        }
        points.insert(points.end(), found->pose.m + 9, found->pose.m + 12);
    } else {
        for (std::int32_t j = nearest; j < count; ++j) {
            const float* p = trajectory[static_cast<std::size_t>(j)].v;
            points.insert(points.end(), p, p + 3);
        }
    }
    aim = found->pose;
    return true;
}

// The flags carry the pending and random bits, so a target saved before its first path still
// builds it as the first one after loading.
std::int32_t ControllerTarget_TRAJECTORY::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, writeString16(s, waypoint, sizeof(waypoint)))) return total;
    if (!addField(total, writeU32(s, flags))) return total;
    addField(total, writeU32(s, counter));
    return total;
}

std::int32_t ControllerTarget_TRAJECTORY::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readString16(s, waypoint, sizeof(waypoint)))) return total;
    if (!addField(total, readU32(s, flags))) return total;
    addField(total, readU32(s, counter));
    return total;
}

// --------------------------------------------------------- DIRECT_WAYPOINT

ControllerTarget_DIRECT_WAYPOINT::ControllerTarget_DIRECT_WAYPOINT(const char* waypointName) {
    // Only the name is set here; the member's default already marks the target pending.
    copyField(waypoint, sizeof(waypoint), waypointName);
}

bool ControllerTarget_DIRECT_WAYPOINT::buildPath(std::vector<float>& points, const Matrix34& modelPose, Matrix34& aim,
                                                 std::int32_t, std::int32_t) {
    // Builds its path once; the state of the held path is ignored, as a straight line needs no
    // renewal.
    if (!(flags & kPending)) return false;
    flags &= ~kPending;
    if (!waypoint[0]) return false;
    Y3Pose* found = gameCore.scene_findWaypoint(waypoint);
    // Any kind of waypoint will do here, since only its pose is used. As pending is already
    // cleared, a missing one is logged once.
    if (!found) return engineLog().error("Direct waypoint target: expected waypoint [%s]", waypoint);
    // Floats 9 to 11 of each pose give two points, six floats in all: from the model straight to
    // the waypoint.
    points.assign(modelPose.m + 9, modelPose.m + 12);
    points.insert(points.end(), found->pose.m + 9, found->pose.m + 12);
    aim = found->pose;
    return true;
}

// The name goes before the flags, although the members are declared the other way round. Saving
// the flags keeps a path already handed out from being built again after loading.
std::int32_t ControllerTarget_DIRECT_WAYPOINT::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, writeString16(s, waypoint, sizeof(waypoint)))) return total;
    addField(total, writeU32(s, flags));
    return total;
}

std::int32_t ControllerTarget_DIRECT_WAYPOINT::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readString16(s, waypoint, sizeof(waypoint)))) return total;
    addField(total, readU32(s, flags));
    return total;
}

// ------------------------------------------------------------ save records

std::int32_t writeTarget(DataStream& stream, ControllerTarget* target) {
    std::int32_t total = 0;
    // Without a target the id 0 is the whole record, and readTarget stops right after it.
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(target ? target->getType() : kTargetNone))))
        return total;
    if (target) addField(total, target->write(stream));
    return total;
}

std::int32_t readTarget(DataStream& stream, std::unique_ptr<ControllerTarget>& out) {
    // Emptied first, so each early return below leaves no target behind.
    out.reset();
    std::uint32_t id = 0;
    std::int32_t total = 0;
    if (!addField(total, readU32(stream, id))) {
        engineLog().error("Can't read controller target: record too short");
        return total;
    }
    if (id == static_cast<std::uint32_t>(kTargetNone)) return total;
    // An id too large for the type's range is an unknown id as well.
    const std::int32_t type = id > 0x7FFFFFFFu ? -1 : static_cast<std::int32_t>(id);
    std::unique_ptr<ControllerTarget> made = ControllerTarget::create(type);
    // Id 0 has returned already, so null means an unknown id or no memory.
    if (!made) return -1;
    if (!addField(total, made->read(stream))) {
        engineLog().error("Can't read controller target [%i]: damaged record", type);
        // Makes sure a refused record gives a negative value even if total is not negative at this
        // point.
        return total < 0 ? total : -1;
    }
    // Handed over only after the whole record was read, so the caller does not see a half-filled
    // target.
    out = std::move(made);
    return total;
}
