// How every writer takes the names and texts of its source: as UTF-8, the
// way the game shows and finds them. A word that is not well-formed UTF-8
// is refused at its line, whichever name or text it stands for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "WriterOutput.h"

namespace writer_names {

// "[word] is not UTF-8" for the first blank-separated word of the text
// that is not well-formed UTF-8; empty when the text is.
inline std::string utf8Problem(std::string_view text) {
    const std::size_t bad = writer_output::malformedUtf8(text);
    if (bad == std::string_view::npos) return {};
    const std::size_t before = text.find_last_of(" \t", bad);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = text.find_first_of(" \t\r", bad);
    return "[" + std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)) +
           "] is not UTF-8";
}

// utf8Problem of a source line that states something: a blank line and a
// comment (its first word starts with "#") name nothing.
inline std::string statementProblem(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') return {};
    return utf8Problem(line);
}

}  // namespace writer_names
