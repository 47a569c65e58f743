// Model elements drawn without shaders (details minimum) on the GL backend
// of our Direct3D 9, beside the same elements drawn through the shaders:
// the fixed-function paths keep the world's colours and its night.
#include "model/ModelDrawGLFixture.h"

namespace {

class FixedPipelineGLTest : public ModelDrawGLTest {
protected:
    // The element drawn through the kind paths (light -1 for none) into a
    // cleared frame: the mean colour of the frame's middle.
    Rgb drawKind(ModelElement& element, int light) {
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        ModelDrawGLTest::drawKind(element, light, bytes, desc);
        if (desc.Width < 48 || bytes.size() < std::size_t(desc.Width) * 48 * 4) return {-1, -1, -1};
        long sum[3] = {};
        long count = 0;
        for (UINT y = 16; y < 48; ++y)
            for (UINT x = 16; x < 48; ++x, ++count)
                for (int c = 0; c < 3; ++c) sum[c] += bytes[(std::size_t(y) * desc.Width + x) * 4 + 2 - c];
        return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    }

    // Grey ripple frames and flat normal and wave maps (the water's own
    // texture gives its colour), the sky's layer of a colour, the textures
    // read from then on.
    void waterFiles(std::uint8_t skyR, std::uint8_t skyG, std::uint8_t skyB) {
        for (const char* frame : {"water_ls_x0000", "water_ls_x0001", "water_ls_x0002"})
            textures.files[std::string(frame) + ".dds"] = solid(128, 128, 128);
        textures.files["water20_normal.dds"] = solid(128, 128, 255);
        textures.files["water20_wave.dds"] = solid(128, 128, 128);
        textures.files["sky_main.dds"] = solid(skyR, skyG, skyB);
        render->textures.allocated = true;
    }

    // The material of a stored kind, allocated, with a light set's ambient
    // and diffuse colours (as a model's light set gives them).
    void lightMaterial(const MaterialData& stored, const float (&ambient)[3], const float (&diffuse)[3]) {
        material.release();
        material.setupFromData(stored);
        ASSERT_TRUE(material.allocate()) << allLines();
        for (int c = 0; c < 3; ++c) {
            material.colours[0][c] = ambient[c];
            material.colours[1][c] = diffuse[c];
            material.colours[3][c] = 1.0f;
        }
        material.colours[0][3] = material.colours[1][3] = material.colours[3][3] = 1.0f;
    }

    // Within a quarter of the shaders' colour, or 15 levels, in each channel.
    static ::testing::AssertionResult nearShaders(const Rgb& minimum, const Rgb& shaders) {
        const int seen[3] = {minimum.r, minimum.g, minimum.b}, wanted[3] = {shaders.r, shaders.g, shaders.b};
        for (int c = 0; c < 3; ++c)
            if (std::abs(seen[c] - wanted[c]) > std::max(15, wanted[c] / 4))
                return ::testing::AssertionFailure() << "at minimum " << minimum.r << " " << minimum.g << " " << minimum.b
                                                     << ", with shaders " << shaders.r << " " << shaders.g << " "
                                                     << shaders.b;
        return ::testing::AssertionSuccess();
    }
};

// Water over the whole screen, its normal and white vertex colour toward
// the viewer.
constexpr WaterVertex kFacingWater[6] = {
    {-1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 0},  {1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 1, 0},
    {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 1}, {-1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 0, 1},
    {1, 1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 1, 0},   {1, -1, 0.5f, 0, 0, -1, 0xFFFFFFFFu, 1, 1}};

// The demo's light sets by day and by night: a model's ambient and diffuse
// colours.
struct Hour {
    const char* what;
    float ambient[3], diffuse[3];
};
constexpr Hour kHours[] = {{"by day", {0.25f, 0.27f, 0.32f}, {1.0f, 0.95f, 0.85f}},
                           {"by night", {0.08f, 0.09f, 0.15f}, {0.6f, 0.65f, 0.85f}}};

}  // namespace

// A red lake (kind 26) over grey ripple frames: red through the shaders at
// every water setting, and red without them too (its ripples light and
// shade its colour; the water drew the grey ripples alone). The blend of
// the ripples is grey, so the lake's hue is its colour texture's.
TEST_F(FixedPipelineGLTest, ALakeShowsItsColourWithoutShaders) {
    textures.files["lake.dds"] = solid(200, 40, 30);
    waterFiles(200, 200, 200);
    testing_support::CurrentSkyScene sky;
    ASSERT_TRUE(sky.open(SkyClear));

    // Seen from above.
    ModelElement lake;
    lake.world = identityMatrix();
    lake.lods.push_back(level(6, kFacingWater));
    MaterialData stored;
    stored.head.kind = 26;
    stored.links[0].init("lake");
    const struct {
        const char* what;
        int details, water;
    } settings[] = {{"details minimum", 0, 0}, {"water low", 1, 0}, {"water high", 2, 2}};
    for (const auto& setting : settings) {
        SCOPED_TRACE(setting.what);
        textures.setup.details = setting.details;
        textures.setup.water = setting.water;
        textures.setup.waterReflection = 0;
        material.release();
        material.setupFromData(stored);
        ASSERT_TRUE(material.allocate()) << allLines();
        for (int c = 0; c < 3; ++c)
            material.colours[0][c] = 0.5f, material.colours[1][c] = 1.0f, material.colours[3][c] = 1.0f;
        material.colours[0][3] = material.colours[1][3] = material.colours[3][3] = 1.0f;
        // Red over the grey sky it mirrors, too (its share the eye's angle
        // gives, without shaders as with them).
        const Rgb seen = drawKind(lake, -1);
        EXPECT_GT(seen.r, 40) << seen.r << " " << seen.g << " " << seen.b;
        EXPECT_GT(seen.r, seen.g + 20) << seen.r << " " << seen.g << " " << seen.b;
        EXPECT_GT(seen.r, seen.b + 20) << seen.r << " " << seen.g << " " << seen.b;
    }
    material.release();
}

// Land lit by the sun (kind 6), by day and by night: the night's light set
// gives the model a darker diffuse colour, which takes the sun's light down
// through the shaders; without them the sun lights it as much (the light
// went in at the light's own set's diffuse, whatever the model's set). Both
// paths give the same picture by day and by night.
TEST_F(FixedPipelineGLTest, TheNightsLightSetTakesTheSunDownWithoutShaders) {
    textures.files["meadow.dds"] = solid(100, 200, 60);
    render->textures.allocated = true;
    // The fixed-function light at the shaders' strength.
    IniFile ini;
    ini.getCategory("render_ffp").getVariable("fpp_diffuse_mult").setString("1");
    readLightRenderSettings(ini);
    auto sun = testing_support::makeTestLight("sun", 1, {0.5f, 0.5f, 0.5f});
    // Facing the viewer; the light travels along +z, into the screen.
    ModelElement meadow;
    meadow.world = identityMatrix();
    meadow.lights.push_back(GameObjectLink::fromObject(sun->light.get()));
    meadow.lods.push_back(level(4, kFacingQuad));
    MaterialData stored;
    stored.head.kind = 6;
    stored.links[0].init("meadow");

    // The model's light set by day and by night: ambient and diffuse.
    const struct {
        const char* what;
        float ambient, diffuse;
    } hours[] = {{"by day", 0.25f, 1.0f}, {"by night", 0.05f, 0.2f}};
    Rgb seen[2][2] = {};  // [hour][details]
    // The fixed-function pictures first: those paths leave the shaders to
    // whoever set them.
    for (int details : {0, 1}) {
        textures.setup.details = details;
        for (int h = 0; h < 2; ++h) {
            material.release();
            material.setupFromData(stored);
            ASSERT_TRUE(material.allocate()) << allLines();
            for (int c = 0; c < 3; ++c) {
                material.colours[0][c] = hours[h].ambient * hours[h].diffuse;
                material.colours[1][c] = hours[h].diffuse;
            }
            material.colours[0][3] = material.colours[1][3] = 1.0f;
            seen[h][details] = drawKind(meadow, 0);
        }
    }
    for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(hours[h].what);
        const Rgb& minimum = seen[h][0];
        const Rgb& shaders = seen[h][1];
        EXPECT_NEAR(minimum.r, shaders.r, 6) << minimum.r << " " << minimum.g << " " << minimum.b;
        EXPECT_NEAR(minimum.g, shaders.g, 6) << minimum.r << " " << minimum.g << " " << minimum.b;
        EXPECT_NEAR(minimum.b, shaders.b, 6) << minimum.r << " " << minimum.g << " " << minimum.b;
    }
    // The night is dark at minimum too.
    EXPECT_LT(seen[1][0].g * 3, seen[0][0].g) << seen[1][0].g << " by night, " << seen[0][0].g << " by day";
    material.release();
}

// A point light reaches its radius round its place without shaders too:
// one whose radius ends short of the land leaves it as dark as the shaders
// do (without shaders it lit everything at its full strength, however
// far), and one whose radius holds the land lights it on both paths. The
// light is not attenuated: no scene the writers make has one that is.
TEST_F(FixedPipelineGLTest, APointLightReachesItsRadiusWithoutShaders) {
    textures.files["meadow.dds"] = solid(100, 200, 60);
    render->textures.allocated = true;
    IniFile ini;
    ini.getCategory("render_ffp").getVariable("fpp_diffuse_mult").setString("1");
    ini.getCategory("render_ffp").getVariable("ffp_light_radius_mult").setString("1");
    readLightRenderSettings(ini);
    // The land faces the viewer, half a unit beyond the lamp.
    MaterialData stored;
    stored.head.kind = 6;
    stored.links[0].init("meadow");
    const struct {
        const char* what;
        float radius;
        bool lit;
    } lamps[] = {{"radius 0.3: short of the land", 0.3f, false}, {"radius 5: over the land", 5.0f, true}};
    for (const auto& lamp : lamps) {
        SCOPED_TRACE(lamp.what);
        auto light = testing_support::makeTestLight("lamp", 0, {0.5f, 0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}, lamp.radius);
        ModelElement land;
        land.world = identityMatrix();
        land.lights.push_back(GameObjectLink::fromObject(light->light.get()));
        land.lods.push_back(level(4, kFacingQuad));
        Rgb seen[2] = {};  // [details]
        for (int details : {0, 1}) {
            textures.setup.details = details;
            material.release();
            material.setupFromData(stored);
            ASSERT_TRUE(material.allocate()) << allLines();
            for (int c = 0; c < 3; ++c) material.colours[0][c] = 0.05f, material.colours[1][c] = 1.0f;
            material.colours[0][3] = material.colours[1][3] = 1.0f;
            seen[details] = drawKind(land, 0);
        }
        // Lit, the fixed path lights the corners alone, at a slant: it is
        // dimmer than the shaders' lit middle, but lit.
        const Rgb& minimum = seen[0];
        const Rgb& shaders = seen[1];
        if (lamp.lit) {
            EXPECT_GT(minimum.g, 30) << "at minimum " << minimum.g << ", with shaders " << shaders.g;
            EXPECT_GT(shaders.g, 30) << "at minimum " << minimum.g << ", with shaders " << shaders.g;
        } else {
            EXPECT_LT(minimum.g, 20) << "at minimum " << minimum.g << ", with shaders " << shaders.g;
            EXPECT_NEAR(minimum.g, shaders.g, 6) << "at minimum " << minimum.g << ", with shaders " << shaders.g;
        }
    }
    material.release();
}

// Each fixed-function path shows the shaders' colour, by day and by night,
// with the settings' defaults: a kind-3 surface and a kind-6 one with no
// light (the stages doubled their ambient light: twice as bright), and a
// kind-6 one in the sun (its light went in one and a half times as
// strong, and its ambient light without the surface's diffuse colour).
TEST_F(FixedPipelineGLTest, EachSurfaceShowsTheShadersColourWithoutShaders) {
    textures.files["stone.dds"] = solid(150, 140, 120);
    render->textures.allocated = true;
    auto sun = testing_support::makeTestLight("sun", 1, {0.3f, 0.25f, 0.18f});
    const struct {
        const char* what;
        std::uint32_t kind;
        bool sunlit;
    } surfaces[] = {{"kind 3", 3, false}, {"kind 6 without a light", 6, false}, {"kind 6 in the sun", 6, true}};
    for (const auto& surface : surfaces) {
        ModelElement element;
        element.world = identityMatrix();
        if (surface.sunlit) element.lights.push_back(GameObjectLink::fromObject(sun->light.get()));
        element.lods.push_back(level(4, kFacingQuad));
        MaterialData stored;
        stored.head.kind = surface.kind;
        stored.links[0].init("stone");
        for (const Hour& hour : kHours) {
            SCOPED_TRACE(std::string(surface.what) + " " + hour.what);
            Rgb seen[2] = {};  // [details]
            for (int details : {0, 1}) {
                textures.setup.details = details;
                lightMaterial(stored, hour.ambient, hour.diffuse);
                seen[details] = drawKind(element, surface.sunlit ? 0 : -1);
            }
            EXPECT_TRUE(nearShaders(seen[0], seen[1]));
            EXPECT_GT(seen[1].r + seen[1].g + seen[1].b, 20);
        }
    }
    material.release();
}

// Each kind of water (lake, river, sea) shows the shaders' colour without
// them, by day and by night, seen at a slant (the sky's reflection more
// than half of it) and head-on (none of it): the water was near black by
// day (its colour went in times its environment and ambient colours both),
// then as bright head-on as at a slant (the sky's share the same
// everywhere).
TEST_F(FixedPipelineGLTest, EachWaterShowsTheShadersColourWithoutShaders) {
    textures.files["pond.dds"] = solid(90, 150, 140);
    waterFiles(150, 180, 220);
    testing_support::CurrentSkyScene sky;
    ASSERT_TRUE(sky.open(SkyClear));
    // The eye off to the side and in front, seeing the water (facing the
    // viewer) at about 1 in 6, or straight in front of it.
    const struct {
        const char* what;
        float x;
    } eyes[] = {{"at a slant", 60.0f}, {"head-on", 0.0f}};
    ModelElement water;
    water.world = identityMatrix();
    water.lods.push_back(level(6, kFacingWater));
    for (const auto& place : eyes) {
        D3DMATRIX& eye = render->shaders().frame.viewInverse;
        eye = identityMatrix();
        eye.m[3][0] = place.x;
        eye.m[3][2] = -9.5f;
        for (std::uint32_t kind : {26u, 27u, 28u}) {
            MaterialData stored;
            stored.head.kind = kind;
            stored.links[0].init("pond");
            for (const Hour& hour : kHours) {
                SCOPED_TRACE(std::string(place.what) + " kind " + std::to_string(kind) + " " + hour.what);
                Rgb seen[2] = {};  // [details]
                for (int details : {0, 1}) {
                    textures.setup.details = details;
                    textures.setup.water = 1;
                    textures.setup.waterReflection = 0;
                    lightMaterial(stored, hour.ambient, hour.diffuse);
                    seen[details] = drawKind(water, -1);
                }
                EXPECT_TRUE(nearShaders(seen[0], seen[1]));
            }
        }
    }
    material.release();
}

// A lamp lights no farther than its radius without shaders: one of radius
// 8 adds nothing to land whose nearest corner lies 8.85 m from it (with
// the settings' defaults its light reached three times as far), and lights
// land 6 m from it as the shaders do.
TEST_F(FixedPipelineGLTest, ALampLightsNoFartherThanItsRadiusWithoutShaders) {
    textures.files["meadow.dds"] = solid(100, 200, 60);
    render->textures.allocated = true;
    MaterialData stored;
    stored.head.kind = 6;
    stored.links[0].init("meadow");
    const float dark[3] = {0.05f, 0.05f, 0.05f}, full[3] = {1.0f, 1.0f, 1.0f};
    const struct {
        const char* what;
        float nearestCorner;
        bool lit;
    } places[] = {{"nearest corner 8.85 m off", 8.85f, false}, {"nearest corner 6 m off", 6.0f, true}};
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        auto lamp = testing_support::makeTestLight("lamp", 0, {1.0f, 0.8f, 0.5f}, {0.0f, 0.0f, 1.0f}, 8.0f);
        // Before the land, on the line through its middle: the corners
        // (1, 1) off that line.
        lamp->light->pose.m[11] = 0.5f - std::sqrt(place.nearestCorner * place.nearestCorner - 2.0f);
        ModelElement land;
        land.world = identityMatrix();
        land.lights.push_back(GameObjectLink::fromObject(lamp->light.get()));
        land.lods.push_back(level(4, kFacingQuad));
        ModelElement unlit;
        unlit.world = identityMatrix();
        unlit.lods.push_back(level(4, kFacingQuad));
        Rgb seen[2] = {}, without[2] = {};  // [details]
        for (int details : {0, 1}) {
            textures.setup.details = details;
            lightMaterial(stored, dark, full);
            seen[details] = drawKind(land, 0);
            without[details] = drawKind(unlit, -1);
        }
        if (place.lit) {
            EXPECT_GT(seen[1].r, without[1].r + 20) << seen[1].r << " without the lamp " << without[1].r;
            EXPECT_TRUE(nearShaders(seen[0], seen[1]));
        } else {
            EXPECT_LE(seen[0].r, without[0].r + 2) << seen[0].r << " without the lamp " << without[0].r;
            EXPECT_LE(seen[1].r, without[1].r + 2) << seen[1].r << " without the lamp " << without[1].r;
        }
    }
    material.release();
}
