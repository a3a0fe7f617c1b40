/*
 * Pins down how a scored event changes a player's stats and how undoing it gives the change back.
 * Most tests start a song at a chosen difficulty, set the player's stats or the shared play state
 * by hand, record an event and then compare both the event and the stats. The event is the link
 * between the two halves: recording writes the applied points, multiplier and fuel change into it,
 * and undo takes that same event. The remaining checks cover the start values, the event tables
 * and the two logs that scoring feeds. Because these are globals, changes such as the swapped
 * action table are put back by hand.
 */
#include <gtest/gtest.h>

#include "input/controller_types.h"
#include "play/level/input.h"

#include "../level_fixture.h"
#include "play/scoring/power_windows.h"
#include "play/scoring/score.h"

namespace {
using level_test::LevelTest;

class Scoring : public LevelTest {};

// The Parts' scoring examples: what is applied, recorded and given back.
// The event is scored at row 100; a power span from its first to its last
// row, both counted, doubles the multiplier.
TEST_F(Scoring, ApplyRecordsWhatItAppliedAndUndoGivesExactlyThatBack) {
  // The fields run in three groups: the state before the event, then what the event must record,
  // then the streak and multiplier left on the player. The recorded multiplier is separate from
  // the player's own, since a power span doubles the first and leaves the second alone.
  struct Case {
    const char* what;
    int difficulty;
    uint8_t type;
    int32_t streak, bonus;
    int8_t multiplier;
    uint8_t fuel;
    bool pickup;
    int16_t points;
    int8_t applied_multiplier, fuel_change;
    int32_t streak_after;
    int8_t multiplier_after;
    // With these defaults a row that gives no span is scored outside any power span.
    float span_start = kPowerNoSpan, span_end = kPowerNoSpan;
  };
  // The expected multiplier is 1 plus one per full ten of the new streak plus the bonus, capped at
  // 20. Streak 189 -> 190 with bonus 5 gives 1 + 19 + 5 = 25, so 20. The streak moves first, which
  // is why the event that reaches 10 is already scored at 2.
  const Case cases[] = {
      {"rating 6 at difficulty 5, multiplier 20", 5, 6, 199, 0, 20, 20, false, -1600, 20, 0, 200, 20},
      {"streak 8 -> 9 keeps the multiplier at 1", 0, 4, 8, 0, 1, 20, false, -50, 1, 0, 9, 1},
      {"streak 9 -> 10 lifts the multiplier to 2", 0, 4, 9, 0, 1, 20, false, -50, 2, 0, 10, 2},
      {"streak 18 -> 19 keeps the multiplier at 2", 0, 4, 18, 0, 2, 20, false, -50, 2, 0, 19, 2},
      {"streak 19 -> 20 lifts the multiplier to 3", 0, 4, 19, 0, 2, 20, false, -50, 3, 0, 20, 3},
      {"streak 190 with bonus 5 is capped at 20", 2, 5, 189, 5, 19, 20, false, -300, 20, 0, 190, 20},
      {"a type-9 tick has no streak effect", 3, 9, 4, 0, 3, 20, false, -60, 3, 0, 4, 3},
      {"a type-7 tick records 0 and 1", 3, 7, 4, 0, 3, 20, false, 0, 1, 0, 4, 3},
      {"a miss costs one fuel", 0, 0, 4, 0, 3, 3, false, 0, 1, -1, 0, 1},
      {"a miss under a pickup effect costs none", 0, 0, 4, 0, 3, 3, true, 0, 1, 0, 0, 1},
      {"a failure at 0 fuel records 0", 0, 2, 4, 0, 3, 0, false, 0, 1, 0, 0, 1},
      {"rating 6 at difficulty 5, multiplier 20, in a power span", 5, 6, 199, 0, 20, 20, false, -1600, 40, 0, 200,
       20, 50.0f, 114.1f},
      {"at the power span's first row", 0, 4, 8, 0, 1, 20, false, -50, 2, 0, 9, 1, 100.0f, 164.1f},
      {"at the power span's last row", 0, 4, 8, 0, 1, 20, false, -50, 2, 0, 9, 1, 35.9f, 100.0f},
      {"a row after the power span", 0, 4, 8, 0, 1, 20, false, -50, 1, 0, 9, 1, 35.0f, 99.0f},
      {"a row before the power span", 0, 4, 8, 0, 1, 20, false, -50, 1, 0, 9, 1, 101.0f, 165.1f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(c.difficulty);
    PlayerLevel& l = level();
    l.stats.streak = c.streak;
    l.stats.multiplier_bonus = int8_t(c.bonus);
    l.stats.multiplier = c.multiplier;
    l.stats.fuel = c.fuel;
    // Static, so the pointer stored in the stats stays valid beyond this loop pass; it is cleared
    // again before the song is left.
    static const int kEffect = 0;
    l.stats.pickup_effect = c.pickup ? &kEffect : nullptr;
    g_power_windows.span_start = c.span_start;
    g_power_windows.span_end = c.span_end;
    // Taken after the case's values are set, so undo is measured against the case's own start and
    // not against a fresh song.
    const PlayerStats before = l.stats;
    ScoredEvent e = kEmptyEvent;
    score_record_event(&e, c.type, &l, play_song_now(), 100.0f, 0, ScreenPoint{0, 0});
    EXPECT_EQ(e.part.points, c.points);
    EXPECT_EQ(e.part.multiplier, c.applied_multiplier);
    EXPECT_EQ(e.part.fuel_change, c.fuel_change);
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(e.time, 100.0f);
    EXPECT_EQ(l.stats.streak, c.streak_after);
    EXPECT_EQ(l.stats.multiplier, c.multiplier_after);
    // Points are negative, so scoring lowers the score: -1600 at multiplier 40 takes off 64000,
    // which an int16_t could not hold.
    EXPECT_EQ(l.stats.score, before.score + int32_t(c.points) * c.applied_multiplier);
    score_undo_event(&l, &e);
    EXPECT_EQ(l.stats.score, before.score);
    EXPECT_EQ(l.stats.fuel, before.fuel);
    for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(l.stats.counters[k], before.counters[k]) << k;
    // The undone event is empty again, and undoing an empty event does nothing, so the same points
    // cannot be given back twice.
    EXPECT_EQ(e.type, kEventEmpty);
    EXPECT_EQ(e.time, kNoTime);
    l.stats.pickup_effect = nullptr;
    play_leave_song();
  }
}

TEST_F(Scoring, StartValuesAndTheTables) {
  start(3);
  EXPECT_EQ(level().stats.score, 5751600);
  EXPECT_EQ(level().stats.fuel, 20);
  EXPECT_EQ(level().stats.multiplier, 1);
  g_play.play_modifiers = uint64_t(7) << 52;  // nibble 13: the fuel capacity
  // The capacity is taken from the modifiers during reset, so they have to be set before this
  // call.
  level().reset();
  EXPECT_EQ(level().stats.fuel_capacity, 7);
  // Rows 13-28 follow one rule.
  for (int n = 13; n < kEventTypes; ++n) {
    const EventTypeRow& r = kEventTypeRows[n];
    // Odd and even rows interleave their counters: row 13 uses 9, row 14 uses 8, row 15 uses 11,
    // row 16 uses 10. Together the sixteen rows cover counters 8 to 23 once each.
    if (n % 2) EXPECT_TRUE(r.points == 0 && r.fuel_change == -1 && r.streak_effect == 2 && r.counter == n - 4) << n;
    else EXPECT_TRUE(r.points == -25 && r.fuel_change == 0 && r.streak_effect == 1 && r.counter == n - 6) << n;
  }
  // Indexed by event type. If kEventTypes grows without new values here, the added entries are
  // zero and are compared as style 0.
  const uint8_t styles[kEventTypes] = {7, 7, 7, 7, 0, 0, 0, 7, 1, 1, 7, 7, 2, 7, 3,
                                       7, 6, 7, 4, 7, 5, 7, 5, 7, 5, 7, 7, 7, 7};
  for (int t = 0; t < kEventTypes; ++t) EXPECT_EQ(kPopupStyles[t], styles[t]) << t;
}

// Undo is a no-op for an empty event and while the play runs without undo;
// in the second case the event keeps its content for a later undo.
TEST_F(Scoring, UndoOfAnEmptyEventOrWithoutUndoChangesNothing) {
  start(1);
  PlayerLevel& l = level();
  const PlayerStats before = l.stats;
  ScoredEvent empty = kEmptyEvent;
  score_undo_event(&l, &empty);
  // Comparing the whole struct also catches a change in a field that no other check names.
  EXPECT_EQ(std::memcmp(&l.stats, &before, sizeof before), 0);
  ScoredEvent e = kEmptyEvent;
  score_record_event(&e, 6, &l, play_song_now(), 50.0f, 0, ScreenPoint{0, 0});
  const int32_t scored = l.stats.score;
  g_play.clock_bits |= kClockReverseReplay;
  score_undo_event(&l, &e);
  EXPECT_EQ(l.stats.score, scored);
  EXPECT_EQ(e.type, 6);
  EXPECT_EQ(e.time, 50.0f);
  // Clearing just this bit lets the same event be undone after all, which shows that the refused
  // undo lost nothing.
  g_play.clock_bits &= uint8_t(~kClockReverseReplay);
  score_undo_event(&l, &e);
  EXPECT_EQ(l.stats.score, before.score);
}

// An entry is added only when the state flips, so a second failure in a row leaves the count at 2.
TEST_F(Scoring, TheRunLogAlternatesAndAFullLogTakesNoEntry) {
  start(0);
  EXPECT_EQ(g_run_log.count, 1);
  EXPECT_EQ(g_run_log.times[0], kNoTime);
  EXPECT_TRUE(g_run_log.in_success);
  score_log_failure(0, play_song_now());
  EXPECT_EQ(g_run_log.count, 2);
  EXPECT_FALSE(g_run_log.in_success);
  EXPECT_FALSE(g_play.player_success(0));
  score_log_failure(0, play_song_now());
  EXPECT_EQ(g_run_log.count, 2);
  score_log_success(0, play_song_now());
  EXPECT_EQ(g_run_log.count, 3);
  EXPECT_TRUE(g_run_log.in_success);
  // Full: no entry, and the flag stays, so the entries keep alternating.
  g_run_log.count = kRunLogEntries;
  score_log_failure(0, play_song_now());
  EXPECT_EQ(g_run_log.count, kRunLogEntries);
  EXPECT_TRUE(g_run_log.in_success);
  // The rumble log likewise stops at its size.
  g_rumble_log.count = kRumbleLogEntries - 1;
  ScoredEvent e = kEmptyEvent;
  score_record_event(&e, 2, &level(), play_song_now(), 10.0f, 0, ScreenPoint{0, 0});
  score_record_event(&e, 2, &level(), play_song_now(), 11.0f, 0, ScreenPoint{0, 0});
  EXPECT_EQ(g_rumble_log.count, kRumbleLogEntries);
}

// The rumble log follows the first player's slot: a harmful event of a
// player without an active slot leaves it alone.
TEST_F(Scoring, TheRumbleLogFollowsTheFirstPlayersSlot) {
  start(0);
  static bool active = false;
  // A copy of the current table with one callback replaced, so the other actions behave as before.
  // The lambda captures nothing and reads the static flag, which the loop switches between passes.
  PlayActionSource source = *g_play_actions;
  source.slot_active = [](int32_t) { return active; };
  const PlayActionSource* saved = g_play_actions;
  g_play_actions = &source;
  for (bool on : {false, true}) {
    active = on;
    g_rumble_log.count = 0;
    ScoredEvent e = kEmptyEvent;
    score_record_event(&e, 2, &level(), play_song_now(), 10.0f, 0, ScreenPoint{0, 0});
    EXPECT_EQ(g_rumble_log.count, on ? 1 : 0) << on;
  }
  // The copy is a local, so the global pointer must leave it before the test returns. EXPECT
  // checks carry on after a failure and still reach this line; an ASSERT above would skip it.
  g_play_actions = saved;
  // The game's slots: the first player always plays; the second only with a
  // controller list of its own.
  const ControllerList list = g_controller_lists[1];
  g_controller_lists[1].count = 0;
  EXPECT_TRUE(kPlayGameActions.slot_active(0));
  EXPECT_FALSE(kPlayGameActions.slot_active(1));
  g_controller_lists[1].count = 1;
  EXPECT_TRUE(kPlayGameActions.slot_active(1));
  EXPECT_FALSE(kPlayGameActions.slot_active(2));
  g_controller_lists[1] = list;
}

}  // namespace
