// Writers of the scene data pieces the engine reads: waypoint poses in
// their source text (".txt") and compiled (".wp": a u32 count, then the
// binary pose records in id order) forms, and visibility blocks built from
// areas of boxes joined by portals.
//
// The records are written by the engine's own pose and visibility writers;
// this library only assembles them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Math.h"
#include "scene/ScenePVS.h"
#include "scene/Y3Pose.h"

class DataStream;
struct SceneData;

namespace scene_tools {

// A pose matrix: identity axes scaled by size at a position.
Matrix34 poseAt(float x, float y, float z, float size = 1.0f);

// The first fault of a pose's three axes (the rows of its rotation) as the
// frame a camera looks from or a direct light shines from: an axis 0 0 0
// ("has its first axis 0 0 0"), or two axes not at right angles ("has its
// first and second axes not at right angles": a sheared view or beam).
// rows adds the matrix's rows they are ("(the matrix's row 1)"); empty
// when the axes make a frame.
struct AxesProblem {
    std::string text;
    bool zero = false;  // an axis of no length
    explicit operator bool() const { return !text.empty(); }
};
AxesProblem axesProblem(const float* m, bool rows);

// Whether a volume's corners bound an area of the ground (x and z): not
// when they all lie in one point or on one line.
bool cornersBoundAnArea(const std::vector<PoseVector3>& corners);

// Why a light waypoint of a scene gets no light (empty when it gets one):
// the game finds the light by the waypoint's id, the full name of a light
// of the scene, the scene's name, a dot and the light's name ("yard.lamp"),
// and makes none of its own. An id without the scene's name, one naming a
// light the scene lacks, or a light of another scene, is said with the
// lights the scene has ("light waypoint [yard.lantern] names no light of
// scene [yard]: ...").
std::string lightWaypointProblem(const std::string& id, const SceneData& scene);

// The scene a waypoint source belongs to, for its light waypoints: its
// data, or why there is none (said for the first light waypoint).
struct WaypointScene {
    const SceneData* data = nullptr;
    std::string missing = "no scene is given to find its light in";
};

// A set of waypoint poses, kept in id order.
class WaypointSet {
public:
    // Adds a pose of a kind with an id at a pose; the pose to fill further.
    Y3Pose& add(std::uint32_t type, const char* id, const Matrix34& pose);
    // Adds the poses of a source text (text records one after another).
    // False, with the reason, at the first record that does not read, whose
    // id is taken, or a light waypoint that gets no light of the scene.
    bool readSource(DataStream& in, const char* fileName, std::string& error, const WaypointScene& scene = {});
    const std::vector<std::unique_ptr<Y3Pose>>& poses() const { return poses_; }

    // The compiled form: bytes or the first negative result.
    std::int32_t writeCompiled(DataStream& out) const;
    // The source form: every pose's text record.
    std::int32_t writeSource(DataStream& out) const;

private:
    std::vector<std::unique_ptr<Y3Pose>> poses_;
};

// Builds a visibility block.
class VisibilityBuilder {
public:
    // An area of one box (centre and half extents, axis-aligned); its index.
    std::int32_t addArea(const char* name, const float* centre, const float* halfExtents);
    // A portal box joining two areas (-1 for none), opened by the named
    // object when linkName is not empty; its index.
    std::int32_t addPortal(const char* name, const float* centre, const float* halfExtents, std::int32_t areaA,
                           std::int32_t areaB, const char* linkName = "");
    // Names an object in an area's hidden or excluded list.
    void hideIn(std::int32_t area, const char* objectName);
    void excludeFrom(std::int32_t area, const char* objectName);

    ScenePVS& pvs() { return pvs_; }
    // The scene-data block (no object slots): bytes or negative.
    std::int32_t write(DataStream& out) const { return pvs_.write(out, false); }

private:
    ScenePVS pvs_;
};

}  // namespace scene_tools
