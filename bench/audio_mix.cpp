// audio_mix.cpp: the mixer's cost. 256 playing voices of mixed formats (8 and 16-bit, float; mono and
// stereo; 22050 to 96000 Hz), placed around the listener, a few of them changing pitch every period,
// mixed into float stereo at 48000 Hz in periods of 512 frames (what the system output's callback
// does), for one second of output per iteration. The counter core_percent is the processor time this
// takes as a share of the second of output, i.e. of one core (the aim is under 3).
#include <benchmark/benchmark.h>

#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/AL.h"
#include "audio/ALCdevice.h"
#include "audio/ALu.h"

namespace {

constexpr int kVoices = 256;
constexpr uint32_t kPeriod = 512;
constexpr uint32_t kSecond = 48000;

struct Voices {
    std::vector<std::vector<uint8_t>> data;
    std::vector<ALuint> sources;
};

void MakeVoices(Voices& v) {
    const ALenum formats[] = {AL_FORMAT_MONO16,       AL_FORMAT_STEREO16, AL_FORMAT_MONO8,
                              AL_FORMAT_MONO_FLOAT32, AL_FORMAT_STEREO8,  AL_FORMAT_STEREO_FLOAT32};
    const int rates[] = {44100, 48000, 22050, 32000, 96000};
    v.sources.resize(kVoices);
    alGenSources(kVoices, v.sources.data());
    for (int i = 0; i < kVoices; ++i) {
        const ALenum format = formats[i % 6];
        const int rate = rates[i % 5];
        const size_t frameBytes = size_t(FormatSampleBytes(format)) * FormatChannelCount(format);
        const size_t frames = size_t(rate) / 2 + size_t(i) * 37; // about half a second, each its own length
        std::vector<uint8_t> bytes(frames * frameBytes);
        for (size_t f = 0; f < frames; ++f)
            for (int c = 0; c < FormatChannelCount(format); ++c) {
                const double value = 0.5 * std::sin(0.01 * double(f) * (1 + i % 7) + c);
                uint8_t* at = bytes.data() + f * frameBytes + size_t(c) * FormatSampleBytes(format);
                if (FormatSampleBytes(format) == 1) {
                    *at = static_cast<uint8_t>(128 + value * 127);
                } else if (FormatSampleBytes(format) == 2) {
                    const int16_t s = static_cast<int16_t>(value * 32767);
                    std::memcpy(at, &s, 2);
                } else {
                    const float s = static_cast<float>(value);
                    std::memcpy(at, &s, 4);
                }
            }
        v.data.push_back(std::move(bytes));
        ALuint buffer = 0;
        alGenBuffers(1, &buffer);
        alBufferData(buffer, format, v.data.back().data(), static_cast<ALsizei>(v.data.back().size()), rate);
        const ALuint s = v.sources[size_t(i)];
        alSourcei(s, AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(s, AL_LOOPING, 1);
        alSourcef(s, AL_GAIN, 0.1f);
        alSourcef(s, AL_PITCH, 0.5f + 0.01f * float(i % 100));
        const double angle = i * 0.7;
        alSource3f(s, AL_POSITION, static_cast<float>(5 * std::cos(angle)), 0.0f,
                   static_cast<float>(5 * std::sin(angle)));
        alSourcePlay(s);
    }
}

void BM_Mix256Voices(benchmark::State& state) {
    auto* device = new ALCdevice_null(AL_FORMAT_STEREO_FLOAT32, kPeriod);
    ALu_SetUpPanning(device);
    ALCcontext* context = alcCreateContext(device, nullptr);
    alcMakeContextCurrent(context);
    Voices voices;
    MakeVoices(voices);
    std::vector<float> out(kPeriod * 2);
    uint32_t turn = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const std::clock_t begin = std::clock();
        for (uint32_t done = 0; done < kSecond; done += kPeriod) {
            // Eight voices change pitch every period.
            for (int k = 0; k < 8; ++k, ++turn)
                alSourcef(voices.sources[turn % kVoices], AL_PITCH, 0.5f + 0.001f * float(turn % 1500));
            ALu_MixPeriod(device, out.data(), kPeriod);
            ALu_AdvanceSources(device, kPeriod);
        }
        seconds += double(std::clock() - begin) / CLOCKS_PER_SEC;
        benchmark::DoNotOptimize(out.data());
    }
    int playing = 0;
    for (ALuint s : voices.sources) {
        ALint st = 0;
        alGetSourcei(s, AL_SOURCE_STATE, &st);
        playing += st == AL_PLAYING;
    }
    if (playing != kVoices) state.SkipWithError("voices stopped playing");
    // The output made per iteration lasts a little over a second (whole periods).
    const double periods = std::ceil(double(kSecond) / kPeriod);
    const double outputSeconds = periods * kPeriod / double(kSecond);
    state.counters["core_percent"] = 100.0 * seconds / (double(state.iterations()) * outputSeconds);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    delete device;
}
BENCHMARK(BM_Mix256Voices)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
