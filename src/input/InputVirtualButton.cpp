/*
 * Turns device button events into the game's virtual actions, and those into script events,
 * controller calls and free-view keys. A press or release passes the modifier word, Alt+F4, the
 * still-frame filter and the catch before it reaches the actions bound to its id; the first of
 * these to take it ends its way. What then counts as a click, hold, double press or repeat depends
 * on the action's flags and on the times kept in its value, with update() adding what needs the
 * passing of time. Both routes end in dispatch(), which picks the reaction by action id and
 * current camera mode. The action table, the ids in dispatch() and the event positions depend on
 * one shared order.
 */
#include "input/InputVirtualButton.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "control/ModelController.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"
#include "render/RenderCore.h"
#include "scene/CameraCore.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"
#include "ui/StillFrameData.h"

namespace {

// A row's position is its action id, and dispatch() switches on these numbers, so a row moved or
// inserted here shifts the meaning of the ids after it. The flags are sums of
// InputVirtualButtonFlags: special0's 0x00E0 is click, double press and hold (0x20 + 0x40 + 0x80),
// while nextitem's 0x0005 is action on press with repeat.
constexpr InputVirtualButtonInfo kFixedActions[] = {
    {"special0", 0x00E0, "MBTN0", "JOY0"},
    {"special1", 0x0001, "MBTN1", "JOY1"},
    {"action", 0x0002, "", ""},
    {"forward", 0x0058, "KEY_W", "UpArrow"},
    {"back", 0x0018, "KEY_S", "DownArrow"},
    {"left", 0x0018, "KEY_A", "LeftArrow"},
    {"right", 0x0018, "KEY_D", "RightArrow"},
    {"jump", 0x0001, "", ""},
    {"hint", 0x0001, "SPACE", ""},
    {"switchmove", 0x0018, "LSHIFT", "JOY6"},
    {"switchstance", 0x0002, "LCONTROL", "MBTN2"},
    {"switchcamera", 0x0002, "KEY_R", "JOY7"},
    {"alwaysrun", 0x0002, "CAPSLOCK", ""},
    {"automove", 0x0002, "RCONTROL", ""},
    {"nextitem", 0x0005, "KEY_RBracket", ""},
    {"previtem", 0x0005, "KEY_LBracket", ""},
    {"scrollup", 0x0005, "PGUP", ""},
    {"scrolldown", 0x0005, "PGDN", ""},
    {"mainmenu", 0x0002, "Esc", ""},
    {"gamemenu", 0x0002, "JOY1", ""},
    {"gamemenuinventory", 0x0002, "KEY_I", "JOY5"},
    {"gamemenudialog", 0x0002, "KEY_E", ""},
    {"gamemenureports", 0x0002, "KEY_N", ""},
    {"gamemenudocuments", 0x0002, "KEY_T", ""},
    {"gamemenumaps", 0x0002, "KEY_C", ""},
    {"qsave", 0x0002, "", ""},
    {"qload", 0x0002, "", ""},
    {"pause", 0x0002, "", ""},
};
// The generated rows start at this id: hot1 is 28, dbg0 is 37, f1 is 47, and quit lands on 59, the
// last of the 60.
constexpr std::int32_t kFixedCount = 28;
static_assert(sizeof(kFixedActions) / sizeof(kFixedActions[0]) == kFixedCount);

// hot1..hot9 (KEY_1..KEY_9), dbg0..dbg9 (Gray0..Gray9), f1..f12 (F1..F12),
// then quit.
const std::array<InputVirtualButtonInfo, kInputVirtualButtonCount>& actionTable() {
    static const auto table = [] {
        // The rows hold bare pointers into these strings, so the strings must live as long as the
        // table and must not move. An array of fixed size ensures that; a growing vector could
        // relocate short strings together with their characters. It has a name and a button text
        // for each of the 31 generated rows (9 + 10 + 12).
        static std::array<std::string, 2 * 31> texts;
        std::array<InputVirtualButtonInfo, kInputVirtualButtonCount> rows{};
        for (std::int32_t i = 0; i < kFixedCount; ++i) rows[i] = kFixedActions[i];
        std::int32_t id = kFixedCount;
        std::size_t text = 0;
        auto add = [&](const std::string& name, const std::string& button) {
            texts[text] = name;
            texts[text + 1] = button;
            rows[id++] = {texts[text].c_str(), 0x0002, texts[text + 1].c_str(), ""};
            text += 2;
        };
        for (int k = 1; k <= 9; ++k) add("hot" + std::to_string(k), "KEY_" + std::to_string(k));
        for (int k = 0; k <= 9; ++k) add("dbg" + std::to_string(k), "Gray" + std::to_string(k));
        for (int k = 1; k <= 12; ++k) add("f" + std::to_string(k), "F" + std::to_string(k));
        rows[id] = {"quit", 0x0000, "", ""};
        return rows;
    }();
    return table;
}

}  // namespace

const InputVirtualButtonInfo* virtualButtonTable() { return actionTable().data(); }

// Compares in lower case on both sides and gives back the first match in id order. A null or empty
// name is answered with -1 before any comparison.
std::int32_t findVirtualButton(const char* name) {
    if (!name || !*name) return -1;
    const std::string word = lowerName(name);
    for (std::int32_t i = 0; i < kInputVirtualButtonCount; ++i)
        if (lowerName(actionTable()[i].name) == word) return i;
    return -1;
}

namespace {

// The modifier bit of a device button id, or 0.
std::uint32_t modifierBit(std::int32_t id) {
    switch (id) {
    case 136: return InputModifierLeftAlt;
    case 137: return InputModifierLeftShift;
    case 135: return InputModifierLeftControl;
    case 140: return InputModifierRightAlt;
    case 141: return InputModifierRightShift;
    case 139: return InputModifierRightControl;
    default: return 0;
    }
}
constexpr std::uint32_t kAltBits = InputModifierLeftAlt | InputModifierRightAlt;
// With one of these held as well, Alt+F4 is no request to leave, and F4 goes on as an ordinary
// key.
constexpr std::uint32_t kShiftOrControlBits = InputModifierLeftShift | InputModifierRightShift |
                                              InputModifierLeftControl | InputModifierRightControl;
constexpr std::int32_t kKeyF4 = 106;

// The input box first, then the still frames of the render core.
bool renderCoreStillFramesTake(std::int32_t id, bool pressed) {
    // Without a render core nothing takes the event, and it goes on to the actions. The input box
    // is asked first, and what it takes does not reach the still frames.
    if (!gameCore.render) return false;
    StillFrameRenderer& frames = gameCore.render->stillFrames();
    return frames.inputBox.onKey(id, pressed) || frames.data.onKey(id, pressed);
}

// Holds a function at all times, since setInputStillFrameFilter() turns null into the default;
// onDeviceButton() therefore calls it unchecked.
InputStillFrameFilter gStillFrameFilter = renderCoreStillFramesTake;

constexpr std::int32_t kModeGame = 1;
constexpr std::int32_t kModeEditor = 7;

std::int32_t effectiveMode() { return gameCore.cameraModeIndex(); }

std::int32_t inputMode() { return inputModeOf(effectiveMode()); }

// "Game", "2d" and "3d" while no camera stack plays.
bool characterMode() {
    const std::int32_t mode = effectiveMode();
    return mode == kModeGame || mode == 9 || mode == 10;
}

// The type of the current camera of the current scene (type 10 mapped by
// the effective mode), or -1 when there is none.
std::int32_t currentCameraType() {
    CameraCore* camera = gameCore.scene_getCamera();
    return camera ? static_cast<std::int32_t>(camera->effectiveMode()) : -1;
}

// A press of a movement button is dropped while the camera mode leaves
// the player no steering (except in the editor).
bool pressGated(bool pressed) {
    // Releases pass in every mode, so a movement key pressed before the mode changed can still be
    // let go.
    if (!pressed) return false;
    if (effectiveMode() == kModeEditor) return false;
    const std::int32_t mode = inputMode();
    return mode == 1 || mode == 2 || mode == 3 || mode == 5;
}

// Whether holding the button does something of its own: special0's hold
// walks forward in "Game" alone.
bool holdActs(std::int32_t button) { return button != 0 || effectiveMode() == kModeGame; }

InputCharacterState* freeView() { return gameCore.input ? &gameCore.input->characterState : nullptr; }

// The operations of the main character's controller that the buttons drive.
enum class ControllerCall { ForwardKey, BackwardKey, LeftKey, RightKey, Run, FlipRun, AutoWalk, Jump };

// The main character's controller takes the call; without one (the query
// logs why) the step ends there.
void callMainController(ControllerCall call, bool pressed) {
    ModelController* controller = gameCore.scene_getMainController();
    if (!controller) return;
    switch (call) {
        case ControllerCall::ForwardKey: controller->setForwardKey(pressed); return;
        case ControllerCall::BackwardKey: controller->setBackwardKey(pressed); return;
        case ControllerCall::LeftKey: controller->setLeftKey(pressed); return;
        case ControllerCall::RightKey: controller->setRightKey(pressed); return;
        case ControllerCall::Run: controller->setRun(pressed); return;
        case ControllerCall::FlipRun: controller->flipRun(); return;
        // true ends auto-walk, false toggles it.
        case ControllerCall::AutoWalk: controller->setAutoWalk(pressed); return;
        case ControllerCall::Jump: controller->reserved(); return;
    }
}

// Press times and the moments they are compared with must come from the same clock, so both
// onDeviceButton() and update() read it here.
double inputTime(const CurrentTime& time) { return time.real.time; }

}  // namespace

std::int32_t currentInputMode() { return inputMode(); }

// Gives back the filter it replaces, so that a caller can restore it later.
InputStillFrameFilter setInputStillFrameFilter(InputStillFrameFilter filter) {
    InputStillFrameFilter previous = gStillFrameFilter;
    gStillFrameFilter = filter ? filter : renderCoreStillFramesTake;
    return previous;
}

// Sends nothing while giveBackHolds() runs: the holds are then dispatched a second time, and
// scripts have already had their events.
void InputVirtualButton::post(std::int32_t event) const {
    if (quiet_ || event < 0 || event >= kInputButtonEventCount) return;
    postScriptEvent(eventNames[event].c_str());
}

void InputVirtualButton::onDeviceButton(std::int32_t id, bool pressed, const CurrentTime& time, std::uint32_t stamp) {
    if (id < 0 || id >= kInputButtonCount) return;
    // The modifier word is brought up to date before anything can take the event, so it stays
    // right for keys that a still frame or the catch keeps from the actions.
    if (const std::uint32_t bit = modifierBit(id)) {
        if (pressed)
            modifiers |= bit;
        else
            modifiers &= ~bit;
    }
    // Alt+F4 asks once a press: its release goes no further. It comes
    // before the still frames, so a field that edits (it takes every key)
    // does not keep the player from leaving.
    if ((modifiers & kAltBits) && !(modifiers & kShiftOrControlBits) && id == kKeyF4) {
        if (pressed && gameCore.script && gameCore.script->context)
            runScriptFunction(nullptr, *gameCore.script->context, "system_event_exit_alt_f4");
        return;
    }
    // A press or release a still frame takes is no virtual button's: every
    // button bound to the device button forgets the press it had, so that
    // no later release lets go a press that was let go already.
    if (gStillFrameFilter(id, pressed)) {
        for (InputVirtualButtonValue& value : values) {
            if (value.action0 != id && value.action1 != id) continue;
            value.held = value.down = 0;
            value.lastPressTime = value.pressTime = 0.0;
        }
        return;
    }
    // The catch serves one press. The id is stored and the flag cleared before the event is
    // posted, so a handler finds the caught id in place and may arm the catch again. The press
    // reaches no action, so its release finds down at 0 and makes no click.
    if (catchFlag && pressed) {
        caughtButton = id;
        catchFlag = 0;
        post(InputEventCatch);
        return;
    }
    const double now = inputTime(time);
    const double holdLimit = setup ? setup->buttonHoldLimit : 0.5;
    for (std::int32_t button = 0; button < kInputVirtualButtonCount; ++button) {
        InputVirtualButtonValue& value = values[button];
        if (value.action0 != id && value.action1 != id) continue;
        if (pressed) {
            // Noted before down is set. Both bound buttons share one value, so the second of them
            // pressed while the first is down does not send the press action again.
            const bool wasIdle = value.down == 0;
            value.pressTime = now;
            pressStamps[button] = stamp;
            pressModes[button] = gameCore.cameraMode;
            value.down = 1;
            // With a limit of 0.5, a press at 10.0 opens the window and one at 10.3 falls inside
            // it, which for special0 is a double press. Both times are then zeroed: lastPressTime
            // so that a third press starts a new window, pressTime so that the release cannot pass
            // for a click as well.
            if (value.flags & InputDoublePress) {
                if (value.lastPressTime > 0.0) {
                    const double gap = now - value.lastPressTime;
                    value.lastPressTime = value.pressTime = 0.0;
                    if (gap < holdLimit) {
                        if (button == 0) dispatch(InputKindDoublePress, button, time);
                    } else {
                        if (value.flags & InputActionOnPress) dispatch(InputKindAction, button, time);
                        value.lastPressTime = now;
                    }
                } else {
                    value.lastPressTime = now;
                }
            } else if (wasIdle && (value.flags & InputActionOnPress)) {
                dispatch(InputKindAction, button, time);
            }
            // Stands outside the double-press branches, so forward (0x0058, which has both flags)
            // starts moving at its first press instead of waiting for the window to pass.
            if (value.flags & InputDownOnPress) dispatch(InputKindDown, button, time);
        } else {
            // A release in another camera mode than its press (pressed on
            // the menu, released in play once Esc closed it) ends a hold but
            // is no click: it acts only where its press was made. The mode
            // set is compared, not the camera an override shows (the menu
            // over an overriding view keeps its camera).
            const bool clicks = value.down == 1 && pressModes[button] == gameCore.cameraMode;
            if (clicks && (value.flags & InputActionOnRelease)) dispatch(InputKindAction, button, time);
            // Goes out whatever the mode and whether or not the press was taken, so that a
            // movement key does not stay set in the controller or the free view.
            if (value.flags & InputUpOnRelease) dispatch(InputKindUp, button, time);
            // A release whose press the game never took (dropped while input
            // was locked, or taken by a still frame) is neither a click nor
            // the end of a hold: the press time is an older press's.
            const bool pressTaken = value.down == 1;
            // Kept aside because the next line clears it, while the short-press branch below still
            // has to know whether update() had begun a hold.
            const bool heldDown = value.held != 0;
            value.down = value.held = 0;
            if (!pressTaken) continue;
            // The frames' times measure the press only where the device gave
            // no stamps, or where a double press zeroed its time.
            double heldFor = now - value.pressTime;
            // The subtraction is done in unsigned 32 bits and read as signed, so it survives the
            // wrap of the device's clock: a press at 4294967290 and a release at 194 are 200 ms
            // apart, giving 0.2 s. A release stamped before its press counts as 0.
            if (stamp != 0 && pressStamps[button] != 0 && value.pressTime != 0.0)
                heldFor = std::max(0, static_cast<std::int32_t>(stamp - pressStamps[button])) / 1000.0;
            // A special0 press of 0.8 s with a limit of 0.5 gets its Up here. In "Game" that stops
            // the walk; in other modes dispatch() ignores the Up, and the press becomes an action
            // just below.
            if (heldFor >= holdLimit) {
                if (value.flags & InputHold) dispatch(InputKindUp, button, time);
                // Where a hold does nothing of its own a slow click is still a
                // click (a double press acted at its press already).
                if (clicks && (value.flags & InputClick) && value.pressTime != 0.0 && !holdActs(button))
                    dispatch(InputKindAction, button, time);
            } else if (value.flags & InputClick) {
                // Slow frames took the short press for a hold: its end first.
                if (heldDown && (value.flags & InputHold)) dispatch(InputKindUp, button, time);
                if (clicks) dispatch(InputKindAction, button, time);
            }
        }
    }
}

// Meant to run once a frame. It starts holds, closes double-press windows and sends repeats; the
// ends of holds come from onDeviceButton().
void InputVirtualButton::update(const CurrentTime& time) {
    const double now = inputTime(time);
    const double holdLimit = setup ? setup->buttonHoldLimit : 0.5;
    const double period = setup ? setup->buttonRepeatPeriod : 0.5;
    for (std::int32_t button = 0; button < kInputVirtualButtonCount; ++button) {
        InputVirtualButtonValue& value = values[button];
        if (value.action0 == kInputButtonNone && value.action1 == kInputButtonNone) continue;
        // held lets the Down go out once per press. A double press has left pressTime at 0, so
        // once the clock itself is past the limit the next update takes it for a hold without
        // further waiting.
        if ((value.flags & InputHold) && value.down == 1 && value.held == 0 && now - value.pressTime > holdLimit) {
            value.held = 1;
            dispatch(InputKindDown, button, time);
        }
        // Closes the double-press window, so that a later press counts as a first one.
        if (value.lastPressTime != 0.0 && now - value.lastPressTime > holdLimit) value.lastPressTime = 0.0;
        // The press time moves on by one period instead of jumping to now, which keeps the rate
        // steady whatever the frame length. With a period of 0.5 and a press at 2.0, a frame at
        // 2.6 sends one action and sets the time to 2.5, so the next falls due after 3.0. One
        // update sends at most one repeat per action.
        if ((value.flags & InputRepeat) && value.down == 1 && now - value.pressTime > period) {
            value.pressTime += period;
            dispatch(InputKindAction, button, time);
        }
    }
}

namespace {

// Forward, back, left and right: their events, free-view keys and
// controller keys.
struct DirectionButton {
    std::int32_t downEvent, upEvent;
    std::uint32_t freeViewKey;
    ControllerCall controllerKey;
};
// Indexed by action id minus kForward, so the rows must keep the order of ids 3 to 6.
constexpr DirectionButton kDirections[4] = {
    {InputEventForwardDown, InputEventForwardUp, InputCharacterForward, ControllerCall::ForwardKey},
    {InputEventBackDown, InputEventBackUp, InputCharacterBack, ControllerCall::BackwardKey},
    {InputEventLeftDown, InputEventLeftUp, InputCharacterLeft, ControllerCall::LeftKey},
    {InputEventRightDown, InputEventRightUp, InputCharacterRight, ControllerCall::RightKey},
};
constexpr std::int32_t kForward = 3;
constexpr std::int32_t kCameraTypeFreeView = 2;

// Here true means end, not start: the controller's call toggles on false.
void endAutoWalk() {
    if (characterMode()) callMainController(ControllerCall::AutoWalk, true);
}

// The reactions the dispatch table names.
struct InputButtonReactions {
    InputVirtualButton& buttons;
    double now;

    // The script event goes out whatever camera is current; the movement itself depends on its
    // type. A free view gets its own key bit, types 3 and 4 drive the main character, and with
    // other types or no camera the event is all that happens.
    void direction(std::int32_t id, bool pressed) const {
        if (pressGated(pressed)) return;
        const DirectionButton& d = kDirections[id - kForward];
        buttons.post(pressed ? d.downEvent : d.upEvent);
        const std::int32_t type = currentCameraType();
        if (type == kCameraTypeFreeView) {
            if (InputCharacterState* view = freeView()) view->setKey(d.freeViewKey, pressed, now);
        } else if (type == 3 || type == 4) {
            callMainController(d.controllerKey, pressed);
        }
    }
    void moveMode(bool pressed) const {
        if (pressGated(pressed)) return;
        // Remembered even when no camera is there to apply it to, so that applyMoveMode() can use
        // it later.
        buttons.runModifier = pressed ? 1 : 0;
        buttons.post(pressed ? InputEventMoveModeDown : InputEventMoveModeUp);
        const std::int32_t type = currentCameraType();
        if (type < 0) return;
        if (type == kCameraTypeFreeView) setFast(pressed);
        if (characterMode()) callMainController(ControllerCall::Run, pressed);
    }
    // Sets the speed back to what the move-mode button asks for, without posting an event.
    // special0 needs this when its own run ends.
    void applyMoveMode() const {
        const std::int32_t type = currentCameraType();
        if (type < 0) return;
        if (type == kCameraTypeFreeView) setFast(buttons.runModifier != 0);
        if (characterMode()) callMainController(ControllerCall::Run, buttons.runModifier != 0);
    }
    static void setFast(bool on) {
        InputCharacterState* view = freeView();
        if (!view) return;
        if (on)
            view->flags |= InputCharacterFast;
        else
            view->flags &= ~InputCharacterFast;
    }
    void doublePressSpecial0() const {
        if (effectiveMode() != kModeGame) {
            buttons.post(InputEventAction);
            return;
        }
        // moveMode(true) would leave the run modifier at 1 as if the move-mode button were held.
        // With the old value put back, the Up that ends the run restores the right speed: with
        // LSHIFT not held the noted value is 0, and applyMoveMode() switches running off.
        const std::uint8_t noted = buttons.runModifier;
        moveMode(true);
        buttons.runModifier = noted;
        endAutoWalk();
        direction(kForward, true);
    }
};

}  // namespace

// Carries out one event by action id. Down and Up mean something to special0, the four directions
// and the move-mode button; the remaining ids react to the action kind. An id out of range, or a
// kind an id has no use for, does nothing.
void InputVirtualButton::dispatch(std::int32_t kind, std::int32_t id, const CurrentTime& time) {
    if (id < 0 || id >= kInputVirtualButtonCount) return;
    const InputButtonReactions react{*this, inputTime(time)};
    const bool game = effectiveMode() == kModeGame;
    if (kind == InputKindDoublePress) {
        if (id == 0) react.doublePressSpecial0();
        return;
    }
    if (kind == InputKindDown || kind == InputKindUp) {
        const bool down = kind == InputKindDown;
        switch (id) {
        case 0:
            if (!game) return;
            if (down) {
                endAutoWalk();
                react.direction(kForward, true);
            } else {
                // The speed goes back to the move-mode button's before forward is let go, since a
                // double press may have switched running on.
                react.applyMoveMode();
                react.direction(kForward, false);
            }
            return;
        case 3:
        case 4:
        case 5:
        case 6: react.direction(id, down); return;
        case 9: react.moveMode(down); return;
        default: return;
        }
    }
    if (kind != InputKindAction) return;
    // Ids without a case of their own fall through to the families below, where an id's distance
    // from the first of its family is added to the first event position: gamemenureports is 22, so
    // 24 + 3 gives position 27, onOpenGameMenuReports, and dbg3 is 40, so 42 + 3 gives 45.
    // Reordering either the table or the events breaks this silently. The directions and the
    // move-mode button match nothing here.
    switch (id) {
    case 0:
        post(InputEventAction);
        if (game) {
            // A click of special0 in "Game" also brings the character to a halt: forward is
            // released, the speed is reset and auto-walk ends.
            react.direction(kForward, false);
            react.applyMoveMode();
            endAutoWalk();
        }
        return;
    case 1: post(InputEventGameMenu); return;
    case 2: post(InputEventAction); return;
    case 7:
        // The jump is dropped in these input modes together with its script event, so a script
        // does not hear of a jump that was not made.
        if (inputMode() == 2 || inputMode() == 5) return;
        post(InputEventJump);
        callMainController(ControllerCall::Jump, false);
        return;
    case 8: post(InputEventHint); return;
    case 10:
        if (characterMode()) post(InputEventCrouch);
        return;
    case 11: post(InputEventCamera); return;
    case 12:
        if (!characterMode()) return;
        post(InputEventAlwaysRun);
        callMainController(ControllerCall::FlipRun, false);
        return;
    case 13:
        if (!characterMode()) return;
        post(InputEventAutoMove);
        callMainController(ControllerCall::AutoWalk, false);
        return;
    case 14: post(InputEventNextItem); return;
    case 15: post(InputEventPrevItem); return;
    case 16: post(InputEventScrollUp); return;
    case 17: post(InputEventScrollDown); return;
    case 18: post(InputEventMainMenu); return;
    case 59:
        if (inputMode() != 2 && inputMode() != 5) post(InputEventQuitGame);
        return;
    default: break;
    }
    // The families: game menus, quick save/load and pause, hot keys,
    // debug keys and function keys, each in id order.
    if (id >= 19 && id <= 27) post(InputEventGameMenu + (id - 19));
    else if (id >= 28 && id <= 36) post(InputEventHot1 + (id - 28));
    else if (id >= 37 && id <= 46) post(InputEventDebug0 + (id - 37));
    else if (id >= 47 && id <= 58) post(InputEventF1 + (id - 47));
}

void InputVirtualButton::onWheel(float value) {
    // Turning the wheel the other way discards what was left over, so the new direction takes
    // effect at once instead of first working off the old remainder.
    if ((value < 0.0f && wheel > 0.0) || (value > 0.0f && wheel < 0.0)) wheel = 0.0;
    // In single precision: 240 units make exactly 2.0.
    wheel += static_cast<double>(value * 0.008333334f);
    // The loop below sends an event before it tests anything, so a sum of zero has to leave here
    // or it would count as a scroll up. One notch of 120 units makes 1.0, sends one event and
    // leaves 0.
    if (wheel == 0.0) return;
    std::int32_t sent = 0;
    do {
        if (wheel < 0.0) {
            post(InputEventScrollDown);
            wheel += 1.0;
        } else {
            post(InputEventScrollUp);
            wheel -= 1.0;
        }
        ++sent;
    } while (std::fabs(wheel) > sent);
}

// Sends no Up events, so whatever the controller or the free view was told to do stays as it is. A
// button still held afterwards makes no click on release, because its down is 0. pressModes can
// stay, as it is read only while down is 1 and each press writes it anew.
void InputVirtualButton::clearValues() {
    for (std::uint32_t& stamp : pressStamps) stamp = 0;
    for (InputVirtualButtonValue& value : values) {
        value.held = value.down = 0;
        value.lastPressTime = value.pressTime = 0.0;
    }
    modifiers = 0;
    wheel = 0.0;
    runModifier = 0;
}

// The modifier bit counts even when no action is bound to the key. down does not record which of
// the two bound buttons was pressed, so both count as held while their action is down.
bool InputVirtualButton::holds(std::int32_t id) const {
    if (const std::uint32_t bit = modifierBit(id); bit && (modifiers & bit)) return true;
    for (const InputVirtualButtonValue& value : values)
        if (value.down && (value.action0 == id || value.action1 == id)) return true;
    return false;
}

void InputVirtualButton::keepHeld(const CurrentTime& time) {
    wheel = 0.0;
    for (std::int32_t button = 0; button < kInputVirtualButtonCount; ++button) {
        InputVirtualButtonValue& value = values[button];
        value.lastPressTime = 0.0;
        // An action still down keeps its press time and stamp, so that its release can still be
        // measured from the real press.
        if (value.down) continue;
        value.held = 0;
        value.pressTime = 0.0;
        pressStamps[button] = 0;
    }
    giveBackHolds(time);
}

void InputVirtualButton::giveBackHolds(const CurrentTime& time) {
    // The holds in id order (the movement keys before the move-mode key),
    // as their presses gave them.
    quiet_ = true;
    for (std::int32_t button = 0; button < kInputVirtualButtonCount; ++button) {
        const InputVirtualButtonValue& value = values[button];
        // An action that moves on press acts as soon as it is down. One with a hold acts after
        // update() has marked it held, so a special0 press still too short to be a hold is not
        // turned into a walk here.
        const bool acting = (value.flags & InputDownOnPress) ? value.down != 0
                                                             : (value.flags & InputHold) && value.held != 0;
        if (acting) dispatch(InputKindDown, button, time);
    }
    // Must be reached after every pass, or post() would stay silent for good.
    quiet_ = false;
}

const char* const* buttonEventNames() {
    static const auto names = [] {
        // Static, since the returned pointers lead into these strings. The pointers are taken
        // after the last name is added, because a growing vector may move its strings.
        static std::vector<std::string> texts;
        for (const char* name :
             {"onCatch", "onAction", "onBtnJump", "onBtnHint", "onBtnFwDown", "onBtnFwUp", "onBtnBkDown", "onBtnBkUp",
              "onBtnStepLeftDown", "onBtnStepLeftUp", "onBtnStepRightDown", "onBtnStepRightUp", "onAlwaysRun",
              "onAutoMove", "onSwitchMoveMode", "onSetMoveModeDown", "onSetMoveModeUp", "onCrouch", "onCamera",
              "onNextItem", "onPrevItem", "onScrollDown", "onScrollUp", "onOpenMainMenu", "onOpenGameMenu",
              "onOpenGameMenuInventory", "onOpenGameMenuDialogs", "onOpenGameMenuReports", "onOpenGameMenuDocuments",
              "onOpenGameMenuMaps", "onQuickSave", "onQuickLoad", "onPause"})
            texts.emplace_back(name);
        for (int k = 1; k <= 9; ++k) texts.push_back("onHot" + std::to_string(k));
        for (int k = 0; k <= 9; ++k) texts.push_back("onDebug" + std::to_string(k));
        for (int k = 1; k <= 12; ++k) texts.push_back("onF" + std::to_string(k));
        texts.emplace_back("onQuitGame");
        // The list must supply 65 names (33 fixed, 9 + 10 + 12 numbered, 1 last) in the order of
        // InputButtonEvent. at() throws if there are fewer, so a shortened list shows at the first
        // call.
        std::array<const char*, kInputButtonEventCount> pointers{};
        for (std::size_t i = 0; i < pointers.size(); ++i) pointers[i] = texts.at(i).c_str();
        return pointers;
    }();
    return names.data();
}

// The record carries neither a version nor a count of names, so read() must take the same fields
// in the same order, and changing the number of events changes the layout. With all names empty it
// is 3 + 4 + 65 * 4 = 267 bytes. Bindings, flags and press state are not part of it.
std::int32_t InputVirtualButton::write(DataStream& s) const {
    std::int32_t total = 0;
    for (std::uint8_t v : {reserved, catchFlag, runModifier})
        if (!addField(total, writeU8(s, v))) return total;
    if (!addField(total, writeI32(s, caughtButton))) return total;
    for (const std::string& name : eventNames) {
        // The same limit as in read(), so a record written in full is not refused for a name's
        // length when loaded. The fields before the long name are already in the stream when this
        // fails.
        if (name.size() > kInputEventNameLimit) {
            engineLog().error("Input event name of %u bytes is too long to save", static_cast<unsigned>(name.size()));
            return -1;
        }
        const auto length = static_cast<std::int32_t>(name.size());
        if (!addField(total, writeU32(s, static_cast<std::uint32_t>(length)))) return total;
        if (length > 0 && !addField(total, s.write(name.data(), length))) return total;
    }
    return total;
}

// Fills the members as it goes, so after a failure the fields read so far hold the new values and
// the rest keep the old ones.
std::int32_t InputVirtualButton::read(DataStream& s) {
    std::int32_t total = 0;
    for (std::uint8_t* v : {&reserved, &catchFlag, &runModifier})
        if (!addField(total, readU8(s, *v))) return total;
    if (!addField(total, readI32(s, caughtButton))) return total;
    char buffer[kInputEventNameLimit + 1];
    for (std::string& name : eventNames) {
        std::uint32_t length = 0;
        if (!addField(total, readU32(s, length))) return total;
        // Has to come before the bytes are read: the length comes from the stream, and the buffer
        // on the stack holds no more than the limit and one zero.
        if (length > kInputEventNameLimit) {
            engineLog().error("Input event name of %u bytes in the saved game is longer than %u",
                              static_cast<unsigned>(length), static_cast<unsigned>(kInputEventNameLimit));
            return -1;
        }
        std::memset(buffer, 0, sizeof(buffer));
        if (length > 0 && !addField(total, readExact(s, buffer, static_cast<std::int32_t>(length)))) return total;
        // Takes the stored length instead of stopping at a zero byte, so a name comes back just as
        // it was written; length 0 makes it empty, which sends nothing.
        name.assign(buffer, length);
    }
    return total;
}
