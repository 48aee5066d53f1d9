// The debugger link in process: its server on the loopback address, the login, packet framing and dispatch,
// malformed requests, and the inspection and editing requests over data structures, buffers, structs, arrays,
// values, messages, the console capture and watches, driven by a small client over loopback while the test pumps
// the link's per-tick service.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "DebugClient.h"
#include "debug/DebugInternal.h"
#include "debug/DebugLink.h"
#include "ds/DSGrid.h"
#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSPriority.h"
#include "ds/DSQueue.h"
#include "ds/DSServices.h"
#include "ds/DSStack.h"
#include "foundation/Buffer.h"
#include "foundation/Console.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"
#include "graphics/GraphicsTestSupport.h"
#include "graphics/Surface.h"
#include "graphics/TextureTable.h"
#include "input/Dialogs.h"
#include "net/Socket.h"
#include "runner/MainLoop.h"
#include "value/Collector.h"
#include "value/Convert.h"
#include "value/ObjectBase.h"
#include "value/RefArray.h"
#include "value/VariableNames.h"
#include "vm/Assembler.h"
#include "vm/BuiltinFunction.h"
#include "vm/Profiler.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"

namespace {

// Packs the words back to back, four bytes a word, as the request bodies are laid out; Body({1000,
// 100001}) is eight bytes, one count and one id.
std::vector<uint8_t> Body(std::initializer_list<uint32_t> words) {
    DebugReply r;
    for (uint32_t w : words) r.U32(w);
    return r.bytes;
}

RValue Real(double d) { return RValue_MakeReal(d); }

// Makes a new string record that belongs to the returned value, so whoever takes the value
// releases it with RValue_Free.
RValue Text(const char* s) {
    RValue v;
    v.kind = VALUE_STRING;
    v.flags = 0;
    v.pRefString = RefString_Create(s);
    return v;
}

// Whether /proc/net/tcp lists a listening socket on this port, on the loopback address or on every address.
bool Listening(int port, const char* addressHex) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    char wanted[32];
    snprintf(wanted, sizeof wanted, "%s:%04X", addressHex, port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket; a connection accepted on the same local port has another
        // state and must not count. The table's heading line matches neither test and is passed
        // over.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

class DebugLinkTest : public ::testing::Test {
protected:
    // While a test's dialog is up the test does not pump the link: only the link's own thread may answer then.
    bool pumping = true;
    // The client calls this between its tries to read, which is how the server gets to run in this
    // single-threaded setup: a request is sent, the wait for the reply pumps the link, and the
    // link answers.
    DebugClient client{[this] {
        if (pumping) Debug_Update();
    }};
    int port = 0;

    // The clock comes first because the client's time limits are read from it, and the link's
    // hooks are in place before a server or a connection exists. The header fields are
    // process-wide, so TearDown puts the defaults back.
    void SetUp() override {
        Timing_Init();
        DS_InstallServices();
        Socket_ClearTable();
        DebugLink_Install(); // the link's places in the interpreter and the console, as the program's wiring fills them
        g_GameHeader.newerRuntime = true;
        g_GameHeader.debuggerDisabled = false;
        // A port of this run's own: tests of several checkouts may run side by side.
        std::random_device rd;
        // Gives 20000 to 31999, below 32768, where Linux by default starts handing out ports for
        // outgoing connections.
        port = 20000 + int(rd() % 12000);
        ASSERT_TRUE(DbgServer_Start(port));
        // The server moves on to a following port when the wanted one is taken, so the port it
        // really got is read back before connecting.
        port = g_DebugLink.port;
        ASSERT_TRUE(client.Connect(port));
        // Connect returns after the server's confirmation has been read, and its waits pumped the
        // link, so the link must already count itself as connected.
        ASSERT_TRUE(g_DebugLink.connected);
    }
    void TearDown() override {
        client.Close();
        DebugLink_Reset();
        g_GameHeader = GameHeader();
    }

    // A request answered with its reply reader positioned after the sub-command's number.
    std::vector<uint8_t> Ask(uint32_t command, const std::vector<uint8_t>& body = {}) {
        // A request that times out comes back empty, and a ReplyReader over an empty reply yields
        // zeros. Checking the length here keeps such zeros from passing for real answers.
        std::vector<uint8_t> reply = client.Request(command, body);
        EXPECT_GE(reply.size(), 12u);
        return reply;
    }
};

TEST_F(DebugLinkTest, TheServerListensOnTheLoopbackAddressOnlyAndTheDebuggerRunsTheDecodingLoop) {
    EXPECT_TRUE(Listening(port, "0100007F"));
    EXPECT_FALSE(Listening(port, "00000000"));
    EXPECT_TRUE(VM_DebugLoop);
    client.Close();
    // The link notices the closed connection in its per-tick service, so the test pumps until the
    // flag drops and gives up after 200 tries.
    for (int i = 0; i < 200 && g_DebugLink.connected; ++i) {
        Debug_Update();
        Timing_Sleep(1000);
    }
    EXPECT_FALSE(g_DebugLink.connected);
    EXPECT_FALSE(VM_DebugLoop);
}

TEST_F(DebugLinkTest, UnknownCommandsGetNoReplyAndAnEmptyBatchIsAnsweredWithItsCount) {
    client.Send(5);
    client.Send(77);
    // Replies arrive in the order of the requests. Had command 5 or 77 been answered, that answer
    // would be read here in place of the batch's.
    const std::vector<uint8_t> reply = client.Request(kDbgBatch, Body({0}));
    ASSERT_EQ(reply.size(), 16u); // the unknown commands left nothing before it
    // Reading starts at offset 0 to check the header itself: magic, total size and command, then
    // the batch count. That is four words, hence the 16 bytes.
    ReplyReader r(reply, 0);
    EXPECT_EQ(r.U32(), kDebugMagic);
    EXPECT_EQ(r.U32(), 16u);
    EXPECT_EQ(r.U32(), uint32_t(kDbgBatch));
    EXPECT_EQ(r.U32(), 0u);
}

TEST_F(DebugLinkTest, TruncatedAndMalformedRequestsAreIgnoredAndTheLinkGoesOn) {
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> bad = {
        {kDbgBatch, Body({5})},                      // a batch of five with no entries
        {kDbgBatch, Body({2, kDbgInstances, 3, 1})}, // an entry cut short
        {kDbgInstances, Body({1000, 100001})},       // a thousand ids, one given
        {kDbgStructs, Body({0xFFFFFFFF})},
        {kDbgDataStructures, Body({1, 0})},
        {kDbgSetValue, Body({0, 0, 0, 0, 1, 50, 'a'})}, // a counted string longer than the packet
        {kDbgStatus, Body({})},
        {kDbgStep, Body({})},
        {kDbgStep, Body({9})},
        {kDbgBreakpoints, Body({3, 1})},
        {kDbgWatches, Body({1, 7, 100, 0})}, // a watch whose name runs past the end
        {kDbgTextures, Body({0x7FFFFFFF})},
    };
    for (const auto& [command, body] : bad) client.Send(command, body);
    // A packet whose header announces fewer bytes than a debugger header holds.
    client.SendRaw(Body({kDebugMagic, kDebugRequestWord, 12}));
    // That last packet claims 12 bytes where a request header takes four words, 16 bytes. Silence
    // is checked after all the bad packets are out, so one stray reply to any of them fails here.
    EXPECT_FALSE(client.AnythingWithin(200));
    // Neither the step request without a mode nor the one with mode 9 may have changed the step
    // state, and the breakpoint request that claims three entries must have stored none.
    EXPECT_EQ(g_DebugLink.stepMode, -1);
    EXPECT_EQ(Debug_BreakpointCount(), 0);
    // A well-formed request after the bad ones shows that the link still finds the packet
    // boundaries. The first body word comes back as the echo, so this reply cannot be mistaken for
    // another.
    const std::vector<uint8_t> reply = client.Request(kDbgStatus, Body({1234, 0}));
    ReplyReader r(reply);
    EXPECT_EQ(r.U32(), 0u);    // not paused
    EXPECT_EQ(r.U32(), 1234u); // the echo
}

TEST_F(DebugLinkTest, ABreakpointOutsideTheGamesCodeIsRefusedAndNothingIsWritten) {
    // A word of this function's own stack serves as the target: its address is valid to write but
    // lies outside any game code, so a write by the link would show as a changed value.
    uint32_t word = 0x12345678;
    DebugReply body;
    body.U32(2);
    body.U64(uint64_t(uintptr_t(&word)));
    body.U32(1);
    body.U32(0);
    // The second address, 0x10, is not mapped in an ordinary process, so writing a breakpoint
    // there would crash the test instead of going unnoticed.
    body.U64(0x10);
    body.U32(1);
    body.U32(0);
    client.Send(kDbgBreakpoints, body.bytes);
    // Breakpoint requests have no reply. The empty batch behind them acts as a fence: once its
    // answer is read, the request sent before it has been handled. Other tests here use the same
    // trick.
    client.Request(kDbgBatch, Body({0}));
    EXPECT_TRUE(g_DebugLink.breakpointsReceived);
    EXPECT_EQ(Debug_BreakpointCount(), 0);
    // Arming is the step that would write into code, so it is run explicitly to show that the
    // refused entries left nothing to write.
    Debug_ArmBreakpoints();
    EXPECT_EQ(word, 0x12345678u);
}

TEST_F(DebugLinkTest, PauseResumeQuitAndTheMouseInstance) {
    client.Send(kDbgPause);
    // Pause has no reply, so the flags may be checked only after the fence behind it has been
    // answered.
    client.Request(kDbgBatch, Body({0}));
    EXPECT_TRUE(g_DebugLink.paused);
    EXPECT_TRUE(Run_Paused);
    std::vector<uint8_t> mouse = client.Request(kDbgMouseInstance);
    ReplyReader m(mouse);
    EXPECT_EQ(m.S32(), -1);
    client.Send(kDbgResume);
    client.Request(kDbgBatch, Body({0}));
    EXPECT_FALSE(g_DebugLink.paused);
    EXPECT_FALSE(Run_Paused);
    // Quit while connected: the server stays until the debugger goes.
    client.Send(kDbgQuit);
    client.Request(kDbgBatch, Body({0}));
    EXPECT_TRUE(g_DebugLink.quitRequested);
    EXPECT_NE(g_DebugLink.server, nullptr);
    client.Close();
    // The server goes away in a later tick, after the link has seen the client leave, so the
    // service is pumped until the pointer is null.
    for (int i = 0; i < 200 && g_DebugLink.server; ++i) {
        Debug_Update();
        Timing_Sleep(1000);
    }
    EXPECT_EQ(g_DebugLink.server, nullptr);
}

TEST_F(DebugLinkTest, TheGameDescriptionOfAnEmptyGameAndTheMissingSideFile) {
    const std::vector<uint8_t> data = Ask(kDbgGameData);
    ReplyReader r(data);
    // The section marks are four letters packed with the first in the high byte: 0x56, 0x45, 0x52,
    // 0x5F spell VER_.
    EXPECT_EQ(r.U32(), 0x5645525Fu); // VER_
    EXPECT_EQ(r.U32(), 13u);
    EXPECT_EQ(r.U32(), 6u);          // os_linux
    EXPECT_EQ(r.U32(), 0x434F4445u); // CODE
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 0x4F424A5Fu); // OBJ_
    const std::vector<uint8_t> side = client.Request(kDbgDebugFile);
    ASSERT_EQ(side.size(), 12u);
    // Starts at 4 to skip the magic. The size word says 12, so the reply is three words long and
    // carries no file bytes after the final zero.
    ReplyReader s(side, 4);
    EXPECT_EQ(s.U32(), 12u);
    EXPECT_EQ(s.U32(), 0u);
}

TEST_F(DebugLinkTest, DataStructureWindowsByKind) {
    const int32_t list = DS_NewListIndex();
    g_DSListPool.slots[list] = new CDS_List();
    // With 120 elements the list is longer than the 50 that one reply carries, so both a full
    // window and a shorter last one can be asked for.
    for (int i = 0; i < 120; ++i) {
        const RValue v = Real(i);
        g_DSListPool.slots[list]->Add(&v);
    }
    const int32_t grid = g_DSGridPool.Allocate();
    g_DSGridPool.slots[grid] = new CDS_Grid(30, 20);
    g_DSGridPool.slots[grid]->SetUnchecked(3, 19, Real(7));
    const int32_t stack = g_DSStackPool.Allocate();
    g_DSStackPool.slots[stack] = new CDS_Stack();
    // Pushes 0, 1, 2; the reply lists a stack from its top, so 2, 1, 0 is expected below.
    for (int i = 0; i < 3; ++i) g_DSStackPool.slots[stack]->Push(Real(i));
    const int32_t queue = g_DSQueuePool.Allocate();
    g_DSQueuePool.slots[queue] = new CDS_Queue();
    for (int i = 0; i < 3; ++i) g_DSQueuePool.slots[queue]->Enqueue(Real(10 + i));
    const int32_t map = DS_NewMapIndex();
    g_DSMapPool.slots[map] = new CDS_Map();
    for (int i = 0; i < 60; ++i) {
        const RValue k = Real(i), v = Real(i * 2);
        g_DSMapPool.slots[map]->Add(&k, &v);
    }

    struct Case {
        uint32_t kind;
        int32_t id, start;
        std::vector<uint32_t> head; // what follows the echoed kind, id and start: header words
        std::vector<double> values; // the first values after the header (real encodings)
    };
    // A window holds at most 50 list elements. Start 0 gives 50, start 100 gives 120 - 100 = 20,
    // and start 130 gives 120 - 130 = -10 with no values. Start -1 asks for the size alone. A grid
    // window is one column: column 3 gives 1, column 30 of 30 gives 0. An id that names nothing
    // and an unknown kind both answer -1.
    const std::vector<Case> cases = {
        {kDbgList, list, -1, {120, 0}, {}},      {kDbgList, list, 100, {120, 20}, {100, 101}},
        {kDbgList, list, 0, {120, 50}, {0, 1}},  {kDbgList, list, 130, {120, uint32_t(-10)}, {}},
        {kDbgGrid, grid, -1, {30, 20, 0}, {}},   {kDbgGrid, grid, 3, {30, 20, 1}, {0}},
        {kDbgGrid, grid, 30, {30, 20, 0}, {}},   {kDbgStack, stack, 0, {3, 3}, {2, 1, 0}},
        {kDbgQueue, queue, 1, {3, 2}, {11, 12}}, {kDbgMap, map, -1, {60, 0}, {}},
        {kDbgList, 999, 0, {0xFFFFFFFF}, {}},    {9, 0, 0, {0xFFFFFFFF}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " start " + std::to_string(c.start));
        const std::vector<uint8_t> reply =
            Ask(kDbgDataStructures, Body({1, c.kind, uint32_t(c.id), uint32_t(c.start)}));
        ReplyReader r(reply);
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), c.kind);
        EXPECT_EQ(r.U32(), uint32_t(c.id));
        // A start of -1 comes back as 0; other starts are echoed unchanged, even 130, which is
        // past the end.
        EXPECT_EQ(r.U32(), uint32_t(std::max(c.start, 0)));
        for (uint32_t w : c.head) EXPECT_EQ(r.U32(), w);
        // A real takes 12 bytes here, a kind word and an eight-byte double. Just the leading
        // values are compared, so a window of 50 needs two entries in the table.
        for (double v : c.values) {
            EXPECT_EQ(r.U32(), uint32_t(VALUE_REAL));
            EXPECT_EQ(r.F64(), v);
        }
        // Reads past the end return zero and clear this flag. Without the check a short reply
        // could match wherever zero is the expected value.
        EXPECT_TRUE(r.Ok());
    }
    // The grid's column 3 ends with the cell set at (3, 19).
    const std::vector<uint8_t> column = Ask(kDbgDataStructures, Body({1, kDbgGrid, uint32_t(grid), 3}));
    // 12 header bytes, four echoed words (16), three grid words (12) and 20 cells of 12 bytes
    // (240) make 280. Row 19 is the last cell, so its double is the final eight bytes.
    ASSERT_EQ(column.size(), 12u + 4 * 4 + 3 * 4 + 20 * 12);
    double last;
    memcpy(&last, &column[column.size() - 8], 8);
    EXPECT_EQ(last, 7.0);
}

TEST_F(DebugLinkTest, SettingDataStructureElements) {
    const int32_t list = DS_NewListIndex();
    g_DSListPool.slots[list] = new CDS_List();
    for (double d : {1.0, 2.0}) {
        const RValue v = Real(d);
        g_DSListPool.slots[list]->Add(&v);
    }
    const int32_t grid = g_DSGridPool.Allocate();
    g_DSGridPool.slots[grid] = new CDS_Grid(4, 4);
    const int32_t stack = g_DSStackPool.Allocate();
    g_DSStackPool.slots[stack] = new CDS_Stack();
    g_DSStackPool.slots[stack]->Push(Real(1));
    g_DSStackPool.slots[stack]->Push(Real(2));

    // Sends kind, id, two index words, the value's own kind (0 for a real, 1 for the string
    // further down) and the value. The answer is 1 when the element was set and 0 when the request
    // was refused. The second index matters for grids, where the pair is column and row.
    auto set = [&](uint32_t kind, int32_t id, uint32_t index, uint32_t second, double d) {
        DebugReply body;
        for (uint32_t w : {kind, uint32_t(id), index, second, 0u}) body.U32(w);
        body.F64(d);
        ReplyReader r(Ask(kDbgSetValue, body.bytes));
        return r.U32();
    };
    EXPECT_EQ(set(kDbgList, list, 1, 0, 99), 1u);
    EXPECT_EQ(g_DSListPool.slots[list]->GetItem(1)->val, 99.0);
    // The list holds two elements, so index 3 lies past its end. Setting must refuse it and not
    // grow the list, which the size check confirms.
    EXPECT_EQ(set(kDbgList, list, 3, 0, 5), 0u);
    EXPECT_EQ(g_DSListPool.slots[list]->Size(), 2);
    EXPECT_EQ(set(kDbgGrid, grid, 2, 3, 6), 1u);
    EXPECT_EQ(g_DSGridPool.slots[grid]->CellUnchecked(2, 3)->val, 6.0);
    EXPECT_EQ(set(kDbgGrid, grid, 4, 0, 6), 0u);
    // Index 0 is the top of the stack, in the same order as the windows are sent: after pushing 1
    // and 2 it replaces the 2.
    EXPECT_EQ(set(kDbgStack, stack, 0, 0, 42), 1u);
    EXPECT_EQ(g_DSStackPool.slots[stack]->Top()->val, 42.0);
    EXPECT_EQ(set(kDbgQueue, 9999, 0, 0, 1), 0u);
    EXPECT_EQ(set(6, 0, 0, 0, 1), 0u);

    // A string.
    DebugReply body;
    for (uint32_t w : {uint32_t(kDbgList), uint32_t(list), 0u, 0u, 1u}) body.U32(w);
    // The length counts the closing zero: five letters and the zero make 6.
    body.U32(6);
    body.Raw("hello", 6);
    ReplyReader r(Ask(kDbgSetValue, body.bytes));
    EXPECT_EQ(r.U32(), 1u);
    const RValue* item = g_DSListPool.slots[list]->GetItem(0);
    // This has to stop the test on failure, because the next line reads the value's string
    // pointer, which means nothing for another kind.
    ASSERT_EQ(RValue_Kind(item), uint32_t(VALUE_STRING));
    EXPECT_STREQ(RefString::Text(item->pRefString), "hello");
}

TEST_F(DebugLinkTest, BufferPages) {
    const int32_t big = Buffer_Create(2500, buffer_fixed, 1);
    // Byte i holds i modulo 256, so the first byte of a page can be worked out from its offset:
    // 2048 modulo 256 is 0.
    for (int i = 0; i < 2500; ++i) Buffer_Get(big)->Data()[i] = uint8_t(i);
    const int32_t empty = Buffer_Create(0, buffer_grow, 1);
    struct Case {
        int32_t id;
        uint32_t page, size, offset, length;
    };
    // Pages are 1024 bytes long. 2500 bytes fill pages 0 and 1 and leave 2500 - 2048 = 452 for
    // page 2, so a request for page 7 is answered with page 2. An empty buffer answers offset 0
    // and length 0.
    for (const Case& c : {Case{big, 7, 2500, 2048, 452}, Case{big, 1, 2500, 1024, 1024}, Case{empty, 0, 0, 0, 0}}) {
        ReplyReader r(Ask(kDbgBuffers, Body({1, uint32_t(c.id), c.page})));
        EXPECT_EQ(r.U32(), 1u);
        EXPECT_EQ(r.U32(), uint32_t(c.id));
        EXPECT_EQ(r.U32(), c.size);
        r.Skip(12); // type, alignment, position
        EXPECT_EQ(r.U32(), c.offset);
        EXPECT_EQ(r.U32(), c.length);
        // The page's bytes must be the last thing in the reply, with no padding after them.
        EXPECT_EQ(r.Left(), c.length);
        if (c.length > 0) EXPECT_EQ(uint8_t(r.U32() & 0xFF), uint8_t(c.offset));
    }
    ReplyReader missing(Ask(kDbgBuffers, Body({1, 4000, 0})));
    EXPECT_EQ(missing.U32(), 1u);
    EXPECT_EQ(missing.U32(), 4000u);
    // The id is echoed and the size is -1, which keeps an id without a buffer apart from an empty
    // buffer, whose size is 0.
    EXPECT_EQ(missing.U32(), 0xFFFFFFFFu);
    Buffer_Destroy(big);
    Buffer_Destroy(empty);
}

TEST_F(DebugLinkTest, StructsAndArraysByAddressOnlyWhenTheyAreLiveObjects) {
    Code_Variable_Prepare(0, 16);
    QBObjectBase* s = QBObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    // Made a root so that the collector does not reclaim the struct while just this test's pointer
    // refers to it; the array gets the same treatment below.
    GC_AddRoot(s);
    s->AddReal("hp", 12.5, RVALUE_FLAG_ENUMERABLE);
    s->AddString("name", "orc", RVALUE_FLAG_ENUMERABLE);
    RefDynamicArrayOfRValue* a = RefArray_Create();
    a->Resize(3);
    *a->Element(2) = Real(9);
    QBObjectBase* arrayObject = a;
    GC_AddRoot(arrayObject);

    DebugReply body;
    body.U32(2);
    body.U64(uint64_t(uintptr_t(s)));
    // No object lives at 0x1000, and the page is not normally mapped, so a link that followed the
    // address without looking it up first would crash.
    body.U64(0x1000);
    ReplyReader r(Ask(kDbgStructs, body.bytes));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U64(), uint64_t(uintptr_t(s)));
    EXPECT_EQ(r.U32(), 1u);
    ASSERT_EQ(r.U32(), 2u);
    // Collected by name, so the test does not depend on the order in which the two members are
    // sent.
    std::map<std::string, std::string> fields;
    for (int i = 0; i < 2; ++i) {
        const std::string name = r.String();
        const uint32_t kind = r.U32();
        // The kind word decides how many bytes follow, so it must be read before the value.
        // Numbers are turned to text with the same function as the expectation, which makes the
        // two strings comparable.
        fields[name] = kind == VALUE_REAL ? std::to_string(r.F64()) : r.String();
    }
    EXPECT_EQ(fields["hp"], std::to_string(12.5));
    EXPECT_EQ(fields["name"], "orc");
    EXPECT_EQ(r.U64(), 0x1000u);
    EXPECT_EQ(r.U32(), 0u); // no live object there: nothing was read from it

    // An array request pairs an address with a start index. The answer gives the address, the
    // length (3), the start (0) and the number of elements sent (3), then the elements.
    DebugReply arrays;
    arrays.U32(2);
    arrays.U64(uint64_t(uintptr_t(a)));
    arrays.S32(0);
    arrays.U64(uint64_t(uintptr_t(s))); // a struct is not an array
    arrays.S32(0);
    ReplyReader ar(Ask(kDbgArrays, arrays.bytes));
    EXPECT_EQ(ar.U32(), 2u);
    EXPECT_EQ(ar.U64(), uint64_t(uintptr_t(a)));
    EXPECT_EQ(ar.U32(), 3u);
    EXPECT_EQ(ar.U32(), 0u);
    EXPECT_EQ(ar.U32(), 3u);
    // Resize created the three elements and just the last was assigned; the other two are sent as
    // real zeros.
    for (double want : {0.0, 0.0, 9.0}) {
        EXPECT_EQ(ar.U32(), uint32_t(VALUE_REAL));
        EXPECT_EQ(ar.F64(), want);
    }
    EXPECT_EQ(ar.U64(), uint64_t(uintptr_t(s)));
    // The struct is a live object, so this shows that the link checks the type of object as well
    // as its existence before treating it as an array.
    EXPECT_EQ(ar.U32(), 0u);
    GCObjectContainer_Remove(s);
    GCObjectContainer_Remove(arrayObject);
}

TEST(DebugValueEncoding, EachKindAndItsPayload) {
    RefDynamicArrayOfRValue* a = RefArray_Create();
    RValue array;
    array.kind = VALUE_ARRAY;
    array.flags = 0;
    array.pArray = a;
    RValue text = Text("abc");
    struct Case {
        RValue value;
        std::vector<uint8_t> payload;
    };
    // Gives the in-memory bytes of a number, so the expected payloads follow the machine's own
    // byte order, as the encoder's output does.
    auto bytes = [](auto v) {
        std::vector<uint8_t> b(sizeof v);
        memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // Undefined, unset and null send their kind and nothing more. A bool travels as a double, 1.0
    // for true. 1 << 40 needs more than 32 bits, so a shortened integer would show. The string's
    // length word counts its closing zero, 4 for "abc", and an array is sent as its address.
    const std::vector<Case> cases = {
        {RValue_MakeUndefined(), {}},
        {RValue_MakeUnset(), {}},
        {RValue_MakeNull(), {}},
        {RValue_MakeReal(2.5), bytes(2.5)},
        {RValue_MakeBool(true), bytes(1.0)},
        {RValue_MakeInt32(-4), bytes(int32_t(-4))},
        {RValue_MakeInt64(1ll << 40), bytes(int64_t(1) << 40)},
        {text, {4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {array, bytes(uint64_t(uintptr_t(a)))},
    };
    for (const Case& c : cases) {
        DebugReply r;
        Debug_WriteRValue(r, &c.value);
        // Four bytes of kind plus the payload. The length must match before the bytes are read, or
        // the copies below could run past the end.
        ASSERT_EQ(r.bytes.size(), 4 + c.payload.size()) << "kind " << c.value.kind;
        uint32_t kind;
        memcpy(&kind, r.bytes.data(), 4);
        EXPECT_EQ(kind, c.value.kind);
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 4, r.bytes.end()), c.payload);
    }
    RValue_Free(&text);
}

TEST_F(DebugLinkTest, StatusCarriesMessagesCaptureAndPacing) {
    // The queue holds 4096 messages, so the last four of the 4100 are turned away. The earliest
    // are kept, which is why the reply starts with "message 0".
    for (int i = 0; i < 4100; ++i) Debug_AddMessage(1, "message %d", i);
    EXPECT_TRUE(g_DebugLink.messagesOverflowed);
    // Eleven characters and the zero that the capture keeps make the 12 bytes expected below. The
    // reader strips just the terminator of the reply string itself.
    Debug_CaptureOutput("first line\n");
    Debug_CaptureOutput(std::string(40000, 'x').c_str()); // beyond the capture's room: dropped whole
    // The first word is the echo and the second a set of bits. With 2, bit 0 is clear, so no
    // profiler data is asked for, and Run_WaitEnabled is turned off; the later request with 0
    // turns it on again.
    ReplyReader r(Ask(kDbgStatus, Body({5, 2})));
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 5u);
    const uint32_t samples = r.U32();
    // The number of samples varies, so the skip depends on the count just read; a fixed distance
    // would misplace the fields after it.
    r.Skip(4 * samples);
    r.S32(); // frames counted in the last second
    r.U32(); // heap
    r.U64(); // pools
    ASSERT_EQ(r.U16(), 4096);
    EXPECT_EQ(r.U16(), 1);
    EXPECT_EQ(r.String(), "message 0");
    for (int i = 1; i < 4096; ++i) {
        r.U16();
        r.String();
    }
    // Each captured line keeps the zero that ended it in the capture.
    EXPECT_EQ(r.String(), std::string("first line\n\0", 12));
    EXPECT_EQ(r.S32(), 0); // no profiler frame
    EXPECT_EQ(r.Left(), 0u);
    // Sending a status hands the messages over: the queue is empty afterwards and the overflow
    // mark is cleared, so later messages have room again.
    EXPECT_TRUE(g_DebugLink.messages.empty());
    EXPECT_FALSE(g_DebugLink.messagesOverflowed);
    EXPECT_FALSE(Run_WaitEnabled);
    Ask(kDbgStatus, Body({5, 0}));
    EXPECT_TRUE(Run_WaitEnabled);
}

TEST_F(DebugLinkTest, ARuntimeErrorHaltsTheGameForTheDebuggerWithItsText) {
    // The requests wait in the socket: the halt answers them, and the resume lets the error go on.
    client.Send(kDbgState, Body({0}));
    // Must be queued before the error is raised, because Code_Error_Show does not return until the
    // game is resumed and this thread could send nothing meanwhile. It must also follow the state
    // request, or the halt would end before that was answered.
    client.Send(kDbgResume);
    Code_Error_Show("boom", false);
    EXPECT_FALSE(g_DebugLink.paused);
    // The answer was sent during the halt and has been waiting in the socket since, so it still
    // says halted although the game has already been resumed.
    ReplyReader r(client.ReadReply());
    EXPECT_EQ(r.U32(), 1u); // halted
    r.U32();
    r.U64();
    EXPECT_EQ(r.U64(), 0xFFFFFFFFFFFFFFFFull); // no run in progress
    EXPECT_EQ(r.U32(), 0u);                    // globals switched off
    r.String();                                // the capture
    r.Skip(24);                                // pool sizes
    for (int list = 0; list < 3; ++list)       // instances, render states, surfaces switched off
        EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.String(), "boom");
    EXPECT_EQ(r.Left(), 0u);
    // The error text goes with the state reply; once the halt is over it must not be reported
    // again.
    EXPECT_FALSE(g_DebugLink.hasPendingError);
}

TEST_F(DebugLinkTest, StateWhileRunningSendsGlobalsPoolSizesAndInstances) {
    const int32_t list = DS_NewListIndex();
    g_DSListPool.slots[list] = new CDS_List();
    // Sets the seven lowest bits, where the previous test sent 0 to switch the optional parts off.
    ReplyReader r(Ask(kDbgState, Body({0x7F})));
    EXPECT_EQ(r.U32(), 0u); // not paused
    r.U32();                // globals
    // The first of six pool sizes is the list pool's. The 20 bytes skipped next are the other
    // five, which together make the 24 bytes skipped in the halted reply.
    EXPECT_EQ(r.U32(), uint32_t(g_DSListPool.count));
    r.Skip(20);
    EXPECT_EQ(r.U32(), 0u); // no room
    EXPECT_EQ(r.Left(), 0u);
}

// Watches: a compiled expression (name, code, variable and function fix-ups, strings, string pushes).
std::vector<uint8_t> Watch(uint32_t tag, const std::string& assembly, const std::vector<std::string>& functions = {},
                           uint32_t functionOffset = 0, uint32_t variableOffset = 0, bool variable = false) {
    AsmContext ctx;
    // Placeholders: the assembler needs numbers for the names, while the real ones are for the
    // link to fill in from the fix-up entries that follow the code. This lets a test list names
    // that do not exist.
    ctx.resolveFunction = [](const std::string&) { return 0; };
    ctx.resolveVariable = [](const std::string&, int, int) { return 0; };
    const std::vector<uint8_t> code = Asm_AssembleOrDie(assembly, ctx);
    DebugReply w;
    w.U32(tag);
    w.U32(6);
    w.Raw("watch", 6);
    // The code's length goes before its bytes, so the link can step over a watch whose code it
    // cannot run and still find the next one.
    w.U32(uint32_t(code.size()));
    w.Raw(code.data(), code.size());
    w.U32(variable ? 1 : 0);
    if (variable) {
        w.U32(4);
        w.Raw("zzz", 4);
        w.U32(1);
        w.U32(0);
        w.U32(variableOffset);
    }
    w.U32(uint32_t(functions.size()));
    for (const std::string& f : functions) {
        w.U32(uint32_t(f.size() + 1));
        w.Raw(f.c_str(), f.size() + 1);
        w.U32(1);
        w.U32(functionOffset);
    }
    // Two empty lists close the watch: no strings and no string pushes.
    w.U32(0);
    w.U32(0);
    return w.bytes;
}

TEST_F(DebugLinkTest, WatchesAreEvaluatedAndFailuresSayUnableToEvaluate) {
    DebugReply batch;
    batch.U32(4);
    // Watch 11 computes 40 + 2 and should give 42. The other three each break one fix-up rule, and
    // 13 points at offset 400 of a program only one instruction long.
    for (const auto& w : {Watch(11, "push.i.e 40\npush.i.e 2\nadd.i.i\nconv.i.v\n"),
                          Watch(12, "push.i 70000\n", {"no_such_function"}, 0), // unresolved
                          Watch(13, "push.i.e 1\n", {"another"}, 400),          // a fix-up past the code
                          Watch(14, "push.i 70000\n", {}, 0, 0, true)})         // an unknown variable
        batch.Raw(w.data(), w.size());
    // The status after the watches proves the batch stayed readable past the malformed ones.
    DebugReply whole;
    // Inside a batch an entry is a command word followed directly by its body, without a packet
    // header, so a request must be read to its exact end for the next to be found. The reply has
    // the same shape.
    whole.U32(2);
    whole.U32(kDbgWatches);
    whole.Raw(batch.bytes.data(), batch.bytes.size());
    whole.U32(kDbgStatus);
    whole.U32(77);
    whole.U32(0);
    ReplyReader r(Ask(kDbgBatch, whole.bytes));
    EXPECT_EQ(r.U32(), 2u);
    EXPECT_EQ(r.U32(), uint32_t(kDbgWatches));
    EXPECT_EQ(r.U32(), 4u);
    EXPECT_EQ(r.U32(), 11u);
    const uint32_t kind = r.U32() & MASK_KIND_RVALUE;
    ASSERT_NE(kind, uint32_t(VALUE_STRING)) << "the sum did not evaluate";
    // The sum may come back as a 32-bit integer or as a real. They take four and eight bytes, so
    // the read must follow the kind or the later watches would be misread.
    if (kind == VALUE_INT32)
        EXPECT_EQ(r.S32(), 42);
    else
        EXPECT_EQ(r.F64(), 42.0);
    for (uint32_t tag : {12u, 13u, 14u}) {
        EXPECT_EQ(r.U32(), tag);
        EXPECT_EQ(r.U32(), uint32_t(VALUE_STRING));
        EXPECT_EQ(r.String(), "Unable to evaluate");
    }
    EXPECT_EQ(r.U32(), uint32_t(kDbgStatus));
    r.U32();
    EXPECT_EQ(r.U32(), 77u);
    EXPECT_TRUE(r.Ok());
}

TEST(DebugServerStart, TakenPortsAreSkippedUpToFiveTries) {
    // This is a plain test without the fixture, so it prepares the clock and socket table itself
    // and resets the link itself at the end.
    Timing_Init();
    Socket_ClearTable();
    std::random_device rd;
    const int base = 20000 + int(rd() % 12000);
    std::vector<PlatSocket> taken;
    // A failed assertion inside this lambda leaves the lambda and not the test. The socket joins
    // the list only after it is bound and listening, and the list is what the test closes at the
    // end.
    auto take = [&](int p) {
        PlatSocket s = PlatSock_Open(false);
        ASSERT_EQ(PlatSock_Bind(s, uint16_t(p), kPlatLoopback), 0) << "port " << p << " in use already";
        ASSERT_EQ(PlatSock_Listen(s, 1), 0);
        taken.push_back(s);
    };
    take(base);
    ASSERT_TRUE(DbgServer_Start(base));
    // With base 20000 held by the test, the second try gets 20001.
    EXPECT_EQ(g_DebugLink.port, base + 1);
    // The server has to give up base + 1 first, since the loop then binds that port itself. With
    // base 20000, ports 20000 to 20004 are then all held, so five tries fail.
    DebugLink_Reset();
    for (int p = base + 1; p < base + 5; ++p) take(p);
    EXPECT_FALSE(DbgServer_Start(base));
    EXPECT_EQ(g_DebugLink.server, nullptr);
    for (PlatSocket s : taken) PlatSock_Close(s);
    DebugLink_Reset();
}

// The frame status's profiler block, read past the fields before it (newer runtime mode).
ReplyReader ProfilerBlock(std::vector<uint8_t> reply) {
    // Walks the variable-length fields in order: paused and echo (8 bytes), the samples behind
    // their count, 16 bytes of counters, the messages, then the captured output. The returned
    // reader stands at the profiler's frame count.
    ReplyReader r(std::move(reply));
    r.Skip(8);
    r.Skip(4 * r.U32());
    r.Skip(4 + 4 + 8);
    for (uint16_t n = r.U16(), i = 0; i < n && r.Ok(); ++i) {
        r.U16();
        r.String();
    }
    r.String();
    return r;
}

TEST_F(DebugLinkTest, TheStatusSwitchesProfilerStreamingAndCarriesItsBlockAndPauseStopsMeasuring) {
    Profiler_Setup(nullptr, 0, true, "game.win");
    // Releases the profiler however the test ends, including a return from a failed assertion, and
    // does so before the fixture's TearDown resets the link.
    struct Free {
        ~Free() { Profiler_Free(); }
    } freeProfiler;
    // Off until the status asks for it.
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0);
    Profiler_EndFrame();
    // Bit 0 of the second word asks for streaming. The frame just ended was not measured, so this
    // first reply still reports none; the switch takes effect at the next Profiler_BeginFrame.
    ReplyReader off = ProfilerBlock(Ask(kDbgStatus, Body({1, 1})));
    EXPECT_EQ(off.S32(), 0); // no frame measured yet
    EXPECT_EQ(off.Left(), 0u);

    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 1);
    // A section must be pushed and popped between the start and end of one frame to be counted in
    // it.
    Profiler_Push(PROFILER_ENGINE, PROF_HANDLE_STEP);
    Profiler_Pop();
    Profiler_EndFrame();
    ReplyReader on = ProfilerBlock(Ask(kDbgStatus, Body({2, 1})));
    EXPECT_EQ(on.S32(), 1); // frames
    on.Skip(12);            // frame, step and wall totals
    ASSERT_EQ(on.S32(), 2); // the root and the step section
    // Steps over the root's entry. An entry is 20 bytes: key number, calls and 12 bytes more, as
    // the reads of the step section show.
    on.Skip(20);
    EXPECT_EQ(on.U32(), Profiler_KeyNumber(Profiler_Key(PROFILER_ENGINE, PROF_HANDLE_STEP)));
    EXPECT_EQ(on.U32(), 1u); // calls
    on.Skip(12);
    EXPECT_EQ(on.U32(), 0u); // no per-frame samples in the newer runtime mode
    EXPECT_EQ(on.Left(), 0u);

    // Halted by the debugger: nothing is measured; resumed: measuring again.
    client.Send(kDbgPause);
    // Pause sends no reply to wait for, so the test pumps until the flag changes, for at most 2000
    // tries.
    for (int i = 0; i < 2000 && !g_DebugLink.paused; ++i) {
        Debug_Update();
        Timing_Sleep(1000);
    }
    ASSERT_TRUE(g_DebugLink.paused);
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0);
    Profiler_EndFrame();
    client.Send(kDbgResume);
    for (int i = 0; i < 2000 && g_DebugLink.paused; ++i) {
        Debug_Update();
        Timing_Sleep(1000);
    }
    ASSERT_FALSE(g_DebugLink.paused);
    Profiler_BeginFrame();
    // No new status was sent since the pause, so the streaming asked for earlier has to survive
    // it.
    EXPECT_EQ(g_ProfilerActive, 1);
    Profiler_EndFrame();
    // A status without bit 0 switches streaming off.
    Ask(kDbgStatus, Body({3, 0}));
    Profiler_BeginFrame();
    EXPECT_EQ(g_ProfilerActive, 0);
    Profiler_EndFrame();
}

// ---- modal dialogs: the "Debugger Thread" ----

// The dialog built-in `name` called with its texts (registered on first use).
RValue CallDialog(const char* name, std::initializer_list<const char*> texts) {
    if (Function_FindBuiltin("show_message") < 0) Dialogs_RegisterBuiltins();
    BuiltinFunction* record = nullptr;
    TRoutine routine = nullptr;
    int argCount = 0;
    const int index = Function_FindBuiltin(name);
    // A failure is only recorded here, because the stopping form of the check cannot be used in a
    // function that returns a value.
    EXPECT_GE(index, 0) << name;
    Function_Get(index, &record, &routine, &argCount);
    std::vector<RValue> args;
    for (const char* t : texts) args.push_back(Text(t));
    // Starts at -1, so a built-in that writes no result leaves a recognisable value. The caller
    // releases whatever comes back.
    RValue result = Real(-1);
    routine(result, nullptr, nullptr, int(args.size()), args.data());
    for (RValue& a : args) RValue_Free(&a);
    return result;
}

// What a test's dialog saw of the link while it was up.
struct WhileUp {
    bool statusAnswered = false;
    std::vector<std::string> messages;
    bool pausedWhileUp = false;
    std::string watch;
    bool shown = false;
};
// The dialog backend is made of plain functions that carry no object, so they reach the running
// test's client and pump switch through these pointers. They must be set before a dialog is
// called.
DebugClient* s_dialogClient = nullptr;
bool* s_dialogPumping = nullptr;
WhileUp s_whileUp;

// The dialog: with the main thread held here, the client asks for the frame status (with its messages), pauses
// and resumes the game, and evaluates a watch; then the dialog answers.
void ServeWhileUp() {
    s_whileUp.shown = true;
    *s_dialogPumping = false;
    // With the pump switched off, waiting for this reply does not run the link on the main thread;
    // an answer can come from nowhere but the link's own thread.
    ReplyReader r(s_dialogClient->Request(kDbgStatus, Body({31, 0})));
    // The two reads happen left to right: the paused word, which must be 0, then the echo, 31.
    s_whileUp.statusAnswered = r.U32() == 0 && r.U32() == 31;
    r.Skip(4 * r.U32());
    r.S32();
    r.U32();
    r.U64();
    for (uint16_t n = r.U16(), i = 0; i < n && r.Ok(); ++i) {
        r.U16();
        s_whileUp.messages.push_back(r.String());
    }
    s_dialogClient->Send(kDbgPause);
    // The pause is not answered itself. The status sent behind it on the same connection is
    // handled after it and so reports the paused state.
    ReplyReader p(s_dialogClient->Request(kDbgStatus, Body({32, 0})));
    s_whileUp.pausedWhileUp = p.U32() == 1;
    s_dialogClient->Send(kDbgResume);
    DebugReply w;
    w.U32(1);
    w.U32(5);
    // No resolvers are needed, because the two instructions name no variable, function or string.
    AsmContext ctx;
    const std::vector<uint8_t> code = Asm_AssembleOrDie("push.i.e 40\nconv.i.v\n", ctx);
    w.U32(6);
    w.Raw("watch", 6);
    w.U32(uint32_t(code.size()));
    w.Raw(code.data(), code.size());
    // Four empty lists: variable fix-ups, function fix-ups, strings and string pushes.
    for (int i = 0; i < 4; ++i) w.U32(0);
    ReplyReader wr(s_dialogClient->Request(kDbgWatches, w.bytes));
    wr.Skip(8);
    // Only a text is kept. If the watch had been evaluated, its value would be a number and this
    // field would stay empty, failing the caller's comparison.
    if (wr.U32() == uint32_t(VALUE_STRING)) s_whileUp.watch = wr.String();
    *s_dialogPumping = true;
}

int MessageUp(const char*, const char*) {
    ServeWhileUp();
    return 1;
}
int QuestionUp(const char*, const char*) {
    ServeWhileUp();
    return 1;
}
// Supplies 12.5 as the typed text, which differs from the default of 3 passed to get_integer, so
// the test can tell which of the two was returned.
int InputUp(const char*, const char*, std::string* text, bool) {
    ServeWhileUp();
    *text = "12.5";
    return 1;
}

TEST_F(DebugLinkTest, TheLinkIsServedFromItsOwnThreadWhileAModalDialogBlocks) {
    DebugLink_Install(); // the dialogs' hooks
    s_dialogClient = &client;
    s_dialogPumping = &pumping;
    g_DialogBackend = DialogBackend{MessageUp, QuestionUp, InputUp, nullptr};
    // The third field says whether the dialog puts "Show modal dialog" in the message queue; of
    // these, the message and the question do, the two inputs do not. A result of -1 means the
    // return value is not compared. 12.5 shows that get_integer keeps the fraction.
    struct {
        const char* name;
        std::initializer_list<const char*> texts;
        bool announced;
        double result;
    } const cases[] = {
        {"show_message", {"hello"}, true, -1},
        {"show_question", {"sure?"}, true, 1},
        {"get_string", {"name?", "x"}, false, -1},
        {"get_integer", {"how many?", "3"}, false, 12.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared before each dialog, so nothing seen during the previous one can satisfy the
        // checks.
        s_whileUp = WhileUp();
        RValue result = CallDialog(c.name, c.texts);
        ASSERT_TRUE(s_whileUp.shown);
        EXPECT_TRUE(s_whileUp.statusAnswered);
        EXPECT_EQ(s_whileUp.messages,
                  c.announced ? std::vector<std::string>{"Show modal dialog"} : std::vector<std::string>{});
        EXPECT_TRUE(s_whileUp.pausedWhileUp);
        // Running code is the main thread's: a watch asked for meanwhile is not run.
        EXPECT_EQ(s_whileUp.watch, "Unable to evaluate");
        if (c.result != -1) {
            EXPECT_EQ(RValue_ToReal(&result), c.result);
        }
        RValue_Free(&result);
        // The dialog is gone, and so is the thread: nothing answers until the link is pumped again.
        pumping = false;
        // The same request is used twice: unanswered for 150 ms while nobody serves the link, then
        // answered as soon as the pump runs. The silence therefore comes from the ended thread and
        // not from a lost request.
        client.Send(kDbgStatus, Body({1, 0}));
        EXPECT_FALSE(client.AnythingWithin(150));
        pumping = true;
        EXPECT_FALSE(client.ReadReply().empty());
        EXPECT_FALSE(g_DebugLink.paused);
    }

    // Without a debugger a dialog is only a dialog: no thread, no message.
    client.Close();
    for (int i = 0; i < 200 && g_DebugLink.connected; ++i) {
        Debug_Update();
        Timing_Sleep(1000);
    }
    ASSERT_FALSE(g_DebugLink.connected);
    // The earlier backend would wait on a client that is now closed, so it is replaced by one that
    // just notes it was shown.
    g_DialogBackend.message = [](const char*, const char*) {
        s_whileUp.shown = true;
        return 1;
    };
    s_whileUp = WhileUp();
    RValue none = CallDialog("show_message", {"alone"});
    RValue_Free(&none);
    EXPECT_TRUE(s_whileUp.shown);
    EXPECT_TRUE(g_DebugLink.messages.empty());
    // The backend is process-wide, so the platform's own is put back for whatever runs next.
    g_DialogBackend = Dialog_PlatformBackend();
}

// ---- texture and surface read-back, with the graphics device started off screen ----

class DebugTextures : public gfxtest::OffscreenGraphics {
protected:
    bool pumping = true;
    DebugClient client{[this] {
        if (pumping) Debug_Update();
    }};

    void SetUp() override {
        // The graphics device is started before the link and, in TearDown, stopped after it, so no
        // texture request can be served without a device.
        OffscreenGraphics::SetUp();
        Timing_Init();
        Socket_ClearTable();
        g_GameHeader.newerRuntime = true;
        std::random_device rd;
        ASSERT_TRUE(DbgServer_Start(20000 + int(rd() % 12000)));
        ASSERT_TRUE(client.Connect(g_DebugLink.port));
    }
    void TearDown() override {
        client.Close();
        DebugLink_Reset();
        g_GameHeader = GameHeader();
        OffscreenGraphics::TearDown();
    }

    // Sends a count and then pairs of an id and a word that is 1 for a texture or 0 for a surface.
    // It also requires the reply to end exactly after its last entry.
    std::vector<TextureReadBack> Read(std::initializer_list<std::pair<uint32_t, uint32_t>> ids) {
        DebugReply body;
        body.S32(int32_t(ids.size()));
        for (auto [id, isTexture] : ids) {
            body.U32(id);
            body.U32(isTexture);
        }
        bool whole = false;
        std::vector<TextureReadBack> out = ReadTextureReply(client.Request(kDbgTextures, body.bytes), &whole);
        EXPECT_TRUE(whole);
        return out;
    }
};

TEST_F(DebugTextures, TexturesAndSurfacesAreReadWholeAndWhatNamesNothingIsMinusOne) {
    // A 3 x 2 texture of six different pixels, rows top-down.
    const std::vector<uint8_t> data = {1,  2,  3,  255, 10, 20, 30, 255, 40,  50,  60,  128,
                                       70, 80, 90, 255, 0,  0,  0,  0,   255, 255, 255, 255};
    // Three by two pixels of four bytes are the 24 bytes passed. One alpha is 128 and one pixel is
    // wholly zero, so a read-back that forced or multiplied alpha would not match.
    const int texture = Texture_CreateFromData(3, 2, data.data(), data.size());
    ASSERT_GE(texture, 0);
    // A 5 x 4 surface cleared to green.
    const int surface = Surface_Create(5, 4, -1);
    ASSERT_GE(surface, 0);
    ASSERT_TRUE(Surface_SetTarget(0, surface));
    // The colour is opaque green, read back below as the bytes 0, 255, 0, 255. The clear must come
    // between setting and resetting the target, or it would miss the surface.
    GR_D3D_Clear(0xFF00FF00u, 1, 0, 1);
    ASSERT_TRUE(Surface_ResetTarget());

    const std::vector<TextureReadBack> e = Read({{uint32_t(texture), 1},
                                                 {uint32_t(surface), 0},
                                                 {uint32_t(surface) + 100, 0},
                                                 {9999, 1},
                                                 {uint32_t(surface), 7}});
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].texture, texture);
    EXPECT_EQ(e[0].surface, -1);
    EXPECT_EQ(e[0].width, 3u);
    EXPECT_EQ(e[0].height, 2u);
    EXPECT_EQ(e[0].pixels, data);
    // A surface entry names both the surface and the texture behind it, while the plain texture
    // above carries -1 as its surface.
    EXPECT_EQ(e[1].texture, Surface_Find(surface)->textureId);
    EXPECT_EQ(e[1].surface, surface);
    ASSERT_EQ(e[1].width, 5u);
    ASSERT_EQ(e[1].height, 4u);
    std::vector<uint8_t> green;
    // Five by four is 20 pixels, 80 bytes in all.
    for (int i = 0; i < 20; ++i) green.insert(green.end(), {0, 255, 0, 255});
    EXPECT_EQ(e[1].pixels, green);
    // A surface id of nothing, a texture id of nothing, a kind that is neither.
    EXPECT_EQ(e[2].texture, -1);
    EXPECT_EQ(e[3].texture, -1);
    EXPECT_EQ(e[4].texture, -1);

    // From the link's own thread (a dialog holds the main thread) the device is not touched.
    Debug_StartThread();
    // The pump is stopped so that the request falls to the link's thread. With it running, the
    // main thread could answer and would read the texture normally.
    pumping = false;
    ReplyReader r(client.Request(kDbgTextures, Body({1, uint32_t(texture), 1})));
    pumping = true;
    Debug_StopThread();
    EXPECT_EQ(r.U32(), 1u);
    // The same texture was read whole a moment ago, so -1 here comes from the thread that answers
    // and not from the id. An entry with -1 ends there, without size or pixels.
    EXPECT_EQ(r.S32(), -1);
    EXPECT_EQ(r.Left(), 0u);

    Surface_Free(surface, true);
    Texture_Free(texture);
}

} // namespace
