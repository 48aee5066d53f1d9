// Ogg Vorbis for the audio engine: decoding a sound whole into an AL buffer, reading a sound's length and
// format, and the stream player (`COggAudio`) that serves every stream-played voice and every sync group.
//
// Decoding goes through Tremor's vorbisfile interface over memory (the sound's AUDO bytes) or a file (a
// streamed sound). Every channel count from 1 to 8 decodes; streams of more than two channels are mixed down
// to stereo on the way out (the front, centre, side and rear channels into left and right, the low-frequency
// channel left out), so the mixer always gets 16-bit mono or stereo. More than 8 channels is refused.
//
// Streaming: four "OggThread" threads, thread t serving the voices t, t + 4, t + 8 ... through one channel
// each (every voice has one). A channel decodes 16,384 bytes at a time into one of its two AL buffers and
// keeps them queued on its voice's source. The engine posts play, stop and position requests under the
// thread's "OggMutex"; the thread takes them once per 16 ms cycle and does all decoding and AL work outside
// the lock. A sync group has a thread of its own ("Ogg Sync Thread") that mixes its sounds, read at one
// shared frame position, into one source.
#pragma once
#include "audio/AL.h"
#include "audio/ALDebug.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AudioSound;
struct AudioVoice;

// ---- the memory source and its callbacks ----
struct OggMemorySource {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
};
size_t OggMem_Read(void* destination, size_t size, size_t count, void* source);
// whence 0 from the start, 1 from the offset, 2 from the end (the offset then counts back from the length
// when negative); a result outside 0..length is clamped and gives -1.
int OggMem_Seek(void* source, int64_t offset, int whence);
int OggMem_Close(void* source);
long OggMem_Tell(void* source);

// ---- a decoder ----
class OggDecoder {
public:
    OggDecoder();
    ~OggDecoder();
    OggDecoder(const OggDecoder&) = delete;
    OggDecoder& operator=(const OggDecoder&) = delete;

    // 0 on success, else the decoder's error code (or -1 for a channel count it cannot give out).
    int OpenMemory(const uint8_t* data, uint32_t length);
    // False with a message in `error` when the file cannot be opened or read.
    bool OpenFile(const std::string& path, std::string& error);
    void Close();
    bool IsOpen() const;

    int Channels() const;    // of the stream
    int OutChannels() const; // of what Read gives: 1 or 2
    int Rate() const;
    int64_t TotalFrames(); // negative when unknown
    // Up to `bytes` bytes (whole frames) of 16-bit PCM in the output layout; 0 at the end, negative on error.
    long Read(char* out, int bytes);
    int RawSeekStart();
    int TimeSeek(int64_t milliseconds);
    int FrameSeek(int64_t frame);
    int64_t FrameTell();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Mixes `frames` frames of `channels` interleaved 16-bit channels (the stream's layout) into stereo in `out`
// (2 x frames samples). `out` may be `in`.
void Ogg_Downmix(const int16_t* in, int16_t* out, int frames, int channels);

// Decodes a sound's Ogg bytes whole into a new AL buffer that owns its samples; 0 on failure (reported).
ALuint DecompressOgg(AudioSound* sound);
// Fills the sound's length, rate, channels and frame count.
void Ogg_ReadSoundInfo(AudioSound* sound);

// ---- the stream player ----
namespace COggAudio {
void Init(int threadCount, int voiceCount);
// Group -1: a play request on the voice's channel; the channel index, or -1. Otherwise the sound joins the
// sync group: its channel in the group, the group's capacity when full, 0 for an invalid group.
int PlaySound(int voice, AudioSound* sound, bool loop, float position, uint32_t listenerMask, int syncGroup);
void PauseSound(int voice);
void ResumeSound(int voice);
void StopSound(int voice);
void SetTrackPosition(int voice, float seconds);
// The stream position parts of a voice's channel: false when it has none.
bool ChannelPosition(int voice, int32_t* refills, float* requestedSeconds);
bool ChannelActive(int voice);
void Update(std::vector<AudioVoice*>& voices);
// Whether a stream channel or a sync group still reads the sound.
bool SoundInUse(const AudioSound* sound);
void SuspendThreads();
void ResumeThreads();
void DestroyAll();

int CreateSyncGroup(bool looping, int capacity);
void DestroySyncGroup(int group);
void StartSyncGroup(int group);
void StopSyncGroup(int group);
void PauseSyncGroup(int group);
void ResumeSyncGroup(int group);
bool IsSyncGroupPlaying(int group);
float GetSyncGroupPosition(int group);
bool SyncGroupExists(int group);
// The group's AL source (0 for none); tests listen to it.
ALuint SyncGroupSource(int group);
int SyncGroupCount();
int ChannelTotal();
void SetDebugSyncGroup(int group);
int DebugSyncGroup();
// The debug overlay's sync group page: the chosen group's source, its queue and one line per sound.
void DrawSyncDebug(const ALDebugCanvas& canvas);
} // namespace COggAudio
