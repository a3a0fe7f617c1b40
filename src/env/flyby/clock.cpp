/*
 * Steps the field once per frame from one reading of the song's clocks. A rewinding frame just
 * drops objects; a forward frame samples the envelope, feeds it to the bins and then spawns.
 */
#include "env/flyby/clock.h"

#include <algorithm>

#include "env/flyby/field.h"
#include "env/scene/play_view.h"

FlybyClock env_flyby_read_clock() {
  const float offset = env_display_offset_seconds();
  const float position = env_song_seconds();
  return FlybyClock{std::max(position, 0.0f) + offset, position + offset, env_song_end_seconds(),
                    env_play_rewinding()};
}

float env_flyby_sample_time(const FlybyField& field, const FlybyClock& clock) {
  const float speed = field.params ? field.params->speed : 0.0f;
  const float ahead = speed > 0.0f ? kFlybyStartOutside / speed : 0.0f;
  return std::min(clock.envelope_time + ahead, clock.song_end);
}

float env_flyby_step(FlybyField* field, const FlybyClock& clock) {
  if (!field || !field->objects || !field->params) return -1.0f;
  if (clock.rewinding) {
    env_flyby_rewind(field, clock.field_time);
    return -1.0f;
  }
  float envelope[kFlybyEnvelopeChannels];
  const float at = env_flyby_sample_time(*field, clock);
  env_sample_envelope(at, envelope, int32_t(kFlybyEnvelopeChannels));
  // Bins before spawns: env_flyby_advance weighs the lanes by the targets set here and takes
  // object heights from the bin positions.
  env_flyby_follow_spectrum(field, clock.envelope_time, envelope, clock.rewinding);
  env_flyby_advance(field, clock.field_time);
  return at;
}
