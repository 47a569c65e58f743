/*
 * Gives Lua scripts the class "Object", whose methods are free functions here, bound through
 * luabind. pushObjectScript wraps a model in a handle that holds only a repository link, and a
 * method that works on the model resolves that link anew on each call, so scripts never hold a
 * model pointer. The functions then check the numbers and names the script gave, read or change
 * the model, and report refusals through the engine log with a neutral answer. registerObjectClass
 * has to run on a Lua state before pushObjectScript can push objects there.
 */
#include "model/lua/ObjectScript.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "animation/AnimationCore.h"
#include "animation/AnimationDataManager.h"
#include "app/GameCore.h"
#include "control/ModelController.h"
#include "control/PathGridDataManager.h"
#include "control/PhysicsModel.h"
#include "control/Y3GridData.h"
#include "control/lua/ControllerScript.h"
#include "effects/Sprite.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "model/ModelActionItemData.h"
#include "model/ModelDataManager.h"
#include "model/Y3Model.h"
#include "scene/CameraAuto.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptBinding.h"

namespace {

// "Object": the model's repository handle; a model that is gone makes a
// method a script error.
struct ObjectHandle {
    GameObjectLink link;
    // The reference is meant for the running call only. A later call resolves the link again,
    // which is how a model that went away in between is noticed.
    Model& model() const {
        // The repository is tested before it is used, and a link of value 0 is not looked up.
        // Since dynamic_cast turns null into null, no repository, an empty link and an object that
        // is no Model all reach requireScriptObject as the same null.
        GameObject* object = gameCore.objects && link.value ? gameCore.objects->getObject(link) : nullptr;
        return requireScriptObject(dynamic_cast<Model*>(object), "Object");
    }
};

// The controller type names, compared lower-cased, in type order.
const char* const kControllerTypeNames[] = {"none", "character", "boat", "position"};

// Does not resolve the handle, so a script can still ask for the class after the model is gone.
const char* objectClassof(const ObjectHandle&) { return "Object"; }

// The controller's script object is made on the Lua stack and taken from there into a luabind
// object. A model without a controller hands a null pointer to pushControllerScript.
luabind::object objectControl(const ObjectHandle& h, lua_State* state) {
    pushControllerScript(state, h.model().controller.get());
    luabind::object result(luabind::from_stack(state, -1));
    // The luabind object keeps its own reference to the value, so the stack slot can be dropped.
    // Without the pop the stack would stay one value higher than it was on entry.
    lua_pop(state, 1);
    return result;
}

bool objectAddControl(const ObjectHandle& h, const char* typeName) {
    Model& model = h.model();
    Log& log = engineLog();
    const char* given = typeName ? typeName : "";
    // Only the first 127 characters take part in the comparison, while the messages show the text
    // as given. A null name becomes an empty one and is refused below.
    std::string name(given, strnlen(given, 127));
    // The cast to unsigned char matters: std::tolower is undefined for negative values other than
    // EOF, and a character above 127 is negative where char is signed.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.empty()) return log.error("Unsupported controller type [%s] for object [%s]", given, model.getName());
    // The index in the name table is the type code itself: "Boat" is lowered to "boat", matches
    // entry 2 and gives type 2. The bound 4 and the order of the table must change together with
    // the type codes.
    for (std::int32_t type = 0; type < 4; ++type) {
        if (name != kControllerTypeNames[type]) continue;
        // A controller that could never move the model is refused, the
        // model's own kept: a boat without a body to drive, a character
        // whose physics model has no capsule.
        if (const char* why = movementRefusal(model, type))
            return log.error("Can't give object [%s] a controller of type [%s]: %s", model.getName(), name.c_str(),
                             why);
        // Type 0, "none", takes the controller away instead of setting one. It has passed
        // movementRefusal like the other types.
        if (type == 0)
            model.removeController();
        else
            model.setController(type);
        return true;
    }
    // Reached only when no table entry matched, because a match returns from inside the loop. The
    // first message shows the shortened lower-case name that was compared, the second the script's
    // own text.
    log.error("Invalid ModelControllerType map name [%s]", name.c_str());
    return log.error("Unsupported controller type [%s] for object [%s]", given, model.getName());
}

// ---- identity and visibility ----
const char* objectName(const ObjectHandle& h) { return h.model().getName(); }
// The characters belong to the model. Luabind copies them into a Lua string when the call returns,
// so the script does not depend on the model's memory.
const char* objectModelName(const ObjectHandle& h) { return h.model().resourceName; }
const char* objectLightSet(const ObjectHandle& h) { return h.model().lightSetName; }
// A fade time that is no finite number is refused: the fade would never end.
void objectHide(const ObjectHandle& h, float fade) {
    Model& model = h.model();
    if (finiteScriptNumber(fade, std::string("hide object [") + model.getName() + "]")) model.setVisible(false, fade);
}
void objectShow(const ObjectHandle& h, float fade) {
    Model& model = h.model();
    if (finiteScriptNumber(fade, std::string("show object [") + model.getName() + "]")) model.setVisible(true, fade);
}
// Sets or clears one bit on the elements the model has now and leaves their other flags alone.
// Nothing here remembers the choice for elements made later.
void objectHighlight(const ObjectHandle& h, bool on) {
    for (ModelElement& element : h.model().elements) {
        if (on) element.flags |= kElementHighlight;
        else element.flags &= ~kElementHighlight;
    }
}

// ---- sprite hiding ----
// The sprite of that exact name in the model's scene, or null.
Sprite* sceneSprite(const Model& model, const char* spriteName) {
    // A model in no scene, a null name, an unknown name and a scene object that is no Sprite all
    // give null, so callers have one failure to handle.
    Scene* scene = model.scene();
    return scene && spriteName ? dynamic_cast<Sprite*>(scene->lookupSprite(spriteName)) : nullptr;
}
// The key under which a sprite remembers a model is the low 24 bits of its id: 0x05000012 gives
// 0x000012. Hiding and showing must build the key the same way, or an entry could not be found
// again.
std::uint32_t spriteHandle(const Model& model) { return model.id & 0xFFFFFFu; }

// The hiding is recorded in the sprite, not in the model: the model's key joins the sprite's
// hideObjects list, and its own visibility is untouched.
bool objectHideSprite(const ObjectHandle& h, const char* spriteName) {
    Model& model = h.model();
    const char* named = spriteName ? spriteName : "";
    Sprite* sprite = sceneSprite(model, spriteName);
    if (!sprite) return engineLog().error("Can't hide object [%s] for sprite [%s]: Sprite NOT found", model.getName(), named);
    std::vector<std::uint32_t>& list = sprite->hideObjects;
    // A key is added only when it is not in the list yet. Showing removes a single entry, so a
    // duplicate would keep the object hidden after one show call.
    if (std::find(list.begin(), list.end(), spriteHandle(model)) == list.end()) list.push_back(spriteHandle(model));
    engineLog().message("Script call: Hide object [%s] for sprite [%s]", model.getName(), named);
    return true;
}
bool objectShowSprite(const ObjectHandle& h, const char* spriteName) {
    Model& model = h.model();
    const char* named = spriteName ? spriteName : "";
    Sprite* sprite = sceneSprite(model, spriteName);
    if (!sprite) return engineLog().error("Can't show object [%s] for sprite [%s]: Sprite NOT found", model.getName(), named);
    std::vector<std::uint32_t>& list = sprite->hideObjects;
    const auto found = std::find(list.begin(), list.end(), spriteHandle(model));
    // Removal overwrites the entry with the last one and drops the last, which avoids shifting but
    // does not keep the order: taking 5 out of 5, 8, 9 leaves 9, 8. When the entry is the last one
    // it is copied onto itself and then dropped.
    if (found != list.end()) {
        *found = list.back();
        list.pop_back();
        engineLog().message("Script call: Show object [%s] for sprite [%s]", model.getName(), named);
    }
    // An object that was not hidden for this sprite is no failure: the result is still true, only
    // the message is left out.
    return true;
}

// ---- elements ----
// The element of a name, or -1 with the member's complaint.
std::int32_t namedElement(const Model& model, const char* element, const char* member) {
    const std::int32_t index = model.findElement(element);
    if (index < 0)
        engineLog().error("%s: Can't find element with name [%s] in model [%s]", member, element ? element : "",
                          model.getName());
    return index;
}

// The shared body of the four show and hide methods. The flag picks the member name used in the
// complaint, the message text and the visibility that is set.
void elementShown(const ObjectHandle& h, const char* element, bool shown) {
    Model& model = h.model();
    const std::int32_t index = namedElement(model, element, shown ? "ELEMENT_SHOW" : "ELEMENT_HIDE");
    if (index >= 0)
        engineLog().message(shown ? "Script call: Show element [%s] for model [%s]"
                                  : "Script call: Hide element [%s] for model [%s]",
                            element, model.getName());
    model.setElementVisible(index, shown);
}
// The third parameter is accepted with any type and ignored. It exists so that a script call with
// a second argument finds a matching overload; the versions without it serve the short form.
void objectElementHide(const ObjectHandle& h, const char* element, const luabind::object&) {
    elementShown(h, element, false);
}
void objectElementShow(const ObjectHandle& h, const char* element, const luabind::object&) {
    elementShown(h, element, true);
}
// The second argument may be left out.
void objectElementHideName(const ObjectHandle& h, const char* element) { elementShown(h, element, false); }
void objectElementShowName(const ObjectHandle& h, const char* element) { elementShown(h, element, true); }
bool objectElementVisible(const ObjectHandle& h, const char* element) {
    Model& model = h.model();
    const std::int32_t index = namedElement(model, element, "ELEMENT_VISIBLE");
    // A name that is not found answers false, the same as a disabled element; only the logged
    // complaint tells the two apart.
    if (index < 0 || index >= static_cast<std::int32_t>(model.elements.size())) return false;
    return (model.elements[static_cast<std::size_t>(index)].flags & kElementEnabled) != 0;
}

// The resource's mesh model with its header loaded, or null.
const Y3ModelDefault* loadedMesh(Model& model) {
    // The resource is requested once: the result is stored in the model, so later calls skip the
    // request. This is why the model is passed as non-const even though callers only want to read
    // the mesh.
    if (!model.resource && modelDataManager()) model.resource = modelDataManager()->requestHeader(model.resourceName);
    return model.meshModel();
}
// Counts the elements of the resource, not those of the model object. Without a mesh the answer is
// 0, so a script loop over the elements simply does not run.
std::int32_t objectElementCount(const ObjectHandle& h) {
    const Y3ModelDefault* mesh = loadedMesh(h.model());
    return mesh ? static_cast<std::int32_t>(mesh->elements.size()) : 0;
}
// Element indexes come from scripts: one outside the elements is a script
// error, answered neutrally.
bool elementIndexOk(const Model& model, std::int32_t index, std::size_t count, const char* member) {
    // The limit is passed in because the index is checked against the resource's element list,
    // whose length the model's own list need not share.
    if (index >= 0 && static_cast<std::size_t>(index) < count) return true;
    engineLog().scriptError("%s: element index [%i] is outside model [%s]", member, static_cast<int>(index),
                            model.getName());
    return false;
}
const char* objectElementName(const ObjectHandle& h, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get element_name");
    Model& model = h.model();
    const Y3ModelDefault* mesh = loadedMesh(model);
    // The three answers differ on purpose: "NOT LOADED" means there is no mesh, an empty string
    // comes with a script error for a bad index, and anything else is the element's name.
    if (!mesh) return "NOT LOADED";
    if (!elementIndexOk(model, index, mesh->elements.size(), "element_name")) return "";
    return mesh->elements[static_cast<std::size_t>(index)]->name;
}

// The element's current level of the loaded resource, or null (an index
// outside the elements is a script error).
const Y3Mesh* currentLevel(Model& model, std::int32_t index, const char* member) {
    const Y3ModelDefault* mesh = loadedMesh(model);
    if (!mesh) return nullptr;
    if (!elementIndexOk(model, index, mesh->elements.size(), member)) return nullptr;
    // The index was checked against the resource only, so the model's own list needs its own test.
    // An element the model does not have is answered with level 0 of the resource.
    const ModelElement* element =
        static_cast<std::size_t>(index) < model.elements.size() ? &model.elements[static_cast<std::size_t>(index)] : nullptr;
    const std::int32_t level = element ? element->lodIndex : 0;
    // Each element has exactly three levels, so only 0 to 2 may index lods. Any other level in the
    // model's element means no mesh and gives null.
    if (level < 0 || level > 2) return nullptr;
    return &mesh->elements[static_cast<std::size_t>(index)]->lods[level];
}
std::int32_t objectElementTriangles(const ObjectHandle& h, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get element_triangles");
    Model& model = h.model();
    const Y3Mesh* level = currentLevel(model, index, "element_triangles");
    if (!level) return 0;
    // Three indices make one triangle, so the index counts of all subsets are added and divided
    // once: subsets of 300 and 96 indices give 396 / 3 = 132. The 64-bit sum cannot overflow while
    // adding up 32-bit counts.
    std::int64_t indices = 0;
    for (std::int32_t i = 0; i < level->subsetCount(); ++i)
        indices += const_cast<Y3Mesh*>(level)->subset(i).indexCount;
    return static_cast<std::int32_t>(indices / 3);
}
std::int32_t objectElementMaterials(const ObjectHandle& h, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get element_materials");
    Model& model = h.model();
    // Called for its checks only: it loads the resource, reports an index outside it, and gives
    // null when there is no valid level. The mesh it returns is not used.
    if (!currentLevel(model, index, "element_materials")) return 0;
    // The materials come from the model's own element, not from the resource, so the index has to
    // fit this list as well.
    if (static_cast<std::size_t>(index) >= model.elements.size()) return 0;
    const ModelElementLod* slot = model.elements[static_cast<std::size_t>(index)].lod();
    return slot ? static_cast<std::int32_t>(slot->materials.size()) : 0;
}
// The texture set of the first element (0 without elements).
std::int32_t getTexture(const ObjectHandle& h) {
    // Only the first element is looked at. After set_element_texture on another element, that
    // element may use a different set from the one reported here.
    const Model& model = h.model();
    return model.elements.empty() ? 0 : static_cast<std::int32_t>(model.elements.front().textureSet());
}
// A set the model's textures lack is refused: its elements would draw
// nothing. The model keeps its set.
bool refuseMissingTextureSet(const Model& model, const ModelElement* only, std::int32_t set, const char* member) {
    // With a null "only" every element is tested, otherwise just that one, and the first that
    // lacks the set ends the search. Callers rule out negative sets first, because the cast would
    // turn them into huge numbers.
    for (const ModelElement& element : model.elements)
        if ((!only || &element == only) && !element.hasTextureSet(static_cast<std::uint32_t>(set))) {
            engineLog().scriptError("%s: model [%s] has no texture set [%i] (element [%s]): the set is kept", member,
                                    model.getName(), static_cast<int>(set), element.getName());
            return true;
        }
    // Also the answer for a model without elements: there is nothing that could lack the set.
    return false;
}
void setTexture(const ObjectHandle& h, double number) {
    Model& model = h.model();
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, std::string("set texture of object [") + model.getName() + "]")) return;
    // An index out of range falls back to set 0 there, which every model has.
    if (index >= 0 && index <= 99 && refuseMissingTextureSet(model, nullptr, index, "texture")) return;
    // A set from 0 to 99 gets here only if all elements have it. A number such as 120 or -3 skips
    // that test and is passed on as it is.
    model.setTextureSet(index);
}
// One element takes another texture set: a shown element whose levels were
// entered leaves them and enters them again with the new set.
bool objectSetElementTexture(const ObjectHandle& h, const char* elementName, double number) {
    // The checks run before anything is changed: first the number, then the element's name, then
    // the range, and last whether the element has the set. A refusal at any of them leaves the
    // element's texture set as it was.
    Model& model = h.model();
    std::int32_t textureSet = 0;
    if (!wholeScriptNumber(number, textureSet, std::string("set_element_texture of model [") + model.getName() + "]"))
        return false;
    const char* given = elementName ? elementName : "";
    // The search uses at most 127 characters of the name, while the error below shows the full
    // text.
    const std::string cut(given, strnlen(given, 127));
    const std::int32_t index = model.findElement(cut.c_str());
    if (index < 0 || static_cast<std::size_t>(index) >= model.elements.size())
        return engineLog().error("Can't find element with name [%s] in model [%s]", given, model.getName());
    // The range here is 0 to 255, wider than the 0 to 99 tested for the whole model, and a number
    // outside it is refused instead of being passed on.
    if (textureSet < 0 || textureSet > 0xFF) {
        engineLog().scriptError("set_element_texture: texture set [%i] is outside 0..255 for model [%s]",
                                static_cast<int>(textureSet), model.getName());
        return false;
    }
    ModelElement& element = model.elements[static_cast<std::size_t>(index)];
    // Called for its effect on the model: the resource is requested if it was not there yet,
    // before the element is asked for its texture sets. The returned mesh is not needed.
    loadedMesh(model);
    if (refuseMissingTextureSet(model, &element, textureSet, "set_element_texture")) return false;
    element.selectTextureSet(static_cast<std::uint32_t>(textureSet));
    // Has to follow the change of set, so that the light set is worked out for the element as it
    // now is.
    model.updateLightSet();
    return true;
}

// ---- links ----
bool objectLinkObject(const ObjectHandle& h, const char* objectName, const char* boneName) {
    Model& model = h.model();
    const char* parentName = objectName ? objectName : "";
    // The parent is searched by name in the current scene, which is not taken from the model. A
    // found object with id 0 counts as not found.
    Scene* scene = gameCore.currentScene();
    GameObject* parent = scene ? scene->lookupModel(parentName) : nullptr;
    if (!parent || !parent->id) {
        engineLog().error("Can't find game object with name [%s]", parentName);
        return engineLog().error("Object  [%s] link: Can't find parent object [%s] to link", model.getName(),
                                 parentName);
    }
    // Linked to itself, or to a model linked to it, a model would follow
    // nothing and its controller walk nowhere.
    int depth = 0;
    // Climbs from the wanted parent through its own parents. If A is linked to B and B is now to
    // be linked to A, the climb goes from A to B, meets the model itself and refuses. The limit of
    // 256 steps ends the climb even if the chain runs in a circle that does not contain the model.
    for (const GameObject* up = parent; up && depth < 256; ++depth) {
        if (up == &model)
            return engineLog().error("Object [%s] link: can't link to [%s]: it is the object itself or linked to it",
                                     model.getName(), parentName);
        const GameObjectLink next = up->link.parent();
        // An empty link, or a parent that is no longer in the repository, gives null and ends the
        // climb: the top of the chain is reached.
        up = next.value && gameCore.objects ? gameCore.objects->getObject(next) : nullptr;
    }
    const Matrix34 identity = matrix34Identity();
    // Without a bone the link takes the first bone of the model's own
    // settled skeleton.
    std::string bone = boneName ? boneName : "";
    // The settling may fill the bone order, so it comes before the order is read; the skeleton
    // reference sees the result because it names the same member. The first entry of the order is
    // an index into bones and is checked. If no bone is found the name stays empty.
    if (bone.empty()) {
        Skeleton& skeleton = model.animation.skeleton;
        model.animation.settleSkeleton();
        if (!skeleton.order.empty()) {
            const auto first = static_cast<std::size_t>(skeleton.order.front());
            if (first < skeleton.bones.size()) bone = skeleton.bones[first].name;
        }
    }
    // Is given the script's own bone name, null when it was left out, and not the default chosen
    // above. It stands before the physics is detached and the link is set, so a refusal leaves
    // both alone.
    if (!ObjectLink::parentHasBone("Object", model.getName(), *parent, parentName, boneName)) return false;
    // Only physics flagged as a controller's is detached for the link; any other physics model
    // stays attached. Unlinking attaches physics again when it finds none.
    if (PhysicsModel* physics = model.attachedPhysics(); physics && (physics->flags & kPhysicsModelController))
        model.detachPhysics();
    if (!model.link.set(bone.c_str(), parent, identity))
        return engineLog().error("Object [%s] link: Fail link to [%s] bone [%s]", model.getName(), parentName,
                                 bone.c_str());
    if (model.controller) {
        if (const auto* parentModel = dynamic_cast<const Model*>(parent)) {
            // The pair's rules are named after both resources, the linked model first: "rider" on
            // "horse" gives "rider&horse". The name is cut to 127 characters.
            std::string rules = std::string(model.resourceName) + "&" + parentModel->resourceName;
            rules.resize(std::min<std::size_t>(rules.size(), 127));
            // Rules written for the pair are optional: without them the
            // model takes its own, and nothing is wrong to say.
            AnimCtrlRulesManager* stored = gameCore.animation ? &gameCore.animation->rules() : nullptr;
            // A variant for a single object appends the object's name, as in "rider&horse.tom",
            // and is cut to the same length.
            const std::string named = (rules + "." + model.getName()).substr(0, 127);
            // Either stored name is enough to choose the pair's rules, but the controller is bound
            // with the plain pair name in both cases. Without a stored pair it gets the rules of
            // the model's own resource.
            const bool pair = stored && (stored->rulesStored(named.c_str()) || stored->rulesStored(rules.c_str()));
            model.controller->bindAnimationRules(pair ? rules.c_str() : model.resourceName);
        }
    }
    model.updateLightSet();
    return true;
}
// The bone may be left out.
bool objectLinkObjectNoBone(const ObjectHandle& h, const char* objectName) {
    return objectLinkObject(h, objectName, nullptr);
}
// A model linked to nothing has no link to let go, which is said; its own
// physics and rules are still taken back (a link the engine dropped, its
// parent gone, left them as the link had them).
bool objectUnlink(const ObjectHandle& h) {
    // Takes back what linking changed: physics is attached if the model has none, the controller
    // returns to the rules of the model's own resource, and the link is cleared last. The warning
    // for an unlinked model does not stop these steps, and the result is true either way.
    Model& model = h.model();
    if (model.link.parent().value == 0)
        engineLog().warning("Object [%s] unlink: it is linked to nothing", model.getName());
    if (!model.attachedPhysics()) model.attachPhysics(nullptr);
    if (model.controller) model.controller->bindAnimationRules(model.resourceName);
    model.link.clear();
    return true;
}

// ---- placement, animation ----
bool objectTeleport(const ObjectHandle& h, const char* waypoint, float offset) {
    return h.model().teleport(waypoint, offset);
}
bool objectSequence(const ObjectHandle& h, const char* text) { return h.model().playSequence(text); }
bool objectFaceSequence(const ObjectHandle& h, const char* text) { return h.model().playFaceSequence(text); }
bool objectSequenceIdle(const ObjectHandle& h, const char* text) { return h.model().playSequenceIdle(text); }
bool objectFaceSequenceIdle(const ObjectHandle& h, const char* text) { return h.model().playFaceSequenceIdle(text); }
float objectVoice(const ObjectHandle& h, const char* morphName) { return h.model().voice(morphName); }
bool objectTestOpen(const ObjectHandle& h) { return h.model().isAnimationPlaying(); }
bool objectTestVoice(const ObjectHandle& h) { return h.model().isVoicePlaying(); }
void objectStopVoice(const ObjectHandle& h) { h.model().stopVoice(); }
// The body stack's queries for part 0, and its instances by index.
float objectAnimPeriod(const ObjectHandle& h) {
    return static_cast<float>(h.model().animation.body().sequenceClock);
}
float objectAnimPosition(const ObjectHandle& h) { return h.model().animation.body().getPosition(0); }
float objectAnimDirection(const ObjectHandle& h) { return h.model().animation.body().getDirection(0); }
float objectAnimSpeed(const ObjectHandle& h) { return h.model().animation.body().getSpeed(0); }
// Counts the slots of the body's animation stack. A slot can be empty, and animation_name answers
// "INVALID" for it although its index is below this count.
std::int32_t objectAnimationCount(const ObjectHandle& h) {
    return static_cast<std::int32_t>(h.model().animation.body().instances().size());
}
const char* objectAnimationName(const ObjectHandle& h, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get animation name");
    const auto& instances = h.model().animation.body().instances();
    const auto count = static_cast<std::int32_t>(instances.size());
    // The range is tested before the slot is read, and an empty slot is reported just like an
    // index outside the list.
    if (index < 0 || index >= count || !instances[static_cast<std::size_t>(index)]) {
        engineLog().scriptError("Invalid animation index [%i] of model [%s]: it plays %i animations", index,
                                h.model().getName(), count);
        return "INVALID";
    }
    return instances[static_cast<std::size_t>(index)]->name;
}
// A distance that is no finite number is refused: the save could not give
// it back. A negative distance has its meaning (walk: no following; look:
// the figure looks at the camera) and is taken.
void setDistance(const ObjectHandle& h, float Model::*field, const char* what, float value) {
    // The field arrives as a pointer to member, so both distance properties share one check;
    // "what" only names the property in the complaint.
    Model& model = h.model();
    if (finiteScriptNumber(value, std::string("set ") + what + " of object [" + model.getName() + "]"))
        model.*field = value;
}
// -1 turns following off.
float getWalkDistance(const ObjectHandle& h) { return h.model().walk_distance; }
void setWalkDistance(const ObjectHandle& h, float value) {
    setDistance(h, &Model::walk_distance, "walk_distance", value);
}
// How far the model's head turns to look at things: 0 looks at nothing, a
// negative distance looks at the camera.
float getLookDistance(const ObjectHandle& h) { return h.model().interestDistance; }
void setLookDistance(const ObjectHandle& h, float value) {
    setDistance(h, &Model::interestDistance, "look_distance", value);
}

// ---- action items ----
// The model's items, kept in line with its resource.
Model& withItems(const ObjectHandle& h) {
    // The sync may change the list, so an item count or index has to be taken after this call, not
    // before it.
    Model& model = h.model();
    model.syncActionItems();
    return model;
}
std::int32_t objectActionCount(const ObjectHandle& h) { return static_cast<std::int32_t>(withItems(h).actionItems.size()); }
const char* objectActionName(const ObjectHandle& h, double number) {
    const std::int32_t index = scriptIndexOrNone(number, "get action name");
    const Model& model = withItems(h);
    const auto count = static_cast<std::int32_t>(model.actionItems.size());
    if (index < 0 || index >= count) {
        engineLog().scriptError("Invalid action index [%i] of model [%s]: it has %i action items", index,
                                model.getName(), count);
        return "INVALID INDEX";
    }
    return model.actionItems[static_cast<std::size_t>(index)].name;
}
// The items keep the resource's order, which need not be sorted: the
// search finds any item of the name.
std::int32_t objectActionIndex(const ObjectHandle& h, const char* itemName) {
    // A name that is not found gives a script error, and the negative index is returned as well,
    // so a script can test for it.
    const Model& model = withItems(h);
    const std::int32_t index = model.actionIndex(itemName);
    if (index < 0)
        engineLog().scriptError("Can't find model [%s] actions with name [%s]", model.getName(),
                                itemName ? itemName : "");
    return index;
}

// One of the five ranges of an item: the INI default outside the items.
template <float ModelActionItem::*Item, float ModelActionRanges::*Default>
float getRange(const ObjectHandle& h, double number) {
    // The two template arguments name the same range, once in the model's item and once in the
    // defaults. An index outside the items is no error here: with two items, index 2 quietly gives
    // the default.
    const std::int32_t index = scriptIndexOrNone(number, "get an action range");
    const Model& model = withItems(h);
    if (index < 0 || index >= static_cast<std::int32_t>(model.actionItems.size()))
        return ModelActionItemData::defaultRanges().*Default;
    return model.actionItems[static_cast<std::size_t>(index)].*Item;
}
// The index and the range are checked before the item is looked for, so
// that what is no number is said whatever items the model has.
template <float ModelActionItem::*Item>
void setRange(const ObjectHandle& h, double number, float value) {
    Model& model = withItems(h);
    const std::string what = std::string("set an action range of object [") + model.getName() + "]";
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, what) || !finiteScriptNumber(value, what)) return;
    // An index outside the items is ignored without a message, since there is no item to hold the
    // value. The value goes into the model's own item, not into the shared resource.
    if (index < 0 || index >= static_cast<std::int32_t>(model.actionItems.size())) return;
    model.actionItems[static_cast<std::size_t>(index)].*Item = value;
}
template <float ModelActionItem::*Item, float ModelActionRanges::*Default>
float getFirstRange(const ObjectHandle& h) {
    // The properties without an index work on item 0. A model without items therefore reads the
    // default, and writing to it changes nothing.
    return getRange<Item, Default>(h, 0);
}
template <float ModelActionItem::*Item>
void setFirstRange(const ObjectHandle& h, float value) {
    setRange<Item>(h, 0, value);
}

// ---- queries ----
// True when the scene's path grid has a cell under the model whose height
// lies from 0 up to (not including) 2 below the model's raised position.
bool objectIsOnPathGrid(const ObjectHandle& h) {
    Model& model = h.model();
    Scene* scene = model.scene();
    PathGridRecord* record = scene ? scene->findGridData() : nullptr;
    // No scene, no grid record, no grid manager and a failed acquire all end as a null grid, which
    // is reported once below.
    const Y3GridData* grid = record && gameCore.pathGrids ? gameCore.pathGrids->acquire(record) : nullptr;
    if (!grid) return engineLog().error("Can't find grid [%s]", model.resourceName);
    Matrix34 world;
    model.getWorldMatrix(world);
    // Elements 9 to 11 of the matrix are the position. The height is raised by 0.5, so a cell
    // slightly above the model's own position still counts as being under it.
    const float raised[3] = {world.m[9], world.m[10] + 0.5f, world.m[11]};
    const std::uint32_t cell = grid->findCell(raised, true, -1.0f);
    float centre[3];
    // Cell 0 means that none was found. The test comes first so that cellPosition is not asked
    // about it, and centre is read only after cellPosition has filled it.
    if (!cell || !grid->cellPosition(cell, centre)) return false;
    // With the model at height 10 the raised height is 10.5. A cell at 9 gives 1.5 and counts; one
    // at 8.5 gives exactly 2 and does not; one at 10.6 gives a negative distance and does not
    // either.
    const float d = raised[1] - centre[1];
    return d >= 0.0f && d < 2.0f;
}

// The action test of an item: enabled, and its outline reaches the screen
// this frame.
bool actionValid(const ObjectHandle& h, std::int32_t index) {
    const Model& model = h.model();
    // The cheap tests come first: the index, then the enabled bit, and only then the projection.
    // The projected points are needed just for that call and are thrown away.
    if (index < 0 || static_cast<std::size_t>(index) >= model.actionItems.size()) return false;
    if (!(model.actionItems[static_cast<std::size_t>(index)].flags & kModelActionEnabled)) return false;
    std::vector<ActionScreenPoint> points;
    return model.projectActionItem(index, points);
}
bool objectActionValid(const ObjectHandle& h) { return actionValid(h, 0); }
bool objectActionValidAt(const ObjectHandle& h, double number) {
    return actionValid(h, scriptIndexOrNone(number, "test action_valid"));
}

// Whether the model stands in a camera area of the current camera's
// automatic camera, which takes one step toward it.
bool objectIsInCameraArea(const ObjectHandle& h) {
    Model& model = h.model();
    Scene* scene = gameCore.currentScene();
    CameraCore* camera = scene ? scene->camera() : nullptr;
    if (!camera || !camera->autoCamera) return false;
    Matrix34 target;
    model.getWorldMatrix(target);
    // The step works on a copy of the pose, so the camera's own pose keeps its value. The
    // automatic camera is not copied, so whatever the step changes in it remains after the query.
    Matrix34 placed = camera->pose;
    camera->autoCamera->step(placed, CurrentTime(-1.0), &target);
    // Read after the step, so that the answer belongs to this model's position and not to an
    // earlier target.
    return (camera->autoCamera->flags & kCameraAutoInArea) != 0;
}

}  // namespace

void registerObjectClass(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The strings are the names scripts use, so renaming one breaks scripts. Names registered
    // twice, such as link_object and action_valid, are overloads that luabind tells apart by their
    // arguments. In the range entries both template arguments of a getter must name the same range
    // as its setter, or a script would read back a different value from the one it wrote.
    module(state)[class_<ObjectHandle>("Object")
                      .def("classof", &objectClassof)
                      .def("hide", &objectHide)
                      .def("show", &objectShow)
                      .def("hide_sprite", &objectHideSprite)
                      .def("show_sprite", &objectShowSprite)
                      .def("highlight", &objectHighlight)
                      .def("element_hide", &objectElementHide)
                      .def("element_show", &objectElementShow)
                      .def("element_hide", &objectElementHideName)
                      .def("element_show", &objectElementShowName)
                      .def("element_visible", &objectElementVisible)
                      .def("control", &objectControl)
                      .def("add_control", &objectAddControl)
                      .def("sequence", &objectSequence)
                      .def("face_sequence", &objectFaceSequence)
                      .def("sequence_idle", &objectSequenceIdle)
                      .def("face_sequence_idle", &objectFaceSequenceIdle)
                      .def("voice", &objectVoice)
                      .def("test_voice", &objectTestVoice)
                      .def("stop_voice", &objectStopVoice)
                      .def("test_open", &objectTestOpen)
                      .def("anim_period", &objectAnimPeriod)
                      .def("anim_position", &objectAnimPosition)
                      .def("anim_direction", &objectAnimDirection)
                      .def("anim_speed", &objectAnimSpeed)
                      .def("teleport", &objectTeleport)
                      .property("texture", &getTexture, &setTexture)
                      .def("set_element_texture", &objectSetElementTexture)
                      .def("unlink", &objectUnlink)
                      .def("link_object", &objectLinkObject)
                      .def("link_object", &objectLinkObjectNoBone)
                      .property("look_distance", &getLookDistance, &setLookDistance)
                      .property("walk_distance", &getWalkDistance, &setWalkDistance)
                      .def("action_count", &objectActionCount)
                      .def("action_name", &objectActionName)
                      .def("action_index", &objectActionIndex)
                      .def("element_count", &objectElementCount)
                      .def("element_name", &objectElementName)
                      .def("element_triangles", &objectElementTriangles)
                      .def("element_materials", &objectElementMaterials)
                      .def("current_lightset", &objectLightSet)
                      .def("animation_count", &objectAnimationCount)
                      .def("animation_name", &objectAnimationName)
                      .def("object_name", &objectName)
                      .def("model_name", &objectModelName)
                      .def("isOnPathGrid", &objectIsOnPathGrid)
                      .def("isInCameraArea", &objectIsInCameraArea)
                      .def("get_action_distance", &getRange<&ModelActionItem::maxRange3d, &ModelActionRanges::maxRange3d>)
                      .def("set_action_distance", &setRange<&ModelActionItem::maxRange3d>)
                      .def("get_action_min_distance",
                           &getRange<&ModelActionItem::minRange3d, &ModelActionRanges::minRange3d>)
                      .def("set_action_min_distance", &setRange<&ModelActionItem::minRange3d>)
                      .def("get_action_distance2D",
                           &getRange<&ModelActionItem::maxRange2d, &ModelActionRanges::maxRange2d>)
                      .def("set_action_distance2D", &setRange<&ModelActionItem::maxRange2d>)
                      .def("get_action_min_distance2D",
                           &getRange<&ModelActionItem::minRange2d, &ModelActionRanges::minRange2d>)
                      .def("set_action_min_distance2D", &setRange<&ModelActionItem::minRange2d>)
                      .def("get_action_size2D", &getRange<&ModelActionItem::minSize2d, &ModelActionRanges::minSize2d>)
                      .def("set_action_size2D", &setRange<&ModelActionItem::minSize2d>)
                      .property("action_distance",
                                &getFirstRange<&ModelActionItem::maxRange3d, &ModelActionRanges::maxRange3d>,
                                &setFirstRange<&ModelActionItem::maxRange3d>)
                      .property("action_min_distance",
                                &getFirstRange<&ModelActionItem::minRange3d, &ModelActionRanges::minRange3d>,
                                &setFirstRange<&ModelActionItem::minRange3d>)
                      .property("action_distance2D",
                                &getFirstRange<&ModelActionItem::maxRange2d, &ModelActionRanges::maxRange2d>,
                                &setFirstRange<&ModelActionItem::maxRange2d>)
                      .property("action_min_distance2D",
                                &getFirstRange<&ModelActionItem::minRange2d, &ModelActionRanges::minRange2d>,
                                &setFirstRange<&ModelActionItem::minRange2d>)
                      .property("action_size2D",
                                &getFirstRange<&ModelActionItem::minSize2d, &ModelActionRanges::minSize2d>,
                                &setFirstRange<&ModelActionItem::minSize2d>)
                      .def("action_valid", &objectActionValid)
                      .def("action_valid", &objectActionValidAt)];
}

bool pushObjectScript(lua_State* state, GameObject* object) {
    // A null object and one that is no Model both give false with nothing pushed. On true exactly
    // one value lies on the stack, so the caller must look at the result before using the top.
    if (!dynamic_cast<Model*>(object)) return false;
    // The handle is stored by value and contains only the link, so a script variable neither keeps
    // the model alive nor dangles when it is destroyed.
    luabind::object(state, ObjectHandle{GameObjectLink::fromObject(object)}).push(state);
    return true;
}
