// Gamepad.cpp: pads and their readers, the pad table and its connection events.
#include "input/Gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/Async.h"
#include "foundation/Console.h"
#include "input/GamepadMapping.h"

namespace {

// Holds the pad table and the value state behind every pad reader. SetState moves current values
// to previous and stores new ones, and the button readers compare the two sets to find presses and
// releases, so their answers depend on how often SetState runs. The table keeps bare pointers and
// may have null entries. A connection change passes through GamepadDevice_SetConnected, which
// posts the event with the pad's table index.
std::vector<GamepadPad*> s_table;

constexpr int BUTTON_AXIS = 0x1000, AXIS_NEGATIVE_HALF = 0x2000, AXIS_BIT_4000 = 0x4000, AXIS_NEGATE = 0x8000;

float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

template <class T>
T At(const std::vector<T>& values, int index) {
    return index >= 0 && size_t(index) < values.size() ? values[size_t(index)] : T(0);
}

// The pad should be in the table by now, since pad_index comes from a search of it and is -1 for a
// pad not found.
void PostConnection(const GamepadPad* pad, bool connected) {
    const DSMapPair pairs[] = {{"event_type", 0, connected ? "gamepad discovered" : "gamepad lost"},
                               {"pad_index", double(Gamepad_IndexOf(pad)), nullptr}};
    Async_PostEvent(DS_MapCreateFromPairs(pairs, 2), 75);
}

} // namespace

// ---- the pad ----------------------------------------------------------------------------------------------------

GamepadPad::GamepadPad(int buttons, int axes) { Resize(buttons, axes, 0); }

// Release reads the record's owned flag, so a pad must go before GamepadMapping_ClearDatabase
// frees the record it points to.
GamepadPad::~GamepadPad() { DropMapping(); }

void GamepadPad::Resize(int buttons, int axes, int hats) {
    buttonCount = std::max(0, buttons);
    axisCount = std::max(0, axes);
    // Entries added by growth start at 0 in both current and previous, so a new button shows no
    // press until a later SetState raises it.
    buttonPrevious.resize(size_t(buttonCount));
    buttonCurrent.resize(size_t(buttonCount));
    axisCurrent.resize(size_t(axisCount));
    axisPrevious.resize(size_t(axisCount));
    if (hats >= 0) {
        hatCount = hats;
        hatCurrent.resize(size_t(hats));
        hatPrevious.resize(size_t(hats));
    }
}

void GamepadPad::SetState(const float* buttons, const float* axes, const int32_t* hats, bool withHats) {
    // Previous is taken before the new values land. With a null array current stays as it was, so
    // both sets become equal and no press or release is reported.
    buttonPrevious = buttonCurrent;
    axisPrevious = axisCurrent;
    if (withHats) hatPrevious = hatCurrent;
    if (buttons) std::copy(buttons, buttons + buttonCount, buttonCurrent.begin());
    if (axes) std::copy(axes, axes + axisCount, axisCurrent.begin());
    if (withHats && hats) std::copy(hats, hats + hatCount, hatCurrent.begin());
}

void GamepadPad::SetDescription(const char* text) {
    if (!text) return;
    std::string t(text);
    if (t.size() > 511) t.resize(511);
    description = t;
}

void GamepadPad::DropMapping() {
    GamepadMapping_Release(mapping);
    mapping = nullptr;
}

void GamepadPad::SetMapping(GamepadMapping* m) {
    // Without this early return, setting the same unowned record again would free it and then keep
    // the dead pointer.
    if (m == mapping) return;
    DropMapping();
    mapping = m;
}

void GamepadPad::SetGUID(const uint8_t bytes[16]) {
    DropMapping();
    char text[33];
    // Each step writes two digits and a zero byte that the next step overwrites; the last zero
    // byte takes the 33rd place.
    for (int i = 0; i < 16; i++) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    guid = text;
    mapping = GamepadMapping_FindByGUID(bytes);
}

void GamepadPad::ZeroValues() {
    // Previous is cleared along with current, so a button held at disconnection does not read as
    // released afterwards.
    std::fill(buttonPrevious.begin(), buttonPrevious.end(), 0.0f);
    std::fill(buttonCurrent.begin(), buttonCurrent.end(), 0.0f);
    std::fill(axisCurrent.begin(), axisCurrent.end(), 0.0f);
    std::fill(axisPrevious.begin(), axisPrevious.end(), 0.0f);
    std::fill(hatCurrent.begin(), hatCurrent.end(), 0);
    std::fill(hatPrevious.begin(), hatPrevious.end(), 0);
}

// Every index that a script's code names is checked against the pad's counts: a code outside reads 0.
float GamepadPad::ButtonRead(int code, bool previous) const {
    if (code < 0) return 0.0f;
    if (!(code & BUTTON_AXIS)) return At(previous ? buttonPrevious : buttonCurrent, code);
    // Code 0x3001 becomes 0x2001 here: the negative half of axis 1. With a dead zone of 0.2 a
    // value of -0.8 reads 0.8, and 0.8 reads 0. Unlike in AxisValue, the value is not rescaled
    // past the dead zone.
    code &= ~(BUTTON_AXIS | AXIS_BIT_4000);
    const bool negative = (code & AXIS_NEGATIVE_HALF) != 0;
    const float v = At(previous ? axisPrevious : axisCurrent, code & ~AXIS_NEGATIVE_HALF);
    if (negative) return v < -axisDeadzone ? std::fabs(v) : 0.0f;
    return v > axisDeadzone ? v : 0.0f;
}

float GamepadPad::ButtonValue(int code) const { return ButtonRead(code, false); }

// The sign test matters when the threshold is 0 or less, as the 0 read for a negative code would
// then count as held.
bool GamepadPad::ButtonCheck(int code) const { return code >= 0 && ButtonRead(code, false) >= buttonThreshold; }

bool GamepadPad::ButtonPressed(int code) const {
    return code >= 0 && ButtonRead(code, false) >= buttonThreshold && ButtonRead(code, true) < buttonThreshold;
}

bool GamepadPad::ButtonReleased(int code) const {
    return code >= 0 && ButtonRead(code, false) < buttonThreshold && ButtonRead(code, true) >= buttonThreshold;
}

float GamepadPad::AxisValue(int code) const {
    if (code < 0) return 0.0f;
    // A button read as an axis skips the dead zone.
    if (code & BUTTON_AXIS) return At(buttonCurrent, code - BUTTON_AXIS);
    const bool negate = (code & AXIS_NEGATE) != 0;
    code &= ~AXIS_NEGATE;
    if (code >= axisCount) return 0.0f;
    const float v = axisCurrent[size_t(code)];
    const float d = axisDeadzone;
    // Past the dead zone the rest of the range is stretched to start at 0: with d = 0.2, v = -0.6
    // gives -(0.6 - 0.2) / 0.8 = -0.5. A dead zone of 1 or more takes the last branch, which
    // avoids dividing by zero.
    float r;
    if (d <= 0)
        r = v;
    else if (std::fabs(v) < d)
        r = 0.0f;
    else if (d < 1)
        r = Sign(v) * (std::fabs(v) - d) / (1 - d);
    else
        r = Sign(v);
    return negate ? -r : r;
}

int32_t GamepadPad::HatValue(int hat) const { return hat >= 0 && hat < hatCount ? hatCurrent[size_t(hat)] : 0; }

// ---- the table --------------------------------------------------------------------------------------------------

int Gamepad_Count() { return int(s_table.size()); }

GamepadPad* Gamepad_Get(int index) {
    return index >= 0 && size_t(index) < s_table.size() ? s_table[size_t(index)] : nullptr;
}

int Gamepad_IndexOf(const GamepadPad* pad) {
    // Empty entries are null, so a null pad would otherwise match the first of them.
    if (!pad) return -1;
    for (size_t i = 0; i < s_table.size(); i++)
        if (s_table[i] == pad) return int(i);
    return -1;
}

void Gamepad_SetCount(int count) {
    // A start-up trace line: every run makes the table.
    SilentConsole->Output("Attempting to set gamepadcount to %d\n", count);
    if (count < 0) count = 0;
    if (size_t(count) == s_table.size()) return;
    // Entries beyond a smaller count are dropped, not destroyed: their owner (the pool) still holds them.
    s_table.resize(size_t(count), nullptr);
}

void Gamepad_SetEntry(int index, GamepadPad* pad) {
    // An index outside the table is ignored, so Gamepad_SetCount has to run before the entries are
    // filled.
    if (index >= 0 && size_t(index) < s_table.size()) s_table[size_t(index)] = pad;
}

void GamepadDevice_SetConnected(GamepadPad* pad, bool connected) {
    if (!pad) return;
    // Compared before the flag is overwritten: JoystickPoll passes true on every successful read,
    // and only the first one after a loss posts an event.
    const bool changed = pad->connected != connected;
    pad->connected = connected;
    if (changed) PostConnection(pad, connected);
    if (!connected) pad->ZeroValues();
}

void Gamepad_PostAllDiscovered() {
    for (GamepadPad* pad : s_table)
        if (pad && pad->connected) PostConnection(pad, true);
}

void Gamepad_PostLost() {
    for (GamepadPad* pad : s_table)
        if (pad) GamepadDevice_SetConnected(pad, false);
}
