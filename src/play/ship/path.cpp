/*
 * Records a ship's lane motion as samples in rising time and plays it back when time runs
 * backwards. Samples below count are live. Rewinding only lowers count, so the samples it steps
 * over stay in place up to recorded_end, as a future to interpolate toward and to search for the
 * next lane. Appending after a rewind overwrites that future one sample at a time.
 */
#include "play/ship/path.h"

#include <cmath>

void play_ship_path_reset(ShipPath* path, float lane) {
  path->samples[0] = {kShipPathAnchorTime, lane, lane, 0.0f};
  path->count = 1;
  path->recorded_end = 1;
  path->checkpoint_count = 1;
}

namespace {

// Drops samples 1 .. half-1; the first kept sample (half) stays as it is and
// a copy of it at the anchor time becomes sample 0, so that every time before
// the kept history replays as that sample's state.
void ship_path_compact(ShipPath* path) {
  constexpr int32_t kHalf = kShipPathCapacity / 2;
  // One less than half, because slot 0 goes to the anchor copy: sample 4096 lands in slot 1, and a
  // count of 8192 becomes 4097.
  constexpr int32_t kShift = kHalf - 1;
  int32_t end = path->recorded_end > path->count ? path->recorded_end : path->count;
  if (end > kShipPathCapacity) end = kShipPathCapacity;
  path->samples[0] = path->samples[kHalf];
  path->samples[0].time = kShipPathAnchorTime;
  for (int32_t i = kHalf; i < end; ++i) path->samples[i - kShift] = path->samples[i];
  auto move = [](int32_t value) { return value - kShift < 1 ? 1 : value - kShift; };
  path->count = move(path->count);
  path->recorded_end = move(end);
  path->checkpoint_count = move(path->checkpoint_count);
}

}  // namespace

void play_ship_path_append(ShipPath* path, const ShipPathSample& sample) {
  if (path->count >= kShipPathCapacity) ship_path_compact(path);
  path->samples[path->count++] = sample;
  if (path->recorded_end < path->count) path->recorded_end = path->count;
}

ShipPathSample play_ship_path_rewind_to(ShipPath* path, float value) {
  while (path->count > 1 && path->samples[path->count - 1].time >= value) --path->count;
  return path->samples[path->count - 1];
}

void play_ship_path_sample_at(ShipPath* path, float amount, float* out_position, float* out_velocity) {
  const ShipPathSample s = play_ship_path_rewind_to(path, amount);
  if (path->count >= path->recorded_end || path->count >= kShipPathCapacity) {
    *out_position = s.position;
    *out_velocity = s.velocity;
    return;
  }
  const ShipPathSample& n = path->samples[path->count];
  const float span = n.time - s.time;
  // Between samples at 10 and 14, an amount of 11 gives f = 0.25. When s is the anchor at -1e30,
  // both differences round to 1e30 and f is 1, so a time before the first real sample takes that
  // sample's state.
  const float f = span > 0.0f ? (amount - s.time) / span : 1.0f;
  *out_position = s.position + f * (n.position - s.position);
  *out_velocity = s.velocity + f * (n.velocity - s.velocity);
}

bool play_ship_path_needs_sample(const ShipPath* path, int32_t lane, float position, float velocity, float x_value,
                                 float rows_per_second) {
  const ShipPathSample& last = path->samples[path->count - 1];
  if (float(lane) != last.target) return true;
  if (x_value - last.time < 0.05f * rows_per_second) return false;
  return std::fabs(position - last.position) > 0.0001f || std::fabs(velocity - last.velocity) > 0.0001f;
}

int32_t play_ship_path_next_lane(const ShipPath* path, float play, float radius, float now, float rows_per_second) {
  if (std::fabs(radius - play) > 0.01f) return int32_t(std::floor(play));
  const int32_t end = path->recorded_end < kShipPathCapacity ? path->recorded_end : kShipPathCapacity;
  for (int32_t i = path->count; i < end; ++i) {
    const ShipPathSample& s = path->samples[i];
    // Samples are in rising time, so the first one past the window ends the search: at 8 rows per
    // second and now = 100, that is one after row 104.
    if (s.time > now + 0.5f * rows_per_second) return -1;
    if (std::fabs(s.target - radius) > 0.01f) return int32_t(std::floor(s.target));
  }
  return -1;
}
