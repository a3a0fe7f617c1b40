/*
 * Keeps the thuds as a time-sorted array in the caller's storage, which the envelope reader walks
 * with a cursor. Begin must run first, since it sets the storage and the limit that strikes obey.
 */
#include "frontend/flows/sequence_rumble.h"

#include <cmath>

void fe_rumble_begin(SequenceRumble* r, RumbleKey* storage, uint32_t capacity) {
  r->keys = storage;
  r->capacity = storage ? capacity : 0;
  r->envelope = RumbleEnvelope{storage, 0, 0, 0.0f};
}

bool fe_rumble_strike(SequenceRumble* r, float time, const RumbleKeyValue* value) {
  RumbleEnvelope& e = r->envelope;
  if (!value || !std::isfinite(time) || e.count >= r->capacity) return false;
  // Later thuds are the common case: they go on the end.
  uint32_t at = e.count;
  // Only strictly later keys move up, so thuds at equal times keep their order of arrival.
  // Striking 2 into 1, 2, 3 moves just the 3.
  while (at > 0 && r->keys[at - 1].time > time) {
    r->keys[at] = r->keys[at - 1];
    --at;
  }
  r->keys[at] = RumbleKey{time, value};
  ++e.count;
  // A key slid in before the cursor must still be found.
  if (at < e.cursor) e.cursor = at;
  e.lookback = std::fmax(e.lookback, value->duration);
  return true;
}

float fe_rumble_at(SequenceRumble* r, float time, bool rewinding) {
  return inp_rumble_envelope_at(&r->envelope, time, rewinding);
}

void fe_rumble_jumped(SequenceRumble* r, bool rewinding) { r->envelope.cursor = rewinding ? r->envelope.count : 0; }

void fe_rumble_hold(SequenceRumble* r, float time, bool rewinding, bool quiet) {
  if (!quiet) g_rumble_held = fe_rumble_at(r, time, rewinding);
}
