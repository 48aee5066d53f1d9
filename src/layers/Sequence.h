// Sequence.h: sequences, the sequence instances that play them, the evaluation nodes of an instance, and the
// sequence manager's two tables (sequences, playing instances).
//
// Tables: a slot number is the object's index; a full table doubles (0 becomes 1) and a new object takes the first
// empty slot. An object in a table is a root of the collector; removal empties the slot and lets the collector take
// the object once nothing else holds it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "layers/SequenceTracks.h"

class CSequence;

// The path of objects (sequence, tracks, keyframes, keys, nested sequences) from a played sequence down to a key:
// names one key uniquely inside nested sequences.
using TrackPath = std::vector<const void*>;

// One evaluated track: the values it produced in the last evaluation.
class TrackEvalNode final : public CSequenceBaseClass {
public:
    TrackEvalNode();

    CSequenceBaseTrack* track = nullptr;
    float matrix[16] = {};
    float lastTime = -1;
    uint8_t drawFlags = 0;
    int32_t heldMask = 0;
    int32_t setMask = 0;
    float posx = 0, posy = 0, rotation = 0, scalex = 1, scaley = 1;
    float colormultiply[4] = {1, 1, 1, 1};
    float coloradd[4] = {0, 0, 0, 0};
    float xorigin = 0, yorigin = 0;
    float gain = 1, pitch = 1, falloff = 0;
    float width = 0, height = 0;
    float imageindex = 0, imagespeed = 1;
    int32_t resourceIndex = -1;            // sprite, emitter or instance id by track type
    CSequence* resourceSequence = nullptr; // a sequence track's nested sequence
    int32_t soundIndex = -1;
    int32_t sequenceID = -1;
    TrackEvalNode* next = nullptr;
    TrackEvalNode* parent = nullptr;
    TrackEvalNode* activeTracks = nullptr;

protected:
    void MarkChildObjects() override;
};

// Right-multiplies the 16 floats (row vectors, row by row) by T(-origin) x S(xscale, yscale) x R(angle) x T(x, y);
// T(-origin) is left out when both origin values are 0.
void TrackEvalNode_ComposeMatrix(float* matrix, float x, float y, float xscale, float yscale, float angle,
                                 float xorigin, float yorigin);

class CSequence final : public CSequenceBaseClass {
public:
    CSequence();

    void AddTrack(CSequenceBaseTrack* track);
    // Maps an event number to the function the name finds (nothing for -1, no name or an unknown function).
    void AddEventFunction(int32_t event, const char* functionName);

    int32_t index = 0;
    std::string name;
    bool hasName = false;
    int32_t loopmode = 0;
    float playbackSpeed = 30;
    int32_t playbackSpeedType = 0;
    float length = 0;
    float xorigin = 0, yorigin = 0;
    float volume = 1;
    bool fromGameData = false;
    CKeyFrameStore* messageEventKeyframes;
    CKeyFrameStore* momentKeyframes;
    CSequenceBaseTrack* lastTrack = nullptr;
    CSequenceBaseTrack* firstTrack = nullptr;
    int32_t eventFunctionCount = 0;
    IntHashMap<int32_t> eventFunctions{128};

protected:
    void MarkChildObjects() override;
};

struct SequenceSoundEntry {
    int32_t voice = -1;
    int32_t direction = 0;
    int32_t emitter = -1;
};
struct SequenceInstanceEntry {
    const void* channelKey = nullptr;
    int32_t overrideObject = -1;
    int32_t instanceId = -1;
    int32_t owned = 0;
};

class CSequenceInstance final : public CSequenceBaseClass {
public:
    CSequenceInstance();

    int32_t index = -1;
    TrackEvalNode* activeTracks = nullptr;
    int32_t sequence = -1;
    float headPosition = 0;
    float lastHeadPosition = 0;
    float headDirection = 1;
    float speedScale = 1;
    float volume = 1;
    bool paused = false, finished = false, started = false, wrapped = false;
    int32_t elementID = -1;
    std::map<TrackPath, SequenceSoundEntry> soundMap;
    std::map<TrackPath, SequenceInstanceEntry> instanceMap;

protected:
    void MarkChildObjects() override;
    void LeaveTables() override;
};

// ---- The manager -------------------------------------------------------------------------------------------------

CSequence* Sequence_Create();
CSequenceInstance* SequenceInstance_Create();
// The slot at an index (null for an index outside the table or an empty slot).
CSequence* SequenceManager_GetSequence(int32_t index);
CSequenceInstance* SequenceManager_GetInstance(int32_t index);
// The first sequence in slot order whose name equals the text byte for byte.
CSequence* SequenceManager_FindSequence(const char* name);
const char* Sequence_GetNameByIndex(int32_t index);
int32_t SequenceManager_SequenceLength();
int32_t SequenceManager_SequenceUsed();
int32_t SequenceManager_InstanceLength();
int32_t SequenceManager_InstanceUsed();
void SequenceManager_RemoveSequence(CSequence* sequence);
// Releases or destroys the instances the instance's tracks made, stops its sounds, then leaves the table.
void SequenceManager_RemoveInstance(CSequenceInstance* instance);

// What the sequence instances need from the world and audio (null: nothing is done). Installed at start-up.
// Lets go of an instance a track made or took over (it leaves sequence control); destroys it (destroy and clean-up
// events) when `owned`. Nothing for an id of no live instance.
void Sequence_ReleaseInstance(int32_t id, bool owned);
// The live instance with the id (the collector marks it as reachable), else null.
QBObjectBase* Sequence_FindLiveInstance(int32_t id);

// The sequences' sounds: the voices and emitters of the audio tracks, lent by the audio system (which comes after
// this folder); it fills every entry.
struct SequenceServices {
    void (*stopSound)(int32_t voice) = nullptr;
    void (*freeEmitter)(int32_t emitter) = nullptr;
    void (*pauseSound)(int32_t voice) = nullptr;
    void (*resumeSound)(int32_t voice) = nullptr;
    bool (*isPaused)(int32_t voice) = nullptr;
    // The audio tracks' emitters and voices.
    int32_t (*emitterCreate)() = nullptr; // -1 when none can be made
    int32_t (*playSoundOn)(int32_t emitter, int32_t sound, bool loop, float priority) = nullptr;
    void (*setTrackPosition)(int32_t voice, float seconds) = nullptr;
    void (*emitterGain)(int32_t emitter, float gain) = nullptr;
    void (*emitterPitch)(int32_t emitter, float pitch) = nullptr;
    void (*emitterPosition)(int32_t emitter, float x, float y, float z) = nullptr;
};
extern SequenceServices g_SequenceServices;

// Empties both tables (shutdown).
void Sequences_Shutdown();
