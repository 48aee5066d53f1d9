// Simple modal message boxes, with a console fallback when no display is present.
#pragma once

// True when a display is available to show windows (an X11 or Wayland display is named
// and the video driver is not one of the off-screen ones).
bool Platform_HasDisplay();

// Shows a message box with an OK button and returns 1 once it is dismissed. Without a
// display (or when the box cannot be shown) it writes "caption: text" to standard error
// and returns 1 at once: it never blocks a headless run.
int Platform_ShowMessageBox(const char* caption, const char* text);
