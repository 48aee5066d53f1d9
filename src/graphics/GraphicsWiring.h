// GraphicsWiring.h: plugs the window, graphics start-up and shutdown, the frame bracket and the render-state shadow
// into the runner's start-up steps and frame hooks, and links the shadow, the batcher and the back end. Safe to call
// again.
#pragma once

void Graphics_Install();
