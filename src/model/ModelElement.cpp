/*
 * Runs the life of one element of a model through its three level-of-detail slots. A push gives
 * each slot its materials, its skinned copy when it has bones, its skeleton binding and, where the
 * mesh asks for it, a request to be drawn in a shared group; a pop undoes this, and only then may
 * an element be released. Between the two, updateLod rebuilds the current slot's bone palette and
 * uploadPalette sends it on at a thinned rate. Control passes largely through the flag words of
 * element, slot and model, so the order in which bits are set and tested matters. Group members
 * report back through setGroup, and moved elements refresh their group matrices.
 */
#include "model/ModelElement.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "model/Y3Model.h"
#include "render/DXTextureHandler.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "render/VideoSetup.h"
#include "scene/Scene.h"
#include "scene/SceneLighting.h"

namespace {

bool beginsWithBackground(const char* name) { return std::strncmp(name, "bg_", 3) == 0; }

// Whether no element before this one in its model has water (each pushed
// element has its water flag set by then).
bool firstWaterElement(const ModelElement& element, const Model& model) {
    // The comparison is by address, so the element passed in has to be the one stored in the
    // model's list, not a copy.
    for (const ModelElement& other : model.elements) {
        if (&other == &element) return true;
        if (other.flags & kElementReflects) return false;
    }
    return true;
}

// A LOD that carries its own animation in its skin tail is not bound to
// the skeleton: its palette comes from those matrices.
bool ownAnimation(const Y3Mesh& mesh) { return (mesh.flags() & Y3Mesh::kSkinMatrices) != 0; }

// The cast only serves to call skin() on a const mesh; the bones are counted, not changed.
std::int32_t skinBoneCount(const Y3Mesh& mesh) { return static_cast<std::int32_t>(const_cast<Y3Mesh&>(mesh).skin().bones.size()); }

// Matrix34 is a flat run of twelve floats, row r and column c at r * 3 + c. The position is row 3,
// so its x sits at index 9.
Matrix34 toMatrix34(const MeshMatrix& m) {
    Matrix34 out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r * 3 + c] = m.m[r][c];
    return out;
}

MeshMatrix toMeshMatrix(const Matrix34& m) {
    MeshMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = m.m[r * 3 + c];
    return out;
}

// Row-vector order: a is applied first, then b. Row 3 is the position, so b's own position is
// added there and nowhere else. With a moving by 1 along x, and b scaling by 2 and moving by 5,
// the result moves by 1 * 2 + 5 = 7.
MeshMatrix multiply(const MeshMatrix& a, const MeshMatrix& b) {
    MeshMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) {
            float v = r == 3 ? b.m[3][c] : 0.0f;
            for (int k = 0; k < 3; ++k) v += a.m[r][k] * b.m[k][c];
            out.m[r][c] = v;
        }
    return out;
}

// The matrix an element's level is drawn with alone (the level's local
// matrix on the model's scaled pose): a group member's vertices take it.
MeshMatrix instanceMatrix(const Model& model, const Y3Mesh& mesh) {
    // Only the first three columns are kept; the fourth column of the D3D matrix is dropped.
    D3DMATRIX world{};
    model.computeElementMatrix(mesh, world);
    MeshMatrix out;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) out.m[r][c] = world.m[r][c];
    return out;
}

}  // namespace

// Without a resource element the three slots still exist, but they have no mesh and the element
// stays disabled. Otherwise each slot points straight into the resource, which therefore has to
// outlive the element. The boxes are placed from the owner's world matrix and scale as they are at
// this moment, so a later move needs updateBounds again.
ModelElement::ModelElement(Model& owner, std::int32_t elementIndex) : model(&owner), index(elementIndex) {
    lods.resize(3);
    ModelElementData* resource = data();
    if (!resource) return;
    flags |= kElementEnabled;
    if (resource->flags & kElementNoRootFirst) owner.stateWords[0] |= kModelMoves;
    if (resource->flags & kElementHidden) {
        flags &= ~kElementEnabled;
        if (gameCore.debugFlags & 0x1)
            engineLog().message("Hide custom model [%s] element [%s]", owner.getName(), resource->name);
    }
    for (std::size_t slot = 0; slot < 3; ++slot) lods[slot].mesh = &resource->lods[slot];
    owner.computeElementMatrix(resource->lods[0], world);
    for (ModelElementLod& slot : lods) slot.updateBounds(owner);
}

// Looked up afresh at each call and never kept, so callers must test for null every time: no
// model, no mesh model, or an index outside the resource's elements.
ModelElementData* ModelElement::data() const {
    Y3ModelDefault* resource = model ? model->meshModel() : nullptr;
    if (!resource || index < 0 || index >= static_cast<std::int32_t>(resource->elements.size())) return nullptr;
    return resource->elements[static_cast<std::size_t>(index)].get();
}

const char* ModelElement::getName() const {
    const ModelElementData* resource = data();
    return resource ? resource->name : "NULL";
}

const IntersectionOBBox& ModelElement::bounds() const {
    static const IntersectionOBBox none;
    const ModelElementLod* level = lod();
    return level ? level->box : none;
}

void ModelElement::getBounds(float* min, float* max) const {
    // The limits start inverted so that the corners can pull them in; without a current slot they
    // stay so, with min above max.
    for (int c = 0; c < 3; ++c) min[c] = 10000.0f, max[c] = -10000.0f;
    if (!lod()) return;
    const BoxVolume& box = bounds().box;
    // The box keeps its corners placed.
    for (const auto& corner : box.corners)
        for (int c = 0; c < 3; ++c) {
            min[c] = std::min(min[c], corner[c]);
            max[c] = std::max(max[c], corner[c]);
        }
}

// Two indices lead to the area: the model's pvsAreaIndex picks the record in the scene, and the
// element's own index picks the entry in that record. If either is out of range, the record is
// null or the entry has no areas, -1 remains.
void ModelElement::describe(ModelElementReport& out) const {
    out.textureSet = static_cast<std::int32_t>(textureSet());
    out.pvsIndex = -1;
    Scene* owner = model ? model->scene() : nullptr;
    if (owner && model->pvsAreaIndex >= 0 &&
        model->pvsAreaIndex < static_cast<std::int32_t>(owner->pvs.objects.size())) {
        const PVSObjectRecord* record = owner->pvs.objects[static_cast<std::size_t>(model->pvsAreaIndex)].get();
        if (record && index >= 0 && index < static_cast<std::int32_t>(record->elements.size()) &&
            !record->elements[static_cast<std::size_t>(index)].areas.empty())
            out.pvsIndex = record->elements[static_cast<std::size_t>(index)].areas.front();
    }
    std::snprintf(out.lightSet, sizeof(out.lightSet), "%s", lightSetRef ? lightSetRef : "UNDEFINED");
}

void ModelElementLod::updateBounds(const Model& owner) {
    // In grid debug mode the mesh is ignored: the box is a cube 2000 units wide around the world
    // origin.
    if (owner.stateWords[0] & kModelGridDebug) {
        const float half[3] = {1000.0f, 1000.0f, 1000.0f};
        box.setFromExtents(matrix34Identity(), half);
        return;
    }
    Matrix34 placement = matrix34Identity();
    float half[3] = {0.5f, 0.5f, 0.5f};
    if (mesh) {
        placement = toMatrix34(mesh->boxPlacement);
        std::memcpy(half, mesh->boxBlock, sizeof(half));
    }
    // Works on a copy, so the model's matrix keeps its unscaled axes. Only rows 0 to 2 are scaled;
    // row 3 is the position, and a model at x = 10 with scale 2 stays at x = 10.
    Matrix34 scaled = owner.worldMatrix;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k) scaled.m[row * 3 + k] *= owner.scale[row];
    const Matrix34 placed = toMatrix34(multiply(toMeshMatrix(placement), toMeshMatrix(scaled)));
    // The box matrix carries the scale in its axes; the extents are scaled
    // along them by the intersection volume.
    const float grow = (owner.stateWords[1] & kModelPhysicsOwnPose) ? 0.5f : 0.0f;
    // Added to the half extents, so the box gains a full unit across each of its axes, before the
    // scale held in the matrix.
    for (float& h : half) h += grow;
    box.setFromExtents(placed, half);
}

void ModelElementLod::applyLightset(const LightSet& set) {
    for (auto& each : materials)
        if (each) each->applyLightset(set);
}

// Set 0 counts as present without a look at the materials. For other sets, one material of one
// level that lacks a texture is enough to refuse.
bool ModelElement::hasTextureSet(std::uint32_t set) const {
    const ModelElementData* resource = data();
    if (!resource || set == 0) return true;
    for (const Y3Mesh& mesh : resource->lods)
        for (std::int32_t i = 0; i < mesh.subsetCount(); ++i)
            if (!mesh.subset(i).material.missingTextureSet(static_cast<std::int32_t>(set)).empty()) return false;
    return true;
}

void ModelElement::selectTextureSet(std::uint32_t set) {
    if (textureSet() == set) return;
    // A push that stopped part way leaves kElementPushed clear while some slots are still entered,
    // so the slots are asked as well.
    bool entered = (flags & kElementPushed) != 0;
    for (const ModelElementLod& slot : lods)
        if (slot.slotFlags & kLodPushed) entered = true;
    const bool repush = entered && (flags & kElementEnabled) && data();
    // The pop must come before the push, because pushLod refuses a slot that is entered or still
    // has materials. It also clears the collected lights and the light set reference, which the
    // push does not bring back.
    if (repush) pop(true);
    // The set replaces the top byte and leaves the lower 24 bits alone: set 3 gives 0x03000000
    // plus the old bits. An element that is disabled or not entered stops here, and pushLod reads
    // the number when it next makes materials.
    flags = (flags & ~(0xFFu << kElementTextureSetShift)) | (set << kElementTextureSetShift);
    if (repush) push();
}

bool ModelElement::push() {
    // Cleared first because pushLod only ever sets this bit; otherwise water from an earlier push
    // would linger.
    flags &= ~kElementReflects;
    bool result = data() != nullptr;
    // Stops at the first slot that fails. Slots entered before it stay entered, and pop finds them
    // by their own kLodPushed bit.
    for (std::int32_t slot = 0; result && slot < 3; ++slot)
        if (!pushLod(slot)) result = false;
    // Lit is taken from the current slot alone, unlike the water bit, which any of the three slots
    // can set.
    const ModelElementLod* level = lod();
    if (result && level && (level->slotFlags & kLodPerLight)) flags |= kElementLit;
    else flags &= ~kElementLit;
    if (result) flags |= kElementPushed;
    else flags &= ~kElementPushed;
    // A model's water joins the mirror pass: said by its first water
    // element alone, and only while there is a mirror pass (its target is
    // made only when the video mode draws the reflection).
    if (result && (flags & kElementReflects) && model && gameCore.render && gameCore.render->mirrorTarget() &&
        firstWaterElement(*this, *model))
        engineLog().info("Connected reflection for %s:%s (%s)", model->getName(), getName(), model->resourceName);
    return result;
}

bool ModelElement::pop(bool releaseFlag) {
    bool result = true;
    // Goes by each slot's own bit and not by kElementPushed, so a push that failed half way is
    // undone too. A slot that fails does not stop the others.
    for (std::int32_t slot = 0; slot < static_cast<std::int32_t>(lods.size()); ++slot)
        if ((lods[static_cast<std::size_t>(slot)].slotFlags & kLodPushed) && !popLod(slot, releaseFlag)) result = false;
    lights.clear();
    lightSetRef = nullptr;
    flags &= ~kElementPushed;
    return result;
}

bool ModelElement::pushLod(std::int32_t slotIndex) {
    Log& log = engineLog();
    ModelElementLod& slot = lods[static_cast<std::size_t>(slotIndex)];
    ModelElementData* resource = data();
    if ((slot.slotFlags & kLodPushed) || !slot.materials.empty())
        return log.error("Can't PUSH model element lod: POP first");
    if (!resource) return false;
    Y3Mesh& mesh = resource->lods[slotIndex];
    // One number is drawn for each slot entered, whether or not its mesh animates itself. It
    // shifts the start of a self-animated mesh, so that copies of it do not run in step.
    const double offset = MersenneTwister::nextDouble();
    slot.timeOffset = offset >= 1.0 ? 0.0f : static_cast<float>(offset);
    slot.background = beginsWithBackground(resource->name);
    slot.slotFlags |= kLodPushed;
    slot.palette.assign(static_cast<std::size_t>(skinBoneCount(mesh)), MeshMatrix{});
    bool skinData = skinBoneCount(mesh) > 0;
    // At detail level 0 a background object that depends on the skeleton gets no skinned copy. Its
    // empty palette makes updateLod return early, so it is drawn unanimated.
    if (!ownAnimation(mesh) && textureEnvironment().videoSetup().details == 0 && slot.background) {
        log.message("FFP optimization: Disable animations on object [%s](%i)", model->getName(), index);
        skinData = false;
        slot.palette.clear();
    }
    bool result = true;
    if (skinData) slot.meshInstance = mesh.createAnimInstance();
    slot.slotFlags &= ~(kLodPerLight | kLodReflects);
    slot.mesh = &mesh;
    slot.materials.clear();
    slot.material = nullptr;
    if (mesh.subsetCount() > 0) slot.setMesh(mesh);
    // The materials are made anew: they take the model's light set before
    // their textures are chosen (a specular set asks for specular maps).
    if (LightSet* set = requestLightSet(model->lightSetName)) slot.applyLightset(*set);
    for (std::size_t i = 0; i < slot.materials.size(); ++i) {
        Material& material = *slot.materials[i];
        material.selectTextureSet(static_cast<std::int32_t>(textureSet()));
        // A material whose textures are missing or can't be read is drawn
        // without them (its links bind no texture): the element stays. A
        // texture named missing before is not said again at each push.
        if (!material.allocate() && material.failuresNamed > 0)
            log.error("Can't allocate material %i for element [%s] texture %i", static_cast<std::int32_t>(i),
                      resource->name, static_cast<std::int32_t>(textureSet()));
        if (material.flags & Material::FlagLitPerLight) slot.slotFlags |= kLodPerLight;
        if (material.flags & Material::FlagWater) slot.slotFlags |= kLodReflects;
    }
    // The bit gathers over the slots in push order: water in slot 0 also keeps slots 1 and 2 out
    // of instancing below, while water in slot 2 alone leaves the first two free.
    if (slot.slotFlags & kLodReflects) flags |= kElementReflects;
    if (!ownAnimation(mesh)) {
        // The skeleton re-orders and remaps these before its next update.
        if (!mesh.skin().bones.empty()) slot.skeletonBound = model->animation.bindTrackerMap(mesh);
        slot.boneIndices.clear();
        for (const MeshBone& bone : mesh.skin().bones) slot.boneIndices.push_back(model->findBone(bone.name));
    }
    bool instanced = false;
    // One subset that asks for instancing is enough to enter the whole level.
    for (std::int32_t i = 0; i < mesh.subsetCount(); ++i)
        if (mesh.subset(i).material.head.word8 != 0) instanced = true;
    const std::uint32_t state = model->stateWords[0];
    if (instanced && skinBoneCount(mesh) == 0 && !(flags & kElementReflects) &&
        !(state & (kModelHasRoot | kModelOutOfPvs | kModelGridDebug))) {
        // The slot owns the request and the mesh is handed a bare pointer to it, so it must be
        // unregistered before it is reset, as popLod does.
        MeshInstanceMember& request = *(slot.instanceRequest = std::make_unique<MeshInstanceMember>());
        request.modelName = model->getName();
        request.elementName = resource->name;
        request.model = model;
        request.element = index;
        // Members of a group share one material each: the same texture set
        // and light set.
        request.key.values[0] = textureSet();
        std::snprintf(request.key.name, sizeof request.key.name, "%s", model->lightSetName);
        request.matrix = instanceMatrix(*model, mesh);
        mesh.registerInstance(&request);
    }
    // These share bits 0x40 and 0x80 with kElementLodChanged and kElementMoved, so a push also
    // shows up as a level change and a move to code testing those names.
    flags |= kElementAnimated | kElementRefreshed;
    if (result) slot.slotFlags |= kLodPushedOk;
    else slot.slotFlags &= ~kLodPushedOk;
    return result;
}

// The palette and bone table are left as they are; the next push or release() deals with them.
bool ModelElement::popLod(std::int32_t slotIndex, bool) {
    ModelElementLod& slot = lods[static_cast<std::size_t>(slotIndex)];
    if (!(slot.slotFlags & kLodPushed)) return engineLog().error("Can't pop model LOD element: push first");
    for (auto& material : slot.materials) material->release();
    slot.materials.clear();
    slot.material = nullptr;
    if (slot.mesh) {
        // The instancing request leaves the mesh before it is freed, so
        // that no group keeps a member that is gone.
        if (slot.instanceRequest) slot.mesh->unregisterInstance(slot.instanceRequest.get());
        if (slot.meshInstance) {
            // Its skinned copy of the streams goes first: an instance freed
            // while allocated is reported as a leak.
            if (slot.meshInstance->flags() & MeshAnimInstance::kAllocated) slot.meshInstance->deallocate();
            slot.mesh->destroyAnimInstance(slot.meshInstance);
        }
    }
    // Uses the mesh's bone names, so it has to run while slot.mesh is still set and before
    // skeletonBound is cleared.
    if (slot.skeletonBound && slot.mesh && model)
        for (const MeshBone& bone : slot.mesh->skin().bones) model->animation.skeleton.releaseMeshBone(bone.name);
    slot.skeletonBound = false;
    slot.instanceRequest.reset();
    slot.meshInstance = nullptr;
    slot.cloth = nullptr;
    slot.slotFlags &= ~(kLodPushed | kLodPushedOk);
    return true;
}

// False does not have to mean an error: it is also what uploadPalette gives when an upload was
// skipped. A slot without a palette has nothing to refresh and counts as done.
bool ModelElement::updateLod(bool force) {
    ModelElementLod* slot = lod();
    if (!slot) return false;
    if (force) slot->slotFlags |= kLodPaletteWanted;
    if (slot->cloth) flags |= kElementAnimated;
    ModelElementData* resource = data();
    if (!resource || !slot->mesh || slot->palette.empty()) return true;
    Y3Mesh& mesh = *slot->mesh;
    MeshSkin& skin = mesh.skin();
    if (ownAnimation(mesh)) {
        const double now = CurrentTime(-1.0).game.time;
        const double p = now + slot->timeOffset;
        // The tail holds one matrix per bone, frame after frame: 600 matrices for 20 bones make 30
        // frames.
        const std::size_t frames = skin.tailMatrices.size() / std::max<std::size_t>(slot->palette.size(), 1);
        if (frames > 0) {
            // The fraction of the game time, shifted by the slot's offset, picks the frame, so the
            // animation repeats once per time unit. With 30 frames, a fraction of 0.5 gives 14.5
            // and so frame 14, whose matrices start at 14 * 20 = 280 for 20 bones.
            const double fraction = p - static_cast<double>(static_cast<std::int64_t>(p));
            const std::size_t frame =
                std::min(frames - 1, static_cast<std::size_t>(fraction * static_cast<double>(frames - 1)));
            for (std::size_t b = 0; b < slot->palette.size(); ++b)
                slot->palette[b] = skin.tailMatrices[frame * slot->palette.size() + b];
        }
        flags |= kElementAnimated | kElementRefreshed;
        return true;
    }
    // Without a skeleton (no animation yet) the palette keeps its
    // identities.
    const std::vector<SkeletonBone>& skeleton = model->animation.skeleton.bones;
    if ((slot->slotFlags & kLodPaletteWanted) && !skeleton.empty()) {
        flags |= kElementAnimated | kElementRefreshed;
        // Each entry starts from the bone's own first matrix and is then carried by the world pose
        // of the skeleton bone it follows. A bone with index -1 keeps the first matrix alone.
        for (std::size_t b = 0; b < slot->palette.size() && b < skin.bones.size(); ++b)
            slot->palette[b] = skin.bones[b].matrices[0];
        if (slot->palette.size() == slot->boneIndices.size())
            for (std::size_t b = 0; b < slot->palette.size(); ++b) {
                const std::int32_t bone = slot->boneIndices[b];
                if (bone >= 0 && bone < static_cast<std::int32_t>(skeleton.size()))
                    slot->palette[b] =
                        multiply(slot->palette[b], toMeshMatrix(model->animation.skeleton.pose(static_cast<std::size_t>(bone)).world));
            }
    }
    return uploadPalette();
}

bool ModelElement::uploadPalette() {
    ModelElementLod* slot = lod();
    if (!slot || !model) return false;
    const std::uint32_t state = model->stateWords[0];
    // Leaving here does not advance the counter, so an element that is not drawn resumes its cycle
    // where it stopped. The size test ensures that each palette entry has a bone index.
    if (!(flags & kElementDrawn) || !(state & kModelDrawnThisFrame) || !model->isShown() || !slot->meshInstance ||
        slot->palette.size() != slot->boneIndices.size())
        return false;
    const ModelSettings& settings = Model::settings();
    if (settings.enableFfpAnimationLodUpdate) {
        // Each slot starts at a random phase so that models with the same
        // period spread their uploads over the refreshes.
        // The counter holds the refresh number plus one: it advances by one
        // a refresh and starts again at a random phase after 199.
        const std::uint32_t v = slot->counter();
        // Stored 0 or 1 draws a new phase from 1 to 200; otherwise the refresh number is the
        // stored value less one. A draw of 50 stores 52, the next refresh is 51 and stores 53, and
        // with period 4 the upload waits for 52. Refresh 199 stores 1, which leads to a new draw.
        const std::uint32_t c = v <= 1 ? static_cast<std::uint32_t>(std::rand() % 200) + 1 : v - 1;
        slot->setCounter(c + 1 >= 200 ? 1 : c + 2);
        const std::int32_t at = std::clamp(lodIndex, 0, 2);
        // At least 1, since the period divides below; a period of 1 uploads at every refresh.
        const std::int32_t period = std::max(settings.ffpAnimationLodUpdatePeriod[static_cast<std::size_t>(at)], 1);
        if (c % static_cast<std::uint32_t>(period) != 0) return false;
    }
    // Placed after the thinning, so a skipped refresh keeps the request and the last upload is
    // still made later. Once cleared, updateLod leaves the palette alone until it is forced.
    if (state & kModelLastUpload) slot->slotFlags &= ~kLodPaletteWanted;
    // The fixed pipeline skins on the CPU; the shader path takes the
    // palette as constants and draws the unskinned copy.
    if (textureEnvironment().videoSetup().details == 0) {
        slot->meshInstance->skin(slot->palette.data(), static_cast<std::int32_t>(slot->palette.size()));
        ++slot->uploads;
    }
    return true;
}

// A null holder means the member has left its group. Its own instanced mark is written before the
// scan because instancedAt reads it back through the slot. The element's bit is worked out again
// from all levels, as another level may still be in a group.
void MeshInstanceMember::setGroup(MeshInstance* holder) {
    group = holder;
    instanced = holder != nullptr;
    if (!model || element < 0 || element >= static_cast<std::int32_t>(model->elements.size())) return;
    // The element is a static instance while one of its levels is drawn by
    // a group.
    ModelElement& owner = model->elements[static_cast<std::size_t>(element)];
    owner.flags &= ~kElementStaticInstance;
    for (std::size_t slot = 0; slot < owner.lods.size(); ++slot)
        if (owner.instancedAt(static_cast<std::int32_t>(slot))) owner.flags |= kElementStaticInstance;
}

void ModelElement::refreshInstanceMatrices() {
    if (!model) return;
    for (ModelElementLod& slot : lods) {
        if (!slot.instanceRequest || !slot.mesh) continue;
        MeshInstanceMember& request = *slot.instanceRequest;
        const MeshMatrix now = instanceMatrix(*model, *slot.mesh);
        // Compares bytes, so an unmoved level costs no new merge of its group. A member without a
        // group just stores the new matrix.
        if (std::memcmp(&now, &request.matrix, sizeof now) == 0) continue;
        request.matrix = now;
        if (request.group) request.group->invalidate();
    }
}

// Frees only the palette and the bone table. Materials, skinned copy and cloth are reported and
// left in place, so pop has to come first.
void ModelElementLod::release() {
    Log& log = engineLog();
    if (slotFlags & kLodPushed) log.error("Pop model element lod before releasing");
    if (!materials.empty()) log.error("Model lod materials not deallocated");
    if (meshInstance) log.error("Model lod instance not deallocated");
    if (cloth) log.error("Model lod cloth not deallocated");
    palette.clear();
    boneIndices.clear();
}

void ModelElement::release() {
    Log& log = engineLog();
    // The caller is expected to have disabled the element and emptied its lights. A breach is only
    // logged, and the release goes on regardless.
    if ((flags & kElementEnabled) || !lights.empty())
        log.error(" Can't right delete model [%s] element: Release first", model ? model->getName() : "NULL");
    if (flags & kElementStaticInstance)
        log.error("Can't release model [%s] element [%s]: Release static instance first",
                  model ? model->getName() : "NULL", getName());
    flags &= ~kElementEnabled;
    lights.clear();
    lightSetRef = nullptr;
    for (ModelElementLod& slot : lods) slot.release();
}
