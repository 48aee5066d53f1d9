// Interpreter throughput against Lua 5.4: the same algorithms as assembled bytecode run by VM_Exec and as Lua
// chunks run by the Lua library, in one process. Pairs are named "<case>/ours" and "<case>/base"; the ratio
// reporter prints time(ours) / time(base) after the table. Each side checks its own result, so a benchmark that
// computes the wrong thing stops with an error instead of reporting a time.
//
// Without the Lua development files the Lua side is left out and only the interpreter's times are printed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/ScriptTable.h"
#include "../tests/StringConstants.h"
#include "BenchRatio.h"
#include "value/Collector.h"
#include "value/Error.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/RValue.h"
#include "vm/Assembler.h"
#include "vm/Code.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"
#include "vm/VMWorld.h"

#ifdef QV_HAVE_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace {

// ---- a small world: structs as instances, string constants, scripts ------------------------------------

TestStringConstants g_strings;
TestScriptTable g_scripts;              // script 0 is fib
std::vector<QBObjectBase*> g_instances; // what a with-loop over object 0 visits

bool GetObj(QBObjectBase* o, int id, int index, RValue* out, bool forWrite) {
    if (!o) return false;
    RValue* cell = forWrite ? o->GetOrCreateSlot(id) : o->FindSlot(id);
    if (!cell) {
        *out = RValue_MakeUnset();
        return true;
    }
    return RValue_GetIndexed(out, cell, o, index, forWrite, false);
}
bool SetObj(QBObjectBase* o, int id, int index, const RValue* v) {
    if (!o) return false;
    RValue_SetIndexed(o->GetOrCreateSlot(id), v, o, index);
    return true;
}
bool Collect(int selector, void (*add)(void*, QBObjectBase*), void* ctx) {
    if (selector != 0) return false;
    for (QBObjectBase* i : g_instances) add(ctx, i);
    return true;
}
void InstallWorld() {
    static bool done = false;
    if (done) return;
    done = true;
    VMWorld w = {};
    w.getObjectValue = GetObj;
    w.setObjectValue = SetObj;
    w.collect = Collect;
    VM_World = w;
}

int VarId(const std::string& name) {
    static std::vector<std::string> names;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return 100000 + static_cast<int>(i);
    names.push_back(name);
    return 100000 + static_cast<int>(names.size() - 1);
}

CCode* Assemble(const std::string& text, int args, int locals, const char* name) {
    InstallWorld();
    AsmContext ctx;
    ctx.stringIndex = [](const std::string& s) { return g_strings.IndexOf(s); };
    ctx.resolveVariable = [](const std::string& n, int, int) { return VarId(n); };
    std::vector<uint8_t> bytes = Asm_AssembleOrDie(text, ctx);
    CCode* code = new CCode(-1, 0); // lives for the process, like a loaded game's code
    code->m_pVM = new VMBuffer();
    code->m_pVM->m_pBuffer = new uint8_t[bytes.size() + 4];
    std::memcpy(code->m_pVM->m_pBuffer, bytes.data(), bytes.size());
    code->m_pVM->m_ownsBuffer = true;
    code->m_pVM->m_size = static_cast<int32_t>(bytes.size());
    code->m_pName = name;
    code->m_args = args;
    code->m_locals = locals;
    return code;
}

// Runs code once; returns its result as a number (NaN when it is not one), the string length for strings.
double RunOnce(CCode* code, QBObjectBase* self = nullptr, int argc = 0, RValue* args = nullptr) {
    RValue r = RValue_MakeUndefined();
    try {
        VM_Exec(code, self, self, &r, nullptr, argc, args);
    } catch (const QBQVLException& e) {
        std::fprintf(stderr, "%s: %s\n", code->m_pName, e.Text());
        return NAN;
    }
    double out = NAN;
    if (RValue_Kind(&r) == VALUE_REAL) out = r.val;
    if (RValue_Kind(&r) == VALUE_STRING)
        out = static_cast<double>(std::strlen(RValue_StringText(&r) ? RValue_StringText(&r) : ""));
    RValue_Free(&r);
    return out;
}

void Check(benchmark::State& state, double got, double want) {
    if (got != want) {
        std::string msg = "wrong result " + std::to_string(got) + ", expected " + std::to_string(want);
        state.SkipWithError(msg.c_str());
    }
}

// ---- the algorithms as bytecode ------------------------------------------------------------------------

// Script 0: fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2).
const char* kFib = "push.v argpos.#0\npush.i.e 2\nset.i.v lt\nbf rec\n"
                   "push.v argpos.#0\nret.v\n"
                   "rec:\npush.v argpos.#0\npush.i.e 1\nsub.i.v\ncall.i #100000 1\n"
                   "push.v argpos.#0\npush.i.e 2\nsub.i.v\ncall.i #100000 1\n"
                   "add.v.v\nret.v\n";
const char* kFibMain = "push.i.e 27\nconv.i.v\ncall.i #100000 1\nret.v\n";

// s = 0; i = 0; while (i < 10,000,000) { s = s + i * 3; i = i + 1 }  (s stays exact in a double)
const char* kLoop = "push.i.e 0\nconv.i.v\npop.v.v local.i\npush.i.e 0\nconv.i.v\npop.v.v local.s\n"
                    "loop:\npush.l.v local.s\npush.l.v local.i\npush.i.e 3\nmul.i.v\nadd.v.v\npop.v.v local.s\n"
                    "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                    "push.l.v local.i\npush.i 10000000\nset.i.v lt\nbt loop\n"
                    "push.l.v local.s\nret.v\n";

// s = ""; repeat 5,000 times: s = s + "ab"; result: the text.
const char* kStrings = "push.s \"\"\nconv.s.v\npop.v.v local.s\npush.i.e 0\nconv.i.v\npop.v.v local.i\n"
                       "loop:\npush.l.v local.s\npush.s \"ab\"\nadd.s.v\npop.v.v local.s\n"
                       "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                       "push.l.v local.i\npush.i 5000\nset.i.v lt\nbt loop\n"
                       "push.l.v local.s\nret.v\n";

// a[i] = i for 100,000 elements, then the sum of a[i]. The fill runs from the top index down, so the array is
// sized by its first store (what array literals do); Lua fills upward, its own fast path.
const char* kArray = "push.i 99999\nconv.i.v\npop.v.v local.i\n"
                     "fill:\npush.l.v local.i\npush.l.v local.i\nconv.v.i\npop.v.v local.a[]\n"
                     "push.l.v local.i\npush.i.e 1\nsub.i.v\npop.v.v local.i\n"
                     "push.l.v local.i\npush.i.e 0\nset.i.v ge\nbt fill\n"
                     "push.i.e 0\nconv.i.v\npop.v.v local.i\npush.i.e 0\nconv.i.v\npop.v.v local.s\n"
                     "sum:\npush.l.v local.s\npush.l.v local.i\nconv.v.i\npush.v local.a[]\nadd.v.v\npop.v.v local.s\n"
                     "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                     "push.l.v local.i\npush.i 100000\nset.i.v lt\nbt sum\n"
                     "push.l.v local.s\nret.v\n";

// a[i] = i for i = 0 .. 4,999 upward: every store appends one element, so this measures array growth.
const char* kAppend = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                      "fill:\npush.l.v local.i\npush.l.v local.i\nconv.v.i\npop.v.v local.a[]\n"
                      "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                      "push.l.v local.i\npush.i 5000\nset.i.v lt\nbt fill\n"
                      "push.l.v local.i\nret.v\n";

// o = argument 0 (a struct with x = 0, y = 1): 1,000,000 times o.x = o.x + o.y; result o.x.
const char* kStruct = "push.i.e 0\nconv.i.v\npop.v.v local.i\n"
                      "loop:\npush.v argpos.#0\npush.v value.x\npush.v argpos.#0\npush.v value.y\nadd.v.v\n"
                      "push.v argpos.#0\npop.v.v value.x\n"
                      "push.l.v local.i\npush.i.e 1\nadd.i.v\npop.v.v local.i\n"
                      "push.l.v local.i\npush.i 1000000\nset.i.v lt\nbt loop\n"
                      "push.v argpos.#0\npush.v value.x\nret.v\n";

// with (object 0) n = n + 1 over 1,000 instances; result: how many were visited.
const char* kWith = "push.i.e 0\nconv.i.v\npop.v.v local.c\n"
                    "push.i.e 0\npushenv done\nbody:\n"
                    "push.v self.n\npush.i.e 1\nadd.i.v\npop.v.v self.n\n"
                    "push.l.v local.c\npush.i.e 1\nadd.i.v\npop.v.v local.c\n"
                    "done:\npopenv body\npush.l.v local.c\nret.v\n";

void BM_Fib_Ours(benchmark::State& state) {
    static CCode* const fib = Assemble(kFib, 1, 0, "gml_Script_fib");
    g_scripts.Set(0, fib);
    CCode* main = Assemble(kFibMain, 0, 0, "gml_fib_main");
    for (auto _ : state) Check(state, RunOnce(main), 196418);
}

void BM_Loop_Ours(benchmark::State& state) {
    CCode* code = Assemble(kLoop, 0, 16, "gml_loop");
    for (auto _ : state) Check(state, RunOnce(code), 3.0 * (9999999.0 * 10000000.0 / 2));
}

void BM_Strings_Ours(benchmark::State& state) {
    CCode* code = Assemble(kStrings, 0, 16, "gml_strings");
    for (auto _ : state) Check(state, RunOnce(code), 10000);
}

void BM_Array_Ours(benchmark::State& state) {
    CCode* code = Assemble(kArray, 0, 16, "gml_array");
    for (auto _ : state) Check(state, RunOnce(code), 99999.0 * 100000.0 / 2);
}

void BM_Append_Ours(benchmark::State& state) {
    CCode* code = Assemble(kAppend, 0, 16, "gml_append");
    for (auto _ : state) Check(state, RunOnce(code), 5000);
}

// array100k and append5000 again with a full collection after every run (timed), as a game collects between frames:
// the dead arrays of earlier runs are freed and their memory is used again, where the plain cases, which never
// collect, take fresh memory from the system on every run.
void BM_ArrayCollected_Ours(benchmark::State& state) {
    CCode* code = Assemble(kArray, 0, 16, "gml_array");
    for (auto _ : state) {
        Check(state, RunOnce(code), 99999.0 * 100000.0 / 2);
        GC_CollectNow();
    }
}

void BM_AppendCollected_Ours(benchmark::State& state) {
    CCode* code = Assemble(kAppend, 0, 16, "gml_append");
    for (auto _ : state) {
        Check(state, RunOnce(code), 5000);
        GC_CollectNow();
    }
}

void BM_Struct_Ours(benchmark::State& state) {
    CCode* code = Assemble(kStruct, 1, 16, "gml_struct");
    InstallWorld();
    QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    GC_AddRoot(o); // kept from the collector for the whole run
    int x = VarId("x"), y = VarId("y");
    for (auto _ : state) {
        state.PauseTiming();
        *o->GetOrCreateSlot(x) = RValue_MakeReal(0);
        *o->GetOrCreateSlot(y) = RValue_MakeReal(1);
        RValue arg = RValue_MakeObject(o);
        state.ResumeTiming();
        Check(state, RunOnce(code, nullptr, 1, &arg), 1000000);
    }
}

void BM_With_Ours(benchmark::State& state) {
    CCode* code = Assemble(kWith, 0, 16, "gml_with");
    InstallWorld();
    if (g_instances.empty()) {
        int n = VarId("n");
        for (int i = 0; i < 1000; ++i) {
            QBObjectBase* o = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
            GC_AddRoot(o);
            *o->GetOrCreateSlot(n) = RValue_MakeReal(0);
            g_instances.push_back(o);
        }
    }
    for (auto _ : state) Check(state, RunOnce(code), 1000);
}

BENCHMARK(BM_Fib_Ours)->Name("fib27/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Loop_Ours)->Name("loop10M/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Strings_Ours)->Name("strings5000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Array_Ours)->Name("array100k/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Append_Ours)->Name("append5000/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrayCollected_Ours)->Name("array100k_gc/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendCollected_Ours)->Name("append5000_gc/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Struct_Ours)->Name("struct1M/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_With_Ours)->Name("with1000/ours")->Unit(benchmark::kMicrosecond);

#ifdef QV_HAVE_LUA
// ---- the same algorithms in Lua ----------------------------------------------------------------------

struct LuaCase {
    const char* name;
    const char* chunk; // returns the checked number
    double want;
};

const LuaCase kLuaCases[] = {
    {"fib27/base", "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(27)",
     196418},
    {"loop10M/base", "local s, i = 0, 0 while i < 10000000 do s = s + i * 3 i = i + 1 end return s",
     3.0 * (9999999.0 * 10000000.0 / 2)},
    {"strings5000/base", "local s, i = '', 0 while i < 5000 do s = s .. 'ab' i = i + 1 end return #s", 10000},
    {"array100k/base",
     "local a, i = {}, 0 while i < 100000 do a[i] = i i = i + 1 end "
     "local s = 0 i = 0 while i < 100000 do s = s + a[i] i = i + 1 end return s",
     99999.0 * 100000.0 / 2},
    {"append5000/base", "local a, i = {}, 0 while i < 5000 do a[i] = i i = i + 1 end return i", 5000},
    {"array100k_gc/base",
     "local a, i = {}, 0 while i < 100000 do a[i] = i i = i + 1 end "
     "local s = 0 i = 0 while i < 100000 do s = s + a[i] i = i + 1 end return s",
     99999.0 * 100000.0 / 2},
    {"append5000_gc/base", "local a, i = {}, 0 while i < 5000 do a[i] = i i = i + 1 end return i", 5000},
    {"struct1M/base",
     "local o = {x = 0, y = 1} local i = 0 while i < 1000000 do o.x = o.x + o.y i = i + 1 end return o.x", 1000000},
};

lua_State* LuaState() {
    static lua_State* L = nullptr;
    if (!L) {
        L = luaL_newstate();
        luaL_openlibs(L);
        // 1,000 instances as tables, and the with-loop as a loop over them.
        luaL_dostring(L, "insts = {} for i = 1, 1000 do insts[i] = {n = 0} end");
    }
    return L;
}

void RunLua(benchmark::State& state, const char* chunk, double want) {
    lua_State* L = LuaState();
    if (luaL_loadstring(L, chunk) != LUA_OK) {
        state.SkipWithError(lua_tostring(L, -1));
        lua_pop(L, 1);
        return;
    }
    int fn = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, fn);
        if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
            state.SkipWithError(lua_tostring(L, -1));
            lua_pop(L, 1);
            break;
        }
        Check(state, lua_tonumber(L, -1), want);
        lua_pop(L, 1);
    }
    luaL_unref(L, LUA_REGISTRYINDEX, fn);
}

void BM_Lua(benchmark::State& state, const LuaCase* c) { RunLua(state, c->chunk, c->want); }
void BM_With_Lua(benchmark::State& state) {
    RunLua(state, "local c = 0 for _, inst in ipairs(insts) do inst.n = inst.n + 1 c = c + 1 end return c", 1000);
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const LuaCase& c : kLuaCases) benchmark::RegisterBenchmark(c.name, BM_Lua, &c)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("with1000/base", BM_With_Lua)->Unit(benchmark::kMicrosecond);
    return true;
}();
#endif

} // namespace

QV_BENCH_MAIN()
