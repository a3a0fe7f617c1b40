/*
 * Steps the field for a frame: a rewind just removes objects and returns -1, otherwise the
 * spectrum is followed before new objects are spawned from it.
 */
#include "env/flyby_clock.h"

#include <algorithm>

#include "env/flyby_field.h"
#include "env/env_play_view.h"

FlybyClock env_flyby_read_clock() {
  const float offset = env_display_offset_seconds();
  const float position = env_song_seconds();
  return FlybyClock{std::max(position, 0.0f) + offset, position + offset, env_song_end_seconds(),
                    env_play_rewinding()};
}

float env_flyby_sample_time(const FlybyField& f, const FlybyClock& c) {
  const float speed = f.params ? f.params->speed : 0.0f;
  // The seconds a new object needs to cover its start distance outside the view's edge, so the
  // envelope is read that far ahead.
  const float ahead = speed > 0.0f ? kFlybyStartOutside / speed : 0.0f;
  return std::min(c.envelope_time + ahead, c.song_end);
}

float env_flyby_step(FlybyField* f, const FlybyClock& c) {
  if (!f || !f->objects || !f->params) return -1.0f;
  if (c.rewinding) {
    env_flyby_rewind(f, c.field_time);
    return -1.0f;
  }
  float envelope[kFlybyEnvelopeChannels];
  const float at = env_flyby_sample_time(*f, c);
  env_sample_envelope(at, envelope, int32_t(kFlybyEnvelopeChannels));
  env_flyby_follow_spectrum(f, c.envelope_time, envelope, c.rewinding);
  env_flyby_advance(f, c.field_time);
  return at;
}
