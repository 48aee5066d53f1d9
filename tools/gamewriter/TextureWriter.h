// TextureWriter.h: the game-file tool's writers of the TXTR and TPAG chunks (the "texturefile", "texture" and
// "tpage" directives) and of the LANG chunk (the "language" directive); syntax at the top of TextureWriter.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamewriter/GameWriter.h"

// Registers the texture directives and the TPAG and TXTR writers with the tool's registry (after every other chunk,
// TPAG first).
void TextureRecords_Register();
// Pages and entries that other writers make from their own directives (a font's glyph sheet): a generator appends
// them, named, after the description's own; false (with the build's error set) on a mistake.
struct GeneratedPage {
    std::string name;
    std::vector<uint8_t> blob; // "RAW " block or PNG stream
};
struct GeneratedEntry {
    std::string name, page;
    int x = 0, y = 0, width = 0, height = 0;
};
typedef bool (*TextureGenerator)(GameBuild& b, std::vector<GeneratedPage>* pages, std::vector<GeneratedEntry>* entries);
void TextureRecords_AddGenerator(TextureGenerator generator);
// The file offset of the texture-page entry written under that name in the current build (0: none). Writers that
// point at entries come after TPAG.
uint32_t TextureRecords_EntryOffset(const std::string& name);
// Reads a PNG file (a relative name from the description's folder) whole into *blob, with its size from the
// header; false with the build error set (prefixed by `what`) when it cannot be read or is not a PNG.
bool TextureRecords_ReadPng(GameBuild& b, int line, const std::string& what, const std::string& file,
                            std::vector<uint8_t>* blob, uint32_t* width, uint32_t* height);
