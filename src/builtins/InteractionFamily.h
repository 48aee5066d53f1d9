// InteractionFamily.h: the interaction family's built-ins of this folder: the high-score table.
#pragma once

#include "builtins/BuiltinSupport.h"

// Registers the family's names of this folder (start-up phase "Interaction..").
void InitInteractionFunctions();
