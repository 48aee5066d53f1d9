// MainWindow.h: the game's main window: made at start-up with the header's size and the display name as its
// caption (through SDL's video; none when video cannot start, and the device then draws off screen), its event pump
// and its end at shutdown.
#pragma once

#include <string>

struct PlatformWindow;

// Makes the window (hidden until the first frame is presented). False, with the reason, when there is no video.
bool Window_Create(int width, int height, std::string* reason);
PlatformWindow* Window_Get();
void Window_Destroy();
// Pumps the platform events to their sinks; closing the main window is the quit message.
void Window_ProcessMessages();
