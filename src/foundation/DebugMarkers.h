// DebugMarkers.h: the debug overlay's flag word and the frame's timing markers. The frame loop, the collector
// step and text drawing open and close named markers; the overlay (debug/DebugOverlay.h) draws them as coloured
// bars over the finished frame and measures the frame rate from the outermost one, "Total".
//
// The flag word is written by the command line (-debug, -audiodebug), show_debug_overlay and the audio debug
// switches, so it lives here, below every folder that writes it.
#pragma once

#include <cstdint>

enum DebugOverlayBits : uint32_t {
    DEBUG_OVERLAY_CAPTION = 0x1,     // the caption panel with the runner's and the game's names
    DEBUG_OVERLAY_FRAMERATE = 0x2,   // the frame-rate line and the timing bars
    DEBUG_OVERLAY_MENU = 0x8,        // the FPS and audio switches inside the caption panel
    DEBUG_OVERLAY_AUDIO = 0x10,      // the audio sources page
    DEBUG_OVERLAY_AUDIO_SYNC = 0x20, // the sync group page
};
extern uint32_t g_DebugOverlayFlags;

constexpr int DEBUG_MARKER_CAPACITY = 1024;

struct TimingMarker {
    int64_t start = 0; // microseconds, Timing_Time's clock
    int64_t end = 0;
    uint32_t colour = 0; // red in the low byte, alpha in the top byte
    const char* name = "";
};

struct DebugMarkerState {
    TimingMarker markers[DEBUG_MARKER_CAPACITY];
    TimingMarker* open[DEBUG_MARKER_CAPACITY] = {};
    int openDepth = 0;
    int used = 0;
    int ignored = 0; // opens refused for want of room, whose closes are ignored too
    int64_t frameStart = 0;
    bool frameBegun = false;
};
extern DebugMarkerState g_DebugMarkers;

// Starts the frame's marker list with "Total" open. Also run by the first marker of a frame not yet begun.
void DebugOverlay_BeginFrame();
// Opens a marker (the name must outlive the frame: the callers pass literals); past 1,024 in a frame, ignored.
void DebugOverlay_BeginMarker(uint32_t colour, const char* name);
// Closes the innermost open marker (or nothing, for a refused open).
void DebugOverlay_EndMarker();

// A marker open for the scope it is declared in.
struct DebugMarkerScope {
    DebugMarkerScope(uint32_t colour, const char* name) { DebugOverlay_BeginMarker(colour, name); }
    ~DebugMarkerScope() { DebugOverlay_EndMarker(); }
    DebugMarkerScope(const DebugMarkerScope&) = delete;
    DebugMarkerScope& operator=(const DebugMarkerScope&) = delete;
};

// The markers this program opens.
constexpr uint32_t MARKER_TOTAL = 0xff000080, MARKER_TIMING_WAIT = 0xff804040, MARKER_COLLECTOR = 0xffff0000,
                   MARKER_IO = 0xff00ff00, MARKER_UPDATE = 0xff0000ff, MARKER_DRAW = 0xff00ffff,
                   MARKER_SCROLL = 0xff008080, MARKER_TEXT = 0x00ffff00;
