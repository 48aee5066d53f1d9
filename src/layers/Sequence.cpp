// Sequence.cpp: sequence, sequence-instance and evaluation-node records and the sequence manager's tables.
#include "layers/Sequence.h"

#include <cstring>

#include "foundation/Hooks.h"
#include "foundation/Matrix.h"
#include "layers/SequenceScriptClass.h"
#include "layers/SequenceTable.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "vm/BuiltinFunction.h"

// Builds the collected objects behind sequence playback, keeps what they refer to reachable, and
// lets go of what playing tracks hold. Sequences and playing instances sit in two tables, and an
// instance names its sequence by slot index, so each use goes through the table. The collector
// follows references through the MarkChildObjects overrides. Sounds and emitters are released
// through g_SequenceServices, whose entries are tested before each call, and game instances
// through Sequence_ReleaseInstance.
SequenceServices g_SequenceServices;
QV_HOOKS(QV_HOOK(g_SequenceServices));

namespace {

SequenceTable<CSequence> s_Sequences;
SequenceTable<CSequenceInstance> s_Instances;

constexpr const char* kEventSlots[] = {"event_create",       "event_destroy",          "event_clean_up",
                                       "event_step",         "event_step_begin",       "event_step_end",
                                       "event_async_system", "event_broadcast_message"};

// Releases the instances the instance's tracks made or took over, and its voices and emitters.
void FreeTrackResources(CSequenceInstance* inst) {
    for (auto& [path, e] : inst->instanceMap) {
        if (e.instanceId >= 0) Sequence_ReleaseInstance(e.instanceId, e.owned != 0);
        e.instanceId = -1;
    }
    for (auto& [path, e] : inst->soundMap) {
        if (e.emitter < 0) continue;
        // The voice is stopped before the emitter it plays on is freed.
        if (QV_HOOK_READY(g_SequenceServices.stopSound)) g_SequenceServices.stopSound(e.voice);
        if (QV_HOOK_READY(g_SequenceServices.freeEmitter)) g_SequenceServices.freeEmitter(e.emitter);
        e.voice = e.emitter = -1;
    }
}

} // namespace

// ---- TrackEvalNode -----------------------------------------------------------------------------------------------

TrackEvalNode::TrackEvalNode() {
    m_kind = OBJECT_KIND_EVAL_NODE;
    // Indices 0, 5, 10 and 15 are the diagonal; with the other floats zeroed by the member
    // initializer this gives the identity.
    for (int i = 0; i < 4; ++i) matrix[i * 5] = 1;
    SequenceClass_Setup(this, SEQCLASS_EVAL_NODE);
}

void TrackEvalNode::MarkChildObjects() {
    Sequence_MarkChild(track);
    // resourceSequence is kept alive only for a sequence track; a node of another track type does
    // not hold it.
    if (track && track->type == SEQTRACK_SEQUENCE) Sequence_MarkChild(resourceSequence);
    Sequence_MarkChild(next);
    Sequence_MarkChild(parent);
    Sequence_MarkChild(activeTracks);
}

// Worked example, starting from the identity: origin (8, 8), scale 2, angle 0, position (100, 50).
// The point (10, 8) becomes (2, 0), then (4, 0), then (104, 50), while the origin itself lands on
// (100, 50). Changing the order of the products would scale or rotate about another point.
void TrackEvalNode_ComposeMatrix(float* matrix, float x, float y, float xscale, float yscale, float angle,
                                 float xorigin, float yorigin) {
    Matrix44 local, t, r, tmp;
    Matrix_Identity(&local);
    if (xorigin != 0 || yorigin != 0) {
        local.m[12] = -xorigin;
        local.m[13] = -yorigin;
    }
    Matrix44 s;
    Matrix_Identity(&s);
    s.m[0] = xscale;
    s.m[5] = yscale;
    Matrix_Multiply(&tmp, &local, &s);
    Matrix_BuildRotationZ(&r, angle);
    Matrix_Multiply(&local, &tmp, &r);
    Matrix_Identity(&t);
    t.m[12] = x;
    t.m[13] = y;
    Matrix_Multiply(&tmp, &local, &t);
    Matrix44 m;
    for (int i = 0; i < 16; ++i) m.m[i] = matrix[i];
    // The incoming matrix is the left factor, so with row vectors the local transform applies
    // first and the parent's after it.
    Matrix_Multiply(&local, &m, &tmp);
    for (int i = 0; i < 16; ++i) matrix[i] = local.m[i];
}

// ---- CSequence ---------------------------------------------------------------------------------------------------

CSequence::CSequence()
    : messageEventKeyframes(new CKeyFrameStore(SEQKEY_MESSAGE)), momentKeyframes(new CKeyFrameStore(SEQKEY_MOMENT)) {
    m_kind = OBJECT_KIND_SEQUENCE;
    GC_WriteBarrier(this, messageEventKeyframes);
    GC_WriteBarrier(this, momentKeyframes);
    SequenceClass_Setup(this, SEQCLASS_SEQUENCE);
    // Gives every new sequence all the event members, each holding -1 until something sets it.
    for (const char* slot : kEventSlots) AddReal(slot, -1.0, 0);
}

// Appends at the tail and overwrites both sibling links, so the track must not be in another
// sequence's list.
void CSequence::AddTrack(CSequenceBaseTrack* track) {
    if (!track) return;
    track->prevSibling = lastTrack;
    track->nextSibling = nullptr;
    if (lastTrack)
        lastTrack->nextSibling = track;
    else
        firstTrack = track;
    lastTrack = track;
    GC_WriteBarrier(this, track);
}

void CSequence::AddEventFunction(int32_t event, const char* functionName) {
    // Nothing is inserted unless the lookup succeeds and yields an index of 0 or more.
    int f = -1;
    if (event != -1 && functionName && Code_Function_Find(functionName, &f) && f >= 0) eventFunctions.Insert(event, f);
}

void CSequence::MarkChildObjects() {
    Sequence_MarkChild(messageEventKeyframes);
    Sequence_MarkChild(momentKeyframes);
    // Walks backwards from the tail, so a track is kept alive only if the prevSibling chain
    // reaches it.
    for (CSequenceBaseTrack* t = lastTrack; t; t = t->prevSibling) Sequence_MarkChild(t);
}

// ---- CSequenceInstance -------------------------------------------------------------------------------------------

CSequenceInstance::CSequenceInstance() {
    m_kind = OBJECT_KIND_SEQUENCE_INSTANCE;
    SequenceClass_Setup(this, SEQCLASS_INSTANCE);
}

void CSequenceInstance::MarkChildObjects() {
    Sequence_MarkChild(SequenceManager_GetSequence(sequence));
    Sequence_MarkChild(activeTracks);
    for (const auto& [path, e] : instanceMap)
        if (e.instanceId >= 0) Sequence_MarkChild(Sequence_FindLiveInstance(e.instanceId));
}

// Voices stop and emitters are freed on the main thread, when the collector finds the instance dead.
void CSequenceInstance::LeaveTables() {
    // Voice and emitter are tested separately, so an entry holding just one of them is still
    // released.
    for (auto& [path, e] : soundMap) {
        if (e.voice >= 0 && QV_HOOK_READY(g_SequenceServices.stopSound)) g_SequenceServices.stopSound(e.voice);
        if (e.emitter >= 0 && QV_HOOK_READY(g_SequenceServices.freeEmitter)) g_SequenceServices.freeEmitter(e.emitter);
    }
    soundMap.clear();
}

// ---- The manager -------------------------------------------------------------------------------------------------

CSequence* Sequence_Create() { return s_Sequences.Create(); }

CSequenceInstance* SequenceInstance_Create() { return s_Instances.Create(); }

CSequence* SequenceManager_GetSequence(int32_t index) { return s_Sequences.At(index); }
CSequenceInstance* SequenceManager_GetInstance(int32_t index) { return s_Instances.At(index); }
// Length counts empty slots too, while used counts objects: five sequences created in a row from
// an empty table give length 8 and used 5. Loops up to the length must expect null.
int32_t SequenceManager_SequenceLength() { return int32_t(s_Sequences.slots.size()); }
int32_t SequenceManager_SequenceUsed() { return s_Sequences.used; }
int32_t SequenceManager_InstanceLength() { return int32_t(s_Instances.slots.size()); }
int32_t SequenceManager_InstanceUsed() { return s_Instances.used; }

CSequence* SequenceManager_FindSequence(const char* name) {
    if (!name) return nullptr;
    for (CSequence* s : s_Sequences.slots)
        if (s && s->hasName && s->name == name) return s;
    return nullptr;
}

const char* Sequence_GetNameByIndex(int32_t index) {
    const CSequence* s = s_Sequences.At(index);
    // The pointer lies inside the sequence's own string, so it must not be kept past a rename or
    // the sequence's end.
    return s && s->hasName ? s->name.c_str() : nullptr;
}

void SequenceManager_RemoveSequence(CSequence* sequence) { s_Sequences.Remove(sequence); }

void SequenceManager_RemoveInstance(CSequenceInstance* instance) {
    if (!instance) return;
    // Runs while the instance still has its slot, so destroy events of owned objects can still
    // find it by index.
    FreeTrackResources(instance);
    s_Instances.Remove(instance);
}

void Sequences_Shutdown() {
    for (CSequenceInstance* i : s_Instances.slots)
        if (i) FreeTrackResources(i);
    // Instances leave before the sequences that they name by index.
    s_Instances.Clear();
    s_Sequences.Clear();
}
