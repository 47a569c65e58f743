
/*
 * Gives Lua the global "setup", whose methods show and change the game core's edited options. A
 * setter checks the script's number or flag, converts it to the stored form and writes it into the
 * edited record; a getter converts it back. Refused values are logged and leave the record as it
 * was. Resets and gamma changes are followed by pushPreview and larger volume steps by pushEdited,
 * while init, cancel and apply are handed to GameSetup whole. The handle a script holds carries no
 * options, only the Lua state.
 */
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "app/GameCore.h"
#include "app/GameSetup.h"
#include "foundation/Log.h"
#include "render/VideoCore.h"
#include "script/ScriptBinding.h"

namespace {

// "GameSetup": the game core's setup, found again at every call. Scripts
// read and write the edited options only; indices shown to scripts are the
// stored ones + 1.
struct SetupHandle {
    // Needed by the setters that answer either false or a number: they build a luabind::object,
    // which must be made in a Lua state. Filled in when the global "setup" is assigned.
    lua_State* state = nullptr;
};

GameSetup& setup() { return requireScriptObject(gameCore.setup, "GameSetup"); }
SetupOptions& edited() { return setup().edited; }
VideoSetup& video() { return setup().edited.video; }

const char* setupClassof(const SetupHandle&) { return "GameSetup"; }

// ---- Whole-record operations

void setupInit(const SetupHandle&) { setup().init(); }
bool setupCancel(const SetupHandle&) { return setup().cancel(); }
bool setupApply(const SetupHandle&) { return setup().apply(); }

// One function for each "default" method: Mask picks the groups of options to reset. Only the
// edited record is reset, and pushPreview follows so that the preview is taken from the values
// just reset.
template <std::uint32_t Mask>
void setupDefault(const SetupHandle&) {
    GameSetup& s = setup();
    s.resetDefaults(s.edited, Mask);
    s.pushPreview();
}

// ---- Resolutions

std::int32_t resolutionCount() {
    // Without a video core the count is 0, so the range check in resName refuses every index.
    return gameCore.video ? static_cast<std::int32_t>(gameCore.video->resolutions.size()) : 0;
}

std::int32_t resCount(const SetupHandle&) { return resolutionCount(); }

std::string resName(const SetupHandle&, double number) {
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, "get resolution name")) return "INVALID_INDEX";
    // Scripts count from 1: with 10 resolutions, 1 reads entry 0 and 10 reads entry 9. This check
    // must stay ahead of the lookup below, as it is also what keeps a null video core from being
    // dereferenced.
    if (index < 1 || index > resolutionCount()) {
        engineLog().error("INVALID_INDEX");
        return "INVALID_INDEX";
    }
    const char* label = gameCore.video->resolutions[static_cast<std::size_t>(index - 1)].label;
    engineLog().info("resolution %i = %s", index, label);
    return label;
}

std::int32_t resIndex(const SetupHandle&) { return video().findResolutionIndex() + 1; }
// Only the number's form is checked here. The range is left to setResolution, which gets the
// stored index (script 1 becomes 0) and whose answer the script receives.
bool setResIndex(const SetupHandle&, double number) {
    std::int32_t index = 0;
    return wholeScriptNumber(number, index, "set resolution index") && video().setResolution(index - 1);
}

// ---- Indices, flags and values

// Stores index - 1 when index is 1..count; otherwise logs and changes
// nothing. The index is the script's number: NaN, an endless number or one
// past 32 bits is refused before a cast could make it a valid index.
bool storeIndex(std::int32_t& field, double number, std::int32_t count, const char* message) {
    // The text after "Invalid " is reused for the refusal, so "Invalid aa index" gives "set aa
    // index". Every message passed in must therefore begin with exactly that word and space, or
    // the pointer skips into the wrong place.
    std::int32_t index = 0;
    // The message is "Invalid <setting> index": its refusal says "Can't set <setting> index".
    if (!wholeScriptNumber(number, index, std::string("set ") + (message + std::strlen("Invalid ")))) return false;
    // With a count of 4, the indexes 1 to 4 are stored as 0 to 3, while 0 and 5 are logged and the
    // field keeps its value.
    if (index < 1 || index > count) return engineLog().error("%s", message);
    field = index - 1;
    return true;
}

// The field is a template argument, so each setting gets its own plain function that luabind can
// register. The + 1 mirrors the - 1 in storeIndex.
template <std::int32_t VideoSetup::*Field>
std::int32_t getIndex(const SetupHandle&) {
    return video().*Field + 1;
}

// Generates one setter for each setting, as the count and the message differ between them.
#define SETUP_INDEX_SETTER(name, field, count, message)                          \
    bool name(const SetupHandle&, double index) {                                \
        return storeIndex(video().*(&VideoSetup::field), index, count, message); \
    }
// The script's names and the fields do not match one to one: the Aniso setter writes the field
// texture, while the texture setter writes quality. The 8 for the frequency is also what maxFreq
// reports, so the two must change together.
SETUP_INDEX_SETTER(setAa, aa, 4, "Invalid aa index")
SETUP_INDEX_SETTER(setAniso, texture, 3, "Invalid Aniso index")
SETUP_INDEX_SETTER(setFreq, frequency, 8, "Invalid vfreq index")
SETUP_INDEX_SETTER(setDetails, details, 3, "Invalid details index")
SETUP_INDEX_SETTER(setTexture, quality, 3, "Invalid texture quality index")
SETUP_INDEX_SETTER(setNMap, nmap, 3, "Invalid nmap quality index")
SETUP_INDEX_SETTER(setWater, water, 3, "Invalid water quality index")
#undef SETUP_INDEX_SETTER

// A flag word: set is 1.
template <std::int32_t VideoSetup::*Field>
bool getFlag(const SetupHandle&) {
    // Only 1 counts as set; any other stored value, even a nonzero one, reads as false.
    return video().*Field == 1;
}
template <std::int32_t VideoSetup::*Field>
bool setFlag(const SetupHandle&, bool flag) {
    // The answer is the flag as given, not a success mark: switching a setting off answers false.
    video().*Field = flag ? 1 : 0;
    return flag;
}

// Any stored mode other than VideoSyncDefault reads as on, though the setter writes only
// VideoSyncOne for it.
bool getVSync(const SetupHandle&) { return video().vSync != VideoSyncDefault; }
bool setVSync(const SetupHandle&, bool on) {
    video().vSync = on ? VideoSyncOne : VideoSyncDefault;
    return on;
}

// The stored range -1..1 is shown as -50..150 percent: 0 reads as 50 and 0.5 as 100. setGamma
// holds the inverse, so both formulas must change together.
float getGamma(const SetupHandle&) { return video().gamma * 100.0f + 50.0f; }
// The setup file's gamma reads back from -1..1, -50..150 percent: any other
// value (NaN among them) is refused and answers false, so that "apply" never
// writes a gamma the next start would refuse.
luabind::object setGamma(const SetupHandle& handle, double percent) {
    if (!finiteScriptNumber(percent, "set gamma")) return luabind::object(handle.state, false);
    if (!(percent >= -50.0 && percent <= 150.0)) {
        engineLog().scriptError("Can't set gamma: %s percent is outside -50..150", scriptNumberText(percent).c_str());
        return luabind::object(handle.state, false);
    }
    video().gamma = static_cast<float>(percent * 0.01 - 0.5);
    setup().pushPreview();
    // The answer is read back from the stored float, so the script sees the value after rounding.
    return luabind::object(handle.state, getGamma(handle));
}

std::int32_t maxFreq(const SetupHandle&) { return 8; }
std::int32_t maxDetails(const SetupHandle&) { return !gameCore.video || gameCore.video->detailsLimit == 0 ? 2 : 0; }

bool getReflection(const SetupHandle&) { return video().waterReflection != 0; }
bool setReflection(const SetupHandle&, bool flag) {
    video().waterReflection = flag ? 1 : 0;
    return flag;
}

// Passed through without the + 1 of the other indexes: the stored 0, 1 and 2 are the SETUP_SHADOWS
// values themselves.
std::int32_t getShadows(const SetupHandle&) { return video().shadows; }
// Only the three SETUP_SHADOWS values are taken: any other would reach the
// shadow code and the setup file as a mode that does not exist.
luabind::object setShadows(const SetupHandle& handle, double number) {
    std::int32_t mode = 0;
    if (!wholeScriptNumber(number, mode, "set shadows mode")) return luabind::object(handle.state, false);
    if (mode < 0 || mode > 2) {
        engineLog().error("Invalid shadows mode %i", mode);
        return luabind::object(handle.state, false);
    }
    video().shadows = mode;
    return luabind::object(handle.state, mode);
}

// ---- Volumes: channel 0 master, 1..5 the channels; percent of the setup volume.

float* volumeWord(SetupOptions& options, std::int32_t channel) {
    // The caller must have checked that channel is 0..5. The master has its own record, so channel
    // 3 is channels[2]. The pointer leads into the given options, and writing through it changes
    // them.
    if (channel == 0) return &options.sound.master.setup;
    return &options.sound.channels[channel - 1].setup;
}

float getVolume(const SetupHandle&, double number) {
    std::int32_t channel = 0;
    if (!wholeScriptNumber(number, channel, "get volume")) return 0.0f;
    if (channel < 0 || channel > 5) {
        engineLog().error("Invalid sound channel index %i", channel);
        return 0.0f;
    }
    return *volumeWord(edited(), channel) * 100.0f;
}

// Both arguments are checked before anything is written. The percent test is written as a negated
// range because NaN fails every comparison and is thus refused too.
bool setVolume(const SetupHandle&, double number, float percent) {
    std::int32_t channel = 0;
    if (!wholeScriptNumber(number, channel, "set volume")) return false;
    if (channel < 0 || channel > 5)
        return engineLog().error("Invalid channel index [%i], but range is 0..%i", channel, 5);
    // A volume outside 0..100 % would reach the sound core at once and be
    // refused by the next read of the setup file.
    if (!(percent >= 0.0f && percent <= 100.0f))
        return engineLog().error("Invalid percent range: volume of channel [%i] to %s, the range is 0..100", channel,
                                 scriptNumberText(percent).c_str());
    GameSetup& s = setup();
    float& word = *volumeWord(s.edited, channel);
    // Taken before the write, since word refers to the stored value itself. Going from 50 to 51
    // percent changes it by 0.01 and is pushed; going from 50 to 50.4 changes it by 0.004 and is
    // only stored.
    const float old = word;
    word = percent * 0.01f;
    // Small steps of a slider are not pushed: the sound core takes the
    // volumes when the change is audible.
    if (std::fabs(word - old) > 0.005f) s.pushEdited();
    // True means the volume was stored, whether or not it was pushed.
    return true;
}

// ---- Controls

constexpr char kMouseName[] = "mouse";
// These names are arrays because a string literal cannot be a template argument, and setPercent
// takes its name as one.
constexpr char kCameraName[] = "camera";

template <float SetupOptions::*Field>
float getPercent(const SetupHandle&) {
    return edited().*Field;
}
// The percentage is stored unscaled, unlike the volumes, which are kept as 0..1. Name serves only
// the log message.
template <float SetupOptions::*Field, const char* Name>
luabind::object setPercent(const SetupHandle& handle, float percent) {
    // No separate test for a finite number is needed: NaN and both infinities fail this negated
    // range.
    if (!(percent >= 0.0f && percent <= 100.0f)) {
        engineLog().error("Invalid percent range: %s sensitivity to %s, the range is 0..100", Name,
                          scriptNumberText(percent).c_str());
        return luabind::object(handle.state, false);
    }
    edited().*Field = percent;
    return luabind::object(handle.state, percent);
}

template <std::uint8_t SetupOptions::*Field>
bool getByteFlag(const SetupHandle&) {
    return edited().*Field != 0;
}
template <std::uint8_t SetupOptions::*Field>
bool setByteFlag(const SetupHandle&, bool flag) {
    edited().*Field = flag ? 1 : 0;
    return flag;
}

std::int32_t getCrosshair(const SetupHandle&) { return edited().crosshairIndex; }
// The index is stored as the script gives it, without the shift by one, and getCrosshair returns
// it the same way.
luabind::object setCrosshair(const SetupHandle& handle, double number) {
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, "set crosshair")) return luabind::object(handle.state, false);
    edited().crosshairIndex = index;
    return luabind::object(handle.state, index);
}

// Cut toward zero, kept within the integer range.
std::int32_t getCrosshairTransparency(const SetupHandle&) {
    // Widened to double because a float cannot hold 2147483647 exactly, which would blur the upper
    // limit below. A stored 99.7 gives 99.
    const double alpha = std::trunc(static_cast<double>(edited().crosshairAlpha));
    // The negated test also catches NaN, which gives INT32_MIN. Both limits must come before the
    // cast, as converting a value outside the integer range is undefined behaviour.
    if (!(alpha > -2147483648.0)) return INT32_MIN;
    if (alpha > 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(alpha);
}
// The setup file reads a transparency from 0 up.
luabind::object setCrosshairTransparency(const SetupHandle& handle, double number) {
    std::int32_t value = 0;
    if (!wholeScriptNumber(number, value, "set crosshair transparency")) return luabind::object(handle.state, false);
    if (value < 0) {
        engineLog().scriptError("Can't set crosshair transparency: %i is below 0", value);
        return luabind::object(handle.state, false);
    }
    // The field is a float, so whole numbers above 16777216 may be rounded; the script is answered
    // with the number it gave.
    edited().crosshairAlpha = static_cast<float>(value);
    return luabind::object(handle.state, value);
}

}  // namespace

void GameSetup::initialize(lua_State* state, ScriptEngine&) {
    using namespace luabind;
    // The names ending in "Deph" are bound to the same functions as those ending in "Depth", so
    // scripts may use either spelling. The five "default" methods share one template and differ
    // only in their mask.
    module(state)[(
        class_<SetupHandle>("GameSetup")
            .def("classof", &setupClassof)
            .enum_("SETUP_SHADOWS")[(value("ShadowDisable", 0), value("ShadowEnable", 1), value("ShadowSoft", 2))]
            .def("init", &setupInit)
            .def("cancel", &setupCancel)
            .def("default", &setupDefault<kSetupResetAll>)
            .def("default_keys", &setupDefault<kSetupResetKeys>)
            .def("default_video", &setupDefault<kSetupResetVideo>)
            .def("default_sound", &setupDefault<kSetupResetSound>)
            .def("default_game", &setupDefault<kSetupResetControls>)
            .def("apply", &setupApply)
            .def("VResCount", &resCount)
            .def("VResName", &resName)
            .def("VResIndex", &resIndex)
            .def("setVResIndex", &setResIndex)
            .def("VDepth", &getFlag<&VideoSetup::bits>)
            .def("VDeph", &getFlag<&VideoSetup::bits>)
            .def("setVDepth", &setFlag<&VideoSetup::bits>)
            .def("setVDeph", &setFlag<&VideoSetup::bits>)
            .def("GDepth", &getFlag<&VideoSetup::pp_depth>)
            .def("GDeph", &getFlag<&VideoSetup::pp_depth>)
            .def("setGDepth", &setFlag<&VideoSetup::pp_depth>)
            .def("setGDeph", &setFlag<&VideoSetup::pp_depth>)
            .def("VSync", &getVSync)
            .def("setVSync", &setVSync)
            .def("VAA", &getIndex<&VideoSetup::aa>)
            .def("setVAA", &setAa)
            .def("VAniso", &getIndex<&VideoSetup::texture>)
            .def("setVAniso", &setAniso)
            .def("VGamma", &getGamma)
            .def("setVGamma", &setGamma)
            .def("VFreq", &getIndex<&VideoSetup::frequency>)
            .def("setVFreq", &setFreq)
            .def("maxVFreq", &maxFreq)
            .def("GDetails", &getIndex<&VideoSetup::details>)
            .def("setGDetails", &setDetails)
            .def("maxGDetails", &maxDetails)
            .def("GTexture", &getIndex<&VideoSetup::quality>)
            .def("setGTexture", &setTexture)
            .def("GNMap", &getIndex<&VideoSetup::nmap>)
            .def("setGNMap", &setNMap)
            .def("GWater", &getIndex<&VideoSetup::water>)
            .def("setGWater", &setWater)
            .def("GReflection", &getReflection)
            .def("setGReflection", &setReflection)
            .def("GShadows", &getShadows)
            .def("setGShadows", &setShadows)
            .def("GBloom", &getFlag<&VideoSetup::pp_bloom>)
            .def("setGBloom", &setFlag<&VideoSetup::pp_bloom>)
            .def("volume", &getVolume)
            .def("setVolume", &setVolume)
            .def("mouse", &getPercent<&SetupOptions::mouseSensitivity>)
            .def("setMouse", &setPercent<&SetupOptions::mouseSensitivity, kMouseName>)
            .def("camera", &getPercent<&SetupOptions::cameraSensitivity>)
            .def("setCamera", &setPercent<&SetupOptions::cameraSensitivity, kCameraName>)
            .def("invertCamera", &getByteFlag<&SetupOptions::invertCamera>)
            .def("setInvertCamera", &setByteFlag<&SetupOptions::invertCamera>)
            .def("subtitles", &getByteFlag<&SetupOptions::subtitles>)
            .def("setSubtitles", &setByteFlag<&SetupOptions::subtitles>)
            .def("crosshair", &getCrosshair)
            .def("setCrosshair", &setCrosshair)
            .def("crosshairTransparency", &getCrosshairTransparency)
            .def("setCrosshairTransparency", &setCrosshairTransparency))];
    // Must follow the class registration, since luabind can only turn a SetupHandle into a Lua
    // value once its class is known.
    globals(state)["setup"] = SetupHandle{state};
}
