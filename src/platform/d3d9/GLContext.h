// The OpenGL 4.5 compatibility-profile context a GL device draws with:
// either a surfaceless EGL context (headless; the device draws into its own
// framebuffers) or the context of an SDL window, whose default framebuffer
// receives the back buffer at Present. The EGL display is opened once per
// process and kept until endDriver, which leaves the driver loaded (closing
// it would unload a driver that still holds memory). Main thread only.
#pragma once

#include <chrono>
#include <string>

namespace platform::d3d9 {

class GLContext {
public:
    // Opens the process's surfaceless display, which keeps the GL driver
    // loaded from then on: a GL window's video closing would otherwise
    // unload a driver that still holds memory.
    static void keepDriverLoaded();
    // How long the game's end waits for the GL driver, in all: its steps
    // that can wait for the driver's threads (a context's end, the window's,
    // the video's close, the display's end) share it, from the first.
    static constexpr std::chrono::seconds kDriverEndLimit{10};
    // Where the exit's lines about the driver go (the game's log; null:
    // nowhere): a line whole, without its end, and whether it warns.
    using ExitLine = void (*)(const char* line, bool warning);
    // The process's end from here bounds its waits for the driver
    // (awaitDriver): called once by the game's entry, not by a test that
    // releases a game and goes on. Where the limit passes, the process ends
    // with the code setExitCode gave last (0 without one).
    static void watchExit(ExitLine line);
    static void setExitCode(int exitCode);
    // The exit's lines go nowhere from here (the log they went to goes).
    static void dropExitLine();
    // Called before each step of the game's end that can wait for the
    // driver's threads; step names it ("the window's end"). It logs what it
    // waits for and gives the driver's shader cache writers, which run at
    // the lowest priority, the calling thread's priority where the host
    // allows it (where it does not, that is logged once: the limit alone
    // bounds the wait then). Once the process's end is watched (watchExit),
    // the first step starts the limit: where it passes before the driver
    // has ended (endDriver), the step that held it is logged and the
    // process ends with the exit code, without its exit handlers (the
    // driver's would wait for it as well).
    static void awaitDriver(const char* step);
    // Ends the surfaceless display, and with it the driver's screen, once
    // every context is gone and before the process ends (a step of
    // awaitDriver); no context opens after it. The rest of the process's
    // end is its own: the limit no longer holds there.
    static void endDriver();

    ~GLContext();
    // window: an SDL window created with GL, or null for a surfaceless
    // context. False with why set when the host gives no GL 4.5.
    bool open(void* window, std::string& why);
    // Makes this context current when another one is.
    void makeCurrent();
    bool hasWindow() const { return window_ != nullptr; }
    // The window's drawable size in pixels (0 without a window).
    void windowSize(int& width, int& height) const;
    // Waits for this many display refreshes at each swap of a window
    // (0: none).
    void setSwapInterval(int interval);
    // Shows the default framebuffer (window) or only flushes (headless),
    // then waits while more than kFramesInFlight frames are unfinished.
    void swap();

    static constexpr int kFramesInFlight = 2;

private:
    void* frameFences_[kFramesInFlight] = {};  // the unfinished frames' fences, oldest first
    int framesInFlight_ = 0;
    void* window_ = nullptr;
    void* sdlContext_ = nullptr;
    void* eglContext_ = nullptr;
    int swapInterval_ = -1;
};

// A surfaceless context of the process's display with the device's version
// and profile, current on the thread that opened it until it goes: for a
// thread of its own that has the driver compile code (GLMakers.h). Any
// thread; opened only while the driver is not ended.
class GLThreadContext {
public:
    ~GLThreadContext();
    // False with why set when the display or the context cannot be had.
    bool open(std::string& why);

private:
    void* eglContext_ = nullptr;
};

}  // namespace platform::d3d9
