// Tests of the high-score table: insertion, the "hiscore.dat" image, refused files and saving only on change.
#include "runner/Hiscore.h"

#include "foundation/FileLayer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads four bytes with the lowest first. The last byte is cast before the shift because a uint8_t
// is promoted to int, and a value of 0x80 or more shifted by 24 would reach the sign bit. The
// caller must make sure that four bytes exist from the given offset.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutU32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A file image with the given entries (name, value); names longer than given lengths can be forced with length.
std::vector<uint8_t> Image(const std::vector<std::pair<std::string, int32_t>>& entries) {
    // The length field starts as four zeroes, since the total is known only once the entries are
    // in; it is filled in below and counts the 8 header bytes too.
    std::vector<uint8_t> b = {'H', 'I', 'S', 'C', 0, 0, 0, 0};
    for (const auto& [name, value] : entries) {
        PutU32(b, static_cast<uint32_t>(name.size()));
        // Padding can be measured on the whole image because the header and the length field are
        // multiples of 4. "n0" takes 4 length bytes, 2 name bytes, 2 fill bytes and 4 value bytes,
        // 12 in all, so ten such entries give 128 bytes.
        b.insert(b.end(), name.begin(), name.end());
        while (b.size() % 4) b.push_back(0xF0);
        PutU32(b, static_cast<uint32_t>(value));
    }
    const uint32_t total = static_cast<uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return b;
}

// Values fall by one per entry, so the list is already in table order: "old" with 50 gives old0 =
// 50 down to old9 = 41.
std::vector<std::pair<std::string, int32_t>> TenEntries(const char* prefix, int32_t top) {
    std::vector<std::pair<std::string, int32_t>> e;
    for (int i = 0; i < HIGHSCORE_ENTRIES; ++i) e.push_back({prefix + std::to_string(i), top - i});
    return e;
}

// The table is one global shared by the tests, so each test on this fixture first loads the same
// known contents. What a decode leaves untouched can then be recognised by its "old" name or its
// value from 50 to 41.
class HighScoreTable : public ::testing::Test {
protected:
    void SetUp() override {
        Highscore_Clear();
        const auto image = Image(TenEntries("old", 50));
        ASSERT_TRUE(HighScore_Decode(image.data(), image.size()));
    }
    void ExpectOldTable() {
        for (int p = 1; p <= HIGHSCORE_ENTRIES; ++p) {
            EXPECT_EQ(HighScore_GetName(p), "old" + std::to_string(p - 1)) << p;
            EXPECT_EQ(HighScore_GetValue(p), 50 - (p - 1)) << p;
        }
    }
};

TEST(HighScore, ClearGivesNobodyAndDoesNotMarkChanged) {
    // Filling the table first makes sure that the "<nobody>" entries seen below come from the
    // clear and not from an already empty table.
    const auto image = Image(TenEntries("x", 9));
    HighScore_Decode(image.data(), image.size());
    Highscore_Clear();
    for (int p = 1; p <= HIGHSCORE_ENTRIES; ++p) {
        EXPECT_EQ(HighScore_GetName(p), "<nobody>");
        EXPECT_EQ(HighScore_GetValue(p), 0);
    }
    EXPECT_FALSE(HighScore_IsChanged());
    // Positions run from 1 to 10. Outside them there is no name at all, which differs from the
    // "<nobody>" of an empty place.
    EXPECT_FALSE(HighScore_GetName(0).has_value());
    EXPECT_FALSE(HighScore_GetName(11).has_value());
}

TEST(HighScore, EqualScoreIsNotInsertedAndHigherPushesTheLastOut) {
    Highscore_Clear();
    // Ten equal scores line up in the order they were added, so p0 is first and p9 last, and the
    // table is full.
    for (int i = 0; i < HIGHSCORE_ENTRIES; ++i) HighScore_Add(("p" + std::to_string(i)).c_str(), 100);
    const auto image = HighScore_Encode();
    HighScore_Decode(image.data(), image.size()); // clears the changed flag
    // With ten entries of 100 in place, another 100 beats none of them and would belong in
    // position 11, so it is dropped and the flag stays clear.
    HighScore_Add("same", 100);
    EXPECT_FALSE(HighScore_IsChanged());
    EXPECT_EQ(HighScore_GetName(10), "p9");

    // 101 beats the entry at position 1, so p0 to p8 each move down one place and p9 falls out.
    HighScore_Add("best", 101);
    EXPECT_TRUE(HighScore_IsChanged());
    EXPECT_EQ(HighScore_GetName(1), "best");
    EXPECT_EQ(HighScore_GetValue(1), 101);
    EXPECT_EQ(HighScore_GetName(2), "p0");
    EXPECT_EQ(HighScore_GetName(10), "p8");
}

TEST(HighScore, EqualScoresGoAfterExistingOnes) {
    Highscore_Clear();
    HighScore_Add("a", 10);
    HighScore_Add("b", 20);
    // The second 10 is placed behind "a", because a new score only passes entries that are
    // strictly lower.
    HighScore_Add("c", 10);
    EXPECT_EQ(HighScore_GetName(1), "b");
    EXPECT_EQ(HighScore_GetName(2), "a");
    EXPECT_EQ(HighScore_GetName(3), "c");
    EXPECT_EQ(HighScore_GetName(4), "<nobody>");
}

TEST(HighScore, NamesArePaddedWithF0AndAbsentNamesWriteZeroes) {
    Highscore_Clear();
    HighScore_Add("abcde", 7);
    // A null name is accepted and its score of 5 still ranks it second, ahead of the empty places
    // with 0.
    HighScore_Add(nullptr, 5);
    const auto b = HighScore_Encode();
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "HISC");
    EXPECT_EQ(U32At(b, 4), b.size());
    // Entries start right after the 8 header bytes: length at 8, name at 12 to 16, fill at 17 to
    // 19, value at 20. The second entry therefore begins at 24 and, having no name bytes, the
    // third at 32.
    EXPECT_EQ(U32At(b, 8), 5u);
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 17), "abcde");
    EXPECT_EQ(b[17], 0xF0);
    EXPECT_EQ(b[18], 0xF0);
    EXPECT_EQ(b[19], 0xF0);
    EXPECT_EQ(U32At(b, 20), 7u);
    // Second entry: no name, so length 0 and value 0 (the value is not kept for a nameless entry).
    EXPECT_EQ(U32At(b, 24), 0u);
    EXPECT_EQ(U32At(b, 28), 0u);
    // A name of a multiple of 4 bytes has no padding: "<nobody>" is 8 bytes.
    EXPECT_EQ(U32At(b, 32), 8u);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 44), "<nobody>");
    EXPECT_EQ(U32At(b, 44), 0u);
}

TEST(HighScore, ImageRoundTrips) {
    Highscore_Clear();
    HighScore_Add("Zoë", 900);
    // An empty name is not the same as a null one: its value is written to the image, so 800 comes
    // back although the name does not.
    HighScore_Add("", 800);
    HighScore_Add("a name that is longer", -3);
    const auto image = HighScore_Encode();
    std::vector<std::optional<std::string>> names;
    std::vector<int32_t> values;
    for (int p = 1; p <= HIGHSCORE_ENTRIES; ++p) {
        names.push_back(HighScore_GetName(p));
        values.push_back(HighScore_GetValue(p));
    }
    // Clearing between encode and decode means the values compared below can only have come from
    // the image.
    Highscore_Clear();
    ASSERT_TRUE(HighScore_Decode(image.data(), image.size()));
    for (int p = 1; p <= HIGHSCORE_ENTRIES; ++p) {
        // An empty name is read back as "no name" (length 0); its value is kept.
        const auto expected = names[p - 1] && names[p - 1]->empty() ? std::nullopt : names[p - 1];
        EXPECT_EQ(HighScore_GetName(p), expected) << p;
        EXPECT_EQ(HighScore_GetValue(p), values[p - 1]) << p;
    }
    EXPECT_FALSE(HighScore_IsChanged());
}

// One damaged image and the name it gives its test. The image is made by a plain function pointer,
// which the lambdas below convert to because they capture nothing. The name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct RefusedCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

// Combines the preloaded table with the parameter, so every damaged image is decoded over known
// contents.
class RefusedFiles : public HighScoreTable, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFiles, LeaveTheTableUnchanged) {
    const auto bad = GetParam().make();
    HighScore_Add("fresh", 1000); // marks the table changed; a refused read still clears the flag
    // Comparing whole encoded images covers all names and values at once, so a decode that stored
    // a few entries before refusing would show up.
    const auto before = HighScore_Encode();
    EXPECT_FALSE(HighScore_Decode(bad.data(), bad.size()));
    EXPECT_EQ(HighScore_Encode(), before);
    EXPECT_FALSE(HighScore_IsChanged());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedFiles,
                         ::testing::Values(RefusedCase{"bad_magic",
                                                       [] {
                                                           auto b = Image(TenEntries("n", 5));
                                                           b[0] = 'X';
                                                           return b;
                                                       }},
                                           RefusedCase{"stored_length_beyond_file",
                                                       [] {
                                                           auto b = Image(TenEntries("n", 5));
                                                           // The image is 128 bytes long, so the stored length
                                                           // becomes 129, one more than the file has.
                                                           b[4] = static_cast<uint8_t>(b.size() + 1);
                                                           b[5] = static_cast<uint8_t>((b.size() + 1) >> 8);
                                                           return b;
                                                       }},
                                           RefusedCase{"entries_run_past_the_end",
                                                       [] {
                                                           auto b = Image(TenEntries("n", 5));
                                                           // The last entry starts at 116. Cutting 128 bytes to
                                                           // 122 leaves its length and both name bytes but
                                                           // removes the fill and the value.
                                                           b.resize(b.size() - 6);
                                                           b[4] = 8; // a stored length that the file does satisfy
                                                           b[5] = b[6] = b[7] = 0;
                                                           return b;
                                                       }},
                                           RefusedCase{"name_length_past_the_end",
                                                       [] {
                                                           // The stored 16 is the image's true size, so the
                                                           // header holds and only the entry's name length is
                                                           // wrong.
                                                           std::vector<uint8_t> b = {'H', 'I', 'S', 'C', 16, 0, 0, 0};
                                                           PutU32(b, 200); // claims 200 name bytes that are not there
                                                           PutU32(b, 1);
                                                           return b;
                                                       }},
                                           RefusedCase{"too_short",
                                                       [] {
                                                           // Three bytes end before the magic is complete and
                                                           // before there is any length field to read.
                                                           return std::vector<uint8_t>{'H', 'I', 'S'};
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

// A name longer than 256 bytes ends the read at its entry: earlier entries take the file's contents, that entry
// loses its name and keeps its value, later ones keep theirs.
TEST_F(HighScoreTable, OverlongNameStopsTheReadAtItsEntry) {
    auto entries = TenEntries("new", 500);
    // 257 is the smallest length over the limit.
    entries[3].first = std::string(257, 'L');
    const auto image = Image(entries);
    // Unlike the damaged images above, this one counts as read, so the table ends up as a mix of
    // the file and the old contents.
    EXPECT_TRUE(HighScore_Decode(image.data(), image.size()));
    for (int p = 1; p <= 3; ++p) {
        EXPECT_EQ(HighScore_GetName(p), "new" + std::to_string(p - 1));
        EXPECT_EQ(HighScore_GetValue(p), 500 - (p - 1));
    }
    EXPECT_FALSE(HighScore_GetName(4).has_value());
    // 47 is the old value at position 4 (50 - 3); the file's 497 is never taken.
    EXPECT_EQ(HighScore_GetValue(4), 47);
    for (int p = 5; p <= HIGHSCORE_ENTRIES; ++p) EXPECT_EQ(HighScore_GetName(p), "old" + std::to_string(p - 1));
}

TEST_F(HighScoreTable, ZeroLengthEntryHasNoName) {
    auto entries = TenEntries("z", 10);
    // With length 0 there are neither name bytes nor fill, so the value follows the length
    // directly. The read goes on normally, unlike at an overlong name.
    entries[0].first.clear();
    const auto image = Image(entries);
    ASSERT_TRUE(HighScore_Decode(image.data(), image.size()));
    EXPECT_FALSE(HighScore_GetName(1).has_value());
    EXPECT_EQ(HighScore_GetValue(1), 10);
}

// Gives each test a directory of its own, named after the test. It is wiped before use as well as
// afterwards, so files left by an interrupted run cannot affect the result.
class HighScoreFiles : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qv_hiscore_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The file layer may have been set up on this directory, so it is reset before the
        // directory goes.
        FileLayer_Reset();
        fs::remove_all(dir);
    }
};

TEST_F(HighScoreFiles, WriteAndLoadByPathRoundTrip) {
    Highscore_Clear();
    HighScore_Add("ann", 30);
    HighScore_Add("bob", 40);
    // "deeper" does not exist yet, so the write has to create the missing directory itself.
    const fs::path file = dir / "deeper" / "hiscore.dat";
    ASSERT_TRUE(HighScore_WriteFile(file.string()));
    EXPECT_FALSE(HighScore_IsChanged());
    Highscore_Clear();
    ASSERT_TRUE(HighScore_LoadFile(file.string()));
    EXPECT_EQ(HighScore_GetName(1), "bob");
    EXPECT_EQ(HighScore_GetName(2), "ann");
    EXPECT_EQ(HighScore_GetValue(2), 30);
    // The loaded table encodes to the same size as the file, so the file holds the image and
    // nothing more.
    EXPECT_EQ(fs::file_size(file), HighScore_Encode().size());
}

// Shutdown saves "hiscore.dat" in the save area only after a change.
TEST_F(HighScoreFiles, SaveWritesToTheSaveAreaOnlyWhenChanged) {
    // Must come before FileLayer_Init, so that the save area lies under the test directory and not
    // in the user's own data directory.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the file layer is given its path.
    std::ofstream(dir / "game.win") << "x";
    ASSERT_TRUE(FileLayer_Init((dir / "game.win").string(), "hiscore_project", false));
    const fs::path saved = dir / "hiscore_project" / "hiscore.dat";

    HighScore_Load(); // no file yet: the table stays as it is and is unchanged
    Highscore_Clear();
    HighScore_Save();
    EXPECT_FALSE(fs::exists(saved)) << "a clear alone is not saved";

    HighScore_Add("winner", 12345);
    HighScore_Save();
    ASSERT_TRUE(fs::exists(saved));

    // With the file gone, a second save would reveal itself by creating it again; the first save
    // has already cleared the changed flag.
    fs::remove(saved);
    HighScore_Save();
    EXPECT_FALSE(fs::exists(saved)) << "saved again without a change";

    Highscore_Clear();
    HighScore_Add("again", 5);
    HighScore_Save();
    // Empties the table in memory so that "again" can only come from the saved file.
    Highscore_Clear();
    HighScore_Load();
    EXPECT_EQ(HighScore_GetName(1), "again");
    EXPECT_EQ(HighScore_GetValue(1), 5);
    unsetenv("XDG_DATA_HOME");
}

} // namespace
