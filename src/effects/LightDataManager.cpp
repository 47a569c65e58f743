/*
 * Keeps named light resources as heap records in a hash table and takes each from a name to a
 * cloned light to allocated device data. loadLightResource drives that path: it finds or creates
 * the record under the joined name, loads it if needed, then allocates it if asked. The manager
 * owns its records; drop and clear delete them and raise a shared epoch, which tells callers to
 * look a kept pointer up again.
 */
#include "effects/LightDataManager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/Log.h"
#include "resources/LoadingProgress.h"

Y3LightData::Y3LightData(const char* recordName) {
    // The last byte keeps its initial zero, so a name cut at 127 characters still ends.
    if (recordName) std::strncpy(name, recordName, sizeof(name) - 1);
}

Y3LightData::~Y3LightData() {
    // Tests the resource's own flag, not the record's, while the light still exists.
    if (light && (light->flags & kY3LightAllocated)) light->deallocate();
}

bool Y3LightData::load(const Y3Light* source) {
    light = source ? source->clone() : nullptr;
    if (light) flags |= kLightDataLoaded;
    else flags &= ~kLightDataLoaded;
    return light != nullptr;
}

bool Y3LightData::allocate() {
    if (allocated()) return logError("Already allocated. Try to allocate twice");
    if (!light || !light->allocate()) return logError("Allocation failed");
    flags |= kLightDataAllocated;
    return true;
}

bool Y3LightData::logError(const char* message) const {
    return engineLog().resourceError("Y3Light [%s]: %s", name, message);
}

namespace {

constexpr std::size_t kLightNameLength = sizeof(Y3LightData::name) - 1;

std::uint64_t recordsEpoch = 1;

}  // namespace

std::uint64_t lightRecordsEpoch() { return recordsEpoch; }

LightDataManager::~LightDataManager() {
    clear();
    ++recordsEpoch;
}

Y3LightData* LightDataManager::lookup(std::string_view name, std::size_t hash, std::size_t& slot) const {
    // A record's name is at most 127 characters and ends with a zero.
    slot = records_.probe(hash, [name](const Y3LightData* record) {
        // Callers cap the name at 127 characters, which keeps both reads inside the 128-byte
        // field. The zero test stops "a.sun" from matching a record "a.sun2".
        return std::memcmp(record->name, name.data(), name.size()) == 0 && record->name[name.size()] == '\0';
    });
    return records_.at(slot);
}

void LightDataManager::reserve(std::size_t more) { records_.reserve(records_.size() + more); }

void LightDataManager::clear() {
    records_.forEach([](Y3LightData* record) { delete record; });
    records_.clear();
    ++recordsEpoch;
}

Y3LightData* LightDataManager::find(const char* name) const {
    if (!name) return nullptr;
    const std::string_view key(name);
    std::size_t slot = 0;
    // Stored keys stop at 127 characters, so a longer name matches none.
    return key.size() > kLightNameLength ? nullptr : lookup(key, NameHash{}(key), slot);
}

Y3LightData* LightDataManager::getOrCreate(const char* name) {
    if (!name) return nullptr;
    const std::string_view key(name, strnlen(name, kLightNameLength));
    const std::size_t hash = NameHash{}(key);
    std::size_t slot = 0;
    if (Y3LightData* found = lookup(key, hash, slot)) return found;
    auto* record = new Y3LightData(name);
    // The epoch stays as it is: the table holds pointers, so adding a record moves no existing
    // one.
    records_.insert(hash, record);
    return record;
}

bool LightDataManager::drop(const char* name) {
    if (!name) return false;
    const std::string_view key(name, strnlen(name, kLightNameLength));
    std::size_t slot = 0;
    Y3LightData* record = lookup(key, NameHash{}(key), slot);
    if (!record || record->holders > 0 || !record->instances.empty()) return false;
    // Erased before the delete, since a later probe may read the name through the slot's pointer.
    records_.erase(slot);
    delete record;
    ++recordsEpoch;
    return true;
}

namespace {

LightDataManager* installedManager = nullptr;

}  // namespace

LightDataManager& lightDataManager() {
    if (installedManager) return *installedManager;
    static LightDataManager processManager;
    return processManager;
}

void setLightDataManager(LightDataManager* manager) {
    // The manager is not owned; null brings back the process-wide database.
    installedManager = manager;
    ++recordsEpoch;
}

NameField lightRecordName(const char* owner, const Y3Light& light) { return joinedName(owner, light.name); }

Y3LightData* loadLightResource(const char* owner, const Y3Light& light, bool allocateOnLoad) {
    Y3LightData* record = lightDataManager().getOrCreate(lightRecordName(owner, light).text);
    if (!record->loaded()) {
        record->load(&light);
        if (allocateOnLoad) record->flags |= kLightDataAllocateOnLoad;
    }
    // The bit is cleared only on success, so a failed allocation is tried again on the next call
    // for this record, even with allocateOnLoad false.
    if (record->flags & kLightDataAllocateOnLoad) {
        if (!record->loaded()) {
            record->logError("Load first");
        } else if (record->allocated()) {
            record->logError("Already allocated. Try to allocate twice");
        } else {
            LoadingLockGuard lock;
            if (record->allocate()) record->flags &= ~kLightDataAllocateOnLoad;
        }
    }
    if (!record->loaded()) record->logError("Load failed");
    return record;
}
