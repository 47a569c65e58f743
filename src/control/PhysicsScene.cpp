/*
 * Keeps one backend world per physics scene, along with lists of links to the physics models and
 * triggers that live in it. A step runs through updatePhase1: restored objects get their backend
 * parts, motions are applied, the world is stepped, and trigger events travel through
 * PhysicsTrigger to the source trigger. Links are handles that are resolved at each use, so a
 * vanished object is skipped rather than dereferenced. PhysicsSaveCheck reads the same record
 * layouts without building objects. Its check functions must first collect the scenes, models and
 * triggers, since linksHold, sourcesHold and controllersPlaceTheirModels compare what was
 * gathered.
 */
#include "control/PhysicsScene.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <cmath>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/Y3PhysicsModelData.h"
#include "control/Y3PhysicsRigit.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/TimeCore.h"
#include "platform/physics/PhysicsBackend.h"
#include "resources/PackageDatabase.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"

namespace backend = platform::physics;

namespace {

// A link whose index is 0 means no object, and so does any link while there is no object
// repository. Callers must test the result.
GameObject* resolve(GameObjectLink link) {
    return gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
}

// The type is compared before the cast, so a link that now leads to another kind of object gives
// null instead of a wrongly typed pointer.
template <typename T>
T* resolveAs(GameObjectLink link, std::uint32_t type) {
    GameObject* object = resolve(link);
    return object && object->getType() == type ? static_cast<T*>(object) : nullptr;
}

const char* text(const char* name) { return name ? name : ""; }

// A physics model or trigger of a scene's lists that this scene owns: of
// that type and linked back to it. A damaged save may list anything there.
PhysicsModel* ownedModel(GameObjectLink link, const PhysicsScene& owner) {
    auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel);
    return model && model->scene.index() == GameObjectLink::fromObject(&owner).index() ? model : nullptr;
}

PhysicsTrigger* ownedTrigger(GameObjectLink link, const PhysicsScene& owner) {
    auto* trigger = resolveAs<PhysicsTrigger>(link, ObjectPhysicsTrigger);
    return trigger && trigger->scene.index() == GameObjectLink::fromObject(&owner).index() ? trigger : nullptr;
}

// Removes a handle by moving the last one into its place; false when absent.
bool removeLink(std::vector<GameObjectLink>& links, const GameObject* object) {
    // The order of the list is not kept: taking B out of A, B, C, D leaves A, D, C. If a handle is
    // listed twice, only its first entry goes.
    const std::uint32_t handle = GameObjectLink::fromObject(object).index();
    auto at = std::find_if(links.begin(), links.end(), [handle](GameObjectLink l) { return l.index() == handle; });
    if (at == links.end()) return false;
    *at = links.back();
    links.pop_back();
    return true;
}

// The whole link value is stored, not only the index that comparisons use, so readLinks gets back
// the same links.
std::int32_t writeLinks(DataStream& stream, const std::vector<GameObjectLink>& links) {
    std::vector<std::uint32_t> values;
    for (GameObjectLink link : links) values.push_back(link.value);
    return writeUIntArray(stream, values);
}

// The values go into a local array first, so a failed read returns its negative result and leaves
// the caller's list as it was.
std::int32_t readLinks(DataStream& stream, std::vector<GameObjectLink>& links) {
    std::vector<std::uint32_t> values;
    const std::int32_t result = readUIntArray(stream, values);
    if (result < 0) return result;
    links.clear();
    for (std::uint32_t value : values) links.push_back(GameObjectLink{value});
    return result;
}

// A missing clock or game object counts as not paused and not loading, so physics runs without
// them.
bool gameClockStands() {
    if (gameCore.clocks && gameCore.clocks->gameTime.paused) return true;
    return gameCore.game && gameCore.game->loading;
}

}  // namespace

// ---- PhysicsScene ----------------------------------------------------------

PhysicsScene::PhysicsScene(const char* sceneName, std::uint32_t sceneLink)
    : GameObject(text(sceneName)), sceneLink_(sceneLink) {}

// release() leaves both lists empty and the world at 0, so running it again after an explicit
// release does nothing.
PhysicsScene::~PhysicsScene() { release(); }

// Both arguments are ignored. A world that is already set is kept, which lets createPhysicsScene
// hand one over before calling this.
bool PhysicsScene::initialize(bool, bool) {
    if (!world) world = backend::backend().createWorld();
    return world != 0;
}

// The scene counts as pushed even when a member fails: the flag goes up first, the loops carry on
// past a failure, and false only reports that at least one push failed. A second call returns true
// without touching the members.
bool PhysicsScene::push() {
    if (flags & kPhysicsScenePushed) return true;
    flags |= kPhysicsScenePushed;
    bool result = true;
    for (GameObjectLink link : models)
        if (PhysicsModel* model = ownedModel(link, *this); model && !model->push()) result = false;
    for (GameObjectLink link : triggers)
        if (PhysicsTrigger* trigger = ownedTrigger(link, *this); trigger && !trigger->push()) result = false;
    return result;
}

// Mirrors push(): the flag goes down first and a failure does not stop the rest. The word is
// handed unchanged to the members' pop().
bool PhysicsScene::pop(std::uint32_t word) {
    if (!(flags & kPhysicsScenePushed)) return true;
    flags &= ~kPhysicsScenePushed;
    bool result = true;
    for (GameObjectLink link : models)
        if (PhysicsModel* model = ownedModel(link, *this); model && !model->pop(word)) result = false;
    // A trigger its scene trigger switched off was popped then.
    for (GameObjectLink link : triggers)
        if (PhysicsTrigger* trigger = ownedTrigger(link, *this); trigger && trigger->pushed && !trigger->pop(word))
            result = false;
    return result;
}

std::int32_t PhysicsScene::write(DataStream& stream) {
    std::int32_t total = 0;
    // The simulating bit describes only the step in progress, so it is left out. The field order
    // of flags, models, triggers has to match both read() and PhysicsSaveCheck::checkScene.
    if (!addField(total, writeU32(stream, flags & ~kPhysicsSceneSimulating))) return total;
    if (!addField(total, writeLinks(stream, models))) return total;
    addField(total, writeLinks(stream, triggers));
    return total;
}

// Reads the layout of PhysicsScene::write but keeps only the two link lists, under the scene's
// masked handle. A record that breaks off is not added, so linksHold compares complete lists.
std::int32_t PhysicsSaveCheck::checkScene(std::uint32_t handle, DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t saved = 0;
    SceneLists lists;
    lists.handle = handle & kGameObjectHandleMask;
    if (!addField(total, readU32(stream, saved))) return total;
    if (!addField(total, readUIntArray(stream, lists.models))) return total;
    if (!addField(total, readUIntArray(stream, lists.triggers))) return total;
    scenes_.push_back(std::move(lists));
    return total;
}

// Each model record that can be read becomes an owner entry for sourcesHold and linksHold. Handles
// are masked here so that later comparisons look at the same bits on both sides.
std::int32_t PhysicsSaveCheck::checkModel(std::uint32_t handle, std::uint32_t tableScene, DataStream& stream,
                                          const char* name) {
    PhysicsModelSaveRecord model;
    const std::int32_t total = model.read(stream);
    if (total < 0) return total;
    owners_.push_back({handle & kGameObjectHandleMask, ObjectPhysicsModel, model.scene & kGameObjectHandleMask,
                       model.source & kGameObjectHandleMask, tableScene & kGameObjectHandleMask});
    // A negative index would turn into a huge unsigned number, so its sign is tested separately.
    // With three saved actor poses, index 2 is taken, while 3 and -1 leave the model without a
    // controller entry.
    const auto index = static_cast<std::size_t>(model.controllerIndex);
    if ((model.flags & kPhysicsModelController) && model.controllerIndex >= 0 && index < model.actorPoses.size()) {
        Controller controller;
        controller.handle = handle & kGameObjectHandleMask;
        controller.name = name ? name : "";
        std::copy(model.scale, model.scale + 3, controller.scale);
        controller.index = model.controllerIndex;
        controller.capsule = model.actorPoses[index];
        controllers_.push_back(std::move(controller));
    }
    return total;
}

// Entry i of objectPhysics (object, physics object) and entry i of modelPoses describe the same
// model, and the shorter list ends the walk. Returns false at the first model whose computed place
// is out of limits. Without a physics core there are no descriptions to measure with, so the check
// passes.
bool PhysicsSaveCheck::controllersPlaceTheirModels(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& objectPhysics,
    const std::vector<Matrix34>& modelPoses) const {
    if (!gameCore.physics) return true;
    PhysicsModelDataManager& manager = gameCore.physics->modelData();
    for (std::size_t i = 0; i < objectPhysics.size() && i < modelPoses.size(); ++i) {
        const std::uint32_t handle = objectPhysics[i].second & kGameObjectHandleMask;
        const auto controller = std::find_if(controllers_.begin(), controllers_.end(),
                                             [handle](const Controller& c) { return c.handle == handle; });
        // Objects without a collected controller are passed over, and so are those whose
        // description can't be read, because the offset needed for the sum comes from that
        // description.
        if (controller == controllers_.end() || !PhysicsScene::descriptionReadable(manager, controller->name.c_str()))
            continue;
        const PhysicsModelRecord* record = PhysicsScene::addModelRecord(manager, controller->name.c_str(), false);
        const Y3PhysicsModelData* data = record ? record->data() : nullptr;
        const auto index = static_cast<std::size_t>(controller->index);
        // checkModel has already turned away negative indices, so only the upper bound is tested.
        // The description may hold fewer actors than the record, or an empty entry.
        if (!data || index >= data->actors.size() || !data->actors[index]) continue;
        const Matrix34& local = data->actors[index]->localPose;
        const Matrix34& pose = modelPoses[i];
        // As PhysicsModel::modelPoseAtCapsule places him, in doubles: the
        // place is measured, not made.
        float place[3];
        // The place is the capsule's position minus the actor's local offset, scaled and turned by
        // the model's axes. With offset (0, 1, 0), scale (1, 2, 1), unturned axes and the capsule
        // at (5, 3, 0), the scaled offset is (0, 2, 0) and the model stands at (5, 1, 0).
        for (int c = 0; c < 3; ++c) {
            double offset = 0.0;
            for (int k = 0; k < 3; ++k)
                offset += double(local.m[9 + k]) * double(controller->scale[k]) * double(pose.m[k * 3 + c]);
            // Converting a double beyond float's range is undefined, so a large result becomes
            // infinity instead. A NaN fails the comparison and takes the same way, and
            // withinPlaceLimit then judges the outcome.
            const double at = double(controller->capsule.m[9 + c]) - offset;
            place[c] = std::fabs(at) <= 3.0e38 ? static_cast<float>(at) : std::numeric_limits<float>::infinity();
        }
        if (withinPlaceLimit(place, 3)) continue;
        engineLog().error("Can't load game: model [%u] would stand beyond a billion under its capsule: the capsule's "
                          "offset under the scale of physics model [%s] and the model's axes",
                          static_cast<unsigned>(objectPhysics[i].first & kGameObjectHandleMask),
                          controller->name.c_str());
        return false;
    }
    return true;
}

// The stream holds the source first and the scene second, as PhysicsTrigger::write puts them,
// while the owner entry takes them the other way round.
std::int32_t PhysicsSaveCheck::checkTrigger(std::uint32_t handle, std::uint32_t tableScene, DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t source = 0;
    std::uint32_t scene = 0;
    if (!addField(total, readU32(stream, source))) return total;
    if (!addField(total, readU32(stream, scene))) return total;
    owners_.push_back({handle & kGameObjectHandleMask, ObjectPhysicsTrigger, scene & kGameObjectHandleMask,
                       source & kGameObjectHandleMask, tableScene & kGameObjectHandleMask});
    return total;
}

// Tests both directions: each collected owner must name a fitting source, and each object that
// names a physics object must be the source that one names. It needs the owners gathered by
// checkModel and checkTrigger, and stops with a logged error at the first mismatch.
bool PhysicsSaveCheck::sourcesHold(const std::vector<SavedObject>& saved,
                                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& objectPhysics) const {
    Log& log = engineLog();
    // Type and handle must both match, so a handle that belongs to an object of another type
    // counts as not found.
    const auto find = [&saved](std::uint32_t type, std::uint32_t handle) -> const SavedObject* {
        for (const SavedObject& object : saved)
            if (object.type == type && (object.handle & kGameObjectHandleMask) == handle) return &object;
        return nullptr;
    };
    for (const Owner& owner : owners_) {
        const bool model = owner.type == ObjectPhysicsModel;
        const char* what = model ? "physics model" : "physics trigger";
        const std::uint32_t sourceType = model ? ObjectModel : ObjectTrigger;
        // The table keeps the model's physics scene, the trigger's source.
        const std::uint32_t kept = model ? owner.scene : owner.source;
        // The same link is saved twice, in the object table and in the record, and the two copies
        // must agree. For a trigger this is the source, which is what PhysicsTrigger::getSceneLink
        // returns.
        if (owner.tableScene != kept) {
            log.error("Can't load game: %s [%u] names [%u] in the object table and [%u] in its record", what,
                      owner.handle, owner.tableScene, kept);
            return false;
        }
        // Having no source is allowed, and nothing further is asked of such an owner here.
        if (!owner.source) continue;
        // The scene its physics scene lies in; one no scene holds holds no
        // source either.
        const SavedObject* physicsScene = find(ObjectPhysicsScene, owner.scene);
        // If physics scene 4 was saved as lying in scene 2, a model with source 7 passes only when
        // model 7 was saved in scene 2 as well. An unsaved physics scene gives 0, which refuses
        // any source.
        const std::uint32_t scene = physicsScene ? physicsScene->scene & kGameObjectHandleMask : 0;
        const SavedObject* source = find(sourceType, owner.source);
        if (!source || !scene || (source->scene & kGameObjectHandleMask) != scene) {
            log.error("Can't load game: %s [%u] names [%u] as its source, which is no saved %s of its scene [%u]",
                      what, owner.handle, owner.source, model ? "model" : "trigger", scene);
            return false;
        }
    }
    // A model or trigger naming a physics object names one it is the source of.
    for (const auto& [object, physics] : objectPhysics) {
        // If object 7 names physics object 9, the owner entry of 9 must have 7 as its source. A
        // handle with no owner entry fails too, and that includes 0, so the pairs must hold only
        // objects that name one.
        const std::uint32_t handle = physics & kGameObjectHandleMask;
        const auto owner = std::find_if(owners_.begin(), owners_.end(),
                                        [handle](const Owner& o) { return o.handle == handle; });
        if (owner == owners_.end() || owner->source != (object & kGameObjectHandleMask)) {
            log.error("Can't load game: object [%u] names physics object [%u], whose source it is not",
                      static_cast<unsigned>(object & kGameObjectHandleMask), static_cast<unsigned>(handle));
            return false;
        }
    }
    return true;
}

// Each listed link must lead to a collected owner of the right type whose record names that same
// scene. Owners that no list mentions are not reported.
bool PhysicsSaveCheck::linksHold() const {
    // Shared by both lists of all the scenes, so a handle may appear once in the whole save. A
    // second entry is refused whether it stands in the same list or in another scene's.
    std::vector<std::uint32_t> listed;
    const auto holds = [&](const SceneLists& scene, const std::vector<std::uint32_t>& links, std::uint32_t type) {
        for (std::uint32_t value : links) {
            const std::uint32_t handle = value & kGameObjectHandleMask;
            const bool owned = std::any_of(owners_.begin(), owners_.end(), [&](const Owner& o) {
                return o.handle == handle && o.type == type && o.scene == scene.handle;
            });
            if (!owned || std::find(listed.begin(), listed.end(), handle) != listed.end()) {
                const bool model = type == ObjectPhysicsModel;
                engineLog().error("Can't load physics scene [%u]: its %s link [%u] names no %s of its own",
                                  scene.handle, model ? "model" : "trigger", handle,
                                  model ? "physics model" : "physics trigger");
                return false;
            }
            listed.push_back(handle);
        }
        return true;
    };
    for (const SceneLists& scene : scenes_)
        if (!holds(scene, scene.models, ObjectPhysicsModel) || !holds(scene, scene.triggers, ObjectPhysicsTrigger))
            return false;
    return true;
}

// Replaces the link lists but makes no backend objects, because the linked models and triggers are
// looked up only later. updatePhase1 does that part, prompted by restorePending_.
std::int32_t PhysicsScene::read(DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t saved = 0;
    if (!addField(total, readU32(stream, saved))) return total;
    if (!addField(total, readLinks(stream, models))) return total;
    if (!addField(total, readLinks(stream, triggers))) return total;
    // The saved pushed bit is dropped so that the next push() really reaches the models and
    // triggers. If it were kept, push() would return at once and they would stay unpushed.
    flags = saved & ~(kPhysicsScenePushed | kPhysicsSceneSimulating);
    restorePending_ = true;
    return total;
}

// Restoring and standClear() run even while the clock stands, so a loaded and paused scene already
// has its actors and volumes. Only the motions and the step wait. Without a world nothing is done,
// and restorePending_ stays up.
bool PhysicsScene::updatePhase1(const CurrentTime& time, std::int32_t) {
    if (!world) return true;
    if (restorePending_) {
        // The first step after a restore gives the models and triggers read
        // with the game their backend objects again.
        restorePending_ = false;
        // The flag is already down at this point, so a model that can't be restored is logged once
        // and not tried again on later steps.
        for (GameObjectLink link : models)
            if (auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel); model && !model->restoreActors())
                engineLog().error("Can't restore physics model [%s] in physics scene [%s]", model->displayName(),
                                  getName());
        for (GameObjectLink link : triggers)
            if (auto* trigger = resolveAs<PhysicsTrigger>(link, ObjectPhysicsTrigger)) trigger->createVolume(world);
    }
    // A capsule put by hand (restored, made with its scene, teleported) that
    // stands inside a floor is put on its top before anything moves.
    for (GameObjectLink link : models)
        if (auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel)) model->standClear();
    // Nothing moves while the game clock stands or a scene or save loads:
    // the motions wait in the models' accumulators.
    if (gameClockStands()) return true;
    // The models hand over their motions before the step, so that one step carries them together.
    for (GameObjectLink link : models)
        if (auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel)) model->applyMotion(world);
    // Raised only around the backend's step and lowered again before ground contacts and trigger
    // events are handled.
    flags |= kPhysicsSceneSimulating;
    backend::backend().step(world, static_cast<float>(time.game.step));
    flags &= ~kPhysicsSceneSimulating;
    // Ground contact is taken from the world as the step left it, before any trigger's reaction to
    // the events below can change something.
    for (GameObjectLink link : models)
        if (auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel)) model->takeGroundContact(world);
    dispatchTriggerEvents();
    return true;
}

// Renews the trigger overlaps without stepping the world, then sends the events along the same
// path as a step does.
void PhysicsScene::updateTriggers() {
    if (!world) return;
    backend::backend().updateTriggers(world);
    dispatchTriggerEvents();
}

// An event names its trigger by the link value createVolume stored as owner, and its actor by a
// backend handle. The actor is therefore searched among the actors of this scene's models, and the
// trigger is told of the model's source, not of the physics model. Events whose trigger or actor
// is not found are dropped.
void PhysicsScene::dispatchTriggerEvents() {
    std::vector<backend::TriggerEvent> events;
    backend::backend().takeTriggerEvents(world, events);
    for (const backend::TriggerEvent& event : events) {
        auto* trigger = resolveAs<PhysicsTrigger>(GameObjectLink{event.owner}, ObjectPhysicsTrigger);
        if (!trigger) continue;
        for (GameObjectLink link : models) {
            auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel);
            if (!model) continue;
            const bool owns = std::any_of(model->actors.begin(), model->actors.end(),
                                          [&](const PhysicsActorInstance& a) { return a.handle == event.actor; });
            if (!owns) continue;
            if (GameObject* source = model->sourceObject()) trigger->actorContact(*source, event.entered);
            // An actor handle is matched to the first model that has it. Leaving here also means
            // the list is not walked further after the trigger's reaction has run.
            break;
        }
    }
}

// The order matters: models and triggers are popped if pushed, released and deleted while the
// world still exists, and the world goes last.
void PhysicsScene::release() {
    // Only what this scene owns is released and deleted: a link to another
    // object (itself, another scene's model) is dropped with the list.
    for (GameObjectLink link : models) {
        if (PhysicsModel* model = ownedModel(link, *this)) {
            if (model->flags & kPhysicsModelPushed) model->pop(0);
            model->release();
            delete model;
        }
    }
    models.clear();
    for (GameObjectLink link : triggers) {
        if (PhysicsTrigger* trigger = ownedTrigger(link, *this)) {
            if (trigger->pushed) trigger->pop(0);
            trigger->release();
            delete trigger;
        }
    }
    triggers.clear();
    // Released after the triggers because PhysicsTrigger::release reads this scene's world to give
    // its volume back, and skips the backend call when the world is 0.
    if (world) backend::backend().releaseWorld(world);
    world = 0;
}

PhysicsModelRecord* PhysicsScene::addModelRecord(PhysicsModelDataManager& manager, const char* modelName,
                                                 bool report) {
    return manager.getOrCreate(text(modelName), report);
}

namespace {

// Whether the packages hold a description's header or its data.
bool packagesHoldPart(const char* modelName) {
    // Either part is enough to answer yes. This lets descriptionDamaged tell a broken description
    // from one that is absent.
    FilePackageDBData* packages = packageData();
    return packages && (packages->find(".fh4", modelName, "") || packages->find(".fy3", modelName, ""));
}

// The record of a description the packages hold, in whole or in part
// (made when absent); null, silently, when they hold neither its header nor
// its data: a data without its header is a description that can't be read.
PhysicsModelRecord* packagedRecord(PhysicsModelDataManager& manager, const char* modelName) {
    // A record the manager already has is used even if the packages hold neither part of it.
    if (!manager.findRecord(modelName) && !packagesHoldPart(modelName)) return nullptr;
    return PhysicsScene::addModelRecord(manager, modelName, true);
}

// Its header and data read, now when needed.
bool recordReadable(PhysicsModelDataManager& manager, PhysicsModelRecord& record) {
    // An allocated record needs no loading. Otherwise the header has to be there before the data
    // is asked for, and a part that is already loaded is not read again.
    if (record.has(kResourceAllocated)) return true;
    if (!record.has(kResourceHeaderLoaded) && !manager.loadHeader(&record, nullptr)) return false;
    return record.has(kResourceDataLoaded) || manager.loadData(&record);
}

}  // namespace

// May load the header and data as a side effect, but does not allocate the record; createModel
// does that.
bool PhysicsScene::descriptionReadable(PhysicsModelDataManager& manager, const char* modelName) {
    PhysicsModelRecord* record = packagedRecord(manager, text(modelName));
    return record && recordReadable(manager, *record);
}

// Not the opposite of descriptionReadable: a name with no record and no packaged part is neither
// readable nor damaged, so both return false.
bool PhysicsScene::descriptionDamaged(PhysicsModelDataManager& manager, const char* modelName) {
    // Asked of the packages themselves: a record made for a description
    // gone as a whole (by a restore) stays in the manager.
    modelName = text(modelName);
    if (!packagesHoldPart(modelName)) return false;
    PhysicsModelRecord* record = addModelRecord(manager, modelName, true);
    return !record || !recordReadable(manager, *record);
}

// A missing physics core or a description that is simply absent gives null without a log entry,
// since a model may have no physics. Failures after that are logged. The new model joins the list
// only once it is initialized, so the failure paths can delete it without removing a link.
PhysicsModel* PhysicsScene::createModel(const char* modelName, GameObject* sourceModel, const float* scale) {
    Log& log = engineLog();
    if (!gameCore.physics) return nullptr;
    PhysicsModelDataManager& manager = gameCore.physics->modelData();
    modelName = text(modelName);
    PhysicsModelRecord* record = packagedRecord(manager, modelName);
    if (!record) return nullptr;
    if (!recordReadable(manager, *record) || !manager.allocate(record)) {
        log.error("Cannot allocate physics model [%s] data in physics scene [%s]", modelName, getName());
        return nullptr;
    }
    auto* model = new PhysicsModel(record, GameObjectLink::fromObject(this), GameObjectLink::fromObject(sourceModel));
    // An id of 0 means the object got no repository slot. No link could ever lead to it, so it is
    // given up.
    if (!model->id) {
        delete model;
        log.error("Cannot create physics model [%s] in physics scene [%s]", modelName, getName());
        return nullptr;
    }
    // Without a scale from the caller the model keeps the description's own size, 1 along each
    // axis.
    const float unit[3] = {1.0f, 1.0f, 1.0f};
    if (!model->initialize(scale ? scale : unit)) {
        delete model;
        log.error("Cannot initialize physics model [%s] in physics scene [%s]", modelName, getName());
        return nullptr;
    }
    models.push_back(GameObjectLink::fromObject(model));
    // A model added to a scene that is already pushed must catch up, because push() will not visit
    // the members again while the flag is up.
    if (flags & kPhysicsScenePushed) model->push();
    return model;
}

// The link is taken out first, and a model that is not in this scene's list is reported and left
// alone. On success the object is deleted, so the caller's pointer must not be used again.
bool PhysicsScene::removeModel(PhysicsModel* model) {
    if (!model || !removeLink(models, model))
        return engineLog().error("Can't find physics model object [%s] in physics scene [%s]",
                                 model ? model->displayName() : "NULL", getName());
    if (model->flags & kPhysicsModelPushed) model->pop(0);
    model->release();
    delete model;
    return true;
}

// A trigger's getName() gives its source's current name, so the new name is compared with the
// names of the existing triggers' sources. If a listed trigger has the source "door", asking for
// another "door" is refused.
PhysicsTrigger* PhysicsScene::addTrigger(const char* triggerName, GameObject* source) {
    triggerName = text(triggerName);
    for (GameObjectLink link : triggers) {
        const GameObject* trigger = resolve(link);
        if (trigger && std::strcmp(trigger->getName(), triggerName) == 0) {
            engineLog().error("Physics trigger with name [%s] already exist", triggerName);
            return nullptr;
        }
    }
    auto* trigger = new PhysicsTrigger(source ? source->getName() : triggerName, GameObjectLink::fromObject(source),
                                       GameObjectLink::fromObject(this));
    // Does nothing when the scene has no world yet or the source is not a trigger object. The
    // trigger is listed either way.
    trigger->createVolume(world);
    triggers.push_back(GameObjectLink::fromObject(trigger));
    if (flags & kPhysicsScenePushed) trigger->push();
    return trigger;
}

// Deletes the trigger after dropping its link and volume, so pointers to it end here. One that is
// null or not in this list is only reported.
bool PhysicsScene::removeTrigger(PhysicsTrigger* trigger) {
    if (!trigger || !removeLink(triggers, trigger))
        return engineLog().error("Can't find physics trigger object [%s] in physics scene [%s]",
                                 trigger ? trigger->getName() : "NULL", getName());
    trigger->release();
    delete trigger;
    return true;
}

// Walks the list and returns the first model whose source has this handle, so the cost grows with
// the number of models.
PhysicsModel* PhysicsScene::modelOf(const GameObject* source) const {
    const std::uint32_t handle = GameObjectLink::fromObject(source).index();
    for (GameObjectLink link : models)
        if (auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel); model && model->source.index() == handle)
            return model;
    return nullptr;
}

PhysicsTrigger* PhysicsScene::triggerOf(const GameObject* source) const {
    const std::uint32_t handle = GameObjectLink::fromObject(source).index();
    for (GameObjectLink link : triggers)
        if (auto* trigger = resolveAs<PhysicsTrigger>(link, ObjectPhysicsTrigger); trigger && trigger->source.index() == handle)
            return trigger;
    return nullptr;
}

// Judged by the models' actor lists. A link that no longer resolves counts as released, and an
// empty scene gives true.
bool PhysicsScene::allModelsReleased() const {
    for (GameObjectLink link : models)
        if (const auto* model = resolveAs<PhysicsModel>(link, ObjectPhysicsModel); model && !model->actors.empty())
            return false;
    return true;
}

namespace {

// The world is asked for first, so that without one no object (and no
// repository slot) is made.
PhysicsScene* createPhysicsScene(const char* name, std::uint32_t sceneLink) {
    const std::uint32_t world = backend::backend().createWorld();
    if (!world) return nullptr;
    auto* physics = new PhysicsScene(name, sceneLink);
    // Set before initialize(), which then keeps this world instead of making a second one.
    physics->world = world;
    if (physics->id && physics->initialize(true, true)) return physics;
    // The world goes with the object: the destructor calls release(), which gives it back to the
    // backend.
    delete physics;
    return nullptr;
}

}  // namespace

PhysicsScene* PhysicsSceneManager::Create(const Scene& scene) {
    return createPhysicsScene(scene.getName(), GameObjectLink::fromObject(&scene).value);
}

// A scene link of 0 marks a physics scene that belongs to no scene.
PhysicsScene* PhysicsSceneManager::Create(const char* name) { return createPhysicsScene(name, 0); }

// Null when there is no scene, when its link is empty or dead, or when the link leads to an object
// of another type.
PhysicsScene* physicsSceneOf(const Scene* scene) {
    return scene ? resolveAs<PhysicsScene>(scene->physicsScene, ObjectPhysicsScene) : nullptr;
}

PhysicsScene* physicsSceneOf(GameObjectLink scene) { return physicsSceneOf(resolveAs<Scene>(scene, ObjectScene)); }

// The physics scene is found through the model's scene link: from the object to its Scene, and
// from there to the Scene's physics scene. A null result can mean a logged failure or just a name
// without a description.
PhysicsModel* attachPhysicsModel(GameObject& model, const char* modelName, const float* scale, bool shown) {
    PhysicsScene* physics = physicsSceneOf(GameObjectLink{model.getSceneLink()});
    if (!physics) {
        engineLog().error("Cant attach physics: Physics Scene not defined in object [%s]", model.getName());
        return nullptr;
    }
    PhysicsModel* created = physics->createModel(modelName, &model, scale);
    // A hidden model's actors start out of the world.
    if (created && !shown) created->setVisible(nullptr, false);
    return created;
}

// A link that no longer leads to a physics model is ignored silently, so detaching twice does no
// harm once the first call has deleted it.
void detachPhysicsModel(GameObject& model, GameObjectLink physicsModel) {
    PhysicsScene* physics = physicsSceneOf(GameObjectLink{model.getSceneLink()});
    if (!physics) {
        engineLog().error("Cant remove physics: Physics Scene not defined in object [%s]", model.getName());
        return;
    }
    if (auto* attached = resolveAs<PhysicsModel>(physicsModel, ObjectPhysicsModel)) physics->removeModel(attached);
}

// ---- PhysicsTrigger --------------------------------------------------------

PhysicsTrigger::PhysicsTrigger(const char* triggerName, GameObjectLink sourceLink, GameObjectLink sceneLink)
    : GameObject(text(triggerName)), source(sourceLink), scene(sceneLink) {}

PhysicsTrigger::~PhysicsTrigger() { release(); }

// The name follows the source rather than the one given at construction, so renaming the source
// shows here. The fixed text stands in when the source is gone.
const char* PhysicsTrigger::getName() const {
    const GameObject* object = resolve(source);
    return object ? object->getName() : "Broken physic trigger";
}

// Gives the link of the source, not of the physics scene, and 0 once the source is gone.
// PhysicsSaveCheck::sourcesHold relies on this when it compares a trigger's table entry with its
// record.
std::uint32_t PhysicsTrigger::getSceneLink() const { return resolve(source) ? source.value : 0; }

// Only the mark changes; the backend volume is neither made nor dropped. Unlike
// PhysicsScene::push, a second push without a pop is an error.
bool PhysicsTrigger::push() {
    if (pushed) return engineLog().error("Can't push physics trigger [%s]: Already registered", getName());
    pushed = 1;
    return true;
}

bool PhysicsTrigger::pop(std::uint32_t) {
    if (!pushed) return engineLog().error("Can't pop physics trigger [%s]: Push first", getName());
    pushed = 0;
    return true;
}

// Only the two links are saved. The volume and the current contacts belong to the running world
// and are left out.
std::int32_t PhysicsTrigger::write(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, source.value))) return total;
    addField(total, writeU32(stream, scene.value));
    return total;
}

std::int32_t PhysicsTrigger::read(DataStream& stream) {
    std::int32_t total = 0;
    std::uint32_t sourceValue = 0;
    std::uint32_t sceneValue = 0;
    if (!addField(total, readU32(stream, sourceValue))) return total;
    if (!addField(total, readU32(stream, sceneValue))) return total;
    source = GameObjectLink{sourceValue};
    scene = GameObjectLink{sceneValue};
    // Volume handles are not saved, and createVolume makes one only while this is 0. The new
    // volume comes with the physics scene's first update after the read.
    volume = 0;
    return total;
}

void PhysicsTrigger::createVolume(std::uint32_t world) {
    const GameObject* object = resolve(source);
    // An existing volume is kept, so repeated calls don't make a second one. Moving the source
    // afterwards has no effect through this call; the volume has to be released first.
    if (!world || volume || !object || object->getType() != ObjectTrigger) return;
    const auto* trigger = static_cast<const Trigger*>(object);
    backend::TriggerDesc desc;
    std::memcpy(desc.pose, trigger->pose.m, sizeof(desc.pose));
    std::memcpy(desc.halfSize, trigger->size, sizeof(desc.halfSize));
    // This value comes back in each trigger event, where dispatchTriggerEvents resolves it to this
    // object again.
    desc.owner = GameObjectLink::fromObject(this).value;
    volume = backend::backend().createTrigger(world, desc);
}

// Counts the actors of each model inside the volume, so that the source hears of the model once.
// With two actors, the first to enter reports a contact and the second only raises the count to 2.
// The first to leave lowers it to 1 in silence, and the last removes the entry and reports the
// leaving.
void PhysicsTrigger::actorContact(GameObject& model, bool entered) {
    const std::uint32_t handle = GameObjectLink::fromObject(&model).index();
    auto at = std::find_if(touching.begin(), touching.end(), [handle](const auto& t) { return t.first == handle; });
    if (entered) {
        if (at != touching.end()) {
            ++at->second;
            return;
        }
        touching.emplace_back(handle, 1);
    } else {
        // A leaving actor whose entry was never counted, for instance because release() cleared
        // the list in between, is ignored.
        if (at == touching.end()) return;
        if (--at->second > 0) return;
        touching.erase(at);
    }
    GameObject* object = resolve(source);
    // The kind must be tested as well as the object type, because only kind 0 is cast to
    // TriggerStatic and receives the contact.
    if (object && object->getType() == ObjectTrigger && static_cast<Trigger*>(object)->triggerKind() == 0)
        static_cast<TriggerStatic*>(object)->physicsContact(entered, model);
}

// Contacts are forgotten without reporting a leaving to the source, even when there is no volume.
// The volume handle is set to 0 in either case, but the backend is asked only while the owning
// scene still has a world.
void PhysicsTrigger::release() {
    touching.clear();
    if (!volume) return;
    const auto* owner = resolveAs<PhysicsScene>(scene, ObjectPhysicsScene);
    if (owner && owner->world) backend::backend().releaseTrigger(owner->world, volume);
    volume = 0;
}

// ---- Collision queries -----------------------------------------------------

namespace {

// One body serves both query forms. An overlap test passes no motion on, whatever the caller gave,
// while a moving query without a motion returns false before the backend is asked and leaves the
// hit untouched.
template <backend::ShapeKind Kind, bool Overlap>
bool queryBox(std::uint32_t world, std::uint32_t actor, const double* corners, const float* position,
              const float* motion, backend::QueryHit& hit) {
    if (!Overlap && !motion) return false;
    return backend::backend().queryActor(world, actor, Kind, corners, position, Overlap ? nullptr : motion, hit);
}

}  // namespace

// The position of an entry is twice the shape's place in the list, plus 1 for the overlap form.
// The sphere comes third, at place 2, so its moving query is entry 4 and its overlap is entry 5.
// Reordering the rows would change which query an index selects.
const PhysicsQueryCallback physicsQueryCallbacks[12] = {
    queryBox<backend::ShapeKind::Box, false>,    queryBox<backend::ShapeKind::Box, true>,
    queryBox<backend::ShapeKind::Capsule, false>, queryBox<backend::ShapeKind::Capsule, true>,
    queryBox<backend::ShapeKind::Sphere, false>, queryBox<backend::ShapeKind::Sphere, true>,
    queryBox<backend::ShapeKind::Convex, false>, queryBox<backend::ShapeKind::Convex, true>,
    queryBox<backend::ShapeKind::Mesh, false>,   queryBox<backend::ShapeKind::Mesh, true>,
    queryBox<backend::ShapeKind::Cloth, false>,  queryBox<backend::ShapeKind::Cloth, true>,
};
