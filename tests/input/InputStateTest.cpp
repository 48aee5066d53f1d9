// The keyboard and mouse state: the window's events into the pending half, the poll into the frame half, the
// script side's queries and setters, and the recording and playback of frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "TempName.h"
#include "input/InputState.h"
#include "input/InputUpdate.h"
#include "input/VirtualKeys.h"

namespace {

// Drives the input state directly, without SDL: a test feeds key, character, mouse and wheel
// events, lets Frame poll them, and reads the result through the queries. Events land in the
// pending half and show in the frame half after IO_Update, whereas setters and clears show at
// once. The later tests record such frames to a file, play them back, and check that damaged ones
// are refused. The state is global, so SetUp ends an open session before it resets the state and
// starts live input.
class InputStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_End();
        IO_ResetState();
        IO_Init({});
        IO_Update(); // the first poll copies the frame half into the pending half once
    }
    void TearDown() override { IO_End(); }
    static void Frame() { IO_Update(); }
};

// The edges are kept apart from the down state, so a tap between two polls still shows both, for
// one frame.
TEST_F(InputStateTest, PressAndReleaseBetweenFramesShowBothEdgesAndNotDown) {
    IO_KeyDownEvent('A', false);
    IO_KeyUpEvent('A');
    Frame();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyReleased('A'));
    EXPECT_FALSE(IO_KeyDown('A'));
    Frame();
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_FALSE(IO_KeyReleased('A'));
}

// The second argument marks an auto-repeat. A press edge needs a change from up to down, so a key
// already held gives none.
TEST_F(InputStateTest, HoldAndAutoRepeat) {
    IO_KeyDownEvent('A', false);
    Frame();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyDown('A'));
    IO_KeyDownEvent('A', true);
    IO_KeyDownEvent('A', true);
    Frame();
    EXPECT_FALSE(IO_KeyPressed('A')); // a repeat sets no second press
    EXPECT_TRUE(IO_KeyDown('A'));
    EXPECT_EQ(IO_GetKeyboardKey(), 'A');
    EXPECT_EQ(IO_GetLastKey(), 'A');
    // A key-down that is no repeat while the key is still down is no new press either.
    IO_KeyDownEvent('A', false);
    Frame();
    EXPECT_FALSE(IO_KeyPressed('A'));
}

// A stays held while B comes and goes. Released without a repeat, B gives the current key back to
// A; once B has repeated, its release leaves 0 even though A is still down.
TEST_F(InputStateTest, CurrentKeyFollowsTheKeysHeld) {
    struct Case {
        const char* name;
        bool repeatB;
    };
    for (const Case& c : {Case{"B released before it repeats", false}, Case{"B repeated", true}}) {
        // SetUp runs once for the whole loop, so a case repeats the reset and the first poll.
        IO_ResetState();
        Frame();
        IO_KeyDownEvent('A', false);
        IO_KeyDownEvent('B', false);
        if (c.repeatB) IO_KeyDownEvent('B', true);
        IO_KeyUpEvent('B');
        Frame();
        EXPECT_EQ(IO_GetKeyboardKey(), c.repeatB ? 0 : 'A') << c.name;
        EXPECT_EQ(IO_GetLastKey(), 'B') << c.name;
        IO_KeyUpEvent('A');
        Frame();
        EXPECT_EQ(IO_GetKeyboardKey(), 0) << c.name;
    }
}

TEST_F(InputStateTest, KeyboardStringTyping) {
    for (uint32_t c : {uint32_t('a'), 8u, 8u, 8u}) IO_CharEvent(c); // backspace on an empty string
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_EQ(IO_GetLastChar(), 8u);
    for (uint32_t c : {uint32_t('h'), 1u, 13u, 27u, 9u, uint32_t('i'), 0xE9u, 0x1F600u}) IO_CharEvent(c);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi\xC3\xA9\xF0\x9F\x98\x80"); // control characters add nothing
    IO_CharEvent(8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "hi\xC3\xA9");
    // The 1,024th character restarts the string as the last code point followed by the new one.
    IO_KeyboardStringClear();
    for (int i = 0; i < 1022; ++i) IO_CharEvent('x');
    // 1,022 x and this y make 1,023 characters, the most that typing holds. The z would be the
    // 1,024th, so the string becomes "yz" with length 2.
    IO_CharEvent('y');
    Frame();
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1023u);
    IO_CharEvent('z');
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");
    EXPECT_EQ(g_KeyboardStringLength, 2);
}

TEST_F(InputStateTest, SettingKeyboardString) {
    // The setter takes up to 1,024 characters, one more than typing reaches, and cuts 2,000 down
    // to that. It shows at once, without a poll.
    IO_SetKeyboardString(std::string(2000, 'q').c_str());
    EXPECT_EQ(std::string(IO_GetKeyboardString()), std::string(1024, 'q'));
    EXPECT_EQ(g_KeyboardStringLength, 1024);
    Frame(); // the pending copy keeps it through the poll
    EXPECT_EQ(std::string(IO_GetKeyboardString()).size(), 1024u);
    IO_CharEvent('r'); // a full string restarts
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "qr");
    IO_SetKeyboardString("\xC3\xA9t\xC3\xA9");
    IO_CharEvent(8);
    Frame();
    EXPECT_STREQ(IO_GetKeyboardString(), "\xC3\xA9t");
    IO_SetKeyboardString(nullptr);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

TEST_F(InputStateTest, SettersAndRangesOfTheScriptSide) {
    IO_SetKeyboardKey(65);
    // Out-of-range values are ignored, not clamped: key 300 leaves 65 in place, button 0 leaves 2,
    // and device 10 is past the last one, 9.
    IO_SetKeyboardKey(300);
    EXPECT_EQ(IO_GetKeyboardKey(), 65);
    IO_SetMouseButton(2, 0);
    IO_SetMouseButton(0, 0);
    IO_SetMouseButton(1, 10);
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_EQ(IO_GetMouseButton(10), 0);
    IO_SetLastChar(0xC3);
    EXPECT_EQ(IO_GetLastChar(), 0xC3u);
    IO_SetLastKey(77);
    EXPECT_EQ(IO_GetLastKey(), 77);
    IO_MouseDownEvent(1, 3, 4);
    Frame();
    EXPECT_FALSE(IO_MouseButtonDown(4, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 10));
    EXPECT_FALSE(IO_MouseButtonDown(1, -1));
    EXPECT_TRUE(IO_MouseButtonDown(1, 0));
    EXPECT_FALSE(IO_KeyDown(-1));
    EXPECT_FALSE(IO_KeyDown(256));
    EXPECT_FALSE(IO_MouseWheelUp(10));
}

// Mapping happens as the event comes in: a press of 65 is stored as 66, and 65 itself stays up. A
// code outside the table, such as 300, maps to itself.
TEST_F(InputStateTest, KeyMap) {
    IO_KeyMapSet(65, 66);
    IO_KeyMapSet(67, 400); // sent out of range: the key's messages are dropped
    EXPECT_EQ(IO_KeyMapGet(300), 300);
    EXPECT_EQ(IO_KeyMapGet(65), 66);
    IO_KeyDownEvent(65, false);
    IO_KeyDownEvent(67, false);
    Frame();
    EXPECT_TRUE(IO_KeyDown(66));
    EXPECT_TRUE(IO_KeyPressed(66));
    EXPECT_FALSE(IO_KeyDown(65));
    EXPECT_FALSE(IO_KeyDown(67));
    EXPECT_EQ(IO_GetKeyboardKey(), 66);
    IO_KeyMapReset();
    EXPECT_EQ(IO_KeyMapGet(65), 65);
}

TEST_F(InputStateTest, MouseButtonsWheelAndPointerRecord) {
    IO_MouseMoveEvent(10, 20);
    IO_MouseDownEvent(1, 10, 20);
    IO_MouseDownEvent(2, 10, 20);
    bool handled = false;
    IO_WheelUpEvent(&handled);
    EXPECT_TRUE(handled);
    // The events write this record directly, so it is read before the poll.
    EXPECT_EQ(uint32_t(g_PointerEventsWindow[0].state), 0x80000003u);
    Frame();
    EXPECT_TRUE(IO_MouseButtonPressed(1, 0));
    EXPECT_TRUE(IO_MouseButtonDown(2, 0));
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_EQ(IO_GetMouseLastButton(0), 2);
    EXPECT_TRUE(IO_MouseWheelUp(0));
    EXPECT_FALSE(IO_MouseWheelDown(0));
    EXPECT_EQ(g_DeviceMouseX[0], 10);
    EXPECT_EQ(g_InputFrame.polledMouseY, 20);
    IO_MouseUpEvent(1, 11, 21);
    Frame();
    EXPECT_FALSE(IO_MouseWheelUp(0));
    EXPECT_TRUE(IO_MouseButtonReleased(1, 0));
    EXPECT_FALSE(IO_MouseButtonDown(1, 0));
    // The release of button 1 sets the current button to 0 although button 2 has not been let go;
    // there is no fallback to another held button.
    EXPECT_EQ(IO_GetMouseButton(0), 0);
    EXPECT_EQ(g_PointerEventsWindow[0].state, 0);
    IO_MouseClear(2, 0);
    Frame();
    EXPECT_FALSE(IO_MouseButtonDown(2, 0));
}

// IO_KeyboardClear drops the keys and the last character but keeps the string and the mouse;
// IO_Clear takes those as well. Checks run before and after a poll, because clearing the frame
// half alone would be undone by the next copy.
TEST_F(InputStateTest, ClearsLeaveTheRightParts) {
    IO_KeyDownEvent('K', false);
    IO_CharEvent('k');
    IO_MouseDownEvent(3, 0, 0);
    Frame();
    IO_KeyboardClear(); // the string stays
    EXPECT_FALSE(IO_KeyDown('K'));
    EXPECT_EQ(IO_GetLastChar(), 0u);
    EXPECT_STREQ(IO_GetKeyboardString(), "k");
    EXPECT_TRUE(IO_MouseButtonDown(3, 0));
    Frame();
    EXPECT_FALSE(IO_KeyDown('K')); // the pending half was cleared too
    IO_Clear();
    EXPECT_STREQ(IO_GetKeyboardString(), "");
    EXPECT_FALSE(IO_MouseButtonDown(3, 0));
    Frame();
    EXPECT_FALSE(IO_MouseButtonDown(3, 0));
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}

// ---- recording and playback ---------------------------------------------------------------------------------------

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The frames a short session of typing and clicking gives, one state snapshot per frame.
struct Snapshot {
    bool aDown, aPressed, aReleased, leftPressed, wheelUp;
    std::string text;
    int key, lastKey, button;
    uint32_t lastChar;
    // Compares the ten fields by hand: a field added to the struct has to be added here, or
    // playback could differ in it unnoticed.
    bool operator==(const Snapshot& o) const {
        return aDown == o.aDown && aPressed == o.aPressed && aReleased == o.aReleased && leftPressed == o.leftPressed &&
               wheelUp == o.wheelUp && text == o.text && key == o.key && lastKey == o.lastKey && button == o.button &&
               lastChar == o.lastChar;
    }
};
// The braces fill Snapshot by position, so the order must follow its fields. The text is copied,
// since later frames change the state's own buffer.
Snapshot Take() {
    return {IO_KeyDown('A'),      IO_KeyPressed('A'),     IO_KeyReleased('A'), IO_MouseButtonPressed(1, 0),
            IO_MouseWheelUp(0),   IO_GetKeyboardString(), IO_GetKeyboardKey(), IO_GetLastKey(),
            IO_GetMouseButton(0), IO_GetLastChar()};
}
// Frames 0 and 6 of the seven have no case and feed nothing, so idle frames are recorded too.
void Feed(int frame) {
    switch (frame) {
    case 1:
        IO_KeyDownEvent('A', false);
        IO_CharEvent('a');
        break;
    case 2:
        IO_KeyDownEvent('A', true);
        IO_CharEvent('a');
        break;
    case 3:
        IO_KeyUpEvent('A');
        IO_MouseDownEvent(1, 5, 5);
        break;
    case 4: {
        bool h;
        IO_WheelUpEvent(&h);
        IO_CharEvent(8);
        IO_MouseUpEvent(1, 5, 5);
    } break;
    case 5:
        IO_KeyDownEvent('A', false);
        IO_KeyUpEvent('A');
        break;
    default: break;
    }
}

TEST_F(InputStateTest, RecordingThenPlaybackGivesTheSameFrames) {
    const std::string path = Test_TempPath("qv_input_record_", ".rec").string();
    constexpr int N = 7;
    IO_Init({true, false, path});
    EXPECT_TRUE(IO_Recording());
    std::vector<Snapshot> live;
    for (int i = 0; i < N; ++i) {
        Feed(i);
        Frame();
        live.push_back(Take());
    }
    // The session is ended before the file is measured, so that it is complete. The expected size
    // is frames times the fixed frame size, which leaves no room for a header.
    IO_End();
    EXPECT_EQ(ReadAll(path).size(), size_t(N) * RECORD_FRAME_SIZE);
    // The press of frame 5 is in exactly one recorded frame.
    int pressedFrames = 0;
    // A bool adds 0 or 1: the two presses are those of frames 1 and 5, and the repeat in frame 2
    // adds none.
    for (const Snapshot& s : live) pressedFrames += s.aPressed;
    EXPECT_EQ(pressedFrames, 2);

    IO_ResetState();
    IO_Init({false, true, path});
    EXPECT_TRUE(IO_PlayingBack());
    for (int i = 0; i < N; ++i) {
        IO_KeyDownEvent('Z', false); // the live keyboard is not read while playing
        Frame();
        EXPECT_TRUE(Take() == live[size_t(i)]) << "frame " << i;
        EXPECT_FALSE(IO_KeyDown('Z'));
    }
    // After the last frame: held state stays, edges stay clear.
    IO_SetKeyboardString(nullptr);
    // Set in the frame half directly, since events are not read in this mode. Both polls below are
    // past the recording's end, so the flag stays and the frame count remains 7.
    g_InputFrame.keyDown['H'] = 1;
    Frame();
    Frame();
    EXPECT_TRUE(IO_KeyDown('H'));
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_EQ(IO_RecordFrameCount(), N);
    IO_End();
    std::remove(path.c_str());
}

TEST_F(InputStateTest, PlaybackWinsOverRecording) {
    const std::string path = Test_TempPath("qv_input_both_", ".rec").string();
    WriteAll(path, std::vector<uint8_t>(RECORD_FRAME_SIZE, 0));
    // Both modes are asked for on a file of one frame. Two polls follow, so a recorder at work
    // would have left a different size.
    IO_Init({true, true, path});
    EXPECT_TRUE(IO_PlayingBack());
    EXPECT_FALSE(IO_Recording());
    Frame();
    Frame();
    IO_End();
    EXPECT_EQ(ReadAll(path).size(), size_t(RECORD_FRAME_SIZE)); // nothing written
    std::remove(path.c_str());
}

TEST_F(InputStateTest, PlaybackAppliesWholeGoodFramesOnly) {
    IO_KeyDownEvent('A', false);
    Frame();
    uint8_t good[RECORD_FRAME_SIZE];
    IO_EncodeFrame(good);
    struct Case {
        const char* name;
        size_t offset; // byte changed in the second frame
        uint8_t value;
        size_t keep; // bytes of the second frame kept in the file
    };
    // Offsets follow the frame layout: 4112 starts the key-down flags and 4920 the current
    // buttons. Characters take four bytes from offset 4, so 4 + 3 is the top byte of the first,
    // and 0x7F there lifts it far above 0x10FFFF.
    const Case cases[] = {
        {"ends inside a frame", 0, 0, 100},
        {"a key flag of 2", 4112 + 'B', 2, RECORD_FRAME_SIZE},
        {"a text without an end", 0, 0, RECORD_FRAME_SIZE}, // every element filled below
        {"a button of 9", 4920, 9, RECORD_FRAME_SIZE},
        {"a character above the code space", 4 + 3, 0x7F, RECORD_FRAME_SIZE},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file(good, good + RECORD_FRAME_SIZE);
        std::vector<uint8_t> second(good, good + RECORD_FRAME_SIZE);
        // If any of the second frame's keys were applied, A would go up; A still down after the
        // second poll shows the frame was refused.
        second[4112 + 'A'] = 0; // the second frame lets A go
        // 1,025 elements of four bytes from offset 4 reach up to 4104, where the last key starts,
        // so no terminating 0 is left.
        if (std::string(c.name) == "a text without an end")
            for (int i = 0; i < 1025; ++i) second[size_t(4 + 4 * i)] = 'x';
        else if (c.value)
            second[c.offset] = c.value;
        file.insert(file.end(), second.begin(), second.begin() + std::ptrdiff_t(c.keep));
        const std::string path = Test_TempPath("qv_input_bad_", ".rec").string();
        WriteAll(path, file);
        IO_ResetState();
        IO_Init({false, true, path});
        Frame();
        EXPECT_TRUE(IO_KeyDown('A')) << c.name;
        Frame(); // the damaged frame is not applied and the playback ends
        EXPECT_TRUE(IO_KeyDown('A')) << c.name;
        EXPECT_FALSE(IO_KeyDown('B')) << c.name;
        EXPECT_FALSE(IO_PlayingBack()) << c.name;
        EXPECT_EQ(IO_RecordFrameCount(), 1) << c.name;
        IO_End();
        std::remove(path.c_str());
    }
}

// A file that cannot be opened does not bring back live input, so a false IO_PlayingBack does not
// mean the devices are read.
TEST_F(InputStateTest, AMissingPlaybackFileLeavesTheDevicesUnread) {
    IO_Init({false, true, "/nonexistent/qv_input.rec"});
    EXPECT_FALSE(IO_PlayingBack());
    IO_KeyDownEvent('A', false);
    Frame();
    EXPECT_FALSE(IO_KeyDown('A')); // still in playback mode: nothing is read from the devices
}

// Fixed offsets guard the file format: moving a field would make existing recordings play back
// wrongly. Numbers are stored lowest byte first, so 0x11223344 begins with 0x44, and
// mouseButton[9] lies 9 x 4 = 36 bytes into its array.
TEST_F(InputStateTest, FrameLayoutOffsets) {
    g_InputFrame.lastChar = 0x11223344;
    g_InputFrame.string[0] = 'z';
    g_InputFrame.lastKey = 7;
    g_InputFrame.currentKey = 8;
    g_InputFrame.keyDown[3] = 1;
    g_InputFrame.keyPressed[255] = 1;
    g_InputFrame.mouseButton[9] = 3;
    g_InputFrame.buttonPressed[29] = 1;
    g_InputFrame.wheelDown[9] = 1;
    g_InputFrame.polledMouseY = -2;
    uint8_t f[RECORD_FRAME_SIZE];
    IO_EncodeFrame(f);
    EXPECT_EQ(f[0], 0x44);
    EXPECT_EQ(f[3], 0x11);
    EXPECT_EQ(f[4], 'z');
    EXPECT_EQ(f[4104], 7);
    EXPECT_EQ(f[4108], 8);
    EXPECT_EQ(f[4112 + 3], 1);
    EXPECT_EQ(f[4624 + 255], 1);
    EXPECT_EQ(f[4920 + 36], 3);
    EXPECT_EQ(f[5020 + 29], 1);
    EXPECT_EQ(f[5060 + 9], 1);
    // The value -2 is 0xFFFFFFFE, so its lowest byte FE comes first and FF last. Offset 5082 is no
    // multiple of four: the field is packed without alignment.
    EXPECT_EQ(f[5082], 0xFE);
    EXPECT_EQ(f[5085], 0xFF);
}

} // namespace
