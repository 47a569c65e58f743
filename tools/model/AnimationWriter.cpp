/*
 * Turns animation statements in text into descriptions, and descriptions into the byte layouts of
 * the .ani4, .events, .amap, .lip and .adb files. parseAnimationLines runs first: it reads line by
 * line, and a detail line belongs to the item opened last before it, so order in the text matters.
 * Lines it does not own are passed on through rest. animationFiles then hands the finished
 * descriptions to one byte writer per file type. Those writers share the small put helpers, and
 * they trust the parser to have refused what the fixed-size fields cannot hold.
 */
#include "model/AnimationWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "WriterNames.h"
#include "WriterNumbers.h"
#include "WriterOutput.h"
#include "animation/AnimationControl.h"
#include "model/ModelWriter.h"
#include "animation/MorphTrack.h"
#include "foundation/DataStream.h"

namespace model_tools {

namespace {

// The position in this list is the slot number in a track's channels: "rx" is found at 6 and
// stored in channels[6]. kFileChannelOrder uses the same numbers, so a change to this order needs
// the matching change there.
const char* const kChannelNames[10] = {"tx", "ty", "tz", "sx", "sy", "sz", "rx", "ry", "rz", "rw"};
// The file order of the channels: translation, rotation, scale.
const int kFileChannelOrder[10] = {0, 1, 2, 6, 7, 8, 9, 3, 4, 5};

// Writes the lowest byte first by shifting, whatever the byte order of the machine: 0x01020304
// goes out as 04 03 02 01.
void put32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}
void putFloat(std::string& out, float value) {
    // The bit pattern is copied, not the value converted: 1.0f is 0x3F800000 and goes out as 00 00
    // 80 3F.
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    put32(out, bits);
}
// A zero-padded 128-byte name field (at most 127 characters).
void putName128(std::string& out, const std::string& name) {
    // Cutting at 127 bytes before padding to 128 leaves at least one zero at the end of the field.
    // The parser refuses longer names when checked is set; without it they are cut here.
    std::string field = name.substr(0, 127);
    field.resize(128, '\0');
    out += field;
}


// The result is false in all cases, so a caller can report and leave in one statement, or write
// "problem.empty() || failLine(...)" as the name checks do.
bool failLine(std::string& error, int line, const std::string& reason) {
    error = "line " + std::to_string(line) + ": " + reason;
    return false;
}

// The name is the rest of the line without the blanks after it, as the
// game reads an events line.
bool readEvent(std::istringstream& words, EventDescription& event) {
    // The two frames come off the stream first, so the name may hold blanks inside: "event 3 5
    // foot left" gives 3, 5 and "foot left". A line that ends after the numbers leaves the name
    // empty and is refused.
    if (!writer_numbers::nextWhole(words, event.from) || !writer_numbers::nextWhole(words, event.to)) return false;
    std::getline(words >> std::ws, event.name);
    event.name = std::string(writer_numbers::trimBlanks(event.name));
    return !event.name.empty();
}

// An element's times and speed are numbers a float holds: the game plays
// the element at a float speed, and one past a float ("invalid speed") or
// a duration or blend beyond it leaves the animation unplayed.
bool readElement(std::istringstream& words, ElementDescription& element, std::string& problem) {
    // A missing word or bad flags return false with problem left empty, and the caller then shows
    // the expected form of the line. A number that does not fit fills problem, and the caller
    // shows that instead.
    std::string flags;
    if (!(words >> element.animation >> flags) || !writer_numbers::readBits(flags, element.flags)) return false;
    const char* const names[] = {"duration", "blend", "start", "length", "speed"};
    double* const values[] = {&element.duration, &element.blend, &element.start, &element.length, &element.speed};
    for (int i = 0; i < 5; ++i) {
        std::string word;
        float fits = 0.0f;
        if (!(words >> word)) return false;
        // The word is read twice: as a float to learn whether it fits one, then as the double that
        // is kept. Reading it as a double alone would let 1e39 through.
        if (!writer_numbers::readNumber(word, fits) || !writer_numbers::readNumber(word, *values[i])) {
            problem = std::string("its ") + names[i] + " " + writer_numbers::floatProblem(word);
            return false;
        }
    }
    return writer_numbers::atEnd(words);
}

// Why a name the game keeps in a 128-byte field does not fit (the game
// would read it cut), or nothing.
std::string longNameProblem(const std::string& name, const char* what) {
    // The size is in bytes, not characters. 127 bytes pass and 128 are refused, which matches the
    // closing zero that putName128 keeps.
    if (name.size() < 128) return {};
    return std::string(what) + " [" + name + "] is " + std::to_string(name.size()) +
           " bytes long: the game keeps at most 127";
}

// An element takes 176 bytes: flags (4), name (128), a zero word (4) and five doubles (40).
// Animations and control rules both write their elements through here, so a change of layout
// touches the .ani4 and the .adb files.
void putElement(std::string& out, const ElementDescription& element) {
    put32(out, element.flags);
    putName128(out, element.animation);
    put32(out, 0);
    for (double value : {element.duration, element.blend, element.start, element.length, element.speed}) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, 8);
        // The low half goes first, so together with put32 the eight bytes of the double come out
        // lowest first.
        put32(out, static_cast<std::uint32_t>(bits));
        put32(out, static_cast<std::uint32_t>(bits >> 32));
    }
}

// A rule mask of a category: "*", a hexadecimal word ("0x...") or value
// names joined by "|".
bool readMask(const std::string& text, std::int32_t category, std::uint32_t& mask) {
    mask = 0;
    if (text == "*") {
        // Sets one bit for each value of the category: a count of 5 gives (1 << 5) - 1 = 31. The
        // count has to stay below 32 for the shift to be defined.
        mask = (1u << kAnimationControlCounts[category]) - 1;
        return true;
    }
    if (text.size() > 2 && text.compare(0, 2, "0x") == 0) {
        char* end = nullptr;
        // The digits after "0x" have to run to the end of the word: "0x1F" gives 31, while "0x1G"
        // stops at the G and is refused. The bits are not compared with the category's count, and
        // a zero is accepted, unlike in the list of names below.
        mask = static_cast<std::uint32_t>(std::strtoul(text.c_str() + 2, &end, 16));
        return end && *end == 0;
    }
    std::size_t from = 0;
    // Takes the names between the bars one at a time and leaves after the last. For "a|b" the bar
    // is at 1, so the second name starts at 2. The <= lets a bar at the very end yield an empty
    // name, which is looked up like the others instead of being passed over.
    while (from <= text.size()) {
        const std::size_t bar = text.find('|', from);
        const std::string name = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        const std::int32_t value = animationControlValueByName(category, name.c_str());
        if (value < 0) return false;
        mask |= 1u << value;
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    return mask != 0;
}

// Handles the three control rule keywords. ctrlrules opens a table, ctrlrule adds a rule to the
// last table and ctrlelement adds an element to the last rule of that table. On failure reason
// holds the text without a line number, which the caller adds.
bool parseRuleLine(const std::string& keyword, std::istringstream& words, std::vector<RulesDescription>& tables,
                   std::string& reason) {
    if (keyword == "ctrlrules") {
        RulesDescription rules;
        // The comma expression sets reason and then yields false, so that both fit in one return.
        if (!readName(words, rules.name)) return (reason = "expected: ctrlrules <name>", false);
        tables.push_back(std::move(rules));
        return true;
    }
    if (tables.empty()) return (reason = keyword + " before any control rules table", false);
    RulesDescription& table = tables.back();
    if (keyword == "ctrlelement") {
        if (table.rules.empty()) return (reason = "a control rule element before any control rule", false);
        ElementDescription element;
        std::string problem;
        if (!readElement(words, element, problem))
            return (reason = problem.empty()
                                 ? "expected: ctrlelement <animation> <flags> <duration> <blend> <start> <length> <speed>"
                                 : "ctrlelement [" + element.animation + "]: " + problem,
                    false);
        if (std::string problem = longNameProblem(element.animation, "the animation name"); !problem.empty())
            return (reason = problem, false);
        table.rules.back().elements.push_back(std::move(element));
        return true;
    }
    RuleDescription rule;
    std::string category;
    if (!(words >> category)) return (reason = "expected: ctrlrule <category> and five masks", false);
    // -1 stands for "not found": the loop replaces it with the index of the matching category
    // name, and a value still negative afterwards is an unknown category.
    rule.category = -1;
    for (std::int32_t k = 0; k < kAnimationControlCategories; ++k)
        if (category == kAnimationControlCategoryNames[k]) rule.category = k;
    if (rule.category < 0) return (reason = "unknown rule category [" + category + "]", false);
    // One mask per category, in category order. The names in a mask belong to category k, the
    // position of the mask on the line, not to the category of the rule itself.
    for (std::int32_t k = 0; k < kAnimationControlCategories; ++k) {
        std::string mask;
        if (!(words >> mask)) return (reason = "expected: ctrlrule <category> and five masks", false);
        if (!readMask(mask, k, rule.masks[k]))
            return (reason = "bad " + std::string(kAnimationControlCategoryNames[k]) + " mask [" + mask + "]", false);
    }
    for (std::string option; words >> option;) {
        if (option != "flags") return (reason = "unknown rule option [" + option + "]", false);
        if (!(words >> writer_numbers::bits(rule.sequenceFlags))) return (reason = "flags needs a number", false);
    }
    // The rule is added once the whole line has been read, so a refused line leaves no half-filled
    // rule in the table.
    table.rules.push_back(std::move(rule));
    return true;
}

}  // namespace

// Reads the statements it owns into out and copies the remaining lines to rest. It stops at the
// first wrong line with error set; what was read before that line stays in out. out is not cleared
// on entry, so the results are added to what it holds. With checked false the name lengths, frame
// ranges and map bone rules are not tested, but syntax and file names still are.
bool parseAnimationLines(std::string_view text, AnimationDescription& out, std::string& rest, std::string& error,
                         bool checked) {
    // A name the writer makes a file of: one plain file name.
    const auto fileName = [&](const std::string& name, const char* what, int line) {
        // Runs whether or not checked is set, because animationFiles builds the file names from
        // these names.
        const std::string problem = writer_output::fileNameProblem(name);
        return problem.empty() || failLine(error, line, std::string(what) + " " + problem);
    };
    // A name the game keeps in a 128-byte field, said at its line.
    const auto nameFits = [&](const std::string& name, const char* what, int line) {
        const std::string problem = checked ? longNameProblem(name, what) : std::string();
        return problem.empty() || failLine(error, line, problem);
    };
    std::istringstream lines{std::string(text)};
    std::string content;
    int line = 0;
    rest.clear();
    // One statement of the animations' lines; false (error set) when it is wrong.
    const auto statement = [&](std::istringstream& words, const std::string& keyword) -> bool {
        if (keyword == "anim") {
            AnimationFileDescription animation;
            // The name is one word, so it cannot hold blanks; the frame count has to be a whole
            // number.
            if (!(words >> animation.name) || !writer_numbers::nextWhole(words, animation.frameCount))
                return failLine(error, line, "expected: anim <name> <frame count> [loop] [flags <n>]");
            if (!fileName(animation.name, "animation", line)) return false;
            // The event check further down takes frameCount - 1 as the last frame, which needs a
            // count of at least 1 to leave a frame an event can lie in.
            if (checked && animation.frameCount < 1)
                return failLine(error, line, "an animation has at least one frame, not " +
                                                 std::to_string(animation.frameCount));
            for (std::string option; words >> option;) {
                if (option == "loop") {
                    // Sets bit 0 and keeps the other bits, so "flags 4 loop" ends with 5.
                    animation.flags |= 1;
                } else if (option == "flags") {
                    if (!(words >> writer_numbers::bits(animation.flags)))
                        return failLine(error, line, "flags needs a number");
                } else {
                    return failLine(error, line, "unknown animation option [" + option + "]");
                }
            }
            animation.line = line;
            out.animations.push_back(std::move(animation));
            return true;
        }
        if (keyword == "ctrlrules" || keyword == "ctrlrule" || keyword == "ctrlelement") {
            std::string reason;
            if (!parseRuleLine(keyword, words, out.rules, reason)) return failLine(error, line, reason);
            // parseRuleLine has already added the table, so its name and line are reached through
            // back(). This happens for ctrlrules alone, as the other two keywords open no table.
            if (keyword == "ctrlrules" && !fileName(out.rules.back().name, "rules table", line)) return false;
            if (keyword == "ctrlrules") out.rules.back().line = line;
            return true;
        }
        if (keyword == "lip") {
            LipDescription lip;
            // Written as !(x > 0) so that a NaN is refused along with zero and negative lengths;
            // lipFileBytes divides by this value.
            if (!(words >> lip.name >> writer_numbers::number(lip.seconds)) || !(lip.seconds > 0.0))
                return failLine(error, line, "expected: lip <name> <seconds>");
            if (!fileName(lip.name, "lip track", line)) return false;
            lip.line = line;
            out.lips.push_back(std::move(lip));
            return true;
        }
        if (keyword == "lipframe") {
            if (out.lips.empty()) return failLine(error, line, "a lip frame before any lip track");
            std::array<float, 8> frame{};
            // Fewer than eight weights are an error here; a ninth is left on the stream and
            // refused by the unread-word check after the statement.
            for (float& weight : frame)
                if (!(words >> writer_numbers::number(weight)))
                    return failLine(error, line, "expected: lipframe and eight weights");
            out.lips.back().frames.push_back(frame);
            return true;
        }
        if (keyword == "map" || keyword == "mapbone") {
            if (keyword == "map") {
                TrackerMapDescription map;
                if (!(words >> map.name)) return failLine(error, line, "expected: map <name>");
                if (!fileName(map.name, "map", line)) return false;
                map.line = line;
                out.maps.push_back(std::move(map));
                return true;
            }
            if (out.maps.empty()) return failLine(error, line, "a map bone before any map");
            TrackerMapDescription::Bone bone;
            bone.line = line;
            bool read = readName(words, bone.name);
            // Once one read has failed, the && skips the remaining ones, and the single test below
            // reports the line as a whole.
            for (float& weight : bone.weight) read = read && writer_numbers::nextNumber(words, weight);
            if (!read || !writer_numbers::atEnd(words))
                return failLine(error, line, "expected: mapbone <bone> <body> <part 1> <part 2> <face> <tracker>");
            if (checked) {
                // The game keeps one entry a bone: the other line's weights would be lost.
                for (const TrackerMapDescription::Bone& earlier : out.maps.back().bones)
                    if (earlier.name == bone.name)
                        return failLine(error, line,
                                        "a second mapbone for bone [" + bone.name + "] in map [" + out.maps.back().name +
                                            "] (first on line " + std::to_string(earlier.line) + ")");
                // A bone no part moves: the game drops its track from every
                // animation (the tracker weight only turns it toward what
                // the character looks at), and an animation left without
                // tracks is not played.
                const bool unmoved =
                    std::all_of(std::begin(bone.weight), std::begin(bone.weight) + 4, [](float w) { return w == 0.0f; });
                // The weights stand in the order body, part 1, part 2, face, tracker, so index 4
                // is the tracker. All five at 0 give this message; 0 0 0 0 1 gives the next one.
                // This test has to come first, since unmoved is true in both cases.
                if (unmoved && bone.weight[4] == 0.0f)
                    return failLine(error, line,
                                    "mapbone [" + bone.name +
                                        "] has its five weights 0: no animation part moves the bone and the "
                                        "tracker does not turn it (leave the bone out of the map to keep its tracks)");
                if (unmoved)
                    return failLine(error, line,
                                    "mapbone [" + bone.name +
                                        "] has its four part weights 0: no animation part moves the bone, the "
                                        "tracker only turns it, and the game drops its track from every animation "
                                        "(give the body or another part a weight, or leave the bone out of the map)");
            }
            if (!nameFits(bone.name, "the bone name", line)) return false;
            out.maps.back().bones.push_back(std::move(bone));
            return true;
        }
        // The keywords from here on describe a part of an animation, so one has to be open. The
        // reference taken below stays valid for the rest of the statement because nothing more is
        // added to out.animations.
        if (out.animations.empty()) return failLine(error, line, keyword + " before any animation");
        AnimationFileDescription& animation = out.animations.back();
        if (keyword == "track") {
            TrackDescription track;
            // Frames are whole numbers: "1e39" is no frame, never frame 1.
            if (!readName(words, track.bone) || !writer_numbers::nextWhole(words, track.firstFrame, 0) ||
                !writer_numbers::nextWhole(words, track.lastFrame, 0) || !writer_numbers::atEnd(words))
                return failLine(error, line,
                                "expected: track <bone> <first frame> <last frame>, frames whole numbers from 0 to "
                                "2147483647");
            // A track from 5 to 5 is one frame long and passes; 5 to 4 is refused.
            if (checked && track.lastFrame < track.firstFrame)
                return failLine(error, line, "the track's last frame " + std::to_string(track.lastFrame) +
                                                 " comes before its first " + std::to_string(track.firstFrame));
            if (!nameFits(track.bone, "the bone name", line)) return false;
            animation.tracks.push_back(std::move(track));
        } else if (keyword == "channel") {
            if (animation.tracks.empty()) return failLine(error, line, "a channel before any track");
            std::string which;
            ChannelDescription channel;
            // The start frame counts from the track's first frame, not from the start of the
            // animation, as the range check below shows.
            if (!(words >> which) || !writer_numbers::nextWhole(words, channel.startFrame))
                return failLine(error, line, "expected: channel <component> <start frame> <value> ...");
            const auto at = std::find(std::begin(kChannelNames), std::end(kChannelNames), which);
            if (at == std::end(kChannelNames)) return failLine(error, line, "unknown channel [" + which + "]");
            for (std::string word; words >> word;) {
                float value = 0.0f;
                if (!writer_numbers::readNumber(word, value))
                    return failLine(error, line, "a channel's values are numbers: " + writer_numbers::floatProblem(word));
                channel.values.push_back(value);
            }
            if (channel.values.empty()) return failLine(error, line, "a channel needs values");
            // The game reads a channel's values from its start frame to the
            // track's last frame: values outside would never play.
            const TrackDescription& track = animation.tracks.back();
            // Both ends count. The sum is done in 64 bits because a track from 0 to 2147483647 has
            // 2147483648 frames, one more than a 32-bit signed number holds.
            const std::int64_t frames = std::int64_t{track.lastFrame} - track.firstFrame + 1;
            if (checked && channel.startFrame < 0)
                return failLine(error, line, "the channel starts before its track");
            // For a track from 10 to 19 frames is 10: a channel that starts at 4 may have 6
            // values, as 4 + 6 = 10, and a seventh is refused.
            if (checked && channel.startFrame + std::int64_t(channel.values.size()) > frames)
                return failLine(error, line,
                                "the channel has " + std::to_string(channel.values.size()) + " values from frame " +
                                    std::to_string(channel.startFrame) + " of a track of " + std::to_string(frames) +
                                    " frames");
            // The slot is assigned, not added to, so a later line for the same component of the
            // track replaces the earlier one.
            animation.tracks.back().channels[static_cast<std::size_t>(at - std::begin(kChannelNames))] = channel;
        } else if (keyword == "seqelement") {
            ElementDescription element;
            std::string problem;
            if (!readElement(words, element, problem))
                return failLine(error, line,
                                problem.empty() ? "expected: seqelement <animation> <flags> <duration> <blend> <start> "
                                                  "<length> <speed>"
                                                : "seqelement [" + element.animation + "]: " + problem);
            if (!nameFits(element.animation, "the animation name", line)) return false;
            animation.elements.push_back(std::move(element));
        } else if (keyword == "attach") {
            AttachmentDescription particle;
            std::string option;
            if (!(words >> particle.name >> particle.data) || !readName(words, particle.bone))
                return failLine(error, line, "expected: attach <name> <particle data> <bone> [at <x> <y> <z>]");
            // The offset is optional. Without a further word the condition is false and at keeps
            // its default; with one, the word has to be "at" and three numbers have to follow.
            if (words >> option &&
                (option != "at" || !(words >> writer_numbers::number(particle.at[0]) >> writer_numbers::number(particle.at[1]) >>
                                          writer_numbers::number(particle.at[2]))))
                return failLine(error, line, "expected: attach <name> <particle data> <bone> [at <x> <y> <z>]");
            if (!nameFits(particle.name, "the attachment name", line) ||
                !nameFits(particle.data, "the particle effect name", line) ||
                !nameFits(particle.bone, "the bone name", line))
                return false;
            animation.particles.push_back(std::move(particle));
        } else {
            // Just event and sideevent arrive here, as the other owned keywords were handled
            // above. A keyword newly added to the list in the main loop would be read as a side
            // event unless it gets its own branch first.
            EventDescription event;
            if (!readEvent(words, event)) return failLine(error, line, "expected: " + keyword + " <from> <to> <name>");
            // The game moves an event's frames into the animation's.
            const std::int32_t last = animation.frameCount - 1;
            // With a frame count of 30 last is 29, so an event from 0 to 30 is refused. The order
            // of the two frames is not tested. A side event is exempt and may name frames outside
            // this range.
            if (checked && keyword == "event" &&
                (event.from < 0 || event.to < 0 || event.from > last || event.to > last))
                return failLine(error, line,
                                "the event's frames " + std::to_string(event.from) + " to " + std::to_string(event.to) +
                                    " lie outside the animation's frames 0 to " + std::to_string(last));
            // Events go into a 128-byte field of the .ani4 file, while side events become text
            // lines in the .events file and have no such limit.
            if (keyword == "event" && !nameFits(event.name, "the event name", line)) return false;
            (keyword == "event" ? animation.events : animation.sideEvents).push_back(std::move(event));
        }
        return true;
    };
    while (std::getline(lines, content)) {
        ++line;
        // Names (bones, animations, events, textures) are found and shown as UTF-8.
        if (std::string bad = writer_names::statementProblem(content.substr(0, content.find('#')));
            checked && !bad.empty())
            return failLine(error, line, bad);
        std::istringstream words(content.substr(0, content.find('#')));
        std::string keyword;
        words >> keyword;
        const bool mine = keyword == "anim" || keyword == "track" || keyword == "channel" || keyword == "seqelement" ||
                          keyword == "event" ||
                          keyword == "sideevent" || keyword == "attach" || keyword == "map" || keyword == "mapbone" ||
                          keyword == "lip" || keyword == "lipframe" || keyword == "ctrlrules" || keyword == "ctrlrule" ||
                          keyword == "ctrlelement";
        rest += mine ? std::string() : content;
        rest += '\n';
        if (!mine) continue;
        if (!statement(words, keyword)) return false;
        // A word the line does not use is refused, not dropped.
        if (const std::string extra = writer_numbers::unreadWord(words); !extra.empty())
            return failLine(error, line, "[" + extra + "] is no word of a [" + keyword + "] line");
    }
    return true;
}

// Writes the parts in a fixed order: header, tracks, value pool, elements, events, particles. The
// tracks refer to their values by index into a pool that all tracks share, and the pool is filled
// while they are written, which is why it follows them. Side events are left out; eventsFileBytes
// writes those.
std::string animationFileBytes(const AnimationFileDescription& animation) {
    std::string out;
    put32(out, static_cast<std::uint32_t>(animation.frameCount));
    put32(out, animation.flags);
    put32(out, static_cast<std::uint32_t>(animation.tracks.size()));
    std::vector<float> pool;
    for (const TrackDescription& track : animation.tracks) {
        for (int c : kFileChannelOrder) {
            const ChannelDescription& channel = track.channels[static_cast<std::size_t>(c)];
            // An empty channel still takes its three words, with -1 for both pool indices, so a
            // track has ten channel records whatever was described. Skipping the record would
            // shift all that follows.
            if (channel.values.empty()) {
                put32(out, 0);
                put32(out, static_cast<std::uint32_t>(-1));
                put32(out, static_cast<std::uint32_t>(-1));
                continue;
            }
            put32(out, static_cast<std::uint32_t>(channel.startFrame));
            // The first index is the pool size before the values go in, the second the size after
            // it less one, so both ends are included. With 5 values in the pool, a channel of 3
            // writes 5 and 7. The insert has to stay between the two.
            put32(out, static_cast<std::uint32_t>(pool.size()));
            pool.insert(pool.end(), channel.values.begin(), channel.values.end());
            put32(out, static_cast<std::uint32_t>(pool.size() - 1));
        }
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(track.firstFrame));
        put32(out, static_cast<std::uint32_t>(track.lastFrame));
        const std::string bone = track.bone.substr(0, 127);
        // The bone name goes out as a 16-bit length and its own bytes, not as a padded 128-byte
        // field like the other names, so track records differ in size.
        put16(out, static_cast<std::uint16_t>(bone.size()));
        out += bone;
        put16(out, 0);
    }
    put32(out, static_cast<std::uint32_t>(pool.size()));
    for (float value : pool) putFloat(out, value);
    put32(out, static_cast<std::uint32_t>(animation.elements.size()));
    for (const ElementDescription& element : animation.elements) putElement(out, element);
    put32(out, static_cast<std::uint32_t>(animation.events.size()));
    for (const EventDescription& event : animation.events) {
        putName128(out, event.name);
        put32(out, static_cast<std::uint32_t>(event.from));
        put32(out, static_cast<std::uint32_t>(event.to));
    }
    put32(out, static_cast<std::uint32_t>(animation.particles.size()));
    for (const AttachmentDescription& particle : animation.particles) {
        for (const std::string* name : {&particle.name, &particle.data, &particle.bone}) putName128(out, *name);
        // An identity local matrix at the given offset; size 1.
        const float matrix[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, particle.at[0], particle.at[1], particle.at[2]};
        for (float value : matrix) putFloat(out, value);
        for (int i = 0; i < 3; ++i) putFloat(out, 1.0f);
    }
    put32(out, 0);  // the second particle list
    return out;
}

// One text line per side event, in the order described: frames 3 and 5 with the name "foot left"
// give "3..5 foot left". The frames go out as they were given, without regard to the frame count.
std::string eventsFileBytes(const AnimationFileDescription& animation) {
    std::string out;
    for (const EventDescription& event : animation.sideEvents)
        out += std::to_string(event.from) + ".." + std::to_string(event.to) + " " + event.name + "\n";
    return out;
}

std::string trackerMapBytes(const TrackerMapDescription& map) {
    std::vector<TrackerMapDescription::Bone> bones = map.bones;
    // A copy is sorted, so the description keeps its order. The comparison goes by bytes and not
    // by language rules, so the file is the same whatever order the bones were described in, as
    // long as no name appears twice.
    std::sort(bones.begin(), bones.end(),
              [](const auto& a, const auto& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    std::string out;
    put32(out, static_cast<std::uint32_t>(bones.size()));
    for (const TrackerMapDescription::Bone& bone : bones) {
        putName128(out, bone.name);
        // With the five weights after the 128-byte name an entry is 148 bytes long.
        for (float weight : bone.weight) putFloat(out, weight);
    }
    return out;
}

std::string rulesFileBytes(const RulesDescription& rules) {
    std::string out;
    const std::string name = rules.name.substr(0, 127);
    // The length goes out as a single byte, which the cut to 127 keeps within the range of a
    // signed char.
    out.push_back(static_cast<char>(name.size()));
    out += name;
    // Rules are grouped by category, whatever their order in the text; within a category that
    // order is kept. A category without rules still writes its count of 0, so a reader can step
    // through the categories in turn.
    for (std::int32_t category = 0; category < kAnimationControlCategories; ++category) {
        std::uint32_t count = 0;
        // The count comes before the rules in the file, so the list is passed over once to count
        // and once more to write.
        for (const RuleDescription& rule : rules.rules) count += rule.category == category ? 1 : 0;
        put32(out, count);
        for (const RuleDescription& rule : rules.rules) {
            if (rule.category != category) continue;
            for (std::uint32_t mask : rule.masks) put32(out, mask);
            put32(out, rule.sequenceFlags);
            put32(out, static_cast<std::uint32_t>(rule.elements.size()));
            for (const ElementDescription& element : rule.elements) putElement(out, element);
        }
    }
    return out;
}

std::string lipFileBytes(const LipDescription& lip) {
    MorphTrack track;
    for (const auto& frame : lip.frames) track.frames.push_back(frame);
    // rate is the inverse of the length and step the share of one frame: 2 seconds and 4 frames
    // give 0.5 and 0.25. Both guards avoid a division by zero, as a lip track without frames does
    // pass the parser.
    track.rate = lip.seconds > 0.0 ? 1.0 / lip.seconds : 0.0;
    track.step = lip.frames.empty() ? 0.0 : 1.0 / double(lip.frames.size());
    MemoryStream stream(true);
    track.write(stream);
    // The bytes are copied into a string with an explicit size, since they may contain zeros and
    // the stream's buffer ends with this function.
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

// Builds the files in memory and writes nothing to disk. The line of the opening statement goes
// with each file, so that a later problem with it can be reported at its place in the description.
// Two items of one kind with the same name yield two entries with the same file name; they are not
// merged here.
std::vector<writer_output::File> animationFiles(const AnimationDescription& description) {
    std::vector<writer_output::File> files;
    for (const AnimationFileDescription& animation : description.animations) {
        files.push_back({animation.name + ".ani4", animationFileBytes(animation), animation.line});
        // The .events file is made just for animations that have side events, so its absence means
        // there were none.
        if (!animation.sideEvents.empty())
            files.push_back({animation.name + ".events", eventsFileBytes(animation), animation.line});
    }
    for (const TrackerMapDescription& map : description.maps)
        files.push_back({map.name + ".amap", trackerMapBytes(map), map.line});
    for (const LipDescription& lip : description.lips)
        files.push_back({lip.name + ".lip", lipFileBytes(lip), lip.line});
    for (const RulesDescription& rules : description.rules)
        files.push_back({rules.name + ".adb", rulesFileBytes(rules), rules.line});
    return files;
}

}  // namespace model_tools
