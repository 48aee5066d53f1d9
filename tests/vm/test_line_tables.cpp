// Line tables: from a code offset to a debug entry, from a source offset to a line and its text.
#include <gtest/gtest.h>

#include "vm/Code.h"
#include "vm/LineTable.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Debug information as the side file holds it: 8-byte {code offset, source offset} entries.
std::vector<uint8_t> Entries(const std::vector<std::pair<uint32_t, uint32_t>>& pairs, size_t misalign = 0) {
    std::vector<uint8_t> bytes(misalign);
    for (auto [code, source] : pairs) {
        uint8_t e[8];
        std::memcpy(e, &code, 4);
        std::memcpy(e + 4, &source, 4);
        bytes.insert(bytes.end(), e, e + 8);
    }
    return bytes;
}

class LineTables : public ::testing::Test {
protected:
    void TearDown() override { Debug_FreeLineTables(); }
};

TEST_F(LineTables, DebugEntryInForceAtACodeOffset) {
    // Misaligned on purpose: the entries are read in place from the side file.
    std::vector<uint8_t> raw = Entries({{0, 0}, {8, 5}, {20, 11}, {40, 30}}, 1);
    VMBuffer info;
    info.m_pBuffer = raw.data() + 1;
    info.m_size = int32_t(raw.size() - 1);
    struct Case {
        uint32_t offset;
        bool found;
        uint32_t code, source;
    } cases[] = {{0, true, 0, 0},    {4, true, 0, 0},    {8, true, 8, 5},    {19, true, 8, 5},
                 {20, true, 20, 11}, {39, true, 20, 11}, {40, true, 40, 30}, {9999, true, 40, 30}};
    for (const Case& c : cases) {
        DebugInfoEntry e;
        ASSERT_EQ(DebugInfo_Find(&info, c.offset, &e), c.found) << c.offset;
        EXPECT_EQ(e.codeOffset, c.code) << c.offset;
        EXPECT_EQ(e.sourceOffset, c.source) << c.offset;
    }
    info.m_pBuffer = nullptr; // not owned

    // The first entry beyond the offset, no information, or less than one entry: nothing found.
    std::vector<uint8_t> late = Entries({{12, 0}, {16, 4}});
    DebugInfoEntry e;
    EXPECT_FALSE(DebugInfo_FindIn(late.data(), uint32_t(late.size()), 11, &e));
    EXPECT_TRUE(DebugInfo_FindIn(late.data(), uint32_t(late.size()), 12, &e));
    EXPECT_FALSE(DebugInfo_FindIn(late.data(), 7, 100, &e));
    EXPECT_FALSE(DebugInfo_Find(nullptr, 0, &e));
}

TEST_F(LineTables, LinesOfATextAndOffsetsPastTheEnd) {
    const char* one = "x = 1;";
    DebugInfoEntry e{0, 0};
    for (uint32_t off = 0; off < 6; ++off) {
        e.sourceOffset = off;
        EXPECT_EQ(Debug_GetLineFromOffset(&e, one), 1) << off;
    }
    e.sourceOffset = 6;
    EXPECT_EQ(Debug_GetLineFromOffset(&e, one), -1);

    const char* text = "a\nbb\n\nccc\n";
    // Lines start at 0, 2, 5, 6 and 10 (an empty last line).
    struct Case {
        uint32_t off;
        int line;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 2}, {5, 3}, {6, 4}, {9, 4}, {10, -1}, {500, -1}};
    for (const Case& c : cases) {
        e.sourceOffset = c.off;
        EXPECT_EQ(Debug_GetLineFromOffset(&e, text), c.line) << c.off;
    }
    const LineTable* t = Debug_GetLineTable(text);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->lineCount, 5);
    EXPECT_EQ(t->length, 10u);
    EXPECT_EQ(t->entries[5].offset, 10u); // the sentinel
    EXPECT_EQ(Debug_GetLineFromOffset(nullptr, text), -1);
    EXPECT_EQ(Debug_GetLineFromOffset(&e, nullptr), -1);
}

TEST_F(LineTables, LineDirectivesRenumberAndNameTheFile) {
    const char* text = "one\n"
                       "two\n"
                       "three\n"
                       " #line a.txt 10\n"
                       "five\n"
                       "#line b.txt 99\n"
                       "seven\n";
    LineTable t;
    Debug_BuildLineTable(&t, text);
    ASSERT_EQ(t.lineCount, 8);
    const int expectLine[] = {1, 2, 3, 10, 11, 12, 13};
    const char* expectFile[] = {nullptr, nullptr, nullptr, "a.txt", "a.txt", "a.txt", "a.txt"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(int(t.entries[i].line), expectLine[i]) << i;
        if (expectFile[i]) {
            ASSERT_NE(t.entries[i].file, nullptr) << i;
            EXPECT_STREQ(t.entries[i].file, expectFile[i]) << i;
        } else {
            EXPECT_EQ(t.entries[i].file, nullptr) << i;
        }
    }
    Debug_FreeLineTable(&t);
    EXPECT_EQ(t.entries, nullptr);

    // Through the cache, with the file name handed out.
    DebugInfoEntry e{0, uint32_t(std::strstr(text, "five") - text)};
    std::string file;
    EXPECT_EQ(Debug_GetLineFromOffset(&e, text, &file), 11);
    EXPECT_EQ(file, "a.txt");
    e.sourceOffset = 0;
    file = "kept";
    EXPECT_EQ(Debug_GetLineFromOffset(&e, text, &file), 1);
    EXPECT_EQ(file, "kept"); // no directive in force: left alone
}

TEST_F(LineTables, DirectivesCutShortStayInsideTheText) {
    // Too short to be a directive, no name or number, a name without a number, an empty name.
    struct Case {
        const char* text;
        int secondLine;
    } cases[] = {{"a\n #line", 2}, {"a\n #line \n", 0}, {"a\n #line f.txt\nz", 0}, {"a\n #line  7", 7}};
    for (const Case& c : cases) {
        LineTable t;
        Debug_BuildLineTable(&t, c.text);
        int newlines = 0;
        for (const char* p = c.text; *p; ++p) newlines += *p == '\n';
        ASSERT_EQ(t.lineCount, newlines + 1) << c.text;
        EXPECT_EQ(int(t.entries[1].line), c.secondLine) << c.text;
        EXPECT_EQ(t.entries[t.lineCount].offset, uint32_t(std::strlen(c.text))) << c.text;
        Debug_FreeLineTable(&t);
    }
}

TEST_F(LineTables, TablesAreBuiltOncePerTextAndForgottenTogether) {
    std::string a = "a\nb\n";
    std::string b = "c\nd\ne";
    const LineTable* ta = Debug_GetLineTable(a.c_str());
    EXPECT_EQ(Debug_GetLineTable(a.c_str()), ta);
    const LineTable* tb = Debug_GetLineTable(b.c_str());
    EXPECT_NE(ta, tb);
    EXPECT_EQ(tb->lineCount, 3);
    // Many texts: the cache grows past its first capacity and still finds each one.
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(std::string(size_t(i % 7), '\n') + "x");
    std::vector<const LineTable*> tables;
    for (const std::string& s : texts) tables.push_back(Debug_GetLineTable(s.c_str()));
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(Debug_GetLineTable(texts[i].c_str()), tables[i]);
        EXPECT_EQ(tables[i]->lineCount, int(i % 7) + 1);
    }
    Debug_FreeLineTables();
    // A new text at a reused address gets its own table after the cache is emptied.
    a = "only one line";
    EXPECT_EQ(Debug_GetLineTable(a.c_str())->lineCount, 1);
}

TEST_F(LineTables, SourceLineText) {
    const char* text = "first\nsecond line\nthird";
    DebugInfoEntry e{0, 0};
    EXPECT_STREQ(Debug_GetSourceLine(&e, text), "first");
    e.sourceOffset = 9;
    EXPECT_STREQ(Debug_GetSourceLine(&e, text), "second line");
    e.sourceOffset = 6; // the first byte of the line
    EXPECT_STREQ(Debug_GetSourceLine(&e, text), "second line");
    e.sourceOffset = 1000; // beyond the text: its last code point's line
    EXPECT_STREQ(Debug_GetSourceLine(&e, text), "third");
    EXPECT_STREQ(Debug_GetSourceLine(nullptr, text), "<unknown source line>");
    EXPECT_STREQ(Debug_GetSourceLine(&e, nullptr), "<unknown source line>");

    // Offsets count code points: "é" is one.
    const char* utf = "\xc3\xa9\xc3\xa9\nab";
    e.sourceOffset = 3; // past the two code points and the newline
    EXPECT_STREQ(Debug_GetSourceLine(&e, utf), "ab");

    // A long line is cut at 255 bytes without splitting a code point.
    std::string longLine = "x" + std::string(200, 'a');
    for (int i = 0; i < 40; ++i) longLine += "\xe2\x82\xac"; // three bytes each
    e.sourceOffset = 0;
    std::string got = Debug_GetSourceLine(&e, longLine.c_str());
    EXPECT_LE(got.size(), 255u);
    EXPECT_EQ(got.size(), 201u + 3u * 18u); // 255 - 201 = 54 bytes: 18 whole code points
}

} // namespace
