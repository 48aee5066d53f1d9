// SequenceEvents.cpp: sequence event methods, moments and broadcast messages.
#include "layers/SequenceEvents.h"

#include <cmath>
#include <vector>

#include "ds/DSServices.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "runner/FrameStepInstances.h"
#include "runner/PerformEvent.h"
#include "value/ScriptRef.h"
#include "vm/JSRuntime.h"
#include "world/Room.h"

namespace {

// Entries remember the table slots of the sequence (and instance) their keyframe came from: a handler may destroy
// them, and an entry whose owner left its table is passed over without touching the keyframe.
struct MessageEntry {
    // Borrowed from the key store: it may be followed only after the owner's table check has
    // passed, since destroying the sequence would leave it dangling.
    Keyframe* keyframe;
    // Reported to handlers as "element_id" in the message's map.
    int32_t id;
    CSequence* sequence; // null: a sprite's sequence, held for the program's life
    int32_t sequenceIndex;
};
// Unlike a message, a moment also needs its instance, which becomes self of the call, so both
// owners are remembered with their slots.
struct MomentEntry {
    Keyframe* keyframe;
    CSequenceInstance* instance;
    int32_t instanceIndex;
    CSequence* sequence;
    int32_t sequenceIndex;
};

// Compares the pointer as well as the slot, so a slot since emptied or given to another sequence
// fails. A null sequence passes: nothing in a table owns that keyframe.
bool InTable(const CSequence* seq, int32_t index) { return !seq || SequenceManager_GetSequence(index) == seq; }

// Delivering does not empty these queues; until the matching Clear runs, a second delivery would
// send the same entries again.
std::vector<MessageEntry> s_SequenceMessages;
std::vector<MomentEntry> s_Moments;
std::vector<MessageEntry> s_SpriteMessages;
// Holds a map only while one text is being delivered, and -1 otherwise.
int32_t s_EventData = -1;

// Gives null for any pair without a method, which callers take as nothing to run. The subtype
// counts only for the step and other types.
const char* MethodName(int type, int subtype) {
    switch (type) {
    case SEQUENCE_EVENT_CREATE: return "event_create";
    case SEQUENCE_EVENT_DESTROY: return "event_destroy";
    case SEQUENCE_EVENT_CLEAN_UP: return "event_clean_up";
    case SEQUENCE_EVENT_STEP:
        switch (subtype) {
        case 0: return "event_step";
        case 1: return "event_step_begin";
        case 2: return "event_step_end";
        default: return nullptr;
        }
    case SEQUENCE_EVENT_OTHER:
        if (subtype == 75) return "event_async_system";
        if (subtype == 76) return "event_broadcast_message";
        return nullptr;
    default: return nullptr;
    }
}

// Calls the function a slot holds with the instance as self and other. The function's bound self is set aside for
// good (the number 0), so the call never replaces self. Slots holding anything but a function are passed over.
void CallHeldFunction(RValue* slot, CSequenceInstance* instance) {
    // The kind is tested before pObj is read, and the object's own kind before the cast to
    // CScriptRef, so a missing slot, a number or another sort of object ends here.
    if (!slot || RValue_Kind(slot) != VALUE_OBJECT || !slot->pObj || slot->pObj->m_kind != OBJECT_KIND_SCRIPTREF)
        return;
    static_cast<CScriptRef*>(slot->pObj)->m_boundSelf = RValue_MakeReal(0);
    // A copy: the call may overwrite the slot.
    const RValue fn = *slot;
    RValue result = RValue_MakeUndefined();
    JS_CallMethod(instance, &result, &fn, 0, nullptr);
    // The return value is not used, but it may hold a reference that has to be released.
    RValue_Free(&result);
}

void RunMethod(CSequence* sequence, CSequenceInstance* instance, const char* name) {
    if (sequence && instance && name) CallHeldFunction(sequence->FindSlotByName(name), instance);
}

// Pushes every keyframe of the crossed ranges (each range walked from the keyframe met first).
template <class Push>
void PushCrossed(CKeyFrameStore* store, const int32_t firsts[2], const int32_t lasts[2], Push push) {
    // A range whose first index is negative is unused. Both ends are included, and the order
    // follows the indices: firsts {3, -1} with lasts {1, -1} pushes keyframes 3, 2, 1.
    for (int s = 0; s < 2; ++s) {
        if (firsts[s] < 0) continue;
        const int32_t step = firsts[s] <= lasts[s] ? 1 : -1;
        for (int32_t i = firsts[s];; i += step) {
            push(store->At(i));
            if (i == lasts[s]) break;
        }
    }
}

// The head's step of this update, and its direction (both negated for a negative step).
float StepOf(const CSequence* seq, float speedFactor, double fps, float* direction) {
    // Speed type 0 counts frames per second, other types frames per update. With speed 30 at 60
    // fps the step is 0.5; a factor of -2 makes it -1, which returns 1 and flips the direction. A
    // factor of 0 leaves the step unscaled.
    float step = seq->playbackSpeed;
    if (seq->playbackSpeedType == 0) step = float(double(seq->playbackSpeed) / fps);
    if (speedFactor != 0) step *= speedFactor;
    if (step < 0) {
        step = -step;
        *direction = -*direction;
    }
    return step;
}

// Shared by messages and moments: works out the step, asks the store which keyframes lie between
// the last and the present head position, and hands each to push. An empty or absent store queues
// nothing.
template <class Push>
void QueueCrossed(CKeyFrameStore* store, CSequenceInstance* inst, CSequence* seq, double fps, Push push) {
    if (!store || store->GetKeyCount() == 0) return;
    // A local copy, because StepOf may negate it and the instance's own direction must stay as it
    // is.
    float dir = inst->headDirection;
    const float step = StepOf(seq, inst->speedScale, fps, &dir);
    int32_t firsts[2], lasts[2];
    // The reciprocal turns frames per update into updates per frame: a step of 0.5 passes 2.
    if (!store->GetCrossedKeys(seq->loopmode, 1.0f / step, seq->length, inst->lastHeadPosition, inst->headPosition, dir,
                               firsts, lasts, true, inst->wrapped))
        return;
    PushCrossed(store, firsts, lasts, push);
}

// Delivers every message of a queue; entries queued meanwhile are delivered in the same pass.
void Broadcast(std::vector<MessageEntry>& queue, const char* eventType) {
    // Walked by index with the size read each time, because a handler may push to this queue and
    // move its storage; iterators or references would not survive that.
    for (size_t i = 0; i < queue.size(); ++i) {
        const MessageEntry entry = queue[i];
        // Tested when the entry's turn comes, not when the pass starts, so a sequence destroyed by
        // an earlier entry's handler is noticed. After the texts are copied the keyframe is not
        // touched again.
        if (!entry.keyframe || !InTable(entry.sequence, entry.sequenceIndex)) continue;
        CTrackKeyBase* key = entry.keyframe->FirstKey();
        if (!key || key->keyKind != SEQKEY_MESSAGE) continue;
        // A copy: a handler may change the key's texts.
        const std::vector<std::string> texts = static_cast<CMessageEventKey*>(key)->events;
        for (const std::string& text : texts) {
            // Each entry is a name, a number and a text: the element id goes as a number with a
            // null text, the other two as texts with an unused 0.0. Every text gets its own map,
            // so a key with two texts makes two deliveries.
            s_EventData = DS_MapCreateFromPairs(3, "event_type", 0.0, eventType, "element_id", double(entry.id),
                                                static_cast<const char*>(nullptr), "message", 0.0, text.c_str());
            // Sequences hear the message before the instances do, and both read the same map.
            SequenceManager_PerformEvent(Run_Room, SEQUENCE_EVENT_OTHER, 76);
            const int64_t pass = Run_NextPass();
            Run_ForEachListed(EVENT_OTHER, 76, pass,
                              [](CInstance* inst) { Event_PerformInstance(inst, inst, EVENT_OTHER, 76); });
            // Destroyed as soon as both rounds are over, so a handler that wants the contents
            // later must copy them, not keep the map's number.
            if (s_EventData >= 0) DS_MapDestroy(s_EventData);
            s_EventData = -1;
        }
    }
}

} // namespace

// Does not look at paused or finished, unlike the room-wide version, so create, destroy and
// clean-up reach an instance in either state.
void Sequence_PerformEvent(CSequenceInstance* instance, int type, int subtype) {
    if (!instance) return;
    RunMethod(SequenceManager_GetSequence(instance->sequence), instance, MethodName(type, subtype));
}

// Create, destroy and clean-up are refused because they concern one instance at a time and go
// through Sequence_PerformEvent.
void SequenceManager_PerformEvent(CRoom* room, int type, int subtype) {
    const char* name = MethodName(type, subtype);
    if (!room || !name || type == SEQUENCE_EVENT_CREATE || type == SEQUENCE_EVENT_DESTROY ||
        type == SEQUENCE_EVENT_CLEAN_UP)
        return;
    // Copied: a method may add or remove elements.
    const std::vector<int32_t> ids = room->sequenceElementIds;
    // Each id is looked up afresh: an element removed by an earlier method is skipped, and one
    // added meanwhile waits for the next call.
    for (int32_t id : ids) {
        CLayerElement* e = Room_FindLayerElement(room, id);
        if (!e || e->kind != LAYER_ELEMENT_SEQUENCE) continue;
        CSequenceInstance* inst =
            SequenceManager_GetInstance(static_cast<CLayerSequenceElement*>(e)->sequenceInstanceId);
        // Read when the instance's turn comes, so a method that pauses a later instance keeps it
        // from running in this same pass.
        if (!inst || inst->paused || inst->finished) continue;
        RunMethod(SequenceManager_GetSequence(inst->sequence), inst, name);
    }
}

// The slot is read now, while the sequence is known to exist; at delivery the pointer may only be
// compared.
void SequenceMessageQueue_Push(Keyframe* keyframe, int32_t elementId, CSequence* sequence) {
    s_SequenceMessages.push_back({keyframe, elementId, sequence, sequence ? sequence->index : -1});
}
void SequenceMomentQueue_Push(Keyframe* keyframe, CSequenceInstance* instance, CSequence* sequence) {
    s_Moments.push_back(
        {keyframe, instance, instance ? instance->index : -1, sequence, sequence ? sequence->index : -1});
}
// The null owner makes the table check pass at delivery, so the keyframe must outlive the queue
// entry.
void SpriteMessageQueue_Push(Keyframe* keyframe, int32_t id) {
    s_SpriteMessages.push_back({keyframe, id, nullptr, -1});
}
void SequenceMessageQueue_Clear() { s_SequenceMessages.clear(); }
void SequenceMomentQueue_Clear() { s_Moments.clear(); }
void SpriteMessageQueue_Clear() { s_SpriteMessages.clear(); }

void Sequence_QueueCrossedMessages(CSequenceInstance* inst, CSequence* seq, int32_t elementId, double fps) {
    if (!inst || !seq) return;
    QueueCrossed(seq->messageEventKeyframes, inst, seq, fps,
                 [elementId, seq](Keyframe* k) { SequenceMessageQueue_Push(k, elementId, seq); });
}

// The element id is unused, as a moment is called on the instance itself and carries no map.
void Sequence_QueueCrossedMoments(CSequenceInstance* inst, CSequence* seq, int32_t, double fps) {
    if (!inst || !seq) return;
    QueueCrossed(seq->momentKeyframes, inst, seq, fps,
                 [inst, seq](Keyframe* k) { SequenceMomentQueue_Push(k, inst, seq); });
}

void SpriteSequence_QueueMessages(CSequence* seq, int32_t id, double fps, float speedFactor, float direction,
                                  float lastPosition, float position) {
    if (!seq || !seq->messageEventKeyframes || seq->messageEventKeyframes->GetKeyCount() == 0) return;
    // The direction is a by-value parameter, so a negative speed flips it for this call only.
    const float step = StepOf(seq, speedFactor, fps, &direction);
    int32_t firsts[2], lasts[2];
    if (!seq->messageEventKeyframes->GetCrossedKeys(seq->loopmode, 1.0f / step, seq->length, lastPosition, position,
                                                    direction, firsts, lasts, true, false))
        return;
    PushCrossed(seq->messageEventKeyframes, firsts, lasts, [id](Keyframe* k) { SpriteMessageQueue_Push(k, id); });
}

// The event type text lets one handler tell the two sources apart.
void Sequence_BroadcastMessages() { Broadcast(s_SequenceMessages, "sequence event"); }
void Sprite_BroadcastMessages() { Broadcast(s_SpriteMessages, "sprite event"); }

void Sequence_RunMoments() {
    // As with messages, a moment queued by a running function is reached in this same pass.
    for (size_t i = 0; i < s_Moments.size(); ++i) {
        const MomentEntry entry = s_Moments[i];
        // A null instance drops the entry, whereas a null sequence is accepted: without an
        // instance there is no self to call with.
        if (!entry.keyframe || !entry.instance || SequenceManager_GetInstance(entry.instanceIndex) != entry.instance ||
            !InTable(entry.sequence, entry.sequenceIndex))
            continue;
        // Only the keyframe's first key is run, through whatever function its "event" slot holds
        // at this point.
        if (CTrackKeyBase* key = entry.keyframe->FirstKey())
            CallHeldFunction(key->FindSlotByName("event"), entry.instance);
    }
}

int32_t SequenceEvents_EventData() { return s_EventData; }

void SequenceEvents_Reset() {
    SequenceMessageQueue_Clear();
    SequenceMomentQueue_Clear();
    SpriteMessageQueue_Clear();
    s_EventData = -1;
}
