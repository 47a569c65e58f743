/*
 * Loads, saves, copies and exports point and direct lights, and fills Direct3D 9 light structures
 * from them. The base class handles the common part of the record and calls the functions of the
 * light's kind for body, textures and derived values. Poses, radius and distance are the source
 * values; inverses, projection and bounding volumes are worked out from them by updateData, which
 * has to run after a change to any of them. Textures are held between allocate and deallocate,
 * with a flag bit keeping track, and a light should be deallocated and popped before it is
 * destroyed.
 */
#include "effects/Y3Light.h"

#include <cstring>

#include "effects/EffectsSettings.h"
#include "effects/LightSetLibrary.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/XmlWriter.h"
#include "scene/Y3Pose.h"

namespace {

// k of the fixed-function fall-off of a point light (see fillFixedFunction).
constexpr float kPointFalloff = 2.5f;

// Bytes in the middle of the record that read skips and write fills with zeros; the fields after
// them depend on this size.
constexpr std::int32_t kReservedBytes = 60;
// In the order of the lightSets array: index 0 is the morning set, index 3 the night one.
constexpr const char* kTimesOfDay[4] = {"morning", "day", "evening", "nighttime"};

bool startsWith(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Zero gives zero instead of infinity, so a light without radius or distance keeps finite derived
// values.
float inverseOf(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }

// Length is the type of the length prefix, one or two bytes. The result counts the prefix and the
// whole stored string, also the part that does not fit, so the stream stands at the next field
// afterwards.
template <typename Length>
std::int32_t readName(DataStream& stream, char (&field)[128]) {
    std::memset(field, 0, sizeof(field));
    Length length = 0;
    std::int32_t total = 0;
    std::int32_t result = 0;
    if constexpr (sizeof(Length) == 1) result = readU8(stream, length);
    else result = readU16(stream, length);
    if (!addField(total, result)) return total;
    // At most 127 characters are kept, so the cleared field always ends in a zero.
    const std::int32_t kept = length < 127 ? length : 127;
    if (kept && !addField(total, readExact(stream, field, kept))) {
        // A string cut short leaves an empty name, not the first part of one.
        std::memset(field, 0, sizeof(field));
        return total;
    }
    // The rest of a longer string is consumed and dropped.
    char rest[256];
    // Works in pieces of up to 256 bytes. A length of 600 keeps 127 and drops 473, in pieces of
    // 256 and 217.
    for (std::int32_t left = length - kept; left > 0;) {
        const std::int32_t part = left < 256 ? left : 256;
        if (!addField(total, readExact(stream, rest, part))) return total;
        left -= part;
    }
    return total;
}

// A value outside the table gives an empty text, so exporting a light with an odd material still
// works.
const char* materialName(std::uint32_t material) {
    static const char* const kNames[3] = {"Exterior", "Interior", "Both"};
    return material < 3 ? kNames[material] : "";
}

const char* modeName(std::uint32_t mode) { return mode == 1 ? "hollywood" : (mode == 0 ? "none" : ""); }

}  // namespace

std::int32_t readName8(DataStream& stream, char (&field)[128]) { return readName<std::uint8_t>(stream, field); }
std::int32_t readName16(DataStream& stream, char (&field)[128]) { return readName<std::uint16_t>(stream, field); }

// Copies what describes the texture, not the texture held by the source; the new link is to be
// allocated by its own light. A disabled source leaves the target released and disabled.
void copyStoredTextureLink(TextureLink& to, const TextureLink& from) {
    to.release(false);
    to.enabled = false;
    if (from.enabled) to.init(from.baseName(), from.type, from.addressU, from.addressV, from.option);
}

// Maps the light's own space to texture space: x and y from -radius..radius to 0..1, z from
// 0..distance to 0..1. With radius 10 and distance 50, x = -10 gives -10 * 0.05 + 0.5 = 0, x = 10
// gives 1 and z = 25 gives 0.5.
Matrix34 directLightProjection(float radius, float distance) {
    Matrix34 m{};
    m.m[0] = m.m[4] = inverseOf(2.0f * radius);
    m.m[8] = inverseOf(distance);
    m.m[9] = 0.5f;
    m.m[10] = 0.5f;
    return m;
}

// Can do no more than log: the derived part with its texture links is already gone when this runs.
Y3Light::~Y3Light() {
    if (flags & kY3LightAllocated) engineLog().error("Can't right delete light [%s]: deallocate first", name);
    if (flags & kY3LightPushed) engineLog().error("Can't right delete light [%s]: pop from lights stack first", name);
}

// The numbers are the kinds stored in the record. Any other one gives null, which makes read
// refuse the record.
std::unique_ptr<Y3Light> Y3Light::create(std::uint32_t type) {
    if (type == 0) return std::make_unique<Y3Light_POINT>();
    if (type == 1) return std::make_unique<Y3Light_DIRECT>();
    return nullptr;
}

// Makes the light from the kind in the stream, then fills it field by field. A wrong magic or kind
// gives -1. When a later field fails, out already holds a partly read light, so the caller must
// look at the result and not at the pointer.
std::int32_t Y3Light::read(DataStream& stream, std::unique_ptr<Y3Light>& out) {
    out.reset();
    std::int32_t total = 0;
    std::uint32_t magic = 0;
    std::uint32_t kind = 0;
    if (!addField(total, readU32(stream, magic))) return total;
    if (magic != kLightRecordMagic) return -1;
    if (!addField(total, readU32(stream, kind))) return total;
    out = create(kind);
    if (!out) return -1;
    Y3Light& light = *out;
    for (float& value : light.colour)
        if (!addField(total, readF32(stream, value))) return total;
    if (!addField(total, readU32(stream, light.flags))) return total;
    // These bits tell of the session that saved the light. With the allocated bit kept, allocate
    // would refuse the new light although it holds no textures.
    light.flags &= ~(kY3LightPushed | kY3LightAllocated | 0x200u);
    std::uint8_t reserved[kReservedBytes];
    if (!addField(total, readExact(stream, reserved, kReservedBytes))) return total;
    if (!addField(total, readName8(stream, light.name))) return total;
    // The two bits follow the name and not the stored flags: "shadow_lamp" is a shadow caster,
    // "fill_1" a fill light, while "fill" without the underscore is neither. Renaming a light in
    // the data thus changes its role.
    light.flags &= ~(kY3LightShadowCaster | kY3LightFill);
    if (startsWith(light.name, "shadow")) light.flags |= kY3LightShadowCaster;
    if (startsWith(light.name, "fill_")) light.flags |= kY3LightFill;
    if (!addField(total, readName8(stream, light.bone))) return total;
    if (!addField(total, readPoseMatrix(stream, light.pose))) return total;
    for (char(&set)[128] : light.lightSets)
        if (!addField(total, readName8(stream, set))) return total;
    if (!addField(total, readU32(stream, light.material)) || !addField(total, readU32(stream, light.mode)) ||
        !addField(total, light.readBody(stream)))
        return total;
    // Has to wait until the body is read, since radius, distance and the kind's pose come from
    // there.
    light.updateData();
    light.flags &= ~(kY3LightPushed | kY3LightAllocated);
    return total;
}

// Mirrors read field by field. Derived values are not written, because read works them out again,
// and the flags go out unfiltered.
std::int32_t Y3Light::write(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, kLightRecordMagic)) || !addField(total, writeU32(stream, type())))
        return total;
    for (float value : colour)
        if (!addField(total, writeF32(stream, value))) return total;
    const std::uint8_t reservedBytes[kReservedBytes] = {};
    if (!addField(total, writeU32(stream, flags)) || !addField(total, stream.write(reservedBytes, kReservedBytes)) ||
        !addField(total, writeString8(stream, name)) || !addField(total, writeString8(stream, bone)) ||
        !addField(total, writePoseMatrix(stream, pose)))
        return total;
    for (const char* set : lightSets)
        if (!addField(total, writeString8(stream, set))) return total;
    if (!addField(total, writeU32(stream, material)) || !addField(total, writeU32(stream, mode)) ||
        !addField(total, writeBody(stream)))
        return total;
    return total;
}

// Derived values are renewed at once, so the inverse pose and the bounding volume match the new
// pose on return.
void Y3Light::setPose(const Matrix34& matrix) {
    kindPose() = matrix;
    updateData();
}

// The radius enters the sphere and its inverse for a point light, and the projection and box for a
// direct one, hence the update.
void Y3Light::setRadius(float value) {
    radius = value;
    updateData();
}

// The bit is set after the textures are there, so a failed attempt may be repeated.
bool Y3Light::allocate() {
    if (flags & kY3LightAllocated) return engineLog().error("Can't allocate light [%s]: Already allocated", name);
    if (!allocateTextures()) return false;
    flags |= kY3LightAllocated;
    return true;
}

// Refuses a light that is not allocated, which keeps calls to allocate and deallocate in pairs.
bool Y3Light::deallocate() {
    if (!(flags & kY3LightAllocated)) return engineLog().error("Can't deallocate light [%s]: allocate first", name);
    releaseTextures();
    flags &= ~kY3LightAllocated;
    return true;
}

// Clears the whole structure first, so what the kinds do not set stays zero, position and
// direction among it. A null material colour counts as white. With colour 0.8, material 0.5 and a
// multiplier of 1 the result is 0.8 * 0.5 * 0.5 = 0.2.
void Y3Light::fillCommon(D3DLIGHT9& out, const float* materialDiffuse) const {
    out = D3DLIGHT9{};
    const float scale = 0.5f * lightSettings.ffpDiffuseMult;
    const float white[3] = {1.0f, 1.0f, 1.0f};
    const float* diffuse = materialDiffuse ? materialDiffuse : white;
    out.Diffuse = {colour[0] * diffuse[0] * scale, colour[1] * diffuse[1] * scale, colour[2] * diffuse[2] * scale, 0.0f};
    out.Falloff = 1.0f;
}

void Y3Light::exportTree(XmlTag& parent, std::int32_t index) const { exportCommon(parent, index); }

// Writes what both kinds share and hands back the new node, so that the kind can add its own
// children to it.
XmlTag& Y3Light::exportCommon(XmlTag& parent, std::int32_t index) const {
    XmlTag& node = parent.addChild("light");
    node.setAttribute("No", "%i", static_cast<int>(index));
    node.setAttribute("id", "%s", name);
    node.setAttribute("bone", "%s", bone);
    node.setAttribute("type", "%s", type() == 0 ? "Point" : "Direct");
    node.setAttribute("material", "%s", materialName(material));
    node.setAttribute("mode", "%s", modeName(mode));
    XmlTag& diffuse = node.addChild("diffuse");
    diffuse.setAttribute("class", "RGBColor");
    diffuse.setAttribute("r", "%f", static_cast<double>(colour[0]));
    diffuse.setAttribute("g", "%f", static_cast<double>(colour[1]));
    diffuse.setAttribute("b", "%f", static_cast<double>(colour[2]));
    for (int time = 0; time < 4; ++time) {
        XmlTag& set = node.addChild("lightset");
        set.setAttribute("time", "%s", kTimesOfDay[time]);
        set.setAttribute("name", "%s", lightSets[time]);
    }
    return node;
}

// ---- Y3Light_POINT -----------------------------------------------------

Y3Light_POINT::Y3Light_POINT(const Y3Light_POINT& other)
    : Y3Light(other), dataPose(other.dataPose), inverseRadius(other.inverseRadius), sphere(other.sphere) {
    // The base copy has brought the flags over but not a texture for this light, so the link is
    // set up fresh and the device bits are cleared after it.
    copyStoredTextureLink(texture, other.texture);
    // Device data are the source's own.
    flags &= ~(kY3LightAllocated | kY3LightPushed);
}

// Gives the reach used for the bounding sphere. Without shader support it is scaled: radius 10
// with a multiplier of 1.5 reaches 15. The range in fillFixedFunction uses another multiplier.
float Y3Light_POINT::getRadius() const {
    return lightSetShaderSupport() ? radius : radius * lightSettings.ffpLightTouchRadiusMult;
}

// The reach is stored in the sphere and the inverse radius, so a change of shader support or of
// the multiplier takes effect at the next call.
void Y3Light_POINT::updateData() {
    const float reach = getRadius();
    inverseRadius = inverseOf(reach);
    // Takes the position alone, so turned or scaled axes in the pose do not affect the sphere.
    Matrix34 centre = matrix34Identity();
    std::memcpy(centre.m + 9, dataPose.m + 9, 3 * sizeof(float));
    sphere.setFromSize(centre, reach);
    matrix34Inverse(dataPose, inversePose);
}

// The same vector whatever the pose, as a point light has no axis of its own.
void Y3Light_POINT::direction(float (&out)[3]) const {
    out[0] = 0.0f;
    out[1] = -1.0f;
    out[2] = 0.0f;
}

// A light without an enabled texture needs none and counts as allocated.
bool Y3Light_POINT::allocateTextures() { return !texture.enabled || texture.allocateDefault(0, true); }

void Y3Light_POINT::releaseTextures() { texture.release(false); }

void Y3Light_POINT::fillFixedFunction(D3DLIGHT9& out, const float* materialDiffuse) const {
    fillCommon(out, materialDiffuse);
    out.Type = D3DLIGHT_POINT;
    // Attenuated or not, the light ends at its reach, as it does through the
    // shaders (a range without end lit the whole world at minimum with a
    // lamp's light). It does not reach out to the touch radius: the pipeline
    // lights the vertices and blends across each triangle, so a far corner
    // lit there would spread the lamp's light over the whole triangle, far
    // past the radius, and still show no pool; a surface shows a lamp's pool
    // by having vertices within its radius (the demo's quay is cut into
    // squares of 2 m for it).
    const float range = lightSettings.ffpLightRadiusMult * radius;
    out.Range = range;
    if (flags & kY3LightAttenuated) {
        out.Attenuation0 = lightSettings.ffpPointAtten0;
        out.Attenuation1 = lightSettings.ffpPointAtten1;
        out.Attenuation2 = lightSettings.ffpPointAtten2;
    } else {
        // The shaders fade the light as 1 - (d / r)^2 to nothing at its
        // radius; the pipeline's 1 / (1 + k (d / r)^2) comes nearest with k
        // 2.5 (the same mean light over the sphere's disc), 0.29 of its
        // strength left where the range cuts it off.
        out.Attenuation0 = 1.0f;
        // With range 10 this is 2.5 / 100 = 0.025. At distance 5 the light is 1 / 1.625, about
        // 0.62, where the shader formula gives 0.75. A range of zero leaves the factor at zero and
        // so avoids the division.
        out.Attenuation2 = range > 0.0f ? kPointFalloff / (range * range) : 0.0f;
    }
}

void Y3Light_POINT::exportTree(XmlTag& parent, std::int32_t index) const {
    XmlTag& node = exportCommon(parent, index);
    XmlTag& data = node.addChild("data");
    data.setAttribute("radius", "%f", static_cast<double>(radius));
    // The inverse of the reach, not of the radius in the line before; the two differ when the
    // reach is scaled.
    data.setAttribute("attenuation", "%f", static_cast<double>(inverseRadius));
    node.addVector3("position", dataPose.m + 9);
}

// Reads source values only; Y3Light::read calls updateData afterwards.
std::int32_t Y3Light_POINT::readBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, texture.read(stream)) || !addField(total, readPoseMatrix(stream, dataPose)) ||
        !addField(total, readF32(stream, radius)))
        return total;
    return total;
}

std::int32_t Y3Light_POINT::writeBody(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, texture.write(stream)) || !addField(total, writePoseMatrix(stream, dataPose)) ||
        !addField(total, writeF32(stream, radius)))
        return total;
    return total;
}

// ---- Y3Light_DIRECT ----------------------------------------------------

Y3Light_DIRECT::Y3Light_DIRECT(const Y3Light_DIRECT& other)
    : Y3Light(other),
      distance(other.distance),
      directPose(other.directPose),
      projectionMatrix(other.projectionMatrix),
      inverseDistance(other.inverseDistance),
      box(other.box) {
    // Both links are described anew and not shared with the source, so this light has to be
    // allocated on its own.
    for (int i = 0; i < 2; ++i) copyStoredTextureLink(textures[i], other.textures[i]);
    flags &= ~(kY3LightAllocated | kY3LightPushed);
}

// Projection, inverse pose and box must come from the same pose and sizes, so they are all renewed
// together.
void Y3Light_DIRECT::updateData() {
    inverseDistance = inverseOf(distance);
    matrix34Inverse(directPose, inversePose);
    projectionMatrix = directLightProjection(radius, distance);
    Matrix34 placement = directPose;
    // The pose stands at the near end of the lit volume while the box is placed by its centre, so
    // the centre moves half the distance along the third axis. With a unit axis and distance 40 it
    // moves 20, and the half depth is 20 as well.
    for (int axis = 0; axis < 3; ++axis) placement.m[9 + axis] += directPose.m[6 + axis] * distance * 0.5f;
    const float halfExtents[3] = {radius, radius, distance * 0.5f};
    box.setFromExtents(placement, halfExtents);
}

// The third axis of the pose, the one the box extends along. It is passed on with the length it
// has in the pose.
void Y3Light_DIRECT::direction(float (&out)[3]) const {
    for (int axis = 0; axis < 3; ++axis) out[axis] = directPose.m[6 + axis];
}

// Goes on to the second link when the first fails, so both are tried; disabled links are passed
// over without counting as failures.
bool Y3Light_DIRECT::allocateTextures() {
    bool result = true;
    for (TextureLink& link : textures)
        if (link.enabled && !link.allocateDefault(0, true)) result = false;
    return result;
}

void Y3Light_DIRECT::releaseTextures() {
    for (TextureLink& link : textures) link.release(false);
}

void Y3Light_DIRECT::fillFixedFunction(D3DLIGHT9& out, const float* materialDiffuse) const {
    fillCommon(out, materialDiffuse);
    out.Type = D3DLIGHT_DIRECTIONAL;
    out.Attenuation0 = 1.0f;
    // An attenuated light with distance 50 and a multiplier of 2 gets a range of 100; otherwise
    // the range is so large that it sets no limit in practice.
    out.Range = (flags & kY3LightAttenuated) ? lightSettings.ffpLightRadiusMult * distance : 1e10f;
}

void Y3Light_DIRECT::exportTree(XmlTag& parent, std::int32_t index) const {
    XmlTag& node = exportCommon(parent, index);
    XmlTag& data = node.addChild("data");
    data.setAttribute("radius", "%f", static_cast<double>(radius));
    data.setAttribute("distance", "%f", static_cast<double>(distance));
    XmlTag& placement = node.addChild("pose");
    // Writes the twelve values as four vectors, the three axes and then the position.
    for (int row = 0; row < 4; ++row) placement.addVector3("Vector", directPose.m + 3 * row);
}

// The order differs from the point light's body: sizes come before the pose here, and writeBody
// must keep to it.
std::int32_t Y3Light_DIRECT::readBody(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, textures[0].read(stream)) || !addField(total, textures[1].read(stream)) ||
        !addField(total, readF32(stream, radius)) || !addField(total, readF32(stream, distance)) ||
        !addField(total, readPoseMatrix(stream, directPose)))
        return total;
    return total;
}

std::int32_t Y3Light_DIRECT::writeBody(DataStream& stream) const {
    std::int32_t total = 0;
    if (!addField(total, textures[0].write(stream)) || !addField(total, textures[1].write(stream)) ||
        !addField(total, writeF32(stream, radius)) || !addField(total, writeF32(stream, distance)) ||
        !addField(total, writePoseMatrix(stream, directPose)))
        return total;
    return total;
}
