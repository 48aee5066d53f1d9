// The CRC-32 table and register updates.
#include "foundation/Crc32.h"

#include <array>
#include <atomic>

namespace {

// Runs the eight shift steps of the reflected polynomial on each byte value. Entry 128 shifts
// right seven times down to 1, then its last step drops that bit and leaves the polynomial itself,
// 0xEDB88320.
constexpr std::array<uint32_t, 256> BuildTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = BuildTable();
// Guards no data, since kTable is a compile-time constant, so relaxed ordering is enough.
std::atomic<bool> g_built{false};

} // namespace

void CRC_InitTable() { g_built.store(true, std::memory_order_relaxed); }

bool CRC_TableBuilt() { return g_built.load(std::memory_order_relaxed); }

const uint32_t* CRC_Table() { return kTable.data(); }

// A length of 0 or less returns crc unchanged without reading data. Null is not tested here,
// unlike in CRC_Calc.
uint32_t CRC_CalcContinue(const void* data, int32_t length, uint32_t crc) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (int32_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(p[i] ^ crc) & 0xFF];
    return crc;
}

uint32_t CRC_Calc(const void* data, int32_t length) {
    if (length <= 0 || !data) return 0xFFFFFFFFu;
    return CRC_CalcContinue(data, length, 0xFFFFFFFFu);
}

uint32_t CRC_HashStringContinue(const char* text, uint32_t crc) {
    if (!text) return crc;
    for (const char* p = text; *p; ++p) crc = (crc >> 8) ^ kTable[(uint8_t(*p) ^ crc) & 0xFF];
    return crc;
}

uint32_t CRC_HashString(const char* text) { return CRC_HashStringContinue(text, 0xFFFFFFFFu); }

uint32_t CRC_HashInt(int32_t value) {
    uint32_t crc = 0xFFFFFFFFu;
    // Shifting instead of reading memory makes the result independent of the machine's byte order:
    // 0x01020304 feeds 04, 03, 02, 01.
    for (int i = 0; i < 4; ++i) crc = (crc >> 8) ^ kTable[((uint32_t(value) >> (8 * i)) ^ crc) & 0xFF];
    return crc;
}

uint32_t CRC_HashPointer(uint64_t value) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < 8; ++i) crc = (crc >> 8) ^ kTable[(uint32_t(value >> (8 * i)) ^ crc) & 0xFF];
    return crc;
}
