/*
 * Records a frame's timed spans in a fixed array and keeps a stack of pointers to the open ones,
 * so that an end stamps the innermost.
 */
#include "foundation/DebugMarkers.h"

#include "foundation/Timing.h"

uint32_t g_DebugOverlayFlags = 0;
DebugMarkerState g_DebugMarkers;

void DebugOverlay_BeginFrame() {
    DebugMarkerState& m = g_DebugMarkers;
    m.frameBegun = true;
    m.openDepth = 0;
    m.frameStart = Timing_Time();
    m.used = 0;
    m.ignored = 0;
    // Needs frameBegun already set, or BeginMarker would call back here endlessly.
    DebugOverlay_BeginMarker(MARKER_TOTAL, "Total");
}

void DebugOverlay_BeginMarker(uint32_t colour, const char* name) {
    DebugMarkerState& m = g_DebugMarkers;
    if (!m.frameBegun) DebugOverlay_BeginFrame();
    if (m.used >= DEBUG_MARKER_CAPACITY || m.openDepth >= DEBUG_MARKER_CAPACITY) {
        m.ignored++;
        return;
    }
    TimingMarker& t = m.markers[m.used++];
    t.start = Timing_Time();
    t.end = t.start;
    t.colour = colour;
    t.name = name;
    m.open[m.openDepth++] = &t;
}

void DebugOverlay_EndMarker() {
    DebugMarkerState& m = g_DebugMarkers;
    // Refused opens are the most recent ones, so their ends come first and must not pop an outer
    // marker.
    if (m.ignored > 0) {
        m.ignored--;
        return;
    }
    if (m.openDepth < 1) return;
    m.open[--m.openDepth]->end = Timing_Time();
}
