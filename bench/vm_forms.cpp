// vm_forms.cpp: nanoseconds per executed instruction for each form of the arithmetic, bitwise, comparison and
// conversion instructions (every pair of operand types d, i, l, b and v), each scope of a variable read and write, and
// each call form, through the real interpreter on code objects of a game loaded by the runner (the variables of self,
// other, an object and an instance id are those of instances in the room: object 0 has two, object 1 one).
//
// Every row runs a code object whose loop repeats one unit of instructions (the form and the pushes and pops around
// it) 16 times per turn. "ns/instr" is the time per executed instruction of the whole loop; "ns/form" is the time per
// unit beyond the same unit with the form left out (its operands dropped by popz instead), which is the form's own
// cost less a popz's. The table is printed after the benchmarks, one row per form.
//   bench_vm_forms [--benchmark_filter=REGEX] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <time.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS
#endif

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "program/Program.h"
#include "program/ProgramSubsystems.h"
#include "program/Run.h"
#include "gamewriter/GameWriter.h"
#include "runner/Main.h"
#include "runner/MainLoop.h"
#include "runner/MainWiring.h"
#include "runner/RunState.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/VM.h"
#include "world/Instance.h"
#include "world/Room.h"

namespace {

constexpr int kUnits = 16;   // units per turn of the loop
constexpr int kTurns = 4000; // turns per run of a row's code
constexpr int kLoopInstrs = 8;

struct Row {
    std::string name;  // the form, as the table prints it
    std::string group; // rows of a group are the same operation: the table gives each its ratio to the group's fastest
    std::string prologue; // run once before the loop
    std::string unit;     // one unit (lines)
    int unitInstrs = 0;
    std::string base; // the unit without the form ("" when none)
    int baseInstrs = 0;
    CCode* code = nullptr;
    CCode* baseCode = nullptr;
};

std::vector<Row> g_Rows;
std::map<std::string, CCode*> g_BaseCodes; // base units shared by rows
CInstance* g_Self = nullptr;
CInstance* g_Other = nullptr;

const char* kTypes = "dilbv";

// The push of an operand of type t (a variable from a local holding a number), and how many instructions it takes.
std::string PushOf(char t, const char* value) {
    switch (t) {
    case 'd': return std::string("  push.d ") + value + "\n";
    case 'i': return std::string("  push.i.e ") + value + "\n";
    case 'l': return std::string("  push.l ") + value + "\n";
    case 'b': return "  push.b true\n";
    default: return std::string("  push.l.v local.") + (value[0] == '3' ? "r" : "x") + "\n";
    }
}

// The code of a row: the prologue, then kTurns turns of kUnits units.
std::string CodeText(const std::string& name, const std::string& prologue, const std::string& unit) {
    std::string t = "code " + name + " args 1 locals 8\n";
    t += "  push.d 7\n  pop.v.d local.x\n  push.d 3\n  pop.v.d local.r\n";
    t += prologue;
    t += "  push.i " + std::to_string(kTurns) + "\n  conv.i.v\n  pop.v.v local.n\nturn:\n";
    for (int i = 0; i < kUnits; ++i) t += unit;
    t += "  push.l.v local.n\n  push.i.e 1\n  sub.i.v\n  pop.v.v local.n\n";
    t += "  push.l.v local.n\n  push.i.e 0\n  set.i.v gt\n  bt turn\n";
    t += "  push.i.e 0\n  conv.i.v\n  ret.v\nend\n";
    return t;
}

void AddRow(const std::string& name, const std::string& group, const std::string& unit, int unitInstrs,
            const std::string& base, int baseInstrs, const std::string& prologue = "") {
    Row r;
    r.name = name;
    r.group = group;
    r.prologue = prologue;
    r.unit = unit;
    r.unitInstrs = unitInstrs;
    r.base = base;
    r.baseInstrs = baseInstrs;
    g_Rows.push_back(r);
}

void MakeRows() {
    // Arithmetic and bitwise: push left, push right, the operation, popz of the result.
    const char* ops[] = {"add", "sub", "mul", "div", "rem", "mod", "and", "or", "xor", "shl", "shr"};
    for (const char* op : ops)
        for (const char* l = kTypes; *l; ++l)
            for (const char* r = kTypes; *r; ++r) {
                const bool var = *l == 'v' || *r == 'v';
                const std::string push = PushOf(*l, "7") + PushOf(*r, "3");
                const std::string unit =
                    push + "  " + op + "." + *r + "." + *l + "\n  popz." + (var ? "v" : "d") + "\n";
                const std::string base = push + "  popz." + *r + "\n  popz." + *l + "\n";
                AddRow(std::string(op) + "." + *r + "." + *l, op, unit, 4, base, 4);
            }
    // Comparisons: alone (its bool dropped) and followed by bf.
    for (const char* l = kTypes; *l; ++l)
        for (const char* r = kTypes; *r; ++r) {
            const std::string push = PushOf(*l, "7") + PushOf(*r, "3");
            const std::string base = push + "  popz." + *r + "\n  popz." + *l + "\n";
            AddRow(std::string("set.") + *r + "." + *l + " lt", "set",
                   push + "  set." + *r + "." + *l + " lt\n  popz.b\n", 4, base, 4);
        }
    static int label = 0;
    for (const char* l = kTypes; *l; ++l)
        for (const char* r = kTypes; *r; ++r) {
            const std::string push = PushOf(*l, "7") + PushOf(*r, "3");
            const std::string base = push + "  popz." + *r + "\n  popz." + *l + "\n";
            std::string unit;
            for (int i = 0; i < kUnits; ++i) { // a label of its own per unit
                const std::string lab = "s" + std::to_string(label++);
                unit += push + "  set." + *r + "." + *l + " lt\n  bf " + lab + "\n" + lab + ":\n";
            }
            Row row;
            row.name = std::string("set.") + *r + "." + *l + " lt; bf";
            row.group = "set; bf";
            row.unit = unit; // the whole turn: CodeText repeats units, so this row's unit is kUnits units long
            row.unitInstrs = 4;
            row.base = base;
            row.baseInstrs = 4;
            g_Rows.push_back(row);
        }
    // Conversions: push, conv, popz.
    for (const char* f = kTypes; *f; ++f)
        for (const char* t = kTypes; *t; ++t) {
            if (*f == *t) continue;
            const std::string push = PushOf(*f, "7");
            AddRow(std::string("conv.") + *f + "." + *t, "conv",
                   push + "  conv." + *f + "." + *t + "\n  popz." + *t + "\n", 3, push + "  popz." + *f + "\n", 2);
        }
    // Unary.
    for (const char* op : {"neg", "not"})
        for (const char* t = kTypes; *t; ++t) {
            const std::string push = PushOf(*t, "7");
            AddRow(std::string(op) + "." + *t, op, push + "  " + op + "." + *t + "." + *t + "\n  popz." + *t + "\n", 3,
                   push + "  popz." + *t + "\n", 2);
        }

    // Variable reads: the push, then popz.v; and writes: a local's number stored.
    struct Scope {
        const char* name;
        const char* read; // the instructions that push the variable
        int readInstrs;
        const char* write; // the instructions that store the value on top into it
        int writeInstrs;
    };
    const Scope scopes[] = {
        {"local (push.l.v / pop.v.v)", "  push.l.v local.y\n", 1, "  pop.v.v local.y\n", 1},
        {"local (push.v local)", "  push.v local.y\n", 1, "  pop.v.v local.y\n", 1},
        {"self", "  push.v self.hp\n", 1, "  pop.v.v self.hp\n", 1},
        {"self built-in (x)", "  push.v self.x vkind=-6\n", 1, "  pop.v.v self.x vkind=-6\n", 1},
        {"other", "  push.v other.hp\n", 1, "  pop.v.v other.hp\n", 1},
        {"global", "  push.v global.g\n", 1, "  pop.v.v global.g\n", 1},
        {"global (push.g)", "  push.g.v global.g\n", 1, "  pop.v.v global.g\n", 1},
        {"object index", "  push.v 0.hp\n", 1, "  pop.v.v 0.hp\n", 1},
        {"object index, one instance", "  push.v 1.hp\n", 1, "  pop.v.v 1.hp\n", 1},
        {"instance id", "  push.i 100002\n  push.v stack.hp\n", 2, "  push.i 100002\n  pop.v.v stack.hp\n", 2},
        {"argument by id", "  push.v argid.argument0 vkind=-6\n", 1, "  pop.v.v argid.argument0 vkind=-6\n", 1},
        {"argument by position", "  push.v argpos.#0\n", 1, "", 0},
        {"argument0 through self", "  push.v self.argument0 vkind=-6\n", 1, "  pop.v.v self.argument0 vkind=-6\n", 1},
        {"local array", "  push.i.e 2\n  push.v local.a[]\n", 2, "  push.i.e 2\n  pop.v.v local.a[]\n", 2},
        {"self array", "  push.i.e 2\n  push.v self.arr[]\n", 2, "  push.i.e 2\n  pop.v.v self.arr[]\n", 2},
        {"other array", "  push.i.e 2\n  push.v other.arr[]\n", 2, "  push.i.e 2\n  pop.v.v other.arr[]\n", 2},
        {"global array", "  push.i.e 2\n  push.v global.garr[]\n", 2, "  push.i.e 2\n  pop.v.v global.garr[]\n", 2},
        {"object array", "  push.i.e 2\n  push.v 0.arr[]\n", 2, "  push.i.e 2\n  pop.v.v 0.arr[]\n", 2},
        {"object array, one instance", "  push.i.e 2\n  push.v 1.arr[]\n", 2, "  push.i.e 2\n  pop.v.v 1.arr[]\n", 2},
        {"instance id array", "  push.i 100002\n  push.i.e 2\n  push.v stack.arr[]\n", 3,
         "  push.i 100002\n  push.i.e 2\n  pop.v.v stack.arr[]\n", 3},
        {"argument array through self", "  push.i.e 0\n  push.v self.argument[] vkind=-6\n", 2, "", 0},
    };
    // Every variable holds a number; the arrays have 4 elements.
    const std::string prologue =
        "  push.d 1\n  pop.v.d local.y\n  push.d 1\n  pop.v.d self.hp\n  push.d 1\n  pop.v.d other.hp\n"
        "  push.d 1\n  pop.v.d global.g\n  push.d 1\n  pop.v.d 1.hp\n"
        "  push.d 1\n  push.i.e 3\n  pop.v.d 1.arr[]\n  push.d 1\n  push.i.e 2\n  pop.v.d 1.arr[]\n"
        "  push.d 1\n  push.i.e 3\n  pop.v.d local.a[]\n  push.d 1\n  push.i.e 3\n  pop.v.d self.arr[]\n"
        "  push.d 1\n  push.i.e 3\n  pop.v.d other.arr[]\n  push.d 1\n  push.i.e 3\n  pop.v.d global.garr[]\n"
        "  push.d 1\n  push.i.e 2\n  pop.v.d local.a[]\n  push.d 1\n  push.i.e 2\n  pop.v.d self.arr[]\n"
        "  push.d 1\n  push.i.e 2\n  pop.v.d other.arr[]\n  push.d 1\n  push.i.e 2\n  pop.v.d global.garr[]\n";
    for (const Scope& s : scopes) {
        AddRow(std::string("read ") + s.name, "read", s.read + std::string("  popz.v\n"), s.readInstrs + 1, "", 0,
               prologue);
        if (s.writeInstrs)
            AddRow(std::string("write ") + s.name, "write", std::string("  push.l.v local.x\n") + s.write,
                   s.writeInstrs + 1, "", 0, prologue);
    }

    // Calls: a script returning its argument (ret.v), one ending in exit, a built-in, a method value of a script, a
    // script index called as a value.
    AddRow("call.i script, ret.v", "call", "  push.l.v local.x\n  call.i scr_ret 1\n  popz.v\n", 3 + 2, "", 0);
    AddRow("call.i script, exit", "call", "  push.l.v local.x\n  call.i scr_exit 1\n  popz.v\n", 3 + 1, "", 0);
    AddRow("call.i script, no return", "call", "  push.l.v local.x\n  call.i scr_end 1\n  popz.v\n", 3 + 2, "", 0);
    AddRow("call.i built-in (abs)", "call", "  push.l.v local.x\n  call.i abs 1\n  popz.v\n", 3, "", 0);
    AddRow("callv script index", "call",
           "  push.l.v local.x\n  push.i.e -1\n  conv.i.v\n  push.l.v local.si\n  call.v 1\n  popz.v\n", 6 + 2, "", 0,
           "  push.i 100000\n  conv.i.v\n  pop.v.v local.si\n");
    AddRow("callv method", "call",
           "  push.l.v local.x\n  push.i.e -1\n  conv.i.v\n  push.l.v local.m\n  call.v 1\n  popz.v\n", 6 + 2, "", 0,
           "  push.i 100000\n  conv.i.v\n  push.i.e -1\n  conv.i.v\n  call.i method 2\n  pop.v.v local.m\n");
}

std::string Game() {
    std::string g = "game \"BenchForms\"\nroomorder 0\n";
    g += "code ret_code args 1 locals 0\n  push.v argpos.#0\n  ret.v\nend\n";
    g += "code exit_code args 1 locals 0\n  exit.i\nend\n";
    g += "code end_code args 1 locals 0\n  push.i.e 0\n  popz.i\nend\n";
    for (size_t i = 0; i < g_Rows.size(); ++i) {
        Row& r = g_Rows[i];
        const bool whole = r.group == "set; bf";
        g += whole ? [&] {
      std::string t = "code row" + std::to_string(i) + " args 1 locals 8\n";
      t += "  push.d 7\n  pop.v.d local.x\n  push.d 3\n  pop.v.d local.r\n";
      t += "  push.i " + std::to_string(kTurns) + "\n  conv.i.v\n  pop.v.v local.n\nturn:\n" + r.unit;
      t += "  push.l.v local.n\n  push.i.e 1\n  sub.i.v\n  pop.v.v local.n\n";
      t += "  push.l.v local.n\n  push.i.e 0\n  set.i.v gt\n  bt turn\n  push.i.e 0\n  conv.i.v\n  ret.v\nend\n";
      return t;
    }()
               : CodeText("row" + std::to_string(i), r.prologue, r.unit);
        if (!r.base.empty() && !g_BaseCodes.count(r.base)) {
            g_BaseCodes[r.base] = nullptr;
            g += CodeText("base" + std::to_string(g_BaseCodes.size()), "", r.base);
        }
    }
    g += "script scr_ret ret_code\nscript scr_exit exit_code\nscript scr_end end_code\n";
    // Every code object a script of its own, so that the game keeps it.
    for (size_t i = 0; i < g_Rows.size(); ++i)
        g += "script scr_row" + std::to_string(i) + " row" + std::to_string(i) + "\n";
    for (size_t i = 1; i <= g_BaseCodes.size(); ++i)
        g += "script scr_base" + std::to_string(i) + " base" + std::to_string(i) + "\n";
    g += "object obj_a\nend\nobject obj_b\nend\n";
    g += "room rm0\n  instance obj_a 0 0 id 100001\n  instance obj_a 0 0 id 100002\n  instance obj_b 0 0 id "
         "100003\nend\n";
    return g;
}

CCode* CodeNamed(const std::string& name) {
    for (CCode* c = Code_ListHead(); c; c = c->m_pNext)
        if (c->m_pName && name == c->m_pName) return c;
    return nullptr;
}

// CPU time of this thread, in seconds.
double CpuNow() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Runs a row's code once; its CPU time, negative when it failed. Under callgrind each run's counts are dumped apart
// (bench/vm_forms_ir.sh).
double RunCode(CCode* code) {
    RValue arg = RValue_MakeReal(7);
    RValue r = RValue_MakeUndefined();
    const double t0 = CpuNow();
    CALLGRIND_ZERO_STATS;
    try {
        VM_Exec(code, g_Self, g_Other, &r, nullptr, 1, &arg);
    } catch (const QBQVLException& e) {
        std::fprintf(stderr, "%s: %s\n", code->m_pName, e.Text());
        return -1;
    }
    CALLGRIND_DUMP_STATS;
    const double t1 = CpuNow();
    RValue_Free(&r);
    return t1 - t0;
}

struct Result {
    double nsInstr = 0, nsForm = -1;
    bool done = false;
};
std::vector<Result> g_Results;

void BM_Row(benchmark::State& state, size_t i) {
    Row& r = g_Rows[i];
    const double units = static_cast<double>(kTurns) * kUnits;
    const double instrs = static_cast<double>(kTurns) * (kUnits * r.unitInstrs + kLoopInstrs);
    std::vector<double> own, base;
    // A first run of each, untimed: the code's preparation and its first lookups are not the form's cost.
    RunCode(r.code);
    if (r.baseCode) RunCode(r.baseCode);
    for (auto _ : state) {
        const double t = RunCode(r.code);
        const double b = r.baseCode ? RunCode(r.baseCode) : 0;
        if (t < 0 || b < 0) {
            state.SkipWithError("the code failed");
            return;
        }
        state.SetIterationTime(t);
        own.push_back(t);
        if (r.baseCode) base.push_back(b);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    Result& res = g_Results[i];
    res.nsInstr = median(own) * 1e9 / instrs;
    if (r.baseCode) res.nsForm = (median(own) - median(base)) * 1e9 / units;
    res.done = true;
    state.counters["ns/instr"] = res.nsInstr;
    if (r.baseCode) state.counters["ns/form"] = res.nsForm;
}

void PrintTable() {
    std::map<std::string, double> fastest;
    for (size_t i = 0; i < g_Rows.size(); ++i) {
        if (!g_Results[i].done) continue;
        const double v = g_Rows[i].baseCode ? g_Results[i].nsForm : g_Results[i].nsInstr;
        auto it = fastest.find(g_Rows[i].group);
        if (it == fastest.end() || v < it->second) fastest[g_Rows[i].group] = v;
    }
    std::printf("\n%-40s %10s %10s %8s %8s\n", "form", "ns/instr", "ns/form", "x best", "instrs");
    for (size_t i = 0; i < g_Rows.size(); ++i) {
        const Result& res = g_Results[i];
        if (!res.done) continue;
        const Row& r = g_Rows[i];
        const double v = r.baseCode ? res.nsForm : res.nsInstr;
        const double best = fastest[r.group];
        char form[16] = "-";
        if (r.baseCode) std::snprintf(form, sizeof form, "%.2f", res.nsForm);
        // instrs: the instructions one run executes, and the units' instructions without the form (bench/vm_forms_ir.sh)
        std::printf("%-40s %10.2f %10s %8.2f %8d/%d\n", r.name.c_str(), res.nsInstr, form, best > 0.05 ? v / best : 1.0,
                    kTurns * (kUnits * r.unitInstrs + kLoopInstrs),
                    r.baseCode ? kTurns * (kUnits * r.baseInstrs + kLoopInstrs) : 0);
    }
}

void (*g_RealTick)() = nullptr;

void BenchTick() {
    for (CInstance* i = Run_Room ? Run_Room->active.head : nullptr; i; i = i->roomNext) {
        if (i->id == 100001) g_Self = i;
        if (i->id == 100002) g_Other = i;
    }
    bool ok = g_Self && g_Other;
    for (size_t i = 0; ok && i < g_Rows.size(); ++i) {
        g_Rows[i].code = CodeNamed("row" + std::to_string(i));
        if (!g_Rows[i].code) ok = false;
    }
    // The base codes were named in the order the game text met them.
    {
        std::map<std::string, int> order;
        int n = 0;
        for (Row& r : g_Rows)
            if (!r.base.empty() && !order.count(r.base)) order[r.base] = ++n;
        for (Row& r : g_Rows)
            if (!r.base.empty()) r.baseCode = CodeNamed("base" + std::to_string(order[r.base]));
    }
    if (!ok) {
        std::fprintf(stderr, "the benchmark room or its code did not start (self %p, other %p, first code %s)\n",
                     static_cast<void*>(g_Self), static_cast<void*>(g_Other),
                     Code_ListHead() && Code_ListHead()->m_pName ? Code_ListHead()->m_pName : "none");
        g_RunState.running = false;
        return;
    }
    g_Results.assign(g_Rows.size(), Result{});
    for (size_t i = 0; i < g_Rows.size(); ++i)
        benchmark::RegisterBenchmark(g_Rows[i].name.c_str(), BM_Row, i)->UseManualTime()->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    PrintTable();
    g_RunState.running = false;
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    MakeRows();
    std::vector<uint8_t> bytes;
    std::string error;
    if (!GameWriter_BuildFromText(Game(), &bytes, &error, true)) {
        std::fprintf(stderr, "building the benchmark game failed: %s\n", error.c_str());
        return 1;
    }
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "qv_bench_vm_forms.win";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Runner_InstallCoreWiring();
    Program_Install();
    g_RealTick = Frame_MainTick<ProgramSubsystems>;
    const int code = Program_Run<ProgramSubsystems, BenchTick>("bench -game \"" + path.string() + "\"");
    std::filesystem::remove(path);
    benchmark::Shutdown();
    return code;
}
