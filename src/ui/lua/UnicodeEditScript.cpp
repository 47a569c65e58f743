// "UnicodeEdit" and the global "unicode_edit": the still frames' text input
// box, found again through the render core at each call.
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "render/RenderCore.h"
#include "script/ScriptBinding.h"
#include "script/lua/VariableScript.h"
#include "ui/StillFrameData.h"
#include "ui/lua/UiScripts.h"

namespace {

constexpr const char* kClass = "UnicodeEdit";

// Looked up again at each call, so no pointer to the box is kept. Without a render core the result
// is null, and each caller has to deal with that.
UnicodeInputBox* inputBox() { return gameCore.render ? &gameCore.render->stillFrames().inputBox : nullptr; }

// Holds no state, so any copy serves as well as another. box() returns a reference, so the null
// case has to be settled inside requireScriptObject, which gets the class name for it.
struct UnicodeEditHandle {
    UnicodeInputBox& box() const { return requireScriptObject(inputBox(), kClass); }
};

// The engine object behind a script argument, or null for any other value.
template <class T>
T* argumentOf(const luabind::object& value, T* (*at)(lua_State*, int)) {
    // An object without an interpreter offers no Lua stack to read from, so it counts as a value
    // of another type.
    lua_State* state = value.interpreter();
    if (!state) return nullptr;
    // Pushed on top, read at index -1 and popped, which leaves the stack at the height it had.
    value.push(state);
    T* object = at(state, -1);
    lua_pop(state, 1);
    return object;
}

const char* classof(const UnicodeEditHandle&) { return kClass; }
std::string getOnFinish(const UnicodeEditHandle& h) { return h.box().onFinish; }
// A null pointer becomes the empty string before the assignment. The setters of onValidateText and
// font do the same.
void setOnFinish(const UnicodeEditHandle& h, const char* v) { h.box().onFinish = v ? v : ""; }
std::string getOnValidateText(const UnicodeEditHandle& h) { return h.box().onValidateText; }
void setOnValidateText(const UnicodeEditHandle& h, const char* v) { h.box().onValidateText = v ? v : ""; }
std::string getFont(const UnicodeEditHandle& h) { return h.box().font; }
void setFont(const UnicodeEditHandle& h, const char* v) { h.box().font = v ? v : ""; }
bool getEnabled(const UnicodeEditHandle& h) { return h.box().enabled; }
void setEnabled(const UnicodeEditHandle& h, bool v) { h.box().enabled = v; }
int getMaxLength(const UnicodeEditHandle& h) { return h.box().max_length; }
// A whole number: NaN or an endless number is refused and the length kept.
void setMaxLength(const UnicodeEditHandle& h, double v) {
    std::int32_t length = 0;
    // The double reaches wholeScriptNumber unconverted, because casting a NaN or a value outside
    // int would be undefined.
    if (wholeScriptNumber(v, length, "set max_length of the text input box")) h.box().max_length = length;
}

bool edit(const UnicodeEditHandle& h, const luabind::object& item, const luabind::object& variable,
          bool startEmpty) {
    // An item or variable of the wrong type reaches the box as null; the box's own edit has to
    // judge it.
    return h.box().edit(argumentOf(item, stillFrameItemAt), argumentOf(variable, scriptVariableAt), startEmpty);
}
void apply(const UnicodeEditHandle& h) { h.box().apply(); }
// Does not go through box(): a missing box is logged and the call returns.
void cancel(const UnicodeEditHandle&) {
    UnicodeInputBox* box = inputBox();
    if (!box) {
        engineLog().scriptError("Can't cancelEdit: initialize input box first");
        return;
    }
    box->cancel();
}

}  // namespace

void registerUnicodeEditScript(lua_State* state) {
    using namespace luabind;
    module(state)[class_<UnicodeEditHandle>(kClass)
                      .def("classof", &classof)
                      .property("onFinish", &getOnFinish, &setOnFinish)
                      .property("onValidateText", &getOnValidateText, &setOnValidateText)
                      .property("font", &getFont, &setFont)
                      .property("enabled", &getEnabled, &setEnabled)
                      .def("edit", &edit)
                      .def("apply", &apply)
                      .def("cancel", &cancel)
                      .property("max_length", &getMaxLength, &setMaxLength)];
    // Must follow the registration above, since luabind can convert a handle to a Lua value only
    // once its class is known.
    globals(state)["unicode_edit"] = UnicodeEditHandle{};
}
