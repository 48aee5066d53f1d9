// ds_services_native.cpp: release mode's grid forms and their swap, native grid cell access under both modes, and
// the native map and stack functions.
#include "ds/DSGrid.h"
#include "ds/DSMap.h"
#include "ds/DSNative.h"
#include "ds/DSServices.h"
#include "ds/DSStack.h"
#include "ds/DSStackCommon.h"
#include "ds/DSStackFamily.h"
#include "ds_list_support.h"
#include "vm/BuiltinRegistrars.h"

using namespace dslist_test;

namespace {

// Checks which routine a built-in name is bound to as release mode goes on and off, and then how
// the grid, map and stack functions behave when called directly. Routine reads the current binding
// from the function table, so a test can compare it before and after a switch. Release mode and
// the async map table are both shared by the whole program, so the fixture sets them before each
// test and restores them after it. Messages about cells outside a grid arrive in
// Captured::console, while missing structures are reported in Captured::errors.
TRoutine Routine(const char* name) {
    TRoutine r = nullptr;
    Function_Get(Function_FindBuiltin(name), nullptr, &r, nullptr);
    return r;
}

class Native : public ListTest {
protected:
    void SetUp() override {
        ListTest::SetUp();
        DS_RegisterGridStackHooks();
        // A negative index means the name is not registered yet. The check keeps the grid
        // functions from being registered again for each test.
        if (Function_FindBuiltin("ds_grid_get") < 0) InitDSGridFunctions();
        Runner_AddReleaseModeHandler(InitDSFastFunctions);
        // Each test starts with the checking forms bound, whatever mode was left behind before it.
        Runner_SetReleaseMode(false);
        m_saved = g_AsyncMapServices;
        DS_InstallServices();
    }
    void TearDown() override {
        // Switching back rebinds the checking forms, so the release forms do not stay in the
        // function table for later tests.
        Runner_SetReleaseMode(false);
        g_AsyncMapServices = m_saved;
        ListTest::TearDown();
    }
    AsyncMapServices m_saved;
};

} // namespace

TEST_F(Native, ReleaseModeSwapsTheGridFormsAndBack) {
    const TRoutine checkedGet = Routine("ds_grid_get"), checkedSet = Routine("ds_grid_set");
    // If both names led to the same routine, the comparisons below could not show that a swap took
    // place.
    ASSERT_NE(checkedGet, ds_grid_get_release);
    Runner_SetReleaseMode(true);
    EXPECT_EQ(Routine("ds_grid_get"), ds_grid_get_release);
    EXPECT_EQ(Routine("ds_grid_set"), ds_grid_set_release);
    Runner_SetReleaseMode(true); // again: the checking forms stay remembered
    Runner_SetReleaseMode(false);
    EXPECT_EQ(Routine("ds_grid_get"), checkedGet);
    EXPECT_EQ(Routine("ds_grid_set"), checkedSet);
    // The swap replaces only the routine: get still takes id, x and y, and set takes the value as
    // a fourth argument.
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("ds_grid_get")), 3);
    EXPECT_EQ(Function_ArgCount(Function_FindBuiltin("ds_grid_set")), 4);
}

TEST_F(Native, ReleaseFormsNeverLeaveTheGrid) {
    const int32_t id = DS_GridCreate(2, 2);
    RValue result = RValue_MakeReal(5);
    RValue args[4] = {R(id), R(1), R(1), Str("v")};
    ds_grid_set_release(result, nullptr, nullptr, 4, args);
    RValue outside[4] = {R(id), R(2), R(0), R(7)}; // x past the width: would land in (0, 1) unchecked
    ds_grid_set_release(result, nullptr, nullptr, 4, outside);
    RValue missing[4] = {R(id + 30), R(0), R(0), R(7)};
    ds_grid_set_release(result, nullptr, nullptr, 4, missing);
    CDS_Grid* grid = g_DSGridPool.slots[id];
    EXPECT_STREQ(RValue_StringText(grid->CellUnchecked(1, 1)), "v");
    // In a grid two cells wide, x 2 in row 0 and x 0 in row 1 both work out to flat index 2, so
    // this cell would show a write that got past the width check.
    EXPECT_EQ(grid->CellUnchecked(0, 1)->val, 0.0);
    RValue get[3] = {R(id), R(1), R(1)};
    ds_grid_get_release(result, nullptr, nullptr, 3, get);
    EXPECT_STREQ(RValue_StringText(&result), "v");
    RValue getOut[3] = {R(id), R(-1), R(0)};
    ds_grid_get_release(result, nullptr, nullptr, 3, getOut);
    // A read outside the grid overwrites the result with undefined; the "v" from the read before
    // it does not linger.
    EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
    EXPECT_TRUE(Captured::errors.empty());
    EXPECT_TRUE(Captured::console.empty());
    RValue_Free(&args[3]);
}

TEST_F(Native, CellAccessFollowsTheSwitch) {
    const int32_t id = DS_GridCreate(3, 2);
    RValue v = Str("w");
    DS_GridWriteCell(id, 2, 1, &v);
    RValue out = RValue_MakeUndefined();
    DS_GridReadCell(&out, id, 2, 1);
    EXPECT_STREQ(RValue_StringText(&out), "w");
    // The read hands back its out pointer even when the cell does not exist, so callers can use
    // the returned value without a null check.
    EXPECT_EQ(DS_GridReadCell(&out, id, -1, 0), &out);
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
    ASSERT_EQ(Captured::console.size(), 1u);
    EXPECT_EQ(Captured::console[0],
              "Grid " + std::to_string(id) + ", index out of bounds reading [-1,0] - size is [3,2]\n");
    DS_GridWriteCell(id, 3, 0, &v);
    ASSERT_EQ(Captured::console.size(), 2u);
    EXPECT_EQ(Captured::console[1],
              "Grid " + std::to_string(id) + ", index out of bounds writing [3,0] - size is [3,2]\n");
    // With a width of 3, the refused write to (3, 0) would have reached flat index 3, which is
    // this cell.
    EXPECT_EQ(g_DSGridPool.slots[id]->CellUnchecked(0, 1)->val, 0.0);
    DS_GridReadCell(&out, id + 9, 0, 0);
    EXPECT_EQ(Captured::errors, (std::vector<std::string>{"Data structure with index does not exist."}));

    Runner_SetReleaseMode(true);
    Captured::console.clear();
    Captured::errors.clear();
    // Release mode drops the messages but keeps the bounds checks: the same write as before is
    // still refused, now in silence.
    DS_GridWriteCell(id, 3, 0, &v);
    DS_GridReadCell(&out, id + 9, 0, 0);
    DS_GridReadCell(&out, id, 0, 5);
    EXPECT_EQ(RValue_Kind(&out), VALUE_UNDEFINED);
    EXPECT_TRUE(Captured::console.empty());
    EXPECT_TRUE(Captured::errors.empty());
    EXPECT_EQ(g_DSGridPool.slots[id]->CellUnchecked(0, 1)->val, 0.0);
    RValue_Free(&v);
}

TEST_F(Native, MapPairsAndQuietExtensionAdds) {
    const int32_t id = DS_MapCreate();
    RValue k = R(1.5), v = Str("one and a half");
    EXPECT_TRUE(DS_MapAddPair(id, &k, &v));
    EXPECT_FALSE(DS_MapAddPair(id, &k, &v));
    EXPECT_TRUE(DS_ExtMapAddRealKey(id, 2, 20));
    // Key 2 is taken by the real 20, and a value of another type does not replace it.
    EXPECT_FALSE(DS_ExtMapAddRealKeyString(id, 2, "x"));
    EXPECT_TRUE(DS_ExtMapAddRealKeyString(id, 3, "three"));
    EXPECT_TRUE(DS_ExtMapAddValue(id, "copy", &v));
    EXPECT_TRUE(DS_ExtMapAddInt64(id, "big", -7));
    // The five entries are the keys 1.5, 2, 3, "copy" and "big"; the two refused adds left no
    // trace.
    EXPECT_EQ(g_DSMapPool.slots[id]->Size(), 5);
    RValue three = R(3);
    EXPECT_STREQ(RValue_StringText(&g_DSMapPool.slots[id]->Find(&three)[1]), "three");
    EXPECT_FALSE(DS_ExtMapAddRealKey(id + 50, 1, 1));
    EXPECT_TRUE(Captured::errors.empty());
    DS_MapDestroy(id);
    // The map is gone by now. This form reports the missing id and names it in the text, while the
    // extension forms above only return false.
    EXPECT_FALSE(DS_MapAddPair(id, &k, &v));
    EXPECT_EQ(Captured::errors,
              (std::vector<std::string>{"Data structure with index " + std::to_string(id) + ", does not exist"}));
    RValue_Free(&v);
}

TEST_F(Native, StackPopAndPushArgs) {
    const int32_t id = DS_StackCreate();
    RValue sid = R(id), a = R(1), b = Str("top");
    // The first argument is the stack's id and the rest are the values to push, so a count of 1
    // carries no value.
    RValue* one[] = {&sid};
    DS_StackPushArgs(1, one);
    ASSERT_EQ(Captured::errors.size(), 1u) << "a live stack but nothing to push";
    EXPECT_EQ(g_DSStackPool.slots[id]->Size(), 0);
    RValue* three[] = {&sid, &a, &b};
    // Values are pushed in argument order, so "top" ends up on top and is popped before the 1.
    DS_StackPushArgs(3, three);
    EXPECT_EQ(g_DSStackPool.slots[id]->Size(), 2);
    RValue* p = DS_StackPop(id);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(RValue_StringText(p), "top");
    p = DS_StackPop(id);
    EXPECT_EQ(p->val, 1.0);
    p = DS_StackPop(id);
    ASSERT_NE(p, nullptr) << "an empty stack gives a shared undefined value";
    EXPECT_EQ(RValue_Kind(p), VALUE_UNDEFINED);
    // Null is kept for a stack that does not exist, which lets callers tell it from an empty one.
    EXPECT_EQ(DS_StackPop(id + 5), nullptr);
    RValue bad = R(id + 5);
    RValue* missing[] = {&bad, &a};
    DS_StackPushArgs(2, missing);
    // The three reports are the push without values, the pop from a missing stack and the push to
    // a missing stack. Popping the empty stack added none.
    EXPECT_EQ(Captured::errors.size(), 3u);
    RValue_Free(&b);
}
