// Benchmark: typed buffer writes and reads (the loops games run to pack data) against a hand-written little-endian
// packer over std::vector with the same bounds checks.
#include "BenchRatio.h"

#include "foundation/Buffer.h"

#include <cstring>
#include <vector>

namespace {

// The baseline: appends with a bounds check and doubling growth, reads with a bounds check.
struct Packer {
    // Its size is the room available, not the count of bytes written; Put only ever enlarges it.
    std::vector<uint8_t> bytes;
    // Shared by Put and Get, so the caller sets it back to 0 between writing and reading.
    size_t pos = 0;
    void Put(const void* p, size_t n) {
        // Takes the larger of double the size and what is needed: with 16 bytes, pos 12 and n 8,
        // 20 does not fit and the size becomes 32. From an empty vector doubling gives 0, so the
        // needed size is used. The copy below must fetch data() after this, since resizing may
        // move the bytes.
        if (pos + n > bytes.size()) bytes.resize(bytes.size() * 2 > pos + n ? bytes.size() * 2 : pos + n);
        std::memcpy(bytes.data() + pos, p, n);
        pos += n;
    }
    // On a read past the end it returns false and leaves both pos and the target untouched.
    bool Get(void* p, size_t n) {
        if (pos + n > bytes.size()) return false;
        std::memcpy(p, bytes.data() + pos, n);
        pos += n;
        return true;
    }
};

void WriteReadOurs(benchmark::State& state) {
    const int n = int(state.range(0));
    // Made once, outside the timed loop, and rewound for each pass, so setting it up is not
    // measured.
    Buffer_Standard b(16, buffer_grow, 1);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int i = 0; i < n; ++i) {
            b.WriteInt(buffer_s32, i);
            b.WriteReal(buffer_f64, i * 0.5);
        }
        b.Seek(0, 0);
        int64_t sum = 0;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            int64_t v;
            double d;
            b.ReadInt(buffer_s32, v);
            b.ReadReal(buffer_f64, d);
            sum += v;
            total += d;
        }
        // Using the sums keeps the compiler from dropping the reads as dead code.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}

void WriteReadBase(benchmark::State& state) {
    const int n = int(state.range(0));
    Packer p;
    // Starts at 16 bytes like the other side. A pass of 1000 needs 12000 bytes, so the first one
    // doubles up to 16384 and later passes find the room already there.
    p.bytes.resize(16);
    for (auto _ : state) {
        p.pos = 0;
        for (int i = 0; i < n; ++i) {
            int32_t v = i;
            double d = i * 0.5;
            p.Put(&v, 4);
            p.Put(&d, 8);
        }
        // Without this the reads would start behind the last value written.
        p.pos = 0;
        int64_t sum = 0;
        double total = 0;
        for (int i = 0; i < n; ++i) {
            int32_t v;
            double d;
            p.Get(&v, 4);
            p.Get(&d, 8);
            sum += v;
            total += d;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}

void BytesOurs(benchmark::State& state) {
    const int n = int(state.range(0));
    // Room for exactly n values of one byte, so this pair measures small accesses without growth.
    Buffer_Standard b(n, buffer_fixed, 1);
    for (auto _ : state) {
        b.Seek(0, 0);
        for (int i = 0; i < n; ++i) b.WriteInt(buffer_u8, i);
        b.Seek(0, 0);
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            int64_t v;
            b.ReadInt(buffer_u8, v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}

void BytesBase(benchmark::State& state) {
    const int n = int(state.range(0));
    Packer p;
    // With n bytes in place Put never resizes here; only its bounds check remains in the cost.
    p.bytes.resize(size_t(n));
    for (auto _ : state) {
        p.pos = 0;
        for (int i = 0; i < n; ++i) {
            // Keeps the low eight bits: 255 stays 255 and 256 becomes 0.
            uint8_t v = uint8_t(i);
            p.Put(&v, 1);
        }
        p.pos = 0;
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            uint8_t v;
            p.Get(&v, 1);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n * 2);
}

} // namespace

// The library appends the argument to the name, as in "WriteRead/ours/1000". Both lines of a pair
// need the same arguments, or a size is left without its ratio.
BENCHMARK(WriteReadOurs)->Name("WriteRead/ours")->Arg(1000)->Arg(100000);
BENCHMARK(WriteReadBase)->Name("WriteRead/base")->Arg(1000)->Arg(100000);
BENCHMARK(BytesOurs)->Name("Bytes/ours")->Arg(1000)->Arg(100000);
BENCHMARK(BytesBase)->Name("Bytes/base")->Arg(1000)->Arg(100000);

QV_BENCH_MAIN()
