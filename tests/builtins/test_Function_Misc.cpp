// Tests of the misc family through the built-in function table: debug output in console-sized pieces, game speed
// on the frame clock, events on the calling instance, alarms and the collector settings.
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "builtins/MiscFamily.h"
#include "foundation/Console.h"
#include "foundation/FrameClock.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "world/Instance.h"
#include "world/WorldServices.h"

namespace {

// The console hook is a plain function pointer without room for state, so captured text goes to a
// global. Each entry is a copy and does not depend on the console's buffer after the call.
std::vector<std::string> g_Captured;
void Capture(const char* text) { g_Captured.push_back(text); }

class MiscBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Captured.clear();
    }
};

TEST_F(MiscBuiltins, ShortDebugMessageIsOneLine) {
    Console_SetCapture(Capture);
    Call("show_debug_message", {"hello"});
    Call("show_debug_message", {12.5});
    Call("show_debug_message", {MakeArray({1, "a"})});
    // Capture ends before the results are checked, so a failed check cannot leave the hook
    // installed for later tests.
    Console_SetCapture(nullptr);
    const std::vector<std::string> expected = {"hello\n", "12.50\n", "[ 1,\"a\" ]\n"};
    EXPECT_EQ(g_Captured, expected);
}

// A text of up to 1024 bytes goes out whole with its line end. A longer one is cut into pieces of
// 1023 bytes, and the line end joins the last piece: 3000 bytes give 1023, 1023 and 954 + 1. The
// limit of 1024 applies to the whole text and not to what remains after a cut, so 2047 bytes end
// as 1023, 1023 and 1 + 1.
TEST_F(MiscBuiltins, LongDebugMessageGoesOutInPieces) {
    struct SplitCase {
        size_t length;
        std::vector<size_t> pieces; // bytes of each console line, the last with its line end
    };
    const std::vector<SplitCase> cases = {
        {1024, {1025}},
        {1025, {1023, 3}},
        {2047, {1023, 1023, 2}},
        {3000, {1023, 1023, 955}},
    };
    for (const SplitCase& c : cases) {
        std::string text;
        // The running alphabet makes order visible: 1023 is not a multiple of 26, so swapped or
        // repeated pieces would change the joined text.
        for (size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('a' + i % 26));
        g_Captured.clear();
        Console_SetCapture(Capture);
        Call("show_debug_message", {text});
        Console_SetCapture(nullptr);
        // Stops the test on a wrong piece count, because the loop below indexes the captured
        // pieces by the expected count.
        ASSERT_EQ(g_Captured.size(), c.pieces.size()) << c.length;
        std::string joined;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(g_Captured[i].size(), c.pieces[i]) << c.length << " piece " << i;
            joined += g_Captured[i];
        }
        EXPECT_EQ(joined, text + "\n");
    }
}

TEST_F(MiscBuiltins, GameSpeedOnTheFrameClock) {
    // The frame clock is global and is put back on the last line. The checks between are EXPECTs,
    // so a failed one still reaches that line.
    const FrameClock saved = g_FrameClock;
    // Type 1 gives the speed as microseconds per frame and type 0 as frames per second. 16666
    // microseconds make 1000000 / 16666, about 60.002 frames, hence the loose comparison with 60.
    Call("game_set_speed", {16666, 1});
    EXPECT_NEAR(g_FrameClock.speed, 60.0, 0.01);
    EXPECT_NEAR(Call("game_get_speed", {1}).Real(), 16666, 1e-6);
    EXPECT_NEAR(Call("game_get_speed", {0}).Real(), 1000000.0 / 16666, 1e-9);
    Call("game_set_speed", {30, 2}); // other types change nothing
    EXPECT_NEAR(g_FrameClock.speed, 60.0, 0.01);
    Call("game_set_speed", {30, 0});
    EXPECT_EQ(Call("game_get_speed", {0}).Real(), 30.0);
    // Zero is a valid speed; the error below is for negative ones.
    Call("game_set_speed", {0, 0});
    EXPECT_EQ(Call("game_get_speed", {0}).Real(), 0.0);
    EXPECT_EQ(CallError("game_set_speed", {-1, 0}), "game_set_speed() - game time can't run backwards");
    g_FrameClock = saved;
}

struct PerformedEvent {
    CInstance* self;
    CInstance* other;
    int type, subtype;
};
std::vector<PerformedEvent> g_Events;
// Takes the place of the world's event function, so a test sees which event was asked for without
// running it.
void RecordEvent(CInstance* self, CInstance* other, int type, int subtype) {
    g_Events.push_back({self, other, type, subtype});
}

// Swaps the world's event hook for the recorder during each test and restores it afterwards. The
// fixture owns both instances; the records hold bare pointers to them, which are compared but not
// followed, and the list is cleared before the next test.
class EventBuiltins : public MiscBuiltins {
protected:
    void SetUp() override {
        MiscBuiltins::SetUp();
        g_Events.clear();
        m_savedWorld = g_WorldPerformEvent;
        g_WorldPerformEvent = RecordEvent;
        m_self = new CInstance(0, 0, 100001, -1, false);
        m_other = new CInstance(0, 0, 100002, -1, false);
    }
    void TearDown() override {
        g_WorldPerformEvent = m_savedWorld;
        delete m_self;
        delete m_other;
    }
    void (*m_savedWorld)(CInstance*, CInstance*, int, int) = nullptr;
    CInstance* m_self = nullptr;
    CInstance* m_other = nullptr;
};

// event_perform_object and event_inherited run object handlers through the event dispatch: the game
// builtins_events shows them.
TEST_F(EventBuiltins, EventsRunOnTheCallingInstance) {
    CallAs(m_self, m_other, "event_user", {3});
    CallAs(m_self, m_other, "event_perform", {8, 64});
    ASSERT_EQ(g_Events.size(), 2u);
    EXPECT_EQ(g_Events[0].type, 7);
    EXPECT_EQ(g_Events[0].subtype, 13); // user event 3 is other-event 13
    EXPECT_EQ(g_Events[0].self, m_self);
    EXPECT_EQ(g_Events[0].other, m_other);
    // event_perform hands its type and subtype on unchanged, whereas event_user supplies the type
    // itself and shifts the number by ten.
    EXPECT_EQ(g_Events[1].type, 8);
    EXPECT_EQ(g_Events[1].subtype, 64);
}

// A struct as self has no events to perform and no alarms.
TEST_F(EventBuiltins, StructSelfIsNoInstance) {
    QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    CallAs(s, nullptr, "event_user", {0});
    // An empty list shows that the built-in stopped before reaching the world's hook, which takes
    // an instance.
    EXPECT_TRUE(g_Events.empty());
    EXPECT_EQ(CallAs(s, nullptr, "alarm_get", {0}).Real(), -1.0);
}

TEST_F(EventBuiltins, AlarmsOfTheCallingInstance) {
    CallAs(m_self, nullptr, "alarm_set", {2, 30});
    EXPECT_EQ(CallAs(m_self, nullptr, "alarm_get", {2}).Real(), 30.0);
    EXPECT_EQ(CallAs(m_self, nullptr, "alarm_get", {12}).Real(), -1.0);
    // Index 12 is out of range. Writing to it raises no error and stores nothing readable: the
    // next read gives -1 again, not 5.
    CallAs(m_self, nullptr, "alarm_set", {12, 5});
    EXPECT_EQ(CallAs(m_self, nullptr, "alarm_get", {12}).Real(), -1.0);
}

TEST_F(MiscBuiltins, CollectorSettings) {
    // Both settings are global to the collector, so they are saved here and restored at the end.
    const bool saved = g_GCCollectionAllowed;
    const int64_t budget = GC_GetTimeBudget();
    Call("gc_enable", {0});
    EXPECT_EQ(Call("gc_is_enabled", {}).Real(), 0.0);
    Call("gc_enable", {1});
    EXPECT_EQ(Call("gc_is_enabled", {}).Real(), 1.0);
    // A negative budget is stored as 0. The result is a 64-bit integer, not a real, so the test
    // reads v64 directly after checking the kind.
    Call("gc_target_frame_time", {-5});
    const Val t = Call("gc_get_target_frame_time", {});
    EXPECT_EQ(t.Kind(), VALUE_INT64);
    EXPECT_EQ(t.v.v64, 0);
    Call("gc_target_frame_time", {250});
    EXPECT_EQ(Call("gc_get_target_frame_time", {}).v.v64, 250);
    g_GCCollectionAllowed = saved;
    GC_SetTimeBudget(budget);
}

TEST_F(MiscBuiltins, CollectorStatisticsStruct) {
    const Val stats = Call("gc_get_stats", {});
    ASSERT_EQ(stats.Kind(), VALUE_OBJECT);
    const Val names = Call("variable_struct_get_names", {stats});
    // The names are gathered first and then searched, so neither their order nor additional
    // members matter.
    std::vector<std::string> got;
    for (int i = 0; i < ArrayLength(names); ++i) got.push_back(ElementOf(names, i).Text());
    for (const char* n : {"objects_touched", "objects_collected", "traversal_time", "collection_time", "gc_frame",
                          "generation_collected", "num_generations", "num_objects_in_generation"})
        EXPECT_NE(std::find(got.begin(), got.end(), n), got.end()) << n;
    EXPECT_EQ(Call("variable_struct_get", {stats, "num_generations"}).Real(), 5.0);
    const Val perGeneration = Call("variable_struct_get", {stats, "num_objects_in_generation"});
    ASSERT_EQ(perGeneration.Kind(), VALUE_ARRAY);
    // The array has one entry per generation, so its length must agree with num_generations above.
    EXPECT_EQ(ArrayLength(perGeneration), 5);
}

} // namespace
