// The audio page of the debug overlay, drawn from the current context's sources.
#include "audio/ALDebug.h"
#include "audio/ALRecords.h"

#include <algorithm>
#include <cstdio>

namespace {

// Walks the context's source list under its lock and prints one row of fixed columns for each
// source that has left the initial state, then a box per queued buffer. It changes no source; the
// canvas callbacks do the measuring and drawing.
constexpr uint32_t kOutline = 0x0FF00000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kMarker = 0xFFFF0000;

uint32_t RowColour(ALenum state) {
    switch (state) {
    case AL_PLAYING: return 0xFFFFFFFF;
    case AL_PAUSED: return 0xFF00FFFF;
    default: return 0xFF0000FF;
    }
}

} // namespace

void Audio_DrawDebug(const ALDebugCanvas& canvas) {
    if (!canvas.text || !canvas.textWidth || !canvas.rectangle) return;
    // Held until return, so the callbacks run under the lock and the list and queues stay put
    // between rows.
    ALContextLock c;
    if (!c) return;
    const float h = canvas.lineHeight;
    // With 10 units per M, the columns start at 10, 40, 70, 100, 130, 180 and 340, and the boxes
    // at 420.
    const float w3 = canvas.textWidth(canvas.user, "MMM");
    const float w5 = canvas.textWidth(canvas.user, "MMMMM");
    const float w8 = canvas.textWidth(canvas.user, "MMMMMMMM");
    canvas.text(canvas.user, 10, 100, "Audio Debug!", kWhite, kOutline);
    canvas.text(canvas.user, 10, 100 + h, "Active Sources", kWhite, kOutline);
    float y = 100 + 2 * h;
    char text[64];
    for (const ALSourceRecord* s = c->sourceHead; s; s = s->next) {
        if (s->state == AL_INITIAL) continue;
        const uint32_t colour = RowColour(s->state);
        // Source id 1 maps to voice slot 0.
        const bool known = s->current && (!canvas.voiceActive || canvas.voiceActive(canvas.user, int(s->id) - 1));
        // Each call overwrites the shared text, so the callback must use the string before it
        // returns; longer labels are cut to 63 characters.
        auto column = [&](float x, const char* format, auto value) {
            std::snprintf(text, sizeof text, format, value);
            canvas.text(canvas.user, x, y, text, colour, kOutline);
        };
        column(10, "%d", int(s->id));
        column(10 + w3, "%d", known ? int(s->current->id) : -1);
        column(10 + 2 * w3, "%d", s->buffersProcessed);
        column(10 + 3 * w3, "%d", int(s->queue.size()));
        // Gain 0.5 prints 32768; the cap is the largest float below 2^31, keeping the cast to int
        // in range.
        column(10 + 4 * w3, "%d", int(std::min(s->appliedGain * 65536.0f, 2147483520.0f)));
        column(10 + 4 * w3 + w5, "%-10s", known ? (s->current->label ? s->current->label : "test") : "none");
        column(10 + 4 * w3 + w5 + 2 * w8, "%08x", s->offset);
        float x = 10 + 4 * w3 + w5 + 3 * w8;
        for (size_t q = 0; q < s->queue.size(); ++q, x += 105) {
            const ALBufferRecord* b = s->queue[q];
            canvas.rectangle(canvas.user, x, y, 100, h, colour);
            std::snprintf(text, sizeof text, "%d", int(b->id));
            canvas.text(canvas.user, x + 40, y, text, kMarker, 0);
            // A queueIndex of -1 matches no box, and an empty buffer would divide by zero. Offset
            // 22050 of 44100 frames puts the marker 50 units in; 64 bits keep the product from
            // wrapping.
            if (int32_t(q) == s->queueIndex && b->frameCount > 0)
                canvas.rectangle(canvas.user, x + float(uint64_t(s->offset) * 100 / b->frameCount), y, 1, h, kMarker);
        }
        y += h;
    }
}
