/*
 * Gives callers the credits' and the ending's driver tables, as pointers to constant data.
 */
#include "frontend/flows/credits/sequence.h"
#include "frontend/flows/ending/sequence.h"
#include "frontend/module/sequence_drivers.h"
#include "play/song/play.h"

const SequenceDriverOps* fe_credits_driver() { return &kCreditsDriver; }
const SequenceDriverOps* fe_ending_driver() { return &kEndingDriver; }
