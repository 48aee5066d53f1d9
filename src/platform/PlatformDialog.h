// Simple modal dialogs (messages, yes/no questions, text entry), with a console fallback when no display is
// present: without one nothing blocks, and each dialog says on standard error how it was answered.
#pragma once

#include <string>

// True when a display is available to show windows (an X11 or Wayland display is named
// and the video driver is not one of the off-screen ones).
bool Platform_HasDisplay();

// Shows a message box with an OK button and returns 1 once it is dismissed. Without a
// display (or when the box cannot be shown) it writes "caption: text" to standard error
// and returns 1 at once: it never blocks a headless run.
int Platform_ShowMessageBox(const char* caption, const char* text);

// A box with Yes and No: 1 for Yes, 0 for No. Without a display (or when the box cannot be shown) it writes
// "caption: text" and that it was answered No to standard error and returns -1 at once.
int Platform_ShowQuestionBox(const char* caption, const char* text);

// Text entry in a window of the program's own: the prompt (the window grows to fit it), an edit field holding *text
// at first, OK and Cancel. 1 for OK (the entry in *text), 0 for Cancel, Escape or closing the window (*text
// untouched). Without a display it writes "caption: prompt" and that it was cancelled to standard error and returns
// -1 at once. A password field shows a star per character.
int Platform_InputQuery(const char* caption, const char* prompt, std::string* text, bool password = false);

// The login window: user name and password fields (the password shown as stars) filled with the defaults, OK and
// Cancel; 1, 0 or -1 as Platform_InputQuery.
int Platform_LoginQuery(std::string* user, std::string* password);

// A file chooser for opening (save: for saving) with the game's filter text, a default name, a starting folder and a
// title (empty for the usual ones). True with the chosen path in *path. This platform has no chooser to show: it
// says so on standard error and answers as cancelled.
bool Platform_GetFileName(bool save, const char* filter, const char* defaultName, const char* directory,
                          const char* title, std::string* path);
