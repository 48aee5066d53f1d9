// JSProperty.cpp: property get, define, delete and put through the property hooks; descriptors; the property
// iterator behind for-in.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/GC.h"
#include "value/Prototypes.h"
#include "value/ScriptRef.h"
#include "value/VariableNames.h"
#include "vm/JSRuntime.h"
#include "vm/RuntimeError.h"

namespace {

using ProtectScope = GCProtectScope;

// The own cell of an id: slot array first (internal slots), then the slot map; null when absent.
RValue* OwnCell(QBObjectBase* obj, int id) {
    // A negative id is what a failed Code_Variable_FindSlotId lookup gives, so it counts as absent
    // instead of indexing the array.
    if (id < 0) return nullptr;
    // An id below the slot count is answered from the array and the map is not consulted for it.
    // The pointer leads to the live cell, so a write through it changes the object.
    if (obj->m_slots && id < obj->m_numSlots) return &obj->m_slots[id];
    if (!obj->GetSlotMap()) return nullptr;
    return SlotMap_Find(obj->GetSlotMap(), id);
}

// The empty name is not a number here; callers that want it as index 0 test for it themselves.
// Leading zeros pass, so "007" ends up as index 7. The length is not limited here, which is why
// the callers also require fewer than 10 characters: the largest index is then 999999999, which
// fits an int32_t.
bool DigitsOnly(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// An element cell of an element store: its slot array ("Array" objects) or its slot map ("Arguments" objects);
// null when never written.
RValue* StoreCell(QBObjectBase* store, int32_t i) {
    if (store->m_slots && i >= 0 && i < store->m_numSlots) return &store->m_slots[i];
    return store->GetSlotMap() ? SlotMap_Find(store->GetSlotMap(), i) : nullptr;
}

// Element store length of "Array"/"Arguments" objects (slot 1, a struct whose slot count is the length).
QBObjectBase* ElementStore(QBObjectBase* obj) {
    // The class name is not looked at: an object whose slot 1 refers to another object yields that
    // object. A missing, non-object or null slot 1 gives null, which callers must handle.
    RValue* s1 = OwnCell(obj, 1);
    if (!s1 || RValue_Kind(s1) != VALUE_OBJECT || !s1->pObj) return nullptr;
    return s1->pObj;
}

} // namespace

// Kinds are compared before values, so the int32 3 and the real 3.0 are different. For
// JS_DefineOwnProperty that makes a change of number kind a real redefinition.
bool JS_EqualSameKind(const RValue* a, const RValue* b) {
    uint32_t ka = RValue_Kind(a), kb = RValue_Kind(b);
    if (ka != kb) return false;
    switch (ka) {
    case VALUE_REAL:
    case VALUE_BOOL: return a->val == b->val;
    case VALUE_STRING: {
        const char* sa = RValue_StringText(a);
        const char* sb = RValue_StringText(b);
        // A text without a buffer equals the empty text.
        return std::strcmp(sa ? sa : "", sb ? sb : "") == 0;
    }
    case VALUE_UNDEFINED:
    case VALUE_NULL:
    case VALUE_UNSET: return true;
    case VALUE_INT32: return a->v32 == b->v32;
    // The remaining kinds compare all 64 bits of the payload: references match when they point to
    // the same object, 64-bit integers by value.
    default: return a->v64 == b->v64;
    }
}

bool JS_IsAccessorValue(const RValue* v) {
    return RValue_Kind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_ACCESSORPAIR;
}

QBObjectBase* JS_PlainObjectPrototype = nullptr;

QBObjectBase* JS_NewPlainObject() {
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Object_InitPlainWithPrototype(obj, JS_PlainObjectPrototype);
    return obj;
}

// Slot 0 is the getter and slot 1 the setter; the get, put and descriptor code reads the halves
// back by these numbers. Both cells get the accessor kind even when the function is null.
QBObjectBase* JS_NewAccessorPair(QBObjectBase* getter, QBObjectBase* setter) {
    QBObjectBase* pair = QBObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false);
    pair->m_className = "AccessorPair";
    // Nothing refers to the new pair yet, so it is held while its two slots are created.
    ProtectScope protect(pair);
    RValue* g = pair->GetOrCreateSlot(0);
    RValue* s = pair->GetOrCreateSlot(1);
    g->pObj = getter;
    g->flags = 0;
    g->kind = VALUE_ACCESSOR;
    s->pObj = setter;
    s->flags = 0;
    s->kind = VALUE_ACCESSOR;
    // The pointers were written straight into the cells, without RValue_CopyInto, so the collector
    // has to be told of each reference here.
    if (getter) GC_WriteBarrier(pair, getter);
    if (setter) GC_WriteBarrier(pair, setter);
    return pair;
}

// ---- hooks -------------------------------------------------------------------------------------------------------

GetOwnPropertyHook JS_EffectiveGetOwn(QBObjectBase* obj) {
    // The search finds a hook, not a property. An object without a hook of its own borrows the
    // nearest one up the chain, and callers then run it on the object they asked about, not on the
    // prototype that supplied it.
    for (QBObjectBase* o = obj; o; o = o->m_prototype)
        if (o->m_getOwnProperty) return o->m_getOwnProperty;
    return JS_Object_GetOwnProperty;
}
DeletePropertyHook JS_EffectiveDelete(QBObjectBase* obj) {
    for (QBObjectBase* o = obj; o; o = o->m_prototype)
        if (DeletePropertyHook h = o->GetDeleteProperty()) return h;
    return JS_DeleteProperty;
}
DefineOwnPropertyHook JS_EffectiveDefine(QBObjectBase* obj) {
    for (QBObjectBase* o = obj; o; o = o->m_prototype)
        if (DefineOwnPropertyHook h = o->GetDefineOwnProperty()) return h;
    return JS_DefineOwnProperty;
}

void JS_Object_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name) {
    *result = RValue_MakeUnset();
    if (!obj || !name) return;
    // An object with no storage at all is answered before the name is looked up, so such a read
    // does not intern it.
    if (!obj->GetSlotMap() && !obj->m_slots) return;
    int id = Code_Variable_GetSlotId(name); // reads intern new names too
    // The whole value is copied bit by bit, including the flags word in which callers find the
    // property's attributes. No reference is counted, so the receiver must not release the copy.
    if (RValue* c = OwnCell(obj, id)) std::memcpy(result, c, sizeof(RValue));
}

uint32_t JS_GetProperty(QBObjectBase* obj, RValue* result, const char* name) {
    *result = RValue_MakeUnset();
    // Every level is asked through its own effective hook, and unset is the one answer that lets
    // the walk go on. A property holding undefined counts as found and hides a value further up
    // the chain.
    for (QBObjectBase* o = obj; o; o = o->m_prototype) {
        JS_EffectiveGetOwn(o)(o, result, name);
        if (RValue_Kind(result) != VALUE_UNSET) return RValue_Kind(result);
    }
    *result = RValue_MakeUnset();
    return VALUE_UNSET;
}

void JS_GetPropertyWithAccessor(QBObjectBase* self, RValue* result, const char* name) {
    JS_GetProperty(self, result, name);
    if (!JS_IsAccessorValue(result)) return;
    // The pair is copied aside because *result is overwritten with undefined before the getter
    // runs and is also where the getter's answer goes. Without a getter that undefined stays as
    // the answer.
    RValue accessor = *result;
    RValue* getter = OwnCell(accessor.pObj, 0);
    *result = RValue_MakeUndefined();
    if (getter && RValue_Kind(getter) != VALUE_UNSET && RValue_Kind(getter) != VALUE_UNDEFINED)
        JS_CallGetter(self, result, &accessor);
}

// *result is overwritten without being released on every path, so the caller must pass a value
// that holds no reference. The lookup goes into a local first because what JS_GetProperty returns
// is borrowed.
void JS_GetPropertyOwned(QBObjectBase* self, RValue* result, const char* name) {
    RValue borrowed;
    JS_GetProperty(self, &borrowed, name);
    if (JS_IsAccessorValue(&borrowed)) {
        *result = RValue_MakeUndefined();
        RValue* getter = OwnCell(borrowed.pObj, 0);
        if (getter && RValue_Kind(getter) != VALUE_UNSET && RValue_Kind(getter) != VALUE_UNDEFINED)
            JS_CallGetter(self, result, &borrowed);
        return;
    }
    *result = RValue_MakeUndefined();
    if (RValue_Kind(&borrowed) == VALUE_UNSET) {
        *result = RValue_MakeUnset();
        return;
    }
    // The copy takes a reference of its own, which lets the caller release the result whatever
    // happens to the property later.
    RValue_CopyInto(result, &borrowed);
}

// ---- define ------------------------------------------------------------------------------------------------------

namespace {
// The old value is released before the cell is reused, and the flags are written last so that the
// cell's attributes come from the argument and not from the copied value.
void StoreInto(QBObjectBase* obj, int id, const RValue* value, uint32_t flags) {
    RValue* cell = obj->SlotCell(id);
    RValue_Free(cell);
    RValue_CopyInto(cell, value);
    cell->flags = flags;
}
} // namespace

int JS_DefineOwnProperty(QBObjectBase* obj, const char* name, RValue* value, bool throwFlag) {
    // The refusal code depends on the flag alone. Nothing is thrown for a refusal here; the caller
    // has to turn a 2 into an exception, as JS_PutProperty does.
    const int refused = throwFlag ? 2 : 0;
    if (!obj || !name || !value) return refused;
    ProtectScope protect(obj);
    RValue current;
    JS_EffectiveGetOwn(obj)(obj, &current, name);
    uint32_t ck = RValue_Kind(&current);
    uint32_t newFlags = value->flags & JS_ATTR_ALL;
    // 1. absent (or undefined): a new property on an extensible object.
    if (ck == VALUE_UNSET || ck == VALUE_UNDEFINED) {
        if (!obj->IsExtensible()) return refused;
        // A new property keeps the value's whole flags word, while a redefinition further down
        // stores just the three attribute bits.
        StoreInto(obj, Code_Variable_GetSlotId(name), value, value->flags);
        return 1;
    }
    // 2. nothing asked for.
    if (RValue_Kind(value) == VALUE_UNSET) return 1;
    // 3. the same value with the same attributes.
    if (JS_EqualSameKind(&current, value) && (current.flags & JS_ATTR_ALL) == newFlags) return 1;
    uint32_t cf = current.flags;
    // 4. a non-configurable property stays so, and stays hidden when it was.
    if (!(cf & JS_ATTR_CONFIGURABLE)) {
        // Attributes of a non-configurable property can be taken away but not gained: with current
        // flags 4, asking for 6 or 5 is refused here.
        if (newFlags & JS_ATTR_CONFIGURABLE) return refused;
        if ((newFlags & JS_ATTR_ENUMERABLE) && !(cf & JS_ATTR_ENUMERABLE)) return refused;
    }
    bool currentData = !JS_IsAccessorValue(&current);
    bool newData = !JS_IsAccessorValue(value);
    uint32_t stored = newFlags;
    if (!currentData && !newData) {
        Runtime_Error("these are both accessors i guess??");
    } else if (currentData && newData) {
        // A property that is neither configurable nor writable accepts just its present value, and
        // cannot become writable. With current flags 1, the same value with flags 0 is stored and
        // merely loses enumerable; with flags 4 it is refused.
        if (!(cf & JS_ATTR_CONFIGURABLE) && !(cf & JS_ATTR_WRITABLE)) {
            if ((newFlags & JS_ATTR_WRITABLE) || !JS_EqualSameKind(&current, value)) return refused;
        }
    } else {
        // Turning a data property into an accessor or back requires a configurable property.
        // Enumerable and configurable then survive only where the old and new flags both have
        // them, while writable comes from the new flags. Current 2 and new 7 give 4 | 2 = 6, so
        // enumerable is dropped.
        if (!(cf & JS_ATTR_CONFIGURABLE)) return refused;
        stored = (newFlags & ~(JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE)) |
                 (newFlags & cf & (JS_ATTR_ENUMERABLE | JS_ATTR_CONFIGURABLE));
    }
    // The current value may come from a hook that answers without using the name's id, as the
    // "Arguments" hook does for elements. The id can therefore still be missing, and the property
    // then counts as a new slot that needs an extensible object.
    int id = Code_Variable_FindSlotId(name);
    if (id < 0) {
        if (!obj->IsExtensible()) return refused;
        id = Code_Variable_GetSlotId(name);
    }
    StoreInto(obj, id, value, stored);
    return 1;
}

// ---- delete ------------------------------------------------------------------------------------------------------

void JS_DeleteProperty(QBObjectBase* obj, RValue* result, const char* name, bool strict) {
    *result = RValue_MakeBool(true);
    if (!obj || !name) return;
    // On these two classes a digit name refers to an element and is not looked for among the named
    // properties, even when it is out of range.
    if (DigitsOnly(name) && obj->m_className &&
        (std::strcmp(obj->m_className, "Array") == 0 || std::strcmp(obj->m_className, "Arguments") == 0)) {
        long index = std::strtol(name, nullptr, 10);
        QBObjectBase* store = ElementStore(obj);
        int32_t length = store ? store->m_numSlots : 0;
        // Deleting an element leaves undefined in its cell, so the slot count, which is the
        // length, does not shrink. In a store of 3 slots, "1" is cleared and answers true; "3"
        // answers false.
        if (store && index >= 0 && index < length && std::strlen(name) < 10) {
            RValue* e = store->SlotCell(static_cast<int>(index));
            RValue_Free(e);
            *e = RValue_MakeUndefined();
            *result = RValue_MakeBool(true);
        } else {
            *result = RValue_MakeBool(false);
        }
        return;
    }
    // Find is used instead of Get so that deleting an unknown name does not intern it.
    int id = Code_Variable_FindSlotId(name);
    RValue* cell = id >= 0 ? OwnCell(obj, id) : nullptr;
    if (!cell || RValue_Kind(cell) == VALUE_UNSET) return; // nothing to delete: true
    if (!(cell->flags & JS_ATTR_CONFIGURABLE)) {
        *result = RValue_MakeBool(false);
        if (strict) JS_ThrowTypeError("Trying to delete a non-configurable variable in a strict mode script.");
        return;
    }
    // The map entry stays and just its value becomes unset, which lookups take as absent. Since
    // the property iterator counts used entries, a delete during a for-in walk does not shift the
    // names still to come.
    RValue_Free(cell);
    *cell = RValue_MakeUnset();
}

// ---- put ---------------------------------------------------------------------------------------------------------

void JS_GetOwnPropertyQuery(QBObjectBase* obj, RValue* result, const char* name) {
    *result = RValue_MakeUnset();
    if (obj && name) JS_EffectiveGetOwn(obj)(obj, result, name);
}

bool JS_CanPut(QBObjectBase* obj, const char* name) {
    if (!obj) return false;
    RValue own;
    JS_GetOwnPropertyQuery(obj, &own, name);
    const uint32_t k = RValue_Kind(&own);
    // An own undefined value is judged by the extensible flag, like an absent one, but the
    // prototype chain is searched only when the property is really unset.
    if (k == VALUE_UNSET || k == VALUE_UNDEFINED) {
        if (!obj->m_prototype) return obj->IsExtensible();
        RValue found = own;
        if (k == VALUE_UNSET) JS_GetProperty(obj->m_prototype, &found, name);
        const uint32_t fk = RValue_Kind(&found);
        // An inherited accessor passes on the extensible flag alone; whether it has a setter is
        // not examined here.
        if (fk == VALUE_UNSET || fk == VALUE_UNDEFINED || JS_IsAccessorValue(&found)) return obj->IsExtensible();
        return (found.flags & JS_ATTR_WRITABLE) != 0;
    }
    if (JS_IsAccessorValue(&own)) {
        RValue* setter = own.pObj->FindSlot(1);
        return setter && RValue_Kind(setter) != VALUE_UNSET && RValue_Kind(setter) != VALUE_UNDEFINED;
    }
    return (own.flags & JS_ATTR_WRITABLE) != 0;
}

void JS_PutProperty(QBObjectBase* obj, const char* name, const RValue* value, bool strict) {
    if (!obj || !name) return;
    // A refused write: a read-only property, an own accessor without a setter, a new name on a sealed object.
    if (!JS_CanPut(obj, name)) {
        if (strict) JS_ThrowTypeError("NoMessage");
        return;
    }
    RValue current;
    // The whole chain is read because an inherited setter must also catch the write; it is called
    // on the object written to, not on the prototype that holds it.
    JS_GetProperty(obj, &current, name);
    if (JS_IsAccessorValue(&current)) {
        JS_CallSetter(obj, value, &current);
        return;
    }
    if (obj->m_className && std::strcmp(obj->m_className, "Arguments") == 0) {
        RValue v = *value;
        // JS_PutNamed takes the attributes from the value's flags, so they are filled in here: an
        // existing property keeps its own, a new one gets all three.
        v.flags = RValue_Kind(&current) == VALUE_UNSET ? JS_ATTR_ALL : current.flags;
        JS_PutNamed(obj, &v, name);
        return;
    }
    RValue own;
    // The own property is asked for separately, since the value found above may belong to a
    // prototype, whose attributes must not pass to a new own property.
    JS_EffectiveGetOwn(obj)(obj, &own, name);
    uint32_t flags;
    if (RValue_Kind(&own) != VALUE_UNSET) {
        flags = own.flags;
        // This test still matters after JS_CanPut, which lets an own undefined value through
        // without looking at its writable attribute.
        if (!(flags & JS_ATTR_WRITABLE)) {
            if (strict) JS_ThrowTypeError("NoMessage");
            return;
        }
    } else if (RValue_Kind(&current) != VALUE_UNSET && !(current.flags & JS_ATTR_WRITABLE)) {
        // An inherited read-only property cannot be shadowed by a write.
        if (strict) JS_ThrowTypeError("NoMessage");
        return;
    } else {
        flags = JS_ATTR_ALL;
    }
    RValue v = *value;
    // The define hook reads the wanted attributes from the value. Passing the present ones makes
    // an ordinary write change the value alone.
    v.flags = flags;
    int r = JS_EffectiveDefine(obj)(obj, name, &v, strict);
    // The default define hook answers 2 only when it was given the throw flag, so a refused write
    // outside strict mode ends silently.
    if (r == 2) JS_ThrowTypeError("NoMessage");
}

// ---- Arguments objects -------------------------------------------------------------------------------------------

void JS_Arguments_GetOwnProperty(QBObjectBase* obj, RValue* result, const char* name) {
    // The empty name stands for index 0, here as in JS_PutNamed, so reads and writes of it meet at
    // the same element.
    if (name && (*name == 0 || DigitsOnly(name)) && std::strlen(name) < 10) {
        long index = *name ? std::strtol(name, nullptr, 10) : 0;
        QBObjectBase* store = ElementStore(obj);
        // An index inside the store is answered even when its cell was never written: the result
        // is undefined, not unset, so the prototype chain is not searched for it. With 2 slots,
        // "1" is read from the store and "2" is looked up as a named property.
        if (store && index < store->m_numSlots) {
            *result = RValue_MakeUndefined();
            RValue* e = StoreCell(store, static_cast<int32_t>(index));
            if (e && RValue_Kind(e) != VALUE_UNSET) std::memcpy(result, e, sizeof(RValue));
            return;
        }
    }
    JS_Object_GetOwnProperty(obj, result, name);
}

void JS_PutNamed(QBObjectBase* obj, RValue* value, const char* name) {
    if (!obj || !name || !value) return;
    ProtectScope protect(obj);
    if ((*name == 0 || DigitsOnly(name)) && std::strlen(name) < 10) {
        long index = *name ? std::strtol(name, nullptr, 10) : 0;
        QBObjectBase* store = ElementStore(obj);
        // Without an element store the write is dropped; it does not become a named property.
        if (!store) return;
        ProtectScope protectStore(store);
        RValue* e = store->GetOrCreateSlot(static_cast<int>(index));
        RValue_Free(e);
        RValue_CopyInto(e, value);
        e->flags = value->flags;
        return;
    }
    // Other names, including digit names of 10 or more characters, go through the define hook. The
    // throw flag is off and the answer is ignored, so a refusal goes unreported.
    JS_EffectiveDefine(obj)(obj, name, value, false);
}

bool JS_HasProperty(QBObjectBase* obj, const char* name) {
    RValue v;
    return obj && JS_GetProperty(obj, &v, name) != VALUE_UNSET;
}

// ---- descriptors -------------------------------------------------------------------------------------------------

namespace {
// A callable-or-undefined check of "get"/"set" values; the function object (or null for undefined) in *fn.
bool AccessorFunction(const RValue* v, QBObjectBase** fn) {
    uint32_t k = RValue_Kind(v);
    // An explicit undefined is a valid "get" or "set" and yields no function.
    if (k == VALUE_UNDEFINED) {
        *fn = nullptr;
        return true;
    }
    if (k == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) {
        *fn = v->pObj;
        return true;
    }
    // The listed kinds are ordinary values that cannot be called and are rejected quietly; an
    // unlisted kind also raises a runtime error. *fn is left alone on both paths, so it means
    // something only after true.
    switch (k) {
    case VALUE_OBJECT:
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_UNSET: break;
    default: Runtime_Error("unhandled type for JS_IsCallable %d", static_cast<int>(k));
    }
    return false;
}
} // namespace

// On failure the answer is 1, and the descriptor may already have been changed: a source that is
// not an object leaves it as it was, a bad accessor part does not. The old content is released, so
// the descriptor must hold a valid value on entry.
int JS_ToPropertyDescriptor(RValue* descriptor, const RValue* source) {
    if (RValue_Kind(source) != VALUE_OBJECT || !source->pObj) return 1;
    QBObjectBase* src = source->pObj;
    RValue_Free(descriptor);
    *descriptor = RValue_MakeUndefined();
    uint32_t flags = 0;
    bool data = false;
    RValue v;
    if (JS_HasProperty(src, "value")) {
        JS_GetPropertyOwned(src, &v, "value");
        RValue_Free(descriptor);
        *descriptor = v;
        // The copy may carry the attributes that "value" has as a property of the source. They are
        // cleared because the descriptor's flags describe the property to be defined and are set
        // at the end.
        descriptor->flags = 0;
        data = true;
    }
    static const struct {
        const char* name;
        uint32_t bit;
    } kBools[] = {
        {"enumerable", JS_ATTR_ENUMERABLE}, {"configurable", JS_ATTR_CONFIGURABLE}, {"writable", JS_ATTR_WRITABLE}};
    // A field that is missing leaves its bit clear, so attributes default to false: a source with
    // a value and a true "writable" gives flags 4, and a true "enumerable" as well gives 5.
    for (const auto& b : kBools) {
        if (!JS_HasProperty(src, b.name)) continue;
        JS_GetPropertyOwned(src, &v, b.name);
        uint32_t k = RValue_Kind(&v);
        // Zero, NaN (the one number that differs from itself) and the empty text are false, as are
        // undefined and null, which match none of the cases. The value is released only after
        // this, because the text test reads its buffer.
        bool truthy = (k == VALUE_REAL || k == VALUE_BOOL) ? v.val != 0 && v.val == v.val
                      : k == VALUE_INT32                   ? v.v32 != 0
                      : k == VALUE_INT64                   ? v.v64 != 0
                      : k == VALUE_STRING                  ? (RValue_StringText(&v) && *RValue_StringText(&v))
                                                           : k == VALUE_OBJECT || k == VALUE_ARRAY || k == VALUE_PTR;
        RValue_Free(&v);
        if (truthy) flags |= b.bit;
        // The presence of "writable" makes this a data descriptor even when its value is false.
        if (b.bit == JS_ATTR_WRITABLE) data = true;
    }
    QBObjectBase* pair = nullptr;
    // The accessor fields come last because they have to know whether "value" or "writable" was
    // seen: a descriptor with both sorts is rejected.
    for (int which = 0; which < 2; ++which) {
        const char* name = which == 0 ? "get" : "set";
        if (!JS_HasProperty(src, name)) continue;
        JS_GetPropertyOwned(src, &v, name);
        QBObjectBase* fn = nullptr;
        bool ok = AccessorFunction(&v, &fn);
        RValue_Free(&v);
        if (!ok || data) {
            descriptor->flags = flags;
            return 1;
        }
        // One pair serves both rounds and is made at the first accessor field, so a "get" without
        // "set" leaves the other half null.
        if (!pair) {
            pair = JS_NewAccessorPair(nullptr, nullptr);
            RValue_Free(descriptor);
            *descriptor = RValue_MakeObject(pair);
        }
        // The round number doubles as the slot number: 0 for the getter, 1 for the setter.
        RValue* slot = pair->GetOrCreateSlot(which);
        slot->pObj = fn;
        slot->kind = VALUE_ACCESSOR;
        if (fn) GC_WriteBarrier(pair, fn);
    }
    descriptor->flags = flags;
    return 0;
}

void JS_FromPropertyDescriptor(RValue* result, const RValue* descriptor) {
    uint32_t k = RValue_Kind(descriptor);
    if (k == VALUE_UNDEFINED || k == VALUE_UNSET) {
        *result = RValue_MakeUndefined();
        return;
    }
    QBObjectBase* obj = JS_NewPlainObject();
    *result = RValue_MakeObject(obj);
    DefineOwnPropertyHook define = JS_EffectiveDefine(obj);
    // The parameter is a copy, so setting all attributes on it makes the field of the new object
    // fully changeable without touching the descriptor's flags, which are still needed below.
    auto put = [&](const char* name, RValue v) {
        v.flags = JS_ATTR_ALL;
        define(obj, name, &v, false);
    };
    if (JS_IsAccessorValue(descriptor)) {
        QBObjectBase* pair = descriptor->pObj;
        RValue* g = OwnCell(pair, 0);
        RValue* s = OwnCell(pair, 1);
        put("get", RValue_MakeObject(g && RValue_Kind(g) == VALUE_ACCESSOR ? g->pObj : nullptr));
        put("set", RValue_MakeObject(s && RValue_Kind(s) == VALUE_ACCESSOR ? s->pObj : nullptr));
    } else {
        RValue v = *descriptor;
        put("value", v);
        put("writable", RValue_MakeBool((descriptor->flags & JS_ATTR_WRITABLE) != 0));
    }
    // These two fields apply to both sorts of descriptor, while "writable" is given for data
    // alone. A data descriptor with flags 5 reads back as writable and enumerable true,
    // configurable false.
    put("enumerable", RValue_MakeBool((descriptor->flags & JS_ATTR_ENUMERABLE) != 0));
    put("configurable", RValue_MakeBool((descriptor->flags & JS_ATTR_CONFIGURABLE) != 0));
}

// ---- pair lists ----------------------------------------------------------------------------------------------------

void RValuePairList::Add(const RValue* a, const RValue* b) {
    // Pairs go in at the head, so a walk from there meets the last one added first. The values are
    // set to undefined before the copy so that it does not write over uninitialised memory.
    auto* n = new RValuePairNode;
    n->first = RValue_MakeUndefined();
    n->second = RValue_MakeUndefined();
    RValue_CopyInto(&n->first, a);
    RValue_CopyInto(&n->second, b);
    n->next = head;
    head = n;
    ++count;
}

void RValuePairList::Clear() {
    for (RValuePairNode* n = head; n;) {
        // The successor is read first because the node may be deleted before the loop moves on.
        RValuePairNode* next = n->next;
        if (freeMode == 1 || freeMode == 3) {
            RValue_Free(&n->first);
            RValue_Free(&n->second);
        }
        // Every mode but "forget" gives the node back; a forgotten node's values belong to whoever took them.
        if (freeMode != 0) delete n;
        n = next;
    }
    // Resetting the head lets the list be filled again, and gives the destructor's own Clear
    // nothing to do after an explicit one.
    head = nullptr;
    count = 0;
    reserved = 0;
}

// ---- the property iterator ---------------------------------------------------------------------------------------

JS_PropertyIterator::~JS_PropertyIterator() { delete sub; }

JS_PropertyIterator* JS_PropertyIterator_InitMask(QBObjectBase* obj, uint32_t mask) {
    auto* it = new JS_PropertyIterator;
    it->object = obj;
    it->mask = mask;
    // A null or empty object starts out finished, which keeps the candidate code from touching a
    // null object. JS_PropertyIterator_Next can still go on to the prototypes of an empty one. The
    // caller owns the returned iterator.
    bool empty = !obj || (!obj->GetSlotMap() && obj->m_numSlots == 0) ||
                 (obj->GetSlotMap() && obj->GetSlotMap()->count == 0 && obj->m_numSlots == 0);
    if (empty) it->mode = 2;
    return it;
}

JS_PropertyIterator* JS_PropertyIterator_Init(QBObjectBase* obj) { return JS_PropertyIterator_InitMask(obj, 1); }

namespace {
// The next candidate of this level: name (empty for the end of the elements) and a borrowed value. False when
// the level has nothing more.
bool NextCandidate(JS_PropertyIterator* it, std::string* name, RValue* value) {
    QBObjectBase* obj = it->object;
    if (it->mode == 0) {
        SlotMap* map = obj->GetSlotMap();
        int32_t live = 0;
        if (map) {
            // The position counts used entries, not table places, so each call scans from the
            // start. With places 0, 3 and 5 in use, position 1 yields the entry at 3.
            for (int32_t i = 0; i < map->Capacity(); ++i) {
                const SlotMapEntry& e = map->entries[i];
                if (e.hash == 0) continue;
                if (live == it->position) {
                    it->position += 1;
                    const char* n = Code_Variable_Name(e.key);
                    *name = n ? n : "";
                    std::memcpy(value, e.slot, sizeof(RValue));
                    return true;
                }
                ++live;
            }
        }
        // Elements are looked for when the object can have a slot 1, where ElementStore expects
        // the store. The position starts again at 0 because it now means an element index.
        it->mode = obj->m_numSlots >= 2 || (map && OwnCell(obj, 1)) ? 1 : 2;
        it->position = 0;
        if (it->mode == 2) return false;
    }
    if (it->mode == 1) {
        QBObjectBase* store = ElementStore(obj);
        int32_t length = store ? store->m_numSlots : 0;
        // The end of the elements is reported as a candidate with an unset value, which the caller
        // skips; the finished mode then ends its loop.
        if (!store || length < 1 || it->position >= length) {
            it->mode = 2;
            name->clear();
            *value = RValue_MakeUnset();
            return true;
        }
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d", it->position);
        *name = buf;
        RValue* e = StoreCell(store, it->position);
        if (e)
            std::memcpy(value, e, sizeof(RValue));
        else
            *value = RValue_MakeUndefined();
        // An element that was never written has no flags to copy, so it gets all attributes and
        // passes the enumerable test.
        value->flags = e ? e->flags : JS_ATTR_ALL;
        it->position += 1;
        if (it->position >= length) it->mode = 2;
        return true;
    }
    return false;
}
} // namespace

bool JS_PropertyIterator_Next(JS_PropertyIterator* it, RValue* nameOut) {
    if (!it) return false;
    std::string name;
    RValue value;
    while (it->mode != 2) {
        if (!NextCandidate(it, &name, &value)) break;
        // Names that begin with "[[" and are longer than that are internal properties, kept out
        // unless asked for.
        if (!it->includeInternal && name.size() > 2 && name[0] == '[' && name[1] == '[') continue;
        // The attribute test applies only when the mask includes enumerable; another mask lets
        // hidden properties through.
        if ((it->mask & JS_ATTR_ENUMERABLE) && !(value.flags & it->mask)) continue;
        if (RValue_Kind(&value) == VALUE_UNSET) continue;
        if (it->origin) {
            // A name shadowed by a nearer object was (or will be) reported there.
            RValue a, b;
            JS_GetProperty(it->origin, &a, name.c_str());
            JS_GetProperty(it->object, &b, name.c_str());
            if (RValue_Kind(&a) != RValue_Kind(&b) || a.v64 != b.v64) continue;
        }
        // The previous name is released here, so the caller can pass the same variable each time
        // but must initialise it before the first call.
        RValue_Free(nameOut);
        RValue_CreateString(nameOut, name.c_str());
        return true;
    }
    if (!it->walkPrototypes) return false;
    // The iterator for the prototype is made only once this level is used up, and it makes the
    // next one in the same way, so the chain is walked by nested iterators.
    if (!it->sub) {
        QBObjectBase* proto = it->object ? it->object->m_prototype : nullptr;
        if (!proto) return false;
        it->sub = JS_PropertyIterator_InitMask(proto, it->mask);
        it->sub->walkPrototypes = true;
        it->sub->includeInternal = it->includeInternal;
        // The origin stays the object where the walk began, however deep the level, because
        // shadowing is judged from there.
        it->sub->origin = it->origin ? it->origin : it->object;
    }
    if (JS_PropertyIterator_Next(it->sub, nameOut)) return true;
    delete it->sub;
    it->sub = nullptr;
    // Clearing the flag keeps a further call from building the prototype's iterator again and
    // repeating its names.
    it->walkPrototypes = false; // that chain is done
    return false;
}
