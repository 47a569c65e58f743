// Save files: the screenshot, the game data of the game core and the footer
// around them; writing a slot, loading a slot or a file, and the save game's
// own block of the game data.
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <lua.hpp>

#include "app/GameCore.h"
#include "app/GameGuards.h"
#include "app/ObjectFactories.h"
#include "app/SaveGame.h"
#include "app/SaveGameLocal.h"
#include "foundation/CrashGuard.h"
#include "foundation/DataStream.h"
#include "foundation/Image.h"
#include "foundation/Log.h"
#include "foundation/PackedStream.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "input/InputCore.h"
#include "platform/FileSystem.h"
#include "platform/dinput8/DInput8.h"
#include "platform/TextCodec.h"
#include "render/ProcScreenShot.h"
#include "render/TextureLink.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"
#include "script/ScriptVariable.h"
#include "sound/Sound.h"
#include "sound/SoundCore.h"

namespace {

// A mark that is on while the guard lives, however the scope ends.
class FlagHeld {
public:
    explicit FlagHeld(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagHeld() { flag_ = false; }
    FlagHeld(const FlagHeld&) = delete;
    FlagHeld& operator=(const FlagHeld&) = delete;

private:
    bool& flag_;
};

// Texts of the save game's block are read into buffers of this size.
constexpr std::uint32_t kBlockTextBuffer = save_local::kMaxSavedText + 1;
constexpr int kGameDataPackLevel = 6;

const char kBroken[] = "Save file is broken";

void setEventsBlocked(bool blocked) {
    if (gameCore.script) gameCore.script->eventsBlocked = blocked ? 1 : 0;
}

void setSoundScene(Scene* scene) {
    if (gameCore.sound) gameCore.sound->setScene(scene);
}

// A text readText takes back: a longer one is refused (-1, logged).
std::int32_t writeText(DataStream& stream, const std::string& text) {
    if (text.size() > save_local::kMaxSavedText) {
        engineLog().error("Can't write save game text of %zu bytes: at most %zu", text.size(),
                          save_local::kMaxSavedText);
        return -1;
    }
    std::int32_t total = 0;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(text.size())))) return total;
    if (!text.empty()) addField(total, stream.write(text.data(), static_cast<std::int32_t>(text.size())));
    return total;
}

// A text of at most 2,047 bytes; a longer or cut one breaks the file. Like
// the fixed buffer it is read into, the text ends at its first zero byte.
std::int32_t readText(DataStream& stream, std::string& text) {
    std::int32_t total = 0;
    std::uint32_t length = 0;
    if (!addField(total, readU32(stream, length))) return total;
    if (length >= kBlockTextBuffer || length > static_cast<std::uint32_t>(bytesLeft(stream))) {
        engineLog().error("Can't read save game text of %u bytes: %s", length, kBroken);
        return -1;
    }
    std::string value(length, '\0');
    if (length && !addField(total, readExact(stream, value.data(), static_cast<std::int32_t>(length)))) return total;
    value.resize(std::strlen(value.c_str()));
    text = std::move(value);
    return total;
}

// Reads a whole file into an owned stream; false when it cannot be read.
bool readWholeFile(const std::string& path, MemoryStream& stream) {
    platform::FileHandle file = platform::openFile(path, platform::GENERIC_READ, platform::OPEN_EXISTING);
    if (!file) return false;
    const std::int64_t size = platform::fileSize(file);
    bool ok = size >= 0 && size < 0x7FFFFFFF && stream.allocateExact(static_cast<std::int32_t>(size));
    if (ok && size > 0) ok = platform::readFile(file, stream.data(), size) == size;
    platform::closeFile(file);
    if (!ok) return false;
    stream.setPosition(0);
    return true;
}

// The system's reason of the last failed call, or a plain word when it left
// none.
std::string systemReason() { return errno ? std::strerror(errno) : "unknown error"; }

// Writes the bytes to a temporary file beside path and moves it over path.
// False (the temporary file removed, path untouched) on any failure; created
// tells whether the temporary file could be made at all, reason what the
// system said.
bool replaceFile(const std::string& path, MemoryStream& bytes, bool& created, std::string& reason) {
    const std::string temporary = path + save_local::kTemporarySuffix;
    created = false;
    errno = 0;
    platform::FileHandle file = platform::openFile(temporary, platform::GENERIC_WRITE, platform::CREATE_ALWAYS);
    if (!file) {
        reason = systemReason();
        return false;
    }
    created = true;
    bool ok = platform::writeFile(file, bytes.data(), bytes.size()) == bytes.size();
    if (!ok) reason = systemReason();
    platform::closeFile(file);
    // renameFile flushes the new file to the disk before it replaces the slot.
    if (ok && !platform::renameFile(temporary, path)) {
        reason = systemReason();
        ok = false;
    }
    if (!ok) platform::deleteFile(temporary);
    return ok;
}

// A whole save file as a load reads it, from its start: the footer and the
// header into header, then the game data unpacked into data. A save reads
// what it wrote back the same way before the slot is replaced.
enum class FileRead { Read, BrokenHeader, BrokenData };
FileRead readSaveFile(MemoryStream& file, SaveHeader& header, MemoryStream& data) {
    file.setPosition(0);
    if (SaveGame::readHeader(file, header) < 0) return FileRead::BrokenHeader;
    if (readPackedStream(0, data, true, file) < 0) return FileRead::BrokenData;
    return FileRead::Read;
}

}  // namespace

// ---- the file around the game data ----------------------------------------

std::int32_t SaveGame::writeHeader(DataStream& stream, SaveHeader& header) {
    if (!header.image.pixels()) {
        engineLog().error("Screen shot is invalid. Need insert invalid image");
        return -1;
    }
    MemoryStream jpeg;
    if (!writeImage(header.image, jpeg, kSaveScreenShotQuality)) return -1;
    header.imageSize = static_cast<std::uint32_t>(jpeg.size());
    std::int32_t total = 0;
    if (!addField(total, stream.write(jpeg.data(), jpeg.size()))) return total;
    if (!addField(total, writeU32(stream, header.magic))) return total;
    addField(total, writeF64(stream, header.gameTime));
    return total;
}

std::int32_t SaveGame::writeFooter(DataStream& stream, const SaveHeader& header) {
    if (header.displayName.empty()) {
        engineLog().error("Can't write save game footer: localized name empty");
        return -1;
    }
    // readFooter refuses a longer name, and the file with it.
    if (header.displayName.size() > kSaveNameMaximum) {
        engineLog().error("Can't write save game footer: localized name of %zu UTF-16 units, at most %u",
                          header.displayName.size(), static_cast<unsigned>(kSaveNameMaximum));
        return -1;
    }
    std::vector<std::uint8_t> name;
    name.reserve(header.displayName.size() * 2);
    for (const char16_t unit : header.displayName) {
        name.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        name.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    std::int32_t total = 0;
    if (!addField(total, stream.write(name.data(), static_cast<std::int32_t>(name.size())))) return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(header.displayName.size())))) return total;
    if (!addField(total, writeU32(stream, kSaveFooterTag))) return total;
    if (!addField(total, writeU32(stream, kSaveFileMagic))) return total;
    if (!addField(total, writeU32(stream, header.imageSize))) return total;
    addField(total, writeU32(stream, kSaveFileMagic));
    return total;
}

bool SaveGame::readFooter(DataStream& stream, SaveHeader& header) {
    const std::int64_t size = stream.size();
    if (size < kSaveFileMinimumSize) return false;
    std::uint32_t tail[5] = {};  // N, tag, magic, J, magic
    for (int i = 0; i < 5; ++i) {
        std::uint8_t bytes[4] = {};
        if (stream.readAt(static_cast<std::int32_t>(size - kSaveFooterSize + 4 * i), bytes, 4) != 4) return false;
        tail[i] = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    const std::uint32_t imageSize = tail[3];
    if (tail[4] != kSaveFileMagic || tail[2] != kSaveFileMagic) return false;
    if (static_cast<std::int64_t>(imageSize) + 4 > size) return false;
    std::uint8_t bytes[4] = {};
    if (stream.readAt(static_cast<std::int32_t>(imageSize), bytes, 4) != 4) return false;
    if ((bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24) != kSaveFileMagic)
        return false;
    header.imageSize = imageSize;
    if (tail[1] != kSaveFooterTag) return true;  // an older footer: the caller's name stays

    // The name must fit its buffer and lie behind the image's magic and time.
    const std::uint32_t units = tail[0];
    if (units > kSaveNameMaximum) return false;
    const std::int64_t nameStart = size - kSaveFooterSize - 2 * static_cast<std::int64_t>(units);
    if (nameStart < static_cast<std::int64_t>(imageSize) + 12) return false;
    std::vector<std::uint8_t> raw(2 * units);
    if (units && stream.readAt(static_cast<std::int32_t>(nameStart), raw.data(), static_cast<std::int32_t>(raw.size())) !=
                     static_cast<std::int32_t>(raw.size()))
        return false;
    std::u16string name;
    for (std::uint32_t i = 0; i < units; ++i) {
        const char16_t unit = static_cast<char16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        if (unit == 0) break;
        name.push_back(unit);
    }
    header.displayName = std::move(name);
    return true;
}

std::int32_t SaveGame::readHeader(DataStream& stream, SaveHeader& header) {
    if (!readFooter(stream, header)) return -1;
    std::vector<std::uint8_t> jpeg(header.imageSize);
    std::int32_t total = 0;
    if (!addField(total, readExact(stream, jpeg.data(), static_cast<std::int32_t>(jpeg.size())))) return total;
    if (!decodeImage(jpeg.data(), jpeg.size(), header.image)) return -1;
    if (!addField(total, readU32(stream, header.magic))) return total;
    addField(total, readF64(stream, header.gameTime));
    return total;
}

// ---- the save game's block ----------------------------------------------

std::int32_t SaveGame::write(DataStream& stream) {
    std::int32_t total = 0;
    progress = 0.0f;
    if (!addField(total, writeF64(stream, gameTime))) return total;
    if (!addField(total, writeI32(stream, currentIndex))) return total;
    for (const std::string* text : {&scene, &onProgress, &onStartProgress, &onFinishProgress})
        if (!addField(total, writeText(stream, *text))) return total;
    if (!addField(total, writeU32(stream, static_cast<std::uint32_t>(scenes.size())))) return total;
    for (const std::uint32_t handle : scenes)
        if (!addField(total, writeU32(stream, handle))) return total;
    return total;
}

std::int32_t SaveGame::read(DataStream& stream, bool apply, std::vector<std::uint32_t>* sceneList,
                           std::int32_t* current) {
    std::int32_t total = 0;
    double time = 0.0;
    std::int32_t index = -1;
    std::string texts[4];
    std::vector<std::uint32_t> list;
    if (!addField(total, readF64(stream, time))) return total;
    if (!addField(total, readI32(stream, index))) return total;
    for (std::string& text : texts)
        if (!addField(total, readText(stream, text))) return total;
    const std::int32_t listed = readUIntArray(stream, list);
    if (listed < 0) {
        engineLog().error("Can't read the scene list of the save game: %s", kBroken);
        return -1;
    }
    total += listed;
    if (current) *current = index;
    if (sceneList) *sceneList = list;
    if (!apply) return total;
    progress = 0.0f;
    gameTime = time;
    currentIndex = index;
    scene = std::move(texts[0]);
    onProgress = std::move(texts[1]);
    onStartProgress = std::move(texts[2]);
    onFinishProgress = std::move(texts[3]);
    scenes = std::move(list);
    return total;
}

// ---- screenshot -----------------------------------------------------------

bool SaveGame::saveScreenShot(TgaImage& image, bool) {
    // Without the screenshot target there is nothing to render through:
    // nothing is drawn, and the caller finds the image empty.
    TextureLink link;
    link.init("procSaveScreenShot");
    bool rendered = true;
    if (link.allocateDefault(0x200, false)) {
        auto* target = dynamic_cast<ProcScreenShotExport*>(link.handler());
        rendered = target && target->renderSaveScreenShot(image, static_cast<std::uint32_t>(screenshotWidth),
                                                          static_cast<std::uint32_t>(screenshotHeight));
    }
    link.release(false);
    return rendered;
}

bool SaveGame::buildScreenShot() {
    screenshot = TgaImage();
    return saveScreenShot(screenshot, true);
}

// ---- saving ---------------------------------------------------------------

bool SaveGame::saveToFile(const char* slotName, ScriptVariable* displayName) {
    Log& log = engineLog();
    const char* slot = slotName ? slotName : "";
    // A name that cannot be a file of its own is refused before any slot is
    // touched.
    if (const char* fault = save_local::slotNameFault(slot)) return log.error("Can't save game [%s]: %s", slot, fault);
    if (judging_)
        return log.error("Can't save game [%s]: the game's script is judging a restored game, which may not stay",
                         slot);
    // A restore needs a current scene: without one nothing is written.
    if (!currentScene()) return log.error("Can't save game [%s]: Current scene not selected", slot);
    const CurrentTime sample(-1.0);
    save_local::flushInput(sample);

    const std::string path = save_local::userSavePath(slot);
    if (path.empty()) return log.error("Can't save game [%s]: no save folder", slot);
    ensurePathFolders(path);

    SaveHeader header;
    if (screenshot.pixels()) {
        screenshot.copyTo(header.image);
    } else if (!saveScreenShot(header.image, true)) {
        return false;
    }
    header.gameTime = gameTime;

    // The game data grows with what is written (doubling, so the copies stay
    // linear) and gives the room it did not use back before it is checked
    // and packed.
    MemoryStream data(true);
    if (gameCore.save_all(data) < 0) return log.error("Fail to save game data");
    data.shrinkToFit();

    // The whole file is made in memory, then replaces the slot in one step.
    MemoryStream file;
    if (writeHeader(file, header) < 0) return log.error("Can't save game header to file [%s]", logPath(path).c_str());
    if (writePackedStream(data, kGameDataPackLevel, true, file) < 0)
        return log.error("Can't save game data to file [%s]", logPath(path).c_str());
    data.release();  // the packed bytes are in the file's image now
    if (displayName)
        header.displayName = displayName->toWString();
    else
        platform::narrowToWide(slot, 0, header.displayName);
    if (writeFooter(file, header) < 0) return log.error("Can't save game footer to file [%s]", logPath(path).c_str());
    // What a load would refuse is not written, and the slot keeps its
    // previous save: the whole file is read back as a load reads it (the
    // footer, the header and its picture, the packed game data) and the
    // game data passes the restore's own check of every block.
    {
        SaveHeader readBack;
        MemoryStream readData;
        const FileRead read = readSaveFile(file, readBack, readData);
        if (read == FileRead::BrokenHeader)
            return log.error("Can't save game [%s]: its header or footer would not load back", slot);
        if (read == FileRead::BrokenData)
            return log.error("Can't save game [%s]: its packed game data would not load back", slot);
        if (gameCore.check_all(readData) < 0)
            return log.error("Can't save game [%s]: the game data would not load back", slot);
    }

    bool created = false;
    std::string reason;
    if (!replaceFile(path, file, created, reason)) {
        if (!created) return log.error("Fail to create file [%s]: %s", logPath(path).c_str(), reason.c_str());
        return log.error("Can't save game data to file [%s]: %s", logPath(path).c_str(), reason.c_str());
    }
    save_local::flushInput(sample);
    return true;
}

// ---- loading --------------------------------------------------------------

void SaveGame::loadSavedGame(const char* nameOrPath) {
    Log& log = engineLog();
    const char* name = nameOrPath ? nameOrPath : "";
    flags &= ~kSaveGameLoadSucceeded;
    if (refusedHere("Load SAVED GAME NOT enabled from this execution point (called from SCENE object event handler), "
                    "use delayed call instead)",
                    std::string("Load SAVED GAME [") + name + "]"))
        return;
    // The events posted before the load run first, as delayed calls: nothing
    // is in use yet, so they may load too.
    if (gameCore.script && gameCore.script->context) gameCore.script->context->processEvents();
    flags &= ~kSaveGameLoadSucceeded;
    if (refusedForStop(std::string("Load SAVED GAME [") + name + "]")) return;
    const GameObjectsInUse inUse;
    setSoundScene(nullptr);
    setEventsBlocked(true);
    loading = 1;
    // The redraws of the load hold the saved moment (updateProgressScreen).
    const FlagHeld heldMoment(savedMomentHeld_);

    // Every failure before the game is replaced leaves it as it was, the
    // current scene given back to the sound core.
    auto fail = [this] {
        loading = 0;
        setSoundScene(currentScene());
        setEventsBlocked(false);
    };

    // A name without folders is a slot, whatever files lie elsewhere; a
    // path is used as it is.
    const bool givenPath = save_local::namesPath(name) && fileExists(name);
    if (const char* fault = givenPath ? nullptr : save_local::slotNameFault(name)) {
        log.error("Fail to open save file [%s]: %s", name, fault);
        fail();
        return;
    }
    std::string path = givenPath ? std::string(name) : save_local::userSavePath(name);
    // A slot name with an extension once named the file with that extension
    // replaced ("quick.sav" read "quick.jpg"): where the slot's own file is
    // missing, that older file is read.
    if (!givenPath && !path.empty() && !fileExists(path)) {
        const std::string older = save_local::olderSlotName(name);
        const std::string olderPath = older.empty() ? std::string() : save_local::userSavePath(older.c_str());
        if (!olderPath.empty() && fileExists(olderPath)) {
            log.info("Load game [%s]: no file [%s], the older file [%s] is read", name, logPath(path).c_str(),
                     logPath(olderPath).c_str());
            path = olderPath;
        }
    }

    MemoryStream file;
    if (path.empty() || !readWholeFile(path, file)) {
        log.error("Fail to open save file [%s]", logPath(path).c_str());
        log.flush();
        fail();
        return;
    }
    SaveHeader header;
    MemoryStream data;
    const FileRead read = readSaveFile(file, header, data);
    if (read == FileRead::BrokenHeader) {
        log.error("Can't load game header [%s]: Save file is broken", logPath(path).c_str());
        fail();
        return;
    }
    // Nothing of the save was taken in: the running game keeps its data
    // (releasing the unreferenced data would also free every sound buffer
    // of the game that goes on).
    if (read == FileRead::BrokenData) {
        log.error("Can't read save data");
        fail();
        return;
    }
    // The running game is written to memory first, before anything can
    // touch it, as a save would write it: when the saved game does not come
    // up after the running one was released, the kept one is loaded back.
    // Without a current scene there is no game to keep; a running game that
    // would not load back is not kept, and a save that passes its check is
    // loaded all the same (the player is not held in a game that cannot be
    // saved either) when the game it gives can be saved.
    MemoryStream kept;
    bool keeping = currentScene() != nullptr;
    if (keeping && !keepRunningGame(kept)) {
        log.warning("Load game [%s]: the running game can't be kept until the saved one stands", name);
        keeping = false;
    }
    // The whole game data is checked before anything of the running game is
    // released: a damaged save is refused with the game as it was.
    const std::int32_t start = data.tell();
    SavedGameView view;
    if (checkSavedGame(data, view) < 0) {
        log.error("Fail to load game from file [%s]", logPath(path).c_str());
        fail();
        return;
    }
    data.setPosition(start);
    // The game's script judges the slot from what it holds, before anything
    // of the running game is let go: one it refuses (or a judge that throws)
    // loads nothing, and the running game goes on as it was.
    {
        bool accepted = false;
        runGuardedCaught(kGuardLoadGame, [&] { accepted = restoredGameAccepted(name, view); });
        if (!accepted) {
            fail();
            return;
        }
    }

    // What a save does not hold is kept beside it for the net: the camera
    // mode and the game's global timers. The still frames go with the
    // running game; the scripts find theirs gone and build them again.
    const std::int32_t keptCameraMode = gameCore.cameraMode;
    TimerCore* globalTimers = gameCore.timers ? gameCore.timers->core.get() : nullptr;
    MemoryStream keptTimers;
    const bool timersKept = keeping && globalTimers && globalTimers->write(keptTimers) >= 0;
    // The views' smoothing too, as it runs (a read starts it over): giving
    // the camera mode back restarts the views at the time it is given back,
    // and the kept game would then save other views than it had.
    InputCore* input = keeping ? gameCore.input : nullptr;
    const ViewSmoother keptView = input ? input->viewSmoother : ViewSmoother{};
    const FixedViewSmoother keptFixedView = input ? input->fixedViewSmoother : FixedViewSmoother{};
    // The pointer's and the motion's switches as the running game has them:
    // the load's selection of its own mode sets them afresh.
    const bool keptPointerOn = input && input->virtualDevices.pointer.enabled;
    const bool keptMotionOn = input && input->virtualDevices.motion.enabled;
    // The clocks as they run: every resource the kept game's load reads
    // restarts the world clocks, and a load starts the game and fixed
    // clocks over (their steps 0); the kept game would save other clocks.
    TimeCore* clocks = keeping ? gameCore.clocks : nullptr;
    const WorldTime keptWorld = clocks ? clocks->worldTime : WorldTime{};
    const WorldTime keptSecond = clocks ? clocks->worldTime2 : WorldTime{};
    std::optional<GameTime> keptGameClock;
    const FixedTime keptFixed = clocks ? clocks->fixedTime : FixedTime{};
    if (clocks) keptGameClock.emplace(clocks->gameTime);
    const double keptGameTime = gameTime;
    gameTime = header.gameTime;
    // The sounds under way, by handle, and where they play: a save holds
    // that they play, not where, and the kept game's would start over.
    struct SoundUnderWay {
        GameObjectLink link;
        double seconds = 0.0;
    };
    std::vector<SoundUnderWay> soundsUnderWay;
    if (keeping && gameCore.objects) {
        ObjectRepository& table = *gameCore.objects;
        for (std::uint32_t slot = 0; slot < table.count(); ++slot) {
            if (!table.isLive(slot)) continue;
            const GameObjectLink link{slot + 1};
            auto* sound = dynamic_cast<Sound*>(table.getObject(link));
            const double seconds = sound ? sound->playPosition() : -1.0;
            if (seconds > 0.0) soundsUnderWay.push_back({link, seconds});
        }
    }
    // The cursor stands where the player's mouse put it, whatever game comes
    // up: the one the save holds would leave the arrow away from the mouse,
    // and a click made without moving it would act where the arrow is not.
    InputVirtualPointer* pointer = gameCore.input ? &gameCore.input->virtualDevices.pointer : nullptr;
    const float pointerX = pointer ? pointer->x : 0.0f, pointerY = pointer ? pointer->y : 0.0f;
    const auto pointerBack = [&] {
        if (!pointer) return;
        pointer->x = pointerX;
        pointer->y = pointerY;
    };

    log.info("----------------------------------- LOAD GAME [%s] ---------------------------------------------", name);
    // A load that fails after the running game was let go, or throws (the
    // crash report says where), gives the kept one back.
    std::int32_t loaded = -1;
    runGuardedCaught(kGuardLoadGame, [&] { loaded = gameCore.load_all(data); });
    if (loaded < 0) log.error("Fail to load game from file [%s]", logPath(path).c_str());
    // The game stays only when a save would take it: the restored game is
    // written as a save writes it and read back by the save's own check.
    // A value the check of the file could not see, turned by the load into
    // one no save can hold (a place that is no number for what hangs on a
    // damaged model), would leave a game that plays and can never be saved:
    // it goes as a load that failed, and the kept game comes back. The write
    // and its check run in the load's guard: one that throws goes the same
    // way, and the load's own state (loading, blocked events) is undone.
    if (loaded >= 0) {
        bool saveable = false;
        runGuardedCaught(kGuardLoadGame, [&] {
            MemoryStream restored;
            saveable = keepRunningGame(restored);
        });
        if (!saveable) {
            log.error("Can't load game [%s]: the game it gives could not be saved", name);
            loaded = -1;
        }
    }
    if (loaded < 0) {
        dropPartialLoad();
        if (keeping) {
            kept.setPosition(0);
            // The kept game's load is a load as the first was: the drop of
            // the partial one closed its progress, and with it the mark
            // that holds what waits for a load's end (the main character's
            // choice, the views' aim, the sounds' voices).
            loading = 1;
            std::int32_t back = -1;
            runGuardedCaught(kGuardLoadGame, [&] { back = gameCore.load_all(kept); });
            if (back >= 0) {
                if (timersKept) {
                    keptTimers.setPosition(0);
                    globalTimers->read(keptTimers);
                }
                // The camera mode as it was, not selected afresh: a
                // selection would restart the scene's camera and the views,
                // which the kept game holds as they ran, and switch the
                // input devices; the mode's switches are given back with it.
                gameCore.cameraMode = keptCameraMode;
                if (input) {
                    input->viewSmoother = keptView;
                    input->fixedViewSmoother = keptFixedView;
                    input->virtualDevices.pointer.enabled = keptPointerOn;
                    input->virtualDevices.motion.enabled = keptMotionOn;
                    platform::dinput8::setCursorFollowsPointer(keptPointerOn);
                }
                if (clocks) {
                    clocks->worldTime = keptWorld;
                    clocks->worldTime2 = keptSecond;
                    clocks->fixedTime = keptFixed;
                    if (keptGameClock) clocks->gameTime = *keptGameClock;
                }
                gameTime = keptGameTime;
                // Each plays on from where it was at its restore.
                for (const SoundUnderWay& under : soundsUnderWay)
                    if (auto* sound = dynamic_cast<Sound*>(gameCore.objects->getObject(under.link)))
                        sound->resumeAt(under.seconds);
                log.error("Can't load game [%s]: the running game is kept", name);
            } else {
                log.error("Can't load game [%s]: the running game could not be brought back", name);
                dropPartialLoad();
            }
        }
        pointerBack();
        fail();
        return;
    }
    log.info("----------------------------------- SUCCESS LOADED GAME [%s] ---------------------------------------------",
             name);
    pointerBack();
    loading = 0;
    setSoundScene(currentScene());
    flags |= kSaveGameLoadSucceeded;
    setEventsBlocked(false);
}

bool SaveGame::keepRunningGame(MemoryStream& kept) {
    if (gameCore.save_all(kept) < 0) return false;
    kept.setPosition(0);
    return gameCore.check_all(kept) >= 0;
}

bool SaveGame::restoredGameAccepted(const char* slot, const SavedGameView& view) {
    if (onRestored.empty() || !gameCore.script || !gameCore.script->context) return true;
    std::string refusal;
    const FlagHeld judging(judging_);
    // The judge's second argument: what the slot holds, as a table.
    const auto pushView = [&view](lua_State* state) {
        lua_createtable(state, 0, 3);
        lua_pushstring(state, view.scene.c_str());
        lua_setfield(state, -2, "scene");
        lua_createtable(state, static_cast<int>(view.scenes.size()), 0);
        for (std::size_t i = 0; i < view.scenes.size(); ++i) {
            lua_pushstring(state, view.scenes[i].c_str());
            lua_rawseti(state, -2, static_cast<int>(i + 1));
        }
        lua_setfield(state, -2, "scenes");
        lua_createtable(state, 0, static_cast<int>(view.models.size()));
        for (const std::string& model : view.models) {
            lua_pushboolean(state, 1);
            lua_setfield(state, -2, model.c_str());
        }
        lua_setfield(state, -2, "models");
    };
    if (judgeScriptFunction(*gameCore.script->context, onRestored.c_str(), slot, refusal, pushView)) return true;
    engineLog().error("Can't load game [%s]: the game's script refuses it: %s", slot,
                      refusal.empty() ? "no reason given" : refusal.c_str());
    return false;
}

void SaveGame::dropPartialLoad() {
    // A load that opened the progress closes it.
    if (flags & kSaveGameProgressActive) finishProgress();
    releaseScenes();
    releaseUnreferencedData();
}

bool safeLoadGame(SaveGame& game, const char* nameOrPath) {
    return runGuardedCaught(kGuardLoadGame, [&] { game.loadSavedGame(nameOrPath); });
}

void SaveGame::restore(const char* nameOrPath) {
    if (!safeLoadGame(*this, nameOrPath)) flags &= ~kSaveGameLoadSucceeded;
}
