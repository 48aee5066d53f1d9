// GestureInternal.h: what the gesture sources share: touch records, the recognisers' classes, the event queue and
// the helpers that build event maps and find the instances under a point.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "input/Gesture.h"

constexpr int TOUCH_RING = 64;
constexpr double RADIANS_TO_DEGREES = 57.295776;

struct TouchSample {
    int64_t time = 0;
    int32_t x = 0, y = 0; // window
    float ix = 0, iy = 0; // inches
    float vx = 0, vy = 0; // inches per second
};

struct TouchRecord {
    int32_t device = 0;
    int32_t id = 0;
    TouchSample first;
    TouchSample ring[TOUCH_RING];
    int32_t head = 0, tail = 0; // head == tail: empty
    bool released = false;
    int64_t releaseTime = -1;

    bool HasSamples() const { return head != tail; }
    int Previous(int index) const { return (index + TOUCH_RING - 1) % TOUCH_RING; }
    // The newest sample (a zero sample when there is none).
    const TouchSample& Latest() const;
    // The sample before the newest, or null.
    const TouchSample* BeforeLatest() const;
};

enum GestureKind {
    GESTURE_UNDECIDED = 0,
    GESTURE_TAP = 1,
    GESTURE_DOUBLE_TAP = 2,
    GESTURE_DRAG = 3,
    GESTURE_PINCH = 4,
    GESTURE_ROTATE = 5
};

// Local gesture event subtypes.
enum {
    GESTURE_EV_TAP = 0,
    GESTURE_EV_DOUBLE_TAP,
    GESTURE_EV_DRAG_START,
    GESTURE_EV_DRAGGING,
    GESTURE_EV_DRAG_END,
    GESTURE_EV_FLICK,
    GESTURE_EV_PINCH_START,
    GESTURE_EV_PINCH_IN,
    GESTURE_EV_PINCH_OUT,
    GESTURE_EV_PINCH_END,
    GESTURE_EV_ROTATE_START,
    GESTURE_EV_ROTATING,
    GESTURE_EV_ROTATE_END
};

class CGesture {
public:
    explicit CGesture(int kind);
    virtual ~CGesture() = default;
    virtual void Update(int64_t now) = 0;
    virtual bool UsesDevice(int device) const = 0;
    virtual bool InvolvesTouch(int touchId) const { return false; }
    virtual int FingerCount() const { return 1; }

    int32_t id;
    int32_t kind;
    std::vector<int32_t> instances;
    int32_t state = -2;
    int64_t startTime = 0, lastUpdateTime = 0;
};

class CSingleFingerGesture : public CGesture {
public:
    CSingleFingerGesture(int kind, int device);
    bool UsesDevice(int d) const override { return d == device; }
    void UpdatePosition(int64_t now);
    int MakeEventMap(int x, int y, int px, int py, int64_t now) const;
    bool Held() const;
    bool Moved() const;
    bool Near() const;

    int32_t device;
    int32_t view = -1;
    int32_t curX = 0, curY = 0, prevX = 0, prevY = 0, startX = 0, startY = 0;
    int32_t deltaX = 0, deltaY = 0;
    float speed = 0;
};

class CGestureUnknown : public CSingleFingerGesture {
public:
    explicit CGestureUnknown(int device) : CSingleFingerGesture(GESTURE_UNDECIDED, device) {}
    void Update(int64_t now) override;
};

class CGestureTap : public CSingleFingerGesture {
public:
    explicit CGestureTap(int device, int kind = GESTURE_TAP) : CSingleFingerGesture(kind, device) {}
    void Update(int64_t now) override;
    int32_t tapCount = 0;
};

class CGestureDoubleTap : public CGestureTap {
public:
    explicit CGestureDoubleTap(int device) : CGestureTap(device, GESTURE_DOUBLE_TAP) {}
    void Update(int64_t now) override;
};

class CGestureDrag : public CSingleFingerGesture {
public:
    explicit CGestureDrag(int device) : CSingleFingerGesture(GESTURE_DRAG, device) {}
    void Update(int64_t now) override;
};

class CGestureTwoTouch : public CGesture {
public:
    CGestureTwoTouch(int kind, int first, int second) : CGesture(kind), touch1(first), touch2(second) {}
    bool UsesDevice(int device) const override;
    bool InvolvesTouch(int touchId) const override { return touchId == touch1 || touchId == touch2; }
    int FingerCount() const override { return 2; }
    // The 23-key map: the touches' latest positions, the fixed centre and the two values under their names.
    int MakeEventMap(const char* centreName, const char* relativeName, double relative, const char* absoluteName,
                     double absolute) const;
    // The start: the centre fixed between the touches, the instances under it collected for the subtypes (fresh for
    // the first, then added without duplicates). False, the gesture over, when a touch is missing.
    bool Begin(std::initializer_list<int> subtypes);
    // A touch counts as ended when its record is missing or released.
    bool Ended() const;
    // Both touches' latest samples (null when missing).
    const TouchRecord* First() const;
    const TouchRecord* Second() const;

    int32_t touch1, touch2;
    float centreX = 0, centreY = 0; // window
    int32_t view = -1;
};

class CGesturePinch : public CGestureTwoTouch {
public:
    CGesturePinch(int first, int second) : CGestureTwoTouch(GESTURE_PINCH, first, second) {}
    void Update(int64_t now) override;
    float startDistance = 0, lastDistance = 0;
};

class CGestureRotate : public CGestureTwoTouch {
public:
    CGestureRotate(int first, int second) : CGestureTwoTouch(GESTURE_ROTATE, first, second) {}
    void Update(int64_t now) override;
    float startAngle = 0, lastAngle = 0, totalAngle = 0;
};

// ---- shared by the sources ----
// Appends a gesture to the active list (it runs its first Update in the same walk).
void Gesture_Start(CGesture* gesture, int64_t now);
const std::vector<CGesture*>& Gesture_ActiveList();
const std::vector<TouchRecord*>& Gesture_Touches();
TouchRecord* Gesture_FindTouch(int touchId);
// Queues an event with its map and a copy of the instance list.
void Gesture_QueueEvent(int subtype, int mapId, const std::vector<int32_t>& instances);
// The instances under a window point whose objects have the local gesture event `subtype`: the list emptied first
// unless `unique` (then only ids not yet in it are appended).
void Gesture_FindInstancesAt(int subtype, float x, float y, std::vector<int32_t>* list, bool unique);
void Gesture_PushSample(TouchRecord* record, int64_t now, int x, int y);
// Room and GUI positions through the coordinate hooks; rooms positions are whole numbers.
void Gesture_ToRoom(float x, float y, int view, double* rx, double* ry);
void Gesture_ToGui(float x, float y, double* gx, double* gy);
int Gesture_ViewAt(float x, float y);
// The angle of an inch vector (y downwards), 0 to 2 pi; and a difference brought into -pi..pi.
float Gesture_Angle(float vx, float vy);
float Gesture_WrapAngle(float a);
void Gesture_DetectPinch(int64_t now);
void Gesture_DetectRotate(int64_t now);
