// The debug overlay: the frame's markers, the hidden tap patterns and the menu, the switches that share its flag
// word, and its text and panels drawn off screen.
#include <gtest/gtest.h>

#include "../graphics/GraphicsTestSupport.h"
#include "audio/AudioEngine.h"
#include "debug/DebugOverlay.h"
#include "foundation/BuiltinImages.h"
#include "foundation/DebugMarkers.h"
#include "graphics/MainWindow.h"

namespace {

TEST(DebugMarkers, TheFrameHoldsAThousandAndTwentyFourMarkersAndIgnoresTheRestWithTheirCloses) {
    DebugOverlay_BeginFrame();
    ASSERT_EQ(g_DebugMarkers.used, 1);
    EXPECT_STREQ(g_DebugMarkers.markers[0].name, "Total");
    for (int i = 0; i < 1030; ++i) DebugOverlay_BeginMarker(0xff0000ff, "Inner");
    EXPECT_EQ(g_DebugMarkers.used, DEBUG_MARKER_CAPACITY);
    EXPECT_EQ(g_DebugMarkers.openDepth, DEBUG_MARKER_CAPACITY);
    // The seven refused opens close first and leave the markers that were opened alone.
    for (int i = 0; i < 7; ++i) DebugOverlay_EndMarker();
    EXPECT_EQ(g_DebugMarkers.openDepth, DEBUG_MARKER_CAPACITY);
    for (int i = 0; i < 1023; ++i) DebugOverlay_EndMarker();
    ASSERT_EQ(g_DebugMarkers.openDepth, 1);
    EXPECT_EQ(g_DebugMarkers.open[0], &g_DebugMarkers.markers[0]);
    DebugOverlay_EndMarker();
    DebugOverlay_EndMarker(); // nothing open: nothing happens
    EXPECT_EQ(g_DebugMarkers.openDepth, 0);
    EXPECT_GE(g_DebugMarkers.markers[0].end, g_DebugMarkers.markers[1].end);
}

TEST(DebugMarkers, TheFirstMarkerOfAFrameBeginsIt) {
    g_DebugMarkers.frameBegun = false;
    g_DebugMarkers.used = 0;
    {
        DebugMarkerScope scope(MARKER_UPDATE, "Update");
        EXPECT_TRUE(g_DebugMarkers.frameBegun);
        EXPECT_EQ(g_DebugMarkers.used, 2);
        EXPECT_EQ(g_DebugMarkers.openDepth, 2);
    }
    EXPECT_EQ(g_DebugMarkers.openDepth, 1);
    EXPECT_STREQ(g_DebugMarkers.markers[1].name, "Update");
}

// The first hidden pattern on a 100 x 100 area: cell (x, y) is at pixel (10x + 5, 10y + 5).
constexpr TapCell kCaption[7] = {{3, 6, 1}, {8, 3, 2}, {1, 4, 1}, {6, 8, 2}, {4, 1, 1}, {7, 6, 2}, {2, 2, 1}};

bool Tap(int cx, int cy) { return DebugOverlay_TapPattern(kCaption, 7, cx * 10 + 5, cy * 10 + 5, 100, 100); }

TEST(DebugOverlayTaps, APatternCompletesOnItsLastCellWithinTolerance) {
    DebugOverlay_ResetTaps();
    EXPECT_FALSE(Tap(3, 6));
    EXPECT_FALSE(Tap(9, 4)); // (8, 3) with tolerance 2
    EXPECT_FALSE(Tap(2, 5)); // (1, 4) with tolerance 1
    EXPECT_FALSE(Tap(6, 8));
    EXPECT_FALSE(Tap(4, 1));
    EXPECT_FALSE(Tap(7, 6));
    EXPECT_TRUE(Tap(2, 2));
    EXPECT_FALSE(Tap(2, 2)); // the counter went back to the start
}

TEST(DebugOverlayTaps, ATapOutsideTheGridKeepsTheProgressAndAWrongTapInsideResetsIt) {
    DebugOverlay_ResetTaps();
    EXPECT_FALSE(Tap(3, 6));
    EXPECT_FALSE(Tap(8, 3));
    EXPECT_FALSE(DebugOverlay_TapPattern(kCaption, 7, 150, 40, 100, 100)); // outside: ignored
    EXPECT_FALSE(DebugOverlay_TapPattern(kCaption, 7, -3, 40, 100, 100));
    for (const auto& c : {std::pair{1, 4}, {6, 8}, {4, 1}, {7, 6}}) EXPECT_FALSE(Tap(c.first, c.second));
    EXPECT_TRUE(Tap(2, 2));

    EXPECT_FALSE(Tap(3, 6));
    EXPECT_FALSE(Tap(0, 0)); // wrong cell: back to the start
    EXPECT_FALSE(Tap(8, 3)); // not the first cell, so no progress
    for (const auto& c : {std::pair{3, 6}, {8, 3}, {1, 4}, {6, 8}, {4, 1}, {7, 6}})
        EXPECT_FALSE(Tap(c.first, c.second));
    EXPECT_TRUE(Tap(2, 2));
}

class DebugOverlayMenu : public ::testing::Test {
protected:
    void SetUp() override {
        // A wide window keeps CLOSE (x 321..383, y 81..95) away from the pattern taps.
        g_MainWindow.baseWidth = 400;
        g_MainWindow.baseHeight = 100;
        DebugOverlay_ResetTaps();
    }
    void TearDown() override { g_DebugOverlayFlags = 0; }
};

TEST_F(DebugOverlayMenu, TheFirstPatternShowsTheCaptionPanelAndTheSecondItsMenu) {
    g_DebugOverlayFlags = 0;
    const std::pair<int, int> caption[7] = {{3, 6}, {8, 3}, {1, 4}, {6, 8}, {4, 1}, {7, 6}, {2, 2}};
    for (const auto& [x, y] : caption) {
        EXPECT_EQ(g_DebugOverlayFlags, 0u);
        DebugOverlay_HandleTap(x * 40 + 20, y * 10 + 5, true);
    }
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_CAPTION));
    // Taps that are not releases count for nothing.
    DebugOverlay_HandleTap(340, 75, false);
    const std::pair<int, int> menu[8] = {{8, 7}, {2, 5}, {6, 1}, {3, 9}, {7, 4}, {1, 7}, {5, 2}, {4, 5}};
    for (const auto& [x, y] : menu) DebugOverlay_HandleTap(x * 40 + 20, y * 10 + 5, true);
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU));
}

TEST_F(DebugOverlayMenu, TheMenuTogglesTheFrameRateLineAndTheAudioPage) {
    g_DebugOverlayFlags = DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU;
    DebugOverlay_HandleTap(40, 20, true);
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU | DEBUG_OVERLAY_FRAMERATE));
    DebugOverlay_HandleTap(74, 20, true); // beside the switch
    DebugOverlay_HandleTap(40, 40, true);
    EXPECT_TRUE(g_DebugOverlayFlags & DEBUG_OVERLAY_AUDIO);
    DebugOverlay_HandleTap(40, 20, false); // held, not released
    DebugOverlay_HandleTap(40, 20, true);
    EXPECT_FALSE(g_DebugOverlayFlags & DEBUG_OVERLAY_FRAMERATE);
}

TEST_F(DebugOverlayMenu, CloseHidesPanelAndMenuAndTheSameTapCountsTowardsTheSecondPattern) {
    g_DebugOverlayFlags = DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU | DEBUG_OVERLAY_FRAMERATE;
    // CLOSE lies in cell (8, 8) of the grid, which the menu pattern's first cell (8, 7) accepts with its tolerance.
    DebugOverlay_HandleTap(350, 85, true);
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_FRAMERATE));
    g_DebugOverlayFlags |= DEBUG_OVERLAY_CAPTION;
    const std::pair<int, int> rest[7] = {{2, 5}, {6, 1}, {3, 9}, {7, 4}, {1, 7}, {5, 2}, {4, 5}};
    for (const auto& [x, y] : rest) DebugOverlay_HandleTap(x * 40 + 20, y * 10 + 5, true);
    EXPECT_TRUE(g_DebugOverlayFlags & DEBUG_OVERLAY_MENU);
}

TEST(DebugOverlaySwitches, TheAudioSwitchesOverwriteTheWholeWord) {
    g_DebugOverlayFlags = DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU | DEBUG_OVERLAY_FRAMERATE;
    Audio_Debug(true);
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_AUDIO));
    Audio_SyncGroupDebug(3);
    EXPECT_EQ(g_DebugOverlayFlags, uint32_t(DEBUG_OVERLAY_AUDIO_SYNC));
    Audio_SyncGroupDebug(-1);
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
    Audio_Debug(true);
    Audio_Debug(false);
    EXPECT_EQ(g_DebugOverlayFlags, 0u);
}

// ---- drawn off screen ----
class DebugOverlayDrawing : public gfxtest::OffscreenGraphics {
protected:
    void SetUp() override {
        OffscreenGraphics::SetUp();
        BuiltinImages_UseDefaultTable(); // the character sheet, as start-up registers it
        g_MainWindow.baseWidth = gfxtest::kWidth;
        g_MainWindow.baseHeight = gfxtest::kHeight;
        gfxtest::FillRect(0, 0, gfxtest::kWidth, gfxtest::kHeight, 0xff402010);
    }
    void TearDown() override {
        g_DebugOverlayFlags = 0;
        OffscreenGraphics::TearDown();
    }
};

TEST_F(DebugOverlayDrawing, TextIsDrawnGlyphByGlyphFromTheCharacterSheet) {
    Overlay_BeginScreenDraw();
    const float width = Overlay_DrawText(3.7f, 5, 0xff0000ff, "A\tA");
    Overlay_EndScreenDraw();
    // The pen starts at 3, a tab moves it to 64: the second A is off this 64-pixel frame.
    EXPECT_FLOAT_EQ(width, 64.0f - 3.0f + 8.0f);
    EXPECT_FLOAT_EQ(Overlay_TextWidth("A\tA"), 24.0f);
    EXPECT_FLOAT_EQ(Overlay_TextWidth("ABCDE", 2), 16.0f);
    const std::vector<uint8_t> frame = gfxtest::ReadFrame();
    // "A" in the 3 x 5 font, each pixel drawn 2 x 2, one pixel in from the glyph's corner at (3, 5).
    const char* rows[5] = {".#.", "#.#", "###", "#.#", "#.#"};
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 8; ++x) {
            const int gx = x - 1, gy = y - 1;
            const bool ink = gx >= 0 && gx < 6 && gy >= 0 && gy < 10 && rows[gy / 2][gx / 2] == '#';
            EXPECT_EQ(gfxtest::PixelAt(frame, 3 + x, 5 + y), ink ? 0xff0000ffu : 0xff402010u) << x << "," << y;
        }
}

TEST_F(DebugOverlayDrawing, OutlinedTextHasItsOutlineAroundIt) {
    Overlay_BeginScreenDraw();
    const float width = Overlay_DrawTextOutlined(10, 10, 0xff000000, 0xffffffff, "%c", '-');
    Overlay_EndScreenDraw();
    EXPECT_FLOAT_EQ(width, 10.0f);
    const std::vector<uint8_t> frame = gfxtest::ReadFrame();
    // "-" is the middle row of the glyph: pixels (11..16, 15..16). Its outline copies show above and below it.
    EXPECT_EQ(gfxtest::PixelAt(frame, 13, 15), 0xffffffffu);
    EXPECT_EQ(gfxtest::PixelAt(frame, 13, 14), 0xff000000u);
    EXPECT_EQ(gfxtest::PixelAt(frame, 13, 17), 0xff000000u);
    EXPECT_EQ(gfxtest::PixelAt(frame, 13, 25), 0xff402010u);
}

TEST_F(DebugOverlayDrawing, TheCaptionPanelDarkensTheTopOfTheWindowAndTheMatricesComeBack) {
    Matrix44 before;
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &before);
    g_DebugOverlayFlags = DEBUG_OVERLAY_CAPTION;
    DebugOverlay_Draw();
    Matrix44 after;
    GR_D3D_GetMatrix(MATRIX_PROJECTION, &after);
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(before.m[i], after.m[i]);
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = gfxtest::ReadFrame();
    // 0xc0000000 over 0xff402010: each channel times 63/255.
    const uint32_t p = gfxtest::PixelAt(frame, 2, 30);
    EXPECT_NEAR(int(p & 0xff), 0x10 * 63 / 255, 2);
    EXPECT_NEAR(int((p >> 16) & 0xff), 0x40 * 63 / 255, 2);
    EXPECT_FALSE(g_DebugMarkers.frameBegun);
    EXPECT_GT(DebugOverlay_LastFrameRate(), 0.0f);
}

TEST_F(DebugOverlayDrawing, TheFrameRateLineDrawsTheMarkersAsBars) {
    g_DebugOverlayFlags = DEBUG_OVERLAY_FRAMERATE;
    DebugOverlay_BeginFrame();
    // A marker spanning the whole bar scale (a fifteenth of a second) from the frame's start.
    DebugOverlay_BeginMarker(0xff00ff00, "Update");
    DebugOverlay_EndMarker();
    g_DebugMarkers.markers[1].start = g_DebugMarkers.frameStart;
    g_DebugMarkers.markers[1].end = g_DebugMarkers.frameStart + 66667;
    DebugOverlay_Draw();
    GR_D3D_Flush();
    const std::vector<uint8_t> frame = gfxtest::ReadFrame();
    EXPECT_EQ(gfxtest::PixelAt(frame, 40, 15), 0xff00ff00u);
    EXPECT_EQ(gfxtest::PixelAt(frame, 40, 25), 0xff402010u);
}

} // namespace
