#include "app/ThisMainLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/GameCore.h"
#include "app/SaveGame.h"
#include "app/ThisMainWindow.h"
#include "foundation/CrashGuard.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "game/WaypointDataManager.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "effects/Light.h"
#include "effects/RainMap.h"
#include "game/QuestLogic.h"
#include "input/InputCore.h"
#include "platform/Time.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3d9/MakingBudget.h"
#include "platform/Window.h"
#include "render/ProcScreenShot.h"
#include "render/RenderCore.h"
#include "render/TextureLink.h"
#include "render/VideoCore.h"
#include "scene/ObjectRepository.h"
#include "scene/Scene.h"
#include "scene/SceneContext.h"
#include "scene/SceneSettings.h"
#include "script/ScriptEngine.h"
#include "sound/SoundCore.h"
#include "ui/StillFrameData.h"

namespace {

float g_minSimulationFps = 20.0f;

constexpr int kInactiveSleepMilliseconds = 500;

// Mode 6 (Stillframe) does not skip drawing when there is no scene.
bool isStillframe(std::int32_t modeIndex) { return modeIndex == kCameraModeStillframe; }

// Per game state: whether the models linked to waypoints are refreshed
// (states 0 to 23; 6 and 18 do not).
constexpr bool kRefreshesWaypointModels[24] = {true, true, true, true, true,  true, false, true,
                                               true, true, true, true, true,  true, true,  true,
                                               true, true, false, true, true, true, true, true};

Scene* frameScene() { return gameCore.game ? gameCore.game->currentScene() : nullptr; }

// The render core's settings of a frame: the video core's window mode and
// post-processing switch, and the scene's current camera (none without one).
void takeFrameSettings(GameCore& core, Scene* scene) {
    core.render->frameMode = core.video->activeVideoSetup().windowMode ? 1 : 0;
    core.render->postProcessing = core.video->postprocessing ? 1 : 0;
    core.render->camera = scene ? scene->camera() : nullptr;
}

// The makings of shader programs (programs, fixed-function shaders, a
// program's code for a new draw state) one drawing of a loaded scene's
// unshown frame may have the driver do, while the load's screen shows, and
// the time within which it may have more done: the draws that would make
// more are put off to the next drawing. Over a filled disk cache the driver
// hands many back within that time, and the frame is drawn a few times
// only; a slow making still keeps the drawing short.
constexpr int kMakingsPerDrawing = 2;
constexpr double kMakingSecondsPerDrawing = 0.25;
// The time within which the start screen's first drawing of the still
// frames' other states may have the driver make more than one.
constexpr double kStartMakingSeconds = 0.1;
// The share of a load's making of programs that the start screen's, left
// when the load came, takes.
constexpr float kStartShare = 0.2f;
// Drawings of one unshown frame at most (each makes at least one program).
constexpr int kUnshownDrawingsLimit = 10000;

// The loaded scene's unshown frame. While the load's progress is open its
// programs are made a few at a time (the GL layer's making budget: a few
// makings, and more within a short time, so the split hangs on the
// machine's speed; it hangs too on what was made before the frame: what an
// earlier load made, or what the loading screen's redraws between two
// drawings made for the still frames, is no making), the draws that would
// make more put off, and the frame drawn again until none is. Each
// drawing is a report of the load's progress, which keeps the loading
// screen alive (redrawn when due), so that the screen moves however long
// the driver takes: the draws the first drawing put off are what there is
// to make, and the share of them drawn since takes the progress from
// `from` to `to` of the making of the programs. Outside a load it is drawn
// once, whole. Answers how many times the frame was drawn.
int drawUnshownFrameKeepingLoadAlive(GameCore& core, float from, float to) {
    if (!core.game || !(core.game->flags & kSaveGameProgressActive)) {
        core.render->drawUnshownFrame();
        return 1;
    }
    IDirect3DDevice9* device = core.video->videoDevice.device();
    int drawings = 0;
    std::uint64_t toMake = 0;
    while (drawings < kUnshownDrawingsLimit) {
        const std::uint64_t putOffBefore = platform::d3d9::drawsPutOff(device),
                            madeBefore = platform::d3d9::makingsDone(device);
        // The first drawing draws the whole frame (no pixel but in the
        // targets later frames use: the shadow map); the others only what
        // it put off, the draws that make nothing left out (drawn by the
        // first).
        core.render->drawUnshownFrame(kMakingsPerDrawing, drawings > 0, kMakingSecondsPerDrawing);
        ++drawings;
        const std::uint64_t putOff = platform::d3d9::drawsPutOff(device) - putOffBefore;
        if (drawings == 1) toMake = putOff;
        const float done =
            toMake ? 1.0f - static_cast<float>(std::min(putOff, toMake)) / static_cast<float>(toMake) : 1.0f;
        core.game->setProgramsProgress(from + (to - from) * done);
        // Done once a drawing neither put off nor made anything: what one
        // drawing asks of the next (a mirror that came into view) is made
        // too.
        if (putOff == 0 && platform::d3d9::makingsDone(device) == madeBefore) break;
    }
    return drawings;
}

// The picture a save in play draws (SaveGame::saveScreenShot), drawn
// unshown at the screenshot size and kept nowhere, so that a load makes its
// programs.
void drawSavePictureUnshown(const SaveGame& game) {
    TextureLink link;
    link.init("procSaveScreenShot");
    if (link.allocateDefault(0x200, false))
        if (auto* target = dynamic_cast<ProcScreenShotExport*>(link.handler()))
            target->drawUnshown(static_cast<std::uint32_t>(game.screenshotWidth),
                               static_cast<std::uint32_t>(game.screenshotHeight));
    link.release(false);
}

// A scene's lights all taken as shining while it lives: the lights a script
// may show or switch on in play (lamps hidden at the load and shown by
// night) are drawn as shown, so that an unshown drawing of the scene makes
// the programs their passes draw with. A light never shown takes its kind
// and reach for it, as showing it would. Each light's flags are put back as
// they were at the end.
class LightsTakenAsShining {
public:
    explicit LightsTakenAsShining(const Scene& scene) {
        if (!gameCore.objects) return;
        constexpr std::uint32_t active = kLightEnabledBit | kLightVisible;
        for (GameObjectLink link : scene.lights) {
            auto* light = dynamic_cast<Light*>(gameCore.objects->getObject(link));
            if (!light || (light->flags & active) == active) continue;
            saved_.push_back({link, light->flags});
            light->flags |= active;
            if (!(light->flags & kLightDerived)) light->updateInfluence();
        }
    }
    ~LightsTakenAsShining() {
        if (!gameCore.objects) return;
        for (const Saved& saved : saved_)
            if (auto* light = dynamic_cast<Light*>(gameCore.objects->getObject(saved.light))) light->flags = saved.flags;
    }
    LightsTakenAsShining(const LightsTakenAsShining&) = delete;
    LightsTakenAsShining& operator=(const LightsTakenAsShining&) = delete;

    // Whether any light was not shining before.
    bool changed() const { return !saved_.empty(); }

private:
    struct Saved {
        GameObjectLink light;
        std::uint32_t flags;
    };
    std::vector<Saved> saved_;
};

// The render core's drawing of every model (RenderCore::drawingEveryModel)
// on while it lives, when asked for, and off at its end however it ends:
// it is never left on in play.
class EveryModelDrawn {
public:
    EveryModelDrawn(RenderCore& render, bool on) : render_(render) { render_.drawingEveryModel = on; }
    ~EveryModelDrawn() { render_.drawingEveryModel = false; }
    EveryModelDrawn(const EveryModelDrawn&) = delete;
    EveryModelDrawn& operator=(const EveryModelDrawn&) = delete;

private:
    RenderCore& render_;
};

// The render core's unshown frames draw the still frames in their own
// states alone while it lives, and in every other state again at its end
// however it ends.
class StillFrameStatesLeftOut {
public:
    explicit StillFrameStatesLeftOut(RenderCore& render) : render_(render) { render_.drawingStillFrameStates = false; }
    ~StillFrameStatesLeftOut() { render_.drawingStillFrameStates = true; }
    StillFrameStatesLeftOut(const StillFrameStatesLeftOut&) = delete;
    StillFrameStatesLeftOut& operator=(const StillFrameStatesLeftOut&) = delete;

private:
    RenderCore& render_;
};

std::uint64_t presentsMade() {
    const platform::d3d9::DeviceStatistics* stats =
        gameCore.video ? platform::d3d9::statistics(gameCore.video->videoDevice.device()) : nullptr;
    return stats ? stats->presents : 0;
}

// Set while the message loop runs: a stop signal's close then reaches the
// script, which may ignore it once.
bool g_closeReachesScript = false;
bool g_stopLogged = false;

// The steps' names for the slow-frame line, in FrameStep's order.
constexpr const char* kStepNames[] = {
    "settings",     "clocks",       "time sample",      "input",            "timers",
    "scene timers", "sound",        "still frames",     "waypoint refresh", "scene update",
    "simulation",   "render resources", "drawing",     "quests",
};
static_assert(std::size(kStepNames) == std::size_t(FrameStep::Quests));

}  // namespace

void FrameWatch::begin() {
    programs_.clear();
    programsMark_ = programsMade();
    loadProgramsMark_ = programsMadeByLoads();
    running_ = true;
    start_ = platform::performanceCounter();
    stepStart_ = start_;
    step_ = nullptr;
    longest_ = 0;
    longestStep_ = nullptr;
}

void FrameWatch::takePrograms() {
    const std::uint64_t made = programsMade(), byLoads = programsMadeByLoads();
    // A device made anew counts from 0.
    const std::uint64_t all = made - std::min(programsMark_, made), loads = byLoads - loadProgramsMark_;
    programsMark_ = made;
    loadProgramsMark_ = byLoads;
    // A step that loaded a scene (a script event asking for a New game, a
    // saved game) is the load's whole: what it made besides, before the load
    // began, the player waited for with it. A step entered while a load is
    // under way leaves what came before to the load.
    if (all <= loads || loads > 0 || loadUnderWay()) return;
    const char* step = step_ ? step_ : "?";
    if (!programs_.empty() && programs_.back().step == step) programs_.back().made += all - loads;
    else programs_.push_back({step, all - loads});
}

void FrameWatch::enter(const char* step) {
    takePrograms();
    const std::int64_t now = platform::performanceCounter();
    if (step_ && now - stepStart_ > longest_) {
        longest_ = now - stepStart_;
        longestStep_ = step_;
    }
    step_ = step;
    stepStart_ = now;
}

void FrameWatch::end() {
    enter(nullptr);
    running_ = false;
    if (!programs_.empty()) {
        // The shader programs the turn made in play, by the steps that made
        // them (which loads make ahead, out of play).
        std::uint64_t made = 0;
        std::string steps;
        for (const StepPrograms& p : programs_) {
            made += p.made;
            char part[96];
            std::snprintf(part, sizeof(part), "%s%llu in its %s step", steps.empty() ? "" : ", ",
                          static_cast<unsigned long long>(p.made), p.step);
            steps += part;
        }
        programs_.clear();
        engineLog().info("A frame in play made %llu shader programs: %s", static_cast<unsigned long long>(made),
                         steps.c_str());
    }
    const double frequency = static_cast<double>(platform::performanceFrequency());
    if (frequency <= 0.0) return;
    const double seconds = static_cast<double>(stepStart_ - start_) / frequency;
    if (!(seconds >= slowSeconds)) return;
    engineLog().warning("Slow frame: it took %.1f s, %.1f s of them in its %s step", seconds,
                        static_cast<double>(longest_) / frequency, longestStep_ ? longestStep_ : "?");
}

void MainLoop::stopThread() {
    // Nothing creates a worker or its events; the handles are checked all the same.
    if (!stopEvent && !workerThread) return;
    workerThread = 0;
    stopEvent = frameDoneEvent = startedEvent = 0;
}

ThisMainLoop::ThisMainLoop() { mainThread = std::this_thread::get_id(); }

bool refreshesWaypointModels(std::int32_t modeIndex) {
    return modeIndex >= 0 && modeIndex < 24 && kRefreshesWaypointModels[modeIndex];
}
bool skipsDrawingWithoutScene(std::int32_t modeIndex) { return !isStillframe(modeIndex); }

void readSimulationSettings(IniFile& settings) {
    float fps = 20.0f;
    settings.getCategory("game").getVariable("min_simulation_fps").getFloat(fps, 20.0f);
    setMinSimulationFps(fps);
}

float minSimulationFps() { return g_minSimulationFps; }
void setMinSimulationFps(float fps) { g_minSimulationFps = fps < 1.0f ? 1.0f : fps; }

void ThisMainLoop::step() {
    // The message loop watches its whole turn; a step run alone watches
    // itself.
    const bool ownWatch = !watch.running();
    if (ownWatch) watch.begin();
    auto note = [this](FrameStep step, std::int32_t detail = 0) {
        // The simulation's sub-steps count as one step.
        if (step != FrameStep::Simulation || detail == 0)
            watch.enter(kStepNames[std::size_t(step) - std::size_t(FrameStep::Settings)]);
        if (trace) trace(step, detail);
    };
    GameCore& core = gameCore;

    note(FrameStep::Settings);
    if (core.settings) core.settings->sync();

    note(FrameStep::Clocks);
    if (core.clocks) core.clocks->step();

    note(FrameStep::TimeSample);
    CurrentTime sample(-1.0);

    note(FrameStep::Input);
    if (core.input) core.input->update(sample);

    note(FrameStep::Timers);
    if (core.timers && core.timers->core) core.timers->core->update(sample);

    // Steps on the current scene look it up afresh: a script event of an
    // earlier step may have changed it. Each is skipped without a scene.
    note(FrameStep::SceneTimers);
    if (Scene* scene = frameScene()) scene->updateTimers(sample);

    note(FrameStep::Sound);
    if (core.sound) core.sound->updateListener(sample, 1);

    note(FrameStep::StillFrames);
    if (core.render) core.render->stillFrames().data.update(sample);

    note(FrameStep::WaypointRefresh);
    if (Scene* scene = frameScene()) {
        const double now = sample.game.time;
        // Where the state allows no refresh the clock is followed, so leaving
        // it refreshes nothing at once; a period of 0 refreshes every frame.
        if (!refreshesWaypointModels(core.cameraModeIndex()))
            scene->lastWaypointRefresh = now;
        else if (now - scene->lastWaypointRefresh >= sceneSettings.npcRandomizerUpdatePeriod) {
            scene->lastWaypointRefresh = now;
            scene->waypointData->refreshLinkedModels(false, false);
        }
    }

    // The scene's once-a-frame update (phase 3: teleport points, sky,
    // triggers). Phase 2 belongs to the render core's scene pass, which runs
    // it once for each frame it draws.
    note(FrameStep::SceneUpdate);
    if (Scene* scene = frameScene()) scene->updatePhase3(sample, 0);

    // Fixed-step simulation: no sub-step is longer than 1 / min_simulation_fps;
    // each one runs the scene's phases 0 (schedules, a share of the objects)
    // and 1 (cameras, deletions).
    CurrentTime subStep = sample;
    subStep.limitStep(simulationStepLimit(g_minSimulationFps), 1.0);
    std::int32_t subStepIndex = 0;
    do {
        note(FrameStep::Simulation, subStepIndex++);
        if (Scene* scene = frameScene()) {
            scene->updatePhase0(subStep, 0);
            scene->updatePhase1(subStep, 0);
        }
    } while (subStep.nextSubStep());

    note(FrameStep::RenderResources);
    if (core.render) core.render->updateResources();

    prepareLoadedScene();
    // The drawing step is traced once it is done, with what it drew.
    watch.enter("drawing");
    const bool hasScene = frameScene() != nullptr;
    std::int32_t drawn = 0;
    if (hasScene || !skipsDrawingWithoutScene(core.cameraModeIndex())) {
        drawn = 1;
        // With Direct3D the render core checks the device (re-creating a
        // lost one) and draws; a drawn frame is presented.
        if (core.video && core.video->direct3d() && core.render) {
            takeFrameSettings(core, frameScene());
            if (core.render->mainLoop()) {
                // The driver may finish the frame's work only when it is
                // presented: that wait is a step of its own.
                watch.enter("present");
                if (core.video->videoDevice.presentScene()) {
                    drawn = 2;
                    // The player now sees what his input acts on.
                    if (core.mainWindow && core.mainWindow->window) core.mainWindow->window->holdInput(false);
                    if (!inputTaken_) {
                        inputTaken_ = true;
                        engineLog().info("The first frame is shown: the player's input is taken from now on");
                    }
                }
            }
        }
    }
    if (trace) trace(FrameStep::Drawing, drawn);
    watch.enter(nullptr);

    note(FrameStep::Quests);
    if (core.questLogic)
        core.questLogic->step((core.questLogic->flags & kQuestLogicGlobal) != 0);
    if (ownWatch) watch.end();
}

std::uint64_t programsMade() {
    const platform::d3d9::DeviceStatistics* stats =
        gameCore.video ? platform::d3d9::statistics(gameCore.video->videoDevice.device()) : nullptr;
    return stats ? stats->programsMade : 0;
}

namespace {
std::uint64_t g_loadPrograms = 0;
// The loads under way (a scene's load holds its progress) and the programs
// made when the outermost began.
int g_loadDepth = 0;
std::uint64_t g_loadMark = 0;
}  // namespace

std::uint64_t programsMadeByLoads() { return g_loadPrograms; }

void addLoadPrograms(std::uint64_t since) {
    // Inside a load its end counts them.
    if (g_loadDepth > 0) return;
    const std::uint64_t made = programsMade();
    g_loadPrograms += made - std::min(since, made);
}

bool loadUnderWay() { return g_loadDepth > 0; }

void beginLoadPrograms() {
    if (g_loadDepth++ == 0) g_loadMark = programsMade();
}

void endLoadPrograms() {
    if (g_loadDepth == 0 || --g_loadDepth > 0) return;
    const std::uint64_t made = programsMade();
    g_loadPrograms += made - std::min(g_loadMark, made);
}

void ThisMainLoop::prepareLoadedScene() {
    GameCore& core = gameCore;
    // The loop's first frame builds the start menu: its still frames are
    // drawn unshown first, in every state a script may give them, under a
    // budget of one making and more within a tenth of a second, and then
    // in their own states alone, whole: over a filled shader cache the
    // driver hands them all back within the budget, over a new one the
    // menu shows once what it shows is made (as soon as it can be used),
    // and each frame after draws the start screen unshown again in the
    // same two ways, for one making more of what was put off, until a
    // drawing neither puts off nor makes anything. A load that comes first
    // (a click on the menu) has what is left made in the start screen's
    // states while its loading screen shows: the loading screen and the
    // still frames over its scene draw in them too.
    float programsFrom = 0.0f;  // the share of the load's programs' making done
    if (!startDrawn_ && core.video && core.video->direct3d() && core.render) {
        // A slow start (a new shader cache) is named in the log as such.
        watch.enter("start screen's programs");
        takeFrameSettings(core, nullptr);
        IDirect3DDevice9* device = core.video->videoDevice.device();
        const std::uint64_t before = programsMade();
        if (frameScene()) {
            // Drawn a few makings at a time, each drawing a report of the
            // load's progress (the first share of its programs' making),
            // so that its screen moves meanwhile.
            drawUnshownFrameKeepingLoadAlive(core, 0.0f, kStartShare);
            programsFrom = kStartShare;
            startDrawn_ = true;
        } else {
            const std::uint64_t putOffBefore = platform::d3d9::drawsPutOff(device),
                                madeBefore = platform::d3d9::makingsDone(device);
            core.render->drawUnshownFrame(1, true, startDrawings_++ == 0 ? kStartMakingSeconds : 0.0);
            startDrawn_ = platform::d3d9::drawsPutOff(device) == putOffBefore &&
                          platform::d3d9::makingsDone(device) == madeBefore;
            // What the menu shows is made whole, after the drawing above:
            // a draw of it may be keyed anew by the depth surface's storage
            // that drawing gave.
            const StillFrameStatesLeftOut ownStatesOnly(*core.render);
            core.render->drawUnshownFrame();
        }
        // Made ahead, as a load makes them.
        addLoadPrograms(before);
    }
    if (!core.game || !core.game->loadedFrameDue) return;
    core.game->loadedFrameDue = false;
    Scene* scene = frameScene();
    if (!scene || !core.video || !core.video->direct3d() || !core.render) return;
    watch.enter("loaded scene's programs");
    const std::uint64_t programsBefore = programsMade(), presentsBefore = presentsMade();
    takeFrameSettings(core, scene);
    // The characters' shadows are drawn too, though they fade in only with
    // the first steps' world time.
    const ShadowsFadedIn shadows(scene->shadows);
    // The load draws every model of the scene, in view or not: once it is
    // over the script may place the camera anywhere, and a character out of
    // the load's view may come into it in play, lit by the lamps there. The
    // first frame step's drawing draws its own view only.
    const EveryModelDrawn everyModel(*core.render, (core.game->flags & kSaveGameProgressActive) != 0);
    // Each form of the scene is drawn as the frame, and as a save's
    // picture draws it into its own target: a save in play makes no
    // program either. The scene as it shows takes most of the making; its
    // other rain and its lights shining the rest.
    constexpr float kShownShare = 0.8f, kRainShare = 0.9f;
    auto drawForm = [&](float from, float to) {
        const int drawn = drawUnshownFrameKeepingLoadAlive(core, programsFrom + (1.0f - programsFrom) * from,
                                                           programsFrom + (1.0f - programsFrom) * to);
        drawSavePictureUnshown(*core.game);
        return drawn;
    };
    int drawings = drawForm(0.0f, kShownShare);
    // The rain may start or stop at any time in play (a script, a key): a
    // scene that can show one and does not is drawn once more in it, and
    // its rain dropped again as it was; a scene that shows its rain is
    // drawn once more without it (the rain set aside, not let go, and put
    // back as it was).
    if (scene->rainMap && (scene->rainMap->flags & kRainShown)) {
        std::unique_ptr<RainMap> shown = std::move(scene->rainMap);
        drawings += drawForm(kShownShare, kRainShare);
        scene->rainMap = std::move(shown);
    } else if (!scene->rainMap && SceneContext::rainStored(scene->getName())) {
        scene->showRain(true);
        drawings += drawForm(kShownShare, kRainShare);
        scene->showRain(false);
    }
    // A light the script may show or switch on in play (lamps hidden at
    // the load that shine only by night) lights what it reaches with passes
    // of its own: the scene is drawn once more with every light shining.
    if (const LightsTakenAsShining lights(*scene); lights.changed()) drawings += drawForm(kRainShare, 1.0f);
    const std::uint64_t programsAfter = programsMade(), presentsAfter = presentsMade();
    const auto made = static_cast<unsigned long long>(programsAfter - std::min(programsBefore, programsAfter));
    if (!(core.game->flags & kSaveGameProgressActive)) {
        // The first frame step's drawing, from where the script placed the
        // camera: what it makes the load did not, and it is the load's.
        addLoadPrograms(programsBefore);
        if (made) engineLog().info("The scene [%s] was drawn unshown for its first frame, making %llu shader programs",
                                   scene->getName(), made);
        return;
    }
    engineLog().info("The loaded scene [%s] was drawn unshown %d times, making %llu shader programs; the loading "
                     "screen was redrawn %llu times meanwhile",
                     scene->getName(), drawings, made,
                     static_cast<unsigned long long>(presentsAfter - std::min(presentsBefore, presentsAfter)));
}

void ThisMainLoop::releaseRenderData() {
    if (!gameCore.video || !gameCore.video->hasDevice()) return;
    if (gameCore.render) gameCore.render->releaseDeviceData();
    gameCore.video->videoDevice.releaseDevice();
}

FramePacer::Clock::time_point FramePacer::schedule(Clock::time_point now, double interval) {
    if (!(interval > 0.0)) {
        started_ = false;
        return now;
    }
    const auto step = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
    if (started_ && now < next_) {
        const Clock::time_point until = next_;
        next_ += step;
        return until;
    }
    // A frame that comes late, but by less than an interval, keeps the
    // schedule: the next one is due where it would have been, so that the
    // frames that take a little longer than the interval now and then (a
    // busy machine, a slow present) are made up by the quicker ones and the
    // rate holds. Later than that the schedule starts anew, without a burst
    // of frames to catch up.
    if (started_ && now >= next_ && now < next_ + step) {
        next_ += step;
        return now;
    }
    next_ = now + step;
    started_ = true;
    return now;
}

void FramePacer::wait(double interval) {
    const Clock::time_point now = Clock::now();
    const Clock::time_point until = schedule(now, interval);
    if (until > now) std::this_thread::sleep_until(until);
}

double presentationInterval() {
    VideoCore* video = gameCore.video;
    const std::int32_t vSync = video ? video->activeVideoSetup().vSync : VideoSetup{}.vSync;
    if (vSync == VideoSyncNone) return 0.0;
    // "two" .. "four" wait as many refresh periods.
    const std::int32_t periods = std::clamp(vSync - VideoSyncOne + 1, 1, 4);
    const std::int32_t rate = video ? video->displayRefreshRate() : 60;
    return periods / static_cast<double>(rate);
}

bool stopSignalEndsGame() {
    const int signals = platform::stopSignalCount();
    if (signals < (g_closeReachesScript ? 2 : 1)) return false;
    if (!g_stopLogged) {
        g_stopLogged = true;
        engineLog().info("Stop signal received %i time(s): the game ends", signals);
    }
    return true;
}

void messageLoop(ThisMainLoop& loop) {
    CrashGuard gameLoopGuard(kGuardGameLoop);
    GameCore& core = gameCore;
    // A stop signal that came before the loop found no script to take it.
    if (core.runState < 0 && stopSignalEndsGame()) core.runState = kRunStateStopSignal;
    g_closeReachesScript = true;
    FramePacer pacer;
    // The watch times all a player waits for between two frames: the window
    // messages taken before a frame count with it, and the script events
    // after its step (a click's handler, the load or save it asks for). The
    // pacing's wait and the inactive window's sleep are no stall.
    FrameWatch& watch = loop.watch;
    while (core.runState < 0) {
        if (stopSignalEndsGame()) {
            core.runState = kRunStateStopSignal;
            break;
        }
        ThisMainWindow* window = core.mainWindow;
        platform::WindowMessage message;
        if (window && window->window && window->window->poll(message)) {
            if (!watch.running()) watch.begin();
            watch.enter("window messages");
            window->handleMessage(message);
            continue;
        }
        const bool active = !window || window->active;
        if (!active) {
            if (watch.running()) watch.end();
            platform::sleepMilliseconds(kInactiveSleepMilliseconds);
            continue;
        }
        CrashGuard frameGuard(kGuardMainLoop);
        if (!watch.running()) watch.begin();
        if (!loop.workerThread) loop.preStep();
        loop.step();
        watch.enter("script events");
        if (core.script && core.script->context) core.script->context->processEvents();
        watch.end();
        pacer.wait(presentationInterval());
    }
    if (watch.running()) watch.end();
    g_closeReachesScript = false;
}
