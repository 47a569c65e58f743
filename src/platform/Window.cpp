#include "platform/Window.h"

#include "platform/Display.h"
#include "platform/d3d9/GLContext.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>

#include "platform/dinput8/SdlInput.h"

namespace platform {

namespace {

std::atomic<void (*)()> g_displayLost{nullptr};

// Xlib ends the process when its connection to the display breaks, and no
// handler may return. The game says so and ends at once: the static
// destructors an exit() runs would release the game in no set order and
// reach for the display that is gone.
int onDisplayConnectionLost(Display*) {
    if (void (*handler)() = g_displayLost.load()) handler();
    else std::fputs("The display is gone: the game ends\n", stderr);
    std::_Exit(1);
}

// Set by postWindowClose; the next poll turns it into a close message.
std::atomic<bool> g_closePosted{false};
std::atomic<bool> g_signalsInstalled{false};
// The stop signals received so far (lock-free, so the handler may count).
std::atomic<int> g_stopSignals{0};
// The count the last close message of a stop signal saw (main thread): a
// count beyond it is a stop signal's close still to give.
int g_stopSignalsGiven = 0;
// The handler only counts: it may interrupt any code of any thread (an
// allocation, the release, the exit), so it touches nothing but this
// lock-free word; the next poll turns it into a close message and the
// message loop ends the game.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void onStopSignal(int) { g_stopSignals.fetch_add(1); }

// The clipboard of the process, used while no SDL window is up.
std::string g_processClipboard;
bool g_processHasText = false;
// The SDL window whose clipboard is in use (null: the process buffer).
bool g_sdlClipboard = false;

// The characters of UTF-8 text, one code unit each: a character beyond the
// 16-bit plane (it would need two units) becomes U+FFFD, which shows as a
// box, so that no typed letter is lost without a sign. Malformed sequences
// are dropped.
void basicPlaneCharacters(const char* text, std::u16string& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned lead = *p;
        // Continuation bytes after the lead, and the least code that needs
        // that many (a smaller one is an overlong form).
        int extra = 0;
        std::uint32_t least = 0;
        if (lead >= 0xF0 && lead < 0xF8) {
            extra = 3;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            extra = 2;
            least = 0x800;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            extra = 1;
            least = 0x80;
        } else if (lead >= 0x80) {
            ++p;  // a stray continuation byte or an invalid lead
            continue;
        }
        std::uint32_t code = lead & (0x7Fu >> extra);
        int taken = 1;
        for (; taken <= extra && (p[taken] & 0xC0) == 0x80; ++taken) code = (code << 6) | (p[taken] & 0x3F);
        if (taken <= extra) {  // cut short: the lead alone is dropped
            ++p;
            continue;
        }
        p += taken;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) continue;
        out.push_back(code > 0xFFFF ? u'\uFFFD' : static_cast<char16_t>(code));
    }
}

// The close of stop signals not given yet (one message for those that came
// since the last), else one posted by postWindowClose.
bool takePostedClose(WindowMessage& message) {
    const int signals = g_stopSignals.load();
    const bool stop = signals != g_stopSignalsGiven;
    if (!stop && !g_closePosted.exchange(false)) return false;
    g_stopSignalsGiven = signals;
    message = WindowMessage{};
    message.kind = WindowMessageKind::Close;
    message.stopSignal = stop;
    return true;
}

class HeadlessWindow final : public Window {
public:
    bool create(const char*, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool) override {
        rect_ = {x, y, x + width, y + height};
        exists_ = true;
        return true;
    }
    void destroy() override {
        exists_ = false;
        rect_ = {};
    }
    bool exists() const override { return exists_; }
    void setTitle(const std::string&) override {}
    WindowRect rect() const override { return rect_; }
    bool workArea(WindowRect& area) const override {
        area = {0, 0, 1024, 768};
        return true;
    }
    void showCursor(bool) override {}
    bool pointerPosition(std::int32_t&, std::int32_t&) const override { return false; }
    bool poll(WindowMessage& message) override { return takePostedClose(message); }
    void holdInput(bool) override {}
    WindowBackend backend() const override { return WindowBackend::Headless; }
    void* deviceWindow() const override { return nullptr; }
    bool showsOnDisplay() const override { return false; }

private:
    bool exists_ = false;
    WindowRect rect_;
};

class SdlWindow final : public Window {
public:
    ~SdlWindow() override {
        destroy();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool create(const char* title, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool fullScreen) override {
        if (window_) return true;
        // The driver SDL loads for the GL window stays loaded after the
        // window (see GLContext).
        d3d9::GLContext::keepDriverLoaded();
        if (!(fullScreen && createDesktopFullScreen(title, width, height)))
            createGLWindow(title, x, y, width, height, fullScreen ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_BORDERLESS);
        if (!window_) return false;
        takeInputFocus();
        SDL_StartTextInput();
        g_sdlClipboard = true;
        return true;
    }
    void destroy() override {
        if (!window_) return;
        SDL_StopTextInput();
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        g_sdlClipboard = false;
        pending_.clear();
        windowCloseTranslated_ = false;
        inputHeld_ = false;
    }
    bool exists() const override { return window_ != nullptr; }
    void setTitle(const std::string& title) override {
        if (window_) SDL_SetWindowTitle(window_, title.c_str());
    }
    WindowRect rect() const override {
        WindowRect r;
        if (!window_) return r;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        SDL_GetWindowSize(window_, &w, &h);
        return {x, y, x + w, y + h};
    }
    bool workArea(WindowRect& area) const override {
        SDL_Rect r;
        if (SDL_GetDisplayUsableBounds(0, &r) != 0 && SDL_GetDisplayBounds(0, &r) != 0) return false;
        area = {r.x, r.y, r.x + r.w, r.y + r.h};
        return true;
    }
    void showCursor(bool visible) override { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
    bool pointerPosition(std::int32_t& x, std::int32_t& y) const override {
        if (!window_ || SDL_GetMouseFocus() != window_) return false;
        int px = 0, py = 0;
        SDL_GetMouseState(&px, &py);
        x = px;
        y = py;
        return true;
    }

    bool poll(WindowMessage& message) override {
        if (takePostedClose(message)) return true;
        for (;;) {
            if (!pending_.empty()) {
                message = pending_.front();
                pending_.pop_front();
                return true;
            }
            SDL_Event event;
            if (!SDL_PollEvent(&event)) return false;
            translate(event);
        }
    }
    void holdInput(bool held) override {
        if (held == inputHeld_) return;
        inputHeld_ = held;
        if (held) return;
        // What the display has sent so far comes into SDL's queue, and the
        // player's input among it goes.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
        SDL_FlushEvents(SDL_JOYBUTTONDOWN, SDL_JOYBUTTONUP);
        SDL_FlushEvents(SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLERBUTTONUP);
    }
    WindowBackend backend() const override { return WindowBackend::Sdl; }
    void* deviceWindow() const override {
        return window_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_OPENGL) ? window_ : nullptr;
    }
    bool showsOnDisplay() const override {
        const char* driver = SDL_GetCurrentVideoDriver();
        return window_ && driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
    }

private:
    // A GL window, so the Direct3D layer's GL backend can draw into it; a
    // host without GL still gets a plain window.
    bool createGLWindow(const char* title, int x, int y, int width, int height, Uint32 flags) {
        const char* text = title ? title : "";
        window_ = SDL_CreateWindow(text, x, y, width, height, flags | SDL_WINDOW_OPENGL);
        if (!window_) window_ = SDL_CreateWindow(text, x, y, width, height, flags);
        const char* driver = SDL_GetCurrentVideoDriver();
        if (window_ && driver && std::strcmp(driver, "x11") == 0) XSetIOErrorHandler(onDisplayConnectionLost);
        return window_ != nullptr;
    }

    // The window, shown, takes the keyboard where no window manager gives
    // it: the focus may still name a window closed just before, and then no
    // window gets the keys. SDL gives it itself only where the display
    // announces no window manager (a check window named on the root), which
    // a display may announce with none managing its windows. A window
    // manager gives the focus as it sees fit.
    void takeInputFocus() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
        if (windowManagerRuns(info.info.x11.display)) return;
        SDL_RaiseWindow(window_);
        SDL_SetWindowInputFocus(window_);
    }

    // Whether a window manager runs on the display: it is the one client
    // that redirects the mapping of the root window's children.
    static bool windowManagerRuns(Display* display) {
        XWindowAttributes root;
        return XGetWindowAttributes(display, DefaultRootWindow(display), &root) &&
               (root.all_event_masks & SubstructureRedirectMask) != 0;
    }

    // Whether the display offers a mode of this size.
    static bool hasMode(int width, int height) {
        for (int i = 0, count = SDL_GetNumDisplayModes(0); i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(0, i, &mode) == 0 && mode.w == width && mode.h == height) return true;
        }
        return false;
    }

    // A full screen of the desktop's own size on an X display: no display
    // mode changes, so a borderless window over the display, marked full
    // screen for the window manager before it is mapped (as the window
    // manager's protocol has it), is the whole of it. SDL's full-screen
    // window asks the window manager again once mapped and waits up to
    // 0.1 s for the answer, which never comes without a window manager, nor
    // with one when the window already covers the display. A size the
    // display has no mode for gets the same window: SDL's full screen would
    // switch to the nearest mode and report its size, while the window
    // stayed at the size asked for where no window manager resizes it, so
    // the picture scaled to the reported size showed only in part. The
    // picture is scaled to the desktop's size instead. False (nothing made)
    // elsewhere: SDL's full screen then changes the mode as asked.
    bool createDesktopFullScreen(const char* title, std::int32_t width, std::int32_t height) {
        const char* driver = SDL_GetCurrentVideoDriver();
        SDL_DisplayMode desktop{};
        SDL_Rect bounds{};
        if (!driver || std::strcmp(driver, "x11") != 0 || SDL_GetDesktopDisplayMode(0, &desktop) != 0 ||
            SDL_GetDisplayBounds(0, &bounds) != 0 ||
            ((desktop.w != width || desktop.h != height) && hasMode(width, height)))
            return false;
        if (!createGLWindow(title, bounds.x, bounds.y, bounds.w, bounds.h, SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN))
            return false;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11) {
            Display* display = info.info.x11.display;
            const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
            const Atom fullScreenState = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
            XChangeProperty(display, info.info.x11.window, state, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&fullScreenState), 1);
        }
        SDL_ShowWindow(window_);
        return true;
    }

    void push(WindowMessageKind kind, bool active = false, char16_t character = 0) {
        WindowMessage m;
        m.kind = kind;
        m.active = active;
        m.character = character;
        pending_.push_back(m);
    }

    // The player's acts: keys, text, mouse buttons, the wheel, joystick and
    // controller buttons (not the pointer's motion, nor a device's coming
    // and going).
    static bool playerInput(const SDL_Event& event) {
        switch (event.type) {
        case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTEDITING: case SDL_TEXTINPUT:
        case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
        case SDL_JOYBUTTONDOWN: case SDL_JOYBUTTONUP:
        case SDL_CONTROLLERBUTTONDOWN: case SDL_CONTROLLERBUTTONUP: return true;
        default: return false;
        }
    }

    void translate(const SDL_Event& event) {
        // Dropped before anything sees it, as though it never came.
        if (inputHeld_ && playerInput(event)) return;
        // Input and focus events go to the input devices too: this queue
        // is the one SDL event queue, read only here.
        dinput8::onSdlEvent(&event);
        // SDL follows the close request of its last window with a quit event:
        // both are the player's one request, so that quit adds no close.
        const bool afterWindowClose = windowCloseTranslated_;
        windowCloseTranslated_ = false;
        switch (event.type) {
        case SDL_QUIT:
            if (!afterWindowClose) push(WindowMessageKind::Close);
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                push(WindowMessageKind::Close);
                windowCloseTranslated_ = true;
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED: push(WindowMessageKind::Activate, true); break;
            case SDL_WINDOWEVENT_FOCUS_LOST: push(WindowMessageKind::Activate, false); break;
            default: break;
            }
            break;
        case SDL_DISPLAYEVENT: push(WindowMessageKind::DisplayChange); break;
        case SDL_MOUSEMOTION:
            // A held mouse (relative mode) moves no pointer.
            if (!SDL_GetRelativeMouseMode()) {
                WindowMessage m;
                m.kind = WindowMessageKind::PointerMove;
                m.x = event.motion.x;
                m.y = event.motion.y;
                pending_.push_back(m);
            }
            break;
        case SDL_TEXTINPUT: {
            std::u16string wide;
            basicPlaneCharacters(event.text.text, wide);
            for (char16_t c : wide) push(WindowMessageKind::Character, false, c);
            break;
        }
        default: break;
        }
    }

    SDL_Window* window_ = nullptr;
    std::deque<WindowMessage> pending_;
    // The last event translated was a window's close request.
    bool windowCloseTranslated_ = false;
    bool inputHeld_ = false;  // holdInput
};

}  // namespace

WindowRect fittedArea(std::int32_t pictureWidth, std::int32_t pictureHeight, std::int32_t windowWidth,
                      std::int32_t windowHeight) {
    WindowRect area;
    area.right = windowWidth;
    area.bottom = windowHeight;
    if (pictureWidth <= 0 || pictureHeight <= 0 || windowWidth <= 0 || windowHeight <= 0) return area;
    // Compared in whole numbers: a picture of the window's aspect fills it.
    const std::int64_t wide = std::int64_t(windowWidth) * pictureHeight, tall = std::int64_t(windowHeight) * pictureWidth;
    if (wide > tall) {
        const auto width = static_cast<std::int32_t>((tall + pictureHeight / 2) / pictureHeight);
        area.left = (windowWidth - width) / 2;
        area.right = area.left + width;
    } else if (wide < tall) {
        const auto height = static_cast<std::int32_t>((wide + pictureWidth / 2) / pictureWidth);
        area.top = (windowHeight - height) / 2;
        area.bottom = area.top + height;
    }
    return area;
}

std::unique_ptr<Window> createHeadlessWindow() { return std::make_unique<HeadlessWindow>(); }

std::unique_ptr<Window> createWindow() {
    const bool opened = openVideoSubsystem();
    // The window holds the video subsystem now (when it could open it).
    releaseDisplayQuery();
    if (!opened) return createHeadlessWindow();
    return std::make_unique<SdlWindow>();
}

void installStopSignals() {
    if (g_signalsInstalled.exchange(true)) return;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void setDisplayLostHandler(void (*handler)()) { g_displayLost.store(handler); }

void postWindowClose() { g_closePosted.store(true); }

int stopSignalCount() { return g_stopSignals.load(); }

void resetStopSignalCount() {
    g_stopSignals.store(0);
    g_stopSignalsGiven = 0;
}

bool getClipboardText(std::string& text) {
    if (g_sdlClipboard) {
        if (!SDL_HasClipboardText()) return false;
        char* owned = SDL_GetClipboardText();
        if (!owned) return false;
        text = owned;
        SDL_free(owned);
        return true;
    }
    if (!g_processHasText) return false;
    text = g_processClipboard;
    return true;
}

bool setClipboardText(const std::string& text) {
    if (g_sdlClipboard) return SDL_SetClipboardText(text.c_str()) == 0;
    g_processClipboard = text;
    g_processHasText = true;
    return true;
}

}  // namespace platform
