// ds_list_support.h: shared set-up of the list tests: a fresh list pool per test, captured runtime errors and
// console lines, and calls of the registered ds_list_* built-ins by name.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ds_core_support.h"
#include "ds/DSList.h"
#include "ds/DSPools.h"
#include "foundation/Console.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace dslist_test {

struct Captured {
    static inline std::vector<std::string> errors;
    static inline std::vector<std::string> console;
    static void OnError(const char* message) { errors.emplace_back(message); }
    static void OnConsole(const char* text) { console.emplace_back(text); }
};

// Errors are recorded and return (as with -noerrors), so a test sees what a built-in does after its report.
class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        Captured::errors.clear();
        Captured::console.clear();
        m_prevHandler = Runtime_SetErrorHandler(&Captured::OnError);
        Console_SetCapture(&Captured::OnConsole);
        DS_DestroyAll();
        DS_ListRegisterType();
    }
    void TearDown() override {
        DS_DestroyAll();
        Console_SetCapture(nullptr);
        Runtime_SetErrorHandler(m_prevHandler);
    }

    static CDS_List* NewList(int32_t* id = nullptr) {
        const int32_t i = DS_ListNew();
        if (id) *id = i;
        return g_DSListPool.slots[i];
    }
    static RValue Str(const char* text) {
        RValue v = RValue_MakeUndefined();
        RValue_CreateString(&v, text);
        return v;
    }
    // Reals of a list, in order (NaN for items that are not reals).
    static std::vector<double> Reals(const CDS_List* list) {
        std::vector<double> out;
        for (int32_t i = 0; i < list->Size(); ++i) {
            const RValue* v = list->GetItem(i);
            out.push_back(RValue_Kind(v) == VALUE_REAL ? v->val : __builtin_nan(""));
        }
        return out;
    }

    RuntimeErrorHandler m_prevHandler = nullptr;
};

// Built-ins are called as the core tests call them.
using dscore_test::Call;

inline RValue R(double d) { return RValue_MakeReal(d); }

} // namespace dslist_test
