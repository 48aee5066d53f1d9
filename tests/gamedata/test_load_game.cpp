// Loading a game built by the tool: the chunks, names, code objects, scripts and the patched bytecode.
#include "test_load_helpers.h"

#include "foundation/Console.h"
#include "foundation/Ini.h"
#include "gamedata/ChunkCode.h"
#include "gamedata/GameValidate.h"
#include "gamedata/Header.h"
#include "gamedata/Options.h"
#include "platform/FileSystem.h"
#include "value/VariableNames.h"
#include "vm/Code.h"
#include "vm/Constants.h"
#include "vm/Instruction.h"
#include "vm/Script.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace loadtest;

namespace {

// The instruction words of a loaded code block.
std::vector<uint32_t> Words(const CCode& c) {
    // m_size counts bytes, so it is divided by 4 to get words. The caller must have checked m_pVM
    // first. The indices used on the result are word positions, with an instruction's operand in a
    // word of its own.
    std::vector<uint32_t> w(size_t(c.m_pVM->m_size / 4));
    std::memcpy(w.data(), c.m_pVM->m_pBuffer, w.size() * 4);
    return w;
}

// Follows one built game from its header through names, lists and strings to the patched operands.
// The fixed word positions and code numbers below depend on the exact text of kGame, so a change
// there moves them.
TEST_F(LoaderTest, BuiltGameLoadsWithEveryNameInPlace) {
    std::vector<uint8_t> f = Build(kGame);
    ASSERT_TRUE(GameData_LoadFromMemory(f)) << GameData_LastError();

    EXPECT_EQ(g_GameHeader.projectName, "Loader Test");
    EXPECT_EQ(g_GameHeader.displayName, "Loader Test Game");
    EXPECT_TRUE(g_GameHeader.debuggerDisabled); // the tool writes "disabled" unless asked
    EXPECT_TRUE(g_GameHeader.newerCodeLayout);

    // Scripts by name; the empty slot is skipped.
    EXPECT_EQ(Script_Count(), 3);
    // Script_Find gives the plain slot number, while Script_FindAsset adds 100000: bye sits in
    // slot 2 and comes back as 100002. Script_GetName takes either form.
    EXPECT_EQ(Script_Find("qvl_Script_twice"), 0);
    EXPECT_EQ(Script_FindAsset("bye"), 100002);
    EXPECT_FALSE(Script_Exists(1));
    EXPECT_STREQ(Script_GetName(1), "<undefined>");
    EXPECT_STREQ(Script_GetName(100002), "bye");
    EXPECT_STREQ(Script_GetName(2), "bye");
    int idx = -1;
    ASSERT_TRUE(Code_Function_Find("qvl_Script_twice", &idx));
    // Scripts and built-ins share one range of function indices. Script slot 0 becomes 100000 + 0,
    // so it cannot be mistaken for built-in 0 below.
    EXPECT_EQ(idx, 100000);
    ASSERT_TRUE(Code_Function_Find("show_debug_message", &idx));
    EXPECT_EQ(idx, 0);

    // Global-initialisation and game-end lists.
    ASSERT_EQ(Game_GlobalInitList().size(), 1u);
    // The entry is a code number, not a script slot: code 0 is gml_init, as the checks on the code
    // objects show.
    EXPECT_EQ(Game_GlobalInitList()[0], 0);
    ASSERT_EQ(Game_GameEndList().size(), 1u);
    EXPECT_EQ(Game_GameEndList()[0], 2);

    // Strings.
    EXPECT_GE(Game_StringFind("hello"), 0);
    uint32_t len = 0;
    EXPECT_STREQ(Game_String(Game_StringFind("bye"), &len), "bye");
    // The length leaves out the terminator.
    EXPECT_EQ(len, 3u);

    // Code objects and the patched operands.
    CCode init(0, 0);
    // The words are read through m_pVM, so the test must stop here if the code was not found.
    ASSERT_NE(init.m_pVM, nullptr);
    EXPECT_STREQ(init.m_pName, "gml_init");
    std::vector<uint32_t> w = Words(init);
    int greeting = Code_Variable_FindSlotId("greeting");
    // Variable ids start at 100000, and the patched operands below must carry the same id that a
    // lookup by name gives.
    ASSERT_GE(greeting, 100000);
    EXPECT_EQ(w[3] & VM_VAR_ID_MASK, uint32_t(greeting));                   // pop.v.s global.greeting
    // Patching replaces only the id part of the operand. The top five bits say how the variable is
    // reached, and losing them would change the meaning of the instruction.
    EXPECT_EQ(w[3] & 0xF8000000u, VM_VAR_NO_INDEX | VM_VAR_SCOPE_IN_FIELD); // top bits kept
    EXPECT_EQ(w[13] & VM_VAR_ID_MASK, uint32_t(greeting));                  // push.v global.greeting
    EXPECT_EQ(w[10], 0u);                                                   // the calls' operands: built-in 0
    EXPECT_EQ(w[15], 0u);
    // The call of script slot 0 is patched to 100000, the same index that Code_Function_Find gave
    // for it.
    EXPECT_EQ(w[20], 100000u); // script 0
    int n = -1;
    // The id of a local is not looked up by name here; it is enough that both uses agree and that
    // it lies in the range from 100000.
    EXPECT_EQ(w[6] & VM_VAR_ID_MASK, w[8] & VM_VAR_ID_MASK); // both uses of local n carry one id
    n = int(w[6] & VM_VAR_ID_MASK);
    EXPECT_GE(n, 100000);
    CCode twice(1, 0);
    EXPECT_EQ(twice.m_args, 1);
    // A code number past the last one gives an object without bytecode and with an empty source
    // text, not a null one.
    CCode beyond(7, 0);
    EXPECT_EQ(beyond.m_pVM, nullptr);
    EXPECT_STREQ(beyond.m_pSourceText, "");

    // Preparation: scripts get their code objects; the global-initialisation code objects exist.
    ASSERT_TRUE(Script_Prepare());
    // Script slots have no code object to rely on until Script_Prepare has run, so these checks
    // must follow it.
    ASSERT_NE(Script_Get(0)->m_pCode, nullptr);
    EXPECT_STREQ(Script_Get(0)->m_pCode->m_pName, "twice");
    ASSERT_EQ(Script_GlobalInitCode().size(), 1u);
    EXPECT_STREQ(Script_GlobalInitCode()[0]->m_pName, "gml_init");
    Script_Free();
}

TEST_F(LoaderTest, ProcessChunkLinesInFileOrder) {
    std::vector<uint8_t> f = Build(kGame);
    char path[] = "/tmp/qv_load_logXXXXXX";
    // mkstemp creates the file and opens it. Only the name is needed, since the console is given
    // the path, so the descriptor is closed at once.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    Console_SetDebugLogFile(path);
    bool ok = GameData_LoadFromMemory(f);
    // The log is detached before the result is checked, because a failed ASSERT leaves the test
    // and would keep later output going to this file.
    Console_SetDebugLogFile(nullptr);
    ASSERT_TRUE(ok) << GameData_LastError();
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The text is already in memory, so the file is removed before the checks that may end the
    // test early.
    std::remove(path);
    std::string log = ss.str();
    std::vector<std::string> tags = {"GEN8", "OPTN", "STRG", "CODE", "VARI", "SCPT", "FUNC", "GLOB", "QVEN"};
    size_t at = 0;
    for (const std::string& t : tags) {
        uint32_t size = 0;
        ASSERT_NE(FindChunk(f, t.c_str(), &size), 0u);
        std::string line = "Process Chunk: " + t + "   " + std::to_string(size) + "\n";
        // Each search starts where the last line was found, so a chunk logged too early is missed
        // and the test fails. The size in the line must also match the one in the file.
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << log;
        at = found;
    }
    EXPECT_NE(log.find("LoadGameData()\n"), std::string::npos);
    // If VARI_Load were missing, find would give npos, the largest value, and the comparison would
    // fail as it should. The loop above has already shown that a Process Chunk line exists.
    EXPECT_LT(log.find("VARI_Load()\n"), log.find("Process Chunk")); // the pre-pass comes first
}

TEST_F(LoaderTest, OptionsConstantsAndSettings) {
    ASSERT_TRUE(GameData_LoadFromMemory(Build(kGame))) << GameData_LastError();
    // The two settings are consumed; the other pairs become the game's constants.
    ASSERT_EQ(g_Options.constantNames.size(), 2u);
    EXPECT_EQ(g_Options.constantNames[0], "MAX_LIVES");
    EXPECT_EQ(g_Options.constantNames[1], "VersionMajor");
    EXPECT_EQ(g_Options.versionMajor, 2);
    EXPECT_TRUE(g_Options.hasSleepMargin);
    EXPECT_EQ(g_Options.sleepMargin, 4);
    EXPECT_TRUE(g_Options.hasDrawColour);
    EXPECT_EQ(g_Options.drawColour, 0xFF0000u);
    EXPECT_TRUE(g_Options.flag[OPT_SHOWCURSOR]);
    // The constant table is rebuilt from nothing, and the names are set before
    // Code_Constant_Prepare so that they are part of what it prepares. The lookups come after
    // that.
    Code_Constant_Free();
    Code_Constant_Init(false, false);
    Code_Constant_SetGameConstants(g_Options.constantNames);
    ASSERT_TRUE(Code_Constant_Prepare());
    EXPECT_NE(Code_Constant_Find("MAX_LIVES"), nullptr);
    // The two settings must not turn up as constants a script could name; their values were moved
    // into g_Options.
    EXPECT_EQ(Code_Constant_Find("@@SleepMargin"), nullptr);
    EXPECT_EQ(Code_Constant_Find("@@DrawColour"), nullptr);
    Code_Constant_Free();
    // Clears the names as well, so that the next test does not start with this game's constants.
    Code_Constant_SetGameConstants({});
}

TEST_F(LoaderTest, UnknownFunctionNameFailsTheLoadNamingIt) {
    std::string text = std::string(kGame) + "code extra\n  call.i no_such_function 0\n  popz.v\nend\n";
    std::vector<uint8_t> f = Build(text);
    EXPECT_FALSE(GameData_LoadFromMemory(f));
    // The message is compared whole, so it must hold the name of the function and nothing more.
    EXPECT_EQ(GameData_LastError(), "Unable to find function no_such_function");
}

// Local indices are numbered across the game: a code's declared count must reach past the highest one it uses.
TEST_F(LoaderTest, ADeclaredLocalCountBelowTheLocalsUsedIsRefusedByTheTool) {
    const std::string head =
        "game \"g\"\ncode other locals 2\n  push.d 5\n  conv.d.v\n  pop.v.v local.x\n  push.d 6\n  conv.d.v\n"
        "  pop.v.v local.y\n  exit.i\nend\n";
    const std::string body = "\n  push.d 1\n  conv.d.v\n  pop.v.v local.a\n  push.d 2\n  conv.d.v\n  pop.v.v local.b\n"
                             "  exit.i\nend\n";
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(GameWriter_BuildFromText(head + "code main locals 3" + body, &out, &error));
    EXPECT_NE(error.find("line 11: code 'main' declares 3 locals but uses local 'b' at index 3"), std::string::npos)
        << error;
    // A count of 4 just reaches past index 3. With no count given the tool works out one that is
    // large enough.
    for (const char* count : {" locals 4", ""}) {
        error.clear();
        EXPECT_TRUE(GameWriter_BuildFromText(head + "code main" + count + body, &out, &error))
            << count << ": " << error;
        EXPECT_TRUE(GameData_LoadFromMemory(out)) << count;
    }
}

// A local named by its id (local.#N) is the cell N - 100000 of the code's locals: the tool refuses one outside them,
// naming the line and the local, unless the file is written unchecked (a test game broken on purpose).
TEST_F(LoaderTest, ALocalNamedByItsIdOutsideTheCodesLocalsIsRefusedByTheTool) {
    struct Case {
        const char* count; // the code's declared count ("" for none: the game's named locals, here x and y)
        const char* use;   // the instruction on line 5 of the file
        const char* error; // "" when the file is built
    };
    const Case cases[] = {
        {" locals 2", "push.l.v local.#100001", ""},
        {" locals 2", "push.v local.#100000", ""},
        {"", "pop.v.v local.#100001", ""},
        {" locals 2", "push.l.v local.#100002",
         "line 5: code 'main' names local #100002 by its id, cell 2, past its 2 locals: declare 3 or more"},
        {" locals 2", "pop.v.v local.#100005",
         "line 5: code 'main' names local #100005 by its id, cell 5, past its 2 locals: declare 6 or more"},
        {"", "push.v local.#100002",
         "line 5: code 'main' names local #100002 by its id, cell 2, past its 2 locals: declare 3 or more"},
        {" locals 2", "push.l.v local.#5", "line 5: code 'main' names local #5 by its id: local ids start at 100000"},
    };
    // With two locals the cells are 0 and 1, so #100001 is the last id accepted. #100002 is cell 2
    // and needs a count of 3. An id below 100000 has no cell at all and gets a message of its own.
    for (const Case& c : cases) {
        // A store needs a value below it, a read leaves one: both are followed by what keeps the stack even.
        const bool store = std::string(c.use).rfind("pop", 0) == 0;
        const std::string text = std::string("game \"g\"\ncode main") + c.count + "\n" +
                                 (store ? "  push.d 1\n  conv.d.v\n" : "  push.d 1\n  popz.d\n") + "  " + c.use + "\n" +
                                 (store ? "" : "  popz.v\n") +
                                 "  push.d 2\n  pop.v.d local.x\n  push.d 3\n  pop.v.d local.y\n  exit.i\nend\n";
        std::vector<uint8_t> out;
        std::string error;
        const bool built = GameWriter_BuildFromText(text, &out, &error);
        if (*c.error) {
            EXPECT_FALSE(built) << c.use;
            EXPECT_EQ(error, c.error) << c.use;
            // Unchecked, the file is written as it is asked for.
            error.clear();
            // The last argument turns the check off. Such a file is only built here and not
            // loaded, since its local lies outside the code's cells.
            EXPECT_TRUE(GameWriter_BuildFromText(text, &out, &error, false)) << c.use << ": " << error;
        } else {
            EXPECT_TRUE(built) << c.count << " " << c.use << ": " << error;
            EXPECT_TRUE(GameData_LoadFromMemory(out)) << c.use;
        }
    }
}

// FindChunk gives the offset of the payload, so f[gen8] is the first byte of the header's data: 0
// with "debug on" and 1 without it, where 1 means the debugger is disabled.
TEST_F(LoaderTest, DebugByteOnlyWhenAsked) {
    std::vector<uint8_t> f = Build(std::string(kGame) + "debug on\n");
    uint32_t gen8 = FindChunk(f, "GEN8");
    EXPECT_EQ(f[gen8], 0);
    ASSERT_TRUE(GameData_LoadFromMemory(f));
    EXPECT_FALSE(g_GameHeader.debuggerDisabled);
    std::vector<uint8_t> g = Build(kGame);
    EXPECT_EQ(g[FindChunk(g, "GEN8")], 1);
}

// The opcode is the top byte of the word. Old comparisons each had an opcode of their own; they
// become 0x15 with the kind in the second byte from the top of the low half, so 0x13 is 19, and 19
// - 16 = 3 gives 0x15000300. Opcodes 0 and 31 stay as they are.
TEST_F(LoaderTest, OlderOpcodesAreTranslated) {
    struct Case {
        uint32_t in, out;
    } cases[] = {
        {0x13000000u, 0x15000300u}, // old 19: comparison kind 3
        {0x11000000u, 0x15000100u}, // old 17: kind 1
        {0x16000000u, 0x15000600u}, // old 22: kind 6
        {0x05000000u, 0x09000000u}, // 1-16: +4
        {0x1D000000u, 0x1C000000u}, // 23-30: -1
        {0x1F000000u, 0x1F000000u}, {0x00000000u, 0x00000000u},
    };
    for (const Case& c : cases) {
        uint8_t b[4];
        std::memcpy(b, &c.in, 4);
        // The words are changed in place and the length is in bytes, so 4 means one instruction.
        Code_TranslateOldOpcodes(b, 4);
        uint32_t w;
        std::memcpy(&w, b, 4);
        EXPECT_EQ(w, c.out) << std::hex << c.in;
    }
}

TEST_F(LoaderTest, OptionsIniKeys) {
    struct Case {
        const char* ini;
        int sleep;
        bool landscape;
        const char* host;
        int port;
        bool wanted;
    } cases[] = {
        {"[Windows]\nSleepMargin=-5\n", 0, false, "", 0, false},
        {"[Windows]\nSleepMargin=7\n[DEFAULT]\nOrientLandscape=True\n", 7, true, "", 0, false},
        {"[DEFAULT]\nOrientLandscape=true\n", 10, false, "", 0, false},
        {"[DEFAULT]\ndebugIP=10.0.0.2:6510\n", 10, false, "10.0.0.2", 6510, true},
        {"[DEFAULT]\ndebugIP=myhost\n", 10, false, "myhost", 0, false},
    };
    for (const Case& c : cases) {
        // Options_ReadIni leaves alone what the text does not mention, so each case starts from
        // the defaults, among them a sleep margin of 10. Without this a value from the case before
        // would show through.
        g_Options = GameOptions();
        IniFile ini;
        IniFile_FromString(ini, c.ini);
        Options_ReadIni(&ini);
        // A negative margin becomes 0, so -5 gives 0 while 7 is kept.
        EXPECT_EQ(g_Options.sleepMargin, c.sleep) << c.ini;
        // The value is matched with its capital: True turns landscape on and true does not.
        EXPECT_EQ(g_Options.orientLandscape, c.landscape) << c.ini;
        EXPECT_EQ(g_Options.debugHost, c.host) << c.ini;
        EXPECT_EQ(g_Options.debugPort, c.port) << c.ini;
        // The debugger is wanted only when debugIP also names a port. With myhost alone the host
        // is kept, the port stays 0 and nothing is asked for.
        EXPECT_EQ(g_Options.debuggerWanted, c.wanted) << c.ini;
    }
    g_Options = GameOptions();
}

} // namespace

namespace {
// The reader is registered as a plain function and has no object to keep its count in, so the
// count lives here.
int g_AudioGroupReads = 0;
bool CountAudioGroups(const uint8_t*, uint32_t, const uint8_t*) {
    ++g_AudioGroupReads;
    return true;
}

TEST_F(LoaderTest, AudioGroupsAreReadOnlyWithTheAudioOption) {
    GameData_RegisterChunkReader("AGRP", CountAudioGroups);
    for (bool audio : {true, false}) {
        g_AudioGroupReads = 0;
        // The doubled backslashes pass the escapes on to the tool as text, and the tool turns them
        // into four zero bytes of payload. The chunk is in the file in both passes; only the
        // option differs.
        std::string text = std::string("game \"Audio\"\noption audio ") + (audio ? "on" : "off") +
                           "\nrawchunk AGRP \"\\x00\\x00\\x00\\x00\"\n";
        ASSERT_TRUE(GameData_LoadFromMemory(Build(text))) << GameData_LastError();
        EXPECT_EQ(g_AudioGroupReads, audio ? 1 : 0) << audio;
        // Puts scripts and game data back to empty, so that the second pass does not load on top
        // of the first.
        Script_Init();
        GameData_Free();
    }
    // The counting reader must not stay registered for the tests that run after this one.
    GameData_RegisterChunkReader("AGRP", nullptr);
}
} // namespace
