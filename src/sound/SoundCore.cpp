/*
 * Owns the DirectSound device, the listener, the sound bank and the global sounds, and runs the
 * thread that keeps the bank. initialize opens the device, sets the output format and starts the
 * thread; updateListener then passes the game time to it, places the listener, and updates and
 * deletes global sounds. Both sides meet under one recursive engine lock. Stop handlers can change
 * the global lists in the middle of a walk, so the code walks snapshots, looks pointers up again
 * and counts removals. Shutdown ends the thread before the bank and the device go.
 */
#include "sound/SoundCore.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <unordered_set>

#include "app/GameCore.h"
#include "foundation/CrashGuard.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "foundation/TimeCore.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "resources/MovieDataManager.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"
#include "script/ScriptEngine.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundSettings.h"

namespace {

// The sound thread's pause between ticks.
constexpr int kTickMilliseconds = 50;

// Bit 31 of the game core's flags: the process is going down, interfaces
// still held are not reported.
constexpr std::uint32_t kGameFlagQuietRelease = 0x80000000u;

// Channels, bits and frequency of each quality row.
constexpr SoundQuality kQualityTable[3] = {{2, 16, 11025}, {2, 16, 22050}, {2, 16, 44100}};

Sound* asSound(GameObject& object) { return dynamic_cast<Sound*>(&object); }

// The scene reads and sets these bits of a sound's state word by its own
// names: an ambient sound it starts is automatic (its play is its last),
// one it fades out is armed to be released once the fade has stopped it,
// and the sound then marks itself finished for the scene to delete.
static_assert(Sound::kAutoRelease == kSoundAutomaticFlag);
static_assert(Sound::kAutoReleaseArmed == kSoundFadeDeleteFlag);
static_assert(Sound::kFinished == kSoundPendingDeleteFlag);
static_assert(Sound::kPushed == kSoundOnStackFlag);

// The scene makes, stops and restores its sounds through these.
void installSceneSoundHooks() {
    SceneFactories& hooks = sceneFactories();
    hooks.sound = [](Scene& scene, std::uint32_t list, const char* alias, const char* name,
                     std::uint32_t flags) -> GameObject* {
        SoundCore* core = gameCore.sound;
        // Bit value 4 keeps the sound off the global lists, so updateListener does not walk it and
        // findGlobalSound does not see it. The scene's list number serves as the channel.
        Sound* sound = core ? core->createGlobalSound(name, static_cast<std::int32_t>(list), alias, flags | 4u) : nullptr;
        if (sound) sound->setSceneLink(scene.id);
        return sound;
    };
    hooks.soundPlaying = [](GameObject& object) {
        Sound* sound = asSound(object);
        return sound && sound->playing();
    };
    // Objects of other kinds (the tests' stand-ins) have nothing to play.
    hooks.soundPlay = [](GameObject& object) {
        Sound* sound = asSound(object);
        return !sound || sound->play(false, false);
    };
    hooks.soundStop = [](GameObject& object) {
        if (Sound* sound = asSound(object)) sound->stop(true);
    };
    hooks.soundDuration = [](GameObject& object) {
        Sound* sound = asSound(object);
        return sound ? sound->getDuration() : 0.0;
    };
    hooks.soundInHandler = [](GameObject& object) {
        Sound* sound = asSound(object);
        return sound && (sound->flags & Sound::kInEvent) != 0;
    };
    // A sound that was playing when its scene left, or when the game was
    // saved, plays again from its start.
    hooks.soundRestore = [](GameObject& object, const CurrentTime&) {
        Sound* sound = asSound(object);
        if (!sound || !sound->playing() || (sound->flags & Sound::kConnected) || sound->muted()) return;
        sound->restore();
    };
    hooks.soundStartBlend = [](GameObject& object, float fadeIn, float blend) {
        if (Sound* sound = asSound(object)) sound->startBlend(fadeIn, blend);
    };
    hooks.soundFade = [](GameObject& object, float seconds) {
        if (Sound* sound = asSound(object)) sound->fade(seconds);
    };
    hooks.soundRefresh = [](GameObject& object) {
        Sound* sound = asSound(object);
        return !sound || sound->refreshMute();
    };
}

}  // namespace

const char* soundErrorName(HRESULT result) {
    switch (result) {
    case DSERR_UNSUPPORTED: return "DSERR_UNSUPPORTED";
    case DSERR_NOAGGREGATION: return "DSERR_NOAGGREGATION";
    case DSERR_OUTOFMEMORY: return "DSERR_OUTOFMEMORY";
    case DSERR_INVALIDPARAM: return "DSERR_INVALIDPARAM";
    case DSERR_ALLOCATED: return "DSERR_ALLOCATED";
    case DSERR_CONTROLUNAVAIL: return "DSERR_CONTROLUNAVAIL";
    case DSERR_INVALIDCALL: return "DSERR_INVALIDCALL";
    case DSERR_BADFORMAT: return "DSERR_BADFORMAT";
    case DSERR_NODRIVER: return "DSERR_NODRIVER";
    case DSERR_UNINITIALIZED: return "DSERR_UNINITIALIZED";
    case DSERR_BUFFERTOOSMALL: return "DSERR_BUFFERTOOSMALL";
    case DSERR_DS8_REQUIRED: return "DSERR_DS8_REQUIRED";
    default: return "Unknown DSound Error";
    }
}

// An index outside 0..2 is logged and gets the 44100 Hz row, so callers need no check of their
// own.
const SoundQuality& soundQuality(std::int32_t index) {
    if (index >= 0 && index < 3) return kQualityTable[index];
    engineLog().warning("Invalid sound quality [%i]: using 44100Hz", index);
    return kQualityTable[2];
}

// Keeps the core found at construction, so the unlock reaches the object that was locked even if
// gameCore.sound changes meanwhile. Without a core both ends do nothing.
GameSoundLock::GameSoundLock() : core_(gameCore.sound) {
    if (core_) core_->lock();
}

GameSoundLock::~GameSoundLock() {
    if (core_) core_->unlock();
}

SoundCore::SoundCore() : bank(std::make_unique<SoundBank>()) {
    listenerParameters_.dwSize = sizeof(DS3DLISTENER);
    // SetPrimaryBufferFormat hands these values to the device: facing +z with +y up, and a rolloff
    // of 0.2, a fifth of DirectSound's default, so sounds fade more slowly with distance.
    listenerParameters_.vOrientFront = {0.0f, 0.0f, 1.0f};
    listenerParameters_.vOrientTop = {0.0f, 1.0f, 0.0f};
    listenerParameters_.flDistanceFactor = 1.0f;
    listenerParameters_.flRolloffFactor = 0.2f;
    listenerParameters_.flDopplerFactor = 1.0f;
    caps_.dwSize = sizeof(DSCAPS);
}

// The thread stops first, since its tick walks the bank. Sounds go before the bank whose
// BankSounds they were created on. Interfaces still held are reported unless the quiet flag is
// set, and released either way.
SoundCore::~SoundCore() {
    stopThread();
    for (std::vector<Sound*>& list : globalSounds_)
        while (!list.empty()) {
            Sound* sound = list.back();
            list.pop_back();
            delete sound;
        }
    bank.reset();
    if (!(gameCore.flags & kGameFlagQuietRelease)) {
        if (listener_) engineLog().error("Primary Sound buffer Listener not released");
        if (primary_) engineLog().error("Primary Sound buffer not released");
        if (device_) engineLog().error("Sound device not released.");
    }
    releaseInterfaces();
}

bool SoundCore::initialize() {
    const bool enabled = !setup.disabled;
    if (device_ || thread_.joinable()) return engineLog().error("Sound device already initialized");
    // A stopped movie's sound fades out before the sound code releases it.
    setMovieSoundFade(&fadeMovieSound);
    // Installed before the disabled check, so the scene has its hooks with sound off too.
    installSceneSoundHooks();
    if (!enabled) {
        running_ = false;
        engineLog().info("Sound disabled");
        return true;
    }
    if (!initDevice(DSSCL_EXCLUSIVE)) return false;
    const SoundQuality& quality = soundQuality(setup.quality);
    if (!SetPrimaryBufferFormat(2, quality.frequency, quality.bits)) return false;
    // Set before the thread starts, because threadMain returns on its first pass when it finds
    // running_ false.
    running_ = true;
    thread_ = std::thread(&SoundCore::threadMain, this);
    return true;
}

bool SoundCore::initializeResources() { return true; }

void SoundCore::installGamePlatform() {
    platform::dsound::Environment environment;
    environment.output = platform::dsound::OutputKind::Sdl;
    environment.sink = [](const char* line) { engineLog().systemError("DirectSound: %s", line); };
    platform::dsound::setEnvironment(std::move(environment));
}

// Fails when no device can be had or no cooperative level is accepted; missing capabilities are
// logged and startup goes on. A second call releases the device of the first.
bool SoundCore::initDevice(DWORD level) {
    Log& log = engineLog();
    log.info("%s", std::string(100, '-').c_str());
    log.info("Initialize sound:");
    if (device_) device_->Release();
    device_ = nullptr;
    HRESULT result = DirectSoundCreate8(nullptr, &device_, nullptr);
    // The device obtained before the check stays held until the release
    // phase.
    if (soundSettings.disableSoundDevice) result = DSERR_NODRIVER;
    if (FAILED(result)) return log.error("Can't create DirectSound8 interface: [%s]", soundErrorName(result));

    caps_ = DSCAPS{};
    caps_.dwSize = sizeof(DSCAPS);
    if (FAILED(device_->GetCaps(&caps_))) {
        // With cleared caps the checks below report each missing capability, and a maximum rate of
        // 0 is below the frequency of any quality row.
        caps_ = DSCAPS{};
        log.error("Sound: can't get current device CAPS");
    }
    if (caps_.dwFlags & DSCAPS_EMULDRIVER)
        log.warning("Sound: The device does not have a DirectSound driver installed, so it is being emulated through "
                    "the waveform-audio functions. Performance degradation should be expected");
    if (!(caps_.dwFlags & DSCAPS_PRIMARYMONO)) log.error("Sound: Device not support primary mono buffer");
    if (!(caps_.dwFlags & DSCAPS_SECONDARYMONO)) log.error("Sound: Device not support secondary mono buffer");
    if (!(caps_.dwFlags & DSCAPS_SECONDARYSTEREO)) log.error("Sound: Device not support secondary stereo buffer");
    if (!(caps_.dwFlags & DSCAPS_SECONDARY16BIT)) log.error("Sound: Device not support secondary 16 bit buffer");
    if (!(caps_.dwFlags & DSCAPS_PRIMARY16BIT)) log.error("Sound: Device not support primary 16 bit buffer");
    const SoundQuality& quality = soundQuality(setup.quality);
    if (caps_.dwMaxSecondarySampleRate < static_cast<DWORD>(quality.frequency))
        log.error("Sound: Current sound frequency not supported: %i (max=%i)", quality.frequency,
                  static_cast<int>(caps_.dwMaxSecondarySampleRate));
    if (caps_.dwFreeHwMixingAllBuffers)
        log.info("Sound: Found hardware sound memory: Try use hardware sound card");
    else
        log.info("Sound: Use S/W sound");
    log.info("Total HW 3d buffers: %i\nTotal HW 3d streaming buffers: %i\nFree HW mem bytes: %i\nFree HW mixing all "
             "buffers: %i\nPlay CPU overhead SW buffers: %i\nTotal HW memory: %i\n",
             static_cast<int>(caps_.dwFreeHw3DAllBuffers), static_cast<int>(caps_.dwFreeHw3DStreamingBuffers),
             static_cast<int>(caps_.dwFreeHwMemBytes), static_cast<int>(caps_.dwFreeHwMixingAllBuffers),
             static_cast<int>(caps_.dwPlayCpuOverheadSwBuffers), static_cast<int>(caps_.dwTotalHwMemBytes));

    // Our output needs no window: the level is asked for without one.
    if (SUCCEEDED(device_->SetCooperativeLevel(nullptr, level))) return true;
    // Exclusive, normal and priority are tried in that order, and the first one accepted wins.
    log.error("Can't set DirectSound8 device cooperative level");
    if (SUCCEEDED(device_->SetCooperativeLevel(nullptr, DSSCL_EXCLUSIVE))) return true;
    log.error("Can't set DirectSound8 device EXCLUSIVE cooperative level");
    if (SUCCEEDED(device_->SetCooperativeLevel(nullptr, DSSCL_NORMAL))) return true;
    log.error("Can't set DirectSound8 device NORMAL cooperative level");
    if (SUCCEEDED(device_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY))) return true;
    return log.error("Can't set DirectSound8 device NORMAL cooperative level");
}

// The primary buffer is held just long enough to set the output format and get the listener from
// it. When a step fails after its creation, primary_ stays held until releaseInterfaces stops and
// releases it.
bool SoundCore::SetPrimaryBufferFormat(std::int32_t channels, std::int32_t frequency, std::int32_t bits) {
    Log& log = engineLog();
    log.info("Set sound primary buffer quality to %iHz/%iBit/%iCh", frequency, bits, channels);
    if (!device_) return log.error("Can't set DirectSound8 format: Initialize first");
    DSBUFFERDESC description{36, DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr, DS3DALG_DEFAULT};
    if (FAILED(device_->CreateSoundBuffer(&description, &primary_, nullptr)))
        return log.error("SetPrimaryBufferFormat: Can't access primary sound buffer");
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = static_cast<DWORD>(frequency);
    format.wBitsPerSample = static_cast<WORD>(bits);
    // 16 bits and 2 channels give 16 / 8 * 2 = 4 bytes a frame, which at 44100 Hz makes 176400
    // bytes a second.
    format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    format.cbSize = 0;
    if (FAILED(primary_->SetFormat(&format))) return log.error("SetPrimaryBufferFormat: Can't set format");
    primary_->GetFormat(&primaryFormat_, sizeof(primaryFormat_), nullptr);
    primary_->Play(0, 0, DSBPLAY_LOOPING);
    if (!Get3DListenerInterface(primary_)) return log.error("SetPrimaryBufferFormat: Can't set 3d listener");
    listener_->SetAllParameters(&listenerParameters_, DS3D_IMMEDIATE);
    // The listener keeps the output running.
    primary_->Release();
    primary_ = nullptr;
    return true;
}

bool SoundCore::Get3DListenerInterface(IDirectSoundBuffer* primary) {
    void* object = nullptr;
    if (!primary || FAILED(primary->QueryInterface(IID_IDirectSound3DListener, &object)))
        return engineLog().error("Get3DListenerInterface: Can't get 3d interface");
    // The query added a reference of its own, which releaseInterfaces gives back.
    listener_ = static_cast<IDirectSound3DListener*>(object);
    return true;
}

// The tick runs under the engine lock and the wait outside it, so the game can take the lock in
// between. With pauses of 50 ms a one-second ring is looked at about twenty times a turn, well
// within the single wrap that writeRegion can count.
void SoundCore::threadMain() {
    platform::raiseCurrentThreadPriority();
    for (;;) {
        lock();
        // Read under the lock, where stopThread changes it, so no tick starts after the stop was
        // ordered.
        if (!running_) {
            unlock();
            return;
        }
        {
            // The bank update of each tick runs under its own crash title.
            CrashGuard guard(kGuardSoundBuffers);
            // At master volume 0 the bank gets no upkeep: streams are not refilled and idle sounds
            // not closed. ticks_ still counts, bankTicks_ does not.
            if (volumes.master.script * volumes.master.setup > 0.0f) {
                updateSoundBank(*bank, gameTime_.load());
                ++bankTicks_;
            }
            ++ticks_;
        }
        unlock();
        std::unique_lock<std::mutex> wait(wakeMutex_);
        wake_.wait_for(wait, std::chrono::milliseconds(kTickMilliseconds), [this] { return !running_.load(); });
    }
}

// The caller must not hold the engine lock: the thread needs it once more to see running_ false,
// and the join would wait forever. For the same reason both locks are dropped before the join. A
// second call finds nothing to join.
void SoundCore::stopThread() {
    {
        // Under the engine lock: the thread is outside its tick when it
        // learns to stop.
        std::lock_guard<std::recursive_mutex> hold(engineLock_);
        // Without wakeMutex_ the change could fall between the thread's test of running_ and its
        // sleep; the notification would be lost and the stop would wait out the pause.
        std::lock_guard<std::mutex> wake(wakeMutex_);
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The device goes last, after the interfaces obtained from it. The pointers are nulled, so the
// destructor can call this again after releaseAll.
void SoundCore::releaseInterfaces() {
    if (listener_) listener_->Release();
    listener_ = nullptr;
    if (primary_) {
        primary_->Stop();
        primary_->Release();
    }
    primary_ = nullptr;
    if (device_) device_->Release();
    device_ = nullptr;
}

// Global sounds go first, while their stop handlers still have a bank and a device. The thread
// must be gone before releasePackages changes the bank it walks, and the packages go before the
// device that made their buffers.
void SoundCore::releaseAll() {
    releaseGlobalSounds();
    stopThread();
    bank->releasePackages();
    releaseInterfaces();
}

void SoundCore::updateListener(const CurrentTime& time, std::int32_t) {
    gameTime_ = time.game.time;
    EngineLock hold(*this);
    const bool placed = listener_ && currentScene_;
    if (placed) {
        // Starts from the device's current values, so a frame without a usable camera keeps the
        // last placement.
        listener_->GetAllParameters(&listenerParameters_);
        const Scene& scene = *currentScene_;
        if (scene.currentCamera >= 0 && static_cast<std::size_t>(scene.currentCamera) < scene.cameras.size() &&
            scene.cameras[scene.currentCamera]) {
            // Elements 9 to 11 are the position; the axes in 6 to 8 and 3 to 5 are used reversed,
            // so m[6..8] = (0, 0, 1) makes the listener face (0, 0, -1). Zero velocity keeps
            // camera motion out of the Doppler effect.
            const float* m = scene.cameras[scene.currentCamera]->pose.m;
            listenerParameters_.vPosition = {m[9], m[10], m[11]};
            listenerParameters_.vOrientFront = {-m[6], -m[7], -m[8]};
            listenerParameters_.vOrientTop = {-m[3], -m[4], -m[5]};
            listenerParameters_.vVelocity = {0.0f, 0.0f, 0.0f};
        }
        listener_->SetAllParameters(&listenerParameters_, DS3D_DEFERRED);
    }
    // The updates may add or delete global sounds: a snapshot is walked and
    // each sound is checked to be still listed. While nothing left the lists
    // every sound of the snapshot is; after a removal, the check asks a set
    // of the listed sounds, made again after each further removal.
    const std::uint64_t removalsBefore = removals_;
    std::uint64_t membersAt = removalsBefore;
    std::unordered_set<const Sound*> members;
    const auto stillListed = [&](const Sound* sound) {
        // With removals_ at 5 on entry, a deletion makes it 6 and the set is built once; it serves
        // until another removal makes it 7. The pointer is only compared, so a deleted sound can
        // be asked about.
        if (removals_ == removalsBefore) return true;
        if (removals_ != membersAt) {
            members.clear();
            for (const std::vector<Sound*>& list : globalSounds_) members.insert(list.begin(), list.end());
            membersAt = removals_;
        }
        return members.count(sound) != 0;
    };
    for (const std::vector<Sound*>& list : globalSounds_) {
        // Taken when the channel's turn comes: a sound added to a later channel is still updated
        // in this pass, one added to the current channel waits for the next.
        const std::vector<Sound*> snapshot = list;
        for (Sound* sound : snapshot) {
            if (!stillListed(sound)) continue;
            sound->updatePhase1(time, 0);
            if (stillListed(sound)) sound->updatePhase0(time, 0);
        }
    }
    // Finished sounds are deleted, each the object itself; one that refuses
    // (it runs its own handler) waits for the next frame.
    for (std::int32_t channel = 0; channel < kSoundChannelCount; ++channel) {
        std::vector<Sound*>& list = globalSounds_[channel];
        for (std::size_t i = 0; i < list.size();) {
            Sound* sound = list[i];
            // After a deletion i stays, because the last sound was moved into that slot. A refusal
            // returns false and the walk steps past it.
            if (sound && (sound->flags & Sound::kFinished) && deleteGlobalAt(channel, i)) continue;
            ++i;
        }
    }
    // Puts the deferred listener placement into effect, together with any buffer parameters
    // deferred during the updates.
    if (placed) listener_->CommitDeferredSettings();
}

// Compares pointers without following them, so it can be asked about a sound already deleted.
bool SoundCore::listed(const Sound* sound) const {
    for (const std::vector<Sound*>& list : globalSounds_)
        if (std::find(list.begin(), list.end(), sound) != list.end()) return true;
    return false;
}

// Bit value 8 allows a second sound of the same name and bit value 4 leaves the sound off the
// global lists; createSound gets the same flags and reads bit 0 as 3D and bit 1 as looped. As
// makeIfSilent is false, null comes back without a device or at master volume 0.
Sound* SoundCore::createGlobalSound(const char* name, std::int32_t channel, const char* alias, std::uint32_t flags) {
    if (channel < 0 || channel >= kSoundChannelCount) {
        engineLog().error("%s", soundChannelRefusal(channel).c_str());
        return nullptr;
    }
    if (name && !(flags & 8u) && findGlobalSound(channel, name) >= 0) {
        engineLog().error("Global sound [%s] already exist", name);
        return nullptr;
    }
    std::string resource, aliasText;
    SoundBank::resolveAlias(channel, alias, resource, aliasText);
    if (resource.empty()) return nullptr;
    EngineLock hold(*this);
    BankSound* bankSound = bank->acquire(channel, resource.c_str(), aliasText.c_str());
    Sound* sound = bank->createSound(bankSound, flags, name ? name : "AUTO", true, false);
    if (!sound) return nullptr;
    if (!name) {
        // The automatic name is made by the created sound and written straight into its field, so
        // nameChanged has to be called by hand.
        copyName(sound->name, sizeof(sound->name), sound->makeAutoName().c_str());
        GameObject::nameChanged();
    }
    if (!(flags & 4u)) globalSounds_[channel].push_back(sound);
    return sound;
}

// The first exact, case-sensitive match wins. The index holds only until the list changes, since a
// removal moves the last sound into the gap.
std::int32_t SoundCore::findGlobalSound(std::int32_t channel, const char* name) const {
    if (channel < 0 || channel >= kSoundChannelCount || !name) return -1;
    const std::vector<Sound*>& list = globalSounds_[channel];
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] && std::strcmp(list[i]->getName(), name) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

// The index must lie inside the list; it is not checked. A sound running its own handler is
// refused, because the handler would return into a deleted object.
bool SoundCore::deleteGlobalAt(std::int32_t channel, std::size_t index) {
    EngineLock hold(*this);
    std::vector<Sound*>& list = globalSounds_[channel];
    Sound* sound = list[index];
    if (!sound) return engineLog().error("Can't delete sound [%s]: already released", "");
    if (sound->flags & Sound::kInEvent)
        return engineLog().error("Global Sound [%s] try to delete self from our event handler", sound->getName());
    if (sound->playing()) sound->stop(true);
    // The stop's handler may have changed the list.
    const auto at = std::find(list.begin(), list.end(), sound);
    // Gone from the list means the handler's own call removed it, so it must not be released a
    // second time here.
    if (at == list.end()) return true;
    *at = list.back();
    // The last sound now fills the gap: [A, B, C, D] without B becomes [A, D, C].
    list.pop_back();
    ++removals_;
    sound->release();
    delete sound;  // leaves the automatic list too
    return true;
}

bool SoundCore::deleteGlobalSound(std::int32_t channel, const char* name) {
    const std::int32_t index = findGlobalSound(channel, name);
    if (index < 0) return engineLog().error("Can't find global sound [%s]: Sound Delete failed", name ? name : "");
    return deleteGlobalAt(channel, static_cast<std::size_t>(index));
}

bool SoundCore::deleteGlobalSounds(std::int32_t channel, const char* name, bool mustExist) {
    if (mustExist && findGlobalSound(channel, name) < 0)
        return engineLog().error("Can't find global sound [%s]: Sound Delete failed", name ? name : "");
    // Names can repeat, as createGlobalSound allows with bit value 8. The loop must end at the
    // first refusal, or it would find the same sound forever. With mustExist false, no match at
    // all is a success.
    while (findGlobalSound(channel, name) >= 0)
        if (!deleteGlobalSound(channel, name)) return false;
    return true;
}

// The sound must still be alive, since the error line reads its name; deleteAutomaticGroup asks
// listed before it calls.
bool SoundCore::deleteGlobalSoundObject(Sound* sound) {
    for (std::int32_t channel = 0; channel < kSoundChannelCount; ++channel) {
        const std::vector<Sound*>& list = globalSounds_[channel];
        const auto at = std::find(list.begin(), list.end(), sound);
        if (at != list.end()) return deleteGlobalAt(channel, static_cast<std::size_t>(at - list.begin()));
    }
    return engineLog().error("Can't find global sound [%s]: Sound Delete failed", sound ? sound->getName() : "");
}

// From here on the core updates and deletes the sound. One already listed is left alone, as a
// second entry would lead to a second delete. A subtype past the last channel goes to list 0.
void SoundCore::adoptGlobalSound(Sound* sound) {
    if (!sound || listed(sound)) return;
    EngineLock hold(*this);
    globalSounds_[sound->getSubtype() < kSoundChannelCount ? sound->getSubtype() : 0].push_back(sound);
}

// Drops the pointers to the sound without reading or deleting it, and counts the removal so that a
// walk in updateListener notices.
void SoundCore::forget(const Sound* sound) {
    EngineLock hold(*this);
    for (std::vector<Sound*>& list : globalSounds_) {
        const auto at = std::find(list.begin(), list.end(), sound);
        if (at == list.end()) continue;
        *at = list.back();
        list.pop_back();
        ++removals_;
    }
    automaticSounds_.erase(std::remove_if(automaticSounds_.begin(), automaticSounds_.end(),
                                          [sound](const AutomaticSound& a) { return a.sound == sound; }),
                           automaticSounds_.end());
}

void SoundCore::addAutomaticSound(Sound* sound, const char* group) {
    automaticSounds_.push_back({sound, group ? group : ""});
}

// The members are collected first, because deleting a sound takes it out of automaticSounds_. The
// handler of one deletion may remove a later member, hence the listed check. A refusal makes the
// result false but does not stop the rest.
bool SoundCore::deleteAutomaticGroup(const char* group) {
    EngineLock hold(*this);
    std::vector<Sound*> members;
    for (const AutomaticSound& a : automaticSounds_)
        if (a.group == group) members.push_back(a.sound);
    bool ok = true;
    for (Sound* sound : members)
        if (listed(sound) && !deleteGlobalSoundObject(sound)) ok = false;
    return ok;
}

// Works in two passes. The first stops the playing sounds one by one and lets the script process
// events after each, so stop handlers run while the sounds exist; the second deletes what is
// listed, including sounds those handlers added. eventsBlocked is 0 meanwhile and gets its old
// value back at the end.
void SoundCore::releaseGlobalSounds() {
    EngineLock hold(*this);
    ScriptEngine* engine = gameCore.script;
    const std::uint8_t blocked = engine ? engine->eventsBlocked : 0;
    if (engine) engine->eventsBlocked = 0;
    for (std::vector<Sound*>& list : globalSounds_) {
        // The stop handlers may add or delete sounds of the lists.
        const std::vector<Sound*> snapshot = list;
        for (Sound* sound : snapshot) {
            // listed is asked first, because a handler run for an earlier sound may have deleted
            // this one.
            if (!listed(sound) || !sound->playing()) continue;
            sound->stop(true);
            if (engine && engine->context) engine->context->processEvents();
        }
    }
    for (std::vector<Sound*>& list : globalSounds_) {
        while (!list.empty()) {
            Sound* sound = list.back();
            list.pop_back();
            ++removals_;
            if (sound->playing()) sound->stop(false);
            sound->release();
            delete sound;
        }
        list.shrink_to_fit();
    }
    automaticSounds_.clear();
    if (engine) engine->eventsBlocked = blocked;
}

// Takes the lock because updateListener and refreshMuteAll use the scene under it. The scene is
// not owned, and null leaves the listener where it is.
void SoundCore::setScene(Scene* scene) {
    std::lock_guard<std::recursive_mutex> hold(engineLock_);
    currentScene_ = scene;
}

// Waits by trying again after a millisecond's sleep. The mutex is recursive, so a thread that
// holds it gets it again at once, as when SoundBuffer::deallocate calls stop; each lock needs its
// own unlock.
void SoundCore::lock() {
    while (!engineLock_.try_lock()) platform::sleepMilliseconds(1);
}

void SoundCore::lockBlocking() { engineLock_.lock(); }

// Does not wait; on true the caller owes an unlock.
bool SoundCore::tryLock() { return engineLock_.try_lock(); }

void SoundCore::unlock() { engineLock_.unlock(); }

namespace {

// The order must match channelOf: index 0 is the master and 1 to 5 are channels 0 to 4, so index
// 3, ambient, is channels[2].
const char* const kVolumeKeys[6] = {"master", "effect", "voice", "ambient", "ambient_loop", "music"};

SoundChannelVolume& channelOf(SoundVolumes& record, int index) {
    return index == 0 ? record.master : record.channels[index - 1];
}

// A volume from a key; an empty value keeps the field, text that is no
// number or a value outside 0..1 is reported and keeps it too.
void readVolume(const IniVariable& variable, float& field, float low, float high) {
    if (variable.value().empty()) return;
    const float value = parseFloat(variable.value().c_str());
    // NaN fails both comparisons and is reported like a value out of range.
    if (value >= low && value <= high) {
        field = value;
        return;
    }
    engineLog().warning("Invalid value of sound setting [%s]: %s", variable.name().c_str(), variable.value().c_str());
}

}  // namespace

void SoundCore::readDefaultVolumes() {
    if (!gameCore.settings) return;
    IniCategory& category = gameCore.settings->getCategory("setup-defaults");
    readVolume(category.getVariable("def_volume_efect"), defaultVolumes.effect, 0.0f, 1.0f);
    readVolume(category.getVariable("def_volume_ambient"), defaultVolumes.ambient, 0.0f, 1.0f);
    readVolume(category.getVariable("def_volume_voice"), defaultVolumes.voice, 0.0f, 1.0f);
    readVolume(category.getVariable("def_volume_music"), defaultVolumes.music, 0.0f, 1.0f);
    readVolume(category.getVariable("def_volume_master"), defaultVolumes.master, 0.0f, 1.0f);
    // Volumes once read from the setup win; the defaults are then only kept in defaultVolumes.
    if (volumes.readFromSetup) return;
    volumes.master.setup = defaultVolumes.master;
    volumes.channels[0].setup = defaultVolumes.effect;
    volumes.channels[1].setup = defaultVolumes.voice;
    volumes.channels[2].setup = defaultVolumes.ambient;
    // The looping ambient channel has no default key of its own and shares the ambient one.
    volumes.channels[3].setup = defaultVolumes.ambient;
    volumes.channels[4].setup = defaultVolumes.music;
}

// Fills only the setup volumes and leaves the script ones alone. readFromSetup is set even when no
// key held a usable value, and for the core's own volumes that keeps readDefaultVolumes from
// writing over them.
bool SoundCore::readVolumes(SoundVolumes& record, const char* section) {
    if (!gameCore.settings) {
        engineLog().error("Can't read sound volumes: no settings store");
        return false;
    }
    IniCategory& category = gameCore.settings->getCategory(section);
    for (int i = 0; i < 6; ++i) readVolume(category.getVariable(kVolumeKeys[i]), channelOf(record, i).setup, 0.0f, 1.0f);
    record.readFromSetup = 1;
    return true;
}

bool SoundCore::writeVolumes(const SoundVolumes& record, const char* section) {
    if (!gameCore.settings) {
        engineLog().error("Can't write sound volumes: no settings store");
        return false;
    }
    IniCategory& category = gameCore.settings->getCategory(section);
    category.setComment("Set sound channels volumes in range 0..1");
    // channelOf hands out a writable reference, so the const record has to be copied.
    SoundVolumes copy = record;
    // Two decimals are kept, so 0.333 is stored as 0.33 and comes back as that. Nothing is saved
    // here; savePending only asks for it.
    for (int i = 0; i < 6; ++i)
        category.getVariable(kVolumeKeys[i]).setFormatted("%.02f", static_cast<double>(channelOf(copy, i).setup));
    gameCore.settings->savePending = true;
    return true;
}

// Goes on past a failure so that the remaining sounds still get their refresh, and reports it in
// the result. skipGlobal leaves out the global lists; the current scene is refreshed either way.
bool SoundCore::refreshMuteAll(bool skipGlobal) {
    EngineLockBlocking hold(*this);
    bool ok = true;
    if (!skipGlobal)
        for (const std::vector<Sound*>& list : globalSounds_)
            for (Sound* sound : list)
                if (sound && !sound->refreshMute()) ok = false;
    if (currentScene_ && !currentScene_->refreshSounds(false)) ok = false;
    return ok;
}
