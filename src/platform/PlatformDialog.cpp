// Message boxes through SDL2, falling back to standard error when headless.
#include "platform/PlatformDialog.h"

#include "platform/SdlApi.h"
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

int Platform_ShowQuestionBox(const char* caption, const char* text)
{
    if (!caption)
        caption = "";
    if (!text)
        text = "";
    if (Platform_HasDisplay()) {
        const SDL_MessageBoxButtonData buttons[] = {
            {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, "Yes"},
            {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
        };
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_INFORMATION;
        box.title = caption;
        box.message = text;
        box.numbuttons = 2;
        box.buttons = buttons;
        int pressed = -1;
        if (SDL_ShowMessageBox(&box, &pressed) == 0)
            return pressed == 1 ? 1 : 0; // closing the box answers No
    }
    std::fprintf(stderr, "%s: %s\n(no display: the question is answered No)\n", caption, text);
    std::fflush(stderr);
    return -1;
}

int Platform_InputQuery(const char* caption, const char* prompt, std::string* text, bool password)
{
    (void)password;
    if (!caption)
        caption = "";
    if (!prompt)
        prompt = "";
    // Text entry needs a window of its own; none can be shown here.
    std::fprintf(stderr, "%s: %s\n(no display: the entry is cancelled)\n", caption, prompt);
    std::fflush(stderr);
    (void)text;
    return -1;
}

bool Platform_GetFileName(bool save, const char* filter, const char* defaultName, const char* directory,
                          const char* title, std::string* path)
{
    (void)filter;
    (void)directory;
    (void)path;
    std::fprintf(stderr, "%s%s%s (%s)\n(no file chooser: cancelled)\n", title && *title ? title : "",
                 title && *title ? ": " : "", save ? "save file" : "open file", defaultName ? defaultName : "");
    std::fflush(stderr);
    return false;
}
