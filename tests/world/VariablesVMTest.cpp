// Code run by the interpreter with the world's variable access installed: built-in variables through self, object
// indexes, all and instance ids; script variables; globals; arguments.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "WorldFixture.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/Assembler.h"
#include "vm/Code.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"
#include "vm/JSRuntime.h"
#include "vm/VMWorld.h"
#include "world/BuiltinVariables.h"
#include "world/GlobalVariables.h"
#include "world/WorldChunks.h"

namespace {

class VariablesVMTest : public WorldTest {
protected:
    void SetUp() override {
        WorldTest::SetUp();
        savedWorld = VM_World;
        savedGlobal = g_GlobalObject;
        g_GlobalObject = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        VM_Restart();
        World_InstallVMInterface();
        World_InitVariables();
        MakeObject(0, "obj_p");
        MakeObject(1, "obj_c", -1, 0, 0);
        Object_ResolveParents(nullptr);
        room = new CRoom();
        Room_Append(room, "rm");
        Run_Room = room;
    }
    void TearDown() override {
        VM_Restart();
        codes.clear();
        VM_World = savedWorld;
        g_GlobalObject = savedGlobal;
        World_FreeVariables();
        WorldTest::TearDown();
    }
    // Names: built-in variables by the table, others as script variables from 100,000.
    int Var(const std::string& name) {
        const int b = Variable_BuiltIn_Find(name.c_str());
        if (b >= 0) return b;
        auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return 100000 + int(it - names.begin());
        names.push_back(name);
        return 100000 + int(names.size()) - 1;
    }
    CCode* Code(const std::string& text, int args = 0) {
        AsmContext ctx;
        ctx.resolveVariable = [this](const std::string& n, int, int) { return Var(n); };
        std::vector<uint8_t> bytes = Asm_AssembleOrDie(text, ctx);
        auto code = std::make_unique<CCode>(-1, 0);
        code->m_pVM = new VMBuffer();
        code->m_pVM->m_pBuffer = new uint8_t[bytes.size() + 4];
        std::memcpy(code->m_pVM->m_pBuffer, bytes.data(), bytes.size());
        code->m_pVM->m_ownsBuffer = true;
        code->m_pVM->m_size = int32_t(bytes.size());
        code->m_pName = "test_code";
        code->m_args = args;
        code->m_locals = 4;
        codes.push_back(std::move(code));
        return codes.back().get();
    }
    RValue Run(const std::string& text, QBObjectBase* self, int argc = 0, RValue* args = nullptr) {
        RValue result = RValue_MakeUndefined();
        VM_Exec(Code(text, argc), self, self, &result, nullptr, argc, args);
        return result;
    }
    std::string RunError(const std::string& text, QBObjectBase* self) {
        try {
            RValue r = Run(text, self);
            RValue_Free(&r);
        } catch (const QBQVLException& e) {
            return e.Text();
        }
        return "";
    }
    VMWorld savedWorld{};
    QBObjectBase* savedGlobal = nullptr;
    CRoom* room = nullptr;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<CCode>> codes;
};

TEST_F(VariablesVMTest, SelfBuiltinsGoThroughGettersAndSetters) {
    CInstance* a = room->CreateInstance(3, 4, 0);
    RValue r = Run("push.d 2.5\nconv.d.v\npop.v.v self.alarm\n" // alarm 0 = 2 (truncated)
                   "push.d 90\nconv.d.v\npop.v.v self.direction\n"
                   "push.d 2\nconv.d.v\npop.v.v self.speed\n"
                   "push.v self.vspeed\nret.v",
                   a);
    EXPECT_EQ(a->alarm[0], 2);
    ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
    EXPECT_NEAR(r.val, -2.0, 1e-5); // moving up the screen
    EXPECT_NE(RunError("push.d 1\nconv.d.v\npop.v.v self.id\nexit.i", a).find("unable to set built in variable id"),
              std::string::npos);
}

TEST_F(VariablesVMTest, ObjectIndexAllAndIdScopes) {
    CInstance* a = room->CreateInstance(1, 0, 0);
    CInstance* b = room->CreateInstance(2, 0, 1);
    // obj_p.hp = 7 and obj_p.x = 9 write the parent's instance and the child's.
    Run("push.d 7\nconv.d.v\npop.v.v 0.hp\npush.d 9\nconv.d.v\npop.v.v 0.x\nexit.i", nullptr);
    EXPECT_EQ(a->x, 9);
    EXPECT_EQ(b->x, 9);
    a->x = 4;
    RValue first = Run("push.v all.x\nret.v", nullptr);
    EXPECT_EQ(first.val, 4);
    RValue r = Run("push.i " + std::to_string(b->id) + "\npush.v stack.hp\nret.v", nullptr);
    EXPECT_EQ(r.val, 7);
    r = Run("push.v 1.x\nret.v", nullptr); // reading through an object index reads the first
    EXPECT_EQ(r.val, 9);
    // A variable the instance does not have: the read fails and the interpreter reports it.
    EXPECT_NE(RunError("push.v 1.nothing\nret.v", nullptr).find("Variable Get"), std::string::npos);
}

TEST_F(VariablesVMTest, GlobalsAndArguments) {
    Variable_Global_SetCount(2);
    RValue r = Run("push.d 41\nconv.d.v\npop.v.v global.score_total\npush.v global.score_total\nret.v", nullptr);
    EXPECT_EQ(r.val, 41);
    CInstance* a = room->CreateInstance(0, 0, 0);
    RValue args[2] = {RValue_MakeReal(5), RValue_MakeReal(6)};
    RValue result = RValue_MakeUndefined();
    VM_Exec(Code("push.v self.argument_count\npush.v self.argument1\nadd.v.v\nret.v", 2), a, a, &result, nullptr, 2,
            args);
    EXPECT_EQ(result.val, 8);
}

TEST_F(VariablesVMTest, NumbersStoredWholeKeepTheSlotsAttributes) {
    // A number stored over a number through self, through a struct value and into a global: the slot keeps its
    // attribute bits (writable only here), whatever the stored value's own bits are (a converted int carries none).
    QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue* hp = s->GetOrCreateSlot(Var("hp"));
    *hp = RValue_MakeReal(1);
    hp->flags = JS_ATTR_WRITABLE;
    RValue r = Run("push.i.e 5\nconv.i.v\npop.v.v self.hp\npush.v self.hp\npush.i.e 1\nadd.i.v\nret.v", s);
    EXPECT_EQ(r.val, 6);
    EXPECT_EQ(s->FindSlot(Var("hp"))->val, 5);
    EXPECT_EQ(s->FindSlot(Var("hp"))->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE);
    RValue arg = RValue_MakeObject(s);
    RValue result = RValue_MakeUndefined();
    VM_Exec(
        Code("push.i.e 7\nconv.i.v\npush.v argpos.#0\npop.v.v value.hp\npush.v argpos.#0\npush.v value.hp\nret.v", 1),
        nullptr, nullptr, &result, nullptr, 1, &arg);
    EXPECT_EQ(result.val, 7);
    EXPECT_EQ(s->FindSlot(Var("hp"))->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE);
    Variable_Global_SetCount(2);
    Run("push.i.e 1\nconv.i.v\npop.v.v global.lives\n", nullptr);
    RValue* lives = g_GlobalObject->FindSlot(Var("lives"));
    ASSERT_NE(lives, nullptr);
    lives->flags = (lives->flags & ~JS_ATTR_ALL) | JS_ATTR_WRITABLE;
    r = Run("push.i.e 3\nconv.i.v\npop.v.v global.lives\npush.v global.lives\nret.v", nullptr);
    EXPECT_EQ(r.val, 3);
    EXPECT_EQ(g_GlobalObject->FindSlot(Var("lives"))->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE);
}

// A variable of self or a global with a short constant added or taken and stored back runs as one step: it gives
// what the instructions give apart (a branch put between them keeps them apart), for built-in variables (whose
// setters change what is stored, and one that cannot be set), instance variables of numbers and of strings, a
// variable not there yet, arguments, and globals; a struct as self keeps its slot's attributes.
TEST_F(VariablesVMTest, SelfAndGlobalAddedInPlaceAgreeWithTheStepsApart) {
    Variable_Global_SetCount(2);
    CInstance* a = room->CreateInstance(3, 4, 0);
    const std::string setUps[] = {
        "push.d 2.5\nconv.d.v\npop.v.v self.x\n",       "push.d 350\nconv.d.v\npop.v.v self.direction\n",
        "push.i.e 2\nconv.i.v\npop.v.v self.alarm\n",   "push.i.e 7\nconv.i.v\npop.v.v self.hp\n",
        "push.s \"ab\"\nconv.s.v\npop.v.v self.name\n", "push.i.e 7\nconv.i.v\npop.v.v global.g\n",
        "push.s \"ab\"\nconv.s.v\npop.v.v global.gs\n", "",
    };
    // Every run starts from the same values.
    const std::string reset = "push.i.e 0\nconv.i.v\npop.v.v self.x\npush.i.e 0\nconv.i.v\npop.v.v self.direction\n"
                              "push.i.e 0\nconv.i.v\npop.v.v self.alarm\npush.i.e 0\nconv.i.v\npop.v.v self.hp\n"
                              "push.i.e 0\nconv.i.v\npop.v.v self.name\npush.i.e 0\nconv.i.v\npop.v.v global.g\n"
                              "push.i.e 0\nconv.i.v\npop.v.v global.gs\n";
    const char* vars[] = {"self.x",     "self.direction", "self.alarm", "self.hp",   "self.name",  "self.id",
                          "self.fresh", "self.argument0", "global.g",   "global.gs", "global.none"};
    // x, a built-in variable the world keeps as a float, is read and stored in place one instruction at a time (no
    // sequence); every other variable's sequence is one step.
    int fusedSeen = 0, fusedSeenX = 0;
    for (const std::string& setUp : setUps)
        for (const char* v : vars)
            for (const char* op : {"add", "sub"})
                for (int k : {3, -20}) {
                    const std::string var = v;
                    const std::string text = reset + setUp + "push.v " + var + "\npush.i.e " + std::to_string(k) +
                                             "\n@" + op + ".i.v\npop.v.v " + var + "\npush.v " + var + "\nret.v";
                    std::string together = text, apart = text;
                    together.replace(together.find('@'), 1, "");
                    apart.replace(apart.find('@'), 1, "b apart\napart:\n");
                    const std::string togetherError = RunError(together, a), apartError = RunError(apart, a);
                    EXPECT_EQ(togetherError, apartError) << together;
                    // The sequence was prepared as one step in the code run together.
                    const VMBuffer* b = codes[codes.size() - 2]->m_pVM;
                    const uint8_t* forms = VMBuffer_Forms(b->m_pFused, uint32_t(b->m_size));
                    for (int32_t at = 0; at < b->m_size; ++at)
                        (var == "self.x" ? fusedSeenX : fusedSeen) +=
                            forms[at] == VM_FORM_SELF_ADD || forms[at] == VM_FORM_GLOBAL_ADD;
                    if (!togetherError.empty()) continue;
                    RValue x = Run(together, a), y = Run(apart, a);
                    ASSERT_EQ(RValue_Kind(&x), RValue_Kind(&y)) << together;
                    if (RValue_Kind(&x) == VALUE_REAL) EXPECT_EQ(x.val, y.val) << together;
                    RValue_Free(&x);
                    RValue_Free(&y);
                }
    EXPECT_EQ(fusedSeen, 8 * 10 * 2 * 2);
    EXPECT_EQ(fusedSeenX, 0);
    // A loop through the steps: 10 times x += 1, hp -= 2 and global g += 3 from 0, counted down in self.n.
    RValue r = Run("push.i.e 0\nconv.i.v\npop.v.v self.x\npush.i.e 0\nconv.i.v\npop.v.v self.hp\n"
                   "push.i.e 0\nconv.i.v\npop.v.v global.g\npush.i.e 10\nconv.i.v\npop.v.v self.n\nb test\n"
                   "body:\npush.v self.x\npush.i.e 1\nadd.i.v\npop.v.v self.x\n"
                   "push.v self.hp\npush.i.e 2\nsub.i.v\npop.v.v self.hp\n"
                   "push.v global.g\npush.i.e 3\nadd.i.v\npop.v.v global.g\n"
                   "push.v self.n\npush.i.e 1\nsub.i.v\npop.v.v self.n\n"
                   "test:\npush.v self.n\npush.i.e 0\nset.i.v gt\nbt body\n"
                   "push.v self.x\npush.i 1000\nmul.i.v\npush.v self.hp\nadd.v.v\npush.v global.g\nadd.v.v\nret.v",
                   a);
    EXPECT_EQ(r.val, 10 * 1000 - 20 + 30);
    EXPECT_EQ(a->x, 10);
    // A struct as self: the slot's attributes stay.
    QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue* hp = s->GetOrCreateSlot(Var("hp"));
    *hp = RValue_MakeReal(1);
    hp->flags = JS_ATTR_WRITABLE;
    Run("push.v self.hp\npush.i.e 4\nadd.i.v\npop.v.v self.hp\nexit.i", s);
    EXPECT_EQ(s->FindSlot(Var("hp"))->val, 5);
    EXPECT_EQ(s->FindSlot(Var("hp"))->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE);
}

// A member of the struct a local holds, read or stored as one step, gives what the instructions give apart: a
// number (its attributes not carried onto the stack, the slot's kept by a store), a string, a member not there, a
// string stored, and a local holding no struct.
TEST_F(VariablesVMTest, AMemberOfAStructInALocalAgreesWithTheStepsApart) {
    // The locals are named first, so that they are locals 0 and 1 of the 4 the code has.
    const std::string head = "push.v argpos.#0\npop.v.v local.o\n";
    Code(head + "exit.i");
    Var("i");
    // A struct {hp: 2.5 (writable only), name: "ab"}, new for every run.
    auto fresh = [&]() {
        QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        RValue* hp = s->GetOrCreateSlot(Var("hp"));
        *hp = RValue_MakeReal(2.5);
        hp->flags = JS_ATTR_WRITABLE;
        RValue_SetString(s->GetOrCreateSlot(Var("name")), "ab");
        return s;
    };
    QBObjectBase* last = nullptr;
    // Runs the text with a new struct (or the number 4) as its argument; the result or the error's text.
    auto outcome = [&](const std::string& text, bool number) -> std::string {
        last = fresh();
        RValue arg = number ? RValue_MakeReal(4) : RValue_MakeObject(last);
        RValue result = RValue_MakeUndefined();
        try {
            VM_Exec(Code(text, 1), nullptr, nullptr, &result, nullptr, 1, &arg);
        } catch (const QBQVLException& e) {
            return "error " + std::string(e.Text());
        }
        std::string out = RValue_Kind(&result) == VALUE_REAL     ? "number " + std::to_string(result.val)
                          : RValue_Kind(&result) == VALUE_STRING ? "string " + std::string(RValue_StringText(&result))
                                                                 : "kind " + std::to_string(RValue_Kind(&result));
        RValue_Free(&result);
        return out;
    };
    int fused = 0;
    auto agree = [&](const std::string& text, bool number, int form) {
        std::string together = text, apart = text;
        together.replace(together.find('@'), 1, "");
        apart.replace(apart.find('@'), 1, "b apart\napart:\n");
        const std::string t = outcome(together, number);
        const VMBuffer* b = codes.back()->m_pVM;
        const uint8_t* forms = VMBuffer_Forms(b->m_pFused, uint32_t(b->m_size));
        for (int32_t at = 0; at < b->m_size; ++at) fused += forms[at] == form;
        EXPECT_EQ(t, outcome(apart, number)) << together;
    };
    for (bool number : {false, true})
        for (const char* member : {"hp", "name", "none"}) {
            agree(head + "push.l.v local.o\n@push.v value." + member + "\nret.v", number, VM_FORM_PUSH_LOCAL_MEMBER);
            for (const char* value : {"push.d 7.5\nconv.d.v", "push.s \"cd\"\nconv.s.v"})
                agree(head + value + "\npush.l.v local.o\n@pop.v.v value." + member +
                          "\npush.l.v local.o\npush.v value." + member + "\nret.v",
                      number, VM_FORM_POP_LOCAL_MEMBER);
        }
    EXPECT_EQ(fused, 6 + 12);
    EXPECT_EQ(
        outcome(head + "push.l.v local.o\npush.v value.hp\npush.l.v local.o\npush.v value.hp\nadd.v.v\nret.v", false),
        "number 5.000000");
    // A stored number keeps the slot's attributes; a number read does not carry them.
    EXPECT_EQ(outcome(head + "push.i.e 9\nconv.i.v\npush.l.v local.o\npop.v.v value.hp\nexit.i", false), "kind 5");
    EXPECT_EQ(last->FindSlot(Var("hp"))->val, 9);
    EXPECT_EQ(last->FindSlot(Var("hp"))->flags & JS_ATTR_ALL, JS_ATTR_WRITABLE);
    EXPECT_EQ(outcome(head + "push.l.v local.o\npush.v value.hp\npop.v.v local.o\npush.l.v local.o\nret.v", false),
              "number 2.500000");
    // o.x = o.x + o.y as a loop runs it, 1,000 times.
    EXPECT_EQ(outcome(head + "push.i.e 0\nconv.i.v\npop.v.v local.i\nb test\nbody:\npush.l.v local.o\npush.v value.hp\n"
                             "push.i.e 2\nconv.i.v\nadd.v.v\npush.l.v local.o\npop.v.v value.hp\n"
                             "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                             "test:\npush.l.v local.i\npush.i 1000\nset.i.v lt\nbt body\n"
                             "push.l.v local.o\npush.v value.hp\nret.v",
                      false),
              "number 2002.500000");
}

// A struct's field named like an instance variable (x, depth), named in the code by the built-in's id as the compiler
// names it: an ordinary field under the name's own id, read and stored by every form that reads one (o.x with the
// struct on top, from a local or an argument, a store that makes the field), the same as the lookup apart gives it;
// an instance's x stays its built-in. A cell kept under the built-in's own id (as a store made it before) is still
// what the lookup finds first.
TEST_F(VariablesVMTest, AStructFieldNamedLikeAnInstanceVariableIsAnOrdinaryField) {
    const int x = Var("x"), depth = Var("depth");
    ASSERT_LT(x, 10000);
    ASSERT_LT(depth, 10000);
    const int xSlot = Code_Variable_GetSlotId("x");
    ASSERT_GE(xSlot, 100000);
    const std::string read = "push.v argpos.#0\npush.v value.x\nret.v";
    const std::string readApart = "push.v argpos.#0\nb apart\napart:\npush.v value.x\nret.v";
    const std::string local = "push.v argpos.#0\npop.v.v local.o\npush.l.v local.o\npush.v value.x\nret.v";
    auto run = [&](const std::string& text, QBObjectBase* o) {
        RValue arg = RValue_MakeObject(o);
        RValue result = RValue_MakeUndefined();
        VM_Exec(Code(text, 1), nullptr, nullptr, &result, nullptr, 1, &arg);
        return result;
    };
    struct Case {
        const char* what;
        double value;
        bool underBuiltinId; // the field's cell under the built-in's own id besides the name's
    };
    for (const Case& c : {Case{"by its name", 3.5, false}, Case{"also under the built-in's id", 8, true}}) {
        QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
        *s->GetOrCreateSlot(xSlot) = RValue_MakeReal(c.value);
        if (c.underBuiltinId) *s->GetOrCreateSlot(x) = RValue_MakeReal(-c.value);
        const double want = c.underBuiltinId ? -c.value : c.value;
        for (const std::string* text : {&read, &readApart, &local}) {
            RValue r = run(*text, s);
            ASSERT_EQ(RValue_Kind(&r), VALUE_REAL) << c.what << ": " << *text;
            EXPECT_EQ(r.val, want) << c.what << ": " << *text;
            r = run(*text, s); // again, through what the first run kept
            EXPECT_EQ(r.val, want) << c.what << ": " << *text;
        }
    }
    // A store that makes the field makes it under the name's id, then read by the name.
    QBObjectBase* made = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    RValue none = run("push.d 6\nconv.d.v\npush.v argpos.#0\npop.v.v value.depth\n"
                      "push.d 2\nconv.d.v\npush.v argpos.#0\npop.v.v value.depth\nexit.i",
                      made);
    RValue_Free(&none);
    ASSERT_NE(made->FindSlotByName("depth"), nullptr);
    EXPECT_EQ(made->FindSlotByName("depth")->val, 2);
    const RValue* own = made->GetSlotMap() ? SlotMap_Find(made->GetSlotMap(), depth) : nullptr;
    EXPECT_TRUE(!own || RValue_Kind(own) == VALUE_UNSET);
    // An instance's x, read through the same code, is its position.
    CInstance* inst = room->CreateInstance(1, 0, 0);
    inst->x = 12;
    for (const std::string* text : {&read, &local}) {
        RValue r = run(*text, inst);
        ASSERT_EQ(RValue_Kind(&r), VALUE_REAL);
        EXPECT_EQ(r.val, 12);
    }
}

// Code run with no self (a debugger's watch evaluated with no script running) while no instance is known, for the
// built-in variables kept as a float: a read and a store of x, whole, through self. They must take the long way (the
// world reports them) rather than the known instance's float, whose field would be read and written at no object.
TEST_F(VariablesVMTest, NoSelfIsNeverTheKnownInstance) {
    CInstance* a = room->CreateInstance(3, 4, 0);
    for (int turn = 0; turn < 2; ++turn) {
        VM_TargetsChanged(); // no instance known
        RunError("push.v self.x\npopz.v\nexit.i", nullptr);
        RunError("push.d 5\nconv.d.v\npop.v.v self.x\nexit.i", nullptr);
        EXPECT_EQ(VM_KnownInstance, VM_NoInstanceKnown()) << turn;
        // An instance shown, then no self again: still the long way.
        RValue r = Run("push.v self.x\nret.v", a);
        EXPECT_EQ(r.val, 3.0);
        RunError("push.d 5\nconv.d.v\npop.v.v self.x\nexit.i", nullptr);
        EXPECT_EQ(a->x, 3.0f);
    }
}

} // namespace
