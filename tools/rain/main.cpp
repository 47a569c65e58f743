// rainwrite <description> <output.rain> <output.raindata>: writes the two
// files of a rain map (see RainWriter.h).
#include <iostream>
#include <string>
#include <utility>

#include "TextWriterMain.h"
#include "rain/RainWriter.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: rainwrite <description> <output.rain> <output.raindata>\n";
        return 2;
    }
    std::string text;
    if (!readWriterSource("rainwrite", argv[1], text)) return 1;
    rain_tools::RainFiles files;
    std::string error;
    if (!rain_tools::writeRainFiles(text, files, error)) {
        std::cerr << "rainwrite: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    for (const auto& [path, bytes] : {std::pair{argv[2], &files.header}, std::pair{argv[3], &files.data}})
        if (!writer_output::writeAt(path, *bytes, error)) {
            std::cerr << "rainwrite: " << error << "\n";
            return 1;
        }
    return 0;
}
