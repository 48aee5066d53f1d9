// Output and capture devices of the sound interface.
//
// Every device derives from `ALCdevice_struct` and overrides the operations it has. The devices:
//   ALCdevice_output   plays the mix through the system's audio (the platform's backend table); the
//                      mix runs in the backend's callback at 48000 Hz, float stereo, a period of 512
//                      frames
//   ALCdevice_null     mixes on a timer and throws the result away, so sources play, end and release
//                      their buffers without audio hardware; it can also be stepped by hand (Pump)
//                      against any clock, which is how the mixer is tested
//   ALCdevice_capture  records from a named device at 16000 Hz, mono, signed 16-bit, into a ring
//
// alcOpenDevice tries the system output first and falls back to the null device when it cannot be
// brought up ("Could not initialize audio output device.  Falling back to use dummy output.").
// The system's own driver list (SDL_AUDIODRIVER and its defaults) decides which output that is.
#pragma once
#include "audio/AL.h"
#include "foundation/RingBuffer.h"
#include "foundation/Thread.h"

#include <atomic>
#include <cstdint>

struct PlatformAudioBackend;
struct PlatformAudioStream;

class ALCdevice_struct {
public:
    ALCdevice_struct();
    virtual ~ALCdevice_struct();
    ALCdevice_struct(const ALCdevice_struct&) = delete;
    ALCdevice_struct& operator=(const ALCdevice_struct&) = delete;

    // Output devices: open fixes the format; reset and start bring the stream up. Each returns false
    // (and records AL_INVALID_VALUE) when the device cannot work.
    virtual bool open(const char* name) { return true; }
    virtual void close() {}
    virtual bool reset() { return true; }
    virtual bool start() { return true; }
    virtual void stop() {}
    // Capture devices.
    virtual bool captureOpen(uint32_t rate, uint32_t samples) { return false; }
    virtual void captureClose() {}
    virtual void captureStart() {}
    virtual void captureStop() {}
    virtual int captureRead(void* buffer, int samples) { return 0; }
    virtual int captureAvailable() { return 0; }

    ALCenum error = ALC_NO_ERROR;
    ALenum format = AL_FORMAT_STEREO16;
    uint32_t sampleRate = 48000;
    uint32_t updateSize = 1600; // frames per period of the devices that mix on their own clock
    uint32_t updateCount = 1;
    uint32_t listenerMask = 1; // a source is heard when its mask shares a bit with this
    uint8_t stereoDuplicate = 0;
    int32_t outputChannels = 2;
    int32_t channelMap[9] = {};  // output channel -> speaker slot
    float panTable[512][9] = {}; // pan direction -> gain per speaker slot

    // The mixer's working memory for this device (grown on demand, never shrunk).
    float* mixBuffer = nullptr;
    uint64_t mixCapacity = 0; // floats
    float* mixScratch = nullptr;
    uint64_t scratchCapacity = 0; // floats

protected:
    // The device's thread: its record, and the stop flag that stop() sets under the record's
    // "TermMutex" and the thread reads.
    void RequestStop();
    bool StopRequested() const { return stopFlag_.load(std::memory_order_acquire); }
    void JoinThread();
    ThreadRecord thread_;
    std::atomic<bool> stopFlag_{false};
};

// The null device. With `clock` null it uses the sound layer's clock (AL_Now).
class ALCdevice_null : public ALCdevice_struct {
public:
    explicit ALCdevice_null(ALenum outputFormat = AL_FORMAT_STEREO16, uint32_t periodFrames = 1600,
                            int64_t (*clock)() = nullptr);
    ~ALCdevice_null() override;
    bool reset() override; // starts counting time from the clock's present
    bool start() override; // starts "ALCdevice_null thread"
    void stop() override;

    // Mixes and advances every whole period due at `now` (of the device's clock since reset); returns
    // the number of periods mixed. The thread calls it; a test calls it without starting the thread.
    int Pump(int64_t now);
    // The last mixed period (periodFrames frames in the output format).
    const void* Block() const { return block_; }
    // Called after every period with the block; tests read the output through it.
    void SetObserver(void (*observer)(void* user, const void* block, uint32_t frames), void* user);

private:
    static uint64_t ThreadMain(ThreadRecord* record);
    int64_t (*clock_)();
    int64_t startTime_ = 0;
    uint8_t* block_ = nullptr;
    void (*observer_)(void*, const void*, uint32_t) = nullptr;
    void* observerUser_ = nullptr;
    bool running_ = false;
};

// Output through the system's audio.
class ALCdevice_output : public ALCdevice_struct {
public:
    explicit ALCdevice_output(const PlatformAudioBackend* backend);
    ~ALCdevice_output() override;
    bool open(const char* name) override;
    void close() override;
    bool start() override;
    void stop() override;

private:
    static void Callback(void* user, uint8_t* data, int32_t bytes);
    const PlatformAudioBackend* backend_;
    PlatformAudioStream* stream_ = nullptr;
};

// Recording from a named device of the system's audio.
class ALCdevice_capture : public ALCdevice_struct {
public:
    ALCdevice_capture(const PlatformAudioBackend* backend, const char* deviceName);
    ~ALCdevice_capture() override;
    bool captureOpen(uint32_t rate, uint32_t samples) override;
    void captureClose() override;
    void captureStart() override { capturing_.store(true); }
    void captureStop() override { capturing_.store(false); }
    int captureRead(void* buffer, int samples) override;
    int captureAvailable() override;
    bool IsOpen() const { return stream_ != nullptr; }

private:
    static void Callback(void* user, uint8_t* data, int32_t bytes);
    const PlatformAudioBackend* backend_;
    char* name_ = nullptr;
    PlatformAudioStream* stream_ = nullptr;
    RingBuffer ring_;
    std::atomic<bool> capturing_{false};
    uint8_t silence_[4096] = {};
};

// The system audio backend that new devices use (tests give their own; null restores the system's).
void ALC_SetAudioBackend(const PlatformAudioBackend* backend);
const PlatformAudioBackend* ALC_GetAudioBackend();

// Opens the null device (started) without trying the system's output: the runner's -noaudio.
ALCdevice* ALC_OpenNullDevice();
// Whether a pointer is a device that alcOpenDevice or alcCaptureOpenDevice made and that is not closed.
bool ALC_IsLiveDevice(const ALCdevice* device);
