// Motion.h: paths and motion planning plugged into the program: the PATH chunk reader, the path table's reset and
// release, the paths that instances follow, the asset lookup of paths, the motion-planning grids' release at
// shutdown, the draw_path built-in ("Graphic.." phase), and the registrars of the path built-ins and the mp_*
// built-ins, which their families' registrars call in their places.
#pragma once

// Installs everything above (call once before the runner starts).
void Motion_Install();
// The PATH chunk reader alone (the game-file tool, so that its checks know the chunk).
void Path_RegisterChunkReader();

// The path built-ins of the resource family, in their order (called by the resource family's registrar, after the
// object names).
void Path_RegisterFunctions();
// draw_path.
void Path_RegisterDrawFunctions();
// The mp_* built-ins of the game family (called by the game family's registrar).
void MotionPlanning_RegisterFunctions();
