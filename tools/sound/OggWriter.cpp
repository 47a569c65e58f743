/*
 * Turns a text description of tones, noise and silences into Ogg Vorbis bytes and checks that they
 * decode. Data goes one way: parse fills a Description, render mixes its events into one mono
 * track and copies that to each channel, encode compresses the samples, and decodesWhole reads the
 * result back from memory through stdio-like callbacks. write runs the whole chain and gives an
 * empty string at the first failure. The output has to be repeatable, so the noise seed and the
 * stream serial are fixed.
 */
#include "sound/OggWriter.h"

#include "GameReadBack.h"
#include "WriterNumbers.h"
#include "foundation/Log.h"
#include "sound/OggSource.h"

#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

namespace oggwrite {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Returns false so that parse can report and leave in one return statement.
bool fail(std::string& error, int line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

// Starts from a default Description, so empty text is valid and gives the default length of
// silence. A repeated setting replaces the earlier one, while sounds add up in the order of their
// lines, which render depends on. After a failure the description holds whatever was read before
// the bad line.
bool parse(const std::string& text, Description& description, std::string& error) {
    description = Description();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // The comment is cut before the words are split, so it may follow a statement. A line left
        // without a keyword is skipped but still counted, which keeps the line numbers in messages
        // right.
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::string keyword;
        if (!(words >> keyword)) continue;
        std::vector<double> values;
        // Every word after the keyword must be a number, and this is checked before the keyword
        // itself: "foo bar" is reported for [bar], not for an unknown statement.
        for (std::string word; words >> word;) {
            // Decimal, as every writer reads a number ("0x10" is none), and
            // one a float holds: a frequency, window or envelope of 1e39
            // would render noise or silence.
            double value = 0.0;
            float fits = 0.0f;
            if (!writer_numbers::readNumber(word, value) || !writer_numbers::readNumber(word, fits)) {
                const bool overflow = writer_numbers::floatProblem(word).find("finite") != std::string::npos;
                return fail(error, number, overflow ? "[" + word + "] is not a finite number a float holds"
                                                    : "[" + word + "] after " + keyword + " is not a number");
            }
            values.push_back(value);
        }
        const auto count = values.size();
        // A time window FROM TO: from 0, its end not before its start.
        auto window = [&](Event& event, std::size_t first) {
            // No values after the fixed ones leaves the event's defaults: from 0 to the end.
            // Otherwise exactly two must follow, so "tone 440 0.5 1 2" has first = 2 and reads the
            // window 1 to 2.
            if (count == first) return true;
            if (count != first + 2 || values[first] < 0.0 || values[first + 1] < values[first]) return false;
            event.from = values[first];
            event.to = values[first + 1];
            return true;
        };
        const auto amplitude = [&](double a) { return a >= 0.0 && a <= 1.0; };
        // Checks the values from first up to but not including last. The negated comparison
        // refuses zero and negative numbers, and NaN as well.
        const auto frequencies = [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i)
                if (!(values[i] > 0.0)) return false;
            return true;
        };
        if (keyword == "rate") {
            if (count != 1) return fail(error, number, "expected: rate <samples per second>");
            // The whole-number test makes the cast to int below exact; 22050.5 is refused, not
            // rounded down.
            if (values[0] < 1000 || values[0] > 192000 || values[0] != std::floor(values[0]))
                return fail(error, number, "a rate is a whole number of samples a second from 1000 to 192000");
            description.rate = static_cast<int>(values[0]);
        } else if (keyword == "channels") {
            if (count != 1 || (values[0] != 1 && values[0] != 2)) return fail(error, number, "channels is 1 or 2");
            description.channels = static_cast<int>(values[0]);
        } else if (keyword == "length") {
            if (count != 1) return fail(error, number, "expected: length <seconds>");
            if (!(values[0] > 0.0 && values[0] <= 3600.0))
                return fail(error, number, "a length is above 0 and at most 3600 seconds");
            description.length = values[0];
            // Kept for write, which hands it to the read-back check together with the encoded
            // bytes.
            description.lengthLine = number;
        } else if (keyword == "quality") {
            if (count != 1) return fail(error, number, "expected: quality <-0.1 to 1.0>");
            if (!(values[0] >= -0.1 && values[0] <= 1.0)) return fail(error, number, "a quality is from -0.1 to 1.0");
            description.quality = values[0];
        } else if (keyword == "envelope") {
            if (count != 2) return fail(error, number, "expected: envelope <attack> <release>");
            if (values[0] < 0.0 || values[1] < 0.0) return fail(error, number, "envelope times are from 0 seconds");
            description.attack = values[0];
            description.release = values[1];
        } else if (keyword == "tone") {
            Event event;
            if (count != 2 && count != 4)
                return fail(error, number, "expected: tone <frequency> <amplitude> [<from> <to>]");
            if (!amplitude(values[1])) return fail(error, number, "an amplitude is from 0 to 1");
            if (!frequencies(0, 1)) return fail(error, number, "a frequency is above 0");
            event.frequencies = {values[0]};
            event.amplitude = values[1];
            if (!window(event, 2)) return fail(error, number, "bad time window");
            description.events.push_back(event);
        } else if (keyword == "chord") {
            // Four values are the least: amplitude, window and one frequency. "chord 0.3 0 1 440
            // 660" gives amplitude 0.3, the window 0 to 1 and the frequencies 440 and 660. The
            // window isn't optional here, since the open-ended list of frequencies follows it.
            if (count < 4) return fail(error, number, "expected: chord <amplitude> <from> <to> <frequency>...");
            if (!amplitude(values[0])) return fail(error, number, "an amplitude is from 0 to 1");
            if (!frequencies(3, count)) return fail(error, number, "a frequency is above 0");
            Event event;
            event.amplitude = values[0];
            event.from = values[1];
            event.to = values[2];
            if (event.from < 0.0 || event.to < event.from) return fail(error, number, "bad time window");
            event.frequencies.assign(values.begin() + 3, values.end());
            description.events.push_back(event);
        } else if (keyword == "noise") {
            if (count != 1 && count != 3) return fail(error, number, "expected: noise <amplitude> [<from> <to>]");
            if (!amplitude(values[0])) return fail(error, number, "an amplitude is from 0 to 1");
            Event event;
            event.kind = Event::Noise;
            event.amplitude = values[0];
            if (!window(event, 1)) return fail(error, number, "bad time window");
            description.events.push_back(event);
        } else if (keyword == "silence") {
            if (count != 2) return fail(error, number, "expected: silence <from> <to>");
            Event event;
            event.kind = Event::Silence;
            if (!window(event, 0)) return fail(error, number, "bad time window");
            description.events.push_back(event);
        } else {
            return fail(error, number, "unknown statement [" + keyword + "]");
        }
    }
    return true;
}

// Events are applied in order onto one mono buffer. The envelope and the clamp come after all of
// them, so they act on the finished mix and not on single sounds.
std::vector<float> render(const Description& description) {
    const auto frames = static_cast<std::size_t>(description.length * description.rate);
    const auto channels = static_cast<std::size_t>(description.channels);
    std::vector<float> mono(frames, 0.0f);
    // Declared outside the event loop, so a second noise event continues the sequence where the
    // first one stopped and doesn't repeat it.
    std::uint32_t noise = 0x12345678u;
    auto range = [&](const Event& event, std::size_t& first, std::size_t& last) {
        // Turns seconds into a half-open range of frames cut to the buffer: at rate 44100 a window
        // 0.25 to 0.5 covers frames 11025 to 22049. A window that starts past the end gives an
        // empty range.
        first = std::min(frames, static_cast<std::size_t>(event.from * description.rate));
        last = event.to < 0.0 ? frames : std::min(frames, static_cast<std::size_t>(event.to * description.rate));
    };
    for (const Event& event : description.events) {
        std::size_t first = 0, last = 0;
        range(event, first, last);
        for (std::size_t i = first; i < last; ++i) {
            const double t = static_cast<double>(i) / description.rate;
            double sample = 0.0;
            if (event.kind == Event::Tone) {
                // The phase runs from the start of the file, not of the event, so a tone split
                // into adjoining windows carries on without a jump. A chord's amplitude applies to
                // each sine, not to their sum.
                for (double frequency : event.frequencies) sample += std::sin(2.0 * kPi * frequency * t);
            } else if (event.kind == Event::Noise) {
                // Unsigned arithmetic wraps at 32 bits, which the generator relies on.
                noise = noise * 1664525u + 1013904223u;
                // The upper 24 bits become a value from -1 to just below 1: 0 gives -1, and
                // 8388608 (1 << 23) gives 0.
                sample = static_cast<double>(noise >> 8) / static_cast<double>(1u << 23) - 1.0;
            } else {
                // Wipes what earlier events put here, while later events can still add sound to
                // the same frames. Moving a silence line in the description therefore changes the
                // result.
                mono[i] = 0.0f;
                continue;
            }
            mono[i] += static_cast<float>(sample * event.amplitude);
        }
    }
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / description.rate;
        double gain = 1.0;
        if (description.attack > 0.0 && t < description.attack) gain = t / description.attack;
        const double left = description.length - t;
        // Where the fades overlap the smaller gain wins: with length 1 and both times 0.8, at 0.6
        // seconds the attack gives 0.75 and the release 0.5, so the gain is 0.5.
        if (description.release > 0.0 && left < description.release) gain = std::min(gain, left / description.release);
        // Overlapping events can add up to more than 1, so the mix is clipped here to the range
        // render promises.
        mono[i] = std::clamp(static_cast<float>(mono[i] * gain), -1.0f, 1.0f);
    }
    std::vector<float> samples(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels; ++c) samples[i * channels + c] = mono[i];
    return samples;
}

std::string encode(const std::vector<float>& samples, int channels, int rate, double quality) {
    // Checked before anything is set up, so this exit has nothing to clear. It also keeps the
    // division by channels further down from meeting zero.
    if (channels < 1 || channels > 2 || rate <= 0) return {};
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, static_cast<float>(quality)) != 0) {
        vorbis_info_clear(&info);
        return {};
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    // A fixed serial number: the same description gives the same bytes.
    ogg_stream_init(&stream, 0x5EED);

    std::string out;
    ogg_page page;
    ogg_packet packet;
    // Moves finished pages from the Ogg stream into out. Without flush a page comes out only once
    // enough data has gathered; with flush the remaining packets are forced out even on a short
    // page.
    auto drainPages = [&](bool flush) {
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.append(reinterpret_cast<const char*>(page.header), static_cast<std::size_t>(page.header_len));
            out.append(reinterpret_cast<const char*>(page.body), static_cast<std::size_t>(page.body_len));
        }
    };
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Vorbis wants the audio to begin on a fresh page, so the three header packets are flushed
    // before any sample is encoded.
    drainPages(true);

    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    constexpr std::size_t kChunk = 4096;
    for (std::size_t done = 0;;) {
        // Once all frames are handed over count is 0, and that last pass is needed: 10000 frames
        // go in as 4096, 4096, 1808 and 0.
        const std::size_t count = std::min(kChunk, frames - done);
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        }
        // A count of 0 tells the encoder that the input has ended, so that it releases its last
        // blocks and marks the final packet as the end of the stream.
        vorbis_analysis_wrote(&dsp, static_cast<int>(count));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                drainPages(false);
            }
        }
        // Left only here, after the blocks released by the end mark have been drained; leaving
        // earlier would lose the tail of the sound.
        if (count == 0) break;
        done += count;
    }
    drainPages(true);
    ogg_stream_clear(&stream);
    // The block and the encoder state were set up from info, so they are cleared before it.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

namespace {

// The stream's bytes as the game's decoder reads them.
struct Reading {
    const std::string& bytes;
    // Never goes past bytes.size(): readFrom and seekIn both keep to that, so the subtraction in
    // readFrom can't wrap around.
    std::size_t at = 0;
};

std::size_t readFrom(void* to, std::size_t size, std::size_t count, void* source) {
    Reading& reading = *static_cast<Reading*>(source);
    // A read near the end is cut to what is left, and at the end it returns 0, which the decoder
    // takes as the end of the data.
    const std::size_t n = std::min(size * count, reading.bytes.size() - reading.at);
    std::memcpy(to, reading.bytes.data() + reading.at, n);
    reading.at += n;
    return n;
}

int seekIn(void* source, ogg_int64_t offset, int whence) {
    Reading& reading = *static_cast<Reading*>(source);
    const ogg_int64_t base = whence == SEEK_CUR ? ogg_int64_t(reading.at)
                             : whence == SEEK_END ? ogg_int64_t(reading.bytes.size())
                                                  : 0;
    // The position just past the last byte is allowed, because vorbisfile seeks to the end to
    // learn the length. A refused seek leaves the position as it was.
    if (base + offset < 0 || base + offset > ogg_int64_t(reading.bytes.size())) return -1;
    reading.at = std::size_t(base + offset);
    return 0;
}

long tellIn(void* source) { return long(static_cast<Reading*>(source)->at); }

// The whole stream decodes, in a shape the game's sound buffers carry
// (16-bit samples, the most a sample takes).
bool decodesWhole(const writer_output::File& file) {
    Reading reading{file.bytes};
    OggVorbis_File stream;
    // The close callback is null because the bytes belong to the caller's file, which has to
    // outlive the reading.
    if (ov_open_callbacks(&reading, &stream, nullptr, 0, {readFrom, seekIn, nullptr, tellIn}) < 0)
        return engineLog().error("the stream can't be opened");
    const vorbis_info* info = ov_info(&stream, -1);
    const int channels = info ? info->channels : 0;
    const long rate = info ? info->rate : 0;
    const ogg_int64_t frames = ov_pcm_total(&stream, -1);
    const double seconds = ov_time_total(&stream, -1);
    bool whole = playableOggStream(channels, rate, frames, seconds, std::int64_t(channels) * 2);
    if (!whole)
        engineLog().error("the game can't play it: %i channels, %li Hz, %lld samples", channels, rate,
                          static_cast<long long>(frames));
    char pcm[4096];
    int section = 0;
    long got = 0;
    // Decodes to signed 16-bit samples and throws them away; just the end matters. 0 is a clean
    // end, and a negative value is an error or a gap in the data.
    while (whole && (got = ov_read(&stream, pcm, sizeof pcm, 0, 2, 1, &section)) > 0) {
    }
    if (whole && got < 0) whole = engineLog().error("the stream can't be decoded");
    ov_clear(&stream);
    return whole;
}

}  // namespace

std::string write(const std::string& text, std::string& error) {
    Description description;
    if (!parse(text, description, error)) return {};
    std::string bytes = encode(render(description), description.channels, description.rate, description.quality);
    // A failed encode gives no reason of its own, so the message is set here; parse has already
    // filled in its own, with the line.
    if (bytes.empty()) {
        error = "the encoder refused the format";
        return {};
    }
    // The length (with the rate) sets the stream's shape.
    return gameReadsBack({{"", bytes, description.lengthLine}}, decodesWhole, error) ? bytes : std::string();
}

}  // namespace oggwrite
