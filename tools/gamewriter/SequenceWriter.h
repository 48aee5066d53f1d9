// SequenceWriter.h: the game-file tool's SEQN (sequences) and ACRV (animation curves) writers.
#pragma once

// Registers the "sequence" and "animcurve" directives and the two chunk writers.
void SequenceRecords_Register();
