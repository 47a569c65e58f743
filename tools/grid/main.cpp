// gridwrite <description> <output file>: writes the ".grid" file of a grid
// description (see GridWriter.h).
#include "TextWriterMain.h"
#include "grid/GridWriter.h"

int main(int argc, char** argv) {
    return runTextWriter(argc, argv, "gridwrite", "<description> <output file>",
                         [](const std::string& text, std::string& error) {
                             Y3GridData grid;
                             if (!grid_tools::parseGridDescription(text, grid, error)) return std::string();
                             const std::string bytes = grid_tools::gridFileBytes(grid);
                             if (bytes.empty()) error = "the grid can't be stored";
                             return bytes;
                         });
}
