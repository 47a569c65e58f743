// The game's scenes and loading state: the list of loaded scenes and the
// current one, the load-allowed and last-load-succeeded flags, the script
// functions that receive the loading events, the loading progress and the
// loading lock.
//
// Progress: every loader reports a stage and a fraction; the progress is the
// sum of the weights of the stages before it plus the fraction of its own
// weight, and it never falls during a load. A load that draws its scene's
// programs before play (a main loop and a device) gives the stages
// kProgramsShare less of the whole and the making of those programs the
// rest (setProgramsProgress), and reaches 1 only once they are made
// (finishProgress). The script hears the latest progress
// ("game.onProgress") at the first redraw after a rise it has not heard,
// at most once per redraw, and the loading screen is redrawn at most
// progress_max_fps times a second.
//
// Scenes: a scene once loaded stays in the list (popped) until the scenes
// are released; loading its name again re-enters it. The scene objects live
// in the object repository; the list keeps their handles only. Every load
// that opened the progress closes it once, so "game.onFinishProgress"
// always follows "game.onStartProgress". Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/SaveSlot.h"
#include "resources/LoadingProgress.h"

struct lua_State;
class Scene;
class ScriptEngine;
class SceneDataManager;
class Y3SceneDataInstance;
class DataStream;
class MemoryStream;
class ScriptVariable;
struct SavedGameView;

// Bits of SaveGame::flags.
constexpr std::uint32_t kSaveGameLoadSucceeded = 0x0001;
constexpr std::uint32_t kSaveGameLoadAllowed = 0x0002;
constexpr std::uint32_t kSaveGameProgressActive = 0x0004;

class SaveGame : public LoadingProgress {
public:
    // Registers the script class "Game" and the global "game", and lets the
    // engine's posted events open the load window.
    static void registerLua(lua_State* state, ScriptEngine& engine);

    // Installs itself as the loading state the resource loaders report to,
    // and its scene-data manager as the scenes' one.
    SaveGame();
    ~SaveGame() override;
    SaveGame(const SaveGame&) = delete;
    SaveGame& operator=(const SaveGame&) = delete;

    // A report of a load's advance; nothing happens outside a load.
    void setProgress(std::int32_t stage, float fraction) override;
    // A report of the making of the loaded scene's programs: fraction 0 to
    // 1 of it done (below 1 until the end of the load).
    void setProgramsProgress(float fraction);
    // The share of the progress the making of the loaded scene's programs
    // takes, in a load that makes them.
    static constexpr float kProgramsShare = 0.5f;
    std::recursive_mutex& loadingLock() override { return loadingLock_; }

    // Open and close a load's progress ("game.onStartProgress",
    // "game.onFinishProgress").
    void startProgress();
    void finishProgress();
    // Around a re-creation of the render device.
    void startReload();
    void finishReload();
    // Sets redrawDue when more than 1 / progress_max_fps seconds passed
    // since the last redraw.
    void checkRedrawDue();
    // Keeps the loading screen alive: clocks, and when a redraw is due the
    // sound and the still-frame layer. While a saved game comes up its
    // moment is held: the world clocks stand and the sounds are not
    // updated, so that the game comes back with the saved world time and
    // its sounds under way.
    void updateProgressScreen();

    // The overall progress of a report: 0 for stage 15 and above.
    static float progressTotal(std::int32_t stage, float fraction);

    // The scene at the current index, or null.
    Scene* currentScene() const;
    // Index of the loaded scene of that name (case-sensitive), or -1.
    std::int32_t findScene(const char* sceneName) const;
    // Loads a scene (null: "test") or re-enters a loaded one; success sets
    // kSaveGameLoadSucceeded.
    void loadScene(const char* sceneName);
    // The script's "load": refused outside posted script events.
    bool loadSceneFromScript(const char* sceneName);
    // Ends the game: every scene released, the globals reset. True.
    bool gameOver();
    // Deletes every scene and resets the game state; false when a listed
    // scene could not be found or the render scene could not be finalised.
    bool releaseScenes();

    // Steps shared by scene and saved-game loads.
    bool finalizeRenderScene();
    void releaseUnreferencedData();
    bool initializeLoadedData();
    bool restoreAfterLoad();
    // The end of a saved-game load: false when the restore failed.
    bool afterGameLoad();
    // A saved game's load runs (not a scene's): what it makes is to be as
    // the save holds it.
    bool restoringSave() const { return loading && savedMomentHeld_; }

    // The scene-data records (one per scene name).
    SceneDataManager& sceneData() { return *sceneData_; }

    // Save files. A slot name is a plain file name (no separator, no "..");
    // the file is "<user folder>\save\<slot>.jpg". A save is written to a
    // temporary file that then replaces the slot, so a failed save leaves
    // the previous one whole. displayName null: the slot name is shown.
    bool saveToFile(const char* slotName, ScriptVariable* displayName = nullptr);
    // Loads a slot, or the file when the text names an existing file; the
    // result is kSaveGameLoadSucceeded. restore runs it under a crash guard.
    void loadSavedGame(const char* nameOrPath);
    void restore(const char* nameOrPath);
    // Renders the current frame into image at the screenshot size; false
    // when the rendering fails.
    bool saveScreenShot(TgaImage& image, bool flag);
    // Drops the held screenshot and renders a new one.
    bool buildScreenShot();
    // The parts of the file around the game data: bytes written or read, or
    // -1. readFooter checks the file and replaces the header's display name
    // by the stored one when the footer carries it.
    static std::int32_t writeHeader(DataStream& stream, SaveHeader& header);
    static std::int32_t writeFooter(DataStream& stream, const SaveHeader& header);
    static bool readFooter(DataStream& stream, SaveHeader& header);
    static std::int32_t readHeader(DataStream& stream, SaveHeader& header);
    // The save game's own block of the game data.
    std::int32_t write(DataStream& stream);
    // apply false only checks the block, changing nothing; sceneList then
    // receives the saved scene handles and current the saved index.
    std::int32_t read(DataStream& stream, bool apply = true, std::vector<std::uint32_t>* sceneList = nullptr,
                      std::int32_t* current = nullptr);

    // Save slots, listed from the user's and the data folder's save folders.
    bool buildSlotList();
    std::int32_t slotCount() const { return static_cast<std::int32_t>(slots.size()); }
    // "INVALID INDEX" for an index outside the list.
    std::string slotName(std::int32_t index);
    bool slotId(std::int32_t index, ScriptVariable* variable);
    bool slotDate(std::int32_t index, ScriptVariable* variable);
    bool slotTime(std::int32_t index, ScriptVariable* variable);
    bool slotMap(std::int32_t index, std::int32_t textureSlot);
    bool deleteSave(const char* slotName);
    // Adds the valid save files of a folder to the list, sorted by file time
    // then name; a name already listed is skipped, a file that cannot be
    // read is counted in unreadSlots. False when the folder cannot be read.
    bool scanSaveSlots(std::vector<SaveSlot>& list, const std::string& folder);
    // Loads a slot's screenshot into the thumbnail texture of that slot.
    bool mapSlotImage(SaveSlot& slot, std::int32_t textureSlot);
    // Removes the temporary files of saves that never finished (the game
    // was killed while it wrote them) from the user's save folder; at start,
    // while no save can be under way.
    void removeUnfinishedSaves();

    // Section "game" of the settings.
    void readSettings();
    // Values of the tools settings file ("tools.ini").
    std::string readToolsVar(const char* section, const char* key, const char* defaultValue);
    bool writeToolsVar(const char* section, const char* key, const char* value);

    std::uint32_t flags = 0;
    double lastRedrawTime = 0.0;
    // Repository handles of the loaded scenes.
    std::vector<std::uint32_t> scenes;
    std::int32_t currentIndex = -1;
    std::string name = "y3";
    std::string scene = "mainmenu";
    std::string model;
    std::string save_file;
    std::string onProgress;
    std::string onStartProgress;
    std::string onInitialize;
    std::string onFinishProgress;
    std::string onStartReload;
    std::string onFinishReload;
    // The script's judge of a restored game ("game.onRestored"): run with the
    // slot's name and what the slot holds once its check passed, before
    // anything of the running game is let go; an answer of false or a text
    // refuses it, and nothing is loaded. Empty: every restored game stays.
    // The running script's own: a save does not hold it.
    std::string onRestored;
    float progress = 0.0f;  // -1 outside a load
    std::uint8_t loading = 0;
    // How many callers up the stack use the game's objects (see
    // GameObjectsInUse): while any does, a load, restore or game over is
    // refused and the posted script events wait.
    std::int32_t objectsInUse = 0;
    double gameTime = 0.0;
    std::uint8_t redrawDue = 0;
    // The real time between the last two redraws of the loading screen:
    // what its still frames move by at a redraw.
    double redrawInterval = 0.0;
    // Set by a load or restore that brought its scene's data to the device:
    // the main loop draws that scene unshown before the load's progress
    // closes (finishProgress), and again at the first frame step, which
    // clears it.
    bool loadedFrameDue = false;
    // The screenshot "buildScreenShot" made; empty until then.
    TgaImage screenshot;
    // What the last "dir_build" found, and how many save files it left out
    // because they could not be read (cut short, no name to restore them
    // by, not readable).
    std::vector<SaveSlot> slots;
    std::int32_t unreadSlots = 0;
    // The save files left out that the log has named, each with its write
    // time then: named again only once it has changed.
    std::map<std::string, std::uint64_t> unreadSaid;
    // Settings of section "game"; a text without a value is empty with its
    // has-flag false.
    std::string startQuest, publisher, intro, outro;
    bool hasStartQuest = false, hasPublisher = false, hasIntro = false, hasOutro = false;
    std::int32_t screenshotWidth = 320;
    std::int32_t screenshotHeight = 240;
    // The game id: key "id" of section "game", taken at start.
    std::string gameId = "undefined";

protected:
    // Makes a new scene from its record (SceneContext::createScene).
    virtual Scene* createScene(Y3SceneDataInstance* record);

private:
    // The one rule of a load, restore and game over: they run only from a
    // delayed call (the load-allowed bit), with no object of the game in use
    // up the stack and no engine function under the script that asks (a
    // quest's condition, an object's handler, a timer, the input). True,
    // with notDelayed or the in-use message logged, when refused.
    bool refusedHere(const char* notDelayed, const std::string& operation) const;
    // Once a stop signal came the game is ending: a load or restore would
    // take the script's way out with it (its timers), and loads asked one
    // after another would hold the close back from the script. True, the
    // refusal logged, when one came.
    static bool refusedForStop(const std::string& operation);
    // Runs the handler of an event, or logs missing when it is empty.
    void raiseEvent(const std::string& handler, const char* missing);
    // A report of the overall progress total (below 0: none, a refresh
    // only): stored when it rises, heard when a redraw is due, the screen
    // kept alive.
    void reportProgress(float total);
    // Pushes the scene that was current before a failed load, gives the
    // scene text back its name and gives the sound core the scene current
    // now.
    void restorePrevious(std::int32_t previousIndex, const std::string& previousName);
    // The scene a load failed on, at index of the scene list: one made by
    // the load (made) is released, deleted and taken off the list; one
    // loaded before is popped when its push left it on stack.
    void dropFailedScene(std::int32_t index, bool made);
    // The running game written into kept as a save writes it, and checked
    // as a restore checks it: false when it could not be loaded back.
    bool keepRunningGame(MemoryStream& kept);
    // What a failed game load made is let go: the progress closed, the
    // scenes and the data nothing uses released.
    void dropPartialLoad();
    // The script's judge of a slot (onRestored), given what its check read:
    // true when it may come up; false, the refusal logged with its reason.
    bool restoredGameAccepted(const char* slot, const SavedGameView& view);
    // Set while the script's judge runs: a save then is refused (the game it
    // would write may be refused and let go).
    bool judging_ = false;

    std::recursive_mutex loadingLock_;
    std::unique_ptr<SceneDataManager> sceneData_;
    // Set while a saved game loads (loadSavedGame): see updateProgressScreen.
    bool savedMomentHeld_ = false;
    // The share of the progress the loader stages have in the open load
    // (1 - kProgramsShare when it makes its scene's programs).
    float stagesShare_ = 1.0f;
    // A rise of the progress the script has not heard yet.
    bool riseUnheard_ = false;
    // Set by a load whose scene came up, for the progress's close: the
    // load's end is heard then.
    bool sceneReady_ = false;
};

// Held while callers up the stack use the game's objects: a load, restore or
// game over holds it for its whole run (the progress handlers and the stop
// handlers of the sounds it releases run inside it), and an object holds it
// while it runs a script handler from inside its own call. A load, restore
// or game over asked meanwhile would release those objects under their
// callers: it is refused, and a posted event asks it once they are done
// (the posted events wait until then).
class GameObjectsInUse {
public:
    GameObjectsInUse() : game_(gameCore.game) {
        if (game_) ++game_->objectsInUse;
    }
    ~GameObjectsInUse() {
        if (game_) --game_->objectsInUse;
    }
    GameObjectsInUse(const GameObjectsInUse&) = delete;
    GameObjectsInUse& operator=(const GameObjectsInUse&) = delete;

private:
    SaveGame* game_;
};
