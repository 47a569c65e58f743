#include "scene/SceneNameIndex.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/StringHelper.h"
#include "scene/SceneInternal.h"

using scene_detail::resolve;

namespace {

constexpr std::uint32_t kNoPosition = ~std::uint32_t{0};

// The name of the object at a position of the list, or null.
const char* nameAt(const std::vector<GameObjectLink>& list, std::size_t position) {
    if (position >= list.size()) return nullptr;
    const GameObject* object = resolve(list[position]);
    return object ? object->getName() : nullptr;
}

std::size_t hashOf(const char* name) { return NameHash{}(std::string_view(name)); }

}  // namespace

void SceneNameIndex::stamp(const std::vector<GameObjectLink>& list) {
    epoch_ = GameObject::nameEpoch();
    size_ = list.size();
    data_ = list.data();
}

void SceneNameIndex::add(const std::vector<GameObjectLink>& list, std::size_t position) {
    const char* name = nameAt(list, position);
    if (!name) return;
    const std::size_t hash = hashOf(name);
    const std::size_t slot = positions_.probe(hash, [&](std::uint32_t held) {
        const char* heldName = nameAt(list, held);
        return heldName && std::strcmp(heldName, name) == 0;
    });
    if (positions_.at(slot) != kNoPosition)
        duplicates_ = true;
    else
        positions_.insert(hash, static_cast<std::uint32_t>(position));
}

void SceneNameIndex::rebuild(const std::vector<GameObjectLink>& list) {
    // Keeps its room: a reserve before a bulk load stays.
    positions_.clear();
    positions_.reserve(list.size());
    duplicates_ = false;
    for (std::size_t i = 0; i < list.size(); ++i) add(list, i);
    stamp(list);
}

std::int32_t SceneNameIndex::first(const std::vector<GameObjectLink>& list, const char* name) const {
    bool changed = false;
    const std::size_t slot = positions_.probe(hashOf(name), [&](std::uint32_t held) {
        const char* heldName = nameAt(list, held);
        if (heldName && std::strcmp(heldName, name) == 0) return true;
        changed = true;
        return false;
    });
    const std::uint32_t position = positions_.at(slot);
    if (position != kNoPosition) return static_cast<std::int32_t>(position);
    return changed ? -2 : -1;
}

std::int32_t SceneNameIndex::find(const std::vector<GameObjectLink>& list, const char* name, std::size_t start) {
    if (!name) return -1;
    if (!fresh(list)) rebuild(list);
    std::int32_t position = first(list, name);
    if (position == -2) {
        // Changed behind the stamp's back (entries swapped in place).
        rebuild(list);
        position = std::max(first(list, name), -1);
    }
    if (position < 0 || static_cast<std::size_t>(position) >= start) return position;
    // A later object of the same name: only there when names repeat.
    if (!duplicates_) return -1;
    for (std::size_t i = start; i < list.size(); ++i)
        if (const char* held = nameAt(list, i); held && std::strcmp(held, name) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

std::uint64_t SceneNameIndex::prepare(const std::vector<GameObjectLink>& list) {
    if (!fresh(list)) rebuild(list);
    return epoch_;
}

void SceneNameIndex::appended(const std::vector<GameObjectLink>& list, std::uint64_t prepared) {
    if (epoch_ != prepared || list.size() != size_ + 1) return;  // stale: rebuilt when next asked
    add(list, size_);
    stamp(list);
}

void SceneNameIndex::renamed(const std::vector<GameObjectLink>& list, std::uint64_t prepared, const GameObject& object,
                             const std::string& oldName) {
    // With repeated names a name's holders are not all known here.
    if (epoch_ != prepared || duplicates_ || size_ != list.size() || data_ != list.data()) return;
    // The entry of the old name, the object's own when the list holds it.
    const std::size_t oldSlot = positions_.probe(hashOf(oldName.c_str()), [&](std::uint32_t held) {
        return held < list.size() && resolve(list[held]) == &object;
    });
    const std::uint32_t position = positions_.at(oldSlot);
    if (position == kNoPosition) {
        // Every named object of the list is in the index: not this one.
        epoch_ = GameObject::nameEpoch();
        return;
    }
    const char* name = object.getName();
    if (!name) return;
    const std::size_t hash = hashOf(name);
    const std::size_t taken = positions_.probe(hash, [&](std::uint32_t held) {
        const char* heldName = nameAt(list, held);
        return held != position && heldName && std::strcmp(heldName, name) == 0;
    });
    if (positions_.at(taken) != kNoPosition) return;  // the new name repeats one: rebuilt when next asked
    positions_.erase(oldSlot);
    positions_.insert(hash, position);
    epoch_ = GameObject::nameEpoch();
}

void SceneNameIndex::removed(const std::vector<GameObjectLink>& list, std::uint64_t prepared, const std::string& name,
                             std::size_t position) {
    // With repeated names the next holder of a name is not known here.
    if (epoch_ != prepared || duplicates_ || list.size() + 1 != size_) return;
    // The entry of a name that stood at a position.
    const auto entry = [this](const char* named, std::size_t at) {
        return positions_.probe(hashOf(named), [at](std::uint32_t held) { return held == at; });
    };
    if (const std::size_t slot = entry(name.c_str(), position); positions_.at(slot) != kNoPosition)
        positions_.erase(slot);
    // The former last entry now stands at position.
    if (const char* moved = nameAt(list, position); moved && position < list.size()) {
        const std::size_t slot = entry(moved, list.size());
        if (positions_.at(slot) == kNoPosition) return;  // stale: rebuilt when next asked
        positions_.assign(slot, static_cast<std::uint32_t>(position));
    }
    stamp(list);
}
