/*
 * Collects primitives in one dynamic vertex buffer and draws neighbours with matching states in a
 * single call. addVertices appends while kind, material and item state match; otherwise it flushes
 * the old run and starts the buffer afresh. used_ counts the vertices written and drawn_ those
 * already drawn, so flush draws the range between them. drawList and addSpriteQuads turn
 * still-frame items and particles into triangles for addVertices. The batch keeps pointers to the
 * material and item state and reads them, with the flags, at the flush, so they must stay valid
 * and unchanged until then.
 */
#include "render/QuadBatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/GameCore.h"
#include "effects/ParticlePoint.h"
#include "foundation/Math.h"
#include "model/VertexStreamFormat.h"
#include "platform/d3d9/ShaderBody.h"
#include "render/DXTextureHandler.h"
#include "render/Material.h"
#include "render/RenderCore.h"
#include "render/TextureLink.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "ui/StillFrameItem.h"

namespace {

// Both tables are indexed by the run's kind, so their order must follow the kind constants.
constexpr std::int32_t kVerticesPerPrimitive[3] = {1, 2, 3};
constexpr D3DPRIMITIVETYPE kPrimitiveTypes[3] = {D3DPT_POINTLIST, D3DPT_LINELIST, D3DPT_TRIANGLELIST};

}  // namespace

// This compares sizes alone: a change in the order of the members must be matched in the vertex
// format by hand.
static_assert(vertexStrideOf(std::int32_t(kQuadVertexFormat)) == sizeof(QuadVertex),
              "the batch vertex has the layout of its vertex format");

namespace {

// The default camera when there is none: at the origin looking along +z,
// a 90-degree view of a 4:3 screen.
void defaultCamera(D3DMATRIX& view, D3DMATRIX& projection) {
    // The projection has its near plane at 0.1 and no far plane: depth is (z - 0.1) / z, which is
    // 0 at z = 0.1 and nears 1 with distance.
    view = identityMatrix();
    std::memset(&projection, 0, sizeof projection);
    projection.m[0][0] = 0.75f;
    projection.m[1][1] = 1.0f;
    projection.m[2][2] = 1.0f;
    projection.m[2][3] = 1.0f;
    projection.m[3][2] = -0.1f;
}

DXTextureHandler* currentHandler(const TextureLink* link) {
    return link ? link->frameHandler(link->currentFrame) : nullptr;
}

std::uint32_t packColour(const float* rgb, float alpha) {
    // Out of 0 to 1 is saturated; no number at all (an infinite colour
    // times a tint of 0) is 0.
    auto byte = [](float v) { return std::uint32_t(!(v > 0.0f) ? 0 : v >= 1.0f ? 255 : v * 255.0f); };
    // Alpha is in the top byte, then red, green and blue. The conversion truncates: colour (1,
    // 0.5, 0) with alpha 1 gives 0xFFFF7F00.
    return (byte(std::min(alpha, 1.0f)) << 24) | (byte(rgb[0]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[2]);
}

D3DCOLORVALUE grey(float v, float a) { return D3DCOLORVALUE{v, v, v, a}; }

// The still-frame post effects: the item's texture times its vertex colour,
// then turned grey ("bw", 1) or brown ("sepia", 2) by the effect's power.
// Constants: vertex c0-c3 the screen matrix (one column a register), pixel
// c0 x the effect, y its power. Sampler 0 the item's image.
constexpr std::int32_t kEffectSourceId = 270;
const char* const kEffectSource = R"glsl(
#if defined(VS_SF_EFFECT)
#define mWorldViewProjection mat4(vc[0], vc[1], vc[2], vc[3])  // float4x4 : c0
void main() {
    gl_Position = vec4(d3d_Position.xyz, 1.0) * mWorldViewProjection;
    d3d_Diffuse = d3d_Color0;
    d3d_Texture[0] = vec4(d3d_TexCoord0.xy, 0.0, 1.0);
}
#else
#define vEffect pc[0]  // float4 : c0
layout(binding = 0) uniform sampler2D sImage;
void main() {
    vec4 c = texture(sImage, d3d_Texture[0].xy) * d3d_Diffuse;
    float g = dot(c.rgb, vec3(0.299, 0.587, 0.114));
    vec3 filtered = vEffect.x > 1.5 ? g * vec3(1.07, 0.74, 0.43) : vec3(g);
    d3d_FragColor = vec4(mix(c.rgb, clamp(filtered, 0.0, 1.0), clamp(vEffect.y, 0.0, 1.0)), c.a);
}
#endif
)glsl";

// Both programs share one source text. The entry point is also passed as a define, and the source
// tests only VS_SF_EFFECT, so the pixel program gets the other branch.
std::vector<std::uint8_t> effectBody(std::uint8_t kind) {
    platform::d3d9::ShaderBody body;
    body.kind = kind;
    body.profile = kind == 0 ? "vs_2_0" : "ps_2_0";
    body.entryPoint = kind == 0 ? "VS_SF_EFFECT" : "PS_SF_EFFECT";
    body.sourceId = kEffectSourceId;
    body.defines = {{body.entryPoint, "1"}};
    return platform::d3d9::writeShaderBody(body);
}

}  // namespace

namespace {

StillFrameScreenArea g_screenArea;

}  // namespace

// The area is shared by all batches and read when a run is drawn, so a change also moves quads
// that were added before it and are still pending.
void setStillFrameScreenArea(const StillFrameScreenArea& area) { g_screenArea = area; }

void stillFrameScreenMatrices(D3DMATRIX& view, D3DMATRIX& projection) {
    view = identityMatrix();
    projection = identityMatrix();
    const StillFrameScreenArea& a = g_screenArea;
    // Item coordinates are in units of a 1024x768 screen, the area in fractions of the target.
    // With left 0.125 and width 0.75, x = 0 lands at -0.75 and x = 1024 at 0.75. The y scale is
    // negative because items count downwards and clip space upwards.
    projection.m[0][0] = 2.0f * a.width / 1024.0f;
    projection.m[1][1] = -2.0f * a.height / 768.0f;
    projection.m[3][0] = 2.0f * a.left - 1.0f;
    projection.m[3][1] = 1.0f - 2.0f * a.top;
}

QuadBatch::~QuadBatch() { release(); }

void QuadBatch::releaseEffectPrograms() {
    if (effectVertex_) effectVertex_->Release();
    if (effectPixel_) effectPixel_->Release();
    effectVertex_ = nullptr;
    effectPixel_ = nullptr;
    effectDevice_ = nullptr;
}

// Returns true only when it has set both programs; on false the caller must clear them. The
// negated comparison also turns away a factor that is not a number.
bool QuadBatch::applyItemEffect(IDirect3DDevice9* device) {
    if (!state_ || state_->mode == 0 || state_->mode > 2 || !(state_->factor > 0.0f)) return false;
    if (!shaders_ || shaders_->fixedPipeline() || !device) return false;
    // The programs belong to one device and are made at its first use. The device is noted even if
    // a creation failed, so that the attempt isn't repeated at every draw.
    if (effectDevice_ != device) {
        releaseEffectPrograms();
        if (!platform::d3d9::shaderSource(kEffectSourceId)) platform::d3d9::registerShaderSource(kEffectSourceId, kEffectSource);
        const auto vertex = effectBody(0), pixel = effectBody(1);
        if (FAILED(device->CreateVertexShader(reinterpret_cast<const DWORD*>(vertex.data()), &effectVertex_)))
            effectVertex_ = nullptr;
        if (FAILED(device->CreatePixelShader(reinterpret_cast<const DWORD*>(pixel.data()), &effectPixel_)))
            effectPixel_ = nullptr;
        effectDevice_ = device;
    }
    if (!effectVertex_ || !effectPixel_) return false;
    D3DMATRIX view, projection;
    stillFrameScreenMatrices(view, projection);
    // The screen matrix is the projection (the view is the identity); the
    // registers take its columns.
    float columns[16];
    // With the area covering the whole target, the first register is (2/1024, 0, 0, -1), and its
    // dot product with (512, y, 0, 1) is 0, the middle of the screen.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) columns[c * 4 + r] = projection.m[r][c];
    device->SetVertexShaderConstantF(0, columns, 4);
    const float effect[4] = {float(state_->mode), state_->factor, 0.0f, 0.0f};
    device->SetPixelShaderConstantF(0, effect, 1);
    cache_->setVertexShader(effectVertex_);
    cache_->setPixelShader(effectPixel_);
    return true;
}

// Pending vertices are dropped, not drawn. The next addVertices creates a new buffer, and the next
// lit run takes its lights from the camera again. Returns false when there was no buffer to
// release.
bool QuadBatch::release() {
    releaseEffectPrograms();
    used_ = drawn_ = 0;
    kind_ = KindNone;
    material_ = nullptr;
    state_ = nullptr;
    flags = flags ? FlagNewRun : 0u;
    lightsSet_ = false;
    if (!buffer_) return false;
    unlock();
    // The cache must not take a later buffer at the same address for this one.
    if (cache_) cache_->forgetStream(buffer_);
    buffer_->Release();
    buffer_ = nullptr;
    return true;
}

// Must be called while the material still exists, since the flush applies it. The new-run flag
// then keeps later vertices from joining the old run.
void QuadBatch::forgetMaterial(const Material* material) {
    if (!material || material != material_) return;
    if (pending()) flush();
    material_ = nullptr;
    flags |= FlagNewRun;
}

// Forgets the run without drawing it and keeps the buffer. Of the flags only a requested new run
// survives.
void QuadBatch::resetCounters() {
    used_ = drawn_ = 0;
    kind_ = KindNone;
    material_ = nullptr;
    state_ = nullptr;
    flags &= FlagNewRun;
}

bool QuadBatch::createBuffer(IDirect3DDevice9* device) {
    // A fresh buffer holds no run; the caller's space flags stand.
    used_ = drawn_ = 0;
    kind_ = KindNone;
    material_ = nullptr;
    state_ = nullptr;
    if (!device) return false;
    // A default-pool buffer has to be released before a device reset; addVertices makes it again
    // when next needed.
    if (FAILED(device->CreateVertexBuffer(kCapacity * kVertexBytes, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                          D3DPOOL_DEFAULT, &buffer_, nullptr))) {
        buffer_ = nullptr;
        return false;
    }
    buffer_->SetDebugName("quad batch vertex buffer");
    return true;
}

QuadVertex* QuadBatch::lock(DWORD lockFlags, std::int32_t first, std::int32_t count) {
    // Only the range written is locked, so that an unlock moves no more
    // than the new vertices to the device.
    void* data = nullptr;
    if (FAILED(buffer_->Lock(UINT(first * kVertexBytes), UINT(count * kVertexBytes), &data, lockFlags))) return nullptr;
    locked_ = true;
    return static_cast<QuadVertex*>(data);
}

bool QuadBatch::unlock() {
    if (!buffer_) return false;
    // Having nothing locked counts as success, so flush and release can call this at any time.
    if (!locked_) return true;
    locked_ = false;
    return SUCCEEDED(buffer_->Unlock());
}

// Compares the textures shown now and not the links, so two links whose current frame has the same
// texture can share a run.
bool QuadBatch::canMerge(const StillFrameItemState& a, const StillFrameItemState& b) {
    if (a.mode != b.mode || a.factor != b.factor) return false;
    for (int i = 0; i < 2; ++i)
        if (currentHandler(a.textures[i]) != currentHandler(b.textures[i])) return false;
    return a.values[0] == b.values[0] && a.values[1] == b.values[1];
}

// Positions and normals hold three floats a vertex, texture coordinates two; normals and either
// coordinate set may be null and are then written as zeros. Material and state are stored as
// pointers. On false the new vertices aren't part of any run.
bool QuadBatch::addVertices(std::int32_t kind, const float* texCoords0, const float* texCoords1,
                            const float* positions, const float* normals, std::int32_t count,
                            const std::uint32_t* colours, std::int32_t colourCount, Material* material,
                            const StillFrameItemState* state) {
    if (kind < KindPoints || kind > KindTriangles || count < 0) return false;
    // Every vertex takes a colour entry: a run without colours has none to take.
    if (!colours || colourCount <= 0) return false;
    if (!buffer_ && !createBuffer(cache_ ? cache_->device() : nullptr)) return false;
    // A run larger than the whole buffer is refused, not split.
    if (count > kCapacity) return false;

    // Distinct materials that compare equal share a run, but a null material matches only null.
    const bool materialMatch =
        material == material_ || (material && material_ && material->sameAs(*material_));
    const bool stateMatch = state == state_ || (state && state_ && canMerge(*state, *state_));
    QuadVertex* vertices = nullptr;
    // After a flush the kind is KindNone, which fits any kind, so a matching run goes on behind
    // the drawn vertices without discarding the buffer.
    if ((kind_ == KindNone || kind_ == kind) && !(flags & FlagNewRun) && materialMatch && stateMatch) {
        if (kCapacity - used_ < count) {
            flags |= FlagNewRun;
            const bool flushed = flush();
            flags &= ~FlagNewRun;
            used_ = drawn_ = 0;
            if (!flushed) return false;
            vertices = lock(D3DLOCK_DISCARD, 0, count);
        } else {
            // NOOVERWRITE promises not to touch vertices the device may still be reading, which
            // holds because writing starts at used_. The discarding locks get fresh memory and may
            // therefore start at 0 again.
            vertices = lock(D3DLOCK_NOOVERWRITE, used_, count);
        }
    } else {
        // The flush has to come before the members below take the new kind, material and state,
        // because it draws the old run with the old ones.
        const bool flushed = flush();
        flags &= ~FlagNewRun;
        used_ = drawn_ = 0;
        if (!flushed) return false;
        vertices = lock(D3DLOCK_DISCARD, 0, count);
    }
    if (!vertices) return false;

    QuadVertex* out = vertices;
    for (std::int32_t i = 0; i < count; ++i, ++out) {
        std::memcpy(out->position, positions + 3 * i, sizeof out->position);
        if (normals) std::memcpy(out->normal, normals + 3 * i, sizeof out->normal);
        else std::memset(out->normal, 0, sizeof out->normal);
        // When the colours run out the last one is repeated, so a single entry colours a whole
        // quad.
        out->diffuse = colours[std::min(i, colourCount - 1)];
        if (texCoords0) std::memcpy(out->texCoord0, texCoords0 + 2 * i, sizeof out->texCoord0);
        else std::memset(out->texCoord0, 0, sizeof out->texCoord0);
        if (texCoords1) std::memcpy(out->texCoord1, texCoords1 + 2 * i, sizeof out->texCoord1);
        else std::memset(out->texCoord1, 0, sizeof out->texCoord1);
    }
    used_ += count;
    if (!unlock()) return false;
    kind_ = kind;
    material_ = material;
    state_ = state;
    return true;
}

void QuadBatch::applyLights(DXStateCache& cache) {
    if (!lightsSet_) {
        // Three directional lights along the current camera's axes, kept
        // for the rest of the run of the program.
        const RenderCore* render = gameCore.render;
        float m[16];
        if (render && render->cameraFrame.valid) std::memcpy(m, render->cameraFrame.world, sizeof m);
        else for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        // The rows of the camera matrix are right, up, forward and position. The lights shine
        // against the forward axis, along right and along up; without a valid camera frame the
        // identity takes its place.
        const float axes[3][3] = {{-m[8], -m[9], -m[10]}, {m[0], m[1], m[2]}, {m[4], m[5], m[6]}};
        const float levels[3] = {0.1f, 0.25f, 0.1f};
        for (int i = 0; i < 3; ++i) {
            D3DLIGHT9& light = lights_[i];
            std::memset(&light, 0, sizeof light);
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = grey(levels[i], 1.0f);
            light.Direction = D3DVECTOR{axes[i][0], axes[i][1], axes[i][2]};
            light.Position = D3DVECTOR{m[12], m[13], m[14]};
            light.Range = 500.0f;
            light.Attenuation0 = 1.0f;
        }
        lightsSet_ = true;
    }
    // Replaces the plain material that applyRunStates has just set, so this must run after it.
    D3DMATERIAL9 material{};
    material.Diffuse = D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 0.8f};
    material.Ambient = grey(1.0f, 1.0f);
    cache.setMaterial(material);
    for (int i = 0; i < 3; ++i) {
        cache.setLight(i, lights_[i]);
        cache.enableLight(i, true);
    }
    cache.setRender(DXStateCache::RsLighting, 1);
}

namespace {

// The pass record's cull and blend modes, applied again at the next draw.
void setCullAndBlend(ShaderPassState& pass, std::int32_t cull, std::int32_t blend) {
    pass.cullMode = cull;
    pass.cullApplied = 0;
    pass.blendMode = blend;
    pass.blendApplied = 0;
}

// Stage 0 modulates texture and vertex colour (or, untextured, passes the
// vertex colour) at the vertices' own coordinates; stage 1 is off.
void modulateStageZero(DXStateCache& cache, bool textured) {
    using C = DXStateCache;
    // Without a texture, SELECTARG2 passes the vertex colour on, and the texture argument plays no
    // part.
    const std::uint32_t op = textured ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
    cache.setStage(0, C::StageColorOp, op);
    cache.setStage(0, C::StageColorArg1, D3DTA_TEXTURE);
    cache.setStage(0, C::StageColorArg2, D3DTA_DIFFUSE);
    cache.setStage(0, C::StageAlphaOp, op);
    cache.setStage(0, C::StageAlphaArg1, D3DTA_TEXTURE);
    cache.setStage(0, C::StageAlphaArg2, D3DTA_DIFFUSE);
    cache.setStage(0, C::StageTexCoordIndex, 0);
    cache.setStage(0, C::StageTextureTransformFlags, D3DTTFF_DISABLE);
    cache.setStage(0, C::StageResultArg, D3DTA_CURRENT);
    cache.setStage(1, C::StageColorOp, D3DTOP_DISABLE);
    cache.setStage(1, C::StageAlphaOp, D3DTOP_DISABLE);
}

}  // namespace

// Later steps override earlier ones here: the material or item fills the pass first, then come the
// values fixed for the batch, and the flags have the last word. The pass values take effect only
// at prepareDraw, so flush calls that afterwards.
void QuadBatch::applyRunStates() {
    using C = DXStateCache;
    DXStateCache& cache = *cache_;
    ShaderCore& shaders = *shaders_;
    const RenderCore* render = gameCore.render;
    ShaderPassState& pass = shaders.pass;
    if (material_) {
        // Diffuse on sampler 0, the light map on sampler 1.
        material_->apply(nullptr, false, nullptr, &pass, 0x3);
        modulateStageZero(cache, true);
    } else if (state_) {
        // The still-frame drawing: the item's texture times its colour.
        shaders.resetPass();
        // The item's first value is its blend mode, which is why canMerge compares the values too.
        setCullAndBlend(pass, 0, std::int32_t(state_->values[0]));
        TextureLink* image = state_->textures[0];
        const bool textured = currentHandler(image) != nullptr;
        if (textured) image->bindToStage(0, 0, false);
        else pass.setTexture(0, nullptr);
        modulateStageZero(cache, textured);
    } else {
        // No texture: the vertex colour alone.
        pass.setTexture(0, nullptr);
        modulateStageZero(cache, false);
        cache.setStage(1, C::StageTexCoordIndex, 0);
        cache.setStage(1, C::StageResultArg, D3DTA_CURRENT);
    }
    // No programs: the fixed pipeline draws the batch, except an item's
    // post effect.
    shaders.selectPrograms(nullptr, nullptr);
    // An effect sets its programs after selectPrograms has cleared the choice; in the other case
    // both shaders are cleared, so that none from an earlier draw stays bound.
    if (!applyItemEffect(cache.device())) {
        cache.setVertexShader(nullptr);
        cache.setPixelShader(nullptr);
    }
    pass.cullMode = 0;
    pass.cullApplied = 0;
    if (!material_ && !state_) {
        pass.alphaMode = 0;
        pass.alphaApplied = 0;
        // When both blend flags are set, FlagBlend8 wins.
        setCullAndBlend(pass, 0, (flags & FlagBlend8) ? 8 : (flags & FlagBlend10) ? 10 : 2);
        pass.fogMode = 0;
        pass.depthFunction = (flags & FlagDepthAlways) ? 1 : 6;
        pass.depthApplied = 0;
    }
    // This is the first of two draws and replaces the blend mode chosen above; flush sets the
    // modes of the second.
    if (flags & FlagSecondDraw) setCullAndBlend(pass, 1, 3);

    cache.setTransform(C::TransformWorld, identityMatrix());
    // A 2D particle run leaves view and projection as they were last set, so suitable ones must
    // already be in place.
    if (!(flags & FlagParticles2D)) {
        D3DMATRIX view, projection;
        if (state_) {
            stillFrameScreenMatrices(view, projection);
        } else if (render && render->cameraFrame.valid) {
            std::memcpy(&view, render->cameraFrame.view, sizeof view);
            std::memcpy(&projection, render->cameraFrame.projection, sizeof projection);
        } else {
            defaultCamera(view, projection);
        }
        cache.setTransform(C::TransformView, view);
        cache.setTransform(C::TransformProjection, projection);
    }

    D3DMATERIAL9 cached{};
    cached.Ambient = grey(1.0f, 1.0f);
    cache.setMaterial(cached);
    // If FlagLit turns lighting on, the white ambient light multiplied by the vertex colour keeps
    // that colour in the result.
    cache.setRender(C::RsAmbientMaterialSource, D3DMCS_COLOR1);
    // All lights go off first, so that applyLights below leaves just its own three enabled.
    for (int i = 0; i < DXStateCache::kLights; ++i) cache.enableLight(i, false);
    cache.setRender(C::RsLighting, 0);
    cache.setRender(C::RsColorVertex, 1);
    cache.setRender(C::RsFillMode, D3DFILL_SOLID);
    cache.setRender(C::RsAmbient, 0xFFFFFFFF);
    if (flags & FlagLit) applyLights(cache);
    if (flags & FlagSolid) cache.setRender(C::RsFillMode, D3DFILL_SOLID);
}

bool QuadBatch::flush() {
    // The kind is reset after each draw, so a second flush in a row does nothing.
    if (kind_ == KindNone || drawn_ == used_) return true;
    if (!unlock()) return false;
    IDirect3DDevice9* device = cache_ ? cache_->device() : nullptr;
    if (!device || !shaders_) return false;
    applyRunStates();
    cache_->setDeclaration(kQuadVertexFormat);
    cache_->setStream(buffer_, kVertexBytes);
    // The pass states, the current programs (none here) and the cache.
    shaders_->prepareDraw();
    // Twelve triangle vertices make 4 primitives. The division drops an incomplete primitive at
    // the end of the run.
    const UINT primitives = UINT((used_ - drawn_) / kVerticesPerPrimitive[kind_]);
    bool drawnOk = SUCCEEDED(device->DrawPrimitive(kPrimitiveTypes[kind_], UINT(drawn_), primitives));
    if (flags & FlagSecondDraw) {
        using C = DXStateCache;
        // Draws the same vertices once more with other cull and blend modes. The alpha now comes
        // from the texture factor, 0x80 or about one half, in place of texture and vertex alpha.
        setCullAndBlend(shaders_->pass, 2, 2);
        cache_->setRender(C::RsTextureFactor, 0x80FFFFFF);
        cache_->setStage(0, C::StageAlphaOp, D3DTOP_SELECTARG1);
        cache_->setStage(0, C::StageAlphaArg1, D3DTA_TFACTOR);
        shaders_->prepareDraw();
        drawnOk = SUCCEEDED(device->DrawPrimitive(kPrimitiveTypes[kind_], UINT(drawn_), primitives)) && drawnOk;
    }
    // The run counts as drawn even if the device refused it, so it isn't tried again.
    drawn_ = used_;
    kind_ = KindNone;
    // Set back so that lit geometry drawn later takes its colours from its material and not from
    // its vertices.
    cache_->setRender(DXStateCache::RsColorVertex, 0);
    cache_->setRender(DXStateCache::RsAmbientMaterialSource, 0);
    return drawnOk;
}

// Builds one quad for each frame of an item, or a single quad for an item without frames, and
// empties the list at the end.
void QuadBatch::drawList(std::vector<StillFrameQuad>& quads) {
    flags |= FlagNewRun;
    flush();
    for (const StillFrameQuad& record : quads) {
        const StillFrameQuad* item = &record;
        const std::int32_t frames = item->frames && item->frameCount > 0 ? item->frameCount : 1;
        for (std::int32_t q = 0; q < frames; ++q) {
            if (flags & FlagParticles2D) {
                flags |= FlagNewRun;
                flush();
            }
            // With this flag left on, applyRunStates would not set the still-frame screen
            // matrices. It may change only once the pending run is drawn, as that run was built
            // for the old setting.
            flags &= ~FlagParticles2D;
            float corner[4] = {0.0f, 0.0f, 1.0f, 1.0f};  // x0, y0, x1, y1
            float uv[4] = {0.0f, 0.0f, 1.0f, 1.0f};
            // An item without frames stays a unit square, so its width and height factors are its
            // size.
            if (item->frames && item->frameCount > 0) {
                const StillFrameFrame& frame = item->frames[q];
                for (int i = 0; i < 4; ++i) corner[i] = frame.rect[i] + 0.5f;
                std::memcpy(uv, frame.texCoords, sizeof uv);
            }
            corner[0] *= item->widthFactor;
            corner[2] *= item->widthFactor;
            corner[1] *= item->heightFactor;
            corner[3] *= item->heightFactor;
            // The scaled rectangle's centre plus the pivot is the turning point; the position is
            // added after the turn and doesn't affect it. For a square from 0.5 to 64.5 at 90
            // degrees, the corner (0.5, 0.5) moves to (64.5, 0.5), clockwise with y downwards.
            const float centreX = (corner[0] + corner[2]) * 0.5f + item->pivot[0];
            const float centreY = (corner[1] + corner[3]) * 0.5f + item->pivot[1];
            const float radians = item->angle * 3.14159265358979f / 180.0f;
            const float c = std::cos(radians), s = std::sin(radians);
            // Each entry picks the low or high x and y, so {1, 0} reads corner[2] and corner[1].
            // The two triangles wind in opposite directions, so back-face culling would remove
            // half of the quad.
            static constexpr int kCorners[6][2] = {{0, 0}, {0, 1}, {1, 0}, {0, 1}, {1, 0}, {1, 1}};
            float positions[18], coords0[12], coords1[12];
            for (int v = 0; v < 6; ++v) {
                const float x = corner[kCorners[v][0] * 2] - centreX;
                const float y = corner[kCorners[v][1] * 2 + 1] - centreY;
                positions[3 * v + 0] = centreX + x * c - y * s + item->position[0];
                positions[3 * v + 1] = centreY + x * s + y * c + item->position[1];
                positions[3 * v + 2] = 0.0f;
                float u = uv[kCorners[v][0] * 2], w = uv[kCorners[v][1] * 2 + 1];
                // Copied before the first transform changes u and w, so that both transforms start
                // from the frame's own coordinates.
                float u1 = u, w1 = w;
                item->texCoordTransforms[0].apply(u, w);
                item->texCoordTransforms[1].apply(u1, w1);
                coords0[2 * v] = u;
                coords0[2 * v + 1] = w;
                coords1[2 * v] = u1;
                coords1[2 * v + 1] = w1;
            }
            const std::uint32_t colour = packColour(item->color, item->alpha);
            addVertices(KindTriangles, coords0, coords1, positions, nullptr, 6, &colour, 1, nullptr, &item->state);
        }
    }
    // The pending run points at a state inside quads, so it must be drawn, and the pointer
    // cleared, before the list is emptied.
    flags |= FlagNewRun;
    flush();
    state_ = nullptr;
    quads.clear();
}

namespace {

// out = a * fa + b * fb (3 floats).
void combine(const float* a, float fa, const float* b, float fb, float* out) {
    // Each component depends only on the same component of the inputs, so out may be one of them.
    for (int i = 0; i < 3; ++i) out[i] = a[i] * fa + b[i] * fb;
}
// Scales v to unit length; false when it has no length to speak of.
bool unit(float* v) {
    // The negated test also rejects a length that is not a number.
    if (!(vector3Length(v) > 1e-6f)) return false;
    vector3Normalize(v);
    return true;
}

// The right and up axes of a point's quad. camera: the camera's world
// matrix (rows right, up, forward, position). A mode whose direction is
// missing (no velocity, a point straight above or below the camera, a
// vertical axis for the horizontal mode) falls back to the screen axes.
void spriteAxes(const ParticlePoint& p, std::int32_t mode, const float* camera, float* right, float* up) {
    static constexpr float kUp[3] = {0.0f, 1.0f, 0.0f};
    // A pair of axes turned in their plane by the point's axis (sin, cos of its angle).
    auto turned = [&](const float* x, const float* y) {
        // At angle 0 the axis is (0, 1), which gives up = y and right = x; at 90 degrees it is (1,
        // 0), which gives up = x and right = -y.
        combine(x, p.axis[0], y, p.axis[1], up);
        combine(x, p.axis[1], y, -p.axis[0], right);
    };
    switch (mode) {
        case SpriteFacingCamera: {
            float d[3];
            // The quad faces along the line from the camera to the point, and the point's own
            // angle isn't used. For a point straight ahead at (0, 0, 10), right is (1, 0, 0) and
            // up (0, 1, 0).
            combine(p.worldPosition, 1.0f, camera + 12, -1.0f, d);
            vector3Cross(kUp, d, right);
            if (unit(d) && unit(right)) {
                vector3Cross(d, right, up);
                return;
            }
            break;
        }
        case SpriteAlongVelocity:
        case SpriteAlongVelocity2:
            std::memcpy(up, p.worldVelocity, sizeof p.worldVelocity);
            // Stretches the quad along the velocity and turns it about that line towards the
            // camera. A velocity along the view direction gives a zero cross product and falls
            // back.
            vector3Cross(up, camera + 8, right);
            if (unit(up) && unit(right)) return;
            break;
        case SpriteOwnPose: {
            float x[3], y[3];
            std::memcpy(x, p.birthPose, sizeof x);
            std::memcpy(y, p.birthPose + 3, sizeof y);
            if (unit(x) && unit(y)) {
                turned(x, y);
                return;
            }
            break;
        }
        case SpriteHorizontal:
            // Dropping the y component lays the quad flat in the x-z plane.
            up[0] = p.axis[0];
            up[1] = 0.0f;
            up[2] = p.axis[2];
            vector3Cross(kUp, up, right);
            if (unit(up) && unit(right)) return;
            break;
        default: break;
    }
    // Overwrites both axes in full, so whatever a failed mode left in them doesn't matter.
    turned(camera, camera + 4);
}

}  // namespace

void QuadBatch::addSpriteQuads(const ParticlePoint* points, std::int32_t count, std::int32_t orientation,
                               Material* material, bool twoD) {
    // Pending quads must be drawn under the flag they were added with, since it decides which
    // matrices flush sets.
    if (twoD != ((flags & FlagParticles2D) != 0)) {
        flags |= FlagNewRun;
        flush();
    }
    if (twoD) flags |= FlagParticles2D;
    else flags &= ~FlagParticles2D;
    std::size_t live = 0;
    // A null list counts no live points and returns below, so the filling loop needs no null test.
    // The count also gives the exact array sizes.
    for (std::int32_t i = 0; points && i < count; ++i) live += points[i].inView ? 1 : 0;
    if (live == 0) return;

    // 3D points turn with the current camera (its world matrix, kept by
    // the shader core); 2D ones with the identity.
    const D3DMATRIX cameraWorld = !twoD && shaders_ ? shaders_->frame.viewInverse : identityMatrix();
    const float* camera = &cameraWorld.m[0][0];

    // The first two numbers are signs for the axes, the last two select the side of the texture
    // rectangle. The corner (-1, -1) takes the far side of both coordinates: a rectangle of (0.25,
    // 0.5, 0.25, 0.25) gives it (0.5, 0.75).
    static constexpr float kCorners[6][4] = {{-1, -1, 1, 1}, {-1, 1, 1, 0}, {1, -1, 0, 1},
                                             {1, 1, 0, 0},   {1, -1, 0, 1}, {-1, 1, 1, 0}};
    std::vector<float> positions(live * 18), coords(live * 12);
    std::vector<std::uint32_t> colours(live * 6);
    std::size_t v = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const ParticlePoint& p = points[i];
        if (!p.inView) continue;
        float right[3], up[3];
        spriteAxes(p, orientation, camera, right, up);
        const std::uint32_t colour = packColour(p.color, p.color[3]);
        for (const auto& corner : kCorners) {
            float at[3];
            // Width and height are half extents: a width of 2 spans 4 units.
            combine(right, p.width * corner[0], up, p.height * corner[1], at);
            combine(at, 1.0f, p.worldPosition, 1.0f, at);
            // In 2D one unit is 100 screen units and y is flipped on the 768-high screen, so
            // (5.12, 3.84) becomes (512, 384).
            positions[3 * v] = twoD ? 100.0f * at[0] : at[0];
            positions[3 * v + 1] = twoD ? 768.0f - 100.0f * at[1] : at[1];
            positions[3 * v + 2] = twoD ? 0.0f : at[2];
            coords[2 * v] = p.texRect[0] + corner[2] * p.texRect[2];
            coords[2 * v + 1] = p.texRect[1] + corner[3] * p.texRect[3];
            colours[v] = colour;
            ++v;
        }
    }
    addVertices(KindTriangles, coords.data(), nullptr, positions.data(), nullptr, std::int32_t(v), colours.data(),
                std::int32_t(v), material, nullptr);
}
