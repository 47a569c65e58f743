/*
 * Runs the particles of a scene and those drawn alone as still frames. Each particle owns its
 * layers, one for each layer of its effect, and particles pushed on the same effect record share
 * that record's context, which culls, queues and draws them. State bits carry the flow: the
 * visibility step marks what is in view, and the update and the queueing read those marks. Queued
 * items name particles and layers by index, so pushes and pops are refused while the render list
 * is locked. A saved particle is read and checked as a whole before any of it is applied.
 */
#include "effects/Particle.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/GameCore.h"
#include "effects/EffectsSettings.h"
#include "effects/Light.h"
#include "effects/ParticleData.h"
#include "effects/ParticleLayer.h"
#include "effects/RenderObject.h"
#include "effects/Sprite.h"
#include "render/RenderCore.h"
#include "render/RenderList.h"
#include "scene/CameraCore.h"
#include "scene/ObjectRepository.h"
#include "render/DXTextureHandler.h"
#include "render/VideoSetup.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"

namespace {

void leaveOutUnreadable(Y3ParticleData& record) {
    // An effect missing from the packages or found damaged leaves its
    // particles out of the picture: each is made, under its name, and draws
    // nothing, at this load and every later one alike.
    if (!record.has(kResourceUnavailable) || record.has(kResourcePlaceholder)) return;
    engineLog().error("Particle effect [%s] can't be read: its particles are left out", record.name);
    record.flags |= kResourcePlaceholder;
}

}  // namespace

Particle* Particle::create(Scene& scene, const char* effect, const char* name, const Matrix34& pose, bool forLoading) {
    // Stays null without a particle data manager. The particle is still made, but loadEffect then
    // answers null and it gets no layers.
    Y3ParticleData* record = nullptr;
    if (ParticleDataManager* manager = particleDataManager()) {
        record = manager->getOrCreate(effect ? effect : "", true);
        leaveOutUnreadable(*record);
    }
    auto* particle = new Particle(scene.id, effect, name, pose);
    particle->effectRecord = record;
    // Needs effectRecord, set just above: the number of layers comes from its effect.
    particle->buildLayers();
    // A particle made for a load takes its visibility record from the save.
    if (!forLoading) particle->registerInPVS(pose, false);
    // buildLayers returns early when there is no effect, so the size is set from baseSize here for
    // a particle made for a load too.
    particle->updateBounds(particle->baseSize);
    return particle;
}

// The particle gets scene 0, so owningScene answers null for it and it is never entered in a
// visibility system. Unlike create, an unavailable effect gives no particle at all.
Particle* Particle::createForStillFrame(Y3ParticleData* record, const char* name) {
    if (!record || record->has(kResourceUnavailable)) return nullptr;
    auto* particle = new Particle(0, record->name, name, matrix34Identity());
    // Set before buildLayers, which passes this bit on to each layer it makes.
    particle->state |= kParticleStillFrame;
    particle->flush = true;
    particle->effectRecord = record;
    particle->buildLayers();
    return particle;
}

Particle::~Particle() {
    release();
    // A pop refused by a locked render list still may not leave a dangling
    // instance behind.
    if (effectRecord && effectRecord->context) {
        auto& held = effectRecord->context->instances;
        held.erase(std::remove(held.begin(), held.end(), this), held.end());
    }
    // userRegistered_ is what setResourcePushed was last told. If it is still true after release,
    // the record's pop is called directly, past the render list lock on which ParticleContext::pop
    // refuses.
    if (userRegistered_) ResourceManagerBase::pop(effectRecord, this);
}

// Loads the effect's header if the record does not have it yet and refreshes effectData. The
// record owns the effect and effectData only borrows it; after a failed load it is null, which the
// methods that test it take as nothing to do.
const ParticleEffect* Particle::loadEffect() {
    if (!effectRecord) return nullptr;
    if (!effectRecord->has(kResourceHeaderLoaded)) {
        ParticleDataManager* manager = particleDataManager();
        if (!manager || !manager->loadHeader(effectRecord, nullptr)) {
            leaveOutUnreadable(*effectRecord);
            return effectData = nullptr;
        }
    }
    effectData = effectRecord->effect.get();
    return effectData;
}

void Particle::buildLayers() {
    livePointCount = 0;
    layers.clear();
    const ParticleEffect* effect = loadEffect();
    if (!effect) return;
    updateBounds(baseSize);
    // A layer's position in layers is the index of its layer in the effect. The draw items and the
    // count check in push depend on that pairing.
    for (std::size_t i = 0; i < effect->layers.size(); ++i)
        layers.push_back(std::make_unique<ParticleLayer>(*this, static_cast<std::int32_t>(i),
                                                         (state & kParticleStillFrame) != 0));
    for (auto& layer : layers) layer->refreshBounds();
}

bool Particle::setPose(const Matrix34& newPose) {
    // Held by such a pose the particle's save could not be read back: every
    // later save of the game would fail.
    if (const char* fault = poseFault(newPose)) {
        // Said once for each particle: a parent that keeps giving a bad pose would otherwise write
        // the message at each update.
        if (!refusedPoseSaid)
            engineLog().error("Particle [%s]: a pose with %s is not taken, it stays where it was", particleName, fault);
        refusedPoseSaid = true;
        return false;
    }
    bool moved = false;
    // Compared with the last accepted position, not with the last pose, so slow movement adds up.
    // Three steps of 0.04 along one axis pass unnoticed at 0.04 and 0.08 and count as a move at
    // 0.12.
    for (int c = 0; c < 3; ++c) moved = moved || std::fabs(newPose.m[9 + c] - position[c]) > 0.1f;
    if (moved) {
        for (int c = 0; c < 3; ++c) position[c] = newPose.m[9 + c];
        state |= kParticleLightingToRefresh | kParticleAreasToRefresh | kParticleRefreshBounds;
    }
    // The pose is taken even when the step was too small to count; only position and the refresh
    // bits wait for the threshold.
    pose = newPose;
    return true;
}

void Particle::updateBounds(const float* base) {
    // Both sizes start from base and the scale is applied to size alone, so repeated calls do not
    // scale twice: a base of 2 with a scale of 1.5 gives size 3 and leaves baseSize 2 each time.
    for (int c = 0; c < 3; ++c) size[c] = baseSize[c] = base[c];
    if (effectData) {
        for (float& s : size) s *= effectData->render.baseScale;
        if (effectData->kind == kParticleKindFixedQuads)
            for (auto& layer : layers) layer->reset();
    }
    setPose(pose);
}

bool Particle::setVisible(bool show, bool quiet) {
    if (((state & kParticleShown) != 0) == show) return true;
    if (!quiet)
        engineLog().info("%s particle [%s] (%s)", show ? "Show" : "Hide", particleName, name);
    if (show) {
        // Raised before push, which takes it back when the graphics details are too low for the
        // effect.
        state |= kParticleShown;
        return push();
    }
    state &= ~kParticleShown;
    return isOnStack() ? pop(1) : true;
}

// The length of one step of the simulation run ahead: 25 steps a second give 0.04. A setting of 0
// or less counts as 1, which keeps the division defined and gives a step of 1.
double Particle::preSimulationStep() { return 1.0 / std::max(static_cast<double>(particleSettings.bgParticleSimulationFps), 1.0); }

void Particle::preSimulate() {
    if (!syncEffect()) return;
    for (auto& layer : layers) layer->preSimulate(preSimulationStep());
}

Particle::Particle(std::uint32_t scene, const char* effect, const char* ownName, const Matrix34& placement)
    : GameObject(effect ? effect : ""), pose(placement), sceneLink(scene) {
    copyName(particleName, sizeof(particleName), ownName ? ownName : "");
    // Taken straight from the placement, so a first setPose with the same pose sees no movement.
    for (int c = 0; c < 3; ++c) position[c] = placement.m[9 + c];
}

bool Particle::push() {
    Log& log = engineLog();
    if (isOnStack()) return log.error("Can't push particle [%s] twice", particleName);
    bool ok = ParticleContext::push(effectRecord, *this);
    if (effectRecord && !effectRecord->has(kResourceUnavailable) && loadEffect()) {
        // The layers were built from the effect as it was then. If its data have since come back
        // with another number of layers, the indices no longer pair, and the particle is refused.
        if (effectData->layers.size() != layers.size()) {
            log.error("Can't push particle [%s]: particle layers is changed from [%i] to [%i]", particleName,
                      static_cast<std::int32_t>(layers.size()), static_cast<std::int32_t>(effectData->layers.size()));
            // A refused push leaves the particle off its effect.
            if (isOnStack()) pop(1);
            return false;
        }
        // An effect that asks for level 2 while the setting is 1 is hidden, not failed: the shown
        // bit goes down and the answer is true.
        if (effectData->render.detailLevel > textureEnvironment().videoSetup().details) {
            log.info("Disable particle [%s] (class [%s]): current graphics details too low", particleName, name);
            state &= ~kParticleShown;
            if (isOnStack()) pop(1);
            return true;
        }
        // Goes on after a failure, so each layer that cannot be made ready gets its own message.
        for (std::size_t i = 0; i < layers.size(); ++i)
            if (!layers[i]->prepareForPush() || !layers[i]->allocateDeviceData())
                ok = log.error("Can't push particle [%s] layer [%i]", particleName, static_cast<std::int32_t>(i));
    }
    // A particle whose effect cannot be made ready is left out: off its
    // effect, drawing nothing.
    if (!ok && isOnStack()) pop(1);
    return ok;
}

bool Particle::pop(std::uint32_t) {
    if (!isOnStack()) return engineLog().error("Can't pop particle [%s]: push first", particleName);
    for (auto& layer : layers) layer->releaseMaterial();
    return ParticleContext::pop(effectRecord, *this);
}

void Particle::setResourcePushed(bool pushed) { userRegistered_ = pushed; }

// Loads nothing, unlike loadEffect: while the record's effect is unloaded the answer is null.
const ParticleEffect* Particle::syncEffect() {
    // An effect record without users may be unloaded by the collector: the
    // particle takes the record's data as they are now.
    if (effectRecord) effectData = effectRecord->effect.get();
    return effectData;
}

bool Particle::updatePhase2(const CurrentTime& time, std::int32_t flag) {
    syncEffect();
    // The view bits are renewed here for a still frame's particle, because the tests below read
    // them.
    if (state & kParticleStillFrame) visibilityStep();
    // A particle without a parent is always placed. A linked one follows its parent, and when the
    // link cannot be evaluated it loses the bit and is neither simulated nor sounded in this
    // update.
    if (link.parent().value == 0) {
        state |= kParticlePlaced;
    } else {
        Matrix34 world{};
        if (link.evaluate(world)) {
            state |= kParticlePlaced;
            setPose(world);
        } else {
            state &= ~kParticlePlaced;
        }
    }
    // All three bits are needed: asked to be shown, pushed on its effect, and with a known place.
    const std::uint32_t drawn = kParticleShown | kParticleOnStack | kParticlePlaced;
    if ((state & drawn) != drawn) return true;
    if ((state & kParticlePointInView) && (state & kParticlePreSimulate)) {
        // Cleared before the run, so the simulation ahead happens once, at the first update with
        // points in view.
        state &= ~kParticlePreSimulate;
        if (effectData) preSimulate();
    }
    if ((state & kParticlePointInView) && (flag & 1)) state |= kParticleMovedInView;
    bool ok = true;
    // A linked particle's layers are updated out of view as well; the second argument tells each
    // layer which case it is.
    if ((state & kParticleVolumeInView) || link.parent().value != 0) {
        // Cleared so that the sound test below sees only points that came out during this update.
        state &= ~kParticleSpawned;
        if (effectData)
            for (auto& layer : layers) ok = layer->update(time, (state & kParticleVolumeInView) != 0) && ok;
    }
    if ((state & kParticleVolumeInView) && (state & kParticleSoundArmed) && (state & kParticleSpawned)) {
        // Disarmed as soon as points appear, so the sound starts once; resetLayers arms it again.
        state &= ~kParticleSoundArmed;
        // The effect's start sound, once the first points came out; a still
        // frame's particle has no place in the world and plays it unplaced.
        if (effectData && effectData->sound[0] && (state & kParticlePlaced)) {
            if (state & kParticleStillFrame) gameCore.playAutoSound(effectData->sound, GameObjectLink{});
            else gameCore.playSoundAt(effectData->sound, pose.m + 9, nullptr);
        }
    }
    // When the areas are due for a refresh, the block below takes care of the bounds, ahead of the
    // visibility update that follows them.
    if ((state & kParticleVolumeInView) && !(state & kParticleAreasToRefresh))
        for (auto& layer : layers) layer->refreshBounds();
    // With no area index the bit stays raised until the particle has been registered.
    if ((state & kParticleAreasToRefresh) && areaIndex >= 0) {
        if (Scene* scene = owningScene()) {
            if (state & kParticleRefreshBounds)
                for (auto& layer : layers) layer->refreshBounds();
            scene->pvs.updateObject(areaIndex, true);
        }
        state &= ~kParticleAreasToRefresh;
    }
    if ((state & kParticleVolumeInView) && (state & kParticleLightingToRefresh)) invalidateLighting();
    return ok;
}

// Null for a still frame's particle, for scene 0 and for a scene that is gone, so callers have to
// test the answer.
Scene* Particle::owningScene() const {
    if (sceneLink == 0 || (state & kParticleStillFrame) || !gameCore.objects) return nullptr;
    // A scene already gone is no error here: nothing is left to leave.
    const GameObjectLink link{sceneLink};
    // Asked before getObject, so a link whose scene has gone is not followed.
    if (!gameCore.objects->isLive(link.index() - 1)) return nullptr;
    GameObject* object = gameCore.objects->getObject(link);
    return object && object->getType() == ObjectScene ? static_cast<Scene*>(object) : nullptr;
}

// When the scene is gone, there is nothing to unregister from and only the index is dropped.
void Particle::unregisterFromPVS() {
    if (areaIndex < 0) return;
    if (Scene* scene = owningScene())
        scene->pvs.unregisterObject(this);
    else
        areaIndex = -1;
}

void Particle::release() {
    unregisterFromPVS();
    if (isOnStack()) pop(0);
    unregisterFromPVS();
    // pop has already done this for a particle that was on the stack; this covers one that was
    // not, before its layers are deleted.
    for (auto& layer : layers) layer->releaseMaterial();
    layers.clear();
    livePointCount = 0;
}

namespace {

// A particle's saved record as read, before it is applied.
struct ParticleRecord {
    std::uint32_t liveCount = 0;
    char name[GameObject::kNameSize] = {};
    // 27 numbers: 3 for the position, then 12 for the pose from index 3 and 12 for its inverse
    // from index 15.
    float placement[27] = {};  // position, pose, inverse pose
    char text[128] = {};
    float size[3] = {}, baseSize[3] = {};
    std::int32_t areaIndex = -1;
    std::uint32_t state = 0;
    std::vector<ParticleLayerRecord> layers;

    std::int32_t read(DataStream& stream) {
        std::int32_t total = 0;
        if (!addField(total, readU32(stream, liveCount))) return total;
        const std::int32_t named = readString16(stream, name, sizeof(name));
        // A failure with bytes still left is reported as a name that is too long; with none left
        // the data simply ended, and no message is written.
        if (named < 0) {
            if (bytesLeft(stream) > 0) engineLog().error("Can't read particle: its name is longer than 127 characters");
            return named;
        }
        total += named;
        std::uint32_t count = 0;
        if (!addField(total, readExact(stream, placement, sizeof(placement))) ||
            !addField(total, readString16(stream, text, sizeof(text))) ||
            !addField(total, readExact(stream, size, sizeof(size))) ||
            !addField(total, readExact(stream, baseSize, sizeof(baseSize))) ||
            !addField(total, readI32(stream, areaIndex)) || !addField(total, readU32(stream, state)) ||
            !addField(total, readU32(stream, count)))
            return total;
        const auto finite = [](const float* values, std::size_t count) {
            return std::all_of(values, values + count, [](float v) { return std::isfinite(v); });
        };
        // A place beyond the limit of every saved place is no place either.
        if (!withinPlaceLimit(placement, static_cast<int>(std::size(placement))) || !finite(size, 3) ||
            !finite(baseSize, 3)) {
            engineLog().error("Can't read particle [%s]: its placement or size is not finite", name);
            return -1;
        }
        // A save writes the pose's inverse beside it: a pose its inverse
        // does not undo is damaged, and placed by it the particle's points
        // would leave every range the game keeps, so that no later save of
        // the game could be read back.
        if (!inverseUndoesPose(placement + 3, placement + 15)) {
            engineLog().error("Can't read particle [%s]: its pose and its inverse do not agree", name);
            return -1;
        }
        // A layer record takes at least its fixed fields.
        constexpr std::uint32_t kLeast = 4 + 112 + sizeof(ParticleEmission) + 4 + 4 + 16;
        // Tested before the resize, so a damaged count cannot ask for a huge allocation. Dividing
        // the bytes left, rather than multiplying the count, keeps the test itself from
        // overflowing.
        if (count > static_cast<std::uint32_t>(bytesLeft(stream)) / kLeast) {
            engineLog().error("Can't read particle [%s]: %u layers do not fit in the %i bytes that follow", name, count,
                              bytesLeft(stream));
            return -1;
        }
        layers.resize(count);
        for (ParticleLayerRecord& layer : layers)
            if (!addField(total, layer.read(stream))) return total;
        return total;
    }
};

// The state as a load leaves it: lighting, areas and view to find again,
// placed, on no stack. A save writes it so too, so that a game saved just
// after a load writes the record a save frames later writes.
std::uint32_t stateAsLoaded(std::uint32_t state) {
    return (state | kParticleLightingToRefresh | kParticleAreasToRefresh | kParticleMovedInView | kParticlePlaced) &
           ~kParticleOnStack;
}

}  // namespace

// The order must stay that of ParticleRecord::read. Position, pose and inverse are three writes
// here and come back as one block of 27 numbers.
std::int32_t Particle::write(DataStream& stream) {
    std::int32_t total = 0;
    Matrix34 inverse{};
    // Computed from the current pose at each save, because the load refuses a record whose pose
    // and inverse do not agree.
    matrix34Inverse(pose, inverse);
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(livePointCount))) ||
        !addField(total, writeString16(stream, particleName, sizeof(particleName))) ||
        !addField(total, stream.write(position, sizeof(position))) ||
        !addField(total, stream.write(pose.m, sizeof(pose.m))) ||
        !addField(total, stream.write(inverse.m, sizeof(inverse.m))) ||
        !addField(total, writeString16(stream, textField, sizeof(textField))) ||
        !addField(total, stream.write(size, sizeof(size))) ||
        !addField(total, stream.write(baseSize, sizeof(baseSize))) || !addField(total, writeI32(stream, areaIndex)) ||
        !addField(total, writeU32(stream, stateAsLoaded(state))) ||
        !addField(total, writeU32(stream, static_cast<std::uint32_t>(layers.size()))))
        return total;
    for (const auto& layer : layers)
        if (!addField(total, layer->write(stream))) return total;
    return total;
}

std::int32_t Particle::read(DataStream& stream) {
    // Everything is read and checked in this record first; a refused one leaves the particle as it
    // was.
    ParticleRecord record;
    const std::int32_t result = record.read(stream);
    if (result < 0) return result;
    std::memcpy(particleName, record.name, sizeof(particleName));
    Matrix34 placed{};
    std::memcpy(placed.m, record.placement + 3, sizeof(placed.m));
    setPose(placed);
    // Comes after setPose, which may set position from the pose. The saved position may differ
    // slightly from the pose, since steps of up to 0.1 are not carried over, and it is the saved
    // one that counts.
    std::memcpy(position, record.placement, sizeof(position));
    std::memcpy(textField, record.text, sizeof(textField));
    std::memcpy(size, record.size, sizeof(size));
    std::memcpy(baseSize, record.baseSize, sizeof(baseSize));
    areaIndex = record.areaIndex;
    livePointCount = static_cast<std::int32_t>(record.liveCount);
    if (effectRecord) loadEffect();
    layers.clear();
    // The number of layers comes from the save, not from the effect; push compares the two later.
    for (std::size_t i = 0; i < record.layers.size(); ++i) {
        auto layer = std::make_unique<ParticleLayer>(*this, static_cast<std::int32_t>(i));
        layer->restore(std::move(record.layers[i]));
        layers.push_back(std::move(layer));
    }
    // The layers' construction counted nothing: the saved count stands.
    livePointCount = static_cast<std::int32_t>(record.liveCount);
    // Set last, because setPose above raises bits of its own, which the saved state has to
    // replace.
    state = stateAsLoaded(record.state);
    return result;
}

// Runs the same reading and checks as a load and then drops the record. The index is written on
// failure too; it starts at -1 and keeps that value when the reading stops before its field.
std::int32_t Particle::checkRecord(DataStream& stream, std::int32_t* visibilityIndex) {
    ParticleRecord record;
    const std::int32_t result = record.read(stream);
    if (visibilityIndex) *visibilityIndex = record.areaIndex;
    return result;
}

bool Particle::setPaused(bool pause, bool quiet) {
    // Asking for the state it already has succeeds without a log line.
    if (((state & kParticlePaused) != 0) == pause) return true;
    if (!quiet) engineLog().info("%s particle [%s] (%s)", pause ? "Pause" : "Play", particleName, name);
    if (pause) state |= kParticlePaused;
    else state &= ~kParticlePaused;
    return true;
}

void Particle::restart(const CurrentTime& time) {
    updateBounds(baseSize);
    // The layers' reset takes their points off the count: the count is
    // cleared after it, never left below zero.
    for (auto& layer : layers) layer->reset();
    livePointCount = 0;
    // Flag 2 does not contain bit 1, so this update does not raise kParticleMovedInView by itself.
    updatePhase2(time, 2);
}

void Particle::resetLayers(const CurrentTime& time) {
    // Only the layers' timers are restarted here; unlike restart, this neither resets the layers
    // nor clears livePointCount.
    for (auto& layer : layers) layer->restartTimers();
    updatePhase2(time, 2);
    // Armed after the update, so a sound that was disarmed waits for points that come out in a
    // later one.
    state |= kParticleSoundArmed;
}

bool Particle::checkUniqueName(const char* newName) {
    // The scene may be null here, for a still frame's particle or for one whose scene is gone.
    return renameSceneObject(
        owningScene(), *this, particleName, newName,
        [](const Scene& scene, const char* name) { return scene.lookupParticle(name); },
        "Particle with name [%s] already exist in this scene");
}

bool Particle::registerInPVS(const Matrix34& placement, bool skipLayers) {
    livePointCount = 0;
    // A second registration leaves no record of the first behind.
    unregisterFromPVS();
    // A negative index after registerObject is how the failure below is noticed, so it has to
    // start at -1.
    areaIndex = -1;
    setPose(placement);
    if (!skipLayers && loadEffect()) {
        const std::size_t count = effectData->layers.size();
        // Layers already there are kept and only the lacking ones are made: with 2 held and 4 in
        // the effect, indices 2 and 3 are added. The resize below drops any beyond the effect's
        // count.
        for (std::size_t i = layers.size(); i < count; ++i)
            layers.push_back(std::make_unique<ParticleLayer>(*this, static_cast<std::int32_t>(i),
                                                             (state & kParticleStillFrame) != 0));
        layers.resize(count);
    }
    // Brought up to date before the registration, as updatePhase2 does before it updates the
    // particle's areas.
    for (auto& layer : layers) layer->refreshBounds();
    if (Scene* scene = owningScene()) {
        scene->pvs.registerObject(this);
        if (areaIndex < 0) engineLog().error("Particle [%s] is not registered in PVS system", particleName);
    }
    // Raised before restart, whose update reads them.
    state |= kParticleLightingToRefresh | kParticleAreasToRefresh | kParticleMovedInView | kParticleRefreshBounds;
    restart(CurrentTime(-1.0));
    return true;
}

bool Particle::visibilityStep() {
    // Both bits go down first, so each early return below leaves the particle out of view.
    state &= ~(kParticleVolumeInView | kParticlePointInView);
    if (!drawable()) return false;
    if (sceneLink != 0 && !(state & kParticleStillFrame)) {
        Scene* scene = gameCore.currentScene();
        const CameraCore* camera = scene ? scene->camera() : nullptr;
        if (!camera) return false;
        sortKey = 0;
        if (gameCore.flags & kGameFlagScreenView) {
            float eye[3];
            const Matrix34& view = camera->pose;
            for (int c = 0; c < 3; ++c) eye[c] = view.m[9 + c] - pose.m[9 + c];
            const double distance = std::sqrt(double(eye[0]) * eye[0] + double(eye[1]) * eye[1] + double(eye[2]) * eye[2]);
            // The nearer particle gets the larger key: distance 10 gives 99900000 and distance 100
            // gives 99000000. Without the screen-view flag the key stays 0.
            sortKey = static_cast<std::int32_t>(100000000.0 - 10000.0 * distance);
            // Hidden beside the screen-actions sprite: nothing in view.
            if (!gameCore.scene_attachSprite(GameObjectLink::fromObject(this))) return false;
        }
    }
    for (auto& layer : layers) {
        if (layer->visibilityTest()) state |= kParticlePointInView;
        // Read after the layer's visibilityTest, in the same pass. Points and volume are kept
        // apart: a volume in view keeps the simulation going even when no points are to be drawn.
        if (layer->flags & kLayerVolumeInView) state |= kParticleVolumeInView;
    }
    if (link.parent().value != 0) {
        GameObject* parent = gameCore.objects ? gameCore.objects->getObject(link.parent()) : nullptr;
        // Only the point bit is taken away: under a hidden parent the particle is not drawn, but
        // its layers go on being updated if their volume is in view.
        if (parent && parent->isHidden()) state &= ~kParticlePointInView;
    }
    return (state & kParticlePointInView) != 0;
}

// Draws a still frame's layers at once, without the render list, which leaves such particles out.
// A layer whose device data cannot be made is skipped, and the answer is still true.
bool Particle::render2D() {
    if (!(state & kParticleStillFrame)) return false;
    if (!loadEffect() || !drawable()) return false;
    for (auto& layer : layers) {
        if (!(layer->flags & kLayerEnabled)) continue;
        if (!layer->deviceDataReady() && !layer->allocateDeviceData()) continue;
        layer->draw(true);
    }
    return true;
}

bool ParticleContext::push(Y3ParticleData* record, Particle& particle) {
    Log& log = engineLog();
    const char* effect = record ? record->name : particle.name;
    // Queued items hold indices into instances, so the list must not change while the render list
    // is locked.
    if (renderListLocked())
        return log.error("Can't push particle [%s] (%s): render context locked", particle.particleName, effect);
    if (!record) return log.error("Can't push particle [%s]: it has no effect", particle.particleName);
    if (!ResourceManagerBase::push(record, &particle)) return false;
    if (!record->context) {
        auto* context = new ParticleContext();
        context->record = record;
        record->renderObject.name = record->name;
        // A refused render object deletes the context.
        if (!createRenderObject(record->renderObject, context)) {
            // Undoes the push just made, so a refused render object does not leave the particle as
            // a user of the record.
            ResourceManagerBase::pop(record, &particle);
            return false;
        }
        record->context = context;
    }
    record->context->instances.push_back(&particle);
    // Set last, once the particle is in the list; the bit is what pop tests before it takes the
    // particle off.
    particle.state |= kParticleOnStack;
    return true;
}

bool ParticleContext::pop(Y3ParticleData* record, Particle& particle) {
    Log& log = engineLog();
    const char* effect = record ? record->name : particle.name;
    if (renderListLocked())
        return log.error("Can't pop particle [%s] (%s): render context locked", particle.particleName, effect);
    if (!(particle.state & kParticleOnStack))
        return log.error("Can't pop %s [%s]: push first", record ? record->typeLabel : "particle", particle.particleName);
    // If the record refuses the pop, the on-stack bit and the entry in instances both stay.
    if (!record || !ResourceManagerBase::pop(record, &particle)) return false;
    particle.state &= ~kParticleOnStack;
    if (ParticleContext* context = record->context) {
        auto& held = context->instances;
        auto at = std::find(held.begin(), held.end(), &particle);
        if (at != held.end()) {
            *at = held.back();
            // The last particle takes the free slot, so nothing else moves but the order changes:
            // taking A from A, B, C leaves C, B.
            held.pop_back();
        }
        // The render object deletes the context it owns.
        if (held.empty() && releaseRenderObject(record->renderObject)) record->context = nullptr;
    }
    return true;
}

bool ParticleContext::cull() {
    bool any = false;
    // Does not stop at the first particle in view, because visibilityStep renews the view bits of
    // each one and the later steps read them.
    for (Particle* particle : instances)
        if (particle && particle->visibilityStep()) any = true;
    return any;
}

void ParticleContext::update(const Matrix34&) {
    RenderList* list = gameCore.render ? &gameCore.render->renderList : nullptr;
    const ParticleEffect* effect = record ? record->effect.get() : nullptr;
    // The render core's unshown frame queues every layer of the scene's
    // particles, in view or not, emitting or not: a particle that starts
    // or comes into view in play then draws with programs made already.
    const bool every = list && gameCore.render->drawingUnshown();
    if (!list || !effect || (!record->renderObject.visible && !every)) return;
    // Both bits must be set in the normal case; the unshown frame asks only that the layer is
    // enabled.
    const std::uint32_t wanted = every ? kLayerEnabled : kLayerEnabled | kLayerPointInView;
    for (std::size_t l = 0; l < effect->layers.size(); ++l)
        for (std::size_t i = 0; i < instances.size(); ++i) {
            const Particle* particle = instances[i];
            if (!particle || (particle->state & kParticleStillFrame) ||
                (!every && !(particle->state & kParticlePointInView)) || !particle->drawable() ||
                l >= particle->layers.size())
                continue;
            const ParticleLayer& layer = *particle->layers[l];
            if ((layer.flags & wanted) != wanted) continue;
            // The particle's distance key is shifted by the effect's own render key. The item
            // carries the particle's index and the layer's index, from which render finds them
            // again.
            list->queues[0].insert(particle->sortKey + effect->render.renderKey,
                                   DrawItem{&record->renderObject, std::int32_t(i), std::int32_t(l), 0, 0, 0.0f, 0.0f});
        }
}

std::int32_t ParticleContext::render(const DrawItem* items, std::int32_t count, std::int32_t index, std::int32_t step) {
    const bool loaded = record && record->effect;
    std::int32_t i = index;
    // Takes the run of neighbouring items that belong to this render object, forwards or backwards
    // by step, and returns the first index it did not handle. If items 4 to 6 are its own and 7 is
    // not, a start at 4 with step 1 returns 7.
    for (; i >= 0 && i < count && record && items[i].renderObject == &record->renderObject; i += step) {
        // Items of an unloaded effect are stepped over, not left, so the returned index still
        // moves past them.
        if (!loaded) continue;
        const DrawItem& item = items[i];
        if (item.instance < 0 || std::size_t(item.instance) >= instances.size()) continue;
        Particle* particle = instances[std::size_t(item.instance)];
        if (!particle || item.element < 0 || std::size_t(item.element) >= particle->layers.size()) continue;
        ParticleLayer& layer = *particle->layers[std::size_t(item.element)];
        if (!(layer.flags & kLayerEnabled)) continue;
        if (!layer.deviceDataReady() && !layer.allocateDeviceData()) continue;
        layer.draw(false);
    }
    return i;
}

// True when no particle is left on the effect; otherwise each one still held is listed by name.
bool ParticleContext::reportReferences() {
    if (instances.empty()) return true;
    Log& log = engineLog();
    log.error("Not all particle references release for model [%s]", record ? record->name : "");
    for (std::size_t i = 0; i < instances.size(); ++i)
        log.info("%2i) %s", static_cast<int>(i), instances[i] ? instances[i]->particleName : "");
    return false;
}

bool Particle::teleport(const char* waypoint, float offset) {
    if (!waypoint || !waypoint[0])
        return engineLog().scriptError("Fail teleport particle to empty destination: [%s]->NULL", particleName);
    Y3Pose* target = gameCore.scene_findWaypointOfKind(waypoint, 0);
    if (!target)
        return engineLog().error("Required waypoint with name [%s] to execute TELEPORT for particle object [%s]",
                                 waypoint, particleName);
    // A copy, so moving by the offset does not shift the waypoint itself.
    Matrix34 placed = target->pose;
    // A place a load would refuse is refused where it is asked: a save
    // would hold it and could never be read back.
    const char* fault = moveAlongXAxis(placed, offset) ? poseFault(placed) : "an entry beyond a billion or no number";
    if (fault)
        return engineLog().scriptError("Can't teleport particle [%s] to [%s] with offset %f: its place would have %s",
                                       particleName, waypoint, offset, fault);
    // If the particle is linked, the next update that can evaluate the link sets the parent's pose
    // over this one.
    return setPose(placed);
}

bool Particle::linkTo(const char* object, const char* bone) {
    Scene* scene = gameCore.currentScene();
    GameObject* parent = scene && object ? scene->lookupModel(object) : nullptr;
    if (!parent) {
        engineLog().error("Can't find game object with name [%s]", object ? object : "");
        return engineLog().error("Particle [%s] link: Can't find parent object [%s] to link", particleName,
                                 object ? object : "");
    }
    // Tested before link.set, so with an unknown parent or bone this method leaves the present
    // link alone.
    if (!ObjectLink::parentHasBone("Particle", particleName, *parent, object, bone)) return false;
    // The identity pose puts the particle on the parent or bone with no offset. The particle
    // itself moves only when updatePhase2 evaluates the link.
    if (!link.set(bone, parent, matrix34Identity()))
        return engineLog().error("Particle [%s] link: Fail link to [%s] bone [%s]", particleName, object,
                                 bone ? bone : "");
    return true;
}

bool Particle::unlink() {
    // The particle stays at its last pose; without a parent, updatePhase2 counts it as placed.
    link.clear();
    return true;
}
