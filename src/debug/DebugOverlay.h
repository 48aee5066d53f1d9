// DebugOverlay.h: the debug overlay, drawn over the finished frame just before it is presented: the frame-rate line
// with the timing bars of the frame's markers (foundation/DebugMarkers.h), the caption panel with its menu, and the
// audio pages. Its text uses the program's own character sheet (built-in image 15). Hidden tap patterns on the
// window switch the caption panel and its menu on.
#pragma once

#include <cstdint>

// Hooks the overlay into the graphics device's scene begin and end. Called once at start-up.
void DebugOverlay_Install();
// The font (made on first use), the line height and the markers reset.
void DebugOverlay_Init();
// Draws what the flag word asks for; run by the device at the end of each scene.
void DebugOverlay_Draw();
void DebugOverlay_Shutdown();

// The rate of the last frame drawn (frames per second), which the debugger link samples.
float DebugOverlay_LastFrameRate();

struct DebugOverlayStats {
    int32_t minimum = 2147483647;
    int32_t maximum = -2147483647 - 1;
    int32_t average = 30;
    int32_t frames = 0;
};
const DebugOverlayStats& DebugOverlay_Stats();

// ---- taps ----
// A cell of a tap pattern on the window's 10 x 10 grid, with how far a tap may land from it in x and y.
struct TapCell {
    int x, y, tolerance;
};
// Offers a tap at (x, y) to a pattern laid as a 10 x 10 grid over a width x height area; true when the tap
// completes it.
// One progress counter serves both patterns. A tap outside the grid leaves the counter alone.
bool DebugOverlay_TapPattern(const TapCell* cells, int count, int x, int y, int width, int height);
// What a tap does this frame (released: the left button went up): the hidden patterns, CLOSE and the menu.
void DebugOverlay_HandleTap(int x, int y, bool released);
void DebugOverlay_ResetTaps();

// ---- drawing in window pixels (y downwards), between Begin and End ----
void Overlay_BeginScreenDraw();
void Overlay_EndScreenDraw();
void Overlay_DrawRect(float x, float y, float width, float height, uint32_t colour);
// Draws at most `limit` characters (all when negative); the width drawn.
float Overlay_DrawText(float x, float y, uint32_t colour, const char* text, int limit = -1);
// Four one-pixel diagonal copies in the outline colour, then the text; the width + 2.
float Overlay_DrawTextOutlined(float x, float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
// Outlined text centred across the window.
float Overlay_DrawTextCentred(float y, uint32_t outline, uint32_t colour, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
float Overlay_TextWidth(const char* text, int limit = -1);
// The font's height + 2.
float Overlay_LineHeight();
