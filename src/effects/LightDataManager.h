// The light database: one record per light name ("<scene>.<light>" for the
// lights of a scene), holding the light resource (Y3Light) that Light
// objects place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "effects/Y3Light.h"
#include "foundation/HashSlots.h"
#include "foundation/StringHelper.h"

// Bits of Y3LightData::flags.
constexpr std::uint32_t kLightDataLoaded = 0x2;
constexpr std::uint32_t kLightDataAllocated = 0x100;
// The record failed (a light is not made of it; its use is reported once).
constexpr std::uint32_t kLightDataFailed = 0x8000;
// The record asks to be allocated as soon as it is loaded.
constexpr std::uint32_t kLightDataAllocateOnLoad = 0x100000;

class Y3LightData {
public:
    explicit Y3LightData(const char* name);
    // Gives back the light's device data.
    ~Y3LightData();
    Y3LightData(const Y3LightData&) = delete;
    Y3LightData& operator=(const Y3LightData&) = delete;

    bool loaded() const { return (flags & kLightDataLoaded) != 0; }
    bool allocated() const { return (flags & kLightDataAllocated) != 0; }
    // Takes a copy of the light as its data; the loaded flag follows.
    bool load(const Y3Light* source);
    // Makes the light's device data (its projected textures) under the
    // record's error log ("Allocation failed", "Already allocated. Try to
    // allocate twice"); the allocated flag follows the result.
    bool allocate();
    // "Y3Light [name]: message" on the resource channel; false.
    bool logError(const char* message) const;

    // Before the name, so that a lookup that compares the name finds the
    // flags in the same cache line.
    std::uint32_t flags = 0;
    // The record's name, the database's key: never changed.
    char name[128] = {};
    std::unique_ptr<Y3Light> light;
    // The pushed lights placing this resource.
    std::vector<void*> instances;
    // The light objects made of this record, pushed or not: while one
    // exists the record stays in the database.
    std::uint32_t holders = 0;
};

class LightDataManager {
public:
    LightDataManager() = default;
    ~LightDataManager();
    LightDataManager(const LightDataManager&) = delete;
    LightDataManager& operator=(const LightDataManager&) = delete;

    // The record of that name (its first 127 characters), created when
    // absent.
    Y3LightData* getOrCreate(const char* name);
    Y3LightData* find(const char* name) const;
    std::size_t count() const { return records_.size(); }
    // Room for that many more records (a scene's data knows its lights).
    void reserve(std::size_t more);
    void clear();
    // Drops the record of that name unless a light object is made of it;
    // true when it went.
    bool drop(const char* name);

private:
    // The record of that name (at most 127 characters) and hash, or null.
    Y3LightData* lookup(std::string_view name, std::size_t hash, std::size_t& slot) const;

    // The records (owned) by the hash of their names: a scene's load adds
    // one record per light and looks each up, and a lookup reads one run
    // of slots and only the record whose hash matches.
    HashSlots<Y3LightData*, nullptr> records_;
};

// The light database of the renderer: the one the render core installs
// (its records and their textures go while the core releases), or, without
// a render core (tools, tests), one of the process.
LightDataManager& lightDataManager();
void setLightDataManager(LightDataManager* manager);

// Changes whenever a record of any light database may have gone (a drop, a
// clear, a database ended or another installed): a record found while it
// had one value is still there while it keeps it.
std::uint64_t lightRecordsEpoch();

// The record name of a light of a scene or model: "<owner>.<light>", cut to
// 127 characters.
NameField lightRecordName(const char* owner, const Y3Light& light);

// The light resource "<owner>.<light>" (cut to 127 characters) of a light
// of a scene or model: found or made, loaded from the light when it is not
// loaded yet and, with allocateOnLoad, allocated under the loading lock
// ("Load first", "Already allocated. Try to allocate twice", "Allocation
// failed"). "Load failed" is reported on the record when it stays without
// data. Never null.
Y3LightData* loadLightResource(const char* owner, const Y3Light& light, bool allocateOnLoad);
