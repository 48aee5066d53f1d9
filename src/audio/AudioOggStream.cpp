// The Ogg stream player: stream channels, the four "OggThread" threads that serve the voices, and the sync
// groups with their "Ogg Sync Thread" that mixes several sounds into one source.
#include "audio/ALDebug.h"
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/Console.h"
#include "foundation/Mutex.h"
#include "foundation/Thread.h"
#include "foundation/Timing.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// One 16-bit chunk holds 4096 stereo or 8192 mono frames. At 44100 Hz stereo that is about 93 ms,
// so the 16 ms cycle below looks at a source several times before a buffer runs out.
constexpr int kChunkBytes = 16384;
constexpr int kCycleMillis = 16;
// Longer texts are cut, not refused: with 2000 characters waiting, a 100 character line adds only
// its first 47.
constexpr size_t kErrorLimit = 2047;

// The flags combine in one byte, so a looped start from a position is 0x01 + 0x02 + 0x10 = 0x13. A
// plain stop is tested by equality, not as a bit.
enum : uint8_t { kCmdStart = 0x01, kCmdLoop = 0x02, kCmdStartPaused = 0x04, kCmdStop = 0x08, kCmdPosition = 0x10 };

// Each thread reads this once at the top of its cycle and skips the whole cycle's work while it is
// set.
std::atomic<bool> s_suspend{false};

// An error text that a thread appends to and the main thread prints and empties (under the owner's lock).
void AppendError(std::string& text, Mutex* lock, const char* format, ...) __attribute__((format(printf, 3, 4)));
void AppendError(std::string& text, Mutex* lock, const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // Formatting is finished before the lock is taken, so the other side waits only for the
    // append.
    MutexLock hold(lock);
    // The comparison comes first because the sizes are unsigned and a plain subtraction could wrap
    // to a huge number.
    const size_t room = kErrorLimit > text.size() ? kErrorLimit - text.size() : 0;
    text.append(line, std::min(room, std::strlen(line)));
}

// One decoder with its playback state, used in two ways. A stream thread gives it a voice's source
// and two AL buffers through Init; a sync group skips Init and uses only the decoder, the first
// staging half and the gain fields. Callers write the fields marked as locked, and the owning
// thread copies them at the start of its cycle and works from the copies.
struct SOggChannel {
    OggDecoder decoder;
    std::vector<char> staging = std::vector<char>(2 * kChunkBytes);
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    int voice = -1;
    AudioSound* playing = nullptr; // the thread's copy
    // Only the owning thread reads or changes this, so it needs no lock; callers look at `active`
    // instead.
    int state = 0;                 // 0 closed, 1 once, 2 looping, 3 draining
    bool buffersMade = false;
    bool active = false;             // under the owner's lock
    uint8_t pending = 0;             // under the owner's lock
    AudioSound* requested = nullptr; // under the owner's lock
    uint32_t listenerMask = 1;       // under the owner's lock
    uint32_t playMask = 1;           // the thread's copy
    std::atomic<int32_t> refills{0};
    int32_t positionMs = 0;
    float positionSeconds = 0.0f; // under the owner's lock
    // The gain at which the last mixed chunk ended. The next chunk's ramp starts here, which keeps
    // volume changes free of steps.
    float lastGain = 1.0f;
    // INT64_MAX stands for an unknown length: a position modulo this value stays as it is.
    int64_t lengthFrames = INT64_MAX;

    void Init(ALuint sourceName) {
        // The source stays the voice's property. The channel creates and deletes only its two
        // buffers.
        source = sourceName;
        alGenBuffers(2, buffers);
        buffersMade = true;
    }

    void Free() {
        decoder.Close();
        if (buffersMade) {
            // AL refuses to delete a buffer that is still attached to a source, so it is detached
            // first.
            if (source) alSourcei(source, AL_BUFFER, 0);
            alDeleteBuffers(2, buffers);
            buffersMade = false;
        }
    }

    // Opens the sound being played; false with the reason added to the error text.
    bool Open(std::string& error, Mutex* lock) {
        AudioSound* s = playing;
        if (!s) return false;
        if (s->streamed) {
            std::string why;
            if (!decoder.OpenFile(s->resolvedPath, why)) {
                AppendError(error, lock, "%s", why.c_str());
                return false;
            }
            return true;
        }
        const int result = decoder.OpenMemory(s->compressedData, s->compressedSize);
        if (result != 0) {
            AppendError(error, lock, "ov_open_callbacks error %d\n", result);
            return false;
        }
        return true;
    }

    // Any channel count other than one is handed to AL as stereo.
    ALenum Format() const { return decoder.OutChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16; }

    // Decodes up to one chunk into `half` of the staging block (wrapping to the start when looping).
    long Decode(int half, bool loop, std::string& error, Mutex* lock) {
        char* out = staging.data() + half * kChunkBytes;
        long total = 0;
        bool wrapped = false;
        // A read may give less than asked, so it repeats until the chunk is full. A looping sound
        // of 6000 bytes fills one chunk as 6000 + 6000 + 4384, which leaves no gap at the loop
        // point.
        while (total < kChunkBytes) {
            const long got = decoder.Read(out + total, int(kChunkBytes - total));
            if (got < 0) {
                AppendError(error, lock, "ov_read error: %d\n", int(got));
                // Data decoded before the error is still used; a result of 0 looks like the end of
                // the stream to the callers.
                return total > 0 ? total : 0;
            }
            if (got == 0) {
                // A stream that gives nothing even from its start would loop forever.
                if (!loop || wrapped) break;
                const int seek = decoder.RawSeekStart();
                if (seek != 0) {
                    AppendError(error, lock, "ov_raw_seek error %d\n", seek);
                    break;
                }
                wrapped = total == 0;
                continue;
            }
            wrapped = false;
            total += got;
        }
        return total;
    }

    // Fills AL buffer `index` from its own staging half; the byte count.
    long Fill(int index, bool loop, std::string& error, Mutex* lock) {
        const long n = Decode(index, loop, error, lock);
        // With no data the AL buffer keeps its old content, so callers must not queue it when the
        // result is 0.
        if (n > 0)
            alBufferData(buffers[index], Format(), staging.data() + index * kChunkBytes, ALsizei(n), decoder.Rate());
        return n;
    }

    // Buffer 0 always pairs with staging half 0 and buffer 1 with half 1, so the name AL returns
    // is enough to find the half to refill.
    int IndexOf(ALuint buffer) const { return buffer == buffers[1] ? 1 : 0; }

    void UnqueueAll() {
        ALint queued = 0;
        // AL gives back only processed buffers. The source must be stopped before this call, since
        // stopping marks the whole queue as processed.
        alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source, 1, &b);
        }
    }

    void Close() {
        // Makes a second close harmless. `active` is left alone here; callers that need it cleared
        // do so under the lock.
        if (state == 0) return;
        alSourceStop(source);
        UnqueueAll();
        decoder.Close();
        state = 0;
        refills = 0;
    }

    // Fills both buffers from where the decoder is and queues what has data; false when nothing came.
    bool Prime(bool loop, std::string& error, Mutex* lock) {
        if (Fill(0, loop, error, lock) <= 0) return false;
        // A short sound may fit in the first chunk. A 10000 byte one-shot puts 10000 bytes in
        // buffer 0 and nothing in buffer 1, so only one buffer is queued.
        const bool second = Fill(1, loop, error, lock) > 0;
        alSourceQueueBuffers(source, second ? 2 : 1, buffers);
        return true;
    }

    void Start(bool loop, int32_t startMs, std::string& error, Mutex* lock) {
        if (!Open(error, lock)) return;
        state = loop ? 2 : 1;
        refills = 0;
        // A source that holds a single static buffer rejects queued ones; setting buffer 0 clears
        // it for streaming.
        alSourcei(source, AL_BUFFER, 0);
        if (ALenum e = alGetError()) AppendError(error, lock, "AL Error %x detaching buffer", unsigned(e));
        // Looping is done by Decode. With AL's own looping on, the queued buffers would repeat and
        // never count as processed, so Service would never refill them.
        alSourcei(source, AL_LOOPING, 0);
        if (ALenum e = alGetError()) AppendError(error, lock, "AL Error %x set looping to false", unsigned(e));
        // The seek has to come after Open and before Prime, because Prime decodes from wherever
        // the decoder stands.
        if (startMs > 0) decoder.TimeSeek(startMs);
        if (!Prime(loop, error, lock)) {
            Close();
            // The lock is taken only now because Prime may call AppendError, which takes the same
            // lock.
            MutexLock hold(lock);
            active = false;
            return;
        }
        alSetPlayListenerMask(playMask);
        alSourcePlay(source);
    }

    void Seek(int32_t ms, std::string& error, Mutex* lock) {
        if (state == 0) return;
        ALint was = 0;
        // The state is read before the stop below wipes it out, so that a paused sound can be
        // paused again after the seek.
        alGetSourcei(source, AL_SOURCE_STATE, &was);
        alSourceStop(source);
        // The queue holds audio from the old position; it is dropped so that the new position is
        // heard at once.
        UnqueueAll();
        refills = 0;
        decoder.TimeSeek(ms);
        if (!Prime(state == 2, error, lock)) {
            Close();
            MutexLock hold(lock);
            active = false;
            return;
        }
        alSourcePlay(source);
        alSourcef(source, AL_SAMPLE_OFFSET, 0.0f);
        if (was == AL_PAUSED) alSourcePause(source);
    }

    // Takes back each played buffer, refills it and queues it again. When no more data comes the
    // state goes to 3, the remaining buffer plays out, and the channel closes once the source has
    // stopped.
    void Service(bool loop, std::string& error, Mutex* lock) {
        ALint processed = 0;
        alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
        for (ALint i = 0; i < processed; ++i) {
            ALuint b = 0;
            alSourceUnqueueBuffers(source, 1, &b);
            // The name stays 0 when AL gave nothing back.
            if (b == 0) break;
            // Counts every buffer taken back, refilled or not; ChannelPosition hands the number
            // out as a measure of progress.
            refills++;
            // Once draining, a buffer is not decoded into again, even if several came back in the
            // same pass.
            if (state == 3 || Fill(IndexOf(b), loop, error, lock) <= 0) {
                state = 3;
                continue;
            }
            alSourceQueueBuffers(source, 1, &b);
        }
        ALint now = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &now);
        if (now == AL_STOPPED) {
            if (state == 3) {
                Close();
                MutexLock hold(lock);
                active = false;
            } else {
                // Stopped without draining means the source ran dry before the refill arrived. It
                // has fresh buffers again, so playback goes on.
                alSourcePlay(source);
            }
        }
    }
};

// ---- the stream threads ----

struct SOggThread {
    std::string error;
    bool quit = false;
    bool created = false;
    // Entry k serves voice firstVoice + k * threadCount.
    std::vector<SOggChannel*> channels;
    int firstVoice = -1;
    // The commands taken from the channels in one cycle, one byte for each, so that they can be
    // carried out after the lock is released.
    std::vector<uint8_t> snapshot;
    Mutex mutex;
    ThreadRecord record;
    // The thread's answer to s_suspend, which SuspendThreads waits for.
    std::atomic<bool> suspended{false};
};

// Several channels mixed into one source, so their sounds cannot drift apart. Callers set request
// flags under the lock, the group's thread carries them out, and the atomics let other threads
// read the progress without locking.
struct SOggSyncGroup {
    std::string error;
    // Set by the group's thread when it gives up, or when the thread could not be created. Update
    // then destroys the group.
    std::atomic<bool> failed{false};
    bool quit = false;
    bool created = false;
    std::vector<SOggChannel*> channels;
    int capacity = 0;
    // Channels are handed out in order and not given back, so this is also the index of the next
    // free one.
    int added = 0;
    int id = -1;
    // Frames in buffers that the source has finished and given back. It trails mixPosition by the
    // two buffers in the queue.
    std::atomic<int64_t> framesQueued{0};
    // The group's clock: the frame at which the next chunk to be mixed begins, shared by all its
    // channels.
    int64_t mixPosition = 0;
    // How often the source ran dry and had to be started again; the debug display shows it as
    // fails.
    std::atomic<int32_t> restarts{0};
    Mutex mutex;
    ThreadRecord record;
    std::atomic<bool> suspended{false};
    // The thread reads and clears all four together once per cycle, so a request is acted on once
    // or dropped.
    bool stopRequest = false, playRequest = false, pauseRequest = false, resumeRequest = false;
    bool looping = false;
    bool playing = false;                                         // under the lock
    std::vector<int16_t> mix = std::vector<int16_t>(kChunkBytes); // two halves of 8192 samples
    ALuint buffers[2] = {0, 0};
    ALuint source = 0;
    int currentHalf = 0;
    std::atomic<int> framesPerChunk{0};
    ALenum format = AL_FORMAT_STEREO16;
    int rate = 44100;
};

// The threads get their own object as argument and never touch this table, so it has no lock of
// its own.
struct OggState {
    std::vector<SOggThread*> threads;
    int threadCount = 0;
    int voiceCount = 0;
    std::vector<SOggSyncGroup*> groups = std::vector<SOggSyncGroup*>(8, nullptr);
    int groupsUsed = 0;
    int debugGroup = -1;
};
OggState s_ogg;

// Each cycle has two phases. Under the lock it copies every channel's request and clears it; after
// that it decodes and drives AL without the lock, so callers are not held up by decoding.
// `suspended` is published before any work so that SuspendThreads can see it.
uint64_t OggThread_Run(ThreadRecord* record) {
    auto* t = static_cast<SOggThread*>(record->argument);
    for (;;) {
        const int64_t began = Timing_Time();
        const bool suspended = s_suspend.load();
        t->suspended = suspended;
        if (!suspended) {
            bool quit;
            {
                MutexLock hold(&t->mutex);
                quit = t->quit;
                for (size_t i = 0; i < t->channels.size(); ++i) {
                    SOggChannel* c = t->channels[i];
                    t->snapshot[i] = c->pending;
                    c->playing = c->requested;
                    c->playMask = c->listenerMask;
                    // Clearing in the same locked step as the copy means a command posted later
                    // waits for the next cycle and is not lost.
                    c->pending = 0;
                    c->positionMs = int32_t(c->positionSeconds * 1000.0f);
                }
            }
            if (quit) break;
            for (size_t i = 0; i < t->channels.size(); ++i) {
                SOggChannel* c = t->channels[i];
                const uint8_t cmd = t->snapshot[i];
                // An idle channel without a command costs nothing.
                if (cmd == 0 && c->state == 0) continue;
                // A new start on a busy channel closes the old sound first, since Start expects an
                // empty queue and a closed decoder.
                if (((cmd & kCmdStart) || cmd == kCmdStop) && c->state != 0) c->Close();
                if (cmd == kCmdStop) {
                    MutexLock hold(&t->mutex);
                    // Update frees the voice when it sees this cleared, so it happens only after
                    // Close has stopped the source.
                    c->active = false;
                }
                if (cmd & kCmdStart)
                    c->Start(cmd & kCmdLoop, (cmd & kCmdPosition) ? c->positionMs : 0, t->error, &t->mutex);
                else if (cmd & kCmdPosition)
                    c->Seek(c->positionMs, t->error, &t->mutex);
                if (c->state != 0) c->Service(c->state == 2, t->error, &t->mutex);
            }
        }
        // The difference is divided down to milliseconds. A cycle that took 5 ms sleeps 11 more;
        // one that took 16 or more goes straight on.
        const int64_t took = (Timing_Time() - began) / 1000;
        if (kCycleMillis - took > 0) Thread_Sleep(int(kCycleMillis - took));
    }
    MutexLock hold(&t->mutex);
    for (SOggChannel* c : t->channels) {
        c->Close();
        c->active = false;
    }
    return 0;
}

void FreeThread(SOggThread* t) {
    if (t->created) {
        {
            MutexLock hold(&t->mutex);
            // Set under the lock, which the thread also holds when it reads the flag.
            t->quit = true;
        }
        // The thread uses the channels until it returns, so they may be deleted only after the
        // join.
        Thread_Join(&t->record);
    }
    for (SOggChannel* c : t->channels) {
        c->Free();
        delete c;
    }
    t->channels.clear();
    // The mutex exists only for a thread that was started; EnsureThread destroys it itself when
    // the start fails.
    if (t->created) Mutex_Destroy(&t->mutex);
    delete t;
}

// Starts thread t on first use; false when it cannot run.
SOggThread* EnsureThread(int t) {
    if (t < 0 || t >= int(s_ogg.threads.size())) return nullptr;
    SOggThread* th = s_ogg.threads[size_t(t)];
    if (th->created) return th;
    // Every voice has a channel: thread t serves voices t, t + 4, ... below the voice count.
    for (int v = t; v < s_ogg.voiceCount; v += s_ogg.threadCount) {
        // Channels are added in rising voice order, which VoiceChannel relies on for its index and
        // Update for its early exit.
        auto* c = new SOggChannel;
        c->Init(Audio_SourceName(v));
        c->voice = v;
        th->channels.push_back(c);
    }
    th->snapshot.assign(th->channels.size(), 0);
    // The mutex and snapshot must be ready before the thread is created, because it uses both in
    // its first cycle.
    Mutex_Create(&th->mutex, "OggMutex");
    th->quit = false;
    th->firstVoice = t;
    if (!Thread_Create(&th->record, OggThread_Run, th, "OggThread", 2)) {
        DebugConsole->Output("Error %d creating ogg thread\n", th->record.lastError);
        for (SOggChannel* c : th->channels) {
            c->Free();
            delete c;
        }
        // With the list empty and `created` still false, the next call tries again from the
        // beginning.
        th->channels.clear();
        Mutex_Destroy(&th->mutex);
        return nullptr;
    }
    // Other functions test this before they touch the mutex or the channels, as neither is there
    // earlier.
    th->created = true;
    return th;
}

// Finds a voice's channel and starts its thread if needed. With 4 threads, voice 9 belongs to
// thread 9 % 4 = 1 at index 9 / 4 = 2, the third of voices 1, 5 and 9.
SOggChannel* VoiceChannel(int voice, SOggThread** owner) {
    if (voice < 0 || s_ogg.threadCount <= 0 || voice >= s_ogg.voiceCount) return nullptr;
    SOggThread* t = EnsureThread(voice % s_ogg.threadCount);
    if (!t) return nullptr;
    const size_t index = size_t(voice / s_ogg.threadCount);
    if (index >= t->channels.size()) return nullptr;
    *owner = t;
    return t->channels[index];
}

ALint SourceState(ALuint source) {
    ALint state = 0;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state;
}

// ---- sync groups ----

SOggSyncGroup* Group(int id) {
    if (id < 0 || id >= int(s_ogg.groups.size())) return nullptr;
    return s_ogg.groups[size_t(id)];
}

// No sound counts as silent.
float SoundGain(const AudioSound* s) { return s ? s->gain.load() : 0.0f; }

void MixChunk(int16_t* mix, const int16_t* src, int samples, float g0, float g1) {
    for (int i = 0; i < samples; ++i) {
        // The gain moves evenly from g0 towards g1. From 0 to 1 over 8192 samples, sample 4096
        // gets 0.5, and the next chunk carries on from g1.
        const float g = g0 + (g1 - g0) * float(i) / float(samples);
        const int v = int(g * float(src[i]) + float(mix[i]));
        // Loud sums are held at the limit and do not wrap: 30000 + 10000 gives 32767.
        mix[i] = int16_t(std::clamp(v, -32767, 32767));
    }
}

long ReadAndMix(SOggChannel* c, SOggSyncGroup* g, bool loop) {
    // Staging half 0 serves for every chunk because the data is mixed straight away and not needed
    // afterwards.
    const long n = c->Decode(0, loop, g->error, &g->mutex);
    if (n > 0) {
        // The gain is read once, so the end of this ramp and the start of the next are the same
        // value even if another thread changes it meanwhile.
        const float now = SoundGain(c->playing);
        MixChunk(g->mix.data() + g->currentHalf * (kChunkBytes / 2), reinterpret_cast<int16_t*>(c->staging.data()),
                 int(n / 2), c->lastGain, now);
        c->lastGain = now;
    }
    return n;
}

void CloseSyncChannel(SOggChannel* c, SOggSyncGroup* g) {
    // No AL call is made here: the source belongs to the group and goes on playing the other
    // channels.
    c->decoder.Close();
    c->state = 0;
    c->refills = 0;
    MutexLock hold(&g->mutex);
    c->active = false;
}

void MixAll(SOggSyncGroup* g, int count, bool loop) {
    for (int i = 0; i < count; ++i) {
        SOggChannel* c = g->channels[size_t(i)];
        bool active;
        {
            // Held only for this read, since decoding errors and CloseSyncChannel take the same
            // lock further down.
            MutexLock hold(&g->mutex);
            active = c->active;
        }
        // Silent channels are not decoded. Both gains must be low: a sound dropping from 0.5 to 0
        // is still mixed for one chunk to fade out, and skipped from the next on.
        if (!active || c->state == 0 || (c->lastGain < 0.01f && SoundGain(c->playing) < 0.01f)) continue;
        const int64_t length = c->lengthFrames > 0 ? c->lengthFrames : INT64_MAX;
        const int64_t p = g->mixPosition % length;
        c->refills++;
        // Brings a channel that was skipped while silent back to the group's clock. For a loop of
        // 10000 frames, the chunk at 8192 ends at frame 2288 after wrapping, and 12288 % 10000 is
        // 2288 too, so steady playback needs no seek.
        if (c->decoder.FrameTell() != p) c->decoder.FrameSeek(p);
        if (ReadAndMix(c, g, loop) == 0) c->state = 3;
        if (c->state == 3) CloseSyncChannel(c, g);
    }
}

// Opens every channel that has a sound and also mixes its first chunk into the current half, so
// the caller can send that half to AL directly.
bool OpenChannels(SOggSyncGroup* g, int count, bool loop) {
    for (int i = 0; i < count; ++i) {
        SOggChannel* c = g->channels[size_t(i)];
        if (!c->playing) continue;
        c->decoder.Close();
        c->lastGain = SoundGain(c->playing);
        std::string ignored;
        const bool opened = c->playing->streamed
                                ? c->decoder.OpenFile(c->playing->resolvedPath, ignored)
                                : c->decoder.OpenMemory(c->playing->compressedData, c->playing->compressedSize) == 0;
        if (!opened) {
            AppendError(g->error, &g->mutex, "failed to open stream file!");
            return false;
        }
        c->state = loop ? 2 : 1;
        c->refills = 0;
        c->lengthFrames = c->decoder.TotalFrames();
        if (c->lengthFrames <= 0) c->lengthFrames = INT64_MAX;
        // A channel that starts silent is opened but not decoded; MixAll seeks it into place once
        // it becomes audible.
        if (c->lastGain >= 0.01f && ReadAndMix(c, g, loop) == 0) CloseSyncChannel(c, g);
    }
    return true;
}

void UnqueueAll(ALuint source) {
    ALint queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    for (ALint i = 0; i < queued; ++i) {
        ALuint b = 0;
        alSourceUnqueueBuffers(source, 1, &b);
    }
}

int16_t* MixHalf(SOggSyncGroup* g, int half) { return g->mix.data() + half * (kChunkBytes / 2); }

void FillGroupBuffer(SOggSyncGroup* g, ALuint buffer, int half) {
    // The full chunk is always sent. Where the channels gave less, the rest is silence because the
    // half was zeroed before mixing.
    alBufferData(buffer, g->format, MixHalf(g, half), kChunkBytes, g->rate);
}

// Runs one group. A play request opens the channels and queues two mixed buffers; later cycles
// take back finished buffers, mix the next chunk and queue it again. Requests are handled in the
// order play, stop, pause, resume, and a failure ends the loop and leaves the cleanup to Update.
uint64_t OggSyncThread_Run(ThreadRecord* record) {
    auto* g = static_cast<SOggSyncGroup*>(record->argument);
    int open = 0;
    for (;;) {
        const int64_t began = Timing_Time();
        const bool suspended = s_suspend.load();
        g->suspended = suspended;
        if (!suspended) {
            bool stop, play, pause, resume, quit;
            {
                MutexLock hold(&g->mutex);
                stop = g->stopRequest;
                play = g->playRequest;
                pause = g->pauseRequest;
                resume = g->resumeRequest;
                quit = g->quit;
                g->stopRequest = g->playRequest = g->pauseRequest = g->resumeRequest = false;
                for (SOggChannel* c : g->channels) {
                    c->playing = c->requested;
                    c->pending = 0;
                }
            }
            if (quit || g->failed) break;
            const ALint state = SourceState(g->source);
            if (play) {
                if (state == AL_PLAYING) {
                    AppendError(g->error, &g->mutex, "OggSyncThread already playing, ignoring new play request\n");
                    continue;
                }
                // AL does not allow new data in a buffer that is still queued, so the old queue is
                // emptied before the buffers are filled.
                alSourceStop(g->source);
                UnqueueAll(g->source);
                std::fill(g->mix.begin(), g->mix.end(), int16_t(0));
                g->mixPosition = 0;
                open = 0;
                // One past the last channel with a sound. Empty channels in between are skipped by
                // OpenChannels and MixAll.
                for (int i = 0; i < int(g->channels.size()); ++i)
                    if (g->channels[size_t(i)]->playing) open = i + 1;
                g->currentHalf = 0;
                // Channel 0 has to be open because its format and rate are used for the whole
                // group.
                if (open == 0 || !OpenChannels(g, open, g->looping) || !g->channels[0]->decoder.IsOpen()) {
                    if (open != 0 && !g->channels[0]->decoder.IsOpen())
                        AppendError(g->error, &g->mutex, "failed to open stream file!");
                    g->failed = true;
                    continue;
                }
                const OggDecoder& first = g->channels[0]->decoder;
                // Samples are added one to one with no conversion, so sounds in a group need the
                // same channel count and rate as channel 0.
                g->format = first.OutChannels() == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16;
                g->rate = first.Rate();
                // For stereo 16384 / (2 * 2) = 4096 frames, for mono 8192.
                g->framesPerChunk = kChunkBytes / (2 * first.OutChannels());
                FillGroupBuffer(g, g->buffers[0], 0);
                g->currentHalf = 1;
                // Moved on before MixAll, which uses it to place the channels for the second
                // chunk.
                g->mixPosition += g->framesPerChunk;
                g->framesQueued = g->mixPosition;
                MixAll(g, open, g->looping);
                FillGroupBuffer(g, g->buffers[1], 1);
                g->mixPosition += g->framesPerChunk;
                alSourceQueueBuffers(g->source, 2, g->buffers);
                // Back to 0, as both buffers are queued and none has been played yet.
                g->framesQueued = g->mixPosition - 2 * g->framesPerChunk;
                alSourcePlay(g->source);
                // The source is created with gain 0; from here on loudness comes from each sound's
                // gain in the mix.
                alSourcef(g->source, AL_GAIN, 1.0f);
                // Buffer 0 finishes first, so its half is mixed next, and the halves then
                // alternate in step with the buffers.
                g->currentHalf = 0;
            }
            if (stop) {
                alSourceStop(g->source);
                UnqueueAll(g->source);
                // Keeps a stopped source from being taken for one that ran dry in the cycles that
                // follow.
                open = 0;
            }
            // Read again because the play and stop steps above may have changed it.
            const ALint now = SourceState(g->source);
            // Stopped without a stop request while channels are open means the queue ran empty, so
            // it is refilled and restarted.
            if (now == AL_PLAYING || (!stop && now == AL_STOPPED && open > 0)) {
                ALint processed = 0;
                alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
                for (ALint i = 0; i < processed; ++i) {
                    ALuint b = 0;
                    alSourceUnqueueBuffers(g->source, 1, &b);
                    if (b == 0) break;
                    g->framesQueued += g->framesPerChunk;
                    // MixChunk adds to what is there, so the old chunk must be cleared first.
                    std::fill_n(MixHalf(g, g->currentHalf), kChunkBytes / 2, int16_t(0));
                    MixAll(g, open, g->looping);
                    FillGroupBuffer(g, b, g->currentHalf);
                    g->currentHalf ^= 1;
                    g->mixPosition += g->framesPerChunk;
                    alSourceQueueBuffers(g->source, 1, &b);
                }
                if (now == AL_STOPPED && processed > 0) {
                    alSourcePlay(g->source);
                    g->restarts++;
                }
            }
            if (pause && now == AL_PLAYING) alSourcePause(g->source);
            if (resume && now == AL_PAUSED) alSourcePlay(g->source);
        }
        const int64_t took = (Timing_Time() - began) / 1000;
        if (kCycleMillis - took > 0) Thread_Sleep(int(kCycleMillis - took));
    }
    alSourceStop(g->source);
    UnqueueAll(g->source);
    for (SOggChannel* c : g->channels)
        if (c->state != 0 || c->decoder.IsOpen()) CloseSyncChannel(c, g);
    return 0;
}

void FreeGroup(SOggSyncGroup* g) {
    if (g->created) {
        {
            MutexLock hold(&g->mutex);
            g->quit = true;
        }
        // The thread uses the source, the buffers and the channels until it ends, so nothing is
        // released before this.
        Thread_Join(&g->record);
        MutexLock hold(&g->mutex);
        if (!g->error.empty()) {
            DebugConsole->Output("(%d): %s\n", g->id, g->error.c_str());
            g->error.clear();
        }
    }
    if (g->source) {
        alSourceStop(g->source);
        alSourcei(g->source, AL_BUFFER, 0);
        // The source goes before the buffers, as buffers in use by a source cannot be deleted.
        alDeleteSources(1, &g->source);
    }
    alDeleteBuffers(2, g->buffers);
    for (SOggChannel* c : g->channels) {
        // These channels never went through Init and own no AL buffers, so closing the decoder is
        // enough.
        c->decoder.Close();
        delete c;
    }
    Mutex_Destroy(&g->mutex);
    delete g;
}

} // namespace

namespace COggAudio {

void Init(int threadCount, int voiceCount) {
    // A repeated call first ends the threads of the previous setup.
    for (SOggThread* t : s_ogg.threads) FreeThread(t);
    s_ogg.threads.clear();
    s_ogg.threadCount = threadCount;
    s_ogg.voiceCount = voiceCount;
    // Only the records are made here; each thread starts when one of its voices is first used.
    for (int i = 0; i < threadCount; ++i) s_ogg.threads.push_back(new SOggThread);
}

int ChannelTotal() { return s_ogg.voiceCount; }

// Posts a sound to a voice or adds it to a sync group, and returns the channel's index within its
// thread or group, or -1 on failure. The sound itself is opened later by the owning thread.
int PlaySound(int voice, AudioSound* sound, bool loop, float position, uint32_t listenerMask, int syncGroup) {
    if (!sound) return -1;
    if (sound->streamed && sound->resolvedPath.empty()) {
        DebugConsole->Output("COggAudio::PlaySound- could not find audio file for sound %s\n",
                             Audio_GetName(Audio_IdOfSound(sound)).c_str());
        return -1;
    }
    if (syncGroup >= 0) {
        SOggSyncGroup* g = Group(syncGroup);
        if (!g) return 0;
        // Returns the capacity, one past the last valid index, when the group is full.
        if (g->added >= g->capacity) {
            DebugConsole->Output("Too many sounds added to sync group, not adding this one.\n");
            return g->capacity;
        }
        MutexLock hold(&g->mutex);
        // Taking a place does not start anything; StartSyncGroup does that for all channels
        // together.
        const int k = g->added++;
        SOggChannel* c = g->channels[size_t(k)];
        c->listenerMask = listenerMask;
        c->pending = uint8_t(kCmdStart | (loop ? kCmdLoop : 0) | (position > 0 ? kCmdPosition : 0));
        c->positionSeconds = position > 0 ? position : 0.0f;
        c->requested = sound;
        c->active = true;
        c->refills = 0;
        return k;
    }
    SOggThread* t = nullptr;
    SOggChannel* c = VoiceChannel(voice, &t);
    if (!c) return -1;
    {
        MutexLock hold(&t->mutex);
        c->listenerMask = listenerMask;
        // Assigned, not added, so a start replaces any command that the thread has not picked up
        // yet.
        c->pending = uint8_t(kCmdStart | (loop ? kCmdLoop : 0));
        if (position > 0) {
            c->pending |= kCmdPosition;
            c->positionSeconds = position;
        } else {
            c->positionSeconds = 0.0f;
        }
        c->requested = sound;
        // Set here and not by the thread, so that Update does not take a sound still waiting to
        // start for one that has ended.
        c->active = true;
        c->refills = 0;
    }
    const std::string label = Audio_GetName(Audio_IdOfSound(sound));
    alBufferLabel(c->buffers[0], label.c_str());
    alBufferLabel(c->buffers[1], label.c_str());
    return voice / s_ogg.threadCount;
}

void PauseSound(int voice) {
    SOggThread* t = nullptr;
    SOggChannel* c = VoiceChannel(voice, &t);
    if (!c) return;
    const ALint state = SourceState(c->source);
    if (state == AL_PLAYING) {
        // Acts on the source at once without the stream thread. The pause holds because Service
        // restarts only a stopped source.
        alSourcePause(c->source);
    } else if (state != AL_PAUSED) {
        MutexLock hold(&t->mutex);
        if (c->pending & kCmdStart) c->pending |= kCmdStartPaused;
    }
}

void ResumeSound(int voice) {
    SOggThread* t = nullptr;
    SOggChannel* c = VoiceChannel(voice, &t);
    if (!c) return;
    const ALint state = SourceState(c->source);
    if (state == AL_PAUSED) {
        alSourcePlay(c->source);
    } else if (state != AL_PLAYING) {
        MutexLock hold(&t->mutex);
        if (c->pending & kCmdStart) c->pending &= uint8_t(~kCmdStartPaused);
    }
}

void StopSound(int voice) {
    SOggThread* t = nullptr;
    if (SOggChannel* c = VoiceChannel(voice, &t)) {
        MutexLock hold(&t->mutex);
        // Replaces a start still waiting, so a sound stopped before the next cycle is never
        // opened.
        c->pending = kCmdStop;
    }
}

void SetTrackPosition(int voice, float seconds) {
    SOggThread* t = nullptr;
    if (SOggChannel* c = VoiceChannel(voice, &t)) {
        MutexLock hold(&t->mutex);
        // Added to a waiting start, this becomes its starting point: 2.5 seconds gives Start 2500
        // ms. Without one, the thread seeks in the playing sound.
        c->pending |= kCmdPosition;
        c->positionSeconds = seconds;
    }
}

bool ChannelPosition(int voice, int32_t* refills, float* requestedSeconds) {
    if (voice < 0 || s_ogg.threadCount <= 0 || voice >= s_ogg.voiceCount) return false;
    SOggThread* t = s_ogg.threads[size_t(voice % s_ogg.threadCount)];
    // Unlike VoiceChannel, a query does not start the thread; a voice never used reports false.
    if (!t->created) return false;
    SOggChannel* c = t->channels[size_t(voice / s_ogg.threadCount)];
    *refills = c->refills;
    MutexLock hold(&t->mutex);
    *requestedSeconds = c->positionSeconds;
    return true;
}

bool ChannelActive(int voice) {
    if (voice < 0 || s_ogg.threadCount <= 0 || voice >= s_ogg.voiceCount) return false;
    SOggThread* t = s_ogg.threads[size_t(voice % s_ogg.threadCount)];
    if (!t->created) return false;
    MutexLock hold(&t->mutex);
    return t->channels[size_t(voice / s_ogg.threadCount)]->active;
}

// Regular upkeep on the caller's side: prints the threads' errors, frees voices whose stream has
// ended, deletes destroyed sounds no longer in use and removes failed groups.
void Update(std::vector<AudioVoice*>& voices) {
    std::vector<AudioVoice*> ended;
    for (SOggThread* t : s_ogg.threads) {
        if (!t->created) continue;
        MutexLock hold(&t->mutex);
        if (!t->error.empty()) {
            DebugConsole->Output("(%d): %s", t->firstVoice, t->error.c_str());
            t->error.clear();
        }
        for (SOggChannel* c : t->channels) {
            // Voices rise within a thread, so all later channels are out of range too.
            if (c->voice >= int(voices.size())) break;
            AudioVoice* v = voices[size_t(c->voice)];
            if (v && v->active && v->streamPlayed && !c->active) ended.push_back(v);
        }
    }
    // Done after the loop, when no thread's lock is held any more.
    for (AudioVoice* v : ended) Audio_FreeVoice(v);

    // Destroyed streams go once no channel plays them.
    auto& streams = Audio_Streams();
    for (size_t i = streams.size(); i-- > 0;) {
        AudioSound* s = streams[i];
        if (s && s->destroyed && !SoundInUse(s)) {
            delete s;
            // The slot is emptied, not erased, so the other sounds keep their index.
            streams[i] = nullptr;
        }
    }

    for (size_t i = 0; i < s_ogg.groups.size(); ++i) {
        SOggSyncGroup* g = s_ogg.groups[i];
        if (g && g->failed) {
            // A group's thread cannot do this itself, because FreeGroup waits for that thread to
            // end.
            DestroySyncGroup(int(i));
        }
    }
}

// Both pointers count: after a new request the thread may still be decoding the old sound until
// its next cycle. Groups hold on to their sounds whether active or not, as they can be started
// again.
bool SoundInUse(const AudioSound* s) {
    for (SOggThread* t : s_ogg.threads) {
        if (!t->created) continue;
        MutexLock hold(&t->mutex);
        for (SOggChannel* c : t->channels)
            if (c->active && (c->requested == s || c->playing == s)) return true;
    }
    for (SOggSyncGroup* g : s_ogg.groups) {
        if (!g) continue;
        MutexLock hold(&g->mutex);
        for (SOggChannel* c : g->channels)
            if (c->requested == s || c->playing == s) return true;
    }
    return false;
}

void SuspendThreads() {
    // The flag goes up before the wait, since the threads answer it at the start of their next
    // cycle.
    s_suspend = true;
    for (SOggThread* t : s_ogg.threads) {
        if (!t->created) continue;
        while (!t->suspended.load()) Thread_Sleep(1);
        DebugConsole->Output("Ogg thread %d suspended\n", t->firstVoice);
    }
}

void ResumeThreads() { s_suspend = false; }

void DestroyAll() {
    for (SOggThread* t : s_ogg.threads) FreeThread(t);
    s_ogg.threads.clear();
    // With a count of 0 VoiceChannel and the queries turn every voice away, which also keeps them
    // from dividing by zero.
    s_ogg.threadCount = 0;
    for (size_t i = 0; i < s_ogg.groups.size(); ++i) {
        if (s_ogg.groups[i]) {
            FreeGroup(s_ogg.groups[i]);
            s_ogg.groups[i] = nullptr;
        }
    }
}

int CreateSyncGroup(bool looping, int capacity) {
    auto* g = new SOggSyncGroup;
    g->looping = looping;
    // At least one channel, because the thread uses channel 0 without checking that it exists.
    g->capacity = std::max(capacity, 1);
    // The first empty slot below the used count, else a new one (the table grows by 8).
    int slot = -1;
    for (int i = 0; i < s_ogg.groupsUsed; ++i)
        if (!s_ogg.groups[size_t(i)]) {
            slot = i;
            break;
        }
    if (slot < 0) {
        slot = s_ogg.groupsUsed++;
        if (slot >= int(s_ogg.groups.size())) s_ogg.groups.resize(s_ogg.groups.size() + 8, nullptr);
    }
    g->id = slot;
    for (int i = 0; i < g->capacity; ++i) {
        auto* c = new SOggChannel;
        c->voice = -1;
        g->channels.push_back(c);
    }
    alGenSources(1, &g->source);
    alSourcef(g->source, AL_GAIN, 0.0f);
    alSourcei(g->source, AL_DISTANCE_MODEL, 0);
    alSourcei(g->source, AL_SOURCE_UNPANNED, 1);
    alGenBuffers(2, g->buffers);
    Mutex_Create(&g->mutex, "OggMutex");
    if (!Thread_Create(&g->record, OggSyncThread_Run, g, "Ogg Sync Thread", 0)) {
        DebugConsole->Output("Error %d creating ogg thread\n", g->record.lastError);
        // The group still gets its slot and id; the next Update sees the flag and removes it.
        g->failed = true;
    } else {
        g->created = true;
    }
    s_ogg.groups[size_t(slot)] = g;
    return slot;
}

void DestroySyncGroup(int group) {
    if (SOggSyncGroup* g = Group(group)) {
        // The slot is emptied first, so the id is no longer found while the group is torn down,
        // and CreateSyncGroup can use it again.
        s_ogg.groups[size_t(group)] = nullptr;
        FreeGroup(g);
    }
}

void StartSyncGroup(int group) {
    if (SOggSyncGroup* g = Group(group)) {
        MutexLock hold(&g->mutex);
        // A group without sounds ignores the request, as its thread would treat having nothing to
        // open as a failure.
        if (g->added > 0) {
            g->playRequest = true;
            // Set with the request, so IsSyncGroupPlaying answers true even before the thread has
            // picked it up.
            g->playing = true;
        }
    }
}

void StopSyncGroup(int group) {
    if (SOggSyncGroup* g = Group(group)) {
        MutexLock hold(&g->mutex);
        g->stopRequest = true;
        g->playing = false;
    }
}

void PauseSyncGroup(int group) {
    if (SOggSyncGroup* g = Group(group)) {
        MutexLock hold(&g->mutex);
        // `playing` is not changed, so a paused group still reports that it is playing.
        g->pauseRequest = true;
    }
}

void ResumeSyncGroup(int group) {
    if (SOggSyncGroup* g = Group(group)) {
        MutexLock hold(&g->mutex);
        g->resumeRequest = true;
    }
}

bool IsSyncGroupPlaying(int group) {
    SOggSyncGroup* g = Group(group);
    if (!g) return false;
    MutexLock hold(&g->mutex);
    return g->playing;
}

float GetSyncGroupPosition(int group) {
    SOggSyncGroup* g = Group(group);
    if (!g) return -1.0f;
    AudioSound* first = nullptr;
    {
        MutexLock hold(&g->mutex);
        first = g->channels.empty() ? nullptr : g->channels[0]->requested;
    }
    int rate = 44100;
    if (first) {
        // The sound's rate may not be known before its header has been read.
        if (first->sampleRate < 1) Ogg_ReadSoundInfo(first);
        if (first->sampleRate >= 1) rate = first->sampleRate;
    }
    // Frames of the buffers already taken back, of those played but not yet taken back, and into the one
    // playing now.
    ALint offset = 0, processed = 0;
    alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    alGetSourcei(g->source, AL_BUFFERS_PROCESSED, &processed);
    // With 10 buffers of 4096 frames given back and 2048 frames into the next at 44100 Hz, this is
    // 43008 / 44100, about 0.98 seconds.
    return float(double(g->framesQueued.load() + int64_t(processed) * g->framesPerChunk.load() + offset) / rate);
}

bool SyncGroupExists(int group) { return Group(group) != nullptr; }
ALuint SyncGroupSource(int group) {
    SOggSyncGroup* g = Group(group);
    return g ? g->source : 0;
}
// Counts slots ever used, including those emptied since, so ids below it may not exist.
int SyncGroupCount() { return s_ogg.groupsUsed; }
void SetDebugSyncGroup(int group) { s_ogg.debugGroup = group; }
int DebugSyncGroup() { return s_ogg.debugGroup; }

void DrawSyncDebug(const ALDebugCanvas& canvas) {
    if (!canvas.text || !canvas.rectangle || s_ogg.debugGroup == -1) return;
    const float h = canvas.lineHeight;
    constexpr uint32_t kOutline = 0xFF000000;
    char line[512];
    float y = 100;
    SOggSyncGroup* g = Group(s_ogg.debugGroup);
    if (!g) {
        std::snprintf(line, sizeof line, "Audio Sync Count %d", s_ogg.groupsUsed);
        canvas.text(canvas.user, 10, y, line, 0xFFFFFFFF, kOutline);
        return;
    }
    ALint state = AL_INITIAL, queued = 0, offset = 0;
    if (g->source) {
        alGetSourcei(g->source, AL_SOURCE_STATE, &state);
        alGetSourcei(g->source, AL_BUFFERS_QUEUED, &queued);
        alGetSourcei(g->source, AL_SAMPLE_OFFSET, &offset);
    }
    // A line's colour: the source's state, and while it plays whether the line's sound is heard.
    auto colourOf = [state](float gain) -> uint32_t {
        switch (state) {
        case AL_INITIAL: return 0xFF00FFFF;
        case AL_PLAYING: return gain > 0.01f ? 0xFF00FF00 : 0xFF0000FF;
        case AL_PAUSED: return 0xFFFF0000;
        default: return 0xFFFF00FF;
        }
    };
    std::vector<AudioSound*> sounds;
    std::vector<int64_t> lengths;
    int added = 0;
    {
        // The list is copied under the lock and drawn afterwards, so drawing does not hold up the
        // mixing thread.
        MutexLock hold(&g->mutex);
        added = g->added;
        for (int k = 0; k < added && size_t(k) < g->channels.size(); ++k) {
            sounds.push_back(g->channels[size_t(k)]->requested);
            lengths.push_back(g->channels[size_t(k)]->lengthFrames);
        }
    }
    std::snprintf(line, sizeof line, "Audio Sync Count %d Debug %d, %d channels, %d fails", s_ogg.groupsUsed, g->id,
                  added, int(g->restarts.load()));
    canvas.text(canvas.user, 10, y, line, colourOf(1.0f), kOutline);
    y += h;
    // Stays 0 until the group first plays; the minimum of 1 keeps the division below valid.
    const int perChunk = std::max(g->framesPerChunk.load(), 1);
    for (ALint q = 0; q < queued; ++q) {
        canvas.rectangle(canvas.user, 10 + 105.0f * float(q), y, 100, h, 0xFFFFFFFF);
        // The marker crosses the first box as it plays: frame 2048 of 4096 is 50 units in, at x =
        // 60.
        if (q == 0) canvas.rectangle(canvas.user, 10 + float(offset) * 100.0f / float(perChunk), y, 1, h, 0xFFFF0000);
    }
    y += h;
    std::snprintf(line, sizeof line, "%d buffers queued", int(queued));
    canvas.text(canvas.user, 10, y, line, colourOf(1.0f), kOutline);
    y += h;
    const int64_t position = g->framesQueued.load();
    for (size_t k = 0; k < sounds.size(); ++k, y += h) {
        AudioSound* sound = sounds[k];
        if (sound && sound->sampleRate < 1) Ogg_ReadSoundInfo(sound);
        // An unknown length is shown as 0, and the position is then printed without wrapping.
        const int64_t length = lengths[k] > 0 && lengths[k] != INT64_MAX ? lengths[k] : 0;
        std::snprintf(line, sizeof line, "Channel %d : %s : %lld bytes %d channels %d hz synclen %lld (%lld)", int(k),
                      sound && !sound->fileName.empty() ? sound->fileName.c_str() : "NULL",
                      static_cast<long long>(sound ? sound->frameCount : 0), sound ? int(sound->channels) : 0,
                      sound ? int(sound->sampleRate) : 0, static_cast<long long>(length),
                      static_cast<long long>(length > 0 ? position % length : position));
        canvas.text(canvas.user, 10, y, line, colourOf(sound ? sound->gain.load() : 0.0f), kOutline);
    }
}

} // namespace COggAudio
