// script_array_fixture.h: the standard objects built by JS_Init (script_core_fixture.h), with helpers to call native
// routines directly and to make and show "Array" objects, holes and native callbacks.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "script/JSArrayLib.h"
#include "script/JSValueObjects.h"
#include "script_core_fixture.h"

class ScriptArrayTest : public ScriptCoreTest {
protected:
    // Calls a routine with self (also as other) and the arguments; the result is kept.
    RValue Call(PFUNC_NATIVE routine, QBObjectBase* self, std::vector<RValue> args = {}) {
        RValue result = RValue_MakeUndefined();
        routine(&result, self, self, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
        return Keep(result);
    }
    // A property read through [[Get]] with getters (kept).
    RValue Get(QBObjectBase* obj, const char* name) {
        RValue v;
        JS_GetPropertyOwned(obj, &v, name);
        return Keep(v);
    }

public:
    using ScriptCoreTest::NumberOf;
    using ScriptCoreTest::Text;

protected:
    // A new Array of the values (kept); an unset value leaves a hole.
    RValue Array(std::vector<RValue> values) {
        RValue a = RValue_MakeUndefined();
        JS_CreateArray(&a, 0);
        QBObjectBase* store = JS_ArrayElementStore(a.pObj);
        for (size_t i = 0; i < values.size(); ++i) JS_ArrayStore(store, i, &values[i]);
        return Keep(a);
    }

public:
    static RValue Hole() { return RValue_MakeUnset(); }
    static RValue Null() { return RValue_MakeNull(); }
    static RValue Bool(bool b) { return RValue_MakeBool(b); }
    // Array of numbers.
    RValue Numbers(std::initializer_list<double> values) {
        std::vector<RValue> v;
        for (double d : values) v.push_back(Num(d));
        return Array(v);
    }
    static QBObjectBase* Store(const RValue& array) { return JS_ArrayElementStore(array.pObj); }
    static int32_t Length(const RValue& array) { return Store(array) ? Store(array)->m_numSlots : -1; }
    // The elements in a short form: numbers by their text, strings quoted, "_" for a hole, "u" undefined, "n" null.
    static std::string Show(const RValue& array) {
        QBObjectBase* store = RValue_Kind(&array) == VALUE_OBJECT ? JS_ArrayElementStore(array.pObj) : nullptr;
        if (!store) return "<not an array>";
        std::string out;
        for (int32_t i = 0; i < store->m_numSlots; ++i) {
            if (i) out += ",";
            out += ShowValue(store->m_slots[i]);
        }
        return out;
    }
    static std::string ShowValue(const RValue& e) {
        char buf[64];
        switch (RValue_Kind(&e)) {
        case VALUE_UNSET: return "_";
        case VALUE_UNDEFINED: return "u";
        case VALUE_NULL: return "n";
        case VALUE_BOOL: return e.val != 0 ? "true" : "false";
        case VALUE_STRING: return "'" + Text(e) + "'";
        case VALUE_REAL: std::snprintf(buf, sizeof buf, "%g", e.val); return buf;
        case VALUE_OBJECT: return "obj";
        default: return "?";
        }
    }
    // A function object around a native routine.
    static RValue Fn(PFUNC_NATIVE routine) { return RValue_MakeObject(JS_CreateFunctionObject(routine, 0, false)); }
};
