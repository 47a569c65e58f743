/*
 * Tracks which objects are inside box volumes and posts script events when one enters or leaves.
 * Two sources feed the same inside list of a trigger: a scan of the scene's models, run by
 * update(), and contact reports from a physics trigger for models that have a physics model. The
 * scene's list keeps handles and resolves them at each use, so an entry without a live object is
 * passed over. The handle list and the state of each trigger are saved separately. release() has
 * to run before the list is destroyed.
 */
#include "scene/Trigger.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "control/PhysicsScene.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"

namespace {

// A handle index of 0 means no object. Callers have to expect null, as a stored handle does not
// keep its object alive.
GameObject* resolve(GameObjectLink link) {
    return gameCore.objects && link.index() ? gameCore.objects->getObject(link) : nullptr;
}

const char* text(const char* name) { return name ? name : ""; }

// Runs the script handler named by the "Trigger" record for an entry or exit.
void raiseTriggerEvent(bool entered, const Trigger& trigger, const GameObject& object) {
    if (gameCore.debugFlags & DebugTriggersLog)
        engineLog().info("Trigger [%s]: object [%s] %s", trigger.triggerName, object.getName(),
                         entered ? "entered" : "left");
    const TriggerHandlerNames* names = gameCore.script ? gameCore.script->triggerHandlers() : nullptr;
    // Having no script engine, no handler record or an empty handler name is a normal case: the
    // event is dropped without a message.
    if (!names) return;
    const std::string& handler = entered ? names->onEnter : names->onLeave;
    if (handler.empty()) return;
    ScriptEventArgs args(handler.c_str());
    // The handler receives its arguments in this order: the trigger's short name, then the
    // object's name.
    args.append(trigger.triggerName);
    args.append(object.getName());
    postScriptEventWithArgs(args, entered ? "Trigger.onEnter" : "Trigger.onLeave");
}

// Pops a pushed physics trigger and releases it.
void dropPhysicsTrigger(GameObject& physics) {
    // The type is tested first because only a PhysicsTrigger has the pushed flag. The release
    // follows whether or not a pop was needed.
    if (physics.getType() == ObjectPhysicsTrigger && static_cast<PhysicsTrigger&>(physics).pushed) physics.pop(0);
    physics.release();
}

}  // namespace

// ---- Trigger ---------------------------------------------------------------

Trigger::Trigger(Scene* owner, const char* name)
    : GameObject(SceneTriggers::makeObjectName(owner, text(name))), owner(owner), pose(matrix34Identity()) {
    copyName(triggerName, sizeof(triggerName), text(name));
}

std::uint32_t Trigger::getSceneLink() const {
    if (!owner) {
        GameObject::error(this, "Memory broken in GameObject index access");
        return 0;
    }
    return objectHandle(owner);
}

bool Trigger::contains(const float* point) const {
    const float delta[3] = {point[0] - pose.m[9], point[1] - pose.m[10], point[2] - pose.m[11]};
    for (int axis = 0; axis < 3; ++axis) {
        const float* row = &pose.m[axis * 3];
        const float lengthSquared = vector3Dot(row, row);
        // An axis of no length would divide by zero; such a box contains nothing.
        if (lengthSquared <= 0.0f) return false;
        const float local = vector3Dot(delta, row) / lengthSquared;
        // A point exactly on a face counts as inside.
        if (std::fabs(local) > size[axis]) return false;
    }
    return true;
}

// ---- TriggerStatic ---------------------------------------------------------

TriggerStatic* TriggerStatic::create(Scene* scene, const char* triggerName, const Matrix34& pose, const float* size) {
    // The new trigger is switched off and in no list; the caller does both. A null name is for a
    // trigger that read() will fill in later, so it gets the placeholder and no physics trigger.
    auto* trigger = new TriggerStatic(scene, triggerName ? triggerName : "load");
    trigger->pose = pose;
    // Without a size the extents stay zero, and the box holds nothing but its own centre.
    if (size) std::memcpy(trigger->size, size, sizeof(trigger->size));
    // The trigger watches its box itself (watch()); with a physics scene it
    // also gets a physics trigger, the volume of the simulation.
    PhysicsScene* physics = physicsSceneOf(scene);
    // A missing physics scene is no failure: the trigger is still returned and works through
    // watch() alone.
    if (!physics)
        engineLog().warning(" Cannot create static trigger [%s]: physics scene not found", trigger->triggerName);
    else if (triggerName)
        trigger->physicsTrigger = GameObjectLink::fromObject(physics->addTrigger(trigger->triggerName, trigger));
    return trigger;
}

TriggerStatic::~TriggerStatic() {
    // Needed for a trigger deleted while still linked, as SceneTriggers::release() does. Switching
    // off through setEnabled() has already dropped the physics trigger and cleared the link.
    if (physicsTrigger.index()) {
        GameObject* physics = resolve(physicsTrigger);
        // Only a physics trigger is dropped: a link bent to another object
        // (its scene) would release that object under its owner.
        if (physics && physics->getType() != ObjectPhysicsTrigger) physics = nullptr;
        if (physics) dropPhysicsTrigger(*physics);
        PhysicsScene* scene = physicsSceneOf(owner);
        if (!scene)
            engineLog().error(" Cannot create static trigger [%s]: physics scene not found", triggerName);
        else if (physics && physics->getType() == ObjectPhysicsTrigger)
            scene->removeTrigger(static_cast<PhysicsTrigger*>(physics));
        physicsTrigger = GameObjectLink{};
    }
}

bool TriggerStatic::setEnabled(bool on) {
    // Asking for the present state changes nothing, so repeated calls neither rebuild the volume
    // nor report objects twice.
    if ((enabled != 0) == on) return false;
    GameObject* physics = resolve(physicsTrigger);
    // A link that no longer resolves stops the switch before anything is changed, so the trigger
    // keeps its present state.
    if (physicsTrigger.index() && !physics)
        return engineLog().error(" Can't find assigned physics trigger object for trigger [%s]", triggerName);
    if (on) {
        // Switching on gives the trigger its physics volume again, and
        // reports the models already touching it.
        PhysicsScene* scene = physicsSceneOf(owner);
        if (!physicsTrigger.index() && scene) {
            // The physics scene may still hold a physics trigger for this one. It gets a new
            // volume instead of a second physics trigger being added beside it.
            PhysicsTrigger* again = scene->triggerOf(this);
            if (again) again->createVolume(scene->world);
            else again = scene->addTrigger(triggerName, this);
            physicsTrigger = GameObjectLink::fromObject(again);
        }
        // This has to come before the contacts are reported, because physicsContact() ignores
        // everything while the trigger is off.
        enabled = 1;
        const GameObject* linked = resolve(physicsTrigger);
        if (linked && linked->getType() == ObjectPhysicsTrigger) {
            // This is a copy, so the loop does not depend on the physics trigger's own container
            // staying unchanged while events are raised.
            const auto touching = static_cast<const PhysicsTrigger*>(linked)->touching;
            for (const auto& [handle, actors] : touching)
                if (GameObject* model = resolve(GameObjectLink{handle})) physicsContact(true, *model);
            // What the world has not stepped into the volume yet.
            if (scene) scene->updateTriggers();
        }
        return true;
    }
    if (physics) {
        dropPhysicsTrigger(*physics);
        // Clearing the link lets the next switch-on take the path that builds the volume again.
        physicsTrigger = GameObjectLink{};
    }
    enabled = 0;
    // The list is emptied without leave events, and the count is kept. Objects still in the box
    // when the trigger is switched on again are reported and counted as new entries.
    inside.clear();
    return true;
}

// Builds the list of objects inside now and compares it with the list of the last call. If the old
// list is {7, 8} and the new one {8, 9}, then 9 is reported as entered and 7 as left, and 8 raises
// nothing.
void TriggerStatic::watch() {
    if (!enabled || !owner) return;
    // With a physics volume, the models that have physics models are
    // reported by its contacts alone; the others are still watched here.
    const GameObject* physics = resolve(physicsTrigger);
    const bool backed = physics && physics->getType() == ObjectPhysicsTrigger &&
                        static_cast<const PhysicsTrigger*>(physics)->volume;
    const PhysicsScene* scene = backed ? physicsSceneOf(owner) : nullptr;
    // Without a physics volume the scene pointer is null, so this is false for every object and
    // the box test covers them all.
    const auto byContacts = [scene](const GameObject* object) { return scene && scene->modelOf(object); };
    std::vector<std::uint32_t> now;
    for (GameObjectLink link : owner->models) {
        GameObject* object = resolve(link);
        Matrix34 world;
        // Only the object's origin is tested, not its extent: a large model enters when its origin
        // crosses a face.
        if (!object || byContacts(object) || !object->getWorldMatrix(world) || !contains(&world.m[9])) continue;
        now.push_back(link.index());
        if (std::find(inside.begin(), inside.end(), link.index()) == inside.end()) {
            // The count is a running total of entries; leaving does not lower it.
            ++count;
            raiseTriggerEvent(true, *this, *object);
        }
    }
    for (std::uint32_t handle : inside) {
        if (std::find(now.begin(), now.end(), handle) != now.end()) continue;
        GameObject* object = resolve(GameObjectLink{handle});
        // An object reported by contacts was skipped in the loop above and would look as if it had
        // left. It is carried over, and physicsContact() removes it when the contact ends.
        if (object && byContacts(object)) {
            now.push_back(handle);
            continue;
        }
        // A handle whose object no longer exists leaves the list without an event, since there is
        // no name to report.
        if (object) raiseTriggerEvent(false, *this, *object);
    }
    inside = std::move(now);
}

// The inside list filters repeats: a second entry of the same object, or an exit of one not
// listed, does nothing. This also stops an object that watch() has already found from being
// counted twice.
void TriggerStatic::physicsContact(bool entered, const GameObject& object) {
    if (!enabled) return;
    const std::uint32_t handle = GameObjectLink::fromObject(&object).index();
    auto at = std::find(inside.begin(), inside.end(), handle);
    if (entered) {
        if (at != inside.end()) return;
        inside.push_back(handle);
        ++count;
    } else {
        if (at == inside.end()) return;
        inside.erase(at);
    }
    raiseTriggerEvent(entered, *this, object);
}

// The order and widths of these fields are the record format that TriggerRecord::read() expects,
// so both have to change together.
std::int32_t TriggerStatic::write(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, physicsTrigger.value))) return total;
    if (!addField(total, writeU8(stream, enabled))) return total;
    if (!addField(total, stream.write(pose.m, sizeof(pose.m)))) return total;
    if (!addField(total, stream.write(size, sizeof(size)))) return total;
    if (!addField(total, writeU32(stream, count))) return total;
    // The name goes out without its terminator. It fits the one-byte length because the name
    // buffer holds at most 127 characters.
    const auto length = static_cast<std::uint8_t>(std::strlen(triggerName));
    if (!addField(total, writeU8(stream, length))) return total;
    if (length) addField(total, stream.write(triggerName, length));
    return total;
}

std::int32_t TriggerRecord::read(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readU32(stream, physicsTrigger))) return total;
    if (!addField(total, readU8(stream, enabled))) return total;
    if (!addField(total, readExact(stream, pose.m, sizeof(pose.m)))) return total;
    if (!addField(total, readExact(stream, size, sizeof(size)))) return total;
    if (!addField(total, readU32(stream, count))) return total;
    std::uint8_t length = 0;
    if (!addField(total, readU8(stream, length))) return total;
    // One byte must remain for the terminator, so 127 characters pass and 128 are refused.
    if (length >= sizeof(name)) {
        engineLog().error("Can't read trigger: name of %u characters is too long", length);
        return -1;
    }
    // The stream holds no terminator; clearing the buffer first supplies it.
    std::memset(name, 0, sizeof(name));
    if (length) addField(total, readExact(stream, name, length));
    return total;
}

// Reads into a separate record first, so a failed read leaves the trigger as it was.
std::int32_t TriggerStatic::read(DataStream& stream) {
    TriggerRecord record;
    const std::int32_t total = record.read(stream);
    if (total < 0) return total;
    physicsTrigger = GameObjectLink{record.physicsTrigger};
    // The flag is set directly, not through setEnabled(), so loading builds no physics volume and
    // raises no events here.
    enabled = record.enabled;
    pose = record.pose;
    std::memcpy(size, record.size, sizeof(size));
    count = record.count;
    copyName(triggerName, sizeof(triggerName), record.name);
    // The full object name is not in the record. It is rebuilt from the scene and the short name,
    // and nameChanged() runs once it is in place.
    copyName(name, sizeof(name), SceneTriggers::makeObjectName(owner, triggerName));
    nameChanged();
    // The list of objects inside is not saved. Those that watch() finds in the box after loading
    // are reported and counted as entering.
    inside.clear();
    return total;
}

// ---- SceneTriggers ---------------------------------------------------------

SceneTriggers::~SceneTriggers() {
    // Nothing is deleted here; triggers still listed are only reported and outlive the list.
    if (!handles_.empty())
        engineLog().systemError(
            " Triggers core for scene [%s] contain triggers. Required release call before descrutor",
            owner_ ? owner_->getName() : "");
}

// The result lasts only until the next call, so copy it before making another name. Longer names
// are cut to 511 characters.
const char* SceneTriggers::makeObjectName(const Scene* scene, const char* text) {
    static char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%s.%s", scene ? scene->getName() : "", text ? text : "");
    return buffer;
}

// Uses a buffer of its own, so its result and one from makeObjectName() can be held together.
const char* SceneTriggers::makeCaretName(const char* text) {
    static char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "^%s", text ? text : "");
    return buffer;
}

// The index is good only until the list changes, as deleteTrigger() moves the last entry into the
// gap. A null name matches nothing, so addTrigger() never takes it for a duplicate.
std::int32_t SceneTriggers::findTrigger(const char* triggerName) const {
    if (!triggerName) return -1;
    for (std::size_t i = 0; i < handles_.size(); ++i) {
        GameObject* object = resolve(handles_[i]);
        if (object && std::strcmp(object->getName(), triggerName) == 0) return static_cast<std::int32_t>(i);
    }
    return -1;
}

TriggerStatic* SceneTriggers::triggerAt(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(handles_.size())) return nullptr;
    GameObject* object = resolve(handles_[static_cast<std::size_t>(index)]);
    // The type is checked before the cast because a list read from a stream may name objects of
    // another kind.
    return object && object->getType() == ObjectTrigger ? static_cast<TriggerStatic*>(object) : nullptr;
}

// The trigger is returned switched off, unlike one from addModelTrigger(), and the caller has to
// enable it.
TriggerStatic* SceneTriggers::addTrigger(const TriggerDescription& description) {
    if (findTrigger(description.name) >= 0) {
        engineLog().error("Can't add new trigger with name [%s]: this name already used", text(description.name));
        return nullptr;
    }
    TriggerStatic* trigger = TriggerStatic::create(owner_, description.name, description.pose, description.size);
    handles_.push_back(GameObjectLink::fromObject(trigger));
    return trigger;
}

TriggerStatic* SceneTriggers::addModelTrigger(const TriggerDescription& description) {
    char caretName[GameObject::kNameSize];
    copyName(caretName, sizeof(caretName), text(description.name));
    const std::size_t length = std::strlen(caretName);
    // Room is needed for the caret and the terminator: in a buffer of 128, a name of 126
    // characters still fits. The move shifts length + 1 bytes to take the terminator along.
    if (length + 1 < sizeof(caretName)) {
        std::memmove(caretName + 1, caretName, length + 1);
        caretName[0] = '^';
    } else {
        engineLog().error("Can't add string to start : Out of pre-allocated buffer size");
    }
    if (findTrigger(caretName) >= 0) {
        engineLog().error("Can't add new model trigger with name [%s]: this name already used", caretName);
        return nullptr;
    }
    if (description.actionMode != '^') {
        engineLog().error("Can't create model trigger: Expected action mode");
        return nullptr;
    }
    // The size in the description is not used here. Each half extent is 1, so the axis lengths of
    // the pose alone set how far the box reaches.
    const float unit[3] = {1.0f, 1.0f, 1.0f};
    TriggerStatic* trigger = TriggerStatic::create(owner_, caretName, description.pose, unit);
    trigger->setEnabled(true);
    handles_.push_back(GameObjectLink::fromObject(trigger));
    return trigger;
}

bool SceneTriggers::deleteTrigger(Trigger* trigger) {
    if (!trigger) return GameObject::error(trigger, "Memory broken in GameObject index access");
    const std::uint32_t handle = GameObjectLink::fromObject(trigger).index();
    auto at = std::find_if(handles_.begin(), handles_.end(),
                           [handle](GameObjectLink link) { return link.index() == handle; });
    // A trigger this list does not hold is refused and not deleted, so the caller's pointer stays
    // valid.
    if (at == handles_.end()) return engineLog().error("Can't find trigger to delete");
    *at = handles_.back();
    handles_.pop_back();
    // The entry is already out of the list when the physics trigger is dropped. The pointer is
    // dead after a successful return.
    trigger->setEnabled(false);
    delete trigger;
    return true;
}

// A failed push does not stop the loop: the remaining triggers are still pushed, and false says
// that at least one failed. Entries without an object do not count as failures.
bool SceneTriggers::pushAll() {
    bool result = true;
    for (GameObjectLink link : handles_)
        if (GameObject* object = resolve(link); object && !object->push()) result = false;
    return result;
}

bool SceneTriggers::popAll() {
    bool result = true;
    for (GameObjectLink link : handles_)
        if (GameObject* object = resolve(link); object && !object->pop(0)) result = false;
    return result;
}

// Saves only the full handle values; the state of each trigger is written by
// TriggerStatic::write().
std::int32_t SceneTriggers::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(handles_.size())))) return total;
    for (GameObjectLink link : handles_)
        if (!addField(total, writeU32(stream, link.value))) return total;
    return total;
}

std::int32_t SceneTriggers::read(DataStream& stream) {
    // Clearing drops the handles but deletes no trigger, so release() has to come first if the
    // list still owns some. A failed read leaves the list empty.
    handles_.clear();
    std::vector<std::uint32_t> values;
    const std::int32_t result = readUIntArray(stream, values);
    if (result < 0) return result;
    for (std::uint32_t value : values) handles_.push_back(GameObjectLink{value});
    return result;
}

// Raises no leave events and does not call setEnabled(); a physics trigger that is still linked is
// dropped by the destructor of its trigger.
void SceneTriggers::release() {
    for (GameObjectLink link : handles_) {
        // Only a trigger is the list's to delete: a handle of another
        // object is no trigger of this scene.
        GameObject* object = resolve(link);
        if (object && object->getType() != ObjectTrigger) {
            engineLog().error("Scene trigger list names %s [%s]: not a trigger, left alone",
                              gameObjectTypeName(object->getType()), object->getName());
            continue;
        }
        if (object) {
            object->pop(0);
            object->release();
            delete object;
        }
    }
    handles_.clear();
}

void SceneTriggers::update() {
    // The loop goes by index and reads the size again on each pass, so it stays within bounds if
    // the list changes while a trigger is watching.
    for (std::size_t i = 0; i < handles_.size(); ++i)
        if (TriggerStatic* trigger = triggerAt(static_cast<std::int32_t>(i))) trigger->watch();
}

// A trigger without an owner scene is not deleted, as there is no list to remove it from.
bool deleteSceneTrigger(GameObject* object) {
    if (!object || object->getType() != ObjectTrigger) return false;
    auto* trigger = static_cast<Trigger*>(object);
    return trigger->owner && trigger->owner->triggers->deleteTrigger(trigger);
}
