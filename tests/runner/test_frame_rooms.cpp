// Tests of rooms' life through built games: switching rooms, persistent instances and rooms, the room commands'
// errors, room_goto while the first room starts, game_restart, outside-room events, async delivery.
#include "frame_test_helpers.h"

#include "runner/RoomNav.h"
#include "vm/RuntimeError.h"

using namespace frametest;

namespace {

// t_cycle(): the next room, or room 0 from room 2.
void F_Cycle(RValue&, CInstance*, CInstance*, int, RValue*) {
    if (Run_RoomIndex == 2)
        Command_GotoRoom(0);
    else
        Command_NextRoom();
}
void F_PrintX(RValue&, CInstance* self, CInstance*, int, RValue*) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "x=%g", double(Self(self)->x));
    Current().lines.push_back(buf);
}
// t_capture(on): errors only raise a flag while on; turning it off notes whether one was raised.
bool g_SawError = false;
void F_Capture(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_ErrorCaptureMode = Arg_GetBool(args, argc, 0);
    if (!g_ErrorCaptureMode && g_ErrorRaised) g_SawError = true;
}
// t_next_x(): moves self to the next x of a scripted list (one a frame).
std::vector<float> g_Xs;
size_t g_XAt = 0;
void F_NextX(RValue&, CInstance* self, CInstance*, int, RValue*) {
    if (g_XAt < g_Xs.size()) Self(self)->SetPosition(g_Xs[g_XAt++], Self(self)->y);
}
// t_restarts(): how many times it was called before (a counter that survives game_restart).
int g_Restarts = 0;
void F_Restarts(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(g_Restarts++); }
void RegisterRoomBuiltins() {
    Function_Add("t_cycle", F_Cycle, 0);
    Function_Add("t_print_x", F_PrintX, 0);
    Function_Add("t_capture", F_Capture, 1);
    Function_Add("t_next_x", F_NextX, 0);
    Function_Add("t_restarts", F_Restarts, 0);
}

TEST(FrameRooms, SwitchingCarriesPersistentInstancesAndKeepsPersistentRooms) {
    std::string g = "game \"Rooms\"\nroomorder 0 1 2\n";
    g += Code("p_create", Say("P create") + Call("t_alarm", {0, 1}) + Call("t_alarm", {1, 11}));
    g += Code("p_alarm0", Call("t_cycle") + Call("t_alarm", {0, 2}));
    g += Code("p_alarm1", Call("game_end"));
    g += Code("p_rs", Say("P rs"));
    g += Code("p_re", Say("P re"));
    g += Code("p_ge", Say("P ge"));
    g += Code("n_create", Say("N create"));
    g += Code("n_re", Say("N re"));
    g += Code("q_create", Say("Q create") + Call("t_motion", {1, 0}));
    g += Code("q_rs", Say("Q rs") + Call("t_print_x"));
    g += Code("rm0_code", Say("rm0 code"));
    g += Code("rm1_code", Say("rm1 code"));
    g += Code("rm2_code", Say("rm2 code"));
    g += "object objP persistent\n  event create p_create\n  event alarm 0 p_alarm0\n  event alarm 1 p_alarm1\n"
         "  event other 4 p_rs\n  event other 5 p_re\n  event other 3 p_ge\nend\n";
    g += "object objN\n  event create n_create\n  event other 5 n_re\nend\n";
    g += "object objQ\n  event create q_create\n  event other 4 q_rs\nend\n";
    g += "room rm0 code rm0_code\n  instance objP 0 0\n  instance objN 0 0\nend\n";
    g += "room rm1 code rm1_code\nend\n";
    g += "room rm2 persistent code rm2_code\n  instance objQ 0 0\nend\n";
    RunResult r = RunGame(g, 100, RegisterRoomBuiltins);
    const std::vector<std::string> expected = {
        "P create", "N create", "rm0 code", "P rs",
        // frame 1: to rm1
        "P re", "N re", "rm1 code", "P rs",
        // frame 3: to rm2 (persistent), its own instance first in the list
        "P re", "Q create", "rm2 code", "Q rs", "x=0", "P rs",
        // frame 5: back to rm0 (built again: N is created again, P is carried, not created)
        "P re", "N create", "rm0 code", "P rs",
        // frame 7: to rm1
        "N re", "P re", "rm1 code", "P rs",
        // frame 9: rm2 again: no create events, no creation code, Q kept its place (it moved one frame)
        "P re", "Q rs", "x=1", "P rs",
        // frame 11: game_end
        "P re", "P ge"};
    EXPECT_EQ(Joined(r.lines), Joined(expected));
    EXPECT_EQ(r.ticks, 11);
}

TEST(FrameRooms, RoomCommandErrorsEndTheRunWithoutASwitch) {
    struct Case {
        const char* name;
        std::string call;
    } cases[] = {
        {"bad index", Call("room_goto", {7})},
        {"after the last", Call("room_goto_next")},
        {"before the first", Call("room_goto_previous")},
    };
    for (const Case& c : cases) {
        std::string g = "game \"RoomErrors\"\nroomorder 1\n";
        g += Code("step", Say("step") + Call("t_capture", {1}) + c.call + Call("t_capture", {0}));
        g += Code("re", Say("room end"));
        g += Code("rs", Say("room start"));
        g += "object obj\n  event step step\n  event other 5 re\n  event other 4 rs\nend\n";
        g += "room rm0\nend\nroom rm1\n  instance obj 0 0\nend\n";
        g_SawError = false;
        RunResult r = RunGame(g, 10, RegisterRoomBuiltins);
        EXPECT_TRUE(g_SawError) << c.name;
        // One frame, then the run ends: room end runs once as the game ends; no other room starts.
        EXPECT_EQ(r.ticks, 1) << c.name;
        EXPECT_EQ(Joined(r.lines), "room start|step|room end") << c.name;
        g_ErrorRaised = false;
    }
}

TEST(FrameRooms, LaterRoomGotoInAFrameWins) {
    std::string g = "game \"Twice\"\nroomorder 0 1 2\n";
    g += Code("step", Call("room_goto", {1}) + Call("room_goto", {2}));
    g += Code("rs1", Say("rm1") + Call("game_end"));
    g += Code("rs2", Say("rm2") + Call("game_end"));
    g += "object obj persistent\n  event step step\nend\n";
    g += "object o1\n  event other 4 rs1\nend\nobject o2\n  event other 4 rs2\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\nroom rm1\n  instance o1 0 0\nend\nroom rm2\n  instance o2 0 0\nend\n";
    RunResult r = RunGame(g, 10, RegisterRoomBuiltins);
    EXPECT_EQ(Joined(r.lines), "rm2");
}

// room_goto in a create event of the first room: game start, the room's creation code and room start still run
// (the gate admits other-events on persistent instances only), then the game switches rooms.
TEST(FrameRooms, RoomGotoWhileTheFirstRoomStarts) {
    std::string g = "game \"EarlyGoto\"\nroomorder 0 1\n";
    g += Code("p_create", Say("P create") + Call("room_goto", {1}));
    g += Code("p_gs", Say("P gs"));
    g += Code("n_gs", Say("N gs"));
    g += Code("p_rs", Say("P rs"));
    g += Code("n_rs", Say("N rs"));
    g += Code("n_step", Say("N step"));
    g += Code("rm0_code", Say("rm0 code"));
    g += Code("rm1_code", Say("rm1 code") + Call("game_end"));
    g += "object objP persistent\n  event create p_create\n  event other 2 p_gs\n  event other 4 p_rs\nend\n";
    g += "object objN\n  event other 2 n_gs\n  event other 4 n_rs\n  event step n_step\nend\n";
    g += "room rm0 code rm0_code\n  instance objP 0 0\n  instance objN 0 0\nend\n";
    g += "room rm1 code rm1_code\nend\n";
    RunResult r = RunGame(g, 10, RegisterRoomBuiltins);
    EXPECT_EQ(Joined(r.lines), "P create|P gs|rm0 code|P rs|rm1 code|P rs");
    EXPECT_EQ(r.ticks, 1); // game_end in rm1's creation code: the first frame is cut short, then the run ends
}

TEST(FrameRooms, GameRestartStartsTheGameAgain) {
    std::string g = "game \"Restart\"\nroomorder 0\n";
    g += Code("create", Say("create"));
    g += Code("gs", Say("game start"));
    g += Code("ge", Say("game end"));
    // The first time round game_restart, the second game_end.
    g += "code step locals 0\n  call.i t_restarts 0\n  conv.v.b\n  bt finish\n" + Call("game_restart") +
         "  exit.i\nfinish:\n" + Call("game_end") + "  exit.i\nend\n";
    g += "object obj\n  event create create\n  event other 2 gs\n  event other 3 ge\n  event step step\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    g_Restarts = 0;
    RunResult r = RunGame(g, 10, RegisterRoomBuiltins);
    EXPECT_EQ(Joined(r.lines), "create|game start|game end|create|game start|game end");
    EXPECT_EQ(r.ticks, 2);
}

TEST(FrameRooms, OutsideRoomFiresOncePerExit) {
    std::string g = "game \"Outside\"\nroomorder 0\n";
    g += Code("begin", Call("t_next_x"));
    g += Code("out", Say("out") + Call("t_print_x"));
    g += Code("bound", Say("boundary") + Call("t_print_x"));
    g += Code("create", Call("t_alarm", {0, 8}));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step 1 begin\n  event other 0 out\n  event other 1 bound\n"
         "  event alarm 0 alarm\nend\n";
    g += "room rm0 size 100 100\n  instance obj 50 50\nend\n";
    // Without a sprite the position is tested: x = 100 (the room's width) is inside.
    g_Xs = {100, 101, 150, 50, 120, 120, 0};
    g_XAt = 0;
    RunResult r = RunGame(g, 20, RegisterRoomBuiltins);
    EXPECT_EQ(Joined(r.lines), "out|x=101|boundary|x=101|boundary|x=150|out|x=120|boundary|x=120|boundary|x=120");
}

TEST(FrameRooms, AsyncMapsAreDeliveredThenDestroyed) {
    std::string g = "game \"Async\"\nroomorder 0\n";
    // The create event posts three events: 62 with k=5, 65 (delivered to nobody), 63 with k=7.
    g += Code("create", Call("t_post", {62, "k", 5}) + Call("t_post", {65, "k", 6}) + Call("t_post", {63, "k", 7}) +
                            Call("t_alarm", {0, 3}));
    g += "code step locals 0\n  call.i t_first_map_exists 0\n  call.i show_debug_message 1\n  popz.v\n" + Say("step") +
         "  exit.i\nend\n";
    g += Code("http", Say("http") + Call("t_async", {"k"}));
    g += Code("dialog", Say("dialog") + Call("t_async", {"k"}));
    g += Code("sys", Say("65?"));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step step\n  event other 62 http\n  event other 63 dialog\n"
         "  event other 65 sys\n  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 10, RegisterRoomBuiltins);
    // The first map exists until its event has been delivered in frame 1's async phase; the events come in
    // posting order; 65 reaches nobody; async_load is -1 again afterwards.
    EXPECT_EQ(Joined(r.lines), "1|step|http|async 1 k=5|dialog|async 1 k=7|0|step");
    EXPECT_EQ(async_load, -1);
    EXPECT_EQ(Async_PendingCount(), 0);
}

} // namespace

namespace {

// Without error capture a bad room index is a runtime error: the report names it and the process ends with 1.
TEST(FrameRoomsDeathTest, BadRoomIndexIsAFatalError) {
    std::string g = "game \"Fatal\"\nroomorder 0\n";
    g += Code("step", Call("room_goto", {7}));
    g += "object obj\n  event step step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunGame(g, 10), ::testing::ExitedWithCode(1), "Unexisting room number: 7");
}

} // namespace
