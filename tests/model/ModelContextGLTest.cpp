// Models and sprites drawn through the render core's frame on the GL
// backend: levels of detail, groups of props and a sprite's elements.
#include "model/ModelDrawGLFixture.h"

namespace {

// Models drawn through the render core's frame: the scene camera placed at a
// distance along +z looking back at the origin, the model's context culled,
// updated and drawn by the core's passes, the centre of the picture read.
class ModelContextGLTest : public ModelDrawGLTest {
protected:
    // One quad of half size 1 in the model's plane z = 0, both windings,
    // at each level a texture of its own.
    static std::string quadLevel(const char* texture) {
        return std::string("lod\nmeshstream 4\n") +
               "vertex p -1 1 0 n 0 0 1 t 0 0\nvertex p 1 1 0 n 0 0 1 t 1 0\n"
               "vertex p -1 -1 0 n 0 0 1 t 0 1\nvertex p 1 -1 0 n 0 0 1 t 1 1\n"
               "index 0 1 2 2 1 3 0 2 1 2 3 1\nsubset 0 0 12 4 kind 3 diffuse " +
               texture + "\nbox 1 1 0.05\n";
    }

    // A small quad (half size 0.25, both windings) whose models may be
    // merged into static-instance groups, at each level a texture of its
    // own.
    static std::string stackLevel(const char* texture) {
        return std::string("lod\nmeshstream 4\n") +
               "vertex p -0.25 0.25 0 n 0 0 1 t 0 0\nvertex p 0.25 0.25 0 n 0 0 1 t 1 0\n"
               "vertex p -0.25 -0.25 0 n 0 0 1 t 0 1\nvertex p 0.25 -0.25 0 n 0 0 1 t 1 1\n"
               "index 0 1 2 2 1 3 0 2 1 2 3 1\nsubset 0 0 12 4 kind 3 diffuse " +
               texture + " instanced\nbox 0.25 0.25 0.05\n";
    }

    void SetUp() override {
        ModelDrawGLTest::SetUp();
        if (HasFatalFailure()) return;
        textures.files["level0.dds"] = solid(220, 0, 0);
        textures.files["level1.dds"] = solid(0, 220, 0);
        textures.files["level2.dds"] = solid(0, 0, 220);
        render->textures.allocated = true;
        root = variables.globals().ensureRoot();
        world = std::make_unique<testing_support::CameraScene>(std::initializer_list<std::string>{
            "model tiers\nelement body\n" + quadLevel("level0") + quadLevel("level1") + quadLevel("level2"),
            "model stack\nelement body\n" + stackLevel("level0") + stackLevel("level1") + stackLevel("level2")});
        // Camera mode 1 keeps the pose placed here.
        savedCameraMode = gameCore.cameraMode;
        gameCore.cameraMode = 1;
        render->camera = &world->camera();
    }
    void TearDown() override {
        if (render) {
            render->renderList.clearQueues();
            render->camera = nullptr;
        }
        world.reset();
        gameCore.cameraMode = savedCameraMode;
        ModelDrawGLTest::TearDown();
    }

    // A range of "levelofdetails" for the resource, in units.
    void setRange(const char* range, float value, const char* resource = "tiers") {
        const std::string path = std::string("levelofdetails.entry.range.") + range + "." + resource;
        ASSERT_TRUE(root->createPath(path.c_str()));
        root->resolvePath(path.c_str())->setNumber(value);
    }

    // One frame of the game with the camera distance units from the model:
    // the scene's simulation step (its camera keeps the pose placed here),
    // then the render core's culling and update of the contexts, the
    // scene's render hook and the object pass. The colour at the picture's
    // centre.
    Rgb frameFrom(float distance) {
        const std::vector<std::uint8_t> bytes = framePicture(distance);
        const std::size_t width = 64;
        if (bytes.size() < (std::size_t(32) * width + 33) * 4) return {};
        const std::uint8_t* p = &bytes[(std::size_t(32) * width + 32) * 4];
        return {p[2], p[1], p[0]};
    }

    // The same frame; the whole picture.
    std::vector<std::uint8_t> framePicture(float distance) {
        Scene& scene = *world->scene;
        world->camera().pose = testing_support::poseAt(0.0f, 0.0f, distance);
        frameTime += 0.1;
        const CurrentTime sample = testing_support::frameAt(frameTime, 0.1);
        EXPECT_TRUE(scene.updatePhase0(sample, 0));
        EXPECT_TRUE(scene.updatePhase1(sample, 0));
        render->takeCamera();
        render->updateContexts();
        return objectPass(0xFF000000u, [&] { scene.updatePhase2(CurrentTime(-1.0), 0); });
    }

    VariablesCore variables;
    testing_support::ScopedCoreMember<VariablesCore> useVariables{gameCore.variables, &variables};
    ScriptVariable* root = nullptr;
    std::unique_ptr<testing_support::CameraScene> world;
    std::int32_t savedCameraMode = 0;
    double frameTime = 0.0;
};

// Nearer than the first range the model shows its level-0 colour, past it
// the level-1 colour, past the second the level-2 colour, past the hide
// distance nothing, and coming back near the level-0 colour again; on the
// fixed pipeline ("ffp_" ranges) and the shader path alike.
TEST_F(ModelContextGLTest, EachRangeShowsItsLevelsColourAndPastTheHideDistanceNothing) {
    setRange("lod1", 3.0f);
    setRange("lod2", 6.0f);
    setRange("hide", 9.0f);
    setRange("ffp_lod1", 3.0f);
    setRange("ffp_lod2", 6.0f);
    setRange("ffp_hide", 9.0f);
    for (int details : {0, 1}) {
        textures.setup.details = details;
        auto* model = static_cast<Model*>(world->scene->createModel("tiers", "tiers_a", matrix34Identity(), 0));
        ASSERT_NE(model, nullptr) << allLines();
        ASSERT_TRUE(model->push()) << allLines();
        ASSERT_TRUE(model->resource->hasRanges);
        // The level's channel (the fixed pipeline doubles the texture, so
        // it may saturate), -1: nothing drawn.
        const struct {
            float distance;
            int channel;
        } cases[] = {{2.0f, 0}, {4.0f, 1}, {7.5f, 2}, {10.0f, -1}, {2.0f, 0}};
        for (const auto& c : cases) {
            const Rgb seen = frameFrom(c.distance);
            const int channels[3] = {seen.r, seen.g, seen.b};
            for (int k = 0; k < 3; ++k) {
                if (k == c.channel) EXPECT_GT(channels[k], 180) << details << " at " << c.distance << allLines();
                else EXPECT_LT(channels[k], 12) << details << " at " << c.distance << " channel " << k;
            }
        }
        ASSERT_TRUE(world->scene->deleteModel(model));
    }
}

// Props whose level asks for instancing, placed in the scene and pushed as
// the game pushes them: with "min_instances_per_group" at 3 the four form
// a group at each level. Two stand past the first range (their level-1
// green), one nearer the camera (its level-0 red) and one past the hide
// distance. Each level's group draws exactly the props drawn alone at that
// level, with one call in the object pass and one in the second
// (shader-only) pass: the picture is the one of the props drawn one by one
// with instancing off, the far prop absent; also after one of them moved.
// On the fixed pipeline and the shader path alike.
TEST_F(ModelContextGLTest, AGroupOfPropsCoversWhatThePropsDrawnAloneCover) {
    IniFile ini;
    testing_support::ScopedCoreMember<IniFile> useSettings{gameCore.settings, &ini};
    for (const char* prefix : {"", "ffp_"}) {
        setRange((std::string(prefix) + "lod1").c_str(), 5.0f, "stack");
        setRange((std::string(prefix) + "lod2").c_str(), 8.0f, "stack");
        setRange((std::string(prefix) + "hide").c_str(), 9.0f, "stack");
    }
    // x, y and height over the plane the camera looks at from 6 units.
    const float places[4][3] = {{-1.2f, 0.8f, 0.0f}, {0.0f, 0.4f, 2.5f}, {1.2f, -0.4f, 0.0f}, {-0.6f, -1.0f, -5.0f}};
    struct Seen {
        std::vector<std::uint8_t> objects, secondPass;
        int objectDraws = 0, secondDraws = 0;
    };
    // One run: the props made and pushed, a frame, one prop moved, a frame;
    // what each frame showed and the mesh draws it issued.
    auto run = [&](const char* minimum, int details) {
        ini.getCategory("render").getVariable("min_instances_per_group").setString(minimum);
        Y3Mesh::readConfig();
        textures.setup.details = details;
        std::vector<Model*> props;
        for (int i = 0; i < 4; ++i) {
            Matrix34 pose = matrix34Identity();
            pose.m[9] = places[i][0];
            pose.m[10] = places[i][1];
            pose.m[11] = places[i][2];
            const std::string name = "stack_" + std::to_string(i);
            props.push_back(static_cast<Model*>(world->scene->createModel("stack", name.c_str(), pose, 0)));
            EXPECT_NE(props.back(), nullptr) << allLines();
            if (!props.back()) return std::vector<Seen>{};
            EXPECT_TRUE(props.back()->push()) << allLines();
        }
        auto draws = [&] {
            int sum = 0;
            for (Model* prop : props) sum += prop->elements[0].drawCount;
            return sum;
        };
        std::vector<Seen> frames;
        for (int step = 0; step < 2; ++step) {
            if (step == 1) {
                Matrix34 pose = props[0]->worldMatrix;
                pose.m[9] += 0.5f;
                pose.m[10] -= 0.3f;
                props[0]->setPose(pose, testing_support::frameAt(frameTime, 0.1));
            }
            Seen seen;
            int before = draws();
            seen.objects = framePicture(6.0f);
            seen.objectDraws = draws() - before;
            // The second pass alone, over the same frame's contexts.
            before = draws();
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            device->BeginScene();
            render->shaders().resetPass();
            render->renderContextsShaderPass();
            device->EndScene();
            D3DSURFACE_DESC desc{};
            readBack(seen.secondPass, desc);
            seen.secondDraws = draws() - before;
            frames.push_back(std::move(seen));
        }
        for (Model* prop : props) EXPECT_TRUE(world->scene->deleteModel(prop));
        return frames;
    };
    // Pixels where a channel stands out: any (covered), red or green.
    auto count = [](const std::vector<std::uint8_t>& bytes, int channel) {
        int n = 0;
        for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
            const int b = bytes[i], g = bytes[i + 1], r = bytes[i + 2];
            if (channel < 0 ? (r > 40 || g > 40 || b > 40) : channel == 2 ? (r > 40 && g < 12) : (g > 40 && r < 12))
                ++n;
        }
        return n;
    };
    using d3d9_scenes::differingPixels;
    for (int details : {0, 1}) {
        const std::vector<Seen> alone = run("-1", details);
        const std::vector<Seen> grouped = run("3", details);
        ASSERT_EQ(alone.size(), 2u);
        ASSERT_EQ(grouped.size(), 2u);
        for (std::size_t f = 0; f < 2; ++f) {
            SCOPED_TRACE(testing::Message() << "details " << details << " frame " << f);
            // Three props shown, the near one at level 0, two at level 1.
            EXPECT_GT(count(alone[f].objects, -1), 3 * 12) << allLines();
            EXPECT_GT(count(alone[f].objects, 2), 12);
            EXPECT_GT(count(alone[f].objects, 1), 2 * 12);
            EXPECT_EQ(differingPixels(grouped[f].objects, alone[f].objects), 0u);
            EXPECT_EQ(alone[f].objectDraws, 3);
            EXPECT_EQ(grouped[f].objectDraws, 2);  // a group for each level
            if (details == 0) continue;  // the second pass is the shader path's
            EXPECT_EQ(differingPixels(grouped[f].secondPass, alone[f].secondPass), 0u);
            EXPECT_EQ(alone[f].secondDraws, 3);
            EXPECT_EQ(grouped[f].secondDraws, 2);
        }
        EXPECT_GT(differingPixels(alone[0].objects, alone[1].objects), 0u) << "the moved prop shows where it went";
    }
    ini.getCategory("render").getVariable("min_instances_per_group").setString("-1");
    Y3Mesh::readConfig();
}

}  // namespace

// A sprite of the packages in the current scene, drawn through the render
// list as the frame draws it: under a camera of type 7 its shown elements
// cover their screen regions with their textures and a hidden one leaves
// the clear colour; under a camera of type 2 nothing of it is drawn.
TEST_F(ModelDrawGLTest, ASpriteShowsItsShownElementsOnlyUnderASpriteCamera) {
    // background covers the left half of the 1024 x 768 screen, bg-sky the
    // top right quarter, door the bottom right quarter.
    Y3ModelSprite panel;
    const struct {
        const char* name;
        std::int16_t x, y;
    } places[] = {{"background", 0, 0}, {"bg-sky", 512, 0}, {"door", 512, 384}};
    for (const auto& place : places) {
        SpriteElementData element;
        copyName128(element.name, place.name);
        copyName128(element.texture, (std::string(place.name) + "_t").c_str());
        element.x = place.x;
        element.y = place.y;
        element.dx = 512;
        element.dy = place.x == 0 ? 768 : 384;
        panel.elements.push_back(element);
    }
    textures.files["background_t.dds"] = solid(220, 0, 0);
    textures.files["bg-sky_t.dds"] = solid(0, 0, 220);
    textures.files["door_t.dds"] = solid(0, 220, 0);
    render->textures.allocated = true;

    testing_support::CameraScene world{{}, {{".sprite", "panel", model_tools::modelFileBytes(panel, "panel", true), ""}}};
    SaveGame game;
    testing_support::ScopedCoreMember<SaveGame> useGame{gameCore.game, &game};
    game.scenes.push_back(world.scene->id);
    game.currentIndex = 0;
    SpriteDataManager sprites;
    testing_support::ScopedCoreMember<SpriteDataManager> useSprites{gameCore.spriteData, &sprites};

    std::unique_ptr<Sprite> sprite{Sprite::create(*world.scene, "panel", "hall", false)};
    ASSERT_NE(sprite, nullptr) << allLines();
    ASSERT_TRUE(sprite->initialize(matrix34Identity()));
    sprite->setVisible(true);
    ASSERT_TRUE(sprite->pushed()) << allLines();

    auto frame = [&] {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        render->updateContexts();
        render->renderObjectContexts();
        render->quadBatch.flush();
        device->EndScene();
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        readBack(bytes, desc);
        return bytes;
    };
    auto at = [](const std::vector<std::uint8_t>& bytes, int x, int y) {
        const std::uint8_t* p = &bytes[(std::size_t(y) * 64 + std::size_t(x)) * 4];
        return Rgb{p[2], p[1], p[0]};
    };
    auto near = [](Rgb seen, Rgb want) {
        return std::abs(seen.r - want.r) < 24 && std::abs(seen.g - want.g) < 24 && std::abs(seen.b - want.b) < 24;
    };
    const Rgb red{220, 0, 0}, blue{0, 0, 220}, green{0, 220, 0}, black{0, 0, 0};
    const struct {
        std::int32_t gameMode;  // 9: camera type 7, 0: camera type 2
        bool doorShown;
        Rgb left, topRight, bottomRight;
    } cases[] = {
        {9, false, red, blue, black},
        {9, true, red, blue, green},
        {0, true, black, black, black},
    };
    for (const auto& c : cases) {
        gameCore.setCameraMode(c.gameMode, CurrentTime(-1.0));
        ASSERT_EQ(world.camera().effectiveMode(), c.gameMode == 9 ? 7u : 2u);
        if (c.doorShown) sprite->setElementShown(std::size_t(sprite->findElement("door")), true);
        const std::vector<std::uint8_t> bytes = frame();
        ASSERT_EQ(bytes.size(), std::size_t(64) * 64 * 4);
        const Rgb left = at(bytes, 16, 32), topRight = at(bytes, 48, 16), bottomRight = at(bytes, 48, 48);
        EXPECT_TRUE(near(left, c.left)) << c.gameMode << ": " << left.r << "," << left.g << "," << left.b;
        EXPECT_TRUE(near(topRight, c.topRight)) << c.gameMode << ": " << topRight.r << "," << topRight.g << ","
                                                << topRight.b;
        EXPECT_TRUE(near(bottomRight, c.bottomRight))
            << c.gameMode << " door " << c.doorShown << ": " << bottomRight.r << "," << bottomRight.g << ","
            << bottomRight.b;
    }
    sprite->setVisible(false);
    EXPECT_FALSE(sprite->pushed());
}
