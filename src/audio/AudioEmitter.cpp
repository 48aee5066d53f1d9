// Emitters, the listener, the falloff model and listener masks.
#include "audio/AudioEngine.h"
#include "foundation/Async.h"
#include "foundation/Console.h"

#include <algorithm>

namespace {

// Keeps the table of positional emitters, the listener and the falloff and mask settings, and
// feeds them to OpenAL. An emitter id is an index into this table, which owns its records; freed
// ones stay for reuse until Audio_ClearEmitters deletes them. The position and velocity setters
// just write the record, and Audio_UpdateEmitters later copies it to the sources of the attached
// voices. Audio_PlaySoundOn ties a voice to an emitter and sets up its source before starting it.
// The listener has to be created before AudioListener_Push or the master gain calls have an
// effect.
std::vector<AudioEmitter*> s_emitters;
AudioListener* s_listener = nullptr;
int32_t s_falloffModel = 0;
uint32_t s_listenerMask = 1;

// Indexed by falloff model, so model 4 gives AL_LINEAR_DISTANCE_CLAMPED; entry 0 is AL_NONE, no
// attenuation by distance. The range tests in the falloff functions below must follow the table's
// size.
const ALenum kFalloffAL[7] = {0,
                              AL_INVERSE_DISTANCE,
                              AL_INVERSE_DISTANCE_CLAMPED,
                              AL_LINEAR_DISTANCE,
                              AL_LINEAR_DISTANCE_CLAMPED,
                              AL_EXPONENT_DISTANCE,
                              AL_EXPONENT_DISTANCE_CLAMPED};

// The assignment also empties the voice list. The mask comes after it, since the struct's own
// default would replace the current global mask.
void Reinitialise(AudioEmitter* e) {
    *e = AudioEmitter();
    e->listenerMask = s_listenerMask;
}

// True for a slot that holds a record, even that of a freed emitter, so callers that need a live
// one test active too. The range tests must stay ahead of the indexing.
bool Inside(int32_t e) { return e >= 0 && e < int32_t(s_emitters.size()) && s_emitters[size_t(e)]; }

void CheckEmitterError() {
    if (alGetError() != AL_NO_ERROR) DebugConsole->Output("Error updating emitter\n");
}

} // namespace

int32_t Audio_EmitterCreate() {
    if (!Audio_Active()) return -1;
    // Takes the lowest free slot, so the id of a freed emitter is handed out again.
    for (size_t i = 0; i < s_emitters.size(); ++i) {
        if (!s_emitters[i]) {
            s_emitters[i] = new AudioEmitter;
            Reinitialise(s_emitters[i]);
        }
        // A record just made above is inactive as well, so empty and freed slots are both claimed
        // here.
        if (!s_emitters[i]->active) {
            Reinitialise(s_emitters[i]);
            s_emitters[i]->active = true;
            return int32_t(i);
        }
    }
    const size_t slot = s_emitters.size();
    // Grows by eight slots, the spare ones null until claimed. With slots 0 to 7 all in use, slot
    // is 8, the table grows to 16 and slots 9 to 15 wait for later calls.
    s_emitters.resize(slot + 8, nullptr);
    s_emitters[slot] = new AudioEmitter;
    Reinitialise(s_emitters[slot]);
    s_emitters[slot]->active = true;
    return int32_t(slot);
}

void Audio_EmitterFree(int32_t e) {
    if (!Audio_Active() || !Inside(e)) return;
    AudioEmitter* em = s_emitters[size_t(e)];
    // Stops by play id rather than sound id, so the same sound playing elsewhere goes on. Voices
    // already in a soft stop are left to finish it.
    for (AudioVoice* v : em->voices)
        if (v && v->active && v->stopping == 0 && v->source >= 0) Audio_StopSound(v->playId);
    em->active = false;
}

bool Audio_EmitterExists(int32_t e) {
    if (Audio_NoAudio()) return false;
    return Inside(e) && s_emitters[size_t(e)]->active;
}

// May return a freed emitter's record. The pointer survives growth of the table, which moves just
// the pointers, and ends with Audio_ClearEmitters.
AudioEmitter* Audio_GetEmitter(int32_t e) { return Inside(e) ? s_emitters[size_t(e)] : nullptr; }

void Audio_EmitterPosition(int32_t e, float x, float y, float z) {
    if (!Audio_Active() || !Inside(e)) return;
    AudioEmitter* em = s_emitters[size_t(e)];
    em->x = x, em->y = y, em->z = z;
}

void Audio_EmitterVelocity(int32_t e, float x, float y, float z) {
    if (!Audio_Active() || !Inside(e)) return;
    AudioEmitter* em = s_emitters[size_t(e)];
    em->vx = x, em->vy = y, em->vz = z;
}

void Audio_EmitterGain(int32_t e, float gain) {
    // Written as a negated comparison so that NaN is refused along with negative values; the old
    // gain then stays.
    if (!Audio_Active() || !(gain >= 0.0f) || !Inside(e)) return;
    s_emitters[size_t(e)]->gain = gain;
}

void Audio_EmitterPitch(int32_t e, float pitch) {
    if (!Audio_Active() || !(pitch >= 0.0f) || !Inside(e)) return;
    AudioEmitter* em = s_emitters[size_t(e)];
    em->pitch = pitch;
    for (AudioVoice* v : em->voices) {
        if (!v || !v->active || v->stopping != 0 || v->source < 0) continue;
        // The same product as at the start of a play: a sound pitch of 0.5 on an emitter pitch of
        // 2 gives 1.
        if (AudioSound* s = Audio_GetSound(v->soundId))
            alSourcef(Audio_SourceName(v->source), AL_PITCH, s->pitch * pitch);
    }
}

void Audio_EmitterFalloff(int32_t e, float ref, float max, float factor) {
    if (!Audio_Active() || !Inside(e)) return;
    AudioEmitter* em = s_emitters[size_t(e)];
    em->falloffRef = ref;
    em->falloffMax = max;
    em->falloffFactor = factor;
    for (AudioVoice* v : em->voices) {
        if (!v || !Audio_VoiceIsPlaying(v)) continue;
        const ALuint source = Audio_SourceName(v->source);
        alSourcef(source, AL_MAX_DISTANCE, max);
        alSourcef(source, AL_REFERENCE_DISTANCE, ref);
        alSourcef(source, AL_ROLLOFF_FACTOR, factor);
        CheckEmitterError();
    }
}

uint32_t Audio_EmitterGetListenerMask(int32_t e) { return Inside(e) ? s_emitters[size_t(e)]->listenerMask : 1; }

// A voice copies the mask when it is attached, so a change here reaches later plays and not the
// voices already attached.
void Audio_EmitterSetListenerMask(int32_t e, uint32_t mask) {
    if (Inside(e)) s_emitters[size_t(e)]->listenerMask = mask;
}

// Counts records, not live emitters: after three creates and one free the result is still 3.
int32_t Audio_EmitterCount() {
    int32_t n = 0;
    for (AudioEmitter* e : s_emitters) n += e != nullptr;
    return n;
}

void Audio_EmitterAddVoice(AudioEmitter* emitter, AudioVoice* voice) {
    // Detaching first keeps the voice in one list at a time, and avoids a second entry when it
    // returns to the same emitter.
    if (voice->emitter) Audio_EmitterRemoveVoice(voice->emitter, voice);
    auto slot = std::find_if(emitter->voices.begin(), emitter->voices.end(),
                             [](const AudioVoice* v) { return !v || !v->active; });
    if (slot != emitter->voices.end())
        *slot = voice;
    else
        emitter->voices.push_back(voice);
    voice->emitter = emitter;
    voice->listenerMask = emitter->listenerMask;
}

void Audio_EmitterRemoveVoice(AudioEmitter* emitter, AudioVoice* voice) {
    // Clears the entry instead of erasing it, so the list keeps its size and Audio_EmitterAddVoice
    // can refill the gap.
    for (AudioVoice*& slot : emitter->voices)
        if (slot == voice) slot = nullptr;
    voice->emitter = nullptr;
}

// Gives the new play id, 0 when the sound can't be played, or -1 when audio is off, the emitter is
// unusable or no voice was free.
int32_t Audio_PlaySoundOn(int32_t e, int32_t id, bool loop, float priority) {
    if (!Audio_Active()) return -1;
    // AL holds an error until it is read, so this clears one left by earlier calls and keeps it
    // from being blamed on this play.
    const ALenum before = alGetError();
    if (before != AL_NO_ERROR) DebugConsole->Output("Error prior to playing sample 2 %d\n", before);
    if (e < 0 || e >= int32_t(s_emitters.size())) return -1;
    AudioEmitter* em = s_emitters[size_t(e)];
    if (!em || !em->active) {
        DebugConsole->Output("Audio_PlaySound Attempting to play sound on inactive emitter %d\n", e);
        return -1;
    }
    bool missing = false;
    AudioSound* sound = Audio_SoundToPlay(id, &missing);
    if (!sound) return 0;
    AudioVoice* v = Audio_AllocVoice(id, priority);
    if (!v) return -1;
    v->playId = Audio_NextPlayId();
    v->soundId = id;
    v->loop = loop;
    v->priority = priority;
    // Gain and fade are reset because a voice record can carry them over from an earlier play.
    v->gain = 1.0f;
    v->fadeEnd = 0;
    Audio_EmitterAddVoice(em, v);
    const ALenum prior = alGetError();
    if (prior != AL_NO_ERROR) DebugConsole->Output("Error prior to playing sample %d\n", prior);
    const ALuint source = Audio_SourceName(v->source);
    // The position is in world coordinates, not relative to the listener; the source may have been
    // set otherwise by its last play.
    alSourcei(source, AL_SOURCE_RELATIVE, 0);
    alSourcef(source, AL_MAX_DISTANCE, em->falloffMax);
    alSourcei(source, AL_DISTANCE_MODEL, Audio_GetFalloffModelAL());
    // Both gains scale the result: a sound at 0.5 on an emitter at 0.5 plays at 0.25.
    alSourcef(source, AL_GAIN, sound->gain * em->gain);
    alSourcef(source, AL_PITCH, em->pitch * sound->pitch);
    alSourcef(source, AL_REFERENCE_DISTANCE, em->falloffRef);
    alSourcef(source, AL_ROLLOFF_FACTOR, em->falloffFactor);
    alSource3f(source, AL_POSITION, em->x, em->y, em->z);
    alSource3f(source, AL_VELOCITY, em->vx, em->vy, em->vz);
    // Started after the source is fully set up, so the first samples already have the right place,
    // gain and pitch.
    Audio_StartVoice(sound, v);
    const ALenum after = alGetError();
    if (after != AL_NO_ERROR) DebugConsole->Output("Error playing sample %d\n", after);
    return v->playId;
}

void Audio_UpdateEmitters() {
    for (AudioEmitter* em : s_emitters) {
        if (!em || !em->active) continue;
        for (AudioVoice*& v : em->voices) {
            if (!v) continue;
            AudioSound* s = Audio_GetSound(v->soundId);
            bool finished = !v->active || !s;
            // A streaming source can report stopped when its queue runs dry, so for stream-played
            // sounds the source state is not taken as the end; the voice's active flag decides.
            if (!finished && !s->StreamPlayed()) {
                // Starts at 0 so that a failed query counts as finished. Paused sources are kept,
                // as they can resume.
                ALint state = 0;
                alGetSourcei(Audio_SourceName(v->source), AL_SOURCE_STATE, &state);
                finished = state != AL_PLAYING && state != AL_PAUSED;
            }
            if (finished) {
                v->active = false;
                v->stopping = 0;
                v->stopRequested = false;
                v->emitter = nullptr;
                // v refers to the list entry itself, so the voice's fields must be reset before
                // this line drops the pointer.
                v = nullptr;
                continue;
            }
            const ALuint source = Audio_SourceName(v->source);
            alSource3f(source, AL_POSITION, em->x, em->y, em->z);
            alSource3f(source, AL_VELOCITY, em->vx, em->vy, em->vz);
            CheckEmitterError();
        }
    }
}

// Deletes the emitters and the listener; the voices in the lists belong to the voice pool and are
// left alone.
void Audio_ClearEmitters() {
    for (AudioEmitter* e : s_emitters) delete e;
    s_emitters.clear();
    delete s_listener;
    s_listener = nullptr;
    s_falloffModel = 0;
    s_listenerMask = 1;
}

// ---- falloff ----

void Audio_SetFalloffModel(int32_t model) {
    if (Audio_NoAudio()) return;
    // Stored before the range test, so Audio_GetFalloffModel returns whatever was last set, and
    // Audio_GetFalloffModelAL has to test the range again.
    s_falloffModel = model;
    if (model >= 0 && model <= 6)
        alDistanceModel(kFalloffAL[model]);
    else
        DebugConsole->Output("Attempting to set audio falloff to unknown model\n");
}

int32_t Audio_GetFalloffModel() { return s_falloffModel; }

ALenum Audio_GetFalloffModelAL() {
    if (s_falloffModel >= 0 && s_falloffModel <= 6) return kFalloffAL[s_falloffModel];
    DebugConsole->Output("Audio falloff is an unknown model\n");
    return -1;
}

// ---- the listener ----

AudioListener* Audio_Listener() { return s_listener; }

void Audio_CreateListener() {
    if (!s_listener) s_listener = new AudioListener;
}

void AudioListener_Push() {
    // AL calls need a current context to act on.
    if (!s_listener || !alcGetCurrentContext()) return;
    const AudioListener& l = *s_listener;
    alListener3f(AL_POSITION, l.x, l.y, l.z);
    // Errors are read after each call because AL keeps just the first one until read; a single
    // check at the end couldn't name the call that failed.
    if (ALenum e = alGetError()) DebugConsole->Output("Error setting listener position %d\n", e);
    alListener3f(AL_VELOCITY, l.vx, l.vy, l.vz);
    if (ALenum e = alGetError()) DebugConsole->Output("Error setting listener velocity %d\n", e);
    // AL expects the look direction first, then the up vector.
    const float orientation[6] = {l.lookX, l.lookY, l.lookZ, l.upX, l.upY, l.upZ};
    alListenerfv(AL_ORIENTATION, orientation);
    if (ALenum e = alGetError()) DebugConsole->Output("Error setting listener orientation %d\n", e);
}

void Audio_SetMasterGain(int32_t index, float gain) {
    if (!Audio_Active() || index != 0 || !s_listener) return;
    // Negative gains and NaN become silence here, whereas Audio_EmitterGain ignores them.
    if (!(gain >= 0.0f)) gain = 0.0f;
    s_listener->gain = gain;
    alListenerf(AL_GAIN, gain);
}

float Audio_GetMasterGain(int32_t index) {
    if (!Audio_Active() || index != 0 || !s_listener) return 0.0f;
    return s_listener->gain;
}

int32_t Audio_ListenerGetData(int32_t index) {
    if (!Audio_Active() || index != 0 || !s_listener) return -1;
    const AudioListener& l = *s_listener;
    const DSMapPair pairs[] = {{"x", l.x, nullptr},
                               {"y", l.y, nullptr},
                               {"z", l.z, nullptr},
                               {"vx", l.vx, nullptr},
                               {"vy", l.vy, nullptr},
                               {"vz", l.vz, nullptr},
                               {"lookat_x", l.lookX, nullptr},
                               {"lookat_y", l.lookY, nullptr},
                               {"lookat_z", l.lookZ, nullptr},
                               {"up_x", l.upX, nullptr},
                               {"up_y", l.upY, nullptr},
                               {"up_z", l.upZ, nullptr}};
    // The count must match the rows of pairs.
    return DS_MapCreateFromPairs(pairs, 12);
}

int32_t Audio_GetListenerInfo(int32_t index) {
    if (!Audio_Active() || index != 0) return -1;
    const DSMapPair pairs[] = {{"name", 0, "default"}, {"mask", 1, nullptr}, {"index", 0, nullptr}};
    return DS_MapCreateFromPairs(pairs, 3);
}

uint32_t Audio_GetListenerMask() { return s_listenerMask; }
// Becomes the starting mask of emitters created afterwards; existing emitters and voices keep
// theirs.
void Audio_SetListenerMask(uint32_t mask) { s_listenerMask = mask; }

uint32_t Audio_GetVoiceListenerMask(int32_t id) {
    // Ids below the voice base name sounds, which carry no mask, so they get the default of 1.
    if (id < AUDIO_VOICE_BASE) return 1;
    AudioVoice* v = Audio_FindVoice(id);
    return v ? v->listenerMask : 1;
}

void Audio_SetVoiceListenerMask(int32_t id, uint32_t mask) {
    if (!Audio_Active() || id < AUDIO_VOICE_BASE) return;
    if (AudioVoice* v = Audio_FindVoice(id)) {
        v->listenerMask = mask;
        // The source must get the mask too, as the field alone would change nothing in AL.
        alSourceListenerMask(Audio_SourceName(v->source), mask);
    }
}
