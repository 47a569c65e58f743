// The built demo's harbour as the game draws it on the GL backend, headless:
// a copy of the demo whose extra scripts package replaces "game_start" with
// a short script, played to its end. The pictures are the screenshots at
// the start of its save slots, each drawn from the live scene at its save;
// regions of them are compared with tolerances.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Image.h"
#include "model/ModelResourceSupport.h"
#include "scene/SceneDescription.h"
#include "support/GameFixture.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"
#include "textures/DdsWriter.h"

using testing_support::GameFixture;

namespace {

// The script's waits: a timer of the scene's time, or of the global list
// (which runs while a restored game stands in the still-frame mode), whose
// period starts the named step. Each step stops its own timer (a timer
// cannot be deleted inside its event).
const char* const kWaits = R"(
function picture_timers(global)
  return global and timersAPI:getGlobal() or timersAPI:get()
end
function picture_after(seconds, step, global)
  local timer = picture_timers(global):create(step, seconds)
  if timer == nil then
    msg("picture: no timer for ", step)
    world:quitGame()
    return
  end
  -- Event 6 is the timer's "onAction".
  timer:setEvent(6, step)
end
function picture_over(step, global)
  local timer = picture_timers(global):get(step)
  if timer ~= nil then
    timer:stop()
  end
end
function picture_save(slot)
  msg("picture: [", slot, "] ", game:save(slot) and "saved" or "not saved")
end
-- The last step: its picture, then the game ends.
function picture_end(step, slot)
  picture_over(step)
  picture_save(slot)
  world:quitGame()
end
-- The harbour loaded from a posted event and watched from its view in the
-- free view; two seconds of its frames, then the script's own steps.
function game_start()
  sendEvent("picture_load")
end
function picture_load()
  msg("picture: harbour ", game:load("harbour") and "loaded" or "not loaded")
  game:camera("[1 !harbour_view]")
  picture_after(2.0, "picture_steps")
end
)";

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// A slot's picture: the JPEG at the start of the save file (its length is
// the footer's last word but one).
class SlotPicture {
public:
    explicit SlotPicture(const std::string& path) {
        const std::string file = path.empty() ? std::string() : testing_support::readFile(path);
        if (file.size() < 8) return;
        std::uint32_t length = 0;
        std::memcpy(&length, file.data() + file.size() - 8, 4);
        if (length == 0 || length > file.size()) return;
        decoded_ = decodeImage(reinterpret_cast<const std::uint8_t*>(file.data()), length, image_) &&
                   image_.pixels() && image_.bytesPerPixel >= 3;
    }
    bool decoded() const { return decoded_; }
    std::uint32_t width() const { return decoded_ ? image_.width : 0; }
    std::uint32_t height() const { return decoded_ ? image_.height : 0; }

    // The mean colour of a region of the picture (320 x 240 unless the
    // game asks for another size).
    Rgb mean(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) const {
        long sum[3] = {0, 0, 0};
        if (!decoded_ || x + w > image_.width || y + h > image_.height || w == 0 || h == 0) return {-1000, -1000, -1000};
        for (std::uint32_t row = y; row < y + h; ++row)
            for (std::uint32_t column = x; column < x + w; ++column) {
                const std::uint8_t* p =
                    image_.pixels() + (static_cast<std::size_t>(row) * image_.width + column) * image_.bytesPerPixel;
                // Stored blue, green, red.
                for (int k = 0; k < 3; ++k) sum[k] += p[2 - k];
            }
        const long count = static_cast<long>(w) * h;
        return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    }

private:
    TgaImage image_;
    bool decoded_ = false;
};

// A scene of a test's own: its name and its stored files (scene data, sky,
// light sets, waypoints, actions, models, textures).
struct OwnScene {
    std::string name;
    std::vector<testing_support::FixtureFile> files;
};

struct Region {
    const char* name;
    std::uint32_t x, y, w, h;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// A colour at details minimum close to the shaders' (want): each channel
// within a quarter of the shaders' value, or for dark values (where a few
// levels are a large share) within three quarters of it and a level (2 at
// least, 15 at most), so that the tolerance follows the value: a black
// surface is not close to a night sea of 1 6 8.
bool closeToShaders(const Rgb& got, const Rgb& want) {
    const int x[3] = {got.r, got.g, got.b}, y[3] = {want.r, want.g, want.b};
    for (int c = 0; c < 3; ++c)
        if (std::abs(x[c] - y[c]) > std::max(y[c] / 4, std::min(15, std::max(2, 1 + y[c] * 3 / 4)))) return false;
    return true;
}

// The demo with the waits and the script's steps (from "picture_steps"),
// played to its end; fails with the log unless it ended by itself with
// the harbour loaded and each slot saved in order.
// video, when given, is the player's [video] section of setup.ini (the
// player's folder is written before the game starts, as the player's
// options leave it); large asks for slot pictures of 1024 x 768.
// scene, when given, is a scene of the test's own (its stored files, the
// scene's name first), packed as a later database folder's scenes package
// over the demo's, so that the game finds it with the demo's textures; the
// steps then load it in place of the harbour.
::testing::AssertionResult playDemo(const std::string& steps, const std::vector<std::string>& slots,
                                    std::unique_ptr<GameFixture>& game, const std::string& video = "",
                                    bool large = false, const OwnScene& scene = {}) {
    game = std::make_unique<GameFixture>(DEMO_FOLDER, std::map<std::string, std::string>{{"zz_picture", kWaits + steps}},
                                         GAME_BINARY);
    if (!game->ready()) return ::testing::AssertionFailure() << game->error();
    if (!scene.files.empty()) {
        testing_support::FixturePackage package;
        package.rule = "#\\scenes.pak";
        package.folder = 1;
        package.files = scene.files;
        // The package's number is its place among the rules file's packages.
        const std::string rules = testing_support::readFile(game->root() + "/data.txt");
        int number = 0;
        for (std::size_t at = rules.find('['); at != std::string::npos; at = rules.find('[', at + 1), ++number)
            if (rules.compare(at + 1, package.rule.size() + 1, package.rule + "]") == 0) break;
        if (!testing_support::writeFile(testing_support::fixturePackagePath(game->root(), package),
                                        testing_support::fixturePackageBytes(package, number)))
            return ::testing::AssertionFailure() << "the scene's package not written";
    }
    if (!video.empty()) {
        const std::string user = game->root() + "/appdata/Games/lighthouse";
        if (!testing_support::makeFolders(user) || !testing_support::writeFile(user + "/setup.ini", "[video]\n" + video))
            return ::testing::AssertionFailure() << "setup.ini not written";
    }
    if (large) {
        const std::string ini = game->root() + "/game.ini";
        if (!testing_support::writeFile(ini, testing_support::readFile(ini) +
                                                 "\n[game]\nscreenshot_width = 1024\nscreenshot_height = 768\n"))
            return ::testing::AssertionFailure() << "game.ini not written";
    }
    std::string errors;
    const int code = game->run(300, &errors);
    const std::string log = game->log();
    if (code != 0) return ::testing::AssertionFailure() << "exit " << code << "\n" << errors << "\n" << log;
    std::vector<std::string> lines = {"msg(): picture: " + (scene.name.empty() ? "harbour" : scene.name) + " loaded"};
    for (const std::string& slot : slots) lines.push_back("msg(): picture: [" + slot + "] saved");
    std::string missing;
    if (!testing_support::containsInOrder(log, lines, &missing))
        return ::testing::AssertionFailure() << "not logged: " << missing << "\n" << log;
    return ::testing::AssertionSuccess();
}

// The demo played through the steps with shaders ([0]) and at details
// minimum ([1]) (no mirror, no bloom): the mean colours of the regions in
// each slot's picture, by "slot region"; fails unless each game logged the
// line too, when one is given.
::testing::AssertionResult playWithAndWithoutShaders(const std::string& steps, const std::vector<std::string>& slots,
                                                     const std::vector<Region>& regions,
                                                     std::map<std::string, Rgb> (&seen)[2],
                                                     const std::string& line = "", const OwnScene& scene = {}) {
    const char* const video[2] = {"details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n",
                                  "details = minimum\nwater = normal\nwaterReflection = no\npp_bloom = no\n"};
    for (int minimum = 0; minimum < 2; ++minimum) {
        std::unique_ptr<GameFixture> game;
        if (auto played = playDemo(steps, slots, game, video[minimum], false, scene); !played) return played;
        if (!line.empty() && game->log().find(line) == std::string::npos)
            return ::testing::AssertionFailure() << "not logged: " << line << "\n" << game->log();
        for (const std::string& slot : slots) {
            const SlotPicture picture(game->userFile("save/" + slot + ".jpg"));
            if (!picture.decoded()) return ::testing::AssertionFailure() << slot << " not decoded";
            for (const Region& region : regions)
                seen[minimum][slot + " " + region.name] = picture.mean(region.x, region.y, region.w, region.h);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

// The harbour saved, then restored: the restored game stands in the
// still-frame mode, where its objects do not update, until the script
// switches the camera. Its first picture, a picture after half a second of
// its still frames and one after a second in the free view all show the
// harbour as it was saved: the sun on the quay's floor and the house's
// front, and the crate's shadow.
TEST(HarbourPicture, ARestoredHarbourLooksAsItWasSaved) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("saved")
  sendEvent("picture_restore")
end
function picture_restore()
  game:restore("saved")
  msg("picture: restore ", game:state() and "done" or "failed", ", camera ", world.camera)
  picture_save("restored")
  picture_after(0.5, "picture_still", true)
end
function picture_still()
  picture_over("picture_still", true)
  picture_save("still")
  world.camera = 0
  picture_after(1.0, "picture_running")
end
function picture_running()
  picture_end("picture_running", "running")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"saved", "restored", "still", "running"}, game));
    EXPECT_TRUE(game->log().find("msg(): picture: restore done, camera 6") != std::string::npos);

    const SlotPicture saved(game->userFile("save/saved.jpg"));
    ASSERT_TRUE(saved.decoded());
    const Region floor{"the quay's floor", 20, 200, 60, 20};
    const Region shadow{"the crate's shadow", 218, 150, 12, 8};
    const Region house{"the house's front", 192, 66, 24, 8};
    // The saved harbour is sunlit (a warm floor) and the crate's shadow
    // lies darker on it.
    const Rgb sunlit = saved.mean(floor.x, floor.y, floor.w, floor.h);
    const Rgb shade = saved.mean(shadow.x, shadow.y, shadow.w, shadow.h);
    EXPECT_GT(sunlit.r - sunlit.b, 6) << sunlit;
    EXPECT_GT(sunlit.r - shade.r, 30) << sunlit << " " << shade;
    for (const char* slot : {"restored", "still", "running"}) {
        SCOPED_TRACE(slot);
        const SlotPicture picture(game->userFile(std::string("save/") + slot + ".jpg"));
        ASSERT_TRUE(picture.decoded());
        for (const Region& region : {floor, shadow, house}) {
            const Rgb want = saved.mean(region.x, region.y, region.w, region.h);
            const Rgb got = picture.mean(region.x, region.y, region.w, region.h);
            EXPECT_TRUE(near(got, want, 6)) << region.name << ": " << got << " where the save shows " << want;
        }
    }
}

// A picture taken in the step that turns the harbour's time of day to
// night shows the night's sky whole, its low part over the quay as its
// top, as a picture a second later does; the models take the night's
// light sets in both.
TEST(HarbourPicture, APictureTakenAsNightFallsShowsTheNightSky) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  world.light = World.Night
  picture_save("nightfall")
  picture_after(1.0, "picture_night")
end
function picture_night()
  picture_end("picture_night", "night")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"nightfall", "night"}, game));

    const SlotPicture nightfall(game->userFile("save/nightfall.jpg"));
    const SlotPicture night(game->userFile("save/night.jpg"));
    ASSERT_TRUE(nightfall.decoded());
    ASSERT_TRUE(night.decoded());
    // The sea lies below the horizon (y 48): it reflects the sky's layer,
    // lighter than the night's sky, so it is held to a looser dark.
    struct NightRegion {
        Region region;
        int darkest;
    };
    const NightRegion regions[] = {{{"the top of the sky", 20, 10, 40, 20}, 60},
                                   {{"the sky low over the quay", 280, 25, 30, 15}, 60},
                                   {{"the sea beyond the quay", 280, 100, 30, 20}, 90},
                                   {{"the quay's floor", 20, 200, 60, 20}, 60}};
    for (const auto& [region, darkest] : regions) {
        const Rgb want = night.mean(region.x, region.y, region.w, region.h);
        const Rgb got = nightfall.mean(region.x, region.y, region.w, region.h);
        // The night is dark everywhere.
        EXPECT_LT(want.b, darkest) << region.name << ": " << want;
        EXPECT_TRUE(near(got, want, 6)) << region.name << ": " << got << " where a second later shows " << want;
    }
}

// With the water's reflection on, the sea shows the hour everything else
// shows: a picture taken in the step that turns the harbour to night shows
// a sea darker than by day and as a picture a second later does, and one
// taken in the step that turns it back to day a sea as by day (the mirror
// of the hour before showed a pale sea under the night's sky, and a dark
// one by day).
TEST(HarbourPicture, WithTheReflectionTheSeaShowsTheHourOfThePicture) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("day")
  world.light = World.Night
  picture_save("nightfall")
  picture_after(1.0, "picture_night")
end
function picture_night()
  picture_over("picture_night")
  picture_save("night")
  world.light = World.Day
  picture_save("daybreak")
  picture_after(1.0, "picture_day")
end
function picture_day()
  picture_end("picture_day", "morning")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"day", "nightfall", "night", "daybreak", "morning"}, game,
                         "details = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"));
    std::map<std::string, Rgb> sea, quay;
    // The sea beyond the quay's right edge and the quay's floor.
    const Region water{"the sea beyond the quay", 280, 100, 30, 20};
    const Region floor{"the quay's floor", 20, 200, 60, 20};
    for (const char* slot : {"day", "nightfall", "night", "daybreak", "morning"}) {
        const SlotPicture picture(game->userFile(std::string("save/") + slot + ".jpg"));
        ASSERT_TRUE(picture.decoded()) << slot;
        sea[slot] = picture.mean(water.x, water.y, water.w, water.h);
        quay[slot] = picture.mean(floor.x, floor.y, floor.w, floor.h);
    }
    auto level = [](const Rgb& c) { return c.r + c.g + c.b; };
    for (const char* slot : {"nightfall", "night"}) {
        SCOPED_TRACE(slot);
        // By night the sea is darker than by day in every channel, and no
        // brighter than the night's quay is by much.
        EXPECT_LT(sea[slot].r, sea["day"].r) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(sea[slot].g, sea["day"].g) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(sea[slot].b, sea["day"].b) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(level(sea[slot]), level(sea["day"]) * 3 / 4) << sea[slot] << " by day " << sea["day"];
        EXPECT_LT(level(sea[slot]), level(quay[slot]) + 30) << sea[slot] << " the quay " << quay[slot];
    }
    EXPECT_TRUE(near(sea["nightfall"], sea["night"], 6)) << sea["nightfall"] << " a second later " << sea["night"];
    EXPECT_TRUE(near(sea["daybreak"], sea["day"], 6)) << sea["daybreak"] << " before the night " << sea["day"];
    EXPECT_TRUE(near(sea["morning"], sea["day"], 6)) << sea["morning"] << " before the night " << sea["day"];
}

// The harbour's steps of a picture by day ("day"), then one a second
// after the night falls ("night").
const char* const kDayThenNight = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("day")
  world.light = World.Night
  picture_after(1.0, "picture_night")
end
function picture_night()
  picture_end("picture_night", "night")
end
)";

// Without shaders (details minimum) the harbour darkens by night as it
// does with them: the quay's stones (out of the lamps' reach) and the
// house's front lose a third of their day's level at least, and they are
// no brighter than with shaders but for a tenth and a few levels (the sun
// lit them at minimum as brightly by night as by day; the lantern, whose
// light reached without end, lit the whole quay 1.5 to 2 times as brightly
// as the shaders do).
TEST(HarbourPicture, WithoutShadersTheHarbourDarkensByNightAsWithThem) {
    const std::vector<Region> regions = {{"the quay's floor", 20, 200, 60, 20}, {"the house's front", 192, 66, 24, 8}};
    std::map<std::string, Rgb> seen[2];  // [shaders, minimum] by slot and region
    ASSERT_TRUE(playWithAndWithoutShaders(kDayThenNight, {"day", "night"}, regions, seen));
    auto level = [](const Rgb& c) { return c.r + c.g + c.b; };
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        for (const char* slot : {"day", "night"}) {
            const std::string key = std::string(slot) + " " + region.name;
            const Rgb shaders = seen[0][key], minimum = seen[1][key];
            EXPECT_LT(level(minimum), level(shaders) * 11 / 10 + 15)
                << slot << ": at minimum " << minimum << ", with shaders " << shaders;
        }
        const Rgb day = seen[1][std::string("day ") + region.name], night = seen[1][std::string("night ") + region.name];
        EXPECT_LT(level(night), level(day) * 2 / 3) << "at minimum by night " << night << ", by day " << day;
    }
}

// Without shaders (details minimum) the harbour and the pier show the
// shaders' colours, by day and by night: the quay's floor, the sea before
// the quay, the pier, the pier scene's stone floor and its sea are each
// within a quarter of their colour with shaders, dark ones within three
// quarters and a level (closeToShaders); a black sea is not.
// The sea was near black at minimum (the harbour's 3 16 30 by day against
// 28 52 70, the pier's 3 18 31 against 97 101 104). By night the sea is
// within a few levels of the shaders' in each channel: the ripple frames,
// tinted blue-green, made it half as green and blue again (the harbour's
// 3 12 28 against 4 9 16).
TEST(HarbourPicture, AtMinimumTheHarbourAndThePierShowTheShadersColours) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("harbour_day")
  world.light = World.Night
  picture_after(1.0, "picture_harbour_night")
end
function picture_harbour_night()
  picture_over("picture_harbour_night")
  picture_save("harbour_night")
  sendEvent("picture_pier_load")
end
function picture_pier_load()
  msg("picture: pier ", game:load("pier") and "loaded" or "not loaded")
  world.light = World.Day
  game:camera("[1 !pier_view]")
  picture_after(2.0, "picture_pier_day")
end
function picture_pier_day()
  picture_over("picture_pier_day")
  picture_save("pier_day")
  world.light = World.Night
  picture_after(1.0, "picture_pier_night")
end
function picture_pier_night()
  picture_end("picture_pier_night", "pier_night")
end
)";
    const struct {
        const char* scene;
        Region region;
    } regions[] = {{"harbour", {"the quay's floor", 20, 200, 60, 20}},
                   {"harbour", {"the sea beyond the quay", 280, 100, 30, 20}},
                   {"harbour", {"the pier", 165, 80, 30, 8}},
                   {"pier", {"the stone floor before the pier", 5, 170, 30, 20}},
                   {"pier", {"the sea beyond the pier", 150, 60, 100, 15}}};
    std::vector<Region> measured;
    for (const auto& r : regions) measured.push_back(r.region);
    std::map<std::string, Rgb> seen[2];  // [shaders, minimum] by slot and region
    ASSERT_TRUE(playWithAndWithoutShaders(steps, {"harbour_day", "harbour_night", "pier_day", "pier_night"}, measured,
                                          seen, "msg(): picture: pier loaded"));
    for (const auto& r : regions)
        for (const char* time : {"_day", "_night"}) {
            const std::string key = std::string(r.scene) + time + " " + r.region.name;
            const Rgb shaders = seen[0][key], minimum = seen[1][key];
            EXPECT_TRUE(closeToShaders(minimum, shaders))
                << key << ": at minimum " << minimum << ", with shaders " << shaders;
            // The tolerance is the value's: a black surface is never taken
            // for the shaders' colour.
            EXPECT_FALSE(closeToShaders({0, 0, 0}, shaders)) << key << ": black passes for " << shaders;
            if (std::string(time) == "_night" && std::string(r.region.name).find("sea") != std::string::npos) {
                EXPECT_TRUE(near(minimum, shaders, 6)) << key << ": at minimum " << minimum << ", with shaders "
                                                       << shaders;
            }
        }
}

namespace {

// The water settings of the player's options as setup.ini holds them (no
// post-processing: each picture is the scene as drawn).
struct WaterSetting {
    const char* name;
    const char* video;
};
const WaterSetting kWaterSettings[] = {
    {"water low", "details = normal\nwater = low\nwaterReflection = no\npp_bloom = no\n"},
    {"water normal", "details = normal\nwater = normal\nwaterReflection = no\npp_bloom = no\n"},
    {"water high", "details = high\nwater = high\nwaterReflection = no\npp_bloom = no\n"},
    {"water high, reflection on", "details = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"},
    {"details minimum", "details = minimum\nwater = normal\nwaterReflection = no\npp_bloom = no\n"}};

// The harbour's view; then the view from the quay's north edge (the
// stones end at z 14): the harbour's view moved 0.6 m along x, down to a
// standing man's eyes (1.7 m over the stones) and 27 m on, to 1 m short
// of the edge, and levelled, looking north (+z) over the sea's pieces
// cut along the lights' reach. The camera's place there is told by its
// distances to the survey waypoints (the origin and 10 m along each axis).
// From the edge three pictures ("edge", "edge2", "edge3") a third of the
// sea's swell (9 s) apart: its vertices rise and fall 0.12 m as the
// scene's time runs, which moves the pieces' borders in the picture up and
// down by a pixel or two as the moment of the picture falls.
const char* const kSeaSteps = R"(
function picture_steps()
  picture_over("picture_steps")
  picture_save("view")
  game:camera("[3600 !harbour_view p-60,-330 z2700 r0,-20]")
  picture_after(1.0, "picture_edge")
end
function picture_edge()
  picture_over("picture_edge")
  for _, survey in ipairs({"survey_origin", "survey_x", "survey_y", "survey_z"}) do
    msg("picture: camera to [", survey, "] ", world:distance2object("%camera%", survey))
  end
  picture_save("edge")
  picture_after(3.0, "picture_edge2")
end
function picture_edge2()
  picture_over("picture_edge2")
  picture_save("edge2")
  picture_after(3.0, "picture_edge3")
end
function picture_edge3()
  picture_end("picture_edge3", "edge3")
end
)";

// The sea's surface, 0.8 m below the stones (scenes/harbour.txt).
constexpr double kSeaLevel = -0.8;

// One game per water setting, played once for the tests of the suite.
class SeaPicture : public ::testing::Test {
protected:
    struct Run {
        std::string failure;  // empty when the game played its steps
        std::unique_ptr<SlotPicture> view;
        std::vector<std::unique_ptr<SlotPicture>> edges;  // "edge", "edge2", "edge3"
        double camera[3] = {0.0, 0.0, 0.0};
    };
    static std::vector<Run>& runs() {
        static std::vector<Run> played;
        return played;
    }

    static void SetUpTestSuite() {
        for (const WaterSetting& setting : kWaterSettings) {
            Run run;
            std::unique_ptr<GameFixture> game;
            const ::testing::AssertionResult played =
                playDemo(kSeaSteps, {"view", "edge", "edge2", "edge3"}, game, setting.video, true);
            if (!played) {
                run.failure = played.message();
            } else {
                run.view = std::make_unique<SlotPicture>(game->userFile("save/view.jpg"));
                if (!run.view->decoded()) run.failure = "a picture was not read";
                for (const char* slot : {"edge", "edge2", "edge3"}) {
                    run.edges.push_back(std::make_unique<SlotPicture>(game->userFile(std::string("save/") + slot + ".jpg")));
                    if (!run.edges.back()->decoded()) run.failure = "a picture was not read";
                }
                if (run.failure.empty() && !cameraPlace(game->log(), run.camera))
                    run.failure = "the camera's distances were not told:\n" + game->log();
            }
            runs().push_back(std::move(run));
        }
    }
    static void TearDownTestSuite() { runs().clear(); }

    // The camera's place from its distances to the survey waypoints.
    static bool cameraPlace(const std::string& log, double (&place)[3]) {
        double d[4];
        const char* names[4] = {"survey_origin", "survey_x", "survey_y", "survey_z"};
        for (int i = 0; i < 4; ++i) {
            const std::string key = std::string("picture: camera to [") + names[i] + "] ";
            const std::size_t at = log.find(key);
            if (at == std::string::npos) return false;
            d[i] = std::strtod(log.c_str() + at + key.size(), nullptr);
        }
        // |p|^2 - |p - 10 e_k|^2 = 20 p_k - 100.
        for (int k = 0; k < 3; ++k) place[k] = (d[0] * d[0] - d[k + 1] * d[k + 1] + 100.0) / 20.0;
        return true;
    }
};

// The summed colour of the pixels of a picture.
struct ColourSum {
    double sum[3] = {0.0, 0.0, 0.0};
    long count = 0;
    void add(const Rgb& c) {
        sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
        ++count;
    }
    double mean(int k) const { return count ? sum[k] / double(count) : 0.0; }
};

}  // namespace

// Far out the sea shows no streaks running to the horizon's middle: just
// below the horizon, left of the chimney, the columns' mean brightness
// changes little from one column to the next (stretched along one axis
// only, its textures' rows were drawn out into streaks: the means jumped
// from column to column by 0.2 to 0.6 of a step on average).
TEST_F(SeaPicture, TheFarWaterShowsNoStreaks) {
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        const SlotPicture& view = *run.view;
        ASSERT_EQ(view.width(), 1024u);
        // The horizon: the first row, down the picture, that is not the sky.
        const Rgb sky = view.mean(448, 4, 1, 1);
        std::uint32_t horizon = 0;
        for (std::uint32_t y = 5; y < 400 && !horizon; ++y)
            if (sky.b - view.mean(448, y, 1, 1).b > 40) horizon = y;
        ASSERT_GT(horizon, 100u) << "no horizon in the harbour's view";
        for (const auto& [from, to] : {std::pair{3u, 20u}, std::pair{20u, 45u}}) {
            double previous = 0.0, jumps = 0.0;
            for (std::uint32_t x = 380; x < 560; ++x) {
                ColourSum c;
                for (std::uint32_t y = horizon + from; y < horizon + to; ++y) c.add(view.mean(x, y, 1, 1));
                const double brightness = (c.mean(0) + c.mean(1) + c.mean(2)) / 3.0;
                if (x > 380) jumps += std::fabs(brightness - previous);
                previous = brightness;
            }
            EXPECT_LT(jumps / 179.0, 0.1) << "rows " << from << " to " << to << " below the horizon (row " << horizon
                                          << ")";
        }
    }
}

// Far out the sea shows no grid at water low, normal and high: in the bands just
// below the horizon, across the open sea left of the chimney, the columns'
// brightness (in bins of 8 columns, the pictures' JPEG blocks) runs
// smoothly across the picture, within 0.7 of the quadratic that fits it
// best. The water's maps repeat every 16 m; toward the horizon their
// repeat showed as a grid of soft darker bands (the bins up to 1.0 off the
// quadratic at water low and normal, 0.8 at water high with reflection).
TEST_F(SeaPicture, TheFarSeaShowsNoGrid) {
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        // Without shaders the water shows its ripple frames, scrolling.
        // With the mirror the far band shows the reflected sky, brighter at
        // its left end (0.7 off the quadratic in the first bin, no repeat).
        const std::string setting = kWaterSettings[s].name;
        if (setting == "details minimum" || setting == "water high, reflection on") continue;
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        const SlotPicture& view = *run.view;
        ASSERT_EQ(view.width(), 1024u);
        const Rgb sky = view.mean(448, 4, 1, 1);
        std::uint32_t horizon = 0;
        for (std::uint32_t y = 5; y < 400 && !horizon; ++y)
            if (sky.b - view.mean(448, y, 1, 1).b > 40) horizon = y;
        ASSERT_GT(horizon, 100u) << "no horizon in the harbour's view";
        constexpr std::uint32_t kFrom = 376, kBins = 23, kBin = 8;
        for (const auto& [from, to] : {std::pair{3u, 20u}, std::pair{20u, 45u}}) {
            double bins[kBins];
            for (std::uint32_t b = 0; b < kBins; ++b) {
                ColourSum c;
                for (std::uint32_t y = horizon + from; y < horizon + to; ++y)
                    for (std::uint32_t x = kFrom + b * kBin; x < kFrom + (b + 1) * kBin; ++x) c.add(view.mean(x, y, 1, 1));
                bins[b] = (c.mean(0) + c.mean(1) + c.mean(2)) / 3.0;
            }
            // The least-squares quadratic through the bins (x centred).
            double m[3][4] = {};
            for (std::uint32_t b = 0; b < kBins; ++b) {
                const double x = (double(b) - (kBins - 1) / 2.0) / kBins, p[3] = {1.0, x, x * x};
                for (int i = 0; i < 3; ++i) {
                    for (int j = 0; j < 3; ++j) m[i][j] += p[i] * p[j];
                    m[i][3] += p[i] * bins[b];
                }
            }
            for (int i = 0; i < 3; ++i)
                for (int k = i + 1; k < 3; ++k) {
                    const double f = m[k][i] / m[i][i];
                    for (int j = i; j < 4; ++j) m[k][j] -= f * m[i][j];
                }
            double q[3];
            for (int i = 2; i >= 0; --i) {
                q[i] = m[i][3];
                for (int j = i + 1; j < 3; ++j) q[i] -= m[i][j] * q[j];
                q[i] /= m[i][i];
            }
            double worst = 0.0;
            std::string seen;
            for (std::uint32_t b = 0; b < kBins; ++b) {
                const double x = (double(b) - (kBins - 1) / 2.0) / kBins;
                worst = std::max(worst, std::fabs(bins[b] - (q[0] + q[1] * x + q[2] * x * x)));
                seen += " " + std::to_string(int(std::lround(bins[b] * 10.0)));
            }
            EXPECT_LT(worst, 0.7) << "rows " << from << " to " << to << " below the horizon (row " << horizon
                                  << "), the bins' brightness x 10:" << seen;
        }
    }
}

// From the quay's north edge, looking north, the sea is one surface at
// every setting: where two of its pieces meet, the colour runs on across
// the border as it runs on either side of it (a step of less than 1.6; the
// pieces within a lamp's or the lantern's box, lit by it as a far light
// that lights a piece evenly, stood 2 to 2.6 above the piece beyond them,
// a rectangle of greener water at water low and normal). Each border's place
// in the picture is the pieces' border projected through the camera: 73
// degrees across, its picture a fifth less high than wide (the fixed 5:4
// aspect) stretched over the 4:3 picture, and the camera where its
// distances put it. The colour is read over the three pictures a third of
// the swell apart: the swell lifts the border off its place at rest, where
// the colour's slope bends, by as much as the picture's moment makes it,
// and that bend read as a step of up to 1.8 in one picture (z = 50 at
// water high); over the three the border lies at its rest on average,
// while a piece lit apart stands above its neighbour in each.
TEST_F(SeaPicture, ThePiecesOfTheSeaJoinWithoutAStep) {
    // Borders of the pieces (models/sea.txt): along x = const (across z from
    // z0 to z1) or along z = const (across x from x0 to x1).
    struct Border {
        const char* name;
        bool alongZ;  // a line x = at
        double at, from, to;
    };
    const Border borders[] = {
        {"x = 0: the pieces in the pier lamp's and the lantern's reach", true, 0.0, 18.0, 24.0},
        {"z = 25: those pieces and the piece in the sun's alone", false, 25.0, -20.0, 20.0},
        {"z = 50: two pieces in the sun's reach", false, 50.0, -45.0, 20.0},
        {"x = 25: a piece in the sun's reach and one beyond every light", true, 25.0, 52.0, 73.0}};
    ASSERT_EQ(runs().size(), std::size(kWaterSettings));
    for (std::size_t s = 0; s < runs().size(); ++s) {
        SCOPED_TRACE(kWaterSettings[s].name);
        const Run& run = runs()[s];
        ASSERT_TRUE(run.failure.empty()) << run.failure;
        const SlotPicture& edge = *run.edges.front();
        const double w = edge.width(), h = edge.height();
        ASSERT_EQ(w, 1024.0);
        for (const auto& picture : run.edges) ASSERT_EQ(picture->width(), edge.width());
        const Rgb sky = edge.mean(512, 4, 1, 1);
        const double* eye = run.camera;
        EXPECT_NEAR(eye[0], 0.6, 0.05);
        EXPECT_NEAR(eye[2], 13.0, 0.05);
        const double fx = (w / 2.0) / std::tan(36.5 * 3.141592653589793 / 180.0), fy = (h / 2.0) * 1.25 * fx / (w / 2.0);
        const double height = eye[1] - kSeaLevel;
        // A point of the sea in the picture (+x lies on the picture's left).
        auto column = [&](double x, double z) { return w / 2.0 - fx * (x - eye[0]) / (z - eye[2]); };
        auto row = [&](double z) { return h / 2.0 + fy * height / (z - eye[2]); };
        for (const Border& border : borders) {
            SCOPED_TRACE(border.name);
            // Four bands beside the border, 3 pixels wide, 1 and 5 pixels off
            // it on either side, along its whole length in the picture, in
            // each of the three pictures (one sum of the three, and one of
            // each for the message).
            ColourSum bands[4];
            std::vector<std::array<ColourSum, 4>> each(run.edges.size());
            const int offsets[4] = {-7, -3, 1, 5};
            auto addAcross = [&](int x, int y, bool across) {
                for (int b = 0; b < 4; ++b)
                    for (int i = 0; i < 3; ++i) {
                        const int px = across ? x + offsets[b] + i : x, py = across ? y : y + offsets[b] + i;
                        if (px < 0 || py < 0 || px >= int(w) || py >= int(h)) continue;
                        for (std::size_t p = 0; p < run.edges.size(); ++p) {
                            const Rgb c = run.edges[p]->mean(px, py, 1, 1);
                            bands[b].add(c);
                            each[p][b].add(c);
                        }
                    }
            };
            if (border.alongZ) {
                for (int y = int(std::ceil(row(border.to))); y <= int(std::floor(row(border.from))); ++y) {
                    const double z = eye[2] + fy * height / (y - h / 2.0);
                    addAcross(int(std::lround(column(border.at, z))), y, true);
                }
            } else {
                const int y = int(std::lround(row(border.at)));
                const double left = std::max(0.0, column(border.to, border.at));
                const double right = std::min(w - 1.0, column(border.from, border.at));
                for (int x = int(std::ceil(left)); x <= int(std::floor(right)); ++x) addAcross(x, y, false);
            }
            ASSERT_GT(bands[0].count, 30) << "the border is not in the picture";
            // The bands are water: darker than the sky above the horizon
            // by far, bluer than red (a sea not drawn would leave the sky
            // or the cleared picture there, and no step).
            for (const ColourSum& band : bands) {
                const Rgb colour{int(band.mean(0)), int(band.mean(1)), int(band.mean(2))};
                EXPECT_GT(sky.b - colour.b, 40) << "not water: " << colour << " under a sky of " << sky;
                EXPECT_GT(colour.b - colour.r, 4) << "not water: " << colour;
            }
            // The step across the border beyond the change beside it,
            // averaged over the three channels.
            auto stepOf = [](const ColourSum* b) {
                double step = 0.0;
                for (int k = 0; k < 3; ++k) {
                    const double across = b[2].mean(k) - b[1].mean(k);
                    const double beside = ((b[1].mean(k) - b[0].mean(k)) + (b[3].mean(k) - b[2].mean(k))) / 2.0;
                    step += (across - beside) / 3.0;
                }
                return step;
            };
            const double step = stepOf(bands);
            std::string steps;
            for (const auto& one : each) steps += " " + std::to_string(stepOf(one.data()));
            EXPECT_LT(std::fabs(step), 1.6) << "beside the border: " << Rgb{int(bands[1].mean(0)), int(bands[1].mean(1)),
                                                                             int(bands[1].mean(2))}
                                            << " | " << Rgb{int(bands[2].mean(0)), int(bands[2].mean(1)), int(bands[2].mean(2))}
                                            << "; in each picture:" << steps;
        }
    }
}

namespace {

// A picture the present probe wrote: "<width> <height>\n" and the rows of
// RGBA bytes of the framebuffer the frame was drawn into.
struct PresentedPicture {
    int width = 0, height = 0;
    std::string pixels;
    explicit PresentedPicture(const std::string& path) {
        const std::string file = testing_support::readFile(path);
        const std::size_t line = file.find('\n');
        if (line == std::string::npos || std::sscanf(file.c_str(), "%d %d", &width, &height) != 2) return;
        pixels = file.substr(line + 1);
        if (width <= 0 || height <= 0 || pixels.size() != std::size_t(width) * std::size_t(height) * 4) width = height = 0;
    }
    bool read() const { return width > 0; }
    // The mean colour of a region given in hundredths of the picture.
    Rgb mean(int x, int y, int w, int h) const {
        long sum[3] = {0, 0, 0}, count = 0;
        for (int row = y * height / 100; row < (y + h) * height / 100; ++row)
            for (int column = x * width / 100; column < (x + w) * width / 100; ++column, ++count)
                for (int k = 0; k < 3; ++k)
                    sum[k] += static_cast<unsigned char>(pixels[(std::size_t(row) * width + column) * 4 + k]);
        if (!count) return {-1000, -1000, -1000};
        return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    }
};

}  // namespace

// With water high and the water's reflection on, the first frame the game
// presents after the harbour is loaded draws the sea as the next frame
// does: the water beside the quay and beyond it reflects the mirror pass
// from the first frame on (the sky's layer, paler, until the mirror was
// asked for). The frames are read as presented, through the present
// probe (at a quarter of their size); the first ones show the splash
// screen and the loading screen, the harbour's first is the first whose
// top is the sky.
TEST(HarbourPicture, TheFirstFrameAfterALoadDrawsTheSeaAsTheNext) {
    const std::string steps = R"(
function picture_steps()
  picture_end("picture_steps", "held")
end
)";
    auto game = std::make_unique<GameFixture>(DEMO_FOLDER,
                                              std::map<std::string, std::string>{{"zz_picture", kWaits + steps}},
                                              GAME_BINARY);
    ASSERT_TRUE(game->ready()) << game->error();
    const std::string user = game->root() + "/appdata/Games/lighthouse";
    ASSERT_TRUE(testing_support::makeFolders(user));
    ASSERT_TRUE(testing_support::writeFile(
        user + "/setup.ini", "[video]\ndetails = high\nwater = high\nwaterReflection = yes\npp_bloom = no\n"));
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string frames = game->root() + "/frame";
    const std::string environment[] = {std::string("LD_PRELOAD=") + PRESENT_PROBE, "PRESENT_PROBE_PICTURE=" + frames,
                                       "PRESENT_PROBE_PICTURES=64",
                                       std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") +
                                           ":verify_asan_link_order=0"};
    for (const std::string& entry : environment) game->addEnvironment(entry);
    std::string errors;
    ASSERT_EQ(game->run(300, &errors), 0) << errors << "\n" << game->log();
    ASSERT_TRUE(testing_support::containsInOrder(game->log(), {"msg(): picture: harbour loaded",
                                                               "msg(): picture: [held] saved"}))
        << game->log();

    // The sky's colour at the top (0.3 0.5 0.7, within 16 in each channel).
    auto isSky = [](const Rgb& c) { return std::abs(c.r - 77) <= 16 && std::abs(c.g - 128) <= 16 && std::abs(c.b - 179) <= 16; };
    int first = 0;
    for (int n = 1; n < 64 && !first; ++n) {
        const PresentedPicture picture(frames + "." + std::to_string(n));
        ASSERT_TRUE(picture.read()) << "frame " << n;
        if (isSky(picture.mean(0, 0, 100, 10))) first = n;
    }
    ASSERT_GT(first, 0) << "no frame shows the harbour";
    const PresentedPicture one(frames + "." + std::to_string(first)), two(frames + "." + std::to_string(first + 1));
    ASSERT_TRUE(two.read());
    // The water right of the quay and beyond its far end, in the harbour's
    // view (the probe's rows run from the picture's top).
    const Region water[] = {{"the water right of the quay", 84, 24, 14, 10}, {"the water beyond the quay", 5, 22, 20, 5}};
    for (const Region& region : water) {
        const Rgb want = two.mean(region.x, region.y, region.w, region.h);
        const Rgb got = one.mean(region.x, region.y, region.w, region.h);
        EXPECT_FALSE(isSky(want)) << region.name << ": " << want;
        EXPECT_TRUE(near(got, want, 3)) << region.name << ": the first frame " << got << ", the next " << want;
    }
}

// Rain in the hero's eyes at the pier's end: he walks there as the main
// character, the view goes to his eyes and the weather turns to rain, and
// the slot "dry" is saved; the scene's rain turns on and a second of the
// scene's time later the slot "rain" is saved. What the rain adds to the
// picture is the one picture less the other.
const char* const kRainSteps = R"(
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
function picture_at_pier_end(name, arrived)
  msg("picture: [", name, "] ", arrived and "at" or "short of", " [pier_end]")
  game:camera("[0 harbour_view]")
  world.camera = 1
  world.weather = 2
  picture_after(1.0, "picture_dry")
end
function picture_dry()
  picture_over("picture_dry")
  picture_save("dry")
  world:rain(true)
  picture_after(1.0, "picture_rain")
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

// A texture of one colour (4 x 4 texels), as texwrite makes one of a
// picture of that colour.
testing_support::FixtureFile plainTexture(const std::string& name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    std::vector<std::uint8_t> rgba;
    for (int i = 0; i < 16; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    const std::vector<std::uint8_t> bytes = texture_tools::writeDds(texture_tools::mippedDds(rgba, 4, 4, D3DFMT_A8R8G8B8));
    return {".dds", name, std::string(bytes.begin(), bytes.end()), ""};
}

// A flat square of water of one kind, from x0, z0 to x1, z1, in
// a vertex stream of the given code with the vertex words it takes, as the
// data page's pond is written.
std::string waterModel(const std::string& name, int kind, int code, const std::string& words, float x0, float z0,
                       float x1, float z1, float repeat, const std::string& texture, int group) {
    std::string text = "model " + name + "\nsource 0 0 0\ntextureset 0\nelement water\nlod\nmeshstream " +
                       std::to_string(code) + "\n";
    const float corners[4][2] = {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
    for (const auto& corner : corners) {
        const std::string p = std::to_string(corner[0]) + " 0 " + std::to_string(corner[1]);
        // Texture coordinates repeating every so many metres, the same
        // across as along.
        const std::string t = std::to_string((corner[0] - x0) / repeat) + " " + std::to_string((corner[1] - z0) / repeat);
        text += "vertex p " + p;
        for (char word : words) {
            if (word == 'n') text += " n 0 1 0";
            if (word == 'c') text += " c 0xFFFFFFFF";
            if (word == 't') text += " t " + t;
            if (word == 'l') text += " lm 0 0";
        }
        text += "\n";
    }
    const std::string box = "box " + std::to_string((x1 - x0) / 2) + " 0.01 " + std::to_string((z1 - z0) / 2) +
                            " at " + std::to_string((x0 + x1) / 2) + " 0 " + std::to_string((z0 + z1) / 2) + "\n";
    text += "index 0 1 2 0 2 3\nsubset 0 0 6 4 kind " + std::to_string(kind) + " diffuse " + texture + " group " +
            std::to_string(group) + "\n" + box + "lod\n" + box + "lod\n" + box;
    return text;
}

// The island: a maker's scene written as the docs say, with the demo's
// textures. A stone slab of ground, the sea beyond it (kind 28, code 6,
// group 1), a pond on its left (kind 26, code 2 without normals, group 0)
// and a river's pool on its right (kind 27, code 14 with a light map's
// coordinates, group 2), a sun and a lamp over the pond (lamp_glow) that
// the script shows only by night, when it hides the sun (as the data
// page's lane does). The ground, the sea and the pond name their night
// set (isle_night: the night's ambient, the lights at their colour); the
// river's pool takes the scene's set of the hour, which world:setLightSet
// changes. Each set has its "-ffp" file.
OwnScene islandScene() {
    OwnScene scene{"isle", {}};
    scene_tools::SceneDescription description;
    std::string error;
    const bool parsed = scene_tools::parseSceneDescription(R"(scene isle
sky
sky all all horizon 0.55 0.7 0.85 skycolor 0.35 0.55 0.85
sky nighttime all horizon 0.02 0.03 0.08 skycolor 0.01 0.02 0.06 starscolor 1 1 1
lightset isle_default ambient 0.35 0.35 0.35 diffuse 1.0 0.95 0.85
lightset isle_default-ffp ambient 0.35 0.35 0.35 diffuse 1.0 0.95 0.85
lightset isle_night ambient 0.05 0.05 0.1 diffuse 1 1 1
lightset isle_night-ffp ambient 0.05 0.05 0.1 diffuse 1 1 1
lightset isle_dusk ambient 0.12 0.08 0.08 diffuse 0.6 0.4 0.3
lightset isle_dusk-ffp ambient 0.12 0.08 0.08 diffuse 0.6 0.4 0.3
lightset lamp_glow diffuse 1.0 0.8 0.5
lightset lamp_glow-ffp diffuse 1.0 0.8 0.5
light direct sun matrix 1 0 0  0 0 1  0 -1 0  0 50 0 radius 120 distance 100 lightset isle_default
light point lamp at 4 1.5 -5 radius 4 colour 1 1 1 lightset lamp_glow
model ground isle_ground at 0 0 0 nighttime isle_night
model sea isle_sea at 0 -0.3 0 nighttime isle_night
model pond isle_pond at 0 0.02 0 nighttime isle_night
model river isle_river at 0 0.02 0
waypoint camera view matrix 1 0 0  0 0.9397 0.3420  0 -0.3420 0.9397  0 5 -14
actions
screen isle
)",
                                                           description, error);
    if (!parsed) {
        ADD_FAILURE() << error;
        return scene;
    }
    scene.files = {{".ms4", "isle", scene_tools::sceneDataBytes(description.data), ""},
                   {".sky", "isle", scene_tools::skyTableBytes(description.skyTable), ""},
                   {".as", "isle", scene_tools::sceneActionBytes(description), ""},
                   {".wp", "isle", scene_tools::waypointBytes(description.waypoints), ""}};
    for (const LightSet& set : description.lightSets)
        scene.files.push_back({".ls", set.name, scene_tools::lightSetBytes(set), ""});
    const std::string ground = "model isle_ground\nsource 0 0 0\ntextureset 0\nelement top\nlod\nmeshstream 4\n"
                               "vertex p -10 0 -12 n 0 1 0 t 0 0\nvertex p 10 0 -12 n 0 1 0 t 1 0\n"
                               "vertex p 10 0 8 n 0 1 0 t 1 1\nvertex p -10 0 8 n 0 1 0 t 0 1\n"
                               "index 0 1 2 0 2 3\nsubset 0 0 6 4 kind 6 diffuse stone\nbox 10 0.01 10 at 0 0 -2\n"
                               "lod\nbox 10 0.01 10 at 0 0 -2\nlod\nbox 10 0.01 10 at 0 0 -2\n";
    for (const std::string& text :
         {ground, waterModel("isle_sea", 28, 6, "nct", -100, 8, 100, 100, 16, "sea", 1),
          waterModel("isle_pond", 26, 2, "ct", 2, -7, 6, -3, 4, "isle_pond", 0),
          waterModel("isle_river", 27, 14, "ctl", -6, -7, -2, -3, 4, "isle_river", 2)}) {
        const auto files = model_test::modelFiles(text);
        if (files.empty()) ADD_FAILURE() << "model not written:\n" << text;
        scene.files.insert(scene.files.end(), files.begin(), files.end());
    }
    scene.files.push_back(plainTexture("isle_pond", 83, 157, 135));
    scene.files.push_back(plainTexture("isle_river", 120, 110, 90));
    return scene;
}

}  // namespace

// A maker's water at details minimum is lit as with shaders, by day and by
// night: in the island's scene (islandScene) the ground, the sea, the pond
// under the lamp and the river's pool are each close to their colour
// through the shaders by day, and by night (the sun hidden, the lamp
// shown, as the script's docs say), after world:setLightSet at night and
// after a restore of a game saved at night darker than by day and within
// half to twice the shaders' level. Water whose vertices have no normals
// lies flat, as the shaders take it: it showed the sky's colour at minimum
// by day (the pond 43 70 106 against 104 178 133) and near black by night
// (0 1 8 against 23 42 46), with no light of its own. The water's lit pass
// at minimum took the lights the script had hidden: by night the hidden
// sun lit the water near its day colours (the pond 67 130 113 against
// 56 86 56, the sea 14 39 53 against 0 3 10, the river's pool 99 92 76
// against 32 28 22) while the ground beside it darkened. Out of the lamp's
// reach the night's water is within a few levels of the shaders' in each
// channel: the ripple frames, tinted blue-green, made it half as green and
// blue again (the river's pool 33 40 33 against 32 28 22). The lamp lights
// the pond at its corners only: less than through the shaders, which
// light each pixel (28 44 33 against 56 86 56).
TEST(WaterPicture, AtMinimumAMakersWaterIsLitAsWithShadersByDayAndByNight) {
    const std::string steps = R"(
function game_start()
  sendEvent("isle_load")
end
-- The hour as the script's docs turn it: the lamp shines by night, the
-- sun by day.
function isle_time(night)
  world.light = night and World.Night or World.Day
  if night then world:light("isle.lamp"):show() else world:light("isle.lamp"):hide() end
  if night then world:light("isle.sun"):hide() else world:light("isle.sun"):show() end
end
function isle_load()
  msg("picture: isle ", game:load("isle") and "loaded" or "not loaded")
  game:camera("[3600 !view]")
  isle_time(false)
  picture_after(2.0, "isle_day")
end
function isle_day()
  picture_over("isle_day")
  picture_save("isle_day")
  isle_time(true)
  picture_after(1.0, "isle_night")
end
function isle_night()
  picture_over("isle_night")
  picture_save("isle_night")
  msg("picture: set ", world:setLightSet("isle_dusk", 0) and "taken" or "refused")
  picture_after(1.0, "isle_set")
end
function isle_set()
  picture_over("isle_set")
  picture_save("isle_set")
  sendEvent("isle_restore")
end
function isle_restore()
  game:restore("isle_night")
  msg("picture: restore ", game:state() and "done" or "failed")
  world.camera = World.Observer
  game:camera("[3600 !view]")
  picture_after(1.0, "isle_restored")
end
function isle_restored()
  picture_end("isle_restored", "isle_restored")
end
)";
    const std::vector<Region> regions = {{"the ground", 140, 140, 40, 16},
                                         {"the sea", 110, 74, 100, 12},
                                         {"the pond under the lamp", 62, 146, 26, 10},
                                         {"the river's pool", 232, 146, 26, 10}};
    const char* const nights[] = {"isle_night", "isle_set", "isle_restored"};
    std::map<std::string, Rgb> seen[2];  // [shaders, minimum] by slot and region
    ASSERT_TRUE(playWithAndWithoutShaders(steps, {"isle_day", "isle_night", "isle_set", "isle_restored"}, regions,
                                          seen, "msg(): picture: restore done", islandScene()));
    auto level = [](const Rgb& c) { return c.r + c.g + c.b; };
    for (const Region& region : regions) {
        SCOPED_TRACE(region.name);
        const std::string dayKey = std::string("isle_day ") + region.name;
        const Rgb day[2] = {seen[0][dayKey], seen[1][dayKey]};
        EXPECT_TRUE(closeToShaders(day[1], day[0])) << "by day at minimum " << day[1] << ", with shaders " << day[0];
        for (const char* slot : nights) {
            // By night it takes its night set and the night's lights as
            // with shaders: darker than by day, within half to twice the
            // shaders' level.
            const std::string key = std::string(slot) + " " + region.name;
            const Rgb night[2] = {seen[0][key], seen[1][key]};
            EXPECT_LT(level(night[1]), level(day[1])) << key << ": at minimum " << night[1] << ", by day " << day[1];
            EXPECT_GE(level(night[1]) * 2, level(night[0])) << key << ": at minimum " << night[1] << ", with shaders "
                                                            << night[0];
            EXPECT_LE(level(night[1]), level(night[0]) * 2) << key << ": at minimum " << night[1] << ", with shaders "
                                                            << night[0];
            if (std::string(region.name) == "the sea" || std::string(region.name) == "the river's pool") {
                EXPECT_TRUE(near(night[1], night[0], 6)) << key << ": at minimum " << night[1] << ", with shaders "
                                                         << night[0];
            }
        }
    }
}

// At details minimum the pier lamp's pool of light on the quay's stones
// shows as through the shaders, by day and by night, and the stones beyond
// the lamps' reach are not lit by them: the lights are reckoned at the
// vertices without shaders, and a floor of one quad had no corner within
// the lamp's radius (the pool was gone at minimum: by night 19 22 29 where
// the shaders show 50 48 50, by day 63 56 51 against 110 93 72).
TEST(HarbourPicture, AtMinimumTheLampsPoolShowsOnTheQuay) {
    const std::vector<Region> regions = {{"the quay under the pier lamp", 74, 98, 10, 6},
                                         {"the quay beyond the lamps", 110, 175, 20, 10}};
    std::map<std::string, Rgb> seen[2];  // [shaders, minimum] by slot and region
    ASSERT_TRUE(playWithAndWithoutShaders(kDayThenNight, {"day", "night"}, regions, seen));
    for (const char* slot : {"day", "night"}) {
        for (const Region& region : regions) {
            const std::string key = std::string(slot) + " " + region.name;
            const Rgb shaders = seen[0][key], minimum = seen[1][key];
            EXPECT_TRUE(closeToShaders(minimum, shaders))
                << key << ": at minimum " << minimum << ", with shaders " << shaders;
        }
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

int median(std::vector<int> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    return values[values.size() / 2];
}

}  // namespace

// The harbour in the rain from its view, at each setting that draws rain
// (details high and normal): the slot "dry" is saved with the weather
// turned to rain, the slot "rain" a second after the scene's rain shows.
// Nothing stands over the quay: at places all over its open stones and the
// pier's floor, drops fall through the air above the place (at least 100
// pixels that the rain brightens by 60 levels of 765 or more, in a column
// 25 pixels wide from 0.5 to 3 units up) and the floor under them is wet
// (the middle pixel of a 33 x 17 window round the place, in brightness,
// brightened by 2 levels or more). The drops fell in three curtains with
// clear air between them, and the floor left of the view's middle and
// near the camera stayed dry (0 pixels and 0 levels at some places).
// The keeper on the pier keeps his colour in front of the wet floor: his
// legs below 0.45 units change with the rain by no more than his body above
// them does but for 8 levels in each channel (the splashes laid half a unit
// over the pier's floor were drawn over them, their blue up by 18 to 21).
TEST(HarbourPicture, RainFallsOnTheWholeQuayAndItsSplashesStayOffTheKeeper) {
    const std::string steps = R"(
function picture_steps()
  picture_over("picture_steps")
  world.weather = 2
  picture_after(1.0, "picture_dry")
end
function picture_dry()
  picture_over("picture_dry")
  picture_save("dry")
  world:rain(true)
  picture_after(1.0, "picture_rain")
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
function picture_rain3()
  picture_end("picture_rain3", "rain3")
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
        ASSERT_TRUE(playDemo(steps, {"dry", "rain1", "rain2", "rain3"}, game, setting.video, true));
        const SlotPicture dry(game->userFile("save/dry.jpg"));
        ASSERT_TRUE(dry.decoded());
        std::vector<std::unique_ptr<SlotPicture>> rains;
        for (const char* slot : {"rain1", "rain2", "rain3"}) {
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
            // The floor's wetness: its middle brightening in the wettest of
            // the three frames (a frame may catch a place between splashes).
            int wettest = 0;
            int streaks = 0;
            for (const auto& rain : rains) {
                std::vector<int> wet;
                for (int y = floor.y - 8; y <= floor.y + 8; ++y)
                    for (int x = floor.x - 16; x <= floor.x + 16; ++x) wet.push_back(brightened(*rain, x, y));
                wettest = std::max(wettest, median(wet));
                for (int y = top; y <= bottom; ++y)
                    for (int x = floor.x - 12; x <= floor.x + 12; ++x) streaks += brightened(*rain, x, y) >= 60 ? 1 : 0;
            }
            EXPECT_GE(wettest, 2) << "a dry floor round (" << floor.x << ", " << floor.y << ")";
            // Open air has no streak at all; where rain falls three frames
            // hold some hundreds of bright pixels (280 to well over 300 as
            // the drops happen to lie).
            EXPECT_GE(streaks, 200) << "no drops above (" << floor.x << ", " << floor.y << ")";
        }
        // The keeper's pixels (a pixel whose neighbours beside it are his
        // too: his oilskins' dark yellow in the dry picture) between two
        // heights over his feet at (10.5, 0, 7): the middle change of each
        // channel with the rain.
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
            return Rgb{median(change[0]), median(change[1]), median(change[2])};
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
