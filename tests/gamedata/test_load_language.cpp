// The LANG chunk written by the tool and read back: entries and texts, a language without a text for an entry,
// the choice of a language by name and region, empty tables, and damaged chunks refused with a reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gamedata/GameData.h"
#include "gamedata/Language.h"
#include "gamewriter/GameWriter.h"
#include "../GameFileBytes.h"

using namespace gamefile;

namespace {

class LanguageTest : public ::testing::Test {
protected:
    gamefile::QuietLoading quietLoading_;
    void TearDown() override { GameData_Free(); }
    static uint32_t Lang(const std::vector<uint8_t>& f) {
        for (size_t pos = 8; pos + 8 <= f.size();) {
            uint32_t s;
            std::memcpy(&s, f.data() + pos + 4, 4);
            if (std::memcmp(f.data() + pos, "LANG", 4) == 0) return uint32_t(pos + 8);
            pos += 8 + s;
        }
        return 0;
    }
    static std::string Current() {
        std::string name, region;
        if (!Language_GetCurrent(&name, &region)) return "<none>";
        return name + "/" + region;
    }
};

const char* kGame = R"(
game "Languages"
language English ""
  greeting "Hello"
  farewell "Bye"
end
language English "GB"
  greeting "Good day"
end
language French "FR"
  farewell "Au revoir"
  greeting "Bonjour"
end
language English "US"
  greeting "Hi"
end
)";

TEST_F(LanguageTest, TextsAndEntriesAreRead) {
    ASSERT_EQ(Load(Build(kGame)), "");
    const LanguageTable& t = Language_Table();
    ASSERT_EQ(t.entryNames.size(), 2u);
    EXPECT_STREQ(t.entryNames[0], "greeting");
    EXPECT_STREQ(t.entryNames[1], "farewell");
    ASSERT_EQ(t.languages.size(), 4u);
    EXPECT_STREQ(t.languages[2].texts[0], "Bonjour"); // by entry, whatever the order in the language
    EXPECT_STREQ(t.languages[2].texts[1], "Au revoir");
    EXPECT_EQ(t.languages[1].texts[1], nullptr); // GB gives no farewell
    EXPECT_EQ(t.current, 0);
    EXPECT_EQ(Current(), "English/");
}

TEST_F(LanguageTest, ChoosingALanguage) {
    ASSERT_EQ(Load(Build(kGame)), "");
    const struct {
        const char* name;
        const char* region;
        const char* chosen;
    } cases[] = {
        {"French", "FR", "French/FR"}, {"English", "US", "English/US"}, // an exact match wins over the fallback
        {"English", "AU", "English/"}, // the match with an empty region is the fallback
        {"French", "BE", "French/FR"}, // the only name match
        {"German", "DE", "English/"},  // no name match: language 0
        {"english", "GB", "English/"}, // names compare case by case
    };
    for (const auto& c : cases) {
        Language_Set("French", "FR"); // start elsewhere each time
        Language_Set(c.name, c.region);
        EXPECT_EQ(Current(), c.chosen) << c.name << " " << c.region;
    }
    Language_Set("French", "FR");
    Language_Set(nullptr, "FR"); // nothing changes
    EXPECT_EQ(Current(), "French/FR");
}

TEST_F(LanguageTest, FallbackPrefersALaterEmptyRegion) {
    ASSERT_EQ(Load(Build(R"(
game "Fallback"
language Spanish "MX"
  a "uno"
end
language Spanish ""
  a "one"
end
language Spanish "ES"
  a "un"
end
)")),
              "");
    Language_Set("Spanish", "AR");
    EXPECT_EQ(Current(), "Spanish/");
}

TEST_F(LanguageTest, EmptyAndDamagedTables) {
    // No language: an empty table, and nothing to choose.
    ASSERT_EQ(Load(Build("game \"None\"\n")), "");
    EXPECT_EQ(Language_Table().current, -1);
    Language_Set("English", "");
    EXPECT_EQ(Current(), "<none>");
    GameData_Free();

    std::vector<uint8_t> good = Build(kGame);
    const uint32_t lang = Lang(good);
    ASSERT_NE(lang, 0u);
    // A language count of 0 gives an empty table.
    std::vector<uint8_t> empty = good;
    SetU32(empty, lang + 4, 0);
    ASSERT_EQ(Load(empty), "");
    EXPECT_TRUE(Language_Table().languages.empty());
    GameData_Free();
    // Counts beyond the chunk, and a text reference outside the file.
    std::vector<uint8_t> big = good;
    SetU32(big, lang + 8, 5000);
    EXPECT_NE(Load(big).find("LANG: 4 languages of 5000 texts need"), std::string::npos) << Load(big);
    GameData_Free();
    std::vector<uint8_t> outside = good;
    SetU32(outside, lang + 12, uint32_t(outside.size()) + 7);
    const std::string error = Load(outside);
    EXPECT_NE(error.find("LANG: LANG entry name: string offset"), std::string::npos) << error;
}

} // namespace
