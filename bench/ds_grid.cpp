// Benchmark: grid operations over large rectangles and disks (set, add, sum, search, disk add, row sort), per cell.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ds/DSGrid.h"
#include "ds/DSStackCommon.h"
#include "value/RValue.h"

namespace {

constexpr int kSide = 1000;

// Each pass covers the whole grid, from corner (0, 0) to (kSide - 1, kSide - 1) inclusive. That is
// 1000 × 1000 cells, which is what SetItemsProcessed counts, so the reported rate is per cell.
void RegionSetReal(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    const RValue v = RValue_MakeReal(3.5);
    for (auto _ : state) g.RegionOp(DS_GRID_SET, 0, 0, kSide - 1, kSide - 1, v);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(RegionSetReal);

void RegionSetString(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    RValue v = RValue_MakeUndefined();
    RValue_CreateString(&v, "shared text");
    for (auto _ : state) g.RegionOp(DS_GRID_SET, 0, 0, kSide - 1, kSide - 1, v);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    // Of these benchmarks, only the string one calls Destroy on its grid, and it does so before v
    // itself is released.
    g.Destroy();
    RValue_Free(&v);
}
BENCHMARK(RegionSetString);

void RegionAdd(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    const RValue v = RValue_MakeReal(1);
    for (auto _ : state) g.RegionOp(DS_GRID_ADD, 0, 0, kSide - 1, kSide - 1, v);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(RegionAdd);

// The grid is first cleared to 2, so every pass sums a full grid of reals. Passing r.val to
// DoNotOptimize keeps the GetSum call from being dropped.
void RegionSum(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    g.Clear(RValue_MakeReal(2));
    RValue r = RValue_MakeUndefined();
    for (auto _ : state) {
        g.GetSum(0, 0, kSide - 1, kSide - 1, &r);
        benchmark::DoNotOptimize(r.val);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(RegionSum);

// No cell of g is set to 7 in this function. The items count assumes the search visits all 1000 ×
// 1000 cells.
void RegionSearchMissing(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    const RValue v = RValue_MakeReal(7);
    int32_t x = 0, y = 0;
    for (auto _ : state) benchmark::DoNotOptimize(g.ValueFind(0, 0, kSide - 1, kSide - 1, v, &x, &y));
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(RegionSearchMissing);

// The centre is (500, 500) and the radius is 500, so the disk reaches all four edges. Items are
// the disk's area, floor(π·500²) = 785398 a pass, not a count of the cells touched.
void DiskAdd(benchmark::State& state) {
    CDS_Grid g(kSide, kSide);
    const RValue v = RValue_MakeReal(1);
    const double r = kSide / 2.0;
    for (auto _ : state) g.DiskOp(DS_GRID_ADD, r, r, r, v);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(M_PI * r * r));
}
BENCHMARK(DiskAdd);

void SortRows(benchmark::State& state) {
    CDS_Grid g(8, kSide * 10);
    for (auto _ : state) {
        // Column 0 is refilled outside the timing before each sort, so every sort starts from the
        // same unsorted order. Because 10007 is prime and y stays below it, the values are
        // distinct: y = 1 gives 7919 and y = 2 gives 15838 − 10007 = 5831.
        state.PauseTiming();
        for (int y = 0; y < g.Height(); ++y) *g.CellUnchecked(0, y) = RValue_MakeReal((y * 7919) % 10007);
        state.ResumeTiming();
        g.Sort(0, 1);
    }
    // One item is one row, so 10000 items per pass.
    state.SetItemsProcessed(state.iterations() * g.Height());
}
BENCHMARK(SortRows);

} // namespace

BENCHMARK_MAIN();
