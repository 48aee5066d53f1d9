// Tests of the command-line tokenizer, the option table and the parameter list.
#include "runner/CommandLine.h"
#include "runner/RunState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Feeds command-line texts to the tokenizer and the parser and compares the tokens, switches, game
// path and parameter list that come back. Tokens() walks a text by handing each returned position
// to the next tokenizer call; the table cases and the check of the joined argument line are built
// on it. The parse tests share a fixture whose state lives through several parses within one test,
// which is how resets are told from values that persist. The remaining tests compare the option
// table with the README and the usage text, and run the preflight check against temporary files.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string token;
    bool found = false;
    size_t pos = 0;
    while (pos < text.size()) {
        // The tokenizer appends each token to the list passed as its last argument; token itself
        // is only scratch space here.
        pos = CommandLine_NextToken(text, pos, token, found, &out);
        // The size check alone does not cover text that ends early: in the 7 bytes of "a b\0c d"
        // the token b ends at position 3, so the loop goes round again and stops because nothing
        // is found. Trailing blanks end the same way.
        if (!found) break;
    }
    return out;
}

struct TokenCase {
    const char* name;
    // A std::string rather than a char pointer, because one case holds a zero byte and a pointer
    // would lose everything from there on.
    std::string text;
    std::vector<std::string> expected;
};

class TokenizerTable : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTable, SplitsAsTheRulesSay) { EXPECT_EQ(Tokens(GetParam().text), GetParam().expected); }

// The control byte case is written as separate literals because a hex escape swallows every hex
// digit after it: "\x01b" would be the single byte 0x1b. The zero byte case passes its length, 7,
// since the string would otherwise be cut at the zero. The last argument turns each case name into
// a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenizerTable,
    ::testing::Values(TokenCase{"empty", "", {}}, TokenCase{"only_blanks", " \t \r\n ", {}},
                      TokenCase{"blanks_and_tabs", "  a\t\tb  ", {"a", "b"}},
                      TokenCase{"control_bytes_separate",
                                std::string("a\x01"
                                            "b\x1f"
                                            "c"),
                                {"a", "b", "c"}},
                      TokenCase{"quoted_path_with_blank", "-game \"/my games/x.win\"", {"-game", "/my games/x.win"}},
                      TokenCase{"quotes_inside_token_only_group", "ab\"c d\"e", {"abc de"}},
                      TokenCase{"empty_quoted_argument_counts", "a \"\" b", {"a", "", "b"}},
                      TokenCase{"unterminated_quote_runs_to_end", "x \"open  text", {"x", "open  text"}},
                      TokenCase{
                          "high_bytes_belong_to_tokens", "caf\xc3\xa9 \xe2\x82\xac", {"caf\xc3\xa9", "\xe2\x82\xac"}},
                      TokenCase{"zero_byte_ends_text", std::string("a b\0c d", 7), {"a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A token far beyond 4,095 bytes and far more than 100 tokens are kept whole instead of overflowing.
TEST(Tokenizer, GrowsForLongTokensAndManyTokens) {
    const std::string longToken(10000, 'q');
    std::string text = "prog " + longToken;
    // Makes t0 to t249. With prog at index 0 and the long token at index 1, t0 lands at index 2
    // and t249 at 251, giving 252 tokens.
    for (int i = 0; i < 250; ++i) text += " t" + std::to_string(i);
    const std::vector<std::string> tokens = Tokens(text);
    ASSERT_EQ(tokens.size(), 252u);
    EXPECT_EQ(tokens[1], longToken);
    EXPECT_EQ(tokens[251], "t249");
}

TEST(Tokenizer, ReturnsThePositionOfTheEndingByte) {
    std::string token;
    bool found = false;
    const std::string text = "  one two";
    // The two blanks fill positions 0 and 1 and "one" fills 2 to 4, so the result is 5, the blank
    // after the token and not the start of the next one. The null list means that tokens are
    // handed back only through token.
    EXPECT_EQ(CommandLine_NextToken(text, 0, token, found, nullptr), 5u);
    EXPECT_TRUE(found);
    EXPECT_EQ(token, "one");
    // Starts on the blank that ended the previous token, so the call has to skip separators before
    // it reads. "two" fills positions 6 to 8 and the text has 9 bytes, so the end of the text is
    // returned.
    EXPECT_EQ(CommandLine_NextToken(text, 5, token, found, nullptr), text.size());
    EXPECT_EQ(token, "two");
    // Starting at the end is a valid call: the position stays put and found turns false, which is
    // how a caller tells the end from an empty quoted token.
    EXPECT_EQ(CommandLine_NextToken(text, text.size(), token, found, nullptr), text.size());
    EXPECT_FALSE(found);
}

// GoogleTest builds a new fixture for each test, so nothing leaks between tests, while a second
// Parse() in the same test sees what the first one left in these fields.
class CommandLineParse : public ::testing::Test {
protected:
    CommandLineSwitches sw;
    std::optional<std::string> game;
    std::vector<std::string> params;

    void Parse(const char* text) { CommandLine_Parse(text, sw, game, params); }
};

// "-Game" is not taken as the option, yet it and the word after it still enter the parameter list.
// Recognised options stay in the list as well, so all five tokens are expected.
TEST_F(CommandLineParse, OptionNamesAreCaseSensitiveAndUnknownTokensStay) {
    Parse("prog -Game a.win -game b.win");
    EXPECT_EQ(game, "b.win");
    EXPECT_EQ(params, (std::vector<std::string>{"prog", "-Game", "a.win", "-game", "b.win"}));
}

TEST_F(CommandLineParse, SecondGameWins) {
    Parse("prog -game a.win -game \"c d.win\"");
    EXPECT_EQ(game, "c d.win");
}

TEST_F(CommandLineParse, DebugOnlyWhileNoGameIsKnown) {
    Parse("prog -debug -game a.win");
    EXPECT_TRUE(sw.debugMode);
    EXPECT_EQ(sw.debugOverlayFlags, DEBUG_OVERLAY_FRAMERATE);

    // Parse() takes the game as input as well as output, so the path left by the first parse must
    // go; otherwise it could suppress -debug by itself and the order within the line would not be
    // tested.
    game.reset();
    Parse("prog -game a.win -debug");
    // The first parse left this switch on, so the check also shows that a new parse clears
    // debugMode and its overlay flags.
    EXPECT_FALSE(sw.debugMode);
    EXPECT_EQ(sw.debugOverlayFlags, 0);

    // A game known before parsing counts just like one named by -game: -debug then has no effect
    // although the line names no game.
    game = "/beside/the/runner/data.win";
    Parse("prog -debug");
    EXPECT_FALSE(sw.debugMode);
}

// Both options write the one recordFile field, so the later name replaces the earlier, while the
// two mode switches are independent and both stay on.
TEST_F(CommandLineParse, RecordAndPlaybackShareTheFileName) {
    Parse("prog -record first.rec -playback second.rec");
    EXPECT_TRUE(sw.inputRecording);
    EXPECT_TRUE(sw.inputPlayback);
    EXPECT_EQ(sw.recordFile, "second.rec");
}

TEST_F(CommandLineParse, ProgramPathAloneIsOneParameter) {
    Parse("/usr/games/quarvelin");
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0], "/usr/games/quarvelin");
    EXPECT_FALSE(game.has_value());
}

TEST_F(CommandLineParse, MissingArgumentAtTheEndIsEmpty) {
    Parse("prog -minidumpdir");
    EXPECT_EQ(sw.crashDumpFolder, "");
    // The missing argument reads as empty but adds no parameter: only prog and the option itself
    // are counted.
    EXPECT_EQ(params.size(), 2u);
    Parse("prog -game");
    // An optional without a value compares unequal to "", so this requires a game that is set but
    // empty, as opposed to no game at all.
    EXPECT_EQ(game, "");
}

TEST_F(CommandLineParse, ArgumentOptionsTakeTheirArguments) {
    Parse("prog -profiledump prof.txt 30 -sleepmargin 3 -output out.log -debugoutput dbg.log -exit next.win "
          "-dir d -qbdebugpath q -minidumpdir dumps");
    EXPECT_EQ(sw.profileDumpFile, "prof.txt");
    EXPECT_EQ(sw.profileDumpInterval, 30);
    EXPECT_TRUE(sw.sleepMarginSupplied);
    EXPECT_EQ(sw.sleepMargin, 3);
    EXPECT_EQ(sw.outputFile, "out.log");
    EXPECT_EQ(sw.debugOutputFile, "dbg.log");
    EXPECT_EQ(sw.exitPath, "next.win");
    EXPECT_EQ(sw.dir, "d");
    EXPECT_EQ(sw.debugPath, "q");
    EXPECT_EQ(sw.crashDumpFolder, "dumps");
    // Arguments are parameters too.
    EXPECT_EQ(params.size(), 18u);
}

struct FlagCase {
    const char* option;
    // A pointer to member lets one test body read whichever switch the row names, through
    // sw.*field.
    bool CommandLineSwitches::*field;
    bool expected;
};

class FlagOptions : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagOptions, SetTheirSwitch) {
    CommandLineSwitches sw;
    std::optional<std::string> game;
    std::vector<std::string> params;
    // Some switches start on and are turned off by their option, such as showErrors. Without this
    // check a row whose expected value equals the default would pass even if the option did
    // nothing.
    const bool before = sw.*GetParam().field;
    ASSERT_NE(before, GetParam().expected) << "the switch must start at its other value";
    const std::string line = std::string("prog ") + GetParam().option;
    CommandLine_Parse(line.c_str(), sw, game, params);
    EXPECT_EQ(sw.*GetParam().field, GetParam().expected);
}

// Each row checks one field, so an option that sets two switches, such as -headless or -multivb,
// has two rows.
INSTANTIATE_TEST_SUITE_P(Table, FlagOptions,
                         ::testing::Values(FlagCase{"-trace", &CommandLineSwitches::trace, true},
                                           FlagCase{"-vmtrace", &CommandLineSwitches::vmTrace, true},
                                           FlagCase{"-ext", &CommandLineSwitches::extensionCalls, true},
                                           FlagCase{"-noerrors", &CommandLineSwitches::showErrors, false},
                                           FlagCase{"-oldexec", &CommandLineSwitches::codeExecution, false},
                                           FlagCase{"-noaudio", &CommandLineSwitches::audioDisabled, true},
                                           FlagCase{"-inawindow", &CommandLineSwitches::inAWindow, true},
                                           FlagCase{"-minidump", &CommandLineSwitches::crashDumps, true},
                                           FlagCase{"-fullminidump", &CommandLineSwitches::fullCrashDump, true},
                                           FlagCase{"-outputdebugstring", &CommandLineSwitches::outputDebugString,
                                                    true},
                                           FlagCase{"-steam", &CommandLineSwitches::noDll, true},
                                           FlagCase{"-software", &CommandLineSwitches::software, true},
                                           FlagCase{"-intel", &CommandLineSwitches::intel, true},
                                           FlagCase{"-networkdebug", &CommandLineSwitches::networkDebug, true},
                                           FlagCase{"-vanillaGFX", &CommandLineSwitches::vanillaGfx, true},
                                           FlagCase{"-headless", &CommandLineSwitches::headless, true},
                                           FlagCase{"-headless", &CommandLineSwitches::crashDumps, true},
                                           FlagCase{"-multivb", &CommandLineSwitches::multipleVertexBuffers, false},
                                           FlagCase{"-multivb", &CommandLineSwitches::vertexBufferMethodSupplied, true},
                                           FlagCase{"-novb", &CommandLineSwitches::noVertexBuffer, true},
                                           FlagCase{"-compresstextures", &CommandLineSwitches::compressTextures, true},
                                           FlagCase{"-manualvsync", &CommandLineSwitches::manualVsync, true},
                                           FlagCase{"-nodirectinput", &CommandLineSwitches::noDirectInput, true},
                                           FlagCase{"-runTest", &CommandLineSwitches::runTest, true}),
                         [](const auto& info) {
                             // Skips the leading dash, which a test name may not contain, and adds
                             // the row index because options repeat: the two -headless rows become
                             // headless_15 and headless_16.
                             std::string name = std::string(info.param.option + 1) + "_" + std::to_string(info.index);
                             return name;
                         });

TEST_F(CommandLineParse, AudioDebugAddsItsPanel) {
    Parse("prog -debug -audiodebug");
    // The two options combine as bits: -audiodebug adds its panel without clearing the frame rate
    // one that -debug set.
    EXPECT_EQ(sw.debugOverlayFlags, DEBUG_OVERLAY_FRAMERATE | DEBUG_OVERLAY_AUDIO);
}

// A new pass resets the per-parse switches and keeps the rest; there are no "off" options.
TEST_F(CommandLineParse, ANewParseResetsOnlyThePerParseSwitches) {
    Parse("prog -noaudio -inawindow -oldexec -ext -record r -trace -headless -steam");
    Parse("prog");
    EXPECT_FALSE(sw.audioDisabled);
    EXPECT_FALSE(sw.inAWindow);
    // Resetting means going back to the default, which is true for this switch; clearing
    // everything to false would be wrong.
    EXPECT_TRUE(sw.codeExecution);
    EXPECT_FALSE(sw.extensionCalls);
    EXPECT_FALSE(sw.inputRecording);
    EXPECT_TRUE(sw.trace);
    EXPECT_TRUE(sw.headless);
    EXPECT_TRUE(sw.noDll);
    EXPECT_EQ(params.size(), 1u);
}

TEST_F(CommandLineParse, AbsentTextOnlyResets) {
    Parse("prog -noaudio x y");
    CommandLine_Parse(nullptr, sw, game, params);
    EXPECT_FALSE(sw.audioDisabled);
    // With null text the parameter list keeps the four tokens of the previous parse, whereas an
    // actual text such as "prog" replaces the list.
    EXPECT_EQ(params.size(), 4u);
}

TEST(CommandLineFromArguments, TokenizesBackToTheArguments) {
    // Covers arguments that joining with plain blanks would damage: one with a blank and one with
    // a tab would split, and the empty one would vanish.
    const char* argv[] = {"/opt/q/quarvelin", "-game", "/my games/a b.win", "", "tab\there", "plain"};
    const std::string line = CommandLine_FromArguments(6, argv);
    EXPECT_EQ(Tokens(line),
              (std::vector<std::string>{"/opt/q/quarvelin", "-game", "/my games/a b.win", "", "tab\there", "plain"}));
}

TEST(CommandLineParameters, ProcessWideListAndBounds) {
    // This test writes process-wide state, so the game path is saved here and put back at the end,
    // and the switches are reset, to keep tests that run later in the same process unaffected.
    std::optional<std::string> savedGame = g_RunState.gamePath;
    Runner_ParseCommandLine("prog -game \"x y.win\" extra");
    EXPECT_EQ(CommandLine_ParameterCount(), 4);
    EXPECT_EQ(CommandLine_ParameterString(2), "x y.win");
    EXPECT_EQ(g_RunState.gamePath, "x y.win");
    // The four parameters have indexes 0 to 3. An index outside them gives no value rather than an
    // empty string, which could be a real parameter.
    EXPECT_FALSE(CommandLine_ParameterString(4).has_value());
    EXPECT_FALSE(CommandLine_ParameterString(-1).has_value());
    g_RunState.gamePath = savedGame;
    g_CommandLine = CommandLineSwitches{};
}

// The options table of the README lists the parser's options, one row each, in the parser's order, with the values
// each takes as the usage names them.
TEST(CommandLineUsage, ReadmeTableIsTheParsersTable) {
    std::ifstream readme(std::string(QV_SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md is missing";
    std::vector<std::string> rows;
    std::string line;
    while (std::getline(readme, line)) {
        // "| `-game <file>` | the game file to run |"
        if (line.rfind("| `-", 0) != 0) continue;
        const size_t end = line.find('`', 3);
        ASSERT_NE(end, std::string::npos) << line;
        rows.push_back(line.substr(3, end - 3));
    }
    std::vector<std::string> options;
    for (const CommandLineOption& option : CommandLine_Options())
        options.push_back(*option.arguments ? std::string(option.name) + " " + option.arguments : option.name);
    // Compares whole vectors, so a missing row, an extra row or a different order fails.
    EXPECT_EQ(rows, options);
}

// The usage names every option of the parser's table with its values (the 35 options the parser takes), each
// placeholder one value the parser takes.
TEST(CommandLineUsage, HelpListsEveryOptionOfTheParser) {
    const std::string usage = CommandLine_Usage();
    EXPECT_EQ(CommandLine_Options().size(), 35u);
    for (const CommandLineOption& option : CommandLine_Options()) {
        const std::string left = std::string("  ") + option.name + (*option.arguments ? " " : "") + option.arguments;
        // The newline ties the match to the start of a usage line, and the trailing blank stops a
        // name from matching a longer one, as -minidump would within -minidumpdir.
        EXPECT_NE(usage.find("\n" + left + " "), std::string::npos) << left;
        // Each placeholder opens with one '<', so counting them ties the displayed text to the
        // number of arguments the option declares.
        EXPECT_EQ(option.argumentCount,
                  int(std::count(option.arguments, option.arguments + std::strlen(option.arguments), '<')))
            << option.name;
    }
}

struct PreflightCase {
    const char* name;
    std::vector<std::string> args; // after the program path
    int code;                      // -1: the run goes on
    const char* out;               // a text standard output holds ("" for nothing at all)
    const char* err;               // likewise for standard error
};

class Preflight : public ::testing::TestWithParam<PreflightCase> {};

// Rewinding is needed because the position stands after the last write, and C requires a
// reposition between writing to a stream and reading from it.
std::string ReadAll(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    return text;
}

TEST_P(Preflight, AnswersOrGoesOn) {
    const PreflightCase& c = GetParam();
    std::vector<const char*> argv{"quarvelin"};
    // Stores pointers into the strings of the test parameter, which outlive the call; copying the
    // strings into the loop variable would leave the pointers dangling.
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    EXPECT_EQ(CommandLine_Preflight(int(argv.size()), argv.data(), "1.2.3", out, err), c.code);
    // Both files must be read before they are closed, since closing a tmpfile() stream deletes it.
    const std::string outText = ReadAll(out), errText = ReadAll(err);
    std::fclose(out);
    std::fclose(err);
    // The empty text needs a branch of its own: find("") succeeds on any output, so the check for
    // silence would otherwise always pass.
    if (*c.out)
        EXPECT_NE(outText.find(c.out), std::string::npos) << outText;
    else
        EXPECT_EQ(outText, "");
    if (*c.err)
        EXPECT_NE(errText.find(c.err), std::string::npos) << errText;
    else
        EXPECT_EQ(errText, "");
}

// Help and version answer only when they are the sole argument; beside anything else the run goes
// on. A following option is refused as a value, but "-5" passes as a number despite its dash, and
// an empty string counts as a value. The file_without_game case goes on with -1 and still prints a
// hint, which is expected only for an existing file, not for a folder or a missing path.
INSTANTIATE_TEST_SUITE_P(
    Cases, Preflight,
    ::testing::Values(
        PreflightCase{"help", {"--help"}, 0, "usage: quarvelin -game <file>", ""},
        PreflightCase{"short_help", {"-h"}, 0, "\n  -game <file> ", ""},
        PreflightCase{"version", {"--version"}, 0, "quarvelin 1.2.3\n", ""}, PreflightCase{"nothing", {}, -1, "", ""},
        PreflightCase{"help_beside_a_game", {"-game", "g.win", "--help"}, -1, "", ""},
        PreflightCase{"help_after_a_word", {"--help", "x"}, -1, "", ""},
        PreflightCase{"version_twice", {"--version", "--version"}, -1, "", ""},
        PreflightCase{"value_last", {"-noaudio", "-output"}, 1, "", "-output needs a value (-output <file>)"},
        PreflightCase{"option_as_value", {"-output", "-noaudio"}, 1, "", "-noaudio is an option"},
        PreflightCase{"text_for_a_number", {"-sleepmargin", "abc"}, 1, "", "-sleepmargin needs a whole number"},
        PreflightCase{"number_with_unit", {"-sleepmargin", "10ms"}, 1, "", "not \"10ms\""},
        PreflightCase{"negative_number", {"-sleepmargin", "-5", "-game", "g.win"}, -1, "", ""},
        PreflightCase{"second_value_missing", {"-profiledump", "p.txt"}, 1, "", "-profiledump needs a whole number"},
        PreflightCase{"values_given", {"-profiledump", "p.txt", "5", "-output", "o.txt", "-game", "g.win"}, -1, "", ""},
        PreflightCase{"empty_value_is_a_value", {"-output", "", "-game", "g.win"}, -1, "", ""},
        PreflightCase{"other_case_is_no_option", {"-Output"}, -1, "", ""},
        PreflightCase{"file_without_game", {QV_SOURCE_DIR "/README.md"}, -1, "", "name the game with -game"},
        PreflightCase{"file_with_game", {QV_SOURCE_DIR "/README.md", "-game", "g.win"}, -1, "", ""},
        PreflightCase{"no_such_file", {"/nonexistent/game.win"}, -1, "", ""},
        PreflightCase{"folder_is_no_file", {QV_SOURCE_DIR}, -1, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
