#include "frontend/module/sequence_drivers.h"

// The credits and the ending: none yet.
const SequenceDriverOps* fe_credits_driver() { return nullptr; }
const SequenceDriverOps* fe_ending_driver() { return nullptr; }
