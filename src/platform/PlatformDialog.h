// Simple modal dialogs (messages, yes/no questions, text entry), with a console fallback when no display is
// present: without one nothing blocks, and each dialog says on standard error how it was answered.
#pragma once

#include "platform/PlatformForm.h"

#include <string>

// True when a display is available to show windows (an X11 or Wayland display is named
// and the video driver is not one of the off-screen ones).
bool Platform_HasDisplay();

// Shows a message box (a window of the program's own, kept on top) with an OK button and returns 1 once it is
// dismissed (OK, Enter, Escape or closing it). Without a display (or when the box cannot be shown) it writes
// "caption: text" to standard error and returns 1 at once: it never blocks a headless run.
int Platform_ShowMessageBox(const char* caption, const char* text);

// A box of the program's own with Yes and No: 1 for Yes (or Enter), 0 for No (or Escape, or closing it). Without a
// display (or when the box cannot be shown) it writes "caption: text" and that it was answered No to standard error
// and returns -1 at once.
int Platform_ShowQuestionBox(const char* caption, const char* text);

// Text entry in a window of the program's own: the prompt (the window grows to fit it), an edit field holding *text
// at first, OK and Cancel. 1 for OK (the entry in *text), 0 for Cancel, Escape or closing the window (*text
// untouched). Without a display it writes "caption: prompt" and that it was cancelled to standard error and returns
// -1 at once. A password field shows a star per character.
int Platform_InputQuery(const char* caption, const char* prompt, std::string* text, bool password = false);

// The login window: user name and password fields (the password shown as stars) filled with the defaults, OK and
// Cancel; 1, 0 or -1 as Platform_InputQuery.
int Platform_LoginQuery(std::string* user, std::string* password);

// The same dialogs modeless, beside the game's window (the message and question ones are the program's own windows
// too): each returns at once with a handle (above 0) and later, from the event pump, calls `answered` once with the
// answer (1 for OK or Yes, 0 for Cancel, No or closing the window; a message always answers 1) and the entries (the
// input's text; the login's user name and password). 0 without a display or when no window could be made: nothing
// is called then.
typedef void (*PlatformDialogAnswer)(void* user, int answer, const std::string& first, const std::string& second);
int Platform_OpenInputQuery(const char* caption, const char* prompt, const std::string& text,
                            PlatformDialogAnswer answered, void* user);
int Platform_OpenQuestion(const char* caption, const char* text, PlatformDialogAnswer answered, void* user);
int Platform_OpenMessage(const char* caption, const char* text, PlatformDialogAnswer answered, void* user);
int Platform_OpenLogin(const std::string& userName, const std::string& password, PlatformDialogAnswer answered,
                       void* user);
// Closes an open modeless dialog unanswered (nothing for a handle that is not open).
void Platform_CloseDialog(int handle);

// The error window "Code Error": the report in a scrolling box, Abort, Ignore (only when allowed), Copy (the report
// to the clipboard) and Clear (empties the box); Enter, Escape and closing the window choose Abort. 1 for Abort, 0 for
// Ignore. Without a display (or when the window cannot be made) it writes the report to standard error and returns
// -1 at once.
int Platform_ErrorDialog(const char* text, bool allowIgnore);

// The layouts of the message box, the question box and the error window as they open (a long text grows the first
// two; the error window's report scrolls).
FormLayout Platform_MessageLayout(const char* caption, const char* text);
FormLayout Platform_QuestionLayout(const char* caption, const char* text);
FormLayout Platform_ErrorLayout(const char* text, bool allowIgnore);

// A file chooser for opening (save: for saving) with the game's filter text ("Text|*.txt;*.log|All|*.*"), a default
// name, a starting folder and a title (empty for the usual ones). True with the chosen path in *path. The desktop's
// chooser is asked for through the XDG desktop portal on the session bus; when no portal answers, zenity or kdialog
// is run instead; with none of them it says so on standard error and answers as cancelled (*noChooser, when given,
// tells that case from the user's own cancel).
bool Platform_GetFileName(bool save, const char* filter, const char* defaultName, const char* directory,
                          const char* title, std::string* path, bool* noChooser = nullptr);
