// The harbour in the rain: the drops in the hero's eyes and over the whole
// quay, the drops at his feet as he looks down, and the keeper in front of
// its wet floor (HarbourPictureFixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/HarbourPictureFixture.h"

using namespace harbour_picture;

// The hero walks to the pier's end as the main character; the steps go on
// with picture_at_pier_end when he is there.
const char* const kToPierEnd = R"(
function picture_steps()
  picture_over("picture_steps")
  demo_hero_main()
  local hero = world:object("hero")
  local control = hero ~= nil and hero:control() or nil
  if control == nil or not control:go2waypoint("pier_end") then
    msg("picture: the hero cannot walk to [pier_end]")
    world:quitGame()
    return
  end
  control:setEvent("onMoveDone", "picture_at_pier_end")
end
)";

// The step "picture_dry": the slot "dry" saved, the scene's rain turned on,
// and a second of the scene's time later the step named.
const char* const kDryThenRain = R"(
function picture_dry_then(step)
  picture_over("picture_dry")
  picture_save("dry")
  world:rain(true)
  picture_after(1.0, step)
end
)";

// Rain in the hero's eyes at the pier's end: there the view goes to his
// eyes and the weather turns to rain, and the slot "dry" is saved; the
// scene's rain turns on and a second of the scene's time later the slot
// "rain" is saved. What the rain adds to the picture is the one picture
// less the other.
const std::string kRainSteps = std::string(kToPierEnd) + kDryThenRain + R"(
function picture_at_pier_end(name, arrived)
  msg("picture: [", name, "] ", arrived and "at" or "short of", " [pier_end]")
  game:camera("[0 harbour_view]")
  world.camera = 1
  world.weather = 2
  picture_after(1.0, "picture_dry")
end
function picture_dry()
  picture_dry_then("picture_rain")
end
function picture_rain()
  picture_end("picture_rain", "rain")
end
)";

// Near the eye rain looks like rain: the drops close to the camera fade
// before they fill the view, and no streak is a slab, a band wider than a
// few pixels that the rain brightens over most of the picture's height
// (drops a hand's width from the eye, drawn as wide as at arm's length,
// stood as pale rectangles 40 to 100 pixels wide from the sky to the
// floor). With shaders the rain is drawn; without them (details minimum)
// it is not, and nothing in its place.
TEST(HarbourPicture, RainInTheHerosEyesIsNoSlab) {
    struct Setting {
        const char* name;
        const char* video;
        bool drawsRain;
    };
    const Setting settings[] = {
        {"shaders", "details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n", true},
        {"details minimum", "details = minimum\nwater = normal\nwaterReflection = no\npp_bloom = no\n", false}};
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        std::unique_ptr<GameFixture> game;
        ASSERT_TRUE(playDemo(kRainSteps, {"dry", "rain"}, game, setting.video, true));
        EXPECT_TRUE(game->log().find("msg(): picture: [hero] at [pier_end]") != std::string::npos) << game->log();
        const SlotPicture dry(game->userFile("save/dry.jpg")), rain(game->userFile("save/rain.jpg"));
        ASSERT_TRUE(dry.decoded());
        ASSERT_TRUE(rain.decoded());
        const int w = int(rain.width()), h = int(rain.height());
        ASSERT_EQ(w, 1024);
        ASSERT_EQ(int(dry.width()), w);
        // The rows of the tall span: the middle 70% of the picture.
        const int top = h * 15 / 100, bottom = h * 85 / 100;
        auto level = [](const Rgb& c) { return c.r + c.g + c.b; };
        // A column the rain brightens by 10 levels (of 765) or more over
        // nine in ten of the span's rows.
        std::vector<bool> brightened(std::size_t(w), false);
        long added = 0;
        for (int x = 0; x < w; ++x) {
            int rows = 0;
            for (int y = top; y < bottom; ++y) {
                const int step = level(rain.mean(x, y, 1, 1)) - level(dry.mean(x, y, 1, 1));
                added += step;
                if (step >= 10) ++rows;
            }
            brightened[std::size_t(x)] = rows * 10 >= (bottom - top) * 9;
        }
        int widest = 0, at = -1;
        for (int x = 0, run = 0; x < w; ++x) {
            run = brightened[std::size_t(x)] ? run + 1 : 0;
            if (run > widest) widest = run, at = x - run + 1;
        }
        EXPECT_LE(widest, 4) << "a slab " << widest << " pixels wide at x " << at << " of " << w;
        const double mean = double(added) / (double(w) * (bottom - top));
        if (setting.drawsRain) EXPECT_GT(mean, 0.5) << "no rain drawn";
        else EXPECT_LT(std::fabs(mean), 1.0) << "rain drawn without shaders";
    }
}

namespace {

// Where a point of the world lies in the harbour's view at 1024 x 768: the
// camera at (0, 5, -14), its first axis (to its left) along +x, looking
// along +z 20 degrees down, 73 degrees across, its picture a fifth less
// high than wide stretched over the 4:3 picture.
struct ViewPoint {
    int x, y;
};
ViewPoint inHarbourView(double x, double y, double z) {
    const double w = 1024.0, h = 768.0;
    const double fx = (w / 2.0) / std::tan(36.5 * 3.141592653589793 / 180.0), fy = (h / 2.0) * 1.25 * fx / (w / 2.0);
    const double depth = -0.3420 * (y - 5.0) + 0.9397 * (z + 14.0), up = 0.9397 * (y - 5.0) + 0.3420 * (z + 14.0);
    return {int(std::lround(w / 2.0 - fx * x / depth)), int(std::lround(h / 2.0 - fy * up / depth))};
}

int level(const Rgb& c) { return c.r + c.g + c.b; }

// The value a quarter of the way up the values' order.
int lowerQuartile(std::vector<int> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 4), values.end());
    return values[values.size() / 4];
}

}  // namespace

// The harbour in the rain from its view, at each setting that draws rain
// (details high and normal): the slot "dry" is saved with the weather
// turned to rain, the slot "rain" a second after the scene's rain shows.
// Nothing stands over the quay: at places all over its open stones and the
// pier's floor, drops fall through the air above the place (at least 100
// pixels that the rain brightens by 60 levels of 765 or more, in a column
// 25 pixels wide from 0.5 to 3 units up) and the floor under them is wet
// (a quarter or more of a metre's square of floor round the place
// brightened by 2 levels or more). The drops fell in three curtains with
// clear air between them, and the floor left of the view's middle and
// near the camera stayed dry (0 pixels and 0 levels at some places).
// The keeper on the pier keeps his colour in front of the wet floor: his
// legs below 0.45 units change with the rain by no more than his body above
// them does but for 8 levels in each channel, in the least changed of eight
// pictures taken 0.17 to 0.31 seconds apart (the splashes laid half a unit
// over the pier's floor, wide rings then, were drawn over them, their blue
// up by 18 to 21). A drop's streak before him is thin: what a quarter of
// his pixels change by at most is the change read, so that the streaks
// crossing his legs, many at his distance, do not read as a tint (read
// as the middle pixel's change over three pictures, they did in about one
// run in six).
TEST(HarbourPicture, RainFallsOnTheWholeQuayAndItsSplashesStayOffTheKeeper) {
    const std::string steps = std::string(kDryThenRain) + R"(
function picture_steps()
  picture_over("picture_steps")
  world.weather = 2
  picture_after(1.0, "picture_dry")
end
function picture_dry()
  picture_dry_then("picture_rain")
end
function picture_rain()
  picture_over("picture_rain")
  picture_save("rain1")
  picture_after(0.25, "picture_rain2")
end
function picture_rain2()
  picture_over("picture_rain2")
  picture_save("rain2")
  picture_after(0.25, "picture_rain3")
end
local kKeeperGaps = {0.17, 0.29, 0.23, 0.31, 0.19}
for k = 3, 8 do
  _G["picture_rain" .. k] = function()
    if k == 8 then
      picture_end("picture_rain8", "rain8")
      return
    end
    picture_over("picture_rain" .. k)
    picture_save("rain" .. k)
    picture_after(kKeeperGaps[k - 2], "picture_rain" .. (k + 1))
  end
end
)";
    const WaterSetting settings[] = {
        {"details high", "details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n"},
        {"details normal", "details = normal\nwater = normal\nwaterReflection = no\npp_bloom = no\n"}};
    // Places on the open stones (x -8 to 8, z -18 to 14) and the pier's
    // floor (x 8 to 28, z -4 to 8) in the view, clear of the crates, the
    // characters and their shadows.
    const double places[][2] = {{-4, -8},     {0, -8},    {4, -8},  {-6, -3}, {-1.5, -3.5}, {1, -4},
                                {6.5, -3.5},  {-6.5, 1.5}, {-2, 1}, {1, 1.5}, {6, 1.5},     {-4.5, 3.5},
                                {-2.5, 5},    {2.5, 5.5},  {6.5, 5}, {11, 1}};
    for (const WaterSetting& setting : settings) {
        SCOPED_TRACE(setting.name);
        std::unique_ptr<GameFixture> game;
        ASSERT_TRUE(playDemo(steps, {"dry", "rain1", "rain2", "rain3", "rain4", "rain5", "rain6", "rain7", "rain8"}, game,
                             setting.video, true));
        const SlotPicture dry(game->userFile("save/dry.jpg"));
        ASSERT_TRUE(dry.decoded());
        std::vector<std::unique_ptr<SlotPicture>> rains;
        for (const char* slot : {"rain1", "rain2", "rain3", "rain4", "rain5", "rain6", "rain7", "rain8"}) {
            rains.push_back(std::make_unique<SlotPicture>(game->userFile(std::string("save/") + slot + ".jpg")));
            ASSERT_TRUE(rains.back()->decoded()) << slot;
            ASSERT_EQ(rains.back()->width(), 1024u) << slot;
        }
        auto brightened = [&](const SlotPicture& rain, int x, int y) {
            return level(rain.mean(std::uint32_t(x), std::uint32_t(y), 1, 1)) -
                   level(dry.mean(std::uint32_t(x), std::uint32_t(y), 1, 1));
        };
        for (const auto& place : places) {
            SCOPED_TRACE(testing::Message() << "the place at x " << place[0] << ", z " << place[1]);
            const ViewPoint floor = inHarbourView(place[0], 0.0, place[1]);
            const int top = inHarbourView(place[0], 3.0, place[1]).y, bottom = inHarbourView(place[0], 0.5, place[1]).y;
            // The floor's wetness: the share of a metre's square of floor
            // round the place (some splashes wide, however near the camera)
            // that the rain brightens by 2 levels or more, in the wettest of
            // the three frames (a frame may catch a place between splashes).
            // The splashes' rings cover a half of the floor or more; a dry
            // floor shows only the streaks of drops falling before it.
            const int left = inHarbourView(place[0] + 0.5, 0.0, place[1]).x,
                      right = inHarbourView(place[0] - 0.5, 0.0, place[1]).x;
            const int far = inHarbourView(place[0], 0.0, place[1] + 0.5).y,
                      near = inHarbourView(place[0], 0.0, place[1] - 0.5).y;
            double wettest = 0.0;
            int streaks = 0;
            for (std::size_t r = 0; r < 3; ++r) {
                const SlotPicture& rain = *rains[r];
                int wet = 0, seen = 0;
                for (int y = far; y <= near; ++y)
                    for (int x = left; x <= right; ++x, ++seen) wet += brightened(rain, x, y) >= 2 ? 1 : 0;
                wettest = std::max(wettest, double(wet) / double(seen));
                for (int y = top; y <= bottom; ++y)
                    for (int x = floor.x - 12; x <= floor.x + 12; ++x) streaks += brightened(rain, x, y) >= 60 ? 1 : 0;
            }
            EXPECT_GE(wettest, 0.25) << "a dry floor round (" << floor.x << ", " << floor.y << ")";
            // Open air has no streak at all; where rain falls three frames
            // hold some hundreds of bright pixels (280 to well over 300 as
            // the drops happen to lie).
            EXPECT_GE(streaks, 200) << "no drops above (" << floor.x << ", " << floor.y << ")";
        }
        // The keeper's pixels (a pixel whose neighbours beside it are his
        // too: his oilskins' dark yellow in the dry picture) between two
        // heights over his feet at (10.5, 0, 7): the change of each channel
        // with the rain that a quarter of them reach at most.
        auto keeperChange = [&](const SlotPicture& rain, double from, double to, int& pixels) {
            const ViewPoint low = inHarbourView(10.9, from, 7.0), high = inHarbourView(10.1, to, 7.0);
            std::vector<int> change[3];
            auto his = [&](int x, int y) {
                const Rgb c = dry.mean(std::uint32_t(x), std::uint32_t(y), 1, 1);
                return c.r > 35 && c.r - c.b > 30;
            };
            for (int y = high.y; y <= low.y; ++y)
                for (int x = low.x; x <= high.x; ++x) {
                    if (!his(x - 1, y) || !his(x, y) || !his(x + 1, y)) continue;
                    const Rgb before = dry.mean(std::uint32_t(x), std::uint32_t(y), 1, 1);
                    const Rgb after = rain.mean(std::uint32_t(x), std::uint32_t(y), 1, 1);
                    change[0].push_back(after.r - before.r);
                    change[1].push_back(after.g - before.g);
                    change[2].push_back(after.b - before.b);
                }
            pixels = int(change[0].size());
            return Rgb{lowerQuartile(change[0]), lowerQuartile(change[1]), lowerQuartile(change[2])};
        };
        // A drop falling before him brightens a picture's legs or body for
        // that picture only: the least excess of the legs' change over the
        // body's among the pictures.
        int excess[3] = {1000, 1000, 1000};
        std::string seen;
        for (const auto& rain : rains) {
            int legPixels = 0, bodyPixels = 0;
            const Rgb legs = keeperChange(*rain, 0.0, 0.45, legPixels), body = keeperChange(*rain, 0.95, 1.45, bodyPixels);
            ASSERT_GE(legPixels, 20) << "the keeper's legs are not in the picture";
            ASSERT_GE(bodyPixels, 20) << "the keeper's body is not in the picture";
            excess[0] = std::min(excess[0], legs.r - body.r);
            excess[1] = std::min(excess[1], legs.g - body.g);
            excess[2] = std::min(excess[2], legs.b - body.b);
            seen += testing::PrintToString(legs) + " against " + testing::PrintToString(body) + "; ";
        }
        for (int k = 0; k < 3; ++k) EXPECT_LE(excess[k], 8) << "the keeper's legs' change, his body's: " << seen;
    }
}

// The hero's eyes looking down at the floor before his feet in the rain: he
// walks to the pier's end as the main character, the view goes to his eyes,
// and a camera command holds the view from his head tipped down by 30
// degrees, his body hidden as his eyes' own view leaves it out (no script
// call tips the eyes' view: the player's mouse does). The slot "dry" is
// saved with the weather turned to rain, forty more from a second after
// the scene's rain shows, 0.17 to 0.31 seconds apart (a drop falls over and
// over in a cycle of its own, 0.6 to 0.8 seconds long: at an even step some
// would show at only three or four moments of it). Rain falls all round
// him: the pictures' bottom thirds (the floor one to two metres before his
// feet) hold drop streaks, runs of 16 rows or more down the picture of
// pixels the rain brightens by 60 levels of 765 more than the pixels 5 to
// either side (a splash ring is wide and soft). Few drops fall in the
// little air between his eyes and that floor: some pictures hold none, the
// forty some thousands of streak pixels as the drops happen to fall. Faded
// out by the depth along the view to four metres, the drops there were not
// drawn and the floor showed only splash rings: no streak pixel in any of
// the pictures.
TEST(HarbourPicture, LookingDownFromTheHerosEyesTheRainFallsAroundHim) {
    constexpr int kPictures = 40;
    const std::string steps = "local kPictures = " + std::to_string(kPictures) + kToPierEnd + kDryThenRain + R"(
function picture_at_pier_end(name, arrived)
  msg("picture: [", name, "] ", arrived and "at" or "short of", " [pier_end]")
  world.camera = 1
  world.weather = 2
  local hero = world:object("hero")
  for i = 0, hero:element_count() - 1 do
    hero:element_hide(hero:element_name(i))
  end
  msg("picture: his head's view ", game:camera("[3600 head r0,30]") and "held" or "refused")
  picture_after(1.0, "picture_dry")
end
function picture_dry()
  picture_dry_then("picture_rain1")
end
local kRainGaps = {0.17, 0.29, 0.23, 0.31, 0.19}
for k = 1, kPictures do
  _G["picture_rain" .. k] = function()
    if k == kPictures then
      picture_end("picture_rain" .. k, "rain" .. k)
      return
    end
    picture_over("picture_rain" .. k)
    picture_save("rain" .. k)
    picture_after(kRainGaps[(k - 1) % #kRainGaps + 1], "picture_rain" .. (k + 1))
  end
end
)";
    std::vector<std::string> slots;
    for (int k = 1; k <= kPictures; ++k) slots.push_back("rain" + std::to_string(k));
    std::vector<std::string> saved = {"dry"};
    saved.insert(saved.end(), slots.begin(), slots.end());
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, saved, game, "details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n", true));
    EXPECT_TRUE(game->log().find("msg(): picture: [hero] at [pier_end]") != std::string::npos) << game->log();
    ASSERT_TRUE(game->log().find("msg(): picture: his head's view held") != std::string::npos) << game->log();
    const SlotPicture dry(game->userFile("save/dry.jpg"));
    ASSERT_TRUE(dry.decoded());
    const int w = int(dry.width()), h = int(dry.height()), top = h * 2 / 3;
    ASSERT_EQ(w, 1024);
    long streakPixels = 0;
    std::string seen;
    for (const std::string& slot : slots) {
        const SlotPicture rain(game->userFile("save/" + slot + ".jpg"));
        ASSERT_TRUE(rain.decoded()) << slot;
        ASSERT_EQ(int(rain.width()), w) << slot;
        ASSERT_EQ(int(rain.height()), h) << slot;
        auto step = [&](int x, int y) {
            if (x < 0 || x >= w) return 0;
            return level(rain.mean(std::uint32_t(x), std::uint32_t(y), 1, 1)) -
                   level(dry.mean(std::uint32_t(x), std::uint32_t(y), 1, 1));
        };
        // A streak's pixel: brightened by 60 levels more than the pixels 5
        // to either side (a splash ring, wide and soft, brightens its
        // neighbours as much as its middle).
        auto bright = [&](int x, int y) { return step(x, y) - std::max(step(x - 5, y), step(x + 5, y)) >= 60; };
        // A run down a column of rows where the pixel or one beside it is
        // bright (a streak leaning across the rows steps a pixel aside).
        long inRuns = 0;
        for (int x = 0; x < w; ++x)
            for (int y = top, run = 0; y <= h; ++y) {
                if (y < h && (bright(x - 1, y) || bright(x, y) || bright(x + 1, y))) {
                    ++run;
                    continue;
                }
                if (run >= 16) inRuns += run;
                run = 0;
            }
        streakPixels += inRuns;
        seen += slot + " " + std::to_string(inRuns) + "; ";
    }
    EXPECT_GT(streakPixels, 0) << "no drop streak over the floor near him: " << seen;
}
