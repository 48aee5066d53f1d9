// The modal and modeless dialogs as windows of the program's own, falling back to standard error when headless.
#include "platform/PlatformDialog.h"

#include "platform/PlatformForm.h"
#include "platform/SdlApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

// Builds each dialog as a FormLayout of controls, shows it through the PlatformForm functions and
// turns the pressed button's id into an answer. The blocking dialogs run the form and wait; the
// modeless ones keep a Pending record in s_pending until FormEnded delivers the answer or
// Platform_CloseDialog drops it. Button and field ids tie the layouts to the code that reads the
// results, so both sides must change together. Platform_HasDisplay decides whether a window is
// tried; without one the blocking dialogs write to standard error and the modeless ones return 0.
bool Platform_HasDisplay() {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0 ||
                   std::strcmp(driver, "evdev") == 0))
        return false;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable that is set but empty counts as no display.
    return (x11 && *x11) || (wayland && *wayland);
}

namespace {

// The dialog layouts in pixels: twice their size in dialog units.
constexpr int kUnit = 2;

// Positions and sizes come in dialog units and are stored in pixels: a button at 205, 53 of 50 by
// 14 becomes 410, 106 of 100 by 28.
FormControl Control(FormControl::Kind kind, int id, const char* text, int x, int y, int w, int h) {
    FormControl c;
    c.kind = kind;
    c.id = id;
    c.text = text;
    c.x = x * kUnit;
    c.y = y * kUnit;
    c.width = w * kUnit;
    c.height = h * kUnit;
    return c;
}

// Grows the form to hold every line of a wrapped text control, moving the controls below it down as far.
void FitText(FormLayout& form, size_t textIndex) {
    FormControl& t = form.controls[textIndex];
    const int needed = int(PlatformForm_WrapText(t.text, t.width).size()) * PlatformForm_LineHeight();
    const int extra = needed - t.height;
    if (extra <= 0) return;
    // The old bottom edge must be taken before the height changes, as it decides which controls
    // move. In the question box the text ends at 32 + 60 = 92 pixels; if it needs 100, extra is
    // 40, the buttons go from 106 to 146 and the form grows from 148 to 188.
    const int bottom = t.y + t.height;
    t.height = needed;
    for (size_t i = 0; i < form.controls.size(); ++i)
        if (i != textIndex && form.controls[i].y >= bottom) form.controls[i].y += extra;
    form.height += extra;
}

FormLayout InputQueryLayout(const char* caption, const char* prompt, const std::string& text, bool password) {
    FormLayout form;
    form.caption = caption;
    form.width = 319 * kUnit;
    form.height = 74 * kUnit;
    form.controls.push_back(Control(FormControl::Text, 1055, prompt, 17, 16, 248, 8));
    // Id 1061 is how EditText finds the entry again, in Platform_InputQuery and in FormEnded.
    form.controls.push_back(Control(FormControl::Edit, 1061, text.c_str(), 17, 27, 282, 14));
    form.controls.back().password = password;
    form.controls.push_back(Control(FormControl::Button, 1, "OK", 205, 53, 50, 14));
    form.controls.push_back(Control(FormControl::Button, 2, "Cancel", 262, 53, 50, 14));
    form.controls[0].centred = true;
    // The prompt must stay control 0, the index given here; the edit field and buttons lie below
    // it and move down with its growth.
    FitText(form, 0);
    return form;
}

FormLayout LoginLayout(const std::string& user, const std::string& password) {
    FormLayout form;
    form.caption = "Login";
    form.width = 197 * kUnit;
    form.height = 82 * kUnit;
    form.controls.push_back(Control(FormControl::Text, 1068, "Username", 7, 22, 45, 10));
    form.controls.push_back(Control(FormControl::Edit, 1070, user.c_str(), 55, 20, 124, 14));
    form.controls.push_back(Control(FormControl::Text, 1069, "Password", 7, 40, 45, 10));
    form.controls.push_back(Control(FormControl::Edit, 1062, password.c_str(), 55, 38, 123, 14));
    form.controls.back().password = true;
    form.controls.push_back(Control(FormControl::Button, 1, "OK", 7, 61, 50, 14));
    form.controls.push_back(Control(FormControl::Button, 2, "Cancel", 140, 61, 50, 14));
    return form;
}

} // namespace

FormLayout Platform_QuestionLayout(const char* caption, const char* text) {
    FormLayout form;
    form.caption = caption;
    form.width = 319 * kUnit;
    form.height = 74 * kUnit;
    form.controls.push_back(Control(FormControl::Text, 1068, text, 17, 16, 286, 30));
    form.controls[0].centred = true;
    form.controls.push_back(Control(FormControl::Button, 1066, "Yes", 60, 53, 50, 14));
    form.controls.push_back(Control(FormControl::Button, 1067, "No", 211, 53, 50, 14));
    // Platform_ShowQuestionBox compares the pressed button with this field, while FormEnded
    // compares with 1066 itself, so a new id has to be changed in both places.
    form.defaultButton = 1066;
    form.cancelButton = 1067;
    FitText(form, 0);
    return form;
}

FormLayout Platform_MessageLayout(const char* caption, const char* text) {
    FormLayout form;
    form.caption = caption;
    form.width = 316 * kUnit;
    form.height = 92 * kUnit;
    form.controls.push_back(Control(FormControl::Text, 1084, text, 17, 14, 279, 51));
    form.controls.push_back(Control(FormControl::Button, 1, "OK", 259, 71, 50, 14));
    form.defaultButton = 1;
    // OK is also the cancel button, so Escape dismisses the message just as Enter does.
    form.cancelButton = 1;
    FitText(form, 0);
    return form;
}

namespace {

const std::string& EditText(const FormLayout& form, int id) {
    // Static, so the reference returned for an unknown id stays valid after the call.
    static const std::string none;
    for (const FormControl& c : form.controls)
        if (c.id == id) return c.text;
    return none;
}

// A modeless dialog waiting for its answer.
enum class Kind { Input, Question, Message, Login };
// The form holds a plain pointer to this record as its user data, so the record must stay at one
// address for as long as the form can end.
struct Pending {
    Kind kind;
    PlatformDialogAnswer answered;
    void* user;
    int handle = 0;
};
// Owns the records by form handle. The unique_ptr keeps a record's address fixed while entries
// come and go.
std::map<int, std::unique_ptr<Pending>> s_pending;

void FormEnded(int button, const FormLayout& form, void* user) {
    auto* p = static_cast<Pending*>(user);
    // Copied because the erase below frees *p. The entry is gone before the callback runs, so the
    // callback may open another dialog, and closing this handle from there does nothing.
    const Pending pending = *p;
    s_pending.erase(p->handle);
    switch (pending.kind) {
    // The field's text is passed on even when the answer is 0, so the receiver has to look at the
    // answer first.
    case Kind::Input: pending.answered(pending.user, button == 1 ? 1 : 0, EditText(form, 1061), std::string()); break;
    case Kind::Question: pending.answered(pending.user, button == 1066 ? 1 : 0, std::string(), std::string()); break;
    case Kind::Message: pending.answered(pending.user, 1, std::string(), std::string()); break;
    case Kind::Login:
        pending.answered(pending.user, button == 1 ? 1 : 0, EditText(form, 1070), EditText(form, 1062));
        break;
    }
}

int OpenModeless(Kind kind, const FormLayout& form, PlatformDialogAnswer answered, void* user) {
    // The caller has already built the layout and measured its text by now, so the text functions
    // of PlatformForm get used even when there is no display.
    if (!Platform_HasDisplay() || !answered) return 0;
    auto pending = std::make_unique<Pending>(Pending{kind, answered, user});
    // On failure the unique_ptr still owns the record and frees it. The handle is filled in only
    // after this call returns, so FormEnded must not run from inside it.
    const int handle = PlatformForm_Open(form, FormEnded, pending.get());
    if (handle <= 0) return 0;
    pending->handle = handle;
    s_pending[handle] = std::move(pending);
    return handle;
}

} // namespace

int Platform_ShowMessageBox(const char* caption, const char* text) {
    if (!caption) caption = "";
    if (!text) text = "";
    if (Platform_HasDisplay()) {
        FormLayout form = Platform_MessageLayout(caption, text);
        form.topmost = true;
        // A negative result means the box could not be shown, and the message then goes to
        // standard error as in a headless run.
        if (PlatformForm_Run(form) >= 0) return 1;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return 1;
}

int Platform_ShowQuestionBox(const char* caption, const char* text) {
    if (!caption) caption = "";
    if (!text) text = "";
    if (Platform_HasDisplay()) {
        FormLayout form = Platform_QuestionLayout(caption, text);
        const int pressed = PlatformForm_Run(form);
        if (pressed >= 0) return pressed == form.defaultButton ? 1 : 0; // No, Escape and closing the box answer No
    }
    std::fprintf(stderr, "%s: %s\n(no display: the question is answered No)\n", caption, text);
    std::fflush(stderr);
    return -1;
}

int Platform_InputQuery(const char* caption, const char* prompt, std::string* text, bool password) {
    if (!caption) caption = "";
    if (!prompt) prompt = "";
    // A null text pointer takes the same way out as a missing display, because there would be
    // nowhere to put the entry.
    if (Platform_HasDisplay() && text) {
        FormLayout form = InputQueryLayout(caption, prompt, *text, password);
        const int pressed = PlatformForm_Run(form);
        if (pressed == 1) {
            *text = EditText(form, 1061);
            return 1;
        }
        // Results other than 1 and 2 fall through to the console message and -1, which lets a
        // caller tell a window that failed from a user's Cancel.
        if (pressed == 2) return 0;
    }
    std::fprintf(stderr, "%s: %s\n(no display: the entry is cancelled)\n", caption, prompt);
    std::fflush(stderr);
    return -1;
}

int Platform_LoginQuery(std::string* user, std::string* password) {
    // Both strings are needed, as they supply the first contents and receive the entries; they are
    // written only after OK.
    if (Platform_HasDisplay() && user && password) {
        FormLayout form = LoginLayout(*user, *password);
        const int pressed = PlatformForm_Run(form);
        if (pressed == 1) {
            *user = EditText(form, 1070);
            *password = EditText(form, 1062);
            return 1;
        }
        if (pressed == 2) return 0;
    }
    std::fprintf(stderr, "Login\n(no display: the login is cancelled)\n");
    std::fflush(stderr);
    return -1;
}

int Platform_OpenInputQuery(const char* caption, const char* prompt, const std::string& text,
                            PlatformDialogAnswer answered, void* user) {
    return OpenModeless(Kind::Input, InputQueryLayout(caption ? caption : "", prompt ? prompt : "", text, false),
                        answered, user);
}

int Platform_OpenQuestion(const char* caption, const char* text, PlatformDialogAnswer answered, void* user) {
    return OpenModeless(Kind::Question, Platform_QuestionLayout(caption ? caption : "", text ? text : ""), answered,
                        user);
}

int Platform_OpenMessage(const char* caption, const char* text, PlatformDialogAnswer answered, void* user) {
    return OpenModeless(Kind::Message, Platform_MessageLayout(caption ? caption : "", text ? text : ""), answered,
                        user);
}

int Platform_OpenLogin(const std::string& userName, const std::string& password, PlatformDialogAnswer answered,
                       void* user) {
    return OpenModeless(Kind::Login, LoginLayout(userName, password), answered, user);
}

void Platform_CloseDialog(int handle) {
    // The record is freed before the form closes, so PlatformForm_Close must not report back
    // through FormEnded. A handle already answered is no longer in the map, and the form code is
    // then not called.
    if (s_pending.erase(handle)) PlatformForm_Close(handle);
}

namespace {

// The error window's own buttons: Copy puts the report on the clipboard, Clear empties the box (and Copy has nothing
// to copy afterwards).
constexpr int kAbort = 3, kIgnore = 4, kCopy = 1063, kClear = 1064, kReport = 1001;

struct ErrorReport {
    std::string text; // the report as given (line breaks as CR LF); empty once cleared
};

// Returns true for the two buttons dealt with here. Abort and Ignore give false and reach
// Platform_ErrorDialog as the result of PlatformForm_Run.
bool ErrorAction(FormLayout& form, int button, void* user) {
    auto* report = static_cast<ErrorReport*>(user);
    if (button == kCopy) {
        // Copies the report as given rather than the control's text, from which the carriage
        // returns were removed.
        if (!report->text.empty()) SDL_SetClipboardText(report->text.c_str());
        return true;
    }
    if (button == kClear) {
        report->text.clear();
        for (FormControl& c : form.controls)
            if (c.id == kReport) {
                c.text = " ";
                // The offset of a long report would point past the end of the emptied box.
                c.scroll = 0;
            }
        return true;
    }
    return false;
}

} // namespace

FormLayout Platform_ErrorLayout(const char* text, bool allowIgnore) {
    FormLayout form;
    form.caption = "Code Error";
    form.width = 399 * kUnit;
    form.height = 307 * kUnit;
    std::string shown;
    // Only line feeds are kept for display: "a\r\nb" is shown as "a\nb". A null text gives an
    // empty box.
    for (const char* c = text ? text : ""; *c; ++c)
        if (*c != '\r') shown += *c;
    form.controls.push_back(Control(FormControl::Text, kReport, shown.c_str(), 7, 7, 385, 273));
    form.controls.back().framed = true;
    form.controls.push_back(Control(FormControl::Button, kAbort, "Abort", 7, 286, 50, 14));
    // Without this button no press can yield kIgnore, so Platform_ErrorDialog then never returns
    // 0.
    if (allowIgnore) form.controls.push_back(Control(FormControl::Button, kIgnore, "Ignore", 65, 286, 50, 14));
    form.controls.push_back(Control(FormControl::Button, kCopy, "Copy", 291, 286, 50, 14));
    form.controls.push_back(Control(FormControl::Button, kClear, "Clear", 342, 286, 50, 14));
    form.defaultButton = kAbort;
    form.cancelButton = kAbort;
    return form;
}

int Platform_ErrorDialog(const char* text, bool allowIgnore) {
    // The form's action gets a pointer to this copy, so it has to live until PlatformForm_Run
    // returns.
    ErrorReport report{text ? text : ""};
    if (Platform_HasDisplay()) {
        FormLayout form = Platform_ErrorLayout(report.text.c_str(), allowIgnore);
        form.action = ErrorAction;
        form.actionUser = &report;
        const int pressed = PlatformForm_Run(form);
        if (pressed == kAbort) return 1;
        if (pressed == kIgnore) return 0;
    }
    std::fprintf(stderr, "Code Error: %s\n", text ? text : "");
    std::fflush(stderr);
    return -1;
}
