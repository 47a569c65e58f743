#include "app/SaveGame.h"

#include "game/WaypointDataManager.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "app/GameCore.h"
#include "app/GameGuards.h"
#include "app/ObjectFactories.h"
#include "app/ThisMainLoop.h"
#include "control/PhysicsCore.h"
#include "foundation/CrashGuard.h"
#include "foundation/IniFile.h"
#include "foundation/InstallOrder.h"
#include "game/WaypointDataManager.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "animation/AnimationCore.h"
#include "game/QuestLogic.h"
#include "input/InputCore.h"
#include "render/RenderCore.h"
#include "render/RenderSettings.h"
#include "render/VideoCore.h"
#include "platform/Process.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneDataManager.h"
#include "scene/SceneLighting.h"
#include "script/ScriptCall.h"
#include "script/ScriptEngine.h"
#include "script/VariablesCore.h"
#include "sound/SoundBank.h"
#include "sound/SoundCore.h"
#include "ui/StillFrameData.h"

namespace {

// Weight of each progress stage; they sum to 1.
constexpr float kStageWeights[kProgressStageCount] = {0.0f,   0.4f,  0.04f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                                      0.005f, 0.005f, 0.05f, 0.0f, 0.0f, 0.0f, 0.5f};
// A rise below this does not change the stored progress.
constexpr float kMinimumRise = 0.001f;
// Redraws a second of the loading screen when the settings say nothing.
constexpr float kDefaultProgressMaxFps = 12.0f;

const char kSeparator[] =
    "-----------------------------------------------------------------------------------------------------------";
static_assert(sizeof(kSeparator) == 108, "the load banner is 107 characters");

void setEventsBlocked(bool blocked) {
    if (gameCore.script) gameCore.script->eventsBlocked = blocked ? 1 : 0;
}

void setSoundScene(Scene* scene) {
    if (gameCore.sound) gameCore.sound->setScene(scene);
}

void runPostedEvents() {
    if (gameCore.script && gameCore.script->context) gameCore.script->context->processEvents();
}

Scene* resolveScene(std::uint32_t handle) {
    if (!gameCore.objects || !handle) return nullptr;
    GameObject* object = gameCore.objects->getObject(GameObjectLink{handle});
    return object && object->getType() == ObjectScene ? static_cast<Scene*>(object) : nullptr;
}

// The redraw rate the render core read from its settings.
float progressMaxFps() {
    const float fps = renderSettings.progressMaxFps;
    return fps > 0.0f ? fps : kDefaultProgressMaxFps;
}

// The time the loading screen's redraws are paced by: real seconds, which
// the loading clock does not give across a report that comes long after
// the one before (a step that long counts as a stall and passes on little
// or nothing), so that such a report still finds the screen due.
double redrawClockNow() {
    const std::int64_t frequency = platform::performanceFrequency();
    return frequency > 0 ? static_cast<double>(platform::performanceCounter()) / static_cast<double>(frequency) : 0.0;
}

// Polls the loading lock with 5 ms sleeps, as every loader does.
class PolledLock {
public:
    explicit PolledLock(std::recursive_mutex& lock) : lock_(lock) {
        while (!lock_.try_lock()) platform::sleepMilliseconds(5);
    }
    ~PolledLock() { lock_.unlock(); }
    PolledLock(const PolledLock&) = delete;
    PolledLock& operator=(const PolledLock&) = delete;

private:
    std::recursive_mutex& lock_;
};

}  // namespace

namespace {

// The loading state and scene-data manager in use process-wide: the newest
// save game's, each game giving back in turn what it replaced.
InstallOrder& installedBySaveGames() {
    static InstallOrder order;
    return order;
}

}  // namespace

SaveGame::SaveGame() : sceneData_(std::make_unique<SceneDataManager>()) {
    installedBySaveGames().install(
        this, {installedService<LoadingProgress>(this, loadingProgress, setLoadingProgress),
               installedService(sceneData_.get(), sceneDataManager, setSceneDataManager)});
    // A saved game's objects come back through the game core's factories.
    if (gameCore.objects) gameCore.objects->setLoadFactory(createObjectForLoading);
}

SaveGame::~SaveGame() {
    if (!scenes.empty() && !(gameCore.flags & 0x80000000u))
        engineLog().error(" Can't release game save core: Not all scene released");
    // Scenes left in the repository lose their resource records with this
    // object: they leave them now, so that none points to a freed record.
    for (std::uint32_t handle : scenes) {
        if (Scene* left = resolveScene(handle)) {
            if (left->onStack()) SceneContext::popInstance(left->resource, left);
            left->resource = nullptr;
        }
    }
    // What this game installed goes back to what it replaced; one installed
    // since by another stays.
    installedBySaveGames().giveBack(this);
    // The script engine's posted events no longer look at this object.
    if (ScriptEngine* engine = gameCore.script) {
        if (engine->delayedCallFlags == &flags) engine->delayedCallFlags = nullptr;
        if (engine->objectsInUse == &objectsInUse) engine->objectsInUse = nullptr;
    }
}

float SaveGame::progressTotal(std::int32_t stage, float fraction) {
    if (stage < 0 || stage >= kProgressStageCount) return 0.0f;
    float total = 0.0f;
    for (std::int32_t i = 0; i < stage; ++i) total += kStageWeights[i];
    return total + fraction * kStageWeights[stage];
}

void SaveGame::raiseEvent(const std::string& handler, const char* missing) {
    if (handler.empty()) {
        engineLog().scriptError("%s", missing);
        return;
    }
    if (gameCore.script && gameCore.script->context)
        runScriptFunction(nullptr, *gameCore.script->context, handler.c_str());
}

void SaveGame::setProgress(std::int32_t stage, float fraction) {
    if (!(flags & kSaveGameProgressActive)) return;
    reportProgress(stage == kProgressRefreshStage ? -1.0f : progressTotal(stage, fraction) * stagesShare_);
}

void SaveGame::setProgramsProgress(float fraction) {
    if (!(flags & kSaveGameProgressActive)) return;
    // The end is reached only when the load closes.
    const float done = std::clamp(fraction, 0.0f, 1.0f - kMinimumRise);
    reportProgress(stagesShare_ + (1.0f - stagesShare_) * done);
}

void SaveGame::reportProgress(float total) {
    checkRedrawDue();
    if (total >= 0.0f && total - progress >= kMinimumRise) {
        progress = total;
        riseUnheard_ = true;
    }
    PolledLock lock(loadingLock_);
    setEventsBlocked(false);
    // A rise stored while no redraw was due is heard at the next redraw.
    if (riseUnheard_ && redrawDue) {
        riseUnheard_ = false;
        raiseEvent(onProgress, "Event [game.onProgress] NOT initialized");
    }
    updateProgressScreen();
    setEventsBlocked(true);
}

void SaveGame::checkRedrawDue() {
    redrawDue = 0;
    const double now = redrawClockNow();
    if (now - lastRedrawTime > 1.0 / progressMaxFps()) {
        redrawInterval = now - lastRedrawTime;
        lastRedrawTime = now;
        redrawDue = 1;
    }
}

void SaveGame::updateProgressScreen() {
    PolledLock lock(loadingLock_);
    runGuardedCaught(kGuardProgressBar, [this] {
        TimeCore* clocks = gameCore.clocks;
        if (clocks) clocks->realTime.step(1.0);
        if (redrawDue) {
            // A saved game's world time and sounds stay as it was saved
            // until its first frame; the second world clock, which no save
            // holds, runs on.
            if (clocks) {
                if (!savedMomentHeld_) clocks->worldTime.step(1.0);
                clocks->worldTime2.step(1.0);
            }
            const CurrentTime sample(-1.0);
            if (gameCore.sound && !savedMomentHeld_) gameCore.sound->updateListener(sample, 1);
            if (gameCore.render) {
                // The loading clock steps at every report, and passes on
                // little of a long one: the still frames (a bar's moving
                // stripes) move by the real time since their last redraw.
                CurrentTime screen = sample;
                screen.real.step = redrawInterval;
                gameCore.render->stillFrames().data.update(screen);
                // The still frames alone; nothing without a device.
                gameCore.render->renderUIFrame();
            }
        }
    });
}

void SaveGame::startProgress() {
    // What is made until the progress finishes is the load's.
    if (!(flags & kSaveGameProgressActive)) beginLoadPrograms();
    flags |= kSaveGameProgressActive;
    progress = -1.0f;
    riseUnheard_ = false;
    // A load in the running game draws its scene unshown before play, and
    // the making of its programs counts.
    const bool makesPrograms = gameCore.mainLoop && gameCore.render && gameCore.video && gameCore.video->direct3d();
    stagesShare_ = makesPrograms ? 1.0f - kProgramsShare : 1.0f;
    setEventsBlocked(false);
    raiseEvent(onStartProgress, "Event [game.onStartProgress] not initialized");
    setEventsBlocked(true);
    lastRedrawTime = redrawClockNow();
    setProgress(0, 0.0f);
}

void SaveGame::finishProgress() {
    loading = 0;
    if (Scene* current = currentScene()) {
        const CurrentTime sample(-1.0);
        current->lastUpdateTime = sample.game.time;
        current->lastWaypointRefresh = sample.game.time;
        current->waypointData->refreshLinkedModels(true, true);
        if (GameObject* physics = gameCore.objects ? gameCore.objects->getObject(current->physicsScene) : nullptr)
            physics->updatePhase1(CurrentTime::copyWithStep(sample, 0.01), 0);
    }
    // A loaded scene's programs are made while the loading screen still
    // shows, before the script hears that the load is over.
    const bool sceneReady = sceneReady_;
    sceneReady_ = false;
    if (loadedFrameDue && gameCore.mainLoop) {
        gameCore.mainLoop->prepareLoadedScene();
        // The script may place the camera once the load is over (a view of
        // its own): the first frame step draws the scene unshown once more.
        loadedFrameDue = true;
    }
    // The first frame of play is ready: the script hears the end, and a
    // rise it has not heard yet.
    if (sceneReady && (flags & kSaveGameProgressActive)) {
        if (progress < 1.0f) {
            progress = 1.0f;
            riseUnheard_ = true;
        }
        if (riseUnheard_) {
            riseUnheard_ = false;
            setEventsBlocked(false);
            raiseEvent(onProgress, "Event [game.onProgress] NOT initialized");
        }
    }
    progress = -1.0f;
    // What the script's handler below makes is made in play.
    if (flags & kSaveGameProgressActive) endLoadPrograms();
    setEventsBlocked(false);
    raiseEvent(onFinishProgress, "Event [game.onFinishProgress] not initialized");
    flags &= ~kSaveGameProgressActive;
}

void SaveGame::startReload() {
    progress = 0.0f;
    raiseEvent(onStartReload, "Event [game.onStartReload] NOT initialized");
}

void SaveGame::finishReload() { raiseEvent(onFinishReload, "Event [game.onFinishReload] NOT initialized"); }

Scene* SaveGame::currentScene() const {
    if (currentIndex < 0 || currentIndex >= static_cast<std::int32_t>(scenes.size())) return nullptr;
    return resolveScene(scenes[static_cast<std::size_t>(currentIndex)]);
}

std::int32_t SaveGame::findScene(const char* sceneName) const {
    if (!sceneName) return -1;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        const Scene* candidate = resolveScene(scenes[i]);
        if (candidate && std::strcmp(candidate->getName(), sceneName) == 0) return static_cast<std::int32_t>(i);
    }
    return -1;
}

Scene* SaveGame::createScene(Y3SceneDataInstance* record) { return SceneContext::createScene(record); }

void SaveGame::restorePrevious(std::int32_t previousIndex, const std::string& previousName) {
    currentIndex = previousIndex;
    scene = previousName;
    Scene* previous = currentScene();
    if (previous) previous->push();
    setSoundScene(previous);
}

void SaveGame::dropFailedScene(std::int32_t index, bool made) {
    if (index < 0 || index >= static_cast<std::int32_t>(scenes.size())) return;
    Scene* failed = resolveScene(scenes[static_cast<std::size_t>(index)]);
    if (!failed) return;
    if (!made) {
        // A scene loaded before stays listed, left as it was: off stack.
        if (failed->onStack()) failed->pop(0);
        return;
    }
    failed->release();
    delete failed;
    scenes.erase(scenes.begin() + index);
}

bool SaveGame::refusedHere(const char* notDelayed, const std::string& operation) const {
    if (!(flags & kSaveGameLoadAllowed)) {
        engineLog().error("%s", notDelayed);
        return true;
    }
    const ScriptContext* context = gameCore.script ? gameCore.script->context.get() : nullptr;
    if (objectsInUse <= 0 && !(context && context->insideEngineCall())) return false;
    engineLog().error("%s NOT enabled inside a load or an object's own event handler, use delayed call instead",
                      operation.c_str());
    return true;
}

bool SaveGame::refusedForStop(const std::string& operation) {
    if (platform::stopSignalCount() <= 0) return false;
    engineLog().error("%s refused: a stop signal came, the game is ending", operation.c_str());
    return true;
}

void SaveGame::loadScene(const char* sceneName) {
    Log& log = engineLog();
    flags &= ~kSaveGameLoadSucceeded;
    if (refusedHere("Load NOT enabled from this execution point (called from SCENE object event handler), use delayed "
                    "call instead)",
                    std::string("Load scene [") + (sceneName ? sceneName : "test") + "]"))
        return;
    // The events posted before the load run first, as delayed calls: nothing
    // is in use yet, so they may load too.
    runPostedEvents();
    flags &= ~kSaveGameLoadSucceeded;
    if (refusedForStop(std::string("Load scene [") + (sceneName ? sceneName : "test") + "]")) return;
    const GameObjectsInUse inUse;
    setSoundScene(nullptr);
    setEventsBlocked(true);
    const std::int32_t previousIndex = currentIndex;
    // A load that fails leaves no trace: the scene text names the scene
    // that stays current, and a scene made for it is not kept.
    const std::string previousName = scene;
    loading = 1;

    Y3SceneDataInstance* record = sceneData_->get(sceneName ? sceneName : "test", true);
    scene = record->name;
    log.info("%s", kSeparator);
    log.info("Start to load scene [%s]", scene.c_str());
    log.flush();
    setSoundScene(nullptr);
    const std::int32_t index = findScene(scene.c_str());

    if (index == currentIndex && currentIndex >= 0) {
        setSoundScene(currentScene());
        loading = 0;
        setEventsBlocked(false);
        log.error("Can't load scene [%s]: Already loaded", scene.c_str());
        return;
    }
    // A scene loaded before (or restored) needs what its first load needed:
    // its data, when it was saved with it, and its default light set. A
    // scene whose data is lost from the packages (its own default light set
    // still there) is no debug scene, new or listed. Without them it
    // is refused before the current scene goes.
    Scene* listed = index >= 0 ? resolveScene(scenes[static_cast<std::size_t>(index)]) : nullptr;
    if (index < 0 || listed) {
        const bool lost = (!listed || listed->isDebugScene()) && SceneContext::dataLost(record);
        const bool dataGone = lost || (listed && listed->savedDataGone);
        if (dataGone) log.error("Can't load scene source data [%s]", record->name);
        if (lost) log.error("Scene [%s]: its default light set is in the packages, its data is not", record->name);
        const bool unlit = listed && !dataGone && !defaultLightSetFound(listed->getName(), listed->isDebugScene());
        if (unlit) log.error("Can't initialize scene [%s]: light sets not initialized", listed->getName());
        if (dataGone || unlit) {
            scene = previousName;
            setSoundScene(currentScene());
            loading = 0;
            setEventsBlocked(false);
            return;
        }
    }
    if (Scene* current = currentScene(); current && index != currentIndex) {
        if (!current->pop(0)) {
            current->push();
            scene = previousName;
            setSoundScene(current);
            loading = 0;
            setEventsBlocked(false);
            return;
        }
    }
    finalizeRenderScene();
    startProgress();

    if (index < 0) {
        Scene* created = createScene(record);
        if (!created) {
            restorePrevious(previousIndex, previousName);
            finishProgress();
            log.error("Can't create new scene [%s]", scene.c_str());
            setEventsBlocked(false);
            return;
        }
        scenes.push_back(created->id & kGameObjectHandleMask);
        currentIndex = static_cast<std::int32_t>(scenes.size()) - 1;
        if (!created->initialize(matrix34Identity())) {
            log.error("\r\n\r\n>>CRITICAL ERROR:\r\n\r\n Failed scene [%s] initialization", scene.c_str());
            // Roll back before the progress closes, so that its one finish
            // refreshes the scene that stays current, not the failed one.
            dropFailedScene(currentIndex, true);
            restorePrevious(previousIndex, previousName);
            finishProgress();
            loading = 0;
            setEventsBlocked(false);
            return;
        }
    } else {
        currentIndex = index;
    }

    Scene* current = currentScene();
    if (!current) {
        restorePrevious(previousIndex, previousName);
        finishProgress();
        log.error("Scene not created.");
        loading = 0;
        setEventsBlocked(false);
        return;
    }
    scene = current->getName();
    if (!current->push()) {
        // A push that failed part way leaves the scene on stack: it goes off
        // again (and a scene made for this load goes), so that only the
        // scene that stays current is pushed.
        dropFailedScene(currentIndex, index < 0);
        restorePrevious(previousIndex, previousName);
        loading = 0;
        setEventsBlocked(false);
        log.error("Fail push current game scene");
        finishProgress();
        return;
    }
    if (!restoreAfterLoad()) {
        setSoundScene(current);
        finishProgress();
        log.error(" Can't initialize game scene [%s]", scene.c_str());
        loading = 0;
        setEventsBlocked(false);
        return;
    }
    log.info("%s", kSeparator);
    log.info("Success load scene [%s]", scene.c_str());
    log.flush();
    setSoundScene(current);
    flags |= kSaveGameLoadSucceeded;
    loading = 0;
}

bool safeLoadScene(SaveGame& game, const char* sceneName) {
    return runGuardedCaught(kGuardLoadScene, [&] { game.loadScene(sceneName); });
}

bool SaveGame::loadSceneFromScript(const char* sceneName) {
    if (!(flags & kSaveGameLoadAllowed))
        return engineLog().error("Load NOT enabled from this script execution point (called from SCENE object event "
                                 "handler), use delayed call instead)");
    // An empty or blank name names no scene: the load would make an empty
    // scene of that name in place of the running one.
    if (sceneName && !sceneName[0]) return engineLog().error("Can't load scene []: the scene name is empty");
    if (sceneName && std::all_of(sceneName, sceneName + std::strlen(sceneName),
                                 [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }))
        return engineLog().error("Can't load scene [%s]: the scene name is blank", sceneName);
    // What the load makes before its progress shows and after it closes is
    // the load's too.
    beginLoadPrograms();
    if (!safeLoadScene(*this, sceneName)) flags &= ~kSaveGameLoadSucceeded;
    endLoadPrograms();
    if (!(flags & kSaveGameLoadSucceeded))
        return engineLog().error("Can't load scene [%s]", sceneName ? sceneName : "");
    return true;
}

bool SaveGame::finalizeRenderScene() {
    setSoundScene(nullptr);
    // Global sounds, built-in textures, sky, quad batch and rain buffers
    // belong to the sound and render cores; they release them with their
    // own data.
    if (gameCore.render) {
        gameCore.render->removeHDREffectFrames();
        gameCore.render->clearStillFrameSlots();
        gameCore.render->stillFrames().data.releaseAll();
    }
    runPostedEvents();
    if (gameCore.render) gameCore.render->clearRenderLists();
    engineLog().flush();
    return true;
}

void SaveGame::releaseUnreferencedData() {
    if (gameCore.render) gameCore.render->resetResources();
    if (gameCore.animation) {
        gameCore.animation->animations().releaseUnreferenced();
        gameCore.animation->morphs().releaseUnreferenced();
    }
    // The sound buffers of sounds no longer used are given back, and new
    // ones wait for the end of the load. The physics managers release their
    // unreferenced data here once they exist.
    if (gameCore.sound) gameCore.sound->bank->deallocateAll();
    engineLog().flush();
}

bool SaveGame::initializeLoadedData() {
    setEventsBlocked(false);
    if (onInitialize.empty())
        engineLog().scriptError("Event [game.onInitialize] not initialized");
    else if (gameCore.script && gameCore.script->context)
        runScriptFunction(nullptr, *gameCore.script->context, onInitialize.c_str());
    setEventsBlocked(true);
    // Each allocation is tried even when an earlier one failed. Textures,
    // movies and sound buffers are allocated here by their managers once
    // they exist; the texture library's pass closes its stage (14) even when
    // it holds no handler.
    bool result = true;
    if (gameCore.render && !gameCore.render->allocateDeviceData(1)) {
        engineLog().error("Fail to allocate render data");
        result = false;
    }
    setProgress(14, 1.0f);
    if (gameCore.sound && !gameCore.sound->bank->allocateAll()) {
        engineLog().error("Fail to allocate sound data");
        result = false;
    }
    if (gameCore.animation && !gameCore.animation->animations().allocateAll()) {
        engineLog().error("Fail to allocate animation data");
        result = false;
    }
    loadedFrameDue = true;
    sceneReady_ = true;
    finishProgress();
    // A load frees much of what the last scene held, between blocks still
    // in use: those pages go back to the host while the player waits anyway.
    platform::returnFreeHeapPages();
    return result;
}

bool SaveGame::restoreAfterLoad() {
    // The device objects the loaded scene draws with besides its models. A
    // rain map that cannot be made is turned off by the rain, which says so;
    // without the sky's buffers the scene cannot be shown.
    if (RenderCore* render = gameCore.render; render && !render->allocateSkyAndRain()) {
        engineLog().error(" Can't restore render misc game objects");
        if (!render->skyDome.buffersReady()) return false;
    }
    releaseUnreferencedData();
    initializeLoadedData();
    if (Scene* current = currentScene()) {
        const CurrentTime sample(-1.0);
        if (!current->restoreSounds(sample)) {
            engineLog().error("Fail to restore scene sounds");
            engineLog().flush();
        }
    }
    engineLog().flush();
    return true;
}

bool SaveGame::afterGameLoad() {
    const CurrentTime sample(-1.0);
    if (gameCore.input) {
        gameCore.input->flushDevices(sample);
        gameCore.input->resetView(sample);
    }
    return restoreAfterLoad();
}

bool SaveGame::gameOver() {
    Log& log = engineLog();
    if (refusedHere("Game over NOT  enabled from this execution point (called from SCENE object event handler), use "
                    "delayed call instead)",
                    "Game over"))
        return false;
    const GameObjectsInUse inUse;
    setSoundScene(nullptr);
    log.info("----------------- Finalize current game ----------------------");
    releaseScenes();
    log.message("Reset globals variables values");
    if (gameCore.variables && !gameCore.variables->globals().initialize()) log.info("Can't reset globals data");
    log.info("------------ Current game successfully finalized -------------");
    return true;
}

bool SaveGame::releaseScenes() {
    // The stop handlers of the global sounds run while the scenes go.
    const GameObjectsInUse inUse;
    setSoundScene(nullptr);
    bool result = true;
    // Every scene lets its objects go before any scene is deleted: an
    // object one scene releases may still reach for another (a restored
    // trigger for the scene it was made in).
    std::vector<Scene*> released;
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        Scene* entry = resolveScene(scenes[i]);
        // A scene listed twice is released once; its second entry is found
        // gone, as it would be once deleted.
        if (entry && std::find(released.begin(), released.end(), entry) == released.end()) {
            entry->release();
            released.push_back(entry);
        } else {
            result = engineLog().error("Can't find scene object [%i]", static_cast<int>(i));
        }
    }
    for (Scene* entry : released) delete entry;
    std::fill(scenes.begin(), scenes.end(), 0u);
    scenes.clear();
    scenes.shrink_to_fit();
    scene.clear();
    model.clear();
    save_file.clear();
    currentIndex = -1;
    if (gameCore.input) {
        CurrentTime sample;
        if (TimeCore* clocks = gameCore.clocks) {
            sample.game = {clocks->gameTime.time, clocks->gameTime.stepLength, 0.0};
            sample.world = {clocks->worldTime.time, clocks->worldTime.stepLength, 0.0};
            sample.real = {clocks->realTime.time, clocks->realTime.stepLength, 0.0};
        }
        gameCore.input->flushDevices(sample);
    }
    // Global sounds stop with their events before the objects left go.
    if (gameCore.sound) gameCore.sound->releaseGlobalSounds();
    if (gameCore.objects) gameCore.objects->releaseUnreferenced();
    if (gameCore.questLogic) gameCore.questLogic->clear();
    if (gameCore.timers && gameCore.timers->core) gameCore.timers->core->deleteAll();
    if (gameCore.physics) gameCore.physics->modelData().releaseAll();
    return finalizeRenderScene() && result;
}
