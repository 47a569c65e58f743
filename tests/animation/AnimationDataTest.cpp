// Animation files and their events: loading through the animation
// manager, the event clamp, the ".events" lines, the channel rule and the
// refusal of damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "animation/AnimationData.h"
#include "animation/AnimationDataManager.h"
#include "animation/AnimationTestSupport.h"
#include "foundation/DataStream.h"

using namespace animation_tests;
using resource_tests::storedFile;

namespace {

// Tests how animation files load and how their values and events are read back, using small files
// the writer makes from description lines. Tests of loading put the bytes in a package through
// AnimationFixture, get a record by name from getOrCreate and pass it to loadHeader, which fills
// the record's data or leaves it null. The event-line, channel and cut-file tests work on a bare
// AnimationData instead. Damage is made by patching the writer's bytes at fixed offsets. walkBytes
// relies on the ".ani4" file coming first in the writer's list; the ".events" file after it is
// dropped.
std::string walkBytes() { return animationFiles(kWalkDescription)[0].bytes; }

// Nothing checks the offset, so offset + 4 must stay within the string. memcpy allows any
// alignment and stores the word in the byte order of the machine running the test.
void putWord(std::string& bytes, std::size_t offset, std::uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, 4);
}

TEST(AnimationData, TheWritersLoopingWalkLoadsWithItsEvents) {
    AnimationFixture f(animationFiles(kWalkDescription));
    ASSERT_TRUE(f.packages.built());
    Y3AnimData* record = f.animations().getOrCreate("hero.walk", true);
    // This has to be an ASSERT: a failed load leaves record->data null, and the code below
    // dereferences it.
    ASSERT_TRUE(f.animations().loadHeader(record));
    EXPECT_TRUE(record->has(kResourceHeaderLoaded));
    EXPECT_FALSE(record->has(kResourceUnavailable));
    const AnimationData& data = *record->data;
    EXPECT_EQ(data.frameCount, 26);
    EXPECT_EQ(data.flags, kAnimationLoop);
    // 26 frames have 25 steps between them, so one second means 25 frames a second. The duration
    // counts steps, not frames.
    EXPECT_DOUBLE_EQ(data.duration(), 1.0);
    ASSERT_EQ(data.tracks.size(), 1u);
    EXPECT_STREQ(data.tracks[0].boneName, "root");
    EXPECT_EQ(data.tracks[0].lastFrame, 25);
    // The tx channel brings 26 values and rw brings one, all in the one pool that the channels
    // index.
    EXPECT_EQ(data.values.size(), 27u);
    float value = 0.0f;
    ASSERT_TRUE(data.channelValue(data.tracks[0], data.tracks[0].translation[0], 25, value));
    EXPECT_FLOAT_EQ(value, 1.0f);
    // rw has a single value, keyed at frame 0, so frame 12 gets that held value.
    ASSERT_TRUE(data.channelValue(data.tracks[0], data.tracks[0].rotation[3], 12, value));
    EXPECT_FLOAT_EQ(value, 1.0f);
    // The description gives no scale channel. channelValue reports that by returning false, so
    // callers must test the result before they use the value.
    EXPECT_FALSE(data.channelValue(data.tracks[0], data.tracks[0].scale[0], 12, value));
    // The file's event first, then the ".events" text's.
    ASSERT_EQ(data.events.size(), 2u);
    EXPECT_STREQ(data.events[0].name, "footstep_left");
    EXPECT_EQ(data.events[0].from, 3);
    EXPECT_EQ(data.events[0].to, 7);
    EXPECT_STREQ(data.events[1].name, "footstep_right");
    EXPECT_EQ(data.events[1].from, 16);
    EXPECT_EQ(data.events[1].to, 20);
}

// Every events file the format allows loads its animation, with the lines
// that are events and their names whole; a file holding a zero byte (another kind's record) gives
// no events, logged, and the animation still loads: its events file never
// fails it.
TEST(AnimationData, EveryEventsFileLoadsItsAnimation) {
    const std::string ani4 = walkBytes();
    // Each row pairs the text with the events expected from it. In the last row, 126 letters and a
    // two-byte letter make 128 bytes; a cut at 127 would split that letter, so it is dropped whole
    // and 126 bytes remain.
    const struct {
        const char* what;
        std::string events;
        std::vector<std::string> sideEvents;  // after the file's own event
        bool refused;
    } cases[] = {
        {"last line without its line feed", "16..20 footstep_right\n21..22 last", {"footstep_right"}, false},
        {"a comment line", "# the steps\n16..20 footstep_right\n", {"footstep_right"}, false},
        {"a line starting with a space", " 1..2 x\n16..20 footstep_right\n", {"footstep_right"}, false},
        {"blank lines", "\n\r\n16..20 footstep_right\n\n", {"footstep_right"}, false},
        {"empty", "", {}, false},
        {"a script", "function walk()\n  return 1\nend\n", {}, false},
        {"the animation's own record", ani4, {}, true},
        // A name keeps its letters and loses the blanks after them.
        {"trailing spaces", "16..20 footstep_right   \n", {"footstep_right"}, false},
        {"spaces and a tab before a carriage return", "16..20 sound=sailor.pipe  \t \r\n", {"sound=sailor.pipe"},
         false},
        {"a byte-order mark", "\xEF\xBB\xBF" "16..20 footstep_right\n", {"footstep_right"}, false},
        {"UTF-8 letters", "16..20 sound=caf\xC3\xA9\n21..22 \xC3\xA9t\xC3\xA9 au port\n",
         {"sound=caf\xC3\xA9", "\xC3\xA9t\xC3\xA9 au port"}, false},
        {"a letter past the name's 127 bytes", "1..2 " + std::string(126, 'n') + "\xC3\xA9\n", {std::string(126, 'n')},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::FixtureFile events = storedFile(".events", "hero.walk", c.events);
        // The fixture file keeps emptiness as a separate flag, so the row with no text has to set
        // it as well.
        events.empty = c.events.empty();
        // Both files are stored under the same name, which is how the events text is matched to
        // its animation.
        AnimationFixture f({storedFile(".ani4", "hero.walk", ani4), events});
        ASSERT_TRUE(f.packages.built());
        Y3AnimData* record = f.animations().getOrCreate("hero.walk", true);
        ASSERT_TRUE(f.animations().loadHeader(record));
        ASSERT_NE(record->data, nullptr);
        std::vector<std::string> names;
        // Counting starts at 1 because event 0 is the one stored in the animation file itself; it
        // is checked separately below.
        for (std::size_t i = 1; i < record->data->events.size(); ++i) names.push_back(record->data->events[i].name);
        EXPECT_EQ(names, c.sideEvents);
        EXPECT_STREQ(record->data->events[0].name, "footstep_left");
        // Comparing with c.refused checks both directions: the message must appear for the binary
        // record and must be absent for the other rows.
        EXPECT_EQ(f.logged("Animation [hero.walk]: its events file is not text: its events are left out"), c.refused);
        EXPECT_FALSE(f.logged("Fail read animation data"));
    }
}

// 16 is the first value that needs a fifth bit; the low four bits cover 0 to 15.
TEST(AnimationData, FlagsAboveTheLowFourBitsRefuseTheFile) {
    AnimationFixture f(animationFiles("anim bad 10 flags 16\n"));
    Y3AnimData* record = f.animations().getOrCreate("bad", true);
    EXPECT_FALSE(f.animations().loadHeader(record));
    EXPECT_TRUE(f.logged("Animation flags format invalid. Please re-export this animation"));
    EXPECT_TRUE(f.logged("Fail read animation data [bad] header"));
    // A refused file leaves no half-read data behind, and the record is marked unavailable, so
    // callers can tell a failed load from one not yet tried.
    EXPECT_EQ(record->data, nullptr);
    EXPECT_TRUE(record->has(kResourceUnavailable));
}

// Ten frames give the range 0..9. The start of "early" moves from -5 to 0 and the end of "late"
// from 12 to 9. The messages name the animation, the event's index and its name.
TEST(AnimationData, EventsOutsideTheFrameRangeAreMovedIntoIt) {
    AnimationFixture f(animationFiles("anim ten 10\nevent -5 4 early\nevent 2 12 late\n"
                                      "anim empty 0\nevent 0 0 none\n"));
    Y3AnimData* ten = f.animations().getOrCreate("ten", true);
    ASSERT_TRUE(f.animations().loadHeader(ten));
    EXPECT_EQ(ten->data->events[0].from, 0);
    EXPECT_EQ(ten->data->events[1].to, 9);
    EXPECT_TRUE(f.logged("Invalid animation event range [ten][0:early] range: from=-5, but must be in range [0..9]. "
                         "Changed to 0"));
    EXPECT_TRUE(f.logged("Invalid animation event range [ten][1:late] range: to=12, but must be in range [0..9]. "
                         "Changed to 9"));
    // No frame at all: every event ends at -1.
    Y3AnimData* empty = f.animations().getOrCreate("empty", true);
    // The load still succeeds with a frame count of 0. The range is then 0..-1, and the upper
    // bound wins, so 0 becomes -1 at both ends.
    ASSERT_TRUE(f.animations().loadHeader(empty));
    EXPECT_EQ(empty->data->events[0].from, -1);
    EXPECT_EQ(empty->data->events[0].to, -1);
    EXPECT_TRUE(f.logged("[empty][0:none] range: to=0, but must be in range [0..-1]. Changed to -1"));
}

TEST(AnimationData, EventLinesAreTakenOnlyInTheirExactForm) {
    struct Case {
        const char* text;
        std::vector<std::string> names;  // "name from to"
    };
    // A line needs both numbers, two dots between them, one space, a name and a closing line feed.
    // A tab ends the name, and a line with a broken UTF-8 byte is skipped. A number too large for
    // 32 bits stops at 2147483647, and a start beyond the end is kept, since the frame clamp is
    // not part of this parsing.
    const Case cases[] = {
        {"12..30 footstep\n", {"footstep 12 30"}},
        {"5..9 footstep\n5.9 x\n5..9  x\na..9 x\n", {"footstep 5 9"}},
        {"3..4 a\r\n", {"a 3 4"}},
        {"3..4 a\r", {}},
        {"3..4 a", {}},
        {"3..4 two words\tcut\n", {"two words 3 4"}},
        {"1..2 \n1...2 x\n1..2x\n..2 x\n1.. x\n-1..2 x\n", {}},
        {"1..2 \x7F\n1..2 \x80x\n", {"\x7F 1 2"}},
        {"7..8 first\n\n9..10 second\n", {"first 7 8", "second 9 10"}},
        {"99999999999..1 big\n", {"big 2147483647 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new object for each row keeps the events of earlier rows out of the comparison.
        AnimationData data;
        data.parseEvents(c.text);
        std::vector<std::string> names;
        for (const AnimationEvent& event : data.events)
            names.push_back(std::string(event.name) + " " + std::to_string(event.from) + " " + std::to_string(event.to));
        EXPECT_EQ(names, c.names);
    }
    AnimationData data;
    // 200 letters are cut to 127, which leaves the last byte of the 128-byte name field for the
    // terminating zero.
    data.parseEvents("1..2 " + std::string(200, 'n') + "\n");
    ASSERT_EQ(data.events.size(), 1u);
    EXPECT_EQ(std::strlen(data.events[0].name), 127u);
}

TEST(AnimationData, AChannelHoldsItsFirstValueBeforeAndItsLastAfter) {
    AnimationData data;
    data.values.resize(105);
    // Each pool value equals its own index, so a result shows directly which entry was read.
    for (std::size_t i = 0; i < data.values.size(); ++i) data.values[i] = static_cast<float>(i);
    AnimationTrack track;
    track.firstFrame = 0;
    track.lastFrame = 100;
    // The channel starts at frame 10 and owns pool entries 100 to 104. Frame 12 reads 100 + (12 -
    // 10) = 102; frames before 10 read entry 100, and frames from 14 on read entry 104.
    const AnimationChannel channel{10, 100, 104};
    const std::pair<std::int32_t, float> cases[] = {{-3, 100}, {0, 100},  {10, 100}, {11, 101},
                                                    {12, 102}, {14, 104}, {50, 104}, {200, 104}};
    for (auto [frame, expected] : cases) {
        SCOPED_TRACE(frame);
        // -1 is not in the pool, so a call that returned true without writing the value would show
        // up.
        float value = -1.0f;
        ASSERT_TRUE(data.channelValue(track, channel, frame, value));
        EXPECT_EQ(value, expected);
    }
    // A track starting later counts frames from its first frame.
    track.firstFrame = 20;
    float value = -1.0f;
    // Frame 32 is frame 12 of a track that begins at 20, and 100 + (12 - 10) gives 102 again.
    ASSERT_TRUE(data.channelValue(track, channel, 32, value));
    EXPECT_EQ(value, 102.0f);
}

TEST(AnimationData, DamagedFilesAreRefusedWithAMessage) {
    // Offsets in the walk: the tx channel's last index at 20, the bone name
    // length at 144, the value count at 152, the element count at 264, the
    // event count at 268.
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint32_t value;
        const char* message;
    };
    // The offsets hold just for the walk as described: a bone name of other than four letters or a
    // pool of other than 27 values would shift those behind it. Index 27 is one past the last
    // valid entry, 26. A count of 0x40000000 four-byte values makes 2^32 bytes, which wraps to 0
    // in 32 bits, so the size check must calculate in a wider type.
    const Case cases[] = {
        {"index past the pool", 20, 27, "reads values 0..27 of a pool of 27"},
        {"last index before first", 20, 0xFFFFFFFEu, "reads values 0..-2 of a pool of 27"},
        {"track count", 8, 0x7FFFFFFF, "tracks do not fit in the file"},
        {"name length", 144, 128, "a bone name is longer than 127 characters"},
        {"value count", 152, 0x40000000, "values do not fit in the file"},
        {"element count", 264, 3, "sequence elements do not fit in the file"},
        {"event count", 268, 0xFFFFFFFFu, "events do not fit in the file"},
        {"frame count", 0, 0x80000000u, "frame count -2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row patches a fresh copy, so a single word is wrong at a time and the message can
        // be tied to it.
        std::string bytes = walkBytes();
        putWord(bytes, c.offset, c.value);
        AnimationFixture f({storedFile(".ani4", "broken", bytes)});
        Y3AnimData* record = f.animations().getOrCreate("broken", true);
        EXPECT_FALSE(f.animations().loadHeader(record));
        EXPECT_TRUE(f.logged(c.message));
        // Two messages are expected: the reader's own reason, then the manager's report naming the
        // animation.
        EXPECT_TRUE(f.logged("Fail read animation data [broken] header"));
        EXPECT_EQ(record->data, nullptr);
    }
    // Every cut of the file fails short of its end, never past it.
    const std::string whole = walkBytes();
    testing_support::ScopedGameCore core;
    // The loop stops one byte short of the full size, so every length tried lacks at least the
    // last byte.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        // The stream is told the shortened size while the buffer behind it is whole. A read beyond
        // the cut would find plausible bytes, so the stream's own limit has to stop it.
        MemoryStream stream(const_cast<char*>(whole.data()), static_cast<std::int32_t>(size));
        AnimationData data;
        // A negative result is how read reports failure.
        EXPECT_LT(data.read(stream, "cut"), 0);
    }
}

TEST(AnimationData, FrameCountsTheValuesDoNotKeyLeaveTheFrameTableSmall) {
    // One track keying all ten channels with one value each: over its ten
    // frames the frame table holds it; over the 16 million frames a damaged
    // file claims (the header at 0, the track's last frame at 140) it
    // would take 640 MiB, so the track is sampled channel by channel.
    std::string description = "anim held 10\ntrack root 0 9\n";
    const char* channels[] = {"tx", "ty", "tz", "sx", "sy", "sz", "rx", "ry", "rz", "rw"};
    // Each channel's value is its place in the list, so sz, at index 5, must later read as 5.
    for (int c = 0; c < 10; ++c) description += "channel " + std::string(channels[c]) + " 0 " + std::to_string(c) + "\n";
    const std::string held = animationFiles(description)[0].bytes;
    std::string damaged = held;
    putWord(damaged, 0, 0x7FFFFFFF);
    putWord(damaged, 140, 0x01000000);
    AnimationFixture f({storedFile(".ani4", "held", held), storedFile(".ani4", "claimed", damaged)});
    struct Case {
        const char* name;
        std::int32_t frame;
        std::int32_t keyStart;
    };
    // A key start of -1 marks a track left out of the frame table. Frame 1000000000 lies below the
    // claimed frame count but beyond the track's last frame, and it still has to give the held
    // value.
    for (const Case& c : {Case{"held", 9, 0}, Case{"claimed", 1000000000, -1}}) {
        SCOPED_TRACE(c.name);
        Y3AnimData* record = f.animations().getOrCreate(c.name, true);
        ASSERT_TRUE(f.animations().loadHeader(record));
        const AnimationData& data = *record->data;
        ASSERT_EQ(data.frameKeyStart.size(), 1u);
        EXPECT_EQ(data.frameKeyStart[0], c.keyStart);
        // Ten frames of ten values take 100 entries; the claimed file must not take more.
        EXPECT_LE(data.frameKeys.size(), 100u);
        float value = -1.0f;
        ASSERT_TRUE(data.channelValue(data.tracks[0], data.tracks[0].scale[2], c.frame, value));
        EXPECT_EQ(value, 5.0f);
    }
}

// A track keying all ten channels from frame `first` to `last`, or all but
// the scale; its x translation is 10 x track + frame.
std::string keyedTrack(const char* bone, int track, int first, int last, bool scale = true) {
    std::string tx;
    // Track 1 over frames 1 to 2 yields " 11 12". The channel still starts at 0 because its frames
    // count from the track's first frame.
    for (int f = first; f <= last; ++f) tx += " " + std::to_string(10 * track + f);
    std::string lines = "track " + std::string(bone) + " " + std::to_string(first) + " " + std::to_string(last) +
                        "\nchannel tx 0" + tx + "\nchannel ty 0 1\nchannel tz 0 0\n"
                        "channel rx 0 0\nchannel ry 0 0\nchannel rz 0 0\nchannel rw 0 1\n";
    if (scale) lines += "channel sx 0 1\nchannel sy 0 1\nchannel sz 0 1\n";
    return lines;
}

TEST(AnimationData, OnlyTracksKeyingEveryChannelOnEveryFrameMakeTheTableWhole) {
    struct Case {
        const char* name;
        std::string description;
        bool whole;
    };
    // The second track decides the middle rows: one lacks the scale, one ends a frame early and
    // one begins a frame late. An animation without tracks does not count as whole either.
    const Case cases[] = {
        {"whole", "anim whole 3\n" + keyedTrack("a", 0, 0, 2) + keyedTrack("b", 1, 0, 2), true},
        {"unscaled", "anim unscaled 3\n" + keyedTrack("a", 0, 0, 2) + keyedTrack("b", 1, 0, 2, false), false},
        {"short", "anim short 4\n" + keyedTrack("a", 0, 0, 3) + keyedTrack("b", 1, 0, 2), false},
        {"late", "anim late 3\n" + keyedTrack("a", 0, 0, 2) + keyedTrack("b", 1, 1, 2), false},
        {"empty", "anim empty 3\n", false},
    };
    std::string description;
    for (const Case& c : cases) description += c.description;
    // All descriptions go into one package, so the names in the table must differ.
    AnimationFixture f(animationFiles(description));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Y3AnimData* record = f.animations().getOrCreate(c.name, true);
        ASSERT_TRUE(f.animations().loadHeader(record));
        const AnimationData& data = *record->data;
        EXPECT_EQ(data.frameKeysWhole, c.whole);
        // The index below is valid for a whole table alone. With 3 frames, track 1 at frame 2
        // reads entry (1 x 3 + 2) x 10 + 4 = 54, which must hold 12.
        if (!c.whole) continue;
        // Track t's keys at frame f start at (t x frames + f) x 10; the x
        // translation is the fifth.
        for (std::size_t t = 0; t < data.tracks.size(); ++t)
            for (int frame = 0; frame < data.frameCount; ++frame)
                EXPECT_EQ(data.frameKeys[(t * std::size_t(data.frameCount) + std::size_t(frame)) * 10 + 4],
                          float(10 * t + std::size_t(frame)));
    }
}

TEST(AnimationData, RawNamesAlwaysEndInsideTheirFields) {
    std::string bytes = animationFiles("anim named 5\nevent 1 2 e\n")[0].bytes;
    // The event's name field (after the header, no track, an empty pool
    // and no element): fill all 128 bytes.
    const std::size_t eventAt = 12 + 4 + 4 + 4;
    // The fill overwrites the terminating zero as well, so the field arrives with no end of its
    // own.
    std::memset(bytes.data() + eventAt, 'z', 128);
    AnimationFixture f({storedFile(".ani4", "named", bytes)});
    Y3AnimData* record = f.animations().getOrCreate("named", true);
    ASSERT_TRUE(f.animations().loadHeader(record));
    // The loader must give up the 128th byte for the terminator, or strlen would run on into the
    // fields behind the name.
    EXPECT_EQ(std::strlen(record->data->events[0].name), 127u);
}

}  // namespace
