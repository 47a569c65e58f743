/*
 * Gives Lua scripts the input core: the global "input" leads to the cursor, button and setup
 * objects, whose methods read and write the virtual devices. The objects handed to scripts carry
 * no pointer, at most a button id, and find the core again through the game core. A bad device
 * button id raises a script error, while a bad time or cursor value is refused and the old one
 * kept. The four classes must be registered before a script goes from "input" to its properties,
 * since luabind can hand over only registered types.
 */
#include "input/lua/InputScripts.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "control/ModelController.h"
#include "foundation/Log.h"
#include "input/InputCore.h"
#include "scene/GameObject.h"
#include "script/ScriptBinding.h"

namespace {

// The script objects name no engine object: each resolves the game core's
// input at every call, so a script that keeps one past the input core's
// release gets an error instead of freed memory.
InputCore& inputCore() { return requireScriptObject(gameCore.input, "InputCore"); }
InputVirtualDevices& devices() { return inputCore().virtualDevices; }
InputVirtualButton& buttons() { return devices().virtualButton; }

struct InputCoreHandle {};
struct InputSetupHandle {};
struct InputCursorHandle {};
struct InputButtonHandle {};
// Keeps the id, not the address, so it follows the current core. value() indexes without a check;
// buttonGet lets only ids from 0 to kInputVirtualButtonCount - 1 into a handle.
struct InputButtonValueHandle {
    std::int32_t id = 0;
    InputVirtualButtonValue& value() const { return buttons().values[id]; }
};

// A device button id a script may store: 0 to 155. Any other is refused
// with a script error, so the binding writer never indexes past the name
// table.
// The id is taken as the script's number, so that NaN, an endless number or
// one past 32 bits is not made a valid id by a cast.
std::int32_t checkedButtonId(double id, const char* what) {
    // NaN fails both comparisons. The cast runs only inside the range and drops the fraction: 12.7
    // gives 12 and 155.5 gives 155, while -0.5 is refused.
    if (id >= 0.0 && id < kInputButtonNameCount) return static_cast<std::int32_t>(id);
    char text[32];
    std::snprintf(text, sizeof(text), "%.15g", id);
    // luabind turns the exception into a Lua error. The callers assign only the returned value, so
    // their field keeps its old id.
    throw std::runtime_error(std::string("Invalid device button id [") + text + "] for " + what +
                             ": 0 to " + std::to_string(kInputButtonNameCount - 1));
}

// ---- "InputCore" (the global "input")

const char* coreClassof(const InputCoreHandle&) { return "InputCore"; }
InputCursorHandle coreCursor(const InputCoreHandle&) {
    // Called only for its check: a script gets the error here, when it asks for the cursor, and
    // not first at a later use of the empty handle. coreButton and coreSetup do the same.
    devices();
    return {};
}
InputButtonHandle coreButton(const InputCoreHandle&) {
    devices();
    return {};
}
InputSetupHandle coreSetup(const InputCoreHandle&) {
    devices();
    return {};
}
void coreLock(const InputCoreHandle&) { inputCore().lock(); }
void coreUnlock(const InputCoreHandle&) { inputCore().unlock(); }

// ---- "InputButtonValue"

const char* valueClassof(const InputButtonValueHandle&) { return "InputButtonSetup"; }
std::int32_t valueAction0(const InputButtonValueHandle& h) { return h.value().action0; }
std::int32_t valueAction1(const InputButtonValueHandle& h) { return h.value().action1; }
void setValueAction0(const InputButtonValueHandle& h, double id) {
    h.value().action0 = checkedButtonId(id, "action0");
}
void setValueAction1(const InputButtonValueHandle& h, double id) {
    h.value().action1 = checkedButtonId(id, "action1");
}
bool valueDown(const InputButtonValueHandle& h) { return h.value().down != 0; }

// ---- "InputSetup"

const char* setupClassof(const InputSetupHandle&) { return "InputSetup"; }
float holdLimit(const InputSetupHandle&) { return devices().setup.buttonHoldLimit; }
// A time in seconds: one that is no number a float keeps or below 0 is
// refused and the time kept (a held button would never count as held, or at
// once).
void setSeconds(float& field, double seconds, const char* what) {
    float taken = 0.0f;
    // The number stays a double up to this check; narrowed earlier, 1e300 could no longer be told
    // from infinity.
    if (!floatScriptNumber(seconds, taken, what)) return;
    if (taken < 0.0f) {
        engineLog().scriptError("Can't %s: %s is below 0", what, scriptNumberText(seconds).c_str());
        return;
    }
    field = taken;
}
void setHoldLimit(const InputSetupHandle&, double seconds) {
    setSeconds(devices().setup.buttonHoldLimit, seconds, "set button_hold_limit");
}
float repeatPeriod(const InputSetupHandle&) { return devices().setup.buttonRepeatPeriod; }
void setRepeatPeriod(const InputSetupHandle&, double seconds) {
    setSeconds(devices().setup.buttonRepeatPeriod, seconds, "set button_repeat_period");
}

// ---- "InputCursor"

const char* cursorClassof(const InputCursorHandle&) { return "InputCursor"; }
// A place or a limit that is no number would stay in the cursor: refused.
void cursorSet(const InputCursorHandle&, float x, float y) {
    // Both are tested before either is stored, so a bad pair leaves the cursor where it was.
    // clamp() would not catch NaN, since its comparisons with NaN are false.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        engineLog().scriptError("Can't set the cursor to (%f, %f): not both finite numbers", x, y);
        return;
    }
    devices().pointer.set(x, y);
}
// Repeats the rectangle of the InputVirtualDevices constructor; the two must stay alike. setLimit
// also clamps, so a cursor outside it is brought back in at once.
void cursorResetLimit(const InputCursorHandle&) { devices().pointer.setLimit(0.0f, 0.0f, 1024.0f, 768.0f); }
// The field is a template argument because each Lua property needs a function pointer of its own,
// with no room for extra data.
template <float InputVirtualPointer::*Field>
float cursorGet(const InputCursorHandle&) {
    return devices().pointer.*Field;
}
template <float InputVirtualPointer::*Field>
void cursorSetField(const InputCursorHandle&, float v) {
    if (!std::isfinite(v)) {
        engineLog().scriptError("Can't set a cursor limit to %f: not a finite number", v);
        return;
    }
    // Stored without clamping and, unlike setLimit, without a special meaning for values below 0.
    // With x at 800, setting maxX to 500 leaves x at 800 until a later clamp, as in set() or an
    // enabled move().
    devices().pointer.*Field = v;
}

// ---- "InputButton"

const char* buttonClassof(const InputButtonHandle&) { return "InputButton"; }
void buttonDoCatch(const InputButtonHandle&) { buttons().catchFlag = 1; }

// Takes device button ids, not the virtual ones that get() takes. With the input core present or
// not, a string comes back: "undefined" for a refused number, "invalid" for an id whose table
// entry is null.
std::string buttonGetName(const InputButtonHandle&, double number) {
    std::int32_t id = 0;
    if (!wholeScriptNumber(number, id, "get button name")) return "undefined";
    if (id < 0 || id >= kInputButtonCount) {
        engineLog().scriptError("Invalid button id [%i]: the buttons are 0..%i", id, kInputButtonCount - 1);
        return "undefined";
    }
    const char* name = buttonNames()[id];
    return name ? name : "invalid";
}

luabind::object buttonGet(const InputButtonHandle&, lua_State* state, double number) {
    buttons();
    std::int32_t id = 0;
    if (!wholeScriptNumber(number, id, "get button value")) return luabind::object();
    if (id < 0 || id >= kInputVirtualButtonCount) {
        engineLog().error("getButtonValue: Button Id out of index");
        return luabind::object();
    }
    // Lua gets a copy that holds only the id; "down" read from it later shows the state at that
    // moment, not at the time of this call.
    return luabind::object(state, InputButtonValueHandle{id});
}

// The main character's controller takes these; without a main character
// or a controller nothing happens, and a main character whose handle no
// longer resolves is reported by the controller query.
ModelController* mainCharacterController() {
    // The result is not used: the call makes the crouch and item functions fail with a script
    // error when the input core is gone, although they act on the controller alone.
    buttons();
    if (gameCore.scene_getMainCharacter().value == 0) return nullptr;
    return gameCore.scene_getMainController();
}
void buttonSwitchCrouch(const InputButtonHandle&) {
    if (ModelController* controller = mainCharacterController()) controller->flipCrouch();
}
void buttonSetCrouch(const InputButtonHandle&, bool on) {
    if (ModelController* controller = mainCharacterController()) controller->setCrouch(on);
}
void buttonSwitchItem(const InputButtonHandle&) {
    if (ModelController* controller = mainCharacterController()) controller->flipItem();
}
void buttonSetItem(const InputButtonHandle&, bool on) {
    if (ModelController* controller = mainCharacterController()) controller->setItem(on);
}

std::int32_t getCaughtButton(const InputButtonHandle&) { return buttons().caughtButton; }
void setCaughtButton(const InputButtonHandle&, double id) {
    buttons().caughtButton = checkedButtonId(id, "catchedButton");
}

// Handler names are cut to 127 characters.
constexpr std::size_t kHandlerNameLength = 127;
template <std::int32_t Event>
std::string eventName(const InputButtonHandle&) {
    return buttons().eventNames[Event];
}
template <std::int32_t Event>
void setEventName(const InputButtonHandle&, const std::string& name) {
    // Counts bytes: a name of 130 loses its last three without a message, and a shorter one is
    // kept whole.
    buttons().eventNames[Event] = name.substr(0, kHandlerNameLength);
}

// The Lua names of the 60 virtual buttons (id 7, the jump, has none).
const char* const kVirtualButtonNames[kInputVirtualButtonCount] = {
    "btnSpecial0", "btnSpecial1", "btnAction", "btnMoveFw", "btnMoveBk", "btnMoveLf", "btnMoveRt", nullptr,
    "btnHint", "btnSetMoveMode", "btnCrouch", "btnCamera", "btnAlwaysRun", "btnAutoMove", "btnNextItem",
    "btnPrevItem", "btnScrollUp", "btnScrollDown", "btnMainMenu", "btnGameMenu", "btnGameMenuInventory",
    "btnGameMenuDialog", "btnGameMenuReports", "btnGameMenuDocuments", "btnGameMenuMaps", "btnQuickSave",
    "btnQuickLoad", "btnPause", "btnHotKey1", "btnHotKey2", "btnHotKey3", "btnHotKey4", "btnHotKey5",
    "btnHotKey6", "btnHotKey7", "btnHotKey8", "btnHotKey9", "btnDebug0", "btnDebug1", "btnDebug2", "btnDebug3",
    "btnDebug4", "btnDebug5", "btnDebug6", "btnDebug7", "btnDebug8", "btnDebug9", "btnF1", "btnF2", "btnF3",
    "btnF4", "btnF5", "btnF6", "btnF7", "btnF8", "btnF9", "btnF10", "btnF11", "btnF12", "btnQuitGame",
};

// The event-name properties are registered from the last name to the
// first: "onCatch", "onQuitGame", "onF12", ... "onAction".
template <std::int32_t Event>
void addEventProperties(luabind::class_<InputButtonHandle>& c) {
    // One index picks both the property's name and the slot in eventNames, so the two must keep
    // the same order.
    c.property(buttonEventNames()[Event], &eventName<Event>, &setEventName<Event>);
    // Must be if constexpr: a plain if would instantiate the template for 0, -1 and so on without
    // end. Event 1 is the last one registered here; 0 gets no property from this recursion.
    if constexpr (Event > 1) addEventProperties<Event - 1>(c);
}

}  // namespace

bool InputCore::registerLua(lua_State* state) {
    using namespace luabind;
    module(state)[(class_<InputCoreHandle>("InputCore")
                      .def("classof", &coreClassof)
                      .property("cursor", &coreCursor)
                      .property("button", &coreButton)
                      .property("setup", &coreSetup)
                      .def("lock", &coreLock)
                      .def("unlock", &coreUnlock),
                  class_<InputButtonValueHandle>("InputButtonValue")
                      .def("classof", &valueClassof)
                      .property("action0", &valueAction0, &setValueAction0)
                      .property("action1", &valueAction1, &setValueAction1)
                      .property("down", &valueDown))];
    // Must follow module(): the handle is converted through the class registered just above.
    globals(state)["input"] = InputCoreHandle{};
    return true;
}

bool InputSetup::registerLua(lua_State* state) {
    using namespace luabind;
    module(state)[class_<InputSetupHandle>("InputSetup")
                      .def("classof", &setupClassof)
                      .property("button_hold_limit", &holdLimit, &setHoldLimit)
                      .property("button_repeat_period", &repeatPeriod, &setRepeatPeriod)];
    return true;
}

bool InputVirtualPointer::registerLua(lua_State* state) {
    using namespace luabind;
    // x and y have no setter, so a script moves the cursor through set(), which clamps it to the
    // limits.
    module(state)[class_<InputCursorHandle>("InputCursor")
                      .def("classof", &cursorClassof)
                      .def("set", &cursorSet)
                      .def("resetLimit", &cursorResetLimit)
                      .property("x", &cursorGet<&InputVirtualPointer::x>)
                      .property("y", &cursorGet<&InputVirtualPointer::y>)
                      .property("minX", &cursorGet<&InputVirtualPointer::minX>,
                                &cursorSetField<&InputVirtualPointer::minX>)
                      .property("minY", &cursorGet<&InputVirtualPointer::minY>,
                                &cursorSetField<&InputVirtualPointer::minY>)
                      .property("maxX", &cursorGet<&InputVirtualPointer::maxX>,
                                &cursorSetField<&InputVirtualPointer::maxX>)
                      .property("maxY", &cursorGet<&InputVirtualPointer::maxY>,
                                &cursorSetField<&InputVirtualPointer::maxY>)];
    return true;
}

bool InputVirtualButton::registerLua(lua_State* state) {
    using namespace luabind;
    // Held in a variable because the enumeration and the event names are added in steps before
    // module() takes the class. The enumeration's values are the indices in kVirtualButtonNames;
    // the null at 7 is skipped without shifting the rest, so btnMoveRt is 6 and btnHint 8. get()
    // takes these values.
    class_<InputButtonHandle> c("InputButton");
    c.def("classof", &buttonClassof)
        .def("doCatch", &buttonDoCatch)
        .def("getName", &buttonGetName)
        .def("get", &buttonGet)
        .def("switchCrouch", &buttonSwitchCrouch)
        .def("setCrouch", &buttonSetCrouch)
        .def("switchItem", &buttonSwitchItem)
        .def("setItem", &buttonSetItem)
        .property("catchedButton", &getCaughtButton, &setCaughtButton);
    // The enumeration lives in the class's scope: InputButton.btnAction.
    for (std::int32_t id = 0; id < kInputVirtualButtonCount; ++id)
        if (kVirtualButtonNames[id]) c.enum_("INPUT_VIRTUAL_BUTTONS")[value(kVirtualButtonNames[id], id)];
    c.property(buttonEventNames()[InputEventCatch], &eventName<InputEventCatch>, &setEventName<InputEventCatch>);
    c.property(buttonEventNames()[InputEventQuitGame], &eventName<InputEventQuitGame>,
               &setEventName<InputEventQuitGame>);
    // Catch and QuitGame are bound by hand above, so the recursion starts one below QuitGame and
    // runs down to 1.
    addEventProperties<InputEventQuitGame - 1>(c);
    module(state)[c];
    return true;
}

void registerInputCoreClass(lua_State* state, ScriptEngine&) {
    // Also creates the global "input". The four registerLua functions return nothing but true, so
    // dropping the result here and in the three functions below loses nothing.
    InputCore::registerLua(state);
}

void registerInputSetupClass(lua_State* state, ScriptEngine&) { InputSetup::registerLua(state); }

void registerInputCursorClass(lua_State* state, ScriptEngine&) { InputVirtualPointer::registerLua(state); }

void registerInputButtonClass(lua_State* state, ScriptEngine&) { InputVirtualButton::registerLua(state); }
