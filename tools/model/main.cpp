// modelwrite <description> <output folder>: writes the model and animation
// data files of a description (see ModelWriter.h and AnimationWriter.h)
// into the folder.
#include "TextWriterMain.h"
#include "model/AnimationWriter.h"
#include "model/ModelWriter.h"

int main(int argc, char** argv) {
    return runFolderWriter(argc, argv, "modelwrite", "<description> <output folder>",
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
