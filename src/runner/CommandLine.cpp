// CommandLine.cpp: the command-line tokenizer, the option table and the parameter list.
#include "runner/CommandLine.h"

#include "runner/RunState.h"

#include <cstdlib>
#include <cstring>

// The switches every flag option and argument option writes; Runner_ParseCommandLine fills it on
// each parse.
CommandLineSwitches g_CommandLine;
// Every token of the last parsed line in order, including option names and the arguments they
// consumed, not only the unrecognised ones.
std::vector<std::string> g_CommandLineParameters;

namespace {

// Bytes 1 to 32 (space, tab, newline and the other control bytes) split tokens; zero is left out
// because it ends the text instead.
bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }

// Options that take no argument, in table order; the first name that matches acts.
struct FlagOption {
    const char* name;
    void (*apply)(CommandLineSwitches&, bool gamePathKnown);
};

// Names are compared exactly and case-sensitively, so "-vanillaGFX" and "-runTest" only match with
// those capitals.
const FlagOption kFlagOptions[] = {
    {"-debug",
     [](CommandLineSwitches& s, bool known) {
         // Debug mode is for running a game straight from a build, so a shipped "data.win" or an earlier -game
         // turns it off.
         if (known)
             return;
         s.debugMode = true;
         // This replaces the overlay flags rather than adding to them, so "-audiodebug -debug"
         // leaves only the frame rate panel, while "-debug -audiodebug" gives both.
         s.debugOverlayFlags = DEBUG_OVERLAY_FRAMERATE;
     }},
    {"-trace", [](CommandLineSwitches& s, bool) { s.trace = true; }},
    {"-vmtrace", [](CommandLineSwitches& s, bool) { s.vmTrace = true; }},
    {"-ext", [](CommandLineSwitches& s, bool) { s.extensionCalls = true; }},
    {"-noerrors", [](CommandLineSwitches& s, bool) { s.showErrors = false; }},
    {"-oldexec", [](CommandLineSwitches& s, bool) { s.codeExecution = false; }},
    {"-noaudio", [](CommandLineSwitches& s, bool) { s.audioDisabled = true; }},
    {"-inawindow", [](CommandLineSwitches& s, bool) { s.inAWindow = true; }},
    {"-minidump",
     [](CommandLineSwitches& s, bool) {
         // -minidump and -fullminidump write the same two fields, so whichever comes later on the
         // line decides whether the dump is full.
         s.crashDumps = true;
         s.fullCrashDump = false;
     }},
    {"-fullminidump",
     [](CommandLineSwitches& s, bool) {
         s.crashDumps = true;
         s.fullCrashDump = true;
     }},
    {"-outputdebugstring", [](CommandLineSwitches& s, bool) { s.outputDebugString = true; }},
    {"-steam", [](CommandLineSwitches& s, bool) { s.noDll = true; }},
    {"-software", [](CommandLineSwitches& s, bool) { s.software = true; }},
    {"-intel", [](CommandLineSwitches& s, bool) { s.intel = true; }},
    {"-audiodebug", [](CommandLineSwitches& s, bool) { s.debugOverlayFlags |= DEBUG_OVERLAY_AUDIO; }},
    {"-networkdebug", [](CommandLineSwitches& s, bool) { s.networkDebug = true; }},
    {"-vanillaGFX", [](CommandLineSwitches& s, bool) { s.vanillaGfx = true; }},
    {"-headless",
     [](CommandLineSwitches& s, bool) {
         // Headless also turns on crash dumps, small ones, unless a later -fullminidump changes
         // that.
         s.headless = true;
         s.crashDumps = true;
         s.fullCrashDump = false;
     }},
    {"-multivb",
     [](CommandLineSwitches& s, bool) {
         s.vertexBufferMethodSupplied = true;
         s.multipleVertexBuffers = false;
     }},
    {"-novb",
     [](CommandLineSwitches& s, bool) {
         s.vertexBufferMethodSupplied = true;
         s.noVertexBuffer = true;
     }},
    {"-compresstextures", [](CommandLineSwitches& s, bool) { s.compressTextures = true; }},
    {"-manualvsync", [](CommandLineSwitches& s, bool) { s.manualVsync = true; }},
    {"-nodirectinput", [](CommandLineSwitches& s, bool) { s.noDirectInput = true; }},
    {"-runTest", [](CommandLineSwitches& s, bool) { s.runTest = true; }},
};

// Only these switches start over on each parse; trace, headless, crash dump and path settings keep
// whatever an earlier parse set.
void ResetPerParseSwitches(CommandLineSwitches& s)
{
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

// Skips separators, then copies bytes up to the next separator outside quotes; each double quote
// toggles quoting and is dropped. For `  "a b"c d` the token is `a bc` and the returned position
// is the space before `d`. An unclosed quote runs to the end of the text.
size_t CommandLine_NextToken(std::string_view text, size_t position, std::string& token, bool& found,
                             std::vector<std::string>* parameters)
{
    token.clear();
    found = false;
    size_t p = position;
    // A zero byte ends the text as the end of the view does.
    while (p < text.size() && text[p] != '\0' && IsSeparator(static_cast<unsigned char>(text[p])))
        ++p;
    // Only separators remain: found stays false and the returned position is the end, which stops
    // the caller's loop.
    if (p >= text.size() || text[p] == '\0')
        return p;

    bool quoted = false;
    for (; p < text.size() && text[p] != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(text[p]);
        if (IsSeparator(c) && !quoted)
            break;
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        token.push_back(static_cast<char>(c));
    }
    // A bare `""` still counts as a token, giving an empty parameter.
    found = true;
    if (parameters)
        parameters->push_back(token);
    return p;
}

void CommandLine_Parse(const char* text, CommandLineSwitches& s, std::optional<std::string>& gamePath,
                       std::vector<std::string>& parameters)
{
    // The reset happens before the null check, so a null line clears these switches but leaves the
    // parameter list from the previous parse.
    ResetPerParseSwitches(s);
    if (!text)
        return;
    parameters.clear();

    const std::string_view line(text);
    size_t pos = 0;
    std::string token;
    bool found = false;

    // An option whose argument is missing at the end of the line takes the empty text.
    auto nextArgument = [&]() -> std::string {
        std::string arg;
        bool got = false;
        // The next token is taken whatever it looks like, so "-game -debug" sets the game path to
        // "-debug", and that token also goes into the parameter list.
        pos = CommandLine_NextToken(line, pos, arg, got, &parameters);
        return arg;
    };

    while (pos < line.size()) {
        pos = CommandLine_NextToken(line, pos, token, found, &parameters);
        if (!found)
            break;

        bool matched = false;
        for (const FlagOption& option : kFlagOptions) {
            if (token == option.name) {
                // The game path as known at this point of the line decides, so "-game x -debug"
                // leaves debug off while "-debug -game x" turns it on.
                option.apply(s, gamePath.has_value());
                matched = true;
                break;
            }
        }
        if (matched)
            continue;

        if (token == "-minidumpdir") {
            s.crashDumpFolder = nextArgument();
        } else if (token == "-game") {
            gamePath = nextArgument();
        } else if (token == "-exit") {
            s.exitPath = nextArgument();
        } else if (token == "-dir") {
            s.dir = nextArgument();
        } else if (token == "-qbdebugpath") {
            s.debugPath = nextArgument();
        } else if (token == "-record") {
            s.inputRecording = true;
            s.recordFile = nextArgument();
        } else if (token == "-playback") {
            s.inputPlayback = true;
            s.recordFile = nextArgument();
        } else if (token == "-output") {
            s.outputFile = nextArgument();
        } else if (token == "-debugoutput") {
            s.debugOutputFile = nextArgument();
        } else if (token == "-profiledump") {
            s.profileDumpFile = nextArgument();
            // Two tokens are consumed; atoi gives 0 for a missing or non-numeric interval.
            s.profileDumpInterval = std::atoi(nextArgument().c_str());
        } else if (token == "-sleepmargin") {
            s.sleepMarginSupplied = true;
            // A missing or non-numeric value gives a margin of 0, still marked as supplied.
            s.sleepMargin = std::atoi(nextArgument().c_str());
        }
        // Anything else is no option: it stays in the parameter list for the game to read.
    }
}

void Runner_ParseCommandLine(const char* text)
{
    // The game path is only replaced when the line has -game; otherwise it keeps its earlier
    // value.
    CommandLine_Parse(text, g_CommandLine, g_RunState.gamePath, g_CommandLineParameters);
    // The overlay's panels are what this line asks for, whatever an earlier line or a built-in had switched on.
    g_DebugOverlayFlags = g_CommandLine.debugOverlayFlags;
}

// Joins the arguments with single spaces so that CommandLine_NextToken reads them back as the same
// tokens. Every double quote is dropped, and an argument is wrapped in quotes when it holds a
// separator or ends up empty. For {"run", "a b", ""} the line is `run "a b" ""`. Null entries are
// skipped.
std::string CommandLine_FromArguments(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (!argv[i])
            continue;
        std::string arg;
        bool needsQuotes = argv[i][0] == '\0';
        for (const char* c = argv[i]; *c; ++c) {
            if (*c == '"')
                continue;
            if (IsSeparator(static_cast<unsigned char>(*c)))
                needsQuotes = true;
            arg.push_back(*c);
        }
        // An argument made only of quotes ends up empty here and is quoted so that it survives as
        // an empty token.
        if (arg.empty())
            needsQuotes = true;
        if (!line.empty())
            line.push_back(' ');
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

// Indices outside 0 to count minus 1, negatives included, give no value rather than an empty
// string.
std::optional<std::string> CommandLine_ParameterString(int n)
{
    if (n < 0 || n >= CommandLine_ParameterCount())
        return std::nullopt;
    return g_CommandLineParameters[static_cast<size_t>(n)];
}
