// The program's own dialog windows under a virtual X server: typed text, editing, Enter and Escape, a click on a
// button, the login's two fields, a quit request passed on to the game; the text wrapping that sizes them, their
// font (a font file, else the bitmap font) and the boxes drawn off screen.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../XvfbServer.h"
#include "platform/FormFont.h"
#include "platform/PlatformDialog.h"
#include "platform/PlatformForm.h"
#include "platform/QuitSignal.h"

namespace fs = std::filesystem;

// libdbus, which SDL's video start loads, keeps allocations it never frees.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace {

// The tests name this file directly, so they fail where it is not installed at this path instead
// of skipping.
const char* const kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The tests below choose the font they measure with; the dialogs' own choice is made again after them.
class PlatformFormText : public ::testing::Test {
protected:
    // The font in use is state of the whole process. This runs even after a failed ASSERT, so a
    // test that stops while the bitmap font is chosen does not pass it on to the next one.
    void TearDown() override { FormFont_Use(kSans); }
};

// One row of the wrapping table: text broken at width pixels must give exactly lines. The name
// only labels a failure.
struct WrapCase {
    const char* name;
    std::string text;
    int width;
    std::vector<std::string> lines;
};

TEST_F(PlatformFormText, TheBitmapFontWrapsByTheTable) {
    // 6 pixels a character: 30 pixels hold 5, 60 hold 10; a tab goes to the next multiple of 48.
    ASSERT_FALSE(FormFont_Use(""));
    // With no font file in use the bitmap font is the one measured, and the pixel counts in the
    // table hold for that font alone.
    ASSERT_TRUE(FormFont_File().empty());
    // UTF-8 for U+00E9 (two bytes) and U+20AC (three bytes). A wrap that counted bytes, or cut
    // between them, would fail the rows built from these.
    const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac";
    // The tab rows follow from the stops: in "a\tb" the a ends at 6, the tab at 48 and the b at
    // 54, which fits in 60. In "abc\tdefg" the word would end at 48 + 24 = 72, so the line breaks
    // there and the tab is dropped. The invalid byte's literal is split because c, d, e and f are
    // hex digits and would otherwise join the escape. The last row shows that a line takes at
    // least one character however narrow the width, so wrapping still gets to the end.
    const std::vector<WrapCase> cases = {
        {"short", "ab", 30, {"ab"}},
        {"a line exactly full", "ab cd", 30, {"ab cd"}},
        {"words", "one two three", 30, {"one", "two", "three"}},
        {"a long word broken", "abcdefghijkl", 30, {"abcde", "fghij", "kl"}},
        {"a long word after a short one", "ab cdefghij", 30, {"ab", "cdefg", "hij"}},
        {"the blanks at a break dropped", "abc   def", 30, {"abc", "def"}},
        {"leading blanks kept", "  ab", 30, {"  ab"}},
        {"trailing blanks dropped", "ab  ", 30, {"ab"}},
        {"LF", "a\nb", 30, {"a", "b"}},
        {"CR LF is one break", "a\r\nb", 30, {"a", "b"}},
        {"a lone CR", "a\rb", 30, {"a", "b"}},
        {"an empty line between two LFs", "a\n\nb", 30, {"a", "", "b"}},
        {"a break at the end", "a\n", 30, {"a", ""}},
        {"a tab that fits", "a\tb", 60, {"a\tb"}},
        {"a tab that passes the width", "abc\tdefg", 60, {"abc", "defg"}},
        {"a leading tab wider than the line", "\tx", 30, {"x"}},
        {"two-byte characters count once", e + e + e + e + e + "x", 30, {e + e + e + e + e, "x"}},
        {"a word of three-byte characters",
         euro + euro + euro + euro + euro + euro,
         30,
         {euro + euro + euro + euro + euro, euro}},
        {"an invalid byte is one character",
         "ab\xff"
         "cdef",
         30,
         {"ab\xff"
          "cd",
          "ef"}},
        {"empty", "", 30, {""}},
        {"blanks only", "   ", 30, {""}},
        {"narrower than a character", "ab", 1, {"a", "b"}},
    };
    for (const WrapCase& c : cases) EXPECT_EQ(PlatformForm_WrapText(c.text, c.width), c.lines) << c.name;
    // Two characters of 6 pixels make 12, though the string has three bytes; below, the tab moves
    // from 6 to 48 and the b ends at 54.
    EXPECT_EQ(PlatformForm_TextWidth(e + "z"), 12);
    EXPECT_EQ(PlatformForm_TextWidth("a\tb"), 54);
    EXPECT_EQ(PlatformForm_LineHeight(), 12);
}

// Character widths vary in this font, so no exact table is given. The test checks two properties
// instead: no line is wider than asked, and putting the lines together again gives the text back.
TEST_F(PlatformFormText, TheFontFileWrapsWithinTheWidthAndKeepsEveryCharacter) {
    ASSERT_TRUE(FormFont_Use(kSans)) << kSans << " (package fonts-dejavu-core)";
    EXPECT_EQ(FormFont_File(), kSans);
    // The run of 120 letters has no blank to break at, so a narrow width forces a break inside a
    // word; the accented letters at the end must come through with both their bytes.
    const std::string text = "Unable to open /tmp/NewUser/cli/NoSuch.win for obj_player: the file "
                             "/home/someone/games/" +
                             std::string(120, 'q') + ".win\tis missing # 42 \xc3\xa9t\xc3\xa9";
    for (const int width : {40, 150, 558}) {
        const std::vector<std::string> lines = PlatformForm_WrapText(text, width);
        EXPECT_GT(lines.size(), 2u) << width;
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(PlatformForm_TextWidth(line), width) << "'" << line << "' at " << width;
            joined += line;
        }
        // Wrapping drops blanks at a break, so spaces and tabs are taken out of both sides. What
        // is left must match byte for byte, which shows that nothing was lost, doubled or moved.
        std::string kept;
        for (const char c : text)
            if (c != ' ' && c != '\t') kept += c;
        std::erase_if(joined, [](char c) { return c == ' ' || c == '\t'; });
        EXPECT_EQ(joined, kept) << width;
    }
    EXPECT_GE(PlatformForm_LineHeight(), 12);
    EXPECT_LE(PlatformForm_LineHeight(), 16);
}

// A glyph's shape: its coverage with its place.
std::vector<int> Shape(uint32_t code) {
    const FormGlyph& g = FormFont_Glyph(code);
    // The placement and size go in before the coverage, so two glyphs with the same ink at
    // different heights, or with equally long coverage in other proportions, still compare as
    // different.
    std::vector<int> shape{g.left, g.top, g.width, g.rows};
    shape.insert(shape.end(), g.coverage.begin(), g.coverage.end());
    return shape;
}

TEST_F(PlatformFormText, EveryPrintableCharacterHasItsOwnShapeInBothFonts) {
    for (const char* file : {"", kSans}) {
        FormFont_Use(file);
        // emplace keeps the entry already there, so on a clash the iterator gives the earlier
        // character with the same shape and the message can name both.
        std::map<std::vector<int>, char> seen;
        // From '!' to '~'; the space at 32 is left out because it has no ink to compare.
        for (int c = 33; c <= 126; ++c) {
            const auto [at, added] = seen.emplace(Shape(uint32_t(c)), char(c));
            EXPECT_TRUE(added) << "'" << char(c) << "' is drawn like '" << at->second << "' (" << file << ")";
            EXPECT_GT(FormFont_Glyph(uint32_t(c)).advance, 0) << char(c);
        }
        EXPECT_NE(Shape('a'), Shape('A'));
        EXPECT_NE(Shape('#'), Shape('H'));
    }
    // The bitmap font draws what it has no shape for as '?'.
    FormFont_Use("");
    // 0x20AC is the euro sign, here a character the bitmap font has no shape for.
    EXPECT_EQ(Shape(0x20AC), Shape('?'));
}

TEST_F(PlatformFormText, TheFileFcMatchNamesWhenNoKnownFileLoadsElseTheBitmapFont) {
    const fs::path dir = fs::temp_directory_path() / ("qv-fcmatch-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The test's directory comes first in PATH, so a script written there as fc-match is found
    // before the system's own. The rest of PATH stays for what the scripts need.
    setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
    auto fcMatch = [&](const std::string& body) {
        std::ofstream(dir / "fc-match") << "#!/bin/sh\n" << body << "\n";
        fs::permissions(dir / "fc-match", fs::perms::owner_all);
    };
    // Two ways for a known file to fail: it does not exist, or it exists and is not a font.
    const std::string missing = (dir / "nothing.ttf").string(), broken = (dir / "broken.ttf").string();
    std::ofstream(broken) << "not a font";
    // With fc-match failing, success can only come from the list itself, after its first two
    // entries are passed over.
    fcMatch("exit 1");
    EXPECT_TRUE(FormFont_Choose({missing, broken, kSans})) << "the first known file that loads";
    EXPECT_EQ(FormFont_File(), kSans);
    // The script answers only to exactly these two arguments, so the test also pins down how
    // fc-match is called; with others it exits with an error and the choice would fail.
    fcMatch(std::string("[ \"$1\" = --format=%{file} ] && [ \"$2\" = sans-serif ] && printf %s ") + kSans);
    EXPECT_TRUE(FormFont_Choose({missing, broken}));
    EXPECT_EQ(FormFont_File(), kSans);
    // Three answers that must not be used: a path to nothing, a path to a file that is no font,
    // and a good path from a command that then exits with 1. The last shows that the exit status
    // counts even when the output is usable.
    for (const std::string& answer :
         {"printf %s " + missing, "printf %s " + broken, "printf %s " + std::string(kSans) + "; exit 1"}) {
        fcMatch(answer);
        EXPECT_FALSE(FormFont_Choose({missing, broken})) << answer;
        EXPECT_EQ(FormFont_File(), "") << answer;
        EXPECT_EQ(PlatformForm_LineHeight(), 12) << "the bitmap font";
    }
    fs::remove(dir / "fc-match");
    // PATH now holds just this directory, whose script is gone, so a real fc-match on the system
    // cannot be found either.
    setenv("PATH", dir.string().c_str(), 1);
    EXPECT_FALSE(FormFont_Choose({missing})) << "no fc-match at all";
    setenv("PATH", path.c_str(), 1);
    fs::remove_all(dir);
}

// A form drawn off screen, as 0xRRGGBB pixels a row after another.
struct Picture {
    // Pixel (x, y) is at y * width + x. At does not check its arguments, so callers keep them
    // inside the picture, as DarkIn does by clamping its rectangle.
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y * width + x)]; }
};

// Draws into a plain memory surface, which needs no window and no started video. If the surface
// cannot be made, the failure is recorded and an empty picture comes back.
Picture Paint(const FormLayout& form) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, form.width, form.height, 32, SDL_PIXELFORMAT_RGB888);
    EXPECT_NE(s, nullptr) << SDL_GetError();
    Picture p;
    if (!s) return p;
    PlatformForm_Paint(s, form, -1);
    p.width = s->w;
    p.height = s->h;
    // A row takes pitch bytes, which may be more than width * 4, so each row's start is reckoned
    // in bytes before the cast. The mask clears the unused top byte, which would otherwise take
    // part in comparisons.
    for (int y = 0; y < s->h; ++y)
        for (int x = 0; x < s->w; ++x)
            p.pixels.push_back(
                reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(s->pixels) + y * s->pitch)[x] & 0xFFFFFF);
    SDL_FreeSurface(s);
    return p;
}

// Each channel must be below 100: 0x202020 has 32 in all three and is dark, while 0x0000FF has 255
// in blue and is not.
bool Dark(uint32_t rgb) { return (rgb >> 16 & 255) < 100 && (rgb >> 8 & 255) < 100 && (rgb & 255) < 100; }

// The dark pixels (the text's ink) of a picture within a rectangle.
int DarkIn(const Picture& p, int left, int top, int right, int bottom) {
    // The right and bottom edges are exclusive, and a rectangle reaching past the picture is cut
    // to it.
    int n = 0;
    for (int y = std::max(top, 0); y < std::min(bottom, p.height); ++y)
        for (int x = std::max(left, 0); x < std::min(right, p.width); ++x) n += Dark(p.At(x, y));
    return n;
}

std::string Upper(std::string text) {
    // The cast matters because toupper is undefined for negative values, which a plain char above
    // 127 can have.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(PlatformFormText, BoxesWhoseTextsDifferInCaseAreDrawnDifferently) {
    const std::string text = "Unable to open /tmp/newuser/cli/nosuch.win for obj_player # 1";
    for (const char* file : {"", kSans}) {
        FormFont_Use(file);
        const Picture mixed = Paint(Platform_MessageLayout("Game", text.c_str()));
        const Picture upper = Paint(Platform_MessageLayout("Game", Upper(text).c_str()));
        // Pictures of different sizes would differ whatever was drawn, so the sizes must match
        // before the pixels say anything about case.
        ASSERT_EQ(mixed.pixels.size(), upper.pixels.size());
        // Enough ink to show that the text was really painted, not two empty boxes compared.
        EXPECT_GT(DarkIn(mixed, 0, 0, mixed.width, mixed.height), 200) << file;
        EXPECT_NE(mixed.pixels, upper.pixels) << file;
        EXPECT_EQ(Paint(Platform_MessageLayout("Game", text.c_str())).pixels, mixed.pixels) << "the same each time";
        const Picture error = Paint(Platform_ErrorLayout(text.c_str(), true));
        const Picture errorUpper = Paint(Platform_ErrorLayout(Upper(text).c_str(), true));
        EXPECT_NE(error.pixels, errorUpper.pixels) << file;
    }
}

// The dark pixels outside every control of the form, and outside its texts' own boxes.
int DarkOutsideTheControls(const Picture& p, const FormLayout& form) {
    int outside = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (!Dark(p.At(x, y))) continue;
            bool in = false;
            for (const FormControl& c : form.controls) {
                // In a framed text the outer 4 pixels count as outside, so ink touching the frame
                // is a spill: a box at x = 10 with a width of 100 accepts columns 14 to 105.
                const int inset = c.kind == FormControl::Text && c.framed ? 4 : 0;
                in |= x >= c.x + inset && x < c.x + c.width - inset && y >= c.y + inset && y < c.y + c.height - inset;
            }
            outside += !in;
        }
    return outside;
}

TEST_F(PlatformFormText, ALongLineStaysInItsBox) {
    // A long word with no place to break comes first, then ordinary words, so both kinds of break
    // must keep within the box.
    std::string line = "at gml_Script_" + std::string(300, 'w') + " (line 12) -";
    for (int i = 0; i < 60; ++i) line += " word" + std::to_string(i);
    for (const char* file : {"", kSans}) {
        FormFont_Use(file);
        for (const bool error : {false, true}) {
            const FormLayout form =
                error ? Platform_ErrorLayout(line.c_str(), false) : Platform_MessageLayout("Game", line.c_str());
            const FormControl& box = form.controls[0];
            const Picture p = Paint(form);
            EXPECT_EQ(DarkOutsideTheControls(p, form), 0) << file << (error ? " error window" : " message box");
            // The text fills its box's width and goes on over several lines.
            const int third = box.width / 3;
            // Ink in the last third of the width shows that lines are not broken too early. The
            // next check looks at the band from 4 to 5 line heights below the box's top, which has
            // ink only if the text runs on that far.
            EXPECT_GT(DarkIn(p, box.x + 2 * third, box.y, box.x + box.width, box.y + box.height), 50) << file;
            EXPECT_GT(DarkIn(p, box.x, box.y + 4 * PlatformForm_LineHeight(), box.x + box.width,
                             box.y + 5 * PlatformForm_LineHeight()),
                      50)
                << file;
        }
    }
}

TEST_F(PlatformFormText, AFormTallerThanTheScreenScrollsItsText) {
    FormFont_Use(kSans);
    std::string text;
    for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + "\n";
    FormLayout form = Platform_MessageLayout("Game", text.c_str());
    // 200 lines of at least 12 pixels come to 2400, well above this bound, so the fitting below
    // has something to cut.
    ASSERT_GT(form.height, 2000) << "the box grew with its text";
    // Changes the form in place: the text box is shortened and OK moves up with it, which the
    // checks below follow through the first two controls.
    PlatformForm_FitToScreen(form, 480);
    EXPECT_LE(form.height, 480 - 40);
    const FormControl& box = form.controls[0];
    const FormControl& ok = form.controls[1];
    EXPECT_TRUE(box.framed) << "its lines scroll";
    EXPECT_GE(ok.y, box.y + box.height) << "OK stays below the text";
    EXPECT_LE(ok.y + ok.height, form.height) << "and inside the box";
    EXPECT_EQ(DarkOutsideTheControls(Paint(form), form), 0);

    // A box that fits stays as it is.
    const FormLayout small = Platform_MessageLayout("Game", "short");
    // A copy is fitted so that the untouched layout remains to compare with.
    FormLayout fitted = small;
    PlatformForm_FitToScreen(fitted, 480);
    EXPECT_EQ(fitted.height, small.height);
    EXPECT_FALSE(fitted.controls[0].framed);
}

// One X server and one SDL video start serve the whole suite. A dialog call returns only once it
// is answered, so each test first queues its events in order, the last of them one that closes the
// dialog, and then makes the call.
class PlatformFormXvfb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = fs::temp_directory_path() / ("qv-form-" + std::to_string(getpid()));
        fs::create_directories(s_dir);
        // On failure the suite goes no further here; SetUp then fails each test with the reason.
        if (!s_server.Start(s_dir)) return;
        s_driver = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        s_display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        setenv("DISPLAY", s_server.name.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Xlib takes the input method to use from XMODIFIERS, and one named for the user's desktop
        // would not be running on this private server.
        unsetenv("XMODIFIERS");
        // Video stays up for the whole suite, as the game's window keeps it up while a dialog opens.
        s_video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        // Kept now because later SDL calls can replace the message before SetUp shows it.
        if (!s_video) s_error = SDL_GetError();
    }
    static void TearDownTestSuite() {
        // SDL closes its connection while the server still runs; Xlib by default ends the process
        // when it finds its connection broken.
        if (s_video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_server.Stop();
        // The tests after these see the environment they were started with.
        Restore("SDL_VIDEODRIVER", s_driver);
        Restore("DISPLAY", s_display);
    }
    // A variable that was not set has been saved as an empty string, so an empty value means
    // removing it again.
    static void Restore(const char* name, const std::string& value) {
        if (value.empty())
            unsetenv(name);
        else
            setenv(name, value.c_str(), 1);
    }
    void SetUp() override {
        // Checked in the order each depends on the one before, so the message names the first
        // thing that is missing.
        ASSERT_TRUE(fs::exists(xvfb::Server::kBinary))
            << "Xvfb is needed for this test (scripts/deps.sh --test installs the package xvfb)";
        ASSERT_TRUE(s_server.started) << "Xvfb did not start on " << s_server.name;
        ASSERT_TRUE(s_video) << s_error;
        ASSERT_TRUE(Platform_HasDisplay());
    }
    // A dialog that closes early can leave queued events behind, and these would be typed into the
    // next test's dialog.
    void TearDown() override { SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT); }

    // Events pushed before the dialog opens reach it as the user's typing (they carry no window).
    static void Type(const char* text) {
        // Zeroed, so the window ID is 0. The text goes into the event's small fixed array and is
        // cut if longer, so keep each call short; SDL_PushEvent copies the event into its queue.
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        SDL_strlcpy(e.text.text, text, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    static void Key(SDL_Keycode key) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = key;
        SDL_PushEvent(&e);
    }
    // Only the button's release is sent, with no press before it, so this relies on the dialog
    // acting on the release.
    static void Click(int x, int y) {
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

TEST_F(PlatformFormXvfb, TypedTextIsTheAnswerOfOkAndEscapeCancels) {
    // The text passed in is the field's starting content and typing goes on at its end: 4, then
    // 42x, 42 after Backspace, and the accented letter last. Return gives 1 and writes the result
    // back.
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

TEST_F(PlatformFormXvfb, AClickOnCancelEndsTheDialogAndALongPromptGrowsIt) {
    std::string text = "kept";
    // Cancel sits at (524, 106) in the plain dialog; a prompt of three lines moves it down by two lines.
    std::string prompt = "x";
    while (PlatformForm_WrapText(prompt, 496).size() < 3) prompt += 'x';
    // 6 pixels right of Cancel's corner and 10 below it. The shift uses the current font's line
    // height: at 14 pixels a line, y is 106 + 10 + 28 = 144.
    Click(530, 106 + 10 + 2 * PlatformForm_LineHeight());
    EXPECT_EQ(Platform_InputQuery("Game", prompt.c_str(), &text), 0);
    EXPECT_EQ(text, "kept");
}

TEST_F(PlatformFormXvfb, TheLoginFillsBothFieldsAndTabMovesBetweenThem) {
    // The first field has the focus at the start and keeps its content, so "!" makes "me!"; after
    // Tab the typing goes to the password. The keypad's Enter confirms as Return does.
    std::string user = "me", password;
    Type("!");
    Key(SDLK_TAB);
    Type("secret");
    Key(SDLK_KP_ENTER);
    EXPECT_EQ(Platform_LoginQuery(&user, &password), 1);
    EXPECT_EQ(user, "me!");
    EXPECT_EQ(password, "secret");
}

TEST_F(PlatformFormXvfb, AQuitRequestCancelsTheDialogAndReachesTheGameAfterIt) {
    std::string text;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The dialog takes this event off SDL's queue, so the game would not see it there. The request
    // is kept as a flag instead, which Platform_TakeQuitRequest returns and clears.
    SDL_PushEvent(&quit);
    EXPECT_EQ(Platform_InputQuery("Game", "Name", &text), 0);
    EXPECT_TRUE(Platform_TakeQuitRequest());
    EXPECT_FALSE(Platform_TakeQuitRequest()) << "once";
}

TEST_F(PlatformFormXvfb, ATerminationRequestWaitingCancelsTheDialogAndIsLeftForTheGame) {
    std::string text = "kept";
    // The request is there before the dialog opens. The queued text and Return would by themselves
    // give 1 and change the text, so 0 and "kept" show that the waiting request goes first.
    Platform_RequestQuit(); // as a signal from outside does
    Type("ignored");
    Key(SDLK_RETURN);
    EXPECT_EQ(Platform_InputQuery("Game", "Name", &text), 0);
    EXPECT_EQ(text, "kept");
    // The dialog has looked at the request without clearing it; the first take here does that, so
    // the second finds none.
    EXPECT_TRUE(Platform_TakeQuitRequest()) << "the game's loop still sees the request";
    EXPECT_FALSE(Platform_TakeQuitRequest());
}

} // namespace
