// The grid writer's description errors, each named with its line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grid/GridWriter.h"

namespace {

TEST(GridWriter, DescriptionErrorsNameTheirLine) {
    // Seventeen cells stacked in column 0: the ground cell of column 1 finds
    // its back neighbour (the lowest of them) 17 indexes back.
    std::string tall = "floor 0\n|..\n";
    for (int y = 1; y <= 16; ++y) tall += "floor " + std::to_string(y) + "\n|.\n";
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"floor 0\n|.\nbogus 1\n", "line 3: unknown keyword \"bogus\""},
        {"|..\n", "line 1: a map row before any \"floor\" line"},
        {"cell -1\n", "line 1: bad \"cell\" line"},
        {"origin 40000\n", "line 1: bad \"origin\" line"},
        {"floor 0 stride 2\n", "line 1: bad \"floor\" line"},
        {tall, "row 0: a side neighbour more than 15 cells away"},
    };
    for (const auto& c : cases) {
        Y3GridData grid;
        std::string error;
        EXPECT_FALSE(grid_tools::parseGridDescription(c.text, grid, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// Sources at the edges of what the writer takes give the cells they
// describe: a floor below 0 within its range keeps its height, a climb of
// 0 links cells of one height only, a character of two bytes is one column.
// A link higher than the characters climb is written, and said.
TEST(GridWriter, SoundSourcesGiveTheirCellsAndHighLinksAreSaid) {
    Y3GridData grid;
    std::string error, note;
    ASSERT_TRUE(grid_tools::parseGridDescription(
        "height -1 32\nclimb 0\nfloor -0.5 step 0.25\n|.\xC3\xA9.1\n", grid, error, &note))
        << error;
    EXPECT_EQ(note, "");
    ASSERT_EQ(grid.rowCount(), 1);
    const std::vector<GridCell>& cells = grid.rows[0].cells;
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[1].column, 2);
    EXPECT_EQ(cells[2].column, 3);
    EXPECT_NEAR(grid.cellHeight(cells[0]), -0.5f, 0.002f);
    EXPECT_NEAR(grid.cellHeight(cells[2]), -0.25f, 0.002f);
    // Columns 2 and 3 are neighbours but 0.25 apart: unlinked.
    EXPECT_EQ(cells[1].side, 0);
    EXPECT_EQ(cells[0].side, 0);

    // A step of 0.5 under the default climb: linked, and said at its row.
    ASSERT_TRUE(grid_tools::parseGridDescription("floor 0 step 0.5\n|..\n|.1\n", grid, error, &note)) << error;
    EXPECT_NE(note.find("line 2: a step of 0.5 is linked (climb 1, the default), higher than the characters' step "
                        "height (chr_step_height, 0.4)"),
              std::string::npos)
        << note;
    ASSERT_TRUE(grid_tools::parseGridDescription("climb 0.4\nfloor 0 step 0.5\n|..\n|.1\n", grid, error, &note));
    EXPECT_EQ(note, "");
}

// A climb links a step as high as itself: the heights the grid stores are
// rounded to its height unit, and the step is measured as written. The
// characters climb such a step, so nothing is said of it.
TEST(GridWriter, AClimbLinksAStepAsHighAsItself) {
    const struct {
        std::string text;
        bool linked;
    } cases[] = {
        {"climb 0.4\nfloor 0 step 0.4\n|.1\n", true},
        {"climb 0.33\nfloor 0 step 0.33\n|.1\n", true},
        {"climb 0.34\nfloor 0 step 0.33\n|.1\n", true},
        {"climb 0.33\nfloor 0 step 0.34\n|.1\n", false},
        {"climb 0.4\nfloor 0.2\n|.\nfloor 0.6\n| .\n", true},
        {"height 0 128\nclimb 0.4\nfloor 100.2\n|.\nfloor 100.6\n| .\n", true},
        {"climb 0.4\nfloor 0.2\n|.\nfloor 0.61\n| .\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Y3GridData grid;
        std::string error, note;
        ASSERT_TRUE(grid_tools::parseGridDescription(c.text, grid, error, &note)) << error;
        ASSERT_EQ(grid.rowCount(), 1);
        const std::vector<GridCell>& cells = grid.rows[0].cells;
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_EQ(cells[0].side != 0, c.linked);
        EXPECT_EQ(cells[1].side != 0, c.linked);
        EXPECT_EQ(note, "");
    }
}

}  // namespace
