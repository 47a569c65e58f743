// modelwrite <description> <output folder>: writes the model and animation
// data files of a description (see ModelWriter.h and AnimationWriter.h)
// into the folder.
#include "TextWriterMain.h"
#include "model/AnimationWriter.h"
#include "model/ModelWriter.h"

namespace {

const WriterHelp kHelp{"modelwrite", "<description> <output folder>",
                       "Description lines (\"#\" starts a comment); each file named once:\n"
                       "  stream <file> <format 0-48>      a vertex stream file; vertex lines follow\n"
                       "  vertex [p x y z] [n x y z] [b x y z] [t u v] [t2 u v] [lm u v] [c <colour>]\n"
                       "         [i a b c d] [w a b c d]\n"
                       "  mesh <header file> <data file> [skintail]   then meshstream, vertex, index,\n"
                       "  subset <stream> <start> <count> <vertices> [kind <0-62>] ...,\n"
                       "  bone <name> <slot> [parent <name>] ... (no parent cycles), box\n"
                       "  model <name>                     <name>.mh4 and <name>.my3, then its levels,\n"
                       "                                   properties, skins and physics lines\n"
                       "  anim <name> <frames> [loop]      <name>.ani4, then track, channel, event,\n"
                       "                                   seqelement, sideevent, attach lines\n"
                       "  map, lip, ctrlrules              tracker maps, lip-sync tracks, animation rules\n"
                       "Details: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, kHelp,
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               model_tools::AnimationDescription animations;
                               model_tools::ModelDescription description;
                               std::string modelText;
                               if (!model_tools::parseAnimationLines(text, animations, modelText, error) ||
                                   !model_tools::parseModelDescription(modelText, description, error) ||
                                   !model_tools::modelFiles(description, files, error))
                                   return false;
                               for (writer_output::File& file : model_tools::animationFiles(animations))
                                   files.push_back(std::move(file));
                               return true;
                           });
}
