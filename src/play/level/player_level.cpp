/*
 * Carries one player's level through a song: start builds its parts, largely from the arena, reset
 * brings them back to a fresh play, update advances them frame by frame, draw shows them and stop
 * retires them. In update the ship moves first, and its lane and position then feed the stage, the
 * notes and the spans, while one fire press is handed down from part to part. The ship reaches
 * back into its level through kShipLinks. Checkpoints save and restore the parts for a return to
 * an earlier point, and the HUD is fed separately through update_hud.
 */
#include "play/level/player_level.h"

#include "play/song/challenges.h"
#include "play/scoring/power_windows.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/scalar.h"
#include "core/math/random.h"
#include "play/song/chart.h"
#include "play/items/dodge_items.h"
#include "play/scoring/fuel_warning.h"
#include "play/draw/hud_hooks.h"
#include "play/items/lane_item_effects.h"
#include "play/draw/layout.h"
#include "play/draw/note_track.h"
#include "play/items/pickups.h"
#include "play/draw/texts.h"
#include "play/scoring/power_tint_state.h"
#include "play/level/seams.h"
#include "play/draw/ship.h"
#include "play/notes/span_list.h"
#include "play/notes/tap_spans.h"
#include "play/level/stand_ins.h"
#include "play/draw/score_popups.h"
#include "play/ship/steering.h"
#include "play/song/play.h"
#include "play/song/result.h"
#include "play/level/stage_interface.h"
#include "play/notes/timeline.h"
#include "play/planner/planner.h"

namespace {

// Draw divides the fade value by 32768, so this is a factor of 1.0.
constexpr uint16_t kFadeShown = 0x8000;
constexpr uint16_t kFadeStep = 0x0800;  // 16 frames from hidden to shown

float level_rows_per_second(const LevelDescriptor* descriptor) {
  return descriptor && descriptor->song && descriptor->song->rows_per_second > 0.0f ? descriptor->song->rows_per_second : 1.0f;
}
float level_rows_per_beat() {
  const LevelDescriptor* d = g_play.level_desc;
  return d && d->song && d->song->rows_per_beat > 0.0f ? d->song->rows_per_beat : 4.0f;
}

// What the ship reads of its level. Ticks wait for their part and stay
// unset.
bool level_ship_rewinding(const PlayerLevel* level) { return level->rewind_flags & kRewindActive; }
float level_ship_last_catch(const PlayerLevel* level, SongPosition now) {
  return play_latest_catch_time(&level->notes, now.rows, play_judge_window_rows());
}
// Copies the ship's steering into the poll's types and the result back. The state starts without a
// hold (direction 0, lane -1), so no step is absorbed here. input_state keeps the repeat marker
// between frames: the cast to int8_t turns 255 into -1, and the cast to uint8_t on the next call
// restores it. The lane is taken from the state and not from the byte, which is 255 when a fret
// controller has no fret held.
void level_ship_poll_lane(PlayerLevel* level, LaneSteer* steer, float) {
  LaneState state = {steer->lane, 0, 0, -1};
  LaneRepeat repeat = {uint8_t(steer->input_state), steer->repeat_time};
  uint8_t lane = uint8_t(steer->lane);
  play_poll_lane(&level->input, &lane, &state, &repeat);
  steer->lane = state.lane;
  // The planner's lane is held for one update in autoplay.
  if (g_play.play_mode == kPlayModeAutoplay) steer->hold = 1;
  steer->input_state = int8_t(repeat.marker);
  steer->repeat_time = repeat.timer;
}
int32_t level_ship_player(const PlayerLevel* level) { return level->player; }
int32_t level_ship_planner_lane(PlayerLevel*, int32_t row) { return plan_lane_at_index(&g_lane_planner, row); }
uint32_t level_ship_planner_free_lanes(PlayerLevel*, int32_t lane, int32_t row) {
  return plan_free_lanes(&g_lane_planner, lane, row);
}
// A controller with the tilt and rewind axes keeps the lane it was pushed to.
bool level_ship_keep_after_dodge(const PlayerLevel* level) { return g_play_actions->has_axes(level->player); }
// The ship glows with the active power window's ramped strength.
float level_ship_power_tint(const PlayerLevel*) { return play_power_tint(); }
bool level_ship_dodge_push(PlayerLevel* level, float* position, float* velocity, int32_t* lane) {
  if (!level->ship) return false;
  // Remembered because a -1 left in the lane by play_steer_dodge is replaced with the caller's own
  // lane.
  const int32_t given = *lane;
  const bool drives = play_steer_dodge(level, &level->ship->steer, position, velocity, lane);
  if (*lane == -1) *lane = given;
  return drives;
}
int32_t level_ship_lane_after_dodge(PlayerLevel* level, const LaneSteer*, int32_t lane, bool keep) {
  return level->ship ? play_lane_after_dodge(&level->ship->steer, lane, keep) : lane;
}
constexpr ShipLevelLinks kShipLinks = {level_ship_rewinding,        level_ship_power_tint, level_ship_last_catch,
                                       play_level_latest_tick,      level_ship_poll_lane,  level_ship_dodge_push,
                                       level_ship_lane_after_dodge, level_ship_planner_lane, level_ship_planner_free_lanes,
                                       level_ship_keep_after_dodge,
                                       level_ship_player};

}  // namespace

// Gives each level six random motions. Each motion takes the next word of g_rand_state, so the
// order of these loops decides which motion gets which word; reordering them changes the sway that
// a given seed produces.
void play_init_level_modifiers(PlayerLevel* levels, int32_t count) {
  // The level's sway: three turns about the lane axis, then three drifts;
  // each drawn from its own word of the global generator, rates per row.
  static constexpr ScalarMotionRange kTurns[3] = {{0.05235988f, 0.08726646f, 0.7853982f, kMathHalfPi},
                                                  {0.05235988f, 0.08726646f, 0.7853982f, kMathHalfPi},
                                                  {0.01745329f, 0.05235988f, kMathPi, kMathTwoPi}};
  static constexpr VectorMotionRange kDrifts[3] = {{{1, 0, 0}, 0.5f, 0.5f, kMathPi, kMathHalfPi},
                                                   {{0, 1, 0}, 0.1f, 0.1f, 5.2359877f, 6.981317f},
                                                   {{0, 0, 1}, 0.05f, 0.05f, 5.2359877f, 6.981317f}};
  const float rps = level_rows_per_second(g_play.level_desc);
  for (int32_t i = 0; i < count; ++i) {
    PlayerLevel& l = levels[i];
    l.modifiers = {};
    l.modifiers.fade_start = -1e30f;
    l.modifiers.fade_duration = 0.0f;
    for (int k = 0; k < 3; ++k) {
      fx_rand_scalar_motion(rand_next(&g_rand_state), kTurns[k], &l.rotations[k], rps);
      // The stack holds pointers into this level's own rotations and offsets, so a level copied or
      // moved after this would still refer to the old object.
      l.modifiers.items[l.modifiers.count++] = &l.rotations[k].base;
    }
    for (int k = 0; k < 3; ++k) {
      fx_rand_vector_motion(rand_next(&g_rand_state), kDrifts[k], &l.offsets[k], rps);
      l.modifiers.items[l.modifiers.count++] = &l.offsets[k].base;
    }
    // Until start sets the flag again, update, draw and reset return at once.
    l.level_flags &= uint8_t(~kLevelStarted);
  }
}

uint32_t play_type() { return play_modifier_nibble(g_play.play_modifiers, 0); }

Mat34 PlayerLevel::transform_at(float time, const Mat34& base) const {
  Mat34 out;
  mat34_mul(play_eval_transform_stack(time, &modifiers), base, &out);
  return out;
}

void PlayerLevel::start(int32_t player_index, const LevelDescriptor* desc) {
  level_flags |= kLevelStarted;
  player = uint8_t(player_index);
  const int32_t note_count = chart_count_judged_notes(&g_chart);
  // Room for two offsets per judged note: 300 notes give 600. The chart has to be loaded by now,
  // as it also sizes the note array.
  timing.capacity = 2 * note_count;
  timing.count = 0;
  timing.offsets = timing.capacity > 0 ? static_cast<float*>(arena_alloc(sizeof(float) * size_t(timing.capacity), 16))
                                       : nullptr;
  seconds_per_row = 1.0f / level_rows_per_second(desc);
  tone = TimedTone{};
  play_clear_timed_tone(&tone, this);
  play_set_ship_level_links(&kShipLinks);
  ship = static_cast<PlayerShip*>(arena_alloc(sizeof(PlayerShip), 16));
  *ship = PlayerShip{};
  play_ship_start(this, ship);
  play_start_hit_markers(&markers, this, level_rows_per_second(desc));
  play_start_score_popups(this);
  notes.owner = this;
  notes.count = note_count;
  notes.items = note_count > 0 ? static_cast<JudgedNote*>(arena_alloc(sizeof(JudgedNote) * size_t(note_count), 16))
                               : nullptr;
  // Every stage kind judges the chart's class-1 rows; the kind's build may
  // add to the notes (extents, pickups) afterwards.
  play_fill_judged_notes_from_chart(&notes);
  play_start_note_track(&note_track, this);
  pickups = static_cast<PickupState*>(arena_alloc(sizeof(PickupState), 16));
  if (pickups) play_init_pickups(this, pickups);
  bad_shots.count = 0;
  bad_shots.owner = this;
  skill = g_play.challenge ? g_play.challenge->def->skill : play_current_skill();
  play_reset_input(&input, player_index);
  // Taken from the arena, built and reset by the stage layer; a kind outside
  // 0-3 gets the empty stage, and no stage at all while none is installed.
  tap_spans = play_start_tap_span_list(this);
  span_list = play_start_span_list(this);
  // The cue set opens before the stage is built and is finished after it, so cues pushed during
  // the build are in the list when play_finish_cues rebuilds it.
  play_start_cues(this, desc);
  // Cleared ahead of play_create_stage; done later, it would wipe the build's link.
  dodge_items = nullptr;  // the stage kind's build links its list
  stage = play_create_stage(this, desc);
  play_finish_cues(this);
  last_catch_time = fuel_safe_until = kNoTime;
  checkpoint_word0 = checkpoint_word1 = 0;
  // The hooks are one global set, so player 0 alone drives them.
  if (player == 0 && g_play_hud_hooks.start) g_play_hud_hooks.start();
}

void PlayerLevel::reset() {
  if (!started()) return;
  play_reset_input(&input, player);
  if (stage) stage->ops->reset(stage);
  play_reset_tap_spans(this);
  play_reset_event_lists(this);
  play_reset_judged_notes(&notes);
  play_reset_note_track(this);
  play_reset_cues(this);
  play_reset_hit_markers(&markers);
  if (popups) popups->count = 0;
  bad_shots.count = 0;
  checkpoint_word0 = 0;
  play_reset_pickups(this);
  timing.count = 0;
  play_clear_timed_tone(&tone, this);
  fade_state = 0;
  fade_value = kFadeShown;
  last_catch_time = kNoTime;
  rewind_flags &= uint8_t(~(kRewindActive | kRewindBlocked | kRewindBlink));
  fuel_safe_until = streak_message_until = settled_until = kNoTime;
  hud_colour = 0;
  stats.pickup_effect = nullptr;
  rewind_block = 0;
  rewind_accum = 0.0f;
  charges = kRewindCharges;
  rewind_end_frame = 0;
  const uint64_t word = g_play.play_modifiers;
  // Only the started bit survives; the others are worked out again from the modifier word, so none
  // lingers from the play before.
  uint8_t f = level_flags & kLevelStarted;
  if (play_modifier_nibble(word, 1) == 1) f |= kLevelNibble1;
  if (play_modifier_nibble(word, 2) == 1) f |= kLevelNibble2;
  const uint32_t type = play_modifier_nibble(word, 0);
  if (type == 1 || type == 2) f |= kLevelRewindMode;
  if (play_modifier_nibble(word, 4) != 0) f |= kLevelNoFuelLoss;
  level_flags = f;
  // 0 selects the default capacity of 20; another value is used as it is.
  const uint32_t capacity = play_modifier_nibble(word, 13);
  score_reset_stats(&stats, uint8_t(capacity ? capacity : 20));
  last_streak_shown = 0;
  play_init_ship_motion(&sway);
  // The middle lane, rounded up in index for even counts: 5 lanes and 4 lanes both give 2, and a
  // chart without lanes gives 0.
  const int32_t lane = (g_chart.lane_count > 0 ? g_chart.lane_count : 1) / 2;
  ship_lane = lane;
  ship_lane_position = float(lane);
  if (ship) play_ship_reset(ship, lane);
  checkpoint_word1 = 0;
  if (player == 0 && g_play_hud_hooks.reset) g_play_hud_hooks.reset(word);
}

// Forwards, the mark only grows and the stage hears of each advance once. After a step back the
// mark drops to `time` without a call to the stage, so the same rows are settled again on the way
// forward: settled to 40 and taken back to 32, the next update at 33 calls the stage with 33.
void PlayerLevel::settle_until(float time) {
  if (g_play.went_back()) {
    settled_until = time;
    return;
  }
  if (time > settled_until) {
    settled_until = time;
    if (stage) stage->ops->settle_until(stage, time);
  }
}

void PlayerLevel::update(const LevelDescriptor* desc, SongPosition now, bool backwards, bool went_back) {
  if (!started()) return;
  const float rows = now.rows;
  // State 2 fades in and ends in 0 (shown); state 3 fades out and ends in 1 (hidden). The limits
  // are applied in int32_t before the value is narrowed: 1024 - 2048 becomes 0, where uint16_t
  // alone would wrap round to a large value.
  if (fade_state == 2) {
    fade_value = uint16_t(std::min<int32_t>(kFadeShown, fade_value + kFadeStep));
    if (fade_value == kFadeShown) fade_state = 0;
  } else if (fade_state == 3) {
    fade_value = uint16_t(std::max<int32_t>(0, fade_value - kFadeStep));
    if (fade_value == 0) fade_state = 1;
  }
  // Comes before the pause return below, so rewind and tilt input stay current while the pause
  // overlay shows; cues, ship and notes wait.
  play_update_tilt_gesture(&input);
  // Before anything else the level redraws its sway directions on each beat.
  play_update_level_sway(&sway, now, backwards);
  if (play_pause_overlay_shown()) return;
  play_update_cues(this, rows, went_back);
  // No lane input while time runs backwards: the ship replays its path.
  ship_lane_position = play_ship_update(ship, desc, now, backwards);
  ship_lane = ship->steer.lane;
  stats.pickup_effect = play_current_pickup_effect(this);
  // Counts updates: a block of 1 blocks during this one and is lifted in the next.
  if (rewind_block > 0) {
    --rewind_block;
    rewind_flags |= kRewindBlocked;
  } else {
    rewind_flags &= uint8_t(~kRewindBlocked);
  }
  bool press = false, held = false;
  // Fire is ignored while time runs back and before the ship's input_from row. The press poll must
  // come first: the held poll overwrites fire_latch, and an autoplay press is recognised only
  // while that latch is still 0.
  if (!backwards && ship->input_from <= rows) {
    press = play_poll_fire_press(&input);
    held = play_poll_fire_held(&input);
  }
  if (went_back) last_catch_time = kNoTime;
  if (rewind_flags & kRewindActive) update_rewind_charges();
  settle_until(rows);
  if (stage)
    stage->ops->update(stage, desc, rows, ship_lane_position, ship_lane, went_back || g_play.reverse_replay());
  // Each call returns the press that the next one receives, so this order is the priority for a
  // single shot: judged notes, tap spans, note track, and last the bad shots, which get whatever
  // is left. `held` stays outside the chain and goes to the note track alone.
  press = play_update_judged_notes(&notes, desc, now, ship_lane_position, ship_lane, press, went_back);
  press = play_update_tap_spans(this, rows, ship_lane_position, ship_lane, press, went_back);
  press = play_update_note_track(this, rows, ship_lane_position, ship_lane, held, press, backwards || went_back);
  play_update_event_lists(this, rows);
  play_update_bad_shots(&bad_shots, now, ship_lane_position, went_back, press);
  play_update_hit_markers(&markers, rows, g_play.clock.prev_rows, went_back);
  play_update_popups(this);
  play_update_timed_tone(this);
}

void PlayerLevel::draw(uint32_t layer, SongPosition now) {
  if (!started()) return;
  if (stage) stage->ops->draw(stage, layer, g_play.level_desc);
  play_ship_draw(this, layer, now);
  if (span_list) play_draw_spans(span_list, now.rows);
  if (tap_spans) {
    // Turns the beat offset from seconds into rows: at 8 rows per second an offset of 0.05 moves
    // the spans by 0.4 rows.
    const float rps = g_play.clock.seconds_per_row > 0.0f ? 1.0f / g_play.clock.seconds_per_row : 1.0f;
    play_draw_tap_spans(tap_spans, player, now.rows + rps * g_play.options.beat_offset, rps);
  }
  play_draw_judged_notes(&notes, player, float(fade_value) / 32768.0f, now);
  play_draw_note_track(&note_track, kNoteTrackLayer);
  play_write_fuel_warning(this, now.rows);
  play_draw_timed_tone(&tone, player, ship_lane_position, play_display_row(now).x, level_rows_per_beat(),
                       level_rows_per_second(g_play.level_desc));
  if (!(g_play.clock_bits & kClockReverseReplay) && pickups) {
    play_draw_pickup_messages(&pickups->messages, pickups->panel_seed, now.rows);
    play_draw_pickup_messages(&pickups->harm_messages, pickups->panel_seed, now.rows);
  }
  if (popups) play_draw_score_popups(popups, play_display_row(now).x);
  if (player == 0 && g_play_hud_hooks.draw) g_play_hud_hooks.draw();
  if (play_timeline_display_on() && !(g_play.clock_bits & kClockReverseReplay))
    draw_timeline(float(fade_value) / 32768.0f, now);
}

void PlayerLevel::stop() {
  level_flags &= uint8_t(~kLevelStarted);
  if (player == 0 && g_play_hud_hooks.stop) g_play_hud_hooks.stop();
  if (stage) stage->ops->retire_actors(stage);
  play_stop_judged_notes(&notes);
  play_stop_hit_markers(&markers);
  play_clear_timed_tone(&tone, this);
}

void PlayerLevel::skip_to(float rows) {
  play_skip_judged_notes(&notes, rows);
  play_skip_note_track(this, rows);
  play_skip_tap_spans_to(this, rows);
  if (stage) stage->ops->skip_to(stage, rows);
}

// Cues and hit markers are saved as counts, and a restore cuts the marker list back to its old
// length: 12 saved and 15 now drops the last 3. Without `full` the judged notes keep their earlier
// save; restore_checkpoint restores them either way, so a full save has to come first.
void PlayerLevel::save_checkpoint(bool full) {
  saved_cue_count = snd_cue_set_checkpoint(&cues);
  saved_marker_count = markers.count;
  if (ship) play_ship_save_checkpoint(ship);
  if (full) play_save_judged_notes(&notes);
  play_save_tap_spans(this);
  if (stage) stage->ops->save_checkpoint(stage, full);
  saved_word0 = checkpoint_word0;
  saved_word1 = checkpoint_word1;
}

void PlayerLevel::restore_checkpoint() {
  snd_cue_set_restore(&cues, saved_cue_count);
  markers.count = saved_marker_count;
  if (ship) play_ship_restore_checkpoint(ship);
  play_restore_judged_notes(&notes);
  play_restore_tap_spans(this);
  if (stage) stage->ops->restore_checkpoint(stage);
  checkpoint_word0 = saved_word0;
  checkpoint_word1 = saved_word1;
}

void PlayerLevel::update_streak_message(float rows) {
  const int32_t streak = stats.streak;
  if (streak != last_streak_shown) {
    // The first message comes at 50, then one for each multiple of 25 reached: from 74 to 75 the
    // quotients are 2 and 3. A jump over several multiples sets it once.
    if (streak >= 50 && streak / 25 > last_streak_shown / 25) {
      const float beat = level_rows_per_beat();
      // Rounded down to a beat, so the message stands for at most 16 rows and ends on a beat: at
      // row 101 with 4 rows per beat, 117 / 4 floors to 29 and the end is row 116.
      streak_message_until = std::floor((rows + 16.0f) / beat) * beat;
    } else if (rows < streak_message_until && streak == 0) {
      // A broken streak withdraws a standing message at once; a smaller but nonzero streak leaves
      // it.
      streak_message_until = kNoTime;
    }
    last_streak_shown = streak;
  }
}

void PlayerLevel::update_hud(SongPosition now) {
  // Both are read before update_streak_message overwrites them. That call also precedes the return
  // for other players, so their message state advances without a HUD.
  const int32_t streak_before = last_streak_shown;
  const float until_before = streak_message_until;
  update_streak_message(now.rows);
  // The message shows when its time is set anew, and again for a changed
  // streak while it stands.
  const bool message_set = streak_message_until != until_before && streak_message_until != kNoTime;
  const bool message_again = stats.streak != streak_before && stats.streak != 0 && now.rows < streak_message_until;
  if (!started() || player != 0 || !g_play_hud_hooks.update) return;
  // The HUD shows while the sequence driver, when one runs, allows it, and
  // never in autoplay, in the reverse replay or while the song is halted.
  const bool driven = g_play.driver && g_play.driver->is_active && g_play.driver->is_active();
  // While a driver is active, a null state function hides the HUD just as a clear bit 1 does.
  const bool allowed = (!driven || (g_play.driver->state && (g_play.driver->state() & 2u))) &&
                       g_play.play_mode != kPlayModeAutoplay && !g_play.reverse_replay() && !g_play.halted();
  // Sent even when the HUD is not allowed: `wanted` then stays 0 while the values are still filled
  // in.
  PlayHudFrame frame = {};
  if (message_set || message_again) frame.ticker_streak = stats.streak;
  frame.power_charges = play_power_charges();
  for (int32_t k = 0; k < 5; ++k) frame.power_levels[k] = k < frame.power_charges ? 1.0f : 0.0f;
  // The saved game's HUD option hides all three parts.
  if (allowed && (g_play.options.option_word & kSavedOptionHud)) {
    frame.wanted = kHudWantScore;
    if (!no_fuel_loss()) frame.wanted |= kHudWantFuel;
    if (!(level_flags & kLevelRewindMode)) frame.wanted |= kHudWantRewind;
  }
  frame.fuel = std::min<int32_t>(stats.fuel, stats.fuel_capacity);
  frame.rewind = rewind_gauge_units();
  frame.score = stats.score;
  // The score counts once the streak message has been held long enough.
  frame.pulse_score = !(now.rows < streak_message_until);
  for (int32_t j = 0; j < kMusicValues; ++j) frame.audio_levels[j] = g_play.music.music_values[j];
  g_play_hud_hooks.update(&frame);
}

void play_update_level_huds(SongPosition now) {
  if (!g_play.levels) return;
  for (int32_t i = 0; i < g_play.player_count; ++i) g_play.levels[i].update_hud(now);
}

// While time ran backwards the ship replayed its path without lane input; this settles it at `now`
// for each started level, before steering resumes.
void play_turned_forward(SongPosition now) {
  if (!g_play.levels) return;
  for (int32_t i = 0; i < g_play.player_count; ++i) {
    PlayerLevel& l = g_play.levels[i];
    if (l.started() && l.ship) play_ship_settle_after_rewind(l.ship, now);
  }
}
