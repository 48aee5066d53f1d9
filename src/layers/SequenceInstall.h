// SequenceInstall.h: plugging sequences and animation curves into the program.
#pragma once

// Registers the SEQN and ACRV readers, the event preparation and the shutdown steps.
void Sequences_Install();
// The sprite messages wait for the end of the step phase; their queue is emptied once they are delivered.
void Sequences_DeliverSpriteMessages();
