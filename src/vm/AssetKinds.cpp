// AssetKinds.cpp: the lookups of the asset kinds and the name lookup across kinds.
#include "vm/AssetKinds.h"

#include <cstddef>

namespace {

AssetKindLookup s_Lookups[ASSET_KIND_COUNT];

// The order in which a name is tried against the kinds.
constexpr int kLookupOrder[] = {ASSET_OBJECT, ASSET_SPRITE, ASSET_SOUND,    ASSET_BACKGROUND,
                                ASSET_PATH,   ASSET_FONT,   ASSET_TIMELINE, ASSET_SCRIPT,
                                ASSET_ROOM,   ASSET_SHADER, ASSET_SEQUENCE, ASSET_ANIMCURVE};

bool ValidKind(int kind) { return kind >= 0 && kind < ASSET_KIND_COUNT; }

} // namespace

void Asset_SetKindLookup(int kind, const AssetKindLookup& lookup) {
    if (ValidKind(kind)) s_Lookups[kind] = lookup;
}

void Asset_ClearKindLookups() {
    for (AssetKindLookup& l : s_Lookups) l = AssetKindLookup{};
}

int Asset_GetIndexByName(const char* name, int* kind) {
    if (!name) return -1;
    for (int k : kLookupOrder) {
        if (!s_Lookups[k].find) continue;
        const int index = s_Lookups[k].find(name);
        if (index >= 0) {
            if (kind) *kind = k;
            return index;
        }
    }
    return -1;
}

const char* Asset_GetName(int index, int kind) {
    if (!ValidKind(kind) || !s_Lookups[kind].name) return nullptr;
    return s_Lookups[kind].name(index);
}
