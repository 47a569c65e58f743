// A maker's scene of water of every kind (the sea, a pond and a river's
// pool) lit at details minimum as with shaders (HarbourPictureFixture.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/HarbourPictureFixture.h"
#include "model/ModelResourceSupport.h"
#include "scene/SceneDescription.h"
#include "textures/DdsWriter.h"

using namespace harbour_picture;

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
        // The sun's highlight on the shaders' water moves with the swell:
        // the river's pool read 135 to 143 in red at the moments the
        // picture's step fell on (its level at minimum 106 to 109), so the
        // water is within a third of the shaders' value by day; the flat
        // water's fault (the sky's colour, 43 70 106 against 104 178 133)
        // is well outside it.
        EXPECT_TRUE(closeToShaders(day[1], day[0], 3))
            << "by day at minimum " << day[1] << ", with shaders " << day[0];
        for (const char* slot : nights) {
            // By night it takes its night set and the night's lights as
            // with shaders: darker than by day, within half to twice the
            // shaders' level. The pond under the lamp is lit at its corners
            // at minimum, against each pixel through the shaders, whose
            // ripples move its level with the picture's moment (198 to 204
            // against 96 to 105 at minimum): there a third at least.
            const std::string key = std::string(slot) + " " + region.name;
            const Rgb night[2] = {seen[0][key], seen[1][key]};
            const int least = std::string(region.name) == "the pond under the lamp" ? 3 : 2;
            EXPECT_LT(level(night[1]), level(day[1])) << key << ": at minimum " << night[1] << ", by day " << day[1];
            EXPECT_GE(level(night[1]) * least, level(night[0])) << key << ": at minimum " << night[1]
                                                                << ", with shaders " << night[0];
            EXPECT_LE(level(night[1]), level(night[0]) * 2) << key << ": at minimum " << night[1] << ", with shaders "
                                                            << night[0];
            if (std::string(region.name) == "the sea" || std::string(region.name) == "the river's pool") {
                EXPECT_TRUE(near(night[1], night[0], 6)) << key << ": at minimum " << night[1] << ", with shaders "
                                                         << night[0];
            }
        }
    }
}
