#include "control/lua/ControllerScript.h"

#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "control/Character.h"
#include "control/ModelController.h"
#include "control/PhysicsModel.h"
#include "foundation/Log.h"
#include "foundation/Math.h"
#include "model/Model.h"
#include "script/ScriptBinding.h"

const char* movementRefusal(const Model& model, std::int32_t type) {
    if (type != ModelController::TypeCharacter && type != ModelController::TypeBoat) return nullptr;
    const PhysicsModel* physics = model.attachedPhysics();
    // A character without any physics model is let be (he may be the main
    // character, heard and looked through): a walk of his ends at its first
    // step, which finds no physics.
    if (!physics) return type == ModelController::TypeBoat ? "it has no physics model" : nullptr;
    if (type == ModelController::TypeCharacter && !(physics->flags & kPhysicsModelController))
        return "its physics model has no controller capsule";
    if (type == ModelController::TypeBoat && physics->drivenActorIndex() < 0)
        return "its physics model has no dynamic body to drive";
    // A hull with nothing under it falls from the load on, while its model
    // stays where the scene put it until a drive takes it to the body: one
    // fallen as far as a character's fall is let go (the floor depth) would
    // take the model down with it and sail there, far below the scene.
    static_assert(Character::kFloorDepth == 20.0f, "the refusal names the depth");
    if (type == ModelController::TypeBoat && physics->drivenBodyFallenAway(model.worldMatrix, Character::kFloorDepth))
        return "its hull has fallen more than 20 m below the model";
    return nullptr;
}

namespace {

// "Controller": a weak reference to the controller; a method called after
// the model deleted it is a script error.
struct ControllerHandle {
    ScriptRef<ModelController> ref;
    ModelController& controller() const { return ref.require("Controller"); }
};

const char* controllerClassof(const ControllerHandle&) { return "Controller"; }
// The index is a whole number: NaN would be cast to the entry 0.
bool setCharacterSpeed(const ControllerHandle& h, double number, float value) {
    ModelController& controller = h.controller();
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, std::string("set speed of controller [") + controller.owner().getName() + "]"))
        return false;
    return controller.setCharacterSpeed(index, value);
}
bool isItem(const ControllerHandle& h) { return h.controller().isItem(); }
bool isCrouch(const ControllerHandle& h) { return h.controller().isCrouch(); }
bool isRun(const ControllerHandle& h) { return h.controller().isRun(); }
// Values that are not finite numbers are refused with the old ones kept: a
// save would hold them and its restore refuse them.
void setLimits(const ControllerHandle& h, float a, float b, float c) {
    ModelController& controller = h.controller();
    const float limits[3] = {a, b, c};
    if (!allFinite(limits, 3)) {
        engineLog().scriptError("Can't set limits of controller [%s]: (%f, %f, %f) are not all finite numbers",
                                controller.owner().getName(), a, b, c);
        return;
    }
    controller.setLimits(limits);
}
bool setEvent(const ControllerHandle& h, const char* event, const char* handler) {
    return h.controller().setEvent(event, handler);
}
bool stay(const ControllerHandle& h) { return h.controller().stay(); }
// The body a walk or a sail moves is out of the simulation (the scene's
// physics bodies hidden, the model hidden or carried): nothing would move
// it while it stays out.
const char* bodyOutOfWorld(const Model& model, std::int32_t type) {
    const PhysicsModel* physics = model.attachedPhysics();
    if (!physics) return nullptr;
    if (type == ModelController::TypeCharacter && !physics->actorInWorld(physics->controllerIndex))
        return "its controller capsule is out of the physics world";
    if (type == ModelController::TypeBoat && !physics->actorInWorld(physics->drivenActorIndex()))
        return "its hull is out of the physics world";
    return nullptr;
}

// A walk or a sail of a model its controller could never move is refused
// with one line: it would never end. So is one of a model whose body is
// out of the physics world. The one under way, if any, goes on.
bool canMove(const ModelController& controller, const char* target) {
    const char* why = movementRefusal(controller.owner(), controller.getType());
    if (!why) why = bodyOutOfWorld(controller.owner(), controller.getType());
    if (!why) return true;
    return engineLog().error("Model [%s] can't move to [%s]: %s", controller.owner().getName(), target ? target : "",
                             why);
}
bool go2waypoint(const ControllerHandle& h, const char* target) {
    ModelController& controller = h.controller();
    return canMove(controller, target) && controller.go2waypoint(target, false);
}
bool go2trajectory(const ControllerHandle& h, const char* waypoint) {
    ModelController& controller = h.controller();
    return canMove(controller, waypoint) && controller.go2trajectory(waypoint, 0);
}
bool follow2model(const ControllerHandle& h, const char* objectName, float nearDistance, float farDistance) {
    ModelController& controller = h.controller();
    const float distances[2] = {nearDistance, farDistance};
    if (!allFinite(distances, 2))
        return engineLog().scriptError("Can't follow [%s] with controller [%s]: distances (%f, %f) are not both "
                                       "finite numbers",
                                       objectName ? objectName : "", controller.owner().getName(), nearDistance,
                                       farDistance);
    // He closes in beyond the far distance and stops within the near one:
    // a near distance past the far one has no band between (a negative
    // one is refused by the follow itself).
    if (farDistance >= 0.0f && nearDistance > farDistance)
        return engineLog().scriptError("Can't follow [%s] with controller [%s]: the near distance %f must not be "
                                       "past the far distance %f",
                                       objectName ? objectName : "", controller.owner().getName(), nearDistance,
                                       farDistance);
    return canMove(controller, objectName) && controller.follow2model(objectName, nearDistance, farDistance);
}
std::string getState(const ControllerHandle& h, const char* attribute) {
    return h.controller().getCurrentState(attribute);
}
void setCrouch(const ControllerHandle& h, bool on) { h.controller().setCrouch(on); }
void flipCrouch(const ControllerHandle& h) { h.controller().flipCrouch(); }
void setItem(const ControllerHandle& h, bool on) { h.controller().setItem(on); }
void flipItem(const ControllerHandle& h) { h.controller().flipItem(); }
void setRun(const ControllerHandle& h, bool on) { h.controller().setRun(on); }
void flipRun(const ControllerHandle& h) { h.controller().flipRun(); }

}  // namespace

void registerControllerClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    module(state)[class_<ControllerHandle>("Controller")
                      .def("classof", &controllerClassof)
                      .def("setCharacterSpeed", &setCharacterSpeed)
                      .def("isItem", &isItem)
                      .def("isCrouch", &isCrouch)
                      .def("isRun", &isRun)
                      .def("setLimits", &setLimits)
                      .def("setEvent", &setEvent)
                      .def("stay", &stay)
                      .def("go2waypoint", &go2waypoint)
                      .def("go2trajectory", &go2trajectory)
                      .def("follow2model", &follow2model)
                      .def("getState", &getState)
                      .def("setCrouch", &setCrouch)
                      .def("flipCrouch", &flipCrouch)
                      .def("setItem", &setItem)
                      .def("flipItem", &flipItem)
                      .def("setRun", &setRun)
                      .def("flipRun", &flipRun)];
}

void pushControllerScript(lua_State* state, ModelController* controller) {
    if (!controller) {
        lua_pushnil(state);
        return;
    }
    luabind::object(state, ControllerHandle{ScriptRef<ModelController>(controller->lifeToken())}).push(state);
}
