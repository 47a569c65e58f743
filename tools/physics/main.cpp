// physicswrite <description> <output folder>: writes the physics model and
// surface files of a physics description (see PhysicsWriter.h) into the folder.
#include "TextWriterMain.h"
#include "physics/PhysicsWriter.h"

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, "physicswrite", "<description> <output folder>",
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               physics_tools::PhysicsDescription description;
                               if (!physics_tools::parsePhysicsDescription(text, description, error)) return false;
                               files = physics_tools::physicsFiles(description);
                               return true;
                           });
}
