/*
 * Turns the text description of a particle effect into the bytes of an effect file. Each line goes
 * through applyLine, which writes its values straight into zero-filled byte blocks held by Effect
 * and by the newest Layer, at the offsets they have in the file. Line order therefore matters:
 * layer lines need a layer line before them, and a repeated line overwrites the earlier one.
 * effectFileBytes then joins the blocks, adds a material record made by the engine's writer for
 * each layer, and, when checked, has the game's reader take the result.
 */
#include "particle/ParticleWriter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <vector>

#include "GameReadBack.h"
#include "WriterNames.h"
#include "WriterNumbers.h"
#include "effects/ParticleData.h"
#include "foundation/DataStream.h"
#include "render/TextureLink.h"

namespace particle_tools {

namespace {

// Block sizes in bytes. put does no bounds check, so each block must reach past the highest offset
// written to it: the last emission table starts at 13016 and ends at 13816, and the last life
// write is the byte at 12176.
constexpr std::size_t kEmissionBytes = 14616;
constexpr std::size_t kLifeBytes = 12184;
constexpr std::size_t kAtlasBytes = 40;
constexpr std::size_t kTableEntries = 100;

// The type of the value decides how many bytes are overwritten, so callers convert first: a float
// takes 4 bytes, a std::uint8_t 1. A plain double would take 8 and run over the neighbouring
// field.
template <class T>
void put(std::string& block, std::size_t offset, T value) {
    std::memcpy(block.data() + offset, &value, sizeof(value));
}

// Fills 800 bytes with 100 doubles on a straight line. Dividing by 99 puts the first entry at time
// 0 and the last at time 1: from 2 to 5, entry 33 is 2 + 3 * 33 / 99 = 3. Equal ends give a
// constant table.
void putTable(std::string& block, std::size_t offset, double first, double last) {
    for (std::size_t k = 0; k < kTableEntries; ++k)
        put(block, offset + 8 * k, first + (last - first) * static_cast<double>(k) / 99.0);
}

// Copies at most 127 bytes and adds no terminator. It relies on the block being zero-filled, which
// leaves byte 127 as the closing zero before the fields that start at 128.
void putName(std::string& block, std::size_t offset, const std::string& name) {
    std::memcpy(block.data() + offset, name.data(), std::min<std::size_t>(name.size(), 127));
}

// One layer being described. The three blocks are already in file form; texture, blending, tint
// and parameters stay apart because they are written after the atlas block, the first two by way
// of the material record.
struct Layer {
    std::string emission = std::string(kEmissionBytes, '\0');
    std::string life = std::string(kLifeBytes, '\0');
    std::string atlas = std::string(kAtlasBytes, '\0');
    std::string texture;
    std::string blending;  // "", "additive" or "alpha"
    float tint[4] = {1, 1, 1, 1};
    std::uint32_t parameters[3] = {};

    // Writes the defaults a layer has before its own lines are applied. The blocks start as zeros,
    // so only the other values are set here; the emission curves at 7400 and 8200 stay zero until
    // a rate or curves line fills them.
    explicit Layer(const std::string& name) {
        putName(emission, 0, name);
        putName(life, 0, name);
        put(emission, 9800, 1.0f);
        put(emission, 9808, std::uint8_t{1});
        putTable(emission, 5000, 1.0, 1.0);
        putTable(emission, 5800, 1.0, 1.0);
        putTable(emission, 9816, 1.0, 1.0);
        putTable(emission, 10616, 1.0, 1.0);
        putTable(emission, 12216, 1.0, 1.0);
        putTable(emission, 13016, 1.0, 1.0);
        putTable(life, 176, 1.0, 1.0);
        // Four tables of 800 bytes in a row, one for each colour channel, at 4976, 5776, 6576 and
        // 7376.
        for (std::size_t channel = 0; channel < 4; ++channel) putTable(life, 4976 + 800 * channel, 1.0, 1.0);
        setFrames(1, 1);
    }
    // Keeps the counts and the cell sizes derived from them in step: 2 rows and 4 columns store
    // 0.5 and 0.25. A count of 0 or less gives a size of 0 instead of a division by zero.
    void setFrames(std::int32_t rows, std::int32_t columns) {
        put(atlas, 8, rows);
        put(atlas, 20, columns);
        put(atlas, 16, rows > 0 ? 1.0f / static_cast<float>(rows) : 0.0f);
        put(atlas, 28, columns > 0 ? 1.0f / static_cast<float>(columns) : 0.0f);
    }
};

// The effect's own fields plus its layers. limits and render are file blocks like those of a
// layer, with defaults of 100 for the limit and 1 for the time scale and the base scale.
struct Effect {
    std::string name, sound;
    std::uint32_t flags = 0;
    std::uint32_t kind = 1;
    std::string limits = std::string(52, '\0');
    std::string render = std::string(28, '\0');
    std::vector<Layer> layers;

    Effect() {
        put(limits, 0, std::int32_t{100});
        put(render, 0, 1.0f);
        put(render, 16, 1.0f);
    }
};

// Reads the numbers of a line, each one a float holds; false when a word
// is not such a number.
bool numbers(std::istringstream& words, std::vector<double>& out) {
    std::string word;
    while (words >> word) {
        float single = 0.0f;
        double value = 0.0;
        // The float read only tests that the number fits a float. The double is the one kept,
        // because a float would round large whole numbers: 16777217 would become 16777216.
        if (!writer_numbers::readNumber(word, single) || !writer_numbers::readNumber(word, value)) return false;
        out.push_back(value);
    }
    return true;
}

// The lines whose values (by position; -1 all of them) are whole numbers,
// and their range.
struct WholeValues {
    // Matched against the first word of the line. A key may stand in the table once with one
    // position, or with -1 for all its values.
    const char* key;
    int at;
    double low, high;
};
// A double holds these bounds exactly, so the range test is exact and the integer casts in
// applyLine stay defined; casting an out-of-range double is undefined behaviour.
constexpr double kI32Low = -2147483648.0, kI32High = 2147483647.0, kU32High = 4294967295.0;
const WholeValues kWholeValues[] = {
    {"kind", -1, 0, kU32High},         {"flags", -1, 0, kU32High},      {"limit", -1, kI32Low, kI32High},
    {"replace", -1, kI32Low, kI32High}, {"killbox", 0, kI32Low, kI32High}, {"worldspace", -1, 0, 255},
    {"renderkey", -1, kI32Low, kI32High}, {"detail", -1, kI32Low, kI32High}, {"loop", -1, 0, 255},
    {"drag", 1, kI32Low, kI32High},     {"frames", -1, 1, kI32High},    {"framemode", 0, kI32Low, kI32High},
    {"blend", -1, kI32Low, kI32High},   {"parameters", -1, 0, kU32High},
};

// Why a line's whole-number values are not; empty when they are.
std::string wholeValuesProblem(const std::string& key, const std::vector<double>& v) {
    for (const WholeValues& whole : kWholeValues) {
        if (key != whole.key) continue;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (whole.at >= 0 && static_cast<std::size_t>(whole.at) != i) continue;
            if (v[i] != std::floor(v[i]) || v[i] < whole.low || v[i] > whole.high) {
                std::ostringstream range;
                // Fixed notation prints a bound as 4294967295, not 4.29497e+09. The default format
                // comes back for the offending value so that its fraction shows.
                range << "'" << key << "' takes whole numbers from " << std::fixed << std::setprecision(0)
                      << whole.low << " to " << whole.high << " here, not " << std::defaultfloat
                      << std::setprecision(6) << v[i];
                return range.str();
            }
        }
    }
    return {};
}

// Takes text that may contain spaces, such as a name. Trailing blanks go, and so does the carriage
// return left by files with Windows line ends. With nothing after the key the result is empty.
std::string restOfLine(std::istringstream& words) {
    std::string rest;
    std::getline(words >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) rest.pop_back();
    return rest;
}

// Applies one effect or layer line; the reason in error when it is wrong.
bool applyLine(Effect& effect, const std::string& key, std::istringstream& words, std::string& error, bool checked) {
    if (key == "name" || key == "sound") {
        std::string& field = key == "name" ? effect.name : effect.sound;
        field = restOfLine(words);
        if (field.size() > 127) return error = "a name holds at most 127 characters", false;
        return true;
    }
    if (key == "layer") {
        const std::string name = restOfLine(words);
        if (name.size() > 127) return error = "a name holds at most 127 characters", false;
        effect.layers.emplace_back(name);
        return true;
    }
    if (key == "material") {
        if (effect.layers.empty()) return error = "material comes after a layer line", false;
        const std::string kind = restOfLine(words);
        if (kind != "additive" && kind != "alpha") return error = "material is additive or alpha", false;
        effect.layers.back().blending = kind;
        return true;
    }
    if (key == "texture") {
        if (effect.layers.empty()) return error = "texture comes after a layer line", false;
        effect.layers.back().texture = restOfLine(words);
        if (effect.layers.back().texture.empty() || effect.layers.back().texture.size() > 127)
            return error = "a texture name holds 1 to 127 characters", false;
        return true;
    }
    // Fills the same two tables as rate, so the later of the two lines wins. "curves 0 10 / 0 5"
    // ramps the first table from 0 to 10 and the second from 0 to 5; a single number on a side
    // makes that table constant, as back() is then also the first element.
    if (key == "curves") {
        if (effect.layers.empty()) return error = "curves come after a layer line", false;
        const std::string rest = restOfLine(words);
        const std::size_t slash = rest.find('/');
        std::istringstream first(rest.substr(0, slash)), second(slash == std::string::npos ? "" : rest.substr(slash + 1));
        std::vector<double> a, b;
        if (slash == std::string::npos || !numbers(first, a) || !numbers(second, b) || a.empty() || a.size() > 2 ||
            b.empty() || b.size() > 2)
            return error = "'curves' takes one or two numbers, '/', one or two numbers", false;
        putTable(effect.layers.back().emission, 7400, a[0], a.back());
        putTable(effect.layers.back().emission, 8200, b[0], b.back());
        return true;
    }
    std::vector<double> v;
    if (!numbers(words, v)) return error = "'" + key + "' takes numbers a float holds", false;
    // Must run before the integer casts below. It also comes before the count check, so "kind 1.5
    // 2" is refused for the 1.5 and not for having two numbers.
    if (std::string problem = wholeValuesProblem(key, v); !problem.empty()) return error = problem, false;
    // Checks how many numbers the line has and sets error itself. In the one-line returns below,
    // && keeps the store from running when the count is wrong, so v is not read past its end.
    const auto want = [&](std::size_t least, std::size_t most) {
        if (v.size() >= least && v.size() <= most) return true;
        error = "'" + key + "' takes " + std::to_string(least) +
                (least == most ? "" : " to " + std::to_string(most)) + " numbers";
        return false;
    };
    const auto f = [&](std::size_t i) { return static_cast<float>(v[i]); };
    const auto i32 = [&](std::size_t i) { return static_cast<std::int32_t>(v[i]); };
    // Two numbers make a ramp, one makes a constant table. The caller must already have checked
    // that v[at] exists.
    const auto table = [&](std::string& block, std::size_t offset, std::size_t at) {
        putTable(block, offset, v[at], v.size() > at + 1 ? v[at + 1] : v[at]);
    };

    // Effect lines.
    if (key == "kind") return want(1, 1) && (effect.kind = static_cast<std::uint32_t>(v[0]), true);
    if (key == "flags") return want(1, 1) && (effect.flags = static_cast<std::uint32_t>(v[0]), true);
    if (key == "limit") return want(1, 1) && (put(effect.limits, 0, i32(0)), true);
    if (key == "replace") return want(1, 1) && (put(effect.limits, 4, i32(0)), true);
    // One whole number, then six floats for the two corners. The mode goes to offset 8 and the
    // corners to 16 through 36; bytes 12 to 15 are left at zero.
    if (key == "killbox") {
        if (!want(7, 7)) return false;
        put(effect.limits, 8, i32(0));
        for (std::size_t axis = 0; axis < 6; ++axis) put(effect.limits, 16 + 4 * axis, f(1 + axis));
        return true;
    }
    if (key == "worldspace") return want(1, 1) && (put(effect.limits, 48, static_cast<std::uint8_t>(v[0])), true);
    if (key == "timescale") return want(1, 1) && (put(effect.render, 0, f(0)), true);
    if (key == "renderkey") return want(1, 1) && (put(effect.render, 8, i32(0)), true);
    if (key == "detail") return want(1, 1) && (put(effect.render, 12, i32(0)), true);
    if (key == "scale") return want(1, 1) && (put(effect.render, 16, f(0)), true);

    // Every effect key has been tried by now, so without a layer the key has nowhere to go.
    if (effect.layers.empty()) return error = "unknown effect line '" + key + "'", false;
    Layer& layer = effect.layers.back();
    std::string& emission = layer.emission;
    std::string& life = layer.life;
    if (key == "period") {
        if (!want(1, 2)) return false;
        // The game refuses a layer whose emission period, less or plus its
        // jitter, can reach 0 or passes the longest one it simulates.
        const double period = f(0), jitter = v.size() > 1 ? std::fabs(f(1)) : 0.0;
        if (checked && (!(period - jitter > 0.0) || period + jitter > kMaxParticleEmissionPeriod)) {
            std::ostringstream range;
            range << "the emission period " << period << " with jitter " << jitter << " must stay above 0 and at most "
                  << kMaxParticleEmissionPeriod << " seconds";
            return error = range.str(), false;
        }
        put(emission, 9800, f(0));
        put(emission, 9804, v.size() > 1 ? f(1) : 0.0f);
        return true;
    }
    if (key == "loop") return want(1, 1) && (put(emission, 9808, static_cast<std::uint8_t>(v[0])), true);
    if (key == "rate") {
        // Points a second: the curves count the points emitted up to the
        // emission time, in units of points per second of the period.
        if (!want(1, 2)) return false;
        const double first = v[0], last = v.size() > 1 ? v[1] : v[0];
        for (std::size_t offset : {std::size_t{7400}, std::size_t{8200}})
            for (std::size_t k = 0; k < kTableEntries; ++k) {
                const double t = static_cast<double>(k) / 99.0;
                // The integral of a rate that runs straight from first to last. For "rate 10 30"
                // the curve is 0 at time 0 and 10 + 0.5 * 20 = 20 at time 1, the average rate.
                // With one number the second term vanishes and the curve is a straight line.
                put(emission, offset + 8 * k, first * t + 0.5 * (last - first) * t * t);
            }
        return true;
    }
    if (key == "box") {
        if (!want(6, 6)) return false;
        for (std::size_t axis = 0; axis < 6; ++axis) put(emission, 128 + 4 * axis, f(axis));
        // The value at 160 selects the shape, 0 for box and 1 for sphere. Each shape has its own
        // offsets, so when both lines are given the later one is selected and the other's numbers
        // stay in the block.
        put(emission, 160, std::int32_t{0});
        return true;
    }
    if (key == "sphere") {
        if (!want(2, 2)) return false;
        put(emission, 152, f(0));
        put(emission, 156, f(1));
        put(emission, 160, std::int32_t{1});
        return true;
    }
    if (key == "offset" || key == "spread") {
        if (!want(3, 3)) return false;
        for (std::size_t axis = 0; axis < 3; ++axis) put(emission, (key == "offset" ? 168 : 2584) + 4 * axis, f(axis));
        return true;
    }
    if (key == "velocity") {
        // Three numbers hold for all times, six give start and end. Any other count falls through
        // to want, whose message asks for 6.
        if (v.size() != 3 && !want(6, 6)) return false;
        for (std::size_t axis = 0; axis < 3; ++axis)
            putTable(emission, 184 + 800 * axis, v[axis], v.size() == 6 ? v[3 + axis] : v[axis]);
        return true;
    }
    // Two numbers here are a minimum and a maximum, not a ramp: "speed 2 5" fills the table at
    // 2600 with 2 and the one at 3400 with 5, both constant over time.
    const auto pair = [&](std::size_t minOffset, std::size_t maxOffset) {
        if (!want(2, 2)) return false;
        putTable(emission, minOffset, v[0], v[0]);
        putTable(emission, maxOffset, v[1], v[1]);
        return true;
    };
    if (key == "speed") return pair(2600, 3400);
    if (key == "lifetime") return pair(5000, 5800);
    if (key == "sizescale") return pair(9816, 10616);
    if (key == "rotationscale") return pair(12216, 13016);
    if (key == "size") return want(1, 2) && (table(life, 176, 0), true);
    if (key == "rotation") return want(1, 2) && (table(life, 2576, 0), true);
    if (key == "stretch") {
        if (!want(1, 2)) return false;
        table(life, 9776, 0);
        // The table alone is not enough: this flag starts at 0 in a new layer and marks that a
        // stretch was given.
        put(life, 12176, std::uint8_t{1});
        return true;
    }
    if (key == "color") {
        // Either one colour or a start and an end colour. "color 1 0 0 1 0 0 1 1" takes red from 1
        // to 0 and blue from 0 to 1, with green and alpha constant.
        if (v.size() != 4 && !want(8, 8)) return false;
        for (std::size_t channel = 0; channel < 4; ++channel)
            putTable(life, 4976 + 800 * channel, v[channel], v.size() == 8 ? v[4 + channel] : v[channel]);
        return true;
    }
    if (key == "drag") {
        if (!want(2, 2)) return false;
        put(life, 132, f(0));
        put(life, 144, i32(1));
        return true;
    }
    if (key == "gravity") return want(1, 1) && (put(life, 128, f(0)), true);
    if (key == "frames") return want(2, 2) && (layer.setFrames(i32(0), i32(1)), true);
    if (key == "framemode") {
        // With the mode alone, the two speeds keep what they had: zero, or the values of an
        // earlier framemode line.
        if (v.size() != 1 && !want(3, 3)) return false;
        put(life, 160, i32(0));
        if (v.size() == 3) {
            put(life, 148, f(1));
            put(life, 152, f(2));
        }
        return true;
    }
    if (key == "angle") {
        if (!want(2, 2)) return false;
        put(life, 164, f(0));
        put(life, 168, f(1));
        return true;
    }
    if (key == "mirror") {
        if (!want(2, 2)) return false;
        // Any number other than 0 turns the flag on, so 0.5 is stored as 1; mirror is not among
        // the whole-number keys.
        put(life, 173, static_cast<std::uint8_t>(v[0] != 0));
        put(life, 174, static_cast<std::uint8_t>(v[1] != 0));
        return true;
    }
    if (key == "blend") return want(1, 1) && (put(layer.atlas, 0, i32(0)), true);
    if (key == "cameraoffset") return want(1, 1) && (put(layer.atlas, 32, f(0)), true);
    if (key == "tint") {
        if (!want(4, 4)) return false;
        for (std::size_t channel = 0; channel < 4; ++channel) layer.tint[channel] = f(channel);
        return true;
    }
    if (key == "parameters") {
        if (!want(3, 3)) return false;
        for (std::size_t i = 0; i < 3; ++i) layer.parameters[i] = static_cast<std::uint32_t>(v[i]);
        return true;
    }
    return error = "unknown layer line '" + key + "'", false;
}

// A 16-bit byte count, then the text without a terminator; an empty text is just two zero bytes.
// The 127-character limit in applyLine keeps the count well within 16 bits.
void appendName(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint16_t>(text.size());
    out.append(reinterpret_cast<const char*>(&length), sizeof(length));
    out += text;
}

// Adds the value's bytes as they lie in memory, so here too the type sets the size of the field.
template <class T>
void append(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Sets only what the layer asked for; with no texture or material line, the fields keep the values
// MaterialData starts with. out is touched only after the write succeeds, so a failure adds no
// partial record.
bool appendMaterial(std::string& out, const std::string& texture, const std::string& blending) {
    MaterialData material;
    if (!texture.empty()) material.links[0].init(texture.c_str());
    if (blending == "additive") material.head.blendOverride = 1;
    if (blending == "alpha") material.head.wantsBlending = 1;
    MemoryStream stream(true);
    if (material.write(stream) < 0) return false;
    out.append(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
    return true;
}

}  // namespace

namespace {

// The game's effect reader takes the bytes whole, with every layer.
bool gameReadsEffect(const writer_output::File& file, std::size_t layers) {
    std::string copy = file.bytes;
    MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
    ParticleEffect effect;
    // Reading must end exactly at the end of the data, so leftover bytes fail as surely as a short
    // read. The result is worked out before release because it still looks at the effect's layers.
    const bool whole = effect.read(in, "particlewrite") == in.size() && effect.layers.size() == layers;
    effect.release();
    return whole;
}

}  // namespace

// An empty result always means failure, since even an effect without names or layers comes to 98
// bytes: 6 for three empty names, 8 for flags and kind, 80 for the two blocks and 4 for the layer
// count. error is not cleared on entry, so callers should go by the result.
std::string effectFileBytes(std::string_view text, std::string& error, bool checked) {
    Effect effect;
    std::istringstream lines{std::string(text)};
    std::string line;
    // Counts blank and comment lines too, so the number in a message matches the one in a text
    // editor.
    for (std::int32_t number = 1; std::getline(lines, line); ++number) {
        std::istringstream words(line);
        std::string key;
        // Extraction skips leading white space, so an indented "#" is a comment as well, and a
        // line holding only a carriage return is blank.
        if (!(words >> key) || key[0] == '#') continue;
        // Names are found and shown as UTF-8.
        if (std::string bad = writer_names::utf8Problem(line); !bad.empty()) {
            error = "line " + std::to_string(number) + ": " + bad;
            return {};
        }
        if (!applyLine(effect, key, words, error, checked)) {
            // applyLine gives the bare reason; the line number is put in front here, and the first
            // bad line ends the work.
            error = "line " + std::to_string(number) + ": " + error;
            return {};
        }
    }
    std::string out;
    // From here the order of the appends is the file layout. The second of the three leading
    // strings is written empty, as no description line sets it.
    appendName(out, effect.name);
    appendName(out, "");
    appendName(out, effect.sound);
    append(out, effect.flags);
    append(out, effect.kind);
    out += effect.limits;
    out += effect.render;
    append(out, static_cast<std::uint32_t>(effect.layers.size()));
    // Apart from the material record, each layer takes 26868 bytes: 14616 + 12184 + 40 for the
    // blocks, 16 for the tint and 12 for the parameters.
    for (const Layer& layer : effect.layers) {
        out += layer.emission;
        out += layer.life;
        out += layer.atlas;
        if (!appendMaterial(out, layer.texture, layer.blending)) return error = "the material cannot be written", std::string{};
        for (float channel : layer.tint) append(out, channel);
        for (std::uint32_t parameter : layer.parameters) append(out, parameter);
    }
    const std::size_t layers = effect.layers.size();
    // checked governs this read-back as well as the period test in applyLine; without it, neither
    // is done, but the count and range checks on each line still apply.
    if (checked && !gameReadsBack({{"", out}}, [layers](const writer_output::File& file) { return gameReadsEffect(file, layers); },
                       error))
        return {};
    return out;
}

}  // namespace particle_tools
