/*
 * Drives the script class "GameSetup" from small Lua chunks and compares what the script gets back
 * with the C++ state behind it. A chunk goes through SetupScript::run, which leaves its result in
 * the Lua global "r" as text, so the expected values are strings such as "80" or "false". Setters
 * change the edited options, and some also preview their value in the sound or video core. "apply"
 * makes the edited options the applied ones and writes the setup file, while "cancel" goes back to
 * the applied ones. The tests therefore look at up to four places: the script result, the edited
 * and applied records, the cores and the file read back.
 */
#include "app/GameSetup.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "app/GameSetupFixture.h"
#include "script/ScriptTestFixture.h"

using testing_support::ScriptFixture;
using testing_support::SetupFixture;

namespace {

// Handed to ScriptFixture in SetupScript together with the number 1, which matches the single
// entry here; a further entry would need that number raised too.
const ScriptClassRegistration kSetupClass[] = {{"GameSetup", &GameSetup::initialize}};

// A Lua state with "GameSetup" over a game core with the setup's cores; the
// setup starts from its defaults as at start-up.
class SetupScript {
public:
    // The user folder is a new temporary one without a setup file, so load(true) yields the
    // defaults. The copy then makes the edited options equal to the applied ones, so that a later
    // "apply" sees only the differences the test itself makes.
    SetupScript() {
        setup.setup.load(true);
        setup.setup.edited = setup.setup.applied;
    }
    // Runs an expression; "r" holds tostring() of its first result ("nil"
    // for none).
    std::string run(const std::string& chunk) {
        // The inner parentheses cut the call to exactly one value. Without them a method that
        // returns nothing would call tostring without an argument, which is a Lua error. A chunk
        // that fails assigns nothing, so "r" keeps the text of the run before; the EXPECT reports
        // the failure but does not stop the test.
        EXPECT_TRUE(lua.load("r = tostring((" + chunk + "))")) << chunk;
        return lua.global("r");
    }
    // Gives direct access to the edited and applied records, to check what a setter stored apart
    // from what its getter answers.
    GameSetup& engine() { return setup.setup; }
    bool logged(const std::string& text) const { return setup.logged(text); }

    // Declared before the setup, so the Lua state is built first and is destroyed last.
    ScriptFixture lua{kSetupClass, 1};
    SetupFixture setup;
};

}  // namespace

// Each setter is tried with its highest valid index and with the values just outside its list.
// Scripts count from 1 and the options from 0, so the accepted range is 1 to count.
TEST(GameSetupScript, IndexSettersTakeOneBasedIndicesAndRefuseTheRest) {
    struct Case {
        const char* getter;
        const char* setter;
        int count;
        const char* message;
    };
    // The third column is the number of choices, which is also the highest index accepted; the
    // last one is the line logged on refusal.
    const Case cases[] = {
        {"VAA", "setVAA", 4, "Invalid aa index"},
        {"VAniso", "setVAniso", 3, "Invalid Aniso index"},
        {"VFreq", "setVFreq", 8, "Invalid vfreq index"},
        {"GDetails", "setGDetails", 3, "Invalid details index"},
        {"GTexture", "setGTexture", 3, "Invalid texture quality index"},
        {"GNMap", "setGNMap", 3, "Invalid nmap quality index"},
        {"GWater", "setGWater", 3, "Invalid water quality index"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setter);
        // A new state for each row keeps the log free of the messages of earlier rows, which the
        // check for a missing message relies on.
        SetupScript s;
        const std::string set = std::string("setup:") + c.setter;
        const std::string get = std::string("setup:") + c.getter + "()";
        EXPECT_EQ(s.run(set + "(" + std::to_string(c.count) + ")"), "true");
        EXPECT_EQ(s.run(get), std::to_string(c.count));
        // The valid index must pass without the message, so that finding it further down proves
        // that a refusal wrote it.
        EXPECT_FALSE(s.logged(c.message));
        // For setVAA with 4 choices these are 5, 0 and -1. The getter has to go on answering 4
        // after each of them, since a refused index changes nothing.
        for (int bad : {c.count + 1, 0, -1}) {
            EXPECT_EQ(s.run(set + "(" + std::to_string(bad) + ")"), "false");
            EXPECT_EQ(s.run(get), std::to_string(c.count));
        }
        EXPECT_TRUE(s.logged(c.message));
    }
    SetupScript s;
    EXPECT_EQ(s.run("setup:setVAA(4)"), "true");
    // The script's 4 is stored as 3. The applied record keeps 0, because no "apply" has run.
    EXPECT_EQ(s.engine().edited.video.aa, 3);
    EXPECT_EQ(s.engine().applied.video.aa, 0);
    EXPECT_EQ(s.run("setup:maxVFreq()"), "8");
    EXPECT_EQ(s.run("setup:maxGDetails()"), "2");
    // The limit is read when the script asks: the same state answers 2 before this line and 0
    // after it.
    s.setup.video.detailsLimit = 1;
    EXPECT_EQ(s.run("setup:maxGDetails()"), "0");
}

// All rows run in one state and in order, so the getter rows depend on the setter rows before
// them. These setters answer with the value they stored, or with false when they refuse it.
TEST(GameSetupScript, FlagsModesAndPercents) {
    SetupScript s;
    struct Case {
        const char* chunk;
        const char* result;
    };
    // A row with "false" can mean two things: setMouse(100.5) is refused, while setVSync(false)
    // stores false and returns it. The getter row that follows tells them apart. mouse() still
    // answers 100 after two refusals, and camera() its default 50 after NaN.
    const Case cases[] = {
        {"setup:setMouse(100)", "100"},
        {"setup:setMouse(100.5)", "false"},
        {"setup:setMouse(-1)", "false"},
        {"setup:mouse()", "100"},
        {"setup:setCamera(0/0)", "false"},
        {"setup:camera()", "50"},
        {"setup:setVSync(false)", "false"},
        {"setup:VSync()", "false"},
        {"setup:setVDeph(false)", "false"},
        {"setup:VDepth()", "false"},
        {"setup:setGDepth(true)", "true"},
        {"setup:GDeph()", "true"},
        {"setup:setGBloom(false)", "false"},
        {"setup:GBloom()", "false"},
        {"setup:setGReflection(false)", "false"},
        {"setup:GReflection()", "false"},
        {"setup:setGShadows(GameSetup.ShadowSoft)", "2"},
        {"setup:setGShadows(3)", "false"},
        {"setup:setGShadows(-1)", "false"},
        {"setup:GShadows()", "2"},
        {"setup:setInvertCamera(true)", "true"},
        {"setup:invertCamera()", "true"},
        {"setup:subtitles()", "true"},
        {"setup:setCrosshair(-4)", "-4"},
        {"setup:crosshair()", "-4"},
        {"setup:crosshairTransparency()", "1"},
        {"setup:setCrosshairTransparency(70)", "70"},
        {"setup:crosshairTransparency()", "70"},
        {"setup:classof()", "GameSetup"},
        {"GameSetup.ShadowDisable + GameSetup.ShadowEnable", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(s.run(c.chunk), c.result) << c.chunk;
    const SetupOptions& e = s.engine().edited;
    EXPECT_FLOAT_EQ(e.mouseSensitivity, 100.0f);
    // The field holds 1 although the script switched the option off and VSync() answers false, so
    // this field runs opposite to the script's flag.
    EXPECT_EQ(e.video.vSync, 1);
    EXPECT_EQ(e.video.bits, 0);
    EXPECT_EQ(e.video.pp_depth, 1);
    EXPECT_EQ(e.video.shadows, 2);
    EXPECT_FLOAT_EQ(e.crosshairAlpha, 70.0f);
    EXPECT_TRUE(s.logged("Invalid percent range"));
    // The mode is part of the message, so this line can come only from the row with 3 and not from
    // the one with -1.
    EXPECT_TRUE(s.logged("Invalid shadows mode 3"));
}

// Channel 0 is the master volume and the script channels 1 to 5 are the entries 0 to 4 of the
// channel array. Percents are stored as fractions: 50 becomes 0.5.
TEST(GameSetupScript, VolumesArePercentsAndOnlyAudibleStepsArePushed) {
    SetupScript s;
    EXPECT_EQ(s.run("setup:volume(0)"), "80");
    EXPECT_EQ(s.run("setup:setVolume(0, 50)"), "true");
    EXPECT_FLOAT_EQ(s.engine().edited.sound.master.setup, 0.5f);
    // The step from 0.8 to 0.5 is large enough to reach the sound core at once, before any
    // "apply".
    EXPECT_FLOAT_EQ(s.setup.sound.volumes.master.setup, 0.5f);
    // 0.004 away: stored, not pushed.
    EXPECT_EQ(s.run("setup:setVolume(0, 50.4)"), "true");
    EXPECT_FLOAT_EQ(s.engine().edited.sound.master.setup, 0.504f);
    // The edited value moved on to 0.504 while the core stays at 0.5, so the two may differ
    // slightly until the next larger step.
    EXPECT_FLOAT_EQ(s.setup.sound.volumes.master.setup, 0.5f);
    EXPECT_EQ(s.run("setup:setVolume(5, 20)"), "true");
    EXPECT_FLOAT_EQ(s.engine().edited.sound.channels[4].setup, 0.2f);
    EXPECT_FLOAT_EQ(s.setup.sound.volumes.channels[4].setup, 0.2f);
    // 0.2 has no exact float, so the percent can come back a little beside 20; adding 0.5 and
    // taking the floor rounds it before the text comparison.
    EXPECT_EQ(s.run("math.floor(setup:volume(5) + 0.5)"), "20");

    // For a channel outside the list the getter answers 0 and the setter false, each with a
    // message of its own.
    EXPECT_EQ(s.run("setup:volume(6)"), "0");
    EXPECT_TRUE(s.logged("Invalid sound channel index 6"));
    EXPECT_EQ(s.run("setup:setVolume(-1, 10)"), "false");
    EXPECT_TRUE(s.logged("Invalid channel index [-1], but range is 0..5"));
    // Below the range, above it, and NaN, which fails every comparison and so needs a check that
    // does not let it slip through. The stored 0.2 must survive all three.
    for (const char* percent : {"-10", "100.5", "0/0"}) {
        EXPECT_EQ(s.run(std::string("setup:setVolume(5, ") + percent + ")"), "false") << percent;
        EXPECT_FLOAT_EQ(s.engine().edited.sound.channels[4].setup, 0.2f);
    }
    EXPECT_TRUE(s.logged("Invalid percent range"));
    // None of the volume changes went through "apply", so the applied master volume is still the
    // default.
    EXPECT_FLOAT_EQ(s.engine().applied.sound.master.setup, 0.8f);
}

// The percent is gamma * 100 + 50: gamma 0 shows as 50, and 100 percent is stored as 0.5.
TEST(GameSetupScript, GammaIsShownAsPercentAndPreviewed) {
    SetupScript s;
    EXPECT_EQ(s.run("setup:VGamma()"), "50");
    EXPECT_EQ(s.run("setup:setVGamma(100)"), "100");
    EXPECT_FLOAT_EQ(s.engine().edited.video.gamma, 0.5f);
    // The preview sets the requested gamma only; the video core's own gamma stays at 0.
    EXPECT_FLOAT_EQ(s.setup.video.requestedGamma, 0.5f);
    EXPECT_FLOAT_EQ(s.setup.video.gamma, 0.0f);
    // The ramp shows the requested gamma (exponent 0, held at 0.1).
    EXPECT_EQ(s.setup.video.videoDevice.gammaRamp[0][1], static_cast<std::uint16_t>(std::pow(1 / 255.0, 0.1f) * 65535.0));
}

// The result is no success flag: "apply" answers true when the change flags are 0 and false when
// the video has to be changed or reset. In both cases the file is written and the options count as
// applied.
TEST(GameSetupScript, ApplyTellsWhetherVideoOptionsChanged) {
    struct Case {
        const char* edit;
        const char* result;
        std::uint32_t flags;
    };
    // The first row edits nothing: its chunk is the plain value true, which shows that an "apply"
    // without changes raises no flag. A video option need not raise one either, as the rows for
    // setVAniso and setVFreq show.
    const Case cases[] = {
        {"true", "true", 0},
        {"setup:setGTexture(1)", "false", kSetupChangeVideo},
        {"setup:setVAniso(1)", "true", 0},
        {"setup:setVFreq(3)", "true", 0},
        {"setup:setVAA(2)", "false", kSetupChangeReset | kSetupChangeVideo},
        {"setup:setVSync(true)", "false", kSetupChangeReset | kSetupChangeVideo},
        {"setup:setGDetails(2)", "true", 0},  // high to normal needs nothing
        {"setup:setGDetails(1)", "false", kSetupChangeReset | kSetupChangeVideo},
        {"setup:setGBloom(false)", "false", kSetupChangeVideo},
        {"setup:setMouse(10)", "true", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        // Every row starts from the defaults, so its flags come from its own edit alone.
        SetupScript s;
        s.run(c.edit);
        EXPECT_EQ(s.run("setup:apply()"), c.result);
        EXPECT_EQ(s.engine().applied.changeFlags, c.flags);
        ASSERT_TRUE(testing_support::exists(s.setup.setupFile()));
        // Applied: a second apply sees no difference.
        EXPECT_EQ(s.run("setup:apply()"), "true");
    }
    SetupScript s;
    s.run("setup:setMouse(10)");
    s.run("setup:apply()");
    // 10 percent gives a cursor speed of 10 * 0.014 + 0.1 = 0.24, and the file keeps the percent
    // itself with two decimals.
    EXPECT_FLOAT_EQ(s.setup.input.virtualDevices.setup.cursorSpeed[0], 10.0f * 0.014f + 0.1f);
    EXPECT_EQ(s.setup.fileValue("mouse", "sense"), "10.00");
}

// Numbers no read of setup.ini gives back (what is no number, the endless
// values, what lies outside the range the setting reads) are refused with a
// line that names the setting and the value; the edited options stay, and
// "apply" writes a file whose every value the next start reads back. The
// reads by index and channel answer such numbers as outside their lists.
TEST(GameSetupScript, NumbersTheSetupFileCannotHoldAreRefusedAndApplyWritesWhatReadsBack) {
    SetupScript s;
    // These values differ from the defaults, so a refused setter that fell back to its default
    // would show up. The chunk is a row of statements and no expression, which is why it goes to
    // the Lua state directly and not through run().
    ASSERT_TRUE(s.lua.load("setup:setVGamma(80) setup:setMouse(40) setup:setCamera(60) setup:setVolume(1, 50) "
                           "setup:setCrosshair(2) setup:setCrosshairTransparency(3) setup:setGShadows(1)"));
    // Joins twelve getters into one text, so that a single comparison after each refused call also
    // catches a change to an option the call did not name.
    const char* const edited = "table.concat({setup:VGamma(), setup:mouse(), setup:camera(), setup:volume(1), "
                               "setup:crosshair(), setup:crosshairTransparency(), setup:GShadows(), setup:VAA(), "
                               "setup:GWater(), setup:VFreq(), setup:volume(0), setup:VResIndex()}, '|')";
    const std::string before = s.run(edited);
    // The first 17 characters are the seven values set above. The other five are compared only
    // with themselves later on.
    ASSERT_EQ(before.substr(0, 17), "80|40|60|50|2|3|1") << before;
    const struct {
        const char* chunk;
        const char* message;  // its start where it prints a number whose sign varies
        // Setters answer false; the rows with a getter name their own fallback, "INVALID_INDEX"
        // for a name and "0" for a volume.
        const char* result = "false";
    } cases[] = {
        {"setup:setVGamma(0/0)", "Can't set gamma: "},
        {"setup:setVGamma(math.huge)", "Can't set gamma: inf is no finite number"},
        {"setup:setVGamma(-math.huge)", "Can't set gamma: -inf is no finite number"},
        {"setup:setVGamma(150.5)", "Can't set gamma: 150.500000 percent is outside -50..150"},
        {"setup:setVGamma(-51)", "Can't set gamma: -51.000000 percent is outside -50..150"},
        {"setup:setMouse(0/0)", "Invalid percent range: mouse sensitivity to "},
        {"setup:setCamera(math.huge)", "Invalid percent range: camera sensitivity to inf, the range is 0..100"},
        {"setup:setCamera(100.5)", "Invalid percent range: camera sensitivity to 100.500000, the range is 0..100"},
        {"setup:setVolume(1, -math.huge)", "Invalid percent range: volume of channel [1] to -inf, the range is 0..100"},
        {"setup:setVolume(1, 0/0)", "Invalid percent range: volume of channel [1] to "},
        {"setup:setCrosshair(0/0)", "Can't set crosshair: "},
        {"setup:setCrosshair(math.huge)", "Can't set crosshair: inf is no finite number"},
        {"setup:setCrosshair(2^31)", "Can't set crosshair: 2147483648.000000 is outside the whole numbers of 32 bits"},
        {"setup:setCrosshairTransparency(-math.huge)", "Can't set crosshair transparency: -inf is no finite number"},
        {"setup:setCrosshairTransparency(-1)", "Can't set crosshair transparency: -1 is below 0"},
        {"setup:setGShadows(0/0)", "Can't set shadows mode: "},
        {"setup:setGShadows(math.huge)", "Can't set shadows mode: inf is no finite number"},
        // The index setters and the channels: whole numbers of 32 bits (a
        // cast made NaN 0 and 2^32 + 1 the index 1).
        {"setup:setVAA(0/0)", "Can't set aa index: "},
        {"setup:setVAA(2^32 + 1)", "Can't set aa index: 4294967297.000000 is outside the whole numbers of 32 bits"},
        {"setup:setGWater(math.huge)", "Can't set water quality index: inf is no finite number"},
        {"setup:setVFreq(-2^32 + 2)", "Can't set vfreq index: -4294967294.000000 is outside the whole numbers"},
        {"setup:setVolume(0/0, 50)", "Can't set volume: "},
        {"setup:setVolume(2^32, 50)", "Can't set volume: 4294967296.000000 is outside the whole numbers of 32 bits"},
        {"setup:setVResIndex(2^32 + 1)", "Can't set resolution index: 4294967297.000000 is outside the whole"},
        {"setup:VResName(0/0)", "Can't get resolution name: ", "INVALID_INDEX"},
        {"setup:volume(math.huge)", "Can't get volume: inf is no finite number", "0"},
        {"setup:volume(2^32)", "Can't get volume: 4294967296.000000 is outside the whole numbers of 32 bits", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chunk);
        // Several rows share the same beginning of a message, such as "Can't set gamma: ". Without
        // clearing the log, the line of an earlier row could satisfy a later one.
        gameCore.log->clear();
        EXPECT_EQ(s.run(c.chunk), c.result);
        EXPECT_TRUE(s.logged(c.message)) << c.message;
        EXPECT_EQ(s.run(edited), before);
    }
    // The refused calls left the edited options as they were, so this writes the values set at the
    // top of the test.
    s.run("setup:apply()");
    // The next start reads every value of the file back, without a line.
    gameCore.log->clear();
    // The store still holds what "apply" put into it. Emptied first, it can take its values only
    // from the file.
    s.setup.settings.clear();
    ASSERT_GT(readIniFile(s.setup.settings, gameCore.paths->get(PathSetupIni), false), 0);
    SetupOptions read;
    // Reads into a new record, so neither the edited nor the applied options can stand in for a
    // value the file lacks.
    ASSERT_TRUE(s.engine().readIni(read));
    EXPECT_FALSE(s.logged("Invalid value")) << s.setup.fileValue("video", "gamma");
    // 80 percent is stored as (80 - 50) / 100 = 0.3.
    EXPECT_FLOAT_EQ(read.video.gamma, 0.3f);
    EXPECT_FLOAT_EQ(read.mouseSensitivity, 40.0f);
    EXPECT_FLOAT_EQ(read.crosshairAlpha, 3.0f);
    EXPECT_EQ(read.video.shadows, 1);
}

// The mouse value 30 is applied and everything after it is only edited. "cancel" must bring back
// 30 and not the default 50, and must undo the previews in the cores as well.
TEST(GameSetupScript, CancelRestoresTheAppliedOptionsAndRewritesTheFile) {
    SetupScript s;
    s.run("setup:setMouse(30)");
    s.run("setup:apply()");
    s.run("setup:setMouse(90)");
    s.run("setup:setVolume(1, 10)");
    s.run("setup:setVGamma(0)");
    s.run("setup:setGShadows(GameSetup.ShadowDisable)");
    // The 10 percent have already reached the sound core without "apply", so restoring the options
    // alone would leave the wrong volume playing.
    EXPECT_FLOAT_EQ(s.setup.sound.volumes.channels[0].setup, 0.1f);
    // Emptied so that the keys checked at the end can come only from the write that "cancel"
    // makes.
    testing_support::writeFile(s.setup.setupFile(), "");

    EXPECT_EQ(s.run("setup:cancel()"), "true");
    EXPECT_EQ(s.run("setup:mouse()"), "30");
    EXPECT_EQ(s.run("math.floor(setup:volume(1) + 0.5)"), "60");
    EXPECT_EQ(s.run("setup:VGamma()"), "50");
    EXPECT_EQ(s.run("setup:GShadows()"), "1");
    EXPECT_FLOAT_EQ(s.setup.sound.volumes.channels[0].setup, 0.6f);
    // Gamma 0 percent had asked the video core for -0.5; the applied 50 percent puts the request
    // back to 0.
    EXPECT_FLOAT_EQ(s.setup.video.requestedGamma, 0.0f);
    EXPECT_EQ(s.setup.fileValue("mouse", "sense"), "30.00");
    EXPECT_EQ(s.setup.fileValue("video", "shadows"), "yes");
}

// "init" takes the options from the cores, and the "default" functions then reset one group or all
// of the edited copy.
TEST(GameSetupScript, InitAndDefaultsWorkOnTheEditedCopy) {
    SetupScript s;
    // This speed is 0.38, which maps back to (0.38 - 0.1) / 0.014 = 20 percent. The check below
    // rounds, as the float division need not hit 20 exactly.
    s.setup.input.virtualDevices.setup.cursorSpeed[0] = 0.1f + 20.0f * 0.014f;
    s.setup.video.activeVideoSetup().aa = 2;
    s.run("setup:init()");
    EXPECT_EQ(s.run("setup:VAA()"), "3");
    EXPECT_EQ(s.run("math.floor(setup:mouse() + 0.5)"), "20");
    // The applied record follows the video core too, so "init" gives both copies the same start.
    EXPECT_EQ(s.engine().applied.video.aa, 2);

    // Resets the mouse but leaves the antialiasing index at 3, which belongs to the video group.
    s.run("setup:default_game()");
    EXPECT_EQ(s.run("setup:mouse()"), "50");
    EXPECT_EQ(s.run("setup:VAA()"), "3");
    s.run("setup:default_video()");
    EXPECT_EQ(s.run("setup:VAA()"), "1");
    s.run("setup:setVolume(2, 5)");
    s.run("setup:default_sound()");
    EXPECT_EQ(s.run("setup:volume(2)"), "70");
    // Moves one video and one control option away from their defaults, so that "default" has to
    // reset more than one group to pass.
    s.run("setup:setVAA(4)");
    s.run("setup:setMouse(1)");
    s.run("setup:default()");
    EXPECT_EQ(s.run("setup:VAA()"), "1");
    EXPECT_EQ(s.run("setup:mouse()"), "50");
    // The applied value is still the 2 that "init" read: no default function reaches the applied
    // record.
    EXPECT_EQ(s.engine().applied.video.aa, 2);
}

TEST(GameSetupScript, ResolutionsOfTheVideoCore) {
    SetupScript s;
    // The list is filled by hand with a small mode and the size the fixture gives the desktop, in
    // this order, so the script knows them as 1 and 2.
    for (auto [w, h] : {std::pair{800, 600}, std::pair{1600, 900}}) {
        VideoResolution entry;
        entry.width = w;
        entry.height = h;
        std::snprintf(entry.label, sizeof(entry.label), "%ix%i", w, h);
        s.setup.video.resolutions.push_back(entry);
    }
    EXPECT_EQ(s.run("setup:VResCount()"), "2");
    EXPECT_EQ(s.run("setup:VResName(1)"), "800x600");
    EXPECT_TRUE(s.logged("resolution 1 = 800x600"));
    EXPECT_EQ(s.run("setup:VResName(3)"), "INVALID_INDEX");
    EXPECT_EQ(s.run("setup:VResName(0)"), "INVALID_INDEX");
    // Nobody chose a resolution yet: the default is the desktop size 1600x900, which is found as
    // the second entry.
    EXPECT_EQ(s.run("setup:VResIndex()"), "2");
    EXPECT_EQ(s.run("setup:setVResIndex(1)"), "true");
    EXPECT_EQ(s.run("setup:VResIndex()"), "1");
    EXPECT_EQ(s.run("setup:setVResIndex(3)"), "false");
    EXPECT_TRUE(s.logged("Invalid resolution index: Can't set this device resolution"));
    // The refused index 3 leaves the width of entry 1, chosen before it.
    EXPECT_EQ(s.engine().edited.video.res_width, 800);
}

// The script object outlives the setup it stands for here, and a method called on it must raise a
// Lua error, which load() reports as false.
TEST(GameSetupScript, MethodsFailAsLuaErrorsWithoutTheSetup) {
    SetupScript s;
    gameCore.setup = nullptr;
    EXPECT_FALSE(s.lua.load("setup:VAA()"));
    // The line is accepted in the log of either fixture.
    EXPECT_TRUE(s.lua.logged("[GameSetup] object no longer exists") ||
                s.logged("[GameSetup] object no longer exists"));
    // The pointer goes back before the fixture ends, so its scoped members find the core as they
    // set it.
    gameCore.setup = &s.setup.setup;
}
