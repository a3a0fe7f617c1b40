/*
 * Checks which hint is due after a failure or between plays, how long a shown hint rests, and how
 * the hint state travels through a saved game. The picking calls take the HintRecord by pointer
 * and update it, so a second pick on the same record depends on the first. Conditions are tested
 * apart from picking, by handing play_hint_condition a record, a hint number and the play's
 * numbers. The remaining tests pin down which bytes of SaveRecord are read or written and which
 * text a hint gets.
 */
#include "play/hints/hints.h"

#include <gtest/gtest.h>

#include <cstring>

#include "data/save/record.h"

namespace hints_test {

// The play keeps a pointer into this object's own counters array, so a copied fixture would still
// read the counters of the one it was copied from. Build one in place for each case instead.
struct HintPlayFixture {
  int32_t counters[25] = {};
  HintPlay play{};
  HintPlayFixture() {
    play.counters = counters;
    play.lane_count = 4;
    play.difficulty = 2;
  }
};

TEST(Hints, FreshSaveShowsTheRunHintWhenFewRunsAreRidden) {
  HintRecord record{};
  HintPlayFixture f;
  f.counters[6] = 3;  // runs ridden
  f.counters[7] = 7;  // runs broken; no chart objects: hint 0 cannot hold
  EXPECT_EQ(play_pick_due_hint(&record, 0, f.play), 1);
  EXPECT_EQ(record.states[1].times_shown, 1u);
  // The record is the one the first pick changed, so this pick starts with hint 1 already shown
  // once.
  f.counters[6] = 4;
  EXPECT_EQ(play_pick_due_hint(&record, 0, f.play), 11) << "the rewind hint always holds";
}

TEST(Hints, ConditionsAndTheirZeroDenominators) {
  struct Case {
    const char* name;
    int32_t hint;
    void (*set)(HintPlayFixture&);
    bool holds;
  } cases[] = {
      {"objects: none at all", 0, [](HintPlayFixture&) {}, false},
      {"objects: one in five hit on 4 lanes", 0, [](HintPlayFixture& f) { f.counters[13] = 1, f.counters[12] = 4; }, true},
      {"dodge items: none", 5, [](HintPlayFixture&) {}, false},
      {"dodge items: a quarter hit", 5, [](HintPlayFixture& f) { f.counters[11] = 1, f.counters[10] = 3; }, true},
      {"frame rate: no frames", 6, [](HintPlayFixture&) {}, false},
      {"frame rate: 40 a second", 6, [](HintPlayFixture& f) { f.play.frame_rate_sum = 400.0f, f.play.frames = 10; }, true},
      {"late shots", 7, [](HintPlayFixture& f) { f.play.timing = {10, 0.08f, 0.08f, 8, 0.0f}; }, true},
      {"late shots: too few", 7, [](HintPlayFixture& f) { f.play.timing = {9, 0.08f, 0.08f, 9, 0.0f}; }, false},
      {"early shots", 8, [](HintPlayFixture& f) { f.play.timing = {12, -0.1f, 0.1f, 2, 0.0f}; }, true},
      {"repeat steps: no steps", 9, [](HintPlayFixture& f) { f.play.difficulty = 4; }, false},
      {"repeat steps", 9, [](HintPlayFixture& f) { f.play.difficulty = 4, f.play.repeat_steps = 1, f.play.press_steps = 3; }, true},
      {"repeat steps: too easy", 9, [](HintPlayFixture& f) { f.play.difficulty = 3, f.play.repeat_steps = 3; }, false},
      {"other bindings", 10, [](HintPlayFixture& f) { f.play.difficulty = 3, f.play.other_presses = 8, f.play.own_button_presses = 2; }, true},
  };
  // A new fixture per case keeps one setter's values out of the next. Ratios count both parts in
  // the denominator: counters 13 and 12 at 1 and 4 make one hit in five, and a frame rate sum of
  // 400 over 10 frames makes 40.
  for (const Case& c : cases) {
    HintPlayFixture f;
    c.set(f);
    EXPECT_EQ(play_hint_condition(HintRecord{}, c.hint, f.play), c.holds) << c.name;
  }
  HintRecord marked{};
  HintPlayFixture f;
  marked.flags = kHintFlagScreenSeen | kHintFlagStyleZeroSeen | kHintFlagGuitarPlayed;
  EXPECT_FALSE(play_hint_condition(marked, 12, f.play));
  EXPECT_FALSE(play_hint_condition(marked, 13, f.play)) << "style 0's mark";
  // Only style 0's mark is set, so the same record flips hint 13 from false to true once the play
  // is in the other style.
  f.play.lane_style = true;
  EXPECT_TRUE(play_hint_condition(marked, 13, f.play)) << "style 1 not yet marked";
  EXPECT_FALSE(play_hint_condition(marked, 14, f.play));
}

TEST(Hints, RollRestsTheHintForItsRangeOfFailures) {
  // Steps through 286 random words. With 5 failures so far and a rest of 10 to 20, the due count
  // must land in 15 to 25; a rest of 1 to 1 gives 6 for any word.
  for (uint32_t word = 0; word < 2000; word += 7) {
    HintRecord record{};
    record.continues = 3;
    play_roll_hint_value(11, &record, 5, word);  // rest 10-20
    EXPECT_GE(record.states[11].due_failures, 15u);
    EXPECT_LE(record.states[11].due_failures, 25u);
    EXPECT_EQ(record.states[11].next_continues, 2u + 3u) << "first continues from now";
    play_roll_hint_value(0, &record, 5, word);  // rest 1-1
    EXPECT_EQ(record.states[0].due_failures, 6u);
  }
  HintRecord record{};
  // A value that is already nonzero survives the roll, so the wait for continues is not restarted.
  record.states[1].next_continues = 9;
  play_roll_hint_value(1, &record, 0, 1);
  EXPECT_EQ(record.states[1].next_continues, 9u) << "set once";
}

TEST(Hints, BetweenPlaysByShowsProgressAndDifficulty) {
  struct Case {
    const char* name;
    int32_t difficulty, progress, hold_starts;
    bool shown;
  } cases[] = {
      {"shown", 3, 2, 1, true},
      {"too hard", 4, 2, 1, false},
      {"too far along", 3, 3, 1, false},
      {"no held lanes", 3, 2, 0, false},
  };
  // Each hidden row differs from the shown row in a single field, one step past its limit.
  for (const Case& c : cases) {
    HintRecord record{};
    record.states[0].times_shown = 4;
    record.continues = 2;
    HintChart chart{};
    chart.difficulty = c.difficulty;
    chart.best_progress = c.progress;
    chart.hold_starts = c.hold_starts;
    // A hidden case only requires that hint 0 is not the answer; it does not ask for -1.
    EXPECT_EQ(play_pick_between_play_hint(&record, true, chart) == 0, c.shown) << c.name;
    if (c.shown) {
      // Worked from the record above: 4 shows plus 10 gives 14, and 2 continues plus 4 gives 6.
      EXPECT_EQ(record.states[0].next_shown, 14u);
      EXPECT_EQ(record.states[0].next_continues, 6u);
      EXPECT_EQ(play_pick_between_play_hint(&record, true, chart), -1) << "spaced out";
    }
  }
  HintRecord record{};
  record.states[0].times_shown = 4;
  HintChart chart{};
  chart.hold_starts = 1;
  EXPECT_EQ(play_pick_between_play_hint(&record, false, chart), -1) << "the hints option off";
  record.states[0].next_continues = 5;
  EXPECT_EQ(play_pick_between_play_hint(&record, true, chart), -1) << "waits for continues";
  // A call that answers -1 can still write the record: next_shown started at 0 and is now 4 shows
  // plus 1.
  EXPECT_EQ(record.states[0].next_shown, 5u) << "and for the next failure-menu show";
}

// The best progress is the highest of the six difficulties' signed bytes;
// the two bytes past them are not progress.
TEST(Hints, BestLevelProgressReadsAllSixDifficulties) {
  struct Case {
    const char* name;
    int byte;
    int8_t value;
    int32_t best;
  } cases[] = {
      {"the first difficulty", 0, 3, 3},
      {"only the sixth", 5, 4, 4},
      {"past the six", 6, 7, 0},
      {"signed: below zero loses", 2, -2, 0},
  };
  for (const Case& c : cases) {
    SaveRecord record{};
    // The cast stores -2 as 254, which would win if the bytes were compared unsigned.
    record.song_progress[c.byte] = uint8_t(c.value);
    EXPECT_EQ(play_best_level_progress(record), c.best) << c.name;
  }
}

TEST(Hints, RecordRoundTripsThroughTheSavedGameKeepingOtherBytes) {
  SaveRecord save;
  // The fill pattern makes a write outside the hint record visible, because a byte left alone
  // still reads 0xA5.
  std::memset(&save, 0xA5, sizeof save);
  HintRecord record{};
  record.failures = 7;
  record.continues = 2;
  record.states[14] = {1, 2, 3, 4};
  record.flags = kHintFlagRewindReminded;
  play_write_hint_record(&save, record);
  const HintRecord back = play_read_hint_record(save);
  EXPECT_EQ(back.failures, 7u);
  EXPECT_EQ(back.states[14].next_continues, 4u);
  EXPECT_EQ(back.flags, kHintFlagRewindReminded);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&save);
  // The bytes directly before and after the record catch a write that is one byte too wide on
  // either side.
  EXPECT_EQ(bytes[kHintRecordSaveOffset - 1], 0xA5);
  EXPECT_EQ(bytes[kHintRecordSaveOffset + kHintRecordBytes], 0xA5) << "the lane-style byte";
  EXPECT_EQ(save.first_player_controller_family, 0xA5);
}

TEST(Hints, BetweenPlayTextTakesTheSecondFamilysAlternative) {
  // Hint 5 has two texts, 11 and 12, while hint 0 keeps 8 for both families.
  EXPECT_EQ(play_hint_text(5, false), 11);
  EXPECT_EQ(play_hint_text(5, true), 12);
  EXPECT_EQ(play_hint_text(0, true), 8) << "no alternative";
  EXPECT_EQ(play_hint_text(15, false), kHintNoText);
}

}  // namespace hints_test
