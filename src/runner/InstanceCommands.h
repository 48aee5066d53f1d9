// InstanceCommands.h: the cores of the instance, collision, placement and motion built-ins, and the per-frame
// collision events.
//
// A query target is -3 (every instance of the room), an instance id (100000 and above) or an object index (the
// object's and its descendants' instances). Destroyed and deactivated instances never match.
#pragma once

#include <vector>

class CInstance;
class QBObjectBase;

CInstance* Command_Create(int object, float x, float y);
CInstance* Command_CreateDepth(int object, float x, float y, float depth, QBObjectBase* vars);
CInstance* Command_CreateLayer(int object, float x, float y, int layerId, QBObjectBase* vars);
void Command_Change(CInstance* inst, int object, bool performEvents);
void Command_PositionChange(float x, float y, int object, bool performEvents);
void Command_Destroy(CInstance* inst);
void Command_PositionDestroy(float x, float y);

// Queries. `list`: every match is appended and the result is null; without it the first match is the result.
using InstanceMatches = std::vector<CInstance*>;
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int target, bool precise, bool notme,
                                  InstanceMatches* list);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                    bool notme, InstanceMatches* list);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                 bool notme, InstanceMatches* list);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int target, bool precise,
                                      bool notme, InstanceMatches* list);
CInstance* Command_InstancePosition(float x, float y, int target, InstanceMatches* list);
CInstance* Command_InstancePlace(CInstance* self, float x, float y, int target, InstanceMatches* list);
bool Command_PlaceMeeting(CInstance* self, float x, float y, int target);
bool Command_PlaceEmpty(CInstance* self, float x, float y, int target);
bool Command_PlaceFree(CInstance* self, float x, float y);
bool Command_PositionMeeting(float x, float y, int target);
int Command_InstanceNumber(int target);
CInstance* Command_InstanceNearest(float x, float y, int target);
CInstance* Command_InstanceFurthest(float x, float y, int target);

// Motion.
void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all);
bool Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveBounce(CInstance* self, bool advanced, bool all);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap);

// sprite_index := sprite when the sprite exists, else the runtime error naming it.
void Command_SetSprite(CInstance* inst, int sprite);
// Wraps self round the room's edges in the directions it moves (margins: the sprite's size times its scale).
void Motion_WrapInRoom(CInstance* self, bool horizontal, bool vertical);

// Once a frame when no physics world stepped.
void Collision_HandleEvents();

// Registers the instance, collision and motion built-ins.
void InstanceCommands_Install();
