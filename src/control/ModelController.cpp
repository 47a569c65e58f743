/*
 * Supplies what the concrete movement controllers share: a factory that turns a type code into a
 * controller, fallback bodies for operations a controller does not override, and helpers for event
 * names, control states and axes. The base constructor runs before the derived one and starts the
 * position smoother from the owner's world matrix, so that matrix must be in place before a
 * controller is made. The event and state helpers are static and work on handler slots or a
 * control block passed in by the caller. Setting a speed is where the base reaches down into a
 * derived class, whose table it finds by type code and cast.
 */
#include "control/ModelController.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "animation/AnimationControl.h"
#include "app/GameCore.h"
#include "control/BoatControl.h"
#include "control/Character.h"
#include "control/PositionController.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "script/ScriptEngine.h"

namespace {

// Called before the error itself, so that the script position precedes the message it belongs to;
// without a script engine it writes nothing.
void logScriptCallPosition() {
    if (gameCore.script) gameCore.script->logCallPosition();
}

// At most 127 characters of the text, lower-cased.
void lowerName(char (&out)[128], const char* text) {
    // The zero fill also ends the string: the loop stops at index 126 at the latest, and a null
    // text leaves an empty name.
    std::memset(out, 0, sizeof(out));
    for (std::size_t i = 0; text && i < sizeof(out) - 1 && text[i]; ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
}

// The position here is the slot number in a controller's handler array, so reordering these names
// would send handlers to the wrong event.
const char* const kEventNames[3] = {"onmovedone", "onbeforemovedone", "onactiondone"};

}  // namespace

// Each row of the matrix is one model axis in world space, so the result is the sum of the rows
// weighted by displacement and scale. With unrotated axes and a scale of 2 along x, (3, 0, 0)
// becomes (6, 0, 0). The translation is left out, because this is an offset and not a point.
void ModelController::localToWorld(const float* displacement, float* world) const {
    const Model& model = owner();
    // Cleared before displacement is read, so the two arrays must not overlap.
    for (int k = 0; k < 3; ++k) world[k] = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        for (int k = 0; k < 3; ++k) world[k] += displacement[axis] * model.worldMatrix.m[axis * 3 + k] * model.scale[axis];
}

bool ModelController::storeEventHandler(char (&handlers)[3][128], const char* event, const char* handler) {
    char name[128];
    lowerName(name, event);
    for (int slot = 0; slot < 3; ++slot)
        if (std::strcmp(name, kEventNames[slot]) == 0) {
            // A null handler empties the slot. "OnMoveDone", for example, is lowered to
            // "onmovedone" and fills slot 0.
            copyName(handlers[slot], sizeof(handlers[slot]), handler ? handler : "");
            return true;
        }
    return engineLog().error("Controller not support event with name [%s]", event ? event : "");
}

std::string ModelController::controlStateName(const AnimationControl& block, const char* attribute,
                                              const char* unsupported) {
    Log& log = engineLog();
    // A missing attribute logs one message, an unknown name two.
    if (!attribute || !attribute[0]) {
        log.error("%s", unsupported);
        return "";
    }
    char name[128];
    lowerName(name, attribute);
    // Names and states share the category index, so the place where the name matches also selects
    // the state to read.
    for (std::int32_t category = 0; category < kAnimationControlCategories; ++category)
        if (std::strcmp(name, kAnimationControlCategoryNames[category]) == 0)
            return animationControlValueName(category, block.state(category));
    log.error("Invalid CONTROLLER_ATTRIBUTES map name [%s]", attribute);
    log.error("%s", unsupported);
    return "";
}

// The allocations do not throw, so null can also mean that memory ran out, not just an unknown
// type.
std::unique_ptr<ModelController> ModelController::create(Model& owner, std::int32_t type) {
    switch (type) {
        case TypeCharacter:
            return std::unique_ptr<ModelController>(new (std::nothrow) Character(owner));
        case TypeBoat:
            return std::unique_ptr<ModelController>(new (std::nothrow) BoatControl(owner));
        case TypePosition:
            return std::unique_ptr<ModelController>(new (std::nothrow) PositionController(owner));
        default:
            return nullptr;
    }
}

ModelController::ModelController(Model& owner) : owner_(&owner) {
    positionSmoother.setStages(2, 0.05f, 0.05f);
    // Elements 9 to 11 of the matrix hold the translation, after the three axis rows.
    resetPositionSmoother(owner.worldMatrix.m + 9, CurrentTime(-1.0).game.time);
}

ModelController::~ModelController() { positionSmoother.release(); }

void ModelController::resetPositionSmoother(const float* position, double time) {
    positionSmoother.reset(position, time);
}

bool ModelController::setEvent(const char*, const char*) {
    return engineLog().error("Controller not support optional EVENTS");
}

// Unlike the refusing defaults, this succeeds silently: an action that ends without a handler is
// no error.
bool ModelController::onActionDone(const char*) { return true; }

std::string ModelController::getCurrentState(const char*) {
    engineLog().error("Controller NOT support getCUrrentState()");
    return "";
}

void ModelController::run(std::int32_t) { engineLog().error("Controller NOT support RUN"); }

bool ModelController::EyeGET(Matrix34&) { return engineLog().error("Controller NOT support EyeGET method()"); }

bool ModelController::stay() { return engineLog().error("Controller NOT support NONE target type"); }

bool ModelController::go2waypoint(const char*, bool) {
    return engineLog().error("Controller NOT support WAYPOINT target type");
}

bool ModelController::follow2model(const char*, float, float) {
    return engineLog().error("Controller NOT support FOLLOW target type");
}

bool ModelController::go2trajectory(const char*, std::int32_t) {
    return engineLog().error("Controller NOT support TRAJECTORY target type");
}

// From here on the defaults are silent: an input or limit that a controller does not override is
// dropped without a message.
float ModelController::getEyeHeight(bool) { return 0.0f; }
void ModelController::addPosition(Matrix34&) {}
void ModelController::setLimits(const float*) {}
void ModelController::onLookMotion(float, float, float) {}
void ModelController::setForwardKey(bool) {}
void ModelController::setBackwardKey(bool) {}
void ModelController::setLeftKey(bool) {}
void ModelController::setRightKey(bool) {}
void ModelController::setCrouch(bool) {}
void ModelController::setItem(bool) {}
void ModelController::setRun(bool) {}
void ModelController::setAutoWalk(bool) {}

bool ModelController::setCharacterSpeed(CONTROLLER_FPS_SETUP index, float value) {
    Log& log = engineLog();
    const std::int32_t type = getType();
    float* table = nullptr;
    std::int32_t entries = 0;
    // The concrete class is checked as well as the type code, so that a
    // controller answering a code it does not own never has its memory
    // taken for a speed table.
    if (type == TypeCharacter) {
        if (auto* character = dynamic_cast<Character*>(this)) {
            table = character->speeds;
            entries = Character::kSpeedEntries;
        }
    } else if (type == TypeBoat) {
        if (auto* boat = dynamic_cast<BoatControl*>(this)) {
            table = boat->speeds;
            entries = BoatControl::kSpeedEntries;
        }
    }
    // Tested before the index, because entries is still 0 here and every index would otherwise be
    // reported as the fault.
    if (!table) {
        logScriptCallPosition();
        return log.error("Invalid controller type");
    }
    // The table's own size matters for a boat: its last index is 7, so 8 passes the fixed limit
    // but is refused by entries.
    if (index < 0 || index > 8 || index >= entries) {
        logScriptCallPosition();
        return log.error("Invalid controller speed target type %i", index);
    }
    // A speed that is not a number would carry the model off to no place.
    if (!std::isfinite(value)) {
        logScriptCallPosition();
        return log.error("Can't set controller speed [%i] to [%f]: not a number", index, static_cast<double>(value));
    }
    // A speed is how far the model goes in a second: one below 0 would walk
    // it backwards against its own animation.
    if (value < 0.0f) {
        logScriptCallPosition();
        return log.error("Can't set controller speed [%i] to [%f]: a speed is not below 0", index,
                         static_cast<double>(value));
    }
    // Reached only after every check has passed, so a refused call leaves the previous speed in
    // force; 0 is accepted.
    table[index] = value;
    if (type == TypeCharacter)
        log.message("Set character [%s] speed [%i] to [%f]", owner_->getName(), index, static_cast<double>(value));
    else
        log.message("Set boat [%s] speed [%i] to [%f]", owner_->getName(), index, static_cast<double>(value));
    return true;
}
