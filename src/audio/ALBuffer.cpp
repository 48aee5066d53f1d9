// Buffers of the sound interface and the sample-format table they, the mixer and the devices share.
// A buffer points at its caller's samples (no copy); bit 0 of its flags makes it their owner.
#include "audio/ALRecords.h"
#include "foundation/MemoryManager.h"

#include <cstring>

namespace {

// Bytes per sample (low byte) and channels (next byte) of each format; 0 for other codes. A switch,
// since the mixer asks for every source in every period.
int FormatBits(ALenum format) {
    switch (format) {
    case AL_FORMAT_MONO8: return 0x101;
    case AL_FORMAT_MONO16: return 0x102;
    case AL_FORMAT_STEREO8: return 0x201;
    case AL_FORMAT_STEREO16: return 0x202;
    case AL_FORMAT_QUAD8:
    case AL_FORMAT_QUAD8_LOKI: return 0x401;
    case AL_FORMAT_QUAD16:
    case AL_FORMAT_QUAD16_LOKI: return 0x402;
    case AL_FORMAT_QUAD32: return 0x404;
    case AL_FORMAT_51CHN8: return 0x601;
    case AL_FORMAT_51CHN16: return 0x602;
    case AL_FORMAT_51CHN32: return 0x604;
    case AL_FORMAT_61CHN8: return 0x701;
    case AL_FORMAT_61CHN16: return 0x702;
    case AL_FORMAT_61CHN32: return 0x704;
    case AL_FORMAT_71CHN8: return 0x801;
    case AL_FORMAT_71CHN16: return 0x802;
    case AL_FORMAT_71CHN32: return 0x804;
    case AL_FORMAT_MONO_FLOAT32: return 0x104;
    case AL_FORMAT_STEREO_FLOAT32: return 0x204;
    case AL_FORMAT_MONO_DOUBLE_EXT: return 0x108;
    case AL_FORMAT_STEREO_DOUBLE_EXT: return 0x208;
    default: return 0;
    }
}

// The formats a buffer may hold: 8 and 16-bit mono and stereo, float and double mono and stereo.
bool BufferFormat(ALenum format) {
    switch (format) {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE_EXT:
    case AL_FORMAT_STEREO_DOUBLE_EXT: return true;
    default: return false;
    }
}

} // namespace

void AL_FreeBuffer(ALBufferRecord* b) {
    if (b->flags & 1) MemoryManager_Free(const_cast<uint8_t*>(b->samples));
    MemoryManager_Free(b->label);
    delete b;
}

int FormatSampleBytes(ALenum format) { return FormatBits(format) & 0xFF; }
int FormatChannelCount(ALenum format) { return FormatBits(format) >> 8; }

void alGenBuffers(ALsizei count, ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    for (ALsizei i = 0; i < count; ++i) {
        auto* b = new ALBufferRecord;
        b->id = c->nextBufferId++;
        b->prev = c->bufferTail;
        if (c->bufferTail)
            c->bufferTail->next = b;
        else
            c->bufferHead = b;
        c->bufferTail = b;
        ids[i] = b->id;
    }
}

void alDeleteBuffers(ALsizei count, const ALuint* ids) {
    ALContextLock c;
    if (!c) return;
    if (!AL_IdList(c.get(), count, ids)) return;
    // All or nothing: a buffer that a source plays or has queued would be freed under the mixer.
    for (ALsizei i = 0; i < count; ++i) {
        const ALBufferRecord* b = AL_FindBuffer(c.get(), ids[i]);
        if (b && AL_BufferInUse(c.get(), b)) {
            AL_SetError(c.get(), AL_INVALID_OPERATION);
            return;
        }
    }
    for (ALsizei i = 0; i < count; ++i) {
        ALBufferRecord* b = AL_FindBuffer(c.get(), ids[i]);
        if (!b) continue;
        if (b->prev)
            b->prev->next = b->next;
        else
            c->bufferHead = b->next;
        if (b->next)
            b->next->prev = b->prev;
        else
            c->bufferTail = b->prev;
        AL_FreeBuffer(b);
    }
}

void alBufferData(ALuint buffer, ALenum format, const void* data, ALsizei size, ALsizei rate) {
    ALContextLock c;
    if (!c) return;
    ALBufferRecord* b = AL_NamedBuffer(c.get(), buffer);
    if (!b) return;
    if (size < 1 || !data) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    if (!BufferFormat(format)) {
        AL_SetError(c.get(), AL_INVALID_ENUM);
        return;
    }
    const uint32_t frameSize = static_cast<uint32_t>(FormatSampleBytes(format) * FormatChannelCount(format));
    if (static_cast<uint32_t>(size) % frameSize != 0) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    // A buffer that owns its samples owns the new ones as well; the old ones go.
    if ((b->flags & 1) && b->samples != data) MemoryManager_Free(const_cast<uint8_t*>(b->samples));
    b->samples = static_cast<const uint8_t*>(data);
    b->size = static_cast<uint32_t>(size);
    b->format = format;
    b->rate = rate;
    b->frameSize = frameSize;
    b->frameCount = b->size / frameSize;
    b->loopStart = 0;
}

void alGetBufferi(ALuint buffer, ALenum param, ALint* out) {
    ALContextLock c;
    if (!c) return;
    if (!out) {
        AL_SetError(c.get(), AL_INVALID_VALUE);
        return;
    }
    const ALBufferRecord* b = AL_NamedBuffer(c.get(), buffer);
    if (!b) return;
    switch (param) {
    case AL_FREQUENCY: *out = b->rate; break;
    case AL_BITS: *out = FormatSampleBytes(b->format) * 8; break;
    case AL_CHANNELS: *out = FormatChannelCount(b->format); break;
    case AL_SIZE: *out = static_cast<ALint>(b->size); break;
    default: AL_SetError(c.get(), AL_INVALID_ENUM);
    }
}

ALboolean alIsBuffer(ALuint buffer) {
    ALContextLock c;
    return c && AL_FindBuffer(c.get(), buffer) ? AL_TRUE : AL_FALSE;
}

void alBufferLabel(ALuint buffer, const char* text) {
    ALContextLock c;
    if (!c) return;
    ALBufferRecord* b = AL_NamedBuffer(c.get(), buffer);
    if (!b) return;
    MemoryManager_Free(b->label);
    b->label = nullptr;
    if (text) {
        const size_t length = std::strlen(text);
        b->label = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
        if (b->label) std::memcpy(b->label, text, length + 1);
    }
}

void alBufferSetDecoded(ALuint buffer) {
    ALContextLock c;
    if (!c) return;
    if (ALBufferRecord* b = AL_NamedBuffer(c.get(), buffer)) b->flags |= 1;
}
