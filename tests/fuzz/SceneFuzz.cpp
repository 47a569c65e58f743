// Fuzz target of the stored scene resources: the scene data record
// (".ms4"), the scene's waypoints (".wp"), a light set (".ls"), the sky
// description (".sky") with the sky's saved words, and the screen actions
// (".as"). The first byte of an input chooses the resource, the rest is its
// stored bytes.
//
// What must hold: a record is accepted whole or not at all (an accepted one
// was read to its last byte, holds only finite geometry and reads back
// whole after it is written again), and a refused one leaves nothing behind.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effects/LightSetLibrary.h"
#include "effects/Y3Light.h"
#include "effects/Y3Sky.h"
#include "foundation/DataStream.h"
#include "fuzz/FuzzTarget.h"
#include "resources/StoredDataManager.h"
#include "scene/Scene.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneDescription.h"
#include "scene/SceneWriter.h"

namespace fuzzing {

namespace {

// The value is the kind byte at the front of an input, so reordering these names changes what
// stored inputs mean. ResourceKinds is 5, the count used as the modulus in fuzzScene; a new kind
// goes before it.
enum SceneResource : std::uint8_t {
    ResourceSceneData,
    ResourceWaypoints,
    ResourceLightSet,
    ResourceSky,
    ResourceActions,
    ResourceKinds,
};

// Takes the length from size(), so zero bytes inside the record are kept. The result is a copy
// that can be compared or read after the stream has changed.
std::string bytesOf(MemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.data()), static_cast<std::size_t>(stream.size()));
}

// Both shapes of the volume have to be finite: the box through its 12 matrix floats and 3 extents,
// the sphere through its own matrix and radius.
bool finiteVolume(const IntersectionOBBox& volume) {
    return allFinite(volume.box.matrix.m, 12) && allFinite(volume.box.extents, 3) &&
           allFinite(volume.sphere.matrix.m, 12) && std::isfinite(volume.sphere.radius);
}

// Walks the placements, lights, poses, areas and portals of a record and stops at the first value
// that is infinite or not a number. A null light or pose also counts as a failure, because the
// pointer is tested before its matrix is read.
bool finiteGeometry(const SceneData& data) {
    for (const SceneModelPlacement& model : data.models)
        if (!allFinite(model.pose.m, 12)) return false;
    for (const SceneSpritePlacement& sprite : data.sprites)
        if (!allFinite(sprite.pose.m, 12)) return false;
    for (const std::unique_ptr<Y3Light>& light : data.lights)
        if (!light || !allFinite(light->pose.m, 12) || !std::isfinite(light->radius)) return false;
    for (const std::unique_ptr<Y3Pose>& pose : data.poses)
        if (!pose || !allFinite(pose->pose.m, 12)) return false;
    for (const auto& area : data.pvs.areas)
        for (const auto& volume : area->volumes)
            if (!finiteVolume(*volume)) return false;
    for (const auto& portal : data.pvs.portals)
        if (!finiteVolume(portal->volume)) return false;
    return true;
}

// Reads the input as a scene record, then writes it, reads that copy and writes it again, so the
// reader and the writer are checked against one another.
void fuzzSceneData(const std::string& bytes) {
    SceneData data;
    // The cast is there because the stream takes a pointer to writable memory; this stream is only
    // read from. The size fits 32 bits because fuzzScene turns away inputs above 1048576 bytes.
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    const std::int32_t result = data.read(stream);
    if (result < 0) {
        data.release();
        return;
    }
    // read returns the number of bytes it used. If 101 bytes come in and read accepts them with a
    // result of 100, the check fails on the one byte left over.
    fuzzCheck(result == static_cast<std::int32_t>(bytes.size()), "scene: an accepted record left bytes unread");
    fuzzCheck(finiteGeometry(data), "scene: an accepted record holds geometry that is not finite");
    // Written again, the record reads back whole and writes a record of the
    // same size (an oriented box's axes are normalised again at each read,
    // so their last bits may differ).
    MemoryStream first(true);
    const std::int32_t written = data.write(first);
    // Comparing with the stream's size catches a failed write as well as a returned count that
    // disagrees with the bytes produced.
    fuzzCheck(written == first.size(), "scene: an accepted record cannot be written again");
    const std::string once = bytesOf(first);
    SceneData again;
    MemoryStream in(const_cast<char*>(once.data()), static_cast<std::int32_t>(once.size()));
    // The second read must use exactly the bytes that were written, so a negative result or a
    // short read both fail here.
    fuzzCheck(again.read(in) == written, "scene: a written record does not read back");
    MemoryStream second(true);
    again.write(second);
    // Only the sizes are compared, not the bytes, since the axes of a box may differ in their last
    // bits after another read.
    fuzzCheck(second.size() == first.size(), "scene: a record read back writes a record of another size");
    again.release();
    data.release();
}

// Used for the waypoint kind of fuzzScene and for the separate fuzzWaypoints target, so the bytes
// arrive here without a kind byte.
void checkWaypoints(const std::string& bytes) {
    std::vector<std::unique_ptr<Y3Pose>> poses;
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    const std::int32_t result = readWaypointResource(stream, poses, "fuzz");
    if (result < 0) {
        // On refusal the caller's list has to be empty, even if the reader had made some poses
        // before it met the bad one.
        fuzzCheck(poses.empty(), "waypoints: a refused resource kept poses");
        return;
    }
    fuzzCheck(result == static_cast<std::int32_t>(bytes.size()), "waypoints: an accepted resource left bytes unread");
    MemoryStream out(true);
    // Rebuilds the resource by hand: a 32-bit count, then the poses in the order they were read.
    // The order has to stay, because the reader refuses ids that are out of order or repeated.
    writeU32(out, static_cast<std::uint32_t>(poses.size()));
    for (const std::unique_ptr<Y3Pose>& pose : poses) {
        fuzzCheck(pose && allFinite(pose->pose.m, 12), "waypoints: an accepted pose is not finite");
        fuzzCheck(pose->writeBinary(out) >= 0, "waypoints: an accepted pose cannot be written again");
    }
    const std::string once = bytesOf(out);
    std::vector<std::unique_ptr<Y3Pose>> again;
    MemoryStream in(const_cast<char*>(once.data()), static_cast<std::int32_t>(once.size()));
    // The read is the left operand, so it has filled the new list before that list's size is
    // compared with the first one.
    fuzzCheck(readWaypointResource(in, again, "fuzz") == static_cast<std::int32_t>(once.size()) &&
                  again.size() == poses.size(),
              "waypoints: a written resource does not read back");
}

// Unlike the scene record, a light set has to survive the round trip byte for byte. A refused
// input ends the run at once, as there is no set to store.
void fuzzLightSet(const std::string& bytes) {
    LightSet set;
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    if (!readStoredLightSet(stream, set)) return;
    // Stored again, the set reads back the same.
    const std::string stored = scene_tools::lightSetBytes(set);
    LightSet again;
    MemoryStream in(const_cast<char*>(stored.data()), static_cast<std::int32_t>(stored.size()));
    // memcmp covers the whole struct, padding included, so both sets have to agree in each byte
    // and not just in their named values.
    fuzzCheck(readStoredLightSet(in, again) && std::memcmp(&set, &again, sizeof(LightSet)) == 0,
              "light set: a stored set does not read back");
}

// A sky description loads its 16 records from a long enough file and none
// from a shorter one; its text form parses whatever it holds; the sky's
// saved words are read whole or not at all.
void fuzzSky(const std::string& bytes) {
    // The same bytes go to three readers in turn: the binary table, the text form and the sky's
    // saved words. An input suited to one of them still exercises the refusals of the others.
    Y3SkyDataInstance description("fuzz");
    MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    const std::int32_t kept = description.readHeader(stream);
    const bool whole = bytes.size() >= static_cast<std::size_t>(kSkyTableBytes);
    // Loading depends on length alone. At kSkyTableBytes - 1 bytes the result must differ from
    // kSkyTableBytes; at that size or above it must equal it, and bytes past the table are
    // ignored.
    fuzzCheck(whole == (kept == kSkyTableBytes), "sky: a description loaded by its size");
    // For a short input the first operand is true and the comparison is skipped, so the records
    // are not touched when none were loaded.
    fuzzCheck(!whole || std::memcmp(description.records(), bytes.data(), kSkyTableBytes) == 0,
              "sky: the records are not the file's");
    SkyTable table;
    // No result is checked: the text may be anything, and the parser just has to get through it.
    parseSkyText("fuzz", bytes, table);
    Y3Sky sky(nullptr);
    // The sky's state is written out before the read, to have something to compare with if the
    // words are refused.
    MemoryStream fresh(true);
    sky.write(fresh);
    MemoryStream words(const_cast<char*>(bytes.data()), static_cast<std::int32_t>(bytes.size()));
    const std::int32_t result = sky.read(words);
    MemoryStream after(true);
    sky.write(after);
    // Compares the sky through its written form, so a refused read that changed one saved word
    // shows up as a differing byte.
    if (result < 0) fuzzCheck(bytesOf(after) == bytesOf(fresh), "sky: refused words changed the sky");
    // Holds for accepted and refused words alike: neither of the two flags may be set by a read.
    fuzzCheck((sky.state & (kSkyRegistered | kSkyAllocated)) == 0, "sky: read words left the sky pushed");
}

// Builds what fuzzScene takes apart. ResourceLightSet is 2, so its seed starts with byte 2, and 2
// % 5 leads back to the light set.
std::string withKind(SceneResource kind, const std::string& bytes) { return std::string(1, static_cast<char>(kind)) + bytes; }

// Shared by both seeders. seedScene relies on the order of the lights, lamp first and sun second,
// and repeats the positions and extents of the two areas, so an edit here has to be matched there.
constexpr char kSeedScene[] = R"(
scene harbour
sky all all horizon 0.3 0.5 0.7 cloudsspeed 0.02
sky nighttime clouds skycolor 0.1 0.2 0.3 fog 60 900 depth 1 2 3 4 5
actions
screen hall
action door order 2 help 10 20 cells 0 0 3 3 cells 250 180 255 191
lightset harbour_default ambient 0.2 0.2 0.3 diffuse 1 0.9 0.8
light point lamp at 1 2 3 radius 4 colour 1 0.9 0.7 lightset harbour_default
light direct sun radius 50 distance 100
model boat boat_model at 1 0 0 texture_set 2
sprite gull gull_sprite at 0 3 0
pose camera view at 0 5 -10
pose point spawn at 0 0 1
pose trigger gate at 4 0 4
pose volume dock at 8 0 8 corner 7 0 7 corner 9 0 7 corner 9 0 9
pose particle smoke at 2 2 2
waypoint point pier at 5 0 5
waypoint camera overview at 0 20 -20
waypoint trigger pier_gate at 12 0 4
area water at 0 0 0 extents 40 10 40
area pier at 12 0 4 extents 3 5 3
)";

}  // namespace

int fuzzScene(const std::uint8_t* data, std::size_t size) {
    // An empty input has no kind byte to read, so it is turned away before data[0] is used.
    if (size == 0 || size > (1u << 20)) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The modulus lets any first byte choose a resource: 7 % 5 is 2, the light set.
    switch (data[0] % ResourceKinds) {
    case ResourceSceneData: fuzzSceneData(bytes); break;
    case ResourceWaypoints: checkWaypoints(bytes); break;
    case ResourceLightSet: fuzzLightSet(bytes); break;
    case ResourceSky: fuzzSky(bytes); break;
    // Remainder 4, ResourceActions, is the one value that no case above names.
    default: checkActionResource(bytes, false); break;
    }
    forgetLog();
    return 0;
}

void seedScene(std::vector<std::string>& out) {
    scene_tools::SceneDescription scene;
    std::string error;
    // A failed parse is reported here, since the seeds below index into the lights and would
    // otherwise start from an incomplete scene.
    fuzzCheck(scene_tools::parseSceneDescription(kSeedScene, scene, error), "scene: the seed description");
    // A portal between the two areas, and a projected texture on each light.
    scene_tools::VisibilityBuilder build;
    const float water[3] = {0, 0, 0}, waterSize[3] = {40, 10, 40};
    const float pier[3] = {12, 0, 4}, pierSize[3] = {3, 5, 3};
    const float gate[3] = {10, 0, 4}, gateSize[3] = {0.1f, 2, 1};
    build.addArea("water", water, waterSize);
    build.addArea("pier", pier, pierSize);
    // The 0 and 1 follow the order of the addArea calls, water then pier, so the areas have to be
    // added first and in that order.
    build.addPortal("gangway", gate, gateSize, 0, 1, "gate_door");
    build.hideIn(1, "boat");
    // The builder's areas and portal take over in the scene before it is turned into bytes below.
    scene.data.pvs.copyFrom(build.pvs());
    // The lights are held by their base type, so the cast finds the concrete one. If the kind does
    // not match, the light simply keeps no texture.
    if (auto* lamp = dynamic_cast<Y3Light_POINT*>(scene.data.lights[0].get())) lamp->texture.init("lamp_mask", 0, 1, 1);
    if (auto* sun = dynamic_cast<Y3Light_DIRECT*>(scene.data.lights[1].get())) sun->textures[1].init("clouds", 1);
    out.push_back(withKind(ResourceSceneData, scene_tools::sceneDataBytes(scene.data)));
    // A record with nothing placed in it covers the case where the lists are empty.
    out.push_back(withKind(ResourceSceneData, scene_tools::sceneDataBytes(SceneData{})));
    out.push_back(withKind(ResourceWaypoints, scene_tools::waypointBytes(scene.waypoints)));
    for (const LightSet& set : scene.lightSets) out.push_back(withKind(ResourceLightSet, scene_tools::lightSetBytes(set)));
    Y3Sky sky(nullptr);
    sky.timeOfDay = 2;
    MemoryStream words(true);
    sky.write(words);
    // Three sky seeds follow, one for each reader in fuzzSky: saved words, a whole table and text.
    out.push_back(withKind(ResourceSky, bytesOf(words)));
    out.push_back(withKind(ResourceSky, scene_tools::skyTableBytes(scene.skyTable)));
    out.push_back(withKind(ResourceSky, "[Day] (clear) skycolor 255,0,127 fogtime 50, 900\n[nighttime] (fog) depth 1, 2, 3\n"));
    out.push_back(withKind(ResourceActions, scene_tools::sceneActionBytes(scene)));
}

// An empty input is let through, because there is no kind byte here and the reader itself has to
// deal with zero bytes.
int fuzzWaypoints(const std::uint8_t* data, std::size_t size) {
    if (size > (1u << 20)) return 0;
    checkWaypoints(std::string(reinterpret_cast<const char*>(data), size));
    forgetLog();
    return 0;
}

void seedWaypoints(std::vector<std::string>& out) {
    scene_tools::SceneDescription scene;
    std::string error;
    fuzzCheck(scene_tools::parseSceneDescription(kSeedScene, scene, error), "scene: the seed description");
    // Stored without a kind byte, unlike the waypoint seed of seedScene, because fuzzWaypoints
    // hands over its input whole.
    out.push_back(scene_tools::waypointBytes(scene.waypoints));
}

}  // namespace fuzzing
