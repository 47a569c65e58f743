// Saving and loading the whole game through the game-core record: each
// subsystem writes its block in a fixed order and reads it back in the same
// order. A member that is absent writes and reads no block.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/GameCore.h"
#include "app/ObjectFactories.h"
#include "app/SaveGame.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsScene.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "render/RenderCore.h"
#include "game/QuestLogic.h"
#include "input/InputCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptEngine.h"
#include "script/VariablesCore.h"

std::int32_t GameCore::save_all(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, flags))) return total;
    const std::size_t maskLength = strnlen(cameraMask, sizeof(cameraMask) - 1);
    if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(maskLength)))) return total;
    if (maskLength > 0 && !addField(total, stream.write(cameraMask, static_cast<std::int32_t>(maskLength))))
        return total;
    if (game && !addField(total, game->write(stream))) return total;
    if (questLogic && !addField(total, questLogic->write(stream))) return total;
    if (script && !addField(total, script->write(stream))) return total;
    if (input && !addField(total, input->write(stream))) return total;
    if (clocks && !addField(total, clocks->write(stream))) return total;
    if (variables && !addField(total, variables->globals().saveState(stream))) return total;
    // Reserved block: always empty.
    if (!addField(total, writeU32(stream, 0))) return total;
    if (objects && !addField(total, objects->write(stream))) return total;
    return total;
}

namespace {

// The camera mask of the game data: a u16 length and its bytes.
std::int32_t readCameraMask(DataStream& stream, char (&mask)[128]) {
    std::int32_t total = 0;
    std::memset(mask, 0, sizeof(mask));
    std::uint16_t maskLength = 0;
    if (!addField(total, readU16(stream, maskLength))) return total;
    if (maskLength >= sizeof(mask)) {
        engineLog().error("Can't load game: camera mask of %u bytes does not fit its field",
                          static_cast<unsigned>(maskLength));
        return -1;
    }
    if (maskLength > 0) addField(total, readExact(stream, mask, maskLength));
    return total;
}

// The reserved block: a u32 length and that many bytes, skipped.
std::int32_t skipReservedBlock(DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t reserved = 0;
    if (!addField(total, readU32(stream, reserved))) return total;
    if (reserved > static_cast<std::uint32_t>(bytesLeft(stream))) {
        engineLog().error("Can't load game: reserved block of %u bytes runs past the end of the data",
                          static_cast<unsigned>(reserved));
        return -1;
    }
    stream.setPosition(stream.tell() + static_cast<std::int32_t>(reserved));
    return total + static_cast<std::int32_t>(reserved);
}

}  // namespace

namespace {

// A check asks the packages for what the saved objects need, and every
// resource read restarts the world clocks: the running game's clocks are
// given back as they were, whatever the check found.
struct KeptWorldClocks {
    TimeCore* clocks = gameCore.clocks;
    WorldTime world = clocks ? clocks->worldTime : WorldTime{};
    WorldTime second = clocks ? clocks->worldTime2 : WorldTime{};
    KeptWorldClocks() = default;
    KeptWorldClocks(const KeptWorldClocks&) = delete;
    KeptWorldClocks& operator=(const KeptWorldClocks&) = delete;
    ~KeptWorldClocks() {
        if (!clocks) return;
        clocks->worldTime = world;
        clocks->worldTime2 = second;
    }
};

// Every saved object lies in the saved scene whose lists hold it: its record
// names that scene, and no other scene lists it. The load makes an object
// in the scene its record names and the scene that lists it releases it:
// were they two, one would release what the other holds (a trigger would
// reach for a scene already gone). An object no scene lists names a saved
// scene, or none at all where it may live without one (a global sound, a
// physics scene); a trigger lives only in its scene's list.
bool objectsInTheirScenes(const std::vector<ObjectRepository::SavedRecord>& saved,
                          const std::vector<SceneListedObject>& listed, const std::vector<std::uint32_t>& scenes) {
    Log& log = engineLog();
    for (const ObjectRepository::SavedRecord& record : saved) {
        const bool placed = madeInParentScene(record.type);
        if (!placed && record.type != ObjectSound && record.type != ObjectPhysicsScene) continue;
        const std::uint32_t handle = record.handle & kGameObjectHandleMask;
        const std::uint32_t named = record.scene & kGameObjectHandleMask;
        const char* type = gameObjectTypeName(record.type);
        std::uint32_t holder = 0;
        for (const SceneListedObject& object : listed) {
            if (object.type != record.type || (object.handle & kGameObjectHandleMask) != handle) continue;
            if (holder && holder != object.scene) {
                log.error("Can't load game: %s [%s] is listed by scenes [%u] and [%u]", type, record.name.c_str(),
                          static_cast<unsigned>(holder), static_cast<unsigned>(object.scene));
                return false;
            }
            holder = object.scene;
        }
        if (holder) {
            if (named == holder) continue;
            log.error("Can't load game: %s [%s] names scene [%u], not the scene [%u] that lists it", type,
                      record.name.c_str(), static_cast<unsigned>(named), static_cast<unsigned>(holder));
            return false;
        }
        if (record.type == ObjectTrigger) {
            log.error("Can't load game: trigger [%s] is listed by no scene", record.name.c_str());
            return false;
        }
        if ((named || placed) && std::find(scenes.begin(), scenes.end(), named) == scenes.end()) {
            log.error("Can't load game: %s [%s] names scene [%u], which the save does not hold", type,
                      record.name.c_str(), static_cast<unsigned>(named));
            return false;
        }
    }
    return true;
}

// The main character of the scene the game comes back in is the one the
// player plays, as a new game's choice of him is: one whose model resource
// the packages hold but can't read (gone, cut, emptied or of another kind)
// would come back not drawn, and one whose physics description they hold
// but can't read (its header gone, cut or damaged) would come back unable
// to move, so the save is refused. A main character saved without a
// physics model, or whose description is gone as a whole, comes back as a
// new game makes him.
bool mainCharacterPlays(const std::vector<ObjectRepository::SavedRecord>& saved, const SavedLinks& links) {
    if (!links.mainCharacter) return true;
    const auto handleOf = [](const ObjectRepository::SavedRecord& record) {
        return record.handle & kGameObjectHandleMask;
    };
    for (const auto& record : saved) {
        if (record.type != ObjectModel || handleOf(record) != links.mainCharacter) continue;
        if (!savedModelResourceDamaged(record.name.c_str())) continue;
        engineLog().error("Can't load game: main character [%s] can't be drawn: model [%s] can't be read",
                          links.mainCharacterName.c_str(), record.name.c_str());
        return false;
    }
    if (!gameCore.physics) return true;
    for (const auto& [model, physicsLink] : links.modelPhysics) {
        if (model != links.mainCharacter) continue;
        for (const auto& record : saved) {
            if (record.type != ObjectPhysicsModel || handleOf(record) != (physicsLink & kGameObjectHandleMask))
                continue;
            if (!PhysicsScene::descriptionDamaged(gameCore.physics->modelData(), record.name.c_str())) continue;
            engineLog().error("Can't load game: main character [%s] without physics: physics model [%s] can't be "
                              "read",
                              links.mainCharacterName.c_str(), record.name.c_str());
            return false;
        }
    }
    return true;
}

// The object table read by a check: every saved object asked what its
// factory will ask and its record read into nothing, and every object a
// saved scene lists held by the save. currentScene is the handle of the
// scene the game comes back in, whose data must be read.
std::int32_t checkObjectTable(ObjectRepository& objects, DataStream& stream, std::uint32_t currentScene,
                              std::vector<std::uint32_t>& savedScenes, SavedGameView& view) {
    SavedLinks links;
    std::vector<ObjectRepository::SavedRecord> saved;
    PhysicsSaveCheck physics;
    const auto objectData = [&](const ObjectRepository::SavedRecord& record, DataStream& s) {
        // The scene the game comes back in, or an object of it.
        const bool current =
            ((record.type == ObjectScene ? record.handle : record.scene) & kGameObjectHandleMask) == currentScene;
        // An object made in its scene needs that scene made before it, as
        // the load makes the table's objects in their order.
        const std::uint32_t parent = record.scene & kGameObjectHandleMask;
        if (madeInParentScene(record.type) &&
            std::find(savedScenes.begin(), savedScenes.end(), parent) == savedScenes.end()) {
            parentSceneMissing(record.type, record.name.c_str());
            return -1;
        }
        if (record.type == ObjectScene) {
            savedScenes.push_back(record.handle & kGameObjectHandleMask);
            view.scenes.push_back(record.name);
            if (current) view.scene = record.name;
        }
        saved.push_back(record);
        return checkObjectForLoading(record, s, physics, &links, current);
    };
    const std::int32_t total = objects.check(stream, objectData);
    if (total < 0) return total;
    if (!physics.linksHold()) return -1;
    // Every object a scene lists comes back with it: a handle that names
    // no saved object of the list's type would fail the scene's load.
    for (const SceneListedObject& object : links.listed) {
        const auto found = std::find_if(saved.begin(), saved.end(), [&object](const auto& record) {
            return record.handle == object.handle && record.type == object.type;
        });
        if (found == saved.end()) {
            engineLog().error("Can't load game: a scene lists %s [%u] that the save does not hold",
                              gameObjectTypeName(object.type), static_cast<unsigned>(object.handle));
            return -1;
        }
    }
    if (!objectsInTheirScenes(saved, links.listed, savedScenes)) return -1;
    // A trigger's physics trigger is a saved physics trigger of its own: the
    // trigger's release drops what its link names, which must be neither a
    // scene nor another trigger's.
    for (std::size_t i = 0; i < links.triggerPhysics.size(); ++i) {
        const auto [trigger, physicsTrigger] = links.triggerPhysics[i];
        const std::uint32_t handle = physicsTrigger & kGameObjectHandleMask;
        const bool made = std::any_of(saved.begin(), saved.end(), [handle](const auto& record) {
            return record.type == ObjectPhysicsTrigger && (record.handle & kGameObjectHandleMask) == handle;
        });
        const bool shared = std::any_of(links.triggerPhysics.begin(), links.triggerPhysics.begin() + i,
                                        [handle](const auto& other) {
                                            return (other.second & kGameObjectHandleMask) == handle;
                                        });
        if (!made || shared) {
            engineLog().error("Can't load game: trigger [%u] names physics trigger [%u], which is no saved physics "
                              "trigger of its own",
                              static_cast<unsigned>(trigger), static_cast<unsigned>(physicsTrigger));
            return -1;
        }
    }
    // Each physics model and trigger drives a saved object of its own scene,
    // and the model or trigger naming it is that object.
    std::vector<PhysicsSaveCheck::SavedObject> savedObjects;
    for (const auto& record : saved) savedObjects.push_back({record.type, record.handle, record.scene});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> physicsLinks = links.modelPhysics;
    physicsLinks.insert(physicsLinks.end(), links.triggerPhysics.begin(), links.triggerPhysics.end());
    if (!physics.sourcesHold(savedObjects, physicsLinks)) return -1;
    if (!physics.controllersPlaceTheirModels(links.modelPhysics, links.modelPhysicsPoses)) return -1;
    if (!mainCharacterPlays(saved, links)) return -1;
    // A visibility record belongs to the object it was made for, and that
    // object names it as its own: a record of another object (or one the
    // save does not hold) would give its model another's visibility.
    const auto same = [](const SavedVisibilityPlace& a, const SavedVisibilityPlace& b) {
        return a.scene == b.scene && a.handle == b.handle && a.index == b.index;
    };
    for (const auto* places : {&links.records, &links.named})
        for (const SavedVisibilityPlace& place : *places) {
            const auto& others = places == &links.records ? links.named : links.records;
            if (std::any_of(others.begin(), others.end(), [&](const auto& other) { return same(place, other); }))
                continue;
            engineLog().error("Can't load game: visibility record [%i] of scene [%u] and object [%u] do not name "
                              "each other",
                              static_cast<int>(place.index), static_cast<unsigned>(place.scene),
                              static_cast<unsigned>(place.handle));
            return -1;
        }
    view.models = std::move(links.currentModels);
    return total;
}

// The save game's scene list names every saved scene once and nothing
// else: the load lets the running scenes go through that list, so an entry
// that is no saved scene, or a scene named twice, leaves the restored game
// unable to let its scenes go at the next load, and a saved scene left out
// is never released as a scene.
bool sceneListNamesTheSavedScenes(const std::vector<std::uint32_t>& list, const std::vector<std::uint32_t>& saved) {
    Log& log = engineLog();
    std::vector<std::uint32_t> named;
    for (const std::uint32_t entry : list) {
        const std::uint32_t handle = entry & kGameObjectHandleMask;
        if (std::find(saved.begin(), saved.end(), handle) == saved.end())
            return log.error("Can't load game: the scene list names [%u], which is no saved scene",
                             static_cast<unsigned>(entry)),
                   false;
        if (std::find(named.begin(), named.end(), handle) != named.end())
            return log.error("Can't load game: the scene list names scene [%u] twice", static_cast<unsigned>(handle)),
                   false;
        named.push_back(handle);
    }
    for (const std::uint32_t handle : saved)
        if (std::find(named.begin(), named.end(), handle) == named.end())
            return log.error("Can't load game: saved scene [%u] is not in the scene list",
                             static_cast<unsigned>(handle)),
                   false;
    return true;
}

// A block read into the game's own member (a load) or into a scratch one
// (a check).
template <typename Member>
std::int32_t readBlock(DataStream& stream, Member* member, bool build) {
    if (!member) return 0;
    if (build) return member->read(stream);
    Member scratch;
    return scratch.read(stream);
}

// One reader of the game data for the check and the load: the check (build
// false) reads every block into scratch objects and asks of each saved
// object what its factory will ask, touching nothing of the running game;
// the load (build true) releases the running game, reads the blocks into it
// and makes the objects.
std::int32_t readGameData(GameCore& core, DataStream& stream, bool build, SavedGameView* view = nullptr) {
    // A load lets the running game go first; a check touches nothing of it.
    if (build) {
        if (core.game && !core.game->releaseScenes()) {
            engineLog().error("---------Fail to release current scenes data---------");
            engineLog().flush();
            return -1;
        }
        if (core.variables && !core.variables->globals().initialize()) engineLog().info("Can't reset globals data");
        core.cameraMode = kCameraModeStillframe;
    }
    std::int32_t total = 0;
    std::uint32_t savedFlags = 0;
    char savedMask[128];
    if (!addField(total, readU32(stream, build ? core.flags : savedFlags))) return total;
    if (!addField(total, readCameraMask(stream, build ? core.cameraMask : savedMask))) return total;
    std::vector<std::uint32_t> sceneList;
    std::int32_t current = -1;
    if (core.game && !addField(total, core.game->read(stream, build, &sceneList, &current))) return total;
    if (!addField(total, readBlock(stream, core.questLogic, build))) return total;
    if (core.script && !addField(total, core.script->read(stream, build))) return total;
    if (!addField(total, readBlock(stream, core.input, build))) return total;
    if (!addField(total, readBlock(stream, core.clocks, build))) return total;
    if (core.variables && !addField(total, core.variables->globals().loadState(stream, build))) return total;
    if (build && core.game) core.game->startProgress();
    if (!addField(total, skipReservedBlock(stream))) return total;

    // The scene the game comes back in: listed in the save game's block.
    const bool listed = current >= 0 && current < static_cast<std::int32_t>(sceneList.size());
    const std::uint32_t currentHandle =
        listed ? sceneList[static_cast<std::size_t>(current)] & kGameObjectHandleMask : 0;
    if (!build) {
        std::vector<std::uint32_t> savedScenes;
        SavedGameView seen;
        if (core.objects &&
            !addField(total, checkObjectTable(*core.objects, stream, currentHandle, savedScenes, seen)))
            return total;
        // The game comes back with a current scene among the loaded ones.
        const bool saved = std::find(savedScenes.begin(), savedScenes.end(), currentHandle) != savedScenes.end();
        if (core.game && (!listed || (core.objects && !saved))) {
            engineLog().error("Current scene not selected");
            return -1;
        }
        if (core.game && core.objects && !sceneListNamesTheSavedScenes(sceneList, savedScenes)) return -1;
        if (view) *view = std::move(seen);
        return total;
    }
    if (core.objects && !addField(total, core.objects->read(stream))) return total;
    leaveOutPhysicsModelsWithoutDescription();
    Scene* scene = core.game ? core.game->currentScene() : nullptr;
    if (!scene) {
        engineLog().error("Current scene not selected");
        return -1;
    }
    if (!scene->push()) {
        engineLog().error("Fail to push loaded scene");
        engineLog().flush();
        return -1;
    }
    if (ResourceManagerBase* models = core.render ? core.render->dataManager(RenderDataManager::Model) : nullptr;
        models && !models->allocateAll())
        return engineLog().error("Fail to re-allocate model textures"), -1;
    if (!core.game->afterGameLoad())
        return engineLog().error("---------Fail to initialize new scenes data---------"), -1;
    return total;
}

}  // namespace

std::int32_t GameCore::check_all(DataStream& stream) {
    const KeptWorldClocks keptClocks;
    return readGameData(*this, stream, false);
}

std::int32_t checkSavedGame(DataStream& stream, SavedGameView& view) {
    const KeptWorldClocks keptClocks;
    return readGameData(gameCore, stream, false, &view);
}

std::int32_t GameCore::load_all(DataStream& stream) { return readGameData(*this, stream, true); }
