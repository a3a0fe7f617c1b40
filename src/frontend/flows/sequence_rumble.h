// The pads' rumble of a scripted sequence (the ending, the credits): thuds
// struck at moments of the sequence's own clock and read back as one
// envelope, so that running the clock backwards plays each thud again at
// its moment. The sequence sets the play's held value once a frame, before
// the play's rumble update sends it. Main thread only.
#pragma once
#include <cstdint>

#include "input/rumble.h"

struct SequenceRumble {
  RumbleKey* keys;  // the owner's storage, `capacity` keys
  uint32_t capacity;
  RumbleEnvelope envelope;  // over keys[0 .. count), in time order
};

// No thuds; the keys go into `storage`.
void fe_rumble_begin(SequenceRumble* rumble, RumbleKey* storage, uint32_t capacity);
// A thud at `time`. The keys stay in time order whatever order the thuds
// come in. False (nothing kept) when full or without a value.
bool fe_rumble_strike(SequenceRumble* rumble, float time, const RumbleKeyValue* value);
// The strength at `time`: the strongest thud sounding then. The cursor
// steps back while rewinding, on otherwise.
float fe_rumble_at(SequenceRumble* rumble, float time, bool rewinding);
// The clock jumped (a wrap, a restart): the next read finds its keys from
// the end when rewinding, from the start otherwise.
void fe_rumble_jumped(SequenceRumble* rumble, bool rewinding);
// Once a frame: the play's held value from the thuds at `time`. A quiet
// frame (a prompt waits) leaves it unset, so the pads fall still.
void fe_rumble_hold(SequenceRumble* rumble, float time, bool rewinding, bool quiet);
