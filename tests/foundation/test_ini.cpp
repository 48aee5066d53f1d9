// Tests of IniFile: the lenient reader, the canonical CR LF writer, edits and the flush key.
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Ini.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string g_iniConsole;
void IniTest_Capture(const char* text) { g_iniConsole += text; }

// Reads the text and returns what a write of it gives.
std::string IniTest_RoundTrip(const char* text) {
    IniFile ini;
    IniFile_FromString(ini, text);
    return IniFile_Serialise(ini);
}

TEST(Ini, ReadsMixedLinesAndWritesThemReversed) {
    const char* text = "[a]\r\nx=1\r\ny = 'two words' ; c\r\n[b]\r\nz=\r\n";
    IniFile ini;
    IniFile_FromString(ini, text);
    EXPECT_STREQ(IniFile_ReadString(ini, "a", "x", "?"), "1");
    EXPECT_STREQ(IniFile_ReadString(ini, "a", "y", "?"), "two words");
    EXPECT_STREQ(IniFile_ReadString(ini, "b", "z", "?"), "?");
    ASSERT_NE(IniFile_FindSection(ini, "b"), nullptr);
    EXPECT_EQ(IniFile_FindSection(ini, "b")->keys, nullptr);
    const std::string expected = "[b]\r\n[a]\r\ny=\"two words\"\r\nx=\"1\"\r\n";
    EXPECT_EQ(IniFile_Serialise(ini), expected);
    EXPECT_EQ(IniFile_GetSize(ini), expected.size());
    EXPECT_FALSE(ini.IsDirty());
}

TEST(Ini, ValueForms) {
    struct Case {
        const char* text;
        const char* value; // of [s] k, or null when the key is absent
    } cases[] = {
        {"[s]\nk=v  ;comment\n", "v"},
        {"[s]\nk=v\t#comment\n", "v"},
        {"[s]\nk = spaced value \r\n", "spaced value"},
        {"[s]\nk=\"quoted ; kept\" trailing\n", "quoted ; kept"},
        {"[s]\nk='single \"inner\"'\n", "single \"inner\""},
        {"[s]\nk=\"unterminated\r\nx=1\n", "unterminated"},
        {"[s]\nk=\n", nullptr}, // nothing after "=" on its line: dropped
        {"[s]\nk= ;only a comment\nj=2\n", nullptr},
        {"[s]\nk=", ""}, // last line, no line end: an empty value
        {"[s]\r\nk=1", "1"},
        {"\xEF\xBB\xBF[s]\nk=bom", "bom"},
        {"junk before\nk=0\n[s]\nk=1\n", "1"}, // text before the first section is ignored
        {"[s]\n; comment\n# another\nk=1\n", "1"},
        {"[s]\r\n; comment\r\n# another\r\nk=1\r\n", "1"},
        {"[s]\nk=\"a\"b\"\n", "a"}, // a quote inside a quoted value ends it
        {"[S]\nk=1\n", nullptr},    // section names are case-sensitive
        {"[s]\nK=1\n", nullptr},    // and keys too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile ini;
        IniFile_FromString(ini, c.text);
        const char* v = IniFile_ReadString(ini, "s", "k", nullptr);
        if (c.value == nullptr) {
            EXPECT_EQ(v, nullptr);
        } else {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, c.value);
        }
    }
}

TEST(Ini, NumbersUseTheCLibraryConversions) {
    IniFile ini;
    IniFile_FromString(ini, "[n]\ni=42abc\nneg=-7\nr=2.5e1x\nbad=abc\n");
    EXPECT_EQ(IniFile_ReadInt(ini, "n", "i", -1), 42);
    EXPECT_EQ(IniFile_ReadInt(ini, "n", "neg", -1), -7);
    EXPECT_EQ(IniFile_ReadInt(ini, "n", "bad", -1), 0);
    EXPECT_EQ(IniFile_ReadInt(ini, "n", "missing", -1), -1);
    EXPECT_FLOAT_EQ(IniFile_ReadReal(ini, "n", "r", -1.0f), 25.0f);
    EXPECT_FLOAT_EQ(IniFile_ReadReal(ini, "none", "r", 1.5f), 1.5f);
}

// Values the plain double-quoted form cannot hold are written so that they read back as they were: one with double
// quotes only in single quotes, one with both quotes or line breaks with the escapes. Ordinary values keep the plain
// form, and the escapes stay on the key's line so that the keys after it read as before.
TEST(Ini, EveryValueReadsBackAsWritten) {
    struct Case {
        const char* value;
        const char* written; // the key line, without its CR LF
    } cases[] = {
        {"plain ; # kept", "k=\"plain ; # kept\""},
        {"", "k=\"\""},
        {"it's", "k=\"it's\""},
        {"say \"hi\" now", "k='say \"hi\" now'"},
        {"\"", "k='\"'"},
        {"both ' and \"", "k=\"both ' and \"\"\""},
        {"one\ntwo", "k=\"one\"\\n\"two\""},
        {"dos\r\nline\r\n", "k=\"dos\"\\r\\n\"line\"\\r\\n\"\""},
        {"\n", "k=\"\"\\n\"\""},
        {"\"\n\"", "k=\"\"\"\"\\n\"\"\"\""},
        {"a\\n\"b", "k='a\\n\"b'"},
        {"C:\\new\\\"x\"\n", "k=\"C:\\new\\\"\"x\"\"\"\\n\"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        IniFile ini;
        ASSERT_TRUE(IniFile_WriteString(ini, "s", "k", c.value));
        ASSERT_TRUE(IniFile_WriteString(ini, "s", "after", "1"));
        const std::string text = IniFile_Serialise(ini);
        EXPECT_EQ(text, std::string("[s]\r\nafter=\"1\"\r\n") + c.written + "\r\n");
        EXPECT_EQ(IniFile_GetSize(ini), text.size());
        IniFile back;
        IniFile_FromString(back, text.c_str());
        EXPECT_STREQ(IniFile_ReadString(back, "s", "k", nullptr), c.value);
        EXPECT_STREQ(IniFile_ReadString(back, "s", "after", nullptr), "1");
        // The escaped form stays on one line: a reader that stops at the first quote loses no other key.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    }
}

// What other writers produced keeps reading as before: text after a closing quote that is not one of the two
// escapes is still dropped, backslashes inside the value are plain characters.
TEST(Ini, TextAfterAClosingQuoteIsNoEscapeUnlessItIsOne) {
    struct Case {
        const char* text;
        const char* value;
    } cases[] = {
        {"[s]\nk=\"a\" \"b\"\n", "a"},
        {"[s]\nk=\"a\"\\n\n", "a"},      // an escape without the opening quote after it
        {"[s]\nk=\"a\"\\t\"b\"\n", "a"}, // not a line-break escape
        {"[s]\nk=\"C:\\new\\dir\"\n", "C:\\new\\dir"},
        {"[s]\nk='a''b'\n", "a"},    // single quotes have no escapes
        {"[s]\nk=\"a\"\"\n", "a\""}, // a doubled quote at the line end: the value runs to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile ini;
        IniFile_FromString(ini, c.text);
        const char* v = IniFile_ReadString(ini, "s", "k", nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_STREQ(v, c.value);
    }
}

TEST(Ini, EditsKeepNewestFirst) {
    IniFile ini;
    EXPECT_TRUE(IniFile_WriteString(ini, "one", "a", "1"));
    EXPECT_TRUE(IniFile_WriteString(ini, "one", "b", nullptr));
    EXPECT_TRUE(IniFile_WriteString(ini, "two", "c", "3"));
    EXPECT_TRUE(IniFile_WriteString(ini, "one", "a", "changed"));
    EXPECT_FALSE(IniFile_WriteString(ini, nullptr, "k", "v"));
    EXPECT_FALSE(IniFile_WriteString(ini, "s", nullptr, "v"));
    EXPECT_EQ(IniFile_Serialise(ini), "[two]\r\nc=\"3\"\r\n[one]\r\nb=\"\"\r\na=\"changed\"\r\n");

    EXPECT_TRUE(IniFile_DeleteKey(ini, "one", "b"));
    EXPECT_FALSE(IniFile_DeleteKey(ini, "one", "b"));
    EXPECT_FALSE(IniFile_DeleteKey(ini, "nope", "a"));
    EXPECT_TRUE(IniFile_DeleteSection(ini, "two"));
    EXPECT_FALSE(IniFile_DeleteSection(ini, "two"));
    EXPECT_EQ(IniFile_Serialise(ini), "[one]\r\na=\"changed\"\r\n");
}

TEST(Ini, DuplicatesKeepTheLastValueAcrossAWriteBack) {
    const char* text = "[s]\nk=first\nother=o\nk=second\n[t]\nx=1\n[s]\nk=third\nonly=here\n";
    IniFile ini;
    IniFile_FromString(ini, text);
    EXPECT_STREQ(IniFile_ReadString(ini, "s", "k", nullptr), "third");
    EXPECT_STREQ(IniFile_ReadString(ini, "s", "other", nullptr), "o");
    EXPECT_STREQ(IniFile_ReadString(ini, "s", "only", nullptr), "here");
    // Written back and read again: the same values, each key once.
    std::string once = IniFile_Serialise(ini);
    IniFile again;
    IniFile_FromString(again, once.c_str());
    EXPECT_STREQ(IniFile_ReadString(again, "s", "k", nullptr), "third");
    EXPECT_STREQ(IniFile_ReadString(again, "t", "x", nullptr), "1");
    EXPECT_EQ(once.find("first"), std::string::npos);
    EXPECT_EQ(once.find("second"), std::string::npos);
    // Each write-back reverses the order, so two of them give the same text again.
    EXPECT_EQ(IniTest_RoundTrip(IniTest_RoundTrip(once.c_str()).c_str()), once);
}

TEST(Ini, MalformedLinesAreReportedAndDoNotSwallowTheNextSection) {
    Console_SetCapture(IniTest_Capture);
    g_iniConsole.clear();
    IniFile ini;
    IniFile_FromString(ini, "[a]\nstray line\n[b]\nx=1\n[broken\ny=2\n");
    Console_SetCapture(nullptr);
    EXPECT_STREQ(IniFile_ReadString(ini, "b", "x", nullptr), "1");
    EXPECT_EQ(IniFile_FindSection(ini, "a")->keys, nullptr);
    // The keys after a broken header stay in the section before it.
    EXPECT_STREQ(IniFile_ReadString(ini, "b", "y", nullptr), "2");
    EXPECT_NE(g_iniConsole.find("stray line"), std::string::npos) << g_iniConsole;
    EXPECT_NE(g_iniConsole.find("[broken"), std::string::npos) << g_iniConsole;
}

TEST(Ini, TextWithoutSectionsIsEmpty) {
    for (const char* text : {"", "k=v\n", "[never closed", "; only comments\n"}) {
        SCOPED_TRACE(text);
        IniFile ini;
        IniFile_FromString(ini, text);
        EXPECT_EQ(ini.Sections(), nullptr);
        EXPECT_EQ(IniFile_Serialise(ini), "");
    }
}

// Any text, however broken, reads without fault; once written, the canonical form is stable:
// two more write-backs (each reversing the order) give the same text again.
TEST(Ini, RandomTextReachesAStableCanonicalForm) {
    const char alphabet[] = "[]=;#'\" \t\r\nabk";
    std::mt19937 rng(1234);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string text;
        int len = static_cast<int>(rng() % 120);
        for (int i = 0; i < len; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
        SCOPED_TRACE(text);
        std::string first = IniTest_RoundTrip(text.c_str());
        std::string second = IniTest_RoundTrip(first.c_str());
        EXPECT_EQ(IniTest_RoundTrip(IniTest_RoundTrip(second.c_str()).c_str()), second);
        IniFile ini;
        IniFile_FromString(ini, second.c_str());
        EXPECT_EQ(IniFile_GetSize(ini), second.size());
    }
}

// A save area in a temporary folder for the file-backed cases.
class IniFileTest : public ::testing::Test {
protected:
    fs::path root, oldCwd;
    std::string oldXdg;
    bool hadXdg = false;

    void SetUp() override {
        root = fs::temp_directory_path() / ("qv-ini-" + std::to_string(std::random_device{}()));
        fs::create_directories(root / "bundle");
        oldCwd = fs::current_path();
        fs::current_path(root / "bundle");
        if (const char* x = std::getenv("XDG_DATA_HOME")) {
            hadXdg = true;
            oldXdg = x;
        }
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        FileLayer_Reset();
        ASSERT_TRUE(FileLayer_Init((root / "bundle" / "data.win").string(), "IniGame", false));
    }
    void TearDown() override {
        FileLayer_Reset();
        fs::current_path(oldCwd);
        if (hadXdg)
            setenv("XDG_DATA_HOME", oldXdg.c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path SavePath(const char* name) const { return root / "xdg" / "IniGame" / name; }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(IniFileTest, FlushKeyWritesAtOnceAndStoresNothing) {
    IniFile ini("cfg/options.ini", true);
    EXPECT_EQ(ini.Sections(), nullptr); // missing file: empty
    IniFile_WriteString(ini, "game", "level", "3");
    EXPECT_FALSE(fs::exists(SavePath("cfg/options.ini")));
    EXPECT_TRUE(IniFile_WriteString(ini, "SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(Read(SavePath("cfg/options.ini")), "[game]\r\nlevel=\"3\"\r\n");
    EXPECT_EQ(IniFile_FindSection(ini, "SYSTEM_COMMAND"), nullptr);
    EXPECT_FALSE(ini.IsDirty());
    // Other keys of the command section store nothing either, and write nothing.
    EXPECT_TRUE(IniFile_WriteString(ini, "SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_EQ(IniFile_FindSection(ini, "SYSTEM_COMMAND"), nullptr);
}

TEST_F(IniFileTest, ReadsSaveAreaBeforeBundleAndWritesToTheSaveArea) {
    { std::ofstream(root / "bundle" / "s.ini", std::ios::binary) << "[w]\nfrom=bundle\n"; }
    {
        IniFile ini("s.ini", true);
        EXPECT_STREQ(IniFile_ReadString(ini, "w", "from", nullptr), "bundle");
        IniFile_WriteString(ini, "w", "from", "save");
        IniFile_Serialise(ini);
    }
    EXPECT_EQ(Read(root / "bundle" / "s.ini"), "[w]\nfrom=bundle\n");
    IniFile ini("s.ini", true);
    EXPECT_STREQ(IniFile_ReadString(ini, "w", "from", nullptr), "save");
    // Serialising a clean INI writes nothing.
    fs::remove(SavePath("s.ini"));
    IniFile_Serialise(ini);
    EXPECT_FALSE(fs::exists(SavePath("s.ini")));
}

} // namespace
