// The script engine: its source list, chunk loading, save block, the
// registration driver and how script objects refer to engine objects.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "foundation/DataStream.h"
#include "script/ScriptBinding.h"
#include "support/PackageFixture.h"
#include "script/ScriptEngine.h"
#include "script/ScriptTestFixture.h"
#include "script/ScriptWorld.h"

using testing_support::ScriptFixture;

namespace {

// Builds a source that has a name and no text, which is enough for the list because it orders and
// compares by name. The caller hands the ownership on to the list.
std::unique_ptr<LuaSource> named(const char* name) {
    auto source = std::make_unique<LuaSource>();
    copyScriptText(source->name, sizeof(source->name), name);
    return source;
}

// Names are compared as unsigned bytes: "B" (0x42) comes before "a" (0x61), and 0xE0 comes last,
// where a signed comparison would put it first. "a.lua" precedes "ab.lua" because "." is below
// "b". The second "a.lua" is refused, so six inserts leave five entries.
TEST(ScriptEngine, SourcesAreSortedByByteAndUnique) {
    LuaSourceList list;
    for (const char* name : {"b.lua", "a.lua", "B.lua", "\xE0.lua", "a.lua", "ab.lua"})
        list.insert(named(name));
    std::string order;
    for (const auto& item : list.items) order += std::string(item->name) + " ";
    EXPECT_EQ(order, "B.lua a.lua ab.lua b.lua \xE0.lua ");
    EXPECT_FALSE(list.insert(named("b.lua")));
}

// The two messages tell two stages apart: "Fail to load" means the text did not parse, "Fail to
// compile" means it parsed and then raised an error while its top level ran. An empty text is a
// valid chunk.
TEST(ScriptEngine, ChunkFailuresLogTheLuaText) {
    ScriptFixture f;
    struct Case {
        const char* text;
        bool result;
        const char* logged;
    } cases[] = {
        {"x = 1", true, nullptr},
        {"function (", false, "Fail to load Lua file :[package\\bad.lua]: package\\bad.lua:1: '<name>' expected near '('"},
        {"error('top level')", false, "Fail to compile Lua file :[package\\bad.lua]: package\\bad.lua:1: top level"},
        {"", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(f.load(c.text, "package\\bad.lua"), c.result);
        if (c.logged) {
            EXPECT_TRUE(f.logged(c.logged));
        }
        // A failed chunk must not leave its error text on the stack.
        EXPECT_EQ(lua_gettop(f.state), 0);
    }
    // The reader without a source ends the chunk with its message.
    std::size_t size = 7;
    EXPECT_EQ(readLuaSourceChunk(f.state, nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_TRUE(f.logged("Can't load lua file: source not defined"));
}

// The block holds the two trigger handler texts and then the 24 world event texts. Reading must
// consume exactly what writing produced, and a failed read must leave the engine's handlers as
// they were.
TEST(ScriptEngine, SaveBlockRoundTripsAndRefusesDamage) {
    testing_support::ScopedGameCore core;
    ScriptEngine engine;
    engine.triggerHandlers()->onEnter = "enterHandler";
    engine.world()->setEvent(onMouseOver, "overHandler");
    engine.world()->setEvent(onScrollYLimitLeave, "lastHandler");
    MemoryStream stream;
    const std::int32_t written = engine.write(stream);
    // Two u32 lengths with their text, then 24 u16 lengths with theirs.
    EXPECT_EQ(written, 4 + 12 + 4 + 24 * 2 + 11 + 11);
    EXPECT_EQ(stream.size(), written);

    ScriptEngine loaded;
    // Writing left the position at the end of the stream, so it has to go back to the start before
    // reading.
    stream.setPosition(0);
    EXPECT_EQ(loaded.read(stream), written);
    EXPECT_EQ(loaded.triggerHandlers()->onEnter, "enterHandler");
    EXPECT_EQ(loaded.triggerHandlers()->onLeave, "");
    EXPECT_STREQ(loaded.world()->getEvent(onMouseOver), "overHandler");
    EXPECT_STREQ(loaded.world()->getEvent(onScrollYLimitLeave), "lastHandler");

    // Every truncation fails, and a length beyond the stream allocates nothing.
    for (std::int32_t cut = 0; cut < written; ++cut) {
        MemoryStream part;
        part.write(stream.data(), cut);
        part.setPosition(0);
        ScriptEngine target;
        EXPECT_LT(target.read(part), 0) << cut;
        // A cut of 16 bytes or more contains the whole onEnter text, yet the target still has
        // none. The values are therefore taken over only once the entire block has been read.
        EXPECT_EQ(target.triggerHandlers()->onEnter, "");
    }
    MemoryStream huge;
    writeU32(huge, 0xFFFFFFF0u);
    huge.setPosition(0);
    EXPECT_LT(loaded.read(huge), 0);
    // The engine had been loaded before, and the refused read leaves those earlier values in
    // place.
    EXPECT_EQ(loaded.triggerHandlers()->onEnter, "enterHandler");

    // A handler text holds at most 2047 characters: a longer one is never
    // written (that save could not be restored), and a longer stored one is
    // refused even when its bytes are there.
    ScriptEngine fits;
    // 2047 characters is the longest text that makes the round trip; 2048 in the loop below is the
    // shortest that is refused.
    fits.triggerHandlers()->onLeave.assign(2047, 'x');
    MemoryStream block;
    const std::int32_t size = fits.write(block);
    block.setPosition(0);
    ScriptEngine target;
    EXPECT_EQ(target.read(block), size);
    EXPECT_EQ(target.triggerHandlers()->onLeave.size(), 2047u);

    for (const std::size_t length : {2048u, 3000u}) {
        ScriptEngine source;
        source.triggerHandlers()->onEnter.assign(length, 'x');
        MemoryStream refused;
        // A negative result is the failure signal here, as it is for read.
        EXPECT_LT(source.write(refused), 0) << length;
    }
    EXPECT_TRUE(core.log().contains("Can't write script engine state: trigger handler text of 3000 bytes"));
    MemoryStream stored;
    // Written by hand, because the engine itself refuses to produce such a block. All 2048 bytes
    // follow the length, so the log line checked below shows that the limit stopped the read and
    // not a missing byte.
    writeU32(stored, 2048);
    const std::string text(2048, 'x');
    stored.write(text.data(), 2048);
    writeU32(stored, 0);
    stored.setPosition(0);
    EXPECT_LT(target.read(stored), 0);
    EXPECT_TRUE(core.log().contains("Can't read script engine state: trigger handler text of 2048 bytes"));
}

// The banner before a misuse names the Lua function that called the
// engine, its chunk and line; with no script under the call (a fresh
// engine, the engine's own work between scripts) there is nothing to name
// and no banner.
TEST(ScriptEngine, CallPositionBannerNamesTheCallingScriptOrIsLeftOut) {
    {
        testing_support::ScopedGameCore core;
        ScriptEngine engine;
        engine.logCallPosition();
        EXPECT_TRUE(core.log().records().empty());
    }
    ScriptFixture f;
    // The lambda captures nothing, so it converts to a plain Lua C function; it reaches the engine
    // through the game core, where the fixture has put it.
    lua_register(f.state, "misuse", [](lua_State*) {
        gameCore.script->logCallPosition();
        return 0;
    });
    // Clearing the log first lets the checks below count records exactly.
    f.log().clear();
    f.engine.logCallPosition();
    // The Lua state is open at this point but no function is running in it, so there is no
    // position to report.
    EXPECT_TRUE(f.log().records().empty()) << "no script runs";
    ASSERT_TRUE(f.load("x = 1\nfunction caller()\n  misuse()\nend\ncaller()\n", "package\\position.lua"));
    const auto records = f.log().records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              "---------------------------------------------------------------------------------------------------\n"
              "package\\position.lua caller() at 3: ");
    EXPECT_EQ(records[0].channel, static_cast<std::uint32_t>(LogScript));
}

// A small "World" and "Time" for the driver test; the game registers the
// full classes from the app library.
struct TestTime {};
const char* testWorldClassof(const ScriptWorld&) { return "World"; }
const char* testTimeClassof(const TestTime&) { return "Time"; }
// Free functions serve as methods here: luabind passes the object as the first parameter.
// Returning std::string gives the script its own copy of the handler text.
std::string testWorldGetEvent(const ScriptWorld& world, int event) { return world.getEvent(event); }
bool testWorldSetEvent(ScriptWorld& world, int event, const char* handler) { return world.setEvent(event, handler); }
// Puts the event number, the two classes and the world object into the state, so that a script can
// write world:setEvent(onMouseOver, ...).
void registerTestWorld(lua_State* state, ScriptEngine& engine) {
    using namespace luabind;
    lua_pushinteger(state, onMouseOver);
    lua_setglobal(state, "onMouseOver");
    module(state)[(class_<ScriptWorld>("World")
                       .def("classof", &testWorldClassof)
                       .def("setEvent", &testWorldSetEvent)
                       .def("getEvent", &testWorldGetEvent),
                   class_<TestTime>("Time").def("classof", &testTimeClassof))];
    // The global refers to the engine's own world and is not a copy, so a handler set by a script
    // is visible from C++ afterwards.
    globals(state)["world"] = engine.world();
}

// Three more classes of the table, each a Lua class with "classof" and,
// where a global is named, a global instance.
struct TestInput {};
struct TestButton {};
struct TestMorphs {};
template <class T>
void registerTestClass(lua_State* state, const char* className, const char* globalName) {
    using namespace luabind;
    // The lambda has to become a plain function pointer and so cannot capture className. A static
    // gives it the name instead, and each T has its own because every instantiation of the
    // template has its own static.
    static std::string name;
    name = className;
    module(state)[(class_<T>(className).def("classof", +[](const T&) { return name; }))];
    // With a null globalName the class is registered without an instance.
    if (globalName) globals(state)[globalName] = T{};
}

// The three places of a registration table, with one that throws.
std::string gOrder;
// The digit is appended before the work starts, so gOrder records that an entry was reached even
// when its registration then throws.
void registerFirst(lua_State* state, ScriptEngine& engine) {
    gOrder += "1";
    registerTestWorld(state, engine);
}
void registerSecond(lua_State* state, ScriptEngine&) {
    gOrder += "2";
    registerTestClass<TestInput>(state, "InputCore", "input");
    registerTestClass<TestButton>(state, "InputButtonValue", nullptr);
}
void registerThrowing(lua_State*, ScriptEngine&) {
    gOrder += "3";
    throw std::runtime_error("broken binding");
}
void registerLast(lua_State* state, ScriptEngine&) {
    gOrder += "4";
    registerTestClass<TestMorphs>(state, "Morph", "morphs");
}
// The throwing entry stands third on purpose: the fourth one shows that the driver goes on after
// an exception.
const ScriptClassRegistration kTable[] = {{"World, Time", registerFirst},
                                          {"InputCore, InputButtonValue", registerSecond},
                                          {"Broken", registerThrowing},
                                          {"Morph", registerLast}};

// The driver walks the table in order, catches what an entry throws, logs it under the entry's
// class names and carries on. The classes of the other entries are then used from a script.
TEST(ScriptEngine, DriverRegistersEveryClassInTableOrder) {
    // The fixture's constructor runs the registration, so the record has to be emptied before it
    // is built.
    gOrder.clear();
    ScriptFixture f(kTable, std::size(kTable));
    EXPECT_EQ(gOrder, "1234");
    EXPECT_TRUE(f.logged("Can't register script classes [Broken]: broken binding"));
    // Event 0 is assigned twice and the second attempt is refused, so it keeps "over". Event 3 was
    // never assigned and reads as empty text, which gives "over|".
    ASSERT_TRUE(f.load("r = world:classof() .. ' ' .. input:classof() .. ' ' .. morphs:classof()\n"
                       "kinds = type(World) .. type(Time) .. type(InputButtonValue)\n"
                       "ok1 = world:setEvent(onMouseOver, 'over')\n"
                       "ok2 = world:setEvent(onMouseOver, 'again')\n"
                       "got = world:getEvent(onMouseOver) .. '|' .. world:getEvent(3)\n"));
    EXPECT_EQ(f.global("r"), "World InputCore Morph");
    EXPECT_EQ(f.global("kinds"), "userdatauserdatauserdata");
    EXPECT_EQ(f.global("ok1"), "");  // booleans read as text give ""
    EXPECT_EQ(f.global("got"), "over|");
    EXPECT_STREQ(f.engine.world()->getEvent(onMouseOver), "over");
    EXPECT_TRUE(f.logged("Can't set event class ScriptWorld::[world].onMouseOver = [again]: Already assigned to [over]"));
    EXPECT_EQ(f.number("onMouseOver"), 0);
}

// A stand-in engine object that scripts reach through a weak reference.
struct Lamp {
    // Script references are made from this member's token, which lets them notice that the lamp
    // has been destroyed without keeping it alive.
    ScriptLife<Lamp> life{this};
    int brightness = 3;
};
// What Lua holds is this small wrapper and not the lamp. It shows two ways of meeting a removed
// object: require raises a script error naming the class, while get gives null and the method
// turns that into nil.
struct LampScript {
    ScriptRef<Lamp> ref;
    int brightness() const { return ref.require("Lamp").brightness; }
    luabind::object level(lua_State* state) const {
        Lamp* lamp = ref.get();
        // A default-constructed luabind::object arrives in the script as nil.
        return lamp ? luabind::object(state, lamp->brightness) : luabind::object();
    }
};
// The map owns the lamps, so clearing it destroys them while a script may still hold a LampScript.
std::map<std::string, std::unique_ptr<Lamp>> gLamps;
LampScript findLamp(const std::string& name) {
    auto it = gLamps.find(name);
    // An unknown name gives a wrapper with an empty reference, not an error at this point.
    return it == gLamps.end() ? LampScript{} : LampScript{ScriptRef<Lamp>(it->second->life.token())};
}

// One Lua global outlives its lamp: "before" reads brightness 3 in both ways, then the lamp is
// destroyed, and "after" sees nil from level and an error from brightness.
TEST(ScriptBinding, ReferenceToARemovedObjectIsNilOrAScriptError) {
    ScriptFixture f;
    luabind::module(f.state)[(luabind::class_<LampScript>("Lamp")
                                  .def("brightness", &LampScript::brightness)
                                  .def("level", &LampScript::level),
                              luabind::def("findLamp", &findLamp))];
    gLamps["desk"] = std::make_unique<Lamp>();
    ASSERT_TRUE(f.load("lamp = findLamp('desk')\n"
                       "function before() b = lamp:brightness(); l = lamp:level() end\n"
                       "function after() l2 = lamp:level(); b2 = lamp:brightness() end\n"));
    EXPECT_TRUE(runScriptFunction(nullptr, f.context(), "before"));
    EXPECT_EQ(f.number("b"), 3);
    EXPECT_EQ(f.number("l"), 3);
    gLamps.clear();
    // The call counts as done although brightness raises an error inside it. level is asked first
    // so that its nil is stored before the error ends the function, and b2 is never assigned.
    EXPECT_TRUE(runScriptFunction(nullptr, f.context(), "after"));
    lua_getglobal(f.state, "l2");
    EXPECT_TRUE(lua_isnil(f.state, -1));
    lua_pop(f.state, 1);
    EXPECT_EQ(f.global("b2"), "");
    EXPECT_TRUE(f.logged("[Lamp] object no longer exists"));
}

// ---- opening over packages written by the package tool ----------------------

using testing_support::FixtureFile;
using testing_support::FixturePackage;

FixtureFile lua(const char* name, const std::string& text) { return {".lua", name, text, "", true, false, 0}; }

// Packs the given files into one package; a second package in the same data root needs a different
// rule name, as with "more.pak" below.
FixturePackage scripts(std::vector<FixtureFile> files, const char* rule = "scripts.pak") {
    FixturePackage package;
    package.rule = rule;
    package.item = ".lua >> scripts";
    package.files = std::move(files);
    return package;
}

// A data root, its package database and a script engine in the game core.
struct OpenFixture {
    // The files must be on disk before the database is built over them. ready stays false when
    // either step fails, and the build is skipped if writing failed, so tests assert it before
    // opening.
    explicit OpenFixture(const std::vector<FixturePackage>& packages) {
        ready = testing_support::writeDataRoot(dir.path(), packages);
        db = std::make_unique<testing_support::ScopedPackageDatabase>(dir.path());
        ready = ready && db->build();
        savedScript = gameCore.script;
        // The script functions find their engine through the game core, so this one takes the
        // place of the previous engine until the destructor puts that back.
        gameCore.script = &engine;
    }
    ~OpenFixture() {
        // The engine is released while the game core still points to it; only then is the earlier
        // pointer restored.
        engine.release();
        gameCore.script = savedScript;
    }
    bool open() { return openScriptEngine(*engine.context); }
    bool logged(const std::string& text) { return db->log().contains(text); }
    std::string global(const char* name) { return testing_support::luaGlobalText(engine.context->state, name); }

    // Members are destroyed in reverse order, so the directory goes last, after the engine and the
    // database that was built over it.
    testing_support::TempDir dir;
    std::unique_ptr<testing_support::ScopedPackageDatabase> db;
    ScriptEngine engine;
    ScriptEngine* savedScript = nullptr;
    bool ready = false;
};

// The smallest script set that opens needs system_reset; the global it sets is the proof that the
// opening called it.
const char* const kReset = "function system_reset() reset = 'done' end\n";

// Five files in two packages give four names, loaded as a.lua, b.lua, reset.lua and z.lua,
// whatever order they were packed in. Then the start scripts run, and opening the same context
// again is refused.
TEST(OpenScriptEngine, LoadsEveryScriptInNameOrderThenRunsTheStartScripts) {
    // "b.lua" needs at its top level what "a.lua" defines; "z.lua" comes from
    // a second package, and its copy of "a.lua" is the one the database serves.
    OpenFixture f({scripts({lua("b.lua", "fromB = greeting .. ' from b'\n"), lua("a.lua", "greeting = 'old'\n"),
                            lua("reset.lua", kReset)}),
                   scripts({lua("a.lua", "greeting = 'hello'\n"), lua("z.lua", "order = (order or '') .. 'z'\n")},
                           "more.pak")});
    ASSERT_TRUE(f.ready);
    EXPECT_TRUE(f.open());
    // "hello" and not "old" shows that the later package's a.lua was used, and that it ran before
    // b.lua read greeting.
    EXPECT_EQ(f.global("fromB"), "hello from b");
    EXPECT_EQ(f.global("reset"), "done");
    EXPECT_EQ(f.global("order"), "z");
    ASSERT_EQ(f.engine.context->sources->items.size(), 4u);
    EXPECT_STREQ(f.engine.context->sources->items[0]->name, "a.lua");
    EXPECT_EQ(f.engine.context->sources->items[0]->text.size(), 0);  // freed after loading
    // A missing system_script_precompilation is logged but does not fail the opening, unlike a
    // missing system_reset.
    EXPECT_TRUE(f.logged("Can't call undefined script function [system_script_precompilation]"));

    // A second opening of the connected context is refused and keeps the state.
    lua_State* state = f.engine.context->state;
    EXPECT_FALSE(f.open());
    EXPECT_TRUE(f.logged("Lua sources already connected. Use refresh to re-load Lua source run-time"));
    EXPECT_TRUE(f.logged("Cannot find script sources"));
    EXPECT_EQ(f.engine.context->state, state);
}

// A script that does not load or a missing system_reset fails the opening. An error raised inside
// system_reset does not, because running a function that fails is logged and still counts as run;
// that is why the last case expects true.
TEST(OpenScriptEngine, FailuresAreLoggedAndFailTheOpening) {
    struct Case {
        const char* name;
        std::vector<FixtureFile> files;
        bool opened;
        std::vector<std::string> logged;
    } cases[] = {
        {"no scripts", {}, false, {"Can't execute script system reset: system_reset() is invalid"}},
        {"no reset", {lua("a.lua", "x = 1")}, false,
         {"Can't call undefined script function [system_reset]",
          "Can't execute script system reset: system_reset() is invalid"}},
        {"syntax error",
         {lua("bad.lua", "function (\n"), lua("good.lua", "good = 'yes'\n"), lua("reset.lua", kReset)},
         false,
         {"Fail to load Lua file :[package\\bad.lua]: package\\bad.lua:1: '<name>' expected near '('",
          "Can't load script resource [bad.lua]", "Cannot find script sources"}},
        {"top-level error",
         {lua("good.lua", "good = 'yes'\n"), lua("run.lua", "local t = nil\nprint(t.field)\n"), lua("reset.lua", kReset)},
         false,
         {"Fail to compile Lua file :[package\\run.lua]: package\\run.lua:2: attempt to index local 't' (a nil value)",
          "Can't load script resource [run.lua]", "Cannot find script sources"}},
        {"error inside reset",
         {lua("reset.lua", "function system_script_precompilation() pre = 1 end\n"
                           "function system_reset() error('reset broke') end\n")},
         true,
         {"Lua [run system_reset()] Exception: package\\reset.lua:2 > package\\reset.lua:2: reset broke"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own data root, database and engine, so neither globals nor log lines
        // carry over from the case before.
        OpenFixture f({scripts(c.files)});
        ASSERT_TRUE(f.ready);
        EXPECT_EQ(f.open(), c.opened);
        for (const std::string& text : c.logged) EXPECT_TRUE(f.logged(text)) << text;
        if (std::string(c.name) == "syntax error") {
            // bad.lua sorts before good.lua, so this value shows that loading continued past the
            // broken file. It can be read because the Lua state stays open after the failed
            // opening.
            EXPECT_EQ(f.global("good"), "yes");  // the others still load
        }
    }
}

}  // namespace
