// Water drawn on the GL backend of our Direct3D 9 with the shader package
// built at test time, at game times apart: each kind of water moves as the
// data page says, at every water setting with shaders.
#include "model/ModelDrawGLFixture.h"
#include "platform/Time.h"

namespace {

// The frame's size: the pond covers most of it.
constexpr UINT kSize = 256;

class WaterMotionGLTest : public ModelDrawGLTest {
protected:
    WaterMotionGLTest() { parameters = windowed(kSize, kSize); }

    void SetUp() override {
        ModelDrawGLTest::SetUp();
        if (HasFatalFailure()) return;

        // The pond seen from above and in front at once: x across the
        // picture, z (far) up it, and its height y lifting it up the
        // picture as well, 0.25 of the picture a metre; the eye 20 m
        // above it, looking down on it nearly head-on.
        D3DMATRIX& m = render->shaders().frame.projection;
        std::memset(&m, 0, sizeof m);
        m.m[0][0] = 1.0f / 2.2f;
        m.m[1][1] = 0.5f;
        m.m[2][1] = 0.2f;
        m.m[3][2] = 0.5f;
        m.m[3][3] = 1.0f;
        D3DMATRIX& eye = render->shaders().frame.viewInverse;
        std::memset(&eye, 0, sizeof eye);
        for (int i = 0; i < 4; ++i) eye.m[i][i] = 1.0f;
        eye.m[3][1] = 20.0f;

        // Flat normal and wave maps (no ripple of their own), a light sky.
        textures.files["water20_normal.dds"] = solid(128, 128, 255);
        textures.files["water20_wave.dds"] = solid(128, 128, 128);
        textures.files["sky_main.dds"] = solid(200, 200, 200);
        textures.files["across.dds"] = halves(true);
        textures.files["along.dds"] = halves(false);
        textures.files["plain.dds"] = solid(230, 230, 230);
        render->textures.allocated = true;
        ASSERT_TRUE(sky.open(SkyClear));

        // The pond of the data page, 4 m across at y 0, its texture once
        // over it.
        const WaterVertex quad[6] = {
            {-2, 0, -2, 0, 1, 0, 0xFFFFFFFFu, 0, 0}, {2, 0, 2, 0, 1, 0, 0xFFFFFFFFu, 1, 1},
            {2, 0, -2, 0, 1, 0, 0xFFFFFFFFu, 1, 0},  {-2, 0, -2, 0, 1, 0, 0xFFFFFFFFu, 0, 0},
            {-2, 0, 2, 0, 1, 0, 0xFFFFFFFFu, 0, 1},  {2, 0, 2, 0, 1, 0, 0xFFFFFFFFu, 1, 1}};
        element.world = identityMatrix();
        element.lods.push_back(level(6, quad));
    }

    void TearDown() override {
        sky.close();
        element.lods.clear();
        ModelDrawGLTest::TearDown();
    }

    // Its first half (u below 0.5 when across, v below 0.5 when not) light,
    // the other dark.
    static std::vector<std::uint8_t> halves(bool across) {
        constexpr UINT size = 64;
        texture_tools::DdsImage image;
        image.width = image.height = size;
        std::vector<std::uint8_t> texels(std::size_t(size) * size * 4, 0);
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x) {
                const bool light = (across ? x : y) < size / 2;
                std::uint8_t* t = &texels[(std::size_t(y) * size + x) * 4];
                t[0] = t[1] = t[2] = light ? 230 : 20;
                t[3] = 255;
            }
        image.blocks.push_back(texels);
        return texture_tools::writeDds(image);
    }

    // The water setting, as the player's options give it.
    struct Setting {
        const char* name;
        int details, water;
    };

    // The pond as water of a kind with a colour texture, drawn at a game
    // time through the element dispatcher; the frame's grey levels.
    std::vector<float> draw(std::uint32_t kind, const char* texture, const Setting& setting, double seconds) {
        textures.setup.details = setting.details;
        textures.setup.water = setting.water;
        textures.setup.waterReflection = 0;
        MaterialData stored;
        stored.head.kind = kind;
        stored.links[0].init(texture);
        material.release();
        material.setupFromData(stored);
        EXPECT_TRUE(material.allocate()) << allLines();
        for (int c = 0; c < 3; ++c)
            material.colours[0][c] = 1.0f, material.colours[1][c] = 1.0f, material.colours[3][c] = 0.2f;
        material.colours[0][3] = material.colours[1][3] = material.colours[3][3] = 1.0f;
        // The game clock follows the world clock, which reads its time of
        // the last step plus what passed since: the step just taken.
        clocks.worldTime.time = seconds;
        clocks.worldTime.counterFrequency = platform::performanceFrequency();
        clocks.worldTime.lastCounter = platform::performanceCounter();
        render->shaders().resetFrame();
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        device->BeginScene();
        EXPECT_TRUE(Model::drawElementKind(element, -1)) << allLines();
        device->EndScene();
        IDirect3DSurface9* back = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
        std::vector<std::uint8_t> bytes;
        D3DSURFACE_DESC desc{};
        EXPECT_TRUE(back && platform::d3d9::readSurface(back, bytes, desc));
        if (back) back->Release();
        std::vector<float> grey(std::size_t(kSize) * kSize, 0.0f);
        if (desc.Width != kSize || bytes.size() < grey.size() * 4) return grey;
        for (std::size_t i = 0; i < grey.size(); ++i)
            grey[i] = (bytes[i * 4] + bytes[i * 4 + 1] + bytes[i * 4 + 2]) / 3.0f;
        return grey;
    }

    // The pond's place in the picture: column of u, row of v (of the
    // water at rest).
    static float column(float u) { return kSize / 2.0f * (1.0f + (4.0f * u - 2.0f) / 2.2f); }
    static float row(float v) { return kSize / 2.0f * (1.0f - 0.2f * (4.0f * v - 2.0f)); }

    // How far the texture of "across" (or "along") has moved in u (v), in
    // texture units: its edge at 0.5 measured by the light share of the
    // band from 0.35 to 0.6 (a share of 0.6 at rest), its light and dark
    // levels taken from the middle of either half. Positive: the picture
    // moved toward smaller u (v).
    static float shift(const std::vector<float>& grey, bool across) {
        double light = 0.0, dark = 0.0, band = 0.0;
        int lightCount = 0, darkCount = 0, bandCount = 0;
        for (int a = 0; a < 40; ++a) {
            // 40 lines across the pond's middle (v, or u, 0.3 to 0.7).
            const float w = 0.3f + 0.01f * a;
            auto at = [&](float t) {
                const float u = across ? t : w, v = across ? w : t;
                const int x = int(column(u)), y = int(row(v));
                return grey[std::size_t(y) * kSize + std::size_t(x)];
            };
            for (float t = 0.12f; t < 0.28f; t += 0.005f) light += at(t), ++lightCount;
            for (float t = 0.67f; t < 0.83f; t += 0.005f) dark += at(t), ++darkCount;
            // The band one pixel a step.
            const bool u = across;
            const float from = u ? column(0.35f) : row(0.6f), to = u ? column(0.6f) : row(0.35f);
            for (int p = int(std::lround(from)); p < int(std::lround(to)); ++p) {
                const int x = u ? p : int(column(w)), y = u ? int(row(w)) : p;
                band += grey[std::size_t(y) * kSize + std::size_t(x)], ++bandCount;
            }
        }
        const double l = light / lightCount, d = dark / darkCount, b = band / bandCount;
        if (l - d < 30.0) return 1000.0f;  // no texture to see
        const double share = (b - d) / (l - d);
        // The light part of the band reaches from 0.35 to 0.5 - shift.
        return float((0.6 - share) * 0.25);
    }

    // The row of the pond's far edge in the column of u 0.5: the first row
    // from the top whose grey is half the water's, interpolated.
    static float farEdge(const std::vector<float>& grey) {
        const int x = int(column(0.5f));
        const float water = grey[std::size_t(row(0.5f)) * kSize + std::size_t(x)];
        float previous = grey[std::size_t(x)];
        for (UINT y = 1; y < kSize; ++y) {
            const float g = grey[std::size_t(y) * kSize + std::size_t(x)];
            if (g >= water / 2.0f) return float(y) - (g - water / 2.0f) / std::max(g - previous, 1e-3f);
            previous = g;
        }
        return -1.0f;
    }

    const Setting kSettings[3] = {{"water low", 1, 0}, {"water normal", 1, 1}, {"water high", 2, 2}};

    TimeCore clocks;
    testing_support::ScopedCoreMember<TimeCore> useClocks{gameCore.clocks, &clocks};
    testing_support::CurrentSkyScene sky;
    ModelElement element;
};

}  // namespace

// A lake's ripples sway to and fro: over nine seconds its texture moves
// one way and back the other, a little either way of where it rests (it
// rests at time 0), never far, and it stays level.
TEST_F(WaterMotionGLTest, ALakesRipplesSwayToAndFro) {
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        const float rest = farEdge(draw(26, "plain", setting, 0.0));
        for (bool across : {true, false}) {
            SCOPED_TRACE(across ? "along u" : "along v");
            const char* texture = across ? "across" : "along";
            const float start = shift(draw(26, texture, setting, 0.0), across);
            ASSERT_LT(std::fabs(start), 0.01f) << "at rest at time 0";
            float least = 0.0f, most = 0.0f;
            for (double t = 1.0; t <= 9.0; t += 1.0) {
                const float s = shift(draw(26, texture, setting, t), across);
                ASSERT_LT(std::fabs(s), 0.07f) << "at " << t << " s";
                least = std::min(least, s), most = std::max(most, s);
            }
            EXPECT_GT(most, 0.015f) << "never swayed one way";
            EXPECT_LT(least, -0.015f) << "never swayed back the other";
        }
        for (double t : {2.0, 6.0}) EXPECT_NEAR(farEdge(draw(26, "plain", setting, t)), rest, 0.5) << t << " s";
    }
}

// A river's texture flows along its v coordinate: steadily on, the same
// way each second, and not across it; the river stays level.
TEST_F(WaterMotionGLTest, ARiversTextureFlowsAlongV) {
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        const float rest = farEdge(draw(27, "plain", setting, 0.0));
        float previous = shift(draw(27, "along", setting, 0.0), false);
        ASSERT_LT(std::fabs(previous), 0.01f);
        for (double t = 0.5; t <= 2.0; t += 0.5) {
            const float s = shift(draw(27, "along", setting, t), false);
            EXPECT_GT(s - previous, 0.01f) << "at " << t << " s, from " << previous << " to " << s;
            previous = s;
            EXPECT_LT(std::fabs(shift(draw(27, "across", setting, t), true)), 0.01f) << "across, at " << t << " s";
            EXPECT_NEAR(farEdge(draw(27, "plain", setting, t)), rest, 0.5) << t << " s";
        }
    }
}

// A sea's surface rises and falls in a swell: its far edge stands above
// where the lake's lies at some times and below it at others.
TEST_F(WaterMotionGLTest, ASeasSurfaceRisesAndFallsInASwell) {
    for (const Setting& setting : kSettings) {
        SCOPED_TRACE(setting.name);
        const float level = farEdge(draw(26, "plain", setting, 0.0));
        ASSERT_NEAR(level, row(1.0f), 1.5f) << "the lake's far edge";
        float highest = level, lowest = level;
        for (double t = 0.0; t <= 9.0; t += 1.0) {
            const float edge = farEdge(draw(28, "plain", setting, t));
            ASSERT_GE(edge, 0.0f) << t << " s";
            highest = std::min(highest, edge), lowest = std::max(lowest, edge);
        }
        // Rows run down the picture: up is a smaller row.
        EXPECT_LT(highest, level - 2.0f) << "never rose";
        EXPECT_GT(lowest, level + 2.0f) << "never fell";
    }
}
