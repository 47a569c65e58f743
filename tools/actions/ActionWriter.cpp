/*
 * Checks action source text, compiles it through the game's own reader and writer, and can also
 * produce such text from cell rectangles. The check runs before the reader and stops at the first
 * bad line, because the reader takes some values otherwise than written without complaint. What
 * passes goes from the reader into a SceneActionData and from there to the compiled writer. The
 * text made from rectangles uses the same keys the check knows, but holds no "screen" line, so the
 * caller supplies one ahead of it.
 */
#include "actions/ActionWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

#include "LoggedErrors.h"
#include "WriterNames.h"
#include "WriterNumbers.h"
#include "foundation/DataStream.h"
#include "game/Y3SceneActionData.h"

namespace actions_tools {

namespace {

// "line N: reason" for the first value the game's reader would take
// otherwise than written (it reads numbers by their leading digits), a
// name that is empty or too long, and a second screen of a name or action
// of a name in its screen (the reader keeps the first); empty otherwise.
std::string sourceProblem(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    std::set<std::string> screens, actions;
    std::string screen;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A CRLF file leaves the CR on the line, and the trim below takes only blanks and tabs: a
        // row of 256 cells would count 257 characters and be refused.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key)) continue;
        std::string value;
        std::getline(words >> std::ws, value);
        // For a value of blanks only the search gives npos, and npos + 1 is 0, so the whole value
        // goes. Blanks inside a name stay.
        value.erase(value.find_last_not_of(" \t") + 1);
        const auto at = [&](const std::string& reason) { return "line " + std::to_string(number) + ": " + reason; };
        // Names are found and shown as UTF-8.
        if (key[0] != '#')
            if (std::string bad = writer_names::utf8Problem(line); !bad.empty()) return at(bad);
        // "d" and at least two digits, as in d00 or d191; d5 matches no branch here and is left to
        // the reader.
        const bool row = key.size() >= 3 && key[0] == 'd' &&
                         key.find_first_not_of("0123456789", 1) == std::string::npos;
        if (row) {
            // The reader takes a row's first 256 characters: a row of
            // another length, or of another character, is not the one drawn.
            if (value.size() != std::size_t(kActionGridWidth))
                return at("row [" + key + "] holds " + std::to_string(value.size()) + " characters: a row is " +
                          std::to_string(kActionGridWidth) + " cells, each X or .");
            // The column counts from 0. Continuation bytes (10xxxxxx) are gathered so the message
            // shows a whole character: for C3 A9 the length becomes 2.
            const std::size_t other = value.find_first_not_of("X.");
            std::size_t length = 1;  // the character's bytes
            while (other != std::string::npos && other + length < value.size() &&
                   (static_cast<unsigned char>(value[other + length]) & 0xC0) == 0x80)
                ++length;
            if (other != std::string::npos)
                return at("row [" + key + "] holds [" + value.substr(other, length) + "] at column " +
                          std::to_string(other) + ": each cell is X (covered) or . (not)");
        } else if (key == "screen" || key == "grid") {
            if (value.empty() || value.size() > 127) return at("[" + key + "] takes a name of 1 to 127 bytes");
            if (key == "screen") {
                if (!screens.insert(value).second) return at("a second screen named [" + value + "]");
                screen = value;
                // Action names need to differ only within their screen, so each new screen starts
                // with none.
                actions.clear();
            } else if (!actions.insert(value).second) {
                return at("a second action named [" + value + "] in screen [" + screen + "]");
            }
        } else if (key == "order" || key == "help.x" || key == "help.y") {
            std::int32_t whole = 0;
            if (!writer_numbers::readWhole(value, whole))
                return at("[" + key + "] takes a whole number from -2147483648 to 2147483647, not [" + value + "]");
        } else if (key == "flags") {
            std::int32_t whole = 0;
            if (!writer_numbers::readWhole(value, whole, 0, INT32_MAX))
                return at("[flags] takes a whole number from 0 to 2147483647, not [" + value + "]");
        } else if (key.rfind("color.", 0) == 0) {
            // Hides the line counter of the loop, but the lambda above was bound to that counter,
            // so the message still names the line.
            float number = 0.0f;
            if (!writer_numbers::readNumber(value, number))
                return at("[" + key + "] takes a number a float holds, not [" + value + "]");
        }
    }
    return {};
}

}  // namespace

// Without error, neither the check nor the reader's reports stop the compilation. When the writer
// fails the result is empty and error stays empty too, so callers must look at both.
std::string compileActionSource(std::string_view text, const char* fileName, std::string* error) {
    if (error && !(*error = sourceProblem(text)).empty()) return {};
    std::string copy(text);
    MemoryStream source(copy.data(), static_cast<std::int32_t>(copy.size()));
    SceneActionData data;
    const LoggedErrors logged;
    readSceneActionSource(source, data, fileName);
    if (error && !(*error = logged.text()).empty()) {
        // The reader's reports, each naming the line it stopped at.
        error->erase(0, 2);
        return {};
    }
    MemoryStream compiled(true);
    if (writeSceneActions(data, compiled) < 0) return {};
    // The size is passed because compiled bytes may include zeros.
    return std::string(reinterpret_cast<const char*>(compiled.data()), static_cast<std::size_t>(compiled.size()));
}

std::string actionSourceText(const std::string& name, int order, int helpX, int helpY, const float* colour,
                             unsigned flags, const CellRect* rects, int rectCount) {
    std::vector<std::string> rows(kActionGridHeight, std::string(kActionGridWidth, '.'));
    for (int i = 0; i < rectCount; ++i) {
        const CellRect& r = rects[i];
        // Clipping keeps the indices inside the rows: x from -3 to 2 covers columns 0 to 2. A
        // rectangle whose end lies before its start covers nothing, and overlapping ones simply
        // merge.
        for (int y = std::max(r.y0, 0); y <= std::min(r.y1, kActionGridHeight - 1); ++y)
            for (int x = std::max(r.x0, 0); x <= std::min(r.x1, kActionGridWidth - 1); ++x)
                rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = 'X';
    }
    char line[64];
    std::string text = "grid " + name + "\n";
    text += "order " + std::to_string(order) + "\n";
    text += "help.x " + std::to_string(helpX) + "\nhelp.y " + std::to_string(helpY) + "\n";
    const char* const keys[3] = {"color.r", "color.g", "color.b"};
    for (int i = 0; i < 3; ++i) {
        // %g keeps six significant digits, so 0.1234567 is written as 0.123457. A null colour
        // gives black.
        std::snprintf(line, sizeof(line), "%s %g\n", keys[i], colour ? static_cast<double>(colour[i]) : 0.0);
        text += line;
    }
    // Flags above 2147483647 are written as they are, but sourceProblem refuses them.
    text += "flags " + std::to_string(flags) + "\n";
    for (int y = 0; y < kActionGridHeight; ++y) {
        // Padding to two digits gives d00 and d05, the shortest row key sourceProblem recognises;
        // later rows run on to three digits.
        std::snprintf(line, sizeof(line), "d%02i ", y);
        text += line + rows[static_cast<std::size_t>(y)] + "\n";
    }
    return text;
}

}  // namespace actions_tools
