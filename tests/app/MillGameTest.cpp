// A small game as a maker builds it from the docs: the scene "mill" with a
// miller (a character's capsule), a door, a lantern lit by a night light set
// written for the shader path only, the quest "mill" and a camera on them.
// Played by the game itself: calls that cannot do what they are asked say
// so and answer it, and what is wrong is said once however long it plays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/PhysicsTestPackage.h"
#include "dialog/DialogWriter.h"
#include "game/QuestTestSupport.h"
#include "model/ModelResourceSupport.h"
#include "particle/ParticleWriter.h"
#include "scene/SceneDescription.h"
#include "sound/OggWriter.h"
#include "support/GameFixture.h"

using testing_support::GameData;
using testing_support::GameFixture;

namespace {

// The mill's stored files into data: its scene, its models and their
// physics, and its quest.
void millFiles(GameData& data, const std::string& moreScene = "") {
    scene_tools::SceneDescription scene;
    std::string error;
    const char* night = " morning mill_night day mill_night evening mill_night nighttime mill_night";
    ASSERT_TRUE(scene_tools::parseSceneDescription(
        std::string("scene mill\nsky\nactions\nscreen mill\naction gate cells 0 0 3 3\n"
                    "lightset mill_default\nlightset mill_default-ffp\nlightset mill_night\n"
                    "model ground ground at 0 0 0\n"
                    "model miller miller at 0 0 0") +
            night + "\nmodel door door at 3 0 2\nmodel lantern lantern at -3 0 2" + night +
            "\nwaypoint point gate at 0 0 6\n"
            "waypoint camera view matrix 1 0 0  0 0.9397 0.3420  0 -0.3420 0.9397  0 5 -14\n" + moreScene,
        scene, error))
        << error;
    data.dataFiles.insert(data.dataFiles.end(),
                          {{".ms4", "mill", scene_tools::sceneDataBytes(scene.data), ""},
                           {".sky", "mill", scene_tools::skyTableBytes(scene.skyTable), ""},
                           {".as", "mill", scene_tools::sceneActionBytes(scene), ""},
                           {".wp", "mill", scene_tools::waypointBytes(scene.waypoints), ""}});
    for (const LightSet& set : scene.lightSets)
        data.dataFiles.push_back({".ls", set.name, scene_tools::lightSetBytes(set), ""});
    for (const char* model : {"ground", "miller", "door", "lantern"})
        for (const auto& file : model_test::modelFiles(model_test::boxModel(model))) data.dataFiles.push_back(file);
    // A floor under everything, and the miller's capsule standing on it.
    for (const auto& file : testing_support::physicsPackage("model ground\n"
                                                            "actor box floor flags static size 20 0.5 20 at 0 -0.5 0\n"
                                                            "model miller\n"
                                                            "actor capsule body flags controller height 1.0 radius "
                                                            "0.25 at 0 0.75 0\n")
                                .files)
        data.dataFiles.push_back(file);
    data.dataFiles.push_back({".quest", "mill", quest_tests::compiledQuests("quest mill\nobject door\n"), ""});
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    // The game's name, and so its user folder: appdata/Games/mill.
    data.locales += "system.SF_ui_title wstring Mill\n";
}

// The lines of a log.
std::vector<std::string> linesOf(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < log.size()) {
        const std::size_t end = log.find('\n', from);
        std::string line = log.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// How many lines of the log hold the text.
int linesHolding(const std::string& log, const std::string& text) {
    int count = 0;
    for (const std::string& line : linesOf(log))
        if (line.find(text) != std::string::npos) ++count;
    return count;
}

// A script call of a table, its answer and the line said between the call
// and its answer.
struct CallCase {
    const char* script;
    const char* answer;
    const char* line;  // said once between the call and its answer; nullptr: no error said
};

// Plays the mill: loads it, runs setup (Lua) and then each case's chunk in
// turn from a posted event, logging its answer r; each answer is checked,
// and the line said with it.
void expectCallsAnswered(GameData& data, const std::vector<CallCase>& cases, const std::string& setup) {
    std::string table;
    for (const CallCase& c : cases) table += "  [[" + std::string(c.script) + "]],\n";
    data.scripts["main"] = "cases = {\n" + table + "}\n" + R"(
function system_reset() end
function game_start() sendEvent("mill_load") end
function mill_load()
  game:load("mill")
  sendEvent("mill_cases")
end
function mill_cases()
)" + setup + R"(
  for i, chunk in ipairs(cases) do
    log("case " .. i .. " asks")
    r = nil
    local ok, failure = pcall(loadstring(chunk))
    log("case " .. i .. " answered [" .. tostring(r) .. "]" .. (ok and "" or (" failed " .. tostring(failure))))
  end
  world:quitGame()
end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(120), 0) << game.log();
    const std::string log = game.log();
    ASSERT_NE(log.find("setup: done"), std::string::npos) << log;
    const std::vector<std::string> lines = linesOf(log);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const CallCase& c = cases[i];
        SCOPED_TRACE(c.script);
        const std::string asks = "case " + std::to_string(i + 1) + " asks";
        const std::string answered = "case " + std::to_string(i + 1) + " answered [";
        std::size_t at = 0;
        while (at < lines.size() && lines[at].find(asks) == std::string::npos) ++at;
        ASSERT_LT(at, lines.size()) << log;
        std::vector<std::string> said;
        for (++at; at < lines.size() && lines[at].find(answered) == std::string::npos; ++at) said.push_back(lines[at]);
        ASSERT_LT(at, lines.size()) << log;
        const std::string& end = lines[at];
        EXPECT_EQ(end.substr(end.find(answered) + answered.size()), std::string(c.answer) + "]");
        if (c.line) {
            int holding = 0;
            for (const std::string& line : said) holding += line.find(c.line) != std::string::npos;
            EXPECT_EQ(holding, 1) << log;
        } else {
            for (const std::string& line : said)
                EXPECT_EQ(line.find("Error"), std::string::npos) << line;
        }
    }
}

// Calls a maker tried whose answer read as done (or as a live number) with
// nothing said. Each is answered as the game answers it, with a line that
// says why where it cannot do what it was asked; beside them calls that do
// what they are asked say nothing.
TEST(MillGame, CallsThatCannotDoWhatTheyAskSayWhyWithTheirAnswer) {
    const std::vector<CallCase> cases = {
        // A new state answers 0 and -1 as its record starts.
        {"r = quest:getState('nosuch', 'door')", "0", "Q: Error: Unknown quest [nosuch] (object [door])."},
        {"r = quest:getAction('mill', 'nothing')", "-1", "Q: Error:  Unknown object [nothing] in quest [mill]."},
        {"quest:setAction('mill', 'nowhere', 0) r = quest:getAction('mill', 'nowhere')", "0",
         "Q: Error:  Unknown object [nowhere] in quest [mill]."},
        {"r = quest:getAction('mill', 'door')", "-1", nullptr},   // the quest's object
        {"r = quest:getState('mill', 'lantern')", "0", nullptr},  // a model of the scene
        {"r = quest:getState('mill', 'gate')", "0", nullptr},     // a screen action of the scene
        {"r = world:object('miller'):link_object('door', 'nobone')", "false",
         "Object [miller] link: Fail link to [door] bone [nobone]: [door] has no such bone"},
        {"local x, y = input.cursor.x, input.cursor.y input.cursor:set(0/0, 0/0) "
         "r = input.cursor.x == x and input.cursor.y == y",
         "true", "): not both finite numbers"},  // (the sign printf gives NaN varies)
        {"r = world:setGroupVisibility(0, 'nogroup', true)", "false",
         "Can't customize objects with name part [nogroup]: no object of type [0] has it"},
        {"r = world:object('miller'):control():follow2model('door', 5, 1)", "false",
         "Can't follow [door] with controller [miller]: the near distance 5.000000 must not be past the far "
         "distance 1.000000"},
        {"r = world:object('miller'):control():follow2model('door', 1, 5)", "true", nullptr},
        {"r = world:object('door'):action_name(99)", "INVALID INDEX",
         "Invalid action index [99] of model [door]: it has 0 action items"},
        {"r = game:load('')", "false", "Can't load scene []: the scene name is empty"},
        {"r = game.scene .. ' ' .. tostring(world:object('miller') ~= nil)", "mill true", nullptr},
    };
    GameData data;
    millFiles(data);
    expectCallsAnswered(data, cases,
                        "  quest:begin('mill')\n"
                        "  if world:object('miller'):add_control('character') then log('setup: done') end\n");
}

// Calls that can't do what they are asked change nothing, and say so:
// the running quest stays selected with its objects' actions and its
// groups of commands, a link, a look, a sound, a scene, a
// weather or a time of day the game lacks is refused with its line, and an
// index out of range answers its marker with a line.
TEST(MillGame, RefusedCallsChangeNothingAndSaySo) {
    const std::vector<CallCase> cases = {
        {"quest:setAction('mill', 'door', 2) quest:pop('kept') local ok = quest:begin('noquest') "
         "r = table.concat({tostring(ok), quest.name, quest:getAction('mill', 'door'), tostring(quest:test('kept'))}, "
         "' ')",
         "false mill 2 true", "Can't create quest context with name [noquest]: NOT found"},
        {"r = world:particle('smoke'):link_object('door', 'nobone')", "false",
         "Particle [smoke] link: Fail link to [door] bone [nobone]: [door] has no such bone"},
        {"r = dlg:get('miller.greet'):alias('nosuch', 'stranger', 'none')", "false",
         "Required object [stranger] to execute LOOK dialog command"},
        {"r = dlg:get('miller.greet'):aim('nosuch', 'none')", "false",
         "Required object [nosuch] to execute LOOK dialog command"},
        {"r = dlg:get('miller.greet'):alias('miller', 'host', 'door')", "true", nullptr},
        {"r = world:collision('nosuch', true)", "false",
         "Can't change scene physics elements visibility: no physics model has element [nosuch]"},
        {"r = world:collision('body', false)", "true", nullptr},
        {"r = world:setCameraPose('view', 0/0)", "false",
         "Can't setup fixed camera position to camera waypoint [view]: value "},
        {"r = world:setCameraPose('view', 1)", "true", nullptr},
        {"r = soundManager:gPlay(0, '', 'bell')", "nil",
         "Can't create sound on channel [effect]: sound object name is EMPTY!!!"},
        {"r = game:load('  ')", "false", "Can't load scene [  ]: the scene name is blank"},
        {"r = game.scene", "mill", nullptr},
        {"world.weather = 1 world.weather = 99 r = world.weather", "1",
         "Can't set sky weather to invalid value [99]. Valid range is 0..3"},
        {"world.light = 2 world.light = -5 r = world.light", "2",
         "Can't set sky light mode to invalid value [-5]. Valid range is 0..3"},
        {"r = world:object('miller'):animation_name(99)", "INVALID",
         "Invalid animation index [99] of model [miller]: it plays 0 animations"},
        {"r = animations:name(999)", "Invalid INDEX", "Invalid animation index [999]: "},
        {"r = morphs:name(999)", "Invalid INDEX", "Invalid morph index [999]: 0 morphs, counted from 1"},
        {"r = input.button:getName(999)", "undefined", "Invalid button id [999]: the buttons are 0.."},
    };
    GameData data;
    millFiles(data, "waypoint particle smoke at 0 1 0 effect chimney\n");
    std::string error;
    data.dataFiles.push_back(
        {".effect", "chimney", particle_tools::effectFileBytes("name chimney\nlayer plume\nrate 20\n", error), ""});
    ASSERT_FALSE(data.dataFiles.back().bytes.empty()) << error;
    data.dataFiles.push_back(
        {".dlg", "miller", dlgwrite::write("label greet\nphrase miller\\hello 0\n  0 voice -\n", error), ""});
    ASSERT_FALSE(data.dataFiles.back().bytes.empty()) << error;
    const std::string bell = oggwrite::write("channels 1\nlength 0.2\ntone 660 0.2\n", error);
    ASSERT_FALSE(bell.empty()) << error;
    data.dataFiles.push_back({".ogg", "bell", bell, "effect", false});
    expectCallsAnswered(data, cases,
                        "  quest:begin('mill')\n"
                        "  if dlg:create('miller.greet') then log('setup: done') end\n");
}

// The mill played at the lowest details, where the game reads each light
// set's "-ffp" file: the night set has none. The miller, who has no
// animation rules of his own, walks (moving, he asks for his light set
// again and again) and is then carried on the door, for which no rules are
// written either. Each fault is said once over the seconds of game time,
// and the door's missing rules not at all: he keeps his own.
TEST(MillGame, WhatIsWrongIsSaidOnceHoweverLongTheGamePlays) {
    GameData data;
    millFiles(data);
    data.scripts["main"] = R"(
function system_reset() end
function game_start() sendEvent("mill_load") end
function mill_load()
  game:load("mill")
  sendEvent("mill_walk")
end
function mill_walk()
  game:camera("[3600 !view]")
  local miller = world:object("miller")
  log("control " .. tostring(miller:add_control("character")))
  log("walk " .. tostring(miller:control():go2waypoint("gate")))
  timersAPI:get():create("mill_link", 4):setEvent(6, "mill_link")
end
function mill_link(timer)
  log("link " .. tostring(world:object("miller"):link_object("door")))
  timersAPI:get():create("mill_quit", 4):setEvent(6, "mill_quit")
end
function mill_quit(timer)
  log("mill played")
  world:quitGame()
end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    const std::string user = game.root() + "/appdata/Games/mill";
    ASSERT_TRUE(testing_support::makeFolders(user));
    ASSERT_TRUE(testing_support::writeFile(user + "/setup.ini", "[video]\ndetails = minimum\n"));
    ASSERT_EQ(game.run(180), 0) << game.log();
    const std::string log = game.log();
    std::string missing;
    ASSERT_TRUE(testing_support::containsInOrder(log, {"Success load scene [mill]", "control true", "walk true",
                                                       "link true", "mill played"},
                                                 &missing))
        << missing << "\n" << log;
    // The night set's stored name at these details, looked for once.
    EXPECT_EQ(linesHolding(log, "mill_night-ffp"), 1) << log;
    for (const char* model : {"miller", "lantern"})
        EXPECT_EQ(linesHolding(log, std::string("Cannot find lightset with name [mill_night] for object [") + model +
                                        "]"),
                  1)
            << model << "\n" << log;
    EXPECT_EQ(linesHolding(log, "Required animation rules map [miller] for model [miller]"), 1) << log;
    EXPECT_EQ(linesHolding(log, "Required animation rules map"), 1) << log;
    EXPECT_EQ(linesHolding(log, "miller&door"), 0) << log;
}

}  // namespace
