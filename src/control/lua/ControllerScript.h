// Registration of the script class "Controller", the scripts' side of a
// model's movement controller.
#pragma once

#include <cstdint>

struct lua_State;
class Model;
class ModelController;
class ScriptEngine;

// Registers "Controller".
void registerControllerClass(lua_State* state, ScriptEngine& engine);
// Pushes the script value of a controller (a weak reference that expires
// with the controller) onto the Lua stack; nil for none.
void pushControllerScript(lua_State* state, ModelController* controller);

// Why a controller of the type could never move the model, or null when it
// can: a character walks by his physics model's controller capsule, a boat
// by its physics model's dynamic body; a position controller places the
// model itself. A character without any physics model is no refusal: his
// walks end at their first step. The scripts' calls that ask for a walk or
// a controller refuse such a model.
const char* movementRefusal(const Model& model, std::int32_t type);
