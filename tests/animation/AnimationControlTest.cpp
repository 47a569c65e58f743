// The control block of a walking model: its states, what marks them
// changed, switching it on and off, its save record, and the rules that
// choose what a character in a scene plays for its states.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "animation/AnimCtrlRules.h"
#include "animation/AnimationControl.h"
#include "animation/AnimationCore.h"
#include "animation/AnimationTestSupport.h"
#include "animation/ModelAnimation.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/MersenneTwister.h"
#include "model/Model.h"
#include "render/RenderCore.h"
#include "scene/CameraFixture.h"
#include "support/TestSupport.h"

namespace {

using testing_support::CameraScene;

// The steps share one block and run in order, so each row's expected flags depend on the rows
// before it.
TEST(AnimationControl, StatesMarkChangesAndWalkRunSwitches) {
    testing_support::ScopedGameCore core;
    AnimationControl block(nullptr);
    // changes is the whole flag word after the step, not the bits the step adds. Setting run again
    // keeps the walk to run bit, an accepted direction drops it, and a refused value leaves the
    // word as it was.
    struct Step {
        const char* what;
        std::int32_t category, value;
        bool accepted;
        std::uint32_t changes;  // the change flags afterwards
    } steps[] = {
        {"a new stance", AC_STANCE, kStanceCrouch, true, kControlChanged},
        {"walking", AC_MOVEMENT, kMovementWalk, true, kControlChanged},
        {"walk to run", AC_MOVEMENT, kMovementRun, true, kControlChanged | kControlWalkToRun},
        {"the same run again", AC_MOVEMENT, kMovementRun, true, kControlChanged | kControlWalkToRun},
        {"a direction clears the switch", AC_DIRECTION, kDirectionLeft, true, kControlChanged},
        {"run to walk", AC_MOVEMENT, kMovementWalk, true, kControlChanged | kControlRunToWalk},
        {"an action past its table", AC_ACTION, 17, false, kControlChanged | kControlRunToWalk},
        {"a look past its table", AC_LOOK, 3, false, kControlChanged | kControlRunToWalk},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Movement takes its own setter, the one expected to note a switch between walking and
        // running.
        const bool accepted = s.category == AC_MOVEMENT ? block.setMovement(s.value) : block.setState(s.category, s.value);
        EXPECT_EQ(accepted, s.accepted);
        EXPECT_EQ(block.changeFlags, s.changes);
    }
    EXPECT_TRUE(core.log().contains("invalid animation state AC_ACTION value"));
    EXPECT_TRUE(core.log().contains("invalid animation state AC_LOOK value"));
    // The refused 17 was not stored; the action still has its starting value.
    EXPECT_EQ(block.state(AC_ACTION), 0);

    // Without a bound rules map nothing plays and the change stays noted;
    // switching on and off resets the choices and marks a change.
    block.changeFlags = 0;
    // Any value other than -2 would do here: it shows that switching on really resets the choice.
    // -2 stands for not chosen yet, while -1 means that a choice was made and no rule fitted.
    block.choice[AC_STANCE] = 3;
    block.setEnabled(true);
    EXPECT_EQ(block.choice[AC_STANCE], -2);
    // Switching on alone notes no change; switching off does, as the check below shows. That is
    // why the tests here switch off and then on when they want a new choice.
    EXPECT_EQ(block.changeFlags, 0u);
    EXPECT_FALSE(block.playControlSequence());
    block.setEnabled(false);
    EXPECT_EQ(block.changeFlags, kControlChanged);

    AnimationControl copy(nullptr);
    setAnimationControlState(copy, block);
    // The source was switched off just above, yet the copy is on: the states are carried over, the
    // switch is not.
    EXPECT_TRUE(copy.enabled());
    for (std::int32_t category = 0; category < kAnimationControlCategories; ++category)
        EXPECT_EQ(copy.state(category), block.state(category)) << category;
}

TEST(AnimationControl, ARecordRoundTripsAndARecordOutOfItsTablesIsRefused) {
    testing_support::ScopedGameCore core;
    AnimationControl block(nullptr);
    block.setState(AC_STANCE, kStanceItem);
    block.setMovement(kMovementRun);
    // Written straight into the field, as are the rules name and its characters below; no model or
    // rules file is needed to fill a record.
    block.playTime[AC_ACTION] = 1.5f;
    std::strcpy(block.rulesName, "walker");
    MemoryStream stream;
    const std::int32_t size = block.write(stream);
    // 90 fixed bytes, then the characters of the rules name without a terminator: "walker" has 6,
    // which makes 96.
    ASSERT_EQ(size, 90 + 6);
    std::vector<char> bytes(static_cast<std::size_t>(size));
    stream.setPosition(0);
    stream.read(bytes.data(), size);

    AnimationControl loaded(nullptr);
    MemoryStream in(bytes.data(), size);
    ASSERT_EQ(loaded.read(in), size);
    EXPECT_EQ(loaded.state(AC_STANCE), kStanceItem);
    EXPECT_EQ(loaded.state(AC_MOVEMENT), kMovementRun);
    EXPECT_FLOAT_EQ(loaded.actionTimer(), 1.5f);
    EXPECT_STREQ(loaded.rulesName, "walker");

    // Each case overwrites a few bytes of a good record. The states are 4-byte values in category
    // order starting at offset 4, so the direction, index 2, is at 4 + 2 x 4 = 12 and the look,
    // index 4, at 4 + 4 x 4 = 20. The 2-byte length of the rules name is at 88, right before its
    // characters.
    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
        std::size_t bytes;
    } cases[] = {
        {"a direction past its table", 12, 9, 4},
        {"a negative look", 20, 0xFFFFFFFFu, 4},
        {"a rules name past its field", 88, 200, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bad = bytes;
        // For the 2-byte case this copies the first two bytes of value, which hold 200 on a
        // little-endian machine.
        std::memcpy(bad.data() + c.at, &c.value, c.bytes);
        AnimationControl target(nullptr);
        // A stance that differs from both the starting one and the recorded one, so a partly
        // applied record would show.
        target.setState(AC_STANCE, kStanceCrouch);
        MemoryStream damaged(bad.data(), size);
        EXPECT_LT(target.read(damaged), 0);
        // A refused record must leave the block untouched, including the stance, whose own bytes
        // were still good.
        EXPECT_EQ(target.state(AC_STANCE), kStanceCrouch);
        EXPECT_STREQ(target.rulesName, "");
    }
    AnimationControl shortRead(nullptr);
    // 40 bytes hold all five states, which end at offset 24, but stop before the name length at
    // 88. The stance could be read and still must not be applied.
    MemoryStream truncated(bytes.data(), 40);
    EXPECT_LT(shortRead.read(truncated), 0);
    EXPECT_EQ(shortRead.state(AC_STANCE), kStanceStand);
}

// A rule has one mask for each category, and bit n of a mask stands for state value n. A mask with
// just the state's bit adds 10, one that shares it with other bits adds 1, and a single mask
// without the bit makes the whole score -1.
TEST(AnimationControl, RulesScoreTenForAStateNamedAloneAndOneForAShare) {
    // Action 0 is matched by 1u << 0 and look 1 by 1u << 1, as the masks of the first case show.
    const std::int32_t states[kAnimationControlCategories] = {kStanceStand, kMovementWalk, kDirectionForward, 0, 1};
    const std::uint32_t all = 0xFFFFFFFFu;
    // In "walk or run" four masks name their state alone and the movement mask holds two bits: 4 x
    // 10 + 1 = 41. In "run alone misses" the four exact matches, worth 40, count for nothing.
    struct Case {
        const char* what;
        std::uint32_t masks[kAnimationControlCategories];
        std::int32_t score;
    } cases[] = {
        {"every state alone", {1u << 1, 1u << 2, 1u << 1, 1u << 0, 1u << 1}, 50},
        {"every mask shared", {all, all, all, all, all}, 5},
        {"walk or run", {1u << 1, (1u << 2) | (1u << 3), 1u << 1, 1u << 0, 1u << 1}, 41},
        {"run alone misses", {1u << 1, 1u << 3, 1u << 1, 1u << 0, 1u << 1}, -1},
        {"an empty look mask misses", {all, all, all, all, 0}, -1},
    };
    for (const Case& c : cases) {
        AnimCtrlRule rule;
        std::copy(c.masks, c.masks + kAnimationControlCategories, rule.masks);
        EXPECT_EQ(rule.score(states), c.score) << c.what;
    }
    // A state outside the mask word never matches.
    AnimCtrlRule rule;
    std::fill(rule.masks, rule.masks + kAnimationControlCategories, all);
    // Movement 32 and look -1 lie outside bits 0 to 31. Shifting a 32-bit word by them would be
    // undefined, so they have to miss even against full masks.
    const std::int32_t outside[kAnimationControlCategories] = {1, 32, 0, 0, -1};
    EXPECT_EQ(rule.score(outside), -1);
}

// Rules of the writer's looker: stances and two equal greetings.
const char* kRules =
    "ctrlrules looker\n"
    "ctrlrule stance stand * * * *\n"
    "ctrlelement looker.stand 0 1 0.2 0 1 1\n"
    "ctrlrule stance stand walk * * *\n"
    "ctrlelement looker.walk 2 1 0.3 0 2 0.5\n"
    "ctrlrule stance crouch * * * *\n"
    "ctrlelement looker.crouch 0 1 0.2 0 1 1\n"
    "ctrlrule stance stand_item * * * *\n"
    "ctrlelement looker.hold 0 1 0.2 0 1 1\n"
    "ctrlrule action * * * greeting *\n"
    "ctrlelement looker.wave 0 1 0.2 0 1.5 1\n"
    "ctrlrule action * * * greeting *\n"
    "ctrlelement looker.bow 0 1 0.2 0 1.5 1\n"
    // The rules of the object "special".
    "ctrlrules looker.special\n"
    "ctrlrule stance * * * * *\n"
    "ctrlelement looker.crouch 0 1 0.2 0 1 1\n"
    // No action rules at all.
    "ctrlrules quiet\n"
    "ctrlrule stance * * * * *\n"
    "ctrlelement looker.stand 0 1 0.2 0 1 1\n";

std::string controlAnimations() {
    using namespace animation_tests;
    // The model's map comes first, then the rules, then one still animation for each name below.
    std::string lines = lookerMap("looker") + kRules;
    // "looker.hold" is left out on purpose of this list: the stand_item rule adds the carried
    // object's name to it, so the lamp finds "looker.holdlamp" and any other object finds nothing.
    for (const char* name : {"looker.stand", "looker.walk", "looker.crouch", "looker.wave", "looker.bow",
                             "looker.holdlamp"})
        lines += stillAnimation(name);
    return lines;
}

// A 176-byte element image: an animation name, a duration and a speed.
std::string elementBytes(const char* animation, double duration, double speed) {
    // The animation name is copied with strcpy, so it must fit the field together with its
    // terminator.
    SequenceElement element;
    std::strcpy(element.animation, animation);
    element.duration = duration;
    element.speed = speed;
    // The struct's memory is used as the file image, so its layout and byte order have to agree
    // with the file's.
    return std::string(reinterpret_cast<const char*>(&element), sizeof(element));
}

// The explicit length of 4 keeps zero bytes, which would end a C string. The bytes are in the
// machine's own order.
std::string word(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

// Rules files the writer cannot make: one stance rule with a damaged
// element, a name of 128 characters, and a rule count past the file.
std::vector<testing_support::FixtureFile> damagedRules() {
    // One full mask for each of the five categories, so the rule fits any state and its damage
    // cannot hide behind a rule that was never chosen.
    const std::string masks = word(0xFFFFFFFFu) + word(0xFFFFFFFFu) + word(0xFFFFFFFFu) + word(0xFFFFFFFFu) +
                              word(0xFFFFFFFFu);
    // Rule counts of zero for the four categories after the stance.
    const std::string empty = word(0) + word(0) + word(0) + word(0);
    // A length byte, the name, a count of one stance rule and its masks. The damage is the
    // element's speed of 0.0: an element's length is divided by its speed.
    std::string speed = std::string(1, '\x05') + "speed" + word(1) + masks + word(0) + word(1) +
                        elementBytes("looker.stand", 1.0, 0.0) + empty;
    // The length byte 0x80 is 128; read as a signed char it would be -128.
    std::string longName = std::string(1, '\x80') + std::string(128, 'n') + word(0) + empty;
    // A million rules are announced, but the file ends after the 20 bytes of masks of the first
    // one. At 20 bytes of masks each they would need at least 20 million bytes.
    std::string count = std::string(1, '\x05') + "count" + word(1000000) + masks;
    return {resource_tests::storedFile(".adb", "speed", speed), resource_tests::storedFile(".adb", "long", longName),
            resource_tests::storedFile(".adb", "count", count)};
}

std::vector<testing_support::FixtureFile> controlFiles() {
    std::vector<testing_support::FixtureFile> files = animation_tests::animationFiles(controlAnimations());
    // The vector returned by damagedRules lives until the loop ends, so its files can be moved
    // out.
    for (testing_support::FixtureFile& file : damagedRules()) files.push_back(std::move(file));
    return files;
}

// A game core with a render core, an animation core and a scene to place models in. The members
// are declared in the order they need each other: both cores are entered in gameCore before the
// scene is built, and they are taken out again after it is gone.
class AnimationRulesTest : public ::testing::Test {
protected:
    // A fixed seed makes the draws between equal rules the same in every run. It runs after the
    // members are built, so nothing drawn while building the scene shifts the sequence.
    AnimationRulesTest() { MersenneTwister::seed(4357); }

    // Places a looker under the given name and pushes it. A failure is reported here, but null can
    // still come back, so each test asserts the pointer before using it.
    Model* place(const char* name) {
        auto* model = static_cast<Model*>(world.scene->createModel("looker", name, matrix34Identity(), 0));
        EXPECT_NE(model, nullptr);
        if (model) {
            EXPECT_TRUE(model->push());
        }
        return model;
    }
    // The newest instance of a stack, or "".
    static std::string playing(Model& model, int stack) {
        // Stack 0 carries what the stance rules choose and stack 1 what the action rules choose.
        // The newest instance is at the back; older ones may still be there.
        const auto& instances = model.animation.stacks[stack].instances();
        return instances.empty() ? std::string() : std::string(instances.back()->name);
    }
    // Counts log records, not occurrences: a record that holds the text twice counts once.
    std::size_t count(const std::string& text) {
        std::size_t n = 0;
        for (const LogRecord& record : core.log().records())
            if (record.text.find(text) != std::string::npos) ++n;
        return n;
    }

    // Declared first and so destroyed last: the other members are still torn down with a game core
    // present.
    testing_support::ScopedGameCore core;
    RenderCore render;
    testing_support::ScopedCoreMember<RenderCore> useRender{gameCore.render, &render};
    AnimationCore animations;
    testing_support::ScopedCoreMember<AnimationCore> useAnimations{gameCore.animation, &animations};
    CameraScene world{{animation_tests::lookerModel("looker", "0.5"), animation_tests::lookerModel("lamp", "0.5")},
                      controlFiles()};
};

TEST_F(AnimationRulesTest, TheBestRuleOfTheStanceAndTheActionPlays) {
    Model* model = place("looker1");
    ASSERT_NE(model, nullptr);
    AnimationControl block(model);
    block.bindRules("looker");
    // Binding has to come before playing, as a block without this flag plays nothing.
    ASSERT_TRUE(block.controlFlags & kControlRulesBound);
    EXPECT_STREQ(block.rulesName, "looker");
    EXPECT_FALSE(block.playControlSequence());  // not enabled yet
    // The controller makes the block switched off (a change to play), then
    // switches it on.
    block.setEnabled(false);
    block.setEnabled(true);
    ASSERT_TRUE(block.playControlSequence());
    EXPECT_EQ(playing(*model, 0), "looker.stand");
    EXPECT_EQ(block.choice[AC_STANCE], 0);
    // -1 and not -2: the action rules were searched, and both ask for a greeting.
    EXPECT_EQ(block.choice[AC_ACTION], -1);  // no action rule for none
    EXPECT_FLOAT_EQ(block.currentLength(), 1.0f);
    EXPECT_TRUE(model->animation.flags & kAnimationHasInstances);

    // A second call without a change plays nothing.
    const std::size_t instances = model->animation.body().instances().size();
    // True although nothing was pushed: the result says that the sequence stands, not that
    // something new started.
    EXPECT_TRUE(block.playControlSequence());
    EXPECT_EQ(model->animation.body().instances().size(), instances);

    // The rule naming walk alone beats the one for any movement. Its
    // element's length is a multiple of its duration: 2 x 1 / 0.5.
    block.setMovement(kMovementWalk);
    // Walking, the rule "stand walk" scores 10 + 10 + 3 x 1 = 23 and "stand" with any movement 10
    // + 4 x 1 = 14, so the second stance rule, index 1, wins.
    ASSERT_TRUE(block.playControlSequence());
    EXPECT_EQ(playing(*model, 0), "looker.walk");
    EXPECT_EQ(block.choice[AC_STANCE], 1);
    EXPECT_FLOAT_EQ(block.currentLength(), 4.0f);
    // The blend of the walk element itself, as given in kRules.
    EXPECT_FLOAT_EQ(block.blend[AC_STANCE], 0.3f);
    // Walk to run: the rule for any movement again, blending in over 1 s.
    block.setMovement(kMovementRun);
    EXPECT_TRUE(block.playControlSequence());
    // The walk rule misses while running, so its 10 points for the stance do not help it.
    EXPECT_EQ(block.choice[AC_STANCE], 0);
    EXPECT_EQ(playing(*model, 0), "looker.stand");
    // The stand element asks for 0.2 in kRules; the 1.0 comes from the walk to run switch.
    EXPECT_FLOAT_EQ(block.blend[AC_STANCE], 1.0f);

    // Crouching while a movement rule was chosen: the stance gives way.
    block.choice[AC_MOVEMENT] = 1;
    // The movement choice was set by hand above, since kRules has no movement rules that could
    // make one.
    block.setState(AC_STANCE, kStanceCrouch);
    EXPECT_TRUE(block.playControlSequence());
    EXPECT_EQ(block.choice[AC_STANCE], -1);
    // What plays keeps playing.
    EXPECT_EQ(playing(*model, 0), "looker.stand");
    // Back to not chosen. setMovement then notes a change, so the next call chooses again and the
    // crouch rule, no longer held back, wins.
    block.choice[AC_MOVEMENT] = -2;
    block.setMovement(kMovementIdle);
    EXPECT_TRUE(block.playControlSequence());
    EXPECT_EQ(playing(*model, 0), "looker.crouch");

    // The action plays on the second stack with its category as part.
    block.setState(AC_ACTION, animationControlValueByName(AC_ACTION, "greeting"));
    ASSERT_TRUE(block.playControlSequence());
    const std::string action = playing(*model, 1);
    // Both greeting rules have the same masks and so the same score; either may be drawn.
    EXPECT_TRUE(action == "looker.wave" || action == "looker.bow") << action;
    EXPECT_EQ(model->animation.stacks[1].instances().back()->part, AC_ACTION);
    // Taken from the drawn element; wave and bow both give 1.5, so the draw does not matter.
    EXPECT_FLOAT_EQ(block.actionTimer(), 1.5f);

    // Switching off and on chooses again although no state changed.
    block.choice[AC_ACTION] = 7;
    // The 7 set above is past the two action rules, so it could not pass for a fresh choice if the
    // reset were lost.
    block.setEnabled(false);
    block.setEnabled(true);
    EXPECT_EQ(block.choice[AC_ACTION], -2);
    EXPECT_TRUE(block.playControlSequence());
    EXPECT_GE(block.choice[AC_ACTION], 0);
}

// With 400 draws each rule is expected 200 times with a standard deviation of 10, the root of 400
// x 0.5 x 0.5. The bound of 150 is thus five deviations away, and the fixed seed repeats the same
// draws in every run.
TEST_F(AnimationRulesTest, EqualBestRulesAreChosenAboutHalfOfTheTime) {
    Model* model = place("looker1");
    ASSERT_NE(model, nullptr);
    AnimationControl block(model);
    block.bindRules("looker");
    block.setEnabled(true);
    block.setState(AC_ACTION, animationControlValueByName(AC_ACTION, "greeting"));
    int chosen[2] = {0, 0};
    for (int draw = 0; draw < 400; ++draw) {
        // Without this a repeated call with unchanged states would play nothing and keep the old
        // choice.
        block.setEnabled(false);
        block.setEnabled(true);
        ASSERT_TRUE(block.playControlSequence());
        ASSERT_GE(block.choice[AC_ACTION], 0);
        // The choice is the rule's index within its category: 0 is the wave, 1 the bow. The check
        // above keeps -1 and -2 from being used as an index.
        ++chosen[block.choice[AC_ACTION]];
        // Empties the action stack so that instances do not pile up over the 400 draws.
        model->animation.stacks[1].clear();
    }
    EXPECT_GT(chosen[0], 150);
    EXPECT_GT(chosen[1], 150);
}

TEST_F(AnimationRulesTest, StandItemPlaysTheAnimationNamedAfterTheCarriedObject) {
    Model* model = place("looker1");
    ASSERT_NE(model, nullptr);
    AnimationControl block(model);
    block.bindRules("looker");
    block.setEnabled(true);
    // For this stance the element's animation is not played under its own name: the name of the
    // object attached to the model is added to it.
    block.setState(AC_STANCE, kStanceItem);
    // Nothing carried: logged, false, nothing pushed.
    EXPECT_FALSE(block.playControlSequence());
    EXPECT_TRUE(core.log().contains("Stand Item require attached child object for model [looker1] (looker)"));
    EXPECT_TRUE(model->animation.body().instances().empty());

    auto* lamp = static_cast<Model*>(world.scene->createModel("lamp", "lamp", matrix34Identity(), 0));
    ASSERT_NE(lamp, nullptr);
    // Makes the looker the lamp's parent, so the lamp is now the carried object: "looker.hold" +
    // "lamp" gives the animation's name.
    ASSERT_TRUE(lamp->link.set(nullptr, model, matrix34Identity()));
    block.setEnabled(false);
    block.setEnabled(true);
    // The failed call above does not block the stance; once something is carried, a new choice
    // succeeds.
    ASSERT_TRUE(block.playControlSequence());
    EXPECT_EQ(playing(*model, 0), "looker.holdlamp");

    // A carried object without its animation.
    ASSERT_TRUE(lamp->checkUniqueName("torch"));
    block.setEnabled(false);
    block.setEnabled(true);
    EXPECT_FALSE(block.playControlSequence());
    // checkUniqueName has also renamed the lamp. The animation follows the object's name, torch,
    // and not its model, lamp, which appears here in round brackets.
    EXPECT_TRUE(core.log().contains("Can't find animation [looker.holdtorch] for object [torch] (lamp)"));
}

TEST_F(AnimationRulesTest, AMissingOrDamagedRulesFileBindsOrPlaysNothing) {
    Model* model = place("looker1");
    ASSERT_NE(model, nullptr);
    AnimationControl block(model);
    // Bound twice so that the counts below can show that the messages are not repeated.
    for (int i = 0; i < 2; ++i) {
        block.bindRules("nosuch");
        EXPECT_FALSE(block.controlFlags & kControlRulesBound);
    }
    EXPECT_EQ(count("Resource file [nosuch.adb] not found"), 1u);
    // The map named after the object is tried as well, but its absence is not logged.
    EXPECT_EQ(count("Resource file [nosuch.looker1.adb] not found"), 0u);
    // The model's missing map is said once, however often it is bound.
    EXPECT_EQ(count("Object [looker1]: Required animation rules map [nosuch] for model [looker]"), 1u);
    block.setEnabled(true);
    EXPECT_FALSE(block.playControlSequence());

    for (const char* name : {"speed", "long", "count"}) {
        SCOPED_TRACE(name);
        // A fresh block for each file, so no choice or bound map is left from the one before.
        AnimationControl damaged(model);
        damaged.bindRules(name);  // the file exists
        // A damaged file still binds; the damage shows when playing.
        ASSERT_TRUE(damaged.controlFlags & kControlRulesBound);
        damaged.setEnabled(true);
        EXPECT_FALSE(damaged.playControlSequence());
        EXPECT_TRUE(core.log().contains(std::string("Failed read animation rules [") + name + "] data"));
        EXPECT_TRUE(core.log().contains(std::string("Fail read anim rules data [") + name + "] header"));
        EXPECT_FALSE(damaged.playControlSequence());  // unavailable now
    }
    // Neither the missing map nor a damaged one has left an instance on the model they all share.
    EXPECT_TRUE(model->animation.body().instances().empty());

    // A table without action rules chooses no action.
    AnimationControl quiet(model);
    quiet.bindRules("quiet");
    quiet.setEnabled(true);
    // An action is asked for, so the -1 below comes from the empty rule table and not from an idle
    // action.
    quiet.setState(AC_ACTION, 1);
    // Still true: the stance rule alone is enough for the sequence to play.
    ASSERT_TRUE(quiet.playControlSequence());
    EXPECT_EQ(quiet.choice[AC_ACTION], -1);
    EXPECT_EQ(quiet.choice[AC_STANCE], 0);
    EXPECT_TRUE(model->animation.stacks[1].instances().empty());
    // Fetches the table by name from the rules manager to look at what was read: one stance rule
    // and nothing in the other categories.
    AnimCtrlRulesData* record = animations.rules().loadRules("quiet", false);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->data->name, "quiet");
    EXPECT_EQ(record->data->rules[AC_STANCE].size(), 1u);
    for (std::int32_t category : {AC_MOVEMENT, AC_DIRECTION, AC_ACTION, AC_LOOK})
        EXPECT_TRUE(record->data->rules[category].empty());
}

// A rules map of the object's own name comes first, unreported when absent.
TEST_F(AnimationRulesTest, TheObjectsOwnRulesMapIsBoundFirst) {
    Model* special = place("special");
    Model* plain = place("plain");
    ASSERT_TRUE(special && plain);
    // Two blocks ask for the same map, but just one of the models has a map under its own name.
    AnimationControl own(special), shared(plain);
    own.bindRules("looker");
    shared.bindRules("looker");
    own.setEnabled(false);
    // The name tried first is the map's, a dot and the object's: "looker" and "special".
    EXPECT_STREQ(own.rulesName, "looker.special");
    EXPECT_STREQ(shared.rulesName, "looker");
    EXPECT_EQ(count("looker.plain"), 0u);
    own.setEnabled(true);
    ASSERT_TRUE(own.playControlSequence());
    // The special map's one rule takes any state, so the crouch animation plays although the
    // stance is still standing.
    EXPECT_EQ(playing(*special, 0), "looker.crouch");
}

}  // namespace
