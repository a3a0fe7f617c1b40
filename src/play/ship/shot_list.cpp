/*
 * Keeps the lane changes and shots of a ship in two arrays of fixed capacity, so that its motion
 * and fire can be shown again at an earlier time. env_start_ship_shots sizes the arrays, and
 * env_reset_ship_shots then sets the lane and writes the first key. Each update either seeks,
 * settles the ship, or steers and fires, and leaves its time in last_time, from which drawing
 * works out the age of every shot.
 */
#include "play/ship/shot_list.h"

#include <cmath>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "fx/lanes/effect_sets.h"
#include "fx/play_view.h"
#include "play/draw/ship.h"
#include "play/items/lane_item_effects.h"
#include "play/level/input.h"
#include "play/level/player_level.h"
#include "play/song/play.h"

ShipShotList g_ship_shots;

namespace {

constexpr float kShotDelayFollow = 0.1625f;  // the lane sets' delay plus follow time

float far_shot_rows() { return g_play.layout.rows_ahead + kShipShotFarRows; }

float song_rows_per_second() { return g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 0.0f; }

}  // namespace

void env_start_ship_shots(const ShipShotStart& start) {
  ShipShotList& l = g_ship_shots;
  l = ShipShotList{};
  PlayerLevel* first = g_play.levels;
  l.ship.owner = first;
  l.ship.seed = first && first->ship ? first->ship->seed : rand_next(&g_rand_state);
  l.distance = start.distance;
  l.argument = start.argument;
  l.held_fire = start.held_fire;
  const float duration = std::isfinite(start.duration) && start.duration > 0.0f ? start.duration : 0.0f;
  l.capacity = uint32_t(std::ceil(duration * kShipShotsPerSecond));
  // A duration that is negative, zero or not finite ends here with null arrays. Capacity 0 then
  // makes every later key and shot be refused, as it does after a failed allocation.
  if (!l.capacity) return;
  l.keys = static_cast<SteerKey*>(arena_alloc(sizeof(SteerKey) * l.capacity, 4));
  l.shots = static_cast<ShipShot*>(arena_alloc(sizeof(ShipShot) * l.capacity, 4));
  if (!l.keys || !l.shots) l.capacity = 0;
}

void env_reset_ship_shots(int32_t lane) {
  ShipShotList& l = g_ship_shots;
  play_ship_display_init(&l.ship, lane);
  l.shot_count = 0;
  l.shot_seed = rand_next(&g_rand_state);
  l.last_time = 0.0f;
  l.key_count = 0;
  // Key 0 holds the starting lane, so a seek to a time before the first lane change still has a
  // state to start from.
  if (l.capacity) l.keys[l.key_count++] = SteerKey{float(lane), 0.0f, float(lane), kSteerKeyFirstTime};
}

void env_add_steer_key(const ShipLaneChange& key, float t) {
  ShipShotList& l = g_ship_shots;
  if (l.key_count && t - l.keys[l.key_count - 1].time < kSteerKeyMerge) {
    // A change soon after the last key only redirects it: the key keeps its own position, velocity
    // and time, and no slot is used.
    l.keys[l.key_count - 1].target = key.lane;
    return;
  }
  if (l.key_count >= l.capacity) return;  // past the capacity: refused
  l.keys[l.key_count++] = SteerKey{key.position, key.velocity, key.lane, t};
}

bool env_fire_ship_shot(float t, float minimum_interval) {
  ShipShotList& l = g_ship_shots;
  if (l.shot_count && t - l.shots[l.shot_count - 1].time < minimum_interval) return false;
  if (l.shot_count >= l.capacity) return false;  // past the capacity: refused
  const float c = l.ship.steer.position;
  const float r = std::nearbyint(c);
  float lane = r;
  if (std::fabs(r - c) > kShipShotSnap) {
    // The neighbouring lane in the direction the ship is moving.
    lane = std::fmax(std::floor(c), std::fmin(std::ceil(c), float(l.ship.steer.lane)));
  }
  const int32_t whole = lane > 0.0f ? int32_t(lane) : 0;
  float distance = l.distance ? l.distance(l.argument, whole) : -1.0f;
  // Written as a negated test so that NaN, like the -1 used without a callback, also becomes the
  // far distance.
  if (!(distance >= 0.0f)) distance = far_shot_rows();
  l.shots[l.shot_count++] = ShipShot{t, distance, uint32_t(whole)};
  return true;
}

void env_seek_ship_shots(float t) {
  ShipShotList& l = g_ship_shots;
  while (l.shot_count && l.shots[l.shot_count - 1].time > t) --l.shot_count;
  if (!l.key_count) return;
  uint32_t k = l.key_count - 1;
  while (k > 0 && l.keys[k].time > t) --k;
  const SteerKey& key = l.keys[k];
  l.ship.steer.lane = int32_t(key.target);
  // The motion is worked out from the key's state over the time since that key, so the result does
  // not depend on where the ship was before the seek.
  play_ship_display_set_target(&l.ship, key.position, key.velocity, key.target, t - key.time, kSteerKeyFirstTime);
}

void env_update_ship_shots(float t, bool input_disabled, bool seek) {
  ShipShotList& l = g_ship_shots;
  const float dt = t - l.last_time;
  // Stored before any of the returns below, so that the step after a seek is measured from the new
  // time.
  l.last_time = t;
  if (seek) {
    env_seek_ship_shots(t);
    return;
  }
  if (input_disabled || !l.ship.owner) {
    // No one steers: the ship settles on the lane it was sent to.
    LaneSteer& s = l.ship.steer;
    play_ship_display_set_target(&l.ship, s.position, s.velocity, float(s.lane), dt, kSteerKeyFirstTime);
    return;
  }
  ShipLaneChange change{};
  if (play_ship_display_steer(&l.ship, &change, t, dt, 0, kSteerKeyFirstTime)) env_add_steer_key(change, t);
  // The least gap between shots grows with the clock's speed: at 1.5 it is 1.5 times the constant.
  // A speed of zero or less counts as 1.
  const float speed = g_play.clock.speed > 0.0f ? g_play.clock.speed : 1.0f;
  PlayInputState* input = &l.ship.owner->input;
  if (play_poll_fire_press(input))
    env_fire_ship_shot(t, kShipShotPressInterval * speed);
  else if (l.held_fire && play_poll_fire_held(input))
    env_fire_ship_shot(t, kShipShotHeldInterval * speed);
}

uint32_t env_ship_shot_seed(uint32_t index) {
  uint32_t seed = g_ship_shots.shot_seed;
  // The same steps as in env_draw_ship_shots: index 0 is already one step past shot_seed, and
  // index 2 is three steps past it.
  for (uint32_t i = 0; i <= index; ++i) seed = seed * 1664525u + 1013904223u;
  return seed;
}

void env_draw_ship_shot(int32_t lane, float distance, float age_rows, uint32_t seed, const PlayView& view) {
  if (lane < 0 || lane >= int32_t(kLaneCopies)) return;
  const LaneEffectSet& set = g_lane_effect_sets[lane];
  const float rps = song_rows_per_second();
  if (rps <= 0.0f) return;
  // Turns the age back into seconds since firing. At 8 rows per second, a shot fired 0.5 s ago has
  // an age of (0.5 - 0.1625) * 8 = 2.7 rows; 2.7 / 8 is 0.3375, and a set whose delay and follow
  // time add up to 0.1625 gives 0.5 again.
  const float u = age_rows / rps + set.delay + set.follow_time;
  if (!(u > 0.0f && u < set.total_span)) return;
  play_draw_lane_item_effect(u, distance, age_rows, 0, lane, seed, 1.0f, false, -1.0f, 0.0f, g_ship_shots.last_time,
                             view);
}

void env_draw_ship_shots(const PlayView& view) {
  ShipShotList& l = g_ship_shots;
  play_ship_display_draw(&l.ship, l.ship.owner, g_play.clock.now);
  const float rps = song_rows_per_second();
  uint32_t seed = l.shot_seed;
  for (uint32_t i = 0; i < l.shot_count; ++i) {
    // The seed moves on for every shot, drawn or not, so a shot's seed depends only on its index
    // and stays the same when others end.
    seed = seed * 1664525u + 1013904223u;
    const ShipShot& s = l.shots[i];
    env_draw_ship_shot(int32_t(s.lane), s.distance, (l.last_time - s.time - kShotDelayFollow) * rps, seed, view);
  }
}
