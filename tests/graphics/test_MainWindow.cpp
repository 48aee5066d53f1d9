// The window procedure over made event records (no window needed): closing, focus, sizes the user gives the window
// (the size it already has is the window settling, not a change; a size during a display reset in progress
// replaces the pending one; a minimised window's sizes are ignored), and full screen remembering the windowed size.
#include <gtest/gtest.h>

#include "gamedata/Options.h"
#include "gpu/Device.h"
#include "graphics/MainWindow.h"
#include "platform/PlatformEvents.h"
#include "runner/MainLoop.h"
#include "runner/RunState.h"

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = g_GpuDevice;
        g_MainWindow = MainWindowState{};
        g_GpuDevice.backbufferWidth = 400;
        g_GpuDevice.backbufferHeight = 300;
        g_GpuDevice.pendingWidth = g_GpuDevice.pendingHeight = -1;
        g_GpuDevice.fullscreenRequested = false;
        Run_DisplayResetCountdown = 0;
        Window_DropPauseRequest();
    }
    void TearDown() override {
        g_GpuDevice = saved;
        g_MainWindow = MainWindowState{};
        Run_DisplayResetCountdown = 0;
        Window_DropPauseRequest();
        g_RunState.running = false;
        g_RunState.quit = false;
    }
    static PlatformEvent Event(PlatformEventType type, int w = 0, int h = 0) {
        PlatformEvent e;
        e.type = type;
        e.window = Window_Get(); // none here: the main window's records carry none either
        e.width = w;
        e.height = h;
        return e;
    }
    GpuDeviceState saved;
};

TEST_F(MainWindowTest, ClosingTheWindowIsTheQuitMessage) {
    g_RunState.running = true;
    Window_HandleEvent(Event(PlatformEventType::WindowClose));
    EXPECT_FALSE(g_RunState.running);
    EXPECT_TRUE(g_RunState.quit);
}

TEST_F(MainWindowTest, FocusFollowsTheWindowAndLosingItAsksForThePauseEvent) {
    Window_HandleEvent(Event(PlatformEventType::WindowFocusGained));
    EXPECT_TRUE(g_MainWindow.focus);
    EXPECT_TRUE(g_GpuDevice.windowActive);
    Window_HandleEvent(Event(PlatformEventType::WindowFocusLost));
    EXPECT_FALSE(g_MainWindow.focus);
    EXPECT_FALSE(g_GpuDevice.windowActive);
    EXPECT_TRUE(Window_TakePauseRequest());
    EXPECT_FALSE(Window_TakePauseRequest()) << "one request, taken once";
}

TEST_F(MainWindowTest, ASizeTheUserGivesTheWindowIsTakenOverWithoutMovingIt) {
    // The size the back buffer has already: nothing to do.
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 400, 300));
    EXPECT_FALSE(g_MainWindow.changed);
    EXPECT_EQ(Run_DisplayResetCountdown, 0);

    Window_HandleEvent(Event(PlatformEventType::WindowResized, 500, 350));
    EXPECT_TRUE(g_MainWindow.changed);
    EXPECT_EQ(g_MainWindow.requestedWidth, 500);
    EXPECT_EQ(g_MainWindow.requestedHeight, 350);
    EXPECT_EQ(g_GpuDevice.pendingWidth, 500);
    EXPECT_TRUE(g_GpuDevice.pendingFromWindow);
    EXPECT_EQ(Run_DisplayResetCountdown, 10);

    // During the countdown a further size (the user still dragging) replaces the pending one; the countdown runs on.
    g_MainWindow.changed = false;
    Run_DisplayResetCountdown = 4;
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 600, 450));
    EXPECT_TRUE(g_MainWindow.changed);
    EXPECT_EQ(g_MainWindow.requestedWidth, 600);
    EXPECT_EQ(g_GpuDevice.pendingWidth, 600);
    EXPECT_EQ(g_GpuDevice.pendingHeight, 450);
    EXPECT_EQ(Run_DisplayResetCountdown, 4);
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 400, 300)); // dragged back to where it was
    EXPECT_EQ(g_GpuDevice.pendingWidth, 400);
    EXPECT_EQ(g_GpuDevice.pendingHeight, 300);

    // Minimised, sizes are ignored; restored, they count again.
    Run_DisplayResetCountdown = 0;
    g_MainWindow.changed = false;
    Window_HandleEvent(Event(PlatformEventType::WindowMinimised));
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 0, 0));
    EXPECT_FALSE(g_MainWindow.changed);
    Window_HandleEvent(Event(PlatformEventType::WindowRestored));
    EXPECT_FALSE(g_MainWindow.minimised);
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 0, 300));
    EXPECT_EQ(g_MainWindow.requestedWidth, -1); // an empty size requests none
    EXPECT_EQ(Run_DisplayResetCountdown, 10);
}

TEST_F(MainWindowTest, FullScreenRemembersTheWindowedSizeAndAsksForADisplayChange) {
    Window_SetFullscreen(false); // unchanged: nothing
    EXPECT_EQ(Run_DisplayResetCountdown, 0);
    Window_SetFullscreen(true);
    EXPECT_TRUE(Window_IsFullscreen());
    EXPECT_TRUE(g_GpuDevice.fullscreenRequested);
    EXPECT_EQ(g_MainWindow.windowedWidth, 400);
    EXPECT_EQ(g_GpuDevice.savedWidth, 400);
    EXPECT_EQ(g_GpuDevice.savedHeight, 300);
    EXPECT_EQ(Run_DisplayResetCountdown, 10);
    // In full screen the window's own sizes and size requests wait.
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 1920, 1080));
    EXPECT_FALSE(g_MainWindow.changed);
    Run_DisplayResetCountdown = 0;
    Window_SetSize(640, 480);
    EXPECT_EQ(g_MainWindow.requestedWidth, 640);
    EXPECT_EQ(Run_DisplayResetCountdown, 0);
    Window_SetFullscreen(false);
    EXPECT_FALSE(g_GpuDevice.fullscreenRequested);
}

TEST_F(MainWindowTest, SizeRequestsBelowOnePixelAreIgnoredAndARunningCountdownIsKept) {
    Window_SetSize(0, 600);
    EXPECT_EQ(g_MainWindow.requestedWidth, -1);
    EXPECT_EQ(Run_DisplayResetCountdown, 0);
    Window_SetSize(320, 200);
    EXPECT_EQ(g_GpuDevice.pendingWidth, 320);
    EXPECT_FALSE(g_GpuDevice.pendingFromWindow);
    EXPECT_EQ(Run_DisplayResetCountdown, 10);
    // The window reporting the size the display code gave it is not the user's doing.
    Window_HandleEvent(Event(PlatformEventType::WindowResized, 320, 200));
    EXPECT_FALSE(g_GpuDevice.pendingFromWindow);
    EXPECT_FALSE(g_MainWindow.changed);
    Run_DisplayResetCountdown = 1; // a full reset about to happen stays one
    Window_SetSize(300, 200);
    EXPECT_EQ(Run_DisplayResetCountdown, 1);
}

TEST_F(MainWindowTest, EnterWithoutAltOrWithoutTheOptionLeavesFullScreenAlone) {
    PlatformEvent e = Event(PlatformEventType::KeyDown);
    e.key = 13;
    g_Options.flag[OPT_ALTENTER] = true;
    Window_HandleEvent(e); // no Alt key down
    EXPECT_FALSE(Window_IsFullscreen());
    g_Options.flag[OPT_ALTENTER] = false;
    Window_HandleEvent(e);
    EXPECT_FALSE(Window_IsFullscreen());
}

} // namespace
