// SequenceTrackSteps.cpp: what graphic, audio, instance and nested-sequence tracks do during the walk.
#include <algorithm>
#include <cmath>

#include "foundation/FrameClock.h"
#include "layers/Layers.h"
#include "layers/SequenceEval.h"
#include "layers/SequenceEvents.h"
#include "layers/SequenceUpdate.h"
#include "render/Sprite.h"
#include "value/GC.h"
#include "world/Instance.h"

namespace {

// Evaluates graphic, audio, instance and nested-sequence tracks at a playhead position and writes
// the result to the track's TrackEvalNode, to a voice or to a live instance. Each evaluator resets
// the node's resource fields first, then reads keys from the store that the track's links lead to.
// Graphic, audio and instance tracks look for the key under the head, while nested sequences walk
// the keys crossed since the last head. Audio and instance entries are found in the
// CSequenceInstance's maps by the current track path, so that path must be right when they run.
// The nested step pushes onto the path before it recurses into Sequence_EvaluateTracks and pops
// afterwards.
float WrapFloat(float x, float m) { return m > 0 ? std::fmod(std::fmod(x, m) + m, m) : x; }

// The kind check is what makes the static_cast valid: a key of another kind gives null, as does a
// null keyframe or one without keys.
template <typename K>
K* FirstKeyOf(const Keyframe* k, SequenceKeyKind kind) {
    CTrackKeyBase* key = k ? k->FirstKey() : nullptr;
    return key && key->keyKind == kind ? static_cast<K*>(key) : nullptr;
}

// The instance of an entry when it still exists.
CInstance* LiveInstance(int32_t id) {
    if (id < 0) return nullptr;
    CInstance* inst = Instance_FindById(id);
    return inst && !inst->IsDestroyed() ? inst : nullptr;
}

// A nested sequence's loop mode applied to a local time (the head of the nested sequence).
void WrapNested(const CSequence* n, float* local, float* dir) {
    const float L = n->length;
    switch (n->loopmode) {
    // Mode 0 holds the time at the ends and leaves *dir as the caller set it, as does mode 1 when
    // it wraps.
    case 0: *local = *local <= 0 ? 0 : std::min(*local, L); break;
    case 1:
        if (L > 0) *local = WrapFloat(*local, L);
        break;
    case 2: {
        // Mode 2 bounces, and a time already inside [0, L) keeps the caller's direction. With L =
        // 10, a local time of 13 has 1 whole turn and remainder 3, which becomes 7 with direction
        // -1; 23 has 2 turns and becomes 3 with direction 1. A negative time is mirrored about
        // zero first, so -3 becomes 3 with direction 1. A length of zero changes nothing, which
        // also avoids dividing by it.
        if ((*local >= 0 && *local < L) || !(L > 0)) break;
        float h = *local < 0 ? -*local : *local;
        const auto turns = int64_t(h / L);
        h = WrapFloat(h, L);
        if (turns & 1) {
            h = L - h;
            *dir = -1;
        } else {
            *dir = 1;
        }
        *local = h;
        break;
    }
    default: break;
    }
}

// Queues the messages of a sprite's own sequence that its frames crossed under a graphic track.
void QueueSpriteMessages(const CKeyFrameStore* store, const TrackEvalNode* node, CSequence* S,
                         const CSequenceInstance* instance, float fps, float head, float lastHead) {
    const int32_t k = KeyFrameStore_FindKeyAt(store, head, S->length);
    if (k < 0) return;
    const Keyframe* kf = store->At(k);
    // Keeps the time within the span of the key found, so the sprite's local time neither starts
    // before the key nor runs on past its last frame.
    const float t = std::min(std::max(head, kf->frame), kf->frame + KeyframeStore_GetSpan(store, k, S->length));
    float rate = S->playbackSpeedType == 0 ? 1.0f : float(FrameClock_GetSpeed(&g_FrameClock));
    if (node->drawFlags & 0x4) rate *= node->imagespeed;
    float local = (t - kf->frame) * rate;
    float dir = lastHead > head ? -1.0f : 1.0f;
    // Sequence_WrapHead needs these two outputs, but nothing here reads them; only the adjusted
    // local time and direction are used.
    bool finished = false, wrapped = false;
    Sequence_WrapHead(S, &local, &dir, &finished, &wrapped);
    if (S->lastTrack && S->lastTrack->type == SEQTRACK_SPRITEFRAMES)
        SpriteSequence_QueueMessages(S, instance ? instance->index : -1, fps, S->playbackSpeed, dir, lastHead, local);
}

} // namespace

// ---- Keyframe spans --------------------------------------------------------------------------------------------------

int32_t KeyFrameStore_FindKeyAt(const CKeyFrameStore* store, float t, float length) {
    return store ? store->FindKeyIndex(t, length) : -1;
}

// Frames from a key's start to its last frame when it is stretched: a key at 10 with the next at
// 20 gives 9, and a last key at 50 in a sequence of 60 also gives 9. A key that is not stretched
// gives its own length, and an index without a key gives 0.
float KeyframeStore_GetSpan(const CKeyFrameStore* store, int32_t index, float length) {
    const Keyframe* k = store ? store->At(index) : nullptr;
    if (!k) return 0;
    if (!k->stretch) return k->length;
    if (const Keyframe* next = store->At(index + 1)) return next->frame - k->frame - 1;
    return length - k->frame - 1;
}

// Same rule without the - 1, so a stretched key at 10 with the next at 20 gives 10: the end is
// exclusive, as the test in SequenceTrack_EvaluateSequence expects. The key is not checked for
// null, so the index must name an existing one.
float Keyframe_NestedSpan(const CKeyFrameStore* store, int32_t index, float length) {
    const Keyframe* k = store->At(index);
    if (!k->stretch) return k->length;
    if (const Keyframe* next = store->At(index + 1)) return next->frame - k->frame;
    return length - k->frame;
}

bool SequenceTrack_GetCrossedKeys(float head, float lastHead, float direction, float speedFactor,
                                  CSequenceBaseTrack* track, const CSequence* sequence, int32_t firsts[2],
                                  int32_t lasts[2]) {
    // A first index of -1 marks a range as absent, so both ranges read as empty after an early
    // return.
    firsts[0] = firsts[1] = lasts[0] = lasts[1] = -1;
    if (!track || !sequence) return false;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store) return false;
    // The store is given a step that is not negative, and backward speed is expressed by turning
    // the direction round. With speedFactor 2, playbackSpeed -1 and direction 1 it gets step 2 and
    // direction -1.
    float step = speedFactor * sequence->playbackSpeed;
    if (step < 0) {
        step = -step;
        direction = -direction;
    }
    return store->GetCrossedKeys(sequence->loopmode, step, sequence->length, lastHead, head, direction, firsts, lasts,
                                 false, false);
}

// ---- Graphic tracks ------------------------------------------------------------------------------------------------

void SequenceTrack_EvaluateGraphic(TrackEvalNode* node, CSequenceBaseTrack* track, CSequenceInstance* instance,
                                   float fps, float head, float lastHead, float, float length, bool addOrigin) {
    // Cleared before anything can return, so a track with no key or no sprite under the head does
    // not keep the graphic of an earlier evaluation.
    node->resourceIndex = -1;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store) return;
    const int32_t k = KeyFrameStore_FindKeyAt(store, head, length);
    const auto* key = k < 0 ? nullptr : FirstKeyOf<CGraphicTrackKey>(store->At(k), SEQKEY_GRAPHIC);
    CSprite* sprite = key ? Sprite_Get(key->spriteIndex) : nullptr;
    if (!sprite) return;
    node->resourceIndex = key->spriteIndex;
    if (addOrigin) {
        // The low two bits of drawFlags each hold back one axis, so a node can keep its own x
        // origin and still take the sprite's y origin.
        if (!(node->drawFlags & 0x1)) node->xorigin += float(sprite->originX);
        if (!(node->drawFlags & 0x2)) node->yorigin += float(sprite->originY);
    }
    if (sprite->OwnSequence() && sprite->frameCount >= 2)
        QueueSpriteMessages(store, node, sprite->OwnSequence(), instance, fps, head, lastHead);
}

// ---- Audio tracks --------------------------------------------------------------------------------------------------

void SequenceTrack_EvaluateAudio(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node, const float* W,
                                 CSequenceBaseTrack* track, float head, float lastHead, float direction) {
    // Both stay at -1 unless a channel key below matches the active index and has an entry in the
    // sound map.
    node->resourceIndex = -1;
    node->soundIndex = -1;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store || !instance) return;
    const SequenceServices& sv = g_SequenceServices;
    const float x = W[12], y = W[13];
    const float gain = instance->volume * node->gain * sequence->volume;
    const float pitch = node->pitch;
    int32_t active = store->FindKeyIndex(head, sequence->length);
    // With no active index, each channel key that has an entry falls into the i != active branch,
    // which stops its voice. That is how pausing, finishing or hiding the track silences it.
    if (instance->finished || instance->paused || !track->IsVisible()) active = -1;
    ForEachChannelKey(store, [&](int32_t i, CTrackKeyBase* base) {
        // The path is read inside the callback, once per channel key, because it selects the
        // entry. A key without an entry is skipped; none is created here.
        auto it = instance->soundMap.find(TrackPath_Current());
        if (it == instance->soundMap.end()) return;
        SequenceSoundEntry& E = it->second;
        if (i != active) {
            if (E.voice != -1) {
                if (sv.stopSound) sv.stopSound(E.voice);
                E.voice = -1;
            }
            return;
        }
        // A playing voice is kept only if it was started in the current direction and the head has
        // moved that way. Started forwards, a move from 10 to 12 keeps it; a loop from 59 back to
        // 0 gives a negative difference, so it is stopped here and started again below.
        if (E.voice != -1 && !(float(E.direction) * direction > 0 && (head - lastHead) * float(E.direction) > 0)) {
            if (sv.stopSound) sv.stopSound(E.voice);
            E.voice = -1;
        }
        const auto* key = base->keyKind == SEQKEY_AUDIO ? static_cast<const CAudioTrackKey*>(base) : nullptr;
        if (E.voice == -1 && key && sv.playSoundOn) {
            const Keyframe* kf = store->At(i);
            E.direction = int32_t(direction);
            E.voice = sv.playSoundOn(E.emitter, key->soundIndex, key->playbackMode == 0, 1.0f);
            // Works out how far into the sound to start, in frames. For a key at 10 with length 30
            // and the head at 25, forwards gives 15; backwards counts from the key's last frame,
            // 39, and gives 14. Dividing by the playback rate turns frames into time: 15 frames at
            // rate 60 is 0.25. A rate that is not positive leaves the offset undivided.
            float offset = E.direction > 0 ? head - kf->frame : std::max(0.0f, kf->length - 1 + kf->frame - head);
            const float rate = sequence->playbackSpeed * instance->speedScale;
            if (rate > 0) offset /= rate;
            if (sv.setTrackPosition) sv.setTrackPosition(E.voice, offset);
        }
        // Reached by a voice just started and by one carried over, so gain, pitch and position
        // follow the node at each evaluation.
        if (E.voice != -1) {
            if (sv.emitterGain) sv.emitterGain(E.emitter, gain);
            if (sv.emitterPitch) sv.emitterPitch(E.emitter, pitch);
            if (sv.emitterPosition) sv.emitterPosition(E.emitter, x, y, 0);
        }
        node->resourceIndex = E.emitter;
        node->soundIndex = E.voice;
    });
}

// ---- Instance tracks -----------------------------------------------------------------------------------------------

void SequenceTrack_EvaluateInstance(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float* W, CSequenceBaseTrack* track, float head) {
    // Stays at -4 unless the active key's instance is found and still exists.
    node->resourceIndex = -4;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store || !instance) return;
    // Angle and scales are taken back out of the world matrix: the angle from the first row, in
    // degrees with the sign turned round, and the scales as the lengths of the first two rows. A
    // length has no sign, so mirroring has to be recovered below.
    float angle = std::atan2(W[1], W[0]) * -57.295776f;
    float xs = std::sqrt(W[0] * W[0] + W[1] * W[1]);
    float ys = std::sqrt(W[4] * W[4] + W[5] * W[5]);
    const float tx = W[12], ty = W[13];
    // A negative determinant means one axis is mirrored, but not which one. If the angle still
    // agrees with the node's own rotation, the flip is put on y. Otherwise it is put on x and the
    // angle is turned by 180 to match: with x scale -1 and rotation 0 the angle comes out near 180
    // either way round, not 0, so xs becomes -1.
    if (W[5] * W[0] - W[4] * W[1] < 0) {
        if (std::fabs(angle - node->rotation) > 0.0001f) {
            angle -= 180;
            xs = -xs;
        } else {
            ys = -ys;
        }
    }
    const int32_t active = KeyFrameStore_FindKeyAt(store, head, sequence->length);
    const uint32_t overrides = element ? element->overrides : 0;
    const CLayer* layer = element ? element->layer : nullptr;
    const bool layerMoved = layer && (layer->x != 0 || layer->y != 0);
    // White stands for no tint, both here and in the tests below; only the low 24 bits of the
    // blend count.
    const uint32_t elementColour = element ? element->blend & 0xFFFFFF : 0xFFFFFF;
    const float elementAlpha = element ? element->alpha : 1.0f;
    const int32_t set = node->setMask;
    ForEachChannelKey(store, [&](int32_t i, CTrackKeyBase*) {
        auto it = instance->instanceMap.find(TrackPath_Current());
        if (it == instance->instanceMap.end()) return;
        CInstance* q = LiveInstance(it->second.instanceId);
        if (!q) return;
        // Done before the active test, so instances of inactive keys are tied to this playback as
        // well.
        q->flags |= INSTANCE_IN_SEQUENCE;
        q->sequenceInstance = instance;
        // The instance now refers to the playback object, and the collector has to be told about
        // the new reference.
        GC_WriteBarrier(q, instance);
        if (i != active) {
            // An inactive instance is only hidden; its position, angle, scale and colour keep the
            // values they had.
            q->flags &= ~INSTANCE_VISIBLE;
            return;
        }
        node->resourceIndex = q->id;
        q->flags |= INSTANCE_VISIBLE;
        // Each property is written only when the track sets it, the element overrides it or, for
        // position, the layer has moved. Otherwise the instance keeps its own value.
        if ((set & 0x4000) || (overrides & SEQUENCE_OVERRIDE_POSITION) || layerMoved) q->SetPosition(tx, ty);
        if ((set & 0x80100) || (overrides & SEQUENCE_OVERRIDE_ANGLE)) q->SetImageAngle(angle);
        if ((set & 0x8000) || (overrides & SEQUENCE_OVERRIDE_SCALE)) {
            q->SetImageXScale(xs);
            q->SetImageYScale(ys);
        }
        if ((set & 0x100400) || elementColour != 0xFFFFFF || elementAlpha != 1) {
            uint32_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                // Scales the node's colour by the element's, channel by channel. An element byte
                // of 128 with a node multiplier of 0.5 gives 64; white counts as 1.
                const float e = elementColour == 0xFFFFFF ? 1.0f : float((elementColour >> (8 * c)) & 0xFF) / 255;
                rgb[c] = uint32_t(int32_t(e * node->colormultiply[c] * 255));
            }
            q->image_blend = (rgb[2] & 0xFF) << 16 | (rgb[1] & 0xFF) << 8 | (rgb[0] & 0xFF);
            q->image_alpha = elementAlpha * node->colormultiply[3];
            // Blend and alpha were stored straight into the fields, so the simple-draw flag is
            // worked out again here. One value away from its default is enough to clear it.
            const bool simple = q->image_xscale == 1 && q->image_yscale == 1 && q->image_angle == 0 &&
                                q->image_blend == 0xFFFFFF && q->image_alpha == 1;
            q->flags = simple ? q->flags | INSTANCE_SIMPLE_DRAW : q->flags & ~INSTANCE_SIMPLE_DRAW;
        }
        if (set & 0x20000) q->image_speed = node->imagespeed;
        if (set & 0x40000) q->SetImageIndex(node->imageindex);
    });
}

// ---- Nested sequences ----------------------------------------------------------------------------------------------

void SequenceTrack_EvaluateSequence(int phase, CLayerSequenceElement* element, CSequence* outer,
                                    CSequenceInstance* instance, TrackEvalNode* node, float* world,
                                    CSequenceBaseTrack* track, float head, float lastHead, float direction,
                                    bool force) {
    node->resourceSequence = nullptr;
    node->sequenceID = -1;
    const CKeyFrameStore* store = SequenceTrack_GetKeyframeStore(track);
    if (!store || !outer) return;
    int32_t firsts[2], lasts[2];
    // As in SequenceTrack_GetCrossedKeys, a negative speed turns the direction round and the store
    // receives only its magnitude.
    const float dir = outer->playbackSpeed < 0 ? -direction : direction;
    if (!store->GetCrossedKeys(outer->loopmode, std::fabs(outer->playbackSpeed), outer->length, lastHead, head, dir,
                               firsts, lasts, false, false))
        return;
    for (int r = 0; r < 2; ++r) {
        if (firsts[r] < 0) continue;
        // Played backwards, a range comes highest key first: it is walked from its lowest key all the same (walked
        // only upwards, the nested sequences of a sequence playing in reverse were never entered).
        const int32_t from = std::min(firsts[r], lasts[r]), to = std::max(firsts[r], lasts[r]);
        for (int32_t k = from; k <= to; ++k) {
            const Keyframe* kf = store->At(k);
            auto* key = FirstKeyOf<CSequenceTrackKey>(kf, SEQKEY_SEQUENCE);
            CSequence* N = key ? SequenceManager_GetSequence(key->sequenceIndex) : nullptr;
            if (!N || TrackPath_Contains(N)) continue; // a sequence nested inside itself is not entered again
            // The sequence must be on the path before the recursion, since TrackPath_Contains
            // relies on it to stop self-nesting. The three pushes are matched by three pops at the
            // end of the loop body, so an early exit added between them would leave the path
            // unbalanced.
            TrackPath_Push(kf);
            TrackPath_Push(key);
            TrackPath_Push(N);
            const float span = Keyframe_NestedSpan(store, k, outer->length);
            // The whole frame decides whether a crossed key still holds the head. With a key at 10
            // and span 5, a head of 14.9 counts as 14 and is inside, while 15 is outside.
            const float th = std::trunc(head);
            if (kf->frame <= th && th < kf->frame + span) {
                // Phase 0 only adds the nested origin to the node; any other phase records the
                // sequence and evaluates its tracks.
                if (phase == 0) {
                    if (!(node->drawFlags & 0x1)) node->xorigin += N->xorigin;
                    if (!(node->drawFlags & 0x2)) node->yorigin += N->yorigin;
                } else {
                    node->sequenceID = N->index;
                    node->resourceSequence = N;
                    GC_WriteBarrier(node, N);
                    // The last whole frame of the key: 14 for a key at 10 with span 5, so a head
                    // of 14.9 is held at 14.
                    const float end = kf->frame + span - 1;
                    const float t = std::min(std::max(head, kf->frame), end);
                    const float tl = std::min(std::max(lastHead, kf->frame), end);
                    // Nested frames per outer frame. When the outer speed type is 0 the speeds are
                    // divided, so a nested 30 inside an outer 60 advances half a frame each time.
                    // Any other type uses the nested speed as it is, and an outer speed of 0
                    // leaves 1 and avoids the division.
                    float rate = 1;
                    if (outer->playbackSpeed != 0)
                        rate =
                            outer->playbackSpeedType == 0 ? N->playbackSpeed / outer->playbackSpeed : N->playbackSpeed;
                    float local = (t - kf->frame) * rate;
                    const float localLast = (tl - kf->frame) * rate;
                    float ndir = lastHead > head ? -1.0f : 1.0f;
                    WrapNested(N, &local, &ndir);
                    // The nested tracks are evaluated into this node's own activeTracks list, with
                    // the node and its world matrix passed as the parent.
                    Sequence_EvaluateTracks(element, N, instance, &node->activeTracks, node, world, track, N->lastTrack,
                                            local, localLast, ndir, force);
                }
            }
            TrackPath_Pop();
            TrackPath_Pop();
            TrackPath_Pop();
        }
    }
}
