// MainWindow.cpp: the main window over the platform layer's SDL window.
#include "graphics/MainWindow.h"

#include "gamedata/Header.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformWindow.h"
#include "runner/RunState.h"

namespace {

PlatformWindow* s_window = nullptr;
int s_sink = 0;

void OnEvent(const PlatformEvent& event, void*)
{
    switch (event.type) {
    case PlatformEventType::Quit:
        Runner_OnQuitMessage();
        break;
    case PlatformEventType::WindowClose:
        if (event.window == s_window)
            Runner_OnQuitMessage();
        break;
    default:
        break;
    }
}

} // namespace

bool Window_Create(int width, int height, std::string* reason)
{
    if (s_window)
        return true;
    if (!PlatformVideo_Start(reason))
        return false;
    s_window = PlatformWindow_Create(g_GameHeader.displayName.c_str(), width, height, reason);
    if (s_window && !s_sink)
        s_sink = PlatformEvents_AddSink(OnEvent, nullptr);
    return s_window != nullptr;
}

PlatformWindow* Window_Get() { return s_window; }

void Window_Destroy()
{
    PlatformEvents_RemoveSink(s_sink);
    s_sink = 0;
    PlatformWindow_Destroy(s_window);
    s_window = nullptr;
}

void Window_ProcessMessages() { PlatformEvents_Pump(); }
