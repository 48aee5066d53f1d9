// Prototypes.h: the "Property" accessor object, accessor properties, plain "Object" set-up and the shared prototypes
// ("[[Object]]", "[[Method]]", class prototypes of other subsystems), and the function text.
//
// Shared prototypes are made on first need and rooted (GC_AddRoot), so they live for the whole game.
#pragma once

#include "value/ObjectBase.h"

class CScriptRef;

// Gives an object the property operations of plain objects (g_ObjectRuntime's get-own, delete and define,
// value/JSConvert.h; null until the interpreter starts, and plain slot lookup applies).
void Object_ApplyDefaultHooks(QBObjectBase* obj);

// The "toString" of struct and method prototypes prints "{ name : value, ... }" over the object's own members (
// Struct_ToString). Class prototypes made by Object_SetupPrototype print over the object and its prototype chain.

// A "Property" object: 3 slots holding the owner (null: dynamically bound, the caller's self is used), the getter and
// the setter as ptr values; class "Property", no prototype, extensible, default hooks.
QBObjectBase* Property_Create(QBObjectBase* owner, PFUNC_NATIVE getter, PFUNC_NATIVE setter);

// Makes the object a plain "Object": extensible, class "Object", default hooks, prototype "[[Object]]".
void Object_InitPlain(QBObjectBase* obj);
// Object_InitPlain with another prototype (null: "[[Object]]"), stored once: the same object as Object_InitPlain then a
// store of the prototype, without the first store and its barrier.
void Object_InitPlainWithPrototype(QBObjectBase* obj, QBObjectBase* prototype);
// The shared "[[Object]]" prototype (made once, rooted).
QBObjectBase* Object_StructPrototype();
// A new rooted "[[Method]]" prototype with "toString" (flags 6) and the default get-own hook.
QBObjectBase* MethodPrototype_Create();

// One accessor of a class prototype.
struct ObjectAccessorEntry {
    const char* name;
    PFUNC_NATIVE getter;
    PFUNC_NATIVE setter;
};
// Sets the object extensible with the default hooks and the class name; with a holder, makes the class prototype
// once (no prototype, `protoClassName`, "toString", one unbound accessor per entry, rooted) and gives it to the
// object.
void Object_SetupPrototype(QBObjectBase* obj, QBObjectBase** holder, const char* className, const char* protoClassName,
                           const ObjectAccessorEntry* table, int count);

// Adds an accessor property: the slot of the name (a built-in variable's id when the name is one) becomes a struct
// holding a new "Property" object whose owner is `obj`, or null with `unbound`. Returns the id.
int Object_AddAccessor(QBObjectBase* obj, const char* name, bool unbound, PFUNC_NATIVE getter, PFUNC_NATIVE setter,
                       uint32_t propFlags);

// "function", or "function " followed by the function object's name.
void Function_Text(RValue* result, CScriptRef* fn);
