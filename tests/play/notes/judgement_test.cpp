#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "../level_fixture.h"
#include "fx/effects/power_tint.h"
#include "fx/lanes/effect_sets.h"
#include "fx/play_view.h"
#include "play/notes/judgement.h"
#include "play/scoring/power_tint_state.h"
#include "play/view.h"

namespace {
using level_test::LevelTest;

constexpr float kSecondsPerRow = 0.15f;  // song 0: 100 beats a minute, four rows a beat

class Judgement : public LevelTest {
 protected:
  // Replaces the level's notes with `count` notes of our own.
  void use_notes(std::initializer_list<std::pair<float, int32_t>> notes) {
    int32_t n = 0;
    for (auto [time, lane] : notes) play_init_judged_note(&own_[n++], lane, time, false);
    level().notes.items = own_;
    level().notes.count = n;
  }
  // One frame of the level at `rows` (advance 0 unless prev given).
  void at(float rows, bool press, int32_t lane = 0, bool went_back = false, float prev = NAN) {
    g_play.clock.prev_rows = std::isnan(prev) ? rows : prev;
    play_put_flag(&g_play.song_bits, kSongWentBack, went_back);
    level().ship_lane = lane;
    level().ship_lane_position = float(lane);
    const bool left = play_update_judged_notes(&level().notes, g_play.level_desc, play_song_position_at(rows), float(lane), lane, press,
                                               went_back);
    play_update_bad_shots(&level().bad_shots, play_song_position_at(rows), float(lane), went_back, left);
    play_update_hit_markers(&level().markers, rows, g_play.clock.prev_rows, went_back);
  }
  JudgedNote own_[8];
};

TEST_F(Judgement, RatingsByTimingErrorAndStrictMode) {
  struct Case {
    int difficulty;
    float early_seconds;
    bool strict;
    uint8_t type;  // 29: the press catches nothing
  };
  const Case cases[] = {
      {0, 0.065f, false, 6}, {0, 0.075f, false, 5}, {0, 0.105f, false, 4}, {0, 0.19f, false, 4},
      {4, 0.14f, false, 4},  {4, 0.16f, false, 29}, {0, 0.075f, true, 0},  {0, 0.105f, true, 0},
      {0, 0.065f, true, 6},  {0, -0.075f, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.difficulty << " " << c.early_seconds << " strict " << c.strict);
    start(c.difficulty, c.strict ? uint64_t(1) << 24 : 0);
    use_notes({{100.0f, 1}});
    const int32_t score = level().stats.score;
    at(100.0f - c.early_seconds / kSecondsPerRow, true, 1);
    const JudgedNote& n = level().notes.items[0];
    EXPECT_EQ(n.event.type, c.type);
    if (c.type == 29) {
      EXPECT_EQ(n.state, kNotePending);
      EXPECT_EQ(level().bad_shots.count, 1);  // the press nobody used
    } else if (c.type == 0) {
      // A strict miss keeps the press, which then counts as a bad shot too.
      EXPECT_EQ(n.state, kNoteMissed);
      EXPECT_EQ(level().stats.fuel, 18);
      EXPECT_EQ(level().bad_shots.count, 1);
      EXPECT_EQ(level().markers.count, 2);
    } else {
      EXPECT_EQ(n.state, kNoteCaught);
      EXPECT_LT(level().stats.score, score);
      EXPECT_EQ(level().bad_shots.count, 0);  // the press was consumed
    }
    play_leave_song();
  }
}

// A caught note holds the ship in its lane until 0.05 s past the note's
// time, measured from the note, not the press: an exact catch 0.065 s early
// still holds the ship 0.1 s after the press, so a lane step made then is
// overridden by the forced lane; past the hold the ship is free.
TEST_F(Judgement, ACaughtNoteHoldsTheShipInItsLaneUntilFiftyMillisecondsPastItsTime) {
  struct Case {
    const char* what;
    float after_note_seconds;
    int32_t forced;
  };
  const Case cases[] = {
      {"0.1 s after a catch 0.065 s early", 0.035f, 2},
      {"0.05 s past the note", 0.049f, 2},
      {"past the hold", 0.06f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(0);
    ASSERT_NE(level().ship, nullptr);
    use_notes({{100.0f, 2}});
    at(100.0f - 0.065f / kSecondsPerRow, true, 2);
    ASSERT_EQ(level().notes.items[0].event.type, 6) << "an exact catch";
    level().ship->forced_lane = -1;
    at(100.0f + c.after_note_seconds / kSecondsPerRow, false, 2);
    EXPECT_EQ(level().ship->forced_lane, c.forced);
    EXPECT_EQ(level().notes.items[0].caught_position < 0.0f, c.forced != -1);
    play_leave_song();
  }
}

// Each frame of the notes grows the item emitters of the lanes' copies with
// the power tint (and the music's third band), from the bases, so a window
// that closes gives the base sizes back.
TEST_F(Judgement, TheLanesItemEmittersGrowWithThePowerTintEveryFrame) {
  // The lane records as the game module builds them once; given back after.
  const LaneEffectSet set_base = g_lane_effect_set_base;
  const LaneItemEmitterPair pair_base = g_lane_item_pair_base;
  LaneEffectSet sets[kLaneCopies];
  LaneItemEmitterPair pairs[kLaneCopies];
  EmitterDesc emitters[kLaneCopies];
  std::copy(std::begin(g_lane_effect_sets), std::end(g_lane_effect_sets), sets);
  std::copy(std::begin(g_lane_item_pairs), std::end(g_lane_item_pairs), pairs);
  std::copy(std::begin(g_lane_effect_emitters), std::end(g_lane_effect_emitters), emitters);
  fx_fill_lane_effect_bases();
  fx_build_lane_effect_sets();
  start(0);
  use_notes({{100.0f, 0}});
  const EmitterDesc& base = g_lane_item_pair_base.first;
  ASSERT_GT(base.size.max, 0.0f);
  for (const float tint : {1.0f, 0.0f}) {
    SCOPED_TRACE(tint);
    play_publish_power_tint(tint, true, 0.0f, 200.0f);
    at(10.0f, false);
    const PlayView view = play_view();
    const float v = fx_play_envelope_band(view, 2);
    const EmitterDesc& e = g_lane_item_pairs[fx_play_lane_colour_index(view, 0, 0)].first;
    EXPECT_FLOAT_EQ(e.size.max, base.size.max * (1.0f + 0.1f * tint) * (1.0f + 1.5f * v));
    EXPECT_FLOAT_EQ(e.radius.max, base.radius.max * (1.0f + 0.4f * tint) * (1.0f + 0.25f * v));
  }
  play_clear_power_tint();
  play_leave_song();
  g_lane_effect_set_base = set_base;
  g_lane_item_pair_base = pair_base;
  std::copy(std::begin(sets), std::end(sets), g_lane_effect_sets);
  std::copy(std::begin(pairs), std::end(pairs), g_lane_item_pairs);
  std::copy(std::begin(emitters), std::end(emitters), g_lane_effect_emitters);
}

// Going back: catches survive up to 3 rows, misses go at or after t, and
// each undo is exact.
TEST_F(Judgement, RevertsKeepCatchesWithinThreeRowsAndUndoMissesAtT) {
  struct Case {
    const char* what;
    bool catch_it;
    float back_to;  // relative to the scored time
    bool undone;
  };
  const Case cases[] = {
      {"catch, back 2 rows", true, -2.0f, false},     {"catch, back 3 rows", true, -3.0f, false},
      {"catch, back 3.25 rows", true, -3.25f, true},  {"miss, back to its time", false, 0.0f, true},
      {"miss, back to just after", false, 0.25f, false}, {"miss, back 2 rows", false, -2.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(0);
    use_notes({{100.0f, 1}});
    const PlayerStats before = level().stats;
    float scored;
    if (c.catch_it) {
      scored = 100.0f;
      at(scored, true, 1);
    } else {
      scored = 102.0f;  // past the 1.33-row window
      at(scored, false, 1);
    }
    ASSERT_EQ(level().notes.items[0].event.time, scored);
    ASSERT_EQ(level().markers.count, c.catch_it ? 0 : 1);
    at(scored + c.back_to, false, 1, true, scored + 0.5f);
    const JudgedNote& n = level().notes.items[0];
    EXPECT_EQ(n.state == kNotePending, c.undone);
    if (c.undone) {
      EXPECT_EQ(level().stats.score, before.score);
      EXPECT_EQ(level().stats.fuel, before.fuel);
      for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
      EXPECT_EQ(level().markers.count, 0);  // the miss's marker goes with it, also at exactly t
    }
    play_leave_song();
  }
}

TEST_F(Judgement, BadShotsCostFuelOutsideFourRowsAndOpenTheGrace) {
  start(0);  // grace 2.5 rows
  use_notes({{301.0f, 1}});
  const PlayerStats before = level().stats;
  at(300.0f, true, 0);  // the note is in lane 1: no catch
  at(302.5f, false, 0);  // the note passes inside the grace
  at(303.0f, true, 0);
  at(305.0f, true, 0);
  at(312.0f, true, 0);
  const BadShotList& b = level().bad_shots;
  ASSERT_EQ(b.count, 4);
  EXPECT_EQ(b.items[0].type, 2);
  EXPECT_EQ(b.items[1].type, 3);
  EXPECT_EQ(b.items[2].type, 2);
  EXPECT_EQ(b.items[3].type, 2);
  EXPECT_EQ(level().notes.items[0].event.type, kRateMissSafe);
  EXPECT_EQ(level().stats.counters[24], 4);
  EXPECT_EQ(level().stats.fuel, before.fuel - 3);
  EXPECT_EQ(level().fuel_safe_until, 312.0f + 2.5f);
  EXPECT_EQ(level().markers.count, 4);  // bad shots only; the forgiven miss leaves none
  // Back to 305: the shot at 312 goes, the one at exactly 305 stays.
  at(305.0f, false, 0, true, 312.0f);
  EXPECT_EQ(b.count, 3);
  EXPECT_EQ(level().markers.count, 3);
  EXPECT_EQ(level().stats.fuel, before.fuel - 2);
  // Back before everything: all exact.
  at(299.0f, false, 0, true, 305.0f);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(level().stats.score, before.score);
  EXPECT_EQ(level().stats.fuel, before.fuel);
  for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
  EXPECT_EQ(level().markers.count, 0);
}

// A full bad-shot list scores nothing more; a full marker list takes none.
TEST_F(Judgement, FullListsTakeNothing) {
  start(0);
  use_notes({});
  BadShotList& b = level().bad_shots;
  for (int32_t i = 0; i < kBadShotEntries; ++i) b.items[i] = {float(i) * 0.01f, {0, 1, 0}, 3};
  b.count = kBadShotEntries;
  const PlayerStats before = level().stats;
  at(600.0f, true, 0);
  EXPECT_EQ(b.count, kBadShotEntries);
  EXPECT_EQ(std::memcmp(&level().stats, &before, sizeof before), 0);
  HitMarkerList& m = level().markers;
  m.count = kHitMarkerEntries;
  play_add_hit_marker(&m, ScreenPoint{0, 0}, 1.0f, 0, kMarkerMiss);
  EXPECT_EQ(m.count, kHitMarkerEntries);
}

// The skip's events and the checkpoint's placeholders were never applied:
// reverting them gives nothing back and leaves the notes pending.
TEST_F(Judgement, SkippedNotesAndPlaceholdersRevertToPendingWithoutUndo) {
  start(0);
  use_notes({{80.0f, 0}, {90.0f, 1}, {200.0f, 0}});
  const PlayerStats before = level().stats;
  play_skip_judged_notes(&level().notes, 95.0f);
  EXPECT_EQ(level().notes.items[0].state, kNoteCaught);
  EXPECT_EQ(level().notes.items[1].event.type, 4);
  EXPECT_EQ(level().notes.items[1].event.part.points, 0);
  EXPECT_EQ(level().notes.items[2].state, kNotePending);
  play_revert_judged_notes(&level().notes, 50.0f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(level().notes.items[i].state, kNotePending) << i;
    EXPECT_TRUE(level().notes.items[i].event.empty()) << i;
  }
  EXPECT_EQ(std::memcmp(&level().stats, &before, sizeof before), 0);
  // Checkpoint: a caught note, a missed one, an unscored one.
  at(80.0f, true, 0);
  at(92.0f, false, 0);
  const PlayerStats scored = level().stats;
  level().save_checkpoint(true);
  EXPECT_EQ(level().notes.items[2].event.time, 1e30f);
  g_play.clock_bits |= kClockReverseReplay;  // the replay runs back without undo
  at(70.0f, false, 0, true, 95.0f);
  EXPECT_EQ(level().notes.items[0].state, kNotePending);
  level().restore_checkpoint();
  g_play.clock_bits &= uint8_t(~kClockReverseReplay);
  EXPECT_EQ(level().notes.items[0].state, kNoteCaught);
  EXPECT_EQ(level().notes.items[1].state, kNoteMissed);
  EXPECT_EQ(level().notes.items[2].state, kNotePending);
  EXPECT_TRUE(level().notes.items[2].event.empty());
  EXPECT_EQ(level().markers.count, 1);
  EXPECT_EQ(std::memcmp(&level().stats, &scored, sizeof scored), 0);
  // A later revert of the restored placeholder note changes no counter.
  play_revert_judged_notes(&level().notes, 150.0f);
  EXPECT_EQ(std::memcmp(&level().stats, &scored, sizeof scored), 0);
}

TEST_F(Judgement, TimingLogAndItsStatistics) {
  start(0);
  use_notes({{100.0f, 1}});
  at(100.0f - 0.5f, true, 1);  // caught 0.075 s early
  ASSERT_EQ(level().timing.count, 1);
  EXPECT_NEAR(level().timing.offsets[0], 0.075f, 1e-5f);
  const float offs[] = {0.1f, -0.1f, 0.3f};
  TimingLog log = {3, 3, const_cast<float*>(offs)};
  const TimingStats s = play_timing_stats(&log, 0.2f);
  EXPECT_EQ(s.inside.count, 2);
  EXPECT_EQ(s.outside.count, 1);
  EXPECT_EQ(s.all.count, 3);
  EXPECT_NEAR(s.inside.mean, 0.0f, 1e-6f);
  EXPECT_NEAR(s.inside.mean_magnitude, 0.1f, 1e-6f);
  EXPECT_NEAR(s.inside.variance, 0.01f, 1e-6f);
  EXPECT_EQ(s.all.late_or_exact, 2);
}

}  // namespace
