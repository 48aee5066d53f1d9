// Tags.h: the tag store: tag texts attached to assets, from the game's TAGS chunk and from the tag built-ins.
//
// A tag is a non-empty text kept once in the store; tags are compared by that one copy. Each asset that was ever
// tagged has a list of distinct tags in the order they were added, under its asset key: its kind (the numbering
// of vm/AssetKinds.h) in the top 8 bits and the low 24 bits of its index below. Removing a tag moves the list's
// last tag into its place; clearing empties the list and keeps it. The store does not check that an asset exists.
//
// TAGS payload: u32 version (1), u32 tag count T, T string references, u32 asset entry count A, A references of
// asset entries {s32 asset key, u32 tag count k, k string references}.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline uint32_t Tags_AssetKey(int index, int kind) { return (uint32_t(kind) << 24) | (uint32_t(index) & 0xFFFFFFu); }

// Forgets every tag and list (each game load starts empty).
void Tags_Reset();
// The TAGS reader in the loader's reader form. A version other than 1 writes "unknown TAGS_VERSION:%d expected:%d"
// and leaves the store empty (the load goes on); a reference outside the file is a load error.
bool Tags_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* image);

// Adds the tags (new texts enter the store; empty texts are skipped) to the asset's list, each once; the list is
// made when the asset has none. True when the list grew. An index below 0 adds nothing.
bool Tags_AddTags(int index, int kind, const std::vector<std::string>& tags);
// Removes the tags the store knows from the asset's list. True when one was removed.
bool Tags_RemoveTags(int index, int kind, const std::vector<std::string>& tags);
// Empties the asset's list. True when the asset has a list (even an empty one).
bool Tags_ClearTags(int index, int kind);
// The asset's tags in list order; false when it has no list.
bool Tags_GetTags(int index, int kind, std::vector<std::string>* out);
// With all set: false as soon as a known tag is missing from the list, else true; without: true as soon as a
// known tag is in the list, else false. Texts the store does not know are dropped first; none left gives `all`.
// False for an asset without a list.
bool Tags_AssetHasTags(int index, int kind, const std::vector<std::string>& tags, bool all);
// The assets whose list holds at least one of the known tags among `tags`, each once, in the store's order (by
// asset key): their names (assets without a name are skipped), or their indices when of `kind` (-1 every kind).
std::vector<std::string> Tags_GetAssets(const std::vector<std::string>& tags);
std::vector<int> Tags_GetAssetIds(const std::vector<std::string>& tags, int kind);
// Writes every tag text and every asset's list on the debug console.
void Tags_Dump();

// Registers the TAGS reader and the reset at each load.
void Tags_Install();
