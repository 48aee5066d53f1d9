// TextureGroups.h: texture groups (the TGIN chunk): named lists of the texture pages, sprites, skeleton sprites,
// fonts and tilesets that the game's author grouped together, and the texture debug messages that name them.
//
// TGIN payload: s32 version (at most 1; a higher one skips the chunk), s32 count n, n u32 offsets of group entries.
// Group entry: six u32 offsets: name (text), then the texture, sprite, skeleton-sprite, font and tileset lists, each
// {s32 count k, k s32 values}. The texture list holds texture page numbers until the pages exist, then their
// texture ids (TextureGroup_RemapTextures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TextureGroupInfo {
    std::string name;
    std::vector<int32_t> textures; // page numbers, then texture ids once remapped
    int32_t pageTextureCount = 0;  // how many of `textures` came from the chunk (the rest: atlas pages)
    std::vector<int32_t> sprites;
    std::vector<int32_t> skeletonSprites;
    std::vector<int32_t> fonts;
    std::vector<int32_t> tilesets;
};

// The TGIN reader in the loader's reader form; a reference outside the file is a load error.
bool TextureGroup_Load(const uint8_t* payload, uint32_t size, const uint8_t* image);
void TextureGroup_Reset();
int TextureGroup_Count();
const TextureGroupInfo* TextureGroup_Get(int index);
// The group whose name equals the text byte for byte, or null.
const TextureGroupInfo* TextureGroup_Find(const char* name);
// The first group whose texture list holds the texture id, or null.
const TextureGroupInfo* TextureGroup_FindByTexture(int textureId);
// Once the texture pages exist: each entry of a group's page list that is a valid page number (0 <= n < pages)
// becomes the texture id of that page; entries appended after the page list are left alone.
void TextureGroup_RemapTextures(const std::vector<int32_t>& pageTextureIds);

// The texture debug level (texture_debug_messages): 0 logs nothing, 1 textures of a group, 2 and above also the
// textures of none. The device calls the two loggers when it creates a texture on the device and when it releases
// one; they write "Texture unpacked - ..." and "Texture flushed - ..." on the release console.
int Texture_GetDebugLevel();
void Texture_SetDebugLevel(int level);
void Texture_LogUnpacked(int textureId, int width, int height);
void Texture_LogFlushed(int textureId, int width, int height);

// Registers the TGIN reader and the reset at each load.
void TextureGroups_Install();
