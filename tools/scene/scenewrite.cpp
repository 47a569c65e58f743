// scenewrite <description> <output folder>: writes the scene resources of a
// scene description (see SceneDescription.h) into the folder, each read
// back through the game's reader first.
#include "TextWriterMain.h"
#include "scene/SceneDescription.h"

namespace {

// The adjacent literals join into one string with nothing put between them, so a new row needs its
// own line end, and the spaces inside the quotes are what keep the columns aligned.
const WriterHelp kHelp{"scenewrite", "<description> <output folder>",
                       "Description lines (\"#\" starts a comment; a pose is \"at x y z\" or \"matrix\"\n"
                       "and 12 numbers):\n"
                       "  scene <name>                          first: the scene's files are <name>.*;\n"
                       "                                        it needs a sky and lightset <name>_default\n"
                       "                                        (and <name>_default-ffp at details minimum)\n"
                       "  model <object> <model resource> [pose] ...    sprite, light point|direct,\n"
                       "  pose <kind> <id> [pose]               poses kept in the scene data; kinds: point,\n"
                       "                                        trigger, model, camera, particle, light, volume\n"
                       "  waypoint <kind> <id> [pose]           waypoints of those kinds, into <scene>.wp:\n"
                       "                                        particle ... effect <name>; model ... trajectory\n"
                       "                                        x y z ...; volume ... corner x y z (3 or more);\n"
                       "                                        light <scene>.<light>, a light of the scene\n"
                       "  area <name> at <x y z> extents <hx hy hz>       a visibility area\n"
                       "  lightset <name> [ambient r g b] [diffuse r g b] [specular r g b]\n"
                       "  sky [<time>|all <weather>|all <key> <values>]   <scene>.sky (colours 0..1)\n"
                       "  rain <rain line>                      <scene>.rain and <scene>.raindata\n"
                       "  [actions,] screen <name>, action <name> [...]   <scene>.as\n"
                       "<scene>.wp and <scene>.as are written always, empty without waypoints or screens;\n"
                       "an empty one only where the folder holds none (wpwrite's or aswrite's is kept).\n"
                       "Details: docs/data.md.\n"};

}  // namespace

// Hands the run to runFolderWriter and supplies the step that turns the description's text into a
// list of files. Each stage of that step is given error for its reason, and a failing stage makes
// the callback answer false.
int main(int argc, char** argv) {
    return runFolderWriter(
        argc, argv, kHelp, [argv](const std::string& text, std::vector<writer_output::File>& files, std::string& error) {
            // One description serves all the stages below: the parser fills it, and the file, load
            // and light set stages work from it.
            scene_tools::SceneDescription description;
            // The stages run left to right and stop at the first failure, so no files are made
            // from a description that did not parse. files may already hold entries when the load
            // check fails, so the result, not the list, tells whether the stages succeeded.
            if (!scene_tools::parseSceneDescription(text, description, error) ||
                !scene_tools::sceneFiles(description, files, error) || !scene_tools::gameLoadsScene(description, error))
                return false;
            // A scene that loads with shaders but lacks a set the game
            // reads without them is written, and the set is named.
            for (const std::string& missing : scene_tools::missingLightSets(description))
                std::cerr << "scenewrite: " << argv[1] << ": warning: " << missing << "\n";
            // A missing light set is reported on stderr alone: the loop does not touch error and
            // the answer is still true, so a warning does not fail the callback.
            return true;
        });
}
