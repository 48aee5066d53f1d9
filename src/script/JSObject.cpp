// JSObject.cpp: Object.prototype and the Object constructor with its reflection functions (create, defineProperty,
// keys, freeze ...).
#include <cstring>
#include <string>
#include <vector>

#include "script/StdLib.h"
#include "value/GC.h"
#include "value/Prototypes.h"

namespace {

// The kind test alone is not enough, because an object value can carry a null pObj. Callers
// dereference pObj after this check, so both halves are needed.
bool IsObject(const RValue* v) { return RValue_Kind(v) == VALUE_OBJECT && v->pObj; }

// Argument 0 must be an object (TypeError "NoMessage" otherwise).
QBObjectBase* ObjectArg(int argc, RValue* args) {
    // Callers use the returned pointer without a null check. They rely on JS_ThrowTypeError not
    // coming back, here and everywhere else it is called.
    const RValue* o = JS_Arg(argc, args, 0);
    if (argc < 1 || !IsObject(o)) JS_ThrowTypeError("NoMessage");
    return o->pObj;
}

// The text of a property name; false when it cannot be converted.
bool NameText(const RValue* v, std::string* out) {
    // The text is copied into *out before the RValue is freed, because t points into that string.
    // A successful conversion without text gives an empty name, and on failure *out is left
    // untouched.
    RValue text = RValue_MakeUndefined();
    const int status = JS_ToString(&text, v);
    const char* t = status == 0 ? RValue_StringText(&text) : nullptr;
    if (status == 0) *out = t ? t : "";
    RValue_Free(&text);
    return status == 0;
}

// Shared by the functions that report a bad name with the plain "NoMessage" error.
// GetOwnPropertyDescriptor calls NameText itself because it has its own message.
std::string NameOrThrow(const RValue* v) {
    std::string name;
    if (!NameText(v, &name)) JS_ThrowTypeError("NoMessage");
    return name;
}

// The names of the object's own properties in iteration order (internal "[[...]]" names and unset values left
// out); only the enumerable ones with `enumerableOnly`.
std::vector<std::string> OwnNames(QBObjectBase* obj, bool enumerableOnly) {
    // The names are copied out so that callers walk a snapshot. They can then redefine properties
    // or run conversions while looping without disturbing a live iterator. A name in the list may
    // therefore be gone when it is looked up, which is why the loops over it skip unset values.
    std::vector<std::string> names;
    JS_PropertyIterator* it = JS_PropertyIterator_InitMask(obj, enumerableOnly ? JS_ATTR_ENUMERABLE : 0);
    RValue name = RValue_MakeUndefined();
    // The same RValue is handed to the iterator on each step and freed once after the loop, so its
    // text has to be copied before the next step.
    while (JS_PropertyIterator_Next(it, &name)) {
        const char* t = RValue_StringText(&name);
        names.emplace_back(t ? t : "");
    }
    RValue_Free(&name);
    // The iterator belongs to the caller of JS_PropertyIterator_InitMask and is deleted here.
    delete it;
    return names;
}

// Builds the array that both Keys and GetOwnPropertyNames return; the two differ in enumerableOnly
// alone. The names are collected first, so the array can be created with its final length, and an
// object without matching names gives an array of length 0.
void NamesArray(RValue* result, QBObjectBase* obj, bool enumerableOnly) {
    const std::vector<std::string> names = OwnNames(obj, enumerableOnly);
    RValue arr = RValue_MakeUndefined();
    JS_CreateArray(&arr, static_cast<int32_t>(names.size()));
    QBObjectBase* store = JS_ArrayElementStore(arr.pObj);
    // The new array is held only by a local until JS_SetResult, and each string created in the
    // loop allocates, so the array is protected for the duration.
    GCProtectScope protect(arr.pObj);
    for (size_t i = 0; i < names.size() && store; ++i) {
        RValue s = RValue_MakeUndefined();
        RValue_CreateString(&s, names[i].c_str());
        JS_ArrayStore(store, i, &s);
        // The local string is released once it has been stored, so each pass leaves nothing
        // behind.
        RValue_Free(&s);
        // The flags are written after the store and directly into the slot. The checks on m_slots
        // and m_capacity keep the write inside the slot table.
        if (store->m_slots && static_cast<int32_t>(i) < store->m_capacity) store->m_slots[i].flags = JS_ATTR_ALL;
    }
    JS_SetResult(result, arr);
}

// ---- Object.prototype -----------------------------------------------------------------------------------------------

void ProtoToString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    // The class name goes between the brackets, so a class name of "Object" gives "[object
    // Object]". A null self or a null class name gives "[object undefined]".
    std::string text = "[object ";
    text += self && self->m_className ? self->m_className : "undefined";
    text += "]";
    JS_SetResultString(result, text.c_str());
}

void ProtoToLocaleString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    // fn starts as unset so that a null self fails the callable test and ends in the TypeError
    // instead of a call through a null pointer.
    RValue fn = RValue_MakeUnset();
    if (self) JS_GetProperty(self, &fn, "toString");
    if (!JS_IsCallable(&fn)) JS_ThrowTypeError("NoMessage");
    // toString is looked up by name on self at call time, so an object with its own toString gets
    // that one here and not necessarily ProtoToString.
    JS_CallWithArgs(self, self, result, fn.pObj, 0, nullptr);
}

void ProtoValueOf(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) { JS_SetResultObject(result, self); }

void ProtoHasOwnProperty(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const std::string name = NameOrThrow(JS_Arg(argc, args, 0));
    // Unset is the mark for "no such property". A property that exists and holds undefined is not
    // unset, so it still counts as an own property.
    RValue v = RValue_MakeUnset();
    if (self) JS_GetOwnPropertyQuery(self, &v, name.c_str());
    JS_SetResultBool(result, RValue_Kind(&v) != VALUE_UNSET);
}

void ProtoIsPrototypeOf(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const RValue* v = JS_Arg(argc, args, 0);
    if (!IsObject(v)) {
        JS_SetResultNumber(result, 0);
        return;
    }
    bool found = false;
    int guard = 0; // a prototype chain is never this long; a cycle must not hang the game
    // The walk starts at the argument's prototype, not at the argument itself, so in a chain
    // without a cycle an object is not reported as its own prototype. When the guard runs out the
    // answer is false.
    for (QBObjectBase* p = v->pObj->m_prototype; p && !found && guard < 1000000; p = p->m_prototype, ++guard)
        found = p == self;
    JS_SetResultBool(result, found);
}

void ProtoPropertyIsEnumerable(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const std::string name = NameOrThrow(JS_Arg(argc, args, 0));
    RValue v = RValue_MakeUnset();
    if (self) JS_GetOwnPropertyQuery(self, &v, name.c_str());
    const uint32_t k = RValue_Kind(&v);
    // The flags are read only once the kind shows that a value is there. The attribute bits travel
    // in the flags of the value the query returned.
    const bool enumerable = k != VALUE_UNSET && k != VALUE_UNDEFINED && (v.flags & JS_ATTR_ENUMERABLE);
    JS_SetResultNumber(result, enumerable ? 1 : 0);
}

// ---- the constructor's functions ------------------------------------------------------------------------------------

void GetPrototypeOf(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_SetResultObject(result, ObjectArg(argc, args)->m_prototype);
}

void GetOwnPropertyDescriptor(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    // The object is checked before the name is converted, so a call with two bad arguments reports
    // the object.
    QBObjectBase* obj = ObjectArg(argc, args);
    std::string name;
    if (!NameText(JS_Arg(argc, args, 1), &name)) JS_ThrowTypeError("Could not convert property name to a string");
    RValue prop = RValue_MakeUnset();
    JS_GetOwnPropertyQuery(obj, &prop, name.c_str());
    // A missing property is not an error: the script receives undefined instead of a descriptor
    // object.
    if (RValue_Kind(&prop) == VALUE_UNSET) {
        JS_SetResult(result, RValue_MakeUndefined());
        return;
    }
    RValue desc = RValue_MakeUndefined();
    JS_FromPropertyDescriptor(&desc, &prop);
    JS_SetResult(result, desc);
}

void GetOwnPropertyNames(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    NamesArray(result, ObjectArg(argc, args), false);
}

void Keys(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    NamesArray(result, ObjectArg(argc, args), true);
}

// One (name, descriptor) pair of defineProperties; descriptors hold their attributes in their flags.
struct NamedDescriptor {
    std::string name;
    // Owned by the DescriptorList that holds the pair. The pair declares no destructor of its own,
    // so the vector can move pairs around while it grows without releasing a descriptor early.
    RValue descriptor;
};
// Frees the collected descriptors when DefineAll is left, also when a later property throws. Keep
// it a local and do not copy it: two lists with the same descriptors would both free them.
struct DescriptorList {
    std::vector<NamedDescriptor> items;
    ~DescriptorList() {
        for (NamedDescriptor& d : items) RValue_Free(&d.descriptor);
    }
};

// Defines every enumerable own property of `props` (as descriptors) on `obj`: all are converted first, then defined
// in order; the first refusal throws (the definitions made before it stay).
void DefineAll(QBObjectBase* obj, const RValue* props) {
    RValue source = RValue_MakeUndefined();
    const uint32_t pk = RValue_Kind(props);
    // Undefined, null and unset are refused before JS_ToObject is tried. Other kinds get the
    // chance to be converted, and the result must still be a real object.
    if (pk == VALUE_UNDEFINED || pk == VALUE_NULL || pk == VALUE_UNSET || JS_ToObject(&source, props) != 0 ||
        !IsObject(&source)) {
        RValue_Free(&source);
        JS_ThrowTypeError("NoMessage");
    }
    QBObjectBase* src = source.pObj;
    // Getting and converting the properties can allocate, so the source object is protected apart
    // from the reference in `source`, which is released before the defining loop.
    GCProtectScope protect(src);
    DescriptorList list;
    for (const std::string& name : OwnNames(src, true)) {
        RValue value = RValue_MakeUndefined();
        JS_GetPropertyOwned(src, &value, name.c_str());
        // The property was listed in the snapshot but has no value any more, so there is nothing
        // to convert.
        if (RValue_Kind(&value) == VALUE_UNSET) continue;
        RValue desc = RValue_MakeUndefined();
        // A bad descriptor stops the work here, before anything is defined. With three properties
        // of which the third is malformed, obj stays unchanged, although the first two were
        // converted.
        const int status = JS_ToPropertyDescriptor(&desc, &value);
        RValue_Free(&value);
        if (status != 0) {
            RValue_Free(&desc);
            RValue_Free(&source);
            JS_ThrowTypeError("NoMessage");
        }
        // The list takes over desc, so it is not freed here as it is on the failure path.
        list.items.push_back({name, desc});
    }
    RValue_Free(&source);
    // Status 2 is the refusal; other statuses are accepted. The list still owns the descriptors
    // during this loop and frees them afterwards.
    for (NamedDescriptor& d : list.items)
        if (JS_DefineOwnPropertyQuery(obj, d.name.c_str(), &d.descriptor, true) == 2) JS_ThrowTypeError("NoMessage");
}

void Create(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    const RValue* proto = JS_Arg(argc, args, 0);
    const uint32_t k = RValue_Kind(proto);
    // The prototype must be given explicitly as an object or null. A call without arguments throws
    // even though JS_Arg supplies a value to look at.
    if (argc < 1 || (k != VALUE_NULL && !(k == VALUE_OBJECT))) JS_ThrowTypeError("NoMessage");
    QBObjectBase* obj = JS_NewObjectOfClass("Object", k == VALUE_OBJECT ? proto->pObj : nullptr);
    RValue made = RValue_MakeObject(obj);
    // Until JS_SetResult the new object is known only to this function, and DefineAll allocates,
    // so it needs protection from the collector.
    GCProtectScope protect(obj);
    // The properties are defined before the result is set, so a refused definition throws and the
    // script does not receive a half-built object.
    if (argc > 1) DefineAll(obj, &args[1]);
    JS_SetResult(result, made);
}

void DefineProperty(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* obj = ObjectArg(argc, args);
    const std::string name = NameOrThrow(JS_Arg(argc, args, 1));
    RValue desc = RValue_MakeUndefined();
    // On failure desc is freed before the throw, since control does not return here to do it.
    if (JS_ToPropertyDescriptor(&desc, JS_Arg(argc, args, 2)) != 0) {
        RValue_Free(&desc);
        JS_ThrowTypeError("NoMessage");
    }
    const int status = JS_DefineOwnPropertyQuery(obj, name.c_str(), &desc, true);
    // Freed before the status is examined, so that the refusal path does not leak it.
    RValue_Free(&desc);
    if (status == 2) JS_ThrowTypeError("NoMessage");
    // The result is the object that was passed in, not a copy, so scripts can chain calls.
    // DefineProperties, Seal, Freeze and PreventExtensions do the same.
    JS_SetResultObject(result, obj);
}

void DefineProperties(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* obj = ObjectArg(argc, args);
    DefineAll(obj, JS_Arg(argc, args, 1));
    JS_SetResultObject(result, obj);
}

// seal and freeze: every own property loses the attributes in `clear`, then the object stops being extensible.
void Restrict(QBObjectBase* obj, uint32_t clear) {
    GCProtectScope protect(obj);
    // Non-enumerable properties are included, since they must be locked as well.
    for (const std::string& name : OwnNames(obj, false)) {
        RValue current = RValue_MakeUnset();
        JS_GetOwnPropertyQuery(obj, &current, name.c_str());
        if (RValue_Kind(&current) == VALUE_UNSET) continue;
        RValue value = RValue_MakeUndefined();
        // The work is done on a copy, so the stored property changes only through the define
        // operation, which may refuse. The copy's flags are then taken from the current ones minus
        // `clear`: for freeze, a property that was enumerable, writable and configurable keeps
        // only enumerable.
        RValue_CopyInto(&value, &current);
        value.flags = current.flags & ~clear;
        const int status = JS_DefineOwnPropertyQuery(obj, name.c_str(), &value, true);
        RValue_Free(&value);
        if (status == 2) JS_ThrowTypeError("NoMessage");
    }
    // Done last. If a property is refused, the throw leaves the object extensible, with the
    // properties before it already restricted.
    obj->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
}

void Seal(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* obj = ObjectArg(argc, args);
    // Only the configurable attribute goes, so existing values of a sealed object can still be
    // written.
    Restrict(obj, JS_ATTR_CONFIGURABLE);
    JS_SetResultObject(result, obj);
}

void Freeze(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* obj = ObjectArg(argc, args);
    // Freeze is seal plus the loss of the writable attribute. It is shallow: objects held in the
    // properties are not visited.
    Restrict(obj, JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE);
    JS_SetResultObject(result, obj);
}

void PreventExtensions(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* obj = ObjectArg(argc, args);
    // Existing properties keep their attributes; only the flag that IsExtensible reports on is
    // cleared.
    obj->m_flags &= ~OBJECT_FLAG_EXTENSIBLE;
    JS_SetResultObject(result, obj);
}

// isSealed / isFrozen: enumerable own properties only (as the runtime's iterator lists them).
bool TestRestricted(QBObjectBase* obj, bool frozen) {
    for (const std::string& name : OwnNames(obj, true)) {
        RValue v = RValue_MakeUnset();
        JS_GetOwnPropertyQuery(obj, &v, name.c_str());
        if (RValue_Kind(&v) == VALUE_UNSET) continue;
        if (v.flags & JS_ATTR_CONFIGURABLE) return false;
        // Accessors are exempt from the writable test, because they run functions instead of
        // holding a value to overwrite.
        if (frozen && !JS_IsAccessorValue(&v) && (v.flags & JS_ATTR_WRITABLE)) return false;
    }
    // Restricted properties alone are not enough. An object with no enumerable properties skips
    // the loop, so it counts as both sealed and frozen exactly when it is not extensible.
    return !obj->IsExtensible();
}

void IsSealed(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_SetResultBool(result, TestRestricted(ObjectArg(argc, args), false));
}

void IsFrozen(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_SetResultBool(result, TestRestricted(ObjectArg(argc, args), true));
}

void IsExtensible(RValue* result, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    JS_SetResultBool(result, ObjectArg(argc, args)->IsExtensible());
}

} // namespace

// Builds the prototype first, because the constructor and the class setup below refer to it. It is
// rooted at once, before the further allocations, so that the collector keeps it.
void JS_Object_Init() {
    QBObjectBase* proto = JS_NewObjectOfClass("[[Object]]", nullptr);
    JS_SetRoot(g_JSObjectPrototype, proto);
    // The function prototype may already exist by now, and it has to inherit from this object too.
    // Its field is written directly, so the collector is told of the new reference through the
    // write barrier.
    if (g_JSFunctionPrototype) {
        g_JSFunctionPrototype->m_prototype = proto;
        GC_WriteBarrier(g_JSFunctionPrototype, proto);
    }
    // Objects the runtime's Object and Array routines make from now on inherit from it.
    JS_StdArrayClass().objectPrototype = proto;
    // The shared class record was changed just above; applying it has to follow that change for
    // the new prototype to be used.
    JS_ApplyStdArrayClass();
    JS_PlainObjectPrototype = proto;

    // Calling Object(...) and using new Object(...) go to separate handlers, and the construct one
    // is wrapped by JS_ConstructWith.
    CScriptRef* ctor = JS_NewConstructor(JS_Object_Call, JS_ConstructWith<JS_Object_Construct>, 1, proto);
    // Nothing is shown to hold the constructor until it becomes a global at the end, and adding
    // its methods allocates.
    GCProtectScope protect(ctor);
    static const JSMethod kMethods[] = {{"toString", ProtoToString, 0},
                                        {"toLocaleString", ProtoToLocaleString, 0},
                                        {"valueOf", ProtoValueOf, 0},
                                        {"hasOwnProperty", ProtoHasOwnProperty, 0},
                                        {"isPrototypeOf", ProtoIsPrototypeOf, 0},
                                        {"propertyIsEnumerable", ProtoPropertyIsEnumerable, 0}};
    // These go on the prototype, so objects inherit them, while the second table goes on the
    // constructor and is reached as Object.keys and the like.
    JS_AddMethods(proto, kMethods);
    static const JSMethod kStatics[] = {{"getPrototypeOf", GetPrototypeOf, 1},
                                        {"getOwnPropertyDescriptor", GetOwnPropertyDescriptor, 2},
                                        {"getOwnPropertyNames", GetOwnPropertyNames, 1},
                                        {"create", Create, 2},
                                        {"defineProperty", DefineProperty, 3},
                                        {"defineProperties", DefineProperties, 2},
                                        {"seal", Seal, 1},
                                        {"freeze", Freeze, 1},
                                        {"preventExtensions", PreventExtensions, 1},
                                        {"isSealed", IsSealed, 1},
                                        {"isFrozen", IsFrozen, 1},
                                        {"isExtensible", IsExtensible, 1},
                                        {"keys", Keys, 1}};
    JS_AddMethods(ctor, kStatics);
    // Published last, when both the prototype and the constructor have their methods.
    JS_AddGlobal("Object", ctor, 0);
}
