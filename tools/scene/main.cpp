// wpwrite: compiles a waypoint source (pose text records) into the
// compiled waypoint resource (".wp").
//   wpwrite <input.txt> <output.wp>
// The output is named after its scene, and a light waypoint takes a light
// of that scene: the scene's data "<scene>.ms4" beside the output says
// which lights it has.
#include <filesystem>

#include "GameReadBack.h"
#include "LoggedErrors.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "scene/Scene.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneDescription.h"

namespace {

// The scene of an output "<folder>/<scene>.wp": its data read from
// "<folder>/<scene>.ms4" through the game's reader, or why it can't be.
scene_tools::WaypointScene sceneBeside(const std::string& output, SceneData& data) {
    const std::filesystem::path path(output);
    const std::string name = path.stem().string();
    const std::string file = (path.parent_path() / (name + ".ms4")).string();
    scene_tools::WaypointScene scene;
    std::string bytes;
    std::string error;
    if (!writer_output::readSource(file, bytes, error)) {
        scene.missing = "the scene [" + name + "] it takes a light of has no data beside the output (" + error +
                        "): write the scene there first (scenewrite)";
        return scene;
    }
    const LoggedErrors logged;
    MemoryStream in(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    if (data.read(in) != in.size()) {
        scene.missing = "the scene data [" + file + "] it takes a light of does not read" + logged.text();
        return scene;
    }
    if (name != data.name) {
        scene.missing = "the scene data [" + file + "] is of scene [" + data.name + "], not [" + name + "]";
        return scene;
    }
    scene.data = &data;
    return scene;
}

const WriterHelp kHelp{"wpwrite", "<input.txt> <output.wp>",
                       "The waypoint source the game reads: pose text records one after another\n"
                       "(at least one), each its field lines with no blank line inside:\n"
                       "  type <Point|Trigger|Model|Camera|Particle|Light|Volume>\n"
                       "  id <name>\n"
                       "  pose <96 hex digits: 12 little-endian floats, rotation rows then position>\n"
                       "  then the kind's fields (a Trigger: size <24 hex digits>)\n"
                       "A Light's id is <scene>.<light>, a light of the scene the output is named\n"
                       "after, whose <scene>.ms4 (scenewrite) lies beside the output.\n"
                       "Details and an example: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    return runTextWriter(
        argc, argv, kHelp,
        [argv](const std::string& text, std::string& error) {
            std::string source = text;
            MemoryStream in(source.data(), static_cast<std::int32_t>(source.size()));
            scene_tools::WaypointSet set;
            SceneData data;
            if (!set.readSource(in, argv[1], error, sceneBeside(argv[2], data))) return std::string();
            if (set.poses().empty()) {
                error = "the source holds no waypoint";
                return std::string();
            }
            const std::string bytes = scene_tools::waypointBytes(set);
            // The game's waypoint reader gives back every pose.
            const auto readsBack = [&](const writer_output::File& file) {
                std::string copy = file.bytes;
                MemoryStream stored(copy.data(), static_cast<std::int32_t>(copy.size()));
                std::vector<std::unique_ptr<Y3Pose>> poses;
                return !copy.empty() && readWaypointResource(stored, poses, "wpwrite") == stored.size() &&
                       poses.size() == set.poses().size();
            };
            return gameReadsBack({{"", bytes}}, readsBack, error) ? bytes : std::string();
        });
}
