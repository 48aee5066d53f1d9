// ResourceFamily.h: the resource family of built-ins: assets of any kind (lookup by name, tags), scripts (by index,
// by name, execution), object definitions, rooms, the font settings that need no font, and texture groups.
//
// InitResourceFunctions registers the family in the "Resource.." phase: the asset, tag and script names, then the
// font settings, the object names, the path names (motion/Motion.h), the room names and the texture-group names,
// each list in its own order. The timeline names of the family are registered by the timeline code
// (runner/Timeline.h), sprites by the sprite code.
#pragma once

#include "builtins/BuiltinSupport.h"

class CInstance;

// Registers the family's names (start-up phase "Resource..").
void InitResourceFunctions();
// The object and room names (Function_ResourceWorld.cpp), called by InitResourceFunctions.
void Resource_RegisterObjectFunctions();
void Resource_RegisterRoomFunctions();
// The sprite names (Function_Sprite.cpp), called by InitResourceFunctions after the script names.
void Resource_RegisterSpriteFunctions();
// The font names (Function_ResourceFont.cpp), called by InitResourceFunctions after the font settings.
void Resource_RegisterFontFunctions();
// Lends the font table to the asset lookup and the resource object, and sprites to sprite fonts; adds
// font_get_texture and font_get_uvs.
void Resource_InstallFonts();

// Lends the asset kinds whose tables are already part of the program (objects, sprites, sounds, rooms, backgrounds
// and tilesets, scripts, timelines) to the cross-kind asset lookup (vm/AssetKinds.h), adds the registrar and the tag
// store's reader. Call once before the runner starts.
void Resource_Install();
