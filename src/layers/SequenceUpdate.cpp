// SequenceUpdate.cpp: sequence instances through their elements' life and the per-frame head update.
#include "layers/SequenceUpdate.h"

#include <cmath>

#include "foundation/FrameClock.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceEvents.h"
#include "value/GC.h"
#include "world/Room.h"

namespace {

// The positive remainder of x by m.
float WrapFloat(float x, float m) { return std::fmod(std::fmod(x, m) + m, m); }

// Lets the instances of the instance tracks go from sequence control (they stay in the room).
void ReleaseTrackInstances(CSequenceInstance* inst)
{
    if (!g_SequenceServices.releaseInstance)
        return;
    for (auto& [path, e] : inst->instanceMap)
        if (e.instanceId >= 0)
            g_SequenceServices.releaseInstance(e.instanceId, false);
}

} // namespace

void Sequence_WrapHead(const CSequence* seq, float* head, float* direction, bool* finished, bool* wrapped)
{
    *finished = false;
    if (!seq)
        return;
    const float L = seq->length;
    switch (seq->loopmode) {
    case 0:
        if (*head <= 0) {
            *head = 0;
            if (*direction < 0)
                *finished = *wrapped = true;
        } else if (*head >= L) {
            *head = L;
            if (*direction > 0)
                *finished = *wrapped = true;
        }
        break;
    case 1:
        if (*head < 0 || *head >= L)
            *wrapped = true;
        if (L > 0)
            *head = WrapFloat(*head, L);
        break;
    case 2: {
        if (*head >= 0 && *head < L)
            break;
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

int32_t SequenceElement_Start(CRoom* room, CLayerSequenceElement* element)
{
    CSequenceInstance* inst = SequenceInstance_Create();
    if (!inst)
        return -1;
    inst->sequence = element->sequenceIndex;
    inst->headPosition = element->headPosition;
    if (CSequence* seq = SequenceManager_GetSequence(inst->sequence)) {
        GC_WriteBarrier(inst, seq);
        inst->speedScale = element->speedScale;
    }
    if (room)
        room->AddSequenceElementId(element->id);
    element->sequenceInstanceId = inst->index;
    // Set up before the create method runs, so that a method taking the element down finds it set up.
    element->setUp = true;
    const int32_t index = inst->index;
    Sequence_PerformEvent(inst, SEQUENCE_EVENT_CREATE, 0);
    return index;
}

void SequenceElement_Stop(CRoom*, CLayerSequenceElement* element)
{
    CSequenceInstance* inst = SequenceManager_GetInstance(element->sequenceInstanceId);
    Sequence_PerformEvent(inst, SEQUENCE_EVENT_CLEAN_UP, 0);
    // Found again: the clean-up method may have changed the table.
    SequenceManager_RemoveInstance(SequenceManager_GetInstance(element->sequenceInstanceId));
    element->sequenceInstanceId = -1;
}

void SequenceInstance_Pause(CSequenceInstance* inst)
{
    if (!inst || inst->paused)
        return;
    inst->paused = true;
    for (auto& [path, e] : inst->soundMap)
        if (e.voice >= 0 && g_SequenceServices.pauseSound)
            g_SequenceServices.pauseSound(e.voice);
    ReleaseTrackInstances(inst);
}

void SequenceInstance_Play(CSequenceInstance* inst)
{
    if (!inst || !inst->paused)
        return;
    inst->paused = false;
    for (auto& [path, e] : inst->soundMap)
        if (e.voice >= 0 && g_SequenceServices.resumeSound)
            g_SequenceServices.resumeSound(e.voice);
}

void SequenceManager_Update(CRoom* room)
{
    SequenceMessageQueue_Clear();
    SequenceMomentQueue_Clear();
    if (!room)
        return;
    const double fps = FrameClock_GetSpeed(&g_FrameClock);
    // Copied: a script run by the update may add or remove elements.
    const std::vector<int32_t> ids = room->sequenceElementIds;
    for (int32_t id : ids) {
        CLayerElement* e = Room_FindLayerElement(room, id);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE)
            continue;
        auto* element = static_cast<CLayerSequenceElement*>(e);
        CSequenceInstance* inst = SequenceManager_GetInstance(element->sequenceInstanceId);
        if (!inst)
            continue;
        if (!element->overrides && ((inst->paused && inst->started) || inst->finished))
            continue;
        inst->wrapped = false;
        inst->started = true;
        CSequence* seq = SequenceManager_GetSequence(inst->sequence);
        if (!seq)
            continue;
        inst->lastHeadPosition = inst->headPosition;
        const bool playing = !inst->paused && !inst->finished;
        if (playing) {
            const float step = seq->playbackSpeedType == 0 ? float(double(seq->playbackSpeed) / fps)
                                                           : seq->playbackSpeed;
            inst->headPosition = (inst->speedScale * inst->headDirection) * step + inst->lastHeadPosition;
        }
        bool finished = false, wrapped = false;
        Sequence_WrapHead(seq, &inst->headPosition, &inst->headDirection, &finished, &wrapped);
        inst->wrapped = wrapped;
        if (playing) {
            Sequence_QueueCrossedMessages(inst, seq, element->id, fps);
            Sequence_QueueCrossedMoments(inst, seq, element->id, fps);
        }
        if (finished)
            ReleaseTrackInstances(inst);
        inst->finished = finished;
        element->overrides = 0;
    }
    Sequence_BroadcastMessages();
    Sequence_RunMoments();
}
