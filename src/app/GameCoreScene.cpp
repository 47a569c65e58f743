// The game core's services on the current scene: every call finds the
// current scene of the save game again, so a service acts on the scene that
// is current at that moment, and answers a neutral value with its message
// when there is none.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "control/PhysicsCore.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "control/PhysicsModel.h"
#include "control/PhysicsScene.h"
#include "effects/Particle.h"
#include "effects/Sprite.h"
#include "effects/Y3Sky.h"
#include "game/Dialog.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"
#include "model/Model.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "scene/GameObject.h"
#include "scene/ObjectRepository.h"
#include "scene/CameraCore.h"
#include "scene/CameraStack.h"
#include "scene/Scene.h"
#include "scene/Trigger.h"
#include "scene/Y3Pose.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundCore.h"
#include "sound/SoundSettings.h"

namespace {

// The scene, or null after the message (when one is given).
Scene* sceneOr(const char* message) {
    // Asked afresh on each call, so the pointer is good for the call at hand and should not be
    // kept across a scene change. With a null message the lookup stays silent.
    Scene* scene = gameCore.currentScene();
    if (!scene && message) engineLog().error("%s", message);
    return scene;
}

// A missing object repository, a link with index 0 and a link whose object the repository no
// longer returns give the same null, so callers need one test only. Services resolve links at the
// moment of use instead of holding object pointers.
GameObject* resolve(GameObjectLink link) {
    return gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
}

// The name cut to 127 characters and lowered, as scene names are stored.
std::string loweredName(const char* name) {
    // A null name becomes an empty string here, so callers may pass a script's argument straight
    // through and test for empty afterwards.
    std::string text(name ? name : "");
    if (text.size() > 127) text.resize(127);
    // The step through unsigned char matters: where char is signed, a byte such as 0xE4 would
    // reach tolower as a negative number, which the C library does not define.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Answers 0 for null. As resolve refuses a link with index 0, that value can travel back through
// the services as "no object" without a separate flag.
std::uint32_t handleOf(const GameObject* object) { return object ? object->id & kGameObjectHandleMask : 0; }

// An object that a command does not support: the type name and its name.
// A command the object's type does not take; format is the command's message.
bool unsupported(const GameObject* object, const char* format) {
    // The format must hold exactly two %s, first for the type name and then for the object's name.
    // The log call's result is the refusal, so callers can return this directly.
    return engineLog().error(format, gameObjectTypeName(object->getType()), object->getName());
}

}  // namespace

// Null both without a save game and with a save game that has no current scene; the services do
// not tell the two apart.
Scene* GameCore::currentScene() const { return game ? game->currentScene() : nullptr; }

// The order is scene, drawable model, physics, and only then the scene's own choice, so a refusal
// here leaves the present main character in place. A link that is no Model skips both damage
// checks and is judged by the scene.
bool GameCore::scene_setMainCharacter(GameObjectLink link) {
    Scene* scene = sceneOr("Can't set main character: load scene first");
    if (!scene) return false;
    // A model whose resource the packages hold but can't read is hidden:
    // as the main character he would walk unseen. One whose physics
    // description they hold but can't read (its header gone, cut or
    // damaged) has no physics model, so no character controller: he could
    // never move. Either is refused, as a restore of him is. A model made
    // without any description is still taken.
    auto* model = dynamic_cast<Model*>(resolve(link));
    // Tested before physics, so a model with both kinds of damage is reported once, for its
    // resource.
    if (model && model->resourceDamaged())
        return engineLog().error("Can't set main character: main character [%s] can't be drawn: model [%s] can't be "
                                 "read",
                                 model->getName(), model->recordName());
    // The description is looked at only when the model has no physics attached. A model with
    // working physics therefore passes without that lookup, and without a physics core the test is
    // skipped altogether.
    if (model && physics && !model->attachedPhysics() &&
        PhysicsScene::descriptionDamaged(physics->modelData(), model->recordName()))
        return engineLog().error("Can't set main character: main character [%s] without physics: physics model [%s] "
                                 "can't be read",
                                 model->getName(), model->recordName());
    return scene->setMainCharacter(link);
}

// Finds the model by name and hands it to scene_setMainCharacter as a link, so the damage checks
// there hold for both ways of choosing. A name that is not found logs two lines, first the failed
// search and then the failed command.
bool GameCore::scene_setMainCharacterByName(const char* name) {
    Scene* scene = currentScene();
    GameObject* model = scene ? scene->lookupModel(name) : nullptr;
    if (!model) {
        engineLog().error("Can't find game object with name [%s]", name ? name : "");
        return engineLog().error("Can't set main character to object [%s]: Object NOT found", name ? name : "");
    }
    return scene_setMainCharacter(GameObjectLink::fromObject(model));
}

GameObjectLink GameCore::scene_getMainCharacter() {
    Scene* scene = sceneOr("Can't get main character: load scene first");
    return scene ? scene->mainCharacter : GameObjectLink{};
}

// The message is for a missing scene or main character only. A character that is no Model, or a
// model without a controller, answers null silently. The model keeps ownership of the controller,
// so the caller must not delete it.
ModelController* GameCore::scene_getMainController() {
    Scene* scene = currentScene();
    if (!scene || !resolve(scene->mainCharacter)) {
        engineLog().error("Can't get main controller: Set main character first");
        return nullptr;
    }
    auto* model = dynamic_cast<Model*>(resolve(scene->mainCharacter));
    return model ? model->controller.get() : nullptr;
}

bool GameCore::scene_isDialogActive() {
    Scene* scene = currentScene();
    auto* dialog = scene ? dynamic_cast<Dialog*>(resolve(scene->mainDialog)) : nullptr;
    // A dialog object can exist without playing: it counts as active only from phrase index 0
    // upwards, and a negative index means no phrase is running.
    return dialog && dialog->phraseIndex >= 0;
}

bool GameCore::onScreenSwitched() {
    if (!currentScene()) return engineLog().error("Invalid screen switch signal");
    if (debugFlags & DebugCameraLog) engineLog().message("Switch current screen to [%s]", scene_getActionsName());
    return true;
}

bool GameCore::onMainCharacterSelected() {
    // The character chosen so far stops being the main character.
    Scene* scene = currentScene();
    GameObject* character = scene ? resolve(scene->mainCharacter) : nullptr;
    // The cast of a null character gives null too, so with no main character neither branch runs
    // and the answer is still true.
    if (auto* model = dynamic_cast<Model*>(character)) model->setMainCharacter(false);
    else if (character) engineLog().message("Select main character [%s]", character->getName());
    return true;
}

// Counterpart of onMainCharacterSelected: that one takes the mark off the old character, this one
// puts it on the character the scene now holds. It must therefore run after the scene's
// mainCharacter has been changed.
bool GameCore::scene_resetMainCharacterView() {
    Scene* scene = currentScene();
    GameObject* character = scene ? resolve(scene->mainCharacter) : nullptr;
    if (!character) return false;
    auto* model = dynamic_cast<Model*>(character);
    if (model) model->setMainCharacter(true);
    // The views start over behind the new main character's facing.
    if (input) input->resetView(CurrentTime(-1.0));
    // Still the main character: its footsteps and tracking go on, only
    // the player cannot steer it, so the choice answers false.
    if (!model || !model->controller)
        return engineLog().error("Main character without controller: Attach conroller first");
    return true;
}

CameraCore* GameCore::scene_getCamera(const char* name) {
    Scene* scene = currentScene();
    // While the game is loading no camera is handed out, even if the scene exists. Camera commands
    // and the %camera% pose then fail quietly, as nothing is logged here.
    if (!scene || (game && game->loading)) return nullptr;
    // Null and empty names both mean the scene's present camera; any other name is searched for
    // among the scene's cameras.
    if (name && *name) return scene->findCamera(name);
    return scene->camera();
}

bool GameCore::scene_setFixedCameraToWaypoint(const char* waypoint, float value) {
    if (!std::isfinite(value))
        return engineLog().error("Can't setup fixed camera position to camera waypoint [%s]: value %f is no finite number",
                                 waypoint ? waypoint : "", static_cast<double>(value));
    if (scene_findWaypointOfKind(waypoint, 3)) return true;
    return engineLog().error("Can't setup fixed camera position to camera waypoint [%s]: Waypoint not found",
                             waypoint ? waypoint : "");
}

// The arguments change places on the way: the camera comes first here, but second in
// scene_cameraStackText.
bool GameCore::scene_cameraStackCommand(const char* camera, const char* argument) {
    return scene_cameraStackText(argument, camera);
}

// Works in three stages: find the camera, parse the text into a local stack, play it. A failed
// stage stops the later ones, and the stack is cleared on each path after parsing, whether or not
// it was played.
bool GameCore::scene_cameraStackText(const char* text, const char* camera, bool checked) {
    CameraCore* target = scene_getCamera(camera);
    if (!target) return false;
    CameraStack stack;
    const char* missing = nullptr;
    const bool parsed = stack.parseCommands(text);
    // The assignment inside the condition is intended: missing receives the name of the first
    // absent waypoint the camera reports, or stays null. It is asked only for text that parsed and
    // only when checked is set, and a name found here keeps the whole command from playing.
    if (parsed && checked && (missing = target->missingWaypoint(stack)))
        engineLog().scriptError("Can't find camera with name [%s]: camera command [%s] refused", missing, text);
    const bool played = parsed && !missing && target->playStack(stack, false);
    stack.clear();
    return played;
}

// Tries the sources in a fixed order: the camera keyword, then an object or one of its bones, then
// a waypoint. Once an object is found, its answer is final: a missing bone or a failed matrix does
// not go on to the waypoints.
bool GameCore::scene_getPose(const char* entity, std::uint32_t, Matrix34& out) {
    const std::string name = loweredName(entity);
    if (name == "%camera%") {
        CameraCore* camera = scene_getCamera();
        if (!camera) return false;
        out = camera->pose;
        return true;
    }
    if (name.empty()) return engineLog().error("Can't map entity pose [%s]", name.c_str());
    // The part before the colon names the object and the part after it the bone: "guard:head" has
    // its colon at 5, giving "guard" and, from position 6, "head". Without a colon the position is
    // npos, and substr then returns the whole name.
    const std::size_t colon = name.find(':');
    const std::string objectName = name.substr(0, colon);
    // While a dialog plays, names resolve through its aliases; a name that
    // is neither an alias nor a particle or object of the scene (a
    // waypoint's) goes on to the waypoints without an alias made for it,
    // which would log a missing object and be kept with the dialog.
    const GameObjectLink found{scene_findObject(objectName.c_str(), false)};
    // The order of the tests keeps the lookups cheap and silent: outside a dialog none of them
    // runs, and both searches are told not to log. The alias is asked for only after one test has
    // shown that the name means something to the scene or the dialog.
    const bool aliased = scene_isDialogActive() &&
                         (found.value != 0 || scene_findParticle(objectName.c_str(), false) != 0 ||
                          scene_dialogHasAlias(objectName.c_str()));
    // Without a dialog the link is just the model search's result, so a particle's name resolves
    // to an object only through the dialog's aliases.
    const GameObjectLink link = aliased ? scene_dialogAlias(objectName.c_str(), 0) : found;
    if (GameObject* object = resolve(link)) {
        if (colon == std::string::npos) return object->getWorldMatrix(out);
        const std::string bone = name.substr(colon + 1);
        const std::int32_t index = object->findBone(bone.c_str());
        if (index < 0)
            return engineLog().error("get_pose: Can't find bone [%s] in model [%s]", bone.c_str(), object->getName());
        return object->getBoneWorldMatrix(index, out);
    }
    // Waypoints are searched with the full name, colon included, not with the object part. Testing
    // the scene first avoids the extra message scene_findWaypoint would log without one, leaving
    // the single error below.
    if (Y3Pose* waypoint = currentScene() ? scene_findWaypoint(name.c_str()) : nullptr) {
        out = waypoint->pose;
        return true;
    }
    return engineLog().error("Can't find object or waypoint position with name [%s]", name.c_str());
}

std::uint32_t GameCore::scene_findObject(const char* name, bool log) {
    Scene* scene = currentScene();
    GameObject* object = scene ? scene->lookupModel(name) : nullptr;
    if (!object && log) engineLog().error("Can't find game object with name [%s]", name ? name : "");
    return handleOf(object);
}

std::uint32_t GameCore::scene_findParticle(const char* name, bool log) {
    Scene* scene = currentScene();
    GameObject* object = scene ? scene->lookupParticle(name) : nullptr;
    if (!object && log) engineLog().error("Can't find particle with name [%s]", name ? name : "");
    return handleOf(object);
}

// The out link is written on both paths. When nothing is found it becomes the zero link, so a
// value the caller had there earlier does not survive a failed search.
bool GameCore::scene_findSprite(const char* name, bool log, GameObjectLink& out) {
    Scene* scene = currentScene();
    GameObject* object = scene ? scene->lookupSprite(name) : nullptr;
    out = GameObjectLink{handleOf(object)};
    if (!object && log) engineLog().error("Can't find game sprite with name [%s]", name ? name : "");
    return object != nullptr;
}

GameObject* GameCore::scene_findLight(const char* name, bool log) {
    Scene* scene = currentScene();
    GameObject* object = scene ? scene->lookupLight(name) : nullptr;
    if (!object && log) engineLog().error("Can't find game light with name [%s]", name ? name : "");
    return object;
}

// The trigger list answers a position, with a negative number for not found. This turns it into
// the handle's index: position 2 gives the index held in handles()[2], and not found gives 0, the
// index that resolve treats as no object.
std::int32_t GameCore::scene_findTrigger(const char* name) {
    Scene* scene = currentScene();
    if (!scene) return 0;
    const std::int32_t index = scene->triggers->findTrigger(name);
    return index < 0 ? 0 : static_cast<std::int32_t>(scene->triggers->handles()[static_cast<std::size_t>(index)].index());
}

const char* GameCore::scene_modelTriggerName(const char* model) {
    if (!currentScene()) return "";
    return SceneTriggers::makeCaretName(model);
}

GameObject* GameCore::scene_addModelTrigger(const char* name, const Matrix34& pose) {
    Scene* scene = sceneOr("Can't add model trigger: load scene first");
    if (!scene) return nullptr;
    TriggerDescription description;
    description.name = name;
    description.pose = pose;
    // The action mode is the caret character, which goes with the caret names that
    // scene_modelTriggerName makes.
    description.actionMode = '^';
    return scene->triggers->addModelTrigger(description);
}

GameObject* GameCore::scene_createParticle(const char* effect, const char* name, const Matrix34& pose) {
    Scene* scene = sceneOr("Can't create particle: load scene first");
    // The scene takes the name first and the effect second, the reverse of this service's own
    // order. scene_createModel passes its arguments on unchanged, so the two calls are easy to
    // confuse.
    return scene ? scene->createParticle(name, effect, pose) : nullptr;
}

// Lights are not made here by this build's scenes.
GameObject* GameCore::scene_addLight(const char*, const char*, const Matrix34&) { return nullptr; }

GameObject* GameCore::scene_createModel(const char* resource, const char* name, const Matrix34& placement,
                                        std::uint32_t flags) {
    Scene* scene = sceneOr("Can't create model: load scene first");
    return scene ? scene->createModel(resource, name, placement, flags) : nullptr;
}

// Never answers null. Each failure has its own text, so the result can be printed directly, but a
// caller must not take one of these texts for a real dialog's name.
const char* GameCore::scene_dialogName(std::int32_t index) {
    Scene* scene = currentScene();
    if (!scene) return "NULL SCENE PTR";
    // The negative test comes first, as the index is converted to an unsigned size below, where -1
    // would turn into a huge position.
    if (index < 0 || index >= static_cast<std::int32_t>(scene->dialogs.size())) return "INVALID DIALOG INDEX";
    GameObject* dialog = resolve(scene->dialogs[static_cast<std::size_t>(index)]);
    return dialog ? dialog->getName() : "NULL DIALOG PTR";
}

// Asking for an alias can add one to the dialog. Where a lookup must leave the dialog as it is,
// use scene_dialogHasAlias first, as scene_getPose does.
GameObjectLink GameCore::scene_dialogAlias(const char* name, std::int32_t) {
    Scene* scene = currentScene();
    auto* dialog = scene ? dynamic_cast<Dialog*>(resolve(scene->mainDialog)) : nullptr;
    return dialog ? dialog->addAlias(name) : GameObjectLink{};
}

bool GameCore::scene_dialogHasAlias(const char* name) {
    Scene* scene = currentScene();
    auto* dialog = scene ? dynamic_cast<Dialog*>(resolve(scene->mainDialog)) : nullptr;
    return dialog && dialog->hasAlias(name);
}

// Answers the scene's own list, not a copy. The pointer ends with the scene, and objects added or
// removed while a caller walks the list can upset the walk; customizeObjectsByName copies it for
// this reason.
const std::vector<GameObjectLink>* GameCore::scene_getObjectArray(std::uint32_t type) {
    Scene* scene = currentScene();
    if (!scene) return nullptr;
    switch (type) {
    case ObjectParticle: return &scene->particles;
    case ObjectModel: return &scene->models;
    case ObjectSprite: return &scene->sprites;
    case ObjectLight: return &scene->lights;
    default: return nullptr;
    }
}

std::int32_t GameCore::scene_enumFind(const char* name, std::uint32_t type) {
    const std::string wanted = loweredName(name);
    // Waypoints have no list here, so for this type the answer is only found or not: 0 does not
    // mean a position and must not be passed to scene_enumObjectName.
    if (type == 14) return scene_findWaypointOfKind(wanted.c_str(), 0) ? 0 : -1;
    const std::vector<GameObjectLink>* list = scene_getObjectArray(type);
    if (!list) {
        engineLog().error("Can't enum  obj find [%s]: requested type is empty", wanted.c_str());
        return -1;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        const GameObject* object = resolve((*list)[i]);
        // The first match wins when names repeat. Only the wanted name is lowered; the object's
        // name is compared as it stands. Links that no longer resolve are skipped but still count,
        // so the index fits the list as scene_enumObjectName reads it.
        if (object && wanted == object->getName()) return static_cast<std::int32_t>(i);
    }
    return -1;
}

const char* GameCore::scene_enumObjectName(std::int32_t index, std::uint32_t type) {
    const std::vector<GameObjectLink>* list = scene_getObjectArray(type);
    if (!list) {
        engineLog().error("Can't enum  obj name for index [%i]", index);
        return "INVALID";
    }
    if (index < 0 || index >= static_cast<std::int32_t>(list->size())) {
        engineLog().error("Can't enum  obj name for index [%i]: INDEX IS INVALID", index);
        return "INVALID";
    }
    const GameObject* object = resolve((*list)[static_cast<std::size_t>(index)]);
    // "NULL" marks a valid position whose object is gone, while "INVALID" above marks a bad type
    // or index, so a caller can tell an emptied slot from the end of the list.
    return object ? object->getName() : "NULL";
}

Y3Pose* GameCore::scene_findWaypoint(const char* name) {
    Scene* scene = sceneOr("Can't search waypoints: Create scene first");
    return scene ? scene->findWaypoint(name) : nullptr;
}

Y3Pose* GameCore::scene_findWaypointOfKind(const char* name, std::int32_t kind) {
    Scene* scene = sceneOr("Can't search waypoints: Create scene first");
    return scene ? scene->searchWaypoints(name, kind) : nullptr;
}

Y3Pose* GameCore::scene_findNearestWaypoint(const char* name, const float* position) {
    Scene* scene = sceneOr("Can't search nearest waypoints: Create scene first");
    // A null position answers null without a message; only a missing scene is logged.
    return scene && position ? scene->searchNearestWaypoints(name, position) : nullptr;
}

bool GameCore::teleportObject(GameObjectLink link, const char* waypoint, float offset) {
    GameObject* object = resolve(link);
    if (!object) return engineLog().error("Can't teleport zero object");
    // The type decides which class takes the command. Sounds use the waypoint alone; the offset
    // reaches particles only.
    switch (object->getType()) {
    case ObjectSound: {
        auto* sound = dynamic_cast<Sound*>(object);
        return sound && sound->teleport(waypoint);
    }
    case ObjectParticle: return static_cast<Particle*>(object)->teleport(waypoint, offset);
    case ObjectModel: return false;  // its teleport comes with its code
    default: return unsupported(object, "Object type [%s] (%s) not support teleport command");
    }
}

bool GameCore::customizeObject(GameObjectLink link, const char* element, bool) {
    GameObject* object = resolve(link);
    if (!object) return engineLog().error("Can't customize zero object");
    // Models have no elements yet, so no element is ever found; the model
    // resource's name comes with the model code.
    if (object->getType() == ObjectModel)
        return engineLog().error("Can't find element with name [%s] in model [%s] object [%s]",
                                 element ? element : "", "", object->getName());
    if (object->getType() == ObjectSprite) return false;
    return unsupported(object, "Object type [%s] (%s) not support customize command");
}

bool GameCore::customizeObjectsByName(std::uint32_t type, const char* namePart, const char* element, bool show) {
    const char* part = namePart ? namePart : "";
    const std::vector<GameObjectLink>* list = scene_getObjectArray(type);
    if (!list)
        return engineLog().error("Can't customize objects with name part [%s]: %s", part,
                                 currentScene() ? "no objects of the requested type" : "no current scene");
    // The loop walks a copy of the links, so a change to the scene's list meanwhile cannot
    // invalidate it. Each link is resolved again at its turn, and one whose object has gone is
    // passed over.
    const std::vector<GameObjectLink> handles = *list;
    bool found = false;
    for (GameObjectLink link : handles) {
        const GameObject* object = resolve(link);
        // The part may stand anywhere in the name and its case counts: "door" fits both "door_01"
        // and "backdoor" but not "Door". An empty or null part fits every name.
        if (!object || !std::strstr(object->getName(), part)) continue;
        found = true;
        customizeObject(link, element, show);
    }
    // Nothing of that name part changes nothing: said, not answered as done.
    if (!found)
        return engineLog().error("Can't customize objects with name part [%s]: no object of type [%u] has it", part,
                                 type);
    // True says that at least one name matched. The answers of the single customizeObject calls
    // are not gathered, so their failures show only in the log.
    return true;
}

bool GameCore::resetObject(GameObjectLink link) {
    GameObject* object = resolve(link);
    if (!object) return engineLog().error("Can't reset zero object");
    if (object->getType() == ObjectParticle) {
        static_cast<Particle*>(object)->restart(CurrentTime(-1.0));
        return true;
    }
    return unsupported(object, "Object type [%s] (%s) not support reset command");
}

bool GameCore::setObjectPlay(GameObjectLink link, bool play) {
    GameObject* object = resolve(link);
    if (!object) return engineLog().error("Can't change play for zero object");
    // The particle knows paused rather than playing, so the flag is turned round: play true means
    // paused false.
    if (object->getType() == ObjectParticle) return static_cast<Particle*>(object)->setPaused(!play, false);
    return unsupported(object, "Object type [%s] (%s) not support customize command");
}

bool GameCore::linkObjects(GameObjectLink slave, GameObjectLink master) {
    GameObject* object = resolve(slave);
    if (!object) return engineLog().error("Can't link game objects: set slave model first");
    // Only the slave has to exist. A master that does not resolve is passed on as null, and the
    // identity matrix means no offset is added between the two.
    return object->link.set(nullptr, resolve(master), matrix34Identity());
}

// Answers whether the object may be shown with the sprite named after the selected actions screen.
// True is the default: without a sprite, without an object, or for types other than particles and
// models there is no hide list to consult. False comes only from a handle found in the fitting
// list.
bool GameCore::scene_attachSprite(GameObjectLink link) {
    Scene* scene = currentScene();
    GameObject* found = scene ? scene->lookupSprite(scene_getActionsName()) : nullptr;
    GameObject* object = resolve(link);
    if (!found || found->getType() != ObjectSprite || !object) return true;
    const auto* sprite = static_cast<const Sprite*>(found);
    const std::vector<std::uint32_t>* hidden = nullptr;
    if (object->getType() == ObjectParticle) hidden = &sprite->hideParticles;
    else if (object->getType() == ObjectModel) hidden = &sprite->hideObjects;
    if (!hidden) return true;
    // The hide lists hold bare handles, so the link's upper eight bits are dropped before
    // comparing: 0x05000012 is searched for as 0x00000012.
    const std::uint32_t handle = link.value & 0xFFFFFFu;
    return std::find(hidden->begin(), hidden->end(), handle) == hidden->end();
}

bool GameCore::scene_dialogLook(Matrix34& out, GameObjectLink looking) {
    Scene* scene = currentScene();
    return scene && scene->findLookTarget(out, resolve(looking));
}

namespace {

// The name of a model's voice sound.
std::string voiceName(const GameObject& model) { return std::string(model.getName()) + ".morph"; }

Sound* asSound(GameObject* object) { return dynamic_cast<Sound*>(object); }

}  // namespace

bool GameCore::object_voice(GameObjectLink model, const char* voice) {
    GameObject* object = resolve(model);
    if (!object) return engineLog().error("object_voice: Can't find model link [%08X] object", model.value);
    if (object->getType() != ObjectModel) return false;
    Scene* scene = sceneOr("Can't play voice: load scene first");
    if (!scene) return false;
    const std::string name = voiceName(*object);
    // The earlier voice is removed first, so a model speaks one line at a time and the new sound
    // does not meet an old one of the same name on the channel.
    if (scene->findSound(SoundChannelVoice, name.c_str()) >= 0) scene->deleteSound(SoundChannelVoice, name.c_str());
    Sound* sound = asSound(scene->addSound(SoundChannelVoice, name.c_str(), voice, 0));
    if (!sound || !sound->play(false, false)) return false;
    // Starting is not enough for true: a sound with no length is also reported as failed, so a
    // caller waiting for the voice to end does not wait on nothing.
    return sound->getDuration() > 0.0;
}

bool GameCore::test_voice(GameObjectLink model) {
    GameObject* object = resolve(model);
    if (!object) return engineLog().error("test_voice: Can't find model link [%08X] object", model.value);
    Scene* scene = currentScene();
    // The scene is tested before scene_findSound, which would otherwise log its own message.
    // Polling a voice without a scene therefore just answers false.
    Sound* sound = scene ? asSound(scene_findSound(SoundChannelVoice, voiceName(*object).c_str())) : nullptr;
    return sound && sound->playing();
}

void GameCore::stop_voice(GameObjectLink model) {
    GameObject* object = resolve(model);
    if (!object) {
        engineLog().error("stop_voice: Can't find model link [%08X] object", model.value);
        return;
    }
    Scene* scene = currentScene();
    const std::string name = voiceName(*object);
    if (scene && scene->findSound(SoundChannelVoice, name.c_str()) >= 0)
        scene->deleteSound(SoundChannelVoice, name.c_str());
}

namespace {

// An automatic global effect of the alias that plays once and is deleted
// when it has ended; null when it cannot be made.
Sound* playAutomatic(const char* alias, const D3DVECTOR* position, const char* group) {
    SoundCore* core = gameCore.sound;
    if (!core) return nullptr;
    // The lock lives until the return, so the sound is created, registered and set up as one step
    // with regard to other users of the core's lock.
    EngineLock lock(*core);
    // The last argument is 1 only when a position is given. It must agree with the setPosition
    // call below, which runs under the same condition.
    Sound* sound = core->createGlobalSound(nullptr, SoundChannelEffect, alias, position ? 1u : 0u);
    if (!sound) return nullptr;
    core->addAutomaticSound(sound, group);
    if (position) sound->setPosition(*position, false);
    sound->startBlend(0.0f, 0.0f);
    // Set last, once the sound is registered, placed and started, so automatic release cannot
    // apply to one that is only half set up.
    sound->flags |= Sound::kAutoRelease;
    return sound;
}

}  // namespace

bool GameCore::playAutoSound(const char* alias, GameObjectLink object) {
    GameObject* target = resolve(object);
    Matrix34 pose{};
    // Without an object, or when its matrix can't be had, the sound still plays, only without a
    // position. The point below is built either way, but it is handed on only when placed is true.
    const bool placed = target && target->getWorldMatrix(pose);
    const D3DVECTOR at{pose.m[9], pose.m[10], pose.m[11]};
    return playAutomatic(alias, placed ? &at : nullptr, nullptr) != nullptr;
}

bool GameCore::playSoundAt(const char* alias, const float* position, const char* group) {
    if (!position) return false;
    const D3DVECTOR at{position[0], position[1], position[2]};
    // With soft attenuation a sound too far off to be heard is not created at all, yet counts as
    // done. For a source at (3, 4, 0) and a listener at the origin the distance is 5, and only a
    // factor of exactly 0 for it skips the sound.
    if (soundSettings.useSoft3dAttenuation) {
        D3DVECTOR listener{};
        if (sound) listener = sound->listenerParameters().vPosition;
        const float dx = at.x - listener.x, dy = at.y - listener.y, dz = at.z - listener.z;
        if (Sound::distanceFactor(std::sqrt(dx * dx + dy * dy + dz * dz)) == 0.0f) return true;
    }
    return playAutomatic(alias, &at, group) != nullptr;
}

bool GameCore::stopSoundEffects(const char* group) {
    if (!group || !group[0]) return engineLog().error("Can't stop sound effects: required unique group name");
    // Without a sound core there is nothing to stop, which counts as success; only an empty group
    // name is refused.
    return !sound || sound->deleteAutomaticGroup(group);
}

GameObject* GameCore::scene_createSound(std::int32_t channel, const char* name, const char* alias) {
    Scene* scene = currentScene();
    if (!scene) {
        engineLog().error("Can't create sound [%s]: Create scene first", name ? name : "");
        return nullptr;
    }
    // Checked while the channel is still signed: after the cast to unsigned, -1 would be a very
    // large channel number. The delete, play and find services keep the same range for the same
    // reason.
    if (channel < 0 || channel >= kSoundChannelCount) {
        engineLog().error("%s", soundChannelRefusal(channel).c_str());
        return nullptr;
    }
    return scene->addSound(static_cast<std::uint32_t>(channel), name, alias, 0);
}

bool GameCore::scene_deleteSound(std::int32_t channel, const char* name) {
    Scene* scene = currentScene();
    if (!scene) return engineLog().error("Can't delete sound [%s]: Create scene first", name ? name : "");
    if (channel < 0 || channel >= kSoundChannelCount)
        return engineLog().error("%s", soundChannelRefusal(channel).c_str());
    return scene->deleteSound(static_cast<std::uint32_t>(channel), name);
}

bool GameCore::scene_playSound(const char* name, const char* resource, std::int32_t channel, bool looped) {
    Scene* scene = currentScene();
    Sound* sound = nullptr;
    // A missing scene or a bad channel first logs its own cause, then falls through to the common
    // "Sound not created" message, so one failed call can leave two lines in the log.
    if (!scene) {
        engineLog().error("Can't create sound [%s]: Create scene first", name ? name : "");
    } else if (channel >= 0 && channel < kSoundChannelCount) {
        sound = asSound(scene->addSound(static_cast<std::uint32_t>(channel), name, resource, looped ? 2u : 0u));
    } else {
        engineLog().error("%s", soundChannelRefusal(channel).c_str());
    }
    if (!sound) return engineLog().error("can't play sound [%s]: Sound not created", name ? name : "");
    return sound->play(false, false);
}

GameObject* GameCore::scene_findSound(std::int32_t channel, const char* name) {
    Scene* scene = sceneOr("Can't search scene sounds: Create scene first");
    if (!scene || channel < 0 || channel >= kSoundChannelCount) return nullptr;
    const std::int32_t index = scene->findSound(static_cast<std::uint32_t>(channel), name);
    // The scene's search gives a position within one channel's list, so the channel must be in
    // range before it is used as an index here. A sound whose link no longer resolves answers
    // null, like one that was not found.
    return index >= 0 ? resolve(scene->sounds[channel][static_cast<std::size_t>(index)]) : nullptr;
}

bool GameCore::visible_rain(bool visible) {
    Scene* scene = sceneOr("Can't change rain visibility: load scene first");
    return scene && scene->showRain(visible);
}

bool GameCore::scene_generateRainMap() {
    Scene* scene = sceneOr("Can't generate rain map: load scene first");
    if (!scene) return false;
    // The message is logged only if the map fails, as the right side of the "or" is not run after
    // a success; its false result then becomes the answer.
    return scene->generateRainMap() || engineLog().error("Fail to generate rain map");
}

namespace {

// A weather or time of day the sky holds no record for is refused, the
// current one kept, as the camera refuses a mode it lacks.
bool skyCodeValid(const char* what, std::int32_t value) {
    // Both ends belong to the range, so 0 and kSkyHighestCode are themselves accepted. Weather and
    // light mode share this one limit.
    if (value >= 0 && value <= kSkyHighestCode) return true;
    return engineLog().error("Can't set sky %s to invalid value [%i]. Valid range is 0..%i", what, value,
                             kSkyHighestCode);
}

}  // namespace

void GameCore::scene_setSkyWeather(std::int32_t weather) {
    Scene* scene = sceneOr("Can't set sky weather: load scene first");
    if (scene && skyCodeValid("weather", weather)) scene->setSkyWeather(weather);
}

void GameCore::scene_setSkyLightMode(std::int32_t mode) {
    Scene* scene = sceneOr("Can't set sky light mode: load scene first");
    // An invalid mode returns before anything is touched: neither the lighting flag nor the
    // refresh time changes.
    if (!scene || !skyCodeValid("light mode", mode)) return;
    scene->setSkyLightMode(mode);
    // The new mode has to be in place before the lighting is marked dirty and the linked models
    // are refreshed, as both follow from it. The time is noted in the same step, so the record
    // matches this refresh.
    scene->flags |= kSceneLightingDirty;
    scene->lastWaypointRefresh = CurrentTime(-1.0).game.time;
    scene->waypointData->refreshLinkedModels(true, true);
}

std::int32_t GameCore::scene_getSkyLightMode() {
    Scene* scene = currentScene();
    return scene ? scene->skyLightMode() : 1;
}

bool GameCore::scene_setLightSet(std::int32_t kind, const char* name, const char* target) {
    Scene* scene = sceneOr("Can't set scene lightset: Create scene first");
    if (!scene) return false;
    // The target matters for areas and cameras only, where it is passed before the light set's
    // name; for the default set, kind 0, it is ignored.
    switch (kind) {
    case 0: return scene->setDefaultLightSet(name);
    case 1: return scene->setAreaLightSet(target, name);
    case 2: return scene->setCameraLightSet(target, name);
    default:
        return engineLog().error("Can't set scene lightset [%s]: unknown kind [%i]", name ? name : "",
                                 static_cast<int>(kind));
    }
}

bool GameCore::scene_moveAimPoint(const float*) {
    sceneOr("Can't move current scene aim point: load scene first");
    return false;
}

bool GameCore::scene_alignAimPoint(const float*) {
    sceneOr("Can't align current scene aim point: load scene first");
    return false;
}

bool GameCore::scene_updateAimPoint(const float*) {
    sceneOr("Can't update current scene aim point: load scene first");
    return false;
}

TimerCore* GameCore::scene_getTimers() {
    Scene* scene = sceneOr("Can't get timers interface: Create scene first");
    // The timers are part of the scene itself, so this pointer must not outlive it or be freed by
    // the caller.
    return scene ? &scene->timers : nullptr;
}

GameObject* GameCore::scene_getPhysicsScene() {
    Scene* scene = currentScene();
    return scene ? resolve(scene->physicsScene) : nullptr;
}

float GameCore::scene_physicsScale(float value) { return value; }

bool GameCore::scene_setPhysicsElementsVisible(bool visible, const char* element) {
    Scene* scene = sceneOr("Can't change scene physics elements visibility: Create scene first");
    if (!scene) return false;
    // This local physics is the scene's physics object and hides the core's member of the same
    // name, which scene_setMainCharacter uses.
    PhysicsScene* physics = physicsSceneOf(scene);
    if (!physics || physics->models.empty())
        return engineLog().error("Can't change scene physics elements visibility: Create scene physics model first");
    // Models are gathered first and changed afterwards, so a refusal for an unknown element
    // happens before any visibility has changed.
    std::vector<PhysicsModel*> models;
    for (GameObjectLink link : physics->models)
        if (GameObject* model = resolve(link); model && model->getType() == ObjectPhysicsModel) {
            auto* physicsModel = static_cast<PhysicsModel*>(model);
            // A null element means the whole model, so each physics model is taken. With a name,
            // only models that have the element are kept, and the others are left alone without an
            // error.
            if (!element || physicsModel->elementIndex(element) >= 0) models.push_back(physicsModel);
        }
    // An element no physics model of the scene has changes nothing.
    if (element && models.empty())
        return engineLog().error("Can't change scene physics elements visibility: no physics model has element [%s]",
                                 element);
    for (PhysicsModel* model : models) model->setVisible(element, visible);
    return true;
}

SceneActionData* GameCore::scene_getActionsData() {
    Scene* scene = currentScene();
    return scene ? scene->screenActions->data() : nullptr;
}

WaypointData* GameCore::scene_getWaypointsData() {
    Scene* scene = currentScene();
    return scene ? scene->waypointData->data() : nullptr;
}

// Without a scene this is an empty string rather than null, so it can go straight into a message
// or a name search.
const char* GameCore::scene_getActionsName() {
    Scene* scene = currentScene();
    return scene ? scene->screenActions->selected : "";
}

bool GameCore::scene_selectActionsScreen(const char* screen) {
    Scene* scene = sceneOr("Can't select actions screen: load scene first");
    return scene && scene->screenActions->selectScreen(screen);
}

ActionScreen* GameCore::scene_getActionsScreen() {
    Scene* scene = currentScene();
    return scene ? scene->screenActions->currentScreen() : nullptr;
}

std::int32_t GameCore::scene_actionAtCursor() {
    Scene* scene = currentScene();
    // Without a scene, an input core or a selected screen the answer is -1 and nothing is logged,
    // which suits a call made again and again as the pointer moves.
    const ActionScreen* screen = scene && input ? scene->screenActions->currentScreen() : nullptr;
    if (!screen) return -1;
    const InputVirtualPointer& pointer = input->virtualDevices.pointer;
    // Off the screen (over the bars beside the picture) is no cell.
    return screenActionAt(*screen, static_cast<std::int32_t>(std::floor(pointer.x * 0.25f)),
                          static_cast<std::int32_t>(std::floor(pointer.y * 0.25f)));
}

bool GameCore::scene_beginActionDraw(bool mode) {
    Scene* scene = sceneOr("Can't begin action draw: load scene first");
    if (!scene) return false;
    std::uint32_t& state = scene->screenActions->state;
    // The two bits exclude each other: starting in one mode also takes off the other's bit, so a
    // begin that follows another begin simply switches the mode.
    state = mode ? ((state | kScreenActionsDrawSet) & ~kScreenActionsDrawClear)
                 : ((state & ~kScreenActionsDrawSet) | kScreenActionsDrawClear);
    return true;
}

bool GameCore::scene_finishActionDraw() {
    Scene* scene = sceneOr("Can't finish action draw: load scene first");
    if (!scene) return false;
    // Takes off both bits, so the caller need not remember which mode the draw was begun in. The
    // other state bits, such as the shown flag, are kept.
    scene->screenActions->state &= ~(kScreenActionsDrawSet | kScreenActionsDrawClear);
    return true;
}

bool GameCore::scene_setScreenCursor(std::int32_t cursor) {
    Scene* scene = sceneOr("Can't set screen cursor: load scene first");
    if (!scene) return false;
    scene->screenActions->cursor = cursor;
    return true;
}

bool GameCore::scene_showActionsScreen(bool show) {
    Scene* scene = sceneOr("Can't show actions screen: load scene first");
    if (!scene) return false;
    std::uint32_t& state = scene->screenActions->state;
    // Only the shown bit changes; a draw mode set by scene_beginActionDraw stays as it was.
    state = show ? (state | kScreenActionsShown) : (state & ~kScreenActionsShown);
    return true;
}
