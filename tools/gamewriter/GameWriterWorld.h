// GameWriterWorld.h: the game-file tool's writers of the OBJT and ROOM chunks and their description directives.
//
//   object <name> [sprite N] [depth N] [parent <object>] [mask N] [solid] [invisible] [persistent]
//     event <type> [<subtype>] <code>   type: create destroy alarm step collision keyboard mouse other draw
//                                        keypress keyrelease trigger cleanup gesture precreate, or a number;
//                                        the subtype of a collision event is the other object (name or index)
//     physics <shape> <density> <restitution> <group> <linear damping> <angular damping> <friction>
//             [sensor] [asleep] [kinematic]      (turns physics on)
//     vertex <x> <y>                     a physics shape point
//   end
//   room <name> [caption "text"] [size W H] [speed N] [persistent] [colour C] [nocolour] [code <code>]
//        [views] [cleardisplay] [keepviewbackgrounds] [layout N] [physics <gravity x> <gravity y> <scale>]
//     background <visible> <foreground> <index> <x> <y> <htiled> <vtiled> <hspeed> <vspeed> <stretch>
//     view <enabled> <x> <y> <w> <h> <port x> <port y> <port w> <port h> <border x> <border y> <hspeed>
//          <vspeed> <object>
//     instance <object> <x> <y> [id N] [code <code>] [precreate <code>] [scale XS YS] [imagespeed S]
//              [image N] [colour C] [angle A]
//     tile <background> <x> <y> <left> <top> <w> <h> <depth> [id N] [scale XS YS] [colour C]
//     layer <type> <name|-> <id> <depth> ...   (layout 2 and above; see tools/gamewriter/LayerRecordsWriter.cpp)
//   end
//
// Objects are numbered in the order of their directives; a name or a number names an object. Instances without
// an id get the next id above the header's last instance id, and the header's last instance id is raised to the
// highest id written, so that instances made at run time never reuse one.
#pragma once

#include "gamewriter/GameWriter.h"

bool GameWriter_OBJT(GameBuild& b);
bool GameWriter_ROOM(GameBuild& b);

// A room's "layer" lines (rooms of layout 2 and above) go to the layer records' writer, which the tool installs
// from the layer code's side: it appends the records and stores the layer list's file offset (0 for none).
// Without it, "layer" lines are an error.
using GameWriterRoomLayersFn = bool (*)(GameBuild& b, const std::vector<std::pair<int, std::string>>& lines,
                                        uint32_t* listOffset);
extern GameWriterRoomLayersFn g_GameWriterRoomLayers;
