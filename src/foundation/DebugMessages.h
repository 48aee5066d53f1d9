// DebugMessages.h: messages for the remote debugger's queue, from any part of the program (script and dialog
// events, game flow, graphics resources). The queue belongs to the debugger link, which fills g_DebugLinkServices at
// start-up and decides what it keeps (a game of the newer runtime mode built for the debugger, with its server open).
#pragma once

#include <cstdarg>

enum DebugMessageType : int {
    DEBUG_MESSAGE_SCRIPT = 1,    // show_debug_message and debug_event texts, "Show error", "Show modal dialog"
    DEBUG_MESSAGE_GAME_FLOW = 2, // room switches, restarts, saves and loads
    DEBUG_MESSAGE_GRAPHICS = 4,  // surfaces made, resized and freed, textures flushed
};

// What the program hands the debugger link: one table, filled by the link when the program wires itself up
// (DebugLink_Install); each entry does nothing while no debugger server runs.
struct DebugLinkServices {
    // The link's queue: formats the message (printf-style) when it keeps it.
    void (*queueMessage)(int type, const char* format, va_list args) = nullptr;
    // Every console line (after the cut), for the debugger's capture of the output (Console_SetCapture puts a test's
    // own capture here instead).
    void (*captureConsole)(const char* text) = nullptr;
};
extern DebugLinkServices g_DebugLinkServices;

// Queues a message of that type for the debugger.
void DebugMessage_Queue(int type, const char* format, ...) __attribute__((format(printf, 2, 3)));
