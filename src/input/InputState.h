// InputState.h: the keyboard and mouse state scripts read, in two halves: the pending half, written by the window's
// key, character, mouse-button and wheel events between frames, and the frame half, what scripts see during a
// frame. Once a frame IO_PollDevices moves the pending half into the frame half, so every press and release that
// arrived since the last frame is seen exactly once.
//
// Keys are virtual-key codes 0..255; mouse devices 0..9 (the mouse feeds device 0; the others are set only by input
// playback), buttons 1 left, 2 right, 3 middle, stored at device * 3 + button - 1. Every key code an event delivers
// goes through the key map (keyboard_set_map) first. Out-of-range keys, buttons and devices read as false or 0 and
// are ignored by setters and clearers: nothing here reports an error. Main thread only.
#pragma once

#include <cstdint>

constexpr int IO_KEY_COUNT = 256;
constexpr int IO_MOUSE_DEVICES = 10;
constexpr int IO_MOUSE_BUTTONS = 3;
constexpr int IO_STRING_ELEMENTS = 1025; // the typed text, zero-terminated
constexpr int IO_STRING_MAX = IO_STRING_ELEMENTS - 1;

// What scripts see during a frame; the fields in the order of a recorded frame (InputUpdate.h).
struct InputFrameState {
    uint32_t lastChar;
    uint32_t string[IO_STRING_ELEMENTS];
    int32_t lastKey;
    int32_t currentKey;
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    int32_t mouseLastButton[IO_MOUSE_DEVICES];
    int32_t mouseButton[IO_MOUSE_DEVICES];
    uint8_t buttonDown[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t buttonReleased[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t buttonPressed[IO_MOUSE_DEVICES * IO_MOUSE_BUTTONS];
    uint8_t wheelUp[IO_MOUSE_DEVICES];
    uint8_t wheelDown[IO_MOUSE_DEVICES];
    int32_t cursorX, cursorY;           // screen coordinates at the last poll
    int32_t polledMouseX, polledMouseY; // device 0's window position at the last poll
};

// What the window's events wrote since the last poll.
struct PendingInput {
    uint32_t lastChar;
    uint32_t string[IO_STRING_ELEMENTS];
    int32_t lastKey;
    int32_t currentKey;
    int32_t previousKey; // the current key before the latest key-down
    uint8_t keyDown[IO_KEY_COUNT];
    uint8_t keyReleased[IO_KEY_COUNT];
    uint8_t keyPressed[IO_KEY_COUNT];
    int32_t lastButton, button; // device 0
    uint8_t buttonDown[IO_MOUSE_BUTTONS], buttonReleased[IO_MOUSE_BUTTONS], buttonPressed[IO_MOUSE_BUTTONS];
    uint8_t wheelUp, wheelDown;
    int32_t mouseX, mouseY; // window client position of the last mouse message
};

extern InputFrameState g_InputFrame;
extern PendingInput g_InputPending;
extern int32_t g_KeyboardStringLength;                                             // shared by both halves
extern int32_t g_DeviceMouseX[IO_MOUSE_DEVICES], g_DeviceMouseY[IO_MOUSE_DEVICES]; // window client coordinates

// ---- events of the window (the pending half) ----
void IO_KeyDownEvent(int key, bool autoRepeat);
void IO_KeyUpEvent(int key);
void IO_CharEvent(uint32_t codeUnit);
void IO_MouseDownEvent(int button, int x, int y);
void IO_MouseUpEvent(int button, int x, int y);
void IO_MouseMoveEvent(int x, int y);
void IO_WheelUpEvent(bool* handled);
void IO_WheelDownEvent(bool* handled);
void IO_KeyboardClear();
void IO_MouseDeviceClear(int device);

// Once a frame, at the start of the input phase (InputUpdate.h says when). The first poll after IO_ResetState copies
// the frame half into the pending half once.
void IO_PollDevices();

// ---- the script side ----
bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
bool IO_MouseButtonDown(int button, int device);
bool IO_MouseButtonPressed(int button, int device);
bool IO_MouseButtonReleased(int button, int device);
bool IO_MouseWheelUp(int device);
bool IO_MouseWheelDown(int device);
int IO_GetKeyboardKey();
void IO_SetKeyboardKey(int key);
int IO_GetLastKey();
void IO_SetLastKey(int key);
uint32_t IO_GetLastChar();
void IO_SetLastChar(uint8_t byte);
// The text before the terminator as UTF-8, valid until the next call.
const char* IO_GetKeyboardString();
// Null empties the string; a longer text keeps its first 1,024 code points.
void IO_SetKeyboardString(const char* text);
void IO_KeyboardStringClear();
int IO_GetMouseButton(int device);
int IO_GetMouseLastButton(int device);
void IO_SetMouseButton(int button, int device);
void IO_SetMouseLastButton(int button, int device);
void IO_KeyClear(int key);
void IO_MouseClear(int button, int device);
void IO_KeyMapReset();
int IO_KeyMapGet(int key);
void IO_KeyMapSet(int key, int value);
void IO_Clear();
// Both halves, the length, the device positions and the first-poll flag back to their start (start-up), and the
// identity key map.
void IO_ResetState();
