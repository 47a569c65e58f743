#include "sound/OggSource.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "platform/sound/DirectSound.h"
#include "scene/CameraFixture.h"
#include "sound/BankSound.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundBuffer.h"
#include "sound/SoundCore.h"
#include "sound/SoundFixture.h"
#include "support/TestSupport.h"

namespace {

using namespace sound_fixture;

// The sound thread's ticks are made by the test: it holds the engine lock
// (the thread waits for it) and runs the bank's upkeep itself after each
// step of the output's clock, so fills and mix alternate the same way
// every run. Declared inside the world's scope: the world's end joins the
// thread, which needs the lock.
class HeldSoundThread {
public:
    explicit HeldSoundThread(SoundCore& core) : core_(core), hold_(core) {}
    // Mixes milliseconds of output in 50 ms steps, each followed by a tick
    // of the bank; the mix is appended to mixed.
    void play(std::uint32_t milliseconds, std::vector<std::int16_t>& mixed) {
        for (std::uint32_t t = 0; t < milliseconds; t += 50) {
            ASSERT_TRUE(ds::advance(core_.device(), 50, &mixed));
            now_ += 0.05;
            updateSoundBank(*core_.bank, now_);
        }
    }

private:
    SoundCore& core_;
    EngineLockBlocking hold_;
    double now_ = 1.0;
};

bool anyPlaying(const SoundCore& core) {
    return std::any_of(std::begin(core.playingBuffers), std::end(core.playingBuffers), [](int n) { return n != 0; });
}

// The bytes a buffer holds from offset.
std::string bufferBytes(SoundBuffer& buffer, std::uint32_t offset, std::uint32_t bytes) {
    SoundBuffer::Locked locked;
    std::string out;
    if (!buffer.lock(offset, bytes, locked)) return out;
    out.append(reinterpret_cast<const char*>(locked.part1), locked.bytes1);
    if (locked.part2) out.append(reinterpret_cast<const char*>(locked.part2), locked.bytes2);
    buffer.unlock(locked);
    return out;
}

// Writes over bytes of a sound where its package file stores it (unpacked)
// on disk, as a package changed under the running game: the game's mapped
// view of the file sees the new bytes.
void overwriteStored(const std::string& packagePath, const std::string& sound, std::size_t at, const std::string& with) {
    const std::string package = testing_support::readFile(packagePath);
    const std::size_t base = package.find(sound);
    ASSERT_NE(base, std::string::npos);
    std::fstream file(packagePath, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open());
    file.seekp(static_cast<std::streamoff>(base + at));
    file.write(with.data(), static_cast<std::streamsize>(with.size()));
    file.flush();
    ASSERT_TRUE(file.good());
}

// The first page of an Ogg Vorbis file (its identification header) with the
// header's sample rate changed and the page's checksum made again: a valid
// stream of another rate.
std::string firstPageWithRate(const std::string& bytes, std::uint32_t rate) {
    const std::size_t segments = static_cast<unsigned char>(bytes[26]);
    std::size_t body = 0;
    for (std::size_t i = 0; i < segments; ++i) body += static_cast<unsigned char>(bytes[27 + i]);
    std::string page = bytes.substr(0, 27 + segments + body);
    // Packet type, "vorbis", version (4 bytes), channels (1), rate (4).
    const std::size_t rateAt = 27 + segments + 1 + 6 + 4 + 1;
    for (int i = 0; i < 4; ++i) page[rateAt + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
    ogg_page view{};
    view.header = reinterpret_cast<unsigned char*>(page.data());
    view.header_len = static_cast<long>(27 + segments);
    view.body = view.header + view.header_len;
    view.body_len = static_cast<long>(body);
    ogg_page_checksum_set(&view);
    return page;
}

const char* const kChime = "length 0.4\nchannels 2\nrate 44100\nchord 0.2 0 0.4 523 659 784\nnoise 0.05\n";
const char* const kTheme = "length 2.5\nchannels 2\nrate 44100\nchord 0.2 0 2.5 220 277 330\nnoise 0.05\n";

}  // namespace

// A whole sound decodes into its buffer with a decoder opened for the
// decode and let go after it: every play, from the cached buffer or a new
// one, mixes the same samples as the first.
TEST(OggSource, AWholeSoundPlaysTheSameSamplesEveryTimeItsDecoderIsOpenedAgain) {
    SoundWorld world({oggFile("chime", "effect", oggBytes(kChime))});
    {
        HeldSoundThread thread(world.core);
        BankSound* chime = world.core.bank->acquire(SoundChannelEffect, "chime", "direct");
        std::unique_ptr<Sound> sound(world.core.bank->createSound(chime, 0, "s", true, false));
        ASSERT_NE(sound, nullptr);
        // Loading reads the format; the decoder is not kept for it.
        EXPECT_NEAR(sound->getDuration(), 0.4, 0.01);
        EXPECT_TRUE(chime->source.isOpen());
        EXPECT_FALSE(chime->source.decoderOpen());

        const auto playOnce = [&] {
            std::vector<std::int16_t> mixed;
            EXPECT_TRUE(sound->play(false, false));
            EXPECT_FALSE(chime->source.decoderOpen());
            thread.play(600, mixed);
            EXPECT_TRUE(sound->stop(false));
            return mixed;
        };
        const std::vector<std::int16_t> first = playOnce();
        ASSERT_EQ(chime->instances.size(), 1u);
        const std::int64_t loud = std::count_if(first.begin(), first.end(), [](std::int16_t s) { return s > 1000; });
        EXPECT_GT(loud, 1000);
        // Again over the cached buffer (decoded into once more), then over a
        // new buffer once the cache has let the old one go.
        EXPECT_EQ(playOnce(), first);
        std::vector<std::int16_t> idle;
        thread.play(6000, idle);
        ASSERT_TRUE(chime->instances.empty());
        EXPECT_EQ(playOnce(), first);
        EXPECT_FALSE(chime->source.decoderOpen());
    }
}

// A streamed sound keeps its decoder while it plays and lets it go when
// its last stream stops; played again, it streams the same samples from
// its start, through its loop.
TEST(OggSource, AStreamStoppedAndPlayedAgainPlaysTheSameSamples) {
    SoundWorld world({oggFile("theme", "music", oggBytes(kTheme))});
    {
        HeldSoundThread thread(world.core);
        BankSound* theme = world.core.bank->acquire(SoundChannelMusic, "theme", "direct");
        std::unique_ptr<Sound> sound(world.core.bank->createSound(theme, 0, "s", true, false));
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(sound->flags & Sound::kLooped);
        const auto playOnce = [&] {
            std::vector<std::int16_t> mixed;
            EXPECT_TRUE(sound->play(false, false));
            EXPECT_TRUE(sound->instance() && sound->instance()->buffer->streamed());
            // 3 s: past the 2.5 s sound's end into its loop.
            thread.play(3000, mixed);
            EXPECT_TRUE(theme->source.decoderOpen());
            EXPECT_TRUE(sound->stop(false));
            EXPECT_FALSE(anyPlaying(world.core));
            EXPECT_FALSE(theme->source.decoderOpen());
            return mixed;
        };
        const std::vector<std::int16_t> first = playOnce();
        const std::int64_t loud = std::count_if(first.begin(), first.end(), [](std::int16_t s) { return s > 1000; });
        EXPECT_GT(loud, 10000);
        EXPECT_EQ(playOnce(), first);
    }
}

// A stream that starts again where a voice left it (a muted sound coming
// back) opens its decoder again and seeks there: its ring holds the sound
// from that time on, across the sound's end when it loops.
TEST(OggSource, AStreamResumedAfterItsDecoderWentStartsAtItsTime) {
    const std::string bytes = oggBytes("rate 8000\nchannels 1\nlength 3.0\ntone 300 0.4\nnoise 0.1\n");
    const std::string reference = plainDecode(bytes);
    ASSERT_EQ(reference.size(), 48000u);
    SoundWorld world({oggFile("hum", "music", bytes)});
    BankSound music("hum", SoundChannelMusic, "hum");
    ASSERT_TRUE(music.open());
    const struct {
        double seconds;
        std::size_t byte;  // 2 bytes a sample at 8,000 Hz
    } cases[] = {{0.0, 0}, {0.75, 12000}, {2.5, 40000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        SoundInstance instance(&music, false);
        ASSERT_TRUE(instance.allocate());
        ASSERT_TRUE(instance.buffer->play(true));
        world.advance(200);
        instance.tick();
        ASSERT_TRUE(instance.setStart(c.seconds));
        EXPECT_FALSE(music.source.decoderOpen());
        ASSERT_TRUE(instance.buffer->play(true));
        EXPECT_TRUE(music.source.decoderOpen());
        const std::string looped = reference + reference;
        EXPECT_EQ(bufferBytes(*instance.buffer, 0, 16000), looped.substr(c.byte, 16000));
        instance.buffer->stop();
    }
    music.source.release();
}

// Bytes damaged in the package after the sound was opened (its format read
// at load) no longer open the decoder: the play is refused with the reason
// in the log, nothing plays, and the next frame ends the sound.
TEST(OggSource, BytesDamagedAfterLoadGiveNoPlay) {
    const std::string chime = oggBytes(kChime);
    const std::string theme = oggBytes(kTheme);
    const struct {
        const char* name;
        std::int32_t channel;
        const std::string& bytes;
        bool playedBefore;  // a play before the damage let its decoder go
        std::size_t at;
        std::string with;
        const char* message;
    } cases[] = {
        {"chime", SoundChannelEffect, chime, true, 0, std::string(64, '\0'), "Can't reopen OGG Sound data [chime]: "},
        {"theme", SoundChannelMusic, theme, false, 0, firstPageWithRate(theme, 22050),
         "Can't reopen OGG Sound data [theme]: the stream is no longer of 2 channels at 44100 Hz (2, 22050)"},
    };
    std::vector<FixtureFile> files;
    for (const auto& c : cases) files.push_back(oggFile(c.name, c.channel == SoundChannelEffect ? "effect" : "music", c.bytes));
    SoundWorld world(files);
    double now = 1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sound* sound = world.core.createGlobalSound(c.name, c.channel, c.name, 0);
        ASSERT_NE(sound, nullptr);
        EXPECT_GT(sound->getDuration(), 0.0);
        if (c.playedBefore) {
            ASSERT_TRUE(sound->play(false, false));
            ASSERT_TRUE(sound->stop(false));
        }
        overwriteStored(world.packagePath(), c.bytes, c.at, c.with);

        EXPECT_FALSE(sound->play(false, false));
        EXPECT_TRUE(world.log().contains(c.message));
        EXPECT_TRUE(world.log().contains(std::string("Can't play sound buffer [") + c.name +
                                         "]: its data can't be decoded"));
        ASSERT_NE(sound->instance(), nullptr);
        EXPECT_FALSE(sound->instance()->buffer->playing());
        EXPECT_FALSE(sound->bankSound()->source.decoderOpen());
        now += 0.1;
        world.core.updateListener(testing_support::frameAt(now, 0.1), 1);
        EXPECT_FALSE(sound->playing());
        EXPECT_EQ(sound->instance(), nullptr);
        EXPECT_TRUE(world.core.deleteGlobalSound(c.channel, c.name));
    }
}
