// The audio engine's core: switches, the asset sound table and the id space, reading SOND and binding AUDO,
// start-up and sound preparation, the lookups, the audio tick and its events, and shutdown.
#include "audio/AudioEngine.h"
#include "audio/AudioInstall.h"
#include "audio/AudioOgg.h"
#include "audio/ALRecords.h"
#include "audio/ALu.h"
#include "audio/SoundHardware.h"
#include "foundation/Async.h"
#include "foundation/Console.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Holds the engine's switches and the asset sounds, and drives the other audio parts once a tick.
// Loading runs in stages: Audio_Load makes the records, Audio_WAVs points them at their data,
// Audio_InitEngine makes the sources and Audio_PrepareSounds turns data into something playable.
// Audio_GetSound maps an id to its record through consecutive id ranges, and much of the engine
// relies on it. Audio_Shutdown takes everything down in reverse dependency order, with the sound
// records near the end.
bool s_noAudio = false;
bool s_engineFlag = false;
bool s_suspended = false;
bool s_initialised = false; // Audio_Init made the sources
int64_t s_tickTime = 0;

// Owns the records. The index is the sound's id, and a slot is null where the chunk had a zero
// offset. s_names runs parallel and must keep the same size.
std::vector<AudioSound*> s_assets;
std::vector<std::string> s_names;

uint32_t ReadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A zero-terminated text at an offset of the image; false when the offset or the text leaves the image.
bool ImageText(const uint8_t* image, uint32_t imageSize, uint32_t offset, std::string& out) {
    if (offset >= imageSize) return false;
    const void* end = std::memchr(image + offset, 0, imageSize - offset);
    if (!end) return false;
    out.assign(reinterpret_cast<const char*>(image + offset));
    return true;
}

// Text of the latest failure. A successful load does not clear it, so read it just after a reader
// returned false.
std::string s_loadError;

// The attribute lets the compiler check the arguments against the format string.
bool LoadError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns false in every case, so a reader can store the reason and fail in one statement. Text
// beyond 255 characters is cut off.
bool LoadError(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    s_loadError = text;
    return false;
}

} // namespace

// ---- switches ----

void Audio_SetNoAudio(bool off) { s_noAudio = off; }
bool Audio_NoAudio() { return s_noAudio; }
void Audio_SetEngineFlag(bool on) { s_engineFlag = on; }
bool Audio_EngineFlag() { return s_engineFlag; }
// All three conditions are needed: the option switched on, audio not disabled, and the sources
// made by Audio_InitEngine.
bool Audio_Active() { return s_engineFlag && !s_noAudio && s_initialised; }
int64_t Audio_Now() { return AL_Now(); }
int64_t Audio_TickTime() { return s_tickTime; }

// ---- loading ----

const std::string& Audio_LoadError() { return s_loadError; }

bool Audio_Load(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize) {
    SilentConsole->Output("Audio_Load()\n");
    if (size < 4) return LoadError("SOND chunk is too short for its count");
    const uint32_t count = ReadLE32(payload);
    // Dividing the room instead of multiplying the count avoids a 32-bit overflow: a count of
    // 0x40000001 times 4 would wrap to 4.
    if (count > (size - 4) / 4)
        return LoadError("SOND chunk lists %u sounds but has room for %u", count, (size - 4) / 4);
    for (AudioSound* s : s_assets) delete s;
    // Every slot starts out null, so a return in the middle of the loop leaves a table that can
    // still be looked up and deleted.
    s_assets.assign(count, nullptr);
    s_names.assign(count, std::string());
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = ReadLE32(payload + 4 + 4 * i);
        if (offset == 0) continue;
        // The last field read below starts at byte 32 and takes 4 bytes, hence 36. Checking the
        // offset first keeps the subtraction from wrapping.
        if (offset > imageSize || imageSize - offset < 36) return LoadError("SOND entry %u lies outside the file", i);
        const uint8_t* e = image + offset;
        std::string name, file;
        if (!ImageText(image, imageSize, ReadLE32(e), name))
            return LoadError("SOND entry %u: its name lies outside the file", i);
        if (!ImageText(image, imageSize, ReadLE32(e + 12), file))
            return LoadError("SOND entry %u: its file name lies outside the file", i);
        const int32_t kind = int32_t(ReadLE32(e + 4));
        float volume;
        // Copies the bits into a float, as the address may be unaligned for one.
        std::memcpy(&volume, e + 20, 4);
        auto* s = new AudioSound;
        s->fileName = file;
        s->gain = volume >= 0.0f ? volume : 0.0f; // NaN and negative volumes become silence
        s->group = int32_t(ReadLE32(e + 28));
        s->audoIndex = int32_t(ReadLE32(e + 32));
        // Below 100, a positive kind sets both flags and 0 or a negative one sets neither. A kind
        // with no branch here, such as 101, keeps the record's default flags.
        if (kind < 100) {
            s->streamed = s->compressed = kind > 0;
        } else if (kind == 100) {
            s->streamed = s->compressed = true;
        } else if (kind == 102) {
            s->compressed = true;
        } else if (kind == 103) {
            s->decompressOnLoad = true;
        }
        s->alBuffer = 0;
        // Marks the length as not measured yet; Audio_GetLength fills it in on request.
        s->length = -1.0f;
        s_assets[i] = s;
        s_names[i] = name;
    }
    return true;
}

// Binds the sounds of one group to their bytes without copying them, so the image must outlive the
// binding. The game file comes in with group 0, a group file with its own number.
bool Audio_WAVs(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize, int32_t group) {
    SilentConsole->Output("Audio_WAVs()\n");
    if (size < 4) return LoadError("AUDO chunk is too short for its count");
    const uint32_t count = ReadLE32(payload);
    const uint32_t room = (size - 4) / 4;
    for (size_t i = 0; i < s_assets.size(); ++i) {
        AudioSound* s = s_assets[i];
        if (!s) continue;
        // Without a group table every sound belongs to group 0, whatever its record says.
        if (!AudioGroup_TableExists()) s->group = 0;
        if (s->group != group) continue;
        // Cleared first, so a sound whose entry offset is zero ends up without data instead of
        // keeping an old pointer.
        s->data = nullptr;
        // The negative test comes before the casts, and the index must lie within both the
        // declared count and the entries that fit in the payload.
        if (s->audoIndex < 0 || uint32_t(s->audoIndex) >= count || uint32_t(s->audoIndex) >= room)
            return LoadError("sound %s: its data index %d is not in the AUDO chunk (%u entries)", s_names[i].c_str(),
                             s->audoIndex, count < room ? count : room);
        const uint32_t offset = ReadLE32(payload + 4 + 4 * uint32_t(s->audoIndex));
        if (offset == 0) continue;
        // An entry is a 4-byte length followed by that many bytes. At offset 100 of a 200-byte
        // image the length may be at most 96. The order of the tests keeps the length read itself
        // inside the image.
        if (offset > imageSize || imageSize - offset < 4 || ReadLE32(image + offset) > imageSize - offset - 4)
            return LoadError("sound %s: its AUDO entry runs past the end of the file", s_names[i].c_str());
        s->data = image + offset;
    }
    return true;
}

void Audio_Init() {
    // Comes first because Audio_InitEngine gives up when there is no current context.
    Audio_EnsureHardware(s_noAudio);
    Audio_InitEngine();
}

void Audio_InitEngine() {
    if (s_noAudio) {
        // Clearing the flag makes Audio_IsEnabled report 0 as well.
        s_engineFlag = false;
        return;
    }
    if (!alcGetCurrentContext()) {
        // No context could be made: every AL call would do nothing, so the engine stays off.
        DebugConsole->Output("Audio: no sound context, the audio engine is off\n");
        s_engineFlag = false;
        return;
    }
    if (!s_engineFlag) return;
    Audio_CreateListener();
    Audio_CreateSources(Audio_GetChannelCount() + 1);
    // From here on Audio_Active can be true, so the sources must already exist.
    s_initialised = true;
    alDistanceModel(AL_INVERSE_DISTANCE);
    AudioListener* l = Audio_Listener();
    l->x = l->y = l->z = 0.0f;
    l->lookX = 0.0f, l->lookY = 0.0f, l->lookZ = 1.0f;
    l->upX = 0.0f, l->upY = 1.0f, l->upZ = 0.0f;
    alListener3f(AL_POSITION, 0.0f, 0.0f, 0.0f);
    // OpenAL takes the forward vector first and then the up vector, matching the listener record
    // filled in above.
    const float orientation[6] = {0, 0, 1, 0, 1, 0};
    alListenerfv(AL_ORIENTATION, orientation);
    Audio_CheckALError("Audio_Init");
}

void Audio_PrepareSounds() {
    if (!Audio_Active()) return;
    // The lists are needed before a later AudioGroup_LoadFile, which refuses a group with no
    // sounds listed.
    AudioGroup_FillSoundLists();
    for (AudioSound* s : s_assets)
        if (s) Audio_PrepareSound(s, 0);
}

// Runs on the main path for group 0 and on a worker thread for a loaded group. Sounds of another
// group, or without bound data, are skipped, so the ones waiting for their group file stay
// untouched.
void Audio_PrepareSound(AudioSound* sound, int32_t group) {
    if (s_noAudio || !sound || !sound->data) return;
    if (AudioGroup_TableExists()) {
        if (sound->group != group) return;
    } else {
        sound->group = 0;
    }
    // The data starts with its length in bytes; the sound itself follows.
    const uint32_t bytes = ReadLE32(sound->data);
    const uint8_t* body = sound->data + 4;
    // A streamed sound gets no buffer here.
    if (sound->streamed) {
        sound->resolvedPath.clear();
    } else if (sound->decompressOnLoad) {
        // DecompressOgg is given just the sound, so these two fields are set before the call.
        sound->compressedData = body;
        sound->compressedSize = bytes;
        const ALuint buffer = DecompressOgg(sound);
        sound->alBuffer = int32_t(buffer);
    } else if (sound->compressed) {
        // Points into the file image, which has to stay in memory while the sound can be played.
        sound->compressedData = body;
        sound->compressedSize = bytes;
    } else {
        const ALuint buffer = SoundHardware_BufferFromWAV(body, bytes);
        const ALenum error = alGetError();
        if (buffer != 0 && error == AL_NO_ERROR) {
            sound->alBuffer = int32_t(buffer);
        } else {
            // A buffer may exist even though an error was raised; it is deleted so that it does
            // not leak.
            if (buffer != 0) alDeleteBuffers(1, &buffer);
            DebugConsole->Output("sound %s: its WAV data cannot be played\n",
                                 Audio_GetName(Audio_IdOfSound(sound)).c_str());
        }
    }
}

void Audio_Shutdown() {
    if (s_initialised) {
        Audio_StopAllRecorders();
        Audio_StopAll(true);
        // Streams may still read compressed data from a group's image, so they end before the
        // groups are freed.
        COggAudio::DestroyAll();
        AudioGroup_JoinLoads();
        AudioGroup_FreeTable();
        Audio_ClearEmitters();
        Audio_DestroySources();
        s_initialised = false;
    } else {
        // The group table comes from the game file and can exist even though the engine was never
        // started.
        AudioGroup_JoinLoads();
        AudioGroup_FreeTable();
    }
    for (AudioSound* s : s_assets) delete s; // the sources are gone, so every AL buffer can go with its record
    s_assets.clear();
    s_names.clear();
    Audio_FreeSoundTables();
}

void Audio_Reset() {
    Audio_Shutdown();
    s_suspended = false;
    s_tickTime = 0;
}

// ---- lookups ----

AudioSound* Audio_GetSound(int32_t id) {
    // Asset ids start at 0, and buffer sounds, queues and streams follow in ranges of their own. A
    // voice id matches none of them and gives null, so callers go through the voice's soundId
    // first.
    if (id >= 0 && id < int32_t(s_assets.size())) return s_assets[size_t(id)];
    auto slot = [](std::vector<AudioSound*>& table, int32_t index) -> AudioSound* {
        return index >= 0 && index < int32_t(table.size()) ? table[size_t(index)] : nullptr;
    };
    if (id >= AUDIO_BUFFER_SOUND_BASE && id < AUDIO_QUEUE_BASE)
        return slot(Audio_BufferSounds(), id - AUDIO_BUFFER_SOUND_BASE);
    if (id >= AUDIO_QUEUE_BASE && id < AUDIO_STREAM_BASE) return slot(Audio_PlayQueues(), id - AUDIO_QUEUE_BASE);
    if (id >= AUDIO_STREAM_BASE && id < AUDIO_VOICE_BASE) {
        AudioSound* s = slot(Audio_Streams(), id - AUDIO_STREAM_BASE);
        // A stream marked as destroyed can still sit in the table, but is hidden from lookups.
        return s && !s->destroyed ? s : nullptr;
    }
    return nullptr;
}

int32_t Audio_GetAssetCount() { return int32_t(s_assets.size()); }

// The reverse of Audio_GetSound, done by linear search: a buffer sound in slot 3 gives
// AUDIO_BUFFER_SOUND_BASE + 3. The result is -1 when no table holds the record.
int32_t Audio_IdOfSound(const AudioSound* sound) {
    if (!sound) return -1;
    for (size_t i = 0; i < s_assets.size(); ++i)
        if (s_assets[i] == sound) return int32_t(i);
    const std::pair<std::vector<AudioSound*>*, int32_t> tables[] = {{&Audio_BufferSounds(), AUDIO_BUFFER_SOUND_BASE},
                                                                    {&Audio_PlayQueues(), AUDIO_QUEUE_BASE},
                                                                    {&Audio_Streams(), AUDIO_STREAM_BASE}};
    for (const auto& [table, base] : tables)
        for (size_t i = 0; i < table->size(); ++i)
            if ((*table)[i] == sound) return base + int32_t(i);
    return -1;
}

std::string Audio_GetName(int32_t id) {
    // A voice answers with the name of the sound it plays. Buffer sounds, queues and streams have
    // no entry in the names and give the undefined text.
    if (id >= AUDIO_VOICE_BASE && Audio_Active()) {
        AudioVoice* v = Audio_FindVoice(id);
        id = v ? v->soundId : -1;
    }
    // A slot without a record has no name either.
    if (id >= 0 && id < int32_t(s_assets.size()) && s_assets[size_t(id)]) return s_names[size_t(id)];
    return "<undefined>";
}

int32_t Audio_FindSoundByName(const char* name) {
    if (!name) return -1;
    // Searches from the end, so of two sounds with the same name the one with the higher id is
    // found.
    for (size_t i = s_names.size(); i-- > 0;)
        if (s_assets[i] && s_names[i] == name) return int32_t(i);
    return -1;
}

int32_t Audio_GetSoundCount() { return int32_t(s_names.size()); }

const char* Audio_GetSoundName(int32_t index) {
    return index >= 0 && index < int32_t(s_names.size()) ? s_names[size_t(index)].c_str() : "";
}

bool Audio_Exists(int32_t id) {
    if (s_noAudio) return false;
    if (id >= AUDIO_VOICE_BASE) {
        AudioVoice* v = Audio_FindVoice(id);
        // A voice exists for as long as it is playing, so its id stops being valid when it ends.
        return v && Audio_VoiceIsPlaying(v);
    }
    if (id >= AUDIO_QUEUE_BASE) return true;
    return id >= 0 && id < int32_t(s_assets.size()) && s_assets[size_t(id)];
}

int32_t Audio_GetType(int32_t id) {
    if (s_noAudio) return -1;
    AudioSound* s = Audio_GetSound(id);
    if (!s) return -1;
    return s->streamed ? 1 : 0;
}

int32_t Audio_IsEnabled() { return s_engineFlag ? 1 : 0; }

ALenum Audio_CheckALError(const char* text) {
    // Reading the error also clears it in OpenAL, so a second check does not report it again.
    const ALenum code = alGetError();
    if (code != AL_NO_ERROR) {
        if (text)
            DebugConsole->Output("OpenAL error: %d (%s)\n", code, text);
        else
            DebugConsole->Output("OpenAL error: %d\n", code);
    }
    return code;
}

// ---- the tick ----

void Audio_Tick() {
    if (!Audio_Active() || s_suspended) return;
    const int64_t now = Audio_Now();
    if (ALu_LastMixTime() == 0) ALu_SeedLastMixTime(now);
    // One time is taken for the whole tick, so all fades advance to the same moment.
    s_tickTime = now;
    AL_SetTickTime(now);
    AudioGroup_PostLoaded();
    AudioListener_Push();
    // Collects errors left over from before, so they are not blamed on the work below.
    Audio_CheckALError("Audio_Tick Start");
    COggAudio::Update(Audio_Voices());
    // Must come before the voice loop, where Audio_EffectiveGain multiplies by the sounds' updated
    // gains.
    Audio_UpdateFades(now);
    for (AudioVoice* v : Audio_Voices()) {
        if (!v->active) continue;
        if (v->stopping > 0) {
            // Counts ticks: a voice at 1 goes to 2 now and reaches 3 on the next tick, when it is
            // stopped with the second argument true. If it is still active one tick later, the
            // count reaches 4 and goes back to 0, which returns it to normal handling.
            ++v->stopping;
            if (v->stopping == 3)
                Audio_StopVoice(v, true);
            else if (v->stopping == 4 && v->active)
                v->stopping = 0;
            continue;
        }
        if (v->fadeEnd > 0)
            v->gain = Audio_AdvanceFade(v->gain, v->fadeStartGain, v->fadeTargetGain, v->fadeStart, v->fadeEnd, now);
        // Sent every tick, so a change of sound or emitter gain reaches the source without a
        // separate push.
        if (v->source >= 0) alSourcef(Audio_SourceName(v->source), AL_GAIN, Audio_EffectiveGain(v));
    }
    Audio_UpdateEmitters();
    Audio_UpdateRecorders();
    Audio_ReportAllQueues();
    Audio_CheckALError("Audio_Tick End");
}

void Audio_PostSystemStatus() {
    const DSMapPair pairs[] = {{"event_type", 0, "audio_system_status"}, {"status", 0, "available"}};
    Async_PostEvent(DS_MapCreateFromPairs(pairs, 2), 75);
}

void Audio_Suspend() {
    DebugConsole->Output("Suspending Audio...\n");
    // Makes Audio_Tick return early, so fades and events stand still until Audio_Unsuspend.
    s_suspended = true;
    COggAudio::SuspendThreads();
    DebugConsole->Output("Audio Suspended\n");
}

void Audio_Unsuspend() {
    // Without a suspend before it the call does nothing, so the threads are not resumed twice.
    if (s_suspended) {
        s_suspended = false;
        COggAudio::ResumeThreads();
    }
}
