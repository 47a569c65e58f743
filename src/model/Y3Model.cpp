/*
 * Reads, writes, allocates, releases and exports models of several kinds. readFromStream checks
 * the magic, creates the class for the stored kind, lets it read its header part and then calls
 * load; writeToStream produces the same field order. The body methods take a header flag: the
 * header part builds the element list, and the data part fills those same elements, so the header
 * has to be read first. Device data has its own cycle of allocate and deallocate, and release
 * comes last, after the game context is detached. Byte counts are summed through addField, whose
 * total becomes the negative result when a field fails.
 */
#include "model/Y3Model.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "control/Y3ModelGrid.h"
#include "effects/LightDataManager.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/XmlWriter.h"
#include "model/SharedRecords.h"
#include "model/Y3MeshStream.h"

namespace {

// A count no larger than the bytes left could hold at minSize bytes each.
bool countFits(DataStream& stream, std::uint32_t count, std::int32_t minSize) {
    // Dividing the bytes left, rather than multiplying the count, keeps a huge count from
    // overflowing: 100 bytes left at 9 bytes each admit at most 11 entries.
    return count <= static_cast<std::uint32_t>(bytesLeft(stream) / minSize);
}

// Reads a count and bounds it before the caller sizes a container by it, so a damaged file cannot
// ask for an enormous allocation. Returns the bytes read, the read's failure, or -1 for a count
// that cannot fit.
std::int32_t readCount(DataStream& stream, std::uint32_t& count, std::int32_t minSize, const char* what,
                       const char* name) {
    const std::int32_t result = readU32(stream, count);
    if (result < 0) return result;
    if (!countFits(stream, count, minSize)) {
        engineLog().resourceError("Model [%s]: %s count %u is past the end of the file", name ? name : "",
                                  what, static_cast<unsigned>(count));
        return -1;
    }
    return result;
}

// The smallest stored sizes, for the count bounds.
constexpr std::int32_t kElementMinSize = 4 + 1 + 4;
constexpr std::int32_t kLightMinSize = 8;
constexpr std::int32_t kActionMinSize = 2 + 48 + 12 + 12 + 2;
// Two strings at their shortest, four 16-bit words, the depth and the flags: 20 bytes, in the
// order SpriteElementData::read takes them.
constexpr std::int32_t kSpriteMinSize = 2 + 2 + 8 + 4 + 4;

// The binary search relies on the bones being sorted by name in strcmp order. "root" must then be
// at index 0: bones "root", "spine" give true, while "arm", "root" give false, as does a mesh
// without bones.
bool boneRootFirst(Y3Mesh& mesh) {
    const std::vector<MeshBone>& bones = mesh.skin().bones;
    const auto found = std::lower_bound(bones.begin(), bones.end(), "root", [](const MeshBone& bone, const char* key) {
        return std::strcmp(bone.name, key) < 0;
    });
    return found == bones.begin() && found != bones.end() && std::strcmp(found->name, "root") == 0;
}

}  // namespace

// ---- Y3Model ----------------------------------------------------------

Y3Model::~Y3Model() {
    // Only reports the context that is still set; detaching it is left to the owner, before
    // release().
    if (gameContext) engineLog().systemError(" Y3Model  game context not released");
}

// A null result is how readFromStream learns that a stored kind is unknown, so a new kind needs
// its case here as well as in kindName.
std::unique_ptr<Y3Model> Y3Model::create(std::uint32_t kind) {
    switch (kind) {
        case kModelKindDefault: return std::make_unique<Y3ModelDefault>();
        case kModelKindSprite: return std::make_unique<Y3ModelSprite>();
        case kModelKindGrid: return std::make_unique<Y3ModelGrid>();
        default: return nullptr;
    }
}

const char* Y3Model::kindName(std::uint32_t kind) {
    switch (kind) {
        case kModelKindDefault: return "default";
        case kModelKindSprite: return "sprite";
        case kModelKindGrid: return "grid";
        default: return "";
    }
}

// Returns the bytes read, or a negative value with out left null. The model is held locally until
// both the read and the load have succeeded, so a caller never sees a half-read one.
std::int32_t Y3Model::readFromStream(DataStream& stream, std::unique_ptr<Y3Model>& out, const char* name) {
    out.reset();
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    std::uint32_t kind = 0;
    if (!addField(total, readU32(stream, magic))) return total;
    if (magic != kModelFileMagic) {
        engineLog().resourceError("Model [%s]: wrong header magic", name ? name : "");
        return -1;
    }
    if (!addField(total, readU32(stream, kind))) return total;
    std::unique_ptr<Y3Model> model = create(kind);
    if (!model) {
        engineLog().resourceError("Model [%s]: unknown kind %u", name ? name : "", static_cast<unsigned>(kind));
        return -1;
    }
    // The || chain reads the fields in file order and stops at the first that fails, with the
    // failure already in total.
    if (!addField(total, readU32(stream, model->headerValue)) ||
        !addField(total, readFloats(stream, model->sourcePlacement.m, 12)) ||
        !addField(total, model->read(stream, true, name))) {
        // Released before the pointer goes out of scope, because the destructor of a default model
        // logs an error for elements, lights or rules it still holds.
        model->release();
        return total;
    }
    // Loading starts only after the whole header part has been read. Its failure has no byte count
    // to pass on, hence the plain -1.
    if (!model->load(name)) {
        model->release();
        return -1;
    }
    out = std::move(model);
    return total;
}

// Writes the header part only, in the order readFromStream expects. Returns the bytes written or
// the first failure.
std::int32_t Y3Model::writeToStream(DataStream& stream, const char* name) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, kModelFileMagic)) || !addField(total, writeU32(stream, kind())) ||
        !addField(total, writeU32(stream, headerValue)) || !addField(total, writeFloats(stream, sourcePlacement.m, 12)))
        return total;
    addField(total, write(stream, true, name));
    return total;
}

// ---- ModelElementData -------------------------------------------------

namespace {

// A subset whose material draws with bone influences, in a mesh with bones,
// is skinned from its stream's blend weights: a data part whose stream has
// none is of another version than its header (an older, unskinned mesh),
// and the skinned copy would draw nothing.
bool skinnedSubsetsHaveWeights(Y3Mesh& lod) {
    if (lod.skin().bones.empty()) return true;
    for (std::int32_t i = 0; i < lod.subsetCount(); ++i) {
        const MeshSubset& sub = lod.subset(i);
        if (sub.material.head.boneInfluences <= 0) continue;
        // A subset whose stream is null passes this test; only a stream that exists and has no
        // blend weights fails it.
        const Y3MeshStream* source = lod.stream(sub.stream);
        if (source && !source->hasBlendWeights()) return false;
    }
    return true;
}

}  // namespace

// Reads one element from either part: magic, name, flags, the lods, then the optional extra words.
// The flags have to be known before the lods, since kElementSkinTail tells each mesh whether its
// tail is stored.
std::int32_t ModelElementData::read(DataStream& stream, bool header, const char* modelName) {
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    if (!addField(total, readU32(stream, magic))) return total;
    if (magic != kModelElementMagic) {
        engineLog().resourceError("Model [%s]: wrong element magic", modelName ? modelName : "");
        return -1;
    }
    // The data part repeats the header's element name and flags: a data
    // file of another model or version names others.
    char headerName[sizeof(name)];
    // Copied now because the reads below overwrite name and flags in place, and the comparison
    // needs the header's values.
    std::memcpy(headerName, name, sizeof(name));
    const std::uint32_t headerFlags = flags;
    // Kept apart from addField so that a name that does not fit its buffer gets its own message
    // before the failure is returned.
    const std::int32_t nameResult = readString8(stream, name, sizeof(name));
    if (nameResult < 0) {
        engineLog().resourceError("Model [%s]: element name too long or cut", modelName ? modelName : "");
        return nameResult;
    }
    total += nameResult;
    if (!addField(total, readU32(stream, flags))) return total;
    // A header read has nothing earlier to compare with. In a data read both the name and the
    // flags must agree, or the lods below would be read into the wrong element.
    if (!header && (std::strcmp(name, headerName) != 0 || flags != headerFlags)) {
        engineLog().resourceError("Model [%s]: the data's element [%s] is not the header's element [%s]",
                                  modelName ? modelName : "", name, headerName);
        return -1;
    }
    for (Y3Mesh& lod : lods) {
        lod.setNames(modelName ? modelName : "", name);
        if (!addField(total, lod.read(stream, (flags & kElementSkinTail) != 0, header))) return total;
        // Subsets that do not fit the data read for them, or skinned ones
        // whose data carries no weights: header and data are not of one
        // version (the mesh said which subset when one does not fit).
        if (!header && lod.subsetCount() > 0 && ((lod.flags() & Y3Mesh::kBad) || !skinnedSubsetsHaveWeights(lod))) {
            engineLog().resourceError("Model [%s]: element [%s]: its header and data are not of one version",
                                      modelName ? modelName : "", name);
            return -1;
        }
    }
    // The extra words exist in the file only when the flag is set; without it the array keeps the
    // values it had.
    if (flags & kElementExtraWords)
        for (std::uint32_t& word : extra)
            if (!addField(total, readU32(stream, word))) return total;
    return total;
}

// Brings the flags in line with the meshes before a header is written. One lod without "root" as
// its first bone, or without bones at all, is enough to set kElementNoRootFirst.
void ModelElementData::updateWriteFlags() {
    // This flag is worked out afresh on each call, so it is cleared first. kElementSkinTail and
    // kElementHidden are only added below, and stay set if the element was read with them.
    flags &= ~kElementNoRootFirst;
    for (Y3Mesh& lod : lods) {
        if (!boneRootFirst(lod)) flags |= kElementNoRootFirst;
        if (!lod.skin().tailMatrices.empty()) flags |= kElementSkinTail;
    }
    const std::size_t length = std::strlen(name);
    // The suffix becomes a flag and is cut off the name: "door_hide" has 9 characters, is cut at
    // index 4 and leaves "door". The length test keeps the pointer inside the name. A second call
    // finds no suffix, but the flag remains.
    if (length >= 5 && std::strcmp(name + length - 5, "_hide") == 0) {
        flags |= kElementHidden;
        name[length - 5] = '\0';
    }
}

std::int32_t ModelElementData::write(DataStream& stream, bool header) {
    // Only the header write updates name and flags, and the data part repeats them. The header
    // therefore has to be written first, or the two parts would differ and the data read would
    // reject the element.
    if (header) updateWriteFlags();
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, kModelElementMagic)) || !addField(total, writeString8(stream, name)) ||
        !addField(total, writeU32(stream, flags)))
        return total;
    for (Y3Mesh& lod : lods)
        if (!addField(total, lod.write(stream, (flags & kElementSkinTail) != 0, header))) return total;
    if (flags & kElementExtraWords)
        for (std::uint32_t word : extra)
            if (!addField(total, writeU32(stream, word))) return total;
    return total;
}

// Stops at the first lod that fails and leaves the earlier ones allocated;
// Y3ModelDefault::allocate cleans them up.
bool ModelElementData::allocate() {
    for (Y3Mesh& lod : lods)
        if (!lod.allocate()) return engineLog().error("Can't allocate element [%s]", name);
    return true;
}

bool ModelElementData::deallocate(bool force) {
    for (Y3Mesh& lod : lods) {
        // A lod marked bad is passed over and does not count as a failure.
        if (lod.flags() & Y3Mesh::kBad) continue;
        if (!lod.deallocate(force)) return false;
    }
    return true;
}

// ---- Y3ModelDefault ---------------------------------------------------

Y3ModelDefault::~Y3ModelDefault() {
    // The containers free their contents by themselves; the messages point to a model destroyed
    // without release(), which would have emptied all three.
    Log& log = engineLog();
    if (!elements.empty()) log.systemError(" Y3Model not all elements released");
    if (!lights.empty()) log.systemError(" Y3Model not all lights released");
    if (!properties.rules.empty()) log.systemError(" model property is not released");
}

// Replaces the list with the one in the stream: a count, then the records. A damaged record
// empties the list again, so the actions are either complete or absent.
std::int32_t Y3ModelDefault::readActions(DataStream& stream) {
    actions.clear();
    std::int32_t total = 0;
    std::uint32_t count = 0;
    // The model's name is not known here, so a message about the count shows an empty one.
    if (!addField(total, readCount(stream, count, kActionMinSize, "action", nullptr))) return total;
    actions.resize(count);
    for (ModelActionItemData& action : actions)
        if (!addField(total, action.read(stream))) {
            engineLog().resourceError("Model action record damaged");
            actions.clear();
            return total;
        }
    return total;
}

std::int32_t Y3ModelDefault::writeActions(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(actions.size())))) return total;
    for (const ModelActionItemData& action : actions)
        if (!addField(total, action.write(stream))) return total;
    return total;
}

// The header part holds the properties, the element count, the lights and the particles. The
// elements and then the actions follow in both parts.
std::int32_t Y3ModelDefault::read(DataStream& stream, bool header, const char* name) {
    std::int32_t total = 0;
    if (header) {
        if (!addField(total, properties.read(stream))) {
            engineLog().resourceError("Model [%s]: property block damaged", name ? name : "");
            return total;
        }
        std::uint32_t count = 0;
        if (!addField(total, readCount(stream, count, kElementMinSize, "element", name))) return total;
        elements.clear();
        elements.reserve(count);
        // Only empty elements are made here, because the file stores the lights and particles
        // between the element count and the element contents. The loop near the end fills them.
        for (std::uint32_t i = 0; i < count; ++i) elements.push_back(std::make_unique<ModelElementData>());
        if (!addField(total, readCount(stream, count, kLightMinSize, "light", name))) return total;
        lights.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            std::unique_ptr<Y3Light> light;
            // A light is created by its own reader, so the list grows one by one. If one fails,
            // those already read are dropped and the failure is reported as -1.
            const std::int32_t result = Y3Light::read(stream, light);
            if (result < 0) {
                lights.clear();
                engineLog().resourceError("Model [%s]: light %u damaged", name ? name : "", static_cast<unsigned>(i));
                return -1;
            }
            total += result;
            lights.push_back(std::move(light));
        }
        // The record is stored as the structure's raw bytes, so its size and member layout are
        // part of the file format. A change to ModelParticleAttachment changes what can be read.
        if (!addField(total, readCount(stream, count, sizeof(ModelParticleAttachment), "particle", name)))
            return total;
        particles.assign(count, ModelParticleAttachment{});
        for (ModelParticleAttachment& particle : particles) {
            if (!addField(total, readExact(stream, &particle, sizeof(particle)))) return total;
            for (char* text : particle.names) {
                // The raw bytes need not contain a terminator. Ending the text at its last place
                // stops the loop below, and later the %s in exportParticles, inside the array.
                text[127] = '\0';
                // The cast to unsigned char is needed because tolower is undefined for negative
                // values other than EOF, which a signed char above 127 would give.
                for (char* c = text; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            }
        }
    }
    // The data part carries no element count: it is read into the elements that the header
    // created, in the same order.
    for (std::unique_ptr<ModelElementData>& element : elements)
        if (!addField(total, element->read(stream, header, name))) return total;
    // Since readActions clears the list first, the actions of a data part replace those of the
    // header.
    addField(total, readActions(stream));
    return total;
}

// Mirrors read() field by field, so an order changed in one has to change in the other. The
// element count goes out ahead of the lights and particles, the elements themselves after them.
std::int32_t Y3ModelDefault::write(DataStream& stream, bool header, const char*) {
    std::int32_t total = 0;
    if (header) {
        if (!addField(total, properties.write(stream)) ||
            !addField(total, writeU32(stream, static_cast<std::uint32_t>(elements.size()))) ||
            !addField(total, writeU32(stream, static_cast<std::uint32_t>(lights.size()))))
            return total;
        for (const std::unique_ptr<Y3Light>& light : lights)
            if (!addField(total, light->write(stream))) return total;
        if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(particles.size())))) return total;
        for (const ModelParticleAttachment& particle : particles)
            if (!addField(total, stream.write(&particle, sizeof(particle)))) return total;
    }
    for (std::unique_ptr<ModelElementData>& element : elements)
        if (!addField(total, element->write(stream, header))) return total;
    addField(total, writeActions(stream));
    return total;
}

// Goes on after a light that fails, so that each one is logged in a single pass; the result is
// false if at least one failed.
bool Y3ModelDefault::load(const char* modelName) {
    bool result = true;
    for (std::size_t i = 0; i < lights.size(); ++i) {
        const Y3Light* light = lights[i].get();
        if (!light) continue;
        Y3LightData* record = loadLightResource(modelName, *light, false);
        // The record is used without a null test: loadLightResource has to return one even for a
        // light that cannot be loaded, and loaded() tells the two cases apart.
        if (!record->loaded())
            result = engineLog().error("Can't load model [%s] light [%i:%s]", record->name, static_cast<int>(i),
                                       light->name);
    }
    return result;
}

bool Y3ModelDefault::allocate(const char* modelName) {
    Log& log = engineLog();
    // A second call is refused instead of counted, so one deallocate matches one successful
    // allocate.
    if (allocated) return log.error(" model data already allocated. Deallocate first");
    for (std::unique_ptr<ModelElementData>& element : elements) {
        if (element->allocate()) continue;
        log.error("Failed allocation mesh for model [%s]", element->name);
        // Nothing half made stays behind: a later allocation starts over.
        for (std::unique_ptr<ModelElementData>& made : elements) made->deallocate(true);
        (void)modelName;
        return false;
    }
    allocated = true;
    return true;
}

// The mark is cleared first and stays cleared even when an element fails, so allocate can be tried
// again. A failure does not keep the remaining elements from being deallocated.
bool Y3ModelDefault::deallocate(bool force) {
    allocated = false;
    bool result = true;
    for (std::unique_ptr<ModelElementData>& element : elements)
        if (!element->deallocate(force)) result = false;
    return result;
}

// With a game context still attached nothing is freed and the call fails. A model that is still
// allocated is different: it is logged, deallocated by force and fully released, yet the result is
// false.
bool Y3ModelDefault::release() {
    Log& log = engineLog();
    if (gameContext) return log.error(" Y3Model:release() -> first deattach from render context");
    bool result = true;
    if (allocated) {
        result = log.error(" Y3Model is allocated at this time. Can't release. Deallocate first.");
        deallocate(true);
    }
    properties.clearRules();
    for (std::unique_ptr<ModelElementData>& element : elements) {
        for (int i = 0; i < 3; ++i) {
            Y3Mesh& lod = element->lods[i];
            // The mesh's own flag is checked as well as the model's, since an element can be
            // allocated directly, without the model's mark being set.
            if (lod.flags() & Y3Mesh::kAllocated) {
                log.error(" Model element [%s] lod %i is'nt deallocated. Deallocate element before releasing object",
                          element->name, i);
                lod.deallocate(true);
            }
            lod.release(3, true);
        }
    }
    // Emptying the lists also keeps the destructor silent, as it reports elements and lights that
    // are left.
    elements.clear();
    lights.clear();
    particles.clear();
    actions.clear();
    return result;
}

// Writes the size of the box around all lods of all elements, not its corners. A single lod with
// centre 2 and half size 1 on an axis spans 1 to 3 and gives 2.
void Y3ModelDefault::getBoxSize(float* out) const {
    // The limits start inverted so that the first box replaces both, as long as it lies within
    // 10000 of the origin. With no elements they stay as they are, and each size comes out as
    // -20000.
    float low[3] = {10000.0f, 10000.0f, 10000.0f};
    float high[3] = {-10000.0f, -10000.0f, -10000.0f};
    for (const std::unique_ptr<ModelElementData>& element : elements)
        for (const Y3Mesh& lod : element->lods) {
            float half[3];
            std::memcpy(half, lod.boxBlock, sizeof(half));
            for (int axis = 0; axis < 3; ++axis) {
                // Row 3 of the placement is its translation, taken as the box's centre. Its
                // rotation is not applied to the half sizes.
                const float centre = lod.boxPlacement.m[3][axis];
                low[axis] = std::min(low[axis], centre - half[axis]);
                high[axis] = std::max(high[axis], centre + half[axis]);
            }
        }
    for (int axis = 0; axis < 3; ++axis) out[axis] = high[axis] - low[axis];
}

// Checks every lod even after a failure, so one call logs all the elements concerned.
bool Y3ModelDefault::validateTextures() {
    bool result = true;
    for (std::unique_ptr<ModelElementData>& element : elements)
        for (Y3Mesh& lod : element->lods)
            if (!lod.validateTextures()) result = engineLog().error("Ca't validate textures for element [%s]", element->name);
    return result;
}

void Y3ModelDefault::collectUnused() {
    for (std::unique_ptr<ModelElementData>& element : elements)
        for (Y3Mesh& lod : element->lods) lod.collectUnused();
}

MeshAnimInstance* Y3ModelDefault::createAnimInstance(std::int32_t element, std::int32_t lod) {
    // Both indices are tested before use, and one out of range gives null. An element has exactly
    // three lods, hence 0 to 2.
    if (element < 0 || element >= static_cast<std::int32_t>(elements.size()) || lod < 0 || lod > 2) return nullptr;
    return elements[static_cast<std::size_t>(element)]->lods[lod].createAnimInstance();
}

void Y3ModelDefault::exportTree(XmlTag& parent) {
    XmlTag& model = parent.addChild("model");
    model.setAttribute("type", "%s", kindName(kind()));
    float box[3];
    getBoxSize(box);
    XmlTag& size = model.addChild("BBOXsize");
    size.setAttribute("length", "%5.4f", static_cast<double>(box[0]));
    size.setAttribute("height", "%5.4f", static_cast<double>(box[1]));
    size.setAttribute("width", "%5.4f", static_cast<double>(box[2]));
    XmlTag& source = model.addChild("source-position");
    // The 12 floats are four rows of three, and the last row is the position: row 3, column 0 is
    // index 9.
    source.setAttribute("x", "%f", static_cast<double>(sourcePlacement.m[9]));
    source.setAttribute("y", "%f", static_cast<double>(sourcePlacement.m[10]));
    source.setAttribute("z", "%f", static_cast<double>(sourcePlacement.m[11]));
    if (!actions.empty()) {
        XmlTag& zone = model.addChild("action_zone");
        zone.setAttribute("count", "%i", static_cast<int>(actions.size()));
        for (std::size_t i = 0; i < actions.size(); ++i) actions[i].exportTree(zone, static_cast<std::int32_t>(i));
    }
    properties.exportTree(model);
    model.addChild("elements");
    XmlTag& lightNode = model.addChild("lights");
    // A null light is skipped without renumbering, so the index in the tree remains its place in
    // the list.
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (lights[i]) lights[i]->exportTree(lightNode, static_cast<std::int32_t>(i));
    exportParticles(model.addChild("particles"));
}

void Y3ModelDefault::exportParticles(XmlTag& parent) const {
    for (const ModelParticleAttachment& particle : particles) {
        XmlTag& node = parent.addChild("particle");
        // The three texts have fixed roles by index: id, data and bone. read() has already lowered
        // their case and terminated them.
        node.setAttribute("id", "%s", particle.names[0]);
        node.setAttribute("data", "%s", particle.names[1]);
        node.setAttribute("bone", "%s", particle.names[2]);
    }
}

// ---- Y3ModelSprite ----------------------------------------------------

std::int32_t SpriteElementData::read(DataStream& stream) {
    std::int32_t total = 0;
    std::uint16_t words[4] = {};
    if (!addField(total, readString16(stream, name, sizeof(name))) ||
        !addField(total, readString16(stream, texture, sizeof(texture))))
        return total;
    // The words are read unsigned and reinterpreted as signed afterwards, so a stored 65535
    // becomes -1.
    for (std::uint16_t& word : words)
        if (!addField(total, readU16(stream, word))) return total;
    x = static_cast<std::int16_t>(words[0]);
    y = static_cast<std::int16_t>(words[1]);
    dx = static_cast<std::int16_t>(words[2]);
    dy = static_cast<std::int16_t>(words[3]);
    if (!addField(total, readF32(stream, depth))) return total;
    addField(total, readU32(stream, flags));
    return total;
}

std::int32_t SpriteElementData::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeString16(stream, name, sizeof(name))) ||
        !addField(total, writeString16(stream, texture, sizeof(texture))))
        return total;
    // The cast keeps the bits, so -1 is stored as 65535 and read() restores it. The list order x,
    // y, dx, dy is the file's order.
    for (std::int16_t value : {x, y, dx, dy})
        if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(value)))) return total;
    if (!addField(total, writeF32(stream, depth))) return total;
    addField(total, writeU32(stream, flags));
    return total;
}

std::int32_t Y3ModelSprite::read(DataStream& stream, bool header, const char* name) {
    // A sprite model lives wholly in the header part. The data part is zero bytes long and leaves
    // the elements alone.
    if (!header) return 0;
    elements.clear();
    std::int32_t total = 0;
    std::uint32_t count = 0;
    if (!addField(total, readCount(stream, count, kSpriteMinSize, "sprite", name))) return total;
    // The count has passed the bound of 20 bytes per sprite, so the list cannot grow beyond what
    // the stream could hold.
    elements.assign(count, SpriteElementData{});
    for (SpriteElementData& element : elements)
        if (!addField(total, element.read(stream))) {
            engineLog().resourceError("Model [%s]: sprite element damaged", name ? name : "");
            return total;
        }
    return total;
}

std::int32_t Y3ModelSprite::write(DataStream& stream, bool header, const char*) {
    // Has to match read(): a byte written for the data part would never be consumed by a sprite
    // model.
    if (!header) return 0;
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(elements.size())))) return total;
    for (const SpriteElementData& element : elements)
        if (!addField(total, element.write(stream))) return total;
    return total;
}

void Y3ModelSprite::exportTree(XmlTag& parent) {
    XmlTag& list = parent.addChild("elements");
    list.addChildValue("count", "%i", static_cast<int>(elements.size()));
    for (const SpriteElementData& element : elements) {
        XmlTag& sprite = list.addChild("sprite");
        sprite.setAttribute("id", "%s", element.name);
        sprite.setAttribute("texture", "%s", element.texture);
        sprite.setAttribute("x", "%i", static_cast<int>(element.x));
        sprite.setAttribute("y", "%i", static_cast<int>(element.y));
        sprite.setAttribute("dx", "%i", static_cast<int>(element.dx));
        sprite.setAttribute("dy", "%i", static_cast<int>(element.dy));
        sprite.setAttribute("depth", "%f", static_cast<double>(element.depth));
        // The two lowest flag bits become empty child tags whose presence is the value: flags of 3
        // give both, 2 only the second. Other bits are not exported.
        if (element.flags & 1) sprite.addChild("animated");
        if (element.flags & 2) sprite.addChild("has-alpha");
    }
}
