// ds_grid_support.h: helpers of the grid, stack, queue and priority tests: owned values, calling built-ins by name,
// catching runtime errors and console lines.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "ds/DSStackCommon.h"
#include "ds/DSStackFamily.h"
#include "foundation/Console.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "value/RefArray.h"
#include "vm/BuiltinFunction.h"

namespace dstest {

// An owned value: copies follow the value rules, the destructor releases.
struct V {
    RValue v;
    V() : v(RValue_MakeUndefined()) {}
    V(double d) : v(RValue_MakeReal(d)) {}
    V(int i) : v(RValue_MakeReal(i)) {}
    V(const char* s) : v(RValue_MakeUndefined()) { RValue_CreateString(&v, s); }
    V(const std::string& s) : v(RValue_MakeUndefined()) { RValue_CreateStringLen(&v, s.data(), s.size()); }
    V(const V& o) : v(RValue_MakeUndefined()) { RValue_CopyInto(&v, &o.v); }
    V& operator=(const V& o) {
        if (this != &o) {
            RValue_Free(&v);
            RValue_CopyInto(&v, &o.v);
        }
        return *this;
    }
    ~V() { RValue_Free(&v); }
    static V Of(const RValue& r) {
        V x;
        RValue_CopyInto(&x.v, &r);
        return x;
    }
    static V Int32(int32_t i) {
        V x;
        x.v = RValue_MakeInt32(i);
        return x;
    }
    static V Bool(bool b) {
        V x;
        x.v = RValue_MakeBool(b);
        return x;
    }
    // A new array value holding the reals given.
    static V Array(std::initializer_list<double> elements) {
        V x;
        RValue_CreateArray(&x.v, 0);
        int i = 0;
        for (double d : elements) {
            RValue e = RValue_MakeReal(d);
            RefArray_SetElement(&x.v, &e, nullptr, i++);
        }
        return x;
    }
    uint32_t Kind() const { return RValue_Kind(&v); }
    double Real() const { return v.val; }
    std::string Text() const {
        const char* t = RValue_StringText(&v);
        return t ? std::string(t, v.pRefString ? static_cast<size_t>(v.pRefString->length) : 0)
                 : std::string("<not a string>");
    }
    bool IsReal(double d) const { return Kind() == VALUE_REAL && v.val == d; }
};

// Registers the grid, stack, queue, priority and load_csv built-ins once per process.
inline void RegisterFamilies() {
    static bool done = false;
    if (done) return;
    done = true;
    InitDSStackQueueFunctions();
    InitDSPriorityFunctions();
    InitDSGridFunctions();
    InitLoadCsvFunction();
}

// Calls a built-in by name with the arguments; the result starts undefined, as the VM presets it.
inline V Call(const char* name, std::initializer_list<V> args = {}) {
    RegisterFamilies();
    const int index = Function_FindBuiltin(name);
    EXPECT_GE(index, 0) << name;
    V result;
    if (index < 0) return result;
    TRoutine routine = nullptr;
    Function_Get(index, nullptr, &routine, nullptr);
    std::vector<RValue> argv;
    for (const V& a : args) argv.push_back(a.v);
    CurrentBuiltinScope scope(name);
    routine(result.v, nullptr, nullptr, static_cast<int>(argv.size()), argv.data());
    return result;
}

// The runtime error text a call raised ("" when none).
template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (const QBQVLException& e) {
        return e.Text();
    }
    return "";
}

// Collects the console lines written while it lives.
class ConsoleLines {
public:
    ConsoleLines() {
        s_lines.clear();
        Console_SetCapture(&ConsoleLines::Capture);
    }
    ~ConsoleLines() { Console_SetCapture(nullptr); }
    const std::vector<std::string>& Lines() const { return s_lines; }
    bool Has(const std::string& line) const {
        for (const std::string& l : s_lines)
            if (l == line) return true;
        return false;
    }

private:
    static void Capture(const char* text) { s_lines.push_back(text); }
    static inline std::vector<std::string> s_lines;
};

} // namespace dstest
