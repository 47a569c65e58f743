// Feeds the SDL input backend a mouse button as SDL hands it on from an X
// display: the X server's event (its time) first, then SDL's own event; or
// the server's motion event alone.
// Kept apart from the tests: Xlib's names (Time, None, Bool) clash with the
// engine's headers.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace platform::dinput8 {
void onSdlEvent(const void* event);
}

namespace testing_support {

namespace {

// The X server's event as SDL hands it on, taken at its tick takenTicks.
void feedHostEvent(const XEvent& event, std::uint32_t takenTicks) {
    SDL_SysWMmsg message{};
    SDL_VERSION(&message.version);
    message.subsystem = SDL_SYSWM_X11;
    message.msg.x11.event = event;
    SDL_Event host{};
    host.type = SDL_SYSWMEVENT;
    host.syswm.timestamp = takenTicks;
    host.syswm.msg = &message;
    platform::dinput8::onSdlEvent(&host);
}

}  // namespace

void feedHostButton(bool pressed, unsigned long serverMs, std::uint32_t takenTicks) {
    XEvent event{};
    event.type = pressed ? ButtonPress : ButtonRelease;
    event.xbutton.time = serverMs;
    feedHostEvent(event, takenTicks);
    SDL_Event button{};
    button.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    button.button.timestamp = takenTicks;
    button.button.button = SDL_BUTTON_LEFT;
    platform::dinput8::onSdlEvent(&button);
}

// The X server's motion event alone: SDL's own event of it moves nothing.
void feedHostMotion(unsigned long serverMs, std::uint32_t takenTicks) {
    XEvent event{};
    event.type = MotionNotify;
    event.xmotion.time = serverMs;
    feedHostEvent(event, takenTicks);
}

}  // namespace testing_support
