// Fuzz target of the path-finding grid files: the bytes are read as a
// ".grid" model container; a grid that loads must write back to the same
// bytes and keep its links inside the rows, and searches between a few of
// its cells must give node lists of valid cells from the start, the same
// as the literal form of the search.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "control/Grid.h"
#include "control/PathSearchReference.h"
#include "control/Y3ModelGrid.h"
#include "foundation/DataStream.h"
#include "fuzz/FuzzTarget.h"
#include "grid/GridWriter.h"

namespace fuzzing {

int fuzzGrid(const std::uint8_t* data, std::size_t size) {
    // Inputs over 1 MiB (1,048,576 bytes) count as passed without being read, which also keeps the
    // size well inside the int32 the stream takes.
    if (size > (1u << 20)) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    MemoryStream in(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    std::unique_ptr<Y3Model> model;
    const std::int32_t result = Y3Model::readFromStream(in, model, "grid_fuzz");
    // The result is tested first because a refused file must leave no model to ask for its kind. A
    // container that loads as another kind of model is not a fault: it is released and the input
    // ends here.
    if (result < 0 || model->kind() != kModelKindGrid) {
        fuzzCheck(result >= 0 || model == nullptr, "grid: a refused file left a model");
        if (model) model->release();
        forgetLog();
        return 0;
    }
    Y3GridData& grid = static_cast<Y3ModelGrid&>(*model).grid;
    fuzzCheck(grid.checkLinks("grid_fuzz"), "grid: an accepted grid has links outside its rows");
    fuzzCheck(std::isfinite(grid.cellSize) && grid.cellSize > 0.0f, "grid: an accepted cell size is not positive");
    // A nearest-cell request a little off the grid ends within its rings.
    const float away[3] = {-8.0f * grid.cellSize, 0.0f, -8.0f * grid.cellSize};
    const float anyDirection[3] = {0.0f, 0.0f, 0.0f};
    grid.findNearestCell(away, anyDirection, -1.0f);
    MemoryStream out;
    // Only the first result bytes are compared, so input left over after the model is allowed.
    // This runs before the searches, since setBlocked() below changes the grid.
    fuzzCheck(model->writeToStream(out, "grid_fuzz") == result &&
                  std::string(reinterpret_cast<const char*>(out.data()), std::size_t(out.size())) ==
                      bytes.substr(0, std::size_t(result)),
              "grid: the grid does not write back to the bytes read");

    std::vector<std::uint32_t> cells;
    for (std::int32_t r = 0; r < grid.rowCount() && cells.size() < 4096; ++r)
        for (std::size_t c = 0; c < grid.rows[std::size_t(r)].cells.size() && cells.size() < 4096; ++c)
            cells.push_back(gridNodeId(r, std::int32_t(c)));
    if (!cells.empty()) {
        const bool small = grid.cellCount() <= 4096;
        const float limits[] = {0.0f, 3.0f * grid.cellSize, -1.0f, 1e30f};
        for (std::size_t i = 0; i < 4; ++i) {
            // The start comes from the input's length and the goal from its middle byte, so a run
            // repeats exactly. With 50 cells, a size of 100 and a middle byte of 7, pass 1 starts
            // at 8019 % 50 = 19 and aims for 104736 % 50 = 36.
            const std::uint32_t start = cells[(i * 7919u + size) % cells.size()];
            const std::uint32_t goal = cells[(i * 104729u + std::size_t(data[size / 2])) % cells.size()];
            // From the third pass on the middle cell is blocked, and it is not freed again, so the
            // last two searches both run with it. It may be the start or the goal itself.
            if (i == 2) grid.setBlocked({cells[cells.size() / 2]}, true);
            std::vector<std::uint32_t> path;
            const std::int32_t count = findPath(grid, start, goal, path, limits[i]);
            // A goal that cannot be reached still has to give a path holding at least the start;
            // whether the path ends at the goal is not checked.
            fuzzCheck(count >= 1 && std::size_t(count) == path.size() && path.front() == start,
                      "grid: a search between valid cells gave no path from the start");
            fuzzCheck(std::all_of(path.begin(), path.end(), [&](std::uint32_t id) { return grid.valid(id); }),
                      "grid: a path names a cell outside the rows");
            // The literal search runs only on grids of at most 4096 cells, and must agree cell for
            // cell, not just in length.
            if (small) {
                std::vector<std::uint32_t> literal;
                path_reference::findPath(grid, start, goal, literal, limits[i]);
                fuzzCheck(literal == path, "grid: the search differs from its literal form");
            }
        }
    }
    model->release();
    forgetLog();
    return 0;
}

void seedGrid(std::vector<std::string>& out) {
    const char* const texts[] = {
        "cell 2\norigin -3\nheight -1 16\nreserved 1 2 3\nfloor 0\n|...\n|.#.\nfloor 4\n|.#.\n",
        "cell 1\nfloor 0\n|\n|  \n|\n",
        "climb 0.6\nfloor 0 step 0.5\n|21\n|00\nfloor 1\n|\n|.\n",
    };
    std::vector<std::string> files;
    for (const char* text : texts) {
        Y3GridData grid;
        std::string error;
        if (grid_tools::parseGridDescription(text, grid, error)) files.push_back(grid_tools::gridFileBytes(grid));
    }
    const grid_tools::GridShape shapes[] = {{16, 16, 30, 2, false, 3}, {15, 15, 0, 1, true, 4}};
    for (const grid_tools::GridShape& shape : shapes) {
        Y3GridData grid;
        std::string error;
        if (grid_tools::parseGridDescription(grid_tools::sampleGridText(shape), grid, error))
            files.push_back(grid_tools::gridFileBytes(grid));
    }
    for (const std::string& file : files) {
        out.push_back(file);
        out.push_back(file.substr(0, file.size() / 2));
        std::string flipped = file;
        // Flips one bit in every 37th byte from offset 74: bit 2 at 74, bit 7 at 111, bit 4 at
        // 148. The first 74 bytes stay as written, and a file no longer than that gives a plain
        // copy.
        for (std::size_t at = 74; at < flipped.size(); at += 37) flipped[at] = char(flipped[at] ^ (1 << (at % 8)));
        out.push_back(flipped);
    }
}

// The save record of a grid object: an accepted record has a progress
// from 0, writes back to the bytes read, and a route of points alone (no
// grid data behind it) is followed from a few places without leaving its
// points.
int fuzzGridRecord(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    MemoryStream in(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    GridRecord record;
    const std::int32_t result = record.read(in);
    if (result >= 0) {
        fuzzCheck(record.progress >= 0, "gridrecord: an accepted progress is negative");
        fuzzCheck(record.points.size() % 3 == 0 && (record.nodes.empty() || record.points.empty()),
                  "gridrecord: points beside nodes, or a cut point");
        // The grid's name is a C string: stored bytes after a NUL in it are
        // not kept, and such a record writes back without them.
        std::uint16_t stored = 0;
        std::memcpy(&stored, bytes.data(), 2);
        const std::size_t kept = std::strlen(record.gridName);
        // A stored length of 6 over the bytes ab, NUL, cde keeps 2 and drops 4: four bytes go from
        // offset 4 on, the length field becomes 2, and the write must be 4 bytes shorter than the
        // read.
        const std::size_t dropped = stored - kept;
        MemoryStream out;
        const std::int32_t written = record.write(out);
        const std::string writtenBytes(reinterpret_cast<const char*>(out.data()), std::size_t(out.size()));
        std::string expected = bytes.substr(0, std::size_t(result));
        expected.erase(2 + kept, dropped);
        expected[0] = char(kept & 0xFF);
        expected[1] = char(kept >> 8);
        fuzzCheck(written == result - std::int32_t(dropped) && writtenBytes == expected,
                  "gridrecord: the record does not write back to the bytes read");
        if (record.nodes.empty() && (record.flags & kGridRoutePresent)) {
            std::unique_ptr<Grid> grid(Grid::create(nullptr, 0, "grid_fuzz", nullptr));
            // Grid derives from GridRecord, so the assignment replaces only that base part and
            // leaves the rest as create() set it up.
            static_cast<GridRecord&>(*grid) = record;
            // The flags came from the input, so the registered bit may be set although this grid
            // was made just here; it is cleared before update() can see it.
            grid->flags &= ~kGridRegistered;
            const float places[][3] = {{0.0f, 0.0f, 0.0f}, {5.0f, 0.0f, -3.0f}, {-1e6f, 0.0f, 1e6f}};
            for (const auto& place : places) grid->update(place);
        }
    }
    forgetLog();
    return 0;
}

void seedGridRecord(std::vector<std::string>& out) {
    const auto record = [&](std::uint32_t flags, std::vector<std::uint32_t> nodes, std::int32_t progress,
                            std::vector<float> points) {
        GridRecord grid;
        std::snprintf(grid.gridName, sizeof(grid.gridName), "%s", "walker");
        grid.flags = flags;
        grid.nodes = std::move(nodes);
        grid.progress = progress;
        grid.points = std::move(points);
        MemoryStream stream;
        if (grid.write(stream) >= 0)
            out.emplace_back(reinterpret_cast<const char*>(stream.data()), std::size_t(stream.size()));
    };
    record(kGridRoutePresent, {}, 0, {0, 0, 0, 1, 0, 0, 2, 0, 1, 3, 0, 2, 4, 0, 2, 5, 0, 2});
    // Two points (six floats) with a progress of 4, and below it a route marked present that has
    // no points at all.
    record(kGridRoutePresent, {}, 4, {0, 0, 0, 1, 0, 0});
    record(kGridRoutePresent, {}, 0, {});
    // With nodes present this record is only read and written back; fuzzGridRecord() follows
    // routes made of points alone.
    record(kGridRoutePresent | kGridRegistered, {gridNodeId(0, 0), gridNodeId(0, 1), gridNodeId(1, 1)}, 2, {});
    record(0, {}, 0, {});
}

}  // namespace fuzzing
