// The software mixer: one period of the current context's sources into a device's output block,
// resampled by linear interpolation, mixed with per-channel gains that ramp over the period when they
// change, then the sources moved on.
#include "audio/ALu.h"
#include "audio/ALCdevice.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kFractionBits = 14;
constexpr uint64_t kFractionMask = (1u << kFractionBits) - 1;
constexpr float kFractionScale = 1.0f / 16384.0f;
// The largest step: 2^31 / 16384 = 131072 frames of the buffer per output frame.
constexpr float kMaxStep = 2147483648.0f;

std::atomic<int64_t> s_lastMixTime{0};
std::atomic<Mutex*> s_mixGate{nullptr};

// The mix reads the current context while holding this, and a context is made current or destroyed
// only while holding it: a context never goes away under a running mix.
Mutex* MixGate() { return Mutex_GetNamed(s_mixGate, "ALC mix"); }

// Where a source is: its buffer (queue[queueIndex], or a buffer set with AL_BUFFER when -1) and its
// position in 1/16384 frames.
struct Cursor {
    const ALBufferRecord* buffer;
    int32_t queueIndex;
    uint64_t position;

    uint64_t Frame() const { return position >> kFractionBits; }
};

// Moves a cursor whose frame lies past the end of its buffer on: a looping source wraps (as often as
// the position asks), otherwise the queue moves on buffer by buffer. `crossed` counts the buffers
// left behind. False when the data ran out (no next buffer).
bool CrossBufferEnds(const ALSourceRecord* s, Cursor& c, int32_t& crossed) {
    while (c.Frame() >= c.buffer->frameCount) {
        const uint64_t frames = c.buffer->frameCount;
        const uint64_t fraction = c.position & kFractionMask;
        uint64_t frame = c.Frame();
        if (s->looping && frames > c.buffer->loopStart) {
            const uint64_t loopStart = c.buffer->loopStart;
            frame = loopStart + (frame - frames) % (frames - loopStart);
            c.position = (frame << kFractionBits) | fraction;
            return true;
        }
        const int32_t next = c.queueIndex >= 0 ? c.queueIndex + 1 : -1;
        if (next < 0 || next >= static_cast<int32_t>(s->queue.size())) return false;
        frame -= frames;
        c.buffer = s->queue[static_cast<size_t>(next)];
        c.queueIndex = next;
        c.position = (frame << kFractionBits) | fraction;
        ++crossed;
    }
    return true;
}

int64_t Step(const ALSourceRecord* s, const ALCdevice_struct* device) {
    const float step = s->resampleRatio * s->pitch * static_cast<float>(s->current->rate) /
                       static_cast<float>(device->sampleRate) * 16384.0f;
    if (!(step > 0.0f)) return 0;
    return static_cast<int64_t>(std::min(step, kMaxStep));
}

// ---- Resampling kernels -----------------------------------------------------------------------------

// Samples are read as their raw values (8-bit around 128) and scaled to [-1, 1] by a power of two
// where they leave the kernel: exactly the value of scaling each sample first, one multiply fewer.
template <typename T>
float ReadSample(const uint8_t* p);
template <>
float ReadSample<uint8_t>(const uint8_t* p) {
    return static_cast<float>(static_cast<int>(*p) - 128);
}
template <>
float ReadSample<int16_t>(const uint8_t* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return static_cast<float>(v);
}
template <>
float ReadSample<float>(const uint8_t* p) {
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
constexpr float kSampleScale = 1.0f;
template <>
constexpr float kSampleScale<uint8_t> = 0.0078125f; // 2^-7
template <>
constexpr float kSampleScale<int16_t> = 0.000030517578f; // 2^-15

// Where resampled frames go. The scratch takes them as they are, for the gains to mix afterwards; a
// steady stereo sink adds them straight into a stereo mix with fixed left and right gains (the common
// case: no scratch pass at all).
struct ScratchSink {
    float* __restrict out;
    float scale;
    template <int Channels>
    void Put(size_t i, const float* v) const {
        for (int c = 0; c < Channels; ++c) out[i * Channels + c] = v[c] * scale;
    }
};

struct StereoSink {
    float* __restrict out;
    float left, right;
    template <int Channels>
    void Put(size_t i, const float* v) const {
        out[2 * i] += left * v[0];
        out[2 * i + 1] += right * v[Channels - 1];
    }
};

// Frames whose next frame lies in the same buffer: no end to care about.
template <typename T, int Channels, typename Sink>
void ResampleRun(const uint8_t* __restrict data, uint64_t position, int64_t step, const Sink sink, size_t first,
                 uint64_t count) {
    // (The sink by value: its gains stay in registers while the loop stores into the mix.)
    constexpr size_t frameBytes = sizeof(T) * Channels;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* frame = data + (position >> kFractionBits) * frameBytes;
        const float f = static_cast<float>(position & kFractionMask) * kFractionScale;
        float v[Channels];
        for (int c = 0; c < Channels; ++c) {
            const float s0 = ReadSample<T>(frame + c * sizeof(T));
            const float s1 = ReadSample<T>(frame + frameBytes + c * sizeof(T));
            v[c] = (1.0f - f) * s0 + f * s1;
        }
        sink.template Put<Channels>(first + i, v);
        position += static_cast<uint64_t>(step);
    }
}

template <typename T, int Channels>
bool SameFormat(const ALBufferRecord* b) {
    return FormatChannelCount(b->format) == Channels && FormatSampleBytes(b->format) == int(sizeof(T));
}

// Renders `count` frames of the source from its position (which it leaves alone: the advance moves
// it) into the sink. Returns the frames produced: fewer when the data ends, the frame whose step
// passed the end not counted (a sink that adds has added it all the same: it is the buffer's last
// frame, heard at its own level).
template <typename T, int Channels, typename Sink>
uint32_t Resample(const ALSourceRecord* s, int64_t step, const Sink& sink, uint32_t count) {
    constexpr size_t frameBytes = sizeof(T) * Channels;
    Cursor c{s->current, s->queueIndex,
             (static_cast<uint64_t>(s->offset) << kFractionBits) | (s->fraction & kFractionMask)};
    int32_t crossed = 0;
    if (!CrossBufferEnds(s, c, crossed) || !SameFormat<T, Channels>(c.buffer)) return 0;
    uint32_t produced = 0;
    while (produced < count) {
        const uint64_t frames = c.buffer->frameCount;
        const uint64_t end = frames << kFractionBits;
        const bool loops = s->looping && frames > c.buffer->loopStart;
        // Where the data ends, from the start of this buffer: never while looping, else after the
        // buffers queued behind this one.
        uint64_t dataEnd = UINT64_MAX;
        if (!loops) {
            uint64_t total = frames;
            if (c.queueIndex >= 0)
                for (size_t q = size_t(c.queueIndex) + 1; q < s->queue.size(); ++q) total += s->queue[q]->frameCount;
            dataEnd = total << kFractionBits;
        }
        // Fast frames: the next frame is in the buffer, and the step does not end the data.
        uint64_t safe = end - (uint64_t(1) << kFractionBits);
        if (!loops) safe = std::min(safe, dataEnd > uint64_t(step) ? dataEnd - uint64_t(step) : 0);
        if (c.position < safe) {
            uint64_t run = count - produced;
            if (step > 0)
                run = std::min<uint64_t>(run, (safe - c.position + static_cast<uint64_t>(step) - 1) /
                                                  static_cast<uint64_t>(step));
            ResampleRun<T, Channels>(c.buffer->samples, c.position, step, sink, produced, run);
            produced += static_cast<uint32_t>(run);
            c.position += static_cast<uint64_t>(step) * run;
        } else {
            // The frame whose step passes the end of the data is not heard, and the data ends there.
            if (c.position + static_cast<uint64_t>(step) >= dataEnd) return produced;
            // Past the last frame a looping source blends towards its loop start, another towards itself.
            const uint64_t index = c.Frame();
            const uint8_t* frame = c.buffer->samples + index * frameBytes;
            const uint8_t* following = index + 1 < frames ? frame + frameBytes
                                       : loops            ? c.buffer->samples + size_t(c.buffer->loopStart) * frameBytes
                                                          : frame;
            const float f = static_cast<float>(c.position & kFractionMask) * kFractionScale;
            float v[Channels];
            for (int ch = 0; ch < Channels; ++ch) {
                const float s0 = ReadSample<T>(frame + ch * sizeof(T));
                const float s1 = ReadSample<T>(following + ch * sizeof(T));
                v[ch] = (1.0f - f) * s0 + f * s1;
            }
            sink.template Put<Channels>(produced, v);
            ++produced;
            c.position += static_cast<uint64_t>(step);
        }
        if (c.Frame() >= frames) {
            if (!CrossBufferEnds(s, c, crossed)) return produced; // not reached: the end of the data is met above
            // A queued buffer of another format waits for the next period, and the kernel for it.
            if (!SameFormat<T, Channels>(c.buffer)) return produced;
        }
    }
    return produced;
}

struct Kernels {
    uint32_t (*scratch)(const ALSourceRecord*, int64_t, const ScratchSink&, uint32_t);
    uint32_t (*stereo)(const ALSourceRecord*, int64_t, const StereoSink&, uint32_t);
    float scale; // raw sample values to [-1, 1]
};

template <typename T, int Channels>
constexpr Kernels KernelsOf() {
    return {Resample<T, Channels, ScratchSink>, Resample<T, Channels, StereoSink>, kSampleScale<T>};
}

const Kernels* PickKernels(int channels, int bytes) {
    static constexpr Kernels table[2][3] = {
        {KernelsOf<uint8_t, 1>(), KernelsOf<int16_t, 1>(), KernelsOf<float, 1>()},
        {KernelsOf<uint8_t, 2>(), KernelsOf<int16_t, 2>(), KernelsOf<float, 2>()},
    };
    const int width = bytes == 1 ? 0 : bytes == 2 ? 1 : bytes == 4 ? 2 : -1;
    if ((channels != 1 && channels != 2) || width < 0) return nullptr;
    return &table[channels - 1][width];
}

// ---- Gains -------------------------------------------------------------------------------------------

// Weight of a stereo source's channel j (0 left, 1 right) on output channel k of a B-channel device.
float StereoWeight(int b, int j, int k) {
    switch (b) {
    case 1: return k == 0 ? 0.5f : 0.0f;
    case 2: return k == j ? 1.0f : 0.0f;
    case 4: return (k == j || k == j + 2) ? 1.0f : 0.0f;
    case 6:
        if (k == 2 || k == 3) return 0.5f;
        return (k == j || k == j + 4) ? 1.0f : 0.0f;
    case 8:
        if (k == 2 || k == 3) return 0.5f;
        return (k == j || k == j + 4 || k == j + 6) ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

// Adds the scratch (A source channels) into the output (B channels): each gain ramps linearly from
// `current` to `target` over `ramp` frames, then stays; gains of 0.001 or less add nothing.
constexpr float kRampEpsilon = 1.1920929e-7f;
constexpr float kSilentGain = 0.001f;

// Stereo output whose two gains stay put over the period and are both heard: the kernel can add
// straight into the mix (what MixGains would do, in one pass).
bool SteadyAndHeard(const float* current, const float* target, uint32_t ramp) {
    const float inverse = ramp >= 1 ? 1.0f / static_cast<float>(ramp) : 0.0f;
    for (int k = 0; k < 2; ++k)
        if (std::fabs((target[k] - current[k]) * inverse) > kRampEpsilon || std::fabs(current[k]) <= kSilentGain)
            return false;
    return true;
}

void MixGains(int a, const float* scratch, int b, float* output, const float* current, const float* target,
              uint32_t ramp, uint32_t frames) {
    const float inverse = ramp >= 1 ? 1.0f / static_cast<float>(ramp) : 0.0f;
    for (int j = 0; j < a; ++j) {
        for (int k = 0; k < b; ++k) {
            const float w = a == 1 ? 1.0f : StereoWeight(b, j, k);
            float g = w * current[k];
            const float step = (w * target[k] - g) * inverse;
            uint32_t t = 0;
            if (std::fabs(step) > kRampEpsilon) {
                t = std::min(frames, ramp);
                for (uint32_t i = 0; i < t; ++i) {
                    output[size_t(i) * b + k] += g * scratch[size_t(i) * a + j];
                    g += step;
                }
                if (t == ramp) g = w * target[k];
            }
            if (std::fabs(g) > kSilentGain)
                for (uint32_t i = t; i < frames; ++i) output[size_t(i) * b + k] += g * scratch[size_t(i) * a + j];
        }
    }
}

float* Grow(float*& block, uint64_t& capacity, uint64_t floats, int line) {
    if (floats > capacity) {
        MemoryManager_Free(block);
        block = static_cast<float*>(MemoryManager_Alloc(floats * sizeof(float), __FILE__, line, true));
        capacity = block ? floats : 0;
    }
    return block;
}

bool Mixable(const ALSourceRecord* s) { return s->state == AL_PLAYING && s->current; }

void WriteOutput(const float* mix, void* out, uint64_t samples, int width) {
    if (width == 2) {
        auto* o = static_cast<int16_t*>(out);
        for (uint64_t i = 0; i < samples; ++i) {
            float v = mix[i] * 32768.0f;
            if (!(v == v)) v = 0.0f;
            v = std::min(v, 32767.0f);
            v = std::max(v, -32768.0f);
            o[i] = static_cast<int16_t>(v);
        }
    } else if (width == 4) {
        std::memcpy(out, mix, samples * sizeof(float));
    }
}

} // namespace

int64_t ALu_LastMixTime() { return s_lastMixTime.load(); }

void ALu_SeedLastMixTime(int64_t now) {
    int64_t expected = 0;
    s_lastMixTime.compare_exchange_strong(expected, now);
}

void ALu_ResetLastMixTime() { s_lastMixTime.store(0); }

void AL_LockMixGate() { Mutex_Lock(MixGate()); }
void AL_UnlockMixGate() { Mutex_Unlock(MixGate()); }

bool ALu_MixPeriod(ALCdevice_struct* device, void* out, uint32_t frames) {
    MutexLock gate(MixGate());
    ALContextRecord* context = AL_CurrentContext();
    if (!context) return false;
    MutexLock hold(&context->lock);

    // 1. The sources to hear, and the widest of their formats.
    int widest = 0;
    for (const ALSourceRecord* s = context->sourceHead; s; s = s->next)
        if (Mixable(s) && (s->listenerMask & device->listenerMask))
            widest = std::max(widest, FormatChannelCount(s->current->format));
    // 2. Working memory.
    const int outChannels = FormatChannelCount(device->format);
    const int outWidth = FormatSampleBytes(device->format);
    float* mix = Grow(device->mixBuffer, device->mixCapacity, uint64_t(frames) * std::max(outChannels, 1), __LINE__);
    float* scratch =
        Grow(device->mixScratch, device->scratchCapacity, uint64_t(frames) * std::max(widest, 1), __LINE__);
    if (!mix || !scratch) return true;
    std::fill(mix, mix + size_t(frames) * outChannels, 0.0f);

    // 3. Each source.
    const int64_t lastMix = s_lastMixTime.load();
    for (ALSourceRecord* s = context->sourceHead; s; s = s->next) {
        if (!Mixable(s) || !(s->listenerMask & device->listenerMask)) continue;
        const ALBufferRecord* buffer = s->current;
        // A sound started between two mixes begins at the matching point of this period.
        uint32_t count = frames, start = 0;
        s->framesToMix = 0;
        if (s->offset == 0 && lastMix > 0) {
            const __int128 delay = static_cast<__int128>(s->playTime - lastMix) * buffer->rate / 1000000;
            if (delay > 0 && delay < frames) {
                start = static_cast<uint32_t>(delay);
                count = frames - start;
                s->framesToMix = static_cast<int32_t>(count);
            }
        }
        // A source just started takes its gains at once; otherwise they ramp over the period.
        const bool restarted = s->restart != 0;
        float gains[10];
        ALu_SourceGains(s, context, device, s->gain, gains);
        if (restarted) {
            s->appliedGain = s->gain;
            std::copy(gains, gains + kMaxOutputChannels, s->currentGains);
            s->lastDoppler = gains[9];
            s->restart = 0;
        }
        const int channels = FormatChannelCount(buffer->format);
        const int bytes = FormatSampleBytes(buffer->format);
        const Kernels* kernels = PickKernels(channels, bytes);
        if (!kernels) {
            DebugConsole->Output("no mixing function for %d source channels %d source bytes\n", channels, bytes);
            continue;
        }
        s->resampleRatio = gains[9];
        const int64_t step = Step(s, device);
        const uint32_t ramp = restarted ? 0 : count;
        float* target = mix + size_t(start) * outChannels;
        if (outChannels == 2 && SteadyAndHeard(s->currentGains, gains, ramp)) {
            kernels->stereo(
                s, step, StereoSink{target, s->currentGains[0] * kernels->scale, s->currentGains[1] * kernels->scale},
                count);
        } else {
            const uint32_t produced = kernels->scratch(s, step, ScratchSink{scratch, kernels->scale}, count);
            MixGains(channels, scratch, outChannels, target, s->currentGains, gains, ramp, std::min(count, produced));
        }
        std::copy(gains, gains + kMaxOutputChannels, s->currentGains);
        s->lastDoppler = gains[9];
        s->appliedGain = s->gain;
    }

    // 4. Into the device's format.
    WriteOutput(mix, out, uint64_t(frames) * outChannels, outWidth);
    // 5.
    s_lastMixTime.store(AL_Now());
    return true;
}

void ALu_AdvanceSources(ALCdevice_struct* device, uint32_t frames) {
    MutexLock gate(MixGate());
    ALContextRecord* context = AL_CurrentContext();
    if (!context) return;
    MutexLock hold(&context->lock);
    for (ALSourceRecord* s = context->sourceHead; s; s = s->next) {
        if (!Mixable(s)) continue;
        const uint32_t n = s->framesToMix > 0 ? static_cast<uint32_t>(s->framesToMix) : frames;
        s->framesToMix = 0;
        Cursor c{s->current, s->queueIndex,
                 ((static_cast<uint64_t>(s->offset) << kFractionBits) | (s->fraction & kFractionMask)) +
                     static_cast<uint64_t>(Step(s, device)) * n};
        int32_t crossed = 0;
        const bool more = CrossBufferEnds(s, c, crossed);
        s->buffersProcessed += crossed;
        if (more) {
            s->current = const_cast<ALBufferRecord*>(c.buffer);
            s->queueIndex = c.queueIndex;
            s->offset = static_cast<uint32_t>(c.Frame());
            s->fraction = static_cast<uint32_t>(c.position & kFractionMask);
        } else {
            // The data ran out: a queue lets go of its last buffer, a single buffer stays for a replay.
            if (!s->queue.empty()) {
                s->buffersProcessed += 1;
                s->current = nullptr;
                s->queueIndex = -1;
            }
            s->offset = 0;
            s->fraction = static_cast<uint32_t>(c.position & kFractionMask);
            s->state = AL_STOPPED;
        }
        s->buffersProcessed = std::min(s->buffersProcessed, static_cast<int32_t>(s->queue.size()));
    }
}
