// Tests of the event pump's sinks: every sink sees every record in the order the sinks were added, a sink removed
// during a dispatch is not called again, and a window's own events arrive as window records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/PlatformEvents.h"
#include "platform/PlatformWindow.h"

namespace {

struct Log {
    std::vector<std::string> calls;
    int removeOnCall = 0; // a handle this sink removes when called
};

void SinkA(const PlatformEvent& e, void* user) {
    auto* log = static_cast<Log*>(user);
    log->calls.push_back("A" + std::to_string(int(e.type)));
    if (log->removeOnCall) {
        PlatformEvents_RemoveSink(log->removeOnCall);
        log->removeOnCall = 0;
    }
}

void SinkB(const PlatformEvent& e, void* user) {
    static_cast<Log*>(user)->calls.push_back("B" + std::to_string(int(e.type)));
}

TEST(PlatformEvents, SinksSeeEveryRecordInTheOrderTheyWereAdded) {
    Log log;
    const int a = PlatformEvents_AddSink(SinkA, &log);
    const int b = PlatformEvents_AddSink(SinkB, &log);
    EXPECT_GT(a, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(PlatformEvents_AddSink(nullptr, &log), 0);
    PlatformEvent e;
    e.type = PlatformEventType::WindowFocusLost;
    PlatformEvents_Dispatch(e);
    e.type = PlatformEventType::Quit;
    PlatformEvents_Dispatch(e);
    const std::string lost = std::to_string(int(PlatformEventType::WindowFocusLost));
    const std::string quit = std::to_string(int(PlatformEventType::Quit));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"A" + lost, "B" + lost, "A" + quit, "B" + quit}));

    // A removes B while the record is being handed on: B does not get it, nor any later one.
    log.calls.clear();
    log.removeOnCall = b;
    PlatformEvents_Dispatch(e);
    PlatformEvents_Dispatch(e);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"A" + quit, "A" + quit}));
    PlatformEvents_RemoveSink(a);
    PlatformEvents_RemoveSink(12345); // unknown: nothing
    log.calls.clear();
    PlatformEvents_Dispatch(e);
    EXPECT_TRUE(log.calls.empty());
}

void Collect(const PlatformEvent& e, void* user) { static_cast<std::vector<PlatformEvent>*>(user)->push_back(e); }

TEST(PlatformEvents, AWindowsResizeArrivesAsAWindowRecordWithTheNewClientSize) {
    std::string error;
    if (!PlatformVideo_Start(&error)) GTEST_SKIP() << "no video with OpenGL here: " << error;
    PlatformWindow* window = PlatformWindow_Create("events", 64, 48, &error);
    ASSERT_NE(window, nullptr) << error;
    std::vector<PlatformEvent> seen;
    const int sink = PlatformEvents_AddSink(Collect, &seen);
    PlatformEvents_Pump();
    seen.clear();
    PlatformWindow_SetClientSize(window, 100, 70);
    EXPECT_GT(PlatformEvents_Pump(), 0);
    bool resized = false;
    for (const PlatformEvent& e : seen) {
        if (e.type != PlatformEventType::WindowResized) continue;
        resized = true;
        EXPECT_EQ(e.window, window);
        EXPECT_EQ(e.width, 100);
        EXPECT_EQ(e.height, 70);
    }
    EXPECT_TRUE(resized);
    PlatformEvents_RemoveSink(sink);
    PlatformWindow_Destroy(window);
    PlatformVideo_Stop();
    EXPECT_EQ(PlatformEvents_Pump(), 0);
}

} // namespace
