// Tests of debug_event's command words, show_debug_overlay and extension_get_string.
#include <cstdio>
#include <string>
#include <vector>

#include "BuiltinTest.h"
#include "GameRun.h"
#include "builtins/MiscFamily.h"
#include "ds/DSPools.h"
#include "ds/DSServices.h"
#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "foundation/DebugMarkers.h"
#include "value/Collector.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/WorldChunks.h"

namespace {

// Sends command words to debug_event and reads their effect in three places: global switches,
// captured console lines and messages meant for the debugger. The fixture replaces the debug
// link's queue function and the console capture with small collectors that fill the two vectors
// here, and puts the touched globals back afterwards. The overlay and extension tests use the same
// fixture. The last test stands apart: it runs a whole small game, because extension options come
// from an options file.
std::vector<std::string> g_Lines;
std::vector<std::string> g_Queued;

// The switches are process-wide, so each one is saved before a test and restored after it; a test
// that flips a further global has to restore that itself, as the overlay test does.
class DebugBuiltins : public BuiltinTest {
protected:
    void SetUp() override {
        BuiltinTest::SetUp();
        g_Lines.clear();
        g_Queued.clear();
        savedTrace = VM_Trace;
        savedBadRefs = VM_BadRefsIgnored;
        savedThreaded = GC_GetThreadedFreeing();
        savedQueue = g_DebugLinkServices.queueMessage;
        // The hook is a plain function pointer, so the lambda can capture nothing and must write
        // to a global. Type and text are joined as "1:VMTraceOn"; texts over 511 characters are
        // cut.
        g_DebugLinkServices.queueMessage = [](int type, const char* format, va_list args) {
            char text[512];
            vsnprintf(text, sizeof text, format, args);
            g_Queued.push_back(std::to_string(type) + ":" + text);
        };
        Console_SetCapture([](const char* text) { g_Lines.push_back(text); });
    }
    void TearDown() override {
        // Ends the capture so that later tests' console output no longer lands in g_Lines.
        Console_SetCapture(nullptr);
        VM_Trace = savedTrace;
        VM_BadRefsIgnored = savedBadRefs;
        GC_SetThreadedFreeing(savedThreaded);
        g_DebugLinkServices.queueMessage = savedQueue;
        // Reset to false and not to a saved value: SwitchesByCommandWord turns it on and sends no
        // word that turns it off.
        g_ErrorBreakOnError = false;
    }
    bool savedTrace = false, savedBadRefs = false, savedThreaded = false;
    void (*savedQueue)(int, const char*, va_list) = nullptr;
};

TEST_F(DebugBuiltins, SwitchesByCommandWord) {
    // Each switch is turned on and then off, so at least one of the two steps has to change it
    // whatever its starting value was.
    Call("debug_event", {"VMTraceOn"});
    EXPECT_TRUE(VM_Trace);
    Call("debug_event", {"VMTraceOff"});
    EXPECT_FALSE(VM_Trace);
    Call("debug_event", {"VMBadRefsIgnore"});
    EXPECT_TRUE(VM_BadRefsIgnored);
    Call("debug_event", {"VMBadRefsCrash"});
    EXPECT_FALSE(VM_BadRefsIgnored);
    Call("debug_event", {"MultithreadGCOn"});
    EXPECT_TRUE(GC_GetThreadedFreeing());
    // Only the first 15 bytes of "MultithreadGCOff" are compared.
    Call("debug_event", {"MultithreadGCOf"});
    EXPECT_FALSE(GC_GetThreadedFreeing());
    Call("debug_event", {"BreakOnError"});
    EXPECT_TRUE(g_ErrorBreakOnError);
    // Every text, known or not, reaches the debugger's queue as a message of type 1.
    Call("debug_event", {"something else"});
    const std::vector<std::string> queued = {"1:VMTraceOn",      "1:VMTraceOff",      "1:VMBadRefsIgnore",
                                             "1:VMBadRefsCrash", "1:MultithreadGCOn", "1:MultithreadGCOf",
                                             "1:BreakOnError",   "1:something else"};
    // Compares the whole list, so a missing, doubled or reordered message fails too.
    EXPECT_EQ(g_Queued, queued);
}

TEST_F(DebugBuiltins, DumpMemoryMatchesItsFirstSixBytes) {
    Call("debug_event", {"DumpMe"});
    Call("debug_event", {"DumpM"}); // five bytes: no match
    // Two commands but a single line, which shows that the shorter word printed nothing.
    ASSERT_EQ(g_Lines.size(), 1u);
    // rfind with position 0 is a prefix test; the amount after it varies from run to run.
    EXPECT_EQ(g_Lines[0].rfind("Total memory used = ", 0), 0u) << g_Lines[0];
}

TEST_F(DebugBuiltins, ResourceCountsFromTheirOwners) {
    // Three lists more than there were: the list pool's own count goes up by three.
    const int lists = DS_CountLists();
    const int32_t made[3] = {DS_ListCreate(), DS_ListCreate(), DS_ListCreate()};
    Call("debug_event", {"ResourceCounts"});
    // Destroyed before the first check, so a failed assertion cannot leave the lists behind; the
    // printed lines already hold the count.
    for (const int32_t id : made) DS_ListDestroy(id);
    // Guards the three indexed reads that follow.
    ASSERT_GE(g_Lines.size(), 3u);
    EXPECT_EQ(g_Lines[0], "Resource Counts\n");
    EXPECT_EQ(g_Lines[1], "DS Lists: " + std::to_string(lists + 3) + "\n");
    EXPECT_EQ(g_Lines[2], "DS Maps: " + std::to_string(DS_CountMaps()) + "\n");
    // No room is running: the instance line is left out, the rest follow in their order.
    std::vector<std::string> labels;
    // Cuts each line at its colon, since most counts are not known here. The heading has no colon,
    // so it stays whole and keeps its line break in the expected list.
    for (const std::string& l : g_Lines) labels.push_back(l.substr(0, l.find(':')));
    const std::vector<std::string> expected = {"Resource Counts\n",
                                               "DS Lists",
                                               "DS Maps",
                                               "DS Queues",
                                               "DS Grids",
                                               "DS Priority",
                                               "DS Stacks",
                                               "MP Grids",
                                               "Sprites",
                                               "Surfaces",
                                               "Paths",
                                               "Buffers",
                                               "Fonts",
                                               "Rooms",
                                               "Timelines",
                                               "Audio Emitters",
                                               "Particle Systems",
                                               "Particle Types",
                                               "Particle Emitters"};
    EXPECT_EQ(labels, expected);
}

TEST_F(DebugBuiltins, OverlaySwitchKeepsTheOtherBits) {
    // The caption panel, its menu and the audio page stay as they are; the objects' flag word is not the overlay's.
    const uint32_t saved = g_DebugOverlayFlags, savedObjects = g_ObjectDebugFlags;
    // These three bits make 0x19. Switching the overlay on adds only 0x02, giving 0x1B, and
    // switching it off returns to 0x19.
    g_DebugOverlayFlags = DEBUG_OVERLAY_CAPTION | DEBUG_OVERLAY_MENU | DEBUG_OVERLAY_AUDIO;
    Call("show_debug_overlay", {1});
    EXPECT_EQ(g_DebugOverlayFlags, 0x1Bu);
    Call("show_debug_overlay", {0});
    EXPECT_EQ(g_DebugOverlayFlags, 0x19u);
    EXPECT_EQ(g_ObjectDebugFlags, savedObjects);
    g_DebugOverlayFlags = saved;
}

TEST_F(DebugBuiltins, ExtensionOptionsWithoutAnOptionsFile) {
    EXPECT_EQ(CallError("extension_get_string", {"MyExt", "key"}),
              "extension_get_string() - Extension not found, extension name not listed with options");
    // The same unlisted extension now gives the error about the parameters, so their number is
    // checked before the extension is looked up.
    EXPECT_EQ(CallError("extension_get_string", {"MyExt"}), "extension_get_string() - should be passed two parameters");
}

TEST(DebugGame, ExtensionOptionsFromOptionsIni) {
    using namespace gamerun;
    // Asks for one key that is present and one that is not, then ends the game so that the run
    // finishes by itself.
    const std::string body = Say("extension_get_string", {"MyExt", "apikey"}) +
                             Say("extension_get_string", {"MyExt", "missing"}) + Do("game_end");
    // The code hangs on the create event of the room's single instance, so it runs once, when the
    // room starts.
    const std::string game = "game \"Ext\"\nroomorder 0\n" + Code("c", body) +
                             "object objC\n  event create c\nend\nroom rm0\n  instance objC 0 0\nend\n";
    // The section name is the extension name, and the unrelated General section must not get in
    // the way.
    const RunResult r = RunGame(game, 2, "[General]\nx=1\n[MyExt]\napikey=abc123\n");
    EXPECT_EQ(Joined(r.lines), "abc123|<none>");
}

} // namespace
