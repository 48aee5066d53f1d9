// The audio page of the debug overlay: one row per source (id, buffer, processed and queued counts,
// gain, label, offset) and its queue drawn as boxes with a marker where the source is.
//
// The overlay draws with its own outlined text and rectangles; it hands them in as a canvas, so this
// layer needs nothing of the drawing code.
#pragma once
#include <cstdint>

struct ALDebugCanvas {
    float lineHeight = 16.0f;
    void* user = nullptr;
    float (*textWidth)(void* user, const char* text) = nullptr;
    void (*text)(void* user, float x, float y, const char* text, uint32_t colour, uint32_t outline) = nullptr;
    void (*rectangle)(void* user, float x, float y, float width, float height, uint32_t colour) = nullptr;
    // Whether the audio engine's voice table has an active voice in a slot (null: every slot has one).
    bool (*voiceActive)(void* user, int slot) = nullptr;
};

// Draws the page for the current context under its lock; nothing when no context is current.
void Audio_DrawDebug(const ALDebugCanvas& canvas);
