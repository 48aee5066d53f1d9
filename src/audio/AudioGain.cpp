// Gain, pitch, fades, track positions and lengths of sounds and voices.
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/Console.h"

#include <algorithm>
#include <cmath>

namespace {

// Works out how loud, how fast and where in its data a sound plays. Ids from AUDIO_VOICE_BASE up
// name a voice and lower ids name a sound, so the public setters and getters branch on that first.
// A gain change with zero milliseconds is stored and pushed to OpenAL at once; otherwise a fade is
// recorded, with its times on the Audio_Now clock. Audio_UpdateFades steps the fades of sounds,
// while the audio tick steps those of voices. The level heard is the product of sound, voice and
// emitter gain.
ALuint SourceOf(const AudioVoice* v) { return Audio_SourceName(v->source); }

// Starts from the current gain, so a fade that replaces a half-finished one goes on without a
// jump. Milliseconds are widened to 64 bits before the multiplication: 3,000,000 ms gives
// 3,000,000,000 clock units, more than an int32_t holds.
void StartFade(float current, float target, int32_t milliseconds, float& startGain, float& targetGain, int64_t& start,
               int64_t& end) {
    const int64_t now = Audio_Now();
    targetGain = target;
    startGain = current;
    start = now;
    end = now + int64_t(milliseconds) * 1000;
    // A negative time gives an end already passed (the next tick sets the target); an end of 0 would mean no
    // fade at all.
    if (end == 0) end = -1;
}

} // namespace

// Interpolates linearly between the two gains. A fade from 1.0 to 0.0 with start 1000 and end 5000
// gives f = 0.25 at time 2000, so the result is 0.75. Once the end has passed it returns the exact
// target and zeroes end, which marks the fade as finished for the callers.
float Audio_AdvanceFade(float gain, float& startGain, float& targetGain, int64_t& start, int64_t& end, int64_t now) {
    if (end == 0) return gain;
    // The test end <= start also catches fades of negative length and keeps the division below
    // from dividing by zero.
    if (now > end || end <= start) {
        end = 0;
        return targetGain;
    }
    const double f = double(std::min(now, end) - start) / double(end - start);
    return float(startGain + f * (double(targetGain) - double(startGain)));
}

// Changes just the stored gains of sounds. The tick calls it before its voice loop, which then
// sends the new products to the sources.
void Audio_UpdateFades(int64_t now) {
    auto fadeTable = [now](AudioSound* s) {
        if (s && s->fadeEnd != 0)
            s->gain = Audio_AdvanceFade(s->gain, s->fadeStartGain, s->fadeTargetGain, s->fadeStart, s->fadeEnd, now);
    };
    for (int32_t i = 0; i < Audio_GetAssetCount(); ++i) fadeTable(Audio_GetSound(i));
    for (AudioSound* s : Audio_BufferSounds()) fadeTable(s);
    for (AudioSound* s : Audio_PlayQueues()) fadeTable(s);
}

// Falls back to 1.0, the neutral factor, because Audio_EffectiveGain multiplies by the result.
// Audio_GetGain reports 0 for an unknown id instead.
float Audio_GetSoundGain(int32_t soundId) {
    if (Audio_NoAudio()) return 1.0f;
    AudioSound* s = Audio_GetSound(soundId);
    return s ? s->gain.load() : 1.0f;
}

// With a sound gain of 0.5, a voice gain of 0.8 and an emitter gain of 0.5, the source gets 0.2.
float Audio_EffectiveGain(const AudioVoice* voice) {
    float g = Audio_GetSoundGain(voice->soundId) * voice->gain;
    if (voice->emitter) g *= voice->emitter->gain;
    return g;
}

void Audio_ApplyVoiceGain(AudioVoice* voice) {
    // Source index 0 is valid; a negative one means the voice holds no source. Voices on their way
    // to stopping are left alone.
    if (voice && voice->active && voice->stopping == 0 && voice->source >= 0)
        alSourcef(SourceOf(voice), AL_GAIN, Audio_EffectiveGain(voice));
}

void Audio_ApplySoundGain(int32_t soundId) {
    for (AudioVoice* v : Audio_Voices())
        if (v->soundId == soundId) Audio_ApplyVoiceGain(v);
}

void Audio_SoundGain(int32_t id, float gain, int32_t milliseconds) {
    if (!Audio_Active()) return;
    // Written as a negated comparison so that NaN, which fails every comparison, becomes 0 along
    // with negative gains.
    if (!(gain >= 0.0f)) gain = 0.0f;
    if (id >= AUDIO_VOICE_BASE) {
        if (AudioVoice* v = Audio_FindVoice(id)) Audio_VoiceGain(v, gain, milliseconds);
        return;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) return;
    if (milliseconds != 0) {
        StartFade(s->gain, gain, milliseconds, s->fadeStartGain, s->fadeTargetGain, s->fadeStart, s->fadeEnd);
        return;
    }
    // A running fade must be cancelled even when the gain already matches, or the next tick would
    // move it on towards the old target.
    if (gain != s->gain || s->fadeEnd != 0) {
        s->gain = gain;
        s->fadeEnd = 0;
        Audio_ApplySoundGain(id);
    }
}

void Audio_VoiceGain(AudioVoice* voice, float gain, int32_t milliseconds) {
    if (Audio_NoAudio() || !voice) return;
    if (!(gain >= 0.0f)) gain = 0.0f;
    if (milliseconds != 0) {
        StartFade(voice->gain, gain, milliseconds, voice->fadeStartGain, voice->fadeTargetGain, voice->fadeStart,
                  voice->fadeEnd);
        return;
    }
    if (gain != voice->gain || voice->fadeEnd != 0) {
        voice->gain = gain;
        voice->fadeEnd = 0;
        Audio_ApplyVoiceGain(voice);
    }
}

// Reports the voice's or sound's own factor, not the product that Audio_EffectiveGain computes.
float Audio_GetGain(int32_t id) {
    if (!Audio_Active()) return 0.0f;
    if (id >= AUDIO_VOICE_BASE) {
        AudioVoice* v = Audio_FindVoice(id);
        return v ? v->gain : 0.0f;
    }
    AudioSound* s = Audio_GetSound(id);
    return s ? s->gain.load() : 0.0f;
}

void Audio_SetPitch(int32_t id, float pitch) {
    if (!Audio_Active()) return;
    // NaN is replaced first, because std::clamp would pass it through.
    pitch = std::isnan(pitch) ? 1.0f : std::clamp(pitch, 0.0039f, 256.0f);
    if (id >= AUDIO_VOICE_BASE) {
        if (AudioVoice* v = Audio_FindVoice(id)) {
            v->pitch = pitch;
            if (v->source >= 0) alSourcef(SourceOf(v), AL_PITCH, pitch);
        }
        return;
    }
    if (AudioSound* s = Audio_GetSound(id)) s->pitch = pitch;
    // Voices already playing the sound are updated too. On an emitter the two pitches multiply:
    // 2.0 on the sound and 0.5 on the emitter play at 1.0.
    for (AudioVoice* v : Audio_Voices())
        if (v->soundId == id && v->active && v->stopping == 0)
            alSourcef(SourceOf(v), AL_PITCH, v->emitter ? pitch * v->emitter->pitch : pitch);
}

float Audio_GetPitch(int32_t id) {
    if (!Audio_Active()) return 1.0f;
    if (id >= AUDIO_VOICE_BASE) {
        AudioVoice* v = Audio_FindVoice(id);
        return v ? v->pitch : 1.0f;
    }
    AudioSound* s = Audio_GetSound(id);
    return s ? s->pitch : 1.0f;
}

// For a voice or a queue this is the playing position; for another sound id it is the offset set
// through Audio_SetTrackPos. Queue ids are tested before the plain id >= 0 case, which would
// otherwise swallow them.
float Audio_GetTrackPos(int32_t id) {
    if (!Audio_Active()) return 0.0f;
    AudioVoice* v = nullptr;
    if (id >= AUDIO_VOICE_BASE) {
        v = Audio_FindVoice(id);
    } else if (Audio_IsQueueId(id)) {
        v = Audio_FindVoiceOfSound(id);
    } else if (id >= 0) {
        AudioSound* s = Audio_GetSound(id);
        return s ? s->startOffset : 0.0f;
    } else {
        return 0.0f;
    }
    AudioSound* s = v ? Audio_GetSound(v->soundId) : nullptr;
    if (!v || !s) return 0.0f;
    const ALuint source = SourceOf(v);
    // A voice that is not streamed can ask OpenAL directly. A streamed one must add up the buffers
    // already played, as done below.
    if (!v->streamPlayed) {
        float seconds = 0.0f;
        alGetSourcef(source, AL_SEC_OFFSET, &seconds);
        return seconds;
    }
    if (v->stopRequested) return 0.0f;
    if (s->sampleRate < 1) Ogg_ReadSoundInfo(s);
    ALint sampleOffset = 0;
    alGetSourcei(source, AL_SAMPLE_OFFSET, &sampleOffset);
    Audio_CheckALError("Audio_GetTrackPos");
    int32_t refills = 0;
    float requested = 0.0f;
    if (!COggAudio::ChannelPosition(v->source, &refills, &requested) || s->sampleRate < 1) return 0.0f;
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    // Streams of more than two channels play mixed down to stereo: a buffer holds frames of the output layout.
    const int outChannels = s->channels == 1 ? 1 : 2;
    // Gives 8192 frames for mono and 4096 otherwise. Ten finished buffers of a stereo sound at
    // 44100 Hz make 40960 frames, about 0.93 seconds, before the sample offset and the requested
    // start are added.
    const int framesPerBuffer = 16384 / (2 * outChannels);
    float position =
        float(double(int64_t(refills + processed) * framesPerBuffer + sampleOffset) / s->sampleRate) + requested;
    // The buffer count keeps growing across loops: 12.5 seconds into a looping 10-second sound
    // becomes 2.5, while a voice that does not loop is held at 10.
    if (s->length > 0.0f && position > s->length) position = v->loop ? std::fmod(position, s->length) : s->length;
    return position;
}

void Audio_SetTrackPos(int32_t id, float seconds) {
    if (!Audio_Active()) return;
    if (!(seconds >= 0.0f)) seconds = 0.0f;
    if (id < AUDIO_VOICE_BASE) {
        if (Audio_IsQueueId(id)) {
            DebugConsole->Output("Error: audio_sound_set_track_position not supported on sound queues.\n");
            return;
        }
        if (id < 0) return;
        AudioSound* s = Audio_GetSound(id);
        // Sets where the sound starts, without moving voices already playing. An unknown length is
        // -1, so in that case no offset is accepted.
        if (s && seconds < Audio_GetLength(id)) s->startOffset = seconds;
        return;
    }
    AudioVoice* v = Audio_FindVoice(id);
    if (!v) return;
    if (v->streamPlayed) {
        COggAudio::SetTrackPosition(v->source, seconds);
    } else if (Audio_VoiceIsPlaying(v)) {
        alSourcef(SourceOf(v), AL_SEC_OFFSET, seconds);
        Audio_CheckALError("Set track position failed");
    }
}

// The length is worked out on first request and kept in the sound's record. A voice id is first
// turned into the id of its sound; -1 means unknown.
float Audio_GetLength(int32_t id) {
    if (!Audio_Active()) return -1.0f;
    if (id >= AUDIO_VOICE_BASE) {
        AudioVoice* v = Audio_FindVoice(id);
        if (!v) return -1.0f;
        id = v->soundId;
    }
    AudioSound* s = Audio_GetSound(id);
    if (!s) return -1.0f;
    if (!(s->length > 0.0f)) {
        if (s->StreamPlayed()) {
            Ogg_ReadSoundInfo(s);
        } else if (s->alBuffer > 0) {
            ALint size = 0, bits = 0, channels = 0, frequency = 0;
            alGetBufferi(ALuint(s->alBuffer), AL_SIZE, &size);
            alGetBufferi(ALuint(s->alBuffer), AL_BITS, &bits);
            alGetBufferi(ALuint(s->alBuffer), AL_CHANNELS, &channels);
            alGetBufferi(ALuint(s->alBuffer), AL_FREQUENCY, &frequency);
            // Rejecting fewer than 8 bits matters because bits / 8 is a divisor below.
            if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
            // Bytes become frames, then seconds: 176400 bytes of 16-bit stereo at 44100 Hz are
            // 44100 frames, so 1.0 second.
            s->length = float(uint32_t(uint32_t(size) / uint32_t(channels) / uint32_t(bits / 8))) / float(frequency);
        }
    }
    return s->length;
}
