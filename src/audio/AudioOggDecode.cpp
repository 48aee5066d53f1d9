// Ogg Vorbis decoding: the memory callbacks, the decoder wrapper with its down-mix, whole-sound decoding and
// the sound information read.
#include "audio/AudioOgg.h"
#include "audio/AudioEngine.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---- memory callbacks ----

size_t OggMem_Read(void* destination, size_t size, size_t count, void* source) {
    // Returns bytes, where fread returns items; the two agree when size is 1. Reading at or past
    // the end gives 0, which the decoder takes as end of data.
    auto* s = static_cast<OggMemorySource*>(source);
    if (!s || s->offset >= s->length) return 0;
    const uint64_t wanted = uint64_t(size) * uint64_t(count);
    // Cuts the request to what is left: at offset 90 of 100, a wish for 20 bytes gives 10.
    const uint64_t n = std::min<uint64_t>(s->length - s->offset, wanted);
    std::memcpy(destination, s->data + s->offset, size_t(n));
    s->offset += uint32_t(n);
    return size_t(n);
}

// The position is worked out in 64 bits, so a bad offset shows up as out of range instead of
// wrapping. With length 100 and offset 90, moving on by 20 gives 110: the offset is left at 100
// and the answer is -1.
int OggMem_Seek(void* source, int64_t offset, int whence) {
    auto* s = static_cast<OggMemorySource*>(source);
    int64_t at;
    switch (whence) {
    case SEEK_SET: at = offset; break;
    case SEEK_CUR: at = int64_t(s->offset) + offset; break;
    // From the end: the offset counts back from the length (it is zero or negative, as for fseek).
    case SEEK_END: at = int64_t(s->length) + offset; break;
    default: return -1;
    }
    if (at < 0) {
        s->offset = 0;
        return -1;
    }
    if (at > int64_t(s->length)) {
        s->offset = s->length;
        return -1;
    }
    s->offset = uint32_t(at);
    return 0;
}

// Nothing to release: the bytes belong to whoever opened the decoder.
int OggMem_Close(void*) { return 0; }

long OggMem_Tell(void* source) { return long(static_cast<OggMemorySource*>(source)->offset); }

namespace {

// Exists for the callback table's exact signature, since ogg_int64_t need not be the same type as
// int64_t.
int MemSeek(void* source, ogg_int64_t offset, int whence) { return OggMem_Seek(source, offset, whence); }

const ov_callbacks kMemoryCallbacks = {OggMem_Read, MemSeek, OggMem_Close, OggMem_Tell};

// Left and right weights of each channel of a stream of 3 to 8 channels, in the stream's channel order
// (Vorbis: front left, centre, front right, then surround pairs, the low-frequency channel last).
constexpr float kC = 0.7071f;
// Indexed by channel count, then channel, then 0 for left or 1 for right. In every filled row the
// left and right weights add up to the same sum, which Ogg_Downmix relies on. The first three rows
// are empty because it refuses fewer than 3 channels.
const float kWeights[9][8][2] = {
    {},
    {},
    {},
    {{1, 0}, {kC, kC}, {0, 1}},                                             // L C R
    {{1, 0}, {0, 1}, {kC, 0}, {0, kC}},                                     // FL FR RL RR
    {{1, 0}, {kC, kC}, {0, 1}, {kC, 0}, {0, kC}},                           // FL C FR RL RR
    {{1, 0}, {kC, kC}, {0, 1}, {kC, 0}, {0, kC}, {0, 0}},                   // + LFE
    {{1, 0}, {kC, kC}, {0, 1}, {kC, 0}, {0, kC}, {0.5f, 0.5f}, {0, 0}},     // FL C FR SL SR RC LFE
    {{1, 0}, {kC, kC}, {0, 1}, {kC, 0}, {0, kC}, {kC, 0}, {0, kC}, {0, 0}}, // FL C FR SL SR RL RR LFE
};

} // namespace

void Ogg_Downmix(const int16_t* in, int16_t* out, int frames, int channels) {
    if (channels < 3 || channels > 8) return;
    // Scaled so that full-scale input on every channel stays within range.
    float sum = 0.0f;
    // The left sum serves both sides. For 6 channels it is 1 + 0.7071 + 0.7071 = 2.4142, so the
    // scale is about 0.414 and full scale on every channel comes out at full scale.
    for (int c = 0; c < channels; ++c) sum += kWeights[channels][c][0];
    const float scale = 1.0f / sum;
    for (int f = 0; f < frames; ++f) {
        const int16_t* frame = in + size_t(f) * channels;
        float l = 0.0f, r = 0.0f;
        for (int c = 0; c < channels; ++c) {
            l += frame[c] * kWeights[channels][c][0];
            r += frame[c] * kWeights[channels][c][1];
        }
        // out trails in (2 <= channels samples per frame), so writing here never overtakes the reads.
        out[2 * f] = int16_t(std::clamp(l * scale, -32768.0f, 32767.0f));
        out[2 * f + 1] = int16_t(std::clamp(r * scale, -32768.0f, 32767.0f));
    }
}

// ---- the decoder ----

struct OggDecoder::Impl {
    OggVorbis_File file{};
    // True exactly while the file holds state that ov_clear must release.
    bool open = false;
    // The open stream keeps a pointer to this, so it must stay at one address. It does, as part of
    // an Impl on the heap that is never copied.
    OggMemorySource memory;
    int channels = 0;
    int rate = 0;
    // Holds the stream's own channel layout before the down-mix; kept between reads to reuse its
    // memory.
    std::vector<char> scratch;

    // Runs right after a successful open. On refusal it clears the stream itself, so the callers
    // only have to report the failure.
    bool TakeInfo() {
        vorbis_info* info = ov_info(&file, -1);
        if (!info || info->channels < 1 || info->channels > 8 || info->rate < 1) {
            ov_clear(&file);
            open = false;
            return false;
        }
        channels = info->channels;
        rate = int(info->rate);
        return true;
    }
};

OggDecoder::OggDecoder() : impl_(new Impl) {}
OggDecoder::~OggDecoder() { Close(); }

// The bytes are not copied: they must stay valid until Close or the next open.
int OggDecoder::OpenMemory(const uint8_t* data, uint32_t length) {
    Close();
    // Filled in before the open call, which already reads the headers through it.
    impl_->memory = {data, length, 0};
    const int result = ov_open_callbacks(&impl_->memory, &impl_->file, nullptr, 0, kMemoryCallbacks);
    if (result != 0) return result;
    impl_->open = true;
    return impl_->TakeInfo() ? 0 : -1;
}

bool OggDecoder::OpenFile(const std::string& path, std::string& error) {
    Close();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "Could not open Ogg file " + path + "\n";
        return false;
    }
    const int result = ov_open(f, &impl_->file, nullptr, 0);
    if (result != 0) {
        // After a failed ov_open the file is still ours to close. After a success it belongs to
        // the stream, and ov_clear closes it.
        std::fclose(f);
        error = "ov_open error " + std::to_string(result) + "\n";
        return false;
    }
    impl_->open = true;
    if (!impl_->TakeInfo()) {
        error = "unsupported channel count in " + path + "\n";
        return false;
    }
    return true;
}

// May be called at any time, also twice. The channel count and rate of the last stream stay
// readable afterwards.
void OggDecoder::Close() {
    if (impl_ && impl_->open) {
        ov_clear(&impl_->file);
        impl_->open = false;
    }
}

bool OggDecoder::IsOpen() const { return impl_->open; }
int OggDecoder::Channels() const { return impl_->channels; }
int OggDecoder::OutChannels() const { return impl_->channels == 1 ? 1 : 2; }
int OggDecoder::Rate() const { return impl_->rate; }

int64_t OggDecoder::TotalFrames() { return impl_->open ? int64_t(ov_pcm_total(&impl_->file, -1)) : -1; }

// One call may give fewer bytes than asked for long before the end, so callers that want a full
// buffer must loop. Mono and stereo are decoded straight into out; more channels go through
// scratch.
long OggDecoder::Read(char* out, int bytes) {
    if (!impl_->open) return -1;
    const int c = impl_->channels;
    if (c <= 2) {
        int bitstream = 0;
        return ov_read(&impl_->file, out, bytes, &bitstream);
    }
    // Output frames are stereo, 4 bytes each. A request for 16,384 bytes is 4,096 frames, which
    // for a 6-channel stream needs 49,152 bytes of scratch.
    const int frames = bytes / 4;
    if (frames <= 0) return 0;
    impl_->scratch.resize(size_t(frames) * c * 2);
    int bitstream = 0;
    const long got = ov_read(&impl_->file, impl_->scratch.data(), int(impl_->scratch.size()), &bitstream);
    if (got <= 0) return got;
    const int gotFrames = int(got / (2 * c));
    Ogg_Downmix(reinterpret_cast<const int16_t*>(impl_->scratch.data()), reinterpret_cast<int16_t*>(out), gotFrames, c);
    // Counts output bytes, not decoded ones: 3,072 bytes of 6 channels are 256 frames, so the
    // answer is 1,024.
    return long(gotFrames) * 4;
}

int OggDecoder::RawSeekStart() { return impl_->open ? ov_raw_seek(&impl_->file, 0) : -1; }
int OggDecoder::TimeSeek(int64_t ms) { return impl_->open ? ov_time_seek(&impl_->file, ms) : -1; }
int OggDecoder::FrameSeek(int64_t frame) { return impl_->open ? ov_pcm_seek(&impl_->file, frame) : -1; }
int64_t OggDecoder::FrameTell() { return impl_->open ? int64_t(ov_pcm_tell(&impl_->file)) : -1; }

// ---- whole sounds ----

ALuint DecompressOgg(AudioSound* sound) {
    if (!sound || !sound->compressedData || sound->compressedSize == 0) return 0;
    const std::string name = Audio_GetName(Audio_IdOfSound(sound));
    DebugConsole->Output("Decoding ogg %s ...\n", name.c_str());
    OggDecoder decoder;
    const int opened = decoder.OpenMemory(sound->compressedData, sound->compressedSize);
    if (opened != 0) {
        DebugConsole->Output("Error %d opening ogg stream for %s\n", opened, name.c_str());
        return 0;
    }
    const int64_t frames = decoder.TotalFrames();
    // Taken from the output layout, because Read already mixes down: 2 bytes for mono, 4 for
    // everything else.
    const int64_t frameBytes = 2 * decoder.OutChannels();
    // A stream whose length is unknown or too large for one buffer is refused rather than cut or overrun.
    if (frames < 0 || frames > (int64_t(INT32_MAX) - 64) / frameBytes) {
        DebugConsole->Output("Ogg stream for %s has an unusable length (%lld frames)\n", name.c_str(),
                             static_cast<long long>(frames));
        return 0;
    }
    // Fits because of the check above, which lets through at most 536,870,895 stereo frames, or
    // 2,147,483,580 bytes.
    const int32_t size = int32_t(frames * frameBytes);
    auto* pcm = static_cast<char*>(MemoryManager_Alloc(size_t(size) + 4, __FILE__, __LINE__, true));
    if (!pcm) {
        DebugConsole->Output("ERROR: failed to allocate buffer of %d bytes for sound %s\n", size, name.c_str());
        return 0;
    }
    int32_t done = 0;
    while (done < size) {
        const long got = decoder.Read(pcm + done, size - done);
        // An early end must leave the loop, as done would never reach size.
        if (got == 0) break;
        if (got < 0) {
            DebugConsole->Output("ov_read error: %d\n", int(got));
            break;
        }
        done += int32_t(got);
    }
    // A short decode is only reported. The upload below passes done instead of size, so the
    // unfilled rest of the block is not played.
    if (done != size) DebugConsole->Output("Ogg unexpected decompressed size: %d (expected: %d)\n", done, size);
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (buffer == 0) {
        // The samples pass to the buffer only at alBufferSetDecoded, so both failure paths free
        // them here.
        MemoryManager_Free(pcm);
        Audio_CheckALError("DecompressOgg: alGenBuffers");
        return 0;
    }
    alBufferData(buffer, decoder.OutChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16, pcm, done, decoder.Rate());
    if (Audio_CheckALError("DecompressOgg: alBufferData") != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        MemoryManager_Free(pcm);
        return 0;
    }
    alBufferSetDecoded(buffer);
    return buffer;
}

// On any failure the sound's fields keep the values they had.
void Ogg_ReadSoundInfo(AudioSound* sound) {
    if (!sound) return;
    OggDecoder decoder;
    if (sound->streamed) {
        if (!Audio_ResolveStreamPath(sound)) {
            DebugConsole->Output("can't find file for %s at %s\n", Audio_GetName(Audio_IdOfSound(sound)).c_str(),
                                 sound->fileName.c_str());
            return;
        }
        std::string error;
        if (!decoder.OpenFile(sound->resolvedPath, error)) return;
    } else if (decoder.OpenMemory(sound->compressedData, sound->compressedSize) != 0) {
        return;
    }
    const int64_t frames = decoder.TotalFrames();
    // The rate is at least 1 after a successful open, so the division is sound: 661,500 frames at
    // 44,100 give 15 seconds. An unknown length is stored as 0.
    sound->length = frames < 0 ? 0.0f : float(double(frames) / decoder.Rate());
    sound->sampleRate = decoder.Rate();
    // The stream's own count, not what Read gives out: a 6-channel sound records 6 although it
    // plays as stereo.
    sound->channels = decoder.Channels();
    sound->frameCount = frames < 0 ? 0 : frames;
}
