// Touch.cpp: fingers on the ten pointer devices, beside the mouse layer's devices.
#include "input/Touch.h"

#include "input/InputState.h"
#include "platform/PlatformEvents.h"

namespace {

struct Finger {
    bool down = false;
    bool unseen = false;         // came down after the last frame that looked
    bool releasePending = false; // lifted before a frame saw it
    int64_t id = 0;
    int x = 0, y = 0;
};
Finger s_fingers[TOUCH_DEVICES];

// Only held slots match, so a freed slot's old id is never found.
Finger* FindFinger(int64_t id) {
    for (Finger& f : s_fingers)
        if (f.down && f.id == id) return &f;
    return nullptr;
}

} // namespace

void Touch_HandleEvent(const PlatformEvent& e, void*) {
    Finger* f = FindFinger(e.finger);
    switch (e.type) {
    case PlatformEventType::FingerDown:
        if (!f) {
            for (Finger& free : s_fingers)
                if (!free.down) {
                    f = &free;
                    break;
                }
            if (!f) return; // more fingers than devices: the extra ones are not followed
            *f = Finger{};
            f->down = true;
            f->unseen = true;
            f->id = e.finger;
        }
        break;
    case PlatformEventType::FingerUp:
        if (!f) return;
        if (f->unseen)
            f->releasePending = true;
        else
            *f = Finger{};
        return;
    case PlatformEventType::FingerMotion:
        if (!f || f->releasePending) return;
        break;
    default: return;
    }
    f->x = e.x;
    f->y = e.y;
}

bool Touch_DeviceDown(int device) {
    if (device < 0 || device >= TOUCH_DEVICES) return false;
    if (s_fingers[device].down) return true;
    // The mouse layer's device (device 0 is the mouse) with button 1 held.
    return device < IO_MOUSE_DEVICES && IO_MouseButtonDown(1, device);
}

void Touch_DevicePosition(int device, int* x, int* y) {
    int px = 0, py = 0;
    if (device >= 0 && device < TOUCH_DEVICES) {
        if (s_fingers[device].down) {
            px = s_fingers[device].x;
            py = s_fingers[device].y;
        } else if (device < IO_MOUSE_DEVICES) {
            px = g_DeviceMouseX[device];
            py = g_DeviceMouseY[device];
        }
    }
    if (x) *x = px;
    if (y) *y = py;
}

void Touch_FrameSeen() {
    for (Finger& f : s_fingers) {
        if (f.releasePending) f = Finger{};
        f.unseen = false;
    }
}

void Touch_Reset() {
    for (Finger& f : s_fingers) f = Finger{};
}
