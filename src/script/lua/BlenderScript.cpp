#include "script/lua/BlenderScript.h"

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "foundation/BlenderHeader.h"
#include "script/ScriptBinding.h"

namespace {

const char* blenderClassof(const BlenderHeader&) { return "Blender"; }
// Times and levels are finite numbers: an endless time or blend would hold
// the envelope for ever, a level that is no number would reach every value
// it blends. A refusal leaves the blender as it was.
bool finiteTimes(double time, double blend, const char* what) {
    return finiteScriptNumber(time, what) && finiteScriptNumber(blend, what);
}
bool blenderStart(BlenderHeader& b, double time, double blend) {
    return finiteTimes(time, blend, "start blender") && b.setStart(time, blend);
}
bool blenderFinish(BlenderHeader& b, double time, double blend) {
    return finiteTimes(time, blend, "finish blender") && b.setEnd(time, blend);
}
bool blenderHigh(BlenderHeader& b, double value) {
    float level = 0.0f;
    return floatScriptNumber(value, level, "set blender high level") && b.setHigh(level);
}
bool blenderLow(BlenderHeader& b, double value) {
    float level = 0.0f;
    return floatScriptNumber(value, level, "set blender low level") && b.setLow(level);
}
bool blenderRun(BlenderHeader& b) { return b.run(); }
void blenderStop(BlenderHeader& b) { b.stop(); }
bool blenderEnabled(const BlenderHeader& b) { return b.isEnabled(); }

}  // namespace

void registerBlenderClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    module(state)[(class_<BlenderHeader>("Blender")
                       .def("classof", &blenderClassof)
                       .def("start", &blenderStart)
                       .def("finish", &blenderFinish)
                       .def("high", &blenderHigh)
                       .def("low", &blenderLow)
                       .def("run", &blenderRun)
                       .def("stop", &blenderStop)
                       .def("enabled", &blenderEnabled))];
}
