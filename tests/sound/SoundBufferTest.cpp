/*
 * Feeds small generated OGG sounds through BankSound, SoundInstance and SoundBuffer and compares
 * the device buffer's bytes, the cursors, the core's counters and the log with values worked out
 * from a plain decode. The usual order is a SoundWorld built from the sound files, a BankSound
 * opened on one of them, an instance allocated and its buffer played. Then world.advance moves the
 * device's clock and instance.tick refills what was played, so a test decides how late a refill
 * comes. In the allocatedBuffers and playingBuffers counters, index 0 stands for streamed 2D
 * buffers and index 3 for whole 3D ones.
 */
#include "sound/SoundBuffer.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "platform/sound/DirectSound.h"
#include "sound/BankSound.h"
#include "sound/OggSource.h"
#include "sound/OggWriter.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundCore.h"
#include "support/PackageFixture.h"
#include "support/TestSupport.h"
#include "sound/SoundFixture.h"

namespace {

using namespace sound_fixture;

namespace ds = platform::dsound;
using testing_support::FixtureFile;
using testing_support::FixturePackage;
using testing_support::TempDir;

// The bytes a buffer holds from offset.
std::string bufferBytes(SoundBuffer& buffer, std::uint32_t offset, std::uint32_t bytes) {
    void *part1 = nullptr, *part2 = nullptr;
    DWORD bytes1 = 0, bytes2 = 0;
    std::string out;
    // Lock hands back two parts when the range runs past the ring's end: 2,000 bytes from offset
    // 15,000 of a 16,000-byte ring come as 1,000 and 1,000. A failed lock gives an empty string,
    // which then fails the comparison with the expected bytes.
    if (FAILED(buffer.device()->Lock(offset, bytes, &part1, &bytes1, &part2, &bytes2, 0))) return out;
    out.append(static_cast<const char*>(part1), bytes1);
    if (part2) out.append(static_cast<const char*>(part2), bytes2);
    buffer.device()->Unlock(part1, bytes1, part2, bytes2);
    return out;
}

// A stream whose last page claims granule samples but yields none: the
// headers of a mono 8,000 Hz stream, its first sound packet (which only
// primes the decoder) and an empty closing packet.
std::string soundlessOgg(ogg_int64_t granule) {
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 1, 8000, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 7);
    ogg_packet header, headerComment, headerCode;
    // The three header packets take the numbers 0 to 2 in the stream, which is why the hand-made
    // packets below carry 3 and 4.
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    std::string out;
    ogg_page page;
    // Forces out pages that are not yet full. Vorbis wants the first sound packet to start on a
    // fresh page, so the headers are flushed before it. The page points into the stream's own
    // memory and has to be copied before the next call.
    auto flush = [&] {
        while (ogg_stream_flush(&stream, &page)) {
            out.append(reinterpret_cast<const char*>(page.header), std::size_t(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), std::size_t(page.body_len));
        }
    };
    flush();
    float** samples = vorbis_analysis_buffer(&dsp, 4096);
    for (int i = 0; i < 4096; ++i) samples[0][i] = 0.0f;
    vorbis_analysis_wrote(&dsp, 4096);
    // A count of zero tells the encoder that the input has ended, so that it releases the blocks
    // it still holds.
    vorbis_analysis_wrote(&dsp, 0);
    std::vector<unsigned char> first;
    ogg_packet packet;
    while (first.empty() && vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, &packet);
        // The packet's bytes belong to the encoder and last only until its next call, so they are
        // copied. The first packet that has bytes ends the loop.
        first.assign(packet.packet, packet.packet + packet.bytes);
    }
    ogg_packet priming{};
    priming.packet = first.data();
    priming.bytes = long(first.size());
    // The first sound packet gives no samples by itself, so its page ends at sample 0.
    priming.granulepos = 0;
    priming.packetno = 3;
    ogg_stream_packetin(&stream, &priming);
    flush();
    // The closing packet has no bytes, but its pointer still refers to a real object.
    unsigned char nothing = 0;
    ogg_packet last{};
    last.packet = &nothing;
    last.bytes = 0;
    last.e_o_s = 1;
    // A reader takes the stream's length from the position on its last page. With 16,000 the file
    // claims two seconds at 8,000 Hz though no packet yields a sample; with 0 it claims nothing.
    last.granulepos = granule;
    last.packetno = 4;
    ogg_stream_packetin(&stream, &last);
    flush();
    // The stream copied the packets it was given, so the encoder's state can go now. The block is
    // cleared before the decoder state it was made from, and the info last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// At 16 bits a sample this makes 16,000 bytes a second, or 16 bytes a millisecond; the byte counts
// in the streaming tests follow from it.
const char* const kMono8k = "rate 8000\nchannels 1\n";

// A pure 300 Hz tone repeats after 80 samples at this rate, so a fill from the wrong place could
// still match the reference. The added noise makes such a shift visible.
std::string monoTone(double seconds) {
    return oggBytes(std::string(kMono8k) + "length " + std::to_string(seconds) + "\ntone 300 0.4\nnoise 0.1\n");
}

}  // namespace

// A sound's volume reaches its buffer in hundredths of a decibel; a volume
// too low to hear gives the buffer back (the sound mutes).
TEST(SoundBuffer, ASoundsVolumeReachesItsBufferInHundredthsOfADecibel) {
    // In these cases each halving of the percentage costs 10 dB: 50 gives -1000 and 25 gives
    // -2000. By the same rule 0.05 would come to about -10966, which is below DSBVOLUME_MIN
    // (-10000), so it counts as silence just like 0.
    const struct {
        float volume;
        LONG expected;  // DSBVOLUME_MIN: muted, no buffer
    } cases[] = {{100.0f, 0}, {50.0f, -1000}, {25.0f, -2000}, {0.05f, DSBVOLUME_MIN}, {0.0f, DSBVOLUME_MIN}};
    SoundWorld world({oggFile("click", "effect", oggBytes("length 0.5\ntone 440 0.5\n"))});
    // With the master and channel setup volumes at 1, full volume comes out as 0 and the sound's
    // own volume is what sets the cases apart.
    world.core.volumes.master.setup = 1.0f;
    for (SoundChannelVolume& channel : world.core.volumes.channels) channel.setup = 1.0f;
    BankSound* click = world.core.bank->acquire(SoundChannelEffect, "click", "direct");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        // A new sound for each case, because a muted one has given up its instance and would carry
        // that state into the next case.
        std::unique_ptr<Sound> sound(world.core.bank->createSound(click, 0, "s", true, false));
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(sound->play(false, false));
        ASSERT_TRUE(sound->setVolume(c.volume));
        if (c.expected == DSBVOLUME_MIN) {
            EXPECT_TRUE(sound->muted());
            EXPECT_EQ(sound->instance(), nullptr);
        } else {
            ASSERT_NE(sound->instance(), nullptr);
            // DirectSound volumes are 0 or below, so 1 cannot be mistaken for a value that
            // GetVolume wrote.
            LONG volume = 1;
            ASSERT_EQ(sound->instance()->buffer->device()->GetVolume(&volume), DS_OK);
            EXPECT_EQ(volume, c.expected);
            sound->stop(false);
        }
    }
}

// The half-second effect fits its buffer and is held whole, while three minutes of music go
// through a one-second ring. The two kinds differ in what may be duplicated and in which counter
// they move.
TEST(SoundBuffer, ShortEffectIsWholeAndDuplicatesLongMusicStreamsAndDoesNot) {
    SoundWorld world({oggFile("click", "effect", oggBytes("length 0.5\ntone 440 0.5\n")),
                      oggFile("theme", "music", oggBytes("length 180\nquality -0.1\ntone 220 0.2\n"))});
    BankSound effect("click", SoundChannelEffect, "click");
    BankSound music("theme", SoundChannelMusic, "music_theme");
    ASSERT_TRUE(effect.open());
    ASSERT_TRUE(music.open());
    // 44,100 samples of two 16-bit channels: 44,100 * 2 * 2 = 176,400 bytes a second, so the 0.5 s
    // effect takes 88,200 bytes.
    EXPECT_EQ(effect.format().nAvgBytesPerSec, 176400u);

    SoundInstance first(&effect, true);
    ASSERT_TRUE(first.allocate());
    EXPECT_EQ(first.buffer->written.size, 88200u);
    EXPECT_FALSE(first.buffer->streamed());
    EXPECT_EQ(world.core.allocatedBuffers[3], 1);  // whole 3D
    std::unique_ptr<SoundInstance> copy(SoundInstance::duplicate(first));
    ASSERT_NE(copy, nullptr);
    // Starts at full volume, so that a GetVolume call that wrote nothing would fail the check. The
    // duplicate comes up silent, and whoever plays it must set its volume first.
    LONG volume = 0;
    copy->buffer->device()->GetVolume(&volume);
    EXPECT_EQ(volume, DSBVOLUME_MIN);
    EXPECT_EQ(world.core.allocatedBuffers[3], 2);

    SoundInstance song(&music, false);
    ASSERT_TRUE(song.allocate());
    EXPECT_EQ(song.buffer->written.size, 176400u);
    EXPECT_TRUE(song.buffer->streamed());
    EXPECT_EQ(world.core.allocatedBuffers[0], 1);  // streamed 2D
    ASSERT_TRUE(song.buffer->play(false));
    DWORD status = 0;
    song.buffer->device()->GetStatus(&status);
    // The device loops even though play was asked for no loop: a streamed ring has to go round
    // until the buffer itself finds the end of the sound.
    EXPECT_TRUE(status & DSBSTATUS_LOOPING);
    EXPECT_EQ(world.core.playingBuffers[0], 1);
    // A DirectSound duplicate shares the sample memory of its original. That suits a whole sound,
    // but a stream's ring holds just the stretch around its own cursor, so the request is refused
    // and logged at both levels.
    EXPECT_EQ(SoundInstance::duplicate(song), nullptr);
    EXPECT_TRUE(world.log().contains("The sound buffer [theme] can't be duplicated"));
    EXPECT_TRUE(world.log().contains("Can't duplicate sound buffer [theme]"));
    ASSERT_TRUE(song.buffer->stop());
    EXPECT_EQ(world.core.playingBuffers[0], 0);
    // Destroying the copy gives back its own count and leaves the original's in place.
    copy.reset();
    EXPECT_EQ(world.core.allocatedBuffers[3], 1);
    effect.source.release();
    music.source.release();
}

TEST(SoundBuffer, PlayingTwiceIsRefusedAndChangesNothing) {
    SoundWorld world({oggFile("hum", "music", monoTone(3.0))});
    BankSound music("hum", SoundChannelMusic, "hum");
    ASSERT_TRUE(music.open());
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    ASSERT_TRUE(instance.buffer->play(true));
    // Copies the write position and the start time, so that a refused call that refilled the ring
    // or restarted the clock would show.
    const SoundStreamPosition written = instance.buffer->written;
    const double start = instance.buffer->startTime;
    // The second call asks for the opposite loop mode. Had it touched the flags before refusing,
    // kLooped would be gone below.
    EXPECT_FALSE(instance.buffer->play(false));
    EXPECT_TRUE(world.log().contains("Can't play sound buffer [hum] twice"));
    EXPECT_EQ(instance.buffer->written.total(), written.total());
    EXPECT_EQ(instance.buffer->startTime, start);
    EXPECT_TRUE(instance.buffer->flags & SoundBuffer::kLooped);
    EXPECT_EQ(world.core.playingBuffers[0], 1);
    music.source.release();
}

// Walks the play cursor round the ring past a writer that the test moves by hand. The steps add up
// to 1, 250, 350, 1050, 1650 and 2250 ms; the writer moves only where decodeInto is called.
TEST(SoundBuffer, WriteRegionFollowsTheCursors) {
    // Music, mono 16-bit at 8,000 Hz: a 16,000-byte ring, 16 bytes a millisecond.
    SoundWorld world({oggFile("hum", "music", monoTone(10.0))});
    BankSound music("hum", SoundChannelMusic, "hum");
    ASSERT_TRUE(music.open());
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    const std::int64_t size = buffer.written.size;
    ASSERT_EQ(size, 16000);

    // Not playing: the whole ring from the write position.
    ASSERT_TRUE(buffer.writeRegion());
    EXPECT_EQ(buffer.regionOffset, 0u);
    EXPECT_EQ(buffer.regionLength, 16000u);

    ASSERT_TRUE(buffer.play(true));  // fills the ring: the writer is a whole ring ahead
    EXPECT_EQ(buffer.written.total(), size);

    // Less than 32 bytes free: nothing to write.
    world.advance(1);
    // One millisecond frees about 16 bytes. The 32 bytes kept between writer and player stop the
    // writer from catching up with the play cursor, where a full ring would look the same as an
    // empty one.
    EXPECT_FALSE(buffer.writeRegion());

    // Play cursor before the write position (which wrapped to 0).
    world.advance(249);
    ASSERT_TRUE(buffer.writeRegion());
    EXPECT_EQ(buffer.regionOffset, 0u);
    // At 250 ms the play cursor is near 4,000, so the region is about 3,968 bytes from offset 0.
    EXPECT_EQ(buffer.regionLength, buffer.playCursor - 32);
    ASSERT_TRUE(music.source.decodeInto(buffer));
    const std::uint32_t writer = buffer.written.position;
    EXPECT_EQ(writer, buffer.playCursor - 32);

    // Play cursor after the write position.
    world.advance(100);
    ASSERT_TRUE(buffer.writeRegion());
    EXPECT_EQ(buffer.regionOffset, writer);
    // At 350 ms the cursor is near 5,600 and the writer stands near 3,968, which leaves about
    // 1,600 bytes.
    EXPECT_EQ(buffer.regionLength, buffer.playCursor - writer - 32);
    ASSERT_TRUE(music.source.decodeInto(buffer));

    // The play cursor wraps: the region wraps with it.
    world.advance(700);
    ASSERT_TRUE(buffer.writeRegion());
    EXPECT_LT(buffer.playCursor, buffer.regionOffset);
    // The wraps field counts bytes and not laps: one lap adds the ring's size. At 1,050 ms about
    // 16,800 bytes are played, so the cursor is back near 800.
    EXPECT_EQ(buffer.played.wraps, 16000u);
    // The region runs to the ring's end and on from its start: with the writer near 5,568 that is
    // 16,000 - 5,568 + 800 - 32, about 11,200 bytes.
    EXPECT_EQ(buffer.regionLength, std::uint32_t(size - buffer.regionOffset + buffer.playCursor - 32));
    ASSERT_TRUE(music.source.decodeInto(buffer));

    // The player overtakes the writer (no refills for longer than a ring):
    // writing restarts at the device's write cursor.
    world.advance(600);
    // The 1,200 ms without a refill are taken in two steps with a look at the cursors between
    // them. A cursor is just an offset in the ring, so one step longer than the ring's 1,000 ms
    // could hide a whole lap. Here the player has reached about 26,400 bytes and the writer, near
    // 32,768, is still ahead.
    ASSERT_TRUE(buffer.writeRegion());
    world.advance(600);
    ASSERT_TRUE(buffer.writeRegion());
    // By now about 36,000 bytes are played, more than were written. The device's write cursor is
    // the first place where new data can still be heard in time.
    EXPECT_EQ(buffer.regionOffset, buffer.writeCursor);
    EXPECT_EQ(buffer.written.position, buffer.writeCursor);
    EXPECT_LE(buffer.regionLength, std::uint32_t(size - 32));
    // The write cursor runs ahead of the play cursor, and that lead comes off the free space
    // together with the 32-byte gap.
    EXPECT_EQ(std::int64_t(buffer.regionLength),
              size - (buffer.written.total() - buffer.played.total()) - 32);
    music.source.release();
}

TEST(SoundBuffer, LoopedStreamRewindsWithinTheFill) {
    // A 2.0 s Effect through its 1.5 s ring: 32,000 decoded bytes, 24,000 in the ring.
    const std::string bytes = monoTone(2.0);
    const std::string reference = plainDecode(bytes);
    ASSERT_EQ(reference.size(), 32000u);
    SoundWorld world({oggFile("loop", "effect", bytes)});
    BankSound effect("loop", SoundChannelEffect, "loop");
    ASSERT_TRUE(effect.open());
    SoundInstance instance(&effect, true);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    ASSERT_TRUE(buffer.streamed());
    // An effect's ring lasts 1.5 s, so this two-second sound does not fit and has to be streamed.
    ASSERT_EQ(buffer.written.size, 24000u);
    ASSERT_TRUE(buffer.play(true));
    EXPECT_EQ(bufferBytes(buffer, 0, 24000), reference.substr(0, 24000));

    world.advance(1000);
    instance.tick();
    const std::uint32_t filled = buffer.written.position;
    // After the first fill 8,000 bytes of the sound are left. A position beyond that shows that
    // this one refill crossed the loop's seam.
    ASSERT_GT(filled, 8000u);
    // Two copies end to end give the expected bytes across the seam: the refill continues at
    // 24,000, reaches the end at 32,000 and goes on with the sound's start.
    const std::string twice = reference + reference;
    EXPECT_EQ(bufferBytes(buffer, 0, filled), twice.substr(24000, filled));
    EXPECT_TRUE(buffer.playing());
    // A playing stream keeps its decoder for the next fill.
    EXPECT_TRUE(effect.source.decoderOpen());
    effect.source.release();
}

TEST(SoundBuffer, UnloopedSoundEndsInSilenceAndStopsPastItsEnd) {
    // Music of 1.5 s, mono 8,000 Hz: 24,000 decoded bytes through a 16,000-byte ring.
    const std::string bytes = monoTone(1.5);
    const std::string reference = plainDecode(bytes);
    SoundWorld world({oggFile("once", "music", bytes)});
    BankSound music("once", SoundChannelMusic, "once");
    ASSERT_TRUE(music.open());
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    ASSERT_TRUE(buffer.play(false));
    world.advance(500);
    instance.tick();
    world.advance(500);
    instance.tick();  // meets the end of the sound inside its region
    // The first refill takes the writer to about 23,968 and the second has some 8,000 bytes to
    // fill: 32 of sound and the rest silence. The decoded count stops at the sound's own length,
    // while the written count includes the silence.
    EXPECT_EQ(buffer.decoded.total(), 24000);
    EXPECT_GT(buffer.written.total(), 24000);
    // The sound's last 8,000 bytes lie at the start of the ring's second lap, followed directly by
    // the silence.
    const std::uint32_t end = 24000 - 16000;
    const std::uint32_t silence = std::uint32_t(buffer.written.total() - 24000);
    EXPECT_EQ(bufferBytes(buffer, 0, end), reference.substr(16000, end));
    EXPECT_EQ(bufferBytes(buffer, end, silence), std::string(silence, '\0'));
    EXPECT_TRUE(buffer.playing());

    // Half a second of sound is left after the first 1,000 ms, which is ten steps of 50 ms; twelve
    // leave a little room. The end is noticed at a tick, so a buffer still playing may be at most
    // one step, 16 * 50 = 800 bytes, past it.
    for (int i = 0; i < 12 && buffer.playing(); ++i) {
        world.advance(50);
        instance.tick();
        if (buffer.playing()) {
            EXPECT_LE(buffer.played.total(), 24000 + 16 * 50);
        }
    }
    EXPECT_FALSE(buffer.playing());
    EXPECT_EQ(world.core.playingBuffers[0], 0);
    music.source.release();
}

// Both instances decode from the one source of their shared BankSound. A fill therefore has to put
// the source at its own instance's time first, or it would carry on where the other one left off.
TEST(SoundBuffer, InstancesDecodingInTurnEachContinueFromTheirOwnTime) {
    const std::string bytes = monoTone(4.0);
    const std::string reference = plainDecode(bytes);
    SoundWorld world({oggFile("duet", "music", bytes)});
    BankSound music("duet", SoundChannelMusic, "duet");
    ASSERT_TRUE(music.open());
    SoundInstance a(&music, false), b(&music, false);
    ASSERT_TRUE(a.allocate());
    ASSERT_TRUE(b.allocate());
    ASSERT_TRUE(a.buffer->play(true));
    world.advance(300);  // only a plays ahead of b
    ASSERT_TRUE(b.buffer->play(true));
    // The first buffer has already moved the source a whole ring on, yet the second must start
    // from the beginning of the sound.
    EXPECT_EQ(bufferBytes(*b.buffer, 0, 16000), reference.substr(0, 16000));
    world.advance(200);
    for (int turn = 0; turn < 3; ++turn) {
        for (SoundInstance* instance : {&a, &b}) {
            // The total is the place in the sound and the position is the place in the ring. They
            // part after the first lap, so the check needs both.
            const std::int64_t before = instance->buffer->written.total();
            const std::uint32_t offset = instance->buffer->written.position;
            instance->tick();
            const std::int64_t after = instance->buffer->written.total();
            // Without new bytes the comparison below would match two empty strings and prove
            // nothing.
            ASSERT_GT(after, before);
            EXPECT_EQ(bufferBytes(*instance->buffer, offset, std::uint32_t(after - before)),
                      reference.substr(std::size_t(before), std::size_t(after - before)))
                << "turn " << turn;
        }
        world.advance(150);
    }
    music.source.release();
}

TEST(SoundBuffer, StereoVoiceIsRefused) {
    SoundWorld world({oggFile("hello", "voice", oggBytes("channels 2\nlength 0.2\ntone 500 0.3\n"))});
    BankSound voice("hello", SoundChannelVoice, "hello");
    // The refusal comes at open, before there is an instance, and leaves the source closed, so the
    // test has nothing to release.
    EXPECT_FALSE(voice.open());
    EXPECT_TRUE(world.log().contains("Cannot play multichannel with OGG 3D fx data [hello]: "));
    EXPECT_FALSE(voice.source.isOpen());
}

TEST(SoundBuffer, FastStreamKeepsItsPitch) {
    // A 1 kHz tone at 48 kHz, played at the output's 44,100 Hz.
    SoundWorld world({oggFile("beep", "music", oggBytes("rate 48000\nchannels 1\nlength 0.9\ntone 1000 0.5\n"))});
    BankSound music("beep", SoundChannelMusic, "beep");
    ASSERT_TRUE(music.open());
    EXPECT_EQ(music.format().nSamplesPerSec, 48000u);
    EXPECT_EQ(music.format().nAvgBytesPerSec, 96000u);
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    ASSERT_TRUE(instance.buffer->play(false));
    std::vector<std::int16_t> mixed;
    // Collects what the device plays in 500 ms as interleaved stereo at the output's rate.
    ASSERT_TRUE(ds::advance(world.core.device(), 500, &mixed));
    int crossings = 0;
    // 441 frames are 10 ms at 44,100 Hz. Starting at a multiple of the channel count keeps the
    // loop on the left channel, where it compares neighbouring samples for a change of sign.
    const std::size_t channels = 2, start = 441 * channels * 10;  // skip 0.1 s
    for (std::size_t i = start + channels; i < mixed.size(); i += channels)
        if ((mixed[i - channels] < 0) != (mixed[i] < 0)) ++crossings;
    // 0.4 s of 1 kHz crosses zero 800 times; played at the wrong rate, 735.
    EXPECT_NEAR(crossings, 800, 10);
    music.source.release();
}

TEST(SoundBuffer, BrokenStreamMarksTheBufferLostAndUpdateRecreatesIt) {
    std::string bytes = monoTone(4.0);
    // Damage a page in the middle of the sound: its check fails and the
    // decoder meets a hole.
    std::vector<std::size_t> pages;
    // OggS is the mark at the start of an Ogg page, so its offsets give the pages.
    for (std::size_t at = bytes.find("OggS"); at != std::string::npos; at = bytes.find("OggS", at + 1))
        pages.push_back(at);
    ASSERT_GE(pages.size(), 5u);
    const std::size_t page = pages[pages.size() / 2];
    // An Ogg page begins with 27 fixed bytes, so offset 40 leaves the page's mark intact and
    // changes what follows. The page's checksum covers the change, and XOR with a value other than
    // zero is bound to alter the byte. The opening pages stay whole, so the file still opens.
    bytes[page + 40] = char(bytes[page + 40] ^ 0x5A);
    SoundWorld world({oggFile("crackle", "music", bytes)});
    BankSound music("crackle", SoundChannelMusic, "crackle");
    ASSERT_TRUE(music.open());
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    buffer.play(true);
    // Steps of 300 ms stay well inside the one-second ring, so the refills keep up. Ten of them,
    // with the ring written ahead, cover the whole four seconds and must meet the damaged page.
    for (int i = 0; i < 10 && !(buffer.flags & SoundBuffer::kLost); ++i) {
        world.advance(300);
        instance.tick();
    }
    ASSERT_TRUE(buffer.flags & SoundBuffer::kLost);
    EXPECT_TRUE(world.log().contains("OGG Sound data interrupt for [crackle]"));
    gameCore.debugFlags |= DebugSoundLog;
    // An update of a lost buffer frees the old device buffer before it allocates the new one, so
    // the counter checked below stays at 1.
    ASSERT_TRUE(buffer.update());
    EXPECT_TRUE(world.log().contains("Deallocated sound buffer [crackle]"));
    EXPECT_TRUE(world.log().contains("Allocated sound buffer [crackle] for [16000]"));
    EXPECT_FALSE(buffer.flags & SoundBuffer::kLost);
    EXPECT_TRUE(buffer.allocated());
    EXPECT_EQ(world.core.allocatedBuffers[0], 1);
    music.source.release();
}

// A looping fill goes on rewinding until its region is full. It has to give up when a rewind
// decodes nothing, or this file would keep it busy for ever.
TEST(SoundBuffer, LoopedStreamWithoutSoundEndsItsFill) {
    SoundWorld world({oggFile("mute", "music", soundlessOgg(16000))});
    BankSound music("mute", SoundChannelMusic, "mute");
    ASSERT_TRUE(music.open());
    // The size comes from the length the file claims, not from decoded data. That lets this file
    // open, while the same stream with a claim of 0 is refused in DamagedFilesNeverGetABuffer.
    ASSERT_GT(music.source.decodedSize(), 0u);
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    ASSERT_TRUE(buffer.play(true));
    ASSERT_TRUE(buffer.flags & SoundBuffer::kLooped);
    // The refill meets the end, and rewinding finds nothing either: the
    // fill ends in silence at once.
    world.advance(500);
    const std::int64_t before = buffer.written.total();
    instance.tick();
    EXPECT_EQ(buffer.decoded.total(), 0);
    // The writer still moves on by the full region, all of it silence. After 500 ms that is about
    // 8,000 - 32 = 7,968 bytes.
    EXPECT_EQ(buffer.written.total() - before, std::int64_t(buffer.regionLength));
    EXPECT_GT(buffer.regionLength, 7000u);
    EXPECT_EQ(bufferBytes(buffer, 0, buffer.written.size), std::string(buffer.written.size, '\0'));
    EXPECT_TRUE(buffer.playing());
    music.source.release();
}

TEST(SoundBuffer, DamagedFilesNeverGetABuffer) {
    const std::string good = monoTone(1.0);
    // The first case ends inside the first page, the second has no page at all, and the third has
    // sound headers but claims no samples. An open failure logs its own cause and then the general
    // line.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"cut", good.substr(0, 40), "Can't open VORBIS OGG data [cut]: "},
        {"text", std::string(4000, 'x'), "Can't open VORBIS OGG data [text]: OV_ENOTVORBIS"},
        {"empty", soundlessOgg(0), "Can't open VORBIS OGG data [empty]: "},
    };
    std::vector<FixtureFile> files;
    for (const auto& c : cases) files.push_back(oggFile(c.name, "effect", c.bytes));
    SoundWorld world(files);
    for (const auto& c : cases) {
        BankSound effect(c.name, SoundChannelEffect, c.name);
        EXPECT_FALSE(effect.open()) << c.name;
        EXPECT_TRUE(world.log().contains(c.message)) << c.name;
        EXPECT_TRUE(world.log().contains(std::string("Can't open OGG Sound data [") + c.name + "]")) << c.name;
        EXPECT_FALSE(effect.source.isOpen());
    }
    // This name is not among the packaged files, so the failure comes from the loading step and
    // logs other messages than a damaged file does.
    BankSound missing("absent", SoundChannelEffect, "absent");
    EXPECT_FALSE(missing.open());
    EXPECT_TRUE(world.log().contains("Missed sound [absent.ogg] from channel effect"));
    EXPECT_TRUE(world.log().contains("Can't load OGG [absent]"));
}

TEST(SoundBuffer, WholeSoundPlaysToItsEndOnTheGameOutput) {
    // SDL audio (the dummy driver in tests) consumes the sound in real time;
    // the instance is ticked as the sound thread would until it ends.
    SoundWorld world({oggFile("chime", "effect", oggBytes("length 0.3\nchord 0.2 0 0.3 523 659 784\n"))},
                     ds::OutputKind::Sdl);
    ASSERT_NE(world.core.device(), nullptr);
    BankSound effect("chime", SoundChannelEffect, "chime");
    ASSERT_TRUE(effect.open());
    SoundInstance instance(&effect, true);
    ASSERT_TRUE(instance.allocate());
    ASSERT_FALSE(instance.buffer->streamed());
    ASSERT_TRUE(instance.buffer->play(false));
    const auto start = std::chrono::steady_clock::now();
    // The ten-second limit turns an output that consumes nothing into a failed check instead of a
    // hang.
    while (instance.buffer->playing() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        instance.tick();
    }
    EXPECT_FALSE(instance.buffer->playing());
    // The sound lasts 300 ms; the bound shows that the output's pace decided the end and leaves 50
    // ms of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_EQ(world.core.playingBuffers[3], 0);
    effect.source.release();
}

TEST(SoundBuffer, AllocationRefusals) {
    SoundWorld world({oggFile("hum", "music", monoTone(2.0)), oggFile("odd", "", monoTone(0.5))});
    BankSound music("hum", SoundChannelMusic, "hum");
    // Channel 7 does not hinder opening the file. It is checked when a buffer is allocated,
    // because the buffer is counted per channel kind.
    BankSound odd("odd", 7, "odd");
    ASSERT_TRUE(music.open());
    ASSERT_TRUE(odd.open());
    const struct {
        BankSound* bank;
        bool want3D;
        const char* message;
    } cases[] = {
        {&music, true, "Can't create sound buffer [hum]: Stereo source can't played as 3D"},
        {&odd, false, "Can't allocate sound buffer [odd]: Sound channel is out of bounds"},
    };
    for (const auto& c : cases) {
        SoundInstance instance(c.bank, c.want3D);
        EXPECT_FALSE(instance.allocate()) << c.message;
        EXPECT_TRUE(world.log().contains(c.message)) << c.message;
        EXPECT_FALSE(instance.buffer->allocated());
    }
    // A refused allocation must leave the counters alone, or they would drift from the number of
    // live buffers.
    EXPECT_EQ(world.core.allocatedBuffers[0] + world.core.allocatedBuffers[1] + world.core.allocatedBuffers[2] +
                  world.core.allocatedBuffers[3],
              0);

    // A 2D buffer has no 3D interface; twice allocating is refused.
    SoundInstance flat(&music, false);
    ASSERT_TRUE(flat.allocate());
    DS3DBUFFER parameters{};
    // DirectSound structures carry their own size, which has to be filled in before a call takes
    // them.
    parameters.dwSize = sizeof parameters;
    EXPECT_FALSE(flat.buffer->set3dParameters(&parameters, true));
    EXPECT_TRUE(world.log().contains("Can't set position of sound [hum]: this sound is not 3d"));
    EXPECT_FALSE(flat.allocate());
    EXPECT_TRUE(world.log().contains("Sound buffer [hum] already allocated: Can't allocate"));
    music.source.release();
    odd.source.release();
}

TEST(SoundBuffer, LostBufferIsRestoredAndRefilledOnTheNextVolume) {
    const std::string bytes = monoTone(3.0);
    const std::string reference = plainDecode(bytes);
    SoundWorld world({oggFile("hum", "music", bytes)});
    BankSound music("hum", SoundChannelMusic, "hum");
    ASSERT_TRUE(music.open());
    SoundInstance instance(&music, false);
    ASSERT_TRUE(instance.allocate());
    SoundBuffer& buffer = *instance.buffer;
    ASSERT_TRUE(buffer.play(true));
    world.advance(400);
    instance.tick();
    // At this point the refill has put about 6,368 bytes from the second lap at the ring's start,
    // so the comparison below can match only if the ring was really decoded again.
    ds::loseBuffer(buffer.device());
    // The volume call finds the buffer lost: restored, stopped, and
    // decoded again from the start.
    EXPECT_TRUE(buffer.setVolume(-500));
    // Restoring does not resume play: the buffer is no longer counted as playing and its owner has
    // to start it again.
    EXPECT_FALSE(buffer.playing());
    EXPECT_EQ(bufferBytes(buffer, 0, 16000), reference.substr(0, 16000));
    LONG volume = 0;
    buffer.device()->GetVolume(&volume);
    // The volume that was asked for reaches the restored buffer; it is not lost with the old
    // contents.
    EXPECT_EQ(volume, -500);
    EXPECT_EQ(world.core.playingBuffers[0], 0);
    music.source.release();
}
