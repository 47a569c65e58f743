/*
 * Turns a line-based rain description into the two files of a rain map. A first pass reads the
 * lines into settings, a grid, ground rectangles and forced index entries, and stops at the first
 * bad line. The second pass samples the ground under 400 drops in each grid cell, and a cell that
 * meets ground gets a segment of drop vertices and a number in the index table. Forced entries are
 * applied last, once the number of segments is known. Random values come from one seeded
 * generator, so the order of the draws is part of the result.
 */
#include "rain/RainWriter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "WriterNames.h"
#include "WriterNumbers.h"

namespace rain_tools {

namespace {

// Ten by ten unit squares with two by two drops in each. The loops in putCell and writeRainFiles
// spell out the same 10, 10, 2, 2 and must change with it.
constexpr int kDrops = 400;
// Marks a drop without ground. putCell decodes it like other heights, which puts such a drop at y
// = -1000.
constexpr std::int16_t kMissing = -32000;
constexpr std::uint32_t kStreamMagic = 0x89EFA012u;
constexpr std::uint32_t kDropFormat = 16;

// The 91 settings words in their stored order.
struct Settings {
    // A numbered field such as setting7 carries its zero-based word position. The 27 numbers and
    // two names of 32 words each make up the 91.
    float sizeMin = 0.2f, sizeMax = 0.5f;
    std::int32_t phaseBase = 16, framesUsed = 3, framesInStrip = 4;
    float dropPass[2] = {0.15f, 0.1f};
    std::int32_t setting7 = 0, phaseScale = 50;
    float dropColour[3] = {0.6f, 0.6f, 0.6f};
    float setting12 = 0.3f;
    float ripplePass[3] = {0.2f, 8.0f, 15.0f};
    std::int32_t rippleSpeed = 4;
    float rippleColour[3] = {0.05f, 0.05f, 0.05f};
    float setting20 = 2.0f;
    float bounds[6] = {-100.0f, -100.0f, -100.0f, 100.0f, 100.0f, 100.0f};
    std::string dropTexture = "p_liquid_splat", rippleTexture = "p_spark_tail";
};

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void putI(std::string& out, std::int32_t v) { put32(out, std::uint32_t(v)); }
// Copies the bit pattern, so the float is stored exactly and not converted to an integer.
void putF(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(out, bits);
}
// A fixed field of 128 bytes. At most 127 are copied, so a zero remains at the end.
void putName(std::string& out, const std::string& name) {
    std::string field(128, '\0');
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 127), field.begin());
    out += field;
}

// The order of these calls is the file format. Fields are written one by one because the struct
// holds std::string members and cannot be copied out as raw bytes.
std::string settingsBytes(const Settings& s) {
    std::string out;
    putF(out, s.sizeMin);
    putF(out, s.sizeMax);
    putI(out, s.phaseBase);
    putI(out, s.framesUsed);
    putI(out, s.framesInStrip);
    putF(out, s.dropPass[0]);
    putF(out, s.dropPass[1]);
    putI(out, s.setting7);
    putI(out, s.phaseScale);
    for (float v : s.dropColour) putF(out, v);
    putF(out, s.setting12);
    for (float v : s.ripplePass) putF(out, v);
    putI(out, s.rippleSpeed);
    for (float v : s.rippleColour) putF(out, v);
    putF(out, s.setting20);
    for (float v : s.bounds) putF(out, v);
    putName(out, s.dropTexture);
    putName(out, s.rippleTexture);
    return out;
}

// Heights are stored in steps of 1/32, cut toward zero: 1.99 gives 63.68, is stored as 63 and
// comes back as 1.96875. The clamp comes before the cast, so 2000 becomes 32767, about 1024, and
// does not wrap.
std::int16_t heightCode(float height) {
    if (!std::isfinite(height)) return kMissing;
    return std::int16_t(std::clamp(std::trunc(height * 32.0f), -32768.0f, 32767.0f));
}

// One cell's drop stream record: magic, format, count, then 1,600 vertices
// of position, normal (phase, 1, 0), corner offset and (u, cycle length).
void putCell(std::string& out, const Settings& s, float baseX, float baseZ, const std::int16_t* heights,
             std::mt19937& random) {
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    put32(out, kStreamMagic);
    put32(out, kDropFormat);
    put32(out, kDrops * 4);
    // At least 1, since framesUsed is a divisor in the modulo below and strip divides the frame
    // numbers.
    const int framesUsed = std::max(s.framesUsed, 1);
    const float strip = float(std::max(s.framesInStrip, 1));
    // The first two corners are the left edge and the last two the right, which is what the choice
    // between u0 and u1 by v < 2 relies on.
    static const float kCorners[4][2] = {{-0.5f, 1.0f}, {-0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, 1.0f}};
    int drop = 0;
    for (int c = 0; c < 10; ++c)
        for (int d = 0; d < 10; ++d)
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b, ++drop) {
                    // Separate declarators are evaluated from left to right, so the draws keep a
                    // fixed order. Adding or moving a draw changes the drops that follow for the
                    // same seed.
                    const float r1 = unit(random), r2 = unit(random), r3 = unit(random), r4 = unit(random);
                    // Scatters the drop by up to a quarter unit around its grid point: with c = 3
                    // and a = 1 it lies between 3.25 and 3.75 from the base. Drops at the low edge
                    // can therefore fall slightly outside the cell.
                    const float x = baseX + float(c) + 0.5f * float(a) + 0.5f * r1 - 0.25f;
                    const float z = baseZ + float(d) + 0.5f * float(b) + 0.5f * r2 - 0.25f;
                    // heights was filled by loops in the same c, d, a, b order, so drop finds its
                    // own sample. The height belongs to the grid point, not to the scattered
                    // position.
                    const float y = float(heights[drop]) / 32.0f;
                    const float size = s.sizeMin + r3 * (s.sizeMax - s.sizeMin);
                    // Larger drops have longer cycles: with the default settings a size of 0.2
                    // gives 26 and 0.5 gives 41. The phase is a random share of that length.
                    const float length = float(s.phaseScale) * size + float(s.phaseBase);
                    const float phase = r4 * length;
                    const int frame = int(random() % std::uint32_t(framesUsed));
                    // The frame's slice of the strip: frame 2 in a strip of 4 runs from 0.5 to
                    // 0.75.
                    const float u0 = float(frame) / strip, u1 = float(frame + 1) / strip;
                    // The four vertices share all but the corner and u. Ten floats each make
                    // 64,000 bytes a cell, after 12 bytes of header.
                    for (int v = 0; v < 4; ++v) {
                        putF(out, x);
                        putF(out, y);
                        putF(out, z);
                        putF(out, phase);
                        putF(out, 1.0f);
                        putF(out, 0.0f);
                        putF(out, kCorners[v][0]);
                        putF(out, kCorners[v][1]);
                        putF(out, v < 2 ? u0 : u1);
                        putF(out, length);
                    }
                }
}

// One value of a line: a number written whole, or a word.
template <class T>
bool readValue(std::istringstream& line, T& value) {
    // The type of the variable picks the reader. Words end at a blank, so a texture name cannot
    // contain one.
    if constexpr (std::is_floating_point_v<T>)
        return writer_numbers::nextNumber(line, value);
    else if constexpr (std::is_integral_v<T>)
        return writer_numbers::nextWhole(line, value);
    else
        return static_cast<bool>(line >> value);
}

// The line's values, and nothing after them.
template <class... T>
bool readAll(std::istringstream& line, T&... values) {
    // The fold reads from left to right and stops at the first failure, which may leave earlier
    // values already changed; callers give up on the whole text then.
    return (readValue(line, values) && ...) && writer_numbers::atEnd(line);
}

}  // namespace

// A bad line returns before out is touched. A bad forced entry shows up later, when out.header is
// already new and out.data is still as it was.
bool writeRainFiles(std::string_view text, RainFiles& out, std::string& error) {
    Settings s;
    std::string name;
    float origin[3] = {};
    // Without a grid line both stay 0, which gives an empty table and no segments.
    std::int32_t width = 0, height = 0;
    std::uint32_t seed = 1;
    struct Ground {
        float x0, z0, x1, z1, height;
    };
    std::vector<Ground> ground;
    // Each forced index-table entry: its cell, the entry and its line.
    struct Forced {
        // Checked after the cells are built, so the line number is kept for the message.
        std::int64_t at;
        std::int32_t entry;
        int line;
    };
    std::vector<Forced> forced;
    std::istringstream lines{std::string(text)};
    std::string raw;
    int number = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, raw)) {
        ++number;
        // Cuts at the first # anywhere in the line, so a name cannot contain one.
        if (const auto hash = raw.find('#'); hash != std::string::npos) raw.resize(hash);
        // Names are found and shown as UTF-8.
        if (std::string bad = writer_names::statementProblem(raw); !bad.empty()) return fail(bad);
        std::istringstream line(raw);
        std::string key;
        if (!(line >> key)) continue;
        bool ok = true;
        if (key == "name") {
            // The name is the rest of the line, inner blanks included, with the blanks at both
            // ends removed.
            std::getline(line >> std::ws, name);
            while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
            if (name.size() > 127) return fail("a name of more than 127 characters");
        } else if (key == "origin") {
            ok = readAll(line, origin[0], origin[1], origin[2]);
        } else if (key == "grid") {
            // The product is taken in 64 bits, because two large 32-bit sides could overflow
            // before the comparison.
            ok = readAll(line, width, height) && width >= 1 && height >= 1 && std::int64_t(width) * height <= 65536;
            if (!ok) return fail("a grid is 1 to 65536 cells, at least 1 along each axis");
        } else if (key == "seed") {
            ok = readAll(line, seed);
        } else if (key == "dropsize") {
            ok = readAll(line, s.sizeMin, s.sizeMax) && s.sizeMin > 0.0f && s.sizeMin <= s.sizeMax;
            if (!ok) return fail("drop sizes are above 0, the first at most the second");
        } else if (key == "phase") {
            ok = readAll(line, s.phaseBase, s.phaseScale);
        } else if (key == "frames") {
            // The frames a drop takes lie in its strip.
            ok = readAll(line, s.framesUsed, s.framesInStrip) && s.framesUsed >= 1 &&
                 s.framesUsed <= s.framesInStrip;
            if (!ok) return fail("frames: at least 1 used, and no more than the strip holds");
        } else if (key == "droppass") {
            ok = readAll(line, s.dropPass[0], s.dropPass[1]);
        } else if (key == "dropcolour") {
            ok = readAll(line, s.dropColour[0], s.dropColour[1], s.dropColour[2]);
        } else if (key == "ripplepass") {
            ok = readAll(line, s.ripplePass[0], s.ripplePass[1], s.ripplePass[2]);
        } else if (key == "ripplespeed") {
            ok = readAll(line, s.rippleSpeed);
        } else if (key == "ripplecolour") {
            ok = readAll(line, s.rippleColour[0], s.rippleColour[1], s.rippleColour[2]);
        } else if (key == "extra") {
            ok = readAll(line, s.setting7, s.setting12, s.setting20);
        } else if (key == "bounds") {
            ok = readAll(line, s.bounds[0], s.bounds[1], s.bounds[2], s.bounds[3], s.bounds[4], s.bounds[5]);
        } else if (key == "textures") {
            // The same limit as in putName, so a texture name that gets through is not cut.
            ok = readAll(line, s.dropTexture, s.rippleTexture) && s.dropTexture.size() <= 127 &&
                 s.rippleTexture.size() <= 127;
        } else if (key == "cell") {
            std::int32_t x = 0, z = 0;
            float h = 0.0f;
            ok = readAll(line, x, z, h);
            if (ok && !(x >= 0 && z >= 0 && x < width && z < height))
                return fail("cell " + std::to_string(x) + " " + std::to_string(z) + " lies outside the grid of " +
                            std::to_string(width) + " x " + std::to_string(height) + " cells (above it)");
            // The cell becomes a rectangle in world units at once, using the origin read so far,
            // so the origin line belongs above its cells. With the origin at 0, cell 2 covers 20
            // to 30.
            const float x0 = origin[0] + 10.0f * float(x), z0 = origin[2] + 10.0f * float(z);
            if (ok) ground.push_back({x0, z0, x0 + 10.0f, z0 + 10.0f, h});
        } else if (key == "box") {
            Ground g{};
            ok = readAll(line, g.x0, g.z0, g.x1, g.z1, g.height);
            if (ok) ground.push_back(g);
        } else if (key == "index") {
            std::int32_t x = 0, z = 0, entry = 0;
            ok = readAll(line, x, z, entry) && x >= 0 && z >= 0 && x < width && z < height;
            // Cells are numbered row by row: on a grid 4 wide, x = 1 and z = 2 give 9.
            if (ok) forced.push_back({std::int64_t(z) * width + x, entry, number});
        } else {
            return fail("unknown key \"" + key + "\"");
        }
        if (!ok) return fail("bad values for \"" + key + "\"");
    }

    out.header.clear();
    // A two-byte length, low byte first, then the name without padding, unlike the texture names.
    const auto length = std::uint16_t(name.size());
    out.header.push_back(char(length & 0xFF));
    out.header.push_back(char(length >> 8));
    out.header += name;
    out.header += settingsBytes(s);

    std::vector<std::int32_t> table(std::size_t(width) * std::size_t(height), -1);
    std::string segments;
    std::uint32_t segmentCount = 0;
    // One generator serves the whole map, and cells without ground draw nothing from it. Adding
    // ground to one cell therefore changes the drops of the cells after it.
    std::mt19937 random(seed);
    for (std::int32_t z = 0; z < height; ++z)
        for (std::int32_t x = 0; x < width; ++x) {
            const float baseX = origin[0] + 10.0f * float(x), baseZ = origin[2] + 10.0f * float(z);
            std::int16_t heights[kDrops];
            bool any = false;
            int i = 0;
            for (int c = 0; c < 10; ++c)
                for (int d = 0; d < 10; ++d)
                    for (int a = 0; a < 2; ++a)
                        for (int b = 0; b < 2; ++b, ++i) {
                            const float px = baseX + float(c) + 0.5f * float(a);
                            const float pz = baseZ + float(d) + 0.5f * float(b);
                            bool found = false;
                            float best = 0.0f;
                            // The highest rectangle over the point wins. The found flag lets the
                            // first one count even when its height is below the initial 0. Upper
                            // edges are excluded, so a point on the border of two adjoining cells
                            // belongs to one of them.
                            for (const Ground& g : ground)
                                if (px >= g.x0 && px < g.x1 && pz >= g.z0 && pz < g.z1 && (!found || g.height > best)) {
                                    best = g.height;
                                    found = true;
                                }
                            heights[i] = found ? heightCode(best) : kMissing;
                            any = any || found;
                        }
            if (!any) continue;
            // Segments are numbered in the order they are appended: on a row of three cells with
            // ground in the first and last, the table reads 0, -1, 1.
            table[std::size_t(z) * std::size_t(width) + std::size_t(x)] = std::int32_t(segmentCount++);
            putCell(segments, s, baseX, baseZ, heights, random);
        }
    // An entry names one of the segments (the cells with ground), or -1
    // for none: the game refuses a table that names another.
    for (const Forced& f : forced) {
        if (f.entry < -1 || f.entry >= std::int32_t(segmentCount)) {
            // Points number back at the index line, since the loop above left it at the last line
            // of the text.
            number = f.line;
            return fail("index entry " + std::to_string(f.entry) + " names no segment: the map has " +
                        std::to_string(segmentCount) + " (one a cell with ground, from 0), or -1 for none");
        }
        // Replaces the entry but leaves the segments alone, so two cells can share one and a
        // segment can go unused. Of two entries for one cell, the later wins.
        table[std::size_t(f.at)] = f.entry;
    }

    out.data.clear();
    putI(out.data, width);
    putI(out.data, height);
    for (float v : origin) putF(out.data, v);
    put32(out.data, std::uint32_t(table.size()));
    for (std::int32_t entry : table) putI(out.data, entry);
    // The count stands before the segments but is known only after the last cell, which is why
    // they were collected in a string of their own.
    put32(out.data, segmentCount);
    out.data += segments;
    return true;
}

}  // namespace rain_tools
