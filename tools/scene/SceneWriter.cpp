/*
 * Holds a scene's waypoints and visibility records in memory and words the reasons why a pose, a
 * volume or a light waypoint would not work in the game. Waypoints reach one list, kept in byte
 * order of their ids, either singly from code or from text, and leave it as compiled bytes or as
 * text. Reading text runs the geometry and light checks on each record before it joins the list,
 * and puts the line in front of the reason. Visibility areas are added before the portals and
 * object names that refer to them, since those use the area's index.
 */
#include "scene/SceneWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string_view>

#include "LoggedErrors.h"
#include "WriterNames.h"
#include "effects/LightDataManager.h"
#include "foundation/Math.h"
#include "foundation/DataStream.h"
#include "scene/SceneDataManager.h"

namespace scene_tools {

// The matrix is three axis rows followed by the position, so the diagonal is at 0, 4 and 8. For
// example, poseAt(1, 2, 3, 2) gives the rows 2 0 0, 0 2 0, 0 0 2 and 1 2 3.
Matrix34 poseAt(float x, float y, float z, float size) {
    Matrix34 pose = matrix34Identity();
    for (int i = 0; i < 3; ++i) pose.m[4 * i] = size;
    pose.m[9] = x;
    pose.m[10] = y;
    pose.m[11] = z;
    return pose;
}

// Returns a problem with no text when the axes pass. m holds three axes of three floats each; with
// rows set, the text also gives the matrix rows, counted from 1.
AxesProblem axesProblem(const float* m, bool rows) {
    static const char* const kOrdinal[] = {"first", "second", "third"};
    AxesProblem problem;
    // Zero axes are looked for first because the angle test can't find them: their dot product and
    // length are both 0, and 0 <= 0 passes.
    for (int axis = 0; axis < 3; ++axis) {
        const float* row = m + 3 * axis;
        if (row[0] == 0.0f && row[1] == 0.0f && row[2] == 0.0f) {
            problem.zero = true;
            problem.text = std::string("has its ") + kOrdinal[axis] + " axis 0 0 0" +
                           (rows ? " (the matrix's row " + std::to_string(axis + 1) + ")" : std::string());
            return problem;
        }
    }
    // At right angles to a hundredth of their lengths' product (about half
    // a degree): rows written to three or four decimals pass.
    for (int a = 0; a < 3; ++a)
        for (int b = a + 1; b < 3; ++b) {
            const float* u = m + 3 * a;
            const float* v = m + 3 * b;
            const double dot = double(u[0]) * v[0] + double(u[1]) * v[1] + double(u[2]) * v[2];
            const double lengths = std::sqrt(double(u[0]) * u[0] + double(u[1]) * u[1] + double(u[2]) * u[2]) *
                                   std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
            // Written as a negation so that a NaN, for which the comparison is false, is reported
            // too. With axes 1 0 0 and 0.02 1 0 the dot product is 0.02 against a limit of about
            // 0.01, so they are refused.
            if (!(std::abs(dot) <= 0.01 * lengths)) {
                problem.text = std::string("has its ") + kOrdinal[a] + " and " + kOrdinal[b] +
                               " axes not at right angles" +
                               (rows ? " (the matrix's rows " + std::to_string(a + 1) + " and " +
                                           std::to_string(b + 1) + ")"
                                     : std::string());
                return problem;
            }
        }
    return problem;
}

// Works on x and z relative to the first corner; height plays no part, so corners that differ in y
// alone count as one point.
bool cornersBoundAnArea(const std::vector<PoseVector3>& corners) {
    // Some corner off the line through the first corner and the corner
    // farthest from it, by more than a millionth of that line's length.
    if (corners.empty()) return false;
    const auto x = [&](std::size_t i) { return double(corners[i].v[0]) - corners[0].v[0]; };
    const auto z = [&](std::size_t i) { return double(corners[i].v[2]) - corners[0].v[2]; };
    // Measuring from the farthest corner gives the longest base line, so a second corner that
    // repeats the first does no harm.
    std::size_t far = 0;
    for (std::size_t i = 1; i < corners.size(); ++i)
        if (x(i) * x(i) + z(i) * z(i) > x(far) * x(far) + z(far) * z(far)) far = i;
    const double length = std::sqrt(x(far) * x(far) + z(far) * z(far));
    if (length == 0.0) return false;
    // The cross product is the base length times the corner's distance from the line, hence the
    // length squared on the right. For corners (0,0), (10,0) and (5,1) it is 10 against a limit of
    // 0.0001, so they bound an area.
    for (std::size_t i = 1; i < corners.size(); ++i)
        if (std::abs(x(far) * z(i) - z(far) * x(i)) > 1e-6 * length * length) return true;
    return false;
}

// Returns an empty string when the id matches a light exactly, otherwise a full message that ends
// with the ids that would match.
std::string lightWaypointProblem(const std::string& id, const SceneData& scene) {
    std::set<std::string> lights;
    std::string taken;
    for (const auto& light : scene.lights) {
        // The comparison uses the name built from the scene's name and the light, not the light's
        // bare name.
        const std::string name = lightRecordName(scene.name, *light).text;
        if (lights.insert(name).second) taken += (taken.empty() ? "" : ", ") + name;
    }
    if (lights.contains(id)) return std::string();
    // The first dot divides the id: "town.lamp.2" gives the owner "town" and the light "lamp.2".
    // Without a dot the whole id is taken as the light's name, so "lamp" is answered with the
    // scene's name put before it.
    const std::size_t dot = id.find('.');
    const std::string owner = dot == std::string::npos ? std::string() : id.substr(0, dot);
    std::string light = dot == std::string::npos ? id : id.substr(dot + 1);
    // An id such as "town." leaves no light name, and the suggested id then shows this
    // placeholder.
    if (light.empty()) light = "<light>";
    std::string wrong;
    if (dot == std::string::npos || dot == 0 || dot + 1 == id.size())
        wrong = "names no light of a scene: its id is the scene's name, a dot and the light's name (" +
                std::string(scene.name) + "." + light + ")";
    else if (owner != scene.name)
        wrong = "names a light of scene [" + owner + "], not of this scene [" + scene.name + "]";
    else
        wrong = "names no light of scene [" + owner + "]";
    return "light waypoint [" + id + "] " + wrong + ": the game would create no light for it; the lights it takes are " +
           (taken.empty() ? "none: the scene has no light" : taken);
}

// Unlike readSource, this accepts an id already present and puts the new pose after its equals.
// The id is copied before the search because the order is that of the stored ids. The returned
// reference is to the pose itself, so later additions don't move it.
Y3Pose& WaypointSet::add(std::uint32_t type, const char* id, const Matrix34& pose) {
    std::unique_ptr<Y3Pose> created = Y3Pose::create(type);
    copyName(created->id, sizeof(created->id), id);
    created->pose = pose;
    auto at = std::upper_bound(poses_.begin(), poses_.end(), created, [](const auto& a, const auto& b) {
        return std::strcmp(a->id, b->id) < 0;
    });
    return **poses_.insert(at, std::move(created));
}

// Adds to what the set already holds. On false, the records accepted before the bad one stay in
// the set.
bool WaypointSet::readSource(DataStream& in, const char* fileName, std::string& error, const WaypointScene& scene) {
    const LoggedErrors errors;
    // This copy of the text serves the line checks and line numbers; the records themselves are
    // read from the stream.
    std::string text(static_cast<std::size_t>(std::max(in.size(), 0)), '\0');
    if (!text.empty() && in.readAt(0, text.data(), static_cast<std::int32_t>(text.size())) < 0) text.clear();
    // The line of the first field from an offset on; and of the field
    // named key of the record that starts there (its first line when it
    // has none).
    const auto lineFrom = [&](std::int32_t start) -> std::size_t {
        return text.find_first_not_of(" \t\r\n", static_cast<std::size_t>(std::max(start, 0)));
    };
    const auto lineAt = [&](std::size_t at) {
        return 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size())), '\n');
    };
    const auto fieldLine = [&](std::int32_t start, const char* key) {
        const std::size_t first = lineFrom(start);
        std::size_t at = first;
        for (std::size_t line = first; line < text.size();) {
            const std::size_t end = std::min(text.find('\n', line), text.size());
            const std::string_view field(text.data() + line, end - line);
            if (field.find_first_not_of(" \t\r") == std::string_view::npos) break;  // the record's end
            // The key must be the whole first word at the start of the line: "id" does not match a
            // line beginning "idle".
            if (field.substr(0, std::strlen(key)) == key &&
                (field.size() == std::strlen(key) || field[std::strlen(key)] == ' ')) {
                at = line;
                break;
            }
            line = end + 1;
        }
        return "line " + std::to_string(lineAt(at)) + ": ";
    };
    // Names are found and shown as UTF-8, as every writer takes them.
    for (std::size_t line = 0, number = 1; line < text.size(); ++number) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        // The whole text passes this check before the first record is read, so a line refused here
        // leaves the set unchanged.
        if (const std::string bad = writer_names::statementProblem(std::string_view(text).substr(line, end - line));
            !bad.empty()) {
            error = "line " + std::to_string(number) + ": " + bad;
            return false;
        }
        line = end + 1;
    }
    while (true) {
        std::unique_ptr<Y3Pose> pose;
        // Kept before the read moves the stream on, because the messages below look for their
        // field from the record's start.
        const std::int32_t start = in.tell();
        const std::int32_t result = Y3Pose::createFromText(in, fileName, pose);
        if (result == -2) {
            // The end, unless a record began there and was cut short (the
            // reader takes the end of the text for the end of the records).
            const std::size_t first = lineFrom(start);
            // Nothing but blanks after the last record is the one successful way out of the loop.
            if (first == std::string::npos) return true;
            error = "line " + std::to_string(lineAt(first)) +
                    ": a waypoint record cut short (its fields are type, id, pose, then its kind's)";
            return false;
        }
        if (result < 0 || !pose) {
            // The reader's own report names the line ("[file] line N:
            // reason"); without one, the record that starts after the
            // lines read is named.
            const std::string logged = errors.text();
            const std::size_t at = logged.find("] line ");
            if (at != std::string::npos) {
                error = logged.substr(at + 2);
                const std::size_t next = error.find(": [");
                if (next != std::string::npos) error.resize(next);
                const std::size_t internal = error.find("readValidData: ");
                if (internal != std::string::npos) error.erase(internal, 15);
            } else {
                error = "line " + std::to_string(in.lineNumber + 1) + ": a waypoint record that does not read";
            }
            return false;
        }
        // The game's waypoint reader refuses the whole file for it.
        if (!allFinite(pose->pose.m, 12)) {
            error = fieldLine(start, "pose") + "waypoint [" + pose->id +
                    "]: its pose holds numbers that are not finite (the game refuses the waypoints)";
            return false;
        }
        // The game reads a ground polygon of fewer than three corners as
        // no area at all; so are corners on one line.
        if (pose->type() == PoseVolume) {
            // The cast relies on the type test just above. Two corners would fail the area test as
            // well, but counting first gives them their own message on the "count" line.
            const std::vector<PoseVector3>& corners = static_cast<const Y3Pose_Volume&>(*pose).polygon;
            if (corners.size() < 3) {
                error = fieldLine(start, "count") + "volume [" + pose->id + "] has " + std::to_string(corners.size()) +
                        " corners: a volume needs at least 3";
                return false;
            }
            if (!cornersBoundAnArea(corners)) {
                error = fieldLine(start, "items") + "volume [" + pose->id +
                        "]: its corners lie on one line or in one point of the ground: a volume bounds no area";
                return false;
            }
        }
        // A camera looks along its third axis with the first two as its
        // sides: one of them zero gives a view that draws only the sky, two
        // not at right angles a sheared one.
        if (pose->type() == PoseCamera)
            if (const AxesProblem problem = axesProblem(pose->pose.m, false)) {
                // The pose is known to be finite by now, so a failure here is either a zero axis
                // or a skewed pair, and the wording follows which one it was.
                error = fieldLine(start, "pose") + "camera [" + pose->id + "] " + problem.text + ": the game's view from it " +
                        (problem.zero ? "draws only the sky" : "is sheared");
                return false;
            }
        // A light waypoint takes the scene's light of its id; the game
        // makes none of its own.
        if (pose->type() == PoseLight) {
            // Without scene data the ids can't be checked, so any light waypoint is refused with
            // the reason the caller gave in scene.missing.
            const std::string problem =
                scene.data ? lightWaypointProblem(pose->id, *scene.data)
                           : "light waypoint [" + std::string(pose->id) + "]: " + scene.missing;
            if (!problem.empty()) {
                error = fieldLine(start, "id") + problem;
                return false;
            }
        }
        // One search serves both purposes: an equal id can only stand at this position, and
        // otherwise it is where the new pose belongs. This holds only while the list stays sorted.
        auto at = std::lower_bound(poses_.begin(), poses_.end(), pose, [](const auto& a, const auto& b) {
            return std::strcmp(a->id, b->id) < 0;
        });
        if (at != poses_.end() && std::strcmp((*at)->id, pose->id) == 0) {
            error = fieldLine(start, "id") + "waypoint id [" + pose->id + "] is taken";
            return false;
        }
        // The pose is moved last, since the checks and messages above still read it.
        poses_.insert(at, std::move(pose));
    }
}

// The count comes first, then the poses in id order. A failed field ends the writing, and the
// total is returned as addField left it.
std::int32_t WaypointSet::writeCompiled(DataStream& out) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(out, static_cast<std::uint32_t>(poses_.size())))) return total;
    for (const auto& pose : poses_)
        if (!addField(total, pose->writeBinary(out))) return total;
    return total;
}

// No count is written here: readSource takes records until the text ends.
std::int32_t WaypointSet::writeSource(DataStream& out) const {
    std::int32_t total = 0;
    for (const auto& pose : poses_)
        if (!addField(total, pose->write(out))) return total;
    return total;
}

// Returns the area's position in the list, which is also its stored index. addPortal, hideIn and
// excludeFrom take this number.
std::int32_t VisibilityBuilder::addArea(const char* name, const float* centre, const float* halfExtents) {
    auto area = std::make_unique<PVSAreaRecord>();
    area->index = static_cast<std::int32_t>(pvs_.areas.size());
    copyName(area->name, sizeof(area->name), name);
    auto box = std::make_unique<IntersectionOBBox>();
    box->setFromExtents(poseAt(centre[0], centre[1], centre[2]), halfExtents);
    area->volumes.push_back(std::move(box));
    pvs_.areas.push_back(std::move(area));
    return static_cast<std::int32_t>(pvs_.areas.size()) - 1;
}

// Both areas should be added first: a portal is listed only in areas that exist at the time of the
// call.
std::int32_t VisibilityBuilder::addPortal(const char* name, const float* centre, const float* halfExtents,
                                          std::int32_t areaA, std::int32_t areaB, const char* linkName) {
    auto portal = std::make_unique<PVSPortalRecord>();
    const std::int32_t index = static_cast<std::int32_t>(pvs_.portals.size());
    portal->index = index;
    copyName(portal->name, sizeof(portal->name), name);
    portal->volume.setFromExtents(poseAt(centre[0], centre[1], centre[2]), halfExtents);
    copyName(portal->link.name, sizeof(portal->link.name), linkName);
    // The sides keep the numbers as given, even one that matches no area, such as -1.
    portal->sides[0].area = areaA;
    portal->sides[1].area = areaB;
    // Each existing area also gets the portal's index, so the link can be followed from both ends.
    // The third portal between areas 0 and 1 adds index 2 to both lists.
    for (std::int32_t area : {areaA, areaB})
        if (area >= 0 && static_cast<std::size_t>(area) < pvs_.areas.size())
            pvs_.areas[static_cast<std::size_t>(area)]->portals.push_back(index);
    pvs_.portals.push_back(std::move(portal));
    return index;
}

// The area must be an index that addArea returned. The name is stored without looking for the
// object, and repeated names are kept.
void VisibilityBuilder::hideIn(std::int32_t area, const char* objectName) {
    PVSObjectName entry;
    copyName(entry.name, sizeof(entry.name), objectName);
    pvs_.areas[static_cast<std::size_t>(area)]->hiddenObjects.push_back(entry);
}

// Fills a list separate from that of hideIn, under the same condition on the area; a name put in
// one is not put in the other.
void VisibilityBuilder::excludeFrom(std::int32_t area, const char* objectName) {
    PVSObjectName entry;
    copyName(entry.name, sizeof(entry.name), objectName);
    pvs_.areas[static_cast<std::size_t>(area)]->excludedObjects.push_back(entry);
}

}  // namespace scene_tools
