// value_gc.cpp: cost of the write barrier (same generation, old to young), of a generation-0 collection that frees a
// frame's worth of garbage next to a live set (with and without the GC thread), the allocation rate of small structs
// while the collector steps once a frame, and the time of each per-frame collector step (its 99th percentile
// against the 100 microsecond budget).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "value/Collector.h"
#include "value/GC.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"

namespace {
QBObjectBase* NewStruct() { return QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false); }

void EnsureGlobals() {
    if (!g_GlobalObject) {
        GC_SetLoadingGameData(true);
        GC_CreateGlobalObjects();
        GC_SetLoadingGameData(false);
    }
}
} // namespace

static void BM_BarrierSameGeneration(benchmark::State& state) {
    QBObjectBase* a = NewStruct();
    QBObjectBase* b = NewStruct();
    for (auto _ : state) GC_WriteBarrier(a, b);
}
BENCHMARK(BM_BarrierSameGeneration);

static void BM_BarrierOldToYoung(benchmark::State& state) {
    EnsureGlobals();
    QBObjectBase* young = NewStruct();
    for (auto _ : state) GC_WriteBarrier(g_GlobalObject, young); // already remembered: a set lookup
}
BENCHMARK(BM_BarrierOldToYoung);

// Each iteration: `range` garbage structs (each with a property) are made, then generation 0 is collected while
// 10,000 live objects hang off the global object.
static void BM_CollectGeneration0(benchmark::State& state) {
    EnsureGlobals();
    GC_SetThreadedFreeing(state.range(1) != 0);
    QBObjectBase* holder = NewStruct();
    g_GlobalObject->AddObject("bench_live", holder, 0);
    QBObjectBase* prev = holder;
    for (int i = 0; i < 10000; ++i) {
        QBObjectBase* o = NewStruct();
        prev->AddObject("next", o, 0);
        prev = o;
    }
    GC_Collect(2); // the live set moves to generation 1
    GC_WaitForThread();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < state.range(0); ++i) NewStruct()->AddReal("x", i, 0);
        state.ResumeTiming();
        GC_Collect(0);
        GC_WaitForThread();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    g_GlobalObject->AddNull("bench_live", 0);
    GC_Collect(4);
    GC_WaitForThread();
}
BENCHMARK(BM_CollectGeneration0)->Args({1000, 0})->Args({1000, 1})->Args({10000, 0})->Args({10000, 1});

// A frame of a game that makes `perFrame` small structs (a number each, every eighth chained to the previous one)
// and keeps one of them in a 16-entry ring held by the global object; the rest is garbage.
namespace {
void GameFrame(QBObjectBase* ringHolder, int frame, int perFrame) {
    QBObjectBase* prev = nullptr;
    for (int i = 0; i < perFrame; ++i) {
        QBObjectBase* s = NewStruct();
        s->AddReal("x", i, 0);
        if (prev && i % 8 == 0) s->AddObject("prev", prev, 0);
        prev = s;
    }
    char name[8] = {'r', 'i', 'n', 'g', static_cast<char>('a' + frame % 16), 0};
    ringHolder->AddObject(name, prev, 0);
}

QBObjectBase* StartGame() {
    EnsureGlobals();
    GC_SetThreadedFreeing(true);
    GC_SetTimeBudget(100);
    QBObjectBase* holder = NewStruct();
    g_GlobalObject->AddObject("bench_ring", holder, 0);
    return holder;
}

void EndGame() {
    g_GlobalObject->AddNull("bench_ring", 0);
    GC_CollectNow();
}
} // namespace

// Structs made per second by a game that makes `range` structs a frame, the collector step included in the time.
static void BM_AllocationRateWithCollector(benchmark::State& state) {
    QBObjectBase* holder = StartGame();
    const int perFrame = static_cast<int>(state.range(0));
    int frame = 0;
    for (auto _ : state) {
        GameFrame(holder, frame++, perFrame);
        GC_Collect(-1);
        state.PauseTiming();
        GC_WaitForThread(); // the rest of the frame, where the GC thread releases the dead objects' contents
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * perFrame);
    EndGame();
}
BENCHMARK(BM_AllocationRateWithCollector)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The per-frame collector step alone, frame after frame of the game above: the time is the mean step; the counters
// give the median, the 99th percentile and the longest step in microseconds, the 99th percentile of the steps that
// only marked (the time-sliced part; the step that ends a collection also sweeps, promotes and compacts), and the
// share of frames that ended a collection. Between steps the GC thread is given time to finish, as the runner's
// frame sleep gives it.
static void BM_CollectorSliceTime(benchmark::State& state) {
    QBObjectBase* holder = StartGame();
    const int perFrame = static_cast<int>(state.range(0));
    std::vector<double> slices, marking;
    int frame = 0, finished = 0;
    for (auto _ : state) {
        state.PauseTiming();
        GameFrame(holder, frame++, perFrame);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        GC_Collect(-1);
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
        slices.push_back(us);
        if (GC_StepDone())
            ++finished;
        else
            marking.push_back(us);
        GC_WaitForThread(); // the rest of the frame
        state.ResumeTiming();
    }
    auto percentile = [](std::vector<double>& v, double q) {
        if (v.empty()) return 0.0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q))];
    };
    state.counters["p50_us"] = percentile(slices, 0.5);
    state.counters["p99_us"] = percentile(slices, 0.99);
    state.counters["max_us"] = slices.empty() ? 0.0 : slices.back();
    state.counters["p99_marking_us"] = percentile(marking, 0.99);
    state.counters["budget_us"] = static_cast<double>(GC_GetTimeBudget());
    state.counters["finished"] =
        slices.empty() ? 0.0 : static_cast<double>(finished) / static_cast<double>(slices.size());
    EndGame();
}
BENCHMARK(BM_CollectorSliceTime)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Iterations(3000);

BENCHMARK_MAIN();
