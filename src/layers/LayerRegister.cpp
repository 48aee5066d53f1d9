// LayerRegister.cpp: Layer_RegisterBuiltins, which enters the layer, tile and tilemap built-ins into the built-in
// table in their registration order; it runs last among the registrars, after those of the "Quib.." phase. The
// names do not depend on the runtime mode. The tileset texture queries (tileset_get_texture, tileset_get_uvs) come
// with the texture table.
#include "layers/LayerBuiltins.h"
#include "vm/BuiltinRegistrars.h"

// Walks the fixed table below and hands each row to Function_Add in the order the rows are
// written, so the order of the rows is the order in which these names enter the built-in table.
// The group comments inside the table only sort the rows for the reader and change nothing at run
// time. Every row is passed the same trailing flag, true, so no row of this table is registered
// differently from another.
void Layer_RegisterBuiltins() {
    // The table is a function-local static const array whose members are a string literal, a
    // routine and an integer constant. It is built once and kept for the whole run. A second call
    // to this function reuses it, but it still hands every row to Function_Add again.
    static const struct {
        // Each name is a string literal with static storage, so the pointer handed to Function_Add
        // stays valid for the whole run, whether or not Function_Add copies the text.
        const char* name;
        // Two script names may share one routine. layer_background_change and
        // layer_background_sprite both carry F_LayerBackgroundSprite, so the two names reach the
        // same handler with the same count of 2, and they can only differ in what that handler
        // does with them.
        TRoutine routine;
        // Passed unchanged as the third argument of Function_Add. In this table it runs from 0, as
        // for layer_get_all and tilemap_get_global_mask, up to 8 for layer_tile_create. Changing a
        // row's value changes only what Function_Add is told for that name and leaves the routine
        // itself untouched.
        int count;
    } kNames[] = {
        // the general layer family
        {"layer_get_id", F_LayerGetId, 1}, {"layer_get_id_at_depth", F_LayerGetIdAtDepth, 1},
        {"layer_get_depth", F_LayerGetDepth, 1}, {"layer_create", F_LayerCreate, 2}, {"layer_destroy", F_LayerDestroy, 1},
        {"layer_destroy_instances", F_LayerDestroyInstances, 1}, {"layer_add_instance", F_LayerAddInstance, 2},
        {"layer_has_instance", F_LayerHasInstance, 2}, {"layer_set_visible", F_LayerSetVisible, 2},
        {"layer_get_visible", F_LayerGetVisible, 1}, {"layer_exists", F_LayerExists, 1}, {"layer_x", F_LayerX, 2},
        {"layer_y", F_LayerY, 2}, {"layer_get_x", F_LayerGetX, 1}, {"layer_get_y", F_LayerGetY, 1},
        {"layer_hspeed", F_LayerHspeed, 2}, {"layer_vspeed", F_LayerVspeed, 2}, {"layer_get_hspeed", F_LayerGetHspeed, 1},
        {"layer_get_vspeed", F_LayerGetVspeed, 1}, {"layer_script_begin", F_LayerScriptBegin, 2},
        {"layer_script_end", F_LayerScriptEnd, 2}, {"layer_shader", F_LayerShader, 2},
        {"layer_get_script_begin", F_LayerGetScriptBegin, 1}, {"layer_get_script_end", F_LayerGetScriptEnd, 1},
        {"layer_get_shader", F_LayerGetShader, 1}, {"layer_set_target_room", F_LayerSetTargetRoom, 1},
        {"layer_get_target_room", F_LayerGetTargetRoom, 0}, {"layer_reset_target_room", F_LayerResetTargetRoom, 0},
        {"layer_get_all", F_LayerGetAll, 0}, {"layer_get_all_elements", F_LayerGetAllElements, 1},
        {"layer_get_name", F_LayerGetName, 1}, {"layer_depth", F_LayerDepth, 2},
        {"layer_get_element_layer", F_LayerGetElementLayer, 1}, {"layer_get_element_type", F_LayerGetElementType, 1},
        {"layer_element_move", F_LayerElementMove, 2}, {"layer_force_draw_depth", F_LayerForceDrawDepth, 2},
        {"layer_is_draw_depth_forced", F_LayerIsDrawDepthForced, 0}, {"layer_get_forced_depth", F_LayerGetForcedDepth, 0},
        // background elements
        {"layer_background_get_id", F_LayerBackgroundGetId, 1}, {"layer_background_exists", F_LayerBackgroundExists, 2},
        {"layer_background_create", F_LayerBackgroundCreate, 2}, {"layer_background_destroy", F_LayerBackgroundDestroy, 1},
        {"layer_background_visible", F_LayerBackgroundVisible, 2}, {"layer_background_htiled", F_LayerBackgroundHtiled, 2},
        {"layer_background_vtiled", F_LayerBackgroundVtiled, 2}, {"layer_background_xscale", F_LayerBackgroundXscale, 2},
        {"layer_background_yscale", F_LayerBackgroundYscale, 2}, {"layer_background_stretch", F_LayerBackgroundStretch, 2},
        {"layer_background_blend", F_LayerBackgroundBlend, 2}, {"layer_background_alpha", F_LayerBackgroundAlpha, 2},
        {"layer_background_index", F_LayerBackgroundIndex, 2}, {"layer_background_speed", F_LayerBackgroundSpeed, 2},
        {"layer_background_sprite", F_LayerBackgroundSprite, 2}, {"layer_background_change", F_LayerBackgroundSprite, 2},
        {"layer_background_get_visible", F_LayerBackgroundGetVisible, 1},
        {"layer_background_get_sprite", F_LayerBackgroundGetSprite, 1},
        {"layer_background_get_htiled", F_LayerBackgroundGetHtiled, 1},
        {"layer_background_get_vtiled", F_LayerBackgroundGetVtiled, 1},
        {"layer_background_get_xscale", F_LayerBackgroundGetXscale, 1},
        {"layer_background_get_yscale", F_LayerBackgroundGetYscale, 1},
        {"layer_background_get_stretch", F_LayerBackgroundGetStretch, 1},
        {"layer_background_get_blend", F_LayerBackgroundGetBlend, 1},
        {"layer_background_get_alpha", F_LayerBackgroundGetAlpha, 1},
        {"layer_background_get_index", F_LayerBackgroundGetIndex, 1},
        {"layer_background_get_speed", F_LayerBackgroundGetSpeed, 1},
        // sprite elements
        {"layer_sprite_get_id", F_LayerSpriteGetId, 2}, {"layer_sprite_exists", F_LayerSpriteExists, 2},
        {"layer_sprite_create", F_LayerSpriteCreate, 4}, {"layer_sprite_destroy", F_LayerSpriteDestroy, 1},
        {"layer_sprite_change", F_LayerSpriteChange, 2}, {"layer_sprite_index", F_LayerSpriteIndex, 2},
        {"layer_sprite_speed", F_LayerSpriteSpeed, 2}, {"layer_sprite_xscale", F_LayerSpriteXscale, 2},
        {"layer_sprite_yscale", F_LayerSpriteYscale, 2}, {"layer_sprite_angle", F_LayerSpriteAngle, 2},
        {"layer_sprite_blend", F_LayerSpriteBlend, 2}, {"layer_sprite_alpha", F_LayerSpriteAlpha, 2},
        {"layer_sprite_x", F_LayerSpriteX, 2}, {"layer_sprite_y", F_LayerSpriteY, 2},
        {"layer_sprite_get_sprite", F_LayerSpriteGetSprite, 1}, {"layer_sprite_get_index", F_LayerSpriteGetIndex, 1},
        {"layer_sprite_get_speed", F_LayerSpriteGetSpeed, 1}, {"layer_sprite_get_xscale", F_LayerSpriteGetXscale, 1},
        {"layer_sprite_get_yscale", F_LayerSpriteGetYscale, 1}, {"layer_sprite_get_angle", F_LayerSpriteGetAngle, 1},
        {"layer_sprite_get_blend", F_LayerSpriteGetBlend, 1}, {"layer_sprite_get_alpha", F_LayerSpriteGetAlpha, 1},
        {"layer_sprite_get_x", F_LayerSpriteGetX, 1}, {"layer_sprite_get_y", F_LayerSpriteGetY, 1},
        // instance activation by layer
        {"instance_activate_layer", F_InstanceActivateLayer, 1}, {"instance_deactivate_layer", F_InstanceDeactivateLayer, 1},
        // tilemap elements
        {"layer_tilemap_get_id", F_LayerTilemapGetId, 1}, {"layer_tilemap_exists", F_LayerTilemapExists, 2},
        {"layer_tilemap_create", F_LayerTilemapCreate, 6}, {"layer_tilemap_destroy", F_LayerTilemapDestroy, 1},
        {"tilemap_tileset", F_TilemapTileset, 2}, {"tilemap_x", F_TilemapX, 2}, {"tilemap_y", F_TilemapY, 2},
        {"tilemap_set", F_TilemapSet, 4}, {"tilemap_set_at_pixel", F_TilemapSetAtPixel, 4},
        // tilesets (the texture queries come with the texture table)
        {"tileset_get_name", F_TilesetGetName, 1},
        // tilemaps
        {"tilemap_get_tileset", F_TilemapGetTileset, 1}, {"tilemap_get_tile_width", F_TilemapGetTileWidth, 1},
        {"tilemap_get_tile_height", F_TilemapGetTileHeight, 1}, {"tilemap_get_width", F_TilemapGetWidth, 1},
        {"tilemap_get_height", F_TilemapGetHeight, 1}, {"tilemap_set_width", F_TilemapSetWidth, 1},
        {"tilemap_set_height", F_TilemapSetHeight, 1}, {"tilemap_get_x", F_TilemapGetX, 1},
        {"tilemap_get_y", F_TilemapGetY, 1}, {"tilemap_get", F_TilemapGet, 3},
        {"tilemap_get_at_pixel", F_TilemapGetAtPixel, 3}, {"tilemap_get_cell_x_at_pixel", F_TilemapGetCellXAtPixel, 3},
        {"tilemap_get_cell_y_at_pixel", F_TilemapGetCellYAtPixel, 3}, {"tilemap_clear", F_TilemapClear, 2},
        // tile and tilemap drawing
        {"draw_tilemap", F_DrawTilemap, 3}, {"draw_tile", F_DrawTile, 5},
        // masks and the animation frame
        {"tilemap_set_global_mask", F_TilemapSetGlobalMask, 1}, {"tilemap_get_global_mask", F_TilemapGetGlobalMask, 0},
        {"tilemap_set_mask", F_TilemapSetMask, 2}, {"tilemap_get_mask", F_TilemapGetMask, 1},
        {"tilemap_get_frame", F_TilemapGetFrame, 1},
        // tile data words
        {"tile_set_empty", F_TileSetEmpty, 1}, {"tile_set_index", F_TileSetIndex, 2}, {"tile_set_flip", F_TileSetFlip, 2},
        {"tile_set_mirror", F_TileSetMirror, 2}, {"tile_set_rotate", F_TileSetRotate, 2},
        {"tile_get_empty", F_TileGetEmpty, 1}, {"tile_get_index", F_TileGetIndex, 1}, {"tile_get_flip", F_TileGetFlip, 1},
        {"tile_get_mirror", F_TileGetMirror, 1}, {"tile_get_rotate", F_TileGetRotate, 1},
        // tile elements
        {"layer_tile_exists", F_LayerTileExists, 2}, {"layer_tile_create", F_LayerTileCreate, 8},
        {"layer_tile_destroy", F_LayerTileDestroy, 1}, {"layer_tile_change", F_LayerTileChange, 2},
        {"layer_tile_xscale", F_LayerTileXscale, 2}, {"layer_tile_yscale", F_LayerTileYscale, 2},
        {"layer_tile_blend", F_LayerTileBlend, 2}, {"layer_tile_alpha", F_LayerTileAlpha, 2},
        {"layer_tile_x", F_LayerTileX, 2}, {"layer_tile_y", F_LayerTileY, 2}, {"layer_tile_region", F_LayerTileRegion, 5},
        {"layer_tile_visible", F_LayerTileVisible, 2}, {"layer_tile_get_sprite", F_LayerTileGetSprite, 1},
        {"layer_tile_get_xscale", F_LayerTileGetXscale, 1}, {"layer_tile_get_yscale", F_LayerTileGetYscale, 1},
        {"layer_tile_get_blend", F_LayerTileGetBlend, 1}, {"layer_tile_get_alpha", F_LayerTileGetAlpha, 1},
        {"layer_tile_get_x", F_LayerTileGetX, 1}, {"layer_tile_get_y", F_LayerTileGetY, 1},
        {"layer_tile_get_region", F_LayerTileGetRegion, 1}, {"layer_tile_get_visible", F_LayerTileGetVisible, 1},
        // instance elements
        {"layer_instance_get_instance", F_LayerInstanceGetInstance, 1},
        // sequence elements
        {"layer_sequence_create", F_LayerSequenceCreate, 4}, {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
        {"layer_sequence_exists", F_LayerSequenceExists, 2}, {"layer_sequence_x", F_LayerSequenceX, 2},
        {"layer_sequence_y", F_LayerSequenceY, 2}, {"layer_sequence_angle", F_LayerSequenceAngle, 2},
        {"layer_sequence_xscale", F_LayerSequenceXscale, 2}, {"layer_sequence_yscale", F_LayerSequenceYscale, 2},
        {"layer_sequence_headpos", F_LayerSequenceHeadpos, 2}, {"layer_sequence_headdir", F_LayerSequenceHeaddir, 2},
        {"layer_sequence_pause", F_LayerSequencePause, 1}, {"layer_sequence_play", F_LayerSequencePlay, 1},
        {"layer_sequence_speedscale", F_LayerSequenceSpeedscale, 2},
        {"layer_sequence_get_x", F_LayerSequenceGetX, 1}, {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
        {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
        {"layer_sequence_get_xscale", F_LayerSequenceGetXscale, 1},
        {"layer_sequence_get_yscale", F_LayerSequenceGetYscale, 1},
        {"layer_sequence_get_headpos", F_LayerSequenceGetHeadpos, 1},
        {"layer_sequence_get_headdir", F_LayerSequenceGetHeaddir, 1},
        {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
        {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
        {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
        {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
        {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedscale, 1},
        {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
        {"sequence_instance_exists", F_SequenceInstanceExists, 1},
    };
    // The range-for takes the number of rows from the array's own size, so adding or removing a
    // row needs no other edit. Inserting a row in the middle shifts the registration position of
    // every later name, because rows are added strictly in table order.
    for (const auto& n : kNames) Function_Add(n.name, n.routine, n.count, true);
}
