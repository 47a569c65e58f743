/*
 * Stores waypoints in a text, a binary and an XML tree form, and ties some kinds of them to live
 * objects of the scene. Both loaders, createFromText and readBinary, find the type first, let
 * create() make the matching object, then fill the common id and pose and last the kind's own
 * body; the writers follow the same order, so a change on one side needs its twin on the other.
 * Waypoint reads and writes pass back a byte count or a negative result. Trigger, particle and
 * light waypoints hold a link to a scene object: attach or spawn sets it, release deletes the
 * object, detach only forgets it. Stored links are not restored, so a loaded waypoint has no
 * object until attach or spawn has run.
 */
#include "scene/Y3Pose.h"

#include <cmath>
#include <cstring>
#include <string>

#include "effects/Light.h"
#include "effects/Particle.h"
#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "foundation/TextRecord.h"
#include "foundation/XmlWriter.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/Y3PoseLocal.h"
#include "scene/Trigger.h"

using namespace pose_detail;

namespace {

// Indexed by the pose type, so the order must follow the type numbers. createFromText compares
// stored names with these strings, so changing one makes existing text data unreadable.
const char* const kTypeNames[PoseTypeCount + 1] = {"Point",    "Trigger", "Model",  "Camera",
                                                   "Particle", "Light",   "Volume", "((ANY))"};

}  // namespace

namespace pose_detail {

// Puts out the characters alone, with neither a terminator nor a length; whatever separates lines
// must be in the string.
std::int32_t writeString(DataStream& stream, const std::string& line) {
    return stream.write(line.data(), static_cast<std::int32_t>(line.size()));
}

// "key value\r\n"; the line's length or a negative result.
std::int32_t writeLine(DataStream& stream, const char* key, const std::string& value) {
    return writeString(stream, std::string(key) + " " + value + "\r\n");
}

// The raw bytes are encoded in memory order, so a float comes back bit for bit, with no rounding
// through decimals. The price is that the text depends on the byte order and the exact size of the
// value.
std::int32_t writeHexLine(DataStream& stream, const char* key, const void* bytes, std::int32_t count) {
    return writeLine(stream, key, hexEncode(static_cast<const std::uint8_t*>(bytes), count));
}

// Returns 0 on success, not a length: the bytes consumed are added to total, and only when the
// field was read. With optional set, a result of -3 becomes an empty value and leaves total alone;
// other negative results go back to the caller unchanged.
std::int32_t readField(DataStream& stream, const char* key, std::string& value, std::int32_t& total,
                       const char* fileName, bool optional) {
    value.assign(static_cast<std::size_t>(kValueSize), '\0');
    std::int32_t consumed = 0;
    const std::int32_t result = readValidData(stream, key, "", consumed, value.data(), kValueSize, fileName, false);
    if (result == -3 && optional) {
        value.clear();
        return 0;
    }
    if (result < 0) return result;
    // The string was sized as a raw buffer of kValueSize bytes, so it is cut at the first
    // terminator; otherwise its size would still be that of the buffer.
    value.resize(std::strlen(value.c_str()));
    total += consumed;
    return 0;
}

// Reads a hex field of exactly count bytes; -1 for a bad value.
std::int32_t readHexField(DataStream& stream, const char* key, void* out, std::int32_t count, std::int32_t& total,
                          const char* fileName) {
    std::string value;
    const std::int32_t result = readField(stream, key, value, total, fileName, false);
    if (result < 0) return result;
    // The caller's count fixes the width: the number of digits in the line does not decide how
    // much is written to out.
    if (!hexDecode(value, count, static_cast<std::uint8_t*>(out))) {
        textRecordError(stream, fileName, "Bad hex value of field [%s]", key);
        return -1;
    }
    return 0;
}

// Reads a count line and the line of that many 3-float points.
std::int32_t readPointsText(DataStream& stream, const char* countKey, const char* itemsKey,
                            std::vector<PoseVector3>& points, std::int32_t& total, const char* fileName) {
    std::uint32_t count = 0;
    std::int32_t result = readHexField(stream, countKey, &count, 4, total, fileName);
    if (result < 0) return result;
    // A line holds at most this many points: a larger count cannot be read.
    if (count > static_cast<std::uint32_t>(kValueSize / 24)) {
        textRecordError(stream, fileName, "Too many points in field [%s]: %u", countKey, count);
        return -1;
    }
    points.assign(count, PoseVector3{});
    // The extra byte keeps data() pointing at real storage when count is 0. The items line is
    // still read in that case, because the writer puts it out for an empty list too.
    std::vector<std::uint8_t> bytes(count * 12u + 1u);
    result = readHexField(stream, itemsKey, bytes.data(), static_cast<std::int32_t>(count * 12u), total, fileName);
    if (result < 0) return result;
    // An empty vector may have a null data pointer, which memcpy must not be given even for 0
    // bytes.
    if (count) std::memcpy(points.data(), bytes.data(), count * 12u);
    return 0;
}

// Takes the points as one block of floats, so PoseVector3 must stay exactly three floats, 12
// bytes, without padding. Each point becomes 24 hex digits.
std::string pointsHex(const std::vector<PoseVector3>& points) {
    return hexEncode(reinterpret_cast<const std::uint8_t*>(points.data()), static_cast<std::int32_t>(points.size() * 12));
}

std::int32_t writePointsText(DataStream& stream, const char* countKey, const char* itemsKey,
                             const std::vector<PoseVector3>& points) {
    // The line ("key hex") is read through a buffer of kValueSize bytes with
    // its terminator; more points than fit could not be read back.
    const std::size_t fit = (static_cast<std::size_t>(kValueSize) - 2 - std::strlen(itemsKey)) / 24;
    // Tested before the count line goes out, so a refused list leaves neither of its two lines in
    // the stream.
    if (points.size() > fit) {
        engineLog().error("Can't write waypoint field [%s]: %zu points, a line holds %zu", itemsKey, points.size(),
                          fit);
        return -1;
    }
    std::int32_t total = 0;
    // When addField fails, total is what the caller gets back, so it carries the negative result
    // and not a length. The same pattern runs through the writers and readers below.
    if (!addField(total, writeCount(stream, countKey, points.size()))) return total;
    addField(total, writeLine(stream, itemsKey, pointsHex(points)));
    return total;
}

// Narrowed to 32 bits first, so that the field has 4 bytes whatever the width of size_t;
// readPointsText decodes exactly 4.
std::int32_t writeCount(DataStream& stream, const char* key, std::size_t count) {
    const std::uint32_t value = static_cast<std::uint32_t>(count);
    return writeHexLine(stream, key, &value, 4);
}

// Run after a size is read, so that stored negative extents do not reach the spawned objects; the
// setSize methods do the same for values set at run time.
void absolute(float* size) {
    for (int i = 0; i < 3; ++i) size[i] = std::fabs(size[i]);
}

// A name behind a length prefix of 1 or 2 bytes, into a 128-byte field; a
// longer name than the field holds is refused.
std::int32_t writeName(DataStream& stream, const char* text, int width) {
    const std::size_t length = std::strlen(text);
    std::int32_t total = 0;
    if (!addField(total, width == 1 ? writeU8(stream, static_cast<std::uint8_t>(length))
                                    : writeU16(stream, static_cast<std::uint16_t>(length))))
        return total;
    // An empty name is the length prefix alone, and readName likewise reads nothing more after a
    // 0.
    if (length) addField(total, stream.write(text, static_cast<std::int32_t>(length)));
    return total;
}

std::int32_t readName(DataStream& stream, char* field, int width, const char* what) {
    std::int32_t total = 0;
    std::uint32_t length = 0;
    if (width == 1) {
        std::uint8_t value = 0;
        if (!addField(total, readU8(stream, value))) return total;
        length = value;
    } else {
        std::uint16_t value = 0;
        if (!addField(total, readU16(stream, value))) return total;
        length = value;
    }
    // Clearing all 128 bytes first supplies the terminator: a name of 127 characters fills bytes 0
    // to 126 and byte 127 stays 0. A length of 128 or more is therefore refused, with the field
    // left empty and the name's bytes unread.
    std::memset(field, 0, 128);
    if (length > 127) {
        engineLog().error("Can't read waypoint %s: name of %u bytes", what, length);
        return -1;
    }
    if (length) addField(total, readExact(stream, field, static_cast<std::int32_t>(length)));
    return total;
}

// The link word of a binary record: written as it is, read as no link (a
// handle from stored data would point at an unrelated live object).
std::int32_t readLinkWord(DataStream& stream, GameObjectLink& link) {
    std::uint32_t ignored = 0;
    link = GameObjectLink{};
    // The word's bytes still have to be consumed and counted, or the fields after it would be read
    // from the wrong place.
    return readU32(stream, ignored);
}

// Index 0 stands for no link and gives null without asking the repository. The result is looked up
// anew at each use because the object may have gone since the link was set.
GameObject* resolve(GameObjectLink link) {
    return gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
}

// The scene an object belongs to, or null.
Scene* sceneOf(const GameObject* object) {
    GameObject* scene = object ? resolve(GameObjectLink{object->getSceneLink()}) : nullptr;
    // The type is checked before the cast, since the link is only a handle to some GameObject and
    // the static_cast itself checks nothing.
    return scene && scene->getType() == ObjectScene ? static_cast<Scene*>(scene) : nullptr;
}

}  // namespace pose_detail

const char* poseTypeName(std::uint32_t type) { return type <= PoseTypeCount ? kTypeNames[type] : ""; }

Y3Pose::Y3Pose(const char* name) {
    if (name) std::strncpy(id, name, sizeof(id) - 1);
    pose = matrix34Identity();
}

Y3Pose::Y3Pose(const char* name, const Matrix34& value) : Y3Pose(name) { pose = value; }

// The one place where a type number becomes a class; both loaders go through it. A new kind needs
// a case here as well as a name in kTypeNames. PosePoint is the base class itself.
std::unique_ptr<Y3Pose> Y3Pose::create(std::uint32_t type) {
    switch (type) {
    case PosePoint: return std::make_unique<Y3Pose>();
    case PoseTrigger: return std::make_unique<Y3Pose_Trigger>();
    case PoseModel: return std::make_unique<Y3Pose_Model>();
    case PoseCamera: return std::make_unique<Y3Pose_Camera>();
    case PoseParticle: return std::make_unique<Y3Pose_Particle>();
    case PoseLight: return std::make_unique<Y3Pose_Light>();
    case PoseVolume: return std::make_unique<Y3Pose_Volume>();
    default: engineLog().error("Can't create Y3Pose: invalid type requested: 0x%08X", type); return nullptr;
    }
}

// --- Text form --------------------------------------------------------------

std::int32_t Y3Pose::write(DataStream& stream) {
    std::int32_t total = 0;
    // The two blank lines separate this waypoint from whatever comes before it. The type line
    // leads because createFromText must know the class before it can read the rest.
    if (!addField(total, writeString(stream, std::string("\r\n\r\ntype ") + poseTypeName(type()) + "\r\n"))) return total;
    if (!addField(total, writeLine(stream, "id", id))) return total;
    if (!addField(total, writeHexLine(stream, "pose", pose.m, 48))) return total;
    // A kind without lines reports 1 and adds nothing.
    const std::int32_t body = writeText(stream);
    if (body < 0) return body;
    return type() == PosePoint ? total : total + body;
}

// Expects the type line to be consumed already, as createFromText does, and returns only the bytes
// it read itself; the caller adds the type line's share.
std::int32_t Y3Pose::read(DataStream& stream, const char* fileName) {
    std::int32_t total = 0;
    std::string value;
    std::int32_t result = readField(stream, "id", value, total, fileName, false);
    if (result < 0) return result;
    copyName(id, sizeof(id), value.c_str());
    if ((result = readHexField(stream, "pose", pose.m, 48, total, fileName)) < 0) return result;
    const std::int32_t body = readText(stream, fileName);
    if (body < 0) return body;
    // A plain point has no body, so its readText result only says that nothing failed and must not
    // be counted as bytes.
    return type() == PosePoint ? total : total + body;
}

std::int32_t Y3Pose::createFromText(DataStream& stream, const char* fileName, std::unique_ptr<Y3Pose>& out) {
    out.reset();
    std::string value(static_cast<std::size_t>(kValueSize), '\0');
    std::int32_t consumed = 0;
    const std::int32_t result = readValidData(stream, "type", "", consumed, value.data(), kValueSize, fileName, true);
    if (result < 0) return result;
    std::uint32_t type = 0;
    while (type <= PoseTypeCount && std::strcmp(kTypeNames[type], value.c_str()) != 0) ++type;
    // A name that matches nothing leaves the search at PoseTypeCount + 1. The last table entry,
    // "((ANY))", passes this test but is no kind of its own, and create() then turns it down.
    if (type > PoseTypeCount) {
        textRecordError(stream, fileName, "Unknown waypoint type [%s]", value.c_str());
        return -1;
    }
    std::unique_ptr<Y3Pose> pose = create(type);
    if (!pose) return -1;
    const std::int32_t read = pose->read(stream, fileName);
    if (read < 0) return read;
    // Handed over only once the whole waypoint has been read, so out stays null after a failure.
    out = std::move(pose);
    return consumed + read;
}

// --- Binary form ------------------------------------------------------------

std::int32_t Y3Pose::writeBinary(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, kPoseBinaryMagic))) return total;
    if (!addField(total, writeU32(stream, type()))) return total;
    if (!addField(total, writeName(stream, id, 1))) return total;
    if (!addField(total, writePoseMatrix(stream, pose))) return total;
    const std::int32_t body = writeBody(stream);
    if (body < 0) return body;
    return type() == PosePoint ? total : total + body;
}

std::int32_t Y3Pose::readBinary(DataStream& stream, std::unique_ptr<Y3Pose>& out) {
    out.reset();
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    if (!addField(total, readU32(stream, magic))) return total;
    if (magic != kPoseBinaryMagic) return engineLog().error("Can't read waypoint: bad magic 0x%08X", magic), -1;
    std::uint32_t type = 0;
    if (!addField(total, readU32(stream, type))) return total;
    // Unlike in createFromText, out is filled from here on: if a later field fails, it holds a
    // partly read waypoint. Callers have to go by the negative result and not by whether out is
    // set.
    out = create(type);
    if (!out) return -1;
    if (!addField(total, readName(stream, out->id, 1, "id"))) return total;
    if (!addField(total, readPoseMatrix(stream, out->pose))) return total;
    const std::int32_t body = out->readBody(stream);
    if (body < 0) return body;
    return type == PosePoint ? total : total + body;
}

// --- Tree form --------------------------------------------------------------

XmlTag& Y3Pose::treeChild(XmlTag& parent, const char* element, int index) const {
    XmlTag& child = parent.addChild(element);
    // A negative index means the element has no number, and the attribute is left out.
    if (index >= 0) child.setAttribute("No", "%i", index);
    child.setAttribute("name", "%s", id);
    return child;
}

void Y3Pose::treeRows(XmlTag& child, const float* size) const {
    const char* const rows[4] = {"x", "y", "z", "c"};
    auto vector = [&child](const char* rowName, const float* v) {
        XmlTag& row = child.addChild(rowName);
        row.setAttribute("class", "Vector");
        row.setAttribute("x", "%f", static_cast<double>(v[0]));
        row.setAttribute("y", "%f", static_cast<double>(v[1]));
        row.setAttribute("z", "%f", static_cast<double>(v[2]));
    };
    // The matrix is stored as four rows of three floats: the axes at 0, 3 and 6 and the position
    // at 9. So row "c" shows m[9], m[10] and m[11].
    for (int i = 0; i < 4; ++i) vector(rows[i], pose.m + 3 * i);
    if (size) vector("size", size);
}

void Y3Pose::exportTree(XmlTag& parent, int index) const { treeRows(treeChild(parent, "point", index), nullptr); }

void Y3Pose::screenPosition(float* xy) const {
    // The world x and y serve as the answer when there is no current scene or no camera; otherwise
    // the projection gets the same array to write to.
    xy[0] = pose.m[9];
    xy[1] = pose.m[10];
    if (!gameCore.currentScene()) return;
    if (const CameraCore* camera = gameCore.scene_getCamera(nullptr)) camera->projectToScreen(position(), xy);
}

// --- Trigger ----------------------------------------------------------------

std::int32_t Y3Pose_Trigger::writeBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeFloats(stream, size, 3))) return total;
    // Keeps the place of the link word in the record; readLinkWord consumes it and drops the
    // value.
    addField(total, writeU32(stream, link.value));
    return total;
}

std::int32_t Y3Pose_Trigger::readBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readFloats(stream, size, 3))) return total;
    absolute(size);
    addField(total, readLinkWord(stream, link));
    return total;
}

// The text form leaves the link out altogether, since a handle means nothing outside the running
// scene.
std::int32_t Y3Pose_Trigger::writeText(DataStream& stream) { return writeHexLine(stream, "size", size, 12); }

std::int32_t Y3Pose_Trigger::readText(DataStream& stream, const char* fileName) {
    std::int32_t total = 0;
    const std::int32_t result = readHexField(stream, "size", size, 12, total, fileName);
    if (result < 0) return result;
    absolute(size);
    return total;
}

// Looks for an existing trigger named like the waypoint and makes none. A link that is already set
// is kept without checking that its object still exists. The result is true even when nothing was
// found, so a caller that needs the trigger must look at the link.
bool Y3Pose_Trigger::attach() {
    if (link.index()) return true;
    const std::int32_t found = gameCore.scene_findTrigger(id);
    link = GameObjectLink{found > 0 ? static_cast<std::uint32_t>(found) : 0u};
    if (!link.index()) engineLog().error("Can't push WP trigger [%s]: Trigger NOT created. Waypoints data changed??", id);
    return true;
}

// Forgets the trigger without deleting it, so it lives on in the scene; release() is the call that
// removes it.
bool Y3Pose_Trigger::detach() {
    link = GameObjectLink{};
    return true;
}

bool Y3Pose_Trigger::spawn(std::uint32_t) {
    // Cleared first, so that a failed spawn leaves no old handle behind. The former trigger is not
    // deleted by this: call release() before spawning again, or it stays in the scene with no
    // waypoint holding it.
    link = GameObjectLink{};
    Scene* scene = gameCore.currentScene();
    if (!scene) return false;
    TriggerDescription description;
    description.name = id;
    description.pose = pose;
    std::memcpy(description.size, size, sizeof(description.size));
    link = GameObjectLink::fromObject(scene->triggers->addTrigger(description));
    return link.index() != 0;
}

void Y3Pose_Trigger::release() {
    GameObject* object = resolve(link);
    // The link goes before the deletion, so the waypoint keeps no handle to the object whether or
    // not the deletion succeeds. An object that has already gone is passed over without a message.
    link = GameObjectLink{};
    if (object && !deleteSceneTrigger(object)) engineLog().error("Fail to release trigger %s", id);
}

bool Y3Pose_Trigger::getSize(float* out) const {
    for (int i = 0; i < 3; ++i) out[i] = size[i];
    return true;
}

bool Y3Pose_Trigger::setSize(const float* value) {
    for (int i = 0; i < 3; ++i) size[i] = std::fabs(value[i]);
    refresh(false);
    return true;
}

void Y3Pose_Trigger::exportTree(XmlTag& parent, int index) const {
    treeRows(treeChild(parent, "trigger", index), size);
}

// Moves the link, so that just one of the two waypoints answers for the trigger afterwards. The
// link held here before is overwritten and its object not released. A waypoint of another kind
// changes nothing on either side.
void Y3Pose_Trigger::takeLink(Y3Pose& other) {
    if (other.type() != type()) return;
    auto& from = static_cast<Y3Pose_Trigger&>(other);
    link = from.link;
    from.link = GameObjectLink{};
}

void Y3Pose_Trigger::copyTo(Y3Pose& other) const {
    if (other.type() != type()) return;
    auto& to = static_cast<Y3Pose_Trigger&>(other);
    std::memcpy(to.size, size, sizeof(size));
    // The copy starts without a trigger and has to attach or spawn its own; sharing the handle
    // would let either waypoint delete the other's object.
    to.link = GameObjectLink{};
}

// --- Camera -----------------------------------------------------------------

std::int32_t Y3Pose_Camera::writeBody(DataStream& stream) {
    std::int32_t total = 0;
    // The limits go out as one raw block, so the size and layout of the array are part of the
    // stored format, here and in the text form.
    if (!addField(total, stream.write(limits, sizeof(limits)))) return total;
    if (!addField(total, writeF32(stream, minRange))) return total;
    if (!addField(total, writeF32(stream, maxRange))) return total;
    addField(total, writePoseMatrix(stream, pose2));
    return total;
}

std::int32_t Y3Pose_Camera::readBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readExact(stream, limits, sizeof(limits)))) return total;
    if (!addField(total, readF32(stream, minRange))) return total;
    if (!addField(total, readF32(stream, maxRange))) return total;
    addField(total, readPoseMatrix(stream, pose2));
    return total;
}

std::int32_t Y3Pose_Camera::writeText(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeHexLine(stream, "limit", limits, sizeof(limits)))) return total;
    if (!addField(total, writeHexLine(stream, "min_range", &minRange, 4))) return total;
    if (!addField(total, writeHexLine(stream, "max_range", &maxRange, 4))) return total;
    addField(total, writeHexLine(stream, "pose2", pose2.m, 48));
    return total;
}

std::int32_t Y3Pose_Camera::readText(DataStream& stream, const char* fileName) {
    std::int32_t total = 0;
    std::int32_t result = 0;
    if ((result = readHexField(stream, "limit", limits, sizeof(limits), total, fileName)) < 0) return result;
    if ((result = readHexField(stream, "min_range", &minRange, 4, total, fileName)) < 0) return result;
    if ((result = readHexField(stream, "max_range", &maxRange, 4, total, fileName)) < 0) return result;
    if ((result = readHexField(stream, "pose2", pose2.m, 48, total, fileName)) < 0) return result;
    return total;
}

void Y3Pose_Camera::exportTree(XmlTag& parent, int index) const {
    XmlTag& child = treeChild(parent, "camera", index);
    // Each limit attribute shows the first number of its 36-byte record
    // (records: up, down, left, right).
    auto first = [this](int record) {
        float value = 0.0f;
        // memcpy reads the float from a byte offset without relying on alignment. The records lie
        // 36 bytes apart, so limitUp comes from byte 0, limitDown from 36, limitLeft from 72 and
        // limitRight from 108.
        std::memcpy(&value, limits + 36 * record, 4);
        return static_cast<double>(value);
    };
    child.setAttribute("limitLeft", "%f", first(2));
    child.setAttribute("limitRight", "%f", first(3));
    child.setAttribute("limitUp", "%f", first(0));
    child.setAttribute("limitDown", "%f", first(1));
    child.setAttribute("min_range", "%f", static_cast<double>(minRange));
    child.setAttribute("max_range", "%f", static_cast<double>(maxRange));
    treeRows(child, nullptr);
}

void Y3Pose_Camera::copyTo(Y3Pose& other) const {
    if (other.type() != type()) return;
    auto& to = static_cast<Y3Pose_Camera&>(other);
    std::memcpy(to.limits, limits, sizeof(limits));
    to.minRange = minRange;
    to.maxRange = maxRange;
    to.pose2 = pose2;
}

// --- Particle and light ----------------------------------------------------

std::int32_t Y3Pose_Resource::writeBody(DataStream& stream) {
    std::int32_t total = 0;
    // The link comes before the size here, while a trigger's body has the size first; the two
    // layouts are not interchangeable.
    if (!addField(total, writeU32(stream, link.value))) return total;
    if (!addField(total, writeFloats(stream, size, 3))) return total;
    addField(total, writeName(stream, resourceName, 1));
    return total;
}

std::int32_t Y3Pose_Resource::readBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readLinkWord(stream, link))) return total;
    if (!addField(total, readFloats(stream, size, 3))) return total;
    absolute(size);
    addField(total, readName(stream, resourceName, 1, resourceKey()));
    return total;
}

std::int32_t Y3Pose_Resource::writeText(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeHexLine(stream, "size", size, 12))) return total;
    addField(total, writeLine(stream, resourceKey(), resourceName));
    return total;
}

std::int32_t Y3Pose_Resource::readText(DataStream& stream, const char* fileName) {
    // Cleared up front, so that a read that fails leaves an empty name and not the previous one;
    // spawn makes no new object for an empty name.
    std::memset(resourceName, 0, sizeof(resourceName));
    std::int32_t total = 0;
    std::int32_t result = readHexField(stream, "size", size, 12, total, fileName);
    if (result < 0) return result;
    absolute(size);
    std::string value;
    if ((result = readField(stream, resourceKey(), value, total, fileName, false)) < 0) return result;
    copyName(resourceName, sizeof(resourceName), value.c_str());
    return total;
}

bool Y3Pose_Resource::getSize(float* out) const {
    for (int i = 0; i < 3; ++i) out[i] = size[i];
    return true;
}

bool Y3Pose_Resource::setSize(const float* value) {
    for (int i = 0; i < 3; ++i) size[i] = std::fabs(value[i]);
    // The new size reaches a live object only through refresh, which does nothing while there is
    // none.
    refresh(false);
    return true;
}

// With respawn set, an object that is still alive is kept and refreshed; the new name is used only
// where ensureSpawned has to make one. To switch a live object to the new resource, release it
// first. The outcome of the spawn is not passed on.
bool Y3Pose_Resource::setResourceName(const char* name, bool respawn) {
    copyName(resourceName, sizeof(resourceName), name);
    if (respawn) ensureSpawned();
    return true;
}

// Gives the object up to the scene: with the link empty, the destructor no longer releases it.
bool Y3Pose_Resource::detach() {
    link = GameObjectLink{};
    return true;
}

void Y3Pose_Resource::exportTree(XmlTag& parent, int index) const {
    treeRows(treeChild(parent, resourceKey(), index), size);
}

void Y3Pose_Resource::takeLink(Y3Pose& other) {
    if (other.type() != type()) return;
    auto& from = static_cast<Y3Pose_Resource&>(other);
    link = from.link;
    from.link = GameObjectLink{};
}

void Y3Pose_Resource::copyTo(Y3Pose& other) const {
    if (other.type() != type()) return;
    auto& to = static_cast<Y3Pose_Resource&>(other);
    std::memcpy(to.size, size, sizeof(size));
    // Unlike a trigger's copy, this one shares the link, so both waypoints name the same object.
    // As a waypoint destroyed with its link set deletes the object, detach the one that is not to
    // own it.
    to.link = link;
    std::memcpy(to.resourceName, resourceName, sizeof(resourceName));
}

// Called from the destructors of the particle and light classes, because type() and resourceKey()
// still answer for the derived kind there; by the time a base destructor runs, they no longer
// would. A link that is still set is reported, then released so that the object does not outlive
// its waypoint.
void Y3Pose_Resource::releaseBeforeDelete() {
    if (!link.index()) return;
    if (type() == PoseParticle)
        engineLog().error("Expected waypoint [%s] particle [%s] release call before delete", id, resourceName);
    else
        engineLog().error("Expected waypoint [%s] light [%s] release call before delete", id, resourceName);
    release();
}

bool Y3Pose_Resource::ensureSpawned() {
    // A handle keeps its index after its object has gone. Without this reset, the next line would
    // take the dead link for a live one and skip the spawn.
    if (!resolve(link)) link = GameObjectLink{};
    // Spawn may succeed without making anything, for example with an empty resource name. True
    // therefore means that nothing failed, not that an object exists; refresh copes with a missing
    // one.
    if (!link.index() && !spawn(0)) return false;
    refresh(false);
    return true;
}

void Y3Pose_Resource::release() {
    GameObject* object = resolve(link);
    link = GameObjectLink{};
    if (!object) return;
    // The scene is taken from the object itself and not from the game core, as the object need not
    // belong to the current scene.
    Scene* scene = sceneOf(object);
    const bool deleted =
        scene && (type() == PoseParticle ? scene->deleteParticle(object) : scene->deleteLight(object));
    if (!deleted) engineLog().error("Fail to release WP %s %s", resourceKey(), id);
}

// Particle and light objects are made by the scene effects; until those
// exist the game core makes none, and the poses report that.

Y3Pose_Particle::~Y3Pose_Particle() { releaseBeforeDelete(); }

// As with triggers, this only looks up an object by the waypoint's id, and returns true even when
// the link stays empty.
bool Y3Pose_Particle::attach() {
    if (link.index()) return true;
    link = GameObjectLink{gameCore.scene_findParticle(id, true)};
    if (!link.index()) engineLog().warning("Can't push WP particle [%s]: Particle NOT created", id);
    return true;
}

bool Y3Pose_Particle::spawn(std::uint32_t) {
    // A live object is not replaced: the call fails and leaves it as it is. A link whose object
    // has gone is dropped below, and the spawn goes on.
    if (GameObject* object = resolve(link)) {
        engineLog().error("Particle [%s]>[%s] already exist", id, object->getName());
        return false;
    }
    link = GameObjectLink{};
    if (!resourceName[0]) return true;
    // One leading '-' is not part of the resource name, so "-smoke" creates "smoke". The stored
    // name keeps the sign.
    const char* name = resourceName[0] == '-' ? resourceName + 1 : resourceName;
    GameObject* particle = gameCore.scene_createParticle(name, id, pose);
    if (!particle) return false;
    link = GameObjectLink::fromObject(particle);
    // Creation passes only the names and the pose; the size and the link to a model are applied by
    // refresh.
    refresh(true);
    return true;
}

// The id names the particle, optionally followed by "--" and the model
// (and ".bone") it is linked to; the particle takes the name, the link,
// the pose's size and the pose.
void Y3Pose_Particle::refresh(bool) {
    auto* particle = dynamic_cast<Particle*>(resolve(link));
    if (!particle) return;
    Log& log = engineLog();
    std::string own = id, parent, bone;
    // For the id "smoke--tank.gun" the split is at 5: parent takes "tank.gun" from 7 on, then own
    // is cut to "smoke". The dot at 4 gives the bone "gun" and the parent "tank". The first "--"
    // and the first dot decide, so further dots belong to the bone.
    if (const std::size_t split = own.find("--"); split != std::string::npos) {
        parent = own.substr(split + 2);
        own.resize(split);
        if (const std::size_t dot = parent.find('.'); dot != std::string::npos) {
            bone = parent.substr(dot + 1);
            parent.resize(dot);
        }
    }
    if (!particle->checkUniqueName(own.c_str()))
        log.error("Can't rename particle [%s] to [%s]", particle->getName(), id);
    // Comes before any new link, so that an id that no longer names a model sets the particle free
    // from its old one.
    particle->unlink();
    if (!parent.empty()) {
        const Scene* scene = gameCore.currentScene();
        // A model the scene does not have is passed over silently and the particle stays unlinked;
        // only a link that fails on an existing model is logged. With no bone in the id, null is
        // passed in its place.
        if (GameObject* object = scene ? scene->lookupModel(parent.c_str()) : nullptr;
            object && !particle->link.set(bone.empty() ? nullptr : bone.c_str(), object, matrix34Identity()))
            log.error("Fail load particle [%s] (%s)", id, parent.c_str());
    }
    particle->updateBounds(size);
    particle->setPose(pose);
}
void Y3Pose_Particle::keepSpawned() {}

Y3Pose_Light::~Y3Pose_Light() { releaseBeforeDelete(); }

bool Y3Pose_Light::attach() {
    if (link.index()) return true;
    link = GameObjectLink::fromObject(gameCore.scene_findLight(id, true));
    if (!link.index()) engineLog().error("Can't push WP light [%s]: Light NOT created", id);
    return true;
}

bool Y3Pose_Light::spawn(std::uint32_t) {
    if (GameObject* object = resolve(link)) {
        engineLog().error("Light [%s]>[%s] already exist", id, object->getName());
        return false;
    }
    link = GameObjectLink{};
    Scene* scene = gameCore.currentScene();
    // An existing light with this id is adopted before the resource name is looked at, so a
    // waypoint with an empty name can still take one over. From then on it is treated as the
    // waypoint's own, and release() deletes it too.
    if (GameObject* existing = scene ? gameCore.scene_findLight(id, false) : nullptr) {
        engineLog().info("Import scene light [%s] to waypoint light", id);
        link = GameObjectLink::fromObject(existing);
        refresh(true);
        return true;
    }
    if (!resourceName[0]) return true;
    GameObject* light = gameCore.scene_addLight(resourceName, id, pose);
    // The waypoint is named and the scene goes on without its light, as
    // with an empty light name: one waypoint that names no light of the
    // scene must not sink the whole scene.
    if (!light) {
        engineLog().error("Can't create light [%s] instance [%s]: the scene has no light [%s] (a light waypoint's id "
                          "is the full name of a light of the scene, \"<scene>.<light>\")",
                          resourceName, id, id);
        return true;
    }
    link = GameObjectLink::fromObject(light);
    refresh(true);
    return true;
}

void Y3Pose_Light::refresh(bool) {
    auto* light = dynamic_cast<Light*>(resolve(link));
    if (!light) return;
    // The light takes the pose's id as its name, unless another light of
    // the scene has it.
    if (std::strcmp(light->getName(), id) != 0) {
        // A clash costs the light only its new name: it keeps the old one, and the scale and pose
        // below are still applied. The whole id is used here, with no "--" part split off as for
        // particles.
        const Scene* scene = gameCore.currentScene();
        if (const GameObject* other = scene ? scene->lookupLight(id) : nullptr; other && other != light)
            engineLog().error("Can't rename light [%s] to [%s]", light->getName(), id);
        else
            light->checkUniqueName(id);
    }
    // It follows the pose, its reach scaled by the pose's size.
    for (int axis = 0; axis < 3; ++axis) light->scale[axis] = size[axis];
    light->setPose(pose);
}

// --- Volume -----------------------------------------------------------------

std::int32_t Y3Pose_Volume::writeBody(DataStream& stream) { return writeVector3Array(polygon, stream); }
std::int32_t Y3Pose_Volume::readBody(DataStream& stream) { return readVector3Array(polygon, stream); }

std::int32_t Y3Pose_Volume::writeText(DataStream& stream) {
    return writePointsText(stream, "count", "items", polygon);
}

std::int32_t Y3Pose_Volume::readText(DataStream& stream, const char* fileName) {
    std::int32_t total = 0;
    const std::int32_t result = readPointsText(stream, "count", "items", polygon, total, fileName);
    // readPointsText returns 0 on success and collects the length in total, so the two are merged
    // into the byte count that Y3Pose::read expects.
    return result < 0 ? result : total;
}

void Y3Pose_Volume::copyTo(Y3Pose& other) const {
    if (other.type() == type()) static_cast<Y3Pose_Volume&>(other).polygon = polygon;
}

// Treats the polygon as a fan of triangles around the waypoint's position and returns the answer
// of the first one that holds the point. The result is the smallest height difference to a corner
// within the limits, not the height above the sloping surface. An empty polygon skips the loop, so
// the modulo by count is never reached with 0.
float Y3Pose_Volume::heightAbove(const float* point, float lower, float upper) const {
    const std::size_t count = polygon.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The modulo joins the last point to the first and closes the outline; the waypoint's own
        // position is the third corner of each triangle.
        const float* corners[3] = {polygon[i].v, polygon[(i + 1) % count].v, position()};
        float best = 1e8f;
        bool counted = false;
        for (const float* corner : corners) {
            const float d = point[1] - corner[1];
            // Corners outside the open range do not count. With lower -1, upper 3 and the point at
            // height 1, corners at 0, 0.5 and 5 give 1, 0.5 and -4; the last is dropped and best
            // becomes 0.5.
            if (lower < d && d < upper) {
                counted = true;
                if (d < best) best = d;
            }
        }
        if (!counted) continue;
        // Barycentric test on the ground plane (heights set to 0).
        const float e0x = corners[1][0] - corners[0][0], e0z = corners[1][2] - corners[0][2];
        const float e1x = corners[2][0] - corners[0][0], e1z = corners[2][2] - corners[0][2];
        const float px = point[0] - corners[0][0], pz = point[2] - corners[0][2];
        const float det = e0x * e1z - e1x * e0z;
        // The triangle has no area on the ground, as when two corners coincide, and the division
        // below would fail.
        if (det == 0.0f) continue;
        // Dividing by the signed determinant makes the test independent of the winding. For ground
        // corners (0,0), (4,0), (0,4) and the point (1,1), det is 16 and u and v are both 0.25, so
        // it is inside. The comparisons are strict: a point exactly on an edge does not count.
        const float u = (px * e1z - e1x * pz) / det;
        const float v = (e0x * pz - px * e0z) / det;
        if (u > 0.0f && v > 0.0f && u + v < 1.0f) return best;
    }
    // Marks a miss. With a negative lower this lies below the accepted range, so it cannot be
    // mistaken for a height: lower -1 gives -2, while real results are above -1.
    return 2.0f * lower;
}

// --- Helpers ----------------------------------------------------------------

std::int32_t cameraPoseKind(const char* text) {
    const char* const suffixes[5] = {"", ".fixed", ".line", ".pair", ".flyer"};
    const std::size_t length = text ? std::strlen(text) : 0;
    std::int32_t kind = 0;
    for (std::int32_t i = 0; i < 5; ++i) {
        const std::size_t n = std::strlen(suffixes[i]);
        // The kind is the index of the matching suffix: "gate.line" gives 2 and "gate" gives 0, as
        // the empty suffix fits any ending. The length test keeps the comparison from starting
        // before the text.
        if (n <= length && std::strcmp(text + length - n, suffixes[i]) == 0) kind = i;
    }
    return kind;
}

std::int32_t writePoseMatrix(DataStream& stream, const Matrix34& pose) { return writeFloats(stream, pose.m, 12); }
std::int32_t readPoseMatrix(DataStream& stream, Matrix34& pose) { return readFloats(stream, pose.m, 12); }

// Scales the three axes to length 1, then reverses the first and the third, which is a half turn
// about the second. Reversing two axes keeps the handedness; reversing one would mirror the view.
// The position in m[9] to m[11] is unchanged.
Matrix34 cameraPoseOfWaypoint(const Matrix34& waypoint) {
    Matrix34 p = waypoint;
    for (int i = 0; i < 3; ++i) vector3Normalize(p.m + 3 * i);
    for (int k = 0; k < 3; ++k) {
        p.m[k] = -p.m[k];
        p.m[6 + k] = -p.m[6 + k];
    }
    return p;
}

float distanceToSegment(const float* point, const float* a, const float* b) {
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = vector3Length(d);
    // Written as a negation so that a NaN length is caught along with 0. 10000 is the answer for
    // "not beside this segment".
    if (!(length > 0.0f)) return 10000.0f;
    for (float& c : d) c /= length;
    const float p[3] = {point[0] - a[0], point[1] - a[1], point[2] - a[2]};
    const float s = vector3Dot(p, d);
    // Points beyond the ends are not measured to the nearest end. From (0,0,0) to (10,0,0), the
    // point (4,3,0) gives s = 4 and a distance of 3, but (12,3,0) gives s = 12 and so 10000. Only
    // the start has a small tolerance.
    if (s < -0.001f || s > length) return 10000.0f;
    const float off[3] = {p[0] - s * d[0], p[1] - s * d[1], p[2] - s * d[2]};
    return vector3Length(off);
}

// The layout is a 32-bit count and 12 bytes per point, so four points take 52 bytes. There is no
// limit on the number of points as in the text form, which must fit a line.
std::int32_t writeVector3Array(const std::vector<PoseVector3>& array, DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(array.size())))) return total;
    for (const PoseVector3& point : array)
        if (!addField(total, writeFloats(stream, point.v, 3))) return total;
    return total;
}

std::int32_t readVector3Array(std::vector<PoseVector3>& array, DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t count = 0;
    array.clear();
    if (!addField(total, readU32(stream, count))) return total;
    // Checked before the resize, so that a damaged count cannot ask for a huge allocation. With 30
    // bytes left, at most 30 / 12 = 2 points are accepted. The array is already empty when this
    // fails.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream)) / 12u)
        return engineLog().error("Can't read point array: %u points past the end of the data", count), -1;
    array.resize(count);
    for (PoseVector3& point : array)
        if (!addField(total, readFloats(stream, point.v, 3))) return total;
    return total;
}
