// SequenceUpdate.cpp: sequence instances through their elements' life and the per-frame head update.
#include "layers/SequenceUpdate.h"

#include <cmath>

#include "foundation/FrameClock.h"
#include "foundation/Hooks.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceEval.h"
#include "layers/SequenceEvents.h"
#include "runner/InstanceCommands.h"
#include "value/GC.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

// The positive remainder of x by m.
float WrapFloat(float x, float m) { return std::fmod(std::fmod(x, m) + m, m); }

// Lets the instances of the instance tracks go from sequence control (they stay in the room).
void ReleaseTrackInstances(CSequenceInstance* inst) {
    for (auto& [path, e] : inst->instanceMap)
        if (e.instanceId >= 0) Sequence_ReleaseInstance(e.instanceId, false);
}

// Walks a sequence's tracks as the start step and the override records do, with every track, keyframe, channel key
// and nested sequence on the track path; calls fn(track, channel key) for every channel key of every track with keys
// (disabled tracks too). A sequence nested inside itself is not entered again.
template <typename Fn>
void WalkTrackKeys(CSequenceBaseTrack* track, Fn& fn);

template <typename Fn>
void WalkOne(CSequenceBaseTrack* t, Fn& fn) {
    TrackPath_Push(t);
    if (const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(t)) {
        ForEachChannelKey(store, [&](int32_t, CTrackKeyBase* base) {
            if (t->type != SEQTRACK_SEQUENCE) {
                fn(t, base);
                return;
            }
            auto* key = base->keyKind == SEQKEY_SEQUENCE ? static_cast<CSequenceTrackKey*>(base) : nullptr;
            CSequence* n = key ? SequenceManager_GetSequence(key->sequenceIndex) : nullptr;
            if (n && !TrackPath_Contains(n)) {
                TrackPath_Push(n);
                WalkTrackKeys(n->lastTrack, fn);
                TrackPath_Pop();
            }
        });
    }
    if (t->type == SEQTRACK_CLIPMASK) {
        auto* cm = static_cast<CSequenceClipMaskTrack*>(t);
        if (cm->mask) WalkOne(cm->mask, fn);
        if (cm->subject) WalkOne(cm->subject, fn);
    }
    WalkTrackKeys(t->lastChild, fn);
    TrackPath_Pop();
}

template <typename Fn>
void WalkTrackKeys(CSequenceBaseTrack* track, Fn& fn) {
    for (CSequenceBaseTrack* t = track; t; t = t->prevSibling) WalkOne(t, fn);
}

// Creates an instance of an object for an instance track, on the element's layer, owned by the sequence instance.
int32_t CreateTrackInstance(CSequenceInstance* inst, int32_t object, int32_t layerId) {
    CInstance* q = Command_CreateLayer(object, 0, 0, layerId, inst);
    if (!q || q->IsDestroyed()) return -1;
    q->flags |= INSTANCE_SEQUENCE_CREATED | INSTANCE_IN_SEQUENCE;
    q->sequenceInstance = inst;
    GC_WriteBarrier(q, inst);
    return q->id;
}

// The first update of an instance: the instances of its instance tracks and the emitters of its audio tracks.
void StartInstance(CSequenceInstance* inst, CSequence* seq, int32_t layerId) {
    TrackPath_Push(seq);
    auto instances = [&](CSequenceBaseTrack* t, CTrackKeyBase* base) {
        if (t->type != SEQTRACK_INSTANCE || base->keyKind != SEQKEY_INSTANCE) return;
        const auto* key = static_cast<CInstanceTrackKey*>(base);
        if (key->objectIndex == -1) return;
        auto it = inst->instanceMap.find(TrackPath_Current());
        if (it != inst->instanceMap.end()) {
            SequenceInstanceEntry& e = it->second;
            if (e.overrideObject != -1 && e.instanceId == -1)
                e.instanceId = CreateTrackInstance(inst, e.overrideObject, layerId);
            return;
        }
        const int32_t id = CreateTrackInstance(inst, key->objectIndex, layerId);
        if (id >= 0) inst->instanceMap[TrackPath_Current()] = SequenceInstanceEntry{base, -1, id, 1};
    };
    WalkTrackKeys(seq->lastTrack, instances);
    auto sounds = [&](CSequenceBaseTrack* t, CTrackKeyBase* base) {
        if (t->type != SEQTRACK_AUDIO || base->keyKind != SEQKEY_AUDIO) return;
        if (static_cast<CAudioTrackKey*>(base)->soundIndex == -1 || inst->soundMap.count(TrackPath_Current())) return;
        const int32_t emitter =
            QV_HOOK_READY(g_SequenceServices.emitterCreate) ? g_SequenceServices.emitterCreate() : -1;
        if (emitter >= 0) inst->soundMap[TrackPath_Current()] = SequenceSoundEntry{-1, 1, emitter};
    };
    WalkTrackKeys(seq->lastTrack, sounds);
    TrackPath_Pop();
}

// T(-origin) x S x R x T(layer + element position); the identity when nothing moves the sequence.
void BuildRootMatrix(const CSequence* seq, const CLayerSequenceElement* e, float* m) {
    SeqMatrix_Identity(m);
    const float lx = e->layer ? e->layer->x : 0.0f, ly = e->layer ? e->layer->y : 0.0f;
    if (seq->xorigin == 0 && seq->yorigin == 0 && e->x == 0 && e->y == 0 && e->angle == 0 && e->xscale == 1 &&
        e->yscale == 1 && lx == 0 && ly == 0)
        return;
    TrackEvalNode_ComposeMatrix(m, lx + e->x, ly + e->y, e->xscale, e->yscale, e->angle, seq->xorigin, seq->yorigin);
}

} // namespace

void SequenceInstance_OverrideObject(CSequenceInstance* inst, int32_t filter, int32_t replacement) {
    CSequence* seq = inst ? SequenceManager_GetSequence(inst->sequence) : nullptr;
    if (!seq) return;
    TrackPath_Push(seq);
    auto record = [&](CSequenceBaseTrack* t, CTrackKeyBase* base) {
        if (t->type != SEQTRACK_INSTANCE || base->keyKind != SEQKEY_INSTANCE) return;
        const auto* key = static_cast<CInstanceTrackKey*>(base);
        if (filter != -3 && key->objectIndex != filter) return;
        auto it = inst->instanceMap.find(TrackPath_Current());
        if (it != inst->instanceMap.end()) {
            // An instance the track made is destroyed; one it took over is only let go.
            if (it->second.instanceId >= 0) Sequence_ReleaseInstance(it->second.instanceId, it->second.owned != 0);
            inst->instanceMap.erase(it);
        }
        inst->instanceMap[TrackPath_Current()] = replacement <= 9999 ? SequenceInstanceEntry{base, replacement, -1, 1}
                                                                     : SequenceInstanceEntry{base, -1, replacement, 0};
    };
    WalkTrackKeys(seq->lastTrack, record);
    TrackPath_Pop();
}

void Sequence_WrapHead(const CSequence* seq, float* head, float* direction, bool* finished, bool* wrapped) {
    *finished = false;
    if (!seq) return;
    const float L = seq->length;
    switch (seq->loopmode) {
    case 0:
        if (*head <= 0) {
            *head = 0;
            if (*direction < 0) *finished = *wrapped = true;
        } else if (*head >= L) {
            *head = L;
            if (*direction > 0) *finished = *wrapped = true;
        }
        break;
    case 1:
        if (*head < 0 || *head >= L) *wrapped = true;
        if (L > 0) *head = WrapFloat(*head, L);
        break;
    case 2: {
        if (*head >= 0 && *head < L) break;
        float h = *head < 0 ? -*head : *head;
        // A length of 0 folds nothing: the head stays at 0 (a division by it would give no turn count).
        const int64_t n = L > 0 ? int64_t(h / L) : 0;
        h = L > 0 ? WrapFloat(h, L) : 0;
        if (n & 1) {
            h = L - h;
            *direction = -1;
        } else {
            *direction = 1;
        }
        *head = h;
        *wrapped = true;
        break;
    }
    default: break;
    }
}

int32_t SequenceElement_Start(CRoom* room, CLayerSequenceElement* element) {
    CSequenceInstance* inst = SequenceInstance_Create();
    if (!inst) return -1;
    inst->sequence = element->sequenceIndex;
    inst->headPosition = element->headPosition;
    if (CSequence* seq = SequenceManager_GetSequence(inst->sequence)) {
        GC_WriteBarrier(inst, seq);
        inst->speedScale = element->speedScale;
    }
    if (room) room->AddSequenceElementId(element->id);
    element->sequenceInstanceId = inst->index;
    // Set up before the create method runs, so that a method taking the element down finds it set up.
    element->setUp = true;
    const int32_t index = inst->index;
    Sequence_PerformEvent(inst, SEQUENCE_EVENT_CREATE, 0);
    return index;
}

void SequenceElement_Stop(CRoom*, CLayerSequenceElement* element) {
    CSequenceInstance* inst = SequenceManager_GetInstance(element->sequenceInstanceId);
    Sequence_PerformEvent(inst, SEQUENCE_EVENT_CLEAN_UP, 0);
    // Found again: the clean-up method may have changed the table.
    SequenceManager_RemoveInstance(SequenceManager_GetInstance(element->sequenceInstanceId));
    element->sequenceInstanceId = -1;
}

void SequenceInstance_Pause(CSequenceInstance* inst) {
    if (!inst || inst->paused) return;
    inst->paused = true;
    const SequenceServices& sv = g_SequenceServices;
    for (auto& [path, e] : inst->soundMap)
        if (e.voice >= 0 && sv.pauseSound && !(sv.isPaused && sv.isPaused(e.voice))) sv.pauseSound(e.voice);
    ReleaseTrackInstances(inst);
}

void SequenceInstance_Play(CSequenceInstance* inst) {
    if (!inst || !inst->paused) return;
    inst->paused = false;
    const SequenceServices& sv = g_SequenceServices;
    for (auto& [path, e] : inst->soundMap)
        if (e.voice >= 0 && sv.resumeSound && (!sv.isPaused || sv.isPaused(e.voice))) sv.resumeSound(e.voice);
}

void SequenceManager_Update(CRoom* room) {
    SequenceMessageQueue_Clear();
    SequenceMomentQueue_Clear();
    if (!room) return;
    const double fps = FrameClock_GetSpeed(&g_FrameClock);
    // Copied: a script run by the update may add or remove elements.
    const std::vector<int32_t> ids = room->sequenceElementIds;
    for (int32_t id : ids) {
        CLayerElement* e = Room_FindLayerElement(room, id);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) continue;
        auto* element = static_cast<CLayerSequenceElement*>(e);
        CSequenceInstance* inst = SequenceManager_GetInstance(element->sequenceInstanceId);
        if (!inst) continue;
        if (!element->overrides && ((inst->paused && inst->started) || inst->finished)) continue;
        inst->wrapped = false;
        if (!inst->started) {
            if (CSequence* seq = SequenceManager_GetSequence(inst->sequence))
                StartInstance(inst, seq, element->layer ? element->layer->id : -1);
            inst->started = true;
        }
        CSequence* seq = SequenceManager_GetSequence(inst->sequence);
        if (!seq) continue;
        TrackPath_Push(seq);
        inst->lastHeadPosition = inst->headPosition;
        const bool playing = !inst->paused && !inst->finished;
        if (playing) {
            const float step =
                seq->playbackSpeedType == 0 ? float(double(seq->playbackSpeed) / fps) : seq->playbackSpeed;
            inst->headPosition = (inst->speedScale * inst->headDirection) * step + inst->lastHeadPosition;
        }
        bool finished = false, wrapped = false;
        Sequence_WrapHead(seq, &inst->headPosition, &inst->headDirection, &finished, &wrapped);
        inst->wrapped = wrapped;
        float world[16];
        BuildRootMatrix(seq, element, world);
        Sequence_EvaluateTracks(element, seq, inst, &inst->activeTracks, nullptr, world, nullptr, seq->lastTrack,
                                inst->headPosition, inst->lastHeadPosition, inst->headDirection, false);
        if (playing) {
            Sequence_QueueCrossedMessages(inst, seq, element->id, fps);
            Sequence_QueueCrossedMoments(inst, seq, element->id, fps);
        }
        if (finished) ReleaseTrackInstances(inst);
        inst->finished = finished;
        element->overrides = 0;
        TrackPath_Pop();
    }
    Sequence_BroadcastMessages();
    Sequence_RunMoments();
}
