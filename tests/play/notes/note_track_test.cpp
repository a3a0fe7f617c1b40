/*
 * Drives note runs through a real level, one frame at a time, and checks when a run begins, fails,
 * succeeds or is undone. The fixture points the level's track at its own vector of runs, so a test
 * reads results straight from what the update wrote. A test first lays out its runs with make,
 * then sends forward frames with step and ride, and goes back with a reversed frame. The last
 * tests check the lane, sound and melody helpers without a level.
 */
#include "play/notes/note_track.h"

#include <gtest/gtest.h>

#include <vector>

#include "../level_fixture.h"
#include "play/song/play.h"

namespace {
using level_test::LevelTest;

// Only the fields a table needs to vary; make leaves the others zero and lets play_reset_runs
// prepare them.
struct RunRow {
  uint16_t start, end;
  uint8_t lane, flags;
};

class NoteTracks : public LevelTest {
 protected:
  // The level must be started first, since the track lives in it. The track takes its pointer only
  // after the last push_back, because a growing vector moves its elements.
  void make(std::initializer_list<RunRow> rows) {
    start(0);
    runs_.clear();
    for (const RunRow& r : rows) {
      NoteRun run{};
      run.start = r.start;
      run.end = r.end;
      run.lane = r.lane;
      run.flags = r.flags;
      runs_.push_back(run);
    }
    track().runs = runs_.data();
    track().count = uint32_t(runs_.size());
    play_reset_runs(&track());
  }
  NoteTrack& track() { return level().note_track; }
  NoteRun& run(size_t index) { return runs_[index]; }
  // One forward frame at x with the ship seen in lane v; the press left.
  bool step(float x_value, int32_t value, bool press = false, bool held = true) {
    // The row goes into the global clock as well as into the call, so both always show the same
    // time.
    g_play.clock.now.rows = x_value;
    // Returns whether the press is still unused. With a scale of 1.0, W in the case names comes to
    // one row, so 1.1 W after row 20 is row 21.1.
    return play_update_note_track_forward(&track(), press, x_value, value, held, play_run_windows(1.0f));
  }
  // Forward frames from a to b (step 0.1) in lane v.
  void ride(float first, float second, int32_t value, bool held = true) {
    // The small margin keeps the last frame when the summed 0.1 steps land just above the end. No
    // frame here carries a press, so a run has to be begun with step first.
    for (float x = first; x <= second + 1e-4f; x += 0.1f) step(x, value, false, held);
  }
  // Jumps to the row in a single reversed frame, however far back it is.
  void back(float x_value) {
    g_play.clock.now.rows = x_value;
    play_update_note_track_reversed(&track(), x_value);
  }
  std::vector<NoteRun> runs_;
};

constexpr uint8_t kRunAlone = kRunFirst | kRunLast;

TEST_F(NoteTracks, APressBeginsARunOnlyNearItsStartAndInItsLane) {
  const struct {
    const char* name;
    float at;
    int32_t lane;
    bool begun;
    uint8_t result;
    // A press outside the window is handed back, even when the run fails for lateness. One inside
    // the window but in the wrong lane is used up and fails the run.
    bool press_left;
  } cases[] = {
      {"more than 1.1 W early", 18.8f, 1, false, kEventEmpty, true},
      {"exactly 1.1 W early", 20.0f - 1.1f, 1, true, kEventEmpty, false},
      {"1.0 W early", 19.0f, 1, true, kEventEmpty, false},
      {"1.0 W late", 21.0f, 1, true, kEventEmpty, false},
      {"exactly 1.1 W late", 20.0f + 1.1f, 1, true, kEventEmpty, false},
      {"more than 1.1 W late", 21.2f, 1, false, kRunFailureType, true},
      {"in the wrong lane", 19.5f, 0, false, kRunFailureType, false},
  };
  for (const auto& c : cases) {
    make({{20, 30, 1, kRunAlone}});
    const bool left = step(c.at, c.lane, true);
    EXPECT_EQ(run(0).begun_at == c.at, c.begun) << c.name;
    EXPECT_EQ(run(0).result.type, c.result) << c.name;
    EXPECT_EQ(left, c.press_left) << c.name;
  }
}

TEST_F(NoteTracks, NoPressByTheEndOfTheStartWindowFailsTheRun) {
  make({{20, 30, 1, kRunAlone}});
  // Row 21.0 is still within the window, which closes at 21.1; the next frame, at 21.2, is the
  // first one past it.
  ride(18.0f, 21.0f, 1);
  EXPECT_EQ(run(0).result.type, kEventEmpty);
  step(21.2f, 1);
  EXPECT_EQ(run(0).result.type, kRunFailureType);
  EXPECT_FLOAT_EQ(run(0).result.time, 21.2f);
  // The catch time is the run's start row, not the row 21.2 at which the failure was noticed.
  EXPECT_EQ(level().last_catch_time, 20.0f);
}

TEST_F(NoteTracks, LettingGoOfFireBreaksTheRunExceptJustAfterARewind) {
  const struct {
    const char* name;
    float last_reversed;
    uint8_t result;
  } cases[] = {{"mid-run", kNoTime, kRunFailureType}, {"2 rows after a rewind", 23.0f, kEventEmpty}};
  for (const auto& c : cases) {
    make({{20, 30, 1, kRunAlone}});
    step(20.0f, 1, true);
    ride(20.1f, 24.9f, 1);
    // Set by hand in place of a real rewind: letting go at row 25 is then 2 rows after it, and the
    // run survives.
    track().last_reversed_rows = c.last_reversed;
    step(25.0f, 1, false, false);
    EXPECT_EQ(run(0).result.type, c.result) << c.name;
  }
}

TEST_F(NoteTracks, ARunRiddenIntoItsEndWindowSucceedsAtItsEndRow) {
  make({{20, 30, 1, kRunAlone}});
  step(20.0f, 1, true);
  ride(20.1f, 29.1f, 1);
  // The run is marked completed at 29.1, before its end row, so the lane no longer matters from
  // here.
  EXPECT_TRUE(run(0).flags & kRunCompleted);
  ride(29.2f, 30.0f, 0);  // leaving the lane afterwards changes nothing
  EXPECT_EQ(run(0).result.type, kRunSuccessType);
  EXPECT_EQ(run(0).result.time, 30.0f);
}

TEST_F(NoteTracks, AContinuationNeedsNoPressAndAcceptsThePreviousLaneBriefly) {
  const struct {
    const char* name;
    int32_t lane_after;
    float until;
    // The second run starts at row 30, so the previous lane counts until 31.25: a ride to 31.2
    // holds and one to 31.5 fails.
    uint8_t result;
  } cases[] = {{"previous lane within 1.25 W", 0, 31.2f, kEventEmpty},
               {"previous lane beyond 1.25 W", 0, 31.5f, kRunFailureType},
               {"its own lane", 1, 32.0f, kEventEmpty}};
  for (const auto& c : cases) {
    make({{20, 30, 0, kRunFirst}, {30, 40, 1, kRunLast}});
    // This is the only press of the case; the second run is carried on from the first.
    step(20.0f, 0, true);
    ride(20.1f, 29.9f, 0);
    ride(30.0f, c.until, c.lane_after);
    EXPECT_EQ(run(0).result.type, kRunSuccessType) << c.name;
    EXPECT_EQ(run(1).result.type, c.result) << c.name;
  }
}

TEST_F(NoteTracks, RewindingUndoesASuccessThreeRowsBeforeItAndAFailureAtItsTime) {
  const struct {
    const char* name;
    bool break_it;
    float back_to;
    // A success at row 30 is undone below row 27, so 27.1 keeps it and 26.9 does not. A failure at
    // row 25 is undone as soon as the rewind reaches 25.0.
    bool undone;
  } cases[] = {
      {"success, 2.9 rows before", false, 27.1f, false},
      {"success, 3.1 rows before", false, 26.9f, true},
      {"failure, just after it", true, 25.05f, false},
      {"failure, at it", true, 25.0f, true},
  };
  for (const auto& c : cases) {
    make({{20, 30, 1, kRunAlone}});
    step(20.0f, 1, true);
    ride(20.1f, 24.9f, 1);
    if (c.break_it) step(25.0f, 1, false, false);
    else ride(25.0f, 31.0f, 1);
    const int32_t score = level().stats.score;
    back(c.back_to);
    EXPECT_EQ(run(0).result.empty(), c.undone) << c.name;
    // Only an undone success changes the score; undoing a failure leaves it as it was.
    EXPECT_EQ(level().stats.score != score, c.undone && !c.break_it) << c.name;
  }
}

TEST_F(NoteTracks, ASeekMarksPassedRunsAndARewindTakesBackOnlyWhatWasApplied) {
  make({{20, 30, 1, kRunAlone}, {40, 50, 0, kRunAlone}});
  const PlayerStats before = level().stats;
  // Row 45 lies past the first run but inside the second, 40 to 50, so only the first gets a
  // result.
  play_skip_runs(&track(), 45.0f);
  EXPECT_EQ(run(0).result.type, kRunSuccessType);
  // The skipped run is a success worth no points, so the rewind below must leave score and
  // counters as they were before the seek.
  EXPECT_EQ(run(0).result.part.points, 0);
  EXPECT_TRUE(run(1).result.empty());
  back(10.0f);
  EXPECT_TRUE(run(0).result.empty());
  for (int k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
  EXPECT_EQ(level().stats.score, before.score);
}

TEST_F(NoteTracks, WithoutRunsThePressPassesThrough) {
  start(0);
  track().count = 0;
  // The two calls differ only in the next to last argument, and the result follows it.
  EXPECT_TRUE(play_update_note_track(&level(), 10.0f, 0.0f, 0, true, true, false));
  EXPECT_FALSE(play_update_note_track(&level(), 10.0f, 0.0f, 0, true, false, false));
}

TEST(NoteRunLane, TheShipCountsInTheNextLaneOnceItLeavesItsOwn) {
  const struct {
    float position;
    // Each position is less than one lane from the given lane and is seen in that lane. Plain
    // rounding would put 0.2 in lane 0 and 1.8 in lane 2.
    int32_t lane, seen;
  } cases[] = {{0.2f, 1, 1}, {1.0f, 1, 1}, {1.8f, 1, 1}, {0.9f, 0, 0}, {2.0f, 2, 2}};
  for (const auto& c : cases) EXPECT_EQ(play_run_lane_seen(c.position, c.lane), c.seen) << c.position;
}

TEST(NoteRunSound, TheVariationIsThePitchClassOrOneOfTheFirstSongsSpecials) {
  const struct {
    // The pitch class is shifted by 7: note 5 gives 12 % 12 = 0 and note 13 gives 20 % 12 = 8. In
    // song 1, notes 13, 16 and 20 have specials, but at row 560 note 20 is back to 27 % 12 = 3.
    int32_t note, row, song, variation;
  } cases[] = {{5, 0, 0, 0},    {60, 0, 0, 7},   {0, 0, 0, 7},     {13, 0, 1, 14},
               {16, 0, 1, 13},  {20, 0, 1, 12}, {20, 560, 1, 3}, {13, 0, 0, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(play_note_sound_variation(c.note, c.row, c.song), c.variation) << c.note << " " << c.row;
  // Without a melody the run plays note 0 with key 0.
  g_play.music.melody = MelodyView{nullptr, 0, 9};
  EXPECT_EQ(play_run_melody_note(100), 0);
  const uint8_t notes[] = {60, 62};
  g_play.music.melody = MelodyView{notes, 2, 3};
  // Row 100 takes the last of the two notes and adds the key: 62 + 3 = 65.
  EXPECT_EQ(play_run_melody_note(100), 65);
  // The global view points into the local notes array, so it must be cleared before the test
  // returns.
  g_play.music.melody = MelodyView{};
}

}  // namespace
