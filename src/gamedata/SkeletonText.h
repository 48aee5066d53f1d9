// SkeletonText.h: the scrambling of the skeleton JSON and atlas texts that a skeleton sprite's SPRT payload
// carries. Each text is scrambled on its own, over its own length: every byte is XORed with the next byte of a
// key stream (a 32-bit linear congruential generator seeded from the text's length, its bits 16 to 23). The same
// call scrambles and makes plain. The game-file writer and the sprite reader both use it.
#pragma once

#include <cstdint>

void GameData_SkeletonTextScramble(uint8_t* text, uint32_t length);
