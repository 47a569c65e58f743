/*
 * Exposes timers to Lua through luabind and carries timer events back into script functions. A
 * script starts at the global timersAPI, asks it for a timer list and gets timers from that list;
 * the handles it receives hold a weak reference and the Lua state they were made on. Property
 * getters test whether the target still exists, while setters and methods that act on the target
 * raise an error once it is gone. In the other direction, the installed hooks find the engine
 * through gameCore at the moment of the call.
 */
#include "script/lua/TimerScript.h"

#include <cmath>
#include <cstdint>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "foundation/TimerCore.h"
#include "script/ScriptBinding.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"

namespace {

// Asked again at each timersAPI:get(), so a script gets the list of the scene that is current
// then. A handle fetched earlier stays with its own list.
TimerCore* (*gSceneTimers)() = nullptr;

// "Timer": a weak reference to a TimerItem.
struct TimerHandle {
    ScriptRef<TimerItem> ref;
    lua_State* state = nullptr;
    TimerItem& timer() const { return ref.require("Timer"); }
};

// "TimerAPI": a weak reference to a TimerCore.
struct TimerListHandle {
    ScriptRef<TimerCore> ref;
    // Passed on to the timer handles made from this list, which build their property values on it.
    lua_State* state = nullptr;
    TimerCore& timers() const { return ref.require("TimerAPI"); }
};

// "TimerCoreAPI": stateless apart from the state it hands objects out on.
struct TimerCoreAPI {
    lua_State* state = nullptr;
};

// When create or get yields null, the script receives nil. The handle is built from the life token
// alone, so keeping it in Lua does not keep the timer alive.
luabind::object wrapTimer(lua_State* state, TimerItem* timer) {
    if (!timer) return luabind::object();
    return luabind::object(state, TimerHandle{ScriptRef<TimerItem>(timer->lifeToken()), state});
}

luabind::object wrapList(lua_State* state, TimerCore* timers) {
    if (!timers) return luabind::object();
    return luabind::object(state, TimerListHandle{ScriptRef<TimerCore>(timers->lifeToken()), state});
}

const char* coreApiClassof(const TimerCoreAPI&) { return "TimerCoreAPI"; }

luabind::object coreApiGet(const TimerCoreAPI& api) {
    TimerCore* timers = gSceneTimers ? gSceneTimers() : nullptr;
    if (!timers) {
        // Without a provider two lines are logged, this one and the script error below; with a
        // provider that returns null, only the script error.
        if (!gSceneTimers) engineLog().error("Can't get timers interface: Create scene first");
        engineLog().scriptError("Can't use scene timers: Create scene first");
        return luabind::object();
    }
    return wrapList(api.state, timers);
}

// Takes the list held by gameCore, not a scene's. A missing or empty holder gives nil with nothing
// logged, unlike get.
luabind::object coreApiGetGlobal(const TimerCoreAPI& api) {
    TimerCoreHolder* holder = gameCore.timers;
    return wrapList(api.state, holder ? holder->core.get() : nullptr);
}

const char* listClassof(const TimerListHandle&) { return "TimerCore"; }
luabind::object listGetDebug(const TimerListHandle& h) {
    TimerCore* timers = h.ref.get();
    return timers ? luabind::object(h.state, timers->debug) : luabind::object();
}
void listSetDebug(const TimerListHandle& h, bool on) { h.timers().debug = on; }
// A period below the least (NaN among them) is the timer's own refusal: it
// fires once. An endless period would never fire: it is refused here, and
// no timer is made or changed.
bool periodTaken(double period, const char* what, const char* name) {
    // A period of 2.5 or NaN passes at the first test and no text is built; plus or minus infinity
    // goes on to finiteScriptNumber, which refuses it. The name needs its null test because adding
    // a null pointer to a std::string is undefined.
    return !std::isinf(period) || finiteScriptNumber(period, std::string(what) + " [" + (name ? name : "") + "]");
}
// The period is checked before the list is looked up, so an infinite period gives nil even on a
// destroyed list, where other periods raise an error.
luabind::object listCreate(const TimerListHandle& h, const char* name, double period) {
    if (!periodTaken(period, "create timer", name)) return luabind::object();
    return wrapTimer(h.state, h.timers().create(name, period));
}
luabind::object listCreateSystem(const TimerListHandle& h, const char* name, double period) {
    if (!periodTaken(period, "create timer", name)) return luabind::object();
    return wrapTimer(h.state, h.timers().createSystem(name, period));
}
luabind::object listGet(const TimerListHandle& h, const char* name) {
    return wrapTimer(h.state, h.timers().get(name));
}
bool listTest(const TimerListHandle& h, const char* name) { return h.timers().test(name); }
bool listDelete(const TimerListHandle& h, const char* name) { return h.timers().remove(name); }
int listCount(const TimerListHandle& h) { return h.timers().count(); }

const char* timerClassof(const TimerHandle&) { return "Timer"; }
// Properties of a destroyed timer read nil.
luabind::object timerGetElapsed(const TimerHandle& h) {
    TimerItem* t = h.ref.get();
    return t ? luabind::object(h.state, t->elapsed()) : luabind::object();
}
luabind::object timerGetPeriod(const TimerHandle& h) {
    TimerItem* t = h.ref.get();
    return t ? luabind::object(h.state, t->period()) : luabind::object();
}
luabind::object timerGetLoop(const TimerHandle& h) {
    TimerItem* t = h.ref.get();
    return t ? luabind::object(h.state, t->loop()) : luabind::object();
}
void timerSetLoop(const TimerHandle& h, bool on) { h.timer().setLoop(on); }
// Event numbers are whole: NaN or an endless number is refused before a
// cast could make it event 0.
bool timerSetEvent(const TimerHandle& h, double number, const char* function) {
    // Looked up first, so a destroyed timer raises an error whatever the number is.
    TimerItem& timer = h.timer();
    std::int32_t event = 0;
    // A refused number ends the expression at the &&: the script gets false and the timer's event
    // stays as it was.
    return wholeScriptNumber(number, event, std::string("set event TimerItem::[") + timer.name() + "]") &&
           timer.setEvent(event, function);
}
std::string timerGetEvent(const TimerHandle& h, double number) {
    TimerItem& timer = h.timer();
    std::int32_t event = 0;
    if (!wholeScriptNumber(number, event, std::string("get event TimerItem::[") + timer.name() + "]")) return "";
    return timer.getEvent(event);
}
void timerStop(const TimerHandle& h) { h.timer().stop(); }
void timerSet(const TimerHandle& h, double period) {
    TimerItem& timer = h.timer();
    if (periodTaken(period, "set timer", timer.name())) timer.set(period);
}
double timerId(const TimerHandle& h) { return h.timer().id(); }

// Calls a timer's script function with the timer as its only argument.
void raiseTimerEvent(TimerItem& timer, const char* function) {
    ScriptEngine* engine = gameCore.script;
    if (!engine || !engine->context || !engine->context->state) return;
    // While events are blocked the call is dropped, not queued for later.
    if (engine->eventsBlocked) return;
    if (!checkScriptFunction(function)) return;
    lua_State* state = engine->context->state;
    // The stack is put back to this height at the end, whichever way the call went. From a height
    // of 3, the function and its argument make 5, a failed call leaves its error value at 4, and
    // lua_settop returns to 3.
    const int top = lua_gettop(state);
    // The handler may destroy the timer (a game over, a released scene): the
    // messages after it use copies.
    const std::string name = timer.name();
    const std::string handler = function;
    try {
        lua_getglobal(state, handler.c_str());
        // The handler gets a new weak handle at each call; a script that stores it must expect the
        // timer to be gone later.
        wrapTimer(state, &timer).push(state);
        if (lua_pcall(state, 1, 0, 0) != 0) {
            // Lua's own text follows the message.
            const char* text = lua_tostring(state, -1);
            // lua_tostring gives null for an error value that is neither text nor number, such as
            // a table passed to error(), and %s must not receive null.
            engineLog().scriptError("Exception %s(%s* [%s]): Unknown: %s", handler.c_str(), "TimerItem",
                                    name.c_str(), text ? text : "");
        }
    } catch (...) {
        // C++ exceptions, for instance from building the handle, end here and do not run on into
        // the code that raised the event.
        engineLog().scriptError("Exception %s(%s* [%s]): Unknown", handler.c_str(), "TimerItem", name.c_str());
    }
    lua_settop(state, top);
}

void logScriptCallPosition() {
    if (gameCore.script) gameCore.script->logCallPosition();
}

}  // namespace

// Passing null takes get back to its state before any provider was set.
void setSceneTimersProvider(TimerCore* (*provider)()) { gSceneTimers = provider; }

void registerTimerClasses(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The first parameter of each function is the object the script calls it on, so free functions
    // serve as methods. A property given no setter, such as period, is read-only to scripts;
    // period is changed through set.
    module(state)[(class_<TimerCoreAPI>("TimerCoreAPI")
                       .def("classof", &coreApiClassof)
                       .def("get", &coreApiGet)
                       .def("getGlobal", &coreApiGetGlobal),
                   class_<TimerListHandle>("TimerAPI")
                       .property("debug", &listGetDebug, &listSetDebug)
                       .def("classof", &listClassof)
                       .def("create", &listCreate)
                       .def("create_system", &listCreateSystem)
                       .def("get", &listGet)
                       .def("test", &listTest)
                       .def("delete", &listDelete)
                       .def("count", &listCount),
                   class_<TimerHandle>("Timer")
                       .def("classof", &timerClassof)
                       .property("elapsed", &timerGetElapsed)
                       .property("period", &timerGetPeriod)
                       .property("loop", &timerGetLoop, &timerSetLoop)
                       .def("setEvent", &timerSetEvent)
                       .def("getEvent", &timerGetEvent)
                       .def("stop", &timerStop)
                       .def("set", &timerSet)
                       .def("id", &timerId))];
    // Must follow the registration: luabind can turn a TimerCoreAPI into a Lua object only once
    // the class is known to this state.
    globals(state)["timersAPI"] = TimerCoreAPI{state};

    TimerScriptHooks hooks;
    // This hook runs on the state of gameCore.script, not on the one passed in here, so both must
    // belong to the same Lua state for the handler's Timer argument to have a registered class.
    hooks.raise = &raiseTimerEvent;
    hooks.logCallPosition = &logScriptCallPosition;
    setTimerScriptHooks(hooks);
}

