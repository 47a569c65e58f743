// The game core's factories for loading a saved game: each finds the parent
// scene of the saved object (where its type has one), gets the resource
// record of the object's name and makes an empty object in that scene; the
// object then reads its own saved state.
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/ObjectFactories.h"
#include "app/SaveGame.h"
#include "control/Grid.h"
#include "control/PathGridDataManager.h"
#include "control/ModelController.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "effects/Light.h"
#include "effects/Particle.h"
#include "effects/ParticleData.h"
#include "effects/Sprite.h"
#include "effects/LightDataManager.h"
#include "foundation/Log.h"
#include "game/Dialog.h"
#include "game/DialogDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "platform/physics/PhysicsBackend.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneLighting.h"
#include "scene/Trigger.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundCore.h"

namespace {

const char* text(const char* name) { return name ? name : ""; }

// The resource record a saved model is made of, its header asked for (the
// record's element count needs it); null, logged, without a model manager
// or a name. A resource whose files are missing or damaged still makes the
// model, as the scene's own placement keeps it: its push hides it and says
// why. The check and the factory ask this one question.
const ResourceRecord* loadableModelResource(const char* name) {
    ModelDataManager* manager = modelDataManager();
    const ResourceRecord* resource = manager ? manager->recordForLoading(name) : nullptr;
    if (!resource) engineLog().error("Can't create model [%s] for loading", text(name));
    return resource;
}

// A model of the scene the game comes back in is pushed with it, and its
// push reads its resource's data: read here, a resource whose data can't be
// had is found damaged before the load, whose push then hides its models as
// at every later restore (read first by the push, it would fail the load's
// allocation after the running game was let go).
void readPushedModelData(const char* name) {
    ModelDataManager* manager = modelDataManager();
    Y3ModelData* record = manager ? manager->recordForLoading(name) : nullptr;
    if (!record || !record->has(kResourceHeaderLoaded) || record->has(kResourceUnavailable) ||
        record->has(kResourceDataLoaded) || record->has(kResourceAllocated))
        return;
    manager->loadData(record);
}

Scene* parentScene(GameObjectLink link) {
    GameObject* object = gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
    return object && object->getType() == ObjectScene ? static_cast<Scene*>(object) : nullptr;
}

// The parent scene of a saved object of a type made in one; null, with the
// factory's message, when the table holds no scene under its handle (yet).
Scene* parentSceneOf(std::uint32_t type, const char* name, GameObjectLink link) {
    Scene* scene = parentScene(link);
    if (!scene) parentSceneMissing(type, name);
    return scene;
}

}  // namespace

bool madeInParentScene(std::uint32_t type) {
    switch (type) {
    case ObjectParticle:
    case ObjectModel:
    case ObjectTrigger:
    case ObjectLight:
    case ObjectDialog:
    case ObjectSprite:
    case ObjectGrid: return true;
    default: return false;
    }
}

bool savedModelResourceDamaged(const char* name) {
    ModelDataManager* manager = modelDataManager();
    const ResourceRecord* resource = manager && name && name[0] ? manager->recordForLoading(name) : nullptr;
    return resource && resource->has(kResourceUnavailable) && !resource->has(kResourcePlaceholder);
}

void parentSceneMissing(std::uint32_t type, const char* name) {
    if (type == ObjectTrigger)
        engineLog().systemError("Can't find parent scene for trigger [%s] for loading", text(name));
    else
        engineLog().error("Can't find parent scene for %s [%s]", gameObjectTypeName(type), text(name));
}

GameObject* GameCore::loadCreateParticle(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectParticle, name, scene);
    if (!parent) return nullptr;
    // The particle's own name and placement come from its record.
    GameObject* particle = Particle::create(*parent, text(name), "", matrix34Identity(), true);
    if (!particle) engineLog().error("Can't create particle [%s] for loading", text(name));
    return particle;
}

GameObject* GameCore::loadCreateModel(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectModel, name, scene);
    if (!parent) return nullptr;
    // A model of the saved resource, under its saved handle; its instance
    // name, elements and the rest come from its record, and the scene's
    // model list, read before it, already holds its handle.
    // Made also on a resource flagged unavailable (Model::newInstance
    // refuses those to a scene's new placements): the saved model keeps its
    // place, hidden.
    if (!loadableModelResource(name)) return nullptr;
    return new Model("", text(name), parent->id);
}

GameObject* GameCore::loadCreatePhysicsModel(const char* name) {
    PhysicsModel* model = nullptr;
    if (physics) {
        PhysicsModelRecord* record = PhysicsScene::addModelRecord(physics->modelData(), text(name), true);
        model = PhysicsModel::create(record);
        // A description gone from the packages: the model still reads its
        // record, and the load then leaves it out with its links.
        if (!model && record) model = new PhysicsModel(record, GameObjectLink{}, GameObjectLink{});
    }
    if (!model) engineLog().error("Can't create physics model [%s] for loading", text(name));
    return model;
}

void leaveOutPhysicsModelsWithoutDescription() {
    ObjectRepository* objects = gameCore.objects;
    if (!objects || !gameCore.physics) return;
    PhysicsModelDataManager& descriptions = gameCore.physics->modelData();
    const auto at = [objects](std::uint32_t slot) {
        return objects->isLive(slot) ? objects->getObject(GameObjectLink{slot + 1}) : nullptr;
    };
    for (std::uint32_t slot = 0; slot < objects->count(); ++slot) {
        GameObject* object = at(slot);
        if (!object || object->getType() != ObjectPhysicsModel) continue;
        auto* physics = static_cast<PhysicsModel*>(object);
        if (PhysicsScene::descriptionReadable(descriptions, physics->getName())) continue;
        engineLog().error("Can't restore physics model [%s] of [%s]: its description can't be read, the model goes "
                          "on without physics",
                          physics->getName(), physics->displayName());
        // Whatever names it lets go of it: the physics scenes' lists, the
        // model it drives (or any model the save says it drives), and an
        // object linked to it.
        const std::uint32_t handle = slot + 1;
        // A capsule gave its model a character controller: without the
        // capsule the model stands as a new game on this data makes it,
        // with none.
        const bool gaveController = (physics->flags & kPhysicsModelController) != 0;
        for (std::uint32_t other = 0; other < objects->count(); ++other) {
            GameObject* linked = at(other);
            if (!linked) continue;
            if (linked->link.parent().index() == handle) linked->link.clear();
            if (linked->getType() == ObjectPhysicsScene)
                std::erase_if(static_cast<PhysicsScene*>(linked)->models,
                              [handle](GameObjectLink link) { return link.index() == handle; });
            if (auto* model = dynamic_cast<Model*>(linked); model && model->physicsModel.index() == handle) {
                model->forgetPhysics();
                if (gaveController && model->controller &&
                    model->controller->getType() == PhysicsModel::kControllerType)
                    model->removeController();
            }
        }
        physics->release();
        delete physics;
    }
}

namespace {

// The scene-data record a saved scene is made from (null without a game).
Y3SceneDataInstance* savedSceneRecord(const char* name) {
    return gameCore.game ? gameCore.game->sceneData().get(text(name), true) : nullptr;
}

void sceneNotCreated(const char* name) { engineLog().error("Can't create scene [%s] for loading", text(name)); }

// The data of a scene: in the packages and read (now, or before).
bool sceneDataReadable(Y3SceneDataInstance& scene) {
    if (SceneContext::dataMissing(&scene)) return false;
    if (scene.has(kResourceHeaderLoaded)) return scene.hasObject();
    SceneDataManager* manager = sceneDataManager();
    return !scene.has(kResourceUnavailable) && manager && manager->loadHeader(&scene, nullptr) && scene.hasObject();
}

// A stored scene pushes its screen actions: their resource must read. The
// running game reads it at its first question only, so it is asked here.
// A debug scene pushes none.
bool screenActionsReadable(const Y3SceneDataInstance& scene) {
    SceneActionDataManager* actions = gameCore.screenActions;
    if (!actions || scene.has(kResourceUnavailable)) return true;
    Y3SceneActionData* record = actions->getOrCreate(scene.name, false);
    if (!record) return false;
    if (!record->has(kResourceUnavailable)) actions->dataOf(record);
    return !record->has(kResourceUnavailable) || record->has(kResourcePlaceholder);
}

// A stored scene's push pushes the waypoints of its name: their data must
// read, as the push asks.
bool waypointsReadable(const Y3SceneDataInstance& scene) {
    WaypointDataManager* waypoints = gameCore.waypoints;
    if (!waypoints) return true;
    return waypoints->dataOf(waypoints->getOrCreate(scene.name, false)) != nullptr;
}

}  // namespace

GameObject* GameCore::loadCreateScene(const char* name) {
    Y3SceneDataInstance* record = savedSceneRecord(name);
    // The saved scene's own physics scene is restored from its record.
    Scene* scene = record ? SceneContext::createScene(record, false) : nullptr;
    if (!scene) sceneNotCreated(name);
    return scene;
}

GameObject* GameCore::loadCreateTrigger(const char* name, GameObjectLink scene, std::uint32_t triggerType) {
    Scene* parent = parentSceneOf(ObjectTrigger, name, scene);
    if (!parent) return nullptr;
    if (triggerType != 0) {
        engineLog().systemError("Invalid trigger type [%s] for loading", text(name));
        return nullptr;
    }
    return TriggerStatic::create(parent, nullptr, Matrix34{}, nullptr);
}

GameObject* GameCore::loadCreatePhysicsTrigger(const char* name) {
    auto* trigger = new PhysicsTrigger(text(name), GameObjectLink{}, GameObjectLink{});
    if (trigger->id) return trigger;
    delete trigger;
    engineLog().error("Can't create physics trigger [%s] for loading", text(name));
    return nullptr;
}

namespace {

// A saved physics scene comes back with a new world of the backend; with
// none it cannot, and the restore is refused.
GameObject* loadCreatePhysicsScene(const char* name, GameObjectLink scene) {
    PhysicsScene* physics = PhysicsSceneManager::Create(text(name));
    if (!physics) {
        engineLog().error("Can't create physics scene [%s] for loading", text(name));
        return nullptr;
    }
    physics->setSceneLink(scene.value);
    return physics;
}

}  // namespace

GameObject* GameCore::loadCreateSound(const char* name, GameObjectLink scene, std::uint32_t channel) {
    SoundCore* core = sound;
    const std::int32_t list = static_cast<std::int32_t>(channel);
    if (!core || list >= kSoundChannelCount) {
        engineLog().systemError("Can't create new sound instance [%s] for loading. Create dummy", text(name));
        return nullptr;
    }
    // The saved name is the resource the sound played, which resolves to
    // itself; older saves hold the sound's name, an alias, or for the scene's
    // ambient sounds a name whose alias their ambient set gives.
    const std::string ambient = ambientSoundAlias(name);
    BankSound* bankSound = core->bank->findByAlias(list, ambient.empty() ? text(name) : ambient.c_str());
    // At master volume 0 a silent sound takes the saved place.
    Sound* made = core->bank->createSound(bankSound, 0, text(name), false, true);
    if (!made) {
        // A sound whose alias names no resource comes back as a dummy that
        // plays nothing, so the rest of the game loads.
        engineLog().systemError("Can't create new sound instance [%s] for loading. Create dummy", text(name));
        made = new Sound(bankSound, text(name), false, false);
    }
    made->setSceneLink(parentScene(scene) ? scene.value : 0);
    if (!made->getSceneLink()) core->adoptGlobalSound(made);
    return made;
}

GameObject* GameCore::loadCreateLight(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectLight, name, scene);
    if (!parent) return nullptr;
    // A light of the light data of its name, under its saved handle: the
    // scene's light list, read before it, already holds that handle, and the
    // scene pushes it with the others.
    GameObject* light = Light::create(lightDataManager().getOrCreate(text(name)), parent->id, text(name), true);
    if (!light) engineLog().error("Can't create light [%s] for loading", text(name));
    return light;
}

namespace {

// The saved name of a dialog is "dialog.label": the record of the dialog
// part (null without one), label set to the label part.
Y3DialogData* savedDialogRecord(const char* name, std::string& label) {
    std::string dialogPart;
    if (!gameCore.dialogs || !DialogDataManager::splitLabelName(text(name), dialogPart, label)) return nullptr;
    return gameCore.dialogs->getOrCreate(dialogPart.c_str(), true);
}


}  // namespace

GameObject* GameCore::loadCreateDialog(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectDialog, name, scene);
    if (!parent) return nullptr;
    // An empty dialog of the label; its load fills the rest. A dialog whose
    // data the packages do not hold (gone, or found damaged) comes back
    // without it: it pushes, and played it ends at once, as it does in the
    // running game.
    std::string labelPart;
    Y3DialogData* record = savedDialogRecord(name, labelPart);
    if (record && record->has(kResourceUnavailable)) {
        engineLog().error("Dialog [%s] has no data: restored without it", text(name));
        record->flags |= kResourcePlaceholder;
    }
    GameObject* dialog = record ? new Dialog(record, labelPart.c_str(), parent->id) : nullptr;
    if (!dialog) engineLog().error("Can't create dialog [%s] for loading", text(name));
    return dialog;
}

GameObject* GameCore::loadCreateSprite(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectSprite, name, scene);
    if (!parent) return nullptr;
    GameObject* sprite = Sprite::create(*parent, text(name), nullptr, true);
    if (!sprite) engineLog().error("Can't create sprite [%s] for loading", text(name));
    return sprite;
}

GameObject* GameCore::loadCreateGrid(const char* name, GameObjectLink scene) {
    Scene* parent = parentSceneOf(ObjectGrid, name, scene);
    if (!parent) return nullptr;
    // Made on the saved resource's record; its own name comes from its save
    // record. A grid whose data the packages do not hold (a scene without
    // a grid file, or one removed since) comes back without data, as the
    // scene makes it then: it holds straight routes and finds no cells.
    PathGridRecord* record = pathGrids && name && name[0] ? pathGrids->getOrCreate(name) : nullptr;
    if (record && !pathGrids->acquire(record)) {
        engineLog().error("Grid [%s] has no data: restored without it", text(name));
        record = nullptr;
    }
    GameObject* grid = Grid::create(record, parent->id, text(name), nullptr);
    if (!grid) engineLog().error("Can't create grid [%s] for loading", text(name));
    return grid;
}

std::int32_t checkObjectForLoading(const ObjectRepository::SavedRecord& record, DataStream& stream,
                                   PhysicsSaveCheck& physics, SavedLinks* links, bool currentScene) {
    const char* name = record.name.c_str();
    if (record.type == ObjectScene) {
        Y3SceneDataInstance* scene = savedSceneRecord(name);
        if (!SceneContext::canCreateScene(scene)) {
            sceneNotCreated(name);
            return -1;
        }
        // The scene the game comes back in is pushed with its data: a save
        // whose scene has no data (gone from the packages or found damaged)
        // is refused here, before the running game is let go. A scene saved
        // as a debug scene comes back as one.
        if (currentScene && !sceneSavedWithoutData(stream) && !sceneDataReadable(*scene)) {
            engineLog().error("Can't load scene [%s]: its data can't be read", name);
            return -1;
        }
        // A scene saved as a debug scene whose data is lost since (its own
        // default light set in the packages, its data not) would not load
        // anew either.
        if (currentScene && sceneSavedWithoutData(stream) && SceneContext::dataLost(scene)) {
            engineLog().error("Can't load scene source data [%s]", name);
            return -1;
        }
        // Its push needs its default light set, as a new scene's load does.
        if (currentScene && !defaultLightSetFound(name, sceneSavedWithoutData(stream))) {
            engineLog().error("Can't load scene [%s]: its default light set can't be found", name);
            return -1;
        }
        if (!screenActionsReadable(*scene)) {
            engineLog().error("Can't load scene [%s]: its screen actions can't be read", name);
            return -1;
        }
        // Its push pushes its waypoints, whose data must read.
        if (currentScene && !sceneSavedWithoutData(stream) && !waypointsReadable(*scene)) {
            engineLog().error("Can't load scene [%s]: its waypoints can't be read", name);
            return -1;
        }
        const std::size_t before = links ? links->records.size() : 0;
        const std::size_t listedBefore = links ? links->listed.size() : 0;
        std::uint32_t mainCharacter = 0;
        const std::int32_t result = checkSceneRecord(stream, links ? &links->listed : nullptr,
                                                     links ? &links->records : nullptr, &mainCharacter);
        if (links && currentScene && result >= 0) links->mainCharacter = mainCharacter & kGameObjectHandleMask;
        if (result < 0) engineLog().error("Can't load scene [%s]: its saved record is damaged", name);
        if (links) {
            for (std::size_t i = before; i < links->records.size(); ++i)
                links->records[i].scene = record.handle & kGameObjectHandleMask;
            for (std::size_t i = listedBefore; i < links->listed.size(); ++i)
                links->listed[i].scene = record.handle & kGameObjectHandleMask;
        }
        return result;
    }
    if (record.type == ObjectLight) {
        LightRecord light;
        std::int32_t result = light.read(stream);
        // Every saved light has a name: a record without one is the link of
        // a save whose lights wrote nothing of their own.
        if (result >= 0 && !light.lightName[0]) result = -1;
        if (result < 0)
            engineLog().error("Can't load light [%s]: its saved record is damaged or written without light records",
                              name);
        return result;
    }
    if (record.type == ObjectPhysicsScene) {
        // Only a backend with a simulation can bring a physics scene back.
        if (!platform::physics::backend().open()) {
            engineLog().error("Can't create physics scene [%s] for loading", name);
            return -1;
        }
        return physics.checkScene(record.handle, stream);
    }
    if (record.type == ObjectPhysicsModel) {
        // Its factory needs the physics core. A description that can't be
        // read is no refusal: the load leaves the model out, as a new game
        // makes none of it.
        if (!gameCore.physics) {
            engineLog().error("Can't create physics model [%s] for loading", name);
            return -1;
        }
        return physics.checkModel(record.handle, record.scene, stream, name);
    }
    if (record.type == ObjectPhysicsTrigger) return physics.checkTrigger(record.handle, record.scene, stream);
    if (record.type == ObjectSprite) {
        // Its resource must load, as its factory needs.
        if (!Sprite::resourceReadable(name)) {
            engineLog().error("Can't create sprite [%s] for loading: its resource is not in the packages", name);
            return -1;
        }
        SpriteRecord sprite;
        return sprite.read(stream);
    }
    // A particle is made whatever its effect: one that can't be read leaves
    // it drawing nothing, as it does in the running game.
    // A model or particle names its scene's visibility record.
    std::int32_t place = -1;
    const auto placed = [&](std::int32_t result) {
        if (links && result >= 0 && place >= 0)
            links->named.push_back(
                {record.scene & kGameObjectHandleMask, record.handle & kGameObjectHandleMask, place});
        return result;
    };
    if (record.type == ObjectParticle) return placed(Particle::checkRecord(stream, &place));
    if (record.type == ObjectModel) {
        if (!loadableModelResource(name)) return -1;
        if (currentScene) readPushedModelData(name);
        std::uint32_t physicsLink = 0;
        std::string savedName;
        Matrix34 savedPose{};
        const std::int32_t result =
            placed(Model::checkRecord(stream, name, &place, &physicsLink, &savedName, &savedPose));
        if (links && result >= 0 && links->mainCharacter &&
            (record.handle & kGameObjectHandleMask) == links->mainCharacter)
            links->mainCharacterName = savedName;
        if (links && result >= 0 && currentScene) links->currentModels.push_back(savedName);
        if (links && result >= 0 && (physicsLink & kGameObjectHandleMask)) {
            links->modelPhysics.emplace_back(record.handle & kGameObjectHandleMask, physicsLink);
            links->modelPhysicsPoses.push_back(savedPose);
        }
        return result;
    }
    if (record.type == ObjectDialog) {
        // Its factory needs the dialog data manager and a "dialog.label"
        // name; the dialog's data may be gone.
        std::string label;
        if (!savedDialogRecord(name, label)) {
            engineLog().error("Can't create dialog [%s] for loading", name);
            return -1;
        }
        return checkDialogRecord(stream);
    }
    if (record.type == ObjectSound) {
        if (record.subtype >= static_cast<std::uint32_t>(kSoundChannelCount)) {
            engineLog().error("Can't load sound [%s]: %s", name, soundChannelRefusal(record.subtype).c_str());
            return -1;
        }
        const std::int32_t result = Sound::checkRecord(stream);
        if (result < 0) engineLog().error("Can't load sound [%s]: its saved record is damaged", name);
        return result;
    }
    if (record.type == ObjectGrid) {
        GridRecord grid;
        return grid.read(stream);
    }
    if (record.type == ObjectTrigger && record.subtype == 0) {
        TriggerRecord trigger;
        const std::int32_t result = trigger.read(stream);
        if (links && result >= 0 && trigger.physicsTrigger)
            links->triggerPhysics.emplace_back(record.handle & kGameObjectHandleMask, trigger.physicsTrigger);
        return result;
    }
    // The factories of the other types make no object yet: their load fails.
    engineLog().error("Can't load %s [%s]: no object of this type is made for loading", gameObjectTypeName(record.type),
                      name);
    return -1;
}

std::int32_t checkObjectForLoading(const ObjectRepository::SavedRecord& record, DataStream& stream) {
    PhysicsSaveCheck physics;
    return checkObjectForLoading(record, stream, physics);
}

GameObject* createObjectForLoading(std::uint32_t type, const char* name, std::uint32_t scene, std::uint32_t subtype) {
    const GameObjectLink parent{scene};
    switch (type) {
    case ObjectParticle: return gameCore.loadCreateParticle(name, parent);
    case ObjectModel: return gameCore.loadCreateModel(name, parent);
    case ObjectPhysicsModel: return gameCore.loadCreatePhysicsModel(name);
    case ObjectPhysicsScene: return loadCreatePhysicsScene(name, parent);
    case ObjectScene: return gameCore.loadCreateScene(name);
    case ObjectTrigger: return gameCore.loadCreateTrigger(name, parent, subtype);
    case ObjectPhysicsTrigger: return gameCore.loadCreatePhysicsTrigger(name);
    case ObjectSound: return gameCore.loadCreateSound(name, parent, subtype);
    case ObjectLight: return gameCore.loadCreateLight(name, parent);
    case ObjectDialog: return gameCore.loadCreateDialog(name, parent);
    case ObjectSprite: return gameCore.loadCreateSprite(name, parent);
    case ObjectGrid: return gameCore.loadCreateGrid(name, parent);
    default: return nullptr;
    }
}
