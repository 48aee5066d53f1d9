// DebugMessages.cpp: the hand-over of debugger messages to the debugger link's queue.
#include "foundation/DebugMessages.h"
#include "foundation/Hooks.h"

void (*g_DebugMessageQueue)(int type, const char* format, va_list args) = nullptr;
QV_HOOKS(QV_HOOK(g_DebugMessageQueue));

void DebugMessage_Queue(int type, const char* format, ...) {
    if (!QV_HOOK_READY(g_DebugMessageQueue)) return;
    va_list args;
    va_start(args, format);
    g_DebugMessageQueue(type, format, args);
    va_end(args);
}
