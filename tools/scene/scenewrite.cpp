// scenewrite <description> <output folder>: writes the scene resources of a
// scene description (see SceneDescription.h) into the folder, each read
// back through the game's reader first.
#include "TextWriterMain.h"
#include "scene/SceneDescription.h"

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, "scenewrite", "<description> <output folder>",
                           [](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
                               scene_tools::SceneDescription description;
                               return scene_tools::parseSceneDescription(text, description, error) &&
                                      scene_tools::sceneFiles(description, files, error);
                           });
}
