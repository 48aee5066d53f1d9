// PlatformInput.cpp: SDL's keyboard, text and mouse events turned into virtual-key and mouse records for the pump's
// sinks; the direct key state as the pump saw it; synthetic key presses as queued SDL events.
#include "platform/PlatformInput.h"

#include "platform/PlatformEvents.h"
#include "platform/PlatformWindowInternal.h"

#include <cstring>

namespace {

// Indexed by virtual-key code, true while the key is down. HandleKey and EmitKey write it as
// events are translated, so a press still waiting in SDL's queue does not show here yet. Generic
// codes (16 to 18) and sided codes (160 to 165) have entries of their own.
bool s_down[256] = {};
int s_dispatched = 0; // records handed on for the event being translated

enum : int {
    VK_BACK = 8,
    VK_TAB = 9,
    VK_RETURN = 13,
    VK_SHIFT = 16,
    VK_CONTROL = 17,
    VK_MENU = 18,
    VK_ESCAPE = 27,
    VK_LSHIFT = 160,
    VK_RSHIFT = 161,
    VK_LCONTROL = 162,
    VK_RCONTROL = 163,
    VK_LMENU = 164,
    VK_RMENU = 165,
};

// The virtual key of each key that is not a letter or a digit, by its physical place.
struct ScancodeKey {
    SDL_Scancode scancode;
    uint8_t key;
};
// KeyOf searches this from the top by scancode, PlatformKeyboard_Send by key, and the first match
// wins. Order matters where a key stands twice: both Enter keys report 13, but sending 13 presses
// the main Return because its row comes before the keypad's.
constexpr ScancodeKey kScancodeKeys[] = {
    {SDL_SCANCODE_BACKSPACE, 8},
    {SDL_SCANCODE_TAB, 9},
    {SDL_SCANCODE_CLEAR, 12},
    {SDL_SCANCODE_RETURN, 13},
    {SDL_SCANCODE_KP_ENTER, 13},
    {SDL_SCANCODE_LSHIFT, VK_LSHIFT},
    {SDL_SCANCODE_RSHIFT, VK_RSHIFT},
    {SDL_SCANCODE_LCTRL, VK_LCONTROL},
    {SDL_SCANCODE_RCTRL, VK_RCONTROL},
    {SDL_SCANCODE_LALT, VK_LMENU},
    {SDL_SCANCODE_RALT, VK_RMENU},
    {SDL_SCANCODE_PAUSE, 19},
    {SDL_SCANCODE_CAPSLOCK, 20},
    {SDL_SCANCODE_ESCAPE, 27},
    {SDL_SCANCODE_SPACE, 32},
    {SDL_SCANCODE_PAGEUP, 33},
    {SDL_SCANCODE_PAGEDOWN, 34},
    {SDL_SCANCODE_END, 35},
    {SDL_SCANCODE_HOME, 36},
    {SDL_SCANCODE_LEFT, 37},
    {SDL_SCANCODE_UP, 38},
    {SDL_SCANCODE_RIGHT, 39},
    {SDL_SCANCODE_DOWN, 40},
    {SDL_SCANCODE_SELECT, 41},
    {SDL_SCANCODE_EXECUTE, 43},
    {SDL_SCANCODE_PRINTSCREEN, 44},
    {SDL_SCANCODE_INSERT, 45},
    {SDL_SCANCODE_DELETE, 46},
    {SDL_SCANCODE_HELP, 47},
    {SDL_SCANCODE_LGUI, 91},
    {SDL_SCANCODE_RGUI, 92},
    {SDL_SCANCODE_APPLICATION, 93},
    {SDL_SCANCODE_SLEEP, 95},
    {SDL_SCANCODE_KP_0, 96},
    {SDL_SCANCODE_KP_1, 97},
    {SDL_SCANCODE_KP_2, 98},
    {SDL_SCANCODE_KP_3, 99},
    {SDL_SCANCODE_KP_4, 100},
    {SDL_SCANCODE_KP_5, 101},
    {SDL_SCANCODE_KP_6, 102},
    {SDL_SCANCODE_KP_7, 103},
    {SDL_SCANCODE_KP_8, 104},
    {SDL_SCANCODE_KP_9, 105},
    {SDL_SCANCODE_KP_MULTIPLY, 106},
    {SDL_SCANCODE_KP_PLUS, 107},
    {SDL_SCANCODE_KP_MINUS, 109},
    {SDL_SCANCODE_KP_PERIOD, 110},
    {SDL_SCANCODE_KP_DIVIDE, 111},
    {SDL_SCANCODE_F1, 112},
    {SDL_SCANCODE_F2, 113},
    {SDL_SCANCODE_F3, 114},
    {SDL_SCANCODE_F4, 115},
    {SDL_SCANCODE_F5, 116},
    {SDL_SCANCODE_F6, 117},
    {SDL_SCANCODE_F7, 118},
    {SDL_SCANCODE_F8, 119},
    {SDL_SCANCODE_F9, 120},
    {SDL_SCANCODE_F10, 121},
    {SDL_SCANCODE_F11, 122},
    {SDL_SCANCODE_F12, 123},
    {SDL_SCANCODE_F13, 124},
    {SDL_SCANCODE_F14, 125},
    {SDL_SCANCODE_F15, 126},
    {SDL_SCANCODE_F16, 127},
    {SDL_SCANCODE_F17, 128},
    {SDL_SCANCODE_F18, 129},
    {SDL_SCANCODE_F19, 130},
    {SDL_SCANCODE_F20, 131},
    {SDL_SCANCODE_F21, 132},
    {SDL_SCANCODE_F22, 133},
    {SDL_SCANCODE_F23, 134},
    {SDL_SCANCODE_F24, 135},
    {SDL_SCANCODE_NUMLOCKCLEAR, 144},
    {SDL_SCANCODE_SCROLLLOCK, 145},
    {SDL_SCANCODE_AUDIOMUTE, 173},
    {SDL_SCANCODE_VOLUMEDOWN, 174},
    {SDL_SCANCODE_VOLUMEUP, 175},
    {SDL_SCANCODE_AUDIONEXT, 176},
    {SDL_SCANCODE_AUDIOPREV, 177},
    {SDL_SCANCODE_AUDIOSTOP, 178},
    {SDL_SCANCODE_AUDIOPLAY, 179},
    {SDL_SCANCODE_SEMICOLON, 186},
    {SDL_SCANCODE_EQUALS, 187},
    {SDL_SCANCODE_COMMA, 188},
    {SDL_SCANCODE_MINUS, 189},
    {SDL_SCANCODE_PERIOD, 190},
    {SDL_SCANCODE_SLASH, 191},
    {SDL_SCANCODE_GRAVE, 192},
    {SDL_SCANCODE_LEFTBRACKET, 219},
    {SDL_SCANCODE_BACKSLASH, 220},
    {SDL_SCANCODE_RIGHTBRACKET, 221},
    {SDL_SCANCODE_APOSTROPHE, 222},
    {SDL_SCANCODE_NONUSBACKSLASH, 226},
};

// The keycode is tried first so that letters and digits follow the layout: the key that types "a"
// gives 65 wherever it sits. Keypad digits have keycodes outside both ranges, so they fall through
// to the table and become 96 to 105. Zero means the key has no code.
int KeyOf(SDL_Scancode scancode, SDL_Keycode keycode) {
    if (keycode >= SDLK_a && keycode <= SDLK_z) return 'A' + int(keycode - SDLK_a);
    if (keycode >= SDLK_0 && keycode <= SDLK_9) return '0' + int(keycode - SDLK_0);
    for (const ScancodeKey& k : kScancodeKeys)
        if (k.scancode == scancode) return k.key;
    return 0;
}

// Sends one record to the pump's sinks and counts it. Records have to go through here, or the
// result of PlatformInput_DispatchEvent would be too low.
void Emit(const PlatformEvent& e) {
    PlatformEvents_Dispatch(e);
    ++s_dispatched;
}

// The state changes before the record goes out, so a sink that asks PlatformKeyboard_IsDown while
// handling it already sees the new state. The key indexes s_down unchecked: callers pass 0 to 255.
void EmitKey(PlatformWindow* window, int key, bool down, bool repeat) {
    s_down[key] = down;
    PlatformEvent e;
    e.type = down ? PlatformEventType::KeyDown : PlatformEventType::KeyUp;
    e.window = window;
    e.key = key;
    e.repeat = repeat;
    Emit(e);
}

void EmitChar(PlatformWindow* window, uint32_t codePoint) {
    PlatformEvent e;
    e.type = PlatformEventType::TextChar;
    e.window = window;
    e.codePoint = codePoint;
    Emit(e);
}

// Turns one SDL key event into up to two key records and perhaps a typed character. Pressing left
// Control gives 17 down, then 162 down. If right Control is then pressed and let go, its release
// sends only 163 up, because 162 still holds the generic key down.
void HandleKey(const SDL_KeyboardEvent& k) {
    const int key = KeyOf(k.keysym.scancode, k.keysym.sym);
    // Drops keys without a code, and keeps the index into s_down in range for everything below.
    if (key <= 0 || key > 255) return;
    const bool down = k.state == SDL_PRESSED;
    const bool repeat = down && k.repeat != 0;
    PlatformWindow* window = PlatformWindow_FromId(k.windowID);
    // The generic key of a pair goes up once neither side is down any more.
    auto generic = [&](int genericKey, int left, int right) {
        const int other = key == left ? right : left;
        // The side is recorded here, before the generic record goes out. For Shift this is the
        // only place that does it, since its case returns before EmitKey runs for the side.
        s_down[key] = down;
        if (down)
            EmitKey(window, genericKey, true, repeat);
        else if (!s_down[other])
            EmitKey(window, genericKey, false, false);
    };
    // Shift returns after its generic record, while Control and Alt break out of the switch and go
    // on to the second record, the one for their side.
    switch (key) {
    case VK_LSHIFT:
    case VK_RSHIFT: generic(VK_SHIFT, VK_LSHIFT, VK_RSHIFT); return; // the sides are polled
    case VK_LCONTROL:
    case VK_RCONTROL: generic(VK_CONTROL, VK_LCONTROL, VK_RCONTROL); break;
    case VK_LMENU:
    case VK_RMENU: generic(VK_MENU, VK_LMENU, VK_RMENU); break;
    default: break;
    }
    EmitKey(window, key, down, repeat);
    // The character follows its KeyDown record. Auto-repeats are downs as well, so a held
    // Backspace types 8 again at each repeat. The keypad's Enter types 13 too, as KeyOf gave it
    // the same key.
    if (down && (key == VK_BACK || key == VK_TAB || key == VK_RETURN || key == VK_ESCAPE))
        EmitChar(window, uint32_t(key));
}

// Decodes SDL's UTF-8 text into one TextChar record per code point. The bytes C3 A9 trace as
// follows: C3 announces one more byte and leaves 3 after masking, then 3 << 6 | 0x29 gives 0xE9,
// that is 233.
void HandleText(const SDL_TextInputEvent& t) {
    PlatformWindow* window = PlatformWindow_FromId(t.windowID);
    const char* text = t.text;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = p + std::strlen(text);
    while (p < end) {
        uint32_t c = *p;
        // The lead byte's top bits tell how many bytes follow it. A continuation byte (0x80 to
        // 0xBF) or one from 0xF8 up cannot start a character and gives -1.
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // The second test drops a sequence cut off by the end of the text, so the loop below never
        // reads past it: a lead byte that wants two more needs at least three bytes left.
        if (extra < 0 || end - p <= extra) {
            ++p; // not a character: skipped
            continue;
        }
        // Strips the length bits from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
        // or three following bytes.
        c &= extra == 0 ? 0x7F : 0x3F >> extra;
        bool ok = true;
        for (int i = 1; i <= extra; ++i) {
            ok &= (p[i] & 0xC0) == 0x80;
            c = (c << 6) | (p[i] & 0x3F);
        }
        // After a broken sequence only its first byte is passed over, so a good character right
        // behind it survives: of C3 41 the C3 is dropped and the 41 still arrives as "A".
        p += ok ? extra + 1 : 1;
        // Four bytes can spell values up to 0x1FFFFF, beyond the last Unicode code point, hence
        // the upper bound.
        if (ok && c > 0 && c <= 0x10FFFF) EmitChar(window, c);
    }
}

// Window coordinates in pixels of the drawable (what the client size reports), also on scaled displays.
void ToPixels(uint32_t windowId, int* x, int* y) {
    // An event without a window, or whose window is gone, keeps its coordinates as they came.
    SDL_Window* w = windowId ? SDL_GetWindowFromID(windowId) : nullptr;
    if (!w) return;
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    SDL_GL_GetDrawableSize(w, &dw, &dh);
    // Scales only when the two sizes differ, and never divides by zero. In a window 800 units wide
    // with a drawable of 1600 pixels, x 100 becomes 200. The product is taken in 64 bits so that
    // it cannot overflow an int.
    if (ww > 0 && wh > 0 && (ww != dw || wh != dh)) {
        *x = int(int64_t(*x) * dw / ww);
        *y = int(int64_t(*y) * dh / wh);
    }
}

void HandleButton(const SDL_MouseButtonEvent& b) {
    PlatformEvent e;
    e.type = b.state == SDL_PRESSED ? PlatformEventType::MouseButtonDown : PlatformEventType::MouseButtonUp;
    e.window = PlatformWindow_FromId(b.windowID);
    // The record's numbering is not SDL's: right is 2 and middle is 3 here, the other way round in
    // SDL. Further buttons return without a record.
    switch (b.button) {
    case SDL_BUTTON_LEFT: e.button = 1; break;
    case SDL_BUTTON_RIGHT: e.button = 2; break;
    case SDL_BUTTON_MIDDLE: e.button = 3; break;
    default: return;
    }
    e.x = b.x;
    e.y = b.y;
    ToPixels(b.windowID, &e.x, &e.y);
    Emit(e);
}

} // namespace

// Returns how many records the event produced, which is often not one: pressing Control gives two,
// a text event one per code point, an extra mouse button none.
int PlatformInput_DispatchEvent(const SDL_Event& e) {
    s_dispatched = 0;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: HandleKey(e.key); break;
    case SDL_TEXTINPUT: HandleText(e.text); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: HandleButton(e.button); break;
    case SDL_MOUSEMOTION: {
        PlatformEvent m;
        m.type = PlatformEventType::MouseMove;
        m.window = PlatformWindow_FromId(e.motion.windowID);
        m.x = e.motion.x;
        m.y = e.motion.y;
        ToPixels(e.motion.windowID, &m.x, &m.y);
        Emit(m);
        break;
    }
    case SDL_MOUSEWHEEL: {
        // With a flipped ("natural") scroll direction SDL reports the opposite sign. Turning it
        // back gives a wheel step the same sign under either setting.
        const int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
        if (y == 0) break; // sideways only
        PlatformEvent w;
        w.type = PlatformEventType::MouseWheel;
        w.window = PlatformWindow_FromId(e.wheel.windowID);
        w.wheel = y;
        Emit(w);
        break;
    }
    case SDL_WINDOWEVENT:
        // Keys let go while another window has the focus never come back up here. The event itself goes on to the
        // window's translation.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) std::memset(s_down, 0, sizeof s_down);
        // The keys are forgotten silently: no KeyUp records go out for them, and the result stays
        // 0.
        break;
    default: break;
    }
    return s_dispatched;
}

bool PlatformKeyboard_IsDown(int key) { return key >= 0 && key <= 255 && s_down[key]; }

bool PlatformKeyboard_GetNumLock() { return SDL_WasInit(SDL_INIT_VIDEO) && (SDL_GetModState() & KMOD_NUM) != 0; }

// Works KeyOf backwards and queues the result, so s_down changes only when the pump translates the
// event. Both scancode and keycode are filled in because KeyOf recognises letters and digits by
// keycode and the rest by scancode.
void PlatformKeyboard_Send(int key, bool down) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || key <= 0 || key > 255) return;
    SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
    SDL_Keycode keycode = SDLK_UNKNOWN;
    if (key >= 'A' && key <= 'Z')
        keycode = SDLK_a + (key - 'A');
    else if (key >= '0' && key <= '9')
        keycode = SDLK_0 + (key - '0');
    if (keycode != SDLK_UNKNOWN) {
        scancode = SDL_GetScancodeFromKey(keycode);
    } else {
        // The generic keys stand for their left side.
        const int sided = key == VK_SHIFT     ? VK_LSHIFT
                          : key == VK_CONTROL ? VK_LCONTROL
                          : key == VK_MENU    ? VK_LMENU
                                              : key;
        // Sending 17 looks up 162 and so queues left Control, which HandleKey then reports as 17
        // and 162 like a real press.
        for (const ScancodeKey& k : kScancodeKeys)
            if (k.key == sided) {
                scancode = k.scancode;
                break;
            }
        if (scancode == SDL_SCANCODE_UNKNOWN) return;
        keycode = SDL_GetKeyFromScancode(scancode);
    }
    SDL_Event e;
    // Zeroing leaves windowID at 0, so the event names no window.
    std::memset(&e, 0, sizeof e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = keycode;
    // A down counts as a repeat if the pump has already seen the key down. Two downs queued before
    // the next pump are therefore both fresh presses.
    e.key.repeat = down && s_down[key] ? 1 : 0;
    SDL_PushEvent(&e);
}

void PlatformKeyboard_Reset() { std::memset(s_down, 0, sizeof s_down); }
