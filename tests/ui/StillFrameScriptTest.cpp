// The still frames as scripts see them: the global "stillframe" and its
// "Image" items on the still frames the provider hands out.
#include <gtest/gtest.h>

#include "script/ScriptEngine.h"
#include "script/ScriptTestFixture.h"
#include "ui/StillFrameData.h"
#include "ui/lua/UiScripts.h"
#include "ui/StillFrameBuilderTestSupport.h"

namespace {

// Runs short Lua scripts against a still-frame store and checks both sides: the globals the script
// leaves and the C++ items it changed. StillFrameScript registers just the still-frame class,
// while StillFrameClasses starts a wider set through ScreenScripts. The global stillframe reaches
// the store through the installed provider, so a provider has to be in place before a script uses
// it. Refusals show in the returned value, the logged line and the state left behind.
StillFrameData* gData = nullptr;

class StillFrameScript : public ::testing::Test {
protected:
    // The lambda captures nothing, so it finds this test's store through gData. Members are built
    // before this body, so f exists before the provider is set.
    StillFrameScript() : f(kClasses, 1) {
        gData = &data;
        setStillFrameDataProvider([] { return gData; });
    }
    // This body runs before the members are destroyed, so the provider is gone and gData is null
    // by the time the store itself goes away.
    ~StillFrameScript() override {
        setStillFrameDataProvider(nullptr);
        gData = nullptr;
    }
    static constexpr ScriptClassRegistration kClasses[] = {{"StillFrame, Image", registerStillFrameClass}};
    StillFrameData data;
    testing_support::ScriptFixture f;
};

TEST_F(StillFrameScript, AnImageShowsATextureAtAPlaceOfTheScreen) {
    // Names ignore case: the item is created as Demo_Stone, found as DEMO_stone and kept as
    // demo_stone, so all three spellings mean one item and the count stays 1.
    ASSERT_TRUE(f.load("image = stillframe:create('Demo_Stone')\n"
                       "ok = tostring(image:set('stone'))\n"
                       "image.x = 384; image.y = 256; image.width = 256; image.height = 128; image.order = 1\n"
                       "kinds = stillframe:classof() .. ' ' .. image:classof()\n"
                       "found = stillframe:get('DEMO_stone').width\n"
                       "count = stillframe:count()\n"));
    EXPECT_EQ(f.global("kinds"), "StillFrame Image");
    EXPECT_EQ(f.global("ok"), "false");  // no device yet: the texture waits for it
    EXPECT_EQ(f.number("found"), 256);
    EXPECT_EQ(f.number("count"), 1);
    StillFrameScriptDataItem* item = data.find("demo_stone");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->name, "demo_stone");
    EXPECT_STREQ(item->image.source.link.baseName(), "stone");
    EXPECT_EQ(item->x, 384.0f);
    EXPECT_EQ(item->y, 256.0f);
    EXPECT_EQ(item->height, 128.0f);
    EXPECT_EQ(item->layer, 1);
}

TEST_F(StillFrameScript, BadNamesMissesAndDeletedItems) {
    // Four creates succeed: a, b, c and the $auto one. A is refused because it equals a. Deleting
    // a by object and b by name leaves 4 - 2 = 2; the second delete of b only logs a line.
    ASSERT_TRUE(f.load("a = stillframe:create('a'); stillframe:create('b'); stillframe:create('c')\n"
                       "used = tostring(stillframe:create('A') == nil)\n"
                       "empty = tostring(stillframe:create('') == nil)\n"
                       "auto = tostring(stillframe:create('$auto') ~= nil)\n"
                       "missing = tostring(stillframe:get('nothing') == nil)\n"
                       "tested = tostring(stillframe:test('nothing'))\n"
                       "stillframe:delete(a)\n"
                       "stillframe:delete('b')\n"
                       "stillframe:delete('b')\n"
                       "count = stillframe:count()\n"
                       "gone = tostring(pcall(function() return a.x end))\n"));
    EXPECT_EQ(f.global("used"), "true");
    EXPECT_EQ(f.global("empty"), "true");
    EXPECT_EQ(f.global("auto"), "true");
    EXPECT_EQ(f.global("missing"), "true");
    EXPECT_EQ(f.global("tested"), "false");
    EXPECT_EQ(f.number("count"), 2);  // "c" and the unnamed one
    // A deleted item's script object no longer reaches it.
    EXPECT_EQ(f.global("gone"), "false");
    EXPECT_TRUE(f.logged("stillframe:create(a)  -> This name already used"));
    EXPECT_TRUE(f.logged("stillframe: SF name is EMPTY STRING"));
    EXPECT_TRUE(f.logged("stillframe:get(nothing) -> Can't find stillframe"));
    EXPECT_TRUE(f.logged("stillframe:del(b)  -> Object with requested name not found"));
}

TEST_F(StillFrameScript, WithoutStillFramesTheMethodsRaiseAScriptError) {
    // The stillframe global stays, so the call itself must notice that there is no store. pcall
    // turns the raised error into false, which lets the load succeed.
    setStillFrameDataProvider(nullptr);
    ASSERT_TRUE(f.load("ok = tostring(pcall(function() return stillframe:count() end))\n"));
    EXPECT_EQ(f.global("ok"), "false");
}


// The full classes: "StillFrame", "Image" and "Frame" with the variable
// and colour classes of a running game.
class StillFrameClasses : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(screens.start("fixture.ready boolean true\n")); }
    StillFrameData data;
    still_frame_test::ScreenScripts screens{data};
};

TEST_F(StillFrameClasses, ContainerItemAndFrameMembers) {
    // The order of these lines matters. Item b is deleted before the count, which leaves 2; c is
    // needed for the attach calls and goes last, after its colour object was stored in kept.
    ASSERT_TRUE(screens.run(
        "a = stillframe:create('a'); b = stillframe:create('b'); c = stillframe:create('c')\n"
        "stillframe:delete(b)\n"
        "count = stillframe:count()\n"
        "kinds = stillframe:classof() .. ' ' .. a:classof() .. ' ' .. a.frame:classof() .. ' ' .. Image.Show\n"
        "a.scrollX = 1.5; sx1 = a.scrollX; a.scrollX = -2; sx2 = a.scrollX; a.scrollY = 0.25\n"
        "none = '[' .. a:getEvent(3) .. ']'\n"
        "set1 = tostring(a:setEvent(3, 'up')); set2 = tostring(a:setEvent(3, 'other')); up = a:getEvent(3)\n"
        "a.physics_enable = true; physics = tostring(a.physics_enable)\n"
        "children = a:childsCount(); child = tostring(a:childsObject(1))\n"
        "a.frame.x = 0.25; a.mask_frame.sdy = 2; a.shadow_dx = 3.9; a.blur = -2.7\n"
        "a.wrap_maskV = true; wrapped = tostring(a.wrap_maskV) .. tostring(a.wrap_maskU)\n"
        "a.color.r = 1; a.shadow_color:setHex('80FF0000'); local same = a.color; same.g = 0.125; c.color = same\n"
        "stillframe.event_debug = true; stillframe.onTriggerEnter = 'enter'\n"
        "debug = tostring(stillframe.event_debug) .. ' ' .. stillframe.onTriggerEnter\n"
        "stillframe:setGravity(0, -10)\n"
        "a.x = 50; c.x = 20\n"
        "attached = tostring(a:attachImage(c)); parent = a:getAttachedImage():getName(); cc = c:childsCount()\n"
        "loose = tostring(a:attachImage(nil)); gone = tostring(a:getAttachedImage())\n"
        "kept = c.color; stillframe:delete(c); keptAfter = tostring(pcall(function() return kept.r end))\n"));
    EXPECT_EQ(screens.global("count"), "2");
    EXPECT_EQ(screens.global("kinds"), "StillFrame Image Frame 1");
    // scrollX holds whole numbers from zero up: 1.5 reads back as 1 and -2 as 0. scrollY keeps its
    // fraction, as the check of 0.25 below shows.
    EXPECT_EQ(screens.global("sx1"), "1");
    EXPECT_EQ(screens.global("sx2"), "0");
    EXPECT_EQ(screens.global("none"), "[]");
    EXPECT_EQ(screens.global("set1") + screens.global("set2") + screens.global("up"), "truefalseup");
    EXPECT_EQ(screens.global("physics"), "false");
    EXPECT_EQ(screens.global("children"), "0");
    EXPECT_EQ(screens.global("child"), "nil");
    EXPECT_EQ(screens.global("debug"), "true enter");
    EXPECT_TRUE(screens.logged("This EXE not support physics"));
    // Attaching makes the argument the parent: after a:attachImage(c), a names c as its attached
    // image and c counts one child.
    EXPECT_EQ(screens.global("attached") + " " + screens.global("parent") + " " + screens.global("cc"), "true c 1");
    EXPECT_EQ(screens.global("loose") + " " + screens.global("gone"), "false nil");
    // A colour kept past its item is refused, not read from freed memory.
    EXPECT_EQ(screens.global("keptAfter"), "false");
    const StillFrameScriptDataItem* a = data.find("a");
    ASSERT_NE(a, nullptr);
    EXPECT_FLOAT_EQ(a->scroll.y, -0.25f);  // kept negated
    EXPECT_FLOAT_EQ(a->image.left, 0.25f);
    EXPECT_FLOAT_EQ(a->mask.scrollSpeed[3], 2.0f);
    // Fractions are cut toward zero, not rounded: 3.9 becomes 3 here and the blur of -2.7 becomes
    // -2.
    EXPECT_EQ(a->shadow.dx, 3);
    EXPECT_EQ(screens.global("wrapped"), "truefalse");
    EXPECT_EQ(a->mask.source.link.addressV, 1u);
    EXPECT_EQ(a->animation.blur, -2);
    // The colours are the item's own: set in place, or copied in whole.
    EXPECT_FLOAT_EQ(a->color[0], 1.0f);
    // The script wrote this through the local same, so a.color hands out a view of the item's
    // colour and not a copy.
    EXPECT_FLOAT_EQ(a->color[1], 0.125f);
    // In the hex text 80FF0000 the first pair is alpha, 0x80 = 128 giving 128/255, and the next is
    // red. Red FF arrives as 0.5, whereas r = 1 set directly stays 1.
    EXPECT_FLOAT_EQ(a->shadow.color[0], 0.5f);
    EXPECT_NEAR(a->shadow.color[3], 128.0f / 255.0f, 1e-4f);
    // attachImage(nil) had already cut the link before c was deleted, so no pointer to a dead item
    // is left.
    EXPECT_EQ(a->link.parent, nullptr);
}

// A member set to what is no number of its kind is refused with a line and
// keeps its value: a NaN or an endless value would be drawn and saved, and a
// whole number made from one would be 0 or the lowest integer.
TEST_F(StillFrameClasses, MembersRefuseWhatIsNoNumberOfTheirKind) {
    // good and bad are Lua expressions pasted into the script. good is also compared with
    // tostring's result, so spell it as Lua prints it.
    struct Case {
        const char* member;
        const char* good;
        const char* bad;
        const char* why;
    };
    const Case cases[] = {
        {"x", "4", "0/0", "nan is no finite number"},
        {"tag", "5", "math.huge", "inf is no finite number"},
        {"order", "1", "2^32", "4294967296.000000 is outside the whole numbers of 32 bits"},
        {"shadow_dx", "2", "0/0", "nan is no finite number"},
        {"shadow_dh", "3", "-math.huge", "-inf is no finite number"},
        {"blur", "6", "2^40", "1099511627776.000000 is outside the whole numbers of 32 bits"},
        {"frame.x", "0.5", "0/0", "nan is no finite number"},
    };
    int row = 0;
    for (const Case& c : cases) {
        // An item of its own a row, so each row's line names its item.
        const std::string item = "n" + std::to_string(++row);
        const std::string member = item + "." + c.member;
        // The first row runs: n1 = stillframe:create('n1'); n1.x = 4; n1.x = 0/0; r =
        // tostring(n1.x). The run has to succeed, so a refused value logs a line and does not
        // raise an error.
        ASSERT_TRUE(screens.run(item + " = stillframe:create('" + item + "'); " + member + " = " + c.good + "; " +
                                member + " = " + c.bad + "; r = tostring(" + member + ")"))
            << member;
        EXPECT_EQ(screens.global("r"), c.good) << member;
        // The line for frame.x names no item, so a second frame.x row could be satisfied by the
        // first row's line.
        const std::string what = std::string(c.member) == "frame.x" ? "set frame value" : "set a value of sf [" + item + "]";
        // 0/0 is a NaN with its sign bit set on some machines ("-nan").
        EXPECT_TRUE(screens.logged("Can't " + what + ": " + c.why) || screens.logged("Can't " + what + ": -" + c.why))
            << member;
    }
}

TEST_F(StillFrameClasses, ParticleEffectSetsSetTestAndReset) {
    // both(i) joins the answers for true and false. Setting effect 2 to true gives truefalse and
    // then to false gives falsetrue, so the later call takes it out of the earlier state. After
    // the reset neither answer is true for 0 to 11.
    ASSERT_TRUE(screens.run(
        "p = stillframe:create('p')\n"
        "function both(i) return tostring(p:testParticleEffect(i, true)) .. tostring(p:testParticleEffect(i, false)) end\n"
        "p:setParticleEffect(2, true); r1 = both(2)\n"
        "p:setParticleEffect(2, false); r2 = both(2)\n"
        "p:setParticleEffect(5, true); p:resetParticleEffect()\n"
        "any = false\n"
        "for i = 0, 11 do any = any or p:testParticleEffect(i, true) or p:testParticleEffect(i, false) end\n"
        "r3 = tostring(any); noParticle = tostring(p:resetParticle())\n"));
    EXPECT_EQ(screens.global("r1"), "truefalse");
    EXPECT_EQ(screens.global("r2"), "falsetrue");
    EXPECT_EQ(screens.global("r3"), "false");
    EXPECT_EQ(screens.global("noParticle"), "false");
}

TEST_F(StillFrameClasses, IndicesOutsideTheirTablesAreRefused) {
    ASSERT_TRUE(screens.run("i = stillframe:create('i')\n"
                            "function f(img) end\n"));
    struct Case {
        const char* call;
        const char* result;
        const char* message;
    };
    // Particle effects run from 0 to 11, so 12 is the first index past the end. The last row sets
    // -3 and then asks for effect 0, to show that slot stayed clear.
    const Case cases[] = {
        {"i:setEvent(24, 'f')", "false", "Invalid event index 24 for sf [i]"},
        {"i:setEvent(-1, 'f')", "false", "Invalid event index -1 for sf [i]"},
        {"'[' .. i:getEvent(24) .. ']'", "[]", "Invalid event index 24 for sf [i]"},
        {"i:call_event(40)", "false", "Invalid event index 40 for sf [i]"},
        {"i:testEffect(32)", "false", "Invalid effect index 32 for sf [i]"},
        {"i:setEffect(32, 1)", "false", "Invalid effect index 32 for sf [i]"},
        {"i:testParticleEffect(12, true)", "false", "Invalid particle effect index 12 for sf [i]"},
        {"(function() i:setParticleEffect(-3, true) return i:testParticleEffect(0, false) end)()", "false",
         "Invalid particle effect index -3 for sf [i]"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(screens.run(std::string("r = tostring(") + c.call + ")")) << c.call;
        EXPECT_EQ(screens.global("r"), c.result) << c.call;
        EXPECT_TRUE(screens.logged(c.message)) << c.call;
    }
    const StillFrameScriptDataItem* i = data.find("i");
    ASSERT_NE(i, nullptr);
    // Index 32 must not wrap round to a low bit: the refused setEffect leaves no mode set.
    EXPECT_EQ(i->animation.modes, 0u);
    EXPECT_EQ(i->particle.playSet | i->particle.pauseSet, 0u);
}

}  // namespace
