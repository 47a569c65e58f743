// The still-frame and helper-overlay settings read from the INI store.
#include <gtest/gtest.h>

#include "support/SettingsFixture.h"
#include "ui/StillFrameSettings.h"

namespace {

// Checks that the settings readers fill the global stillFrameSettings from an INI store. Each test
// puts a few keys into a SettingsFixture, calls a reader and compares the fields, so keys that
// were left out show their defaults. The global outlives a test, so both tests keep its old values
// aside; the console test also clears the flag that makes its switches read once.
TEST(StillFrameSettings, DefaultsForMissingKeysAndValuesFromTheStore) {
    const testing_support::KeptValues kept(stillFrameSettings);
    testing_support::SettingsFixture f;
    f.set("stillframe", "default_sf_gravitation.y", "-9.5")
        .set("tools", "sf_helper_def_count", "7")
        .set("tools", "sf_helper_bg_offset", "two")
        .set("tools", "sf_helper_text_color", "00FF00FF")
        .set("particle", "sf_particle_mask_update_period", "0.75");
    readStillFrameSettings(f.settings);
    readToolsSettings(f.settings);
    const StillFrameSettings& s = stillFrameSettings;
    EXPECT_FLOAT_EQ(s.gravitation[0], 0.0f);
    EXPECT_FLOAT_EQ(s.gravitation[1], -9.5f);
    EXPECT_FLOAT_EQ(s.blurOffsetPowerMultiplier, 2.5f);
    EXPECT_FLOAT_EQ(s.particleMaskUpdatePeriod, 0.75f);
    EXPECT_EQ(s.debugName, "");
    EXPECT_EQ(s.helperDefaultCount, 7);
    // The stored text "two" is no number and reads as 0.
    EXPECT_EQ(s.helperBackgroundOffset, 0);
    EXPECT_EQ(s.helperTextColor, "00FF00FF");
    EXPECT_EQ(s.helperBackgroundColor2, "FF8080FF");
    EXPECT_FLOAT_EQ(s.helperBorders, 4.0f);
    // These keys were never set, so reading a missing key also enters it in the store.
    for (const char* key : {"sf_helper_bg_color2", "sf_helper_text_size", "sf_helper_borders"})
        EXPECT_TRUE(f.has("tools", key)) << key;
    EXPECT_TRUE(f.has("debug", "debug_sf_name"));
}

// The screen console's settings: the store's values, the defaults for
// missing keys, and the two switches of "debug" read on the first call only.
TEST(StillFrameSettings, TheConsoleSettingsAndItsSwitchesReadOnce) {
    // The checks in the loop do not leave the function when they fail, so the copy is put back at
    // the end either way.
    const StillFrameSettings kept = stillFrameSettings;
    // Without this the outcome would depend on whether an earlier test in the same process had
    // already read the switches.
    stillFrameSettings.consoleSwitchesRead = false;
    struct Case {
        const char* enable;
        const char* fontSize;
        const char* linesLimit;
        bool enabled;
        float size;
        std::int32_t limit;
    } cases[] = {
        // The first call takes the switch; the second keeps it.
        {"0", "1.25", "40", false, 1.25f, 40},
        {"1", "", "", false, 0.85f, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontSize);
        const testing_support::KeptValues kept(stillFrameSettings);
        testing_support::SettingsFixture f;
        f.set("debug", "con_enable", c.enable)
            .set("console", "font_size", c.fontSize)
            .set("console", "screen_log_lines_limit", c.linesLimit)
            .set("console", "font", "mono");
        readConsoleSettings(f.settings);
        const StillFrameSettings& s = stillFrameSettings;
        EXPECT_EQ(s.conEnable, c.enabled);
        // The test sets no value for this switch, so true is its default.
        EXPECT_TRUE(s.conForceErrors);
        EXPECT_FLOAT_EQ(s.consoleFontSize, c.size);
        EXPECT_EQ(s.consoleLinesLimit, c.limit);
        EXPECT_EQ(s.consoleFont, "mono");
        EXPECT_FLOAT_EQ(s.consoleScrollPixelsPerSecond, 300.0f);
        EXPECT_FLOAT_EQ(s.consoleHidePixelsHeight, 500.0f);
        EXPECT_FLOAT_EQ(s.consoleHideDuration, 2.0f);
        EXPECT_FLOAT_EQ(s.consoleBottomLine, 768.0f);
        EXPECT_TRUE(f.has("console", "bottom_line"));
    }
    stillFrameSettings = kept;
}

}  // namespace
