/*
 * Loads, checks, writes, uploads and draws a mesh of vertex streams, one shared index array and
 * subsets that pick a run of it. The header block comes first, since reading it empties the mesh;
 * the data block then fills the streams and checks the subsets against them. Device buffers are
 * made at allocation or at the first draw and dropped when unused. Anim instances hold skinned
 * copies of the weighted streams and draw with the mesh's indices, while instance groups bake
 * several placed copies into buffers of their own. Both reach back into the mesh, which owns them.
 */
#include "model/Y3Mesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/SettingsReader.h"
#include "foundation/TimeCore.h"
#include "model/Y3MeshStream.h"
#include "render/RenderCore.h"

namespace {

// One set shared by every mesh. The caching and instancing code looks at it at each call, so a new
// value from readConfig takes effect without a reload.
MeshSettings meshSettings;

// The fewest bytes one entry of each counted block takes in a file: a
// subset (six words, a material head with four empty links, the tail), a
// bone (empty name), a stream record (magic, code, count).
constexpr std::int32_t kMinSubsetBytes = 24 + 116 + 4 + 64;
constexpr std::int32_t kMinBoneBytes = 2 + 4 + 48 + 48 + 40;
constexpr std::int32_t kMinStreamRecordBytes = 12;

// Reads a signed count that must be at least 0 and leave minBytes for each
// entry in what is left of the stream.
std::int32_t readCount(DataStream& s, std::int32_t& count, std::int32_t minBytes, const char* what) {
    const std::int32_t r = readI32(s, count);
    if (r < 0) return r;
    // Dividing avoids the overflow that count * minBytes could have. With 1000 bytes left and 208
    // per subset, at most 4 subsets pass. It also bounds the resize that follows in the callers
    // and products such as 320 * count.
    if (count < 0 || count > bytesLeft(s) / minBytes) {
        engineLog().error("Mesh: %s count %i runs past the end of the data", what, count);
        return -1;
    }
    return r;
}

// Without clocks the time is 0, which unusedFor takes as a last use not stamped yet.
double gameNow() { return gameCore.clocks ? gameCore.clocks->gameTime.time : 0.0; }

IDirect3DDevice9* renderDevice() { return gameCore.render ? gameCore.render->stateCache().device() : nullptr; }

// Slot i of an array of owned streams; null outside it.
Y3MeshStream* streamSlot(const std::vector<std::unique_ptr<Y3MeshStream>>& streams, std::int32_t i) {
    return i >= 0 && i < std::int32_t(streams.size()) ? streams[std::size_t(i)].get() : nullptr;
}

// A stream of count vertices for copies of source: in its format, or in
// the format's fallback on the fixed-function pipeline.
Y3MeshStream* derivedStream(const Y3MeshStream& source, std::int32_t count) {
    std::int32_t code = source.getFormat();
    // The fallback has no binormal and no blend components; the copying code finds offset -1 for
    // them and leaves them out. The source's code must lie within 0 to 48, as vertexFormat gives
    // null for others.
    if (streamsOnFixedPipeline()) code = vertexFormat(code)->fallback;
    return Y3MeshStream::create(code, count);
}

// Binds the vertex and index buffers, sends the pending state and draws an
// indexed triangle list; true when the device draws (or there is nothing
// to draw).
bool drawIndexed(IDirect3DDevice9* device, const Y3MeshStream& stream, const DXIndexStream& indices,
                 std::uint32_t vertexCount, std::uint32_t startIndex, std::uint32_t triangles) {
    // An empty subset draws nothing, and that is its whole draw.
    if (triangles == 0) return true;
    stream.vertexStream().setStreamSource();
    indices.setIndices();
    // gameCore.render is used without a test here: callers come with a device from renderDevice,
    // which is null when there is no renderer.
    gameCore.render->stateCache().apply();
    // Base vertex and lowest index are 0, so the index values count from the start of the stream,
    // not from the start of a subset.
    return SUCCEEDED(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, vertexCount, startIndex, triangles));
}

}  // namespace

Y3Mesh::Y3Mesh() = default;

// The full release also detaches group members, so none keeps a pointer to a group that dies with
// the mesh.
Y3Mesh::~Y3Mesh() { release(3, true); }

void Y3Mesh::readConfig() {
    if (!gameCore.settings) return;
    IniCategory& render = gameCore.settings->getCategory("render");
    // A negative minimum switches grouping off: registerInstance then returns at once.
    readSetting(render, "min_instances_per_group", meshSettings.minInstancesPerGroup, -1);
    readSetting(render, "mesh_render_cache_time", meshSettings.meshRenderCacheTime, 30.0f);
    readSetting(render, "enable_mesh_caching", meshSettings.enableMeshCaching, true);
}

const MeshSettings& Y3Mesh::settings() { return meshSettings; }

void Y3Mesh::setNames(std::string resource, std::string element) {
    resource_ = std::move(resource);
    element_ = std::move(element);
}

const char* Y3Mesh::resourceName() const { return resource_.empty() ? "NULL" : resource_.c_str(); }
const char* Y3Mesh::elementName() const { return element_.empty() ? "NULL" : element_.c_str(); }

Y3MeshStream* Y3Mesh::stream(std::int32_t i) const { return streamSlot(streams_, i); }

MeshSubset& Y3Mesh::addSubset() {
    // Subsets are allocated one by one, so the returned reference stays good when the list grows
    // later.
    subsets_.push_back(std::make_unique<MeshSubset>());
    return *subsets_.back();
}

// The mesh takes ownership of the stream and deletes it. The box of positions is worked out again
// at the next request, since the new stream may widen it.
void Y3Mesh::addStream(Y3MeshStream* stream) {
    streams_.emplace_back(stream);
    boundsKnown_ = false;
}

// The box over the positions of all streams, worked out at the first request and kept. When the
// answer is false, low and high are left as they were. A box already known is still given after
// release has freed the vertices with mode 1.
bool Y3Mesh::positionBounds(float* low, float* high) {
    if (!boundsKnown_) {
        if (!(flags_ & kDataLoaded)) return false;
        bool any = false;
        float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        for (const std::unique_ptr<Y3MeshStream>& slot : streams_) {
            if (!slot || !slot->hasPosition()) continue;
            for (std::int32_t i = 0; i < slot->getCount(); ++i) {
                D3DXVECTOR3 p{};
                slot->getPosition(i, p);
                const float v[3] = {p.x, p.y, p.z};
                // A position that is no number leaves the box unknown.
                if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) return false;
                for (int k = 0; k < 3; ++k) {
                    // The first position sets the box, so the zeros it starts from do not count: x
                    // values 5 and 8 give 5 to 8, not 0 to 8.
                    lo[k] = any ? std::min(lo[k], v[k]) : v[k];
                    hi[k] = any ? std::max(hi[k], v[k]) : v[k];
                }
                any = true;
            }
        }
        if (!any) return false;
        std::copy(lo, lo + 3, boundsLow_);
        std::copy(hi, hi + 3, boundsHigh_);
        boundsKnown_ = true;
    }
    std::copy(boundsLow_, boundsLow_ + 3, low);
    std::copy(boundsHigh_, boundsHigh_ + 3, high);
    return true;
}

// ---- reading and writing ----

std::int32_t Y3Mesh::read(DataStream& s, bool skinTail, bool header) {
    // Reads one of the two blocks. The header has to come before the data, because readHeader
    // throws away streams and indices along with the rest; skinTail matters to the header alone.
    return header ? readHeader(s, skinTail) : readData(s);
}

std::int32_t Y3Mesh::write(DataStream& s, bool skinTail, bool header) {
    return header ? writeHeader(s, skinTail) : writeData(s);
}

std::int32_t Y3Mesh::readHeader(DataStream& s, bool skinTail) {
    // Starts from an empty mesh with cleared flags, so neither an earlier kBad nor old device
    // buffers carry over.
    release(3, true);
    indexStream_ = DXIndexStream();
    subsets_.clear();
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    if (!addField(total, readU32(s, magic))) return total;
    if (magic != kMeshMagic) return -1;
    std::int32_t count = 0;
    if (!addField(total, readCount(s, count, kMinSubsetBytes, "subset"))) return total;
    // A mesh without subsets has nothing to draw; the flag makes allocateDevice and the draws
    // refuse it. readData does not clear it.
    if (count == 0) flags_ |= kBad;
    for (std::int32_t i = 0; i < count; ++i) {
        MeshSubset& sub = addSubset();
        std::int32_t words[6];
        for (std::int32_t& word : words)
            if (!addField(total, readI32(s, word))) return total;
        sub.stream = words[0];
        sub.carried = std::uint32_t(words[1]);
        sub.vertexCount = words[2];
        sub.startIndex = words[3];
        sub.indexCount = words[4];
        sub.triangleCount = words[5];
        if (!addField(total, sub.material.read(s))) return total;
        if (!addField(total, readExact(s, sub.tail, 64))) return total;
    }
    if (!addField(total, readExact(s, &boxPlacement, 48))) return total;
    if (!addField(total, readExact(s, &secondMatrix, 48))) return total;
    if (!addField(total, readExact(s, boxBlock, 64))) return total;
    if (!addField(total, readCount(s, count, kMinBoneBytes, "bone"))) return total;
    skin_.bones.resize(std::size_t(count));
    for (MeshBone& bone : skin_.bones) {
        std::uint16_t length = 0;
        if (!addField(total, readU16(s, length))) return total;
        // The name must leave at least one byte of the buffer for its end. The test comes before
        // the read, which would otherwise run past the buffer.
        if (length >= sizeof(bone.name)) {
            engineLog().error("Mesh: bone name of %u bytes is longer than %u", unsigned(length),
                              unsigned(sizeof(bone.name) - 1));
            return -1;
        }
        if (!addField(total, readExact(s, bone.name, length))) return total;
        if (!addField(total, readU32(s, bone.paletteWord))) return total;
        if (!addField(total, readExact(s, bone.matrices, 96))) return total;
        if (!addField(total, readExact(s, bone.block, 40))) return total;
    }
    if (!addField(total, readCount(s, count, 320, "skin record"))) return total;
    skin_.records.resize(std::size_t(count));
    // An empty list is skipped, since data() of an empty vector may be null. The product cannot
    // exceed the bytes left, which readCount has just compared.
    if (count > 0 && !addField(total, readExact(s, skin_.records.data(), 320 * count))) return total;
    // The block carries no mark that tells whether this tail is there, so the caller has to pass
    // the same skinTail that was used for writing.
    if (skinTail) {
        for (std::uint32_t& word : skin_.tailWords)
            if (!addField(total, readU32(s, word))) return total;
        if (!addField(total, readCount(s, count, 48, "skin matrix"))) return total;
        skin_.tailMatrices.resize(std::size_t(count));
        if (count > 0 && !addField(total, readExact(s, skin_.tailMatrices.data(), 48 * count))) return total;
        if (count > 0) flags_ |= kSkinMatrices;
    }
    if (flags_ & kDataLoaded) checkRanges();
    return total;
}

std::int32_t Y3Mesh::readData(DataStream& s) {
    // Buffers made for the vertices read before are made again at the next
    // allocation (a stream may now hold another count).
    if (flags_ & kAllocated) releaseDevice();
    boundsKnown_ = false;
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    if (!addField(total, readU32(s, magic))) return total;
    if (magic != kMeshMagic) return -1;
    std::int32_t count = 0;
    if (!addField(total, readCount(s, count, kMinStreamRecordBytes, "stream"))) return total;
    // The list grows but never shrinks here: data with 2 streams read into a mesh with 3 leaves
    // the third as it was, and the subset numbers keep their meaning.
    if (streamCount() < count) streams_.resize(std::size_t(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::unique_ptr<Y3MeshStream>& slot = streams_[std::size_t(i)];
        // An existing stream is refilled in place, so pointers to it stay valid; an empty slot
        // gets a new stream that the mesh owns.
        if (slot) {
            if (!addField(total, Y3MeshStream::readStreamRecordInto(s, *slot))) return total;
        } else {
            Y3MeshStream* created = nullptr;
            if (!addField(total, Y3MeshStream::readStreamRecord(s, created))) return total;
            slot.reset(created);
        }
    }
    if (!addField(total, readCount(s, count, 4, "index"))) return total;
    indices_.resize(std::size_t(count));
    if (count > 0 && !addField(total, readExact(s, indices_.data(), 4 * count))) return total;
    flags_ |= kDataLoaded;
    // A failed check does not change the return value: the bytes were read, and the fault shows in
    // kBad and in the log.
    checkRanges();
    return total;
}

// Gives the text of the first fault, or null for a subset that can be drawn. The order of the
// tests matters: the stream must exist before its count is asked, and the run must lie inside the
// index array before its values are read.
const char* Y3Mesh::subsetFault(std::int32_t i) const {
    const MeshSubset& sub = *subsets_[std::size_t(i)];
    const Y3MeshStream* source = stream(sub.stream);
    if (!source) return "names a missing stream";
    // The sum is made in 64 bits, because two large 32-bit values from a file could overflow and
    // seem to fit.
    if (sub.startIndex < 0 || sub.indexCount < 0 ||
        std::int64_t(sub.startIndex) + sub.indexCount > std::int64_t(indices_.size()))
        return "reaches outside the index array";
    const std::uint32_t vertices = std::uint32_t(source->getCount());
    const std::uint32_t* first = indices_.data() + sub.startIndex;
    if (std::any_of(first, first + sub.indexCount, [vertices](std::uint32_t v) { return v >= vertices; }))
        return "has an index past its stream's vertices";
    // A draw takes the subset's first vertexCount vertices and its
    // triangleCount triangles: both within what the data holds (a header of
    // another version than its data names other counts).
    if (sub.vertexCount < 0 || std::uint32_t(sub.vertexCount) > vertices)
        return "draws more vertices than its stream holds";
    // Seven indices allow 2 triangles; 3 would need 9. The product is widened for the same reason
    // as the sum above.
    if (sub.triangleCount < 0 || std::int64_t(sub.triangleCount) * 3 > sub.indexCount)
        return "draws more triangles than its indices hold";
    const std::uint32_t drawn = std::uint32_t(sub.vertexCount);
    // A stricter pass than the first: with 100 vertices in the stream and a vertexCount of 40,
    // index 60 lies inside the stream but outside the range that the draw call announces to
    // Direct3D.
    if (std::any_of(first, first + sub.indexCount, [drawn](std::uint32_t v) { return v >= drawn; }))
        return "has an index past the vertices it draws";
    return nullptr;
}

// Stops at the first faulty subset and marks the whole mesh, so the other subsets are not drawn
// either. A later check that passes does not take the mark away; release with mode 3 does.
bool Y3Mesh::checkRanges() {
    for (std::int32_t i = 0; i < subsetCount(); ++i)
        if (const char* fault = subsetFault(i)) {
            flags_ |= kBad;
            engineLog().error("Bad mesh [%s.%s]: subset %i %s", resourceName(), elementName(), i, fault);
            return false;
        }
    return true;
}

std::int32_t Y3Mesh::writeHeader(DataStream& s, bool skinTail) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, kMeshMagic))) return total;
    if (!addField(total, writeI32(s, subsetCount()))) return total;
    for (const std::unique_ptr<MeshSubset>& sub : subsets_) {
        // The triangle count is derived anew and also stored in the mesh, which is why writing a
        // header is not const. An indexCount of 36 gives 12, whatever was stored before.
        sub->triangleCount = sub->indexCount / 3;
        const std::int32_t words[6] = {sub->stream,     std::int32_t(sub->carried), sub->vertexCount,
                                       sub->startIndex, sub->indexCount,            sub->triangleCount};
        for (std::int32_t word : words)
            if (!addField(total, writeI32(s, word))) return total;
        if (!addField(total, sub->material.write(s))) return total;
        if (!addField(total, s.write(sub->tail, 64))) return total;
    }
    if (!addField(total, s.write(&boxPlacement, 48))) return total;
    if (!addField(total, s.write(&secondMatrix, 48))) return total;
    if (!addField(total, s.write(boxBlock, 64))) return total;
    if (!addField(total, writeI32(s, std::int32_t(skin_.bones.size())))) return total;
    for (const MeshBone& bone : skin_.bones) {
        // The length stays below the buffer size, which is what readHeader demands of a bone name.
        const std::uint16_t length = std::uint16_t(strnlen(bone.name, sizeof(bone.name) - 1));
        if (!addField(total, writeU16(s, length))) return total;
        if (length > 0 && !addField(total, s.write(bone.name, length))) return total;
        if (!addField(total, writeU32(s, bone.paletteWord))) return total;
        if (!addField(total, s.write(bone.matrices, 96))) return total;
        if (!addField(total, s.write(bone.block, 40))) return total;
    }
    const std::int32_t records = std::int32_t(skin_.records.size());
    if (!addField(total, writeI32(s, records))) return total;
    if (records > 0 && !addField(total, s.write(skin_.records.data(), 320 * records))) return total;
    if (skinTail) {
        for (std::uint32_t word : skin_.tailWords)
            if (!addField(total, writeU32(s, word))) return total;
        const std::int32_t matrices = std::int32_t(skin_.tailMatrices.size());
        if (!addField(total, writeI32(s, matrices))) return total;
        if (matrices > 0 && !addField(total, s.write(skin_.tailMatrices.data(), 48 * matrices))) return total;
    }
    return total;
}

std::int32_t Y3Mesh::writeData(DataStream& s) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(s, kMeshMagic))) return total;
    if (!addField(total, writeI32(s, streamCount()))) return total;
    for (std::int32_t i = 0; i < streamCount(); ++i) {
        const Y3MeshStream* source = stream(i);
        // Subsets name streams by slot number, so leaving out an empty slot would shift the later
        // ones. The write fails instead, with the magic and the count already in the stream.
        if (!source) {
            engineLog().error("Can't write mesh [%s.%s]: stream %i was removed", resourceName(), elementName(), i);
            return -1;
        }
        if (!addField(total, source->writeStreamRecord(s))) return total;
    }
    const std::int32_t count = std::int32_t(indices_.size());
    if (!addField(total, writeI32(s, count))) return total;
    if (count > 0) addField(total, s.write(indices_.data(), 4 * count));
    return total;
}

// ---- device data ----

bool Y3Mesh::allocate() {
    // With caching on nothing is made in advance: mesh, anim instances and groups make their
    // buffers at their first draw, and collectUnused drops them again.
    if (meshSettings.enableMeshCaching) return true;
    if (!(flags_ & kAllocated) && !allocateDevice()) return false;
    // A failure here is logged without failing the mesh; drawSubset of the instance tries again as
    // long as its flag is not set.
    for (const std::unique_ptr<MeshAnimInstance>& instance : animInstances_)
        if (!(instance->flags_ & MeshAnimInstance::kAllocated) && !instance->allocate())
            engineLog().error("Fail to allocate mesh anim_instance");
    for (const std::unique_ptr<MeshInstance>& group : instances_)
        if (!(group->flags_ & MeshInstance::kAllocated) && !group->allocate())
            engineLog().error("Fail to allocate mesh instance");
    return true;
}

bool Y3Mesh::allocateDevice() {
    // Refuses a mesh that failed its checks: the subset ranges are not tested again on the way to
    // the device.
    if ((flags_ & kBad) || streams_.empty()) return false;
    IDirect3DDevice9* device = renderDevice();
    if (!device) return false;
    for (std::int32_t i = 0; i < streamCount(); ++i) {
        std::unique_ptr<Y3MeshStream>& slot = streams_[std::size_t(i)];
        if (!slot) continue;
        // Usage bit 0 for a stream that a subset draws with bone influences.
        std::uint32_t usage = 0;
        for (const std::unique_ptr<MeshSubset>& sub : subsets_)
            if (sub->stream == i && sub->material.head.boneInfluences > 0) usage |= 1;
        if (!slot->allocateAndUpload(device, usage)) {
            // The slot stays in the list as null, so the other streams keep their numbers. Draws
            // of subsets that name it return false, and writeData fails from then on.
            slot.reset();
            engineLog().error("Can't allocate mesh stream [%s:%i] : Removed", resourceName(), i);
        }
    }
    // An index buffer that still exists is kept; a new one is filled from indices_ at once.
    if (!indexStream_.buffer()) {
        const std::int32_t count = std::int32_t(indices_.size());
        if (!indexStream_.allocate(device, count) || !indexStream_.writeIndices(indices_.data(), 0)) {
            engineLog().systemError("Create BAD mesh [%s.%s]", resourceName(), elementName());
            // With the mark set, later draws return early instead of trying again each time. The
            // deallocation then drops the vertex buffers made in the loop above.
            flags_ |= kBad;
            deallocate(true);
            return false;
        }
    }
    flags_ |= kAllocated;
    return true;
}

// Slots, subsets and indices_ stay; with the flag cleared, the next draw goes through
// allocateDevice again.
void Y3Mesh::releaseDevice() {
    for (std::unique_ptr<Y3MeshStream>& slot : streams_)
        if (slot) slot->vertexStream().release();
    indexStream_.release();
    flags_ &= ~kAllocated;
}

// Drops the buffers of the mesh and of the instances built from it. The flags are tested first
// because the instances' own deallocate reports an error when nothing is allocated.
bool Y3Mesh::deallocate(bool) {
    releaseDevice();
    for (const std::unique_ptr<MeshAnimInstance>& instance : animInstances_)
        if ((instance->flags_ & MeshAnimInstance::kAllocated) && !instance->deallocate())
            engineLog().error("Fail to deallocate mesh anim_instance");
    for (const std::unique_ptr<MeshInstance>& group : instances_)
        if ((group->flags_ & MeshInstance::kAllocated) && !group->deallocate())
            engineLog().error("Fail to deallocate mesh instance");
    return true;
}

// The mode is a set of bits: 2 drops the device buffers, 1 frees the vertex arrays, and 3 does
// both and then empties the mesh. With freeSkinned false, mode 1 spares the streams with blend
// weights, whose vertices skinStreams reads again for every pose.
void Y3Mesh::release(std::int32_t mode, bool freeSkinned) {
    if (mode & 2) deallocate(true);
    if (mode & 1) {
        for (std::unique_ptr<Y3MeshStream>& slot : streams_)
            if (slot && (freeSkinned || !slot->hasBlendWeights())) slot->freeVertices();
        // Once the flag is gone, groups refuse to build their buffers and an unknown box can no
        // longer be worked out, as both need the vertices.
        flags_ &= ~kDataLoaded;
    }
    if (mode != 3) return;
    if (!pending_.empty()) {
        engineLog().error("Not all mesh instance requests deleted");
        pending_.clear();
    }
    if (!animInstances_.empty()) {
        engineLog().error("Y3Mesh:release() -> first release mesh anim_instances");
        animInstances_.clear();
    }
    if (!instances_.empty()) {
        engineLog().error("Y3Mesh:release() -> first release mesh instances");
        // Members are told that they have no group before the group is destroyed, and the lists
        // are emptied because the destructor of a group reports whatever it still holds.
        for (const std::unique_ptr<MeshInstance>& group : instances_) {
            if (group->flags_ & MeshInstance::kAllocated) group->deallocate();
            for (MeshInstanceMember* member : group->members_) member->setGroup(nullptr);
            group->members_.clear();
        }
        instances_.clear();
    }
    releaseDevice();
    streams_.clear();
    indices_.clear();
    for (std::unique_ptr<MeshSubset>& sub : subsets_)
        for (TextureLink& link : sub->material.links) link.release(false);
    subsets_.clear();
    skin_ = MeshSkin();
    // This clears kBad too, so the same object can be loaded again.
    flags_ = 0;
}

// A selector of 0 or more is a subset number. A negative one draws neighbouring subsets of one
// stream in a single call: -1 stands for stream 0, -3 for stream 2.
bool Y3Mesh::drawSubset(std::int32_t selector) {
    if (flags_ & kBad) return false;
    if (!(flags_ & kAllocated) && !allocateDevice()) return false;
    lastUse_ = gameNow();
    std::int32_t streamIndex = -1;
    std::int32_t vertexCount = 0;
    std::int32_t startIndex = 0;
    std::int32_t triangles = 0;
    if (selector >= 0) {
        if (selector >= subsetCount()) return false;
        const MeshSubset& sub = *subsets_[std::size_t(selector)];
        streamIndex = sub.stream;
        vertexCount = sub.vertexCount;
        startIndex = sub.startIndex;
        triangles = sub.triangleCount;
    } else {
        // The run of subsets of stream -1 - selector, from the first found.
        const std::int32_t wanted = -1 - selector;
        bool found = false;
        for (const std::unique_ptr<MeshSubset>& sub : subsets_) {
            if (sub->stream != wanted) {
                // The run ends at the first subset of another stream: with streams 0, 0, 1, 0 and
                // selector -1, the first two subsets are drawn and the last is not.
                if (found) break;
                continue;
            }
            if (!found) startIndex = sub->startIndex;
            found = true;
            // One call covers the run, so triangles add up: 20 and 30 make 50 from the first
            // startIndex. This relies on the index runs following each other without gaps. The
            // vertex counts are not added, since the subsets index the same stream; the largest
            // covers them.
            triangles += sub->triangleCount;
            vertexCount = std::max(vertexCount, sub->vertexCount);
        }
        streamIndex = wanted;
    }
    // Looked up after the allocation, which may have removed the stream.
    Y3MeshStream* source = stream(streamIndex);
    IDirect3DDevice9* device = renderDevice();
    if (!source || !device) return false;
    return drawIndexed(device, *source, indexStream_, std::uint32_t(vertexCount), std::uint32_t(startIndex),
                       std::uint32_t(triangles));
}

namespace {

// True when an allocated object's device data has not been drawn for
// longer than the cache time; a last use not stamped yet becomes now.
bool unusedFor(double& lastUse, bool allocated) {
    if (!allocated || !meshSettings.enableMeshCaching) return false;
    const double now = gameNow();
    // The stamp is written back through the reference, so a buffer allocated but never drawn
    // starts its wait here. With a cache time of 30 and a last use at 100, it counts as unused
    // once the time passes 130.
    if (lastUse <= 0.0) lastUse = now;
    return now - lastUse > double(meshSettings.meshRenderCacheTime);
}

}  // namespace

// Each object goes by its own stamp. Drawing an anim instance does not stamp the mesh, so the
// mesh's buffers may go first; the instance's drawSubset makes them again, because it needs the
// index buffer.
void Y3Mesh::collectUnused() {
    if (unusedFor(lastUse_, flags_ & kAllocated)) releaseDevice();
    for (const std::unique_ptr<MeshAnimInstance>& instance : animInstances_)
        if (unusedFor(instance->lastUse_, instance->flags_ & MeshAnimInstance::kAllocated)) instance->deallocate();
    for (const std::unique_ptr<MeshInstance>& group : instances_)
        if (unusedFor(group->lastUse_, group->flags_ & MeshInstance::kAllocated)) group->deallocate();
}

bool Y3Mesh::validateTextures() const {
    // A mesh without subsets passes, as all_of is true for an empty range.
    return std::all_of(subsets_.begin(), subsets_.end(),
                       [](const std::unique_ptr<MeshSubset>& sub) { return sub->material.validateTextures(); });
}

// ---- cloth ----

bool Y3Mesh::pushCloth(ClothInstance* cloth) {
    // The list holds plain pointers and owns nothing, so a cloth has to be removed before it is
    // destroyed. A second push is logged, adds no second entry and still returns true.
    if (std::find(cloths_.begin(), cloths_.end(), cloth) != cloths_.end()) {
        engineLog().error("Can't push cloth [%8X] instance: already registered",
                          unsigned(reinterpret_cast<std::uintptr_t>(cloth)));
        return true;
    }
    cloths_.push_back(cloth);
    return true;
}

// The last pointer takes the freed place, so the order of the list is not kept. An unknown cloth
// is ignored.
void Y3Mesh::removeClothInstance(ClothInstance* cloth) {
    auto it = std::find(cloths_.begin(), cloths_.end(), cloth);
    if (it == cloths_.end()) return;
    *it = cloths_.back();
    cloths_.pop_back();
}

// ---- anim instances ----

MeshAnimInstance* Y3Mesh::createAnimInstance() {
    // Without bones there is nothing to pose, and callers get null. Otherwise the mesh owns the
    // instance, and the pointer holds until destroyAnimInstance or a full release.
    if (skin_.bones.empty()) return nullptr;
    animInstances_.push_back(std::make_unique<MeshAnimInstance>(this));
    return animInstances_.back().get();
}

// The instance should be deallocated before this call: its destructor reports streams it still
// finds, then drops them itself.
void Y3Mesh::destroyAnimInstance(MeshAnimInstance* instance) {
    auto it = std::find_if(animInstances_.begin(), animInstances_.end(),
                           [instance](const std::unique_ptr<MeshAnimInstance>& own) { return own.get() == instance; });
    if (it != animInstances_.end()) animInstances_.erase(it);
}

MeshAnimInstance::MeshAnimInstance(Y3Mesh* mesh) : mesh_(mesh) {}

MeshAnimInstance::~MeshAnimInstance() {
    if (streams_.empty()) return;
    engineLog().error("Vertex stream in mesh anim_instance is allocated, deallocate first");
    deallocate();
}

Y3MeshStream* MeshAnimInstance::stream(std::int32_t i) const { return streamSlot(streams_, i); }

bool MeshAnimInstance::allocate() {
    if (flags_ & kAllocated) {
        engineLog().error("Mesh anim_instance already allocated. Deallocate first");
        return true;
    }
    // Returns true with nothing made and kAllocated not set, so true alone does not mean that
    // streams exist.
    if ((mesh_->flags_ & Y3Mesh::kBad) || mesh_->streams_.empty()) return true;
    IDirect3DDevice9* device = renderDevice();
    if (!device) return false;
    bool made = false;
    streams_.clear();
    // The slots run parallel to those of the mesh, so a subset's stream number works for both
    // lists. Streams without blend weights keep an empty slot here.
    streams_.resize(mesh_->streams_.size());
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Y3MeshStream* source = mesh_->streams_[i].get();
        if (!source || !source->hasBlendWeights()) continue;
        streams_[i].reset(derivedStream(*source, source->getCount()));
        made = made || streams_[i];
    }
    if (!made) {
        streams_.clear();
        return false;
    }
    // Fills the copies with the unskinned vertices before the first upload, so a draw before any
    // call of skin has something to show.
    skinStreams(nullptr, 0);
    for (const std::unique_ptr<Y3MeshStream>& stream : streams_)
        if (stream && !stream->allocateAndUpload(device, kStreamDynamic)) {
            // The flag is not set yet at this point; this deallocate accepts that as long as there
            // are streams to clear.
            deallocate();
            return false;
        }
    flags_ |= kAllocated;
    return true;
}

bool MeshAnimInstance::deallocate() {
    if (!(flags_ & kAllocated) && streams_.empty())
        return engineLog().error("Can't deallocate mesh anim_instance: allocate first");
    streams_.clear();
    flags_ &= ~kAllocated;
    return true;
}

// The palette holds one matrix per bone, in the order of the mesh's bones. The pose is computed on
// the CPU and then sent to the device, so this has to be called again for each new pose.
void MeshAnimInstance::skin(const MeshMatrix* palette, std::int32_t count) {
    // Allocated here rather than at the first draw, whose copy of the
    // unskinned vertices would replace this pose.
    if (!(flags_ & kAllocated) && !allocate()) return;
    skinStreams(palette, count);
    upload();
}

namespace {

// The point is a row vector multiplied from the left: rows 0 to 2 of the matrix are the axes and
// row 3 is the translation.
D3DXVECTOR3 transformPoint(const D3DXVECTOR3& p, const MeshMatrix& m) {
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

// For directions: row 3 is left out, so moving an object does not bend its normals. The length is
// not brought back to 1 when the matrix scales.
D3DXVECTOR3 rotateVector(const D3DXVECTOR3& n, const MeshMatrix& m) {
    return {n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0],
            n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1],
            n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]};
}

// Where a stream's vertices keep their components: the byte offsets
// within a vertex (-1 for a component the format has not), read once per
// stream so that the loops over the vertices make no virtual calls.
struct VertexLayout {
    explicit VertexLayout(const Y3MeshStream& stream)
        : stride(stream.getStride()),
          position(offset(stream, VertexComponent::Position)),
          normal(offset(stream, VertexComponent::Normal)),
          binormal(offset(stream, VertexComponent::Binormal)),
          uv(offset(stream, VertexComponent::UV)),
          lightmapUV(offset(stream, VertexComponent::LightmapUV)),
          color(offset(stream, VertexComponent::Color)),
          blendIndices(offset(stream, VertexComponent::BlendIndices)),
          blendWeights(offset(stream, VertexComponent::BlendWeights)) {}
    static std::int32_t offset(const Y3MeshStream& stream, VertexComponent c) {
        return vertexComponentOffset(stream.getFormat(), c);
    }
    std::int32_t stride, position, normal, binormal, uv, lightmapUV, color, blendIndices, blendWeights;
};

// Components are packed at byte offsets, so they are copied with memcpy rather than read through a
// cast pointer. A missing component (offset -1) reads as zeros.
template <class T>
T loadAt(const std::uint8_t* vertex, std::int32_t offset) {
    T value{};
    if (offset >= 0) std::memcpy(&value, vertex + offset, sizeof(T));
    return value;
}
// A component that the target lacks is dropped without a word, which lets one loop serve full
// formats and their fallbacks.
template <class T>
void storeAt(std::uint8_t* vertex, std::int32_t offset, const T& value) {
    if (offset >= 0) std::memcpy(vertex + offset, &value, sizeof(T));
}
// Copies a component both layouts have.
void copyAt(std::uint8_t* to, std::int32_t toOffset, const std::uint8_t* from, std::int32_t fromOffset,
            std::size_t bytes) {
    if (toOffset >= 0 && fromOffset >= 0) std::memcpy(to + toOffset, from + fromOffset, bytes);
}

void addScaled(D3DXVECTOR3& sum, float w, const D3DXVECTOR3& v) {
    sum.x += w * v.x;
    sum.y += w * v.y;
    sum.z += w * v.z;
}

// How many influences of weights count: every one after the first needs all
// the weights before it (from the second on) to be non-zero.
int influenceCount(const D3DXVECTOR4& w, int most) {
    const float weights[4] = {w.x, w.y, w.z, w.w};
    // The first influence counts even at weight zero. Weights 0.5, 0.5, 0, 0.2 give 2: the zero
    // ends the count, and the 0.2 behind it is ignored.
    int n = 1;
    while (n < most && weights[n] != 0.0f) ++n;
    return n;
}

}  // namespace

// Writes the posed vertices into this instance's streams and leaves the mesh's own untouched. The
// palette is first sorted into slots, because vertices name slots and not bones; then each vertex
// is summed over its influences. A null palette or a count of 0 copies the vertices unposed.
void MeshAnimInstance::skinStreams(const MeshMatrix* palette, std::int32_t count) {
    // The slots of the palette: bone b's matrix at its slot; slots no bone
    // feeds stay zero.
    std::vector<MeshMatrix> slots;
    if (palette && count > 0) {
        const std::vector<MeshBone>& bones = mesh_->skin_.bones;
        const std::int32_t bonesWithMatrix = std::min(count, std::int32_t(bones.size()));
        const MeshMatrix zero{{}};
        for (std::int32_t b = 0; b < bonesWithMatrix; ++b) {
            const std::int32_t slot = bones[std::size_t(b)].paletteSlot();
            if (slot < 0) continue;
            // The list grows to the highest slot in use. If bone 5 has slot 2, palette[5] lands in
            // slots[2]; when two bones share a slot, the later one wins.
            if (std::int32_t(slots.size()) <= slot) slots.resize(std::size_t(slot) + 1, zero);
            slots[std::size_t(slot)] = palette[b];
        }
    }
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        Y3MeshStream* target = streams_[s].get();
        const Y3MeshStream* source = mesh_->streams_[s].get();
        if (!target || !source) continue;
        if (!palette || count <= 0) {
            target->copyVertices(*source);
            continue;
        }
        // The smaller count bounds the loop, since the mesh's stream can be read again with
        // another count while this copy exists.
        const std::int32_t vertices = std::min(target->getCount(), source->getCount());
        const VertexLayout from(*source);
        const VertexLayout to(*target);
        for (std::int32_t v = 0; v < vertices; ++v) {
            const std::uint8_t* in = source->getData() + std::size_t(v) * std::size_t(from.stride);
            std::uint8_t* out = target->getData() + std::size_t(v) * std::size_t(to.stride);
            const D3DXVECTOR3 p = loadAt<D3DXVECTOR3>(in, from.position);
            const D3DXVECTOR4 w = loadAt<D3DXVECTOR4>(in, from.blendWeights);
            const std::uint32_t packed = loadAt<std::uint32_t>(in, from.blendIndices);
            const float weights[4] = {w.x, w.y, w.z, w.w};
            D3DXVECTOR3 position{};
            const int influences = influenceCount(w, 4);
            for (int k = 0; k < influences; ++k) {
                // Four slot numbers share the word, influence k in byte k: 0x00000302 names slot 2
                // for the first influence and slot 3 for the second.
                const std::size_t slot = (packed >> (8 * k)) & 0xFFu;
                if (slot >= slots.size()) continue;  // past the palette: adds nothing
                // The weights are used as stored and not scaled to a sum of 1, so an influence
                // left out pulls the vertex towards the origin.
                addScaled(position, weights[k], transformPoint(p, slots[slot]));
            }
            storeAt(out, to.position, position);
            if (from.normal >= 0) {
                const D3DXVECTOR3 n = loadAt<D3DXVECTOR3>(in, from.normal);
                D3DXVECTOR3 normal{};
                // Normals take at most three influences where positions take four, so a fourth
                // weight moves a vertex without turning its normal.
                const int normalInfluences = std::min(influences, 3);
                for (int k = 0; k < normalInfluences; ++k) {
                    const std::size_t slot = (packed >> (8 * k)) & 0xFFu;
                    if (slot < slots.size()) addScaled(normal, weights[k], rotateVector(n, slots[slot]));
                }
                storeAt(out, to.normal, normal);
            }
            // Texture coordinates do not depend on the pose. The colour is not written here: the
            // target keeps the value it has.
            copyAt(out, to.uv, in, from.uv, sizeof(D3DXVECTOR2));
            copyAt(out, to.lightmapUV, in, from.lightmapUV, sizeof(D3DXVECTOR2));
        }
    }
}

// A stream that fails does not stop the others; the result is false if one of them failed.
// Discarding hands out fresh memory in Direct3D 9 and needs a dynamic buffer, hence kStreamDynamic
// in allocate.
bool MeshAnimInstance::upload() {
    bool all = true;
    for (const std::unique_ptr<Y3MeshStream>& stream : streams_)
        if (stream && !stream->upload(D3DLOCK_DISCARD)) all = false;
    return all;
}

bool MeshAnimInstance::drawSubset(std::int32_t subset) {
    if (subset < 0 || subset >= mesh_->subsetCount() || (mesh_->flags_ & Y3Mesh::kBad)) return false;
    const MeshSubset& sub = mesh_->subset(subset);
    IDirect3DDevice9* device = renderDevice();
    if (sub.stream < 0 || sub.stream >= std::int32_t(mesh_->streams_.size()) || !device) return false;
    if (!(flags_ & kAllocated) && !allocate()) return false;
    // The instance has vertices of its own but no indices: it borrows the mesh's index buffer,
    // which fits because skinning keeps the order of the vertices.
    if (!(mesh_->flags_ & Y3Mesh::kAllocated) && !mesh_->allocateDevice()) return false;
    Y3MeshStream* source = stream(sub.stream);
    // The slot is empty for a stream without blend weights; such a subset is not drawn by the
    // instance.
    if (!source) return false;
    lastUse_ = gameNow();
    return drawIndexed(device, *source, mesh_->indexStream_, std::uint32_t(sub.vertexCount),
                       std::uint32_t(sub.startIndex), std::uint32_t(sub.triangleCount));
}

// ---- instancing ----

void Y3Mesh::registerInstance(MeshInstanceMember* member) {
    // A member joins an open group with its key, waits in pending_, or completes the number for a
    // new group. With a minimum of 3, the first two wait and the third finds two matching, so all
    // three move into a group. A minimum of 0 or 1 makes a group at once.
    const std::int32_t minimum = meshSettings.minInstancesPerGroup;
    if (minimum < 0 || !member) return;
    for (const std::unique_ptr<MeshInstance>& group : instances_)
        if (!(group->flags_ & MeshInstance::kFull) && group->key_ == member->key && group->push(member)) return;
    std::vector<MeshInstanceMember*> matching;
    for (MeshInstanceMember* waiting : pending_)
        if (waiting->key == member->key) matching.push_back(waiting);
    // The size is cast to a signed type because minimum - 1 is negative for a minimum of 0; an
    // unsigned comparison would keep the member waiting.
    if (std::int32_t(matching.size()) < minimum - 1) {
        pending_.push_back(member);
        return;
    }
    instances_.push_back(std::make_unique<MeshInstance>(this, member->key));
    MeshInstance& group = *instances_.back();
    if (!group.push(member)) return;
    for (MeshInstanceMember* waiting : matching) {
        // When the group fills up, the remaining members stay in pending_. Erasing inside the loop
        // is possible because matching is a separate list.
        if (!group.push(waiting)) break;
        pending_.erase(std::find(pending_.begin(), pending_.end(), waiting));
    }
}

void Y3Mesh::unregisterInstance(MeshInstanceMember* member) {
    if (meshSettings.minInstancesPerGroup >= 0) {
        auto it = std::find(pending_.begin(), pending_.end(), member);
        if (it != pending_.end()) {
            pending_.erase(it);
            if (pending_.empty()) pending_.shrink_to_fit();
            return;
        }
    }
    // A member that is not waiting is looked for in the groups. A group that falls below the
    // minimum goes on; it is erased only when its last member leaves.
    for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (!(*it)->pop(member)) continue;
        // Erasing makes the iterator invalid, so the return must follow at once. pop has already
        // dropped the buffers, which leaves the destructor nothing to report.
        if ((*it)->members_.empty()) instances_.erase(it);
        return;
    }
    engineLog().error("Unregistered mesh instance for model [%s] element [%s]: Failed POP from instancing list",
                      member->modelName.c_str(), member->elementName.c_str());
}

MeshInstance::MeshInstance(Y3Mesh* mesh, const MeshInstanceKey& key) : mesh_(mesh), key_(key) {}

// Reports what was left behind but does not detach members. Whoever destroys a group has to empty
// it first, as unregisterInstance and Y3Mesh::release do.
MeshInstance::~MeshInstance() {
    if (!streams_.empty()) engineLog().error("Release mesh instance streams before destructor");
    if (indexStream_.buffer()) engineLog().error("Release mesh instance index stream before destructor");
    if (!members_.empty()) engineLog().error("Release mesh instance requests before destructor");
}

Y3MeshStream* MeshInstance::stream(std::int32_t i) const { return streamSlot(streams_, i); }

bool MeshInstance::push(MeshInstanceMember* member) {
    if (std::find(members_.begin(), members_.end(), member) != members_.end()) {
        engineLog().error("Can't PUSH instance model [%s] element [%s]: Already instanced", member->modelName.c_str(),
                          member->elementName.c_str());
        return false;
    }
    // A full group takes nobody: one more member could carry its index
    // values past 16 bits.
    if (flags_ & kFull) return false;
    members_.push_back(member);
    member->setGroup(this);
    // The buffers hold the old set of members; dropping them makes the next draw build new ones.
    if (flags_ & kAllocated) deallocate();
    // Member k's index values grow by k times its stream's vertex count, so
    // the largest stream (or subset) count decides.
    std::int32_t largest = 0;
    for (const std::unique_ptr<Y3MeshStream>& source : mesh_->streams_)
        if (source) largest = std::max(largest, source->getCount());
    for (const std::unique_ptr<MeshSubset>& sub : mesh_->subsets_) largest = std::max(largest, sub->vertexCount);
    // Looks one member ahead, so the group closes before the limit is passed: with a largest count
    // of 1000, the third member closes it if 4000 reaches kMaxStreamVertices. The product is made
    // in 64 bits.
    if ((std::int64_t(members_.size()) + 1) * largest >= kMaxStreamVertices) flags_ |= kFull;
    return true;
}

// allocate bakes the members' matrices into the vertices, so a changed matrix shows only after the
// buffers are dropped and built again.
void MeshInstance::invalidate() {
    if (flags_ & kAllocated) deallocate();
}

// The other members keep their order. Clearing kFull opens the group again; the next push works
// the limit out anew.
bool MeshInstance::pop(MeshInstanceMember* member) {
    auto it = std::find(members_.begin(), members_.end(), member);
    if (it == members_.end()) return false;
    members_.erase(it);
    member->setGroup(nullptr);
    if (flags_ & kAllocated) deallocate();
    flags_ &= ~kFull;
    return true;
}

namespace {

// Covers the three axis rows without the translation. Its sign is what matters to the caller:
// negative for a matrix that mirrors.
float determinant3(const MeshMatrix& m) {
    const float(&a)[4][3] = m.m;
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace

bool MeshInstance::allocate() {
    if (flags_ & kAllocated) {
        engineLog().error("Mesh instance already allocated. Deallocate first");
        return true;
    }
    if ((mesh_->flags_ & Y3Mesh::kBad) || mesh_->streams_.empty()) return true;
    IDirect3DDevice9* device = renderDevice();
    // The copies are made from the vertices in main memory, so a mesh whose data was freed cannot
    // build a group.
    if (!(mesh_->flags_ & Y3Mesh::kDataLoaded) || !device || members_.empty()) return false;
    const std::int32_t n = std::int32_t(members_.size());
    streams_.clear();
    streams_.resize(mesh_->streams_.size());
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Y3MeshStream* source = mesh_->streams_[i].get();
        if (!source) continue;
        // push tested the counts of its time; data read again since then may hold larger streams,
        // so the product is tested once more before the streams are made.
        if (std::int64_t(n) * source->getCount() > kMaxStreamVertices) {
            streams_.clear();
            return engineLog().error("Mesh instance of %i members passes %i vertices", n, kMaxStreamVertices);
        }
        streams_[i].reset(derivedStream(*source, n * source->getCount()));
    }
    // The index list: each subset's run once per member, member k's values
    // moved past the k members before it.
    const std::vector<std::uint32_t>& indices = mesh_->indices_;
    indices_.assign(indices.size() * std::size_t(n), 0);
    for (const std::unique_ptr<MeshSubset>& sub : mesh_->subsets_) {
        const Y3MeshStream* source = mesh_->stream(sub->stream);
        const std::uint32_t vertices = source ? std::uint32_t(source->getCount()) : 0;
        for (std::int32_t k = 0; k < n; ++k) {
            // Each subset's range is stretched by the number of members. With start 30, 6 indices
            // and 3 members, the runs begin at 90, 96 and 102; drawSubset finds them by the same
            // rule. The writes stay inside the list because checkRanges held every run within the
            // index array.
            std::uint32_t* to = indices_.data() + std::size_t(sub->startIndex) * std::size_t(n) +
                                std::size_t(k) * std::size_t(sub->indexCount);
            const std::uint32_t* from = indices.data() + sub->startIndex;
            // With 100 vertices in the stream, index 7 of member 2 becomes 207.
            const std::uint32_t offset = std::uint32_t(k) * vertices;
            // A mirroring matrix (negative determinant) turns the faces
            // over once the vertices are transformed: reversing its
            // triangles keeps them facing as the member drawn alone does.
            const bool reverse = determinant3(members_[std::size_t(k)]->matrix) < 0.0f;
            for (std::int32_t i = 0; i < sub->indexCount; ++i) {
                std::int32_t at = i;
                // Swaps the first and last index of each triple: places 3, 4, 5 read from 5, 4, 3.
                // An incomplete triple at the end is copied in order, since mirroring it would
                // read past the run.
                if (reverse && i - i % 3 + 2 < sub->indexCount) at = i - i % 3 + (2 - i % 3);
                to[i] = from[at] + offset;
            }
        }
    }
    // The vertices of every member, transformed by its element matrix.
    for (std::size_t s = 0; s < streams_.size(); ++s) {
        Y3MeshStream* target = streams_[s].get();
        const Y3MeshStream* source = mesh_->streams_[s].get();
        if (!target || !source) continue;
        const std::int32_t count = source->getCount();
        const VertexLayout from(*source);
        const VertexLayout to(*target);
        // This pointer is not reset between members, so member k's vertices begin at k times
        // count, where the index offsets expect them.
        std::uint8_t* out = target->getData();
        for (std::int32_t k = 0; k < n; ++k) {
            const MeshMatrix& m = members_[std::size_t(k)]->matrix;
            const std::uint8_t* in = source->getData();
            for (std::int32_t v = 0; v < count; ++v, in += from.stride, out += to.stride) {
                storeAt(out, to.position, transformPoint(loadAt<D3DXVECTOR3>(in, from.position), m));
                if (from.normal >= 0) storeAt(out, to.normal, rotateVector(loadAt<D3DXVECTOR3>(in, from.normal), m));
                if (from.binormal >= 0)
                    storeAt(out, to.binormal, rotateVector(loadAt<D3DXVECTOR3>(in, from.binormal), m));
                copyAt(out, to.uv, in, from.uv, sizeof(D3DXVECTOR2));
                copyAt(out, to.lightmapUV, in, from.lightmapUV, sizeof(D3DXVECTOR2));
                copyAt(out, to.color, in, from.color, sizeof(std::uint32_t));
            }
        }
    }
    for (const std::unique_ptr<Y3MeshStream>& stream : streams_)
        if (stream && !stream->allocateAndUpload(device, kStreamDynamic)) {
            // Set just so that deallocate, which refuses a group without this flag, clears the
            // half-built streams.
            flags_ |= kAllocated;
            deallocate();
            return false;
        }
    if (!indexStream_.allocate(device, std::int32_t(indices_.size())) ||
        !indexStream_.writeIndices(indices_.data(), 0)) {
        flags_ |= kAllocated;
        deallocate();
        return false;
    }
    flags_ |= kAllocated;
    return true;
}

// The index list in main memory stays; allocate fills it again from the start.
bool MeshInstance::deallocate() {
    if (!(flags_ & kAllocated)) return engineLog().error("Can't deallocate mesh instance: allocate first");
    streams_.clear();
    indexStream_.release();
    flags_ &= ~kAllocated;
    return true;
}

bool MeshInstance::drawSubset(std::int32_t subset) {
    if (subset < 0 || subset >= mesh_->subsetCount() || (mesh_->flags_ & Y3Mesh::kBad)) return false;
    if (!(flags_ & kAllocated) && !allocate()) return false;
    const MeshSubset& sub = mesh_->subset(subset);
    Y3MeshStream* source = stream(sub.stream);
    IDirect3DDevice9* device = renderDevice();
    if (!source || !device) return false;
    lastUse_ = gameNow();
    const std::uint32_t n = std::uint32_t(members_.size());
    const std::uint32_t vertices = std::uint32_t(sub.vertexCount) * n;
    const std::uint32_t first = std::uint32_t(sub.startIndex) * n;
    // shown_ matters only when it has one entry per member; otherwise the whole group goes out in
    // one call.
    if (shown_.size() != members_.size())
        return drawIndexed(device, *source, indexStream_, vertices, first, std::uint32_t(sub.triangleCount) * n);
    // Member k's run of the subset's indices starts k runs in.
    bool drawn = true;
    for (std::uint32_t k = 0; k < n;) {
        if (!shown_[k]) {
            ++k;
            continue;
        }
        // Shown neighbours share one call: flags 1, 1, 0, 1 give two draws, members 0 and 1
        // together and then member 3. With nobody shown there is no call, and the result is true.
        std::uint32_t end = k;
        while (end < n && shown_[end]) ++end;
        // The draw stands before drawn in the condition, so one failed run does not keep the later
        // runs from being drawn.
        drawn = drawIndexed(device, *source, indexStream_, vertices, first + k * std::uint32_t(sub.indexCount),
                            std::uint32_t(sub.triangleCount) * (end - k)) &&
                drawn;
        k = end;
    }
    return drawn;
}
