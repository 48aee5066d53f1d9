// Tests of the frame loop through built games: the order of the first frames' events, instances made during a
// pass, the nesting limit, the pending-room gate, game_end's exit code.
#include "frame_test_helpers.h"

#include "vm/RuntimeError.h"

using namespace frametest;

namespace {

// Each event says what it is; A's create starts alarm 0 at 2, B's create alarm 1 at 2, and B's alarm 1 ends the
// game, so the second frame stops after its alarm phase.
std::string OrderGame() {
    std::string g = "game \"FrameOrder\"\nroomorder 0\n";
    const char* names[] = {"create", "gamestart", "roomstart", "begin", "step", "end", "roomend", "gameend"};
    for (const char* who : {"A", "B"})
        for (const char* n : names) {
            const std::string text = std::string(who) + " " + n;
            std::string body = Say(text.c_str());
            if (std::string(n) == "create")
                body += std::string(who) == "A" ? Call("t_alarm", {0, 2}) : Call("t_alarm", {1, 2});
            g += Code((std::string(who) + "_" + n).c_str(), body);
        }
    g += Code("A_alarm0", Say("A alarm0"));
    g += Code("B_alarm1", Say("B alarm1") + Call("game_end"));
    g += Code("rm_code", Say("room code"));
    g += Code("inst_code", Say("A creation code"));
    for (const char* who : {"A", "B"}) {
        const std::string w = who;
        g += "object obj" + w + "\n";
        g += "  event create " + w + "_create\n";
        g += "  event other 2 " + w + "_gamestart\n";
        g += "  event other 4 " + w + "_roomstart\n";
        g += "  event other 5 " + w + "_roomend\n";
        g += "  event other 3 " + w + "_gameend\n";
        g += "  event step 1 " + w + "_begin\n";
        g += "  event step 0 " + w + "_step\n";
        g += "  event step 2 " + w + "_end\n";
        g += w == "A" ? "  event alarm 0 A_alarm0\n" : "  event alarm 1 B_alarm1\n";
        g += "end\n";
    }
    g += "room rm0 code rm_code\n  instance objA 0 0 code inst_code\n  instance objB 0 0\nend\n";
    return g;
}

TEST(FrameEvents, FirstFramesRunInTheirOrder) {
    RunResult r = RunGame(OrderGame());
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<std::string> expected = {
        "A create", "A creation code", "B create", "A gamestart", "B gamestart", "room code", "A roomstart",
        "B roomstart",
        // frame 1
        "A begin", "B begin", "A step", "B step", "A end", "B end",
        // frame 2: the alarms fire, B's ends the game, the rest of the frame is abandoned
        "A begin", "B begin", "A alarm0", "B alarm1",
        // the end of the run
        "A roomend", "B roomend", "A gameend", "B gameend"};
    EXPECT_EQ(Joined(r.lines), Joined(expected));
    EXPECT_EQ(r.ticks, 2);
}

TEST(FrameEvents, GameEndGivesItsExitCode) {
    std::string g = "game \"ExitCode\"\nroomorder 0\n";
    g += Code("step", Say("step") + Call("game_end", {3}));
    g += "object obj\n  event step step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(Joined(r.lines), "step");
}

TEST(FrameEvents, AGameWithoutGameEndRunsUntilStopped) {
    std::string g = "game \"Forever\"\nroomorder 0\n";
    g += Code("step", Say("s"));
    g += "object obj\n  event step step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 5);
    EXPECT_EQ(r.ticks, 5);
    EXPECT_EQ(r.lines.size(), 5u);
}

// An instance made in a step event gets its create event at once but is skipped by the step pass that made it.
TEST(FrameEvents, InstanceCreatedDuringAPassIsSkippedByThatPass) {
    std::string g = "game \"Spawn\"\nroomorder 0\n";
    g += Code("a_step", Say("A step") + Call("t_create", {0, 0, 0, 1}) + Call("t_destroy"));
    g += Code("c_create", Say("C create"));
    g += Code("c_step", Say("C step") + Call("game_end"));
    g += "object objA\n  event step a_step\nend\n";
    g += "object objC\n  event create c_create\n  event step c_step\nend\n";
    g += "room rm0\n  instance objA 0 0\nend\n";
    RunResult r = RunGame(g);
    // Frame 1: A's step makes C (create at once), C's step waits for frame 2; A is destroyed in frame 1.
    EXPECT_EQ(Joined(r.lines), "A step|C create|C step");
}

// event_type, event_number and event_object inside events and after them.
TEST(FrameEvents, EventVariablesAreSetAndRestored) {
    std::string g = "game \"Vars\"\nroomorder 0\n";
    g += Code("a_step", Call("t_events") + Call("game_end"));
    g += Code("p_alarm", Call("t_events"));
    g += Code("a_create", Call("t_events") + Call("t_alarm", {3, 1}));
    g += Code("rm_code", Call("t_events"));
    g += "object objP\n  event alarm 3 p_alarm\nend\n";
    g += "object objA parent objP\n  event create a_create\n  event step 2 a_step\nend\n";
    g += "room rm0 code rm_code\n  instance objA 0 0\nend\n";
    RunResult r = RunGame(g);
    // create (0,0) on objA = 1; room code -1 -2 -1; inherited alarm 3 names its owner objP = 0; end step (3,2).
    EXPECT_EQ(Joined(r.lines), "1 0 0|-1 -2 -1|0 2 3|1 3 2");
}

// A user event that performs itself: 32 nested calls run, the 33rd is refused with the recursion error.
int g_Depth = 0;
void F_PerformSelf(RValue&, CInstance* self, CInstance*, int, RValue*) {
    g_Depth++;
    Event_PerformObject(self, self, self->object_index, EVENT_OTHER, 10);
}
void F_Capture(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    g_ErrorCaptureMode = Arg_GetBool(args, argc, 0);
}
void RegisterRecursion() {
    Function_Add("t_perform_self", F_PerformSelf, 0);
    Function_Add("t_capture", F_Capture, 1);
}

TEST(FrameEvents, NestingLimitStopsAtDepth32) {
    std::string g = "game \"Nest\"\nroomorder 0\n";
    g += Code("user0", Call("t_perform_self"));
    g += Code("a_create", Call("t_capture", {1}) + Call("t_perform_self") + Call("t_capture", {0}) + Call("game_end"));
    g += "object objA\n  event create a_create\n  event other 10 user0\nend\n";
    g += "room rm0\n  instance objA 0 0\nend\n";
    g_Depth = 0;
    g_ErrorRaised = false;
    RunResult r = RunGame(g, 100, RegisterRecursion);
    // The create event is the first level; 31 nested user events run inside it, and the perform asked for by the
    // 32nd call would be the 33rd level: it is refused before its code runs.
    EXPECT_EQ(g_Depth, 32);
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(Event_NestingDepth, 0);
    g_ErrorRaised = false;
    g_ErrorCaptureMode = false;
}

// While a room change is pending only create, destroy, alarm, other and pre-create events run, and only on
// persistent instances or in persistent rooms; clean-up runs whatever is pending.
TEST(FrameEvents, PendingRoomGate) {
    CRoom room;
    room.persistent = false;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    CInstance plain(0, 0, 0, 0, false), keeper(0, 0, 0, 0, false);
    keeper.flags |= INSTANCE_PERSISTENT;
    const int32_t savedPending = PendingRoom;

    PendingRoom = ROOM_PENDING_NONE;
    for (int t : {EVENT_CREATE, EVENT_STEP, EVENT_DRAW, EVENT_KEYBOARD}) EXPECT_TRUE(Event_GateAllows(&plain, t)) << t;

    PendingRoom = 3;
    struct Case {
        int type;
        bool plain, keeper;
    } cases[] = {
        {EVENT_CREATE, false, true}, {EVENT_DESTROY, false, true},    {EVENT_ALARM, false, true},
        {EVENT_STEP, false, false},  {EVENT_OTHER, false, true},      {EVENT_PRECREATE, false, true},
        {EVENT_DRAW, false, false},  {EVENT_COLLISION, false, false}, {EVENT_CLEANUP, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Event_GateAllows(&plain, c.type), c.plain) << c.type;
        EXPECT_EQ(Event_GateAllows(&keeper, c.type), c.keeper) << c.type;
    }
    room.persistent = true;
    EXPECT_TRUE(Event_GateAllows(&plain, EVENT_DESTROY));
    EXPECT_FALSE(Event_GateAllows(&plain, EVENT_STEP));
    EXPECT_FALSE(Event_GateAllows(&plain, 15));
    // Clean-up is held back while an error is ending the game.
    g_ErrorEnding = true;
    EXPECT_FALSE(Event_GateAllows(&plain, EVENT_CLEANUP));
    g_ErrorEnding = false;
    // No room: nothing runs.
    Run_Room = nullptr;
    PendingRoom = ROOM_PENDING_NONE;
    EXPECT_FALSE(Event_GateAllows(&plain, EVENT_CREATE));
    Run_Room = saved;
    PendingRoom = savedPending;
}

TEST(FrameEvents, EventNames) {
    struct Case {
        int type, sub;
        const char* name;
    } cases[] = {
        {0, 0, "Create Event"},
        {2, 3, "Alarm Event for alarm 3"},
        {3, 1, " Step Event1"},
        {5, 65, "Keyboard Event for A-key Key"},
        {5, 37, "Keyboard Event for <Left> Key"},
        {9, 100, "Key Press Event for Keypad-4 Key"},
        {10, 113, "Key Release Event for F2 Key"},
        {6, 22, "Mouse Event for Joystick 1 Button 2"},
        {6, 60, "Mouse Event for Mouse Wheel Up"},
        {7, 12, "Other Event: User Defined 2"},
        {7, 44, "Other Event: Outside View 4"},
        {7, 62, "Async Event: HTTP"},
        {7, 65, "Async Event: <unknown>"},
        {14, 0, "PreCreate Event"},
        {11, 0, "<Unknown Event>"},
    };
    for (const Case& c : cases) EXPECT_STREQ(Event_GetName(c.type, c.sub), c.name);
}

} // namespace

namespace {

// The game-end code runs once, at the first game_end; a game_end inside it does not run it again but replaces the
// exit code; a second game_end still asks for the end, and its exit code is the one the process returns.
TEST(FrameEvents, GameEndCodeRunsOnce) {
    std::string g = "game \"GameEndCode\"\nroomorder 0\n";
    const std::string objects = "object obj\n  event step step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    const std::string withCode =
        g + Code("end_code", Say("game-end code") + Call("game_end", {9})) + "gameend end_code\n";
    // game_end(9) inside the game-end code: the code ran once, the exit code is 9.
    RunResult r = RunGame(withCode + Code("step", Say("step") + Call("game_end", {4})) + objects);
    EXPECT_EQ(Joined(r.lines), "step|game-end code");
    EXPECT_EQ(r.exitCode, 9);
    EXPECT_EQ(r.ticks, 1);
    // A later game_end of the same event has the last word.
    r = RunGame(withCode + Code("step", Say("step") + Call("game_end", {4}) + Call("game_end", {5})) + objects);
    EXPECT_EQ(Joined(r.lines), "step|game-end code");
    EXPECT_EQ(r.exitCode, 5);
    // game_end without an argument inside the game-end code keeps the code asked for before.
    const std::string bare = g + Code("end_code", Say("game-end code") + Call("game_end")) + "gameend end_code\n";
    r = RunGame(bare + Code("step", Say("step") + Call("game_end", {4})) + objects);
    EXPECT_EQ(Joined(r.lines), "step|game-end code");
    EXPECT_EQ(r.exitCode, 4);
}

} // namespace

namespace {

int g_Input = 0, g_Draws = 0, g_Collects = 0, g_BeginSeq = 0;
struct FrameHooksScope {
    FrameStandIns saved = StandIns();
    CRoom* savedRoom = Run_Room;
    bool savedFreeze = Run_FreezeOnLostFocus, savedDraw = Run_DrawEnabled;
    int32_t savedPending = PendingRoom;
    ~FrameHooksScope() {
        StandIns() = saved;
        Run_Room = savedRoom;
        Run_FreezeOnLostFocus = savedFreeze;
        Run_DrawEnabled = savedDraw;
        PendingRoom = savedPending;
    }
};

// With the freeze option on and the window inactive, a frame only updates delta_time and input.
TEST(FrameStepPhases, FrozenWhileTheWindowIsInactive) {
    FrameHooksScope scope;
    CRoom room;
    Run_Room = &room;
    g_Input = g_Draws = g_Collects = 0;
    StandIns() = FrameStandIns{};
    StandIns().inputUpdate = [] { g_Input++; };
    StandIns().windowInactive = [] { return true; };
    StandIns().drawRoom = [] { g_Draws++; };
    StandIns().collectorStep = [](int) { g_Collects++; };
    Run_FreezeOnLostFocus = true;
    PendingRoom = ROOM_PENDING_NONE;
    const int32_t steps = Run_StepCounter;
    Run_PreviousFrameTime = 0;
    Frame_Step<TestSubsystems>();
    EXPECT_EQ(g_Input, 1);
    EXPECT_GT(Run_DeltaTime, 0);
    EXPECT_EQ(g_Draws, 0);
    EXPECT_EQ(g_Collects, 0);
    EXPECT_EQ(Run_StepCounter, steps);
    // Active again: the whole frame runs.
    StandIns().windowInactive = [] { return false; };
    Frame_Step<TestSubsystems>();
    EXPECT_EQ(g_Draws, 1);
    EXPECT_EQ(g_Collects, 1);
    EXPECT_EQ(Run_StepCounter, steps + 1);
}

// Drawing disabled: no room drawing; the scroll, the step counter and the collector step still run. A pending room
// change stops the frame before drawing, counting and collecting.
TEST(FrameStepPhases, DrawingDisabledAndPendingRoom) {
    FrameHooksScope scope;
    CRoom room;
    room.backgrounds[0].hspeed = 2;
    Run_Room = &room;
    g_Draws = g_Collects = 0;
    StandIns() = FrameStandIns{};
    StandIns().drawRoom = [] { g_Draws++; };
    StandIns().collectorStep = [](int) { g_Collects++; };
    PendingRoom = ROOM_PENDING_NONE;
    Run_DrawEnabled = false;
    const int32_t steps = Run_StepCounter;
    const float x0 = room.backgrounds[0].x;
    Frame_Step<TestSubsystems>();
    EXPECT_EQ(g_Draws, 0);
    EXPECT_EQ(g_Collects, 1);
    EXPECT_EQ(Run_StepCounter, steps + 1);
    EXPECT_EQ(room.backgrounds[0].x, x0 + 2);
    // The sequences' stand-in sees the begin step; a room change asked for there abandons the frame.
    g_BeginSeq = 0;
    StandIns().sequenceEvent = [](CRoom*, int type, int subtype) {
        if (type == EVENT_STEP && subtype == 1) {
            g_BeginSeq++;
            PendingRoom = 1;
        }
    };
    Run_DrawEnabled = true;
    Frame_Step<TestSubsystems>();
    EXPECT_EQ(g_BeginSeq, 1);
    EXPECT_EQ(g_Draws, 0);
    EXPECT_EQ(g_Collects, 1);
    EXPECT_EQ(Run_StepCounter, steps + 1);
    EXPECT_EQ(room.backgrounds[0].x, x0 + 2);
}

} // namespace

namespace {

int g_Resets = 0;

// Extensions that fail to initialise stop the game start before any room starts; finalisation failing at the end
// skips the game end's resets.
TEST(FrameStepPhases, ExtensionsGateGameStartAndEnd) {
    std::string g = "game \"Ext\"\nroomorder 0\n";
    g += Code("create", Say("create") + Call("game_end"));
    g += "object obj\n  event create create\nend\nroom rm0\n  instance obj 0 0\nend\n";
    FrameStandIns& f = StandIns();
    const FrameStandIns saved = f;
    g_Resets = 0;
    f.extensionInitialise = [] { return false; };
    f.textReset = [] { g_Resets++; };
    RunResult r = RunGame(g, 3);
    EXPECT_EQ(Joined(r.lines), "");
    EXPECT_EQ(r.ticks, 3); // no room: frames run empty until stopped
    f.extensionInitialise = [] { return true; };
    f.extensionFinalise = [] { return false; };
    g_Resets = 0;
    r = RunGame(g, 3);
    EXPECT_EQ(Joined(r.lines), "create");
    EXPECT_EQ(g_Resets, 0);
    f.extensionFinalise = [] { return true; };
    r = RunGame(g, 3);
    EXPECT_EQ(g_Resets, 1);
    f = saved;
}

} // namespace
