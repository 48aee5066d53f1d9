// The records behind the sound interface: contexts, sources, buffers, sample formats, and the
// process-wide state they share (current context, clock, tick time). Used by the interface itself,
// the mixer and the devices; the rest of the program talks through AL.h.
#pragma once
#include "audio/AL.h"
#include "foundation/Mutex.h"

#include <atomic>
#include <cstdint>
#include <vector>

// ---- Sample formats -------------------------------------------------------------------------------

// Bytes of one sample of one channel, and channels per frame; 0 for a code that is not a format.
int FormatSampleBytes(ALenum format);
int FormatChannelCount(ALenum format);

// ---- Records --------------------------------------------------------------------------------------

struct ALBufferRecord {
    ALBufferRecord* next = nullptr; // the context's buffer list
    ALBufferRecord* prev = nullptr;
    const uint8_t* samples = nullptr; // the caller's memory (owned when flags bit 0 is set)
    uint32_t size = 0;                // bytes
    ALenum format = 0;
    int32_t rate = 0;        // Hz
    uint32_t frameSize = 0;  // bytes x channels
    uint32_t loopStart = 0;  // frame where a looping source resumes (always 0)
    uint32_t frameCount = 0; // size / frame size
    uint32_t flags = 0;      // bit 0: owns its samples
    ALuint id = 0;           // from 1, never reused
    char* label = nullptr;   // null means "test"
};

constexpr int kMaxOutputChannels = 9;

struct ALSourceRecord {
    ALSourceRecord* next = nullptr; // the context's source list, or the free list
    ALSourceRecord* prev = nullptr;
    // The queue, in order; the current buffer is queue[queueIndex] when it came from the queue, or a
    // buffer set with AL_BUFFER (queueIndex -1). A buffer may sit in several queues or twice in one.
    std::vector<ALBufferRecord*> queue;
    int32_t queueIndex = -1;
    int32_t buffersProcessed = 0; // buffers queued is queue.size()
    uint32_t listenerMask = 1;
    ALuint id = 0;
    ALenum state = AL_INITIAL;
    uint8_t restart = 0;       // set by play: the next mix applies its gains at once
    uint8_t offsetPending = 0; // an offset set while stopped: the next play starts there
    uint8_t unpanned = 0;
    float currentGains[kMaxOutputChannels] = {};
    float lastDoppler = 1.0f;
    int64_t playTime = 0;    // the audio tick's time when play ran (microseconds)
    int32_t framesToMix = 0; // frames left of the period after a delayed start
    float pitch = 1.0f;
    float appliedGain = 1.0f; // the gain the last mix used (what AL_GAIN reads back)
    float gain = 1.0f;
    float coneOuterGain = 0.0f;
    float minGain = 0.0f;
    float maxGain = 1.0f;
    float coneInnerAngle = 360.0f;
    float coneOuterAngle = 360.0f;
    float referenceDistance = 1.0f;
    float maxDistance = 3.40282347e+38f;
    float rolloffFactor = 1.0f;
    float position[3] = {};
    float velocity[3] = {};
    float direction[3] = {};
    uint8_t relative = 0;
    uint8_t looping = 0;
    ALenum distanceModel = AL_INVERSE_DISTANCE_CLAMPED;
    uint32_t offset = 0;   // whole frames into the current buffer
    uint32_t fraction = 0; // 1/16384 frames
    float dopplerFactor = 1.0f;
    ALBufferRecord* current = nullptr;
    ALenum sourceType = AL_UNDETERMINED;
    float resampleRatio = 1.0f; // the Doppler ratio of this period
};

struct ALContextRecord {
    ALenum error = AL_NO_ERROR; // the error word while this context is current
    ALenum distanceModel = 0;   // stored only: every source carries its own model
    float listenerPosition[3] = {0, 0, 0};
    float listenerVelocity[3] = {0, 0, 0};
    float listenerUp[3] = {0, 1, 0};
    float listenerAt[3] = {0, 0, -1};
    float listenerGain = 1.0f;
    float dopplerFactor = 1.0f;
    float dopplerVelocity = 1.0f;
    float speedOfSound = 343.3f;
    uint32_t playListenerMask = 1;
    Mutex lock; // "ALC"
    ALSourceRecord* sourceHead = nullptr;
    ALSourceRecord* sourceTail = nullptr;
    ALuint nextSourceId = 1;
    ALSourceRecord* freeSources = nullptr;
    ALBufferRecord* bufferHead = nullptr;
    ALBufferRecord* bufferTail = nullptr;
    ALuint nextBufferId = 1;
    ALCdevice_struct* device = nullptr;
};

// ---- Shared state -----------------------------------------------------------------------------------

// The current context (null until one is made current).
ALContextRecord* AL_CurrentContext();
void AL_SetCurrentContext(ALContextRecord* context);

// The mix gate: held by every mix call while it reads the current context, and by whatever makes a
// context current or destroys one, so a context never goes away under a running mix.
void AL_LockMixGate();
void AL_UnlockMixGate();

// Records an error: on the context (held by the caller) or, with null, on the process-wide word.
void AL_SetError(ALContextRecord* context, ALenum code);
// Records an error on the current context (taking its lock) or the process-wide word.
void AL_SetErrorCurrent(ALenum code);

// Holds the current context's lock for a scope; false when no context is current.
class ALContextLock {
public:
    ALContextLock() : context_(AL_CurrentContext()) {
        if (context_) Mutex_Lock(&context_->lock);
    }
    ~ALContextLock() {
        if (context_) Mutex_Unlock(&context_->lock);
    }
    ALContextLock(const ALContextLock&) = delete;
    ALContextLock& operator=(const ALContextLock&) = delete;
    explicit operator bool() const { return context_ != nullptr; }
    ALContextRecord* operator->() const { return context_; }
    ALContextRecord* get() const { return context_; }

private:
    ALContextRecord* context_;
};

// The microsecond clock of the sound layer (the runtime's clock unless a test sets another; null
// puts the runtime's back).
using ALClockFn = int64_t (*)();
void AL_SetClock(ALClockFn clock);
int64_t AL_Now();

// The audio tick's time: every source played until the next tick records it as its start time.
void AL_SetTickTime(int64_t microseconds);
int64_t AL_GetTickTime();

// Lookups in the context (caller holds its lock); null when nothing matches. Id 0 matches no buffer.
ALSourceRecord* AL_FindSource(ALContextRecord* context, ALuint id);
ALBufferRecord* AL_FindBuffer(ALContextRecord* context, ALuint id);
// An id list handed to a call: false (AL_INVALID_VALUE recorded) when the count is negative or the
// ids are missing.
bool AL_IdList(ALContextRecord* context, ALsizei count, const void* ids);
// The source or buffer a call acts on: null (AL_INVALID_NAME recorded) when the id names none.
ALSourceRecord* AL_NamedSource(ALContextRecord* context, ALuint id);
ALBufferRecord* AL_NamedBuffer(ALContextRecord* context, ALuint id);
// Whether a live source plays the buffer or has it queued.
bool AL_BufferInUse(ALContextRecord* context, const ALBufferRecord* buffer);
// Frees a buffer record (and its samples when it owns them).
void AL_FreeBuffer(ALBufferRecord* buffer);
// Frees every source and buffer of a context (its destruction).
void AL_FreeContextObjects(ALContextRecord* context);
