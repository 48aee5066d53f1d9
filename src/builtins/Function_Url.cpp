// Function_Url.cpp: url_open, url_open_ext, url_open_full and url_get_domain.
//
// A text with a scheme goes to the browser as it is; a text without one (or with a drive letter, as games written on
// Windows name their files) is one of the game's own files, looked for in the save area, then in the bundle, and
// opened as a file address. The browser is started without a shell, with the address as a single argument.
#include "builtins/UrlFamily.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "builtins/BuiltinSupport.h"
#include "foundation/Console.h"
#include "foundation/FileLayer.h"
#include "foundation/Path.h"

namespace {

constexpr size_t URL_MAX_BYTES = 1024;

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// The browser command: the first entry of BROWSER (entries are separated by ':'), or "" for the desktop's opener.
std::string BrowserCommand() {
    const char* env = std::getenv("BROWSER");
    if (env == nullptr) return std::string();
    std::string command(env);
    size_t colon = command.find(':');
    if (colon != std::string::npos) command.resize(colon);
    size_t first = command.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : command.substr(first);
}

// The argument text of Process_Execute that reads back as exactly this one argument: quoted, with its double quotes
// escaped. The splitter reads a backslash as itself unless a double quote follows, so trailing backslashes go
// after the closing quote, where no quote follows them.
} // namespace

std::string Url_QuoteArgument(const std::string& argument) {
    size_t end = argument.size();
    while (end > 0 && argument[end - 1] == '\\') --end;
    std::string quoted = "\"";
    for (size_t i = 0; i < end; ++i) {
        if (argument[i] == '"') quoted += '\\';
        quoted += argument[i];
    }
    quoted += '"';
    quoted.append(argument, end, std::string::npos);
    return quoted;
}

namespace {

int OpenFailed(const char* reason) {
    DebugConsole->Output("%s\n", reason);
    Runtime_Error("Could not launch openUrl");
    return 1;
}

// The body shared by the three url_open forms; `argc` is already reduced to the URL alone.
void UrlOpen(RValue& result, int argc, RValue* args) {
    RValue_Free(&result);
    result = RValue_MakeReal(0.0);
    if (argc != 1) {
        Runtime_Error("Illegal argument count");
        return;
    }
    if (RValue_Kind(&args[0]) != VALUE_STRING) {
        Runtime_Error("Illegal argument type");
        return;
    }
    const char* text = RValue_StringText(&args[0]);
    std::string url = text != nullptr ? text : "";
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 1) {
        std::string resolved;
        if (LoadSave_SaveFileExists(url.c_str())) {
            LoadSave_GetSaveFileName(resolved, url.c_str());
        } else if (LoadSave_BundleFileExists(url.c_str())) {
            LoadSave_GetBundleFileName(resolved, url.c_str());
        } else {
            Runtime_Error("Protocol missing from URL. Should start with http, https, mailto etc or reference a saved "
                          "or included file.");
            return;
        }
        if (!resolved.empty()) {
            // Full paths here start with '/', which "file:/" already supplies: "file://home/..." would name a host.
            size_t skip = resolved[0] == '/' ? 1 : 0;
            std::string fileUrl = "file:/" + resolved.substr(skip);
            if (fileUrl.size() >= URL_MAX_BYTES) {
                result = RValue_MakeReal(OpenFailed("OpenURL: file name too long."));
                return;
            }
            result = RValue_MakeReal(Platform_OpenURL(fileUrl.c_str()));
            return;
        }
    }
    if (StartsWithNoCase(url, "file:/")) {
        Runtime_Error("file URI protocol not support.");
        return;
    }
    result = RValue_MakeReal(Platform_OpenURL(url.c_str()));
}

void F_UrlOpen(RValue& result, CInstance*, CInstance*, int argc, RValue* args) { UrlOpen(result, argc, args); }

void F_UrlOpenExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    UrlOpen(result, argc > 0 ? 1 : 0, args);
}

void F_UrlGetDomain(RValue& result, CInstance*, CInstance*, int, RValue*) {
    RValue_Free(&result);
    RValue_CreateString(&result, "localhost");
}

} // namespace

std::string Url_Normalise(const std::string& url) {
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == '\\') c = '/';
        // The second '/' of a "//" goes unless the pair follows a scheme's ':'; a leading "//" loses one too.
        if (c == '/' && !out.empty() && out.back() == '/' && (out.size() == 1 || out[out.size() - 2] != ':')) continue;
        out += c;
    }
    return out;
}

bool Url_BuildCommand(const std::string& command, const std::string& url, std::string& program,
                      std::vector<std::string>& arguments) {
    program.clear();
    arguments.clear();
    std::string rest;
    if (!command.empty() && command[0] == '"') {
        size_t close = command.find('"', 1);
        if (close == std::string::npos) {
            program = command.substr(1);
        } else {
            program = command.substr(1, close - 1);
            // The character after the closing quote ends the program; the parameters start behind it.
            if (close + 2 <= command.size()) rest = command.substr(close + 2);
        }
    } else {
        size_t blank = command.find(' ');
        program = command.substr(0, blank);
        if (blank != std::string::npos) rest = command.substr(blank + 1);
    }
    if (program.empty()) return false;
    bool placed = false;
    auto place = [&](std::string& text) {
        if (placed) return;
        for (const char* mark : {"%1", "%s"}) {
            size_t at = text.find(mark);
            if (at != std::string::npos) {
                text.replace(at, 2, url);
                placed = true;
                return;
            }
        }
    };
    // A mark in the program itself is unusual but allowed.
    place(program);
    for (std::string& argument : Process_SplitArguments(rest.c_str())) {
        place(argument);
        arguments.push_back(std::move(argument));
    }
    if (!placed) arguments.push_back(url);
    return true;
}

int Platform_OpenURL(const char* url) {
    std::string address = Url_Normalise(url != nullptr ? url : "");
    std::string directory = File_GetWorkingDirectory();
    std::string command = BrowserCommand();
    if (command.empty()) {
        // The desktop's opener finds the user's browser (or mail program, or file viewer) itself.
        if (!Process_ShellExecute(address.c_str(), "", directory.c_str()))
            return OpenFailed("OpenURL: ShellExecute failed.");
        return 0;
    }
    std::string program;
    std::vector<std::string> arguments;
    if (!Url_BuildCommand(command, address, program, arguments))
        return OpenFailed("OpenURL: Failed to get command line from registry key.");
    std::string argumentText;
    for (const std::string& a : arguments) {
        if (!argumentText.empty()) argumentText += ' ';
        argumentText += Url_QuoteArgument(a);
    }
    if (!Process_Execute(program.c_str(), argumentText.c_str(), directory.c_str(), false))
        return OpenFailed("OpenURL: ShellExecute failed.");
    return 0;
}

void InitUrlFunctions() {
    Function_Add("Quib_OpenURL", F_UrlOpen, 1, false);
    Function_Add("Quib_OpenURL_ext", F_UrlOpenExt, 2, false);
    Function_Add("Quib_OpenURL_full", F_UrlOpenExt, 3, false);
    Function_Add("url_open", F_UrlOpen, 1, false);
    Function_Add("url_open_ext", F_UrlOpenExt, 2, false);
    Function_Add("url_open_full", F_UrlOpenExt, 3, false);
    Function_Add("url_get_domain", F_UrlGetDomain, 1, false);
}
