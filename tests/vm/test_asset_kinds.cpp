// The asset kinds: the lookup order across kinds, kinds without a lookup, names by index and kind.
#include <gtest/gtest.h>

#include <cstring>

#include "vm/AssetKinds.h"

namespace {

class AssetKinds : public ::testing::Test {
protected:
    void SetUp() override { Asset_ClearKindLookups(); }
    void TearDown() override { Asset_ClearKindLookups(); }
};

// Every kind knows "both" (each under its own index, the kind number plus 20) and one name of its own.
int FindFor(int kind, const char* name) {
    if (std::strcmp(name, "both") == 0) return 20 + kind;
    return std::strcmp(name, kind == ASSET_ROOM ? "room_only" : "-") == 0 ? 4 : -1;
}

TEST_F(AssetKinds, TheFirstKindInTheLookupOrderWins) {
    Asset_SetKindLookup(ASSET_ROOM, {[](const char* n) { return FindFor(ASSET_ROOM, n); }, nullptr});
    Asset_SetKindLookup(ASSET_SCRIPT, {[](const char* n) { return FindFor(ASSET_SCRIPT, n); }, nullptr});
    Asset_SetKindLookup(ASSET_SPRITE, {[](const char* n) { return FindFor(ASSET_SPRITE, n); }, nullptr});
    int kind = 99;
    EXPECT_EQ(Asset_GetIndexByName("both", &kind), 21);
    EXPECT_EQ(kind, ASSET_SPRITE);
    Asset_SetKindLookup(ASSET_OBJECT, {[](const char* n) { return FindFor(ASSET_OBJECT, n); }, nullptr});
    EXPECT_EQ(Asset_GetIndexByName("both", &kind), 20);
    EXPECT_EQ(kind, ASSET_OBJECT);
    EXPECT_EQ(Asset_GetIndexByName("room_only", &kind), 4);
    EXPECT_EQ(kind, ASSET_ROOM);
    // Nothing knows the name: -1, the kind left as it was.
    kind = 99;
    EXPECT_EQ(Asset_GetIndexByName("nothing", &kind), -1);
    EXPECT_EQ(kind, 99);
    EXPECT_EQ(Asset_GetIndexByName(nullptr, &kind), -1);
    EXPECT_EQ(Asset_GetIndexByName("both", nullptr), 20);
}

TEST_F(AssetKinds, NamesByIndexAndKind) {
    Asset_SetKindLookup(ASSET_TIMELINE, {nullptr, [](int i) -> const char* { return i == 2 ? "tl" : nullptr; }});
    EXPECT_STREQ(Asset_GetName(2, ASSET_TIMELINE), "tl");
    EXPECT_EQ(Asset_GetName(3, ASSET_TIMELINE), nullptr);
    EXPECT_EQ(Asset_GetName(2, ASSET_SOUND), nullptr); // no lookup
    EXPECT_EQ(Asset_GetName(2, 9), nullptr);           // no such kind
    EXPECT_EQ(Asset_GetName(2, -1), nullptr);
    EXPECT_EQ(Asset_GetName(2, 40), nullptr);
    Asset_SetKindLookup(40, {nullptr, [](int) -> const char* { return "x"; }}); // ignored
    EXPECT_EQ(Asset_GetName(2, 40), nullptr);
}

} // namespace
