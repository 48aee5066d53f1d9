// Timelines written by the tool (TMLN) and read by the loader: names, moment times in order, code.
#include "gamedata/test_load_helpers.h"

#include "runner/Timeline.h"
#include "vm/Code.h"
#include "world/ObjectDef.h"

using namespace loadtest;

namespace {

// Game text that the writer turns into a chunk file, which the loader then reads back into the
// timeline table. tl_intro lists its moments as 30, 0, 12 and must come back as 0, 12, 30; the "-"
// at 12 stands for a moment without code.
const char* kTimelines = R"(
game "Timelines"
code early
    exit.i
end
code late
    exit.i
end
timeline tl_intro
    moment 30 late     ; out of order on purpose: written ascending
    moment 0 early
    moment 12 -
end
timeline tl_empty
end
)";

TEST_F(LoaderTest, TimelinesLoadWithTheirMomentsInTimeOrder) {
    // The reader has to be registered before the load below, which hands it the TMLN chunk.
    GameData_RegisterChunkReader("TMLN", TimeLine_LoadChunk);
    std::vector<uint8_t> f = Build(kTimelines);
    ASSERT_NE(FindChunk(f, "TMLN"), 0u);
    ASSERT_TRUE(GameData_LoadFromMemory(f)) << GameData_LastError();
    ASSERT_EQ(TimeLine_Count(), 2);
    EXPECT_STREQ(TimeLine_Name(0), "tl_intro");
    EXPECT_STREQ(TimeLine_Name(1), "tl_empty");
    EXPECT_EQ(TimeLine_FindByName("tl_empty"), 1);
    CTimeLine* tl = TimeLine_Get(0);
    ASSERT_NE(tl, nullptr);
    ASSERT_EQ(tl->GetMomentCount(), 3);
    const int times[] = {0, 12, 30};
    const char* codes[] = {"early", nullptr, "late"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tl->GetMomentTime(i), times[i]) << i;
        const uint64_t entry = tl->GetMomentEntry(i);
        // An entry is a packed 64-bit value holding either a script or an event, so its kind is
        // checked before it is read as an event.
        ASSERT_FALSE(TimeLine_IsScriptEntry(entry)) << i;
        CEvent* e = TimeLine_EntryEvent(entry);
        ASSERT_NE(e, nullptr) << i;
        // A "-" moment still has an event; only its code pointer is null, as at time 12.
        if (codes[i]) {
            ASSERT_NE(e->code, nullptr) << i;
            EXPECT_STREQ(e->code->m_pName, codes[i]) << i;
        } else {
            EXPECT_EQ(e->code, nullptr) << i;
        }
    }
    // A timeline without moments keeps its place in the table, here index 1.
    EXPECT_EQ(TimeLine_Get(1)->GetMomentCount(), 0);
    // The table is global, so it is emptied here for the tests that follow.
    TimeLine_ResetTable();
}

TEST_F(LoaderTest, GamesWithoutTimelinesHaveNoTimelineChunk) {
    // FindChunk gives 0 when the chunk is absent.
    EXPECT_EQ(FindChunk(Build("game \"g\"\ncode c\n    exit.i\nend\n"), "TMLN"), 0u);
}

TEST_F(LoaderTest, TimelineMistakesNameTheirLine) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"game \"g\"\ntimeline t\n    moment 1 nowhere\nend\n", "line 3: moment names unknown code 'nowhere'"},
        {"game \"g\"\ncode c\n  exit.i\nend\ntimeline t\n    moment 1 c\n    moment 1 -\nend\n",
         "line 7: timeline 't' has two moments at 1"},
        {"game \"g\"\ntimeline t\n    moment x -\nend\n", "line 3: bad moment time 'x'"},
        {"game \"g\"\ntimeline t\n    wait 3\nend\n", "line 3: a timeline line is 'moment <time> <code>'"},
        {"game \"g\"\ntimeline\nend\n", "line 2: timeline takes a name"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(c.text, &out, &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << "\n" << error;
    }
}

} // namespace
