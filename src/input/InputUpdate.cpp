// InputUpdate.cpp: the input core's start and end, the per-frame update, and the recording and playback file.
#include "input/InputUpdate.h"

#include <cstdio>
#include <cstring>

#include "foundation/Console.h"
#include "input/Gamepad.h"
#include "input/InputInstall.h"
#include "input/InputState.h"
#include "input/VirtualKeys.h"

// Runs the input step of each frame and can save its result to a file or take it from one. IO_Init
// opens the file and must come before the first IO_Update; IO_End closes it. IO_Update clears the
// last frame's edges, hands the window's pointer records to the frame block, fills g_InputFrame
// from either the devices or the file, and writes it out when recording. IO_EncodeFrame and
// IO_DecodeFrame fix the byte layout and have to list the same fields in the same order.
PointerRecord g_PointerEventsWindow[POINTER_RECORDS];
PointerRecord g_PointerEventsFrame[POINTER_RECORDS];

namespace {

// Null when nothing is open, which makes the frame reader and writer do nothing.
std::FILE* s_file = nullptr;
std::string s_fileName;
// These keep what was asked for even after the file closes, so the IO_Recording and IO_PlayingBack
// queries test the file as well.
bool s_record = false, s_playback = false;
// Raised after a whole frame succeeds, so in an error message it is the failing frame's index
// counted from 0.
int64_t s_frames = 0;

void CloseFile() {
    if (s_file) std::fclose(s_file);
    // Nulling the handle makes a second call harmless.
    s_file = nullptr;
}

// Little-endian writers and readers over a frame buffer.
struct FrameWriter {
    // Advances with every write and has no bounds check: the buffer must hold RECORD_FRAME_SIZE
    // bytes.
    uint8_t* p;
    void U32(uint32_t v) {
        // Lowest byte first on any machine: 0x0102 becomes 02 01 00 00.
        for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
    }
    void Bytes(const uint8_t* b, size_t n) {
        std::memcpy(p, b, n);
        p += n;
    }
};
struct FrameReader {
    const uint8_t* p;
    uint32_t U32() {
        uint32_t v = 0;
        // The cast comes before the shift because a byte of 128 or more shifted by 24 would not
        // fit a signed int.
        for (int i = 0; i < 4; ++i) v |= uint32_t(*p++) << (8 * i);
        return v;
    }
    void Bytes(uint8_t* b, size_t n) {
        std::memcpy(b, p, n);
        p += n;
    }
};

bool Flags(const uint8_t* table, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (table[i] > 1) return false;
    return true;
}

void StopPlayback(const char* why) {
    ReleaseConsole->Output("Input playback of \"%s\" stopped at frame %lld: %s\n", s_fileName.c_str(),
                           static_cast<long long>(s_frames), why);
    CloseFile();
}

void ReadPlaybackFrame() {
    if (!s_file) return;
    uint8_t frame[RECORD_FRAME_SIZE];
    const size_t got = std::fread(frame, 1, sizeof frame, s_file);
    // Nothing read means the file ended exactly between two frames, so it closes without a
    // message.
    if (got == 0) {
        // The end of the recording: held keys stay held, edges stay clear from now on.
        CloseFile();
        return;
    }
    if (got < sizeof frame) {
        StopPlayback("the file ends inside a frame");
        return;
    }
    std::string why;
    // A refused frame leaves g_InputFrame untouched, so the last good frame stays in force.
    if (!IO_DecodeFrame(frame, &why)) {
        StopPlayback(why.c_str());
        return;
    }
    s_frames++;
}

void WriteRecordFrame() {
    if (!s_file) return;
    uint8_t frame[RECORD_FRAME_SIZE];
    IO_EncodeFrame(frame);
    // A short write or a failed flush ends the recording at once, so no later frame is appended
    // behind a partial one.
    if (std::fwrite(frame, 1, sizeof frame, s_file) != sizeof frame || std::fflush(s_file) != 0) {
        ReleaseConsole->Output("Input recording into \"%s\" stopped at frame %lld: the file cannot be written\n",
                               s_fileName.c_str(), static_cast<long long>(s_frames));
        CloseFile();
        return;
    }
    s_frames++;
}

} // namespace

void IO_EncodeFrame(uint8_t out[RECORD_FRAME_SIZE]) {
    const InputFrameState& f = g_InputFrame;
    FrameWriter w{out};
    // Fields go out one by one, which keeps struct padding and byte order out of the file. The
    // sizes add up to 4 + 4,100 + 8 + 768 + 80 + 90 + 20 + 16 = 5,086, so a changed field or array
    // size needs a new RECORD_FRAME_SIZE.
    w.U32(f.lastChar);
    for (uint32_t c : f.string) w.U32(c);
    w.U32(uint32_t(f.lastKey));
    w.U32(uint32_t(f.currentKey));
    w.Bytes(f.keyDown, sizeof f.keyDown);
    w.Bytes(f.keyReleased, sizeof f.keyReleased);
    w.Bytes(f.keyPressed, sizeof f.keyPressed);
    for (int32_t b : f.mouseLastButton) w.U32(uint32_t(b));
    for (int32_t b : f.mouseButton) w.U32(uint32_t(b));
    w.Bytes(f.buttonDown, sizeof f.buttonDown);
    w.Bytes(f.buttonReleased, sizeof f.buttonReleased);
    w.Bytes(f.buttonPressed, sizeof f.buttonPressed);
    w.Bytes(f.wheelUp, sizeof f.wheelUp);
    w.Bytes(f.wheelDown, sizeof f.wheelDown);
    w.U32(uint32_t(f.cursorX));
    w.U32(uint32_t(f.cursorY));
    w.U32(uint32_t(f.polledMouseX));
    w.U32(uint32_t(f.polledMouseY));
}

bool IO_DecodeFrame(const uint8_t in[RECORD_FRAME_SIZE], std::string* why) {
    // Decoded into a local, so the live state changes only after all checks have passed.
    InputFrameState f;
    FrameReader r{in};
    f.lastChar = r.U32();
    for (uint32_t& c : f.string) c = r.U32();
    f.lastKey = int32_t(r.U32());
    f.currentKey = int32_t(r.U32());
    r.Bytes(f.keyDown, sizeof f.keyDown);
    r.Bytes(f.keyReleased, sizeof f.keyReleased);
    r.Bytes(f.keyPressed, sizeof f.keyPressed);
    for (int32_t& b : f.mouseLastButton) b = int32_t(r.U32());
    for (int32_t& b : f.mouseButton) b = int32_t(r.U32());
    r.Bytes(f.buttonDown, sizeof f.buttonDown);
    r.Bytes(f.buttonReleased, sizeof f.buttonReleased);
    r.Bytes(f.buttonPressed, sizeof f.buttonPressed);
    r.Bytes(f.wheelUp, sizeof f.wheelUp);
    r.Bytes(f.wheelDown, sizeof f.wheelDown);
    f.cursorX = int32_t(r.U32());
    f.cursorY = int32_t(r.U32());
    f.polledMouseX = int32_t(r.U32());
    f.polledMouseY = int32_t(r.U32());

    // Later checks overwrite earlier findings, so with several faults the last one is reported.
    const char* fault = nullptr;
    int end = -1;
    // Stops at the first zero; elements behind the terminator are not checked.
    for (int i = 0; i < IO_STRING_ELEMENTS && end < 0; ++i) {
        if (f.string[i] == 0)
            end = i;
        else if (f.string[i] > 0x10FFFF)
            fault = "the typed text holds a value that is no character";
    }
    if (end < 0) fault = "the typed text has no end";
    if (!Flags(f.keyDown, sizeof f.keyDown) || !Flags(f.keyReleased, sizeof f.keyReleased) ||
        !Flags(f.keyPressed, sizeof f.keyPressed) || !Flags(f.buttonDown, sizeof f.buttonDown) ||
        !Flags(f.buttonReleased, sizeof f.buttonReleased) || !Flags(f.buttonPressed, sizeof f.buttonPressed) ||
        !Flags(f.wheelUp, sizeof f.wheelUp) || !Flags(f.wheelDown, sizeof f.wheelDown))
        fault = "a key, button or wheel flag is neither 0 nor 1";
    // The unsigned cast turns negative values into large ones, so one comparison rejects them too.
    // 0 means no button.
    for (int d = 0; d < IO_MOUSE_DEVICES; ++d)
        if (unsigned(f.mouseButton[d]) > 3 || unsigned(f.mouseLastButton[d]) > 3)
            fault = "a mouse button is outside 0 to 3";
    if (fault) {
        if (why) *why = fault;
        return false;
    }
    g_InputFrame = f;
    return true;
}

void IO_Init(const InputRecordOptions& options) {
    std::memset(g_PointerEventsFrame, 0, sizeof g_PointerEventsFrame);
    IO_Clear();
    IO_KeyMapReset();
    s_record = options.record;
    s_playback = options.playback;
    s_frames = 0;
    if ((s_record || s_playback) && !options.file.empty()) {
        // Otherwise IO_Update would also try to write each frame into the file being played.
        if (s_playback) s_record = false; // playback wins
        CloseFile();
        // Kept for the messages of later frames, when the options may be gone.
        s_fileName = options.file;
        // The name as given: no save area, no bundle.
        s_file = std::fopen(options.file.c_str(), s_playback ? "rb" : "w+b");
        if (s_file) {
            // Has to come before any other operation on the stream. Without a buffer, frames go to
            // the file as they are written.
            std::setvbuf(s_file, nullptr, _IONBF, 0);
        } else {
            ReleaseConsole->Output("Input %s file \"%s\" could not be opened: the game runs without %s\n",
                                   s_playback ? "playback" : "recording", options.file.c_str(),
                                   s_playback ? "playing it back" : "recording");
        }
    }
    // A table that already has entries is kept.
    if (VirtualKey_Count() == 0) VirtualKey_InitTable();
}

void IO_End() {
    Gamepad_ShutdownAll();
    CloseFile();
    VirtualKey_FreeTable();
}

void IO_Update() {
    InputFrameState& f = g_InputFrame;
    // Must precede the poll, which only adds key and button edges. It also keeps a finished
    // playback from repeating the last frame's presses.
    std::memset(f.keyPressed, 0, sizeof f.keyPressed);
    std::memset(f.keyReleased, 0, sizeof f.keyReleased);
    std::memset(f.buttonPressed, 0, sizeof f.buttonPressed);
    std::memset(f.buttonReleased, 0, sizeof f.buttonReleased);
    std::memset(f.wheelUp, 0, sizeof f.wheelUp);
    std::memset(f.wheelDown, 0, sizeof f.wheelDown);
    // The main tick hands the window's pointer records to this frame.
    std::memcpy(g_PointerEventsFrame, g_PointerEventsWindow, sizeof g_PointerEventsFrame);
    // The flag decides, not the open file: once a recording has run out the devices stay unread
    // and held keys remain held. The pointer records were copied before the poll, so the frame
    // block holds the position from the last poll or a later left-button event.
    if (s_playback) {
        ReadPlaybackFrame();
    } else {
        IO_PollDevices();
        // The gamepads after the mouse and keyboard (none while the window is inactive).
        Gamepad_Poll(!Input_WindowInactive());
        IO_UpdateVirtualKeys();
    }
    // Comes last, so the file gets the frame state as it stands after the whole update.
    if (s_record) WriteRecordFrame();
}

bool IO_Recording() { return s_record && s_file; }
bool IO_PlayingBack() { return s_playback && s_file; }
int64_t IO_RecordFrameCount() { return s_frames; }
