/*
 * Builds the program's table of folder and file paths from a small set of input texts. initialize
 * takes the executable's location, fills the input slots from it and from defaults, searches
 * upwards for data.txt and then calls build. Later changes go through setPaths, which the other
 * setters feed; it stores the new texts and either rebuilds at once or, while a BatchedBuild is
 * open, leaves that to the end of the batch. build lower-cases the inputs and derives paths from
 * them in ascending slot order, since later ones are made from earlier ones.
 */
#include "foundation/AppPaths.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "app/GameCore.h"
#include "foundation/FilePath.h"
#include "foundation/Time.h"
#include "platform/FileSystem.h"

namespace {

// An empty text means no override, and initialize then asks the platform for the path.
std::string& executableOverride() {
    static std::string path;
    return path;
}

// Derived texts are cut to 1,023 characters, the same limit that setPaths puts on the texts it
// stores.
std::string cut(std::string_view text) { return std::string(text.substr(0, AppPaths::kSlotSize - 1)); }

}  // namespace

AppPaths::AppPaths() {
    slots_[PathLanguage2] = "ru";
    slots_[PathDrive] = "r:\\";
}

// A slot number outside the table gives a reference to one shared empty text. A reference to a
// real slot follows that slot: a later rebuild changes the text seen through it.
const std::string& AppPaths::get(int slot) const {
    static const std::string empty;
    return slot >= 0 && slot < PathSlotCount ? slots_[slot] : empty;
}

void AppPaths::setPath(int slot, std::string_view text) { setPaths({{slot, text}}); }

void AppPaths::setPaths(std::initializer_list<std::pair<int, std::string_view>> values) {
    // The table is always built from its slots: unchanged slots change
    // nothing (the package database sets the same few slots for every package).
    bool changed = !built_;
    for (const auto& [slot, text] : values) {
        if (slot < 0 || slot >= PathSlotCount) continue;
        const std::string_view kept = text.substr(0, kSlotSize - 1);
        // The comparison is exact in case, and a rebuild has lower-cased the stored input: giving
        // "EN" to an input slot that holds "en" counts as a change.
        if (slots_[slot] == kept) continue;
        slots_[slot] = std::string(kept);
        // No rebuild follows at once inside a batch, so without this step get would return mixed
        // case until the batch ends.
        if (batches_ > 0 && slot < PathFirstDerived)
            for (char& c : slots_[slot]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        changed = true;
    }
    if (!changed) return;
    // The last BatchedBuild to end looks at pending_ and calls build, which clears it again.
    if (batches_ > 0)
        pending_ = true;
    else
        build();
}

void AppPaths::setPathString(int slot, const FilePath& path) { setPath(slot, path.toString()); }

// The text is formatted in full before a slot changes, so arguments may point into slots of this
// table. vsnprintf cuts it at 2,047 characters, setPaths then at 1,023.
void AppPaths::setPathFormat(int slot, const char* format, ...) {
    char buffer[2048] = {};
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    setPath(slot, buffer);
}

// A line may read only slots filled further up: 59 comes from 55, which comes from 50, then 46 and
// at last input 26. Moved above a slot it depends on, a line would pick up that slot's text from
// the previous build. Slots 100 to 116 are not written here and keep what was set.
void AppPaths::build() {
    built_ = true;
    pending_ = false;
    // This comes before the joins because the derived paths copy these texts.
    for (int i = 0; i < PathFirstDerived; ++i)
        for (char& c : slots_[i]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    auto& s = slots_;
    // Joins parts into a path; each part is a slot's text or a literal.
    auto join = [](std::initializer_list<std::string_view> parts) {
        FilePath p;
        for (auto part : parts) p.append(part);
        return p;
    };
    auto set = [&](int slot, const FilePath& p) { s[slot] = cut(p.toString()); };
    auto setExt = [&](int slot, FilePath p, std::string_view ext) {
        p.setExtension(ext);
        set(slot, p);
    };

    set(39, join({s[1]}));
    set(40, join({s[2]}));
    set(41, join({s[3], "Games", s[4]}));
    set(42, join({s[39], "data.txt"}));
    set(43, join({s[29], s[34]}));
    set(44, join({s[27], s[33]}));
    set(45, join({s[27], "data", s[32]}));
    set(46, join({s[26], ".export"}));
    set(47, join({s[26], ".particles"}));
    set(48, join({s[47], "source"}));
    set(49, join({s[47], "export"}));
    set(50, join({s[46], "scenes"}));
    set(51, join({s[46], "models"}));
    set(52, join({s[46], "physics"}));
    set(53, join({s[46], "textures"}));
    set(54, join({s[46], "animations"}));
    set(55, join({s[50], s[6]}));
    set(56, join({s[51], s[6]}));
    set(57, join({s[53], s[6]}));
    set(58, join({s[54], s[6]}));
    setExt(59, join({s[55], s[9]}), ".ms4");
    setExt(60, join({s[56], s[7]}), ".my3");
    setExt(61, join({s[58], s[8]}), ".ani4");
    set(62, join({s[26], "\\.texture\\default"}));
    set(63, join({s[26], "\\.texture\\locales\\", s[20]}));
    set(64, join({s[26], "\\.sound\\effect"}));
    set(65, join({s[26], "\\.sound\\ambient"}));
    set(66, join({s[26], "\\.sound\\voice\\", s[20]}));
    set(67, join({s[26], "\\.sound\\music"}));
    set(68, join({s[26], "\\.movie\\default\\"}));
    set(69, join({s[26], "\\.movie\\locales\\", s[20]}));
    set(70, join({s[26], "\\.script"}));
    set(71, join({s[26], "\\.text"}));
    set(72, join({s[71], "\\globals"}));
    set(73, join({s[71], "\\locales\\", s[20]}));
    set(74, join({s[71], "\\locales\\", s[21]}));
    set(75, join({s[71], "\\quests"}));
    set(76, join({s[71], "\\dialogs"}));
    set(77, join({s[71], "\\animation\\map"}));
    set(78, join({s[71], "\\animation\\rules"}));
    set(79, join({s[26], "\\.data"}));
    set(80, join({s[79], "\\lightset"}));
    set(81, join({s[79], "\\sky"}));
    set(82, join({s[79], "\\material"}));
    set(83, join({s[79], "\\waypoint"}));
    set(84, join({s[79], "\\actions"}));
    set(85, join({s[71], "\\rain"}));
    set(86, join({s[41], "\\setup.ini"}));
    set(87, join({s[26], "\\game.ini"}));
    set(88, join({s[26], "\\user.ini"}));
    set(89, join({s[26], "\\tools.ini"}));
    set(90, join({s[26], "\\sf_surface.ini"}));
    set(91, join({s[26], "\\font.ini"}));
    set(92, join({s[26], "\\save"}));
    // A save name is the whole file name before ".jpg": its own dots stay,
    // so "chapter 1.1" and "chapter 1.2" are two files.
    auto setSave = [&](int slot, FilePath p) {
        p.appendToLast(".jpg");
        set(slot, p);
    };
    setSave(93, join({s[92], s[22]}));
    set(94, join({s[41], "\\save"}));
    setSave(95, join({s[94], s[22]}));
    setExt(96, join({s[81], s[9]}), ".rmap");
    set(97, join({s[40], s[0]}));
    set(98, join({s[41], s[0]}));
    {
        // The log file is named after the executable: the path in slot 98 gets a "log" element
        // before its last one, and the last one takes the extension .log.
        FilePath p = join({s[98]});
        p.insertBeforeLast("log");
        setExt(99, p, ".log");
    }
    set(117, join({s[40], s[10]}));
    set(118, join({s[41], "\\device.xml"}));
    set(119, join({s[41], "log.pak"}));
    set(120, join({s[41], "video.dat"}));
    set(121, join({s[41], "\\.log\\shader\\", s[11]}));
    set(122, join({s[41], "\\.log\\var\\", s[19]}));
    {
        FilePath p = join({s[122]});
        p.appendToLast("__value.xml");
        set(123, p);
    }
    {
        // The file name joins slots 6, 7 and 8 with underscores. With "game" in 6 and nothing in 7
        // and 8 it is "game__.cam".
        FilePath p = join({s[41], ".log"});
        p.append(s[6] + "_" + s[7] + "_" + s[8] + ".cam");
        set(124, p);
    }
    set(125, join({s[40], ".shaders"}));
    set(126, join({s[125], ".recompile.txt"}));
}

void AppPaths::setExecutablePathForTesting(std::string path) { executableOverride() = std::move(path); }

// A failure returns before runMode is touched or the table rebuilt. On success the slots are
// written directly, past setPaths, so the derived paths match them only after the build at the
// end, which runs even while a batch is open.
std::int32_t AppPaths::initialize(RunModeRecord& runMode) {
    std::string module = executableOverride().empty() ? platform::executablePath() : executableOverride();
    if (module.empty()) {
        engineLog().error("Cant access to executable name");
        return kRunModeInvalid;
    }
    if (module.size() > 511) module.resize(511);

    FilePath path(module);
    if (path.empty()) {
        engineLog().error("Cant access to executable name");
        return kRunModeInvalid;
    }
    // Name and drive are taken before removeLast, which leaves only the folder in path.
    slots_[PathExeName] = path.last();
    slots_[PathDrive] = path.element(0);
    path.removeLast();
    const std::string folder = path.toString();
    // Slots 1 and 3 hold the folder only for now: 1 is replaced below by the data root, even an
    // empty one, and 3 by the application data folder if the platform gives one.
    for (int slot : {1, 27, 26, 25, 2, 3}) slots_[slot] = folder;
    slots_[PathGameName] = "Game";

    // The data root: the first folder from the executable's upwards that holds data.txt.
    std::string root;
    FilePath probe = path;
    // Each pass drops one element, so the loop ends at the latest when none is left. With the
    // executable in c:\a\b and data.txt in c:\a, the second probe matches and the root is c:\a.
    while (probe.count() > 0) {
        FilePath candidate = probe;
        candidate.append("data.txt");
        if (platform::pathKind(candidate.toString()) == platform::PathKind::File) {
            root = probe.toString();
            break;
        }
        probe.removeLast();
    }
    slots_[PathDataRootInput] = root;
    // A missing data root is logged but does not stop initialize, which still returns the play
    // mode.
    if (root.empty()) {
        engineLog().error("No data.txt in [%s] or any folder above it: the game's data is the first folder, from "
                          "the executable's upwards, that holds data.txt",
                          logPath(folder).c_str());
        // Under an override the launch link is not looked up, since it would not describe the
        // replaced path.
        const std::string link = executableOverride().empty() ? platform::launchLinkPath() : std::string();
        if (!link.empty())
            engineLog().error("The game was started through the link [%s]: the folders searched are those of the "
                              "executable it leads to, [%s]",
                              link.c_str(), module.c_str());
    }

    slots_[PathProject] = "main.qpr";
    slots_[PathLanguage] = "en";
    char stamp[1024];
    makeTimeStamp(stamp, sizeof(stamp));
    slots_[PathStartTime] = stamp;
    slots_[PathSaveName] = "quicksave";

    const std::string appData = platform::applicationDataFolder();
    if (!appData.empty()) slots_[PathAppData] = FilePath(appData).toString();

    engineLog().info("Enter to game mode");
    engineLog().info("Executable launched from [%s]", module.c_str());
    if (gameCore.debugFlags & DebugResourceLog)
        engineLog().info("setup run-time root at [%s]", logPath(slots_[PathExeFolderInput]).c_str());

    runMode.runMode = kRunModePlay;
    slots_[6] = slots_[5] = slots_[9] = "game";
    build();
    return kRunModePlay;
}
