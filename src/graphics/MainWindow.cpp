// MainWindow.cpp: the main window over the platform layer's SDL window.
#include "graphics/MainWindow.h"

#include "gamedata/Header.h"
#include "platform/PlatformWindow.h"
#include "runner/RunState.h"

namespace {

PlatformWindow* s_window = nullptr;

} // namespace

bool Window_Create(int width, int height, std::string* reason)
{
    if (s_window)
        return true;
    if (!PlatformVideo_Start(reason))
        return false;
    s_window = PlatformWindow_Create(g_GameHeader.displayName.c_str(), width, height, reason);
    return s_window != nullptr;
}

PlatformWindow* Window_Get() { return s_window; }

void Window_Destroy()
{
    PlatformWindow_Destroy(s_window);
    s_window = nullptr;
}

void Window_ProcessMessages()
{
    if (s_window && PlatformWindow_PumpEvents())
        Runner_OnQuitMessage();
}
