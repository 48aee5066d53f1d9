// InputState.cpp: the two halves of the keyboard and mouse state, the window's events that write the pending half,
// the poll that moves it into the frame half, and the script side's queries, setters and clearers.
#include "input/InputState.h"

#include <cstring>
#include <string>

#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "input/InputUpdate.h"

// Keeps keyboard and mouse input in two halves, so that scripts see one steady state for a whole
// frame while window events go on arriving. The event functions write g_InputPending,
// IO_PollDevices carries it into g_InputFrame and then clears the pending edges, and the script
// queries read g_InputFrame alone. Held states and typed text are copied over at each poll, while
// key and button edges are merged in and stay until IO_Update clears them. A setter or clearer
// that touches just the frame half is therefore undone for the keyboard and device 0 by the next
// poll, which is why many of them write both halves.
InputFrameState g_InputFrame;
PendingInput g_InputPending;
// Index of the terminator in the typed text, so also where the next typed character goes.
int32_t g_KeyboardStringLength = 0;
int32_t g_DeviceMouseX[IO_MOUSE_DEVICES], g_DeviceMouseY[IO_MOUSE_DEVICES];

namespace {

// Indexed by incoming code. The values are unchecked, so MapKey tests the result before it is used
// as an index.
int32_t s_keyMap[IO_KEY_COUNT];
// Set again by IO_ResetState but not by IO_Clear, so a plain clear does not repeat the first
// poll's copy.
bool s_firstPoll = true;
// Owns the bytes behind the pointer IO_GetKeyboardString returns.
std::string s_stringText;

constexpr int VK_LSHIFT = 160, VK_RSHIFT = 161;

// The casts fold both bounds into one comparison: -1 becomes a huge unsigned value and fails just
// as 256 does.
inline bool KeyInRange(int key) { return unsigned(key) < unsigned(IO_KEY_COUNT); }
inline bool ButtonInRange(int button, int device) {
    return button >= 1 && button <= IO_MOUSE_BUTTONS && device >= 0 && device < IO_MOUSE_DEVICES;
}
// Needs a pair that passed ButtonInRange. Device 2, button 3 gives 2 * 3 + 3 - 1 = 8; device 0
// gives 0 to 2, the same indices as the pending button arrays.
inline int ButtonSlot(int button, int device) { return device * IO_MOUSE_BUTTONS + button - 1; }

// The key a message's code stands for, or -1 when the map sends it out of range.
int MapKey(int code) {
    // One lookup, never a chain: with 65 mapped to 66 and 66 to 67, code 65 gives 66. A code
    // outside the table passes through and fails the check below.
    const int mapped = KeyInRange(code) ? s_keyMap[code] : code;
    return KeyInRange(mapped) ? mapped : -1;
}

void WriteUtf8(std::string& out, uint32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD; // no character: the replacement character
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes of 4, 6 and 6 bits: 0x20AC gives 0xE2, 0x82, 0xAC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// The next code point of UTF-8 text; a byte that starts no well-formed sequence stands for itself.
uint32_t NextCodePoint(const unsigned char*& p, const unsigned char* end) {
    const uint32_t b = *p;
    // The lead byte's high bits tell how many continuation bytes follow; -1 marks a byte that
    // cannot lead.
    const int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : -1;
    // A sequence needs extra + 1 bytes, so one cut off by the end of the text is refused here,
    // before the loop could read past it.
    if (extra <= 0 || end - p <= extra) {
        ++p;
        return b;
    }
    // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 continuation bytes. For
    // 0xE2 0x82 0xAC, c goes 0x2, 0x82, 0x20AC.
    uint32_t c = b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
            // Steps over the lead alone, so the bytes after it are tried again as starts of their
            // own.
            ++p;
            return b;
        }
        c = (c << 6) | (p[i] & 0x3F);
    }
    p += extra + 1;
    return c;
}

// Does not check the device: callers pass one in 0 to 9. Mouse positions stay as they are.
void ClearDeviceFrame(int device) {
    InputFrameState& f = g_InputFrame;
    f.mouseLastButton[device] = 0;
    f.mouseButton[device] = 0;
    for (int b = 1; b <= IO_MOUSE_BUTTONS; ++b) {
        const int s = ButtonSlot(b, device);
        f.buttonDown[s] = f.buttonPressed[s] = f.buttonReleased[s] = 0;
    }
    f.wheelUp[device] = f.wheelDown[device] = 0;
}

// The pending half holds device 0's buttons and wheel only, hence no device parameter. The pending
// position is kept.
void ClearDevicePending() {
    PendingInput& p = g_InputPending;
    p.lastButton = p.button = 0;
    std::memset(p.buttonDown, 0, sizeof p.buttonDown);
    std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
    std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
    p.wheelUp = p.wheelDown = 0;
}

} // namespace

// ---- events of the window ------------------------------------------------------------------------------------------

void IO_KeyDownEvent(int code, bool autoRepeat) {
    const int key = MapKey(code);
    if (key < 0) return;
    PendingInput& p = g_InputPending;
    // Runs for auto-repeats too, which leaves previousKey equal to currentKey; IO_KeyUpEvent
    // allows for that.
    p.previousKey = p.currentKey;
    p.currentKey = key;
    p.lastKey = key;
    // An edge needs a key that was up and a message that is no repeat. If a held key was cleared
    // by IO_KeyboardClear, its next repeat marks it down again without a new press.
    if (!p.keyDown[key] && !autoRepeat) p.keyPressed[key] = 1;
    p.keyDown[key] = 1;
}

void IO_KeyUpEvent(int code) {
    const int key = MapKey(code);
    if (key < 0) return;
    PendingInput& p = g_InputPending;
    // Releasing the current key falls back to the one before it if that is still held. Press 65,
    // then 66, and release 66: the current key is 65 again. Releasing 65 next finds previousKey
    // equal to the key itself and gives 0.
    if (key == p.currentKey) {
        if (KeyInRange(p.previousKey) && p.keyDown[p.previousKey])
            p.currentKey = p.previousKey == key ? 0 : p.previousKey;
        else
            p.currentKey = 0;
    }
    // The pending press is left alone, so a key tapped between two polls reaches the frame as
    // pressed and released, but not down.
    p.keyDown[key] = 0;
    p.keyReleased[key] = 1;
}

void IO_CharEvent(uint32_t u) {
    PendingInput& p = g_InputPending;
    // Recorded for control characters as well, although they add nothing to the text below.
    p.lastChar = u;
    int32_t& n = g_KeyboardStringLength;
    if (n < 0 || n > IO_STRING_MAX) n = 0; // never happens through this file; kept inside the array anyway
    // When the text is full it starts over with its last character in front. At n = 1023,
    // string[1022] moves to index 0, a printable character lands at index 1 and the terminator at
    // 2.
    if (n >= IO_STRING_MAX - 1) {
        p.string[0] = p.string[n - 1];
        n = 1;
    }
    // Code 8 is backspace and shortens the text by one, stopping at empty; other codes below 32
    // are not stored.
    if (u == 8) {
        if (p.string[0] != 0 && n > 0) n--;
    } else if (u >= 32) {
        p.string[n++] = u;
    }
    p.string[n] = 0;
}

void IO_MouseDownEvent(int button, int x, int y) {
    if (button < 1 || button > IO_MOUSE_BUTTONS) return;
    PendingInput& p = g_InputPending;
    p.lastButton = button;
    p.button = button;
    // Tested before buttonDown is set, so a second down message without an up between them makes
    // no new press.
    if (!p.buttonDown[button - 1]) p.buttonPressed[button - 1] = 1;
    p.buttonDown[button - 1] = 1;
    // Only the left button drives record 0. The sign bit marks it as down, and reserved is passed
    // back in because the braces rewrite the whole record.
    if (button == 1) g_PointerEventsWindow[0] = {int32_t(0x80000003u), x, y, g_PointerEventsWindow[0].reserved, 0};
}

void IO_MouseUpEvent(int button, int x, int y) {
    if (button < 1 || button > IO_MOUSE_BUTTONS) return;
    PendingInput& p = g_InputPending;
    p.button = 0;
    p.buttonDown[button - 1] = 0;
    // Unlike a key-up, this drops the pending press too: after a down and an up between two polls
    // the frame gets the release alone.
    p.buttonPressed[button - 1] = 0;
    p.buttonReleased[button - 1] = 1;
    // State 0 clears the sign bit, which ends the hold begun by IO_MouseDownEvent.
    if (button == 1) g_PointerEventsWindow[0] = {0, x, y, g_PointerEventsWindow[0].reserved, 0};
}

void IO_MouseMoveEvent(int x, int y) {
    // Only the latest position counts; moves between two polls overwrite each other.
    g_InputPending.mouseX = x;
    g_InputPending.mouseY = y;
}

void IO_WheelUpEvent(bool* handled) {
    // A flag, not a count: several wheel steps between two polls are seen as one.
    g_InputPending.wheelUp = 1;
    if (handled) *handled = true;
}

void IO_WheelDownEvent(bool* handled) {
    g_InputPending.wheelDown = 1;
    if (handled) *handled = true;
}

void IO_KeyboardClear() {
    InputFrameState& f = g_InputFrame;
    PendingInput& p = g_InputPending;
    // Both halves have to go, or the next poll would bring the old keys back. The typed text, its
    // length and the key map stay.
    f.lastKey = f.currentKey = 0;
    f.lastChar = 0;
    p.lastKey = p.currentKey = 0;
    p.lastChar = 0;
    std::memset(f.keyDown, 0, sizeof f.keyDown);
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(p.keyDown, 0, sizeof p.keyDown);
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
}

void IO_MouseDeviceClear(int device) {
    if (device < 0 || device >= IO_MOUSE_DEVICES) return;
    ClearDeviceFrame(device);
    // Only device 0 has a pending half, and without this the next poll would restore its held
    // buttons.
    if (device == 0) ClearDevicePending();
}

// ---- the poll ------------------------------------------------------------------------------------------------------

void IO_PollDevices() {
    InputFrameState& f = g_InputFrame;
    PendingInput& p = g_InputPending;
    // The copies further down overwrite the frame half, so its starting values are first taken
    // into the pending half to survive them. This replaces what events had put in these fields
    // before the first poll; the mouse position and previousKey are not touched.
    if (s_firstPoll) {
        p.lastChar = f.lastChar;
        std::memcpy(p.string, f.string, sizeof p.string);
        p.lastKey = f.lastKey;
        p.currentKey = f.currentKey;
        std::memcpy(p.keyDown, f.keyDown, sizeof p.keyDown);
        std::memcpy(p.keyPressed, f.keyPressed, sizeof p.keyPressed);
        std::memcpy(p.keyReleased, f.keyReleased, sizeof p.keyReleased);
        p.lastButton = f.mouseLastButton[0];
        p.button = f.mouseButton[0];
        for (int b = 0; b < IO_MOUSE_BUTTONS; ++b) {
            p.buttonDown[b] = f.buttonDown[b];
            p.buttonPressed[b] = f.buttonPressed[b];
            p.buttonReleased[b] = f.buttonReleased[b];
        }
        p.wheelUp = f.wheelUp[0];
        p.wheelDown = f.wheelDown[0];
        s_firstPoll = false;
    }
    // Read into locals, so the frame keeps the last known cursor when the call fails.
    int cx = 0, cy = 0;
    // What the window system knows: the desktop cursor, the Shift sides.
    if (PlatformMouse_GetGlobalPosition(&cx, &cy)) {
        f.cursorX = cx;
        f.cursorY = cy;
    }
    g_DeviceMouseX[0] = f.polledMouseX = p.mouseX;
    g_DeviceMouseY[0] = f.polledMouseY = p.mouseY;
    // Moves record 0 along with the mouse between clicks. Its state is left alone, so the down
    // mark lasts until the button-up.
    g_PointerEventsWindow[0].x = p.mouseX;
    g_PointerEventsWindow[0].y = p.mouseY;
    g_PointerEventsWindow[0].word4 = 0;

    // The key events report Shift only as the generic key: its sides come from the system's key state.
    for (int k : {VK_LSHIFT, VK_RSHIFT}) {
        // Edges come from comparing the system's state with f.keyDown, which still holds the
        // previous poll's value; this must stay ahead of the keyDown copy below. A Shift held over
        // three polls is pressed in the first only, and released in the poll that finds it up.
        // These two keys bypass the key map.
        if (PlatformKeyboard_IsDown(k)) {
            p.keyDown[k] = 1;
            p.keyReleased[k] = 0;
            p.keyPressed[k] = f.keyDown[k] ? 0 : 1;
        } else {
            p.keyDown[k] = 0;
            p.keyPressed[k] = 0;
            p.keyReleased[k] = f.keyDown[k] ? 1 : 0;
        }
    }

    f.lastChar = p.lastChar;
    std::memcpy(f.string, p.string, sizeof f.string);
    f.lastKey = p.lastKey;
    f.currentKey = p.currentKey;
    std::memcpy(f.keyDown, p.keyDown, sizeof f.keyDown);
    // Edges are added, never cleared here: IO_Update empties the frame's edge tables before it
    // polls.
    for (int k = 0; k < IO_KEY_COUNT; ++k) {
        if (p.keyPressed[k]) f.keyPressed[k] = 1;
        if (p.keyReleased[k]) f.keyReleased[k] = 1;
    }
    f.mouseLastButton[0] = p.lastButton;
    f.mouseButton[0] = p.button;
    for (int b = 0; b < IO_MOUSE_BUTTONS; ++b) {
        f.buttonDown[b] = p.buttonDown[b];
        if (p.buttonPressed[b]) f.buttonPressed[b] = 1;
        if (p.buttonReleased[b]) f.buttonReleased[b] = 1;
    }
    f.wheelUp[0] = p.wheelUp;
    f.wheelDown[0] = p.wheelDown;

    // Clearing the edges here keeps the next poll from reporting them again. Held keys, held
    // buttons and text stay, since they last until an event changes them.
    std::memset(p.keyPressed, 0, sizeof p.keyPressed);
    std::memset(p.keyReleased, 0, sizeof p.keyReleased);
    std::memset(p.buttonPressed, 0, sizeof p.buttonPressed);
    std::memset(p.buttonReleased, 0, sizeof p.buttonReleased);
    p.wheelUp = p.wheelDown = 0;
}

// ---- the script side -----------------------------------------------------------------------------------------------

bool IO_KeyDown(int key) { return KeyInRange(key) && g_InputFrame.keyDown[key]; }
bool IO_KeyPressed(int key) { return KeyInRange(key) && g_InputFrame.keyPressed[key]; }
bool IO_KeyReleased(int key) { return KeyInRange(key) && g_InputFrame.keyReleased[key]; }

bool IO_MouseButtonDown(int button, int device) {
    return ButtonInRange(button, device) && g_InputFrame.buttonDown[ButtonSlot(button, device)];
}
bool IO_MouseButtonPressed(int button, int device) {
    return ButtonInRange(button, device) && g_InputFrame.buttonPressed[ButtonSlot(button, device)];
}
bool IO_MouseButtonReleased(int button, int device) {
    return ButtonInRange(button, device) && g_InputFrame.buttonReleased[ButtonSlot(button, device)];
}
bool IO_MouseWheelUp(int device) { return device >= 0 && device < IO_MOUSE_DEVICES && g_InputFrame.wheelUp[device]; }
bool IO_MouseWheelDown(int device) {
    return device >= 0 && device < IO_MOUSE_DEVICES && g_InputFrame.wheelDown[device];
}

int IO_GetKeyboardKey() { return g_InputFrame.currentKey; }
// Changes the frame half only, so the value lasts until the next poll copies the pending key over
// it.
void IO_SetKeyboardKey(int key) {
    if (KeyInRange(key)) g_InputFrame.currentKey = key;
}
int IO_GetLastKey() { return g_InputFrame.lastKey; }
void IO_SetLastKey(int key) {
    // Written to both halves to outlive the poll, and with no range check. Zeroing the pending
    // current key makes IO_GetKeyboardKey read 0 from the next poll until another key goes down.
    g_InputFrame.lastKey = g_InputPending.lastKey = key;
    g_InputPending.currentKey = 0;
}
uint32_t IO_GetLastChar() { return g_InputFrame.lastChar; }
void IO_SetLastChar(uint8_t byte) { g_InputFrame.lastChar = g_InputPending.lastChar = byte; }

const char* IO_GetKeyboardString() {
    // Reuses one buffer, so a caller that needs the text longer must copy it.
    s_stringText.clear();
    for (int i = 0; i < IO_STRING_ELEMENTS && g_InputFrame.string[i] != 0; ++i)
        WriteUtf8(s_stringText, g_InputFrame.string[i]);
    return s_stringText.c_str();
}

void IO_SetKeyboardString(const char* text) {
    InputFrameState& f = g_InputFrame;
    int n = 0;
    if (text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        const unsigned char* end = p + std::strlen(text);
        // At most 1,024 code points; the terminator stays inside the array whatever the text's length.
        while (p < end && n < IO_STRING_MAX) f.string[n++] = NextCodePoint(p, end);
    }
    // Counts code points, not bytes: 0xC3 0xA9 is stored as the single value 0xE9 and gives length
    // 1. Characters typed later are appended from here.
    g_KeyboardStringLength = n;
    f.string[n] = 0;
    // Without this copy the next poll would put the old text back.
    std::memcpy(g_InputPending.string, f.string, sizeof f.string);
}

void IO_KeyboardStringClear() {
    // A zero in front is enough to empty the text, as reading stops there; the later elements keep
    // stale values.
    g_InputFrame.string[0] = 0;
    g_InputPending.string[0] = 0;
    g_KeyboardStringLength = 0;
}

int IO_GetMouseButton(int device) {
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputFrame.mouseButton[device] : 0;
}
int IO_GetMouseLastButton(int device) {
    return device >= 0 && device < IO_MOUSE_DEVICES ? g_InputFrame.mouseLastButton[device] : 0;
}
void IO_SetMouseButton(int button, int device) {
    // Button 0 fails the range check, so this cannot set "no button". For device 0 the next poll
    // replaces the value; other devices keep it.
    if (ButtonInRange(button, device)) g_InputFrame.mouseButton[device] = button;
}
void IO_SetMouseLastButton(int button, int device) {
    if (ButtonInRange(button, device)) g_InputFrame.mouseLastButton[device] = button;
}

void IO_KeyClear(int key) {
    if (!KeyInRange(key)) return;
    // Takes the key as it is after mapping. The last and current key are not changed.
    g_InputFrame.keyDown[key] = g_InputFrame.keyPressed[key] = g_InputFrame.keyReleased[key] = 0;
    g_InputPending.keyDown[key] = g_InputPending.keyPressed[key] = g_InputPending.keyReleased[key] = 0;
}

void IO_MouseClear(int button, int device) {
    if (!ButtonInRange(button, device)) return;
    const int s = ButtonSlot(button, device);
    g_InputFrame.buttonDown[s] = g_InputFrame.buttonPressed[s] = g_InputFrame.buttonReleased[s] = 0;
    // Device 0's slots equal button - 1, so the pending entries cleared here are the same buttons.
    if (device == 0) {
        g_InputPending.buttonDown[button - 1] = 0;
        g_InputPending.buttonPressed[button - 1] = 0;
        g_InputPending.buttonReleased[button - 1] = 0;
    }
}

void IO_KeyMapReset() {
    for (int k = 0; k < IO_KEY_COUNT; ++k) s_keyMap[k] = k;
}
int IO_KeyMapGet(int key) { return KeyInRange(key) ? s_keyMap[key] : key; }
void IO_KeyMapSet(int key, int value) {
    // The value is stored unchecked, which allows muting: with 65 set to -1, MapKey returns -1 and
    // both event functions ignore code 65.
    if (KeyInRange(key)) s_keyMap[key] = value;
}

namespace {
// The key map is the identity from the start, before any start-up ran.
struct KeyMapStart {
    // Without this the table would start as zeros and send every code in range to key 0.
    KeyMapStart() { IO_KeyMapReset(); }
} s_keyMapStart;
} // namespace

// Empties text, keys and device 0's buttons and wheel in both halves. The key map, the mouse
// positions and the other devices are kept.
void IO_Clear() {
    g_InputFrame.string[0] = 0;
    g_KeyboardStringLength = 0;
    std::memcpy(g_InputPending.string, g_InputFrame.string, sizeof g_InputFrame.string);
    IO_KeyboardClear();
    ClearDeviceFrame(0);
    ClearDevicePending();
}

void IO_ResetState() {
    std::memset(&g_InputFrame, 0, sizeof g_InputFrame);
    std::memset(&g_InputPending, 0, sizeof g_InputPending);
    std::memset(g_DeviceMouseX, 0, sizeof g_DeviceMouseX);
    std::memset(g_DeviceMouseY, 0, sizeof g_DeviceMouseY);
    g_KeyboardStringLength = 0;
    // Makes the next poll copy the frame half across again.
    s_firstPoll = true;
    IO_KeyMapReset();
}
