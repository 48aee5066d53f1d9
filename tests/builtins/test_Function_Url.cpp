// Tests of url_open and its relatives: the address clean-up, the browser command, the argument and protocol errors,
// and real launches of a stand-in browser (a script named by BROWSER that records its arguments).
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BuiltinTest.h"
#include "GameFolders.h"
#include "builtins/UrlFamily.h"
#include "foundation/Path.h"
#include "foundation/Console.h"

namespace fs = std::filesystem;

namespace {

// Checks the address clean-up, command building and quoting as plain functions, then drives the
// url built-ins through to a launched process. For the launches the fixture prepares a game folder
// and a browser script; a test points BROWSER at the script, makes the call and reads back what
// the script received. Console output is gathered in the shared string below, which is emptied
// before each fixture test. BROWSER belongs to the whole process, so its earlier value is saved
// and restored around the tests.
std::string g_Console;

// A file that cannot be opened reads as empty text, because the stream iterator is then at its end
// from the start.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UrlBuiltins : public BuiltinTest {
protected:
    std::unique_ptr<GameFolders> folders;
    fs::path root, bundle, record, browser;
    std::string oldBrowser;
    // Tells an unset BROWSER from one set to empty text, which oldBrowser alone could not do.
    bool hadBrowser = false;

    void SetUp() override {
        BuiltinTest::SetUp();
        InitUrlFunctions();
        folders = std::make_unique<GameFolders>("qv-url-", "UrlGame", "game.win");
        ASSERT_TRUE(folders->ready);
        root = folders->root;
        bundle = folders->bundle;
        fs::create_directories(bundle / "docs");
        // The temporary stream closes at the end of the statement, so the content is on disk
        // before a test uses it. The blank in the name checks that the path is not split later.
        std::ofstream(bundle / "docs" / "read me.txt") << "hello";
        record = root / "record.txt";
        // The stand-in browser writes each argument on its own line, then renames the file into place so the
        // test never reads half a record.
        browser = root / "browser.sh";
        // The stream is closed by the end of this statement, so the script is complete before it
        // is run. Quoting "$@" in the script keeps each argument whole, blanks included.
        std::ofstream(browser) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << record.string()
                               << ".tmp\"\nmv \"" << record.string() << ".tmp\" \"" << record.string() << "\"\n";
        // A newly written file has no execute permission, and without it the script could not be
        // launched directly.
        fs::permissions(browser, fs::perms::owner_all);
        // Copied into a string at once, because the pointer from getenv may stop being valid when
        // a test calls setenv.
        if (const char* b = std::getenv("BROWSER")) {
            hadBrowser = true;
            oldBrowser = b;
        }
        g_Console.clear();
        // The lambda captures nothing, so it can reach only static storage; that is why the text
        // is kept at file scope.
        Console_SetCapture([](const char* text) { g_Console += text; });
    }

    void TearDown() override {
        Console_SetCapture(nullptr);
        if (hadBrowser)
            setenv("BROWSER", oldBrowser.c_str(), 1);
        else
            unsetenv("BROWSER");
        folders.reset();
    }

    // The arguments the stand-in browser received (waits up to 10 s for the detached process).
    std::vector<std::string> Recorded() {
        // If the record never appears, the loop ends, the text reads as empty and an empty list
        // comes back, so the caller's comparison fails instead of hanging.
        for (int i = 0; i < 1000 && !fs::exists(record); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<std::string> lines;
        std::string text = ReadAll(record), line;
        // Each newline closes one argument, so an empty argument shows up as an empty line. An
        // argument that itself held a newline would read as two.
        for (char c : text) {
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        // Removed so that a second launch in the same test is waited for, rather than the old
        // record being read again.
        fs::remove(record);
        return lines;
    }
};

TEST(UrlNormalise, SlashRules) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"https://example.com//path\\to\\page", "https://example.com/path/to/page"},
        {"http:///three", "http://three"},
        {"a///b", "a/b"},
        {"//server/share", "/server/share"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"file:/C:\\games\\save.txt", "file:/C:/games/save.txt"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Url_Normalise(c.in), c.out) << c.in;
}

TEST(UrlCommand, ProgramAndArguments) {
    std::string program;
    std::vector<std::string> args;
    // The quotes let the program path contain a blank and are stripped from the result; the
    // address replaces the mark where it stands, and the arguments around it keep their order.
    ASSERT_TRUE(Url_BuildCommand("\"/opt/my browser/run\" --new-window \"%1\" --x", "http://a/b", program, args));
    EXPECT_EQ(program, "/opt/my browser/run");
    EXPECT_EQ(args, (std::vector<std::string>{"--new-window", "http://a/b", "--x"}));

    // Without a mark the address is added at the end. args still holds three entries from the call
    // before, so this also checks that old contents are replaced.
    ASSERT_TRUE(Url_BuildCommand("firefox", "http://a", program, args));
    EXPECT_EQ(program, "firefox");
    EXPECT_EQ(args, (std::vector<std::string>{"http://a"}));

    ASSERT_TRUE(Url_BuildCommand("lynx -dump %s", "http://a", program, args));
    EXPECT_EQ(args, (std::vector<std::string>{"-dump", "http://a"}));

    // Only the first mark takes the address; an address with blanks and quotes stays one argument.
    ASSERT_TRUE(Url_BuildCommand("b %1 %1", "http://x/a b\" --evil", program, args));
    EXPECT_EQ(args, (std::vector<std::string>{"http://x/a b\" --evil", "%1"}));

    // A command without a program name is refused, whether it is wholly empty or starts with an
    // empty quoted word.
    EXPECT_FALSE(Url_BuildCommand("", "http://a", program, args));
    EXPECT_FALSE(Url_BuildCommand("\"\" x", "http://a", program, args));
}

TEST(UrlCommand, QuotedArgumentsReadBackWhole) {
    // Backslashes at the end are the hard cases: placed before a closing quote, they could be read
    // as escaping it. Empty text must come back as an argument of its own.
    const char* cases[] = {"plain",       "two words", "a\"quote", "back\\slash", "ends\\",   "ends\\\\",
                           "\\\"mix\\\"", "",          "\\",       "-x",          "tab\there"};
    for (const char* c : cases) {
        // The argument stands twice between plain words, so a quote left open would spoil its
        // neighbours as well.
        std::string text = "first " + Url_QuoteArgument(c) + " " + Url_QuoteArgument(c) + " last";
        EXPECT_EQ(Process_SplitArguments(text.c_str()), (std::vector<std::string>{"first", c, c, "last"})) << text;
    }
}

TEST_F(UrlBuiltins, ArgumentAndProtocolErrors) {
    EXPECT_EQ(CallError("url_open", {}), "Illegal argument count");
    EXPECT_EQ(CallError("url_open", {3}), "Illegal argument type");
    // The protocol is matched without regard to case.
    EXPECT_EQ(CallError("url_open", {"FILE:/etc/passwd"}), "file URI protocol not support.");
    EXPECT_EQ(CallError("url_open", {"file:///etc/passwd"}), "file URI protocol not support.");
    std::string missing = CallError("url_open", {"not_here.html"});
    // Only the start of the message is compared, since more text may follow it.
    EXPECT_EQ(missing.rfind("Protocol missing from URL.", 0), 0u) << missing;
    EXPECT_EQ(Call("url_get_domain", {"http://example.com"}).Text(), "localhost");
}

TEST_F(UrlBuiltins, OpensAddressInTheBrowserAsOneArgument) {
    setenv("BROWSER", (browser.string() + " --tab %s").c_str(), 1);
    // Blanks, quotes and the semicolon must arrive as plain characters of one argument; a shell
    // reading the line would split it at them. Only the slashes are cleaned up.
    EXPECT_EQ(Call("url_open", {"https://example.com//a\\b?q=\"x y\";rm -rf ~"}).Real(), 0.0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"--tab", "https://example.com/a/b?q=\"x y\";rm -rf ~"}));

    // The target and options of the longer forms are ignored.
    setenv("BROWSER", browser.c_str(), 1);
    EXPECT_EQ(Call("url_open_ext", {"mailto:a@b.c", "_blank"}).Real(), 0.0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"mailto:a@b.c"}));
    EXPECT_EQ(Call("Quib_OpenURL_full", {"http://x", "_self", "width=3"}).Real(), 0.0);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{"http://x"}));
}

TEST_F(UrlBuiltins, OpensTheGamesOwnFilesAsFileAddresses) {
    setenv("BROWSER", browser.c_str(), 1);
    EXPECT_EQ(Call("url_open", {"docs\\read me.txt"}).Real(), 0.0);
    // The path starts with a slash, which substr(1) drops because "file:/" already ends in one.
    // The blank in the name is expected as it is, not as an escape.
    std::string expected = "file:/" + (bundle / "docs" / "read me.txt").string().substr(1);
    EXPECT_EQ(Recorded(), (std::vector<std::string>{expected}));
}

TEST_F(UrlBuiltins, ABrowserThatCannotStartIsReported) {
    // This path lies in the fixture's own folder, where nothing by that name is created, so the
    // launch must fail.
    setenv("BROWSER", (root / "no-such-browser").c_str(), 1);
    EXPECT_EQ(CallError("url_open", {"http://example.com"}), "Could not launch openUrl");
    // The failure shows in two places: the script error above and a line on the console.
    EXPECT_NE(g_Console.find("OpenURL: ShellExecute failed."), std::string::npos) << g_Console;
}

} // namespace
