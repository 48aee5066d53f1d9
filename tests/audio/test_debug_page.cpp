// The audio page of the debug overlay, drawn onto a canvas that writes down what it is asked to draw.
#include "AudioTestKit.h"
#include "audio/ALDebug.h"

#include <string>

using namespace audiotest;

namespace {

struct Recorder {
    std::vector<std::string> lines;
    static float Width(void*, const char* text) { return 10.0f * float(std::strlen(text)); }
    static void Text(void* user, float x, float y, const char* text, uint32_t colour, uint32_t outline) {
        char line[160];
        std::snprintf(line, sizeof line, "text %g,%g %08x/%08x %s", x, y, colour, outline, text);
        static_cast<Recorder*>(user)->lines.push_back(line);
    }
    static void Rectangle(void* user, float x, float y, float w, float h, uint32_t colour) {
        char line[160];
        std::snprintf(line, sizeof line, "rect %g,%g %gx%g %08x", x, y, w, h, colour);
        static_cast<Recorder*>(user)->lines.push_back(line);
    }
};

using DebugPageTest = NullDeviceTest;

TEST_F(DebugPageTest, RowsColumnsAndQueues) {
    const std::vector<float> samples = Signal(200);
    const ALuint a = Buffer(AL_FORMAT_MONO_FLOAT32, samples), b = Buffer(AL_FORMAT_MONO_FLOAT32, samples);
    alBufferLabel(b, "step");
    ALuint ids[3] = {};
    alGenSources(3, ids); // the first stays initial: no row
    alSourcei(ids[1], AL_BUFFER, static_cast<ALint>(a));
    alSourcePlay(ids[1]);
    alSourcePause(ids[1]);
    const ALuint queue[2] = {a, b};
    alSourceQueueBuffers(ids[2], 2, queue);
    alSourcef(ids[2], AL_GAIN, 0.5f);
    alSourcePlay(ids[2]);
    Mix(6); // 288 frames: on the second buffer, at frame 88
    Recorder r;
    ALDebugCanvas canvas;
    canvas.lineHeight = 20;
    canvas.user = &r;
    canvas.textWidth = Recorder::Width;
    canvas.text = Recorder::Text;
    canvas.rectangle = Recorder::Rectangle;
    Audio_DrawDebug(canvas);
    // Widths: "MMM" 30, "MMMMM" 50, "MMMMMMMM" 80.
    const std::vector<std::string> expected = {
        "text 10,100 ffffffff/0ff00000 Audio Debug!",
        "text 10,120 ffffffff/0ff00000 Active Sources",
        "text 10,140 ff00ffff/0ff00000 2",
        "text 40,140 ff00ffff/0ff00000 1",
        "text 70,140 ff00ffff/0ff00000 0",
        "text 100,140 ff00ffff/0ff00000 0",
        "text 130,140 ff00ffff/0ff00000 65536", // paused before any mix: the applied gain is still 1
        "text 180,140 ff00ffff/0ff00000 test      ",
        "text 340,140 ff00ffff/0ff00000 00000000",
        "text 10,160 ffffffff/0ff00000 3",
        "text 40,160 ffffffff/0ff00000 2",
        "text 70,160 ffffffff/0ff00000 1",
        "text 100,160 ffffffff/0ff00000 2",
        "text 130,160 ffffffff/0ff00000 32768",
        "text 180,160 ffffffff/0ff00000 step      ",
        "text 340,160 ffffffff/0ff00000 00000058",
        "rect 420,160 100x20 ffffffff",
        "text 460,160 ffff0000/00000000 1",
        "rect 525,160 100x20 ffffffff",
        "text 565,160 ffff0000/00000000 2",
        "rect 569,160 1x20 ffff0000",
    };
    EXPECT_EQ(r.lines, expected);
    // Without an active voice in its slot a source shows no buffer.
    r.lines.clear();
    canvas.voiceActive = [](void*, int slot) { return slot != 2; };
    Audio_DrawDebug(canvas);
    EXPECT_EQ(r.lines[10], "text 40,160 ffffffff/0ff00000 -1");
    EXPECT_EQ(r.lines[14], "text 180,160 ffffffff/0ff00000 none      ");
}

} // namespace
