// SequenceUpdate.h: sequence instances played by the sequence elements of the current room: set-up and removal with
// their elements, pause and play, and the per-frame update that moves every playing head by the sequence's speed
// and applies its loop mode (play once, loop, ping-pong).
#pragma once

#include <cstdint>

class CRoom;
class CSequence;
class CSequenceInstance;
struct CLayerSequenceElement;

// Applies the loop mode to a head: clamps a play-once head to 0..length (finished at the end in its direction),
// wraps a loop, folds a ping-pong back and turns its direction. `finished` is cleared on entry; `wrapped` is only
// ever set.
void Sequence_WrapHead(const CSequence* sequence, float* head, float* direction, bool* finished, bool* wrapped);

// Sets up a sequence element: its instance (head, speed scale) in the instance table; the instance's index, or -1.
int32_t SequenceElement_Start(CRoom* room, CLayerSequenceElement* element);
// Takes a set-up element down: its instance leaves the table with what its tracks made.
void SequenceElement_Stop(CRoom* room, CLayerSequenceElement* element);

// Records a replacement for the instance-track keys whose object is `filter` (-3: every key): an object index (9999
// or below) is created in its place by the first update; an instance id (above 9999) is taken under control by the
// next evaluation. An instance the sequence made for such a key is destroyed.
void SequenceInstance_OverrideObject(CSequenceInstance* instance, int32_t filter, int32_t replacement);

void SequenceInstance_Pause(CSequenceInstance* instance);
void SequenceInstance_Play(CSequenceInstance* instance);

// The per-frame step for the room's sequence elements, in the order they were set up.
void SequenceManager_Update(CRoom* room);
