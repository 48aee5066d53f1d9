// PerformEvent.h: event dispatch: finding an object's event through its parents, the event variables, the nesting
// limit, the gate that holds events back while a room change is pending, timeline moments and event names.
#pragma once

#include <cstdint>

class CInstance;
struct CEvent;

constexpr int EVENT_TIMELINE = 100000;     // event_type of a timeline moment
constexpr int EVENT_ROOM_CREATION = -2;    // event_type while room creation code runs
constexpr int EVENT_NESTING_LIMIT = 32;

extern int32_t event_object;
extern int32_t event_type;
extern int32_t event_number;
extern int32_t Event_NestingDepth;

void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype);
void Event_PerformInstance(CInstance* inst, CInstance* other, int type, int subtype);
// Event_PerformInstance(inst, inst, type, subtype) for a caller that has already found the event of the instance's
// own object (`event`, not null): the walks of the frame look it up once per object, not once per instance.
void Event_PerformFound(CInstance* inst, CEvent* event, int type, int subtype);
void Event_PerformAll(int type, int subtype);
void Event_PerformObject(CInstance* self, CInstance* other, int objectIndex, int type, int subtype);
void Event_PerformTimelineMoment(CInstance* self, CInstance* other, int timeline, int moment);
void Event_Execute(CEvent* event, CInstance* self, CInstance* other);
// Whether the gate lets an event of this type run on the instance now.
bool Event_GateAllows(const CInstance* inst, int type);

// The event found through the object's parent chain and the object that defines it (the object itself when none).
CEvent* Event_FindWithOwner(int objectIndex, int type, int subtype, int* owner);
// The long name of an event for error reports ("Create Event", "Alarm Event for alarm 3", ...).
const char* Event_GetName(int type, int subtype);
