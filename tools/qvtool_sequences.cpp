// qvtool_sequences.cpp: the tool writes "sequence" and "animcurve" directives as the SEQN and ACRV chunks (syntax at
// the top of tools/gamewriter/SequenceWriter.cpp).
#include "gamewriter/SequenceWriter.h"

[[maybe_unused]] static const bool s_sequenceRecordsWriter = (SequenceRecords_Register(), true);
