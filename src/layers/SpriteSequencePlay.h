// SpriteSequencePlay.h: playing the sequence a sprite of the newer runtime mode carries, for the instances and the
// sprite elements that show the sprite; the animation of instances whose sprite has no sequence, by the sprite's
// playback speed. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
class CSequence;
class CSequenceBaseTrack;
struct CLayerSpriteElement;

// A sprite sequence's play head: where it is, where it was before the last move, and the playback multiplier (its
// sign is the direction; a ping-pong turn reverses it).
struct SpriteSequenceHead {
    float position = 0;
    float previous = 0;
    float multiplier = 1;
};

// The sprite-frames track of a sprite's sequence (its first track), or null.
CSequenceBaseTrack* SpriteSequence_FramesTrack(const CSequence* seq);

// The head position that shows image index x: the key chosen by x's fraction of the frame count, whole cycles of
// the frame count as whole runs of the keys. x unchanged without a frames track with keys or without frames.
float SpriteSequence_ImageIndexToPosition(const CSequence* seq, int frameCount, float x);

// Moves the head to `position`, wraps it by the sequence's loop mode in the direction of `multiplier`, gives the image
// index the frames track shows there, and unless silent queues the broadcast messages crossed since the previous head
// for the layer element `elementId` (when the sequence's playback speed is not 0). True when the end was reached.
bool SpriteSequence_MoveHead(CSequence* seq, float position, float multiplier, SpriteSequenceHead* head,
                             float* imageIndex, int32_t elementId, bool silent);

// The frame's animation of an instance with a sprite in the newer runtime mode, given its image_index and
// image_speed: 0 when the older rule applies (older mode, or no such sprite), 1 when image_index was advanced by the
// sprite's playback speed (the caller wraps it), 2 when the sprite's sequence moved it (nothing left to do).
int SpriteSequence_AnimateInstance(CInstance* inst, float imageIndex, float imageSpeed);

// Advances a sprite element whose sprite carries a sequence with a frames track by its image speed and frame-rate
// multiplier; false, nothing done, for any other sprite.
bool SpriteSequence_AdvanceElement(CLayerSpriteElement* element);

// For a sprite whose frames come from its own sequence with a sprite-frames last track of at least one key: the key
// count, and the frame and length of key `key` (left as they are for a key outside the track). False otherwise.
bool SpriteSequence_FrameKeys(int spriteIndex, int key, int* keyCount, float* frame, float* length);
