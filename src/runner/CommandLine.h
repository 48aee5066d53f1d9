// CommandLine.h: the runner's command-line tokenizer, its start-up switches and the parameter list scripts read.
//
// The command line is one UTF-8 text (the program path first), walked token by token: blanks and control bytes
// separate tokens, double quotes group and are dropped. Every token, option names and option arguments alike, is
// recorded in the parameter list that parameter_count and parameter_string expose. Tokens and the list grow as
// needed: there is no length or count limit.
//
// Switches live for the whole process. Each pass of the restart loop parses its (possibly rebuilt) line again:
// the switches marked "reset" go back to their start values first, every other one keeps what an earlier pass
// set (there are no "off" options). Subsystems above the runner read g_CommandLine directly; the ones below it get
// their flags pushed down by Runner_ApplySwitches (RunState).
#pragma once

#include "foundation/DebugMarkers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandLineSwitches {
    // Reset at the start of every parse.
    bool codeExecution = true;      // -oldexec clears it: code objects then "run" without running
    uint32_t debugOverlayFlags = 0; // -debug (frame-rate panel), -audiodebug (audio panel): DebugMarkers.h's bits
    bool debugMode = false;         // -debug, only while no game path is known
    bool extensionCalls = false;    // -ext
    bool inputRecording = false;    // -record
    bool inputPlayback = false;     // -playback
    bool audioDisabled = false;     // -noaudio
    bool inAWindow = false;         // -inawindow: full-screen start options read as off

    // Kept from pass to pass.
    bool trace = false;                      // -trace: log every script call
    bool vmTrace = false;                    // -vmtrace
    bool showErrors = true;                  // -noerrors clears it: no error dialog for the whole run
    bool crashDumps = false;                 // -minidump, -fullminidump, -headless
    bool fullCrashDump = false;              // -fullminidump
    bool outputDebugString = false;          // -outputdebugstring
    bool noDll = false;                      // -steam: no external_* built-ins, no dll_* constants
    bool software = false;                   // -software
    bool intel = false;                      // -intel (two flags in the original layout; nothing reads either)
    bool networkDebug = false;               // -networkdebug
    bool vanillaGfx = false;                 // -vanillaGFX
    bool headless = false;                   // -headless: start-up and shutdown only, no dialogs, no splash
    bool vertexBufferMethodSupplied = false; // -multivb, -novb: "options.ini" VertexBufferMethod is ignored
    bool multipleVertexBuffers = true;       // -multivb clears it
    bool noVertexBuffer = false;             // -novb
    bool compressTextures = false;           // -compresstextures
    bool manualVsync = false;                // -manualvsync: "options.ini" AlternateSyncMethod is ignored
    bool noDirectInput = false;              // -nodirectinput: no extra game controllers at start, no rescans
    bool runTest = false;                    // -runTest

    std::optional<std::string> crashDumpFolder; // -minidumpdir
    std::optional<std::string> exitPath;        // -exit: the game to restart into when this one ends
    std::optional<std::string> dir;             // -dir (stored only)
    std::optional<std::string> debugPath;       // -qbdebugpath (stored only)
    std::optional<std::string> recordFile;      // -record and -playback share it
    std::optional<std::string> outputFile;      // -output: release-console lines are appended to it
    std::optional<std::string> debugOutputFile; // -debugoutput: debug and silent console lines are appended to it
    std::optional<std::string> profileDumpFile; // -profiledump file seconds: the profiler's report and how often
    int profileDumpInterval = 0;
    bool sleepMarginSupplied = false; // -sleepmargin: "options.ini" SleepMargin is ignored
    int sleepMargin = 10;             // milliseconds
};

// The process-wide switches and parameter list.
extern CommandLineSwitches g_CommandLine;
extern std::vector<std::string> g_CommandLineParameters;

// Reads the next token of text from position. Skips separators (bytes 1 to 32); a double quote toggles grouping and
// is not copied; bytes of 128 and above belong to tokens. Returns the position of the byte that ended the token (a
// separator or the end). When only separators remain, *found is false and token is empty. When parameters is given,
// a found token is appended to it.
size_t CommandLine_NextToken(std::string_view text, size_t position, std::string& token, bool& found,
                             std::vector<std::string>* parameters);

// Parses a whole command line into the given switches, game path and parameter list (the list is emptied first).
// gamePath is the game file already known (from "data.win" beside the executable): -debug acts only while it is
// empty, and -game replaces it.
void CommandLine_Parse(const char* text, CommandLineSwitches& switches, std::optional<std::string>& gamePath,
                       std::vector<std::string>& parameters);

// Parses into the process-wide switches, the run state's game path and the parameter list. An absent text only
// resets the per-parse switches.
void Runner_ParseCommandLine(const char* text);

// Builds one command-line text from an argument vector so that the tokenizer gives the same tokens back: an
// argument that is empty or holds a separator is wrapped in double quotes. A double quote inside an argument cannot
// be carried by this syntax and is dropped, as the tokenizer would drop it.
std::string CommandLine_FromArguments(int argc, const char* const* argv);

// parameter_count and parameter_string, for the built-ins and for tests.
int CommandLine_ParameterCount();
// The text of entry n (0-based), or nullopt outside 0 .. count - 1.
std::optional<std::string> CommandLine_ParameterString(int n);

// One option of the command line as the usage text shows it: the parser's own table (CommandLine.cpp), in the order
// it compares names. The README's options table is checked against it.
struct CommandLineOption {
    const char* name;
    const char* arguments; // the values it takes from the following tokens, as the usage names them; "" for none
    int argumentCount;
    bool lastIsNumber; // the last value is a whole number
    const char* help;
};
const std::vector<CommandLineOption>& CommandLine_Options();

// The text --help prints: how to run the runner and every option of the table.
std::string CommandLine_Usage();

// What the process arguments (argv[0] the program) ask before any game runs. "--help" or "-h" as the only argument
// writes the usage to out, "--version" alone the program and version; both then give exit code 0. An option that
// takes a value and has none (the last argument, another option's name in its place, or no whole number where one
// is needed) is named on err with exit code 1. A first argument that is an existing file, with no -game anywhere
// and no "data.win" beside the runner, is not the game (it stays a parameter of the game): err says that -game is
// needed. Returns -1 when the run goes on (the words stay on the command line for parameter_string), else the
// process's exit code.
int CommandLine_Preflight(int argc, const char* const* argv, const char* version, std::FILE* out, std::FILE* err);
