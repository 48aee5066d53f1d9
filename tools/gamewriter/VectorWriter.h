// VectorWriter.h: the game-file tool's writer of a vector sprite's payload (the "vectordata" block).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamewriter/GameWriter.h"

struct VectorPayload {
    uint32_t entryVersion = 1;      // above 7: the texture-page list precedes the data
    std::vector<std::string> pages; // the entries of that list ("tpage" names)
    std::vector<uint8_t> data;      // the vector data (what a ".qbs" file holds)
};

// Builds the payload of the sprite `name` (width x height pixels; with `precise` one mask per frame rasterised from
// its shapes) from its "vectordata" block, or the empty payload (one frame without objects) when `block` is null.
bool VectorRecords_Build(GameBuild& b, const GameDirective* block, const std::string& name, long width, long height,
                         bool precise, VectorPayload* out);
