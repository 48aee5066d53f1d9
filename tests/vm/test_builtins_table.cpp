// Built-in function table: registration, growth, lookups and replacement.
#include <gtest/gtest.h>

#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Extension.h"

#include <string>

namespace {

void RoutineA(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeReal(1); }
void RoutineB(RValue& r, CInstance*, CInstance*, int, RValue*) { r = RValue_MakeReal(2); }

class BuiltinTable : public ::testing::Test {
protected:
    void SetUp() override {
        Function_FreeAll();
        Extension_Free(); // no extension functions (the games' tests load packages of their own)
    }
    void TearDown() override { Function_FreeAll(); }
};

TEST_F(BuiltinTable, GrowsBy500AndKeepsEveryIndex) {
    for (int i = 0; i < 501; ++i) Function_Add(("f" + std::to_string(i)).c_str(), RoutineA, i % 3);
    EXPECT_EQ(Function_Count(), 501);
    EXPECT_EQ(Function_Capacity(), 1000);
    for (int i : {0, 250, 499, 500}) {
        BuiltinFunction* rec = nullptr;
        int argc = -7;
        Function_Get(i, &rec, nullptr, &argc);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(std::string(rec->name), "f" + std::to_string(i));
        EXPECT_EQ(argc, i % 3);
        EXPECT_EQ(rec->further, -1);
    }
}

TEST_F(BuiltinTable, DuplicateNamesFindTheFirstAndReplaceChangesIt) {
    Function_Add("dup", RoutineA, 1);
    Function_Add("other", RoutineA, 0);
    Function_Add("dup", RoutineA, 2);
    int idx = -5;
    ASSERT_TRUE(Code_Function_Find("dup", &idx));
    EXPECT_EQ(idx, 0);
    Function_Replace("dup", RoutineB);
    EXPECT_EQ(Function_GetRecord(0)->routine, RoutineB);
    EXPECT_EQ(Function_GetRecord(2)->routine, RoutineA);
    EXPECT_EQ(Function_GetRecord(0)->argCount, 1); // the count stays
    Function_Replace("missing", RoutineB);         // no record: nothing happens
    EXPECT_EQ(Function_GetRecord(1)->routine, RoutineA);
}

// The lookup by name over a table of thousands (its index grown while they were added): every name
// finds its own record, a name added again later still finds the first, and after the table is freed none is found.
TEST_F(BuiltinTable, ThousandsOfNamesFindTheirFirstRecord) {
    constexpr int kNames = 5000;
    for (int i = 0; i < kNames; ++i) Function_Add(("name_" + std::to_string(i)).c_str(), RoutineA, i % 5);
    for (int i = 0; i < kNames; i += 7) Function_Add(("name_" + std::to_string(i)).c_str(), RoutineB, 9);
    const std::string longName(BUILTIN_NAME_SIZE + 20, 'q');
    Function_Add(longName.c_str(), RoutineB, 1); // stored cut to the record's size
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "name_" + std::to_string(i);
        ASSERT_EQ(Function_FindBuiltin(name.c_str()), i) << name;
    }
    EXPECT_EQ(Function_FindBuiltin("name_5000"), -1);
    EXPECT_EQ(Function_FindBuiltin("name_"), -1);
    EXPECT_EQ(Function_FindBuiltin(longName.c_str()), -1);
    EXPECT_EQ(Function_FindBuiltin(longName.substr(0, BUILTIN_NAME_SIZE - 1).c_str()), Function_Count() - 1);
    Function_FreeAll();
    EXPECT_EQ(Function_FindBuiltin("name_0"), -1);
    Function_Add("again", RoutineA, 0);
    EXPECT_EQ(Function_FindBuiltin("again"), 0);
}

TEST_F(BuiltinTable, LookupsOutsideTheTable) {
    Function_Add("a", RoutineA, 3);
    BuiltinFunction* rec = reinterpret_cast<BuiltinFunction*>(0x1);
    TRoutine routine = RoutineB;
    int argc = 99;
    Function_Get(1, &rec, &routine, &argc); // index == count
    Function_Get(-1, &rec, &routine, &argc);
    EXPECT_EQ(rec, reinterpret_cast<BuiltinFunction*>(0x1));
    EXPECT_EQ(routine, RoutineB);
    EXPECT_EQ(argc, 99);
    // 500001: no package declares extension id 1.
    struct {
        int index;
        int expect;
    } cases[] = {{0, 3}, {1, -100}, {-5, -100}, {250000, -1}, {100000, -1}, {500001, -100}};
    for (auto& c : cases) EXPECT_EQ(Function_ArgCount(c.index), c.expect) << c.index;
    int idx = 7;
    EXPECT_FALSE(Code_Function_Find("", &idx));
    EXPECT_EQ(idx, -1);
    idx = 7;
    EXPECT_FALSE(Code_Function_Find(nullptr, &idx));
    EXPECT_EQ(idx, -1);
    EXPECT_FALSE(Code_Function_Find("A", &idx)); // case-sensitive
}

TEST_F(BuiltinTable, NamesAreKeptWholeUpToTheRecordSize) {
    // A 64-character name (the longest the families register) is found by the whole name.
    std::string longest(64, 'x');
    Function_Add(longest.c_str(), RoutineA, 0);
    EXPECT_EQ(std::string(Function_GetRecord(0)->name), longest);
    EXPECT_EQ(Function_FindBuiltin(longest.c_str()), 0);
    // Beyond the record a name is cut, never written past it.
    std::string tooLong(200, 'y');
    Function_Add(tooLong.c_str(), RoutineA, 0);
    EXPECT_EQ(std::string(Function_GetRecord(1)->name), std::string(BUILTIN_NAME_SIZE - 1, 'y'));
}

} // namespace
