// The end-to-end window test's view of the X display, from outside the game:
//
//   xwindowprobe find TITLE SECONDS
//       waits for a mapped window titled TITLE and prints
//       "window ID X Y WIDTH HEIGHT" (position on the screen) and
//       "screen WIDTH HEIGHT"
//   xwindowprobe shot FILE X Y WIDTH HEIGHT
//       takes a screenshot of the whole screen, writes it to FILE (binary
//       PPM) and prints what the given area holds:
//       "area PIXELS NONBLACK COLOURS", "mean R G B" and "centre R G B"
//       (the colour at the area's centre) and "red N" (how many of its pixels
//       are a strong red) and "pointer X Y N" (where the tip of the game's
//       pointer, its pink arrow, stands on the screen: the topmost, then
//       leftmost pixel of its pink inside the area, and how many pixels
//       show that pink) or "pointer none", and "white N" (how many of its
//       pixels are near white, every channel 200 or more: the menu's and
//       the subtitles' letters)
//   xwindowprobe differ FILE1 FILE2 X Y WIDTH HEIGHT
//       compares the given area of two screenshots of shot and prints
//       "differ N PIXELS MEAN": how many of its pixels differ by more than
//       2 in a channel, and the mean difference of a channel over the area
//       in thousandths
//   xwindowprobe tip X Y WIDTH HEIGHT
//       prints the "pointer" line of shot for the given area of the screen
//       alone, read without a file or the other figures: quick enough to
//       look for the pointer many times a second
//   xwindowprobe flat X Y WIDTH HEIGHT FILE
//       reads the given area of the screen alone and prints "flat N PIXELS
//       R G B": its most common colour and how many of its pixels lie
//       within 8 of it in every channel (a view filled by one flat face
//       shows as most of the area); where that is half the area or more
//       the area is written to FILE (binary PPM) to be looked at
//   xwindowprobe workarea X Y WIDTH HEIGHT
//       sets the desktop's work area (_NET_WORKAREA on the root window) as a
//       desktop with panels does
//   xwindowprobe close ID
//       sends the window manager's close request (WM_DELETE_WINDOW) to the
//       window, as a player's click on the close box does
//   xwindowprobe key ID KEYSYM
//       gives the window the keyboard focus and presses and releases the
//       key (an X keysym name such as "Prior") through the XTEST extension,
//       as the player's keyboard does; "Alt_L+F4" holds the keys before the
//       last one down while the last one is pressed
//   xwindowprobe hold ID KEYSYM SECONDS
//       as key, the (last) key held down for SECONDS before its release
//   xwindowprobe down ID KEYSYM
//   xwindowprobe up ID KEYSYM
//       as key, the key only pressed (left down) or only released: a key
//       held while the game runs on, as long as the driver waits;
//       "Button1" to "Button3" press or release that mouse button where
//       the pointer is
//   xwindowprobe click ID BUTTON
//       moves the pointer to the window's centre and presses and releases
//       the mouse button (1 left, 2 middle, 3 right) through XTEST
//   xwindowprobe move ID X Y
//       moves the pointer to X, Y of the window through XTEST
//   xwindowprobe press ID BUTTON [SECONDS]
//       presses and releases the mouse button where the pointer is; with
//       SECONDS, the button held down that long before its release
//   xwindowprobe straddle ID BUTTON FOLDER
//       presses and releases the mouse button where the pointer is, the
//       press just before one of the game's reads of its event queue and
//       the release just after it: the game's present probe
//       (PresentProbe.cpp, PRESENT_PROBE_PUMPS=FOLDER) holds that read
//       until the press is made and tells when it is done
//   xwindowprobe nudge ID DX DY
//       moves the pointer by DX, DY through XTEST relative motion, in steps
//       of at most 20 pixels 10 ms apart (a game reading buffered mouse
//       motion once a frame loses none), as a player's mouse moves a
//       game's own cursor
//   xwindowprobe where
//       prints "at X Y", where the pointer stands on the screen
//   xwindowprobe type ID TEXT
//       gives the window the keyboard focus and presses and releases the
//       key of each letter or digit of TEXT in turn
//   xwindowprobe letters ID TEXT
//       as type, for any letters of the UTF-8 TEXT: each is typed on a key
//       the keyboard does not use, given the letter's keysym (as a keyboard
//       of the player's language has it) a second before the first press
//   xwindowprobe unfocus
//       leaves the keyboard focus on no window, as it stays where a window
//       that held it closed and no window manager gives it to another
//   xwindowprobe closed
//       maps a window of its own, gives it the keyboard focus as SDL gives
//       its windows (reverting to no window) and destroys it: the focus is
//       left as another program's window leaves it when it closes
//   xwindowprobe announce
//       announces a window manager on the display that manages nothing: a
//       window of its own named on the root window and on itself as the
//       window manager's check window (_NET_SUPPORTING_WM_CHECK), with no
//       client redirecting the root's children; prints "announced" and
//       keeps the window until it is stopped
//   xwindowprobe focus
//       prints "focus ID", the window that has the keyboard focus (0: none)
//   xwindowprobe send KEYSYM
//       presses and releases the key through XTEST without giving any
//       window the focus
//
// The display is the one DISPLAY names. Exit code 0 on success, 1 on a
// failure (reported on stderr), 2 on bad arguments.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// A window may vanish while the tree is walked: such errors are no failure.
int ignoreError(Display*, XErrorEvent*) { return 0; }

int fail(const char* what) {
    std::fprintf(stderr, "xwindowprobe: %s\n", what);
    return 1;
}

// The window's title: _NET_WM_NAME (UTF-8) if set, else WM_NAME.
std::string titleOf(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == utf8 && format == 8) title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        if (!title.empty()) return title;
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Depth-first search of the tree under `window` for a mapped window with
// the title (without a window manager the game's window is a child of the
// root; with one it sits inside a frame).
Window findTitled(Display* display, Window window, const std::string& title) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        titleOf(display, window) == title)
        return window;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) found = findTitled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

int find(Display* display, const std::string& title, double seconds) {
    const Window root = DefaultRootWindow(display);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        XSync(display, False);
        if (const Window window = findTitled(display, root, title)) {
            XWindowAttributes attributes;
            int x = 0, y = 0;
            Window child = 0;
            if (!XGetWindowAttributes(display, window, &attributes) ||
                !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
                return fail("the window vanished while it was measured");
            std::printf("window %lu %d %d %d %d\n", static_cast<unsigned long>(window), x, y, attributes.width,
                        attributes.height);
            std::printf("screen %d %d\n", DisplayWidth(display, DefaultScreen(display)),
                        DisplayHeight(display, DefaultScreen(display)));
            return 0;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "xwindowprobe: no mapped window titled [%s]\n", title.c_str());
    return 1;
}

// One channel of a pixel scaled to 0..255 from its mask.
unsigned channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long top = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / top);
}

// The pointer's pink (255, 80, 200).
bool isPointerPink(unsigned r, unsigned g, unsigned b) { return r > 210 && g < 140 && b > 150 && b < 245; }

int shot(Display* display, const char* file, int ax, int ay, int aw, int ah) {
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) return fail("the screen cannot be read");
    std::FILE* out = std::fopen(file, "wb");
    if (!out) {
        XDestroyImage(image);
        return fail("the screenshot file cannot be written");
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::uint64_t pixels = 0, nonBlack = 0, red = 0, white = 0, sum[3] = {0, 0, 0};
    std::set<std::uint32_t> colours;
    std::uint32_t centre = 0;
    int tipX = -1, tipY = -1;
    std::uint64_t pink = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned rgb[3] = {channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                                     channel(pixel, image->blue_mask)};
            const unsigned char bytes[3] = {static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                                            static_cast<unsigned char>(rgb[2])};
            std::fwrite(bytes, 1, 3, out);
            if (x < ax || y < ay || x >= ax + aw || y >= ay + ah) continue;
            const std::uint32_t packed = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
            if (x == ax + aw / 2 && y == ay + ah / 2) centre = packed;
            ++pixels;
            if (rgb[0] | rgb[1] | rgb[2]) ++nonBlack;
            // The demo's crates are painted a strong red nothing else shows;
            // lit by the harbour's light set it shows at about half strength.
            if (rgb[0] > 60 && rgb[0] > 2 * (rgb[1] + rgb[2])) ++red;
            if (rgb[0] >= 200 && rgb[1] >= 200 && rgb[2] >= 200) ++white;
            // The rows are read from the top: the first pink pixel is the tip.
            if (isPointerPink(rgb[0], rgb[1], rgb[2])) {
                if (!pink++) {
                    tipX = x;
                    tipY = y;
                }
            }
            for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
            if (colours.size() < 65536) colours.insert(packed);
        }
    }
    XDestroyImage(image);
    if (std::fclose(out) != 0) return fail("the screenshot file cannot be written");
    std::printf("area %llu %llu %zu\n", static_cast<unsigned long long>(pixels),
                static_cast<unsigned long long>(nonBlack), colours.size());
    const std::uint64_t n = pixels ? pixels : 1;
    std::printf("mean %llu %llu %llu\n", static_cast<unsigned long long>(sum[0] / n),
                static_cast<unsigned long long>(sum[1] / n), static_cast<unsigned long long>(sum[2] / n));
    std::printf("centre %u %u %u\n", centre >> 16, centre >> 8 & 255, centre & 255);
    std::printf("red %llu\n", static_cast<unsigned long long>(red));
    if (pink)
        std::printf("pointer %d %d %llu\n", tipX, tipY, static_cast<unsigned long long>(pink));
    else
        std::printf("pointer none\n");
    std::printf("white %llu\n", static_cast<unsigned long long>(white));
    return 0;
}

// A binary PPM of shot: its size and its pixels (three bytes each).
bool readShot(const char* file, int& width, int& height, std::vector<unsigned char>& bytes) {
    std::FILE* in = std::fopen(file, "rb");
    if (!in) return false;
    int maximum = 0;
    const bool header = std::fscanf(in, "P6 %d %d %d", &width, &height, &maximum) == 3 && std::fgetc(in) != EOF &&
                        width > 0 && height > 0 && maximum == 255;
    if (header) bytes.resize(std::size_t(width) * std::size_t(height) * 3);
    const bool read = header && std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    return read;
}

int differ(const char* first, const char* second, int ax, int ay, int aw, int ah) {
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<unsigned char> a, b;
    if (!readShot(first, w1, h1, a) || !readShot(second, w2, h2, b)) return fail("a screenshot cannot be read");
    if (w1 != w2 || h1 != h2) return fail("the screenshots differ in size");
    const int left = std::max(ax, 0), top = std::max(ay, 0);
    const int right = std::min(ax + aw, w1), bottom = std::min(ay + ah, h1);
    if (right <= left || bottom <= top) return fail("the area lies off the screenshots");
    std::uint64_t pixels = 0, differing = 0, total = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const std::size_t at = (std::size_t(y) * std::size_t(w1) + std::size_t(x)) * 3;
            int most = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(int(a[at + c]) - int(b[at + c]));
                most = std::max(most, d);
                total += std::uint64_t(d);
            }
            ++pixels;
            if (most > 2) ++differing;
        }
    std::printf("differ %llu %llu %llu\n", static_cast<unsigned long long>(differing),
                static_cast<unsigned long long>(pixels),
                static_cast<unsigned long long>(total * 1000 / (pixels * 3)));
    return 0;
}

int tip(Display* display, int ax, int ay, int aw, int ah) {
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const int left = std::max(ax, 0), top = std::max(ay, 0);
    const int right = std::min(ax + aw, width), bottom = std::min(ay + ah, height);
    if (right <= left || bottom <= top) return fail("the area lies off the screen");
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), left, top, unsigned(right - left), unsigned(bottom - top),
                  AllPlanes, ZPixmap);
    if (!image) return fail("the screen cannot be read");
    int tipX = -1, tipY = -1;
    std::uint64_t pink = 0;
    for (int y = 0; y < bottom - top; ++y)
        for (int x = 0; x < right - left; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (isPointerPink(channel(pixel, image->red_mask), channel(pixel, image->green_mask),
                              channel(pixel, image->blue_mask)) &&
                !pink++) {
                tipX = left + x;
                tipY = top + y;
            }
        }
    XDestroyImage(image);
    if (pink)
        std::printf("pointer %d %d %llu\n", tipX, tipY, static_cast<unsigned long long>(pink));
    else
        std::printf("pointer none\n");
    return 0;
}

int flat(Display* display, int ax, int ay, int aw, int ah, const char* file) {
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    const int left = std::max(ax, 0), top = std::max(ay, 0);
    const int right = std::min(ax + aw, width), bottom = std::min(ay + ah, height);
    if (right <= left || bottom <= top) return fail("the area lies off the screen");
    const int w = right - left, h = bottom - top;
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, unsigned(w), unsigned(h), AllPlanes,
                              ZPixmap);
    if (!image) return fail("the screen cannot be read");
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            pixels.push_back(channel(pixel, image->red_mask) << 16 | channel(pixel, image->green_mask) << 8 |
                             channel(pixel, image->blue_mask));
        }
    XDestroyImage(image);
    // The most common colour: the longest run of the sorted copy.
    std::vector<std::uint32_t> sorted = pixels;
    std::sort(sorted.begin(), sorted.end());
    std::uint32_t common = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        if (j - i > longest) longest = j - i, common = sorted[i];
        i = j;
    }
    const auto near = [common](std::uint32_t colour) {
        for (int shift : {16, 8, 0}) {
            const int d = int(colour >> shift & 255) - int(common >> shift & 255);
            if (d < -8 || d > 8) return false;
        }
        return true;
    };
    const std::size_t count = std::size_t(std::count_if(pixels.begin(), pixels.end(), near));
    std::printf("flat %zu %zu %u %u %u\n", count, pixels.size(), common >> 16, common >> 8 & 255, common & 255);
    if (2 * count < pixels.size()) return 0;
    std::FILE* out = std::fopen(file, "wb");
    if (!out) return fail("the picture file cannot be written");
    std::fprintf(out, "P6\n%d %d\n255\n", w, h);
    for (const std::uint32_t colour : pixels) {
        const unsigned char bytes[3] = {static_cast<unsigned char>(colour >> 16),
                                        static_cast<unsigned char>(colour >> 8), static_cast<unsigned char>(colour)};
        std::fwrite(bytes, 1, 3, out);
    }
    if (std::fclose(out) != 0) return fail("the picture file cannot be written");
    return 0;
}

int workArea(Display* display, const long (&area)[4]) {
    const Window root = DefaultRootWindow(display);
    XChangeProperty(display, root, XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(area), 4);
    XSync(display, False);
    return 0;
}

int close(Display* display, Window window) {
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, window, False, NoEventMask, &event)) return fail("the close request was not sent");
    XSync(display, False);
    return 0;
}

bool xtest(Display* display) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(display, &event, &error, &major, &minor);
}

// Lets the preparation (focus, pointer) reach the window, then sends the
// press and, a tenth of a second later, the release: the game sees them in
// different frames, well inside its double-press and hold limits.
template <class Send>
int pressAndRelease(Display* display, Send send) {
    for (const bool down : {true, false}) {
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        send(down ? True : False);
    }
    XSync(display, False);
    return 0;
}

// Presses the keys of "A+B" (A held, B pressed) and releases them; the
// last one is held for SECONDS, or briefly where SECONDS is 0.
// As pressAndRelease, the release SECONDS after the press.
template <class Send>
void pressHoldRelease(Display* display, Send send, double seconds) {
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    send(True);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    send(False);
    XSync(display, False);
}

int key(Display* display, Window window, const char* name, double seconds = 0.0) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    if (!(seconds >= 0.0 && seconds < 60.0)) return fail("the hold lasts from 0 to 60 seconds");
    std::vector<KeyCode> codes;
    const std::string names = name;
    for (std::size_t start = 0; start <= names.size();) {
        const std::size_t plus = names.find('+', start);
        const std::string part = names.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        const KeySym symbol = XStringToKeysym(part.c_str());
        const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
        if (!code) return fail("the key has no key code");
        codes.push_back(code);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    const KeyCode last = codes.back();
    codes.pop_back();
    for (const KeyCode held : codes) {
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeKeyEvent(display, held, True, CurrentTime);
    }
    const auto send = [&](Bool down) { XTestFakeKeyEvent(display, last, down, CurrentTime); };
    int result = 0;
    if (seconds > 0.0)
        pressHoldRelease(display, send, seconds);
    else
        result = pressAndRelease(display, send);
    for (auto held = codes.rbegin(); held != codes.rend(); ++held) XTestFakeKeyEvent(display, *held, False, CurrentTime);
    XSync(display, False);
    return result;
}

int keyEdge(Display* display, Window window, const char* name, bool down) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    // "Button1" to "Button3": the mouse button where the pointer is.
    const std::string text = name;
    if (text.size() == 7 && text.compare(0, 6, "Button") == 0 && text[6] >= '1' && text[6] <= '3') {
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        XTestFakeButtonEvent(display, static_cast<unsigned>(text[6] - '0'), down ? True : False, CurrentTime);
        XSync(display, False);
        return 0;
    }
    const KeySym symbol = XStringToKeysym(name);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (!code) return fail("the key has no key code");
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    XSync(display, False);
    return 0;
}

// Moves the pointer to (x, y) of the window; negative x or y: its centre.
bool movePointer(Display* display, Window window, int x, int y) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return false;
    if (x < 0 || y < 0) {
        x = attributes.width / 2;
        y = attributes.height / 2;
    }
    int rootX = 0, rootY = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
    XSync(display, False);
    return true;
}

int move(Display* display, Window window, int x, int y) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    return movePointer(display, window, x, y) ? 0 : fail("the window is gone");
}

int click(Display* display, Window window, unsigned button, int x = -1, int y = -1) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    if (!movePointer(display, window, x, y)) return fail("the window is gone");
    return pressAndRelease(display, [&](Bool down) { XTestFakeButtonEvent(display, button, down, CurrentTime); });
}

int press(Display* display, unsigned button, double seconds) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    if (seconds <= 0.0)
        return pressAndRelease(display, [&](Bool down) { XTestFakeButtonEvent(display, button, down, CurrentTime); });
    if (seconds >= 60.0) return fail("the press lasts from 0 to 60 seconds");
    pressHoldRelease(display, [&](Bool down) { XTestFakeButtonEvent(display, button, down, CurrentTime); }, seconds);
    return 0;
}

// Waits for the file (a minute at most) and removes it.
bool takeFile(const std::string& path) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::remove(path.c_str()) != 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool makeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    return file && std::fclose(file) == 0;
}

// The game's present probe, asked through FOLDER/ask, holds its next read
// of the event queue and says so (FOLDER/waiting); the press is made and
// reaches the server (XSync), FOLDER/go lets the read go on, and once it
// is done (FOLDER/pumped) the release follows: the game takes the press in
// that read and the release in its next frame's.
int straddle(Display* display, unsigned button, const std::string& folder) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    for (const char* name : {"/waiting", "/go", "/pumped"}) std::remove((folder + name).c_str());
    XSync(display, False);
    if (!makeFile(folder + "/ask")) return fail("the folder cannot be written");
    if (!takeFile(folder + "/waiting")) {
        std::remove((folder + "/ask").c_str());
        return fail("the game never held a read of its events");
    }
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    const bool read = makeFile(folder + "/go") && takeFile(folder + "/pumped");
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    return read ? 0 : fail("the game never read its events after the press");
}

int type(Display* display, Window window, const char* text) {
    for (const char* c = text; *c; ++c) {
        const char name[2] = {*c, 0};
        if (const int result = key(display, window, name)) return result;
    }
    return 0;
}

// Relative motions in steps of at most 20 pixels 10 ms apart, each given
// time to reach the game as a motion of its own (a game reading buffered
// mouse motion once a frame loses none).
void moveBy(Display* display, int dx, int dy) {
    while (dx != 0 || dy != 0) {
        const int sx = dx > 20 ? 20 : (dx < -20 ? -20 : dx);
        const int sy = dy > 20 ? 20 : (dy < -20 ? -20 : dy);
        XTestFakeRelativeMotionEvent(display, sx, sy, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dx -= sx;
        dy -= sy;
    }
}

int nudge(Display* display, Window window, int dx, int dy) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return fail("the window is gone");
    moveBy(display, dx, dy);
    return 0;
}

int where(Display* display) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &x, &y, &mask))
        return fail("the pointer is on another screen");
    std::printf("at %d %d\n", rootX, rootY);
    return 0;
}

// The window's states for the window manager (_NET_WM_STATE), one line
// each: "state NAME"; "state none" without any.
int states(Display* display, Window window) {
    const Atom property = XInternAtom(display, "_NET_WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 64, False, XA_ATOM, &type, &format, &count, &left, &data) !=
        Success)
        return fail("the window's states cannot be read");
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; type == XA_ATOM && format == 32 && i < count; ++i) {
        char* name = XGetAtomName(display, atoms[i]);
        std::printf("state %s\n", name ? name : "?");
        if (name) XFree(name);
    }
    if (type != XA_ATOM || count == 0) std::printf("state none\n");
    if (data) XFree(data);
    return 0;
}

// The keysym of a Unicode letter: Latin-1 codes are their own keysyms, the
// others the Unicode keysyms.
KeySym letterKeysym(std::uint32_t code) { return code < 0x100 ? KeySym(code) : KeySym(0x01000000 + code); }

// The next letter of UTF-8 text (0 at its end or at a malformed byte).
std::uint32_t nextLetter(const unsigned char*& p) {
    const unsigned lead = *p;
    if (!lead) return 0;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t code = lead & (0x7Fu >> extra);
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
        if ((*p & 0xC0) != 0x80) return 0;
        code = code << 6 | (*p & 0x3F);
    }
    return code;
}

int letters(Display* display, Window window, const char* text) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    std::vector<std::uint32_t> codes;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        const std::uint32_t code = nextLetter(p);
        if (!code) return fail("the text is not UTF-8");
        codes.push_back(code);
    }
    // A free key for each letter, all given their keysyms at once and the
    // game given a second to read the new keyboard before the first press.
    int first = 0, last = 0, perCode = 0;
    XDisplayKeycodes(display, &first, &last);
    KeySym* map = XGetKeyboardMapping(display, KeyCode(first), last - first + 1, &perCode);
    std::vector<int> spare;
    for (int code = last; code >= first && map && spare.size() < codes.size(); --code) {
        bool empty = true;
        for (int k = 0; k < perCode; ++k) empty = empty && map[(code - first) * perCode + k] == NoSymbol;
        if (empty) spare.push_back(code);
    }
    if (map) XFree(map);
    if (spare.size() < codes.size()) return fail("the keyboard has too few free keys");
    for (std::size_t i = 0; i < codes.size(); ++i) {
        KeySym symbols[2] = {letterKeysym(codes[i]), letterKeysym(codes[i])};
        XChangeKeyboardMapping(display, spare[i], 2, symbols, 1);
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int result = 0;
    for (std::size_t i = 0; i < codes.size() && !result; ++i)
        result = pressAndRelease(display, [&](Bool down) { XTestFakeKeyEvent(display, spare[i], down, CurrentTime); });
    // The keys are let go once the game has read the last one.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (std::size_t i = 0; i < codes.size(); ++i) XChangeKeyboardMapping(display, spare[i], 2, none, 1);
    XSync(display, False);
    return result;
}

int unfocus(Display* display) {
    XSetInputFocus(display, None, RevertToNone, CurrentTime);
    XSync(display, False);
    return 0;
}

int closed(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    for (XEvent event;;) {
        XNextEvent(display, &event);
        if (event.type == MapNotify && event.xmap.window == window) break;
    }
    XSetInputFocus(display, window, RevertToNone, CurrentTime);
    XSync(display, False);
    XDestroyWindow(display, window);
    XSync(display, False);
    return 0;
}

int announce(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Window window = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    for (const Window target : {window, root})
        XChangeProperty(display, target, check, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&window), 1);
    XSync(display, False);
    std::printf("announced\n");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

int focus(Display* display) {
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    std::printf("focus %lu\n", window == PointerRoot ? 1ul : static_cast<unsigned long>(window));
    return 0;
}

int send(Display* display, const char* name) {
    if (!xtest(display)) return fail("the display has no XTEST extension");
    const KeySym symbol = XStringToKeysym(name);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (!code) return fail("the key has no key code");
    return pressAndRelease(display, [&](Bool down) { XTestFakeKeyEvent(display, code, down, CurrentTime); });
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const bool known = (command == "find" && argc == 4) || (command == "shot" && argc == 7) ||
                       (command == "tip" && argc == 6) || (command == "differ" && argc == 8) || (command == "flat" && argc == 7) ||
                       (command == "workarea" && argc == 6) ||
                       (command == "close" && argc == 3) || (command == "key" && argc == 4) ||
                       (command == "hold" && argc == 5) || ((command == "down" || command == "up") && argc == 4) ||
                       (command == "click" && argc == 4) || (command == "move" && argc == 5) ||
                       (command == "type" && argc == 4) ||
                       (command == "nudge" && argc == 5) || (command == "press" && (argc == 4 || argc == 5)) ||
                       (command == "straddle" && argc == 5) ||
                       (command == "where" && argc == 2) || (command == "states" && argc == 3) ||
                       (command == "letters" && argc == 4) || (command == "unfocus" && argc == 2) ||
                       (command == "closed" && argc == 2) || (command == "announce" && argc == 2) ||
                       (command == "focus" && argc == 2) || (command == "send" && argc == 3);
    if (!known) {
        std::fprintf(stderr,
                     "usage: xwindowprobe find TITLE SECONDS | shot FILE X Y WIDTH HEIGHT | differ FILE1 FILE2 X Y WIDTH HEIGHT | flat X Y WIDTH HEIGHT FILE | "
                     "workarea X Y WIDTH HEIGHT | close ID | key ID KEYSYM | hold ID KEYSYM SECONDS | "
                     "down ID KEYSYM | up ID KEYSYM | "
                     "click ID BUTTON | move ID X Y | type ID TEXT | nudge ID DX DY | "
                     "press ID BUTTON [SECONDS] | straddle ID BUTTON FOLDER | where | states ID | letters ID TEXT | unfocus | closed | announce | focus | "
                     "send KEYSYM\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("the display cannot be opened");
    XSetErrorHandler(ignoreError);
    int result = 0;
    if (command == "find") {
        result = find(display, argv[2], std::atof(argv[3]));
    } else if (command == "shot") {
        result = shot(display, argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                      std::atoi(argv[6]));
    } else if (command == "differ") {
        result = differ(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                        std::atoi(argv[7]));
    } else if (command == "tip") {
        result = tip(display, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    } else if (command == "flat") {
        result = flat(display, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]),
                      argv[6]);
    } else if (command == "workarea") {
        const long area[4] = {std::atol(argv[2]), std::atol(argv[3]), std::atol(argv[4]), std::atol(argv[5])};
        result = workArea(display, area);
    } else if (command == "key") {
        result = key(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    } else if (command == "hold") {
        const double seconds = std::atof(argv[4]);
        result = seconds > 0.0 ? key(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), argv[3], seconds)
                               : fail("the hold lasts from 0 to 60 seconds");
    } else if (command == "down" || command == "up") {
        result = keyEdge(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), argv[3], command == "down");
    } else if (command == "click") {
        result = click(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)),
                       static_cast<unsigned>(std::atoi(argv[3])));
    } else if (command == "move") {
        result = move(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                      std::atoi(argv[4]));
    } else if (command == "press") {
        result = press(display, static_cast<unsigned>(std::atoi(argv[3])), argc == 5 ? std::atof(argv[4]) : 0.0);
    } else if (command == "straddle") {
        result = straddle(display, static_cast<unsigned>(std::atoi(argv[3])), argv[4]);
    } else if (command == "nudge") {
        result = nudge(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), std::atoi(argv[3]),
                       std::atoi(argv[4]));
    } else if (command == "where") {
        result = where(display);
    } else if (command == "states") {
        result = states(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)));
    } else if (command == "letters") {
        result = letters(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    } else if (command == "unfocus") {
        result = unfocus(display);
    } else if (command == "announce") {
        result = announce(display);
    } else if (command == "closed") {
        result = closed(display);
    } else if (command == "focus") {
        result = focus(display);
    } else if (command == "send") {
        result = send(display, argv[2]);
    } else if (command == "type") {
        result = type(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)), argv[3]);
    } else {
        result = close(display, static_cast<Window>(std::strtoul(argv[2], nullptr, 10)));
    }
    XCloseDisplay(display);
    return result;
}
