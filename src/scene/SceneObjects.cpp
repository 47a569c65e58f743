// The scene's objects by name, its lights and the per-frame update.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "app/GameCore.h"
#include "control/Grid.h"
#include "control/PhysicsScene.h"
#include "control/PathGridDataManager.h"
#include "control/Y3GridData.h"
#include "effects/Light.h"
#include "effects/LightDataManager.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "render/DXTextureHandler.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "render/VideoSetup.h"
#include "effects/Particle.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneInternal.h"
#include "scene/SceneObjectFlags.h"
#include "scene/SceneSettings.h"

using scene_detail::resolve;

namespace {

// Banner logged on a line of its own just before the message that names the object that failed.
constexpr char kCriticalSceneError[] = "---------------------- CRITICAL SCENE ERROR --------------------------------";

// The index pointer works both ways: it gives the position where the search starts (negative
// counts as 0) and receives the position found, or -1. To visit every object of one name, pass 0,
// and after a hit at 2 pass 3. Stop at the first null, because the -1 left behind would start the
// next call from 0 again. With a null pointer the search starts at 0 and the position is dropped.
GameObject* lookupIn(const std::vector<GameObjectLink>& list, SceneNameIndex& names, const char* objectName,
                     std::int32_t* index) {
    const std::int32_t start = index && *index > 0 ? *index : 0;
    const std::int32_t found = objectName ? names.find(list, objectName, static_cast<std::size_t>(start)) : -1;
    if (index) *index = found;
    return found >= 0 ? resolve(list[static_cast<std::size_t>(found)]) : nullptr;
}

// After the scene made an object and appended it to one of its lists (the
// name epoch stood at before when the list's index was last brought up to
// date): the list's index takes the name, the others stay trusted.
void namesAfterCreation(Scene& scene, SceneNameIndex& grown, const std::vector<GameObjectLink>& list,
                        std::uint64_t before) {
    // The object must already be in the list: the index takes the name only when the list is
    // exactly one entry longer than at its stamp and the epoch still equals before. Otherwise it
    // stays stale and is rebuilt at the next search.
    grown.appended(list, before);
    // An index that was already stale before the creation stays so, since unaffected() moves the
    // epoch on only where it equalled before.
    for (SceneNameIndex* other :
         {&scene.modelNames, &scene.spriteNames, &scene.lightNames, &scene.particleNames, &scene.gridNames})
        if (other != &grown) other->unaffected(before);
}

// Position of an object in a list, or -1; found through the name index.
std::int32_t positionOf(const std::vector<GameObjectLink>& list, SceneNameIndex& names, GameObject* object) {
    const GameObjectLink link = GameObjectLink::fromObject(object);
    // The search gives the first holder of the name, which can be another object when names
    // repeat, so the handles are compared before the position is believed. With two objects called
    // "lamp" at 1 and 4, asking for the second finds 1, the handles differ, and the walk below
    // gives 4.
    const std::int32_t named = names.find(list, object->getName());
    if (named >= 0 && list[static_cast<std::size_t>(named)].index() == link.index()) return named;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].index() == link.index()) return static_cast<std::int32_t>(i);
    return -1;
}

// Removes an object of a list (the last entry takes its place), pops it
// when its scene is pushed, releases and deletes it; false when the object
// is not in the list.
bool deleteFrom(Scene& scene, std::vector<GameObjectLink>& list, SceneNameIndex& names, GameObject* object,
                bool pop = true) {
    if (!object) return false;
    const std::int32_t position = positionOf(list, names, object);
    if (position < 0) return false;
    // Read after positionOf(), whose search has rebuilt a stale index, so that this value matches
    // the index's stamp. Read any earlier, it could differ, and removed() would give up.
    const std::uint64_t before = GameObject::nameEpoch();
    // A copy, because the object is gone by the time removed() needs its name to find the entry.
    const std::string objectName = object->getName();
    // The handle leaves the list before the object is popped and destroyed, so nothing that walks
    // the list meanwhile meets it. Positions held by callers may be wrong afterwards: in a list of
    // five, removing 1 puts the former entry 4 there.
    scene_detail::removeAt(list, static_cast<std::size_t>(position));
    if (scene.onStack() && pop) object->pop(0);
    object->release();
    delete object;
    // Comes after the delete because removed() stamps the index with the epoch as it stands at
    // that moment, and a later change of the epoch would make the index stale again.
    names.removed(list, before, objectName, static_cast<std::size_t>(position));
    return true;
}

// The named object of a list deleted; the message when there is none.
bool deleteNamed(Scene& scene, std::vector<GameObjectLink>& list, SceneNameIndex& names, const char* objectName,
                 const char* message) {
    GameObject* object = lookupIn(list, names, objectName, nullptr);
    if (!object) return engineLog().error(message, objectName ? objectName : "", scene.name);
    return deleteFrom(scene, list, names, object);
}

// Appends a made object, or logs why none was made.
GameObject* adopt(Scene& scene, std::vector<GameObjectLink>& list, SceneNameIndex& names, std::uint64_t before,
                  GameObject* made, const char* message, const char* objectName, const char* data) {
    // The epoch in before has to be read ahead of the call that made the object. Read after it, it
    // would no longer match the stamp if the creation moved the epoch on, and the index would be
    // rebuilt instead of extended.
    if (!made) {
        engineLog().error(message, objectName, data ? data : "", scene.name);
        return nullptr;
    }
    list.push_back(GameObjectLink::fromObject(made));
    namesAfterCreation(scene, names, list, before);
    return made;
}

}  // namespace

// State 6 holds the scene's objects still. Besides the model, light, particle and sprite lists,
// the phases below leave out the cameras, the physics step, the teleport points and pending
// lighting changes, while sounds, dialogs, sky and triggers go on.
bool objectsUpdateInState(std::int32_t stateIndex) { return stateIndex != 6; }
bool sceneTimeRunsInState(std::int32_t stateIndex) { return stateIndex != 6; }

// For callers that want only the object: the position found ends up in the local copy and is lost.
GameObject* Scene::lookupModel(const char* objectName, std::uint32_t start) const {
    std::int32_t index = static_cast<std::int32_t>(start);
    return lookupIn(models, modelNames, objectName, &index);
}
// The lookups are const, yet a search rebuilds a stale name index, so even a lookup can write to
// the scene's indexes.
GameObject* Scene::lookupModel(const char* objectName, std::int32_t* index) const {
    return lookupIn(models, modelNames, objectName, index);
}
GameObject* Scene::lookupParticle(const char* objectName, std::int32_t* index) const {
    return lookupIn(particles, particleNames, objectName, index);
}
GameObject* Scene::lookupSprite(const char* objectName, std::int32_t* index) const {
    return lookupIn(sprites, spriteNames, objectName, index);
}
GameObject* Scene::lookupGrid(const char* objectName, std::int32_t* index) const {
    return lookupIn(grids, gridNames, objectName, index);
}
GameObject* Scene::lookupLight(const char* objectName) const {
    return lookupIn(lights, lightNames, objectName, nullptr);
}

// First half of a rename: call this, change the name, then hand the returned epoch to
// namesAfterRename(). All five indexes are brought to the same epoch, so one value stands for them
// all.
std::uint64_t Scene::namesBeforeRename() const {
    modelNames.prepare(models);
    spriteNames.prepare(sprites);
    lightNames.prepare(lights);
    particleNames.prepare(particles);
    gridNames.prepare(grids);
    return GameObject::nameEpoch();
}

// Every index is told, since the object's list is not known here. The one that holds the object
// moves its entry, and the others only take the new epoch. The old name must be a copy made before
// the change, because the entry is found by its hash. If the new name repeats one in the list,
// that index is left stale and rebuilt at the next search.
void Scene::namesAfterRename(const GameObject& object, const std::string& oldName, std::uint64_t before) const {
    modelNames.renamed(models, before, object, oldName);
    spriteNames.renamed(sprites, before, object, oldName);
    lightNames.renamed(lights, before, object, oldName);
    particleNames.renamed(particles, before, object, oldName);
    gridNames.renamed(grids, before, object, oldName);
}

GameObject* Scene::createModel(const char* resourceName, const char* objectName, const Matrix34& placement,
                               std::uint32_t createFlags) {
    if (!objectName) return nullptr;
    // Refuses a duplicate and also brings the index up to date, so that the epoch read below
    // matches its stamp and the new name can be added without a rebuild. The other create methods
    // and addLightOf() rely on their lookup in the same way.
    if (lookupModel(objectName)) {
        engineLog().error("Object with name [%s] already exist in scene [%s]", objectName, name);
        return nullptr;
    }
    const std::uint64_t before = GameObject::nameEpoch();
    ModelDataManager* manager = modelDataManager();
    // An unknown resource is no failure yet: newInstance() is still called, with a null record and
    // the resource name.
    const ResourceRecord* record = manager && resourceName ? manager->findRecord(resourceName) : nullptr;
    Model* model = Model::newInstance(record, resourceName, id, objectName, false);
    if (!model) {
        engineLog().error("Cannot create model instance [%s] ( model data [%s]) in scene [%s]", objectName,
                          resourceName ? resourceName : "", name);
        return nullptr;
    }
    // The scene keeps no model that could not be created (its resource
    // missing or damaged).
    if (!model->create(placement, createFlags)) {
        engineLog().error("%s", kCriticalSceneError);
        engineLog().error("Fail to initialize object [%s](model [%s]) for scene [%s]", objectName,
                          resourceName ? resourceName : "", name);
        // The model has not been put in the list yet, so a plain delete is enough and the index
        // has no entry to take back.
        delete model;
        return nullptr;
    }
    models.push_back(GameObjectLink::fromObject(model));
    namesAfterCreation(*this, modelNames, models, before);
    // A model with a place in pvs.objects has its visibility from the current camera worked out at
    // once. A negative index means it has no place there, and cast to size_t it would become a
    // huge subscript.
    if (CameraCore* current = camera(); current && model->pvsAreaIndex >= 0)
        pvs.computeVisibility(*pvs.objects[static_cast<std::size_t>(model->pvsAreaIndex)], current->pvs);
    return model;
}

GameObject* Scene::createSprite(const char* objectName, const char* source, const Matrix34& pose) {
    if (!objectName) return nullptr;
    if (lookupSprite(objectName)) {
        engineLog().error("Sprite with name [%s] already exist in scene [%s]", objectName, name);
        return nullptr;
    }
    const std::uint64_t before = GameObject::nameEpoch();
    auto factory = sceneFactories().sprite;
    // A factory that was never set counts as a failed creation: made stays null and adopt() logs
    // the message.
    GameObject* made = factory ? factory(*this, objectName, source, pose) : nullptr;
    if (made) scene_detail::tick();
    return adopt(*this, sprites, spriteNames, before, made, " Cannot create sprite instance '%s' ( model data [%s]) in scene [%s]",
                 objectName, source);
}

GameObject* Scene::createParticle(const char* objectName, const char* data, const Matrix34& pose) {
    if (!objectName) return nullptr;
    if (lookupParticle(objectName)) {
        engineLog().error("Particle with name [%s] already exist: Name can't be duplicated", objectName);
        return nullptr;
    }
    const std::uint64_t before = GameObject::nameEpoch();
    auto factory = sceneFactories().particle;
    GameObject* made = factory ? factory(*this, objectName, data, pose) : nullptr;
    if (made) scene_detail::tick();
    // adopt() hands back null when nothing was made, which is why the result is tested again
    // before the push.
    made = adopt(*this, particles, particleNames, before, made,
                 "Cannot create particle instance [%s] ( particle data [%s]) in scene [%s]", objectName, data);
    // A particle made in a pushed scene is pushed when shown.
    if (made && (flags & kSceneOnStack) && !made->isHidden()) made->push();
    return made;
}

GameObject* Scene::createGrid(const char* objectName) {
    if (!objectName) return nullptr;
    if (lookupGrid(objectName)) {
        engineLog().error("Grid with name [%s] already exist in scene [%s]", objectName, name);
        return nullptr;
    }
    const std::uint64_t before = GameObject::nameEpoch();
    auto factory = sceneFactories().grid;
    GameObject* made = factory ? factory(*this, objectName) : nullptr;
    // Listed and logged here instead of through adopt(), whose message takes three names: a grid
    // has no data name to report.
    if (!made) {
        engineLog().error("Cannot create grid instance [%s] in scene [%s]", objectName, name);
        return nullptr;
    }
    grids.push_back(GameObjectLink::fromObject(made));
    namesAfterCreation(*this, gridNames, grids, before);
    return made;
}

PathGridRecord* Scene::findGridData() {
    if (!gameCore.pathGrids) return nullptr;
    // The manager cuts a name longer than 127 characters.
    char resource[sizeof(name) + 8];
    // Needs at most sizeof(name) + 5 bytes, the five letters of the prefix added to a name that
    // fills its array with its end mark. refreshGridObstacles() builds the same string to find
    // this record, so the two must stay alike.
    std::snprintf(resource, sizeof(resource), "%s%s", "grid_", name);
    PathGridRecord* record = gameCore.pathGrids->getOrCreate(resource);
    // The request is used up by the first call that gets this far, even when the record had
    // nothing loaded to release. Without a path grid manager the return above leaves it standing
    // for a later call.
    if (flags & kSceneRefreshGrid) {
        flags &= ~kSceneRefreshGrid;
        if (record->has(kResourceHeaderLoaded)) record->release();
    }
    return record;
}

bool Scene::deleteModel(const char* objectName) {
    GameObject* model = lookupModel(objectName);
    if (!model) return engineLog().error("Can't find model object [%s] in scene [%s]", objectName ? objectName : "", name);
    return deleteModel(model);
}

// True means deleted or put off. A model put off is still in the list and keeps its name, so
// createModel() refuses that name until the model is really gone. An object that is not a Model
// skips the special handling and is deleted like any other.
bool Scene::deleteModel(GameObject* object) {
    if (auto* model = dynamic_cast<Model*>(object)) {
        // A model in its render context is not freed while a pass holds
        // the render list: it waits for the scene's pending deletions.
        if ((model->stateWords[0] & kModelInContext) && gameCore.render &&
            (gameCore.render->renderList.flags & RenderList::FlagLocked)) {
            model->stateWords[0] |= kModelPendingDelete;
            return true;
        }
        // Done while the object still exists, so that the visibility data does not keep an entry
        // for a destroyed model.
        pvs.unregisterObject(object);
    }
    return deleteFrom(*this, models, modelNames, object);
}

bool Scene::deleteParticle(GameObject* object) { return deleteFrom(*this, particles, particleNames, object); }
bool Scene::deleteSprite(const char* objectName) {
    return deleteNamed(*this, sprites, spriteNames, objectName, "Can't find model object [%s] in scene [%s]");
}
bool Scene::deleteParticle(const char* objectName) {
    return deleteNamed(*this, particles, particleNames, objectName, "Can't find particle object [%s] in scene [%s]");
}
bool Scene::deleteGrid(const char* objectName) {
    GameObject* object = lookupIn(grids, gridNames, objectName, nullptr);
    if (!object) return engineLog().error("Can't find grid object [%s] in scene [%s]", objectName ? objectName : "", name);
    // A path object is registered only while its route is shown: one that
    // never was goes without a pop.
    auto* grid = dynamic_cast<Grid*>(object);
    // An object that is not a Grid is popped as usual. The last argument can only prevent a pop,
    // since deleteFrom() pops nothing unless the scene itself is pushed.
    return deleteFrom(*this, grids, gridNames, object, !grid || grid->resourcePushed());
}

Light* Scene::addLight(const char* lightName, const char* dataName, bool doNotPush) {
    return addLightOf(lightName, nullptr, dataName, doNotPush);
}

// A given record is used as it is. Without one the data is asked for by dataName, and without that
// by the light's own name: addLight("lamp", nullptr, false) uses the data called "lamp".
Light* Scene::addLightOf(const char* lightName, Y3LightData* record, const char* dataName, bool doNotPush) {
    if (!lightName) return nullptr;
    Log& log = engineLog();
    if (lookupLight(lightName)) {
        log.error("Can't add light [%s] to scene [%s]: Name already used", lightName, name);
        return nullptr;
    }
    const std::uint64_t before = GameObject::nameEpoch();
    Y3LightData* data = record ? record : lightDataManager().getOrCreate(dataName ? dataName : lightName);
    Light* light = Light::create(data, id, lightName);
    if (!light) {
        log.error("Can't add light [%s] to scene [%s]", lightName, name);
        return nullptr;
    }
    lights.push_back(GameObjectLink::fromObject(light));
    namesAfterCreation(*this, lightNames, lights, before);
    // In a scene that is not pushed the light is only listed, and pushLights() pushes it later.
    // With doNotPush it stays unpushed even in a pushed scene, which is why deleteLight() asks the
    // light and not the scene whether to pop.
    if (onStack() && !doNotPush) light->push();
    scene_detail::tick();
    return light;
}

bool Scene::deleteLight(GameObject* light) {
    Log& log = engineLog();
    if (!light) {
        log.error("Memory broken in GameObject index access");
        return log.error("Can't delete light [%s] from scene [%s]: Light not found", "NULL", name);
    }
    // The same order of steps as deleteFrom(): the search refreshes the index, the epoch and name
    // are saved, the handle leaves the list, and the index is told once the light is destroyed.
    // Only the test for the pop differs.
    if (const std::int32_t position = positionOf(lights, lightNames, light); position >= 0) {
        const std::uint64_t before = GameObject::nameEpoch();
        const std::string lightName = light->getName();
        scene_detail::removeAt(lights, static_cast<std::size_t>(position));
        if (auto* own = dynamic_cast<Light*>(light); own && own->onStack()) own->pop(0);
        light->release();
        delete light;
        lightNames.removed(lights, before, lightName, static_cast<std::size_t>(position));
        return true;
    }
    return log.error("Can't delete light [%s] from scene [%s]: Light not found", light->getName(), name);
}

// Each pushed light is popped before it is deleted. The handles stay in the list during the walk
// and go together at the end, so the list must not be used in between.
bool Scene::deleteAllLights() {
    for (GameObjectLink link : lights)
        if (auto* light = dynamic_cast<Light*>(resolve(link))) {
            if (light->onStack()) light->pop(0);
            delete light;
        }
    // The name index is not told. Its stamp holds the old size, so the next search sees the
    // difference and rebuilds it from the empty list.
    lights.clear();
    return true;
}

// Lights already pushed are passed over, so a second call pushes only what is missing. A light
// that fails is logged and the walk goes on, so false can mean that some lights were pushed and
// others not.
bool Scene::pushLights() {
    bool result = true;
    for (GameObjectLink link : lights) {
        auto* light = dynamic_cast<Light*>(resolve(link));
        if (!light) continue;
        if (!light->onStack() && !light->push())
            result = engineLog().error("Can't push light [%s] to scene [%s]", light->getName(), name);
        scene_detail::tick();
    }
    return result;
}

// The counterpart of pushLights(): lights that are not pushed are left alone, and one failure does
// not keep the rest from being popped.
bool Scene::popLights() {
    bool result = true;
    for (GameObjectLink link : lights)
        if (auto* light = dynamic_cast<Light*>(resolve(link)); light && light->onStack() && !light->pop(0))
            result = engineLog().error("Can't pop scene [%s] light [%s]", name, light->getName());
    return result;
}

bool Scene::initLights() {
    if (!resource || !resource->data)
        return engineLog().error("Can't initialize scene [%s] lights: Allocate scene data first", name);
    bool result = true;
    // A scene named after its data makes its lights of the records the
    // data's load made, while they are known, without finding them again.
    const bool dataNamed = std::strcmp(name, resource->name) == 0;
    const std::vector<std::unique_ptr<Y3Light>>& data = resource->data->lights;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // An empty place is skipped but still counted, because i also picks the matching record in
        // knownLightRecord().
        if (!data[i]) continue;
        Y3LightData* record = dataNamed ? resource->knownLightRecord(i) : nullptr;
        // A known record gives the light its name. Otherwise the name is built from the scene's
        // name and, as no data name is passed, also selects the light data.
        const Light* made = record ? addLightOf(record->name, record, nullptr, false)
                                   : addLight(lightRecordName(name, *data[i]).text, nullptr, false);
        // A name already in use counts as a failure too, but the remaining lights are still made.
        if (!made) result = false;
    }
    return result;
}

// True means too many lights, not success: the walk stops as soon as the list holds one more than
// twice lodLightsLimits[0]. With a limit of 4 the ninth match ends it, and out holds nine lights.
// A negative limit counts as 0, so the first match already returns true.
bool Scene::collectLightsInVolume(const Intersection& volume, std::uint32_t group, std::vector<Light*>& out) const {
    out.clear();
    const std::size_t limit = 2 * static_cast<std::size_t>(std::max(lodLightsLimits[0], 0));
    for (GameObjectLink link : lights) {
        auto* light = dynamic_cast<Light*>(resolve(link));
        // Both bits of kLightCollectable are required, and one of them is the pushed bit 0x20000,
        // so a light that is not pushed is never collected. Group 0 collects nothing, whatever
        // group the lights have.
        if (!light || (light->flags & kLightCollectable) != kLightCollectable || group == 0 || group != light->group)
            continue;
        // A light without bounds is not limited in space and is taken wherever the volume lies.
        if (const Intersection* bounds = light->bounds(); bounds && !bounds->intersects(volume)) continue;
        out.push_back(light);
        if (out.size() > limit) return true;
    }
    return false;
}

bool Scene::setDefaultLightSet(const char* set) {
    if (!requestLightSet(set))
        return engineLog().error("Can't set default scene lightset to [%s]: LightSet not found", set ? set : "");
    // Changes the default for the sky's current mode only; the sets of the other three modes stay
    // as they are.
    return lighting.setDefault(kCurrentLightMode, set);
}

bool Scene::setAreaLightSet(const char* area, const char* set) {
    LightArea* found = lighting.findArea(area);
    if (!found || !requestLightSet(set))
        return engineLog().error("Can't set area scene lightset to [%s]: LightSet not found", set ? set : "");
    const std::int32_t sky = skyLightMode();
    // A sky mode outside 0 to 3 falls back to 0, as the value is used as a subscript into the
    // area's four entries.
    const std::int32_t mode = sky >= 0 && sky < 4 ? sky : 0;
    // Copies at most 127 characters. The last byte of the array, zero from the entry's
    // initialiser, is not written here and ends a name that fills the rest.
    std::strncpy(found->entries[mode].name, set, sizeof(found->entries[mode].name) - 1);
    found->entries[mode].set = requestLightSet(set);
    // Nothing changes on the lights and models yet: the next applyLightingChange() makes them pick
    // their sets again.
    flags |= kSceneLightingDirty;
    return true;
}

bool Scene::setCameraLightSet(const char* cameraName, const char* set) {
    if (!requestLightSet(set))
        return engineLog().error("Can't set camera [%s] scene lightset to [%s]: LightSet not found",
                                 cameraName ? cameraName : "", set ? set : "");
    return lighting.setCameraLightSet(cameraName, kCurrentLightMode, set);
}

LightSet* Scene::lightSetForModel(GameObject& model) {
    Matrix34 pose = matrix34Identity();
    model.getWorldMatrix(pose);
    // The model's place is the point at elements 9 to 11 of its world matrix. Once an area
    // contains it, that area's answer is final: a null set from it is returned without trying the
    // default.
    if (LightArea* area = lighting.findAreaContaining(pose.m + 9))
        return lighting.getAreaLightSet(*area, kCurrentLightMode);
    return lighting.getDefault(kCurrentLightMode);
}

void Scene::invalidateLighting() {
    // Lights take their light sets from the scene's current ones, then the
    // models pick theirs (a linked light follows its model's set).
    for (GameObjectLink link : lights)
        if (GameObject* light = resolve(link)) light->invalidateLighting();
    for (GameObjectLink link : models)
        if (GameObject* model = resolve(link)) model->invalidateLighting();
}

void Scene::applyLightingChange() {
    // Either of the two bits 0x200000 and 0x400000 brings the pass. Only kSceneLightingDirty is
    // cleared afterwards, so another bit of the pair, once set, brings it again at the next call.
    if (!(flags & 0x00600000u)) return;
    invalidateLighting();
    flags &= ~kSceneLightingDirty;
}

// Does its work at once instead of waiting for the phases. Without a pending change the first step
// does nothing, but the light volumes and the models' lighting are still brought up to date.
void Scene::settleLighting() {
    applyLightingChange();
    // The lights' volumes first: the elements take the lights that reach them.
    for (GameObjectLink link : lights)
        if (auto* light = dynamic_cast<Light*>(resolve(link))) light->settleInfluence();
    for (GameObjectLink link : models)
        if (auto* model = dynamic_cast<Model*>(resolve(link))) model->refreshLighting();
}

bool Scene::updateList(std::vector<GameObjectLink>& list, const UpdateSchedule& schedule, const CurrentTime& time,
                       std::uint32_t group, int phase) {
    bool result = true;
    const bool everyObject = (flags & kSceneUpdateAll) != 0;
    // Size and entry are read anew on each turn, so objects added by an update are reached and a
    // moved storage does no harm. Removing an entry at or before i would pull the last one into a
    // place already passed and skip it, which is one reason deletions wait until after the walk.
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::uint8_t mask = schedule.mask(static_cast<std::int32_t>(i), everyObject);
        GameObject* object = resolve(list[i]);
        if (!object) continue;
        auto* state = dynamic_cast<SceneObjectFlags*>(object);
        // Any non-zero group counts as the second, and an object without SceneObjectFlags belongs
        // to the first. Each object is thus updated in exactly one of the two walks that
        // updatePhase() makes.
        const std::uint32_t objectGroup = state && state->updateGroup() ? 1 : 0;
        if (objectGroup != group) continue;
        bool done = true;
        switch (phase) {
            case 0: done = object->updatePhase0(time, mask); break;
            case 1: done = object->updatePhase1(time, mask); break;
            case 2: done = object->updatePhase2(time, mask); break;
            default: done = object->updatePhase3(time, mask); break;
        }
        if (!done) result = false;
    }
    return result;
}

bool Scene::updatePhase(const CurrentTime& time, int phase) {
    bool result = true;
    // Read once for the whole phase, so a state change made by one of the objects does not leave
    // the phase half done.
    const bool objects = objectsUpdateInState(scene_detail::stateIndex());
    // The group is the outer loop: the first-group objects of every list are finished before a
    // second-group object of any list starts, so the second group can build on what the first did
    // in this phase.
    for (std::uint32_t group = 0; group < 2; ++group) {
        if (objects) {
            if (!updateList(models, schedules[ScheduleModels], time, group, phase)) result = false;
            if (!updateList(lights, schedules[ScheduleLights], time, group, phase)) result = false;
            if (!updateList(particles, schedules[ScheduleParticles], time, group, phase)) result = false;
            if (!updateList(sprites, schedules[ScheduleSprites], time, group, phase)) result = false;
        }
        for (std::uint32_t list = 0; list < kSceneSoundLists; ++list)
            if (!updateList(sounds[list], schedules[ScheduleSounds + list], time, group, phase)) result = false;
    }
    return result;
}

bool Scene::updatePhase0(const CurrentTime& time, std::int32_t) {
    // The model passes: bits 0x1 and 0x8 on one turn in 40, bit 0x2 (the
    // reflecting surfaces hand the camera their mirror planes) on every
    // turn while the current video mode draws the water's reflection.
    UpdateSchedule& modelSchedule = schedules[ScheduleModels];
    modelSchedule.pairs[0].period = 40;
    modelSchedule.pairs[3].period = 40;
    // (Without a device there is no display mode, and nothing to reflect.)
    TextureEnvironment& environment = textureEnvironment();
    const VideoSetup& mode = environment.videoSetup();
    const bool reflection =
        environment.device() && mode.details > 0 && mode.water > 0 && mode.waterReflection == 1;
    modelSchedule.pairs[1].period = reflection ? 1 : -1;
    // The schedules move on here and in none of the other phases, so all four phases of a frame
    // work on the same turn. This phase therefore has to run first.
    for (UpdateSchedule& schedule : schedules) schedule.advance();
    const bool result = updatePhase(time, 0);
    // Cleared only after the walk, because updateList() reads it for every list. The later phases
    // then go by the schedules again.
    flags &= ~kSceneUpdateAll;
    // Standing objects keep their shadows: the records keep their weights
    // and take the cells the frame draws them in.
    if (objectsUpdateInState(scene_detail::stateIndex())) SoftShadow::render(shadows, time);
    else SoftShadow::placeCells(shadows);
    return result;
}

bool Scene::updatePhase1(const CurrentTime& time, std::int32_t) {
    updateAmbientSounds();
    // Dialogs are updated in this phase only, and only those of the first group. They come before
    // the cameras and the other objects.
    bool result = updateList(dialogs, schedules[ScheduleDialogs], time, 0, 1);
    if (objectsUpdateInState(scene_detail::stateIndex())) updateCameras(time);
    if (!updatePhase(time, 1)) result = false;
    // Deletions asked for during the walk happen after it.
    std::vector<std::string> pending;
    for (GameObjectLink link : models)
        if (GameObject* model = resolve(link); model && dynamic_cast<SceneObjectFlags*>(model) &&
                                               (dynamic_cast<SceneObjectFlags*>(model)->stateFlags() &
                                                kModelPendingDeleteFlag))
            pending.emplace_back(model->getName());
    // Deleting moves entries of the list, so the models are gathered first and deleted here. Names
    // are looked up again each time: one that is already gone gives a log message, not a dead
    // pointer. While the render list is locked, deleteModel() may put a model off again; its flag
    // then stays set and the next frame tries once more.
    for (const std::string& modelName : pending) deleteModel(modelName.c_str());
    // The models' motions of this frame reach the physics world, which then
    // steps; the models take its poses at their next update.
    if (PhysicsScene* physics = physicsSceneOf(this); physics && objectsUpdateInState(scene_detail::stateIndex()))
        physics->updatePhase1(time, 0);
    for (std::uint32_t list = 0; list < kSceneSoundLists; ++list) {
        for (std::size_t i = 0; i < sounds[list].size();) {
            auto* sound = dynamic_cast<SceneObjectFlags*>(resolve(sounds[list][i]));
            // A sound that refuses its deletion keeps its place; the walk
            // goes on past it.
            if (sound && (sound->stateFlags() & kSoundPendingDeleteFlag) &&
                deleteSoundAt(list, static_cast<std::int32_t>(i))) {
                // Other entries may have moved after a deletion, so the walk starts over. A sound
                // that refused is then asked again: with one refusing at 0 and one deleted at 2,
                // the sound at 0 is tried twice. Stepping past a refusal is what lets the loop
                // end.
                i = 0;
            } else {
                ++i;
            }
        }
    }
    return result;
}

bool Scene::updatePhase3(const CurrentTime& time, std::int32_t) {
    if (objectsUpdateInState(scene_detail::stateIndex()) && !gameCore.scene_isDialogActive())
        updateTeleportPoints(time);
    if (sky) sky->update(time);
    // The result is not passed on: this phase reports true even when an object's update failed.
    updatePhase(time, 3);
    // Last of all, so the triggers work with the objects as their final phase left them. Unlike
    // the sky, triggers is not tested for null and must exist before the first frame.
    triggers->update();
    return true;
}

bool Scene::updatePhase2(const CurrentTime& time, std::int32_t) {
    bool result = true;
    // Done before the walk, so the objects updated below already have their new light sets. In
    // state 6 the request stays pending until the objects run again.
    if (objectsUpdateInState(scene_detail::stateIndex())) applyLightingChange();
    if (!updatePhase(time, 2)) result = false;
    dropFinishedBlendLists();
    // The bit set when the scene initialised asks its particles, once, to
    // pre-simulate a period at their next update.
    if (flags & kSceneParticleRefresh) {
        for (GameObjectLink link : particles)
            if (auto* particle = dynamic_cast<SceneObjectFlags*>(resolve(link)))
                particle->stateFlags() |= kParticlePreSimulate;
        // Particles created after this point are not asked, as the request is spent on those
        // listed now.
        flags &= ~kSceneParticleRefresh;
    }
    refreshGridObstacles(time);
    return result;
}

// Blocks the path grid cells under physics obstacles and frees those the obstacles have left.
// gridObstacles[0] remembers what the last refresh blocked, in ascending order, and
// gridObstacles[1] is working space.
void Scene::refreshGridObstacles(const CurrentTime& time) {
    const double now = time.game.time;
    // A negative time means the clock has not started. The first call only notes the time: with a
    // period of 2 and a first call at 10, the work is first done at 12.
    if (lastGridRefresh < 0.0) {
        lastGridRefresh = now;
        return;
    }
    if (now - lastGridRefresh < static_cast<double>(sceneSettings.gridUpdatePeriod)) return;
    // Noted before the returns below, so a scene without physics or a loaded grid is also asked
    // only once per period.
    lastGridRefresh = now;
    PhysicsScene* physics = physicsSceneOf(this);
    // Without a physics scene there is nothing to block, and nothing to free
    // unless an earlier refresh blocked cells.
    if (!physics && gridObstacles[0].empty()) return;
    // Only a grid something has loaded: a scene without one is not asked
    // for its file every period.
    if (!gameCore.pathGrids) return;
    char resource[sizeof(name) + 8];
    std::snprintf(resource, sizeof(resource), "%s%s", "grid_", name);
    auto* record = static_cast<PathGridRecord*>(gameCore.pathGrids->findRecord(resource));
    Y3GridData* grid = record ? record->grid() : nullptr;
    if (!grid) return;
    std::vector<std::uint32_t>& blocked = gridObstacles[0];
    std::vector<std::uint32_t>& found = gridObstacles[1];
    // Cells listed for grid data read again since hold nothing of ours.
    if (gridObstacleData != grid) blocked.clear();
    gridObstacleData = grid;
    found.clear();
    // Without a physics scene the list stays empty, nothing is kept, and every cell blocked
    // earlier is freed below.
    if (physics) physics->gridObstacleCells(*grid, found);
    // Only cells free in the grid's own data, or blocked by the last
    // refresh, are taken: an obstacle over a cell blocked by the grid never
    // frees it when it goes.
    std::vector<std::uint32_t> kept;
    kept.reserve(found.size());
    // The cells have to come in ascending order: kept takes over the order of found, and both the
    // binary search and the set difference need sorted lists.
    for (std::uint32_t id : found) {
        const GridCell* cell = grid->cellOf(id);
        if (!cell) continue;
        if (!(cell->height & kGridBlockedBit) || std::binary_search(blocked.begin(), blocked.end(), id))
            kept.push_back(id);
    }
    std::vector<std::uint32_t> freed;
    // If the last refresh blocked 3 and 7, and the obstacles now cover 7, 9 and 12, where 12 is
    // blocked by the grid itself, then 7 and 9 are kept and only 3 is freed.
    std::set_difference(blocked.begin(), blocked.end(), kept.begin(), kept.end(), std::back_inserter(freed));
    grid->setBlocked(freed, false);
    grid->setBlocked(kept, true);
    // The kept cells become the record that the next refresh compares with. Leaving out a blocked
    // cell here would make it look like one of the grid's own, and it would never be freed.
    blocked.swap(kept);
    found.clear();
}
