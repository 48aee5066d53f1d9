// Function_Random.cpp: the random built-ins of the maths family, all drawing from the one WELL512a generator.
//
// Each built-in consumes a fixed number of draws (random, random_range and choose one; irandom and irandom_range
// two), so a game that sets a seed replays the same results whatever it asks for in between.
#include <cmath>
#include <cstdint>

#include "builtins/MathFamily.h"
#include "foundation/Random.h"
#include "foundation/Timing.h"

// A signed 64-bit draw below |n| carrying the sign of n: two draws form 63 random bits.
int64_t Random_Int64Mod(int64_t n) {
    const uint64_t low = Random_Next();
    const uint64_t high = Random_Next();
    const int64_t value = static_cast<int64_t>(((high << 32) | low) & 0x7FFFFFFFFFFFFFFFull);
    const int64_t s = n < 0 ? -1 : 1;
    const int64_t m = s * n; // |n|; the built-ins never pass INT64_MIN
    return (value % m) * s;
}

void F_Random(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double x = Arg_GetReal(args, argc, 0);
    result = RValue_MakeReal(Random_Real(1.0) * x);
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const double a = Arg_GetReal(args, argc, 0);
    const double b = Arg_GetReal(args, argc, 1);
    const double r = Random_Real(1.0);
    result = RValue_MakeReal(b > a ? r * (b - a) + a : r * (a - b) + b);
}

// The span |a - b| + 1 (or n + 1) must stay inside the signed 64-bit range; at the very ends it is cut to the
// largest span there is, instead of overflowing.
static int64_t Random_SpanPlusOne(int64_t magnitude) { return magnitude >= INT64_MAX ? INT64_MAX : magnitude + 1; }

void F_IRandom(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int64_t n = Arg_GetInt64(args, argc, 0);
    int64_t m;
    if (n >= 0)
        m = Random_SpanPlusOne(n);
    else
        m = n == INT64_MIN ? INT64_MIN + 1 : -Random_SpanPlusOne(-n);
    result = RValue_MakeReal(static_cast<double>(Random_Int64Mod(m)));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    const int64_t a = Arg_GetInt64(args, argc, 0);
    const int64_t b = Arg_GetInt64(args, argc, 1);
    const int64_t lo = a < b ? a : b;
    const int64_t hi = a < b ? b : a;
    // hi - lo computed unsigned: it cannot overflow there.
    const uint64_t diff = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    const int64_t span = diff >= static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(diff) + 1;
    const int64_t r = Random_Int64Mod(span);
    result = RValue_MakeReal(
        static_cast<double>(static_cast<int64_t>(static_cast<uint64_t>(lo) + static_cast<uint64_t>(r))));
}

void F_Choose(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    if (argc <= 0) {
        result = RValue_MakeReal(0.0);
        return;
    }
    const uint32_t r = Random_NextMod(argc);
    // The float conversion can round a large draw up to the count; the last argument takes it.
    int index = static_cast<int>(std::floor(static_cast<float>(r)));
    if (index >= argc) index = argc - 1;
    RValue_Free(&result);
    RValue_CopyInto(&result, &args[index]);
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    Random_Seed(Arg_GetUint32(args, argc, 0));
    result = RValue_MakeReal(0.0);
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int, RValue*) {
    result = RValue_MakeReal(static_cast<double>(Random_GetSeed()));
}

// The seed folds a 64-bit clock reading into 32 bits.
uint32_t Random_SeedFromTime(uint64_t t) {
    const uint32_t lowT = static_cast<uint32_t>(t);
    const uint32_t a = static_cast<uint32_t>(t >> 32) + lowT;
    const uint32_t b = static_cast<uint32_t>((t >> 16) & 0xFFFF);
    const uint32_t c = lowT << 16;
    return a ^ b ^ c;
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // The runtime's microsecond clock plus the raw counter value it recorded when it started.
    const uint64_t t = static_cast<uint64_t>(Timing_Time()) + static_cast<uint64_t>(Timing_Base());
    const uint32_t seed = Random_SeedFromTime(t);
    Random_Seed(seed);
    result = RValue_MakeReal(static_cast<double>(seed));
}
