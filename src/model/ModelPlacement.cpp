// Model placement: the world matrix with change detection, poses through
// the controller or the physics model, teleports, facing, scale, eye
// height, the main character, renaming, bounds, texture and light sets.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "control/ModelController.h"
#include "control/PhysicsModel.h"
#include "effects/Light.h"
#include "effects/LightSetLibrary.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "render/Material.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

namespace {

// Change detection of placements: components within this are unchanged.
constexpr float kPlacementEpsilon = 0.001f;

// Each of the twelve elements is compared by itself, so axes and position share one absolute
// limit: a shift of 0.0008 in one coordinate is equal, one of 0.0012 is not.
bool matrix34Equal(const Matrix34& a, const Matrix34& b, float epsilon) {
    for (int i = 0; i < 12; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > epsilon) return false;
    return true;
}

}  // namespace

// Gate of setWorldMatrix and setPose: on false both return before they change a matrix or a state
// bit.
bool Model::poseTaken(const Matrix34& pose) {
    // Held by such a pose the model's save could not be read back. The pose
    // it holds (a model not yet placed holds zeros) changes nothing.
    if (std::memcmp(pose.m, worldMatrix.m, sizeof(pose.m)) == 0) return true;
    const char* fault = poseFault(pose);
    if (!fault) return true;
    // The mark is not lowered here, so a model handed faulty poses frame after frame logs one
    // error and not one per frame.
    if (!refusedPoseSaid_)
        engineLog().error("Model [%s]: a pose with %s is not taken, it stays where it was", name, fault);
    refusedPoseSaid_ = true;
    return false;
}

// True means the elements were placed anew. False covers two cases: the pose was refused, or it
// was stored but lies too near the placed one to redo the elements.
bool Model::setWorldMatrix(const Matrix34& value) {
    if (!poseTaken(value)) return false;
    // Compared with the pose the elements were placed by, not with the last
    // call: many small steps add up to a move that is drawn.
    const bool changed = !matrix34Equal(placedPose_, value, kPlacementEpsilon);
    if (changed) stateWords[0] |= kModelTransformChanged;
    // The exact pose is stored even when the elements stay. With steps of 0.0004 along one axis,
    // the first two leave placedPose_ alone (0.0004, 0.0008) and the third, at 0.0012, places the
    // elements.
    worldMatrix = value;
    matrix34Inverse(worldMatrix, inverseWorldMatrix);
    if (!changed) return false;
    placeElements();
    return true;
}

// Brings everything derived from worldMatrix and scale up to date, with no test for a change; that
// test is setWorldMatrix's. Recording placedPose_ here makes this pose the base of the next
// comparison.
void Model::placeElements() {
    placedPose_ = worldMatrix;
    if (pvsAreaIndex >= 0) stateWords[0] |= kModelPlaceDirty;
    stateWords[0] |= kModelLightsDirty | kModelLightSetDirty | kModelPhysicsDirty;
    for (ModelElement& element : elements) {
        const ModelElementLod* level = element.lod();
        if (level && level->mesh) computeElementMatrix(*level->mesh, element.world);
        else element.world = computeElementMatrix();
        // Every LOD slot gets its bounds, not just the current one, so a later change of LOD finds
        // bounds that fit this pose.
        if (element.flags & kElementEnabled)
            for (ModelElementLod& slot : element.lods) slot.updateBounds(*this);
        element.refreshInstanceMatrices();
        // The element pass of culling: moved elements make the place due.
        element.flags &= ~kElementLodChanged;
        if (element.flags & kElementMoved) element.flags &= ~kElementMoved;
    }
    // The place mark raised above comes down only once the scene's update has run. A model with an
    // area index but no scene keeps it for later.
    if (pvsAreaIndex >= 0)
        if (Scene* owner = scene()) {
            owner->pvs.updateObject(pvsAreaIndex, true);
            stateWords[0] &= ~kModelPlaceDirty;
        }
}

// One of three owners takes the pose: the controller, a driven physics model, or the model itself
// with its physics following. The first two return true whether or not anything moved; the last
// returns what setWorldMatrix says. The dirty bits go up in all three, even for an unchanged pose.
bool Model::setPose(const Matrix34& pose, const CurrentTime& time) {
    if (!poseTaken(pose)) return false;
    stateWords[0] |= kModelPlaceDirty | kModelLightsDirty | kModelLightSetDirty | kModelPhysicsDirty;
    PhysicsModel* physics = attachedPhysics();
    if (controller) {
        setWorldMatrix(pose);
        // The controller takes the pose and restarts its position smoother there.
        controller->setPose(pose, time.game.time);
        return true;
    }
    // Here the actors lead: they get the pose and worldMatrix is not written by this branch.
    if (physics && (physics->flags & kPhysicsModelDriven)) {
        physics->applyPoseToActors(pose);
        return true;
    }
    const bool changed = setWorldMatrix(pose);
    if (physics) physics->applyPoseToActors(pose);
    return changed;
}

// The jump mark has to be up before setPose, which may pass the pose to the actors at once. The
// result is true whatever setPose answers, so teleport tests its pose before it calls this.
bool Model::teleportTo(const Matrix34& pose, const CurrentTime& time) {
    if (PhysicsModel* physics = attachedPhysics()) physics->flags |= kPhysicsModelJump;
    setPose(pose, time);
    return true;
}

void Model::followParentLink(const CurrentTime& time) {
    if (!link.parent().value) {
        engineLog().error("Can't update model link [%s]: link not initialized", name);
        return;
    }
    Matrix34 pose;
    // Without an evaluated pose the model stays where it is, and no jump is marked.
    if (!link.evaluate(pose)) return;
    if (PhysicsModel* physics = attachedPhysics()) physics->flags |= kPhysicsModelJump;
    setPose(pose, time);
}

bool Model::teleport(const char* waypoint, float offset) {
    Log& log = engineLog();
    if (!waypoint || !waypoint[0]) return log.scriptError("Fail teleport object to empty destination: [%s]->NULL", name);
    Scene* owner = scene();
    Y3Pose* target = owner ? owner->findWaypoint(waypoint, PosePoint) : nullptr;
    if (!target)
        return log.scriptError("Required waypoint with name [%s] to execute TELEPORT for object [%s]", waypoint, name);
    // A copy: the offset moves the destination of this one teleport and leaves the waypoint in
    // place.
    Matrix34 pose = target->pose;
    // A place a load would refuse is refused where it is asked: a save
    // would hold it and could never be read back.
    const char* fault = moveAlongXAxis(pose, offset) ? poseFault(pose) : "an entry beyond a billion or no number";
    if (fault)
        return log.scriptError("Can't teleport object [%s] to [%s] with offset %f: its place would have %s", name,
                               waypoint, offset, fault);
    return teleportTo(pose, CurrentTime(-1.0));
}

// The world pose turned a quarter about the model's own second axis: the first row becomes the old
// third, the third the negated old first. From the identity the rows come out as (0,0,1), (0,1,0),
// (-1,0,0). The second row and the position stay.
void Model::getFacingMatrix(Matrix34& out) const {
    out = worldMatrix;
    for (int k = 0; k < 3; ++k) {
        out.m[k] = worldMatrix.m[6 + k];
        out.m[6 + k] = -worldMatrix.m[k];
    }
}

// Only d[0] and d[2] count. For d = (3, 7, 4) the length is 5, x is 0.6 and z is 0.8, and the rows
// become (0.6,0,0.8), (0,1,0), (-0.8,0,0.6). All nine axis elements are replaced, so an earlier
// tilt is lost; the position in m[9] to m[11] is kept.
bool Model::setFacingDirection(const float* d) {
    const float length = d ? std::sqrt(d[0] * d[0] + d[2] * d[2]) : 0.0f;
    // A direction straight up or down (or none) has no facing: kept.
    if (!(length > 1e-6f) || !std::isfinite(length))
        return engineLog().error("Can't turn object [%s]: facing direction has no horizontal length", name);
    Matrix34 turned = worldMatrix;
    const float x = d[0] / length, z = d[2] / length;
    const float rows[9] = {x, 0.0f, z, 0.0f, 1.0f, 0.0f, -z, 0.0f, x};
    std::copy(rows, rows + 9, turned.m);
    // Not setPose: the controller is not handed the turned pose. The physics side learns of it
    // through the dirty bit placeElements raises.
    setWorldMatrix(turned);
    return true;
}

// Going through setWorldMatrix would not do: it would find the pose unchanged and leave the
// elements at the old scale.
void Model::setScale(const float* value) {
    for (int i = 0; i < 3; ++i) scale[i] = value[i];
    // The stored pose again, with every bound recomputed.
    placeElements();
}

float Model::getEyeHeight(bool stored) {
    (void)stored;
    if (controller && controller->getType() == ModelController::TypeCharacter) {
        // The left-eye bone name is tried first, then the head. The bone's height is scaled but
        // the added 0.15 is not: height 1.6 at scale 0.5 gives 0.95.
        std::int32_t bone = findBone("eyel");
        if (bone < 0) bone = findBone("bip01 head");
        if (bone >= 0) return animation.skeleton.pose(std::size_t(bone)).world.m[10] * scale[1] + 0.15f;
    }
    // A model without elements has no box and so no height.
    if (Y3ModelDefault* model = meshModel(); model && !model->elements.empty()) {
        float size[3] = {};
        model->getBoxSize(size);
        return size[1];
    }
    return 0.0f;
}

void Model::setMainCharacter(bool on) {
    if (on) stateWords[0] |= kModelMainCharacter;
    else stateWords[0] &= ~kModelMainCharacter;
    // Said of the character chosen: the one let go is not selected.
    if (on) engineLog().message("Select main character [%s]", name);
    // Called for both choices, after the state bit has changed, so the controller can read the new
    // state from the model.
    if (controller) controller->onMainCharacter();
    if (!on) return;
    // Following is ended before stay is called; any value not above zero counts as not following
    // here.
    if (walk_distance > 0.0f) {
        walk_distance = -1.0f;
        engineLog().scriptError(
            "Disable follow mode for object [%s] before set to main character! (model.walk_distance = -1;)", name);
    }
    if (controller) controller->stay();
}

// More than a check: when the name is free, the model is renamed. Its own current name is accepted
// with nothing done, and without a scene there is no other model to compare with.
bool Model::checkUniqueName(const char* newName) {
    if (!newName) return false;
    if (std::strcmp(newName, name) == 0) return true;
    Scene* owner = scene();
    if (owner && owner->lookupModel(newName))
        return engineLog().error("Model with name [%s] already exist in this scene", name);
    // The old name must be copied and the scene asked before copyName overwrites the buffer;
    // namesAfterRename needs both.
    const std::string oldName = name;
    const std::uint64_t before = owner ? owner->namesBeforeRename() : 0;
    copyName(name, sizeof(name), newName);
    nameChanged();
    if (owner) owner->namesAfterRename(*this, oldName, before);
    return true;
}

void Model::getBounds(float* min, float* max) const {
    const std::uint32_t low = stateWords[0];
    // On this return min and max are not written, so a caller must give them values beforehand.
    if ((low & (kModelOutOfPvs | kModelGridDebug)) && !(low & kModelShadowReceivers)) return;
    // Starts inside out so that the first element's box replaces both ends. A model without
    // elements returns it that way, with min above max.
    for (int k = 0; k < 3; ++k) min[k] = 10000.0f, max[k] = -10000.0f;
    for (const ModelElement& element : elements) {
        float a[3], b[3];
        element.getBounds(a, b);
        for (int k = 0; k < 3; ++k) {
            min[k] = std::min(min[k], a[k]);
            max[k] = std::max(max[k], b[k]);
        }
    }
}

bool Model::setTextureSet(std::int32_t index) {
    // A created model passes the same index on to its elements again; before that, an unchanged
    // index skips them. An index of 120 is logged and becomes 0.
    if (index != textureSet || (stateWords[0] & kModelCreated)) {
        if (index < 0 || index > 99) {
            engineLog().error("Invalid texture set [%i] for model [%s]: Choice default value", index, name);
            index = 0;
        }
        textureSet = index;
        properties.textureSet = std::uint32_t(index);
        for (ModelElement& element : elements) element.selectTextureSet(std::uint32_t(index));
    }
    return updateLightSet();
}

void Model::applyProperties(const ModelProperty& property) {
    setTextureSet(std::int32_t(property.textureSet));
    properties.clearRules();
    // The whole block is replaced, rules and rule slots included.
    properties = property;
}

void Model::applyPendingRules() {
    stateWords[0] &= ~kModelDefaultRule;
    properties.resetRuleSlots();
}

// False with nothing changed when there is no name or the set can't be had; otherwise the set goes
// to every LOD slot and to the attached lights.
bool Model::applyLightset() {
    if (!lightSetName[0]) return false;
    LightSet* set = requestLightSet(lightSetName);
    if (!set) return false;
    for (ModelElement& element : elements) {
        element.lightSetRef = lightSetName;
        for (ModelElementLod& slot : element.lods) slot.applyLightset(*set);
    }
    // The lights are held as links and looked up each time; one that leads to no object, or to
    // something other than a Light, is passed over.
    for (GameObjectLink attached : lights)
        if (GameObject* object = gameCore.objects ? gameCore.objects->getObject(attached) : nullptr)
            if (auto* light = dynamic_cast<Light*>(object)) light->lightSet = set;
    return true;
}

// Runs a whole frame for this model at once. The marks go up first so that the steps below find
// their work due, and the bounds are renewed before cull, whose answer is returned.
bool Model::refreshNow(const CurrentTime& time) {
    const CurrentTime copy = time;
    stateWords[0] |= kModelPaletteRefresh | kModelLightSetDirty | kModelPlaceDirty | kModelLightsDirty | kModelInFrame |
                     kModelDrawnThisFrame | kModelActive;
    prepareFrame(copy, 0);
    updateFrame(copy, 0);
    updateDeferred();
    for (ModelElement& element : elements) {
        element.flags |= kElementLodChanged;
        if (element.flags & kElementEnabled)
            if (ModelElementLod* level = element.lod()) level->updateBounds(*this);
    }
    return cull();
}
