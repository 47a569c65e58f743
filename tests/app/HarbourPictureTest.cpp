// The harbour as the game draws it by day and by night, with shaders and at
// details minimum, and restored from a save (HarbourPictureFixture.h).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/HarbourPictureFixture.h"

using namespace harbour_picture;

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
