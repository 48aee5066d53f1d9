// PlatformPad.cpp: game controllers and joysticks over SDL2, polled by the input layer.
#include "platform/PlatformPad.h"

#include "platform/SdlApi.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

// One opened device. When controller is set it owns the joystick, which is then only borrowed from
// it. There is no destructor and copies share the handles, so just one copy may reach Close with
// them still set.
struct OpenDevice {
    PlatformPadDevice info;
    SDL_Joystick* joystick = nullptr;
    SDL_GameController* controller = nullptr;
};

// Set only when PlatformPad_Start itself brought the subsystem up. PlatformPad_Stop shuts it down
// only then, leaving one started elsewhere running.
bool s_padsStartedHere = false;
std::vector<OpenDevice> s_devices; // in SDL's device order

struct VirtualRecord {
    SDL_Joystick* joystick = nullptr; // our own reference, for setting its input
    SDL_JoystickID id = -1;
    uint16_t rumbleLow = 0, rumbleHigh = 0;
};
// A handle is an index into this list. Slots are not removed before PlatformPad_Stop, so detaching
// one pad leaves the other handles valid. The records live on the heap because SDL keeps their
// addresses for VirtualRumble, and these must not move when the vector grows.
std::vector<std::unique_ptr<VirtualRecord>> s_virtual;

PlatformPadSubtype SubtypeOf(SDL_JoystickType t) {
    switch (t) {
    case SDL_JOYSTICK_TYPE_GAMECONTROLLER: return PlatformPadSubtype::Gamepad;
    case SDL_JOYSTICK_TYPE_WHEEL: return PlatformPadSubtype::Wheel;
    case SDL_JOYSTICK_TYPE_ARCADE_STICK: return PlatformPadSubtype::ArcadeStick;
    case SDL_JOYSTICK_TYPE_FLIGHT_STICK: return PlatformPadSubtype::FlightStick;
    case SDL_JOYSTICK_TYPE_DANCE_PAD: return PlatformPadSubtype::DancePad;
    case SDL_JOYSTICK_TYPE_GUITAR: return PlatformPadSubtype::Guitar;
    case SDL_JOYSTICK_TYPE_DRUM_KIT: return PlatformPadSubtype::DrumKit;
    case SDL_JOYSTICK_TYPE_ARCADE_PAD: return PlatformPadSubtype::ArcadePad;
    default: return PlatformPadSubtype::Unknown;
    }
}

// Clearing both pointers makes a second Close do nothing. PlatformPad_Update relies on this for
// entries whose handles have moved to the new list.
void Close(OpenDevice& d) {
    if (d.controller)
        SDL_GameControllerClose(d.controller); // also releases its joystick
    else if (d.joystick)
        SDL_JoystickClose(d.joystick);
    d.controller = nullptr;
    d.joystick = nullptr;
}

// Opens the device at an SDL index, as a game controller where SDL has a mapping for it, otherwise
// as a plain joystick. The output is written only on success.
bool Open(int deviceIndex, OpenDevice* out) {
    OpenDevice d;
    if (SDL_IsGameController(deviceIndex)) {
        d.controller = SDL_GameControllerOpen(deviceIndex);
        d.joystick = d.controller ? SDL_GameControllerGetJoystick(d.controller) : nullptr;
    } else {
        d.joystick = SDL_JoystickOpen(deviceIndex);
    }
    // Also reached when a controller opened but gave no joystick; Close then releases the
    // controller.
    if (!d.joystick) {
        Close(d);
        return false;
    }
    PlatformPadDevice& info = d.info;
    // The instance id stays with the device while it is connected, whereas its index shifts as
    // others come and go. Lookups therefore go by id.
    info.id = SDL_JoystickInstanceID(d.joystick);
    info.controller = d.controller != nullptr;
    info.subtype = SubtypeOf(SDL_JoystickGetType(d.joystick));
    info.vendor = SDL_JoystickGetVendor(d.joystick);
    info.product = SDL_JoystickGetProduct(d.joystick);
    const char* name = d.controller ? SDL_GameControllerName(d.controller) : SDL_JoystickName(d.joystick);
    std::strncpy(info.name, name ? name : "", sizeof info.name - 1);
    // These counts are kept because PlatformPad_ReadJoystick uses them to bound its loops.
    info.buttons = SDL_JoystickNumButtons(d.joystick);
    info.axes = SDL_JoystickNumAxes(d.joystick);
    info.hats = SDL_JoystickNumHats(d.joystick);
    *out = d;
    return true;
}

// The pointer leads into s_devices, so it holds only until the next PlatformPad_Update or
// PlatformPad_Stop.
OpenDevice* Find(int32_t id) {
    for (OpenDevice& d : s_devices)
        if (d.info.id == id) return &d;
    return nullptr;
}

// Flips a stick's vertical axis, since SDL counts down as positive. The one value without a
// positive twin, -32768, becomes 32767 instead of overflowing.
int16_t Negate(int16_t v) { return v == -32768 ? int16_t(32767) : int16_t(-v); }

// Maps 0..32767 to 0..255, rounding down: 32767 gives 255, 16383 gives 127, and anything below 129
// gives 0. Negative values count as released.
uint8_t Trigger(int16_t v) { return v <= 0 ? 0 : uint8_t(int(v) * 255 / 32767); }

// SDL calls this when something rumbles a virtual pad. It just stores the strengths for
// PlatformPad_VirtualRumble to read; returning 0 reports success to SDL.
int SDLCALL VirtualRumble(void* user, Uint16 low, Uint16 high) {
    auto* r = static_cast<VirtualRecord*>(user);
    r->rumbleLow = low;
    r->rumbleHigh = high;
    return 0;
}

// Null for a handle out of range and for a pad already detached, so the setters simply fail on
// either.
VirtualRecord* VirtualOf(int handle) {
    if (handle < 0 || handle >= int(s_virtual.size())) return nullptr;
    VirtualRecord* r = s_virtual[size_t(handle)].get();
    return r && r->joystick ? r : nullptr;
}

} // namespace

bool PlatformPad_Start(const char** error) {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == SDL_INIT_GAMECONTROLLER) return true;
    // Pads are read whether or not the game's window has the focus (a window may not exist at all).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        // The text belongs to SDL and a later SDL error can overwrite it, so a caller that wants
        // to keep it has to copy it.
        if (error) *error = SDL_GetError();
        return false;
    }
    s_padsStartedHere = true;
    // The input layer polls; queued device events would only pile up when no window pumps them.
    SDL_JoystickEventState(SDL_IGNORE);
    SDL_GameControllerEventState(SDL_IGNORE);
    return true;
}

// The open handles are closed while the subsystem is still up, and only then may it be shut down.
// Virtual pad handles given out earlier are void afterwards.
void PlatformPad_Stop() {
    for (OpenDevice& d : s_devices) Close(d);
    s_devices.clear();
    for (auto& r : s_virtual)
        if (r && r->joystick) SDL_JoystickClose(r->joystick);
    s_virtual.clear();
    if (s_padsStartedHere) {
        s_padsStartedHere = false;
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
}

bool PlatformPad_Started() { return SDL_WasInit(SDL_INIT_GAMECONTROLLER) == SDL_INIT_GAMECONTROLLER; }

// Rebuilds the list in SDL's current order, carrying open devices over. If A and B were open and
// SDL now lists B and C, B keeps its handles, C is opened, A is closed, and the list becomes B, C.
int PlatformPad_Update() {
    if (!PlatformPad_Started()) return 0;
    // Reads the open devices and detects arrivals and removals.
    SDL_JoystickUpdate();
    const int n = SDL_NumJoysticks();
    std::vector<OpenDevice> next;
    next.reserve(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        if (id < 0) continue;
        if (OpenDevice* d = Find(id)) {
            next.push_back(*d);
            // Without clearing the old entry, the closing loop below would close handles that the
            // new list now holds.
            d->joystick = nullptr; // moved
            d->controller = nullptr;
            continue;
        }
        OpenDevice opened;
        // A device that fails to open is left out. As Find will not know it, the next update tries
        // it again.
        if (Open(i, &opened)) next.push_back(opened);
    }
    for (OpenDevice& d : s_devices) Close(d); // the ones no longer listed
    s_devices.swap(next);
    return int(s_devices.size());
}

int PlatformPad_Count() { return int(s_devices.size()); }

// The index is a place in the list as of the last update and may mean another device after the
// next one; the id in the result stays with its device. A null output just tests the index.
bool PlatformPad_Get(int index, PlatformPadDevice* out) {
    if (index < 0 || index >= int(s_devices.size())) return false;
    if (out) *out = s_devices[size_t(index)].info;
    return true;
}

bool PlatformPad_IsAttached(int32_t id) { return Find(id) != nullptr; }

// Reads a device that was opened as a game controller; a plain joystick gives false and has to go
// through PlatformPad_ReadJoystick. The values are those of the last update.
bool PlatformPad_ReadController(int32_t id, PlatformControllerState* out) {
    OpenDevice* d = Find(id);
    if (!d || !d->controller || !out) return false;
    SDL_GameController* c = d->controller;
    static const struct {
        SDL_GameControllerButton button;
        uint16_t bit;
    } kButtons[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, PAD_DPAD_UP},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, PAD_DPAD_DOWN},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, PAD_DPAD_LEFT},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, PAD_DPAD_RIGHT},
        {SDL_CONTROLLER_BUTTON_START, PAD_START},
        {SDL_CONTROLLER_BUTTON_BACK, PAD_BACK},
        {SDL_CONTROLLER_BUTTON_LEFTSTICK, PAD_LEFT_THUMB},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, PAD_RIGHT_THUMB},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, PAD_LEFT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, PAD_RIGHT_SHOULDER},
        {SDL_CONTROLLER_BUTTON_GUIDE, PAD_GUIDE},
        {SDL_CONTROLLER_BUTTON_A, PAD_A},
        {SDL_CONTROLLER_BUTTON_B, PAD_B},
        {SDL_CONTROLLER_BUTTON_X, PAD_X},
        {SDL_CONTROLLER_BUTTON_Y, PAD_Y},
    };
    PlatformControllerState s;
    for (const auto& b : kButtons)
        if (SDL_GameControllerGetButton(c, b.button)) s.buttons |= b.bit;
    s.leftTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s.rightTrigger = Trigger(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    s.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // A stick pushed fully up reads -32768 from SDL and comes out as 32767, so up is positive in
    // the result.
    s.thumbLY = Negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    s.thumbRY = Negate(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    *out = s;
    return true;
}

// Raw input in the device's own numbering, which works for controllers too. A null array is
// skipped, and entries beyond what the device has are left untouched, so the caller should clear
// them beforehand if it reads them.
bool PlatformPad_ReadJoystick(int32_t id, uint8_t* buttons, int maxButtons, int16_t* axes, int maxAxes, uint8_t* hats,
                              int maxHats) {
    OpenDevice* d = Find(id);
    if (!d) return false;
    SDL_Joystick* j = d->joystick;
    for (int i = 0; buttons && i < maxButtons && i < d->info.buttons; ++i)
        buttons[i] = SDL_JoystickGetButton(j, i) ? 1 : 0;
    for (int i = 0; axes && i < maxAxes && i < d->info.axes; ++i) axes[i] = SDL_JoystickGetAxis(j, i);
    // The low four bits are up 1, right 2, down 4 and left 8, so up and right together read 3.
    for (int i = 0; hats && i < maxHats && i < d->info.hats; ++i) hats[i] = SDL_JoystickGetHat(j, i) & 0x0F;
    return true;
}

// The rumble runs for 1000 milliseconds unless another call replaces it, so a longer one has to be
// renewed. Zero strengths stop it.
bool PlatformPad_Rumble(int32_t id, uint16_t low, uint16_t high) {
    OpenDevice* d = Find(id);
    return d && SDL_JoystickRumble(d->joystick, low, high, 1000) == 0;
}

// Creates a software pad and returns its handle, or -1. It joins the device list at the next
// PlatformPad_Update, like a real pad.
int PlatformPad_AttachVirtual(const PlatformVirtualPad& desc) {
    if (!PlatformPad_Started()) return -1;
    auto record = std::make_unique<VirtualRecord>();
    SDL_VirtualJoystickDesc d;
    std::memset(&d, 0, sizeof d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    if (desc.controller) {
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        // SDL's first 15 controller buttons run from A to d-pad right, and its six axes are two
        // sticks and two triggers. The masks (0x7FFF and 0x3F) declare them all present. The d-pad
        // is buttons here, so there are no hats.
        d.nbuttons = 15;
        d.naxes = 6;
        d.button_mask = (1u << 15) - 1;
        d.axis_mask = (1u << 6) - 1;
    } else {
        d.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        d.nbuttons = Uint16(desc.buttons);
        d.naxes = Uint16(desc.axes);
        d.nhats = Uint16(desc.hats);
    }
    d.vendor_id = desc.vendor;
    d.product_id = desc.product;
    d.name = desc.name;
    d.userdata = record.get();
    d.Rumble = VirtualRumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) return -1;
    // This reference is separate from the one PlatformPad_Update opens, so input can still be set
    // whatever the device list does with its own.
    record->joystick = SDL_JoystickOpen(index);
    if (!record->joystick) {
        // The record is freed on return, so the device must go too, or SDL would keep a pointer to
        // it for rumble.
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    record->id = SDL_JoystickInstanceID(record->joystick);
    s_virtual.push_back(std::move(record));
    return int(s_virtual.size()) - 1;
}

void PlatformPad_DetachVirtual(int handle) {
    VirtualRecord* r = VirtualOf(handle);
    if (!r) return;
    // Detaching needs the present index, which may have changed since the pad was attached, so it
    // is searched for by instance id.
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == r->id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    SDL_JoystickClose(r->joystick);
    // Marks the slot as detached: VirtualOf gives null for it from now on, while the record and
    // its last rumble strengths stay.
    r->joystick = nullptr;
}

// As with the axis and hat setters below, SDL applies the value at its next joystick update, so it
// is seen after the next PlatformPad_Update.
bool PlatformPad_VirtualSetButton(int handle, int button, bool down) {
    VirtualRecord* r = VirtualOf(handle);
    return r && SDL_JoystickSetVirtualButton(r->joystick, button, down ? 1 : 0) == 0;
}

bool PlatformPad_VirtualSetAxis(int handle, int axis, int16_t value) {
    VirtualRecord* r = VirtualOf(handle);
    return r && SDL_JoystickSetVirtualAxis(r->joystick, axis, value) == 0;
}

bool PlatformPad_VirtualSetHat(int handle, int hat, uint8_t mask) {
    VirtualRecord* r = VirtualOf(handle);
    return r && SDL_JoystickSetVirtualHat(r->joystick, hat, mask) == 0;
}

// Looks the slot up directly instead of through VirtualOf, so the last strengths can still be read
// once the pad is detached. Either output may be null.
bool PlatformPad_VirtualRumble(int handle, uint16_t* low, uint16_t* high) {
    if (handle < 0 || handle >= int(s_virtual.size())) return false;
    const VirtualRecord* r = s_virtual[size_t(handle)].get();
    if (low) *low = r->rumbleLow;
    if (high) *high = r->rumbleHigh;
    return true;
}
