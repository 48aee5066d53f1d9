// Tests of the system facts with SDL's video subsystem running (offscreen): the clipboard keeps a text and an empty
// text clears it, the DPI is a positive number; and the network check against the interface flags in /sys.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/PlatformSystem.h"

namespace {

class VideoRunning : public ::testing::Test {
protected:
    bool started = false;
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!started) GTEST_SKIP() << "no offscreen video driver: " << SDL_GetError();
    }
    void TearDown() override {
        if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

TEST_F(VideoRunning, ClipboardRoundTripAndEmptyTextClearsIt) {
    PlatformSys_ClipboardSetText("caf\xC3\xA9 \xE2\x82\xAC 42");
    EXPECT_TRUE(PlatformSys_ClipboardHasText());
    EXPECT_EQ(PlatformSys_ClipboardGetText(), "caf\xC3\xA9 \xE2\x82\xAC 42");
    PlatformSys_ClipboardSetText("second");
    EXPECT_EQ(PlatformSys_ClipboardGetText(), "second");
    PlatformSys_ClipboardSetText("");
    EXPECT_FALSE(PlatformSys_ClipboardHasText());
    EXPECT_EQ(PlatformSys_ClipboardGetText(), "");
}

TEST_F(VideoRunning, DpiIsPositiveAndNoWindowMeansNoFocus) {
    EXPECT_GT(PlatformSys_DpiX(), 0);
    EXPECT_GT(PlatformSys_DpiY(), 0);
    EXPECT_FALSE(PlatformSys_WindowHasFocus());
    EXPECT_EQ(PlatformSys_MainWindow(), nullptr);
}

TEST(PlatformSystemHeadless, NothingWithoutVideo) {
    ASSERT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    PlatformSys_ClipboardSetText("lost");
    EXPECT_FALSE(PlatformSys_ClipboardHasText());
    EXPECT_EQ(PlatformSys_ClipboardGetText(), "");
    EXPECT_EQ(PlatformSys_DpiX(), 96.0);
    EXPECT_EQ(PlatformSys_DpiY(), 96.0);
}

// The interface list agrees with /sys/class/net: connected exactly when an interface other than a loopback one is
// up with a carrier.
TEST(PlatformSystemNetwork, AgreesWithTheInterfaceFlags) {
    namespace fs = std::filesystem;
    const fs::path net = "/sys/class/net";
    if (!fs::exists(net)) GTEST_SKIP() << "no /sys/class/net";
    bool expected = false;
    for (const auto& entry : fs::directory_iterator(net)) {
        std::ifstream flagsFile(entry.path() / "flags");
        std::string text;
        if (!(flagsFile >> text)) continue;
        const unsigned long flags = std::stoul(text, nullptr, 16);
        const bool up = flags & 0x1, loopback = flags & 0x8;
        std::ifstream carrierFile(entry.path() / "carrier");
        int carrier = 0;
        const bool running = up && (carrierFile >> carrier) && carrier == 1;
        if (running && !loopback) expected = true;
    }
    EXPECT_EQ(PlatformSys_IsNetworkConnected(), expected);
}

} // namespace
