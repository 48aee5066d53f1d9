// The process-wide WELL512a random generator behind every random number of the runtime.
//
// At load it is in the state that Random_Seed(0) makes (the last seed reads 0), so the first
// draw after start equals the first draw after seeding with 0. Used from the main thread;
// it takes no lock.
#pragma once
#include <cstdint>

struct RandomState {
    uint32_t state[16];
    uint32_t index; // 0 to 15
    uint32_t lastSeed;
};

extern RandomState g_Random;

// Refills the 16 state words from the seed (each below 65,536) and sets the index to 0.
void Random_Seed(uint32_t seed);
uint32_t Random_GetSeed();
uint32_t Random_Next();
// The next value with bit 31 cleared.
uint32_t Random_NextPositive();
// The next value modulo |n| (n = 0 gives 0 and draws nothing).
uint32_t Random_NextMod(int32_t n);
// A real in [0, x): next value x 2^-32 x x.
double Random_Real(double x);
