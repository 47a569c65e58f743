/*
 * Keeps a model's skeleton, merged from the bones of its meshes, and poses it from two animation
 * stacks. Bones are sorted by name for lookup, while a second array of slots holds their poses
 * with parents ahead of children, so one forward walk can compose the world matrices. Binding or
 * releasing a mesh only marks the order as stale; settleSkeleton then rebuilds the slots and every
 * index derived from bone positions before they are used. In a frame, prepare steps the stacks and
 * takes the root motion, and update, which relies on the change flag prepare leaves, blends each
 * bone, adds mouth shapes and tracking, and composes its matrix.
 */
#include "animation/ModelAnimation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "animation/AnimationCore.h"
#include "animation/AnimationData.h"
#include "animation/AnimationDataManager.h"
#include "animation/KeyMath.h"
#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/Y3Mesh.h"
#include "model/Y3Model.h"

namespace {

// Must stay in lower case: isFaceBone lowers only the name it is given and then wants an exact
// match.
const char* const kFaceBones[] = {"lipsl",     "lipsr",     "lipsu",     "lipsd",    "jaw",  "cheekl", "cheekr",
                                  "eyelblink", "eyerblink", "eyelbrow", "eyerbrow", "eyel", "eyer"};

bool isFaceBone(const char* name) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* face : kFaceBones)
        if (lower == face) return true;
    return false;
}

// Null without an animation manager or a model, and then chosen stays as the caller passed it.
// Otherwise the lookup receives chosen to fill, and the callers print it in their error messages.
AnimationMapData* trackerMapOf(const Model* model, std::string& chosen) {
    if (!gameCore.animation || !model) return nullptr;
    return gameCore.animation->trackerMaps().findMapForModel(model->resourceName, &chosen);
}

float dot4(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

}  // namespace

// The parent's index in the mesh is stored plus one in bits 8 to 15, so a zero byte gives -1, no
// parent. A word of 0x0300 gives 3 - 1 = 2. The result lies between -1 and 254 and is not checked
// against the mesh's bone count.
std::int32_t meshBoneParent(const MeshBone& bone) { return std::int32_t((bone.paletteWord >> 8) & 0xFFu) - 1; }

// Bits 16 to 19, so 0 to 15. bindTrackerMap takes 0 as no channel and n as the skin record at
// index n - 1.
std::int32_t meshBoneChannel(const MeshBone& bone) { return std::int32_t((bone.paletteWord >> 16) & 0xFu); }

// The ten floats of the rest transform are copied straight from the bone's bytes. A block of zero
// bytes counts as not filled in and gives the identity, since taken literally it would scale the
// bone to nothing. One infinite or not-a-number value rejects the whole transform.
BoneTransform meshBoneRest(const MeshBone& bone) {
    BoneTransform rest;
    static_assert(sizeof(bone.block) == sizeof(BoneTransform));
    bool empty = true;
    for (std::uint8_t b : bone.block) empty = empty && b == 0;
    if (empty) return BoneTransform::identity();
    std::memcpy(rest.values(), bone.block, sizeof(rest));
    bool finite = true;
    for (int i = 0; i < 10; ++i) finite = finite && std::isfinite(rest.values()[i]);
    if (!finite) {
        engineLog().error("Mesh bone [%s]: invalid rest transform, identity used", bone.name);
        return BoneTransform::identity();
    }
    return rest;
}

// Poses lie one after another in the record, so shape 2 starts two transforms in. The caller keeps
// shape within the record; nothing is checked here. An all-zero block or a value that is not
// finite gives the bone's rest, without a log message.
BoneTransform meshChannelPose(const MeshSkinRecord& record, std::size_t shape, const BoneTransform& rest) {
    const std::uint8_t* block = record.bytes + sizeof(BoneTransform) * shape;
    bool empty = true;
    for (std::size_t i = 0; i < sizeof(BoneTransform); ++i) empty = empty && block[i] == 0;
    if (empty) return rest;
    BoneTransform pose;
    std::memcpy(pose.values(), block, sizeof(pose));
    for (int i = 0; i < 10; ++i)
        if (!std::isfinite(pose.values()[i])) return rest;
    return pose;
}

// Binary search, valid only while the bones stay sorted by name in strncmp order. A miss returns
// the complement of the place where the name belongs, which is always negative: ~0 = -1 for an
// empty skeleton, ~3 = -4 for a name that belongs at index 3. Callers complement it again to
// insert there. A null name is searched as an empty one.
std::int32_t Skeleton::find(const char* name) const {
    std::int32_t low = 0, high = static_cast<std::int32_t>(bones.size());
    while (low < high) {
        const std::int32_t mid = (low + high) / 2;
        const int order = std::strncmp(bones[static_cast<std::size_t>(mid)].name, name ? name : "", 128);
        if (order == 0) return mid;
        if (order > 0) high = mid;
        else low = mid + 1;
    }
    return ~low;
}

// Rebuilds what depends on bone positions: parent indices from the parent names, the evaluation
// order and the slots. Passes run over the bones until all are placed, each placing those whose
// parent is already placed, so a child sorted before its parent by name waits for a later pass.
void Skeleton::reorder() {
    for (SkeletonBone& bone : bones) {
        bone.flags &= ~kBonePlaced;
        if (!bone.parentName[0]) {
            bone.parent = -1;
            continue;
        }
        const std::int32_t found = find(bone.parentName);
        // A parent that is not in the skeleton leaves the negative search result, and any negative
        // parent means a root. The clamp keeps it negative in 16 bits: ~40000 = -40001 would
        // otherwise wrap to a positive index.
        bone.parent = static_cast<std::int16_t>(found >= 0 ? found : std::max<std::int32_t>(found, -32768));
    }
    order.clear();
    partialCount = 0;
    const std::size_t count = bones.size();
    while (order.size() < count) {
        const std::size_t before = order.size();
        for (std::size_t i = 0; i < count; ++i) {
            SkeletonBone& bone = bones[i];
            if (bone.flags & kBonePlaced) continue;
            if (bone.parent >= 0 && !(bones[static_cast<std::size_t>(bone.parent)].flags & kBonePlaced)) continue;
            order.push_back(static_cast<std::int32_t>(i));
            bone.flags |= kBonePlaced;
            // Ends up as the length of the shortest start of the order that holds all partial
            // bones. As parents come first, update can evaluate just that many slots and still
            // find every parent matrix ready.
            if (bone.flags & kBonePartial) partialCount = static_cast<std::int32_t>(order.size());
        }
        if (order.size() != before) continue;
        // Nothing placed in a whole pass: the parents of the bones left
        // form a cycle. Follow the parents of the first bone left until a
        // bone repeats; the bone whose parent link reaches back to it closes
        // the cycle and becomes a root.
        std::size_t at = 0;
        while (bones[at].flags & kBonePlaced) ++at;
        // Every bone left has a parent index of zero or more, because roots are placed in the
        // first pass, so the walk cannot leave the array and must repeat. With A's parent B, B's C
        // and C's A, it starts at A, returns to A and leaves closing at C. C becomes the root, and
        // the following passes place B and A.
        std::vector<bool> seen(count, false);
        std::size_t closing = at;
        while (!seen[at]) {
            seen[at] = true;
            closing = at;
            at = static_cast<std::size_t>(bones[at].parent);
        }
        std::string names;
        std::size_t walk = at;
        do {
            names += names.empty() ? "" : ", ";
            names += bones[walk].name;
            walk = static_cast<std::size_t>(bones[walk].parent);
        } while (walk != at);
        engineLog().error("Model [%s] skeleton: parent cycle of bones [%s]: bone [%s] taken as a root",
                          owner ? owner->getName() : "NULL", names.c_str(), bones[closing].name);
        bones[closing].parent = -1;
    }
    // The slots in the new order: each bone keeps its pose (a bone without
    // a slot takes its rest), the matrices are the rest pose's composed.
    // Parents come first, so a parent's new slot is known before its
    // children's.
    std::vector<BoneSlot> previous;
    // The old slots are kept aside because bone.slot still refers to them until the loop below
    // overwrites it.
    previous.swap(slots);
    slots.resize(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        SkeletonBone& bone = bones[static_cast<std::size_t>(order[i])];
        BoneSlot& slot = slots[i];
        const bool kept = bone.slot >= 0 && static_cast<std::size_t>(bone.slot) < previous.size();
        slot.local = kept ? previous[static_cast<std::size_t>(bone.slot)].local : bone.rest;
        bone.slot = static_cast<std::int32_t>(i);
        slot.bone = order[i];
        slot.parent = bone.parent >= 0 ? static_cast<std::int16_t>(bones[static_cast<std::size_t>(bone.parent)].slot) : -1;
        slot.tracked = bone.tracked;
        slot.flags = bone.flags;
        std::copy(bone.partWeights, bone.partWeights + 5, slot.partWeights);
        // Composed from the rest and not from the kept local pose, so until update next walks the
        // bone, local and world can describe different poses.
        slot.world = bone.rest.toMatrix();
        if (slot.parent >= 0) slot.world = multiplyTransforms(slot.world, slots[static_cast<std::size_t>(slot.parent)].world);
    }
}

// Never fails: a bone out of range or without a slot gives a shared slot with an identity matrix.
// The reference into the slots holds only until they are next added to or rebuilt.
const BoneSlot& Skeleton::pose(std::size_t bone) const {
    static const BoneSlot none = [] {
        BoneSlot slot;
        slot.world = matrix34Identity();
        return slot;
    }();
    if (bone >= bones.size()) return none;
    const std::int32_t slot = bones[bone].slot;
    return slot >= 0 && static_cast<std::size_t>(slot) < slots.size() ? slots[static_cast<std::size_t>(slot)] : none;
}

BoneSlot* Skeleton::slotOf(std::size_t bone) {
    if (bone >= bones.size()) return nullptr;
    const std::int32_t slot = bones[bone].slot;
    return slot >= 0 && static_cast<std::size_t>(slot) < slots.size() ? &slots[static_cast<std::size_t>(slot)] : nullptr;
}

// Appends a slot in rest pose so that a newly bound bone can be asked for its pose before the next
// reorder. The parent link is not set here and the slot may come before its parent's, so the array
// is not fit for a walk until reorder has run.
void Skeleton::addSlot(std::size_t bone) {
    if (bone >= bones.size()) return;
    SkeletonBone& record = bones[bone];
    BoneSlot slot;
    slot.local = record.rest;
    slot.world = record.rest.toMatrix();
    slot.bone = static_cast<std::int32_t>(bone);
    slot.tracked = record.tracked;
    slot.flags = record.flags;
    std::copy(record.partWeights, record.partWeights + 5, slot.partWeights);
    record.slot = static_cast<std::int32_t>(slots.size());
    slots.push_back(slot);
}

// Fills table with the skeleton index of each mesh bone. A bone the skeleton lacks gets index 0
// and makes the result false, but the rest of the table is still filled. Refused while a reorder
// is pending.
bool Skeleton::remapMeshBones(Y3Mesh& mesh, std::vector<std::int32_t>& table) const {
    if (flags & kSkeletonReorder) return engineLog().error("break mesh skeleton remap: re-order model skeleton first");
    const std::vector<MeshBone>& meshBones = mesh.skin().bones;
    table.assign(meshBones.size(), 0);
    bool result = true;
    for (std::size_t i = 0; i < meshBones.size(); ++i) {
        const std::int32_t found = find(meshBones[i].name);
        if (found < 0) result = false;
        else table[i] = found;
    }
    return result;
}

// Undoes one mesh's claim on a bone, as counted by bindTrackerMap, and removes the bone with its
// last claim. Returns the index it was found at whether or not it was removed, or -1 for an
// unknown name. After a removal the indices of later bones have shifted, hence the reorder flag.
std::int32_t Skeleton::releaseMeshBone(const char* name) {
    const std::int32_t index = find(name);
    if (index < 0) return -1;
    SkeletonBone& bone = bones[static_cast<std::size_t>(index)];
    if (--bone.references > 0) return index;
    const std::int16_t channel = bone.poseChannel;
    const std::int16_t trackedIndex = bone.tracked;
    bones.erase(bones.begin() + index);
    // The last tracked bone fills the gap, so only one index changes: removing entry 1 of 5 moves
    // entry 4 to 1, and the bone that pointed at 4 is redirected. The copies of these indices in
    // the slots are refreshed by reorder.
    if (trackedIndex >= 0 && static_cast<std::size_t>(trackedIndex) < tracked.size()) {
        const std::int16_t moved = static_cast<std::int16_t>(tracked.size() - 1);
        tracked[static_cast<std::size_t>(trackedIndex)] = std::move(tracked.back());
        tracked.pop_back();
        for (SkeletonBone& other : bones)
            if (other.tracked == moved) other.tracked = trackedIndex;
    }
    if (channel >= 0 && static_cast<std::size_t>(channel) < poseChannels.size()) {
        const std::int16_t moved = static_cast<std::int16_t>(poseChannels.size() - 1);
        poseChannels[static_cast<std::size_t>(channel)] = poseChannels.back();
        poseChannels.pop_back();
        for (SkeletonBone& other : bones)
            if (other.poseChannel == moved) other.poseChannel = channel;
    }
    flags |= kSkeletonReorder;
    return index;
}

ModelAnimation::ModelAnimation(Model* model) : owner(model), stacks{AnimationStack(model), AnimationStack(model)} {
    skeleton.owner = model;
    tracker.owner = model;
}

ModelAnimation::~ModelAnimation() { clear(); }

// Swapping with an empty vector gives the memory back, which clear() on the vector would keep
// reserved.
void ModelAnimation::clear() {
    for (AnimationStack& stack : stacks) stack.clear();
    std::vector<SkeletonBone>().swap(skeleton.bones);
    std::vector<std::int32_t>().swap(skeleton.order);
    std::vector<BoneSlot>().swap(skeleton.slots);
    skeleton.poseChannels.clear();
    std::vector<TrackedBone>().swap(skeleton.tracked);
}

// Both stacks are pushed even if the first one fails; the result only tells whether both
// succeeded. pop works the same way.
bool ModelAnimation::push() {
    bool result = true;
    for (AnimationStack& stack : stacks)
        if (!stack.push()) result = false;
    return result;
}

bool ModelAnimation::pop() {
    bool result = true;
    for (AnimationStack& stack : stacks)
        if (!stack.pop()) result = false;
    return result;
}

bool ModelAnimation::isPlaying() const { return stacks[0].isPlaying() || stacks[1].isPlaying(); }

// Merges a mesh's bones into the skeleton. A bone already there only gains a reference and keeps
// the rest, flags and weights of the mesh that brought it first. A new one is built from the mesh
// and inserted in name order. Without a tracker map nothing is changed.
bool ModelAnimation::bindTrackerMap(Y3Mesh& mesh) {
    std::string chosen;
    const AnimationMapData* map = trackerMapOf(owner, chosen);
    if (!map) return engineLog().error("Expected character tracker data for model [%s]", chosen.c_str());
    const std::vector<MeshBone>& meshBones = mesh.skin().bones;
    for (const MeshBone& source : meshBones) {
        const std::int32_t found = skeleton.find(source.name);
        if (found >= 0) {
            ++skeleton.bones[static_cast<std::size_t>(found)].references;
            continue;
        }
        SkeletonBone bone;
        copyName(bone.name, sizeof(bone.name), source.name);
        const std::int32_t parent = meshBoneParent(source);
        // The parent is remembered by name because indices shift with each insertion; reorder
        // turns it back into an index. An index outside the mesh, or one that points at the bone
        // itself, is ignored.
        if (parent >= 0 && static_cast<std::size_t>(parent) < meshBones.size() &&
            &meshBones[static_cast<std::size_t>(parent)] != &source)
            copyName(bone.parentName, sizeof(bone.parentName), meshBones[static_cast<std::size_t>(parent)].name);
        bone.references = 1;
        bone.rest = meshBoneRest(source);
        if (source.paletteWord & kMeshBoneBit28) bone.flags |= kBoneMeshBit28;
        if (source.paletteWord & kMeshBonePartial) bone.flags |= kBonePartial;
        if (source.paletteWord & kMeshBoneRootMotion) bone.flags |= kBoneRootMotion;
        const std::int32_t channel = meshBoneChannel(source);
        if (channel > 0) {
            std::array<BoneTransform, 8> poses;
            poses.fill(bone.rest);
            // The skin record of the channel holds the bone's eight mouth
            // shape poses; an empty or damaged slot keeps the rest.
            const std::vector<MeshSkinRecord>& records = mesh.skin().records;
            if (static_cast<std::size_t>(channel) <= records.size())
                for (std::size_t k = 0; k < poses.size(); ++k)
                    poses[k] = meshChannelPose(records[static_cast<std::size_t>(channel - 1)], k, bone.rest);
            skeleton.poseChannels.push_back(poses);
            bone.poseChannel = static_cast<std::int16_t>(skeleton.poseChannels.size() - 1);
        }
        const bool face = isFaceBone(bone.name);
        // A face bone without a pose channel is left wholly to the face part, weights 0 and 1. One
        // with a channel gets 1 in both, and any other bone gets 1 and 0.
        bone.partWeights[0] = face && bone.poseChannel < 0 ? 0.0f : 1.0f;
        bone.partWeights[kFacePart] = face ? 1.0f : 0.0f;
        TrackedBone tracked;
        if (AnimationTracker::makeTrackedBone(bone.name, map, tracked)) {
            bone.flags |= kBoneTracked;
            bone.tracked = static_cast<std::int16_t>(skeleton.tracked.size());
            skeleton.tracked.push_back(std::move(tracked));
        }
        // The complement of the failed search is the place that keeps the names sorted, which find
        // needs for the next bone of this same loop. The insertion must come before addSlot, which
        // reads the record at that index.
        skeleton.bones.insert(skeleton.bones.begin() + ~found, bone);
        skeleton.addSlot(static_cast<std::size_t>(~found));
        skeleton.flags |= kSkeletonReorder;
    }
    return true;
}

// Builds the table from skeleton bone to animation track, with -1 where no track drives the bone,
// and returns whether any bone is driven. While a reorder is pending the indices would soon be
// wrong, so the table is left empty and the call succeeds; settleSkeleton fills it later.
bool ModelAnimation::bindTrackerMapOrDefault(Skeleton& skeleton, const AnimationData& data,
                                             std::vector<std::int32_t>& boneMap, std::int32_t part) {
    if (skeleton.flags & kSkeletonReorder) {
        boneMap.clear();
        return true;
    }
    const Model* model = skeleton.owner;
    std::string chosen;
    AnimationMapData* map = trackerMapOf(model, chosen);
    if (!map)
        return engineLog().error("Expected character tracker data for model [%s] or [%s]",
                                 model ? model->resourceName : "NULL", chosen.c_str());
    auto trackOf = [&](const char* name) -> std::int32_t {
        for (std::size_t t = 0; t < data.tracks.size(); ++t)
            if (std::strncmp(data.tracks[t].boneName, name, 128) == 0) return static_cast<std::int32_t>(t);
        return -1;
    };
    boneMap.assign(skeleton.bones.size(), -1);
    bool any = false;
    for (std::size_t i = 0; i < skeleton.bones.size(); ++i) {
        const char* name = skeleton.bones[i].name;
        std::int32_t track = trackOf(name);
        // Tracks may carry the model's name in front: bone "jaw" of model "hero" is also looked
        // for as "hero:jaw", but only after the plain name has failed.
        if (track < 0 && model) {
            char qualified[300];
            std::snprintf(qualified, sizeof(qualified), "%s:%s", model->getName(), name);
            track = trackOf(qualified);
        }
        // The map has the last word: a bone it does not assign to this part gets no track even
        // when the animation has one for it.
        if (!map->partDrivesBone(name, part)) track = -1;
        boneMap[i] = track;
        any = any || track >= 0;
    }
    return any;
}

// Does the postponed work of binding and releasing meshes, once for however many changes were
// made. The flag must be cleared before the tables are rebuilt, because remapMeshBones refuses and
// bindTrackerMapOrDefault leaves an empty table while it is set.
void ModelAnimation::settleSkeleton() {
    if (!(skeleton.flags & kSkeletonReorder)) return;
    skeleton.reorder();
    skeleton.flags &= ~kSkeletonReorder;
    if (owner && owner->meshModel())
        for (ModelElement& element : owner->elements)
            for (ModelElementLod& lod : element.lods)
                if ((lod.slotFlags & kLodPushed) && lod.mesh && !(lod.mesh->flags() & Y3Mesh::kSkinMatrices) &&
                    !lod.mesh->skin().bones.empty())
                    skeleton.remapMeshBones(*lod.mesh, lod.boneIndices);
    for (AnimationStack& stack : stacks)
        for (auto& instance : stack.instances()) {
            const AnimationData* loaded = instance->data();
            if (loaded) bindTrackerMapOrDefault(skeleton, *loaded, instance->boneMap, instance->part);
        }
}

void ModelAnimation::prepare(const CurrentTime& time, bool idle) {
    // With many models this model's instances and blend entries are no
    // longer cached: asked for together here, so that their loads overlap
    // instead of each waiting in turn while the stacks step.
    for (const AnimationStack& stack : stacks) stack.prefetchFrame();
    if (owner) __builtin_prefetch(owner->stateWords);
    settleSkeleton();
    // The walk's first slot, asked for while the stacks step: with many
    // models it is no longer cached (the slots after it follow in order).
    if (!skeleton.slots.empty()) {
        __builtin_prefetch(&skeleton.slots.front());
        __builtin_prefetch(&skeleton.slots.front().partWeights);
    }
    const bool ownUpdate = owner && ((owner->stateWords[0] & 0x40) || (owner->stateWords[1] & kModelTrackingPending));
    if ((flags & kAnimationHasInstances) || ownUpdate) {
        // Both flags are rebuilt from the stacks on each step. If the step is skipped they keep
        // their values, so a change noted earlier still reaches update.
        flags &= ~(kAnimationHasInstances | kAnimationStackChanged);
        for (AnimationStack& stack : stacks) {
            if (stack.update(time, idle)) flags |= kAnimationStackChanged;
            if (!stack.instances().empty()) flags |= kAnimationHasInstances;
            if (stack.takeChanged() && owner) owner->stateWords[0] |= kModelPaletteRefresh;
        }
    }
    if (skeleton.bones.empty()) return;
    // Cleared before the early returns, so an idle frame or an empty skeleton never repeats the
    // motion of an earlier frame as new.
    motionReported = 0;
    if (idle || skeleton.order.empty() || skeleton.slots.empty()) return;
    // The first slot is the first bone's in evaluation order and carries
    // its flags. That bone is a root, whose blend adds its rest: the rest is
    // asked for now, for the walk.
    const BoneSlot& firstSlot = skeleton.slots.front();
    const std::int32_t first = firstSlot.bone;
    if (first < 0 || static_cast<std::size_t>(first) >= skeleton.bones.size()) return;
    SkeletonBone& bone = skeleton.bones[static_cast<std::size_t>(first)];
    if (!(firstSlot.flags & kBoneRootMotion)) {
        __builtin_prefetch(&bone.rest);
        // The rest may straddle two cache lines, so its last byte is asked for as well.
        __builtin_prefetch(reinterpret_cast<const char*>(&bone.rest) + sizeof(BoneTransform) - 1);
        return;
    }
    // Works on a copy: only motion and motionReported are kept, and the slot's pose is left for
    // update to blend.
    BoneTransform pose = firstSlot.local;
    if (body().evaluateBone(pose, motion, bone.rest, first, bone.partWeights, kSampleAdditive | kSampleRootMotion))
        motionReported = 1;
}

// Adds the weighted mouth shapes to a bone. Each shape's difference is measured from the same
// incoming pose and all are added at the end, so the order of the channels does not shape the
// result. A negative weight pushes away from the shape: with the bone at 0 and the shape at 2,
// weight 0.5 adds 1 and weight -0.5 subtracts 1.
void ModelAnimation::applyPoseChannels(BoneTransform& local, std::int16_t poseChannel) {
    if (poseChannel < 0 || static_cast<std::size_t>(poseChannel) >= skeleton.poseChannels.size()) return;
    const auto& poses = skeleton.poseChannels[static_cast<std::size_t>(poseChannel)];
    float rotation[4] = {};
    float translation[3] = {};
    bool applied = false;
    for (int c = 0; c < 8; ++c) {
        const float w = skeleton.channelWeights[c];
        if (w == 0.0f) continue;
        const float a = std::fabs(w);
        BoneTransform blended;
        quaternionSlerp(local.rotation, poses[static_cast<std::size_t>(c)].rotation, blended.rotation, a);
        for (int k = 0; k < 3; ++k)
            blended.translation[k] =
                local.translation[k] + a * (poses[static_cast<std::size_t>(c)].translation[k] - local.translation[k]);
        // A quaternion and its negation are the same rotation, but their components are subtracted
        // below. On opposite sides a nearly equal pair would give a difference of about twice the
        // rotation instead of almost none.
        if (onFarHemisphere(dot4(blended.rotation, local.rotation)))
            blended.rotation = {-blended.rotation.x, -blended.rotation.y, -blended.rotation.z, -blended.rotation.w};
        const float sign = w < 0.0f ? -1.0f : 1.0f;
        const float* b = &blended.rotation.x;
        const float* l = &local.rotation.x;
        for (int k = 0; k < 4; ++k) rotation[k] += sign * (b[k] - l[k]);
        for (int k = 0; k < 3; ++k) translation[k] += sign * (blended.translation[k] - local.translation[k]);
        applied = true;
    }
    if (!applied) return;
    float* l = &local.rotation.x;
    for (int k = 0; k < 4; ++k) l[k] += rotation[k];
    for (int k = 0; k < 3; ++k) local.translation[k] += translation[k];
    // The shapes' own scales are not blended; as soon as one channel applies, the bone's scale
    // becomes 1.
    local.scale[0] = local.scale[1] = local.scale[2] = 1.0f;
}

// Evaluates the bones in slot order, but only when prepare saw a change, a channel weight changed
// or the model's state bits ask for it. Otherwise the poses and matrices of the last evaluation
// stand.
void ModelAnimation::update(const CurrentTime& time, bool thinOut, bool mainCharacter) {
    settleSkeleton();
    if (!owner) return;
    std::uint32_t* state = owner->stateWords;
    state[0] |= kModelLastUpload;
    if (!(flags & (kAnimationStackChanged | kAnimationChannelsChanged)) && !(state[0] & 0x40) &&
        !(state[1] & kModelTrackingPending))
        return;
    flags &= ~kAnimationChannelsChanged;
    const bool active = (state[0] & kModelActive) || mainCharacter;
    bool channels = false;
    if (active)
        for (float w : skeleton.channelWeights) channels = channels || w != 0.0f;
    flags &= ~kAnimationEvaluated;
    std::size_t count = skeleton.order.size();
    // An undrawn model that is not the main character evaluates only the start of the order up to
    // its last partial bone when thinOut is set, and no bone at all otherwise. The slots after
    // that keep their earlier pose.
    if (!(state[0] & kModelDrawnThisFrame) && !mainCharacter) {
        count = thinOut ? static_cast<std::size_t>(std::max(0, skeleton.partialCount)) : 0;
        state[0] &= ~kModelLastUpload;
    }
    count = std::min(count, std::min(skeleton.order.size(), skeleton.slots.size()));
    body().beginBlend();
    if (active) face().beginBlend();
    BoneSlot* slots = skeleton.slots.data();
    for (std::size_t i = 0; i < count; ++i) {
        BoneSlot& slot = slots[i];
        const std::int32_t index = slot.bone;
        // The record (name order) is read only where its rest or pose
        // channel is wanted.
        const SkeletonBone& record = skeleton.bones[static_cast<std::size_t>(index)];
        std::uint32_t mode = slot.parent < 0 ? kSampleAdditive : 0;
        if (slot.flags & kBoneRootMotion) mode |= kSampleMasked;
        // When the body blend yields nothing the bone falls back to its rest, so the face blend,
        // mouth shapes and tracking below start from a defined pose.
        if (!body().blendBone(slot.local, motion, record.rest, index, slot.partWeights, mode)) slot.local = record.rest;
        if (active) {
            face().blendBone(slot.local, motion, record.rest, index, slot.partWeights, mode);
            if (channels) applyPoseChannels(slot.local, record.poseChannel);
            if (slot.tracked >= 0 && static_cast<std::size_t>(slot.tracked) < skeleton.tracked.size()) {
                TrackedBone& tracked = skeleton.tracked[static_cast<std::size_t>(slot.tracked)];
                if (flags & kAnimationTrackerReset) tracked.flags &= ~kTrackedInitialized;
                // The slot's matrix is composed only further down, so the position read here is
                // the one from the previous evaluation.
                const float factor = AnimationTracker::handsFactor(*this, slot.world.m + 9);
                AnimationTracker::trackBone(*this, tracked, slot.local, index, time, factor);
            }
        }
        // The parent's matrix already belongs to this evaluation, because reorder puts each parent
        // in an earlier slot than its children.
        if (slot.parent >= 0)
            slot.world = multiplyTransforms(slot.local.toMatrix(), slots[static_cast<std::size_t>(slot.parent)].world);
        else
            slot.world = slot.local.toMatrix();
    }
    body().endBlend();
    if (active) face().endBlend();
    // Dropped only after a full walk, so that every tracked bone reached has seen the reset; a
    // frame that returns early leaves it pending.
    flags &= ~kAnimationTrackerReset;
}

// Advances the tracker clock and picks the target for a model that is active or the main
// character. A model not drawn this frame loses its target.
void ModelAnimation::updateTracker(const CurrentTime& time, bool mainCharacter) {
    if (!owner || skeleton.tracked.empty()) return;
    if (!(owner->stateWords[0] & kModelActive) && !mainCharacter) return;
    const double step = time.game.step;
    trackerClock += step;
    // A second instance blending in faster than "tracker_reset_time"
    // restarts the smoothers from the animated pose.
    if (trackerSettings.resetTime > 0.0f)
        for (const AnimationStack& stack : stacks) {
            if (stack.instances().size() < 2) continue;
            const BlenderHeader& blender = stack.instances()[1]->blender;
            if (!blender.enabled || !(blender.level > 0.0f) || !(blender.start.rate > 0.0)) continue;
            // The rate is inverted to get the length of the blend: a rate of 4 lasts 0.25, which
            // is below a reset time of 0.5 and so restarts the smoothers. A reset time of zero
            // turns this off.
            if (1.0 / blender.start.rate < double(trackerSettings.resetTime)) flags |= kAnimationTrackerReset;
        }
    if (owner->stateWords[0] & kModelDrawnThisFrame)
        AnimationTracker::chooseTarget(tracker, *owner, step);
    else
        tracker.hasTarget = 0;
}

// Copies playback state by position in the stack. A stack is skipped when it is empty or the two
// sizes differ, and within it only pairs playing the same animation are copied, so nothing is
// added or removed.
void ModelAnimation::syncFrom(const ModelAnimation& other) {
    for (int s = 0; s < 2; ++s) {
        auto& mine = stacks[s].instances();
        const auto& theirs = other.stacks[s].instances();
        if (mine.empty() || mine.size() != theirs.size()) continue;
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (mine[i]->animation == theirs[i]->animation) mine[i]->copyState(*theirs[i]);
    }
}

// The fields, their widths and their order must match read exactly. The first failed field ends
// the writing, and the total so far is returned. Bones are not stored, only the skeleton's flags.
std::int32_t ModelAnimation::write(DataStream& s) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, flags))) return total;
    if (!addField(total, writeU8(s, motionReported))) return total;
    if (!addField(total, s.write(motionPadding, 3))) return total;
    for (int i = 0; i < 10; ++i)
        if (!addField(total, writeF32(s, motion.values()[i]))) return total;
    // The pending re-order is run-time state (a load sets it anyway).
    if (!addField(total, writeU32(s, skeleton.flags & ~kSkeletonReorder))) return total;
    if (!addField(total, writeU32(s, tracker.flags))) return total;
    for (float v : tracker.target)
        if (!addField(total, writeF32(s, v))) return total;
    if (!addField(total, writeU8(s, tracker.hasTarget))) return total;
    if (!addField(total, writeU8(s, tracker.automaticTarget))) return total;
    for (const AnimationStack& stack : stacks)
        if (!addField(total, stack.write(s))) return total;
    return total;
}

// Mirrors write field by field. A failure returns at once and leaves the fields already read in
// place.
std::int32_t ModelAnimation::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readU32(s, flags))) return total;
    if (!addField(total, readU8(s, motionReported))) return total;
    if (!addField(total, readExact(s, motionPadding, 3))) return total;
    for (int i = 0; i < 10; ++i)
        if (!addField(total, readF32(s, motion.values()[i]))) return total;
    if (!addField(total, readU32(s, skeleton.flags))) return total;
    if (!addField(total, readU32(s, tracker.flags))) return total;
    for (float& v : tracker.target)
        if (!addField(total, readF32(s, v))) return total;
    if (!addField(total, readU8(s, tracker.hasTarget))) return total;
    if (!addField(total, readU8(s, tracker.automaticTarget))) return total;
    // Whom the model looks at is chosen (and named) again.
    tracker.lookedAt = 0;
    for (AnimationStack& stack : stacks)
        if (!addField(total, stack.read(s))) return total;
    // The stacks just read need their bone tables matched to this skeleton, so the next
    // settleSkeleton is made to rebuild them.
    skeleton.flags |= kSkeletonReorder;
    return total;
}
