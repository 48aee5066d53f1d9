// PlatformEvents.h: the event pump. It drains the system's event queue and hands every event, as a platform-neutral
// record, to the sinks registered from outside (the window code, the input code), so no code above this layer sees
// SDL's events.
//
// Each kind of event is translated by the platform source that owns it (the window's in PlatformWindow.cpp); an
// event no translator knows is dropped. Sinks are called in the order they were added, every sink for every event;
// a sink that wants only some kinds looks at `type`. Main thread only.
#pragma once

#include <cstdint>

struct PlatformWindow;

enum class PlatformEventType : int {
    None = 0,
    // The session asks the program to end (the last window closed, a desktop log-out).
    Quit,
    // Window events; `window` is the window they concern (null for a window this layer did not make).
    WindowClose,   // the user asked to close the window (its close button, the window manager's Alt+F4)
    WindowResized, // the client area's size changed: width, height in drawable pixels
    WindowMoved,   // the window moved: x, y of its position on the desktop
    WindowMinimised,
    WindowMaximised,
    WindowRestored, // back from minimised or maximised
    WindowShown,
    WindowHidden,
    WindowExposed,     // part of the window must be drawn again
    WindowFocusGained, // the window has the keyboard focus
    WindowFocusLost,
    WindowMouseEnter, // the pointer entered the client area
    WindowMouseLeave,
    WindowDisplayChanged, // the window moved to another display: display
    // Input events (PlatformInput.h says how keys are named): `window` as above.
    KeyDown,         // key (a virtual-key code 1..255), repeat
    KeyUp,           // key
    TextChar,        // codePoint: one typed character
    MouseButtonDown, // button (1 left, 2 right, 3 middle), x, y in the client area, in drawable pixels
    MouseButtonUp,   // button, x, y
    MouseMove,       // x, y
    MouseWheel,      // wheel: above 0 turned away from the user, below 0 toward
    // Touch-screen fingers (PlatformTouch.h): finger, x, y in the client area, in window pixels.
    FingerDown,
    FingerUp,
    FingerMotion,
};

struct PlatformEvent {
    PlatformEventType type = PlatformEventType::None;
    PlatformWindow* window = nullptr;
    uint32_t timestamp = 0; // milliseconds since video started
    int x = 0, y = 0;
    int width = 0, height = 0;
    int display = 0;
    int key = 0;
    bool repeat = false;
    uint32_t codePoint = 0;
    int button = 0;
    int wheel = 0;
    int64_t finger = 0; // a touching finger's id
};

typedef void (*PlatformEventSink)(const PlatformEvent& event, void* user);

// Adds a sink; returns its handle (above 0).
int PlatformEvents_AddSink(PlatformEventSink sink, void* user);
// Removes the sink of that handle (nothing for an unknown handle). A sink may remove itself or another while called.
void PlatformEvents_RemoveSink(int handle);
// Drains the queue, handing each event to the sinks. Returns the number of events handed on; 0 without video.
int PlatformEvents_Pump();
// Hands a record to the sinks as if the pump had read it (tests, and code that makes events of its own).
void PlatformEvents_Dispatch(const PlatformEvent& event);
