/*
 * Moves a player's ship across the lanes and turns the result into a drawing transform. In a
 * level, play_ship_update takes a target lane from input or a forced lane and, while time runs
 * forward, springs towards it and records the motion as path samples. While time runs backwards it
 * reads those samples back instead. When play turns forward again, play_ship_settle_after_rewind
 * picks the lane to carry on with. The display functions use the same spring and transform outside
 * a song, without a path. Level state comes through g_ship_links, whose null entries are skipped.
 */
#include "play/ship/steering.h"

#include <cmath>

#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "play/song/chart.h"
#include "play/draw/layout.h"
#include "play/level/player_level.h"
#include "play/song/play.h"

float g_ship_node_drop = 0.0f;

namespace {

// Far enough in the past that a song time compares as later, and that a recoil age computed from
// it lies beyond the end of the recoil.
constexpr float kShipNoTime = -1e30f;
constexpr float kSteerRate = 45.0f;
constexpr float kGlideRate = 1.0f;
constexpr float kMaxHeading = 0.2617994f;  // 15 degrees

ShipLevelLinks g_ship_links = {};

float ship_rows_per_second() {
  return g_play.level_desc && g_play.level_desc->song ? g_play.level_desc->song->rows_per_second : 1.0f;
}
// At least 1, so that the top lane, count minus one, cannot go negative in the clamps.
int32_t ship_lane_count() { return g_play.layout.lane_count > 0 ? g_play.layout.lane_count : 1; }
bool ship_reversed() { return g_play.went_back() || g_play.reverse_replay(); }
int32_t ship_player(const PlayerLevel* level) {
  if (!level) return 0;
  return g_ship_links.player ? g_ship_links.player(level) : 0;
}

// The ship lies between lanes green and green + 1, and second is where it should end up. It takes
// whichever of the two lies on that side: with green 3, second 6 gives lane 4 and direction 1,
// while second 3 gives lane 3 and direction -1.
void ship_step_toward(LaneSteer* steer, int32_t green, int32_t second) {
  steer->hold = 0;
  if (green < second) {
    steer->lane = green + 1;
    steer->direction = 1;
  } else {
    steer->lane = green;
    steer->direction = -1;
  }
}

void ship_plan_move(LaneSteer* steer, int32_t green, int32_t second, int32_t row, float rows) {
  steer->pending_lane = second;
  steer->pending = 1;
  // The plan lapses after four rows or at the given row, whichever comes first: at 10.5 a row of
  // 13 gives 13, a row of 20 gives 14.5. play_ship_update clears pending at that point.
  steer->pending_until = std::fmin(rows + 4.0f, float(row));
  ship_step_toward(steer, green, second);
}

void steer_reset(LaneSteer* steer, int32_t lane) {
  steer->lane = lane;
  steer->position = float(lane);
  steer->velocity = 0.0f;
  steer->hold = 0;
  steer->pending_lane = 0;
  steer->pending_until = 0.0f;
  steer->pending = 0;
  steer->direction = 0;
  steer->input_state = -1;
  steer->repeat_time = 0.0f;
}

// Live steering; returns the new position and velocity in the ship's steer.
void ship_steer_live(PlayerShip* ship, int32_t lane, float x_value, float dt) {
  LaneSteer& s = ship->steer;
  // Kept from before the step, because the first of the two path samples below describes the state
  // at the previous update.
  const float prev_position = s.position, prev_velocity = s.velocity;
  float position = s.position, velocity = s.velocity;
  bool pushed = false;
  if (ship->owner && g_ship_links.dodge_push) {
    int32_t pushed_lane = lane;
    pushed = g_ship_links.dodge_push(ship->owner, &position, &velocity, &pushed_lane);
    // The push may set the whole lane without driving the ship.
    if (pushed || pushed_lane != lane) lane = s.lane = pushed_lane;
  }
  if (!pushed) {
    // overridden still holds the previous update's result here, so this runs on the first update
    // after a push has ended. It is rewritten further down, after this test.
    if (ship->overridden && ship->owner && g_ship_links.lane_after_dodge) {
      const bool keep = g_play.play_mode == kPlayModeAutoplay ||
                        (g_ship_links.keep_after_dodge && g_ship_links.keep_after_dodge(ship->owner));
      lane = s.lane = g_ship_links.lane_after_dodge(ship->owner, &s, lane, keep);
    }
    // A pushed position skips both the spring and the clamp. The clamp limits the position alone;
    // the velocity keeps the value the spring gave it.
    play_ship_spring(&position, &velocity, float(lane), kSteerRate, dt);
    const float top = float(ship_lane_count() - 1);
    position = position < 0.0f ? 0.0f : position > top ? top : position;
  }
  ship->overridden = pushed;
  // Samples are added in pairs when the path asks for them: the old state at last_time with the
  // new target lane, then the new state at x_value. Together they bracket the step, so that a
  // replay has the change of target at the time it took effect.
  if (play_ship_path_needs_sample(&ship->path, lane, position, velocity, x_value, ship_rows_per_second())) {
    play_ship_path_append(&ship->path, {ship->last_time, float(lane), prev_position, prev_velocity});
    play_ship_path_append(&ship->path, {x_value, float(lane), position, velocity});
  }
  ship->path.recorded_end = ship->path.count;
  s.position = position;
  s.velocity = velocity;
}

}  // namespace

void play_set_ship_level_links(const ShipLevelLinks* links) { g_ship_links = links ? *links : ShipLevelLinks{}; }

// Exact solution for a step of dt, so the result does not depend on how time is cut into frames,
// and dt 0 changes nothing. From rest one lane away, with rate 45 and dt 1/60, e is 0.472 and the
// remaining distance 0.472 * 1.75 = 0.827 lanes, at a speed of about 15.9 lanes per second.
void play_ship_spring(float* position, float* velocity, float target, float rate, float dt) {
  const float d = *position - target;
  const float e = std::exp(-rate * dt);
  const float p = target + e * (d + dt * (rate * d + *velocity));
  *velocity = e * (rate * d + *velocity) - rate * (p - target);
  *position = p;
}

void play_ship_start(PlayerLevel* level, PlayerShip* ship) {
  ship->owner = level;
  ship->transform = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  ship->seed = rand_next(&g_rand_state);
  ship->forced_lane = -1;
}

// Owner, transform and seed are left as play_ship_start set them, so a ship can be reset without
// being started again.
void play_ship_reset(PlayerShip* ship, int32_t lane) {
  steer_reset(&ship->steer, lane);
  ship->fade = ship->fade_glow = ship->glow = 1.0f;
  ship->last_time = 0.0f;
  ship->input_from = kShipNoTime;
  play_ship_path_reset(&ship->path, float(lane));
  ship->swirl = {0.0f, 0.0f, 0.0f, kSwirlResting};
  ship->forced_lane = -1;
  ship->replaying = 0;
  ship->overridden = 0;
}

// The level moves by 2.5 per second, so a full rise or fall takes 0.4 s. Letting go halfway falls
// from the level reached, and rewinding again during the fall rises from there with the same angle
// and a running timer. A new angle is drawn when the swirl starts from rest.
void play_ship_update_swirl(PlayerShip* ship, bool rewinding, float frame_step) {
  RewindSwirl& w = ship->swirl;
  if (rewinding) {
    if (w.state == kSwirlResting) {
      w.timer = 0.0f;
      w.level = 0.0f;
      w.angle = float(rand_next(&g_rand_state)) * (kMathTwoPi / 4294967296.0f) - kMathPi;
      w.state = kSwirlRising;
    } else if (w.state == kSwirlFalling) {
      w.state = kSwirlRising;
    }
  } else if (w.state == kSwirlRising) {
    w.state = kSwirlFalling;
  }
  if (w.state == kSwirlRising) {
    w.timer += frame_step;
    w.level = std::fmin(1.0f, w.level + 2.5f * frame_step);
  } else if (w.state == kSwirlFalling) {
    w.timer += frame_step;
    w.level -= 2.5f * frame_step;
    if (w.level <= 0.0f) {
      w.level = 0.0f;
      w.state = kSwirlResting;
    }
  }
}

ShipRecoil play_ship_recoil(int32_t table, float seconds) {
  struct Row {
    float duration, a1, k1, a2, k2;
  };
  static constexpr Row kRows[2] = {{0.12f, 10.0f, 25.0f, 1.7453293f, 1.7453293f},
                                   {0.08f, 8.0f, 25.0f, 1.2217305f, 1.7453293f}};
  const Row& r = kRows[table == kRecoilTick ? 1 : 0];
  // Written as a negated comparison so that NaN also gives no recoil. Negative ages occur when
  // time has run back to before the catch or tick.
  if (!(seconds < r.duration) || seconds < 0.0f) return {0.0f, 0.0f};
  // Both terms have the shape t * exp(-k * t), which starts at 0 and peaks at t = 1 / k. For a
  // catch the push back is greatest at 0.04 s, 10 * 0.04 * exp(-1) = 0.147 rows, while the angle
  // is still growing when the duration cuts it off.
  return {r.a1 * seconds * std::exp(-r.k1 * seconds), r.a2 * seconds * std::exp(-r.k2 * seconds)};
}

float play_row_spacing() {
  const float aspect = g_play_view.display_width / g_play_view.display_height;
  const int32_t players = g_play.player_count >= 2 ? 2 : 1;
  const float span = g_play.layout.rows_ahead + g_play.layout.rows_behind + 4.0f;
  // Two players shrink the spacing to three quarters. On a 16:9 display with a span of 16 this
  // gives 1.0125 for one player and 0.759 for two.
  return aspect * (1.0f + (0.75f - 1.0f) * float(players - 1)) / span * 9.1125f;
}

void play_ship_transform(int32_t player, float position, float value, float recoil_rows, float recoil_angle, Mat34* out) {
  const Vec4 p = play_row_lane_to_screen(player, -2.0f - recoil_rows, -2.0f - recoil_rows, position, position);
  float heading = value * -0.075f;
  // The limit of 15 degrees is reached at a value of about 3.5 in either direction.
  heading = heading < -kMaxHeading ? -kMaxHeading : heading > kMaxHeading ? kMaxHeading : heading;
  // The recoil angle replaces the heading instead of adding to it, and does so once it is at least
  // as large as the heading's size.
  const float angle = recoil_angle >= std::fabs(heading) ? recoil_angle : heading;
  mat34_from_direction({std::cos(angle), std::sin(angle), 0.0f, 0.0f}, out);
  const float k = play_row_spacing();
  for (Vec4& row : out->r) {
    row.x *= k;
    row.y *= k;
    row.z *= k;
  }
  // Done after the scaling, so that the drop follows the ship's turned second axis and grows with
  // the row spacing.
  out->r[0].w = p.x + g_ship_node_drop * out->r[0].y;
  out->r[1].w = p.y + g_ship_node_drop * out->r[1].y;
  out->r[2].w = 0.0f + g_ship_node_drop * out->r[2].y;
}

float play_ship_update(PlayerShip* ship, const LevelDescriptor* level, SongPosition now, bool no_input) {
  const float x = now.rows;
  const float step = g_play.clock.frame_dt;
  const bool rewinding = ship->owner && g_ship_links.rewinding && g_ship_links.rewinding(ship->owner);
  const float d = step * 2.5f;
  ship->fade = rewinding ? std::fmax(0.0f, ship->fade - d) : std::fmin(1.0f, ship->fade + d);
  const float tint = ship->owner && g_ship_links.power_tint ? g_ship_links.power_tint(ship->owner) : 0.0f;
  ship->glow = 1.0f + 0.20000005f * tint;
  ship->fade_glow = ship->fade * ship->glow;
  play_ship_update_swirl(ship, rewinding, step);

  const Chart* chart = level ? level->chart : nullptr;
  const int32_t row_count = chart ? chart->row_count : 0;
  LaneSteer& s = ship->steer;
  // Input is taken until two rows past the chart. An expired plan is dropped before the poll, so
  // that the poll does not act on it.
  if (!no_input && ship->input_from <= x && x < float(row_count) + 2.0f) {
    if (s.pending && x >= s.pending_until) s.pending = 0;
    if (ship->owner && g_ship_links.poll_lane) g_ship_links.poll_lane(ship->owner, &s, x);
  }
  int32_t lane = s.lane;
  // A forced lane serves one update and is then cleared. With hold set it steers this update while
  // the stored lane stays as it was.
  if (ship->forced_lane != -1) {
    lane = ship->forced_lane;
    if (!s.hold) s.lane = lane;
    ship->forced_lane = -1;
  }

  const float rps = level && level->song ? level->song->rows_per_second : ship_rows_per_second();
  const float spr = rps > 0.0f ? 1.0f / rps : 0.0f;
  // Rows are turned into seconds: a quarter row at 10 rows per second is 0.025 s. With a rate of 0
  // or less dt is 0 and the spring stands still.
  const float dt = (x - ship->last_time) * spr;
  const bool reversed = ship_reversed();
  const float end = float(row_count) + 4.0f;
  if (x >= end) {
    // After the song: a glide to the centre, replayed from the sample at its start.
    const float centre = float(ship_lane_count() - 1) * 0.5f;
    // last_time is still that of the previous update, so the starting sample is added on the
    // update that crosses the end and not on later ones.
    if (!reversed && end > ship->last_time) {
      play_ship_path_append(&ship->path, {end, centre, s.position, s.velocity});
      ship->path.recorded_end = ship->path.count;
    }
    // The small margin makes sure that the sample at the end itself is found. The glide is
    // computed from it over the whole time since the end, so a given time gives the same position
    // whichever way it was reached.
    const ShipPathSample from = play_ship_path_rewind_to(&ship->path, end + 0.01f);
    float position = from.position, velocity = from.velocity;
    play_ship_spring(&position, &velocity, centre, kGlideRate, (x - end) * spr);
    s.position = position;
    s.velocity = velocity;
  } else {
    if (uint8_t(reversed) != ship->replaying) {
      // A rewind needs a sample at the turning point, since recording may have skipped the latest
      // frames. A reverse replay starts without one.
      if (reversed && !g_play.reverse_replay()) {
        play_ship_path_append(&ship->path, {x, float(lane), s.position, s.velocity});
        ship->path.recorded_end = ship->path.count;
      }
      ship->replaying = reversed;
    }
    if (reversed) {
      float position, velocity;
      play_ship_path_sample_at(&ship->path, x, &position, &velocity);
      s.position = position;
      s.velocity = velocity;
    } else {
      ship_steer_live(ship, lane, x, dt);
    }
  }

  ShipRecoil recoil = {0.0f, 0.0f};
  if (ship->owner) {
    const float a = g_ship_links.last_catch_time ? g_ship_links.last_catch_time(ship->owner, now) : kShipNoTime;
    const float b = g_ship_links.last_tick_time ? g_ship_links.last_tick_time(ship->owner) : kShipNoTime;
    // The later of the two decides, and a tie counts as a catch. A catch half a row ago at 10 rows
    // per second is 0.05 s old and pushes the ship back by about 0.143 rows.
    const float latest = std::fmax(a, b);
    recoil = play_ship_recoil(a >= b ? kRecoilCatch : kRecoilTick, (x - latest) * spr);
  }
  play_ship_transform(ship_player(ship->owner), s.position, -s.velocity, recoil.rows, recoil.angle, &ship->transform);
  // Has to come last: the step length, the path samples and the test for the end of the song all
  // use the previous value.
  ship->last_time = x;
  return s.position;
}

Vec4 play_ship_screen_position(const PlayerShip* ship) {
  return play_row_lane_to_screen(ship_player(ship->owner), -2.0f, -2.0f, ship->steer.position, ship->steer.position);
}

int32_t play_ship_current_lane(const PlayerShip* ship) {
  const int32_t r = int32_t(std::lround(ship->steer.position));
  // With lane 2 steered, position 3.05 still counts as lane 2, and position 3.2 counts as lane 3.
  if (r != ship->steer.lane && std::fabs(ship->steer.position - float(ship->steer.lane)) > 1.1f) return r;
  return ship->steer.lane;
}

void play_ship_save_checkpoint(PlayerShip* ship) {
  const float row = g_play.replay.reverse_start * ship_rows_per_second() + 1.0f;
  // reverse_start is in seconds, hence the conversion to rows. The ship's own position stands in
  // as the target lane of this sample.
  play_ship_path_append(&ship->path, {row, ship->steer.position, ship->steer.position, ship->steer.velocity});
  ship->path.checkpoint_count = ship->path.recorded_end = ship->path.count;
}

void play_ship_restore_checkpoint(PlayerShip* ship) {
  ShipPath& path = ship->path;
  // Drops what was recorded after the checkpoint but keeps at least one sample, because the last
  // one is read right below.
  path.count = path.checkpoint_count < 1 ? 1 : path.checkpoint_count;
  ship->steer.position = path.samples[path.count - 1].position;
  ship->steer.velocity = path.samples[path.count - 1].velocity;
}

// At or beyond an outer lane the ship takes that lane. Between lanes it chooses g or g + 1, trying
// in turn the planner's lane, the planner's free lanes and the next chart event. If the path names
// no lane, or nothing else decides, it takes the nearest one.
void play_ship_settle_after_rewind(PlayerShip* ship, SongPosition now) {
  LaneSteer& s = ship->steer;
  s.pending = 0;
  ship->overridden = 0;
  const float p = s.position;
  const int32_t top = ship_lane_count() - 1;
  if (p <= 0.0f || p >= float(top)) {
    s.lane = p <= 0.0f ? 0 : top;
    s.hold = 0;
    return;
  }
  const int32_t r = int32_t(std::lround(p));
  const int32_t g = play_ship_path_next_lane(&ship->path, p, float(r), now.rows, ship_rows_per_second());
  if (g == -1) {
    s.lane = r;
    s.hold = 0;
    return;
  }
  // The scan starts at the first row at or after the time, and never before
  // row 0: with a large latency option the time is still negative here.
  const float rows = now.rows;
  const int32_t o = rows > 0.0f ? int32_t(std::ceil(rows)) : 0;
  int32_t i = -1, ev_lane = -1;
  for (int32_t row = o; row < g_chart.row_count; ++row) {
    const ChartWord w = g_chart.words[row];
    if ((w >> 18) & 63u) {
      i = row;
      ev_lane = int32_t(chart_event_param(w));
      break;
    }
  }
  // Without an event i stays -1, which makes this false; ev_lane is -1 too, and the branches below
  // test for that.
  const bool far = i - o > 4;
  PlayerLevel* level = ship->owner;
  const int32_t q = level && g_ship_links.planner_lane ? g_ship_links.planner_lane(level, o) : -1;
  if (g == q) {
    // An event in this same lane within four rows is worth a plan that lasts until its row.
    // Otherwise the lane is simply taken.
    if (g != ev_lane || far) {
      s.lane = g;
      s.hold = 0;
      s.direction = -1;
    } else {
      ship_plan_move(&s, g, g, i, rows);
    }
    return;
  }
  const int32_t c = g + 1;
  if (q == c) {
    if (ev_lane != c || far) {
      s.lane = c;
      s.hold = 0;
      s.direction = 1;
    } else {
      ship_plan_move(&s, g, c, i, rows);
    }
    return;
  }
  const uint32_t m = level && g_ship_links.planner_free_lanes ? g_ship_links.planner_free_lanes(level, g, o) : 0;
  // For example 0x00240069 gives row 105 and mask 0x24, which is lanes 2 and 5.
  const int32_t t = int32_t(m & 0xffffu);
  const uint32_t mask = (m >> 16) & 0xffu;
  int32_t b;
  if (t < i && mask) {
    // A mask with one bit set leaves a single free lane. If the blocking row is at most four rows
    // off, the move there is planned; otherwise the ship just steps towards it.
    if ((mask & (mask - 1)) == 0) {
      b = __builtin_ctz(mask);
      if (t - o <= 4) {
        ship_plan_move(&s, g, b, t, rows);
        return;
      }
    } else {
      b = -1;
      int32_t best = 1 << 30;
      for (int32_t l = 0; l < 8; ++l) {
        if (!(mask >> l & 1u)) continue;
        const int32_t dist = l > r ? l - r : r - l;
        // A strict comparison, so of two equally near lanes the lower one wins. With the ship
        // nearest to lane 3, lanes 2 and 5 give 2.
        if (dist < best) best = dist, b = l;
      }
    }
  } else {
    if (ev_lane < 0) {
      s.lane = r;
      s.hold = 0;
      return;
    }
    if (!far) {
      ship_plan_move(&s, g, ev_lane, i, rows);
      return;
    }
    b = ev_lane;
  }
  // b may be several lanes away; the ship takes the neighbouring lane on that side and has no plan
  // pending.
  ship_step_toward(&s, g, b);
}

void play_init_ship_motion(LevelSway* sway) {
  // Larger than a phase can be, so the first update within the first 0.75 rows of a beat picks
  // directions.
  sway->beat_phase = 1e30f;
  sway->prev_world_valid = 0;
  play_pick_sway_directions(sway);
}

void play_update_level_sway(LevelSway* sway, SongPosition now, bool reversed) {
  const SongInfo* song = g_play.level_desc ? g_play.level_desc->song : nullptr;
  const float per_beat = song && song->rows_per_beat > 0.0f ? song->rows_per_beat : 1.0f;
  const float rps = song ? song->rows_per_second : 0.0f;
  float phase = std::fmod(now.rows + rps * g_play.options.display_offset, per_beat);
  if (phase < 0.0f) phase += per_beat;
  // New directions are picked once per beat. Going forward, the phase has to have dropped, as from
  // 3.9 to 0.1 with 4 rows per beat. In reverse it has to cross 0.75 downwards, as from 0.8 to
  // 0.7, which is the far edge of the same window.
  if (phase < 0.75f && ((!reversed && phase < sway->beat_phase) || (reversed && sway->beat_phase >= 0.75f)))
    play_pick_sway_directions(sway);
  sway->beat_phase = phase;
}

void play_pick_sway_directions(LevelSway* sway) {
  Vec4 pair;
  rand_pair_from_index(rand_next(&g_rand_state), &pair);
  const Vec4 words = rand_minstd4(pair);
  const float a0 = words.x * (kMathTwoPi / 2147483648.0f) - kMathPi;
  const float a1 = words.y * (kMathTwoPi / 2147483648.0f) - kMathPi;
  sway->sway_sin[0] = std::sin(a0);
  sway->sway_sin[1] = std::sin(a1);
  sway->sway_cos[0] = std::cos(a0);
  sway->sway_cos[1] = std::cos(a1);
}

void play_ship_display_init(ShipDisplay* display, int32_t lane) {
  steer_reset(&display->steer, lane);
  display->transform = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  display->skip_flash = 0;
}

// The starting state comes in as arguments instead of from the steer, so a stored state and the
// time since it place the ship in one step.
void play_ship_display_set_target(ShipDisplay* display, float position, float velocity, float target, float dt,
                                  float tap_age) {
  play_ship_spring(&position, &velocity, target, kSteerRate, dt);
  const float top = float(ship_lane_count() - 1);
  position = position < 0.0f ? 0.0f : position > top ? top : position;
  const ShipRecoil recoil = display->owner ? play_ship_recoil(kRecoilCatch, tap_age) : ShipRecoil{0.0f, 0.0f};
  play_ship_transform(ship_player(display->owner), position, velocity, recoil.rows, recoil.angle, &display->transform);
  display->steer.position = position;
  display->steer.velocity = velocity;
}

bool play_ship_display_steer(ShipDisplay* display, ShipLaneChange* out_change, float time, float dt,
                             uint32_t steer_value, float tap_age) {
  LaneSteer& s = display->steer;
  bool changed = false;
  float target;
  // A low byte of zero means that the lane input steers. Otherwise the value is itself the target
  // lane, the stored lane is untouched and no change is reported.
  if ((steer_value & 0xffu) == 0) {
    const int32_t before = s.lane;
    if (display->owner && g_ship_links.poll_lane) g_ship_links.poll_lane(display->owner, &s, time);
    // Reported before the spring runs, so the change holds the state the move starts from together
    // with its new lane. out_change is left unwritten when the result is false.
    if (s.lane != before) {
      *out_change = {s.position, s.velocity, float(s.lane), time};
      changed = true;
    }
    target = float(s.lane);
  } else {
    target = float(int32_t(steer_value));
  }
  play_ship_display_set_target(display, s.position, s.velocity, target, dt, tap_age);
  return changed;
}
