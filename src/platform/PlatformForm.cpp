// The program's own dialog windows, drawn into the window's surface by the CPU (no graphics device: the dialog
// opens while the game's frame loop is blocked, whatever state its device is in).
#include "platform/PlatformForm.h"

#include "platform/QuitSignal.h"
#include "platform/SdlApi.h"
#include "platform/TinyFont.h"

#include <algorithm>
#include <cstdint>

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
            for (const std::string& line : PlatformForm_WrapText(c.text, c.width)) {
                const int x = c.centred ? c.x + (c.width - PlatformForm_TextWidth(line)) / 2 : c.x;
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

// Whether an event belongs to the dialog: its window's, or one pushed without a window (0).
bool Ours(Uint32 eventWindow, Uint32 window) { return eventWindow == 0 || eventWindow == window; }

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
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return -1;
    SDL_Window* window = SDL_CreateWindow(form.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          form.width, form.height, SDL_WINDOW_SHOWN);
    if (!window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return -1;
    }
    const Uint32 id = SDL_GetWindowID(window);
    SDL_RaiseWindow(window);
    int focus = NextEdit(form, -1);
    int answer = 0;
    bool quitSeen = false;
    for (bool running = true; running;) {
        Draw(window, form, focus);
        // A termination request from outside (a signal) cancels the dialog; the game's loop then takes it and ends.
        if (Platform_QuitPending()) {
            answer = form.cancelButton;
            break;
        }
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 200))
            continue;
        switch (e.type) {
        case SDL_QUIT:
            quitSeen = true;
            answer = form.cancelButton;
            running = false;
            break;
        case SDL_WINDOWEVENT:
            if (e.window.windowID == id && e.window.event == SDL_WINDOWEVENT_CLOSE) {
                answer = form.cancelButton;
                running = false;
            }
            break;
        case SDL_TEXTINPUT:
            if (Ours(e.text.windowID, id) && focus >= 0) {
                std::string& t = form.controls[size_t(focus)].text;
                for (const char* p = e.text.text; *p && CodePoints(t) < kEditLimit; ++p) {
                    t.push_back(*p);
                    // A whole code point at a time, so the limit never splits one.
                    while ((static_cast<unsigned char>(p[1]) & 0xC0) == 0x80)
                        t.push_back(*++p);
                }
            }
            break;
        case SDL_KEYDOWN:
            if (!Ours(e.key.windowID, id))
                break;
            switch (e.key.keysym.sym) {
            case SDLK_RETURN:
            case SDLK_KP_ENTER:
                answer = form.defaultButton;
                running = false;
                break;
            case SDLK_ESCAPE:
                answer = form.cancelButton;
                running = false;
                break;
            case SDLK_BACKSPACE:
                if (focus >= 0)
                    PopCodePoint(form.controls[size_t(focus)].text);
                break;
            case SDLK_TAB:
                focus = NextEdit(form, focus);
                break;
            default:
                break;
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (!Ours(e.button.windowID, id) || e.button.button != SDL_BUTTON_LEFT)
                break;
            for (size_t i = 0; i < form.controls.size(); ++i) {
                const FormControl& c = form.controls[i];
                if (!Inside(c, e.button.x, e.button.y))
                    continue;
                if (c.kind == FormControl::Button) {
                    answer = c.id;
                    running = false;
                } else if (c.kind == FormControl::Edit) {
                    focus = int(i);
                }
                break;
            }
            break;
        default:
            break;
        }
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // The game's own loop still has to see that the user asked to quit: it ends as when its window is closed.
    if (quitSeen)
        Platform_RequestQuit();
    return answer;
}
