// GameFileBytes.h: a game file built by the writer from its text form, loaded from memory, and read or patched at
// chunk offsets, for the tests that feed the readers damaged data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamewriter/GameWriter.h"

namespace gamefile {

// Loads made while it lives are quiet and register no built-ins; the loader's two switches are given back after.
struct QuietLoading {
    QuietLoading() : quiet_(g_GameData_Quiet), register_(g_GameData_RegisterBuiltins) {
        g_GameData_Quiet = true;
        g_GameData_RegisterBuiltins = nullptr;
    }
    ~QuietLoading() {
        g_GameData_Quiet = quiet_;
        g_GameData_RegisterBuiltins = register_;
    }
    QuietLoading(const QuietLoading&) = delete;
    QuietLoading& operator=(const QuietLoading&) = delete;

private:
    bool quiet_;
    decltype(g_GameData_RegisterBuiltins) register_;
};

inline std::vector<uint8_t> Build(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error)) << error;
    return bytes;
}

// The load error, empty when the file loaded.
inline std::string Load(std::vector<uint8_t> bytes) {
    if (!GameData_LoadFromMemory(std::move(bytes))) return GameData_LastError();
    return "";
}

// File offset of a chunk's payload (0 when absent).
inline uint32_t Chunk(const std::vector<uint8_t>& f, const char* tag) {
    for (size_t pos = 8; pos + 8 <= f.size();) {
        uint32_t s;
        std::memcpy(&s, f.data() + pos + 4, 4);
        if (std::memcmp(f.data() + pos, tag, 4) == 0) return uint32_t(pos + 8);
        pos += 8 + s;
    }
    return 0;
}

inline uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

inline void SetU32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

// Loads `rounds` copies of the file, each with one to four bytes of the named chunk's payload changed (a seeded
// generator: every run damages the same bytes), and calls check(error) after each load (the error is empty when
// the copy loaded). Returns how many copies were refused.
template <class Check>
int LoadDamagedChunks(const std::vector<uint8_t>& good, const char* tag, uint32_t seed, int rounds, Check check) {
    const uint32_t chunk = Chunk(good, tag);
    const uint32_t size = U32(good, chunk - 4);
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<uint8_t> bad = good;
        const int changes = 1 + int(next() % 4);
        for (int c = 0; c < changes; ++c) {
            const uint32_t at = chunk + next() % size;
            bad[at] = uint8_t(next() % 3 == 0 ? 0xFF : next());
        }
        const std::string error = Load(bad);
        if (!error.empty()) ++refused;
        check(error);
    }
    return refused;
}

} // namespace gamefile
