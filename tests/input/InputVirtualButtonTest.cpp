#include "input/InputVirtualButton.h"

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "app/SaveGame.h"
#include "control/PositionController.h"
#include "control/RecordingController.h"
#include "model/Model.h"
#include "render/RenderCore.h"
#include "input/InputFixture.h"
#include "input/lua/InputScripts.h"
#include "scene/CameraFixture.h"
#include "script/ScriptTestFixture.h"
#include "script/VariablesCore.h"
#include "input/MainCharacterRoom.h"

namespace di = platform::dinput8;

namespace {

const ScriptClassRegistration kInputClasses[] = {
    {"InputCore, InputButtonValue", registerInputCoreClass},
    {"InputSetup", registerInputSetupClass},
    {"InputCursor", registerInputCursorClass},
    {"InputButton", registerInputButtonClass},
};

// The input classes in a script engine over an input core whose devices are
// a scripted keyboard, mouse and joystick; every button event handler is
// named after its event, and "system_event_exit_alt_f4" counts its runs.
struct ButtonFixture {
    ButtonFixture() {
        keyboard = input.scripted->addDevice(di::DI8DEVTYPE_KEYBOARD, "Keyboard");
        mouse = input.scripted->addDevice(di::DI8DEVTYPE_MOUSE, "Mouse");
        joystick = input.scripted->addDevice(di::DI8DEVTYPE_JOYSTICK, "Joystick");
        EXPECT_TRUE(input.input.Initialize());
        input.frame();  // the devices are acquired
        std::string chunk = "exits = 0\nfunction system_event_exit_alt_f4() exits = exits + 1 end\n"
                            "function idOf(name) for i = 0, 155 do\n"
                            "  if input.button:getName(i) == name then return i end end end\n";
        for (std::int32_t i = 0; i < kInputButtonEventCount; ++i)
            chunk += std::string("input.button.") + buttonEventNames()[i] + " = '" + buttonEventNames()[i] + "'\n";
        EXPECT_TRUE(script.load(chunk));
    }
    InputVirtualButton& buttons() { return input.input.virtualDevices.virtualButton; }
    // A frame of the game a tenth of a second after the one before.
    void frame() { input.frameAt(now += 0.1); }
    // Each key read from the keyboard with the data given (down or up), a
    // frame after each.
    void keys(std::initializer_list<di::DWORD> list, di::DWORD data) {
        for (di::DWORD key : list) {
            input.scripted->queue(keyboard, 0, key, data);
            frame();
        }
    }
    // The events the frame posted, in order, then the runs of the Alt+F4
    // function, the free view's movement keys and the wheel's remainder.
    std::string take() {
        std::string out;
        ScriptEventQueue& queue = script.context().queue;
        while (!queue.empty()) {
            std::unique_ptr<ScriptEventArgs> event = queue.takeFront();
            out += std::string(out.empty() ? "" : " ") + event->slot(0);
            queue.recycle(std::move(event));
        }
        const int exits = static_cast<int>(script.number("exits"));
        for (; exitsSeen < exits; ++exitsSeen) out += out.empty() ? "altf4" : " altf4";
        if (const std::uint32_t keys = input.input.characterState.flags & 0x0F00) {
            char text[32];
            std::snprintf(text, sizeof(text), "%skeys=%X", out.empty() ? "" : " ", keys);
            out += text;
        }
        if (record) {
            for (const std::string& call : record->calls) out += (out.empty() ? "ctl:" : " ctl:") + call;
            record->calls.clear();
        }
        if (buttons().wheel != 0.0) {
            char text[32];
            std::snprintf(text, sizeof(text), "%swheel=%g", out.empty() ? "" : " ", buttons().wheel);
            out += text;
        }
        return out;
    }

    testing_support::ScriptFixture script{kInputClasses, std::size(kInputClasses)};
    testing_support::InputFixture input;
    int keyboard = -1, mouse = -1, joystick = -1;
    int exitsSeen = 0;
    double now = 1.0;  // the game's time of the last frame()
    // The main character's controller, when the case gives the scene one.
    testing_support::RecordingController* record = nullptr;
};

// A still frame that takes every press and release of "KEY_W".
bool stillFrameTakesW(std::int32_t id, bool) { return id == 79; }

constexpr di::DWORD kDown = 0x80;

}  // namespace

TEST(InputVirtualButtons, DeviceEventsBecomeScriptEventsAndKeysByCameraMode) {
    enum Device { None, Keys, Mouse, Joy };
    struct Step {
        double time;
        Device device;
        di::DWORD offset;
        di::DWORD data;
        const char* expected;  // after the frame at that time
        const char* lua = nullptr;  // run after the event is queued, before the frame
    };
    const di::DWORD mbtn0 = di::DIMOFS_BUTTON0;
    const di::DWORD joy1 = di::DIJOFS_BUTTON0 + 1;
    const struct {
        const char* what;
        std::int32_t cameraMode;
        bool scene;  // a current scene with its camera (the free view in "Observer")
        bool filterTakesW;
        const char* setupLua;
        std::vector<Step> steps;
        // A main character whose controller's calls follow the events
        // ("ctl:"); needs the scene.
        bool mainCharacter = false;
    } cases[] = {
        {"a click of special0 in Game: the action, then forward released",
         1, false, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""}, {1.2, Mouse, mbtn0, 0, "onAction onBtnFwUp"}}},
        {"special0 held in Game presses forward after the hold limit",
         1, false, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.4, None, 0, 0, ""},
          {1.6, None, 0, 0, "onBtnFwDown"},
          {2.0, Mouse, mbtn0, 0, "onBtnFwUp"}}},
        {"two clicks of special0 in Game: running forward until the second release",
         1, false, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.1, Mouse, mbtn0, 0, "onAction onBtnFwUp"},
          // The double press, then the hold that its zeroed press time passes at once.
          {1.3, Mouse, mbtn0, kDown, "onSetMoveModeDown onBtnFwDown onBtnFwDown"},
          {1.4, Mouse, mbtn0, 0, "onBtnFwUp"}}},
        {"a slow click of special0 where its hold moves nothing: an action at the release",
         0, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.6, None, 0, 0, ""},
          {2.5, Mouse, mbtn0, 0, "onAction"}}},
        {"a slow click of special0 in a dialog: an action at the release",
         2, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.6, None, 0, 0, ""},
          {2.5, Mouse, mbtn0, 0, "onAction"}}},
        {"two clicks of special0 in Observer: two actions",
         0, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.1, Mouse, mbtn0, 0, "onAction"},
          {1.3, Mouse, mbtn0, kDown, "onAction"},
          {1.4, Mouse, mbtn0, 0, ""}}},
        {"nextitem held repeats every period",
         0, true, false, "",
         {{1.0, Keys, di::DIK_RBRACKET, kDown, "onNextItem"},
          {1.4, None, 0, 0, ""},
          {1.55, None, 0, 0, "onNextItem"},
          {2.0, None, 0, 0, ""},
          {2.05, None, 0, 0, "onNextItem"},
          {2.1, Keys, di::DIK_RBRACKET, 0, ""}}},
        {"forward taps: one down and one up each, the free view's key follows",
         0, true, false, "",
         {{1.0, Keys, di::DIK_W, kDown, "onBtnFwDown keys=100"},
          {1.1, Keys, di::DIK_W, 0, "onBtnFwUp"},
          {1.2, Keys, di::DIK_W, kDown, "onBtnFwDown keys=100"},
          {1.3, Keys, di::DIK_W, 0, "onBtnFwUp"}}},
        {"Alt+F4 held a while runs the exit function once, at the press",
         0, true, false, "",
         {{1.0, Keys, di::DIK_LMENU, kDown, ""},
          {1.1, Keys, di::DIK_F4, kDown, "altf4"},
          {1.5, Keys, di::DIK_F4, 0, ""},
          {1.6, Keys, di::DIK_LMENU, 0, ""},
          {1.7, Keys, di::DIK_F4, kDown, ""},
          {1.8, Keys, di::DIK_F4, 0, "onF4"}}},
        {"Alt+Shift+F4 is the key F4",
         0, true, false, "",
         {{1.0, Keys, di::DIK_LMENU, kDown, ""},
          {1.1, Keys, di::DIK_LSHIFT, kDown, "onSetMoveModeDown"},
          {1.2, Keys, di::DIK_F4, kDown, ""},
          {1.3, Keys, di::DIK_F4, 0, "onF4"}}},
        {"a catch takes KEY_Q from the hint it is bound to",
         0, true, false, "input.button:get(InputButton.btnHint).action0 = idOf('KEY_Q') input.button:doCatch()",
         {{1.0, Keys, di::DIK_Q, kDown, "onCatch"},
          {1.1, Keys, di::DIK_Q, 0, ""},
          {1.2, Keys, di::DIK_Q, kDown, "onBtnHint"}}},
        {"JOY1 opens the game menu at the press (special1) and at the release (gamemenu)",
         0, true, false, "",
         {{1.0, Joy, joy1, kDown, "onOpenGameMenu"}, {1.1, Joy, joy1, 0, "onOpenGameMenu"}}},
        {"presses while locked are lost, also after the unlock",
         0, true, false, "input:lock()",
         {{1.0, Keys, di::DIK_RBRACKET, kDown, ""},
          {1.1, Keys, di::DIK_RBRACKET, 0, ""},
          {1.2, Keys, di::DIK_RBRACKET, kDown, "", "input:unlock()"},
          {2.0, None, 0, 0, ""},
          {2.1, Keys, di::DIK_RBRACKET, 0, ""},
          {2.2, Keys, di::DIK_RBRACKET, kDown, "onNextItem"}}},
        // The click leaves its press time behind: the release of a press the
        // lock dropped is no click, slow or quick.
        {"a release after the unlock whose press the lock dropped is no slow click",
         0, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.1, Mouse, mbtn0, 0, "onAction"},
          {1.3, Mouse, mbtn0, kDown, "", "input:lock()"},
          {2.0, None, 0, 0, "", "input:unlock()"},
          {2.5, Mouse, mbtn0, 0, ""},
          {2.6, Mouse, mbtn0, kDown, ""},
          {2.7, Mouse, mbtn0, 0, "onAction"}}},
        {"a release after the unlock whose press the lock dropped is no quick click",
         2, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.1, Mouse, mbtn0, 0, "onAction"},
          {1.2, Mouse, mbtn0, kDown, "", "input:lock()"},
          {1.25, None, 0, 0, "", "input:unlock()"},
          {1.3, Mouse, mbtn0, 0, ""},
          {2.0, None, 0, 0, ""},
          {2.1, Mouse, mbtn0, kDown, ""},
          {2.2, Mouse, mbtn0, 0, "onAction"}}},
        {"two notches in one report scroll once and keep one",
         0, true, false, "",
         {{1.0, Mouse, di::DIMOFS_Z, 240, "onScrollUp wheel=1"},
          {1.1, Mouse, di::DIMOFS_Z, 120, "onScrollUp wheel=1"},
          {1.2, Mouse, di::DIMOFS_Z, static_cast<di::DWORD>(-60), "onScrollDown wheel=0.5"}}},
        {"a key the still frames take goes no further",
         0, true, true, "",
         {{1.0, Keys, di::DIK_W, kDown, ""},
          {1.1, Keys, di::DIK_W, 0, ""},
          {1.2, Keys, di::DIK_S, kDown, "onBtnBkDown keys=200"}}},
        {"a click of special0 in Game: forward and running end, so does auto-walk",
         1, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.2, Mouse, mbtn0, 0,
           "onAction onBtnFwUp ctl:setForwardKey 0 ctl:setRun 0 ctl:setAutoWalk 1"}},
         true},
        {"special0 held in Game walks the main character forward until the release",
         1, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.4, None, 0, 0, ""},
          {1.6, None, 0, 0, "onBtnFwDown ctl:setAutoWalk 1 ctl:setForwardKey 1"},
          {2.0, Mouse, mbtn0, 0, "onBtnFwUp ctl:setRun 0 ctl:setForwardKey 0"}},
         true},
        {"two clicks of special0 in Game: the main character runs forward until the second release",
         1, true, false, "",
         {{1.0, Mouse, mbtn0, kDown, ""},
          {1.1, Mouse, mbtn0, 0, "onAction onBtnFwUp ctl:setForwardKey 0 ctl:setRun 0 ctl:setAutoWalk 1"},
          {1.3, Mouse, mbtn0, kDown,
           "onSetMoveModeDown onBtnFwDown onBtnFwDown ctl:setRun 1 ctl:setAutoWalk 1 ctl:setForwardKey 1 "
           "ctl:setAutoWalk 1 ctl:setForwardKey 1"},
          {1.4, Mouse, mbtn0, 0, "onBtnFwUp ctl:setRun 0 ctl:setForwardKey 0"}},
         true},
        {"the movement keys in Game steer the main character, not the free view",
         1, true, false, "",
         {{1.0, Keys, di::DIK_A, kDown, "onBtnStepLeftDown ctl:setLeftKey 1"},
          {1.1, Keys, di::DIK_A, 0, "onBtnStepLeftUp ctl:setLeftKey 0"},
          {1.2, Keys, di::DIK_DOWN, kDown, "onBtnBkDown ctl:setBackwardKey 1"},
          {1.3, Keys, di::DIK_DOWN, 0, "onBtnBkUp ctl:setBackwardKey 0"}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        SaveGame game;
        testing_support::ScopedCoreMember<SaveGame> useGame{gameCore.game, &game};
        // Made after the game, gone before it: the scene data it gives back
        // at its end is the game's.
        std::unique_ptr<testing_support::CameraScene> room;
        if (c.scene) {
            room = std::make_unique<testing_support::CameraScene>();
            game.scenes.push_back(room->scene->id);
            game.currentIndex = 0;
        }
        if (c.mainCharacter) {
            auto* hero = static_cast<Model*>(room->scene->createModel("box", "walker", matrix34Identity(), 0));
            ASSERT_NE(hero, nullptr);
            auto recording = std::make_unique<testing_support::RecordingController>(*hero);
            f.record = recording.get();
            hero->controller = std::move(recording);
            ASSERT_TRUE(gameCore.scene_setMainCharacterByName("walker"));
        }
        gameCore.setCameraMode(c.cameraMode, CurrentTime{});
        if (f.record) f.record->calls.clear();  // the main-character notices
        ASSERT_TRUE(f.script.load(c.setupLua));
        const InputStillFrameFilter previous = setInputStillFrameFilter(c.filterTakesW ? stillFrameTakesW : nullptr);
        const int devices[] = {-1, f.keyboard, f.mouse, f.joystick};
        for (const Step& step : c.steps) {
            if (step.device != None) f.input.scripted->queue(devices[step.device], 0, step.offset, step.data);
            if (step.lua) {
                ASSERT_TRUE(f.script.load(step.lua));
            }
            // A device hands on at each frame the event it read at the one before.
            f.input.frameAt(step.time);
            EXPECT_EQ(f.take(), step.expected) << "at " << step.time;
        }
        setInputStillFrameFilter(previous);
        game.scenes.clear();
    }
}

// Frames slower than the hold limit (0.5 s): a press and a release read a
// frame apart are a click or a hold by the time between them on the
// device's clock, not between the frames that read them.
TEST(InputVirtualButtons, AClickStaysAClickHoweverSlowTheFrames) {
    const struct {
        const char* what;
        di::DWORD releaseMs;  // the press is at 1000
        std::vector<const char*> expected;  // after the frames at 1, 2, 3 and 4 s
    } cases[] = {
        {"a click of 80 ms", 1080, {"", "", "onAction onBtnFwUp", ""}},
        {"a hold of 1.1 s", 2100, {"", "", "onBtnFwDown", "onBtnFwUp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        gameCore.setCameraMode(1, CurrentTime{});
        f.input.scripted->queue(f.mouse, 1000, di::DIMOFS_BUTTON0, kDown);
        f.input.scripted->queue(f.mouse, c.releaseMs, di::DIMOFS_BUTTON0, 0);
        for (int second = 1; second <= 4; ++second) {
            f.input.nowMs = static_cast<di::DWORD>(1000 * second);
            CurrentTime sample;
            sample.real.time = second;
            f.input.input.update(sample);
            EXPECT_EQ(f.take(), c.expected[std::size_t(second - 1)]) << "at " << second << " s";
        }
    }
}

// A release clicks only in the camera mode its press was made in: a press
// on the menu over the game (mode 3) released once Esc has closed it is no
// click in play, nor the other way round; pressed and released in play it is.
TEST(InputVirtualButtons, AReleaseClicksOnlyInTheModeItsPressWasMadeIn) {
    const struct {
        const char* what;
        std::int32_t pressMode, releaseMode;
        const char* expected;  // the events of the release's frame
    } cases[] = {
        {"pressed and released in play", 1, 1, "onAction onBtnFwUp"},
        {"pressed on the menu, released in play", 3, 1, ""},
        {"pressed in play, released on the menu", 1, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        gameCore.setCameraMode(c.pressMode, CurrentTime{});
        f.input.scripted->queue(f.mouse, 0, di::DIMOFS_BUTTON0, kDown);
        f.frame();
        f.frame();
        f.take();
        gameCore.setCameraMode(c.releaseMode, CurrentTime{});
        f.frame();
        f.take();
        f.input.scripted->queue(f.mouse, 0, di::DIMOFS_BUTTON0, 0);
        f.frame();
        f.frame();
        EXPECT_EQ(f.take(), c.expected);
    }
}

// A press or release that a still frame takes is no virtual button's: every
// button bound to that device button forgets its press, not the first
// alone. Here the left mouse button also switches the camera (a click, at
// the release): pressed in play, let go over a still frame, pressed on it
// again and let go in play, it clicks nothing.
bool gStillFrameTakesMouse = false;
bool stillFrameTakesMouse(std::int32_t id, bool) { return gStillFrameTakesMouse && id == 6; }

TEST(InputVirtualButtons, AStillFrameTakesThePressOfEveryButtonBoundToIt) {
    ButtonFixture f;
    gameCore.setCameraMode(1, CurrentTime{});
    const std::int32_t camera = findVirtualButton("switchcamera");
    ASSERT_GE(camera, 0);
    f.buttons().values[std::size_t(camera)].action1 = 6;  // MBTN0
    const InputStillFrameFilter previous = setInputStillFrameFilter(stillFrameTakesMouse);
    const struct {
        bool taken;
        di::DWORD data;
    } steps[] = {{false, kDown}, {true, 0}, {true, kDown}, {false, 0}};
    std::string last;
    for (const auto& step : steps) {
        gStillFrameTakesMouse = step.taken;
        f.input.scripted->queue(f.mouse, 0, di::DIMOFS_BUTTON0, step.data);
        f.frame();
        f.frame();
        last = f.take();
    }
    EXPECT_EQ(last, "");
    // Pressed and let go in play it still clicks.
    gStillFrameTakesMouse = false;
    for (di::DWORD data : {kDown, di::DWORD{0}}) {
        f.input.scripted->queue(f.mouse, 0, di::DIMOFS_BUTTON0, data);
        f.frame();
        f.frame();
        last = f.take();
    }
    EXPECT_NE(last.find("onCamera"), std::string::npos) << last;
    setInputStillFrameFilter(previous);
}

TEST(InputVirtualButtons, CatchAndLockLeaveTheirTraces) {
    ButtonFixture f;
    ASSERT_TRUE(f.script.load("input.button:doCatch() input:lock() input:lock()"));
    f.input.scripted->queue(f.keyboard, 0, di::DIK_Q, kDown);
    f.input.frame();
    f.input.scripted->queue(f.keyboard, 0, di::DIK_Q, 0);
    ASSERT_TRUE(f.script.load("input:unlock() input:unlock()"));
    f.input.frame();
    // The press came during the lock: the catch still waits.
    EXPECT_EQ(f.buttons().catchFlag, 1);
    f.input.scripted->queue(f.keyboard, 0, di::DIK_Q, kDown);
    f.input.frame();
    f.input.frame();
    EXPECT_EQ(f.take(), "onCatch");
    ASSERT_TRUE(f.script.load("caught = input.button.catchedButton name = input.button:getName(caught)"));
    EXPECT_EQ(f.script.global("name"), "KEY_Q");
    for (const InputVirtualButtonValue& value : f.buttons().values) EXPECT_EQ(value.down, 0);
    // One line each: a second lock or unlock does nothing.
    int locked = 0, unlocked = 0;
    for (const LogRecord& record : gameCore.log->records()) {
        locked += record.text.find(">>>>>>>>>>>>>>>>>>>>>>>>>>> Inputs Locked") != std::string::npos;
        unlocked += record.text.find(">>>>>>>>>>>>>>>>>>>>>>>>>>> Inputs Unlocked") != std::string::npos;
    }
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(unlocked, 1);
}

// A hand-driven model as the main character: the movement keys set its
// position controller's flags, which move it from its pose frame by frame.
TEST(InputVirtualButtons, MovementKeysDriveAPositionControlledMainCharacter) {
    ButtonFixture f;
    SaveGame game;
    testing_support::ScopedCoreMember<SaveGame> useGame{gameCore.game, &game};
    testing_support::CameraScene room;
    game.scenes.push_back(room.scene->id);
    game.currentIndex = 0;
    auto* post = static_cast<Model*>(room.scene->createModel("box", "post", matrix34Identity(), 0));
    ASSERT_NE(post, nullptr);
    auto* controller = dynamic_cast<PositionController*>(post->setController(ModelController::TypePosition));
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(gameCore.scene_setMainCharacterByName("post"));
    controller->setRightKey(true);
    // The mode's main-character notice clears what was held.
    gameCore.setCameraMode(1, CurrentTime{});
    EXPECT_FALSE(controller->right);

    auto key = [&](di::DWORD code, di::DWORD data, double time) {
        f.input.scripted->queue(f.keyboard, 0, code, data);
        f.input.frameAt(time);
    };
    key(di::DIK_W, kDown, 1.0);
    EXPECT_TRUE(controller->forward);
    for (double t = 1.0; t < 12.0; t += 0.1) post->updateFrame(testing_support::frameAt(t, 0.1), 0);
    key(di::DIK_W, 0, 12.0);
    EXPECT_FALSE(controller->forward);
    for (double t = 12.0; t < 22.0; t += 0.1) post->updateFrame(testing_support::frameAt(t, 0.1), 0);
    EXPECT_NEAR(post->worldMatrix.m[10], 2.0f, 1e-3f);
    EXPECT_NEAR(post->worldMatrix.m[9], 0.0f, 1e-6f);
    f.take();
    game.scenes.clear();
}

// In the game's character mode the buttons reach the main character's
// controller: alwaysrun flips running, automove toggles auto-walk, the
// move mode sets running, and special0's press ends auto-walk.
TEST(InputVirtualButtons, CharacterButtonsReachTheMainCharactersController) {
    ButtonFixture f;
    testing_support::MainCharacterRoom world;
    ASSERT_NE(world.hero, nullptr);
    testing_support::RecordingController& record = *world.record;
    ASSERT_TRUE(gameCore.scene_setMainCharacterByName("walker"));
    gameCore.setCameraMode(1, CurrentTime{});
    record.calls.clear();  // the mode's main-character notice
    const struct {
        double time;
        di::DWORD key;
        di::DWORD data;
    } steps[] = {{1.0, di::DIK_CAPITAL, kDown}, {1.1, di::DIK_CAPITAL, 0},  {1.2, di::DIK_RCONTROL, kDown},
                 {1.3, di::DIK_RCONTROL, 0},    {1.4, di::DIK_LSHIFT, kDown}, {1.5, di::DIK_LSHIFT, 0}};
    for (const auto& step : steps) {
        f.input.scripted->queue(f.keyboard, 0, step.key, step.data);
        f.input.frameAt(step.time);
    }
    f.take();
    const std::vector<std::string> expected = {"flipRun", "setAutoWalk 0", "setRun 1", "setRun 0"};
    EXPECT_EQ(record.calls, expected);
}

namespace {

// What the main character's controller was last told of an operation: on
// or off; the main-character notice lets go of its keys.
bool lastTold(const std::vector<std::string>& calls, const char* what) {
    bool on = false;
    for (const std::string& call : calls) {
        if (call == "onMainCharacter") on = false;
        if (call.rfind(what, 0) == 0) on = call.back() == '1';
    }
    return on;
}

// A position controller that runs as well: a main character with a save
// record of its own, whose keys and run the main-character notice lets go
// of as a walking character's do.
struct RunningPositionController : PositionController {
    using PositionController::PositionController;
    void setRun(bool on) override { run = on; }
    void onMainCharacter() override {
        PositionController::onMainCharacter();
        run = false;
    }
    bool run = false;
};

}  // namespace

// Keys held through a save keep acting once it is written. The save
// reads the devices out before and after writing (a press made meanwhile
// is dropped, the release of a held key is not) and lets go of the
// pending steps; the keys still held keep the main character's controller
// going, without their script events again.
TEST(InputVirtualButtons, KeysHeldThroughASaveKeepActing) {
    const struct {
        const char* what;
        std::vector<std::pair<di::DWORD, di::DWORD>> during;  // key and data read by the save
        bool forward, run;
        const char* events;  // what the save posted
    } cases[] = {
        {"Shift and W held", {}, true, true, ""},
        {"W let go during the save", {{di::DIK_W, 0}}, false, true, "onBtnFwUp"},
        {"Shift let go during the save", {{di::DIK_LSHIFT, 0}}, true, false, "onSetMoveModeUp"},
        {"S pressed during the save", {{di::DIK_S, kDown}}, true, true, ""},
        {"W let go and pressed again", {{di::DIK_W, 0}, {di::DIK_W, kDown}}, false, true, "onBtnFwUp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        testing_support::MainCharacterRoom world;
        ASSERT_NE(world.hero, nullptr);
        // The save folder in the player's folder; no global variables: the
        // save holds the game, its scene and the input. The render core
        // gives the save its screenshot.
        RenderCore render;
        testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
        testing_support::TempDir user;
        AppPaths paths;
        paths.setPath(PathAppData, user.path());
        testing_support::ScopedCoreMember<AppPaths> usePaths{gameCore.paths, &paths};
        testing_support::ScopedCoreMember<VariablesCore> noVariables{gameCore.variables, nullptr};
        auto walker = std::make_unique<RunningPositionController>(*world.hero);
        RunningPositionController& controller = *walker;
        world.hero->controller = std::move(walker);
        ASSERT_TRUE(gameCore.scene_setMainCharacterByName("walker"));
        gameCore.setCameraMode(1, CurrentTime{});
        f.keys({di::DIK_LSHIFT, di::DIK_W}, kDown);
        ASSERT_TRUE(controller.forward);
        ASSERT_TRUE(controller.run);
        f.take();

        for (const auto& [key, data] : c.during) f.input.scripted->queue(f.keyboard, 0, key, data);
        EXPECT_TRUE(world.game.saveToFile("held", nullptr));
        // The devices were read out before and after writing.
        EXPECT_EQ(f.input.slept.size(), 2u);
        f.frame();
        EXPECT_EQ(controller.forward, c.forward);
        EXPECT_EQ(controller.run, c.run);
        EXPECT_FALSE(controller.back);
        EXPECT_EQ(f.take(), c.events);

        // Letting go of everything afterwards stops him: no key stays down.
        f.keys({di::DIK_W, di::DIK_LSHIFT, di::DIK_S}, 0);
        EXPECT_FALSE(controller.forward);
        EXPECT_FALSE(controller.run);
        EXPECT_FALSE(controller.back);
    }
}

// Keys held while the camera mode changes (a menu opened and closed over
// the game, a view switched away and back) steer again once the mode lets
// them: the change's main-character notice let go of them, and play goes
// on with what the player still holds, without their script events again.
// A key let go meanwhile stays let go; one pressed meanwhile steers once
// play goes on, as long as it is held.
TEST(InputVirtualButtons, KeysHeldThroughAChangeOfModeActOnceItLetsThemSteer) {
    const struct {
        const char* what;
        std::vector<std::int32_t> modes;  // the modes passed through, "Game" after them
        std::vector<std::pair<di::DWORD, di::DWORD>> meanwhile;  // read in the last mode before "Game"
        bool forward, run, back;
        const char* events;
    } cases[] = {
        {"the menu over the game", {3}, {}, true, true, false, ""},
        {"the menu, then the still-frame screen", {3, 6}, {}, true, true, false, ""},
        {"W let go over the menu", {3}, {{di::DIK_W, 0}}, false, true, false, "onBtnFwUp"},
        {"S pressed over the menu", {3}, {{di::DIK_S, kDown}}, true, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ButtonFixture f;
        testing_support::MainCharacterRoom world;
        ASSERT_NE(world.hero, nullptr);
        ASSERT_TRUE(gameCore.scene_setMainCharacterByName("walker"));
        gameCore.setCameraMode(1, CurrentTime{});
        const std::vector<std::string>& calls = world.record->calls;
        f.keys({di::DIK_LSHIFT, di::DIK_W}, kDown);
        ASSERT_TRUE(lastTold(calls, "setForwardKey"));
        f.take();

        for (std::int32_t mode : c.modes) {
            gameCore.setCameraMode(mode, CurrentTime{});
            // Where the mode leaves no steering he stands.
            EXPECT_FALSE(lastTold(calls, "setForwardKey"));
            EXPECT_FALSE(lastTold(calls, "setRun"));
            f.frame();
        }
        for (const auto& [key, data] : c.meanwhile) {
            f.input.scripted->queue(f.keyboard, 0, key, data);
            f.frame();
        }
        EXPECT_FALSE(lastTold(calls, "setBackwardKey"));
        gameCore.setCameraMode(1, CurrentTime{});
        f.frame();
        EXPECT_EQ(lastTold(calls, "setForwardKey"), c.forward);
        EXPECT_EQ(lastTold(calls, "setRun"), c.run);
        EXPECT_EQ(lastTold(calls, "setBackwardKey"), c.back);
        EXPECT_EQ(f.take(), c.events);

        f.keys({di::DIK_W, di::DIK_LSHIFT, di::DIK_S}, 0);
        EXPECT_FALSE(lastTold(calls, "setForwardKey"));
        EXPECT_FALSE(lastTold(calls, "setRun"));
        EXPECT_FALSE(lastTold(calls, "setBackwardKey"));
    }
}
