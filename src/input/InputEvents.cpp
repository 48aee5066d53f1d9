// InputEvents.cpp: the keyboard and mouse event phases and the mouse's room position.
#include "input/InputEvents.h"

#include <vector>

#include "gamedata/Header.h"
#include "graphics/DisplayState.h"
#include "input/Gesture.h"
#include "input/InputState.h"
#include "runner/FrameStepInstances.h"
#include "runner/PerformEvent.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

namespace {

// Turns the frame's key and button state into events on the instances whose objects listen for
// them. Both phases read the state through the IO_ calls and send events either to the whole list
// of a subtype or, for the mouse, only to listed instances under the pointer. The mouse phase
// works out the room position of device 0 once, after the gestures, and uses that same point for
// its button, enter and leave tests.
constexpr int MOUSE_NO_BUTTON = 3, MOUSE_ENTER = 10, MOUSE_LEAVE = 11, MOUSE_GLOBAL_PRESS = 12,
              MOUSE_GLOBAL_RELEASE = 13, MOUSE_WHEEL_UP = 60, MOUSE_WHEEL_DOWN = 61;

void PerformEventForList(int type, int subtype) {
    Run_ForEachListed(type, subtype, Run_NextPass(),
                      [=](CInstance* inst) { Event_PerformInstance(inst, inst, type, subtype); });
}

struct MousePoint {
    float x, y;
};

void PerformMouseEventAt(int subtype, MousePoint m) {
    Run_ForEachListed(EVENT_MOUSE, subtype, Run_NextPass(), [&](CInstance* inst) {
        // Tested just before the instance's own event, so a move made by an earlier instance's
        // event counts.
        if (inst->CollisionPoint(m.x, m.y, true)) Event_PerformInstance(inst, inst, EVENT_MOUSE, subtype);
    });
}

// Updates the hover state of the instances first and sends events afterwards, so an event that
// moves an instance can't change who enters or leaves in this frame.
void PerformMouseEnterLeave(MousePoint m) {
    const int64_t p = Run_NextPass();
    // An object with both events is tested once.
    std::vector<int> tested;
    for (int subtype : {MOUSE_ENTER, MOUSE_LEAVE}) {
        for (int objectIndex : Object_EventList(EVENT_MOUSE, subtype)) {
            bool seen = false;
            for (int t : tested) seen |= t == objectIndex;
            CObjectDef* obj = Object_Get(objectIndex);
            if (seen || !obj) continue;
            tested.push_back(objectIndex);
            for (ObjectInstanceNode* n = obj->instances.first; n; n = n->next) {
                CInstance* inst = n->instance;
                // Made before this pass began: an instance made in this frame is tested from the next one.
                if (!Run_PassAdmits(inst, p - 1)) continue;
                const int c = inst->CollisionPoint(m.x, m.y, true) ? 1 : 2;
                // The low two bits hold the present state, 1 inside or 2 outside, and the next two
                // the bits that changed. From 2 to inside gives 13, which passes the enter test
                // (5) but not the leave test (10); staying inside gives 1, which passes neither.
                inst->mouseHover = uint16_t((((inst->mouseHover & 3) ^ c) << 2) | c);
            }
        }
    }
    Run_ForEachListed(EVENT_MOUSE, MOUSE_ENTER, Run_NextPass(), [](CInstance* inst) {
        if ((inst->mouseHover & 5) == 5) Event_PerformInstance(inst, inst, EVENT_MOUSE, MOUSE_ENTER);
    });
    Run_ForEachListed(EVENT_MOUSE, MOUSE_LEAVE, Run_NextPass(), [](CInstance* inst) {
        if ((inst->mouseHover & 10) == 10) Event_PerformInstance(inst, inst, EVENT_MOUSE, MOUSE_LEAVE);
    });
}

void ButtonDownEvents(MousePoint m) {
    bool any = false;
    for (int b = 1; b <= 3; ++b) {
        // A button pressed and let go between two frames is no longer down, but still gets its
        // down events once.
        if (!IO_MouseButtonDown(b, 0) && !IO_MouseButtonPressed(b, 0)) continue;
        any = true;
        PerformMouseEventAt(b - 1, m);
        PerformEventForList(EVENT_MOUSE, b + 49);
    }
    if (!any) PerformMouseEventAt(MOUSE_NO_BUTTON, m);
}

void RoomPosition(int device, int* rx, int* ry) {
    const bool inRange = device >= 0 && device < IO_MOUSE_DEVICES;
    // Both results are written before the early return, so callers can pass uninitialised
    // variables.
    const int wx = inRange ? g_DeviceMouseX[device] : 0, wy = inRange ? g_DeviceMouseY[device] : 0;
    *rx = wx;
    *ry = wy;
    if (!inRange || !Run_Room) return;
    // The graphics core's mapping: through the views, else the window (letterboxed) scaled to the room.
    Window_ToRoom(wx, wy, rx, ry);
}

} // namespace

int Mouse_GetRoomX(int device) {
    int x, y;
    RoomPosition(device, &x, &y);
    return x;
}

int Mouse_GetRoomY(int device) {
    int x, y;
    RoomPosition(device, &x, &y);
    return y;
}

void Run_HandleKeyboard() {
    bool anyDown = false, anyPressed = false, anyReleased = false;
    for (int k = 8; k < IO_KEY_COUNT; ++k) {
        // Read before the keyboard event runs, so that event can't take away the key press event
        // of the same key.
        const bool pressed = IO_KeyPressed(k);
        if (IO_KeyDown(k) || pressed) {
            anyDown = true;
            PerformEventForList(EVENT_KEYBOARD, k);
            if (pressed) {
                PerformEventForList(EVENT_KEYPRESS, k);
                anyPressed = true;
            }
        }
        if (IO_KeyReleased(k)) {
            PerformEventForList(EVENT_KEYRELEASE, k);
            anyReleased = true;
        }
    }
    // Each type gets exactly one of the two. In a frame where a key is only released, the keyboard
    // and key press types get 0 and the release type gets 1.
    PerformEventForList(EVENT_KEYBOARD, anyDown ? 1 : 0);
    PerformEventForList(EVENT_KEYPRESS, anyPressed ? 1 : 0);
    PerformEventForList(EVENT_KEYRELEASE, anyReleased ? 1 : 0);
}

void Run_HandleMouse() {
    Gesture_Process();
    int rx, ry;
    RoomPosition(0, &rx, &ry);
    const MousePoint m{float(rx), float(ry)};
    const bool newer = g_GameHeader.newerRuntime;
    // The order depends on the runtime: held-button events come before the press events in older
    // games and after them in newer ones.
    if (!newer) ButtonDownEvents(m);
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonPressed(b, 0)) continue;
        PerformMouseEventAt(b + 3, m);
        // Sent once for each pressed button, so two buttons pressed in one frame send it twice.
        PerformEventForList(EVENT_MOUSE, MOUSE_GLOBAL_PRESS);
        PerformEventForList(EVENT_MOUSE, b + 52);
    }
    if (newer) ButtonDownEvents(m);
    for (int b = 1; b <= 3; ++b) {
        if (!IO_MouseButtonReleased(b, 0)) continue;
        PerformMouseEventAt(b + 6, m);
        PerformEventForList(EVENT_MOUSE, MOUSE_GLOBAL_RELEASE);
        PerformEventForList(EVENT_MOUSE, b + 55);
    }
    PerformMouseEnterLeave(m);
    if (IO_MouseWheelUp(0)) PerformEventForList(EVENT_MOUSE, MOUSE_WHEEL_UP);
    if (IO_MouseWheelDown(0)) PerformEventForList(EVENT_MOUSE, MOUSE_WHEEL_DOWN);
}
