// PlatformTouch.cpp: SDL finger events as the pump's finger records, in pixels of the window they touch.
#include "platform/PlatformTouch.h"

#include "platform/PlatformEvents.h"
#include "platform/PlatformTouchInternal.h"
#include "platform/PlatformWindow.h"
#include "platform/PlatformWindowInternal.h"

#include <cmath>

namespace {

// Converts between SDL's finger events, whose positions are fractions of a window, and the pump's
// records in whole window pixels. Translation needs the window's size, so an event without a
// usable window id is given to the window under the mouse, else the one with keyboard focus.
// Pushing does the reverse and queues the event in SDL, so it comes back through translation.
SDL_Window* TouchedWindow(Uint32 windowId) {
    if (SDL_Window* w = windowId ? SDL_GetWindowFromID(windowId) : nullptr) return w;
    if (SDL_Window* w = SDL_GetMouseFocus()) return w;
    return SDL_GetKeyboardFocus();
}

} // namespace

bool PlatformTouch_TranslateEvent(const SDL_Event& e, PlatformEvent* out) {
    switch (e.type) {
    case SDL_FINGERDOWN: out->type = PlatformEventType::FingerDown; break;
    case SDL_FINGERUP: out->type = PlatformEventType::FingerUp; break;
    case SDL_FINGERMOTION: out->type = PlatformEventType::FingerMotion; break;
    default: return false;
    }
    out->finger = e.tfinger.fingerId;
    // SDL gives positions as fractions of the window.
    int w = 0, h = 0;
    if (SDL_Window* window = TouchedWindow(e.tfinger.windowID)) {
        SDL_GetWindowSize(window, &w, &h);
        out->window = PlatformWindow_FromId(SDL_GetWindowID(window));
    }
    // A fraction of 0.25 in a window 1280 wide gives 320. Without a window the size is 0, and so
    // is the position.
    out->x = int(std::lround(e.tfinger.x * float(w)));
    out->y = int(std::lround(e.tfinger.y * float(h)));
    return true;
}

bool PlatformTouch_Push(PlatformWindow* window, PlatformTouchKind kind, int64_t finger, float x, float y) {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    // Without a window the size stays 1, so x and y pass through as fractions.
    int w = 1, h = 1;
    SDL_Event e;
    SDL_zero(e);
    e.type = kind == PlatformTouchKind::Down ? SDL_FINGERDOWN
             : kind == PlatformTouchKind::Up ? SDL_FINGERUP
                                             : SDL_FINGERMOTION;
    e.tfinger.touchId = 1;
    e.tfinger.fingerId = finger;
    if (window && window->sdl) {
        SDL_GetWindowSize(window->sdl, &w, &h);
        e.tfinger.windowID = SDL_GetWindowID(window->sdl);
    }
    e.tfinger.x = w > 0 ? x / float(w) : 0;
    e.tfinger.y = h > 0 ? y / float(h) : 0;
    e.tfinger.pressure = kind == PlatformTouchKind::Up ? 0.0f : 1.0f;
    // SDL_PushEvent returns 1 when queued, 0 when filtered out and a negative number on failure.
    return SDL_PushEvent(&e) == 1;
}
