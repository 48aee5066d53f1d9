// Streams (sounds made at run time from an Ogg file), the sync groups' engine side and the audio debug
// switches.
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/Console.h"
#include "foundation/DebugMarkers.h"
#include "foundation/FileLayer.h"

// Creates and destroys sounds that are decoded from a file while they play, and forwards sync
// group calls to COggAudio. Audio_CreateStream records the path it found; before a play,
// Audio_ResolveStreamPath looks in the bundle for a streamed sound that has no path yet and stores
// the answer only if the file exists, so a failed search is tried again next time. Sync group
// tracks bypass the voice table and go straight to the Ogg mixer.
bool Audio_ResolveStreamPath(AudioSound* sound) {
    if (!sound) return false;
    if (!sound->resolvedPath.empty()) return true;
    std::string path;
    LoadSave_GetBundleFileName(path, sound->fileName.c_str());
    if (!path.empty() && LoadSave_FileExistsUTF8(path.c_str())) sound->resolvedPath = path;
    return !sound->resolvedPath.empty();
}

int32_t Audio_CreateStream(const char* name) {
    std::string path;
    // A saved file wins over a bundled one of the same name.
    if (name && LoadSave_SaveFileExists(name))
        LoadSave_GetSaveFileName(path, name);
    else if (name && LoadSave_BundleFileExists(name))
        LoadSave_GetBundleFileName(path, name);
    if (path.empty()) {
        DebugConsole->Output("audio_create_stream : could not file file '%s'\n", name ? name : "");
        return -1;
    }
    auto& streams = Audio_Streams();
    size_t slot = 0;
    while (slot < streams.size() && streams[slot]) ++slot;
    if (slot == streams.size()) streams.push_back(nullptr);
    auto* s = new AudioSound;
    s->fileName = path;
    // Set at once, so Audio_ResolveStreamPath returns early and does not search the bundle for a
    // path that may lie in the save area.
    s->resolvedPath = path;
    s->streamed = true;
    s->compressed = true;
    s->alBuffer = 0;
    streams[slot] = s;
    const int32_t id = AUDIO_STREAM_BASE + int32_t(slot);
    DebugConsole->Output("create stream %d\n", id);
    return id;
}

int32_t Audio_DestroyStream(int32_t id) {
    if (id < AUDIO_STREAM_BASE || id >= AUDIO_VOICE_BASE) {
        DebugConsole->Output("audio_destroy_stream : Invalid stream id: %d\n", id);
        return -1;
    }
    auto& streams = Audio_Streams();
    const size_t slot = size_t(id - AUDIO_STREAM_BASE);
    if (slot >= streams.size() || !streams[slot]) return -1;
    Audio_HardStopSound(id);
    // The record is only marked, not deleted: a hard stop of an Ogg voice merely passes the
    // request to COggAudio, which may still be using the sound.
    streams[slot]->destroyed = true;
    return 1;
}

int32_t Audio_CreateSyncGroup(bool looping) {
    // A group gets a quarter of the Ogg channels, rounded down: 128 give 32.
    const int32_t id = COggAudio::CreateSyncGroup(looping, COggAudio::ChannelTotal() / 4);
    Audio_CheckALError("Audio_CreateSyncGroup");
    return id;
}

void Audio_DestroySyncGroup(int32_t g) { COggAudio::DestroySyncGroup(g); }

int32_t Audio_PlayInSyncGroup(int32_t g, int32_t id) {
    if (!Audio_Active()) return -1;
    AudioSound* s = Audio_GetSound(id);
    // An unknown id passes this test on purpose and is reported by Audio_SoundToPlay, after which
    // s is known to be non-null.
    if (s && !s->StreamPlayed()) {
        DebugConsole->Output("Error: cannot play uncompressed sounds in a sync group\n");
        return -1;
    }
    bool missing = false;
    if (!Audio_SoundToPlay(id, &missing)) return -1;
    if (s->streamed) Audio_ResolveStreamPath(s);
    // Source -1 means no voice is used. Loop is false here because looping was given to the group
    // as a whole when it was created.
    return COggAudio::PlaySound(-1, s, false, 0.0f, 1, g);
}

void Audio_StartSyncGroup(int32_t g) { COggAudio::StartSyncGroup(g); }
void Audio_PauseSyncGroup(int32_t g) { COggAudio::PauseSyncGroup(g); }
void Audio_ResumeSyncGroup(int32_t g) { COggAudio::ResumeSyncGroup(g); }
void Audio_StopSyncGroup(int32_t g) { COggAudio::StopSyncGroup(g); }

float Audio_SyncGroupGetTrackPos(int32_t g) { return COggAudio::GetSyncGroupPosition(g); }

bool Audio_SyncGroupIsPlaying(int32_t g) {
    if (!Audio_Active()) return false;
    return COggAudio::IsSyncGroupPlaying(g);
}

void Audio_SyncGroupDebug(int32_t g) {
    // Assigns the whole flag word, so it replaces any other overlay; -1 switches the overlay off.
    g_DebugOverlayFlags = g == -1 ? 0u : uint32_t(DEBUG_OVERLAY_AUDIO_SYNC);
    COggAudio::SetDebugSyncGroup(g);
}

void Audio_Debug(bool on) { g_DebugOverlayFlags = on ? uint32_t(DEBUG_OVERLAY_AUDIO) : 0u; }
