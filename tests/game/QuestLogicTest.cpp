// The quest engine through its script class, with quest functions written
// in Lua by each test: the run loop, stack groups and targets, events,
// actions with their cases and rules, the object states, and the quest
// block of a save game.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/SceneLoadFixture.h"
#include "foundation/DataStream.h"
#include "game/QuestDataManager.h"
#include "game/QuestLogic.h"
#include "game/QuestTestSupport.h"
#include "game/lua/GameScripts.h"
#include "model/Model.h"
#include "model/ModelDataManager.h"
#include "model/ModelWriter.h"
#include "resources/ResourceTestSupport.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"
#include "script/ScriptTestFixture.h"

using quest_tests::Bytes;
using quest_tests::compiledQuests;
using resource_tests::ScopedPackages;
using resource_tests::storedFile;

namespace {

// Drives the quest engine through the scripts' own quest object and checks its stack, its owed
// runs, its log and its saves. A QuestWorld compiles quest text into packages, reads them with a
// manager and installs manager and engine in the game core. Lua calls then push functions or fire
// events and actions, and quest:run executes from the top of the stack. The Lua functions add to
// the global ran, which makes the order of execution visible. The save tests carry a stream from
// one engine to another, and ModelWorld adds a scene whose model shows the effect of object
// actions.
const ScriptClassRegistration kQuestClasses[] = {{"Quest", registerQuestClass}};

// Every quest function notes its name and first argument in "ran".
const char* kNotes = R"(
ran = ""
function note(text) ran = (ran == "" and text) or (ran .. " " .. text) end
function quest_a() note("a") end
function quest_b() note("b") end
function quest_c() note("c") end
function quest_used() note("used:" .. quest.arg1) end
function quest_hit() note("hit:" .. quest.arg1 .. "@" .. quest.object) end
function quest_yes() return true end
function quest_no() return false end
)";

std::vector<testing_support::FixtureFile> questFiles(const std::vector<std::string>& texts) {
    std::vector<testing_support::FixtureFile> files;
    for (std::size_t i = 0; i < texts.size(); ++i)
        files.push_back(storedFile(".quest", "part" + std::to_string(i), compiledQuests(texts[i])));
    return files;
}

// A script engine that knows "Quest", the packages holding the quests of
// the given texts (one file each, in order), and the game core's quest
// data and engine, installed as start-up installs them.
struct QuestWorld {
    // The body runs once the members below exist, so the core already points at data and logic
    // when the packages are read and the notes are loaded. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    explicit QuestWorld(const std::vector<std::string>& texts) : packages(questFiles(texts)) {
        EXPECT_TRUE(packages.built());
        EXPECT_TRUE(data.initialize());
        EXPECT_TRUE(lua(kNotes));
    }
    bool lua(const std::string& text) { return script.load(text); }
    std::string global(const char* name) { return script.global(name); }
    Log& log() { return packages.log(); }
    // Lists from the bottom up: the last name is the function that runs next.
    std::vector<std::string> stackNames() const {
        std::vector<std::string> names;
        for (const QuestFunction& f : logic.stack.stack) names.push_back(f.name);
        return names;
    }

    // Declaration order matters: data and logic come before the two members that install them in
    // the core. Destruction runs backwards, so the installations end while both objects still
    // exist.
    testing_support::ScriptFixture script{kQuestClasses, 1};
    ScopedPackages packages;
    QuestDataManager data;
    QuestLogic logic;
    testing_support::ScopedCoreMember<QuestDataManager> installedData{gameCore.questData, &data};
    testing_support::ScopedCoreMember<QuestLogic> installedLogic{gameCore.questLogic, &logic};
};

// The object door carries the choices. use has a plain form and one for the mode open; never has a
// case without a rule, always one with an empty rule; first has two cases that both hold. In cond,
// the case both needs yes and no together and fails, while second offers no or yes and holds. A
// condition calls the quest_ function of its name, so "if yes" asks quest_yes. chest and box are
// two names of one object record.
const char* kHarbour = R"(
quest harbour
event start
do a
do b
do c
object door
action use
case plain
rule
do used plain
action use=open
case opened
rule
do used open
action never
case c
do hit never
action always
case c
rule
do hit always
action first
case one
rule
do hit one
case two
rule
do hit two
action cond
case both
rule
if yes
if no
do hit both
case second
rule
if no
rule
if yes
do hit second
object chest box
action look
case c
rule
do hit look
)";

TEST(QuestRun, RunsConsumeOneCompletedFunctionEachAndCallEndsTheStep) {
    const struct {
        const char* what;
        const char* setup;  // pushes, last pushed on top
        const char* ran;    // after quest:run()
        std::int32_t pending;
        std::size_t left;
        const char* ranNextFrame;  // after the next frame's step
    } cases[] = {
        {"an empty stack", "", "", 0, 0, ""},
        // The missing function fails and costs no run: the first good one
        // runs in the same step, the second waits.
        {"a failing function then two good ones", "quest:push('b', '', '') quest:push('a', '', '') quest:push('gone', '', '')",
         "a", 0, 1, "a"},
        // "more" owes two further runs from inside the step; "call" ends it
        // with one left, which the next frame spends.
        {"call ends the step", "quest:push('c', '', '') quest:push('call', '', '') quest:push('more', '', '')",
         "more call", 1, 1, "more call c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuestWorld w({kHarbour});
        // The runs that more asks for are added to the owed count, not executed inside it. One run
        // is owed when it starts, 1 + 2 = 3 inside it, 2 once it completes and 1 after call, which
        // ends the step and leaves c waiting.
        ASSERT_TRUE(w.lua("function quest_more() note('more') quest:run() quest:run() end\n"
                          "function quest_call() note('call') end\n"));
        ASSERT_TRUE(w.lua(c.setup));
        // run answers true in all three cases, even on an empty stack, so the answer does not say
        // that anything ran. A run that finds no function is dropped: the empty stack leaves
        // pending at 0.
        ASSERT_TRUE(w.lua("answer = tostring(quest:run())"));
        EXPECT_EQ(w.global("answer"), "true");
        EXPECT_EQ(w.global("ran"), c.ran);
        EXPECT_EQ(w.logic.stack.pending, c.pending);
        EXPECT_EQ(w.logic.stack.stack.size(), c.left);
        EXPECT_EQ(w.logic.stack.flags & kQuestStackRunning, 0u);
        // The frame step spends what is owed and adds no run of its own. With 0 owed, the b of the
        // second case stays on the stack; with 1 owed, c runs in the third.
        w.logic.step(false);
        EXPECT_EQ(w.global("ran"), c.ranNextFrame);
        EXPECT_EQ(w.logic.stack.pending, 0);
    }
    QuestWorld w({kHarbour});
    ASSERT_TRUE(w.lua("quest:push('gone', '', '') quest:run()"));
    EXPECT_TRUE(w.log().contains(
        "------------------------------- QUEST CRITICAL ERROR -----------------------------(gone)----"));
    // Nothing owed: the frame's step has nothing to do.
    EXPECT_FALSE(w.logic.step(false));
}

TEST(QuestRun, GroupsPopDownToTheirBottomAndPushBackInTheirOrder) {
    QuestWorld w({kHarbour});
    // An event pushes its commands from last to first, so that the first ends on top and runs
    // first; listed from the bottom this gives c, b, a. The two functions pushed by hand have
    // sequence 0, the mark at which a pop stops.
    ASSERT_TRUE(w.lua("quest:begin('harbour') quest:push('under', '', '') quest:push('bottom', '', '')\n"
                      "fired = tostring(quest:event('start'))"));
    EXPECT_EQ(w.global("fired"), "true");
    const std::vector<std::string> before = w.stackNames();
    EXPECT_EQ(before, (std::vector<std::string>{"under", "bottom", "c", "b", "a"}));
    // The event's entries carry sequences 3..1; the pop goes on to the
    // first entry of sequence 0 and takes it.
    ASSERT_TRUE(w.lua("popped = tostring(quest:pop('g')) saved = tostring(quest:test('g'))"));
    EXPECT_EQ(w.global("popped"), "true");
    EXPECT_EQ(w.global("saved"), "true");
    EXPECT_EQ(w.stackNames(), std::vector<std::string>{"under"});
    // Pushing a group back uses it up: the second push no longer finds g, fails and leaves the
    // stack as it is.
    ASSERT_TRUE(w.lua("first = tostring(quest:push('g')) second = tostring(quest:push('g'))"));
    EXPECT_EQ(w.global("first"), "true");
    EXPECT_EQ(w.global("second"), "false");
    EXPECT_TRUE(w.log().contains("Can't push quest stack function [g]: backup functions repository lookup failed"));
    EXPECT_EQ(w.stackNames(), before);
    // A pop with only sequenced entries takes the whole stack.
    ASSERT_TRUE(w.lua("quest:begin('harbour') quest:run() quest:run() quest:run() quest:run() quest:run()\n"
                      "empty = tostring(quest:test()) quest:event('start') quest:pop('all')"));
    EXPECT_EQ(w.global("empty"), "true");
    EXPECT_TRUE(w.logic.stack.stack.empty());
    ASSERT_NE(w.logic.stack.findBackup("all"), nullptr);
    EXPECT_EQ(w.logic.stack.findBackup("all")->functions.size(), 3u);
    // An empty stack still makes the group.
    ASSERT_TRUE(w.lua("quest:pop('none') none = tostring(quest:test('none'))"));
    EXPECT_EQ(w.global("none"), "true");
}

TEST(QuestRun, TargetsRecordEveryFunctionThatRuns) {
    QuestWorld w({kHarbour});
    ASSERT_TRUE(w.lua("added = tostring(quest:add_target('t')) again = tostring(quest:add_target('t'))\n"
                      "quest:begin('harbour') quest:event('start') quest:run() quest:run() quest:run()"));
    EXPECT_EQ(w.global("added"), "true");
    EXPECT_EQ(w.global("again"), "false");
    EXPECT_EQ(w.global("ran"), "a b c");
    // The target is cleared before the replay, otherwise the functions would be recorded into t
    // once more as they run. The push puts the group back in an order that repeats the first run,
    // and takes t out of the saved groups.
    ASSERT_TRUE(w.lua("ran = '' quest:clear_target() quest:push('t') quest:run() quest:run() quest:run()"));
    EXPECT_EQ(w.global("ran"), "a b c");
    EXPECT_EQ(w.logic.stack.findBackup("t"), nullptr);
}

TEST(QuestInterpreter, ActionsChooseTheirVariantCaseAndRule) {
    // Each call gets a world of its own and comes after begin. Four runs cover the longest case,
    // the three commands of start; runs left over find an empty stack and have no effect. An empty
    // ran means that the action exists but no case of it fired.
    const struct {
        const char* what;
        const char* call;
        const char* ran;
    } cases[] = {
        {"the variant of the mode", "quest:setMode('harbour', 'door', 'open') quest:action('door', 'use')", "used:open"},
        {"the plain action once the mode is cleared",
         "quest:setMode('harbour', 'door', 'open') quest:setMode('harbour', 'door', '') quest:action('door', 'use')",
         "used:plain"},
        {"the plain action of a mode without a variant",
         "quest:setMode('harbour', 'door', 'shut') quest:action('door', 'use')", "used:plain"},
        {"a case without rules never fires", "quest:action('door', 'never')", ""},
        {"a case with one empty rule always fires", "quest:action('door', 'always')", "hit:always@door"},
        {"of two holding cases the first", "quest:action('door', 'first')", "hit:one@door"},
        {"an OR of ANDs", "quest:action('door', 'cond')", "hit:second@door"},
        {"an event's commands in their order", "quest:event('start')", "a b c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QuestWorld w({kHarbour});
        ASSERT_TRUE(w.lua(std::string("quest:begin('harbour') ") + c.call +
                          " for i = 1, 4 do quest:run() end"));
        EXPECT_EQ(w.global("ran"), c.ran);
    }
}

TEST(QuestInterpreter, AFunctionKeepsItsOwnArgumentsAfterCallingAnAction) {
    QuestWorld w({kHarbour + std::string("event probe\ndo reader A1\n")});
    // In the first run reader calls the action, whose conditions are evaluated at once with door
    // as their object. yes is asked twice, in the case both and in the last rule of second;
    // quest_no notes nothing. The action only queues hit, so reader goes on and pushes after on
    // top of it. The second run takes after, the third takes hit.
    ASSERT_TRUE(w.lua("function quest_yes() note('tested:' .. quest.object) return true end\n"
                      "function quest_reader()\n"
                      "  quest:action('door', 'cond')\n"
                      "  note('reader:' .. quest.arg1 .. '@' .. quest.object)\n"
                      "  quest:push('after', 'x', '')\n"
                      "end\n"
                      "function quest_after() note('after@' .. quest.object) end\n"
                      "quest:begin('harbour') quest:event('probe') for i = 1, 3 do quest:run() end"));
    // The conditions saw their own object; the reader its own argument and
    // empty object, and the function it pushed inherits the reader's.
    EXPECT_EQ(w.global("ran"), "tested:door tested:door reader:A1@ after@ hit:second@door");
}

TEST(QuestInterpreter, AQuestOverTwoResourcesMergesInResourceOrder) {
    QuestWorld w({"quest harbour\nevent one\ndo a\n", "quest harbour\nevent two\ndo b\nobject door\naction use\n"
                                                      "case c\nrule\ndo used x\n"});
    // What is fired last ends on top: the action runs first, then one, then two. The order of the
    // stored events, checked below, comes from the files and not from these calls.
    ASSERT_TRUE(w.lua("found = tostring(quest:begin('harbour')) quest:event('two') quest:event('one')\n"
                      "quest:action('door', 'use') for i = 1, 3 do quest:run() end"));
    EXPECT_EQ(w.global("found"), "true");
    EXPECT_EQ(w.global("ran"), "used:x a b");
    ASSERT_EQ(w.logic.quest.events.size(), 2u);
    EXPECT_STREQ(w.logic.quest.events[0].name, "one");
}

TEST(QuestInterpreter, UnknownEventsObjectsAndActionsAreReported) {
    QuestWorld w({kHarbour});
    ASSERT_TRUE(w.lua("quest:begin('harbour')\n"
                      "event = tostring(quest:event('nope'))\n"
                      "object = tostring(quest:action('ghost', 'use'))\n"
                      "init = tostring(quest:init('use'))\n"
                      "recall = tostring(quest:recall('sing'))\n"
                      "action = tostring(quest:action('box', 'use'))\n"));
    EXPECT_EQ(w.global("event"), "false");
    EXPECT_TRUE(w.log().contains("Q: Error: Unknown event [nope] in quest [harbour]."));
    EXPECT_EQ(w.global("object"), "false");
    EXPECT_TRUE(w.log().contains("Q: Error:  Unknown object [ghost] in quest [harbour]."));
    // init: the record of "door" has the action, the record of "box" and
    // "chest" is listed with its actions, and the answer stays true.
    EXPECT_EQ(w.global("init"), "true");
    // Names are right-aligned in a field of 30: 27 spaces and box, 25 and chest, 26 and look. They
    // are numbered in sorted order, so box precedes chest although the text has chest first.
    const std::string listing[] = {"ERROR: Unknown quest action [use] for objects:",
                                   "0/2)\t\t" + std::string(27, ' ') + "box",
                                   "1/2)\t\t" + std::string(25, ' ') + "chest", "Possible actions is:",
                                   "0/1)\t\t" + std::string(26, ' ') + "look"};
    for (const std::string& line : listing) EXPECT_TRUE(w.log().contains(line)) << line;
    // recall reports nothing and answers false only without object records.
    EXPECT_EQ(w.global("recall"), "true");
    EXPECT_FALSE(w.log().contains("Unknown quest action [sing]"));
    EXPECT_EQ(w.global("action"), "false");
    EXPECT_TRUE(w.log().contains("ERROR: Unknown quest action [use] for object [box]. Possible actions is:"));
}

TEST(QuestClass, PropertiesStatesAndGroupsAnswerAsScriptsExpect) {
    QuestWorld w({kHarbour});
    // getAction makes the state it asks about: well is undefined before, answers the default -1,
    // and is defined after. States need no quest behind them either, as other is in no quest file.
    // The bar added to the mode tells an empty string from a global that was not set.
    ASSERT_TRUE(w.lua("classof = quest:classof() quest:begin('harbour') quest.name = 'x' name = quest.name\n"
                      "before = tostring(quest:defined('harbour', 'well'))\n"
                      "action = quest:getAction('harbour', 'well')\n"
                      "after = tostring(quest:defined('harbour', 'well'))\n"
                      "quest:setState('other', 'well', 5) quest:setTag('other', 'well', 6)\n"
                      "state = quest:getState('other', 'well') tag = quest:getTag('other', 'well')\n"
                      "mode = quest:getMode('other', 'well') .. '|'\n"
                      "quest.debug = true quest.global = true quest.debug_trace_run = true\n"
                      "flags = tostring(quest.debug) .. tostring(quest.global) .. tostring(quest.debug_trace_run)\n"
                      "quest.global = false\n"
                      "quest:event('start') for i = 1, 3 do quest:run() end\n"
                      "empty = tostring(quest:test()) quest:pop('g') group = tostring(quest:test('g'))\n"
                      "missing = tostring(quest:test('h'))"));
    EXPECT_EQ(w.global("classof"), "Quest");
    EXPECT_EQ(w.global("name"), "harbour");
    EXPECT_TRUE(w.log().contains(
        "Can't set quest name directly: use setQuest function instead; the scripts have no call of that name: "
        "quest:begin(name) selects a quest"));
    EXPECT_EQ(w.global("before"), "false");
    EXPECT_EQ(w.global("action"), "-1");
    EXPECT_EQ(w.global("after"), "true");
    EXPECT_EQ(w.global("state"), "5");
    EXPECT_EQ(w.global("tag"), "6");
    EXPECT_EQ(w.global("mode"), "|");
    EXPECT_EQ(w.global("flags"), "truetruetrue");
    // Exact equality shows that clearing global takes away its own bit and leaves the two debug
    // bits.
    EXPECT_EQ(w.logic.flags, kQuestLogicDebug | kQuestLogicDebugTraceRun);
    EXPECT_EQ(w.global("empty"), "true");
    EXPECT_EQ(w.global("group"), "true");
    EXPECT_EQ(w.global("missing"), "false");
    // A quest that does not exist: reported with "debug" on; nothing
    // changes, the groups stay.
    ASSERT_TRUE(w.lua("found = tostring(quest:begin('lagoon'))"));
    EXPECT_EQ(w.global("found"), "false");
    EXPECT_TRUE(w.log().contains("Can't select quest [lagoon]: Quest NOT found"));
    EXPECT_FALSE(w.logic.stack.backups.empty());
}

// The C function a test registers to save the quest block while a quest
// function runs, as a save made from a script would.
MemoryStream* snapshotTarget = nullptr;
// Writes whichever engine the core points at, and does nothing without a target or an engine. The
// 0 tells Lua that the call returns no values.
int snapshot(lua_State*) {
    if (snapshotTarget && gameCore.questLogic) gameCore.questLogic->write(*snapshotTarget);
    return 0;
}

TEST(QuestSave, TheQuestBlockKeepsStackBackupsCurrentAndStatesAndLeavesTargets) {
    QuestWorld w({kHarbour});
    MemoryStream saved;
    snapshotTarget = &saved;
    lua_register(w.script.state, "snapshot", snapshot);
    // x has sequence 0, so the pop moves it alone into g, and the event then queues c, b, a. When
    // snapshot writes, a has finished and b is running. The save therefore holds c on the stack, b
    // as the current function with its run still owed, and two functions, a and b, in the target
    // group t.
    ASSERT_TRUE(w.lua("function quest_b() note('b') snapshot() end\n"
                      "quest:begin('harbour') quest:setAction('harbour', 'door', 2) quest:setMode('harbour', 'door', 'open')\n"
                      "quest:add_target('t') quest:push('x', '1', '2') quest:pop('g') quest:event('start')\n"
                      "quest:run() quest:run() quest:run()"));
    // The pointer outlives this scope while the stream does not, so it is reset as soon as the
    // runs are done.
    snapshotTarget = nullptr;
    ASSERT_GT(saved.size(), 0);
    EXPECT_EQ(w.global("ran"), "a b c");

    QuestLogic loaded;
    // Targets are not part of the block: the reading engine keeps its own target and does not gain
    // t as one, although the group t is loaded.
    loaded.stack.addTarget("kept");
    saved.setPosition(0);
    EXPECT_EQ(loaded.read(saved), saved.size());
    EXPECT_STREQ(loaded.quest.name, "harbour");
    EXPECT_EQ(loaded.quest.events.size(), 1u);
    // Saved inside "b": its run owed, "c" on the stack, "b" current.
    EXPECT_EQ(loaded.stack.pending, 1);
    ASSERT_EQ(loaded.stack.stack.size(), 1u);
    EXPECT_STREQ(loaded.stack.stack[0].name, "c");
    EXPECT_EQ(loaded.stack.stack[0].sequence, 3);
    EXPECT_STREQ(loaded.stack.stack[0].context, "start");
    EXPECT_STREQ(loaded.stack.current.name, "b");
    ASSERT_NE(loaded.stack.findBackup("g"), nullptr);
    EXPECT_STREQ(loaded.stack.findBackup("g")->functions.at(0).arg2.c_str(), "2");
    ASSERT_NE(loaded.stack.findBackup("t"), nullptr);
    EXPECT_EQ(loaded.stack.findBackup("t")->functions.size(), 2u);
    ASSERT_EQ(loaded.stack.targets.size(), 1u);
    EXPECT_STREQ(loaded.stack.targets[0].text, "kept");
    const ObjectState* door = loaded.state.findObject("harbour", "door");
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->action, 2);
    EXPECT_STREQ(door->mode, "open");
    // The running bit saved from inside "b" is gone: the loaded engine steps.
    EXPECT_EQ(loaded.stack.flags & (kQuestStackRunning | kQuestStackPopping), 0u);
    // The loaded engine takes the first one's place in the core for its step. The first is put
    // back right after, before loaded goes out of scope.
    gameCore.questLogic = &loaded;
    ASSERT_TRUE(w.lua("ran = ''"));
    EXPECT_TRUE(loaded.step(false));
    EXPECT_EQ(w.global("ran"), "c");
    gameCore.questLogic = &w.logic;

    // The saved quest gone from the packages: reported, loading goes on.
    QuestDataManager none;
    gameCore.questData = &none;
    QuestLogic orphan;
    saved.setPosition(0);
    // A quest that cannot be found is no refusal. The answer is positive, though 1 and not the
    // byte count as above, and the stack is still read, as the owed run shows.
    EXPECT_EQ(orphan.read(saved), 1);
    EXPECT_TRUE(w.log().contains("Can't restore quest [harbour]: NOT FOUND"));
    EXPECT_EQ(orphan.stack.pending, 1);
    gameCore.questData = &w.data;
}

TEST(QuestSave, AnArgumentTheSaveCannotHoldIsRefusedAtPushNotCut) {
    QuestWorld w({kHarbour});
    // An argument is saved behind a two-byte length, whose largest value is 65535. One byte more
    // would not fit that field, so the push refuses it, while the longest text that fits survives
    // the round trip.
    ASSERT_TRUE(w.lua("quest:push('long', string.rep('x', 65536), '') quest:push('fits', string.rep('y', 65535), '')"));
    EXPECT_TRUE(w.log().contains("Can't push quest function [long]: argument longer than 65535 bytes"));
    ASSERT_EQ(w.logic.stack.stack.size(), 1u);
    EXPECT_STREQ(w.logic.stack.stack[0].name, "fits");
    MemoryStream saved;
    ASSERT_GT(w.logic.write(saved), 0);
    QuestLogic loaded;
    saved.setPosition(0);
    EXPECT_EQ(loaded.read(saved), saved.size());
    ASSERT_EQ(loaded.stack.stack.size(), 1u);
    EXPECT_EQ(loaded.stack.stack[0].arg1.length(), 65535u);
}

TEST(QuestSave, DamagedQuestBlocksAreRefusedWithTheirLine) {
    // An entry is a number, a name, three arguments, an object and a context. The length fields
    // themselves can express 64 and 128, so the limits of 63 and 127 are the reader's own.
    auto entry = [](Bytes& b, const std::string& name, const std::string& object, const std::string& context) {
        b.i32(0).u8name(name).u16text("").u16text("").u16text("").u8name(object).u8name(context);
    };
    // The part before the stack: a number, an empty quest name, the runs owed and the stack flags.
    // The count of stack entries comes next.
    auto head = [](Bytes& b) { b.i32(0).u8name("").i32(0).i32(0); };
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    };
    std::vector<Case> cases;
    cases.push_back({"negative runs owed", Bytes().i32(0).u8name("").i32(-3).i32(0).i32(0).s,
                     "Can't read quest stack: the count of runs owed is -3, below zero"});
    {
        Bytes b;
        head(b);
        b.i32(-1);
        cases.push_back({"negative stack count", b.s, "Can't read quest stack: the stack counts -1 records"});
    }
    {
        Bytes b;
        head(b);
        b.i32(50);
        entry(b, "a", "", "");
        cases.push_back({"stack beyond the data", b.s, "Can't read quest stack: the stack counts 50 records"});
    }
    {
        Bytes b;
        head(b);
        b.i32(1);
        entry(b, std::string(64, 'n'), "", "");
        cases.push_back({"entry name of 64", b.s, "entry 0 of the stack has a name longer than 63"});
    }
    {
        Bytes b;
        head(b);
        b.i32(1);
        entry(b, "a", std::string(128, 'o'), "");
        cases.push_back({"object of 128", b.s, "entry 0 of the stack has an object name longer than 127"});
    }
    {
        Bytes b;
        head(b);
        b.i32(1);
        entry(b, "a", "", std::string(128, 'c'));
        cases.push_back({"context of 128", b.s, "entry 0 of the stack has a context longer than 127"});
    }
    {
        Bytes b;
        head(b);
        // No stack entries, then one group with an overlong name and no functions. The entry after
        // it is the current function, which follows the groups.
        b.i32(0).i32(1).u16text(std::string(128, 'g')).i32(0);
        entry(b, "", "", "");
        cases.push_back({"backup name of 128", b.s, "backup 0 has a name longer than 127"});
    }
    {
        Bytes b;
        head(b);
        // The third argument announces 255 bytes, low byte first, and none follow. The explicit
        // length 2 is needed because the second byte is zero, at which a plain literal would end.
        b.i32(0).i32(0).i32(0).u8name("a").u16text("").u16text("").s += std::string("\xFF\x00", 2);
        cases.push_back({"current argument past the end", b.s, "the current function has an argument that runs past"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::ScopedGameCore core;
        std::string bytes = c.bytes;
        MemoryStream stream(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        QuestLogic logic;
        EXPECT_LT(logic.read(stream), 0);
        EXPECT_TRUE(core.log().contains(c.line));
    }
}

TEST(QuestSave, TheWholeSaveCheckRefusesADamagedQuestBlockBeforeTheGameIsTouched) {
    QuestWorld w({kHarbour, "quest attic\nevent dust\n"});
    // A core whose other members are zero: the log, the quest parts and the script are enough to
    // save, check and load the quest block. The core as it was is copied first and put back at the
    // end.
    GameCore bare{};
    bare.log = gameCore.log;
    bare.questData = &w.data;
    bare.questLogic = &w.logic;
    bare.script = gameCore.script;
    const GameCore before = gameCore;
    gameCore = bare;
    ASSERT_TRUE(w.lua("quest:begin('harbour') quest:setAction('harbour', 'door', 4) quest:event('start')"));
    MemoryStream stream(true);
    ASSERT_GT(gameCore.save_all(stream), 0);
    std::vector<std::uint8_t> whole(stream.data(), stream.data() + stream.size());
    // The check selects the saved quest into its scratch engine only: the
    // running game keeps the quest it has now.
    ASSERT_TRUE(w.lua("quest:begin('attic')"));
    MemoryStream good(whole.data(), static_cast<std::int32_t>(whole.size()));
    EXPECT_EQ(gameCore.check_all(good), static_cast<std::int32_t>(whole.size()));
    EXPECT_STREQ(w.logic.quest.name, "attic");
    ASSERT_EQ(w.logic.quest.events.size(), 1u);
    EXPECT_STREQ(w.logic.quest.events[0].name, "dust");
    ASSERT_TRUE(w.lua("quest:begin('harbour')"));

    // The stack count past what the data hold: it follows the quest name,
    // pending and the stack flags.
    std::vector<std::uint8_t> damaged = whole;
    const std::string text(whole.begin(), whole.end());
    // The name is stored with its length in front, 7 for harbour. Saved object states name their
    // quest in the same way, so the assert on the count below also confirms that this is the
    // occurrence before the stack.
    const std::size_t nameAt = text.find("\x07harbour");
    ASSERT_NE(nameAt, std::string::npos);
    // 8 for the length byte and seven letters, 4 for the runs owed, 4 for the stack flags.
    const std::size_t countAt = nameAt + 8 + 4 + 4;
    ASSERT_EQ(damaged[countAt], 3u);
    // The count is stored low byte first. Setting its highest byte to 0x40 turns 3 into
    // 1073741827, which is still positive, so it is refused for its size and not for its sign.
    damaged[countAt + 3] = 0x40;
    MemoryStream bad(damaged.data(), static_cast<std::int32_t>(damaged.size()));
    // The save holds 4 for this action. With 9 in the running game, a check that wrote its data
    // into the live states would show.
    ASSERT_TRUE(w.lua("quest:setAction('harbour', 'door', 9)"));
    EXPECT_LT(gameCore.check_all(bad), 0);
    EXPECT_TRUE(w.log().contains("Can't read quest stack: the stack counts"));
    EXPECT_EQ(w.logic.stack.stack.size(), 3u);
    EXPECT_EQ(w.logic.state.findObject("harbour", "door")->action, 9);

    // The good save restores the stack and the object states.
    MemoryStream again(whole.data(), static_cast<std::int32_t>(whole.size()));
    // Empties the stack and leaves the action at 9, so the three entries and the 4 found after the
    // load come from the save.
    ASSERT_TRUE(w.lua("quest:run() quest:run() quest:run()"));
    EXPECT_EQ(gameCore.load_all(again), -1);  // no scene to make current
    EXPECT_EQ(w.logic.stack.stack.size(), 3u);
    EXPECT_EQ(w.logic.state.findObject("harbour", "door")->action, 4);
    gameCore = before;
}

}  // namespace

// The object states reach the action items of the current scene's models.
struct ModelWorld {
    // The model manager is installed before the scene is loaded, and the Quest class is registered
    // on the fixture's own Lua state. The quest data are not read here; the test does that before
    // its first script.
    ModelWorld() : packages(files()) {
        EXPECT_TRUE(packages.built());
        registerQuestClass(f.lua.state, f.lua.engine);
        setModelDataManager(&models);
        f.game->flags |= kSaveGameLoadAllowed;
        f.game->loadScene("intro");
    }
    // Scenes go first, while the model manager is still installed; then the manager found at
    // construction is put back.
    ~ModelWorld() {
        f.game->releaseScenes();
        setModelDataManager(saved);
    }
    static std::vector<testing_support::FixtureFile> files() {
        model_tools::ModelDescription description;
        std::string error;
        // The actions knob, handle and bell stand in the order in which enabled() lists their
        // bits.
        EXPECT_TRUE(model_tools::parseModelDescription("model door\n"
                                                       "element panel\nlod\nbox 1 1 1\nlod\nlod\n"
                                                       "action knob root\naction handle root\naction bell root\n",
                                                       description, error))
            << error;
        model_tools::ModelFile& file = description.models.front();
        return {storedFile(".mh4", "door", model_tools::modelFileBytes(*file.model, file.name, true)),
                storedFile(".my3", "door", model_tools::modelFileBytes(*file.model, file.name, false)),
                storedFile(".quest", "harbour", compiledQuests(kHarbour))};
    }
    Model* door() { return static_cast<Model*>(f.game->currentScene()->lookupModel("door")); }
    std::vector<bool> enabled() {
        std::vector<bool> bits;
        for (const ModelActionItem& item : door()->actionItems) bits.push_back((item.flags & kModelActionEnabled) != 0);
        return bits;
    }

    testing_support::SceneLoadFixture f;
    ScopedPackages packages;
    ModelDataManager models;
    ModelDataManager* saved = modelDataManager();
    QuestDataManager data;
    QuestLogic logic;
    testing_support::ScopedCoreMember<QuestDataManager> installedData{gameCore.questData, &data};
    testing_support::ScopedCoreMember<QuestLogic> installedLogic{gameCore.questLogic, &logic};
};

TEST(QuestModels, ObjectStatesSwitchTheActionItemsOfTheirModel) {
    ModelWorld w;
    ASSERT_TRUE(w.data.initialize());
    ASSERT_NE(w.f.game->currentScene(), nullptr);
    Model* door = static_cast<Model*>(w.f.game->currentScene()->createModel("door", "door", matrix34Identity(), 0));
    ASSERT_NE(door, nullptr);
    ASSERT_TRUE(door->push());
    ASSERT_NE(door->resource, nullptr);
    // The rows build on one another, as states stay from row to row. An action of 0 or more
    // enables and a negative one disables; door addresses the three items, door:handle one of
    // them. A part that names no item, like ghost, acts on the whole model, which is why its 1
    // switches knob and handle back on. action.door is a different object name and leaves this
    // model alone.
    const struct {
        const char* call;
        std::vector<bool> enabled;  // knob, handle, bell: the resource's order
    } steps[] = {
        {"quest:setAction('harbour', 'door', 0)", {true, true, true}},
        {"quest:setAction('harbour', 'door:handle', -1)", {true, false, true}},
        // What is no number is refused: a cast would make it 0, a live action.
        {"quest:setAction('harbour', 'door:handle', 0/0)", {true, false, true}},
        {"quest:setAction('harbour', 'door:handle', math.huge)", {true, false, true}},
        {"quest:setAction('harbour', 'door:handle', -math.huge)", {true, false, true}},
        {"quest:setAction('harbour', 'door:knob', -1)", {false, false, true}},
        {"quest:setAction('harbour', 'door:ghost', 1)", {true, true, true}},
        {"quest:setAction('harbour', 'action.door', -1)", {true, true, true}},
        {"quest:setAction('harbour', 'door', -5)", {false, false, false}},
        {"quest:setAction('harbour', 'door:bell', 2)", {false, false, true}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.call);
        ASSERT_TRUE(w.f.lua.load(s.call));
        EXPECT_EQ(w.enabled(), s.enabled);
    }
    // begin re-applies every state of the quest, in name order.
    for (ModelActionItem& item : door->actionItems) item.flags = 0;
    // In name order, door with -5 turns the three items off, door:bell with 2 turns the bell on
    // and door:ghost with 1 turns the three on; door:handle and door:knob, both -1, then turn
    // theirs off. The bell is left. The order decides the result: with ghost applied last, the
    // three would be on.
    ASSERT_TRUE(w.f.lua.load("quest:begin('harbour')"));
    EXPECT_EQ(w.enabled(), (std::vector<bool>{false, false, true}));
    // A model made afresh takes the states of its name from the selected quest.
    for (ModelActionItem& item : door->actionItems) item.flags = kModelActionEnabled;
    // This time the items start enabled, so the result shows the states switching off as well as
    // on.
    Y3QuestData::visitObjectActions(w.logic.state.objectsOf("harbour"), "door");
    EXPECT_EQ(w.enabled(), (std::vector<bool>{false, false, true}));

    // A waypoint's model takes the states of its name when it spawns.
    ASSERT_TRUE(w.f.lua.load("quest:setAction('harbour', 'gate', 0) quest:setAction('harbour', 'gate:handle', -1)"));
    Y3Pose_Model pose("gate");
    pose.pose = matrix34Identity();
    std::strcpy(pose.model, "door");
    ASSERT_TRUE(pose.spawn(0));
    auto* gate = static_cast<Model*>(gameCore.objects->getObject(pose.link));
    ASSERT_NE(gate, nullptr);
    std::vector<bool> gateBits;
    for (const ModelActionItem& item : gate->actionItems) gateBits.push_back((item.flags & kModelActionEnabled) != 0);
    EXPECT_EQ(gateBits, (std::vector<bool>{true, false, true}));
    pose.release();
}
