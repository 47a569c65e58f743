// wpwrite: compiles a waypoint source (pose text records) into the
// compiled waypoint resource (".wp").
//   wpwrite <input.txt> <output.wp>
#include "GameReadBack.h"
#include "TextWriterMain.h"
#include "foundation/DataStream.h"
#include "scene/Scene.h"
#include "scene/SceneDescription.h"

namespace {

const WriterHelp kHelp{"wpwrite", "<input.txt> <output.wp>",
                       "The waypoint source the game reads: pose text records one after another\n"
                       "(at least one), each its field lines with no blank line inside:\n"
                       "  type <Point|Trigger|Model|Camera|Particle|Light|Volume>\n"
                       "  id <name>\n"
                       "  pose <96 hex digits: 12 little-endian floats, rotation rows then position>\n"
                       "  then the kind's fields (a Trigger: size <24 hex digits>)\n"
                       "Details and an example: docs/data.md.\n"};

}  // namespace

int main(int argc, char** argv) {
    return runTextWriter(
        argc, argv, kHelp,
        [argv](const std::string& text, std::string& error) {
            std::string source = text;
            MemoryStream in(source.data(), static_cast<std::int32_t>(source.size()));
            scene_tools::WaypointSet set;
            if (!set.readSource(in, argv[1], error)) return std::string();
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
