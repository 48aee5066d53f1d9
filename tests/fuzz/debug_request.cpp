// debug_request.cpp: libFuzzer target over what a debugger sends: whole debugger packets handed to the link's packet
// handler (every command, batches of sub-commands, breakpoint lists with conditions, watches with their fix-ups,
// edits of data-structure elements, buffer pages). Watch bodies are read and patched but not run (their code is the
// interpreter's input, not the link's). A list, a grid, a map and a buffer exist for the requests to reach.
//
// Input: a selector byte (bit 0: the game halted, bit 1: the newer runtime mode), then the packet.
//   tests/fuzz/run_fuzz.sh build/test/fuzz_debug_request build/test/qvtool tests/games build/test/fuzz-work -runs=2000
#include "FuzzSupport.h"

#include "debug/DebugInternal.h"
#include "debug/DebugLink.h"
#include "ds/DSGrid.h"
#include "ds/DSList.h"
#include "ds/DSMap.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Buffer.h"
#include "foundation/Timing.h"
#include "gamedata/Header.h"

namespace {

std::string Packet(uint32_t command, const DebugReply& body) {
    DebugReply p;
    p.U32(kDebugMagic);
    p.U32(kDebugRequestWord);
    p.U32(uint32_t(16 + body.bytes.size()));
    p.U32(command);
    p.Raw(body.bytes.data(), body.bytes.size());
    return std::string(p.bytes.begin(), p.bytes.end());
}

DebugReply Words(std::initializer_list<uint32_t> words) {
    DebugReply r;
    for (uint32_t w : words) r.U32(w);
    return r;
}

DebugReply Expression() {
    DebugReply e;
    e.U32(2);
    e.Raw("w", 2);
    e.U32(12);
    for (uint32_t w : {0xC0070000u, 0u, 0x84000001u}) e.U32(w);
    e.U32(1);
    e.U32(2);
    e.Raw("x", 2);
    e.U32(1);
    e.U32(1);
    e.U32(0);
    e.U32(1);
    e.U32(6);
    e.Raw("abs\0\0", 6);
    e.U32(1);
    e.U32(4);
    e.U32(1);
    e.U32(3);
    e.Raw("hi", 3);
    e.U32(1);
    e.U32(4);
    return e;
}

fuzz::Seeds MakeSeeds() {
    DebugReply watches = Words({1, 9});
    const DebugReply e = Expression();
    watches.Raw(e.bytes.data(), e.bytes.size());
    DebugReply breakpoints = Words({1});
    breakpoints.U64(0x1000);
    breakpoints.U32(1);
    breakpoints.U32(uint32_t(e.bytes.size()));
    breakpoints.Raw(e.bytes.data(), e.bytes.size());
    DebugReply set = Words({0, 0, 1, 0, 1, 3});
    set.Raw("ab", 3);
    DebugReply structs = Words({1});
    structs.U64(0x1234);
    return {
        fuzz::WithSelectors({3}, Packet(kDbgBatch, Words({3, kDbgStatus, 1, 3, kDbgState, 0x7F, kDbgDataStructures, 2,
                                                          0, 0, 0xFFFFFFFF, 5, 0, 3}))),
        fuzz::WithSelectors({2}, Packet(kDbgWatches, watches)),
        fuzz::WithSelectors({2}, Packet(kDbgBreakpoints, breakpoints)),
        fuzz::WithSelectors({0}, Packet(kDbgSetValue, set)),
        fuzz::WithSelectors({1}, Packet(kDbgBuffers, Words({2, 0, 7, 5, 0}))),
        fuzz::WithSelectors({1}, Packet(kDbgStructs, structs)),
        fuzz::WithSelectors({0}, Packet(kDbgStep, Words({1}))),
        fuzz::WithSelectors({0}, Packet(kDbgGameData, DebugReply())),
    };
}

bool ReadOnly(const DebugExpression&, RValue*) { return false; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::WriteSeedsIfAsked(MakeSeeds);
    Timing_Init();
    DS_InstallServices();
    g_DebugExpressionRunner = ReadOnly;
    const int32_t list = DS_NewListIndex();
    g_DSListPool.slots[list] = new CDS_List();
    const RValue one = RValue_MakeReal(1);
    g_DSListPool.slots[list]->Add(&one);
    const int32_t map = DS_NewMapIndex();
    g_DSMapPool.slots[map] = new CDS_Map();
    g_DSMapPool.slots[map]->Add(&one, &one);
    const int32_t grid = g_DSGridPool.Allocate();
    g_DSGridPool.slots[grid] = new CDS_Grid(3, 2);
    Buffer_Create(1500, buffer_fixed, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    fuzz::FuzzInput in(data, size);
    const uint8_t selector = in.Byte();
    const std::string packet = in.Rest();
    g_DebugLink.paused = (selector & 1) != 0;
    g_GameHeader.newerRuntime = (selector & 2) != 0;
    Debug_HandlePacket(reinterpret_cast<const uint8_t*>(packet.data()), packet.size());
    Debug_ClearBreakpoints();
    g_DebugLink.messages.clear();
    g_DebugLink.capture.clear();
    g_DebugLink.stepMode = -1;
    return 0;
}
