// RoomDraw.h: drawing the current room once per frame: the application surface kept in step with its settings, the
// pre-draw event, every visible view (or the whole room) drawn into the application surface with its draw-begin,
// layers (or the older backgrounds, instances and tiles merged by depth) and draw-end, the post-draw event, the
// copy of the application surface into the window (letterboxed when the keep-aspect option is on), the three GUI
// events in GUI coordinates and the cursor sprite.
//
// Draw events: type 8 with subtypes 76 pre-draw, 72 draw begin, 0 draw, 73 draw end, 77 post-draw, 74 GUI begin,
// 64 GUI and 75 GUI end. Rooms with layers draw and send their draw events through the layer code, which fills
// g_RoomDrawHooks; the particle systems draw through g_ParticleDrawing, which they fill (both come after this
// folder). Main thread only.
#pragma once

#include <cstdint>

#include "foundation/Matrix.h"

class CInstance;
class CRoom;

// The visible rectangle of the view being drawn (room coordinates, edges inclusive).
struct RoomDrawRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// What the room draw needs of the layer code.
struct RoomDrawHooks {
    // The number of layers the room has (0: the older drawing order).
    int (*layerCount)(CRoom* room) = nullptr;
    // Draws the room's layers inside a view.
    void (*drawLayers)(CRoom* room, const RoomDrawRect& rect) = nullptr;
    // A draw event through the layers. setDepth: set the drawing depth per layer (not for the pre-draw event);
    // clearFirst: the window colour clears the target before the first instance gets the event. Returns whether an
    // instance got the event.
    bool (*layerDrawEvent)(CRoom* room, int type, int subtype, bool setDepth, bool clearFirst) = nullptr;
};
extern RoomDrawHooks g_RoomDrawHooks;

// How the room draw and the layer walk draw the particle systems that draw themselves.
struct ParticleDrawing {
    // The greatest depth of the automatically drawn particle systems below `below` (-1e9 when there is none), and
    // the draw of every such system at that depth (rooms without layers).
    float (*nextDepth)(float below) = nullptr;
    void (*drawAtDepth)(float depth) = nullptr;
    // A layer's particle system element (rooms with layers): the system drawn when it draws automatically.
    void (*drawSystem)(int systemId) = nullptr;
};
extern ParticleDrawing g_ParticleDrawing;

// Application-surface and GUI state of the room draw.
struct RoomDrawState {
    bool drawEnabled = true; // application_surface_draw_enable
    int32_t savedWidth = -1, savedHeight = -1;
    int32_t cursorFrame = 0;
    Matrix44 guiView{};
    // window positions to GUI positions (row vectors: x' = m[0] x + m[4] y + m[12]); the identity until the first
    // GUI set-up
    Matrix44 guiInverse{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    int64_t clearTime = 0; // microseconds spent clearing and resetting the application-surface target
};
extern RoomDrawState g_RoomDraw;

void Room_DrawFrame();
// The render size (what a screen grab takes) from the current room: the extent of its visible views' ports (at
// least 8 x 8) when it has views, else its size; never above the back buffer.
void Room_UpdateWindowSize();
// After a run, before the next game of the same process starts: room drawing's own start values, so that the next
// game draws its application surface whatever the last one switched off (the surface itself went with the graphics
// shutdown; its size comes from the next game's header).
void RoomDraw_ResetGlobals();
void Room_DrawView(const RoomDrawRect& rect);
// Draws one instance: its draw event when its object has one, else its sprite.
void Room_DrawInstance(CInstance* inst);
// A draw event on every drawable instance that has it (rooms without layers), or through the layers.
void Room_PerformDrawEvent(const RoomDrawRect& rect, int type, int subtype);
bool Room_PerformPreDrawEvent(const RoomDrawRect& rect, int type, int subtype, bool clearFirst);
// Copies a surface into the back buffer: stretched to (x, y, w, h), letterboxed with keepAspect.
void AppSurface_DrawToWindow(int surface, int x, int y, int width, int height, bool keepAspect, bool resetStates);
void Draw_SetupGUIProjection();
void Draw_SetupGUIView();
// The GUI scale, offset, view matrix and inverse for the window of W x H.
void GUI_ComputeTransform(float* sx, float* sy, float* ox, float* oy, Matrix44* view, Matrix44* inverse);
// A window position in GUI coordinates, through the GUI inverse of the last GUI set-up (device_mouse_x_to_gui, the
// virtual keys' hit test, the gestures' GUI positions).
void GUI_WindowToGui(float x, float y, float* gx, float* gy);
// The other way: a GUI position in window pixels, where GUI_WindowToGui maps back to it (the virtual keys' drawing).
// False, writing nothing, while the GUI inverse is degenerate (a GUI scale of 0).
bool GUI_GuiToWindow(float gx, float gy, float* x, float* y);
// display_set_gui_size and display_set_gui_maximise changed the GUI settings: the inverse follows, and the GUI view
// during the GUI pass.
void Draw_GuiSettingsChanged();
// application_surface_enable: the size is remembered while the surface is on, then the switch set.
void AppSurface_Enable(bool on);

// Installs the frame's drawing place, the surface module's GUI projection and the application-surface built-ins.
void RoomDraw_Install();
// The frame's draw phase: the room drawn (Room_DrawFrame), the cursor's frame counted.
void RoomDraw_Frame();
