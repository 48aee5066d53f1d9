// The sound hardware layer: device and context at start-up and shutdown, and WAV images to AL buffers.
#include "audio/SoundHardware.h"
#include "audio/ALCdevice.h"
#include "foundation/Console.h"

#include <atomic>
#include <cstring>

namespace {

// Holds the process's one AL device and context in file-level state, and turns sample data in
// memory into AL buffers. Init and Quit wrap SoundHardware_OpenDevice and
// SoundHardware_CloseDevice, which can also be called directly; s_deviceOpen and s_context change
// together. A WAV image is walked chunk by chunk with WavCursor, and its sample block goes to
// SoundHardware_BufferFromPCM, which chooses the format and makes the buffer. The audio-off switch
// is read only while a device is being opened, so set it before Init.
std::atomic<bool> s_audioOff{false};
bool s_initialised = false;
bool s_deviceOpen = false;
ALCcontext* s_context = nullptr;

// A read cursor over the caller's block: every read or skip that would pass its end fails.
class WavCursor {
public:
    WavCursor(const uint8_t* data, uint32_t length) : data_(data), length_(length) {}
    bool Tag(char out[4]) {
        if (Left() < 4) return false;
        std::memcpy(out, data_ + at_, 4);
        at_ += 4;
        return true;
    }
    bool U16(uint16_t& out) {
        if (Left() < 2) return false;
        out = static_cast<uint16_t>(data_[at_] | data_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }
    bool U32(uint32_t& out) {
        if (Left() < 4) return false;
        // Each byte is widened before its shift, so a top byte of 0x80 or more cannot land in an
        // int's sign bit. Bytes 44 AC 00 00 give 0x0000AC44, which is 44100.
        out = uint32_t(data_[at_]) | uint32_t(data_[at_ + 1]) << 8 | uint32_t(data_[at_ + 2]) << 16 |
              uint32_t(data_[at_ + 3]) << 24;
        at_ += 4;
        return true;
    }
    bool Skip(uint32_t count) {
        // Comparing with what is left, not at_ + count with length_, keeps a huge count from a
        // chunk header from wrapping past the check.
        if (Left() < count) return false;
        at_ += count;
        return true;
    }
    // Cannot go below zero: at_ starts at 0 and advances only after a check against this value.
    uint32_t Left() const { return length_ - at_; }
    const uint8_t* Here() const { return data_ + at_; }

private:
    const uint8_t* data_;
    uint32_t length_;
    uint32_t at_ = 0;
};

ALenum PcmFormat(int channels, int bits) {
    if (channels == 1 && bits == 8) return AL_FORMAT_MONO8;
    if (channels == 1 && bits == 16) return AL_FORMAT_MONO16;
    if (channels == 2 && bits == 8) return AL_FORMAT_STEREO8;
    if (channels == 2 && bits == 16) return AL_FORMAT_STEREO16;
    // Zero marks an unsupported layout, such as 24 bits, and makes SoundHardware_BufferFromPCM
    // refuse it.
    return 0;
}

} // namespace

void SoundHardware_SetAudioOff(bool off) { s_audioOff.store(off); }
bool SoundHardware_AudioOff() { return s_audioOff.load(); }
bool SoundHardware_DeviceOpen() { return s_deviceOpen; }

int SoundHardware::Init() {
    s_initialised = true;
    SoundHardware_OpenDevice();
    SoundHardware_CheckALError();
    return 0;
}

void SoundHardware::Quit() {
    if (!s_initialised) return;
    SoundHardware_CloseDevice();
    s_initialised = false;
}

bool SoundHardware_OpenDevice() {
    if (s_deviceOpen) return false;
    ALCdevice* device = SoundHardware_AudioOff() ? ALC_OpenNullDevice() : alcOpenDevice(nullptr);
    if (!device) return false;
    ALCcontext* context = alcCreateContext(device, nullptr);
    if (!context || !alcMakeContextCurrent(context)) {
        if (context) alcDestroyContext(context);
        alcCloseDevice(device);
        return false;
    }
    s_context = context;
    s_deviceOpen = true;
    return true;
}

bool SoundHardware_CloseDevice() {
    // The context must stop being current before it is destroyed. If that fails, the state is
    // untouched and the device still counts as open.
    if (!s_deviceOpen || !alcMakeContextCurrent(nullptr)) return false;
    // The device is not stored anywhere, so it has to be fetched while the context still exists.
    ALCdevice* device = alcGetContextsDevice(s_context);
    alcDestroyContext(s_context);
    s_context = nullptr;
    s_deviceOpen = false;
    return alcGetError(device) == ALC_NO_ERROR && alcCloseDevice(device);
}

void SoundHardware_CheckALError() {
    const ALenum code = alGetError();
    if (code != AL_NO_ERROR) DebugConsole->Output("AL Error : %08x(%d)\n", static_cast<unsigned>(code), code);
}

ALuint SoundHardware_BufferFromPCM(const void* pcm, uint32_t size, int channels, int bits, int rate) {
    const ALenum format = PcmFormat(channels, bits);
    if (!format || !pcm || size > uint32_t(INT32_MAX)) return 0;
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || buffer == 0) return 0;
    alBufferData(buffer, format, pcm, static_cast<ALsizei>(size), rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

ALuint SoundHardware_BufferFromWAV(const void* data, uint32_t length) {
    if (!data) return 0;
    WavCursor cursor(static_cast<const uint8_t*>(data), length);
    char tag[4];
    uint32_t riffSize = 0;
    if (!cursor.Tag(tag) || std::memcmp(tag, "RIFF", 4) != 0 || !cursor.U32(riffSize) || !cursor.Tag(tag) ||
        std::memcmp(tag, "WAVE", 4) != 0)
        return 0;
    bool haveFormat = false;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    for (;;) {
        uint32_t size = 0;
        // Bounding size here keeps the data chunk inside the caller's block. Each pass consumes at
        // least the 8 header bytes, so an image without a data chunk ends here with 0.
        if (!cursor.Tag(tag) || !cursor.U32(size) || size > cursor.Left()) return 0;
        if (std::memcmp(tag, "data", 4) == 0) {
            if (!haveFormat || rate > uint32_t(INT32_MAX)) return 0;
            return SoundHardware_BufferFromPCM(cursor.Here(), size, channels, bits, static_cast<int>(rate));
        }
        if (std::memcmp(tag, "fmt ", 4) == 0) {
            uint16_t formatTag = 0, blockAlign = 0;
            uint32_t byteRate = 0;
            // The fields take 2+2+4+4+2+2 = 16 bytes, so the size test must come first to keep
            // size - 16 from wrapping. An 18-byte chunk skips 2 more.
            if (size < 16 || !cursor.U16(formatTag) || !cursor.U16(channels) || !cursor.U32(rate) ||
                !cursor.U32(byteRate) || !cursor.U16(blockAlign) || !cursor.U16(bits) || !cursor.Skip(size - 16))
                return 0;
            if (formatTag != 1) return 0;
            haveFormat = true;
        } else if (!cursor.Skip(size)) {
            return 0;
        }
        // Chunks are padded to an even size.
        if ((size & 1) && !cursor.Skip(1)) return 0;
    }
}
