// Values a save cannot hold are refused where a script sets them: a number
// that is no finite number, a text longer than its saved length allows, a
// sound name longer than a sound keeps, the empty name of a screen or an
// action. Each refusal keeps the old value, and the game's next save
// restores the values as they were.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <luabind/luabind.hpp>

#include "animation/lua/AnimationScripts.h"
#include "app/SaveFileFixture.h"
#include "control/Character.h"
#include "control/CharacterAnimator.h"
#include "control/ControllerTarget.h"
#include "control/PositionController.h"
#include "control/lua/ControllerScript.h"
#include "dialog/DialogWriter.h"
#include "effects/Particle.h"
#include "effects/lua/EffectsScripts.h"
#include "game/DialogDataManager.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "game/lua/GameScripts.h"
#include "foundation/ARGBColor.h"
#include "foundation/BlenderHeader.h"
#include "input/lua/InputScripts.h"
#include "model/Model.h"
#include "model/ModelResourceSupport.h"
#include "model/ModelWriter.h"
#include "model/Y3Model.h"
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
#include "ui/lua/UiScripts.h"

namespace {

using sound_fixture::oggBytes;
using sound_fixture::oggFile;
using testing_support::FixtureFile;

// The sprite resource "panel" of one element.
std::string panelBytes() {
    // One name serves as the element's own name and as its texture. Both go through copyName128,
    // so both have to be filled in before the element is stored.
    Y3ModelSprite panel;
    SpriteElementData element;
    copyName128(element.name, "board");
    copyName128(element.texture, "board");
    // push_back stores a copy of the element: a field set on the local after this line would not
    // reach the file.
    panel.elements.push_back(element);
    // The resource name passed here is the one the scene's line "sprite hall panel" asks for, and
    // harbourFiles() stores the bytes under it too. The three have to change together.
    return model_tools::modelFileBytes(panel, "panel", true);
}

// The stored harbour: the models "hero" and "crate", the particle "smoke1"
// of the effect "chimney", the sprite "hall" of the resource "panel", the
// waypoint "gate" and the screen "quay" with the action "door"; beside it
// the sound "bell" and the keeper's dialog.
std::vector<FixtureFile> harbourFiles() {
    // The description is written as text and parsed, and the parsed scene then feeds four kinds of
    // file: the scene data, the actions, the waypoints and the light set. One text thus keeps
    // names and places in step across them.
    scene_tools::SceneDescription scene;
    // One string collects the complaint of the parser and, further down, of the effect and dialog
    // writers. It has to be empty again at the check after the file list.
    std::string error;
    // This is an EXPECT because gtest's ASSERT macros return without a value, which a function
    // returning a vector can't do. The places in the text come back in the tests: the crate's x of
    // 3 and the gate's x of 4 are both part of the string the first test compares with.
    EXPECT_TRUE(scene_tools::parseSceneDescription("scene harbour\nsky\nlightset harbour_default\n"
                                                   "model hero hero at 0 0 0\nmodel crate crate at 3 0 0\n"
                                                   "waypoint particle smoke1 at 0 1 0 effect chimney\n"
                                                   "sprite hall panel\nwaypoint point gate at 4 0 0\n"
                                                   "actions\nscreen quay\naction door cells 0 0 3 3\n",
                                                   scene, error))
        << error;
    // File names repeat names from the description by hand: "harbour_default" for the light set,
    // "chimney" for the effect, "panel" for the sprite. front() needs a set in the list, so the
    // "lightset" line can't be dropped from the description without dropping this file too. The
    // dialog file "keeper" with its label "greet" is what the second test opens as 'keeper.greet'.
    std::vector<FixtureFile> files = {{".ms4", "harbour", scene_tools::sceneDataBytes(scene.data), ""},
                                      {".sky", "harbour", "sky", ""},
                                      {".as", "harbour", scene_tools::sceneActionBytes(scene), ""},
                                      {".wp", "harbour", scene_tools::waypointBytes(scene.waypoints), ""},
                                      {".ls", "harbour_default", scene_tools::lightSetBytes(scene.lightSets.front()), ""},
                                      {".effect", "chimney",
                                       particle_tools::effectFileBytes("name chimney\nlayer plume\nrate 20\n", error),
                                       ""},
                                      oggFile("bell", "effect", oggBytes("length 1.0\ntone 660 1.0\n")),
                                      {".sprite", "panel", panelBytes(), ""},
                                      {".dlg", "keeper",
                                       dlgwrite::write("label greet\nphrase keeper\\hello 0\n  0 voice -\n", error), ""}};
    // Elements of a braced list are evaluated from left to right, so both writers that take the
    // error string have run by now and a complaint still standing in it shows up here.
    EXPECT_TRUE(error.empty()) << error;
    // A model is stored as several files, so the inner loop appends whatever modelFiles gives for
    // each of the two. The names are those the "model hero hero" and "model crate crate" lines
    // refer to.
    for (const char* model : {"hero", "crate"})
        for (const FixtureFile& file : model_test::modelFiles(model_test::boxModel(model))) files.push_back(file);
    return files;
}

// A game that saves and restores, over the harbour's package, with the
// script classes the harbour's scripts use.
struct HarbourGame {
    // Members are built in the order they are declared, not in the order named here: the managers
    // and their scoped pointers come first, then save, then sound. The body runs after all of
    // them, so it can use the Lua state and the game of the save fixture.
    HarbourGame() : save("system.note string hello\n"), sound(harbourFiles()) {
        // Saves go to the game's user folder, packages come from the sounds'.
        gameCore.paths = &save.paths;
        // The manager that was current has already been put in savedModels by that member's
        // initializer, which runs before this body. Setting the new one any earlier would lose the
        // old one.
        setModelDataManager(&models);
        lua_State* state = save.f.lua.state;
        ScriptEngine& engine = save.f.lua.engine;
        // A braced list in a range-for has one element type, so each function named here must have
        // the same signature. Another class needed by a single test is better registered there, as
        // the second test does; these six serve the scripts of the whole fixture.
        for (auto registration : {registerObjectClass, registerControllerClass, registerParticleClass,
                                  registerTimerClasses, registerSoundClasses, registerScreenActionsClass})
            registration(state, engine);
    }
    // The order matters: scenes go first, while the models they use and the manager that holds
    // them are still there, then the models, and the former manager comes back last. The body runs
    // before any member is destroyed, so the game inside save is still alive.
    ~HarbourGame() {
        save.f.game->releaseScenes();
        models.releaseAll();
        // The manager is a setting outside this object. Left pointing at the models member, it
        // would dangle as soon as the fixture is gone and the next test would start with it.
        setModelDataManager(savedModels);
    }
    // The scene is asked for anew on each call and is null while the game has none. Tests should
    // not keep the pointer across a load or a restore; they call this again.
    Scene* scene() { return save.f.game->currentScene(); }
    // The result is null when no scene is current or when what the lookup finds is not a Model,
    // since dynamic_cast passes null through and turns a wrong type into null. Callers test it
    // before use.
    Model* model(const char* name) {
        return scene() ? dynamic_cast<Model*>(scene()->lookupModel(name, static_cast<std::int32_t*>(nullptr)))
                       : nullptr;
    }
    // What the values the refusals must keep stand at, as the game holds
    // them: the C++ side, then the script's own view.
    std::string held() {
        // The text grows in a fixed order that the expected string of the first test repeats:
        // follow distances, limits with the crate's place, the particle's place, the two sound
        // counts, then the script's part.
        std::string text;
        // The bar follows each value, the last one included, so the script's own text can be
        // appended straight after it without a separator.
        const auto add = [&text](const std::string& value) { text += value + "|"; };
        Model* hero = model("hero");
        // Each step of the chain guards the next: no hero, no Character controller or no follow
        // target all end in the text "no follow". A refusal that dropped the target would then
        // show as a readable difference in the comparison and not as a crash.
        auto* character = hero ? dynamic_cast<Character*>(hero->controller.get()) : nullptr;
        // The type of the target is part of what is checked. If a refused follow2model replaced
        // the target by one of another kind, the cast would give null and the distances would
        // vanish from the text.
        auto* follow = character ? dynamic_cast<ControllerTarget_FOLLOW*>(character->animator().target.get()) : nullptr;
        add(follow ? std::to_string(follow->nearDistance) + " " + std::to_string(follow->farDistance) : "no follow");
        Model* crate = model("crate");
        // The crate's controller is a PositionController only after the script has called
        // add_control('position') on it; before that, or after a loss of the controller, the text
        // says "no limits".
        auto* position = crate ? dynamic_cast<PositionController*>(crate->controller.get()) : nullptr;
        // The three limits are followed by the crate's x place, m[9] of its world matrix. The
        // crate stands at 3 0 0, so after setLimits(1, 2, 0.5) the entry reads "1.000000 2.000000
        // 0.500000 at 3.000000". The place is there for the refused object teleport, which must
        // not move the crate to the gate.
        add(position ? std::to_string(position->limits[0]) + " " + std::to_string(position->limits[1]) + " " +
                           std::to_string(position->limits[2]) + " at " + std::to_string(crate->worldMatrix.m[9])
                     : "no limits");
        // The particle is found by the name of its waypoint, "smoke1", not by that of its effect,
        // "chimney".
        auto* smoke = scene() ? dynamic_cast<Particle*>(scene()->lookupParticle("smoke1")) : nullptr;
        // These are x and y of the particle. It starts at 0 1 0; the teleport to the gate at 4 0 0
        // with offset 2 puts it at x 4 + 2 = 6 and y 0, so the entry reads "6.000000 0.000000". An
        // accepted NaN offset would change it.
        add(smoke ? std::to_string(smoke->pose.m[9]) + " " + std::to_string(smoke->pose.m[10]) : "no particle");
        // Counting the sounds catches a refused create that still left an entry behind. Without a
        // scene the count is 0, which also differs from the 2 the test expects.
        add(std::to_string(scene() ? scene()->sounds[SoundChannelEffect].size() : 0) + " scene sounds");
        // Global sounds are held by the sound core and not by the scene, so they need a count of
        // their own. gCreate and gPlay are the calls that could raise it from 0.
        add(std::to_string(sound.core.globalSounds(SoundChannelEffect).size()) + " global sounds");
        // The held() called here is a Lua function that each test defines in its own setup script;
        // this C++ function can be used only after that. Its answer goes into a global because a
        // global is what can be read back from here.
        EXPECT_TRUE(save.f.lua.load("script_held = held()"));
        return text + save.f.lua.global("script_held");
    }

    // The managers stand before the scoped members that take their addresses and before the save
    // fixture. They are therefore built first and destroyed last, and are still there while the
    // game and the scoped members are torn down.
    WaypointDataManager waypoints;
    SceneActionDataManager actions;
    DialogDataManager dialogs;
    testing_support::ScopedCoreMember<WaypointDataManager> useWaypoints{gameCore.waypoints, &waypoints};
    testing_support::ScopedCoreMember<SceneActionDataManager> useActions{gameCore.screenActions, &actions};
    testing_support::ScopedCoreMember<DialogDataManager> useDialogs{gameCore.dialogs, &dialogs};
    // The save fixture brings the Lua state, the game and the paths that the constructor and
    // destructor work with. It comes after the scoped members, so the managers' pointers are
    // handed over before the game is built.
    testing_support::SaveFileFixture save;
    sound_fixture::SoundWorld sound;
    ModelDataManager models;
    // This initializer runs before the constructor's body, so it reads the manager that was
    // current before the fixture put its own in place. Turning it into an assignment after
    // setModelDataManager would save the fixture's own manager, and the destructor would put back
    // a dangling pointer.
    ModelDataManager* savedModels = modelDataManager();
};

// The test brings the values to the edge of what is allowed, takes held() as the baseline, then
// runs a table of refused calls against one and the same game and compares the baseline after
// each. Last it saves, changes a value and restores. As the game is shared, a row must leave
// nothing behind that a later row could trip over.
TEST(RefusedScriptValues, EachIsRefusedWhereItIsSetAndTheNextSaveRestoresTheOldValues) {
    HarbourGame g;
    // The load has to succeed before the setup script runs, because that script takes the hero,
    // the crate, "smoke1", "gate" and the screen "quay" from the harbour.
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    // A null scene would crash the getName() call on the next line, so the test stops here
    // instead.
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
        globals:get('system.volume').value = -math.huge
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
    // Numbers from C++ go through std::to_string, as in held(), and so carry six decimals; the
    // script's numbers print as Lua writes them. In the script's part the three zeros are the
    // lengths of event names with no handler set, "65535 n" is the note's length and first letter,
    // "true" is the sound with the 127-letter name, and -1 and 4 are the hero's walk and look
    // distances, which the setup does not touch. The 2 scene sounds are 'bell' and that long name.
    const std::string expected = std::to_string(1.0f) + " " + std::to_string(5.0f) + "|" + std::to_string(1.0f) + " " +
                                 std::to_string(2.0f) + " " + std::to_string(0.5f) + " at " + std::to_string(3.0f) + "|" + std::to_string(6.0f) + " " +
                                 std::to_string(0.0f) + "|2 scene sounds|0 global sounds|" +
                                 "0|0|0|65535 n|true|1|quay|1|1|door|-1|4";
    // If the baseline were off, each row below would fail for that same reason, so the test stops
    // here and shows the difference once.
    ASSERT_EQ(g.held(), expected);

    // A row names itself for the failure report, gives the script to run, the text its result must
    // have, and a piece of the log line. Scripts that assign to a property set no result and
    // expect "nil".
    struct Case {
        const char* what;
        std::string script;  // sets "result" where the call gives one
        const char* result;
        // The log is searched for this text anywhere in it, so a row may start in the middle of a
        // line, as those for global sounds do with "on channel [effect]".
        std::string message;  // its start where it prints a number that is none
    };
    // This is a Lua expression and not the long text itself: it is pasted into the rows' scripts
    // and evaluated there. 65536 is one more than the 65535 characters the setup stored without
    // complaint, so the row tests the exact edge.
    const std::string over = "string.rep('h', 65536)";
    // 128 is one past the 127 letters of the name "longest", which the setup created. Both sides
    // of the limit are therefore covered: 127 is taken, 128 is refused.
    const std::string tooLong = "string.rep('s', 128)";
    // Some rows lean on the setup. Adding a single 'x' to the note is refused because the note
    // already has 65535 characters, and 65535 + 1 gives the 65536 in the message. The rows with an
    // empty name need the screen "quay" and the action "door" to be selected, as the messages name
    // them. Where a name is too long, the log shows its first 127 letters followed by dots.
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
        // The trace adds the row's name to whatever fails inside this round; without it a failure
        // would show only the line of the loop.
        SCOPED_TRACE(c.what);
        // Rows share one log, and several of them expect the same message, such as the two global
        // sound rows. Without the clear, a line from an earlier row could satisfy a later one.
        g.sound.log().clear();
        // The result is reset first so that a row that sets none reads "nil" and not the answer of
        // the row before. The ASSERT also says that a refusal is an ordinary answer: the chunk has
        // to run through without a Lua error.
        ASSERT_TRUE(g.save.f.lua.load("result = nil\n" + c.script));
        // The answer is compared as text, so false, nil and a name can stand in the same column of
        // the table.
        EXPECT_EQ(g.save.f.value("result"), c.result);
        EXPECT_TRUE(g.sound.log().contains(c.message)) << c.message;
        // Comparing after each row, and not once at the end, ties a changed value to the call that
        // changed it.
        EXPECT_EQ(g.held(), expected);
    }

    // The game saves, and its restore gives back the same values.
    ASSERT_TRUE(g.save.runPosted("saved = game:save('harbour')\nglobals:get('system.volume').value = 0.25\n"
                                 "game:restore('harbour')\nrestored = game:state()"));
    // The save itself has to succeed with the values at their longest: a 65535-character note, a
    // 127-letter sound name and an endless volume are all in the game when it is written.
    EXPECT_EQ(g.save.text("saved"), "true");
    EXPECT_EQ(g.save.text("restored"), "true");
    // The same string is expected as before the refusals, so the restore has to bring back the
    // controllers with their distances and limits, the moved particle, both sounds, the timer and
    // the chosen screen and action. The script function held() is still defined, as the Lua state
    // is used on.
    EXPECT_EQ(g.held(), expected);
    // A variable's endless number is taken (scripts mark with math.huge): the
    // save carries it bit for bit and the restore gives it back.
    EXPECT_EQ(g.save.f.value("globals:get('system.volume').value"), "-inf");
}

// Calls given what is not a number, or a value no read of their setting
// would take: each is refused with a line naming the call and the value,
// answers as refused (the designed answer where the call has one), and
// changes nothing: the player's setup.ini, the channels' volumes, the
// hero's look distance, shown state and speeds, the crate's link, and what
// the row's own probe reads (the value its call would have changed).
// Every binding that takes a number is here: events, kinds, channels and
// indexes (whole numbers: NaN or an endless number was cast to 0, and 2^32
// to 0 as well, or wrapped to a live index), and times, levels, colours,
// places and distances (finite numbers, and within a float's range where a
// float keeps them); the still frame's members, the sprite and dialog
// reads and a variable's number among them. The setup's own setters have
// their table beside the setup's fixture (GameSetupScriptTest).
TEST(RefusedScriptValues, CallsGivenWhatIsNoNumberChangeNothingAndSaySo) {
    // The fixture is built afresh, so nothing of the first test's setup is present: the hero has
    // no controller yet and there is no timer or sound until the script below makes them.
    HarbourGame g;
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    ASSERT_NE(g.scene(), nullptr);
    lua_State* lua = g.save.f.lua.state;
    // These classes are needed by this test's table only; the fixture has registered its own six
    // already. They have to be in place before the values and the setup script below, which use
    // blenders, colours, input, still frames, sprites and dialogs.
    for (auto registration :
         {registerBlenderClass, registerColorClass, registerInputCoreClass, registerInputSetupClass,
          registerInputCursorClass, registerInputButtonClass, registerStillFrameClass, registerFrameClass,
          registerUnicodeEditClass, registerSpriteClass, registerDialogDataManagerClass, registerDialogClass,
          registerAnimationsClass, registerMorphClass, registerQuestClass})
        registration(lua, g.save.f.lua.engine);
    // luabind can turn a C++ object into a Lua value only once its class is registered, so this
    // line has to stay below the registrations. The blender is put in by C++ and is what the rows
    // call "fade".
    luabind::globals(lua)["fade"] = BlenderHeader{};
    ARGBColor paint;
    // Three different components make a mix-up visible: a row that probes paint.g expects 0.5 to
    // stay, and a write to the wrong component would show as 0.25 or 0.75.
    paint.set(0.25f, 0.5f, 0.75f);
    luabind::globals(lua)["paint"] = paint;
    // The setup gives each probe something to lose: the key k in the ini, volumes of 75 and 50, a
    // hold limit of 0.25, a text length of 12. 'bell' and 'chime' are two sounds on purpose,
    // because a refused frequency is told once per sound and the table has two frequency rows. The
    // hero needs its control for the speed rows, and the crate gets none. Here held() is another
    // function than in the first test and covers the ini value, two volumes and the look distance.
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
        sign = stillframe:create('sign')
        hall = world:sprite('hall')
        dlg:createMain('keeper.greet')
        keeper = dlg:get('keeper.greet')
        volume = globals:get('system.volume')
        title = globals:get('system.title')
        unicode_edit.max_length = 12
        function held()
            return table.concat({game:get_ini_var('k', 'none'), soundManager:get_volume(SoundManager.Effect),
                soundManager:get_volume(SoundManager.Master), world:object('hero').look_distance}, '|')
        end
    )"));
    // The rows compare the setup file as a whole, so the test has to know that the first write was
    // taken before it looks for changes.
    ASSERT_EQ(g.save.f.value("ini_set"), "true");
    // The game's path is turned into one the host's file functions can open, as the check reads
    // the file from the disk and not through the game.
    const std::string setupFile = platform::hostPath(g.save.paths.get(PathSetupIni));
    // This gathers into one text what no refused call may change. It is run once before the table
    // and again after each row; the models are looked up anew each time, so no pointer is carried
    // from row to row.
    const auto state = [&] {
        EXPECT_TRUE(g.save.f.lua.load("script_held = held()"));
        Model* crate = g.model("crate");
        Model* hero = g.model("hero");
        auto* character = hero ? dynamic_cast<Character*>(hero->controller.get()) : nullptr;
        std::string speeds;
        // The character test stands in the loop's condition, so without a controller the loop ends
        // at once and the list stays empty. That differs from the baseline and shows as a failure.
        for (int i = 0; character && i < Character::kSpeedEntries; ++i) speeds += std::to_string(character->speeds[i]) + " ";
        // The whole file is part of the text, so a key written under any name is noticed, not only
        // a change of k. With no crate the number 99 is printed in place of a link and the physics
        // reads "none", so a lost crate shows up as a difference as well.
        return testing_support::readFile(setupFile) + "|" + g.save.f.lua.global("script_held") + "|crate linked to " +
               std::to_string(crate ? crate->link.parent().value : 99) + ", physics " +
               (crate && crate->attachedPhysics() ? "attached" : "none") + "|hero " +
               (hero && hero->isShown() ? "shown" : "hidden") + ", speeds " + speeds;
    };
    // The baseline is taken after all of the setup. Anything added to the setup script must come
    // before this line, or each row would report it as a change.
    const std::string before = state();
    // The key has to be in the file on the disk by now. Otherwise the comparison after each row
    // would compare a file that says nothing about k.
    ASSERT_NE(before.find("k = kept"), std::string::npos) << before;
    // This spells out the script's part: k is "kept", the Effect volume 75, the Master volume 50
    // and the look distance 4. It also proves that held() returned real values, since two equal
    // but empty texts would pass all the comparisons below.
    ASSERT_NE(before.find("|kept|75|50|4|"), std::string::npos) << before;

    // A row differs from the first test's by its probe. The text from state() covers what is
    // common to all rows; the probe covers the one value that the row's own call is about.
    struct Row {
        std::string what;
        std::string script;  // sets "result" where the call gives one
        // This is the text of the call's designed answer, which differs from call to call:
        // "false", "nil", "0", an empty text or a name such as "INVALID_INDEX".
        std::string result;
        // NaN may print with or without a minus sign, so rows with 0/0 stop their text before the
        // number, while inf and -inf are written out. An empty text goes with the button rows:
        // their error is caught by pcall and compared as the result, as an uncaught one would fail
        // the load of the chunk.
        std::string message;  // its start where it prints a number whose sign varies; empty: a Lua error
        // The default lets a row end after its message. An empty probe means that the call has no
        // value of its own to watch, for instance because it only reads.
        std::string probe = "";  // an expression the call must leave as it was
    };
    // The list is not const because the still frame rows are appended to it below. Several numbers
    // are chosen for what a plain cast would make of them: the low 32 bits of 2^32 are 0 and those
    // of 2^32 + 1 are 1, so each would pass for a live index. 2^63 is one more than the largest
    // signed 64-bit number. A row that has to change something to set up its call, like the one
    // with the Variable, puts the old value back itself.
    std::vector<Row> cases = {
        {"an ini value that is no number", "result = game:set_ini_var('k', 0/0)", "false",
         "Can't set ini variable [k]: "},
        {"an endless ini value", "result = game:set_ini_var('k', math.huge)", "false",
         "Can't set ini variable [k]: inf is no finite number"},
        {"an ini value endless below", "result = game:set_ini_var('k', -math.huge)", "false",
         "Can't set ini variable [k]: -inf is no finite number"},
        {"a Variable whose number is endless",
         "local old = volume.value volume.value = math.huge result = game:set_ini_var('k', volume) volume.value = old",
         "false", "Can't set ini variable [k]: its Variable's number inf is no finite number"},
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
         "Invalid device button id [inf] for action0", "", "input.button:get(0).action0"},
        {"a button read that is no number", "result = input.button:get(0/0)", "nil", "Can't get button value: "},
        {"a caught button past 32 bits (a Lua error, as for any id outside the buttons)",
         "local ok, e = pcall(function() input.button.catchedButton = 2^32 end) "
         "result = ok and 'taken' or e:match('Invalid device button id %[4294967296%] for catchedButton')",
         "Invalid device button id [4294967296] for catchedButton", "", "input.button.catchedButton"},
        {"a button name read that is no number", "result = input.button:getName(0/0)", "undefined",
         "Can't get button name: "},
        {"a cursor limit that is no number", "input.cursor.minX = 0/0", "nil", "Can't set a cursor limit to ",
         "input.cursor.minX"},
        {"an endless cursor place", "input.cursor:set(math.huge, 0)", "nil",
         "Can't set the cursor to (inf, 0.000000): not both finite numbers", "input.cursor.x"},
        {"a hold limit past a float", "input.setup.button_hold_limit = 2^128", "nil",
         "Can't set button_hold_limit: 340282366920938463463374607431768211456.000000 is outside the numbers a float "
         "holds",
         "input.setup.button_hold_limit"},
        // World: the camera mode, the fixed camera and event reads.
        {"a camera mode that is no number", "world.camera = 0/0", "nil", "Can't set game camera mode: ",
         "world.camera"},
        {"a fixed camera value that is no number", "result = world:setCameraPose('gate', 0/0)", "false",
         "Can't setup fixed camera position to camera waypoint [gate]: value "},
        {"a first-person pose that is no number", "world:set_fps_pose(0, 0/0, 0)", "nil", "Can't set fps pose: "},
        {"an endless first-person offset", "world:set_fps_offset(-math.huge)", "nil",
         "Can't set fps offset: -inf is no finite number"},
        {"a world event read past 32 bits", "result = world:getEvent(2^32)", "",
         "Can't get event class ScriptWorld::[world]: 4294967296.000000 is outside the whole numbers of 32 bits"},
        // The game's save slots.
        {"a slot name read that is no number", "result = game:dir_name(0/0)", "", "Can't get save slot name: "},
        {"a slot picture endless", "result = game:dir_map(0, math.huge)", "false",
         "Can't map save slot picture: inf is no finite number"},
        {"a slot picture slot that is no number", "result = game:dir_map(0/0, 0)", "false",
         "Can't map save slot picture: "},
        {"a slot date past 32 bits", "result = game:dir_date(2^32, title)", "false",
         "Can't get save slot date: 4294967296.000000 is outside the whole numbers of 32 bits", "title.value"},
        {"a slot id endless below", "result = game:dir_id(-math.huge, title)", "false",
         "Can't get save slot id: -inf is no finite number", "title.value"},
        {"a slot time that is no number", "result = game:dir_time(0/0, title)", "false",
         "Can't get save slot time: ", "title.value"},
        // Objects: fades, element, animation and action reads, ranges, sets.
        {"a show fading for ever", "world:object('hero'):show(math.huge)", "nil",
         "Can't show object [hero]: inf is no finite number"},
        {"an element name read that is no number", "result = world:object('hero'):element_name(0/0)", "",
         "Can't get element_name: "},
        {"an element triangles read endless", "result = world:object('hero'):element_triangles(math.huge)", "0",
         "Can't get element_triangles: inf is no finite number"},
        {"an element materials read past 32 bits", "result = world:object('hero'):element_materials(2^32)", "0",
         "Can't get element_materials: 4294967296.000000 is outside the whole numbers of 32 bits"},
        {"an animation name read that is no number", "result = world:object('hero'):animation_name(0/0)",
         "INVALID", "Can't get animation name: "},
        {"an action name read endless", "result = world:object('hero'):action_name(-math.huge)", "INVALID INDEX",
         "Can't get action name: -inf is no finite number"},
        {"an action range read that is no number", "result = world:object('hero'):get_action_distance(0/0) ~= nil",
         "true", "Can't get an action range: "},
        {"an action range index past 32 bits", "world:object('hero'):set_action_distance(2^32, 1)", "nil",
         "Can't set an action range of object [hero]: 4294967296.000000 is outside the whole numbers of 32 bits",
         "world:object('hero'):get_action_distance(0)"},
        {"an action range that is no number", "world:object('hero').action_size2D = 0/0", "nil",
         "Can't set an action range of object [hero]: ", "world:object('hero').action_size2D"},
        {"an action test index that is no number", "result = world:object('hero'):action_valid(0/0)", "false",
         "Can't test action_valid: "},
        {"an element texture set endless", "result = world:object('crate'):set_element_texture('body', math.huge)",
         "false", "Can't set_element_texture of model [crate]: inf is no finite number",
         "world:object('crate').texture"},
        // Sprites: reads by index.
        {"a sprite element read that is no number", "result = hall:element_name(0/0)", "none",
         "Can't get sprite element name: "},
        {"a sprite hide object read endless", "result = hall:object_name(math.huge)", "none",
         "Can't get sprite hide object name: inf is no finite number"},
        {"a sprite hide particle read past 32 bits", "result = hall:particle_name(2^32)", "none",
         "Can't get sprite hide particle name: 4294967296.000000 is outside the whole numbers of 32 bits"},
        // Dialogs: the first phrase and the reads by index.
        {"a dialog played from no number", "result = keeper:play(0/0)", "false", "Can't play dialog [",
         "keeper:isPlay()"},
        {"a dialog played from past 32 bits", "result = keeper:play(2^32)", "false",
         "]: 4294967296.000000 is outside the whole numbers of 32 bits", "keeper.phrase"},
        {"a dialog object read that is no number", "result = dlg:obj_name(0/0)", "INVALID DIALOG INDEX",
         "Can't get dialog name: "},
        {"a dialog file read endless", "result = dlg:name(math.huge)", "INVALID DIALOG INDEX",
         "Can't get dialog file name: inf is no finite number"},
        {"a dialog label read past 32 bits", "result = dlg:label_name('keeper', 2^32 + 1)", "INVALID LABEL INDEX",
         "Can't get dialog label name: 4294967297.000000 is outside the whole numbers of 32 bits"},
        // Animations and lip tracks: reads by index.
        {"an animation list read that is no number", "result = animations:name(0/0)", "Invalid INDEX",
         "Can't get animation name: "},
        {"an animation group read past 32 bits", "result = animations:group_name(2^32)", "INVALID INDEX",
         "Can't get animation group name: 4294967296.000000 is outside the whole numbers of 32 bits"},
        {"a morph read endless", "result = morphs:name(math.huge)", "Invalid INDEX",
         "Can't get morph name: inf is no finite number"},
        // Quests: states, tags and actions.
        {"a quest state that is no number", "quest:setState('harbour', 'door', 0/0)", "nil",
         "Can't set state of object [door] in quest [harbour]: "},
        {"an endless quest tag", "quest:setTag('harbour', 'door', math.huge)", "nil",
         "Can't set tag of object [door] in quest [harbour]: inf is no finite number"},
        {"a quest action past 32 bits", "quest:setAction('harbour', 'door', 2^32)", "nil",
         "Can't set action of object [door] in quest [harbour]: 4294967296.000000 is outside the whole numbers"},
        // Sounds: channels of every call, volumes and event reads.
        {"a sound test channel that is no number", "result = soundManager:test(0/0, 'bell')", "false",
         "Can't use sound channel: "},
        {"a sound read channel endless", "result = soundManager:get(math.huge, 'bell')", "nil",
         "Can't use sound channel: inf is no finite number"},
        {"a sound delete channel past 32 bits", "result = soundManager:delete(2^32, 'bell')", "false",
         "Can't use sound channel: 4294967296.000000 is outside", "soundManager:test(SoundManager.Effect, 'bell')"},
        {"a global sound test channel endless below", "result = soundManager:gTest(-math.huge, 'gong')", "false",
         "Can't use sound channel: -inf is no finite number"},
        {"a global sound read channel that is no number", "result = soundManager:gGet(0/0, 'gong')", "nil",
         "Can't use sound channel: "},
        {"a global sound delete channel past 32 bits", "result = soundManager:gDelete(2^32, 'gong')", "false",
         "Can't use sound channel: 4294967296.000000 is outside"},
        {"a sound played once on no channel", "result = soundManager:gPlay(0/0, 'gong', 'bell')", "nil",
         "Can't use sound channel: ", "soundManager:gTest(SoundManager.Effect, 'gong')"},
        {"a volume read channel that is no number", "result = soundManager:get_volume(0/0)", "0",
         "Can't use sound channel: "},
        {"a sound event read endless", "result = bell:getEvent(math.huge)", "",
         "Can't get event class SoundScript::[bell]: inf is no finite number"},
        {"a sound volume that is no number", "result = bell:volume(0/0)", "false",
         "The sound [bell] volume is invalid ("},
        {"an endless sound volume", "result = chime:volume(math.huge)", "false",
         "The sound [chime] volume is invalid (inf) expected in range 0..100%"},
        // Timers: system timers and event reads.
        {"a system timer made with an endless period", "result = timersAPI:get():create_system('ebb', math.huge)",
         "nil", "Can't create timer [ebb]: inf is no finite number", "timersAPI:get():count()"},
        {"a timer event read that is no number", "result = timersAPI:get():get('tide'):getEvent(0/0)", "",
         "Can't get event TimerItem::[tide]: "},
        // Colours and blenders: numbers a float does not keep.
        {"a colour past a float", "paint.b = 2^128", "nil",
         "Can't set color component: 340282366920938463463374607431768211456.000000 is outside the numbers a "
         "float holds",
         "paint.b"},
        {"a colour set past a float below", "paint:set(0, 0, -2^128)", "nil", "Can't set color: -3402823669",
         "paint.b"},
        {"a packed colour that is no number", "result = paint:setInt(0/0)", "false", "Can't set color from [",
         "paint.r"},
        {"a packed colour past 32 bits", "result = paint:setInt(2^32)", "false",
         "Can't set color from [4294967296.000000]: not a 32-bit integer", "paint.r"},
        {"a blender level past a float", "result = fade:high(2^128)", "false",
         "Can't set blender high level: 340282366920938463463374607431768211456.000000 is outside"},
        // Screen actions: reads by index and colours.
        {"a screen name read that is no number", "result = actions:screen_name(0/0)", "INVALID_INDEX",
         "Can't get screen name: "},
        {"a sorted action name read endless", "result = actions:layer_sorted_name(math.huge)", "INVALID_INDEX",
         "Can't get sorted action name: inf is no finite number"},
        {"a screen place read past 32 bits", "result = actions:get_screen_x(2^32)", "0",
         "Can't get screen x: 4294967296.000000 is outside the whole numbers of 32 bits"},
        {"a screen place read that is no number", "result = actions:get_screen_y(0/0)", "0",
         "Can't get screen y: "},
        {"an action colour past a float", "result = actions:layer_setColor(0, 2^128, 0)", "false",
         "Can't set action color: 340282366920938463463374607431768211456.000000 is outside",
         "actions:get_layer_colorG('door')"},
        // Variables: values a float does not keep, texts added from numbers,
        // children by index, image rows.
        {"a variable number that is no number", "volume.value = 0/0", "nil", "Can't set variable [volume]: ",
         "volume.value"},
        {"a variable number past a float", "volume.value = -2^128", "nil",
         "Can't set variable [volume]: -340282366920938463463374607431768211456.000000 is outside the numbers a "
         "float holds",
         "volume.value"},
        {"a variable text added from no number", "title:add(0/0)", "nil", "Can't add to variable [title]: ",
         "title.value"},
        {"a variable text added from past 64 bits", "title:add(2^63)", "nil",
         "Can't add to variable [title]: 9223372036854775808.000000 is outside the whole numbers it adds",
         "title.value"},
        {"a variable text added with decimals from an endless number", "title:add(math.huge, 2)", "nil",
         "Can't add to variable [title]: inf is no finite number", "title.value"},
        {"a variable text added with no number of decimals", "title:add(1, 0/0)", "nil",
         "Can't add to variable [title]: ", "title.value"},
        {"a variable text added with decimals past 32 bits", "title:add(1, 2^32)", "nil",
         "Can't add to variable [title]: 4294967296.000000 is outside the whole numbers of 32 bits", "title.value"},
        {"a child read past 32 bits (the cast wrapped it to the first child)", "result = globals:get(2^32 + 1)",
         "nil", "Can't find a child of variable ["},
        {"a child test past 32 bits", "result = globals:test(2^32 + 1)", "false",
         "4294967297.000000 is outside the whole numbers of 32 bits"},
        {"a grandchild read that is no number", "result = globals:get(1, 0/0)", "nil",
         "Can't find a child of variable ["},
        {"a child read by index and path endless", "result = globals:get(math.huge, 'volume')", "nil",
         "inf is no finite number"},
        {"a child read by path and index endless below", "result = globals:get('system', -math.huge)", "nil",
         "-inf is no finite number"},
        {"an image row that is no number", "result = globals:image_Replace('sign', 0/0, false)", "false",
         "Can't replace image [sign]: "},
        // Still frames: calls by event, effect and child, texts, scrolls.
        {"a still frame event that is no number", "result = sign:setEvent(0/0, 'f')", "false",
         "Invalid event index ", "sign:getEvent(0)"},
        {"a still frame event read endless", "result = sign:getEvent(math.huge)", "",
         "Invalid event index inf for sf [sign]"},
        {"a still frame event called past 32 bits", "result = sign:call_event(2^32)", "false",
         "Invalid event index 4294967296 for sf [sign]"},
        {"a still frame effect test that is no number", "result = sign:testEffect(0/0)", "false",
         "Invalid effect index "},
        {"a still frame effect value that is no number", "result = sign:setEffect(1, 0/0)", "false",
         "Can't set effect of sf [sign]: ", "sign:testEffect(1)"},
        {"a still frame effect endless", "result = sign:setEffect(math.huge, 1)", "false",
         "Invalid effect index inf for sf [sign]", "sign:testEffect(1)"},
        {"a particle effect endless below", "sign:setParticleEffect(-math.huge, true)", "nil",
         "Invalid particle effect index -inf for sf [sign]", "sign:testParticleEffect(0, true)"},
        {"a particle effect test that is no number", "result = sign:testParticleEffect(0/0, true)", "false",
         "Invalid particle effect index "},
        {"a texture index that is no number", "result = sign:setIndex('stone', 0/0)", "false",
         "Can't set texture index of sf [sign]: "},
        {"a text size that is no number", "result = sign:setText('hello', 0/0, 'arial')", "false",
         "Can't set text of sf [sign]: "},
        {"a child read that is no number", "result = sign:childsObject(0/0)", "nil", "Can't get child of sf [sign]: "},
        {"a scroll share of no number", "result = sign:wrapScrollX(0/0)", "0", "Can't wrap scroll of sf [sign]: "},
        {"a scroll share past a float", "result = sign:wrapScrollY(2^128)", "0",
         "Can't wrap scroll of sf [sign]: 340282366920938463463374607431768211456.000000 is outside"},
        {"a still frame gravity that is no number (no physics: any is refused)", "stillframe:setGravity(0/0, 0)",
         "nil", "This EXE not support physics"},
        {"a text input length that is no number", "unicode_edit.max_length = 0/0", "nil",
         "Can't set max_length of the text input box: ", "unicode_edit.max_length"},
        {"a text input length past 32 bits", "unicode_edit.max_length = 2^32", "nil",
         "Can't set max_length of the text input box: 4294967296.000000 is outside", "unicode_edit.max_length"},
    };
    // Every number member of a still frame item and of its frames: NaN, the
    // endless values and a number past its kind (a float's range, or 32
    // bits for a whole number), each refused with a line naming the item.
    const std::string floatPast = "340282366920938463463374607431768211456.000000 is outside the numbers a float holds";
    // 2^32 is 4294967296, one more than the largest unsigned 32-bit number and so outside the
    // signed range too. 2^128 plays that part for floats: the largest float is just below it. A
    // Lua number, a double, holds both exactly, so the messages can quote all the digits.
    const std::string wholePast = "4294967296.000000 is outside the whole numbers of 32 bits";
    // One entry stands for a group of members that share the start of their message and their
    // kind. A new member of the item is covered by adding its name to the right group.
    const struct {
        // The names are split at blanks. The long list is made of two literals joined by the
        // compiler, so the blank after "av" is needed: without it the two names around the join
        // would become one.
        const char* members;
        const char* what;  // the refusal's start
        // True marks members kept as 32-bit whole numbers and tested with 2^32; false marks
        // floats, for which 2^32 would be a fine value and 2^128 is used.
        bool whole;
    } stillFrameMembers[] = {
        {"x y rx ry width height angle number particle_x particle_y particle_mask_power ax ay mx my sx sy av "
         "texture_frame_fps texture_frame_pos blur_power blur_speed mScrollX mScrollY power",
         "Can't set a value of sf [sign]: ", false},
        {"tag state order particle_order shadow_dx shadow_dy shadow_dw shadow_dh anim_frames anim_speed blur",
         "Can't set a value of sf [sign]: ", true},
        {"frame.x frame.y frame.dx frame.dy mask_frame.x mask_frame.dy", "Can't set frame value: ", false},
        {"frame.sx frame.sy mask_frame.sdx mask_frame.sdy", "Can't set frame speed: ", false},
        {"scrollX scrollY", "Can't set scroll of sf [sign]: ", false},
    };
    for (const auto& kind : stillFrameMembers) {
        std::istringstream names(kind.members);
        // The stream gives one name per step and the loop ends when the reading fails at the end
        // of the text.
        for (std::string member; names >> member;) {
            // The same text serves as the left side of the assignment and as the probe. For "x"
            // the rows are "sign.x = 0/0", "sign.x = math.huge", "sign.x = -math.huge" and "sign.x
            // = 2^128", each probing sign.x.
            const std::string target = "sign." + member;
            // Only the start of the message is given here, as the sign of a printed NaN is not
            // fixed; the rows for the endless values add the number.
            cases.push_back({target + " that is no number", target + " = 0/0", "nil", kind.what, target});
            cases.push_back({target + " endless", target + " = math.huge", "nil",
                             std::string(kind.what) + "inf is no finite number", target});
            cases.push_back({target + " endless below", target + " = -math.huge", "nil",
                             std::string(kind.what) + "-inf is no finite number", target});
            // A scroll past its ends is held at the nearer one.
            if (member.starts_with("scroll")) continue;
            // Members reach this line unless their name starts with "scroll"; mScrollX and
            // mScrollY do not, so they are tested with 2^128 as other floats are. "sign.tag =
            // 2^32" is an example of a whole number's row.
            cases.push_back({target + " past its kind", target + (kind.whole ? " = 2^32" : " = 2^128"), "nil",
                             std::string(kind.what) + (kind.whole ? wholePast : floatPast), target});
        }
    }
    // The handwritten rows run first and the generated ones after them, all on the same game.
    for (const Row& c : cases) {
        SCOPED_TRACE(c.what);
        // A row without a probe gets an empty text, so the comparison at the end of the round
        // needs no case of its own. tostring makes numbers, booleans and nil comparable alike.
        const std::string probe = c.probe.empty() ? "probed = ''" : "probed = tostring(" + c.probe + ")";
        // The old value is read right before the call and not written into the table, so a row
        // does not depend on defaults or on what the setup chose.
        ASSERT_TRUE(g.save.f.lua.load(probe));
        const std::string probed = g.save.f.lua.global("probed");
        // The clear comes after the first probe, so a line that the probe's own read might log
        // can't be taken for the refusal.
        g.sound.log().clear();
        // The reset of the result and the row's script run as one chunk, so a local such as the
        // Variable row's "old" lives just long enough to be put back.
        ASSERT_TRUE(g.save.f.lua.load("result = nil\n" + c.script));
        EXPECT_EQ(g.save.f.value("result"), c.result);
        // The search is skipped when a row names no message, since an empty text is contained in
        // any log and would prove nothing.
        if (!c.message.empty()) {
            EXPECT_TRUE(g.sound.log().contains(c.message)) << c.message;
        }
        // The common state is compared for each row, also for those whose call has nothing to do
        // with it, so a side effect in an unexpected place is caught.
        EXPECT_EQ(state(), before);
        ASSERT_TRUE(g.save.f.lua.load(probe));
        // Both sides are texts. If a call had let a NaN through, the probe would now read as "nan"
        // in some form and differ from the old number.
        EXPECT_EQ(g.save.f.lua.global("probed"), probed) << c.probe;
    }
    // What the design holds at an end, or takes in place of what is no
    // number, is said with a line: a scroll past its ends, a volume past
    // 0..100, a timer period that is no number (the least period would fire
    // for ever), decimals past 0..32.
    const struct {
        // These scripts are accepted in an altered form, so they do change the game. They form a
        // table of their own, run after the refusals and compare with a given value, not with the
        // state before.
        const char* script;
        const char* probe;  // what it reads after the call
        // The value is Lua's own print of the number, so "1" stands here where the log line says
        // 1.000000. The timer's period goes from 5 to 1. The title reads "Demo" and then 0.5 with
        // 32 decimals, which also shows that the refused additions before left nothing in it.
        const char* value;
        // Being finite decides between the two tables: a volume of 1e30 is out of range and
        // becomes 100, while the endless volume further up is refused and leaves the old one.
        const char* message;
    } clamped[] = {
        {"sign.scrollX = 2", "sign.scrollX", "1", "Scroll 2.000000 of sf [sign] is outside 0..1: set to 1.000000"},
        {"sign.scrollY = -0.5", "sign.scrollY", "0", "Scroll -0.500000 of sf [sign] is outside 0..1: set to 0.000000"},
        {"soundManager:set_volume(SoundManager.Music, 1e30)", "soundManager:get_volume(SoundManager.Music)", "100",
         "of channel [music] is out of range 0..100: set to 100.000000"},
        {"timersAPI:get():get('tide'):set(0/0)", "timersAPI:get():get('tide').period", "1",
         "Try to launch infinite timer loop [tide] wrong period = "},
        {"title:add(0.5, 40)", "title.value", "Demo0.50000000000000000000000000000000",
         "Variable [title]: 40 decimals are outside 0..32: 32 taken"},
    };
    for (const auto& c : clamped) {
        SCOPED_TRACE(c.script);
        // Each row has to bring its own line, so the log starts empty here too.
        g.sound.log().clear();
        // Call and probe run in one chunk, so the probe reads the value straight after the call
        // that set it.
        ASSERT_TRUE(g.save.f.lua.load(std::string(c.script) + "\nprobed = tostring(" + c.probe + ")"));
        EXPECT_EQ(g.save.f.lua.global("probed"), c.value);
        EXPECT_TRUE(g.sound.log().contains(c.message)) << c.message;
    }
    // A later setup.ini write names no key the refusals left behind.
    g.sound.log().clear();
    // This replaces "kept" in the file, which the baseline contains, so it has to stay behind the
    // last comparison with that baseline.
    ASSERT_TRUE(g.save.f.lua.load("written = game:set_ini_var('k', 'again')"));
    EXPECT_EQ(g.save.f.value("written"), "true");
    // A key that a refused call had left in memory would be met again by this write. The text
    // searched for must match the wording of the log, because here its absence is what passes.
    EXPECT_FALSE(g.sound.log().contains("Can't write INI variable"));
    // A game may ask a sound's frequency every frame: it is told once.
    ASSERT_TRUE(g.save.f.lua.load("again = bell:freq(3)"));
    // Telling it once concerns the log only: the call is refused as before and answers false.
    EXPECT_EQ(g.save.f.value("again"), "false");
    // The log was last cleared before the ini write, and this sound has had its line in the table
    // already, from bell:freq(-5). A second refusal must therefore add none.
    EXPECT_FALSE(g.sound.log().contains("Can't set frequency"));
    // A negative look distance has its meaning (the figure looks at the
    // camera): it is taken.
    ASSERT_TRUE(g.save.f.lua.load("world:object('hero').look_distance = -1 look = world:object('hero').look_distance"));
    // The value is read back through the script, as text. Together with the rows for NaN and
    // endless distances it draws the line: the sign is free, being finite is not.
    EXPECT_EQ(g.save.f.value("look"), "-1");
}

}  // namespace

namespace {

// A model hide() took off the stack is not popped again with its scene: a
// restore and the game's end pop only what is pushed, and say nothing.
TEST(HiddenModels, ARestoreAndTheEndPopOnlyWhatIsPushed) {
    // The hidden crate is paired with the hero, which stays shown. The same save and restore thus
    // runs over one model that is on the stack and one that is not.
    HarbourGame g;
    ASSERT_TRUE(g.save.runPosted("game:load('harbour')"));
    ASSERT_TRUE(g.save.f.lua.load("world:object('crate'):hide(0)"));
    // The pointer is checked first because the next line goes through it.
    ASSERT_NE(g.model("crate"), nullptr);
    // If hide(0) left the model shown, the rest of the test would prove nothing about hidden
    // models, so it stops here.
    ASSERT_FALSE(g.model("crate")->isShown());
    // Lines from the load and from the hide itself are not in question; what counts is what the
    // save, the restore and the release say from here on.
    g.sound.log().clear();
    // The restore runs straight after the save with the crate still hidden, so being hidden is
    // part of what the save has to carry.
    ASSERT_TRUE(g.save.runPosted("saved = game:save('harbour')\ngame:restore('harbour')\nrestored = game:state()"));
    EXPECT_EQ(g.save.text("saved"), "true");
    EXPECT_EQ(g.save.text("restored"), "true");
    // The model is looked up again, since the restore may have put another object in its place.
    ASSERT_NE(g.model("crate"), nullptr);
    // Hidden stays hidden and, on the next line, shown stays shown. Checking both rules out a
    // restore that gives all models the same state.
    EXPECT_FALSE(g.model("crate")->isShown());
    EXPECT_TRUE(g.model("hero")->isShown());
    // The fixture's destructor releases the scenes as well, but only after the test's last check.
    // Doing it here brings the lines of the game's end into the log while it can still be
    // searched.
    g.save.f.game->releaseScenes();
    // The two texts have to match the log's own wording, as finding neither is what passes here.
    // Each is streamed into the failure, so the report tells which one turned up.
    for (const char* line : {"push first", "Fail pop model"}) EXPECT_FALSE(g.sound.log().contains(line)) << line;
}

}  // namespace
