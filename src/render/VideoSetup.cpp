/*
 * Moves the player's video options between a record of numbers and a section of the settings
 * store, and picks starting values from what the device reports. One table ties each named option
 * to its field, names and help text, and both reading and writing walk it, so the two directions
 * stay in step; window mode, size, gamma and adapter are handled separately. The store and the
 * video core are reached through gameCore and either may be null: without a store reading and
 * writing return false, without a video core the size falls back to 1024 x 768.
 */
#include "render/VideoSetup.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "app/GameCore.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/StringHelper.h"
#include "render/VideoCore.h"

namespace {

const char* const kBits[] = {"16", "32"};
const char* const kAa[] = {"none", "2x", "4x", "8x"};
const char* const kDetails[] = {"minimum", "normal", "high"};
const char* const kTexture[] = {"min", "normal", "max"};
// The position of a name is the number the record holds, so VideoSyncOne, which is 2, must stay
// the third name here. Moving a name in such a list changes the meaning of the enum constants and
// of the numbers in setDefaults.
const char* const kVSync[] = {"None", "Default", "one", "two", "three", "four"};
const char* const kLowNormalHigh[] = {"low", "normal", "high"};
const char* const kNoYes[] = {"no", "yes"};
const char* const kShadows[] = {"no", "yes", "soft"};
const char* const kFrequency[] = {"AUTO", "50", "60", "65", "70", "75", "85", "100"};
const char* const kSprite[] = {"minimum", "low", "normal"};

struct OptionKey {
    const char* key;
    // A pointer to member, so one static table serves whichever record is being read or written.
    std::int32_t VideoSetup::*field;
    const char* const* names;
    // Must equal the length of names: it bounds both the index check and the loop that lists the
    // possible values.
    std::int32_t count;
    const char* description;
};

// In the order the section is written.
const OptionKey kOptions[] = {
    {"bits", &VideoSetup::bits, kBits, 2, "Change depth buffer precision (old PC support purpose)"},
    {"aa", &VideoSetup::aa, kAa, 4, "Select fullscreen anti aliasing power"},
    {"details", &VideoSetup::details, kDetails, 3, "Change graphic details"},
    {"texture", &VideoSetup::texture, kTexture, 3, "Change texture filtering power (anisotropy)"},
    {"vSync", &VideoSetup::vSync, kVSync, 6, "Select video synchronization type"},
    {"nmap", &VideoSetup::nmap, kLowNormalHigh, 3, "Normal maps texture quality"},
    {"water", &VideoSetup::water, kLowNormalHigh, 3, "Choise water shader quality"},
    {"waterReflection", &VideoSetup::waterReflection, kNoYes, 2, "Enable real-time water reflection"},
    {"quality", &VideoSetup::quality, kLowNormalHigh, 3, "Select main textures quality"},
    {"shadows", &VideoSetup::shadows, kShadows, 3, "Shadows type"},
    {"frequency", &VideoSetup::frequency, kFrequency, 8, "Choise screen refresh rate"},
    {"sprite", &VideoSetup::sprite, kSprite, 3, "Select 2D sprites quality (old video cards support purpose)"},
    {"pp_depth", &VideoSetup::pp_depth, kNoYes, 2, "Depth of field effect"},
    {"pp_bloom", &VideoSetup::pp_bloom, kNoYes, 2, "Bloom effect"},
};

// Callers must test the result for null; the error is already logged here, with what as the verb
// of the message.
IniFile* settingsStore(const char* what) {
    if (!gameCore.settings) engineLog().error("Can't %s video settings: no settings store", what);
    return gameCore.settings;
}

// Limits of the whole-number keys: no display gives a side longer than
// this, and no machine has more adapters.
constexpr std::int32_t kMaxSide = 16384;
constexpr std::int32_t kMaxAdapter = 63;

// A whole number from a key: the whole text must be a decimal number within
// floor..ceiling, else it is reported and the field kept (a size no display
// can give would make every window and device creation fail). An empty
// value keeps the field silently.
void readWhole(const IniVariable& variable, std::int32_t& field, std::int32_t floor, std::int32_t ceiling) {
    const std::string& text = variable.value();
    if (text.empty()) return;
    std::int32_t value = 0;
    // The range is tested only after the text has parsed. With limits 1..16384 a width of "0" or
    // "20000" is reported, and the field stays untouched because the number is still in a local.
    if (!parseWholeNumber(text, value) || value < floor || value > ceiling) {
        engineLog().warning("Invalid value of video setting [%s]: %s", variable.name().c_str(), text.c_str());
        return;
    }
    field = value;
}

// Also false while there is no video core, so a record read that early is not limited.
bool fixedPipelineDevice() { return gameCore.video && gameCore.video->fixedPipeline; }

}  // namespace

bool VideoSetup::readIni(const char* section) {
    IniFile* store = settingsStore("read");
    if (!store) return false;
    IniCategory& category = store->getCategory(section);

    // The field is a byte but getBool fills a bool, so the value goes through a local that is also
    // the fallback. Any non-zero byte comes back as 1.
    bool window = windowMode != 0;
    category.getVariable("windowMode").getBool(window, window);
    windowMode = window ? 1 : 0;
    readWhole(category.getVariable("res_width"), res_width, 1, kMaxSide);
    readWhole(category.getVariable("res_height"), res_height, 1, kMaxSide);
    // Text that is no number, or a value outside -1..1, keeps the gamma: the
    // ramp built from it would leave the screen black.
    const IniVariable& gammaKey = category.getVariable("gamma");
    if (!gammaKey.value().empty()) {
        const float value = parseFloat(gammaKey.value().c_str());
        // Written as an inclusive range test so that NaN, which fails both comparisons, goes to
        // the warning instead of into the field.
        if (value >= -1.0f && value <= 1.0f)
            gamma = value;
        else
            engineLog().warning("Invalid value of video setting [gamma]: %s", gammaKey.value().c_str());
    }
    readWhole(category.getVariable("adapter"), adapter, 0, kMaxAdapter);

    // Option keys are read in the order they are written.
    for (const OptionKey& option : kOptions) {
        std::int32_t& field = this->*option.field;
        // The fallback must itself be a valid index: with 4 names, an aa of 7 falls back to 0,
        // "none".
        const std::int32_t current = field >= 0 && field < option.count ? field : 0;
        category.getVariable(option.key).getEnum(field, option.names, option.count, current);
    }

    // Has to follow the loop, or the values just read would undo the limits. The lowered values
    // stay in the record, so a later writeIni stores them.
    if (fixedPipelineDevice()) limitToFixedPipeline();
    return true;
}

void VideoSetup::limitToFixedPipeline() {
    details = VideoDetailsMinimum;
    water = 0;
    waterReflection = 0;
    shadows = 0;
}

bool VideoSetup::writeIni(const char* section) const {
    IniFile* store = settingsStore("write");
    if (!store) return false;
    IniCategory& category = store->getCategory(section);

    IniVariable& window = category.getVariable("windowMode");
    window.setComment("In window mode game performance slightly degrade");
    window.setBool(windowMode != 0);
    category.getVariable("res_width").setFormatted("%i", res_width);
    category.getVariable("res_height").setFormatted("%i", res_height);
    IniVariable& gammaKey = category.getVariable("gamma");
    gammaKey.setComment("Change screen brightness (gamma). default value = 0, in range -1..0..1");
    // Two decimals are kept, so a gamma of 0.256 is written as 0.26 and reads back slightly
    // changed.
    gammaKey.setFormatted("%.02f", static_cast<double>(gamma));
    IniVariable& adapterKey = category.getVariable("adapter");
    adapterKey.setComment("Multiple monitor support");
    adapterKey.setFormatted("%i", adapter);

    for (const OptionKey& option : kOptions) {
        const std::int32_t value = this->*option.field;
        std::string comment = option.description;
        comment += "\nPossible values is:";
        for (std::int32_t i = 0; i < option.count; ++i) {
            char line[160];
            // The star marks the current choice; a value outside the list leaves no name starred.
            // A line longer than the buffer would be cut, not overrun.
            std::snprintf(line, sizeof(line), "\n   %s%s", i == value ? "*" : " ", option.names[i]);
            comment += line;
        }
        IniVariable& variable = category.getVariable(option.key);
        // Passed through "%s" so that a percent sign in a description is not taken as a format.
        variable.setComment("%s", comment.c_str());
        // A value outside its list is written as the first name.
        variable.setString(option.names[value >= 0 && value < option.count ? value : 0]);
    }

    // Nothing is saved to disk at this point; the store is only flagged, and a pending reload is
    // dropped.
    store->savePending = true;
    store->reloadPending = false;
    return true;
}

// The detail level is chosen first because the switch below depends on it. Values common to the
// levels come next, and the switch then overrides some: shadows go from 1 to 0 at minimum,
// pp_bloom from 0 to 1 at high.
void VideoSetup::setDefaults() {
    engineLog().info("Get video INI defaults");
    const bool limited = gameCore.video && gameCore.video->detailsLimit != 0;
    if (fixedPipelineDevice())
        details = VideoDetailsMinimum;
    else
        details = limited ? VideoDetailsNormal : VideoDetailsHigh;
    sprite = 2;
    pp_depth = 0;
    pp_bloom = 0;
    gamma = 0.0f;
    windowMode = 0;
    aa = 0;
    shadows = 1;
    frequency = 0;
    // Must run before the switch, whose minimum case replaces the 1024 x 768 fallback with 800 x
    // 600 but leaves a desktop size alone.
    const bool desktop = applyDesktopResolution();

    adapter = 0;
    bits = 1;
    switch (details) {
        // Gives the same four values as limitToFixedPipeline, so a fixed-pipeline device needs no
        // further limiting here.
        case VideoDetailsMinimum:
            if (!desktop) {
                res_width = 800;
                res_height = 600;
            }
            vSync = VideoSyncOne;
            texture = 0;
            nmap = 0;
            water = 0;
            shadows = 0;
            quality = 0;
            waterReflection = 0;
            break;
        case VideoDetailsNormal:
            vSync = VideoSyncDefault;
            texture = 1;
            nmap = 1;
            water = 1;
            shadows = 1;
            quality = 1;
            waterReflection = 0;
            break;
        // Reached only for high, since details was set above to one of the three levels.
        default:
            vSync = VideoSyncDefault;
            texture = 1;
            nmap = 1;
            waterReflection = 1;
            shadows = 1;
            pp_bloom = 1;
            quality = 1;
            pp_depth = 0;
            water = 2;
            break;
    }
    // Normal and high keep 1024 x 768 when the desktop size was not taken,
    // which applyDesktopResolution has already set.
}

bool VideoSetup::setResolution(std::int32_t index) {
    const VideoCore* video = gameCore.video;
    // A missing video core counts as an empty list, so any index is refused before video is
    // dereferenced below. A refused index leaves the record unchanged.
    const std::int32_t count = video ? static_cast<std::int32_t>(video->resolutions.size()) : 0;
    if (index < 0 || index >= count) {
        engineLog().error("Invalid resolution index: Can't set this device resolution");
        return false;
    }
    const VideoResolution& entry = video->resolutions[static_cast<std::size_t>(index)];
    res_width = entry.width;
    res_height = entry.height;
    adapter = entry.adapter;
    return true;
}

// May change the record: if its size is not listed, width and height are replaced before the
// second lookup and stay replaced even when that returns -1.
std::int32_t VideoSetup::findResolutionIndex() {
    if (!gameCore.video) return -1;
    // The adapter takes no part in the search, so passing the index on to setResolution can change
    // the record's adapter.
    const std::int32_t found = gameCore.video->findResolution(res_width, res_height);
    if (found >= 0) return found;
    applyDesktopResolution();
    return gameCore.video->findResolution(res_width, res_height);
}

bool VideoSetup::applyDesktopResolution() {
    bool useDesktop = true;
    if (gameCore.settings)
        gameCore.settings->getCategory("game").getVariable("useDesktopResolution").getBool(useDesktop, true);
    // Without a video core there is no desktop size to ask for, so the fixed size is used even
    // when the setting says yes. A missing store leaves useDesktop true.
    if (!useDesktop || !gameCore.video) {
        res_width = 1024;
        res_height = 768;
        return false;
    }
    gameCore.video->desktopSize(res_width, res_height);
    engineLog().message("Import desktop resolution %ix%i", res_width, res_height);
    return true;
}
