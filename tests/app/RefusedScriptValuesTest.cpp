// Values a save cannot hold are refused where a script sets them: a number
// that is no finite number, a text longer than its saved length allows, a
// sound name longer than a sound keeps, the empty name of a screen or an
// action. Each refusal keeps the old value, and the game's next save
// restores the values as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "app/SaveFileFixture.h"
#include "control/Character.h"
#include "control/CharacterAnimator.h"
#include "control/ControllerTarget.h"
#include "control/PositionController.h"
#include "control/lua/ControllerScript.h"
#include "effects/Particle.h"
#include "effects/lua/EffectsScripts.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/lua/GameScripts.h"
#include "foundation/ARGBColor.h"
#include "foundation/BlenderHeader.h"
#include "input/lua/InputScripts.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "model/lua/ObjectScript.h"
#include "platform/FileSystem.h"
#include "particle/ParticleWriter.h"
#include "scene/Scene.h"
#include "scene/SceneDescription.h"
#include "sound/BankSound.h"
#include "script/lua/BlenderScript.h"
#include "script/lua/ColorScript.h"
#include "script/lua/TimerScript.h"
#include "sound/SoundFixture.h"
#include "sound/lua/SoundScript.h"

namespace {

using sound_fixture::oggBytes;
using sound_fixture::oggFile;
using testing_support::FixtureFile;

// The stored harbour: the models "hero" and "crate", the particle "smoke1"
// of the effect "chimney", the waypoint "gate" and the screen "quay" with
// the action "door"; beside it the sound "bell".
std::vector<FixtureFile> harbourFiles() {
    scene_tools::SceneDescription scene;
    std::string error;
    EXPECT_TRUE(scene_tools::parseSceneDescription("scene harbour\nsky\nlightset harbour_default\n"
                                                   "model hero hero at 0 0 0\nmodel crate crate at 3 0 0\n"
                                                   "waypoint particle smoke1 at 0 1 0 effect chimney\n"
                                                   "waypoint point gate at 4 0 0\n"
                                                   "actions\nscreen quay\naction door cells 0 0 3 3\n",
                                                   scene, error))
        << error;
    std::vector<FixtureFile> files = {{".ms4", "harbour", scene_tools::sceneDataBytes(scene.data), ""},
                                      {".sky", "harbour", "sky", ""},
                                      {".as", "harbour", scene_tools::sceneActionBytes(scene), ""},
                                      {".wp", "harbour", scene_tools::waypointBytes(scene.waypoints), ""},
                                      {".ls", "harbour_default", scene_tools::lightSetBytes(scene.lightSets.front()), ""},
                                      {".effect", "chimney",
                                       particle_tools::effectFileBytes("name chimney\nlayer plume\nrate 20\n", error),
                                       ""},
                                      oggFile("bell", "effect", oggBytes("length 1.0\ntone 660 1.0\n"))};
    EXPECT_TRUE(error.empty()) << error;
    for (const char* model : {"hero", "crate"})
        for (const FixtureFile& file : model_test::modelFiles(model_test::boxModel(model))) files.push_back(file);
    return files;
}

// A game that saves and restores, over the harbour's package, with the
// script classes the harbour's scripts use.
struct HarbourGame {
    HarbourGame() : save("system.note string hello\n"), sound(harbourFiles()) {
        // Saves go to the game's user folder, packages come from the sounds'.
        gameCore.paths = &save.paths;
        setModelDataManager(&models);
        lua_State* state = save.f.lua.state;
        ScriptEngine& engine = save.f.lua.engine;
        for (auto registration : {registerObjectClass, registerControllerClass, registerParticleClass,
                                  registerTimerClasses, registerSoundClasses, registerScreenActionsClass})
            registration(state, engine);
    }
    ~HarbourGame() {
        save.f.game->releaseScenes();
        models.releaseAll();
        setModelDataManager(savedModels);
    }
    Scene* scene() { return save.f.game->currentScene(); }
    Model* model(const char* name) {
        return scene() ? dynamic_cast<Model*>(scene()->lookupModel(name, static_cast<std::int32_t*>(nullptr)))
                       : nullptr;
    }
    // What the values the refusals must keep stand at, as the game holds
    // them: the C++ side, then the script's own view.
    std::string held() {
        std::string text;
        const auto add = [&text](const std::string& value) { text += value + "|"; };
        Model* hero = model("hero");
        auto* character = hero ? dynamic_cast<Character*>(hero->controller.get()) : nullptr;
        auto* follow = character ? dynamic_cast<ControllerTarget_FOLLOW*>(character->animator().target.get()) : nullptr;
        add(follow ? std::to_string(follow->nearDistance) + " " + std::to_string(follow->farDistance) : "no follow");
        Model* crate = model("crate");
        auto* position = crate ? dynamic_cast<PositionController*>(crate->controller.get()) : nullptr;
        add(position ? std::to_string(position->limits[0]) + " " + std::to_string(position->limits[1]) + " " +
                           std::to_string(position->limits[2]) + " at " + std::to_string(crate->worldMatrix.m[9])
                     : "no limits");
        auto* smoke = scene() ? dynamic_cast<Particle*>(scene()->lookupParticle("smoke1")) : nullptr;
        add(smoke ? std::to_string(smoke->pose.m[9]) + " " + std::to_string(smoke->pose.m[10]) : "no particle");
        add(std::to_string(scene() ? scene()->sounds[SoundChannelEffect].size() : 0) + " scene sounds");
        add(std::to_string(sound.core.globalSounds(SoundChannelEffect).size()) + " global sounds");
        EXPECT_TRUE(save.f.lua.load("script_held = held()"));
        return text + save.f.lua.global("script_held");
    }

    WaypointDataManager waypoints;
    SceneActionDataManager actions;
    testing_support::ScopedCoreMember<WaypointDataManager> useWaypoints{gameCore.waypoints, &waypoints};
    testing_support::ScopedCoreMember<SceneActionDataManager> useActions{gameCore.screenActions, &actions};
    testing_support::SaveFileFixture save;
    sound_fixture::SoundWorld sound;
    ModelDataManager models;
    ModelDataManager* savedModels = modelDataManager();
};

TEST(RefusedScriptValues, EachIsRefusedWhereItIsSetAndTheNextSaveRestoresTheOldValues) {
    HarbourGame g;
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    ASSERT_NE(g.scene(), nullptr);
    ASSERT_STREQ(g.scene()->getName(), "harbour");
    // The values at their longest and the places the refusals must keep.
    // Events by number: 6 "onAction", 13 "onPlay".
    ASSERT_TRUE(g.save.f.lua.load(R"(
        longest = string.rep('s', 127)
        world:object('hero'):add_control('character')
        world:object('crate'):add_control('position')
        world:object('hero'):control():follow2model('crate', 1, 5)
        world:object('crate'):control():setLimits(1, 2, 0.5)
        world:particle('smoke1'):teleport('gate', 2)
        soundManager:create(SoundManager.Effect, 'bell', 'bell')
        soundManager:create(SoundManager.Effect, longest, 'bell')
        timersAPI:get():create('tide', 5)
        globals:get('system.note').value = string.rep('n', 65535)
        actions.screen = 'quay'
        actions.layer = 'door'
        function held()
            local note = globals:get('system.note').value
            return table.concat({#soundManager:get(SoundManager.Effect, 'bell'):getEvent(13),
                #world:getEvent(onMouseOver), #timersAPI:get():get('tide'):getEvent(6),
                #note .. ' ' .. note:sub(1, 1), tostring(soundManager:test(SoundManager.Effect, longest)),
                timersAPI:get():count(), actions.screen, actions:screen_count(), actions:layer_count(),
                actions:layer_name(1), world:object('hero').walk_distance,
                world:object('hero').look_distance}, '|')
        end
    )"));
    const std::string expected = std::to_string(1.0f) + " " + std::to_string(5.0f) + "|" + std::to_string(1.0f) + " " +
                                 std::to_string(2.0f) + " " + std::to_string(0.5f) + " at " + std::to_string(3.0f) + "|" + std::to_string(6.0f) + " " +
                                 std::to_string(0.0f) + "|2 scene sounds|0 global sounds|" +
                                 "0|0|0|65535 n|true|1|quay|1|1|door|-1|4";
    ASSERT_EQ(g.held(), expected);

    struct Case {
        const char* what;
        std::string script;  // sets "result" where the call gives one
        const char* result;
        std::string message;  // its start where it prints a number that is none
    };
    const std::string over = "string.rep('h', 65536)";
    const std::string tooLong = "string.rep('s', 128)";
    const Case cases[] = {
        {"a follow distance that is no number", "result = world:object('hero'):control():follow2model('crate', 0/0, 5)",
         "false", "Can't follow [crate] with controller [hero]: distances ("},
        {"an endless follow distance", "result = world:object('hero'):control():follow2model('crate', 1, math.huge)",
         "false", "Can't follow [crate] with controller [hero]: distances (1.000000, inf)"},
        {"a limit that is no number", "result = world:object('crate'):control():setLimits(1, 0/0, 1)", "nil",
         "Can't set limits of controller [crate]: (1.000000, "},
        {"a walk distance that is no number", "world:object('hero').walk_distance = 0/0", "nil",
         "Can't set walk_distance of object [hero]: "},
        {"an endless look distance", "world:object('hero').look_distance = math.huge", "nil",
         "Can't set look_distance of object [hero]: inf is no finite number"},
        {"a teleport offset that is no number", "result = world:particle('smoke1'):teleport('gate', 0/0)", "false",
         "Can't teleport particle [smoke1] to [gate] with offset "},
        {"an object teleport offset that is no number", "result = world:object('crate'):teleport('gate', 0/0)",
         "false", "Can't teleport object [crate] to [gate] with offset "},
        {"a sound handler too long to save",
         "result = soundManager:get(SoundManager.Effect, 'bell'):setEvent(13, " + over + ")", "false",
         "Can't set event class SoundScript::[bell].onPlay: function name of 65536 characters, at most 65535"},
        {"a world handler too long to save", "result = world:setEvent(onMouseOver, " + over + ")", "false",
         "Can't set event class ScriptWorld::[world].onMouseOver: function name of 65536 characters, at most 65535"},
        {"a timer handler too long to save", "result = timersAPI:get():get('tide'):setEvent(6, " + over + ")",
         "false", "Can't set event TimerItem::[tide].onAction: function name of 65536 characters, at most 65535"},
        {"a variable text too long to save", "globals:get('system.note').value = string.rep('x', 65536)", "nil",
         "Can't set variable [note]: text of 65536 bytes, at most 65535"},
        {"a variable text added past the saved length", "globals:get('system.note'):add('x')", "nil",
         "Can't add to variable [note]: text of 65536 characters, at most 65535"},
        {"a scene sound named too long", "result = soundManager:create(SoundManager.Effect, " + tooLong + ", 'bell')",
         "nil", "Can't create sound [" + std::string(127, 's') + "...] on channel [effect]: name of 128 characters"},
        {"a global sound named too long", "result = soundManager:gCreate(SoundManager.Effect, " + tooLong + ", 'bell')",
         "nil", "on channel [effect]: name of 128 characters, at most 127"},
        {"a sound played once named too long",
         "result = soundManager:gPlay(SoundManager.Effect, " + tooLong + ", 'bell')", "nil",
         "on channel [effect]: name of 128 characters, at most 127"},
        {"a timer named too long", "result = timersAPI:get():create(" + tooLong + ", 5)", "nil",
         "Cannot create timer [" + std::string(127, 's') + "...]: name of 128 characters, at most 127"},
        {"a screen renamed to the empty name", "result = actions:screen_rename('')", "false",
         "s_changeScreenName: Can't rename screen [quay]: the empty name means none"},
        {"a screen added with the empty name", "result = actions:screen_add('')", "false",
         "s_addScreen: can't add new screen: the empty name means none"},
        {"an action renamed to the empty name", "result = actions:layer_rename('')", "false",
         "Can't rename action [door]: the empty name means none"},
        {"an action added with the empty name", "result = actions:layer_add('')", "false",
         "s_addAction: Can't add action: the empty name means none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g.sound.log().clear();
        ASSERT_TRUE(g.save.f.lua.load("result = nil\n" + c.script));
        EXPECT_EQ(g.save.f.value("result"), c.result);
        EXPECT_TRUE(g.sound.log().contains(c.message)) << c.message;
        EXPECT_EQ(g.held(), expected);
    }

    // The game saves, and its restore gives back the same values.
    ASSERT_TRUE(g.save.runPosted("saved = game:save('harbour')\ngame:restore('harbour')\nrestored = game:state()"));
    EXPECT_EQ(g.save.text("saved"), "true");
    EXPECT_EQ(g.save.text("restored"), "true");
    EXPECT_EQ(g.held(), expected);
}

// Calls given what is not a number, or a value no read of their setting
// would take: each is refused with a line naming the call and the value,
// answers as refused (the designed answer where the call has one), and
// changes nothing: the player's setup.ini, the channels' volumes, the
// hero's look distance, shown state and speeds, the crate's link, and what
// the row's own probe reads (the value its call would have changed).
// Every binding that takes a number is here: events, kinds, channels and
// indexes (whole numbers: NaN or an endless number was cast to 0, and 2^32
// to 0 as well), and times, levels, colours and distances (finite numbers).
TEST(RefusedScriptValues, CallsGivenWhatIsNoNumberChangeNothingAndSaySo) {
    HarbourGame g;
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    ASSERT_NE(g.scene(), nullptr);
    lua_State* lua = g.save.f.lua.state;
    for (auto registration : {registerBlenderClass, registerColorClass, registerInputCoreClass,
                              registerInputSetupClass, registerInputCursorClass, registerInputButtonClass})
        registration(lua, g.save.f.lua.engine);
    luabind::globals(lua)["fade"] = BlenderHeader{};
    ARGBColor paint;
    paint.set(0.25f, 0.5f, 0.75f);
    luabind::globals(lua)["paint"] = paint;
    ASSERT_TRUE(g.save.f.lua.load(R"(
        timersAPI:get():create('tide', 5)
        actions.screen = 'quay'
        actions.layer = 'door'
        input.setup.button_hold_limit = 0.25
        ini_set = game:set_ini_var('k', 'kept')
        soundManager:set_volume(SoundManager.Effect, 75)
        soundManager:set_volume(SoundManager.Master, 50)
        bell = soundManager:create(SoundManager.Effect, 'bell', 'bell')
        chime = soundManager:create(SoundManager.Effect, 'chime', 'bell')
        world:object('hero'):add_control('character')
        function held()
            return table.concat({game:get_ini_var('k', 'none'), soundManager:get_volume(SoundManager.Effect),
                soundManager:get_volume(SoundManager.Master), world:object('hero').look_distance}, '|')
        end
    )"));
    ASSERT_EQ(g.save.f.value("ini_set"), "true");
    const std::string setupFile = platform::hostPath(g.save.paths.get(PathSetupIni));
    const auto state = [&] {
        EXPECT_TRUE(g.save.f.lua.load("script_held = held()"));
        Model* crate = g.model("crate");
        Model* hero = g.model("hero");
        auto* character = hero ? dynamic_cast<Character*>(hero->controller.get()) : nullptr;
        std::string speeds;
        for (int i = 0; character && i < Character::kSpeedEntries; ++i) speeds += std::to_string(character->speeds[i]) + " ";
        return testing_support::readFile(setupFile) + "|" + g.save.f.lua.global("script_held") + "|crate linked to " +
               std::to_string(crate ? crate->link.parent().value : 99) + ", physics " +
               (crate && crate->attachedPhysics() ? "attached" : "none") + "|hero " +
               (hero && hero->isShown() ? "shown" : "hidden") + ", speeds " + speeds;
    };
    const std::string before = state();
    ASSERT_NE(before.find("k = kept"), std::string::npos) << before;
    ASSERT_NE(before.find("|kept|75|50|4|"), std::string::npos) << before;

    const struct {
        const char* what;
        const char* script;  // sets "result" where the call gives one
        const char* result;
        const char* message;  // its start where it prints a number whose sign varies; null: a Lua error
        const char* probe = nullptr;  // an expression the call must leave as it was
    } cases[] = {
        {"an ini value that is no number", "result = game:set_ini_var('k', 0/0)", "false",
         "Can't set ini variable [k]: "},
        {"an endless ini value", "result = game:set_ini_var('k', math.huge)", "false",
         "Can't set ini variable [k]: inf is no finite number"},
        {"an ini value endless below", "result = game:set_ini_var('k', -math.huge)", "false",
         "Can't set ini variable [k]: -inf is no finite number"},
        {"a Variable whose number is none",
         "local v = globals:get('system.volume') local old = v.value v.value = 0/0 "
         "result = game:set_ini_var('k', v) v.value = old",
         "false", "Can't set ini variable [k]: its Variable's number "},
        {"a volume that is no number", "soundManager:set_volume(SoundManager.Effect, 0/0)", "nil",
         "Can't set sound volume of channel [effect] to "},
        {"an endless volume", "soundManager:set_volume(SoundManager.Effect, math.huge)", "nil",
         "Can't set sound volume of channel [effect] to inf: it is no finite number; the volume stays 75"},
        {"a master volume endless below", "soundManager:set_volume(SoundManager.Master, -math.huge)", "nil",
         "to -inf: it is no finite number; the volume stays 50"},
        {"an ini key that is nil", "result = game:set_ini_var(nil, 5)", "false",
         "Can't set ini variable []: a key is a text, not nil"},
        {"the empty ini key", "result = game:set_ini_var('', 5)", "false",
         "Can't set ini variable []: the empty name names no key"},
        {"an ini key with a line break", "result = game:set_ini_var('a\\nb', 5)", "false",
         "]: the key would read back as another line or name"},
        {"an ini key that reads back as a comment", "result = game:set_ini_var(';k', 5)", "false",
         "Can't set ini variable [;k]: the key would read back as another line or name"},
        {"an ini key holding '='", "result = game:set_ini_var('k=v', 5)", "false",
         "Can't set ini variable [k=v]: the key would read back as another line or name"},
        {"an ini value with a line break", "result = game:set_ini_var('k', 'a\\r\\nb')", "false",
         "Can't set ini variable [k]: a line break or NUL byte in the value would cut its line"},
        {"a look distance that is no number", "world:object('hero').look_distance = 0/0", "nil",
         "Can't set look_distance of object [hero]: "},
        {"a hide fading for no number of seconds", "world:object('hero'):hide(0/0)", "nil",
         "Can't hide object [hero]: "},
        {"a hide fading for ever", "world:object('hero'):hide(math.huge)", "nil",
         "Can't hide object [hero]: inf is no finite number"},
        {"a speed below 0", "result = world:object('hero'):control():setCharacterSpeed(0, -1)", "false",
         "Can't set controller speed [0] to [-1.000000]: a speed is not below 0"},
        {"a speed that is no number", "result = world:object('hero'):control():setCharacterSpeed(0, 0/0)", "false",
         "Can't set controller speed [0] to ["},
        {"a speed index that is no number", "result = world:object('hero'):control():setCharacterSpeed(0/0, 3)",
         "false", "Can't set speed of controller [hero]: "},
        {"an endless speed index", "result = world:object('hero'):control():setCharacterSpeed(-math.huge, 3)",
         "false", "Can't set speed of controller [hero]: -inf is no finite number"},
        {"a frequency below 0", "result = bell:freq(-5)", "false",
         "Can't set frequency of sound [bell] to -5.000000: a sound plays at its own frequency"},
        {"a frequency that is no number", "result = chime:freq(0/0)", "false",
         "Can't set frequency of sound [chime] to "},
        {"an unlink of a model linked to nothing", "result = world:object('crate'):unlink()", "true",
         "Object [crate] unlink: it is linked to nothing"},
        // World: events and kinds of objects.
        {"a world event that is no number", "result = world:setEvent(0/0, 'f')", "false",
         "Can't set event class ScriptWorld::[world]: ", "world:getEvent(0)"},
        {"a world event past 32 bits", "result = world:setEvent(2^32, 'f')", "false",
         "Can't set event class ScriptWorld::[world]: 4294967296.000000 is outside the whole numbers of 32 bits",
         "world:getEvent(0)"},
        {"a world event read that is no number", "result = world:getEvent(-math.huge)", "",
         "Can't get event class ScriptWorld::[world]: -inf is no finite number"},
        {"an object kind that is no number", "result = world:enum_obj(0/0)", "0", "Can't enum objects: "},
        {"an endless object kind of a name", "result = world:enum_obj_name(math.huge, 1)", "INVALID",
         "Can't enum obj name: inf is no finite number"},
        {"an object index that is no number", "result = world:enum_obj_name(3, 0/0)", "INVALID",
         "Can't enum obj name: "},
        {"an object kind found that is no number", "result = world:enum_obj_find(0/0, 'hero')", "0",
         "Can't enum obj find [hero]: "},
        {"a group kind that is no number", "result = world:setGroupVisibility(0/0, 'hero', false)", "false",
         "Can't set visibility of objects by name: "},
        {"a light set kind that is no number", "result = world:setTriggerLightSet('harbour_default', 0/0, '')",
         "false", "Can't set scene lightset [harbour_default]: "},
        // Sounds: channels and events.
        {"a sound channel that is no number", "result = soundManager:create(0/0, 'gong', 'bell')", "nil",
         "Can't use sound channel: ", "soundManager:test(SoundManager.Effect, 'gong')"},
        {"a global sound channel past 32 bits", "result = soundManager:gCreate(2^32, 'gong', 'bell')", "nil",
         "Can't use sound channel: 4294967296.000000 is outside the whole numbers of 32 bits",
         "soundManager:gTest(SoundManager.Effect, 'gong')"},
        {"a volume channel that is no number", "soundManager:set_volume(0/0, 10)", "nil",
         "Can't use sound channel: "},
        {"a sound event that is no number", "result = bell:setEvent(0/0, 'f')", "false",
         "Can't set event class SoundScript::[bell]: ", "bell:getEvent(0)"},
        // Timers: periods and events.
        {"a timer made with an endless period", "result = timersAPI:get():create('ebb', math.huge)", "nil",
         "Can't create timer [ebb]: inf is no finite number", "timersAPI:get():count()"},
        {"a timer set to an endless period", "timersAPI:get():get('tide'):set(math.huge)", "nil",
         "Can't set timer [tide]: inf is no finite number", "timersAPI:get():get('tide').period"},
        {"a timer event that is no number", "result = timersAPI:get():get('tide'):setEvent(0/0, 'f')", "false",
         "Can't set event TimerItem::[tide]: ", "timersAPI:get():get('tide'):getEvent(0)"},
        // Blenders and colours.
        {"a blender level that is no number", "result = fade:high(0/0)", "false", "Can't set blender high level: "},
        {"a blender low level endless below", "result = fade:low(-math.huge)", "false",
         "Can't set blender low level: -inf is no finite number"},
        {"a blender started at an endless time", "result = fade:start(math.huge, 1)", "false",
         "Can't start blender: inf is no finite number", "fade:enabled()"},
        {"a blender finishing over an endless blend", "result = fade:finish(1, math.huge)", "false",
         "Can't finish blender: inf is no finite number"},
        {"a colour component that is no number", "paint.r = 0/0", "nil", "Can't set color component: ", "paint.r"},
        {"a colour set with an endless component", "paint:set(1, math.huge, 0)", "nil",
         "Can't set color: inf is no finite number", "paint.g"},
        // Objects.
        {"a texture set that is no number", "world:object('crate').texture = 0/0", "nil",
         "Can't set texture of object [crate]: ", "world:object('crate').texture"},
        // Screen actions: orders, cells, colours and the cursor.
        {"an action order that is no number", "result = actions:layer_setOrder(0/0)", "false",
         "Can't set action order: ", "actions:layer_getOrder()"},
        {"an endless action order by name", "result = actions:set_layer_order('door', math.huge)", "false",
         "Can't set order of action [door]: inf is no finite number", "actions:get_layer_order('door')"},
        {"an action help place that is no number", "result = actions:layer_setXY(0/0, 5)", "false",
         "Can't set action help x,y: ", "actions:layer_getX()"},
        {"an action cell that is no number", "result = actions:layer_set(0/0, 0, false)", "false",
         "Can't set action cell: "},
        {"an action colour that is no number", "result = actions:layer_setColor(0/0, 0, 0)", "false",
         "Can't set action color: ", "actions:get_layer_colorR('door')"},
        {"an action name index that is no number", "result = actions:layer_name(0/0)", "INVALID_INDEX",
         "Can't get action name: "},
        {"a screen cursor that is no number", "actions:setCursor(0/0)", "nil", "Can't set screen cursor: "},
        // Input: times and button ids.
        {"a hold limit that is no number", "input.setup.button_hold_limit = 0/0", "nil",
         "Can't set button_hold_limit: ", "input.setup.button_hold_limit"},
        {"a repeat period below 0", "input.setup.button_repeat_period = -1", "nil",
         "Can't set button_repeat_period: -1.000000 is below 0", "input.setup.button_repeat_period"},
        {"an endless button id (a Lua error, as for any id outside the buttons)",
         "local ok, e = pcall(function() input.button:get(0).action0 = math.huge end) "
         "result = ok and 'taken' or e:match('Invalid device button id %[inf%] for action0')",
         "Invalid device button id [inf] for action0", nullptr, "input.button:get(0).action0"},
        {"a button read that is no number", "result = input.button:get(0/0)", "nil", "Can't get button value: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string probe = c.probe ? std::string("probed = tostring(") + c.probe + ")" : "probed = ''";
        ASSERT_TRUE(g.save.f.lua.load(probe));
        const std::string probed = g.save.f.lua.global("probed");
        g.sound.log().clear();
        ASSERT_TRUE(g.save.f.lua.load(std::string("result = nil\n") + c.script));
        EXPECT_EQ(g.save.f.value("result"), c.result);
        if (c.message) {
            EXPECT_TRUE(g.sound.log().contains(c.message)) << c.message;
        }
        EXPECT_EQ(state(), before);
        ASSERT_TRUE(g.save.f.lua.load(probe));
        EXPECT_EQ(g.save.f.lua.global("probed"), probed) << (c.probe ? c.probe : "");
    }
    // A later setup.ini write names no key the refusals left behind.
    g.sound.log().clear();
    ASSERT_TRUE(g.save.f.lua.load("written = game:set_ini_var('k', 'again')"));
    EXPECT_EQ(g.save.f.value("written"), "true");
    EXPECT_FALSE(g.sound.log().contains("Can't write INI variable"));
    // A game may ask a sound's frequency every frame: it is told once.
    ASSERT_TRUE(g.save.f.lua.load("again = bell:freq(3)"));
    EXPECT_EQ(g.save.f.value("again"), "false");
    EXPECT_FALSE(g.sound.log().contains("Can't set frequency"));
    // A negative look distance has its meaning (the figure looks at the
    // camera): it is taken.
    ASSERT_TRUE(g.save.f.lua.load("world:object('hero').look_distance = -1 look = world:object('hero').look_distance"));
    EXPECT_EQ(g.save.f.value("look"), "-1");
}

}  // namespace

namespace {

// A model hide() took off the stack is not popped again with its scene: a
// restore and the game's end pop only what is pushed, and say nothing.
TEST(HiddenModels, ARestoreAndTheEndPopOnlyWhatIsPushed) {
    HarbourGame g;
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    ASSERT_TRUE(g.save.f.lua.load("world:object('crate'):hide(0)"));
    ASSERT_NE(g.model("crate"), nullptr);
    ASSERT_FALSE(g.model("crate")->isShown());
    g.sound.log().clear();
    ASSERT_TRUE(g.save.runPosted("saved = game:save('harbour')\ngame:restore('harbour')\nrestored = game:state()"));
    EXPECT_EQ(g.save.text("saved"), "true");
    EXPECT_EQ(g.save.text("restored"), "true");
    ASSERT_NE(g.model("crate"), nullptr);
    EXPECT_FALSE(g.model("crate")->isShown());
    EXPECT_TRUE(g.model("hero")->isShown());
    g.save.f.game->releaseScenes();
    for (const char* line : {"push first", "Fail pop model"}) EXPECT_FALSE(g.sound.log().contains(line)) << line;
}

}  // namespace
