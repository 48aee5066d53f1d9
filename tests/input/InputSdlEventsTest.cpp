// Keyboard, text, mouse and wheel events pushed through SDL's queue (off-screen video driver), pumped by the window
// pump into the input state and read per frame as scripts read them.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "input/InputInstall.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "platform/PlatformEvents.h"
#include "platform/PlatformInput.h"
#include "platform/PlatformWindow.h"
#include "platform/PlatformWindowInternal.h"

namespace {

// Pushes hand-made SDL events into SDL's queue and checks what the IO_ queries report.
// PlatformEvents_Pump takes the events off the queue and hands them to the sink
// IO_HandlePlatformEvent, which fills the pending half of the input state; IO_Update then moves
// that to the frame half the queries read. A test therefore pushes first, calls Frame, and checks
// last. The video start is shared by the suite, while the sink, the key record and the input state
// are set up afresh before a test runs.
class InputSdlEventsTest : public ::testing::Test {
protected:
    // SDL reads the driver hint when video starts, so it is set first. A failed start is kept in
    // s_video, and SetUp then skips the tests instead of failing them.
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        std::string why;
        s_video = PlatformVideo_Start(&why);
        if (!s_video) std::printf("no off-screen video: %s\n", why.c_str());
    }
    static void TearDownTestSuite() {
        if (s_video) PlatformVideo_Stop();
    }
    // GTEST_SKIP returns from here. The queue is drained before the sink is added, because events
    // left from start-up or an earlier test would otherwise land in this test's state.
    void SetUp() override {
        if (!s_video) GTEST_SKIP() << "no off-screen video driver";
        SDL_StartTextInput();
        Pump(); // whatever start-up queued
        s_sink = PlatformEvents_AddSink(IO_HandlePlatformEvent, nullptr);
        // The platform layer keeps its own record of held keys, so it is cleared besides the input
        // state: KeyboardStringWithBackspace, for one, ends with Return still down.
        PlatformKeyboard_Reset();
        IO_End();
        IO_ResetState();
        IO_Init({});
        IO_Update(); // the first poll copies the frame half into the pending half once
    }
    void TearDown() override {
        PlatformEvents_RemoveSink(s_sink);
        IO_End();
    }

    static void Pump() { PlatformEvents_Pump(); }
    // The events pumped, then one frame's input update.
    static void Frame() {
        // The pump comes first: IO_Update shows what is pending at that moment, so events pumped
        // after it would be seen a frame late.
        Pump();
        IO_Update();
    }
    // Scancode and keysym are separate so that a test can describe a layout where they disagree.
    // SDL_PushEvent copies the event and returns 1 only when it was queued. A failed ASSERT leaves
    // this helper, not the calling test.
    static void Key(SDL_Scancode sc, SDL_Keycode sym, bool down, bool repeat = false) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void Text(const char* utf8) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_TEXTINPUT;
        // Copying at most one byte less than the zeroed buffer keeps the text terminated.
        std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static void Button(uint8_t button, bool down, int x, int y) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // A positive y turns the wheel away from the user; flipped means the opposite sign, so y = 1
    // flipped has to read as wheel down.
    static void Wheel(int y, bool flipped = false) {
        SDL_Event e;
        std::memset(&e, 0, sizeof e);
        e.type = SDL_MOUSEWHEEL;
        e.wheel.y = y;
        e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    static bool s_video;
    int s_sink = 0;
};
bool InputSdlEventsTest::s_video = false;

// One key through press, hold, auto-repeat and release: the press edge belongs to the first frame,
// while the down state lasts until the release. Afterwards the current key is 0, but the last key
// keeps its value.
TEST_F(InputSdlEventsTest, PressHoldRepeatRelease) {
    Key(SDL_SCANCODE_A, SDLK_a, true);
    Frame();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_EQ(IO_GetKeyboardKey(), 'A');
    Frame(); // held, nothing new
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyDown('A'));
    Key(SDL_SCANCODE_A, SDLK_a, true, true);
    Key(SDL_SCANCODE_A, SDLK_a, true, true);
    Frame();
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_TRUE(PlatformKeyboard_IsDown('A'));
    Key(SDL_SCANCODE_A, SDLK_a, false);
    Frame();
    EXPECT_TRUE(IO_KeyReleased('A'));
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_FALSE(PlatformKeyboard_IsDown('A'));
    EXPECT_EQ(IO_GetKeyboardKey(), 0);
    EXPECT_EQ(IO_GetLastKey(), 'A');
}

// A tap shorter than a frame must not get lost: both edges show in one frame although the key is
// already up, and the next frame clears them.
TEST_F(InputSdlEventsTest, ReleaseWithinOneFrame) {
    Key(SDL_SCANCODE_SPACE, SDLK_SPACE, true);
    Key(SDL_SCANCODE_SPACE, SDLK_SPACE, false);
    Frame();
    EXPECT_TRUE(IO_KeyPressed(32));
    EXPECT_TRUE(IO_KeyReleased(32));
    EXPECT_FALSE(IO_KeyDown(32));
    Frame();
    EXPECT_FALSE(IO_KeyPressed(32));
    EXPECT_FALSE(IO_KeyReleased(32));
}

TEST_F(InputSdlEventsTest, KeysMapToVirtualKeys) {
    struct Case {
        SDL_Scancode sc;
        SDL_Keycode sym;
        int key;
    };
    const Case cases[] = {
        {SDL_SCANCODE_Z, SDLK_z, 'Z'},
        {SDL_SCANCODE_7, SDLK_7, '7'},
        {SDL_SCANCODE_LEFT, SDLK_LEFT, 37},
        {SDL_SCANCODE_DOWN, SDLK_DOWN, 40},
        {SDL_SCANCODE_F1, SDLK_F1, 112},
        {SDL_SCANCODE_F12, SDLK_F12, 123},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 27},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 13},
        {SDL_SCANCODE_KP_5, SDLK_KP_5, 101},
        {SDL_SCANCODE_DELETE, SDLK_DELETE, 46},
        {SDL_SCANCODE_SEMICOLON, SDLK_SEMICOLON, 186},
        // Letters follow the layout: the key that types 'q' is Q wherever it sits.
        {SDL_SCANCODE_A, SDLK_q, 'Q'},
    };
    // Press and release in one frame leave no key held for the next case.
    for (const Case& c : cases) {
        Key(c.sc, c.sym, true);
        Key(c.sc, c.sym, false);
        Frame();
        EXPECT_TRUE(IO_KeyPressed(c.key)) << c.key;
        EXPECT_EQ(IO_GetLastKey(), c.key);
    }
}

// The key events report Shift only as the generic key: its sides are polled from the system's key state.
TEST_F(InputSdlEventsTest, ShiftSidesArePolledAndPressedOnlyInTheFirstFrame) {
    // Pushing an event does not change SDL's own device state, so the poll is expected to follow
    // the key events that were pumped. 160 is the left Shift, 161 the right.
    Key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    Frame();
    EXPECT_TRUE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyPressed(160));
    EXPECT_FALSE(IO_KeyDown(161));
    Frame();
    EXPECT_TRUE(IO_KeyDown(160));
    EXPECT_FALSE(IO_KeyPressed(160));
    Key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    Frame();
    EXPECT_FALSE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyReleased(160));
    Frame();
    EXPECT_FALSE(IO_KeyReleased(160));
}

// A side key sets its own code and the generic one, but not the other side's: the right Control
// gives 163 and 17, not 162. Alt is 18 with 164 for the left, Shift is 16 with 160 and 161.
TEST_F(InputSdlEventsTest, ModifiersGenericAndSides) {
    Key(SDL_SCANCODE_RCTRL, SDLK_RCTRL, true);
    Key(SDL_SCANCODE_LALT, SDLK_LALT, true);
    Key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
    Frame();
    EXPECT_TRUE(IO_KeyDown(17));
    EXPECT_TRUE(IO_KeyDown(163));
    EXPECT_FALSE(IO_KeyDown(162));
    EXPECT_TRUE(IO_KeyDown(18));
    EXPECT_TRUE(IO_KeyDown(164));
    EXPECT_TRUE(IO_KeyDown(16));
    EXPECT_TRUE(IO_KeyDown(160)); // polled
    EXPECT_TRUE(IO_KeyPressed(160));
    EXPECT_FALSE(IO_KeyDown(161));
    // The right Shift goes down before the left one goes up, so 16 stays held while the sides
    // swap.
    Key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, true);
    Key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
    Frame();
    EXPECT_TRUE(IO_KeyDown(16)); // the other side still holds it
    EXPECT_FALSE(IO_KeyDown(160));
    EXPECT_TRUE(IO_KeyReleased(160));
    EXPECT_TRUE(IO_KeyPressed(161));
    Key(SDL_SCANCODE_RSHIFT, SDLK_RSHIFT, false);
    Key(SDL_SCANCODE_RCTRL, SDLK_RCTRL, false);
    Key(SDL_SCANCODE_LALT, SDLK_LALT, false);
    Frame();
    for (int k : {16, 17, 18, 160, 161, 163, 164}) EXPECT_FALSE(IO_KeyDown(k)) << k;
    EXPECT_TRUE(IO_KeyReleased(16));
    EXPECT_TRUE(IO_KeyReleased(17));
}

// Backspace and Return are pushed as key events without a text event, so their characters have to
// come from the key-downs.
TEST_F(InputSdlEventsTest, KeyboardStringWithBackspace) {
    Text("h");
    Text("\xC3\xA9llo");
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9llo");
    EXPECT_EQ(IO_GetLastChar(), uint32_t('o'));
    Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true);
    Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true, true); // a repeat types another backspace
    Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9l");
    EXPECT_EQ(IO_GetLastChar(), 8u);
    EXPECT_TRUE(IO_KeyPressed(8));
    // Three characters are left, so the last two of these five backspaces meet an empty string and
    // must change nothing.
    for (int i = 0; i < 5; ++i) {
        Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true);
        Key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false);
    }
    Key(SDL_SCANCODE_RETURN, SDLK_RETURN, true); // a control character: typed, adds nothing
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 13u);
    Text("\xF0\x9F\x98\x80"); // one character outside the basic plane
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "\xF0\x9F\x98\x80");
}

// The queries number the right button 2 and the middle one 3, the reverse of SDL's numbers, so the
// translation on the way is checked too.
TEST_F(InputSdlEventsTest, MouseButtonsAndWheel) {
    Button(SDL_BUTTON_LEFT, true, 30, 40);
    Button(SDL_BUTTON_RIGHT, true, 30, 40);
    Button(SDL_BUTTON_RIGHT, false, 31, 41);
    Wheel(2);
    Frame();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    // A button let go before the frame takes back its press (unlike a key): only the release is seen.
    EXPECT_FALSE(IO_MouseButtonPressed(2, 0));
    EXPECT_TRUE(IO_MouseButtonReleased(2, 0));
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    EXPECT_TRUE(IO_MouseWheelUp(0));
    EXPECT_FALSE(IO_MouseWheelDown(0));
    EXPECT_EQ(g_DeviceMouseX[0], 31);
    EXPECT_EQ(g_DeviceMouseY[0], 41);
    Wheel(1, true); // flipped: a turn toward the user
    Button(SDL_BUTTON_MIDDLE, true, 0, 0);
    Frame();
    EXPECT_FALSE(IO_MouseWheelUp(0));
    EXPECT_TRUE(IO_MouseWheelDown(0));
    EXPECT_TRUE(IO_MouseButtonPressed(3, 0));
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    Frame();
    EXPECT_FALSE(IO_MouseWheelDown(0));
}

// No key-up or button-up is pushed: losing the focus alone has to let go of what was held, in the
// platform's key record as well.
TEST_F(InputSdlEventsTest, FocusChangeClearsKeysAndMouse) {
    Key(SDL_SCANCODE_W, SDLK_w, true);
    Button(SDL_BUTTON_LEFT, true, 1, 1);
    Frame();
    ASSERT_TRUE(IO_KeyDown('W'));
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&e);
    Frame();
    EXPECT_FALSE(IO_KeyDown('W'));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    EXPECT_FALSE(PlatformKeyboard_IsDown('W'));
}

// Key and text records name the window that had the keyboard, as mouse records do: the window's own handling (Alt+Enter
// switching full screen) takes only the records of its window.
TEST_F(InputSdlEventsTest, KeyAndTextRecordsNameTheirWindow) {
    std::string why;
    PlatformWindow* window = PlatformWindow_Create("keys", 64, 48, &why);
    ASSERT_NE(window, nullptr) << why;
    Pump(); // the window's own events
    struct Seen {
        std::vector<std::pair<PlatformEventType, PlatformWindow*>> records;
    } seen;
    // A lambda without captures converts to a plain function pointer, so it reaches the list
    // through the user pointer.
    const int sink = PlatformEvents_AddSink(
        [](const PlatformEvent& e, void* user) {
            if (e.type == PlatformEventType::KeyDown || e.type == PlatformEventType::KeyUp ||
                e.type == PlatformEventType::TextChar)
                static_cast<Seen*>(user)->records.emplace_back(e.type, e.window);
        },
        &seen);
    const Uint32 id = SDL_GetWindowID(window->sdl);
    SDL_Event e;
    std::memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.windowID = id;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_LALT;
    e.key.keysym.sym = SDLK_LALT;
    SDL_PushEvent(&e);
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.sym = SDLK_RETURN;
    SDL_PushEvent(&e);
    // SDL_Event is a union, so the key fields are wiped before the same bytes serve as a text
    // event.
    std::memset(&e, 0, sizeof e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = id;
    std::strncpy(e.text.text, "x", sizeof e.text.text - 1);
    SDL_PushEvent(&e);
    Pump();
    // The sink points to the local list, so it is removed before a failed check can leave the
    // test. The destroyed window's pointer is compared below but not followed.
    PlatformEvents_RemoveSink(sink);
    PlatformWindow_Destroy(window);
    // Alt's generic and left keys, Enter with its character, the typed character: all of the window.
    const std::vector<PlatformEventType> kinds = {PlatformEventType::KeyDown, PlatformEventType::KeyDown,
                                                  PlatformEventType::KeyDown, PlatformEventType::TextChar,
                                                  PlatformEventType::TextChar};
    ASSERT_EQ(seen.records.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        EXPECT_EQ(seen.records[i].first, kinds[i]) << i;
        EXPECT_EQ(seen.records[i].second, window) << i;
    }
}

// Send takes the input state's key codes instead of SDL's; the results are read after Frame, as
// for queued events.
TEST_F(InputSdlEventsTest, SyntheticKeyPressesComeThroughThePump) {
    PlatformKeyboard_Send('K', true);
    Frame();
    EXPECT_TRUE(IO_KeyPressed('K'));
    PlatformKeyboard_Send('K', false);
    PlatformKeyboard_Send(38, true); // up arrow
    Frame();
    EXPECT_TRUE(IO_KeyReleased('K'));
    EXPECT_TRUE(IO_KeyDown(38));
    PlatformKeyboard_Send(38, false);
    PlatformKeyboard_Send(17, true); // the generic Control key presses the left one
    Frame();
    EXPECT_TRUE(IO_KeyDown(17));
    EXPECT_TRUE(IO_KeyDown(162));
    PlatformKeyboard_Send(17, false);
    PlatformKeyboard_Send(0, true);   // no key
    PlatformKeyboard_Send(999, true); // none either
    Frame();
    EXPECT_FALSE(IO_KeyDown(17));
}

} // namespace
