// physicswrite <description> <output folder>: writes the physics model and
// surface files of a physics description (see PhysicsWriter.h) into the folder.
#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "control/SurfaceDataManager.h"
#include "control/Y3PhysicsModelData.h"
#include "foundation/DataStream.h"
#include "physics/PhysicsWriter.h"

namespace {

// This text is kept by hand, so a statement added to parsePhysicsDescription needs its line here
// as well.
const WriterHelp kHelp{"physicswrite", "<description> <output folder>",
                       "Description lines (\"#\" starts a comment):\n"
                       "  model <name>       a physics model: <name>.fh4 and <name>.fy3\n"
                       "  actor <kind> <name> [bone <b>] [flags <f>,...] [group <n>] [mass <m>]\n"
                       "        [size <x> <y> <z>] [height <h>] [radius <r>] [at <x> <y> <z>]\n"
                       "        [material <m>]... [magic <n>]       an actor of the last model\n"
                       "        (magic: only 0xF07729A9, the actor magic the game reads, the default)\n"
                       "  vertex <x> <y> <z>                        a vertex of the last actor\n"
                       "  triangle <a> <b> <c> [material <m>] [flags <f>]   of its vertices\n"
                       "  clothdata <n3> <n4>                       a cloth actor's arrays\n"
                       "  joint <kind> <name> [flags <f>,...] [actors <a> <b>] [maxforce <f>]\n"
                       "        [maxtorque <t>]                     joins actors of the last model\n"
                       "  surface <name> [dynamic <f>] [static <f>] [restitution <f>] ...   <name>.mat\n"
                       "Numbers are finite; sizes above 0, masses not negative. Details: docs/data.md.\n"};

}  // namespace

namespace {

// Hands the stream a pointer into the caller's string, so keep that string alive and unresized
// while the stream is read. The non-const reference gives a writable data() and keeps temporaries
// out.
MemoryStream streamOver(std::string& bytes) { return MemoryStream(bytes.data(), static_cast<std::int32_t>(bytes.size())); }

// The game's readers take a model's header and data whole, with every actor
// and joint, and a surface whole.
bool gameReads(const physics_tools::PhysicsDescription& description, const writer_output::File& file) {
    // Splits at the last dot, so "a.b.fy3" gives the base "a.b" and the extension ".fy3".
    const std::string base = file.name.substr(0, file.name.rfind('.'));
    const std::string extension = file.name.substr(base.size());
    if (extension == ".mat") {
        // The file is const here and streamOver needs a writable buffer, hence the copy.
        std::string bytes = file.bytes;
        MemoryStream in = streamOver(bytes);
        PhysicsSurface surface;
        return readCompiledSurface(in, surface);
    }
    for (const physics_tools::PhysicsModelFile& model : description.models) {
        if (model.name != base) continue;
        // The check gets one file at a time, but a model is read as a pair. The file under test
        // supplies its own bytes and its partner is built again from the description.
        std::string header = extension == ".fh4" ? file.bytes : physics_tools::headerBytes(model);
        std::string data = extension == ".fy3" ? file.bytes : physics_tools::dataBytes(model);
        MemoryStream headerIn = streamOver(header);
        MemoryStream dataIn = streamOver(data);
        Y3PhysicsModelData read;
        // The header is read before the data, and && stops at the first mismatch. Each result has
        // to equal its stream's size, so leftover bytes count as a failure, and the actor and
        // joint counts must match the description.
        return read.readHeader(headerIn) == headerIn.size() && read.readData(dataIn) == dataIn.size() &&
               read.actors.size() == model.actors.size() && read.joints.size() == model.joints.size();
    }
    // Reached when the name belongs to no model of the description, which counts as unreadable.
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, kHelp,
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               physics_tools::PhysicsDescription description;
                               // The order matters: gameMakes judges a description that has
                               // already parsed, and whichever step fails leaves its reason in
                               // error.
                               if (!physics_tools::parsePhysicsDescription(text, description, error) ||
                                   !physics_tools::gameMakes(description, error))
                                   return false;
                               files = physics_tools::physicsFiles(description);
                               // The callback needs the description as well as the file, to find
                               // the model and rebuild the partner file.
                               return gameReadsBack(
                                   files,
                                   [&](const writer_output::File& file) { return gameReads(description, file); },
                                   error);
                           });
}
