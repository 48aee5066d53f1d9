// PerformEvent.h: event dispatch: finding an object's event through its parents, the event variables, the nesting
// limit, the gate that holds events back while a room change is pending, timeline moments and event names.
#pragma once

#include <cstdint>
#include <optional>

#include "runner/MainLoop.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

class CInstance;
struct CEvent;

constexpr int EVENT_TIMELINE = 100000;  // event_type of a timeline moment
constexpr int EVENT_ROOM_CREATION = -2; // event_type while room creation code runs
constexpr int EVENT_NESTING_LIMIT = 32;

extern int32_t event_object;
extern int32_t event_type;
extern int32_t event_number;
extern int32_t Event_NestingDepth;

// Whether the gate lets an event of this type run on the instance now.
bool Event_GateAllows(const CInstance* inst, int type);
// Event_GateAllows with its common answer inline: in a room with no room change pending, any event but clean-up runs.
inline bool Event_GateOpen(const CInstance* inst, int type) {
    if (Run_Room && PendingRoom == ROOM_PENDING_NONE && type != EVENT_CLEANUP) return true;
    return Event_GateAllows(inst, type);
}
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
    // Run(inst) for `first` and then for each instance cursor->Next() gives, until it gives null. Code the
    // interpreter runs goes through one batch of repeated runs (VMRepeatRun::ExecEach), which asks for each next
    // instance when the run before it has ended (the cursor's steps and the gate's are compiled into the one routine
    // it calls). An exception no script handles is reported as Run reports it and ends the call: the instances the
    // cursor has not given yet are the caller's to go on with.
    template <class Cursor>
    void RunEach(CInstance* first, Cursor* cursor) {
        Batch<Cursor> batch{cursor, m_type};
        RunBatch(first, &Batch<Cursor>::NextInstance, &Batch<Cursor>::NextSelf, &batch);
    }
    // Event_PerformInstance(inst, inst, type, subtype), from outside the walk's settings (an instance of the walk
    // that changed its object).
    void RunOwn(CInstance* inst);

private:
    template <class Cursor>
    struct Batch {
        Cursor* cursor;
        int type;
        static CInstance* NextInstance(void* ctx) { return static_cast<Batch*>(ctx)->cursor->Next(); }
        // The next instance the gate lets run, its error flag cleared as a run's start clears it.
        static QBObjectBase* NextSelf(void* ctx) {
            Batch* b = static_cast<Batch*>(ctx);
            while (CInstance* inst = b->cursor->Next()) {
                if (!Event_GateOpen(inst, b->type)) continue;
                Runtime_ClearErrorRaised();
                return inst;
            }
            return nullptr;
        }
    };
    // RunEach's steps: `next` gives the instances after `first`, `nextSelf` those of them the gate lets run.
    using NextInstance = CInstance* (*)(void* ctx);
    void RunBatch(CInstance* first, NextInstance next, VMRepeatRun::NextSelf nextSelf, void* ctx);
    void Enter();
    void Leave();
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

// The event found through the object's parent chain and the object that defines it (the object itself when none).
CEvent* Event_FindWithOwner(int objectIndex, int type, int subtype, int* owner);
// The long name of an event for error reports ("Create Event", "Alarm Event for alarm 3", ...).
const char* Event_GetName(int type, int subtype);
