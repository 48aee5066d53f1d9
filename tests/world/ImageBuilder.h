// ImageBuilder.h: lays out game-image bytes by hand for the chunk reader tests (offsets are from the image start).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct ImageBuilder {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0); // offset 0 means "none": never hand it out

    uint32_t Here() const { return uint32_t(bytes.size()); }
    uint32_t U32(uint32_t v) {
        const uint32_t at = Here();
        bytes.resize(bytes.size() + 4);
        std::memcpy(&bytes[at], &v, 4);
        return at;
    }
    uint32_t S32(int32_t v) { return U32(uint32_t(v)); }
    uint32_t F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    void Patch(uint32_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    uint32_t Str(const std::string& s) {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        while (bytes.size() % 4) bytes.push_back(0);
        return at;
    }
    // A count-prefixed list of offsets.
    uint32_t List(const std::vector<uint32_t>& offsets) {
        const uint32_t at = U32(uint32_t(offsets.size()));
        for (uint32_t o : offsets) U32(o);
        return at;
    }
};
