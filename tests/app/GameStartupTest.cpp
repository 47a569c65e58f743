// Start-up, the game-state machine and release of the built game, run as a
// player would run it; and the start-up steps that shape names and
// languages, run in process.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "control/ControlSettings.h"
#include "effects/EffectsSettings.h"
#include "foundation/ExportSettings.h"
#include "foundation/AppPaths.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "model/Model.h"
#include "model/ModelActionItemData.h"
#include "model/Y3Mesh.h"
#include "render/RenderCore.h"
#include "render/RenderSettings.h"
#include "render/shaders/ShaderCore.h"
#include "render/states/DXStateCache.h"
#include "render/TextureLibrary.h"
#include "resources/LoadingProgress.h"
#include "scene/SceneDataManager.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "game/QuestTestSupport.h"
#include "support/GameFixture.h"
#include "variables/VariableWriter.h"

using testing_support::containsInOrder;
using testing_support::GameData;
using testing_support::GameFixture;

namespace {

constexpr int kTimeout = 60;

// A game whose "game_start" returns and whose window close quits.
GameData waitingGame() {
    // The game stays in its loop until something closes it, which gives a test time to start a
    // second instance or to send a signal to a running one.
    GameData data;
    data.scripts = {{"main",
                     "function system_reset() end\n"
                     "function game_start() end\n"
                     "function game_close_window() world:quitGame() end\n"}};
    return data;
}

// The shortest complete life of the game. containsInOrder wants the lines in the given order and
// names the first one it cannot find in "missing", so a step that moved fails just like one that
// is gone.
TEST(GameStartup, QuitFromTheStartScriptEndsInOrderWithExitZero) {
    GameData data;
    data.scripts = testing_support::quittingScripts();
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(kTimeout), 0) << game.log();
    std::string missing;
    EXPECT_TRUE(containsInOrder(game.log(),
                                {"Build from: [", "Data version base = 00000000, runtime = 0000000B",
                                 "Engine initialization done", "Play game", "Enter game loop mode",
                                 "Called exit from script", "Release resources...", "Exit from game."},
                                &missing))
        << missing << "\n"
        << game.log();
    // The fixture has no splash screen: the start says so, as no error.
    EXPECT_NE(game.log().find("No splash screen ["), std::string::npos) << game.log();
    // The missing splash screen must not go through the texture import and be reported there as a
    // failure.
    EXPECT_EQ(game.log().find("Texture import failed"), std::string::npos) << game.log();
}

// Follows each component from its start to its release. The release is not the start run
// backwards: [Lightset DB] comes before the input devices in both directions. The scenes go first,
// while the script engine, the render device and the main window are among the last.
TEST(GameStartup, EngineStartAndReleaseRunEveryStepInOrder) {
    GameData data;
    data.scripts = testing_support::quittingScripts();
    // With "resource_log" every data-manager step and release step names itself.
    data.gameIni = "[game]\nlang=en\n[debug]\nresource_log=yes\n";
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(kTimeout), 0) << game.log();
    std::string missing;
    EXPECT_TRUE(containsInOrder(
        game.log(),
        {"Initialize [Lightset DB]", "Initialize [Sky colors DB]", "Search for input devices",
         "Input devices initialized", "Initialize [Game quests data]", "Initialize [Game dialogs data]",
         "Engine initialization done", "Play game", "Release resources...", "Release [scenes]", "Release [sounds]",
         "Release [quest logic]", "Release [Screen actions data]", "Release [Game waypoints data]",
         "Release [animation]", "Release [render]", "Release [Lightset DB]", "Release [Sky colors DB]",
         "Release [physics models]", "Release [input]", "Release [Game quests data]", "Release [Game dialogs data]",
         "Release [script variables]", "Release [script engine]", "Release [render device]", "Release [main window]",
         "Exit from game."},
        &missing))
        << missing << "\n"
        << game.log();
    // Script loading sits between input and the quests.
    EXPECT_LT(game.log().find("Input devices initialized"), game.log().find("Initialize [Game quests data]"));
}

// A quest that cannot be read is no reason to play on without it: the engine start ends with exit
// code 2, and the release still runs to the last line.
TEST(GameStartup, UnreadableQuestEndsTheEngineStart) {
    GameData data;
    data.scripts = testing_support::quittingScripts();
    // The quest first in the package is damaged after writing; the other one reads.
    data.dataFiles = {{".quest", "broken", std::string(40, 'Q'), ""},
                      {".quest", "intro", quest_tests::compiledQuests("quest intro\nevent start\n"), ""}};
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    // The fixture has already written a valid package, so the damage is done to the finished file
    // and not to its input.
    const std::string path = game.root() + "/data.pak";
    std::string bytes = testing_support::readFile(path);
    // Keeps the indices 9 to 12 inside the data.
    ASSERT_GT(bytes.size(), 13u);
    // Flipping all bits changes a byte whatever it held, for example 0x00 to 0xFF, so the damage
    // is certain without knowing the content.
    for (std::size_t i = 9; i < 13; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0xFF);
    ASSERT_TRUE(testing_support::writeFile(path, bytes));
    EXPECT_EQ(game.run(kTimeout), 2) << game.log();
    std::string missing;
    EXPECT_TRUE(containsInOrder(game.log(),
                                {"Skip resource [broken]", "Can't initialize quests engine",
                                 "Can't initialize engine resources", "Exit from game."},
                                &missing))
        << missing << "\n"
        << game.log();
    // The second quest is intact, and the damage to the first must not make it unreadable too.
    EXPECT_EQ(game.log().find("Can't read resource [intro] data"), std::string::npos) << game.log();
}

// A game killed while it wrote a save leaves the save's temporary file in
// the save folder: the next start removes such files, and nothing else.
TEST(GameStartup, TheStartRemovesTheTemporaryFilesOfUnfinishedSaves) {
    GameData data;
    data.scripts = testing_support::quittingScripts();
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    // The first run creates the log, and with it the user folder whose place is worked out from
    // the log's path below.
    ASSERT_EQ(game.run(kTimeout), 0) << game.log();
    // The user folder holds the log's folder and the save folder.
    const std::filesystem::path saves = std::filesystem::path(game.logPath()).parent_path().parent_path() / "save";
    std::filesystem::create_directories(saves);
    // A file goes only if its name ends in ".jpg.tmp", in capitals or not. A finished save without
    // ".tmp" stays, and so does "notes.tmp", which has no ".jpg" before it.
    const struct {
        const char* name;
        bool stays;
    } files[] = {{"slot1.jpg.tmp", false}, {"Quick.JPG.TMP", false}, {"slot1.jpg", true}, {"notes.tmp", true}};
    for (const auto& file : files) ASSERT_TRUE(testing_support::writeFile((saves / file.name).string(), "x"));
    // The files appeared after the first run ended, so it is this second start that cleans up.
    ASSERT_EQ(game.run(kTimeout), 0) << game.log();
    for (const auto& file : files) EXPECT_EQ(std::filesystem::exists(saves / file.name), file.stays) << file.name;
    std::string missing;
    // The opening of the message and the end of the file name are looked for separately, as the
    // path between them changes with the temporary folder.
    EXPECT_TRUE(containsInOrder(game.log(),
                                {"Removed the unfinished save file [", "slot1.jpg.tmp]", "Exit from game."}, &missing))
        << missing << "\n"
        << game.log();
}

// Play begins with "game_start"; the quests then start through their own
// entry point "quest_start", before the first frame. A game whose scripts
// leave it out starts the same, without a word about it.
TEST(GameStartup, TheQuestsStartThroughTheirEntryPointAfterTheGameStart) {
    // Shared by both cases. The case without "quest_start" defines "game_start" a second time; Lua
    // keeps the later definition, so that game quits at once and the message of the first one is
    // not expected.
    const std::string start = "function system_reset() end\nfunction game_start() msg('game start') end\n";
    const struct {
        const char* what;
        std::string scripts;
        std::vector<std::string> lines;
    } cases[] = {
        {"with quest_start",
         start + "function quest_start()\n"
                 "  msg('quest start: ', quest:begin('intro') and 'begun' or 'not found')\n"
                 "  world:quitGame()\n"
                 "end\n",
         {"Enter game loop mode", "game start", "quest start: begun", "Exit from game."}},
        {"without", start + "function game_start() world:quitGame() end\n",
         {"Enter game loop mode", "Exit from game."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        GameData data;
        data.scripts = {{"main", c.scripts}};
        // Gives quest:begin a quest to find. The answer "begun" thus shows that the quests were
        // loaded before their entry point ran.
        data.dataFiles = {{".quest", "intro", quest_tests::compiledQuests("quest intro\nevent start\n"), ""}};
        GameFixture game(data, GAME_BINARY);
        ASSERT_TRUE(game.ready()) << game.error();
        ASSERT_EQ(game.run(kTimeout), 0) << game.log();
        std::string missing;
        EXPECT_TRUE(containsInOrder(game.log(), c.lines, &missing)) << missing << "\n" << game.log();
        // A missing entry point must leave no trace in the log, as it is optional, unlike
        // "game_start".
        EXPECT_EQ(game.log().find("[quest_start]"), std::string::npos) << game.log();
    }
}

// The exit code tells how far the start came: 1 for the system resources, 2 for the engine
// resources and 3 for a failure when play begins. Each row also asks for "Exit from game.", so a
// failed start has to pass through the release.
TEST(GameStartup, FailuresEndWithTheirMessagesAndExitCodes) {
    struct Case {
        const char* name;
        GameData data;
        int exitCode;
        std::vector<std::string> lines;
        // Lets the one row with a damaged package stand out, while the other rows leave it at
        // false.
        bool corruptScriptPackage = false;
    };
    GameData noStart;
    // The engine start succeeds here because "system_reset" exists, so the failure shows up only
    // after the game loop has been entered.
    noStart.scripts = {{"main", "function system_reset() end\n"}};
    GameData noVariables;
    noVariables.scripts = testing_support::quittingScripts();
    // Without the global variables the start ends before any script runs, which is why this case
    // gives 1 although its scripts are complete.
    noVariables.globals.clear();
    GameData noReset;
    noReset.scripts = {{"main", "function game_start() world:quitGame() end\n"}};
    GameData badScript;
    // The open parenthesis is a syntax error, so Lua refuses the whole file; the case above it
    // loads and fails at the call instead.
    badScript.scripts = {{"main", "function system_reset( end\n"}};
    const Case cases[] = {
        // Both release requests run; the second finds nothing left to free.
        {"no game_start", noStart, 3,
         {"Enter game loop mode", "Scene initialization SCRIPT crashed.", "Releasing game loop...",
          "Release resources...", "Exit from game."}},
        {"no variables", noVariables, 1,
         {"Can't initialize game variables", "Can't initialize system resources", "Exit from game."}},
        {"no system_reset", noReset, 2,
         {"Can't execute script system reset", "Can't initialize script engine",
          "Can't initialize engine resources", "Exit from game."}},
        {"script that does not compile", badScript, 2,
         {"Cannot find script sources", "Can't initialize script engine", "Exit from game."}},
        // The bad package is reported and left out; without it there are no scripts.
        {"corrupt package", testing_support::GameData{}, 2,
         {"Can't read package [", "Can't initialize script engine", "Can't initialize engine resources",
          "Exit from game."},
         true},
    };
    for (const Case& c : cases) {
        GameFixture game(c.data, GAME_BINARY);
        ASSERT_TRUE(game.ready()) << game.error();
        if (c.corruptScriptPackage) {
            // The fixture writes a valid package first, so it has to be overwritten after ready()
            // and before the run.
            ASSERT_TRUE(testing_support::writeFile(game.root() + "/scripts.pak", "not a package"));
        }
        // An EXPECT, so the remaining cases still run when one gives the wrong code.
        EXPECT_EQ(game.run(kTimeout), c.exitCode) << c.name << "\n" << game.log();
        std::string missing;
        EXPECT_TRUE(containsInOrder(game.log(), c.lines, &missing)) << c.name << ": " << missing << "\n"
                                                                    << game.log();
    }
}

// A start that fails says why on the terminal, with the log's place; a game
// started through a link finds its data from the link's target, or says
// where it looked.
TEST(GameStartup, AFailedStartSaysWhyAndWhereTheLogIsOnStandardError) {
    GameData badScript;
    badScript.scripts = {{"main", "function system_reset( end\n"}};
    struct Case {
        const char* name;
        GameData data;
        // Where the program run lies: the fixture's game, or a link in a
        // folder of its own to the fixture's game or to the built one.
        enum { Game, LinkToGame, LinkToBuiltGame } program;
        int exitCode;
        std::vector<std::string> errors;  // in order on stderr; none: no start failure is told
    };
    // The two link cases differ only in where the link leads. In the first, the target lies beside
    // the game's data and the start works. In the second it leads to the built executable, with no
    // data.txt in its folder or above, and the message has to name the link as well.
    const Case cases[] = {
        {"a script that does not compile", badScript, Case::Game, 2,
         {"The game could not start (exit code 2): Can't initialize engine resources", "Fail to load Lua file :[",
          "main", "Can't initialize script engine", "Its log: "}},
        {"a link to a game beside its data", GameData{.scripts = testing_support::quittingScripts()},
         Case::LinkToGame, 0, {}},
        {"a link to a game beside no data", GameData{.scripts = testing_support::quittingScripts()},
         Case::LinkToBuiltGame, 1,
         {"The game could not start (exit code 1): Can't initialize system resources", "No data.txt in [",
          "] or any folder above it", "The game was started through the link [", "/elsewhere/game]",
          "Can't initialize game file resources database", "Its log: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a tree of its own, so the link path "elsewhere/game" is free each time.
        GameFixture game(c.data, GAME_BINARY);
        ASSERT_TRUE(game.ready()) << game.error();
        std::string program = game.executable();
        if (c.program != Case::Game) {
            program = game.root() + "/elsewhere/game";
            // The calls with an error code do not throw, so a failure is reported with its text.
            // Both write to the same variable, which after the second holds the result of making
            // the link.
            std::error_code failure;
            std::filesystem::create_directories(game.root() + "/elsewhere", failure);
            std::filesystem::create_symlink(c.program == Case::LinkToGame ? game.executable() : GAME_BINARY, program,
                                            failure);
            ASSERT_FALSE(failure) << failure.message();
        }
        std::string errors;
        // Started by hand and not with game.run(), as the program to run may be the link and its
        // standard error has to be caught.
        EXPECT_EQ(testing_support::runProgram(program, {}, game.environment(), game.root(), kTimeout, &errors),
                  c.exitCode)
            << errors << "\n" << game.log();
        // A start that works has no reasons to list; it only must not claim to have failed.
        if (c.errors.empty()) {
            EXPECT_EQ(errors.find("could not start"), std::string::npos) << errors;
            continue;
        }
        std::string missing;
        EXPECT_TRUE(containsInOrder(errors, c.errors, &missing)) << missing << "\n" << errors;
        // The fixture has no splash screen, which is optional: no reason.
        EXPECT_EQ(errors.find("splash"), std::string::npos) << errors;
        // The log named is the one the run wrote.
        ASSERT_FALSE(game.logPath().empty());
        // The line break after the path makes sure that the whole path is given and nothing
        // follows it.
        EXPECT_NE(errors.find("Its log: " + game.logPath() + "\n"), std::string::npos) << errors;
    }
}

// Uses a game that runs until it is closed. The second start must fail without harming the first,
// and the stop signal afterwards shows that the first one still answers.
TEST(GameStartup, SecondInstanceIsRefusedAndAStopSignalClosesThroughTheScript) {
    GameFixture game(waitingGame(), GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_TRUE(game.start());
    // The second instance may be started only once the first is fully up; otherwise the two starts
    // could race and either could be the one refused.
    ASSERT_TRUE(game.waitForLog("Enter game loop mode", kTimeout)) << game.log();
    const std::string before = game.log();

    std::string errors;
    // Runs in the same environment as the first instance and so meets it. The refusal has to go to
    // standard error.
    EXPECT_EQ(game.run(kTimeout, &errors), 1);
    EXPECT_NE(errors.find("Other application instance already run"), std::string::npos) << errors;
    // Both would use the same log file. An unchanged text shows that the refused start neither
    // emptied it nor wrote to it.
    EXPECT_EQ(game.log(), before);

    // The running game turns the signal into the script event game_close_window with the argument
    // 'signal'. The script decides to quit, hence the line "Called exit from script" and exit code
    // 0.
    ASSERT_TRUE(game.signal(SIGTERM));
    EXPECT_EQ(game.wait(kTimeout), 0) << game.log();
    std::string missing;
    EXPECT_TRUE(containsInOrder(game.log(),
                                {"Windows message close: Add script event game_close_window('signal');",
                                 "Called exit from script", "Release resources...", "Exit from game."},
                                &missing))
        << missing << "\n"
        << game.log();
}

// The close handler exists but does nothing, so the first signal has no effect beyond the event.
// The second one ends the game without asking the script.
TEST(GameStartup, AStopSignalTheScriptIgnoresEndsTheGameAtTheSecond) {
    GameData data;
    data.scripts = {{"main",
                     "function system_reset() end\n"
                     "function game_start() end\n"
                     "function game_close_window() end\n"}};
    GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_TRUE(game.start());
    ASSERT_TRUE(game.waitForLog("Enter game loop mode", kTimeout)) << game.log();
    ASSERT_TRUE(game.signal(SIGTERM));
    // Waiting for the event shows that the first signal was handled as a request to the script
    // before the second one is sent.
    ASSERT_TRUE(game.waitForLog("Add script event game_close_window", kTimeout)) << game.log();
    // A different signal on purpose: the log counts 2, so both kinds are added up.
    ASSERT_TRUE(game.signal(SIGINT));
    EXPECT_EQ(game.wait(kTimeout), 0) << game.log();
    std::string missing;
    EXPECT_TRUE(containsInOrder(game.log(),
                                {"Stop signal received 2 time(s): the game ends", "Exit from game",
                                 "Release resources...", "Exit from game."},
                                &missing))
        << missing << "\n"
        << game.log();
}

// A script that does not return cannot handle a close event, so during the start a single signal
// has to be enough. The game still releases its resources and exits with 0.
TEST(GameStartup, AStartThatHangsInAScriptEndsAtTheFirstStopSignal) {
    // One script hangs during the engine start and the other when play begins, as these are two
    // different calls into Lua.
    const char* const scripts[] = {
        "function system_reset() while true do end end\nfunction game_start() end\n",
        "function system_reset() end\nfunction game_start() while true do end end\n",
    };
    for (const char* script : scripts) {
        GameData data;
        data.scripts = {{"main", script}};
        GameFixture game(data, GAME_BINARY);
        ASSERT_TRUE(game.ready()) << game.error();
        ASSERT_TRUE(game.start());
        // This line is written before the scripts are loaded. The signal may thus arrive shortly
        // before the endless loop or within it, and one signal must do in both cases.
        ASSERT_TRUE(game.waitForLog("Input devices initialized", kTimeout)) << game.log();
        ASSERT_TRUE(game.signal(SIGTERM));
        EXPECT_EQ(game.wait(kTimeout), 0) << script << "\n" << game.log();
        std::string missing;
        EXPECT_TRUE(containsInOrder(game.log(),
                                    {"Stop signal received 1 time(s): the game ends", "Release resources...",
                                     "Exit from game."},
                                    &missing))
            << script << ": " << missing << "\n"
            << game.log();
    }
}

// A game core with a log, paths, settings and the variables core.
class NamingCore {
public:
    // Keeps a copy of the shared game core and starts from an empty one, so that nothing left by
    // another test is visible. Members other than the four made here hold their initial values; a
    // test that needs a game or a render core sets it itself.
    NamingCore() : saved_(gameCore) {
        gameCore = GameCore{};
        gameCore.log = new Log;
        gameCore.paths = new AppPaths;
        gameCore.settings = new IniFile;
        gameCore.variables = new VariablesCore;
    }
    // Deletes in reverse order, so the log outlives the other three. It deletes whatever the
    // pointers hold at this moment: a test that swaps in a local object, as some do with the
    // settings, has to put the old pointer back first.
    ~NamingCore() {
        delete gameCore.variables;
        delete gameCore.settings;
        delete gameCore.paths;
        delete gameCore.log;
        gameCore = saved_;
    }
    // A copy would delete the same four objects a second time.
    NamingCore(const NamingCore&) = delete;
    NamingCore& operator=(const NamingCore&) = delete;

private:
    GameCore saved_;
};

// The title comes from the locales variable system.SF_ui_title. Characters that a folder name
// cannot hold become blanks, and the letters become small.
TEST(GameStartup, GameNameBlanksWhatAFolderNameCannotHold) {
    const std::pair<const char*, const char*> cases[] = {
        {"Three:Word\tTitle", "three word title"},
        {"a/b\\c*d?e\"f<g>h|i", "a b c d e f g h i"},
        {"Plain", "plain"},
    };
    for (const auto& [title, expected] : cases) {
        // A new core for each title, so that the name of the case before cannot pass for the
        // result.
        NamingCore core;
        ScriptVariable* root = gameCore.variables->locales().ensureRoot();
        std::string error;
        // The text form is a name, a type and then the value, which may itself contain blanks,
        // colons and quotes as the cases do.
        ASSERT_TRUE(variable_tools::parseVariableText(std::string("system.SF_ui_title wstring ") + title, *root,
                                                      error))
            << error;
        gameCore.setGameName();
        EXPECT_EQ(gameCore.paths->get(PathGameName), expected) << title;
    }
    // This core has no locales tree, as ensureRoot is not called for it.
    NamingCore core;
    gameCore.paths->setPath(PathGameName, "kept");
    gameCore.setGameName();  // no locales tree: reported, name kept
    EXPECT_EQ(gameCore.paths->get(PathGameName), "kept");
    EXPECT_TRUE(gameCore.log->contains("Can't find script variable [locales.system.SF_ui_title]"));
}

// All three keys are set together. "lang" gives the first language and "debug_lang" the second,
// and the registry path in "reglang" is not consulted because "lang" already has a value.
TEST(GameStartup, LanguageFromTheSettingsWinsOverTheRegistry) {
    NamingCore core;
    IniCategory& game = gameCore.settings->getCategory("game");
    game.getVariable("reglang").setString("SOFTWARE\\Game");
    game.getVariable("debug_lang").setString("de");
    game.getVariable("lang").setString("ru");
    gameCore.detectLanguage();
    EXPECT_EQ(gameCore.paths->get(PathLanguage), "ru");
    EXPECT_EQ(gameCore.paths->get(PathLanguage2), "de");
    EXPECT_FALSE(gameCore.log->contains("from registry"));
    EXPECT_TRUE(gameCore.log->contains("Detected language selection in configuration file [ru]"));
    EXPECT_NE(game.findVariable("id"), nullptr);  // created when missing
}

TEST(GameStartup, LoadSettingsRunsEveryComponentReaderAndKeepsTheGameId) {
    NamingCore core;
    // These two are shared by the whole process. They are read before the SaveGame and the
    // RenderCore below exist and set again after both are gone, so the other tests find them
    // unchanged.
    LoadingProgress* progress = loadingProgress();
    SceneDataManager* sceneData = sceneDataManager();
    {
        // Local to the inner block, so both are destroyed before the two shared pointers are
        // restored.
        SaveGame game;
        RenderCore render;
        gameCore.game = &game;
        gameCore.render = &render;
        IniFile& ini = *gameCore.settings;
        // The keys are spread over the sections of many components, so a reader that loadSettings
        // leaves out shows up as a value that is still the default. The key names, such as
        // "bloor", have to stay as they are, since the readers look for exactly this text.
        const struct {
            const char* section;
            const char* key;
            const char* value;
        } values[] = {
            {"render", "progress_max_fps", "30"},
            {"render", "HDR_depth_alpha_clip", "255"},
            {"render", "HDR_bloom_bloor_offsetY", "2.5"},
            {"render_ffp", "max_ffp_model_lights", "2"},
            {"render_ffp", "ffp_animation_lod_update_period[2]", "8"},
            {"debug", "debug_sprite_name", "spark"},
            {"render", "texture_render_cache_time", "5"},
            {"export", "jpg_quality", "40"},
            {"action", "ranges[ModelActionItemData_min_size_2d]", "16"},
            {"controller", "controller_skin_multiplier", "2"},
            {"render", "min_instances_per_group", "3"},
            {"physics", "chr_slope_angle", "60"},
        };
        for (const auto& v : values) ini.getCategory(v.section).getVariable(v.key).setString(v.value);
        gameCore.loadSettings();
        EXPECT_FLOAT_EQ(renderSettings.progressMaxFps, 30.0f);
        // The file gives this value on a scale up to 255 and the settings hold it as a fraction:
        // 255 becomes 1.0.
        EXPECT_FLOAT_EQ(renderSettings.hdrDepthAlphaClip, 1.0f);
        EXPECT_FLOAT_EQ(renderSettings.hdrBloomBlurOffsetY, 2.5f);
        // Not among the values above, so it shows that a reader fills in its default when the key
        // is missing.
        EXPECT_FLOAT_EQ(renderSettings.shadowOffset, 0.007f);
        EXPECT_EQ(Model::settings().maxFfpModelLights, 2);
        EXPECT_EQ(Model::settings().ffpAnimationLodUpdatePeriod[2], 8);
        EXPECT_TRUE(Model::settings().enableLod1Footsteps);
        EXPECT_EQ(spriteSettings.debugSpriteName, "spark");
        EXPECT_FLOAT_EQ(TextureLibrary::settings().textureRenderCacheTime, 5.0f);
        EXPECT_EQ(TextureLibrary::settings().debugTextureName, "ProcMirror");
        EXPECT_EQ(exportSettings.jpgQuality, 40);
        EXPECT_FLOAT_EQ(ModelActionItemData::defaultRanges().minSize2d, 16.0f);
        EXPECT_FLOAT_EQ(physicsSettings.controllerSkinMultiplier, 2.0f);
        EXPECT_EQ(Y3Mesh::settings().minInstancesPerGroup, 3);
        EXPECT_TRUE(Y3Mesh::settings().enableMeshCaching);
        // The angle is given in degrees and kept as its cosine: 60 degrees give 0.5. The tolerance
        // covers the rounding of the cosine.
        EXPECT_NEAR(physicsSettings.chrSlopeCosine, 0.5f, 1e-6f);
        EXPECT_FLOAT_EQ(physicsSettings.chrStepHeight, 0.4f);
        // Every reader adds the keys it did not find.
        for (const auto& [section, key] : std::vector<std::pair<const char*, const char*>>{
                 {"render", "HDR_PoissonDOF_texelY_offset"},
                 {"render", "enable_lod2_particles"},
                 {"render", "enable_texture_caching"},
                 {"render", "mesh_render_cache_time"},
                 {"render_ffp", "enable_ffp_animation_lod_update"},
                 {"debug", "debug_model_name"},
                 {"debug", "debug_physics_model_name"},
                 {"action", "ranges[ModelActionItemData_max_range_3d]"},
                 {"physics", "chr_teleport_step.z"},
                 {"game", "id"},
             }) {
            // Looked up with the find functions, which give null for a missing entry; getVariable
            // is used elsewhere to create one and would make this check meaningless.
            const IniCategory* category = ini.findCategory(section);
            EXPECT_TRUE(category && category->findVariable(key)) << section << "/" << key;
        }
        // A missing id gives "undefined"; a set one is kept.
        EXPECT_EQ(game.gameId, "undefined");
        // The first pass left "undefined" under this key, so the second shows that a value set
        // later replaces it in the game.
        ini.getCategory("game").getVariable("id").setString("harbour");
        gameCore.detectLanguage();
        EXPECT_EQ(game.gameId, "harbour");

        // The settings go back to their defaults for the other tests.
        IniFile empty;
        gameCore.settings = &empty;
        gameCore.loadSettings();
        // Necessary before the end of the block: "empty" is a local object, and NamingCore would
        // otherwise try to delete it.
        gameCore.settings = &ini;
        EXPECT_FLOAT_EQ(renderSettings.progressMaxFps, 12.0f);
        // Both point to objects that end with this block.
        gameCore.game = nullptr;
        gameCore.render = nullptr;
    }
    setLoadingProgress(progress);
    setSceneDataManager(sceneData);
}

// The alpha references and the shader debug name come from the game's INI
// file with the other render settings at start-up, and the draw paths'
// alpha test takes them; keys left out are added with their defaults.
TEST(GameStartup, StartUpSettingsGiveTheDrawPathsTheirAlphaReferences) {
    NamingCore core;
    testing_support::TempDir dir;
    // loadSettings finds the file through the data folder set below. "alpha_smooth" is left out on
    // purpose, to show its default 1 and that the key is added to the store.
    ASSERT_TRUE(testing_support::writeFile(
        dir.file("game.ini"), "[render]\r\nalpha_sharp = 100\r\nalpha_mask = 200\r\n[debug]\r\ndebug_shader_name = PS_WATER20\r\n"));
    gameCore.paths->setPath(PathDataFolderInput, dir.path());
    RenderCore render;
    // Takes the pointer back when the test ends, so the core is not left pointing at the local
    // RenderCore.
    testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
    gameCore.loadSettings();
    ShaderCore& shaders = render.shaders();
    EXPECT_EQ(shaders.alphaSharp, 100.0f);
    EXPECT_EQ(shaders.alphaSmooth, 1.0f);
    EXPECT_EQ(shaders.alphaMask, 200.0f);
    EXPECT_EQ(shaders.debugShaderName, "PS_WATER20");
    EXPECT_NE(gameCore.settings->getCategory("render").findVariable("alpha_smooth"), nullptr);

    // Each alpha mode picks its own reference: mode 1 the sharp one (100), mode 2 the smooth one
    // (1) and mode 3 the mask (200). Mode 3 also turns the comparison round, so it keeps what lies
    // at or below the reference.
    const struct {
        std::int32_t alphaMode;
        std::uint32_t reference, function;
    } cases[] = {{1, 100, D3DCMP_GREATEREQUAL}, {2, 1, D3DCMP_GREATEREQUAL}, {3, 200, D3DCMP_LESSEQUAL}};
    for (const auto& c : cases) {
        // Clears what the previous case left in the pass, so that the alpha mode is the only
        // difference between the cases.
        shaders.resetPass();
        shaders.pass.alphaMode = c.alphaMode;
        shaders.applyPassState();
        // Checks the state that was asked for in the cache, so no device has to be drawn with.
        EXPECT_EQ(render.stateCache().renderDesired[DXStateCache::RsAlphaRef], c.reference) << c.alphaMode;
        EXPECT_EQ(render.stateCache().renderDesired[DXStateCache::RsAlphaFunc], c.function) << c.alphaMode;
    }

    // Back to the defaults for the other tests.
    testing_support::TempDir none;
    gameCore.paths->setPath(PathDataFolderInput, none.path());
    // Kept because NamingCore owns this store and deletes it through the pointer; leaving the
    // local one in its place would delete an object that was not made with new.
    IniFile* read = gameCore.settings;
    IniFile empty;
    gameCore.settings = &empty;
    gameCore.loadSettings();
    gameCore.settings = read;
}

// The result says whether the loop may go on. It is true for state 7, which is merely reported as
// not implemented, and false for the release states 12 and 13.
TEST(GameStartup, StateMachineKeepsTheFailureStateAndReleasesSafelyTwice) {
    NamingCore core;
    EXPECT_TRUE(gameCore.gameLoop(7));  // still before the release states
    EXPECT_TRUE(gameCore.log->contains("Game state 7 NOT implemented"));
    EXPECT_EQ(gameCore.gameState, 7);
    // Releases a core that has only its log, paths, settings and variables, so the release has to
    // cope with all the other members being absent.
    EXPECT_FALSE(gameCore.gameLoop(13));
    EXPECT_FALSE(gameCore.gameLoop(12));  // released again; 13 is final
    EXPECT_EQ(gameCore.gameState, 13);
    // After the release no earlier state can be entered again: the call is refused and the state
    // stays 13.
    EXPECT_FALSE(gameCore.gameLoop(7));
    EXPECT_EQ(gameCore.gameState, 13);
}

}  // namespace
