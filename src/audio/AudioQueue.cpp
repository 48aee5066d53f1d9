// Buffer sounds (sounds made from the bytes of a binary buffer) and play queues (one voice on which buffer
// sounds are queued one after another), with the playback event each finished buffer posts.
//
// A buffer sound plays a copy of the buffer's bytes, owned by its AL buffer: the script may resize, move or
// rewrite the binary buffer meanwhile without the mixer ever reading freed memory. The binary buffer's user
// count still includes every buffer sound made from it, so it cannot be deleted while one exists.
#include "audio/AudioEngine.h"
#include "foundation/Async.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/MemoryManager.h"
#include "value/Error.h"

#include <cstring>

namespace {

// Turns binary buffers into sounds and plays them in sequence on one voice per queue.
// Audio_QueueSound makes a buffer sound in the queue's format, takes a voice if the queue has
// none, and appends the sound to that voice's source; Audio_PlaySound then starts the source.
// RetireProcessed later takes finished buffers off, frees their sounds and posts the playback
// event. Ids are a table base plus a slot, so a freed slot is set to null rather than erased,
// which keeps the other ids valid.
std::vector<AudioSound*> s_bufferSounds;
std::vector<AudioSound*> s_queues;
std::vector<AudioSound*> s_streams;

constexpr int32_t kFormatU8 = 1;
constexpr int32_t kFormatS16 = 4;

// Only channels value 1 selects stereo; both 0 and 2 give a mono format. For example kFormatS16
// with channels 2 yields AL_FORMAT_MONO16. The callers have already limited format to the two
// constants, so anything that is not kFormatU8 is taken as 16-bit.
ALenum QueueFormat(int32_t format, int32_t channels) {
    const bool stereo = channels == 1;
    if (format == kFormatU8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
}

// Gives null both for an id outside the table and for a slot whose queue was freed, so callers
// need just one test.
AudioSound* Queue(int32_t id) {
    const int32_t slot = Audio_SlotOf(id, AUDIO_QUEUE_BASE);
    return slot >= 0 && slot < int32_t(s_queues.size()) ? s_queues[size_t(slot)] : nullptr;
}

// The shutdown value is 0 for a buffer that finished in the normal course of play and 1 when the
// queue or its voice is being released.
void PostPlayback(int32_t queueId, int32_t bufferId, int32_t shutdown) {
    const DSMapPair pairs[] = {{"queue_id", double(queueId), nullptr},
                               {"buffer_id", double(bufferId), nullptr},
                               {"queue_shutdown", double(shutdown), nullptr}};
    Async_PostEvent(DS_MapCreateFromPairs(pairs, 3), 74);
}

// Takes every processed buffer off the voice's source, frees its buffer sound and reports it.
void RetireProcessed(AudioVoice* voice, int32_t queueId, int32_t shutdown) {
    const ALuint source = Audio_SourceName(voice->source);
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (ALint i = 0; i < processed; ++i) {
        // Name 0 marks a failed unqueue; the search below then matches no sound and the event
        // carries buffer id -1.
        ALuint name = 0;
        alSourceUnqueueBuffers(source, 1, &name);
        int32_t bufferId = -1;
        for (size_t slot = 0; slot < s_bufferSounds.size(); ++slot) {
            AudioSound* s = s_bufferSounds[slot];
            // OpenAL hands back only the buffer name, so the owning sound is found by comparing
            // names over the whole table.
            if (s && name != 0 && s->alBuffer == int32_t(name)) {
                // The event names the script's binary buffer, not the buffer sound, and the id
                // must be read before the next call deletes the sound.
                bufferId = s->bufferId;
                // The buffer has left the source by now, which matters because OpenAL refuses to
                // delete a buffer that is still attached to one. Freeing only clears the slot and
                // leaves the table's size alone, so the loop over it stays valid.
                Audio_FreeBufferSound(AUDIO_BUFFER_SOUND_BASE + int32_t(slot));
                break;
            }
        }
        if (Audio_IsQueueId(voice->soundId)) PostPlayback(queueId, bufferId, shutdown);
    }
}

} // namespace

std::vector<AudioSound*>& Audio_BufferSounds() { return s_bufferSounds; }
std::vector<AudioSound*>& Audio_PlayQueues() { return s_queues; }
std::vector<AudioSound*>& Audio_Streams() { return s_streams; }

void Audio_DeleteSound(AudioSound* sound) {
    if (!sound) return;
    // Only positive values name a real AL buffer: play queues hold -1 and streams hold 0, so for
    // them just the record is deleted.
    const ALuint buffer = sound->alBuffer > 0 ? ALuint(sound->alBuffer) : 0;
    if (buffer && alIsBuffer(buffer)) alDeleteBuffers(1, &buffer);
    delete sound;
}

void Audio_FreeSoundTables() {
    for (auto* table : {&s_bufferSounds, &s_queues, &s_streams}) {
        for (AudioSound* s : *table) Audio_DeleteSound(s);
        table->clear();
    }
}

int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
    if (format != kFormatU8 && format != kFormatS16) {
        Runtime_Error("audio_create_buffer_sound: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    IBuffer* b = Buffer_Get(buffer);
    if (!b) {
        DebugConsole->Output("audio_create_buffer_sound: Invalid buffer id: %d\n", buffer);
        return -1;
    }
    if (b->UsedSize() == 0) {
        DebugConsole->Output("audio_create_buffer_sound: not queueing data, buffer %d is empty\n", buffer);
        return -1;
    }
    // The rate is clamped rather than refused: 500 becomes 1000 and 96000 becomes 48000.
    rate = rate < 1000 ? 1000 : rate > 48000 ? 48000 : rate;
    if (channels < 0 || channels > 2) {
        Runtime_Error("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (offset < 0) offset = 0;
    // The range is checked in 64 bits so that offset plus length cannot overflow. With 1000 used
    // bytes, offset 200 and length 800 pass, while length 801 fails.
    const int64_t used = b->UsedSize();
    // A negative length or a slice that ends up empty has nothing to play either.
    if (length < 0 || int64_t(offset) + length > used || (length == 0 && offset >= used)) {
        DebugConsole->Output("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d "
                             "length %d\n",
                             offset, length);
        return -1;
    }
    // A length of 0 means everything from the offset to the end: 1000 used bytes with offset 200
    // give 800.
    if (length == 0) length = int32_t(used - offset);
    size_t slot = 0;
    while (slot < s_bufferSounds.size() && s_bufferSounds[slot]) ++slot;
    // The first empty slot is reused; a full table grows by 16 null slots, and the slot index
    // still points at the first of them.
    if (slot == s_bufferSounds.size()) s_bufferSounds.resize(s_bufferSounds.size() + 16, nullptr);
    auto* sound = new AudioSound;
    // The sound enters the table before its AL buffer exists, so each failure path below must
    // delete it and also clear the slot.
    s_bufferSounds[slot] = sound;
    ALuint name = 0;
    alGenBuffers(1, &name);
    if (Audio_CheckALError("Audio_CreateBufferSound(1)") != AL_NO_ERROR || name == 0) {
        Audio_DeleteSound(sound);
        s_bufferSounds[slot] = nullptr;
        return -1;
    }
    sound->alBuffer = int32_t(name);
    // On success this copy is not freed here, because it stays with the AL buffer; only the
    // failure path below gives it back.
    auto* copy = static_cast<uint8_t*>(MemoryManager_Alloc(uint64_t(length), __FILE__, __LINE__, false));
    if (copy) std::memcpy(copy, b->Data() + offset, size_t(length));
    alBufferData(name, QueueFormat(format, channels), copy, length, rate);
    if (!copy || Audio_CheckALError("Audio_CreateBufferSound(2)") != AL_NO_ERROR) {
        if (copy) MemoryManager_Free(copy);
        Audio_DeleteSound(sound);
        s_bufferSounds[slot] = nullptr;
        DebugConsole->Output("audio_create_buffer_sound: can't create buffer from this data - please check the "
                             "parameters\n");
        return -1;
    }
    alBufferSetDecoded(name);
    // Here the script's channel code becomes a real channel count: 1 becomes 2, and 0 or 2 become
    // 1. The length below divides by this count, so it must be set first.
    sound->channels = channels == 1 ? 2 : 1;
    const int bytesPerSample = format == kFormatU8 ? 1 : 2;
    // Seconds are bytes divided by bytes per second. For 88200 bytes of 16-bit stereo at 22050 Hz
    // that is 88200 / (22050 * 2 * 2) = 1.0.
    sound->length = float(double(length) / (double(rate) * sound->channels * bytesPerSample));
    sound->sampleRate = rate;
    sound->bufferId = buffer;
    // Counted only once nothing can fail any more, so the error returns above have nothing to
    // undo. Audio_FreeBufferSound takes it back.
    b->m_users++;
    return AUDIO_BUFFER_SOUND_BASE + int32_t(slot);
}

// Returns 1 when a sound was freed and 0 for an id that names none, so freeing the same id twice
// has no effect while the slot stays empty.
int32_t Audio_FreeBufferSound(int32_t id) {
    const int32_t slot = Audio_SlotOf(id, AUDIO_BUFFER_SOUND_BASE);
    if (slot < 0 || slot >= int32_t(s_bufferSounds.size()) || !s_bufferSounds[size_t(slot)]) return 0;
    AudioSound* sound = s_bufferSounds[size_t(slot)];
    // Voices playing this sound are stopped first, since their sources still hold the AL buffer
    // that is deleted below.
    Audio_HardStopSound(id);
    if (IBuffer* b = Buffer_Get(sound->bufferId)) {
        if (--b->m_users < 0) {
            DebugConsole->Output("Decrementing buffer ref count to less than zero\n");
            b->m_users = 0;
        }
    }
    Audio_DeleteSound(sound);
    s_bufferSounds[size_t(slot)] = nullptr;
    return 1;
}

// Creates the record only; no voice or source is taken until the first buffer is queued.
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels) {
    if (channels < 0 || channels > 2) {
        Runtime_Error("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (rate < 1000) rate = 1000;
    if (format != kFormatU8 && format != kFormatS16) {
        Runtime_Error("audio_create_play_queue: unsupported format (use buffer_u8,buffer_s16)");
        return -1;
    }
    size_t slot = 0;
    while (slot < s_queues.size() && s_queues[slot]) ++slot;
    if (slot == s_queues.size()) s_queues.push_back(nullptr);
    auto* q = new AudioSound;
    // A queue has no AL buffer of its own, and -1 keeps Audio_DeleteSound from trying to delete
    // one.
    q->alBuffer = -1;
    q->channels = 1;
    q->length = 0.0f;
    // The lower limit was applied above and the upper one here, so the stored rate lies between
    // 1000 and 48000.
    q->sampleRate = rate < 48000 ? rate : 48000;
    q->queueFormat = format;
    // Keeps the script's channel code as it came, because Audio_CreateBufferSound expects that
    // code and not a channel count.
    q->queueChannels = channels;
    // Makes Audio_AllocVoice return the voice already bound to this queue, and Audio_StartVoice
    // play what is queued instead of attaching a buffer.
    q->singleVoice = true;
    s_queues[slot] = q;
    const int32_t id = AUDIO_QUEUE_BASE + int32_t(slot);
    DebugConsole->Output("create queue %d\n", id);
    return id;
}

// Returns the play id of the queue's voice, or -1. It fills the source without starting it and
// leaves the voice's active flag alone; Audio_PlaySound does both.
int32_t Audio_QueueSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length) {
    if (!Audio_Active()) return -1;
    AudioSound* q = Queue(queueId);
    if (!q) {
        DebugConsole->Output("audio_queue_buffer_sound : Invalid queue id: %d\n", queueId);
        return -1;
    }
    const int32_t b = Audio_CreateBufferSound(buffer, q->queueFormat, q->sampleRate, offset, length, q->queueChannels);
    AudioSound* bs = Audio_GetSound(b);
    if (!bs) {
        DebugConsole->Output("audio_queue_buffer_sound : Invalid buffer sound id: %d\n", b);
        return -1;
    }
    // The queue's voice may have been freed and given to another play meanwhile: it then takes a new one.
    if (!q->queueVoice || q->queueVoice->soundId != queueId) {
        AudioVoice* v = Audio_AllocVoice(queueId, 10.0f);
        if (!v) {
            DebugConsole->Output("audio_queue_buffer_sound : no voice free for queue %d\n", queueId);
            // The buffer sound was made before the voice was sought, so it is freed here or its
            // binary buffer would stay counted as in use.
            Audio_FreeBufferSound(b);
            return -1;
        }
        v->playId = Audio_NextPlayId();
        v->soundId = queueId;
        v->gain = 1.0f;
        v->fadeEnd = 0;
        v->listenerMask = Audio_GetListenerMask();
        v->loop = false;
        v->priority = 10.0f;
        const ALuint source = Audio_SourceName(v->source);
        // Detaches whatever an earlier play left on the source, as OpenAL does not accept queued
        // buffers on a source holding a static one.
        alSourcei(source, AL_BUFFER, 0);
        alSourcef(source, AL_MAX_DISTANCE, 100000.0f);
        alSourcef(source, AL_GAIN, q->gain);
        alSourcef(source, AL_PITCH, q->pitch);
        alSourcei(source, AL_SOURCE_RELATIVE, 1);
        alSource3f(source, AL_POSITION, 0, 0, 0);
        alSource3f(source, AL_VELOCITY, 0, 0, 0);
        alSourcei(source, AL_DISTANCE_MODEL, 0);
        q->queueVoice = v;
    }
    AudioVoice* v = q->queueVoice;
    const ALuint source = Audio_SourceName(v->source);
    if (bs->alBuffer != 0) {
        const ALuint name = ALuint(bs->alBuffer);
        alSourceQueueBuffers(source, 1, &name);
        if (alGetError() != AL_NO_ERROR)
            DebugConsole->Output("audio_queue_buffer_sound : OpenAL Error queueing buffer\n");
        // A looping source does not report its buffers as processed, so the queue would never
        // retire them.
        alSourcei(source, AL_LOOPING, 0);
    }
    if (alGetError() != AL_NO_ERROR)
        DebugConsole->Output("audio_queue_buffer_sound : OpenAL Error playing queued sound\n");
    return v->playId;
}

void Audio_ReportQueueBuffers(AudioVoice* voice, int32_t queueId, int32_t shutdown) {
    if (voice) RetireProcessed(voice, queueId, shutdown);
}

void Audio_ReportAllQueues() {
    for (size_t slot = 0; slot < s_queues.size(); ++slot) {
        if (!s_queues[slot]) continue;
        const int32_t id = AUDIO_QUEUE_BASE + int32_t(slot);
        // A queue without a voice, or whose voice is fading out, is passed over.
        if (AudioVoice* v = Audio_FindVoiceOfSound(id)) Audio_ReportQueueBuffers(v, id, 0);
    }
}

int32_t Audio_FreePlayQueue(int32_t queueId) {
    AudioSound* q = Queue(queueId);
    if (!q) return 0;
    AudioVoice* v = q->queueVoice;
    if (v && v->soundId == queueId) {
        const ALuint source = Audio_SourceName(v->source);
        // Stopping marks the whole queue as processed only if the source has been played; on one
        // still in its initial state a stop does nothing. Playing first lets RetireProcessed take
        // off buffers that were never heard too.
        alSourcePlay(source);
        alSourceStop(source);
        RetireProcessed(v, queueId, 1);
        // Must run while the voice still carries the queue id, because Audio_StopVoice ignores an
        // inactive voice unless it belongs to a queue.
        Audio_StopVoice(v, true);
        // The voice no longer belongs to any queue (a later queue may take this id).
        v->soundId = -1;
        v->active = false;
    }
    delete q;
    s_queues[size_t(queueId - AUDIO_QUEUE_BASE)] = nullptr;
    return 1;
}
