/*
 * Checks what a finished play leaves behind: the correct ratio from its counters, the medal from
 * that ratio, and the result, unlocks and skill written into a save record. The record tests start
 * a level, overwrite its mode, slot and counters, and hand an in-memory record to the result code.
 * Results are indexed by slot times 6 plus difficulty, skills by slot and then difficulty. Within
 * a test the same record can carry over from one play to the next, which the checks on second
 * plays rely on.
 */
#include "play/song/result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "data/save/saved_game.h"
#include "../level_fixture.h"
#include "support/save_builder.h"

namespace {
using level_test::LevelTest;

// A record as a load takes it: built by the writer, sealed and read back.
SaveRecord loaded(const SaveRecord& built) {
  SaveRecord r;
  EXPECT_TRUE(save_as_loaded(built, &r));
  return r;
}

// Counter 4 is a success, counter 5 a failure and counter 24 the bad shots. Bad shots lower the
// numerator but stay out of the denominator: 3 good, 1 bad and 1 bad shot give (3 - 1) / 4 = 0.5.
PlayerStats stats_with_ratio(int32_t good, int32_t bad, int32_t bad_shots = 0) {
  PlayerStats s = {};
  s.counters[4] = good;
  s.counters[5] = bad;
  s.counters[24] = bad_shots;
  return s;
}

TEST(CorrectRatio, CountsSuccessesLessBadShotsOverEveryJudgedCounter) {
  struct Case {
    const char* what;
    PlayerStats stats;
    float ratio;
  };
  PlayerStats mixed = {};
  // Successes are counters 0 to 2 and the ten even ones from 4 to 22, which makes 13. Counter 24
  // stays 0 and takes nothing away.
  for (int i = 0; i < 24; ++i) mixed.counters[i] = 1;  // 13 successes of 24
  const Case cases[] = {
      {"no counters give 0, not a division", PlayerStats{}, 0.0f},
      {"three of four", stats_with_ratio(3, 1), 0.75f},
      {"bad shots take successes away", stats_with_ratio(3, 1, 1), 0.5f},
      {"more bad shots than successes give 0", stats_with_ratio(1, 1, 5), 0.0f},
      {"bad shots alone give 0", stats_with_ratio(0, 0, 3), 0.0f},
      {"c0-c2 and the even counters from c4 succeed", mixed, 13.0f / 24.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FLOAT_EQ(score_correct_ratio(&c.stats), c.ratio);
  }
}

TEST(Medals, FollowTheThresholdsAtTheNearestThousandth) {
  struct Case {
    const char* what;
    float ratio;
    bool rewind_used;
    int32_t medal;
  };
  // The ratio is rounded to thousandths before it meets the thresholds: 0.9996 becomes 1.000 and
  // gets medal 4 with a rewind, while 0.9994 becomes 0.999 and gets 3.
  const Case cases[] = {
      {"below every threshold", 0.5f, false, 0},
      {"0.85 reaches the first", 0.85f, true, 1},
      {"0.95 with a rewind", 0.95f, true, 3},
      {"1.0 with a rewind", 1.0f, true, 4},
      {"1.0 without a rewind", 1.0f, false, 5},
      {"0.9996 counts as 1.0", 0.9996f, true, 4},
      {"0.9994 does not", 0.9994f, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(play_medal_for_ratio(c.ratio, c.rewind_used), c.medal);
  }
}

class SongResultTest : public LevelTest {
 protected:
  void SetUp() override {
    LevelTest::SetUp();
    record_ = loaded(make_save_record(0));
  }
  // A completed main-mode play of `slot` at `difficulty`.
  void play(int32_t slot, int32_t difficulty, PlayerStats stats) {
    // start() takes just the difficulty, so the mode, slot and counters are written over the
    // started play afterwards. The result code then sees them as if the play had ended that way.
    start(difficulty);
    g_play.play_mode = 0;
    g_play.song_slot = slot;
    level().stats = stats;
  }
  SaveRecord record_;
};

TEST_F(SongResultTest, FirstClearStoresMedalBestScoreAndUnlocksTheNextSong) {
  PlayerStats s = stats_with_ratio(20, 0);
  s.score = 1000;
  s.rewind_used = 1;
  play(3, 2, s);
  // One byte per difficulty holds the furthest unlocked song. Clearing slot 3 at difficulty 2
  // raises byte 2 from 3 to 4 and lifts byte 1 to 4 too, while byte 0 stays at 6.
  uint8_t* progress = reinterpret_cast<uint8_t*>(&record_) + kSaveSongProgressOffset;
  progress[2] = 3;
  progress[0] = 6;
  SongResult out;
  play_song_result_in(&record_, &out);
  const SaveResult& e = record_.results[3 * 6 + 2];
  EXPECT_EQ(out.passed, 1);
  EXPECT_EQ(out.new_best_score, 1) << "the stored bests start at the largest score";
  EXPECT_EQ(out.new_best_medal, 1);
  EXPECT_EQ(out.medal, 4);
  EXPECT_EQ(e.played, 1);
  EXPECT_EQ(e.best_medal, 4);
  EXPECT_EQ(e.lowest_score, 1000);
  EXPECT_EQ(e.lowest_score_second_mode, kSaveNoScore);
  EXPECT_EQ(out.unlocked_song, 4);
  EXPECT_EQ(progress[2], 4);
  EXPECT_EQ(progress[1], 4) << "easier difficulties rise to the new song";
  EXPECT_EQ(progress[0], 6) << "and never fall";
  EXPECT_EQ(record_.last_skill_song, 3);
  EXPECT_EQ(record_.last_skill_difficulty, 2);
  // A second, worse play keeps the bests.
  s.score = 2000;
  // The ratio falls to 20 / 40 = 0.5, which is medal 0, and 2000 is worse than 1000 because the
  // lowest score is the best.
  s.counters[5] = 20;
  play(3, 2, s);
  play_song_result_in(&record_, &out);
  EXPECT_EQ(out.new_best_score, 0);
  EXPECT_EQ(out.new_best_medal, 0);
  EXPECT_EQ(record_.results[3 * 6 + 2].lowest_score, 1000);
  EXPECT_EQ(record_.results[3 * 6 + 2].best_medal, 4);
  EXPECT_EQ(out.unlocked_song, kNoSongUnlocked);
}

TEST_F(SongResultTest, ScoreAboveTheStartIsStoredAsTheStart) {
  PlayerStats s = stats_with_ratio(1, 0);
  s.score = kStartScores[0] + 500;
  play(0, 0, s);
  SongResult out;
  play_song_result_in(&record_, &out);
  EXPECT_EQ(out.stats.score, kStartScores[0]);
  EXPECT_EQ(record_.results[0].lowest_score, kStartScores[0]);
}

TEST_F(SongResultTest, TheLastSongUnlocksNothingAndSetsTheFinaleFlagOnce) {
  play(9, 1, stats_with_ratio(1, 0));
  SongResult out;
  play_song_result_in(&record_, &out);
  EXPECT_EQ(out.unlocked_song, kNoSongUnlocked);
  EXPECT_EQ(out.finale_first_clear, 1);
  EXPECT_TRUE(record_.option_bits & kSaveOptionFinaleCleared);
  // The option bit set by the first play is still in record_, so this clear no longer counts as
  // the first.
  play(9, 1, stats_with_ratio(1, 0));
  play_song_result_in(&record_, &out);
  EXPECT_EQ(out.finale_first_clear, 0);
}

TEST_F(SongResultTest, ModesOneAndTwoKeepNoResults) {
  for (int32_t mode : {1, 2}) {
    play(0, 0, stats_with_ratio(5, 0));
    // Set after play(), which puts the mode back to 0.
    g_play.play_mode = mode;
    SongResult out;
    play_song_result_in(&record_, &out);
    EXPECT_EQ(record_.results[0].played, 0);
    EXPECT_EQ(out.unlocked_song, kNoSongUnlocked);
  }
}

TEST_F(SongResultTest, SkillChoiceAndEstimates) {
  // A fresh record: no clear, no reference: 0.5 everywhere.
  start(0);
  // The arguments are difficulty, then slot, the reverse of the skills index: this asks for slot 5
  // at difficulty 3.
  EXPECT_FLOAT_EQ(play_choose_skill(&record_, 3, 5), 0.5f);
  // The reference (slot 4, difficulty 2) at 0.6 estimates (3, 1) at 1.135,
  // clamped to 1.
  record_.skills[4][2].value = 0.6f;
  record_.last_skill_song = 4;
  record_.last_skill_difficulty = 2;
  // The source is given as slot and difficulty, but the target as difficulty and slot.
  EXPECT_FLOAT_EQ(play_estimate_skill_from(&record_, 4, 2, 1, 3), 1.0f);
  EXPECT_FLOAT_EQ(play_choose_skill(&record_, 1, 3), 1.0f);
  // A level beyond the reference with no stored value looks for cleared
  // neighbours: (6, 2) cleared at 0.7 estimates (5, 2) at 0.735.
  record_.results[6 * 6 + 2].played = 1;
  record_.skills[6][2].value = 0.7f;
  EXPECT_FLOAT_EQ(play_choose_skill(&record_, 2, 5), 0.735f);
  // A stored value beyond the reference is used as it is.
  record_.skills[5][2].value = 0.25f;
  EXPECT_FLOAT_EQ(play_choose_skill(&record_, 2, 5), 0.25f);
}

TEST_F(SongResultTest, UntrustedSavedValuesCountAsNone) {
  struct Case {
    const char* what;
    uint8_t ref_slot, ref_difficulty;
    float ref_skill;
  };
  const Case cases[] = {
      {"reference slot above 9", 12, 1, 0.9f},
      {"reference difficulty above 5", 2, 7, 0.9f},
      {"reference skill not a number", 2, 1, std::numeric_limits<float>::quiet_NaN()},
      {"reference skill infinite", 2, 1, std::numeric_limits<float>::infinity()},
      {"reference skill above 1", 2, 1, 1.5f},
  };
  start(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SaveRecord built = make_save_record(0);
    built.last_skill_song = c.ref_slot;
    built.last_skill_difficulty = c.ref_difficulty;
    // Indices outside the 10 by 6 table would write past the array, so those cases set just the
    // bad reference.
    if (c.ref_slot < 10 && c.ref_difficulty < 6) built.skills[c.ref_slot][c.ref_difficulty].value = c.ref_skill;
    SaveRecord r = loaded(built);
    // Before the reference, the estimate from it: a reference that is none
    // gives 0.5, one with no usable skill estimates from 0.
    const float v = play_choose_skill(&r, 0, 0);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
    if (c.ref_slot >= 10 || c.ref_difficulty >= 6) {
      EXPECT_FLOAT_EQ(v, 0.5f);
    }
    // A negative value means no usable stored skill, both for an index out of range and for a bad
    // number.
    EXPECT_LT(play_stored_skill(&r, c.ref_slot, c.ref_difficulty), 0.0f);
  }
}

TEST_F(SongResultTest, RaiseAfterAClearWithoutFailures) {
  PlayerStats s = stats_with_ratio(76, 24);
  play(2, 1, s);
  // This is K, the skill the play began with. The clear raises it by at least 0.05, here to 0.55,
  // and slot 3 at the same difficulty, stored at 0.9, comes down to that value.
  level().skill = 0.5f;
  record_.skills[3][1].value = 0.9f;
  record_.skills[3][1].flag = 2;
  play_raise_skill_after_clear(&record_);
  EXPECT_FLOAT_EQ(record_.skills[2][1].value, 0.55f) << "T = 0.515 is less than 0.05 above K";
  EXPECT_EQ(record_.skills[2][1].flag, 0);
  EXPECT_FLOAT_EQ(record_.skills[3][1].value, 0.55f) << "the next song above the new value follows";
}

// Song slot 0 of the main mode is a song like the others: its clear keeps
// the medal, best score and skill. Only the coach's play (play kind 1) keeps
// no skill; free play keeps nothing.
TEST_F(SongResultTest, TheFirstSongsClearIsKeptAndOnlyTheCoachKeepsNoSkill) {
  struct Case {
    const char* what;
    int32_t mode;
    uint8_t clock;
    bool kept, skill_raised;
  };
  const Case cases[] = {
      {"the main mode from the song select", kPlayModeCareer, 0, true, true},
      {"the coach's play", kPlayModeCareer, kClockCoachKind, true, false},
      {"free play", kPlayModeFreePlay, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each case, so that a clear kept by one cannot pass as kept by the next.
    record_ = loaded(make_save_record(0));
    PlayerStats s = stats_with_ratio(20, 0);
    s.score = 1000;
    play(0, 0, s);
    g_play.play_mode = c.mode;
    g_play.clock_bits = c.clock;
    level().skill = 0.5f;
    SongResult out;
    play_song_result_in(&record_, &out);
    const SaveResult& e = record_.results[0];
    EXPECT_EQ(e.played, c.kept ? 1 : 0);
    EXPECT_EQ(e.best_medal, c.kept ? 5 : 0);
    EXPECT_EQ(e.lowest_score, c.kept ? 1000 : kSaveNoScore);
    EXPECT_EQ(record_.skills[0][0].value > 0.5f, c.skill_raised) << record_.skills[0][0].value;
    EXPECT_EQ(record_.last_skill_song, c.skill_raised ? 0 : kSaveNoSkillUpdate);
  }
}

TEST_F(SongResultTest, LowerAfterAFailureOnlyPastTheFirstStretch) {
  struct Case {
    const char* what;
    float rows_fraction;
    int32_t chart_rows;
    bool lowered;
  };
  const Case cases[] = {
      {"after 5% of the chart nothing changes", 0.05f, -1, false},
      {"after half the chart it falls", 0.5f, -1, true},
      {"a chart of 0 rows gives progress 0, not a division", 0.5f, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    play(1, 0, stats_with_ratio(8, 2));
    level().stats.fuel = 0;
    level().skill = 0.6f;
    record_.skills[1][0] = SaveSkillEntry{0.6f, -1.0f, 0, {}};
    // A value of -1 leaves the started chart's own length in place.
    if (c.chart_rows >= 0) g_chart.row_count = c.chart_rows;
    // For the chart of 0 rows max gives 100, so the clock stands at row 50: a position past the
    // start with no length to divide by.
    g_play.clock.now.rows = c.rows_fraction * float(std::max(g_chart.row_count, 100));
    play_lower_skill_after_failure_in(&record_);
    EXPECT_EQ(record_.skills[1][0].value < 0.6f, c.lowered);
    EXPECT_EQ(record_.skills[1][0].flag, c.lowered ? 1 : 0);
    if (c.lowered) {
      EXPECT_FLOAT_EQ(level().skill, record_.skills[1][0].value);
    }
  }
}

TEST_F(SongResultTest, ProgressIsZeroWithoutRowsReached) {
  start(0);
  // Progress is held between 0 and 1: a clock before row 0 gives 0, and one far past the end gives
  // 1.
  g_play.clock.now.rows = -5.0f;
  EXPECT_EQ(play_progress(), 0.0f);
  g_play.clock.now.rows = 1e9f;
  EXPECT_EQ(play_progress(), 1.0f);
}

}  // namespace
