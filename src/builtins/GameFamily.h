// GameFamily.h: the built-ins of the game family that live in this folder: creating, copying, destroying, counting,
// finding and (de)activating instances, the list forms of the collision searches, the distance and geometry
// questions, room order queries, motion of the calling instance, paths, the scheduler resolution and the blocking
// sleep. The frame loop registers its own instance, collision and room commands; both registrars add only names
// that are not in the table yet, so no name is registered twice (the "Game.." phase, where this family registers,
// comes before the frame loop's instance commands).
#pragma once

#include "builtins/BuiltinSupport.h"

class CInstance;

// Registers the family's names (start-up phase "Game..", after the frame loop's registrar).
void InitGameFunctions();

// Pure geometry shared by the rectangle and point tests.
// Inside when the barycentric weights u, w of the point satisfy u >= 0, w >= 0 and u + w < 1: points on the edge
// from the second to the third corner are outside, those on the two edges through the first corner inside. A
// degenerate triangle contains nothing.
bool Geom_PointInTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
// 0 apart, 1 the source rectangle lies wholly inside, 2 they overlap.
int Geom_RectangleInRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
int Geom_RectangleInCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float radius);
int Geom_RectangleInTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                             float x3, float y3);

// Destroys the live instances of a scope selector (-1 self, -2 other, -3 all, an id, an object with its
// descendants): with executeEvent through the frame loop's destroy command (destroy and clean-up events), without it
// only the clean-up event runs before the instance is marked destroyed.
void Game_DestroyInstances(CInstance* self, CInstance* other, int target, bool executeEvent);

// The family's own forms of instance_destroy, instance_exists, instance_number, instance_create_depth and
// instance_create_layer (a layer by name or id), position_meeting (kind bool, self and other resolved, the collision
// tree searched at the integer point when it holds the target), place_meeting (self and other resolved, noone
// meets nothing); null for other names. InitGameFunctions registers them.
TRoutine Game_SelectorRoutine(const char* name);

// Activation: sets or clears the instance's deactivated flag and queues it for the room's list update at the end
// of the frame phase.
void Instance_SetActivation(CInstance* inst, bool deactivate);
// Activates the deactivated instances a selector names (-1 self, -2 other, -3 all, an id, an object with its
// descendants).
void Instance_ActivateObject(CInstance* self, CInstance* other, int target);
