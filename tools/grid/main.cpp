// gridwrite <description> <output file>: writes the ".grid" file of a grid
// description (see GridWriter.h).
#include <iostream>

#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "control/Y3ModelGrid.h"
#include "foundation/DataStream.h"
#include "grid/GridWriter.h"

namespace {

const WriterHelp kHelp{"gridwrite", "<description> <output file>",
                       "Description lines (\"#\" first starts a comment):\n"
                       "  cell <size>              edge of a cell in world units (default 1)\n"
                       "  origin <row>             world row of the first map line (default 0)\n"
                       "  column <first>           world column of the first map character (default 0)\n"
                       "  height <base> <scale>    world y of height 0 and the range above it (0 32);\n"
                       "                           every cell lies within it\n"
                       "  climb <dy>               largest height step between linked cells (1);\n"
                       "                           characters climb 0.4 (chr_step_height)\n"
                       "  reserved <a> <b> <c>     the grid's three reserved words\n"
                       "  floor <y> [step <dy>]    starts a floor; the map rows follow\n"
                       "  |<cells>                 one map row (UTF-8): \".\" walkable, \"#\" blocked,\n"
                       "                           \"0\"-\"9\" walkable at y + digit * step, else no cell\n"
                       "Details: docs/data.md.\n"};

}  // namespace

// An empty string is the failure result of the conversion; the message is in error by then. A grid
// without rows fails this way too, inside parseGridDescription.
int main(int argc, char** argv) {
    return runTextWriter(argc, argv, kHelp, [&](const std::string& text, std::string& error) {
        Y3GridData grid;
        std::string note;
        if (!grid_tools::parseGridDescription(text, grid, error, &note)) return std::string();
        // Written all the same: a game whose characters climb higher takes it.
        if (!note.empty()) std::cerr << "gridwrite: " << argv[1] << ": " << note << "\n";
        const std::string bytes = grid_tools::gridFileBytes(grid);
        // The game's model reader gives back a grid of every row.
        const auto readsBack = [&](const writer_output::File& file) {
            // The stream takes a writable pointer, so the check reads from its own copy and
            // file.bytes stays as it was.
            std::string copy = file.bytes;
            MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
            std::unique_ptr<Y3Model> model;
            // The reader has to consume the whole buffer: a count other than in.size() gives a
            // null back, and so does a model that is not a Y3ModelGrid. The cast runs after the
            // read, once model has been filled.
            const auto* back = Y3Model::readFromStream(in, model, "gridwrite") == in.size()
                                   ? dynamic_cast<const Y3ModelGrid*>(model.get())
                                   : nullptr;
            // Row counts alone are compared; cells, links and heights are not looked at here.
            return back && back->grid.rowCount() == grid.rowCount();
        };
        // The bytes leave the converter after the read-back has accepted them; otherwise the
        // result is the same empty string as for a description that does not parse.
        return gameReadsBack({{"", bytes}}, readsBack, error) ? bytes : std::string();
    });
}
