// Scene lights on models drawn on the GL backend: point lights on a floor
// and a crate, per-light passes and the light sets of the time of day.
#include "model/ModelDrawGLFixture.h"

namespace {

// A floor model: a strip of eight quads from x -1 to 1, y -0.5 to 0.5 at
// depth 0.5, so that lighting per vertex follows a light across it; the
// text ends at its subset's kind, which the caller writes with the rest.
std::string floorStrip() {
    std::string floor = "model floor\nelement face\nlod\nmeshstream 4\n";
    for (int column = 0; column <= 8; ++column) {
        const float x = -1.0f + 0.25f * float(column);
        for (const float y : {0.5f, -0.5f})
            floor += "vertex p " + std::to_string(x) + " " + std::to_string(y) + " 0.5 n 0 0 -1 t " +
                     std::to_string(column / 8.0f) + (y > 0.0f ? " 0\n" : " 1\n");
    }
    floor += "index";
    for (int q = 0; q < 8; ++q) {
        const int a = 2 * q;
        for (int v : {a, a + 2, a + 1, a + 1, a + 2, a + 3}) floor += " " + std::to_string(v);
    }
    return floor + "\nsubset 0 0 48 18 kind ";
}

// A scene light made from a light record as a scene's light file makes it:
// its resource loaded, the light added, pushed and updated once; null when
// a step fails.
Light* addSceneLight(Scene& scene, const Y3Light& source) {
    const char* name = source.name;
    if (!lightDataManager().getOrCreate(name)->load(&source)) return nullptr;
    Light* lamp = scene.addLight(name, name, false);
    if (!lamp || (!lamp->onStack() && !lamp->push())) return nullptr;
    lamp->updatePhase0(CurrentTime{}, 0);
    return lamp;
}

// The model "floor" placed at the origin, pushed and updated as a drawn
// frame updates it, so that its element has collected the scene's lights.
Model* placeFloor(Scene& scene) {
    auto* model = static_cast<Model*>(scene.createModel("floor", "floor", matrix34Identity(), 0));
    if (!model || !model->push()) return nullptr;
    model->stateWords[0] |= kModelDrawnThisFrame;
    return model->updateDeferred() ? model : nullptr;
}

}  // namespace

// A grey floor facing the viewer with a point light of the scene in front
// of its left end, drawn on the shader paths: within the light's sphere the
// floor is lit, beyond it the floor shows what it shows without the light.
TEST_F(ModelDrawGLTest, APointLightLightsTheFloorWithinItsSphereOnly) {
    textures.files["paint.dds"] = solid(100, 100, 100);
    render->textures.allocated = true;
    const std::string floor = floorStrip() + "6 diffuse paint\nbox 1 0.5 0.05 at 0 0 0.5\n"
                                             "lod\nbox 1 1 1\nlod\nbox 1 1 1\n";
    testing_support::CameraScene world{floor};
    Scene& scene = *world.scene;
    // A point light of radius 0.3 in front of the floor's left end, loaded
    // into its resource record as a scene's light file would be.
    std::unique_ptr<Y3Light> source = Y3Light::create(0);
    copyName128(source->name, "floor_lamp");
    for (float& c : source->colour) c = 0.4f;
    source->radius = 0.3f;
    Matrix34 at = matrix34Identity();
    at.m[9] = -0.75f, at.m[10] = 0.0f, at.m[11] = 0.4f;
    source->setPose(at);
    Light* lamp = addSceneLight(scene, *source);
    ASSERT_NE(lamp, nullptr) << allLines();

    Model* model = placeFloor(scene);
    ASSERT_NE(model, nullptr) << allLines();
    ModelElement& element = model->elements.at(0);
    ASSERT_EQ(element.lights.size(), 1u) << allLines();

    auto draw = [&](int details) { return renderElement(element, details); };
    // The grey level at a column of the floor's middle row.
    auto level = [](const std::vector<std::uint8_t>& bytes, int x) {
        const std::uint8_t* p = &bytes[(std::size_t(32) * 64 + std::size_t(x)) * 4];
        return (int(p[0]) + p[1] + p[2]) / 3;
    };
    for (int details : {1, 2}) {
        const std::vector<std::uint8_t> lit = draw(details);
        ASSERT_EQ(lit.size(), std::size_t(64) * 64 * 4);
        // Each render sorts the lights again: a hidden lamp draws no pass.
        lamp->setVisible(false);
        const std::vector<std::uint8_t> unlit = draw(details);
        lamp->setVisible(true);
        // Column 8 lies under the light (x -0.75), column 56 at x 0.75,
        // 1.5 from it: beyond the sphere.
        EXPECT_GT(level(lit, 8), level(unlit, 8) + 30) << details;
        EXPECT_GT(level(lit, 8), level(lit, 56) + 30) << details;
        EXPECT_NEAR(level(lit, 56), level(unlit, 56), 8) << details;
    }
    scene.deleteModel(model);
}

// Two point lights of the scene over one floor, each drawn in a per-light
// pass: where both reach, the floor shows the sum of their light over its
// ambient colour (or its light map's light), on the fixed pipeline and on
// the shader path, for an opaque and an alpha-blended surface; where one
// reaches, that light alone.
TEST_F(ModelDrawGLTest, PerLightPassesAddTheirLightsOverTheAmbientColour) {
    const std::string floor = floorStrip();
    render->textures.allocated = true;
    // The fixed-function lights end at their radius, as the shaders' do.
    IniFile ini;
    ini.getCategory("render_ffp").getVariable("ffp_light_radius_mult").setString("1");
    readLightRenderSettings(ini);
    // The grey level at a column of the floor's middle row.
    auto level = [](const std::vector<std::uint8_t>& bytes, int x) {
        const std::uint8_t* p = &bytes[(std::size_t(32) * 64 + std::size_t(x)) * 4];
        return (int(p[0]) + p[1] + p[2]) / 3;
    };
    struct Case {
        const char* what;
        int details;
        std::uint8_t alpha;  // of the floor's texture; below 255 the material blends
        const char* surface;  // the subset's kind and textures
    };
    // A light map of one grey: the light-mapped kind's ambient light.
    textures.files["glow.dds"] = solid(60, 60, 60);
    int run = 0;  // each case's lamps have names of their own
    for (const Case& c : {Case{"fixed pipeline", 0, 255, "6 diffuse paint"},
                          Case{"light-mapped, fixed pipeline", 0, 255, "9 diffuse paint lightmap glow"},
                          Case{"shaders", 2, 255, "6 diffuse paint"}, Case{"blended, shaders", 2, 128, "6 diffuse glass"}}) {
        SCOPED_TRACE(c.what);
        ++run;
        // Each surface its own texture: the library keeps what it loaded.
        textures.files[c.alpha < 255 ? "glass.dds" : "paint.dds"] = solid(100, 100, 100, c.alpha);
        textures.setup.details = c.details;
        testing_support::CameraScene world{
            {floor + c.surface + "\nbox 1 0.5 0.05 at 0 0 0.5\nlod\nbox 1 1 1\nlod\nbox 1 1 1\n"}};
        Scene& scene = *world.scene;
        // Two lamps of radius 0.9 just in front of the floor at x -0.3 and
        // 0.3: both reach its middle, each alone its own end.
        std::vector<Light*> lamps;
        for (const float x : {-0.3f, 0.3f}) {
            const std::string name = "floor_lamp_" + std::to_string(lamps.size()) + "_" + std::to_string(run);
            std::unique_ptr<Y3Light> source = Y3Light::create(0);
            copyName128(source->name, name.c_str());
            source->flags |= kY3LightAttenuated;
            for (float& colour : source->colour) colour = 0.7f;
            source->radius = 0.9f;
            Matrix34 at = matrix34Identity();
            at.m[9] = x, at.m[10] = 0.0f, at.m[11] = 0.3f;
            source->setPose(at);
            Light* lamp = addSceneLight(scene, *source);
            ASSERT_NE(lamp, nullptr) << allLines();
            lamps.push_back(lamp);
        }
        Model* model = placeFloor(scene);
        ASSERT_NE(model, nullptr) << allLines();
        ModelElement& element = model->elements.at(0);
        ASSERT_EQ(element.lights.size(), 2u) << allLines();
        ASSERT_NE(element.material(), nullptr);
        if (c.alpha < 255) element.material()->setOpacity(0.5f);

        // [none, left, right, both] lit: each render sorts the lights again,
        // and a hidden lamp draws no pass.
        std::vector<std::uint8_t> seen[4];
        for (int shown = 0; shown < 4; ++shown) {
            lamps[0]->setVisible(shown & 1);
            lamps[1]->setVisible(shown & 2);
            seen[shown] = renderElement(element, c.details);
            ASSERT_EQ(seen[shown].size(), std::size_t(64) * 64 * 4);
        }
        // The lit passes' ambient colour: the floor's right end, beyond the
        // left lamp's reach, lit by it alone.
        const int ambient = level(seen[1], 60);
        // The middle (column 32) takes both lights: the sum of what each
        // adds to the ambient colour, more than either alone.
        const int left = level(seen[1], 32) - ambient;
        const int right = level(seen[2], 32) - ambient;
        const int both = level(seen[3], 32) - ambient;
        EXPECT_GT(ambient, 10);
        EXPECT_GT(left, 10);
        EXPECT_GT(right, 10);
        EXPECT_NEAR(both, left + right, 6) << ambient << " " << left << " " << right;
        // The floor's ends take one light each: the other's pass changes
        // nothing there.
        EXPECT_GT(level(seen[1], 4), ambient + 4);
        EXPECT_NEAR(level(seen[3], 4), level(seen[1], 4), 3);
        EXPECT_NEAR(level(seen[3], 60), level(seen[2], 60), 3);
        scene.deleteModel(model);
    }
}

namespace {

// A compiled light set as the packages store it (one packed record of its
// 304 bytes) whose exterior diffuse colour is the given one, with the given
// ambient colour (grey) and no specular colour.
testing_support::FixtureFile storedLightSet(const char* name, float red, float green, float blue,
                                            const float (&ambient)[3] = {0.0f, 0.0f, 0.0f}) {
    LightSet set;
    copyName128(set.name, name);
    set.exterior.diffuse[0] = red, set.exterior.diffuse[1] = green, set.exterior.diffuse[2] = blue;
    for (int c = 0; c < 3; ++c) set.exterior.ambient[c] = ambient[c], set.exterior.specular[c] = 0.0f;
    MemoryStream raw;
    raw.write(&set, static_cast<std::int32_t>(sizeof(set)));
    MemoryStream record;
    EXPECT_GT(writePackedStream(raw, 6, true, record), 0);
    return resource_tests::storedFile(
        ".ls", name, std::string(reinterpret_cast<const char*>(record.data()), static_cast<std::size_t>(record.size())));
}

}  // namespace

// A crate (a square of 3 x 3 vertices, so that one vertex lies at its
// centre) on a floor facing the viewer, with a point light of the scene
// just in front of the crate's centre: drawn on the fixed pipeline (the
// "-ffp" light sets, the fixed-function reach of the light) and on the
// shader path, by day and by night. The models take their light sets of
// the time of day (ambient 0.5 grey by day, the harbour's 0.25 0.27 0.32 at
// night) when the scene's lighting changes. The crate's centre is lit, the
// far floor shows the texture times the set's ambient colour only, darker
// at night; both paths agree there, and the night set tints the light as
// it says.
TEST_F(ModelDrawGLTest, APointLightOnACrateLightsAlikeOnBothPathsAndTakesTheTimeOfDaysSet) {
    textures.files["paint.dds"] = solid(120, 120, 120);
    render->textures.allocated = true;
    const std::string timesOfDay = "lightset day harbour_day\nlightset nighttime harbour_night\n";
    const std::string floor =
        "model floor\n" + timesOfDay + "element face\nlod\nmeshstream 4\n"
        "vertex p -1 1 0.5 n 0 0 -1 t 0 0\nvertex p 1 1 0.5 n 0 0 -1 t 1 0\n"
        "vertex p -1 -1 0.5 n 0 0 -1 t 0 1\nvertex p 1 -1 0.5 n 0 0 -1 t 1 1\n"
        "index 0 1 2 2 1 3\nsubset 0 0 6 4 kind 6 diffuse paint\nbox 1 1 0.05 at 0 0 0.5\n"
        "lod\nbox 1 1 1\nlod\nbox 1 1 1\n";
    std::string crate = "model tile\n" + timesOfDay + "element top\nlod\nmeshstream 4\n";
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            crate += "vertex p " + std::to_string(0.1f * float(column - 1)) + " " + std::to_string(0.1f * float(1 - row)) +
                     " 0 n 0 0 -1 t " + std::to_string(0.5f * float(column)) + " " + std::to_string(0.5f * float(row)) +
                     "\n";
    crate += "index";
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
            const int a = 3 * row + column;
            for (int v : {a, a + 1, a + 3, a + 3, a + 1, a + 4}) crate += " " + std::to_string(v);
        }
    crate += "\nsubset 0 0 24 9 kind 6 diffuse paint\nbox 0.1 0.1 0.05 at 0 0 0\nlod\nbox 1 1 1\nlod\nbox 1 1 1\n";
    // The fixed-function sets are the shader sets: by default the fixed
    // pipeline lights a point light at the shaders' strength.
    std::vector<testing_support::FixtureFile> sets = {
        storedLightSet("day", 1.0f, 1.0f, 1.0f), storedLightSet("nighttime", 0.25f, 0.5f, 1.0f),
        storedLightSet("day-ffp", 1.0f, 1.0f, 1.0f), storedLightSet("nighttime-ffp", 0.25f, 0.5f, 1.0f)};
    const float dayAmbient[3] = {0.5f, 0.5f, 0.5f}, nightAmbient[3] = {0.25f, 0.27f, 0.32f};
    for (const char* suffix : {"", "-ffp"}) {
        sets.push_back(storedLightSet((std::string("harbour_day") + suffix).c_str(), 1, 1, 1, dayAmbient));
        sets.push_back(storedLightSet((std::string("harbour_night") + suffix).c_str(), 1, 1, 1, nightAmbient));
    }

    struct Colour {
        double r = 0, g = 0, b = 0;
    };
    // The mean colour of a 2 x 2 block of pixels from (x, y).
    auto at = [](const std::vector<std::uint8_t>& bytes, int x, int y) {
        Colour c;
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const std::uint8_t* p = &bytes[(std::size_t(y + dy) * 64 + std::size_t(x + dx)) * 4];
                c.r += p[2] / 4.0, c.g += p[1] / 4.0, c.b += p[0] / 4.0;
            }
        return c;
    };
    // [details 0 or 2][day, night]: the crate's centre (x -0.6, y 0) and the
    // far floor (x 0.7, y -0.7).
    Colour crateSeen[2][2], floorSeen[2][2];
    for (const int path : {0, 1}) {
        SCOPED_TRACE(path == 0 ? "fixed pipeline" : "shaders");
        textures.setup.details = path == 0 ? 0 : 2;
        testing_support::CameraScene world{{floor, crate}, sets};
        LightSetLibrary library;
        testing_support::ScopedCoreMember<LightSetLibrary> useSets{gameCore.lightSets, &library};
        ASSERT_TRUE(library.initialize());
        Scene& scene = *world.scene;
        scene.setSkyLightMode(1);

        // The lamp's record as a model file carries it: attenuated, radius
        // 0.3, "day" by day and "nighttime" at night; loaded in the display
        // mode it lights in.
        std::unique_ptr<Y3Light> source = Y3Light::create(0);
        const std::string name = "crate_lamp_" + std::to_string(path);
        copyName128(source->name, name.c_str());
        source->flags |= kY3LightAttenuated;
        for (float& c : source->colour) c = 0.5f;
        source->radius = 0.3f;
        copyName128(source->lightSets[1], "day");
        copyName128(source->lightSets[3], "nighttime");
        Matrix34 lampAt = matrix34Identity();
        lampAt.m[9] = -0.6f, lampAt.m[10] = 0.0f, lampAt.m[11] = 0.4f;
        source->setPose(lampAt);
        MemoryStream stored;
        ASSERT_GT(source->write(stored), 0);
        stored.setPosition(0);
        ASSERT_GT(Y3Light::read(stored, source), 0);
        const Y3LightData* record = loadLightResource("crate", *source, false);
        ASSERT_NE(record, nullptr);
        Light* lamp = scene.addLight(name.c_str(), record->name, false);
        ASSERT_NE(lamp, nullptr);
        if (!lamp->onStack()) {
            ASSERT_TRUE(lamp->push()) << allLines();
        }
        lamp->updatePhase0(CurrentTime{}, 0);

        Matrix34 crateAt = matrix34Identity();
        crateAt.m[9] = -0.6f, crateAt.m[11] = 0.45f;
        std::vector<Model*> models;
        for (const auto& [resource, pose] : {std::pair{"floor", matrix34Identity()}, {"tile", crateAt}}) {
            auto* model = static_cast<Model*>(scene.createModel(resource, resource, pose, 0));
            ASSERT_NE(model, nullptr) << allLines();
            ASSERT_TRUE(model->push()) << allLines();
            model->stateWords[0] |= kModelDrawnThisFrame;
            ASSERT_TRUE(model->updateDeferred());
            ASSERT_EQ(model->elements.at(0).lights.size(), 1u) << resource << allLines();
            models.push_back(model);
        }
        for (const int night : {0, 1}) {
            scene.setSkyLightMode(night ? 3 : 1);
            // The scene's lighting changed: its lights and models take the
            // sets of the time of day.
            scene.invalidateLighting();
            lamp->updatePhase0(CurrentTime{}, 0);
            for (Model* model : models) EXPECT_STREQ(model->lightSetName, night ? "harbour_night" : "harbour_day");
            ASSERT_NE(lamp->lightSet, nullptr);
            EXPECT_STREQ(lamp->lightSet->name, night ? "nighttime" : "day");
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            device->BeginScene();
            for (Model* model : models) EXPECT_TRUE(model->elements.at(0).render()) << allLines();
            device->EndScene();
            std::vector<std::uint8_t> bytes;
            D3DSURFACE_DESC desc{};
            readBack(bytes, desc);
            ASSERT_EQ(bytes.size(), std::size_t(64) * 64 * 4);
            crateSeen[path][night] = at(bytes, 12, 31);
            floorSeen[path][night] = at(bytes, 53, 53);
        }
        for (Model* model : models) scene.deleteModel(model);
    }
    for (int night : {0, 1}) {
        SCOPED_TRACE(night ? "night" : "day");
        const float* ambient = night ? nightAmbient : dayAmbient;
        for (int path : {0, 1}) {
            // Within the sphere the light adds to the ambient colour; the far
            // floor has the set's ambient colour only, below the texture's
            // full grey.
            EXPECT_GT(crateSeen[path][night].b, floorSeen[path][night].b + 30) << path;
            EXPECT_NEAR(floorSeen[path][night].r, 120 * ambient[0], 6) << path;
            EXPECT_NEAR(floorSeen[path][night].g, 120 * ambient[1], 6) << path;
            EXPECT_NEAR(floorSeen[path][night].b, 120 * ambient[2], 6) << path;
        }
        // Both paths agree in both regions.
        EXPECT_NEAR(crateSeen[0][night].r, crateSeen[1][night].r, 12);
        EXPECT_NEAR(crateSeen[0][night].g, crateSeen[1][night].g, 12);
        EXPECT_NEAR(crateSeen[0][night].b, crateSeen[1][night].b, 12);
        EXPECT_NEAR(floorSeen[0][night].g, floorSeen[1][night].g, 6);
    }
    // The night set keeps a quarter of the red and half the green the day
    // set lets through, and all of the blue; the far floor is darker at
    // night.
    for (int path : {0, 1}) {
        EXPECT_LT(floorSeen[path][1].r + floorSeen[path][1].g + floorSeen[path][1].b + 30,
                  floorSeen[path][0].r + floorSeen[path][0].g + floorSeen[path][0].b)
            << path;
        auto added = [&](int night, double Colour::*channel) {
            return crateSeen[path][night].*channel - floorSeen[path][night].*channel;
        };
        EXPECT_NEAR(added(1, &Colour::r) / added(0, &Colour::r), 0.25, 0.1) << path;
        EXPECT_NEAR(added(1, &Colour::g) / added(0, &Colour::g), 0.5, 0.1) << path;
        EXPECT_NEAR(added(1, &Colour::b) / added(0, &Colour::b), 1.0, 0.1) << path;
    }
}
