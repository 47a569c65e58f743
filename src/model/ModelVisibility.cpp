// Model visibility: showing and hiding the model and its elements, the
// element LOD choice by camera distance, and the per-frame culling that the
// model context runs for each of its models.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "app/GameCore.h"
#include "control/ModelController.h"
#include "control/MovementEncoder.h"
#include "control/PhysicsModel.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/ModelContext.h"
#include "model/ModelDataManager.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"

namespace {

// Game core flags read by culling: the main character is drawn by the
// character pass (0x20 without 0x10); screen-sprite mode (0x40).
constexpr std::uint32_t kGameFlagCharacterPass = 0x20;
// Scene flags: whole-model shadow receivers and path-grid debug objects are
// drawn.
constexpr std::uint32_t kSceneDrawsReceivers = 0x200;
constexpr std::uint32_t kSceneDrawsGridDebug = 0x800;
// The camera mode that looks through the main character's eyes.
constexpr std::uint32_t kEyeViewCamera = 4;

// Kept squared so that range checks need no square root; the depth key in cull takes the root
// itself.
float squaredDistance(const float* a, const float* b) {
    float d2 = 0.0f;
    for (int k = 0; k < 3; ++k) d2 += (a[k] - b[k]) * (a[k] - b[k]);
    return d2;
}

// A slot whose mesh is absent or has no subsets counts as empty, and selectElementLods never
// switches to it by distance.
bool hasGeometry(const ModelElementLod& slot) {
    return slot.mesh && slot.mesh->subsetCount() > 0;
}

// Whether the model is the main character or hangs from him through its
// chain of links (a hat, a carried prop, what hangs from those).
bool belongsToMainCharacter(const Model& model) {
    // Each step tests the model itself, then climbs to its parent. A missing parent, or one that
    // is not a model, ends the climb with false.
    const Model* at = &model;
    // A chain longer than this is a loop of links.
    for (int depth = 0; at && depth < 32; ++depth) {
        if (isMainCharacterModel(*at)) return true;
        if (!gameCore.objects || !at->link.parent().index()) return false;
        GameObject* parent = gameCore.objects->getObject(at->link.parent());
        at = parent && parent->getType() == ObjectModel ? static_cast<const Model*>(parent) : nullptr;
    }
    return false;
}

}  // namespace

// Rebuilds the per-material draw records from the current materials and bounds. With a mesh there
// is one record for each material; without one, a single record uses the slot's own material. cull
// runs this before it sets kVisible, because that step reads the kAllowed bit written here.
void ModelElementLod::refreshDrawInstances() {
    const std::size_t count = mesh ? materials.size() : 1;
    drawInstances.resize(count);
    // Elements 9 to 11 are the position row of the 3x4 matrix, so this points at the centre's
    // three coordinates.
    const float* centre = &box.box.matrix.m[9];
    const float radius = box.radius();
    for (std::size_t i = 0; i < count; ++i) {
        ModelDrawInstance& draw = drawInstances[i];
        const Material* drawn = mesh ? materials[i].get() : material;
        // Only kAllowed is recomputed; the other flag bits of a record that survived the resize
        // stay as they were.
        draw.flags &= ~ModelDrawInstance::kAllowed;
        if (drawn && drawn->visible()) draw.flags |= ModelDrawInstance::kAllowed;
        // A record without a material gets factor 0 when it belongs to a mesh and 1 when the slot
        // has no mesh.
        draw.drawFactor = drawn ? drawn->colours[0][3] : (mesh ? 0.0f : 1.0f);
        draw.sortKey = drawn ? drawn->renderGroup : 0;
        // Blended or transparent materials go far to near after the rest.
        draw.queue = drawn && (drawn->alphaMode != 0 || drawn->colours[0][3] < 1.0f) ? 0 : 1;
        std::copy(centre, centre + 3, draw.centre);
        draw.radiusSquared = radius * radius;
    }
}

// Sets the shown bit at once and lets applyVisibility bring physics and context into line. That
// call is made even when the bit did not change; only the log message depends on a change.
bool Model::setVisible(bool visible, float fade) {
    if (fade > 0.0f) {
        // A fade of 0.5 at game time 12.0 stores a visibilityTime of 12.5. With a fade of zero or
        // less both fields keep their earlier values.
        visibilityDelay = fade;
        visibilityTime = CurrentTime(-1.0).game.time + fade;
    }
    if (((stateWords[0] & kModelShown) != 0) != visible)
        engineLog().message("%s object %s", visible ? "Show" : "Hide", name);
    if (visible) stateWords[0] |= kModelShown;
    else stateWords[0] &= ~kModelShown;
    applyVisibility();
    return true;
}

// Brings the physics and the model's place in the context into line with isShown(). The
// kModelInContext bit is checked on both sides, so a repeated call does not push a model already
// in the context or pop one that is out of it.
void Model::applyVisibility() {
    if (PhysicsModel* physics = attachedPhysics()) physics->setVisible(nullptr, physicsShown());
    physicsCarried_ = link.parent().value != 0;
    if (isShown() && !(stateWords[0] & kModelInContext)) {
        // Only a successful push marks placement, lights and physics dirty; the next cull that
        // gets as far as the placement step then updates the PVS entry.
        if (push()) stateWords[0] |= kModelPlaceDirty | kModelLightsDirty | kModelPhysicsDirty;
    } else if (!isShown() && (stateWords[0] & kModelInContext)) {
        pop(1);
    }
}

// Returns true only when the element really changed: a bad index and a request for the state it
// already has both give false and touch nothing.
bool Model::setElementVisible(std::int32_t index, bool visible) {
    if (index < 0 || index >= std::int32_t(elements.size())) return false;
    ModelElement& element = elements[std::size_t(index)];
    if (((element.flags & kElementEnabled) != 0) == visible) return false;
    engineLog().info("%s object element [%s.%s] (%s)", visible ? "Show" : "Hide", name, element.getName(),
                     resourceName);
    const std::uint32_t low = stateWords[0];
    if (visible) {
        element.flags |= kElementEnabled;
        // The element counts as drawn straight away, before the next cull. A model marked
        // kModelOutOfPvs or kModelGridDebug without kModelShadowReceivers has to wait for cull,
        // which decides by the scene's flags.
        if ((low & kModelShadowReceivers) || !(low & (kModelOutOfPvs | kModelGridDebug))) element.flags |= kElementDrawn;
    } else {
        element.flags &= ~(kElementEnabled | kElementDrawn);
    }
    // Outside the context only the flags change; there is nothing to push or pop.
    if (isShown() && (low & kModelInContext)) {
        if (visible) {
            element.push();
            stateWords[0] |= kModelPaletteRefresh;
            stateWords[1] |= kModelWavesDirty;
        } else {
            element.pop(true);
        }
    }
    if (visible) stateWords[0] |= kModelLightsDirty | kModelLightSetDirty;
    return true;
}

// Returns the index of the first mesh element with this name, or -1 for no mesh model, a null name
// or no match. Only the wanted name is lowered, so the comparison relies on stored names being
// lower case.
std::int32_t Model::findElement(const char* elementName) const {
    Y3ModelDefault* model = meshModel();
    if (!model || !elementName) return -1;
    char wanted[128] = {};
    copyName(wanted, sizeof wanted, elementName);
    for (char& c : wanted) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (std::size_t i = 0; i < model->elements.size(); ++i)
        if (std::strncmp(model->elements[i]->name, wanted, sizeof wanted) == 0) return std::int32_t(i);
    return -1;
}

// Rebuilds the element list from the mesh model, one element per mesh element. A negative expected
// count skips the check; a mismatch leaves the old elements in place. Without a mesh model the
// count is 0.
bool Model::initElements(std::int32_t expected) {
    Y3ModelDefault* model = meshModel();
    const std::int32_t count = model ? std::int32_t(model->elements.size()) : 0;
    if (expected >= 0 && expected != count)
        return engineLog().error("Elements count in model [%s] is Invalid. Expected %i, but found %i", name, count,
                                 expected);
    elements.clear();
    // Reserving first means no element is moved in memory while the later ones are built.
    elements.reserve(std::size_t(count));
    for (std::int32_t e = 0; e < count; ++e) elements.emplace_back(*this, e);
    placedPose_ = worldMatrix;
    for (ModelElement& element : elements) {
        // The texture set number sits in eight bits of the flags, so it must stay within 0 to 255.
        // The old number is masked out before the new one is put in.
        if (element.textureSet() != std::uint32_t(textureSet))
            element.flags = (element.flags & ~(0xFFu << kElementTextureSetShift)) |
                            (std::uint32_t(textureSet) << kElementTextureSetShift);
        if (element.flags & kElementEnabled)
            if (ModelElementLod* level = element.lod()) level->updateBounds(*this);
    }
    return true;
}

// Chooses each enabled element's LOD from the camera's distance to the model's origin, so all
// elements share one distance. Without ranges or a camera the earlier choices stand.
void Model::selectElementLods() {
    Scene* owner = scene();
    CameraCore* camera = owner ? owner->camera() : nullptr;
    if (!resource || !resource->hasRanges || !camera || elements.empty()) return;
    // The ranges are compared with the squared distance as they are, so they must hold squares: a
    // range of 100 takes effect at 10 units.
    const float d2 = squaredDistance(camera->position(), &worldMatrix.m[9]);
    const float* r = resource->lodRanges;
    const float far = r[Y3ModelData::RangeTextureLod];
    for (ModelElement& element : elements) {
        if (!(element.flags & kElementEnabled)) continue;
        const bool lod1 = element.lods.size() > 1 && hasGeometry(element.lods[1]);
        const bool lod2 = element.lods.size() > 2 && hasGeometry(element.lods[2]);
        std::int32_t chosen = 0;
        // A range of zero or less switches its test off. With hide 400, LOD 2 at 100 and LOD 1 at
        // 25, a camera 12 units away gives 144: LOD 2 if it has geometry, else LOD 1 if that has,
        // else 0.
        const bool hidden = r[Y3ModelData::RangeHide] > 0.0f && d2 >= r[Y3ModelData::RangeHide];
        // Beyond the hide range the coarsest level with geometry is selected, while
        // kElementHiddenByDistance keeps cull from drawing it.
        if (hidden) chosen = lod2 ? 2 : lod1 ? 1 : 0;
        else if (r[Y3ModelData::RangeLod2] > 0.0f && d2 >= r[Y3ModelData::RangeLod2] && lod2) chosen = 2;
        else if (r[Y3ModelData::RangeLod1] > 0.0f && d2 >= r[Y3ModelData::RangeLod1] && lod1) chosen = 1;
        if (hidden) element.flags |= kElementHiddenByDistance;
        else element.flags &= ~kElementHiddenByDistance;
        // Only a real change raises the flags. cull later consumes kElementLodChanged to refresh
        // the bounds, and updateElementLods consumes kModelPaletteRefresh.
        if (chosen != element.lodIndex) {
            element.lodIndex = chosen;
            element.flags |= kElementLodChanged;
            stateWords[0] |= kModelPaletteRefresh | kModelPlaceDirty | kModelPhysicsDirty;
            stateWords[1] |= kModelWavesDirty;
        }
        // Here a negative range is the off switch, so zero puts every nonzero distance beyond it.
        // Static instances never get the bit.
        if (far >= 0.0f && d2 > far && !(element.flags & kElementStaticInstance)) element.flags |= kElementBeyondFar;
        else element.flags &= ~kElementBeyondFar;
    }
}

// One failing element turns the result false but does not stop the others from updating. The force
// flag is read once before the loop, so every enabled element sees the same value.
bool Model::updateElementLods() {
    const bool force = (stateWords[0] & kModelPaletteRefresh) != 0;
    bool result = true;
    for (ModelElement& element : elements)
        if ((element.flags & kElementEnabled) && !element.updateLod(force)) result = false;
    stateWords[0] &= ~kModelPaletteRefresh;
    return result;
}

// Detaches each element from rendering and frees its LOD slots, but leaves the elements themselves
// in the list; destroyElements removes them.
bool Model::releaseElementInstances() {
    for (ModelElement& element : elements) {
        if (element.flags & kElementStaticInstance) {
            // Its group member leaves the mesh first, so that no group keeps
            // an element that is gone.
            for (std::int32_t slot = 0; slot < std::int32_t(element.lods.size()); ++slot)
                if (element.lods[std::size_t(slot)].slotFlags & kLodPushed) element.popLod(slot, true);
            element.flags &= ~kElementStaticInstance;
        }
        element.flags &= ~kElementEnabled;
        element.lights.clear();
        for (std::int32_t slot = 0; slot < std::int32_t(element.lods.size()); ++slot)
            if (element.lods[std::size_t(slot)].slotFlags & kLodPushed) element.popLod(slot, true);
        // Slots are released only after the pushed ones were popped.
        for (ModelElementLod& slot : element.lods) slot.release();
        element.lightSetRef = nullptr;
    }
    return true;
}

// The animation is cleared while the elements still exist, and the instances are given back before
// the elements are released and dropped.
bool Model::destroyElements() {
    animation.clear();
    releaseElementInstances();
    for (ModelElement& element : elements) element.release();
    elements.clear();
    return true;
}

bool Model::drawnWhateverTheView() const {
    if (!gameCore.render || !gameCore.render->drawingEveryModel || !isShown()) return false;
    // A whole-model shadow receiver and a grid debug object are drawn as the
    // scene's flags say wherever the camera is: as the cull marks them.
    const std::uint32_t low = stateWords[0];
    if ((low & kModelOutOfPvs) && !(low & kModelShadowReceivers)) return false;
    return !(low & kModelGridDebug);
}

// Normally both the model's bit and the element's bit from the last cull must be set. When every
// model is being drawn, being enabled is enough.
bool Model::drawsElement(const ModelElement& element) const {
    if ((stateWords[0] & kModelDrawnThisFrame) && (element.flags & kElementDrawn)) return true;
    return (element.flags & kElementEnabled) && drawnWhateverTheView();
}

// Decides what is drawn this frame. Early exits come first, then element bounds and the PVS place
// are refreshed, then each element is tested and its result gathered into kModelActive and
// kModelDrawnThisFrame. An element can be in view without being drawn, which leaves the model
// active.
bool Model::cull() {
    std::uint32_t& low = stateWords[0];
    // Read before the next line clears the bit; the catch-up at the end depends on it.
    const bool wasDrawn = (low & kModelDrawnThisFrame) != 0;
    low &= ~(kModelActive | kModelDrawnThisFrame);
    if (!isShown()) return false;
    // While tracking is pending the model counts as active and drawn without any element test.
    if (stateWords[1] & kModelTrackingPending) {
        low |= kModelActive | kModelDrawnThisFrame;
        return true;
    }
    // A model hanging from an inactive model is skipped. The parent's bit is read as it stands
    // now, so a parent culled later in the frame still shows its previous answer.
    if (gameCore.objects && link.parent().index()) {
        GameObject* parent = gameCore.objects->getObject(link.parent());
        if (parent && parent->getType() == ObjectModel && !(static_cast<Model*>(parent)->stateWords[0] & kModelActive))
            return false;
    }
    const bool screenSprite = (gameCore.flags & kGameFlagScreenView) != 0;
    if (screenSprite && !gameCore.scene_attachSprite(GameObjectLink::fromObject(this))) return false;
    if ((low & kModelMainCharacter) && (gameCore.flags & kGameFlagCharacterPass) &&
        !(gameCore.flags & kGameFlagCameraOverride)) {
        low |= kModelLightSetDirty;
        // With a character controller only the bounds are refreshed and the view tests are
        // skipped. With any other controller he goes through the ordinary tests below.
        if (controller && controller->getType() == ModelController::TypeCharacter) {
            for (ModelElement& element : elements)
                if (element.flags & kElementEnabled)
                    if (ModelElementLod* level = element.lod()) level->updateBounds(*this);
            return true;
        }
    }
    Scene* owner = scene();
    CameraCore* camera = owner ? owner->camera() : nullptr;
    for (ModelElement& element : elements) {
        // Bounds must follow the new LOD before the frustum tests below use them.
        if (element.flags & kElementLodChanged) {
            element.flags &= ~kElementLodChanged;
            if (element.flags & kElementEnabled)
                if (ModelElementLod* level = element.lod()) level->updateBounds(*this);
        }
        if (element.flags & kElementMoved) {
            element.flags &= ~kElementMoved;
            if (!(low & kModelPlaceDirty)) low |= kModelPlaceDirty | kModelLightSetDirty | kModelPhysicsDirty | kModelLightsDirty;
        }
        // Nearer elements get larger keys: a distance of 25 gives 99750000, and 10000 units gives
        // 0. Outside screen-sprite mode the key stays 0.
        element.depthKey = 0;
        if (screenSprite && camera)
            if (const ModelElementLod* level = element.lod())
                element.depthKey = std::int32_t(
                    100000000.0 - 10000.0 * std::sqrt(double(squaredDistance(camera->position(), &level->box.box.matrix.m[9]))));
    }
    // Has to come before the PVS record is read below, so that the elements' visible flags belong
    // to the new place.
    if (low & kModelPlaceDirty) {
        low &= ~kModelPlaceDirty;
        if (owner && pvsAreaIndex >= 0) owner->pvs.updateObject(pvsAreaIndex, true);
    }
    // In his own eyes the main character's body is not drawn (he stays in
    // view: his animation and physics go on). The eye stands inside his
    // head, a centimetre short of the near plane, and the body moves and
    // turns after the view took its pose each frame: his faces would fill
    // the view from inside. What hangs from him (a hat, a carried prop)
    // moves with him and is not drawn either.
    const bool ownEyes = camera && camera->effectiveMode() == kEyeViewCamera && belongsToMainCharacter(*this);
    // Null when the model has no valid PVS entry; the elements then skip the PVS test and stay in
    // view.
    const PVSObjectRecord* place = owner && pvsAreaIndex >= 0 && pvsAreaIndex < std::int32_t(owner->pvs.objects.size())
                                       ? owner->pvs.objects[std::size_t(pvsAreaIndex)].get()
                                       : nullptr;
    for (std::size_t e = 0; e < elements.size(); ++e) {
        ModelElement& element = elements[e];
        ModelElementLod* level = element.lod();
        if (level) level->refreshDrawInstances();
        bool testInstances = true;
        if (!(element.flags & kElementEnabled)) {
            element.flags &= ~(kElementInView | kElementDrawn);
            testInstances = false;
        } else if (camera) {
            // Starts from in view and drawn; the branches below only take bits away.
            element.flags |= kElementInView | kElementDrawn;
            if ((low & kModelOutOfPvs) && !(low & kModelShadowReceivers)) {
                if (!(owner->flags & kSceneDrawsReceivers)) element.flags &= ~(kElementInView | kElementDrawn);
            } else if (low & kModelGridDebug) {
                if (!(owner->flags & kSceneDrawsGridDebug)) element.flags &= ~(kElementInView | kElementDrawn);
                // A grid debug object follows the scene flag alone, with no distance or frustum
                // test.
                testInstances = false;
            } else if (screenSprite) {
                if (!level || !camera->frustum.intersects(level->box)) element.flags &= ~kElementInView;
            } else if (place && e < place->elements.size() && !place->elements[e].visible) {
                element.flags &= ~kElementInView;
            }
        } else {
            // Without a camera nothing can be tested, so an enabled element keeps its bits from
            // before.
            testInstances = false;
        }
        if (testInstances) {
            // From here the drawn bit must be earned: it returns only if at least one draw
            // instance is seen.
            element.flags &= ~kElementDrawn;
            if ((element.flags & kElementInView) && !(element.flags & kElementHiddenByDistance) && level) {
                const bool inRange =
                    !ownEyes && camera->isWithinDistance(this) && camera->frustum.intersects(level->box);
                // The distance and frustum answers are shared by the whole element; only the
                // material's kAllowed bit differs between instances.
                for (ModelDrawInstance& draw : level->drawInstances) {
                    const bool seen = inRange && (draw.flags & ModelDrawInstance::kAllowed);
                    if (seen) draw.flags |= ModelDrawInstance::kVisible;
                    else draw.flags &= ~ModelDrawInstance::kVisible;
                    if (seen) element.flags |= kElementDrawn;
                }
            }
        }
        // Also covers the elements that skipped the instance test. kElementInView is left alone,
        // so the model stays active.
        if (ownEyes) element.flags &= ~kElementDrawn;
        if (element.flags & kElementDrawn) {
            low |= kModelDrawnThisFrame;
            stateWords[1] &= ~kModelHighH2;
        }
        if (element.flags & kElementInView) low |= kModelActive;
    }
    // Back in view: the pose catches up at once, and a reflecting surface
    // asks for its mirror in this frame already.
    if (!wasDrawn && (low & kModelDrawnThisFrame)) {
        animation.update(CurrentTime(0.0), true, (low & kModelMainCharacter) != 0);
        if (gameCore.render && !gameCore.render->drawingMirror) handMirrorPlanes();
    }
    // kModelInFrame keeps the answer true even when no element is drawn.
    return (low & (kModelDrawnThisFrame | kModelInFrame)) != 0;
}
