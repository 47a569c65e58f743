// The game core's services on the current scene, its factories for loading
// a saved game, and the group lists built from packages and scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "app/ObjectFactories.h"
#include "app/SceneLoadFixture.h"
#include "control/PhysicsCore.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "input/InputCore.h"
#include "game/SceneActionDataManager.h"
#include "game/Dialog.h"
#include "scene/CameraFixture.h"
#include "foundation/StringHelper.h"
#include "scene/Scene.h"
#include "sound/BankSound.h"
#include "sound/SoundCore.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "support/PackageFixture.h"

using testing_support::SceneLoadFixture;

namespace {

// The table pairs a service call made before any scene is loaded with the message it must log. The
// lambda does the call and judges the answer, so services that return bools, pointers, indices,
// strings or links fit in the same loop.
TEST(GameCoreScene, ServicesWithoutASceneAnswerNeutralValuesWithTheirMessages) {
    SceneLoadFixture f;
    // Two pose rows capture this by reference as their output. They judge the returned false and
    // do not look at what the matrix holds afterwards.
    Matrix34 pose = matrix34Identity();
    // The sprite row demands two things of its output link: the call answers false, and the link's
    // value is still 0, so a caller that ignores the answer holds an empty link.
    GameObjectLink sprite;
    struct Case {
        const char* message;  // "" when the service logs nothing
        // Returns true when the answer is the neutral one, which differs by service: 0 or null for
        // a lookup, -1 for an index, 1 for the sky light mode, and the argument itself for the
        // physics scale (2.5 in, 2.5 out). The services without a result return true outright, so
        // their rows test the message alone.
        std::function<bool()> neutral;
    };
    // The rows also pin how names and links are printed. "DOOR" and "HERO" go in and are reported
    // as [door] and [hero], so those names are lowered before the message is built. An empty link
    // {} is refused as a zero object, while {9} is non-zero, finds no object and is printed as
    // eight digits, [00000009].
    const Case cases[] = {
        {"Can't set main character: load scene first", [] { return !gameCore.scene_setMainCharacter({7}); }},
        {"Can't set main character to object [hero]: Object NOT found",
         [] { return !gameCore.scene_setMainCharacterByName("hero"); }},
        {"Can't get main character: load scene first", [] { return gameCore.scene_getMainCharacter().value == 0; }},
        {"Can't map entity pose []", [&] { return !gameCore.scene_getPose("", 0, pose); }},
        {"Can't find object or waypoint position with name [door]",
         [&] { return !gameCore.scene_getPose("DOOR", 0, pose); }},
        {"Can't find game object with name [hero]", [] { return gameCore.scene_findObject("hero", true) == 0; }},
        {"Can't find particle with name [fire]", [] { return gameCore.scene_findParticle("fire", true) == 0; }},
        {"Can't find game sprite with name [moon]",
         [&] { return !gameCore.scene_findSprite("moon", true, sprite) && sprite.value == 0; }},
        {"Can't find game light with name [lamp]", [] { return gameCore.scene_findLight("lamp", true) == nullptr; }},
        {"", [] { return gameCore.scene_findTrigger("gate") == 0; }},
        {"", [] { return std::string(gameCore.scene_modelTriggerName("hero")).empty(); }},
        {"", [] { return std::string(gameCore.scene_dialogName(0)) == "NULL SCENE PTR"; }},
        {"", [] { return gameCore.scene_getObjectArray(ObjectModel) == nullptr; }},
        {"Can't enum  obj find [hero]: requested type is empty", [] { return gameCore.scene_enumFind("HERO", 1) == -1; }},
        {"Can't enum  obj name for index [-1]", [] { return std::string(gameCore.scene_enumObjectName(-1, 1)) == "INVALID"; }},
        {"Can't search waypoints: Create scene first", [] { return gameCore.scene_findWaypoint("w") == nullptr; }},
        {"Can't search nearest waypoints: Create scene first",
         [] { return gameCore.scene_findNearestWaypoint("w", nullptr) == nullptr; }},
        {"Can't teleport zero object", [] { return !gameCore.teleportObject({}, "w", 0.0f); }},
        {"Can't customize zero object", [] { return !gameCore.customizeObject({}, "e", true); }},
        {"Can't reset zero object", [] { return !gameCore.resetObject({}); }},
        {"Can't change play for zero object", [] { return !gameCore.setObjectPlay({}, true); }},
        {"Can't link game objects: set slave model first", [] { return !gameCore.linkObjects({}, {}); }},
        {"object_voice: Can't find model link [00000009] object", [] { return !gameCore.object_voice({9}, "v"); }},
        {"test_voice: Can't find model link [00000009] object", [] { return !gameCore.test_voice({9}); }},
        {"Can't stop sound effects: required unique group name", [] { return !gameCore.stopSoundEffects(""); }},
        {"Can't create sound [rain]: Create scene first", [] { return !gameCore.scene_createSound(1, "rain", "r"); }},
        {"Can't delete sound [rain]: Create scene first", [] { return !gameCore.scene_deleteSound(1, "rain"); }},
        {"can't play sound [rain]: Sound not created", [] { return !gameCore.scene_playSound("rain", "r", 1, false); }},
        {"Can't search scene sounds: Create scene first", [] { return gameCore.scene_findSound(1, "rain") == nullptr; }},
        {"Can't change rain visibility: load scene first", [] { gameCore.visible_rain(true); return true; }},
        {"Can't generate rain map: load scene first", [] { return !gameCore.scene_generateRainMap(); }},
        {"Can't set sky weather: load scene first", [] { gameCore.scene_setSkyWeather(2); return true; }},
        {"Can't set sky light mode: load scene first", [] { gameCore.scene_setSkyLightMode(3); return true; }},
        {"", [] { return gameCore.scene_getSkyLightMode() == 1; }},
        {"Can't set scene lightset: Create scene first", [] { return !gameCore.scene_setLightSet(0, "night"); }},
        {"Can't move current scene aim point: load scene first", [] { return !gameCore.scene_moveAimPoint(nullptr); }},
        {"Can't align current scene aim point: load scene first", [] { return !gameCore.scene_alignAimPoint(nullptr); }},
        {"Can't update current scene aim point: load scene first",
         [] { return !gameCore.scene_updateAimPoint(nullptr); }},
        {"Can't get timers interface: Create scene first", [] { return gameCore.scene_getTimers() == nullptr; }},
        {"Can't change scene physics elements visibility: Create scene first",
         [] { return !gameCore.scene_setPhysicsElementsVisible(true); }},
        {"", [] { return std::string(gameCore.scene_getActionsName()).empty(); }},
        {"Can't select actions screen: load scene first", [] { return !gameCore.scene_selectActionsScreen("s"); }},
        {"", [] { return gameCore.scene_actionAtCursor() == -1; }},
        {"Can't begin action draw: load scene first", [] { return !gameCore.scene_beginActionDraw(true); }},
        {"Can't finish action draw: load scene first", [] { return !gameCore.scene_finishActionDraw(); }},
        {"Can't set screen cursor: load scene first", [] { return !gameCore.scene_setScreenCursor(1); }},
        {"Can't show actions screen: load scene first", [] { return !gameCore.scene_showActionsScreen(true); }},
        {"", [] { return gameCore.scene_getCamera() == nullptr; }},
        {"", [] { return gameCore.scene_physicsScale(2.5f) == 2.5f; }},
    };
    for (const Case& c : cases) {
        // The log is shared by all rows. Without the clear, a message from an earlier row could
        // satisfy a later one, and the silent rows would fail on old records.
        f.lua.log().clear();
        // The call happens inside this expectation, so the log checks must come after it. A
        // failure does not end the loop, and the message names the row that failed.
        EXPECT_TRUE(c.neutral()) << c.message;
        // A row with text needs that text to be found in the log; a row with "" is stricter and
        // allows no record at all.
        if (c.message[0])
            EXPECT_TRUE(f.logged(c.message)) << c.message;
        else
            EXPECT_TRUE(f.lua.log().records().empty()) << "a silent service logged";
    }
}

// The same services are called again with a scene loaded, and their answers now come from that
// scene. A second scene is loaded at the end to show that nothing is remembered from the first.
TEST(GameCoreScene, ServicesActOnTheSceneCurrentAtTheCall) {
    SceneLoadFixture f;
    // The tests here that load a scene set this bit before they call loadScene.
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene* intro = f.game->currentScene();
    // An assertion rather than an expectation, because the lines below dereference the pointer.
    ASSERT_NE(intro, nullptr);
    gameCore.scene_setSkyWeather(2);
    // The value 3 is chosen to differ from 1, the answer given without a scene, so reading 3 back
    // proves that it was stored in the scene.
    gameCore.scene_setSkyLightMode(3);
    EXPECT_EQ(intro->skyWeather(), 2);
    EXPECT_EQ(gameCore.scene_getSkyLightMode(), 3);
    // The trigger name of a model is the model's name with "^" in front. Without a scene the same
    // call gave an empty string.
    EXPECT_STREQ(gameCore.scene_modelTriggerName("hero"), "^hero");
    EXPECT_STREQ(gameCore.scene_getActionsName(), "");
    // The addresses are compared: the service hands out the scene's own timers, not a copy, so the
    // pointer is good only as long as that scene is.
    EXPECT_EQ(gameCore.scene_getTimers(), &intro->timers);
    // The answer -1 now means that the scene holds no model of that name, where before it meant
    // that there was no scene.
    EXPECT_EQ(gameCore.scene_enumFind("hero", ObjectModel), -1);
    // The scene lists no models yet, so even index 0 is past the end and gets the same "INVALID"
    // text as -1 did without a scene.
    EXPECT_STREQ(gameCore.scene_enumObjectName(0, ObjectModel), "INVALID");
    EXPECT_TRUE(f.logged("Can't enum  obj name for index [0]: INDEX IS INVALID"));
    // The text differs from the "NULL SCENE PTR" given without a scene, so the two failures can be
    // told apart from the returned string.
    EXPECT_STREQ(gameCore.scene_dialogName(0), "INVALID DIALOG INDEX");

    // An object that does not support a command names its type and itself.
    EXPECT_FALSE(gameCore.teleportObject(GameObjectLink::fromObject(intro), "w", 0.0f));
    EXPECT_TRUE(f.logged("Object type [scene] (intro) not support teleport command"));

    f.game->loadScene("harbour");
    // The mode is 1 again and not the 3 set above, because that value belongs to "intro" and did
    // not move to the scene that replaced it.
    EXPECT_EQ(gameCore.scene_getSkyLightMode(), 1);  // the new scene's own
}

// createObjectForLoading takes a type code, a name, the value of the parent scene's link and a
// subtype. It returns a raw pointer that the caller owns, hence the unique_ptr around each object
// made below, or null after a refusal.
TEST(GameCoreScene, FactoriesCreateByTypeCodeOrReport) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    // The factory takes the link's raw value, so cases that need a living parent pass scene.value
    // and cases without one pass 0.
    const GameObjectLink scene = GameObjectLink::fromObject(f.game->currentScene());
    struct Case {
        std::uint32_t type;
        std::uint32_t scene;
        // What the subtype selects depends on the type code. For a trigger, 1 is refused in the
        // table and 0 makes a static trigger further down; for a sound it is the channel.
        std::uint32_t subtype;
        const char* message;
    };
    // ObjectTrigger is listed twice to reach both refusals: once with no parent scene, and once
    // with a valid scene but a subtype the factory does not take.
    const Case cases[] = {
        {ObjectModel, 0, 0, "Can't find parent scene for model [thing]"},
        {ObjectParticle, 0, 0, "Can't find parent scene for particle [thing]"},
        {ObjectLight, 0, 0, "Can't find parent scene for light [thing]"},
        {ObjectDialog, 0, 0, "Can't find parent scene for dialog [thing]"},
        {ObjectSprite, 0, 0, "Can't find parent scene for sprite [thing]"},
        {ObjectGrid, 0, 0, "Can't find parent scene for grid [thing]"},
        {ObjectTrigger, 0, 0, "Can't find parent scene for trigger [thing] for loading"},
        {ObjectTrigger, scene.value, 1, "Invalid trigger type [thing] for loading"},
        {ObjectPhysicsModel, 0, 0, "Can't create physics model [thing] for loading"},
        {ObjectPhysicsScene, scene.value, 0, "Can't create physics scene [thing] for loading"},
    };
    {
        // Without a physics core no physics model is made.
        testing_support::ScopedCoreMember<PhysicsCore> noPhysics(gameCore.physics, nullptr);
        for (const Case& c : cases) {
            f.lua.log().clear();
            // A refusal returns null, so the loop has nothing to delete.
            EXPECT_EQ(createObjectForLoading(c.type, "thing", c.scene, c.subtype), nullptr) << c.message;
            EXPECT_TRUE(f.logged(c.message)) << c.message;
        }
    }
    // With one, a physics model whose description the packages lack is made
    // to read its record; the load then leaves it out.
    PhysicsCore physics;
    // The local core is declared before the guard that installs it. Destruction runs in reverse,
    // so gameCore.physics is put back before the core dies, and the objects made below are gone
    // before both.
    testing_support::ScopedCoreMember<PhysicsCore> usePhysics(gameCore.physics, &physics);
    std::unique_ptr<GameObject> physicsModel(createObjectForLoading(ObjectPhysicsModel, "thing", 0, 0));
    ASSERT_NE(physicsModel, nullptr);
    EXPECT_EQ(physicsModel->getType(), static_cast<std::uint32_t>(ObjectPhysicsModel));
    physicsModel.reset();
    // This type code gives null even with a physics core present. No message is demanded here,
    // unlike in the table.
    EXPECT_EQ(createObjectForLoading(ObjectMovie, "thing", 0, 0), nullptr);
    // A model whose resource the packages lack is made (its record read
    // into it, it stays hidden, as a scene keeps a model whose resource
    // can't be read).
    std::unique_ptr<GameObject> model(createObjectForLoading(ObjectModel, "thing", scene.value, 0));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->getType(), static_cast<std::uint32_t>(ObjectModel));
    // The model keeps the name it was asked for although no resource was found, so its saved
    // record can still be matched to it.
    EXPECT_STREQ(model->recordName(), "thing");
    model.reset();
    // Without a sound device a saved sound comes back silent, a global one
    // among the global sounds.
    std::unique_ptr<GameObject> sound(createObjectForLoading(ObjectSound, "thing", 0, SoundChannelMusic));
    // Asserted because the pointer is used on the next line; the channel passed as subtype must
    // come back from getSubtype.
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->getSubtype(), static_cast<std::uint32_t>(SoundChannelMusic));
    // The factory has already entered the sound in the global list: it is found at index 0 without
    // a separate call to register it.
    EXPECT_EQ(gameCore.sound->findGlobalSound(SoundChannelMusic, "thing"), 0);
    sound.reset();
    // Deleting the object also takes it out of the list, so the lookup turns from 0 to -1 and no
    // entry is left pointing at a dead sound.
    EXPECT_EQ(gameCore.sound->findGlobalSound(SoundChannelMusic, "thing"), -1);
    // A static trigger is made under the placeholder name; its record names it.
    std::unique_ptr<GameObject> trigger(createObjectForLoading(ObjectTrigger, "intro.gate", scene.value, 0));
    ASSERT_NE(trigger, nullptr);
    EXPECT_STREQ(trigger->getName(), "load");
    // The factory was given the whole link value, but the trigger's scene link is compared with
    // scene.index(), so the two forms must not be mixed up when comparing.
    EXPECT_EQ(trigger->getSceneLink(), scene.index());
    // A physics trigger is made empty under its saved name; its record
    // links it to its source and its physics scene.
    std::unique_ptr<GameObject> physicsTrigger(createObjectForLoading(ObjectPhysicsTrigger, "thing", 0, 0));
    ASSERT_NE(physicsTrigger, nullptr);
    EXPECT_EQ(physicsTrigger->getType(), static_cast<std::uint32_t>(ObjectPhysicsTrigger));

    // A saved scene comes back as a scene of its name, sharing its record.
    std::unique_ptr<GameObject> loaded(createObjectForLoading(ObjectScene, "intro", 0, 0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getType(), static_cast<std::uint32_t>(ObjectScene));
    // The cast relies on the type compared just above. Equal resource pointers show that a second
    // scene named "intro" uses the record already loaded for the current one.
    EXPECT_EQ(static_cast<Scene*>(loaded.get())->resource, f.game->currentScene()->resource);
}

// Group 2 lists the .ani4 resources of the packages and group 1 the .effect ones. The same array
// is passed to call after call, which shows that listGroup replaces its content instead of adding
// to it.
TEST(StringHelperGroups, ListsResourcesAndSceneObjectsByGroup) {
    testing_support::TempDir dir;
    testing_support::FixturePackage package;
    package.files = {{".ani4", "walk", "a", ""}, {".ani4", "run", "b", ""}, {".effect", "smoke", "c", ""}};
    // The files must be on disk before the database is built from that directory. The directory
    // object is declared first, so it outlives the database.
    ASSERT_TRUE(testing_support::writeDataRoot(dir.path(), {package}));
    testing_support::ScopedPackageDatabase packages(dir.path());
    ASSERT_TRUE(packages.build());

    NameArray names;
    // Three stale entries are put in beforehand. The call must leave exactly two, so the array has
    // to shrink and not merely be overwritten from the front.
    names.resize(3);
    EXPECT_TRUE(StringHelper::listGroup(2, names));
    ASSERT_EQ(names.size(), 2u);
    const std::string listed = std::string(names[0].text) + " " + names[1].text;
    // The order of resources within a group is not promised, so both orders pass.
    EXPECT_TRUE(listed == "run walk" || listed == "walk run") << listed;
    EXPECT_TRUE(StringHelper::listGroup(1, names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_STREQ(names[0].text, "smoke");
    // True with an empty array means that the group is known and there was nothing to list. The
    // unsupported groups below answer false.
    EXPECT_TRUE(StringHelper::listGroup(3, names));  // no current scene
    EXPECT_TRUE(names.empty());
    for (std::int32_t group : {5, -1}) {
        // One entry is put back before the call; otherwise the array would be empty already and
        // the check that a refused group clears it would prove nothing.
        names.resize(1);
        EXPECT_FALSE(StringHelper::listGroup(group, names));
        EXPECT_TRUE(names.empty());
    }
    EXPECT_TRUE(packages.log().contains("StringHelper: Group NOT supported"));
}

}  // namespace

namespace {

// Group 0 takes alternatives from the script variable globals.npcrandomization.<scene name> and
// lists them with "$" in front. The variable is built by hand, then read once without a scene and
// once with the scene it is named after.
TEST(StringHelperGroups, ModelGroupEndsWithTheCurrentScenesAlternatives) {
    SceneLoadFixture f;
    VariablesCore variables;
    // The destructor puts the old pointer back however the test ends, including an early return
    // from a failed ASSERT. It is declared after the local core, so it runs before that core is
    // destroyed and gameCore is not left pointing at it.
    struct Restore {
        VariablesCore* saved;
        ~Restore() { gameCore.variables = saved; }
    } restore{gameCore.variables};
    gameCore.variables = &variables;
    // This builds the path globals.npcrandomization.intro. The last step is an array, and its
    // entries are named "1" and "2".
    ScriptVariable* group = variables.globals().ensureRoot()->appendChild("npcrandomization")->appendChild(
        "intro", ScriptVariable::TypeArray);
    group->appendChild("1", ScriptVariable::TypeString)->setString("guard");
    group->appendChild("2", ScriptVariable::TypeString)->setString("sailor");

    NameArray names;
    // With no scene the last part of the path is empty, which is why the logged name ends in a
    // dot. The missing variable is reported, yet the group itself is supported and the answer
    // stays true.
    EXPECT_TRUE(StringHelper::listGroup(0, names));  // no scene: no group of that name
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(f.logged("\n\nCan't find script variable [globals.npcrandomization.]"));

    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    EXPECT_TRUE(StringHelper::listGroup(0, names));
    // Exactly two names come back, both from the script array and in its order: "guard" becomes
    // "$guard" and "sailor" becomes "$sailor".
    ASSERT_EQ(names.size(), 2u);
    EXPECT_STREQ(names[0].text, "$guard");
    EXPECT_STREQ(names[1].text, "$sailor");
}

}  // namespace

namespace {

// A model (or, given its type, a sprite) of the scene: an object of that
// type with no data of its own.
class TestModel : public testing_support::PoseObject {
public:
    // Instances live on a test's stack and enter the scene's lists as links. A test that lists one
    // clears that list again before the scene is torn down.
    explicit TestModel(const char* modelName, std::uint32_t type = ObjectModel) : PoseObject(modelName), type_(type) {}
    std::uint32_t getType() const override { return type_; }

private:
    std::uint32_t type_;
};

// The first half changes mode with no main character and expects the complaint. The second half
// chooses one and runs through several modes, where the complaint must stay away.
TEST(GameCoreScene, LeavingTheGameModeAsksForTheControllerOnlyWithoutAMainCharacter) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    const char* const missing = "Can't get main controller: Set main character first";
    // The mode is written directly, so no mode change runs yet. The call below then leaves mode 1
    // for mode 6, and that step looks for the controller.
    gameCore.cameraMode = 1;
    gameCore.setCameraMode(6, CurrentTime(-1.0));
    EXPECT_TRUE(f.logged(missing));

    TestModel hero("hero");
    f.game->currentScene()->models.push_back(GameObjectLink::fromObject(&hero));
    // A new main character restarts the input views and the mode's motion
    // selection; a stand-in without a controller is chosen all the same,
    // though the choice answers false.
    InputCore input;
    // The input core is in place before the character is chosen, because the choice switches on
    // its motion device, which is checked below.
    testing_support::ScopedCoreMember<InputCore> useInput{gameCore.input, &input};
    gameCore.cameraMode = 1;
    // False reports the missing controller and not a failed choice: the character is set, as the
    // silent mode changes below show.
    EXPECT_FALSE(gameCore.scene_setMainCharacterByName("hero"));
    EXPECT_TRUE(f.logged("Main character without controller: Attach conroller first"));
    EXPECT_TRUE(input.virtualDevices.motion.enabled);
    // The missing-controller message from the first half is still in the log and would make the
    // check after the loop fail.
    f.lua.log().clear();
    for (std::int32_t mode : {1, 2, 0, 4}) gameCore.setCameraMode(mode, CurrentTime(-1.0));
    EXPECT_FALSE(f.logged(missing));
    // The hero was declared after the fixture and is destroyed before it, so the scene must drop
    // both of its links to the hero first: the list entry and the main character.
    f.game->currentScene()->models.clear();
    f.game->currentScene()->mainCharacter = GameObjectLink{};
}

// Three services are followed in turn: dialog activity with the aliases a running dialog makes,
// the screen switch with the camera placed on a screen, and the customizing of a model element.
TEST(GameCoreScene, DialogActivityScreenSwitchesAndModelElements) {
    SceneLoadFixture f;
    // Without a scene both calls answer false; the screen switch also logs that the signal was
    // invalid.
    EXPECT_FALSE(gameCore.scene_isDialogActive());
    EXPECT_FALSE(gameCore.onScreenSwitched());
    EXPECT_TRUE(f.logged("Invalid screen switch signal"));

    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene& scene = *f.game->currentScene();
    // The screen message is expected with this bit on, so it is raised just for the call and
    // dropped again. The brackets are empty because no screen is selected yet.
    gameCore.debugFlags |= DebugCameraLog;
    EXPECT_TRUE(gameCore.onScreenSwitched());
    EXPECT_TRUE(f.logged("Switch current screen to []"));
    gameCore.debugFlags &= ~DebugCameraLog;

    {
        // The dialog's data as read: a label of one phrase.
        Y3DialogData data("talk");
        DialogLabel& greet = data.labels.emplace_back();
        copyName(greet.name, sizeof(greet.name), "greet");
        copyName(greet.phrases.emplace_back().name, sizeof(DialogPhrase::name), "hello");
        // The data is filled in by hand, so the flag that marks it as loaded has to be set by hand
        // too.
        data.flags |= kResourceHeaderLoaded;
        Dialog talk(&data, "greet", scene.id);
        // The scene reaches its dialog through this link. Setting it is not enough to make the
        // dialog active: that takes the play call below.
        scene.mainDialog = GameObjectLink::fromObject(&talk);
        EXPECT_FALSE(gameCore.scene_isDialogActive());  // no phrase runs yet
        ASSERT_TRUE(talk.play(1));
        EXPECT_TRUE(gameCore.scene_isDialogActive());
        // While it plays, an object's pose is found through an alias the
        // dialog makes for it; a name of no object (a waypoint's, say) is
        // looked for among the waypoints alone: no missing object is
        // logged and the dialog keeps no alias for it.
        TestModel boat("boat");
        scene.models.push_back(GameObjectLink::fromObject(&boat));
        Matrix34 pose = matrix34Identity();
        EXPECT_TRUE(gameCore.scene_getPose("boat", 0, pose));
        EXPECT_TRUE(talk.hasAlias("boat"));
        // The checks below include one for a message that must be absent, so records from the
        // earlier steps have to go first.
        f.lua.log().clear();
        EXPECT_FALSE(gameCore.scene_getPose("survey", 0, pose));
        EXPECT_TRUE(f.logged("Can't find object or waypoint position with name [survey]"));
        EXPECT_FALSE(f.logged("Can't find game object with name [survey]"));
        EXPECT_FALSE(talk.hasAlias("survey"));
        // One alias in total: the successful lookup of "boat" added it and the failed lookup of
        // "survey" left nothing behind.
        EXPECT_EQ(talk.aliases.size(), 1u);
        // The boat dies with this block, so its entry is removed here. The dialog's link is left
        // in the scene on purpose, and the check after the block shows that a link to a destroyed
        // dialog counts as no dialog.
        scene.models.clear();
    }
    EXPECT_FALSE(gameCore.scene_isDialogActive());  // the dialog is gone
    scene.mainDialog = GameObjectLink{};

    // The 2d mode places the camera at the sprite of the selected screen
    // (here as a restored save leaves the selection).
    copyName128(scene.screenActions->selected, "intro");
    // The sprite must carry the same name as the selection, since the screen is found among the
    // scene's sprites by that name.
    TestModel screen("intro", ObjectSprite);
    scene.sprites.push_back(GameObjectLink::fromObject(&screen));
    gameCore.debugFlags |= DebugCameraLog;
    gameCore.setCameraMode(9, CurrentTime(-1.0));
    gameCore.debugFlags &= ~DebugCameraLog;
    EXPECT_TRUE(f.logged("Assign camera position to screen [intro]"));
    EXPECT_FALSE(f.logged("Fail assign camera position to NULL screen"));
    scene.sprites.clear();

    TestModel boat("boat");
    EXPECT_FALSE(gameCore.customizeObject(GameObjectLink::fromObject(&boat), "sail", true));
    EXPECT_TRUE(f.logged("Can't find element with name [sail] in model [] object [boat]"));
}

}  // namespace

namespace {

// One timer runs on game time and one on real time, and both get the same sample. Any difference
// between them can then come only from the game state that the script sets.
TEST(GameCoreScene, SceneTimersStandStillInGameTimeInState6) {
    SceneLoadFixture f;
    f.game->flags |= kSaveGameLoadAllowed;
    f.game->loadScene("intro");
    Scene& scene = *f.game->currentScene();
    TimerItem* game = scene.timers.create("tide", 10.0);
    TimerItem* real = scene.timers.createSystem("clock", 10.0);
    ASSERT_TRUE(game && real);
    CurrentTime sample;
    // Both clocks advance by 0.5. An update adds 0 or 0.5 to a timer, and with a length of 10.0
    // neither timer comes near its end.
    sample.game.step = 0.5;
    sample.real.step = 0.5;
    // The scripts select the game state; the application state machine
    // does not take part.
    ASSERT_TRUE(f.lua.load("world.camera = 6"));
    scene.updateTimers(sample);
    EXPECT_DOUBLE_EQ(game->elapsed(), 0.0);
    EXPECT_DOUBLE_EQ(real->elapsed(), 0.5);
    ASSERT_TRUE(f.lua.load("world.camera = 2"));
    scene.updateTimers(sample);
    // State 2 lets both timers run: the game timer goes from 0.0 to 0.5 and the real one from 0.5
    // to 1.0. The time missed in state 6 is not made up.
    EXPECT_DOUBLE_EQ(game->elapsed(), 0.5);
    EXPECT_DOUBLE_EQ(real->elapsed(), 1.0);
    // The two timer pointers must not be used after this call.
    scene.timers.deleteAll();
}

}  // namespace
