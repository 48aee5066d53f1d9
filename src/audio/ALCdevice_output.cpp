// The devices over the system's audio: playback, whose mix runs in the backend's callback, and
// capture into a ring of 16-bit mono samples at 16000 Hz.
#include "audio/ALCdevice.h"
#include "audio/ALu.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "platform/PlatformAudio.h"

#include <algorithm>
#include <cstring>

namespace {

// Connects devices to backend streams, which hand their callback a byte buffer to fill or to read.
// For playback, start unpauses the stream and each callback mixes straight into the backend's
// buffer. Capture runs the other way: its callback fills a ring that captureRead empties. A
// non-null stream_ marks a device as open, and closing resets it, so a second close does nothing.
constexpr int32_t kOutputRate = 48000;
constexpr int32_t kOutputPeriod = 512; // about 11 ms
constexpr int32_t kCaptureRate = 16000;
constexpr int32_t kCapturePeriod = 512;

} // namespace

// ---- Playback ------------------------------------------------------------------------------------------

ALCdevice_output::ALCdevice_output(const PlatformAudioBackend* backend) : backend_(backend) {}

ALCdevice_output::~ALCdevice_output() { close(); }

bool ALCdevice_output::open(const char* /*name*/) {
    PlatformAudioSpec want;
    want.rate = kOutputRate;
    want.channels = 2;
    want.sampleType = PLATFORM_AUDIO_FLOAT;
    want.periodFrames = kOutputPeriod;
    PlatformAudioSpec got;
    stream_ = backend_ && backend_->openOutput ? backend_->openOutput(&want, &got, Callback, this) : nullptr;
    if (!stream_) {
        AL_SetErrorCurrent(AL_INVALID_VALUE);
        return false;
    }
    sampleRate = kOutputRate;
    format = AL_FORMAT_STEREO_FLOAT32;
    outputChannels = 2;
    // The backend may grant another period than the one asked for; rate and format are set to what
    // was requested.
    updateSize = static_cast<uint32_t>(got.periodFrames);
    updateCount = 1;
    return true;
}

void ALCdevice_output::close() {
    if (stream_) {
        backend_->close(stream_);
        stream_ = nullptr;
    }
}

bool ALCdevice_output::start() {
    if (!stream_) {
        AL_SetErrorCurrent(AL_INVALID_VALUE);
        return false;
    }
    backend_->pause(stream_, false);
    return true;
}

void ALCdevice_output::stop() {
    if (stream_) backend_->pause(stream_, true);
}

void ALCdevice_output::Callback(void* user, uint8_t* data, int32_t bytes) {
    auto* device = static_cast<ALCdevice_output*>(user);
    // Taken from the bytes of this call, not from updateSize: 4096 bytes / 8 per stereo float
    // frame = 512 frames.
    const uint32_t frames = static_cast<uint32_t>(bytes) / (sizeof(float) * 2);
    // When nothing was mixed, the sources keep their place and the buffer is zeroed, since its old
    // contents would be played otherwise.
    if (ALu_MixPeriod(device, data, frames))
        ALu_AdvanceSources(device, frames);
    else
        std::memset(data, 0, static_cast<size_t>(bytes));
}

// ---- Capture -------------------------------------------------------------------------------------------

ALCdevice_capture::ALCdevice_capture(const PlatformAudioBackend* backend, const char* deviceName) : backend_(backend) {
    // A copy is needed because the caller may pass a pointer into the capture name list, which the
    // next enumeration rewrites.
    const size_t length = std::strlen(deviceName ? deviceName : "") + 1;
    name_ = static_cast<char*>(MemoryManager_Alloc(length, __FILE__, __LINE__, true));
    if (name_ && deviceName) std::memcpy(name_, deviceName, length);
    format = AL_FORMAT_MONO16;
    sampleRate = kCaptureRate;
    outputChannels = 1;
}

ALCdevice_capture::~ALCdevice_capture() {
    // The stream closes before the ring goes, because its callback writes to the ring.
    captureClose();
    RingBuffer_Destroy(&ring_);
    MemoryManager_Free(name_);
}

bool ALCdevice_capture::captureOpen(uint32_t rate, uint32_t samples) {
    if (stream_ || !backend_ || !backend_->openCapture || !name_) return false;
    // Two bytes per sample. The ring outlives captureClose, so a reopened device keeps the size of
    // its first open.
    if (!ring_.buffer && !RingBuffer_Init(&ring_, uint64_t(samples) * 2)) return false;
    PlatformAudioSpec want;
    want.rate = static_cast<int32_t>(rate ? rate : kCaptureRate);
    want.channels = 1;
    want.sampleType = PLATFORM_AUDIO_S16;
    want.periodFrames = kCapturePeriod;
    PlatformAudioSpec got;
    stream_ = backend_->openCapture(name_, &want, &got, Callback, this);
    if (!stream_) {
        DebugConsole->Output("could not open capture device %s\n", name_);
        return false;
    }
    sampleRate = static_cast<uint32_t>(want.rate);
    // The stream runs from here on, even before captureStart; until then the callback stores
    // silence, which captureAvailable counts as well.
    backend_->pause(stream_, false);
    return true;
}

void ALCdevice_capture::captureClose() {
    if (stream_) {
        backend_->close(stream_);
        stream_ = nullptr;
    }
}

int ALCdevice_capture::captureRead(void* buffer, int samples) {
    if (!buffer || samples <= 0 || !ring_.buffer) return 0;
    return RingBuffer_Read(&ring_, buffer, samples * 2) / 2;
}

int ALCdevice_capture::captureAvailable() { return ring_.buffer ? RingBuffer_Used(&ring_) / 2 : 0; }

void ALCdevice_capture::Callback(void* user, uint8_t* data, int32_t bytes) {
    auto* device = static_cast<ALCdevice_capture*>(user);
    // Whole samples only (the ring holds an odd number of bytes when full); what does not fit is
    // dropped. While not capturing, what arrives is consumed and silence takes its place.
    int32_t room = RingBuffer_FreeSpace(&device->ring_) & ~1;
    // With 1024 bytes arriving and 301 free, room is 300: 150 samples are stored and 724 bytes
    // dropped.
    bytes = std::min(bytes & ~1, room);
    if (device->capturing_.load()) {
        RingBuffer_Write(&device->ring_, data, bytes);
        return;
    }
    while (bytes > 0) {
        // The silence array holds 4096 bytes, so 10000 bytes go in as 4096, 4096 and 1808.
        const int32_t chunk = std::min<int32_t>(bytes, sizeof device->silence_);
        RingBuffer_Write(&device->ring_, device->silence_, chunk);
        bytes -= chunk;
    }
}
