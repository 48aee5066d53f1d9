// Message boxes through SDL2, falling back to standard error when headless.
#include "platform/PlatformDialog.h"

#include "platform/PlatformForm.h"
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

namespace {

// The dialog layouts in pixels: twice their size in dialog units.
constexpr int kUnit = 2;

FormControl Control(FormControl::Kind kind, int id, const char* text, int x, int y, int w, int h)
{
    FormControl c;
    c.kind = kind;
    c.id = id;
    c.text = text;
    c.x = x * kUnit;
    c.y = y * kUnit;
    c.width = w * kUnit;
    c.height = h * kUnit;
    return c;
}

// Grows the form to hold every line of a wrapped text control, moving the controls below it down as far.
void FitText(FormLayout& form, size_t textIndex)
{
    FormControl& t = form.controls[textIndex];
    const int needed = int(PlatformForm_WrapText(t.text, t.width).size()) * FORM_LINE_HEIGHT;
    const int extra = needed - t.height;
    if (extra <= 0)
        return;
    const int bottom = t.y + t.height;
    t.height = needed;
    for (size_t i = 0; i < form.controls.size(); ++i)
        if (i != textIndex && form.controls[i].y >= bottom)
            form.controls[i].y += extra;
    form.height += extra;
}

}  // namespace

int Platform_InputQuery(const char* caption, const char* prompt, std::string* text, bool password)
{
    if (!caption)
        caption = "";
    if (!prompt)
        prompt = "";
    if (Platform_HasDisplay() && text) {
        FormLayout form;
        form.caption = caption;
        form.width = 319 * kUnit;
        form.height = 74 * kUnit;
        form.controls.push_back(Control(FormControl::Text, 1055, prompt, 17, 16, 248, 8));
        form.controls.push_back(Control(FormControl::Edit, 1061, text->c_str(), 17, 27, 282, 14));
        form.controls.back().password = password;
        form.controls.push_back(Control(FormControl::Button, 1, "OK", 205, 53, 50, 14));
        form.controls.push_back(Control(FormControl::Button, 2, "Cancel", 262, 53, 50, 14));
        form.controls[0].centred = true;
        FitText(form, 0);
        const int pressed = PlatformForm_Run(form);
        if (pressed == 1) {
            *text = form.controls[1].text;
            return 1;
        }
        if (pressed == 2)
            return 0;
    }
    std::fprintf(stderr, "%s: %s\n(no display: the entry is cancelled)\n", caption, prompt);
    std::fflush(stderr);
    return -1;
}

int Platform_LoginQuery(std::string* user, std::string* password)
{
    if (Platform_HasDisplay() && user && password) {
        FormLayout form;
        form.caption = "Login";
        form.width = 197 * kUnit;
        form.height = 82 * kUnit;
        form.controls.push_back(Control(FormControl::Text, 0, "User", 7, 22, 45, 10));
        form.controls.push_back(Control(FormControl::Edit, 1070, user->c_str(), 55, 20, 124, 14));
        form.controls.push_back(Control(FormControl::Text, 0, "Password", 7, 40, 45, 10));
        form.controls.push_back(Control(FormControl::Edit, 1062, password->c_str(), 55, 38, 123, 14));
        form.controls.back().password = true;
        form.controls.push_back(Control(FormControl::Button, 1, "OK", 7, 61, 50, 14));
        form.controls.push_back(Control(FormControl::Button, 2, "Cancel", 140, 61, 50, 14));
        const int pressed = PlatformForm_Run(form);
        if (pressed == 1) {
            *user = form.controls[1].text;
            *password = form.controls[3].text;
            return 1;
        }
        if (pressed == 2)
            return 0;
    }
    std::fprintf(stderr, "Login\n(no display: the login is cancelled)\n");
    std::fflush(stderr);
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
