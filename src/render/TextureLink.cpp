/*
 * Turns a link's base name into handlers of the texture library, counts the references it takes
 * and puts the current frame's texture on a device stage. Allocation runs from allocate through
 * tryName and attachByName to attachHandler, which loads the texture or leaves that to the first
 * bind or the bulk load. Binding writes into the shader core's pass record and the state cache, so
 * nothing here talks to the device directly. A link must be released before it dies, since the
 * handler's reference count is what keeps track of its users. The second half stores links and
 * material heads as field-by-field records and checks that the named textures exist.
 */
#include "render/TextureLink.h"

#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "render/RenderCore.h"
#include "render/TextureLibrary.h"
#include "render/VideoSetup.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"

namespace {

// Indexed by the quality value 0 to 2, so allocate rejects other values before tryName reads this.
const char* const kQualitySuffix[3] = {"-low", "", "-high"};

// validateTextures passes a link's index as the kind, so the first four entries must keep the
// order of MaterialData::links.
const char* const kKindNames[12] = {"Diffuse",        "Lightmap",        "Environment",    "Terrain",
                                    "Specular",       "NormalMap",       "HeightMap",      "TerainSpecular",
                                    "TerainNormalMap", "TerainHeightMap", "LightMask",      "LightAttenuation"};

// Cuts a source longer than 127 characters and still ends it with a zero; a null source gives an
// empty name.
void copyName(char (&target)[TextureLink::kNameSize], const char* source) {
    std::snprintf(target, sizeof(target), "%s", source ? source : "");
}

}  // namespace

const char* textureKindName(std::int32_t kind) { return kind >= 0 && kind < 12 ? kKindNames[kind] : ""; }

std::string textureSetSuffix(std::int32_t set) { return set > 0 ? "-t" + std::to_string(set) : std::string(); }

// Reaching this with a main handler is reported as a caller's mistake. The references are then
// given back without asking for an unload, so the handler keeps its texture unless it has a movie.
TextureLink::~TextureLink() {
    if (handler_) {
        engineLog().error("Unreleased texture handler to [%s]. re-Call release from destructor", name_);
        release(false);
    }
}

// Both names start equal. Later name_ follows the handler attached to the main slot, while
// baseName_ stays the stem from which concrete names are built.
void TextureLink::init(const char* name, std::uint32_t linkType, std::uint32_t u, std::uint32_t v,
                       std::uint8_t linkOption) {
    const std::string key = textureKey(name);
    copyName(name_, key.c_str());
    copyName(baseName_, key.c_str());
    enabled = true;
    type = linkType;
    addressU = u;
    addressV = v;
    option = linkOption;
}

// A negative frame means the current one, 0 the main handler and n the entry n - 1. The list grows
// on demand: frame 5 with capacity 4 reserves max(5, 8) = 8 and resizes to 5. The reference points
// into the vector, so it holds only until the list grows or is swapped away.
DXTextureHandler*& TextureLink::slot(std::int32_t frame) {
    if (frame < 0) frame = currentFrame;
    if (frame < 1) return handler_;
    if (frames_.size() < static_cast<std::size_t>(frame)) {
        if (frames_.capacity() < static_cast<std::size_t>(frame))
            frames_.reserve(std::max<std::size_t>(static_cast<std::size_t>(frame), frames_.capacity() * 2));
        frames_.resize(static_cast<std::size_t>(frame), nullptr);
    }
    return frames_[static_cast<std::size_t>(frame) - 1];
}

// Unlike slot, this never grows the list and takes a negative frame as the main handler; a frame
// past the end gives null.
DXTextureHandler* TextureLink::frameHandler(std::int32_t frame) const {
    if (frame < 1) return handler_;
    return static_cast<std::size_t>(frame) <= frames_.size() ? frames_[static_cast<std::size_t>(frame) - 1] : nullptr;
}

bool TextureLink::attachHandler(DXTextureHandler* handler, std::int32_t frame, std::uint32_t flags) {
    DXTextureHandler*& target = slot(frame);
    if (target) return engineLog().error(" Texture [%s] already allocated. Possible reference overload", name_);
    if (handler->type == DXTextureHandler::kTypeUnknown) handler->type = type;
    // Flags are merged only while nobody references the handler, so the first user decides, for
    // instance, whether it is loaded by hand. Links that join later do not change that.
    if (handler->refCount <= 0) handler->linkFlags |= flags;
    TextureLibrary* library = textureLibrary();
    // Before the library is allocated nothing is loaded here, because allocateAll does it in bulk.
    // A cached handler that was never bound has a negative lastUse and waits for its first
    // bindToStage; one that was bound before is loaded at once.
    if ((!handler->texture || handler->needsReload()) && library && library->allocated &&
        !(handler->linkFlags & LinkManualLoad) && (handler->lastUse >= 0.0 || !TextureLibrary::cached(*handler))) {
        // A file that can't be read is tried once: the link still takes
        // the handler, which binds no texture, so that what it belongs to
        // is drawn without it and the file is not decoded (and reported)
        // again at every attach.
        if (!handler->loadOnce() && !handler->unreadable()) return false;
        handler->releaseDeadline = 0.0;
    }
    // The count and the slot change together and only after the load step, so a refused attach
    // leaves no reference behind.
    ++handler->refCount;
    target = handler;
    return true;
}

// The handler must be the one held in that slot; otherwise nothing changes and the call fails.
// This keeps a reference from being given back by a slot that did not take it.
bool TextureLink::detachHandler(DXTextureHandler* handler, std::int32_t frame, bool unloadWhenUnused) {
    DXTextureHandler*& target = slot(frame);
    if (!handler || target != handler)
        return engineLog().error("Texture [%s] not attached to [%s]", name_, handler ? handler->name().c_str() : "");
    target = nullptr;
    if (handler->refCount > 0) --handler->refCount;
    // Other links may still use the texture, so only the last reference can unload it. Without
    // unloadWhenUnused the handler stays loaded with a count of zero, and a later attach need not
    // read the file again.
    if (handler->refCount == 0 && unloadWhenUnused) handler->unload();
    return true;
}

bool TextureLink::attachByName(const char* name, std::int32_t frame, std::uint32_t flags) {
    if (!enabled) return false;
    TextureLibrary* library = textureLibrary();
    if (!library) return false;
    // This lookup may create the handler, which is why tryName can run a test-only lookup first.
    DXTextureHandler* handler = library->findOrCreate(name, (flags & LinkCompressedOnly) ? 2 : 6, false);
    if (!handler || !attachHandler(handler, frame, flags)) return false;
    // Later frames of a series leave name_ alone, so it keeps naming frame 0.
    if (frame < 1) copyName(name_, handler->name().c_str());  // the lower-case name
    return true;
}

// Parts are appended in a fixed order: base, frame, mip level, quality. Base "fire" as animated
// frame 3, mip 1 and quality 2 gives "fire0003-m01-high"; the same base unanimated with mip 0 and
// quality 1 stays "fire".
bool TextureLink::tryName(bool animated, std::int32_t frame, std::int32_t quality, std::int32_t mipLevel,
                          std::uint32_t flags, bool testFirst) {
    char name[512];
    int length = std::snprintf(name, sizeof(name), "%s", baseName_);
    // snprintf returns the length it wanted to write, which can exceed the buffer, so the length
    // is checked before each append to keep the remaining size from wrapping around.
    if (animated && length >= 0 && length < static_cast<int>(sizeof(name)))
        length += std::snprintf(name + length, sizeof(name) - static_cast<std::size_t>(length), "%04i", frame);
    if (mipLevel != 0 && length >= 0 && length < static_cast<int>(sizeof(name)))
        length += std::snprintf(name + length, sizeof(name) - static_cast<std::size_t>(length), "-m%02i", mipLevel);
    if (length >= 0 && length < static_cast<int>(sizeof(name)))
        std::snprintf(name + length, sizeof(name) - static_cast<std::size_t>(length), "%s", kQualitySuffix[quality]);
    // Too long a name is refused rather than cut, because a cut name could match a different
    // texture.
    if (std::strlen(name) >= kNameSize) return false;  // no texture name is that long
    TextureLibrary* library = textureLibrary();
    if (!library) return false;
    if (testFirst && !library->findOrCreate(name, 6, true)) return false;
    return attachByName(name, animated ? frame : 0, flags);
}

bool TextureLink::allocate(std::int32_t quality, std::int32_t mipLevel, std::uint32_t flags, bool testFirst,
                           bool quiet) {
    if (!enabled) return true;
    Log& log = engineLog();
    if (handler_) log.error(" Try to allocate texture [%s] twice", baseName_);
    if (quality < 0 || quality >= 3) return log.error("Invalid texture quality value");
    const bool animated = (flags & LinkAnimated) != 0;
    TextureLibrary* library = textureLibrary();
    // Quality, mip level and series are part of the key, so a miss in one combination does not
    // block another. Base "wall" at quality 2, mip 0, animated gives "wall/2/0/series".
    const std::string missingKey = std::string(baseName_) + "/" + std::to_string(quality) + "/" +
                                   std::to_string(mipLevel) + (animated ? "/series" : "");
    missingNamedBefore_ = library && library->missingNamed(missingKey);
    if (missingNamedBefore_) return false;
    // Each frame takes the first name that attaches. With quality 2 and mip 1, base "wall" is
    // tried as "wall-m01-high", "wall-m01", "wall-high" and "wall". The number of frames is not
    // stored anywhere: a series ends at the first frame for which every candidate fails.
    for (std::int32_t frame = 0;; ++frame) {
        bool ok = tryName(animated, frame, quality, mipLevel, flags, testFirst);
        if (!ok && quality != 1) ok = tryName(animated, frame, 1, mipLevel, flags, testFirst);
        if (!ok) {
            if (mipLevel == 0) break;
            ok = tryName(animated, frame, quality, 0, flags, testFirst);
            if (!ok) {
                if (quality == 1) break;
                if (!tryName(animated, frame, 1, 0, flags, testFirst)) break;
            }
        }
        if (!animated) break;
    }
    // Frame 0 sits in the main slot, so it alone decides success. A series that stopped at frame 7
    // is a normal end, not a failure.
    if (handler_) return true;
    // A quiet miss is not recorded either, so a later reporting call still searches and writes its
    // line.
    if (!quiet) {
        log.error(" Cannot allocate %s texture [%s]: Not found", animated ? "animated" : "", baseName_);
        if (library) library->nameMissing(missingKey);
    }
    return false;
}

// Widths below 800 force quality 0 whatever the setting says: 640 with quality 2 asks for "-low",
// 1024 with quality 2 for "-high".
bool TextureLink::allocateDefault(std::uint32_t flags, bool quiet) {
    const VideoSetup& mode = textureEnvironment().videoSetup();
    const std::int32_t quality = mode.res_width >= 800 && mode.quality != 0 ? mode.quality : 0;
    return allocate(quality, 0, flags, true, quiet);
}

// With caching on, this can be false for an attached handler until bindToStage has loaded its
// texture.
bool TextureLink::bindsTexture() const {
    const DXTextureHandler* handler = frameHandler(currentFrame);
    return enabled && handler && handler->texture;
}

void TextureLink::allocateForBind(std::uint32_t flags) {
    if (frameHandler(currentFrame) || allocationFailed_) return;
    // The flag holds back this link alone, while the library's list of missing names also stops
    // other links. A disabled link allocates successfully and so never sets it.
    if (!allocateDefault(flags, false)) allocationFailed_ = true;
}

void TextureLink::release(bool unloadWhenUnused) {
    // Cleared before the early return, since a link whose allocation failed usually holds no
    // handler and must still become able to try again.
    allocationFailed_ = false;
    if (!handler_ && frames_.empty()) return;
    auto detach = [&](DXTextureHandler* handler, std::int32_t frame) {
        if (!handler) return;
        // A handler with a movie is unloaded with its last reference even when the caller asked to
        // keep textures.
        const bool unload = unloadWhenUnused || handler->hasMovie();
        if (!detachHandler(handler, frame, unload)) engineLog().error(" Can't release texture [%s]", handler->name().c_str());
    };
    detach(handler_, 0);
    // Every index passed lies within the list, so slot does not resize it during the loop.
    for (std::size_t i = 0; i < frames_.size(); ++i) detach(frames_[i], static_cast<std::int32_t>(i) + 1);
    std::vector<DXTextureHandler*>().swap(frames_);
    copyName(name_, baseName_);
    // A leftover frame number would point past the emptied list and make a newly allocated link
    // bind nothing.
    currentFrame = 0;
}

void TextureLink::bindToStage(std::uint32_t stage, std::int32_t filterClass, bool anisotropic) {
    if (!enabled) return;
    DXTextureHandler* handler = frameHandler(currentFrame);
    TextureEnvironment& environment = textureEnvironment();
    if (handler) {
        if (TextureLibrary::settings().enableTextureCaching && !(handler->flags & HandlerReloadFailed) &&
            !handler->texture) {
            // The flag is raised before the load and cleared only on success, so a file that fails
            // is not read again at each bind.
            handler->flags |= HandlerReloadFailed;
            if (handler->load()) handler->flags &= ~HandlerReloadFailed;
        }
        // This stamp tells the cache that the texture is in use, and a value of 0 or more also
        // lets attachHandler load the handler straight away. It is set even when the render core
        // is absent or the stage is out of range.
        handler->lastUse = environment.now();
    }
    RenderCore* render = gameCore.render;
    if (!render || stage >= static_cast<std::uint32_t>(DXStateCache::kSamplers)) return;
    const int index = static_cast<int>(stage);
    // The texture goes to the shader core's pass record, which sets it on the
    // device before the next draw; only a changed texture is sent again.
    ShaderPassState& pass = render->shaders().pass;
    // Without a handler null is recorded, so the stage does not go on showing the texture of an
    // earlier draw.
    IDirect3DBaseTexture9* texture = handler ? handler->texture : nullptr;
    pass.textureSet[index] = 1;
    if (pass.textures[index] != texture) {
        pass.textures[index] = texture;
        pass.textureApplied[index] = 0;
    }
    // The sampler states are wanted values of the state cache: its apply
    // sends those that differ from what the device holds.
    using C = DXStateCache;
    DXStateCache& cache = render->stateCache();
    // Type 1 wraps in all three directions and ignores the link's stored address modes. The other
    // types leave the W mode as the state cache has it.
    if (type == 1) {
        cache.setSampler(index, C::SamplerAddressU, D3DTADDRESS_WRAP);
        cache.setSampler(index, C::SamplerAddressV, D3DTADDRESS_WRAP);
        cache.setSampler(index, C::SamplerAddressW, D3DTADDRESS_WRAP);
    } else {
        cache.setSampler(index, C::SamplerAddressU, environment.textureAddress(addressU));
        cache.setSampler(index, C::SamplerAddressV, environment.textureAddress(addressV));
    }
    cache.setSampler(index, C::SamplerBorderColor, 0);
    // Minimum video details switch anisotropic filtering off, whatever the caller asks for.
    const bool shaderDetail = environment.videoSetup().details != VideoDetailsMinimum;
    const TextureEnvironment::SamplerFilters filters =
        environment.samplerFilters(filterClass, anisotropic && shaderDetail);
    cache.setSampler(index, C::SamplerMinFilter, filters.min);
    cache.setSampler(index, C::SamplerMagFilter, filters.mag);
    cache.setSampler(index, C::SamplerMipFilter, filters.mip);
    cache.setSampler(index, C::SamplerMaxAnisotropy, filters.maxAnisotropy);
}

void TextureLink::bindToStageList(const std::int32_t* stages, std::int32_t filterClass, bool anisotropic) {
    // A null list binds nothing, and { 0, 2, -1 } binds stages 0 and 2. The limit of 8 ends a list
    // that has no negative entry.
    for (int i = 0; stages && i < 8 && stages[i] >= 0; ++i)
        bindToStage(static_cast<std::uint32_t>(stages[i]), filterClass, anisotropic);
}

void TextureLink::bindToStageAllocating(std::uint32_t stage, std::int32_t filterClass, bool anisotropic,
                                        std::uint32_t flags) {
    // Must come first, as bindToStage only looks at handlers already attached. If allocation
    // fails, the bind still runs and clears the stage's texture.
    allocateForBind(flags);
    bindToStage(stage, filterClass, anisotropic);
}

void TextureLink::bindToStageListAllocating(const std::int32_t* stages, std::int32_t filterClass, bool anisotropic,
                                            std::uint32_t flags) {
    allocateForBind(flags);
    bindToStageList(stages, filterClass, anisotropic);
}

// Handlers this link held are overwritten without being given back, so release it first.
// Afterwards both links point to the same handlers while the count covers one of them, so only one
// of the two may release.
void TextureLink::copy(const TextureLink& other) {
    enabled = other.enabled;
    type = other.type;
    addressU = other.addressU;
    addressV = other.addressV;
    option = other.option;
    std::memcpy(name_, other.name_, sizeof(name_));
    std::memcpy(baseName_, other.baseName_, sizeof(baseName_));
    handler_ = other.handler_;
    frames_ = other.frames_;
    currentFrame = other.currentFrame;
    allocationFailed_ = other.allocationFailed_;
    missingNamedBefore_ = other.missingNamedBefore_;
}

std::int32_t TextureLink::read(DataStream& stream) {
    Log& log = engineLog();
    std::int32_t total = 0;
    std::uint8_t present = 0;
    if (!addField(total, readU8(stream, present))) return total;
    enabled = present != 0;
    // A disabled link is stored as this single byte; the remaining fields keep their old values.
    if (!enabled) return total;
    std::uint32_t storedType = 0;
    if (!addField(total, readU32(stream, storedType))) return total;
    if (storedType > 2) {
        log.error("Texture handler format broken");
        return -1;
    }
    type = storedType;
    std::uint32_t length = 0;
    if (!addField(total, readU32(stream, addressU)) || !addField(total, readU32(stream, addressV)) ||
        !addField(total, readU8(stream, option)) || !addField(total, readU32(stream, length)))
        return total;
    // The stored length counts the terminating zero and fits the name buffer.
    char name[kNameSize] = {};
    // Checked before the read, because the length comes from the stream and decides how many bytes
    // go into the fixed buffer.
    if (length == 0 || length > kNameSize) {
        log.error("Texture handler format broken");
        return -1;
    }
    if (!addField(total, readExact(stream, name, static_cast<std::int32_t>(length)))) return total;
    // textureKey takes the name as a C string, so the terminator has to be in the stored bytes.
    if (name[length - 1] != '\0') {
        log.error("Texture handler format broken");
        return -1;
    }
    if (name[0] == '\0') {
        log.error(" Found empty texture handler!!!");
        return -777;
    }
    // Stored names may carry capitals: a link's names are lower case.
    const std::string key = textureKey(name);
    copyName(name_, key.c_str());
    copyName(baseName_, key.c_str());
    return total;
}

std::int32_t TextureLink::write(DataStream& stream) const {
    std::int32_t total = 0;
    const std::uint8_t present = enabled ? 1 : 0;
    if (!addField(total, writeU8(stream, present)) || !enabled) return total;
    // The base name is stored, not name_, so a record carries no quality suffix and the reader
    // chooses its own. The length includes the zero that read insists on. A link named "wall"
    // takes 1 + 4 + 4 + 4 + 1 + 4 + 5 = 23 bytes.
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(baseName_)) + 1;
    if (!addField(total, writeU32(stream, type)) || !addField(total, writeU32(stream, addressU)) ||
        !addField(total, writeU32(stream, addressV)) || !addField(total, writeU8(stream, option)) ||
        !addField(total, writeU32(stream, length)))
        return total;
    addField(total, stream.write(baseName_, static_cast<std::int32_t>(length)));
    return total;
}

// ---- stored material ------------------------------------------------------

namespace {

// These overloads let the generic lambdas of MaterialData pick the stored width from the type of
// the field.
std::int32_t readValue(DataStream& s, std::uint8_t& v) { return readU8(s, v); }
std::int32_t readValue(DataStream& s, std::uint32_t& v) { return readU32(s, v); }
std::int32_t readValue(DataStream& s, std::int32_t& v) { return readI32(s, v); }
std::int32_t readValue(DataStream& s, float& v) { return readF32(s, v); }
std::int32_t writeValue(DataStream& s, std::uint8_t v) { return writeU8(s, v); }
std::int32_t writeValue(DataStream& s, std::uint32_t v) { return writeU32(s, v); }
std::int32_t writeValue(DataStream& s, std::int32_t v) { return writeI32(s, v); }
std::int32_t writeValue(DataStream& s, float v) { return writeF32(s, v); }

// Calls field on every field of the head in stored order; false at the
// first failure.
template <class Field>
bool eachHeadField(MaterialHead& h, Field&& field) {
    // Reading and writing share this walk, so the two cannot drift apart in order. Once a field
    // fails, ok short-circuits and no later field is touched. Three words take 12 bytes and the
    // two float triples 24, which puts float36 at offset 36.
    bool ok = field(h.kind) && field(h.lightSetIndex) && field(h.word8);
    for (float& v : h.environmentFactor) ok = ok && field(v);
    for (float& v : h.specularFactor) ok = ok && field(v);
    ok = ok && field(h.float36) && field(h.groupBase) && field(h.overlay);
    // These bytes fill the gap up to the next word at offset 48; skipping them would shift
    // everything stored after them.
    for (std::uint8_t& v : h.bytes45) ok = ok && field(v);
    ok = ok && field(h.float48) && field(h.wantsBlending);
    for (std::uint8_t& v : h.bytes53) ok = ok && field(v);
    ok = ok && field(h.word56) && field(h.alphaSetting) && field(h.blendOverride) && field(h.faceMode) &&
         field(h.boneInfluences) && field(h.word76) && field(h.word80);
    for (std::uint32_t& v : h.words84) ok = ok && field(v);
    ok = ok && field(h.word96);
    for (std::uint32_t& v : h.words100) ok = ok && field(v);
    return ok;
}

}  // namespace

std::int32_t MaterialData::read(DataStream& stream) {
    std::int32_t total = 0;
    MaterialHead stored;
    if (!eachHeadField(stored, [&](auto& v) { return addField(total, readValue(stream, v)); })) return total;
    // The head is replaced only after all its fields were read, so a short stream leaves the old
    // one whole. The links are read in place and may be partly changed on failure.
    head = stored;
    for (TextureLink& link : links)
        if (!addField(total, link.read(stream))) return total;
    return total;
}

std::int32_t MaterialData::write(DataStream& stream) const {
    std::int32_t total = 0;
    // The shared walk takes a mutable head, so this const method works on a copy. With all four
    // links disabled the material takes 116 + 4 = 120 bytes.
    MaterialHead stored = head;
    if (!eachHeadField(stored, [&](auto& v) { return addField(total, writeValue(stream, v)); })) return total;
    for (const TextureLink& link : links)
        if (!addField(total, link.write(stream))) return total;
    return total;
}

std::string MaterialData::missingTextureSet(std::int32_t set) const {
    const TextureLink& diffuse = links[0];
    if (!diffuse.enabled || !*diffuse.baseName()) return {};
    const std::string name = diffuse.baseName() + textureSetSuffix(set);
    TextureLibrary* library = textureLibrary();
    // One hit under any quality is enough. For "wall" and set 2 the names tried are "wall-t2-low",
    // "wall-t2" and "wall-t2-high". Without a library nothing can be found, so the name is
    // returned as missing.
    for (const char* quality : kQualitySuffix)
        if (library && library->findOrCreate((name + quality).c_str(), 6, true)) return {};
    return name;
}

bool MaterialData::validateTextures() const {
    TextureLibrary* library = textureLibrary();
    bool valid = true;
    for (std::int32_t i = 0; i < kLinkCount; ++i) {
        if (!links[i].enabled) continue;
        // The plain base name is tested because it is the last one allocate falls back to. The
        // loop goes on after a miss so that each bad link is reported, and without a library every
        // enabled link counts as invalid.
        if (!library || !library->findOrCreate(links[i].baseName(), 6, true))
            valid = engineLog().error("Invalid texture [%s]", textureKindName(i));
    }
    return valid;
}
