/*
 * Keeps the light sets of a scene, one default per light mode plus named areas that hold their own
 * set per mode. Each entry stores a name and the set found for it in the light set library, so the
 * sets can be looked up again from the names. Setters pass the mode through resolveMode and store
 * through assign, which also marks the owner's lighting dirty. Areas are found either by name, for
 * cameras and triggers, or by testing a point against their boxes.
 */
#include "scene/SceneLighting.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "effects/LightSetLibrary.h"
#include "foundation/Log.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

LightSet* requestLightSet(const char* name) {
    if (!name || !name[0] || !gameCore.lightSets) return nullptr;
    return gameCore.lightSets->request(name, true);
}

// Projects the offset from the box centre, elements 9 to 11, onto each of the three axis rows and
// compares the distance with that axis's extent. The extents count from the centre and the border
// is inside: with an extent of 2, a distance of 2 is in and 2.1 is out.
bool LightArea::contains(const float* point) const {
    const BoxVolume& box = volume.box;
    for (int axis = 0; axis < 3; ++axis) {
        float along = 0.0f;
        for (int k = 0; k < 3; ++k) along += (point[k] - box.matrix.m[9 + k]) * box.matrix.m[3 * axis + k];
        if (std::fabs(along) > box.extents[axis]) return false;
    }
    return true;
}

// The current mode becomes the owner's, or 0 without an owner. The range test comes after that, so
// callers must check for -1 before they index.
std::int32_t SceneLighting::resolveMode(std::int32_t mode) const {
    if (mode == kCurrentLightMode) mode = owner ? owner->skyLightMode() : 0;
    return mode >= 0 && mode < 4 ? mode : -1;
}

void SceneLighting::markDirty() {
    if (owner) owner->flags |= kSceneLightingDirty;
}

// The entry's name is wiped before the copy, so the name passed in must not point into the same
// entry. The name is kept even when no set is found, which lets resolveAll try again later.
bool SceneLighting::assign(LightSetEntry& entry, const char* name) {
    std::memset(entry.name, 0, sizeof(entry.name));
    if (name) std::strncpy(entry.name, name, sizeof(entry.name) - 1);
    entry.set = requestLightSet(entry.name);
    markDirty();
    return entry.set != nullptr;
}

// At the starting value of 10 a scene needs its own default set. Below 6 the shared name is used
// instead, and from 0 to 3 the check for it is skipped as well.
std::int32_t sceneRunMode = 10;

namespace {

// The default light set of a scene of that name.
void defaultLightSetName(char (&name)[128], const char* sceneName, bool debugScene) {
    // A debug scene has no light sets of its own: it takes the built-in one.
    if (sceneRunMode < 6 || debugScene) std::snprintf(name, sizeof(name), "default");
    else std::snprintf(name, sizeof(name), "%.119s_default", sceneName ? sceneName : "");
}

}  // namespace

bool defaultLightSetFound(const char* sceneName, bool debugScene) {
    if ((sceneRunMode >= 0 && sceneRunMode <= 3) || debugScene) return true;
    char name[128];
    defaultLightSetName(name, sceneName, debugScene);
    if (requestLightSet(name)) return true;
    Log& log = engineLog();
    log.error("--------------------- CRITICAL -----------------");
    // Without shaders the set is stored under another name: the line names
    // the resource the packages lack.
    const std::string stored = lightSetStoredName(name);
    if (stored == name)
        log.error("Required default lightset [%s]", name);
    else
        log.error("Required default lightset [%s]: the packages hold no [%s], its form without shaders", name,
                  stored.c_str());
    return false;
}

bool SceneLighting::initDefault() {
    const bool debugScene = owner && owner->isDebugScene();
    const char* sceneName = owner ? owner->getName() : "";
    char name[128];
    // The scene name is cut to 119 characters: with the 8 of the suffix and the terminator that
    // fills the 128 bytes exactly.
    defaultLightSetName(name, sceneName, debugScene);
    for (std::int32_t mode = 0; mode < 4; ++mode) setDefault(mode, name);
    // The results of the four setDefault calls are not used; this check decides, and it can answer
    // true while the sets are null, as for a debug scene.
    return defaultLightSetFound(sceneName, debugScene);
}

bool SceneLighting::setDefault(std::int32_t mode, const char* name) {
    const std::int32_t index = resolveMode(mode);
    if (index < 0) return engineLog().error("Can't set default lightset [%s]: mode out of bounds", name ? name : "");
    return assign(defaults[index], name);
}

LightSet* SceneLighting::getDefault(std::int32_t mode) {
    const std::int32_t index = resolveMode(mode);
    if (index < 0) {
        engineLog().error("Can't get default lightset: mode out of bounds");
        return nullptr;
    }
    return defaults[index].set;
}

// A null or empty name matches nothing and so adds a new area on each call. The caller has to
// write the name into a new area. The reference survives later additions because the list holds
// pointers, not the areas themselves.
LightArea& SceneLighting::areaNamed(const char* name) {
    markDirty();
    if (LightArea* found = findArea(name)) return *found;
    areas.push_back(std::make_unique<LightArea>(this));
    return *areas.back();
}

bool SceneLighting::setCameraLightSet(const char* camera, std::int32_t mode, const char* set) {
    LightArea& area = areaNamed(camera);
    std::memset(area.name, 0, sizeof(area.name));
    if (camera) std::strncpy(area.name, camera, sizeof(area.name) - 1);
    // Far away, so that no point is ever inside: only its name finds it.
    Matrix34 far = matrix34Identity();
    far.m[9] = far.m[10] = far.m[11] = -100000.0f;
    const float size[3] = {1.0f, 1.0f, 1.0f};
    // Camera and trigger areas share one list, so using a trigger's name here moves that trigger's
    // box away too.
    area.volume.setFromExtents(far, size);
    const std::int32_t index = resolveMode(mode);
    if (index < 0)
        return engineLog().error("Can't set lightset [%s] on camera [%s]: mode out of bounds", set ? set : "",
                                 area.name);
    return assign(area.entries[index], set);
}

bool SceneLighting::setTriggerLightSet(const Y3Pose& trigger, const float* size, std::int32_t mode,
                                       const char* set) {
    LightArea& area = areaNamed(trigger.id);
    std::memset(area.name, 0, sizeof(area.name));
    std::snprintf(area.name, sizeof(area.name), "%.127s", trigger.id);
    area.volume.setFromExtents(trigger.pose, size);
    // Tested after the area was named and placed, so a bad mode returns false but leaves the area
    // in the list. Calls for other modes fill other entries of the same area, and the latest box
    // replaces the earlier one.
    const std::int32_t index = resolveMode(mode);
    if (index < 0)
        return engineLog().error("Can't set lightset [%s] on trigger [%s]: mode out of bounds", set ? set : "",
                                 area.name);
    return assign(area.entries[index], set);
}

LightSet* SceneLighting::getAreaLightSet(LightArea& area, std::int32_t mode) {
    const std::int32_t index = resolveMode(mode);
    if (index < 0) {
        engineLog().error("Can't get lightset from trigger [%s]: mode out of bounds", area.name);
        return nullptr;
    }
    return area.entries[index].set;
}

LightArea* SceneLighting::findArea(const char* name) const {
    if (!name || !name[0]) return nullptr;
    for (const std::unique_ptr<LightArea>& area : areas)
        if (std::strcmp(area->name, name) == 0) return area.get();
    return nullptr;
}

// Where areas overlap, the one added first wins.
LightArea* SceneLighting::findAreaContaining(const float* point) const {
    for (const std::unique_ptr<LightArea>& area : areas)
        if (area->contains(point)) return area.get();
    return nullptr;
}

// Unlike findArea, an empty name is compared too and can match an area without a name.
std::int32_t SceneLighting::indexOfArea(const char* name) const {
    for (std::size_t i = 0; name && i < areas.size(); ++i)
        if (std::strcmp(areas[i]->name, name) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// Goes on past a failure so that every entry is looked up. An entry with an empty name gets no set
// and makes the result false as well.
bool SceneLighting::resolveAll() {
    bool result = true;
    for (const std::unique_ptr<LightArea>& area : areas)
        for (LightSetEntry& entry : area->entries)
            if (!(entry.set = requestLightSet(entry.name))) result = false;
    for (LightSetEntry& entry : defaults)
        if (!(entry.set = requestLightSet(entry.name))) result = false;
    return result;
}

void SceneLighting::release() {
    areas.clear();
    // Only the pointers are dropped. The default names stay, so resolveAll can find those sets
    // again, while the areas are gone for good.
    for (LightSetEntry& entry : defaults) entry.set = nullptr;
}
