#include "grid/GridWriter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iomanip>
#include <random>
#include <sstream>
#include <vector>

#include "WriterOutput.h"
#include "WriterNumbers.h"
#include "control/ControlSettings.h"
#include "control/Y3ModelGrid.h"
#include "foundation/DataStream.h"

namespace grid_tools {

namespace {

struct MapLine {
    std::int32_t number;  // the line of the source
    std::string cells;
};

struct Floor {
    float y = 0.0f;
    float step = 0.0f;
    std::int32_t number = 0;  // its "floor" line
    std::vector<MapLine> lines;
};

struct Settings {
    float cellSize = 1.0f;
    std::int32_t origin = 0;
    std::int32_t firstColumn = 0;
    float base = 0.0f;
    float scale = 32.0f;
    float climb = 1.0f;
    std::int32_t climbLine = 0;  // 0: the default
    std::int32_t heightLine = 0;
    std::uint16_t reserved[3] = {};
};

struct Placed {
    std::int32_t column;
    float y;  // world height as the grid gives it back
    GridCell cell;
    std::int32_t line;  // its map line
    double written;     // its height as the source writes it
};

// The height between two cells as the source writes them, and whether it
// is no more than a limit. The stored heights are rounded to the height
// unit, so a step read back from them can exceed a climb written equal to
// it; the written heights differ from it only by the floats they are read
// into.
double stepBetween(const Placed& a, const Placed& b) { return std::fabs(a.written - b.written); }
bool withinStep(const Placed& a, const Placed& b, float limit) {
    const double scale = std::max({1.0, std::fabs(a.written), std::fabs(b.written)});
    return stepBetween(a, b) <= static_cast<double>(limit) + 4.0 * FLT_EPSILON * scale;
}

bool fail(std::string& error, std::int32_t line, const std::string& what) {
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// The height value of a world height, false when it lies outside the
// range of the "height" line (a stored value would be cut to its end).
bool heightValue(const Settings& s, float y, std::uint16_t& out) {
    const float unit = s.scale * kGridHeightFactor;
    const double value = std::round(static_cast<double>(y - s.base) / static_cast<double>(unit));
    if (!(value >= 0.0 && value <= static_cast<double>(kGridMaxCount))) return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

// "0.5" for a height in messages (a stored height's rounding left out).
std::string heightText(float value) {
    std::ostringstream text;
    text << std::setprecision(4) << value;
    return text.str();
}

// The index of the cell in cells (sorted by column, then height) at column
// whose height is nearest p's, within the climb; -1 when none. A binary
// search finds the column's run: the link pass stays linear in the cells.
std::int32_t nearest(const std::vector<Placed>& cells, std::int32_t column, const Placed& p, float climb) {
    const auto first = std::lower_bound(cells.begin(), cells.end(), column,
                                        [](const Placed& q, std::int32_t c) { return q.column < c; });
    std::int32_t found = -1;
    double bestStep = 0.0;
    for (auto it = first; it != cells.end() && it->column == column; ++it) {
        const double step = stepBetween(*it, p);
        if (withinStep(*it, p, climb) && (found < 0 || step < bestStep)) {
            found = static_cast<std::int32_t>(it - cells.begin());
            bestStep = step;
        }
    }
    return found;
}

// The columns of a map row: one a character, a character that is not a
// byte of its own (UTF-8 of more than one byte) one column without a cell.
std::vector<char> mapColumns(const std::string& cells) {
    std::vector<char> columns;
    columns.reserve(cells.size());
    for (const char c : cells) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            columns.push_back(c);
        else if ((byte & 0xC0) != 0x80)
            columns.push_back(' ');
    }
    return columns;
}

}  // namespace

bool parseGridDescription(std::string_view text, Y3GridData& out, std::string& error, std::string* note) {
    Settings s;
    std::vector<Floor> floors;
    std::istringstream lines{std::string(text)};
    std::string line;
    std::int32_t number = 0;
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '|') {
            if (floors.empty()) return fail(error, number, "a map row before any \"floor\" line");
            // Each character is a column: bytes that are no characters
            // would shift the row's cells.
            if (writer_output::malformedUtf8(line) != std::string::npos)
                return fail(error, number, "the map row is not UTF-8");
            floors.back().lines.push_back({number, line.substr(1)});
            continue;
        }
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        using writer_numbers::nextNumber;
        using writer_numbers::nextWhole;
        bool ok = true;
        if (key == "cell") {
            ok = nextNumber(words, s.cellSize);
            // A cell of no size (or less) makes no grid at all.
            if (ok && !(s.cellSize > 0.0f) && writer_numbers::atEnd(words))
                return fail(error, number, "bad \"cell\" line: a cell's size is a number above 0");
        } else if (key == "origin") {
            ok = nextWhole<std::int32_t>(words, s.origin, INT16_MIN, INT16_MAX);
        } else if (key == "column") {
            ok = nextWhole<std::int32_t>(words, s.firstColumn, INT16_MIN, INT16_MAX);
        } else if (key == "height") {
            ok = nextNumber(words, s.base) && nextNumber(words, s.scale);
            // No range above the base holds no height: every cell would
            // stand at the base, wherever its floor lies.
            if (ok && !(s.scale > 0.0f) && writer_numbers::atEnd(words))
                return fail(error, number, "bad \"height\" line: the range above the base is a number above 0");
            s.heightLine = number;
        } else if (key == "climb") {
            ok = nextNumber(words, s.climb);
            // A negative climb links no cell: every walk would end where
            // it starts.
            if (ok && !(s.climb >= 0.0f) && writer_numbers::atEnd(words))
                return fail(error, number, "bad \"climb\" line: the climb is a number of 0 or more");
            s.climbLine = number;
        } else if (key == "reserved") {
            ok = nextWhole(words, s.reserved[0]) && nextWhole(words, s.reserved[1]) && nextWhole(words, s.reserved[2]);
        } else if (key == "floor") {
            Floor floor;
            floor.number = number;
            ok = nextNumber(words, floor.y);
            std::string word;
            if (ok && words >> word) ok = word == "step" && nextNumber(words, floor.step);
            floors.push_back(floor);
        } else {
            return fail(error, number, "unknown keyword \"" + key + "\"");
        }
        // Every word of the line is read: "origin 1 junk" is no origin.
        if (!ok || !writer_numbers::atEnd(words))
            return fail(error, number,
                        "bad \"" + key + "\" line: its values are numbers written whole" +
                            (key == "origin" || key == "column" ? ", whole from -32768 to 32767" : ""));
    }

    std::size_t rowCount = 0;
    for (const Floor& floor : floors) rowCount = std::max(rowCount, floor.lines.size());
    if (rowCount > static_cast<std::size_t>(kGridMaxCount)) return fail(error, number, "more than 32767 rows");
    // The game takes a grid without rows for no grid.
    if (rowCount == 0) return fail(error, number, "the grid has no map rows (\"|\" lines after a \"floor\" line)");

    // The cells of every row, stacked by height within a column.
    std::vector<std::vector<Placed>> rows(rowCount);
    if (note) note->clear();
    Y3GridData grid;
    grid.cellSize = s.cellSize;
    grid.heightBase = s.base;
    grid.heightScale = s.scale;
    const std::string range = "the height range " + heightText(s.base) + " to " + heightText(s.base + s.scale) +
                              (s.heightLine ? " (line " + std::to_string(s.heightLine) + ")" : " (the default)");
    for (const Floor& floor : floors) {
        std::uint16_t value = 0;
        if (!heightValue(s, floor.y, value))
            return fail(error, floor.number, "the floor at " + heightText(floor.y) + " lies outside " + range);
        for (std::size_t r = 0; r < floor.lines.size(); ++r) {
            const MapLine& map = floor.lines[r];
            const std::vector<char> columns = mapColumns(map.cells);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const char mark = columns[c];
                double written = floor.y;
                if (mark >= '0' && mark <= '9')
                    written += static_cast<double>(mark - '0') * static_cast<double>(floor.step);
                else if (mark != '.' && mark != '#')
                    continue;
                const float y = static_cast<float>(written);
                Placed placed{s.firstColumn + static_cast<std::int32_t>(c), 0.0f, GridCell(), map.number, written};
                if (placed.column < INT16_MIN || placed.column > INT16_MAX)
                    return fail(error, map.number, "a column outside 16 bits");
                placed.cell.column = static_cast<std::int16_t>(placed.column);
                if (!heightValue(s, y, placed.cell.height))
                    return fail(error, map.number,
                                "the cell \"" + std::string(1, mark) + "\" at column " + std::to_string(c + 1) +
                                    " (height " + heightText(y) + ") lies outside " + range);
                placed.y = grid.cellHeight(placed.cell);
                if (mark == '#') placed.cell.height |= kGridBlockedBit;
                rows[r].push_back(placed);
            }
        }
    }
    for (std::vector<Placed>& row : rows) {
        std::stable_sort(row.begin(), row.end(), [](const Placed& a, const Placed& b) {
            return a.column != b.column ? a.column < b.column : a.y < b.y;
        });
        if (row.size() > static_cast<std::size_t>(kGridMaxCount))
            return fail(error, number, "a row of more than 32767 cells");
    }

    // A link across a step higher than the characters climb: the search
    // leads them there, and their walk stops at it.
    const float stepHeight = PhysicsSettings{}.chrStepHeight;
    const auto linkStep = [&](const Placed& p, const std::vector<Placed>& to, std::int32_t link) {
        if (link < 0 || !note || !note->empty()) return;
        const Placed& linked = to[static_cast<std::size_t>(link)];
        if (!withinStep(linked, p, stepHeight))
            *note = "line " + std::to_string(p.line) + ": a step of " +
                    heightText(static_cast<float>(stepBetween(linked, p))) + " is linked (climb " +
                    heightText(s.climb) +
                    (s.climbLine ? ", line " + std::to_string(s.climbLine) : ", the default") +
                    "), higher than the characters' step height (chr_step_height, " + heightText(stepHeight) +
                    "): a character's walk stops at it";
    };
    for (std::size_t r = 0; r < rowCount; ++r) {
        std::vector<Placed>& row = rows[r];
        for (std::size_t i = 0; i < row.size(); ++i) {
            Placed& p = row[i];
            p.cell.prevLink = p.cell.nextLink = kGridNoLink;
            p.cell.side = 0;
            if (r > 0) {
                const std::int32_t link = nearest(rows[r - 1], p.column, p, s.climb);
                linkStep(p, rows[r - 1], link);
                if (link >= 0) p.cell.prevLink = static_cast<std::uint16_t>(link);
            }
            if (r + 1 < rowCount) {
                const std::int32_t link = nearest(rows[r + 1], p.column, p, s.climb);
                linkStep(p, rows[r + 1], link);
                if (link >= 0) p.cell.nextLink = static_cast<std::uint16_t>(link);
            }
            const std::int32_t back = nearest(row, p.column - 1, p, s.climb);
            const std::int32_t forward = nearest(row, p.column + 1, p, s.climb);
            linkStep(p, row, back);
            linkStep(p, row, forward);
            const std::int32_t at = static_cast<std::int32_t>(i);
            if ((back >= 0 && at - back > 15) || (forward >= 0 && forward - at > 15))
                return fail(error, number, "row " + std::to_string(r) + ": a side neighbour more than 15 cells away");
            if (back >= 0) p.cell.side = static_cast<std::uint8_t>((at - back) << 4);
            if (forward >= 0) p.cell.side = static_cast<std::uint8_t>(p.cell.side | (forward - at));
        }
    }

    grid.originRow = static_cast<std::int16_t>(s.origin);
    grid.reserved1 = s.reserved[0];
    grid.reserved2 = s.reserved[1];
    grid.reserved3 = s.reserved[2];
    grid.rows.resize(rowCount);
    for (std::size_t r = 0; r < rowCount; ++r)
        for (const Placed& p : rows[r]) grid.rows[r].cells.push_back(p.cell);
    out = std::move(grid);
    return true;
}

std::string gridFileBytes(const Y3GridData& grid) {
    Y3ModelGrid model;
    model.grid.rows = grid.rows;
    model.grid.heightBase = grid.heightBase;
    model.grid.heightScale = grid.heightScale;
    model.grid.originRow = grid.originRow;
    model.grid.reserved1 = grid.reserved1;
    model.grid.reserved2 = grid.reserved2;
    model.grid.reserved3 = grid.reserved3;
    model.grid.cellSize = grid.cellSize;
    // A doubling buffer: grown a page at a time, a large grid's bytes would
    // be copied over again at every page.
    MemoryStream stream(true);
    if (model.writeToStream(stream, "grid") < 0) return {};
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

std::uint32_t nodeAt(const Y3GridData& grid, std::int32_t rowIndex, std::int32_t column, std::int32_t level) {
    if (rowIndex < 0 || rowIndex >= grid.rowCount()) return 0;
    const std::vector<GridCell>& cells = grid.rows[static_cast<std::size_t>(rowIndex)].cells;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (cells[i].column == column && level-- == 0) return gridNodeId(rowIndex, static_cast<std::int32_t>(i));
    return 0;
}

std::string sampleGridText(const GridShape& shape) {
    std::mt19937 random(shape.seed);
    const auto chance = [&](std::int32_t percent) { return static_cast<std::int32_t>(random() % 100) < percent; };
    const std::size_t w = static_cast<std::size_t>(shape.width), h = static_cast<std::size_t>(shape.height);
    std::vector<std::string> ground(h, std::string(w, '.'));
    if (shape.maze) {
        // Rooms at even positions; a depth-first walk opens the walls between them.
        for (std::string& line : ground) line.assign(w, '#');
        const std::size_t rw = (w + 1) / 2, rh = (h + 1) / 2;
        std::vector<bool> seen(rw * rh, false);
        std::vector<std::size_t> stack{0};
        seen[0] = true;
        ground[0][0] = '.';
        while (!stack.empty()) {
            const std::size_t at = stack.back();
            const std::size_t x = at % rw, y = at / rw;
            std::size_t options[4];
            std::size_t count = 0;
            if (x > 0 && !seen[at - 1]) options[count++] = at - 1;
            if (x + 1 < rw && !seen[at + 1]) options[count++] = at + 1;
            if (y > 0 && !seen[at - rw]) options[count++] = at - rw;
            if (y + 1 < rh && !seen[at + rw]) options[count++] = at + rw;
            if (count == 0) {
                stack.pop_back();
                continue;
            }
            const std::size_t to = options[random() % count];
            const std::size_t tx = to % rw, ty = to / rw;
            seen[to] = true;
            ground[ty * 2][tx * 2] = '.';
            ground[y + ty][x + tx] = '.';  // the wall between (sum of the room positions)
            stack.push_back(to);
        }
    } else {
        const char heights[] = {'0', '1', '2'};
        for (std::string& line : ground)
            for (char& mark : line)
                mark = chance(shape.blockedPercent) ? '#' : (shape.floors > 1 ? heights[random() % 3] : '.');
    }
    std::string text = "cell 1\nheight 0 32\nclimb 1\nfloor 0 step 0.5\n";
    for (const std::string& line : ground) text += "|" + line + "\n";
    if (shape.floors > 1) {
        text += "floor 2 step 0.5\n";
        const char heights[] = {'0', '1', '2'};
        for (std::size_t y = 0; y < h; ++y) {
            std::string line(w, ' ');
            for (char& mark : line)
                if (chance(50)) mark = chance(shape.blockedPercent) ? '#' : heights[random() % 3];
            text += "|" + line + "\n";
        }
    }
    return text;
}

}  // namespace grid_tools
