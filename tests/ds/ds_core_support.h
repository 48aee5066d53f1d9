// ds_core_support.h: shared set-up of the core and map tests: empty pools per test, runtime errors recorded (they
// return, as with -noerrors), calls of registered built-ins by name, and small value makers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ds/DSCompare.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/Function_DSMap.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace dscore_test {

struct Errors {
    static inline std::vector<std::string> seen;
    static void Record(const char* message) { seen.emplace_back(message); }
};

inline RValue R(double d) { return RValue_MakeReal(d); }
inline RValue S(const char* text) {
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, text);
    return v;
}
inline RValue I32(int32_t i) { return RValue_MakeInt32(i); }
inline RValue I64(int64_t i) { return RValue_MakeInt64(i); }
inline RValue B(bool b) { return RValue_MakeBool(b); }
inline RValue U() { return RValue_MakeUndefined(); }

// Owns a value for the length of a scope.
struct Held {
    RValue v;
    explicit Held(RValue x) : v(x) {}
    ~Held() { RValue_Free(&v); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

class DSCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Errors::seen.clear();
        m_prevHandler = Runtime_SetErrorHandler(&Errors::Record);
        DS_DestroyAll();
        DS_SetPrecision(1e-8);
        static bool registered = false;
        if (!registered) {
            InitDSCoreFunctions();
            registered = true;
        }
    }
    void TearDown() override {
        DS_DestroyAll();
        DS_SetPrecision(1e-8);
        Runtime_SetErrorHandler(m_prevHandler);
    }

    // A new pooled map (as ds_map_create does) and its id.
    static CDS_Map* NewMap(int32_t* id = nullptr, int32_t buckets = CDS_Map::DEFAULT_BUCKETS) {
        const int32_t i = DS_NewMapIndex();
        g_DSMapPool.slots[i] = new CDS_Map(buckets);
        if (id) *id = i;
        return g_DSMapPool.slots[i];
    }

    RuntimeErrorHandler m_prevHandler = nullptr;
};

// Calls a registered built-in with a preset (undefined) result; the arguments are released afterwards.
inline RValue Call(const char* name, std::vector<RValue> args) {
    const int index = Function_FindBuiltin(name);
    EXPECT_GE(index, 0) << name << " is registered";
    RValue result = RValue_MakeUndefined();
    if (index < 0) return result;
    TRoutine routine = nullptr;
    Function_Get(index, nullptr, &routine, nullptr);
    CurrentBuiltinScope scope(name);
    routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// The text of a string value ("<not a string>" otherwise).
inline std::string Text(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t ? t : "<not a string>";
}

// The text of a result, which is released.
inline std::string TextOf(RValue v) {
    std::string t = Text(v);
    RValue_Free(&v);
    return t;
}

} // namespace dscore_test
