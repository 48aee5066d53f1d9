// Shared pieces of the sound interface tests: a null device stepped by hand on a fake clock with a
// current context, the output it mixed, and a plain reference of what one source must sound like.
#pragma once
#include "audio/AL.h"
#include "audio/ALCdevice.h"
#include "audio/ALRecords.h"
#include "audio/ALu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace audiotest {

inline std::atomic<int64_t> g_now{1000000};
inline int64_t FakeClock() { return g_now.load(); }

// 48 frames at 48000 Hz: one period is exactly 1000 microseconds of the fake clock.
constexpr uint32_t kPeriod = 48;
constexpr int64_t kPeriodMicros = 1000;
constexpr int kRate = 48000;

class NullDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { Open(AL_FORMAT_STEREO_FLOAT32); }
    void TearDown() override { Close(); }

    void Open(ALenum format) {
        g_now = 1000000;
        AL_SetClock(FakeClock);
        AL_SetTickTime(0);
        ALu_ResetLastMixTime();
        device = new ALCdevice_null(format, kPeriod, FakeClock);
        device->open(nullptr);
        ALu_SetUpPanning(device);
        device->reset();
        device->SetObserver(&NullDeviceTest::Collect, this);
        context = alcCreateContext(device, nullptr);
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(alcMakeContextCurrent(context));
        alGetError();
    }

    void Close() {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
        delete device;
        device = nullptr;
        AL_SetClock(nullptr);
        AL_SetTickTime(0);
        ALu_ResetLastMixTime();
    }

    // Mixes `periods` periods; the output they made (interleaved, floats or 16-bit samples as the
    // device's format says) is appended to `floats` or `shorts`.
    void Mix(int periods) {
        for (int i = 0; i < periods; ++i) {
            g_now += kPeriodMicros;
            ASSERT_EQ(device->Pump(g_now), 1);
        }
    }

    std::vector<float> MixFloats(int periods) {
        floats.clear();
        Mix(periods);
        return floats;
    }

    // A buffer over samples that the test keeps alive.
    template <typename T>
    ALuint Buffer(ALenum format, const std::vector<T>& samples, int rate = kRate) {
        ALuint id = 0;
        alGenBuffers(1, &id);
        alBufferData(id, format, samples.data(), static_cast<ALsizei>(samples.size() * sizeof(T)), rate);
        EXPECT_EQ(alGetError(), AL_NO_ERROR);
        return id;
    }

    // A source that every output channel hears at its gain, with no panning or Doppler shift.
    ALuint FlatSource(float gain = 1.0f) {
        ALuint id = 0;
        alGenSources(1, &id);
        alSourcei(id, AL_SOURCE_UNPANNED, 1);
        alSourcef(id, AL_GAIN, gain);
        return id;
    }

    ALint State(ALuint source) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        return state;
    }

    ALSourceRecord* Record(ALuint source) { return AL_FindSource(context, source); }

    static void Collect(void* user, const void* block, uint32_t frames) {
        auto* self = static_cast<NullDeviceTest*>(user);
        const int channels = FormatChannelCount(self->device->format);
        const size_t samples = size_t(frames) * channels;
        if (FormatSampleBytes(self->device->format) == 4) {
            const auto* f = static_cast<const float*>(block);
            self->floats.insert(self->floats.end(), f, f + samples);
        } else {
            const auto* s = static_cast<const int16_t*>(block);
            self->shorts.insert(self->shorts.end(), s, s + samples);
        }
    }

    ALCdevice_null* device = nullptr;
    ALCcontext* context = nullptr;
    std::vector<float> floats;
    std::vector<int16_t> shorts;
};

// ---- The reference: one source, as plainly as it can be said -------------------------------------

// One buffer's frames as values in [-1, 1], `channels` interleaved.
struct RefBuffer {
    std::vector<double> values;
    int channels = 1;
    size_t Frames() const { return values.size() / channels; }
    double At(size_t frame, int channel) const { return values[frame * channels + channel]; }
};

// What a source sounds like, frame by frame, from frame 0 of its first buffer: the step is in
// 1/16384 frames; each output frame blends the frame at the position with the next (the loop start
// past the end when looping, else the frame itself); a step past the end moves to the next buffer
// (or wraps when looping); when no buffer follows, the frame whose step passed the end is not heard
// and the source is silent from then on. Returns per output frame one value per source channel.
inline std::vector<double> RefRender(const std::vector<RefBuffer>& queue, bool looping, int64_t step, size_t frames) {
    const int channels = queue.front().channels;
    std::vector<double> out(frames * channels, 0.0);
    size_t buffer = 0;
    uint64_t frame = 0, fraction = 0;
    for (size_t t = 0; t < frames; ++t) {
        const RefBuffer& b = queue[buffer];
        const double f = static_cast<double>(fraction) / 16384.0;
        const size_t next = frame + 1 < b.Frames() ? frame + 1 : (looping ? 0 : frame);
        for (int c = 0; c < channels; ++c) out[t * channels + c] = (1.0 - f) * b.At(frame, c) + f * b.At(next, c);
        const uint64_t position = frame * 16384 + fraction + static_cast<uint64_t>(step);
        frame = position / 16384;
        fraction = position % 16384;
        bool ended = false;
        while (frame >= queue[buffer].Frames()) {
            if (looping) {
                frame %= queue[buffer].Frames();
                break;
            }
            if (buffer + 1 == queue.size()) {
                ended = true;
                break;
            }
            frame -= queue[buffer].Frames();
            ++buffer;
        }
        if (ended) {
            for (int c = 0; c < channels; ++c) out[t * channels + c] = 0.0;
            break;
        }
    }
    return out;
}

// The step the mixer uses for a pitch and a buffer rate on a 48000 Hz device (single precision).
inline int64_t StepFor(float pitch, int bufferRate) {
    return static_cast<int64_t>(1.0f * pitch * static_cast<float>(bufferRate) / 48000.0f * 16384.0f);
}

// Compares a stereo output with a mono reference heard at `left` and `right`.
inline void ExpectStereo(const std::vector<float>& out, const std::vector<double>& mono, double left, double right,
                         double tolerance = 1e-6) {
    ASSERT_EQ(out.size(), mono.size() * 2);
    for (size_t t = 0; t < mono.size(); ++t) {
        ASSERT_NEAR(out[t * 2], left * mono[t], tolerance) << "left, frame " << t;
        ASSERT_NEAR(out[t * 2 + 1], right * mono[t], tolerance) << "right, frame " << t;
    }
}

// A recognisable mono signal: a slow ramp with a wobble, within (-1, 1).
inline std::vector<float> Signal(size_t frames, double phase = 0.0) {
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i)
        v[i] = static_cast<float>(0.6 * std::sin(0.37 * static_cast<double>(i) + phase) + 0.3 * (double(i) / frames));
    return v;
}

inline RefBuffer RefOf(const std::vector<float>& v, int channels = 1) {
    RefBuffer b;
    b.channels = channels;
    b.values.assign(v.begin(), v.end());
    return b;
}

} // namespace audiotest
