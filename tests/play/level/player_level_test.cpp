#include <gtest/gtest.h>

#include "../level_fixture.h"
#include "play/level/seams.h"
#include "play/level/stand_ins.h"
#include "play/ship/steering.h"

namespace {
using level_test::LevelTest;

class Level : public LevelTest {};

TEST_F(Level, StartSizesItsArraysFromTheChart) {
  start(0);
  EXPECT_EQ(level().notes.count, chart_count_judged_notes(&g_chart));
  EXPECT_EQ(level().timing.capacity, 2 * level().notes.count);
  EXPECT_EQ(level().notes.items[0].time, 72.0f);  // the first class-1 row of song 0
  EXPECT_EQ(level().notes.items[0].lane, 1);
  EXPECT_EQ(level().charges, 10);
  // A chart without judged notes: no array, a zero-capacity log.
  const Chart saved = g_chart;
  g_chart = Chart{nullptr, 0, 4, 1};
  PlayerLevel other = {};
  other.start(1, g_play.level_desc);
  EXPECT_EQ(other.notes.items, nullptr);
  EXPECT_EQ(other.notes.count, 0);
  EXPECT_EQ(other.timing.capacity, 0);
  EXPECT_EQ(other.timing.offsets, nullptr);
  // The ship restarts in the middle lane.
  struct Case {
    int32_t lanes, lane;
  };
  for (const Case c : {Case{3, 1}, Case{4, 2}, Case{5, 2}, Case{2, 1}}) {
    g_chart.lane_count = c.lanes;
    other.reset();
    EXPECT_EQ(other.ship_lane, c.lane) << c.lanes;
  }
  g_chart = saved;
}

// Going back moves settled_until back without settling; forward it only grows.
TEST_F(Level, SettledUntilFollowsTimeBackAndGrowsForward) {
  start(0);
  PlayerLevel& l = level();
  g_play.song_bits &= uint8_t(~kSongWentBack);
  l.settle_until(50.0f);
  l.settle_until(40.0f);
  EXPECT_EQ(l.settled_until, 50.0f);
  g_play.song_bits |= kSongWentBack;
  l.settle_until(30.0f);
  EXPECT_EQ(l.settled_until, 30.0f);
}

// Before anything else of its update the level redraws its sway directions
// on each beat (a reset draws the first); under the pause overlay nothing
// more of the update runs.
TEST_F(Level, EachBeatRedrawsTheSwayAndThePauseOverlayHoldsTheRest) {
  // The game seeds the global generator at start; a zero state draws the same angles forever.
  rand_seed_taus88(0x5A17, &g_rand_state);
  start(0);
  PlayerLevel& l = level();
  EXPECT_EQ(l.sway.beat_phase, 1e30f) << "reset";
  EXPECT_NEAR(l.sway.sway_sin[0] * l.sway.sway_sin[0] + l.sway.sway_cos[0] * l.sway.sway_cos[0], 1.0f, 1e-5f);
  const float beat = g_play.level_desc->song->rows_per_beat;
  ASSERT_GT(beat, 1.0f);
  auto at = [&](float rows) {
    SongPosition p = g_play.clock.now;
    p.rows = rows;
    l.update(g_play.level_desc, p, false, false);
    return std::pair<float, float>(l.sway.sway_sin[0], l.sway.sway_sin[1]);
  };
  const auto first = at(0.1f);
  EXPECT_FLOAT_EQ(l.sway.beat_phase, 0.1f);
  EXPECT_EQ(at(0.5f), first) << "the same beat keeps its directions";
  EXPECT_NE(at(beat + 0.1f), first) << "the next beat draws new ones";

  play_set_pause_overlay(true);
  l.ship_lane_position = 99.0f;
  const auto held = at(2.0f * beat + 0.1f);
  EXPECT_NE(held, first) << "the sway runs before the overlay's stop";
  EXPECT_EQ(l.ship_lane_position, 99.0f) << "the ship stands still";
  play_set_pause_overlay(false);
  at(2.0f * beat + 0.2f);
  EXPECT_NE(l.ship_lane_position, 99.0f);
}

// A press a note uses is not seen by the bad-shot check; one nobody uses is
// a bad shot. One press a frame however many the input counted.
TEST_F(Level, APressIsUsedOnceAFrame) {
  start(0);
  PlayerLevel& l = level();
  g_play.clock.prev_rows = 72.0f;
  play_ship_reset(l.ship, 1);
  level_test::g_actions.presses[kActionFire] = 3;
  l.update(g_play.level_desc, play_song_position_at(72.0f), false, false);
  EXPECT_EQ(l.notes.items[0].state, kNoteCaught);
  EXPECT_EQ(l.bad_shots.count, 0);
  g_play.clock.prev_rows = 72.0f;
  l.update(g_play.level_desc, play_song_position_at(76.0f), false, false);
  EXPECT_EQ(l.bad_shots.count, 1);
  // While time runs backwards the fire input is not polled.
  l.update(g_play.level_desc, play_song_position_at(77.0f), true, false);
  EXPECT_EQ(l.bad_shots.count, 1);
}

// The level steers through its ship: lane steps move it, fire waits for the
// ship's input time, and turning forward after a rewind settles its lane.
TEST_F(Level, TheShipCarriesTheLaneAndTheInputTime) {
  start(0);
  PlayerLevel& l = level();
  ASSERT_NE(l.ship, nullptr);
  EXPECT_EQ(l.ship->owner, &l);
  g_play.clock.prev_rows = 60.0f;
  level_test::g_actions.down[kActionLaneDown] = true;
  level_test::g_actions.presses[kActionLaneDown] = 1;
  const int32_t from = l.ship->steer.lane;
  ASSERT_GE(from, 1);
  l.update(g_play.level_desc, play_song_position_at(60.0f), false, false);
  EXPECT_EQ(l.ship->steer.lane, from - 1);
  EXPECT_EQ(l.ship_lane, from - 1);
  EXPECT_EQ(l.ship_lane_position, l.ship->steer.position);
  level_test::g_actions = level_test::ScriptedActions{};
  // Fire is not polled before the input time the song play sets (no run
  // near to take the press).
  l.note_track.count = 0;
  g_play.clock.prev_rows = g_play.clock.now.rows = 61.0f;
  play_set_time_offsets(2.0f);
  EXPECT_EQ(l.ship->input_from, 63.0f);
  level_test::g_actions.presses[kActionFire] = 1;
  l.update(g_play.level_desc, play_song_position_at(61.0f), false, false);
  EXPECT_EQ(l.bad_shots.count, 0);
  g_play.clock.prev_rows = 63.0f;
  level_test::g_actions.presses[kActionFire] = 1;
  l.update(g_play.level_desc, play_song_position_at(63.0f), false, false);
  EXPECT_EQ(l.bad_shots.count, 1);
  // Turning forward at the first lane takes that lane and drops any plan.
  l.ship->steer.position = 0.0f;
  l.ship->steer.lane = 1;
  l.ship->steer.pending = 1;
  play_turned_forward(play_song_position_at(63.0f));
  EXPECT_EQ(l.ship->steer.lane, 0);
  EXPECT_EQ(l.ship->steer.pending, 0);
}

TEST_F(Level, TheStreakMessageShowsAtEachTwentyFifthFromFifty) {
  start(0);
  PlayerLevel& l = level();
  l.stats.streak = 49;
  l.update_streak_message(100.0f);
  EXPECT_EQ(l.streak_message_until, kNoTime);
  l.stats.streak = 50;
  l.update_streak_message(101.0f);
  EXPECT_EQ(l.streak_message_until, 116.0f);  // the last beat at or before 117
  l.stats.streak = 0;
  l.update_streak_message(105.0f);
  EXPECT_EQ(l.streak_message_until, kNoTime);
}

TEST_F(Level, TransformModifiersMultiplyInOrderWithTheFade) {
  start(0);
  PlayerLevel& l = level();
  fx_make_sine_offset(&l.offsets[0], 0.0f, 0.0f, 2.0f, 0.0f, 0.0f);  // cos 0 = 1
  l.modifiers.items[0] = &l.offsets[0].base;
  l.modifiers.count = 1;
  l.modifiers.fade_start = 0.0f;
  l.modifiers.fade_duration = 4.0f;
  Mat34 identity;
  mat34_identity(&identity);
  const Mat34 m = l.transform_at(1.0f, identity);
  EXPECT_FLOAT_EQ(m.r[0].w, 0.5f);  // fade 1/4
  const Mat34 full = l.transform_at(8.0f, identity);
  EXPECT_FLOAT_EQ(full.r[0].w, 2.0f);
}

}  // namespace
