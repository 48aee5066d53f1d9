// script_string_fixture.h: the standard library's set-up (the core fixture), with helpers to call the text objects'
// native routines directly and to make String and RegExp objects.
#pragma once

#include <string>
#include <vector>

#include "script/JSTextLib.h"
#include "script_core_fixture.h"

class ScriptTextTest : public ScriptCoreTest {
protected:
    // Calls a routine with self (and other) and the arguments; the result is kept.
    RValue Call(PFUNC_NATIVE routine, QBObjectBase* self, std::vector<RValue> args = {}) {
        RValue result = RValue_MakeUndefined();
        routine(&result, self, self, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
        return Keep(result);
    }
    // A String object of the text.
    QBObjectBase* StringObject(const char* text) { return Call(JS_String_Construct, nullptr, {Str(text)}).pObj; }
    QBObjectBase* RegExp(const char* pattern, const char* flags = nullptr) {
        std::vector<RValue> args = {Str(pattern)};
        if (flags) args.push_back(Str(flags));
        RValue r = Call(JS_RegExp_Construct, nullptr, args);
        return RValue_Kind(&r) == VALUE_OBJECT ? r.pObj : nullptr;
    }
    // The elements of an Array object as texts, "<undefined>" for undefined ones.
    static std::vector<std::string> Elements(const RValue& array) {
        std::vector<std::string> out;
        QBObjectBase* store = RValue_Kind(&array) == VALUE_OBJECT ? JS_ArrayElementStore(array.pObj) : nullptr;
        if (!store) return {"<not an array>"};
        for (int32_t i = 0; i < store->m_numSlots; ++i) {
            const RValue& e = store->m_slots[i];
            out.push_back(RValue_Kind(&e) == VALUE_UNDEFINED ? "<undefined>" : Text(e));
        }
        return out;
    }
    // A property read through [[Get]] with getters (kept).
    RValue Get(QBObjectBase* obj, const char* name) {
        RValue v;
        JS_GetPropertyOwned(obj, &v, name);
        return Keep(v);
    }
};
