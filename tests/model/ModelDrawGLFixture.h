// The fixture of the model drawing tests on the GL backend of our
// Direct3D 9 with the shader package built at test time: a 64 x 64 device,
// a render core of its own and the vertex layouts the tests draw.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <array>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include <lua.hpp>

#include "support/LightFixture.h"
#include "effects/EffectsSettings.h"
#include "foundation/IniFile.h"
#include "foundation/PackedStream.h"
#include "foundation/DataStream.h"
#include "effects/LightSetLibrary.h"
#include "resources/ResourceTestSupport.h"
#include "app/GameCore.h"
#include "effects/Light.h"
#include "effects/Y3Light.h"
#include "effects/LightDataManager.h"
#include "effects/ShadowRecord.h"
#include "model/Y3Model.h"
#include "app/SaveGame.h"
#include "effects/Sprite.h"
#include "effects/Particle.h"
#include "effects/ParticleLayer.h"
#include "particle/ParticleWriter.h"
#include "foundation/AppPaths.h"
#include "model/Model.h"
#include "model/DXStreams.h"
#include "model/ModelElement.h"
#include "model/ModelProperty.h"
#include "model/lua/ObjectScript.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"
#include "model/MeshTestSupport.h"
#include "model/ModelWriter.h"
#include "model/Y3MeshStream.h"
#include "model/SkySceneSupport.h"
#include "d3d9/TestScenes.h"
#include "platform/D3D9TestSupport.h"
#include "render/Material.h"
#include "render/ProcRenderTarget.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "render/shaders/ShaderCore.h"
#include "render/ShaderPackageSupport.h"
#include "render/states/DXStateCache.h"
#include "foundation/TimeCore.h"
#include "effects/RenderObject.h"
#include "model/ObjectContext.h"
#include "scene/CameraCore.h"
#include "scene/CameraFixture.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "scene/ObjectRepository.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "shaderpack/ShaderPacker.h"
#include "support/TestSupport.h"
#include "textures/DdsWriter.h"
#include "textures/MemoryTextureEnvironment.h"

namespace model_draw_gl {

// A lit vertex of format 4 ("D+Normal").
struct LitVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// Two triangles over the whole view, facing the viewer (normal -z), half a
// unit into the screen.
constexpr LitVertex kFacingQuad[6] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},  {1, 1, 0.5f, 0, 0, -1, 1, 0},
                                      {-1, -1, 0.5f, 0, 0, -1, 0, 1}, {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                                      {1, 1, 0.5f, 0, 0, -1, 1, 0},   {1, -1, 0.5f, 0, 0, -1, 1, 1}};

// A water vertex of format 6 ("DC+Normal").
struct WaterVertex {
    float x, y, z;
    float nx, ny, nz;
    std::uint32_t colour;
    float u, v;
};

struct MeshVertex {
    float x, y, z;
    float u, v;
};

class ModelDrawGLTest : public d3d9_test::D3D9Test {
protected:
    void SetUp() override {
        environment.backend = platform::d3d9::BackendKind::GL;
        D3D9Test::SetUp();
        device = createDevice(parameters);
        ASSERT_NE(device, nullptr) << allLines();
        ASSERT_TRUE(testing_support::installShaderPackage(core, folder));

        textures.deviceInUse = device;
        textures.setup.details = 1;
        setTextureEnvironment(&textures);
        render = std::make_unique<RenderCore>();
        savedRender = gameCore.render;
        gameCore.render = render.get();
        ASSERT_TRUE(testing_support::startRenderOnDevice(*render, device)) << allLines();
        render->shaders().frame.viewProjection = identityMatrix();
    }

    // A level of detail of the material whose two triangles are six vertices
    // of a vertex format.
    template <class Vertex>
    ModelElementLod level(std::int32_t format, const Vertex (&quad)[6]) {
        ModelElementLod lod;
        lod.material = &material;
        EXPECT_TRUE(lod.vertices.allocate(device, 6, sizeof(Vertex), format, 0)) << allLines();
        EXPECT_TRUE(lod.vertices.update(quad, 0));
        lod.primitiveCount = 2;
        return lod;
    }

    // A renderer of its own, as a new launch starts one: its texture library
    // has looked for nothing yet. What holds the old one's textures goes
    // first.
    void restartRender() {
        material.release();
        render->releaseBuiltinTextures();
        render->textures.releaseAll();
        render->shaders().release();
        render.reset();
        render = std::make_unique<RenderCore>();
        gameCore.render = render.get();
        ASSERT_TRUE(testing_support::startRenderOnDevice(*render, device)) << allLines();
        render->shaders().frame.viewProjection = identityMatrix();
    }

    void TearDown() override {
        IniFile defaults;
        readLightRenderSettings(defaults);
        material.release();
        if (render) {
            render->releaseBuiltinTextures();
            render->textures.releaseAll();
            render->shaders().release();
        }
        render.reset();
        gameCore.render = savedRender;
        setTextureEnvironment(nullptr);
        D3D9Test::TearDown();
    }

    // A directional light of half strength travelling along +z (into the
    // screen), drawn in per-light passes.
    GameObjectLink lightAlongZ() {
        // The fixed-function light at the shader's strength ("fpp_diffuse_mult"
        // 1), so that both paths draw the same picture.
        IniFile ini;
        ini.getCategory("render_ffp").getVariable("fpp_diffuse_mult").setString("1");
        readLightRenderSettings(ini);
        auto& light = sceneLights.emplace_back(testing_support::makeTestLight("along_z", 1, {0.5f, 0.5f, 0.5f}));
        return GameObjectLink::fromObject(light->light.get());
    }
    // The lights live in the repository, as the scene's do.
    ObjectRepository objects;
    testing_support::ScopedCoreMember<ObjectRepository> useObjects{gameCore.objects, &objects};
    std::vector<std::unique_ptr<testing_support::TestLight>> sceneLights;

    // An A8R8G8B8 texture whose left half is white and right half black.
    static std::vector<std::uint8_t> halfCovered(UINT size) {
        texture_tools::DdsImage image;
        image.width = image.height = size;
        std::vector<std::uint8_t> texels(std::size_t(size) * size * 4, 0);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size / 2; ++x) std::memset(&texels[(std::size_t(y) * size + x) * 4], 0xFF, 4);
        image.blocks.push_back(texels);
        return texture_tools::writeDds(image);
    }

    // An A8R8G8B8 texture (or cube map) of one colour.
    static std::vector<std::uint8_t> solid(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                           std::uint8_t alpha = 255, bool cube = false) {
        texture_tools::DdsImage image;
        image.width = image.height = 8;
        image.cube = cube;
        std::vector<std::uint8_t> texels;
        for (int i = 0; i < 64; ++i) texels.insert(texels.end(), {blue, green, red, alpha});
        image.blocks.assign(cube ? 6 : 1, texels);
        return texture_tools::writeDds(image);
    }

    struct Rgb {
        int r, g, b;
    };
    // Draws the element through the kind paths with the light given (-1 for
    // none) into a cleared frame and reads the frame back.
    void drawKind(ModelElement& element, int light, std::vector<std::uint8_t>& bytes, D3DSURFACE_DESC& desc) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_TRUE(Model::drawElementKind(element, light)) << allLines();
        device->EndScene();
        readBack(bytes, desc);
    }
    // Draws the element through the kind paths with light 0 into a cleared
    // frame; the colour at the frame's centre.
    Rgb drawKindAtCentre(ModelElement& element) {
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        drawKind(element, 0, bytes, desc);
        if (bytes.size() < (std::size_t(32) * desc.Width + 33) * 4) return {};
        const std::uint8_t* p = &bytes[(std::size_t(32) * desc.Width + 32) * 4];
        return {p[2], p[1], p[0]};
    }

    // The element drawn whole (ModelElement::render) at a detail level
    // into a cleared frame; the frame's bytes.
    std::vector<std::uint8_t> renderElement(ModelElement& element, int details) {
        textures.setup.details = details;
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_TRUE(element.render()) << allLines();
        device->EndScene();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        return bytes;
    }

    // The object pass of a frame into the back buffer cleared to `clear`,
    // read back; `beforeObjects` runs inside the scene, before the pass.
    std::vector<std::uint8_t> objectPass(D3DCOLOR clear = 0xFF000000u,
                                         const std::function<void()>& beforeObjects = {}) {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.0f, 0);
        device->BeginScene();
        render->shaders().resetPass();
        if (beforeObjects) beforeObjects();
        render->renderObjectContexts();
        render->quadBatch.flush();
        device->EndScene();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        return bytes;
    }

    void readBack(std::vector<std::uint8_t>& bytes, D3DSURFACE_DESC& desc) {
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(platform::d3d9::readSurface(back, bytes, desc));
        back->Release();
    }

    // The device: 64 x 64, without alpha unless a test needs it.
    D3DPRESENT_PARAMETERS parameters = windowed(64, 64);
    testing_support::TempDir folder;
    testing_support::ScopedGameCore core{true};
    VideoCore video;
    testing_support::ScopedCoreMember<VideoCore> useVideo{gameCore.video, &video};
    texture_tools::MemoryTextureEnvironment textures;
    std::unique_ptr<RenderCore> render;
    RenderCore* savedRender = nullptr;
    Material material;
};

}  // namespace model_draw_gl

using model_draw_gl::kFacingQuad;
using model_draw_gl::LitVertex;
using model_draw_gl::MeshVertex;
using model_draw_gl::ModelDrawGLTest;
using model_draw_gl::WaterVertex;
