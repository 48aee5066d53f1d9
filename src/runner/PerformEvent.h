// PerformEvent.h: event dispatch: finding an object's event through its parents, the event variables, the nesting
// limit, the gate that holds events back while a room change is pending, timeline moments and event names.
#pragma once

#include <cstdint>
#include <optional>

#include "vm/VM.h"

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
// Runs one object's event (`event`, found for that object) for many of its instances, as Event_PerformFound would
// for each: the frame's walks use it. The event variables, the error context and the nesting depth an event run
// has are set once for the walk (each run leaves them as it found them) and restored when the walk ends.
class EventWalk {
public:
    EventWalk(CEvent* event, int type, int subtype);
    ~EventWalk() { Leave(); }
    EventWalk(const EventWalk&) = delete;
    EventWalk& operator=(const EventWalk&) = delete;
    // Event_PerformFound(inst, event, type, subtype).
    void Run(CInstance* inst);
    // Run(inst) for `first` and then for each instance next(ctx) gives, until it gives null. Code the interpreter
    // runs goes through one batch of repeated runs (VMRepeatRun::ExecEach), which asks for each next instance when
    // the run before it has ended. An exception no script handles is reported as Run reports it and ends the call:
    // the instances next(ctx) has not given yet are the caller's to go on with.
    using NextInstance = CInstance* (*)(void* ctx);
    void RunEach(CInstance* first, NextInstance next, void* ctx);
    // Event_PerformInstance(inst, inst, type, subtype), from outside the walk's settings (an instance of the walk
    // that changed its object).
    void RunOwn(CInstance* inst);

private:
    void Enter();
    void Leave();
    // The next instance of RunEach's batch the gate lets run (ctx: the batch's EachSelves).
    static QBObjectBase* NextSelf(void* ctx);
    CEvent* m_event;
    std::optional<VMRepeatRun> m_runs; // the event's code runs through the interpreter (else Code_Execute)
    int m_type, m_subtype;
    bool m_entered = false;
    bool m_plain; // the nesting limit is reached: each run goes through Event_PerformFound (which reports it)
    int32_t m_object, m_outerType, m_outerNumber;
    int m_contextObject, m_contextType, m_contextNumber;
};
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
