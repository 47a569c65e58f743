/*
 * Gives scripts a manager that finds, creates and deletes sounds by channel and name, and a handle
 * class for a single sound. A channel arrives as a plain script number and passes wholeChannel,
 * then validChannel or validVolumeChannel, before it serves as an index. The methods starting with
 * g work on the sound core's global sounds, while test, get, create and delete go to the scene;
 * both sides answer with the sound's shared handle. A handle can outlive its sound, so the handle
 * methods that reach the sound go through ownerOf and must cope with null.
 */
#include "sound/lua/SoundScript.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>
#include <luabind/std_shared_ptr_converter.hpp>

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "sound/Sound.h"
#include "sound/SoundBank.h"
#include "sound/SoundCore.h"
#include "script/ScriptBinding.h"

namespace {

// The script class "SoundManager"; one instance is the global
// "soundManager".
struct ScriptSoundManager {};

// Must equal the "Master" value registered for scripts below. It selects the separate master entry
// and is not used to index the per-channel volumes.
constexpr int kMasterChannel = 6;

// A channel is a whole number: NaN or an endless number is refused before
// a cast could make it channel 0.
bool wholeChannel(double number, int& channel) {
    std::int32_t whole = 0;
    if (!wholeScriptNumber(number, whole, "use sound channel")) return false;
    // Written only on success: after a refusal the caller's variable still holds its initial 0, a
    // valid channel, so callers must leave on false.
    channel = whole;
    return true;
}

// Guards the array accesses that follow in the callers. The result of the log call is the answer
// for a refused channel, so callers need not log it again.
bool validChannel(int channel) {
    if (channel >= 0 && channel < kSoundChannelCount) return true;
    return engineLog().error("%s", soundChannelRefusal(channel).c_str());
}

// Channels and the master volume.
bool validVolumeChannel(int channel) { return channel == kMasterChannel || validChannel(channel); }

// The channel must have passed validVolumeChannel, as the index is not checked here. The pointer
// leads into the sound core and is null when there is no core.
SoundChannelVolume* volumeOf(int channel) {
    SoundCore* core = gameCore.sound;
    if (!core) return nullptr;
    return channel == kMasterChannel ? &core->volumes.master : &core->volumes.channels[channel];
}

using Handle = std::shared_ptr<SoundScript>;

// A null object and an object that is no Sound both end as a null handle, since dynamic_cast
// answers null for either. Callers can therefore pass a lookup or creation result straight in.
Handle handleOf(GameObject* object) {
    Sound* sound = dynamic_cast<Sound*>(object);
    return sound ? sound->scriptHandle() : nullptr;
}

// The sound of a handle; a handle whose sound was deleted is refused.
Sound* ownerOf(const SoundScript& handle) {
    if (!handle.owner) engineLog().scriptError("Can't use sound: the sound object is deleted");
    return handle.owner;
}

// A sound keeps 127 characters of its name: a longer name is refused, as a
// sound stored under its cut name could never be found by the name given,
// and so is an empty one. (No name at all gives a global sound one of its
// own.)
bool validSoundName(int channel, const char* name) {
    // A null name counts as length 0 but skips the test for an empty one, so it passes. Callers
    // that need a real name must turn null into an empty text first.
    const std::size_t length = name ? std::strlen(name) : 0;
    if (name && length == 0)
        return engineLog().scriptError("Can't create sound on channel [%s]: sound object name is EMPTY!!!",
                                       soundChannelListName(channel));
    // The size includes the closing zero, so with room for 128 a name of 127 characters passes and
    // one of 128 is refused.
    if (length < GameObject::kNameSize) return true;
    return engineLog().scriptError("Can't create sound [%.127s...] on channel [%s]: name of %zu characters, at most %zu",
                                   name, soundChannelListName(channel), length, GameObject::kNameSize - 1);
}

// Like the other functions here it is bound as a method: luabind passes the script object as the
// first argument, which is why the manager parameter is there though it holds no state.
const char* managerClassof(const ScriptSoundManager&) { return "SoundManager"; }

bool test(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return false;
    // The channel is checked first and && stops there, so the scene is not asked about a channel
    // out of range. A sound that isn't found is a plain false without a log line here, unlike in
    // get.
    return validChannel(channel) && gameCore.scene_findSound(channel, name) != nullptr;
}

Handle get(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return nullptr;
    if (!validChannel(channel)) return nullptr;
    Handle handle = handleOf(gameCore.scene_findSound(channel, name));
    // Not finding the sound is logged as an error, so a script that merely wants to know should
    // call test.
    if (!handle) engineLog().error("Can't get sound with name [%s]: Not Found", name ? name : "");
    return handle;
}

Handle create(const ScriptSoundManager&, double number, const char* name, const char* alias) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return nullptr;
    if (!validChannel(channel)) return nullptr;
    // A scene sound needs a name: null becomes an empty text and is refused, whereas gCreate
    // passes null on and gets through. From here on name is not null, which the log call below
    // relies on.
    if (!validSoundName(channel, name ? name : "")) return nullptr;
    if (!alias || !alias[0]) {
        engineLog().scriptError("Can't create sound [%s] on channel [%s]: ogg resource name is EMPTY!!!", name,
                                soundChannelListName(channel));
        return nullptr;
    }
    return handleOf(gameCore.scene_createSound(channel, name, alias));
}

bool deleteSound(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return false;
    return validChannel(channel) && gameCore.scene_deleteSound(channel, name);
}

bool gTest(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return false;
    // The lookup answers an index, and a negative one means not found. A missing sound core gives
    // false too.
    return validChannel(channel) && gameCore.sound && gameCore.sound->findGlobalSound(channel, name) >= 0;
}

Handle gGet(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return nullptr;
    if (!validChannel(channel)) return nullptr;
    SoundCore* core = gameCore.sound;
    // Here -1 stands for a missing core as well as a missing sound, so the next line touches the
    // core only when there is one.
    const std::int32_t index = core ? core->findGlobalSound(channel, name) : -1;
    Sound* sound = index >= 0 ? core->globalSounds(channel)[static_cast<std::size_t>(index)] : nullptr;
    if (!sound) {
        engineLog().error("Can't get sound with name [%s]: Not Found", name ? name : "");
        return nullptr;
    }
    return sound->scriptHandle();
}

Handle gCreate(const ScriptSoundManager&, double number, const char* name, const char* alias) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return nullptr;
    SoundCore* core = gameCore.sound;
    if (!validChannel(channel) || !core || !validSoundName(channel, name)) return nullptr;
    // Held until the function returns, so creating the sound and taking its handle happen under
    // one lock.
    EngineLock hold(*core);
    Sound* sound = core->createGlobalSound(name, channel, alias, 0);
    return sound ? sound->scriptHandle() : nullptr;
}

bool gDelete(const ScriptSoundManager&, double number, const char* name) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return false;
    SoundCore* core = gameCore.sound;
    if (!validChannel(channel) || !core) return false;
    EngineLock hold(*core);
    return core->deleteGlobalSounds(channel, name, true);
}

// Plays once; the sound deletes itself when it has ended.
Handle gPlay(const ScriptSoundManager&, double number, const char* name, const char* alias) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return nullptr;
    SoundCore* core = gameCore.sound;
    if (!validChannel(channel) || !core || !validSoundName(channel, name)) return nullptr;
    // One hold spans creating, starting and taking the handle: a sound that deletes itself at its
    // end could otherwise be gone before scriptHandle() is called on it.
    EngineLock hold(*core);
    Sound* sound = core->createGlobalSound(name, channel, alias, 0);
    if (!sound) return nullptr;
    sound->play(true, true);
    return sound->scriptHandle();
}

// A volume out of 0..100 is held at its nearer end; one that is no finite
// number is refused, and the channel keeps its volume.
void setVolume(const ScriptSoundManager&, double number, float value) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return;
    if (!validVolumeChannel(channel)) return;
    SoundChannelVolume* volume = volumeOf(channel);
    if (!volume) return;
    // Tested before the range, as the clamp below would turn NaN into 0 and infinity into 100
    // instead of refusing them.
    if (!std::isfinite(value)) {
        engineLog().scriptError("Can't set sound volume of channel [%s] to %s: it is no finite number; the volume stays %s",
                                soundChannelListName(channel), std::to_string(value).c_str(),
                                std::to_string(volume->script * 100.0f).c_str());
        return;
    }
    // The value is finite here, so it lies either above 100 or below 0: 130 is held at 100 and -5
    // at 0.
    if (!(value >= 0.0f && value <= 100.0f)) {
        const float held = value > 100.0f ? 100.0f : 0.0f;
        engineLog().warning("Sound volume %s of channel [%s] is out of range 0..100: set to %s",
                            std::to_string(value).c_str(), soundChannelListName(channel), std::to_string(held).c_str());
        value = held;
    }
    {
        // The inner block ends this hold right after the write, so refreshMuteAll runs outside it,
        // with the new volume already stored.
        EngineLock hold(*gameCore.sound);
        // Scripts speak in percent and the core keeps a factor: 50 is stored as 0.5, and getVolume
        // multiplies it back to 50.
        volume->script = value * 0.01f;
    }
    gameCore.sound->refreshMuteAll(false);
}

// The answer 0 also stands for a refused channel or a missing sound core, so by itself it does not
// prove that the channel is silent.
float getVolume(const ScriptSoundManager&, double number) {
    int channel = 0;
    if (!wholeChannel(number, channel)) return 0.0f;
    if (!validVolumeChannel(channel)) return 0.0f;
    const SoundChannelVolume* volume = volumeOf(channel);
    return volume ? volume->script * 100.0f : 0.0f;
}

const char* soundClassof(const SoundScript&) { return "Sound"; }

bool setEvent(SoundScript& handle, double number, const char* function) {
    Sound* sound = ownerOf(handle);
    std::int32_t event = 0;
    // The order of the chain matters: a deleted sound ends it before getName() is called, and a
    // number that is not whole ends it before the handler is stored. Handlers are kept in the
    // handle, not in the sound.
    return sound &&
           wholeScriptNumber(number, event, std::string("set event class SoundScript::[") + sound->getName() + "]") &&
           handle.events.set(event, function, "class SoundScript", sound->getName());
}

std::string getEvent(const SoundScript& handle, double number) {
    Sound* sound = ownerOf(handle);
    if (!sound) return "";
    std::int32_t event = 0;
    if (!wholeScriptNumber(number, event, std::string("get event class SoundScript::[") + sound->getName() + "]"))
        return "";
    // A whole number can still miss the table, so the index is checked before the read. The empty
    // text returned here is also the answer for a deleted sound.
    if (event < 0 || event >= S_EVENT_COUNT) {
        engineLog().scriptError("Can't get event %s::[%s].%i: invalid event", "class SoundScript", sound->getName(),
                                event);
        return "";
    }
    return handle.events.get(event);
}

bool play(SoundScript& handle) {
    Sound* sound = ownerOf(handle);
    // Lives to the end of the function, so the lock covers the call that starts the sound.
    GameSoundLock hold;
    return sound && sound->play(false, false);
}

bool stop(SoundScript& handle) {
    Sound* sound = ownerOf(handle);
    GameSoundLock hold;
    return sound && sound->stop(false);
}

bool volume(SoundScript& handle, float value) {
    Sound* sound = ownerOf(handle);
    // The value goes to the sound as given, without the division by 100 that the channel volume
    // gets in setVolume.
    return sound && sound->setVolume(value);
}
// A sound plays at its own frequency: the call changes nothing and answers
// false, and says so the first time for each sound.
bool freq(SoundScript& handle, float value) {
    Sound* sound = ownerOf(handle);
    // The owner was looked up first, so use of a deleted sound is logged on every call, even when
    // the frequency refusal has already been said.
    if (handle.freqRefusalSaid) return false;
    handle.freqRefusalSaid = true;
    engineLog().scriptError("Can't set frequency of sound [%s] to %s: a sound plays at its own frequency (said once for "
                            "each sound)",
                            sound ? sound->getName() : "", std::to_string(value).c_str());
    return false;
}
double duration(SoundScript& handle) {
    Sound* sound = ownerOf(handle);
    return sound ? sound->getDuration() : 0.0;
}
std::string name(const SoundScript& handle) {
    Sound* sound = ownerOf(handle);
    // Returned as a string of its own, so the script's text does not depend on the sound staying
    // alive.
    return sound ? sound->getName() : "";
}

}  // namespace

void registerSoundClasses(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The free functions above become methods here. Channel and event numbers are bound as double
    // so that fractions and NaN reach the whole-number check instead of being cast on the way in.
    // The listed channel values are what scripts pass back as that number.
    module(state)[((class_<ScriptSoundManager>("SoundManager")
                       .def("classof", &managerClassof)
                       .def("test", &test)
                       .def("get", &get)
                       .def("create", &create)
                       .def("delete", &deleteSound)
                       .def("gTest", &gTest)
                       .def("gGet", &gGet)
                       .def("gCreate", &gCreate)
                       .def("gDelete", &gDelete)
                       .def("gPlay", &gPlay)
                       .def("set_volume", &setVolume)
                       .def("get_volume", &getVolume)
                       .enum_("SOUND_CHANNEL")[(value("Effect", 0), value("Voice", 1), value("Ambient", 2),
                                                value("AmbientLoop", 3), value("Music", 4), value("Master", 6))]),
                  (class_<SoundScript, Handle>("Sound")
                       .def("classof", &soundClassof)
                       .def("setEvent", &setEvent)
                       .def("getEvent", &getEvent)
                       .def("play", &play)
                       .def("stop", &stop)
                       .def("volume", &volume)
                       .def("freq", &freq)
                       .def("duration", &duration)
                       .def("name", &name)
                       .def_readonly("blend", &SoundScript::blend)))];
    // Must follow the registration: luabind can hand an object to the script state only once its
    // class is known there.
    globals(state)["soundManager"] = ScriptSoundManager{};
}
