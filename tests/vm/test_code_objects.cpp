// Code objects: construction from CODE entries, the global list, the code table and Code_Execute.
#include <gtest/gtest.h>

#include "value/RValue.h"
#include "vm/Code.h"

#include <cstring>
#include <vector>

namespace {

// A hand-made image: a CODE payload with two entries of the newer layout, then their code.
struct FakeImage {
    std::vector<uint8_t> bytes;
    GameCodeView view;

    // Appends the four bytes of v in the machine's own byte order and grows the vector, so a
    // pointer into bytes taken earlier may dangle.
    void Put(uint32_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    }
    // Overwrites four bytes already put, without growing: at + 4 must not pass the end of bytes.
    void Set(size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); }

    // The offsets come out as name 4, payload 12, entry 24 and code 44. The view is filled last
    // because it points into bytes; a later Put, or a copy of this struct, would leave it pointing
    // at the wrong buffer.
    FakeImage() {
        Put(0); // 0: image starts with something; offset 0 means "none"
        const size_t name = bytes.size();
        // The zeros end the name and keep what follows on a multiple of four.
        bytes.insert(bytes.end(), {'m', 'a', 'i', 'n', 0, 0, 0, 0});
        const size_t payload = bytes.size();
        Put(2); // count
        Put(0); // entry 0 offset, set below
        Put(0); // entry 1: none
        const size_t entry = bytes.size();
        Set(payload + 4, uint32_t(entry));
        Put(uint32_t(name));                 // name
        Put(8);                              // length
        // The low 16 bits hold the locals. In the upper half the low 13 bits are the argument
        // count and the three above them the flags: 5 + 6 * 8192 = 49157.
        Put(3u | ((5u | (6u << 13)) << 16)); // locals 3; argument word: 5 arguments, flags 6
        Put(0);                              // relative position, set below
        Put(0);                              // start offset
        const size_t code = bytes.size();
        // The position counts from its own field, not from the image's start: the field is at 36
        // and the code at 44, so 8 is stored.
        Set(entry + 12, uint32_t(code - (entry + 12)));
        Put(0x840F0001u); // push.i.e 1
        Put(0x9C0F0000u); // ret.e
        view.image = bytes.data();
        view.imageSize = uint32_t(bytes.size());
        view.count = 2;
        view.offsets = bytes.data() + payload + 4;
        view.newerLayout = true;
    }
};

// SetUp resets only runs; self and argc keep an earlier test's values, so read them only after a
// run.
struct RunRecord {
    static inline int runs = 0;
    static inline QBObjectBase* self = nullptr;
    static inline int argc = -1;
};

void FakeRunner(CCode*, QBObjectBase* self, QBObjectBase*, RValue* result, VMLocals*, int argc, RValue*, int,
                QBObjectBase*) {
    ++RunRecord::runs;
    RunRecord::self = self;
    RunRecord::argc = argc;
    if (result) *result = RValue_MakeReal(42);
}

class CodeObjects : public ::testing::Test {
protected:
    FakeImage image;
    void SetUp() override {
        Code_SetGameCode(image.view);
        RunRecord::runs = 0;
        Code_SetRunner(FakeRunner);
    }
    // The view is withdrawn while image still lives, since the global code state would otherwise
    // keep pointers into a destroyed fixture.
    void TearDown() override {
        Code_FreeTable();
        Code_SetGameCode(GameCodeView());
        Code_SetRunner(nullptr);
        g_Code_OldExec = false;
    }
};

TEST_F(CodeObjects, EntryFieldsAndFlags) {
    CCode c(0, 0);
    ASSERT_NE(c.m_pVM, nullptr);
    EXPECT_STREQ(c.m_pName, "main");
    EXPECT_EQ(c.m_pVM->m_size, 8);
    EXPECT_EQ(c.m_locals, 3);
    EXPECT_EQ(c.m_args, 5);
    EXPECT_EQ(c.m_flags, 6u);
    EXPECT_EQ(c.m_kind, CODE_KIND_PLAIN);
    uint32_t first;
    std::memcpy(&first, c.m_pVM->m_pBuffer, 4);
    EXPECT_EQ(first, 0x840F0001u);
    // The top bit alone, read as a signed index, is negative; it selects the flagged kind and adds
    // the statics flag.
    CCode flagged(int32_t(0x80000000u), 1);
    EXPECT_EQ(flagged.m_kind, CODE_KIND_FLAGGED);
    EXPECT_NE(flagged.m_flags & CODE_FLAG_STATICS, 0u);
}

TEST_F(CodeObjects, IndicesWithoutAnEntry) {
    // Entry 1 has offset 0, 2 equals the count and 1000 lies far beyond it. Executing such an
    // object still succeeds, without reaching the runner.
    for (int32_t index : {1, 2, 1000}) {
        CCode c(index, 0);
        EXPECT_EQ(c.m_pVM, nullptr) << index;
        EXPECT_STREQ(Code_GetSourceText(&c), "") << index;
        RValue r = RValue_MakeUndefined();
        EXPECT_TRUE(Code_Execute(nullptr, nullptr, &c, &r, 0));
        EXPECT_EQ(RunRecord::runs, 0);
    }
}

TEST_F(CodeObjects, GlobalListHoldsNonNegativeIndicesOnly) {
    const int before = Code_ListCount();
    {
        CCode a(0, 0);
        CCode b(int32_t(0x80000001u), 0); // negative index: kept off the list
        EXPECT_EQ(Code_ListCount(), before + 1);
        EXPECT_EQ(Code_ListHead(), &a);
    }
    // Leaving the block destroyed both objects, and the destructor took a off the list.
    EXPECT_EQ(Code_ListCount(), before);
}

TEST_F(CodeObjects, CodeTablePositions) {
    EXPECT_EQ(Code_AddCode(0, 0), 0);
    // A position is used up even when no code object results.
    EXPECT_EQ(Code_AddCode(-1, 0), 1);
    EXPECT_NE(Code_GetCode(0), nullptr);
    EXPECT_EQ(Code_GetCode(1), nullptr); // index -1 gives no code object
    EXPECT_EQ(Code_GetCode(2), nullptr); // the count
    EXPECT_EQ(Code_GetCode(-1), nullptr);
}

TEST_F(CodeObjects, ExecuteRunsThroughTheInterpreterUnlessOldExec) {
    CCode c(0, 0);
    // A made-up address will do, because FakeRunner only stores the pointer and never follows it.
    QBObjectBase* self = reinterpret_cast<QBObjectBase*>(0x1000);
    RValue r = RValue_MakeUndefined();
    EXPECT_TRUE(Code_Execute(self, self, &c, &r, 0));
    EXPECT_EQ(RunRecord::runs, 1);
    EXPECT_EQ(RunRecord::self, self);
    EXPECT_EQ(r.val, 42);
    RValue args[2] = {RValue_MakeReal(1), RValue_MakeReal(2)};
    Code_ExecuteWithArgs(self, self, &c, &r, 0, 2, args);
    EXPECT_EQ(RunRecord::argc, 2);
    g_Code_OldExec = true;
    EXPECT_TRUE(Code_Execute(self, self, &c, &r, 0));
    // Still 2, from the two calls above: with the old way chosen, Code_Execute reports success
    // without calling the runner.
    EXPECT_EQ(RunRecord::runs, 2);
}

TEST_F(CodeObjects, ConstantCodeCopiesItsValue) {
    CCode c(0, 0);
    // Entry 0 has real code, so the zero runs below show that the kind alone decides.
    c.m_kind = CODE_KIND_CONSTANT;
    RValue_CreateString(&c.m_constValue, "const");
    RValue r = RValue_MakeReal(1);
    EXPECT_TRUE(Code_Execute(nullptr, nullptr, &c, &r, 0));
    EXPECT_EQ(RunRecord::runs, 0);
    EXPECT_STREQ(RValue_StringText(&r), "const");
    RValue_Free(&r);
}

} // namespace
