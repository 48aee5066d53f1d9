// SequenceEval.h: track evaluation: the play head of a sequence instance turned into evaluation nodes (one per
// evaluated track, mirroring the track tree and kept from frame to frame), the parameter tracks' values written into
// their parent's node, the nodes' local transforms, and the per-type steps that drive the world: a graphic track
// picks its sprite, an audio track starts, keeps, places and stops its voices, an instance track shows, hides and
// places the instances of its keys, a nested-sequence track evaluates its sequence at a time mapped from the head.
//
// The current track path: the walks (start step, evaluation, drawing) push every sequence, track, keyframe, channel
// key and nested sequence they enter and pop it when they leave; a copy of it names one key of one nesting in the
// sequence instance's sound and instance maps.
//
// Matrices are 16 floats, row by row, for row vectors (a point is p x M: translation in row 3; A x B applies A
// first). Main thread only.
#pragma once

#include <cstdint>

#include "layers/Sequence.h"

struct CLayerSequenceElement;

// ---- The current track path ----------------------------------------------------------------------------------------

TrackPath& TrackPath_Current();
void TrackPath_Push(const void* item);
void TrackPath_Pop(); // nothing when empty
// Whether an object is on the current path already (a sequence nested inside itself is not entered again).
bool TrackPath_Contains(const void* item);

// Calls fn(keyframe index, channel key) for every channel key of every keyframe, with both on the track path.
template <typename Fn>
void ForEachChannelKey(const CKeyFrameStore* store, Fn fn) {
    for (int32_t i = 0; i < store->GetKeyCount(); ++i) {
        const Keyframe* k = store->At(i);
        if (!k->channels) continue;
        TrackPath_Push(k);
        for (int c = 0; c < k->channels->Capacity(); ++c) {
            const auto& e = k->channels->At(c);
            if (e.hash == 0 || !e.value) continue;
            TrackPath_Push(e.value);
            fn(i, e.value);
            TrackPath_Pop();
        }
        TrackPath_Pop();
    }
}

// ---- Parameter values ----------------------------------------------------------------------------------------------

// The value of channel `row` of a real or colour track at time t (cache rows rebuilt when the keys changed); false
// when the row has no samples.
bool ParameterTrack_SampleChannel(CSequenceParameterTrack* track, int32_t row, float t, float length, float* out);
// Rebuilds cache row `row` from the keys over a sequence of `length` frames (rows below it that never were asked
// for stay unprepared).
void ParameterTrack_PrepareChannelCaches(CSequenceParameterTrack* track, int32_t row, float length);
// A parameter track's value through its link tags: a real track's channel value, or a colour track's packed colour
// word (alpha in the top byte, red in the low byte). False, `out` unchanged, for a disabled track, a track without
// keys or a track of another type.
bool SequenceTrack_GetParameterValue(CSequenceBaseTrack* track, int32_t channel, float head, float length, double* out);
// The packed colour of a colour track at t: each channel (preset 1) x 255 truncated, 255 at and above 255 and for
// negative products. False without keys or when a channel has no value.
bool ColourTrack_EvaluateChannels(CSequenceParameterTrack* track, float t, float length, uint32_t* out);

// ---- Nodes and transforms ------------------------------------------------------------------------------------------

// TrackEvalNode_ComposeMatrix (Sequence.h) builds a node's local transform.
// out <- a x b (out may be a or b).
void SeqMatrix_Multiply(float* out, const float* a, const float* b);
void SeqMatrix_Identity(float* m);

// Evaluates the parameter children of a track into its node.
void SequenceTrack_EvaluateParameters(CSequenceBaseTrack* track, float head, float length, TrackEvalNode* node,
                                      int32_t parentMask);

// Evaluates the sibling tracks from `track` through prevSibling into the nodes at `cursor` (the instance's root list,
// or a node's children). `parentNode` is null at the top level; `world` is changed during the walk and the same on
// return; `force` makes every node evaluate its parameters again.
void Sequence_EvaluateTracks(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                             TrackEvalNode** cursor, TrackEvalNode* parentNode, float* world,
                             CSequenceBaseTrack* parentTrack, CSequenceBaseTrack* track, float head, float lastHead,
                             float direction, bool force);

// ---- Track type steps ----------------------------------------------------------------------------------------------

// `addOrigin`: the parameters were evaluated in this pass (the sprite's origin is added to the node's).
void SequenceTrack_EvaluateGraphic(TrackEvalNode* node, CSequenceBaseTrack* track, CSequenceInstance* instance,
                                   float fps, float head, float lastHead, float direction, float length,
                                   bool addOrigin);
void SequenceTrack_EvaluateAudio(CSequence* sequence, CSequenceInstance* instance, TrackEvalNode* node,
                                 const float* world, CSequenceBaseTrack* track, float head, float lastHead,
                                 float direction);
void SequenceTrack_EvaluateInstance(CLayerSequenceElement* element, CSequence* sequence, CSequenceInstance* instance,
                                    TrackEvalNode* node, const float* world, CSequenceBaseTrack* track, float head);
// phase 0 adds the nested sequences' origins to the node's origin; phase 1 walks the nested sequence's tracks.
void SequenceTrack_EvaluateSequence(int phase, CLayerSequenceElement* element, CSequence* outer,
                                    CSequenceInstance* instance, TrackEvalNode* node, float* world,
                                    CSequenceBaseTrack* track, float head, float lastHead, float direction, bool force);
// The keyframe ranges of a track crossed between two heads (for drawing nested sequences); false when none.
bool SequenceTrack_GetCrossedKeys(float head, float lastHead, float direction, float speedFactor,
                                  CSequenceBaseTrack* track, const CSequence* sequence, int32_t firsts[2],
                                  int32_t lasts[2]);

// The span of keyframe `index` of a store for drawing: its length, or for a stretching keyframe the next keyframe's
// frame - frame - 1 (sequence length - frame - 1 for the last); 0 outside the store.
float KeyframeStore_GetSpan(const CKeyFrameStore* store, int32_t index, float length);
// The index of the keyframe covering t (the last one also at t == length when it ends exactly there); -1 when none.
int32_t KeyFrameStore_FindKeyAt(const CKeyFrameStore* store, float t, float length);
// The frame count a nested keyframe plays: its length, or for a stretching one the distance to the next keyframe
// (to the sequence's length for the last).
float Keyframe_NestedSpan(const CKeyFrameStore* store, int32_t index, float length);
