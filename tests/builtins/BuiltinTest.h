// BuiltinTest.h: calling built-ins by name through the built-in function table, with owned test values.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "value/Error.h"
#include "value/RValue.h"

class QBObjectBase;

// An owned value: copies follow the value rules, the destructor releases.
struct Val {
    RValue v;

    Val() : v(RValue_MakeUndefined()) {}
    Val(double d) : v(RValue_MakeReal(d)) {}
    Val(int i) : v(RValue_MakeReal(i)) {}
    Val(const char* s) : v(RValue_MakeUndefined()) { RValue_CreateString(&v, s); }
    Val(const std::string& s) : v(RValue_MakeUndefined()) { RValue_CreateStringLen(&v, s.data(), s.size()); }
    Val(const Val& o) : v(RValue_MakeUndefined()) { RValue_CopyInto(&v, &o.v); }
    Val& operator=(const Val& o) {
        if (this != &o) {
            RValue_Free(&v);
            RValue_CopyInto(&v, &o.v);
        }
        return *this;
    }
    ~Val() { RValue_Free(&v); }

    // Takes over a value (no reference added).
    static Val Adopt(RValue r) {
        Val x;
        x.v = r;
        return x;
    }
    static Val Of(RValue r) {
        Val x;
        RValue_CopyInto(&x.v, &r);
        return x;
    }

    uint32_t Kind() const { return RValue_Kind(&v); }
    double Real() const { return v.val; }
    std::string Text() const {
        const char* t = RValue_StringText(&v);
        return t ? std::string(t, v.pRefString ? static_cast<size_t>(v.pRefString->length) : 0)
                 : std::string("<not a string>");
    }
};

// A new array value holding copies of the elements.
Val MakeArray(std::initializer_list<Val> elements);
// Element i of an array value (a copy).
Val ElementOf(const Val& array, int i);
int ArrayLength(const Val& array);

// Registers the families (InitMathFunctions, InitMiscFunctions, InitGameFunctions) when the table lacks them.
void BuiltinTest_Register();

// Calls a built-in by its registered name with the given arguments (self and other as given, null by default).
Val Call(const char* name, std::initializer_list<Val> args);
Val CallArgs(const char* name, const std::vector<Val>& args);
// The same with self and other (any collector-managed object, as the interpreter passes them).
Val CallAs(QBObjectBase* self, QBObjectBase* other, const char* name, const std::vector<Val>& args);
// The message of the runtime error the call reports, or "" when it reports none.
std::string CallError(const char* name, std::initializer_list<Val> args);

// Fixture: registers the families and resets the current array owner.
class BuiltinTest : public ::testing::Test {
protected:
    void SetUp() override { BuiltinTest_Register(); }
};
