// PerformEvent.cpp: event dispatch (PerformEvent and its gated wrappers), timeline moments and event names.
#include "runner/PerformEvent.h"

#include <cstdio>

#include "runner/MainLoop.h"
#include "runner/Timeline.h"
#include "value/Error.h"
#include "vm/Code.h"
#include "vm/RuntimeError.h"
#include "vm/Script.h"
#include "world/Instance.h"
#include "world/ObjectDef.h"
#include "world/Room.h"

// Looks up an object's event, holds it back if a room change is pending, and runs its code with
// the event variables and the matching g_ErrorContext fields set for as long as it runs. Single
// runs pass through RunEvent, whose scope objects count the nesting and put the old values back;
// EventWalk sets the same state once and reuses it over many instances. That state is global, so
// changes to it must be undone in reverse order. Script exceptions are caught by the instance and
// walk entry points, while PerformEvent, Event_PerformAll and Event_PerformObject let them pass to
// their caller. The rest turns event numbers into text.
int32_t event_object = -1;
int32_t event_type = -1;
int32_t event_number = -1;
// Events currently running inside one another. RunEvent and EventWalk both count here, so a walk
// started from within an event shares the same limit.
int32_t Event_NestingDepth = 0;

namespace {

// Keeps the three event variables (and the error report's context) for the length of one event.
class EventVariablesScope {
public:
    // The initialisers read the outer values before the body overwrites them, so scopes can nest:
    // an event started by another event saves that event's values.
    EventVariablesScope(int object, int type, int number)
        : m_object(event_object), m_type(event_type), m_number(event_number),
          m_contextObject(g_ErrorContext.objectIndex), m_contextType(g_ErrorContext.eventType),
          m_contextNumber(g_ErrorContext.eventSubtype) {
        event_object = object;
        event_type = type;
        event_number = number;
        g_ErrorContext.objectIndex = object;
        g_ErrorContext.eventType = type;
        g_ErrorContext.eventSubtype = number;
    }
    // Runs during exception unwinding too, so a catch block further out already sees the outer
    // event's values.
    ~EventVariablesScope() {
        event_object = m_object;
        event_type = m_type;
        event_number = m_number;
        g_ErrorContext.objectIndex = m_contextObject;
        g_ErrorContext.eventType = m_contextType;
        g_ErrorContext.eventSubtype = m_contextNumber;
    }
    // A copy would restore the same saved values a second time, perhaps in the middle of a later
    // event.
    EventVariablesScope(const EventVariablesScope&) = delete;
    EventVariablesScope& operator=(const EventVariablesScope&) = delete;

private:
    int32_t m_object, m_type, m_number;
    int m_contextObject, m_contextType, m_contextNumber; // the error context's event fields (only these change)
};

// Types that may still run on persistent instances, or in a persistent room, while a room change is pending:
// create, destroy, alarm, other and pre-create.
constexpr uint32_t kPendingRoomTypes = 0x4087;

} // namespace

// A missing event or one without code is a quiet no-op. The code's return value is of no use here,
// but it still has to be freed because it may own memory.
void Event_Execute(CEvent* event, CInstance* self, CInstance* other) {
    if (!event || !event->code) return;
    RValue result = RValue_MakeUndefined();
    Code_Execute(self, other, event->code, &result, 1);
    RValue_Free(&result);
}

CEvent* Event_FindWithOwner(int objectIndex, int type, int subtype, int* owner) {
    // Set before the lookup, so the caller gets the object itself both when the object does not
    // exist and when no event is found.
    if (owner) *owner = objectIndex;
    CObjectDef* obj = Object_Get(objectIndex);
    if (!obj) return nullptr;
    CEvent* e = Object_FindEvent(obj, type, subtype);
    if (e && owner) *owner = e->owner;
    return e;
}

namespace {

void RunEvent(CInstance* self, CInstance* other, CEvent* e, int type, int subtype) {
    // The depth is unwound on every way out, the error's too.
    struct Depth {
        Depth() { Event_NestingDepth++; }
        ~Depth() { Event_NestingDepth--; }
    } depth;
    // The depth already includes this event: with a limit of 32, the 32nd nested event runs and
    // the 33rd raises the error.
    if (Event_NestingDepth > EVENT_NESTING_LIMIT) {
        Runtime_Error("PerformEvent recursion depth failure - check for infinite loops, check objects for parenting");
        return;
    }
    // The variables get the object that defines the event, not the instance's own: for an event
    // inherited from a parent, event_object names the parent.
    EventVariablesScope vars(e->owner, type, subtype);
    Event_Execute(e, self, other);
}

} // namespace

// Applies no gate and catches nothing; callers that need either do it themselves. self may be
// null, in which case the object comes from the table. An unknown object or an event it lacks is
// silently ignored.
void PerformEvent(CInstance* self, CInstance* other, int objectIndex, int type, int subtype) {
    // An instance's own object is at hand (the common case), anything else is looked up in the table.
    CObjectDef* obj =
        self && self->object && self->object->index == objectIndex ? self->object : Object_Get(objectIndex);
    if (!obj) return;
    if (CEvent* e = Object_FindEvent(obj, type, subtype)) RunEvent(self, other, e, type, subtype);
}

// Without a current room nothing runs. Clean-up is decided before the pending room is looked at,
// so it still runs during a room change and is held back only while the game is ending on an
// error. inst may be null; then only a persistent room can let an event through a pending change.
bool Event_GateAllows(const CInstance* inst, int type) {
    if (!Run_Room) return false;
    if (type == EVENT_CLEANUP) return !g_ErrorEnding;
    if (PendingRoom == ROOM_PENDING_NONE) return true;
    if (!((inst && (inst->flags & INSTANCE_PERSISTENT)) || Run_Room->persistent)) return false;
    // The range test comes first because shifting by a negative or too large type is undefined,
    // and EVENT_TIMELINE (100000) and EVENT_ROOM_CREATION (-2) lie outside it. Example: type 7
    // gives 0x4087 >> 7 = 0x81, lowest bit set, allowed; type 3 gives 0x810, lowest bit clear,
    // held back.
    return type >= 0 && type <= 14 && ((kPendingRoomTypes >> type) & 1);
}

void Event_PerformInstance(CInstance* inst, CInstance* other, int type, int subtype) {
    if (!inst || !Event_GateAllows(inst, type)) return;
    try {
        PerformEvent(inst, other, inst->object_index, type, subtype);
    } catch (const QBQVLException& e) {
        // By now the scopes in RunEvent have unwound, so the handler sees the variables and depth
        // from before this event.
        VM_UnhandledException(e);
    }
}

// Skips the lookup, so event must not be null: RunEvent reads its owner without a test. The
// instance serves as both self and other.
void Event_PerformFound(CInstance* inst, CEvent* event, int type, int subtype) {
    if (!Event_GateAllows(inst, type)) return;
    try {
        RunEvent(inst, inst, event, type, subtype);
    } catch (const QBQVLException& e) {
        VM_UnhandledException(e);
    }
}

// m_plain asks in advance what RunEvent would find after counting: at depth 32 the next event
// would be number 33, so the walk enters nothing and leaves the error to each single run. event
// must not be null.
EventWalk::EventWalk(CEvent* event, int type, int subtype)
    : m_event(event), m_type(type), m_subtype(subtype), m_plain(Event_NestingDepth + 1 > EVENT_NESTING_LIMIT) {
    if (m_plain) return;
    // Code_Execute's steps for code the interpreter runs, taken once for the walk.
    CCode* code = event->code;
    // The repeated runner is set up only when the code would reach VM_Exec anyway. With
    // g_Code_OldExec set, constant code or another runner installed, m_runs stays empty and the
    // runs go through Code_Execute.
    if (code && !g_Code_OldExec && code->m_kind != CODE_KIND_CONSTANT && Code_Runner() == &VM_Exec)
        m_runs.emplace(code);
    Enter();
}

// Saves the outer state afresh at each call, so whatever an exception handler or RunOwn left in
// the globals is what the next Leave puts back. Must not be called twice without a Leave between,
// or the walk's own values would be saved as the outer ones.
void EventWalk::Enter() {
    m_object = event_object;
    m_outerType = event_type;
    m_outerNumber = event_number;
    m_contextObject = g_ErrorContext.objectIndex;
    m_contextType = g_ErrorContext.eventType;
    m_contextNumber = g_ErrorContext.eventSubtype;
    event_object = m_event->owner;
    event_type = m_type;
    event_number = m_subtype;
    g_ErrorContext.objectIndex = m_event->owner;
    g_ErrorContext.eventType = m_type;
    g_ErrorContext.eventSubtype = m_subtype;
    Event_NestingDepth++;
    m_entered = true;
}

void EventWalk::Leave() {
    // Makes a second call harmless: the destructor calls Leave as well, and a plain walk never
    // entered, so it has no saved values to restore.
    if (!m_entered) return;
    m_entered = false;
    Event_NestingDepth--;
    event_object = m_object;
    event_type = m_outerType;
    event_number = m_outerNumber;
    g_ErrorContext.objectIndex = m_contextObject;
    g_ErrorContext.eventType = m_contextType;
    g_ErrorContext.eventSubtype = m_contextNumber;
}

// The gate is asked again for each instance, since an earlier run in the same walk may have
// started a room change.
void EventWalk::Run(CInstance* inst) {
    if (m_plain) {
        Event_PerformFound(inst, m_event, m_type, m_subtype);
        return;
    }
    if (!Event_GateAllows(inst, m_type)) return;
    if (!m_event->code) return;
    try {
        RValue result = RValue_MakeUndefined();
        if (m_runs) {
            // This path bypasses Code_Execute, so the error flag left by an earlier run has to be
            // cleared here.
            Runtime_ClearErrorRaised();
            m_runs->Exec(inst, inst, &result);
        } else {
            Code_Execute(inst, inst, m_event->code, &result, 1);
        }
        RValue_Free(&result);
    } catch (const QBQVLException& e) {
        // The report and the unhandled-exception handler see the variables as they are outside the event, as after
        // a single event; whatever the handler does, the walk goes on with its own.
        Leave();
        VM_UnhandledException(e);
        Enter();
    }
}

void EventWalk::RunBatch(CInstance* first, NextInstance next, VMRepeatRun::NextSelf nextSelf, void* ctx) {
    // Without a repeated runner the walk falls back to Run, which does its own gating and
    // exception handling, so here an exception ends one instance's run and not the loop.
    if (m_plain || !m_runs || !m_event->code) {
        for (CInstance* inst = first; inst; inst = next(ctx)) Run(inst);
        return;
    }
    while (first && !Event_GateOpen(first, m_type)) first = next(ctx);
    // The gate held back all the instances. The first one has to be gated here because nextSelf
    // checks just those that follow it.
    if (!first) return;
    try {
        RValue result = RValue_MakeUndefined();
        Runtime_ClearErrorRaised();
        // Later instances are fetched while this call runs, so the cursor moves on only after the
        // previous run has ended and can take account of what that run changed.
        m_runs->ExecEach(first, nextSelf, ctx, &result);
        RValue_Free(&result);
    } catch (const QBQVLException& e) {
        Leave();
        VM_UnhandledException(e);
        Enter();
    }
}

void EventWalk::RunOwn(CInstance* inst) {
    // Remembered so that a plain walk, which never entered, is not entered by the restore below.
    // The walk's settings must be off meanwhile, because the instance's event may belong to
    // another object and is counted as a nested event of its own.
    const bool entered = m_entered;
    Leave();
    Event_PerformInstance(inst, inst, m_type, m_subtype);
    if (entered) Enter();
}

void Event_PerformAll(int type, int subtype) {
    // Stricter than the gate: with a room change pending at the start, not even the types the gate
    // would pass on persistent instances are run.
    if (PendingRoom != ROOM_PENDING_NONE || !Run_Room) return;
    if (!Object_AnyHasEvent(type, subtype)) return; // no walk of the room for an event no object has
    for (CInstance* inst = Run_Room->active.head; inst;) {
        // Read before the event runs, because the event may take inst out of the room's list.
        CInstance* next = inst->roomNext;
        // The gate is asked per instance: once one event requests a room change, the remaining
        // instances get the event only if the pending-room rules allow it.
        if (!(inst->flags & (INSTANCE_DESTROYED | INSTANCE_DEACTIVATED)) && Event_GateAllows(inst, type))
            PerformEvent(inst, inst, inst->object_index, type, subtype);
        inst = next;
    }
}

// The gate judges self, while the event is searched for in objectIndex, which may be a different
// object, such as a parent.
void Event_PerformObject(CInstance* self, CInstance* other, int objectIndex, int type, int subtype) {
    if (!Event_GateAllows(self, type)) return;
    PerformEvent(self, other, objectIndex, type, subtype);
}

void Event_PerformTimelineMoment(CInstance* self, CInstance* other, int timeline, int moment) {
    if (PendingRoom != ROOM_PENDING_NONE) return;
    CTimeLine* tl = TimeLine_Get(timeline);
    if (!tl) return;
    const uint64_t entry = tl->GetMomentEntry(moment);
    if (!entry) return;
    // For a moment, event_object holds the timeline's index and event_number the moment's time,
    // not its position in the list. The nesting depth is not raised here.
    EventVariablesScope vars(timeline, EVENT_TIMELINE, tl->GetMomentTime(moment));
    // An entry is either a script or an event packed into one 64-bit value, so the kind must be
    // tested before it is unpacked.
    if (TimeLine_IsScriptEntry(entry)) {
        RValue result = RValue_MakeUndefined();
        Script_Execute(TimeLine_EntryScript(entry), self, other, 0, &result, nullptr);
        RValue_Free(&result);
    } else {
        Event_Execute(TimeLine_EntryEvent(entry), self, other);
    }
}

// ---- names ---------------------------------------------------------------------------------------------------------

namespace {

const char* KeyName(int key) {
    // Computed names share this buffer, so the next call overwrites them; Event_GetName copies the
    // text into its own buffer at once.
    static char buf[64];
    switch (key) {
    case 0: return "<no key>";
    case 1: return "<any key>";
    case 8: return "<Backspace>";
    case 9: return "<Tab>";
    case 13: return "<Enter>";
    case 16: return "<Shift>";
    case 17: return "<Ctrl>";
    case 18: return "<Alt>";
    case 27: return "<Escape>";
    case 32: return "<Space>";
    case 33: return "<Page Up>";
    case 34: return "<Page Down>";
    case 35: return "<End>";
    case 36: return "<Home>";
    case 37: return "<Left>";
    case 38: return "<Up>";
    case 39: return "<Right>";
    case 40: return "<Down>";
    case 45: return "<Insert>";
    case 46: return "<Delete>";
    case 106: return "Keypad *";
    case 107: return "Keypad +";
    case 109: return "Keypad -";
    case 110: return "Keypad .";
    case 111: return "Keypad /";
    default: break;
    }
    // Digits and capital letters have key codes equal to their characters, so the code prints
    // directly: 65 gives "A-key". The other ranges are offsets: 97 gives "Keypad-1" and 112 gives
    // "F1".
    if ((key >= 48 && key <= 57) || (key >= 65 && key <= 90))
        std::snprintf(buf, sizeof buf, "%c-key", key);
    else if (key >= 96 && key <= 105)
        std::snprintf(buf, sizeof buf, "Keypad-%d", key - 96);
    else if (key >= 112 && key <= 123)
        std::snprintf(buf, sizeof buf, "F%d", key - 111);
    else
        return "<unknown>";
    return buf;
}

// Subtypes come in blocks with gaps between them, and a number in a gap, such as 20 or 35, ends as
// "<unknown>". Each block subtracts its own base: 17 gives "Joystick 1 Right", 36 gives "Joystick
// 2 Button 1" and 54 gives "Glob Right Pressed".
const char* MouseName(int sub) {
    static char buf[64];
    static const char* const kFixed[] = {"Left Button",    "Right Button",    "Middle Button",  "No Button",
                                         "Left Pressed",   "Right Pressed",   "Middle Pressed", "Left Released",
                                         "Right Released", "Middle Released", "Mouse Enter",    "Mouse Leave"};
    if (sub >= 0 && sub <= 11) return kFixed[sub];
    static const char* const kStick[] = {"Left", "Right", "Up", "Down"};
    if (sub >= 16 && sub <= 19) {
        std::snprintf(buf, sizeof buf, "Joystick 1 %s", kStick[sub - 16]);
        return buf;
    }
    if (sub >= 21 && sub <= 28) {
        std::snprintf(buf, sizeof buf, "Joystick 1 Button %d", sub - 20);
        return buf;
    }
    if (sub >= 31 && sub <= 34) {
        std::snprintf(buf, sizeof buf, "Joystick 2 %s", kStick[sub - 31]);
        return buf;
    }
    if (sub >= 36 && sub <= 43) {
        std::snprintf(buf, sizeof buf, "Joystick 2 Button %d", sub - 35);
        return buf;
    }
    static const char* const kGlob[] = {"Glob Left Button",   "Glob Right Button",   "Glob Middle Button",
                                        "Glob Left Pressed",  "Glob Right Pressed",  "Glob Middle Pressed",
                                        "Glob Left Released", "Glob Right Released", "Glob Middle Released"};
    if (sub >= 50 && sub <= 58) return kGlob[sub - 50];
    if (sub == 60) return "Mouse Wheel Up";
    if (sub == 61) return "Mouse Wheel Down";
    return "<unknown>";
}

const char* OtherName(int sub) {
    static char buf[64];
    static const char* const kFixed[] = {"Outside Room", "Intersect Boundary", "Game Start",    "Game End",
                                         "Room Start",   "Room End",           "No More Lives", "Animation End",
                                         "End Of Path",  "No More Health"};
    if (sub >= 0 && sub <= 9) return kFixed[sub];
    // User events count from 0: subtype 10 is "User Defined 0" and 25 is "User Defined 15". The
    // view events below count from 0 as well.
    if (sub >= 10 && sub <= 25) {
        std::snprintf(buf, sizeof buf, "User Defined %d", sub - 10);
        return buf;
    }
    if (sub == 30) return "Close Button";
    if (sub >= 40 && sub <= 47) {
        std::snprintf(buf, sizeof buf, "Outside View %d", sub - 40);
        return buf;
    }
    if (sub >= 50 && sub <= 57) {
        std::snprintf(buf, sizeof buf, "Boundary View %d", sub - 50);
        return buf;
    }
    if (sub == 58) return "Animation Update";
    return "<unknown>";
}

// Takes the raw subtype, without an offset; unlisted numbers such as 64 to 66 give "<unknown>".
const char* AsyncName(int sub) {
    switch (sub) {
    case 60: return "Image Loaded";
    case 61: return "Sound Loaded";
    case 62: return "HTTP";
    case 63: return "Dialog";
    case 67: return "Cloud";
    case 68: return "Networking";
    case 69: return "Steam";
    case 70: return "Social";
    case 71: return "Push";
    case 72: return "Save-Load";
    case 73: return "Audio Recording";
    case 74: return "Audio Playback";
    case 75: return "System Event";
    default: return "<unknown>";
    }
}

} // namespace

// Returns either a literal or the static buffer, so a caller must use or copy the text before the
// next call and must not free it.
const char* Event_GetName(int type, int subtype) {
    static char buf[512];
    switch (type) {
    case EVENT_CREATE: return "Create Event";
    case EVENT_DESTROY: return "Destroy Event";
    case EVENT_ALARM: std::snprintf(buf, sizeof buf, "Alarm Event for alarm %d", subtype); break;
    case EVENT_STEP: std::snprintf(buf, sizeof buf, " Step Event%d", subtype); break;
    case EVENT_COLLISION: std::snprintf(buf, sizeof buf, " Step Event%s", Object_GetName(subtype)); break;
    case EVENT_KEYBOARD: std::snprintf(buf, sizeof buf, "Keyboard Event for %s Key", KeyName(subtype)); break;
    case EVENT_MOUSE: std::snprintf(buf, sizeof buf, "Mouse Event for %s", MouseName(subtype)); break;
    case EVENT_OTHER:
        // Asynchronous events share the type of the other events and are told apart by subtype: 62
        // gives "Async Event: HTTP", while 58 still goes to OtherName and gives "Other Event:
        // Animation Update".
        if (subtype > 59)
            std::snprintf(buf, sizeof buf, "Async Event: %s", AsyncName(subtype));
        else
            std::snprintf(buf, sizeof buf, "Other Event: %s", OtherName(subtype));
        break;
    case EVENT_DRAW: return "Draw Event";
    case EVENT_KEYPRESS: std::snprintf(buf, sizeof buf, "Key Press Event for %s Key", KeyName(subtype)); break;
    case EVENT_KEYRELEASE: std::snprintf(buf, sizeof buf, "Key Release Event for %s Key", KeyName(subtype)); break;
    case EVENT_PRECREATE: return "PreCreate Event";
    default: return "<Unknown Event>";
    }
    return buf;
}
