// Tests of frame pacing on the fake clock: the wait per frame at the room speed and the game speed, speed changes
// taking effect, the limits of the wait, vertical-blank pacing and the frames-per-second count.
#include "frame_test_helpers.h"
#include "value/Collector.h"

#include <numeric>

#include "foundation/FrameClock.h"
#include "gamedata/Header.h"

using namespace frametest;

namespace {

void F_RoomSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    if (Run_Room) Run_Room->speed = Arg_GetInt32(args, argc, 0);
}
void F_GameSpeed(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FrameClock_SetSpeed(&g_FrameClock, Arg_GetReal(args, argc, 0));
}
void F_Fps(RValue& result, CInstance*, CInstance*, int, RValue*) { result = RValue_MakeReal(Run_Fps); }
void RegisterPacingBuiltins() {
    Function_Add("t_room_speed", F_RoomSpeed, 1);
    Function_Add("t_game_speed", F_GameSpeed, 1);
    Function_Add("t_fps", F_Fps, 0);
}

// The older runtime mode ("runtime 1") paces to the room's speed, the newer one to the game speed.
// A game that ends itself in the alarm phase of frame `frames` + 1, so `frames` whole frames run; alarm 1 runs
// `change` at frame `at`.
std::string PacedGame(const char* header, int roomSpeed, int frames, int at = 0, const std::string& change = "") {
    std::string g = std::string("game \"Paced\"\nroomorder 0\n") + header;
    g += Code("create", Call("t_alarm", {0, frames + 1}) + (at > 0 ? Call("t_alarm", {1, at}) : ""));
    g += Code("alarm0", Call("game_end"));
    g += Code("alarm1", change);
    g += "object obj\n  event create create\n  event alarm 0 alarm0\n  event alarm 1 alarm1\nend\n";
    g += "room rm0 speed " + std::to_string(roomSpeed) + "\n  instance obj 0 0\nend\n";
    return g;
}

int64_t Sum(const std::vector<int64_t>& v, size_t from, size_t to) {
    return std::accumulate(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(to), int64_t(0));
}

TEST(FramePacing, SixtyFramesASecondTakeTwoSecondsFor120Frames) {
    const int64_t start = FakeNow();
    RunResult r = RunGame(PacedGame("runtime 1\n", 60, 120), 500);
    ASSERT_EQ(r.ticks, 121);
    ASSERT_EQ(Sleeps().size(), 121u);
    // Nothing else moves the fake clock, so the whole wait of each tick is slept: 1,000,000 / 60 truncated.
    for (int64_t s : Sleeps()) EXPECT_EQ(s, 16666);
    const int64_t total = Sum(Sleeps(), 0, 120);
    EXPECT_NEAR(double(total), 2e6, 2e6 * 0.001);
    EXPECT_EQ(FakeNow() - start, Sum(Sleeps(), 0, Sleeps().size()));
}

TEST(FramePacing, RoomSpeedChangeTakesEffectNextTick) {
    RunResult r =
        RunGame(PacedGame("runtime 1\n", 60, 20, 10, Call("t_room_speed", {30})), 100, RegisterPacingBuiltins);
    ASSERT_EQ(r.ticks, 21);
    for (size_t i = 0; i < 10; i++) EXPECT_EQ(Sleeps()[i], 16666) << i;
    for (size_t i = 10; i < Sleeps().size(); i++) EXPECT_EQ(Sleeps()[i], 33333) << i;
}

TEST(FramePacing, GameSpeedPacesTheNewerRuntime) {
    RunResult r =
        RunGame(PacedGame("runtime 2\nspeed 50\n", 5, 20, 10, Call("t_game_speed", {25})), 100, RegisterPacingBuiltins);
    ASSERT_EQ(r.ticks, 21);
    // The game speed, not the room speed, sets the pace.
    for (size_t i = 0; i < 10; i++) EXPECT_EQ(Sleeps()[i], 20000) << i;
    for (size_t i = 10; i < Sleeps().size(); i++) EXPECT_EQ(Sleeps()[i], 40000) << i;
    // The collector's thread spreads its work over frames of the pace the last tick kept.
    EXPECT_EQ(GC_FrameRate(), 25.0);
}

TEST(FramePacing, RoomSpeedBelowOneIsRaisedToOne) {
    RunResult r = RunGame(PacedGame("runtime 1\n", 0, 2), 10);
    ASSERT_EQ(r.ticks, 3);
    for (int64_t s : Sleeps()) EXPECT_EQ(s, 1000000);
}

TEST(FramePacing, WaitSubtractsTheTimeAlreadySpentAndNeverGoesNegative) {
    CRoom room;
    room.speed = 60;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    const bool newer = g_GameHeader.newerRuntime;
    g_GameHeader.newerRuntime = false;
    EXPECT_EQ(Run_ComputePacing(0).wait, 16666);
    EXPECT_EQ(Run_ComputePacing(10000).wait, 6666);
    EXPECT_EQ(Run_ComputePacing(16666).wait, 0);
    EXPECT_EQ(Run_ComputePacing(500000).wait, 0);
    room.speed = -5;
    const PacingDecision d = Run_ComputePacing(0);
    EXPECT_EQ(room.speed, 1);
    EXPECT_EQ(d.speed, 1);
    EXPECT_EQ(d.wait, 1000000);
    EXPECT_EQ(g_FramePacing.targetFrameRate, 1);
    Run_Room = nullptr;
    EXPECT_EQ(Run_ComputePacing(0).speed, 60);
    Run_Room = saved;
    g_GameHeader.newerRuntime = newer;
}

// The timing method starts as vertical blanks, but until an output whose vertical blank can be waited on is found
// the tick sleeps: a run without a device (or on this platform's outputs) is still paced.
TEST(FramePacing, VerticalBlankMethodAtStartSleepsUntilAnOutputCanBeWaitedOn) {
    const FramePacingState fresh;
    EXPECT_FALSE(fresh.sleepTiming);
    EXPECT_TRUE(fresh.vsyncFallback);
    const FramePacingState saved = g_FramePacing;
    g_FramePacing = fresh;
    RunResult r = RunGame(PacedGame("runtime 1\n", 60, 3), 10);
    EXPECT_EQ(r.ticks, 4);
    EXPECT_EQ(g_FramePacing.vblanksPerFrame, 0);
    ASSERT_EQ(Sleeps().size(), 4u);
    for (int64_t s : Sleeps()) EXPECT_EQ(s, 16666);
    g_FramePacing = saved;
}

// With the vertical-blank timing method on an output that can be waited on, a speed that divides the refresh rate
// is paced by the blanks alone.
TEST(FramePacing, VerticalBlankPacing) {
    struct Case {
        int speed;
        float refresh;
        int blanks;    // expected blanks per frame
        int64_t sleep; // expected sleep per tick
    } cases[] = {{30, 60.f, 2, 0}, {60, 60.f, 1, 0}, {25, 60.f, 0, 40000}, {60, 144.f, 0, 16666}, {20, 60.f, 3, 0}};
    for (const Case& c : cases) {
        const FramePacingState saved = g_FramePacing;
        g_FramePacing.sleepTiming = false;
        g_FramePacing.vsyncFallback = false;
        g_FramePacing.vsync = false;
        g_FramePacing.refreshRate = c.refresh;
        RunResult r = RunGame(PacedGame("runtime 1\n", c.speed, 3), 10);
        EXPECT_EQ(r.ticks, 4);
        EXPECT_EQ(g_FramePacing.vblanksPerFrame, c.blanks) << c.speed << " at " << c.refresh;
        for (int64_t s : Sleeps()) EXPECT_EQ(s, c.sleep) << c.speed << " at " << c.refresh;
        g_FramePacing = saved;
    }
}

TEST(FramePacing, FramesPerSecondCountsTheLastWholeSecond) {
    std::string g = PacedGame("runtime 1\n", 30, 100);
    g += Code("step", "  call.i t_fps 0\n  call.i show_debug_message 1\n  popz.v\n");
    g.replace(g.find("  event create create"), 0, "  event step step\n");
    FakeNow() = 5000000000; // the run starts on a whole second
    RunResult r = RunGame(g, 200, RegisterPacingBuiltins);
    ASSERT_EQ(r.lines.size(), 100u);
    EXPECT_EQ(r.lines[29], "0");
    EXPECT_EQ(r.lines[30], "30"); // the tick that crossed into the next second
    // Nothing is counted before the first whole second has passed; after it the count is the frame rate.
    EXPECT_EQ(r.lines[0], "0");
    EXPECT_EQ(r.lines[99], "30");
}

} // namespace

namespace {

std::vector<bool> g_Presents;

// A frame that asked for a room switch is not presented; the next room's first frame is, and so is a frame that
// ends the game.
TEST(FramePacing, PresentUnlessARoomSwitchIsPending) {
    std::string g = "game \"Present\"\nroomorder 0 1\n";
    g += Code("step0", Call("room_goto", {1}));
    g += Code("step1", Call("t_alarm", {0, 2}));
    g += Code("alarm", Call("game_end"));
    g += "object o0\n  event step step0\nend\nobject o1\n  event create step1\n  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance o0 0 0\nend\nroom rm1\n  instance o1 0 0\nend\n";
    const FrameStandIns saved = StandIns();
    StandIns().endGraphicsFrame = [](bool present) { g_Presents.push_back(present); };
    g_Presents.clear();
    RunResult r = RunGame(g, 10);
    StandIns() = saved;
    EXPECT_EQ(r.ticks, 3);
    EXPECT_EQ(g_Presents, (std::vector<bool>{false, true, true}));
}

} // namespace

namespace {

// While paused the main tick runs no frame; a requested single step runs exactly one.
void F_Pause(RValue&, CInstance*, CInstance*, int, RValue*) { Run_Paused = true; }

TEST(FramePacing, PausedTicksRunNoFramesButASingleStepDoes) {
    std::string g = "game \"Paused\"\nroomorder 0\n";
    g += Code("create", Call("t_pause"));
    g += Code("step", Say("frame"));
    g += "object obj\n  event create create\n  event step step\nend\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 4, [] { Function_Add("t_pause", F_Pause, 0); });
    // Four paused ticks: no frame ran (and the ticks still paced).
    EXPECT_EQ(Joined(r.lines), "");
    EXPECT_EQ(r.ticks, 4);
    EXPECT_EQ(Sleeps().size(), 4u);
    Run_Paused = false;
}

TEST(FramePacing, SingleStepActsOnThePendingRoom) {
    CRoom room;
    CRoom* saved = Run_Room;
    Run_Room = &room;
    const FrameStandIns savedHooks = StandIns();
    // The loads the pending code asks for: the frame step's own call at its start finds nothing asked.
    static int s_loads = 0;
    static bool s_asked = false;
    s_loads = 0;
    s_asked = false;
    StandIns().processQueuedLoad = [] {
        if (s_asked) s_loads++;
        s_asked = false;
    };
    StandIns().sequenceEvent = [](CRoom*, int type, int subtype) {
        if (type == EVENT_STEP && subtype == 1) {
            PendingRoom = ROOM_PENDING_LOAD;
            s_asked = true;
        }
    };
    Run_Paused = true;
    Frame_SingleStepIfPaused<TestSubsystems>(); // nothing requested: nothing runs
    EXPECT_EQ(s_loads, 0);
    Run_RequestSingleStep();
    Frame_SingleStepIfPaused<TestSubsystems>();
    EXPECT_EQ(s_loads, 1);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    Frame_SingleStepIfPaused<TestSubsystems>(); // one request, one step
    EXPECT_EQ(s_loads, 1);
    Run_Paused = false;
    StandIns() = savedHooks;
    Run_Room = saved;
}

} // namespace
