// GamepadDevices.cpp: the platform's devices behind the pad table: standard controllers in slots 0 to 3, plain
// joysticks on the pool of eight pads from slot 4, their per-frame poll, and the gp_* translation of each kind.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>

#include "foundation/Console.h"
#include "input/Gamepad.h"
#include "input/GamepadMapping.h"
#include "platform/PlatformPad.h"

namespace {

constexpr int CONTROLLER_SLOTS = 4;
constexpr int POOL_SIZE = 8;
// What the plain joysticks' state block holds: eight axes, 128 buttons, four hats.
constexpr int JOYSTICK_MAX_AXES = 8, JOYSTICK_MAX_BUTTONS = 128, JOYSTICK_MAX_HATS = 4;
constexpr int STANDARD_BUTTONS = 17, STANDARD_AXES = 4;
constexpr int TARGET_BACK = 20, TARGET_LEFTX = 16;

bool s_supported = false;
// The table is made at registration; the platform's pads start on first use (a gamepad built-in or the frame's
// poll), so that a game that never reads a pad does not pay for starting the device layer.
bool s_startPending = false;
bool s_supportMessageGiven = false;
bool s_noJoysticks = false;
bool s_controllersOn = true;
int32_t s_controllerIds[CONTROLLER_SLOTS] = {-1, -1, -1, -1};

struct JoystickDevice {
    int32_t id = -1;
    uint8_t guid[16] = {};
    std::string name;
    GamepadPad* pad = nullptr;
    int buttons = 0, axes = 0, hats = 0;
};
std::list<JoystickDevice> s_joysticks;
// Every pad of the table. Owned here so that a process ending without the run's end (a game that fails to load
// ends at once) still frees them.
std::vector<std::unique_ptr<GamepadPad>> s_owned;
std::vector<GamepadPad*> s_pool;     // the eight pads, in the order made
std::vector<GamepadPad*> s_freePads; // a stack: back() is its top

// ---- standard controllers ----

void ControllerConnectionCheck() {
    for (int i = 0; i < CONTROLLER_SLOTS; i++) {
        if (s_controllerIds[i] < 0 || PlatformPad_IsAttached(s_controllerIds[i])) continue;
        s_controllerIds[i] = -1;
        GamepadPad* pad = Gamepad_Get(i);
        if (pad && pad->connected) pad->description.clear();
        GamepadDevice_SetConnected(pad, false);
    }
    const int n = PlatformPad_Count();
    for (int k = 0; k < n; k++) {
        PlatformPadDevice d;
        if (!PlatformPad_Get(k, &d) || !d.controller) continue;
        if (std::find(std::begin(s_controllerIds), std::end(s_controllerIds), d.id) != std::end(s_controllerIds))
            continue;
        int* slot = std::find(std::begin(s_controllerIds), std::end(s_controllerIds), -1);
        if (slot == std::end(s_controllerIds)) break; // four controllers at most
        *slot = d.id;
        GamepadPad* pad = Gamepad_Get(int(slot - s_controllerIds));
        if (!pad) continue;
        GamepadDevice_SetConnected(pad, true);
        pad->SetDescription(Gamepad_ControllerDescription(int(d.subtype)));
    }
}

void ControllerPoll() {
    for (int i = 0; i < CONTROLLER_SLOTS; i++) {
        GamepadPad* pad = Gamepad_Get(i);
        if (!pad || !pad->connected || s_controllerIds[i] < 0) continue;
        PlatformControllerState s;
        if (!PlatformPad_ReadController(s_controllerIds[i], &s)) {
            pad->description.clear();
            GamepadDevice_SetConnected(pad, false);
            s_controllerIds[i] = -1;
            continue;
        }
        float buttons[16], axes[4];
        for (int k = 0; k < 16; k++) buttons[k] = (s.buttons >> k) & 1 ? 1.0f : 0.0f;
        buttons[10] = float(s.leftTrigger) / 256.0f;
        buttons[11] = float(s.rightTrigger) / 256.0f;
        axes[0] = float(s.thumbLX) / 32768.0f;
        axes[1] = float(s.thumbLY) / 32768.0f;
        axes[2] = float(s.thumbRX) / 32768.0f;
        axes[3] = float(s.thumbRY) / 32768.0f;
        pad->SetState(buttons, axes);
        PlatformPad_Rumble(s_controllerIds[i], uint16_t(pad->vibrationLeft * 65535.0f),
                           uint16_t(pad->vibrationRight * 65535.0f));
    }
}

// ---- plain joysticks ----

void AttachPad(JoystickDevice& d) {
    if (s_freePads.empty()) return;
    d.pad = s_freePads.back();
    s_freePads.pop_back();
    d.pad->SetGUID(d.guid);
    d.pad->SetDescription(d.pad->mapping ? d.pad->mapping->name.c_str() : d.name.c_str());
}

void JoystickRefresh() {
    for (auto it = s_joysticks.begin(); it != s_joysticks.end();) {
        if (PlatformPad_IsAttached(it->id)) {
            ++it;
            continue;
        }
        if (GamepadPad* pad = it->pad) {
            GamepadDevice_SetConnected(pad, false);
            pad->description.clear();
            s_freePads.push_back(pad);
        }
        it = s_joysticks.erase(it);
    }
    const int n = PlatformPad_Count();
    for (int k = 0; k < n; k++) {
        PlatformPadDevice info;
        if (!PlatformPad_Get(k, &info) || info.controller) continue;
        if (std::any_of(s_joysticks.begin(), s_joysticks.end(),
                        [&](const JoystickDevice& j) { return j.id == info.id; }))
            continue;
        JoystickDevice d;
        d.id = info.id;
        Gamepad_ProductGUID(info.vendor, info.product, d.guid);
        d.name = info.name;
        d.buttons = std::min(info.buttons, JOYSTICK_MAX_BUTTONS);
        d.axes = std::min(info.axes, JOYSTICK_MAX_AXES);
        d.hats = std::min(info.hats, JOYSTICK_MAX_HATS);
        AttachPad(d); // a ninth device is listed but gets no pad
        s_joysticks.push_back(d);
    }
}

// The raw values through the pad's mapping: 17 standard buttons (targets 0 to 15, then back), 4 standard axes,
// then the raw buttons and axes no target used.
void UpdateMapped(GamepadPad* pad, const std::vector<float>& rawButtons, const std::vector<float>& rawAxes,
                  const std::vector<int32_t>& rawHats) {
    const GamepadMapping* m = pad->mapping;
    std::vector<bool> buttonUsed(rawButtons.size()), axisUsed(rawAxes.size());
    auto read = [&](const GamepadMappingTarget& t, bool asButton) -> float {
        const int i = t.index;
        switch (t.kind) {
        case GAMEPAD_SOURCE_AXIS:
            if (i < 0 || size_t(i) >= rawAxes.size()) return 0.0f;
            if (asButton) return (rawAxes[size_t(i)] + 1.0f) * 0.5f;
            axisUsed[size_t(i)] = true;
            return rawAxes[size_t(i)];
        case GAMEPAD_SOURCE_BUTTON:
            if (i < 0 || size_t(i) >= rawButtons.size()) return 0.0f;
            if (asButton) buttonUsed[size_t(i)] = true;
            return rawButtons[size_t(i)];
        case GAMEPAD_SOURCE_HAT:
            if (i < 0 || size_t(i) >= rawHats.size()) return 0.0f;
            return (rawHats[size_t(i)] & t.mask) != 0 ? 1.0f : 0.0f;
        default: return 0.0f;
        }
    };
    std::vector<float> buttons, axes;
    // The standard buttons: the first sixteen targets, then back.
    for (int t = 0; t < STANDARD_BUTTONS - 1; t++) buttons.push_back(read(m->targets[t], true));
    buttons.push_back(read(m->targets[TARGET_BACK], true));
    for (int t = 0; t < STANDARD_AXES; t++) axes.push_back(read(m->targets[TARGET_LEFTX + t], false));
    for (size_t i = 0; i < rawButtons.size(); i++)
        if (!buttonUsed[i]) buttons.push_back(rawButtons[i]);
    for (size_t i = 0; i < rawAxes.size(); i++)
        if (!axisUsed[i]) axes.push_back(rawAxes[i]);
    pad->Resize(int(buttons.size()), int(axes.size()));
    pad->SetState(buttons.data(), axes.data());
}

void JoystickPoll() {
    for (JoystickDevice& d : s_joysticks) {
        if (!d.pad) continue;
        uint8_t b[JOYSTICK_MAX_BUTTONS] = {}, h[JOYSTICK_MAX_HATS] = {};
        int16_t a[JOYSTICK_MAX_AXES] = {};
        if (!PlatformPad_ReadJoystick(d.id, b, d.buttons, a, d.axes, h, d.hats)) {
            DebugConsole->Output("Lost device -> %s - %08x\n", d.name.c_str(), 0x8007001Eu);
            GamepadDevice_SetConnected(d.pad, false);
            continue;
        }
        std::vector<float> buttons(size_t(d.buttons)), axes(size_t(d.axes));
        std::vector<int32_t> hats(size_t(d.hats));
        for (int i = 0; i < d.buttons; i++) buttons[size_t(i)] = b[i] ? 1.0f : 0.0f;
        // The device range is -1000 to 1000, read as thousandths.
        for (int i = 0; i < d.axes; i++) {
            const long v = std::lround(double(a[i]) * 1000.0 / 32767.0);
            axes[size_t(i)] = float(std::clamp(v, -1000L, 1000L)) / 1000.0f;
        }
        for (int i = 0; i < d.hats; i++) hats[size_t(i)] = h[i];
        if (d.pad->mapping) {
            UpdateMapped(d.pad, buttons, axes, hats);
        } else {
            d.pad->Resize(d.buttons, d.axes, d.hats);
            d.pad->SetState(buttons.data(), axes.data(), hats.data(), true);
        }
        GamepadDevice_SetConnected(d.pad, true);
    }
}

} // namespace

void Gamepad_ProductGUID(uint16_t vendor, uint16_t product, uint8_t out[16]) {
    static const uint8_t kTail[6] = {'P', 'I', 'D', 'V', 'I', 'D'};
    std::memset(out, 0, 16);
    out[0] = uint8_t(vendor & 0xFF);
    out[1] = uint8_t(vendor >> 8);
    out[2] = uint8_t(product & 0xFF);
    out[3] = uint8_t(product >> 8);
    std::memcpy(out + 10, kTail, 6);
}

const char* Gamepad_ControllerDescription(int subtype) {
    switch (PlatformPadSubtype(subtype)) {
    case PlatformPadSubtype::Gamepad: return "XInput STANDARD GAMEPAD";
    case PlatformPadSubtype::Wheel: return "XInput WHEEL";
    case PlatformPadSubtype::ArcadeStick: return "XInput ARCADE STICK";
    case PlatformPadSubtype::FlightStick: return "XInput FLIGHT STICK";
    case PlatformPadSubtype::DancePad: return "XInput DANCE PAD";
    case PlatformPadSubtype::Guitar: return "XInput GUITAR";
    case PlatformPadSubtype::DrumKit: return "XInput DRUM KIT";
    case PlatformPadSubtype::ArcadePad: return "XInput ARCADE PAD";
    default: return "XInput device";
    }
}

void Gamepad_InitAll(bool noJoysticks, bool controllers) {
    Gamepad_ShutdownAll();
    s_noJoysticks = noJoysticks;
    s_controllersOn = controllers;
    s_startPending = true;
    Gamepad_SetCount(noJoysticks ? CONTROLLER_SLOTS : CONTROLLER_SLOTS + POOL_SIZE);
    for (int i = 0; i < CONTROLLER_SLOTS; i++) {
        s_owned.push_back(std::make_unique<GamepadPad>(16, 4));
        Gamepad_SetEntry(i, s_owned.back().get());
    }
    if (!noJoysticks) {
        for (int i = 0; i < POOL_SIZE; i++) {
            s_owned.push_back(std::make_unique<GamepadPad>(128, 40));
            s_pool.push_back(s_owned.back().get());
        }
        s_freePads.assign(s_pool.rbegin(), s_pool.rend()); // the first made is popped first
        for (int i = 0; i < POOL_SIZE; i++) Gamepad_SetEntry(CONTROLLER_SLOTS + i, s_pool[size_t(i)]);
    }
}

void Gamepad_EnsureStarted() {
    if (!s_startPending) return;
    s_startPending = false;
    s_supported = PlatformPad_Start();
    if (!s_supported) return;
    // The first connection check: pads already attached are found before anything reads the table.
    PlatformPad_Update();
    if (s_controllersOn) ControllerConnectionCheck();
    if (!s_noJoysticks) JoystickRefresh();
}

void Gamepad_ShutdownAll() {
    for (int i = 0; i < Gamepad_Count(); i++) Gamepad_SetEntry(i, nullptr);
    s_pool.clear();
    s_owned.clear();
    s_freePads.clear();
    s_joysticks.clear();
    std::fill(std::begin(s_controllerIds), std::end(s_controllerIds), -1);
    if (Gamepad_Count() > 0) Gamepad_SetCount(0);
    if (s_supported) PlatformPad_Stop();
    s_supported = false;
    s_startPending = false;
}

void Gamepad_Poll(bool windowActive) {
    Gamepad_EnsureStarted();
    if (!s_supported) return;
    PlatformPad_Update();
    if (!s_noJoysticks) {
        JoystickRefresh();
        JoystickPoll();
    }
    if (!s_controllersOn) return;
    ControllerConnectionCheck();
    if (!windowActive) return; // the controllers keep their last values
    ControllerPoll();
}

bool Gamepad_IsSupported() {
    Gamepad_EnsureStarted();
    return s_supported;
}

void Gamepad_CheckSupport() {
    Gamepad_EnsureStarted();
    if (s_supported || s_supportMessageGiven) return;
    s_supportMessageGiven = true;
    DebugConsole->Output("!!!!! %s not found. Gamepad support disabled\n", "SDL game controller support");
}

int Gamepad_MapButton(int pad, int code) {
    if (code < 0x8000) return code;
    const int k = code - 0x8000; // gp_face1 is 1
    if (pad < CONTROLLER_SLOTS) {
        static const int kControllerButtons[] = {12, 13, 14, 15, 8, 9, 10, 11, 5, 4, 6, 7, 0, 1, 2, 3};
        return k >= 1 && k <= 16 ? kControllerButtons[k - 1] : 0;
    }
    // Joysticks: the standard buttons of a mapped pad (gp_select reads its back target, button 16; on a pad
    // without a mapping the raw button 8).
    static const int kJoystickButtons[] = {0, 1, 2, 3, 4, 5, 6, 7, -1, 9, 10, 11, 12, 13, 14, 15};
    if (k < 1 || k > 16) return code;
    if (k == 9) {
        GamepadPad* p = Gamepad_Get(pad);
        return p && p->mapping ? 16 : 8;
    }
    return kJoystickButtons[k - 1];
}

int Gamepad_MapAxis(int pad, int code) {
    if (code < 0x8000) return code;
    const int k = code - 0x8000; // gp_axislh is 17
    if (pad < CONTROLLER_SLOTS) {
        switch (k) {
        case 17: return 0;
        case 18: return 0x8001; // Y grows upwards on the device: negated to grow downwards
        case 19: return 2;
        case 20: return 0x8003;
        default: return 0;
        }
    }
    return k >= 17 && k <= 20 ? k - 17 : code;
}
