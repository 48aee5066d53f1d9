// SkeletonText.cpp: the skeleton text scrambling (see SkeletonText.h).
#include "gamedata/SkeletonText.h"

void GameData_SkeletonTextScramble(uint8_t* text, uint32_t length) {
    uint32_t s = length * 2654435761u + 0x7F4A7C15u;
    for (uint32_t i = 0; i < length; ++i) {
        s = s * 1103515245u + 12345u;
        text[i] ^= uint8_t(s >> 16);
    }
}
