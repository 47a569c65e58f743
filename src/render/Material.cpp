/*
 * Turns a material's data into allocated textures, shader values and pass state. setupFromData
 * resets the object and copies the parameters and source links; allocate derives the texture names
 * from those links and fills the slots that the kind, the flags and the video options call for;
 * apply binds the slots and hands the blend and fog state to the pass. The flags tie the steps
 * together: applyLightset decides whether specular maps are wanted, so it has to run between
 * setupFromData and allocate, as does selectTextureSet, whose choice a reset clears. release gives
 * the textures back but keeps the parameters and sources.
 */
#include "render/Material.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/GameCore.h"
#include "effects/LightSetLibrary.h"
#include "foundation/Log.h"
#include "render/RenderCore.h"
#include "render/shaders/ShaderCore.h"
#include "render/shaders/ShaderState.h"
#include "render/shaders/ShaderVariables.h"
#include "render/states/DXStateCache.h"
#include "render/VideoSetup.h"

// The material applied last, not owned; release clears it when it points to the material being
// released.
const Material* currentMaterial = nullptr;

namespace {

// The capability words by kind (rows 0-62) and details (columns 0-2).
struct CapabilityRow {
    std::uint32_t details[3];
};
// Kind 12 has 0xA0 at details 0, 0x84 at 1 and 0x284 at 2. allocate tests these bits to decide
// which textures to ask for.
constexpr CapabilityRow kCapabilities[Material::kKinds] = {
    {0x20, 0, 0},           {0x20, 0x10, 0x10},       {0x20, 0x1010, 0x1010},   {0x20, 0, 0},
    {0x20, 0x10, 0x10},     {0x20, 0x1010, 0x1010},   {0xA0, 0x84, 0x84},       {0xA0, 0x94, 0x94},
    {0xA0, 0x1094, 0x1094}, {0xA0, 0x84, 0x84},       {0xA0, 0x94, 0x94},       {0xA0, 0x1094, 0x1094},
    {0xA0, 0x84, 0x284},    {0xA0, 0x8C, 0x28C},      {0xA0, 0x84, 0x284},      {0xA0, 0x84, 0x28C},
    {0x20, 0, 0},           {0x20, 0, 0},             {0x20, 0x100, 0x100},     {0x20, 0x100, 0x100},
    {0xA0, 0x110, 0x110},   {0xA0, 0x110, 0x110},     {0xA0, 0x184, 0x184},     {0xA0, 0x194, 0x194},
    {0xA0, 0x194, 0x194},   {0xA0, 0x194, 0x194},     {0x04A0, 0x0480, 0x0480}, {0x04A0, 0x0480, 0x0480},
    {0x04A0, 0x0480, 0x0480}, {0xA0, 0x184, 0x384},   {0xA0, 0x18C, 0x38C},     {0xA0, 0x184, 0x384},
    {0xA0, 0x184, 0x38C},   {0xA0, 0x94, 0x294},      {0xA0, 0x109C, 0x129C},   {0xA0, 0x94, 0x294},
    {0xA0, 0x109C, 0x129C}, {0xA0, 0x94, 0x294},      {0xA0, 0x109C, 0x129C},   {0xA0, 0x109C, 0x129C},
    {0xA0, 0x109C, 0x129C}, {0xA0, 0x9C, 0x29C},      {0xA0, 0x109C, 0x129C},   {0xA0, 0x9C, 0x29C},
    {0xA0, 0x109C, 0x129C}, {0xA0, 0x9C, 0x29C},      {0xA0, 0x109C, 0x129C},   {0xA0, 0x109C, 0x129C},
    {0xA0, 0x109C, 0x129C}, {0xA0, 0x884, 0x884},     {0xA0, 0x894, 0x894},     {0xA0, 0x1894, 0x1894},
    {0xA0, 0x884, 0xA84},   {0xA0, 0x88C, 0xA8C},     {0xA0, 0x89C, 0xA9C},     {0xA0, 0x189C, 0x1A9C},
    {0xA0, 0x89C, 0xA9C},   {0xA0, 0x189C, 0x1A9C},   {0x20, 0, 0},             {0x20, 0, 0},
    {0x20, 0, 0},           {0, 0, 0},                {0, 0, 0},
};

// Slot to sampler: Diffuse 0, Lightmap 1, Environment 4, Terrain 6,
// Specular 5, NormalMap 2, HeightMap 3, TerainSpecular 9, TerainNormalMap 7,
// TerainHeightMap 8; LightMask is never bound here.
constexpr std::int32_t kSlotSamplers[Material::kSlots] = {0, 1, 4, 6, 5, 2, 3, 9, 7, 8, -1};

// Packs red, green and blue into the low 24 bits and leaves the top byte 0 for the caller's
// opacity. Values are clamped, then cut, not rounded: {1, 0.5, 0} gives 0xFF7F00.
std::uint32_t packOpaqueless(const float* colour) {
    auto byte = [](float v) { return std::uint32_t(v <= 0.0f ? 0 : v >= 1.0f ? 255 : v * 255.0f); };
    return (byte(colour[0]) << 16) | (byte(colour[1]) << 8) | byte(colour[2]);
}

// Finds "#h" or "#v" after the first character followed by <frames>x<fps>.
bool parseStrip(const char* name, const char* marker, std::int32_t& frames, std::int32_t& fps) {
    // Only the first 126 characters are searched; the zeroed last byte keeps the copy terminated.
    char head[127] = {};
    std::strncpy(head, name, 126);
    const char* at = std::strstr(head, marker);
    // A marker at the very start leaves no name before it and does not count.
    if (!at || at == head) return false;
    const char* p = at + 2;
    char* end = nullptr;
    // "fire#h8x12" gives 8 frames at 12 per second. Both numbers need at least one digit, and text
    // after the second is ignored. The outputs are written only on success, so a failed "#h" try
    // leaves nothing behind for the "#v" try.
    const long count = std::strtol(p, &end, 10);
    if (end == p || *end != 'x') return false;
    const char* rate = end + 1;
    const long perSecond = std::strtol(rate, &end, 10);
    if (end == rate) return false;
    frames = std::int32_t(count);
    fps = std::int32_t(perSecond);
    return true;
}

}  // namespace

// The details are clamped to the columns, but an unknown kind gets no bits at all, which leaves
// out every texture that depends on a capability.
std::uint32_t Material::capabilities(std::uint32_t kind, std::int32_t details) {
    if (kind >= std::uint32_t(kKinds)) {
        engineLog().error("Material kind [%u] out of range: no capabilities", kind);
        return 0;
    }
    if (details < 0) details = 0;
    if (details > 2) details = 2;
    return kCapabilities[kind].details[details];
}

std::int32_t Material::samplerOfSlot(std::int32_t slot) {
    return slot >= 0 && slot < kSlots ? kSlotSamplers[slot] : -1;
}

void Material::resetParameters() { parameters = MaterialHead(); }

// The texture links are not touched: a material that holds textures needs release first, or
// allocateTexture finds their handlers and refuses.
void Material::reset() {
    allocated = false;
    textureSet = 0;
    resetParameters();
    stripFrames = 0;
    stripFps = 0.0f;
    stripHorizontal = 1;
    flags = FlagEnabled;
    std::fill(std::begin(layerParameters), std::end(layerParameters), 0u);
    renderGroup = blendMode = alphaMode = 0;
    thirdMode = 6;
    resetLighting();
    // resetLighting carries the old opacity over, so the full one has to be written after it.
    colours[0][3] = 1.0f;
}

// Back to white light. The opacity shares the array with the colours, in colours[0][3], but is no
// lighting value and survives.
void Material::resetLighting() {
    const float opacity = colours[0][3];
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 4; ++i) {
            colours[c][i] = 1.0f;
            doubledColours[c][i] = 2.0f;
        }
    colours[0][3] = opacity;
    for (float& term : ambientTerm) term = 0.0f;
    lightPasses = 1;
}

// Maps the data's setting to the alpha mode, where 1 and 2 change places. A device that cannot
// compare with greater-or-equal gets mode 0; without a device, or when the query fails, the
// setting alone decides.
std::int32_t Material::chooseAlphaMode() const {
    IDirect3DDevice9* device = textureEnvironment().device();
    if (device) {
        D3DCAPS9 caps{};
        if (SUCCEEDED(device->GetDeviceCaps(&caps)) && !(caps.AlphaCmpCaps & D3DPCMPCAPS_GREATEREQUAL)) return 0;
    }
    switch (parameters.alphaSetting) {
        case 1: return 2;
        case 2: return 1;
        default: return 0;
    }
}

void Material::setupFromData(const MaterialData& data) {
    // Must come first, as it also overwrites the parameters and the texture set.
    reset();
    parameters = data.head;
    // The sources keep the names from the data; allocate works on copies, so derived names never
    // pile up suffixes.
    for (int i = 0; i < MaterialData::kLinkCount; ++i) sources[i].copy(data.links[i]);
    // An overlay is placed one group after its base: base 4 becomes group 5.
    renderGroup = std::int32_t(parameters.groupBase) + (parameters.overlay ? 1 : 0);
    alphaMode = chooseAlphaMode();
    blendMode = 0;
    thirdMode = 6;
    const VideoSetup& mode = textureEnvironment().videoSetup();
    for (int i = 0; i < kSlots; ++i) filterClass[i] = i;
    // The first four slots (diffuse, lightmap, environment, terrain) take sources 0 to 3 in the
    // same order, so the source index also serves as the slot index here.
    for (int i = 0; i < 4; ++i)
        if (sources[i].baseName()[0] == '@' && mode.res_width == 1280 && mode.res_height == 1024) filterClass[i] = 14;
    std::int32_t frames = 0, fps = 0;
    const char* diffuse = sources[0].baseName();
    bool horizontal = true;
    // "#h" is tried first, so a name holding valid strips of both kinds counts as horizontal.
    bool strip = parseStrip(diffuse, "#h", frames, fps);
    if (!strip) {
        strip = parseStrip(diffuse, "#v", frames, fps);
        horizontal = false;
    }
    if (strip) {
        stripFrames = frames;
        stripFps = float(fps);
        stripHorizontal = horizontal ? 1 : 0;
        engineLog().info("Setup animated texture [%s] %s for %i frames with PFS=%i", diffuse,
                         horizontal ? "HORIZONTAL" : "VERTICAL", frames, fps);
    }
}

// Fills one slot from a source link, with the texture named as the base name, the set's suffix and
// the map's suffix in that order. Without a set, "wall" with "-s" becomes "wall-s". Returns false
// when the slot is taken or the link cannot be allocated; with report off, the caller treats the
// map as optional and no error is logged here.
bool Material::allocateTexture(std::int32_t slot, std::int32_t source, std::int32_t quality, std::int32_t mipLevel,
                               const char* suffix, bool copyAlpha, bool report) {
    TextureLink& link = textures[slot];
    // Allocating over a held handler would lose track of it, so the slot has to be released first.
    if (link.handler()) {
        engineLog().error("Material %s texture [%s] already allocated. Can't allocate twice", textureKindName(slot),
                          link.name());
        return false;
    }
    link.copy(sources[source]);
    // The texture set renames the diffuse source and what is named after it.
    const std::string setSuffix = source == 0 && *sources[0].baseName() ? textureSetSuffix(textureSet) : "";
    if ((suffix && *suffix) || !setSuffix.empty()) {
        char name[TextureLink::kNameSize];
        std::snprintf(name, sizeof name, "%s%s%s", sources[source].baseName(), setSuffix.c_str(), suffix ? suffix : "");
        link.init(name, link.type, link.addressU, link.addressV, link.option);
        // Written after init, so that a disabled source stays disabled under the derived name
        // whatever init leaves there.
        link.enabled = sources[source].enabled;
    }
    std::uint32_t linkFlags = 0;
    // These are TextureLinkFlags: kind 60 gets LinkMarked, kind 59 LinkUncompressed and
    // LinkNoMipFilter, and kind 58 LinkNoMipFilter, with LinkUncompressed only from sprite setting
    // 2 on.
    if (parameters.kind == 60) linkFlags = 0x200000;
    else if (parameters.kind == 59) linkFlags = 0x100 | 0x200;
    else if (parameters.kind == 58) linkFlags = 0x200 | (textureEnvironment().videoSetup().sprite >= 2 ? 0x100 : 0);
    if (!link.allocate(quality, mipLevel, linkFlags, true, !report)) {
        // A texture named missing before is not named again.
        if (report && !link.missingNamedBefore()) {
            engineLog().error("Can't allocate %s texture [%s].", textureKindName(slot), link.name());
            // Counts only failures that were logged; allocate compares it to tell whether its
            // normal map message has anything new to say.
            ++failuresNamed;
        }
        return false;
    }
    DXTextureHandler* handler = link.handler();
    // The result of the load is not checked: the slot counts as allocated once its link is.
    if (handler && (flags & FlagLoadAtOnce) && !handler->texture) handler->load();
    if (copyAlpha && handler) link.option = (handler->flags & HandlerAlpha) ? 1 : 0;
    return true;
}

void Material::selectTextureSet(std::int32_t set) { textureSet = set > 0 ? set : 0; }

// Fills the slots and returns whether all required textures were had. After a failure, allocated
// stays false while the slots that succeeded keep their handlers, so release has to come before
// another try.
bool Material::allocate() {
    if (allocated) {
        engineLog().error("Material already allocated");
        return false;
    }
    const VideoSetup& mode = textureEnvironment().videoSetup();
    // Widths below 800 always use texture quality 0.
    const std::int32_t q = mode.res_width >= 800 && mode.quality != 0 ? mode.quality : 0;
    // The normal and height maps have their own quality; an nmap setting other than 1 or 2 counts
    // as 0.
    const std::int32_t n = (mode.nmap == 1 || mode.nmap == 2) ? mode.nmap : 0;
    const std::int32_t mip = lodMipLevel;
    const std::uint32_t caps = capabilities(parameters.kind, mode.details);
    if (caps & CapLitPerLight) flags |= FlagLitPerLight;
    else flags &= ~FlagLitPerLight;
    if (isWaterKind()) flags |= FlagWater;
    failuresNamed = 0;

    bool ok = allocateTexture(SlotDiffuse, 0, q, mip, "", false, true);
    // The call stands before "&& ok" on purpose: the other way round, one failure would skip the
    // remaining textures and their messages.
    ok = allocateTexture(SlotLightmap, 1, q, mip, "", false, true) && ok;
    // Each kind of specular needs both its flag and its capability. The map is named after the
    // diffuse texture, and the terrain's own one is tried only once that has succeeded.
    if (((flags & FlagSpecular) && (caps & CapSpecular)) ||
        ((flags & FlagTerrainSpecular) && (caps & CapTerrainSpecular))) {
        if (allocateTexture(SlotSpecular, 0, q, mip, "-s", true, true)) {
            if (caps & CapTerrain) ok = allocateTexture(SlotTerrainSpecular, 3, q, mip, "-s", false, true) && ok;
        } else {
            ok = false;
        }
    }
    // At details 0 the terrain, environment, normal and height maps are all left out, and their
    // absence is no failure.
    if (mode.details != 0) {
        ok = allocateTexture(SlotTerrain, 3, q, mip, "", false, true) && ok;
        if (caps & CapEnvironment) ok = allocateTexture(SlotEnvironment, 2, q, mip, "", false, true) && ok;
        if ((flags & FlagNormalMap) && (caps & CapNormalMap)) {
            const std::int32_t namedBefore = failuresNamed;
            bool normals = allocateTexture(SlotNormalMap, 0, n, mip, "-n2", false, true);
            // On terrain kinds the two normal maps go together: if the terrain's fails, the first
            // is given back, so that no half pair is bound.
            if (normals && (caps & CapTerrain) && !allocateTexture(SlotTerrainNormalMap, 3, n, mip, "-n2", false, true)) {
                textures[SlotNormalMap].release(false);
                normals = false;
            }
            // Height maps are optional and leave ok alone. The chain reaches its last call only
            // with the first height map held and a terrain kind, so the release in its body gives
            // back exactly that map.
            if (normals && (flags & FlagHeightMap) && (caps & CapHeightMap) &&
                allocateTexture(SlotHeightMap, 0, n, mip, "-b", false, false) && (caps & CapTerrain) &&
                !allocateTexture(SlotTerrainHeightMap, 3, n, mip, "-b", false, false))
                textures[SlotHeightMap].release(false);
            if (!normals) {
                if (failuresNamed > namedBefore)
                    engineLog().error("Expected compressed normal map for diffuse texture [%s]. Material nmap disabled",
                                      sources[0].baseName());
                // Missing normal maps do not fail the material; it goes on without them. The
                // cleared flags outlive release, so a later allocate does not ask for these maps
                // until the flags are set again.
                flags &= ~(FlagNormalMap | FlagHeightMap);
            }
        }
    }
    // Optional: the result is ignored.
    if (sources[1].enabled) allocateTexture(SlotLightMask, 1, q, mip, "-lod", false, false);
    allocated = ok;
    return ok;
}

void Material::release() {
    for (TextureLink& link : textures) link.release(false);
    allocated = false;
    if (currentMaterial == this) currentMaterial = nullptr;
}

// Works out the values apply writes to the vertex program: the texture offset of an animated
// strip, and the first wave split into a direction and four numbers.
MaterialShaderValues Material::shaderValues() const {
    MaterialShaderValues values;
    // Also guards the division below against zero frames.
    values.stripSet = stripFrames != 0 && stripFps != 0.0f;
    if (values.stripSet) {
        const float frames = float(stripFrames);
        // 8 frames at 12 per second after 2 seconds: 24 / 8 / 8 = 0.375. The offset moves smoothly
        // and is not wrapped into 0 to 1 here; it goes to component 2 for horizontal strips and 3
        // for vertical ones.
        const float offset = (stripFps * float(textureEnvironment().now()) / frames) / frames;
        values.strip[2] = stripHorizontal ? offset : 0.0f;
        values.strip[3] = stripHorizontal ? 0.0f : offset;
    }
    const float* wave = waves[0];
    const float direction[4] = {wave[0], wave[1], wave[2], 0.0f};
    std::memcpy(values.wave1Dir, direction, sizeof direction);
    std::memcpy(values.wave1PowerFreqAmpScale, wave + 3, sizeof values.wave1PowerFreqAmpScale);
    return values;
}

// Makes this the current material. With useDefaultMaterial only the fixed-function material is set
// and no texture is bound. Otherwise the slots go to the registers named by the pixel program or,
// without one, to the stages whose bits are set in fixedStages. The pass state is filled in both
// cases if a pass is given.
void Material::apply(ShaderProgram* vertex, bool useDefaultMaterial, ShaderProgram* pixel, ShaderPassState* pass,
                     std::uint32_t fixedStages) {
    RenderCore* render = gameCore.render;
    if (useDefaultMaterial) {
        if (render) {
            D3DMATERIAL9 material{};
            material.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
            // Ambient takes half of the first colour but the full opacity: a red of 1 gives 0.5.
            material.Ambient =
                D3DCOLORVALUE{colours[0][0] * 0.5f, colours[0][1] * 0.5f, colours[0][2] * 0.5f, colours[0][3]};
            render->stateCache().setMaterial(material);
        }
    } else {
        if (vertex) {
            // Every material writes them, so that no program keeps the
            // values of the material drawn before.
            const MaterialShaderValues values = shaderValues();
            if (VertexData* strip = vertex->variables[VarTT3]) strip->setFromPointer(values.strip);
            if (VertexData* direction = vertex->variables[VarWave1Dir]) direction->setFromPointer(values.wave1Dir);
            if (VertexData* wave = vertex->variables[VarWave1PowerFreqAmpScale])
                wave->setFromPointer(values.wave1PowerFreqAmpScale);
        }
        for (std::int32_t slot = 0; slot < kSlots; ++slot) {
            const std::int32_t sampler = kSlotSamplers[slot];
            if (sampler < 0) continue;
            // Filled from the front, with -1 after the last stage: the list form that
            // bindColourTexture walks.
            std::int32_t stages[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
            if (pixel) {
                // The program's registers for the sampler of the slot.
                const VertexData* variable = pixel->variables[sampler];
                // A program that does not use the sampler needs no bind.
                if (!variable) continue;
                int count = 0;
                for (std::int32_t r : variable->registers)
                    if (r >= 0) stages[count++] = r;
            } else {
                // The bits go by sampler, not by slot: the terrain is slot 3 but sampler 6, so it
                // needs bit 0x40.
                if (!(fixedStages & (1u << sampler))) continue;
                stages[0] = sampler;
            }
            if (slot == SlotDiffuse) bindColourTexture(stages, true);
            else textures[slot].bindToStageList(stages, filterClass[slot], true);
        }
    }
    if (pass) {
        pass->alphaMode = alphaMode;
        pass->alphaApplied = 0;
        pass->blendMode = blendMode;
        pass->blendApplied = 0;
        // Additive blending adds its result to a picture already fogged, so its fog is black: with
        // distance the surface fades to nothing instead of adding the fog colour a second time.
        const bool additive = blendMode == 4 || blendMode == 7 || blendMode == 8;
        const ShaderFrameState* frame = render ? &render->shaders().frame : nullptr;
        for (int i = 0; i < 3; ++i) pass->fogColor[i] = additive || !frame ? 0.0f : frame->fogColor[i] * fogFactor;
        if (frame) {
            pass->fogStart = frame->fogStart;
            pass->fogEnd = frame->fogEnd;
        }
    }
    currentMaterial = this;
}

void Material::bindColourTexture(const std::int32_t* stages, bool anisotropic) {
    TextureLink& colour = textures[SlotDiffuse];
    colour.bindToStageList(stages, filterClass[SlotDiffuse], anisotropic);
    RenderCore* render = gameCore.render;
    if (colour.bindsTexture() || !render) return;
    if (TextureLink* plain = render->builtinTextures.find("procPlainMap")) {
        plain->allocateForBind(0);
        plain->bindToStageList(stages, 0, false);
        return;
    }
    ShaderPassState& pass = render->shaders().pass;
    for (int i = 0; stages && i < 8 && stages[i] >= 0; ++i) pass.setTexture(stages[i], nullptr);
}

// Logs only the first failure, as reset does not clear failureReported, but puts the lighting back
// to white at every call.
void Material::reportFailure(std::int32_t ambient, std::int32_t envmap, std::int32_t specular, std::int32_t terrain,
                             std::int32_t normalmap) {
    if (!failureReported)
        engineLog().error("Failed material [%i]: [AMBIENT=%i][ENVMAP=%i][SPEC=%i][TERRAIN=%i][NMAP=%i]",
                          static_cast<int>(parameters.kind), ambient, envmap, specular, terrain, normalmap);
    failureReported = true;
    resetLighting();
}

// Takes the colours from the exterior (index 0) or interior (1) entry of the set; any other index
// leaves them as they were. The fourth components are not written, which keeps the opacity in
// colours[0][3].
void Material::applyLightset(const LightSet& set) {
    if (parameters.lightSetIndex > 1) {
        engineLog().error("Material light set entry [%u] out of range", parameters.lightSetIndex);
        return;
    }
    const LightSet::Entry& entry = parameters.lightSetIndex == 0 ? set.exterior : set.interior;
    // In the material's order: ambient, diffuse, specular, environment,
    // main, global.
    const float* sources[6] = {entry.ambient, entry.diffuse, entry.specular, entry.env, entry.main, entry.global};
    const float* factors[6] = {nullptr, nullptr, parameters.specularFactor, parameters.environmentFactor, nullptr,
                               nullptr};
    bool specular = false;
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 3; ++i) {
            // Only specular and environment have factors: a specular of 0.6 with factor 0.5 gives
            // 0.3, and 0.6 doubled.
            const float value = sources[c][i] * (factors[c] ? factors[c][i] : 1.0f);
            colours[c][i] = value;
            doubledColours[c][i] = 2.0f * value;
            // Tested after the factor, so a zero specularFactor also clears FlagSpecular, and
            // allocate then asks for no "-s" map on its account.
            if (c == 2 && value >= 0.0001f) specular = true;
        }
    if (specular) flags |= FlagSpecular;
    else flags &= ~FlagSpecular;
}

// Zero only disables the material and keeps the previous opacity and blend mode. For other values
// the first match decides: the overrides, then overlay, then whether anything needs blending.
// Opacity 0.5 on a plain material gives blend mode 2 and alpha mode 2.
void Material::setOpacity(float opacity) {
    if (opacity == 0.0f) {
        flags &= ~FlagEnabled;
        return;
    }
    flags |= FlagEnabled;
    colours[0][3] = opacity;
    if (parameters.blendOverride == 1) blendMode = 7;
    else if (parameters.blendOverride == 2) blendMode = 5;
    else if (parameters.overlay) blendMode = 3;
    else blendMode = (opacity < 1.0f || isWaterKind() || parameters.wantsBlending) ? 2 : 0;
    if (blendMode > 1) alphaMode = 2;
}

// Tells whether two materials match in modes, first colour with opacity, and textures; the cheap
// comparisons come first.
bool Material::sameAs(const Material& other) const {
    if (blendMode != other.blendMode || alphaMode != other.alphaMode || thirdMode != other.thirdMode) return false;
    // Compared at 8 bits a channel, so tiny differences do not count: 0.5 and 0.501 both become
    // 127. Opacity is capped at 1 to keep it within the top byte.
    auto packed = [](const Material& m) {
        const float opacity = m.colours[0][3] > 1.0f ? 1.0f : m.colours[0][3];
        return packOpaqueless(m.colours[0]) | (std::uint32_t(opacity * 255.0f) << 24);
    };
    if (packed(*this) != packed(other)) return false;
    // Handlers are shared by name, so comparing pointers is enough. Animated links are compared by
    // the frame they show now, so the answer can change as they play.
    for (int slot = 0; slot < kSlots; ++slot)
        if (textures[slot].frameHandler(textures[slot].currentFrame) !=
            other.textures[slot].frameHandler(other.textures[slot].currentFrame))
            return false;
    return true;
}
