// InputEvents.h: the keyboard and mouse phases of the frame step: the frame's input state turned into keyboard (5),
// key press (9), key release (10) and mouse (6) events on the instances; and the mouse's room position they test.
#pragma once

// Keyboard, key press and key release events for every key down, pressed or released this frame (8 to 255), then
// the "any key" (1) or "no key" (0) event of each type.
void Run_HandleKeyboard();
// Gestures, then the mouse button, press and release events on the instances under the mouse, the global ones on
// every instance that has them, mouse enter and leave, and the wheel.
void Run_HandleMouse();
// The two joysticks of older games (the first two attached pads): mouse-type events 16 to 19 (left, right, up,
// down) and 21 to 28 (buttons 1 to 8) for the first, 31 to 34 and 36 to 43 for the second. Nothing with
// -nodirectinput or when no object has one of those events (decided at the phase's first run in a game).
void Run_HandleJoystick();
// Forgets that decision (a new game).
void Run_ResetJoystick();

// The room position of a mouse device (0..9; 0 for another): without a room the window position, else the window
// position mapped to the room (through the views when the graphics core maps them, else scaled from the window's
// client size to the room's size).
int Mouse_GetRoomX(int device);
int Mouse_GetRoomY(int device);
