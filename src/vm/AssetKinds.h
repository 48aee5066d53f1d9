// AssetKinds.h: the kinds of asset that scripts name (objects, sprites, sounds, rooms ...), and the lookups by name
// and by index that each kind's owner lends to the built-ins that work on assets of any kind.
//
// The kind numbers are those of asset_get_type and of the asset keys of the tag store. An owner fills its kind's
// lookup when it is installed (Asset_SetKindLookup); a kind without a lookup has no assets.
#pragma once

enum AssetKind : int {
    ASSET_NONE = -1,
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_BACKGROUND = 4,
    ASSET_PATH = 5,
    ASSET_SCRIPT = 6,
    ASSET_FONT = 7,
    ASSET_TIMELINE = 8,
    // 9 names no kind.
    ASSET_SHADER = 10,
    ASSET_SEQUENCE = 11,
    ASSET_ANIMCURVE = 12,
    ASSET_KIND_COUNT = 13
};

struct AssetKindLookup {
    // Index of the asset whose whole name equals the text (case matters), -1 when none. Scripts answer their index
    // plus 100000.
    int (*find)(const char* name) = nullptr;
    // The asset's name when the index holds one, else null. Null for a kind whose assets have no name (sounds).
    const char* (*name)(int index) = nullptr;
};

// Lends a kind's lookups (a later call replaces them; a kind outside 0..12 is ignored).
void Asset_SetKindLookup(int kind, const AssetKindLookup& lookup);
// The first asset of that name in the lookup order object, sprite, sound, background, path, font, timeline,
// script, room, shader, sequence, animation curve: its index, with its kind in *kind. -1 when no kind knows the
// name; *kind is then left as the caller set it.
int Asset_GetIndexByName(const char* name, int* kind);
// The name of the asset at the index, or null for a missing asset, a kind without names or an unknown kind.
const char* Asset_GetName(int index, int kind);
// Forgets every lookup (tests).
void Asset_ClearKindLookups();
