/*
 * Keeps the control states of a model and turns changes in them into animation sequences. The
 * setters validate and store a state and raise kControlChanged when it differs;
 * playControlSequence later scores the rule table against the states, picks a stance and an action
 * rule and pushes their sequences onto the owner's animation stacks. Nothing plays until the
 * control is enabled and bindRules has found a table. The last choice of a category is remembered,
 * so picking the same rule again does not restart it. The whole block can be written to a stream
 * and read back.
 */
#include "animation/AnimationControl.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "animation/AnimCtrlRules.h"
#include "animation/AnimationCore.h"
#include "app/EngineGlobals.h"
#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"
#include "model/Model.h"
#include "scene/Scene.h"

namespace {

// The position of a name in these tables is the state value itself, so kMovementNames[3] is "run".
// Reordering them changes what names resolve to, and each table needs at least as many entries as
// kAnimationControlCounts gives for its category.
const char* const kStanceNames[] = {"crouch", "stand", "stand_item"};
const char* const kMovementNames[] = {"idle", "rotate", "walk", "run", "jump", "fall", "land"};
const char* const kDirectionNames[] = {"none", "fw", "bk", "left", "right", "fw+left", "fw+right", "bk+left",
                                       "bk+right"};
const char* const kActionNames[] = {"none",       "open",       "knock",   "glass",     "pick",     "greeting",
                                    "sign",       "look",       "speak",   "listen",    "take_floor",
                                    "take_table", "take_up",    "open_door", "put_floor", "put_table", "put_up"};
const char* const kLookNames[] = {"high", "middle", "low"};

const char* const kInvalidMessages[kAnimationControlCategories] = {
    "invalid animation state AC_STANCE value", "invalid animation state AC_MOVEMENT value",
    "invalid animation state AC_DIRECTION value", "invalid animation state AC_ACTION value",
    "invalid animation state AC_LOOK value"};

// Indexes the counts without testing the category, so callers must have checked that first.
bool inRange(std::int32_t category, std::int32_t value) {
    return value >= 0 && value < kAnimationControlCounts[category];
}

}  // namespace

// Defined here rather than with the game core's objects, so that a user of
// the control block does not bring in the game core's construction.
constinit PointerArray<void> globalAnimationControls;

const char* const kAnimationControlCategoryNames[kAnimationControlCategories] = {"stance", "movement", "direction",
                                                                                 "action", "look"};
const char* const* const kAnimationControlValueNames[kAnimationControlCategories] = {
    kStanceNames, kMovementNames, kDirectionNames, kActionNames, kLookNames};

const char* animationControlValueName(std::int32_t category, std::int32_t value) {
    if (category < 0 || category >= kAnimationControlCategories || !inRange(category, value)) return "unknown";
    return kAnimationControlValueNames[category][value];
}

std::int32_t animationControlValueByName(std::int32_t category, const char* name) {
    if (category < 0 || category >= kAnimationControlCategories || !name) return -1;
    // The input is lowered because the tables are in lower case: "Stand_Item" gives stance 2. The
    // zeroed last byte ends a name cut at 127 characters, and one that long matches no table
    // entry.
    char lower[128] = {};
    for (std::size_t i = 0; i < sizeof(lower) - 1 && name[i]; ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    for (std::int32_t v = 0; v < kAnimationControlCounts[category]; ++v)
        if (std::strcmp(lower, kAnimationControlValueNames[category][v]) == 0) return v;
    return -1;
}

void AnimationControl::setEnabled(bool on) {
    // Compared before the flag is altered below; afterwards the old state would be lost.
    const bool changed = enabled() != on;
    if (on) {
        controlFlags |= kControlEnabled;
    } else {
        controlFlags &= ~kControlEnabled;
        // Switching off leaves this flag raised, and playControlSequence does not clear it while
        // disabled, so the first call after enabling chooses rules again even when no state has
        // changed.
        changeFlags |= kControlChanged;
    }
    if (!changed) return;
    // -2 equals neither a rule index nor the -1 of "no match", so the next selection always counts
    // as new.
    std::fill(choice, choice + kAnimationControlCategories, -2);
    std::fill(blend, blend + kAnimationControlCategories, 0.0f);
    std::fill(playTime, playTime + kAnimationControlCategories, 0.0f);
}

bool AnimationControl::setState(std::int32_t category, std::int32_t value) {
    if (category < 0 || category >= kAnimationControlCategories) return false;
    if (value >= kAnimationControlCounts[category] || value < 0) return engineLog().error("%s", kInvalidMessages[category]);
    if (states[category] == value) return true;
    states[category] = value;
    // A real change of any state drops the walk and run markers, so they describe only the latest
    // change. Setting a state to the value it already has leaves them alone.
    changeFlags = (changeFlags & ~(kControlWalkToRun | kControlRunToWalk)) | kControlChanged;
    return true;
}

bool AnimationControl::setMovement(std::int32_t value) {
    // Saved first because setState overwrites it. The markers are raised after setState, which
    // would otherwise clear them again.
    const std::int32_t old = states[AC_MOVEMENT];
    if (!setState(AC_MOVEMENT, value)) return false;
    if (old == kMovementRun && value == kMovementWalk) changeFlags |= kControlRunToWalk;
    if (old == kMovementWalk && value == kMovementRun) changeFlags |= kControlWalkToRun;
    return true;
}

void AnimationControl::bindRules(const char* requested) {
    // Cleared up front, so every path that finds no table leaves the control unbound.
    controlFlags &= ~kControlRulesBound;
    if (!gameCore.animation) return;
    AnimCtrlRulesManager& manager = gameCore.animation->rules();
    const char* name = requested ? requested : "";
    const char* objectName = owner ? owner->getName() : "";
    char combined[256];
    std::snprintf(combined, sizeof(combined), "%s.%s", name, objectName);
    // Cuts the combined name to the 127 characters a rules name may have, so the name looked up is
    // also the one stored.
    combined[127] = 0;
    // The table made for this very object goes first: "guard" requested for object "tom" tries
    // "guard.tom", then plain "guard". Without an owner the first try is "guard." with nothing
    // after the dot.
    if (!manager.getOrCreate(combined, false)->has(kResourceUnavailable)) {
        copyName128(rulesName, combined);
        controlFlags |= kControlRulesBound;
        return;
    }
    if (!manager.getOrCreate(name, true)->has(kResourceUnavailable)) {
        copyName128(rulesName, name);
        controlFlags |= kControlRulesBound;
        return;
    }
    if (manager.firstMissing(objectName, name))
        engineLog().error("Object [%s]: Required animation rules map [%s] for model [%s]", objectName, name,
                          owner ? owner->resourceName : "");
}

namespace {

// The rule of the category that best matches the states; among equal best
// scores a random one. -1 when none matches. The candidates are collected
// in the engine's shared list of the animation control.
std::int32_t chooseRule(const std::vector<AnimCtrlRule>& list, const std::int32_t* states) {
    // The list is shared, so it is emptied on entry and again before returning a match. No caller
    // may keep anything in it across this call.
    PointerArray<void>& candidates = globalAnimationControls;
    candidates.clear();
    std::int32_t best = 0;
    for (const AnimCtrlRule& rule : list) {
        const std::int32_t score = rule.score(states);
        // Scores of 14, 50, -1 and 50 first collect the 14, drop it for the first 50, skip the
        // mismatch and end with two candidates.
        if (score <= 0 || score < best) continue;
        if (score > best) {
            candidates.clear();
            best = score;
        }
        candidates.append(const_cast<AnimCtrlRule*>(&rule));
    }
    if (candidates.empty()) return -1;
    // The draw becomes an integer and is reduced by the candidate count: 10 with three candidates
    // takes index 1. A draw is made even for a single candidate.
    const auto r = static_cast<std::uint32_t>(MersenneTwister::nextDouble() * 2147483647.0);
    const auto* chosen = static_cast<const AnimCtrlRule*>(candidates[r % candidates.count()]);
    candidates.clear();
    // The candidates are addresses inside the list, so the distance from its start is the rule's
    // index. This holds only while the list is not resized.
    return static_cast<std::int32_t>(chosen - list.data());
}

// Stand-item animations are the element's animation name followed directly
// by the carried object's name.
bool appendCarriedObject(AnimationSequence& sequence, const Model& owner) {
    Log& log = engineLog();
    Scene* scene = owner.scene();
    GameObject* child = scene ? scene->findLinkedChild(&owner) : nullptr;
    if (!child)
        return log.error("Stand Item require attached child object for model [%s] (%s)", owner.getName(),
                         owner.resourceName);
    // The carried object need not be a model; the cast then gives null and its record name stands
    // in. The result serves only the error message.
    const auto* carried = dynamic_cast<const Model*>(child);
    const char* carriedResource = carried ? carried->resourceName : child->recordName();
    // A failed element does not end the loop, so every animation that cannot be found is logged in
    // one pass.
    bool complete = true;
    for (SequenceElement& element : sequence.elements) {
        char composed[256];
        // An element "hold_" and a carried object "lamp" give "hold_lamp". The new name must be in
        // place before completeElement runs on the element.
        std::snprintf(composed, sizeof(composed), "%s%s", element.animation, child->getName());
        copyName128(element.animation, composed);
        if (!AnimationStackCompiler::completeElement(element)) {
            log.error("Can't find animation [%s] for object [%s] (%s)", element.animation, child->getName(),
                      carriedResource ? carriedResource : "");
            complete = false;
        }
    }
    return complete;
}

}  // namespace

bool AnimationControl::playControlSequence() {
    if (!(controlFlags & kControlEnabled) || !(controlFlags & kControlRulesBound)) return false;
    if (!gameCore.animation) return false;
    // Loading comes before the change test, so a table that fails to load returns false with
    // kControlChanged still raised, and a later call tries again.
    AnimCtrlRulesData* record = gameCore.animation->rules().loadRules(rulesName, true);
    if (!record) return false;
    if (!(changeFlags & kControlChanged)) return true;
    changeFlags &= ~kControlChanged;
    const AnimCtrlRules& table = *record->data;
    bool result = true;
    // Only these two categories choose rules here, but movement, direction and look still count,
    // since each score covers all five states.
    for (const std::int32_t category : {static_cast<std::int32_t>(AC_STANCE), static_cast<std::int32_t>(AC_ACTION)}) {
        const std::vector<AnimCtrlRule>& list = table.rules[category];
        std::int32_t chosen = chooseRule(list, states);
        // A stance rule is not played over a chosen movement or direction
        // rule.
        if (category == AC_STANCE && (choice[AC_MOVEMENT] > 0 || choice[AC_DIRECTION] > 0)) chosen = -1;
        // The same rule as last time keeps what was already pushed instead of pushing it again.
        if (chosen == choice[category]) continue;
        choice[category] = chosen;
        // The absence of a match is remembered in choice, but nothing is pushed and the stack
        // stays as it is.
        if (chosen < 0 || !owner) continue;
        // Names and blend are altered below, so a copy is used; editing the table's own sequence
        // would carry into later plays of the rule.
        AnimationSequence working;
        working.flags = list[static_cast<std::size_t>(chosen)].sequence.flags;
        working.assign(list[static_cast<std::size_t>(chosen)].sequence);
        if (category == AC_STANCE && states[AC_STANCE] == kStanceItem && !appendCarriedObject(working, *owner))
            return false;
        if (!working.elements.empty()) {
            SequenceElement& first = working.elements.front();
            // A switch between walking and running replaces the rule's own blend. It must happen
            // before the value is copied to blend[category].
            if (changeFlags & (kControlWalkToRun | kControlRunToWalk)) first.blend = 1.0;
            blend[category] = static_cast<float>(first.blend);
            double time = first.length;
            // Length 3, speed 1.5 and duration 2 give 3 / 1.5 * 2 = 4. A random start then takes
            // off 1, leaving 3, while a time below 1 is kept whole.
            if (first.flags & kElementLengthMultiple) time = first.length / first.speed * first.duration;
            if ((first.flags & kElementRandomStart) && time - 1.0 >= 0.0) time -= 1.0;
            playTime[category] = static_cast<float>(time);
        }
        // Traced with the character animator's steps: the states and what
        // the rules chose for them.
        if ((gameCore.debugFlags & DebugCharacterAnimatorLog) && !working.elements.empty())
            engineLog().message("Object [%s] control states [%s %s %s %s %s] choose %s rule %i [%s]",
                                owner->getName(), animationControlValueName(AC_STANCE, states[AC_STANCE]),
                                animationControlValueName(AC_MOVEMENT, states[AC_MOVEMENT]),
                                animationControlValueName(AC_DIRECTION, states[AC_DIRECTION]),
                                animationControlValueName(AC_ACTION, states[AC_ACTION]),
                                animationControlValueName(AC_LOOK, states[AC_LOOK]),
                                kAnimationControlCategoryNames[category], chosen, working.elements.front().animation);
        // Stance sequences go to stack 0 and action sequences to stack 1. A failed push makes the
        // result false, yet the loop goes on to the next category.
        AnimationStack& stack = owner->animation.stacks[category == AC_STANCE ? 0 : 1];
        if (!stack.pushSequence(working, category, false, false, true)) {
            engineLog().error("Fail to append control animation sequence for object [%s]", owner->getName());
            result = false;
        }
        owner->animation.flags |= kAnimationHasInstances;
    }
    return result;
}

void AnimationControl::reduceActionTimer(double seconds) {
    // Stops at zero: 0.3 left minus 0.5 gives 0, not a negative time.
    const double left = static_cast<double>(playTime[AC_ACTION]) - seconds;
    playTime[AC_ACTION] = left > 0.0 ? static_cast<float>(left) : 0.0f;
}

// The order of fields here is the stored format, so a change must be made in read as well. The
// owner is not stored.
std::int32_t AnimationControl::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, changeFlags))) return total;
    for (std::int32_t value : states)
        if (!addField(total, writeI32(stream, value))) return total;
    if (!addField(total, writeU32(stream, controlFlags))) return total;
    for (std::int32_t value : choice)
        if (!addField(total, writeI32(stream, value))) return total;
    if (writeFloats(stream, blend, kAnimationControlCategories, total) < 0) return total;
    if (writeFloats(stream, playTime, kAnimationControlCategories, total) < 0) return total;
    addField(total, writeString16(stream, rulesName, sizeof(rulesName)));
    return total;
}

std::int32_t AnimationControl::read(DataStream& stream) {
    // Everything is read into a copy with the same owner, so any failure leaves this control
    // untouched.
    AnimationControl staged(owner);
    std::int32_t total = 0;
    if (!addField(total, readU32(stream, staged.changeFlags))) return total;
    for (std::int32_t& value : staged.states)
        if (!addField(total, readI32(stream, value))) return total;
    if (!addField(total, readU32(stream, staged.controlFlags))) return total;
    for (std::int32_t& value : staged.choice)
        if (!addField(total, readI32(stream, value))) return total;
    if (readFloats(stream, staged.blend, kAnimationControlCategories, total) < 0) return total;
    if (readFloats(stream, staged.playTime, kAnimationControlCategories, total) < 0) return total;
    const std::int32_t name = readString16(stream, staged.rulesName, sizeof(staged.rulesName));
    if (name < 0) {
        engineLog().error("Can't read animation control: its rules name is longer than 127 characters");
        return name;
    }
    total += name;
    // States are checked once all fields are in, because they later index the name tables. One bad
    // value refuses the whole block.
    for (std::int32_t category = 0; category < kAnimationControlCategories; ++category)
        if (!inRange(category, staged.states[category])) {
            engineLog().error("%s", kInvalidMessages[category]);
            return -1;
        }
    *this = staged;
    return total;
}

void setAnimationControlState(AnimationControl& block, const AnimationControl& source) {
    // Enabling a block that was off resets its choices, so rules are picked afresh. Only the
    // states are taken over from the source; its rules name, choices and timers are not.
    block.setEnabled(true);
    block.setState(AC_STANCE, source.states[AC_STANCE]);
    // Goes through setMovement rather than setState so that a switch between walk and run raises
    // its marker.
    block.setMovement(source.states[AC_MOVEMENT]);
    block.setState(AC_DIRECTION, source.states[AC_DIRECTION]);
    block.setState(AC_ACTION, source.states[AC_ACTION]);
    block.setState(AC_LOOK, source.states[AC_LOOK]);
}
