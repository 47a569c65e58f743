// The save slots: the list of save files found in the user's and the data
// folder's save folders (footers only), the getters the load screen asks by
// index, the thumbnails and the deletion of a slot.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "app/SaveGameLocal.h"
#include "foundation/AppPaths.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"
#include "platform/FileSystem.h"
#include "platform/FileTime.h"
#include "platform/TextCodec.h"
#include "platform/Time.h"
#include "render/TextureLink.h"
#include "script/ScriptEngine.h"
#include "script/ScriptVariable.h"

namespace {

constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
// File times count 100 ns steps from 1601-01-01; the host counts seconds
// from 1970-01-01.
constexpr std::uint64_t kFileTimeStepsPerSecond = 10000000ull;
// The 134,774 days between the two epochs, times 86,400 seconds.
constexpr std::int64_t kFileTimeEpochSeconds = 11644473600ll;
// The refusal in slotMap spells this limit out as [0..3]; change both together.
constexpr std::int32_t kThumbnailSlots = 4;

void logScriptPosition() {
    if (gameCore.script) gameCore.script->logCallPosition();
}

std::u16string widen(const char* text) {
    std::u16string wide;
    platform::narrowToWide(text, 0, wide);
    return wide;
}

// The name ".jpg" alone passes too and leaves an empty slot name, which the scan then refuses
// through slotNameFault.
bool hasJpgExtension(const std::string& name) {
    if (name.size() < 4) return false;
    std::string extension = name.substr(name.size() - 4);
    // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
    // can have in non-ASCII names.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".jpg";
}

// Oldest first, then by name in byte order.
bool slotBefore(const SaveSlot& a, const SaveSlot& b) {
    // Compared as signed numbers: a time with the top bit set counts as negative and sorts before
    // the others.
    const auto timeA = static_cast<std::int64_t>(a.fileTime);
    const auto timeB = static_cast<std::int64_t>(b.fileTime);
    if (timeA != timeB) return timeA < timeB;
    return a.name < b.name;
}

}  // namespace

bool formatSaveSlotTime(std::uint64_t fileTime, std::u16string& date, std::u16string& time) {
    if (fileTime > static_cast<std::uint64_t>(INT64_MAX))
        return engineLog().error("Can't convert file time to system time");
    // File time 116444736000000000 is 11644473600 seconds, which gives 0, the start of 1970.
    // Earlier times give negative seconds, so the subtraction has to be signed.
    const std::int64_t seconds = static_cast<std::int64_t>(fileTime / kFileTimeStepsPerSecond) - kFileTimeEpochSeconds;
    const platform::LocalTime local = platform::localTimeOf(seconds);
    // Checked before the name tables are indexed: days count from 0 for Sunday, months from 1,
    // hence the "- 1" below.
    if (local.month < 1 || local.month > 12 || local.dayOfWeek > 6)
        return engineLog().error("Can't convert file time to system time");
    char text[128];
    std::snprintf(text, sizeof(text), "%s %u %s %04u", kDayNames[local.dayOfWeek], local.day,
                  kMonthNames[local.month - 1], local.year);
    date = widen(text);
    std::snprintf(text, sizeof(text), "%02u:%02u", local.hour, local.minute);
    time = widen(text);
    return true;
}

// The result of the conversion is dropped. When it fails, the slot has the new file time but still
// its former texts, which are empty for a new slot.
void SaveSlot::setFileTime(std::uint64_t value) {
    fileTime = value;
    formatSaveSlotTime(value, date, time);
}

// ---- the list -------------------------------------------------------------

bool SaveGame::buildSlotList() {
    engineLog().scriptInfo("\n\n\n>\n>\n>\n>>>>>>>>>>>>>>>>>>>>>>>> Find save files ...");
    // Indices handed out earlier lose their meaning here, since the list is made anew and may come
    // out in another order.
    slots.clear();
    unreadSlots = 0;
    if (!gameCore.paths) return true;
    // The user's folder goes first: a name already listed is skipped, so a user's save hides one
    // of the same name in the data folder.
    scanSaveSlots(slots, gameCore.paths->get(PathUserSaveFolder));
    scanSaveSlots(slots, gameCore.paths->get(PathDataSaveFolder));
    return true;
}

// Gives true when the folder holds a name ending in ".jpg", even if that is a folder, a refused
// file or a slot listed before. It does not tell whether a slot was added.
bool SaveGame::scanSaveSlots(std::vector<SaveSlot>& list, const std::string& folder) {
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries)) return false;
    // A file left out is named once, not at every read of the list, until
    // it is written anew.
    const auto firstSaying = [this](const std::string& path) {
        std::uint64_t written = 0;
        platform::fileWriteTime(path, written);
        // The record is a member and outlasts the scan. Asking also records the write time, so a
        // second question about the same unchanged file gives false.
        const auto said = unreadSaid.find(path);
        if (said != unreadSaid.end() && said->second == written) return false;
        unreadSaid[path] = written;
        return true;
    };
    bool any = false;
    for (const platform::FolderEntry& entry : entries) {
        if (!hasJpgExtension(entry.name)) continue;
        any = true;
        if (entry.folder) continue;
        std::string slotName = entry.name.substr(0, entry.name.size() - 4);
        for (char& c : slotName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Searched from end to end because the list is ordered by time first. Names are compared
        // lower-cased, so of "Quick.jpg" and "quick.jpg" one slot at most is listed.
        const bool listed =
            std::any_of(list.begin(), list.end(), [&](const SaveSlot& slot) { return slot.name == slotName; });
        if (listed) continue;
        // A file no save name leads to (".jpg", a name too long) is not
        // listed: its name would restore another file or none.
        if (const char* fault = save_local::slotNameFault(slotName)) {
            const std::string faulty = folder + "\\" + entry.name;
            if (firstSaying(faulty))
                engineLog().systemError("Ignore save file [%s]: %s", logPath(faulty).c_str(), fault);
            ++unreadSlots;
            continue;
        }

        const std::string path = folder + "\\" + slotName + ".jpg";
        // Changes the save name shared through the paths, which is left at the last name that got
        // this far. userSavePath sets it again before it derives a file.
        if (gameCore.paths) gameCore.paths->setPath(PathSaveName, slotName);
        SaveSlot slot;
        slot.header.displayName = widen(slotName.c_str());
        {
            // The block closes the file before its write time is asked for by path.
            std::unique_ptr<WinFileStream> file(
                WinFileStream::open(path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
            if (!file) {
                // A file that can't be opened is counted but not named in the log, unlike one with
                // a broken footer.
                ++unreadSlots;
                continue;
            }
            if (!readFooter(*file, slot.header)) {
                if (firstSaying(path)) engineLog().systemError("Ignore broken save file [%s]", logPath(path).c_str());
                ++unreadSlots;
                continue;
            }
        }
        std::uint64_t fileTime = 0;
        platform::fileWriteTime(path, fileTime);
        slot.path = path;
        slot.name = slotName;
        slot.setFileTime(fileTime);
        // The binary search needs a list already sorted by slotBefore. Inserting at the place
        // found keeps it so across both folders, with the oldest save at index 0.
        const auto place = std::lower_bound(list.begin(), list.end(), slot, slotBefore);
        if (place != list.end() && place->fileTime == slot.fileTime && place->name == slot.name) continue;
        list.insert(place, std::move(slot));
    }
    return any;
}

// Removes what an interrupted save left behind. Don't call it while a save is being written: the
// temporary file of that save carries the same ending and would be deleted.
void SaveGame::removeUnfinishedSaves() {
    if (!gameCore.paths) return;
    const std::string folder = gameCore.paths->get(PathUserSaveFolder);
    std::vector<platform::FolderEntry> entries;
    if (!platform::listFolder(folder, entries)) return;
    const std::string suffix = std::string(".jpg") + save_local::kTemporarySuffix;
    for (const platform::FolderEntry& entry : entries) {
        // The ending ".jpg.tmp" has 8 characters, and a name must be longer. "quick.jpg.tmp" has
        // 13, so its last 8 are compared; a file named just ".jpg.tmp" stays.
        if (entry.folder || entry.name.size() <= suffix.size()) continue;
        std::string end = entry.name.substr(entry.name.size() - suffix.size());
        for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (end != suffix) continue;
        const std::string path = folder + "\\" + entry.name;
        if (platform::deleteFile(path))
            engineLog().info("Removed the unfinished save file [%s]", logPath(path).c_str());
        else
            engineLog().error("Can't remove the unfinished save file [%s]", logPath(path).c_str());
    }
}

// ---- getters by index -----------------------------------------------------

std::string SaveGame::slotName(std::int32_t index) {
    // A bad index gives a text and not an empty string, so a caller that tests for empty won't
    // notice the failure.
    if (index < 0 || index >= slotCount()) {
        logScriptPosition();
        engineLog().error("Can't get save directory name: Invalid index in directory [0..%i]", slotCount());
        return "INVALID INDEX";
    }
    return slots[static_cast<std::size_t>(index)].name;
}

namespace {

// The getters that set a variable share their checks; text picks the field.
bool setSlotText(SaveGame& game, std::int32_t index, ScriptVariable* variable, const char* badIndex,
                 const char* nullVariable, std::u16string (*text)(const SaveSlot&)) {
    // The index is checked before the variable, so with both wrong the log names the index. Until
    // both pass, the variable is left alone and text is not called.
    if (index < 0 || index >= game.slotCount()) {
        logScriptPosition();
        return engineLog().error(badIndex, game.slotCount());
    }
    if (!variable) {
        logScriptPosition();
        return engineLog().error("%s", nullVariable);
    }
    variable->setChanged(true);  // set for the script: saved with the game like its own changes
    variable->setWString(text(game.slots[static_cast<std::size_t>(index)]));
    return true;
}

}  // namespace

bool SaveGame::slotId(std::int32_t index, ScriptVariable* variable) {
    // The lambda captures nothing; only such a lambda converts to the plain function pointer that
    // setSlotText takes.
    return setSlotText(*this, index, variable, "Can't set save directory ID: Invalid index in directory [0..%i]",
                       "Can't get directory ID: Variable NULL ptr",
                       [](const SaveSlot& slot) { return slot.header.displayName; });
}

bool SaveGame::slotDate(std::int32_t index, ScriptVariable* variable) {
    return setSlotText(*this, index, variable, "Can't set save directory data: Invalid index in directory [0..%i]",
                       "Can't get directory data: Variable NULL ptr", [](const SaveSlot& slot) { return slot.date; });
}

bool SaveGame::slotTime(std::int32_t index, ScriptVariable* variable) {
    return setSlotText(*this, index, variable, "Can't set save directory time: Invalid index in directory [0..%i]",
                       "Can't get directory time: Variable NULL ptr", [](const SaveSlot& slot) { return slot.time; });
}

// Two separate indices: index picks the save in the list, textureSlot one of the four thumbnail
// textures. Both are checked before the file is touched.
bool SaveGame::slotMap(std::int32_t index, std::int32_t textureSlot) {
    if (index < 0 || index >= slotCount()) {
        logScriptPosition();
        return engineLog().error("Can't map save directory texture: Invalid index in directory [0..%i]", slotCount());
    }
    if (textureSlot < 0 || textureSlot >= kThumbnailSlots) {
        logScriptPosition();
        return engineLog().error("Can't map save directory texture: Invalid slot index [0..3]");
    }
    return mapSlotImage(slots[static_cast<std::size_t>(index)], textureSlot);
}

// Loads the save's packed front part into memory, lets readHeader fill the slot's header with the
// image and hands that image to the texture of textureSlot. True only when the texture took it.
bool SaveGame::mapSlotImage(SaveSlot& slot, std::int32_t textureSlot) {
    Log& log = engineLog();
    std::unique_ptr<WinFileStream> file(
        WinFileStream::open(slot.path, platform::GENERIC_READ, 0, platform::OPEN_EXISTING));
    if (!file) return log.error("Can't open save file [%s]", logPath(slot.path).c_str());
    MemoryStream bytes;
    if (readPackedStream(-1, bytes, false, *file) < 0 || bytes.size() <= 0)
        return log.error("Fail to load file [%s]", logPath(slot.path).c_str());
    // The bytes are in memory by now, so the file need not stay open during the decoding and the
    // texture work.
    file.reset();

    bool reloaded = false;
    if (readHeader(bytes, slot.header) < 0) {
        log.error("Can't read save file header [%s]", logPath(slot.path).c_str());
    } else {
        char name[32];
        // Texture slot 2 gives "procSaveScreenShot2". The name depends on the texture slot alone,
        // so mapping another save to the same slot uses the same texture name.
        std::snprintf(name, sizeof(name), "procSaveScreenShot%i", textureSlot);
        TextureLink link;
        link.init(name);
        // Set by the second test of the chain below; the order of the tests keeps reload from
        // running on a null handler.
        DXTextureHandler* handler = nullptr;
        if (!link.allocateDefault(0x200, false))
            log.error("Can't initialize save image texture %i", textureSlot);
        else if (!(handler = link.handler()))
            log.error("Can't get ProcSaveScreenShot handle for slot %i", textureSlot);
        else if (!handler->reload(slot.header.image))
            log.error("Can't import texture [%s] for save image in slot %i", link.name(), textureSlot);
        else
            reloaded = true;
        // Reached after success and after each failure in the chain, so the link is released once
        // for its init.
        link.release(false);
    }
    // The texture keeps the pixels; the record does not.
    slot.header.image = TgaImage();
    return reloaded;
}

// ---- deleting -------------------------------------------------------------

bool SaveGame::deleteSave(const char* slotName) {
    Log& log = engineLog();
    const char* slot = slotName ? slotName : "";
    const CurrentTime sample(-1.0);
    // Comes before the checks, so a refused name drops the pending input as well.
    save_local::flushInput(sample);
    if (const char* fault = save_local::slotNameFault(slot))
        return log.error("Can't find save file [%s]: %s", slot, fault);
    // Only a name that passed slotNameFault gets here; one with a folder or a drive would
    // otherwise lead out of the save folder.
    const std::string path = save_local::userSavePath(slot);
    if (path.empty() || platform::pathKind(path) != platform::PathKind::File)
        return log.error("Can't find save file [%s]", logPath(path).c_str());
    if (!platform::deleteFile(path)) return log.error("Can't delete save file [%s]: IO error", logPath(path).c_str());
    // Rebuilt only after a real deletion. A save of the same name in the data folder, hidden until
    // now, can appear in the list afterwards.
    buildSlotList();
    return true;
}
