// JSArrayLib.cpp: the Array hooks, the define-by-name operations and the Array.prototype methods that work through
// property reads and writes (toString, toLocaleString, join, concat, pop, push, reverse, shift, slice, splice) or on
// the element store (unshift, indexOf, lastIndexOf).
#include "script/JSArrayLib.h"

#include <cstring>
#include <string>

#include "script/JSLibValue.h"
#include "script/StdLib.h"
#include "value/ArgGetters.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/JSConvert.h"
#include "vm/JSRuntime.h"

namespace {

constexpr uint32_t kMaxElementIndex = 2147483647u;

// The receiver as a value (a null receiver reads as undefined).
RValue SelfValue(QBObjectBase* self) { return self ? RValue_MakeObject(self) : RValue_MakeUndefined(); }

// Read: [[Get]] with the getter of an accessor called; an owned value, unset when nothing was found.
void Read(QBObjectBase* self, JSHeldValue& out, const char* name) {
    RValue v;
    JS_GetPropertyOwned(self, &v, name);
    out.Adopt(v);
}

// Length: the receiver's "length" read once and taken as an unsigned 32-bit number (a value that is not a number
// is the argument-type error of the built-in getters).
uint32_t Length(QBObjectBase* self) {
    if (!self) return 0;
    JSHeldValue length;
    Read(self, length, "length");
    return Arg_GetUint32(&length, 1, 0);
}

void Put(QBObjectBase* self, const char* name, const RValue* value) { JS_PutProperty(self, name, value, false); }

void PutLength(QBObjectBase* self, uint64_t length) {
    const RValue n = RValue_MakeReal(static_cast<double>(length));
    Put(self, "length", &n);
}

void Delete(QBObjectBase* self, const char* name) {
    RValue ignored = RValue_MakeUndefined();
    JS_EffectiveDelete(self)(self, &ignored, name, true);
    RValue_Free(&ignored);
}

// Moves element `from` to `to`: a present element is Put, an absent one deletes the destination.
void MoveElement(QBObjectBase* self, uint64_t from, uint64_t to) {
    JSHeldValue v;
    Read(self, v, JSIndexName(from));
    if (v.Kind() != VALUE_UNSET)
        Put(self, JSIndexName(to), &v);
    else
        Delete(self, JSIndexName(to));
}

// A relative position argument (slice and splice): negative counts from the end, both clamped to 0 .. length.
int64_t RelativeIndex(int32_t position, uint32_t length) {
    if (position < 0) {
        const int64_t p = static_cast<int64_t>(length) + position;
        return p < 0 ? 0 : p;
    }
    return position < static_cast<int64_t>(length) ? position : static_cast<int64_t>(length);
}

// Appends the text of a value converted by ToString to `text`; false when the conversion gave no text.
bool AppendText(std::string& text, const RValue* value) {
    JSHeldValue s;
    const int status = JS_ToString(&s.v, value);
    if (status != 0) return false;
    if (const char* t = RValue_StringText(&s)) text.append(t, s.v.pRefString ? s.v.pRefString->length : 0);
    return true;
}

// The new "Array" a method answers with, and its element store.
QBObjectBase* NewArrayResult(RValue* result, QBObjectBase** store) {
    JS_CreateArray(result, 0);
    *store = JS_ArrayElementStore(result->pObj);
    return result->pObj;
}

// Separator-joined element texts (join and toLocaleString): undefined and null give nothing, an absent element gives
// nothing and no separator before the element after it. `convert` appends the text of one other element.
template <typename Convert>
void JoinElements(RValue* result, QBObjectBase* self, const std::string& separator, Convert&& convert) {
    const uint32_t len = Length(self);
    std::string text;
    bool previousPresent = false;
    for (uint32_t i = 0; i < len; ++i) {
        if (i > 0 && previousPresent) text += separator;
        JSHeldValue element;
        Read(self, element, JSIndexName(i));
        const uint32_t k = element.Kind();
        previousPresent = k != VALUE_UNSET;
        if (k == VALUE_UNSET || k == VALUE_UNDEFINED || k == VALUE_NULL) continue;
        if (!convert(text, &element)) return;
    }
    RValue s;
    RValue_CreateStringLen(&s, text.data(), text.size());
    JS_SetResult(result, s);
}

} // namespace

// ---- element names and the Array hooks ---------------------------------------------------------------------------

bool JS_IsElementName(const char* name, uint32_t* index) {
    if (!name) return false;
    uint64_t value = 0;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value <= kMaxElementIndex) value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
    if (index) *index = value > kMaxElementIndex ? kMaxElementIndex : static_cast<uint32_t>(value);
    return true;
}

void JS_Array_GetOwnHook(QBObjectBase* array, RValue* result, const char* name) {
    uint32_t index = 0;
    if (JS_IsElementName(name, &index)) {
        if (QBObjectBase* store = JS_ArrayElementStore(array)) {
            if (index < static_cast<uint32_t>(store->m_numSlots) && store->m_slots) {
                *result = store->m_slots[index]; // a hole is unset: the lookup goes on to the prototypes
                // Every element is writable and configurable: the define hook stores whatever attributes it is
                // given as such (the undefined cells the store fills gaps with carry none of their own).
                if (RValue_Kind(result) != VALUE_UNSET) result->flags |= JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
            } else {
                *result = RValue_MakeUndefined();
                result->flags = JS_ATTR_ALL;
            }
            return;
        }
    }
    JS_Object_GetOwnProperty(array, result, name);
}

int JS_Array_DefineHook(QBObjectBase* array, const char* name, RValue* value, bool throwFlag) {
    uint32_t index = 0;
    if (JS_IsElementName(name, &index) && JS_ArrayElementStore(array)) {
        const RValue target = RValue_MakeObject(array);
        const RValue key = RValue_MakeReal(index);
        JS_PutIndexed(&target, &key, value);
        return 1;
    }
    return JS_DefineOwnProperty(array, name, value, throwFlag);
}

void JS_DefineNamed(QBObjectBase* obj, const RValue* value, const char* name) {
    if (!obj || !name || !value) return;
    uint32_t index = 0;
    if (JS_IsElementName(name, &index)) {
        const RValue target = RValue_MakeObject(obj);
        const RValue key = RValue_MakeReal(index);
        JS_PutIndexed(&target, &key, value);
        return;
    }
    RValue v = *value; // the define operations take the attributes from the value's flags and copy it themselves
    JS_DefineOwnPropertyQuery(obj, name, &v, false);
}

QBObjectBase* JS_Array_RequireStore(QBObjectBase* self) {
    QBObjectBase* store = JS_ArrayElementStore(self);
    if (!store) JS_ThrowTypeError("NoMessage");
    return store;
}

// ---- methods through property reads and writes -------------------------------------------------------------------

void JS_Array_prototype_join(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    std::string separator = ",";
    if (argc > 0) {
        separator.clear();
        if (!AppendText(separator, &args[0])) JS_ThrowTypeError("Array.join : toString on seperator caused exception");
    }
    JoinElements(result, self, separator, [](std::string& text, const RValue* element) {
        if (!AppendText(text, element)) JS_ThrowTypeError("Array.join : toString on element caused exception");
        return true;
    });
}

void JS_Array_prototype_toLocaleString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    JoinElements(result, self, ",", [](std::string& text, const RValue* element) {
        JSHeldValue object;
        if (F_JS_ToObject(&object.v, element) != 0 || object.Kind() != VALUE_OBJECT || !object.v.pObj)
            JS_ThrowTypeError("Array.toLocaleString : toString on element caused exception");
        JSHeldValue method;
        Read(object.v.pObj, method, "toLocaleString");
        if (!JS_IsCallable(&method)) return true;
        JSHeldValue value;
        JS_CallWithArgs(object.v.pObj, object.v.pObj, &value.v, method.v.pObj, 0, nullptr);
        if (const char* t = Arg_GetString(&value.v, 1, 0)) text += t;
        return true;
    });
}

void JS_Array_prototype_toString(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    JSHeldValue join;
    if (self) Read(self, join, "join");
    if (self && JS_IsCallable(&join)) {
        JSHeldValue value;
        JS_CallWithArgs(self, self, &value.v, join.v.pObj, 0, nullptr);
        JS_SetResult(result, value.Release());
        return;
    }
    // Object.prototype.toString, the routine the Object initialiser put there.
    RValue objectToString = RValue_MakeUnset();
    if (g_JSObjectPrototype) JS_Object_GetOwnProperty(g_JSObjectPrototype, &objectToString, "toString");
    if (JS_IsFunctionObject(RValue_Kind(&objectToString) == VALUE_OBJECT ? objectToString.pObj : nullptr)) {
        JSHeldValue value;
        JS_CallWithArgs(self, self, &value.v, objectToString.pObj, 0, nullptr);
        JS_SetResult(result, value.Release());
    }
}

void JS_Array_prototype_concat(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    JSHeldValue made;
    QBObjectBase* store = nullptr;
    NewArrayResult(&made.v, &store);
    GCProtectScope protect(made.v.pObj);
    uint64_t next = 0;
    for (int item = -1; item < argc; ++item) {
        const RValue selfValue = SelfValue(self);
        const RValue* value = item < 0 ? &selfValue : &args[item];
        QBObjectBase* source = RValue_Kind(value) == VALUE_OBJECT ? JS_ArrayElementStore(value->pObj) : nullptr;
        if (source) {
            // No script runs while the cells are copied, so the source cells stay where they are.
            for (int32_t i = 0; i < source->m_numSlots && source->m_slots; ++i)
                if (RValue_Kind(&source->m_slots[i]) != VALUE_UNSET) JS_ArrayStore(store, next++, &source->m_slots[i]);
            continue;
        }
        JSHeldValue text;
        if (JS_ToString(&text.v, value) != 0) {
            JS_SetResult(result, made.Release()); // what was appended so far stays the result
            JS_ThrowTypeError("Array.concat : toString on element caused exception");
        }
        JS_ArrayStore(store, next++, &text.v);
    }
    JS_SetResult(result, made.Release());
}

void JS_Array_prototype_pop(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    const uint32_t len = Length(self);
    JS_SetResult(result, RValue_MakeUndefined());
    if (len == 0) return;
    JSHeldValue last;
    Read(self, last, JSIndexName(len - 1));
    Delete(self, JSIndexName(len - 1));
    PutLength(self, len - 1);
    JS_SetResult(result, last.Release());
}

void JS_Array_prototype_push(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    if (argc == 1) {
        if (QBObjectBase* store = JS_ArrayElementStore(self)) {
            JS_ArrayStore(store, static_cast<uint64_t>(store->m_numSlots), &args[0]);
            JS_SetResult(result, RValue_MakeReal(store->m_numSlots));
            return;
        }
    }
    uint64_t n = Length(self);
    for (int i = 0; i < argc; ++i) Put(self, JSIndexName(n++), &args[i]);
    JS_SetResult(result, RValue_MakeReal(static_cast<double>(n)));
    PutLength(self, n);
}

void JS_Array_prototype_reverse(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    const uint32_t len = Length(self);
    for (uint32_t lower = 0; lower != len / 2; ++lower) {
        const uint32_t upper = len - lower - 1;
        JSHeldValue lowerValue, upperValue;
        Read(self, lowerValue, JSIndexName(lower));
        Read(self, upperValue, JSIndexName(upper));
        const bool lowerPresent = lowerValue.Kind() != VALUE_UNSET;
        const bool upperPresent = upperValue.Kind() != VALUE_UNSET;
        if (lowerPresent && upperPresent) {
            Put(self, JSIndexName(upper), &lowerValue);
            Put(self, JSIndexName(lower), &upperValue);
        } else if (lowerPresent) {
            Put(self, JSIndexName(upper), &lowerValue);
            Delete(self, JSIndexName(lower));
        } else if (upperPresent) {
            Put(self, JSIndexName(lower), &upperValue);
            Delete(self, JSIndexName(upper));
        }
    }
    JS_SetResult(result, SelfValue(self));
}

void JS_Array_prototype_shift(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    const uint32_t len = Length(self);
    JS_SetResult(result, RValue_MakeUndefined());
    if (len == 0) {
        PutLength(self, 0);
        return;
    }
    JSHeldValue first;
    Read(self, first, "0");
    for (uint32_t k = 1; k < len; ++k) MoveElement(self, k, k - 1);
    Delete(self, JSIndexName(len - 1));
    PutLength(self, len - 1);
    JS_SetResult(result, first.Release());
}

void JS_Array_prototype_slice(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const uint32_t len = Length(self);
    const int64_t start = argc > 0 ? RelativeIndex(Arg_GetInt32(args, argc, 0), len) : 0;
    const int64_t end = argc > 1 ? RelativeIndex(Arg_GetInt32(args, argc, 1), len) : len;
    JSHeldValue made;
    QBObjectBase* store = nullptr;
    NewArrayResult(&made.v, &store);
    GCProtectScope protect(made.v.pObj);
    for (int64_t n = 0; start + n < end; ++n) {
        JSHeldValue element;
        Read(self, element, JSIndexName(static_cast<uint64_t>(start + n)));
        if (element.Kind() != VALUE_UNSET) JS_ArrayStore(store, static_cast<uint64_t>(n), &element.v);
    }
    JS_SetResult(result, made.Release());
}

void JS_Array_prototype_splice(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    const uint32_t len = Length(self);
    const int64_t start = argc > 0 ? RelativeIndex(Arg_GetInt32(args, argc, 0), len) : 0;
    // Without a count nothing is removed when there is no start either, else everything from the start on.
    int64_t deleteCount = argc > 1 ? Arg_GetInt32(args, argc, 1) : argc == 1 ? static_cast<int64_t>(len) : 0;
    if (deleteCount < 0) deleteCount = 0;
    if (deleteCount > len - start) deleteCount = len - start;
    const int64_t itemCount = argc > 2 ? argc - 2 : 0;
    JSHeldValue made;
    QBObjectBase* store = nullptr;
    NewArrayResult(&made.v, &store);
    GCProtectScope protect(made.v.pObj);
    for (int64_t i = 0; i < deleteCount; ++i) {
        JSHeldValue element;
        Read(self, element, JSIndexName(static_cast<uint64_t>(start + i)));
        if (element.Kind() != VALUE_UNSET) JS_ArrayStore(store, static_cast<uint64_t>(i), &element.v);
    }
    if (itemCount < deleteCount) {
        for (int64_t k = start; k < len - deleteCount; ++k)
            MoveElement(self, static_cast<uint64_t>(k + deleteCount), static_cast<uint64_t>(k + itemCount));
        for (int64_t k = len; k > len - deleteCount + itemCount; --k)
            Delete(self, JSIndexName(static_cast<uint64_t>(k - 1)));
    } else if (itemCount > deleteCount) {
        for (int64_t k = len - deleteCount; k > start; --k)
            MoveElement(self, static_cast<uint64_t>(k + deleteCount - 1), static_cast<uint64_t>(k + itemCount - 1));
    }
    for (int64_t i = 0; i < itemCount; ++i) Put(self, JSIndexName(static_cast<uint64_t>(start + i)), &args[2 + i]);
    PutLength(self, static_cast<uint64_t>(len - deleteCount + itemCount));
    JS_SetResult(result, made.Release());
}

// ---- methods on the element store ----------------------------------------------------------------------------------

void JS_Array_prototype_unshift(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    QBObjectBase* store = JS_Array_RequireStore(self);
    const int64_t oldLength = store->m_numSlots;
    const int64_t newLength = oldLength + argc;
    if (argc > 0) {
        // The store becomes exactly the new length (the length setter sizes it so; the new cells are undefined and
        // hold nothing to release), the old elements move up by bit copies and the arguments fill the front.
        RValue want = RValue_MakeReal(static_cast<double>(newLength));
        RValue ignored = RValue_MakeUndefined();
        JS_Array_SetLength(&ignored, self, nullptr, 1, &want);
        RValue_Free(&ignored);
        if (store->m_numSlots != newLength || !store->m_slots) return; // could not grow: nothing moved
        std::memmove(&store->m_slots[argc], &store->m_slots[0], sizeof(RValue) * static_cast<size_t>(oldLength));
        GCProtectScope protect(store);
        for (int i = 0; i < argc; ++i) {
            // Each keeps the attributes it carries, and is writable and configurable like every element.
            RValue_CopyInto(&store->m_slots[i], &args[i]);
            store->m_slots[i].flags |= JS_ATTR_CONFIGURABLE | JS_ATTR_WRITABLE;
        }
    }
    JS_SetResult(result, RValue_MakeReal(static_cast<double>(newLength)));
}

namespace {
// indexOf and lastIndexOf: strict equality against each present element from `from` in steps of `step`.
void SearchStore(RValue* result, QBObjectBase* self, int argc, RValue* args, bool downward) {
    QBObjectBase* store = JS_Array_RequireStore(self);
    JS_SetResult(result, RValue_MakeReal(-1));
    const int64_t length = store->m_numSlots;
    if (length == 0) return;
    const RValue undefinedValue = RValue_MakeUndefined();
    const RValue* wanted = argc > 0 ? &args[0] : &undefinedValue;
    int64_t from;
    if (downward) {
        from = length - 1;
        if (argc > 1) {
            const int32_t given = Arg_GetInt32(args, argc, 1);
            if (given < 0) return;
            if (given < from) from = given;
        }
        for (int64_t i = from; i >= 0 && i < store->m_numSlots; --i) {
            const RValue* cell = &store->m_slots[i];
            if (RValue_Kind(cell) != VALUE_UNSET && JS_StrictEquals(cell, wanted)) {
                JS_SetResult(result, RValue_MakeReal(static_cast<double>(i)));
                return;
            }
        }
        return;
    }
    from = argc > 1 ? static_cast<uint32_t>(Arg_GetInt32(args, argc, 1)) : 0;
    for (int64_t i = from; i < store->m_numSlots; ++i) {
        const RValue* cell = &store->m_slots[i];
        if (RValue_Kind(cell) != VALUE_UNSET && JS_StrictEquals(cell, wanted)) {
            JS_SetResult(result, RValue_MakeReal(static_cast<double>(i)));
            return;
        }
    }
}
} // namespace

void JS_Array_prototype_indexOf(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    SearchStore(result, self, argc, args, false);
}

void JS_Array_prototype_lastIndexOf(RValue* result, QBObjectBase* self, QBObjectBase*, int argc, RValue* args) {
    SearchStore(result, self, argc, args, true);
}

// ---- set-up --------------------------------------------------------------------------------------------------------

QBObjectBase* JS_ArrayPrototype() { return g_JSArrayPrototype; }

void JS_Array_Init() {
    static const JSMethod kMethods[] = {
        {"toString", JS_Array_prototype_toString, 0},
        {"toLocaleString", JS_Array_prototype_toLocaleString, 0},
        {"concat", JS_Array_prototype_concat, 1},
        {"join", JS_Array_prototype_join, 0},
        {"pop", JS_Array_prototype_pop, 0},
        {"push", JS_Array_prototype_push, 1},
        {"reverse", JS_Array_prototype_reverse, 0},
        {"shift", JS_Array_prototype_shift, 0},
        {"slice", JS_Array_prototype_slice, 2},
        {"sort", JS_Array_prototype_sort, 1},
        {"splice", JS_Array_prototype_splice, 2},
        {"unshift", JS_Array_prototype_unshift, 1},
        {"indexOf", JS_Array_prototype_indexOf, 1},
        {"lastIndexOf", JS_Array_prototype_lastIndexOf, 1},
        {"every", JS_Array_prototype_every, 1},
        {"some", JS_Array_prototype_some, 1},
        {"forEach", JS_Array_prototype_forEach, 1},
        {"map", JS_Array_prototype_map, 1},
        {"filter", JS_Array_prototype_filter, 1},
        {"reduce", JS_Array_prototype_reduce, 1},
        {"reduceRight", JS_Array_prototype_reduceRight, 1},
    };
    QBObjectBase* proto = JS_NewPrototype("[[Array]]");
    JS_SetRoot(g_JSArrayPrototype, proto);
    JS_AddMethods(proto, kMethods);
    CScriptRef* ctor = JS_NewConstructor(JS_NewArrayFromArgs, JS_ConstructWith<JS_NewArrayFromArgs>, 0, proto);
    JS_AddMethod(ctor, "isArray", JS_Array_IsArray, 0, 0);
    // The prototype slot and "constructor" are neither writable nor configurable here.
    JS_AddObjectValue(proto, "constructor", ctor, 0);
    if (RValue* slot = ctor->SlotCell(0)) slot->flags = 0;
    JS_AddGlobal("Array", ctor);
    // Every "Array" made from now on: this prototype, the element hooks, the standard delete.
    JSArrayClass& cls = JS_StdArrayClass();
    cls.arrayPrototype = proto;
    cls.getOwn = JS_Array_GetOwnHook;
    cls.define = JS_Array_DefineHook;
    cls.del = JS_DeleteProperty;
    JS_ApplyStdArrayClass();
}
