/*
 * Moves scene data between its binary record and memory, and keeps the result in a resource record
 * together with the light records made from it. Reading and writing walk the same fixed order of
 * magic, name, models, sprites, lights, poses and visibility block, so a change to one side has to
 * be made to the other. Both carry a running byte total that turns negative on failure, which is
 * why many error paths just return it. A successful header read goes on to make the light records,
 * and their pointers are handed out later only while the light record epoch has not moved.
 */
#include "scene/SceneDataManager.h"

#include "render/RenderList.h"
#include "scene/SceneContext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "effects/LightDataManager.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "resources/LoadingProgress.h"
#include "scene/SceneContext.h"

namespace {

// Only the pointer is kept here: installing another manager or null does not delete the one
// before.
SceneDataManager* installedManager = nullptr;

// The least stored size of one entry of each list, for the count checks.
constexpr std::int32_t kMinModelRecord = 2 + 48 + 4 + 4 + 4 + 4;
// Two names of at least one byte each and a pose of 12 four-byte floats, 50 bytes in all.
constexpr std::int32_t kMinSpriteRecord = 2 + 48;
constexpr std::int32_t kMinLightRecord = 4 + 4 + 12 + 4 + 60 + 2 + 48 + 4 + 8 + 1 + 52;
constexpr std::int32_t kMinPoseRecord = 4 + 4 + 1 + 48;

// Reads a u32 count and checks that the bytes left can hold that many
// entries of at least minSize bytes each.
bool readCount(DataStream& stream, std::int32_t& total, std::uint32_t& count, std::int32_t minSize,
               const char* sceneName, const char* what) {
    if (!addField(total, readU32(stream, count))) return false;
    // Checked before the caller sizes its list, so a damaged count cannot ask for a huge
    // allocation. The division rounds down: with 120 bytes left and a least size of 50, a count of
    // 2 passes and 3 is refused.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream) / minSize)) {
        engineLog().error("Can't read scene data [%s]: %u %s do not fit in the record", sceneName, count, what);
        // The callers return the total as their own result, so it has to turn negative here.
        total = -1;
        return false;
    }
    return true;
}

// A placement's two names and pose; names longer than their 128-byte
// fields are refused.
bool readPlacement(DataStream& stream, std::int32_t& total, char* name, char* second, Matrix34& pose,
                   const char* sceneName) {
    NamedPlacement placement;
    const std::int32_t result = readNamedPlacement(stream, placement);
    if (result < 0) {
        // The message is kept for a failure with bytes still in the stream. One that leaves
        // nothing behind adds no line here, but its negative result still reaches readHeader,
        // which logs the record as damaged.
        if (bytesLeft(stream) > 0)
            engineLog().error("Can't read scene data [%s]: a name is longer than 127 characters", sceneName);
        total = result;
        return false;
    }
    // Tested on the local placement, so a refused pose never reaches the caller's fields.
    if (!allFinite(placement.pose.m, 12)) {
        engineLog().error("Can't read scene data [%s]: the pose of [%s] holds numbers that are not finite", sceneName,
                          placement.name);
        total = -1;
        return false;
    }
    // Copies the whole fixed-size field, not just the text, so the name and second buffers must
    // each be at least as large as the placement's fields.
    std::memcpy(name, placement.name, sizeof(placement.name));
    std::memcpy(second, placement.second, sizeof(placement.second));
    pose = placement.pose;
    total += result;
    return true;
}

// Fills the same NamedPlacement type that readPlacement unpacks, which keeps the stored layout of
// both directions in one place.
bool writePlacement(DataStream& stream, std::int32_t& total, const char* name, const char* second,
                    const Matrix34& pose) {
    NamedPlacement placement;
    copyName(placement.name, sizeof(placement.name), name);
    copyName(placement.second, sizeof(placement.second), second);
    placement.pose = pose;
    return addField(total, writeNamedPlacement(stream, placement));
}

}  // namespace

SceneDataManager* sceneDataManager() { return installedManager; }
void setSceneDataManager(SceneDataManager* manager) { installedManager = manager; }

// The property rules are cleared while the models that hold them still exist, so this loop has to
// stay ahead of models.clear(). The scene name is left as it was.
void SceneData::release() {
    for (SceneModelPlacement& model : models) model.properties.clearRules();
    models.clear();
    sprites.clear();
    lights.clear();
    poses.clear();
    pvs.clear();
}

std::int32_t SceneData::read(DataStream& stream) {
    Log& log = engineLog();
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    if (!addField(total, readU32(stream, magic))) return total;
    // The error call returns false, so this expression logs and then gives -1; the same form is
    // used for the other refusals below.
    if (magic != kSceneDataMagic) return log.error("Can't read scene data: wrong magic 0x%08X", magic) ? 0 : -1;
    if (!addField(total, readString8(stream, name, sizeof(name))))
        return log.error("Can't read scene data: the name is longer than 127 characters") ? 0 : -1;

    std::uint32_t count = 0;
    // The name is read before any list so that the messages from here on can say which scene is
    // damaged.
    if (!readCount(stream, total, count, kMinModelRecord, name, "models")) return total;
    models.resize(count);
    for (SceneModelPlacement& model : models) {
        NameTable4::init(model.properties);
        if (!readPlacement(stream, total, model.name, model.model, model.pose, name)) return total;
        if (!addField(total, model.properties.read(stream)))
            return log.error("Can't read scene data [%s]: bad properties of model [%s]", name, model.name) ? 0 : -1;
    }
    if (!readCount(stream, total, count, kMinSpriteRecord, name, "sprites")) return total;
    sprites.resize(count);
    for (SceneSpritePlacement& sprite : sprites)
        if (!readPlacement(stream, total, sprite.name, sprite.sprite, sprite.pose, name)) return total;
    if (!readCount(stream, total, count, kMinLightRecord, name, "lights")) return total;
    lights.resize(count);
    for (std::unique_ptr<Y3Light>& light : lights) {
        if (!addField(total, Y3Light::read(stream, light)))
            return log.error("Can't read scene data [%s]: bad light record", name) ? 0 : -1;
        // One NaN or infinite value refuses the whole record, not just the light that holds it.
        if (!allFinite(light->pose.m, 12) || !std::isfinite(light->radius))
            return log.error("Can't read scene data [%s]: light [%s] holds numbers that are not finite", name,
                             light->name) ? 0 : -1;
    }
    if (!readCount(stream, total, count, kMinPoseRecord, name, "poses")) return total;
    poses.resize(count);
    for (std::unique_ptr<Y3Pose>& pose : poses) {
        if (!addField(total, Y3Pose::readBinary(stream, pose)))
            return log.error("Can't read scene data [%s]: bad pose record", name) ? 0 : -1;
        if (!allFinite(pose->pose.m, 12))
            return log.error("Can't read scene data [%s]: waypoint [%s] holds numbers that are not finite", name,
                             pose->id) ? 0 : -1;
    }
    if (!addField(total, pvs.read(stream, false))) {
        log.error("Can't read scene data [%s]: bad visibility block", name);
        return total;
    }
    // The record is the whole resource: what follows the visibility block
    // means a count or a length read wrong somewhere before it.
    if (const std::int32_t left = bytesLeft(stream); left > 0)
        return log.error("Can't read scene data [%s]: %i bytes left after the visibility block", name, left) ? 0 : -1;
    return total;
}

// Stops at the first part that fails, so a negative result can leave a partly written record in
// the stream.
std::int32_t SceneData::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, kSceneDataMagic)) || !addField(total, writeString8(stream, name)) ||
        !addField(total, writeU32(stream, static_cast<std::uint32_t>(models.size()))))
        return total;
    for (const SceneModelPlacement& model : models)
        if (!writePlacement(stream, total, model.name, model.model, model.pose) ||
            !addField(total, model.properties.write(stream)))
            return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(sprites.size())))) return total;
    for (const SceneSpritePlacement& sprite : sprites)
        if (!writePlacement(stream, total, sprite.name, sprite.sprite, sprite.pose))
            return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(lights.size())))) return total;
    // A missing light has no stored form and gives -1; a light that fails to write gives the
    // total, which already carries the failure. Poses follow the same rule.
    for (const std::unique_ptr<Y3Light>& light : lights)
        if (!light || !addField(total, light->write(stream))) return light ? total : -1;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(poses.size())))) return total;
    for (const std::unique_ptr<Y3Pose>& pose : poses)
        if (!pose || !addField(total, pose->writeBinary(stream))) return pose ? total : -1;
    // The outcome needs no test of its own, because the total returned next holds it.
    addField(total, pvs.write(stream, false));
    return total;
}

Y3SceneDataInstance::Y3SceneDataInstance(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::SceneData)) {}

Y3SceneDataInstance::~Y3SceneDataInstance() {
    // A context still held (its scenes were never popped) leaves the list
    // with the record.
    if (renderObject.list) renderObject.list->unlink(renderObject);
    // The render object owns the context, and the context's destructor looks back at this record
    // to clear its slot. It therefore has to go while the record's members are still alive, and
    // after the unlink, so that the list does not hold a render object whose context is gone.
    delete renderObject.context;
    renderObject.context = nullptr;
    context = nullptr;
    dispose();
}

// Can be called with no data present. Clearing lightRecords drops only the pointers, not the light
// records they point to, and makes knownLightRecord answer null for every position.
void Y3SceneDataInstance::releaseData() {
    if (data) data->release();
    data.reset();
    lightRecords.clear();
}

// The epoch is compared before the list is touched: once it has moved, a stored pointer may refer
// to a record that is gone, so the caller gets null.
Y3LightData* Y3SceneDataInstance::knownLightRecord(std::size_t light) const {
    return lightRecordsMade == lightRecordsEpoch() && light < lightRecords.size() ? lightRecords[light] : nullptr;
}

std::int32_t Y3SceneDataInstance::readHeader(DataStream& stream) {
    data = std::make_unique<SceneData>();
    const std::int32_t result = data->read(stream);
    if (result < 0) {
        engineLog().error("Can't load scene data [%s]: the record is damaged", name);
        // Whatever was read before the failure is dropped, so hasObject() does not report a
        // half-filled scene.
        releaseData();
        return result;
    }
    // The result is ignored on purpose: a light that fails is logged there, and the scene data
    // still counts as read. Passing the record's own name is what gets lightRecords filled.
    allocateLights(name);
    return result;
}

bool Y3SceneDataInstance::allocateLights(const char* sceneName) {
    if (!data) return false;
    lightDataManager().reserve(data->lights.size());
    // Only the records named after this resource are the ones its scenes
    // hold.
    const bool own = sceneName && std::strcmp(sceneName, name) == 0;
    // Called with another scene's name, this empties the list, so lookups by position give null
    // even though light records are made. With the own name, a data set of 3 lights gets 3 slots,
    // and the slot of a missing light stays null to keep positions aligned.
    lightRecords.assign(own ? data->lights.size() : 0, nullptr);
    // Taken before the loop: should the epoch move while lights load, the stored pointers count as
    // stale instead of being trusted.
    lightRecordsMade = lightRecordsEpoch();
    bool result = true;
    for (std::size_t i = 0; i < data->lights.size(); ++i) {
        const Y3Light* light = data->lights[i].get();
        if (!light) continue;
        Y3LightData* record = loadLightResource(sceneName, *light, true);
        if (own) lightRecords[i] = record;
        if (!record->loaded()) {
            result = engineLog().error("Can't load scene [%s] light [%i:%s]", sceneName, static_cast<int>(i),
                                       light->name);
        }
    }
    return result;
}
