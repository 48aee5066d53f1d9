// PlatformWindowInternal.h: what the platform layer's own sources know of a window (the SDL window under it).
#pragma once

#include <SDL.h>

struct PlatformWindow {
    SDL_Window* sdl = nullptr;
};
