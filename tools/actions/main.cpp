// aswrite <source text> <output.as>: compiles the source text of a scene's
// screen actions into its ".as" resource; a line the game's reader drops is
// reported and nothing is written.
#include "TextWriterMain.h"
#include "actions/ActionWriter.h"

int main(int argc, char** argv) {
    return runTextWriter(argc, argv, "aswrite", "<source text> <output.as>",
                         [argv](const std::string& text, std::string& error) {
                             const std::string bytes = actions_tools::compileActionSource(text, argv[1], &error);
                             if (bytes.empty() && error.empty()) error = "the screen actions can't be stored";
                             return bytes;
                         });
}
