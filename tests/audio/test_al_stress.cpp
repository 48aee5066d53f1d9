// Sources and buffers made, played, changed and deleted from two threads while the null device's own
// thread mixes as fast as it can: every lifetime overlaps running mixes. Built into the unit tests
// (AddressSanitizer) and, alone, into the ThreadSanitizer build of the sound interface.
#include "audio/AL.h"
#include "audio/ALCdevice.h"
#include "audio/ALRecords.h"
#include "audio/ALu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Each call moves the clock on by one 48-frame period while the game and stream threads have given the mix periods
// to make (every step of theirs gives some), so the mix thread mixes beside them all along without waiting for real
// time. A clock that always moved kept the mix thread mixing without a pause, holding the context's lock nearly all
// the time: the other threads' calls starved, and on two cores under ThreadSanitizer the test took many minutes.
std::atomic<int64_t> g_fast{0};
std::atomic<int> g_periodsGiven{0};
int64_t FastClock() {
    int left = g_periodsGiven.load();
    while (left > 0 && !g_periodsGiven.compare_exchange_weak(left, left - 1)) {}
    return left > 0 ? g_fast.fetch_add(1000) + 1000 : g_fast.load();
}
void GivePeriods(int n) { g_periodsGiven.fetch_add(n); }

struct Rng {
    uint32_t state;
    uint32_t Next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    float Range(float low, float high) { return low + (high - low) * static_cast<float>(Next() % 10000) / 10000.0f; }
};

// Sample blocks of each playable format, long enough to be heard across periods and short enough
// to end, loop and run out of queues often.
struct Samples {
    std::vector<uint8_t> u8 = std::vector<uint8_t>(37, 200);
    std::vector<int16_t> s16 = std::vector<int16_t>(2 * 53, -3000);
    std::vector<float> f32 = std::vector<float>(129, 0.25f);
    void Fill(ALuint buffer, uint32_t pick) const {
        switch (pick % 4) {
        case 0: alBufferData(buffer, AL_FORMAT_MONO8, u8.data(), static_cast<ALsizei>(u8.size()), 22050); break;
        case 1:
            alBufferData(buffer, AL_FORMAT_STEREO16, s16.data(), static_cast<ALsizei>(s16.size() * 2), 44100);
            break;
        case 2:
            alBufferData(buffer, AL_FORMAT_MONO_FLOAT32, f32.data(), static_cast<ALsizei>(f32.size() * 4), 48000);
            break;
        default: alBufferData(buffer, AL_FORMAT_STEREO8, u8.data(), 36, 96000); break;
        }
    }
};

// The game thread: short-lived sources with buffers set or queued, parameters changed while they play,
// deletes tried while the buffers are still in use.
void GameThread(const Samples& samples, int iterations, std::atomic<int>& refusals) {
    Rng rng{12345};
    std::vector<ALuint> liveSources, liveBuffers;
    for (int i = 0; i < iterations; ++i) {
        ALuint buffers[3] = {};
        alGenBuffers(3, buffers);
        for (ALuint b : buffers) samples.Fill(b, rng.Next());
        ALuint sources[2] = {};
        alGenSources(2, sources);
        alSourceQueueBuffers(sources[0], 3, buffers);
        alSourcei(sources[1], AL_BUFFER, static_cast<ALint>(buffers[rng.Next() % 3]));
        for (ALuint s : sources) {
            alSourcef(s, AL_PITCH, rng.Range(0.05f, 40.0f));
            alSourcef(s, AL_GAIN, rng.Range(0.0f, 1.0f));
            alSource3f(s, AL_POSITION, rng.Range(-10, 10), rng.Range(-10, 10), rng.Range(-10, 10));
            alSource3f(s, AL_VELOCITY, rng.Range(-500, 500), 0, rng.Range(-500, 500));
            alSourcei(s, AL_LOOPING, static_cast<ALint>(rng.Next() % 2));
            alSourcei(s, AL_SOURCE_RELATIVE, static_cast<ALint>(rng.Next() % 2));
            alSourcef(s, AL_CONE_INNER_ANGLE, rng.Range(0, 360));
            alSource3f(s, AL_DIRECTION, rng.Range(-1, 1), rng.Range(-1, 1), rng.Range(-1, 1));
        }
        alSourcePlayv(2, sources);
        GivePeriods(4);
        if (rng.Next() % 3 == 0) alSourcePause(sources[1]);
        // Buffers in use cannot go.
        alDeleteBuffers(3, buffers);
        if (alGetError() == AL_INVALID_OPERATION) refusals.fetch_add(1);
        std::this_thread::yield();
        ALint processed = 0;
        alGetSourcei(sources[0], AL_BUFFERS_PROCESSED, &processed);
        if (processed > 0) {
            ALuint back[3];
            alSourceUnqueueBuffers(sources[0], processed, back);
        }
        alSourcef(sources[0], AL_SAMPLE_OFFSET, rng.Range(0, 500));
        // Keep a few alive into later iterations; delete the oldest.
        liveSources.insert(liveSources.end(), sources, sources + 2);
        liveBuffers.insert(liveBuffers.end(), buffers, buffers + 3);
        if (liveSources.size() > 24) {
            alDeleteSources(2, liveSources.data());
            liveSources.erase(liveSources.begin(), liveSources.begin() + 2);
            alDeleteBuffers(3, liveBuffers.data());
            EXPECT_EQ(alGetError(), AL_NO_ERROR) << "free once their sources are gone";
            liveBuffers.erase(liveBuffers.begin(), liveBuffers.begin() + 3);
        }
    }
    alDeleteSources(static_cast<ALsizei>(liveSources.size()), liveSources.data());
    alDeleteBuffers(static_cast<ALsizei>(liveBuffers.size()), liveBuffers.data());
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
}

// A streaming thread: two buffers kept queued, refilled as the mixer processes them.
void StreamThread(const Samples& samples, int iterations) {
    Rng rng{777};
    ALuint source = 0;
    alGenSources(1, &source);
    ALuint buffers[2] = {};
    alGenBuffers(2, buffers);
    for (ALuint b : buffers) samples.Fill(b, rng.Next());
    alSourceQueueBuffers(source, 2, buffers);
    alSourcef(source, AL_PITCH, 3.0f);
    alSourcePlay(source);
    for (int i = 0; i < iterations; ++i) {
        ALint processed = 0, state = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source, 1, &b);
            samples.Fill(b, rng.Next());
            alSourceQueueBuffers(source, 1, &b);
        }
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state != AL_PLAYING) alSourcePlay(source);
        alGetError();
        GivePeriods(2);
        std::this_thread::yield();
    }
    alSourceStop(source);
    ALuint back[2];
    alSourceUnqueueBuffers(source, 2, back);
    alDeleteSources(1, &source);
    alDeleteBuffers(2, buffers);
}

TEST(StressTest, GameAndStreamThreadsAgainstARunningMix) {
    AL_SetClock(FastClock);
    auto* device = new ALCdevice_null(AL_FORMAT_STEREO16, 48, FastClock);
    ALu_SetUpPanning(device);
    device->reset();
    ALCcontext* context = alcCreateContext(device, nullptr);
    ASSERT_TRUE(alcMakeContextCurrent(context));
    static std::atomic<int> periods{0};
    device->SetObserver([](void*, const void*, uint32_t) { periods.fetch_add(1); }, nullptr);
    ASSERT_TRUE(device->start());
    const Samples samples;
    std::atomic<int> refusals{0};
    std::thread stream(StreamThread, std::cref(samples), 3000);
    GameThread(samples, 4000, refusals);
    stream.join();
    EXPECT_GT(refusals.load(), 0);
    EXPECT_GT(periods.load(), 1000) << "the mixes ran all along";
    EXPECT_EQ(context->bufferHead, nullptr);
    EXPECT_EQ(context->sourceHead, nullptr);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    EXPECT_TRUE(alcCloseDevice(device));
    AL_SetClock(nullptr);
}

} // namespace
