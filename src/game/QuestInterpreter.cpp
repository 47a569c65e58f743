// The quest interpreter: calls of the Lua functions behind quest commands,
// quest selection, events, actions with their cases and rules, and the
// object states applied to the scene's models.
#include <cstdio>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "game/QuestDataManager.h"
#include "game/QuestLogic.h"
#include "model/Model.h"
#include "scene/ObjectRepository.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"

namespace {

// A function of a pushed or tested command.
QuestFunction functionOf(const QuestCommand& command, std::int32_t sequence, const char* object,
                         const char* context) {
    // The sequence tells later what kind of entry this is: tested conditions pass 0, commands of
    // an event or a case pass 1 or more. The name is copied as one block of 64 bytes, so the name
    // field of a command must be at least that large.
    QuestFunction f;
    f.sequence = sequence;
    std::memcpy(f.name, command.name, sizeof(f.name));
    f.arg1 = command.arg1;
    f.arg2 = command.arg2;
    f.arg3 = command.arg3;
    copyName128(f.object, object);
    copyName128(f.context, context);
    return f;
}

}  // namespace

// Only the name goes to the script side here, as "quest_" plus the function's name; the arguments
// are not passed along. In test mode the global flag changes nothing but the label in the trace.
// Without a script context nothing is called and the answer is false, which the run step takes as
// a failed call and testRules as a condition that does not hold.
bool QuestLogic::callScript(const QuestFunction& function, bool test, bool global) {
    char name[128];
    std::snprintf(name, sizeof(name), "quest_%s", function.name);
    ScriptContext* context = gameCore.script ? gameCore.script->context.get() : nullptr;
    bool result = false;
    if (context) {
        if (test)
            result = testScriptFunction(*context, name);
        else if (global)
            result = runScriptFunction(name, *context, "quest_cmd");
        else
            result = runScriptFunction(nullptr, *context, name);
    }
    if (tracing())
        engineLog().questInfo("%s> %s(%s,%s,%s)=%s", global ? "QGlobalCall" : "QCall", function.name,
                              function.arg1.c_str(), function.arg2.c_str(), function.arg3.c_str(),
                              result ? "TRUE" : "FALSE");
    return result;
}

bool QuestLogic::selectQuest(const char* name) {
    // Tested before the quest data is asked for anything, so a refusal leaves the selected quest
    // untouched.
    if (actionDepth > 0)
        return engineLog().questError("Can't select quest [%s]: the actions of quest [%s] are being tested",
                                      name ? name : "", quest.name);
    if (!gameCore.questData)
        return engineLog().questError("Can't create quest context with name [%s]: NOT found", name ? name : "");
    return gameCore.questData->selectQuest(quest, name);
}

void QuestLogic::pushEvent(const QuestEvent& event) {
    if (tracing()) engineLog().questInfo("QEVENT> %s:%s()", quest.name, event.name);
    // The stack runs from its end, so the list is pushed backwards: commands A, B, C go on as C
    // with 3, B with 2, A with 1, and A runs first. As none of them has sequence 0, a later pop
    // does not stop among them but goes on to the next bottom entry below.
    for (std::size_t i = event.commands.size(); i-- > 0;)
        stack.stack.push_back(functionOf(event.commands[i], static_cast<std::int32_t>(i + 1), "", event.name));
}

void QuestLogic::pushCase(const QuestCase& questCase, const char* object, const char* action) {
    if (tracing()) engineLog().questInfo("RUN CASE [%s]", questCase.name);
    // Same backward order as for an event, but the entries also carry the object the action was
    // called on; an event's commands carry an empty one.
    for (std::size_t i = questCase.commands.size(); i-- > 0;)
        stack.stack.push_back(functionOf(questCase.commands[i], static_cast<std::int32_t>(i + 1), object, action));
}

bool QuestLogic::testRules(const std::vector<std::vector<QuestCommand>>& rules, const char* object,
                           const char* action, const QuestCase& questCase, std::int32_t caseIndex) {
    // The conditions show themselves to Lua as the current function while
    // they are tested; the function that called the action gets its own
    // back afterwards, for its reads and for the functions it pushes.
    QuestFunction running = std::move(stack.current);
    bool held = false;
    // The rules are alternatives and the conditions within one must all hold. With rules {a, b}
    // and {c}, a false answer from a skips b and goes on to c. A rule without conditions holds at
    // once, while a case without rules never does.
    for (std::size_t r = 0; r < rules.size() && !held; ++r) {
        bool all = true;
        for (const QuestCommand& condition : rules[r]) {
            stack.current = functionOf(condition, 0, object, action);
            if (!callScript(stack.current, true, (flags & kQuestLogicGlobal) != 0)) {
                all = false;
                break;
            }
        }
        if (!all) continue;
        held = true;
        if (tracing())
            engineLog().questInfo("USE RULE [OR] line %i in [%s]%i case", static_cast<int>(r), questCase.name,
                                  caseIndex);
    }
    stack.current = std::move(running);
    return held;
}

bool QuestLogic::runAction(const QuestAction& action, const char* object) {
    // The order of the cases is their priority, as the first one that holds ends the search. The
    // answer is true even when no case holds: an action with nothing to do is not an error.
    for (std::size_t i = 0; i < action.cases.size(); ++i) {
        const QuestCase& c = action.cases[i];
        if (!testRules(c.rules, object, action.name, c, static_cast<std::int32_t>(i))) continue;
        if (tracing()) engineLog().questInfo("ACTION [%s] ->CASE [%s]%i", action.name, c.name, static_cast<int>(i));
        pushCase(c, object, action.name);
        return true;
    }
    return true;
}

bool QuestLogic::doAction(const QuestObject& object, const char* actionName, const char* filter, bool report) {
    Log& log = engineLog();
    const char* action = actionName ? actionName : "";
    std::size_t first = 0;
    std::size_t last = object.names.size();
    // With a filter just one name of the record is handled. A record that does not list it answers
    // false without a message, which lets actionOnObjects try the next record.
    if (filter) {
        const std::int32_t at = object.findName(filter);
        if (at < 0) return false;
        first = static_cast<std::size_t>(at);
        last = first + 1;
    }
    bool result = true;
    for (std::size_t n = first; n < last; ++n) {
        const char* name = object.names[n].text;
        const ObjectState* state = this->state.getObject(quest.name, name);
        char key[256];
        // An action may be written for one mode of the object: for "use" on an object in mode
        // "open", "use=open" is looked up first and plain "use" only when that is missing. An
        // object without a state gives the key "use=".
        std::snprintf(key, sizeof(key), "%s=%s", action, state ? state->mode : "");
        std::int32_t found = object.findAction(key);
        if (found < 0) found = object.findAction(action);
        if (found < 0) {
            // Without report an unknown action is passed over and the result stays true, so
            // actionOnObjects counts the record as handled. With report the result becomes false,
            // yet the remaining names still get their turn.
            if (!report) continue;
            const int count = static_cast<int>(object.names.size());
            if (filter) {
                log.questError("ERROR: Unknown quest action [%s] for object [%s]. Possible actions is:", action, name);
            } else {
                log.questError("ERROR: Unknown quest action [%s] for objects:", action);
                for (int i = 0; i < count; ++i) log.questError("%i/%i)\t\t%30s", i, count, object.names[i].text);
                log.questError("Possible actions is:");
            }
            const int actions = static_cast<int>(object.actions.size());
            for (int i = 0; i < actions; ++i) log.questError("%i/%i)\t\t%30s", i, actions, object.actions[i].name);
            result = false;
            continue;
        }
        const QuestAction& chosen = object.actions[static_cast<std::size_t>(found)];
        if (tracing())
            log.questInfo("----------------------------- OBJECT [%s] ---------Call action [%s]", name, chosen.name);
        runAction(chosen, name);
    }
    return result;
}

bool QuestLogic::actionOnObjects(const char* actionName, const char* filter, bool report) {
    bool result = false;
    // A count rather than a flag, so that a walk started within another one does not lift the
    // guard of the outer walk when it ends.
    ++actionDepth;
    // Records are walked backwards because what is pushed last runs first: the commands of the
    // first record end on top. Within a record the names go forwards, so there the commands of the
    // last name run first.
    for (std::size_t i = quest.objects.size(); i-- > 0;) {
        if (!doAction(quest.objects[i], actionName, filter, report)) continue;
        result = true;
        if (filter) break;
    }
    --actionDepth;
    if (!result)
        engineLog().questError("Q: Error:  Unknown object [%s] in quest [%s].", filter ? filter : "", quest.name);
    return result;
}

bool QuestLogic::fireEvent(const char* eventName) {
    const char* name = eventName ? eventName : "";
    if (tracing()) engineLog().questInfo("Call quest event [%s]", name);
    const QuestEvent* event = quest.findEvent(name);
    if (!event) return engineLog().questError("Q: Error: Unknown event [%s] in quest [%s].", name, quest.name);
    // This only fills the stack. The commands wait there until run() owes runs for them.
    pushEvent(*event);
    return true;
}

void QuestLogic::applyObjectState(const ObjectState& state, std::int32_t kind) {
    if (kind != 2) return;
    if (std::strncmp(state.name, "action.", 7) == 0) return;
    char model[128];
    copyName128(model, state.name);
    const char* item = nullptr;
    // "door:handle" splits into the model "door" and the item "handle", which points into the
    // local buffer. A colon in first place does not split, and the whole text is then the model's
    // name.
    if (char* colon = static_cast<char*>(std::memchr(model, ':', strnlen(model, sizeof(model))));
        colon && colon != model) {
        *colon = 0;
        item = colon + 1;
    }
    // Quest objects need not be models of the scene: no model, nothing to switch.
    const GameObjectLink link{gameCore.objects ? gameCore.scene_findObject(model, false) : 0};
    if (!link.index()) return;
    // A link other than 0 also means that gameCore.objects is set, so it needs no second test. The
    // type must be checked before the cast to Model below.
    GameObject* object = gameCore.objects->access(link);
    if (!object || object->getType() != ObjectModel) return;
    Model& target = *static_cast<Model*>(object);
    target.syncActionItems();
    // The sign of the action number decides: 0 and above switch items on, negative numbers switch
    // them off.
    const bool enabled = state.action >= 0;
    auto apply = [enabled](ModelActionItem& i) {
        if (enabled)
            i.flags |= kModelActionEnabled;
        else
            i.flags &= ~kModelActionEnabled;
    };
    const std::int32_t index = item ? target.actionIndex(item) : -1;
    if (index >= 0) {
        apply(target.actionItems[static_cast<std::size_t>(index)]);
        return;
    }
    // Reached when the state names no item or the model has none of that name; the switch then
    // goes to all its action items.
    for (ModelActionItem& i : target.actionItems) apply(i);
}
