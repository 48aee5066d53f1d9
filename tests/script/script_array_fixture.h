// script_array_fixture.h: the standard objects built over a global object (JS_Init, and Array, Boolean, the error
// classes, Math and Number), object semantics on, and helpers to call native routines and to make and show "Array"
// objects, holes and native callbacks.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <functional>

#include "script/JSArrayLib.h"
#include "script/JSValueObjects.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/GC.h"
#include "value/JSArray.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"
#include "vm/VM.h"

class ScriptArrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!g_GlobalObject) {
      g_GlobalObject = JS_NewPlainObject();
      GC_AddRoot(g_GlobalObject);
    }
    JS_InstallRuntime();
    JS_Init();
    // The initialisers of these objects, when the set-up list does not run them yet.
    if (!g_JSStringPrototype) JS_String_Init();
    if (!g_JSArrayPrototype) JS_Array_Init();
    if (!Global("Math")) JS_Math_Init();
    if (!g_JSBooleanPrototype) JS_Boolean_Init();
    if (!g_JSErrorPrototypes[JS_ERROR]) JS_Error_Init();
    if (!g_JSNumberPrototype) JS_Number_Init();
    savedSemantics_ = VM_ObjectSemantics;
    VM_ObjectSemantics = true;
  }
  void TearDown() override {
    VM_ObjectSemantics = savedSemantics_;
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
  static RValue Obj(QBObjectBase* o) { return RValue_MakeObject(o); }
  // Calls a routine with self (also as other) and the arguments; the result is kept.
  RValue Call(PFUNC_NATIVE routine, QBObjectBase* self, std::vector<RValue> args = {}) {
    RValue result = RValue_MakeUndefined();
    routine(&result, self, self, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    return Keep(result);
  }
  // "name: message" of the error a call throws, or the text of the runtime error it ends in ("" when it returns).
  static std::string Fails(const std::function<void()>& f) {
    try {
      f();
    } catch (const QBQVLException& e) {
      const RValue& v = e.Value();
      if (RValue_Kind(&v) == VALUE_STRING) return e.Text();
      if (RValue_Kind(&v) == VALUE_OBJECT && v.pObj) {
        RValue name, message;
        JS_GetProperty(v.pObj, &name, "name");
        JS_GetProperty(v.pObj, &message, "message");
        return Text(name) + ": " + Text(message);
      }
      return "<exception>";
    }
    return "";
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

public:
  static std::string Text(const RValue& v) {
    if (RValue_Kind(&v) != VALUE_STRING) return "<kind " + std::to_string(RValue_Kind(&v)) + ">";
    const char* t = RValue_StringText(&v);
    return t ? t : "";
  }
  // The elements of an Array object as texts.
  static std::vector<std::string> Elements(const RValue& array) {
    std::vector<std::string> out;
    QBObjectBase* store = RValue_Kind(&array) == VALUE_OBJECT ? JS_ArrayElementStore(array.pObj) : nullptr;
    for (int32_t i = 0; store && i < store->m_numSlots; ++i) out.push_back(Text(store->m_slots[i]));
    return out;
  }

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
  static std::string TextOf(const RValue& v) { return Text(v); }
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
      case VALUE_REAL:
        std::snprintf(buf, sizeof buf, "%g", e.val);
        return buf;
      case VALUE_OBJECT: return "obj";
      default: return "?";
    }
  }
  // A function object around a native routine.
  static RValue Fn(PFUNC_NATIVE routine) { return RValue_MakeObject(JS_CreateFunctionObject(routine, 0, false)); }
  static double NumberOf(const RValue& v) {
    return RValue_Kind(&v) == VALUE_REAL || RValue_Kind(&v) == VALUE_BOOL ? v.val : std::nan("");
  }

protected:
  bool savedSemantics_ = false;
  std::vector<RValue> held_;
};
