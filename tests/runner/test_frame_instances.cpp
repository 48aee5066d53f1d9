// Tests of the per-instance frame work and the instance commands through built games: alarms, animation,
// creating and destroying, the nearest and furthest instance, moving to contact, bouncing and snapping.
#include "frame_test_helpers.h"

#include "runner/InstanceCommands.h"
#include "vm/RuntimeError.h"

using namespace frametest;

namespace {

void Print(const char* fmt, double a) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, a);
    Current().lines.push_back(buf);
}
void F_ImageSpeed(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    self->image_speed = Arg_GetFloat(args, argc, 0);
}
void F_PrintImage(RValue&, CInstance* self, CInstance*, int, RValue*) { Print("image %g", self->image_index); }
void F_PrintAlarm(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Print("alarm %g", self->alarm[Arg_GetInt32(args, argc, 0)]);
}
void F_PrintXY(RValue&, CInstance* self, CInstance*, int, RValue*) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%g,%g", double(self->x), double(self->y));
    Current().lines.push_back(buf);
}
void F_PrintSpeed(RValue&, CInstance* self, CInstance*, int, RValue*) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "speed %g,%g", double(self->hspeed), double(self->vspeed));
    Current().lines.push_back(buf);
}
// t_nearest(x, y, target) / t_furthest(...): prints the instance's x (or "none").
void PrintFound(CInstance* i) {
    if (i)
        Print("found x=%g", i->x);
    else
        Current().lines.push_back("none");
}
void F_Nearest(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    PrintFound(
        Command_InstanceNearest(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1), Arg_GetInt32(args, argc, 2)));
}
void F_Furthest(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    PrintFound(Command_InstanceFurthest(Arg_GetFloat(args, argc, 0), Arg_GetFloat(args, argc, 1),
                                        Arg_GetInt32(args, argc, 2)));
}
void F_Count(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    Print("count %g", Command_InstanceNumber(Arg_GetInt32(args, argc, 0)));
}
void RegisterInstanceBuiltins() {
    Function_Add("t_image_speed", F_ImageSpeed, 1);
    Function_Add("t_print_image", F_PrintImage, 0);
    Function_Add("t_print_alarm", F_PrintAlarm, 1);
    Function_Add("t_print_xy", F_PrintXY, 0);
    Function_Add("t_print_speed", F_PrintSpeed, 0);
    Function_Add("t_nearest", F_Nearest, 3);
    Function_Add("t_furthest", F_Furthest, 3);
    Function_Add("t_count", F_Count, 1);
}

std::string Game(const std::string& body) { return "game \"Inst\"\nroomorder 0\n" + body; }

TEST(FrameInstances, AlarmsCountDownAndFire) {
    std::string g;
    // A: alarm 0 at 3 fires in the third alarm phase; alarm 1 at 0 goes to -1 without firing.
    g += Code("a_create", Call("t_alarm", {0, 3}) + Call("t_alarm", {1, 0}) + Call("t_alarm", {2, 1}));
    g += Code("a_alarm0", Say("A alarm0") + Call("t_print_alarm", {1}) + Call("game_end"));
    g += Code("a_alarm1", Say("A alarm1 (never)"));
    // Alarm 2 fires in frame 1 and makes B, whose alarm 0 is 1: B is not counted in the phase that made it, so it
    // fires in frame 2.
    g += Code("a_alarm2", Say("A alarm2") + Call("t_create", {0, 0, 0, 1}));
    g += Code("b_create", Say("B create") + Call("t_alarm", {0, 1}));
    g += Code("b_alarm0", Say("B alarm0"));
    g += Code("step", Say("step"));
    g += "object objA\n  event create a_create\n  event alarm 0 a_alarm0\n  event alarm 1 a_alarm1\n"
         "  event alarm 2 a_alarm2\n  event step step\nend\n";
    g += "object objB\n  event create b_create\n  event alarm 0 b_alarm0\nend\n";
    g += "room rm0\n  instance objA 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    EXPECT_EQ(Joined(r.lines), "A alarm2|B create|step|B alarm0|step|A alarm0|alarm -1");
}

TEST(FrameInstances, AnimationWrapsBothWaysAndEnds) {
    std::string g;
    g += Code("create", Call("t_image_speed", {-1}) + Call("t_alarm", {0, 6}));
    g += Code("step", Call("t_print_image"));
    g += Code("anim_end", Say("animation end"));
    g += Code("alarm", Call("game_end"));
    // Sprite 1 has 4 frames.
    g += "object obj sprite 1\n  event create create\n  event step step\n  event other 7 anim_end\n"
         "  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    // 0 - 1 = -1 wraps to 3 with the event; then 2, 1, 0, and -1 again wraps to 3.
    EXPECT_EQ(Joined(r.lines), "animation end|image 3|image 2|image 1|image 0|animation end|image 3");
}

TEST(FrameInstances, CreateInsideCreateNestsAndDestroyRunsOnce) {
    std::string g;
    g += Code("a_create", Say("A create begins") + Call("t_create", {0, 0, 0, 1}) + Say("A create ends"));
    g += Code("b_precreate", Say("B precreate"));
    g += Code("b_create", Say("B create"));
    g += Code("a_step", Call("t_destroy") + Call("t_destroy") + Call("t_count", {0}) + Call("t_count", {-3}));
    g += Code("a_destroy", Say("A destroy"));
    g += Code("a_cleanup", Say("A cleanup"));
    g += Code("b_step", Say("B step") + Call("game_end"));
    g += "object objA\n  event create a_create\n  event step a_step\n  event destroy a_destroy\n"
         "  event cleanup a_cleanup\nend\n";
    g += "object objB\n  event precreate b_precreate\n  event create b_create\n  event step 2 b_step\nend\n";
    g += "room rm0\n  instance objA 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    EXPECT_EQ(Joined(r.lines),
              "A create begins|B precreate|B create|A create ends|A destroy|A cleanup|count 0|count 1|B step");
}

TEST(FrameInstances, NearestAndFurthest) {
    std::string g;
    // Instances of objP at x = 10, 30 (twice: the first in list order wins ties), 50; probe from x = 20.
    g += Code("k_create", Call("t_nearest", {20, 0, 0}) + Call("t_furthest", {20, 0, 0}) +
                              Call("t_nearest", {40, 0, 0}) + Call("t_nearest", {0, 0, 2}) +
                              Call("t_nearest", {0, 0, 100001}) + Call("game_end"));
    g += "object objP\nend\nobject objK\n  event create k_create\nend\nobject objNone\nend\n";
    g += "room rm0\n  instance objP 10 0\n  instance objP 30 0\n  instance objP 30 5\n  instance objP 50 0\n"
         "  instance objK 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    // From 20: 10 and 30 are equally near, 10 comes first; the furthest is 50. From 40: 30 (the first of the
    // two at 30) and 50 are equally near: 30. An object without instances and an instance id give none.
    EXPECT_EQ(Joined(r.lines), "found x=10|found x=50|found x=30|none|none");
}

TEST(FrameInstances, MoveContactBounceAndSnap) {
    std::string g;
    // P (16 x 16) at 0 moves right towards the solid wall at 100 with no limit: it stops touching it at 84.
    g += Code("p_create", Call("move_contact_solid", {0, 0}) + Call("t_print_xy") +
                              // Snapping: 84 / 16 = 5.25 -> 80; then 24 / 16 = 1.5 -> 2 (halves to even) -> 32.
                              Call("move_snap", {16, 16}) + Call("t_print_xy") + Call("t_pos", {24, 8}) +
                              Call("move_snap", {16, 16}) + Call("t_print_xy") + Call("t_pos", {80, 0}) +
                              Call("t_motion", {4, 1}));
    // Each step: bounce off solids; the wall sits right of P.
    g += Code("p_step", Call("move_bounce_solid", {0}) + Call("t_print_speed"));
    g += Code("p_end", Call("t_print_xy") + Call("game_end"));
    g += "object objP sprite 0\n  event create p_create\n  event step p_step\n  event step 2 p_end\nend\n";
    g += "object objWall sprite 0 solid\nend\n";
    g += "room rm0 size 400 400\n  instance objWall 100 0\n  instance objP 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    // At 80 moving (4, 1): x + 4 = 84 is free (84..99 against 100), so nothing bounces in the step; P moves to
    // 84, 1 in frame 1.
    EXPECT_EQ(Joined(r.lines), "84,0|80,0|32,0|speed 4,1|84,1");
}

TEST(FrameInstances, BounceReversesTheBlockedDirection) {
    std::string g;
    g += Code("p_create", Call("t_motion", {4, 2}));
    g += Code("p_step", Call("move_bounce_solid", {0}) + Call("t_print_speed"));
    g += Code("p_end", Call("t_print_xy"));
    g += Code("k_alarm", Call("game_end"));
    g += Code("k_create", Call("t_alarm", {0, 3}));
    g += "object objP sprite 0\n  event create p_create\n  event step p_step\n  event step 2 p_end\nend\n";
    g += "object objWall sprite 0 solid\nend\n";
    g += "object objK\n  event create k_create\n  event alarm 0 k_alarm\nend\n";
    // The wall is at 90: P at 70 may move to 74 (covering 74..89), then 78 is blocked horizontally only.
    g += "room rm0 size 400 400\n  instance objWall 90 0\n  instance objP 70 0\n  instance objK 0 0\nend\n";
    RunResult r = RunGame(Game(g), 10, RegisterInstanceBuiltins);
    EXPECT_EQ(Joined(r.lines), "speed 4,2|74,2|speed -4,2|70,4");
}

} // namespace

namespace {

// t_next_x(): moves self to the next x of a scripted list (one a frame).
std::vector<float> g_ViewXs;
size_t g_ViewAt = 0;
void F_ViewNextX(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (g_ViewAt < g_ViewXs.size()) self->SetPosition(g_ViewXs[g_ViewAt++], self->y);
}

// An axis-aligned view over (0, 0)-(100, 100) in the older runtime mode: Outside View 0 fires every frame the
// instance is outside it; Boundary View 0 every frame its box straddles the view's edge.
TEST(FrameInstances, OutsideAndBoundaryViewEvents) {
    std::string g = "game \"Views\"\nruntime 1\nroomorder 0\n";
    g += Code("begin", Call("t_next_x"));
    g += Code("outside", Say("outside view"));
    g += Code("boundary", Say("boundary view"));
    g += Code("step", Say("frame"));
    g += Code("create", Call("t_alarm", {0, 7}));
    g += Code("alarm", Call("game_end"));
    g += "object obj sprite 0\n  event create create\n  event step 1 begin\n  event step step\n"
         "  event other 40 outside\n  event other 50 boundary\n  event alarm 0 alarm\nend\n";
    g += "room rm0 size 400 400 views\n  view 1 0 0 100 100 0 0 100 100 0 0 -1 -1 -1\n  instance obj 50 50\nend\n";
    // Box 16 x 16 from x: inside (40), across the right edge (90 covers 90..105), outside (150, 101), inside
    // again (20), and touching the edge from inside (84 covers 84..99: strictly inside).
    g_ViewXs = {40, 90, 150, 101, 20, 84};
    g_ViewAt = 0;
    RunResult r = RunGame(g, 20, [] { Function_Add("t_next_x", F_ViewNextX, 0); });
    EXPECT_EQ(Joined(r.lines), "frame|frame|boundary view|frame|outside view|frame|outside view|frame|frame");
}

} // namespace

namespace {

void F_Wrap(RValue&, CInstance* self, CInstance*, int, RValue*) { Motion_WrapInRoom(self, true, true); }
void F_SetSprite(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    Command_SetSprite(self, Arg_GetInt32(args, argc, 0));
    Print("sprite %g", self->sprite_index);
}
void F_CaptureOn(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_ErrorCaptureMode = Arg_GetBool(args, argc, 0);
}

// Wrapping: an instance leaving by the right comes back on the left by its sprite's width (16), one leaving by
// the top comes back at the bottom; setting a sprite that does not exist is refused.
TEST(FrameInstances, WrapInRoomAndSetSprite) {
    std::string g = "game \"Wrap\"\nroomorder 0\n";
    g += Code("create", Call("t_motion", {30, -30}) + Call("t_set_sprite", {1}) + Call("t_capture", {1}) +
                            Call("t_set_sprite", {9}) + Call("t_capture", {0}) + Call("t_set_sprite", {0}) +
                            Call("t_alarm", {0, 3}));
    g += Code("end", Call("t_wrap") + Call("t_print_xy"));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step 2 end\n  event alarm 0 alarm\nend\n";
    g += "room rm0 size 100 100\n  instance obj 80 20\nend\n";
    RunResult r = RunGame(g, 10, [] {
        RegisterInstanceBuiltins();
        Function_Add("t_wrap", F_Wrap, 0);
        Function_Add("t_set_sprite", F_SetSprite, 1);
        Function_Add("t_capture", F_CaptureOn, 1);
    });
    // 80 + 30 = 110 >= 100: 110 - 100 - 16 = -6; 20 - 30 = -10 < 0: 100 - 10 + 16 = 106. Then -6 + 30 = 24 and
    // 106 - 30 = 76 stay inside.
    EXPECT_EQ(Joined(r.lines), "sprite 1|sprite 1|sprite 0|-6,106|24,76");
}

} // namespace

namespace {

float g_ViewAngle = 0;
void F_ViewAngle(RValue&, CInstance*, CInstance*, int, RValue*) { Run_Room->views[0].angle = g_ViewAngle; }

// A view over (0, 0)-(100, 100) turned by 30 degrees leaves the room's corners outside it; turned by -30 it is
// tested as the unrotated rectangle (older runtime mode). Box A (2..17) is strictly inside the rectangle but
// crosses the turned view's edge; box B (-10..5) crosses the rectangle's edge but lies wholly beyond the turned
// view's edge; box C (42..57) is inside both.
TEST(FrameInstances, RotatedViewEvents) {
    std::string g = "game \"Rotated\"\nruntime 1\nroomorder 0\n";
    g += Code("k_create", Call("t_view_angle") + Call("t_alarm", {0, 2}));
    g += Code("k_alarm", Call("game_end"));
    g += Code("a_out", Say("A outside")) + Code("a_bound", Say("A boundary"));
    g += Code("b_out", Say("B outside")) + Code("b_bound", Say("B boundary"));
    g += Code("c_out", Say("C outside")) + Code("c_bound", Say("C boundary"));
    g += "object objK\n  event create k_create\n  event alarm 0 k_alarm\nend\n";
    for (const char* w : {"a", "b", "c"})
        g += std::string("object obj_") + w + " sprite 0\n  event other 40 " + w + "_out\n  event other 50 " + w +
             "_bound\nend\n";
    g += "room rm0 size 400 400 views\n  view 1 0 0 100 100 0 0 100 100 0 0 -1 -1 -1\n"
         "  instance objK 300 300\n  instance obj_a 2 2\n  instance obj_b -10 -10\n  instance obj_c 42 42\nend\n";
    auto reg = [] { Function_Add("t_view_angle", F_ViewAngle, 0); };
    g_ViewAngle = 30;
    RunResult r = RunGame(g, 10, reg);
    EXPECT_EQ(Joined(r.lines), "B outside|A boundary");
    g_ViewAngle = -30;
    r = RunGame(g, 10, reg);
    EXPECT_EQ(Joined(r.lines), "B boundary");
}

} // namespace

namespace {

void F_Depth(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    self->depth = Arg_GetFloat(args, argc, 0);
    Run_ResortList.AppendOnce(self);
}

// A depth change waits for the deferred work at the end of the phase; then the room's list (smallest depth first,
// which the room-wide events follow) has the instance in its new place. instance_change relinks the instance to
// its new object at the same point, and the new object's events apply from then on.
TEST(FrameInstances, DeferredDepthChangeAndObjectChange) {
    std::string g = "game \"Deferred\"\nruntime 1\nroomorder 0\n";
    g += Code("a_step", Call("t_depth", {10}) + Call("t_alarm", {0, 1}));
    g += Code("a_alarm", Call("instance_change", {2, 1}));
    g += Code("a_re", Say("A room end"));
    g += Code("b_re", Say("B room end"));
    g += Code("c_create", Say("C create"));
    g += Code("c_step", Say("C step") + Call("game_end"));
    g += Code("c_re", Say("C room end"));
    g += "object objA\n  event step a_step\n  event alarm 0 a_alarm\n  event other 5 a_re\nend\n";
    g += "object objB\n  event other 5 b_re\nend\n";
    g += "object objC\n  event create c_create\n  event step 2 c_step\n  event other 5 c_re\nend\n";
    g += "room rm0\n  instance objA 0 0\n  instance objB 0 0\nend\n";
    RunResult r = RunGame(g, 10, [] { Function_Add("t_depth", F_Depth, 1); });
    // Frame 1: A's depth goes to 10 (A now after B). Frame 2: A's alarm turns it into a C (create event), whose
    // end step ends the game; the room end runs in list order: B, then the former A.
    EXPECT_EQ(Joined(r.lines), "C create|C step|B room end|C room end");
}

// t_change_other(obj): once per game, turns the first other instance of the room into an instance of obj.
bool g_OtherChanged = false;
void F_ChangeOther(RValue&, CInstance* self, CInstance*, int argc, RValue* args) {
    if (g_OtherChanged) return;
    for (CInstance* i = Run_Room ? Run_Room->active.head : nullptr; i; i = i->roomNext)
        if (i != self) {
            g_OtherChanged = true;
            Command_Change(i, Arg_GetInt32(args, argc, 0), false);
            return;
        }
}

// The step walk finds each object's event once; an instance that an earlier event of the same walk turned into
// another object still runs its new object's event, not the one found for the object it was listed under.
TEST(FrameInstances, StepWalkFollowsAnObjectChangedDuringIt) {
    g_OtherChanged = false;
    std::string g = "game \"Changed\"\nroomorder 0\n";
    g += Code("a_step", Say("A step") + Call("t_change_other", {1}));
    g += Code("b_step", Say("B step") + Call("game_end"));
    g += "object objA\n  event step a_step\nend\n";
    g += "object objB\n  event step b_step\nend\n";
    g += "room rm0\n  instance objA 0 0\n  instance objA 0 0\nend\n";
    RunResult r = RunGame(g, 10, [] { Function_Add("t_change_other", F_ChangeOther, 1); });
    EXPECT_EQ(Joined(r.lines), "A step|B step");
}

} // namespace
