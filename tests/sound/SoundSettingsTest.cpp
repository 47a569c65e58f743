// The sound settings read from the INI store.
#include <gtest/gtest.h>

#include "sound/SoundSettings.h"
#include "support/SettingsFixture.h"

namespace {

TEST(SoundSettings, DefaultsForMissingKeysAndValuesFromTheStore) {
    const testing_support::KeptValues kept(soundSettings);
    testing_support::SettingsFixture f;
    f.set("sound", "disable_sound_device", "yes")
        .set("sound", "atten_max_sound_distance", "40")
        .set("sound", "max3d_voice_distance", "");
    readSoundCoreSettings(f.settings);
    readSound3dSettings(f.settings);
    // This is a reference to the global record, not a copy, so the reset at the end of the test
    // changes what it shows; checks have to stay above that reset.
    const SoundSettings& s = soundSettings;
    EXPECT_TRUE(s.disableSoundDevice);
    EXPECT_FLOAT_EQ(s.attenMaxDistance, 40.0f);
    EXPECT_FLOAT_EQ(s.attenMinDistance, -2.0f);
    EXPECT_TRUE(s.useSoft3dAttenuation);
    EXPECT_FLOAT_EQ(s.max3dVoiceDistance, 30.0f);
    EXPECT_FLOAT_EQ(s.max3dFootstepsDistance, 15.0f);
    // The test set none of these keys, yet the store must hold them once both reads are done: a
    // read also leaves missing keys there.
    for (const char* key : {"atten_min_sound_value", "duplicate_thread_cache_time", "max3d_anim_sound_distance"})
        EXPECT_TRUE(f.has("sound", key)) << key;
    EXPECT_TRUE(f.has("debug", "debug_sound_name"));
    // The record is process-wide: later tests start from the defaults.
    soundSettings = SoundSettings();
}

}  // namespace
