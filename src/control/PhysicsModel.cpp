/*
 * Ties a physics description to live actors and joints in a backend world, on behalf of the source
 * object the model is linked to. initialize() builds them from the description, or read() followed
 * by restoreActors() does so from a save. The model's pose is pushed into the actors by
 * applyPoseToActors() and updateActors(), while a controller capsule or a driven body is read back
 * through syncModelPose(). Capsule motion is gathered by move() and spent by applyMotion(). Actors
 * and joints match the description's entries by index, and their handles belong to the world found
 * through the scene link.
 */
#include "control/PhysicsModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "control/ControlSettings.h"
#include "control/PhysicsCore.h"
#include "control/PhysicsScene.h"
#include "control/Y3PhysicsModelData.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "platform/physics/PhysicsBackend.h"
#include "scene/ObjectRepository.h"

namespace backend = platform::physics;

namespace {

// Null when there is no object repository or the link is empty, so callers can pass an unset link.
GameObject* resolve(GameObjectLink link) {
    return gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
}

// The backend's description of an actor with the surfaces of its materials.
backend::ActorDesc actorDesc(const Y3PhysicsRigit& rigit, const float* scale) {
    backend::ActorDesc desc;
    // The cast relies on ShapeKind numbering its shapes as the rigit kinds do.
    desc.kind = static_cast<backend::ShapeKind>(rigit.kind());
    desc.flags = rigit.flags;
    desc.collisionGroup = rigit.collisionGroup;
    desc.mass = rigit.mass;
    if (rigit.kind() == RigitBox) std::memcpy(desc.size, static_cast<const Y3PhysicsRigit_BOX&>(rigit).size, 12);
    if (rigit.kind() == RigitSphere) desc.radius = static_cast<const Y3PhysicsRigit_SPHERE&>(rigit).sphereRadius;
    if (rigit.kind() == RigitCapsule) {
        desc.radius = rigit.radius();
        desc.height = rigit.height();
    }
    std::memcpy(desc.scale, scale, sizeof(desc.scale));
    // Vertices and triangles are borrowed from the rigit's bulk data, not copied, so the
    // description must not outlive the rigit.
    desc.vertexCount = rigit.bulkCount(0);
    desc.vertices = desc.vertexCount ? reinterpret_cast<const float*>(rigit.bulk[0].data()) : nullptr;
    desc.triangleCount = rigit.bulkCount(1);
    desc.triangles = desc.triangleCount ? reinterpret_cast<const std::uint32_t*>(rigit.bulk[1].data()) : nullptr;
    SurfaceDataManager* surfaces = gameCore.physics ? &gameCore.physics->surfaces() : nullptr;
    for (const auto& material : rigit.materials) {
        // One entry is pushed per material, even without a surface manager (then with the
        // backend's default values), so that the position in the list stays the material's index.
        const PhysicsSurface* surface = surfaces ? surfaces->surfaceOrDefault(material.data()) : nullptr;
        backend::SurfaceDesc out;
        if (surface) {
            out.dynamicFriction = surface->dynamicFriction;
            out.staticFriction = surface->staticFriction;
            out.restitution = surface->restitution;
            out.dynamicFrictionV = surface->dynamicFrictionV;
            out.staticFrictionV = surface->staticFrictionV;
            std::memcpy(out.anisotropy, surface->anisotropy, sizeof(out.anisotropy));
            out.flags = surface->flags;
            out.frictionCombine = surface->frictionCombine;
            out.restitutionCombine = surface->restitutionCombine;
            out.spring[0] = surface->springConstant;
            out.spring[1] = surface->springDamper;
            out.spring[2] = surface->springValue;
        }
        desc.surfaces.push_back(out);
    }
    return desc;
}

backend::ControllerDesc controllerDesc(const Y3PhysicsRigit& rigit) {
    backend::ControllerDesc desc;
    // A radius or height of zero or less leaves the backend's default in place.
    if (rigit.radius() > 0.0f) desc.radius = rigit.radius();
    if (rigit.height() > 0.0f) desc.height = rigit.height();
    desc.skinWidth = physicsSettings.chrSkinWidth * physicsSettings.controllerSkinMultiplier;
    desc.stepHeight = physicsSettings.chrStepHeight;
    desc.minStep = physicsSettings.chrMinStep;
    desc.slopeCosine = physicsSettings.chrSlopeCosine;
    std::memcpy(desc.teleportStep, physicsSettings.chrTeleportStep, sizeof(desc.teleportStep));
    return desc;
}

// A capsule put by hand deeper than this into a static actor is lifted
// onto its top (metres); one standing on it is never so deep.
constexpr float kSunkTolerance = 0.005f;

// local x model pose with the rows scaled, the translation carried
// through the scaled rows.
Matrix34 scaledPose(const Matrix34& local, const Matrix34& pose, const float* scale) {
    // Scaling the rows stretches the local offset but not the model's own position: an offset of
    // 1.5 along x, scale 2 and an unturned model at x = 10 give 1.5 * 2 + 10 = 13.
    Matrix34 rows = pose;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) rows.m[row * 3 + column] *= scale[row];
    Matrix34 out = local;
    matrix34Multiply(out, rows);
    return out;
}

}  // namespace

// One shared set through which the physics model reaches its source object's controller and
// transform. A hook may be unset, so each is tested before it is called.
PhysicsModelHooks& physicsModelHooks() {
    static PhysicsModelHooks hooks;
    return hooks;
}

// The caller owns the result. Both links start empty and need to be set before initialize(), which
// finds the world and the starting pose through them.
PhysicsModel* PhysicsModel::create(PhysicsModelRecord* record) {
    if (!record || record->has(kResourceUnavailable)) return nullptr;
    return new PhysicsModel(record, GameObjectLink{}, GameObjectLink{});
}

PhysicsModel::PhysicsModel(PhysicsModelRecord* record, GameObjectLink sceneLink, GameObjectLink sourceLink)
    : GameObject(record ? record->name : ""), scene(sceneLink), source(sourceLink), record_(record) {}

// What is still alive is logged first, then freed anyway. release() returns at once for a model
// not marked initialised, so the two calls after it free what such a model holds; after a full
// release they find empty lists.
PhysicsModel::~PhysicsModel() {
    Log& log = engineLog();
    if (!actors.empty()) log.error(" Unreleased physics model [%s]: Not all actors released", displayName());
    if (!joints.empty()) log.error(" Unreleased physics model [%s]: Not all joints released", displayName());
    release();
    freeActors();
    freeJoints();
}

// The name for log messages, the source taking precedence over the scene. A link that points back
// to this model is reported as a loop rather than followed, and one that no longer resolves gets a
// fixed text, so the result is usable in a message in each case.
const char* PhysicsModel::displayName() const {
    if (source.index()) {
        if (source.index() == GameObjectLink::fromObject(this).index()) return "LOOP OBJ LINK";
        const GameObject* object = resolve(source);
        return object ? object->getName() : "NULL OBJ PTR";
    }
    if (scene.index()) {
        if (scene.index() == GameObjectLink::fromObject(this).index()) return "LOOP SCENE LINK";
        const GameObject* object = resolve(scene);
        return object ? object->getName() : "NULL SCENE PTR";
    }
    return "Unlinked physics model";
}

// push() and pop() test this flag to refuse an unpaired call.
void PhysicsModel::setResourcePushed(bool pushed) {
    if (pushed)
        flags |= kPhysicsModelPushed;
    else
        flags &= ~kPhysicsModelPushed;
}

// Gives 0 for a link whose object is gone, so callers do not pass on a stale one.
std::uint32_t PhysicsModel::getSceneLink() const { return resolve(scene) ? scene.value : 0; }

PhysicsScene* PhysicsModel::physicsScene() const {
    GameObject* object = resolve(scene);
    // The link can name an object of another type, hence the type test before the cast.
    return object && object->getType() == ObjectPhysicsScene ? static_cast<PhysicsScene*>(object) : nullptr;
}

// 0 stands for no world: the link is unset, stale or names something other than a physics scene,
// or the scene has no world yet.
std::uint32_t PhysicsModel::world() const {
    const PhysicsScene* owner = physicsScene();
    return owner ? owner->world : 0;
}

GameObject* PhysicsModel::sourceObject() const { return resolve(source); }

Y3PhysicsModelData* PhysicsModel::description() const { return record_ ? record_->data() : nullptr; }

// Unlike description(), this loads the header on first use. A failed load gives null; with no
// physics core the load is skipped and whatever the record holds is returned, which may be null as
// well.
Y3PhysicsModelData* PhysicsModel::loadedDescription() const {
    if (!record_) return nullptr;
    if (!record_->has(kResourceHeaderLoaded) && gameCore.physics &&
        !gameCore.physics->modelData().loadHeader(record_, nullptr))
        return nullptr;
    return record_->data();
}

bool PhysicsModel::push() {
    if (flags & kPhysicsModelPushed) return engineLog().error("Can't push physics model [%s] twice", displayName());
    return ResourceManagerBase::push(record_, this);
}

bool PhysicsModel::pop(std::uint32_t) {
    if (!(flags & kPhysicsModelPushed))
        return engineLog().error("Can't pop physics model [%s]: push first", displayName());
    return ResourceManagerBase::pop(record_, this);
}

bool PhysicsModel::initialize(const float* newScale) {
    Log& log = engineLog();
    flags |= kPhysicsModelInitialising;
    if (flags & kPhysicsModelInitialised)
        return log.error("Can't initialize physics model [%s] twice: Release first", displayName());
    if (newScale) std::memcpy(scale, newScale, sizeof(scale));
    Y3PhysicsModelData* data = loadedDescription();
    if (!data) return false;
    // Actors come before joints, because createJoint() hands the actors' handles to the joint.
    if (!createActors()) return false;
    freeJoints();
    joints.assign(data->joints.size(), 0);
    // A joint that cannot be made is logged and keeps handle 0; it does not make the
    // initialisation fail.
    for (std::size_t i = 0; i < joints.size(); ++i) createJoint(i);
    flags &= ~kPhysicsModelInitialising;
    GameObject* model = sourceObject();
    // createActors() sets this flag when the description has a controller. A capsule needs a
    // source model to carry, so without one everything just built is freed again.
    if (flags & kPhysicsModelController) {
        if (!model) {
            freeActors();
            freeJoints();
            return log.error("Expected source model for physics model [%s]", displayName());
        }
        PhysicsModelHooks& hooks = physicsModelHooks();
        const std::int32_t type = hooks.controllerType ? hooks.controllerType(*model) : -1;
        // The model is switched to this controller type only when it has another one; without the
        // query hook the type counts as -1 and the switch is made.
        if (type != kControllerType && hooks.setController) hooks.setController(*model, kControllerType);
    }
    // Tells the source model whether its transform now comes from a driven body or from the
    // capsule.
    if (model && physicsModelHooks().setTransformFlags)
        physicsModelHooks().setTransformFlags(*model, (flags & kPhysicsModelDriven) != 0,
                                              (flags & kPhysicsModelController) != 0);
    flags |= kPhysicsModelInitialised;
    return true;
}

// The description must be loaded before the call, as initialize() does. Each actor starts at its
// local pose within the source model's world matrix, or within the identity when there is no
// source.
bool PhysicsModel::createActors() {
    Y3PhysicsModelData* data = description();
    freeActors();
    actors.assign(data->actors.size(), PhysicsActorInstance{});
    const std::uint32_t handleWorld = world();
    Matrix34 base = matrix34Identity();
    if (GameObject* model = sourceObject()) model->getWorldMatrix(base);
    bool following = false;
    for (std::size_t i = 0; i < actors.size(); ++i) {
        const Y3PhysicsRigit* rigit = data->actors[i].get();
        PhysicsActorInstance& actor = actors[i];
        if (!rigit) break;
        actor.pose = scaledPose(rigit->localPose, base, scale);
        actor.flags = kPhysicsActorVisible;
        // Only the first controller rigit becomes the capsule; a later one is built as an ordinary
        // actor. The test works because freeActors() above has set controllerIndex to -1, and the
        // index must be stored before createBackendActor(), which compares against it to choose
        // the kind of actor.
        const bool controller = (rigit->flags & kRigitController) && controllerIndex < 0;
        if (controller) {
            controllerIndex = static_cast<std::int32_t>(i);
            flags |= kPhysicsModelController;
        }
        actor.handle = createBackendActor(handleWorld, i, *rigit);
        if (!controller) {
            // An actor with a model link is posed anew by every updateActors(), another non-static
            // one only on a resync, and a static one by neither. The capsule gets none of these
            // flags, since it moves by applyMotion().
            actor.flags |= kPhysicsActorScaledShape;
            if (rigit->flags & kRigitModelLink)
                actor.flags |= kPhysicsActorFollowsModel;
            else if (!(rigit->flags & kRigitStatic))
                actor.flags |= kPhysicsActorFollowsOnSync;
            following = following || (rigit->flags & kRigitModelLink) || rigit->bone[0];
        }
        // Without a simulation no actor can be made, and the model cannot
        // be initialised.
        if (!actor.handle) {
            freeActors();
            return false;
        }
    }
    if (following) flags |= kPhysicsModelFollows;
    // Only notes that the capsule was newly placed; standClear() later checks whether it stands
    // inside something.
    standPending_ = controllerIndex >= 0;
    return true;
}

// The actor's pose and controllerIndex must be set beforehand. The capsule's radius and height are
// taken unscaled from the description; the scale reaches the capsule only through its pose.
// Returns 0 when the backend makes nothing.
std::uint32_t PhysicsModel::createBackendActor(std::uint32_t handleWorld, std::size_t index,
                                              const Y3PhysicsRigit& rigit) const {
    const Matrix34& pose = actors[index].pose;
    if (static_cast<std::int32_t>(index) == controllerIndex)
        return backend::backend().createController(handleWorld, controllerDesc(rigit), pose.m);
    return backend::backend().createActor(handleWorld, actorDesc(rigit, scale), pose.m);
}

// Gives the actors filled in by read() their backend handles. It needs a world, a record and the
// physics core. Actors and joints that already have a handle are skipped, so a call after a
// partial failure goes on where the last one stopped.
bool PhysicsModel::restoreActors() {
    const std::uint32_t handleWorld = world();
    if (!handleWorld || !record_ || !gameCore.physics) return false;
    PhysicsModelDataManager& manager = gameCore.physics->modelData();
    Y3PhysicsModelData* data = loadedDescription();
    // Saved actors match described ones by index alone, so a different count is refused: 3 saved
    // actors cannot be laid over a description of 4.
    if (!data || !manager.allocate(record_) || data->actors.size() != actors.size()) return false;
    GameObject* model = sourceObject();
    for (std::size_t i = 0; i < actors.size(); ++i) {
        if (actors[i].handle || !data->actors[i]) continue;
        const Y3PhysicsRigit& rigit = *data->actors[i];
        // What the simulation moves (a body, the capsule) keeps its saved
        // pose; the others stand where their model stands by the
        // description read now (a floor rebuilt elsewhere since the save is
        // where it now lies).
        const bool simulated = static_cast<std::int32_t>(i) == controllerIndex ||
                               (!(rigit.flags & (kRigitStatic | kRigitTrigger | kRigitController | kRigitModelLink)) &&
                                rigit.mass > 0.0f);
        if (model && !simulated) actors[i].pose = scaledPose(rigit.localPose, followedPose(*model, rigit), scale);
        actors[i].handle = createBackendActor(handleWorld, i, rigit);
        if (!actors[i].handle) return false;
        // The description passed at creation says nothing of visibility, so an actor saved as
        // hidden has to be hidden again here.
        backend::backend().setActorVisible(handleWorld, actors[i].handle, actors[i].flags & kPhysicsActorVisible);
    }
    for (std::size_t i = 0; i < joints.size() && i < data->joints.size(); ++i)
        if (!joints[i]) createJoint(i);
    standPending_ = controllerIndex >= 0;
    return true;
}

// Fills joints[index], leaving 0 on failure. It makes nothing while the scene is simulating,
// without a loaded description or without a world.
void PhysicsModel::createJoint(std::size_t index) {
    Log& log = engineLog();
    PhysicsScene* owner = physicsScene();
    if (owner && (owner->flags & kPhysicsSceneSimulating)) {
        log.error("PANIC: Try to initialize physics joint until physics scene simulation in progress");
        return;
    }
    Y3PhysicsModelData* data = loadedDescription();
    if (!data) {
        log.error(" Can't create physics joint: Actor source data not allocated");
        return;
    }
    Matrix34 pose = matrix34Identity();
    if (GameObject* model = sourceObject()) model->getWorldMatrix(pose);
    if (!owner || !owner->world) {
        log.error(" Can't create physics actor: Model physics scene not initialized");
        return;
    }
    std::vector<std::uint32_t> handles;
    // Handles are listed in actor order, zeros included, so a position in the list still matches
    // the actor's index in the description.
    for (const PhysicsActorInstance& actor : actors) handles.push_back(actor.handle);
    const Y3PhysicsDataJoint* joint = index < data->joints.size() ? data->joints[index].get() : nullptr;
    joints[index] = joint ? joint->createJoint(owner->world, pose, handles) : 0;
    if (!joints[index]) log.error(" Can't create physics joint");
}

void PhysicsModel::freeActors() {
    const std::uint32_t handleWorld = world();
    for (const PhysicsActorInstance& actor : actors)
        if (actor.handle) backend::backend().releaseActor(handleWorld, actor.handle);
    actors.clear();
    actors.shrink_to_fit();
    // -1 means "no capsule"; createActors() depends on it to recognise the first controller, and
    // read() has to set its own index after this.
    controllerIndex = -1;
}

void PhysicsModel::freeJoints() {
    const std::uint32_t handleWorld = world();
    for (std::uint32_t joint : joints)
        if (joint) backend::backend().releaseJoint(handleWorld, joint);
    joints.clear();
    joints.shrink_to_fit();
}

// Does nothing for a model that is not initialised, so it can be called again. The record itself
// is released only when its user count is 0, so a description still in use stays loaded.
void PhysicsModel::release() {
    if (!(flags & kPhysicsModelInitialised)) return;
    if (flags & kPhysicsModelPushed) pop(0);
    freeActors();
    freeJoints();
    flags &= ~kPhysicsModelInitialised;
    if (record_ && record_->users.count() == 0) record_->release();
}

// Resizes the backend shapes only; the poses take up the new scale the next time they are
// computed. An actor without a handle or a rigit ends the call with false, the actors before it
// being already resized.
bool PhysicsModel::applyVectorToActors(const float* newScale) {
    std::memcpy(scale, newScale, sizeof(scale));
    Y3PhysicsModelData* data = loadedDescription();
    const std::uint32_t handleWorld = world();
    for (std::size_t i = 0; i < actors.size(); ++i) {
        const PhysicsActorInstance& actor = actors[i];
        const Y3PhysicsRigit* rigit = data && i < data->actors.size() ? data->actors[i].get() : nullptr;
        if (!actor.handle || !rigit) return false;
        backend::Shape* shape = backend::backend().actorShape(handleWorld, actor.handle);
        if (actor.flags & kPhysicsActorShapeInstance) continue;
        // Ordinary actors carry this flag from createActors(); the capsule does not and goes
        // through scaleHook() instead.
        if (actor.flags & kPhysicsActorScaledShape)
            rigit->scaleShape(scale, shape);
        else
            rigit->scaleHook(scale, shape);
    }
    return true;
}

bool PhysicsModel::applyPoseToActors(const Matrix34& pose) {
    Y3PhysicsModelData* data = description();
    // With a controller the loop starts at the capsule and leaves after it, so the model's other
    // actors keep their place; without one every actor is moved.
    const std::size_t first = controllerIndex >= 0 ? static_cast<std::size_t>(controllerIndex) : 0;
    for (std::size_t i = first; i < actors.size(); ++i) {
        PhysicsActorInstance& actor = actors[i];
        const Y3PhysicsRigit* rigit = data && i < data->actors.size() ? data->actors[i].get() : nullptr;
        if (!rigit) return false;
        // Every actor goes where its model is put, hidden ones too (out of
        // the world, they are there when shown again): a static box left
        // behind by a teleport was a wall no one sees.
        actor.pose = scaledPose(rigit->localPose, pose, scale);
        if (actor.handle) backend::backend().setActorPose(world(), actor.handle, actor.pose.m);
        if (controllerIndex >= 0) {
            // Put by hand, the capsule stands on nothing known until its
            // next step.
            onGround = false;
            standPending_ = true;
            break;
        }
    }
    return actors.empty();
}

// For a controller the result is the capsule's own pose, which syncControllerModelPose() turns
// into the model's; for a driven body without a controller it is already the model's. A hidden
// capsule, or one without a handle, gives false and leaves pose as it was.
bool PhysicsModel::syncModelPose(Matrix34& pose) {
    if (!(flags & kPhysicsModelController) && (flags & kPhysicsModelDriven)) return syncDrivenPose(pose);
    if (!(flags & kPhysicsModelController) || controllerIndex < 0 ||
        static_cast<std::size_t>(controllerIndex) >= actors.size())
        return false;
    PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
    if (!(actor.flags & kPhysicsActorVisible) || !actor.handle) return false;
    GameObject* model = sourceObject();
    if ((flags & kPhysicsModelTransformChanged) && model && physicsModelHooks().markTransformChanged)
        physicsModelHooks().markTransformChanged(*model);
    if (!backend::backend().getActorPose(world(), actor.handle, actor.pose.m)) return false;
    pose = actor.pose;
    flags |= kPhysicsModelInitialising;
    return true;
}

// Undoes the translation part of scaledPose(): the local offset, scaled and turned by the model's
// rows, is taken from the capsule's position. With an offset of 0.9 upwards, scale 1 and the
// capsule at y = 1.4 the model stands at 0.5. The rotation is kept from modelPose; the capsule's
// is ignored.
void PhysicsModel::modelPoseAtCapsule(const Matrix34& capsule, const Matrix34& modelPose, Matrix34& pose) const {
    Y3PhysicsModelData* data = description();
    const std::size_t index = static_cast<std::size_t>(controllerIndex);
    const Y3PhysicsRigit* rigit = data && index < data->actors.size() ? data->actors[index].get() : nullptr;
    pose = modelPose;
    for (int c = 0; c < 3; ++c) {
        float offset = 0.0f;
        if (rigit)
            for (int k = 0; k < 3; ++k) offset += rigit->localPose.m[9 + k] * scale[k] * modelPose.m[k * 3 + c];
        pose.m[9 + c] = capsule.m[9 + c] - offset;
    }
}

bool PhysicsModel::syncControllerModelPose(const Matrix34& modelPose, Matrix34& pose) {
    Matrix34 capsule;
    if (!syncModelPose(capsule)) return false;
    modelPoseAtCapsule(capsule, modelPose, pose);
    return true;
}

// The height under the capsule's feet, from the position the backend holds now.
bool PhysicsModel::groundHeight(float& y) const {
    if (!(flags & kPhysicsModelController) || controllerIndex < 0 ||
        static_cast<std::size_t>(controllerIndex) >= actors.size())
        return false;
    const PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
    const Y3PhysicsModelData* data = description();
    const std::size_t index = static_cast<std::size_t>(controllerIndex);
    const Y3PhysicsRigit* rigit = data && index < data->actors.size() ? data->actors[index].get() : nullptr;
    Matrix34 capsule;
    if (!rigit || !(actor.flags & kPhysicsActorVisible) || !actor.handle ||
        !backend::backend().getActorPose(world(), actor.handle, capsule.m))
        return false;
    const backend::ControllerDesc desc = controllerDesc(*rigit);
    // The capsule's height is the distance between the centres of its two round ends, so half of
    // it, the radius and the skin lie below the centre: centre 1.0, height 1.0, radius 0.3 and
    // skin 0.02 give 0.18.
    y = capsule.m[10] - 0.5f * desc.height - desc.radius - desc.skinWidth;
    return true;
}

// Same result as syncControllerModelPose(), but read into a local matrix: neither the stored actor
// pose nor the flags change, so it can be asked at any time.
bool PhysicsModel::simulatedControllerModelPose(const Matrix34& modelPose, Matrix34& pose) const {
    if (!(flags & kPhysicsModelController) || controllerIndex < 0 ||
        static_cast<std::size_t>(controllerIndex) >= actors.size())
        return false;
    const PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
    Matrix34 capsule;
    if (!(actor.flags & kPhysicsActorVisible) || !actor.handle ||
        !backend::backend().getActorPose(world(), actor.handle, capsule.m))
        return false;
    modelPoseAtCapsule(capsule, modelPose, pose);
    return true;
}

// A rigit tied to a bone follows that bone's world matrix. With no bone named, none of that name
// found or no matrix for it, the whole model's matrix is used.
Matrix34 PhysicsModel::followedPose(GameObject& model, const Y3PhysicsRigit& rigit) const {
    Matrix34 base = matrix34Identity();
    const std::int32_t bone = rigit.bone[0] ? model.findBone(rigit.bone) : -1;
    if (bone < 0 || !model.getBoneWorldMatrix(bone, base)) model.getWorldMatrix(base);
    return base;
}

void PhysicsModel::standClear() {
    if (!standPending_) return;
    // Cleared before any other test, so each placing is checked once, however the check ends.
    standPending_ = false;
    if (controllerIndex < 0 || static_cast<std::size_t>(controllerIndex) >= actors.size()) return;
    PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
    const Y3PhysicsModelData* data = description();
    const std::size_t index = static_cast<std::size_t>(controllerIndex);
    const Y3PhysicsRigit* rigit = data && index < data->actors.size() ? data->actors[index].get() : nullptr;
    const std::uint32_t handleWorld = world();
    // A reference to the stored pose: the read below refreshes it and the final lift is written
    // through it, so the stored pose and the backend stay equal.
    Matrix34& capsulePose = actor.pose;
    if (!rigit || !handleWorld || !actor.handle || !(actor.flags & kPhysicsActorVisible) ||
        !backend::backend().getActorPose(handleWorld, actor.handle, capsulePose.m))
        return;
    const backend::ControllerDesc desc = controllerDesc(*rigit);
    const float down[3] = {0.0f, -1.0f, 0.0f};
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // A ball of the capsule's radius dropped from the centre of its upper
    // end meets something before the lower end's: he stands inside it.
    const float top = capsulePose.m[10] + 0.5f * desc.height;
    const float within[3] = {capsulePose.m[9], top, capsulePose.m[11]};
    const float clear = backend::backend().freeDistance(handleWorld, within, down, desc.height, desc.radius);
    // With a height of 1.0, a ball that gets only 0.6 down means the feet are 0.4 deep. One
    // stopped at 0.997 is within the tolerance of 0.005 and the capsule is left alone.
    if (!(clear < desc.height - kSunkTolerance)) return;
    // The top of what he stands in is found from above, but from under
    // whatever hangs over him (a ceiling): the ball rises from his upper
    // end as far as it is free, at most a capsule's length, then drops.
    // Where it stops his lower end goes, a skin above; his upper end must
    // then stay a skin below where the rise stopped.
    const float reach = desc.height + 2.0f * desc.radius;
    const float headroom = backend::backend().freeDistance(handleWorld, within, up, reach, desc.radius);
    const float above[3] = {capsulePose.m[9], top + headroom, capsulePose.m[11]};
    const float free = backend::backend().freeDistance(handleWorld, above, down, headroom + desc.height, desc.radius);
    // The distance from the old lower end up to where the ball came to rest. With height 1.0,
    // headroom 1.6 and a free drop of 2.2 it is 1.6 + 1.0 - 2.2 = 0.4.
    const float lift = headroom + desc.height - free;
    if (!(lift > 0.0f)) return;
    // A drop of 0 means the ball found no free way down from its highest point. Otherwise the lift
    // needs a skin below and a skin above: 0.4 with a skin of 0.02 asks for 0.44 of headroom, so
    // 0.41 is too little.
    if (!(free > 0.0f) || !(lift + 2.0f * desc.skinWidth <= headroom)) {
        // Copied before the hook runs, because the hook may move the capsule and the warning has
        // to name the place where it was stuck.
        const float at[3] = {capsulePose.m[9], capsulePose.m[10], capsulePose.m[11]};
        GameObject* model = sourceObject();
        const NoRoomToStand done = model && physicsModelHooks().noRoomToStand
                                       ? physicsModelHooks().noRoomToStand(*model)
                                       : NoRoomToStand::Left;
        // A model that was already being held ends here without a message, so the warning is not
        // repeated for each new attempt.
        if (done == NoRoomToStand::StillHeld) return;
        char outcome[96] = "left where it was put";
        if (done == NoRoomToStand::Held) std::strcpy(outcome, "held where it was put");
        Matrix34 back;
        // Read again from the backend, since the hook has moved the capsule.
        if (done == NoRoomToStand::PutBack && backend::backend().getActorPose(handleWorld, actor.handle, back.m))
            std::snprintf(outcome, sizeof(outcome), "put back where it last stood, %.2f %.2f %.2f", back.m[9],
                          back.m[10], back.m[11]);
        engineLog().warning("Physics model [%s]: its capsule at %.2f %.2f %.2f stands inside a static actor with "
                            "no room to stand on it; %s",
                            displayName(), at[0], at[1], at[2], outcome);
        return;
    }
    capsulePose.m[10] += lift + desc.skinWidth;
    backend::backend().setActorPose(handleWorld, actor.handle, capsulePose.m);
}

// Carries actors along with the source model or one of its bones. Actors linked to the model go
// along on each call, those marked for sync only when resync is set; hidden and held ones keep
// their pose in either case.
void PhysicsModel::updateActors(bool resync) {
    if (!(flags & (kPhysicsModelFollows | kPhysicsModelFollowsOnSync))) return;
    Y3PhysicsModelData* data = description();
    GameObject* model = sourceObject();
    for (std::size_t i = 0; i < actors.size(); ++i) {
        PhysicsActorInstance& actor = actors[i];
        const bool follows = (actor.flags & kPhysicsActorFollowsModel) ||
                             (resync && (actor.flags & kPhysicsActorFollowsOnSync));
        if (!(actor.flags & kPhysicsActorVisible) || !follows || (actor.flags & kPhysicsActorHeld)) continue;
        const Y3PhysicsRigit* rigit = data && i < data->actors.size() ? data->actors[i].get() : nullptr;
        Matrix34 base = matrix34Identity();
        if (model && rigit) base = followedPose(*model, *rigit);
        else if (model) model->getWorldMatrix(base);
        actor.pose = rigit ? scaledPose(rigit->localPose, base, scale) : base;
        if (actor.handle) backend::backend().setActorPose(world(), actor.handle, actor.pose.m);
    }
}

// Only collects: several calls before the next applyMotion() add up, (0.1, 0, 0) and (0, 0, 0.2)
// becoming (0.1, 0, 0.2), and one request to keep to the ground holds for the whole sum. A model
// that is no controller is refused and logged.
bool PhysicsModel::move(const float* delta, bool keepToGround) {
    if (!(flags & kPhysicsModelController))
        return engineLog().error("Fail to move physics model [%s]: Model must be CONTROLLER", displayName());
    if (controllerIndex >= 0 && static_cast<std::size_t>(controllerIndex) < actors.size()) {
        PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
        for (int i = 0; i < 3; ++i) actor.move[i] += delta[i];
        if (keepToGround) actor.keepToGround = true;
    }
    return true;
}

void PhysicsModel::applyMotion(std::uint32_t handleWorld) {
    if (controllerIndex < 0 || static_cast<std::size_t>(controllerIndex) >= actors.size()) return;
    PhysicsActorInstance& actor = actors[static_cast<std::size_t>(controllerIndex)];
    // Without motion the backend is not called and onGround keeps its last value;
    // takeGroundContact() is the way to refresh it then.
    if (!actor.handle || (actor.move[0] == 0.0f && actor.move[1] == 0.0f && actor.move[2] == 0.0f)) {
        actor.keepToGround = false;
        return;
    }
    bool grounded = false;
    // onGround changes only when the backend carried out the move. The collected motion is cleared
    // either way, so a failed move is not added to the next one.
    if (backend::backend().moveController(handleWorld, actor.handle, actor.move, actor.keepToGround, grounded))
        onGround = grounded;
    std::memset(actor.move, 0, sizeof(actor.move));
    actor.keepToGround = false;
}

// The first actor the simulation itself can move: not static, not a trigger, not a controller, not
// linked to the model, and with a mass above 0. Returns -1 when there is none, or no description.
std::int32_t PhysicsModel::drivenActorIndex() const {
    const Y3PhysicsModelData* data = description();
    if (!data) return -1;
    constexpr std::uint32_t kNotDriven = kRigitStatic | kRigitTrigger | kRigitController | kRigitModelLink;
    for (std::size_t i = 0; i < actors.size() && i < data->actors.size(); ++i) {
        const Y3PhysicsRigit* rigit = data->actors[i].get();
        if (rigit && !(rigit->flags & kNotDriven) && rigit->mass > 0.0f && static_cast<std::int32_t>(i) != controllerIndex)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

// Steers the model through its free body. False when it has no such body, the body is hidden or
// without a handle, or the backend refuses the step.
bool PhysicsModel::drive(const float* linearStep, const float* angularStep) {
    const std::int32_t index = drivenActorIndex();
    if (index < 0) return false;
    const PhysicsActorInstance& actor = actors[static_cast<std::size_t>(index)];
    if (!actor.handle || !(actor.flags & kPhysicsActorVisible)) return false;
    // Boats ride the water: the body keeps its height, roll and pitch.
    if (!backend::backend().driveActor(world(), actor.handle, linearStep, angularStep, true)) return false;
    // Marked on the first accepted step only. From then on syncModelPose() reads the model's pose
    // from the body, provided the model has no controller.
    if (!(flags & kPhysicsModelDriven)) {
        flags |= kPhysicsModelDriven;
        // From now on the model follows its body.
        GameObject* model = sourceObject();
        if (model && physicsModelHooks().setTransformFlags) physicsModelHooks().setTransformFlags(*model, true, false);
    }
    return true;
}

// Compares the body's height with the height it would have if the model stood at modelPose. Placed
// at y = 2 with a depth of 5, the bound is -3: a body at -3.5 has fallen away, one at -2.5 has
// not.
bool PhysicsModel::drivenBodyFallenAway(const Matrix34& modelPose, float depth) const {
    const std::int32_t index = drivenActorIndex();
    const Y3PhysicsModelData* data = description();
    const std::uint32_t handleWorld = world();
    if (index < 0 || !data || !handleWorld) return false;
    const PhysicsActorInstance& actor = actors[static_cast<std::size_t>(index)];
    float now[12];
    if (!actor.handle || !backend::backend().getActorPose(handleWorld, actor.handle, now)) return false;
    const Matrix34 placed = scaledPose(data->actors[static_cast<std::size_t>(index)]->localPose, modelPose, scale);
    return now[10] < placed.m[10] - depth;
}

bool PhysicsModel::syncDrivenPose(Matrix34& pose) {
    const std::int32_t index = drivenActorIndex();
    if (index < 0) return false;
    PhysicsActorInstance& actor = actors[static_cast<std::size_t>(index)];
    if (!(actor.flags & kPhysicsActorVisible) || !actor.handle) return false;
    // The stored actor pose is refreshed even if the calculation below fails; the caller's pose is
    // written only at the end, so false leaves it untouched.
    if (!backend::backend().getActorPose(world(), actor.handle, actor.pose.m)) return false;
    // The body stands at its local pose within the scaled model: the model's
    // rows are the body's rows turned back by the local rotation, its
    // position the body's less the local offset.
    const Matrix34& local = description()->actors[static_cast<std::size_t>(index)]->localPose;
    Matrix34 out = matrix34Identity();
    for (int row = 0; row < 3; ++row) {
        float length = 0.0f;
        for (int c = 0; c < 3; ++c) {
            float v = 0.0f;
            // Multiplies by the transposed local rotation, which is its inverse as long as the
            // local rows are unit length and at right angles.
            for (int k = 0; k < 3; ++k) v += local.m[k * 3 + row] * actor.pose.m[k * 3 + c];
            out.m[row * 3 + c] = v;
            length += v * v;
        }
        length = std::sqrt(length);
        // A row of almost no length has no direction to normalise. The negated test also refuses a
        // row that is not a number.
        if (!(length > 1e-6f)) return false;
        for (int c = 0; c < 3; ++c) out.m[row * 3 + c] /= length;
    }
    for (int c = 0; c < 3; ++c) {
        float offset = 0.0f;
        // The rows were brought to unit length, so the scale is put back in here: an offset of 0.5
        // upwards at scale 2 places an upright model 1.0 below its body.
        for (int k = 0; k < 3; ++k) offset += local.m[9 + k] * scale[k] * out.m[k * 3 + c];
        out.m[9 + c] = actor.pose.m[9 + c] - offset;
    }
    pose = out;
    return true;
}

// How far the capsule could go down if the model stood at modelPose, at most depth; a negative
// result means the ground is higher, by at most rise. When depth is not above 0, or there is no
// capsule or world to test, depth comes back unchanged.
float PhysicsModel::dropBelow(const Matrix34& modelPose, float depth, float rise, float probe) const {
    if (!(depth > 0.0f) || controllerIndex < 0) return depth;
    const Y3PhysicsModelData* data = description();
    const std::size_t index = static_cast<std::size_t>(controllerIndex);
    const Y3PhysicsRigit* rigit = data && index < data->actors.size() ? data->actors[index].get() : nullptr;
    const std::uint32_t handleWorld = world();
    if (!rigit || !handleWorld) return depth;
    rise = std::max(0.0f, rise);
    const backend::ControllerDesc desc = controllerDesc(*rigit);
    // Computed from the pose passed in, not read from the backend, so a place the capsule has not
    // reached yet can be tested.
    const Matrix34 capsule = scaledPose(rigit->localPose, modelPose, scale);
    // A ball of the capsule's radius dropped from the centre of its upper
    // end (raised by the rise): its own length down to where the lower
    // end is, then the depth. A thinner ball starts lower, its bottom
    // where the capsule's is.
    const float radius = probe > 0.0f && probe < desc.radius ? probe : desc.radius;
    // With radius 0.3 and a probe of 0.1 the ball starts 0.2 lower, which puts its lowest point at
    // the same height as the full ball's.
    const float from[3] = {capsule.m[9], capsule.m[10] + 0.5f * desc.height + rise - (desc.radius - radius),
                           capsule.m[11]};
    const float down[3] = {0.0f, -1.0f, 0.0f};
    const float free = backend::backend().freeDistance(handleWorld, from, down, rise + desc.height + depth, radius);
    // With height 1.0, rise 0.3 and depth 0.5 the ball may travel 1.8. Free 1.5 gives a drop of
    // 0.2, free 1.1 gives -0.2 (a step up), and the full 1.8 gives the whole 0.5.
    return std::clamp(free - desc.height - rise, -rise, depth);
}

// Asks the backend for the capsule's contact without moving it, so onGround can be brought up to
// date in a step that had no motion.
void PhysicsModel::takeGroundContact(std::uint32_t handleWorld) {
    if (controllerIndex < 0 || static_cast<std::size_t>(controllerIndex) >= actors.size()) return;
    const std::uint32_t handle = actors[static_cast<std::size_t>(controllerIndex)].handle;
    if (handle) onGround = backend::backend().controllerOnGround(handleWorld, handle);
}

bool PhysicsModel::setVisible(const char* element, bool visible) {
    // Before anything is shown, the record's header and data are brought in if they are not there
    // yet. A failure is logged, but the flags below are still changed.
    if (visible && record_ && !record_->has(kResourceAllocated)) {
        PhysicsModelDataManager* manager = gameCore.physics ? &gameCore.physics->modelData() : nullptr;
        const bool header = record_->has(kResourceHeaderLoaded) || (manager && manager->loadHeader(record_, nullptr));
        if (!header || !manager || !manager->allocate(record_))
            engineLog().error("Visible: Cannot allocate physics model [%s] data", record_->name);
    }
    // The flag is kept even for an actor without a handle; restoreActors() applies it once the
    // actor exists.
    const auto show = [this, visible](PhysicsActorInstance& actor) {
        if (visible)
            actor.flags |= kPhysicsActorVisible;
        else
            actor.flags &= ~kPhysicsActorVisible;
        if (actor.handle) backend::backend().setActorVisible(world(), actor.handle, visible);
    };
    // No element name means the whole model. A name that is not found is logged and changes
    // nothing, yet the call still returns true.
    if (!element) {
        for (PhysicsActorInstance& actor : actors) show(actor);
        return true;
    }
    const std::int32_t index = elementIndex(element);
    if (index >= 0)
        show(actors[static_cast<std::size_t>(index)]);
    else
        engineLog().error("Can't find physics element [%s] in model [%s]", element, displayName());
    return true;
}

bool PhysicsModel::actorInWorld(std::int32_t index) const {
    return index >= 0 && static_cast<std::size_t>(index) < actors.size() &&
           (actors[static_cast<std::size_t>(index)].flags & kPhysicsActorVisible) != 0;
}

// The first actor with that name, compared over at most the fixed name size. Gives -1 for a null
// name, a missing description or no match, and does not go past the shorter of the two lists, so
// the index is valid for both.
std::int32_t PhysicsModel::elementIndex(const char* element) const {
    Y3PhysicsModelData* data = description();
    for (std::size_t i = 0; element && data && i < data->actors.size() && i < actors.size(); ++i) {
        const char* actorName = data->actors[i] ? data->actors[i]->name : "invalid";
        if (std::strncmp(actorName, element, Y3PhysicsRigit::kNameSize) == 0) return static_cast<std::int32_t>(i);
    }
    return -1;
}

// The order of the fields is the save format and has to stay in step with
// PhysicsModelSaveRecord::read(): scale, scene, source, flags, controller index, actor count, then
// flags and pose for each actor, and the joints last.
std::int32_t PhysicsModel::write(DataStream& stream) {
    std::int32_t total = 0;
    for (float value : scale)
        if (!addField(total, writeF32(stream, value))) return total;
    if (!addField(total, writeU32(stream, scene.value))) return total;
    if (!addField(total, writeU32(stream, source.value))) return total;
    if (!addField(total, writeU32(stream, flags))) return total;
    if (!addField(total, writeI32(stream, controllerIndex))) return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(actors.size())))) return total;
    const std::uint32_t handleWorld = world();
    // A falling character is saved standing: his capsule where his model's
    // record puts him (the running game keeps its own).
    Matrix34 stored{};
    // Asked only for a model with a capsule; with no source, no hook or no stored pose, the
    // capsule is saved where it is.
    GameObject* model = controllerIndex >= 0 ? sourceObject() : nullptr;
    const Y3PhysicsModelData* data = description();
    const bool elsewhere = model && physicsModelHooks().savedPose && physicsModelHooks().savedPose(*model, stored) &&
                           data && static_cast<std::size_t>(controllerIndex) < data->actors.size() &&
                           data->actors[static_cast<std::size_t>(controllerIndex)];
    for (std::size_t i = 0; i < actors.size(); ++i) {
        PhysicsActorInstance& actor = actors[i];
        // The simulation moved the bodies: the save keeps where they are.
        if (actor.handle && handleWorld) backend::backend().getActorPose(handleWorld, actor.handle, actor.pose.m);
        Matrix34 pose = actor.pose;
        if (elsewhere && static_cast<std::int32_t>(i) == controllerIndex)
            pose = scaledPose(data->actors[i]->localPose, stored, scale);
        if (!addField(total, writeU32(stream, actor.flags))) return total;
        for (float value : pose.m)
            if (!addField(total, writeF32(stream, value))) return total;
    }
    // The handles have no meaning once loaded: read() takes over only how many there are.
    addField(total, writeUIntArray(stream, joints));
    return total;
}

// Reads into a record of its own, apart from any model, so a save can be checked without changing
// a running one. A negative result means it was refused.
std::int32_t PhysicsModelSaveRecord::read(DataStream& stream) {
    std::int32_t total = 0;
    for (float& value : scale)
        if (!addField(total, readF32(stream, value))) return total;
    if (!addField(total, readU32(stream, scene))) return total;
    if (!addField(total, readU32(stream, source))) return total;
    if (!addField(total, readU32(stream, flags))) return total;
    if (!addField(total, readI32(stream, controllerIndex))) return total;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    // An actor takes 52 bytes, 4 for its flags and 12 floats of 4 for its pose. Comparing the
    // count with what is left keeps a damaged count from sizing the arrays: with 100 bytes left, 2
    // actors are refused.
    if (count > static_cast<std::uint32_t>(bytesLeft(stream)) / 52) {
        engineLog().error("Can't load physics model: %u actors exceed the save", static_cast<unsigned>(count));
        return -1;
    }
    actorFlags.assign(count, 0);
    actorPoses.assign(count, Matrix34{});
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!addField(total, readU32(stream, actorFlags[i]))) return total;
        for (float& value : actorPoses[i].m)
            if (!addField(total, readF32(stream, value))) return total;
    }
    if (!addField(total, readUIntArray(stream, joints))) return total;
    // The limit a saved model's place keeps: a capsule or body put beyond it
    // (or nowhere) carries its model there at the first step, and the game
    // it gives could not be saved. Refused here, the restore's check turns
    // the slot away before the running game is let go.
    bool placed = withinPlaceLimit(scale, 3);
    for (const Matrix34& pose : actorPoses) placed = placed && withinPlaceLimit(pose.m, 12);
    if (!placed) {
        engineLog().error("Can't load physics model: its scale or an actor's pose is not a finite number within a "
                          "billion");
        return -1;
    }
    return total;
}

std::int32_t PhysicsModel::read(DataStream& stream) {
    PhysicsModelSaveRecord saved;
    const std::int32_t total = saved.read(stream);
    // Nothing of the model has changed up to here, so a bad record leaves it as it was.
    if (total < 0) return total;
    // Both frees must come before the fields are replaced: they release the handles in the world
    // of the old scene link, and freeActors() resets controllerIndex, which would wipe the saved
    // one.
    freeActors();
    freeJoints();
    std::memcpy(scale, saved.scale, sizeof(scale));
    scene = GameObjectLink{saved.scene};
    source = GameObjectLink{saved.source};
    flags = saved.flags;
    controllerIndex = saved.controllerIndex;
    actors.assign(saved.actorFlags.size(), PhysicsActorInstance{});
    for (std::size_t i = 0; i < actors.size(); ++i) {
        actors[i].flags = saved.actorFlags[i];
        actors[i].pose = saved.actorPoses[i];
    }
    // Actors and joints have no handles yet; restoreActors() makes them once the scene's world
    // exists.
    joints.assign(saved.joints.size(), 0);
    // The saved flag tells of a push made in the saved game, not in this one. Marking the model
    // initialised lets release() free it later and makes initialize() refuse to build it a second
    // time.
    flags &= ~kPhysicsModelPushed;
    flags |= kPhysicsModelInitialised;
    return total;
}
