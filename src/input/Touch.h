// Touch.h: the ten pointer devices that gestures follow. A device is touching while a finger of the touch screen
// rests on it (fingers take the lowest free device as they come down) or, for any device the mouse layer reports,
// while its left button is held.
//
// A finger that comes down and is lifted between two frames still counts as touching in the next frame, so a
// quick tap is not lost; it is let go once the frame has seen it (Touch_FrameSeen).
#pragma once

#include <cstdint>

struct PlatformEvent;

constexpr int TOUCH_DEVICES = 10;

// A finger record of the window pump (other records are ignored); the pump's sink.
void Touch_HandleEvent(const PlatformEvent& event, void* user = nullptr);
bool Touch_DeviceDown(int device);
// The device's window position (the finger's while one touches it, else the mouse layer's); 0, 0 outside.
void Touch_DevicePosition(int device, int* x, int* y);
// Lets go of the fingers lifted before the frame saw them.
void Touch_FrameSeen();
void Touch_Reset();
