// The program's own dialog windows under a virtual X server: typed text, editing, Enter and Escape, a click on a
// button, the login's two fields, a quit request passed on to the game; and the text wrapping that sizes them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../XvfbServer.h"
#include "platform/PlatformDialog.h"
#include "platform/PlatformForm.h"
#include "platform/QuitSignal.h"

namespace fs = std::filesystem;

// libdbus, which SDL's video start loads, keeps allocations it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

TEST(PlatformFormText, LinesBreakAtBlanksWithinTheWidthAndAtNewlines)
{
    // 8 pixels a character: 40 pixels hold 5.
    using Lines = std::vector<std::string>;
    EXPECT_EQ(PlatformForm_WrapText("one two three", 40), (Lines{"one", "two", "three"}));
    EXPECT_EQ(PlatformForm_WrapText("abcdefghij", 40), (Lines{"abcde", "fghij"}));
    EXPECT_EQ(PlatformForm_WrapText("a\nb", 40), (Lines{"a", "b"}));
    EXPECT_EQ(PlatformForm_WrapText("", 40), (Lines{""}));
    // A code point of several bytes counts once.
    EXPECT_EQ(PlatformForm_WrapText("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9x", 40),
              (Lines{"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "x"}));
    EXPECT_EQ(PlatformForm_TextWidth("\xc3\xa9z"), 16);
}

class PlatformFormXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("qv-form-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        if (!s_server.Start(s_dir))
            return;
        s_driver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        s_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", s_server.name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        unsetenv("XMODIFIERS");
        // Video stays up for the whole suite, as the game's window keeps it up while a dialog opens.
        s_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!s_video)
            s_error = SDL_GetError();
    }
    static void TearDownTestSuite()
    {
        if (s_video)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_server.Stop();
        // The tests after these see the environment they were started with.
        Restore("SDL_VIDEODRIVER", s_driver);
        Restore("DISPLAY", s_display);
    }
    static void Restore(const char* name, const std::string& value)
    {
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    }
    void SetUp() override
    {
        ASSERT_TRUE(fs::exists(xvfb::Server::kBinary))
            << "Xvfb is needed for this test (scripts/deps.sh --test installs the package xvfb)";
        ASSERT_TRUE(s_server.started) << "Xvfb did not start on " << s_server.name;
        ASSERT_TRUE(s_video) << s_error;
        ASSERT_TRUE(Platform_HasDisplay());
    }
    void TearDown() override { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

    // Events pushed before the dialog opens reach it as the user's typing (they carry no window).
    static void Type(const char* text)
    {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, text, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    static void Key(SDL_Keycode key)
    {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        SDL_PushEvent(&e);
    }
    static void Click(int x, int y)
    {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }

    static inline fs::path s_dir;
    static inline xvfb::Server s_server;
    static inline bool s_video = false;
    static inline std::string s_error, s_driver, s_display;
};

TEST_F(PlatformFormXvfb, TypedTextIsTheAnswerOfOkAndEscapeCancels)
{
    std::string text = "4";
    Type("2x");
    Key(SDLK_BACKSPACE);
    Type("\xc3\xa9");
    Key(SDLK_RETURN);
    EXPECT_EQ(Platform_InputQuery("Game", "A number, please", &text), 1);
    EXPECT_EQ(text, "42\xc3\xa9");

    Type("ignored");
    Key(SDLK_ESCAPE);
    EXPECT_EQ(Platform_InputQuery("Game", "Again", &text), 0);
    EXPECT_EQ(text, "42\xc3\xa9") << "a cancelled entry leaves the text alone";
}

TEST_F(PlatformFormXvfb, AClickOnCancelEndsTheDialogAndALongPromptGrowsIt)
{
    std::string text = "kept";
    // Cancel sits at (524, 106) in the plain dialog; a prompt of three lines moves it down by two lines.
    const std::string prompt(62 * 3, 'x');
    Click(530, 106 + 10 + 2 * FORM_LINE_HEIGHT);
    EXPECT_EQ(Platform_InputQuery("Game", prompt.c_str(), &text), 0);
    EXPECT_EQ(text, "kept");
}

TEST_F(PlatformFormXvfb, TheLoginFillsBothFieldsAndTabMovesBetweenThem)
{
    std::string user = "me", password;
    Type("!");
    Key(SDLK_TAB);
    Type("secret");
    Key(SDLK_KP_ENTER);
    EXPECT_EQ(Platform_LoginQuery(&user, &password), 1);
    EXPECT_EQ(user, "me!");
    EXPECT_EQ(password, "secret");
}

TEST_F(PlatformFormXvfb, AQuitRequestCancelsTheDialogAndReachesTheGameAfterIt)
{
    std::string text;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(Platform_InputQuery("Game", "Name", &text), 0);
    EXPECT_TRUE(Platform_TakeQuitRequest());
    EXPECT_FALSE(Platform_TakeQuitRequest()) << "once";
}

TEST_F(PlatformFormXvfb, ATerminationRequestWaitingCancelsTheDialogAndIsLeftForTheGame)
{
    std::string text = "kept";
    Platform_RequestQuit();  // as a signal from outside does
    Type("ignored");
    Key(SDLK_RETURN);
    EXPECT_EQ(Platform_InputQuery("Game", "Name", &text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(Platform_TakeQuitRequest()) << "the game's loop still sees the request";
    EXPECT_FALSE(Platform_TakeQuitRequest());
}

} // namespace
