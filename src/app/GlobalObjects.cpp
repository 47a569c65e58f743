/*
 * Builds the members of the game-core record before the entry point runs, starts the game on them
 * and takes them down when static objects are destroyed. The static globalObjects ties both ends
 * to the process: its constructor fills gameCore, engineMain then installs the platform backends
 * and calls run, and its destructor empties the record after engineMain has returned. Members
 * reach each other through the global gameCore, so the order of the two long lists below is a
 * dependency and not a matter of taste.
 */
#include "effects/Sprite.h"
#include "app/GlobalObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "animation/AnimationCore.h"
#include "app/EngineGlobals.h"
#include "app/GameCore.h"
#include "app/GameSetup.h"
#include "app/SaveGame.h"
#include "app/ThisMainLoop.h"
#include "app/ThisMainWindow.h"
#include "control/PathGridDataManager.h"
#include "control/PhysicsCore.h"
#include "effects/LightSetLibrary.h"
#include "effects/SkyDataManager.h"
#include "foundation/AppPaths.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "foundation/TimerCore.h"
#include "game/DialogDataManager.h"
#include "game/QuestDataManager.h"
#include "game/QuestLogic.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "input/InputCore.h"
#include "model/Model.h"
#include "platform/Process.h"
#include "platform/d3d9/GLContext.h"
#include "render/RenderCore.h"
#include "render/VideoCore.h"
#include "resources/PackageDatabase.h"
#include "scene/ObjectRepository.h"
#include "script/ScriptEngine.h"
#include "script/VariablesCore.h"
#include "sound/SoundCore.h"

namespace {

// A member whose memory cannot be had stays absent.
template <class T>
void make(T*& member, const char* name, GameCoreTrace* trace) {
    // Only a failed allocation of the object itself gives null here; an exception thrown by the
    // constructor of T still goes out to the caller. The trace names just the members that were
    // made.
    member = new (std::nothrow) T;
    if (member && trace) trace->push_back(name);
}

// The pointer is cleared after the delete, so a member's destructor still finds itself in the
// record, while members dropped later find null there. A second call on the same member does
// nothing.
template <class T>
void drop(T*& member, const char* name, GameCoreTrace* trace) {
    if (!member) return;
    delete member;
    member = nullptr;
    if (trace) trace->push_back(name);
}

const float kRenderParameters[16] = {0.5f, 6.0f, 50.0f, 0.8f, 0.1f, -2.0f, 4.0f, 4.0f,
                                     0.4f, 1.0f, 0.9f, 1000.0f, 3000.0f, 1.0f, 1.0f, 1.0f};

}  // namespace

// A member that could not be made does not stop the rest, so later code has to test for null. A
// new member needs a line here and one in destroyGameCore, at a place that suits what its
// constructor and destructor look up.
void constructGameCore(GameCore& core, GameCoreTrace* trace) {
    make(core.startupArguments, "startup arguments", trace);
    make(core.runMode, "run mode", trace);
    make(core.paths, "paths", trace);
    make(core.log, "log", trace);
    make(core.mainLoop, "main loop", trace);
    make(core.mainWindow, "main window", trace);
    make(core.packages, "packages", trace);
    make(core.objects, "object repository", trace);
    make(core.setup, "setup", trace);
    // Stays after the object repository: the SaveGame constructor hands the repository its load
    // factory, and skips that step when gameCore.objects is still null.
    make(core.game, "game", trace);
    make(core.timers, "timers", trace);
    make(core.clocks, "clocks", trace);
    make(core.skyData, "sky data", trace);
    make(core.spriteData, "sprite data", trace);
    make(core.lightSets, "light sets", trace);
    make(core.script, "script", trace);
    make(core.variables, "variables", trace);
    make(core.screenActions, "screen actions", trace);
    make(core.waypoints, "waypoints", trace);
    make(core.questData, "quest data", trace);
    make(core.questLogic, "quest logic", trace);
    make(core.dialogs, "dialogs", trace);
    make(core.input, "input", trace);
    make(core.sound, "sound", trace);
    make(core.video, "video", trace);
    make(core.render, "render", trace);
    make(core.animation, "animation", trace);
    make(core.physics, "physics", trace);
    // Physics models reach the models they drive through these.
    Model::installPhysicsHooks();
    make(core.pathGrids, "path grids", trace);
    // Empty, with a save pending: the start-up load of the player's setup
    // settles it before the first frame.
    make(core.settings, "settings", trace);
    if (core.settings) core.settings->savePending = true;
    // The size comes from the source table, so renderParameters must hold at least these sixteen
    // floats.
    std::memcpy(core.renderParameters, kRenderParameters, sizeof(kRenderParameters));
    core.runState = -1;
    core.cameraMode = 0;
    // The whole mask is zeroed first, so the bytes behind "auto" and its terminator are zero too.
    std::memset(core.cameraMask, 0, sizeof(core.cameraMask));
    std::strcpy(core.cameraMask, "auto");
}

// The order is not the reverse of construction: the waypoints go first, although seventeen members
// were made before them, and the log stays until nearly the end.
void destroyGameCore(GameCore& core, GameCoreTrace* trace) {
    drop(core.waypoints, "waypoints", trace);
    drop(core.screenActions, "screen actions", trace);
    drop(core.lightSets, "light sets", trace);
    drop(core.sound, "sound", trace);
    drop(core.clocks, "clocks", trace);
    drop(core.timers, "timers", trace);
    drop(core.pathGrids, "path grids", trace);
    if (core.settings) core.settings->clear();
    drop(core.settings, "settings", trace);
    drop(core.render, "render", trace);
    drop(core.animation, "animation", trace);
    drop(core.video, "video", trace);
    drop(core.skyData, "sky data", trace);
    drop(core.spriteData, "sprite data", trace);
    drop(core.dialogs, "dialogs", trace);
    drop(core.questData, "quest data", trace);
    drop(core.questLogic, "quest logic", trace);
    drop(core.script, "script", trace);
    drop(core.variables, "variables", trace);
    drop(core.objects, "object repository", trace);
    drop(core.input, "input", trace);
    drop(core.setup, "setup", trace);
    drop(core.packages, "packages", trace);
    // By now script and objects are null, so the SaveGame destructor resolves no scene and leaves
    // the script engine alone. It may still report unreleased scenes, which is why the log has to
    // outlive it.
    drop(core.game, "game", trace);
    drop(core.runMode, "run mode", trace);
    drop(core.physics, "physics", trace);
    drop(core.startupArguments, "startup arguments", trace);
    drop(core.paths, "paths", trace);
    if (core.log) core.log->flush();
    // The exit's watch over the GL driver may still write its last line.
    platform::d3d9::GLContext::dropExitLine();
    drop(core.log, "log", trace);
    drop(core.mainLoop, "main loop", trace);
    drop(core.mainWindow, "main window", trace);
}

// The engine's globals in their construction order (all constant-initialised,
// so they exist before the game-core record below and outlive it). The
// growable arrays live in EngineGlobals.cpp.
// clang-format off
float globalScreenMatrix[16] = {
    1024.0f, 0.0f,   0.0f, 0.0f,
    0.0f,    768.0f, 0.0f, 0.0f,
    0.0f,    0.0f,   1.0f, 0.0f,
    512.0f,  384.0f, 0.0f, 1.0f};
// Points are row vectors with the translation in the last row. Pixel (0, 0) gives (-1, 1), and
// (1024, 768) gives 1024/512 - 1 = 1 and -768/384 + 1 = -1, so y turns over.
float globalPixelToClipMatrix[16] = {
    1.0f / 512.0f, 0.0f,           0.0f, 0.0f,
    0.0f,          -1.0f / 384.0f, 0.0f, 0.0f,
    0.0f,          0.0f,           1.0f, 0.0f,
    -1.0f,         1.0f,           0.0f, 1.0f};
// Moves x down by half of 1/1024 and y up by half of 1/768, with no scaling.
float globalHalfPixelMatrix[16] = {
    1.0f,            0.0f,           0.0f, 0.0f,
    0.0f,            1.0f,           0.0f, 0.0f,
    0.0f,            0.0f,           1.0f, 0.0f,
    -1.0f / 2048.0f, 1.0f / 1536.0f, 0.0f, 1.0f};
float globalIdentityMatrix[16] = {
    1.0f, 0.0f, 0.0f, 0.0f,
    0.0f, 1.0f, 0.0f, 0.0f,
    0.0f, 0.0f, 1.0f, 0.0f,
    0.0f, 0.0f, 0.0f, 1.0f};
// clang-format on
const char globalEightBlanks[9] = "        ";
// With constinit the build fails if an initialiser needs code at run time, so these are ready
// before the constructor of globalObjects runs.
constinit PhysicsGlobalRecord globalPhysicsRecordsA[2];
constinit PhysicsGlobalRecord globalPhysicsRecordsB[8];
constinit PointerArray<void> globalGridPaths;

namespace {

// Constructed by static initialisation before the entry point runs.
struct GlobalObjects {
    GlobalObjects() { constructGameCore(gameCore); }
    ~GlobalObjects() { destroyGameCore(gameCore); }
} globalObjects;

}  // namespace

int engineMain() {
    platform::fixHeapThresholds();
    // The cores themselves were constructed before engineMain, so their constructors ran without
    // these backends. All four are in place before run starts.
    VideoCore::installGamePlatform();
    InputCore::installGamePlatform();
    SoundCore::installGamePlatform();
    PhysicsCore::installGamePlatform();
    // The game's end waits for the GL driver kDriverEndLimit at most, and
    // its log says what it waits for.
    platform::d3d9::GLContext::watchExit(
        [](const char* line, bool warning) {
            if (warning)
                engineLog().warning("%s", line);
            else
                engineLog().info("%s", line);
            // Flushed line by line, so that the last message is out even if the wait for the
            // driver never comes back.
            engineLog().flush();
        });
    const int code = gameCore.run();
    platform::d3d9::GLContext::setExitCode(code);
    // The game has let its devices go: the GL driver ends here, while the
    // process is whole, not in its exit handlers.
    platform::d3d9::GLContext::endDriver();
    return code;
}
