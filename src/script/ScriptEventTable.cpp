/*
 * Keeps one handler name per event kind and runs it on request. Names enter through set, which
 * fills empty slots, or through an applied read, which replaces the whole table; call then checks
 * the name, the object and the engine before it hands the Lua state to the caller's function,
 * which makes the actual call. write and read share one layout: a length, then that many bytes,
 * for each event in order.
 */
#include "script/ScriptEventTable.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <lua.hpp>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"

namespace {

bool validEvent(std::int32_t event) { return event >= 0 && event < S_EVENT_COUNT; }

}  // namespace

bool ScriptEventTable::set(std::int32_t event, const char* handler, const char* className, const char* objectName) {
    const char* text = handler ? handler : "";
    // Tested first, because the event indexes the array below.
    if (!validEvent(event))
        return engineLog().scriptError("Can't set event %s::[%s].%i to [%s]: invalid event", className, objectName,
                                       event, text);
    std::string& slot = events_[event];
    if (!slot.empty())
        return engineLog().scriptError("Can't set event %s::[%s].%s = [%s]: Already assigned to [%s]", className,
                                       objectName, scriptEventName(event), text, slot.c_str());
    if (!text[0])
        return engineLog().scriptError("Can't set event %s::[%s].%s to [%s]", className, objectName,
                                       scriptEventName(event), text);
    // The save stores a name behind a u16 length: a longer one would come
    // back cut.
    const std::size_t length = std::strlen(text);
    if (length > kMaxText16)
        return engineLog().scriptError("Can't set event %s::[%s].%s: function name of %zu characters, at most %zu",
                                       className, objectName, scriptEventName(event), length, kMaxText16);
    slot = text;
    return true;
}

// The pointer leads into the table itself, so an applied read can make it stale.
const char* ScriptEventTable::get(std::int32_t event) const {
    return validEvent(event) ? events_[event].c_str() : "";
}

bool ScriptEventTable::call(std::int32_t event, const char* className, const char* objectName, bool objectPresent,
                            const std::function<void(lua_State*, const char*)>& call) const {
    if (!validEvent(event)) return false;
    const std::string& handler = events_[event];
    // Comes before the object test, so an unset event on a null object stays silent.
    if (handler.empty()) return false;
    if (!objectPresent) return engineLog().error("Try to call NULL ptr event %s(%s NULL)", handler.c_str(), className);
    ScriptEngine* engine = gameCore.script;
    if (engine && engine->eventsBlocked) return false;
    if (!checkScriptFunction(handler.c_str())) return false;
    lua_State* state = engine && engine->context ? engine->context->state : nullptr;
    if (!state) return false;
    // A failed call leaves its error value on the stack: the stack is put
    // back to its height on every way out.
    const int top = lua_gettop(state);
    bool ok = true;
    // The function passed in may throw C++ exceptions; they end here as a logged false, so the
    // stack is still restored below. With a height of 3, an error value left at 4 is dropped.
    try {
        call(state, handler.c_str());
    } catch (...) {
        ok = engineLog().scriptError("Exception %s(%s* [%s]): Unknown", handler.c_str(), className, objectName);
    }
    lua_settop(state, top);
    return ok;
}

std::int32_t ScriptEventTable::write(DataStream& stream) const {
    std::int32_t total = 0;
    for (const std::string& name : events_) {
        // The same capped length is stored and written, so the reader stays in step with the
        // bytes. An unset handler is a length of 0 with nothing after it.
        const std::size_t length = std::min(name.size(), kMaxText16);
        if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(length)))) return total;
        if (length && !addField(total, stream.write(name.data(), static_cast<std::int32_t>(length))))
            return total;
    }
    return total;
}

std::int32_t ScriptEventTable::read(DataStream& stream, bool apply) {
    std::int32_t total = 0;
    // Names gather here first, so a block that breaks off halfway leaves the handlers untouched.
    std::string names[S_EVENT_COUNT];
    for (std::string& name : names) {
        std::uint16_t length = 0;
        if (!addField(total, readU16(stream, length))) return total;
        if (length == 0) continue;
        std::vector<char> bytes(length);
        if (!addField(total, readExact(stream, bytes.data(), length))) return total;
        name.assign(bytes.data(), length);
    }
    if (apply)
        for (int i = 0; i < S_EVENT_COUNT; ++i) events_[i] = std::move(names[i]);
    return total;
}
