// RenderBuiltins.h: the colour and drawing-switch built-ins and the texture handles of sprites and tilesets.
#pragma once

// Switches the drawing built-ins only store, each read by the subsystem named.
struct DrawSwitches {
    bool vectorAntiAlias = false;      // draw_enable_swf_aa (vector sprites)
    float vectorAntiAliasLevel = 1.0f; // draw_set_swf_aa_level, 0..1
    bool skeletonBlendModes = false;   // draw_enable_skeleton_blendmodes (skeleton drawing)
};
extern DrawSwitches g_DrawSwitches;

// Adds the registrar to the "Graphic.." phase.
void RenderBuiltins_Install();
