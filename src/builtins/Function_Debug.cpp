// Function_Debug.cpp: debug_event (the runtime's debug switches and reports by command word), show_debug_overlay and
// extension_get_string (an extension's option from "options.ini").
#include <cstring>

#include "builtins/MiscFamily.h"
#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "foundation/DebugMarkers.h"
#include "foundation/Ini.h"
#include "foundation/MemoryManager.h"
#include "gamedata/GameData.h"
#include "runner/Timeline.h"
#include "value/Collector.h"
#include "vm/RuntimeError.h"
#include "vm/VM.h"
#include "world/Room.h"
#include "world/WorldChunks.h"

namespace {

// Carries out debug requests from scripts and reads extension options. A debug_event text is
// matched against a table of command words; a match runs one action, which flips a runtime switch
// or prints a report such as these resource counts. The text is then queued as a debug message,
// matched or not. The overlay call changes one flag bit, and the extension lookup reads from the
// loaded options ini.
void PrintResourceCounts() {
    auto count = [](ResourceCountKind kind) { return Builtins_ResourceCount(kind); };
    DebugConsole->Output("Resource Counts\n");
    DebugConsole->Output("DS Lists: %d\n", count(ResourceCountKind::DSLists));
    DebugConsole->Output("DS Maps: %d\n", count(ResourceCountKind::DSMaps));
    DebugConsole->Output("DS Queues: %d\n", count(ResourceCountKind::DSQueues));
    DebugConsole->Output("DS Grids: %d\n", count(ResourceCountKind::DSGrids));
    DebugConsole->Output("DS Priority: %d\n", count(ResourceCountKind::DSPriority));
    DebugConsole->Output("DS Stacks: %d\n", count(ResourceCountKind::DSStacks));
    DebugConsole->Output("MP Grids: %d\n", count(ResourceCountKind::MPGrids));
    // Skipped when no room is running, since both counts are read from it. Deactivated instances
    // are included: 10 active and 3 deactivated print 13.
    if (Run_Room) DebugConsole->Output("Instances: %d\n", Run_Room->active.count + Run_Room->deactivated.count);
    DebugConsole->Output("Sprites: %d\n", count(ResourceCountKind::Sprites));
    DebugConsole->Output("Surfaces: %d\n", count(ResourceCountKind::Surfaces));
    DebugConsole->Output("Paths: %d\n", count(ResourceCountKind::Paths));
    DebugConsole->Output("Buffers: %d\n", count(ResourceCountKind::Buffers));
    DebugConsole->Output("Fonts: %d\n", count(ResourceCountKind::Fonts));
    DebugConsole->Output("Rooms: %d\n", Room_Count());
    DebugConsole->Output("Timelines: %d\n", TimeLine_CountLive());
    DebugConsole->Output("Audio Emitters: %d\n", count(ResourceCountKind::AudioEmitters));
    DebugConsole->Output("Particle Systems: %d\n", count(ResourceCountKind::ParticleSystems));
    DebugConsole->Output("Particle Types: %d\n", count(ResourceCountKind::ParticleTypes));
    DebugConsole->Output("Particle Emitters: %d\n", count(ResourceCountKind::ParticleEmitters));
}

// One row of the command table. Only the first compared bytes must agree, case included, so text
// after them is ignored: "DumpMemory" with 6 already matches at "DumpMe". A new row must not share
// its compared part with an earlier one, or it is never reached.
struct DebugCommand {
    const char* word;
    size_t compared; // leading bytes compared
    // A plain function pointer, so a lambda used here cannot capture anything.
    void (*action)();
};

// In this order; the first match acts.
const DebugCommand kDebugCommands[] = {
    {"DumpMemory", 6, [] { MemoryManager_DumpMemory(); }},
    {"VMTraceOn", 9, [] { VM_Trace = true; }},
    {"VMTraceOff", 10, [] { VM_Trace = false; }},
    {"VMBadRefsIgnore", 15, [] { VM_BadRefsIgnored = true; }},
    {"VMBadRefsCrash", 14, [] { VM_BadRefsIgnored = false; }},
    {"MultithreadGCOn", 15, [] { GC_SetThreadedFreeing(true); }},
    {"MultithreadGCOff", 15, [] { GC_SetThreadedFreeing(false); }},
    {"OutputDebugOn", 13, [] { Console_SetDebugStream(true); }},
    {"OutputDebugOff", 14, [] { Console_SetDebugStream(false); }},
    {"BreakOnError", 12, [] { g_ErrorBreakOnError = true; }},
    {"ResourceCounts", 14, PrintResourceCounts},
};

} // namespace

void F_DebugEvent(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    const char* text = Arg_GetString(args, argc, 0);
    // strncmp and the %s below both need a valid pointer.
    if (!text) text = "";
    for (const DebugCommand& c : kDebugCommands)
        if (std::strncmp(text, c.word, c.compared) == 0) {
            // Stops after the first match, so one text triggers at most one action.
            c.action();
            break;
        }
    // The text goes in as an argument and not as the format, so percent signs in it are not
    // interpreted.
    DebugMessage_Queue(DEBUG_MESSAGE_SCRIPT, "%s", text);
}

void F_ShowDebugOverlay(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    // Only the frame-rate line: the caption panel, its menu and the audio pages keep their state.
    if (Arg_GetBool(args, argc, 0))
        g_DebugOverlayFlags |= DEBUG_OVERLAY_FRAMERATE;
    else
        g_DebugOverlayFlags &= ~uint32_t(DEBUG_OVERLAY_FRAMERATE);
}

void F_ExtensionGetString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // Each error path returns before result is touched.
    if (argc != 2) {
        Runtime_Error("extension_get_string() - should be passed two parameters");
        return;
    }
    const char* extension = Arg_GetString(args, argc, 0);
    const char* option = Arg_GetString(args, argc, 1);
    const IniFile* ini = GameData_OptionsIni();
    // The null tests come first because the section lookup dereferences ini. All three failures
    // give the same message.
    if (!ini || !extension || !IniFile_FindSection(*ini, extension)) {
        Runtime_Error("extension_get_string() - Extension not found, extension name not listed with options");
        return;
    }
    // Releases what result held before the new string replaces it.
    RValue_Free(&result);
    RValue_CreateString(&result, IniFile_ReadString(*ini, extension, option, "<none>"));
}
