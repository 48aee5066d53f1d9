// test_profiler.cpp: the profiler's call tree, its timing discipline (the profiler's own time left out), frames and
// steps, the stream block with its per-frame samples, pausing, and the report file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../TempName.h"
#include "foundation/FileLayer.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Profiler.h"

namespace {

// The clock: every reading returns the time, then advances it by `tick` (the cost of reading it, as the profiler's
// own time); the tests move it on by hand to stand for work.
int64_t s_now = 0;
int64_t s_tick = 0;
int64_t FakeClock() {
    const int64_t t = s_now;
    s_now += s_tick;
    return t;
}

void Work(int64_t us) { s_now += us; }

void NoRoutine(RValue&, CInstance*, CInstance*, int, RValue*) {}

class Profiler : public ::testing::Test {
protected:
    void SetUp() override {
        s_now = 1000;
        s_tick = 0;
        Profiler_SetClock(FakeClock);
    }
    void TearDown() override {
        Profiler_Free();
        Profiler_SetClock(nullptr);
    }
    // Streaming on, older runtime mode, no dump file: frames are measured and samples kept.
    static void Stream() {
        Profiler_Setup(nullptr, 0, false, "game.win");
        Profiler_SetStreaming(true);
    }
};

// Reads little-endian words from a stream block.
struct Reader {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    template <typename T>
    T Get() {
        T v{};
        EXPECT_LE(at + sizeof(T), b.size());
        if (at + sizeof(T) <= b.size()) std::memcpy(&v, b.data() + at, sizeof(T));
        at += sizeof(T);
        return v;
    }
};

// A header line of the report: the label padded to 30 columns, then the value.
std::string Header(const char* label, const char* value) {
    char text[128];
    std::snprintf(text, sizeof text, "%-30s %s", label, value);
    return text;
}

std::vector<std::string> ReadLines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

const ProfilerNode* FindChild(int32_t parent, uint32_t key) {
    const auto& nodes = Profiler_Nodes();
    for (int32_t c = nodes[parent].firstChild; c >= 0; c = nodes[c].nextSibling)
        if (nodes[c].key == key) return &nodes[c];
    return nullptr;
}

} // namespace

TEST_F(Profiler, KeysAndSectionNames) {
    EXPECT_EQ(Profiler_KeyNumber(Profiler_Key(PROFILER_ENGINE, PROF_DO_A_STEP)), 600021u);
    EXPECT_EQ(Profiler_KeyNumber(Profiler_Key(PROFILER_CODE, 12)), 100012u);
    EXPECT_EQ(Profiler_KeyNumber(Profiler_Key(PROFILER_BUILTIN, 7)), 7u);
    EXPECT_STREQ(Profiler_SectionName(PROF_HANDLE_COLLISION), "HandleCollision");
    EXPECT_STREQ(Profiler_SectionName(PROF_ROOM_SPEED_SYNC), "RoomSpeedSync");
    EXPECT_STREQ(Profiler_SectionName(PROF_END_FRAME), "End_Frame");
    EXPECT_EQ(Profiler_SectionName(PROF_SECTION_COUNT), nullptr);
}

// The same section under two parents is two nodes; calls and times add up per node.
TEST_F(Profiler, SectionsFormACallTree) {
    Stream();
    Profiler_BeginFrame();
    for (int i = 0; i < 2; ++i) {
        Profiler_Push(PROFILER_CODE, 5);
        Work(10);
        Profiler_Push(PROFILER_BUILTIN, 3);
        Work(4);
        Profiler_Pop();
        Profiler_Pop();
    }
    Profiler_Push(PROFILER_BUILTIN, 3);
    Work(7);
    Profiler_Pop();
    Profiler_EndFrame();
    const ProfilerNode* code = FindChild(0, Profiler_Key(PROFILER_CODE, 5));
    const ProfilerNode* direct = FindChild(0, Profiler_Key(PROFILER_BUILTIN, 3));
    ASSERT_TRUE(code && direct);
    EXPECT_EQ(code->calls, 2u);
    EXPECT_EQ(code->totalTime, 28u);
    EXPECT_EQ(direct->calls, 1u);
    EXPECT_EQ(direct->totalTime, 7u);
    const int32_t codeIndex = static_cast<int32_t>(code - Profiler_Nodes().data());
    const ProfilerNode* nested = FindChild(codeIndex, Profiler_Key(PROFILER_BUILTIN, 3));
    ASSERT_TRUE(nested);
    EXPECT_NE(nested, direct);
    EXPECT_EQ(nested->calls, 2u);
    EXPECT_EQ(nested->totalTime, 8u);
    EXPECT_EQ(Profiler_Nodes().size(), 4u);
}

// Every clock reading costs 10 microseconds here. A push's own time (its first reading and the child search) is left
// out of the sections around it; what follows the readings is the section's.
TEST_F(Profiler, TheProfilersOwnTimeIsLeftOut) {
    Stream();
    s_now = 0;
    s_tick = 10;
    Profiler_BeginFrame();           // reads 0
    Profiler_Push(PROFILER_CODE, 1); // reads 10, 20: overhead 10, start 10
    Work(100);                       // 130
    Profiler_Push(PROFILER_CODE, 2); // reads 130, 140: overhead 20, start 120
    Work(50);                        // 200
    Profiler_Pop();                  // reads 200: 200 - 20 - 120 = 60
    Work(100);                       // 310
    Profiler_Pop();                  // reads 310: 310 - 20 - 10 = 280 (290 with the inner push's time)
    const ProfilerNode* outer = FindChild(0, Profiler_Key(PROFILER_CODE, 1));
    ASSERT_TRUE(outer);
    const ProfilerNode* inner =
        FindChild(static_cast<int32_t>(outer - Profiler_Nodes().data()), Profiler_Key(PROFILER_CODE, 2));
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->totalTime, 60u);
    EXPECT_EQ(outer->totalTime, 280u);
    Profiler_EndFrame(); // reads 320: frame time 320 - 0 - 20
    Profiler_BeginFrame();
    EXPECT_EQ(Profiler_LastOverhead(), 20); // handed to the main loop's pacing
}

// A frame with a step: the stream block carries the totals, every node with its links, and the frame's samples; it
// resets the profiler, so the next block without a frame is a single 0.
TEST_F(Profiler, StreamBlockWithSamples) {
    Stream();
    Profiler_BeginFrame(); // 1000
    Work(5);
    Profiler_BeginStep(); // 1005
    Work(20);
    Profiler_Push(PROFILER_CODE, 9);
    Work(30);
    Profiler_Pop();
    Work(10);
    Profiler_EndStep(); // 1065: step 60
    Work(15);
    Profiler_EndFrame(); // 1080: frame 80
    std::vector<uint8_t> block;
    Profiler_WriteNodes(block);
    Reader r{block};
    EXPECT_EQ(r.Get<int32_t>(), 1);
    EXPECT_FLOAT_EQ(r.Get<float>(), 0.080f);
    EXPECT_FLOAT_EQ(r.Get<float>(), 0.060f);
    EXPECT_FLOAT_EQ(r.Get<float>(), 0.0f); // one frame start so far: no wall time between starts
    ASSERT_EQ(r.Get<int32_t>(), 3);
    struct Row {
        uint32_t key, calls, time;
        int32_t child, sibling;
    };
    const Row want[3] = {{0, 0, 0, 1, -1}, {600021, 1, 60, 2, -1}, {100009, 1, 30, -1, -1}};
    for (const Row& w : want) {
        EXPECT_EQ(r.Get<uint32_t>(), w.key);
        EXPECT_EQ(r.Get<uint32_t>(), w.calls);
        EXPECT_EQ(r.Get<uint32_t>(), w.time);
        EXPECT_EQ(r.Get<int32_t>(), w.child);
        EXPECT_EQ(r.Get<int32_t>(), w.sibling);
    }
    ASSERT_EQ(r.Get<uint32_t>(), 1u); // samples follow
    const uint32_t samples[] = {80, 60, 3, 0, 0, 0xFFFF0001u, 600021, 60, 0xFFFF0002u, 100009, 30, 0xFFFFFFFFu};
    for (uint32_t s : samples) EXPECT_EQ(r.Get<uint32_t>(), s);
    EXPECT_EQ(r.at, block.size());

    std::vector<uint8_t> again;
    Profiler_WriteNodes(again);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(Reader{again}.Get<int32_t>(), 0);
    EXPECT_EQ(Profiler_Nodes().size(), 1u);
}

// A status request that arrives inside a frame (the game halted in the interpreter) gets a single 0; so does one
// before any frame was counted. The newer runtime mode keeps no samples.
TEST_F(Profiler, StreamInsideAFrameAndWithoutSamples) {
    Profiler_Setup(nullptr, 0, true, "game.win");
    Profiler_SetStreaming(true);
    std::vector<uint8_t> block;
    Profiler_WriteNodes(block);
    EXPECT_EQ(block.size(), 4u);
    Profiler_BeginFrame();
    Profiler_Push(PROFILER_BUILTIN, 1);
    block.clear();
    Profiler_WriteNodes(block);
    EXPECT_EQ(block.size(), 4u);
    EXPECT_EQ(Reader{block}.Get<int32_t>(), 0);
    Profiler_Pop();
    Profiler_EndFrame();
    block.clear();
    Profiler_WriteNodes(block);
    Reader r{block};
    EXPECT_EQ(r.Get<int32_t>(), 1);
    r.at = 16;
    ASSERT_EQ(r.Get<int32_t>(), 2);
    r.at += 2 * 20;
    EXPECT_EQ(r.Get<uint32_t>(), 0u); // no samples
    EXPECT_EQ(r.at, block.size());
}

// Paused or switched off, a frame is not measured and sections open nothing; an exception's way out closes what its
// calls had opened.
TEST_F(Profiler, PausedOrOffMeasuresNothingAndPopToCloses) {
    Profiler_Setup(nullptr, 0, false, "game.win");
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0); // not enabled
    Profiler_SetStreaming(true);
    Profiler_SetPaused(true);
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0);
    { ProfilerScope s(PROFILER_CODE, 1); }
    Profiler_EndFrame();
    EXPECT_EQ(Profiler_FrameCount(), 0);
    EXPECT_EQ(Profiler_Nodes().size(), 1u);
    Profiler_SetPaused(false);
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 1);
    const int depth = Profiler_Depth();
    {
        ProfilerScope s(PROFILER_CODE, 1);
        Profiler_Push(PROFILER_CODE, 2);
        Profiler_Push(PROFILER_CODE, 3);
        EXPECT_EQ(Profiler_Depth(), depth + 3);
        Profiler_PopTo(depth + 1);
        EXPECT_EQ(Profiler_Depth(), depth + 1);
    }
    EXPECT_EQ(Profiler_Depth(), depth);
    Profiler_Pop(); // nothing open: nothing happens
    Profiler_SetStreaming(false);
    EXPECT_EQ(g_ProfilerActive, 0);
    Profiler_EndFrame();
    EXPECT_EQ(Profiler_FrameCount(), 0);
}

// The report: the header lines, then one line per section key (the same built-in under two parents merged), largest
// total first, with unknown code named "<?>"; averages over the frames.
TEST_F(Profiler, ReportMergesKeysAndSortsByTime) {
    Function_Add("qv_profiled_builtin", NoRoutine, 0);
    const int fn = Function_FindBuiltin("qv_profiled_builtin");
    ASSERT_GE(fn, 0);
    const auto path = Test_TempPath("profile_", ".txt");
    Profiler_Setup(path.c_str(), 0, false, "/games/thegame.win");
    EXPECT_EQ(Profiler_DumpPath(), path.string());
    for (int frame = 0; frame < 2; ++frame) {
        Profiler_BeginFrame();
        Profiler_BeginStep();
        Profiler_Push(PROFILER_BUILTIN, static_cast<uint32_t>(fn));
        Work(100);
        Profiler_Pop();
        Profiler_Push(PROFILER_CODE, 0x0FFFFFF);
        Work(300);
        Profiler_Push(PROFILER_BUILTIN, static_cast<uint32_t>(fn));
        Work(100);
        Profiler_Pop();
        Profiler_Pop();
        Profiler_EndStep();
        Profiler_EndFrame();
    }
    ASSERT_TRUE(Profiler_Dump());
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "/games/thegame.win (Linux)");
    EXPECT_EQ(lines[1], Header("Frame Count:", "2"));
    EXPECT_EQ(lines[2], Header("Frame total ms:", "1"));
    EXPECT_EQ(lines[3], Header("Average frame time(ms):", "0.50"));
    EXPECT_EQ(lines[4], Header("Average step time(ms):", "0.50"));
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(lines[6], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");
    char want[256];
    std::snprintf(want, sizeof want, "%-50s %-12.3f %-12.3f %.3f", "[DoAStep]", 0.5, 0.5, 1.0);
    EXPECT_EQ(lines[7], want);
    std::snprintf(want, sizeof want, "%-50s %-12.3f %-12.3f %.3f", "<?>", 0.4, 0.4, 1.0);
    EXPECT_EQ(lines[8], want);
    std::snprintf(want, sizeof want, "%-50s %-12.3f %-12.3f %.3f", "qv_profiled_builtin", 0.2, 0.1, 2.0);
    EXPECT_EQ(lines[9], want);
    std::filesystem::remove(path);
}

// With an interval the report is rewritten once more than that many seconds have passed since the last one (the
// first frame only starts the count); with 0 only at exit. A report before any frame has zero averages.
TEST_F(Profiler, DumpIntervalAndExit) {
    const auto path = Test_TempPath("profile_", ".txt");
    std::filesystem::remove(path);
    Profiler_Setup(path.c_str(), 5, false, "g.win");
    auto frame = [] {
        Profiler_BeginFrame();
        Work(1000);
        Profiler_EndFrame();
    };
    frame();
    Work(4000000);
    frame();
    EXPECT_FALSE(std::filesystem::exists(path));
    Work(1000000);
    frame(); // more than 5 s after the first frame
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadLines(path)[1], Header("Frame Count:", "3"));
    frame();
    EXPECT_EQ(ReadLines(path)[1], Header("Frame Count:", "3")); // not yet again
    Profiler_DumpAtExit();
    EXPECT_EQ(ReadLines(path)[1], Header("Frame Count:", "4"));

    std::filesystem::remove(path);
    Profiler_Setup(path.c_str(), 0, false, "g.win");
    Profiler_DumpAtExit();
    const std::vector<std::string> lines = ReadLines(path);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], Header("Average frame time(ms):", "0.00"));
    for (int i = 0; i < 3; ++i) {
        Work(3000000);
        frame();
    }
    EXPECT_EQ(ReadLines(path)[1], Header("Frame Count:", "0")); // interval 0: only at exit
    std::filesystem::remove(path);
}

// A report name without a folder is placed in the save area; a path with one is kept.
TEST_F(Profiler, BareReportNameGoesToTheSaveArea) {
    const auto home = Test_TempPath("profile_home_");
    std::filesystem::create_directories(home);
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    ASSERT_TRUE(FileLayer_Init((home / "game.win").string(), "ProfilerTest", false));
    Profiler_Setup("profile_report.txt", 0, false, "g.win");
    EXPECT_EQ(Profiler_DumpPath(), (home / "ProfilerTest" / "profile_report.txt").string());
    Profiler_DumpAtExit();
    EXPECT_TRUE(std::filesystem::exists(home / "ProfilerTest" / "profile_report.txt"));
    Profiler_Setup("reports/profile.txt", 0, false, "g.win");
    EXPECT_EQ(Profiler_DumpPath(), "reports/profile.txt");
    FileLayer_Reset();
    if (saved)
        setenv("XDG_DATA_HOME", previous.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(home);
}
