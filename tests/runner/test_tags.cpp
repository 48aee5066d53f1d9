// The tag store: the TAGS reader (its version rule, references outside the file, tags of an asset entry that the
// tag list does not hold) and the store's operations with their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runner/Tags.h"
#include "vm/AssetKinds.h"
#include "vm/CodeImageReader.h"

namespace {

// A game image holding one TAGS payload; texts are appended after the payload and referenced by file offset.
class TagsImage {
public:
    std::vector<uint8_t> bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'T', 'A', 'G', 'S', 0, 0, 0, 0};
    size_t payload = 16;

    void U32(uint32_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    }
    void Set(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    uint32_t Text(const std::string& s) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
    bool Load() {
        CodeImage_Set(bytes.data(), uint32_t(bytes.size()));
        CodeImage_SetLoadError("");
        const bool ok = Tags_LoadChunk(bytes.data() + payload, uint32_t(bytes.size() - payload), bytes.data());
        CodeImage_Set(nullptr, 0);
        return ok;
    }
};

// Version 1: tags "red", "blue"; a sprite (kind 1, index 3) with "red" and "green" (a text the list does not hold).
TagsImage ValidImage() {
    TagsImage img;
    img.U32(1);
    img.U32(2);
    const size_t names = img.bytes.size();
    img.U32(0);
    img.U32(0);
    img.U32(1);
    const size_t entries = img.bytes.size();
    img.U32(0);
    const size_t entry = img.bytes.size();
    img.U32((1u << 24) | 3u);
    img.U32(2);
    const size_t entryTags = img.bytes.size();
    img.U32(0);
    img.U32(0);
    img.Set(entries, uint32_t(entry));
    img.Set(names, img.Text("red"));
    img.Set(names + 4, img.Text("blue"));
    img.Set(entryTags, img.Text("red"));
    img.Set(entryTags + 4, img.Text("green"));
    return img;
}

std::vector<std::string> TagsOf(int index, int kind) {
    std::vector<std::string> out;
    Tags_GetTags(index, kind, &out);
    return out;
}

class TagStore : public ::testing::Test {
protected:
    void SetUp() override { Tags_Reset(); }
    void TearDown() override {
        Tags_Reset();
        Asset_ClearKindLookups();
    }
};

TEST_F(TagStore, ChunkTagsReachTheirAssets) {
    TagsImage img = ValidImage();
    ASSERT_TRUE(img.Load()) << CodeImage_LoadError();
    EXPECT_EQ(TagsOf(3, ASSET_SPRITE), (std::vector<std::string>{"red", "green"}));
    // "green" is carried but not known to the store: queries drop it.
    EXPECT_FALSE(Tags_AssetHasTags(3, ASSET_SPRITE, {"green"}, false));
    EXPECT_TRUE(Tags_AssetHasTags(3, ASSET_SPRITE, {"green"}, true));
    EXPECT_EQ(Tags_GetAssetIds({"red"}, ASSET_SPRITE), std::vector<int>{3});
    EXPECT_TRUE(Tags_GetAssetIds({"green"}, -1).empty());
    // "blue" is known though no asset carries it: adding it does not make a second copy of the text.
    EXPECT_TRUE(Tags_AddTags(0, ASSET_OBJECT, {"blue"}));
    EXPECT_EQ(Tags_GetAssetIds({"blue"}, -1), std::vector<int>{0});
}

TEST_F(TagStore, AnotherVersionLeavesTheStoreEmptyAndTheLoadGoingOn) {
    TagsImage img = ValidImage();
    img.Set(img.payload, 2);
    Tags_AddTags(1, ASSET_ROOM, {"left over"});
    EXPECT_TRUE(img.Load());
    EXPECT_TRUE(TagsOf(3, ASSET_SPRITE).empty());
    EXPECT_TRUE(TagsOf(1, ASSET_ROOM).empty());
}

TEST_F(TagStore, ReferencesOutsideTheFileAreALoadError) {
    struct Case {
        const char* what;
        size_t at; // offset from the payload
        uint32_t value;
    } cases[] = {
        {"tag name reference", 8, 0x7FFFFFF0u}, {"tag count", 4, 0x40000000u},
        {"asset entry count", 16, 1000u},       {"asset entry reference", 20, 0xFFFFFFF0u},
        {"asset tag count", 28, 0x3FFFFFFFu},
    };
    for (const Case& c : cases) {
        Tags_Reset();
        TagsImage img = ValidImage();
        img.Set(img.payload + c.at, c.value);
        EXPECT_FALSE(img.Load()) << c.what;
        EXPECT_NE(CodeImage_LoadError().find("TAGS"), std::string::npos) << c.what << ": " << CodeImage_LoadError();
        EXPECT_TRUE(TagsOf(3, ASSET_SPRITE).empty()) << c.what;
    }
    TagsImage shortImage;
    shortImage.U32(1);
    EXPECT_FALSE(shortImage.Load());
}

TEST_F(TagStore, AddRemoveClearAndTests) {
    EXPECT_FALSE(Tags_AddTags(-1, ASSET_SPRITE, {"a"}));
    EXPECT_TRUE(Tags_AddTags(2, ASSET_SPRITE, {"a", "a", "", "b", "c"}));
    EXPECT_FALSE(Tags_AddTags(2, ASSET_SPRITE, {"a", ""}));
    EXPECT_EQ(TagsOf(2, ASSET_SPRITE), (std::vector<std::string>{"a", "b", "c"}));
    // Removing the first moves the last into its place.
    EXPECT_TRUE(Tags_RemoveTags(2, ASSET_SPRITE, {"a", "never"}));
    EXPECT_EQ(TagsOf(2, ASSET_SPRITE), (std::vector<std::string>{"c", "b"}));
    EXPECT_FALSE(Tags_RemoveTags(2, ASSET_SPRITE, {"a"}));
    EXPECT_FALSE(Tags_RemoveTags(5, ASSET_SPRITE, {"b"}));
    // All-mode with one known tag the asset holds and one never seen: true; any-mode of only unknown texts: false.
    EXPECT_TRUE(Tags_AssetHasTags(2, ASSET_SPRITE, {"b", "never"}, true));
    EXPECT_FALSE(Tags_AssetHasTags(2, ASSET_SPRITE, {"a", "b"}, true));
    EXPECT_TRUE(Tags_AssetHasTags(2, ASSET_SPRITE, {"a", "b"}, false));
    EXPECT_FALSE(Tags_AssetHasTags(2, ASSET_SPRITE, {"never"}, false));
    EXPECT_FALSE(Tags_AssetHasTags(7, ASSET_SPRITE, {"never"}, true));
    // Clearing keeps the list: a second clear and the all-mode test still see it.
    EXPECT_TRUE(Tags_ClearTags(2, ASSET_SPRITE));
    EXPECT_TRUE(Tags_ClearTags(2, ASSET_SPRITE));
    EXPECT_TRUE(Tags_AssetHasTags(2, ASSET_SPRITE, {"never"}, true));
    EXPECT_FALSE(Tags_ClearTags(3, ASSET_SPRITE));
    EXPECT_FALSE(Tags_ClearTags(-1, ASSET_SPRITE));
    // The kind is part of the key; the index keeps its low 24 bits.
    EXPECT_TRUE(Tags_AddTags(0x1000002, ASSET_SOUND, {"low bits"}));
    EXPECT_EQ(TagsOf(2, ASSET_SOUND), std::vector<std::string>{"low bits"});
    EXPECT_TRUE(TagsOf(2, ASSET_SPRITE).empty());
}

TEST_F(TagStore, QueriesOverAllAssets) {
    Asset_SetKindLookup(ASSET_SPRITE, {nullptr, [](int i) -> const char* { return i == 4 ? "spr_four" : nullptr; }});
    Tags_AddTags(4, ASSET_SPRITE, {"t"});
    Tags_AddTags(4, ASSET_OBJECT, {"t", "u"});
    Tags_AddTags(6, ASSET_SPRITE, {"u"}); // a sprite without a name
    Tags_AddTags(0, ASSET_SOUND, {"t"});  // sounds have no names
    EXPECT_EQ(Tags_GetAssetIds({"t"}, -1), (std::vector<int>{4, 4, 0}));
    EXPECT_EQ(Tags_GetAssetIds({"t", "u"}, ASSET_SPRITE), (std::vector<int>{4, 6}));
    EXPECT_EQ(Tags_GetAssets({"t", "u", "unknown"}), std::vector<std::string>{"spr_four"});
    EXPECT_TRUE(Tags_GetAssets({"unknown"}).empty());
    EXPECT_TRUE(Tags_GetAssetIds({}, -1).empty());
}

} // namespace
