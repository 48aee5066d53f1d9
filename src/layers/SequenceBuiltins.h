// SequenceBuiltins.h: the sequence and animation-curve built-ins (sequence_*, animcurve_*; newer runtime mode only)
// and the argument forms they share with the sequence-element built-ins.
#pragma once

#include "value/RValue.h"

class CAnimCurve;
class CSequence;
class CSequenceBaseTrack;

// A sequence argument: a struct of a sequence (a struct of another kind: none), a text naming a sequence, or an
// index into the sequence table.
CSequence* Sequence_FromValue(const RValue* v);
// A track argument: a struct of a track, or a track id.
CSequenceBaseTrack* Track_FromValue(const RValue* v);
// A curve argument: a struct of a curve, or an index into the curve table.
CAnimCurve* AnimCurve_FromValue(const RValue* v);

// Registers the names in the "Resource.." phase (newer runtime mode only).
void Sequence_InstallBuiltins();
