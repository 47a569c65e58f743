/*
 * Keeps the game's bank sounds in one sorted list per channel, finds or makes them by resource
 * name or script alias, and lends their play instances to Sound objects. A request runs from alias
 * to resource name, then to the bank sound, then to a new Sound that lists itself on it; the
 * source is opened only when an instance or a length is first needed. Instances given back may
 * stay cached as material for duplicates until the periodic update drops them, and a bank sound
 * without users is closed after an idle time. The lists are shared with the sound thread, so
 * changes to them are made under GameSoundLock. Functions holding that lock call others that take
 * it again, so it has to allow re-entry by the same thread.
 */
#include "sound/SoundBank.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "sound/SoundBuffer.h"
#include "app/SaveGame.h"
#include "foundation/TimeCore.h"
#include "resources/FilePackageDBData.h"
#include "resources/LoadingProgress.h"
#include "resources/PackageDatabase.h"
#include "script/ScriptVariable.h"
#include "script/VariablesCore.h"
#include "sound/Sound.h"
#include "sound/SoundCore.h"
#include "sound/SoundSettings.h"

namespace {


// Longer names and paths are cut, not refused: a name of 130 bytes keeps its first 127.
constexpr std::size_t kMaxSoundName = 127;
constexpr std::size_t kMaxAliasPath = 511;

std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

// Without a package database nothing exists: resolveAlias then goes on to the alias variables, and
// createSound refuses the sound.
bool resourceExists(std::int32_t channel, const std::string& name) {
    FilePackageDBData* data = packageData();
    return data && data->find(".ogg", name, soundChannelSource(channel)) != 0;
}

// The value of the alias variable at path below the globals, as text.
bool aliasVariable(const std::string& path, std::string& value) {
    // Missing globals are logged as an error, unlike a missing alias variable, which quietly gives
    // false.
    ScriptVariable* root = gameCore.variables ? gameCore.variables->globals().root() : nullptr;
    if (!root) {
        engineLog().error("\n\nCan't find script variable [%s.%s]", "globals", path.c_str());
        return false;
    }
    // An alias that is no variable is no error: the next place is tried.
    if (!ScriptVariable::test(root, path.c_str())) return false;
    ScriptVariable* node = ScriptVariable::resolvePath(root, path.c_str());
    if (!node) return false;
    value = node->toString();
    return true;
}

// Tested through the top bit of the game flags; BankSound::release skips its check for remaining
// users while it is set.
bool shuttingDown() { return (gameCore.flags & 0x80000000u) != 0; }

}  // namespace

// An unknown channel gives an empty string rather than null, so the result can go straight into a
// log format or a std::string.
const char* soundChannelListName(std::int32_t channel) {
    switch (channel) {
    case SoundChannelEffect: return "effect";
    case SoundChannelVoice: return "voice";
    case SoundChannelAmbient: return "ambient";
    case SoundChannelAmbientLoop: return "ambient_loop";
    case SoundChannelMusic: return "music";
    case 6: return "master";
    default: return "";
    }
}

// The channel is taken as 64 bits, so a number too large for a channel is still printed as it was
// given. The text writes 0 as the first channel, which holds only while SoundChannelEffect is 0.
std::string soundChannelRefusal(std::int64_t channel) {
    return "Use valid sound channel: " + std::to_string(channel) + " is none of 0 (" +
           soundChannelListName(SoundChannelEffect) + ") to " + std::to_string(kSoundChannelCount - 1) + " (" +
           soundChannelListName(kSoundChannelCount - 1) + ")";
}

bool BankSound::open() {
    if (source.isOpen())
        return engineLog().systemError("Fail create sound object [%s] from alias [%s]: Already created", name(), alias());
    GameSoundLock lock;
    if (!source.open(soundChannelNeedsMono(channel_)))
        return engineLog().resourceError("Fail create OGG source for sound [%s] from alias [%s] on channel [%s]", name(),
                                         alias(), soundChannelListName(channel_));
    lastUsed = 0.0;
    return true;
}

// Deletes the cached instances first, so that what remains in the list is really held by a sound.
// Outside shutdown, remaining instances or listed sounds are reported and can refuse the release,
// which leaves the source open; the cached instances are gone even then.
bool BankSound::release() {
    // Instances given back and only kept for duplication have no user.
    {
        GameSoundLock lock;
        // The index moves on only when nothing was deleted, because deleteInstance puts the last
        // instance into the freed place and that one must be tested too.
        for (std::size_t i = 0; i < instances.size();) {
            if (instances[i]->buffer->flags & SoundBuffer::kReleased)
                deleteInstance(i);
            else
                ++i;
        }
    }
    if (!shuttingDown()) {
        bool ok = true;
        if (!instances.empty())
            ok = engineLog().systemError(" Not all sounds threads released. Cant release sound [%s] from alias [%s]",
                                         name(), alias());
        if (!sounds.empty())
            ok = engineLog().systemError(" Not all sounds instances released. Cant release sound [%s] from alias [%s]",
                                         name(), alias());
        if (!ok) return false;
    }
    GameSoundLock lock;
    if (source.isOpen()) source.release();
    return true;
}

// Opens the source on demand and leaves it open; updateSoundBank closes it once the bank sound is
// idle.
double BankSound::getDuration() {
    if (!source.isOpen() && !open()) return 0.0;
    return source.length();
}

// Returns an instance that is already in the list, or null when the source can't be opened or a
// wanted buffer can't be allocated. The bank sound keeps ownership: the user gives the instance
// back through releaseInstance and must not delete it.
SoundInstance* BankSound::newInstance(bool allocate, bool want3D) {
    GameSoundLock lock;
    if (!source.isOpen() && !open()) return nullptr;
    SoundInstance* instance = nullptr;
    // A new voice copies a playing or cached one where it can: only a whole
    // buffer that exists can be duplicated. A streamed or unallocated
    // instance is no failure: the sound gets a buffer of its own instead.
    for (SoundInstance* existing : instances) {
        const SoundBuffer& buffer = *existing->buffer;
        if (!buffer.allocated() || buffer.streamed()) continue;
        // Only the first suitable instance is tried; if the duplicate comes back null, a fresh
        // instance is made below.
        instance = SoundInstance::duplicate(*existing);
        break;
    }
    if (!instance) {
        instance = new SoundInstance(this, want3D);
        // A bank sound without an owning bank allocates at once. Under a bank whose buffers are
        // deallocated, the instance stays without a buffer unless the caller asks for one.
        const bool bankAllocates = bankOwner ? bankOwner->buffersAllocated : true;
        if ((allocate || bankAllocates) && !instance->allocate()) {
            delete instance;
            return nullptr;
        }
    }
    instances.push_back(instance);
    return instance;
}

// Takes an instance back from its user, who must drop the pointer: it is either deleted here or
// kept as a cached buffer that a later update may delete.
bool BankSound::releaseInstance(SoundInstance* instance) {
    GameSoundLock lock;
    const auto found = std::find(instances.begin(), instances.end(), instance);
    if (found == instances.end())
        return engineLog().systemError("Can't release sound [%s] from alias [%s] thread: not found", name(), alias());
    SoundBuffer& buffer = *instance->buffer;
    // newInstance can't duplicate such a buffer, so caching it would gain nothing.
    if (!buffer.allocated() || buffer.streamed()) {
        deleteInstance(static_cast<std::size_t>(found - instances.begin()));
        return true;
    }
    buffer.flags |= SoundBuffer::kReleased;
    // updateInstances subtracts this from the time it is given, so both must come from the same
    // clock.
    buffer.releaseTime = CurrentTime(-1.0).game.time;
    return true;
}

// Fills the gap with the last instance instead of shifting the rest, so order is not kept and a
// loop that deletes must look at the same index again. For the last index the assignment changes
// nothing and the pop removes it.
void BankSound::deleteInstance(std::size_t index) {
    if (index >= instances.size()) return;
    SoundInstance* instance = instances[index];
    if (instance->buffer->allocated()) instance->buffer->deallocate();
    delete instance;
    instances[index] = instances.back();
    instances.pop_back();
}

void BankSound::updateInstances(double now) {
    lastUsed = now;
    for (std::size_t i = 0; i < instances.size();) {
        SoundBuffer& buffer = *instances[i]->buffer;
        if (buffer.flags & SoundBuffer::kReleased) {
            // A cached buffer is kept only while it is young and the sole instance; with others in
            // the list it goes at once. With two fresh cached ones, the first is deleted at size
            // 2, then the second is tested at size 1 and stays until the cache time has passed.
            if (now - buffer.releaseTime > soundSettings.duplicateThreadCacheTime || instances.size() > 1) {
                deleteInstance(i);
                continue;
            }
        } else {
            instances[i]->tick();
        }
        ++i;
    }
}

bool BankSound::push(Sound* sound) {
    if (std::find(sounds.begin(), sounds.end(), sound) != sounds.end())
        return engineLog().resourceError("Can't push sound [%s] in [%s] from alias [%s]: Already pushed",
                                         sound->getName(), name(), alias());
    if (gameCore.debugFlags & DebugSoundLog) engineLog().resourceInfo("PUSH sound [%s] in [%s]", sound->getName(), name());
    GameSoundLock lock;
    sounds.push_back(sound);
    return true;
}

bool BankSound::pop(Sound* sound) {
    GameSoundLock lock;
    const auto found = std::find(sounds.begin(), sounds.end(), sound);
    if (found == sounds.end()) {
        // A sound that isn't listed is reported but still counts as popped, since the state the
        // caller wants is already reached.
        engineLog().resourceError("Cannot pop sound [%s] from [%s] from alias [%s]: Not pushed now",
                                  sound->getName(), name(), alias());
        return true;
    }
    *found = sounds.back();
    sounds.pop_back();
    return true;
}

// Goes on after a failure so that the other instances still get their buffers, and returns false
// if one failed. An instance that already has a buffer is logged and skipped without counting as a
// failure.
bool BankSound::allocateInstances() {
    GameSoundLock lock;
    bool ok = true;
    for (SoundInstance* instance : instances) {
        if (instance->buffer->allocated()) {
            engineLog().resourceError("Sound buffer [%s] already allocated: Can't allocate", name());
            continue;
        }
        instance->buffer->startTime = 0.0;
        if (!instance->allocate()) {
            instance->buffer->deallocate();
            ok = false;
        }
    }
    return ok;
}

bool BankSound::deallocateInstances() {
    GameSoundLock lock;
    bool ok = true;
    // Only buffers given back and cached go: one a sound still holds (not
    // released) would leave that sound connected to no buffer.
    for (SoundInstance* instance : instances) {
        SoundBuffer& buffer = *instance->buffer;
        // Only the buffer goes; the instance stays listed with its released mark until
        // updateInstances or release deletes it. Without a buffer, newInstance passes over it.
        if (buffer.allocated() && (buffer.flags & SoundBuffer::kReleased) && !buffer.deallocate()) ok = false;
    }
    return ok;
}

// The orderly release comes first; bank sounds it refused to give up are then deleted regardless,
// as the lists own them.
SoundBank::~SoundBank() {
    releasePackages();
    for (auto& list : lists_) {
        for (BankSound* sound : list) delete sound;
        list.clear();
    }
}

// Returns the channel's one bank sound of that name, making it if needed, and null for a channel
// out of range. An existing one keeps the alias text it was made with, even when it is reached
// through another alias.
BankSound* SoundBank::acquire(std::int32_t channel, const char* name, const char* aliasText) {
    if (channel < 0 || channel >= kSoundChannelCount) return nullptr;
    if (!name) name = "";
    // The sound thread walks the lists.
    GameSoundLock lock;
    auto& list = lists_[channel];
    // The lists stay sorted by strcmp of the names: this search relies on it, and inserting at the
    // found place keeps it so.
    const auto at = std::lower_bound(list.begin(), list.end(), name,
                                     [](const BankSound* sound, const char* key) { return std::strcmp(sound->name(), key) < 0; });
    if (at != list.end() && std::strcmp((*at)->name(), name) == 0) return *at;
    auto* sound = new BankSound(name, channel, aliasText);
    sound->bankOwner = this;
    list.insert(at, sound);
    return sound;
}

// Turns an alias into a resource name and a text telling where it came from. An existing resource
// of that name wins and is "direct"; otherwise the scene's alias table is tried before the shared
// one, and with no match the alias itself remains the name.
void SoundBank::resolveAlias(std::int32_t channel, const char* aliasIn, std::string& name, std::string& aliasText) {
    const std::string alias = cut(aliasIn ? aliasIn : "", kMaxSoundName);
    name = alias;
    aliasText = "direct";
    if (!resourceExists(channel, alias)) {
        const std::string sceneName = gameCore.game ? gameCore.game->scene : std::string();
        const std::string paths[] = {cut("sounds.alias.alias_" + sceneName + "." + alias, kMaxAliasPath),
                                     cut("sounds.alias.alias_shared." + alias, kMaxAliasPath)};
        for (const std::string& path : paths) {
            std::string value;
            if (aliasVariable(path, value)) {
                name = cut(value, kMaxSoundName);
                aliasText = path;
                break;
            }
        }
    }
    // A name ending in "##" picks a random numbered variant: with four variants of "step##",
    // rand() % 4 + 1 gives 1 to 4, so "step01" to "step04". With no variants the bare "step" is
    // used; a negative count falls back to the alias asked for, not to the value an alias variable
    // gave.
    if (name.size() > 2 && name.compare(name.size() - 2, 2, "##") == 0) {
        const std::string prefix = name.substr(0, name.size() - 2);
        const std::int32_t variants = countNameVariants(".ogg", prefix, soundChannelSource(channel));
        char number[16];
        if (variants >= 1) {
            std::snprintf(number, sizeof number, "%02i", std::rand() % variants + 1);
            name = cut(prefix + number, kMaxSoundName);
        } else if (variants < 0) {
            name = alias;
        } else {
            name = prefix;
        }
    }
}

BankSound* SoundBank::findByAlias(std::int32_t channel, const char* alias) {
    std::string name, aliasText;
    resolveAlias(channel, alias, name, aliasText);
    return acquire(channel, name.c_str(), aliasText.c_str());
}

// Makes a Sound that the caller owns, or returns null. Bit 0 of flags asks for a 3D sound and bit
// 1 for looping; ambient loops and music loop whatever the flags say.
Sound* SoundBank::createSound(BankSound* bankSound, std::uint32_t flags, const char* name, bool push, bool makeIfSilent) {
    if (!bankSound) return nullptr;
    if (!name) name = "";
    SoundCore* core = gameCore.sound;
    // With no device or a master volume of zero, makeIfSilent still yields an object for callers
    // that need one: not looped, not 3D, and not pushed even when push is set.
    if (!core || !core->device() || core->volumes.master.script * core->volumes.master.setup == 0.0f)
        return makeIfSilent ? new Sound(bankSound, name, false, false) : nullptr;
    if (!resourceExists(bankSound->channel(), bankSound->name())) {
        // The set remembers each pair of resource and sound name, so a sound requested again and
        // again is logged once.
        if (missingSaid_.emplace(bankSound->name(), name).second)
            engineLog().error("Sound resource [%s] NOT found: Fail create sounds object [%s]", bankSound->name(), name);
        return nullptr;
    }
    GameSoundLock lock;
    const std::int32_t channel = bankSound->channel();
    const bool looped = channel == SoundChannelAmbientLoop || channel == SoundChannelMusic || (flags & 2u) != 0;
    auto* sound = new Sound(bankSound, name, looped, (flags & 1u) != 0);
    if (push && !sound->push()) {
        delete sound;
        engineLog().resourceError("Can't push new sound instance [%s] to [%s] from alias [%s]", name, bankSound->name(),
                                  bankSound->alias());
        return nullptr;
    }
    return sound;
}

namespace {

// Runs work on every bank sound that wants it, reporting the fraction done
// on a progress stage and the stage's end.
template <class Wants, class Work>
bool forEachBankSound(std::vector<BankSound*> (&lists)[kSoundChannelCount], std::int32_t stage, Wants wants,
                      Work work) {
    // The wanted sounds are counted before any work, as the divisor of the progress: four of them
    // report 0, 0.25, 0.5 and 0.75, and the closing report gives 1.0.
    std::size_t count = 0;
    for (auto& list : lists) count += static_cast<std::size_t>(std::count_if(list.begin(), list.end(), wants));
    bool ok = true;
    std::size_t done = 0;
    for (auto& list : lists)
        for (BankSound* sound : list) {
            if (!wants(sound)) continue;
            reportLoadingProgress(stage, static_cast<float>(done) / static_cast<float>(count));
            // Counted before the second test, so a sound that is skipped because it came into use
            // still moves the progress on.
            ++done;
            // The report runs a frame of the progress screen, whose sounds
            // may have taken this sound into use meanwhile.
            if (wants(sound) && !work(*sound)) ok = false;
        }
    reportLoadingProgress(stage, 1.0f);
    return ok;
}

}  // namespace

bool SoundBank::deallocateAll() {
    GameSoundLock lock;
    // Cleared before the walk, so that an instance made while the progress screen runs gets a
    // buffer only if its caller asks for one.
    buffersAllocated = false;
    return forEachBankSound(
        lists_, 6, [](const BankSound* sound) { return sound->source.isOpen() && sound->sounds.empty(); },
        [](BankSound& sound) { return sound.deallocateInstances(); });
}

bool SoundBank::allocateAll() {
    GameSoundLock lock;
    // The flag takes the result of the whole walk: one failed allocation leaves it false, and
    // newInstance then allocates only on request.
    buffersAllocated = forEachBankSound(
        lists_, 12, [](const BankSound* sound) { return !sound->source.isOpen() && !sound->sounds.empty(); },
        [](BankSound& sound) { return sound.allocateInstances(); });
    return buffersAllocated;
}

// Works channel by channel: the bank sounds of a channel are deleted only if all of them could be
// released. One refusal keeps that channel's whole list, so sounds still in use don't lose their
// bank sound, while the other channels are emptied as usual.
bool SoundBank::releasePackages() {
    GameSoundLock lock;
    bool all = true;
    for (std::int32_t channel = 0; channel < kSoundChannelCount; ++channel) {
        auto& list = lists_[channel];
        bool ok = true;
        for (BankSound* sound : list)
            if (!sound->release()) ok = false;
        if (ok) {
            for (BankSound* sound : list) delete sound;
            list.clear();
            list.shrink_to_fit();
        } else {
            engineLog().systemError("Not all sounds released from sound package %s", soundChannelListName(channel));
            all = false;
        }
    }
    return all;
}

// The periodic update. Open bank sounds with instances or listed sounds have their lastUsed
// renewed through updateInstances, so the idle time runs from the last update that found a user.
void updateSoundBank(SoundBank& bank, double now) {
    GameSoundLock lock;
    for (auto& list : bank.lists_) {
        for (BankSound* sound : list) {
            if (!sound->source.isOpen()) continue;
            if (!sound->instances.empty() || !sound->sounds.empty())
                sound->updateInstances(now);
            else if (now - sound->lastUsed > kBankSoundIdleSeconds)
                sound->release();
        }
    }
}
