// CRC-32 register (reflected polynomial 0xEDB88320, start 0xFFFFFFFF, no final complement).
//
// Every result is the register itself, i.e. the bitwise complement of the usual CRC-32
// checksum: "abc" gives 0xCADBBE3D and no bytes give 0xFFFFFFFF. Scripts see this value.
// The table is built at compile time, so every function is usable from any thread at once.
#pragma once
#include <cstdint>

// Marks the table as built (it always is); start-up calls it before anything hashes.
void CRC_InitTable();
bool CRC_TableBuilt();
const uint32_t* CRC_Table();

// A byte range from 0xFFFFFFFF; a length of 0 or less gives 0xFFFFFFFF.
uint32_t CRC_Calc(const void* data, int32_t length);
// A byte range continued from a register.
uint32_t CRC_CalcContinue(const void* data, int32_t length, uint32_t crc);
// A zero-terminated string without its terminator; null gives 0xFFFFFFFF.
uint32_t CRC_HashString(const char* text);
// A zero-terminated string continued from a register.
uint32_t CRC_HashStringContinue(const char* text, uint32_t crc);
// The four bytes of a 32-bit integer, least significant first.
uint32_t CRC_HashInt(int32_t value);
// The eight bytes of a 64-bit value (a pointer), least significant first.
uint32_t CRC_HashPointer(uint64_t value);

inline uint32_t CRC_Step(uint32_t crc, uint8_t byte) { return (crc >> 8) ^ CRC_Table()[(byte ^ crc) & 0xFF]; }
