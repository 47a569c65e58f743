// The main loop of the game: the message loop that runs until the run state
// of the game core leaves the negative range, and the frame step, which
// fixes the order in which the subsystems advance and draw within a frame.
//
// The loop has no worker thread and no events (their handles stay 0); the
// operations on them act only on handles that exist. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

class IniFile;

// The steps of one frame, in their order (fixed values).
enum class FrameStep : std::int32_t {
    Settings = 1,     // the setup file's pending save or reload
    Clocks,           // TimeCore::step
    TimeSample,       // the frame's CurrentTime
    Input,
    Timers,           // the named timers fire their script events
    SceneTimers,
    Sound,            // the listener and the global sounds
    StillFrames,
    WaypointRefresh,  // models linked to waypoints
    SceneUpdate,
    Simulation,       // once per fixed sub-step
    RenderResources,
    Drawing,
    Quests,
};

class MainLoop {
public:
    virtual ~MainLoop() = default;
    virtual bool begin() = 0;
    virtual void step() = 0;
    virtual void preStep() = 0;
    virtual void releaseRenderData() = 0;

    // Signals the stop event and waits for the worker (at most 250 ms), then
    // closes the events; nothing when they do not exist.
    void stopThread();

    std::uintptr_t workerThread = 0;
    std::thread::id mainThread;
    std::uintptr_t stopEvent = 0;
    std::uintptr_t frameDoneEvent = 0;
    std::uintptr_t startedEvent = 0;
};

// Times the steps of a frame on the performance counter. A frame that took
// slowSeconds or longer is logged with its length and its longest step
// (the drawing's present counts apart: a driver may finish a frame's work
// only then), so that a stall a player meets stands in the log they send.
// The message loop watches a whole turn: the window messages before the
// frame, its step and the script events after it. The watch also counts the
// shader programs the turn had the driver make outside the loads
// (programsMadeInPlay): a turn that made any is named in the log with the
// steps that made them ("A frame in play made N shader programs: ...").
class FrameWatch {
public:
    void begin();
    // The next step starts (nullptr: none until the next enter or end).
    void enter(const char* step);
    void end();
    // Between begin and end.
    bool running() const { return running_; }

    double slowSeconds = 3.0;

private:
    // The programs made in play since the last mark go to the current step.
    void takePrograms();

    struct StepPrograms {
        const char* step;
        std::uint64_t made;
    };
    std::vector<StepPrograms> programs_;
    std::uint64_t programsMark_ = 0, loadProgramsMark_ = 0;
    bool running_ = false;
    std::int64_t start_ = 0;
    std::int64_t stepStart_ = 0;
    const char* step_ = nullptr;
    std::int64_t longest_ = 0;
    const char* longestStep_ = nullptr;
};

class ThisMainLoop final : public MainLoop {
public:
    // Records the constructing thread as the main thread.
    ThisMainLoop();
    ThisMainLoop(const ThisMainLoop&) = delete;
    ThisMainLoop& operator=(const ThisMainLoop&) = delete;

    bool isMainThread() const { return std::this_thread::get_id() == mainThread; }

    bool begin() override { return true; }
    // One frame: every step of FrameStep in order.
    void step() override;
    void preStep() override {}
    // Releases the render device data and the device, when there is one.
    void releaseRenderData() override;
    // After a load or restore (SaveGame::loadedFrameDue), before its
    // progress closes (SaveGame::finishProgress): the scene's frame drawn as
    // the drawing will draw it but not presented, and again with its rain
    // when the scene has one that is not shown, or without it when it is
    // shown, so that the programs and draw states of its draws are made
    // while the loading screen shows (each drawing a report of the load's
    // progress, which redraws the screen), and no frame of it makes them;
    // once more at the first frame step after the load, from where the
    // script placed the camera. No time passes in them
    // (RenderCore::drawUnshownFrame). A step of the watch of its own.
    // Before any scene, the start screen is drawn unshown the same way,
    // under a budget, at each frame until nothing is left to make: what
    // the driver hands back within the first drawing is made before the
    // menu shows, the rest in its first frames.
    void prepareLoadedScene();

    // Called at every step (the simulation once per sub-step, with its
    // index; the drawing with 0 when nothing was drawn, 1 when drawn, 2 when
    // drawn and presented). For diagnostics and tests; empty by default.
    std::function<void(FrameStep, std::int32_t)> trace;
    FrameWatch watch;

private:
    // The start screen's unshown drawings (prepareLoadedScene): how many
    // were drawn, and whether they are over (none is left to make, or a
    // scene came first).
    int startDrawings_ = 0;
    bool startDrawn_ = false;
    bool inputTaken_ = false;  // a frame was presented: the window's input is let go
};

// Runs window messages, frames and the queued script events until the run
// state is 0 or more; a stop signal that ends the game (below) sets it to
// kRunStateStopSignal.
void messageLoop(ThisMainLoop& loop);

// The time between two presentations that the active video record's vSync
// asks for, in seconds: 0 for "None" (presented at once), else one to four
// refresh periods of the display ("Default" and "one" are one). The message
// loop keeps its frames that far apart, sleeping until each is due, whether
// or not the device's present waits for the display (a virtual X display's
// does not), so a game costs no more than its frames at the display's rate.
double presentationInterval();

// The shader programs the video device's driver has compiled or linked so
// far (0 without a device of ours).
std::uint64_t programsMade();
// Of those, the ones the loads made so far: in a scene's load, between a
// load's start of progress and its end (SaveGame::startProgress,
// finishProgress), and in
// the unshown drawing of a loaded scene at its first frame step. Every other
// program is made in play. addLoadPrograms counts the programs made since
// a programsMade() value as the loads'.
std::uint64_t programsMadeByLoads();
void addLoadPrograms(std::uint64_t since);
// A load's stretch: what is made from the outermost begin to its end is the
// loads' (a scene's load holds its progress; each begin has its end).
void beginLoadPrograms();
void endLoadPrograms();
// Between a load's begin and its end.
bool loadUnderWay();

// Keeps the message loop's frames an interval apart on a steady schedule.
// A frame that comes before its time waits for it, however little early it
// is. A frame that comes late by less than an interval is taken at once and
// the schedule kept, so that the late frames are made up by the next ones;
// one later than that starts the schedule anew instead of rushing the next
// ones.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;
    // The time to wait until before the next frame (now: no wait), and the
    // schedule moved on; an interval of 0 or less never waits.
    Clock::time_point schedule(Clock::time_point now, double interval);
    void wait(double interval);

private:
    bool started_ = false;
    Clock::time_point next_;
};

// The run state of a game ended by the stop signals.
constexpr std::int32_t kRunStateStopSignal = 3;
// True when SIGTERM or SIGINT asks for the end of the game: a second one, or
// the first while the script cannot take it as a window close yet (before
// the message loop runs). The first true answer logs it. The game then ends
// through its release.
bool stopSignalEndsGame();

// Reads "min_simulation_fps" of section "game" (created when missing):
// 20 without a value, at least 1.
void readSimulationSettings(IniFile& settings);
float minSimulationFps();
void setMinSimulationFps(float fps);

// Per-mode tables, indexed by the camera-mode index (the game state, or 11
// while a camera stack plays). The waypoint-model refresh runs in states 0
// to 23 except 6 and 18.
bool refreshesWaypointModels(std::int32_t modeIndex);
bool skipsDrawingWithoutScene(std::int32_t modeIndex);
