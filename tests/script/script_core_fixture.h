// script_core_fixture.h: the core of the standard library (Function, the global object with `qv`, Object) built by
// JS_Init over a global object, with helpers to read properties and call the function objects the library made.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "script/StdLib.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"
#include "vm/VM.h"

class ScriptCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_GlobalObject) {
            g_GlobalObject = JS_NewPlainObject();
            GC_AddRoot(g_GlobalObject);
        }
        JS_InstallRuntime();
        savedSemantics_ = VM_ObjectSemantics;
        VM_ObjectSemantics = true; // errors are script exceptions
        JS_Init();
    }
    void TearDown() override {
        VM_ObjectSemantics = savedSemantics_;
        for (RValue& v : held_) RValue_Free(&v);
        held_.clear();
    }

    RValue Keep(const RValue& v) {
        held_.push_back(v);
        return v;
    }
    RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_CreateString(&v, text);
        return Keep(v);
    }
    static RValue Num(double d) { return RValue_MakeReal(d); }
    static RValue Undef() { return RValue_MakeUndefined(); }
    static RValue Obj(QBObjectBase* o) { return RValue_MakeObject(o); }
    static uint32_t KindOf(const RValue& v) { return RValue_Kind(&v); }

    // An own or inherited property value (borrowed; unset when absent).
    static RValue Prop(QBObjectBase* obj, const char* name) {
        RValue v;
        JS_GetProperty(obj, &v, name);
        return v;
    }
    static QBObjectBase* ObjProp(QBObjectBase* obj, const char* name) {
        RValue v = Prop(obj, name);
        return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr;
    }
    static QBObjectBase* Global(const char* name) { return ObjProp(g_GlobalObject, name); }
    // The own property's attribute bits, -1 when absent.
    static int Attrs(QBObjectBase* obj, const char* name) {
        RValue v;
        JS_Object_GetOwnProperty(obj, &v, name);
        return RValue_Kind(&v) == VALUE_UNSET ? -1 : static_cast<int>(v.flags & 7);
    }

    // Calls the function object with self (and other) and the arguments; the result is kept.
    RValue CallFn(QBObjectBase* fn, QBObjectBase* self, std::vector<RValue> args = {}) {
        RValue result = RValue_MakeUndefined();
        JS_CallWithArgs(self, self, &result, fn, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
        return Keep(result);
    }
    // holder.name(args) with holder as self.
    RValue Method(QBObjectBase* holder, const char* name, std::vector<RValue> args = {}) {
        QBObjectBase* fn = ObjProp(holder, name);
        EXPECT_NE(fn, nullptr) << name;
        if (!fn) return Undef();
        return CallFn(fn, holder, std::move(args));
    }
    // A global function called with the global object as self.
    RValue GlobalCall(const char* name, std::vector<RValue> args = {}) {
        return Method(g_GlobalObject, name, std::move(args));
    }

    // "Class: message" of the script exception a call throws, the runtime error's text, or "" when it returns.
    static std::string Fails(const std::function<void()>& f) {
        try {
            f();
        } catch (const QBQVLException& e) {
            const RValue& v = e.Value();
            if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj) {
                RValue name, message;
                JS_GetProperty(v.pObj, &name, "name");
                JS_GetProperty(v.pObj, &message, "message");
                std::string n = RValue_Kind(&name) == VALUE_STRING ? RValue_StringText(&name) : "?";
                std::string m = RValue_Kind(&message) == VALUE_STRING ? RValue_StringText(&message) : "?";
                return n + ": " + m;
            }
            std::string text = e.Text();
            const std::string prefix = "Unable to find a handler for exception ";
            if (text.compare(0, prefix.size(), prefix) == 0)
                text = text.substr(prefix.size(), text.find('\n') - prefix.size());
            return text;
        }
        return "";
    }

    static std::string Text(const RValue& v) {
        if (RValue_Kind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
        const char* t = RValue_StringText(&v);
        return t ? t : "";
    }
    static double NumberOf(const RValue& v) {
        return RValue_Kind(&v) == VALUE_REAL || RValue_Kind(&v) == VALUE_BOOL ? v.val : std::nan("");
    }
    // The elements of an Array object as texts.
    static std::vector<std::string> Elements(const RValue& array) {
        std::vector<std::string> out;
        QBObjectBase* store = RValue_Kind(&array) == VALUE_OBJECT ? JS_ArrayElementStore(array.pObj) : nullptr;
        if (!store) return {"<not an array>"};
        for (int32_t i = 0; i < store->m_numSlots; ++i) out.push_back(Text(store->m_slots[i]));
        return out;
    }
    // A new plain object with Object.prototype, kept alive for the test.
    QBObjectBase* NewObject() {
        QBObjectBase* o = JS_NewObject();
        Keep(RValue_MakeObject(o));
        GC_AddRoot(o);
        return o;
    }

    std::vector<RValue> held_;
    bool savedSemantics_ = false;
};
