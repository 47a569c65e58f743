// The GL backend of our Direct3D 9, drawing on the host's OpenGL (Mesa's
// llvmpipe in CI, headless through EGL). The scenes come from the tools'
// scene library; each picture is checked by the colours of a few regions,
// with a tolerance, never against a stored image.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "d3d9/TestScenes.h"
#include "platform/D3D9TestSupport.h"
#include "platform/Window.h"
#include "support/TestSupport.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/D3DX9.h"
#include "platform/d3d9/GLContext.h"
#include "platform/d3d9/GLFrameRecord.h"
#include "platform/d3d9/MakingBudget.h"
#include "platform/d3d9/ShaderBody.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include <unistd.h>

namespace d3d9_scenes {
// Found by argument lookup in failure messages.
std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}
}  // namespace d3d9_scenes

namespace {

using d3d9_scenes::Rgb;

// A read-back X8R8G8B8 or A8R8G8B8 surface.
struct Picture {
    std::vector<std::uint8_t> bytes;
    D3DSURFACE_DESC desc{};

    Rgb at(int x, int y) const {
        if (x < 0 || y < 0 || UINT(x) >= desc.Width || UINT(y) >= desc.Height ||
            bytes.size() < std::size_t(desc.Width) * desc.Height * 4)
            return {-1, -1, -1};
        const std::uint8_t* p = bytes.data() + (std::size_t(y) * desc.Width + std::size_t(x)) * 4;
        return {p[2], p[1], p[0]};
    }
};

::testing::AssertionResult near(const Rgb& seen, const Rgb& wanted, int tolerance = 3) {
    if (std::abs(seen.r - wanted.r) <= tolerance && std::abs(seen.g - wanted.g) <= tolerance &&
        std::abs(seen.b - wanted.b) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "seen " << seen << ", wanted " << wanted;
}

class D3D9GLTest : public d3d9_test::D3D9Test {
protected:
    void SetUp() override {
        environment.backend = platform::d3d9::BackendKind::GL;
        D3D9Test::SetUp();
        device = createDevice(d3d9_scenes::sceneParameters());
        ASSERT_NE(device, nullptr) << allLines();
    }

    // Draws the scene and reads the back buffer back.
    Picture scene(const char* name) {
        EXPECT_TRUE(d3d9_scenes::drawScene(device, name)) << name << "\n" << allLines();
        return shoot();
    }

    Picture shoot() {
        Picture picture;
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        EXPECT_TRUE(platform::d3d9::readSurface(back, picture.bytes, picture.desc));
        back->Release();
        return picture;
    }
};

TEST_F(D3D9GLTest, TexturedVertexColouredQuadMapsTexelsToPixelsExactly) {
    const Picture p = scene("textured_quad");
    EXPECT_TRUE(near(p.at(5, 5), {128, 0, 0}));
    EXPECT_TRUE(near(p.at(58, 5), {0, 0, 128}));
    EXPECT_TRUE(near(p.at(5, 60), {0, 128, 0}));
    // Texel edges fall on pixel edges (no half-pixel shift): pixel 31 is
    // the last red one, row 48 the first of the bottom texel row.
    EXPECT_TRUE(near(p.at(31, 20), {128, 0, 0}));
    EXPECT_TRUE(near(p.at(32, 20), {0, 0, 128}));
    EXPECT_TRUE(near(p.at(40, 47), {0, 0, 128}));
    EXPECT_TRUE(near(p.at(40, 48), {0, 128, 0}));
}

TEST_F(D3D9GLTest, TextureStageOperationsCombineTextureDiffuseAndFactor) {
    const Picture p = scene("stage_operations");
    const auto& cases = d3d9_scenes::stageCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int x = int((float(i) + 0.5f) * 64.0f / float(cases.size()));
        EXPECT_TRUE(near(p.at(x, 32), cases[i].wanted, 4)) << cases[i].name;
    }
}

TEST_F(D3D9GLTest, TempResultConstantAndLaterStagesCombine) {
    // (64, 0, 0) in TEMP + diffuse (0, 64, 128), times (128, 255, 128).
    EXPECT_TRUE(near(scene("temp_result").at(32, 32), {32, 64, 64}));
}

TEST_F(D3D9GLTest, DirectionalAndPointLightsShadeATessellatedQuad) {
    const Picture p = scene("lights");
    EXPECT_TRUE(near(p.at(16, 32), {128, 64, 0}));
    // The point light: bright near it, dimmer far from it (distance and angle).
    const Rgb nearLight = p.at(61, 2), farFromLight = p.at(34, 61);
    EXPECT_GT(nearLight.b, 200) << nearLight;
    EXPECT_LT(farFromLight.b, nearLight.b - 80) << farFromLight;
    EXPECT_EQ(nearLight.r, 0);
}

TEST_F(D3D9GLTest, LinearFogBlendsTowardTheFogColour) {
    const Picture p = scene("linear_fog");
    EXPECT_TRUE(near(p.at(16, 32), {255, 191, 191}));
    EXPECT_TRUE(near(p.at(48, 32), {255, 64, 64}));
}

TEST_F(D3D9GLTest, ExpFogAndVertexColourAsTheLitDiffuse) {
    const Picture p = scene("exp_fog_and_colour_source");
    const int fogged = int(std::lround(255 * std::exp(-0.5)));  // 155
    EXPECT_TRUE(near(p.at(16, 32), {255, fogged, fogged}));
    EXPECT_TRUE(near(p.at(48, 32), {0, 128, 255}));
}

TEST_F(D3D9GLTest, AlphaTestComparesWithTheReference) {
    const Picture p = scene("alpha_test");
    EXPECT_TRUE(near(p.at(8, 32), {0, 0, 0}));  // 127 >= 128 fails
    EXPECT_TRUE(near(p.at(24, 32), {255, 255, 255}));
    EXPECT_TRUE(near(p.at(40, 32), {0, 255, 0}));  // 127 < 128 passes
    EXPECT_TRUE(near(p.at(56, 32), {0, 0, 0}));
}

TEST_F(D3D9GLTest, AlphaBlendingMixesWithTheTarget) {
    const Picture p = scene("alpha_blending");
    EXPECT_TRUE(near(p.at(16, 32), {128, 0, 127}));
    EXPECT_TRUE(near(p.at(48, 32), {0, 0, 191}));
}

TEST_F(D3D9GLTest, DepthTestOrdersQuadsWhateverTheDrawOrder) {
    const Picture p = scene("depth_order");
    EXPECT_TRUE(near(p.at(16, 24), {0, 255, 0}));
    EXPECT_TRUE(near(p.at(48, 24), {0, 255, 0}));
    EXPECT_TRUE(near(p.at(32, 60), {0, 0, 255}));
}

// Flat draws leave the depth surface without storage; the first draw that
// tests depth finds the values of the clears before it.
TEST_F(D3D9GLTest, DepthClearsBeforeTheFirstDepthTestedDrawHold) {
    const Picture p = scene("depth_after_flat");
    EXPECT_TRUE(near(p.at(16, 32), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(48, 32), {0, 255, 0}));
}

TEST_F(D3D9GLTest, BackFacesAreCulledInDirect3DWinding) {
    const Picture p = scene("culling");
    EXPECT_TRUE(near(p.at(16, 32), {255, 255, 255}));
    EXPECT_TRUE(near(p.at(48, 32), {255, 0, 0}));
}

TEST_F(D3D9GLTest, UserClipPlaneCutsInWorldSpace) {
    const Picture p = scene("clip_plane");
    EXPECT_TRUE(near(p.at(40, 32), {0, 0, 0}));
    EXPECT_TRUE(near(p.at(56, 32), {255, 255, 255}));
}

TEST_F(D3D9GLTest, LuminanceAndDxt1TexturesSample) {
    const Picture p = scene("l8_and_dxt1");
    EXPECT_TRUE(near(p.at(16, 32), {64, 64, 64}));
    EXPECT_TRUE(near(p.at(48, 32), {255, 0, 0}));
}

TEST_F(D3D9GLTest, LuminanceAlphaTexturesSampleTheirLuminanceInEveryColourAndTheirAlpha) {
    const Picture p = scene("luminance_alpha");
    EXPECT_TRUE(near(p.at(16, 32), {128, 128, 255}));
    EXPECT_TRUE(near(p.at(48, 32), {64, 64, 64}));
}

TEST_F(D3D9GLTest, RenderTargetTextureIsDrawnThenStretchedIntoTheBackBuffer) {
    const Picture p = scene("render_target");
    EXPECT_TRUE(near(p.at(48, 10), {255, 255, 0}));
    EXPECT_TRUE(near(p.at(48, 54), {0, 255, 0}));
    EXPECT_TRUE(near(p.at(16, 10), {255, 255, 0}));
    EXPECT_TRUE(near(p.at(16, 54), {0, 255, 0}));
}

TEST_F(D3D9GLTest, ALevelOfARenderTargetTextureReadsBackWhatWasDrawn) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              S_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    target->GetSurfaceLevel(0, &level);
    device->GetRenderTarget(0, &back);
    device->SetRenderTarget(0, level);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80204060u, 1.0f, 0);
    device->SetRenderTarget(0, back);
    std::vector<std::uint8_t> bytes;
    D3DSURFACE_DESC desc{};
    ASSERT_TRUE(platform::d3d9::readSurface(level, bytes, desc));
    ASSERT_EQ(bytes.size(), 8u * 8u * 4u);
    EXPECT_EQ(bytes[0], 0x60);
    EXPECT_EQ(bytes[1], 0x40);
    EXPECT_EQ(bytes[2], 0x20);
    EXPECT_EQ(bytes[3], 0x80);
    level->Release();
    back->Release();
    target->Release();
}

// A render target texture's levels are laid out as the back buffer is (the
// driver's code for a draw then serves both, and reads back copy rows): GL
// reads each of their framebuffers in Direct3D's byte order, and every
// level holds what was drawn into it.
TEST_F(D3D9GLTest, RenderTargetTextureLevelsAreLaidOutAsTheBackBuffer) {
    for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        SCOPED_TRACE(int(format));
        IDirect3DTexture9* target = nullptr;
        ASSERT_EQ(device->CreateTexture(8, 8, 2, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &target, nullptr),
                  S_OK);
        IDirect3DSurface9 *levels[2] = {}, *back = nullptr;
        target->GetSurfaceLevel(0, &levels[0]);
        target->GetSurfaceLevel(1, &levels[1]);
        device->GetRenderTarget(0, &back);
        platform::d3d9::GLFrameRecord record;
        ASSERT_TRUE(platform::d3d9::recordGLFrame(device, &record));
        const D3DCOLOR colours[2] = {0xFF204060u, 0xFF608040u};
        for (int level = 0; level < 2; ++level) {
            device->SetRenderTarget(0, levels[level]);
            device->Clear(0, nullptr, D3DCLEAR_TARGET, colours[level], 1.0f, 0);
        }
        device->SetRenderTarget(0, back);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->Present(nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(record.complete);
        ASSERT_EQ(record.framebuffers.size(), 3u);
        GLint resting = 0;
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &resting);
        for (const auto& [name, framebuffer] : record.framebuffers) {
            glBindFramebuffer(GL_READ_FRAMEBUFFER, name);
            GLint order = 0;
            glGetIntegerv(GL_IMPLEMENTATION_COLOR_READ_FORMAT, &order);
            EXPECT_EQ(order, GL_BGRA) << "framebuffer " << name;
            if (framebuffer.color.name != record.framebuffers.at(record.presented).color.name) {
                EXPECT_EQ(record.textures.at(framebuffer.color.name).levels, 2);
            }
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(resting));
        for (int level = 0; level < 2; ++level) {
            std::vector<std::uint8_t> bytes;
            D3DSURFACE_DESC desc{};
            ASSERT_TRUE(platform::d3d9::readSurface(levels[level], bytes, desc));
            ASSERT_EQ(bytes.size(), std::size_t(desc.Width) * desc.Height * 4);
            const D3DCOLOR c = colours[level];
            EXPECT_EQ(bytes[0], c & 0xFF) << level;
            EXPECT_EQ(bytes[1], (c >> 8) & 0xFF) << level;
            EXPECT_EQ(bytes[2], (c >> 16) & 0xFF) << level;
            levels[level]->Release();
        }
        back->Release();
        target->Release();
    }
}

platform::d3d9::ShaderBody shaderBody(std::uint8_t kind, std::int32_t source) {
    platform::d3d9::ShaderBody body;
    body.kind = kind;
    body.profile = kind == 0 ? "vs_2_0" : "ps_2_0";
    body.sourceId = source;
    return body;
}

// An A8 target (the shadow maps) keeps alpha only: a clear stores the
// colour's alpha, a draw the output's alpha, from the fixed stages and from
// a shader program alike, and the alpha bit of the colour mask guards it.
TEST_F(D3D9GLTest, AnAlphaOnlyTargetStoresTheAlphaOfClearsAndDraws) {
    platform::d3d9::registerShaderSource(9011, R"(
void main() {
    gl_Position = vec4(d3d_Position.xyz, 1.0);
    d3d_Diffuse = d3d_Color0;
})");
    platform::d3d9::registerShaderSource(9012, "void main() { d3d_FragColor = d3d_Diffuse; }");
    struct Case {
        const char* name;
        bool program;
        DWORD writeMask;
        int wanted;
    };
    const Case cases[] = {
        {"fixed stages", false, 0xF, 0x40},
        {"shader program", true, 0xF, 0x40},
        {"alpha masked off", false, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_BLUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        d3d9_scenes::SceneContext scene(device);
        IDirect3DTexture9* target = nullptr;
        ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8, D3DPOOL_DEFAULT, &target, nullptr),
                  S_OK);
        scene.keep(target);
        IDirect3DVertexDeclaration9* declaration = nullptr;
        ASSERT_EQ(device->CreateVertexDeclaration(d3d9_scenes::kVertexElements, &declaration), S_OK);
        scene.keep(declaration);
        IDirect3DSurface9 *level = nullptr, *back = nullptr, *depth = nullptr;
        target->GetSurfaceLevel(0, &level);
        device->GetRenderTarget(0, &back);
        device->GetDepthStencilSurface(&depth);
        device->SetRenderTarget(0, level);
        device->SetDepthStencilSurface(nullptr);
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};

        // Red without alpha: nothing.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00FF0000u, 1.0f, 0), S_OK);
        ASSERT_TRUE(platform::d3d9::readSurface(level, bytes, desc));
        ASSERT_EQ(bytes.size(), 64u);
        EXPECT_EQ(bytes[0], 0) << "after the clear";

        // A full-target quad of red at alpha 0x40.
        device->SetVertexDeclaration(declaration);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, c.writeMask);
        scene.diffuseOnly();
        std::vector<std::uint8_t> vertexCode, pixelCode;
        if (c.program) {
            vertexCode = platform::d3d9::writeShaderBody(shaderBody(0, 9011));
            pixelCode = platform::d3d9::writeShaderBody(shaderBody(1, 9012));
            IDirect3DVertexShader9* vs = nullptr;
            IDirect3DPixelShader9* ps = nullptr;
            ASSERT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(vertexCode.data()), &vs), S_OK)
                << allLines();
            scene.keep(vs);
            ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(pixelCode.data()), &ps), S_OK)
                << allLines();
            scene.keep(ps);
            device->SetVertexShader(vs);
            device->SetPixelShader(ps);
        }
        device->BeginScene();
        EXPECT_TRUE(scene.draw(d3d9_scenes::quad(-1, -1, 1, 1, 0.5f, 0x40FF0000u))) << allLines();
        device->EndScene();
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
        ASSERT_TRUE(platform::d3d9::readSurface(level, bytes, desc));
        EXPECT_NEAR(bytes[4 * 8 + 4], c.wanted, 1) << "after the draw";

        device->SetRenderTarget(0, back);
        device->SetDepthStencilSurface(depth);
        level->Release();
        back->Release();
        if (depth) depth->Release();
    }
}

TEST_F(D3D9GLTest, ScreenshotReadsBackTheDrawnColoursAndWritesAPng) {
    ASSERT_TRUE(d3d9_scenes::drawScene(device, "screenshot"));
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    const Picture p = shoot();
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 7) {
            const bool inside = x < 32 && y >= 32;
            const Rgb wanted = inside ? Rgb{0xC0, 0x80, 0x40} : Rgb{0x10, 0x20, 0x30};
            ASSERT_TRUE(near(p.at(x, y), wanted, 0)) << x << ", " << y;
        }
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    ID3DXBuffer* png = nullptr;
    EXPECT_EQ(D3DXSaveSurfaceToFileInMemory(&png, D3DXIFF_PNG, back, nullptr, nullptr), S_OK);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(std::memcmp(png->GetBufferPointer(), "\x89PNG", 4), 0);
    png->Release();
    back->Release();
}

TEST_F(D3D9GLTest, DynamicBuffersKeepWhatEarlierDrawsRead) {
    const Picture p = scene("indexed_dynamic");
    EXPECT_TRUE(near(p.at(8, 32), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(24, 32), {0, 255, 0}));
    EXPECT_TRUE(near(p.at(48, 32), {0, 0, 255}));
}

TEST_F(D3D9GLTest, EveryDiscardOfADynamicBufferDrawsItsOwnContents) {
    // Eight discards of the same buffers, each drawn at once: columns of
    // eight pixels alternating red and green.
    const Picture p = scene("dynamic_windows");
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(near(p.at(i * 8 + 4, 32), (i % 2) ? Rgb{0, 255, 0} : Rgb{255, 0, 0}));
    }
}

TEST_F(D3D9GLTest, PretransformedVerticesLandOnTheirPixelsInsideTheViewport) {
    const Picture p = scene("pretransformed");
    EXPECT_TRUE(near(p.at(40, 8), {255, 255, 255}));
    EXPECT_TRUE(near(p.at(47, 15), {255, 255, 255}));
    EXPECT_TRUE(near(p.at(39, 8), {0, 0, 0}));
    EXPECT_TRUE(near(p.at(48, 16), {0, 0, 0}));
    EXPECT_TRUE(near(p.at(32, 44), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(31, 44), {0, 0, 0}));
}

TEST_F(D3D9GLTest, StencilAndColourWriteMaskLimitWhatIsWritten) {
    const Picture p = scene("stencil_and_mask");
    EXPECT_TRUE(near(p.at(32, 20), {255, 255, 255}));
    EXPECT_TRUE(near(p.at(8, 20), {0, 0, 0}));
    EXPECT_TRUE(near(p.at(8, 60), {0, 255, 0}));
}

TEST_F(D3D9GLTest, ScissorRectangleHoldsDrawsAndClearsInsideIt) {
    const Picture p = scene("scissor");
    const Rgb black{0, 0, 0}, white{255, 255, 255}, red{255, 0, 0}, blue{0, 0, 255};
    struct Probe {
        int x, y;
        Rgb wanted;
    };
    // The rectangle's corners and the pixels just outside each edge.
    const Probe probes[] = {
        {16, 8, white}, {39, 23, white}, {15, 8, black},  {40, 8, black},  {16, 7, black},  {16, 24, black},
        {48, 40, red},  {55, 55, red},   {47, 40, black}, {56, 40, black}, {48, 39, black}, {48, 56, black},
        {4, 60, blue},  {20, 60, black}, {4, 44, black},
    };
    for (const Probe& probe : probes)
        EXPECT_TRUE(near(p.at(probe.x, probe.y), probe.wanted)) << "at " << probe.x << ", " << probe.y;
}

TEST_F(D3D9GLTest, SpotLightConeAndSpecularHighlight) {
    const Picture p = scene("spot_and_specular");
    EXPECT_GT(p.at(16, 32).r, 200) << p.at(16, 32);
    EXPECT_LT(p.at(2, 2).r, 10) << p.at(2, 2);
    EXPECT_TRUE(near(p.at(48, 32), {255, 255, 0}));
}

TEST_F(D3D9GLTest, TextureTransformCubeCoordinatesAndMipLevels) {
    const Picture p = scene("texture_coordinates");
    EXPECT_TRUE(near(p.at(4, 32), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(18, 32), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(32, 32), {0, 0, 255}));
    EXPECT_TRUE(near(p.at(49, 5), {0, 255, 0}));
}

TEST_F(D3D9GLTest, InjectedDeviceLossAndResetStillWorkOnGL) {
    platform::d3d9::loseDevice(device, 1);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS parameters = d3d9_scenes::sceneParameters();
    parameters.BackBufferWidth = 32;
    ASSERT_EQ(device->Reset(&parameters), S_OK) << allLines();
    EXPECT_EQ(device->TestCooperativeLevel(), S_OK);
    const Picture p = scene("screenshot");
    EXPECT_EQ(p.desc.Width, 32u);
    EXPECT_TRUE(near(p.at(4, 60), {0xC0, 0x80, 0x40}, 0));
    EXPECT_TRUE(near(p.at(20, 4), {0x10, 0x20, 0x30}, 0));
}

TEST_F(D3D9GLTest, AnSdlWindowHostsTheContextAndPresentsTheBackBuffer) {
    std::unique_ptr<platform::Window> window = platform::createWindow();
    if (window->backend() != platform::WindowBackend::Sdl) GTEST_SKIP() << "no SDL video here";
    ASSERT_TRUE(window->create("GL", 0, 0, 128, 96, false));
    ASSERT_NE(window->deviceWindow(), nullptr);
    D3DPRESENT_PARAMETERS parameters = d3d9_scenes::sceneParameters();
    IDirect3DDevice9* windowed = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(0, D3DDEVTYPE_HAL, window->deviceWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &parameters, &windowed),
              S_OK)
        << allLines();
    ASSERT_TRUE(d3d9_scenes::drawScene(windowed, "screenshot"));
    EXPECT_EQ(windowed->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    IDirect3DSurface9* back = nullptr;
    windowed->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    Picture p;
    ASSERT_TRUE(platform::d3d9::readSurface(back, p.bytes, p.desc));
    back->Release();
    EXPECT_TRUE(near(p.at(8, 56), {0xC0, 0x80, 0x40}, 0));
    EXPECT_TRUE(near(p.at(56, 8), {0x10, 0x20, 0x30}, 0));
    // The headless device of the fixture still draws beside it.
    EXPECT_TRUE(near(scene("screenshot").at(8, 56), {0xC0, 0x80, 0x40}, 0));
    windowed->Release();
}

// Frames of a still screen as the game draws them: a clear, then quads
// written into one dynamic vertex buffer with a discard, as the quad batch
// does, textured and coloured by their vertices (stage 0 modulates the two).
// The still picture: a red quad over the left half, a green one in the top
// right quarter, on black.
class D3D9GLStillFrameTest : public D3D9GLTest {
protected:
    using Vertex = d3d9_scenes::Vertex;

    void SetUp() override {
        D3D9GLTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(d3d9_scenes::kVertexElements, &declaration), S_OK);
        ASSERT_EQ(device->CreateVertexBuffer(64 * sizeof(Vertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                             D3DPOOL_DEFAULT, &vertices, nullptr),
                  S_OK);
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
        fillTexture(0xFFFFFFFFu);
        device->SetVertexDeclaration(declaration);
        device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTexture(0, texture);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        // The set-up's uploads make a frame of their own.
        present();
    }

    void TearDown() override {
        for (IUnknown* object : std::initializer_list<IUnknown*>{declaration, vertices, texture})
            if (object) object->Release();
        D3D9GLTest::TearDown();
    }

    void fillTexture(D3DCOLOR color) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &color, 4);
        texture->UnlockRect(0);
    }

    // Writes the quads with one discarding lock and draws the first drawn of
    // them, each with a draw of its own.
    void drawQuads(const std::vector<std::vector<Vertex>>& quads, std::size_t drawn = SIZE_MAX) {
        std::vector<Vertex> all;
        for (const auto& q : quads) all.insert(all.end(), q.begin(), q.end());
        void* data = nullptr;
        ASSERT_EQ(vertices->Lock(0, UINT(all.size() * sizeof(Vertex)), &data, D3DLOCK_DISCARD), S_OK);
        std::memcpy(data, all.data(), all.size() * sizeof(Vertex));
        vertices->Unlock();
        for (std::size_t i = 0; i < std::min(drawn, quads.size()); ++i)
            EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, UINT(i * 6), 2), S_OK);
    }

    static std::vector<Vertex> leftQuad(D3DCOLOR color = 0xFFFF0000u) {
        return d3d9_scenes::quad(-1, -1, 0, 1, 0.5f, color);
    }
    static std::vector<Vertex> cornerQuad(float y0 = 0.0f) {
        return d3d9_scenes::quad(0.5f, y0, 1, y0 + 1, 0.5f, 0xFF00FF00u);
    }

    // The still picture's commands, inside a scene.
    void stillCommands(D3DCOLOR clear = 0xFF000000u) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
        drawQuads({leftQuad(), cornerQuad()});
    }

    void stillFrame() {
        device->BeginScene();
        stillCommands();
        device->EndScene();
    }

    void present() { EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK); }

    std::uint64_t repeated() const { return platform::d3d9::statistics(device)->repeatedFrames; }

    void expectStillPicture() {
        const Picture p = shoot();
        EXPECT_TRUE(near(p.at(16, 32), {255, 0, 0}));
        EXPECT_TRUE(near(p.at(56, 16), {0, 255, 0}));
        EXPECT_TRUE(near(p.at(56, 48), {0, 0, 0}));
        EXPECT_TRUE(near(p.at(40, 48), {0, 0, 0}));
    }

    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DTexture9* texture = nullptr;
};

// A still screen is not drawn again once its frame has repeated, and what
// changes on it (the pointer moving, a button highlighting, a state, a
// texture, the background, a quad going) is drawn the very next frame, as
// is the still picture coming back.
TEST_F(D3D9GLStillFrameTest, AStillFrameIsNotDrawnAgainAndWhatChangesIsDrawnAtOnce) {
    struct Case {
        const char* name;
        std::function<void()> frame;  // draws the changed frame
        int x, y;
        Rgb wanted;
    };
    const std::vector<Case> cases = {
        {"the corner quad moves down",
         [this] {
             device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
             drawQuads({leftQuad(), cornerQuad(-1.0f)});
         },
         56, 48, {0, 255, 0}},
        {"the left quad highlights",
         [this] {
             device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
             drawQuads({leftQuad(0xFFFFFF00u), cornerQuad()});
         },
         16, 32, {255, 255, 0}},
        {"a stage state changes",
         [this] {
             device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080u);
             device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
             stillCommands();
             device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
         },
         16, 32, {128, 0, 0}},
        {"the texture's texels change",
         [this] {
             fillTexture(0xFF808080u);
             stillCommands();
             fillTexture(0xFFFFFFFFu);
         },
         16, 32, {128, 0, 0}},
        {"the background changes", [this] { stillCommands(0xFF0000FFu); }, 40, 48,
         {0, 0, 255}},
        {"the frame stops before the corner quad's draw",
         [this] {
             device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
             drawQuads({leftQuad(), cornerQuad()}, 1);
         },
         56, 16, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = repeated();
        for (int i = 0; i < 3; ++i) {
            stillFrame();
            present();
        }
        // The first frame differs from the one before it, the second repeats
        // it but is drawn (see the next test), the third is not.
        EXPECT_EQ(repeated(), before + 1);
        expectStillPicture();
        device->BeginScene();
        c.frame();
        device->EndScene();
        present();
        EXPECT_EQ(repeated(), before + 1);
        EXPECT_TRUE(near(shoot().at(c.x, c.y), c.wanted));
    }
    stillFrame();
    present();
    expectStillPicture();
}

// A frame can read what the frame before wrote (here a vertex buffer it
// draws from before writing it again): the first frame to repeat its
// predecessor is drawn, since what it read may differ; the one after is not.
TEST_F(D3D9GLStillFrameTest, AFrameThatReadsWhatTheFrameBeforeWroteIsDrawn) {
    IDirect3DVertexBuffer9* kept = nullptr;
    ASSERT_EQ(device->CreateVertexBuffer(6 * sizeof(Vertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &kept, nullptr),
              S_OK);
    auto write = [&](D3DCOLOR color) {
        const std::vector<Vertex> q = leftQuad(color);
        void* data = nullptr;
        ASSERT_EQ(kept->Lock(0, 0, &data, 0), S_OK);
        std::memcpy(data, q.data(), q.size() * sizeof(Vertex));
        kept->Unlock();
    };
    write(0xFFFF0000u);
    present();
    device->SetStreamSource(0, kept, 0, sizeof(Vertex));
    const Rgb wanted[] = {{255, 0, 0}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}};
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
        device->EndScene();
        write(0xFF0000FFu);
        present();
        EXPECT_TRUE(near(shoot().at(16, 32), wanted[frame]));
    }
    EXPECT_EQ(repeated(), 2u);
    device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
    kept->Release();
}

// Frames whose picture builds on what the targets held before are drawn
// every time, although each repeats the one before command for command:
// the back buffer or a target texture is blended into without a clear, or
// cleared in part only.
TEST_F(D3D9GLStillFrameTest, FramesThatBuildOnThePictureBeforeAreDrawnEachTime) {
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              S_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    target->GetSurfaceLevel(0, &level);
    device->GetRenderTarget(0, &back);
    const std::vector<Vertex> whole = d3d9_scenes::quad(-1, -1, 1, 1, 0.5f, 0xFF101010u);
    auto addGrey = [&] {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        drawQuads({whole});
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    };
    const RECT left{0, 0, 32, 64};
    struct Case {
        const char* name;
        std::function<void()> frame;
        int x, y;
    };
    const std::vector<Case> cases = {
        {"blended into the back buffer", addGrey, 40, 32},
        {"a clear of the left half",
         [&] {
             device->Clear(1, &left, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
             addGrey();
         },
         40, 32},
        {"blended into a target texture shown whole",
         [&] {
             device->SetRenderTarget(0, level);
             device->SetTexture(0, nullptr);
             addGrey();
             device->SetRenderTarget(0, back);
             device->SetTexture(0, target);
             device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
             drawQuads({d3d9_scenes::quad(-1, -1, 1, 1, 0.5f, 0xFFFFFFFFu)});
             device->SetTexture(0, texture);
         },
         40, 32},
    };
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetRenderTarget(0, level);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->SetRenderTarget(0, back);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        present();
        const std::uint64_t before = repeated();
        for (int frame = 1; frame <= 6; ++frame) {
            device->BeginScene();
            c.frame();
            device->EndScene();
            present();
            const int grey = 16 * frame;
            EXPECT_TRUE(near(shoot().at(c.x, c.y), {grey, grey, grey})) << "frame " << frame;
        }
        EXPECT_EQ(repeated(), before);
    }
    level->Release();
    back->Release();
    target->Release();
}

// A frame too busy to keep (a hundred and twenty draws) holds up the
// finding of a still screen after it for some frames only.
TEST_F(D3D9GLStillFrameTest, AStillScreenAfterABusyFrameIsFoundToo) {
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    drawQuads({cornerQuad()});
    for (int i = 0; i < 120; ++i) EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
    device->EndScene();
    present();
    const std::uint64_t before = repeated();
    for (int frame = 0; frame < 60 && repeated() == before; ++frame) {
        stillFrame();
        present();
    }
    EXPECT_GT(repeated(), before);
    expectStillPicture();
}

// A read-back in a frame that so far repeats the one before sees the
// commands held back drawn: here the frame has not drawn the corner quad
// (yet) that the frame before drew.
TEST_F(D3D9GLStillFrameTest, AReadBackInAFrameHeldBackSeesItsCommandsDrawn) {
    for (int i = 0; i < 3; ++i) {
        stillFrame();
        present();
    }
    // The frame before's commands, in part: the clear, the upload of both
    // quads, the left quad's draw.
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    drawQuads({leftQuad(), cornerQuad()}, 1);
    device->EndScene();
    const Picture p = shoot();
    EXPECT_TRUE(near(p.at(16, 32), {255, 0, 0}));
    EXPECT_TRUE(near(p.at(56, 16), {0, 0, 0}));
    present();
    EXPECT_TRUE(near(shoot().at(56, 16), {0, 0, 0}));
}

// A batch buffer sized for the worst case (the quad batch's 50,000 vertices)
// whose locks reach far into it: what one frame wrote early in its window
// still draws after a later lock reached past everything written before,
// and a discard after it starts afresh. Being write-only, it keeps no memory
// image: only staging as large as its largest lock, and the frame recorder
// copies what a draw read from the store.
TEST_F(D3D9GLStillFrameTest, ALockFarIntoALargeDynamicBufferKeepsWhatTheWindowHeld) {
    IDirect3DVertexBuffer9* large = nullptr;
    const UINT count = 50000;
    shoot();  // the back buffer's image, made by its first read-back
    const std::uint64_t images = platform::d3d9::imageBytes(device);
    ASSERT_EQ(device->CreateVertexBuffer(count * sizeof(Vertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
                                         D3DPOOL_DEFAULT, &large, nullptr),
              S_OK);
    EXPECT_EQ(platform::d3d9::imageBytes(device), images);
    device->SetStreamSource(0, large, 0, sizeof(Vertex));
    auto write = [&](UINT first, const std::vector<Vertex>& quad, DWORD flags) {
        void* data = nullptr;
        ASSERT_EQ(large->Lock(first * sizeof(Vertex), UINT(quad.size() * sizeof(Vertex)), &data, flags), S_OK);
        std::memcpy(data, quad.data(), quad.size() * sizeof(Vertex));
        large->Unlock();
    };
    const UINT far = count - 6;
    platform::d3d9::GLFrameRecord record;
    for (int frame = 0; frame < 3; ++frame) {
        if (frame == 1) {
            ASSERT_TRUE(platform::d3d9::recordGLFrame(device, &record));
        }
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        write(0, leftQuad(), D3DLOCK_DISCARD);
        write(far, cornerQuad(), D3DLOCK_NOOVERWRITE);
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, far, 2), S_OK);
        // The left quad, written before the far lock.
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), S_OK);
        device->EndScene();
        SCOPED_TRACE(frame);
        expectStillPicture();
        present();
    }
    EXPECT_EQ(platform::d3d9::imageBytes(device), images + 6 * sizeof(Vertex));
    ASSERT_TRUE(record.complete);
    ASSERT_EQ(record.draws.size(), 2u);
    for (const auto& [draw, quad] : {std::pair{0, cornerQuad()}, std::pair{1, leftQuad()}}) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(quad.data());
        EXPECT_EQ(record.draws[std::size_t(draw)].vertices,
                  std::vector<std::uint8_t>(first, first + quad.size() * sizeof(Vertex)));
    }
    // A discard writing only the far quad: the left one is gone.
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    write(far, cornerQuad(), D3DLOCK_DISCARD);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, far, 2), S_OK);
    device->EndScene();
    const Picture p = shoot();
    EXPECT_TRUE(near(p.at(16, 32), {0, 0, 0}));
    EXPECT_TRUE(near(p.at(56, 16), {0, 255, 0}));
    device->SetStreamSource(0, vertices, 0, sizeof(Vertex));
    large->Release();
}

// A plain lock (neither discard nor no-overwrite) of the write-only dynamic
// buffer keeps what it does not write: it rewrites only the left quad (now
// blue) of a range that holds the corner quad too, after a lock further on
// wrote other vertices; the corner quad stays where it was, in the store the
// draws read and in what the frame recorder copies of them.
TEST_F(D3D9GLStillFrameTest, APlainLockKeepsTheBytesOfItsRangeThatItDoesNotWrite) {
    auto write = [&](UINT first, UINT count, const std::vector<Vertex>& written, DWORD flags) {
        void* data = nullptr;
        ASSERT_EQ(vertices->Lock(first * sizeof(Vertex), count * sizeof(Vertex), &data, flags), S_OK);
        std::memcpy(data, written.data(), written.size() * sizeof(Vertex));
        EXPECT_EQ(vertices->Unlock(), S_OK);
    };
    std::vector<Vertex> both = leftQuad();
    const std::vector<Vertex> corner = cornerQuad();
    both.insert(both.end(), corner.begin(), corner.end());
    const std::vector<Vertex> low = cornerQuad(-1.0f);
    std::vector<Vertex> elsewhere = low;
    elsewhere.insert(elsewhere.end(), low.begin(), low.end());
    const std::vector<Vertex> blue = leftQuad(0xFF0000FFu);
    platform::d3d9::GLFrameRecord record;
    ASSERT_TRUE(platform::d3d9::recordGLFrame(device, &record));
    device->BeginScene();
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    write(0, 12, both, D3DLOCK_DISCARD);
    write(12, 12, elsewhere, D3DLOCK_NOOVERWRITE);
    write(0, 12, blue, 0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), S_OK);
    device->EndScene();
    const Picture p = shoot();
    EXPECT_TRUE(near(p.at(16, 32), {0, 0, 255}));
    EXPECT_TRUE(near(p.at(56, 16), {0, 255, 0}));
    EXPECT_TRUE(near(p.at(56, 48), {0, 0, 0}));
    present();
    ASSERT_TRUE(record.complete);
    ASSERT_EQ(record.draws.size(), 1u);
    std::vector<Vertex> drawn = blue;
    drawn.insert(drawn.end(), corner.begin(), corner.end());
    const auto* first = reinterpret_cast<const std::uint8_t*>(drawn.data());
    EXPECT_EQ(record.draws[0].vertices, std::vector<std::uint8_t>(first, first + drawn.size() * sizeof(Vertex)));
}

// A static vertex buffer in the managed pool, as the game's model and rain
// streams are: once its GL store holds its bytes the device lets go of its
// memory image, and a lock (or anything else that reads the bytes) gets
// them back from the store. The buffer holds two quads, drawn in colour
// only: the still frame's red left half and green top right quarter.
class D3D9GLStaticBufferTest : public D3D9GLTest {
protected:
    using Vertex = d3d9_scenes::Vertex;
    static constexpr UINT kBytes = 12 * sizeof(Vertex);

    void SetUp() override {
        D3D9GLTest::SetUp();
        ASSERT_EQ(device->CreateVertexDeclaration(d3d9_scenes::kVertexElements, &declaration), S_OK);
        ASSERT_EQ(device->CreateVertexBuffer(kBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &kept, nullptr), S_OK);
        prepare();
        // The back buffer's image, made by its first read-back, counts in
        // imageBytes from here on.
        shoot();
    }

    void TearDown() override {
        for (IUnknown* object : std::initializer_list<IUnknown*>{declaration, kept})
            if (object) object->Release();
        D3D9GLTest::TearDown();
    }

    // The states the draws need (again after a reset).
    void prepare() {
        device->SetVertexDeclaration(declaration);
        device->SetStreamSource(0, kept, 0, sizeof(Vertex));
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    }

    static std::vector<Vertex> quads(float cornerY0 = 0.0f) {
        std::vector<Vertex> all = d3d9_scenes::quad(-1, -1, 0, 1, 0.5f, 0xFFFF0000u);
        const std::vector<Vertex> corner = d3d9_scenes::quad(0.5f, cornerY0, 1, cornerY0 + 1, 0.5f, 0xFF00FF00u);
        all.insert(all.end(), corner.begin(), corner.end());
        return all;
    }

    void write(UINT firstVertex, const std::vector<Vertex>& vertices, DWORD flags = 0) {
        void* data = nullptr;
        ASSERT_EQ(kept->Lock(UINT(firstVertex * sizeof(Vertex)), UINT(vertices.size() * sizeof(Vertex)), &data, flags),
                  S_OK);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
        EXPECT_EQ(kept->Unlock(), S_OK);
    }

    // All the buffer's bytes, through a read-only lock.
    std::vector<std::uint8_t> read() {
        void* data = nullptr;
        EXPECT_EQ(kept->Lock(0, 0, &data, D3DLOCK_READONLY), S_OK);
        if (!data) return {};
        const auto* first = static_cast<const std::uint8_t*>(data);
        std::vector<std::uint8_t> bytes(first, first + kBytes);
        EXPECT_EQ(kept->Unlock(), S_OK);
        return bytes;
    }

    static std::vector<std::uint8_t> bytesOf(const std::vector<Vertex>& vertices) {
        const auto* first = reinterpret_cast<const std::uint8_t*>(vertices.data());
        return {first, first + vertices.size() * sizeof(Vertex)};
    }

    // Draws both quads on black and presents them.
    Picture draw() {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), S_OK) << allLines();
        device->EndScene();
        EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
        return shoot();
    }

    // The corner quad over the top right quarter (y0 0) or the bottom
    // right one (y0 -1).
    static void expectPicture(const Picture& p, float cornerY0 = 0.0f) {
        const bool top = cornerY0 == 0.0f;
        EXPECT_TRUE(near(p.at(16, 32), {255, 0, 0}));
        EXPECT_TRUE(near(p.at(56, top ? 16 : 48), {0, 255, 0}));
        EXPECT_TRUE(near(p.at(56, top ? 48 : 16), {0, 0, 0}));
        EXPECT_TRUE(near(p.at(40, top ? 48 : 16), {0, 0, 0}));
    }

    std::uint64_t images() const { return platform::d3d9::imageBytes(device); }

    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* kept = nullptr;
};

// Written, drawn, released, drawn again from the store; then locked again,
// read-only or to move the corner quad down (with a discard hint, which a
// static buffer ignores): the image comes back whole and stays, and the
// draws after it read the same bytes. An index buffer keeps its image.
TEST_F(D3D9GLStaticBufferTest, ItsImageGoesOnceTheStoreHoldsItAndComesBackWhenLocked) {
    const std::vector<Vertex> cornerDown = d3d9_scenes::quad(0.5f, -1, 1, 0, 0.5f, 0xFF00FF00u);
    struct Case {
        const char* name;
        std::function<void()> relock;
        float cornerY0;  // where the corner quad is after it
    };
    const std::vector<Case> cases = {
        {"a read-only lock", [&] { EXPECT_EQ(read(), bytesOf(quads())); }, 0.0f},
        {"a lock of the corner quad with a discard hint", [&] { write(6, cornerDown, D3DLOCK_DISCARD); }, -1.0f},
        {"a lock of the corner quad", [&] { write(6, cornerDown); }, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kept->Release();
        ASSERT_EQ(device->CreateVertexBuffer(kBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &kept, nullptr), S_OK);
        device->SetStreamSource(0, kept, 0, sizeof(Vertex));
        const std::uint64_t held = images();
        write(0, quads());
        EXPECT_EQ(images(), held - kBytes);
        expectPicture(draw());
        expectPicture(draw());
        c.relock();
        EXPECT_EQ(images(), held);
        expectPicture(draw(), c.cornerY0);
        EXPECT_EQ(read(), bytesOf(quads(c.cornerY0)));
        expectPicture(draw(), c.cornerY0);
    }

    const std::uint64_t held = images();
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr),
              S_OK);
    void* data = nullptr;
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), S_OK);
    const WORD order[6] = {0, 1, 2, 3, 4, 5};
    std::memcpy(data, order, sizeof order);
    indices->Unlock();
    EXPECT_EQ(images(), held + sizeof order);
    indices->Release();
}

// A lost device and its reset keep a managed buffer's bytes, released
// before the loss: read back and drawn after it as before.
TEST_F(D3D9GLStaticBufferTest, ALostAndResetDeviceKeepsTheReleasedBytes) {
    write(0, quads());
    expectPicture(draw());
    platform::d3d9::loseDevice(device, 1);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS parameters = d3d9_scenes::sceneParameters();
    ASSERT_EQ(device->Reset(&parameters), S_OK) << allLines();
    prepare();
    expectPicture(draw());
    EXPECT_EQ(read(), bytesOf(quads()));
    expectPicture(draw());
}

// The frame recorder of the benches copies the vertices each draw reads:
// from the store when the image was released.
TEST_F(D3D9GLStaticBufferTest, ARecordedDrawCopiesTheVerticesOfAReleasedImage) {
    write(0, quads());
    expectPicture(draw());
    platform::d3d9::GLFrameRecord record;
    ASSERT_TRUE(platform::d3d9::recordGLFrame(device, &record));
    expectPicture(draw());
    ASSERT_TRUE(record.complete);
    ASSERT_EQ(record.draws.size(), 1u);
    EXPECT_EQ(record.draws[0].vertices, bytesOf(quads()));
}

// A buffer the device still references when it goes is reported as leaked
// and keeps its size; its bytes come back from the store before it goes.
TEST_F(D3D9GLStaticBufferTest, ABufferLeakedAtTheDevicesReleaseOutlivesItsStore) {
    write(0, quads());
    expectPicture(draw());
    EXPECT_EQ(device->Release(), 0u);
    device = nullptr;
    EXPECT_TRUE(logged("Leaked vertex buffer")) << allLines();
    D3DVERTEXBUFFER_DESC desc{};
    ASSERT_EQ(kept->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Size, kBytes);
    void* data = nullptr;
    EXPECT_EQ(kept->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
}

// A managed texture's levels leave memory once uploaded (the store holds
// them byte for byte); a later lock reads a level back from the store, and
// the texture keeps its images from then on. A dynamic texture keeps
// them. Checked for a 2D texture of each
// format kind and a cube map, every level with its own bytes.
TEST_F(D3D9GLTest, AManagedTexturesLevelsGoOnceUploadedAndALockReadsThemBack) {
    struct Case {
        const char* name;
        D3DFORMAT format;
        bool cube;
        DWORD usage;
        bool released;
    };
    const Case cases[] = {
        {"A8R8G8B8", D3DFMT_A8R8G8B8, false, 0, true},
        {"X8R8G8B8 keeps its X byte", D3DFMT_X8R8G8B8, false, 0, true},
        {"R5G6B5", D3DFMT_R5G6B5, false, 0, true},
        {"L8", D3DFMT_L8, false, 0, true},
        {"DXT1", D3DFMT_DXT1, false, 0, true},
        {"DXT5 cube map", D3DFMT_DXT5, true, 0, true},
        {"A8R8G8B8 cube map", D3DFMT_A8R8G8B8, true, 0, true},
        {"A4R4G4B4", D3DFMT_A4R4G4B4, false, 0, true},
        {"dynamic", D3DFMT_A8R8G8B8, false, D3DUSAGE_DYNAMIC, false},
    };
    constexpr UINT kEdge = 16, kLevels = 3;
    // Each level's bytes: a pattern of its own.
    auto pattern = [](UINT face, UINT level, std::size_t size) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7 + level * 31 + face * 53 + 1);
        return bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = platform::d3d9::imageBytes(device);
        IDirect3DTexture9* flat = nullptr;
        IDirect3DCubeTexture9* cube = nullptr;
        const D3DPOOL pool = c.usage & D3DUSAGE_DYNAMIC ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        if (c.cube)
            ASSERT_EQ(device->CreateCubeTexture(kEdge, kLevels, c.usage, c.format, pool, &cube, nullptr), S_OK)
                << allLines();
        else
            ASSERT_EQ(device->CreateTexture(kEdge, kEdge, kLevels, c.usage, c.format, pool, &flat, nullptr), S_OK)
                << allLines();
        const UINT faces = c.cube ? 6 : 1;
        auto lock = [&](UINT face, UINT level, D3DLOCKED_RECT& locked, DWORD flags) {
            return c.cube ? cube->LockRect(D3DCUBEMAP_FACES(face), level, &locked, nullptr, flags)
                          : flat->LockRect(level, &locked, nullptr, flags);
        };
        auto unlock = [&](UINT face, UINT level) {
            return c.cube ? cube->UnlockRect(D3DCUBEMAP_FACES(face), level) : flat->UnlockRect(level);
        };
        auto levelSize = [&](UINT level) {
            D3DSURFACE_DESC desc{};
            c.cube ? cube->GetLevelDesc(level, &desc) : flat->GetLevelDesc(level, &desc);
            const UINT w = desc.Width, h = desc.Height;
            if (c.format == D3DFMT_DXT1) return std::size_t((w + 3) / 4) * ((h + 3) / 4) * 8;
            if (c.format == D3DFMT_DXT5) return std::size_t((w + 3) / 4) * ((h + 3) / 4) * 16;
            const std::size_t texel = c.format == D3DFMT_L8                                   ? 1
                                      : c.format == D3DFMT_R5G6B5 || c.format == D3DFMT_A4R4G4B4 ? 2
                                                                                                 : 4;
            return std::size_t(w) * h * texel;
        };
        std::uint64_t whole = 0;
        for (UINT face = 0; face < faces; ++face)
            for (UINT level = 0; level < kLevels; ++level) {
                D3DLOCKED_RECT locked{};
                ASSERT_EQ(lock(face, level, locked, 0), S_OK) << allLines();
                const auto bytes = pattern(face, level, levelSize(level));
                std::memcpy(locked.pBits, bytes.data(), bytes.size());
                ASSERT_EQ(unlock(face, level), S_OK);
                whole += bytes.size();
            }
        EXPECT_EQ(platform::d3d9::imageBytes(device), before + (c.released ? 0 : whole));
        // Read back, every level as it was written; the images stay.
        for (UINT face = 0; face < faces; ++face)
            for (UINT level = 0; level < kLevels; ++level) {
                SCOPED_TRACE(testing::Message() << "face " << face << " level " << level);
                D3DLOCKED_RECT locked{};
                ASSERT_EQ(lock(face, level, locked, D3DLOCK_READONLY), S_OK) << allLines();
                const auto bytes = pattern(face, level, levelSize(level));
                EXPECT_EQ(std::memcmp(locked.pBits, bytes.data(), bytes.size()), 0);
                ASSERT_EQ(unlock(face, level), S_OK);
            }
        EXPECT_EQ(platform::d3d9::imageBytes(device), before + whole);
        // A texture locked again after its return keeps its images: a write
        // reads back as written with no trip through the store.
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(lock(0, 0, locked, 0), S_OK);
        static_cast<std::uint8_t*>(locked.pBits)[0] ^= 0xFF;
        const std::uint8_t written = static_cast<std::uint8_t*>(locked.pBits)[0];
        ASSERT_EQ(unlock(0, 0), S_OK);
        EXPECT_EQ(platform::d3d9::imageBytes(device), before + whole);
        ASSERT_EQ(lock(0, 0, locked, D3DLOCK_READONLY), S_OK);
        EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[0], written);
        ASSERT_EQ(unlock(0, 0), S_OK);
        if (flat) flat->Release();
        if (cube) cube->Release();
    }
    EXPECT_FALSE(logged("could not be read back")) << allLines();
}

// A default-pool texture, which no lock reaches, lets its images go once
// filled; a copy of a level's texels reads them back from the store. A
// render target's level has no image until it is first read back.
TEST_F(D3D9GLTest, ADefaultPoolTexturesImagesGoOnceFilledAndACopyReadsThemBack) {
    const std::uint64_t before = platform::d3d9::imageBytes(device);
    IDirect3DTexture9* filled = nullptr;
    ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &filled, nullptr), S_OK);
    ASSERT_EQ(D3DXFillTexture(
                  filled,
                  [](D3DXVECTOR4* out, const D3DXVECTOR2* at, const D3DXVECTOR2*, void*) {
                      *out = {at->x < 0.5f ? 1.0f : 0.0f, 0.5f, 0.0f, 1.0f};
                  },
                  nullptr),
              S_OK);
    EXPECT_EQ(platform::d3d9::imageBytes(device), before);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(filled->GetSurfaceLevel(0, &level), S_OK);
    std::vector<std::uint8_t> bytes;
    D3DSURFACE_DESC desc{};
    ASSERT_TRUE(platform::d3d9::readSurface(level, bytes, desc));
    ASSERT_EQ(bytes.size(), 8u * 8u * 4u);
    const std::uint8_t left[4] = {0x00, 0x80, 0xFF, 0xFF}, right[4] = {0x00, 0x80, 0x00, 0xFF};
    EXPECT_EQ(std::memcmp(bytes.data(), left, 4), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + 7 * 4, right, 4), 0);
    level->Release();
    filled->Release();
    EXPECT_EQ(platform::d3d9::imageBytes(device), before);

    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                                    nullptr),
              S_OK);
    EXPECT_EQ(platform::d3d9::imageBytes(device), before);
    target->Release();
    EXPECT_FALSE(logged("could not be read back")) << allLines();
}

// The device counts the programs its draws had the driver make: the first
// draw of a scene compiles its shaders and links them, the same draws again
// make none; a program drawn in a draw state it was not drawn in before
// (blending on) is linked again for it, once, and that counts too; shaders
// created from bodies count when they are compiled.
TEST_F(D3D9GLTest, TheProgramsDrawsMakeAreCountedOnce) {
    const platform::d3d9::DeviceStatistics* stats = platform::d3d9::statistics(device);
    ASSERT_NE(stats, nullptr);
    const std::uint64_t before = stats->programsMade;
    scene("textured_quad");
    const std::uint64_t first = stats->programsMade;
    // A vertex and a pixel shader of the fixed function, and their program.
    EXPECT_GE(first, before + 3);
    scene("textured_quad");
    EXPECT_EQ(stats->programsMade, first);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    scene("textured_quad");
    EXPECT_EQ(stats->programsMade, first + 1);
    scene("textured_quad");
    EXPECT_EQ(stats->programsMade, first + 1);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    // A stage state the fixed function's code does not read (the third
    // argument of a stage that modulates two) keys the same code: its shader
    // and program are shared, nothing is made.
    device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_SPECULAR);
    const std::uint64_t shared = stats->programsMade;
    scene("textured_quad");
    EXPECT_EQ(stats->programsMade, shared);
    device->SetTextureStageState(0, D3DTSS_COLORARG0, D3DTA_CURRENT);
    const std::uint64_t relinked = stats->programsMade;
    scene("shaders");
    EXPECT_GE(stats->programsMade, relinked + 3);
}

// Under a making budget of one making the first draw that makes something
// goes ahead; the draws that would make more are put off (counted). Drawn
// again under new budgets, each drawing makes something and puts off the
// rest, until one puts off none. No drawing under a budget leaves a pixel
// in the back buffer; drawn after them without one, the scene makes
// nothing and shows every case. Without a budget nothing is put off.
TEST_F(D3D9GLTest, AMakingBudgetPutsOffTheDrawsThatWouldMakeMore) {
    const platform::d3d9::DeviceStatistics* stats = platform::d3d9::statistics(device);
    ASSERT_NE(stats, nullptr);
    const auto& cases = d3d9_scenes::stageCases();
    ASSERT_GT(cases.size(), 3u);
    auto caseAt = [&](std::size_t i) { return int((float(i) + 0.5f) * 64.0f / float(cases.size())); };

    const Picture before = scene("textured_quad");
    const std::uint64_t madeBefore = stats->programsMade, putOffBefore = platform::d3d9::drawsPutOff(device);
    platform::d3d9::setMakingBudget(device, 1);
    Picture p = scene("stage_operations");
    EXPECT_GT(stats->programsMade, madeBefore);
    EXPECT_GT(platform::d3d9::drawsPutOff(device), putOffBefore);
    EXPECT_EQ(p.bytes, before.bytes);

    int drawings = 1;
    for (std::uint64_t putOff = 0; putOff != platform::d3d9::drawsPutOff(device) && drawings < 200; ++drawings) {
        putOff = platform::d3d9::drawsPutOff(device);
        const std::uint64_t made = platform::d3d9::makingsDone(device);
        platform::d3d9::setMakingBudget(device, 1);
        p = scene("stage_operations");
        if (platform::d3d9::drawsPutOff(device) != putOff) {
            EXPECT_GT(platform::d3d9::makingsDone(device), made) << "drawing " << drawings;
        }
    }
    platform::d3d9::setMakingBudget(device, 0);
    EXPECT_GT(drawings, 2);
    EXPECT_EQ(p.bytes, before.bytes);
    const std::uint64_t madeUnder = stats->programsMade;
    p = scene("stage_operations");
    EXPECT_EQ(stats->programsMade, madeUnder);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_TRUE(near(p.at(caseAt(i), 32), cases[i].wanted, 4)) << cases[i].name;

    // Without a budget a scene of new programs is drawn at once.
    const std::uint64_t putOff = platform::d3d9::drawsPutOff(device), made = stats->programsMade;
    scene("lights");
    EXPECT_GT(stats->programsMade, made);
    EXPECT_EQ(platform::d3d9::drawsPutOff(device), putOff);
}

// Under a making budget a made program drawn in a draw state it was not
// drawn in before is a making too (the driver compiles its code for the
// state): with one making, the first new state is drawn and the second put
// off; drawn again, both are made and nothing is put off.
TEST_F(D3D9GLTest, ANewDrawStateOfAMadeProgramIsAMakingUnderABudget) {
    scene("textured_quad");
    auto drawInTwoNewStates = [&] {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d3d9_scenes::drawScene(device, "textured_quad");
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        d3d9_scenes::drawScene(device, "textured_quad");
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    };
    for (const std::uint64_t wanted : {1u, 0u}) {
        const std::uint64_t putOff = platform::d3d9::drawsPutOff(device);
        platform::d3d9::setMakingBudget(device, 1);
        drawInTwoNewStates();
        platform::d3d9::setMakingBudget(device, 0);
        EXPECT_EQ(platform::d3d9::drawsPutOff(device) - putOff, wanted);
    }
}

// A budget's time lets the makings beyond its count go ahead while it
// lasts: with one making and time to spare both new draw states are made;
// with one making and its time up the second is put off, as without time.
TEST_F(D3D9GLTest, ABudgetsTimeLetsMoreMakingsGoAheadWhileItLasts) {
    scene("textured_quad");
    struct Case {
        double seconds;
        DWORD blends[2][2];  // two new draw states: source and destination
        std::uint64_t putOff;
    };
    const Case cases[] = {
        {600.0, {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA}, {D3DBLEND_ONE, D3DBLEND_ONE}}, 0},
        {1e-9, {{D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}, {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO}}, 1},
    };
    for (const Case& c : cases) {
        const std::uint64_t putOff = platform::d3d9::drawsPutOff(device);
        platform::d3d9::setMakingBudget(device, 1, false, c.seconds);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        for (const auto& blend : c.blends) {
            device->SetRenderState(D3DRS_SRCBLEND, blend[0]);
            device->SetRenderState(D3DRS_DESTBLEND, blend[1]);
            d3d9_scenes::drawScene(device, "textured_quad");
        }
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        platform::d3d9::setMakingBudget(device, 0);
        EXPECT_EQ(platform::d3d9::drawsPutOff(device) - putOff, c.putOff) << c.seconds << " s";
    }
}

// Under a budget the back buffer and a target not marked as kept get no
// pixel: the clear and the made quad are left out, and the quad in a new
// draw state has its code made with nothing drawn. A target marked as
// kept is cleared and drawn into as without a budget; for makings only,
// the draws that make nothing are left out there too. Drawn again without
// a budget, the new state makes nothing. Each case on a device of its own,
// its target first filled with green.
TEST_F(D3D9GLTest, ABudgetLeavesNoPixelButInATargetMarkedAsKept) {
    enum Target { BackBuffer, Pass, Kept };
    const Rgb green{0, 255, 0}, black{0, 0, 0}, quad{128, 0, 0};
    const struct {
        const char* name;
        Target target;
        bool makingsOnly;
        Rgb made, newState;  // at the quad after the made quad, then after the new state's
    } cases[] = {
        {"back buffer", BackBuffer, false, green, green},
        {"back buffer, makings only", BackBuffer, true, green, green},
        {"a pass's target", Pass, false, green, green},
        {"a kept target", Kept, false, quad, quad},
        {"a kept target, makings only", Kept, true, black, quad},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DDevice9* own = createDevice(d3d9_scenes::sceneParameters());
        ASSERT_NE(own, nullptr) << allLines();
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9* target = nullptr;
        if (c.target == BackBuffer) {
            own->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &target);
        } else {
            ASSERT_EQ(own->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                         nullptr),
                      S_OK);
            if (c.target == Kept) platform::d3d9::keepContentsUnderBudget(texture);
            texture->GetSurfaceLevel(0, &target);
            own->SetRenderTarget(0, target);
        }
        auto at = [&] {
            Picture p;
            EXPECT_TRUE(platform::d3d9::readSurface(target, p.bytes, p.desc));
            return p.at(5, 5);
        };
        auto blended = [&](bool on) {
            own->SetRenderState(D3DRS_ALPHABLENDENABLE, on ? TRUE : FALSE);
            own->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
            own->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        };
        // The quad's program made, then the target filled.
        EXPECT_TRUE(d3d9_scenes::drawScene(own, "textured_quad")) << allLines();
        EXPECT_TRUE(near(at(), quad));
        own->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
        ASSERT_TRUE(near(at(), green));

        const std::uint64_t putOff = platform::d3d9::drawsPutOff(own), makings = platform::d3d9::makingsDone(own);
        platform::d3d9::setMakingBudget(own, 1, c.makingsOnly);
        d3d9_scenes::drawScene(own, "textured_quad");
        EXPECT_TRUE(near(at(), c.made));
        blended(true);
        d3d9_scenes::drawScene(own, "textured_quad");
        EXPECT_TRUE(near(at(), c.newState));
        platform::d3d9::setMakingBudget(own, 0);
        EXPECT_EQ(platform::d3d9::makingsDone(own) - makings, 1u);
        EXPECT_EQ(platform::d3d9::drawsPutOff(own), putOff);

        const std::uint64_t made = platform::d3d9::statistics(own)->programsMade;
        d3d9_scenes::drawScene(own, "textured_quad");
        EXPECT_TRUE(near(at(), quad));
        EXPECT_EQ(platform::d3d9::statistics(own)->programsMade, made);
        blended(false);
        target->Release();
        if (texture) texture->Release();
        own->Release();
    }
}

// A budget of N makings lets the first N draws that make something go
// ahead and puts off every one past them: a made program drawn in five new
// blend states has 5 - N of them put off; drawn again under new budgets of
// N the next N go ahead each time, until none is put off. Each budget on a
// device of its own, whose programs are all new.
TEST_F(D3D9GLTest, ABudgetOfNMakingsPutsOffTheDrawsPastTheNth) {
    const std::pair<DWORD, DWORD> blends[] = {{D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
                                              {D3DBLEND_ONE, D3DBLEND_ONE},
                                              {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
                                              {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
                                              {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA}};
    const struct {
        int budget;
        std::vector<std::uint64_t> putOff;  // by each drawing
    } cases[] = {{2, {3, 1, 0}}, {3, {2, 0}}, {5, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        IDirect3DDevice9* own = createDevice(d3d9_scenes::sceneParameters());
        ASSERT_NE(own, nullptr) << allLines();
        // The program made, without blending and without a budget.
        EXPECT_TRUE(d3d9_scenes::drawScene(own, "textured_quad")) << allLines();
        std::vector<std::uint64_t> putOff;
        while (putOff.size() < 8 && (putOff.empty() || putOff.back() != 0)) {
            const std::uint64_t before = platform::d3d9::drawsPutOff(own);
            platform::d3d9::setMakingBudget(own, c.budget);
            own->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            for (const auto& [source, dest] : blends) {
                own->SetRenderState(D3DRS_SRCBLEND, source);
                own->SetRenderState(D3DRS_DESTBLEND, dest);
                d3d9_scenes::drawScene(own, "textured_quad");
            }
            own->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            platform::d3d9::setMakingBudget(own, 0);
            putOff.push_back(platform::d3d9::drawsPutOff(own) - before);
        }
        EXPECT_EQ(putOff, c.putOff);
        own->Release();
    }
}

// Two stages that each take a dot product draw it, each its own: the
// second stage's product of the first's white with the factor's white or
// its complement's black.
TEST_F(D3D9GLTest, TwoStagesEachTakeTheirDotProduct) {
    struct Case {
        DWORD secondArgument;
        Rgb wanted;
    };
    const Case cases[] = {{D3DTA_TFACTOR, {255, 255, 255}}, {D3DTA_TFACTOR | D3DTA_COMPLEMENT, {0, 0, 0}}};
    device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFFu);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DOTPRODUCT3);
    device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
    for (const Case& c : cases) {
        device->SetTextureStageState(1, D3DTSS_COLORARG2, c.secondArgument);
        const Picture p = scene("textured_quad");
        EXPECT_TRUE(near(p.at(32, 32), c.wanted)) << c.secondArgument;
    }
    EXPECT_FALSE(logged("does not compile")) << allLines();
}

// A draw whose program can never be made (here a pixel program that
// compiles but does not link: it calls a function nothing defines) is
// refused, the failure said once, and under making budgets it makes
// nothing and puts nothing off, so that a frame drawn again until nothing
// is put off ends. (Two such draws a drawing: were the refused one taken as
// new every time, it would spend each budget and put the other off for
// ever.)
TEST_F(D3D9GLTest, ADrawThatCanNeverBeMadeIsRefusedOnceAndNeverPutOff) {
    platform::d3d9::registerShaderSource(9013, "vec4 nowhere();\nvoid main() { d3d_FragColor = nowhere(); }");
    const auto code = platform::d3d9::writeShaderBody(shaderBody(1, 9013));
    IDirect3DPixelShader9* unlinked = nullptr;
    ASSERT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(code.data()), &unlinked), S_OK) << allLines();
    device->SetPixelShader(unlinked);
    int drawings = 0;
    for (std::uint64_t putOff = ~std::uint64_t{0}; putOff != platform::d3d9::drawsPutOff(device) && drawings < 20;
         ++drawings) {
        putOff = platform::d3d9::drawsPutOff(device);
        platform::d3d9::setMakingBudget(device, 1);
        d3d9_scenes::drawScene(device, "textured_quad");
        d3d9_scenes::drawScene(device, "textured_quad");
        platform::d3d9::setMakingBudget(device, 0);
    }
    device->SetPixelShader(nullptr);
    unlinked->Release();
    EXPECT_LE(drawings, 2);
    const std::string lines = allLines();
    std::size_t said = 0;
    for (std::size_t at = lines.find("programs do not link"); at != std::string::npos;
         at = lines.find("programs do not link", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << lines;
}

TEST_F(D3D9GLTest, ShadersCompileFromRegisteredSourcesAndFailWithTheirLog) {
    const Picture p = scene("shaders");
    EXPECT_TRUE(near(p.at(32, 32), {255, 128, 0}));
    EXPECT_TRUE(near(p.at(2, 32), {0, 0, 255}));
    EXPECT_TRUE(near(p.at(12, 32), {0, 0, 0}));

    platform::d3d9::registerShaderSource(9003, "void main() { undefined_call(); }");
    const auto badCode = platform::d3d9::writeShaderBody(shaderBody(1, 9003));
    IDirect3DPixelShader9* bad = nullptr;
    EXPECT_EQ(device->CreatePixelShader(reinterpret_cast<const DWORD*>(badCode.data()), &bad), D3DERR_INVALIDCALL);
    EXPECT_EQ(bad, nullptr);
    EXPECT_TRUE(logged("CreatePixelShader failed: source 9003 does not compile: ")) << allLines();
    EXPECT_TRUE(logged("undefined_call")) << allLines();
    const auto missingCode = platform::d3d9::writeShaderBody(shaderBody(0, 9999));
    IDirect3DVertexShader9* missing = nullptr;
    EXPECT_EQ(device->CreateVertexShader(reinterpret_cast<const DWORD*>(missingCode.data()), &missing),
              D3DERR_INVALIDCALL);
    EXPECT_TRUE(logged("CreateVertexShader failed: no GLSL source 9999")) << allLines();
}

}  // namespace

// Draws for ADrawStatesCodeIsMadeOnceWhereverItIsMade, in a process of its
// own over a new driver cache (ENGINE_TEST_CACHE_CHILD names them): a
// textured quad in its first state ("first"); then blended ("second"); then
// in two more blends ("third"), the last of them given to the making
// threads first ("ahead": put off under a spent budget, the threads waited
// for, then drawn by the device). The driver ends before the process does,
// so that its writes have all reached the folder.
using D3D9GLCacheChild = D3D9GLTest;

TEST_F(D3D9GLCacheChild, Draws) {
    const char* draws = std::getenv("ENGINE_TEST_CACHE_CHILD");
    if (!draws) GTEST_SKIP() << "run by ADrawStatesCodeIsMadeOnceWhereverItIsMade";
    const std::string mode = draws;
    auto blended = [&](DWORD source, DWORD dest) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRS_SRCBLEND, source);
        device->SetRenderState(D3DRS_DESTBLEND, dest);
        EXPECT_TRUE(d3d9_scenes::drawScene(device, "textured_quad"));
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    };
    ASSERT_TRUE(d3d9_scenes::drawScene(device, "textured_quad"));
    if (mode != "first") blended(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    if (mode == "ahead") {
        platform::d3d9::setMakingBudget(device, 1);
        blended(D3DBLEND_ONE, D3DBLEND_ONE);  // the budget's one making
        const std::uint64_t putOff = platform::d3d9::drawsPutOff(device);
        blended(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
        ASSERT_EQ(platform::d3d9::drawsPutOff(device), putOff + 1);
        platform::d3d9::setMakingBudget(device, 0);
        ASSERT_EQ(platform::d3d9::drawsMadeAhead(device), 1u);
        blended(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
    } else if (mode == "third") {
        blended(D3DBLEND_ONE, D3DBLEND_ONE);
        blended(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
    }
    device->Release();
    device = nullptr;
    platform::d3d9::GLContext::endDriver();
}

// Each draw state of a program has its code compiled once in a new cache,
// under a key that every launch and every context asks for: a second state
// adds one entry to the driver's cache, and a state the making threads
// made adds none when the device draws it (the device reads their entry).
TEST(D3D9GLCache, ADrawStatesCodeIsMadeOnceWhereverItIsMade) {
    auto entries = [](const char* mode) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("engine_cache_" + std::to_string(::getpid()) + "_" + mode);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::string errors;
        const int status = testing_support::runProgram(
            "/proc/self/exe", {"--gtest_filter=D3D9GLCacheChild.Draws"},
            {std::string("ENGINE_TEST_CACHE_CHILD=") + mode, "MESA_SHADER_CACHE_DIR=" + folder.string(),
             "SDL_VIDEODRIVER=offscreen"},
            "", 600, &errors);
        EXPECT_EQ(status, 0) << mode << "\n" << errors;
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) ++count;
        std::filesystem::remove_all(folder);
        return count;
    };
    const std::size_t first = entries("first"), second = entries("second");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(entries("ahead"), entries("third"));
}
