/*
 * Reduces a Direct3D 9 device state to two small keys, writes GLSL 4.50 text from each key, and
 * fills the uniform blocks that the text reads. vertexKey and pixelKey choose what is baked into a
 * program; matrices, light colours, the alpha reference and similar values go through
 * fixedUniforms instead, so changing them needs no new text. The GLSL fragments held as constants
 * here also go into shaderProgram, which wraps supplied source in the same interface. Each
 * program's main ends by calling d3d_finish, which relies on the position or colour having been
 * written already. Key encodings, block layouts and the text that decodes them have to change
 * together.
 */
#include "platform/d3d9/FixedFunction.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace platform::d3d9 {

namespace {

// Transform slots of DeviceState::transforms.
constexpr UINT kView = 0, kProjection = 1, kTexture0 = 2, kWorld = 10;

// Some render states carry a float's bit pattern in a DWORD (fog start, end and density here).
// Copying the bytes reads it back without the aliasing trouble of a pointer cast; a numeric
// conversion would give a wrong value.
float asFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// A D3DCOLOR packs alpha in the top byte, then red, green and blue, while the shaders want r, g,
// b, a. So 0x80FF0000 becomes (1.0, 0.0, 0.0, 0.502).
void color(D3DCOLOR c, float* out) {
    out[0] = float((c >> 16) & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float(c & 0xFF) / 255.0f;
    out[3] = float(c >> 24) / 255.0f;
}

void color(const D3DCOLORVALUE& c, float* out) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = c.a;
}

// a * b with Direct3D's row vectors.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    // Has to start at zero, because the loop below adds its products into each element.
    D3DMATRIX r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
    return r;
}

// A D3D matrix handed to GLSL as is: column-major reading transposes it,
// so "matrix * column" in GLSL is "row * matrix" in Direct3D.
void store(const D3DMATRIX& m, float* out) { std::memcpy(out, m.m, sizeof m.m); }

// Pass w = 1 for a position and w = 0 for a direction: w scales the fourth row, which holds the
// translation, so a direction is rotated and scaled but not moved. The fourth output is padding
// for the vec4 and stays 0.
void transformPoint(const D3DMATRIX& m, const D3DVECTOR& v, float w, float* out) {
    for (int j = 0; j < 3; ++j) out[j] = v.x * m.m[0][j] + v.y * m.m[1][j] + v.z * m.m[2][j] + w * m.m[3][j];
    out[3] = 0;
}

// A material source when the vertex has that colour and COLORVERTEX is on.
std::uint8_t source(const DeviceState& s, D3DRENDERSTATETYPE state, const VertexKey& key) {
    const DWORD chosen = s.renderStates[state];
    if (!s.renderStates[D3DRS_COLORVERTEX]) return D3DMCS_MATERIAL;
    if (chosen == D3DMCS_COLOR1 && key.hasColor[0]) return D3DMCS_COLOR1;
    if (chosen == D3DMCS_COLOR2 && key.hasColor[1]) return D3DMCS_COLOR2;
    // A choice of COLOR1 or COLOR2 on a vertex that lacks that colour also ends here. That lets
    // vertexProgram name d3d_Color0 or d3d_Color1 straight from the key, with no second check.
    return D3DMCS_MATERIAL;
}

// Gives the number of components a texture coordinate declares, kept in VertexKey::texDims.
// vertexProgram needs it because a GL attribute fills its absent components with 0, 0, 1, which is
// not where Direct3D puts the 1 for a texture matrix.
std::uint8_t components(BYTE type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: return 1;
        case D3DDECLTYPE_FLOAT2:
        case D3DDECLTYPE_SHORT2:
        case D3DDECLTYPE_SHORT2N:
        case D3DDECLTYPE_USHORT2N:
        case D3DDECLTYPE_FLOAT16_2: return 2;
        case D3DDECLTYPE_FLOAT3:
        case D3DDECLTYPE_UDEC3:
        case D3DDECLTYPE_DEC3N: return 3;
        default: return 4;
    }
}

// Lets the compiler check each call's arguments against its format string. The attribute sits on a
// separate declaration because GCC does not accept it between a definition's parameter list and
// its body.
void append(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& text, const char* format, ...) {
    // One call can add at most 511 characters; vsnprintf cuts the rest without an error. Keep long
    // GLSL in several calls, or add it with += when it has nothing to format.
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    text += line;
}

// Has to match VertexUniforms member for member, since the struct's bytes are the block's
// contents. Using just mat4, vec4 and arrays of them keeps std140 free of padding, so the float
// arrays line up; a lone float or vec3 would need explicit padding on the C++ side.
const char* kVertexUniforms = R"(layout(std140, binding = 0) uniform D3DFixedVertex {
    mat4 ff_WorldView, ff_Projection, ff_WorldViewProjection, ff_World;
    mat4 ff_TextureMatrix[8];
    vec4 ff_LightDiffuse[8], ff_LightSpecular[8], ff_LightAmbient[8];
    vec4 ff_LightPosition[8], ff_LightDirection[8], ff_LightAttenuation[8], ff_LightSpot[8];
    vec4 ff_MaterialDiffuse, ff_MaterialAmbient, ff_MaterialSpecular, ff_MaterialEmissive;
    vec4 ff_Ambient, ff_FogParameters;
    vec4 ff_ClipPlane[6];
    vec4 ff_Viewport;
};
)";

// Mirrors PixelUniforms in the same order. Four flags share ff_Output: x is the alpha reference, y
// the compare function, z the fog switch and w the alpha-only switch, as d3d_finish reads them.
const char* kPixelUniforms = R"(layout(std140, binding = 3) uniform D3DFixedPixel {
    vec4 ff_TextureFactor;
    vec4 ff_StageConstant[8];
    vec4 ff_FogColor;
    vec4 ff_Output;
};
)";

// The locations repeat the values of AttributeLocation, so a change to one needs the same change
// in the other. The outputs have no location and are matched by name with the inputs in
// kPixelInterface.
const char* kVertexInterface = R"(layout(location = 0) in vec4 d3d_Position;
layout(location = 1) in vec4 d3d_BlendWeight;
layout(location = 2) in vec4 d3d_BlendIndices;
layout(location = 3) in vec4 d3d_Normal;
layout(location = 4) in vec4 d3d_Color0;
layout(location = 5) in vec4 d3d_Color1;
layout(location = 6) in vec4 d3d_TexCoord0;
layout(location = 7) in vec4 d3d_TexCoord1;
layout(location = 8) in vec4 d3d_TexCoord2;
layout(location = 9) in vec4 d3d_TexCoord3;
layout(location = 10) in vec4 d3d_TexCoord4;
layout(location = 11) in vec4 d3d_TexCoord5;
layout(location = 12) in vec4 d3d_TexCoord6;
layout(location = 13) in vec4 d3d_TexCoord7;
layout(location = 14) in vec4 d3d_Tangent;
layout(location = 15) in vec4 d3d_Binormal;
out vec4 d3d_Diffuse;
out vec4 d3d_Specular;
out vec4 d3d_Texture[8];
out float d3d_Fog;
out float gl_ClipDistance[6];
)";

// Moves Direct3D's clip position to GL's pixel centres (half a pixel right
// and down) after the clip distances are taken from it. Downward it moves a
// 32nd of a pixel less: an edge through pixel centres then keeps the
// pixels below it, as Direct3D's top-left rule does (GL's rule, with the
// upper-left origin, would keep the pixels above).
const char* kVertexEnd = R"(void d3d_finish(vec4 clipPlaneSpace) {
    for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(clipPlaneSpace, ff_ClipPlane[i]);
    gl_Position.xy += vec2(1.0 / ff_Viewport.z, -(1.0 - 1.0 / 32.0) / ff_Viewport.w) * gl_Position.w;
}
)";

// Names and types must equal the outputs of kVertexInterface, or the two halves do not link.
const char* kPixelInterface = R"(in vec4 d3d_Diffuse;
in vec4 d3d_Specular;
in vec4 d3d_Texture[8];
in float d3d_Fog;
layout(location = 0) out vec4 d3d_FragColor;
)";

// Alpha test against the 8-bit reference, then fog; an alpha-only target
// keeps its one channel in red, so the output's alpha goes there.
const char* kPixelEnd = R"(void d3d_finish() {
    int func = int(ff_Output.y);
    if (func != 8) {
        float a = floor(clamp(d3d_FragColor.a, 0.0, 1.0) * 255.0 + 0.5), r = ff_Output.x;
        bool pass = func == 2 ? a < r : func == 3 ? a == r : func == 4 ? a <= r : func == 5 ? a > r :
                    func == 6 ? a != r : func == 7 ? a >= r : false;
        if (!pass) discard;
    }
    if (ff_Output.z != 0.0) d3d_FragColor.rgb = mix(ff_FogColor.rgb, d3d_FragColor.rgb, clamp(d3d_Fog, 0.0, 1.0));
    if (ff_Output.w != 0.0) d3d_FragColor.r = d3d_FragColor.a;
}
)";

std::string argument(DWORD arg, UINT stage, bool alpha) {
    std::string value;
    switch (arg & 0xF) {
        case D3DTA_DIFFUSE: value = "d3d_Diffuse"; break;
        case D3DTA_CURRENT: value = "current"; break;
        case D3DTA_TEXTURE: value = "t" + std::to_string(stage); break;
        case D3DTA_TFACTOR: value = "ff_TextureFactor"; break;
        case D3DTA_SPECULAR: value = "d3d_Specular"; break;
        case D3DTA_TEMP: value = "temp"; break;
        case D3DTA_CONSTANT: value = "ff_StageConstant[" + std::to_string(stage) + "]"; break;
        default: value = "vec4(0.0)"; break;
    }
    if (arg & D3DTA_COMPLEMENT) value = "(1.0 - " + value + ")";
    // The alpha result takes .a anyway, so replication matters for colour alone; there ".aaaa.rgb"
    // spreads alpha over three channels.
    if ((arg & D3DTA_ALPHAREPLICATE) && !alpha) value = value + ".aaaa";
    return value + (alpha ? ".a" : ".rgb");
}

// One operation over its arguments (a0, a1, a2), GLSL of the result type.
std::string operation(DWORD op, const std::string a[3], UINT stage, bool alpha) {
    // Direct3D blends as arg1 * factor + arg2 * (1 - factor). GLSL's mix gives weight to its
    // second operand, hence a[2] first: a factor of 1 yields a[1].
    auto blend = [&](const std::string& factor) {
        return "mix(" + a[2] + ", " + a[1] + ", " + factor + ")";
    };
    // The returned text has no outer parentheses, so the caller must put it where precedence
    // cannot change it; pixelProgram makes it an argument of clamp. The inputs need none, as
    // argument() already brackets a complement.
    switch (op) {
        case D3DTOP_SELECTARG1: return a[1];
        case D3DTOP_SELECTARG2: return a[2];
        case D3DTOP_MODULATE: return a[1] + " * " + a[2];
        case D3DTOP_MODULATE2X: return a[1] + " * " + a[2] + " * 2.0";
        case D3DTOP_MODULATE4X: return a[1] + " * " + a[2] + " * 4.0";
        case D3DTOP_ADD: return a[1] + " + " + a[2];
        case D3DTOP_ADDSIGNED: return a[1] + " + " + a[2] + " - 0.5";
        case D3DTOP_ADDSIGNED2X: return "(" + a[1] + " + " + a[2] + " - 0.5) * 2.0";
        case D3DTOP_SUBTRACT: return a[1] + " - " + a[2];
        case D3DTOP_ADDSMOOTH: return a[1] + " + " + a[2] + " - " + a[1] + " * " + a[2];
        case D3DTOP_BLENDDIFFUSEALPHA: return blend("d3d_Diffuse.a");
        case D3DTOP_BLENDTEXTUREALPHA: return blend("t" + std::to_string(stage) + ".a");
        case D3DTOP_BLENDFACTORALPHA: return blend("ff_TextureFactor.a");
        case D3DTOP_BLENDCURRENTALPHA: return blend("current.a");
        // The stage's signed dot product (dp3_<stage>, computed before) in
        // every channel.
        case D3DTOP_DOTPRODUCT3: {
            const std::string dot = "dp3_" + std::to_string(stage);
            return alpha ? dot : "vec3(" + dot + ")";
        }
        // Argument 0 is the addend here, whereas for LERP below it is the blend factor.
        case D3DTOP_MULTIPLYADD: return a[0] + " + " + a[1] + " * " + a[2];
        case D3DTOP_LERP: return "mix(" + a[2] + ", " + a[1] + ", " + a[0] + ")";
        default: return a[1];
    }
}

}  // namespace

// Pretransformed and ordinary positions share location 0, as a vertex program is generated for one
// or the other. Colour sets 0 and 1 map to locations 4 and 5, and texture coordinate sets 0 to 7
// map to 6 to 13; a higher index gets kAttribNone.
std::uint8_t attributeLocation(const D3DVERTEXELEMENT9& e) {
    switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
        case D3DDECLUSAGE_POSITIONT: return e.UsageIndex == 0 ? std::uint8_t(kAttribPosition) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_BLENDWEIGHT: return e.UsageIndex == 0 ? std::uint8_t(kAttribBlendWeight) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_BLENDINDICES: return e.UsageIndex == 0 ? std::uint8_t(kAttribBlendIndices) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_NORMAL: return e.UsageIndex == 0 ? std::uint8_t(kAttribNormal) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_COLOR:
            return e.UsageIndex < 2 ? std::uint8_t(kAttribColor0 + e.UsageIndex) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_TEXCOORD:
            return e.UsageIndex < 8 ? std::uint8_t(kAttribTexCoord0 + e.UsageIndex) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_TANGENT: return e.UsageIndex == 0 ? std::uint8_t(kAttribTangent) : std::uint8_t(kAttribNone);
        case D3DDECLUSAGE_BINORMAL: return e.UsageIndex == 0 ? std::uint8_t(kAttribBinormal) : std::uint8_t(kAttribNone);
        default: return kAttribNone;
    }
}

// Fields that cannot affect the program text are left at zero, so states that differ only in those
// settings give equal keys and share a program. A new field should follow the same rule.
VertexKey vertexKey(const DeviceState& s) {
    VertexKey key;
    // With no declaration bound the vertex is treated as untransformed, with no normal, colours or
    // coordinates.
    if (s.declaration)
        for (const auto& e : s.declaration->elements) {
            if (e.Usage == D3DDECLUSAGE_POSITIONT) key.positionT = 1;
            if (e.Usage == D3DDECLUSAGE_NORMAL && e.UsageIndex == 0) key.hasNormal = 1;
            if (e.Usage == D3DDECLUSAGE_COLOR && e.UsageIndex < 2) key.hasColor[e.UsageIndex] = 1;
            if (e.Usage == D3DDECLUSAGE_TEXCOORD && e.UsageIndex < 8) key.texDims[e.UsageIndex] = components(e.Type);
        }
    const auto& rs = s.renderStates;
    // Pretransformed vertices are never lit: their position is on the screen, so there is no
    // camera space to light them in. The light, material source and specular settings below then
    // stay out of the key.
    key.lighting = rs[D3DRS_LIGHTING] && !key.positionT;
    if (key.lighting) {
        // Lights keep their slot number instead of being packed together, because the generated
        // code indexes the uniform arrays with the same i that fixedUniforms fills.
        for (UINT i = 0; i < kMaxLights; ++i)
            if (s.lightEnabled[i]) key.lightType[i] = std::uint8_t(s.lights[i].Type);
        key.diffuseSource = source(s, D3DRS_DIFFUSEMATERIALSOURCE, key);
        key.ambientSource = source(s, D3DRS_AMBIENTMATERIALSOURCE, key);
        key.specularSource = source(s, D3DRS_SPECULARMATERIALSOURCE, key);
        key.emissiveSource = source(s, D3DRS_EMISSIVEMATERIALSOURCE, key);
        key.specular = rs[D3DRS_SPECULARENABLE] ? 1 : 0;
        key.localViewer = rs[D3DRS_LOCALVIEWER] ? 1 : 0;
        key.normalize = rs[D3DRS_NORMALIZENORMALS] ? 1 : 0;
    }
    if (rs[D3DRS_FOGENABLE]) {
        // The table mode wins over the vertex mode when both are set. Either way vertexProgram
        // computes the factor per vertex.
        key.fogMode = std::uint8_t(rs[D3DRS_FOGTABLEMODE] ? rs[D3DRS_FOGTABLEMODE] : rs[D3DRS_FOGVERTEXMODE]);
        key.rangeFog = rs[D3DRS_RANGEFOGENABLE] ? 1 : 0;
    }
    // Under the fixed pixel stages, the stages from the first one turned off
    // on read no coordinate: their coordinates' index and transform are left
    // out (zero), so that what earlier draws left there (a scene's stages
    // numbered in turn, the start menu's all zero) makes no program of its
    // own. A pixel shader may read every coordinate set.
    UINT coordStages = kMaxFixedStages;
    if (!s.pixelShader)
        for (coordStages = 0; coordStages < kMaxFixedStages; ++coordStages)
            if (s.stageStates[coordStages][D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
    for (UINT stage = 0; stage < coordStages; ++stage) {
        const auto& st = s.stageStates[stage];
        // Packs two halves of TEXCOORDINDEX into a byte: the generation mode in the upper four
        // bits, the coordinate set in the lower. CAMERASPACEPOSITION (0x20000) with set 1 becomes
        // 0x21, which vertexProgram splits again into mode 2 and set 1.
        key.coordIndex[stage] = std::uint8_t(((st[D3DTSS_TEXCOORDINDEX] >> 16) << 4) | (st[D3DTSS_TEXCOORDINDEX] & 7));
        const DWORD flags = st[D3DTSS_TEXTURETRANSFORMFLAGS];
        // D3DTTFF_PROJECTED is 256 and would be lost in a byte, so it moves to bit 7. COUNT3 with
        // PROJECTED becomes 0x83.
        key.transform[stage] = std::uint8_t((flags & 7) | ((flags & D3DTTFF_PROJECTED) ? 0x80 : 0));
    }
    return key;
}

// Collects the stages up to the first whose colour operation is DISABLE, as Direct3D ends the
// cascade there. The stages after it keep their zero defaults, so leftover state in them does not
// make a different key.
PixelKey pixelKey(const DeviceState& s) {
    PixelKey key;
    for (UINT stage = 0; stage < kMaxFixedStages; ++stage) {
        const auto& st = s.stageStates[stage];
        if (st[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
        StageKey& k = key.stages[stage];
        k.colorOp = std::uint8_t(st[D3DTSS_COLOROP]);
        k.colorArg[0] = std::uint8_t(st[D3DTSS_COLORARG0]);
        k.colorArg[1] = std::uint8_t(st[D3DTSS_COLORARG1]);
        k.colorArg[2] = std::uint8_t(st[D3DTSS_COLORARG2]);
        k.alphaOp = std::uint8_t(st[D3DTSS_ALPHAOP]);
        k.alphaArg[0] = std::uint8_t(st[D3DTSS_ALPHAARG0]);
        k.alphaArg[1] = std::uint8_t(st[D3DTSS_ALPHAARG1]);
        k.alphaArg[2] = std::uint8_t(st[D3DTSS_ALPHAARG2]);
        k.resultTemp = st[D3DTSS_RESULTARG] == D3DTA_TEMP ? 1 : 0;
        const TextureCore* texture = s.textures[stage];
        k.texture = !texture ? 0 : texture->type == D3DRTYPE_CUBETEXTURE ? 2 : 1;
        // An operation that reads a texture the stage does not have passes
        // the current colour on, so untextured geometry shows its colour.
        auto readsTexture = [](const std::uint8_t* args) {
            for (int i = 0; i < 3; ++i)
                if ((args[i] & 0xF) == D3DTA_TEXTURE) return true;
            return false;
        };
        // The key is rewritten, not the device state, so binding a texture later brings the
        // stage's real operation back in the next key.
        if (!texture && readsTexture(k.colorArg)) {
            k.colorOp = D3DTOP_SELECTARG1;
            k.colorArg[1] = D3DTA_CURRENT;
        }
        if (!texture && k.alphaOp != D3DTOP_DISABLE && readsTexture(k.alphaArg)) {
            k.alphaOp = D3DTOP_SELECTARG1;
            k.alphaArg[1] = D3DTA_CURRENT;
        }
        const DWORD flags = st[D3DTSS_TEXTURETRANSFORMFLAGS];
        // The transform count names the component to divide by: COUNT3 with PROJECTED stores 3,
        // and pixelProgram divides by index 2. With a count of zero nothing is divided.
        if ((flags & D3DTTFF_PROJECTED) && (flags & 7)) k.projected = std::uint8_t(flags & 7);
        // Updated on each pass, so after the break it holds the number of active stages; it stays
        // 0 when stage 0 is disabled.
        key.stageCount = std::uint8_t(stage + 1);
    }
    key.specular = s.renderStates[D3DRS_SPECULARENABLE] ? 1 : 0;
    return key;
}

// Fills both blocks from the current state. These are the values behind the ff_* names; whether a
// program reads a given one depends on its key.
void fixedUniforms(const DeviceState& s, VertexUniforms& u, PixelUniforms& p) {
    // Clearing first gives disabled lights and unused vec4 components a fixed value of zero, so
    // equal states produce equal bytes.
    std::memset(&u, 0, sizeof u);
    std::memset(&p, 0, sizeof p);
    const auto& t = s.transforms;
    // With row vectors the first transform stands on the left: world, then view, then projection
    // below. Swapping the operands would apply them in the wrong order.
    const D3DMATRIX worldView = multiply(t[kWorld], t[kView]);
    store(worldView, u.worldView);
    store(t[kProjection], u.projection);
    store(multiply(worldView, t[kProjection]), u.worldViewProjection);
    store(t[kWorld], u.world);
    for (UINT i = 0; i < 8; ++i) store(t[kTexture0 + i], u.textureMatrix[i]);
    for (UINT i = 0; i < kMaxLights; ++i) {
        if (!s.lightEnabled[i]) continue;
        const D3DLIGHT9& l = s.lights[i];
        color(l.Diffuse, u.lightDiffuse[i]);
        color(l.Specular, u.lightSpecular[i]);
        color(l.Ambient, u.lightAmbient[i]);
        // Lighting runs in camera space.
        transformPoint(t[kView], l.Position, 1.0f, u.lightPosition[i]);
        // The w of 0 drops the camera's translation. The result is scaled to unit length next
        // because the shader uses it directly as the light vector and in the spot cone's cosine
        // test.
        transformPoint(t[kView], l.Direction, 0.0f, u.lightDirection[i]);
        const float length = std::sqrt(u.lightDirection[i][0] * u.lightDirection[i][0] +
                                       u.lightDirection[i][1] * u.lightDirection[i][1] +
                                       u.lightDirection[i][2] * u.lightDirection[i][2]);
        // A zero direction stays zero instead of turning into NaN through a division by zero.
        if (length > 0)
            for (int j = 0; j < 3; ++j) u.lightDirection[i][j] /= length;
        u.lightAttenuation[i][0] = l.Attenuation0;
        u.lightAttenuation[i][1] = l.Attenuation1;
        u.lightAttenuation[i][2] = l.Attenuation2;
        u.lightAttenuation[i][3] = l.Range;
        // Theta and Phi are full cone angles, while the shader compares cosines measured from the
        // axis, so each is halved. A Phi of 90 degrees gives cos(45 degrees), about 0.707.
        u.lightSpot[i][0] = std::cos(l.Theta / 2);
        u.lightSpot[i][1] = std::cos(l.Phi / 2);
        u.lightSpot[i][2] = l.Falloff;
    }
    color(s.material.Diffuse, u.materialDiffuse);
    color(s.material.Ambient, u.materialAmbient);
    color(s.material.Specular, u.materialSpecular);
    color(s.material.Emissive, u.materialEmissive);
    const auto& rs = s.renderStates;
    color(rs[D3DRS_AMBIENT], u.ambient);
    color(rs[D3DRS_FOGCOLOR], p.fogColor);
    u.fogParameters[0] = asFloat(rs[D3DRS_FOGSTART]);
    u.fogParameters[1] = asFloat(rs[D3DRS_FOGEND]);
    u.fogParameters[2] = asFloat(rs[D3DRS_FOGDENSITY]);
    // The material's specular power takes the free fourth slot of the fog vector; the specular
    // term in vertexProgram reads it as ff_FogParameters.w.
    u.fogParameters[3] = s.material.Power;
    color(rs[D3DRS_TEXTUREFACTOR], p.textureFactor);
    for (UINT i = 0; i < kMaxFixedStages; ++i) color(s.stageStates[i][D3DTSS_CONSTANT], p.stageConstant[i]);
    for (UINT i = 0; i < kMaxClipPlanes; ++i)
        for (int j = 0; j < 4; ++j) u.clipPlane[i][j] = s.clipPlanes[i][j];
    u.viewport[0] = float(s.viewport.X);
    u.viewport[1] = float(s.viewport.Y);
    // The shaders divide by the width and height, so an empty viewport is passed as 1 by 1.
    u.viewport[2] = float(s.viewport.Width ? s.viewport.Width : 1);
    u.viewport[3] = float(s.viewport.Height ? s.viewport.Height : 1);
    p.output[0] = float(rs[D3DRS_ALPHAREF] & 0xFF);
    // D3DCMP_ALWAYS is 8, the one value for which d3d_finish skips the test. A disabled test
    // therefore needs no flag or program of its own.
    p.output[1] = float(rs[D3DRS_ALPHATESTENABLE] ? rs[D3DRS_ALPHAFUNC] : D3DCMP_ALWAYS);
    p.output[2] = rs[D3DRS_FOGENABLE] ? 1.0f : 0.0f;
    p.output[3] = alphaOnlyTarget(s.renderTarget) ? 1.0f : 0.0f;
}

// Writes the vertex program for a key. The text first sets up gl_Position, the camera-space
// position eye and the normal n; lighting, fog and coordinate generation then draw on those
// locals, so both position branches must declare them.
std::string vertexProgram(const VertexKey& key) {
    std::string g = "#version 450 compatibility\n";
    g += kVertexUniforms;
    g += kVertexInterface;
    g += kVertexEnd;
    g += "void main() {\n";
    // The position's w holds 1 / w, so it is inverted, with 1 used if it is zero. Multiplying x, y
    // and z by w cancels GL's later divide yet keeps perspective-correct interpolation. In a
    // 640-wide viewport at x = 0, a vertex at 320 gets ndc.x = 0; y is flipped because it counts
    // downward from the top.
    if (key.positionT) {
        // Screen position in pixels (Direct3D's centres, moved by d3d_finish),
        // depth, 1 / w.
        g += "    vec4 p = d3d_Position;\n"
             "    float w = p.w != 0.0 ? 1.0 / p.w : 1.0;\n"
             "    vec2 ndc = vec2((p.x - ff_Viewport.x) / ff_Viewport.z * 2.0 - 1.0,\n"
             "                    1.0 - (p.y - ff_Viewport.y) / ff_Viewport.w * 2.0);\n"
             "    gl_Position = vec4(ndc * w, p.z * w, w);\n"
             "    vec3 eye = vec3(0.0, 0.0, p.z);\n"
             "    vec3 n = vec3(0.0, 0.0, -1.0);\n";
    } else {
        g += "    vec4 position = vec4(d3d_Position.xyz, 1.0);\n"
             "    gl_Position = ff_WorldViewProjection * position;\n"
             "    vec3 eye = (ff_WorldView * position).xyz;\n";
        // A vertex without a normal gets a zero one: every dot(n, l) is then 0, leaving just
        // ambient and emissive light. Normalizing is skipped for that case, as it would divide by
        // zero.
        if (key.hasNormal)
            g += std::string("    vec3 n = mat3(ff_WorldView) * d3d_Normal.xyz;\n") +
                 (key.normalize ? "    n = normalize(n);\n" : "");
        else
            g += "    vec3 n = vec3(0.0);\n";
    }
    // An absent diffuse colour reads as opaque white and an absent specular one as zero. These two
    // are used when lighting is off; lit vertices take their colours through materialOf.
    const char* color0 = key.hasColor[0] ? "d3d_Color0" : "vec4(1.0)";
    const char* color1 = key.hasColor[1] ? "d3d_Color1" : "vec4(0.0)";
    if (key.lighting) {
        auto materialOf = [&](std::uint8_t source, const char* material) -> std::string {
            return source == D3DMCS_COLOR1 ? "d3d_Color0" : source == D3DMCS_COLOR2 ? "d3d_Color1" : material;
        };
        append(g, "    vec4 md = %s, ma = %s, ms = %s, me = %s;\n",
               materialOf(key.diffuseSource, "ff_MaterialDiffuse").c_str(),
               materialOf(key.ambientSource, "ff_MaterialAmbient").c_str(),
               materialOf(key.specularSource, "ff_MaterialSpecular").c_str(),
               materialOf(key.emissiveSource, "ff_MaterialEmissive").c_str());
        g += "    vec3 ambient = ff_Ambient.rgb, diffuse = vec3(0.0), specular = vec3(0.0);\n";
        // Without a local viewer the eye direction is constant: the camera looks along +z in
        // Direct3D's camera space, so the way back to it is -z.
        g += key.localViewer ? "    vec3 toEye = normalize(-eye);\n" : "    vec3 toEye = vec3(0.0, 0.0, -1.0);\n";
        for (int i = 0; i < 8; ++i) {
            const int type = key.lightType[i];
            if (!type) continue;
            // Each light gets its own GLSL block, so l, att and the other locals can be declared
            // again for the next one.
            g += "    {\n";
            if (type == D3DLIGHT_DIRECTIONAL) {
                append(g, "        vec3 l = -ff_LightDirection[%d].xyz;\n        float att = 1.0;\n", i);
            } else {
                // Attenuation is 1 / (a0 + a1 * d + a2 * d * d) and drops to 0 past the range.
                // With a1 = 0.5 and the others 0, a distance of 4 gives 0.5. The 1e-6 floor covers
                // three zero factors, and the dist test covers a vertex exactly at the light.
                append(g,
                       "        vec3 d = ff_LightPosition[%d].xyz - eye;\n"
                       "        float dist = length(d);\n"
                       "        vec3 l = dist > 0.0 ? d / dist : vec3(0.0);\n"
                       "        vec4 a = ff_LightAttenuation[%d];\n"
                       "        float att = dist > a.w ? 0.0 : 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-6);\n",
                       i, i);
                // Full strength inside the inner cone, none outside the outer, and a power curve
                // between. With cosines 0.9 and 0.5, falloff 1 and rho 0.7, the factor is 0.2 /
                // 0.4 = 0.5.
                if (type == D3DLIGHT_SPOT)
                    append(g,
                           "        vec4 spot = ff_LightSpot[%d];\n"
                           "        float rho = dot(-l, ff_LightDirection[%d].xyz);\n"
                           "        att *= rho > spot.x ? 1.0 : rho <= spot.y ? 0.0 :\n"
                           "               pow(max((rho - spot.y) / max(spot.x - spot.y, 1e-6), 0.0), spot.z);\n",
                           i, i);
            }
            append(g,
                   "        float ndl = max(dot(n, l), 0.0);\n"
                   "        ambient += att * ff_LightAmbient[%d].rgb;\n"
                   "        diffuse += att * ndl * ff_LightDiffuse[%d].rgb;\n",
                   i, i);
            // The half-vector highlight is added only where the surface faces the light, so none
            // shows on its far side. Without the specular key the sum stays zero.
            if (key.specular)
                append(g,
                       "        if (ndl > 0.0) specular += att * pow(max(dot(n, normalize(l + toEye)), 0.0),"
                       " ff_FogParameters.w) * ff_LightSpecular[%d].rgb;\n",
                       i);
            g += "    }\n";
        }
        // Alpha comes from the diffuse and specular sources alone; lights change just the rgb.
        // Clamping happens here, after all lights are summed, so the total saturates and not each
        // light.
        g += "    d3d_Diffuse = clamp(vec4(me.rgb + ma.rgb * ambient + md.rgb * diffuse, md.a), 0.0, 1.0);\n"
             "    d3d_Specular = clamp(vec4(ms.rgb * specular, ms.a), 0.0, 1.0);\n";
    } else {
        append(g, "    d3d_Diffuse = %s;\n    d3d_Specular = %s;\n", color0, color1);
    }
    // Fog factor from the camera distance (depth, or range).
    const char* distance = key.rangeFog ? "length(eye)" : "abs(eye.z)";
    switch (key.fogMode) {
        case D3DFOG_LINEAR:
            // The factor is 1 at the fog start and 0 at its end: start 10, end 50 and distance 20
            // give 30 / 40 = 0.75. Values outside 0 to 1 are left as they are and clamped in the
            // pixel program's d3d_finish.
            append(g,
                   "    d3d_Fog = (ff_FogParameters.y - %s) / max(ff_FogParameters.y - ff_FogParameters.x, 1e-6);\n",
                   distance);
            break;
        case D3DFOG_EXP: append(g, "    d3d_Fog = exp(-ff_FogParameters.z * %s);\n", distance); break;
        case D3DFOG_EXP2:
            append(g, "    float fd = ff_FogParameters.z * %s;\n    d3d_Fog = exp(-fd * fd);\n", distance);
            break;
        default: g += "    d3d_Fog = 1.0;\n"; break;
    }
    for (int stage = 0; stage < 8; ++stage) {
        // Undoes the packing done in vertexKey. The stage number picks the output and texture
        // matrix, while set picks the input, so several stages can read one coordinate set.
        const int set = key.coordIndex[stage] & 7, generation = key.coordIndex[stage] >> 4;
        std::string coords;
        switch (generation) {
            case D3DTSS_TCI_CAMERASPACENORMAL >> 16: coords = "vec4(n, 1.0)"; break;
            case D3DTSS_TCI_CAMERASPACEPOSITION >> 16: coords = "vec4(eye, 1.0)"; break;
            case D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR >> 16:
                coords = "vec4(reflect(normalize(eye), normalize(n)), 1.0)";
                break;
            case D3DTSS_TCI_SPHEREMAP >> 16:
                coords = "vec4(reflect(normalize(eye), normalize(n)).xy * 0.5 + 0.5, 0.0, 1.0)";
                break;
            default: {
                const int dims = key.texDims[set];
                const std::string c = "d3d_TexCoord" + std::to_string(set);
                // The component after the last is 1, so a matrix's row after
                // the coordinates translates them.
                coords = dims == 0   ? "vec4(0.0)"
                         : dims == 1 ? "vec4(" + c + ".x, 1.0, 0.0, 0.0)"
                         : dims == 2 ? "vec4(" + c + ".xy, 1.0, 0.0)"
                         : dims == 3 ? "vec4(" + c + ".xyz, 1.0)"
                                     : c;
            }
        }
        // A count of zero means the transform is disabled, and the coordinates go through
        // unchanged. Otherwise the whole vec4 is kept, so that the pixel program can still divide
        // by its third or fourth component.
        if (key.transform[stage] & 7)
            append(g, "    d3d_Texture[%d] = ff_TextureMatrix[%d] * %s;\n", stage, stage, coords.c_str());
        else
            append(g, "    d3d_Texture[%d] = %s;\n", stage, coords.c_str());
    }
    // Fixed-function clip planes are in world space, so the world position is passed and not the
    // clip position. The call comes last because it shifts gl_Position, which has to be set by
    // then.
    g += key.positionT ? "    d3d_finish(vec4(0.0, 0.0, 0.0, 1.0));\n" : "    d3d_finish(ff_World * position);\n";
    g += "}\n";
    return g;
}

// Writes the texture stage cascade as straight-line GLSL: each active stage samples into t<n>,
// computes c<n> and a<n>, and stores them in current or temp for the next one.
std::string pixelProgram(const PixelKey& key) {
    std::string g = "#version 450 compatibility\n";
    g += kPixelUniforms;
    g += kPixelInterface;
    g += kPixelEnd;
    // Samplers are declared in a loop of their own because GLSL wants them at global scope, ahead
    // of main. The binding equals the stage number, so stage n's texture belongs on unit n.
    for (int stage = 0; stage < key.stageCount; ++stage) {
        const StageKey& k = key.stages[stage];
        if (k.texture)
            append(g, "layout(binding = %d) uniform %s ff_Sampler%d;\n", stage,
                   k.texture == 2 ? "samplerCube" : "sampler2D", stage);
    }
    // current starts as the diffuse colour, so CURRENT in stage 0 means diffuse, and with no
    // active stage the diffuse colour is the result.
    g += "void main() {\n"
         "    vec4 current = d3d_Diffuse, temp = vec4(0.0);\n";
    for (int stage = 0; stage < key.stageCount; ++stage) {
        const StageKey& k = key.stages[stage];
        const std::string coords = "d3d_Texture[" + std::to_string(stage) + "]";
        // A cube map takes a three-component direction; a 2D texture takes xy, divided first if
        // projected. A stage with no texture still declares t<n>, as opaque black, because
        // BLENDTEXTUREALPHA names it whatever the arguments are.
        if (k.texture == 2)
            append(g, "    vec4 t%d = texture(ff_Sampler%d, %s.xyz);\n", stage, stage, coords.c_str());
        else if (k.texture == 1 && k.projected)
            append(g, "    vec4 t%d = texture(ff_Sampler%d, %s.xy / %s[%d]);\n", stage, stage, coords.c_str(),
                   coords.c_str(), k.projected - 1);
        else if (k.texture == 1)
            append(g, "    vec4 t%d = texture(ff_Sampler%d, %s.xy);\n", stage, stage, coords.c_str());
        else
            append(g, "    vec4 t%d = vec4(0.0, 0.0, 0.0, 1.0);\n", stage);
        std::string color[3], alpha[3];
        for (int i = 0; i < 3; ++i) {
            color[i] = argument(k.colorArg[i], stage, false);
            alpha[i] = argument(k.alphaArg[i], stage, true);
        }
        const bool dot = k.colorOp == D3DTOP_DOTPRODUCT3;
        // Each stage's own name: two stages that take a dot product do not
        // declare one variable twice.
        if (dot)
            append(g, "    float dp3_%d = clamp(dot((%s - 0.5) * 2.0, (%s - 0.5) * 2.0), 0.0, 1.0);\n", stage,
                   color[1].c_str(), color[2].c_str());
        // Clamping after each stage matches Direct3D's saturation: MODULATE2X of 0.8 and 0.8 gives
        // 1.28, and the next stage sees 1.0. The result goes to c<n> and not to current, since the
        // alpha operation may still read the old current.
        append(g, "    vec3 c%d = clamp(%s, 0.0, 1.0);\n", stage, operation(k.colorOp, color, stage, false).c_str());
        // DOTPRODUCT3 fills alpha too; a disabled alpha operation passes it on.
        if (dot)
            append(g, "    float a%d = dp3_%d;\n", stage, stage);
        else if (k.alphaOp == D3DTOP_DISABLE)
            append(g, "    float a%d = current.a;\n", stage);
        else if (k.alphaOp == D3DTOP_DOTPRODUCT3)
            append(g, "    float a%d = clamp(dot((%s - 0.5) * 2.0, (%s - 0.5) * 2.0), 0.0, 1.0);\n", stage,
                   argument(k.alphaArg[1] | D3DTA_ALPHAREPLICATE, stage, false).c_str(),
                   argument(k.alphaArg[2] | D3DTA_ALPHAREPLICATE, stage, false).c_str());
        else
            append(g, "    float a%d = clamp(%s, 0.0, 1.0);\n", stage,
                   operation(k.alphaOp, alpha, stage, true).c_str());
        // Colour and alpha are stored together once both are known. A stage that writes temp
        // leaves current untouched for the stage after it; the final colour is taken from current.
        append(g, "    %s = vec4(c%d, a%d);\n", k.resultTemp ? "temp" : "current", stage, stage);
    }
    // Specular is added once, after the last stage and before the alpha test and fog, and leaves
    // alpha alone.
    if (key.specular) g += "    current.rgb = clamp(current.rgb + d3d_Specular.rgb, 0.0, 1.0);\n";
    g += "    d3d_FragColor = current;\n"
         "    d3d_finish();\n"
         "}\n";
    return g;
}

// Builds a full program around supplied source; body.kind 0 means a vertex program, anything else
// a pixel program. It uses the same prelude as the generated text, so either half can be paired
// with a generated one.
std::string shaderProgram(const ShaderBody& body, const std::string& source) {
    std::string g = "#version 450 compatibility\n";
    // The defines follow the version line, which GLSL requires to come first. They also precede
    // the prelude, so a define that reuses a prelude name would change the prelude too.
    for (const auto& [name, value] : body.defines) g += "#define " + name + " " + value + "\n";
    if (body.kind == 0) {
        g += kVertexUniforms;
        g += kVertexInterface;
        g += kVertexEnd;
        // Shader constants use bindings 1 and 2, clear of the fixed-state blocks at 0 and 3,
        // because d3d_finish still reads those blocks here.
        g += "layout(std140, binding = 1) uniform D3DVertexConstants { vec4 vc[256]; };\n"
             "uniform ivec4 vi[16];\n"
             "uniform bool vb[16];\n";
    } else {
        g += kPixelUniforms;
        g += kPixelInterface;
        g += kPixelEnd;
        g += "layout(std140, binding = 2) uniform D3DPixelConstants { vec4 pc[32]; };\n"
             "uniform ivec4 pi[16];\n"
             "uniform bool pb[16];\n";
    }
    // The text's main runs inside ours, which adds what Direct3D does after
    // the shader (pixel centres, clip distances; alpha test and fog).
    g += "#define main d3d_main\n#line 1\n";
    // The #line directive just before makes the compiler count from the source's own first line,
    // leaving the prelude out of the numbers in its messages.
    g += source;
    // The leading newline keeps the directive on its own line when the source does not end with
    // one. The #undef has to come before the wrapper, or that main would be renamed as well.
    g += "\n#undef main\n";
    // Under a vertex shader Direct3D's clip planes are in clip space, so gl_Position itself is
    // passed, unlike the world position in vertexProgram. It is passed by value, so the later
    // shift does not alter the clip distances.
    g += body.kind == 0 ? "void main() {\n    d3d_main();\n    d3d_finish(gl_Position);\n}\n"
                        : "void main() {\n    d3d_main();\n    d3d_finish();\n}\n";
    return g;
}

}  // namespace platform::d3d9
