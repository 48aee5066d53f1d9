// SpriteSequencePlay.cpp: sprites of the newer runtime mode that carry their own sequence, played by the instances
// that show them (the frame's animation phase) and by sprite elements (the room's layer update): the head moves by
// the image speed, the loop mode wraps it, the sprite-frames track gives the image index, and the broadcast messages
// the head crossed are queued for the instance's or element's layer element. Sprites without a sequence animate by
// their own playback speed. Main thread only.
#include "layers/SpriteSequencePlay.h"

#include <cmath>

#include "foundation/FrameClock.h"
#include "layers/Layers.h"
#include "layers/Sequence.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceTracks.h"
#include "layers/SequenceUpdate.h"
#include "render/Sprite.h"
#include "runner/PerformEvent.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"
#include "world/WorldServices.h"

namespace {

constexpr int OTHER_ANIMATION_END = 7;

// The keys of a sprite-frames track, when it has any.
const CKeyFrameStore* FrameKeys(CSequenceBaseTrack* frames) {
    const CKeyFrameStore* store = frames ? SequenceTrack_GetKeyframeStore(frames) : nullptr;
    return store && store->GetKeyCount() > 0 ? store : nullptr;
}

// The sequence's playback speed in frames per game frame (0 when it counts per second and the game has no speed).
float SpeedPerFrame(const CSequence* seq) {
    if (seq->playbackSpeedType != 0) return seq->playbackSpeed;
    const double fps = FrameClock_GetSpeed(&g_FrameClock);
    return fps != 0 ? float(seq->playbackSpeed / fps) : 0.0f;
}

// The layer element that holds an instance in the current room, or -1.
int32_t InstanceElementId(const CInstance* inst) {
    RoomLayers* state = Room_LayersIfAny(Run_Room);
    CLayerInstanceElement** e = state ? state->instanceElements.FindValue(inst->id) : nullptr;
    return e && *e ? (*e)->id : -1;
}

} // namespace

CSequenceBaseTrack* SpriteSequence_FramesTrack(const CSequence* seq) {
    CSequenceBaseTrack* t = seq ? seq->lastTrack : nullptr;
    return t && t->type == SEQTRACK_SPRITEFRAMES ? t : nullptr;
}

float SpriteSequence_ImageIndexToPosition(const CSequence* seq, int frameCount, float x) {
    const CKeyFrameStore* store = FrameKeys(SpriteSequence_FramesTrack(seq));
    if (!store || frameCount <= 0) return x;
    const int32_t k = store->GetKeyCount();
    const Keyframe* last = store->At(k - 1);
    const float end = last->frame + last->length;
    const float d = x / float(frameCount);
    const float cycles = std::floor(d);
    float f = d - std::trunc(d);
    if (f < 0) f += 1;
    int32_t g = int32_t(float(k) * f);
    if (g > k - 1) g = k - 1;
    const Keyframe* key = store->At(g);
    return end * cycles + key->frame + (float(k) * f - float(g)) * key->length;
}

bool SpriteSequence_MoveHead(CSequence* seq, float position, float multiplier, SpriteSequenceHead* head,
                             float* imageIndex, int32_t elementId, bool silent) {
    head->previous = head->position;
    head->position = position;
    float direction = multiplier < 0 ? -1.0f : 1.0f;
    const float was = direction;
    bool finished = false, wrapped = false;
    Sequence_WrapHead(seq, &head->position, &direction, &finished, &wrapped);
    // A ping-pong turn reverses the multiplier, so the head goes back the way it came from the next frame on.
    if (direction != was) head->multiplier = -head->multiplier;
    if (CSequenceBaseTrack* frames = SpriteSequence_FramesTrack(seq)) {
        const float index = SpriteFramesTrack_GetImageIndex(frames, head->position);
        if (index >= 0) *imageIndex = index;
    }
    if (!silent && seq->playbackSpeed != 0)
        SpriteSequence_QueueMessages(seq, elementId, FrameClock_GetSpeed(&g_FrameClock), head->multiplier, direction,
                                     head->previous, head->position);
    return finished;
}

int SpriteSequence_AnimateInstance(CInstance* inst, float imageIndex, float imageSpeed) {
    if (!g_NewerRuntimeMode) return 0;
    const CSprite* sprite = Sprite_Get(inst->sprite_index);
    if (!sprite) return 0;
    CSequence* seq = sprite->OwnSequence();
    if (CSequenceBaseTrack* frames = SpriteSequence_FramesTrack(seq)) {
        SpriteSequenceHead head{inst->sequenceHeadPosition, inst->sequenceHeadPrevious, inst->sequenceHeadSpeedFactor};
        float index = imageIndex;
        // A script that set image_index moves the head to that frame first, without messages.
        if (std::fabs(imageIndex - SpriteFramesTrack_GetImageIndex(frames, head.position)) > 0.00001f &&
            FrameKeys(frames))
            SpriteSequence_MoveHead(seq, SpriteSequence_ImageIndexToPosition(seq, sprite->frameCount, imageIndex),
                                    head.multiplier, &head, &index, -1, true);
        const float step = imageSpeed * head.multiplier * SpeedPerFrame(seq);
        const bool ended = SpriteSequence_MoveHead(seq, head.position + step, imageSpeed * head.multiplier, &head,
                                                   &index, InstanceElementId(inst), false);
        inst->sequenceHeadPosition = head.position;
        inst->sequenceHeadPrevious = head.previous;
        inst->sequenceHeadSpeedFactor = head.multiplier;
        inst->image_index = index;
        if (ended) Event_PerformInstance(inst, inst, EVENT_OTHER, OTHER_ANIMATION_END);
        return 2;
    }
    if (sprite->speedType == 1) {
        inst->image_index = imageIndex + imageSpeed * sprite->playbackSpeed;
    } else {
        const double fps = FrameClock_GetSpeed(&g_FrameClock);
        inst->image_index = fps != 0 ? imageIndex + float(sprite->playbackSpeed / fps) * imageSpeed : imageIndex;
    }
    return 1;
}

bool SpriteSequence_AdvanceElement(CLayerSpriteElement* element) {
    const CSprite* sprite = Sprite_Get(element->spriteIndex);
    CSequence* seq = sprite ? sprite->OwnSequence() : nullptr;
    if (!SpriteSequence_FramesTrack(seq)) return false;
    const float multiplier = element->imageSpeed * element->frameRateMultiplier;
    SpriteSequenceHead head{element->sequencePosition, element->sequencePosition, 1.0f};
    SpriteSequence_MoveHead(seq, head.position + multiplier * SpeedPerFrame(seq), multiplier, &head,
                            &element->imageIndex, element->id, false);
    element->sequencePosition = head.position;
    // A ping-pong turn is kept in the element's image speed (the element has no multiplier of its own to turn).
    if (head.multiplier < 0) element->imageSpeed = -element->imageSpeed;
    return true;
}
