// The game as a player starts it: its "game_start" posts the load of the
// first scene, whose progress handlers and load lines reach the log, then
// ends the game and leaves.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DataStream.h"
#include "game/QuestTestSupport.h"
#include "model/ModelWriter.h"
#include "model/Y3Model.h"
#include "particle/ParticleWriter.h"
#include "scene/SceneDescription.h"
#include "sound/OggWriter.h"
#include "support/GameFixture.h"
#include "textures/DdsWriter.h"

#ifndef XWINDOW_PROBE
#define XWINDOW_PROBE ""  // built without X: the window's tests are skipped
#endif

using testing_support::GameData;
using testing_support::GameFixture;

namespace {

// The stored files of the scene "hallway" (scene data, sky, actions,
// waypoints and its light set) with the description's further lines; false
// (with the writer's message) when the description is wrong.
bool hallwayScene(const std::string& lines, std::vector<testing_support::FixtureFile>& files, std::string& error) {
    scene_tools::SceneDescription scene;
    if (!scene_tools::parseSceneDescription("scene hallway\nsky\nactions\nlightset hallway_default\n" + lines, scene,
                                            error))
        return false;
    files = {{".ms4", "hallway", scene_tools::sceneDataBytes(scene.data), ""},
             {".sky", "hallway", "sky", ""},
             {".as", "hallway", "actions", ""},
             {".wp", "hallway", scene_tools::waypointBytes(scene.waypoints), ""},
             {".ls", "hallway_default", scene_tools::lightSetBytes(scene.lightSets.front()), ""}};
    return true;
}

TEST(SceneRun, StartScriptLoadsItsFirstSceneThroughAPostedEvent) {
    GameData data;
    // Every progress report may redraw, so the short load is heard.
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n[render]\nprogress_max_fps=1000000\n";
    data.scripts["main"] = R"(
function system_reset() end
function on_start() log("handler start") end
function on_progress() log("handler progress") end
function on_finish() log("handler finish") end
function load_intro()
    game:load("intro")
    game:load("intro")
    game:gameOver()
    world:quitGame()
end
function game_start()
    game.onStartProgress = "on_start"
    game.onProgress = "on_progress"
    game.onFinishProgress = "on_finish"
    game:load("intro")
    sendEvent("load_intro")
end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(60), 0) << game.log();
    const std::string log = game.log();
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(
        log,
        {"Load NOT enabled from this script execution point", "Start to load scene [intro]",
         "handler start", "Can't find resource for scene [intro]. Create debug scene", "handler progress", "handler finish",
         "Success load scene [intro]", "Can't load scene [intro]: Already loaded",
         "----------------- Finalize current game ----------------------",
         "------------ Current game successfully finalized -------------", "Called exit from script"},
        &missing))
        << missing << "\n" << log;
}

// A scene whose data places the sprite "hall" on the sprite resource
// "panel": in the running game the load makes it, and scripts find it with
// its shown elements.
TEST(SceneRun, TheScenesSpritePlacementMakesASprite) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayScene("sprite hall panel\n", data.dataFiles, error)) << error;
    Y3ModelSprite panel;
    for (const char* name : {"background", "door"}) {
        SpriteElementData element;
        copyName128(element.name, name);
        copyName128(element.texture, name);
        panel.elements.push_back(element);
    }
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    data.dataFiles.push_back({".sprite", "panel", model_tools::modelFileBytes(panel, "panel", true), ""});
    data.scripts["main"] = R"(
function system_reset() end
function look()
    local hall = world:sprite("hall")
    if hall then log("sprite " .. hall:element_name(0) .. " " .. tostring(hall:element_visible("door"))) end
    world:quitGame()
end
function load_hallway()
    game:load("hallway")
    sendEvent("look")
end
function game_start() sendEvent("load_hallway") end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(60), 0) << game.log();
    const std::string log = game.log();
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(log, {"Success load scene [hallway]", "sprite background false"}, &missing))
        << missing << "\n" << log;
}


// The files of the scene "hallway" with the given waypoint lines and the
// effect "chimney" of the given description, written even where the game
// refuses it; false (with the writers' message) when one cannot be
// written.
bool hallwayFiles(const char* waypoints, const char* chimney, std::vector<testing_support::FixtureFile>& files,
                  std::string& error) {
    if (!hallwayScene(waypoints, files, error)) return false;
    const std::string effect = particle_tools::effectFileBytes(chimney, error, false);
    if (effect.empty()) return false;
    files.push_back({".effect", "chimney", effect, ""});
    return true;
}

// Runs the game on the data with a script that loads "hallway" and then, at
// once or after half a second of game time (settle), runs the Lua lines of
// look and quits; the game's log (a failure is recorded, with what the game
// wrote to its error output, when it does not end cleanly).
std::string lookAtHallway(GameData& data, const std::string& look, bool settle = false) {
    const std::string then =
        settle ? "timersAPI:getGlobal():create(\"settle\", 0.5):setEvent(6, \"look\")" : "sendEvent(\"look\")";
    data.scripts["main"] = "function system_reset() end\nfunction look()\n" + look +
                           "\n    world:quitGame()\nend\n"
                           "function load_hallway()\n    game:load(\"hallway\")\n    " + then + "\nend\n"
                           "function game_start() sendEvent(\"load_hallway\") end\n";
    GameFixture game(data, GAME_BINARY);
    EXPECT_TRUE(game.ready()) << game.error();
    std::string stderrText;
    EXPECT_EQ(game.run(120, &stderrText), 0) << stderrText << "\n" << game.log();
    return game.log();
}

// A scene whose waypoints place the particle "smoke1" on the effect
// "chimney": in the running game the load makes it, and a script finds it,
// pauses, teleports and hides it through the class "Particle".
TEST(SceneRun, TheScenesParticleWaypointMakesAParticleThatScriptsDrive) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayFiles("waypoint particle smoke1 at 0 1 0 effect chimney\nwaypoint point gate at 4 0 0\n",
                             "layer plume\nrate 20\nlifetime 2 2\nvelocity 0 1 0\n", data.dataFiles, error))
        << error;
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    const std::string log = lookAtHallway(data, R"(
    local smoke = world:particle("smoke1")
    if smoke then
        log("particle " .. smoke:classof() .. " " .. tostring(smoke.visible))
        smoke.pause = true
        log("paused " .. tostring(smoke.pause))
        log("teleported " .. tostring(smoke:teleport("gate", 2)) .. " " .. tostring(smoke:teleport("", 1)))
        smoke.visible = false
        log("shown " .. tostring(smoke.visible))
    end)");
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(
        log,
        {"Success load scene [hallway]", "particle Particle true", "Pause particle [smoke1] (chimney)", "paused true",
         "Fail teleport particle to empty destination: [smoke1]->NULL", "teleported true false",
         "Hide particle [smoke1] (chimney)", "shown false"},
        &missing))
        << missing << "\n" << log;
}

// A particle whose effect names a start sound plays it once its first
// points have come out where the camera sees them.
TEST(SceneRun, AParticlesStartSoundPlaysOnceItsPointsShow) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayFiles("waypoint particle smoke1 at 0 1 6 effect chimney\n",
                             "name chimney\nsound chime\nlayer plume\nrate 20\nlifetime 2 2\nvelocity 0 1 0\n",
                             data.dataFiles, error))
        << error;
    std::string ogg = oggwrite::write("channels 1\nlength 0.5\ntone 880 0.5\n", error);
    ASSERT_FALSE(ogg.empty()) << error;
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\nsound_log=yes\n";
    testing_support::FixtureFile chime;
    chime.mask = ".ogg";
    chime.name = "chime";
    chime.source = "effect";
    chime.bytes = ogg;
    chime.packed = false;
    data.dataFiles.push_back(chime);
    data.scripts["main"] = R"(
function system_reset() end
function done()
    timersAPI:get():get("settle"):stop()
    world:quitGame()
end
function load_hallway()
    game:load("hallway")
    -- A second of frames, then quit (event 6 is the timer's action).
    timersAPI:get():create("settle", 1.0):setEvent(6, "done")
end
function game_start() sendEvent("load_hallway") end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(60), 0) << game.log();
    const std::string log = game.log();
    EXPECT_NE(log.find("in [chime]"), std::string::npos) << log;
}

}  // namespace

namespace {

// Effects whose emission period no pre-simulation can run through: each is
// refused with the reason when the effect is read, its particle is left
// out of the drawing, and the scene loads and the game goes on and ends.
TEST(SceneRun, AnEffectWithAnEndlessEmissionPeriodIsRefused) {
    for (const char* period : {"1e30", "601", "500 200"}) {
        SCOPED_TRACE(period);
        GameData data;
        std::string error;
        ASSERT_TRUE(hallwayFiles("waypoint particle smoke1 at 0 1 6 effect chimney\n",
                                 (std::string("layer plume\nrate 20\nlifetime 2 2\nperiod ") + period + "\n").c_str(),
                                 data.dataFiles, error))
            << error;
        const std::string log = lookAtHallway(data, "    log(\"smoke \" .. tostring(world:particle(\"smoke1\")))", true);
        std::string missing;
        EXPECT_TRUE(testing_support::containsInOrder(
            log,
            {"Particle effect [chimney]: layer 0: the emission period", "exceeds 600 seconds",
             "Particle effect [chimney] can't be read: its particles are left out", "Success load scene [hallway]",
             "smoke "},
            &missing))
            << missing << "\n" << log;
    }
}

// An effect whose layer names a texture the packages do not hold cannot be
// made ready: its particle is left out with the reason, and the scene loads
// and plays without it.
TEST(SceneRun, AParticleWhoseEffectCannotBeMadeReadyIsLeftOutOfItsScene) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayFiles("waypoint particle smoke1 at 0 1 6 effect chimney\n",
                             "layer plume\nrate 20\nlifetime 2 2\nvelocity 0 1 0\ntexture nosuchpuff\n",
                             data.dataFiles, error))
        << error;
    const std::string log = lookAtHallway(data, "    log(\"playing on\")", true);
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(
        log, {"Can't push particle [smoke1] layer [0]", "Success load scene [hallway]", "playing on"}, &missing))
        << missing << "\n" << log;
}

}  // namespace

namespace {

// A scene light with a projected texture: the game loads the scene, quits
// and ends cleanly, the light's texture released while the renderer still
// stands.
TEST(SceneRun, ALightWithAProjectedTextureEndsWithTheGame) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayScene("light point lamp at 0 3 0 radius 5 texture glow\n", data.dataFiles, error)) << error;
    texture_tools::DdsImage glow;
    glow.width = glow.height = 4;
    glow.blocks.assign(1, std::vector<std::uint8_t>(4 * 4 * 4, 0xC0));
    const std::vector<std::uint8_t> dds = texture_tools::writeDds(glow);
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    data.dataFiles.push_back({".dds", "glow", std::string(dds.begin(), dds.end()), ""});
    const std::string log = lookAtHallway(data, "    log(\"lamp shown\")", true);
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(log, {"Success load scene [hallway]", "lamp shown", "Exit from game."},
                                                 &missing))
        << missing << "\n" << log;
}

}  // namespace

namespace {

// A waypoint's particle takes its name from the id before "--" (the rest
// names the model it follows); the second waypoint that would take a name
// already used keeps its own, with the refusal in the log.
TEST(SceneRun, WaypointParticlesTakeTheirNameFromTheId) {
    GameData data;
    std::string error;
    ASSERT_TRUE(hallwayFiles("waypoint particle smoke1--statue.head at 0 1 0 effect chimney\n"
                             "waypoint particle smoke1--porch at 2 1 0 effect chimney\n",
                             "layer plume\nrate 20\nlifetime 2 2\n", data.dataFiles, error))
        << error;
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    const std::string log = lookAtHallway(data, R"(
    local kept = world:particle("smoke1--porch") or world:particle("smoke1--statue.head")
    log("named " .. tostring(world:particle("smoke1") ~= nil) .. " " .. tostring(kept ~= nil)))");
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(
        log,
        {"Particle with name [smoke1] already exist in this scene", "Can't rename particle [smoke1--",
         "Success load scene [hallway]", "named true true"},
        &missing))
        << missing << "\n" << log;
}

}  // namespace

namespace {

struct TableRow {
    std::string outer, handler, inner;
};

// The rows of the outer operations and their handlers, each with every inner
// operation.
std::vector<TableRow> tableRows(const std::vector<std::pair<const char*, std::vector<const char*>>>& outers) {
    std::vector<TableRow> rows;
    for (const auto& [outer, handlers] : outers)
        for (const char* handler : handlers)
            for (const char* inner : {"load", "restore", "gameOver"}) rows.push_back({outer, handler, inner});
    return rows;
}

// A private X display (Xvfb) for a game's window; display() is empty where
// none could be started.
class PrivateDisplay {
public:
    PrivateDisplay() {
        int ends[2];
        if (::pipe(ends) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(ends[1], 3);
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 1);
            ::dup2(quiet, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ends[1]);
        // Xvfb writes its display's number once it serves.
        std::string number;
        pollfd wait{ends[0], POLLIN, 0};
        char c = 0;
        while (pid_ > 0 && ::poll(&wait, 1, 20000) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(ends[0]);
        if (!number.empty() && c == '\n') display_ = ":" + number;
    }
    ~PrivateDisplay() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Runs the X probe's command on the display; false when it fails. What it
// prints goes to printed.
bool probe(const std::string& display, const std::string& arguments, std::string* printed = nullptr) {
    const std::string command = "DISPLAY=" + display + " '" + XWINDOW_PROBE + "' " + arguments;
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return false;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), out))
        if (printed) *printed += buffer;
    return ::pclose(out) == 0;
}

// One game run walks the table: each row's outer operation runs from a
// posted event, its handler asks the inner operation once, and the log says
// what it answered. With a display the game runs in a window there, and the
// rows of the outer "input" are asked by Alt+F4 pressed on it.
void walkTable(const std::vector<TableRow>& rows, const std::string& display = "") {
    GameData data;
    std::string error;
    // Two scenes whose every resource reads back, so that each may be left,
    // entered again and restored; each screen has the action "door" in its
    // top left corner.
    for (const std::string name : {"hallway", "porch"}) {
        scene_tools::SceneDescription scene;
        ASSERT_TRUE(scene_tools::parseSceneDescription("scene " + name + "\nsky\nactions\nscreen " + name +
                                                           "\naction door cells 0 0 3 3\nlightset " + name +
                                                           "_default\n",
                                                       scene, error))
            << error;
        data.dataFiles.insert(data.dataFiles.end(),
                              {{".ms4", name, scene_tools::sceneDataBytes(scene.data), ""},
                               {".sky", name, scene_tools::skyTableBytes(scene.skyTable), ""},
                               {".as", name, scene_tools::sceneActionBytes(scene), ""},
                               {".wp", name, scene_tools::waypointBytes(scene.waypoints), ""},
                               {".ls", name + "_default", scene_tools::lightSetBytes(scene.lightSets.front()), ""}});
    }
    const std::string bell = oggwrite::write("channels 1\nlength 0.2\ntone 660 0.2\n", error);
    ASSERT_FALSE(bell.empty()) << error;
    data.dataFiles.push_back({".ogg", "bell", bell, "effect", false});
    // The door opens when its condition holds; its command runs then.
    data.dataFiles.push_back({".quest", "table",
                              quest_tests::compiledQuests("quest table\nobject door\naction open\ncase open\nrule\n"
                                                          "if table_condition\ndo table_command\n"),
                              ""});
    // Every progress report may redraw, so each load raises "game.onProgress".
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n[render]\nprogress_max_fps=1000000\n";
    // The window's title.
    data.locales += "system.SF_ui_title wstring Handlers\n";
    std::string table;
    for (const TableRow& row : rows) table += "{'" + row.outer + "', '" + row.handler + "', '" + row.inner + "'},\n";
    data.scripts["main"] = "rows = {\n" + table + "}\n" + R"(
row = 0
asked = false
function system_reset() end
function other_scene()
    if game.scene == "hallway" then return "porch" end
    return "hallway"
end
-- The row's inner operation, once, from the handler the row names.
function ask(handler)
    local r = rows[row]
    if r == nil or asked or r[2] ~= handler then return false end
    asked = true
    log("row " .. row .. ": asks " .. r[3])
    local answer
    if r[3] == "load" then
        answer = game:load(other_scene())
    elseif r[3] == "restore" then
        answer = game:restore("table")
    else
        answer = game:gameOver()
    end
    log("row " .. row .. ": answered " .. tostring(answer) .. " state " .. tostring(game:state()))
    return true
end
function on_start() ask("start") end
function on_progress() ask("progress") end
function on_initialize() ask("initialize") end
function on_finish() ask("finish") end
function on_play(sound) ask("play") end
-- The handlers whose rows go on once they ran post the row's end.
function on_stop(sound)
    if ask("stop") then sendEvent("after_row") end
end
function quest_table_condition()
    ask("condition")
    return true
end
function quest_table_command()
    if ask("command") then sendEvent("after_row") end
end
function on_layer_over(w)
    if ask("camera") then sendEvent("after_row") end
end
function on_tick(timer)
    if ask("timer") then sendEvent("after_row") end
end
function on_image_over(image)
    if ask("still frame") then sendEvent("after_row") end
end
function system_event_exit_alt_f4()
    if ask("alt-F4") then sendEvent("after_row") end
end
function after_row()
    log("row " .. row .. ": after, scene " .. game.scene .. " state " .. tostring(game:state()))
    sendEvent("run_row")
end
-- What the frame step raises: the game as saved (a camera that has seen no
-- action yet, no timers, no still frames), then the row's handler set up.
function frame_row(handler)
    game:restore("table")
    -- The cursor's view (the restore comes back in the still frames' view):
    -- the game's time runs, screen actions and still frames answer the
    -- pointer.
    world.camera = 3
    if handler == "timer" then
        timersAPI:get():create("tick" .. row, 0.01):setEvent(6, "on_tick")
    elseif handler == "camera" then
        actions.screen = game.scene
        quest:begin("table")
        quest:setAction("table", "door", 0)
        input.cursor:set(8, 8)
    else
        local image = stillframe:create("image" .. row)
        image.x = 500
        image.y = 300
        image.width = 100
        image.height = 100
        image.visible = true
        image:setEvent(onMouseOver, "on_image_over")
        input.cursor:set(550, 350)
    end
end
function run_row()
    row = row + 1
    asked = false
    local r = rows[row]
    if r == nil then
        log("table done")
        return
    end
    log("row " .. row .. ": begins")
    if r[1] == "load" then
        game:load(other_scene())
    elseif r[1] == "restore" then
        game:restore("table")
    elseif r[1] == "quest" then
        quest:begin("table")
        quest:action("door", "open")
        -- The case's command runs at the quest's next run.
        if r[2] == "command" then
            quest:run()
            return
        end
    elseif r[1] == "frame" then
        frame_row(r[2])
        return
    elseif r[1] == "input" then
        log("row " .. row .. ": keys")
        return
    else
        local sound
        if r[1] == "global sound" then
            sound = soundManager:gCreate(SoundManager.Effect, "bell" .. row, "bell")
        else
            sound = soundManager:create(SoundManager.Effect, "bell" .. row, "bell")
        end
        if r[2] == "play" then sound:setEvent(13, "on_play") else sound:setEvent(14, "on_stop") end
        sound:play()
        -- A stop row goes on from the sound's end.
        if r[2] == "stop" then return end
    end
    after_row()
end
function begin()
    game:load("hallway")
    world:setEvent(9, "on_layer_over")
    game:save("table")
    sendEvent("run_row")
end
function game_close_window() world:quitGame() end
function game_start()
    game.onStartProgress = "on_start"
    game.onProgress = "on_progress"
    game.onInitialize = "on_initialize"
    game.onFinishProgress = "on_finish"
    sendEvent("begin")
end
)";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    game.setDisplay(display);
    ASSERT_TRUE(game.start());
    std::string window;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].outer != "input") continue;
        ASSERT_TRUE(game.waitForLog("row " + std::to_string(i + 1) + ": keys", 120)) << game.log();
        if (window.empty()) {
            std::string printed;
            ASSERT_TRUE(probe(display, "find Handlers 30", &printed)) << "no window titled [Handlers]";
            std::istringstream found(printed);
            std::string word;
            found >> word >> window;
            ASSERT_EQ(word, "window") << printed;
        }
        EXPECT_TRUE(probe(display, "key " + window + " Alt_L+F4"));
    }
    const bool done = game.waitForLog("table done", 300);
    if (done) {
        EXPECT_TRUE(game.signal(SIGTERM));
    }
    EXPECT_EQ(game.wait(done ? 60 : 1), 0);
    const std::string log = game.log();
    ASSERT_TRUE(done) << log;

    std::string scene = "hallway";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TableRow& row = rows[i];
        if (row.outer == "load") scene = scene == "hallway" ? "porch" : "hallway";
        if (row.outer == "restore" || row.outer == "frame") scene = "hallway";
        const std::string at = "row " + std::to_string(i + 1) + ": ";
        // A refused restore says so through the state; a load or game over
        // through its answer.
        const std::string answer = row.inner == "restore" ? "answered nil state false" : "answered false";
        // An outer load or restore itself succeeds.
        const bool outerLoads = row.outer == "load" || row.outer == "restore";
        const std::string after = at + "after, scene " + scene + (outerLoads ? " state true" : "");
        std::string missing;
        EXPECT_TRUE(testing_support::containsInOrder(
            log, {at + "begins", at + "asks " + row.inner, "NOT ", "enabled", at + answer, after}, &missing))
            << row.outer << " / " << row.handler << " / " << row.inner << ": " << missing;
    }
    std::string missing;
    EXPECT_TRUE(testing_support::containsInOrder(
        log, {"table done", "Add script event game_close_window", "Exit from game."}, &missing))
        << missing << "\n" << log;
}


// A load, restore or game over runs only from a posted event's own script,
// with nothing of the game in use. Asked inside another load (its progress
// handlers and onInitialize), from a sound's own play or stop handler, from
// a quest's condition or command run by quest:action, or from what the frame
// step raises (the camera's world event, a timer, a still frame's handler),
// each is refused with its message and changes nothing: the outer operation
// ends as it would alone, script events keep running and the window's close
// is still answered. The test build runs the game under the address and
// undefined-behaviour sanitizers.
TEST(SceneRun, LoadsRestoresAndGameOversAskedOutsideAPostedEventsOwnScriptAreRefused) {
    walkTable(tableRows({{"load", {"start", "progress", "initialize", "finish"}},
                         {"restore", {"start", "progress", "initialize", "finish"}},
                         {"global sound", {"play", "stop"}},
                         {"scene sound", {"play", "stop"}},
                         {"quest", {"condition", "command"}},
                         {"frame", {"camera", "timer", "still frame"}}}));
}

// The same from the input's Alt+F4 handler, pressed on the game's window on
// a private X display; skipped where none can start.
TEST(SceneRun, LoadsRestoresAndGameOversAskedFromTheAltF4HandlerAreRefused) {
    if (std::string(XWINDOW_PROBE).empty()) GTEST_SKIP() << "built without the X probe";
    PrivateDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "no X display (Xvfb) could be started";
    walkTable(tableRows({{"input", {"alt-F4"}}}), x.display());
}

}  // namespace
