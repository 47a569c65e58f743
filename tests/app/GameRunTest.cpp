// Runs the built game executable in a temporary tree, as a player would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <lua.hpp>

#include "support/GameFixture.h"
#include "support/TestSupport.h"

namespace {

TEST(GameRun, FindsItsDataRootAndWritesItsLogFromAnyFolder) {
    testing_support::GameData data;
    data.scripts = testing_support::quittingScripts();
    testing_support::GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    const std::string elsewhere = game.root() + "/elsewhere";
    testing_support::makeFolders(elsewhere);
    for (const std::string& cwd : {game.root(), elsewhere}) {
        ASSERT_EQ(testing_support::runProgram(game.executable(), {}, game.environment(), cwd, 60), 0) << game.log();
        const std::string log = game.log();
        ASSERT_EQ(log.rfind("Source from [", 0), 0u) << log;
        EXPECT_NE(log.find("Executable launched from [" + game.executable() + "]"), std::string::npos);
        EXPECT_NE(log.find("Build from: ["), std::string::npos);
        EXPECT_NE(log.find("Exit from game."), std::string::npos);
        std::filesystem::remove(game.logPath());
    }
}

// Every global a game's scripts can reach, beyond Lua's own libraries, is
// listed in the script reference: the running game's globals, read by a
// script, each found as a row of docs/script-api.md's globals or as a
// class of its own.
TEST(GameRun, EveryGlobalTheScriptsReachIsInTheScriptReference) {
    testing_support::GameData data;
    data.gameIni = "[game]\nlang=en\n[debug]\nenable_script_log_msg=yes\n";
    data.scripts["main"] = R"(
function system_reset()
  local names = {}
  for name in pairs(_G) do names[#names + 1] = tostring(name) end
  table.sort(names)
  log("globals: " .. table.concat(names, " ") .. " end")
end
function game_start() world:quitGame() end
)";
    testing_support::GameFixture game(data, GAME_BINARY);
    ASSERT_TRUE(game.ready()) << game.error();
    ASSERT_EQ(game.run(60), 0) << game.log();
    const std::string log = game.log();
    const std::size_t at = log.find("globals: ");
    ASSERT_NE(at, std::string::npos) << log;
    std::istringstream words(log.substr(at + 9, log.find(" end", at) - at - 9));

    // Lua's own globals, and the script's own functions.
    std::set<std::string> own = {"system_reset", "game_start"};
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    lua_pushnil(bare);
    while (lua_next(bare, LUA_GLOBALSINDEX)) {
        if (lua_type(bare, -2) == LUA_TSTRING) own.insert(lua_tostring(bare, -2));
        lua_pop(bare, 1);
    }
    lua_close(bare);

    std::ifstream in(SCRIPT_API_PAGE);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(page.empty()) << SCRIPT_API_PAGE;
    int checked = 0;
    for (std::string name; words >> name;) {
        if (own.count(name)) continue;
        // A global or a class of its own.
        const bool listed = page.find("| `" + name + "` |") != std::string::npos ||
                            page.find("\n### " + name + "\n") != std::string::npos;
        EXPECT_TRUE(listed) << "the global [" << name << "] is not listed";
        ++checked;
    }
    // The variable trees are among them.
    for (const char* tree : {" globals ", " locales ", " locales_temp1 "})
        EXPECT_NE(log.find(tree, at), std::string::npos) << tree << log.substr(at, 2000);
    EXPECT_GT(checked, 20);
}

}  // namespace
