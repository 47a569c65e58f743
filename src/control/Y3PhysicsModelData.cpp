#include "control/Y3PhysicsModelData.h"

#include <cstring>

#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "resources/ResourceTypes.h"

namespace {

// The fewest bytes an entry can take: an actor (magic, kind, flags, two
// empty names, no materials, two poses, group, mass, three values) and a
// joint (magic, kind, an empty name, flags, two ends, two maxima).
constexpr std::uint32_t kMinActorEntry = 4 + 4 + 4 + 1 + 1 + 4 + 48 + 48 + 4 + 4 + 12;
constexpr std::uint32_t kMinJointEntry = 4 + 4 + 1 + 4 + 80 + 8;

bool countFits(DataStream& stream, std::uint32_t count, std::uint32_t entry, const char* what) {
    if (count <= static_cast<std::uint32_t>(bytesLeft(stream)) / entry) return true;
    engineLog().error("Physics model: %u %s exceed the file", static_cast<unsigned>(count), what);
    return false;
}

// The vertex of index i of an actor's first bulk array.
void vertexAt(const Y3PhysicsRigit& actor, std::uint32_t i, double* out) {
    float v[3];
    std::memcpy(v, actor.bulk[0].data() + static_cast<std::size_t>(i) * 12, 12);
    for (int k = 0; k < 3; ++k) out[k] = v[k];
}

// Whether the corners a, b and c span an area (points on one line, or at
// one place, span none).
bool spansArea(const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double area = cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2];
    const double uu = u[0] * u[0] + u[1] * u[1] + u[2] * u[2];
    const double vv = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    return area > 0.0 && area > 1e-12 * uu * vv;
}

// Whether a convex or mesh actor holds something to stand on: one of its
// triangles has an area or, without triangles, three of its vertices are
// not on one line. Other kinds have their shape in the header.
bool holdsArea(const Y3PhysicsRigit& actor) {
    if (actor.kind() != RigitConvex && actor.kind() != RigitMesh) return true;
    const std::uint32_t vertices = actor.bulkCount(0);
    const std::uint32_t triangles = actor.kind() == RigitMesh ? actor.bulkCount(1) : 0;
    double a[3], b[3], c[3];
    for (std::uint32_t t = 0; t < triangles; ++t) {
        std::uint32_t corner[3];
        std::memcpy(corner, actor.bulk[1].data() + static_cast<std::size_t>(t) * 20, 12);
        if (corner[0] >= vertices || corner[1] >= vertices || corner[2] >= vertices) continue;
        vertexAt(actor, corner[0], a);
        vertexAt(actor, corner[1], b);
        vertexAt(actor, corner[2], c);
        if (spansArea(a, b, c)) return true;
    }
    if (triangles > 0 || vertices < 3) return false;
    // The vertex farthest from the first, then any off the line through both.
    vertexAt(actor, 0, a);
    std::uint32_t far = 0;
    double farthest = 0.0;
    for (std::uint32_t i = 1; i < vertices; ++i) {
        vertexAt(actor, i, b);
        const double d = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]);
        if (d > farthest) farthest = d, far = i;
    }
    if (far == 0) return false;
    vertexAt(actor, far, b);
    for (std::uint32_t i = 1; i < vertices; ++i) {
        if (i == far) continue;
        vertexAt(actor, i, c);
        if (spansArea(a, b, c)) return true;
    }
    return false;
}

}  // namespace

Y3PhysicsModelData::~Y3PhysicsModelData() {
    if (inUse) engineLog().error("Deallocate physics model before releasing");
    release(nullptr);
}

std::int32_t Y3PhysicsModelData::readHeader(DataStream& stream) {
    Log& log = engineLog();
    std::int32_t total = 0;
    std::uint32_t count = 0;
    if (readU32(stream, count) < 1) {
        log.error(" Cant read actor count for physic model");
        return -1;
    }
    total += 4;
    if (!countFits(stream, count, kMinActorEntry, "actors")) return -1;
    actors.clear();
    actors.resize(count);
    for (auto& actor : actors) {
        std::uint32_t magic = 0;
        std::uint32_t kind = 0;
        if (!addField(total, readU32(stream, magic))) return total;
        if (magic != kPhysicsActorMagic) return -1;
        if (!addField(total, readU32(stream, kind))) return total;
        actor.reset(Y3PhysicsRigit::create(kind));
        if (!actor) return -1;
        const std::int32_t result = actor->readHeader(stream);
        if (result < 1) return -1;
        total += result;
    }
    if (readU32(stream, count) < 1) {
        log.error(" Cant read joints count for physic model");
        return -1;
    }
    total += 4;
    if (!countFits(stream, count, kMinJointEntry, "joints")) return -1;
    joints.clear();
    joints.resize(count);
    for (auto& joint : joints) {
        std::uint32_t magic = 0;
        std::uint32_t kind = 0;
        if (!addField(total, readU32(stream, magic))) return total;
        if (magic != kPhysicsJointMagic) return -1;
        if (!addField(total, readU32(stream, kind))) return total;
        joint.reset(Y3PhysicsDataJoint::create(kind));
        if (!joint) return -1;
        if (!addField(total, joint->readHeader(stream))) return total;
    }
    return total;
}

std::int32_t Y3PhysicsModelData::readData(DataStream& stream) {
    std::int32_t total = 0;
    for (const auto& actor : actors) {
        if (!actor) {
            engineLog().error(" Cannot load physic actor data: Initialization expected");
            continue;
        }
        if (!addField(total, actor->readData(stream))) return total;
        // Read as it stands, but said: a character on such a body finds no ground.
        if (!holdsArea(*actor))
            engineLog().error("Physics actor [%s]: a %s of no volume or area holds nothing up", actor->name,
                              Y3PhysicsRigit::typeName(actor->kind()));
    }
    return total;
}

void Y3PhysicsModelData::unloadData() const {
    for (const auto& actor : actors)
        if (!actor) engineLog().error(" Cannot unload physic actor data: Initialization expected");
}

void Y3PhysicsModelData::release(const char* name) {
    if (name && inUse) engineLog().error("Deallocate physics model [%s] before releasing", name);
    actors.clear();
    joints.clear();
}

const Y3PhysicsRigit* Y3PhysicsModelData::findActor(const char* name) const {
    for (const auto& actor : actors)
        if (std::strncmp(actor ? actor->name : "invalid", name ? name : "", Y3PhysicsRigit::kNameSize) == 0)
            return actor.get();
    return nullptr;
}

PhysicsModelRecord::PhysicsModelRecord(const char* name)
    : ResourceRecord(name, resourceDescriptor(ResourceKind::PhysicsModel)) {}

PhysicsModelRecord::~PhysicsModelRecord() = default;

std::int32_t PhysicsModelRecord::readHeader(DataStream& stream) {
    auto data = std::make_unique<Y3PhysicsModelData>();
    const std::int32_t result = data->readHeader(stream);
    if (result < 0) return result;
    data_ = std::move(data);
    return result;
}

std::int32_t PhysicsModelRecord::readData(DataStream& stream) { return data_ ? data_->readData(stream) : -1; }

void PhysicsModelRecord::unloadData() {
    if (data_) data_->unloadData();
}

void PhysicsModelRecord::deleteObject() {
    if (!data_) return;
    data_->release(name);
    data_.reset();
}
