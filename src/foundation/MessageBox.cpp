// Message boxes: caption and before-modal hook over the platform's dialog.
#include "foundation/MessageBox.h"

#include "foundation/Hooks.h"
#include "platform/PlatformDialog.h"

#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kDefaultCaption = "Made with Quarvelin: Studio";
char g_caption[1024] = "Made with Quarvelin: Studio";
MessageBoxHookFn g_beforeModal = nullptr;
bool g_unattended = false;
QV_HOOKS(QV_HOOK(g_beforeModal, Hook_Gap("nothing runs before a message box opens")));
} // namespace

int ShowMessageBox(const char* text) {
    if (g_unattended) {
        std::fprintf(stderr, "%s: %s\n", g_caption, text ? text : "");
        std::fflush(stderr);
        return 1;
    }
    if (MessageBoxHookFn hook = g_beforeModal) hook();
    return Platform_ShowMessageBox(g_caption, text ? text : "");
}

void MessageBox_SetUnattended(bool on) { g_unattended = on; }

void MessageBox_SetCaption(const char* caption) {
    if (!caption) caption = kDefaultCaption;
    std::strncpy(g_caption, caption, sizeof g_caption - 1);
    g_caption[sizeof g_caption - 1] = 0;
}

const char* MessageBox_GetCaption() { return g_caption; }

void MessageBox_SetBeforeModalHook(MessageBoxHookFn hook) { g_beforeModal = hook; }

void MessageBox_BeforeModal() {
    if (MessageBoxHookFn hook = g_beforeModal) hook();
}
