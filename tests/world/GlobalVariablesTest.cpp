// Global variables: reads and writes with their flags, the function-name fallback, the global-scope chain, the
// defined flags and the save block.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/ScriptRef.h"
#include "value/Serialise.h"
#include "value/VariableNames.h"
#include "vm/BuiltinFunction.h"
#include "world/GlobalVariables.h"

namespace {

// These tests drive the global-variable store through its public calls and check the result either
// in the cells themselves or in what a later read returns. Each test runs on a fresh global object
// with three variables, whose ids are 100000 plus their index, so index 2 is id 100002. The
// scope-chain tests work on objects of their own linked behind a head, while the save tests write
// a block to a memory buffer, rewind it and load it back. The global object, variable count,
// defined flags, scope head and name table are shared process state, so whatever a test sets there
// has to be undone before the next one.
constexpr int kG0 = 100000, kG1 = 100001, kG2 = 100002;

class GlobalsTest : public ::testing::Test {
protected:
    // The global object is swapped before the count is set, so the three variables belong to this
    // test's object and not to the one that was there before.
    void SetUp() override {
        saved = g_GlobalObject;
        g_GlobalObject = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        Variable_Global_SetCount(3);
        Variable_Global_InitDefined();
    }
    // Clearing the scope head keeps a later test from walking a chain of objects that belonged to
    // this one.
    void TearDown() override {
        g_GlobalObject = saved;
        Variable_Global_SetCount(0);
        Variable_Global_FreeDefined();
        Variable_GlobalScope_SetHead(nullptr);
    }
    // Gives the text of the script error that f raises, or an empty string when f returns
    // normally, so comparing with a message also fails if nothing was thrown. Other exception
    // types pass through.
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return "";
    }
    // Looks at the stored cell directly, without the function-name fallback of a normal read. The
    // result is null until the object has a slot map, so callers write the variable first.
    static RValue* Cell(int id) {
        return g_GlobalObject->GetSlotMap() ? SlotMap_Find(g_GlobalObject->GetSlotMap(), id) : nullptr;
    }
    QBObjectBase* saved = nullptr;
};

TEST_F(GlobalsTest, FirstAssignmentGivesAllFlagsLaterOnesKeepThem) {
    const RValue v = RValue_MakeReal(4);
    ASSERT_TRUE(Variable_Global_Set(kG0, ARRAY_INDEX_NO_INDEX, &v));
    EXPECT_EQ(Cell(kG0)->flags, 7u);
    // Lowering the flags by hand from 7 to 1 tells the two cases apart: a second write that reset
    // them would bring back 7.
    Cell(kG0)->flags = 1;
    const RValue w = RValue_MakeReal(5);
    ASSERT_TRUE(Variable_Global_Set(kG0, ARRAY_INDEX_NO_INDEX, &w));
    EXPECT_EQ(Cell(kG0)->flags, 1u);
    RValue r;
    ASSERT_TRUE(Variable_Global_Get(kG0, ARRAY_INDEX_NO_INDEX, &r, false, false));
    EXPECT_EQ(r.val, 5);
}

TEST_F(GlobalsTest, ForWriteReplacesANonArray) {
    const RValue v = RValue_MakeReal(5);
    Variable_Global_Set(kG1, ARRAY_INDEX_NO_INDEX, &v);
    RValue r;
    Variable_Global_Get(kG1, ARRAY_INDEX_NO_INDEX, &r, true, false);
    RValue_Free(&r);
    EXPECT_EQ(RValue_Kind(Cell(kG1)), VALUE_ARRAY);
    // The array's address is remembered because a second read for writing that made a new array
    // would still pass a check of the kind alone.
    RefDynamicArrayOfRValue* a = Cell(kG1)->pArray;
    Variable_Global_Get(kG1, ARRAY_INDEX_NO_INDEX, &r, true, false); // an array is kept
    RValue_Free(&r);
    EXPECT_EQ(Cell(kG1)->pArray, a);
}

void NoOp(RValue&, CInstance*, CInstance*, int, RValue*) {}

TEST_F(GlobalsTest, UnsetGlobalNamedLikeAFunctionReadsAsAMethod) {
    Code_Variable_Prepare(3, 0);
    // The last argument is the variable's index, so this name belongs to id 100002, which has not
    // been written yet and can therefore fall back to the function.
    Code_Variable_Resolve("qv_test_fn", -5, 2);
    Code_Variable_Resolve("plain_global", -5, 1);
    Function_Add("qv_test_fn", NoOp, 0);
    int index = -1;
    ASSERT_TRUE(Code_Function_Find("qv_test_fn", &index));
    RValue r;
    ASSERT_TRUE(Variable_Global_Get(kG2, ARRAY_INDEX_NO_INDEX, &r, false, false));
    ASSERT_EQ(r.kind, VALUE_OBJECT); // a function object for the built-in of that name
    ASSERT_EQ(r.pObj->m_kind, OBJECT_KIND_SCRIPTREF);
    EXPECT_EQ(static_cast<CScriptRef*>(r.pObj)->m_builtin, index);
    RValue_Free(&r);
    Code_Variable_Resolve("qv_test_empty", -5, 0);
    Function_Add("qv_test_empty", nullptr, 0);
    Variable_Global_Get(kG0, ARRAY_INDEX_NO_INDEX, &r, false, false);
    EXPECT_EQ(r.kind, VALUE_UNSET); // refused: never a method without an implementation
    Variable_Global_Get(kG1, ARRAY_INDEX_NO_INDEX, &r, false, false);
    EXPECT_EQ(r.kind, VALUE_UNSET); // no function of that name
    // The fallback depends on the variable being unset, not on its value being zero, so storing 0
    // is enough to hide the function.
    const RValue zero = RValue_MakeReal(0);
    Variable_Global_Set(kG2, ARRAY_INDEX_NO_INDEX, &zero);
    ASSERT_TRUE(Variable_Global_Get(kG2, ARRAY_INDEX_NO_INDEX, &r, false, false));
    EXPECT_EQ(r.kind, VALUE_REAL); // a global that holds 0 reads 0
    // The names go away here, or unset globals in later tests could still resolve to these
    // functions.
    Code_Variable_Reset();
}

TEST_F(GlobalsTest, ScopeChain) {
    QBObjectBase* head = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    QBObjectBase* next = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    head->SetScopeLink(next);
    Variable_GlobalScope_SetHead(head);
    // Only the second object holds this id, so finding it proves the chain is followed past the
    // head.
    RValue* deep = next->GetOrCreateSlot(kG0);
    *deep = RValue_MakeReal(8);
    deep->flags = 7;
    RValue r;
    ASSERT_TRUE(Variable_GlobalScope_Get(kG0, ARRAY_INDEX_NO_INDEX, &r));
    EXPECT_EQ(r.val, 8);
    const RValue v = RValue_MakeReal(9);
    ASSERT_TRUE(Variable_GlobalScope_Set(kG0, ARRAY_INDEX_NO_INDEX, &v)); // into the object that holds it
    EXPECT_EQ(deep->val, 9);
    ASSERT_TRUE(Variable_GlobalScope_Set(kG1, ARRAY_INDEX_NO_INDEX, &v)); // a new one goes to the head
    EXPECT_EQ(SlotMap_Find(head->GetSlotMap(), kG1)->val, 9);
    EXPECT_EQ(SlotMap_Find(head->GetSlotMap(), kG1)->flags, 7u);
    deep->flags = RVALUE_FLAG_WRITABLE;
    EXPECT_FALSE(Variable_GlobalScope_Delete(kG0, ARRAY_INDEX_NO_INDEX)); // not configurable
    EXPECT_EQ(deep->val, 9);
    deep->flags = 7;
    EXPECT_TRUE(Variable_GlobalScope_Delete(kG0, ARRAY_INDEX_NO_INDEX));
    // Deleting leaves the cell in place and marks it unset, which is why the pointer can still be
    // read here.
    EXPECT_EQ(RValue_Kind(deep), VALUE_UNSET);
    EXPECT_TRUE(Variable_GlobalScope_Delete(kG2, ARRAY_INDEX_NO_INDEX)); // held nowhere
}

double g_accessorStored = 0;
QBObjectBase* g_accessorSelf = nullptr;
// Records the object it was called on, so the test can tell the holder of the property from the
// pair itself.
void PairGetter(RValue* result, QBObjectBase* self, QBObjectBase*, int, RValue*) {
    g_accessorSelf = self;
    *result = RValue_MakeReal(123);
}
void PairSetter(RValue*, QBObjectBase*, QBObjectBase*, int argc, RValue* args) {
    if (argc > 0) g_accessorStored = args[0].val;
}

TEST_F(GlobalsTest, ScopeChainAccessorPairs) {
    QBObjectBase* head = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    Variable_GlobalScope_SetHead(head);
    // The pair keeps its getter in slot 0 and its setter in slot 1.
    QBObjectBase* pair = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_ACCESSORPAIR, false);
    auto* getter = new CScriptRef(0, VALUE_UNSET);
    getter->m_native = PairGetter;
    auto* setter = new CScriptRef(0, VALUE_UNSET);
    setter->m_native = PairSetter;
    *pair->GetOrCreateSlot(0) = RValue_MakeObject(getter);
    *pair->GetOrCreateSlot(1) = RValue_MakeObject(setter);
    *head->GetOrCreateSlot(kG0) = RValue_MakeObject(pair);
    RValue r;
    ASSERT_TRUE(Variable_GlobalScope_Get(kG0, ARRAY_INDEX_NO_INDEX, &r));
    EXPECT_EQ(r.val, 123);
    EXPECT_EQ(g_accessorSelf, head);
    const RValue v = RValue_MakeReal(55);
    ASSERT_TRUE(Variable_GlobalScope_Set(kG0, ARRAY_INDEX_NO_INDEX, &v));
    EXPECT_EQ(g_accessorStored, 55);
    EXPECT_EQ(SlotMap_Find(head->GetSlotMap(), kG0)->pObj, pair); // the pair stays in place
}

TEST_F(GlobalsTest, DefinedFlags) {
    // The flags cover ids 100000 to 109999. The last two checks ask for one id below that range
    // and one beyond it (index 20000), and both must read as not defined.
    EXPECT_EQ(Variable_Global_DefinedLength(), 10000);
    EXPECT_FALSE(Variable_Global_IsDefined(kG1));
    Variable_Global_SetDefined(kG1, true);
    EXPECT_TRUE(Variable_Global_IsDefined(kG1));
    EXPECT_FALSE(Variable_Global_IsDefined(99999));
    EXPECT_FALSE(Variable_Global_IsDefined(100000 + 20000));
}

TEST_F(GlobalsTest, SaveBlockRoundTrip) {
    RValue s;
    RValue_CreateString(&s, "hero");
    s.flags = 0;
    Variable_Global_Set(kG0, ARRAY_INDEX_NO_INDEX, &s);
    RValue_Free(&s);
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 0);
    // The value needs more than 32 bits, so a load that narrowed it would show. Writing index 1 of
    // an empty array also makes element 0, giving a length of 2.
    const RValue e = RValue_MakeInt64(1234567890123ll);
    RValue_SetIndexed(&arr, &e, nullptr, 1);
    Variable_Global_Set(kG2, ARRAY_INDEX_NO_INDEX, &arr);
    RValue_Free(&arr);
    Variable_Global_SetDefined(kG2, true);
    MemoryValueBuffer b;
    ASSERT_TRUE(Variable_Global_Save(&b));
    // In order: the variable count, the string (9 bytes), the unset variable (4), the array with
    // two 12-byte elements (32), the flag count and 10000 flags of 4 bytes, 40053 bytes in all.
    EXPECT_EQ(b.Bytes().size(), 4 + (4 + 5) + 4 + (4 + 4 + 12 + 12) + 4 + 10000 * 4u);

    // Change everything, then load.
    const RValue junk = RValue_MakeReal(-1);
    // The variable that was unset when saved is overwritten too, so the load must actively put it
    // back to unset.
    for (int id : {kG0, kG1, kG2}) Variable_Global_Set(id, ARRAY_INDEX_NO_INDEX, &junk);
    Variable_Global_FreeDefined();
    b.Seek(0);
    ASSERT_TRUE(Variable_Global_Load(&b));
    EXPECT_STREQ(RValue_StringText(Cell(kG0)), "hero");
    EXPECT_EQ(RValue_Kind(Cell(kG1)), VALUE_UNSET);
    ASSERT_EQ(RValue_Kind(Cell(kG2)), VALUE_ARRAY);
    ASSERT_EQ(Cell(kG2)->pArray->m_length, 2);
    EXPECT_EQ(Cell(kG2)->pArray->Element(1)->v64, 1234567890123ll);
    EXPECT_TRUE(Variable_Global_IsDefined(kG2));
    EXPECT_FALSE(Variable_Global_IsDefined(kG0));
    EXPECT_EQ(Variable_Global_DefinedLength(), 10000);
}

TEST_F(GlobalsTest, SaveBlockErrors) {
    MemoryValueBuffer b;
    // The block is written with two variables and read with three, and the mismatch in count alone
    // is what gets it refused.
    Variable_Global_SetCount(2);
    ASSERT_TRUE(Variable_Global_Save(&b));
    Variable_Global_SetCount(3);
    b.Seek(0);
    EXPECT_EQ(ErrorOf([&] { Variable_Global_Load(&b); }), "Save game format has changed");

    MemoryValueBuffer empty; // a flag count of 0 empties the flags
    // The hand-made blocks start with 3 to match the current count. Any other number would stop at
    // the format check before reaching the part under test.
    Buffer_WriteS32(&empty, 3);
    for (int i = 0; i < 3; ++i) {
        const RValue u = RValue_MakeUndefined();
        RValue_Serialise(&u, &empty);
    }
    Buffer_WriteS32(&empty, 0);
    empty.Seek(0);
    // Set beforehand so that the flag reading false afterwards is the work of the load.
    Variable_Global_SetDefined(kG1, true);
    ASSERT_TRUE(Variable_Global_Load(&empty));
    EXPECT_EQ(Variable_Global_DefinedLength(), 0);
    EXPECT_FALSE(Variable_Global_IsDefined(kG1));

    MemoryValueBuffer lying; // claims a billion flags
    Buffer_WriteS32(&lying, 3);
    for (int i = 0; i < 3; ++i) {
        const RValue u = RValue_MakeUndefined();
        RValue_Serialise(&u, &lying);
    }
    Buffer_WriteS32(&lying, 1000000000);
    // Just one flag follows the claimed billion, so the load has to report damage when the count
    // exceeds the data left.
    Buffer_WriteS32(&lying, 1);
    lying.Seek(0);
    EXPECT_EQ(ErrorOf([&] { Variable_Global_Load(&lying); }), "Saved game data is damaged");

    MemoryValueBuffer truncated;
    // The block ends right after a valid count, so the failure comes from reading the first value.
    Buffer_WriteS32(&truncated, 3);
    truncated.Seek(0);
    EXPECT_EQ(ErrorOf([&] { Variable_Global_Load(&truncated); }), "Saved game data is damaged");
}

} // namespace
