// A scene's characters after its load, their shadows, one out of the
// load's view, and a still frame shown again over the scene, as the game
// draws them on the GL backend, headless (HarbourPictureFixture.h): the
// shader programs they need are made while the loading screen shows, or
// before it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/HarbourPictureFixture.h"
#include "grid/GridWriter.h"
#include "scene/SceneDescription.h"

using namespace harbour_picture;

namespace {

// The yard: the demo's stone floor, whose element receives shadows, its
// hero and its sailor, characters that cast shadows, under a sun whose
// name makes it cast them, from high behind the camera waypoint "view"
// and from its right, as the harbour's: their shadows fall on the stones
// in the view. Far to its right, out of the view, a keeper (a sailor)
// stands under a lamp whose point light reaches him alone; the camera
// waypoint "lamp" looks at him as "view" looks at the two. Nothing else
// (no particle, no water) draws in it. Its path-finding grid is the stones
// round the two.
OwnScene yardScene() {
    OwnScene scene{"yard", {}};
    scene_tools::SceneDescription description;
    std::string error;
    const bool parsed = scene_tools::parseSceneDescription(R"(scene yard
sky
sky all all horizon 0.55 0.7 0.85 skycolor 0.35 0.55 0.85
lightset yard_default ambient 0.25 0.27 0.32 diffuse 1.0 0.95 0.85
lightset yard_default-ffp ambient 0.25 0.27 0.32 diffuse 1.0 0.95 0.85
light direct shadow_sun matrix 0.8 0 -0.6  0.36 0.8 0.48  0.48 -0.6 0.64  -38.4 48 -51.2 radius 60 distance 120 colour 0.3 0.25 0.18 lightset yard_default
model yard_stones stones at 0 0 -2
model hero hero at -1 0 -4
model sailor sailor at 1 0 -4
light point yard_lamp at 30 2.5 -4 radius 4 colour 1.0 0.9 0.6 lightset yard_default
model keeper sailor at 30 0 -4
waypoint camera view matrix 1 0 0  0 0.9397 0.3420  0 -0.3420 0.9397  0 5 -14
waypoint camera lamp matrix 1 0 0  0 0.9397 0.3420  0 -0.3420 0.9397  30 5 -14
actions
screen yard
)",
                                                           description, error);
    if (!parsed) {
        ADD_FAILURE() << error;
        return scene;
    }
    scene.files = {{".ms4", "yard", scene_tools::sceneDataBytes(description.data), ""},
                   {".sky", "yard", scene_tools::skyTableBytes(description.skyTable), ""},
                   {".as", "yard", scene_tools::sceneActionBytes(description), ""},
                   {".wp", "yard", scene_tools::waypointBytes(description.waypoints), ""}};
    for (const LightSet& set : description.lightSets)
        scene.files.push_back({".ls", set.name, scene_tools::lightSetBytes(set), ""});
    Y3GridData grid;
    if (!grid_tools::parseGridDescription("origin -8\ncolumn -4\nfloor 0\n|........\n|........\n|........\n"
                                          "|........\n|........\n|........\n",
                                          grid, error)) {
        ADD_FAILURE() << error;
        return scene;
    }
    scene.files.push_back({".grid", "grid_yard", grid_tools::gridFileBytes(grid), ""});
    return scene;
}

// The yard's play: the hero is made the main character, the free view
// taken and cut to "view"; two seconds of the scene's time, in which the
// shadows fade in, then the picture "played" and the end.
const char* const kYardPlay = R"(
function yard_play()
  demo_hero_main()
  world.camera = World.Observer
  game:camera("[1 !view]")
  picture_after(2.0, "yard_played")
end
function yard_played()
  picture_end("yard_played", "played")
end
)";

// The line of the log that holds text; empty without one.
std::string lineWith(const std::string& log, const std::string& text) {
    const std::size_t at = log.find(text);
    if (at == std::string::npos) return "";
    const std::size_t begin = log.rfind('\n', at), end = log.find('\n', at);
    std::string line =
        log.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? end : end - begin - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

// A character's shadow fades in with the world time of the first steps
// after its scene's load, yet the load draws it all the same: the programs
// that draw it, and the stones that receive it, are made while the
// loading screen shows. Neither the first frame's own unshown drawing nor
// any frame of play after it makes a program as the shadows fade in (the
// log names either with the programs it made), whether play starts with
// the load (the first frame's steps start the fade) or the still-frame
// mode stands over the load and play starts half a second later (the
// objects stand still until then, and the fade starts in play). The
// player's setup asks for soft shadows at details high: the shadow map
// and its blur passes.
TEST(LoadedShadows, TheLoadMakesTheProgramsOfTheShadowsThatFadeInAfterIt) {
    const struct {
        const char* name;
        const char* load;
    } starts[] = {
        {"play from the first frame", R"(
function picture_load()
  msg("picture: yard ", game:load("yard") and "loaded" or "not loaded")
  yard_play()
end
)"},
        {"the still frame over the load", R"(
function picture_load()
  world.camera = World.Stillframe
  msg("picture: yard ", game:load("yard") and "loaded" or "not loaded")
  picture_after(0.5, "yard_still", true)
end
function yard_still()
  picture_over("yard_still", true)
  yard_play()
end
)"},
    };
    const OwnScene yard = yardScene();
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        std::unique_ptr<GameFixture> game;
        ASSERT_TRUE(playDemo(std::string(kYardPlay) + start.load, {"played"}, game,
                             "details = high\nshadows = soft\npp_bloom = no\n", false, yard));
        const std::string log = game->log();
        ASSERT_NE(lineWith(log, "The loaded scene [yard] was drawn unshown"), "") << log;
        ASSERT_NE(lineWith(log, "msg(): demo: [hero] is the main character"), "") << log;
        EXPECT_EQ(lineWith(log, "was drawn unshown for its first frame"), "");
        EXPECT_EQ(lineWith(log, "A frame in play made"), "");
    }
}

// A character out of the load's view, lit by a lamp there (the yard's
// keeper), is drawn by the load all the same: the script may place the
// camera anywhere once the load is over, or turn it to him in play. Neither
// the first frame's own unshown drawing nor any frame of play makes a
// program for him (the log names either with the programs it made), nor
// the save's picture taken with him in view, whether the camera is cut to
// him half a second into play or placed on him as the load ends.
TEST(LoadedCharacters, OneOutOfTheLoadsViewIsDrawnWithProgramsTheLoadMade) {
    const struct {
        const char* name;
        const char* load;
    } starts[] = {
        {"the camera turned to him in play", R"(
function picture_load()
  msg("picture: yard ", game:load("yard") and "loaded" or "not loaded")
  yard_watch("view")
  picture_after(0.5, "yard_lamp")
end
function yard_lamp()
  picture_over("yard_lamp")
  game:camera("[1 !lamp]")
  picture_after(0.5, "yard_played")
end
)"},
        {"the camera placed on him as the load ends", R"(
function picture_load()
  msg("picture: yard ", game:load("yard") and "loaded" or "not loaded")
  yard_watch("lamp")
  picture_after(0.5, "yard_played")
end
)"},
    };
    // The hero made the main character, the free view taken and cut to the
    // waypoint; the picture "played" and the end.
    const char* const watch = R"(
function yard_watch(waypoint)
  demo_hero_main()
  world.camera = World.Observer
  game:camera("[1 !" .. waypoint .. "]")
end
function yard_played()
  picture_end("yard_played", "played")
end
)";
    const OwnScene yard = yardScene();
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        std::unique_ptr<GameFixture> game;
        ASSERT_TRUE(playDemo(std::string(watch) + start.load, {"played"}, game, "details = high\npp_bloom = no\n",
                             false, yard));
        const std::string log = game->log();
        ASSERT_NE(lineWith(log, "The loaded scene [yard] was drawn unshown"), "") << log;
        ASSERT_NE(lineWith(log, "msg(): demo: [hero] is the main character"), "") << log;
        EXPECT_EQ(lineWith(log, "was drawn unshown for its first frame"), "");
        EXPECT_EQ(lineWith(log, "A frame in play made"), "");
    }
}

// A still frame shown over the start screen, let go before a load and shown
// again over the loaded scene (the demo's pointer: the start menu's, then
// play's, made anew), draws with the programs made before play: the
// coordinates' index of the stages it turns off is left out of the fixed
// vertex program's key (a scene numbers its stages' coordinates in turn,
// the start screen leaves them all zero). Neither the first frame's own
// unshown drawing nor any frame of play makes a program for it (the log
// names either with the programs it made). Before, its draws over the
// scene were states of their own: 14 programs at the first frame.
TEST(LoadedStillFrames, OneShownBeforeTheLoadAndAgainOverTheSceneMakesNoProgram) {
    const char* const steps = R"(
function yard_marker()
  local marker = stillframe:create("yard_marker")
  marker:set("pointer")
  marker.width = 32
  marker.height = 32
  marker.x = 300
  marker.y = 200
  marker.visible = true
end
function game_start()
  world.camera = World.Stillframe
  yard_marker()
  msg("picture: marker over the start screen")
  picture_after(0.5, "yard_start_seen", true)
end
function yard_start_seen()
  picture_over("yard_start_seen", true)
  sendEvent("picture_load")
end
function picture_load()
  stillframe:delete("yard_marker")
  msg("picture: yard ", game:load("yard") and "loaded" or "not loaded")
  demo_hero_main()
  world.camera = World.Observer
  game:camera("[1 !view]")
  yard_marker()
  msg("picture: marker over the yard")
  picture_after(0.5, "yard_played")
end
function yard_played()
  picture_end("yard_played", "played")
end
)";
    std::unique_ptr<GameFixture> game;
    ASSERT_TRUE(playDemo(steps, {"played"}, game, "details = high\npp_bloom = no\n", false, yardScene()));
    const std::string log = game->log();
    ASSERT_NE(lineWith(log, "msg(): picture: marker over the start screen"), "") << log;
    ASSERT_NE(lineWith(log, "msg(): picture: marker over the yard"), "") << log;
    ASSERT_NE(lineWith(log, "The loaded scene [yard] was drawn unshown"), "") << log;
    EXPECT_EQ(lineWith(log, "was drawn unshown for its first frame"), "");
    EXPECT_EQ(lineWith(log, "A frame in play made"), "");
}
