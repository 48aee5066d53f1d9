// DisplayState.h: the display state scripts and input see positions through: the 32 view slots (the views as last
// drawn: room rectangle, port in the window, angle, target surface, camera), the application-surface switches, the
// port scale, and the mappings between window positions (client-area pixels, where the mouse is), the back buffer
// (which, with the keep-aspect switch, shows the application surface letterboxed between bars) and the room seen
// through a view. Also the window colour. Main thread only.
//
// The window's client size can be 0 (a minimised window, or no window off screen): the mappings then use the back
// buffer's size, the size the window showed last, instead of dividing by nothing.
#pragma once

#include <cstdint>

constexpr int VIEW_SLOT_COUNT = 32;

struct ViewSlot {
    bool used = false;
    float viewX = 0, viewY = 0, viewWidth = 0, viewHeight = 0;
    float portX = 0, portY = 0, portWidth = 0, portHeight = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};

struct DisplayState {
    ViewSlot slots[VIEW_SLOT_COUNT];
    int32_t usedSlots = 0;
    bool appSurfaceEnabled = true; // application_surface_enable
    bool appSurfaceInUse = true;   // the enabled switch as room drawing last took it
    float portScaleX = 1.0f, portScaleY = 1.0f;
    uint32_t windowColour = 0xFF000000u; // black until the game's options give one (window_set_colour after)
};
extern DisplayState g_Display;

// The GUI size settings: width and height -1 = not set (the GUI follows the application surface; display_set_gui_size and
// display_set_gui_maximise set them, room drawing reads them); an offset of
// GUI_OFFSET_UNSET = not set.
constexpr float GUI_OFFSET_UNSET = 2147483648.0f;
struct GuiSizeSettings {
    int32_t width = -1;
    int32_t height = -1;
    float xOffset = GUI_OFFSET_UNSET;
    float yOffset = GUI_OFFSET_UNSET;
    float xScale = 1.0f;
    float yScale = 1.0f;
    bool maximise = false;
};
extern GuiSizeSettings g_GuiSize;

// The window position of a mouse device (0 to 9), in client pixels. Input installs its own; until then device 0
// is the system pointer and the others stay at 0, 0.
extern bool (*g_Display_MousePosition)(int device, int* x, int* y);

void Display_Init();
void ViewSlot_Set(int index, float portX, float portY, float portWidth, float portHeight, float viewX, float viewY,
                  float viewWidth, float viewHeight, float angle, int32_t surfaceId, int32_t cameraId);
void ViewSlot_Clear(int index);
void ViewSlot_ClearAll();

// The sizes the mappings use: the application surface (A x B), the back buffer (Dw x Dh), the window's client area
// (Ww x Wh, the back buffer's size while the client area is empty).
struct DisplaySizes {
    float appWidth = 0, appHeight = 0;
    float backWidth = 0, backHeight = 0;
    float windowWidth = 0, windowHeight = 0;
    bool keepAspect = false;
};
// The sizes as they are now (the mappings below read these; tests may set an override).
DisplaySizes Display_GetSizes();
void Display_SetSizesOverride(const DisplaySizes* sizes);

// The letterbox offsets (back-buffer pixels) of the keep-aspect mode; 0, 0 otherwise.
void Display_LetterboxOffsets(int* ox, int* oy);
// False, writing nothing, for an index outside 0 to 31, a slot not in use, or an empty port.
bool Window_ToRoomThroughView(int index, int wx, int wy, int* rx, int* ry);
void Window_RoomToWindowThroughView(int index, float x, float y, int* wx, int* wy);
void Window_ToRoom(int wx, int wy, int* rx, int* ry);
int Window_ViewAtPoint(int wx, int wy);
// The application surface's rectangle in the back buffer.
void Window_GetAppSurfaceRect(int* x0, int* y0, int* x1, int* y1);

int Display_MouseRoomX(int device);
int Display_MouseRoomY(int device);
int Window_ViewMouseGetX(int view);
int Window_ViewMouseGetY(int view);
int Window_MouseGetX();
int Window_MouseGetY();

uint32_t Window_GetColour();
void Window_SetColour(uint32_t colour);
int Window_GetBaseWidth();
int Window_GetBaseHeight();
