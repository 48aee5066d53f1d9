// CommandLine.cpp: the command-line tokenizer, the option table and the parameter list.
#include "runner/CommandLine.h"

#include "runner/RunState.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

// Turns the command line into switches, a game path and a parameter list, all driven by one option
// table. CommandLine_FromArguments joins argv into a single line; Runner_ParseCommandLine hands a
// line to CommandLine_Parse, which cuts it into tokens, looks each one up in the table and lets
// the matching entry write its switches. The results stay in the globals here and in
// g_RunState.gamePath, and the parameter functions read them back, so they answer for the last
// line parsed. CommandLine_Preflight checks argv itself against the same table and changes no
// switch, while the usage text and the public option list are built from that table too.
CommandLineSwitches g_CommandLine;
std::vector<std::string> g_CommandLineParameters;

namespace {

// Space and the control characters 1 to 32 (tab, line feed and so on) part tokens. Zero is left
// out because it ends the text. The parameter is unsigned so that the bytes of UTF-8 text, 128 and
// up, don't turn negative and can't be taken for separators.
bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

// Every option of the command line, in the order the parser compares them (the first name that matches acts), with
// what the usage text says of it. `arguments` names the values the option takes from the following tokens; `apply`
// gets them (an argument missing at the end of the line is the empty text).
using ApplyOption = void (*)(CommandLineSwitches&, std::optional<std::string>& gamePath, const std::string* args);

// `info` is the describing half that CommandLine_Options copies out; `apply` stays private to the
// parser. The lambda may read only as many elements of `args` as info.argumentCount says, and that
// count may not exceed 2, the size of the array CommandLine_Parse passes.
struct OptionEntry {
    CommandLineOption info;
    ApplyOption apply;
};

// Names are compared whole and with case, so "-debug" doesn't catch "-debugoutput". Effects happen
// in the order of the words on the line, not of this table: where two options write the same
// switch, the later word wins, as in "-fullminidump -minidump", which ends with the ordinary
// report.
const OptionEntry kOptions[] = {
    {{"-debug", "", 0, false, "debug mode and the frame-rate panel, when no game is known yet (before -game)"},
     [](CommandLineSwitches& s, std::optional<std::string>& game, const std::string*) {
         // Debug mode is for running a game straight from a build, so a shipped "data.win" or an earlier -game
         // turns it off.
         if (game) return;
         s.debugMode = true;
         s.debugOverlayFlags = DEBUG_OVERLAY_FRAMERATE;
     }},
    {{"-trace", "", 0, false, "log every script call"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.trace = true; }},
    {{"-vmtrace", "", 0, false, "set the interpreter's trace flag (no output of its own)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.vmTrace = true; }},
    {{"-ext", "", 0, false, "native library calls do nothing and return 0"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.extensionCalls = true; }},
    {{"-noerrors", "", 0, false, "no error dialog and no message box of the runner's own: errors go to the console"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.showErrors = false; }},
    {{"-oldexec", "", 0, false, "game code is not run"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.codeExecution = false; }},
    {{"-noaudio", "", 0, false, "no sound: every audio call does nothing"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.audioDisabled = true; }},
    {{"-inawindow", "", 0, false, "start in a window even when the game asks for full screen"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.inAWindow = true; }},
    {{"-minidump", "", 0, false, "on a crash, write a report (with the script call stack)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         s.crashDumps = true;
         s.fullCrashDump = false;
     }},
    {{"-fullminidump", "", 0, false, "on a crash, write a full report"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         s.crashDumps = true;
         s.fullCrashDump = true;
     }},
    {{"-outputdebugstring", "", 0, false, "also pass every console line to the system's debug output"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.outputDebugString = true; }},
    {{"-minidumpdir", "<folder>", 1, false, "the folder of crash reports (else the save folder)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.crashDumpFolder = a[0]; }},
    {{"-game", "<file>", 1, false, "the game file to run (else \"data.win\" beside the runner)"},
     [](CommandLineSwitches&, std::optional<std::string>& game, const std::string* a) { game = a[0]; }},
    {{"-exit", "<file>", 1, false, "when the game ends, run this game in the same process"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.exitPath = a[0]; }},
    {{"-dir", "<folder>", 1, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.dir = a[0]; }},
    {{"-qbdebugpath", "<file>", 1, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.debugPath = a[0]; }},
    {{"-record", "<file>", 1, false, "write the keyboard and mouse state of every frame into the file"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) {
         // The file name goes into the same field that -playback uses, so of the two options the
         // later one on the line names the file.
         s.inputRecording = true;
         s.recordFile = a[0];
     }},
    {{"-steam", "", 0, false, "no native library functions (external_*) and no dll_* constants"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.noDll = true; }},
    {{"-software", "", 0, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.software = true; }},
    {{"-intel", "", 0, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.intel = true; }},
    {{"-audiodebug", "", 0, false, "the audio panel of the debug overlay"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         // Adds its bit instead of assigning, so the frame-rate panel of an earlier -debug stays
         // on.
         s.debugOverlayFlags |= DEBUG_OVERLAY_AUDIO;
     }},
    {{"-networkdebug", "", 0, false, "dump what the game's sockets send and receive"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.networkDebug = true; }},
    {{"-vanillaGFX", "", 0, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.vanillaGfx = true; }},
    {{"-playback", "<file>", 1, false, "read the frames of a -record file in place of the keyboard and mouse"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) {
         s.inputPlayback = true;
         s.recordFile = a[0];
     }},
    {{"-output", "<file>", 1, false, "also append what the game prints to the file"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.outputFile = a[0]; }},
    {{"-debugoutput", "<file>", 1, false, "also append the runner's diagnostics and the start-up trace to the file"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) { s.debugOutputFile = a[0]; }},
    {{"-headless", "", 0, false, "start-up and shutdown only, no frames and no dialogs; crash reports on"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         // Also turns the full report off, so -fullminidump has to come after -headless to take
         // effect.
         s.headless = true;
         s.crashDumps = true;
         s.fullCrashDump = false;
     }},
    {{"-profiledump", "<file> <seconds>", 2, true,
      "for a game built for the debugger: write a profile report every that many seconds (0: at exit only)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) {
         s.profileDumpFile = a[0];
         // atoi gives 0 for text that isn't a number and for a missing argument, which means a
         // report at exit only. CommandLine_Preflight is what refuses such input with a message.
         s.profileDumpInterval = std::atoi(a[1].c_str());
     }},
    {{"-sleepmargin", "<ms>", 1, true, "the part of each frame's wait spent spinning instead of sleeping"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string* a) {
         // The flag tells a margin of 0 given on the line from no option at all.
         s.sleepMarginSupplied = true;
         s.sleepMargin = std::atoi(a[0].c_str());
     }},
    {{"-multivb", "", 0, false, "kept (the options file's vertex-buffer method is then ignored)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         s.vertexBufferMethodSupplied = true;
         s.multipleVertexBuffers = false;
     }},
    {{"-novb", "", 0, false, "kept (the options file's vertex-buffer method is then ignored)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) {
         s.vertexBufferMethodSupplied = true;
         s.noVertexBuffer = true;
     }},
    {{"-compresstextures", "", 0, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.compressTextures = true; }},
    {{"-manualvsync", "", 0, false, "kept (the options file's alternate sync method is then ignored)"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.manualVsync = true; }},
    {{"-nodirectinput", "", 0, false, "no extra game controllers at start and no rescans"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.noDirectInput = true; }},
    {{"-runTest", "", 0, false, "kept; nothing reads it"},
     [](CommandLineSwitches& s, std::optional<std::string>&, const std::string*) { s.runTest = true; }},
};

// A linear search that returns a pointer into the constant table, valid for the whole run, or null
// when the word is no option. The empty token matches nothing.
const OptionEntry* FindOption(std::string_view name) {
    for (const OptionEntry& option : kOptions)
        if (name == option.info.name) return &option;
    return nullptr;
}

// Only these switches go back to their defaults with each parse. The others, such as trace,
// showErrors, the crash-report settings and the file names, keep what an earlier line gave them,
// as does the game path. A new option therefore needs a line here if it must not outlast its own
// command line.
void ResetPerParseSwitches(CommandLineSwitches& s) {
    s.codeExecution = true;
    s.debugOverlayFlags = 0;
    s.debugMode = false;
    s.extensionCalls = false;
    s.inputRecording = false;
    s.inputPlayback = false;
    s.audioDisabled = false;
    s.inAWindow = false;
}

} // namespace

// Reads one token from `position` and returns where it stopped: on the separator after the token,
// or at the end of the text. The next call can start right there, since leading separators are
// skipped first. `found` is what tells an empty token, written as "", from no token at all; both
// leave `token` empty.
size_t CommandLine_NextToken(std::string_view text, size_t position, std::string& token, bool& found,
                             std::vector<std::string>* parameters) {
    token.clear();
    found = false;
    size_t p = position;
    // A zero byte ends the text as the end of the view does.
    while (p < text.size() && text[p] != '\0' && IsSeparator(static_cast<unsigned char>(text[p]))) ++p;
    // Only separators were left, so nothing is added to the parameter list and `found` stays
    // false.
    if (p >= text.size() || text[p] == '\0') return p;

    bool quoted = false;
    for (; p < text.size() && text[p] != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (IsSeparator(c) && !quoted) break;
        // A quote only switches the quoted state and is dropped, wherever it stands in the token:
        // a"b c"d becomes the one token ab cd. There is no escape for a literal quote, and an
        // unclosed one makes the token run to the end of the text.
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        token.push_back(static_cast<char>(c));
    }
    found = true;
    if (parameters) parameters->push_back(token);
    return p;
}

void CommandLine_Parse(const char* text, CommandLineSwitches& s, std::optional<std::string>& gamePath,
                       std::vector<std::string>& parameters) {
    ResetPerParseSwitches(s);
    if (!text) return;
    parameters.clear();

    const std::string_view line(text);
    size_t pos = 0;
    std::string token;
    bool found = false;

    while (pos < line.size()) {
        pos = CommandLine_NextToken(line, pos, token, found, &parameters);
        // Trailing separators bring the loop here: the position was still inside the line, but no
        // token followed.
        if (!found) break;
        // Anything that is no option stays in the parameter list for the game to read.
        const OptionEntry* option = FindOption(token);
        if (!option) continue;
        // An option whose argument is missing at the end of the line takes the empty text.
        std::string args[2];
        // The following tokens are taken as values whatever they look like, even when they are
        // option names; "-game -debug" makes "-debug" the game path and doesn't turn debug mode
        // on. The position moves past them, so they aren't looked up again.
        for (int i = 0; i < option->info.argumentCount; ++i) {
            bool got = false;
            pos = CommandLine_NextToken(line, pos, args[i], got, &parameters);
        }
        option->apply(s, gamePath, args);
    }
}

// Parses into the global state. Since the game path isn't reset, one set earlier stays unless this
// line has -game, and it also keeps -debug from acting.
void Runner_ParseCommandLine(const char* text) {
    CommandLine_Parse(text, g_CommandLine, g_RunState.gamePath, g_CommandLineParameters);
    // The overlay's panels are what this line asks for, whatever an earlier line or a built-in had switched on.
    g_DebugOverlayFlags = g_CommandLine.debugOverlayFlags;
}

// Builds a line that CommandLine_NextToken splits back into the same arguments, apart from their
// quote characters. The arguments run, a b and an empty one become run "a b" "". argv[0] is
// included, so the program's name becomes the first token.
std::string CommandLine_FromArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i]) continue;
        std::string arg;
        bool needsQuotes = argv[i][0] == '\0';
        for (const char* c = argv[i]; *c; ++c) {
            // The tokenizer can't represent a literal quote, and one left in would switch its
            // quoted state and could join or split later arguments.
            if (*c == '"') continue;
            if (IsSeparator(static_cast<unsigned char>(*c))) needsQuotes = true;
            arg.push_back(*c);
        }
        // Covers an argument made only of quote characters, which is empty by now. Without the
        // pair of quotes it would vanish and the parameters after it would move down by one.
        if (arg.empty()) needsQuotes = true;
        if (!line.empty()) line.push_back(' ');
        if (needsQuotes) {
            line.push_back('"');
            line += arg;
            line.push_back('"');
        } else {
            line += arg;
        }
    }
    return line;
}

int CommandLine_ParameterCount() { return static_cast<int>(g_CommandLineParameters.size()); }

// Index 0 is the first token of the line. An index out of range gives nullopt, which differs from
// the empty string of a parameter written as "".
std::optional<std::string> CommandLine_ParameterString(int n) {
    if (n < 0 || n >= CommandLine_ParameterCount()) return std::nullopt;
    return g_CommandLineParameters[static_cast<size_t>(n)];
}

// The list is copied from the table on the first call and kept, so the returned reference stays
// valid and later calls cost nothing.
const std::vector<CommandLineOption>& CommandLine_Options() {
    static const std::vector<CommandLineOption> options = [] {
        std::vector<CommandLineOption> list;
        for (const OptionEntry& option : kOptions) list.push_back(option.info);
        return list;
    }();
    return options;
}

std::string CommandLine_Usage() {
    std::string text = "usage: quarvelin -game <file> [option ...] [parameter ...]\n"
                       "       quarvelin --help | -h | --version\n\n"
                       "Runs a game file. Options are case-sensitive; any other word stays on the command line for\n"
                       "the game (parameter_string), as do --help, -h and --version beside other words.\n\n"
                       "options:\n";
    size_t width = 0;
    for (const OptionEntry& option : kOptions)
        width = std::max(width, std::strlen(option.info.name) + 1 + std::strlen(option.info.arguments));
    for (const OptionEntry& option : kOptions) {
        std::string left = option.info.name;
        if (*option.info.arguments) left += std::string(" ") + option.info.arguments;
        text += "  " + left + std::string(width - left.size() + 2, ' ') + option.info.help + "\n";
    }
    return text;
}

namespace {

// Accepts an optional sign and then at least one digit; there is no range check. An empty text is
// refused too: its text[0] is the terminating zero, so the index stays 0 and equals the size.
bool IsWholeNumber(const std::string& text) {
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

} // namespace

// Returns the exit code when the program should stop here, 0 after help or version and 1 after a
// bad option, or -1 to go on starting. It is stricter than CommandLine_Parse, which takes a
// missing value as empty text and never complains.
int CommandLine_Preflight(int argc, const char* const* argv, const char* version, std::FILE* out, std::FILE* err) {
    // Help and version count only as the sole argument; beside other words they are left for the
    // game.
    if (argc == 2 && argv[1]) {
        const std::string_view only = argv[1];
        if (only == "--help" || only == "-h") {
            std::fputs(CommandLine_Usage().c_str(), out);
            return 0;
        }
        if (only == "--version") {
            std::fprintf(out, "quarvelin %s\n", version);
            return 0;
        }
    }
    bool gameGiven = false;
    for (int i = 1; i < argc; ++i) {
        const OptionEntry* option = argv[i] ? FindOption(argv[i]) : nullptr;
        if (!option) continue;
        gameGiven |= std::strcmp(option->info.name, "-game") == 0;
        for (int k = 0; k < option->info.argumentCount; ++k) {
            const bool number = option->info.lastIsNumber && k == option->info.argumentCount - 1;
            const std::string wanted = number ? "a whole number" : "a value";
            if (i + 1 >= argc || !argv[i + 1]) {
                std::fprintf(err, "quarvelin: %s needs %s (%s %s)\n", option->info.name, wanted.c_str(),
                             option->info.name, option->info.arguments);
                return 1;
            }
            // Advancing the outer index keeps a value from being examined as an option of its own
            // on the next round.
            const std::string value = argv[++i];
            // An option name in the place of a value most likely means the value was forgotten.
            // Other words with a dash pass, so "-sleepmargin -5" is accepted, while "-sleepmargin
            // -debug" is refused.
            if (FindOption(value)) {
                std::fprintf(err, "quarvelin: %s needs %s (%s %s), and %s is an option\n", option->info.name,
                             wanted.c_str(), option->info.name, option->info.arguments, value.c_str());
                return 1;
            }
            if (number && !IsWholeNumber(value)) {
                std::fprintf(err, "quarvelin: %s needs a whole number (%s %s), not \"%s\"\n", option->info.name,
                             option->info.name, option->info.arguments, value.c_str());
                return 1;
            }
        }
    }
    // "quarvelin game.win": the file is a parameter for the game, not the game to run.
    if (!gameGiven && argc >= 2 && argv[1] && !FindOption(argv[1])) {
        // The error_code forms report a failed file check as false instead of throwing, so an odd
        // first argument can't stop the start.
        std::error_code ec;
        const bool isFile = std::filesystem::is_regular_file(argv[1], ec);
        const std::string& exe = Runner_GetExePath();
        const bool shipped =
            !exe.empty() && std::filesystem::exists(std::filesystem::path(exe).parent_path() / "data.win", ec);
        // Only a hint: the start goes on. It is left out when a data.win lies beside the runner,
        // because then there is a game to run and the file name may well be meant for it.
        if (isFile && !shipped)
            std::fprintf(err,
                         "quarvelin: \"%s\" is not taken as the game file: name the game with -game (quarvelin "
                         "-game %s)\n",
                         argv[1], argv[1]);
    }
    return -1;
}
