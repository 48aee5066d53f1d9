// Gamepad.h: the pad table that the gamepad_* built-ins index: pads 0 to 3 are the standard controllers, pads 4 to
// 11 the plain joysticks (a pool of eight whose raw inputs go through the mapping database).
//
// The platform's pad layer (platform/PlatformPad.h) supplies the devices. A device the platform knows as a game
// controller takes the lowest free slot of 0 to 3 and reads as 16 buttons (the bits of the standard pad's button
// word, the triggers as buttons 10 and 11) and 4 axes (stick values / 32768, Y up). Any other device takes a pad of
// the pool, gets the GUID of its vendor and product in the DirectInput product form (so the built-in mapping lines,
// and the ones games give, name it) and reads through its mapping, or raw without one. Connecting and
// disconnecting post the system async event (subtype 75) with "event_type" and "pad_index".
//
// Source codes of the readers (GamepadPad::ButtonValue and the others): a button index; or 0x1000 | axis for the
// positive half of an axis read as a button (0x2000 more: the negative half); for axis reads, 0x1000 | button reads
// a button as an axis, and 0x8000 | axis negates the axis. A negative code reads 0.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GamepadMapping;

class GamepadPad {
public:
    GamepadPad(int buttons, int axes);
    ~GamepadPad();
    GamepadPad(const GamepadPad&) = delete;
    GamepadPad& operator=(const GamepadPad&) = delete;

    bool connected = false;
    int buttonCount = 0, axisCount = 0, hatCount = 0;
    std::vector<float> buttonPrevious, buttonCurrent;
    std::vector<float> axisCurrent, axisPrevious;
    std::vector<int32_t> hatCurrent, hatPrevious; // masks: 1 up, 2 right, 4 down, 8 left
    GamepadMapping* mapping = nullptr;
    std::string guid; // 32 lower-case hexadecimal characters, empty for none
    float buttonThreshold = 0.5f;
    float axisDeadzone = 0.0f;
    float vibrationLeft = 0.0f, vibrationRight = 0.0f;
    std::string description; // at most 511 bytes

    // New counts; the values up to each new count survive. A negative hat count leaves the hats.
    void Resize(int buttons, int axes, int hats = -1);
    // Current to previous, then the given arrays (counts as the pad's) into current; a null array leaves its current
    // values. Hats take part only when withHats is set.
    void SetState(const float* buttons, const float* axes, const int32_t* hats = nullptr, bool withHats = false);
    void SetDescription(const char* text);
    // Sets the GUID text from 16 bytes in memory order and looks the mapping up in the database.
    void SetGUID(const uint8_t guid[16]);
    // Drops the mapping (freed unless the database owns it).
    void DropMapping();
    void SetMapping(GamepadMapping* mapping);
    void ZeroValues();

    float ButtonValue(int code) const;
    bool ButtonCheck(int code) const;
    bool ButtonPressed(int code) const;
    bool ButtonReleased(int code) const;
    float AxisValue(int code) const;
    int32_t HatValue(int hat) const;

private:
    float ButtonRead(int code, bool previous) const;
};

// ---- the table ----
int Gamepad_Count();
// The pad at a device number, null outside the table.
GamepadPad* Gamepad_Get(int index);
int Gamepad_IndexOf(const GamepadPad* pad);
void Gamepad_SetCount(int count);
// Puts a pad at a table entry (the back ends; the table does not own it).
void Gamepad_SetEntry(int index, GamepadPad* pad);
// Stores the flag; a change posts "gamepad discovered" or "gamepad lost"; a pad now not connected has every value
// zeroed.
void GamepadDevice_SetConnected(GamepadPad* pad, bool connected);
// Posts "gamepad discovered" for every connected pad (the frame loop at a game restart).
void Gamepad_PostAllDiscovered();
// Marks every pad not connected (posting "gamepad lost" for those that were).
void Gamepad_PostLost();

// ---- the back ends ----
// Makes the table: the four controller pads, then (unless noJoysticks) the pool of eight. The platform's pads
// start later, on first use (Gamepad_EnsureStarted). Without `controllers` no standard controller ever connects
// (bit 2 of the game header's feature word).
void Gamepad_InitAll(bool noJoysticks, bool controllers = true);
// Starts the platform's pads and runs the first connection check, once after Gamepad_InitAll. The poll, the
// support queries and every gamepad built-in call it first.
void Gamepad_EnsureStarted();
// Destroys every pad and stops the platform's pads.
void Gamepad_ShutdownAll();
// The per-frame poll: the device list refreshed (arrivals and removals), joysticks read through their mappings,
// controllers read and sent their vibration. Controllers keep their values while windowActive is false.
void Gamepad_Poll(bool windowActive = true);
// Whether the platform's pads started (gamepad_is_supported).
bool Gamepad_IsSupported();
// Logs "!!!!! ... Gamepad support disabled" once when the platform's pads did not start.
void Gamepad_CheckSupport();

// gp_* constants to source codes, for the pad's kind (controllers for 0 to 3, joysticks from 4).
int Gamepad_MapButton(int pad, int code);
int Gamepad_MapAxis(int pad, int code);

// The product GUID of a plain joystick: vendor and product little-endian, six zero bytes, "PIDVID".
void Gamepad_ProductGUID(uint16_t vendor, uint16_t product, uint8_t out[16]);
// The description of a controller of a given platform subtype ("XInput STANDARD GAMEPAD" and the others).
const char* Gamepad_ControllerDescription(int subtype);

// The built-ins, the mapping database and the pad table (registrar of the "Gamepad.." phase), installed into the
// frame loop (the poll after the input update, the discovered events at a restart, the shutdown at the run's end).
void Gamepad_RegisterBuiltins();
void Gamepad_Install();
