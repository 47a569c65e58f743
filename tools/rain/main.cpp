// rainwrite <description> <output.rain> <output.raindata>: writes the two
// files of a rain map (see RainWriter.h).
#include <iostream>
#include <string>

#include "TextWriterMain.h"
#include "rain/RainReadBack.h"

namespace {

const char kUsage[] = "<description> <output.rain> <output.raindata>";
const char kFormat[] =
    "Description lines (\"#\" starts a comment):\n"
    "  name <text>                 the rain map's name (at most 127 characters)\n"
    "  origin <x> <y> <z>          world corner of cell (0, 0)\n"
    "  grid <width> <height>       cells along x and z, 10 x 10 units each\n"
    "  seed, dropsize, phase, frames, droppass, dropcolour, ripplepass, ripplespeed,\n"
    "  ripplecolour, extra, bounds, textures            the map's settings\n"
    "  cell <x> <z> <height>       the whole cell's ground at that height\n"
    "  box <x0> <z0> <x1> <z1> <height>   ground under the world rectangle\n"
    "  index <x> <z> <entry>       a cell's index-table entry as given\n"
    "A \"grid\" line is needed. Details: docs/data.md.\n";

}  // namespace

// Exit codes: 0 for files written or help answered, 2 for a wrong number of arguments, 1 when the
// description cannot be read, turned into a rain map or written out.
int main(int argc, char** argv) {
    if (writer_output::answerHelp(argc, argv, "rainwrite", kUsage, kFormat)) return 0;
    // The program's name counts too: 4 means the description and both output paths.
    if (argc != 4) {
        std::cerr << "usage: rainwrite " << kUsage << "\n";
        return 2;
    }
    std::string text;
    if (!readWriterSource("rainwrite", argv[1], text)) return 1;
    rain_tools::RainFiles files;
    std::string error;
    // The order matters: the read-back needs the files that writeRainFiles fills, and || skips it
    // when the description was refused, so error still holds the first reason.
    if (!rain_tools::writeRainFiles(text, files, error) || !rain_tools::gameReadsRainFiles(files, error)) {
        std::cerr << "rainwrite: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    // Reached with both files made and read back, so a refused description writes no output.
    if (!writer_output::writeOutputs({{argv[2], files.header}, {argv[3], files.data}}, error)) {
        std::cerr << "rainwrite: " << error << "\n";
        return 1;
    }
    return 0;
}
