// The script classes "World" and "Time" as scripts use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/SceneLoadFixture.h"
#include "app/StoredScenes.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "platform/Window.h"
#include "render/RenderCore.h"
#include "scene/CameraAuto.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"
#include "script/ScriptWorld.h"
#include "script/lua/TimerScript.h"

using testing_support::SceneLoadFixture;
using testing_support::StoredSceneLoadFixture;

namespace {

// The valid modes are 0 to 11. A refused value leaves the mode as it was, so 6 survives both 12,
// one past the top, and -1, one below the bottom.
TEST(WorldScript, CameraModeOutOfRangeIsRefused) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load("world.camera = 6; first = world.camera; world.camera = 12; second = world.camera"));
    EXPECT_EQ(f.lua.number("first"), 6);
    EXPECT_EQ(f.lua.number("second"), 6);
    EXPECT_TRUE(f.logged("Can't set game camera mode to invalid value [12]. Valid range is 0..11"));
    // The chunk still loads, because a refused assignment writes a log line and raises no Lua
    // error. A script therefore has to read the property back to learn whether its value was
    // taken.
    ASSERT_TRUE(f.lua.load("world.camera = -1"));
    EXPECT_EQ(gameCore.cameraMode, 6);
    ASSERT_TRUE(f.lua.load("world.camera_mask = 'indoor'; mask = world.camera_mask"));
    EXPECT_EQ(f.lua.global("mask"), "indoor");
}

// Slots run from 0 to 23. A slot that holds a handler refuses another one, and an empty handler
// name is refused too; setEvent answers false in each of these cases.
TEST(WorldScript, EventSlotsKeepTheirFirstHandlerAndRefuseBadIndices) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load(R"(
        first = world:setEvent(onMouseOver, "over")
        second = world:setEvent(onMouseOver, "again")
        empty = world:setEvent(1, "")
        handler = world:getEvent(onMouseOver)
        unset = world:getEvent(5)
        high = world:setEvent(24, "beyond")
        low = world:setEvent(-1, "below")
        outside = world:getEvent(100)
    )"));
    EXPECT_EQ(f.value("first"), "true");
    EXPECT_EQ(f.value("second"), "false");
    EXPECT_EQ(f.value("empty"), "false");
    EXPECT_EQ(f.lua.global("handler"), "over");
    // An empty slot and an index out of range both read back as an empty string, so only the log
    // line about slot 100 tells the two apart.
    EXPECT_EQ(f.lua.global("unset"), "");
    EXPECT_EQ(f.value("high"), "false");
    EXPECT_EQ(f.value("low"), "false");
    EXPECT_EQ(f.lua.global("outside"), "");
    EXPECT_TRUE(f.logged("Can't set event class ScriptWorld::[world].onMouseOver = [again]: Already assigned to [over]"));
    EXPECT_TRUE(f.logged("Can't get event class ScriptWorld::[world].100: invalid event"));
    // Read from the C++ side as well, to show that the refused "again" did not replace the stored
    // name.
    EXPECT_EQ(std::string(f.lua.engine.world()->getEvent(onMouseOver)), "over");
}

TEST(WorldScript, SceneQueriesWithoutAndWithAScene) {
    SceneLoadFixture f;
    // No scene is loaded yet. Each query has to give a harmless answer (nil, 0 or false) instead
    // of raising an error, which would end the chunk and leave the later globals unset.
    ASSERT_TRUE(f.lua.load(R"(
        missing = world:object("x")
        weather = world.weather
        count = world:enum_obj(World.OBJ_OBJECT)
        found = world:enum_obj_find(World.OBJ_OBJECT, "x")
        kind = world:classof()
        world.picker_enable = true
        picker = world.picker_enable
        world.weather = World.Rain
        rainless = world:rain(true)
    )"));
    // value() spells out nil and booleans as text, while global() gives an empty string for nil;
    // that is why the two are used for different results.
    EXPECT_EQ(f.value("missing"), "nil");
    EXPECT_TRUE(f.logged("Can't find game object with name [x]"));
    // Without a scene the sky light mode reads 1 while the weather reads 0, so the two fallbacks
    // differ.
    EXPECT_EQ(gameCore.scene_getSkyLightMode(), 1);
    EXPECT_EQ(f.lua.number("weather"), 0);
    EXPECT_EQ(f.lua.number("count"), 0);
    EXPECT_EQ(f.lua.number("found"), 0);
    EXPECT_EQ(f.lua.global("kind"), "World");
    EXPECT_EQ(f.value("picker"), "false");
    EXPECT_TRUE(f.logged("Can't set sky weather: load scene first"));
    EXPECT_EQ(f.value("rainless"), "false");
    EXPECT_TRUE(f.logged("Can't change rain visibility: load scene first"));

    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    ASSERT_TRUE(f.lua.load("world.weather = World.Fog; w = world.weather; dry = world:rain(true)"));
    // World.Fog is 3, the highest weather the range 0..3 admits, so this also covers the upper
    // bound from the inside.
    EXPECT_EQ(f.lua.number("w"), 3);
    // A scene without a rain map has no rain to show: the call says so.
    EXPECT_EQ(f.value("dry"), "false");
    EXPECT_TRUE(f.logged("Can't show rain: Create rain for scene first"));
    EXPECT_EQ(f.game->currentScene()->skyWeather(), 3);

    // Codes past the sky's four weathers and times of day are refused, the
    // sky as it was; so is what is no number (a cast would make it 0, the
    // morning) or no whole number of 32 bits.
    struct Case {
        const char* script;
        // A fragment of the expected line. The 0/0 cases stop before the number because the
        // printed form of a NaN differs between C libraries.
        const char* line;
    };
    // 2^32 is the telling case among the large numbers: cut to 32 bits it would become 0, a valid
    // mode, so the range has to be checked before the value is narrowed.
    for (const Case c : {Case{"world.weather = 7", "Can't set sky weather to invalid value [7]. Valid range is 0..3"},
                         {"world.weather = -4", "Can't set sky weather to invalid value [-4]"},
                         {"world.light = 9", "Can't set sky light mode to invalid value [9]. Valid range is 0..3"},
                         {"world.light = -1", "Can't set sky light mode to invalid value [-1]"},
                         {"world.light = 0/0", "Can't set sky light mode: "},
                         {"world.light = math.huge", "Can't set sky light mode: inf is no finite number"},
                         {"world.light = -math.huge", "Can't set sky light mode: -inf is no finite number"},
                         {"world.light = 2^32", "Can't set sky light mode: 4294967296.000000 is outside the whole"},
                         {"world.weather = 0/0", "Can't set sky weather: "},
                         {"world.weather = -math.huge", "Can't set sky weather: -inf is no finite number"}}) {
        // Several cases share the beginning of their message, so a line left over from an earlier
        // case would satisfy a later check.
        f.lua.log().clear();
        ASSERT_TRUE(f.lua.load(c.script));
        // Both values are checked whichever property the script set. The starting values 3 and 1
        // are not 0, so a bad number turned into 0 would show up here.
        EXPECT_EQ(f.game->currentScene()->skyWeather(), 3) << c.script;
        EXPECT_EQ(f.game->currentScene()->skyLightMode(), 1) << c.script;
        EXPECT_TRUE(f.logged(c.line)) << c.script;
    }
}

// world.pause acts on two places, the kGameFlagPaused bit in the game core and the game clock, and
// logs the change. time.pause, tested further down, touches the clock alone.
TEST(WorldScript, PauseGoesThroughTheGameCoreTimeOnlyThroughTheClock) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load("world.pause = true; paused = world.pause"));
    EXPECT_EQ(f.value("paused"), "true");
    EXPECT_TRUE(f.logged("Pause [ON]"));
    EXPECT_NE(gameCore.flags & kGameFlagPaused, 0u);
    EXPECT_EQ(f.clocks.gameTime.paused, 1);
    ASSERT_TRUE(f.lua.load("world.pause = false"));
    EXPECT_TRUE(f.logged("Pause [OFF]"));
    EXPECT_EQ(f.clocks.gameTime.paused, 0);
}

// The text is plain ASCII, one byte to a character, so the limit of 1000 holds here whether it is
// counted in bytes or in characters.
TEST(WorldScript, ClipboardTextIsCutToAThousandCharacters) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load("world.clipboard = string.rep('x', 1500); text = world.clipboard"));
    EXPECT_EQ(f.lua.global("text"), std::string(1000, 'x'));
}

TEST(WorldScript, QuitGameStopsTheMessageLoop) {
    SceneLoadFixture f;
    // quitGame returns to the script and the chunk ends normally. The request to leave shows only
    // as run state 2 and the two log lines.
    ASSERT_TRUE(f.lua.load("world:quitGame()"));
    EXPECT_EQ(gameCore.runState, 2);
    EXPECT_TRUE(f.logged("Called exit from script"));
    EXPECT_TRUE(f.logged("Exit"));
}

}  // namespace

namespace {

// callEvent answers true when the handler ran or there was nothing to run. It answers false for a
// null object, a handler that raised an error, a handler name with no function behind it, and an
// index out of range.
TEST(WorldScript, WorldEventsCallTheirHandlerWithTheWorld) {
    SceneLoadFixture f;
    ScriptWorld& world = *f.lua.engine.world();
    ASSERT_TRUE(f.lua.load(R"(
        function over(w) seen = w:classof() end
        function broken(w) error("bad handler") end
        world:setEvent(onMouseOver, "over")
        world:setEvent(2, "broken")
        world:setEvent(3, "not_defined")
    )"));
    EXPECT_TRUE(world.callEvent(onMouseOver, &world));
    EXPECT_EQ(f.lua.global("seen"), "World");
    EXPECT_TRUE(world.callEvent(1, &world));  // empty slot: nothing to run
    EXPECT_FALSE(world.callEvent(onMouseOver, nullptr));
    // The line names the handler "over", so the slot was looked up before the missing object
    // stopped the call.
    EXPECT_TRUE(f.logged("Try to call NULL ptr event over(class ScriptWorld NULL)"));
    lua_State* state = f.lua.state;
    // The stack height is taken before the failing calls. Three of them run so that one error
    // value left behind by each would add up to a difference of three.
    const int top = lua_gettop(state);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(world.callEvent(2, &world));
    EXPECT_EQ(lua_gettop(state), top);  // no error value left behind
    EXPECT_TRUE(f.logged("Exception broken(class ScriptWorld* [world]): Unknown"));
    // The false also shows that setEvent stored a name no function has: had it refused the name,
    // the slot would be empty and the call would answer true, as slot 1 does above.
    EXPECT_FALSE(world.callEvent(3, &world));
    // S_EVENT_COUNT is 24, the first index past the last slot.
    EXPECT_FALSE(world.callEvent(S_EVENT_COUNT, &world));
    EXPECT_TRUE(f.logged("Can't call event class ScriptWorld::[world].24: invalid event"));

    f.lua.engine.eventsBlocked = 1;
    // The earlier call left "World" in this global. It has to be cleared first, or a handler that
    // did not run could not be told from one that did.
    ASSERT_TRUE(f.lua.load("seen = nil"));
    // A blocked event answers true, just as an empty slot does, so the return value says nothing
    // about whether the handler ran; only the global "seen" does.
    EXPECT_TRUE(world.callEvent(onMouseOver, &world));
    EXPECT_EQ(f.lua.global("seen"), "");
    f.lua.engine.eventsBlocked = 0;
}

}  // namespace

namespace {

TEST(WorldScript, ScriptTimersOfTheSceneAreTheCurrentScenes) {
    SceneLoadFixture f;
    registerTimerClasses(f.lua.state, f.lua.engine);
    // The classes are registered once, before any scene exists. The same timersAPI:get() gives nil
    // here and the scene's timers after the load, so it looks up the current scene at each call.
    ASSERT_TRUE(f.lua.load("before = timersAPI:get()"));
    EXPECT_EQ(f.value("before"), "nil");
    EXPECT_TRUE(f.logged("Can't get timers interface: Create scene first"));

    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    ASSERT_TRUE(f.lua.load("timersAPI:get():create('tick', 1.0)"));
    EXPECT_EQ(f.game->currentScene()->timers.count(), 1);
}

}  // namespace

namespace {

TEST(WorldScript, LightIsBothTheSkyLightModeAndTheLightFinder) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    // world:light("lamp") is Lua shorthand for reading world.light and calling the result, so one
    // property value has to work both as a number and as a function. Lua's == is false between
    // values of different types, so the comparison with World.Night rules out a wrapper object
    // standing in for the number.
    ASSERT_TRUE(f.lua.load(R"(
        before = world.light
        world.light = World.Night
        after = world.light
        night = (world.light == World.Night)
        lamp = world:light("lamp")
        world.light = World.Morning
        again = world:light("lamp")
        morning = world.light + 0
        called, message = pcall(function() return (5)(1, "x") end)
    )"));
    EXPECT_EQ(f.lua.number("before"), 1);
    EXPECT_EQ(f.lua.number("after"), 3);
    EXPECT_EQ(f.value("night"), "true");
    EXPECT_EQ(f.value("lamp"), "nil");
    // Asked again after the mode went from 3 to 0, since the value that gets called is then a
    // different number.
    EXPECT_EQ(f.value("again"), "nil");
    EXPECT_TRUE(f.logged("Can't find game light with name [lamp]"));
    EXPECT_EQ(f.lua.number("morning"), 0);
    EXPECT_EQ(gameCore.scene_getSkyLightMode(), 0);
    // Other numbers stay as uncallable as Lua makes them.
    EXPECT_EQ(f.value("called"), "false");
    // All numbers in Lua share one metatable, so making the light value callable could make 5
    // callable too. pcall catches the error, and the search looks for a part of the message
    // because Lua puts the chunk's position in front of it.
    EXPECT_NE(f.lua.global("message").find("attempt to call a number value"), std::string::npos);
}

// world:importExternalTexture registers a loose file in the render core's
// texture library under its file name; the same name again and a missing
// file are refused, each with its message.
TEST(WorldScript, ImportExternalTextureRegistersALooseFileInTheTextureLibrary) {
    SceneLoadFixture f;
    RenderCore render;
    // Declared after render, so it is destroyed first and the core's pointer is dealt with while
    // the object it points to still exists.
    testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
    testing_support::TempDir dir;
    const std::string file = dir.file("Harbour_Sign.png");
    const std::string absent = dir.file("absent.png");
    // The contents are no image at all, yet the import succeeds: registering a file does not
    // decode it.
    std::ofstream(file, std::ios::binary) << "read at its first use";
    ASSERT_TRUE(f.lua.load("first = world:importExternalTexture('" + file + "')\n" +
                           "again = world:importExternalTexture('" + file + "')\n" +
                           "missing = world:importExternalTexture('" + absent + "')"));
    EXPECT_EQ(f.value("first"), "true");
    EXPECT_EQ(f.value("again"), "false");
    EXPECT_EQ(f.value("missing"), "false");
    // The library's key is the file name in lower case, without folder or extension:
    // Harbour_Sign.png becomes harbour_sign.
    const DXTextureHandler* handler = render.textures.findOrCreate("harbour_sign", 6, true);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->kind(), 0);  // a file texture
    EXPECT_TRUE(f.logged("Import external texture [" + file + "]."));
    EXPECT_TRUE(f.logged("Can't register external texture [harbour_sign]: Texture already registered in game DB"));
    EXPECT_TRUE(f.logged("Texture import failed: Expected external texture [" + absent + "]"));
}

// Light sets chosen by scripts: the scene's default set (through
// "setLightSet" and kind 0 of "setTriggerLightSet"), which the scene's
// models take at the next frame, a camera's set (kind 2), and refusals
// with their messages that change nothing.
TEST(WorldScript, LightSetsChosenByScriptsReachTheSceneAndItsModels) {
    std::vector<testing_support::FixtureFile> files = testing_support::storedScene(
        "harbour", [](std::string record) { return record; }, "model crate1 crate at 0 0 0\n");
    scene_tools::SceneDescription dusk;
    std::string error;
    ASSERT_TRUE(scene_tools::parseSceneDescription("scene dusk\nlightset harbour_dusk ambient 0.1 0.1 0.4\n", dusk,
                                                   error))
        << error;
    // Only the light set of the parsed "dusk" scene is used. It is stored as a file next to the
    // harbour scene, so it can be found by name although the scene starts with harbour_default.
    files.push_back({".ls", "harbour_dusk", scene_tools::lightSetBytes(dusk.lightSets.front()), ""});
    model_test::ScopedModelResources models({"crate"}, {}, files);
    ASSERT_TRUE(models.ready);
    StoredSceneLoadFixture f;
    Scene* scene = f.loadStored("harbour");
    ASSERT_NE(scene, nullptr);
    auto* crate = dynamic_cast<Model*>(scene->lookupModel("crate1", static_cast<std::int32_t*>(nullptr)));
    ASSERT_NE(crate, nullptr);
    // Scripts change the scene's choice, and a model picks it up in updatePhase2. Without this
    // call the crate would still carry the previous set's name when it is checked.
    const auto frame = [&] { scene->updatePhase2(CurrentTime(1.0 / 60.0), 0); };
    frame();
    ASSERT_STREQ(crate->lightSetName, "harbour_default");
    struct Case {
        const char* script;
        const char* answer;
        const char* modelSet;  // the crate's set after a frame
        const char* message;   // logged, or nullptr
    };
    // The cases run in order and build on each other, so modelSet is what the earlier ones left
    // plus this one's effect. Case one moves the crate to harbour_dusk, the refused second leaves
    // it there, and the third brings it back to harbour_default, where it stays: a camera's set
    // (kind 2) is accepted but does not reach the crate. Reordering the rows changes the expected
    // values.
    const Case cases[] = {
        {"r = world:setLightSet('harbour_dusk', 0)", "true", "harbour_dusk", nullptr},
        {"r = world:setLightSet('nowhere', 0)", "false", "harbour_dusk",
         "Can't set default scene lightset to [nowhere]: LightSet not found"},
        {"r = world:setTriggerLightSet('harbour_default', 0, '')", "true", "harbour_default", nullptr},
        {"r = world:setTriggerLightSet('harbour_dusk', 2, 'default')", "true", "harbour_default", nullptr},
        {"r = world:setTriggerLightSet('nowhere', 2, 'default')", "false", "harbour_default",
         "Can't set camera [default] scene lightset to [nowhere]: LightSet not found"},
        {"r = world:setTriggerLightSet('harbour_dusk', 1, 'nowhere')", "false", "harbour_default",
         "Can't set area scene lightset to [harbour_dusk]: LightSet not found"},
        {"r = world:setTriggerLightSet('harbour_dusk', 7, '')", "false", "harbour_default",
         "Can't set scene lightset [harbour_dusk]: unknown kind [7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        f.lua.log().clear();
        ASSERT_TRUE(f.lua.load(c.script));
        EXPECT_EQ(f.value("r"), c.answer);
        if (c.message) {
            EXPECT_TRUE(f.logged(c.message));
        }
        // The frame runs after refusals too, so that a set changed in spite of the answer false
        // would reach the crate and be caught.
        frame();
        EXPECT_STREQ(crate->lightSetName, c.modelSet);
    }
}

// world:enum_obj counts every kind of the scene's objects, and its names
// and finds go over the same ones: the stored scene's lights and
// waypoints as well as its models.
TEST(WorldScript, EnumeratedObjectsOfEachKindAreTheScenes) {
    std::vector<testing_support::FixtureFile> files = testing_support::storedScene(
        "harbour", [](std::string record) { return record; },
        "model crate1 crate at 0 0 0\nlight point lantern at 0 1 0 radius 2\nwaypoint point gate at 1 0 1\n");
    model_test::ScopedModelResources models({"crate"}, {}, files);
    ASSERT_TRUE(models.ready);
    StoredSceneLoadFixture f;
    ASSERT_NE(f.loadStored("harbour"), nullptr);
    // Indices run from 1 up to and including the count. The names are sorted because the test
    // fixes which objects are listed, not the order they come in.
    ASSERT_TRUE(f.lua.load(R"(
        function listed(kind)
            local names = {}
            for i = 1, world:enum_obj(kind) do names[#names + 1] = world:enum_obj_name(kind, i) end
            table.sort(names)
            return table.concat(names, ' ')
        end
        lights, waypoints, models = listed(World.OBJ_LIGHT), listed(World.OBJ_WAYPOINT), listed(World.OBJ_OBJECT)
        lantern = world:enum_obj_find(World.OBJ_LIGHT, 'harbour.lantern')
        lanternName = world:enum_obj_name(World.OBJ_LIGHT, lantern)
    )"));
    // The lamp belongs to the stored scene itself, while the lantern comes from the extra text
    // above. Lights are listed with the scene's name in front, models under their bare name.
    EXPECT_EQ(f.lua.global("lights"), "harbour.lamp harbour.lantern");
    EXPECT_EQ(f.lua.global("models"), "crate1");
    // The pier is a point and an area of that name.
    const std::string waypoints = f.lua.global("waypoints");
    for (const char* name : {"gate", "pier"}) EXPECT_NE(waypoints.find(name), std::string::npos) << waypoints;
    // An index that is counted but can't be named would break a script's loop, so no counted
    // waypoint may come back as INVALID.
    EXPECT_EQ(waypoints.find("INVALID"), std::string::npos) << waypoints;
    // The index that enum_obj_find returns is fed straight into enum_obj_name, which shows that
    // both use the same numbering.
    EXPECT_EQ(f.lua.global("lanternName"), "harbour.lantern");
}

// Calls that can't do what they are asked answer false or nil, each with
// its line, as a game script meets them in a loaded scene: the crate has
// no controller, "pier" is a waypoint, the scene has no rain map.
TEST(WorldScript, CallsThatFailAnswerFalseOrNilWithALine) {
    std::vector<testing_support::FixtureFile> files = testing_support::storedScene(
        "harbour", [](std::string record) { return record; }, "model crate1 crate at 0 0 0\n");
    model_test::ScopedModelResources models({"crate"}, {}, files);
    ASSERT_TRUE(models.ready);
    StoredSceneLoadFixture f;
    registerTimerClasses(f.lua.state, f.lua.engine);
    Scene* scene = f.loadStored("harbour");
    ASSERT_NE(scene, nullptr);
    struct Case {
        const char* script;
        const char* answer;
        const char* message;  // logged, or nullptr
    };
    // The first case is the one that succeeds, showing that a model and a waypoint can be mixed as
    // arguments. The crate stands at the origin, so 7.071 is the pier's own distance from it, and
    // string.format rounds it so that it can be compared as text.
    const Case cases[] = {
        {"r = string.format('%.3f', world:distance2object('crate1', 'pier'))", "7.071", nullptr},
        {"r = world:distance2object('crate1', 'nobody')", "nil", "Invalid arg2 [nobody]: enter correct value"},
        {"r = world:distance2object('nobody', 'pier')", "nil", "Invalid arg1 [nobody]: enter correct value"},
        {"r = world:build_rain()", "false", "Fail to generate rain map"},
        {"r = world:setMainCharacter('crate1')", "false", "Main character without controller: Attach conroller first"},
        {"r = timersAPI:get():create('', 1)", "nil", "Cannot create timer []: empty name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        f.lua.log().clear();
        ASSERT_TRUE(f.lua.load(c.script));
        EXPECT_EQ(f.value("r"), c.answer);
        if (c.message) {
            EXPECT_TRUE(f.logged(c.message));
        }
    }
    // The refused create() must not leave a nameless timer in the scene.
    EXPECT_EQ(scene->timers.count(), 0);
}

// The counterpart of the world.pause test: the clock stops, but the game core is neither flagged
// as paused nor logs it.
TEST(WorldScript, TimePauseIsReachedThroughTheGlobalTime) {
    SceneLoadFixture f;
    ASSERT_TRUE(f.lua.load("kind = time:classof(); time.pause = true; paused = time.pause"));
    EXPECT_EQ(f.lua.global("kind"), "Time");
    EXPECT_EQ(f.value("paused"), "true");
    EXPECT_EQ(f.clocks.gameTime.paused, 1);
    EXPECT_EQ(gameCore.flags & kGameFlagPaused, 0u);  // the game core's flag stays
    EXPECT_FALSE(f.logged("Pause [ON]"));
}

TEST(WorldScript, ClipboardTextIsConvertedFromAndToTheEngineCodePage) {
    SceneLoadFixture f;
    // "\xC4\xE0" is Cyrillic "Da" in the engine's code page.
    ASSERT_TRUE(f.lua.load("world.clipboard = '\\196\\224'"));
    std::string shared;
    ASSERT_TRUE(platform::getClipboardText(shared));
    // Each Cyrillic letter is one byte on the engine's side and two in UTF-8, so the two bytes set
    // by the script arrive as four.
    EXPECT_EQ(shared, "\xD0\x94\xD0\xB0");  // UTF-8 on the system's side
    ASSERT_TRUE(platform::setClipboardText("\xD0\x9D\xD0\xB5\xD1\x82"));
    // The clipboard was replaced from outside the script since the last chunk, so this read has to
    // go to the system again. Six UTF-8 bytes come back as three.
    ASSERT_TRUE(f.lua.load("text = world.clipboard"));
    EXPECT_EQ(f.lua.global("text"), "\xCD\xE5\xF2");
}

TEST(WorldScript, CameraScriptsReachTheSceneCamera) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    ASSERT_NE(intro, nullptr);
    CameraCore* camera = intro->camera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(gameCore.scene_getCamera(), camera);
    EXPECT_STREQ(camera->getName(), "default");

    // Effect names are matched without regard to case. The unknown name comes second, so the check
    // of camera->effect below also shows that a refusal keeps the effect already set.
    ASSERT_TRUE(f.lua.load("crazy = world:camera_effect('CRAZY'); wobble = world:camera_effect('wobble')"));
    EXPECT_EQ(f.value("crazy"), "true");
    EXPECT_EQ(f.value("wobble"), "false");
    EXPECT_EQ(camera->effect, CameraEffectCrazy);

    // A new camera mode restarts the camera: the automatic camera reports
    // a change at its next step.
    camera->autoCamera->flags = 0;
    ASSERT_TRUE(f.lua.load("world.camera = 10"));
    // The flags were cleared just before the script ran, so the bit can only come from the mode
    // change.
    EXPECT_NE(camera->autoCamera->flags & kCameraAutoChanged, 0u);

    // A command string plays on the current camera until its stack ends.
    ASSERT_TRUE(f.lua.load("played = game:camera('[1 current]'); broken = game:camera('[current')"));
    EXPECT_EQ(f.value("played"), "true");
    EXPECT_EQ(f.value("broken"), "false");
    EXPECT_TRUE(f.logged("Unexpected EOL : Await for text end"));
    // Checked after the broken command on purpose: a command that can't be parsed leaves the stack
    // already playing alone.
    EXPECT_NE(gameCore.flags & kGameFlagCameraOverride, 0u);
    // While a stack plays the camera works in mode 5, not in the mode 10 the script set above.
    EXPECT_EQ(camera->effectiveMode(), 5u);
    // Stopping the stack also drops the override flag. The refused commands that follow need this
    // idle camera, or an override left over from here would hide their result.
    camera->stopStack();
    EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);

    // Negative times and numbers that are none are refused: no stack plays
    // and the camera stays out of the stack mode.
    ASSERT_TRUE(f.lua.load("a = game:camera('-1[current]'); b = game:camera('[-5 current]'); "
                           "c = game:camera('0.5[-5 current]'); d = game:camera('1..2.3[current]')"));
    // The four cover a negative time before the bracket, one inside it, one in a command that
    // starts with a valid 0.5, and a number with too many dots.
    for (const char* result : {"a", "b", "c", "d"}) EXPECT_EQ(f.value(result), "false") << result;
    EXPECT_EQ(gameCore.flags & kGameFlagCameraOverride, 0u);
    // Nothing may be queued from the part of a command that was read before the bad number turned
    // up.
    EXPECT_TRUE(camera->blender.empty());

    // A camera named in a command is found, not made current.
    intro->cameras.push_back(std::make_unique<CameraCore>(intro, "close"));
    // The scene owns the camera through its unique_ptr. The raw pointer stays valid even if the
    // vector later grows, because only the owning pointers move.
    CameraCore* close = intro->cameras.back().get();
    ASSERT_TRUE(close->initialize(-1.0f));
    EXPECT_TRUE(gameCore.scene_cameraStackCommand("close", "[1 current]"));
    EXPECT_EQ(gameCore.scene_getCamera(), camera);
    // Each camera has its own stack: the command fills that of "close" while the current camera's
    // stays empty.
    EXPECT_FALSE(close->blender.empty());
    EXPECT_TRUE(camera->blender.empty());
    close->stopStack();
    EXPECT_FALSE(gameCore.scene_cameraStackCommand("nowhere", "[1 current]"));
    EXPECT_TRUE(f.logged("Can't find camera with name [nowhere] (scene [intro])"));
    EXPECT_EQ(gameCore.scene_getCamera(), camera);

    Matrix34 pose;
    // Index 9 is the x of the position. The odd value 7 is written first so that a default or
    // stale pose can't pass for the camera's.
    camera->pose.m[9] = 7.0f;
    ASSERT_TRUE(gameCore.scene_getPose("%camera%", 0, pose));
    EXPECT_FLOAT_EQ(pose.m[9], 7.0f);
}


// The stored scene "intro" loaded as the game loads it; its current camera.
CameraCore* introCamera(SceneLoadFixture& f) {
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    // This may be null, and callers check it themselves: gtest's ASSERT_ macros return without a
    // value, so they can't be used in a function that returns a pointer.
    return gameCore.scene_getCamera();
}

// A command naming a camera waypoint the scene lacks is refused at the
// call, with one message: played, it would report the waypoint every frame.
// The names the camera itself resolves are no waypoints.
TEST(WorldScript, CameraCommandsNamingAMissingWaypointAreRefusedAtTheCall) {
    SceneLoadFixture f;
    CameraCore* camera = introCamera(f);
    ASSERT_NE(camera, nullptr);
    struct Case {
        const char* command;
        // The name as the message gives it, without the "!" or "." that precedes it in the
        // command.
        const char* missing;  // null: the command plays
    };
    const Case cases[] = {
        {"[1 nowhere]", "nowhere"},
        {"[1 !nowhere]", "nowhere"},
        {"[1 current] 0.5[2 .gone]", "gone"},
        {"[1 current]", nullptr},
        {"[1 .current] 0.5[2 head]", nullptr},
    };
    // The messages about missing camera waypoints logged so far.
    const auto reports = [] {
        // The log is not cleared between cases, so the test compares the count before and after
        // each one.
        const std::vector<LogRecord> records = gameCore.log->records();
        return std::count_if(records.begin(), records.end(), [](const LogRecord& record) {
            return record.text.find("Can't find camera with name") != std::string::npos;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const auto before = reports();
        ASSERT_TRUE(f.lua.load(std::string("result = game:camera('") + c.command + "')"));
        EXPECT_EQ(f.value("result"), c.missing ? "false" : "true");
        // A refused command leaves the stack empty even when its first part was good, as in the
        // third case, where only the second waypoint is missing.
        EXPECT_EQ(camera->blender.empty(), c.missing != nullptr);
        // Several updates are run because a missing waypoint that got through would be reported
        // again in each of them and push the count past one.
        for (int frame = 0; frame < 3; ++frame) camera->update(CurrentTime());
        if (c.missing) {
            const std::string message = std::string("Can't find camera with name [") + c.missing +
                                        "]: camera command [" + c.command + "] refused";
            EXPECT_TRUE(f.logged(message));
        }
        EXPECT_EQ(reports() - before, c.missing ? 1 : 0);
        // The next case expects an empty stack if its command is refused, so whatever this one
        // started has to go first.
        camera->stopStack();
    }
}


// Kept at namespace scope so that the lambda installed below can read it without a capture; -1
// stands for no action under the cursor.
std::int32_t g_actionAtCursor = -1;

TEST(WorldScript, CameraRaisesHoverAndScreenActionEvents) {
    SceneLoadFixture f;
    CameraCore* camera = introCamera(f);
    ASSERT_NE(camera, nullptr);
    // note() returns a closure that appends its word to "seen", so the one string records both
    // which events fired and in what order.
    ASSERT_TRUE(f.lua.load(R"(
        seen = ""
        function note(name) return function(w) seen = seen .. name .. "," end end
        actionOver, actionOut, layerOver, layerOut =
            note("hover"), note("unhover"), note("enter"), note("leave")
        world:setEvent(7, "actionOver")
        world:setEvent(8, "actionOut")
        world:setEvent(9, "layerOver")
        world:setEvent(10, "layerOut")
    )"));
    // cameraServices outlives this test, so the previous function is kept and put back below. An
    // ASSERT_ added between the two places could return early and leave the replacement in force
    // for later tests.
    auto saved = cameraServices.actionAtCursor;
    cameraServices.actionAtCursor = [] { return g_actionAtCursor; };
    gameCore.cameraMode = 3;  // DialogCursor looks for screen actions
    // Events fire on changes only: -1 gives nothing, the first 2 gives enter, the second 2
    // nothing, 4 gives leave and then enter, and the last -1 gives leave.
    for (std::int32_t action : {-1, 2, 2, 4, -1}) {
        g_actionAtCursor = action;
        camera->update(CurrentTime());
    }
    // The hover value lasts for one update: the first raises "hover", and the next, finding it not
    // set again, raises "unhover". Whoever wants it to last has to set it every frame.
    camera->hover = 7;
    camera->update(CurrentTime());
    camera->update(CurrentTime());  // nobody set it again this frame
    cameraServices.actionAtCursor = saved;
    EXPECT_EQ(f.lua.global("seen"), "enter,leave,enter,leave,hover,unhover,");
}

}  // namespace
