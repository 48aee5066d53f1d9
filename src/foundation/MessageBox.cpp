// Message boxes: caption and the count of modal dialogs over the platform's dialog.
#include "foundation/MessageBox.h"

#include "platform/PlatformDialog.h"

#include <cstdio>
#include <cstring>

namespace {
// Shows a text either on standard error or in the platform's dialog, chosen on each call by the
// unattended flag and titled with the one stored caption.
constexpr const char* kDefaultCaption = "Made with Quarvelin: Studio";
char g_caption[1024] = "Made with Quarvelin: Studio";
int g_modalCount = 0;
bool g_unattended = false;
} // namespace

int ShowMessageBox(const char* text) {
    // Returns before the modal count is raised; the flush gets the text out even if the process
    // dies right after.
    if (g_unattended) {
        std::fprintf(stderr, "%s: %s\n", g_caption, text ? text : "");
        std::fflush(stderr);
        return 1;
    }
    MessageBox_BeforeModal();
    return Platform_ShowMessageBox(g_caption, text ? text : "");
}

void MessageBox_SetUnattended(bool on) { g_unattended = on; }

void MessageBox_SetCaption(const char* caption) {
    if (!caption) caption = kDefaultCaption;
    std::strncpy(g_caption, caption, sizeof g_caption - 1);
    // strncpy adds no terminator when the caption fills all 1,023 bytes, so the last byte is set
    // here.
    g_caption[sizeof g_caption - 1] = 0;
}

const char* MessageBox_GetCaption() { return g_caption; }

void MessageBox_BeforeModal() { ++g_modalCount; }
int MessageBox_ModalCount() { return g_modalCount; }
