// The recorded lane motion of a player's ship: samples written while the
// motion changes, so that time running backwards replays it exactly. A fixed
// array inside the level; nothing is allocated during play. Main thread only.
#pragma once
#include <cstdint>

constexpr int32_t kShipPathCapacity = 8192;
constexpr float kShipPathAnchorTime = -1e30f;

struct ShipPathSample {
  float time;      // rows
  float target;    // whole lane as a float, or the centre lane after the song
  float position;  // lanes
  float velocity;  // lanes per second
};
static_assert(sizeof(ShipPathSample) == 16);

struct ShipPath {
  ShipPathSample samples[kShipPathCapacity];
  int32_t count;             // live samples; at least 1 (the anchor)
  int32_t recorded_end;      // samples count..recorded_end-1 are the future a rewind stepped over
  int32_t checkpoint_count;  // count at the last checkpoint save
};

// One sample {anchor time, lane, lane, 0}.
void play_ship_path_reset(ShipPath* path, float lane);
// Writes at count (over any recorded future) and counts it. A full path first
// drops its oldest half: the first kept sample becomes the anchor at the
// anchor time, and count, recorded_end and checkpoint_count move with it.
void play_ship_path_append(ShipPath* path, const ShipPathSample& sample);
// Steps count back over samples at or after t (never below the anchor) and
// returns the last one left.
ShipPathSample play_ship_path_rewind_to(ShipPath* path, float value);
// Rewinds to t and interpolates toward the following recorded sample; with no
// following sample the last one left holds.
void play_ship_path_sample_at(ShipPath* path, float amount, float* out_position, float* out_velocity);
// Whether the live motion needs new samples: a lane other than the last
// sample's target always; otherwise after 0.05 s since the last sample when
// position or velocity moved.
bool play_ship_path_needs_sample(const ShipPath* path, int32_t lane, float position, float velocity, float x_value,
                                 float rows_per_second);
// The lane the recorded future heads for from position p (r = p rounded):
// scans samples up to now + 0.5 s for a target away from r; -1 when none.
// A position away from r gives floor(p).
int32_t play_ship_path_next_lane(const ShipPath* path, float play, float radius, float now, float rows_per_second);
