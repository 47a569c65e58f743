/*
 * Drives the DirectSound interface as a caller would and checks results, cursors and the mixed
 * samples. The fixture opens a device on the null output, with a primary buffer and a 3D listener;
 * its tests create secondary buffers, write them through Lock and Unlock, play them, and call
 * advance, which moves the clock and hands back interleaved stereo that rms reduces to a level.
 * The environment is process-wide and has to be set before the device is created. The last test
 * stands outside the fixture and plays through SDL in real time.
 */
#include "platform/sound/DirectSound.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace ds = platform::dsound;

// A device over the null output at 44,100 Hz, 16-bit stereo, as the game
// opens it; refused calls are collected.
class DirectSoundTest : public ::testing::Test {
protected:
    // The environment is set first because DirectSoundCreate8 takes no argument for it. A failed
    // ASSERT ends SetUp early and leaves the later pointers null, which TearDown allows for.
    void SetUp() override {
        faults = std::make_shared<ds::FaultPlan>();
        ds::Environment environment;
        environment.output = ds::OutputKind::Null;
        // The sink captures this, so it must not stay installed beyond the fixture; TearDown
        // replaces the environment for that reason.
        environment.sink = [this](const char* line) { lines.emplace_back(line); };
        environment.faults = faults;
        ds::setEnvironment(environment);
        ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
        ASSERT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DS_OK);
        DSBUFFERDESC description{36, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, DS3DALG_DEFAULT};
        ASSERT_EQ(device->CreateSoundBuffer(&description, &primary, nullptr), DS_OK);
        // The sample counts and levels in the tests rest on this format: 4 bytes a frame, left
        // sample first.
        const WAVEFORMATEX format = pcm(44100, 2, 16);
        ASSERT_EQ(primary->SetFormat(&format), DS_OK);
        ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        void* object = nullptr;
        ASSERT_EQ(primary->QueryInterface(IID_IDirectSound3DListener, &object), DS_OK);
        listener = static_cast<IDirectSound3DListener*>(object);
    }
    // Releases the secondary buffers before the listener, the primary buffer and the device. The
    // null checks cover a SetUp that stopped halfway.
    void TearDown() override {
        for (IDirectSoundBuffer* buffer : buffers) buffer->Release();
        if (listener) listener->Release();
        if (primary) primary->Release();
        if (device) device->Release();
        ds::setEnvironment(ds::Environment());
    }

    // Derives the dependent fields: 2 channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame and
    // 44100 * 4 = 176400 bytes a second. Nothing is checked here, so the refusal test can also ask
    // for three channels or 24 bits.
    static WAVEFORMATEX pcm(DWORD rate, WORD channels, WORD bits) {
        const WORD align = static_cast<WORD>(channels * bits / 8);
        return WAVEFORMATEX{WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
    }

    // The fixture keeps the reference and releases it in TearDown, so a test must not release the
    // buffer itself. A failure is recorded with EXPECT, since ASSERT needs a void function;
    // callers therefore check for null.
    IDirectSoundBuffer* create(DWORD rate, WORD channels, WORD bits, DWORD bytes,
                               DWORD flags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2) {
        const WAVEFORMATEX format = pcm(rate, channels, bits);
        DSBUFFERDESC description{36, flags, bytes, 0, &format, DS3DALG_DEFAULT};
        IDirectSoundBuffer* buffer = nullptr;
        EXPECT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
        if (buffer) buffers.push_back(buffer);
        return buffer;
    }

    // The 3D interface of a DSBCAPS_CTRL3D buffer; the caller releases it.
    static IDirectSound3DBuffer* threeD(IDirectSoundBuffer* buffer) {
        void* object = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, &object), DS_OK);
        return static_cast<IDirectSound3DBuffer*>(object);
    }

    // Fills a 16-bit buffer with a sine of the given frequency on every
    // channel, through Lock and Unlock.
    static void fillSine(IDirectSoundBuffer* buffer, DWORD rate, WORD channels, DWORD bytes, double frequency,
                         double amplitude) {
        // An ASSERT here leaves only this helper; the calling test goes on with its next line.
        void* part1 = nullptr;
        void* part2 = nullptr;
        DWORD bytes1 = 0, bytes2 = 0;
        ASSERT_EQ(buffer->Lock(0, bytes, &part1, &bytes1, &part2, &bytes2, 0), DS_OK);
        // A lock of the whole ring from offset 0 does not wrap, so the first span must hold
        // everything and the second is not filled.
        ASSERT_EQ(bytes1, bytes);
        auto* samples = static_cast<std::int16_t*>(part1);
        // With the sizes used here the tone fits the ring in whole periods, so looping adds no
        // click: 176400 bytes of stereo are 44100 frames, exactly 1000 periods of 1 kHz at 44,100
        // Hz.
        const DWORD frames = bytes / (2 * channels);
        for (DWORD i = 0; i < frames; ++i)
            for (WORD c = 0; c < channels; ++c)
                samples[i * channels + c] =
                    static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * frequency * i / rate));
        ASSERT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
    }

    // Channel 0 is left and 1 is right; the step of 2 skips the other side. A sine of amplitude
    // 10000 comes to about 7071, and an empty mix gives 0 instead of a division by zero.
    static double rms(const std::vector<std::int16_t>& mixed, int channel) {
        double sum = 0;
        std::size_t count = 0;
        for (std::size_t i = channel; i < mixed.size(); i += 2, ++count) sum += double(mixed[i]) * mixed[i];
        return count ? std::sqrt(sum / count) : 0.0;
    }

    // Moves the null output's clock and returns what was mixed meanwhile: 10 ms are 441 frames, so
    // 882 samples.
    std::vector<std::int16_t> advance(std::uint32_t milliseconds) {
        std::vector<std::int16_t> mixed;
        EXPECT_TRUE(ds::advance(device, milliseconds, &mixed));
        return mixed;
    }

    // Shared with the environment, so a test can arrange a fault after the device exists.
    std::shared_ptr<ds::FaultPlan> faults;
    // One entry for each line the sink receives. Tests that count entries clear it just before the
    // call in question.
    std::vector<std::string> lines;
    IDirectSound8* device = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSound3DListener* listener = nullptr;
    // References that TearDown releases; a buffer not made through create has to be added by hand.
    std::vector<IDirectSoundBuffer*> buffers;
};

TEST_F(DirectSoundTest, CapabilitiesDescribeASoftwareMixer) {
    DSCAPS caps{};
    // DirectSound requires the structure's size to be filled in before the call.
    caps.dwSize = sizeof(DSCAPS);
    ASSERT_EQ(device->GetCaps(&caps), DS_OK);
    const DWORD wanted = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARY16BIT | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                         DSCAPS_SECONDARY16BIT;
    // Masked, so further capability flags may be set without failing the test.
    EXPECT_EQ(caps.dwFlags & wanted, wanted);
    EXPECT_EQ(caps.dwFlags & DSCAPS_EMULDRIVER, 0u);
    EXPECT_GE(caps.dwMaxSecondarySampleRate, 96000u);
    EXPECT_EQ(caps.dwFreeHwMixingAllBuffers, 0u);
    WAVEFORMATEX format{};
    DWORD written = 0;
    ASSERT_EQ(primary->GetFormat(&format, sizeof(format), &written), DS_OK);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
}

// Each row plays a new buffer from 0. 250 ms are 11025 frames, or 44100 bytes; 1250 ms are 220500
// bytes, which wrap to 220500 - 176400 = 44100 when looping. The 1000 ms row fixes the boundary:
// reaching the end exactly already counts as stopped and rewound.
TEST_F(DirectSoundTest, CursorsFollowTheClockAndEndsWrapOrStop) {
    struct Case {
        bool loop;
        std::uint32_t milliseconds;
        DWORD playCursor;
        bool playing;
    };
    // A one-second 44.1 kHz 16-bit stereo buffer (176,400 bytes).
    const Case cases[] = {
        {false, 250, 44100, true},
        {true, 250, 44100, true},
        {true, 1250, 44100, true},   // wrapped once
        {false, 1250, 0, false},     // stopped at its end, rewound
        {false, 1000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << ", " << c.milliseconds << " ms");
        IDirectSoundBuffer* buffer = create(44100, 2, 16, 176400);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->Play(0, 0, c.loop ? DSBPLAY_LOOPING : 0), DS_OK);
        // The clock moves in uneven steps that add up.
        advance(c.milliseconds / 2);
        // The remainder is taken by subtraction, so an odd total would lose nothing to the integer
        // division.
        advance(c.milliseconds - c.milliseconds / 2);
        // The cursors start at 1, a value no row expects, so a call that leaves them unwritten is
        // noticed.
        DWORD play = 1, write = 1, status = 0;
        ASSERT_EQ(buffer->GetCurrentPosition(&play, &write), DS_OK);
        ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
        EXPECT_EQ(play, c.playCursor);
        EXPECT_EQ((status & DSBSTATUS_PLAYING) != 0, c.playing);
        // Playing, the write cursor is 10 ms of data ahead; stopped, on it.
        EXPECT_EQ(write, c.playing ? (c.playCursor + 1764) % 176400 : c.playCursor);
        // Stop has to succeed on a buffer that has already stopped at its end, too.
        EXPECT_EQ(buffer->Stop(), DS_OK);
    }
}

TEST_F(DirectSoundTest, LockGivesTwoSpansAcrossTheEndAndRefusesSpansOutside) {
    IDirectSoundBuffer* buffer = create(22050, 1, 16, 1000);
    ASSERT_NE(buffer, nullptr);
    struct Case {
        DWORD offset, bytes, flags;
        HRESULT result;
        DWORD bytes1, bytes2;
    };
    // A span past the end continues at the start: 300 bytes from 900 are 100 up to 1000 and then
    // 200 from 0. DSBLOCK_ENTIREBUFFER ignores the byte count of 0, which is refused without the
    // flag. An offset equal to the size is already outside, and a span may be as long as the
    // buffer but no longer.
    const Case cases[] = {
        {0, 1000, 0, DS_OK, 1000, 0},
        {900, 300, 0, DS_OK, 100, 200},
        {999, 1000, 0, DS_OK, 1, 999},
        {500, 0, DSBLOCK_ENTIREBUFFER, DS_OK, 500, 500},
        {1000, 10, 0, DSERR_INVALIDPARAM, 0, 0},
        {0, 1001, 0, DSERR_INVALIDPARAM, 0, 0},
        {10, 0, 0, DSERR_INVALIDPARAM, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.bytes);
        void* part1 = nullptr;
        void* part2 = nullptr;
        // Starting at 7 shows that a refused lock still writes both sizes back as 0.
        DWORD bytes1 = 7, bytes2 = 7;
        lines.clear();
        EXPECT_EQ(buffer->Lock(c.offset, c.bytes, &part1, &bytes1, &part2, &bytes2, c.flags), c.result);
        EXPECT_EQ(bytes1, c.bytes1);
        EXPECT_EQ(bytes2, c.bytes2);
        if (c.result != DS_OK) {
            // A refusal reports exactly one line, and there is no span to unlock afterwards.
            EXPECT_EQ(lines.size(), 1u);
            continue;
        }
        EXPECT_EQ(part2 != nullptr, c.bytes2 != 0);
        if (part2) {
            // The first span ends at the end of the ring, so going back 1000 bytes from there
            // gives the start of the ring, where the second span must begin.
            EXPECT_EQ(static_cast<char*>(part1) + bytes1 - 1000, part2);
        }
        EXPECT_EQ(buffer->Unlock(part1, bytes1, part2, bytes2), DS_OK);
    }
    // A span that is not the buffer's is refused at unlock.
    char elsewhere[4];
    EXPECT_EQ(buffer->Unlock(elsewhere, 4, nullptr, 0), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, ADuplicateSharesTheDataButNotCursorsOrVolume) {
    IDirectSoundBuffer* original = create(44100, 2, 16, 176400);
    ASSERT_NE(original, nullptr);
    fillSine(original, 44100, 2, 176400, 1000.0, 8000.0);
    IDirectSoundBuffer* duplicate = nullptr;
    ASSERT_EQ(device->DuplicateSoundBuffer(original, &duplicate), DS_OK);
    // It did not come from create, so it is added here for TearDown to release.
    buffers.push_back(duplicate);

    void* part1 = nullptr;
    DWORD bytes1 = 0;
    // The second span's pointers may be null when the lock does not wrap.
    ASSERT_EQ(duplicate->Lock(0, 4, &part1, &bytes1, nullptr, nullptr, 0), DS_OK);
    std::int16_t frame[2];
    std::memcpy(frame, part1, 4);
    void* originalPart = nullptr;
    ASSERT_EQ(original->Lock(0, 4, &originalPart, &bytes1, nullptr, nullptr, 0), DS_OK);
    // Equal addresses prove that both buffers use one block of memory, not two equal copies.
    EXPECT_EQ(part1, originalPart);

    // Only the original plays and only the duplicate's volume changes, so each check below looks
    // at the buffer that was left alone.
    ASSERT_EQ(original->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(duplicate->SetVolume(-2000), DS_OK);
    advance(100);
    DWORD play = 0, duplicatePlay = 1;
    original->GetCurrentPosition(&play, nullptr);
    duplicate->GetCurrentPosition(&duplicatePlay, nullptr);
    // 100 ms are 4410 frames of 4 bytes, 17640 bytes.
    EXPECT_EQ(play, 17640u);
    EXPECT_EQ(duplicatePlay, 0u);
    LONG volume = 1;
    original->GetVolume(&volume);
    EXPECT_EQ(volume, 0);
}

TEST_F(DirectSoundTest, VolumeInMillibelsScalesTheSignal) {
    struct Case {
        LONG volume;
        double ratio;
    };
    // Volume is in hundredths of a decibel, so the ratio is 10^(volume / 2000): -1000 gives
    // 10^-0.5, about 0.316, and -2000 gives 0.1. The row at 0 must stay first, because the others
    // are measured against its level.
    const Case cases[] = {{0, 1.0}, {-1000, 0.316}, {-2000, 0.1}, {-10000, 0.0}};
    double reference = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        IDirectSoundBuffer* buffer = create(44100, 2, 16, 176400);
        ASSERT_NE(buffer, nullptr);
        fillSine(buffer, 44100, 2, 176400, 1000.0, 10000.0);
        ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const std::vector<std::int16_t> mixed = advance(500);
        ASSERT_EQ(buffer->Stop(), DS_OK);
        const double level = rms(mixed, 0);
        if (c.volume == 0) reference = level;
        // The full level should be near 10000 / sqrt(2), about 7071. This also fails if no row has
        // set the reference yet.
        ASSERT_GT(reference, 7000.0);
        // The lowest volume must give samples of exactly zero, not merely a low level; the other
        // rows may be off by 1 percent of their ratio.
        if (c.ratio == 0.0)
            EXPECT_EQ(level, 0.0);
        else
            EXPECT_NEAR(level / reference, c.ratio, c.ratio * 0.01);
    }
}

// What is set while a buffer plays is heard from the next block on: the
// volume, the pan, a 3D move at once, and a deferred 3D move only from its
// commit.
TEST_F(DirectSoundTest, SettingsChangedWhilePlayingAreHeardFromTheNextBlock) {
    // Two buffers are needed because DirectSound does not allow pan control and 3D control on the
    // same one.
    IDirectSoundBuffer* flat = create(44100, 2, 16, 88200, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN);
    IDirectSoundBuffer* placed = create(44100, 1, 16, 88200, DSBCAPS_CTRLVOLUME | DSBCAPS_CTRL3D);
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(placed, nullptr);
    fillSine(flat, 44100, 2, 88200, 1000.0, 8000.0);
    fillSine(placed, 44100, 1, 88200, 1000.0, 8000.0);
    IDirectSound3DBuffer* placed3d = threeD(placed);
    ASSERT_NE(placed3d, nullptr);
    DS3DBUFFER parameters{};
    ASSERT_EQ(placed3d->GetAllParameters(&parameters), DS_OK);
    parameters.flMinDistance = 1e9f;  // only the pan applies
    parameters.vPosition = {0.0f, 0.0f, 5.0f};  // straight ahead: both sides alike
    ASSERT_EQ(placed3d->SetAllParameters(&parameters, DS3D_IMMEDIATE), DS_OK);
    // Only the flat buffer plays during the steps, so the placed one adds nothing to the measured
    // levels.
    ASSERT_EQ(flat->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    // Each step changes one setting between two blocks and expects the
    // levels of the block after it (left, right) as shares of the first.
    struct Step {
        const char* what;
        // Runs between two blocks. An ASSERT inside it leaves only the lambda.
        std::function<void()> change;
        double left;
        double right;
    };
    // The steps build on each other: the pan step keeps the -20 dB volume, so left stays at 0.1
    // while right falls to 0.1 * 0.1 = 0.01. A negative pan lowers the right side only.
    const Step steps[] = {
        {"as started", [] {}, 1.0, 1.0},
        {"volume -20 dB", [&] { ASSERT_EQ(flat->SetVolume(-2000), DS_OK); }, 0.1, 0.1},
        {"pan -20 dB right", [&] { ASSERT_EQ(flat->SetPan(-2000), DS_OK); }, 0.1, 0.01},
        {"back to full", [&] {
             ASSERT_EQ(flat->SetVolume(0), DS_OK);
             ASSERT_EQ(flat->SetPan(0), DS_OK);
         }, 1.0, 1.0},
    };
    // This block is the yardstick for the steps. 20 ms hold 20 whole periods of the tone and the
    // later 10 ms blocks hold 10, so their levels compare without an error from partial periods.
    std::vector<std::int16_t> mixed = advance(20);
    const double left = rms(mixed, 0);
    const double right = rms(mixed, 1);
    ASSERT_GT(left, 5000.0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        mixed = advance(10);
        EXPECT_NEAR(rms(mixed, 0) / left, step.left, step.left * 0.02);
        EXPECT_NEAR(rms(mixed, 1) / right, step.right, step.right * 0.02);
    }

    // The 3D source alone: ahead, then moved to the right at once, then
    // deferred to the left, which waits for the commit.
    ASSERT_EQ(flat->Stop(), DS_OK);
    ASSERT_EQ(placed->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    mixed = advance(10);
    EXPECT_NEAR(rms(mixed, 0) / rms(mixed, 1), 1.0, 0.02);
    parameters.vPosition = {5.0f, 0.0f, 0.0f};
    ASSERT_EQ(placed3d->SetAllParameters(&parameters, DS3D_IMMEDIATE), DS_OK);
    mixed = advance(10);
    EXPECT_LT(rms(mixed, 0), 0.01 * rms(mixed, 1));
    parameters.vPosition = {-5.0f, 0.0f, 0.0f};
    ASSERT_EQ(placed3d->SetAllParameters(&parameters, DS3D_DEFERRED), DS_OK);
    mixed = advance(10);
    // Still heard on the right: the deferred position is stored but does not reach the mixer yet.
    EXPECT_LT(rms(mixed, 0), 0.01 * rms(mixed, 1));
    // The commit is made on the listener, yet it also applies what was deferred on the buffers.
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    mixed = advance(10);
    EXPECT_LT(rms(mixed, 1), 0.01 * rms(mixed, 0));
    placed3d->Release();
}

TEST_F(DirectSoundTest, EightBitSamplesAreUnsignedAndMonoFeedsBothSides) {
    struct Case {
        std::uint8_t sample;
        std::int16_t mixed;
    };
    // Eight-bit silence is 0x80, and a sample becomes (sample - 128) * 256: 0xC0 gives 64 * 256 =
    // 16384, and 0x00 gives -32768, the lowest 16-bit value, with no clipping.
    const Case cases[] = {{0x80, 0}, {0xC0, 16384}, {0x40, -16384}, {0x00, -32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.sample));
        IDirectSoundBuffer* buffer = create(44100, 1, 8, 4410);
        ASSERT_NE(buffer, nullptr);
        void* part1 = nullptr;
        DWORD bytes1 = 0;
        ASSERT_EQ(buffer->Lock(0, 4410, &part1, &bytes1, nullptr, nullptr, 0), DS_OK);
        std::memset(part1, c.sample, bytes1);
        ASSERT_EQ(buffer->Unlock(part1, bytes1, nullptr, 0), DS_OK);
        ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
        const std::vector<std::int16_t> mixed = advance(10);
        // 441 frames with two sides each, although the source has one channel.
        ASSERT_EQ(mixed.size(), 2u * 441);
        EXPECT_EQ(mixed[0], c.mixed);
        EXPECT_EQ(mixed[1], c.mixed);
        // Index 880 is the left sample of the last frame, so the level holds to the end of the
        // block.
        EXPECT_EQ(mixed[880], c.mixed);
        // The buffer lives until TearDown; left playing, it would be added to the next row's mix.
        ASSERT_EQ(buffer->Stop(), DS_OK);
    }
}

// Counts the sign changes of the left side over one second. A 1 kHz tone crosses zero twice a
// period, so 2000 times; taking source frames one for one at the output rate would double the
// pitch and give about 4000.
TEST_F(DirectSoundTest, ALowerRateBufferKeepsItsPitch) {
    // A 1 kHz tone at 22,050 Hz in the 44,100 Hz output.
    IDirectSoundBuffer* buffer = create(22050, 1, 16, 44100);
    ASSERT_NE(buffer, nullptr);
    fillSine(buffer, 22050, 1, 44100, 1000.0, 12000.0);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    const std::vector<std::int16_t> mixed = advance(1000);
    ASSERT_EQ(mixed.size(), 2u * 44100);
    int crossings = 0;
    for (std::size_t i = 2; i < mixed.size(); i += 2)
        if ((mixed[i - 2] < 0) != (mixed[i] < 0)) ++crossings;
    EXPECT_NEAR(crossings, 2000, 4);
    DWORD play = 0;
    buffer->GetCurrentPosition(&play, nullptr);
    EXPECT_EQ(play, 0u);  // one second of a one-second ring
}

TEST_F(DirectSoundTest, ThreeDSourcesPanByTheListenerAndDeferredMovesWaitForCommit) {
    IDirectSoundBuffer* buffer = create(44100, 1, 16, 88200, DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME);
    ASSERT_NE(buffer, nullptr);
    fillSine(buffer, 44100, 1, 88200, 500.0, 10000.0);
    IDirectSound3DBuffer* buffer3d = threeD(buffer);
    ASSERT_NE(buffer3d, nullptr);
    DS3DBUFFER parameters{};
    // Setting writes the whole structure, so the current values are read first and only the wanted
    // fields are changed.
    ASSERT_EQ(buffer3d->GetAllParameters(&parameters), DS_OK);
    parameters.vPosition = {5.0f, 0.0f, 0.0f};
    parameters.flMinDistance = 1e9f;  // soft attenuation: only the pan applies
    ASSERT_EQ(buffer3d->SetAllParameters(&parameters, DS3D_IMMEDIATE), DS_OK);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);

    std::vector<std::int16_t> mixed = advance(200);
    EXPECT_GT(rms(mixed, 1), 2 * rms(mixed, 0));

    // The listener walks past the source, deferred: nothing changes until
    // the commit.
    DS3DLISTENER moved{};
    ASSERT_EQ(listener->GetAllParameters(&moved), DS_OK);
    // The listener at x = 10 has the source at x = 5 on its left, at 5 - 10 = -5.
    moved.vPosition = {10.0f, 0.0f, 0.0f};
    ASSERT_EQ(listener->SetAllParameters(&moved, DS3D_DEFERRED), DS_OK);
    mixed = advance(200);
    EXPECT_GT(rms(mixed, 1), 2 * rms(mixed, 0));
    ASSERT_EQ(listener->CommitDeferredSettings(), DS_OK);
    mixed = advance(200);
    EXPECT_GT(rms(mixed, 0), 2 * rms(mixed, 1));

    // Turned round (front -z), the listener hears the same source on the
    // other side.
    moved.vOrientFront = {0.0f, 0.0f, -1.0f};
    ASSERT_EQ(listener->SetAllParameters(&moved, DS3D_IMMEDIATE), DS_OK);
    mixed = advance(200);
    EXPECT_GT(rms(mixed, 1), 2 * rms(mixed, 0));

    // With a near minimum distance the inverse law attenuates: 5 units at
    // minimum 1 and roll-off 1 is a fifth.
    const double loud = rms(mixed, 1);
    // The source is still 5 units from the listener at x = 10, and its position in parameters is
    // unchanged, so the minimum distance alone accounts for the drop to 1 / 5.
    parameters.flMinDistance = 1.0f;
    ASSERT_EQ(buffer3d->SetAllParameters(&parameters, DS3D_IMMEDIATE), DS_OK);
    mixed = advance(200);
    EXPECT_NEAR(rms(mixed, 1) / loud, 0.2, 0.01);
    buffer3d->Release();
}

TEST_F(DirectSoundTest, ALostBufferRefusesLocksUntilRestored) {
    IDirectSoundBuffer* buffer = create(44100, 2, 16, 4000);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // Loss also ends playback: the status is the lost flag alone, without the playing one. Restore
    // clears the flag but does not resume, so the status is then 0.
    ds::loseBuffer(buffer);
    DWORD status = 0;
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
    void* part1 = nullptr;
    DWORD bytes1 = 0;
    EXPECT_EQ(buffer->Lock(0, 100, &part1, &bytes1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
    EXPECT_EQ(buffer->Play(0, 0, 0), DSERR_BUFFERLOST);
    ASSERT_EQ(buffer->Restore(), DS_OK);
    ASSERT_EQ(buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(buffer->Lock(0, 100, &part1, &bytes1, nullptr, nullptr, 0), DS_OK);
}

TEST_F(DirectSoundTest, BadDescriptionsAreRefusedWithOneLine) {
    struct Case {
        const char* what;
        WAVEFORMATEX format;
        DWORD bytes;
    };
    // Each row spoils one property and keeps the rest valid. 6000 bytes are whole frames at 4 and
    // at 6 bytes, so the size is not what gets those rows refused. The last row claims 2 bytes a
    // frame where 2 * 16 / 8 = 4 are needed.
    const Case cases[] = {
        {"size 0", pcm(44100, 2, 16), 0},
        {"size above the cap", pcm(44100, 2, 16), kMaxBufferBytes + 4},
        {"three channels", pcm(44100, 3, 16), 6000},
        {"24 bits", pcm(44100, 2, 24), 6000},
        {"rate 0", pcm(0, 2, 16), 6000},
        {"rate above the cap", pcm(kMaxBufferRate + 1, 2, 16), 6000},
        {"block align wrong", WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 44100, 176400, 2, 16, 0}, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        DSBUFFERDESC description{36, DSBCAPS_CTRLVOLUME, c.bytes, 0, &c.format, DS3DALG_DEFAULT};
        // A non-null start value shows that a refused creation sets the pointer to null; it is
        // never dereferenced.
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(1);
        EXPECT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DSERR_INVALIDPARAM);
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST_F(DirectSoundTest, InjectedFaultsFailTheChosenCalls) {
    // Counted from this call, not from the device's first buffer: the next creation succeeds, the
    // second fails, and the third succeeds again, so the fault strikes once.
    faults->failCreation(2, DSERR_OUTOFMEMORY);
    EXPECT_NE(create(44100, 2, 16, 4000), nullptr);
    const WAVEFORMATEX format = pcm(44100, 2, 16);
    DSBUFFERDESC description{36, DSBCAPS_CTRLVOLUME, 4000, 0, &format, DS3DALG_DEFAULT};
    IDirectSoundBuffer* buffer = nullptr;
    // Called directly, because create would record the expected refusal as a failure.
    EXPECT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DSERR_OUTOFMEMORY);
    EXPECT_NE(create(44100, 2, 16, 4000), nullptr);

    faults->refusedLevels = {DSSCL_EXCLUSIVE};
    // Only the listed level is refused; the normal level still works, so a caller can fall back to
    // it.
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE), DSERR_ALLOCATED);
    EXPECT_EQ(device->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);

    faults->createResult = DSERR_NODRIVER;
    IDirectSound8* second = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &second, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(second, nullptr);
}

TEST(DirectSoundSdl, TheOutputPlaysTheMixAndAMissingDriverIsNoDriver) {
    // A default environment selects the SDL output.
    ds::setEnvironment(ds::Environment());
    IDirectSound8* device = nullptr;
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    // The SDL output's clock is its own: advance is for the null output.
    EXPECT_FALSE(ds::advance(device, 10));
    device->Release();

    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // Copied, because setenv may invalidate what getenv returned. From here on the pointer only
    // tells whether the variable was set.
    const std::string saved = driver ? driver : "";

    // The disk driver captures what SDL's callback pulled from the mixer: a
    // looping buffer of one constant frame at full volume.
    const std::string capture =
        (std::filesystem::temp_directory_path() / ("dsound-capture-" + std::to_string(getpid()) + ".raw")).string();
    // Both variables must be in place before the creation below opens SDL's audio.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
    ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
    DSBUFFERDESC primaryDescription{36, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, DS3DALG_DEFAULT};
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&primaryDescription, &primary, nullptr), DS_OK);
    const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    ASSERT_EQ(primary->SetFormat(&format), DS_OK);
    DSBUFFERDESC description{36, DSBCAPS_CTRLVOLUME, 4000, 0, &format, DS3DALG_DEFAULT};
    IDirectSoundBuffer* buffer = nullptr;
    ASSERT_EQ(device->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    void* data = nullptr;
    DWORD bytes = 0;
    ASSERT_EQ(buffer->Lock(0, 4000, &data, &bytes, nullptr, nullptr, 0), DS_OK);
    // Opposite signs on the two sides let the check below notice swapped or shifted channels.
    for (DWORD i = 0; i < bytes / 2; ++i) static_cast<std::int16_t*>(data)[i] = i % 2 ? -1234 : 1234;
    buffer->Unlock(data, bytes, nullptr, 0);
    ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    ASSERT_EQ(primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    // SDL pulls the mix on its own clock, so the test has to wait in real time for something to be
    // captured.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    buffer->Release();
    primary->Release();
    device->Release();
    unsetenv("SDL_DISKAUDIOFILE");
    std::ifstream file(capture, std::ios::binary);
    std::vector<std::int16_t> captured(4096);
    file.read(reinterpret_cast<char*>(captured.data()), static_cast<std::streamsize>(captured.size() * 2));
    // Keeps only what was really read; a short capture would otherwise end in zeros that were
    // never in the file.
    captured.resize(static_cast<std::size_t>(file.gcount()) / 2);
    file.close();
    std::filesystem::remove(capture);
    ASSERT_FALSE(captured.empty());
    int frames = 0;
    // Counts exact frames without demanding that all match, since the output may have written
    // silence before the buffer started.
    for (std::size_t i = 0; i + 1 < captured.size(); i += 2)
        frames += captured[i] == 1234 && captured[i + 1] == -1234;
    EXPECT_GT(frames, 0);

    // An SDL that cannot open a device is a failed creation.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    device = nullptr;
    EXPECT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(device, nullptr);
    // Puts the variable back, or removes it if it was unset, for the tests that follow in this
    // process.
    if (driver)
        setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    else
        unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
