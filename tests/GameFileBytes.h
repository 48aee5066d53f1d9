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
    QuietLoading() : quiet_(g_GameData_Quiet), register_(g_GameData_RegisterBuiltins)
    {
        g_GameData_Quiet = true;
        g_GameData_RegisterBuiltins = nullptr;
    }
    ~QuietLoading()
    {
        g_GameData_Quiet = quiet_;
        g_GameData_RegisterBuiltins = register_;
    }
    QuietLoading(const QuietLoading&) = delete;
    QuietLoading& operator=(const QuietLoading&) = delete;

private:
    bool quiet_;
    decltype(g_GameData_RegisterBuiltins) register_;
};

inline std::vector<uint8_t> Build(const std::string& text)
{
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(GameWriter_BuildFromText(text, &bytes, &error)) << error;
    return bytes;
}

// The load error, empty when the file loaded.
inline std::string Load(std::vector<uint8_t> bytes)
{
    if (!GameData_LoadFromMemory(std::move(bytes)))
        return GameData_LastError();
    return "";
}

// File offset of a chunk's payload (0 when absent).
inline uint32_t Chunk(const std::vector<uint8_t>& f, const char* tag)
{
    for (size_t pos = 8; pos + 8 <= f.size();) {
        uint32_t s;
        std::memcpy(&s, f.data() + pos + 4, 4);
        if (std::memcmp(f.data() + pos, tag, 4) == 0)
            return uint32_t(pos + 8);
        pos += 8 + s;
    }
    return 0;
}

inline uint32_t U32(const std::vector<uint8_t>& f, size_t at)
{
    uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

inline void SetU32(std::vector<uint8_t>& f, size_t at, uint32_t v) { std::memcpy(f.data() + at, &v, 4); }

}  // namespace gamefile
