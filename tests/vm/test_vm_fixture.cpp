// test_vm_fixture.cpp: the fake world and the snippet harness of the interpreter tests.
#include "test_vm_fixture.h"

#include <algorithm>

// Runs assembled snippets in the interpreter over a fake world. SetUp makes the fixture's world
// current and installs the callback table, through which variable access reaches GetObj, SetObj,
// GetVal and SetVal; these use a FakeInstance's map or, for other objects, the struct's own slots.
// Code builds a code object that Run executes, and RunError reduces a run to its error text. The
// string and script tables are static and outlive a test, so SetUp clears both.
TestStringConstants VMTest::strings;
TestScriptTable VMTest::scripts;

namespace {
// Objects that are not fake instances are structs of the object runtime: their own slots are their variables.
bool GetStruct(QBObjectBase* o, int id, int index, RValue* out, bool forWrite) {
    if (!o) return false;
    RValue* cell = forWrite ? o->GetOrCreateSlot(id) : o->FindSlot(id);
    // A missing variable is still an answer: true with an unset value. False means there was no
    // object.
    if (!cell) {
        *out = RValue_MakeUnset();
        return true;
    }
    return RValue_GetIndexed(out, cell, o, index, forWrite, false);
}
bool SetStruct(QBObjectBase* o, int id, int index, const RValue* v) {
    if (!o) return false;
    RValue_SetIndexed(o->GetOrCreateSlot(id), v, o, index);
    return true;
}
bool GetObj(QBObjectBase* o, int id, int index, RValue* out, bool forWrite) {
    // Of only compares addresses, so o may be a struct here; null matches no instance and ends as
    // false in GetStruct.
    FakeInstance* i = FakeWorld::Of(o);
    if (!i) return GetStruct(o, id, index, out, forWrite);
    auto it = i->vars.find(id);
    if (it == i->vars.end()) {
        if (!forWrite) {
            *out = RValue_MakeUnset();
            return true;
        }
        // A read for writing needs a real cell to work on, so the variable is created unset first.
        it = i->vars.emplace(id, RValue_MakeUnset()).first;
    }
    return RValue_GetIndexed(out, &it->second, o, index, forWrite, false);
}
bool SetObj(QBObjectBase* o, int id, int index, const RValue* v) {
    FakeInstance* i = FakeWorld::Of(o);
    if (!i) return SetStruct(o, id, index, v);
    auto it = i->vars.emplace(id, RValue_MakeUnset()).first;
    RValue_SetIndexed(&it->second, v, o, index);
    return true;
}
bool Usable(const FakeInstance* i) { return !i->dead; }
bool Collect(int sel, void (*add)(void*, QBObjectBase*), void* ctx) {
    FakeWorld* w = FakeWorld::Current();
    bool any = sel == VM_SCOPE_ALL;
    for (auto& i : w->instances) {
        // Dead instances count towards the result but are not added: if the only instance of
        // object 5 is dead, selector 5 returns true and collects nothing.
        if (sel != VM_SCOPE_ALL && w->IsA(i->object, sel)) any = true;
        if (Usable(i.get()) && (sel == VM_SCOPE_ALL || w->IsA(i->object, sel))) add(ctx, i->Obj());
    }
    return any;
}
QBObjectBase* FindInstance(int id) {
    for (auto& i : FakeWorld::Current()->instances)
        if (i->id == id && Usable(i.get())) return i->Obj();
    return nullptr;
}
QBObjectBase* First(int sel) {
    // FakeWorld::Add numbers instances from 100001, so a selector this large is an instance id and
    // not an object.
    if (sel >= 100000) return FindInstance(sel);
    FakeWorld* w = FakeWorld::Current();
    for (auto& i : w->instances)
        if (Usable(i.get()) && (sel == VM_SCOPE_ALL || w->IsA(i->object, sel))) return i->Obj();
    return nullptr;
}
bool GetVal(int sel, int id, int index, RValue* out, bool forWrite, bool* notFound) {
    QBObjectBase* o = First(sel);
    if (!o) {
        *notFound = true;
        return false;
    }
    return GetObj(o, id, index, out, forWrite);
}
bool SetVal(int sel, int id, int index, const RValue* v) {
    FakeWorld* w = FakeWorld::Current();
    bool any = false;
    // Unlike GetVal, which reads the first match, this writes to every live match, child objects
    // included.
    for (auto& i : w->instances)
        if (Usable(i.get()) && (sel >= 100000 ? i->id == sel : w->IsA(i->object, sel))) {
            SetObj(i->Obj(), id, index, v);
            any = true;
        }
    return any;
}
int InstanceId(QBObjectBase* o) {
    FakeInstance* i = FakeWorld::Of(o);
    return i ? i->id : -1;
}
} // namespace

VMWorld FakeWorld_Table() {
    VMWorld w = {};
    w.getObjectValue = GetObj;
    w.setObjectValue = SetObj;
    w.getValue = GetVal;
    w.setValue = SetVal;
    w.collect = Collect;
    w.findInstance = FindInstance;
    w.firstInstance = First;
    w.instanceId = InstanceId;
    return w;
}

void VMTest::SetUp() {
    FakeWorld::Current() = &world;
    VM_World = FakeWorld_Table();
    scripts.Clear();
    strings.Clear();
    VM_Restart();
}

void VMTest::TearDown() {
    VM_Restart();
    scripts.Clear();
    VM_World = VMWorld{};
    TestStringConstants::Forget();
    VM_DebugLoop = false;
    // The world is a member of the fixture and dies with it, so the static pointer must not
    // outlast the test.
    FakeWorld::Current() = nullptr;
}

int VMTest::Var(const std::string& name) {
    auto it = varIds.find(name);
    if (it != varIds.end()) return it->second;
    // The first new name gets 100000, the second 100001; a repeated name keeps its id.
    int id = 100000 + static_cast<int>(varIds.size());
    varIds[name] = id;
    return id;
}

CCode* VMTest::Code(const std::string& text, int args, int locals, const char* name) {
    AsmContext ctx;
    ctx.stringIndex = [](const std::string& s) { return strings.IndexOf(s); };
    // Only the name decides the id, so local.x and value.x share one.
    ctx.resolveVariable = [this](const std::string& n, int, int) { return Var(n); };
    std::vector<uint8_t> bytes = Asm_AssembleOrDie(text, ctx);
    auto code = std::make_unique<CCode>(-1, 0);
    code->m_pVM = new VMBuffer();
    code->m_pVM->m_pBuffer = new uint8_t[bytes.size() + 4];
    std::memcpy(code->m_pVM->m_pBuffer, bytes.data(), bytes.size());
    code->m_pVM->m_ownsBuffer = true;
    code->m_pVM->m_size = static_cast<int32_t>(bytes.size());
    code->m_pName = name;
    code->m_args = args;
    code->m_locals = locals;
    codes.push_back(std::move(code));
    // The vector holds owning pointers, so this address stays valid as more snippets are added,
    // until the fixture is destroyed.
    return codes.back().get();
}

CCode* VMTest::Script(int n, const std::string& text, int args, int locals, const char* name) {
    CCode* c = Code(text, args, locals, name);
    scripts.Set(n, c);
    return c;
}

// The caller owns the returned value and frees it with RValue_Free.
RValue VMTest::Run(CCode* code, QBObjectBase* self, QBObjectBase* other, int argc, RValue* args) {
    RValue result = RValue_MakeUndefined();
    VM_Exec(code, self, other, &result, nullptr, argc, args);
    return result;
}

std::string VMTest::RunError(CCode* code, QBObjectBase* self) {
    try {
        RValue r = Run(code, self, self);
        RValue_Free(&r);
    } catch (const QBQVLException& e) {
        return e.Text();
    }
    return "";
}
