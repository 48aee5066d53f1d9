// Audio groups: the AGRP table, the group files "audiogroup%d.dat" loaded on a worker thread, unloads, and
// the per-tick state machine that finishes both and posts the load event.
#include "audio/AudioEngine.h"
#include "audio/AudioOgg.h"
#include "foundation/Async.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Thread.h"

#include <cstdio>
#include <cstring>

namespace {

// Lets numbered groups of sounds be loaded and dropped while the game runs. AudioGroup_Load builds
// the table and AudioGroup_FillSoundLists assigns the sounds; both must come before a group can
// load. AudioGroup_LoadFile reads and binds a group's file on the calling thread, then LoadThread
// prepares its sounds on a worker. AudioGroup_PostLoaded, run from the audio tick, moves finished
// loads to loaded and finished unloads back to unloaded. Group 0 counts as loaded throughout and
// is refused by load and unload.
enum GroupState : int32_t { kUnloaded = 0, kLoading = 1, kLoaded = 2, kUnloading = 3 };
// Indexed by GroupState, so the order of the two must match.
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

struct AudioGroup {
    int32_t state = kUnloaded;
    int32_t number = 0;
    int32_t soundCount = 0;
    int32_t listed = 0;
    int32_t prepared = 0; // under the thread record's mutex
    int32_t progress = 0; // under the thread record's mutex
    // The sounds' data pointers point into these bytes, so they must stay put until UnbindSounds
    // has run.
    std::vector<uint8_t> image;
    std::string name;
    // Made on the group's first load, reused by later ones and deleted in AudioGroup_FreeTable.
    ThreadRecord* thread = nullptr;
    // Borrowed from the asset table, which owns and deletes the records.
    std::vector<AudioSound*> sounds;
};

std::vector<AudioGroup*> s_groups;
// Stays separate from the group count, since a table may list zero groups and still exist.
bool s_tableExists = false;

// Builds the little-endian value byte by byte, so the address needs no alignment.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

AudioGroup* Group(int32_t g) { return g >= 0 && g < int32_t(s_groups.size()) ? s_groups[size_t(g)] : nullptr; }

void SetState(AudioGroup* group, int32_t state) {
    group->state = state;
    DebugConsole->Output("Audio group %d -> %s\n", group->number, kStateNames[state]);
}

uint64_t LoadThread(ThreadRecord* record) {
    auto* group = static_cast<AudioGroup*>(record->argument);
    for (AudioSound* s : group->sounds) {
        Audio_PrepareSound(s, group->number);
        // Held just for the counters and not while a sound is prepared, so AudioGroup_GetProgress
        // does not wait for a whole sound.
        MutexLock hold(&record->termMutex);
        group->prepared += 1;
        // Integer percentage, rounded down: 3 of 8 sounds gives 37.
        group->progress = group->soundCount > 0 ? group->prepared * 100 / group->soundCount : 100;
    }
    return 0;
}

// Forgets what a group's sounds point at in its file image (the image is about to go).
void UnbindSounds(AudioGroup* group) {
    for (AudioSound* s : group->sounds) {
        // Both 0 and -1 stand for no buffer.
        const ALuint buffer = s->alBuffer > 0 ? ALuint(s->alBuffer) : 0;
        if (buffer && alIsBuffer(buffer)) alDeleteBuffers(1, &buffer);
        s->alBuffer = -1;
        // With no data pointer, Audio_PrepareSound skips the sound until a new load binds it
        // again.
        s->data = nullptr;
        s->compressedData = nullptr;
        s->compressedSize = 0;
    }
}

} // namespace

bool AudioGroup_Load(const uint8_t* payload, uint32_t size, const uint8_t* image, uint32_t imageSize,
                     std::string* error) {
    SilentConsole->Output("AudioGroup_Load()\n");
    AudioGroup_FreeTable();
    if (size < 4) {
        *error = "AGRP chunk is too short for its count";
        return false;
    }
    const uint32_t count = ReadU32(payload);
    // Dividing the room avoids the overflow that count * 4 could have. A 12-byte payload has room
    // for (12 - 4) / 4 = 2 entries.
    if (count > (size - 4) / 4) {
        *error =
            "AGRP chunk lists " + std::to_string(count) + " groups but has room for " + std::to_string((size - 4) / 4);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = ReadU32(payload + 4 + 4 * i);
        std::string name;
        // A zero entry still makes a group, with an empty name, so a group's index stays equal to
        // its number.
        if (entry != 0) {
            // The first test keeps the subtraction from wrapping below zero; adding 4 to entry
            // instead could wrap.
            if (entry > imageSize || imageSize - entry < 4) {
                *error = "AGRP entry " + std::to_string(i) + " lies outside the file";
                return false;
            }
            const uint32_t at = ReadU32(image + entry);
            // The terminator must be found inside the image first, because the assignment below
            // reads up to it without a limit.
            const void* end = at < imageSize ? std::memchr(image + at, 0, imageSize - at) : nullptr;
            if (!end) {
                *error = "AGRP entry " + std::to_string(i) + ": its name lies outside the file";
                return false;
            }
            name.assign(reinterpret_cast<const char*>(image + at));
        }
        auto* g = new AudioGroup;
        g->number = int32_t(i);
        g->name = name;
        s_groups.push_back(g);
    }
    s_tableExists = true;
    return true;
}

bool AudioGroup_TableExists() { return s_tableExists; }
int32_t AudioGroup_Count() { return int32_t(s_groups.size()); }

void AudioGroup_FillSoundLists() {
    if (s_groups.empty()) return;
    for (AudioGroup* g : s_groups) {
        // Cleared first, so the lists can be rebuilt without doubling. The count matters later: a
        // group with no sounds cannot be loaded, and the progress divides by it.
        g->soundCount = 0;
        g->listed = 0;
        g->sounds.clear();
    }
    for (int32_t i = 0; i < Audio_GetAssetCount(); ++i)
        if (AudioSound* s = Audio_GetSound(i))
            if (AudioGroup* g = Group(s->group)) g->soundCount++;
    for (int32_t i = 0; i < Audio_GetAssetCount(); ++i) {
        AudioSound* s = Audio_GetSound(i);
        AudioGroup* g = s ? Group(s->group) : nullptr;
        if (!g) continue;
        g->sounds.push_back(s);
        g->listed++;
    }
}

// True means that the worker was started, not that the sounds are ready; completion comes with the
// event from AudioGroup_PostLoaded.
bool AudioGroup_LoadFile(int32_t g) {
    AudioGroup* group = Group(g);
    if (!Audio_Active() || g == 0 || !group || group->soundCount == 0 || group->state != kUnloaded) return false;
    char name[128];
    std::snprintf(name, sizeof name, "audiogroup%d.dat", g);
    std::optional<std::vector<uint8_t>> file = LoadSave_ReadBundleFile(name);
    if (!file) {
        DebugConsole->Output("Failed to load %s\n", name);
        return false;
    }
    const std::vector<uint8_t>& bytes = *file;
    // The size test comes first, so that the reads stay in bounds and size - 16 cannot wrap. A
    // 116-byte file may declare at most 100 bytes of chunk data.
    const bool shaped = bytes.size() >= 16 && std::memcmp(bytes.data() + 8, "AUDO", 4) == 0 &&
                        ReadU32(bytes.data() + 12) != 0 && ReadU32(bytes.data() + 12) <= bytes.size() - 16;
    if (!shaped) {
        DebugConsole->Output("Format error loading %s\n", name);
        return false;
    }
    // The group takes the bytes before binding, as Audio_WAVs stores pointers into them.
    group->image = std::move(*file);
    SetState(group, kLoading);
    group->prepared = 0;
    group->progress = 0;
    const uint8_t* image = group->image.data();
    if (!Audio_WAVs(image + 16, ReadU32(image + 12), image, uint32_t(group->image.size()), g)) {
        DebugConsole->Output("Format error loading %s: %s\n", name, Audio_LoadError().c_str());
        // Binding can fail after some sounds were already bound, so their pointers are dropped
        // before the bytes are.
        UnbindSounds(group);
        group->image.clear();
        SetState(group, kUnloaded);
        return false;
    }
    if (!group->thread) {
        group->thread = new ThreadRecord;
        Mutex_Create(&group->thread->termMutex, "TermMutex");
    }
    // Set before the thread exists; AudioGroup_PostLoaded reads 0 as finished and could otherwise
    // report the load too early.
    group->thread->running = 1;
    Thread_Create(group->thread, LoadThread, group, "Audio group load thread", 1);
    return true;
}

int32_t AudioGroup_GetProgress(int32_t g) {
    if (g == 0) return 100;
    AudioGroup* group = Group(g);
    if (!group) return 0;
    if (group->state == kLoaded) return 100;
    if (group->state != kLoading || !group->thread) return 0;
    MutexLock hold(&group->thread->termMutex);
    return group->progress;
}

void AudioGroup_PostLoaded() {
    for (size_t i = 1; i < s_groups.size(); ++i) {
        AudioGroup* group = s_groups[i];
        if (group->state == kUnloading) {
            // An unload waits here, tick after tick, until no voice or sync group uses the group's
            // sounds. They are then unbound before the image goes.
            if (AudioGroup_IsUnused(group->number)) {
                UnbindSounds(group);
                group->image.clear();
                // Clearing a vector keeps its capacity; this asks for the memory back.
                group->image.shrink_to_fit();
                SetState(group, kUnloaded);
            }
        } else if (group->state == kLoading && group->thread && group->thread->running.load() == 0) {
            // The worker has ended by now, so joining it is brief, and the event is posted after
            // the state already reads loaded.
            SetState(group, kLoaded);
            Thread_Join(group->thread);
            const DSMapPair pairs[] = {{"type", 0, "audiogroup_load"}, {"group_id", double(group->number), nullptr}};
            Async_PostEvent(DS_MapCreateFromPairs(pairs, 2), 72);
        }
    }
}

bool AudioGroup_Unload(int32_t g) {
    AudioGroup* group = Group(g);
    if (!Audio_Active() || g == 0 || !group || group->state != kLoaded) return false;
    // Begins the unload and stops the voices; the memory goes later, in AudioGroup_PostLoaded.
    SetState(group, kUnloading);
    Audio_GroupStopAll(g);
    return true;
}

bool AudioGroup_IsLoaded(int32_t g) {
    if (g == 0) return true;
    AudioGroup* group = Group(g);
    return group && group->state == kLoaded;
}

std::string AudioGroup_GetName(int32_t g) {
    AudioGroup* group = Group(g);
    return group ? group->name : "<undefined>";
}

bool AudioGroup_IsUnused(int32_t g) {
    for (AudioVoice* v : Audio_Voices()) {
        // A voice that is still stopping counts as a user for as long as it is active.
        if (!v->active) continue;
        AudioSound* s = Audio_GetSound(v->soundId);
        if (s && s->group == g) return false;
    }
    // A sync group may still read a compressed sound of the group from the group's file image.
    if (AudioGroup* group = Group(g))
        for (AudioSound* s : group->sounds)
            if (COggAudio::SoundInUse(s)) return false;
    return true;
}

void Audio_GroupStopAll(int32_t g) {
    if (!Audio_Active()) return;
    for (AudioVoice* v : Audio_Voices()) {
        if (!v->active) continue;
        AudioSound* s = Audio_GetSound(v->soundId);
        if (s && s->group == g) Audio_StopVoice(v, false);
    }
}

// Walks the asset sounds and hands each match to Audio_SoundGain, so a nonzero time starts a
// separate fade per sound.
void Audio_GroupSetGain(int32_t g, float gain, int32_t milliseconds) {
    for (int32_t i = 0; i < Audio_GetAssetCount(); ++i) {
        AudioSound* s = Audio_GetSound(i);
        if (s && s->group == g) Audio_SoundGain(i, gain, milliseconds);
    }
}

void AudioGroup_JoinLoads() {
    for (AudioGroup* g : s_groups)
        if (g->thread && g->thread->handle) Thread_Join(g->thread);
}

void AudioGroup_FreeTable() {
    // Workers still use the groups, their mutexes and their images, so they must end before
    // anything is deleted.
    AudioGroup_JoinLoads();
    for (AudioGroup* g : s_groups) {
        if (g->thread) {
            Mutex_Destroy(&g->thread->termMutex);
            delete g->thread;
        }
        delete g;
    }
    s_groups.clear();
    s_tableExists = false;
}
