// Benchmark: paths and motion planning: a breadth-first grid search over a large grid with walls (per cell), paths
// built point by point as the planners build them (per point), a smooth path rebuilt (per control point), and
// positions sampled along a long path (per sample).
#include <benchmark/benchmark.h>

#include "motion/MotionPlanning.h"
#include "motion/Path.h"

namespace {

constexpr int kSide = 400;

// A grid with a wall every 8 columns, open alternately at the top and the bottom: the search visits every cell.
int MakeMaze() {
    const int g = MPGrid_Create(0, 0, kSide, kSide, 4, 4);
    for (int h = 4; h < kSide; h += 8)
        for (int v = 0; v < kSide - 1; ++v) MPGrid_AddCell(g, h, (h / 8) % 2 ? v + 1 : v);
    return g;
}

void GridSearch(benchmark::State& state) {
    MPGrid_DestroyAll();
    Path_FreeAll();
    const int g = MakeMaze();
    const int path = Path_Add();
    const bool diagonal = state.range(0) != 0;
    for (auto _ : state) benchmark::DoNotOptimize(MPGrid_Path(g, path, 1, 1, kSide * 4 - 2, kSide * 4 - 2, diagonal));
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    MPGrid_DestroyAll();
    Path_FreeAll();
}
BENCHMARK(GridSearch)->Arg(0)->Arg(1);

void PathBuiltPointByPoint(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        CPath p;
        p.SetClosed(false);
        for (int i = 0; i < n; ++i) p.AddPoint(float(i), float(i & 7), 100);
        benchmark::DoNotOptimize(p.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(PathBuiltPointByPoint)->Arg(1000)->Arg(10000);

void SmoothRebuild(benchmark::State& state) {
    CPath p;
    p.SetKind(1);
    p.SetClosed(true);
    p.SetPrecision(8);
    for (int i = 0; i < 200; ++i) p.AddPoint(float(i * 40), float((i % 2) * 40), 100);
    int precision = 8;
    for (auto _ : state) {
        precision = precision == 8 ? 7 : 8; // each change rebuilds the curve
        p.SetPrecision(precision);
        benchmark::DoNotOptimize(p.GetLength());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(SmoothRebuild);

void PositionSampling(benchmark::State& state) {
    CPath p;
    p.SetClosed(false);
    for (int i = 0; i < 2000; ++i) p.AddPoint(float(i * 3), float((i * 7) % 11), 100);
    float t = 0;
    for (auto _ : state) {
        t += 0.000123f;
        if (t > 1) t -= 1;
        benchmark::DoNotOptimize(p.GetPosition(t));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PositionSampling);

} // namespace

BENCHMARK_MAIN();
