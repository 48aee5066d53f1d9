// PlatformTouch.h: touch-screen fingers. The event pump hands them on as FingerDown, FingerUp and FingerMotion
// records (PlatformEvents.h) in pixels of the window they touch.
#pragma once

#include <cstdint>

struct PlatformWindow;

enum class PlatformTouchKind { Down, Up, Motion };

// Queues a finger event for the window as a touch screen would (tests); x and y are window pixels. The next pump
// hands it on. False when video is not started.
bool PlatformTouch_Push(PlatformWindow* window, PlatformTouchKind kind, int64_t finger, float x, float y);
