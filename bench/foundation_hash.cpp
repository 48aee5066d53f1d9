// Benchmark: the Robin Hood maps against std::unordered_map (insert and find).
#include "BenchRatio.h"

#include "foundation/Hash.h"

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Times filling and searching a map on two implementations that are fed identical keys. The two
// key makers are deterministic, so both sides of a pair, and repeated runs, work on the same data.
// The insert benchmarks build and destroy a map within each timed iteration, while the find
// benchmarks fill theirs once beforehand and time lookups alone.
std::vector<int32_t> IntKeys(int n) {
    std::mt19937 rng(7);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    // Covers the whole 32-bit range, negative values included. Nothing removes duplicates, which
    // do no harm because a key is stored with itself as the value.
    for (auto& k : keys) k = int32_t(rng());
    return keys;
}

std::vector<std::string> TextKeys(int n) {
    std::vector<std::string> keys;
    // i = 2 gives "variable_name_15838". The shared prefix makes comparisons run through 14 equal
    // characters before the texts differ. The product stays within int up to i = 271181.
    for (int i = 0; i < n; ++i) keys.push_back("variable_name_" + std::to_string(i * 7919));
    return keys;
}

void IntInsertOurs(benchmark::State& state) {
    auto keys = IntKeys(int(state.range(0)));
    for (auto _ : state) {
        IntHashMap<int32_t> map;
        // Init gets 8 whatever the number of keys, and the other side reserves nothing either, so
        // neither is told the final size in advance.
        map.Init(8);
        for (int32_t k : keys) map.Insert(k, k);
        benchmark::DoNotOptimize(map.Count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void IntInsertBase(benchmark::State& state) {
    auto keys = IntKeys(int(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<int32_t, int32_t> map;
        for (int32_t k : keys) map[k] = k;
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void IntFindOurs(benchmark::State& state) {
    auto keys = IntKeys(int(state.range(0)));
    IntHashMap<int32_t> map;
    map.Init(8);
    for (int32_t k : keys) map.Insert(k, k);
    for (auto _ : state) {
        int64_t sum = 0;
        // The result is used without a null check, which holds only because every key was inserted
        // above.
        for (int32_t k : keys) sum += map.Find(k)->value;
        for (int32_t k : keys) sum += map.Find(k ^ 0x5A5A5A5A) != nullptr; // mostly misses
        benchmark::DoNotOptimize(sum);
    }
    // Two lookups a key: one for the key itself, one for its altered form.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void IntFindBase(benchmark::State& state) {
    auto keys = IntKeys(int(state.range(0)));
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t k : keys) map[k] = k;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t k : keys) sum += map.find(k)->second;
        // Flipping fixed bits maps different keys to different keys; a chance hit adds 1 and a
        // miss 0.
        for (int32_t k : keys) sum += map.find(k ^ 0x5A5A5A5A) != map.end();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void TextFindOurs(benchmark::State& state) {
    auto keys = TextKeys(int(state.range(0)));
    StrHashMap<int32_t> map;
    map.Init(8);
    // The value is the key's index, so a pass over 100 keys sums to 4950.
    for (size_t i = 0; i < keys.size(); ++i) map.Insert(keys[i].c_str(), int32_t(i));
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& k : keys) sum += map.Find(k.c_str())->value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void TextFindBase(benchmark::State& state) {
    auto keys = TextKeys(int(state.range(0)));
    // The views point into the strings of keys, so that vector must stay unchanged and outlive the
    // map.
    std::unordered_map<std::string_view, int32_t> map;
    for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = int32_t(i);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& k : keys)
            sum += map.find(std::string_view(k.c_str()))->second; // measures the text as a C string
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

// The names pair up by the part before the slash and by argument, so a size added to one line
// belongs on its partner too.
BENCHMARK(IntInsertOurs)->Name("IntInsert/ours")->Arg(100)->Arg(10000);
BENCHMARK(IntInsertBase)->Name("IntInsert/base")->Arg(100)->Arg(10000);
BENCHMARK(IntFindOurs)->Name("IntFind/ours")->Arg(100)->Arg(10000);
BENCHMARK(IntFindBase)->Name("IntFind/base")->Arg(100)->Arg(10000);
BENCHMARK(TextFindOurs)->Name("TextFind/ours")->Arg(100)->Arg(10000);
BENCHMARK(TextFindBase)->Name("TextFind/base")->Arg(100)->Arg(10000);

QV_BENCH_MAIN()
