#include "app/lua/WorldScript.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "app/ThisMainLoop.h"
#include "effects/lua/EffectsScripts.h"
#include "foundation/AppPaths.h"
#include "game/Y3SceneActionData.h"
#include "model/lua/ObjectScript.h"
#include "foundation/Log.h"
#include "foundation/RegistryKey.h"
#include "foundation/TimeCore.h"
#include "render/RenderCore.h"
#include "platform/Process.h"
#include "scene/CameraCore.h"
#include "scene/GameObject.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWorld.h"
#include "script/lua/TimerScript.h"
#include "ui/StillFrameData.h"
#include "ui/lua/UiScripts.h"

namespace {

// "Time" has no state of its own.
struct ScriptTime {};

constexpr std::size_t kClipboardLength = 1000;

// The script object of a scene object: a model is an "Object", lights,
// sprites and particles have handles of their own.
luabind::object scriptObject(lua_State* state, GameObject* object) {
    if (object && pushObjectScript(state, object)) {
        luabind::object result(luabind::from_stack(state, -1));
        lua_pop(state, 1);
        return result;
    }
    return effectScriptObject(state, object);
}

bool validWorldEvent(int event) { return event >= 0 && event < S_EVENT_COUNT; }

const char* worldClassof(const ScriptWorld&) { return "World"; }
const char* timeClassof(const ScriptTime&) { return "Time"; }

int getLight(const ScriptWorld&) { return gameCore.scene_getSkyLightMode(); }
// The modes are whole numbers: NaN or an endless number is refused here,
// before a cast could make it the mode 0 or the lowest integer.
void setLight(ScriptWorld&, double number) {
    std::int32_t mode = 0;
    if (wholeScriptNumber(number, mode, "set sky light mode")) gameCore.scene_setSkyLightMode(mode);
}
int getWeather(const ScriptWorld&) {
    const Scene* scene = gameCore.currentScene();
    return scene ? scene->skyWeather() : 0;
}
void setWeather(ScriptWorld&, double number) {
    std::int32_t weather = 0;
    if (wholeScriptNumber(number, weather, "set sky weather")) gameCore.scene_setSkyWeather(weather);
}
int getCamera(const ScriptWorld&) { return gameCore.cameraMode; }
void setCamera(ScriptWorld&, double number) {
    std::int32_t mode = 0;
    if (wholeScriptNumber(number, mode, "set game camera mode")) gameCore.setCameraMode(mode, CurrentTime(-1.0));
}
std::string getCameraMask(const ScriptWorld&) { return gameCore.cameraMask; }
void setCameraMask(ScriptWorld&, const char* mask) { gameCore.setCameraMask(mask); }
bool getPause(const ScriptWorld&) { return (gameCore.flags & kGameFlagPaused) != 0; }
void setPause(ScriptWorld&, bool on) { gameCore.pause(on); }
bool getPicker(const ScriptWorld&) { return false; }
void setPicker(ScriptWorld&, bool) {}
// The clipboard holds the scripts' narrow text in the engine's code page.
std::string getClipboard(const ScriptWorld&) {
    std::string text;
    if (!getClipboardText(text)) return "";
    if (text.size() > kClipboardLength) text.resize(kClipboardLength);
    return text;
}
void setClipboard(ScriptWorld&, const char* text) { setClipboardText(text ? text : ""); }

void quitGame(ScriptWorld&) {
    Log& log = engineLog();
    log.message("Called exit from script");
    gameCore.runState = 2;
    if (gameCore.mainLoop) gameCore.mainLoop->stopThread();
    log.info("Exit");
    log.flush();
}

// Event numbers, kinds and indexes are whole numbers: NaN or an endless
// number is refused before a cast could make it 0, a meaningful number.
bool setEvent(ScriptWorld& world, double number, const char* handler) {
    std::int32_t event = 0;
    if (!wholeScriptNumber(number, event, "set event class ScriptWorld::[world]")) return false;
    return world.setEvent(event, handler);
}

std::string getEvent(const ScriptWorld& world, double number) {
    std::int32_t event = 0;
    if (!wholeScriptNumber(number, event, "get event class ScriptWorld::[world]")) return "";
    if (!validWorldEvent(event)) {
        engineLog().scriptError("Can't get event %s::[%s].%i: invalid event", "class ScriptWorld", "world", event);
        return "";
    }
    return world.getEvent(event);
}

std::string locales(const ScriptWorld&) { return gameCore.paths ? gameCore.paths->get(PathLanguage) : ""; }

bool setCameraPose(ScriptWorld&, const char* waypoint, float value) {
    return gameCore.scene_setFixedCameraToWaypoint(waypoint, value);
}
// The first-person camera record belongs to the input core's camera code;
// the values have nowhere to go until it exists. What is no finite number is
// said, as every call that takes a number says it.
void setFpsPose(ScriptWorld&, double x, double y, double z) {
    for (double value : {x, y, z})
        if (!finiteScriptNumber(value, "set fps pose")) return;
}
void setFpsOffset(ScriptWorld&, double offset) { finiteScriptNumber(offset, "set fps offset"); }
bool setLightSet(ScriptWorld&, const char* name, const luabind::object&) { return gameCore.scene_setLightSet(0, name); }
// The third argument names the light area (kind 1) or the camera (kind 2).
bool setTriggerLightSet(ScriptWorld&, const char* name, double number, const luabind::object& target) {
    std::int32_t kind = 0;
    if (!wholeScriptNumber(number, kind, std::string("set scene lightset [") + (name ? name : "") + "]")) return false;
    const std::string text = luabind::type(target) == LUA_TSTRING ? luabind::object_cast<std::string>(target) : "";
    return gameCore.scene_setLightSet(kind, name, text.c_str());
}
// Screen actions answer their "none" values until scenes have screens.
std::string getActionModel(const ScriptWorld&) { return "none"; }
std::string getActionName(const ScriptWorld&) { return ""; }
bool getCursorInCurrentArea(const ScriptWorld&) { return false; }
// The action the camera holds as hovered, in the selected screen.
std::string getActionLayer(const ScriptWorld&) {
    Scene* scene = gameCore.currentScene();
    const CameraCore* camera = scene ? scene->camera() : nullptr;
    const ActionScreen* screen = camera && camera->screenAction >= 0 ? gameCore.scene_getActionsScreen() : nullptr;
    if (!screen || static_cast<std::size_t>(camera->screenAction) >= screen->actions.size()) return "none";
    return screen->actions[static_cast<std::size_t>(camera->screenAction)].name;
}
bool setMainCharacter(ScriptWorld&, const char* name) { return gameCore.scene_setMainCharacterByName(name); }

// Waypoints (kind 14) have no object array: they are counted and named
// from the scene's own, those of its file and then those made at run time.
constexpr int kWaypointKind = 14;
const Y3Pose* enumWaypoint(const Scene& scene, int index) {
    const auto& fixed = scene.staticWaypoints();
    if (index < 0) return nullptr;
    const auto at = static_cast<std::size_t>(index);
    if (at < fixed.size()) return fixed[at].get();
    return at - fixed.size() < scene.dynamicWaypoints.size() ? scene.dynamicWaypoints[at - fixed.size()].get()
                                                             : nullptr;
}
int enumObj(const ScriptWorld&, double kind) {
    std::int32_t type = 0;
    if (!wholeScriptNumber(kind, type, "enum objects")) return 0;
    if (const Scene* scene = gameCore.currentScene(); scene && type == kWaypointKind)
        return static_cast<int>(scene->staticWaypoints().size() + scene->dynamicWaypoints.size());
    const std::vector<GameObjectLink>* list = gameCore.scene_getObjectArray(static_cast<std::uint32_t>(type));
    return list ? static_cast<int>(list->size()) : 0;
}
std::string enumObjName(const ScriptWorld&, double kind, double number) {
    std::int32_t type = 0;
    std::int32_t index = 0;
    if (!wholeScriptNumber(kind, type, "enum obj name") || !wholeScriptNumber(number, index, "enum obj name"))
        return "INVALID";
    if (const Scene* scene = gameCore.currentScene(); scene && type == kWaypointKind) {
        if (const Y3Pose* waypoint = enumWaypoint(*scene, index - 1)) return waypoint->id;
        engineLog().error("Can't enum  obj name for index [%i]: INDEX IS INVALID", index - 1);
        return "INVALID";
    }
    return gameCore.scene_enumObjectName(index - 1, static_cast<std::uint32_t>(type));
}
int enumObjFind(const ScriptWorld&, double kind, const char* name) {
    std::int32_t type = 0;
    if (!wholeScriptNumber(kind, type, std::string("enum obj find [") + (name ? name : "") + "]")) return 0;
    return gameCore.scene_enumFind(name, static_cast<std::uint32_t>(type)) + 1;
}

luabind::object findObject(lua_State* state, const char* name) {
    Scene* scene = gameCore.currentScene();
    GameObject* model = scene ? scene->lookupModel(name) : nullptr;
    if (!model) engineLog().error("Can't find game object with name [%s]", name ? name : "");
    return scriptObject(state, model);
}
luabind::object worldObject(const ScriptWorld&, const char* name, lua_State* state) { return findObject(state, name); }
luabind::object worldLight(const ScriptWorld&, const char* name, lua_State* state) {
    Scene* scene = gameCore.currentScene();
    GameObject* found = scene ? scene->lookupLight(name) : nullptr;
    if (!found) engineLog().error("Can't find game light with name [%s]", name ? name : "");
    return scriptObject(state, found);
}
luabind::object worldParticle(const ScriptWorld&, const char* name, lua_State* state) {
    const std::uint32_t id = gameCore.scene_findParticle(name, true);
    return scriptObject(state, id && gameCore.currentScene() ? gameCore.currentScene()->lookupParticle(name) : nullptr);
}
luabind::object worldSprite(const ScriptWorld&, const char* name, lua_State* state) {
    GameObjectLink link;
    if (!gameCore.scene_findSprite(name, true, link)) return luabind::object();
    return scriptObject(state, gameCore.currentScene()->lookupSprite(name));
}

// A text first names the physics element to show or hide; anything else
// (nil, a number) leaves every element of the scene's physics models.
bool collision(ScriptWorld&, const luabind::object& element, bool visible) {
    if (luabind::type(element) != LUA_TSTRING) return gameCore.scene_setPhysicsElementsVisible(visible);
    const std::string name = luabind::object_cast<std::string>(element);
    return gameCore.scene_setPhysicsElementsVisible(visible, name.c_str());
}
bool testObjectAim(const ScriptWorld&, const char* name) {
    char text[128] = {};
    std::snprintf(text, sizeof(text), "aim_%s", name ? name : "");
    for (char* c = text; *c; ++c) *c = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    return gameCore.scene_findNearestWaypoint(text, nullptr) != nullptr;
}
bool cameraEffect(ScriptWorld&, const char* name) {
    CameraCore* camera = gameCore.scene_getCamera();
    if (!camera)
        return engineLog().error("Can't set effect [%s] to camera [%s]: Effect NOT found", name ? name : "", "");
    return camera->setEffect(name);
}
bool rain(ScriptWorld&, bool visible) { return gameCore.visible_rain(visible); }
bool buildRain(ScriptWorld&) { return gameCore.scene_generateRainMap(); }
bool catchAim(ScriptWorld&, const luabind::object&) { return gameCore.scene_updateAimPoint(nullptr); }
bool alignAim(ScriptWorld&, const luabind::object&, const luabind::object&) {
    return gameCore.scene_alignAimPoint(nullptr);
}
bool moveAim(ScriptWorld&, const luabind::object&, const luabind::object&, const luabind::object&) {
    return gameCore.scene_moveAimPoint(nullptr);
}
bool setGroupVisibility(ScriptWorld&, double kind, const char* text, bool visible) {
    std::int32_t type = 0;
    if (!wholeScriptNumber(kind, type, "set visibility of objects by name")) return false;
    return gameCore.customizeObjectsByName(static_cast<std::uint32_t>(type), text, nullptr, visible);
}
bool linkObjects(ScriptWorld&, const char* name, const char* parent, const char* bone) {
    Scene* scene = gameCore.currentScene();
    GameObject* model = scene ? scene->lookupModel(name) : nullptr;
    if (!model) {
        engineLog().error("Can't find game object with name [%s]", name ? name : "");
        return engineLog().error("Failed attach model [%s] to [%s->%s]", name ? name : "", parent ? parent : "",
                                 bone ? bone : "");
    }
    return false;  // linking to a parent or bone comes with the model code
}
bool unlinkObject(ScriptWorld&, const char* name) {
    Scene* scene = gameCore.currentScene();
    GameObject* model = scene ? scene->lookupModel(name) : nullptr;
    if (!model) {
        engineLog().error("Can't find game object with name [%s]", name ? name : "");
        return engineLog().error("Failed deattach model [%s]", name ? name : "");
    }
    model->link.clear();
    return true;
}

// The position of a named entity; false with a script error when the name
// has none.
bool entityPosition(const char* name, const char* invalid, float (&position)[3]) {
    Matrix34 pose = matrix34Identity();
    if (!gameCore.scene_getPose(name, 0, pose)) {
        engineLog().scriptError(invalid, name ? name : "");
        return false;
    }
    position[0] = pose.m[9];
    position[1] = pose.m[10];
    position[2] = pose.m[11];
    return true;
}
// The distance between two named entities, nil when either has no place: a
// distance from the origin would read as a real one.
luabind::object distanceToObject(ScriptWorld&, const char* first, const char* second, lua_State* state) {
    float a[3];
    float b[3];
    const bool firstFound = entityPosition(first, "Invalid arg1 [%s]: enter correct value", a);
    const bool secondFound = entityPosition(second, "Invalid arg2 [%s]: enter correct value", b);
    if (!firstFound || !secondFound) return luabind::object();
    const float dx = a[0] - b[0];
    const float dy = a[1] - b[1];
    const float dz = a[2] - b[2];
    return luabind::object(state, std::sqrt(dx * dx + dy * dy + dz * dz));
}
bool openWeb(ScriptWorld&, const char* address) {
    platform::openWebPage(address);
    return true;
}
// A loose texture file, registered in the render core's texture library
// under its file name without the extension; a missing file is reported.
bool importExternalTexture(ScriptWorld&, const char* path) {
    return gameCore.render && gameCore.render->textures.importExternalTexture(path, true);
}

// "light" is both a property (the sky light mode, a number) and a method
// (the light of a name). Both read the same member, so the property gives
// the number and numbers are made callable: world:light(name) calls the
// number with the world and the name, which finds the light. Calling any
// other number is the error Lua gives without this.
ScriptWorld* worldArgument(lua_State* state, int index) {
    if (lua_gettop(state) < index || !lua_isuserdata(state, index)) return nullptr;
    try {
        return luabind::object_cast<ScriptWorld*>(luabind::object(luabind::from_stack(state, index)));
    } catch (const luabind::cast_failed&) {
        return nullptr;
    }
}

int callNumber(lua_State* state) {
    ScriptWorld* world = worldArgument(state, 2);
    if (!world) return luaL_error(state, "attempt to call a number value");
    const char* name = lua_isstring(state, 3) ? lua_tostring(state, 3) : nullptr;
    const luabind::object light = worldLight(*world, name, state);
    if (light.is_valid())
        light.push(state);
    else
        lua_pushnil(state);
    return 1;
}

void makeNumbersCallable(lua_State* state) {
    lua_pushnumber(state, 0);
    lua_newtable(state);
    lua_pushcfunction(state, &callNumber);
    lua_setfield(state, -2, "__call");
    lua_setmetatable(state, -2);
    lua_pop(state, 1);
}

bool getTimePause(const ScriptTime&) { return gameCore.clocks && gameCore.clocks->gameTime.paused != 0; }
void setTimePause(ScriptTime&, bool on) {
    if (gameCore.clocks) gameCore.clocks->gameTime.paused = on ? 1 : 0;
}

}  // namespace

void registerWorldAndTime(lua_State* state, ScriptEngine& engine) {
    using namespace luabind;
    lua_pushinteger(state, onMouseOver);
    lua_setglobal(state, "onMouseOver");
    module(state)[(
        class_<ScriptWorld>("World")
            .enum_("GameObjectType")[(value("OBJ_PARTICLE", 0), value("OBJ_OBJECT", 1), value("OBJ_LIGHT", 9),
                                      value("OBJ_SPRITE", 11), value("OBJ_WAYPOINT", 14))]
            .enum_("CameraMode")[(value("Observer", 0), value("Game", 1), value("Dialog", 2),
                                  value("DialogCursor", 3), value("Fixed", 4), value("Movie", 5),
                                  value("Stillframe", 6), value("Editor", 7), value("Sprite", 9), value("Auto", 10))]
            .enum_("Weather")[(value("Clear", 0), value("Clouds", 1), value("Rain", 2), value("Fog", 3))]
            .enum_("TimeOfDay")[(value("Morning", 0), value("Day", 1), value("Evening", 2), value("Night", 3))]
            .def_readonly("time", &ScriptWorld::time)
            .def("classof", &worldClassof)
            // Also the method light(name): see callNumber.
            .property("light", &getLight, &setLight)
            .property("weather", &getWeather, &setWeather)
            .property("camera", &getCamera, &setCamera)
            .property("camera_mask", &getCameraMask, &setCameraMask)
            .property("pause", &getPause, &setPause)
            .property("picker_enable", &getPicker, &setPicker)
            .property("clipboard", &getClipboard, &setClipboard)
            .def("quitGame", &quitGame)
            .def("setEvent", &setEvent)
            .def("getEvent", &getEvent)
            .def("locales", &locales)
            .def("setCameraPose", &setCameraPose)
            .def("set_fps_pose", &setFpsPose)
            .def("set_fps_offset", &setFpsOffset)
            .def("setLightSet", &setLightSet)
            .def("setTriggerLightSet", &setTriggerLightSet)
            .def("getActionModel", &getActionModel)
            .def("getActionName", &getActionName)
            .def("getCursorInCurrentArea", &getCursorInCurrentArea)
            .def("getActionLayer", &getActionLayer)
            .def("setMainCharacter", &setMainCharacter)
            .def("enum_obj", &enumObj)
            .def("enum_obj_name", &enumObjName)
            .def("enum_obj_find", &enumObjFind)
            .def("object", &worldObject)
            .def("particle", &worldParticle)
            .def("sprite", &worldSprite)
            .def("collision", &collision)
            .def("testObjectAim", &testObjectAim)
            .def("camera_effect", &cameraEffect)
            .def("rain", &rain)
            .def("build_rain", &buildRain)
            .def("catchAim", &catchAim)
            .def("alignAim", &alignAim)
            .def("alignAim", &moveAim)
            .def("setGroupVisibility", &setGroupVisibility)
            .def("link_objects", &linkObjects)
            .def("unlink_object", &unlinkObject)
            .def("distance2object", &distanceToObject)
            .def("openWeb", &openWeb)
            .def("importExternalTexture", &importExternalTexture),
        class_<ScriptTime>("Time").def("classof", &timeClassof).property("pause", &getTimePause, &setTimePause))];
    globals(state)["world"] = engine.world();
    makeNumbersCallable(state);
    // Scripts reach the game time's pause through the global "time".
    globals(state)["time"] = ScriptTime{};
    // The scripts' scene timers are those of the scene current at each call.
    setSceneTimersProvider([] { return gameCore.scene_getTimers(); });
    // The scripts' still frames are the render core's.
    setStillFrameDataProvider([]() -> StillFrameData* {
        return gameCore.render ? &gameCore.render->stillFrames().data : nullptr;
    });
}
