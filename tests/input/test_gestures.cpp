// Gestures from touch records pushed over frames on a clock of the test's own: taps with and without the tap
// count, double taps, drags from a hold or a move, flicks, pinches, rotations (across the angle's wrap), the
// touch records' life, the settings' defaults, and fingers beyond the ten devices.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/Async.h"
#include "input/Gesture.h"
#include "input/Touch.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformTouch.h"
#include "world/WorldServices.h"

namespace {

const char* const kNames[] = {"tap",     "doubletap", "dragstart", "dragging",    "dragend",  "flick",    "pinchstart",
                              "pinchin", "pinchout",  "pinchend",  "rotatestart", "rotating", "rotateend"};

using V = std::vector<std::string>;

double Real(int map, const char* key) {
    double v = -999;
    DS_MapFindReal(map, key, &v);
    return v;
}

class GestureTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = g_NewerRuntimeMode;
        g_NewerRuntimeMode = true;
        g_GestureSettings = GestureSettings{};
        Gesture_Shutdown();
        now = 1000000;
    }
    void TearDown() override {
        Gesture_Shutdown();
        g_GestureSettings = GestureSettings{};
        g_NewerRuntimeMode = saved;
    }
    static void Finger(PlatformEventType type, int64_t id, int x, int y) {
        PlatformEvent e;
        e.type = type;
        e.finger = id;
        e.x = x;
        e.y = y;
        Touch_HandleEvent(e);
    }
    static void Down(int64_t id, int x, int y) { Finger(PlatformEventType::FingerDown, id, x, y); }
    static void Move(int64_t id, int x, int y) { Finger(PlatformEventType::FingerMotion, id, x, y); }
    static void Up(int64_t id) { Finger(PlatformEventType::FingerUp, id, 0, 0); }
    // One frame `ms` milliseconds after the last; the events it queued, by name.
    std::vector<std::string> Frame(int ms = 16) {
        now += int64_t(ms) * 1000;
        Gesture_ProcessAt(now);
        std::vector<std::string> out;
        int subtype, map;
        for (int i = 0; Gesture_QueuedEventAt(i, &subtype, &map); i++) {
            std::string name = kNames[subtype];
            if (subtype == 0) name += std::to_string(int(Real(map, "tapcount")));
            if (subtype == 4) name += Real(map, "isflick") == 1 ? "(flick)" : "(still)";
            out.push_back(name);
        }
        return out;
    }
    int Map(int index) {
        int map = -1;
        Gesture_QueuedEventAt(index, nullptr, &map);
        return map;
    }
    int64_t now = 0;
    bool saved = false;
};

TEST_F(GestureTest, ClickIsOneTapInTheFrameOfTheRelease) {
    Down(1, 100, 120);
    EXPECT_EQ(Frame(), V{});
    EXPECT_EQ(Gesture_TouchCount(), 1);
    Up(1);
    EXPECT_EQ(Frame(), V{"tap1"});
    const int map = Map(0);
    EXPECT_EQ(Real(map, "touch"), 0);
    EXPECT_EQ(Real(map, "rawposX"), 100);
    EXPECT_EQ(Real(map, "posY"), 120);
    EXPECT_EQ(Real(map, "rawstartposX"), 100);
    // The released touch keeps its record in this frame only.
    EXPECT_EQ(Gesture_TouchCount(), 1);
    EXPECT_EQ(Frame(), V{});
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_FALSE(DS_MapExists(map)); // the event's map lives for one frame
}

TEST_F(GestureTest, ThreeQuickClicksCountTheirTapsAndMakeOneDoubleTap) {
    V all;
    for (int i = 0; i < 3; i++) {
        Down(7, 50, 50);
        for (const auto& e : Frame()) all.push_back(e);
        Up(7);
        for (const auto& e : Frame()) all.push_back(e);
    }
    for (int i = 0; i < 10; i++)
        for (const auto& e : Frame()) all.push_back(e);
    EXPECT_EQ(all, (V{"tap1", "tap2", "doubletap", "tap3"}));
    EXPECT_EQ(Gesture_ActiveCount(), 0);
}

TEST_F(GestureTest, WithoutTheTapCountATapWaitsForTheDoubleTapTime) {
    g_GestureSettings.tapCount = false;
    Down(1, 10, 10);
    Frame();
    Up(1);
    EXPECT_EQ(Frame(), V{});
    EXPECT_EQ(Frame(50), V{});
    EXPECT_EQ(Frame(60), V{"tap1"}); // 110 ms after the release
    // Two quick clicks: one double tap and no tap.
    Down(1, 10, 10);
    Frame();
    Up(1);
    Frame();
    Down(1, 11, 10);
    Frame();
    Up(1);
    EXPECT_EQ(Frame(), V{"doubletap"});
    EXPECT_EQ(Frame(200), V{});
}

TEST_F(GestureTest, QuickTapBetweenTwoFramesIsNotLost) {
    Down(3, 40, 40);
    Up(3); // lifted before any frame looked
    Frame();
    EXPECT_EQ(Gesture_TouchCount(), 1);
    EXPECT_EQ(Frame(), V{"tap1"});
}

TEST_F(GestureTest, HeldPastTheDragTimeBecomesADrag) {
    Down(1, 30, 40);
    Frame();
    EXPECT_EQ(Frame(100), V{}); // within the drag time, not moved
    EXPECT_EQ(Frame(100), V{"dragstart"});
    EXPECT_EQ(Real(Map(0), "diffX"), 0);
    EXPECT_EQ(Real(Map(0), "rawdiffY"), 0);
    Move(1, 60, 40);
    EXPECT_EQ(Frame(), V{"dragging"});
    EXPECT_EQ(Real(Map(0), "rawdiffX"), 30);
    EXPECT_EQ(Real(Map(0), "rawstartposX"), 30);
    EXPECT_EQ(Frame(), V{}); // no movement: no dragging event
    Up(1);
    EXPECT_EQ(Frame(), V{"dragend(still)"});
}

TEST_F(GestureTest, FastReleaseIsAFlick) {
    Down(1, 0, 0);
    Frame();
    Move(1, 50, 0); // more than the drag distance in one frame
    EXPECT_EQ(Frame(), V{"dragstart"});
    Move(1, 150, 0);
    EXPECT_EQ(Frame(), V{"dragging"});
    Up(1);
    EXPECT_EQ(Frame(), (V{"dragend(flick)", "flick"}));
    // Slow: 2 pixels a frame is far below two inches a second.
    Frame();
    Down(1, 0, 0);
    Frame();
    Move(1, 20, 0);
    Frame();
    Move(1, 21, 0);
    Frame();
    Up(1);
    EXPECT_EQ(Frame(), V{"dragend(still)"});
}

TEST_F(GestureTest, OutsideTheNewerRuntimeModeNothingHappens) {
    g_NewerRuntimeMode = false;
    Down(1, 5, 5);
    Frame();
    Up(1);
    EXPECT_EQ(Frame(), V{});
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_EQ(Gesture_ActiveCount(), 0);
    Touch_Reset();
}

// Only the two-touch events of a frame.
V TwoTouch(const V& events) {
    V out;
    for (const auto& e : events)
        if (e.rfind("pinch", 0) == 0 || e.rfind("rotat", 0) == 0) out.push_back(e);
    return out;
}

TEST_F(GestureTest, TouchesMovingApartPinchOut) {
    Down(1, 100, 100);
    Down(2, 200, 100);
    Frame();
    Move(1, 90, 100);
    Move(2, 210, 100);
    EXPECT_EQ(TwoTouch(Frame()), V{}); // detected at the end of this frame
    EXPECT_EQ(TwoTouch(Frame()), V{"pinchstart"});
    int start = -1;
    for (int i = 0; Gesture_QueuedEventAt(i, nullptr, &start); i++)
        if (DS_MapExists(start) && Real(start, "relativescale") != -999) break;
    EXPECT_EQ(Real(start, "midpointX"), 150);
    EXPECT_EQ(Real(start, "absolutescale"), 1);
    double last = 1;
    for (int step = 1; step <= 3; step++) {
        Move(1, 90 - 10 * step, 100);
        Move(2, 210 + 10 * step, 100);
        EXPECT_EQ(TwoTouch(Frame()), V{"pinchout"});
        int map = -1;
        for (int i = 0; Gesture_QueuedEventAt(i, nullptr, &map); i++)
            if (Real(map, "absolutescale") != -999) break;
        EXPECT_GT(Real(map, "relativescale"), 1);
        EXPECT_GT(Real(map, "absolutescale"), last);
        last = Real(map, "absolutescale");
        EXPECT_EQ(Real(map, "rawmidpointX"), 150); // the midpoint stays where it started
        EXPECT_EQ(Real(map, "touch2"), 1);
    }
    Move(2, 240, 100);
    Move(2, 230, 100);
    Move(1, 70, 100);
    EXPECT_EQ(TwoTouch(Frame()), V{"pinchin"});
    Up(2);
    EXPECT_EQ(TwoTouch(Frame()), V{"pinchend"});
    EXPECT_EQ(TwoTouch(Frame()), V{});
}

TEST_F(GestureTest, TouchesMovingTogetherNeverPinch) {
    Down(1, 100, 100);
    Down(2, 200, 100);
    Frame();
    V seen;
    for (int step = 1; step <= 10; step++) {
        Move(1, 100 + 15 * step, 100 + 3 * step);
        Move(2, 200 + 15 * step, 100 + 3 * step);
        for (const auto& e : TwoTouch(Frame())) seen.push_back(e);
    }
    EXPECT_EQ(seen, V{});
}

// Places finger 2 on a circle of radius 100 around finger 1 at (300, 300), at an angle in degrees measured the
// way gestures measure it (0 straight down, growing towards +x).
void Around(int64_t id, double degrees) {
    const double r = degrees * M_PI / 180.0;
    PlatformEvent e;
    e.type = PlatformEventType::FingerMotion;
    e.finger = id;
    e.x = int(std::lround(300 + 100 * std::sin(r)));
    e.y = int(std::lround(300 + 100 * std::cos(r)));
    Touch_HandleEvent(e);
}

TEST_F(GestureTest, RotationNeedsTheRotateTimeOfSamplesAndSurvivesTheWrap) {
    Down(1, 300, 300);
    Down(2, 300, 400);
    Around(2, -30);
    V seen;
    int firstRotateFrame = -1;
    double minRelative = 1e9, maxRelative = -1e9, absolute = 0;
    // 3 degrees a frame, from -30 through 0 (the wrap between 2 pi and 0) to +30.
    for (int frame = 0; frame <= 20; frame++) {
        Around(2, -30 + 3 * frame);
        const V events = TwoTouch(Frame());
        for (int i = 0; i < int(events.size()); i++) {
            seen.push_back(events[size_t(i)]);
            int map = -1;
            int k = 0;
            for (int j = 0; Gesture_QueuedEventAt(j, nullptr, &map); j++)
                if (Real(map, "relativeangle") != -999 && k++ == i) break;
            if (events[size_t(i)] == "rotating") {
                minRelative = std::min(minRelative, Real(map, "relativeangle"));
                maxRelative = std::max(maxRelative, Real(map, "relativeangle"));
                absolute = Real(map, "absoluteangle");
            }
        }
        if (firstRotateFrame < 0 && !seen.empty()) firstRotateFrame = frame;
    }
    ASSERT_FALSE(seen.empty());
    // The samples reach back 160 ms only after ten frames of 16 ms.
    EXPECT_GE(firstRotateFrame, 10);
    EXPECT_EQ(seen.front(), "rotatestart");
    EXPECT_NEAR(minRelative, 3, 0.5);
    EXPECT_NEAR(maxRelative, 3, 0.5);
    EXPECT_GT(absolute, 0);
    Up(1);
    EXPECT_EQ(TwoTouch(Frame()), V{"rotateend"});
}

TEST_F(GestureTest, MoreFingersThanDevicesAreNotFollowed) {
    for (int i = 0; i < 12; i++) Down(100 + i, float(10 * i), 10);
    Frame();
    EXPECT_EQ(Gesture_TouchCount(), TOUCH_DEVICES);
    for (int i = 0; i < 12; i++) Up(100 + i);
    Frame();
    Frame();
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_FALSE(Touch_DeviceDown(-1));
    EXPECT_FALSE(Touch_DeviceDown(TOUCH_DEVICES));
}

TEST(GestureSettingsTest, DefaultsAndSubtypes) {
    const GestureSettings s;
    EXPECT_EQ(s.dragTime, 160000);
    EXPECT_EQ(s.doubleTapTime, 100000);
    EXPECT_EQ(double(s.dragDistance), 0.10000000149011612);
    EXPECT_EQ(Gesture_EventSubtype(0, false), 0);
    EXPECT_EQ(Gesture_EventSubtype(12, true), 76);
    EXPECT_EQ(Gesture_EventSubtype(13, false), -1);
    EXPECT_EQ(Gesture_EventSubtype(-1, true), -1);
    EXPECT_FLOAT_EQ(Gesture_DistanceInches(96, 0), 1.0f);
}

} // namespace
