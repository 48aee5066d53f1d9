// ThreadsJoined.cpp: linked into every test program. After the last test, no thread the program's own code started
// (the collector's, the mixer's, a stream's, an HTTP worker ...) may still be running: the leak check at exit stops
// the process, and a thread that runs or ends meanwhile makes that check fail at random. A test that starts one
// stops it; this turns a forgotten stop into a failure every time, with the thread's name.
#include <gtest/gtest.h>

#include "platform/PlatformThread.h"
#if QV_TEST_COLLECTOR
#include "value/Collector.h"
#endif

namespace {

class ThreadsJoined : public testing::Environment {
public:
    void TearDown() override {
#if QV_TEST_COLLECTOR
        // The collector's thread serves the whole program (every game loaded starts it, when it is not running yet):
        // it ends after the last test, as the runner ends it after the last game.
        GC_ThreadStop();
#endif
        char names[512];
        const int count = Platform_UnjoinedThreads(names, sizeof names);
        EXPECT_EQ(count, 0) << "threads still running after the last test: " << names;
    }
};

const testing::Environment* const s_threadsJoined = testing::AddGlobalTestEnvironment(new ThreadsJoined);

} // namespace
