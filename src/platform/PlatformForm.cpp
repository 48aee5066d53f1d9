// The program's own dialog windows, drawn into the window's surface by the CPU (no graphics device: a modal dialog
// opens while the game's frame loop is blocked, whatever state its device is in, and a modeless one beside the
// game's window without touching its device).
#include "platform/PlatformForm.h"

#include "platform/Clock.h"
#include "platform/QuitSignal.h"
#include "platform/SdlApi.h"
#include "platform/TinyFont.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The tiny font drawn twice as large: 6 x 10 pixels a character on an advance of 8.
constexpr int kScale = 2, kAdvance = 8, kGlyphHeight = 10;
constexpr size_t kEditLimit = 4096;   // code points an edit field keeps

constexpr uint32_t kFace = 0xF0F0F0, kInk = 0x000000, kEditFace = 0xFFFFFF, kFrame = 0x7A7A7A, kFocus = 0x0078D7;

// Drawing goes through 32-bit surfaces: other formats get a converted copy that is blitted to the window.
struct Canvas {
    SDL_Surface* surface;
    void Fill(int x, int y, int w, int h, uint32_t rgb)
    {
        SDL_Rect r{x, y, w, h};
        SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
    }
    void Frame(int x, int y, int w, int h, uint32_t rgb)
    {
        Fill(x, y, w, 1, rgb);
        Fill(x, y + h - 1, w, 1, rgb);
        Fill(x, y, 1, h, rgb);
        Fill(x + w - 1, y, 1, h, rgb);
    }
    void Text(int x, int y, const std::string& text, uint32_t rgb)
    {
        for (size_t i = 0; i < text.size(); ++i, x += kAdvance) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            for (int row = 0; row < 5; ++row)
                for (int column = 0; column < 3; ++column)
                    if (TinyFont_Pixel(c, column, row))
                        Fill(x + 1 + column * kScale, y + row * kScale, kScale, kScale, rgb);
        }
    }
};

// Characters the font draws: code points beyond ASCII show as '?', one cell each.
std::string Printable(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if ((c & 0xC0) == 0x80)
            continue;
        out.push_back(c < 0x80 ? char(c) : '?');
    }
    return out;
}

size_t CodePoints(const std::string& utf8)
{
    size_t n = 0;
    for (const char c : utf8)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

void PopCodePoint(std::string& utf8)
{
    while (!utf8.empty()) {
        const unsigned char c = static_cast<unsigned char>(utf8.back());
        utf8.pop_back();
        if ((c & 0xC0) != 0x80)
            break;
    }
}

bool Inside(const FormControl& c, int x, int y)
{
    return x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
}

void Draw(SDL_Window* window, const FormLayout& form, int focus)
{
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target)
        return;
    Canvas canvas{target};
    canvas.Fill(0, 0, target->w, target->h, kFace);
    for (size_t i = 0; i < form.controls.size(); ++i) {
        const FormControl& c = form.controls[i];
        const int textY = c.y + (c.height - kGlyphHeight) / 2;
        switch (c.kind) {
        case FormControl::Text: {
            int y = c.y;
            if (c.framed) {
                canvas.Fill(c.x, c.y, c.width, c.height, kEditFace);
                canvas.Frame(c.x, c.y, c.width, c.height, kFrame);
                y += 4;
            }
            const int inset = c.framed ? 4 : 0;
            const std::vector<std::string> lines = PlatformForm_WrapText(c.text, c.width - 2 * inset);
            for (size_t n = c.framed ? size_t(std::max(c.scroll, 0)) : 0; n < lines.size(); ++n) {
                if (c.framed && y + kGlyphHeight > c.y + c.height - inset)
                    break;
                const std::string& line = lines[n];
                const int x = c.centred ? c.x + (c.width - PlatformForm_TextWidth(line)) / 2 : c.x + inset;
                canvas.Text(x, y, Printable(line), kInk);
                y += FORM_LINE_HEIGHT;
            }
            break;
        }
        case FormControl::Edit: {
            canvas.Fill(c.x, c.y, c.width, c.height, kEditFace);
            canvas.Frame(c.x, c.y, c.width, c.height, int(i) == focus ? kFocus : kFrame);
            std::string shown = c.password ? std::string(CodePoints(c.text), '*') : Printable(c.text);
            if (int(i) == focus)
                shown.push_back('|');
            // Auto-scrolling: the end of a text longer than the field stays in view.
            const size_t fits = size_t(std::max((c.width - 8) / kAdvance, 1));
            if (shown.size() > fits)
                shown = shown.substr(shown.size() - fits);
            canvas.Text(c.x + 4, textY, shown, kInk);
            break;
        }
        case FormControl::Button:
            canvas.Fill(c.x, c.y, c.width, c.height, 0xE1E1E1);
            canvas.Frame(c.x, c.y, c.width, c.height, c.id == form.defaultButton ? kFocus : kFrame);
            canvas.Text(c.x + (c.width - PlatformForm_TextWidth(c.text)) / 2, textY, c.text, kInk);
            break;
        }
    }
    SDL_UpdateWindowSurface(window);
}

int NextEdit(const FormLayout& form, int from)
{
    const int n = int(form.controls.size());
    for (int k = 1; k <= n; ++k) {
        const int i = (from + k + n) % n;
        if (form.controls[size_t(i)].kind == FormControl::Edit)
            return i;
    }
    return -1;
}

// A form on screen: its window, the edit with the focus, and what ends it.
struct FormWindow {
    FormLayout form;
    SDL_Window* window = nullptr;
    Uint32 id = 0;
    int focus = -1;
    bool quitSeen = false;     // the session asked the program to end while the form was up
    bool modal = false;        // a modal form also takes events pushed without a window
    // Modeless forms only: whom to tell, and the handle.
    FormDoneFn done = nullptr;
    void* user = nullptr;
    int handle = 0;
};

// Whether an event belongs to the form: its window's, or (modal) one pushed without a window (0).
bool Ours(const FormWindow& f, Uint32 eventWindow) { return eventWindow == f.id || (f.modal && eventWindow == 0); }

bool OpenWindow(FormWindow& f)
{
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return false;
    // A form draws on the CPU into its window's own surface. Left to itself SDL backs that surface with a GL
    // renderer of the window on X11, whose context then fights the game's GL context on the same thread
    // (a BadAccess from glXMakeCurrent ends the process through Xlib's default handler).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    f.window = SDL_CreateWindow(f.form.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                f.form.width, f.form.height,
                                SDL_WINDOW_SHOWN | (f.form.topmost ? SDL_WINDOW_ALWAYS_ON_TOP : 0));
    if (!f.window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    f.id = SDL_GetWindowID(f.window);
    SDL_RaiseWindow(f.window);
    f.focus = NextEdit(f.form, -1);
    Draw(f.window, f.form, f.focus);
    return true;
}

void CloseWindow(FormWindow& f)
{
    if (!f.window)
        return;
    SDL_DestroyWindow(f.window);
    f.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Scrolls the form's framed texts by `lines` (within their text).
void Scroll(FormLayout& form, int lines)
{
    for (FormControl& c : form.controls) {
        if (c.kind != FormControl::Text || !c.framed)
            continue;
        const int total = int(PlatformForm_WrapText(c.text, c.width - 8).size());
        const int shown = std::max((c.height - 8) / FORM_LINE_HEIGHT, 1);
        c.scroll = std::max(0, std::min(c.scroll + lines, total - shown));
    }
}

// A button pressed: the id that ends the form, or 0 when it did its work in the dialog.
int Press(FormLayout& form, int button)
{
    if (form.action && form.action(form, button, form.actionUser))
        return 0;
    return button;
}

// One event for the form: the id of the button that ends it, or 0 while it goes on.
int HandleEvent(FormWindow& f, const SDL_Event& e)
{
    FormLayout& form = f.form;
    switch (e.type) {
    case SDL_QUIT:
        f.quitSeen = true;
        return form.cancelButton;
    case SDL_WINDOWEVENT:
        if (e.window.windowID == f.id && e.window.event == SDL_WINDOWEVENT_CLOSE)
            return form.cancelButton;
        break;
    case SDL_TEXTINPUT:
        if (Ours(f, e.text.windowID) && f.focus >= 0) {
            std::string& t = form.controls[size_t(f.focus)].text;
            for (const char* p = e.text.text; *p && CodePoints(t) < kEditLimit; ++p) {
                t.push_back(*p);
                // A whole code point at a time, so the limit never splits one.
                while ((static_cast<unsigned char>(p[1]) & 0xC0) == 0x80)
                    t.push_back(*++p);
            }
        }
        break;
    case SDL_KEYDOWN:
        if (!Ours(f, e.key.windowID))
            break;
        switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return Press(form, form.defaultButton);
        case SDLK_ESCAPE:
            return Press(form, form.cancelButton);
        case SDLK_UP:
            Scroll(form, -1);
            break;
        case SDLK_DOWN:
            Scroll(form, 1);
            break;
        case SDLK_PAGEUP:
            Scroll(form, -10);
            break;
        case SDLK_PAGEDOWN:
            Scroll(form, 10);
            break;
        case SDLK_BACKSPACE:
            if (f.focus >= 0)
                PopCodePoint(form.controls[size_t(f.focus)].text);
            break;
        case SDLK_TAB:
            f.focus = NextEdit(form, f.focus);
            break;
        default:
            break;
        }
        break;
    case SDL_MOUSEWHEEL:
        if (Ours(f, e.wheel.windowID))
            Scroll(form, e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? e.wheel.y * 3 : -e.wheel.y * 3);
        break;
    case SDL_MOUSEBUTTONUP:
        if (!Ours(f, e.button.windowID) || e.button.button != SDL_BUTTON_LEFT)
            break;
        for (size_t i = 0; i < form.controls.size(); ++i) {
            const FormControl& c = form.controls[i];
            if (!Inside(c, e.button.x, e.button.y))
                continue;
            if (c.kind == FormControl::Button)
                return Press(form, c.id);
            if (c.kind == FormControl::Edit)
                f.focus = int(i);
            break;
        }
        break;
    default:
        break;
    }
    return 0;
}

// The window an event concerns (0 for none).
Uint32 EventWindow(const SDL_Event& e)
{
    switch (e.type) {
    case SDL_WINDOWEVENT:
        return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return e.key.windowID;
    case SDL_TEXTEDITING:
        return e.edit.windowID;
    case SDL_TEXTINPUT:
        return e.text.windowID;
    case SDL_MOUSEMOTION:
        return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return e.button.windowID;
    case SDL_MOUSEWHEEL:
        return e.wheel.windowID;
    default:
        return 0;
    }
}

std::vector<std::unique_ptr<FormWindow>> s_open; // the modeless forms on screen, oldest first
int s_nextFormHandle = 1;

}  // namespace

int PlatformForm_TextWidth(const std::string& text) { return int(CodePoints(text)) * kAdvance; }

std::vector<std::string> PlatformForm_WrapText(const std::string& text, int width)
{
    const size_t perLine = size_t(std::max(width / kAdvance, 1));
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string paragraph = text.substr(start, end - start);
        while (CodePoints(paragraph) > perLine) {
            // The last blank that keeps the line within the width, else a hard cut.
            size_t cut = 0, points = 0, blank = std::string::npos;
            for (; cut < paragraph.size() && points <= perLine; ++cut) {
                const unsigned char c = static_cast<unsigned char>(paragraph[cut]);
                if ((c & 0xC0) == 0x80)
                    continue;
                if (points == perLine)
                    break;
                if (c == ' ')
                    blank = cut;
                ++points;
            }
            const size_t at = blank != std::string::npos && blank > 0 ? blank : cut;
            lines.push_back(paragraph.substr(0, at));
            paragraph.erase(0, at < paragraph.size() && paragraph[at] == ' ' ? at + 1 : at);
        }
        lines.push_back(paragraph);
        start = end + 1;
    }
    return lines;
}

int PlatformForm_Run(FormLayout& form)
{
    FormWindow f;
    f.form = form;
    f.modal = true;
    if (!OpenWindow(f))
        return -1;
    int answer = 0;
    while (answer == 0) {
        // A termination request from outside (a signal) cancels the dialog; the game's loop then takes it and ends.
        if (Platform_QuitPending()) {
            answer = f.form.cancelButton;
            break;
        }
        // Polled, not waited for: while SDL waits it names a window to wake through a second X connection, and a
        // wake-up sent from another thread as the form's window goes away fails there with BadWindow, which Xlib's
        // default handler answers by ending the process.
        SDL_Event e;
        if (!SDL_PollEvent(&e)) {
            Platform_SleepMillis(10);
            continue;
        }
        const Uint32 window = EventWindow(e);
        if (window != 0 && window != f.id && PlatformForm_HandleEvent(e))
            continue;
        answer = HandleEvent(f, e);
        if (answer == 0)
            Draw(f.window, f.form, f.focus);
    }
    CloseWindow(f);
    form = f.form;
    // The game's own loop still has to see that the user asked to quit: it ends as when its window is closed.
    if (f.quitSeen)
        Platform_RequestQuit();
    return answer;
}

int PlatformForm_Open(const FormLayout& form, FormDoneFn done, void* user)
{
    auto f = std::make_unique<FormWindow>();
    f->form = form;
    f->done = done;
    f->user = user;
    if (!OpenWindow(*f))
        return 0;
    f->handle = s_nextFormHandle++;
    s_open.push_back(std::move(f));
    return s_open.back()->handle;
}

void PlatformForm_Close(int handle)
{
    for (size_t i = 0; i < s_open.size(); ++i) {
        if (s_open[i]->handle != handle)
            continue;
        std::unique_ptr<FormWindow> f = std::move(s_open[i]);
        s_open.erase(s_open.begin() + std::ptrdiff_t(i));
        CloseWindow(*f);
        return;
    }
}

int PlatformForm_OpenCount() { return int(s_open.size()); }

bool PlatformForm_HandleEvent(const SDL_Event& e)
{
    if (s_open.empty())
        return false;
    const Uint32 window = EventWindow(e);
    if (window == 0)
        return false;
    for (size_t i = 0; i < s_open.size(); ++i) {
        FormWindow& f = *s_open[i];
        if (f.id != window)
            continue;
        const int answer = HandleEvent(f, e);
        if (answer == 0) {
            Draw(f.window, f.form, f.focus);
            return true;
        }
        // Taken off the list before its owner hears of it, so the owner may open or close forms meanwhile.
        std::unique_ptr<FormWindow> ended = std::move(s_open[i]);
        s_open.erase(s_open.begin() + std::ptrdiff_t(i));
        CloseWindow(*ended);
        if (ended->done)
            ended->done(answer, ended->form, ended->user);
        return true;
    }
    return false;
}
