// Tests of timelines: the moment list operations, the timeline table, the TMLN reader, and timelines running in
// a built game (moments fired, looping, a moment that moves the position, stopping).
#include "frame_test_helpers.h"

#include <cstring>

#include "runner/Timeline.h"

using namespace frametest;

namespace {

std::vector<int> Times(const CTimeLine& tl) {
    std::vector<int> t;
    for (int i = 0; i < tl.GetMomentCount(); i++) t.push_back(tl.GetMomentTime(i));
    return t;
}

TEST(Timeline, ScriptMomentsStaySortedAndReplace) {
    CTimeLine tl;
    tl.AddScriptMoment(20, 2);
    tl.AddScriptMoment(0, 0);
    tl.AddScriptMoment(10, 1);
    EXPECT_EQ(Times(tl), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(TimeLine_EntryScript(tl.GetMomentEntry(1)), 1);
    EXPECT_TRUE(TimeLine_IsScriptEntry(tl.GetMomentEntry(1)));
    // Adding at an existing time keeps the old entry; setting replaces it; the count stays.
    tl.AddScriptMoment(10, 7);
    EXPECT_EQ(TimeLine_EntryScript(tl.GetMomentEntry(1)), 1);
    tl.SetScriptMoment(10, 7);
    EXPECT_EQ(TimeLine_EntryScript(tl.GetMomentEntry(1)), 7);
    EXPECT_EQ(tl.GetMomentCount(), 3);
    // Out of range.
    EXPECT_EQ(tl.GetMomentTime(3), 0);
    EXPECT_EQ(tl.GetMomentEntry(-1), 0u);
    EXPECT_EQ(tl.FindMoment(20), 2);
    EXPECT_EQ(tl.FindMoment(15), -1);
}

TEST(Timeline, FirstAndLastMomentSearches) {
    CTimeLine tl;
    EXPECT_EQ(tl.FirstMomentFrom(5), 0);
    EXPECT_EQ(tl.LastMomentUpTo(5), -1);
    for (int t : {0, 10, 20}) tl.AddScriptMoment(t, 0);
    struct Case {
        double pos;
        int first, last;
    } cases[] = {{-1, 0, -1}, {0, 0, 0}, {0.5, 1, 0}, {10, 1, 1}, {19.9, 2, 1}, {20, 2, 2}, {25, 3, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(tl.FirstMomentFrom(c.pos), c.first) << c.pos;
        EXPECT_EQ(tl.LastMomentUpTo(c.pos), c.last) << c.pos;
    }
}

TEST(Timeline, DeleteMomentOnlyAtAnExactTime) {
    CTimeLine tl;
    tl.DeleteMoment(0); // nothing to delete
    for (int t : {0, 10, 20}) tl.AddScriptMoment(t, t);
    tl.DeleteMoment(5);
    tl.DeleteMoment(30);
    EXPECT_EQ(Times(tl), (std::vector<int>{0, 10, 20}));
    tl.DeleteMoment(0);
    EXPECT_EQ(Times(tl), (std::vector<int>{10, 20}));
    EXPECT_EQ(TimeLine_EntryScript(tl.GetMomentEntry(0)), 10);
    tl.DeleteMoment(20);
    EXPECT_EQ(Times(tl), (std::vector<int>{10}));
    tl.Clear();
    EXPECT_EQ(tl.GetMomentCount(), 0);
}

TEST(Timeline, TableAddDeleteAndNames) {
    TimeLine_ResetTable();
    for (int i = 0; i < 5; i++) TimeLine_Add();
    EXPECT_EQ(TimeLine_Add(), 5);
    EXPECT_EQ(TimeLine_Add(), 6);
    EXPECT_STREQ(TimeLine_Name(5), "__newtimeline5");
    EXPECT_STREQ(TimeLine_Name(6), "__newtimeline6");
    EXPECT_EQ(TimeLine_FindByName("__newtimeline6"), 6);
    EXPECT_TRUE(TimeLine_Delete(5));
    EXPECT_FALSE(TimeLine_Delete(5));
    EXPECT_FALSE(TimeLine_Exists(5));
    EXPECT_EQ(TimeLine_Get(5), nullptr);
    EXPECT_STREQ(TimeLine_Name(5), "<undefined>");
    EXPECT_EQ(TimeLine_FindByName("__newtimeline5"), -1);
    // Later timelines keep their indices.
    EXPECT_STREQ(TimeLine_Name(6), "__newtimeline6");
    EXPECT_EQ(TimeLine_Count(), 7);
    for (int bad : {-1, 7, 1 << 30}) {
        EXPECT_FALSE(TimeLine_Exists(bad));
        EXPECT_STREQ(TimeLine_Name(bad), "<undefined>");
    }
    TimeLine_ResetTable();
    EXPECT_EQ(TimeLine_Count(), 0);
}

// A TMLN chunk laid out by hand inside a small image: count 3, the second reference 0.
struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);
    uint32_t Put32(uint32_t v) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.resize(at + 4);
        std::memcpy(&bytes[at], &v, 4);
        return at;
    }
    void Set32(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // A string as the game file stores it: u32 length, then the text and a zero; references point at the text.
    uint32_t PutString(const char* s) {
        Put32(uint32_t(std::strlen(s)));
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s, s + std::strlen(s) + 1);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
};

TEST(Timeline, ChunkWithAnEmptySlot) {
    Image img;
    const uint32_t nameA = img.PutString("tl_first");
    const uint32_t nameC = img.PutString("tl_third");
    // Moment event data without actions: an event with no code.
    const uint32_t noActions = img.Put32(0);
    const uint32_t recA = img.Put32(nameA);
    img.Put32(2);
    img.Put32(0), img.Put32(noActions);
    img.Put32(5), img.Put32(noActions);
    const uint32_t recC = img.Put32(nameC);
    img.Put32(0);
    const uint32_t payload = img.Put32(3);
    img.Put32(recA);
    img.Put32(0);
    img.Put32(recC);
    const uint32_t size = uint32_t(img.bytes.size()) - payload;
    ASSERT_TRUE(TimeLine_LoadChunk(img.bytes.data() + payload, size, img.bytes.data()));
    EXPECT_EQ(TimeLine_Count(), 3);
    EXPECT_TRUE(TimeLine_Exists(0));
    EXPECT_FALSE(TimeLine_Exists(1));
    EXPECT_STREQ(TimeLine_Name(1), "<undefined>");
    EXPECT_TRUE(TimeLine_Exists(2));
    EXPECT_STREQ(TimeLine_Name(0), "tl_first");
    EXPECT_STREQ(TimeLine_Name(2), "tl_third");
    EXPECT_EQ(Times(*TimeLine_Get(0)), (std::vector<int>{0, 5}));
    EXPECT_EQ(TimeLine_Get(2)->GetMomentCount(), 0);
    EXPECT_EQ(TimeLine_FindByName("tl_third"), 2);
    // A run-time timeline goes after the loaded ones.
    EXPECT_EQ(TimeLine_Add(), 3);
    TimeLine_ResetTable();
}

TEST(Timeline, DamagedChunksAreRefused) {
    Image img;
    const uint32_t payload = img.Put32(1000); // count far beyond the chunk
    img.Put32(0);
    EXPECT_FALSE(TimeLine_LoadChunk(img.bytes.data() + payload, 8, img.bytes.data()));
    Image img2;
    const uint32_t p2 = img2.Put32(1);
    img2.Put32(0x7FFFFFF0); // a record reference outside the image
    EXPECT_FALSE(TimeLine_LoadChunk(img2.bytes.data() + p2, 8, img2.bytes.data()));
    EXPECT_FALSE(TimeLine_LoadChunk(img2.bytes.data() + p2, 2, img2.bytes.data()));
    TimeLine_ResetTable();
}

// ---- timelines in a running game ----

// Scripts m0.. print "m<time>"; the object's create event builds timeline 0 with moments at the given times and
// starts it; the game ends by alarm 0 after `frames` frames; every step event prints "s".
std::string TimelineGame(std::initializer_list<int> times, double speed, bool loop, double start, int frames,
                         const std::string& extraMoment = "", const std::string& step = Say("s")) {
    std::string g = "game \"Timelines\"\nroomorder 0\n";
    std::string create = Call("timeline_add");
    int script = 0;
    for (int t : times) {
        const std::string name = "m" + std::to_string(t);
        std::string body = Say(name.c_str());
        if (t == 0 && !extraMoment.empty()) body += extraMoment;
        g += Code(("code_" + name).c_str(), body);
        g += "script " + name + " code_" + name + "\n";
        create += Call("timeline_moment_add_script", {0, t, script++});
    }
    create += Call("t_timeline", {0, speed, loop ? 1 : 0, start}) + Call("t_alarm", {0, frames});
    g += Code("create", create);
    g += Code("step", step);
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step step\n  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    return g;
}

TEST(TimelineRun, MomentsFireOncePerPassedTime) {
    // Speed 1 from 0, moments at 0, 1 and 3: m0 in frame 1, m1 in frame 2, nothing in 3, m3 in 4, then nothing.
    RunResult r = RunGame(TimelineGame({0, 1, 3}, 1, false, 0, 6));
    EXPECT_EQ(Joined(r.lines), "m0|s|m1|s|s|m3|s|s");
}

TEST(TimelineRun, FasterSpeedRunsEveryMomentPassed) {
    // Speed 2.5: frame 1 covers [0, 2.5), frame 2 [2.5, 5), frame 3 [5, 7.5), frame 4 [7.5, 10) (timelines run
    // before the alarm that ends the game).
    RunResult r = RunGame(TimelineGame({0, 1, 2, 3, 5, 7, 8}, 2.5, false, 0, 4));
    EXPECT_EQ(Joined(r.lines), "m0|m1|m2|s|m3|s|m5|m7|s|m8");
}

TEST(TimelineRun, LoopingStartsOverAfterTheLastMoment) {
    // Moments at 0 and 2, looping: the position passes 2 in frame 3 and goes back to 0.
    RunResult r = RunGame(TimelineGame({0, 2}, 1, true, 0, 7));
    EXPECT_EQ(Joined(r.lines), "m0|s|s|m2|s|m0|s|s|m2|s|m0");
}

TEST(TimelineRun, WithoutLoopTheTimelineStopsFiring) {
    RunResult r = RunGame(TimelineGame({0, 2}, 1, false, 0, 7));
    EXPECT_EQ(Joined(r.lines), "m0|s|s|m2|s|s|s|s");
}

TEST(TimelineRun, AMomentThatMovesThePositionIsNotAdvanced) {
    // The moment at 0 jumps to 5: the speed is not added in that frame, so frame 2 runs the moment at 5.
    RunResult r = RunGame(TimelineGame({0, 1, 5, 6}, 1, false, 0, 4, Call("t_set_tlpos", {5})));
    EXPECT_EQ(Joined(r.lines), "m0|s|m5|s|m6|s");
}

TEST(TimelineRun, NegativeSpeedRunsTheMomentsPassedBackwards) {
    // Speed -4 from 10: frame 1 covers (6, 10], frame 2 (2, 6], frame 3 (-2, 2]; then the position is below every
    // moment and nothing runs.
    RunResult r = RunGame(TimelineGame({0, 5, 10}, -4, false, 10, 5));
    EXPECT_EQ(Joined(r.lines), "m10|s|m5|s|m0|s|s");
    // Several moments in one backward step run in descending order.
    r = RunGame(TimelineGame({1, 2, 3, 9}, -8, false, 9, 2));
    EXPECT_EQ(Joined(r.lines), "m9|m3|m2|s|m1");
}

TEST(TimelineRun, NegativeSpeedLoopsToTheLastMoment) {
    // Speed -4 from 2 with the loop flag: the position drops below 0 and is set to the last moment's time (10);
    // the next frame runs the moment at 10.
    const std::string printPos = "  call.i t_tlpos 0\n  call.i show_debug_message 1\n  popz.v\n";
    RunResult r = RunGame(TimelineGame({10}, -4, true, 2, 3, "", printPos));
    EXPECT_EQ(Joined(r.lines), "10|m10|6");
    // Without the loop flag the position goes on below 0.
    r = RunGame(TimelineGame({10}, -4, false, 2, 3, "", printPos));
    EXPECT_EQ(Joined(r.lines), "-2|-6");
}

// event_type and event_number inside a moment, and their values afterwards.
TEST(TimelineRun, MomentEventVariables) {
    std::string g = "game \"TlVars\"\nroomorder 0\n";
    g += Code("code_m", Call("t_events"));
    g += "script m code_m\n";
    g += Code("create", Call("timeline_add") + Call("timeline_add") + Call("timeline_moment_add_script", {1, 0, 0}) +
                            Call("t_timeline", {1, 1, 0, 0}) + Call("t_alarm", {0, 1}));
    g += Code("alarm", Call("t_events") + Call("game_end"));
    g += "object obj\n  event create create\n  event alarm 0 alarm\nend\nroom rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g);
    EXPECT_EQ(Joined(r.lines), "1 100000 0|0 2 0");
}

} // namespace

namespace {

// Timelines from the game file: moments run their code as events of the timeline (event_object is the timeline's
// index, event_type 100000, event_number the moment's time); a moment without an action does nothing.
TEST(TimelineRun, TimelinesFromTheGameFile) {
    std::string g = "game \"TlFile\"\nroomorder 0\n";
    g += Code("m_code", Call("t_events"));
    g += "timeline tl_first\n  moment 0 m_code\nend\n";
    g += "timeline tl_second\n  moment 0 m_code\n  moment 1 -\n  moment 3 m_code\nend\n";
    g += Code("create", Call("t_names") + Call("t_timeline", {1, 1, 0, 0}) + Call("t_alarm", {0, 5}));
    g += Code("step", Say("s"));
    g += Code("alarm", Call("game_end"));
    g += "object obj\n  event create create\n  event step step\n  event alarm 0 alarm\nend\n";
    g += "room rm0\n  instance obj 0 0\nend\n";
    RunResult r = RunGame(g, 10, [] {
        // The names of the file's timelines, read back while the game runs.
        Function_Add(
            "t_names",
            [](RValue&, CInstance*, CInstance*, int, RValue*) {
                Current().lines.push_back(std::string(TimeLine_Name(0)) + "," + TimeLine_Name(1) + "," +
                                          std::to_string(TimeLine_Get(1)->GetMomentCount()));
            },
            0);
    });
    EXPECT_EQ(Joined(r.lines), "tl_first,tl_second,3|1 100000 0|s|s|s|1 100000 3|s");
}

} // namespace
