// Particle effects as the packages hand them over: written by the effect
// tool, read through the particle database on first use.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "effects/ParticleData.h"
#include "foundation/Log.h"
#include "particle/ParticleWriter.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"

namespace {

using testing_support::FixturePackage;

// Lines before the first `layer` describe the effect, and each `layer` line opens a new layer that
// takes the lines after it. Most values here differ from one another and from plain defaults, so a
// field read from the wrong place shows up in the checks below. `sparks` sets little, to show that
// nothing leaks into it from `plume`.
const char* const kSmoke = R"(# a smoke plume
name smoke
sound smoke_hiss
kind 1
limit 50
replace 2
killbox 1 -1 0 -1 1 4 1
worldspace 1
timescale 0.5
renderkey 3
detail 2
scale 1.5
layer plume
period 2 0.5
loop 0
box -0.5 0 -0.5 0.5 0.25 0.5
spread 0.1 0.2 0.3
velocity 0 1 0 0 3 0
speed 0.5 1.5
lifetime 1 3
rate 10
size 0.5 2
color 1 1 1 1 0.5 0.5 0.5 0
drag 0.25 4
gravity -0.5
frames 4 2
framemode 1 8 12
mirror 1 0
blend 2
texture fx_smoke
tint 0.9 0.8 0.7 0.6
layer sparks
sphere 0.5 1
blend 1
)";

// Turns a description into file bytes through the same writer the tool uses. An empty result means
// the writer refused the text, and its error is then printed. The check is an EXPECT because
// ASSERT macros need a function returning void, so the caller carries on with the empty string.
std::string effectBytes(const std::string& text) {
    std::string error;
    std::string bytes = particle_tools::effectFileBytes(text, error);
    EXPECT_FALSE(bytes.empty()) << error;
    return bytes;
}

// Overwrites bytes in place and leaves the length alone, so every later offset stays valid.
// Callers name T explicitly, since its size decides how many bytes change. The copy goes through
// memcpy because the offsets need not be aligned for T. Nothing checks the range: `at + sizeof(T)`
// must lie within the string.
template <class T>
void poke(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof(value));
}

// Offsets in the file of a one-layer effect named "x" without sound.
constexpr std::size_t kLimits = 2 + 1 + 2 + 2 + 4 + 4;
// kLimits is 15: three strings with two-byte lengths, of which only the name has a character, then
// two four-byte values. The render block therefore starts at 67. A longer name or a sound would
// shift this and every offset after it.
constexpr std::size_t kRender = kLimits + 52;
constexpr std::size_t kLayerCount = kRender + 28;
// 99 for the effect described above: the four-byte layer count sits at 95 and the first layer
// follows it directly.
constexpr std::size_t kLayer = kLayerCount + 4;
constexpr std::size_t kLife = kLayer + 14616;
constexpr std::size_t kAtlas = kLife + 12184;
constexpr std::size_t kMaterial = kAtlas + 40;

// A table spreads 100 keys evenly over 0 to 1, so key k lies at k / 99. For t = 0.5 the position
// is 49.5, halfway between key 49 (98) and key 50 (100), which gives 99. Times outside 0 to 1 take
// the value of the nearest end key.
TEST(ParticleData, KeyedTablesInterpolateBetweenTheirTwoNearestKeys) {
    ParticleTable table{};
    for (int k = 0; k < 100; ++k) table[k] = k * 2.0;
    // Breaks the straight line in the last segment only. Halfway between key 98 (196) and key 99
    // (500) the value must be 348, which a lookup using the wrong pair of keys would miss.
    table[99] = 500.0;
    const struct {
        double t, value;
    } cases[] = {
        {0.0, 0.0}, {-1.0, 0.0}, {0.5, 99.0}, {10.0 / 99.0 + 0.25 / 99.0, 20.5}, {98.5 / 99.0, 196.0 + 0.5 * 304.0},
        {1.0, 500.0}, {7.0, 500.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(particleTableValue(table, c.t), c.value, 1e-9) << "t " << c.t;
}

TEST(ParticleData, WrittenEffectsLoadFromThePackagesWithEveryField) {
    testing_support::TempDir dir;
    FixturePackage package;
    package.files = {{".effect", "smoke", effectBytes(kSmoke), ""},
                     {".effect", "empty", effectBytes("kind 0\n"), ""}};
    // The data root has to be on disk before the package database is built, and the database has
    // to be built before the manager's first acquire looks for an effect.
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    ParticleDataManager manager;
    EXPECT_EQ(manager.typeNumber(), 8);
    EXPECT_STREQ(manager.title(), "Particles Database");
    EXPECT_STREQ(manager.compiledExtension(), ".xls-effect");

    ParticleEffect* effect = manager.acquire("smoke");
    ASSERT_NE(effect, nullptr);
    // A second acquire returns the same object, so users of one effect share a single copy.
    EXPECT_EQ(manager.acquire("smoke"), effect);
    EXPECT_STREQ(effect->name, "smoke");
    EXPECT_STREQ(effect->sound, "smoke_hiss");
    EXPECT_EQ(effect->secondName[0], '\0');
    EXPECT_EQ(effect->kind, kParticleKindEmitted);
    EXPECT_EQ(effect->limits.pointLimit, 50);
    EXPECT_EQ(effect->limits.replaceMethod, 2);
    // `killbox` gives the mode first, then the three minimum and the three maximum coordinates, so
    // the 4 is the maximum's second component.
    EXPECT_EQ(effect->limits.killBoxMode, 1);
    EXPECT_FLOAT_EQ(effect->limits.killBoxMin[0], -1.0f);
    EXPECT_FLOAT_EQ(effect->limits.killBoxMax[1], 4.0f);
    EXPECT_EQ(effect->limits.worldSpace, 1);
    EXPECT_FLOAT_EQ(effect->render.timeScale, 0.5f);
    EXPECT_EQ(effect->render.renderKey, 3);
    EXPECT_EQ(effect->render.detailLevel, 2);
    EXPECT_FLOAT_EQ(effect->render.baseScale, 1.5f);
    ASSERT_EQ(effect->layers.size(), 2u);

    const ParticleLayerData& plume = *effect->layers[0];
    EXPECT_STREQ(plume.emission.name, "plume");
    EXPECT_FLOAT_EQ(plume.emission.period, 2.0f);
    EXPECT_FLOAT_EQ(plume.emission.periodJitter, 0.5f);
    EXPECT_EQ(plume.emission.loop, 0);
    EXPECT_EQ(plume.emission.shape, 0);
    EXPECT_FLOAT_EQ(plume.emission.boxMax[1], 0.25f);
    EXPECT_FLOAT_EQ(plume.emission.spread[2], 0.3f);
    // `velocity 0 1 0 0 3 0` runs from the first triple to the second: y goes from 1 to 3 and is 2
    // halfway.
    EXPECT_NEAR(particleTableValue(plume.emission.velocityY, 0.5), 2.0, 1e-6);
    EXPECT_NEAR(particleTableValue(plume.emission.speedMax, 0.3), 1.5, 1e-6);
    EXPECT_NEAR(particleTableValue(plume.emission.lifetimeMin, 0.7), 1.0, 1e-6);
    // Ten points a second: the curves count 10 per second of the period
    // by the end of it.
    EXPECT_NEAR(particleTableValue(plume.emission.curveA, 1.0), 10.0, 1e-6);
    EXPECT_NEAR(particleTableValue(plume.emission.curveB, 0.5), 5.0, 1e-6);
    EXPECT_NEAR(particleTableValue(plume.life.size, 1.0), 2.0, 1e-6);
    // `color` lists the start colour and then the end colour, alpha last in each, so alpha falls
    // from 1 to 0 and is 0.5 at half the life.
    EXPECT_NEAR(particleTableValue(plume.life.alpha, 0.5), 0.5, 1e-6);
    EXPECT_NEAR(particleTableValue(plume.life.red, 0.0), 1.0, 1e-6);
    EXPECT_FLOAT_EQ(plume.life.drag, 0.25f);
    EXPECT_EQ(plume.life.dragMode, 4);
    EXPECT_FLOAT_EQ(plume.life.gravity, -0.5f);
    EXPECT_EQ(plume.life.frameMode, 1);
    EXPECT_FLOAT_EQ(plume.life.frameSpeedMax, 12.0f);
    EXPECT_EQ(plume.life.randomHorizontalMirror, 1);
    EXPECT_EQ(plume.life.randomVerticalMirror, 0);
    EXPECT_EQ(plume.atlas.blendMode, 2);
    EXPECT_EQ(plume.atlas.rows, 4);
    EXPECT_EQ(plume.atlas.columns, 2);
    // Cell sizes are fractions of the texture: 4 rows give a height of 1/4 and 2 columns a width
    // of 1/2.
    EXPECT_FLOAT_EQ(plume.atlas.cellHeight, 0.25f);
    EXPECT_FLOAT_EQ(plume.atlas.cellWidth, 0.5f);
    EXPECT_TRUE(plume.material.links[0].enabled);
    EXPECT_STREQ(plume.material.links[0].baseName(), "fx_smoke");
    EXPECT_FLOAT_EQ(plume.tint[3], 0.6f);

    const ParticleLayerData& sparks = *effect->layers[1];
    EXPECT_STREQ(sparks.emission.name, "sparks");
    EXPECT_EQ(sparks.emission.shape, 1);
    EXPECT_FLOAT_EQ(sparks.emission.outerRadius, 1.0f);
    EXPECT_EQ(sparks.atlas.blendMode, 1);
    // Without a `texture` line the layer's first material link stays disabled.
    EXPECT_FALSE(sparks.material.links[0].enabled);

    // No layers and an empty name: nothing more is read.
    ParticleEffect* empty = manager.acquire("empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->kind, kParticleKindFixedQuads);
    EXPECT_TRUE(empty->layers.empty());
    EXPECT_EQ(empty->name[0], '\0');

    // Releasing the record drops the effect; the next use reads it again.
    manager.getOrCreate("smoke", true)->release();
    // The record itself outlives the release and only its object is gone, which is why acquire can
    // fill it again.
    EXPECT_FALSE(manager.getOrCreate("smoke", true)->hasObject());
    ASSERT_NE(manager.acquire("smoke"), nullptr);
    EXPECT_EQ(manager.acquire("absent"), nullptr);
}

// Each case damages its own copy of one good file, and all copies go into a single package. Every
// refusal must leave no object, log the general header failure and, where the case gives a
// message, log that too.
TEST(ParticleData, DamagedEffectsAreRefusedWithTheirMessages) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. They may change
        // the length as well as the contents.
        void (*damage)(std::string&);
        const char* message;  // null: the stream's own failure
    };
    // Offsets into tables count in doubles: `8 * 40` is key 40 of the red table. Alpha begins at
    // 7376, which is 4976 plus three tables of 800 bytes. The messages also show the defaults of
    // the good file: period 1, jitter 0, one row and one column.
    const Case cases[] = {
        {"name past the end", [](std::string& b) { b.resize(2); }, nullptr},
        {"name longer than its field", [](std::string& b) { poke<std::uint16_t>(b, 0, 300); }, nullptr},
        {"cut in the limits", [](std::string& b) { b.resize(kLimits + 20); }, nullptr},
        {"cut in the render block", [](std::string& b) { b.resize(kRender + 27); }, nullptr},
        {"no layer count", [](std::string& b) { b.resize(kLayerCount + 2); }, nullptr},
        {"layer count past the end", [](std::string& b) { poke<std::uint32_t>(b, kLayerCount, 2); },
         "2 layers do not fit in the"},
        {"huge layer count", [](std::string& b) { poke<std::uint32_t>(b, kLayerCount, 0xFFFFFFFFu); },
         "4294967295 layers do not fit in the"},
        {"cut in the emission block", [](std::string& b) { b.resize(kLayer + 9000); }, nullptr},
        {"cut in the material head", [](std::string& b) { b.resize(kMaterial + 60); }, "1 layers do not fit in the"},
        {"cut in the last parameter", [](std::string& b) { b.resize(b.size() - 1); }, "layer 0 is damaged"},
        {"texture record broken", [](std::string& b) { poke<std::uint32_t>(b, kMaterial + 116 + 1, 7); },
         "layer 0 is damaged"},
        {"period of 0", [](std::string& b) { poke<float>(b, kLayer + 9800, 0.0f); },
         "layer 0: the emission period 0 with jitter 0 can reach 0"},
        {"jitter as long as the period", [](std::string& b) { poke<float>(b, kLayer + 9804, -1.0f); },
         "layer 0: the emission period 1 with jitter -1 can reach 0"},
        {"zero rows", [](std::string& b) { poke<std::int32_t>(b, kAtlas + 8, 0); },
         "layer 0: the atlas has 0 rows and 1 columns"},
        {"negative columns", [](std::string& b) { poke<std::int32_t>(b, kAtlas + 20, -3); },
         "layer 0: the atlas has 1 rows and -3 columns"},
        // Colours end packed into bytes: a table value or tint that is no
        // number is refused.
        {"red not a number", [](std::string& b) { poke<double>(b, kLife + 4976 + 8 * 40, -std::nan("")); },
         "layer 0: the red table holds -nan"},
        {"alpha not a number", [](std::string& b) { poke<double>(b, kLife + 7376, std::nan("")); },
         "layer 0: the alpha table holds nan"},
        {"tint not a number", [](std::string& b) { poke<float>(b, b.size() - 12 - 8, std::nanf("")); },
         "layer 0: the tint holds nan"},
    };
    testing_support::TempDir dir;
    FixturePackage package;
    // The name must be the single letter x and there must be no sound, or the offsets above no
    // longer fit.
    const std::string good = effectBytes("name x\nlayer a\ntexture t\n");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        std::string bytes = good;
        cases[i].damage(bytes);
        package.files.push_back({".effect", "fx_d" + std::to_string(i), bytes, ""});
    }
    package.files.push_back({".effect", "fx_good", good, ""});
    // Colours far out of 0 to 1 are drawn saturated: the effect is read.
    std::string bright = effectBytes("name x\nlayer a\ncolor 2000 1 1 1 -1e30 0 0 1\ntint 5000 1 1 1\n");
    // Puts an infinity four bytes before the float that the tint case turns into NaN. Infinity
    // must load, while NaN must not.
    poke<float>(bright, bright.size() - 12 - 12, HUGE_VALF);
    package.files.push_back({".effect", "fx_bright", bright, ""});
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());
    ParticleDataManager manager;
    // The undamaged file has to load first; otherwise the refusals below would prove nothing about
    // the damage.
    ASSERT_NE(manager.acquire("fx_good"), nullptr);
    ASSERT_NE(manager.acquire("fx_bright"), nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The index ties the file to its case, so both loops must walk `cases` in the same order.
        const std::string name = "fx_d" + std::to_string(i);
        testing_support::LargestAllocation largest;
        EXPECT_EQ(manager.acquire(name.c_str()), nullptr);
        // A damaged count must not decide how much memory is requested. With 4294967295 layers
        // claimed, the refusal has to come before any storage is sized by that number; the bound
        // is 1 MiB.
        EXPECT_LT(largest.bytes(), 1u << 20);
        EXPECT_FALSE(manager.getOrCreate(name.c_str(), true)->hasObject());
        EXPECT_TRUE(packages.log().contains("Fail read particle data [" + name + "] header"));
        if (c.message) {
            // The lambda after `<<` runs only when the check fails, and then prints the whole log.
            EXPECT_TRUE(packages.log().contains("Particle effect [" + name + "]: " + c.message)) << [&] {
                std::string all;
                for (const LogRecord& r : packages.log().records()) all += r.text + "\n";
                return all;
            }();
        }
        // Refused for good: a second use does not read it again.
        EXPECT_EQ(manager.acquire(name.c_str()), nullptr);
    }
}

// Effects come from the effect tool only: the import slot writes nothing.
TEST(ParticleData, ImportTouchesNoFileAndFails) {
    testing_support::ScopedGameCore core;
    testing_support::TempDir dir;
    const std::string source = dir.file("smoke.xls");
    // The source really exists, so the failure below cannot come from a missing file.
    ASSERT_TRUE(testing_support::writeFile(source, "source table"));
    ParticleDataManager manager;
    EXPECT_FALSE(manager.compileFromSource(source.c_str()));
    EXPECT_EQ(testing_support::readFile(source), "source table");
    EXPECT_TRUE(core.log().contains("Particle: Can't import [" + source + "]"));
}

// Line numbers count from 1, and the known words depend on the section: `period` is valid inside a
// layer but unknown before the first one. A refused description yields no bytes at all, and the
// error names the offending line.
TEST(ParticleWriter, WrongDescriptionsNameTheirLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"period 1\n", "line 1: unknown effect line 'period'"},
        {"layer a\nperiod one\n", "line 2: 'period' takes numbers a float holds"},
        {"layer a\nbox 1 2 3\n", "line 2: 'box' takes 6 numbers"},
        {"layer a\ncurves 1 2\n", "line 2: 'curves' takes one or two numbers, '/', one or two numbers"},
        {"layer a\nwobble 1\n", "line 2: unknown layer line 'wobble'"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(particle_tools::effectFileBytes(c.text, error).empty()) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
