// RoomViews.h: the per-frame upkeep of the room's views (following their objects, or updating their cameras; the
// view slots the mouse mapping reads; the port scale), the view being drawn, and view rectangles set through cameras
// with a cache of 2D cameras (and the default camera that rooms without views and surface targets draw through).
// Room drawing calls these; until it does, the frame's drawing place runs the view upkeep alone. Main thread only.
#pragma once

class CCamera;

// The view being drawn (view_current): 0 to 7, 0 outside drawing.
extern int g_ViewCurrent;

// Follows the visible views' objects (older runtime mode) or runs their cameras' updates (newer mode), then fills
// view slots 0 to 7 from the visible views and sets the port scale from the union of their ports.
void Room_UpdateViews();
// Makes the default camera (before a game's data is read).
void Room_CreateDefaultCamera();
// Sets a camera's view to the rectangle and applies it (a cached copy for a rectangle a 2D camera had lately);
// nothing without a camera.
void Draw_SetViewRect(float x, float y, float width, float height, float angle, CCamera* camera);
// Draw_SetViewRect on the default camera, which becomes the active camera; returns it (null when there is none).
CCamera* Draw_SetDefaultCameraRect(float x, float y, float width, float height, float angle);
// Empties the camera cache (a new game).
void CameraCache_Clear();
