/*
 * Gives the credits and the ending their driver tables, as pointers to shared constant objects.
 */
#include "frontend/flows/credits_sequence.h"
#include "frontend/flows/ending_sequence.h"
#include "frontend/module/sequence_drivers.h"
#include "play/song/play.h"

const SequenceDriverOps* fe_credits_driver() { return &kCreditsDriver; }
const SequenceDriverOps* fe_ending_driver() { return &kEndingDriver; }
