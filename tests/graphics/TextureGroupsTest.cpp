// Texture groups: the TGIN reader (lists, a later version skipped, references outside the file), the lookups, the
// remapping of page numbers to texture ids, and the texture debug messages at each level.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graphics/TextureGroups.h"
#include "vm/CodeImageReader.h"

namespace {

// A game image holding one TGIN payload; lists and names are appended after it.
struct GroupsImage {
    std::vector<uint8_t> bytes{'F', 'O', 'R', 'M', 0, 0, 0, 0, 'T', 'G', 'I', 'N', 0, 0, 0, 0};
    // The 8-byte FORM header and the 8-byte TGIN header come first. Both length fields stay 0, as
    // Load passes the length itself.
    size_t payload = 16;

    void U32(uint32_t v) {
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4);
    }
    // The offset counts from the start of the image, not from the payload, and those 4 bytes must
    // already exist.
    void Set(size_t at, uint32_t v) { std::memcpy(&bytes[at], &v, 4); }
    // Appends a count and then the values, and returns where the count lies from the start of the
    // image, the form in which records refer to lists.
    uint32_t List(const std::vector<int32_t>& values) {
        const uint32_t at = uint32_t(bytes.size());
        U32(uint32_t(values.size()));
        for (int32_t v : values) U32(uint32_t(v));
        return at;
    }
    uint32_t Text(const std::string& s) {
        const uint32_t at = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return at;
    }
    // Registers the image only for the duration of the call, because the bytes belong to this
    // object. The error is cleared first, so a message found afterwards comes from this load. The
    // payload length runs to the end of the buffer, taking in the appended lists and names.
    bool Load() {
        CodeImage_Set(bytes.data(), uint32_t(bytes.size()));
        CodeImage_SetLoadError("");
        const bool ok = TextureGroup_Load(bytes.data() + payload, uint32_t(bytes.size() - payload), bytes.data());
        CodeImage_Set(nullptr, 0);
        return ok;
    }
};

// Two groups: "world" (pages 1 and 0, sprites 4 and 5, skeleton 6, font 2, tileset 3) and "ui" (page 2 only, the
// other lists absent).
GroupsImage TwoGroups() {
    // Records are laid down as zeros and filled in once the offsets are known. From the payload:
    // version at 0, group count at 4, the two group references at 8 and 12, "world" at 16 and "ui"
    // at 40. The tests that damage an image rely on these offsets.
    GroupsImage img;
    img.U32(1);
    img.U32(2);
    const size_t table = img.bytes.size();
    img.U32(0);
    img.U32(0);
    const size_t world = img.bytes.size();
    // Six words a group: name, textures, sprites, skeleton sprites, fonts, tilesets.
    for (int i = 0; i < 6; ++i) img.U32(0);
    const size_t ui = img.bytes.size();
    for (int i = 0; i < 6; ++i) img.U32(0);
    img.Set(table, uint32_t(world));
    img.Set(table + 4, uint32_t(ui));
    // Text and List grow the vector, but Set takes its address only after they return, so it never
    // writes through a stale pointer.
    img.Set(world, img.Text("world"));
    img.Set(world + 4, img.List({1, 0}));
    img.Set(world + 8, img.List({4, 5}));
    img.Set(world + 12, img.List({6}));
    img.Set(world + 16, img.List({2}));
    img.Set(world + 20, img.List({3}));
    img.Set(ui, img.Text("ui"));
    // The other four references stay 0, which the loader has to read as empty lists.
    img.Set(ui + 4, img.List({2}));
    return img;
}

class TextureGroups : public ::testing::Test {
protected:
    // The groups and the debug level are global, so each test puts both back for the next one.
    void TearDown() override {
        TextureGroup_Reset();
        Texture_SetDebugLevel(0);
    }
};

TEST_F(TextureGroups, ListsAndLookups) {
    GroupsImage img = TwoGroups();
    ASSERT_TRUE(img.Load()) << CodeImage_LoadError();
    ASSERT_EQ(TextureGroup_Count(), 2);
    const TextureGroupInfo* world = TextureGroup_Find("world");
    ASSERT_NE(world, nullptr);
    EXPECT_EQ(world->textures, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(world->sprites, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(world->skeletonSprites, std::vector<int32_t>{6});
    EXPECT_EQ(world->fonts, std::vector<int32_t>{2});
    EXPECT_EQ(world->tilesets, std::vector<int32_t>{3});
    const TextureGroupInfo* ui = TextureGroup_Find("ui");
    ASSERT_NE(ui, nullptr);
    EXPECT_TRUE(ui->sprites.empty());
    // Names are matched with their case.
    EXPECT_EQ(TextureGroup_Find("World"), nullptr);
    EXPECT_EQ(TextureGroup_Find(nullptr), nullptr);
    EXPECT_EQ(TextureGroup_FindByTexture(0), world);
    EXPECT_EQ(TextureGroup_FindByTexture(2), ui);
    EXPECT_EQ(TextureGroup_FindByTexture(9), nullptr);
    // Pages 0, 1 and 2 become textures 10, 11 and 12; a page number outside the pages stays.
    TextureGroup_RemapTextures({10, 11});
    // The two-entry list maps 1 to 11 and 0 to 10, keeping the order, while page 2 has no entry
    // and stays. The pointers found earlier are read again, so the remap has to work in place.
    EXPECT_EQ(world->textures, (std::vector<int32_t>{11, 10}));
    EXPECT_EQ(ui->textures, std::vector<int32_t>{2});
}

TEST_F(TextureGroups, ALaterVersionIsSkippedAndBadReferencesRefused) {
    GroupsImage later = TwoGroups();
    // The first payload word is the version. An unknown one counts as a successful load that
    // yields no groups.
    later.Set(later.payload, 2);
    EXPECT_TRUE(later.Load());
    EXPECT_EQ(TextureGroup_Count(), 0);
    struct Case {
        const char* what;
        size_t at; // offset from the payload
        // Each value replaces one word of a fresh image: the count, the first group reference,
        // then the name and texture list of "world".
        uint32_t value;
    } cases[] = {{"group count", 4, 0x10000000u},
                 {"group reference", 8, 0xFFFFFF00u},
                 {"name", 16, 0x7FFFFFFFu},
                 {"list", 20, 0x7FFFFFF0u}};
    for (const Case& c : cases) {
        GroupsImage img = TwoGroups();
        img.Set(img.payload + c.at, c.value);
        EXPECT_FALSE(img.Load()) << c.what;
        EXPECT_NE(CodeImage_LoadError().find("TGIN"), std::string::npos) << c.what;
        // A refused load must leave no groups behind, not even those read before the bad
        // reference.
        EXPECT_EQ(TextureGroup_Count(), 0) << c.what;
    }
    // A list whose count runs past the file.
    GroupsImage img = TwoGroups();
    // The reference lies inside the file and only the count is too large, so checking the
    // reference alone would not catch it. 16 + 8 is the sprite list of "world".
    const uint32_t list = img.List({1});
    img.Set(list, 1000000);
    img.Set(img.payload + 16 + 8, list);
    EXPECT_FALSE(img.Load());
}

TEST_F(TextureGroups, DebugMessagesFollowTheLevel) {
    GroupsImage img = TwoGroups();
    ASSERT_TRUE(img.Load());
    // Sends the same four messages at a given level: page 0 is in "world", 7 in no group, 2 in
    // "ui", and -1 is no page.
    auto logged = [](int level) {
        Texture_SetDebugLevel(level);
        testing::internal::CaptureStdout();
        Texture_LogUnpacked(0, 64, 32);
        Texture_LogUnpacked(7, 8, 8);
        Texture_LogFlushed(2, 16, 16);
        Texture_LogUnpacked(-1, 1, 1);
        return testing::internal::GetCapturedStdout();
    };
    EXPECT_EQ(logged(0), "");
    // Level 1 reports only pages that belong to a group, so page 7 is missing.
    EXPECT_EQ(logged(1), "Texture unpacked - Group: \"world\", Texture ID: 0, Width: 64, Height 32\n"
                         "Texture flushed - Group: \"ui\", Texture ID: 2, Width: 16, Height 16\n");
    // Level 2 adds page 7 with the group None; page -1 is still left out.
    EXPECT_EQ(logged(2), "Texture unpacked - Group: \"world\", Texture ID: 0, Width: 64, Height 32\n"
                         "Texture unpacked - Group: None, Texture ID: 7, Width: 8, Height 8\n"
                         "Texture flushed - Group: \"ui\", Texture ID: 2, Width: 16, Height 16\n");
    EXPECT_EQ(Texture_GetDebugLevel(), 2);
}

} // namespace
