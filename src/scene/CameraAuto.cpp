/*
 * Turns the scene's camera waypoints into one followed camera pose per step. A step runs buildMask
 * and buildList, then choose, updateLook and placeByKind, and the order matters: the list feeds
 * the choice, the choice fixes the kind, and the look point must be ready before a camera is
 * turned to it. The stages share character_, current, look and the kCameraAutoChanged flag, which
 * makes the smoothers start afresh after a cut and is cleared when a step succeeds. The write and
 * read methods carry the state through a stream in one fixed field order.
 */
#include "scene/CameraAuto.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "foundation/TimeCore.h"
#include "scene/CameraCore.h"
#include "scene/CameraSettings.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"
#include "script/ScriptCall.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// The eye height of the main character above its origin.
constexpr float kEyeHeight = 1.7f;
// The slack of the flyer's distance limits.
constexpr float kFlyerSlack = 0.05f;
// The built-in flyer needs a constant name because choose detects a camera change by comparing
// names.
const char* const kFlyerName = "flyer_camera";

struct Suffix {
    const char* text;
    std::int32_t kind;
};
// No suffix here is the ending of another, so at most one entry matches a name and the order of
// the table does not matter.
constexpr Suffix kSuffixes[] = {
    {".fixed", CameraAutoFixed}, {".line", CameraAutoLine}, {".pair", CameraAutoPair}, {".flyer", CameraAutoFlyer}};

// The size test comes first because text.size() - n would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Horizontal difference b - a and its length.
float horizontal(const float* a, const float* b, float* out) {
    out[0] = b[0] - a[0];
    out[1] = 0.0f;
    out[2] = b[2] - a[2];
    return vector3Length(out);
}

float distance3(const float* a, const float* b) {
    const float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    return vector3Length(d);
}

// The point of segment a-b nearest p, as the segment's fraction.
float nearestOnSegment(const float* a, const float* b, const float* p) {
    const float ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float ap[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    // This is the squared length, so one division gives the fraction directly. For a = (0,0,0), b
    // = (4,0,0) and p = (1,2,0) it is 4 / 16 = 0.25.
    const float length = vector3Dot(ab, ab);
    // A segment of no length has no direction, and its start stands for all of it.
    if (length <= 0.0f) return 0.0f;
    return std::clamp(vector3Dot(ap, ab) / length, 0.0f, 1.0f);
}

// The comparison is exact: evaluate reads a second pose lying precisely at the origin as "no
// second pose given".
bool isZero(const float* v) { return v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f; }

// The camera at its position turns toward a point keeping its own tilt
// (the vertical part of its view axis).
void turnKeepingTilt(Matrix34& pose, const float* target) {
    // The camera looks along its negative third axis, so the vertical part of the view is -m[7].
    // The clamp keeps the square root below from getting a negative number through rounding.
    const float tilt = std::clamp(-pose.m[7], -1.0f, 1.0f);
    float toward[3];
    // A target straight above or below gives no heading, and the pose then stays as it is.
    if (horizontal(pose.m + 9, target, toward) < 1e-6f) return;
    vector3Normalize(toward);
    // The horizontal share that keeps the axis at unit length: a tilt of -0.6 leaves 0.8.
    const float flat = std::sqrt(1.0f - tilt * tilt);
    const float back[3] = {-toward[0] * flat, -tilt, -toward[2] * flat};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    setCameraAxes(pose, back, up);
}

// The band of the volume test against the main character.
constexpr float kVolumeLower = -0.5f;
// The lower bound has two uses in buildMask: it is the band's lower edge and also the value that
// heightAbove must exceed for the volume to hold the target.
constexpr float kVolumeUpper = 1.5f;

// The stages are made on first use, and a smoother that already has stages keeps them even when
// the settings change later.
void ensureStages(VectorSmoother& smoother) {
    const CameraAutoSettings& s = cameraAutoSettings;
    if (smoother.stages.empty() && s.smoothCount > 0)
        smoother.setStages(static_cast<std::uint32_t>(s.smoothCount), s.smoothDelay, s.smoothStep);
}

void postSignal(const char* event, const char* signal) {
    ScriptEventArgs args = ScriptEventArgs::fromString(signal);
    postScriptEventWithArgs(args, event);
    args.release();
}

// Writes a 16-bit length and then the bytes without a terminator, so "abc" is stored as 3 and
// three bytes. An empty text is the length alone.
std::int32_t writeText(DataStream& s, const char* text) {
    std::int32_t total = 0;
    const std::uint16_t length = static_cast<std::uint16_t>(std::strlen(text));
    if (!addField(total, writeU16(s, length)) || length == 0) return total;
    addField(total, s.write(text, length));
    return total;
}

// The buffer must hold 128 bytes. An overlong length returns -1 before the buffer is touched.
std::int32_t readText(DataStream& s, char* text) {
    std::int32_t total = 0;
    std::uint16_t length = 0;
    if (!addField(total, readU16(s, length))) return total;
    // 127 is the largest length that leaves room for the terminator.
    if (length > 127) {
        engineLog().error("CameraAuto: saved mask of %u bytes is longer than 127", length);
        return -1;
    }
    // Clearing the whole buffer supplies the terminator that the stream does not hold.
    std::memset(text, 0, 128);
    if (length) addField(total, readExact(s, text, length));
    return total;
}

// The field order must stay the same as in readCandidate. The name is not part of the record.
std::int32_t writeCandidate(DataStream& s, const CameraAutoCandidate& c) {
    std::int32_t total = 0;
    if (!addField(total, writeI32(s, c.index)) || !addField(total, writeF32(s, c.distance)) ||
        !addField(total, writeF32(s, c.parameter)) || !addField(total, writeI32(s, c.kind)) ||
        !addField(total, writePoseMatrix(s, c.pose)))
        return total;
    addField(total, writePoseMatrix(s, c.pose2));
    return total;
}

std::int32_t readCandidate(DataStream& s, CameraAutoCandidate& c) {
    std::int32_t total = 0;
    if (!addField(total, readI32(s, c.index)) || !addField(total, readF32(s, c.distance)) ||
        !addField(total, readF32(s, c.parameter)) || !addField(total, readI32(s, c.kind)) ||
        !addField(total, readPoseMatrix(s, c.pose)))
        return total;
    addField(total, readPoseMatrix(s, c.pose2));
    // An unknown kind falls back to the plain one, so the rest of the class meets only kinds it
    // knows.
    if (c.kind < CameraAutoPlain || c.kind > CameraAutoFlyer) c.kind = CameraAutoPlain;
    return total;
}

}  // namespace

// The smoothers get no stages here; ensureStages gives them on first use, when the settings are
// read.
CameraAuto::CameraAuto(CameraCore& owner) : owner_(owner) {
    character_ = matrix34Identity();
    current.pose = current.pose2 = working.pose = working.pose2 = matrix34Identity();
}

// Splits the name at its first "=", then matches the suffix on what stands before it:
// "yard.line=2.5" gives CameraAutoLine and 2.5. A null name counts as empty, which gives the plain
// kind and 0.
std::int32_t CameraAuto::kindOf(const char* name, float& parameter) {
    std::string base = name ? name : "";
    parameter = 0.0f;
    bool hasParameter = false;
    if (const std::size_t equals = base.find('='); equals != std::string::npos) {
        parameter = parseFloat(base.c_str() + equals + 1);
        hasParameter = true;
        // Without this cut the name would end in the number and no suffix could match.
        base.resize(equals);
    }
    std::int32_t kind = CameraAutoPlain;
    for (const Suffix& suffix : kSuffixes)
        if (endsWith(base, suffix.text)) kind = suffix.kind;
    // The separate flag tells a missing number from a written zero: ".flyer=0" keeps 0, while
    // ".flyer" takes the setting.
    if (kind == CameraAutoFlyer && !hasParameter) parameter = cameraAutoSettings.flyerOffset;
    return kind;
}

CameraAuto::~CameraAuto() {
    lookSmoother.release();
    flyerSmoother.release();
    flyerTestSmoother.release();
}

// The current name is kept, so choose might see no change by itself. Setting the flag here forces
// the report and the smoother reset, and the flag lasts until a step succeeds.
void CameraAuto::restart() {
    cameras.clear();
    std::memset(mask, 0, sizeof(mask));
    flags |= kCameraAutoChanged;
}

// Finds the name prefix that buildList filters the cameras by. Returns false when the result is
// empty, for example with a mask of just "auto" and a target outside every counted volume.
bool CameraAuto::buildMask(const Matrix34* target) {
    // Cleared first so that the bit describes this step and not an earlier one.
    flags &= ~kCameraAutoInArea;
    bool areaMode = false;
    std::strncpy(maskSource, gameCore.cameraMask, sizeof(maskSource) - 1);
    maskSource[sizeof(maskSource) - 1] = 0;
    std::memset(mask, 0, sizeof(mask));
    // ";"-separated parts: "auto" switches on the area mode; every other
    // part names the volumes "2d+<part>:" that may choose the cameras.
    std::vector<std::string> prefixes;
    std::string firstPart;
    const std::string source = maskSource;
    std::size_t start = 0;
    // The test allows start to equal the size, so an empty source gives one empty part, which is
    // ignored. After the last part, start lies beyond the size and the loop ends.
    while (start <= source.size()) {
        std::size_t end = source.find(';', start);
        if (end == std::string::npos) end = source.size();
        std::string part = source.substr(start, end - start);
        // For a part of blanks alone the search gives npos, which erases everything, and the next
        // line then erases from position 0 of an empty string.
        part.erase(0, part.find_first_not_of(" \t"));
        part.erase(part.find_last_not_of(" \t") + 1);
        if (part == "auto") {
            areaMode = true;
        } else if (!part.empty()) {
            if (firstPart.empty()) firstPart = part;
            // A part has at most 127 characters, so with "2d+", ":" and the terminator it needs at
            // most 132 bytes. The colon keeps the part "yard" from matching a volume "2d+yard2:".
            char prefix[160];
            std::snprintf(prefix, sizeof(prefix), "2d+%s:", part.c_str());
            prefixes.emplace_back(prefix);
        }
        start = end + 1;
    }
    // The first counted volume that holds the target gives the mask "2d>"
    // and its name after the first three characters (up to a "#"): outside
    // the area mode a volume counts when its name begins with one of the
    // prefixes, in the area mode every "2d+" volume counts.
    Scene* scene = owner_.owner();
    GameObject* character = !target && scene ? scene->mainCharacterObject() : nullptr;
    Matrix34 at;
    if (target) at = *target;
    // The condition also fills the matrix when no target was given. If neither source yields a
    // position, no volume is tested.
    if (scene && (target || (character && character->getWorldMatrix(at))))
        for (const std::unique_ptr<Y3Pose>& pose : scene->staticWaypoints()) {
            // The length test must come before substr(3) below, which throws on a shorter string.
            if (pose->type() != PoseVolume || std::strlen(pose->id) < 3) continue;
            const std::string id = pose->id;
            const bool counted = areaMode
                                     ? id.compare(0, 3, "2d+") == 0
                                     : std::any_of(prefixes.begin(), prefixes.end(), [&id](const std::string& prefix) {
                                           return id.compare(0, prefix.size(), prefix) == 0;
                                       });
            if (!counted) continue;
            // "2d+yard:gate#2" becomes "2d>yard:gate". Volumes that differ only after the "#"
            // therefore lead to the same cameras.
            const std::string name = "2d>" + id.substr(3, id.find('#', 3) == std::string::npos ? std::string::npos
                                                                                               : id.find('#', 3) - 3);
            // A name that would not fit with its terminator is skipped, because a cut prefix would
            // match other cameras.
            if (name.size() >= sizeof(mask)) {
                engineLog().error("Can't add string to start : Out of pre-allocated buffer size");
                continue;
            }
            if (static_cast<const Y3Pose_Volume&>(*pose).heightAbove(at.m + 9, kVolumeLower, kVolumeUpper) >
                kVolumeLower) {
                std::strncpy(mask, name.c_str(), sizeof(mask) - 1);
                flags |= kCameraAutoInArea;
                return true;
            }
        }
    // Outside every such volume the first part is the cameras' prefix.
    std::strncpy(mask, firstPart.c_str(), sizeof(mask) - 1);
    return mask[0] != 0;
}

// Rebuilds the list from scratch. On failure the previous list stays; success with an empty list
// is allowed and makes choose take the built-in flyer.
bool CameraAuto::buildList(const Matrix34* target) {
    Scene* scene = owner_.owner();
    if (!buildMask(target)) return engineLog().error("AutoCamera mask MUST be defined. NOW MASK IS EMPTY.");
    if (!scene || scene->staticWaypoints().empty())
        return engineLog().error("CameraAuto: Waypoint not loaded. Fail to build current camera's list");
    cameras.clear();
    const std::size_t length = std::strlen(mask);
    // The entries point into the scene's waypoints and own nothing, so they are good only while
    // the scene keeps those waypoints.
    for (const std::unique_ptr<Y3Pose>& pose : scene->staticWaypoints())
        if (pose->type() == PoseCamera && std::strncmp(pose->id, mask, length) == 0)
            cameras.push_back(static_cast<const Y3Pose_Camera*>(pose.get()));
    return true;
}

// The index must be inside the list, and step must have set character_ before, since the distances
// are measured from it.
CameraAutoCandidate CameraAuto::evaluate(std::int32_t i) const {
    const Y3Pose_Camera& waypoint = *cameras[static_cast<std::size_t>(i)];
    CameraAutoCandidate c;
    c.index = i;
    std::snprintf(c.name, sizeof(c.name), "%.127s", waypoint.id);
    c.kind = kindOf(waypoint.id, c.parameter);
    c.pose = waypoint.pose;
    c.pose2 = waypoint.pose2;
    const float* at = character_.m + 9;
    if (c.kind == CameraAutoLine && isZero(c.pose2.m + 9)) {
        // The segment ends at the ".pair" waypoint of the same name.
        std::string pair = waypoint.id;
        // After the "=" part is dropped, the last five characters are sure to be ".line", because
        // kindOf matched them. "yard.line=2" thus looks up "yard.pair".
        pair.resize(pair.find('=') == std::string::npos ? pair.size() : pair.find('='));
        pair.replace(pair.size() - 5, 5, ".pair");
        if (const Y3Pose* end = owner_.owner()->findWaypoint(pair.c_str(), PoseCamera)) c.pose2 = end->pose;
    }
    // A line is measured from the nearest point of its segment. A line still without an end is
    // measured from the waypoint itself, like the other kinds.
    if (c.kind == CameraAutoLine && !isZero(c.pose2.m + 9)) {
        const float t = nearestOnSegment(c.pose.m + 9, c.pose2.m + 9, at);
        float point[3];
        for (int k = 0; k < 3; ++k) point[k] = c.pose.m[9 + k] + t * (c.pose2.m[9 + k] - c.pose.m[9 + k]);
        c.distance = distance3(point, at);
    } else {
        c.distance = distance3(c.pose.m + 9, at);
    }
    return c;
}

// An empty list gives the built-in flyer, and a single camera is taken whatever its kind or
// distance. Among several, the nearest wins and the earlier one keeps a tie.
bool CameraAuto::choose() {
    CameraAutoCandidate chosen;
    bool found = false;
    if (cameras.size() <= 1) {
        if (cameras.empty()) {
            chosen.kind = CameraAutoFlyer;
            chosen.parameter = cameraAutoSettings.flyerOffset;
            std::strncpy(chosen.name, kFlyerName, sizeof(chosen.name) - 1);
            chosen.pose = chosen.pose2 = character_;
        } else {
            chosen = evaluate(0);
        }
        found = true;
    } else {
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(cameras.size()); ++i) {
            const CameraAutoCandidate c = evaluate(i);
            // The end of a line is not a camera of its own, and a distance of 0 marks an entry
            // that does not apply.
            if (c.kind == CameraAutoPair || c.distance <= 0.0f) continue;
            if (!found || c.distance < chosen.distance) {
                chosen = c;
                found = true;
            }
        }
    }
    // With nothing eligible the earlier choice stays in force, and the result tells whether there
    // has been one.
    if (!found) return currentName[0] != 0;
    working = chosen;
    bestIndex = chosen.index;
    bestDistance = chosen.distance;
    if (std::strcmp(chosen.name, currentName) != 0) {
        // Going from one flyer to another is not a cut: the camera flies on from its last position
        // instead of being placed anew.
        if (!(current.kind == CameraAutoFlyer && chosen.kind == CameraAutoFlyer)) flags |= kCameraAutoChanged;
        std::memcpy(currentName, chosen.name, sizeof(currentName));
    }
    current = chosen;
    return true;
}

// Aims ahead of the character, further the further away the camera stands. With a range of 2 to 10
// and a coefficient of 0.1, a camera 7 away looks (7 - 2) * 0.1 = 0.5 ahead.
void CameraAuto::updateLook(const Matrix34& camera, const CurrentTime& time) {
    const CameraAutoSettings& s = cameraAutoSettings;
    const float* at = character_.m + 9;
    float facing[3] = {character_.m[6], 0.0f, character_.m[8]};
    vector3Normalize(facing);
    float flat[3];
    float d = std::min(horizontal(at, camera.m + 9, flat), s.eyeOffsetMaxRange) - s.eyeOffsetMinRange;
    // A camera nearer than the minimum range looks at the character itself rather than behind it.
    d = std::max(d, 0.0f);
    const float c = current.kind == CameraAutoFlyer ? s.flyerOffsetCoeff : s.eyeOffsetCoeff;
    float target[3];
    for (int k = 0; k < 3; ++k) target[k] = at[k] + facing[k] * c * d;
    std::memcpy(previousLook, look, sizeof(look));
    ensureStages(lookSmoother);
    // After a cut the look point starts at its target, so the view does not glide over from the
    // previous camera.
    if (flags & kCameraAutoChanged) {
        lookSmoother.reset(target, time.game.time);
        std::memcpy(look, target, sizeof(look));
    } else {
        smoothVectorTo(lookSmoother, target, time.game.time);
        std::memcpy(look, lookSmoother.output, sizeof(look));
    }
}

// Works on a copy of the waypoint's pose and writes out at the very end. It reads look, so
// updateLook must have run for this step.
void CameraAuto::placeByKind(Matrix34& out, const CurrentTime& time) {
    const CameraAutoSettings& s = cameraAutoSettings;
    const bool changed = (flags & kCameraAutoChanged) != 0;
    Matrix34 p = cameraPoseOfWaypoint(current.pose);
    switch (current.kind) {
    case CameraAutoPlain: turnKeepingTilt(p, look); break;
    case CameraAutoLine: {
        const float* a = current.pose.m + 9;
        const float* b = current.pose2.m + 9;
        float t = nearestOnSegment(a, b, character_.m + 9);
        float point[3];
        for (int k = 0; k < 3; ++k) point[k] = a[k] + t * (b[k] - a[k]);
        const float e = distance3(point, character_.m + 9);
        const float length = distance3(a, b);
        // Slides from the nearest point toward the line's end until the camera is a rope's length
        // away. With a rope of 5, a line of length 10, t = 0.4 and e = 3, the slide is 4 and t
        // becomes 0.8. The length test prevents a division by zero.
        if (e < s.ropeLength && length > 0.0f)
            t = std::clamp(t + std::sqrt(s.ropeLength * s.ropeLength - e * e) / length, 0.0f, 1.0f);
        for (int k = 0; k < 3; ++k) p.m[9 + k] = a[k] + t * (b[k] - a[k]);
        turnKeepingTilt(p, look);
        break;
    }
    case CameraAutoFlyer: {
        const float param = current.parameter;
        // The rise for each unit of horizontal distance: an angle of 45 degrees lifts the camera
        // by 1 per unit.
        const float tilt = static_cast<float>(std::tan(s.flyerAngle * kPi / 180.0));
        float eye[3] = {character_.m[9], character_.m[10] + kEyeHeight, character_.m[11]};
        float facing[3] = {character_.m[6], 0.0f, character_.m[8]};
        vector3Normalize(facing);
        float position[3];
        float d = s.flyerMaxDistance * param;
        // After a cut the flyer starts straight behind the character at its greatest distance.
        if (changed) {
            for (int k = 0; k < 3; ++k) position[k] = eye[k] - facing[k] * d;
        } else {
            float toward[3];
            d = horizontal(lastFlyer_, eye, toward);
            vector3Normalize(toward);
            std::memcpy(position, lastFlyer_, sizeof(position));
            const float far = s.flyerMaxDistance * param;
            const float near = s.flyerMinDistance * param;
            // Too far: the camera closes the excess along the mean of the character's motion and
            // the direction to it. The reference point still holds the character's position from
            // the previous step.
            if (d - far > kFlyerSlack) {
                float motion[3];
                horizontal(reference, eye, motion);
                vector3Normalize(motion);
                float mean[3] = {motion[0] + toward[0], 0.0f, motion[2] + toward[2]};
                vector3Normalize(mean);
                for (int k = 0; k < 3; ++k) position[k] += mean[k] * (d - far);
                d = far;
            } else if (near - d > kFlyerSlack) {
                // Too near: the camera backs away in a straight line by the missing distance.
                for (int k = 0; k < 3; ++k) position[k] -= toward[k] * (near - d);
                d = near;
            } else {
                // Within the limits the distance is kept, and leaning the direction toward the
                // character's facing swings the camera round behind its back.
                float swing[3] = {facing[0] * s.flyerAlignSpeed + toward[0], 0.0f,
                                  facing[2] * s.flyerAlignSpeed + toward[2]};
                vector3Normalize(swing);
                for (int k = 0; k < 3; ++k) position[k] = eye[k] - swing[k] * d;
            }
        }
        position[1] = eye[1] + tilt * d;
        ensureStages(flyerSmoother);
        if (changed) {
            flyerSmoother.reset(position, time.game.time);
        } else {
            smoothVectorTo(flyerSmoother, position, time.game.time);
            std::memcpy(position, flyerSmoother.output, sizeof(position));
        }
        // Stored before the obstacle test below, so a camera pulled in by a wall does not count as
        // having come closer on the next step.
        std::memcpy(lastFlyer_, position, sizeof(lastFlyer_));
        std::memcpy(p.m + 9, position, sizeof(position));
        const float up[3] = {0.0f, 1.0f, 0.0f};
        cameraLookAt(p, look, up);
        if (s.flyerPhysicsTest && cameraServices.physicsDistance) {
            float direction[3] = {p.m[9] - look[0], p.m[10] - look[1], p.m[11] - look[2]};
            const float length = vector3Length(direction);
            if (length > 0.0f) {
                vector3Normalize(direction);
                // The probe runs from the look point to the camera and a margin beyond. With a
                // length of 4 and a margin of 0.5, a result of 3 puts the camera at 2.5, while the
                // full 4.5 leaves it at 4.
                const float free = cameraServices.physicsDistance(look, direction, length + s.flyerPhysicsOffset);
                const float placed = std::max(free - s.flyerPhysicsOffset, 0.0f);
                for (int k = 0; k < 3; ++k) p.m[9 + k] = look[k] + direction[k] * placed;
            }
        }
        break;
    }
    default: break;  // ".fixed" and ".pair": the waypoint's own view
    }
    // The third axis points backward, so a positive parameter moves the camera back from where its
    // kind placed it.
    if (current.parameter != 0.0f)
        for (int k = 0; k < 3; ++k) p.m[9 + k] += p.m[6 + k] * current.parameter;
    out = p;
}

// A false result leaves out untouched and the change flag set, so the next successful step still
// reports the change.
bool CameraAuto::step(Matrix34& out, const CurrentTime& time, const Matrix34* target) {
    // The two bits differ when the hint has changed since the last signal. Flipping the second one
    // makes them equal again, so one change posts one signal, even if the step fails afterwards.
    if (((flags >> 13) ^ (flags >> 14)) & 1u) {
        flags ^= kCameraAutoHintSignalled;
        postSignal("CameraAuto cursor hint signal",
                   (flags & kCameraAutoHintSignalled) ? "signal_cursor_hint_leave" : "signal_cursor_hint_enter");
    }
    if (!buildList(target)) return false;
    Scene* scene = owner_.owner();
    GameObject* character = !target && scene ? scene->mainCharacterObject() : nullptr;
    if (target) character_ = *target;
    else if (!character || !character->getWorldMatrix(character_)) character_ = matrix34Identity();
    if (!choose()) return false;
    if (flags & kCameraAutoChanged) postSignal("CameraAuto camera changed", "signal_area_camera_changed");
    // The owner's pose is still the previous one here, since placeByKind has not yet written out.
    updateLook(owner_.pose, time);
    placeByKind(out, time);
    // Must follow placeByKind, which needs the old position to find the character's motion.
    std::memcpy(reference, character_.m + 9, sizeof(reference));
    flags &= ~kCameraAutoChanged;
    return true;
}

// The poses of current appear twice, here and inside the candidate. On reading, the later pair
// overwrites the earlier one.
std::int32_t CameraAuto::write(DataStream& s) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, flags))) return total;
    if (!addField(total, writePoseMatrix(s, current.pose)) || !addField(total, writePoseMatrix(s, current.pose2)))
        return total;
    if (!addField(total, writeText(s, mask))) return total;
    if (!addField(total, lookSmoother.write(s)) || !addField(total, flyerSmoother.write(s)) ||
        !addField(total, flyerTestSmoother.write(s)))
        return total;
    for (float value : reference)
        if (!addField(total, writeF32(s, value))) return total;
    if (!addField(total, writeText(s, maskSource))) return total;
    addField(total, writeCandidate(s, current));
    return total;
}

// Takes the fields in the order of write. A failure stops at once and leaves what was already read
// in place; the camera list is not stored, as step rebuilds it.
std::int32_t CameraAuto::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readU32(s, flags))) return total;
    if (!addField(total, readPoseMatrix(s, current.pose)) || !addField(total, readPoseMatrix(s, current.pose2)))
        return total;
    if (!addField(total, readText(s, mask))) return total;
    if (!addField(total, lookSmoother.read(s)) || !addField(total, flyerSmoother.read(s)) ||
        !addField(total, flyerTestSmoother.read(s)))
        return total;
    for (float& value : reference)
        if (!addField(total, readF32(s, value))) return total;
    if (!addField(total, readText(s, maskSource))) return total;
    addField(total, readCandidate(s, current));
    return total;
}
