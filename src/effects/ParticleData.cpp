/*
 * Reads particle effects from a binary stream, checks them and hands them out by name. A header
 * read drops the record's old effect and has createData build a new one; the effect reads its own
 * fields first, then its layers, and each layer must pass layerUsable before the next is read. A
 * negative result travels back up and leaves the record without an effect. The record owns the
 * effect, so the raw pointer from acquire lasts only until the record's deleteObject.
 */
#include "effects/ParticleData.h"

#include <cmath>
#include <cstring>

#include "foundation/DataStream.h"
#include "foundation/Log.h"

namespace {

// Not owned: the setter only stores the pointer, so it is null until a manager is installed, and
// whoever installs one keeps it alive.
ParticleDataManager* installedManager = nullptr;

}  // namespace

ParticleDataManager* particleDataManager() { return installedManager; }
void setParticleDataManager(ParticleDataManager* manager) { installedManager = manager; }

// The order of the reads is the stored format. The emission, life, atlas and tint blocks are
// copied as raw bytes, so changing a member's size or position in those structs changes what can
// be read. The first field that fails ends the read.
std::int32_t ParticleLayerData::read(DataStream& stream) {
    std::int32_t total = 0;
    if (!addField(total, readExact(stream, &emission, sizeof(emission)))) return total;
    if (!addField(total, readExact(stream, &life, sizeof(life)))) return total;
    if (!addField(total, readExact(stream, &atlas, sizeof(atlas)))) return total;
    if (!addField(total, material.read(stream))) return total;
    if (!addField(total, readExact(stream, tint, sizeof(tint)))) return total;
    for (std::uint32_t& parameter : parameters)
        if (!addField(total, readU32(stream, parameter))) return total;
    return total;
}

namespace {

// The values the simulation divides by or loops over: the emission period
// less its jitter must stay above 0 and, with it, finite and at most
// kMaxParticleEmissionPeriod (a particle pre-simulates one period when it
// first comes into view); the atlas must have rows and columns; the colour
// tables and the tint hold numbers (a colour far out of 0 to 1 is drawn
// saturated).
bool layerUsable(const ParticleLayerData& layer, const char* effect, std::uint32_t index) {
    // Jitter counts by its size, whatever its sign: period 2 with jitter -0.5 spans 1.5 to 2.5,
    // and both ends are checked.
    const float period = layer.emission.period, jitter = std::fabs(layer.emission.periodJitter);
    const float lowest = period - jitter;
    // Written as a negated comparison so that a NaN period or jitter is refused too; "lowest <= 0"
    // would let it through.
    if (!(lowest > 0.0f))
        return engineLog().resourceError(
            "Particle effect [%s]: layer %u: the emission period %g with jitter %g can reach 0", effect, index,
            static_cast<double>(period), static_cast<double>(layer.emission.periodJitter));
    // An infinite period passes the test above and is caught here. The limit is compared in
    // double, so float rounding of the sum cannot hide a small excess.
    if (!std::isfinite(period + jitter) || static_cast<double>(period) + jitter > kMaxParticleEmissionPeriod)
        return engineLog().resourceError(
            "Particle effect [%s]: layer %u: the emission period %g with jitter %g exceeds %g seconds", effect, index,
            static_cast<double>(period), static_cast<double>(layer.emission.periodJitter), kMaxParticleEmissionPeriod);
    if (layer.atlas.rows <= 0 || layer.atlas.columns <= 0)
        return engineLog().resourceError("Particle effect [%s]: layer %u: the atlas has %i rows and %i columns",
                                         effect, index, layer.atlas.rows, layer.atlas.columns);
    // A point's colour is its tables' value times the tint, packed into
    // bytes when drawn: each must be a number.
    const auto colourValue = [](double value) { return !std::isnan(value); };
    const struct {
        const char* name;
        const ParticleTable& table;
    } colours[] = {{"red", layer.life.red}, {"green", layer.life.green}, {"blue", layer.life.blue},
                   {"alpha", layer.life.alpha}};
    // Only NaN is refused; infinities pass.
    for (const auto& colour : colours)
        for (double value : colour.table)
            if (!colourValue(value))
                return engineLog().resourceError("Particle effect [%s]: layer %u: the %s table holds %g", effect,
                                                 index, colour.name, value);
    for (float value : layer.tint)
        if (!colourValue(value))
            return engineLog().resourceError("Particle effect [%s]: layer %u: the tint holds %g", effect, index,
                                             static_cast<double>(value));
    return true;
}

}  // namespace

std::int32_t ParticleEffect::read(DataStream& stream, const char* resourceName) {
    // Messages use the caller's name for the resource, since the name stored in the stream may
    // differ or not have been read yet.
    const char* label = resourceName ? resourceName : "";
    std::int32_t total = 0;
    if (!addField(total, readString16(stream, name, sizeof(name)))) return total;
    if (!addField(total, readString16(stream, secondName, sizeof(secondName)))) return total;
    if (!addField(total, readString16(stream, sound, sizeof(sound)))) return total;
    if (!addField(total, readU32(stream, flags)) || !addField(total, readU32(stream, kind))) return total;
    if (!addField(total, readExact(stream, &limits, sizeof(limits)))) return total;
    if (!addField(total, readExact(stream, &render, sizeof(render)))) return total;
    std::uint32_t count = 0;
    if (!addField(total, readU32(stream, count))) return total;
    // Every layer takes at least its fixed blocks: a count the bytes that
    // follow cannot hold is damage, refused before anything is allocated.
    const std::uint32_t room = static_cast<std::uint32_t>(bytesLeft(stream)) / kParticleLayerMinimumBytes;
    // The division rounds down, so a partial layer at the end does not count as room. A count of 0
    // passes and gives an effect without layers.
    if (count > room) {
        engineLog().resourceError("Particle effect [%s]: %u layers do not fit in the %i bytes that follow", label,
                                  count, bytesLeft(stream));
        return -1;
    }
    while (layers.size() > count) layers.pop_back();
    while (layers.size() < count) layers.push_back(std::make_unique<ParticleLayerData>());
    for (std::uint32_t i = 0; i < count; ++i) {
        ParticleLayerData& layer = *layers[i];
        // A layer kept from an earlier read still holds its old values, so these blocks go back to
        // their defaults before reading.
        layer.emission = ParticleEmissionBlock{};
        layer.life = ParticleLifeBlock{};
        layer.atlas = ParticleAtlasBlock{};
        if (!addField(total, layer.read(stream))) {
            engineLog().resourceError("Particle effect [%s]: layer %u is damaged", label, i);
            return total;
        }
        // The total is a byte count at this point, so -1 has to replace it: createData discards
        // the effect only on a negative result.
        if (!layerUsable(layer, label, i)) return -1;
    }
    return total;
}

// Texture links are released while their layers still exist; clearing the layers first would leave
// nothing to walk.
void ParticleEffect::release() {
    for (auto& layer : layers)
        for (TextureLink& link : layer->material.links) link.release(false);
    layers.clear();
    layers.shrink_to_fit();
}

Y3ParticleData::Y3ParticleData(const char* recordName)
    : ResourceRecord(recordName, resourceDescriptor(ResourceKind::Particle)) {}

// Disposing in this body matters: virtual calls still reach this class's overrides and the effect
// member is still alive, neither of which holds in the base destructor.
Y3ParticleData::~Y3ParticleData() { dispose(); }

// The old effect goes first, so a failed read leaves the record empty rather than with stale data.
std::int32_t Y3ParticleData::readHeader(DataStream& stream) {
    deleteObject();
    return ParticleDataManager::createData(stream, effect, name);
}

// Does nothing without an effect, so repeated calls are harmless. Textures are released before the
// reset destroys the layers that hold their links.
void Y3ParticleData::deleteObject() {
    if (!effect) return;
    ParticleDataManager::releaseTextures(*effect);
    effect.reset();
}

ParticleDataManager::ParticleDataManager() : info_(findDataManagerInfo("ParticleDataManager")) {}

bool ParticleDataManager::compileFromSource(const char* sourcePath) {
    return engineLog().error("Particle: Can't import [%s]: particle effects are written by the effect tool",
                             sourcePath ? sourcePath : "");
}

// Returns the bytes read, or a negative value with out null. The assignment destroys an effect
// already in out without calling its release, so the caller empties it first, as readHeader does.
std::int32_t ParticleDataManager::createData(DataStream& stream, std::unique_ptr<ParticleEffect>& out,
                                             const char* name) {
    out = std::make_unique<ParticleEffect>();
    const std::int32_t result = out->read(stream, name);
    if (result < 0) {
        out->release();
        out.reset();
    }
    return result;
}

// Null for a null or empty name or a failed header load. Once the header is loaded, later calls
// return the same effect without reading again.
ParticleEffect* ParticleDataManager::acquire(const char* name) {
    if (!name || !name[0]) return nullptr;
    Y3ParticleData* record = getOrCreate(name, true);
    if (!record->has(kResourceHeaderLoaded) && !loadHeader(record, nullptr)) return nullptr;
    return record->effect.get();
}
