// aswrite <source text> <output.as>: compiles the source text of a scene's
// screen actions into its ".as" resource; a line the game's reader drops is
// reported and nothing is written.
#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "game/Y3SceneActionData.h"
#include "actions/ActionWriter.h"

namespace {

const WriterHelp kHelp{"aswrite", "<source text> <output.as>",
                       "The screen-action source the game reads, one field a line:\n"
                       "  screen <name>           starts a screen; its actions follow\n"
                       "  grid <name>             an action, then its fields in this order:\n"
                       "  order <n>, help.x <x>, help.y <y>, color.r/color.g/color.b <value>,\n"
                       "  flags <n>, d00 ... d191 <row>   the cells it covers (\"X\" or \".\" each)\n"
                       "A line the game's reader drops is refused. At least one screen.\n"
                       "Details: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    return runTextWriter(argc, argv, kHelp, [argv](const std::string& text, std::string& error) {
        const std::string bytes = actions_tools::compileActionSource(text, argv[1], &error);
        if (!error.empty()) return std::string();
        // The game's reader of the compiled form takes it whole.
        const auto readsBack = [&](const writer_output::File& file) {
            std::string copy = file.bytes;
            MemoryStream in(copy.data(), static_cast<std::int32_t>(copy.size()));
            SceneActionData data;
            return !copy.empty() && readSceneActions(in, data, argv[1]) == in.size();
        };
        return gameReadsBack({{"", bytes}}, readsBack, error) ? bytes : std::string();
    });
}
