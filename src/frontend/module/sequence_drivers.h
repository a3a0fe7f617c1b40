// The front end's sequence drivers the play runs a song under (see
// play/song/drivers.h); each returns null while it has nothing to drive.
#pragma once

struct SequenceDriverOps;

const SequenceDriverOps* fe_coach_driver();
const SequenceDriverOps* fe_credits_driver();
const SequenceDriverOps* fe_ending_driver();
