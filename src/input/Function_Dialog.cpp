// Function_Dialog.cpp: the dialog built-ins of the interaction family: show_message, show_question, get_string,
// get_integer, the file choosers, show_error and the information screens, and the asynchronous dialogs.
#include <cstdlib>
#include <string>

#include "foundation/Console.h"
#include "foundation/DebugMessages.h"
#include "foundation/FileLayer.h"
#include "foundation/Hooks.h"
#include "foundation/MessageBox.h"
#include "foundation/Path.h"
#include "gamedata/Header.h"
#include "input/Dialogs.h"
#include "input/InputState.h"
#include "platform/PlatformDialog.h"
#include "value/ArgGetters.h"
#include "value/DisplayText.h"
#include "value/Error.h"
#include "value/RValue.h"
#include "vm/BuiltinFunction.h"
#include "vm/BuiltinRegistrars.h"
#include "world/WorldServices.h"

namespace {

#define DLG_FN(name) void name(RValue& result, CInstance*, CInstance*, int argc, RValue* args)

// Any value as the text a dialog shows: its display form, with the older runtime mode's "#" line breaks.
std::string DialogText(const RValue* args, int argc, int index) {
    TextBuilder b;
    if (const RValue* v = Arg_Value(args, argc, index)) RValue_ToString(&b, v);
    std::string text = b.Text();
    String_HashToNewline(text, g_NewerRuntimeMode);
    return text;
}

// Keys and buttons held or typed while a dialog was up do not reach the game.
void ClearInput() { IO_Clear(); }

// A modal dialog blocks the main loop: while a debugger is connected, the link is served from a thread of its own
// meanwhile.
class DebuggerServedDialog {
public:
    explicit DebuggerServedDialog(bool announce)
        : m_on(QV_HOOK_READY(g_DialogDebugger.connected) && g_DialogDebugger.connected() &&
               QV_HOOK_READY(g_DialogDebugger.begin) && g_DialogDebugger.end) {
        if (m_on) g_DialogDebugger.begin(announce);
    }
    ~DebuggerServedDialog() {
        if (m_on) g_DialogDebugger.end();
    }
    DebuggerServedDialog(const DebuggerServedDialog&) = delete;
    DebuggerServedDialog& operator=(const DebuggerServedDialog&) = delete;

private:
    bool m_on;
};

DLG_FN(F_ShowMessage) {
    const std::string text = DialogText(args, argc, 0);
    {
        DebuggerServedDialog served(true);
        ShowMessage_Modal(MessageBox_GetCaption(), text.c_str());
    }
    ClearInput();
}

DLG_FN(F_ShowQuestion) {
    const std::string text = DialogText(args, argc, 0);
    bool yes;
    {
        DebuggerServedDialog served(true);
        yes = ShowQuestion_Modal(MessageBox_GetCaption(), text.c_str());
    }
    RValue_SetReal(&result, yes ? 1 : 0);
    ClearInput();
}

DLG_FN(F_GetString) {
    const std::string prompt = Arg_GetString(args, argc, 0);
    const std::string def = DialogText(args, argc, 1);
    std::string answer;
    bool entered;
    {
        DebuggerServedDialog served(false);
        entered = InputQuery_Modal(MessageBox_GetCaption(), prompt.c_str(), def.c_str(), &answer);
    }
    if (!entered) answer.clear();
    RValue_SetString(&result, answer.c_str());
    ClearInput();
}

DLG_FN(F_GetInteger) {
    const std::string prompt = Arg_GetString(args, argc, 0);
    const std::string def = DialogText(args, argc, 1);
    std::string answer;
    bool entered;
    {
        DebuggerServedDialog served(false);
        entered = InputQuery_Modal(MessageBox_GetCaption(), prompt.c_str(), def.c_str(), &answer);
    }
    // Cancelled: the result stays as preset.
    if (entered) RValue_SetReal(&result, std::strtod(answer.c_str(), nullptr));
    ClearInput();
}

DLG_FN(F_GetStringAsync) {
    const std::string prompt = Arg_GetString(args, argc, 0);
    const std::string def = DialogText(args, argc, 1);
    RValue_SetReal(&result, InputQuery_StartAsync(MessageBox_GetCaption(), prompt.c_str(), def.c_str()));
}

DLG_FN(F_GetLoginAsync) {
    const std::string user = Arg_GetString(args, argc, 0);
    const std::string password = Arg_GetString(args, argc, 1);
    RValue_SetReal(&result, Login_StartAsync(user.c_str(), password.c_str()));
}

DLG_FN(F_ShowMessageAsync) {
    const std::string text = DialogText(args, argc, 0);
    RValue_SetReal(&result, Message_StartAsync(MessageBox_GetCaption(), text.c_str()));
    ClearInput();
}

DLG_FN(F_ShowQuestionAsync) {
    const std::string text = DialogText(args, argc, 0);
    RValue_SetReal(&result, Question_StartAsync(MessageBox_GetCaption(), text.c_str()));
    ClearInput();
}

// The file choosers: the empty string when cancelled; a chosen path joins the read (open) or write (save) allow
// list, so the sandboxed file functions take it.
void FileDialog(RValue& result, int argc, RValue* args, bool save, bool extended) {
    const std::string filter = Arg_GetString(args, argc, 0);
    const std::string name = Arg_GetString(args, argc, 1);
    const std::string directory = extended ? Arg_GetString(args, argc, 2) : "";
    const std::string title = extended ? Arg_GetString(args, argc, 3) : "";
    std::string path;
    if (!Platform_GetFileName(save, filter.c_str(), name.c_str(), directory.c_str(), title.c_str(), &path))
        path.clear();
    else
        FileWhitelist_Add(save ? FileWhitelist_WriteList() : FileWhitelist_ReadList(), path.c_str(), 0);
    RValue_SetString(&result, path.c_str());
}

DLG_FN(F_GetOpenFilename) { FileDialog(result, argc, args, false, false); }
DLG_FN(F_GetOpenFilenameExt) { FileDialog(result, argc, args, false, true); }
DLG_FN(F_GetSaveFilename) { FileDialog(result, argc, args, true, false); }
DLG_FN(F_GetSaveFilenameExt) { FileDialog(result, argc, args, true, true); }

DLG_FN(F_ShowError) {
    const std::string text = Arg_GetString(args, argc, 0);
    Arg_GetBool(args, argc, 1); // read, and changes nothing
    Runtime_Error("%s", text.c_str());
    // Only reached when the error was captured rather than raised.
    DebugMessage_Queue(DEBUG_MESSAGE_SCRIPT, "Show error");
}

DLG_FN(F_ShowInfo) {
    DebugConsole->Output("show_info(str) not supported\n");
    ClearInput();
}

DLG_FN(F_LoadInfo) {
    DebugConsole->Output("load_info(str) not supported\n");
    RValue_SetReal(&result, 0);
}

#undef DLG_FN

} // namespace

void Dialogs_RegisterBuiltins() {
    // The caption of every dialog: the game's display name (window_set_caption changes it later).
    MessageBox_SetCaption(g_GameHeader.displayName.c_str());
    Function_Add("show_message", F_ShowMessage, 1);
    Function_Add("show_question", F_ShowQuestion, 1);
    Function_Add("get_string", F_GetString, 2);
    Function_Add("get_integer", F_GetInteger, 2);
    Function_Add("get_open_filename", F_GetOpenFilename, 2);
    Function_Add("get_open_filename_ext", F_GetOpenFilenameExt, 4);
    Function_Add("get_save_filename", F_GetSaveFilename, 2);
    Function_Add("get_save_filename_ext", F_GetSaveFilenameExt, 4);
    Function_Add("show_error", F_ShowError, 2);
    Function_Add("show_info", F_ShowInfo, 0);
    Function_Add("load_info", F_LoadInfo, 1);
    Function_Add("get_string_async", F_GetStringAsync, 2);
    Function_Add("get_integer_async", F_GetStringAsync, 2);
    Function_Add("get_login_async", F_GetLoginAsync, 2);
    Function_Add("show_message_async", F_ShowMessageAsync, 1);
    Function_Add("show_question_async", F_ShowQuestionAsync, 1);
}

void Dialogs_Install() { Runner_AddRegistrar(RegistrationPhase::Interaction, Dialogs_RegisterBuiltins); }
