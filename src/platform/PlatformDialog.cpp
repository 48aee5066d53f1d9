// Message boxes through SDL2, falling back to standard error when headless.
#include "platform/PlatformDialog.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool Platform_HasDisplay()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                   std::strcmp(driver, "evdev") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

int Platform_ShowMessageBox(const char* caption, const char* text)
{
    if (!caption)
        caption = "";
    if (!text)
        text = "";
    if (Platform_HasDisplay()) {
        const SDL_MessageBoxButtonData ok = {
            SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1,
            "OK"};
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_INFORMATION;
        box.window = nullptr;
        box.title = caption;
        box.message = text;
        box.numbuttons = 1;
        box.buttons = &ok;
        int pressed = 0;
        if (SDL_ShowMessageBox(&box, &pressed) == 0)
            return 1;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return 1;
}
