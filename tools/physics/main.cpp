// physicswrite <description> <output folder>: writes the physics model and
// surface files of a physics description (see PhysicsWriter.h) into the folder.
#include "TextWriterMain.h"
#include "physics/PhysicsWriter.h"

namespace {

const WriterHelp kHelp{"physicswrite", "<description> <output folder>",
                       "Description lines (\"#\" starts a comment):\n"
                       "  model <name>       a physics model: <name>.fh4 and <name>.fy3\n"
                       "  actor <kind> <name> [bone <b>] [flags <f>,...] [group <n>] [mass <m>]\n"
                       "        [size <x> <y> <z>] [height <h>] [radius <r>] [at <x> <y> <z>]\n"
                       "        [material <m>]... [magic <n>]       an actor of the last model\n"
                       "  vertex <x> <y> <z>                        a vertex of the last actor\n"
                       "  triangle <a> <b> <c> [material <m>] [flags <f>]   of its vertices\n"
                       "  clothdata <n3> <n4>                       a cloth actor's arrays\n"
                       "  joint <kind> <name> [flags <f>,...] [actors <a> <b>] [maxforce <f>]\n"
                       "        [maxtorque <t>]                     joins actors of the last model\n"
                       "  surface <name> [dynamic <f>] [static <f>] [restitution <f>] ...   <name>.mat\n"
                       "Numbers are finite; sizes and masses not negative. Details: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, kHelp,
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               physics_tools::PhysicsDescription description;
                               if (!physics_tools::parsePhysicsDescription(text, description, error)) return false;
                               files = physics_tools::physicsFiles(description);
                               return true;
                           });
}
