// SequenceEvents.h: how sequences talk to scripts: the event methods stored on a sequence ("event_create",
// "event_step" ...) run with the sequence instance as self; moments (keys holding a function run when the head
// crosses them); broadcast messages (keys holding texts, each delivered as other event 76 to the instances that have
// it and to every playing sequence's "event_broadcast_message", with event_data naming a map that describes it).
//
// Crossed moments and sequence messages are queued during the sequence update and delivered at its end; sprite
// messages (sprites that carry a sequence) are queued during the layer update, the instances' animation and the
// track evaluation, and delivered after the step phase. Main thread only.
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
class Keyframe;

// Event types of the per-instance methods (event number, and the step subtypes of type 3).
constexpr int SEQUENCE_EVENT_CREATE = 0;
constexpr int SEQUENCE_EVENT_DESTROY = 1;
constexpr int SEQUENCE_EVENT_STEP = 3;
constexpr int SEQUENCE_EVENT_CLEAN_UP = 12;
constexpr int SEQUENCE_EVENT_OTHER = 7;

// Runs one method for one instance: (0) create, (1) destroy, (12) clean-up, (3, 0/1/2) step, begin step, end step.
void Sequence_PerformEvent(CSequenceInstance* instance, int type, int subtype);
// Runs one method for every playing instance of the room (set up, not paused, not finished, its sequence present):
// the step methods (3, 0/1/2), "event_async_system" (7, 75) and "event_broadcast_message" (7, 76).
void SequenceManager_PerformEvent(CRoom* room, int type, int subtype);

// A sequence given with a keyframe is its owner in the sequence table: the entry is passed over once the owner (or
// the moment's instance) has left its table.
void SequenceMessageQueue_Push(Keyframe* keyframe, int32_t elementId, CSequence* sequence = nullptr);
void SequenceMomentQueue_Push(Keyframe* keyframe, CSequenceInstance* instance, CSequence* sequence = nullptr);
void SpriteMessageQueue_Push(Keyframe* keyframe, int32_t id);
void SequenceMessageQueue_Clear();
void SequenceMomentQueue_Clear();
void SpriteMessageQueue_Clear();

// Queue the message (moment) keyframes the instance's head crossed in this update.
void Sequence_QueueCrossedMessages(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, double fps);
void Sequence_QueueCrossedMoments(CSequenceInstance* instance, CSequence* sequence, int32_t elementId, double fps);
// Queues the message keyframes a sprite's sequence crossed between two positions, with the id of what shows it.
void SpriteSequence_QueueMessages(CSequence* sequence, int32_t id, double fps, float speedFactor, float direction,
                                  float lastPosition, float position);

// Deliveries: the sequence messages, then the moments (end of the sequence update); the sprite messages (after the
// step phase, which then empties their queue).
void Sequence_BroadcastMessages();
void Sequence_RunMoments();
void Sprite_BroadcastMessages();

// The map of the message being delivered (event_data), -1 outside a delivery.
int32_t SequenceEvents_EventData();
// Empties the queues (a game's data is loaded anew, shutdown).
void SequenceEvents_Reset();
