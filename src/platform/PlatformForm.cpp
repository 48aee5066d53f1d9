// The program's own dialog windows, drawn into the window's surface by the CPU (no graphics device: a modal dialog
// opens while the game's frame loop is blocked, whatever state its device is in, and a modeless one beside the
// game's window without touching its device).
#include "platform/PlatformForm.h"

#include "platform/Clock.h"
#include "platform/FormFont.h"
#include "platform/QuitSignal.h"
#include "platform/SdlApi.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr size_t kEditLimit = 4096; // code points an edit field keeps

constexpr uint32_t kFace = 0xF0F0F0, kInk = 0x000000, kEditFace = 0xFFFFFF, kFrame = 0x7A7A7A, kFocus = 0x0078D7;

// A framed text's white box: its lines are kept this far inside the frame.
constexpr int kInset = 4;

struct Clip {
    int left, top, right, bottom; // right and bottom excluded
};

// Drawing goes through the surface's own pixel format; text is blended into what is there.
struct Canvas {
    SDL_Surface* surface;
    void Fill(int x, int y, int w, int h, uint32_t rgb) {
        SDL_Rect r{x, y, w, h};
        SDL_FillRect(surface, &r, SDL_MapRGB(surface->format, Uint8(rgb >> 16), Uint8(rgb >> 8), Uint8(rgb)));
    }
    void Frame(int x, int y, int w, int h, uint32_t rgb) {
        Fill(x, y, w, 1, rgb);
        Fill(x, y + h - 1, w, 1, rgb);
        Fill(x, y, 1, h, rgb);
        Fill(x + w - 1, y, 1, h, rgb);
    }
    // One pixel of ink at `coverage` over what the surface holds there. A surface whose pixels cannot be read
    // directly (not 32-bit, or one that must be locked) gets the ink where the coverage is half or more.
    void Blend(int x, int y, uint32_t rgb, int coverage) {
        const SDL_PixelFormat* f = surface->format;
        if (f->BytesPerPixel != 4 || SDL_MUSTLOCK(surface)) {
            if (coverage >= 128) Fill(x, y, 1, 1, rgb);
            return;
        }
        Uint32& pixel = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) + y * surface->pitch)[x];
        auto channel = [&](Uint32 mask, Uint8 shift, Uint8 loss, uint32_t ink) -> Uint32 {
            const int old = int(((pixel & mask) >> shift) << loss);
            const int mixed = old + ((int(ink & 0xFF) - old) * coverage + 127) / 255;
            return (Uint32(mixed) >> loss) << shift & mask;
        };
        pixel = channel(f->Rmask, f->Rshift, f->Rloss, rgb >> 16) | channel(f->Gmask, f->Gshift, f->Gloss, rgb >> 8) |
                channel(f->Bmask, f->Bshift, f->Bloss, rgb) | f->Amask;
    }
    // A line of text with its top at y; nothing is drawn outside `clip` (nor outside the surface).
    void Text(int x, int y, const std::string& text, uint32_t rgb, Clip clip) {
        clip.left = std::max(clip.left, 0);
        clip.top = std::max(clip.top, 0);
        clip.right = std::min(clip.right, surface->w);
        clip.bottom = std::min(clip.bottom, surface->h);
        int pen = 0;
        for (size_t at = 0; at < text.size();) {
            const uint32_t code = FormFont_Next(text, &at);
            const FormGlyph& g = FormFont_Glyph(code);
            for (int row = 0; row < g.rows; ++row) {
                const int py = y + g.top + row;
                if (py < clip.top || py >= clip.bottom) continue;
                for (int column = 0; column < g.width; ++column) {
                    const int px = x + pen + g.left + column;
                    const int coverage = g.coverage[size_t(row * g.width + column)];
                    if (coverage && px >= clip.left && px < clip.right) Blend(px, py, rgb, coverage);
                }
            }
            pen += FormFont_Advance(code, pen);
        }
    }
};

size_t CodePoints(const std::string& utf8) {
    size_t n = 0;
    for (size_t at = 0; at < utf8.size(); ++n) FormFont_Next(utf8, &at);
    return n;
}

void PopCodePoint(std::string& utf8) {
    while (!utf8.empty()) {
        const unsigned char c = static_cast<unsigned char>(utf8.back());
        utf8.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

bool Inside(const FormControl& c, int x, int y) {
    return x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
}

// The end of an edit's text that fits in `width` pixels (the whole text when it fits): the end of a longer text
// stays in view as it is typed.
std::string VisibleEnd(const std::string& text, int width) {
    std::vector<size_t> starts;
    for (size_t at = 0; at < text.size();) {
        starts.push_back(at);
        FormFont_Next(text, &at);
    }
    int used = 0;
    for (size_t n = starts.size(); n-- > 0;) {
        size_t at = starts[n];
        used += FormFont_Glyph(FormFont_Next(text, &at)).advance;
        if (used > width) return text.substr(n + 1 < starts.size() ? starts[n + 1] : text.size());
    }
    return text;
}

void Paint(SDL_Surface* target, const FormLayout& form, int focus) {
    Canvas canvas{target};
    canvas.Fill(0, 0, target->w, target->h, kFace);
    const int lineHeight = FormFont_LineHeight();
    for (size_t i = 0; i < form.controls.size(); ++i) {
        const FormControl& c = form.controls[i];
        const int textY = c.y + (c.height - lineHeight) / 2;
        const Clip inside{c.x, c.y, c.x + c.width, c.y + c.height};
        switch (c.kind) {
        case FormControl::Text: {
            const int inset = c.framed ? kInset : 0;
            if (c.framed) {
                canvas.Fill(c.x, c.y, c.width, c.height, kEditFace);
                canvas.Frame(c.x, c.y, c.width, c.height, kFrame);
            }
            const Clip box{c.x + inset, c.y + inset, c.x + c.width - inset, c.y + c.height - inset};
            const std::vector<std::string> lines = PlatformForm_WrapText(c.text, c.width - 2 * inset);
            int y = box.top;
            // Whole lines only: one that does not fit below the last is left for scrolling.
            for (size_t n = c.framed ? size_t(std::max(c.scroll, 0)) : 0; n < lines.size(); ++n) {
                if (y + lineHeight > box.bottom) break;
                const std::string& line = lines[n];
                const int x = c.centred ? c.x + (c.width - PlatformForm_TextWidth(line)) / 2 : box.left;
                canvas.Text(x, y, line, kInk, box);
                y += lineHeight;
            }
            break;
        }
        case FormControl::Edit: {
            canvas.Fill(c.x, c.y, c.width, c.height, kEditFace);
            canvas.Frame(c.x, c.y, c.width, c.height, int(i) == focus ? kFocus : kFrame);
            std::string shown = c.password ? std::string(CodePoints(c.text), '*') : c.text;
            if (int(i) == focus) shown.push_back('|');
            canvas.Text(c.x + kInset, textY, VisibleEnd(shown, c.width - 2 * kInset), kInk,
                        Clip{c.x + 1, c.y + 1, c.x + c.width - 1, c.y + c.height - 1});
            break;
        }
        case FormControl::Button:
            canvas.Fill(c.x, c.y, c.width, c.height, 0xE1E1E1);
            canvas.Frame(c.x, c.y, c.width, c.height, c.id == form.defaultButton ? kFocus : kFrame);
            canvas.Text(c.x + (c.width - PlatformForm_TextWidth(c.text)) / 2, textY, c.text, kInk, inside);
            break;
        }
    }
}

void Draw(SDL_Window* window, const FormLayout& form, int focus) {
    SDL_Surface* target = SDL_GetWindowSurface(window);
    if (!target) return;
    Paint(target, form, focus);
    SDL_UpdateWindowSurface(window);
}

int NextEdit(const FormLayout& form, int from) {
    const int n = int(form.controls.size());
    for (int k = 1; k <= n; ++k) {
        const int i = (from + k + n) % n;
        if (form.controls[size_t(i)].kind == FormControl::Edit) return i;
    }
    return -1;
}

// A form on screen: its window, the edit with the focus, and what ends it.
struct FormWindow {
    FormLayout form;
    SDL_Window* window = nullptr;
    Uint32 id = 0;
    int focus = -1;
    bool quitSeen = false; // the session asked the program to end while the form was up
    bool modal = false;    // a modal form also takes events pushed without a window
    // Modeless forms only: whom to tell, and the handle.
    FormDoneFn done = nullptr;
    void* user = nullptr;
    int handle = 0;
};

// Whether an event belongs to the form: its window's, or (modal) one pushed without a window (0).
bool Ours(const FormWindow& f, Uint32 eventWindow) { return eventWindow == f.id || (f.modal && eventWindow == 0); }

bool OpenWindow(FormWindow& f) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // A form draws on the CPU into its window's own surface. Left to itself SDL backs that surface with a GL
    // renderer of the window on X11, whose context then fights the game's GL context on the same thread
    // (a BadAccess from glXMakeCurrent ends the process through Xlib's default handler).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) PlatformForm_FitToScreen(f.form, usable.h);
    f.window = SDL_CreateWindow(f.form.caption.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, f.form.width,
                                f.form.height, SDL_WINDOW_SHOWN | (f.form.topmost ? SDL_WINDOW_ALWAYS_ON_TOP : 0));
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

void CloseWindow(FormWindow& f) {
    if (!f.window) return;
    SDL_DestroyWindow(f.window);
    f.window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Scrolls the form's framed texts by `lines` (within their text).
void Scroll(FormLayout& form, int lines) {
    for (FormControl& c : form.controls) {
        if (c.kind != FormControl::Text || !c.framed) continue;
        const int total = int(PlatformForm_WrapText(c.text, c.width - 2 * kInset).size());
        const int shown = std::max((c.height - 2 * kInset) / FormFont_LineHeight(), 1);
        c.scroll = std::max(0, std::min(c.scroll + lines, total - shown));
    }
}

// A button pressed: the id that ends the form, or 0 when it did its work in the dialog.
int Press(FormLayout& form, int button) {
    if (form.action && form.action(form, button, form.actionUser)) return 0;
    return button;
}

// One event for the form: the id of the button that ends it, or 0 while it goes on.
int HandleEvent(FormWindow& f, const SDL_Event& e) {
    FormLayout& form = f.form;
    switch (e.type) {
    case SDL_QUIT: f.quitSeen = true; return form.cancelButton;
    case SDL_WINDOWEVENT:
        if (e.window.windowID == f.id && e.window.event == SDL_WINDOWEVENT_CLOSE) return form.cancelButton;
        break;
    case SDL_TEXTINPUT:
        if (Ours(f, e.text.windowID) && f.focus >= 0) {
            std::string& t = form.controls[size_t(f.focus)].text;
            for (const char* p = e.text.text; *p && CodePoints(t) < kEditLimit; ++p) {
                t.push_back(*p);
                // A whole code point at a time, so the limit never splits one.
                while ((static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) t.push_back(*++p);
            }
        }
        break;
    case SDL_KEYDOWN:
        if (!Ours(f, e.key.windowID)) break;
        switch (e.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: return Press(form, form.defaultButton);
        case SDLK_ESCAPE: return Press(form, form.cancelButton);
        case SDLK_UP: Scroll(form, -1); break;
        case SDLK_DOWN: Scroll(form, 1); break;
        case SDLK_PAGEUP: Scroll(form, -10); break;
        case SDLK_PAGEDOWN: Scroll(form, 10); break;
        case SDLK_BACKSPACE:
            if (f.focus >= 0) PopCodePoint(form.controls[size_t(f.focus)].text);
            break;
        case SDLK_TAB: f.focus = NextEdit(form, f.focus); break;
        default: break;
        }
        break;
    case SDL_MOUSEWHEEL:
        if (Ours(f, e.wheel.windowID))
            Scroll(form, e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? e.wheel.y * 3 : -e.wheel.y * 3);
        break;
    case SDL_MOUSEBUTTONUP:
        if (!Ours(f, e.button.windowID) || e.button.button != SDL_BUTTON_LEFT) break;
        for (size_t i = 0; i < form.controls.size(); ++i) {
            const FormControl& c = form.controls[i];
            if (!Inside(c, e.button.x, e.button.y)) continue;
            if (c.kind == FormControl::Button) return Press(form, c.id);
            if (c.kind == FormControl::Edit) f.focus = int(i);
            break;
        }
        break;
    default: break;
    }
    return 0;
}

// The window an event concerns (0 for none).
Uint32 EventWindow(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;
    }
}

std::vector<std::unique_ptr<FormWindow>> s_open; // the modeless forms on screen, oldest first
int s_nextFormHandle = 1;

} // namespace

int PlatformForm_TextWidth(const std::string& text) { return FormFont_Width(text); }

int PlatformForm_LineHeight() { return FormFont_LineHeight(); }

namespace {

bool Blank(uint32_t code) { return code == ' ' || code == '\t'; }

// Fills the lines of one paragraph (a text without line breaks).
class ParagraphWrap {
public:
    ParagraphWrap(int width, std::vector<std::string>& lines) : m_width(width), m_lines(lines) {}

    void Add(const std::string& paragraph) {
        std::string blanks, word;
        for (size_t at = 0; at < paragraph.size();) {
            const size_t from = at;
            const bool blank = Blank(FormFont_Next(paragraph, &at));
            if (blank && !word.empty()) Word(blanks, word);
            (blank ? blanks : word).append(paragraph, from, at - from);
        }
        if (!word.empty()) Word(blanks, word);
        // Blanks ending the paragraph take no line of their own.
        m_lines.push_back(m_line);
    }

private:
    // The pen after `text` drawn from `x` (tabs go by where they fall on the line).
    static int After(const std::string& text, int x) {
        for (size_t at = 0; at < text.size();) x += FormFont_Advance(FormFont_Next(text, &at), x);
        return x;
    }

    // A word and the blanks before it: on the current line when both fit; else the line ends there (the blanks
    // with it) and the word starts the next one, broken where it alone is wider than a line.
    void Word(std::string& blanks, std::string& word) {
        if (After(word, After(blanks, m_x)) <= m_width) {
            m_line += blanks;
            m_line += word;
            m_x = After(blanks + word, m_x);
        } else {
            if (!m_line.empty()) {
                m_lines.push_back(m_line);
                m_line.clear();
                m_x = 0;
            }
            for (size_t at = 0; at < word.size();) {
                const size_t from = at;
                const uint32_t code = FormFont_Next(word, &at);
                // At least one character a line, however narrow the width.
                if (m_x + FormFont_Advance(code, m_x) > m_width && !m_line.empty()) {
                    m_lines.push_back(m_line);
                    m_line.clear();
                    m_x = 0;
                }
                m_line.append(word, from, at - from);
                m_x += FormFont_Advance(code, m_x);
            }
        }
        blanks.clear();
        word.clear();
    }

    const int m_width;
    std::vector<std::string>& m_lines;
    std::string m_line;
    int m_x = 0;
};

} // namespace

std::vector<std::string> PlatformForm_WrapText(const std::string& text, int width) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (true) {
        const size_t end = text.find_first_of("\r\n", start);
        ParagraphWrap(std::max(width, 1), lines).Add(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines;
}

void PlatformForm_FitToScreen(FormLayout& form, int screenHeight) {
    // What the window manager adds above the form: a title bar.
    constexpr int kTitle = 40;
    const int excess = form.height - (screenHeight - kTitle);
    if (screenHeight <= 0 || excess <= 0) return;
    FormControl* tallest = nullptr;
    for (FormControl& c : form.controls)
        if (c.kind == FormControl::Text && (!tallest || c.height > tallest->height)) tallest = &c;
    if (!tallest) return;
    const int bottom = tallest->y + tallest->height;
    const int height = std::max(tallest->height - excess, FormFont_LineHeight() + 2 * kInset);
    const int shrink = tallest->height - height;
    if (shrink <= 0) return;
    tallest->height = height;
    tallest->framed = true;
    for (FormControl& c : form.controls)
        if (&c != tallest && c.y >= bottom) c.y -= shrink;
    form.height -= shrink;
}

void PlatformForm_Paint(SDL_Surface* target, const FormLayout& form, int focus) {
    if (target) Paint(target, form, focus);
}

int PlatformForm_Run(FormLayout& form) {
    FormWindow f;
    f.form = form;
    f.modal = true;
    if (!OpenWindow(f)) return -1;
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
        if (window != 0 && window != f.id && PlatformForm_HandleEvent(e)) continue;
        answer = HandleEvent(f, e);
        if (answer == 0) Draw(f.window, f.form, f.focus);
    }
    CloseWindow(f);
    form = f.form;
    // The game's own loop still has to see that the user asked to quit: it ends as when its window is closed.
    if (f.quitSeen) Platform_RequestQuit();
    return answer;
}

int PlatformForm_Open(const FormLayout& form, FormDoneFn done, void* user) {
    auto f = std::make_unique<FormWindow>();
    f->form = form;
    f->done = done;
    f->user = user;
    if (!OpenWindow(*f)) return 0;
    f->handle = s_nextFormHandle++;
    s_open.push_back(std::move(f));
    return s_open.back()->handle;
}

void PlatformForm_Close(int handle) {
    for (size_t i = 0; i < s_open.size(); ++i) {
        if (s_open[i]->handle != handle) continue;
        std::unique_ptr<FormWindow> f = std::move(s_open[i]);
        s_open.erase(s_open.begin() + std::ptrdiff_t(i));
        CloseWindow(*f);
        return;
    }
}

int PlatformForm_OpenCount() { return int(s_open.size()); }

bool PlatformForm_HandleEvent(const SDL_Event& e) {
    if (s_open.empty()) return false;
    const Uint32 window = EventWindow(e);
    if (window == 0) return false;
    for (size_t i = 0; i < s_open.size(); ++i) {
        FormWindow& f = *s_open[i];
        if (f.id != window) continue;
        const int answer = HandleEvent(f, e);
        if (answer == 0) {
            Draw(f.window, f.form, f.focus);
            return true;
        }
        // Taken off the list before its owner hears of it, so the owner may open or close forms meanwhile.
        std::unique_ptr<FormWindow> ended = std::move(s_open[i]);
        s_open.erase(s_open.begin() + std::ptrdiff_t(i));
        CloseWindow(*ended);
        if (ended->done) ended->done(answer, ended->form, ended->user);
        return true;
    }
    return false;
}
