// GraphicsWiring.h: plugs the window, graphics start-up and shutdown, the frame bracket and the render-state shadow
// into the runner's start-up steps and frame hooks, and links the shadow, the batcher and the back end. Safe to call
// again.
#pragma once

#include <cstdint>

void Graphics_Install();
// "Create Window": the main window of the game's size (a window that cannot be made is said on standard error; the
// game runs on, off screen).
void Graphics_CreateWindow();
// "Init Graphics": the graphics device on the main window. False: the display cannot show the game (said already);
// no device to be had at all is said on standard error and the game runs without drawing (true).
bool Graphics_Start();
// A run's end (the program's shutdown): the surfaces, vertex buffers and formats, then the graphics device.
void Graphics_Shutdown();
// After Graphics_Shutdown: the main window goes (the next pass's first present shows the new one).
void Graphics_DestroyWindow();

// Flushes the batch, then clears colour (red in the low byte, alpha in the high), depth and stencil of the current
// target to (colour, 1.0, 0).
void Draw_Clear(uint32_t colour);
// Adds the registrar of draw_clear, draw_clear_alpha, gpu_push_state and gpu_pop_state to the "Graphic.." phase.
void GraphicsCore_InstallBuiltins();
// The registrars of the camera_* and view_* built-ins, the display_* and window_* built-ins, and the surface
// built-ins, each added to the "Graphic.." phase.
void Camera_InstallBuiltins();
void Window_InstallBuiltins();
void Surface_InstallBuiltins();
