// Audio streams of the system: one output stream that pulls frames through a callback, and capture
// streams that push what a recording device delivers.
//
// The audio core never sees the system's audio library: it gets a `PlatformAudioBackend`, a small
// table of functions, and opens its streams through it. Platform_AudioSystem() is the real one (SDL2
// audio, whose own driver list picks the output: PulseAudio, PipeWire, ALSA, ... or "dummy" with
// SDL_AUDIODRIVER=dummy); tests hand the core a table of their own.
//
// A stream opens paused. Its callback runs on the system's audio thread: for output it must fill all
// `bytes` of `data`, for capture it receives `bytes` of recorded samples. Pausing or closing a stream
// waits for a running callback to return, so neither may be called while holding a lock that the
// callback takes.
#pragma once
#include <cstdint>

enum PlatformAudioSampleType : int32_t {
    PLATFORM_AUDIO_S16 = 0,   // signed 16-bit, the machine's byte order
    PLATFORM_AUDIO_FLOAT = 1, // 32-bit float, the machine's byte order
};

struct PlatformAudioSpec {
    int32_t rate = 48000; // frames per second
    int32_t channels = 2; // interleaved
    int32_t sampleType = PLATFORM_AUDIO_FLOAT;
    int32_t periodFrames = 512; // frames per callback (a wish; the system may choose another size)
};

struct PlatformAudioStream; // opaque, owned by the backend that opened it

using PlatformAudioCallback = void (*)(void* user, uint8_t* data, int32_t bytes);

struct PlatformAudioBackend {
    const char* name;
    // Opens the default output with exactly the wanted rate, channels and sample type (the backend
    // converts when the hardware differs); the period actually used goes to *obtained. Null on failure.
    PlatformAudioStream* (*openOutput)(const PlatformAudioSpec* want, PlatformAudioSpec* obtained,
                                       PlatformAudioCallback callback, void* user);
    // Opens the named recording device (exact name) with exactly the wanted format. Null on failure.
    PlatformAudioStream* (*openCapture)(const char* name, const PlatformAudioSpec* want, PlatformAudioSpec* obtained,
                                        PlatformAudioCallback callback, void* user);
    // Starts (false) or pauses (true) the callbacks.
    void (*pause)(PlatformAudioStream* stream, bool paused);
    // Stops the callbacks for good and releases the stream.
    void (*close)(PlatformAudioStream* stream);
    // The recording devices present now: their count, then each name (valid until the next count).
    int32_t (*captureDeviceCount)();
    const char* (*captureDeviceName)(int32_t index);
};

// The system's audio through SDL2.
const PlatformAudioBackend* Platform_AudioSystem();
