
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "app/SaveGameLocal.h"
#include "foundation/AppPaths.h"
#include "foundation/IniFile.h"
#include "foundation/IniText.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "platform/TextCodec.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "script/ScriptVariable.h"
#include "script/lua/VariableScript.h"

namespace {

constexpr unsigned kUtf8CodePage = 65001;

// "Game": the game core's SaveGame, found again at every call.
struct GameHandle {};

SaveGame& game() { return requireScriptObject(gameCore.game, "Game"); }

// Static: Game.classof() and game:classof() both give "Game".
const char* gameClassof() { return "Game"; }
const char* gameInstanceClassof(const GameHandle&) { return gameClassof(); }
bool gameLoad(const GameHandle&, const char* sceneName) { return game().loadSceneFromScript(sceneName); }
bool gameState(const GameHandle&) { return (game().flags & kSaveGameLoadSucceeded) != 0; }
bool gameOver(const GameHandle&) { return game().gameOver(); }
float gameProgress(const GameHandle&) { return game().progress; }

// A "Variable" argument's node, or null for any other value.
ScriptVariable* variableOf(const luabind::object& value) {
    lua_State* state = value.interpreter();
    if (!state) return nullptr;
    value.push(state);
    ScriptVariable* node = scriptVariableAt(state, -1);
    lua_pop(state, 1);
    return node;
}

bool gameRefresh(const GameHandle&, const luabind::object&) { return true; }
bool gameCamera(const GameHandle&, const char* command) {
    return gameCore.scene_cameraStackText(command ? command : "", nullptr, true);
}
void gameRestore(const GameHandle&, const char* nameOrPath) { game().restore(nameOrPath); }
bool gameSave(const GameHandle&, const char* slot) { return game().saveToFile(slot, nullptr); }
// The title a "Variable" holds, or a script's text taken as a plain text
// variable gives it; any other value is refused with the calling script's
// position, and nothing is written.
bool gameSaveNamed(const GameHandle&, const char* slot, const luabind::object& name) {
    if (ScriptVariable* node = variableOf(name)) return game().saveToFile(slot, node);
    lua_State* state = name.interpreter();
    if (!state) return false;
    name.push(state);
    const int type = lua_type(state, -1);
    std::size_t length = 0;
    const char* given = type == LUA_TSTRING ? lua_tolstring(state, -1, &length) : nullptr;
    ScriptVariable title("title", ScriptVariable::TypeString);
    if (given) title.setString(std::string(given, length).c_str());
    lua_pop(state, 1);
    if (given) return game().saveToFile(slot, &title);
    luaL_where(state, 1);
    const std::string where = lua_tostring(state, -1);
    lua_pop(state, 1);
    return engineLog().scriptError("%sCan't save game [%s]: its title is a %s, not a Variable or a text", where.c_str(),
                                   slot ? slot : "", lua_typename(state, type));
}
bool gameBuildScreenShot(const GameHandle&) { return game().buildScreenShot(); }
bool gameDelete(const GameHandle&, const char* slot) { return game().deleteSave(slot); }
// The input core keeps no character-state flag apart from the game mode.
bool gameIsGameMode(const GameHandle&) { return true; }
bool gameDirBuild(const GameHandle&) { return game().buildSlotList(); }
int gameDirCount(const GameHandle&) { return game().slotCount(); }
int gameDirUnread(const GameHandle&) { return game().unreadSlots; }
// Slot indexes are whole numbers: NaN or an endless number is refused
// before a cast could make it the slot 0.
bool slotIndex(double number, std::int32_t& index, const char* what) { return wholeScriptNumber(number, index, what); }
std::string gameDirName(const GameHandle&, double number) {
    std::int32_t index = 0;
    return slotIndex(number, index, "get save slot name") ? game().slotName(index) : "";
}
bool gameDirMap(const GameHandle&, double number, double texture) {
    std::int32_t index = 0;
    std::int32_t textureSlot = 0;
    return slotIndex(number, index, "map save slot picture") &&
           slotIndex(texture, textureSlot, "map save slot picture") && game().slotMap(index, textureSlot);
}
bool gameDirDate(const GameHandle&, double number, const luabind::object& variable) {
    std::int32_t index = 0;
    return slotIndex(number, index, "get save slot date") && game().slotDate(index, variableOf(variable));
}
bool gameDirId(const GameHandle&, double number, const luabind::object& variable) {
    std::int32_t index = 0;
    return slotIndex(number, index, "get save slot id") && game().slotId(index, variableOf(variable));
}
bool gameDirTime(const GameHandle&, double number, const luabind::object& variable) {
    std::int32_t index = 0;
    return slotIndex(number, index, "get save slot time") && game().slotTime(index, variableOf(variable));
}
luabind::object gameFirstQuest(const GameHandle&, lua_State* state) {
    SaveGame& g = game();
    return g.hasStartQuest ? luabind::object(state, g.startQuest) : luabind::object();
}
// The values of section "script" are text in the scripts' code page, as
// every setup.ini holds them. A Variable's text with a letter the code page
// lacks is kept as UTF-8 behind the byte-order mark, and only a value that
// starts with the mark is read as UTF-8: a code-page text whose bytes
// happen to be UTF-8 too stays the code page's.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// The wide text of a stored value.
std::u16string storedLetters(const std::string& value) {
    std::u16string wide;
    if (value.starts_with(kUtf8Mark) &&
        platform::narrowToWide(std::string_view(value).substr(kUtf8Mark.size()), kUtf8CodePage, wide))
        return wide;
    return toWideString(value);
}
// The stored value of a Variable's wide text.
std::string storedValue(const std::u16string& wide) {
    std::string narrow;
    if (platform::wideToNarrow(wide, 0, narrow) && toWideString(narrow) == wide) return narrow;
    platform::wideToNarrow(wide, kUtf8CodePage, narrow);
    return std::string(kUtf8Mark) + narrow;
}

// A marked value reads as its code-page text (a letter the code page
// lacks as '?'), as a script's text is.
std::string gameIniVar(const GameHandle&, const char* key, const char* defaultValue) {
    const std::string fallback = defaultValue ? defaultValue : "";
    if (!gameCore.settings) return fallback;
    std::string value;
    gameCore.settings->getCategory("script").getVariable(key ? key : "").getString(value, fallback.c_str());
    if (value.starts_with(kUtf8Mark)) platform::wideToNarrow(storedLetters(value), 0, value);
    return value;
}
// The same, and a key with a value also fills the variable with its wide
// text (see storedLetters). A key without a value leaves the variable.
std::string gameIniVarInto(const GameHandle& handle, const char* key, const char* defaultValue,
                           const luabind::object& target) {
    const std::string value = gameIniVar(handle, key, defaultValue);
    ScriptVariable* node = variableOf(target);
    const IniCategory* category = gameCore.settings ? gameCore.settings->findCategory("script") : nullptr;
    const IniVariable* kept = category ? category->findVariable(key ? key : "") : nullptr;
    if (!node || !kept || kept->value().empty()) return value;
    node->setChanged(true);
    node->setWString(storedLetters(kept->value()));
    return value;
}
// Sets a key of section "script" and writes the player's setup.ini now:
// true when the file was written. A text is kept as the script gives it; a
// "Variable" keeps its wide text whole (see storedValue), so that a name
// keeps every letter the scripts' code page lacks. A key game.ini or user.ini fixed
// keeps its value (and the call answers false). Any other value (a boolean,
// a table, nil), a number that is no finite number, a value with a line
// break, and a key that is nil, empty or no file line would give back (no
// read of the setting would give them back) are refused with the calling
// script's position, and the key keeps its value.
bool gameSetIniVar(const GameHandle&, const char* key, const luabind::object& value) {
    IniFile* store = gameCore.settings;
    if (!store || !gameCore.paths) return false;
    lua_State* state = value.interpreter();
    const auto refuse = [&](const std::string& why) {
        std::string where;
        if (state) {
            luaL_where(state, 1);
            where = lua_tostring(state, -1);
            lua_pop(state, 1);
        }
        return engineLog().scriptError("%sCan't set ini variable [%s]: %s", where.c_str(), key ? key : "", why.c_str());
    };
    std::string text;
    ScriptVariable* node = variableOf(value);
    if (node && node->type() == ScriptVariable::TypeNumber && !std::isfinite(node->toFloat()))
        return refuse("its Variable's number " + std::to_string(node->toFloat()) + " is no finite number");
    if (!node) {
        if (!state) return false;
        value.push(state);
        const int type = lua_type(state, -1);
        const double number = type == LUA_TNUMBER ? lua_tonumber(state, -1) : 0.0;
        std::size_t length = 0;
        const char* given = type == LUA_TSTRING || type == LUA_TNUMBER ? lua_tolstring(state, -1, &length) : nullptr;
        if (given) text.assign(given, length);
        lua_pop(state, 1);
        if (!given) return refuse(std::string("a ") + lua_typename(state, type) + " is not a Variable, a text or a number");
        if (!std::isfinite(number)) return refuse(text + " is no finite number");
    }
    if (!key || !*key) return refuse(key ? "the empty name names no key" : "a key is a text, not nil");
    if (!iniNameReadsBack(key)) return refuse("the key would read back as another line or name");
    if (node) text = storedValue(node->toWString());
    if (!iniValueReadsBack(text)) return refuse("a line break or NUL byte in the value would cut its line");
    IniVariable& variable = store->getCategory("script").getVariable(key);
    if (variable.fixed()) {
        engineLog().scriptError("Can't set ini variable [%s]: game.ini or user.ini fixes it", key);
        return false;
    }
    variable.setString(text.c_str());
    store->savePending = false;
    return store->writeSetupFile();
}
// False once the log's file could not be opened or written.
bool gameLogWritten(const GameHandle&) { return !engineLog().fileFailed(); }
std::string gameReadToolsVar(const GameHandle&, const char* section, const char* key, const char* defaultValue) {
    return game().readToolsVar(section, key, defaultValue);
}
bool gameWriteToolsVar(const GameHandle&, const char* section, const char* key, const char* value) {
    return game().writeToolsVar(section, key, value);
}

template <std::string SaveGame::*Field>
std::string getText(const GameHandle&) {
    return game().*Field;
}

template <std::string SaveGame::*Field>
void setText(const GameHandle&, const char* text) {
    game().*Field = text ? text : "";
}

// A handler the save game block holds: one longer than the block reads back
// is refused and the old one kept.
template <std::string SaveGame::*Field>
void setSavedText(const GameHandle&, const char* text) {
    const std::size_t length = text ? std::strlen(text) : 0;
    if (length > save_local::kMaxSavedText) {
        engineLog().scriptError("Can't set game event handler: name of %zu characters, at most %zu", length,
                                save_local::kMaxSavedText);
        return;
    }
    game().*Field = text ? text : "";
}

}  // namespace

void SaveGame::registerLua(lua_State* state, ScriptEngine& engine) {
    using namespace luabind;
    module(state)[(class_<GameHandle>("Game")
                       .def("classof", &gameInstanceClassof)
                       .scope[def("classof", &gameClassof)]
                       .def("refresh", &gameRefresh)
                       .def("camera", &gameCamera)
                       .def("load", &gameLoad)
                       .def("restore", &gameRestore)
                       .def("state", &gameState)
                       .def("save", &gameSave)
                       .def("save", &gameSaveNamed)
                       .def("buildScreenShot", &gameBuildScreenShot)
                       .def("delete", &gameDelete)
                       .def("gameOver", &::gameOver)
                       .def("isGameMode", &gameIsGameMode)
                       .def("dir_build", &gameDirBuild)
                       .def("dir_count", &gameDirCount)
                       .def("dir_name", &gameDirName)
                       .def("dir_map", &gameDirMap)
                       .def("dir_date", &gameDirDate)
                       .def("dir_id", &gameDirId)
                       .def("dir_time", &gameDirTime)
                       .def("dir_unread", &gameDirUnread)
                       .def("first_quest", &gameFirstQuest)
                       .def("get_ini_var", &gameIniVar)
                       .def("get_ini_var", &gameIniVarInto)
                       .def("set_ini_var", &gameSetIniVar)
                       .def("log_written", &gameLogWritten)
                       .def("read_tools_var", &gameReadToolsVar)
                       .def("write_tools_var", &gameWriteToolsVar)
                       .property("name", &getText<&SaveGame::name>)
                       .property("scene", &getText<&SaveGame::scene>)
                       .property("model", &getText<&SaveGame::model>)
                       .property("save_file", &getText<&SaveGame::save_file>)
                       .property("onProgress", &getText<&SaveGame::onProgress>, &setSavedText<&SaveGame::onProgress>)
                       .property("onStartProgress", &getText<&SaveGame::onStartProgress>,
                                 &setSavedText<&SaveGame::onStartProgress>)
                       .property("onFinishProgress", &getText<&SaveGame::onFinishProgress>,
                                 &setSavedText<&SaveGame::onFinishProgress>)
                       .property("onStartReload", &getText<&SaveGame::onStartReload>,
                                 &setText<&SaveGame::onStartReload>)
                       .property("onFinishReload", &getText<&SaveGame::onFinishReload>,
                                 &setText<&SaveGame::onFinishReload>)
                       .property("onInitialize", &getText<&SaveGame::onInitialize>,
                                 &setText<&SaveGame::onInitialize>)
                       .property("onRestored", &getText<&SaveGame::onRestored>, &setText<&SaveGame::onRestored>)
                       .property("progress", &gameProgress))];
    globals(state)["game"] = GameHandle{};
    // Posted events set the load-allowed bit of the save game while they run,
    // and wait while the game's objects are in use.
    if (gameCore.game) {
        engine.delayedCallFlags = &gameCore.game->flags;
        engine.objectsInUse = &gameCore.game->objectsInUse;
    }
}
