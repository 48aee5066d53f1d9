// Gesture events through a running game: a click taps the instance under it and every instance with the global
// tap; an instance made during the delivery misses the rest of it; event_data names the event's map, which is gone
// in the next frame; a drag keeps going to the instances under its start after the pointer has left them; touch
// records come through the window pump as SDL finger events.
#include "game_text.h"

#include <string>
#include <vector>

#include "graphics/DisplayState.h"
#include "input/Gesture.h"
#include "input/Touch.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformTouch.h"
#include "platform/PlatformWindow.h"
#include "world/BuiltinVariables.h"

using namespace frametest;
using namespace gametext;

namespace {

const std::string kEventData = "  push.v builtin.event_data\n";

int g_Frame = 0;

void Touch(PlatformEventType type, int x, int y) {
    PlatformEvent e;
    e.type = type;
    e.finger = 42;
    e.x = x;
    e.y = y;
    Touch_HandleEvent(e);
}

// t_tick() in the begin step: the finger's part of the frame.
void F_Tick(RValue&, CInstance*, CInstance*, int, RValue*) {
    switch (++g_Frame) {
    case 1: {
        // No window in this run: the graphics core maps window positions to the room as a window of the room's size.
        static DisplaySizes sizes;
        sizes.appWidth = sizes.backWidth = sizes.windowWidth = float(Run_Room->width);
        sizes.appHeight = sizes.backHeight = sizes.windowHeight = float(Run_Room->height);
        sizes.keepAspect = false;
        Display_SetSizesOverride(&sizes);
        break;
    }
    case 2: Touch(PlatformEventType::FingerDown, 5, 5); break;
    case 3: Touch(PlatformEventType::FingerUp, 0, 0); break;
    case 6: Touch(PlatformEventType::FingerDown, 6, 6); break;
    case 7: Touch(PlatformEventType::FingerMotion, 60, 6); break;  // beyond the drag distance: a drag from (6, 6)
    case 8: Touch(PlatformEventType::FingerMotion, 200, 6); break; // far from the instance it started on
    case 9: Touch(PlatformEventType::FingerUp, 0, 0); break;
    default: break;
    }
    Current().lines.push_back("f" + std::to_string(g_Frame));
}
// t_map(map, key): a number of a map; -1 when the map or key is missing.
void F_Map(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    double v = -1;
    DS_MapFindReal(Arg_GetInt32(args, argc, 0), Arg_GetString(args, argc, 1), &v);
    result = RValue_MakeReal(v);
}
void F_MapExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    result = RValue_MakeReal(DS_MapExists(Arg_GetInt32(args, argc, 0)) ? 1 : 0);
}

void Register() {
    Gesture_RegisterFunctions();
    // The fake clock: 1/60 s a frame.
    StandIns().handleMouse = [] { Gesture_ProcessAt(ClockNow()); }; // no input layer in this run
    // event_data as the program defines it, without the sequences (not part of this run): the gesture's map.
    Variable_BuiltIn_Define(
        "event_data", [](QBObjectBase*, int, RValue* r) { return Variable_ReturnReal(r, Gesture_EventData()); },
        nullptr);
    Function_Add("t_tick", F_Tick, 0);
    Function_Add("t_map", F_Map, 2);
    Function_Add("t_map_exists", F_MapExists, 1);
}

TEST(GestureGame, EventsReachTheirInstances) {
    g_Frame = 0;
    Gesture_Shutdown();
    const std::string said = Show(Expr("t_map", {kEventData, Str("posX")}));
    std::string g = "game \"Gestures\"\nruntime 2\nroomorder 0\n";
    g += Code("ctl_create", Call("t_alarm", {0, 12}) + Show(Expr("gesture_get_drag_time", {})));
    g += Code("ctl_begin", Call("t_tick") + Show(Expr("t_map_exists", {"  push.v global.lastmap\n"})));
    g += Code("ctl_alarm", Call("game_end"));
    g += Code("box_create", Call("t_sprite", {0}));
    g += Code("a_tap", Call("show_debug_message", {"A tap"}) + said +
                           Show(Expr("t_map", {kEventData, Str("tapcount")})) + kEventData +
                           "  pop.v.v global.lastmap\n");
    g += Code("a_global_tap", Call("show_debug_message", {"A global tap"}));
    g += Code("b_global_tap", Call("show_debug_message", {"B global tap"}) + Call("t_create", {300, 300, 0, 3}));
    g += Code("c_global_tap", Call("show_debug_message", {"C global tap"}));
    g += Code("a_drag_start",
              Call("show_debug_message", {"A drag start"}) + Show(Expr("t_map", {kEventData, Str("diffX")})));
    g += Code("a_dragging", Call("show_debug_message", {"A dragging"}) + said);
    g += Code("a_drag_end",
              Call("show_debug_message", {"A drag end"}) + Show(Expr("t_map", {kEventData, Str("isflick")})));
    g += Code("b_tap", Call("show_debug_message", {"B tap"}));
    g += Code("init", "  push.d -1\n  conv.d.v\n  pop.v.v global.lastmap\n");
    g += "globalinit init\n";
    g += "object ctl\n  event create ctl_create\n  event step 1 ctl_begin\n  event alarm 0 ctl_alarm\nend\n";
    g += "object objA\n  event create box_create\n  event gesture 0 a_tap\n  event gesture 64 a_global_tap\n"
         "  event gesture 2 a_drag_start\n  event gesture 3 a_dragging\n  event gesture 4 a_drag_end\nend\n";
    g += "object objB\n  event create box_create\n  event gesture 0 b_tap\n  event gesture 64 b_global_tap\nend\n";
    g += "object objC\n  event gesture 64 c_global_tap\nend\n";
    g += "room rm0\n  instance ctl 0 0\n  instance objA 0 0\n  instance objB 100 100\nend\n";
    RunResult r = RunGame(g, 30, Register);
    Display_SetSizesOverride(nullptr);
    Gesture_Shutdown();
    EXPECT_EQ(Joined(r.lines),
              "0.16|f1|0|f2|0|f3|0|"
              // frame 3: the release is a tap on A (under the point), then the global taps; C is made during
              // them and misses this delivery
              "A tap|5|1|A global tap|B global tap|"
              "f4|1|" // the tap's map lives until the next frame's gesture work
              "f5|0|f6|0|f7|0|A drag start|0|f8|0|A dragging|200|f9|0|A drag end|1|f10|0|f11|0|f12|0");
}

TEST(GestureGame, FingersComeThroughTheWindowPump) {
    std::string error;
    if (!PlatformVideo_Start(&error)) GTEST_SKIP() << error;
    PlatformWindow* window = PlatformWindow_Create("touch", 320, 200, &error);
    ASSERT_NE(window, nullptr) << error;
    Touch_Reset();
    const int sink = PlatformEvents_AddSink(Touch_HandleEvent, nullptr);
    ASSERT_TRUE(PlatformTouch_Push(window, PlatformTouchKind::Down, 5, 160, 50));
    ASSERT_TRUE(PlatformTouch_Push(window, PlatformTouchKind::Down, 6, 16, 20));
    ASSERT_TRUE(PlatformTouch_Push(window, PlatformTouchKind::Motion, 5, 80, 100));
    PlatformEvents_Pump();
    int x = -1, y = -1;
    EXPECT_TRUE(Touch_DeviceDown(0));
    Touch_DevicePosition(0, &x, &y);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 100);
    EXPECT_TRUE(Touch_DeviceDown(1));
    Touch_DevicePosition(1, &x, &y);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(y, 20);
    Touch_FrameSeen();
    ASSERT_TRUE(PlatformTouch_Push(window, PlatformTouchKind::Up, 5, 0, 0));
    PlatformEvents_Pump();
    EXPECT_FALSE(Touch_DeviceDown(0));
    EXPECT_TRUE(Touch_DeviceDown(1));
    PlatformEvents_RemoveSink(sink);
    Touch_Reset();
    PlatformWindow_Destroy(window);
    PlatformVideo_Stop();
}

} // namespace
