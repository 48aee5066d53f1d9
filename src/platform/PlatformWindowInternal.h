// PlatformWindowInternal.h: what the platform layer's own sources know of a window (the SDL window under it) and
// of the window events' translation.
#pragma once

#include "platform/SdlApi.h"

struct PlatformEvent;

struct PlatformWindow {
    SDL_Window* sdl = nullptr;
    bool ownMode = false; // a display mode was set for it: its full screen is exclusive, at that mode
};

// The window this layer made for an SDL window id; null for any other.
PlatformWindow* PlatformWindow_FromId(Uint32 windowId);
// Turns an SDL window event into its record; false for events that are not window events (or not wanted).
bool PlatformWindow_TranslateEvent(const SDL_Event& e, PlatformEvent* out);

// Hands a keyboard, text or mouse event to the sinks as input records (PlatformInput.h); the number of records
// dispatched, 0 for an event that is no input event (those go on to the window's translation).
int PlatformInput_DispatchEvent(const SDL_Event& e);
