// The audio engine: the sounds a game plays (asset sounds, buffer sounds, play queues, streams), the voices
// that play them on the sound interface's sources, emitters and the listener, audio groups, recording, the
// per-frame audio tick and the async events it posts.
//
// Ids (`SoundId`): 0 .. asset count - 1 asset sounds in SOND order; 100000 + slot buffer sounds; 200000 +
// slot play queues; 300000 + slot streams; 400001 upwards voices (one play each, never reused). An operation
// that takes either kind treats an id at or above 400000 as a voice and a lower one as a sound, meaning every
// voice that plays it.
//
// Switches: every operation first tests `-noaudio` and the engine flag (bit 2 of the game's option flags);
// with either off it does nothing and gives its neutral value. Voice i always plays on source i. Stops are
// soft unless asked otherwise: the voice is silenced at once and its source stopped by the second tick after.
//
// Everything here runs on the main thread, except Audio_PrepareSound, which the audio group load thread also
// runs for its group's sounds, and the Ogg stream and sync threads (AudioOgg.h), which read the sound records
// of what they play. Times are microseconds of the sound layer's clock (AL_Now).
#pragma once
#include "audio/AL.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct AudioVoice;
struct AudioEmitter;

constexpr int32_t AUDIO_BUFFER_SOUND_BASE = 100000;
constexpr int32_t AUDIO_QUEUE_BASE = 200000;
constexpr int32_t AUDIO_STREAM_BASE = 300000;
constexpr int32_t AUDIO_VOICE_BASE = 400000;

// The slot of an id in the table that starts at base; -1 below the base. In 64 bits: the id is whatever 32-bit value a
// script passed, and the subtraction must not overflow.
inline int32_t Audio_SlotOf(int32_t id, int32_t base) { return int64_t(id) < base ? -1 : int32_t(int64_t(id) - base); }
inline bool Audio_IsQueueId(int32_t id) { return id >= AUDIO_QUEUE_BASE && id < AUDIO_STREAM_BASE; }

struct AudioSound {
    std::string fileName;          // assets: the SOND file name; streams: the file's full path
    std::atomic<float> gain{1.0f}; // a sync group's thread reads it while mixing
    float pitch = 1.0f;
    const uint8_t* data = nullptr; // the AUDO entry: u32 byte count, then the bytes (null: not bound)
    int32_t bufferId = -1;         // buffer sounds: the binary buffer the bytes came from
    int32_t audoIndex = 0;
    int32_t alBuffer = -1; // above 0: an AL buffer
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    int64_t fadeStart = 0;
    int64_t fadeEnd = 0;           // 0: no fade
    bool streamed = false;         // played from its own file
    bool compressed = false;       // Ogg bytes held in memory, decoded while playing
    bool decompressOnLoad = false; // Ogg bytes decoded whole when prepared
    bool destroyed = false;        // a stream given up by audio_destroy_stream
    const uint8_t* compressedData = nullptr;
    uint32_t compressedSize = 0;
    std::string resolvedPath; // streamed sounds: the file found in the bundle (empty until found)
    float length = 0.0f;      // seconds; -1 for assets until first asked
    int32_t sampleRate = 0;
    int32_t channels = 1;
    int64_t frameCount = 0;
    float startOffset = 0.0f; // seconds where the next play starts
    int32_t group = 0;
    int32_t queueFormat = 0;   // play queues: 1 buffer_u8, 4 buffer_s16
    int32_t queueChannels = 0; // play queues: 0 mono, 1 stereo, 2 3D
    AudioVoice* queueVoice = nullptr;
    bool singleVoice = false; // play queues: every play reuses the one voice

    bool StreamPlayed() const { return streamed || compressed; }
};

struct AudioVoice {
    bool loop = false;
    bool active = false;
    int32_t stopping = 0; // 1..3 while a soft stop runs
    bool streamPlayed = false;
    bool stopRequested = false;
    int32_t source = -1; // index into the source pool (voice i uses source i)
    int32_t playId = 0;
    int32_t soundId = -1;
    float priority = 1.0f;
    float pitch = 1.0f;
    float gain = 1.0f;
    int32_t streamGroup = -1;
    uint32_t listenerMask = 1;
    float fadeStartGain = 0.0f;
    float fadeTargetGain = 0.0f;
    int64_t fadeStart = 0;
    int64_t fadeEnd = 0;
    AudioEmitter* emitter = nullptr;
};

struct AudioEmitter {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    bool active = false;
    float falloffRef = 100.0f;
    float falloffMax = 100000.0f;
    float falloffFactor = 1.0f;
    float gain = 1.0f;
    float pitch = 1.0f;
    uint32_t listenerMask = 1;
    std::vector<AudioVoice*> voices;
};

struct AudioListener {
    float x = 0, y = 0, z = 0;
    float vx = 0, vy = 0, vz = 0;
    float lookX = 0, lookY = 0, lookZ = -1;
    float upX = 0, upY = 0, upZ = 1;
    float gain = 1.0f;
};

// ---- switches and settings ----
void Audio_SetNoAudio(bool off); // the command line's -noaudio
bool Audio_NoAudio();
void Audio_SetEngineFlag(bool on); // from the game's options
bool Audio_EngineFlag();
bool Audio_Active(); // engine flag set and -noaudio clear
int64_t Audio_Now();
int64_t Audio_TickTime();

// ---- loading and start-up ----
bool Audio_Load(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize);
// A reader that refuses its data (false) leaves the reason here.
const std::string& Audio_LoadError();
bool Audio_WAVs(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize, int32_t group);
void Audio_Init();
// The engine's part of Audio_Init over the context that is current (tests make their own).
void Audio_InitEngine();
void Audio_PrepareSounds();
void Audio_PrepareSound(AudioSound* sound, int32_t group);
void Audio_Shutdown();
// Forgets every table and setting (between games in one process, tests).
void Audio_Reset();

// ---- lookups ----
AudioSound* Audio_GetSound(int32_t id);
int32_t Audio_GetAssetCount();
std::string Audio_GetName(int32_t id);
int32_t Audio_FindSoundByName(const char* name);
int32_t Audio_GetSoundCount();
const char* Audio_GetSoundName(int32_t index);
bool Audio_Exists(int32_t id);
int32_t Audio_GetType(int32_t id);
int32_t Audio_IsEnabled();
ALenum Audio_CheckALError(const char* text);
// The id the records are kept under (asset index, 100000 + slot ...), -1 when not in a table.
int32_t Audio_IdOfSound(const AudioSound* sound);

// ---- voices (AudioVoice.cpp) ----
void Audio_CreateSources(int32_t count);
void Audio_DestroySources();
void Audio_SetChannelCount(int32_t count);
int32_t Audio_GetChannelCount();
int32_t Audio_GetSourceCount();
ALuint Audio_SourceName(int32_t index);
std::vector<AudioVoice*>& Audio_Voices();
AudioVoice* Audio_FindVoice(int32_t playId);
AudioVoice* Audio_FindVoiceOfSound(int32_t soundId);
AudioVoice* Audio_AllocVoice(int32_t soundId, float priority);
int32_t Audio_NextPlayId(); // takes the next play id
// The sound a play names, or null after printing why: no such sound (*missing set) or its group not loaded.
AudioSound* Audio_SoundToPlay(int32_t id, bool* missing);
int32_t Audio_PlaySound(int32_t id, float priority, bool loop);
int32_t Audio_PlaySoundAt(int32_t id, float x, float y, float z, float ref, float max, float factor, bool loop,
                          float priority);
bool Audio_StartVoice(AudioSound* sound, AudioVoice* voice);
void Audio_StopVoice(AudioVoice* voice, bool hard);
void Audio_StopSound(int32_t id);
void Audio_HardStopSound(int32_t soundId);
void Audio_StopAll(bool hard);
void Audio_FreeVoice(AudioVoice* voice);
void Audio_PauseVoice(AudioVoice* voice);
void Audio_ResumeVoice(AudioVoice* voice);
void Audio_PauseSound(int32_t id);
void Audio_ResumeSound(int32_t id);
void Audio_PauseAll();
void Audio_ResumeAll();
bool Audio_VoiceIsPlaying(const AudioVoice* voice);
bool Audio_VoiceIsPaused(const AudioVoice* voice);
bool Audio_IsPlaying(int32_t id);
bool Audio_IsPaused(int32_t id);

// ---- gain, pitch, fades, positions (AudioGain.cpp) ----
void Audio_SoundGain(int32_t id, float gain, int32_t milliseconds);
void Audio_VoiceGain(AudioVoice* voice, float gain, int32_t milliseconds);
float Audio_GetSoundGain(int32_t soundId);
void Audio_ApplyVoiceGain(AudioVoice* voice);
void Audio_ApplySoundGain(int32_t soundId);
float Audio_EffectiveGain(const AudioVoice* voice);
float Audio_GetGain(int32_t id);
void Audio_SetPitch(int32_t id, float pitch);
float Audio_GetPitch(int32_t id);
float Audio_GetTrackPos(int32_t id);
void Audio_SetTrackPos(int32_t id, float seconds);
float Audio_GetLength(int32_t id);
// One step of a fade at time `now`: the gain it gives (end time cleared when passed).
float Audio_AdvanceFade(float gain, float& startGain, float& targetGain, int64_t& start, int64_t& end, int64_t now);
void Audio_UpdateFades(int64_t now);

// ---- emitters and the listener (AudioEmitter.cpp) ----
int32_t Audio_EmitterCreate();
void Audio_EmitterFree(int32_t e);
bool Audio_EmitterExists(int32_t e);
AudioEmitter* Audio_GetEmitter(int32_t e);
void Audio_EmitterPosition(int32_t e, float x, float y, float z);
void Audio_EmitterVelocity(int32_t e, float x, float y, float z);
void Audio_EmitterGain(int32_t e, float gain);
void Audio_EmitterPitch(int32_t e, float pitch);
void Audio_EmitterFalloff(int32_t e, float ref, float max, float factor);
uint32_t Audio_EmitterGetListenerMask(int32_t e);
void Audio_EmitterSetListenerMask(int32_t e, uint32_t mask);
int32_t Audio_EmitterCount();
int32_t Audio_PlaySoundOn(int32_t e, int32_t id, bool loop, float priority);
void Audio_EmitterAddVoice(AudioEmitter* emitter, AudioVoice* voice);
void Audio_EmitterRemoveVoice(AudioEmitter* emitter, AudioVoice* voice);
void Audio_UpdateEmitters();
void Audio_ClearEmitters();
void Audio_SetFalloffModel(int32_t model);
int32_t Audio_GetFalloffModel();
ALenum Audio_GetFalloffModelAL();
AudioListener* Audio_Listener();
void Audio_CreateListener();
void AudioListener_Push();
void Audio_SetMasterGain(int32_t index, float gain);
float Audio_GetMasterGain(int32_t index);
int32_t Audio_ListenerGetData(int32_t index);
int32_t Audio_GetListenerInfo(int32_t index);
uint32_t Audio_GetListenerMask();
void Audio_SetListenerMask(uint32_t mask);
uint32_t Audio_GetVoiceListenerMask(int32_t id);
void Audio_SetVoiceListenerMask(int32_t id, uint32_t mask);

// ---- audio groups (AudioGroup.cpp) ----
bool AudioGroup_Load(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize,
                     std::string* error);
bool AudioGroup_TableExists();
int32_t AudioGroup_Count();
void AudioGroup_FillSoundLists();
bool AudioGroup_LoadFile(int32_t g);
int32_t AudioGroup_GetProgress(int32_t g);
void AudioGroup_PostLoaded();
bool AudioGroup_Unload(int32_t g);
bool AudioGroup_IsLoaded(int32_t g);
std::string AudioGroup_GetName(int32_t g);
bool AudioGroup_IsUnused(int32_t g);
void Audio_GroupStopAll(int32_t g);
void Audio_GroupSetGain(int32_t g, float gain, int32_t milliseconds);
void AudioGroup_FreeTable();
// Waits for every group load thread (shutdown, tests).
void AudioGroup_JoinLoads();

// ---- buffer sounds and play queues (AudioQueue.cpp) ----
int32_t Audio_CreateBufferSound(int32_t buffer, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels);
int32_t Audio_FreeBufferSound(int32_t id);
int32_t Audio_CreatePlayQueue(int32_t format, int32_t rate, int32_t channels);
int32_t Audio_QueueSound(int32_t queueId, int32_t buffer, int32_t offset, int32_t length);
int32_t Audio_FreePlayQueue(int32_t queueId);
void Audio_ReportQueueBuffers(AudioVoice* voice, int32_t queueId, int32_t shutdown);
void Audio_ReportAllQueues();
std::vector<AudioSound*>& Audio_BufferSounds();
std::vector<AudioSound*>& Audio_PlayQueues();
std::vector<AudioSound*>& Audio_Streams();
void Audio_FreeSoundTables();
// Deletes a record and its AL buffer.
void Audio_DeleteSound(AudioSound* sound);

// ---- streams and sync groups (AudioStream.cpp) ----
int32_t Audio_CreateStream(const char* name);
int32_t Audio_DestroyStream(int32_t id);
int32_t Audio_CreateSyncGroup(bool looping);
void Audio_DestroySyncGroup(int32_t g);
int32_t Audio_PlayInSyncGroup(int32_t g, int32_t id);
void Audio_StartSyncGroup(int32_t g);
void Audio_PauseSyncGroup(int32_t g);
void Audio_ResumeSyncGroup(int32_t g);
void Audio_StopSyncGroup(int32_t g);
float Audio_SyncGroupGetTrackPos(int32_t g);
bool Audio_SyncGroupIsPlaying(int32_t g);
// The debug overlay's audio pages: each switch sets the overlay's whole flag word (DebugMarkers.h).
void Audio_SyncGroupDebug(int32_t g);
void Audio_Debug(bool on);
// Finds a streamed sound's file in the bundle when not yet found; false when there is none.
bool Audio_ResolveStreamPath(AudioSound* sound);

// ---- recording (AudioRecord.cpp) ----
int32_t Audio_GetRecorderCount();
int32_t Audio_GetRecorderInfo(int32_t d);
int32_t Audio_StartRecording(int32_t d);
int32_t Audio_StopRecording(int32_t r);
void Audio_UpdateRecorders();
void Audio_StopAllRecorders();

// ---- the tick and events (AudioMain.cpp) ----
void Audio_Tick();
void Audio_PostSystemStatus();
void Audio_Suspend();
void Audio_Unsuspend();

// ---- built-ins (AudioBuiltins.cpp) ----
void Audio_RegisterBuiltins();
