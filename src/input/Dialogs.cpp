// Dialogs.cpp: the dialog queue of the asynchronous dialogs, their answers and completion maps, and the modal
// entry points.
#include "input/Dialogs.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/Console.h"
#include "foundation/Hooks.h"
#include "foundation/MessageBox.h"
#include "foundation/Mutex.h"
#include "platform/PlatformDialog.h"

namespace {

// The links run through nextInQueue only and own nothing: unlinking never frees a node. A node
// must therefore leave this chain before it is deleted, or the walks below would follow a dangling
// pointer; the destructor of QueuedDialog sees to that.
DIALOG_REQ_CONTEXT* s_newest = nullptr; // the dialog queue: newest first, the oldest is the one on screen

constexpr int DIALOG_EVENT = 63;

// Null becomes an empty string. A length of exactly 8,193 bytes is kept whole and 8,194 loses its
// last byte, which leaves room for the terminator.
std::string Cut(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > DIALOG_BUFFER_SIZE - 1) s.resize(DIALOG_BUFFER_SIZE - 1);
    return s;
}

DIALOG_REQ_CONTEXT* Oldest() {
    DIALOG_REQ_CONTEXT* r = s_newest;
    while (r && r->nextInQueue) r = r->nextInQueue;
    return r;
}

DIALOG_REQ_CONTEXT* FindQueued(int32_t id) {
    for (DIALOG_REQ_CONTEXT* r = s_newest; r; r = r->nextInQueue)
        if (r->id == id) return r;
    return nullptr;
}

// Walks the links themselves rather than the nodes, so the head needs no special case. A node that
// is not queued is left alone, which lets a delivered node be unlinked once by its callback and
// again by its destructor.
void Unlink(DIALOG_REQ_CONTEXT* node) {
    for (DIALOG_REQ_CONTEXT** at = &s_newest; *at; at = &(*at)->nextInQueue)
        if (*at == node) {
            *at = node->nextInQueue;
            node->nextInQueue = nullptr;
            return;
        }
}

// The answer text: the first `fill` bytes of the data.
std::string AnswerText(const DIALOG_REQ_CONTEXT* node) {
    // DialogRequest_Complete counts the terminator in the fill, so "abc" arrives with a fill of 4
    // and a size of 3, and the minimum gives 3. For a login the fill is the length of the user
    // name alone.
    return node->answer.substr(0, std::min(node->answerFill, node->answer.size()));
}

// The shared end of the completion callbacks. The node has to be unlinked first: its handle is 0
// by now, so DialogQueue_ShowNext would otherwise find it as the oldest and open the same dialog
// again.
int FinishAndShowNext(DIALOG_REQ_CONTEXT* node, int mapId, int32_t* outMap) {
    Unlink(node);
    DialogQueue_ShowNext();
    *outMap = mapId;
    return DIALOG_EVENT;
}

// Serves both kinds because a question is answered with the text "1" or "". Yes gives result "1",
// value 1 and status 1. For an input query, strtod reads a leading number: "12abc" gives value 12,
// and "abc" gives 0.
int InputOrQuestionDone(HTTP_REQ_CONTEXT* base, void*, int32_t* outMap) {
    auto* node = static_cast<DIALOG_REQ_CONTEXT*>(base);
    const std::string text = AnswerText(node);
    const DSMapPair pairs[] = {{"id", double(node->id), nullptr},
                               {"result", 0, text.c_str()},
                               {"value", std::strtod(text.c_str(), nullptr), nullptr},
                               {"status", double(node->resultValue), nullptr}};
    return FinishAndShowNext(node, DS_MapCreateFromPairs(pairs, 4), outMap);
}

int MessageDone(HTTP_REQ_CONTEXT* base, void*, int32_t* outMap) {
    auto* node = static_cast<DIALOG_REQ_CONTEXT*>(base);
    const DSMapPair pairs[] = {{"id", double(node->id), nullptr}, {"status", double(node->resultValue), nullptr}};
    return FinishAndShowNext(node, DS_MapCreateFromPairs(pairs, 2), outMap);
}

int LoginDone(HTTP_REQ_CONTEXT* base, void*, int32_t* outMap) {
    auto* node = static_cast<DIALOG_REQ_CONTEXT*>(base);
    const std::string user = AnswerText(node);
    // The password follows the byte after the user name (the "#" the dialog joined them with); a cancelled login
    // has no text at all.
    const size_t from = node->answerFill + 1;
    // The test keeps substr from throwing: a cancelled login has from = 1 and an empty answer.
    // With "ann", a zero byte and "pw", the fill is 3, so the password starts at 4.
    std::string password = from < node->answer.size() ? node->answer.substr(from) : std::string();
    if (const size_t zero = password.find('\0'); zero != std::string::npos) password.resize(zero);
    const DSMapPair pairs[] = {{"id", double(node->id), nullptr},
                               {"username", 0, user.c_str()},
                               {"password", 0, password.c_str()},
                               {"status", double(node->resultValue), nullptr}};
    return FinishAndShowNext(node, DS_MapCreateFromPairs(pairs, 4), outMap);
}

// A node leaving the request list (delivered, or cleared at the end of a game) leaves the queue with it, and its
// window, when it is still open, goes too.
struct QueuedDialog : DIALOG_REQ_CONTEXT {
    // The handle is above 0 only while the window is still unanswered, since ModelessAnswered
    // resets it, so a window that has already finished is not closed a second time.
    ~QueuedDialog() override {
        Unlink(this);
        if (dialogHandle > 0 && g_DialogBackend.close) g_DialogBackend.close(dialogHandle);
    }
};

// ---- the answers, as each dialog's procedure hands them over ----

void AnswerInput(int32_t id, int answer, const std::string& text) {
    // 1 alone counts as OK; 0 and -1 both end as status 0 with an empty text.
    if (answer == 1)
        DialogRequest_Complete(id, 1, Cut(text.c_str()).c_str());
    else
        DialogRequest_Complete(id, 0, "");
}

// The question dialog's answer, with the console line its procedure writes.
bool QuestionAnswered(int answer) {
    const bool yes = answer == 1;
    DebugConsole->Output("%s", yes ? "Finished dialog - IDOK\n" : "Finished dialog - IDCANCEL\n");
    return yes;
}

void AnswerQuestion(int32_t id, int answer) {
    const bool yes = QuestionAnswered(answer);
    DialogRequest_Complete(id, yes ? 1 : 0, yes ? "1" : "");
}

void AnswerLogin(int32_t id, int answer, const std::string& user, const std::string& password) {
    if (answer == 1) {
        const std::string joined = Cut((Cut(user.c_str()) + "#" + password).c_str());
        // The length travels beside the text, so a "#" inside the user name does not move the
        // split: "a#b" and "pw" give "a#b#pw" with length 3.
        DialogRequest_CompleteLogin(id, int32_t(std::min(Cut(user.c_str()).size(), joined.size())), joined.c_str());
    } else {
        DialogRequest_CompleteLogin(id, 0, "");
    }
}

void Answer(int32_t id, int32_t kind, int answer, const std::string& first, const std::string& second) {
    switch (kind) {
    case DIALOG_INPUT_QUERY: AnswerInput(id, answer, first); break;
    case DIALOG_QUESTION: AnswerQuestion(id, answer); break;
    // The answer is ignored, so a message that could not be shown also completes with status 1.
    case DIALOG_MESSAGE: DialogRequest_Complete(id, 1, "OK"); break;
    case DIALOG_LOGIN: AnswerLogin(id, answer, first, second); break;
    default: break;
    }
}

// ---- the dialogs on screen ----

// Shown through the backend's blocking dialogs and answered at once (without a display they answer at once as
// cancelled).
void AnswerAtOnce(DIALOG_REQ_CONTEXT* r) {
    std::string first, second;
    int answer = 0;
    switch (r->kind) {
    case DIALOG_INPUT_QUERY:
        // The same string carries the default in and the entry out.
        first = r->hasDefault ? Cut(r->defaultText.c_str()) : std::string();
        answer = g_DialogBackend.input(r->caption.c_str(), r->prompt.c_str(), &first, false);
        break;
    case DIALOG_QUESTION: answer = g_DialogBackend.question(r->caption.c_str(), r->prompt.c_str()); break;
    case DIALOG_MESSAGE: answer = g_DialogBackend.message(r->caption.c_str(), r->prompt.c_str()); break;
    case DIALOG_LOGIN:
        first = Cut(r->caption.c_str());
        second = Cut(r->prompt.c_str());
        answer = g_DialogBackend.login(&first, &second);
        break;
    default: return;
    }
    // This only stores the answer. The request stays queued until its completion callback runs, so
    // a run of dialogs answered at once does not recurse from one into the next.
    Answer(r->id, r->kind, answer, first, second);
}

// A modeless dialog's answer, from the event pump; a request that is gone by then is not answered.
void ModelessAnswered(void* user, int answer, const std::string& first, const std::string& second) {
    // The window was given the id and not the node's address, so an answer that comes after the
    // node was deleted finds nothing instead of touching freed memory.
    const auto id = int32_t(reinterpret_cast<intptr_t>(user));
    DIALOG_REQ_CONTEXT* r = FindQueued(id);
    if (!r) return;
    // Cleared before the answer is stored, so that the node's destructor does not try to close
    // this window.
    r->dialogHandle = 0;
    Answer(id, r->kind, answer, first, second);
}

// The platform's modeless dialogs, beside the game's window: frames go on while the player answers.
int OpenModeless(DIALOG_REQ_CONTEXT* r) {
    void* user = reinterpret_cast<void*>(intptr_t(r->id));
    switch (r->kind) {
    case DIALOG_INPUT_QUERY:
        return Platform_OpenInputQuery(r->caption.c_str(), r->prompt.c_str(),
                                       r->hasDefault ? Cut(r->defaultText.c_str()) : std::string(), ModelessAnswered,
                                       user);
    case DIALOG_QUESTION: return Platform_OpenQuestion(r->caption.c_str(), r->prompt.c_str(), ModelessAnswered, user);
    case DIALOG_MESSAGE: return Platform_OpenMessage(r->caption.c_str(), r->prompt.c_str(), ModelessAnswered, user);
    case DIALOG_LOGIN:
        return Platform_OpenLogin(Cut(r->caption.c_str()), Cut(r->prompt.c_str()), ModelessAnswered, user);
    default: return 0;
    }
}

} // namespace

DialogBackend Dialog_PlatformBackend() {
    // The order must follow the fields of DialogBackend. The message and question functions have
    // the same signature, so swapping them would still compile.
    return DialogBackend{
        Platform_ShowMessageBox, Platform_ShowQuestionBox, Platform_InputQuery, Platform_LoginQuery, OpenModeless,
        Platform_CloseDialog};
}
DialogBackend g_DialogBackend = Dialog_PlatformBackend();
QV_HOOKS(QV_HOOK(g_DialogBackend));

int32_t DialogQueue_Add(int32_t kind, const char* first, const char* second, const char* third) {
    auto* node = new QueuedDialog();
    node->kind = kind;
    // The flags keep a null text apart from an empty one, which the strings alone cannot do.
    node->hasCaption = first != nullptr;
    node->caption = first ? first : "";
    node->hasPrompt = second != nullptr;
    node->prompt = second ? second : "";
    node->hasDefault = third != nullptr;
    node->defaultText = third ? third : "";
    switch (kind) {
    case DIALOG_MESSAGE: node->process = MessageDone; break;
    case DIALOG_LOGIN: node->process = LoginDone; break;
    default: node->process = InputOrQuestionDone; break;
    }
    node->status = 1;
    // This and the linking below must come before the dialog is shown: the window carries the id,
    // and an answer given at once is matched by looking that id up in the queue.
    Async_AppendNode(node); // gives the id
    const int32_t id = node->id;
    node->nextInQueue = s_newest;
    s_newest = node;
    // Shown here only if the queue was empty. Otherwise the dialog waits for FinishAndShowNext,
    // even when the oldest one is answered but not yet delivered.
    if (!node->nextInQueue) DialogQueue_ShowNext();
    return id;
}

void DialogQueue_ShowNext() {
    DIALOG_REQ_CONTEXT* r = Oldest();
    // A handle above 0 means the oldest dialog is already on screen, so repeated calls do not open
    // it twice.
    if (!r || r->dialogHandle > 0) return;
    if (g_DialogBackend.open && (r->dialogHandle = g_DialogBackend.open(r)) > 0) return;
    // The failed open may have stored a negative value; 0 is the one value that means no window.
    r->dialogHandle = 0;
    AnswerAtOnce(r);
}

// Takes the request out of the queue without deleting it. An answer that still arrives for this id
// is then dropped, because the lookups search the queue.
void DialogQueue_Remove(int32_t id) {
    if (DIALOG_REQ_CONTEXT* r = FindQueued(id)) Unlink(r);
    DialogQueue_ShowNext();
}

int DialogQueue_Count() {
    int n = 0;
    for (DIALOG_REQ_CONTEXT* r = s_newest; r; r = r->nextInQueue) n++;
    return n;
}

// Each pass removes the head, so the loop ends with s_newest null. No node is freed, and later
// answers to them find nothing.
void DialogQueue_Clear() {
    while (DIALOG_REQ_CONTEXT* r = s_newest) Unlink(r);
}

void DialogRequest_Complete(int32_t id, int32_t status, const char* text) {
    MutexLock lock(Async_HttpMutex());
    DIALOG_REQ_CONTEXT* r = FindQueued(id);
    if (!r) return;
    // Two different statuses: this one is the request's own progress, 1 when queued and 7 once
    // answered, while the `status` argument goes to resultValue and reaches the script's map.
    r->status = 7;
    r->resultValue = status;
    r->answer = text ? text : "";
    r->answerFill = r->answer.size() + 1;
}

// Splits the joined text in place for LoginDone. "ann#pw" with length 3 becomes "ann", a zero byte
// and "pw", with a fill of 3 and a resultValue of 4, the name and its terminator. A cancelled
// login leaves both at 0.
void DialogRequest_CompleteLogin(int32_t id, int32_t userNameLength, const char* joined) {
    MutexLock lock(Async_HttpMutex());
    DIALOG_REQ_CONTEXT* r = FindQueued(id);
    if (!r) return;
    r->status = 7;
    r->answer = joined ? joined : "";
    // A negative length counts as 0 and one beyond the text is held to its size, so the write
    // below stays inside the string.
    const size_t n = std::min(size_t(userNameLength < 0 ? 0 : userNameLength), r->answer.size());
    r->answerFill = n;
    r->resultValue = int32_t(n);
    if (n != 0) {
        if (n < r->answer.size()) r->answer[n] = '\0'; // the "#" after the user name
        r->resultValue = int32_t(n + 1);
    }
}

int32_t InputQuery_StartAsync(const char* caption, const char* prompt, const char* defaultText) {
    MessageBox_BeforeModal();
    return DialogQueue_Add(DIALOG_INPUT_QUERY, caption, prompt, defaultText);
}

int32_t Question_StartAsync(const char* caption, const char* prompt) {
    MessageBox_BeforeModal();
    return DialogQueue_Add(DIALOG_QUESTION, caption, prompt, nullptr);
}

int32_t Message_StartAsync(const char* caption, const char* text) {
    MessageBox_BeforeModal();
    return DialogQueue_Add(DIALOG_MESSAGE, caption, text, nullptr);
}

int32_t Login_StartAsync(const char* userDefault, const char* passwordDefault) {
    MessageBox_BeforeModal();
    return DialogQueue_Add(DIALOG_LOGIN, userDefault, passwordDefault, nullptr);
}

// Goes straight to the backend, so no request is queued and no event follows. `answer` may be null
// when only the button matters.
bool InputQuery_Modal(const char* caption, const char* prompt, const char* defaultText, std::string* answer) {
    MessageBox_BeforeModal();
    std::string text = Cut(defaultText);
    // A dialog that cannot be shown answers as Cancel.
    if (g_DialogBackend.input(caption, prompt, &text, false) != 1) return false;
    if (answer) *answer = Cut(text.c_str());
    return true;
}

DialogDebuggerHooks g_DialogDebugger;
QV_HOOKS(QV_HOOK(g_DialogDebugger));

void ShowMessage_Modal(const char* caption, const char* text) {
    MessageBox_BeforeModal();
    g_DialogBackend.message(caption, text ? text : "");
}

bool ShowQuestion_Modal(const char* caption, const char* prompt) {
    MessageBox_BeforeModal();
    // Shares the console line with the asynchronous question; any answer but 1 is No, including -1
    // for a dialog that could not be shown.
    return QuestionAnswered(g_DialogBackend.question(caption, prompt));
}
