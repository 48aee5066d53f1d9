// The state layer of the sound interface: the current context, the error word, the listener and the
// sources. Every entry point holds the current context's "ALC" lock for its whole run.
#include "audio/ALRecords.h"
#include "foundation/Timing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Serves the calls on listener, sources and buffer queues by changing fields of the current
// context's records; no sound is made here. A call takes the context lock, finds its source by id
// in a linked list, and checks the values before it stores them. Refusals leave a code in the
// context's error word, or in s_errorWithoutContext when no context is current, and alGetError
// returns and clears both. Deleted sources go to a free list, from which alGenSources takes
// records before it allocates new ones.
std::atomic<ALContextRecord*> s_current{nullptr};
// Codes recorded while no context is current (device start-up, for one).
std::atomic<ALenum> s_errorWithoutContext{AL_NO_ERROR};
// Gives microseconds. Null selects Timing_Time.
std::atomic<ALClockFn> s_clock{nullptr};
// Changes only through AL_SetTickTime, so sources started between two settings get the same
// playTime.
std::atomic<int64_t> s_tickTime{0};

bool InRange(float value, float low, float high) { return value >= low && value <= high; } // NaN fails

// Float to integer by truncation, saturating (the maximum distance is the largest float).
ALint TruncateToInt(float value) {
    // Only NaN differs from itself. It has to be caught here, because converting it to an integer
    // is undefined.
    if (!(value == value)) return 0;
    // As a float this limit is 2147483648, the first value that no longer fits, so the test has to
    // include equality and precede the cast.
    if (value >= 2147483647.0f) return INT32_MAX;
    if (value <= -2147483648.0f) return INT32_MIN;
    return static_cast<ALint>(value);
}

uint32_t TruncateToOffset(double value) {
    // Written as a negation so that NaN becomes 0 together with the negative values.
    if (!(value >= 0.0)) return 0;
    if (value >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(value);
}

void AppendSource(ALContextRecord* c, ALSourceRecord* s) {
    // A recycled record still carries its free-list link here, which would otherwise join the free
    // list to the live one.
    s->next = nullptr;
    s->prev = c->sourceTail;
    if (c->sourceTail)
        c->sourceTail->next = s;
    else
        c->sourceHead = s;
    c->sourceTail = s;
}

// The source must be in the list: a record without neighbours is taken for the only one, and both
// head and tail become null.
void UnlinkSource(ALContextRecord* c, ALSourceRecord* s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        c->sourceHead = s->next;
    if (s->next)
        s->next->prev = s->prev;
    else
        c->sourceTail = s->prev;
    s->next = s->prev = nullptr;
}

// A deleted source lets go of its buffers, so deleting them afterwards is safe; everything else of
// the record stays for the next alGenSources that takes it from the free list.
void DetachBuffers(ALSourceRecord* s) {
    s->current = nullptr;
    s->queue.clear();
    s->queue.shrink_to_fit();
    // -1 means that the current buffer, if there is one, is not an entry of the queue.
    s->queueIndex = -1;
    s->buffersProcessed = 0;
}

// Starts, restarts or resumes a source. A paused source goes on from its offset and fraction; one
// that is already playing starts again at 0. The current buffer and the queue are left as they
// are.
void Play(ALContextRecord* c, ALSourceRecord* s) {
    // Read before the state is overwritten, since it decides below between resuming and starting
    // over.
    const ALenum previous = s->state;
    s->state = AL_PLAYING;
    // Each play replaces the source's own mask, so alSourceListenerMask has to be called after the
    // play to have effect.
    s->listenerMask = c->playListenerMask;
    s->playTime = AL_GetTickTime();
    s->restart = 1;
    s->framesToMix = 0;
    // A position set while the source was stopped is where this play starts.
    if (previous != AL_PAUSED) {
        // With offset 500 set while stopped, this play starts at 500. The mark is cleared below,
        // so the next play after a stop starts at 0.
        if (!s->offsetPending) s->offset = 0;
        s->fraction = 0;
    }
    s->offsetPending = 0;
}

} // namespace

// ---- Shared state -----------------------------------------------------------------------------------

ALContextRecord* AL_CurrentContext() { return s_current.load(std::memory_order_acquire); }
// The release pairs with the acquire in AL_CurrentContext: a thread that sees the new pointer also
// sees the fields written before it.
void AL_SetCurrentContext(ALContextRecord* context) { s_current.store(context, std::memory_order_release); }

// A later code replaces one that has not been read yet.
void AL_SetError(ALContextRecord* context, ALenum code) {
    if (context)
        context->error = code;
    else
        s_errorWithoutContext.store(code);
}

// For callers without a context at hand, such as a device that fails to open. With none current,
// c.get() is null and the code goes to the separate word.
void AL_SetErrorCurrent(ALenum code) {
    ALContextLock c;
    AL_SetError(c.get(), code);
}

void AL_SetClock(ALClockFn clock) { s_clock.store(clock); }

int64_t AL_Now() {
    // Loaded once, so that a change of clock on another thread cannot come between the test and
    // the call.
    ALClockFn clock = s_clock.load();
    return clock ? clock() : Timing_Time();
}

void AL_SetTickTime(int64_t microseconds) { s_tickTime.store(microseconds); }
int64_t AL_GetTickTime() { return s_tickTime.load(); }

// Walks the live list only, so the id of a deleted source is not found until alGenSources hands it
// out again. The caller holds the context's lock.
ALSourceRecord* AL_FindSource(ALContextRecord* context, ALuint id) {
    for (ALSourceRecord* s = context->sourceHead; s; s = s->next)
        if (s->id == id) return s;
    return nullptr;
}

ALBufferRecord* AL_FindBuffer(ALContextRecord* context, ALuint id) {
    // Zero never names a buffer; alSourcei relies on this to detach one.
    if (id == 0) return nullptr;
    for (ALBufferRecord* b = context->bufferHead; b; b = b->next)
        if (b->id == id) return b;
    return nullptr;
}

bool AL_IdList(ALContextRecord* context, ALsizei count, const void* ids) {
    // A null list is accepted with a count of 0. A negative count is refused even with a valid
    // pointer.
    if (count >= 0 && (count == 0 || ids)) return true;
    AL_SetError(context, AL_INVALID_VALUE);
    return false;
}

// Play, pause, stop, the queue calls, the listener mask and the queries look sources up here and
// so report an unknown id. alSourcef, alSource3f, alSourcei and alDeleteSources use AL_FindSource
// and ignore it.
ALSourceRecord* AL_NamedSource(ALContextRecord* context, ALuint id) {
    ALSourceRecord* s = AL_FindSource(context, id);
    if (!s) AL_SetError(context, AL_INVALID_NAME);
    return s;
}

ALBufferRecord* AL_NamedBuffer(ALContextRecord* context, ALuint id) {
    ALBufferRecord* b = AL_FindBuffer(context, id);
    if (!b) AL_SetError(context, AL_INVALID_NAME);
    return b;
}

// The state does not matter: a stopped source still holds its current buffer and each queued one,
// processed or not, until they are unset, unqueued or the source is deleted. The free list needs
// no search, since DetachBuffers emptied its records.
bool AL_BufferInUse(ALContextRecord* context, const ALBufferRecord* buffer) {
    for (ALSourceRecord* s = context->sourceHead; s; s = s->next) {
        if (s->current == buffer) return true;
        if (std::find(s->queue.begin(), s->queue.end(), buffer) != s->queue.end()) return true;
    }
    return false;
}

void AL_FreeContextObjects(ALContextRecord* context) {
    // Live and free sources are both chained through next, so one loop frees either list. next is
    // read before the delete, as the record is gone afterwards.
    for (ALSourceRecord* list : {context->sourceHead, context->freeSources}) {
        while (list) {
            ALSourceRecord* next = list->next;
            delete list;
            list = next;
        }
    }
    context->sourceHead = context->sourceTail = context->freeSources = nullptr;
    for (ALBufferRecord* b = context->bufferHead; b;) {
        ALBufferRecord* next = b->next;
        AL_FreeBuffer(b);
        b = next;
    }
    context->bufferHead = context->bufferTail = nullptr;
}

// ---- Context and listener ----------------------------------------------------------------------------

void alDistanceModel(ALenum model) {
    ALContextLock c;
    if (!c) return;
    // The range test works because the distance models have consecutive codes. A refused code
    // leaves the old model in force.
    if (model == AL_NONE || (model >= AL_INVERSE_DISTANCE && model <= AL_EXPONENT_DISTANCE_CLAMPED))
        c->distanceModel = model;
    else
        AL_SetError(c.get(), AL_INVALID_VALUE);
}

void alListener3f(ALenum param, ALfloat x, ALfloat y, ALfloat z) {
    ALContextLock c;
    if (!c) return;
    float* target = param == AL_POSITION ? c->listenerPosition : param == AL_VELOCITY ? c->listenerVelocity : nullptr;
    if (!target) {
        AL_SetError(c.get(), AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alListenerf(ALenum param, ALfloat value) {
    ALContextLock c;
    if (!c) return;
    // Gain has no upper limit here; negative values and NaN are refused.
    if (param != AL_GAIN)
        AL_SetError(c.get(), AL_INVALID_ENUM);
    else if (!(value >= 0.0f))
        AL_SetError(c.get(), AL_INVALID_VALUE);
    else
        c->listenerGain = value;
}

void alListenerfv(ALenum param, const ALfloat* values) {
    ALContextLock c;
    if (!c) return;
    if (!values) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    switch (param) {
    case AL_POSITION:
    // Takes the context lock a second time on the same thread, so that lock must be re-entrant.
    case AL_VELOCITY: alListener3f(param, values[0], values[1], values[2]); break;
    case AL_GAIN: alListenerf(param, values[0]); break;
    case AL_ORIENTATION:
        // Orientation takes six floats, the forward vector and then the up vector, stored as given
        // without normalizing.
        std::memcpy(c->listenerAt, values, sizeof c->listenerAt);
        std::memcpy(c->listenerUp, values + 3, sizeof c->listenerUp);
        break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM);
    }
}

// Play copies this mask into the source, so sources already playing keep the one they started
// with.
void alSetPlayListenerMask(ALuint mask) {
    ALContextLock c;
    if (c) c->playListenerMask = mask;
}

ALenum alGetError() {
    ALContextLock c;
    ALenum code = AL_NO_ERROR;
    if (c) {
        code = c->error;
        c->error = AL_NO_ERROR;
    }
    // Read and cleared on each call, even when the context's code wins: with a code in both words
    // the caller gets the context's, and the next call returns AL_NO_ERROR.
    const ALenum orphan = s_errorWithoutContext.exchange(AL_NO_ERROR);
    return code != AL_NO_ERROR ? code : orphan;
}

// ---- Sources -----------------------------------------------------------------------------------------

void alGenSources(ALsizei count, ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    for (ALsizei i = 0; i < count; ++i) {
        // The last source deleted comes back first, with its old id and settings: after deleting 3
        // and then 5, the next two are 5 and 3.
        ALSourceRecord* s = c->freeSources;
        if (s) {
            // Must happen before AppendSource, which clears next.
            c->freeSources = s->next;
        } else {
            s = new ALSourceRecord;
            s->id = c->nextSourceId++;
        }
        AppendSource(c.get(), s);
        ids[i] = s->id;
    }
}

void alDeleteSources(ALsizei count, const ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    for (ALsizei i = 0; i < count; ++i) {
        // Unknown ids are skipped and the rest still go. An id listed twice is not found the
        // second time, so its record enters the free list once.
        ALSourceRecord* s = AL_FindSource(c.get(), ids[i]);
        if (!s) continue;
        UnlinkSource(c.get(), s);
        DetachBuffers(s);
        // Set after UnlinkSource, which clears the link.
        s->next = c->freeSources;
        c->freeSources = s;
    }
}

// The switch only picks the field and its range; nothing is stored until the shared check below
// has passed. The offsets have no plain field and are handled after it.
void alSourcef(ALuint source, ALenum param, ALfloat value) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = AL_FindSource(c.get(), source);
    if (!s) return;
    float* field = nullptr;
    // The rule for parameters without a range of their own: zero or more. NaN fails it.
    bool valid = value >= 0.0f;
    switch (param) {
    case AL_CONE_INNER_ANGLE:
        field = &s->coneInnerAngle;
        valid = InRange(value, 0, 360);
        break;
    case AL_CONE_OUTER_ANGLE:
        field = &s->coneOuterAngle;
        valid = InRange(value, 0, 360);
        break;
    case AL_PITCH:
        field = &s->pitch;
        // Zero becomes 0.001 instead of an error. A negative pitch is still refused, because valid
        // was computed from the original value.
        value = std::max(value, 0.001f);
        break;
    case AL_GAIN: field = &s->gain; break;
    case AL_MIN_GAIN:
        field = &s->minGain;
        valid = InRange(value, 0, 1);
        break;
    case AL_MAX_GAIN:
        field = &s->maxGain;
        valid = InRange(value, 0, 1);
        break;
    case AL_REFERENCE_DISTANCE: field = &s->referenceDistance; break;
    case AL_ROLLOFF_FACTOR: field = &s->rolloffFactor; break;
    case AL_CONE_OUTER_GAIN:
        field = &s->coneOuterGain;
        valid = InRange(value, 0, 1);
        break;
    case AL_MAX_DISTANCE: field = &s->maxDistance; break;
    case AL_DOPPLER_FACTOR:
        field = &s->dopplerFactor;
        valid = InRange(value, 0, 1);
        break;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM); return;
    }
    if (!valid) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    // For seconds, the offset becomes frames: 1.5 on a buffer of 22050 Hz gives 33075.
    if (field) {
        *field = value;
    } else if (param == AL_SEC_OFFSET) {
        // Seconds need the current buffer's rate.
        if (!s->current)
            AL_SetError(c.get(), AL_INVALID_OPERATION);
        else
            s->offset = TruncateToOffset(static_cast<double>(static_cast<float>(s->current->rate) * value));
    } else if (param == AL_SAMPLE_OFFSET) {
        s->offset = TruncateToOffset(value);
    }
    // Play would reset the offset of an initial or stopped source to 0; the mark makes it start
    // here instead. Paused sources need no mark, since resuming keeps their offset.
    if ((param == AL_SEC_OFFSET || param == AL_SAMPLE_OFFSET) && (s->state == AL_INITIAL || s->state == AL_STOPPED))
        s->offsetPending = 1;
}

void alSource3f(ALuint source, ALenum param, ALfloat x, ALfloat y, ALfloat z) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = AL_FindSource(c.get(), source);
    if (!s) return;
    float* target = param == AL_POSITION    ? s->position
                    : param == AL_DIRECTION ? s->direction
                    : param == AL_VELOCITY  ? s->velocity
                                            : nullptr;
    if (!target) {
        AL_SetError(c.get(), AL_INVALID_ENUM);
        return;
    }
    target[0] = x;
    target[1] = y;
    target[2] = z;
}

void alSourcei(ALuint source, ALenum param, ALint value) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = AL_FindSource(c.get(), source);
    if (!s) return;
    switch (param) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
        if (value != 0 && value != 1)
            AL_SetError(c.get(), AL_INVALID_VALUE);
        else
            (param == AL_LOOPING ? s->looping : s->relative) = static_cast<uint8_t>(value);
        break;
    case AL_BUFFER: {
        // A paused source is refused as well as a playing one; it has to be stopped first.
        if (s->state != AL_STOPPED && s->state != AL_INITIAL) {
            AL_SetError(c.get(), AL_INVALID_VALUE);
            break;
        }
        // An unknown id gives null just as 0 does, so it detaches the buffer without an error.
        ALBufferRecord* b = AL_FindBuffer(c.get(), static_cast<ALuint>(value));
        s->current = b;
        // The queue keeps its entries; the source just no longer stands on one of them.
        s->queueIndex = -1;
        // Drops a start position set earlier, so callers set the buffer first and the offset
        // second.
        s->offsetPending = 0;
        if (b) {
            s->offset = b->loopStart;
        } else {
            s->buffersProcessed = 0;
            s->offset = 0;
        }
        break;
    }
    case AL_DISTANCE_MODEL: s->distanceModel = value; break;
    case AL_SOURCE_UNPANNED: s->unpanned = value != 0; break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM);
    }
}

void alSourceListenerMask(ALuint source, ALuint mask) {
    ALContextLock c;
    if (!c) return;
    if (ALSourceRecord* s = AL_NamedSource(c.get(), source)) s->listenerMask = mask;
}

namespace {

// Initial and stopped sources report position 0, even when an offset is waiting for the next play.
bool Positioned(const ALSourceRecord* s) { return s->state == AL_PLAYING || s->state == AL_PAUSED; }

float SecondsOffset(const ALSourceRecord* s) {
    // alBufferData stores the rate as given, so a zero must be caught before the division.
    if (!Positioned(s) || !s->current || s->current->rate <= 0) return 0.0f;
    return static_cast<float>(s->offset) / static_cast<float>(s->current->rate);
}

// Looks a source up for a query; false (with the error recorded) when the query cannot answer.
ALSourceRecord* QuerySource(ALContextRecord* c, ALuint source, const void* out) {
    if (!out) {
        AL_SetError(c, AL_INVALID_VALUE);
        return nullptr;
    }
    return AL_NamedSource(c, source);
}

} // namespace

void alGetSourcef(ALuint source, ALenum param, ALfloat* out) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = QuerySource(c.get(), source, out);
    if (!s) return;
    switch (param) {
    case AL_CONE_INNER_ANGLE: *out = s->coneInnerAngle; break;
    case AL_CONE_OUTER_ANGLE: *out = s->coneOuterAngle; break;
    case AL_PITCH: *out = s->pitch; break;
    // Reports appliedGain, not the gain that alSourcef stored, so the two can differ.
    case AL_GAIN: *out = s->appliedGain; break;
    case AL_MIN_GAIN: *out = s->minGain; break;
    case AL_MAX_GAIN: *out = s->maxGain; break;
    case AL_REFERENCE_DISTANCE: *out = s->referenceDistance; break;
    case AL_ROLLOFF_FACTOR: *out = s->rolloffFactor; break;
    case AL_CONE_OUTER_GAIN: *out = s->coneOuterGain; break;
    case AL_MAX_DISTANCE: *out = s->maxDistance; break;
    case AL_SEC_OFFSET: *out = SecondsOffset(s); break;
    case AL_SAMPLE_OFFSET: *out = Positioned(s) ? static_cast<float>(s->offset) : 0.0f; break;
    case AL_BYTE_OFFSET: *out = 0.0f; break;
    case AL_DOPPLER_FACTOR: *out = s->dopplerFactor; break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM);
    }
}

void alGetSourcei(ALuint source, ALenum param, ALint* out) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = QuerySource(c.get(), source, out);
    if (!s) return;
    switch (param) {
    case AL_SOURCE_RELATIVE: *out = s->relative; break;
    case AL_CONE_INNER_ANGLE: *out = TruncateToInt(s->coneInnerAngle); break;
    case AL_CONE_OUTER_ANGLE: *out = TruncateToInt(s->coneOuterAngle); break;
    case AL_LOOPING: *out = s->looping; break;
    // Answers whether there is a current buffer, as 1 or 0, not the buffer's id.
    case AL_BUFFER: *out = s->current ? 1 : 0; break;
    case AL_SOURCE_STATE: *out = s->state; break;
    case AL_BUFFERS_QUEUED: *out = static_cast<ALint>(s->queue.size()); break;
    case AL_BUFFERS_PROCESSED: *out = s->buffersProcessed; break;
    case AL_REFERENCE_DISTANCE: *out = TruncateToInt(s->referenceDistance); break;
    case AL_ROLLOFF_FACTOR: *out = TruncateToInt(s->rolloffFactor); break;
    case AL_MAX_DISTANCE: *out = TruncateToInt(s->maxDistance); break;
    // Whole seconds: 1.9 reads as 1.
    case AL_SEC_OFFSET: *out = TruncateToInt(SecondsOffset(s)); break;
    case AL_SAMPLE_OFFSET: *out = Positioned(s) ? static_cast<ALint>(s->offset) : 0; break;
    case AL_BYTE_OFFSET: *out = 0; break;
    case AL_SOURCE_TYPE: *out = s->sourceType; break;
    case AL_DOPPLER_FACTOR: *out = TruncateToInt(s->dopplerFactor); break;
    case AL_DISTANCE_MODEL: *out = s->distanceModel; break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM);
    }
}

void alSourcePlay(ALuint source) { alSourcePlayv(1, &source); }

void alSourcePlayv(ALsizei count, const ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    // One hold of the lock covers the group, so no other call that takes it comes between two
    // starts. An unknown id records an error and the remaining sources still start.
    for (ALsizei i = 0; i < count; ++i) {
        if (ALSourceRecord* s = AL_NamedSource(c.get(), ids[i])) Play(c.get(), s);
    }
}

void alSourcePause(ALuint source) {
    ALContextLock c;
    if (!c) return;
    // Offset and fraction stay, and Play finds AL_PAUSED and goes on from them.
    if (ALSourceRecord* s = AL_NamedSource(c.get(), source)) s->state = AL_PAUSED;
}

void alSourceStop(ALuint source) {
    ALContextLock c;
    if (!c) return;
    if (ALSourceRecord* s = AL_NamedSource(c.get(), source)) {
        // Counts the whole queue as processed, so that all of it can be unqueued: with 4 queued
        // and 1 processed, the count becomes 4. The current buffer stays, and the offset is left
        // for Play to reset.
        s->buffersProcessed = static_cast<int32_t>(s->queue.size());
        s->state = AL_STOPPED;
    }
}

void alSourceQueueBuffers(ALuint source, ALsizei count, const ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = AL_NamedSource(c.get(), source);
    if (!s) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    // Unknown ids are skipped without an error. The same buffer may be queued more than once, as
    // the queue holds pointers to the records.
    for (ALsizei i = 0; i < count; ++i)
        if (ALBufferRecord* b = AL_FindBuffer(c.get(), ids[i])) s->queue.push_back(b);
    // A buffer set through AL_BUFFER stays current. Without one, the front of the queue takes
    // over, also after an unqueue has removed the current entry.
    if (!s->current && !s->queue.empty()) {
        s->current = s->queue.front();
        s->queueIndex = 0;
    }
}

void alSourceUnqueueBuffers(ALuint source, ALsizei count, ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    ALSourceRecord* s = AL_NamedSource(c.get(), source);
    if (!s) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    // Refused as a whole: with 2 processed, a request for 3 removes nothing and leaves ids
    // untouched.
    if (s->buffersProcessed < count || static_cast<size_t>(count) > s->queue.size()) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    for (ALsizei i = 0; i < count; ++i) {
        ids[i] = s->queue.front()->id;
        s->queue.erase(s->queue.begin());
        // Removing the front shifts the rest down by one. With queueIndex 2 and two buffers
        // unqueued, it goes to 1 and then 0 and still names the same buffer. At 0 the removed
        // entry was the current one, so the source is left with none.
        if (s->queueIndex == 0) {
            s->current = nullptr;
            s->queueIndex = -1;
        } else if (s->queueIndex > 0) {
            --s->queueIndex;
        }
        --s->buffersProcessed;
    }
}
