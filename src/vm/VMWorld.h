// VMWorld.h: the table through which the interpreter reaches instances, objects, rooms and variables.
//
// The world (instances, object definitions, rooms, built-in and global variables) sits above the VM, so the VM
// never calls it directly: the world layer fills VM_World at start-up. A null entry selects the stand-in
// written beside it, so the interpreter runs on its own (and in its tests, with a small fake world).
//
// Objects are passed as QBObjectBase*: an instance is a collector-managed object like a struct.
//
// Index arguments: VM_NO_INDEX (0x80000000) means the variable itself, no element. A read or write reports
// failure by returning false; on an index failure the array error record (out-of-range flag, index, length)
// is left filled so that the interpreter reports "Variable Index [..] out of range [..]". A failed lookup of
// an object or instance sets *notFound.
#pragma once

#include <cstdint>

#include "value/RValue.h"

// Ids below this are built-in variables; script variables have ids of 100,000 and more.
constexpr int VM_BUILTIN_VARIABLE_LIMIT = 10000;

// A built-in variable of an instance read and stored as a real number (VMWorld: builtinReals): either null when the
// variable has no such access. Each returns false, doing nothing, when `obj` is no instance; neither raises an error.
// `field`, when above 0 (with get and set both there): get reads nothing but the float at that byte offset of the
// instance, and set narrows the value to a float and then does what setInstance does with it (null: stores it at the
// field, nothing more), so that the interpreter may read the field and store through setInstance (or at the field)
// itself once get or set has told it the object is an instance (0: always through get and set).
struct VMBuiltinReal {
    bool (*get)(QBObjectBase* obj, double* out);
    bool (*set)(QBObjectBase* obj, double value);
    int32_t field;
    // set's work on an object known to be an instance, the value already narrowed (null: the store at `field`). Null
    // where `field` is 0: there when the interpreter may store through it.
    void (*setInstance)(QBObjectBase* inst, float value);
};

struct VMWorld {
    // ---- variables of one object (an instance or a struct) -----------------------------------------------
    // Variable_GetObjectValue: reads variable `id` (element `index`) of `obj` into *out (a fresh cell).
    // forWrite: a missing variable or element becomes a new empty array (the first half of an element store).
    // Stand-in: false.
    bool (*getObjectValue)(QBObjectBase* obj, int id, int index, RValue* out, bool forWrite);
    // Variable_SetObjectValue: stores *value (copied) into variable `id` (element `index`) of `obj`.
    // Stand-in: false.
    bool (*setObjectValue)(QBObjectBase* obj, int id, int index, const RValue* value);

    // The object's own cell for script variable `id` (an id of 100,000 or more) when reading the whole variable is
    // a copy of that cell and storing it a copy into the cell that keeps the cell's attribute bits (JS_ATTR_ALL): a
    // data slot that is set, holds no accessor, on an object whose own lookup is the plain slot lookup. Null otherwise
    // (the interpreter then takes getObjectValue or setObjectValue). Stand-in: null.
    RValue* (*plainCell)(QBObjectBase* obj, int id);

    // ---- variables by selector (object index 0-99,999, instance id 100,000+, -3 all) ----------------------
    // Variable_GetValue: the first usable instance the selector names; *notFound when there is none.
    // Stand-in: not found.
    bool (*getValue)(int selector, int id, int index, RValue* out, bool forWrite, bool* notFound);
    // The instance getValue reads of (not for write), null when none. Stand-in: null.
    QBObjectBase* (*readTarget)(int selector);
    // Variable_SetValue: every usable instance the selector names. Stand-in: false.
    bool (*setValue)(int selector, int id, int index, const RValue* value);
    // The instances a store through an object index or an instance id (`selector`, 0 or more) writes, as setValue
    // writes them, when there are 1 to `max` of them: their count, the instances in out[] in setValue's order; 0 when
    // there are none (or none usable) or more than `max` (setValue then stores, and reports what it reports).
    // Stand-in: null.
    int (*storeTargets)(int selector, QBObjectBase** out, int max);
    // True when the world raises VM_TargetsEpoch wherever what readTarget and storeTargets answer for an object index or
    // an instance id may change (and fills readTarget, storeTargets, plainCell, getObjectValue and setValue): the
    // interpreter then keeps their answers per selector while the count stays the same. Stand-in: false (every access
    // asks).
    bool targetsCounted;

    // ---- global variables --------------------------------------------------------------------------------
    // Variable_Global_Get / Variable_Global_Set / Variable_Global_IsDefined. Stand-in: the VM's own store.
    bool (*globalGet)(int id, int index, RValue* out, bool forWrite);
    bool (*globalSet)(int id, int index, const RValue* value);
    bool (*globalIsDefined)(int id);
    // The global object's own cell for `id` (push.g), null when it has none. Stand-in: the VM's own store.
    RValue* (*globalCell)(int id);

    // ---- built-in variables (ids below 10,000) -----------------------------------------------------------
    // Count of built-in variables; the getter and setter of one. `obj` is null for push.b.
    // Stand-in: no built-in variables.
    int (*builtinCount)();
    bool (*builtinGet)(QBObjectBase* obj, int id, int index, RValue* out);
    bool (*builtinSet)(QBObjectBase* obj, int id, int index, const RValue* value);
    // Variable `id` below VM_BUILTIN_VARIABLE_LIMIT of `obj` read or stored whole: what getObjectValue (not for write) and
    // setObjectValue give with no index, in one step (the interpreter reads and stores self's built-in variables, x and
    // y among them, through these). Stand-in: null (the interpreter then takes getObjectValue and setObjectValue).
    bool (*builtinWholeGet)(QBObjectBase* obj, int id, RValue* out);
    bool (*builtinWholeSet)(QBObjectBase* obj, int id, const RValue* value);
    // Per built-in variable id below builtinRealCount, the variable of an instance as a real number (x, y and the like):
    // what builtinWholeGet gives and what builtinWholeSet does with a real, in one call that makes no value (the
    // interpreter reads and stores through these first, and takes the whole-variable pair where they return false).
    // Stand-in: none (count 0).
    const VMBuiltinReal* builtinReals;
    int builtinRealCount;

    // ---- instances for with-loops and scope values --------------------------------------------------------
    // Calls add(ctx, inst) once for each instance a with-loop over `selector` visits, in visiting order
    // gathering order: -3 all: the room's active instances; 0-99,999: the object's and its descendants'
    // instances, then those waiting to be registered or activated whose object is exactly the selector. Only
    // instances that are neither destroyed nor deactivated; each at most once. Returns false when the object
    // does not exist. Stand-in: none.
    bool (*collect)(int selector, void (*add)(void* ctx, QBObjectBase* inst), void* ctx);
    // Instance_FindById, only when it is neither destroyed nor deactivated. Stand-in: null.
    QBObjectBase* (*findInstance)(int id);
    // The first usable instance a selector names (Selector_GetFirstInstance). Stand-in: null.
    QBObjectBase* (*firstInstance)(int selector);
    // An instance's id (for messages); -1 for structs. Stand-in: -1.
    int (*instanceId)(QBObjectBase* obj);
    // An object's name for messages. Stand-in: "<undefined>".
    const char* (*objectName)(int objectIndex);
    // A variable's name for messages (Code_Variable_Name). Stand-in: "<unknown variable>".
    const char* (*variableName)(int id);
    // Id of the built-in variable argument0 (selector -15 counts argument ids from it); 0: unknown. The ids of
    // argument0 .. argument15 follow one another, and reading one of them through an object yields the running
    // script's argument of that number (undefined beyond the count).
    int argument0Id;
    // Id of the built-in variable argument (the arguments as an array); 0: unknown. Reading its element i through an
    // object yields the running script's argument i (an error beyond the count).
    int argumentId;
};

// The installed table; every entry may be null (stand-in).
extern VMWorld VM_World;

// Raised by the world (VMWorld: targetsCounted) whenever what an object index or an instance id names may change: an
// instance made, freed, destroyed, deactivated or activated again, given another object or id, entering or leaving an
// object's instance lists, the instance table or the frame loop's waiting lists; an object made, freed or given
// another parent. 64 bits: it never comes round to a value an old answer was kept under.
extern uint64_t VM_TargetsEpoch;
// The object the interpreter last found to be an instance through a built-in variable's real-number access (VMWorld:
// builtinReals), while what it names stays: forgotten whenever VM_TargetsEpoch rises (an instance freed among the
// changes), so that an object it names is one no change has touched since. When none is known it holds
// VM_NoInstanceKnown(), an address no object has, never null: code run with no self (null) is never taken for the
// known instance, whose fields the interpreter reads and writes at once.
extern QBObjectBase* VM_KnownInstance;
extern const char VM_NoInstanceMark;
inline QBObjectBase* VM_NoInstanceKnown() {
    return const_cast<QBObjectBase*>(reinterpret_cast<const QBObjectBase*>(&VM_NoInstanceMark));
}
inline void VM_TargetsChanged() {
    ++VM_TargetsEpoch;
    VM_KnownInstance = VM_NoInstanceKnown();
}

// The instance-not-found flag of scope reads (set by the world's lookups, cleared by the VM before a read).
extern bool VM_InstanceNotFound;
