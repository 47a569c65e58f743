#include "script/lua/ColorScript.h"

#include <cmath>
#include <cstdint>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "foundation/ARGBColor.h"
#include "foundation/Log.h"
#include "script/ScriptBinding.h"

namespace {

const char* colorClassof(const ARGBColor&) { return "Color"; }
// Components are finite numbers: one that is no number would reach every
// picture drawn with the colour. A refusal keeps the colour.
template <float ARGBColor::*Component>
float colorComponent(const ARGBColor& color) {
    return color.*Component;
}
template <float ARGBColor::*Component>
void setColorComponent(ARGBColor& color, double value) {
    floatScriptNumber(value, color.*Component, "set color component");
}
void colorSet(ARGBColor& color, double r, double g, double b) {
    float rgb[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!floatScriptNumber(i == 0 ? r : i == 1 ? g : b, rgb[i], "set color")) return;
    color.set(rgb[0], rgb[1], rgb[2]);
}
bool colorSetHex(ARGBColor& color, const char* text) { return color.setHex(text ? text : ""); }
// Script numbers carry packed values above 2^31: taken through 64 bits.
// Negative ones down to -2^31 give their 32-bit pattern (-1 is 0xFFFFFFFF);
// anything outside 32 bits, or no number at all, is refused unchanged.
bool colorSetInt(ARGBColor& color, double packed) {
    const double whole = std::trunc(packed);
    if (!(whole >= -2147483648.0 && whole <= 4294967295.0))
        return engineLog().scriptError("Can't set color from [%f]: not a 32-bit integer", packed);
    return color.setInt(static_cast<std::uint32_t>(static_cast<std::int64_t>(whole)));
}

}  // namespace

void registerColorClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    module(state)[(class_<ARGBColor>("Color")
                       .def("classof", &colorClassof)
                       .property("a", &colorComponent<&ARGBColor::alpha>, &setColorComponent<&ARGBColor::alpha>)
                       .property("r", &colorComponent<&ARGBColor::red>, &setColorComponent<&ARGBColor::red>)
                       .property("g", &colorComponent<&ARGBColor::green>, &setColorComponent<&ARGBColor::green>)
                       .property("b", &colorComponent<&ARGBColor::blue>, &setColorComponent<&ARGBColor::blue>)
                       .def("set", &colorSet)
                       .def("setHex", &colorSetHex)
                       .def("setInt", &colorSetInt))];
}
