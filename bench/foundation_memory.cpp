// Benchmark: memory manager pool blocks against the system allocator (malloc/free).
#include "BenchRatio.h"

#include "foundation/MemoryManager.h"

#include <cstdlib>
#include <vector>

namespace {

// Times taking a batch of equal blocks and giving them all back, once with plain blocks and once
// with cleared ones. Each benchmark fills an array of pointers in order, then walks it with a
// stride of 7 to free them, so both sides of a pair see the same pattern. The block size comes
// from the registration at the end, and the pointer array itself is allocated outside the timed
// loop.
constexpr int kBatch = 1000;

// Allocates a batch of blocks and frees them in a scrambled order, as short-lived values do.
void Pool(benchmark::State& state) {
    MemoryManager_EnablePools();
    uint64_t size = uint64_t(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[size_t(i)] = MemoryManager_Alloc(size, "bench", __LINE__, false);
        // 7 and 1000 share no factor, so the stride meets each index exactly once: 0, 7, ... 994,
        // then 1, 8 and so on. If kBatch were a multiple of 7, some blocks would be freed twice
        // and others never.
        for (int i = 0; i < kBatch; ++i) MemoryManager_Free(blocks[size_t((i * 7) % kBatch)]);
        benchmark::DoNotOptimize(blocks.data());
    }
    // One item is an allocation together with its free.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Malloc(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[size_t(i)] = std::malloc(size);
        for (int i = 0; i < kBatch; ++i) std::free(blocks[size_t((i * 7) % kBatch)]);
        // Makes the pointers count as used, so the compiler has less room to remove the malloc and
        // free pairs.
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same with clearing, as operator new always clears.
void PoolCleared(benchmark::State& state) {
    MemoryManager_EnablePools();
    uint64_t size = uint64_t(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) blocks[size_t(i)] = MemoryManager_Alloc(size, "bench", __LINE__, true);
        for (int i = 0; i < kBatch; ++i) MemoryManager_Free(blocks[size_t((i * 7) % kBatch)]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void Calloc(benchmark::State& state) {
    size_t size = size_t(state.range(0));
    std::vector<void*> blocks(kBatch);
    for (auto _ : state) {
        // calloc returns zeroed memory, which matches the clearing asked for by the true argument
        // in PoolCleared.
        for (int i = 0; i < kBatch; ++i) blocks[size_t(i)] = std::calloc(1, size);
        for (int i = 0; i < kBatch; ++i) std::free(blocks[size_t((i * 7) % kBatch)]);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

} // namespace

BENCHMARK(Pool)->Name("AllocFree/ours")->Arg(16)->Arg(64)->Arg(256)->Arg(2048);
BENCHMARK(Malloc)->Name("AllocFree/base")->Arg(16)->Arg(64)->Arg(256)->Arg(2048);
BENCHMARK(PoolCleared)->Name("AllocFreeCleared/ours")->Arg(16)->Arg(64)->Arg(256);
BENCHMARK(Calloc)->Name("AllocFreeCleared/base")->Arg(16)->Arg(64)->Arg(256);

QV_BENCH_MAIN()
