// Malformed game files: each is refused with one line naming the problem, never a crash or a silent success.
#include "test_load_helpers.h"

#include "gamedata/GameValidate.h"

#include <functional>

using namespace loadtest;

namespace {

// One way to break a well-formed game. The edit works in place on a copy of the good bytes and may
// also change their length, as the rows that push or resize do.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    const char* expect; // a part of the error line
};

// The CODE payload is a count followed by file offsets of the entries, so the word at +4 locates
// entry 0. The chunk must exist: FindChunk's 0 would make this read the container header instead.
uint32_t FirstCodeEntry(const std::vector<uint8_t>& f) { return U32(f, FindChunk(f, "CODE") + 4); }
// The word at entry + 12 is relative to its own position, not to the file or the entry, which is
// why entry + 12 is added back to it.
uint32_t CodeStart(const std::vector<uint8_t>& f, uint32_t entry) { return entry + 12 + U32(f, entry + 12); }

// Every row must be refused twice, by the validator and by the loader, with identical text.
TEST_F(LoaderTest, DamagedFilesAreRefusedWithTheirProblem) {
    // The undamaged game has to load first, otherwise a refusal below could come from the game
    // itself and not from the damage.
    const std::vector<uint8_t> good = Build(kGame);
    ASSERT_TRUE(GameData_LoadFromMemory(good)) << GameData_LastError();
    // FindChunk returns the payload, so a chunk's tag lies 8 bytes before it and its size 4
    // before. The first chunk's tag is at 8, hence its size at 12. Values are picked to cross one
    // limit: GLOB gets 3 because the game has code entries 0 to 2, and a code length of 4 cuts the
    // opening push.s, which needs 8 bytes, before its operand.
    const Damage cases[] = {
        {"wrong magic", [](auto& f) { f[0] = 'X'; }, "not \"FORM\""},
        {"container size", [](auto& f) { SetU32(f, 4, U32(f, 4) + 1); }, "container size"},
        {"one byte longer", [](auto& f) { f.push_back(0); }, "container size"},
        {"too short", [](auto& f) { f.resize(6); }, "too short"},
        {"chunk past the end", [](auto& f) { SetU32(f, 12, 0x7FFFFFFF); }, "runs past the end of the file"},
        {"unknown tag", [](auto& f) { std::memcpy(f.data() + FindChunk(f, "OPTN") - 8, "ZZZZ", 4); },
         "unknown chunk tag ZZZZ"},
        {"string count", [](auto& f) { SetU32(f, FindChunk(f, "STRG"), 0x10000000); }, "STRG: 268435456 entries"},
        {"string offset", [](auto& f) { SetU32(f, FindChunk(f, "STRG") + 4, 0xFFFFFF00u); }, "STRG string length"},
        {"string length", [](auto& f) { SetU32(f, U32(f, FindChunk(f, "STRG") + 4), 0x00FFFFFF); }, "STRG string 0"},
        {"project name", [](auto& f) { SetU32(f, FindChunk(f, "GEN8") + 40, 0); }, "project name is missing"},
        {"header string", [](auto& f) { SetU32(f, FindChunk(f, "GEN8") + 100, uint32_t(f.size()) + 5); },
         "display name"},
        {"room order", [](auto& f) { SetU32(f, FindChunk(f, "GEN8") + 128, 1000); }, "room order"},
        {"constant count", [](auto& f) { SetU32(f, FindChunk(f, "OPTN") + 60, 9999); }, "OPTN: 9999 constants"},
        {"code entry offset", [](auto& f) { SetU32(f, FindChunk(f, "CODE") + 4, uint32_t(f.size()) - 4); },
         "CODE entry 0 at offset"},
        {"code length", [](auto& f) { SetU32(f, FirstCodeEntry(f) + 4, 0x40000000); }, "lie outside the file"},
        {"code operand past its end", [](auto& f) { SetU32(f, FirstCodeEntry(f) + 4, 4); },
         "runs past the end of its code"},
        {"variable chain start", [](auto& f) { SetU32(f, FindChunk(f, "VARI") + 12 + 16, FindChunk(f, "GEN8")); },
         "VARI chain of"},
        {"variable chain link",
         [](auto& f) {
             // The first operand of gml_init's code names "greeting"; its link now jumps far outside.
             uint32_t op = CodeStart(f, FirstCodeEntry(f)) + 12;
             // The operand is at +12 because push.s fills 8 bytes and the pop's instruction word 4
             // more. The mask keeps the top five bits and replaces only the 27-bit link, here with
             // 117440512, far more than this small file holds.
             SetU32(f, op, (U32(f, op) & 0xF8000000u) | 0x07000000u);
         },
         "VARI chain of \"greeting\""},
        {"variable count",
         [](auto& f) {
             // VARI opens with three words, so its first entry starts at +12. Within an entry the
             // id is at +8, the use count at +12 and the chain start at +16.
             uint32_t e = FindChunk(f, "VARI") + 12;
             // Claims five more uses than the code has, so following the chain runs out of genuine
             // links before the count is reached.
             SetU32(f, e + 12, U32(f, e + 12) + 5);
         },
         "VARI chain of"},
        {"instance variable slots", [](auto& f) { SetU32(f, FindChunk(f, "VARI") + 4, 0x7FFFFFF0u); },
         "VARI: variable counts"},
        {"negative global count", [](auto& f) { SetU32(f, FindChunk(f, "VARI"), 0xFFFFFFFFu); },
         "VARI: variable counts (-1,"},
        {"variable id", [](auto& f) { SetU32(f, FindChunk(f, "VARI") + 12 + 8, 0x7FFFFFFEu); },
         "has id 2147483646, past the ids a variable can have"},
        {"function chain start", [](auto& f) { SetU32(f, FindChunk(f, "FUNC") + 12, 8); }, "FUNC chain of"},
        {"function count", [](auto& f) { SetU32(f, FindChunk(f, "FUNC") + 8, U32(f, FindChunk(f, "FUNC") + 8) + 1); },
         "already patched"},
        {"function entries", [](auto& f) { SetU32(f, FindChunk(f, "FUNC"), 5000); }, "FUNC: 5000"},
        {"script code index", [](auto& f) { SetU32(f, U32(f, FindChunk(f, "SCPT") + 4) + 4, 77); },
         "names code entry 77"},
        {"script entry", [](auto& f) { SetU32(f, FindChunk(f, "SCPT") + 4, 0xFFFFFFF0u); }, "SCPT entry 0"},
        {"global list", [](auto& f) { SetU32(f, FindChunk(f, "GLOB") + 4, 3); }, "GLOB entry 0 names code entry 3"},
        {"game-end count", [](auto& f) { SetU32(f, FindChunk(f, "QVEN"), 2); }, "QVEN: 2 entries"},
    };
    for (const Damage& d : cases) {
        // A fresh copy for each row keeps damages from adding up, so the message can only come
        // from this row's edit.
        std::vector<uint8_t> f = good;
        d.apply(f);
        std::string problem;
        EXPECT_FALSE(GameData_Validate(f.data(), uint32_t(f.size()), &problem)) << d.name;
        EXPECT_NE(problem.find(d.expect), std::string::npos) << d.name << ": " << problem;
        EXPECT_EQ(problem.find('\n'), std::string::npos) << d.name; // one line
        EXPECT_FALSE(GameData_LoadFromMemory(f)) << d.name;
        // Comparing the whole text, not just the expected part, catches the loader and the
        // validator drifting apart.
        EXPECT_EQ(GameData_LastError(), problem) << d.name;
    }
}

TEST_F(LoaderTest, ASecondChunkOfOneTagIsRefusedAnEmptyOneIsNot) {
    // A second, non-empty OPTN: the reader would read it over the checked first one.
    std::vector<uint8_t> out;
    std::string error;
    // kGame's constants already give the file an OPTN chunk, so this raw one is the second. The
    // doubled backslashes leave the \x escapes for the description parser, which turns them into a
    // four-byte payload.
    const std::string twice = std::string(kGame) + "rawchunk OPTN \"\\x01\\x00\\x00\\x00\"\n";
    EXPECT_FALSE(GameWriter_BuildFromText(twice, &out, &error));
    EXPECT_NE(error.find("a second OPTN chunk (the first is at offset"), std::string::npos) << error;
    // With validation off the tool writes the file anyway, which is the only way here to get such
    // bytes in front of the loader.
    ASSERT_TRUE(GameWriter_BuildFromText(twice, &out, &error, false));
    EXPECT_FALSE(GameData_LoadFromMemory(out));
    EXPECT_NE(GameData_LastError().find("a second OPTN chunk"), std::string::npos) << GameData_LastError();
    // An empty chunk of a known tag is passed over wherever it stands.
    ASSERT_TRUE(GameWriter_BuildFromText(std::string(kGame) + "chunk OPTN\nchunk CODE\n", &out, &error)) << error;
    // Same order as TearDown: scripts are reset before the game data is released, so the next load
    // starts clean.
    Script_Init();
    GameData_Free();
    EXPECT_TRUE(GameData_LoadFromMemory(out)) << GameData_LastError();
}

TEST_F(LoaderTest, ToolRefusesToWriteWhatTheLoaderRefuses) {
    std::vector<uint8_t> out;
    std::string error;
    // The validate argument is left at its default, so the finished bytes are checked before the
    // build counts as a success.
    EXPECT_FALSE(GameWriter_BuildFromText(std::string(kGame) + "chunk ABCD\n", &out, &error));
    EXPECT_NE(error.find("unknown chunk tag ABCD"), std::string::npos) << error;
    // Unchecked, the same file is written, and the loader refuses it with the same words.
    ASSERT_TRUE(GameWriter_BuildFromText(std::string(kGame) + "chunk ABCD\n", &out, &error, false));
    EXPECT_FALSE(GameData_LoadFromMemory(out));
    EXPECT_NE(GameData_LastError().find("unknown chunk tag ABCD"), std::string::npos);
}

TEST_F(LoaderTest, DescriptionMistakesNameTheirLine) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"display \"x\"\n", "needs a 'game"},
        {"game \"g\"\nfrobnicate 1\n", "line 2: unknown directive 'frobnicate'"},
        {"game \"g\"\ncode c\n  push.i 1\n", "line 2: 'code' block without 'end'"},
        {"game \"g\"\ncode c\n  push.i 1\n  bogus.i\nend\n", "line 4: in code 'c': unknown instruction"},
        {"game \"g\"\nscript s nothere\n", "unknown code 'nothere'"},
        {"game \"g\"\nversion 256\n", "line 2: header versions run from 1 to 255"},
        {"game \"g\"\noption loud on\n", "unknown option 'loud'"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_FALSE(GameWriter_BuildFromText(c.text, &out, &error)) << c.text;
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.text << " -> " << error;
    }
}

// Every shorter file with a container size that matches it: refused or loaded, never read outside.
TEST_F(LoaderTest, TruncatedFilesNeverReadOutside) {
    const std::vector<uint8_t> good = Build(kGame);
    // Starts at the empty file and stops one byte short of the complete one.
    for (size_t len = 0; len < good.size(); ++len) {
        std::vector<uint8_t> f(good.begin(), good.begin() + long(len));
        // The container size counts the bytes after the 8-byte header. Without this rewrite the
        // size check would refuse every cut and the deeper checks would go untested. Below 8 bytes
        // the field is not fully there, and writing it would overrun the vector.
        if (len >= 8) SetU32(f, 4, uint32_t(len - 8));
        std::string problem;
        const bool valid = GameData_Validate(f.data(), uint32_t(f.size()), &problem);
        const bool loaded = GameData_LoadFromMemory(f);
        // A cut may still leave a valid file, so neither outcome is demanded. What must hold is
        // that a file the validator refuses is never loaded and gives the same reason; one it
        // accepts may still fail to load, but not silently.
        if (!valid) {
            EXPECT_FALSE(problem.empty()) << len;
            EXPECT_FALSE(loaded) << len;
            EXPECT_EQ(GameData_LastError(), problem) << len;
        } else if (!loaded) {
            EXPECT_FALSE(GameData_LastError().empty()) << len;
        }
    }
}

// Every byte of the file flipped in turn: whatever is refused is refused with a reason.
TEST_F(LoaderTest, CorruptedBytesNeverCrashTheLoader) {
    const std::vector<uint8_t> good = Build(kGame);
    int refused = 0;
    for (size_t i = 0; i < good.size(); ++i) {
        std::vector<uint8_t> f = good;
        // XOR with a nonzero value changes every byte whatever it held: 0x00 becomes 0xA5 and 0xFF
        // becomes 0x5A.
        f[i] ^= 0xA5;
        // A successful load is no failure here, since some bytes, such as the letters of a text,
        // can change without making the file malformed.
        if (!GameData_LoadFromMemory(f)) {
            ++refused;
            EXPECT_FALSE(GameData_LastError().empty()) << i;
        }
    }
    // Keeps the test from passing emptily: if nothing were refused, the check for a reason would
    // never have run.
    EXPECT_GT(refused, 0);
}

} // namespace
