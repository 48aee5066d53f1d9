// Array.prototype.sort of the script runtime over n elements: the text order of numbers and of strings, and a
// comparator function (a native routine, so the time is the sort's and the calls', not a script's). Each run sorts a
// fresh copy of the same shuffled elements.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "script/JSArrayLib.h"
#include "script/StdLib.h"
#include "value/Collector.h"
#include "value/JSArray.h"
#include "value/RefArray.h"
#include "vm/JSRuntime.h"

namespace {

void SetUpLibrary() {
    static bool done = false;
    if (done) return;
    done = true;
    g_GlobalObject = JS_NewPlainObject();
    GC_AddRoot(g_GlobalObject);
    JS_InstallRuntime();
    JS_Init();
}

std::vector<RValue> Shuffled(int64_t n, bool strings) {
    std::mt19937 random(7);
    std::vector<RValue> values;
    for (int64_t i = 0; i < n; ++i) {
        RValue v = RValue_MakeReal(static_cast<double>(random() % 1000000));
        if (strings) {
            const std::string text = "item" + std::to_string(v.val);
            v = RValue_MakeUndefined();
            RValue_CreateString(&v, text.c_str());
        }
        values.push_back(v);
    }
    return values;
}

// A new Array holding copies of the values, rooted while the run lasts.
QBObjectBase* ArrayOf(const std::vector<RValue>& values) {
    RValue a = RValue_MakeUndefined();
    JS_CreateArray(&a, static_cast<int32_t>(values.size()));
    QBObjectBase* store = JS_ArrayElementStore(a.pObj);
    for (size_t i = 0; i < values.size(); ++i) JS_ArrayStore(store, i, &values[i]);
    GC_AddRoot(a.pObj);
    return a.pObj;
}

void Ascending(RValue* result, QBObjectBase*, QBObjectBase*, int, RValue* args) {
    RValue_Free(result);
    *result = RValue_MakeReal(args[0].val - args[1].val);
}

void Sort(benchmark::State& state, bool strings, bool comparator) {
    SetUpLibrary();
    const std::vector<RValue> values = Shuffled(state.range(0), strings);
    RValue fn = RValue_MakeObject(JS_CreateFunctionObject(Ascending, 2, false));
    GC_AddRoot(fn.pObj);
    for (auto _ : state) {
        state.PauseTiming();
        QBObjectBase* array = ArrayOf(values);
        state.ResumeTiming();
        RValue result = RValue_MakeUndefined();
        JS_Array_prototype_sort(&result, array, array, comparator ? 1 : 0, comparator ? &fn : nullptr);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        RValue zero = RValue_MakeReal(0), ignored = RValue_MakeUndefined();
        JS_Array_SetLength(&ignored, array, nullptr, 1, &zero); // the cells go now; the object is the collector's
        GCObjectContainer_Remove(array);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    GCObjectContainer_Remove(fn.pObj);
    for (RValue v : values) RValue_Free(&v);
}

void BM_SortNumbersAsText(benchmark::State& state) { Sort(state, false, false); }
void BM_SortStrings(benchmark::State& state) { Sort(state, true, false); }
void BM_SortWithComparator(benchmark::State& state) { Sort(state, false, true); }

} // namespace

BENCHMARK(BM_SortNumbersAsText)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SortStrings)->Arg(1000)->Arg(100000);
BENCHMARK(BM_SortWithComparator)->Arg(1000)->Arg(100000);

BENCHMARK_MAIN();
