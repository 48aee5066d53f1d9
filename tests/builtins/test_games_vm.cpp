// Runs the code of the built-in test games (tests/games/builtins_*.txt) through the interpreter, in process, and
// compares what show_debug_message printed with the game's .expected file. The same games run end to end through
// qvtool and the runner in tests/games; this keeps them checked at the interpreter level as well.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "StringConstants.h"
#include "foundation/Console.h"
#include "net/Steam.h"
#include "vm/Assembler.h"
#include "vm/BuiltinFunction.h"
#include "vm/Code.h"
#include "vm/Script.h"
#include "vm/VM.h"
#include "vm/VMBuffer.h"

namespace {

TestStringConstants g_Strings;
std::string g_Printed;

void Capture(const char* text) { g_Printed += text; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The instructions of the game's "code main" block and its locals count.
bool MainCode(const std::string& game, std::string* body, int* locals) {
    std::istringstream in(game);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!inside && line.rfind("code main", 0) == 0) {
            inside = true;
            const size_t at = line.find("locals ");
            *locals = at == std::string::npos ? 0 : std::stoi(line.substr(at + 7));
            continue;
        }
        if (inside && line == "end") return true;
        if (inside) *body += line + "\n";
    }
    return false;
}

class BuiltinGames : public BuiltinTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Strings.Clear();
        g_Printed.clear();
        VM_Restart();
    }
    void TearDown() override {
        Console_SetCapture(nullptr);
        TestStringConstants::Forget();
        VM_Restart();
    }
};

TEST_P(BuiltinGames, PrintsTheExpectedLines) {
    const std::string base = std::string(QV_SOURCE_DIR) + "/tests/games/" + GetParam();
    std::string body;
    int locals = 0;
    ASSERT_TRUE(MainCode(ReadFile(base + ".txt"), &body, &locals)) << base;
    std::map<std::string, int> vars;
    AsmContext ctx;
    ctx.stringIndex = [](const std::string& s) { return g_Strings.IndexOf(s); };
    ctx.resolveVariable = [&vars](const std::string& n, int, int) {
        auto it = vars.emplace(n, 100000 + static_cast<int>(vars.size())).first;
        return it->second;
    };
    ctx.resolveFunction = [](const std::string& n) { return Function_FindBuiltin(n.c_str()); };
    AsmResult assembled;
    ASSERT_TRUE(Asm_Assemble(body, ctx, &assembled)) << assembled.error;

    CCode code(-1, 0);
    code.m_pVM = new VMBuffer();
    code.m_pVM->m_pBuffer = new uint8_t[assembled.bytes.size() + 4];
    std::memcpy(code.m_pVM->m_pBuffer, assembled.bytes.data(), assembled.bytes.size());
    code.m_pVM->m_ownsBuffer = true;
    code.m_pVM->m_size = static_cast<int32_t>(assembled.bytes.size());
    code.m_pName = GetParam();
    code.m_locals = locals;

    Console_SetCapture(Capture);
    RValue result = RValue_MakeUndefined();
    try {
        VM_Exec(&code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    } catch (const QBQVLException& e) {
        ADD_FAILURE() << "runtime error: " << e.Text();
    }
    // The runner's shutdown releases Steam (never started here, which it says) and frees the scripts, which says so
    // on the release console: the games' output ends there.
    Steam_Shutdown();
    Script_Free();
    Console_SetCapture(nullptr);
    RValue_Free(&result);
    EXPECT_EQ(g_Printed, ReadFile(base + ".expected"));
}

INSTANTIATE_TEST_SUITE_P(Families, BuiltinGames,
                         ::testing::Values("builtins_math", "builtins_random", "builtins_strings", "builtins_arrays",
                                           "builtins_types", "builtins_dates", "builtins_misc"));

} // namespace
