// The docs' examples as the game meets them: the Light waypoint of
// docs/data.md, written by the writers beside the page's scene and loaded
// with it, and the Lua function of docs/scripts.md run in a scene.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/SceneLoadFixture.h"
#include "app/StoredScenes.h"
#include "effects/Light.h"
#include "model/ModelResourceSupport.h"
#include "resources/ResourceTestSupport.h"
#include "support/DetailsFixture.h"
#include "support/GameFixture.h"
#include "scene/Scene.h"
#include "scene/SceneDescription.h"
#include "scene/SceneWriter.h"

using testing_support::SceneLoadFixture;
using testing_support::StoredSceneLoadFixture;

namespace {

// The fenced blocks of a docs page marked "<!-- example: <kind> -->" (or
// "<!-- example: <kind> <scene> -->", waypoints of a scene), in order.
std::vector<std::string> examples(const char* page, const std::string& kind) {
    std::ifstream in(page);
    std::vector<std::string> blocks;
    std::string line;
    bool marked = false;
    bool inside = false;
    const std::string marker = "<!-- example: " + kind;
    while (std::getline(in, line)) {
        if (inside) {
            if (line != "```")
                blocks.back() += line + "\n";
            else
                inside = marked = false;
        } else if (line.size() > marker.size() && line.starts_with(marker) && line[marker.size()] == ' ' &&
                   line.ends_with("-->")) {
            marked = true;
        } else if (marked && line == "```") {
            inside = true;
            blocks.emplace_back();
        }
    }
    return blocks;
}

// The first of them that holds a text; empty when there is none.
std::string example(const char* page, const std::string& kind, const std::string& holding) {
    for (const std::string& block : examples(page, kind))
        if (block.find(holding) != std::string::npos) return block;
    return "";
}

// Runs a writer on a source in a folder; its standard error when it fails.
std::string write(const char* writer, const std::string& folder, const std::string& source, const std::string& output) {
    testing_support::writeFile(folder + "/source.txt", source);
    std::string errors;
    const int code = testing_support::runProgram(writer, {"source.txt", output}, {}, folder, 300, &errors);
    return code == 0 ? "" : "exit " + std::to_string(code) + ": " + errors;
}

// The light of a name in the current scene.
Light* sceneLight(SceneLoadFixture& f, const char* name) {
    Scene* scene = f.game->currentScene();
    return scene ? dynamic_cast<Light*>(scene->lookupLight(name)) : nullptr;
}

// The scene example of docs/data.md ("yard", its light "lamp" 3 up) with
// the page's Light waypoint as its yard.wp: the scene loads and the lamp
// stands where the waypoint puts it, 4 up. The record as the page showed
// it before, its id the light's name alone, names no light of the scene:
// it is named in the log and the scene loads without moving the lamp.
TEST(DocExamples, ALightWaypointAsTheDocsWriteItMovesItsLight) {
    const std::string scene = example(DATA_PAGE, "scenewrite", "scene yard");
    const std::string light = example(DATA_PAGE, "wpwrite", "type Light");
    ASSERT_FALSE(scene.empty());
    ASSERT_FALSE(light.empty());
    struct Case {
        const char* form;
        bool asWritten;     // the page's record, else its id cut to "lamp"
        float height;       // where the lamp stands
        const char* named;  // the log's line, or nullptr
    };
    const Case cases[] = {
        {"the page's record", true, 4.0f, nullptr},
        {"its id without the scene's name", false, 3.0f,
         "Can't create light [lamp] instance [lamp]: the scene has no light [lamp]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        testing_support::TempDir dir;
        ASSERT_EQ(write(WRITER_SCENEWRITE, dir.path(), scene, "out"), "");
        std::vector<testing_support::FixtureFile> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
            const std::filesystem::path path = entry.path();
            if (path.extension() == ".wp") continue;
            files.push_back(resource_tests::storedFile(path.extension().string(), path.stem().string(),
                                                       testing_support::readFile(path.string())));
        }
        if (c.asWritten) {
            ASSERT_EQ(write(WRITER_WPWRITE, dir.path(), light, "out/yard.wp"), "");
            files.push_back(resource_tests::storedFile(".wp", "yard", testing_support::readFile(dir.file("out/yard.wp"))));
        } else {
            scene_tools::WaypointSet set;
            auto& pose = static_cast<Y3Pose_Resource&>(set.add(PoseLight, "lamp", scene_tools::poseAt(0, 4, 0)));
            std::strcpy(pose.resourceName, "lamp");
            files.push_back(resource_tests::storedFile(".wp", "yard", scene_tools::waypointBytes(set)));
        }
        model_test::ScopedModelResources models({"lawn"}, {}, files);
        ASSERT_TRUE(models.ready);
        StoredSceneLoadFixture f;
        ASSERT_NE(f.loadStored("yard"), nullptr);
        EXPECT_STREQ(f.game->currentScene()->name, "yard");
        const Light* lamp = sceneLight(f, "yard.lamp");
        ASSERT_NE(lamp, nullptr);
        EXPECT_FLOAT_EQ(lamp->pose.m[10], c.height);
        if (c.named) {
            EXPECT_TRUE(f.logged(c.named));
            // Then the lines of every light waypoint that names no light.
            EXPECT_TRUE(f.logged("Can't find game light with name [lamp]"));
            EXPECT_TRUE(f.logged("Can't push WP light [lamp]: Light NOT created"));
        }
        EXPECT_FALSE(f.logged("Failed scene [yard] initialization"));
    }
}

// Every whole scene of docs/data.md (the yard, the lane whose lamp shines
// only at night), and a scene of no waypoint and no screen action, as
// scenewrite writes them, at every details setting: the game loads each,
// with every light of its description, and says nothing is missing, no
// light set either. The writer wrote no ".wp" or ".as" for a scene without
// waypoints or screens, and the game made no such scene. At details
// minimum the lane once lacked its sets' "-ffp" forms and did not load.
TEST(DocExamples, EveryWholeSceneTheSceneWriterWritesLoads) {
    std::vector<std::string> scenes = examples(DATA_PAGE, "scenewrite");
    ASSERT_GE(scenes.size(), 2u);
    ASSERT_FALSE(example(DATA_PAGE, "scenewrite", "scene lane").empty());
    scenes.push_back("scene hall\nsky\nlightset hall_default\nlightset hall_default-ffp\nmodel floor floor\n"
                     "light point lamp at 0 2 0 radius 5\n");
    for (const std::int32_t details : {VideoDetailsMinimum, VideoDetailsNormal, VideoDetailsHigh})
    for (const std::string& source : scenes) {
        const testing_support::ScopedDetails setting(details);
        scene_tools::SceneDescription description;
        std::string error;
        ASSERT_TRUE(scene_tools::parseSceneDescription(source, description, error)) << error;
        const std::string name = description.data.name;
        SCOPED_TRACE(name + " at details " + std::to_string(details));
        testing_support::TempDir dir;
        ASSERT_EQ(write(WRITER_SCENEWRITE, dir.path(), source, "out"), "");
        std::vector<testing_support::FixtureFile> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
            const std::filesystem::path path = entry.path();
            files.push_back(resource_tests::storedFile(path.extension().string(), path.stem().string(),
                                                       testing_support::readFile(path.string())));
        }
        // Each model it places, as a box.
        for (const SceneModelPlacement& model : description.data.models)
            for (const auto& file : model_test::modelFiles(model_test::boxModel(model.model))) files.push_back(file);
        model_test::ScopedModelResources models({}, {}, files);
        ASSERT_TRUE(models.ready);
        StoredSceneLoadFixture f;
        ASSERT_NE(f.loadStored(name.c_str()), nullptr);
        EXPECT_EQ(std::string(f.game->currentScene()->name), name);
        for (const auto& light : description.data.lights) {
            const std::string full = name + "." + light->name;
            EXPECT_NE(sceneLight(f, full.c_str()), nullptr) << full;
        }
        EXPECT_FALSE(f.logged("Can't crate waypoint resources"));
        EXPECT_FALSE(f.logged("Failed scene [" + name + "] initialization"));
        EXPECT_FALSE(f.logged("Cannot find lightset"));
    }
}

// The particle effect of docs/data.md, written as the effect "smoke" that
// the page's Particle waypoint shows, in the page's scene "yard" with the
// demo's textures: the game loads the scene with the particle on, its
// texture found. With a texture the packages lack (the page once named
// "smoke") the particle was left out of its scene.
TEST(DocExamples, TheParticleOfTheDocsShowsInItsScene) {
    const std::string scene = example(DATA_PAGE, "scenewrite", "scene yard");
    const std::string waypoints = example(DATA_PAGE, "wpwrite", "type Particle");
    const std::string effect = example(DATA_PAGE, "particlewrite", "layer ");
    ASSERT_FALSE(scene.empty());
    ASSERT_FALSE(waypoints.empty());
    ASSERT_FALSE(effect.empty());
    testing_support::TempDir dir;
    ASSERT_EQ(write(WRITER_SCENEWRITE, dir.path(), scene, "out"), "");
    ASSERT_EQ(write(WRITER_WPWRITE, dir.path(), waypoints, "out/yard.wp"), "");
    ASSERT_EQ(write(WRITER_PARTICLEWRITE, dir.path(), effect, "out/smoke.effect"), "");
    std::string errors;
    ASSERT_EQ(testing_support::runProgram(WRITER_TEXWRITE, {"textures"}, {}, dir.path(), 300, &errors), 0) << errors;
    testing_support::GameData data;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
        const std::filesystem::path path = entry.path();
        data.dataFiles.push_back(
            {path.extension().string(), path.stem().string(), testing_support::readFile(path.string()), ""});
    }
    // The page's effect names its texture: the demo's set holds it.
    const std::string texture = testing_support::readFile(dir.file("textures/puff.dds"));
    ASSERT_FALSE(texture.empty());
    data.dataFiles.push_back({".dds", "puff", texture, ""});
    for (const auto& file : model_test::modelFiles(model_test::boxModel("lawn"))) data.dataFiles.push_back(file);
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    data.scripts["main"] = R"(
function system_reset() end
function game_start() sendEvent("yard_load") end
function yard_load()
  game:load("yard")
  sendEvent("yard_look")
end
function yard_look()
  local smoke = world:particle("smoke")
  log("smoke " .. tostring(smoke ~= nil and smoke.visible))
  world:quitGame()
end
)";
    testing_support::GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(120), 0) << game.log();
    const std::string log = game.log();
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(log, {"Success load scene [yard]", "smoke true"}, &missing))
        << missing << "\n" << log;
    EXPECT_EQ(log.find("Can't push particle"), std::string::npos) << log;
}

// The function of docs/scripts.md finds a model's place from its
// distances to four point waypoints; nil for a model the scene lacks.
TEST(DocExamples, WhereAModelStandsAsTheScriptsPageMeasuresIt) {
    const std::string function = example(SCRIPTS_PAGE, "lua", "function position_of");
    ASSERT_FALSE(function.empty());
    std::vector<testing_support::FixtureFile> files = testing_support::storedScene(
        "survey", [](std::string record) { return record; },
        "model crate1 crate at 1.5 0.25 -2.5\n"
        "waypoint point survey_origin at 0 0 0\nwaypoint point survey_x at 10 0 0\n"
        "waypoint point survey_y at 0 10 0\nwaypoint point survey_z at 0 0 10\n");
    model_test::ScopedModelResources models({"crate"}, {}, files);
    ASSERT_TRUE(models.ready);
    StoredSceneLoadFixture f;
    ASSERT_NE(f.loadStored("survey"), nullptr);
    ASSERT_TRUE(f.lua.load(function));
    ASSERT_TRUE(f.lua.load("at = string.format('%.2f %.2f %.2f', position_of('crate1'))\n"
                           "nowhere = tostring(position_of('nobody'))"));
    EXPECT_EQ(f.lua.global("at"), "1.50 0.25 -2.50");
    EXPECT_EQ(f.lua.global("nowhere"), "nil");
}

}  // namespace
