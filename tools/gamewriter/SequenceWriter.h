// SequenceWriter.h: the game-file tool's SEQN (sequences) and ACRV (animation curves) writers.
#pragma once

// Registers the "sequence" and "animcurve" directives and the two chunk writers.
void SequenceRecords_Register();

#include <string>

class GameBuild;
// Writes the record of the "sequence" directive of that name at the present position (a sprite's own sequence);
// false with the error set when there is none.
bool SequenceWriter_PutRecord(GameBuild& b, const std::string& name);
