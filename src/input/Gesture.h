// Gesture.h: touch gestures: taps, double taps, drags, flicks, pinches and rotations made with the pointer devices
// (input/Touch.h), recognised once a frame and delivered as gesture events (event type 13): to the instances under
// the gesture for the local subtypes 0 to 12, and to every instance whose object has the global form (subtype +
// 64). During an event, event_data names a map with the gesture's positions; the maps live until the next frame.
//
// Only in the newer runtime mode. Times are microseconds of the program's clock; distances are inches (pixels over
// the screen's dots per inch, as the display reports them; 96 without one).
#pragma once

#include <cstdint>

// The settings of the recognisers (the gesture_* built-ins); they keep their values for the whole process.
struct GestureSettings {
    int64_t dragTime = 160000;       // microseconds
    float dragDistance = 0.1f;       // inches
    float flickSpeed = 2.0f;         // inches per second
    int64_t doubleTapTime = 100000;  // microseconds
    float doubleTapDistance = 0.1f;  // inches
    float pinchDistance = 0.1f;      // inches
    float pinchAngleTowards = 45.0f; // degrees
    float pinchAngleAway = 45.0f;    // degrees
    int64_t rotateTime = 160000;     // microseconds
    float rotateAngle = 5.0f;        // degrees
    bool tapCount = true;
};
extern GestureSettings g_GestureSettings;

// Gesture positions go to the room through the graphics core's window mapping: through one view (its port holding
// the point or not), or, with view -1, through the views as the mouse's room position goes; the view under a window
// point is the mapping's too (-1: none). GUI positions always go through the room draw's GUI transform, as
// device_mouse_x_to_gui's do. The screen's dots per inch are read from the display every frame.
struct GestureCoordinates {
    float dpiX = 96.0f, dpiY = 96.0f;
};
extern GestureCoordinates g_GestureCoordinates;

// The frame's gesture work (at the end of the mouse phase): the touches sampled, the recognisers run, their events
// delivered, new gestures started. Does nothing outside the newer runtime mode.
void Gesture_Process();
void Gesture_ProcessAt(int64_t now);
// Deletes every touch, gesture and queued event with its map (shutdown).
void Gesture_Shutdown();
// The map of the event being delivered (event_data), -1 outside gesture events.
int32_t Gesture_EventData();
// The local subtype of a gesture kind (0 to 12), or it + 64 for the global form; -1 for any other kind.
int Gesture_EventSubtype(int kind, bool global);
float Gesture_DistanceInches(float dx, float dy);

// Counts, for tests: touch records, active gestures, events queued in the last frame.
int Gesture_TouchCount();
int Gesture_ActiveCount();
int Gesture_QueuedCount();
// The subtype and map of the i-th event queued in the last frame; false outside.
bool Gesture_QueuedEventAt(int index, int* subtype, int* mapId);

// The 22 gesture_* built-ins (registered by the interaction family in the newer runtime mode), the frame hook,
// event_data, the touch sink and the shutdown.
void Gesture_RegisterFunctions();
void Gesture_Install();
