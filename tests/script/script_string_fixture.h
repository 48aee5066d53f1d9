// script_string_fixture.h: the text objects of the standard library built over a global object, and small helpers to call the
// library's native routines directly and read what they give.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "script/JSTextLib.h"
#include "script/StdLib.h"
#include "value/Error.h"
#include "value/Collector.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"
#include "vm/VM.h"

class ScriptTextTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!g_GlobalObject) {
      g_GlobalObject = JS_NewPlainObject();
      GC_AddRoot(g_GlobalObject);
    }
    JS_InstallRuntime();
    VM_ObjectSemantics = true;  // errors are script exceptions
    // The text objects alone (the games run the whole set-up).
    JS_String_Init();
    JS_Date_Init();
    JS_RegExp_Init();
    JS_JSON_Init();
  }
  void TearDown() override {
    VM_ObjectSemantics = false;
    for (RValue& v : held_) RValue_Free(&v);
    held_.clear();
  }

  // A value kept until the test ends.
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

  // Calls a routine with self and the arguments; the result is kept.
  RValue Call(PFUNC_NATIVE routine, QBObjectBase* self, std::vector<RValue> args = {}) {
    RValue result = RValue_MakeUndefined();
    routine(&result, self, self, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    return Keep(result);
  }
  // "Class: message" of the script exception a call throws, the message of a runtime error it ends in, or "" when
  // it returns.
  static std::string Fails(const std::function<void()>& f) {
    try {
      f();
    } catch (const QBQVLException& e) {
      const RValue& v = e.Value();
      if (RValue_Kind(&v) == VALUE_STRING) {
        // Outside a script run nothing catches a throw: it ends as a runtime error naming the error.
        std::string text = e.Text();
        const std::string prefix = "Unable to find a handler for exception ";
        if (text.compare(0, prefix.size(), prefix) == 0) text = text.substr(prefix.size(), text.find('\n') - prefix.size());
        return text;
      }
      if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj) {
        RValue name, message;
        JS_GetProperty(v.pObj, &name, "name");
        JS_GetProperty(v.pObj, &message, "message");
        std::string n = RValue_Kind(&name) == VALUE_STRING ? RValue_StringText(&name) : "?";
        std::string m = RValue_Kind(&message) == VALUE_STRING ? RValue_StringText(&message) : "?";
        return n + ": " + m;
      }
      return "<exception>";
    }
    return "";
  }
  // A String object of the text.
  QBObjectBase* StringObject(const char* text) {
    RValue arg = Str(text);
    RValue r = Call(JS_String_Construct, nullptr, {arg});
    return r.pObj;
  }
  QBObjectBase* RegExp(const char* pattern, const char* flags = nullptr) {
    std::vector<RValue> args = {Str(pattern)};
    if (flags) args.push_back(Str(flags));
    RValue r = Call(JS_RegExp_Construct, nullptr, args);
    return RValue_Kind(&r) == VALUE_OBJECT ? r.pObj : nullptr;
  }
  static uint32_t KindOf(RValue v) { return RValue_Kind(&v); }
  static RValue Obj(QBObjectBase* o) { return RValue_MakeObject(o); }

  static std::string Text(const RValue& v) {
    if (RValue_Kind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
    const char* t = RValue_StringText(&v);
    return t ? t : "";
  }
  // The elements of an Array object as texts ("<undefined>" for undefined ones).
  static std::vector<std::string> Elements(const RValue& array) {
    std::vector<std::string> out;
    QBObjectBase* store = RValue_Kind(&array) == VALUE_OBJECT ? JS_ArrayElementStore(array.pObj) : nullptr;
    if (!store) {
      out.push_back("<not an array>");
      return out;
    }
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
  static QBObjectBase* Global(const char* name) {
    RValue v;
    JS_GetProperty(g_GlobalObject, &v, name);
    return RValue_Kind(&v) == VALUE_OBJECT ? v.pObj : nullptr;
  }

  std::vector<RValue> held_;
};
