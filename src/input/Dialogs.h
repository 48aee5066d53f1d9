// Dialogs.h: the game's dialogs: the modal ones behind show_question, get_string and get_integer, and the
// asynchronous ones (get_string_async, get_integer_async, get_login_async, show_question_async, show_message_async)
// whose answers arrive as the async dialog event (other-event subtype 63).
//
// An asynchronous question is a node of the async request list (foundation/Async.h), so the frame's async phase
// hands its answer over as it hands over HTTP results, and also a member of a dialog queue: one dialog is on screen
// at a time, the oldest question first; the next opens once the event of the one before has been delivered.
//
// The dialogs themselves are the platform's (platform/PlatformDialog.h): an asynchronous one is a modeless window of
// the program's own, served by the frame loop's event pump, so the game's frames go on while the player answers.
// Without a display nothing is shown and nothing waits: each dialog is answered at once as cancelled (a question as
// No, a message as seen), and the platform says so on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Async.h"

enum DialogKind : int32_t { DIALOG_INPUT_QUERY = 0, DIALOG_QUESTION = 1, DIALOG_MESSAGE = 2, DIALOG_LOGIN = 3 };

// Answer buffers hold this many bytes with the terminator; longer texts are cut to their first 8,193 bytes.
constexpr size_t DIALOG_BUFFER_SIZE = 8194;

struct DIALOG_REQ_CONTEXT : HTTP_REQ_CONTEXT {
    ~DIALOG_REQ_CONTEXT() override = default;
    DIALOG_REQ_CONTEXT* nextInQueue = nullptr; // towards older requests
    std::string caption;                       // login: the user name default
    std::string prompt;                        // login: the password default
    std::string defaultText;                   // input query only
    bool hasCaption = false, hasPrompt = false, hasDefault = false;
    int32_t kind = DIALOG_INPUT_QUERY;
    // The answer, handed over by the dialog.
    int32_t resultValue = 200;
    std::string answer; // the data, with its terminator counted in its size
    size_t answerFill = 0;
    int dialogHandle = 0; // the backend's modeless window while it is on screen, else 0
};

// What shows the dialogs: the platform's, unless a test puts its own here. Each answers 1 for OK or Yes, 0 for
// Cancel or No, -1 when it could not be shown (taken as Cancel or No).
struct DialogBackend {
    int (*message)(const char* caption, const char* text);
    int (*question)(const char* caption, const char* text);
    int (*input)(const char* caption, const char* prompt, std::string* text, bool password);
    int (*login)(std::string* user, std::string* password);
    // Opens a queued request's dialog modeless: a handle above 0, and the answer comes later from the event pump
    // through DialogRequest_Complete or DialogRequest_CompleteLogin. 0 (or no function): the dialog could not be
    // shown so, and is answered at once through the blocking functions above. `close` takes a window away unanswered.
    int (*open)(DIALOG_REQ_CONTEXT* request) = nullptr;
    void (*close)(int handle) = nullptr;
};
extern DialogBackend g_DialogBackend;
DialogBackend Dialog_PlatformBackend();

// ---- asynchronous dialogs ----
int32_t InputQuery_StartAsync(const char* caption, const char* prompt, const char* defaultText);
int32_t Question_StartAsync(const char* caption, const char* prompt);
int32_t Message_StartAsync(const char* caption, const char* text);
int32_t Login_StartAsync(const char* userDefault, const char* passwordDefault);
// Queues a request (null texts stay none) and opens it when it is the only one; its request id.
int32_t DialogQueue_Add(int32_t kind, const char* first, const char* second, const char* third);
// Opens the oldest queued request's dialog.
void DialogQueue_ShowNext();
void DialogQueue_Remove(int32_t id);
int DialogQueue_Count();
// Hand an answer over to the request with that id (nothing when it is no longer listed).
void DialogRequest_Complete(int32_t id, int32_t status, const char* text);
void DialogRequest_CompleteLogin(int32_t id, int32_t userNameLength, const char* joined);
// Forgets the queue (its nodes belong to the async request list).
void DialogQueue_Clear();

// ---- modal dialogs ----
// The debugger link's part in the modal dialogs of show_message, show_question, get_string and get_integer (the
// debug folder fills it in; all null without one). While `connected` answers true a dialog runs between `begin` and
// `end`, which keep the link served from a thread of its own while the dialog blocks the main loop; `announce` is
// set for show_message and show_question, which tell the debugger that a modal dialog is up.
struct DialogDebuggerHooks {
    bool (*connected)() = nullptr;
    void (*begin)(bool announce) = nullptr;
    void (*end)() = nullptr;
};
extern DialogDebuggerHooks g_DialogDebugger;

// Shows a message with an OK button (the before-modal hook first).
void ShowMessage_Modal(const char* caption, const char* text);
// True for OK, with the entry in *answer; false for Cancel (and without a display), *answer untouched.
bool InputQuery_Modal(const char* caption, const char* prompt, const char* defaultText, std::string* answer);
// True for Yes.
bool ShowQuestion_Modal(const char* caption, const char* prompt);

// The dialog built-ins of the interaction family (show_message, show_question, get_string, get_integer and the
// asynchronous ones), registered in the "Interaction.." phase.
void Dialogs_RegisterBuiltins();
void Dialogs_Install();
