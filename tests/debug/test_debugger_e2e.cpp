// The debugger link end to end: the runner runs tests/games/debugger/debugger_link.txt (a game built for the
// debugger) and a small client drives it over loopback: login, the game description and the debug side file,
// breakpoints placed from the side file's line records, inspection of the halted game (position, instance variables,
// the call stack, watches), step into, out and over, an edited list element the game then prints, a conditional
// breakpoint, and resuming to the game's own end. A second game (debugger_dialog.txt), run with a display (Xvfb),
// has its surface and that surface's texture read back, then blocks its main loop in a modal dialog while the client
// goes on being answered. A third (debugger_watch.txt) is asked for watches between its frames, with no code running.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "../XvfbServer.h"
#include "DebugClient.h"
#include "debug/DebugLink.h"
#include "platform/Process.h"
#include "vm/Assembler.h"

namespace fs = std::filesystem;

namespace {

const std::string kRunner = std::string(QV_BINARY_DIR) + "/quarvelin";
const std::string kTool = std::string(QV_BINARY_DIR) + "/qvtool";
// The runner answers a frame-status request between two frames: on a loaded machine a frame (the first ones, which
// compile the driver's shaders, or one that saves and loads the game) can take longer than the client's usual wait.
constexpr int kSlowReplyMs = kDebugClientWaitMs;
// The waits for the runner's start, a pause, a value and the runner's end: in steps of 10 ms, up to a minute.
constexpr int kWaitSteps = 6000;

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void SkipValue(ReplyReader& r) {
    switch (r.U32() & 0xFFFFFF) {
    case 0:
    case 13:
    case 2:
    case 3:
    case 10: r.Skip(8); break;
    case 1: r.String(); break;
    case 6: r.Skip(12); break;
    case 7: r.Skip(4); break;
    default: break;
    }
}

void SkipInstanceRef(ReplyReader& r) {
    if (r.U32() == 0xFFFFFFFFu) SkipValue(r);
}

struct CodeRef {
    uint32_t index = 0xFFFFFFFF;
    uint64_t address = 0;
};

// What the test takes from the game description.
struct Description {
    CodeRef stepEvent; // objDbg's step event
    CodeRef innerScript;
    std::map<std::string, int32_t> variables; // script variable ids by name
};

Description ParseDescription(const std::vector<uint8_t>& reply) {
    Description d;
    ReplyReader r(reply);
    EXPECT_EQ(r.U32(), 0x5645525Fu);
    EXPECT_EQ(r.U32(), 13u);
    r.U32();
    EXPECT_EQ(r.U32(), 0x434F4445u);
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
        r.U32();
        r.String();
    }
    EXPECT_EQ(r.U32(), 0x4F424A5Fu);
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
        r.Skip(24);
        const std::string name = r.String();
        for (int type = 0; type < 15; ++type) {
            for (uint32_t k = r.U32(), e = 0; e < k && r.Ok(); ++e) {
                r.U32();
                CodeRef ref;
                ref.index = r.U32();
                ref.address = r.U64();
                r.String();
                if (name == "objDbg" && type == 3) d.stepEvent = ref;
            }
        }
    }
    EXPECT_EQ(r.U32(), 0x53435254u);
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
        CodeRef ref;
        ref.index = r.U32();
        if (ref.index != 0xFFFFFFFFu) {
            ref.address = r.U64();
            r.U64();
        }
        if (r.String() == "qvl_Script_inner") d.innerScript = ref;
    }
    EXPECT_EQ(r.U32(), 0x46554E43u);
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) r.String();
    for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
        const int32_t id = r.S32();
        d.variables[r.String()] = id;
    }
    EXPECT_TRUE(r.Ok());
    return d;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    if (at + 4 <= b.size()) memcpy(&v, &b[at], 4);
    return v;
}

// Code offset of each source line of a code index, from the side file's line records and source texts.
std::map<int, uint32_t> LineOffsets(const std::vector<uint8_t>& sideReply, uint32_t codeIndex) {
    std::map<int, uint32_t> lines;
    const std::vector<uint8_t> side(sideReply.begin() + 8, sideReply.end());
    if (side.size() < 8 || memcmp(side.data(), "FORM", 4) != 0) return lines;
    uint32_t dbgi = 0, scpt = 0;
    for (size_t at = 8; at + 8 <= side.size();) {
        const std::string tag(reinterpret_cast<const char*>(&side[at]), 4);
        const uint32_t size = U32At(side, at + 4);
        if (tag == "DBGI") dbgi = uint32_t(at + 8);
        if (tag == "SCPT") scpt = uint32_t(at + 8);
        at += 8 + size;
    }
    if (!dbgi || !scpt || codeIndex >= U32At(side, dbgi) || codeIndex >= U32At(side, scpt)) return lines;
    const uint32_t recordIndex = U32At(side, dbgi + 4 + 4 * codeIndex);
    const uint32_t records = dbgi + 4 + 4 * U32At(side, dbgi);
    const uint32_t record = U32At(side, records + 4 + 4 * recordIndex);
    const uint32_t textAt = U32At(side, U32At(side, scpt + 4 + 4 * codeIndex));
    const std::string text(reinterpret_cast<const char*>(&side[textAt]));
    std::map<uint32_t, int> lineOfOffset;
    int line = 1;
    lineOfOffset[0] = 1;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lineOfOffset[uint32_t(i + 1)] = ++line;
    const uint32_t words = U32At(side, record);
    for (uint32_t w = 0; w + 1 < words; w += 2) {
        const uint32_t codeOffset = U32At(side, record + 4 + 4 * w), sourceOffset = U32At(side, record + 8 + 4 * w);
        auto it = lineOfOffset.find(sourceOffset);
        if (it != lineOfOffset.end() && !lines.count(it->second)) lines[it->second] = codeOffset;
    }
    return lines;
}

// A compiled expression reading self.counter: name, code, the variable fix-up, no functions or strings.
std::vector<uint8_t> CounterExpression(const std::string& tail) {
    AsmContext ctx;
    ctx.resolveVariable = [](const std::string&, int, int) { return 0; };
    const std::vector<uint8_t> code = Asm_AssembleOrDie("push.v self.counter\n" + tail, ctx);
    DebugReply e;
    e.U32(5);
    e.Raw("expr", 5);
    e.U32(uint32_t(code.size()));
    e.Raw(code.data(), code.size());
    e.U32(1);
    e.U32(8);
    e.Raw("counter", 8);
    e.U32(1);
    e.U32(1); // scope kind: instance variables
    e.U32(0); // the push is the first instruction
    e.U32(0);
    e.U32(0);
    e.U32(0);
    return e.bytes;
}

// A compiled expression from assembler text: the variables it names are fixed up by the runner (search kind 1:
// the built-ins, then the instance variables), and so are the functions it calls; no strings.
std::vector<uint8_t> WatchExpression(const std::string& text) {
    AsmResult a;
    EXPECT_TRUE(Asm_Assemble(text, AsmContext(), &a)) << a.error << "\n" << text;
    std::map<std::string, std::vector<uint32_t>> groups;
    for (const AsmVarRef& v : a.varRefs) groups[v.name].push_back(v.offset);
    DebugReply e;
    e.U32(6);
    e.Raw("watch", 6);
    e.U32(uint32_t(a.bytes.size()));
    e.Raw(a.bytes.data(), a.bytes.size());
    e.U32(uint32_t(groups.size()));
    for (const auto& [name, offsets] : groups) {
        e.U32(uint32_t(name.size() + 1));
        e.Raw(name.c_str(), name.size() + 1);
        e.U32(uint32_t(offsets.size()));
        for (uint32_t offset : offsets) {
            e.U32(1);
            e.U32(offset);
        }
    }
    std::map<std::string, std::vector<uint32_t>> calls;
    for (const AsmFuncRef& f : a.funcRefs) calls[f.name].push_back(f.offset);
    e.U32(uint32_t(calls.size()));
    for (const auto& [name, offsets] : calls) {
        e.U32(uint32_t(name.size() + 1));
        e.Raw(name.c_str(), name.size() + 1);
        e.U32(uint32_t(offsets.size()));
        for (uint32_t offset : offsets) e.U32(offset);
    }
    e.U32(0);
    e.U32(0);
    return e.bytes;
}

// A watch's answer as text: "real 3", "string Unable to evaluate", "kind N" for the others; "?" for a short reply.
std::string WatchAnswer(ReplyReader& r) {
    const uint32_t kind = r.U32() & 0xFFFFFF;
    std::ostringstream s;
    switch (kind) {
    case 0: s << "real " << r.F64(); break;
    case 7: s << "real " << r.S32(); break;
    case 10: s << "real " << double(int64_t(r.U64())); break;
    case 1: s << "string " << r.String(); break;
    default: s << "kind " << kind; break;
    }
    return r.Ok() ? s.str() : "?";
}

// What a frame-status reply of a newer-mode game carries: the queued messages ("type:text") and the profiler's
// stream block (the frames it covers and the keys of its nodes).
struct FrameStatusReply {
    std::vector<std::string> messages;
    int32_t profiledFrames = 0;
    std::vector<uint32_t> nodeKeys;
    bool ok = false;
};

FrameStatusReply ReadFrameStatus(const std::vector<uint8_t>& reply) {
    FrameStatusReply f;
    ReplyReader r(reply);
    r.U32();
    r.U32();
    r.Skip(4 * size_t(r.U32()));
    r.S32();
    r.U32();
    r.U64();
    for (uint16_t n = r.U16(), i = 0; i < n && r.Ok(); ++i) {
        const uint16_t type = r.U16();
        f.messages.push_back(std::to_string(type) + ":" + r.String());
    }
    r.String();
    f.profiledFrames = r.S32();
    if (f.profiledFrames > 0) {
        r.Skip(12);
        const int32_t nodes = r.S32();
        for (int32_t i = 0; nodes > 1 && i < nodes && r.Ok(); ++i) {
            f.nodeKeys.push_back(r.U32());
            r.Skip(16);
        }
        r.U32();
    }
    f.ok = r.Ok() && r.Left() == 0;
    return f;
}

class DebuggerEndToEnd : public ::testing::Test {
protected:
    fs::path dir;
    long pid = -1;
    DebugClient client;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(kRunner) && fs::exists(kTool)) << "build quarvelin and qvtool first";
        dir = fs::temp_directory_path() / ("qv_debugger_e2e_" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        setenv("XDG_DATA_HOME", (dir / "save").c_str(), 1);
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    void TearDown() override {
        client.Close();
        if (pid > 0) {
            int code = 0;
            if (PlatformProcess_Poll(pid, &code) == PlatformProcessState::Running) {
                PlatformProcess_RequestQuit(pid);
                PlatformProcess_Detach(pid);
            }
        }
        unsetenv("XDG_DATA_HOME");
        fs::remove_all(dir);
    }

    // Builds the game with a port of this run's own and starts the runner; the port the server opened.
    int Start(const char* game = "debugger_link.txt") {
        std::string text = ReadFile(fs::path(QV_SOURCE_DIR) / "tests/games/debugger" / game);
        const int wanted = 20000 + int(std::random_device{}() % 12000);
        const size_t at = text.find("port 6502");
        EXPECT_NE(at, std::string::npos);
        text.replace(at, 9, "port " + std::to_string(wanted));
        std::ofstream(dir / "game.txt") << text;
        const long tool = PlatformProcess_Spawn(
            {kTool, "build", (dir / "game.txt").string(), "-o", (dir / "game.win").string()}, dir.string());
        int code = -1;
        for (int i = 0; i < kWaitSteps && PlatformProcess_Poll(tool, &code) == PlatformProcessState::Running; ++i)
            PlatformProcess_SleepMilliseconds(10);
        EXPECT_EQ(code, 0);
        pid = PlatformProcess_Spawn(
            {kRunner, "-game", (dir / "game.win").string(), "-output", (dir / "log.txt").string()}, dir.string());
        EXPECT_GT(pid, 0);
        for (int i = 0; i < kWaitSteps; ++i) {
            const std::string log = ReadFile(dir / "log.txt");
            const size_t p = log.find("[DbgServer]");
            if (p != std::string::npos && log.find('\n', p) != std::string::npos)
                return std::atoi(log.c_str() + p + 11);
            PlatformProcess_SleepMilliseconds(10);
        }
        ADD_FAILURE() << "no debugger server:\n" << ReadFile(dir / "log.txt");
        return -1;
    }

    // Asks the runner to quit (as a user closing it would) and waits for its end; its exit code (-1 while running).
    int QuitAndWait() {
        PlatformProcess_RequestQuit(pid);
        int code = -1;
        for (int i = 0; i < 30000 && PlatformProcess_Poll(pid, &code) == PlatformProcessState::Running; ++i)
            PlatformProcess_SleepMilliseconds(10);
        return code;
    }

    // Waits for the runner's own end; its exit code (-1 while running).
    int WaitEnd() {
        int code = -1;
        for (int i = 0; i < kWaitSteps && PlatformProcess_Poll(pid, &code) == PlatformProcessState::Running; ++i)
            PlatformProcess_SleepMilliseconds(10);
        return code;
    }

    bool Paused() {
        ReplyReader r(client.Request(kDbgStatus, Body({1, 0})));
        return r.U32() == 1;
    }
    bool WaitPaused() {
        for (int i = 0; i < kWaitSteps; ++i) {
            if (Paused()) return true;
            PlatformProcess_SleepMilliseconds(10);
        }
        return false;
    }

    // Where the halted game stands: the running code's address and the byte offset.
    std::pair<uint64_t, uint32_t> Position() {
        ReplyReader r(client.Request(kDbgState, Body({0})));
        EXPECT_EQ(r.U32(), 1u);
        r.U32();
        r.U64();
        const uint64_t address = r.U64();
        return {address, r.U32()};
    }

    void Step(uint32_t mode) {
        client.Send(kDbgStep, Body({mode}));
        ASSERT_TRUE(WaitPaused());
    }

    static std::vector<uint8_t> Body(std::initializer_list<uint32_t> words) {
        DebugReply b;
        for (uint32_t w : words) b.U32(w);
        return b.bytes;
    }

    std::vector<uint8_t> Breakpoints(const std::vector<std::tuple<uint64_t, uint32_t, std::vector<uint8_t>>>& list) {
        DebugReply b;
        b.U32(uint32_t(list.size()));
        for (const auto& [address, enable, condition] : list) {
            b.U64(address);
            b.U32(enable);
            b.U32(uint32_t(condition.size()));
            b.Raw(condition.data(), condition.size());
        }
        return b.bytes;
    }

    // The globals that hold reals, by variable id, from a state request of the running game.
    std::map<int32_t, double> Globals() {
        std::map<int32_t, double> globals;
        ReplyReader r(client.Request(kDbgState, Body({8})));
        if (r.U32() != 0) return globals;
        for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
            const int32_t id = r.S32();
            const uint32_t kind = r.U32() & 0xFFFFFF;
            switch (kind) {
            case 0: globals[id] = r.F64(); break;
            case 7: globals[id] = r.S32(); break;
            case 10: globals[id] = double(int64_t(r.U64())); break;
            case 1: r.String(); break;
            case 2:
            case 3:
            case 13: r.Skip(8); break;
            case 6: r.Skip(12); break;
            default: break;
            }
        }
        return globals;
    }
    // Waits until the global `id` holds the value.
    bool WaitGlobal(int32_t id, double value) {
        for (int i = 0; i < kWaitSteps; ++i) {
            const auto g = Globals();
            if (g.count(id) && g.at(id) == value) return true;
            PlatformProcess_SleepMilliseconds(10);
        }
        return false;
    }

    // The answers of one watch request, one per expression, in order (tags 1, 2, ...).
    std::vector<std::string> Watches(const std::vector<std::string>& expressions) {
        DebugReply w;
        w.U32(uint32_t(expressions.size()));
        for (size_t i = 0; i < expressions.size(); ++i) {
            w.U32(uint32_t(i + 1));
            const std::vector<uint8_t> e = WatchExpression(expressions[i]);
            w.Raw(e.data(), e.size());
        }
        ReplyReader r(client.Request(kDbgWatches, w.bytes, kSlowReplyMs));
        std::vector<std::string> answers;
        const uint32_t n = r.U32();
        for (uint32_t i = 0; i < n && r.Ok(); ++i) {
            EXPECT_EQ(r.U32(), i + 1);
            answers.push_back(WatchAnswer(r));
        }
        EXPECT_TRUE(r.Ok() && r.Left() == 0) << "malformed watch reply";
        return answers;
    }

    // The instance's variable `id` as a real (NaN when absent).
    double InstanceVariable(int32_t instance, int32_t id) {
        ReplyReader r(client.Request(kDbgInstances, Body({1, uint32_t(instance)})));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), uint32_t(instance));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), uint32_t(instance));
        r.Skip(79 * 4);
        for (uint32_t n = r.U32(), i = 0; i < n && r.Ok(); ++i) {
            const int32_t vid = r.S32();
            if (vid == id && (r.U32() & 0xFFFFFF) == 0) return r.F64();
            if (vid != id) SkipValue(r);
        }
        return std::nan("");
    }
};

TEST_F(DebuggerEndToEnd, BreakpointsStepsWatchesAndEditsOfARunningGame) {
    const int port = Start();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");

    const Description d = ParseDescription(client.Request(kDbgGameData));
    ASSERT_NE(d.stepEvent.address, 0u);
    ASSERT_NE(d.innerScript.address, 0u);
    ASSERT_TRUE(d.variables.count("counter"));
    const int32_t counterId = d.variables.at("counter");
    const std::vector<uint8_t> side = client.Request(kDbgDebugFile);
    const std::map<int, uint32_t> tick = LineOffsets(side, d.stepEvent.index);
    const std::map<int, uint32_t> inner = LineOffsets(side, d.innerScript.index);
    ASSERT_TRUE(tick.count(2) && tick.count(3)) << "no line records for the step event";
    ASSERT_TRUE(inner.count(1));

    // A breakpoint on the line that calls the script; the game's first code runs once the list arrived.
    const uint64_t line2 = d.stepEvent.address + tick.at(2), line3 = d.stepEvent.address + tick.at(3);
    client.Send(kDbgBreakpoints, Breakpoints({{line2, 1, {}}}));
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ(Position(), std::make_pair(d.stepEvent.address, tick.at(2)));
    EXPECT_EQ(InstanceVariable(100001, counterId), 1.0);

    // Watches: counter + 10, and one naming a variable the game does not have.
    {
        DebugReply w;
        w.U32(2);
        w.U32(1);
        const std::vector<uint8_t> sum = CounterExpression("push.i.e 10\nadd.i.v\n");
        w.Raw(sum.data(), sum.size());
        w.U32(2);
        std::vector<uint8_t> unknown = CounterExpression("");
        memcpy(&unknown[4 + 5 + 4 + 8 + 4 + 4], "nosuchv", 8); // the fix-up's name
        w.Raw(unknown.data(), unknown.size());
        ReplyReader r(client.Request(kDbgWatches, w.bytes));
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32() & 0xFFFFFF, 0u);
        EXPECT_EQ(r.F64(), 11.0);
        EXPECT_EQ(r.U32(), 2u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.String(), "Unable to evaluate");
    }

    // Step into the script, look at the call stack, step out to the caller, step over to the next line.
    Step(0);
    EXPECT_EQ(Position(), std::make_pair(d.innerScript.address, inner.at(1)));
    {
        ReplyReader r(client.Request(kDbgState, Body({64})));
        EXPECT_EQ(r.U32(), 1u);
        r.Skip(4 + 8 + 8 + 4);
        SkipInstanceRef(r);
        SkipInstanceRef(r);
        EXPECT_EQ(r.U32(), 0u); // locals switched off
        EXPECT_EQ(r.U32(), 0u); // no instance record
        EXPECT_EQ(r.U32(), 0u); // the script was called with no arguments
        EXPECT_GE(r.U32(), 1u);
        EXPECT_EQ(r.U64(), d.stepEvent.address); // the caller
        EXPECT_TRUE(r.Ok());
    }
    Step(2);
    {
        const auto [address, offset] = Position();
        EXPECT_EQ(address, d.stepEvent.address);
        EXPECT_GT(offset, tick.at(2));
        EXPECT_LT(offset, tick.at(3));
    }
    Step(1);
    EXPECT_EQ(Position(), std::make_pair(d.stepEvent.address, tick.at(3)));

    // Edit the list the game prints at its end, and read it back.
    {
        DebugReply set;
        for (uint32_t w : {0u, 0u, 0u, 0u, 0u}) set.U32(w);
        set.F64(99);
        ReplyReader r(client.Request(kDbgSetValue, set.bytes));
        EXPECT_EQ(r.U32(), 1u);
        ReplyReader list(client.Request(kDbgDataStructures, Body({1, 0, 0, 0xFFFFFFFF})));
        list.Skip(16);
        EXPECT_EQ(list.U32(), 2u);
        EXPECT_EQ(list.U32(), 2u);
        EXPECT_EQ(list.U32(), 0u);
        EXPECT_EQ(list.F64(), 99.0);
    }

    // Swap the breakpoint for one on line 3 that halts when counter - 1.5 is above 0.5: not at 1 or 2 (exactly
    // 0.5), only at 3.
    client.Send(kDbgBreakpoints, Breakpoints({{line2, 0, {}}, {line3, 1, CounterExpression("push.d 1.5\nsub.d.v\n")}}));
    client.Send(kDbgResume);
    ASSERT_TRUE(WaitPaused());
    EXPECT_EQ(Position(), std::make_pair(d.stepEvent.address, tick.at(3)));
    EXPECT_EQ(InstanceVariable(100001, counterId), 3.0);

    client.Send(kDbgBreakpoints, Breakpoints({{line3, 0, {}}}));
    client.Send(kDbgResume);
    EXPECT_EQ(WaitEnd(), 0);
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_NE(log.find("Debugger connected"), std::string::npos) << log;
    EXPECT_NE(log.find("1\n2\n3\n99\n"), std::string::npos) << log;
}

TEST_F(DebuggerEndToEnd, TexturesAreReadBackAndTheLinkIsServedWhileADialogBlocksTheGame) {
    xvfb::Server display;
    ASSERT_TRUE(fs::exists(xvfb::Server::kBinary))
        << "Xvfb is needed for this test (scripts/deps.sh --test installs the package xvfb)";
    ASSERT_TRUE(display.Start(dir)) << "Xvfb did not start";
    struct StopDisplay {
        xvfb::Server& s;
        ~StopDisplay() { s.Stop(); }
    } stopDisplay{display};
    // The runner takes the display; the test process keeps its own environment. Leaks of system libraries (libdbus,
    // which SDL's X11 driver starts, the GL driver) are theirs: a sanitizer build is given the suite's suppressions.
    const std::pair<const char*, std::string> runnerEnv[] = {
        {"DISPLAY", display.name},
        {"SDL_VIDEODRIVER", "x11"},
        {"LSAN_OPTIONS", "suppressions=" QV_SOURCE_DIR "/tests/lsan/suppressions.txt"}};
    std::vector<std::pair<const char*, std::string>> saved;
    for (const auto& [name, value] : runnerEnv) {
        saved.emplace_back(name, std::getenv(name) ? std::getenv(name) : "");
        setenv(name, value.c_str(), 1);
    }
    const int port = Start("debugger_dialog.txt");
    for (const auto& [name, value] : saved) value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1);
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");

    const Description d = ParseDescription(client.Request(kDbgGameData));
    for (const char* name : {"phase", "surf", "list"}) ASSERT_TRUE(d.variables.count(name)) << name;
    // The globals list numbers a variable by its id less 100000.
    auto global = [&](const char* name) { return d.variables.at(name) - 100000; };
    const int32_t phase = global("phase");
    client.Send(kDbgBreakpoints, Breakpoints({}));
    ASSERT_TRUE(WaitGlobal(phase, 1)) << ReadFile(dir / "log.txt");
    const auto globals = Globals();
    const uint32_t surface = uint32_t(globals.at(global("surf")));
    const uint32_t list = uint32_t(globals.at(global("list")));

    // The surface, whole: 4 x 2 red pixels, with the id of its texture; that texture read as a texture; ids that name
    // nothing.
    const std::vector<TextureReadBack> first = ReadTextureReply(client.Request(kDbgTextures, Body({1, surface, 0})));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_NE(first[0].texture, -1) << "the surface was not read";
    EXPECT_EQ(first[0].surface, int32_t(surface));
    EXPECT_EQ(first[0].width, 4u);
    EXPECT_EQ(first[0].height, 2u);
    std::vector<uint8_t> red;
    for (int i = 0; i < 8; ++i) red.insert(red.end(), {255, 0, 0, 255});
    EXPECT_EQ(first[0].pixels, red);
    const std::vector<TextureReadBack> more = ReadTextureReply(
        client.Request(kDbgTextures, Body({3, uint32_t(first[0].texture), 1, 99999, 1, surface + 1000, 0})));
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[0].texture, first[0].texture);
    EXPECT_EQ(more[0].surface, -1);
    EXPECT_EQ(more[0].pixels, red);
    EXPECT_EQ(more[1].texture, -1);
    EXPECT_EQ(more[2].texture, -1);

    // The list's first element set to 1 opens the dialog; from then on only the link's own thread can answer.
    {
        DebugReply set;
        for (uint32_t w : {0u, list, 0u, 0u, 0u}) set.U32(w);
        set.F64(1);
        ReplyReader r(client.Request(kDbgSetValue, set.bytes));
        EXPECT_EQ(r.U32(), 1u);
    }
    ASSERT_TRUE(WaitGlobal(phase, 2));
    for (int i = 0; i < 10; ++i) {
        PlatformProcess_SleepMilliseconds(100);
        ReplyReader r(client.Request(kDbgStatus, Body({uint32_t(i), 0})));
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), uint32_t(i)) << "no answer while the dialog is up";
    }
    int code = -1;
    ASSERT_EQ(PlatformProcess_Poll(pid, &code), PlatformProcessState::Running) << "the dialog did not hold the game";
    EXPECT_TRUE(WaitGlobal(phase, 2));
    // What needs the main thread is answered as failed meanwhile: the graphics device, and code run for a watch.
    const std::vector<TextureReadBack> during = ReadTextureReply(client.Request(kDbgTextures, Body({1, surface, 0})));
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].texture, -1);
    {
        DebugReply w;
        w.U32(1);
        w.U32(9);
        const std::vector<uint8_t> e = CounterExpression("");
        w.Raw(e.data(), e.size());
        ReplyReader r(client.Request(kDbgWatches, w.bytes));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), 9u);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.String(), "Unable to evaluate");
    }

    // A request to quit cancels the dialog; the game goes on to its end.
    PlatformProcess_RequestQuit(pid);
    EXPECT_EQ(WaitEnd(), 0);
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_NE(log.find("answer: []\n"), std::string::npos) << log;
}

TEST_F(DebuggerEndToEnd, TheGameQueuesItsMessagesForTheDebugger) {
    const int port = Start("debugger_messages.txt");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");
    client.Send(kDbgBreakpoints, Breakpoints({}));
    std::vector<std::string> messages;
    for (uint32_t i = 0; i < 30000; ++i) {
        const FrameStatusReply f = ReadFrameStatus(client.Request(kDbgStatus, Body({i, 0}), kSlowReplyMs));
        ASSERT_TRUE(f.ok) << "malformed frame status";
        messages.insert(messages.end(), f.messages.begin(), f.messages.end());
        if (!messages.empty() && messages.back() == "1:in room 1") break;
        PlatformProcess_SleepMilliseconds(5);
    }
    // The surface's id, from the first of its three messages.
    std::string id = "?";
    for (const std::string& m : messages)
        if (m.rfind("4:Create 8x4 surface (id ", 0) == 0) id = m.substr(25, m.size() - 26);
    const std::vector<std::string> expected = {
        "1:hello debugger",
        "1:custom event",
        "4:Create 8x4 surface (id " + id + ")",
        "4:Resize surface to 16x8 (id " + id + ")",
        "4:Free surface (id " + id + ")",
        "4:Flushed all textures",
        "2:Save game",
        "2:Load game",
        "2:Room switch from rm0 to rm1",
        "1:in room 1",
    };
    EXPECT_EQ(messages, expected);
    EXPECT_EQ(QuitAndWait(), 0) << ReadFile(dir / "log.txt");
}

TEST_F(DebuggerEndToEnd, TheProfilerStreamCarriesTheMeasuredFrames) {
    const int port = Start("debugger_messages.txt");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");
    client.Send(kDbgBreakpoints, Breakpoints({}));
    // Streaming on (flag 1): every later reply carries the frames measured since the one before.
    int32_t frames = 0, replies = 0;
    std::set<uint32_t> keys;
    for (uint32_t i = 0; i < 30000 && replies < 20; ++i) {
        const FrameStatusReply f = ReadFrameStatus(client.Request(kDbgStatus, Body({i, 1}), kSlowReplyMs));
        ASSERT_TRUE(f.ok) << "malformed frame status";
        if (f.profiledFrames > 0) {
            ++replies;
            frames += f.profiledFrames;
            keys.insert(f.nodeKeys.begin(), f.nodeKeys.end());
        }
        PlatformProcess_SleepMilliseconds(5);
    }
    EXPECT_GE(replies, 20) << "the stream block stayed empty";
    EXPECT_GE(frames, replies);
    // The tree holds the frame's sections: the root, the frame step ("DoAStep", engine section 21) and the game's
    // code (kind 1).
    EXPECT_TRUE(keys.count(0));
    EXPECT_TRUE(keys.count(600021));
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](uint32_t k) { return k >= 100000 && k < 200000; }));
    EXPECT_EQ(QuitAndWait(), 0) << ReadFile(dir / "log.txt");
}

// Watches answered when no code runs (before the game's first code, then between two frames on every turn while the
// game runs, across a restart of the game and a new connection): self and other are the evaluation instance, one
// instance of object 0 at (0, 0) that no room holds. What a watch stores there (x and y, instance variables, an array
// holding an array and a struct) the next watch reads back, through every collection the game makes; the game's own
// instance (of the same object, at (3 + steps, 4)) is untouched, and the game never sees the evaluation instance:
// with(all), instance_number and a collision test in the strip where it stands find only the game's instance (else
// the game prints "seen"). The game's instance read and written by its id gives its values, a store the game sees.
TEST_F(DebuggerEndToEnd, WatchesWithNoCodeRunningUseTheEvaluationInstance) {
    const int port = Start("debugger_watch.txt");
    ASSERT_GT(port, 0);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");

    // Before any store: x and y read 0, the instance variables the game's instance has are not set on this one.
    EXPECT_EQ(Watches({"push.v self.x vkind=-6\n", "push.v other.y vkind=-6\n", "push.v self.counter\n",
                       "push.v other.label\n"}),
              (std::vector<std::string>{"real 0", "real 0", "string Unable to evaluate", "string Unable to evaluate"}));
    // Stores through self and other land in the same instance, read back in the same watch and in the next.
    EXPECT_EQ(Watches({"push.d 5\nconv.d.v\npop.v.v self.x vkind=-6\npush.v self.x vkind=-6\n",
                       "push.d 2\nconv.d.v\npop.v.v other.y vkind=-6\npush.v self.y vkind=-6\n",
                       "push.i.e 7\nconv.i.v\npop.v.v self.counter\npush.v other.counter\n"}),
              (std::vector<std::string>{"real 5", "real 2", "real 7"}));
    // An array holding an array and a struct (the collector's figures when it was made), in an instance variable;
    // its text shows what it holds.
    const std::string makeHeld = "push.i.e 9\nconv.i.v\npush.i.e 8\nconv.i.v\ncall.i @@NewQVLArray@@ 2\n"
                                 "call.i gc_get_stats 0\ncall.i @@NewQVLArray@@ 2\npop.v.v self.label\n"
                                 "push.i.e 1\nconv.i.v\n";
    EXPECT_EQ(Watches({makeHeld}), std::vector<std::string>{"real 1"});
    const std::vector<std::string> kept = {
        "push.v self.x vkind=-6\n",
        "push.v other.y vkind=-6\n",
        "push.v self.counter\n",
        "push.i.e 1\npush.v other.label[]\ncall.i string 1\n",
        "push.i.e 0\npush.v self.label[]\ncall.i variable_struct_names_count 1\n",
        "push.v self.bbox_left vkind=-6\n",
    };
    const std::vector<std::string> keptAnswers = Watches(kept);
    ASSERT_EQ(keptAnswers.size(), kept.size());
    EXPECT_EQ(std::vector<std::string>(keptAnswers.begin(), keptAnswers.begin() + 5),
              (std::vector<std::string>{"real 5", "real 2", "real 7", "string [ 8,9 ]", "real 8"}));

    const std::vector<std::string> byId = {
        "push.i 100001\npush.v stack.x vkind=-6\n",
        "push.i 100001\npush.v stack.y vkind=-6\n",
        "push.i 100001\npush.v stack.counter\n",
        "push.i 100001\npush.v stack.label\n",
    };
    client.Send(kDbgBreakpoints, Breakpoints({}));
    // Every turn between two frames: the game's instance has made its steps (x moved by as many, from 3), the
    // evaluation instance keeps what was stored, every tenth turn asks for a full collection.
    auto runFrames = [&](int wanted) {
        int steps = -1, turns = 0;
        for (; turns < 30000 && steps < wanted; ++turns) {
            PlatformProcess_SleepMilliseconds(2);
            const std::vector<std::string> k = Watches(kept);
            ASSERT_EQ(k.size(), kept.size());
            EXPECT_EQ(k, keptAnswers) << "turn " << turns;
            if (turns % 10 == 0)
                EXPECT_EQ(Watches({"call.i gc_collect 0\npopz.v\npush.i.e 1\nconv.i.v\n"}),
                          std::vector<std::string>{"real 1"});
            const std::vector<std::string> at = Watches(byId);
            ASSERT_EQ(at.size(), 4u);
            if (at[2] == "string Unable to evaluate") continue; // the room's instance is not made yet
            ASSERT_EQ(at[2].rfind("real ", 0), 0u) << at[2];
            const int counter = std::atoi(at[2].c_str() + 5);
            EXPECT_GE(counter, steps) << "turn " << turns;
            steps = counter;
            EXPECT_EQ(at[0], "real " + std::to_string(3 + counter)) << "turn " << turns;
            EXPECT_EQ(at[1], "real 4");
            EXPECT_EQ(at[3], "string watched");
        }
        EXPECT_GE(steps, wanted) << "the game did not run";
    };
    runFrames(100);

    // The debugger's restart starts the game again from its first room: the evaluation instance stays as it was.
    client.Send(kDbgRestart, Body({}));
    bool restarted = false;
    for (int turn = 0; turn < kWaitSteps && !restarted; ++turn) {
        PlatformProcess_SleepMilliseconds(10);
        const std::vector<std::string> counter = Watches({byId[2]});
        restarted = counter.size() == 1 && counter[0].rfind("real ", 0) == 0 && std::atoi(counter[0].c_str() + 5) < 100;
    }
    ASSERT_TRUE(restarted);
    runFrames(50);
    // A new connection (once the runner has seen the last one go) finds it as the last one left it.
    client.Close();
    for (int i = 0; i < kWaitSteps && ReadFile(dir / "log.txt").find("Debugger disconnected") == std::string::npos; ++i)
        PlatformProcess_SleepMilliseconds(10);
    ASSERT_TRUE(client.Connect(port)) << ReadFile(dir / "log.txt");
    EXPECT_EQ(Watches(kept), keptAnswers);

    // A store to x through the instance's id, read back in the same watch: the game sees it in its next step (x
    // becomes 1001), prints it and ends.
    EXPECT_EQ(Watches({"push.d 1000\nconv.d.v\npush.i 100001\npop.v.v stack.x vkind=-6\n"
                       "push.i 100001\npush.v stack.x vkind=-6\n"}),
              std::vector<std::string>{"real 1000"});
    EXPECT_EQ(WaitEnd(), 0);
    const std::string log = ReadFile(dir / "log.txt");
    EXPECT_NE(log.find("moved to 1001\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("seen"), std::string::npos) << log;
}

} // namespace
