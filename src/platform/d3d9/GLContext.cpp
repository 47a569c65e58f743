#include "platform/d3d9/GLContext.h"
#include "platform/d3d9/D3D9.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace platform::d3d9 {

namespace {

const void* g_current = nullptr;  // the context made current last
// The surfaceless context hostGLStack asked with, current nowhere, until a
// surfaceless GLContext takes it (or a window's context makes it useless).
EGLContext g_spare = EGL_NO_CONTEXT;

const EGLint kContextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                     EGL_NONE};

// The process's surfaceless EGL display, opened on first use and ended by
// GLContext::endDriver.
EGLDisplay g_display = EGL_NO_DISPLAY;
bool g_ended = false;

EGLDisplay eglDisplay(std::string& why) {
    EGLDisplay& display = g_display;
    static bool tried = false;
    static std::string failure;
    if (g_ended) {
        why = "the GL driver was ended";
        return EGL_NO_DISPLAY;
    }
    if (tried) {
        why = failure;
        return display;
    }
    tried = true;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay candidate = getPlatformDisplay
                               ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                               : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (candidate == EGL_NO_DISPLAY || !eglInitialize(candidate, &major, &minor)) {
        char line[96];
        std::snprintf(line, sizeof line, "no surfaceless EGL display (EGL error 0x%X)", unsigned(eglGetError()));
        failure = why = line;
        return EGL_NO_DISPLAY;
    }
    display = candidate;
    return display;
}

// Makes a surfaceless context of the display current on the calling
// thread: context, or a new one with the device's version and profile when
// it is none. False with why set; context holds what there is to destroy.
bool currentSurfaceless(EGLDisplay display, EGLContext& context, std::string& why) {
    if (!eglBindAPI(EGL_OPENGL_API)) {
        why = "EGL has no desktop OpenGL";
        return false;
    }
    if (context == EGL_NO_CONTEXT)
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kContextAttributes);
    if (context == EGL_NO_CONTEXT) {
        char line[96];
        std::snprintf(line, sizeof line, "no OpenGL 4.5 EGL context (EGL error 0x%X)", unsigned(eglGetError()));
        why = line;
        return false;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        why = "the surfaceless EGL context cannot be made current";
        return false;
    }
    return true;
}

// A window draws with a context of its own: the asking context goes.
void dropSpare() {
    if (g_spare == EGL_NO_CONTEXT) return;
    std::string why;
    eglDestroyContext(eglDisplay(why), g_spare);
    g_spare = EGL_NO_CONTEXT;
}

}  // namespace

bool isSoftwareRenderer(std::string_view renderer) {
    std::string text(renderer);
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Mesa's CPU rasterisers name themselves in GL_RENDERER.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (text.find(name) != std::string::npos) return true;
    return false;
}

const GLStack& hostGLStack() {
    static const GLStack stack = [] {
        GLStack found;
        std::string why;
        EGLDisplay display = eglDisplay(why);
        if (display == EGL_NO_DISPLAY) return found;
        // Mesa's EGL names the display's driver without a context: a game in
        // a window, which draws with a context of its own, then makes none
        // here only to ask.
        const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
        using DriverName = const char* (*)(EGLDisplay);
        const auto driverName = extensions && std::strstr(extensions, "EGL_MESA_query_driver")
                                    ? reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"))
                                    : nullptr;
        if (const char* name = driverName ? driverName(display) : nullptr; name && *name) {
            const char* vendor = eglQueryString(display, EGL_VENDOR);
            found.vendor = vendor ? vendor : "";
            found.renderer = name;
            found.available = true;
            found.software = isSoftwareRenderer(found.renderer);
            return found;
        }
        // Asked on a thread of its own, so the caller's current context (EGL
        // or a window's) stays as it is. The context is the one a surfaceless
        // device asks for; it is kept for the first such device (open), so
        // asking costs no context of its own when the game draws headless.
        std::thread asking([&] {
            if (!eglBindAPI(EGL_OPENGL_API)) return;
            EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, kContextAttributes);
            const bool deviceContext = context != EGL_NO_CONTEXT;
            // A host without GL 4.5 still names its renderer.
            if (!deviceContext) context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
            if (context == EGL_NO_CONTEXT) return;
            bool asked = false;
            if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                auto text = [](GLenum name) {
                    const auto* value = reinterpret_cast<const char*>(glGetString(name));
                    return std::string(value ? value : "");
                };
                found.vendor = text(GL_VENDOR);
                found.renderer = text(GL_RENDERER);
                found.version = text(GL_VERSION);
                found.available = !found.renderer.empty();
                found.software = isSoftwareRenderer(found.renderer);
                asked = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            if (deviceContext && asked && g_spare == EGL_NO_CONTEXT)
                g_spare = context;
            else
                eglDestroyContext(display, context);
            eglReleaseThread();
        });
        asking.join();
        return found;
    }();
    return stack;
}

void GLContext::keepDriverLoaded() {
    std::string unused;
    eglDisplay(unused);
}

namespace {

// The driver writes its shader disk cache from threads it runs at the
// lowest priority ("<program>:disk$<n>", nice 19): on a machine kept busy
// they get next to no processor time, and the driver's end, which waits for
// their writes, held the game's exit for minutes. The game draws no more
// frames by then: the writers are given the priority of the calling
// thread, where the system allows it. The writers the system kept as they
// were (a player without the right to raise a thread's priority): 0 where
// every one was raised or there was none.
int raiseCacheWriters() {
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (errno != 0) return 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    int kept = 0;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || !end || *end) continue;
        char path[64], name[32] = {};
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", tid);
        FILE* comm = std::fopen(path, "r");
        if (!comm) continue;
        const bool read = std::fgets(name, sizeof name, comm) != nullptr;
        std::fclose(comm);
        if (!read || !std::strstr(name, "disk$")) continue;
        errno = 0;
        const int theirs = getpriority(PRIO_PROCESS, id_t(tid));
        if (errno == 0 && theirs <= own) continue;
        if (setpriority(PRIO_PROCESS, id_t(tid), own) != 0) ++kept;
    }
    closedir(tasks);
    return kept;
}

// The watch over the process's end (GLContext::watchExit). Its lock lives
// as long as the process: the watch may still run while the exit handlers
// destroy the globals.
struct ExitWatch {
    std::mutex lock;
    GLContext::ExitLine line = nullptr;
    int exitCode = 0;
    bool watched = false;
    bool started = false;
    bool writersReported = false;
    bool ended = false;  // the driver has ended (endDriver)
    const char* step = "";
};
ExitWatch& exitWatch() {
    static ExitWatch* watch = new ExitWatch;
    return *watch;
}

void exitLine(bool warning, const char* format, ...) __attribute__((format(printf, 2, 3)));
void exitLine(bool warning, const char* format, ...) {
    char text[320];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    ExitWatch& watch = exitWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    if (watch.line) watch.line(text, warning);
}

}  // namespace

void GLContext::watchExit(ExitLine line) {
    ExitWatch& watch = exitWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.line = line;
    watch.watched = true;
}

void GLContext::dropExitLine() {
    ExitWatch& watch = exitWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.line = nullptr;
}

void GLContext::setExitCode(int exitCode) {
    ExitWatch& watch = exitWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.exitCode = exitCode;
}

void GLContext::awaitDriver(const char* step) {
    ExitWatch& watch = exitWatch();
    const long long limit = kDriverEndLimit.count();
    bool start = false, report = false;
    {
        std::lock_guard<std::mutex> guard(watch.lock);
        watch.step = step;
        start = watch.watched && !watch.started;
        if (start) watch.started = true;
    }
    if (start) {
        std::thread([limit] {
            std::this_thread::sleep_for(kDriverEndLimit);
            ExitWatch& watch = exitWatch();
            std::lock_guard<std::mutex> guard(watch.lock);
            if (watch.ended) return;
            char text[320];
            std::snprintf(text, sizeof text,
                          "Exit: the GL driver did not end within %lld s (at %s): the game ends without waiting "
                          "for it",
                          limit, watch.step);
            if (watch.line)
                watch.line(text, true);
            else
                std::fprintf(stderr, "%s\n", text);
            // The driver's shader cache writers got no processor time: the
            // programs they still hold are compiled again at a later launch.
            std::fflush(nullptr);
            std::_Exit(watch.exitCode);
        }).detach();
    }
    exitLine(false, "Exit: %s waits for the GL driver's threads (its shader cache writers), %lld s at most from the "
             "first such wait",
             step, limit);
    if (raiseCacheWriters() > 0) {
        std::lock_guard<std::mutex> guard(watch.lock);
        report = !watch.writersReported;
        watch.writersReported = true;
    }
    if (report)
        exitLine(true, "Exit: the GL driver's shader cache writers keep their low priority (the system refuses to "
                 "raise it): only the %lld s limit bounds the wait for them",
                 limit);
}

void GLContext::endDriver() {
    if (!g_ended && g_display != EGL_NO_DISPLAY) {
        // The driver's files stay mapped after its display ends, as they
        // did when the process ended with the display open: what it still
        // holds keeps the frames that name where it was taken.
        dl_iterate_phdr(
            [](dl_phdr_info* info, std::size_t, void*) {
                const char* name = info->dlpi_name;
                const std::size_t length = name ? std::strlen(name) : 0;
                if (length > 7 && std::strcmp(name + length - 7, "_dri.so") == 0)
                    dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                return 0;
            },
            nullptr);
        dropSpare();
        eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        // Ending the display ends the driver's screen: it writes every
        // program it compiled into its shader disk cache and joins its
        // threads before it returns. Left to the process's exit, the
        // driver's exit handlers stop its cache writers first, and the
        // programs still queued for writing are dropped: a later launch
        // compiled them again.
        awaitDriver("the GL driver's display end");
        eglTerminate(g_display);
        eglReleaseThread();
        g_display = EGL_NO_DISPLAY;
    }
    g_ended = true;
    // Every display of the driver has ended (the window's with its video):
    // what is left of the exit is the process's own, which the watch lets
    // run to its end.
    ExitWatch& watch = exitWatch();
    std::lock_guard<std::mutex> guard(watch.lock);
    watch.ended = true;
}

GLContext::~GLContext() {
    if (g_current == this) g_current = nullptr;
    if (framesInFlight_ > 0) {
        makeCurrent();
        for (int i = 0; i < framesInFlight_; ++i) glDeleteSync(static_cast<GLsync>(frameFences_[i]));
    }
    if (sdlContext_) {
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(sdlContext_));
    }
    if (eglContext_) {
        std::string why;
        EGLDisplay display = eglDisplay(why);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, static_cast<EGLContext>(eglContext_));
    }
}

bool GLContext::open(void* window, std::string& why) {
    if (window) {
        auto* sdlWindow = static_cast<SDL_Window*>(window);
        if (!(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_OPENGL)) {
            why = "the device window was not created for OpenGL";
            return false;
        }
        keepDriverLoaded();
        dropSpare();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GLContext context = SDL_GL_CreateContext(sdlWindow);
        if (!context) {
            why = std::string("no OpenGL 4.5 context for the window: ") + SDL_GetError();
            return false;
        }
        window_ = window;
        sdlContext_ = context;
        g_current = this;
        return true;
    }
    EGLDisplay display = eglDisplay(why);
    if (display == EGL_NO_DISPLAY) return false;
    EGLContext context = g_spare;
    g_spare = EGL_NO_CONTEXT;
    const bool current = currentSurfaceless(display, context, why);
    eglContext_ = context;
    if (!current) return false;
    g_current = this;
    return true;
}

void GLContext::makeCurrent() {
    if (g_current == this) return;
    if (sdlContext_) {
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_), static_cast<SDL_GLContext>(sdlContext_));
    } else if (eglContext_) {
        std::string why;
        eglMakeCurrent(eglDisplay(why), EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(eglContext_));
    }
    g_current = this;
}

void GLContext::windowSize(int& width, int& height) const {
    width = height = 0;
    if (window_) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window_), &width, &height);
}

void GLContext::setSwapInterval(int interval) {
    if (!window_ || interval == swapInterval_) return;
    makeCurrent();
    // A host that cannot wait (or not that long) presents at once.
    if (SDL_GL_SetSwapInterval(interval) != 0) SDL_GL_SetSwapInterval(0);
    swapInterval_ = interval;
}

void GLContext::swap() {
    if (window_)
        SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_));
    else
        glFlush();
    // At most kFramesInFlight frames wait in the driver: the oldest is
    // waited for before another is added. Headless nothing else holds the
    // game back, and a software rasteriser short of processor time would
    // queue frame after frame, each holding its commands and data.
    if (framesInFlight_ == kFramesInFlight) {
        auto oldest = static_cast<GLsync>(frameFences_[0]);
        // A frame that is not done in 10 s is let go: the game goes on.
        glClientWaitSync(oldest, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10) * 1000 * 1000 * 1000);
        glDeleteSync(oldest);
        for (int i = 1; i < framesInFlight_; ++i) frameFences_[i - 1] = frameFences_[i];
        --framesInFlight_;
    }
    if (GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) frameFences_[framesInFlight_++] = fence;
}

GLThreadContext::~GLThreadContext() {
    if (!eglContext_) return;
    eglMakeCurrent(g_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(g_display, static_cast<EGLContext>(eglContext_));
    eglReleaseThread();
}

bool GLThreadContext::open(std::string& why) {
    // The display was opened by the device's context on the main thread:
    // it is read here, never opened or ended.
    EGLDisplay display = g_display;
    if (display == EGL_NO_DISPLAY || g_ended) {
        why = "no surfaceless EGL display";
        return false;
    }
    EGLContext context = EGL_NO_CONTEXT;
    const bool current = currentSurfaceless(display, context, why);
    eglContext_ = context;
    return current;
}

}  // namespace platform::d3d9
