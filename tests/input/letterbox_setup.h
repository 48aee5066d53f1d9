// letterbox_setup.h: the display state of a window showing the application surface kept at its aspect, for the
// tests of the mappings between window, surface and GUI coordinates.
#pragma once

#include "graphics/DisplayState.h"
#include "graphics/Surface.h"

// An application surface of appW x appH in use (surface id 1), shown at its aspect in a window whose client area and
// back buffer are windowW x windowH; `sizes` must outlive the override (Display_SetSizesOverride(nullptr) ends it).
inline void ShowLetterboxed(DisplaySizes& sizes, int appW, int appH, int windowW, int windowH) {
    sizes.appWidth = appW;
    sizes.appHeight = appH;
    sizes.backWidth = sizes.windowWidth = windowW;
    sizes.backHeight = sizes.windowHeight = windowH;
    sizes.keepAspect = true;
    Display_SetSizesOverride(&sizes);
    g_Display.appSurfaceInUse = true;
    g_Surfaces.appId = 1;
    g_Surfaces.appWidth = appW;
    g_Surfaces.appHeight = appH;
}
