// WELL512a with the runtime's seeding rule.
#include "foundation/Random.h"

namespace {

constexpr uint32_t kTemperMask = 0xDA442D24u;

// The shifted-down x is both the stored word and the input of the next step: seed 0 gives 38, then
// 162. A word of 0 is followed by 38, so the state can never be all zeros, from which Random_Next
// would return 0 forever.
constexpr RandomState SeededState(uint32_t seed) {
    RandomState s{};
    uint32_t x = seed;
    for (uint32_t& word : s.state) {
        x = (x * 214013u + 2531011u) >> 16;
        word = x;
    }
    s.index = 0;
    s.lastSeed = seed;
    return s;
}

} // namespace

constinit RandomState g_Random = SeededState(0);

void Random_Seed(uint32_t seed) { g_Random = SeededState(seed); }

uint32_t Random_GetSeed() { return g_Random.lastSeed; }

uint32_t Random_Next() {
    uint32_t* S = g_Random.state;
    uint32_t i = g_Random.index;
    uint32_t a = S[i];
    uint32_t c = S[(i - 3) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = S[(i - 7) & 15];
    c = c ^ (c >> 11);
    a = b ^ c;
    S[i] = a;
    uint32_t d = a ^ ((a << 5) & kTemperMask);
    // The index walks backwards and wraps from 0 to 15; the old word there is mixed in before the
    // result replaces it.
    i = (i - 1) & 15;
    a = S[i];
    S[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_Random.index = i;
    return S[i];
}

uint32_t Random_NextPositive() { return Random_Next() & 0x7FFFFFFFu; }

uint32_t Random_NextMod(int32_t n) {
    if (n == 0) return 0;
    // Negating as unsigned keeps INT32_MIN defined: its magnitude becomes 2147483648.
    uint32_t magnitude = n < 0 ? 0u - uint32_t(n) : uint32_t(n);
    return Random_Next() % magnitude;
}

double Random_Real(double x) { return double(Random_Next()) * (1.0 / 4294967296.0) * x; }
