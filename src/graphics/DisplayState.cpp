// DisplayState.cpp: view slots, letterboxing and the window-to-room mappings.
#include "graphics/DisplayState.h"

#include "foundation/Hooks.h"
#include "gamedata/Header.h"
#include "gpu/Device.h"
#include "graphics/Camera.h"
#include "graphics/MainWindow.h"
#include "graphics/Surface.h"
#include "platform/PlatformWindow.h"
#include "world/Room.h"

#include <cmath>

// Converts points between window pixels, application-surface pixels and room coordinates, using a
// shared table of view slots and the current sizes of surface, back buffer and window. A window
// point loses its letterbox offset, is scaled to surface pixels, is made relative to a view's
// port, and then goes through either the camera's inverse matrix (newer runtime) or the slot's
// view rectangle and angle. The whole-room functions try the qualifying views from the highest
// index down and take the first that holds the point. Slots must be filled before a view can be
// hit, and sizes are read afresh on each call, so nothing here caches a window size.
DisplayState g_Display;
GuiSizeSettings g_GuiSize;

namespace {

// A device other than 0 is refused with x and y untouched, so the caller has to preset them.
bool SystemMouse(int device, int* x, int* y) {
    if (device != 0) return false;
    return PlatformMouse_GetWindowPosition(Window_Get(), x, y);
}

// The flag alone decides whether s_override is read; its values mean nothing while the flag is
// false.
bool s_haveOverride = false;
DisplaySizes s_override;

bool ValidSlot(int n) { return n >= 0 && n < VIEW_SLOT_COUNT && g_Display.slots[n].used; }

// A slot the room-wide mappings use: drawn, one of the room's eight views, visible and drawn to the screen.
bool Qualifies(int n) {
    // The range test has to come first because n indexes both arrays, and Run_Room is tested here
    // because the next line dereferences it.
    if (n < 0 || n > 7 || !g_Display.slots[n].used || !Run_Room) return false;
    const RoomView& v = Run_Room->views[n];
    return v.visible && v.surfaceId == -1;
}

bool AnyQualifies() {
    for (int n = 0; n < 8; ++n)
        if (Qualifies(n)) return true;
    return false;
}

// Window to application-surface pixels, the port scale divided out.
void WindowToPort(const DisplaySizes& s, int ox, int oy, int wx, int wy, int* gx, int* gy) {
    // Callers pass offsets from SafeOffsets, which keeps both divisors at 1 or more. Example:
    // window width 1000, ox 100, surface width 400, port scale 1: wx 500 gives 400 / 800 * 400 =
    // 200.
    const float ww = s.windowWidth - 2.0f * float(ox), wh = s.windowHeight - 2.0f * float(oy);
    *gx = int(s.appWidth / ww / g_Display.portScaleX * float(wx - ox));
    *gy = int(float(wy - oy) * (s.appHeight / wh / g_Display.portScaleY));
}

// Left and top edges count as inside, right and bottom edges as outside, so two ports that share
// an edge never both claim the same pixel.
bool PortContains(const ViewSlot& v, int gx, int gy) {
    return v.portX <= float(gx) && float(gx) < v.portX + v.portWidth && v.portY <= float(gy) &&
           float(gy) < v.portY + v.portHeight;
}

bool ViewContains(const ViewSlot& v, int rx, int ry) {
    return v.viewX <= float(rx) && float(rx) < v.viewX + v.viewWidth && v.viewY <= float(ry) &&
           float(ry) < v.viewY + v.viewHeight;
}

// Whether the point maps into slot n (through the port in the newer mode, through the view in the older one).
bool SlotHolds(int n, int wx, int wy, int ox, int oy, const DisplaySizes& s, int rx, int ry) {
    const ViewSlot& v = g_Display.slots[n];
    // The newer mode tests surface pixels against the port and ignores rx and ry; the older mode
    // needs them already mapped through this same slot.
    if (g_GameHeader.newerRuntime) {
        int gx = 0, gy = 0;
        WindowToPort(s, ox, oy, wx, wy, &gx, &gy);
        return PortContains(v, gx, gy);
    }
    return ViewContains(v, rx, ry);
}

} // namespace

bool (*g_Display_MousePosition)(int device, int* x, int* y) = SystemMouse;
QV_HOOKS(QV_HOOK(g_Display_MousePosition));

// Only the switches, the used flags and the count are reset; port scale, window colour and the
// rectangles stored in the slots keep their values.
void Display_Init() {
    DisplayState& d = g_Display;
    d.appSurfaceEnabled = d.appSurfaceInUse = true;
    for (ViewSlot& s : d.slots) s.used = false;
    d.usedSlots = 0;
}

void ViewSlot_Set(int index, float portX, float portY, float portWidth, float portHeight, float viewX, float viewY,
                  float viewWidth, float viewHeight, float angle, int32_t surfaceId, int32_t cameraId) {
    if (index < 0 || index >= VIEW_SLOT_COUNT) return;
    ViewSlot& s = g_Display.slots[index];
    s.portX = portX;
    s.portY = portY;
    s.portWidth = portWidth;
    s.portHeight = portHeight;
    s.viewX = viewX;
    s.viewY = viewY;
    s.viewWidth = viewWidth;
    s.viewHeight = viewHeight;
    s.angle = angle;
    s.surfaceId = surfaceId;
    s.cameraId = cameraId;
    // Tested before the flag is set, so refilling a slot already in use leaves usedSlots
    // unchanged.
    if (!s.used) g_Display.usedSlots++;
    s.used = true;
}

void ViewSlot_Clear(int index) {
    if (index < 0 || index >= VIEW_SLOT_COUNT) return;
    ViewSlot& s = g_Display.slots[index];
    // Clearing an unused slot must not lower the count. The rectangles stay in place, and
    // ValidSlot hides them from the mappings.
    if (s.used) g_Display.usedSlots--;
    s.used = false;
}

void ViewSlot_ClearAll() {
    for (ViewSlot& s : g_Display.slots) s.used = false;
    g_Display.usedSlots = 0;
}

DisplaySizes Display_GetSizes() {
    // With an override neither the device nor the window is asked for anything.
    if (s_haveOverride) return s_override;
    DisplaySizes s;
    s.appWidth = float(Surface_GetAppWidth());
    s.appHeight = float(Surface_GetAppHeight());
    s.backWidth = float(GR_D3D_GetBackbufferWidth());
    s.backHeight = float(GR_D3D_GetBackbufferHeight());
    s.windowWidth = float(Window_GetClientWidth());
    s.windowHeight = float(Window_GetClientHeight());
    s.keepAspect = g_GpuDevice.scalingSwitch;
    return s;
}

// The struct is copied, so the caller's need not outlive the call; null returns to the live sizes.
void Display_SetSizesOverride(const DisplaySizes* sizes) {
    s_haveOverride = sizes != nullptr;
    if (sizes) s_override = *sizes;
}

namespace {

// The sizes with an empty client area replaced by the back buffer's.
DisplaySizes MappingSizes() {
    // Width and height are replaced together even if only one is empty, so they come from the same
    // source. If the back buffer is empty too, 1 x 1 keeps the later divisions defined.
    DisplaySizes s = Display_GetSizes();
    if (s.windowWidth < 1 || s.windowHeight < 1) {
        s.windowWidth = s.backWidth;
        s.windowHeight = s.backHeight;
    }
    if (s.windowWidth < 1 || s.windowHeight < 1) s.windowWidth = s.windowHeight = 1;
    return s;
}

void Offsets(const DisplaySizes& s, int* ox, int* oy) {
    *ox = *oy = 0;
    // Also guards the divisions by the surface's width and height below.
    if (!s.keepAspect || !g_Display.appSurfaceInUse || s.appWidth <= 0 || s.appHeight <= 0) return;
    const float a = s.appWidth, b = s.appHeight, dw = s.backWidth, dh = s.backHeight;
    // At most one offset becomes non-zero. A 320 x 240 surface in a 1920 x 1080 back buffer: 1080
    // is not above 1920 / 1.333 = 1440, so the bars are at the sides and ox = (1920 - 1440) / 2 =
    // 240.
    if (dh > dw / (a / b))
        *oy = int((dh - b / a * dw) * 0.5f);
    else
        *ox = int((dw - dh * a / b) * 0.5f);
}

// The offsets, kept below half the window so the letterboxed width and height stay above 0.
void SafeOffsets(const DisplaySizes& s, int* ox, int* oy) {
    Offsets(s, ox, oy);
    // An offset of 240 in a window 400 wide would leave 400 - 480 = -80, so it is dropped. Without
    // an offset the width is at least 1, as MappingSizes ensures.
    if (s.windowWidth - 2.0f * float(*ox) < 1) *ox = 0;
    if (s.windowHeight - 2.0f * float(*oy) < 1) *oy = 0;
}

} // namespace

// Takes the plain sizes because Offsets never looks at the window's size.
void Display_LetterboxOffsets(int* ox, int* oy) { Offsets(Display_GetSizes(), ox, oy); }

bool Window_ToRoomThroughView(int n, int wx, int wy, int* outX, int* outY) {
    if (!ValidSlot(n)) return false;
    const ViewSlot& v = g_Display.slots[n];
    // The port's sizes are divisors below, so an empty port is refused before anything is written.
    if (v.portWidth == 0 || v.portHeight == 0) return false;
    const DisplaySizes s = MappingSizes();
    int ox = 0, oy = 0;
    SafeOffsets(s, &ox, &oy);
    int rx = 0, ry = 0;
    WindowToPort(s, ox, oy, wx, wy, &rx, &ry);
    // From here on rx and ry count from the port's corner, not the surface's.
    rx -= int(v.portX);
    ry -= int(v.portY);
    if (g_GameHeader.newerRuntime) {
        CCamera* camera = g_CameraManager ? g_CameraManager->GetCamera(v.cameraId) : nullptr;
        if (camera) {
            // A view marked dirty is rebuilt before the inverse matrix is read from the camera.
            if (camera->viewDirty) camera->RebuildView();
            // Port pixels become the range -1 to 1: pixel 300 of a port 400 wide gives 0.5. The
            // point is taken at depth 0. Without a camera the port-relative pixels are returned as
            // they are.
            const float nx = float(rx) / v.portWidth * 2.0f - 1.0f;
            const float ny = float(ry) / v.portHeight * 2.0f - 1.0f;
            const float* m = camera->invViewProjection.m;
            rx = int(m[4] * ny + m[0] * nx + m[12] + 0.5f);
            ry = int(m[5] * ny + m[1] * nx + m[13] + 0.5f);
        }
    } else if (std::fabs(v.angle) < 0.0001f) {
        // Example: rx 300 in a port 400 wide, showing a view 200 wide at x 100, gives 300 * 200 /
        // 400 + 100 = 250.
        rx = int(std::lrint(float(rx) * v.viewWidth / v.portWidth + v.viewX));
        ry = int(std::lrint(float(ry) * v.viewHeight / v.portHeight + v.viewY));
    } else {
        // Turns the point about the view's centre. With an angle of 90, t is minus a quarter turn,
        // so a point 50 right of the centre (u = 50, w = 0) lands 50 below it.
        const float t = -v.angle * 3.14159265f / 180.0f;
        const float u = float(rx) * v.viewWidth / v.portWidth - v.viewWidth / 2;
        const float w = float(ry) * v.viewHeight / v.portHeight - v.viewHeight / 2;
        rx = int(std::lrint(std::cos(t) * u + (v.viewWidth / 2 + v.viewX) + std::sin(t) * w));
        ry = int(std::lrint(v.viewHeight / 2 + v.viewY - std::sin(t) * u + std::cos(t) * w));
    }
    *outX = rx;
    *outY = ry;
    return true;
}

// The rounded room position is written first, so it is the answer on every early return. Otherwise
// the result is in the port rectangle's units, with no letterbox offset or port scale applied.
void Window_RoomToWindowThroughView(int n, float x, float y, int* outX, int* outY) {
    *outX = int(std::lrint(x));
    *outY = int(std::lrint(y));
    if (!ValidSlot(n)) return;
    const ViewSlot& v = g_Display.slots[n];
    if (v.viewWidth == 0 || v.viewHeight == 0) return;
    if (g_GameHeader.newerRuntime) {
        CCamera* camera = g_CameraManager ? g_CameraManager->GetCamera(v.cameraId) : nullptr;
        if (!camera) return;
        const float* p = camera->viewProjection.m;
        const float w = y * p[7] + x * p[3] + p[15];
        // A w of 0 has no projected position and would divide by zero.
        if (w == 0) return;
        *outX = int(((y * p[4] + x * p[0] + p[12]) / w * 0.5f + 0.5f) * v.portWidth + v.portX);
        *outY = int(((y * p[5] + x * p[1] + p[13]) / w * 0.5f + 0.5f) * v.portHeight + v.portY);
        return;
    }
    const float h = (x - v.viewX) * v.portWidth / v.viewWidth;
    const float k = (y - v.viewY) * v.portHeight / v.viewHeight;
    if (std::fabs(v.angle) < 0.01f) {
        *outX = int(std::lrint(h + v.portX));
        *outY = int(std::lrint(k + v.portY));
        return;
    }
    // The opposite sign to Window_ToRoomThroughView, so the two turns cancel: 50 below the centre
    // goes back to 50 right of it at an angle of 90.
    const float t = v.angle * 3.14159265f / 180.0f;
    const float u = h - v.portWidth / 2, w = k - v.portHeight / 2;
    *outX = int(std::lrint(std::cos(t) * u + v.portWidth / 2 + v.portX + std::sin(t) * w));
    *outY = int(std::lrint(v.portHeight / 2 + v.portY - std::sin(t) * u + std::cos(t) * w));
}

void Window_ToRoom(int wx, int wy, int* outX, int* outY) {
    const DisplaySizes s = MappingSizes();
    int ox = 0, oy = 0;
    SafeOffsets(s, &ox, &oy);
    if (Run_Room && AnyQualifies()) {
        int rx = 0, ry = 0;
        // Where views overlap, the highest index wins. If no view holds the point, the loop runs
        // out and the last mapping made stands, so a point outside every port still gets a room
        // position.
        for (int n = VIEW_SLOT_COUNT - 1; n >= 0; --n) {
            if (!Qualifies(n)) continue;
            Window_ToRoomThroughView(n, wx, wy, &rx, &ry);
            if (SlotHolds(n, wx, wy, ox, oy, s, rx, ry)) break;
        }
        *outX = rx;
        *outY = ry;
        return;
    }
    // With no qualifying view the whole room is stretched over the window inside the bars: a room
    // 1000 wide in 500 pixels gives a factor of 2. Without a room the factor stays 1.
    float e = 1.0f, f = 1.0f;
    if (Run_Room) {
        e = float(Run_Room->width) / (s.windowWidth - 2.0f * float(ox));
        f = float(Run_Room->height) / (s.windowHeight - 2.0f * float(oy));
    }
    *outX = int(float(wx - ox) * e);
    *outY = int(float(wy - oy) * f);
}

// The same search order as Window_ToRoom, but a point outside all views gives -1 instead of a
// fallback.
int Window_ViewAtPoint(int wx, int wy) {
    if (!Run_Room || !AnyQualifies()) return -1;
    const DisplaySizes s = MappingSizes();
    int ox = 0, oy = 0;
    SafeOffsets(s, &ox, &oy);
    for (int n = VIEW_SLOT_COUNT - 1; n >= 0; --n) {
        if (!Qualifies(n)) continue;
        int rx = 0, ry = 0;
        Window_ToRoomThroughView(n, wx, wy, &rx, &ry);
        if (SlotHolds(n, wx, wy, ox, oy, s, rx, ry)) return n;
    }
    return -1;
}

void Window_GetAppSurfaceRect(int* x0, int* y0, int* x1, int* y1) {
    const DisplaySizes s = Display_GetSizes();
    const float dw = s.backWidth, dh = s.backHeight;
    if (!s.keepAspect || !g_Display.appSurfaceInUse || s.appWidth <= 0 || s.appHeight <= 0) {
        *x0 = *y0 = 0;
        *x1 = int(dw);
        *y1 = int(dh);
        return;
    }
    const float r = s.appWidth / s.appHeight;
    // A 320 x 240 surface in a 1080 x 1920 back buffer: h = 810 and top = 555, so the rectangle
    // runs from y 555 to 1365 over the full width.
    if (dh > dw / r) {
        const float h = s.appHeight / s.appWidth * dw;
        const int top = int((dh - h) * 0.5f);
        *x0 = 0;
        *y0 = top;
        *x1 = int(dw);
        *y1 = int(h + float(top));
    } else {
        const int left = int((dw - dh * r) * 0.5f);
        *x0 = left;
        *y0 = 0;
        *x1 = int(dh * r + float(left));
        *y1 = int(dh);
    }
}

namespace {

// False means only a device number out of range. The hook's own result is dropped, so a device it
// does not serve reads as 0, 0 with true.
bool MouseWindowPosition(int device, int* x, int* y) {
    *x = *y = 0;
    if (device < 0 || device > 9) return false;
    if (QV_HOOK_READY(g_Display_MousePosition)) g_Display_MousePosition(device, x, y);
    return true;
}

} // namespace

int Display_MouseRoomX(int device) {
    int x = 0, y = 0;
    if (!MouseWindowPosition(device, &x, &y)) return 0;
    // Without a room there is nothing to map to, so the window pixel itself is returned.
    if (!Run_Room) return x;
    int rx = 0, ry = 0;
    Window_ToRoom(x, y, &rx, &ry);
    return rx;
}

int Display_MouseRoomY(int device) {
    int x = 0, y = 0;
    if (!MouseWindowPosition(device, &x, &y)) return 0;
    if (!Run_Room) return y;
    int rx = 0, ry = 0;
    Window_ToRoom(x, y, &rx, &ry);
    return ry;
}

// Follows device 0 only; rx starts at 0, which is the answer when the mapping refuses the view.
int Window_ViewMouseGetX(int view) {
    int x = 0, y = 0, rx = 0, ry = 0;
    MouseWindowPosition(0, &x, &y);
    Window_ToRoomThroughView(view, x, y, &rx, &ry);
    return rx;
}

int Window_ViewMouseGetY(int view) {
    int x = 0, y = 0, rx = 0, ry = 0;
    MouseWindowPosition(0, &x, &y);
    Window_ToRoomThroughView(view, x, y, &rx, &ry);
    return ry;
}

int Window_MouseGetX() {
    int x = 0, y = 0;
    MouseWindowPosition(0, &x, &y);
    return x;
}

int Window_MouseGetY() {
    int x = 0, y = 0;
    MouseWindowPosition(0, &x, &y);
    return y;
}

uint32_t Window_GetColour() { return g_Display.windowColour & 0xFFFFFFu; }
// The top byte is forced to FF here and masked off by the getter: 0x123456 is held as 0xFF123456
// and read back as 0x123456.
void Window_SetColour(uint32_t colour) { g_Display.windowColour = colour | 0xFF000000u; }
int Window_GetBaseWidth() { return g_MainWindow.baseWidth; }
int Window_GetBaseHeight() { return g_MainWindow.baseHeight; }
