// Voices: the source pool, the voice table, allocation with priorities, plays, stops, pause and resume, and
// the playing queries.
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/Console.h"

namespace {

// Shares a fixed pool of AL sources among all plays. A play checks its sound, gets a voice from
// Audio_AllocVoice, sets up the source and calls Audio_StartVoice, which picks the queue, Ogg or
// plain buffer route. Voice records are kept and reused; their pointers are also held by emitters
// and play queues, so they are deleted only through ForgetVoices. Ids from AUDIO_VOICE_BASE up
// name one play, and lower ones name a sound with all its voices.
std::vector<ALuint> s_sources;
std::vector<AudioVoice*> s_voices;
// Upper limit on voice records, applied by Audio_AllocVoice together with the size of the source
// pool.
int32_t s_channelCount = 127;
int32_t s_nextPlayId = AUDIO_VOICE_BASE + 1;
constexpr float kDefaultMaxDistance = 100000.0f;

ALint SourceState(const AudioVoice* v) {
    ALint state = AL_INITIAL;
    if (v->source >= 0) alGetSourcei(Audio_SourceName(v->source), AL_SOURCE_STATE, &state);
    return state;
}

// The format must take one integer, the AL error code. Reading the error also clears it, so the
// next check sees only newer ones.
void CheckError(const char* format) {
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) DebugConsole->Output(format, e);
}

void CheckErrorPlain(const char* text) {
    if (alGetError() != AL_NO_ERROR) DebugConsole->Output("%s", text);
}

// Forgets every voice record: emitters and play queues stop naming them.
void ForgetVoices() {
    // Emitters and queues drop their pointers before the records are deleted, otherwise they would
    // point to freed memory. The walk ends at the first index without an emitter.
    for (int32_t e = 0; AudioEmitter* emitter = Audio_GetEmitter(e); ++e) emitter->voices.clear();
    for (AudioSound* q : Audio_PlayQueues())
        if (q) q->queueVoice = nullptr;
    for (AudioVoice* v : s_voices) delete v;
    s_voices.clear();
}

} // namespace

// ---- sources ----

void Audio_CreateSources(int32_t count) {
    s_sources.assign(size_t(count), 0);
    alGenSources(count, s_sources.data());
    const ALenum e = alGetError();
    if (e != AL_NO_ERROR) DebugConsole->Output("Error creating audio sources %d\n", e);
    COggAudio::Init(4, count);
    s_channelCount = count;
    Audio_CheckALError("Audio_CreateSources");
}

void Audio_DestroySources() {
    // Detaching first releases the sound buffers, which OpenAL would refuse to delete while a
    // source holds them.
    for (ALuint s : s_sources) alSourcei(s, AL_BUFFER, 0);
    if (!s_sources.empty()) alDeleteSources(ALsizei(s_sources.size()), s_sources.data());
    s_sources.clear();
    ForgetVoices();
    s_channelCount = 127;
    s_nextPlayId = AUDIO_VOICE_BASE + 1;
}

void Audio_SetChannelCount(int32_t count) {
    if (!Audio_Active()) return;
    const int32_t m = count > 2 ? count : 2;
    const int32_t wanted = m + m % 4;
    // Rebuilding the pool silences everything, so an unchanged size ends here.
    if (wanted == int32_t(s_sources.size())) return;
    DebugConsole->Output("Audio setting channel count to %d\n", wanted);
    // Plays and Ogg channels must let go of the sources before these are deleted, and the voice
    // records go last because they index the pool. The play id counter is not reset, so an old
    // play id cannot match a new voice.
    Audio_StopAll(true);
    COggAudio::DestroyAll();
    for (ALuint s : s_sources) alSourcei(s, AL_BUFFER, 0);
    alDeleteSources(ALsizei(s_sources.size()), s_sources.data());
    s_sources.clear();
    ForgetVoices();
    Audio_CreateSources(wanted);
}

int32_t Audio_GetChannelCount() { return s_channelCount; }
int32_t Audio_GetSourceCount() { return int32_t(s_sources.size()); }

// Returns 0, which is never a valid source name, for an index outside the pool.
ALuint Audio_SourceName(int32_t index) {
    return index >= 0 && index < int32_t(s_sources.size()) ? s_sources[size_t(index)] : 0;
}

std::vector<AudioVoice*>& Audio_Voices() { return s_voices; }

// ---- lookups ----

AudioVoice* Audio_FindVoice(int32_t playId) {
    // A voice that is fading out no longer answers to its play id, so the script treats it as
    // already stopped.
    for (AudioVoice* v : s_voices)
        if (v->active && v->stopping == 0 && v->playId == playId) return v;
    return nullptr;
}

AudioVoice* Audio_FindVoiceOfSound(int32_t soundId) {
    // Unlike Audio_FindVoice this does not ask for an active voice, because a queue's voice holds
    // buffers before it is first started.
    for (AudioVoice* v : s_voices)
        if (v->stopping == 0 && v->soundId == soundId) return v;
    return nullptr;
}

// ---- allocation ----

AudioVoice* Audio_AllocVoice(int32_t soundId, float priority) {
    // Tries, in order, the queue's own voice, a free or finished one, a new record, and last a
    // voice of lower priority. Null means that all are busy with plays that matter at least as
    // much.
    AudioSound* sound = Audio_GetSound(soundId);
    const bool newStreamed = sound && sound->StreamPlayed();
    if (sound && sound->singleVoice)
        if (AudioVoice* v = Audio_FindVoiceOfSound(soundId)) return v;
    for (AudioVoice* v : s_voices) {
        if (Audio_IsQueueId(v->soundId)) {
            ALint queued = 0;
            alGetSourcei(Audio_SourceName(v->source), AL_BUFFERS_QUEUED, &queued);
            // An idle queue voice with buffers still waiting must not be given away, or those
            // buffers would be lost.
            if (queued > 0) continue;
        }
        if (!v->active) return v;
        if (!v->streamPlayed) {
            const ALint state = SourceState(v);
            // The active flag is not cleared when a plain sound ends by itself, so the source is
            // asked; a paused one is neither stopped nor initial and is kept.
            if (state == AL_STOPPED || state == AL_INITIAL) {
                Audio_FreeVoice(v);
                return v;
            }
        } else if (v->stopRequested && v->stopping == 0 && newStreamed) {
            if (v->emitter) Audio_EmitterRemoveVoice(v->emitter, v);
            return v;
        }
    }
    if (int32_t(s_voices.size()) < s_channelCount && s_voices.size() < s_sources.size()) {
        auto* v = new AudioVoice;
        // Record i owns source i for life, which is why records are appended and never removed
        // singly.
        v->source = int32_t(s_voices.size());
        v->listenerMask = Audio_GetListenerMask();
        s_voices.push_back(v);
        return v;
    }
    AudioVoice* victim = nullptr;
    for (AudioVoice* v : s_voices) {
        // Only an Ogg sound may push out an Ogg voice.
        if (v->streamPlayed && !newStreamed) continue;
        // The test is strict, so equal priority never displaces. With voices at 5, 3 and 8, a
        // request at 6 takes the 3, and a request at 3 gets null.
        if (v->priority < priority && (!victim || v->priority < victim->priority)) victim = v;
    }
    if (victim) Audio_StopVoice(victim, true);
    return victim;
}

// ---- plays ----

int32_t Audio_NextPlayId() { return s_nextPlayId++; }

namespace {

// Leaves the active flag to Audio_StartVoice, so a voice whose start fails is not marked as
// playing by this step.
void BeginVoice(AudioVoice* v, int32_t id, bool loop, float priority) {
    v->playId = Audio_NextPlayId();
    v->soundId = id;
    v->gain = 1.0f;
    v->fadeEnd = 0;
    v->loop = loop;
    v->priority = priority;
}

} // namespace

AudioSound* Audio_SoundToPlay(int32_t id, bool* missing) {
    AudioSound* sound = Audio_GetSound(id);
    *missing = sound == nullptr;
    if (!sound) {
        DebugConsole->Output("Error: no sound exists for soundid %d\n", id);
        return nullptr;
    }
    if (!AudioGroup_IsLoaded(sound->group)) {
        DebugConsole->Output("%s: Audio Group %d is not loaded\n", Audio_GetName(id).c_str(), sound->group);
        return nullptr;
    }
    return sound;
}

int32_t Audio_PlaySound(int32_t id, float priority, bool loop) {
    if (!Audio_Active()) return -1;
    bool missing = false;
    AudioSound* sound = Audio_SoundToPlay(id, &missing);
    if (!sound) return missing ? 0 : -1;
    AudioVoice* v = Audio_AllocVoice(id, priority);
    if (!v) return -1;
    const ALuint source = Audio_SourceName(v->source);
    if (Audio_IsQueueId(id)) {
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        // Playing again would restart the source from its first queued buffer, so a running queue
        // is left alone. The voice is still unchanged here and keeps its play id.
        if (state == AL_PLAYING) return -1;
    }
    // Clears errors left by earlier calls so that the check after the start reports this play
    // alone.
    CheckError("Error before playing sample %d\n");
    BeginVoice(v, id, loop, priority);
    v->listenerMask = Audio_GetListenerMask();
    alSourcef(source, AL_MAX_DISTANCE, kDefaultMaxDistance);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    // A position of zero relative to the listener keeps the sound centred wherever the listener
    // moves.
    alSourcei(source, AL_SOURCE_RELATIVE, 1);
    alSource3f(source, AL_POSITION, 0, 0, 0);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    Audio_StartVoice(sound, v);
    CheckError("Error playing simple sound %d\n");
    return v->playId;
}

int32_t Audio_PlaySoundAt(int32_t id, float x, float y, float z, float ref, float max, float factor, bool loop,
                          float priority) {
    if (!Audio_Active()) return -1;
    bool missing = false;
    AudioSound* sound = Audio_SoundToPlay(id, &missing);
    if (!sound) return 0;
    AudioVoice* v = Audio_AllocVoice(id, priority);
    if (!v) return -1;
    BeginVoice(v, id, loop, priority);
    const ALuint source = Audio_SourceName(v->source);
    CheckErrorPlain("Error prior to playing sample\n");
    // The position is in world space here, so distance and direction from the listener shape the
    // sound.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_GAIN, sound->gain);
    alSourcef(source, AL_PITCH, sound->pitch);
    CheckErrorPlain("Error setting sample buffer\n");
    alSourcef(source, AL_MAX_DISTANCE, max);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelAL());
    CheckErrorPlain("Error playing sample\n");
    alSourcef(source, AL_REFERENCE_DISTANCE, ref);
    alSourcef(source, AL_ROLLOFF_FACTOR, factor);
    alSource3f(source, AL_POSITION, x, y, z);
    alSource3f(source, AL_VELOCITY, 0, 0, 0);
    CheckErrorPlain("Error updating sample position\n");
    Audio_StartVoice(sound, v);
    return v->playId;
}

// Marks the voice active only if a route really started it. Emitter voices that fail are taken off
// their emitter, so it does not keep a voice that plays nothing.
bool Audio_StartVoice(AudioSound* sound, AudioVoice* voice) {
    if (Audio_NoAudio() || !sound || !voice) return false;
    const ALuint source = Audio_SourceName(voice->source);
    bool started = false;
    if (sound->singleVoice) {
        // The buffers are already queued on the source, and attaching one here would replace the
        // queue.
        alSourcePlay(source);
        started = true;
    } else if (sound->StreamPlayed()) {
        if (sound->streamed) Audio_ResolveStreamPath(sound);
        // COggAudio gets the source index, not the AL name, and answers -1 on failure. The final
        // -1 means no sync group.
        started =
            COggAudio::PlaySound(voice->source, sound, voice->loop, sound->startOffset, voice->listenerMask, -1) != -1;
    } else if (sound->alBuffer > 0) {
        alSourcei(source, AL_BUFFER, sound->alBuffer);
        alBufferLabel(ALuint(sound->alBuffer), sound->fileName.c_str());
        CheckErrorPlain("Error setting sample buffer\n");
        alSourcei(source, AL_LOOPING, voice->loop ? 1 : 0);
        if (sound->startOffset > 0.0f) {
            // The offset applies to the attached buffer, so it has to follow the AL_BUFFER call.
            alSourcef(source, AL_SEC_OFFSET, sound->startOffset);
            Audio_CheckALError("set track position offset failed");
        }
        // The mask call names no source, so it must come directly before the play it is meant for.
        alSetPlayListenerMask(voice->listenerMask);
        alSourcePlay(source);
        started = true;
    }
    if (started) {
        voice->stopRequested = false;
        voice->streamPlayed = sound->StreamPlayed();
        voice->active = true;
        // Clears a fade left from the voice's previous use, which would hide the new play from the
        // lookups.
        voice->stopping = 0;
    } else if (voice->emitter) {
        Audio_EmitterRemoveVoice(voice->emitter, voice);
    }
    return started;
}

// ---- stopping ----

void Audio_StopVoice(AudioVoice* voice, bool hard) {
    if (Audio_NoAudio() || !voice) return;
    // Queue voices pass even when inactive, since they may hold buffers that were queued but never
    // started.
    if (!voice->active && !Audio_IsQueueId(voice->soundId)) return;
    const ALuint source = Audio_SourceName(voice->source);
    if (hard) {
        voice->stopRequested = true;
        if (voice->streamPlayed) {
            // The voice is not freed here: it stays active with stopRequested set, and
            // Audio_AllocVoice can hand it to another Ogg sound.
            COggAudio::StopSound(voice->source);
            return;
        }
        alSourceStop(source);
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) DebugConsole->Output("Error stopping sound %d error code %d\n", voice->soundId, e);
        Audio_FreeVoice(voice);
        return;
    }
    if (voice->stopping == 0) {
        // A soft stop only silences the voice and leaves the source running. The very low priority
        // makes it the first choice when a voice must be displaced.
        voice->stopping = 1;
        voice->gain = 0.0f;
        voice->priority = -1e9f;
        alSourcef(source, AL_GAIN, 0.0f);
    }
}

void Audio_StopSound(int32_t id) {
    if (!Audio_Active()) return;
    if (id >= AUDIO_VOICE_BASE) {
        // The lookup gives null for a play that has ended, which Audio_StopVoice ignores.
        Audio_StopVoice(Audio_FindVoice(id), false);
        return;
    }
    for (AudioVoice* v : s_voices)
        if (v->soundId == id && !v->stopRequested) Audio_StopVoice(v, false);
}

void Audio_HardStopSound(int32_t soundId) {
    // Includes voices already fading out, because the caller may be about to delete the sound.
    // Stopping does not add or remove records, so the loop stays valid.
    for (AudioVoice* v : s_voices)
        if (v->soundId == soundId && v->active) Audio_StopVoice(v, true);
}

void Audio_StopAll(bool hard) {
    if (!Audio_Active()) return;
    for (AudioVoice* v : s_voices) Audio_StopVoice(v, hard);
}

void Audio_FreeVoice(AudioVoice* voice) {
    if (!voice) return;
    voice->active = false;
    voice->stopping = 0;
    voice->stopRequested = false;
    if (voice->emitter) Audio_EmitterRemoveVoice(voice->emitter, voice);
    // Must come before the detach below: setting buffer 0 empties the source's queue, and finished
    // buffers could then no longer be unqueued and reported.
    if (Audio_IsQueueId(voice->soundId)) Audio_ReportQueueBuffers(voice, voice->soundId, 1);
    alSourcei(Audio_SourceName(voice->source), AL_BUFFER, 0);
}

// ---- pause and resume ----

void Audio_PauseVoice(AudioVoice* voice) {
    if (!voice || !voice->active || !Audio_GetSound(voice->soundId)) return;
    if (voice->streamPlayed) {
        COggAudio::PauseSound(voice->source);
        return;
    }
    // Only a playing source is paused, so one that has finished is not touched.
    if (SourceState(voice) == AL_PLAYING) {
        alSourcePause(Audio_SourceName(voice->source));
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) DebugConsole->Output("Error pausing sound %d error code %d\n", voice->soundId, e);
    }
}

void Audio_ResumeVoice(AudioVoice* voice) {
    if (!voice) return;
    if (voice->streamPlayed) {
        COggAudio::ResumeSound(voice->source);
        return;
    }
    // OpenAL restarts a source that is already playing when told to play it, so only a paused one
    // is resumed.
    if (SourceState(voice) == AL_PAUSED) {
        alSetPlayListenerMask(voice->listenerMask);
        alSourcePlay(Audio_SourceName(voice->source));
        const ALenum e = alGetError();
        if (e != AL_NO_ERROR) DebugConsole->Output("Error resuming sound %d error code %d\n", voice->soundId, e);
    }
}

namespace {

// A voice id's voice, or every voice of a sound.
void ForVoicesOf(int32_t id, void (*action)(AudioVoice*)) {
    if (!Audio_Active()) return;
    if (id >= AUDIO_VOICE_BASE) {
        // The voice may be null here, so any action passed in has to accept null, as the pause and
        // resume functions do.
        action(Audio_FindVoice(id));
        return;
    }
    for (AudioVoice* v : s_voices)
        if (v->soundId == id) action(v);
}

} // namespace

void Audio_PauseSound(int32_t id) { ForVoicesOf(id, Audio_PauseVoice); }
void Audio_ResumeSound(int32_t id) { ForVoicesOf(id, Audio_ResumeVoice); }

void Audio_PauseAll() {
    if (!Audio_Active()) return;
    for (AudioVoice* v : s_voices)
        if (v->active) Audio_PauseVoice(v);
}

void Audio_ResumeAll() {
    if (!Audio_Active()) return;
    // Also resumes voices that were paused one by one, since nothing records who paused them.
    for (AudioVoice* v : s_voices)
        if (v->active) Audio_ResumeVoice(v);
}

// ---- queries ----

bool Audio_VoiceIsPlaying(const AudioVoice* voice) {
    if (!voice || !voice->active) return false;
    AudioSound* sound = Audio_GetSound(voice->soundId);
    if (!sound) return false;
    // A gap in decoding could leave an Ogg source stopped for a moment, so for these sounds the
    // active flag decides instead of the source state.
    if (sound->StreamPlayed()) return true;
    const ALint state = SourceState(voice);
    // A paused voice counts as playing, so both this and Audio_VoiceIsPaused can be true at once.
    return state == AL_PLAYING || state == AL_PAUSED;
}

bool Audio_VoiceIsPaused(const AudioVoice* voice) {
    if (!voice || !voice->active) return false;
    if (voice->streamPlayed) {
        ALint state = 0;
        alGetSourcei(Audio_SourceName(voice->source), AL_SOURCE_STATE, &state);
        return state == AL_PAUSED;
    }
    return SourceState(voice) == AL_PAUSED;
}

bool Audio_IsPlaying(int32_t id) {
    if (!Audio_Active()) return false;
    if (id >= AUDIO_VOICE_BASE) return Audio_VoiceIsPlaying(Audio_FindVoice(id));
    // One audible voice is enough, and those fading out are left out, which matches the lookup by
    // play id above.
    for (AudioVoice* v : s_voices)
        if (v->soundId == id && v->stopping == 0 && Audio_VoiceIsPlaying(v)) return true;
    return false;
}

bool Audio_IsPaused(int32_t id) {
    if (!Audio_Active()) return false;
    if (id >= AUDIO_VOICE_BASE) return Audio_VoiceIsPaused(Audio_FindVoice(id));
    for (AudioVoice* v : s_voices)
        if (v->soundId == id && Audio_VoiceIsPaused(v)) return true;
    return false;
}
