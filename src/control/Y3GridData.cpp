/*
 * Turns the stored rows of cells into a grid that can be queried, and back into bytes.
 * readGridData fills the rows, discards the old search state and ends with checkLinks, on which
 * the four neighbour steps rely: they index rows and cells from stored links with no bounds test
 * of their own. Queries by world point go through columnOf and rowOf to a binary search in one
 * row, so cells must lie in ascending column order. Queries by node id go through decode, which
 * turns away ids that name no cell.
 */
#include "control/Y3GridData.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/DataStream.h"
#include "foundation/Log.h"

namespace {

// readGridData's name defaults to null, and the messages print it with %s, so null becomes an
// empty string here.
const char* shown(const char* name) { return name ? name : ""; }

// trunc(value) as a 32-bit integer; a value out of range (or not a number)
// gives the lowest integer, as the processor's conversion does.
std::int64_t truncated(float value) {
    // Written as a negated range test so that NaN, which fails both comparisons, also takes this
    // branch.
    if (!(value > -2147483649.0f && value < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int64_t>(value);
}

// The extra step below zero keeps the cells on either side of 0 apart: with cell size 2, x = 1
// gives 0 and x = -1 truncates to 0, then becomes -1. The subtraction is done in 64 bits, so it
// cannot overflow even from the lowest 32-bit integer. Only the low 16 bits are kept, so far
// coordinates wrap round: 65536 becomes 0.
std::int16_t gridCoordinate(float value, float cellSize) {
    std::int64_t result = truncated(value * (1.0f / cellSize));
    if (value < 0.0f) result -= 1;
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(result & 0xFFFF));
}

// A count the stream can hold at minSize bytes each, and that node ids can name.
bool countFits(DataStream& stream, std::int32_t count, std::int32_t minSize) {
    // Tested before anything is sized by the count, so a damaged file cannot ask for a huge
    // allocation. With 95 bytes left and 10 bytes a cell, at most 9 cells are accepted.
    return count >= 0 && count <= kGridMaxCount && count <= bytesLeft(stream) / minSize;
}

}  // namespace

// Assigning a fresh workspace gives the vectors' memory back, which clear() would not, and resets
// the counters with them; reserved() is false afterwards.
void PathSearchWorkspace::release() {
    *this = PathSearchWorkspace();
}

std::uint32_t Y3GridData::cellCount() const {
    std::uint32_t count = 0;
    for (const GridRow& row : rows) count += static_cast<std::uint32_t>(row.cells.size());
    return count;
}

// Each half is stored plus 1, so 0x00030002 is row 1, cell 2. A half of 0 becomes 0xFFFF and then
// -1 as a signed value, which the range test refuses; that is how id 0 fails. Both outputs are
// written even when the result is false.
bool Y3GridData::decode(std::uint32_t id, std::int32_t& row, std::int32_t& cell) const {
    row = static_cast<std::int16_t>(static_cast<std::uint16_t>((id & 0xFFFF) - 1));
    cell = static_cast<std::int16_t>(static_cast<std::uint16_t>((id >> 16) - 1));
    return row >= 0 && row < rowCount() && cell >= 0 &&
           cell < static_cast<std::int32_t>(rows[static_cast<std::size_t>(row)].cells.size());
}

const GridCell* Y3GridData::cellOf(std::uint32_t id) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return nullptr;
    return &rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
}

// Shares the const lookup; casting the const away is sound because this overload runs only on a
// grid that is not const.
GridCell* Y3GridData::cellOf(std::uint32_t id) {
    return const_cast<GridCell*>(static_cast<const Y3GridData*>(this)->cellOf(id));
}

std::int16_t Y3GridData::columnOf(float x) const { return gridCoordinate(x, cellSize); }

std::int16_t Y3GridData::rowOf(float z) const { return gridCoordinate(z, cellSize); }

// The mask drops the blocked bit, so blocking a cell does not move it. A full value of 32767 comes
// to about heightScale above heightBase.
float Y3GridData::cellHeight(const GridCell& cell) const {
    float y = static_cast<float>(cell.height & kGridHeightMask) * heightScale;
    y = y * kGridHeightFactor;
    return y + heightBase;
}

bool Y3GridData::cellPosition(std::uint32_t id, float* out) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return false;
    const GridCell& c = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
    // A cell's column is already a world column, while the row is an index and needs originRow
    // added. With cell size 2, column 3 gives x = 7; origin row 10 and row index 1 give z = 23.
    out[0] = (static_cast<float>(c.column) + 0.5f) * cellSize;
    out[1] = cellHeight(c);
    out[2] = (static_cast<float>(originRow + row) + 0.5f) * cellSize;
    return true;
}

namespace {

// Indexes without a bounds test: callers pass a row and cell that checkLinks has found to exist.
std::uint32_t unblocked(const Y3GridData& grid, std::int32_t row, std::int32_t cell) {
    const GridCell& target = grid.rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)];
    return (target.height & kGridBlockedBit) ? 0u : gridNodeId(row, cell);
}

}  // namespace

// row + 1 needs no test here, because checkLinks refuses a next-row link in the last row.
std::uint32_t Y3GridData::stepNextRow(std::uint32_t id) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return 0;
    const std::uint16_t link = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)].nextLink;
    return link == kGridNoLink ? 0u : unblocked(*this, row + 1, link);
}

std::uint32_t Y3GridData::stepPrevRow(std::uint32_t id) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return 0;
    const std::uint16_t link = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)].prevLink;
    return link == kGridNoLink ? 0u : unblocked(*this, row - 1, link);
}

// The offset counts cells, not columns, since stacked cells of one column lie side by side in the
// row. From cell 5 a side byte of 0x21 leads back to cell 3 here, and forward to cell 6 in
// stepForward.
std::uint32_t Y3GridData::stepBack(std::uint32_t id) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return 0;
    const std::int32_t k = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)].side >> 4;
    return k == 0 ? 0u : unblocked(*this, row, cell - k);
}

std::uint32_t Y3GridData::stepForward(std::uint32_t id) const {
    std::int32_t row, cell;
    if (!decode(id, row, cell)) return 0;
    const std::int32_t k = rows[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(cell)].side & 0x0F;
    return k == 0 ? 0u : unblocked(*this, row, cell + k);
}

// Sets or clears the bit rather than toggling it, so an id listed twice does no harm. Heights and
// links stay as they are.
void Y3GridData::setBlocked(const std::vector<std::uint32_t>& ids, bool blocked) {
    for (const std::uint32_t id : ids) {
        GridCell* cell = cellOf(id);
        if (!cell) continue;
        if (blocked)
            cell->height = static_cast<std::uint16_t>(cell->height | kGridBlockedBit);
        else
            cell->height = static_cast<std::uint16_t>(cell->height & kGridHeightMask);
    }
}

bool Y3GridData::checkLinks(const char* name) const {
    const std::int32_t count = rowCount();
    for (std::int32_t r = 0; r < count; ++r) {
        const std::vector<GridCell>& cells = rows[static_cast<std::size_t>(r)].cells;
        const std::int32_t n = static_cast<std::int32_t>(cells.size());
        for (std::int32_t c = 0; c < n; ++c) {
            const GridCell& cell = cells[static_cast<std::size_t>(c)];
            // The r == 0 test must come first: it keeps rows[r - 1] from being read for the first
            // row. The next-row test below is ordered the same way for the last row.
            if (cell.prevLink != kGridNoLink &&
                (r == 0 || cell.prevLink >= rows[static_cast<std::size_t>(r - 1)].cells.size()))
                return engineLog().resourceError(
                    "Path finding grid [%s]: row %d cell %d: previous-row link %u names no cell", shown(name), r, c,
                    unsigned(cell.prevLink));
            if (cell.nextLink != kGridNoLink &&
                (r + 1 >= count || cell.nextLink >= rows[static_cast<std::size_t>(r + 1)].cells.size()))
                return engineLog().resourceError(
                    "Path finding grid [%s]: row %d cell %d: next-row link %u names no cell", shown(name), r, c,
                    unsigned(cell.nextLink));
            // The same sums as stepBack and stepForward: c - high nibble must not fall below 0,
            // and c + low nibble must stay under n. A nibble of 0 means no neighbour and passes
            // for every cell.
            if ((cell.side >> 4) > c || c + (cell.side & 0x0F) >= n)
                return engineLog().resourceError(
                    "Path finding grid [%s]: row %d cell %d: side byte 0x%02X names no cell", shown(name), r, c,
                    unsigned(cell.side));
        }
    }
    return true;
}

// The workspace goes with the rows because its records are indexed by the cells' positions in
// them.
void Y3GridData::release() {
    rows.clear();
    rows.shrink_to_fit();
    search.release();
}

// Fields are read in the order writeGridData writes them, so the two must change together. After a
// negative result the grid may hold only some of its rows, with links not yet checked, so it must
// not be searched.
std::int32_t readGridData(Y3GridData& grid, DataStream& stream, const char* name) {
    std::int32_t total = 0;
    std::uint16_t origin = 0;
    if (!addField(total, readU16(stream, origin))) return total;
    // Read as unsigned bits and taken as signed, since a grid may start at a negative world row.
    grid.originRow = static_cast<std::int16_t>(origin);
    if (!addField(total, readF32(stream, grid.heightBase)) || !addField(total, readF32(stream, grid.heightScale)) ||
        !addField(total, readF32(stream, grid.cellSize)))
        return total;
    // Every cell query divides by the cell size and the nearest-cell search
    // grows its ring by it.
    if (!std::isfinite(grid.cellSize) || grid.cellSize <= 0.0f) {
        engineLog().resourceError("Path finding grid [%s]: cell size %g is not a positive number", shown(name),
                                  static_cast<double>(grid.cellSize));
        return -1;
    }
    grid.rows.clear();
    // Records and row starts of an earlier search describe the old rows, so they must not outlive
    // them.
    grid.search.release();
    std::int32_t rowCount = 0;
    if (!addField(total, readI32(stream, rowCount))) return total;
    // A row takes at least the 4 bytes of its cell count, so 40 bytes left allow at most 10 rows.
    if (!countFits(stream, rowCount, 4)) {
        engineLog().resourceError(
            "Path finding grid [%s]: row count %d is negative, over %d or past the end of the file", shown(name),
            rowCount, kGridMaxCount);
        return -1;
    }
    grid.rows.resize(static_cast<std::size_t>(rowCount));
    for (std::int32_t r = 0; r < rowCount; ++r) {
        std::vector<GridCell>& cells = grid.rows[static_cast<std::size_t>(r)].cells;
        std::int32_t cellCount = 0;
        if (!addField(total, readI32(stream, cellCount))) return total;
        if (!countFits(stream, cellCount, static_cast<std::int32_t>(sizeof(GridCell)))) {
            engineLog().resourceError(
                "Path finding grid [%s]: row %d: cell count %d is negative, over %d or past the end of the file",
                shown(name), r, cellCount, kGridMaxCount);
            return -1;
        }
        // The cells are read as one block straight into memory, so GridCell's field order and size
        // are the file format. An empty row has nothing after its count, and the read is skipped.
        cells.assign(static_cast<std::size_t>(cellCount), GridCell());
        if (cellCount > 0 &&
            !addField(total, readExact(stream, cells.data(), cellCount * static_cast<std::int32_t>(sizeof(GridCell)))))
            return total;
    }
    if (!addField(total, readU16(stream, grid.reserved1)) || !addField(total, readU16(stream, grid.reserved2)) ||
        !addField(total, readU16(stream, grid.reserved3)))
        return total;
    // Left until all rows are in, because a next-row link can only be checked against a row
    // already read.
    if (!grid.checkLinks(name)) return -1;
    return total;
}

// Heights are written with their blocked bit, so cells blocked at the time of writing are blocked
// again when the grid is read.
std::int32_t writeGridData(DataStream& stream, const Y3GridData& grid) {
    std::int32_t total = 0;
    if (!addField(total, writeU16(stream, static_cast<std::uint16_t>(grid.originRow))) ||
        !addField(total, writeF32(stream, grid.heightBase)) || !addField(total, writeF32(stream, grid.heightScale)) ||
        !addField(total, writeF32(stream, grid.cellSize)) || !addField(total, writeI32(stream, grid.rowCount())))
        return total;
    for (const GridRow& row : grid.rows) {
        const std::int32_t count = static_cast<std::int32_t>(row.cells.size());
        if (!addField(total, writeI32(stream, count)) ||
            !addField(total, stream.write(row.cells.data(), count * static_cast<std::int32_t>(sizeof(GridCell)))))
            return total;
    }
    if (!addField(total, writeU16(stream, grid.reserved1)) || !addField(total, writeU16(stream, grid.reserved2)))
        return total;
    // The result needs no test: total is returned next either way.
    addField(total, writeU16(stream, grid.reserved3));
    return total;
}

// A binary search lands on some cell of the column, then walks back to the first of its stack. For
// columns 2, 5, 5, 5, 9 and column 5, it hits index 2 and returns 1. When the column is absent,
// mid rests on a cell of another column and the last line gives -1.
std::int32_t Y3GridData::firstCellOfColumn(std::int32_t row, std::int32_t column) const {
    if (row < 0 || row >= rowCount()) return -1;
    const std::vector<GridCell>& cells = rows[static_cast<std::size_t>(row)].cells;
    if (cells.empty()) return -1;
    std::int32_t low = 0, high = static_cast<std::int32_t>(cells.size()) - 1, mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        const std::int32_t at = cells[static_cast<std::size_t>(mid)].column;
        if (at == column) break;
        if (at > column)
            high = mid - 1;
        else
            low = mid + 1;
    }
    while (mid > 0 && cells[static_cast<std::size_t>(mid - 1)].column == cells[static_cast<std::size_t>(mid)].column)
        --mid;
    return cells[static_cast<std::size_t>(mid)].column == column ? mid : -1;
}

std::uint32_t Y3GridData::findCell(const float* position, bool skipBlocked, float tolerance) const {
    // The half unit lets a point slightly below a floor still find it. Tolerance is measured from
    // this raised height too, so a cell level with the point already counts as 0.5 away.
    const float h = position[1] + 0.5f;
    const std::int32_t column = columnOf(position[0]);
    // May fall outside the grid; firstCellOfColumn answers -1 for that, so rows is indexed only
    // after its result is tested.
    const std::int32_t row = rowOf(position[2]) - originRow;
    const std::int32_t first = firstCellOfColumn(row, column);
    if (first < 0) return 0;
    const std::vector<GridCell>& cells = rows[static_cast<std::size_t>(row)].cells;
    std::int32_t last = first;
    while (last + 1 < static_cast<std::int32_t>(cells.size()) &&
           cells[static_cast<std::size_t>(last + 1)].column == column)
        ++last;
    // Goes from the end of the stack so that the first match is the highest floor, which needs
    // stacked cells in ascending height. With floors at 0 and 3, a point at y = 2.6 gives h = 3.1
    // and finds 3, while y = 2.4 finds 0.
    for (std::int32_t i = last; i >= first; --i) {
        const GridCell& cell = cells[static_cast<std::size_t>(i)];
        if (skipBlocked && (cell.height & kGridBlockedBit)) continue;
        const float y = cellHeight(cell);
        if (y < h && (tolerance <= 0.0f || std::fabs(y - h) <= tolerance)) return gridNodeId(row, i);
    }
    return 0;
}

std::uint32_t Y3GridData::findNearestCell(const float* position, const float* direction, float maxDistance,
                                          const float* heights) const {
    // Beyond refusing an empty grid, this ensures that low and high below are set from at least
    // one cell.
    if (rows.empty() || rows[0].cells.empty()) return 0;
    const std::int32_t c = columnOf(position[0]);
    const std::int32_t w = rowOf(position[2]);
    const bool directed = direction[0] != 0.0f || direction[1] != 0.0f || direction[2] != 0.0f;
    // Past the ring that holds the grid's farthest corner there is no cell:
    // the rings end there too (without a distance limit, or with a cell
    // size that never reaches it, they would not end otherwise).
    std::int64_t lastRing = 0;
    std::int64_t cellCount = 0;
    {
        std::int32_t low = INT16_MAX, high = INT16_MIN;
        for (const GridRow& row : rows)
            if (!row.cells.empty()) {
                low = std::min<std::int32_t>(low, row.cells.front().column);
                high = std::max<std::int32_t>(high, row.cells.back().column);
                cellCount += std::int64_t(row.cells.size());
            }
        // From column 0 and row 0, cells in columns 3 to 7 and rows 2 to 5 give 7 + 5 = 12. Front
        // and back are a row's extremes only because its cells are in column order.
        const std::int64_t columns = std::max<std::int64_t>(std::abs(c - low), std::abs(c - high));
        const std::int64_t rowsAway = std::max<std::int64_t>(std::abs(w - originRow),
                                                             std::abs(w - (originRow + rowCount() - 1)));
        lastRing = columns + rowsAway;
    }
    float best = -1.0f;
    std::uint32_t bestId = 0;
    // Keeps the best cell so far; a negative best means none yet, so the first cell offered is
    // taken whatever its distance. Because of <=, a later cell wins a tie, also among the 1e10
    // fall-backs, so the order of offers is part of the result.
    const auto offer = [&](std::int32_t row, std::int32_t i) {
        const std::uint32_t id = gridNodeId(row, i);
        float p[3];
        cellPosition(id, p);
        const float half = cellSize * 0.5f;
        const float d[3] = {p[0] + half - position[0], p[1] - position[1], p[2] + half - position[2]};
        float distance;
        if (directed && d[0] * direction[0] + d[1] * direction[1] + d[2] * direction[2] < 0.0f)
            distance = 1e10f;
        else if (d[1] > 0.25f || (heights && !(p[1] >= heights[0] && p[1] <= heights[1])))
            distance = 1e10f;
        else
            distance = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        if (distance <= best || best < 0.0f) {
            best = distance;
            bestId = id;
        }
    };
    // Whether the rings end before ring r is examined.
    const auto ended = [&](std::int64_t r) {
        // With cell size 2 and maxDistance 5, ring 3 reaches 6 and is not examined. A maxDistance
        // of 0 ends the search before ring 0, and the result is 0.
        const float reach = static_cast<float>(r) * cellSize;
        return (best >= 0.0f && reach >= best) || (maxDistance >= 0.0f && reach >= maxDistance) || r > lastRing;
    };

    // The rings may be walked up to the distance limit or the grid's far
    // corner, 4r positions each. A point far from its grid, or a cell size
    // far below the limit (a damaged grid), makes that billions of positions
    // for a few cells: then the grid's own cells are taken in the order the
    // rings would meet them instead, with the same result.
    std::int64_t rings = lastRing;
    // The cap of 1e15 keeps the quotient within what a 64-bit integer can hold before it is
    // converted.
    if (maxDistance >= 0.0f)
        rings = std::min<std::int64_t>(rings, std::int64_t(std::min(double(maxDistance) / cellSize, 1e15)) + 1);
    // Rings 1 to r hold 4 + 8 + ... + 4r = 2r(r + 1) positions. For 100 cells the limit is 1664:
    // 28 rings make 1624 and are walked, 29 make 1740 and the cells are sorted instead.
    if (2 * rings * (rings + 1) > 16 * cellCount + 64) {
        // Ring r = |dc| + |dw|; within it the rings take k = 0 .. r - 1 and
        // for each the four positions (c - r + k, w - k), (c + k, w - r + k),
        // (c + r - k, w + k), (c - k, w + r - k); a column's cells in their
        // order. The rings find a column's cells by its search, from the
        // first it names on: a cell that search misses (a row out of column
        // order) is not met here either.
        struct Met {
            std::int64_t ring, order;
            std::int32_t row, cell;
        };
        std::vector<Met> met;
        for (std::int32_t row = 0; row < rowCount(); ++row) {
            const std::vector<GridCell>& cells = rows[static_cast<std::size_t>(row)].cells;
            const std::int64_t dw = std::int64_t(originRow) + row - w;
            bool found = false;
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(cells.size()); ++i) {
                const std::int32_t column = cells[static_cast<std::size_t>(i)].column;
                // Only the first cell of a run of equal columns is looked up; the others of the
                // run take over its answer.
                found = i > 0 && cells[static_cast<std::size_t>(i - 1)].column == column
                            ? found
                            : firstCellOfColumn(row, column) == i;
                if (!found || (cells[static_cast<std::size_t>(i)].height & kGridBlockedBit)) continue;
                const std::int64_t dc = std::int64_t(column) - c;
                std::int64_t k = 0, edge = 0;
                // The signs pick the one edge that owns the position, so each corner belongs to a
                // single edge. For dc = 2, dw = -1 this gives k = 2 on edge 1, hence ring 3 and
                // order 9. The centre itself falls to the last case with k = 0. This must match
                // the order of the examine calls in the ring walk, or ties would go to other
                // cells.
                if (dc < 0 && dw <= 0)
                    k = -dw, edge = 0;
                else if (dc >= 0 && dw < 0)
                    k = dc, edge = 1;
                else if (dc > 0 && dw >= 0)
                    k = dw, edge = 2;
                else
                    k = -dc, edge = 3;
                met.push_back({std::abs(dc) + std::abs(dw), 4 * k + edge, row, i});
            }
        }
        // Ring and order together name one position, and the cell index settles its stack, so no
        // two entries compare equal and the unstable sort still gives one fixed order.
        std::sort(met.begin(), met.end(), [](const Met& a, const Met& b) {
            return a.ring != b.ring ? a.ring < b.ring : a.order != b.order ? a.order < b.order : a.cell < b.cell;
        });
        // Rings without a cell change nothing, and the end tests only grow
        // true as the rings go out: they are asked at each ring met.
        for (std::size_t at = 0; at < met.size(); ++at) {
            if ((at == 0 || met[at].ring != met[at - 1].ring) && ended(met[at].ring)) return bestId;
            offer(met[at].row, met[at].cell);
        }
        return bestId;
    }

    // Offers the unblocked cells of a column's stack in index order; positions outside the grid
    // are passed over through the -1 result.
    const auto examine = [&](std::int32_t column, std::int32_t worldRow) {
        const std::int32_t row = worldRow - originRow;
        const std::int32_t first = firstCellOfColumn(row, column);
        if (first < 0) return;
        const std::vector<GridCell>& cells = rows[static_cast<std::size_t>(row)].cells;
        for (std::int32_t i = first; i < static_cast<std::int32_t>(cells.size()) &&
                                     cells[static_cast<std::size_t>(i)].column == column;
             ++i)
            if (!(cells[static_cast<std::size_t>(i)].height & kGridBlockedBit)) offer(row, i);
    };
    for (std::int64_t r = 0;; ++r) {
        if (ended(r)) return bestId;
        // Ring 0 is a single position, and the loop over k would visit none for it.
        if (r == 0) {
            examine(c, w);
            continue;
        }
        const std::int32_t n = static_cast<std::int32_t>(r);
        // Each k gives one position on each of the four edges, so no corner is visited twice. Ring
        // 1 visits (c - 1, w), (c, w - 1), (c + 1, w) and (c, w + 1).
        for (std::int32_t k = 0; k < n; ++k) {
            examine(c - n + k, w - k);
            examine(c + k, w - n + k);
            examine(c + n - k, w + k);
            examine(c - k, w + n - k);
        }
    }
}
