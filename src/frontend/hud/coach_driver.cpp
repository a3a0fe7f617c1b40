#include "frontend/module/sequence_drivers.h"

// The tutorial coach: none yet.
const SequenceDriverOps* fe_coach_driver() { return nullptr; }
