// PlatformPad.h: game controllers and joysticks over SDL2's joystick and game-controller subsystems.
//
// The input layer polls: PlatformPad_Update once a frame refreshes SDL's device list (hot-plug included) and the
// state of every attached device, opening new devices and closing removed ones; the readers then give each device's
// state. A device SDL knows as a game controller reads as one standard pad (PlatformControllerState, in the bit and
// axis conventions of the common console pad: Y up, triggers 0 to 255); any other reads as raw buttons, axes and
// hats. Device events are not queued (the window pump never sees them). Works without video. Main thread only.
//
// Virtual devices (SDL's virtual joysticks) let tests plug, press, move and unplug pads without hardware.
#pragma once

#include <cstdint>

// The kind of a controller, as the device reports it.
enum class PlatformPadSubtype {
    Unknown,
    Gamepad,
    Wheel,
    ArcadeStick,
    FlightStick,
    DancePad,
    Guitar,
    DrumKit,
    ArcadePad
};

struct PlatformPadDevice {
    int32_t id = -1;         // the device's id for as long as it stays attached (never reused in a run)
    bool controller = false; // SDL knows it as a game controller
    PlatformPadSubtype subtype = PlatformPadSubtype::Unknown;
    uint16_t vendor = 0, product = 0;
    char name[128] = {};
    int buttons = 0, axes = 0, hats = 0;
};

// Buttons of PlatformControllerState::buttons.
enum : uint16_t {
    PAD_DPAD_UP = 0x0001,
    PAD_DPAD_DOWN = 0x0002,
    PAD_DPAD_LEFT = 0x0004,
    PAD_DPAD_RIGHT = 0x0008,
    PAD_START = 0x0010,
    PAD_BACK = 0x0020,
    PAD_LEFT_THUMB = 0x0040,
    PAD_RIGHT_THUMB = 0x0080,
    PAD_LEFT_SHOULDER = 0x0100,
    PAD_RIGHT_SHOULDER = 0x0200,
    PAD_GUIDE = 0x0400,
    PAD_A = 0x1000,
    PAD_B = 0x2000,
    PAD_X = 0x4000,
    PAD_Y = 0x8000
};
struct PlatformControllerState {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;                  // 0 to 255
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0; // Y grows upwards
};

// Hat bits of the raw reads (a hat's value is a mask of these).
enum : uint8_t { PAD_HAT_UP = 1, PAD_HAT_RIGHT = 2, PAD_HAT_DOWN = 4, PAD_HAT_LEFT = 8 };

// Starts SDL's game-controller subsystem once; false, with SDL's reason in *error when given, when it cannot.
bool PlatformPad_Start(const char** error = nullptr);
// Closes every device and stops the subsystem when this layer started it.
void PlatformPad_Stop();
bool PlatformPad_Started();

// Refreshes the device list and the attached devices' states. Returns the number of attached devices.
int PlatformPad_Update();
int PlatformPad_Count();
// The attached device at a list position (0 to count - 1); false outside.
bool PlatformPad_Get(int index, PlatformPadDevice* out);
bool PlatformPad_IsAttached(int32_t id);

// The state as of the last update; false when the device is gone or is no game controller.
bool PlatformPad_ReadController(int32_t id, PlatformControllerState* out);
// Raw state as of the last update: buttons 0 or 1, axes -32768 to 32767, hats as PAD_HAT_* masks; at most the
// given counts are written (the rest of each array untouched). False when the device is gone.
bool PlatformPad_ReadJoystick(int32_t id, uint8_t* buttons, int maxButtons, int16_t* axes, int maxAxes, uint8_t* hats,
                              int maxHats);
// Sets both rumble motors (0 to 65535); the device keeps them for a second unless set again. False when the
// device is gone or cannot rumble.
bool PlatformPad_Rumble(int32_t id, uint16_t low, uint16_t high);

// ---- virtual devices ----
struct PlatformVirtualPad {
    bool controller = true;              // a standard game controller (15 buttons, 6 axes) or a plain joystick
    int buttons = 0, axes = 0, hats = 0; // of a plain joystick
    uint16_t vendor = 0, product = 0;
    const char* name = nullptr;
};
// Plugs a virtual device; its handle (>= 0), or -1. It appears at the next update.
int PlatformPad_AttachVirtual(const PlatformVirtualPad& desc);
void PlatformPad_DetachVirtual(int handle);
// Sets a virtual device's input: a controller's buttons and axes are numbered as SDL's standard controller ones
// (buttons A, B, X, Y, back, guide, start, left stick, right stick, left shoulder, right shoulder, d-pad up, down,
// left, right; axes left X, left Y, right X, right Y, left trigger, right trigger). Seen at the next update.
bool PlatformPad_VirtualSetButton(int handle, int button, bool down);
bool PlatformPad_VirtualSetAxis(int handle, int axis, int16_t value);
bool PlatformPad_VirtualSetHat(int handle, int hat, uint8_t mask);
// The last rumble a virtual device was asked for (low, high); false for no such device.
bool PlatformPad_VirtualRumble(int handle, uint16_t* low, uint16_t* high);
