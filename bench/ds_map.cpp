// Benchmark: ds_map lookups and stores by text and by number, at sizes where the 256 fixed buckets hold long chains,
// against std::unordered_map with the same keys ("ours" / "base" pairs; the ratio is printed after the table), and
// the ds_map_find_value built-in through the function table (lock, id check, lookup, counted copy).
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "BenchRatio.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/Function_DSMap.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"

namespace {

// Each key is "player_" followed by i × 7919. For i below 100000 the product stays under 8e8, so
// it fits in an int.
std::vector<std::string> Texts(int n) {
    std::vector<std::string> t;
    for (int i = 0; i < n; ++i) t.push_back("player_" + std::to_string(i * 7919));
    return t;
}

// The map is built with n text keys mapped to the reals 0..n-1. Each iteration then looks up the
// next key in insertion order, wrapping after n, so every lookup is a hit.
void FindText_ours(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<std::string> texts = Texts(n);
    CDS_Map map;
    // The same RValue keys are used both to add and to find, and they are released only after the
    // timing loop.
    std::vector<RValue> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[i] = RValue_MakeUndefined();
        RValue_CreateString(&keys[i], texts[i].c_str());
        RValue v = RValue_MakeReal(i);
        map.Add(&keys[i], &v);
    }
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Find(&keys[i]));
        if (++i == n) i = 0;
    }
    for (RValue& k : keys) RValue_Free(&k);
}
// With these names the runs are "FindText/ours/100" and the like. RatioReporter drops "/ours" or
// "/base" to get the shared key "FindText/100" and pairs the two runs under it.
BENCHMARK(FindText_ours)->Name("FindText/ours")->Arg(100)->Arg(10000)->Arg(100000);

void FindText_base(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<std::string> texts = Texts(n);
    std::unordered_map<std::string, double> map;
    for (int i = 0; i < n; ++i) map.emplace(texts[i], i);
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(texts[i]));
        if (++i == n) i = 0;
    }
}
BENCHMARK(FindText_base)->Name("FindText/base")->Arg(100)->Arg(10000)->Arg(100000);

// The map is pre-filled with the keys 0..n-1. Each Set then overwrites an existing key with a
// rising value, so the timed loop never adds a new key.
void SetReal_ours(benchmark::State& state) {
    const int n = int(state.range(0));
    CDS_Map map;
    for (int i = 0; i < n; ++i) {
        RValue k = RValue_MakeReal(i), v = RValue_MakeReal(i);
        map.Add(&k, &v);
    }
    int i = 0;
    double x = 0;
    for (auto _ : state) {
        RValue k = RValue_MakeReal(i), v = RValue_MakeReal(x += 1);
        map.Set(&k, &v, nullptr);
        if (++i == n) i = 0;
    }
}
BENCHMARK(SetReal_ours)->Name("SetReal/ours")->Arg(100)->Arg(10000)->Arg(100000);

void SetReal_base(benchmark::State& state) {
    const int n = int(state.range(0));
    std::unordered_map<double, double> map;
    for (int i = 0; i < n; ++i) map.emplace(double(i), double(i));
    int i = 0;
    double x = 0;
    for (auto _ : state) {
        // operator[] finds the key that was already emplaced, so this is an overwrite, matching
        // Set on the other side.
        map[double(i)] = (x += 1);
        if (++i == n) i = 0;
    }
}
BENCHMARK(SetReal_base)->Name("SetReal/base")->Arg(100)->Arg(10000)->Arg(100000);

void BuiltinFindValue(benchmark::State& state) {
    const int n = int(state.range(0));
    // The static flag makes InitDSMapFunctions run once per process, even though the library calls
    // this function again for every run and every Arg.
    static bool registered = false;
    if (!registered) {
        InitDSMapFunctions();
        registered = true;
    }
    TRoutine find = nullptr;
    Function_Get(Function_FindBuiltin("ds_map_find_value"), nullptr, &find, nullptr);
    // A fresh map id is taken, and its pool slot is filled directly with a new CDS_Map before any
    // keys are added.
    const int32_t id = DS_NewMapIndex();
    g_DSMapPool.slots[id] = new CDS_Map();
    const std::vector<std::string> texts = Texts(n);
    std::vector<RValue> keys(n);
    for (int i = 0; i < n; ++i) {
        keys[i] = RValue_MakeUndefined();
        RValue_CreateString(&keys[i], texts[i].c_str());
        RValue v = RValue_MakeReal(i);
        g_DSMapPool.slots[id]->Add(&keys[i], &v);
    }
    // args[0] holds the map id as a real. args[1] is overwritten with the next key by plain struct
    // assignment on each iteration.
    RValue args[2] = {RValue_MakeReal(id), RValue_MakeUndefined()};
    int i = 0;
    for (auto _ : state) {
        args[1] = keys[i];
        RValue result = RValue_MakeUndefined();
        find(result, nullptr, nullptr, 2, args);
        benchmark::DoNotOptimize(result.val);
        if (++i == n) i = 0;
    }
    for (RValue& k : keys) RValue_Free(&k);
    // The keys are freed first and the id is destroyed last, after the timing loop.
    DS_DestroyId(ds_type_map, id);
}
BENCHMARK(BuiltinFindValue)->Arg(100)->Arg(100000);

} // namespace

// QV_BENCH_MAIN runs the benchmarks through RatioReporter, which prints one ours/base line for
// each matched pair after the table.
QV_BENCH_MAIN()
