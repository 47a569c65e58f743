// A library preloaded (LD_PRELOAD) into a program under measurement, to see
// its presented frames from outside: it stands in front of SDL_GL_SwapWindow
// (a window's present) and glFlush (the headless present of our GL backend,
// and of the benchmarks' floor programs) and passes each call on.
//   PRESENT_PROBE_FD=n     each present writes "present <ns> <queries>\n" to
//                          file descriptor n (CLOCK_MONOTONIC nanoseconds;
//                          queries: the window size queries the GL driver
//                          sent the X server so far, through xcb_get_geometry,
//                          which the probe also stands in front of)
//   PRESENT_PROBE_WAITS=1  each line also gives the nanoseconds the
//                          presenting thread has waited so far for a
//                          processor that other work held (the second
//                          figure of /proc/thread-self/schedstat; -1 where
//                          the kernel does not tell): "present <ns>
//                          <queries> <waited>", so a gap between two
//                          presents can be told from a busy machine's
//                          share of it
//   PRESENT_PROBE_FIRST=1  the first present ends the process at once
//                          (exit code 0) after writing its line, so that a
//                          launch is timed to its first presented frame
//   PRESENT_PROBE_PICTURE=file
//                          the first present's picture is written to file
//                          before the call is passed on: "<width> <height>\n"
//                          and the rows of RGBA bytes in GL's order (row 0
//                          first) of the framebuffer bound for drawing: a
//                          framebuffer object's colour picture whole (headless,
//                          the picture the flush presents), the default
//                          framebuffer (a window's back buffer) within the
//                          viewport; a check, not for timed launches
//   PRESENT_PROBE_PICTURES=n
//                          with PRESENT_PROBE_PICTURE, the pictures of the
//                          first n presents, each to file.1 .. file.n, at a
//                          quarter of their width and height (each pixel
//                          the mean of 4 x 4), so that many fit
//   PRESENT_PROBE_DELAY_MS=n
//                          each window present waits n milliseconds first,
//                          so the game runs as slowly as on a slow machine
//   PRESENT_PROBE_PUMPS=folder
//                          the probe also stands in front of SDL_PollEvent,
//                          whose calls read the window's event queue until
//                          it is empty (a frame's read): when folder/ask is
//                          there as a read begins, the probe takes it, makes
//                          folder/waiting and holds the read until
//                          folder/go is there (a minute at most), and makes
//                          folder/pumped once the queue is empty; so an
//                          input made meanwhile is read by that read and
//                          one made after folder/pumped by the next frame's
//                          (the xwindowprobe's "straddle")
// Without PRESENT_PROBE_FD the probe only passes the calls on.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

std::atomic<long long> g_geometryQueries{0};

using GetIntegers = void (*)(unsigned, int*);
using BindFramebuffer = void (*)(unsigned, unsigned);
using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
using AttachmentParameter = void (*)(unsigned, unsigned, unsigned, int*);
using ObjectParameter = void (*)(unsigned, unsigned, int*);
using LevelParameter = void (*)(unsigned, int, unsigned, int*);
constexpr unsigned kViewport = 0x0BA2, kDrawFramebufferBinding = 0x8CA6, kReadFramebufferBinding = 0x8CAA,
                   kReadFramebuffer = 0x8CA8, kPackAlignment = 0x0D05, kRgba = 0x1908, kUnsignedByte = 0x1401,
                   kColorAttachment0 = 0x8CE0, kAttachmentType = 0x8CD0, kAttachmentName = 0x8CD1,
                   kRenderbuffer = 0x8D41, kTexture = 0x1702, kRenderbufferWidth = 0x8D42,
                   kRenderbufferHeight = 0x8D43, kTextureWidth = 0x1000, kTextureHeight = 0x1001;

// The size of the colour picture of a framebuffer object (its first colour
// attachment); false for the default framebuffer or when it has none.
bool attachmentSize(unsigned framebuffer, int& width, int& height) {
    const auto attachment =
        reinterpret_cast<AttachmentParameter>(dlsym(RTLD_DEFAULT, "glGetNamedFramebufferAttachmentParameteriv"));
    const auto renderbuffer =
        reinterpret_cast<ObjectParameter>(dlsym(RTLD_DEFAULT, "glGetNamedRenderbufferParameteriv"));
    const auto level = reinterpret_cast<LevelParameter>(dlsym(RTLD_DEFAULT, "glGetTextureLevelParameteriv"));
    if (framebuffer == 0 || !attachment || !renderbuffer || !level) return false;
    int type = 0, name = 0;
    attachment(framebuffer, kColorAttachment0, kAttachmentType, &type);
    attachment(framebuffer, kColorAttachment0, kAttachmentName, &name);
    if (type == int(kRenderbuffer)) {
        renderbuffer(unsigned(name), kRenderbufferWidth, &width);
        renderbuffer(unsigned(name), kRenderbufferHeight, &height);
    } else if (type == int(kTexture)) {
        level(unsigned(name), 0, kTextureWidth, &width);
        level(unsigned(name), 0, kTextureHeight, &height);
    } else {
        return false;
    }
    return width > 0 && height > 0;
}

// The picture of the framebuffer the frame was drawn into, written to the
// file PRESENT_PROBE_PICTURE names (once, or for each of the first
// PRESENT_PROBE_PICTURES presents to a file of its own).
void writePicture() {
    static int written = 0;
    static const int wanted = [] {
        const char* text = std::getenv("PRESENT_PROBE_PICTURES");
        return text ? std::atoi(text) : 0;
    }();
    const char* named = std::getenv("PRESENT_PROBE_PICTURE");
    if (written >= std::max(wanted, 1) || !named || !*named) return;
    ++written;
    const std::string path = wanted > 0 ? std::string(named) + "." + std::to_string(written) : std::string(named);
    const auto getIntegers = reinterpret_cast<GetIntegers>(dlsym(RTLD_DEFAULT, "glGetIntegerv"));
    const auto bind = reinterpret_cast<BindFramebuffer>(dlsym(RTLD_DEFAULT, "glBindFramebuffer"));
    const auto read = reinterpret_cast<ReadPixels>(dlsym(RTLD_DEFAULT, "glReadPixels"));
    const auto pixelStore = reinterpret_cast<void (*)(unsigned, int)>(dlsym(RTLD_DEFAULT, "glPixelStorei"));
    if (!getIntegers || !bind || !read || !pixelStore) return;
    int viewport[4] = {}, drawn = 0, reading = 0, alignment = 4;
    getIntegers(kViewport, viewport);
    getIntegers(kDrawFramebufferBinding, &drawn);
    getIntegers(kReadFramebufferBinding, &reading);
    getIntegers(kPackAlignment, &alignment);
    // A framebuffer object is read whole; the default one within the viewport.
    if (attachmentSize(unsigned(drawn), viewport[2], viewport[3])) viewport[0] = viewport[1] = 0;
    if (viewport[2] <= 0 || viewport[3] <= 0 || viewport[2] > 16384 || viewport[3] > 16384) return;
    std::vector<unsigned char> pixels(std::size_t(viewport[2]) * std::size_t(viewport[3]) * 4);
    bind(kReadFramebuffer, unsigned(drawn));
    pixelStore(kPackAlignment, 1);
    read(viewport[0], viewport[1], viewport[2], viewport[3], kRgba, kUnsignedByte, pixels.data());
    pixelStore(kPackAlignment, alignment);
    bind(kReadFramebuffer, unsigned(reading));
    if (wanted > 0) {
        const int width = viewport[2] / 4, height = viewport[3] / 4;
        std::vector<unsigned char> small(std::size_t(width) * std::size_t(height) * 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < 4; ++k) {
                    int sum = 0;
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx)
                            sum += pixels[(std::size_t(4 * y + dy) * std::size_t(viewport[2]) + std::size_t(4 * x + dx)) * 4 + k];
                    small[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4 + k] = static_cast<unsigned char>(sum / 16);
                }
        pixels.swap(small);
        viewport[2] = width;
        viewport[3] = height;
    }
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fprintf(file, "%d %d\n", viewport[2], viewport[3]);
        std::fwrite(pixels.data(), 1, pixels.size(), file);
        std::fclose(file);
    }
}

// The nanoseconds the calling thread has waited on a run queue so far, or
// -1 where the kernel keeps no such count.
long long runQueueWait() {
    char text[128] = {};
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY);
    if (fd < 0) return -1;
    const ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    long long running = 0, waiting = 0;
    if (length <= 0 || std::sscanf(text, "%lld %lld", &running, &waiting) != 2) return -1;
    return waiting;
}

void presented() {
    static const int fd = [] {
        const char* text = std::getenv("PRESENT_PROBE_FD");
        return text ? std::atoi(text) : -1;
    }();
    static const bool first = [] {
        const char* text = std::getenv("PRESENT_PROBE_FIRST");
        return text && text[0] == '1';
    }();
    static const bool waits = [] {
        const char* text = std::getenv("PRESENT_PROBE_WAITS");
        return text && text[0] == '1';
    }();
    if (fd < 0) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    char line[96];
    const int length =
        waits ? std::snprintf(line, sizeof line, "present %lld %lld %lld\n", nanoseconds, g_geometryQueries.load(),
                              runQueueWait())
              : std::snprintf(line, sizeof line, "present %lld %lld\n", nanoseconds, g_geometryQueries.load());
    if (length > 0 && write(fd, line, std::size_t(length)) < 0) return;
    if (first) _exit(0);
}

template <class Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

void SDL_GL_SwapWindow(void* window) {
    static const auto swap = next<void (*)(void*)>("SDL_GL_SwapWindow");
    static const long delay = [] {
        const char* text = std::getenv("PRESENT_PROBE_DELAY_MS");
        return text ? std::atol(text) : 0L;
    }();
    if (delay > 0) usleep(useconds_t(delay) * 1000);
    writePicture();
    if (swap) swap(window);
    presented();
}

// The cookie of an X request, as XCB returns it.
struct GeometryCookie {
    unsigned int sequence;
};

GeometryCookie xcb_get_geometry(void* connection, std::uint32_t drawable) {
    static const auto query = next<GeometryCookie (*)(void*, std::uint32_t)>("xcb_get_geometry");
    ++g_geometryQueries;
    return query ? query(connection, drawable) : GeometryCookie{0};
}

int SDL_PollEvent(void* event) {
    static const auto poll = next<int (*)(void*)>("SDL_PollEvent");
    static const std::string folder = [] {
        const char* text = std::getenv("PRESENT_PROBE_PUMPS");
        return std::string(text ? text : "");
    }();
    // Whether the next call begins a read, and whether this read was held.
    static bool beginning = true, held = false;
    if (!poll) return 0;
    if (folder.empty()) return poll(event);
    if (beginning && std::remove((folder + "/ask").c_str()) == 0) {
        held = true;
        if (std::FILE* file = std::fopen((folder + "/waiting").c_str(), "w")) std::fclose(file);
        for (int ms = 0; ms < 60000 && std::remove((folder + "/go").c_str()) != 0; ++ms) usleep(1000);
    }
    const int result = poll(event);
    beginning = result == 0;
    if (beginning && held) {
        held = false;
        if (std::FILE* file = std::fopen((folder + "/pumped").c_str(), "w")) std::fclose(file);
    }
    return result;
}

void glFlush() {
    static const auto flush = next<void (*)()>("glFlush");
    writePicture();
    if (flush) flush();
    presented();
}

}  // extern "C"
