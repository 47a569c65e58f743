/*
 * Carries a scene model through its life: creation from a pose and a resource, entry into the
 * drawing context, the per-frame steps, and release. Creation splits the scale off the pose,
 * builds elements, lights and particles from the resource and attaches physics; push then makes
 * the model active and pop undoes that. Within a frame, preparation picks detail levels and takes
 * root motion, the update moves the model and its animation, and the deferred step refreshes waves
 * and lighting. These steps talk to each other through two words of state flags, where "dirty"
 * bits put work off until it is needed.
 */
#include "model/Model.h"

#include <cstdio>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "animation/BoneTransform.h"
#include "animation/ModelMorph.h"
#include "app/GameCore.h"
#include "foundation/IniFile.h"
#include "foundation/SettingsReader.h"
#include "control/Character.h"
#include "control/ControlSettings.h"
#include "control/ModelController.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "effects/Light.h"
#include "effects/LightSetLibrary.h"
#include "foundation/Matrix.h"
#include "foundation/TimeCore.h"
#include "model/ModelContext.h"
#include "model/ModelDataManager.h"
#include "render/RenderCore.h"
#include "render/VideoSetup.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "scene/SceneLighting.h"
#include "render/Material.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "scene/NpcRandomizer.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

namespace {

// One block shared by all models. It is filled from the settings and can be changed through
// mutableSettings.
ModelSettings modelSettings;

}  // namespace

void Model::readConfig() {
    // Without a settings file the block keeps the values it has.
    if (!gameCore.settings) return;
    IniFile& ini = *gameCore.settings;
    ModelSettings& s = modelSettings;
    readSetting(ini.getCategory("debug"), "debug_model_name", s.debugModelName, "hero");
    IniCategory& ffp = ini.getCategory("render_ffp");
    readSetting(ffp, "max_ffp_model_lights", s.maxFfpModelLights, 4);
    IniCategory& render = ini.getCategory("render");
    readSetting(render, "enable_lod1_footsteps", s.enableLod1Footsteps, true);
    readSetting(render, "enable_lod1_sounds", s.enableLod1Sounds, false);
    readSetting(render, "enable_lod1_particles", s.enableLod1Particles, false);
    readSetting(render, "enable_lod2_footsteps", s.enableLod2Footsteps, false);
    readSetting(render, "enable_lod2_sounds", s.enableLod2Sounds, false);
    readSetting(render, "enable_lod2_particles", s.enableLod2Particles, false);
    readSetting(render, "lightarea_test_shere_radius", s.lightAreaTestSphereRadius, 1.0f);
    readSetting(ffp, "enable_ffp_animation_lod_update", s.enableFfpAnimationLodUpdate, false);
    // Default update periods by detail level: 1 for level 0, 2 for level 1, 4 for level 2.
    const std::int32_t periods[3] = {1, 2, 4};
    for (int lod = 0; lod < 3; ++lod) {
        char key[48];
        // Level 1 gives the key "ffp_animation_lod_update_period[1]", whose default is 2.
        std::snprintf(key, sizeof(key), "ffp_animation_lod_update_period[%d]", lod);
        readSetting(ffp, key, s.ffpAnimationLodUpdatePeriod[static_cast<std::size_t>(lod)], periods[lod]);
    }
    readFixedFunctionSettings();
}

void Model::readFixedFunctionSettings() {
    if (!gameCore.settings) return;
    IniCategory& ffp = gameCore.settings->getCategory("render_ffp");
    ModelSettings& s = modelSettings;
    // A fresh block supplies the wave defaults, so values changed at run time are not taken for
    // defaults when this is read again.
    const ModelSettings defaults;
    for (int n = 0; n < 3; ++n) {
        char key[48];
        std::snprintf(key, sizeof(key), "ffp_water_wave_scale%d", n);
        readSetting(ffp, key, s.ffpWaterWaveScale[n], defaults.ffpWaterWaveScale[n]);
        std::snprintf(key, sizeof(key), "ffp_water_wave_speedX%d", n);
        readSetting(ffp, key, s.ffpWaterWaveSpeedX[n], defaults.ffpWaterWaveSpeedX[n]);
        std::snprintf(key, sizeof(key), "ffp_water_wave_speedY%d", n);
        readSetting(ffp, key, s.ffpWaterWaveSpeedY[n], defaults.ffpWaterWaveSpeedY[n]);
    }
    readSetting(ffp, "ffp_water_wave_blend_speed", s.ffpWaterWaveBlendSpeed, 4.0f);
    readSetting(ffp, "ffp_water_wave_blend_amp", s.ffpWaterWaveBlendAmp, 0.1f);
    readSetting(ffp, "ffp_water_wave_blend_base", s.ffpWaterWaveBlendBase, 0.5f);
    readSetting(ffp, "ffp_disable_overlay_render", s.ffpDisableOverlayRender, false);
    readSetting(ffp, "ffp_disable_lighting", s.ffpDisableLighting, false);
    readSetting(ffp, "ffp_disable_water_ambient", s.ffpDisableWaterAmbient, false);
    readSetting(ffp, "ffp_disable_water_lightpass", s.ffpDisableWaterLightpass, true);
}

ModelSettings& Model::mutableSettings() { return modelSettings; }

const ModelSettings& Model::settings() { return modelSettings; }

namespace {

// A name begins with a prefix when its bytes equal the prefix's bytes up
// to the prefix's end (at most 128 characters).
bool beginsWith(const char* text, const char* prefix) {
    // The comparison is case-sensitive: "npc_" matches "npc_guard" but neither "NPC_guard" nor
    // "npc2_guard".
    return std::strncmp(text, prefix, std::min<std::size_t>(std::strlen(prefix), 128)) == 0;
}


}  // namespace

// Records names and starting state and nothing more: no resource is requested and no element
// exists until create is called.
Model::Model(const char* objectName, const char* resource, std::uint32_t scene)
    : GameObject(objectName), sceneLink(scene), worldMatrix(matrix34Identity()),
      inverseWorldMatrix(matrix34Identity()) {
    copyName(resourceName, sizeof(resourceName), resource);
    NameTable4::init(properties);
    // The dirty bits start set, so the first refresh works out the light set and the lights
    // instead of trusting empty ones.
    stateWords[0] = kModelShown | kModelActive | kModelLightSetDirty | kModelPlaceDirty | kModelLightsDirty;
    stateWords[1] = kModelVisiblePhase;
    if (gameCore.settings) {
        IniCategory& character = gameCore.settings->getCategory("character");
        readSetting(character, "interest_distance", interestDistance, 4.0f);
    }
    // The debug bit set here later keeps such a model out of the scene's visibility areas, unless
    // it receives shadows.
    if (beginsWith(name, "grid_")) {
        stateWords[0] |= kModelGridDebug;
        Scene* owner = this->scene();
        engineLog().info("Registered path finding grid debug render object [%s] in scene", name);
        (void)owner;
    }
}

Model* Model::newInstance(const ResourceRecord* record, const char* resource, std::uint32_t scene,
                          const char* objectName, bool noName) {
    // A record already marked unavailable yields no model at all; without a record the check is
    // left to create.
    if (record && record->has(kResourceUnavailable)) {
        engineLog().error("Resource for model [%s] is invalid", resource ? resource : "");
        return nullptr;
    }
    // An empty name matters later: create requests no resource for an unnamed model. The new
    // object is handed out as a bare pointer.
    return new Model(noName ? "" : objectName, resource ? resource : "", scene);
}

Model::~Model() { release(); }

bool Model::resourceDamaged() const {
    // A placeholder resource doesn't count as damaged, even when it is marked unavailable.
    return resource && resource->has(kResourceUnavailable) && !resource->has(kResourcePlaceholder);
}

Scene* Model::scene() const {
    if (!gameCore.objects) return nullptr;
    // The scene is looked up by link on each call, so the model holds no pointer to it; the type
    // is checked before the cast. Callers must expect null.
    GameObject* object = gameCore.objects->getObject(GameObjectLink{sceneLink});
    return object && object->getType() == ObjectScene ? static_cast<Scene*>(object) : nullptr;
}

std::uint32_t Model::getSceneLink() const { return sceneLink; }

Y3ModelDefault* Model::meshModel() const {
    // The kind is tested before the cast, so a resource of another kind answers null just as a
    // missing one does.
    if (!resource || !resource->model || resource->model->kind() != kModelKindDefault) return nullptr;
    return static_cast<Y3ModelDefault*>(resource->model.get());
}

bool Model::beginsWithNpcPrefix(std::int32_t* group) const {
    // Answers 1 for "npc_" and "pb_npc_", 2 for "npc2_" and "pb_npc2_", and 0 otherwise. The
    // underscore keeps the groups apart: "npc2_a" doesn't begin with "npc_".
    const std::int32_t found = beginsWith(name, "npc_") || beginsWith(name, "pb_npc_")     ? 1
                               : beginsWith(name, "npc2_") || beginsWith(name, "pb_npc2_") ? 2
                                                                                           : 0;
    // Written even when no prefix matched, so the caller's variable ends up as 0.
    if (group) *group = found;
    return found != 0;
}

Matrix34 Model::placeAt(const Matrix34& pose) {
    Matrix34 out = pose;
    for (int row = 0; row < 3; ++row) {
        // The length of an axis row is the scale along that axis. A row (0, 2, 0) stores scale 2
        // and leaves (0, 1, 0) in the result; a zero row stays zero and is not divided.
        const float length = vector3Length(pose.m + row * 3);
        scale[row] = length;
        if (length > 0.0f)
            for (int k = 0; k < 3; ++k) out.m[row * 3 + k] = pose.m[row * 3 + k] / length;
    }
    // This passes the present matrix, not the new pose. Callers such as create apply the returned
    // pose themselves.
    setWorldMatrix(worldMatrix);
    // The controller gets the pose without its scale, which lives in the scale field alone.
    if (controller) controller->setPose(out, CurrentTime(-1.0).game.time);
    return out;
}

// Bit 1 of the flags drops the property rules and bit 2 creates the model hidden. When the
// resource can't be used the model is left without one and false is returned, before any
// registration in the scene.
bool Model::create(const Matrix34& pose, std::uint32_t createFlags) {
    const Matrix34 placed = placeAt(pose);
    // Stored directly, so the matrix is already in place while elements, particles and lights are
    // built; setWorldMatrix follows once they exist.
    worldMatrix = placed;
    // An unnamed model skips the resource and everything built from it, but still goes through the
    // registration and the steps after it.
    if (name[0]) {
        ModelDataManager* manager = modelDataManager();
        resource = manager ? manager->requestHeader(resourceName) : nullptr;
        if (!meshModel()) {
            // A resource the packages hold whose header can't be read is
            // said so: it is there, damaged, not missing.
            const ResourceRecord* held = manager ? manager->findRecord(resourceName) : nullptr;
            resource = nullptr;
            if (held && ResourceManagerBase::isStored(*held))
                return engineLog().error("Can't create model [%s]: its resource is in the packages but can't be read",
                                         resourceName);
            return engineLog().error("Can't create model [%s]: resource not found", resourceName);
        }
        Y3ModelDefault& model = *meshModel();
        properties = model.properties;
        Scene* owner = scene();
        const std::int32_t slot = owner ? owner->skyLightMode() : 0;
        // The scene's sky light mode picks one of four light set names. Mode 2 takes the third; a
        // mode such as -1 or 5, or a missing scene, falls back to the first.
        copyName(lightSetName, sizeof(lightSetName), properties.lightSets[slot >= 0 && slot < 4 ? slot : 0]);
        initElements(-1);
        createParticles(placed);
        createLights(placed);
    }
    // A negative index means "in no area", which later code tests before it updates or unregisters
    // the object.
    pvsAreaIndex = -1;
    setWorldMatrix(placed);
    Scene* owner = scene();
    // Grid debug models and those marked as outside visibility areas are not registered, except
    // when they have the shadow receiver bit.
    const bool outOfPvs = (stateWords[0] & (kModelOutOfPvs | kModelGridDebug)) && !(stateWords[0] & kModelShadowReceivers);
    if (owner && !outOfPvs) owner->pvs.registerObject(this);
    // The model is hidden but otherwise fully built, so showing it later needs no second creation.
    if (createFlags & 2) stateWords[0] &= ~kModelShown;
    updateLightSet();
    stateWords[0] |= kModelCreated;
    setTextureSet(static_cast<std::int32_t>(properties.textureSet));
    if (createFlags & 1) properties.clearRules();
    if (owner && pvsAreaIndex >= 0) owner->pvs.updateObject(pvsAreaIndex, true);
    // A step of zero builds the first pose without advancing time. It comes before the action
    // items and the physics, which are set up on a model that already has a pose.
    const CurrentTime still = CurrentTime::copyWithStep(CurrentTime(), 0.0);
    animation.prepare(still, false);
    animation.update(still, true, false);
    updateActionItems();
    // A null name means that the physics model is looked up under the model's resource name.
    return attachPhysics(nullptr);
}

// Brings the model into the drawing context. Models hidden on purpose answer true without being
// pushed, so that their scene carries on. After the context push a failing part just lowers the
// result and the rest still runs, which leaves pop with a whole model to undo.
bool Model::push() {
    Log& log = engineLog();
    if (stateWords[0] & kModelInContext) return log.error("Can't push object [%s] twice", name);
    std::int32_t group = 0;
    if (beginsWithNpcPrefix(&group)) {
        const std::int32_t details = textureEnvironment().videoSetup().details;
        // Detail level 0 hides both groups and level 1 hides group 2 only; from level 2 on both
        // are kept.
        if (details == 0 || (details == 1 && group == 2)) {
            log.message("NPC optimization: Hide object [%s]", name);
            stateWords[1] &= ~kModelVisiblePhase;
            return true;
        }
        if (!isShown()) {
            log.message("NPC optimization: Restore object [%s]", name);
            // Undoes a hiding from an earlier push at a lower detail level. The test for a visible
            // model further down still applies.
            stateWords[1] |= kModelVisiblePhase;
        }
    }
    // A model that an earlier push hid (its resource is damaged) stays
    // hidden, and its scene pushes on: that push said why.
    if (hiddenAsDamaged && !isShown()) return true;
    // A resource whose data failed to load (a damaged or missing file) has
    // nothing to show: the model stays in its scene hidden, and the scene
    // goes on. A restored model of it comes here first too.
    if (resourceDamaged() && (stateWords[0] & kModelShown)) {
        log.error("Can't show model [%s]: resource [%s] is damaged", name, resource->name);
        stateWords[1] &= ~kModelVisiblePhase;
        hiddenAsDamaged = true;
        return true;
    }
    if (!isShown()) return log.error("Can't push invisible model: push only at visible phase");
    hiddenAsDamaged = false;
    // A refused context push leaves the model unpushed: nothing of the
    // push has happened yet, and nothing more is done.
    if (!ModelContext::push(resource, *this)) return false;
    // The first push loads the resource's data and makes its device data;
    // a resource that cannot load is logged by the manager and draws
    // nothing.
    if (ModelDataManager* manager = modelDataManager(); manager && !resource->has(kResourceAllocated))
        manager->acquire(resource->name);
    bool result = true;
    Scene* owner = scene();
    // Only a model registered in an area has a place to refresh there.
    if (owner && pvsAreaIndex >= 0) owner->pvs.updateObject(pvsAreaIndex, false);
    registerShadowReceiver();
    for (std::size_t e = 0; e < elements.size(); ++e) {
        ModelElement& element = elements[e];
        // Disabled elements are skipped and don't count as failures.
        if (!(element.flags & kElementEnabled)) continue;
        if (!element.push())
            result = log.error("Can't push %i element from model [%s]", static_cast<std::int32_t>(e), name);
    }
    registerShadowCaster();
    // A skeleton with a "bip01" bone marks a player-like model, but one named as an NPC is left
    // out.
    if (findBone("bip01") >= 0 && !beginsWithNpcPrefix()) stateWords[0] |= kModelPlayerLike;
    if (!animation.push()) result = false;
    if (controller && !controller->onPush()) result = false;
    if (morph && !morph->resourcePushed() && !morph->push()) result = false;
    // Marks a push in which each part succeeded. A partial push lacks this bit, yet pop still
    // accepts it, since pop tests the context bit.
    if (result) stateWords[0] |= kModelPushed;
    else stateWords[0] &= ~kModelPushed;
    if (pvsAreaIndex >= 0) stateWords[0] |= kModelPlaceDirty;
    // What was worked out before the model left the context may be stale, so lights, light set and
    // physics boxes are all due again in the next frame.
    stateWords[0] |= kModelLightsDirty | kModelLightSetDirty | kModelPhysicsDirty | kModelActive;
    if (findBone("bip01") >= 0) stateWords[0] |= kModelHasRoot;
    enableAttachedLights(true);
    if (stateWords[0] & kModelDefaultRule) {
        // Cleared before the rule is played, so the default rule starts once and not at each later
        // push.
        stateWords[0] &= ~kModelDefaultRule;
        properties.resetRuleSlots();
        playPropertyRule(0);
    }
    // The wave values are read later, in the deferred step, once the model has been drawn.
    stateWords[1] |= kModelWavesDirty;
    return result;
}

// Takes the model out of the context. A part that fails lowers the result but doesn't stop the
// others, so the model never stays half active.
bool Model::pop(std::uint32_t releaseFlag) {
    Log& log = engineLog();
    if (!(stateWords[0] & kModelInContext)) {
        // A model that its push hid (its resource is damaged) was never
        // pushed: there is nothing to pop, and its scene pops whole.
        if (hiddenAsDamaged) return true;
        return log.error("Can't pop object [%s]: push first", name);
    }
    stateWords[0] &= ~kModelPushed;
    // Shadow registrations go before the context pop, while the model is still part of the
    // context.
    setShadowCaster(false);
    setShadowReceiver(false);
    bool result = ModelContext::pop(resource, *this);
    for (ModelElement& element : elements) element.pop(releaseFlag != 0);
    if (!animation.pop()) result = false;
    if (controller && !controller->onPop()) result = false;
    enableAttachedLights(false);
    if (morph && morph->resourcePushed() && !morph->pop()) result = false;
    // Inactive and not drawn: the frame steps that test these bits leave the model alone until the
    // next push.
    stateWords[0] &= ~(kModelActive | kModelDrawnThisFrame);
    stateWords[1] &= ~kModelHighH2;
    return result;
}

// Logs the problems it finds one after the other instead of stopping at the first, and answers
// false if there was any. Detail level indices must lie between 0 and 2.
bool Model::validate() {
    Log& log = engineLog();
    bool result = true;
    for (const ModelElement& element : elements)
        if (element.lodIndex < 0 || element.lodIndex > 2) result = log.error("Object element lod index is invalid");
    if (elements.empty()) result = log.error("Fail to validate object: Object must has at least 1 element");
    if (!name[0]) return log.error("Fail to validate object: Object must have a name");
    return result;
}

// Binary search, which needs the bones sorted by name in byte order. A miss returns the complement
// of the insertion point and is therefore negative. With bones "a", "c", "e", "c" gives 1; "d"
// moves low to 2, then high to 2, and gives ~2, which is -3. Callers test for 0 or more.
std::int32_t Model::findBone(const char* boneName) {
    const std::vector<SkeletonBone>& skeleton = animation.skeleton.bones;
    const std::int32_t count = static_cast<std::int32_t>(skeleton.size());
    if (count < 1) return -1;
    std::int32_t low = 0, high = count;
    while (low < high) {
        const std::int32_t mid = (low + high) / 2;
        // An empty or null name matches no bone: the search runs off the end and, with three
        // bones, returns ~3, which is -4.
        if (!boneName || !boneName[0]) {
            low = mid + 1;
            continue;
        }
        const int order = std::strncmp(skeleton[static_cast<std::size_t>(mid)].name, boneName, 128);
        if (order == 0) return mid;
        if (order > 0) high = mid;
        else low = mid + 1;
    }
    return ~low;
}

bool Model::getBoneWorldMatrix(std::int32_t bone, Matrix34& out) {
    // Both bounds: a bone index past the skeleton is refused like a
    // negative one.
    const std::vector<SkeletonBone>& skeleton = animation.skeleton.bones;
    if (bone < 0 || bone >= static_cast<std::int32_t>(skeleton.size())) return false;
    const Matrix34& local = animation.skeleton.pose(static_cast<std::size_t>(bone)).world;
    // The scale moves the bone's position but is kept out of its axes. With scale 2, a model at
    // (5, 0, 0) without rotation puts a bone at (0, 1, 0) at (5, 2, 0), and its axes keep their
    // length.
    Matrix34 scaled = worldMatrix;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) scaled.m[row * 3 + k] *= scale[row];
    Matrix34 position = matrix34Identity();
    for (int k = 0; k < 3; ++k) position.m[9 + k] = local.m[9 + k];
    const Matrix34 placed = multiplyTransforms(position, scaled);
    Matrix34 axes = local;
    axes.m[9] = axes.m[10] = axes.m[11] = 0.0f;
    Matrix34 unscaled = worldMatrix;
    // Position is dropped from both factors here, so this product yields orientation alone; the
    // scaled position is written over it afterwards.
    unscaled.m[9] = unscaled.m[10] = unscaled.m[11] = 0.0f;
    out = multiplyTransforms(axes, unscaled);
    for (int k = 0; k < 3; ++k) out.m[9 + k] = placed.m[9 + k];
    return true;
}

bool Model::getMappedBoneWorldMatrix(std::int32_t record, Matrix34& out) {
    const std::vector<SkeletonBone>& skeleton = animation.skeleton.bones;
    if (record < 0 || record >= static_cast<std::int32_t>(skeleton.size())) return false;
    // The skeleton record's tracked-bone index is the bone it maps to.
    const std::int32_t mapped = skeleton[static_cast<std::size_t>(record)].tracked;
    // A negative tracked index means that the record maps to no bone.
    return mapped >= 0 && getBoneWorldMatrix(mapped, out);
}

void Model::getHeadMatrix(Matrix34& out) {
    // A missing head bone gives a negative index, which the lookup refuses, so the model's own
    // matrix stands in and the caller always gets a usable result.
    if (!getBoneWorldMatrix(findBone("bip01 head"), out)) out = worldMatrix;
}

bool Model::playPropertyRule(std::int32_t slot) {
    if (slot < 0 || slot >= 16) return engineLog().error("Can't play property rule %i of model [%s]: no such slot", slot, name);
    const std::int32_t rule = properties.ruleSlots[slot];
    // A negative number marks an empty slot, which is a success with nothing to play.
    if (rule < 0) return true;
    if (rule >= static_cast<std::int32_t>(properties.rules.size()))
        return engineLog().error("Can't play property rule %i of model [%s]: no such rule", rule, name);
    bool result = true;
    for (const ModelPropertyAnimation& animation : properties.rules[static_cast<std::size_t>(rule)].animations) {
        char text[160];
        // The rule is turned into sequence text, so it takes the same path as a script's request.
        // Name "walk" at speed 1 becomes "[walk ,1.000000]".
        std::snprintf(text, sizeof(text), "[%s ,%f]", animation.name.c_str(), static_cast<double>(animation.speed));
        // A failed animation doesn't stop the ones after it; only the result shows it.
        if (!playSequence(text)) result = false;
    }
    return result;
}

// Makes a companion keep up with the scene's main character. A positive walk_distance means
// follow, 0 means stop once, and a negative value means that nothing is followed. A companion that
// is out of sight and too far away is teleported instead of walking.
bool Model::followMainCharacter(const CurrentTime& time) {
    Scene* owner = scene();
    GameObject* leader = owner ? owner->mainCharacterObject() : nullptr;
    if (walk_distance > 0.0f && !(stateWords[0] & kModelMainCharacter)) {
        auto* main = dynamic_cast<Model*>(leader);
        if (!main) return false;
        // A model on screen is not teleported, so the jump can't be seen.
        const bool drawnNow = (stateWords[0] & kModelDrawnThisFrame) && isShown();
        // Both root bones (bone 0) are needed: a model without bones is
        // never measured.
        Matrix34 mine, theirs;
        if (!drawnNow && main != this && getBoneWorldMatrix(0, mine) && main->getBoneWorldMatrix(0, theirs)) {
            // Height is ignored: from (0, 5, 0) to (3, 0, 4) the distance is 5. The same vector
            // gives the facing, so the model arrives turned towards the main character.
            const float direction[3] = {theirs.m[9] - mine.m[9], 0.0f, theirs.m[11] - mine.m[11]};
            const float apart = std::sqrt(direction[0] * direction[0] + direction[2] * direction[2]);
            Matrix34 place;
            if (apart > characterSettings.pathfindCompanionDistance && owner->findTeleportPoint(place))
                teleportTo(makeVerticalRay(place.m + 9, direction), time);
        }
    }
    // Only a character controller walks after the main character.
    if (controller && controller->getType() == ModelController::TypeCharacter) {
        if (walk_distance == 0.0f) {
            controller->stay();
            // Stepping from 0 to -1 makes the stop order go out once rather than in each frame.
            walk_distance = -1.0f;
        } else if (walk_distance > 0.0f && !controller->isBusy() && leader && leader != this) {
            // A refused request also ends the following, so it isn't repeated in the next frame.
            if (!controller->follow2model(leader->getName(), 1.0f,
                                          characterSettings.distanceWalkCompanionCoeff * walk_distance))
                walk_distance = -1.0f;
        }
    }
    return true;
}

bool Model::prepareFrame(const CurrentTime& time, std::int32_t mode) {
    // Cleared at the start of the frame, so that while the frame runs the bit reports changes made
    // since this point.
    stateWords[0] &= ~kModelTransformChanged;
    // A model of this sort rests while inactive, and only a busy controller wakes it.
    if ((stateWords[1] & kModelUpdateWhileActive) && !(stateWords[0] & kModelActive)) {
        if (!controller || !controller->isBusy()) return true;
        stateWords[0] |= kModelActive;
    }
    if (!isShown()) return true;
    if ((stateWords[0] & kModelDrawnThisFrame) && ((stateWords[0] & 0x20) || (mode & 1)))
        stateWords[0] |= kModelLightsDirty;
    selectElementLods();
    // Bit 2 of the mode asks for mirror planes, which come just from models that were drawn.
    if ((mode & 2) && (stateWords[0] & kModelDrawnThisFrame)) handMirrorPlanes();
    animation.prepare(time, !(stateWords[0] & (kModelActive | 0x40)));
    // Root motion found by the preparation is applied here, before updateFrame moves anything
    // else.
    if (animation.motionReported) applyRootMotion();
    return true;
}

void Model::handMirrorPlanes() {
    Scene* owner = scene();
    CameraCore* camera = owner ? owner->camera() : nullptr;
    if (!camera || !meshModel()) return;
    for (ModelElement& element : elements) {
        // Both bits are needed: the element must have been drawn and must reflect.
        if ((element.flags & (kElementDrawn | kElementReflects)) != (kElementDrawn | kElementReflects)) continue;
        const ModelElementLod* level = element.lod();
        D3DMATRIX world = computeElementMatrix();
        // A level with a mesh replaces the model's matrix with the mesh's own placement; without
        // one the model's matrix serves.
        if (level && level->mesh) computeElementMatrix(*level->mesh, world);
        // The surface's position and its up axis.
        const float point[3] = {world.m[3][0], world.m[3][1], world.m[3][2]};
        const float normal[3] = {world.m[1][0], world.m[1][1], world.m[1][2]};
        camera->setMirrorPlane(point, normal);
    }
}

void Model::applyRootMotion() {
    const BoneTransform& motion = animation.motion;
    if (controller) {
        // The controller carries the motion (a character through its
        // encoder and physics model).
        const float translation[3] = {motion.translation[0], motion.translation[1], motion.translation[2]};
        const float rotation[4] = {motion.rotation.x, motion.rotation.y, motion.rotation.z, motion.rotation.w};
        controller->moveLocal(translation, rotation);
    } else if (const PhysicsModel* physics = attachedPhysics();
               !physics || !(physics->flags & (kPhysicsModelController | kPhysicsModelDriven))) {
        // Unless its physics carries it (a capsule or a driven body), the
        // model moves itself and actors that follow it go along: the
        // motion's rotation (a sum of quaternion differences) turns the
        // axes; its translation moves the model along them.
        Quaternion turn{motion.rotation.x, motion.rotation.y, motion.rotation.z, 1.0f + motion.rotation.w};
        quaternionNormalize(turn);
        Matrix33 r;
        quaternionToMatrix33(turn, r);
        Matrix34 rotation = matrix34Identity();
        for (int i = 0; i < 9; ++i) rotation.m[i] = r.m[i];
        Matrix34 moved = multiplyTransforms(rotation, worldMatrix);
        for (int c = 0; c < 3; ++c) {
            float step = 0.0f;
            // The step is measured along the model's axes as they were before the turn. With a z
            // axis of (1, 0, 0), a motion of (0, 0, 2) moves the model by (2, 0, 0).
            for (int k = 0; k < 3; ++k) step += motion.translation[k] * worldMatrix.m[k * 3 + c];
            moved.m[9 + c] = worldMatrix.m[9 + c] + step;
        }
        // A position that isn't finite drops the whole move, turn included, and the model keeps
        // its last good place.
        if (std::isfinite(moved.m[9]) && std::isfinite(moved.m[10]) && std::isfinite(moved.m[11]))
            setWorldMatrix(moved);
    }
    // The motion is used up here in either case; left in place, it would be applied again in the
    // next frame.
    animation.motion = BoneTransform::zero();
    animation.motionReported = 0;
}

// Moves the model for one frame. The order matters: a parent link and the following come first,
// then physics and the controller settle the place, then the physics boxes follow it, and the
// animation and action items build on the result.
bool Model::updateFrame(const CurrentTime& time, std::int32_t mode) {
    if (!isShown()) return true;
    if ((stateWords[1] & kModelUpdateWhileActive) && !(stateWords[0] & kModelActive)) return true;
    // Taken before the controller and physics run, so later steps judge the frame by its starting
    // state even if the bit changes on the way.
    const bool activeAtStart = (stateWords[0] & kModelActive) != 0;
    // A timer that has run out goes to -1, the value for "no timer", and isn't tested again.
    if (visibilityTime > 0.0 && visibilityTime < time.game.time) visibilityTime = -1.0;
    // Linked or let go since, its bodies leave or join the world.
    if (physicsCarried_ != (link.parent().value != 0)) {
        physicsCarried_ = link.parent().value != 0;
        if (PhysicsModel* carried = attachedPhysics()) carried->setVisible(nullptr, physicsShown());
    }
    if (link.parent().value) followParentLink(time);
    // Following pauses during a dialog, and a negative walk_distance skips it altogether.
    if (controller && walk_distance >= 0.0f && !gameCore.scene_isDialogActive()) followMainCharacter(time);
    PhysicsModel* physics = attachedPhysics();
    // A physics-driven root takes its pose from the simulation.
    Matrix34 simulated;
    // A controller capsule gives the position alone: it stays upright while
    // the model turns.
    if (physics && (stateWords[0] & kModelHasRoot)) {
        const bool taken = (physics->flags & kPhysicsModelController)
                               ? physics->syncControllerModelPose(worldMatrix, simulated)
                               : physics->syncModelPose(simulated);
        if (taken) setWorldMatrix(simulated);
    }
    if (controller && (stateWords[0] & (kModelMoves | kModelHasRoot | kModelPhysicsRoot | kModelHasController)))
        controller->update(time);
    // A removal that was put off is carried out here, after the controller's update has returned,
    // so the controller isn't destroyed while its own method runs.
    if (controllerRemovalPending_) removeController();
    // Boxes that follow the model (or its bones) go along every frame in
    // view; out of view, whenever the model has moved.
    if (physics && (activeAtStart || (stateWords[0] & kModelPhysicsDirty))) {
        // The argument is true when the model has been marked as moved. The mark is cleared
        // afterwards, so an inactive model costs nothing more until it moves again.
        physics->updateActors((stateWords[0] & kModelPhysicsDirty) != 0);
        stateWords[0] &= ~kModelPhysicsDirty;
    }
    updateMorph(time.game.time);
    // A linked model plays in step with its parent.
    if (activeAtStart && link.parent().value && gameCore.objects)
        if (auto* parent = dynamic_cast<Model*>(gameCore.objects->getObject(link.parent())))
            animation.syncFrom(parent->animation);
    // Mode bit 8 allows the animation to be thinned out, but not for models that update just while
    // active.
    const bool thinOut = (mode & 8) && (stateWords[0] & (0x40 | kModelHasRoot)) && !(stateWords[1] & kModelUpdateWhileActive);
    animation.update(time, thinOut, (stateWords[0] & kModelMainCharacter) != 0);
    // Items need their place just on a model that is seen, and they are placed after the animation
    // has made this frame's pose.
    if ((stateWords[0] & kModelDrawnThisFrame) && isShown()) updateActionItems();
    return true;
}

bool Model::updateTracking(const CurrentTime& time) {
    stateWords[1] &= ~kModelTrackingPending;
    animation.updateTracker(time, (stateWords[0] & kModelMainCharacter) != 0);
    return true;
}

// Work left until after the movement, behind the same two tests as updateFrame, so a model skipped
// there is skipped here as well.
bool Model::updateDeferred() {
    if (!isShown()) return true;
    if ((stateWords[1] & kModelUpdateWhileActive) && !(stateWords[0] & kModelActive)) return true;
    if ((stateWords[0] & kModelDrawnThisFrame) && (stateWords[1] & kModelWavesDirty)) {
        // Cleared before the refresh, so a model without wave variables is asked once and not in
        // each frame.
        stateWords[1] &= ~kModelWavesDirty;
        refreshMaterialWaves();
    }
    updateElementLods();
    // A drawn model that moves may have walked into another light area.
    if ((stateWords[0] & kModelDrawnThisFrame) && (stateWords[0] & kModelMoves)) stateWords[0] |= kModelLightSetDirty;
    refreshLighting();
    return true;
}

void Model::refreshLighting() {
    if (!isShown()) return;
    // The light set comes before the lights, because collecting the lights hands the set's name to
    // the elements.
    if (stateWords[0] & kModelLightSetDirty) updateLightSet();
    // An inactive model keeps its dirty bit and collects its lights once it is active again.
    if ((stateWords[0] & kModelActive) && (stateWords[0] & kModelLightsDirty)) {
        stateWords[0] &= ~kModelLightsDirty;
        collectElementLights();
    }
}

// Reads two waves for this model from the script globals and writes them into its materials. All
// twelve values are read before the first material is touched, so a missing one leaves the old
// waves in place.
bool Model::refreshMaterialWaves() {
    // Set while the materials are being written, so a nested call returns at once.
    if (stateWords[1] & kModelWavesBusy) return true;
    Scene* owner = scene();
    if (!owner) return false;
    ScriptVariable* root = gameCore.variables ? gameCore.variables->globals().root() : nullptr;
    char path[512];
    // For a scene "park" and a model "pool" the path is "materials.mat_park.wave.element.pool".
    std::snprintf(path, sizeof(path), "materials.mat_%s.wave.element.%s", owner->name, name);
    if (!root) return engineLog().error("\n\nCan't find script variable [%s.%s]", "globals", path);
    // Having no such variable is the normal case for a model without waves, so nothing is logged.
    if (!ScriptVariable::test(root, path)) return false;
    const std::string elementName = ScriptVariable::resolvePath(root, path)->toString();
    // Per wave: direction x, y, z, scale, frequency, amplitude.
    static const char* const kKeys[6] = {"x", "y", "z", "scale", "freq", "amp"};
    float values[2][6];
    for (int wave = 0; wave < 2; ++wave)
        for (int k = 0; k < 6; ++k) {
            // The wave number counts from 1 in the script: the first key here would be
            // "materials.mat_park.wave.wave1_x.pool".
            std::snprintf(path, sizeof(path), "materials.mat_%s.wave.wave%d_%s.%s", owner->name, wave + 1, kKeys[k],
                          name);
            if (!ScriptVariable::test(root, path)) return false;
            values[wave][k] = ScriptVariable::resolvePath(root, path)->toFloat();
        }
    stateWords[1] |= kModelWavesBusy;
    // One element by name; an empty or unknown name selects every element.
    bool named = false;
    for (const ModelElement& element : elements) named = named || (!elementName.empty() && elementName == element.getName());
    for (ModelElement& element : elements) {
        if (named && elementName != element.getName()) continue;
        ModelElementLod* level = element.lod();
        if (!level) continue;
        for (auto& material : level->materials) {
            // Material::waves: rows 0 and 1 are the two waves (direction,
            // the value reset to 0, frequency, amplitude, scale); row 2
            // begins with the wave state.
            auto& waves = material->waves;
            // The rows are cleared first, so a wave that is now switched off leaves no old values
            // behind.
            for (auto& row : waves) std::fill(std::begin(row), std::end(row), 0.0f);
            for (int wave = 0; wave < 2; ++wave) {
                const float* v = values[wave];
                // A direction this short switches the wave off: (0.3, 0, 0) has a squared length
                // of 0.09 and stops here, while (0, 0, 1) passes.
                if (v[0] * v[0] + v[1] * v[1] + v[2] * v[2] <= 0.1f) break;  // wave 2 needs wave 1
                waves[wave][0] = v[0], waves[wave][1] = v[1], waves[wave][2] = v[2];
                waves[wave][3] = 0.0f;
                // The order differs from the script's: scale is read fourth but stored last.
                waves[wave][4] = v[4], waves[wave][5] = v[5], waves[wave][6] = v[3];
                // Ends up as the number of waves in use: 0, 1 or 2.
                waves[2][0] = static_cast<float>(wave + 1);
            }
        }
    }
    stateWords[1] &= ~kModelWavesBusy;
    return true;
}

// Gives each lit element the lights that reach its bounds and the name of the light set. Unlit
// elements are emptied too, so nothing remains from a time when they were lit.
void Model::collectElementLights() {
    Scene* owner = scene();
    if (!owner) return;
    std::vector<Light*> found;
    for (ModelElement& element : elements) {
        element.lights.clear();
        element.lightSetRef = nullptr;
        if (!(element.flags & kElementLit)) continue;
        owner->collectLightsInVolume(element.bounds(), 1, found);
        // Lights are kept as object links rather than pointers.
        for (Light* light : found) element.lights.push_back(GameObjectLink::fromObject(light));
        // This refers to the model's own name buffer, so a light set chosen later shows through
        // without collecting again.
        element.lightSetRef = lightSetName;
    }
}

// Chooses the light set in three steps: the name for the scene's sky light mode, then the parent
// model's set if this model is linked to one, and finally the scene's own choice when the name is
// still empty.
bool Model::updateLightSet() {
    // Cleared before the work, so a failure isn't tried again until something marks the set dirty
    // once more.
    stateWords[0] &= ~kModelLightSetDirty;
    Scene* owner = scene();
    if (!owner) return false;
    const std::int32_t slot = owner->skyLightMode();
    char wanted[128] = {};
    copyName(wanted, sizeof(wanted), properties.lightSets[slot >= 0 && slot < 4 ? slot : 0]);
    // Lower-cased before the lookup, while a name taken from the parent is used just as the parent
    // holds it.
    for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (GameObject* parent = gameCore.objects ? gameCore.objects->getObject(link.parent()) : nullptr;
        parent && parent->getType() == ObjectModel)
        copyName(wanted, sizeof(wanted), static_cast<Model*>(parent)->lightSetName);
    LightSet* set = nullptr;
    if (!wanted[0]) {
        set = owner->lightSetForModel(*this);
        if (!set) return engineLog().error("Can't setup dynamic lightset for model [%s]", name);
    } else {
        set = requestLightSet(wanted);
        if (!set) {
            // The same missing name is logged once. A moving model asks again in each drawn frame
            // and would otherwise fill the log.
            if (lightSetMissing_ == wanted) return false;
            lightSetMissing_ = wanted;
            return engineLog().error("Cannot find lightset with name [%s] for object [%s] (model [%s])", wanted, name,
                                     resourceName);
        }
    }
    // Once a set is found the memory is wiped, so a later miss of the same name is logged again.
    lightSetMissing_.clear();
    if (!set->name[0]) return engineLog().systemError("Try to set model [%s] lightset to %s", name, "NULL");
    copyName(lightSetName, sizeof(lightSetName), set->name);
    return applyLightset();
}

ModelController* Model::setController(std::int32_t type) {
    // The old controller is detached before the new one is made, so two never act on the model
    // together.
    removeController();
    controller = ModelController::create(*this, type);
    // Set only when a controller was really made; the removal above has already cleared it.
    if (controller) stateWords[0] |= kModelHasController;
    return controller.get();
}

void Model::removeController() {
    controllerRemovalPending_ = false;
    // The controller lets go of the model before it is destroyed.
    if (controller) controller->detach();
    controller.reset();
    stateWords[0] &= ~kModelHasController;
}

// A model holds one physics model at a time, so a second attach is refused. The lack of a physics
// model is no failure: the link stays empty and the answer is still true.
bool Model::attachPhysics(const char* physicsName) {
    if (physicsModel.value)
        return engineLog().error("Can't attach physics model to object [%s]: release previous model first", name);
    // Without a physics scene the physics model's maker logs it; the model
    // goes on without physics.
    PhysicsModel* made = attachPhysicsModel(*this, physicsName ? physicsName : resourceName, scale, physicsShown());
    // Noted as the starting state, so updateFrame acts only when the link to a parent changes
    // after this.
    physicsCarried_ = link.parent().value != 0;
    physicsModel = made ? GameObjectLink::fromObject(made) : GameObjectLink{};
    if (made && (made->flags & kPhysicsModelFollowsOnSync)) stateWords[1] |= kModelPhysicsOwnPose;
    return true;
}

void Model::detachPhysics() {
    if (physicsModel.value) detachPhysicsModel(*this, physicsModel);
    forgetPhysics();
}

// Clears the model's side alone: the link and the bits that let physics set its pose. It doesn't
// release the physics model, which detachPhysics does before calling this.
void Model::forgetPhysics() {
    stateWords[0] &= ~(kModelHasRoot | kModelPhysicsRoot);
    stateWords[1] &= ~kModelPhysicsOwnPose;
    physicsModel = GameObjectLink{};
}

PhysicsModel* Model::attachedPhysics() const {
    GameObject* object =
        gameCore.objects && physicsModel.index() ? gameCore.objects->getObject(physicsModel) : nullptr;
    // Checked on each use, so a link that no longer leads to a physics model answers null.
    return object && object->getType() == ObjectPhysicsModel ? static_cast<PhysicsModel*>(object) : nullptr;
}

// What a physics model asks of the model it drives.
void Model::installPhysicsHooks() {
    // The hooks are one shared set. They are given the model as an argument and hold none
    // themselves, so one installation serves all models.
    PhysicsModelHooks& hooks = physicsModelHooks();
    // Tests and tools may drive stand-ins of type 1 that are no Model.
    auto asModel = [](GameObject& object) { return dynamic_cast<Model*>(&object); };
    hooks.controllerType = [asModel](GameObject& object) {
        Model* model = asModel(object);
        // -1 stands both for a model without a controller and for an object that isn't a Model.
        return model && model->controller ? model->controller->getType() : -1;
    };
    hooks.setController = [asModel](GameObject& object, std::int32_t type) {
        if (Model* model = asModel(object)) model->setController(type);
    };
    // Physics drives the model's root (L14); a controller model also moves
    // by its physics root (L15).
    hooks.setTransformFlags = [asModel](GameObject& object, bool driven, bool controlled) {
        Model* model = asModel(object);
        if (!model) return;
        // A driven body sets the first bit alone, while a controller capsule sets both.
        if (driven) model->stateWords[0] |= kModelHasRoot;
        if (controlled) model->stateWords[0] |= kModelHasRoot | kModelPhysicsRoot;
    };
    hooks.markTransformChanged = [asModel](GameObject& object) {
        if (Model* model = asModel(object)) model->stateWords[0] |= kModelTransformChanged;
    };
    // A falling character's capsule is saved where his model's record puts
    // him.
    hooks.savedPose = [asModel](GameObject& object, Matrix34& out) {
        const Model* model = asModel(object);
        // Type 1 is the character controller, and the cast below is valid for that type only.
        if (!model || !model->controller || model->controller->getType() != 1) return false;
        return static_cast<const Character&>(*model->controller).savedPose(out);
    };
    hooks.noRoomToStand = [asModel](GameObject& object) {
        Model* model = asModel(object);
        if (!model || !model->controller || model->controller->getType() != 1) return NoRoomToStand::Left;
        return static_cast<Character&>(*model->controller).noRoomToStand();
    };
}

// Places an element by its mesh: the mesh's own matrix is applied first, then the model's scaled
// one. The result is the 4x4 form that Direct3D takes, with rows as axes and the position in row
// 3.
bool Model::computeElementMatrix(const Y3Mesh& lod, D3DMATRIX& out) const {
    Matrix34 local;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) local.m[r * 3 + c] = lod.secondMatrix.m[r][c];
    Matrix34 scaled = worldMatrix;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) scaled.m[row * 3 + k] *= scale[row];
    const Matrix34 world = multiplyTransforms(local, scaled);
    out = D3DMATRIX{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = world.m[r * 3 + c];
    out.m[3][3] = 1.0f;
    return true;
}

D3DMATRIX Model::computeElementMatrix() const {
    D3DMATRIX out{};
    for (int row = 0; row < 4; ++row) {
        // The three axis rows are scaled and the position row is not: at scale 2 a model at (5, 0,
        // 0) keeps that place.
        const float factor = row < 3 ? scale[row] : 1.0f;
        for (int column = 0; column < 3; ++column) out.m[row][column] = worldMatrix.m[row * 3 + column] * factor;
    }
    out.m[3][3] = 1.0f;
    return out;
}

void ModelElementLod::setMesh(Y3Mesh& source) {
    mesh = &source;
    subset = 0;
    materials.clear();
    for (std::int32_t i = 0; i < source.subsetCount(); ++i) {
        // Each subset gets a material of its own, so material i belongs to subset i.
        auto made = std::make_shared<Material>();
        made->setupFromData(source.subset(i).material);
        materials.push_back(std::move(made));
    }
    // A plain pointer into the list above, valid as long as the list keeps that material; null for
    // a mesh without subsets.
    material = materials.empty() ? nullptr : materials.front().get();
}

// Takes the model apart, and the destructor runs it again, so it must stand a second call. A model
// still in the context is popped first, while its elements, controller and animation exist to be
// popped.
void Model::release() {
    Log& log = engineLog();
    releaseMorph();
    if (stateWords[0] & kModelInContext) {
        log.error("Model Destructor: Object [%s] is registered: Unregister before release", name);
        pop(0);
    }
    // The scene may already be gone, in which case there is nothing to leave.
    if (pvsAreaIndex >= 0)
        if (Scene* owner = scene()) owner->pvs.unregisterObject(this);
    pvsAreaIndex = -1;
    releaseElementInstances();
    deleteLights();
    deleteParticles();
    detachPhysics();
    removeController();
    // The elements go before the resource is let go, since they were built from it.
    destroyElements();
    resource = nullptr;
}

bool Model::getWorldMatrix(Matrix34& out) {
    out = worldMatrix;
    return true;
}

// Plays a sequence on the body stack. A text that begins with "$" names a group instead, and the
// group's entry for this resource supplies a body text and a face text.
bool Model::playSequence(const char* text) {
    const char* given = text ? text : "";
    if (given[0] == '$') {
        const NpcVariant* entry = NpcRandomizer::readGroupArray(given + 1, resourceName);
        // An entry whose own sequence names a group again would recurse
        // without end: it maps to nothing.
        if (!entry || (!entry->animation.empty() && entry->animation[0] == '$'))
            return engineLog().error("Can't map object [%s] model [%s] to group [%s]: Animation play failed", name,
                                     resourceName, given);
        // Both texts are copied before either is played, so the nested calls don't depend on the
        // entry staying as it was.
        const std::string body = entry->animation;
        const std::string face = entry->faceAnimation;
        // An empty text of an entry plays nothing on that stack.
        const bool bodyPlayed = body.empty() || playSequence(body.c_str());
        // The face is tried even when the body failed, and the answer is true only if both
        // succeeded.
        const bool facePlayed = face.empty() || playFaceSequence(face.c_str());
        return bodyPlayed && facePlayed;
    }
    AnimationSequence sequence;
    // Compiled first, so a bad text leaves the controller and the running animation undisturbed.
    if (!AnimationStackCompiler::compileSequence(given, sequence))
        return engineLog().error("Fail to play animation sequence for object [%s]", name);
    // The controller hears of the scripted sequence before it reaches the stack.
    if (controller) controller->onScriptedSequence();
    animation.flags |= kAnimationHasInstances;
    if (!animation.body().pushSequence(sequence, kBodyPart, false, false, false))
        return engineLog().error("Fail to append animation sequence for object [%s]", name);
    return true;
}

namespace {

// The number of different animations a compiled sequence plays.
std::size_t distinctAnimations(const AnimationSequence& sequence) {
    // Repeats count once: "stand", "look", "stand" gives 2. Comparing against a short list keeps
    // this simple.
    std::vector<std::string> names;
    for (const SequenceElement& element : sequence.elements)
        if (std::find(names.begin(), names.end(), element.animation) == names.end()) names.push_back(element.animation);
    return names.size();
}

}  // namespace

// Plays an idle sequence on the body stack. It differs from playSequence in the true argument of
// the push and takes no "$" group unless it falls back.
bool Model::playSequenceIdle(const char* text) {
    const char* given = text ? text : "";
    AnimationSequence sequence;
    if (!AnimationStackCompiler::compileSequence(given, sequence))
        return engineLog().error("Fail to play animation sequence IDLE for object [%s]", name);
    if (distinctAnimations(sequence) == 1) {
        engineLog().error("Animation idle must be at least 2 different animations or more. Don't use idle in case of "
                          "single animation. (object [%s], model [%s]), animation {%s}",
                          name, resourceName, given);
        // One animation alone can't alternate, so after the log entry it is played as an ordinary
        // sequence and the result is that of playSequence.
        return playSequence(given);
    }
    if (controller) controller->onScriptedSequence();
    animation.flags |= kAnimationHasInstances;
    if (!animation.body().pushSequence(sequence, kBodyPart, true, false, false))
        return engineLog().error("Fail to append animation sequence IDLE for object [%s]", name);
    return true;
}

// The face counterpart of playSequenceIdle, with the same rule about two different animations; its
// fallback stays on the face stack.
bool Model::playFaceSequenceIdle(const char* text) {
    const char* given = text ? text : "";
    AnimationSequence sequence;
    if (!AnimationStackCompiler::compileSequence(given, sequence))
        return engineLog().error("Fail to play face animation sequence IDLE for object [%s]", name);
    if (distinctAnimations(sequence) == 1) {
        engineLog().error("Face idle must be at least 2 different animations or more. Don't use idle in case of "
                          "single animation. (object [%s], model [%s]), animation {%s}",
                          name, resourceName, given);
        return playFaceSequence(given);
    }
    if (controller) controller->onScriptedSequence();
    animation.flags |= kAnimationHasInstances;
    if (!animation.face().pushSequence(sequence, kFacePart, true, false, false))
        return engineLog().error("Fail to append face animation sequence IDLE for object [%s]", name);
    return true;
}

// Sends a directed character to a target. Without a waypoint the controller is told to walk there;
// with one, the waypoint's own animation is played. Once a character controller is present the
// answer is true, even when the waypoint is missing or of the wrong type, which is just logged.
bool Model::checkDirectControlTarget(const char* targetName, bool useWaypoint) {
    // Only a character controller can be directed.
    if (!controller || controller->getType() != 1) return false;
    const char* target = targetName ? targetName : "";
    if (!useWaypoint) {
        controller->go2waypoint(target, false);
        return true;
    }
    Y3Pose* pose = gameCore.scene_findWaypoint(target);
    if (pose && pose->type() == PoseModel) {
        // "^" appends the waypoint's own sequence; the whole text keeps to 127 characters.
        std::string text = std::string("^") + static_cast<const Y3Pose_Model*>(pose)->animation;
        // The added "^" counts towards the limit, so up to 126 characters of the waypoint's text
        // remain.
        if (text.size() > 127) text.resize(127);
        playSequence(text.c_str());
    } else {
        engineLog().error("Model [%s]: Expected model waypoint destination (%s) for direct control target", getName(),
                          target);
    }
    return true;
}

// Plays a sequence on the face stack. A "$" has no special meaning here: the text goes straight to
// the compiler, and null counts as empty.
bool Model::playFaceSequence(const char* text) {
    AnimationSequence sequence;
    if (!AnimationStackCompiler::compileSequence(text ? text : "", sequence))
        return engineLog().error("Fail to play face animation sequence for object [%s]", name);
    if (controller) controller->onScriptedSequence();
    animation.flags |= kAnimationHasInstances;
    if (!animation.face().pushSequence(sequence, kFacePart, false, false, false))
        return engineLog().error("Fail to append face animation sequence for object [%s]", name);
    return true;
}

// Empties the body stack alone; sequences on the face stack go on.
void Model::clearBodyStack() { animation.body().clear(); }
