// value_ops.cpp: cost of the value operations every instruction performs: copy and release by kind, array element
// writes in place and through copy-on-write, and property slot lookup by variable id.
#include <benchmark/benchmark.h>

#include <vector>

#include "value/ObjectBase.h"
#include "value/RValue.h"
#include "value/RefArray.h"

static void BM_CopyReleaseReal(benchmark::State& state) {
    RValue src = RValue_MakeReal(3.5);
    RValue dst = RValue_MakeUndefined();
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
        RValue_Free(&dst);
    }
}
BENCHMARK(BM_CopyReleaseReal);

static void BM_CopyReleaseString(benchmark::State& state) {
    RValue src = RValue_MakeUndefined();
    RValue_CreateString(&src, "a shared text");
    RValue dst = RValue_MakeUndefined();
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
        RValue_Free(&dst);
    }
    RValue_Free(&src);
}
BENCHMARK(BM_CopyReleaseString);

static void BM_CopyReleaseArray(benchmark::State& state) {
    RValue src = RValue_MakeUndefined();
    RValue_CreateArray(&src, 4);
    RValue dst = RValue_MakeUndefined();
    for (auto _ : state) {
        RValue_Copy(&dst, &src);
        benchmark::DoNotOptimize(dst);
        RValue_Free(&dst);
    }
}
BENCHMARK(BM_CopyReleaseArray);

// A stack-like sweep of mixed kinds, the way the interpreter moves values.
static void BM_CopyMixedStack(benchmark::State& state) {
    std::vector<RValue> src(64), dst(64, RValue_MakeUndefined());
    for (int i = 0; i < 64; ++i) {
        switch (i % 4) {
        case 0: src[i] = RValue_MakeReal(i); break;
        case 1: src[i] = RValue_MakeInt32(i); break;
        case 2:
            src[i] = RValue_MakeUndefined();
            RValue_CreateString(&src[i], "s");
            break;
        default: src[i] = RValue_MakeBool(true); break;
        }
    }
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) RValue_Copy(&dst[i], &src[i]);
        for (int i = 0; i < 64; ++i) RValue_Free(&dst[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64);
    for (RValue& v : src) RValue_Free(&v);
}
BENCHMARK(BM_CopyMixedStack);

static void BM_ArrayWriteInPlace(benchmark::State& state) {
    g_CurrentArrayOwner = 1;
    RValue arr = RValue_MakeUndefined();
    RValue_CreateArray(&arr, 1024);
    RValue v = RValue_MakeReal(1.0);
    int i = 0;
    for (auto _ : state) {
        RValue_SetIndexed(&arr, &v, nullptr, i);
        i = (i + 1) & 1023;
    }
}
BENCHMARK(BM_ArrayWriteInPlace);

// Every write goes through a shared array of another owner: a copy of `range` elements each time. The copy is
// deleted at once (no collector runs here) so memory stays flat.
static void BM_ArrayWriteCopyOnWrite(benchmark::State& state) {
    const int len = static_cast<int>(state.range(0));
    g_CurrentArrayOwner = 1;
    RValue original = RValue_MakeUndefined();
    RValue_CreateArray(&original, len);
    RValue v = RValue_MakeReal(2.0);
    for (auto _ : state) {
        RValue shared = RValue_MakeUndefined();
        RValue_Copy(&shared, &original);
        g_CurrentArrayOwner = 2;
        RValue_SetIndexed(&shared, &v, nullptr, 0);
        g_CurrentArrayOwner = 1;
        RefDynamicArrayOfRValue* copy = shared.pArray;
        RValue_Free(&shared);
        delete copy;
    }
    state.SetItemsProcessed(state.iterations() * len);
}
BENCHMARK(BM_ArrayWriteCopyOnWrite)->Arg(16)->Arg(1024);

static void BM_SlotLookupById(benchmark::State& state) {
    const int props = static_cast<int>(state.range(0));
    QBObjectBase* obj = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    for (int i = 0; i < props; ++i) *obj->GetOrCreateSlot(100000 + i * 3) = RValue_MakeReal(i);
    int i = 0;
    for (auto _ : state) {
        RValue* s = SlotMap_Find(obj->m_slotMap, 100000 + i * 3);
        benchmark::DoNotOptimize(s);
        if (++i == props) i = 0;
    }
}
BENCHMARK(BM_SlotLookupById)->Arg(8)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
