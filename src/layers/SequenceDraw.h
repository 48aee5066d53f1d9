// SequenceDraw.h: drawing sequence elements on their layers from the evaluation nodes of their instances: graphic
// tracks (a sprite frame chosen from the head, the sprite's own sequence or the node's image index), nested
// sequences (at the local time of the key under the head), instance tracks (the instances the sequence drives, in
// room space) and clip masks (stencil passes: the mask marks, the subject draws where marked, the mask is cleared).
//
// Clip masks nest: every level keeps its own render states on a stack, so when an inner mask is done the outer
// level's states come back and the rest of the outer subject draws as before. The states from before the outermost
// mask come back when the stack is empty. Main thread only.
#pragma once

#include <cstdint>

struct CLayer;
struct CLayerSequenceElement;
struct RoomDrawRect;

void LayerSequence_Draw(const RoomDrawRect& rect, CLayer* layer, CLayerSequenceElement* element);
// The depth of the clip-mask stack (0 outside a draw; tests).
int32_t SequenceDraw_ClipMaskDepth();
