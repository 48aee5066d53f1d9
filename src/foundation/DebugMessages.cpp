// DebugMessages.cpp: the hand-over of debugger messages to the debugger link's queue.
#include "foundation/DebugMessages.h"
#include "foundation/Hooks.h"

DebugLinkServices g_DebugLinkServices;
QV_HOOKS(QV_HOOK(g_DebugLinkServices));

void DebugMessage_Queue(int type, const char* format, ...) {
    if (!QV_HOOK_READY(g_DebugLinkServices.queueMessage)) return;
    va_list args;
    va_start(args, format);
    g_DebugLinkServices.queueMessage(type, format, args);
    va_end(args);
}
