#include "effects/LightDataManager.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/Log.h"
#include "resources/LoadingProgress.h"

Y3LightData::Y3LightData(const char* recordName) {
    if (recordName) std::strncpy(name, recordName, sizeof(name) - 1);
}

Y3LightData::~Y3LightData() {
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

std::size_t LightDataManager::slotOf(std::string_view name, std::size_t hash) const {
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = hash & mask;
    for (; table_[slot].record; slot = (slot + 1) & mask) {
        const Slot& held = table_[slot];
        // A record's name is at most 127 characters and ends with a zero.
        if (held.hash == hash && std::memcmp(held.record->name, name.data(), name.size()) == 0 &&
            held.record->name[name.size()] == '\0')
            break;
    }
    return slot;
}

void LightDataManager::rehash(std::size_t size) {
    std::vector<Slot> table(size);
    for (const Slot& held : table_) {
        if (!held.record) continue;
        std::size_t slot = held.hash & (size - 1);
        while (table[slot].record) slot = (slot + 1) & (size - 1);
        table[slot] = held;
    }
    table_.swap(table);
}

void LightDataManager::reserve(std::size_t more) {
    std::size_t size = std::max<std::size_t>(table_.size(), 16);
    while (size < (count_ + more) * 2) size *= 2;
    if (size != table_.size()) rehash(size);
}

void LightDataManager::clear() {
    for (Slot& held : table_) delete held.record;
    table_.clear();
    count_ = 0;
    ++recordsEpoch;
}

Y3LightData* LightDataManager::find(const char* name) const {
    if (!name || table_.empty()) return nullptr;
    const std::string_view key(name);
    if (key.size() > kLightNameLength) return nullptr;
    return table_[slotOf(key, NameHash{}(key))].record;
}

Y3LightData* LightDataManager::getOrCreate(const char* name) {
    if (!name) return nullptr;
    const std::string_view key(name, strnlen(name, kLightNameLength));
    const std::size_t hash = NameHash{}(key);
    if (!table_.empty())
        if (Y3LightData* found = table_[slotOf(key, hash)].record) return found;
    reserve(1);
    auto* record = new Y3LightData(name);
    table_[slotOf(key, hash)] = {hash, record};
    ++count_;
    return record;
}

bool LightDataManager::drop(const char* name) {
    if (!name || table_.empty()) return false;
    const std::string_view key(name, strnlen(name, kLightNameLength));
    std::size_t slot = slotOf(key, NameHash{}(key));
    Y3LightData* record = table_[slot].record;
    if (!record || record->holders > 0 || !record->instances.empty()) return false;
    delete record;
    --count_;
    ++recordsEpoch;
    // Closes the gap: a later record of the run whose home slot lies at or
    // before the gap moves into it, so that every probe still reaches it.
    const std::size_t mask = table_.size() - 1;
    for (std::size_t next = (slot + 1) & mask; table_[next].record; next = (next + 1) & mask) {
        const std::size_t home = table_[next].hash & mask;
        const bool stays = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
        if (stays) continue;
        table_[slot] = table_[next];
        slot = next;
    }
    table_[slot] = Slot{};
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
