// InputUpdate.h: the input core's start and end, the input update at the start of every frame's input phase, and
// the recording of the keyboard and mouse state into a file (-record) or its playback from one (-playback) in
// place of the devices.
//
// A recording is frames back to back, no header, one per input update: the frame half of InputState.h in its field
// order, little-endian, RECORD_FRAME_SIZE bytes each (no gamepads, no device mouse positions, no string length, no
// key map). Playback applies whole frames only: a file that ends inside a frame, or a frame whose values no
// recording holds (a text without its terminator or with a value that is no character, a table byte other than 0
// or 1, a button outside 0..3), is reported on the release console and ends the playback; the state keeps the last
// whole frame. So does a file that cannot be opened. After the last frame held keys stay held and nothing is
// pressed again.
//
// The mouse reaches the virtual keys through pointer records: the window-side block is written by the mouse events
// and the poll (record 0 only); each update copies it into the frame block, which the virtual keys read.
#pragma once

#include <cstdint>
#include <string>

struct PointerRecord {
    int32_t state;    // sign bit set while the pointer is down
    int32_t x, y;     // window client position
    int32_t reserved; // not written here
    int32_t word4;    // 0 whenever the record is written
};
constexpr int POINTER_RECORDS = 128;
extern PointerRecord g_PointerEventsWindow[POINTER_RECORDS];
extern PointerRecord g_PointerEventsFrame[POINTER_RECORDS];

constexpr int RECORD_FRAME_SIZE = 5086;

// Recording and playback: the record flag, the playback flag and the file name of the command line.
struct InputRecordOptions {
    bool record = false;
    bool playback = false;
    std::string file;
};

// Start-up ("IO Init"): the frame pointer block zeroed, IO_Clear, the identity key map, the record or playback file
// opened (playback wins when both are asked for), the virtual-key table made when there is none.
void IO_Init(const InputRecordOptions& options);
// After the main loop: the file closed, the virtual-key table freed.
void IO_End();
// The frame's input: edges cleared, then a frame read back when playing, else the devices polled and the virtual
// keys hit-tested; then the frame written when recording.
void IO_Update();

bool IO_Recording();
bool IO_PlayingBack();
// Frames written or read so far.
int64_t IO_RecordFrameCount();

// One frame in the file's layout from the frame state, and back; the reverse refuses a frame no recording holds.
void IO_EncodeFrame(uint8_t out[RECORD_FRAME_SIZE]);
bool IO_DecodeFrame(const uint8_t in[RECORD_FRAME_SIZE], std::string* why);
