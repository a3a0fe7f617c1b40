/*
 * Checks the song result page: which rows a result gets, how they appear and count up, how the
 * page opens and closes, and which lowest score it looks up. A test hands over a result with
 * fe_result_open, then drives the page by steps that supply input and elapsed time; the opening
 * itself happens in the first step, not in the call. Page and play state are globals, so the
 * fixture resets both before and after each test. The score lookup needs neither and works on a
 * local record.
 */
#include "frontend/pages/result.h"

#include <gtest/gtest.h>

#include "data/save/saved_game.h"
#include "play/song/play.h"

namespace {

// Builds a passed result from pairs of counter index and value; everything not named stays zero.
// The index is used unchecked, so it must lie inside the counters array.
SongResult result_with(std::initializer_list<std::pair<int, int32_t>> counters) {
  SongResult r{};
  r.passed = 1;
  for (const auto& [n, v] : counters) r.stats.counters[n] = v;
  return r;
}

struct ResultPageTest : ::testing::Test {
  void SetUp() override {
    // The page reads the play's mode and driver: a plain song in the main
    // mode, not what an earlier test's play left.
    g_play = PlayGlobals{};
    fe_result_reset();
  }
  void TearDown() override {
    fe_result_reset();
    g_play = PlayGlobals{};
  }
  void step(ResultPageInput in = {}, float dt = 0.1f) { fe_result_update_with(in, dt); }
};

// Bit n of the flags is row n, with the lowest bit on the right. Rows 0 to 2 need counts, row 8
// only shows in mode 0, row 9 appears with a medal or in the challenge, and an ending run keeps
// just rows 5 and 7 even with catches counted.
TEST_F(ResultPageTest, RowsExistByTheCountersModeAndEndingRun) {
  struct Case {
    const char* name;
    SongResult result;
    int32_t mode;
    bool ending;
    uint32_t flags;
  };
  SongResult challenge = result_with({});
  challenge.threshold_flag = 1;
  SongResult medal = result_with({{0, 3}, {9, 1}});
  medal.medal = 2;
  const Case cases[] = {
      {"nothing counted", result_with({}), 0, false, 0b00111111000},
      {"catches and dodges", result_with({{0, 1}, {9, 1}}), 0, false, 0b00111111111},
      {"with a medal", medal, 0, false, 0b01111111111},
      {"second mode", result_with({}), 1, false, 0b00011111000},
      {"challenge with its extra line", challenge, 2, false, 0b11011111000},
      {"ending run", result_with({{0, 5}}), 0, true, 0b00010100000},
  };
  for (const Case& c : cases) EXPECT_EQ(fe_result_row_flags(c.result, c.mode, c.ending), c.flags) << c.name;
}

TEST_F(ResultPageTest, RowsCountUpOverTheirValueAndAcceptSkips) {
  SongResult r = result_with({{0, 8}});  // the catch row counts 8: 0.5 s
  r.stats.best_streak = 2;
  fe_result_open(&r);
  step({}, 0.0f);  // opens: row 0 next
  ASSERT_EQ(g_result_page.current, kResultPageOpen);
  step({}, 0.35f);  // the first row appears after 0.3 s
  // This field is the next row to appear, so 1 means that row 0 is on screen.
  EXPECT_EQ(g_result_page.row, 1);
  EXPECT_FLOAT_EQ(g_result_page.count_duration, 0.5f);
  step({}, 0.55f);
  EXPECT_EQ(g_result_page.row, 1);  // 0.6 s for a row counted over 0.5 s
  step({}, 0.1f);
  EXPECT_EQ(g_result_page.row, 2);
  step({true, false, false}, 0.0f);  // the pause action skips to the next row
  EXPECT_EQ(g_result_page.row, 4);   // row 2 (dodges) does not exist
  // At most rows 4 to 10 are left, so twelve accepts pass them all and leave one to finish the
  // page.
  for (int i = 0; i < 12; ++i) step({false, true, false}, 0.0f);
  EXPECT_EQ(g_result_page.row, kResultRows);
  EXPECT_TRUE(fe_result_finished());  // accept after the last row
}

TEST_F(ResultPageTest, AZeroRowShowsAtOnceWithoutATally) {
  SongResult r = result_with({});
  fe_result_open(&r);
  step({}, 0.0f);
  step({}, 0.31f);
  EXPECT_EQ(g_result_page.row, 4);  // the first row is the bad-shot row, 3
  EXPECT_EQ(g_result_page.count_duration, 0.0f);
  EXPECT_EQ(g_result_page.tally, 0u);
}

TEST_F(ResultPageTest, OpeningWithoutAResultShowsAnEmptyOne) {
  fe_result_open(nullptr);
  step({}, 0.0f);
  EXPECT_EQ(g_result_page.current, kResultPageOpen);
  EXPECT_EQ(g_result_page.result.stats.score, 0);
  EXPECT_EQ(g_result_page.result.medal, 0);
}

TEST_F(ResultPageTest, ClosingTakesItsAnimationThenReportsClosed) {
  SongResult r = result_with({});
  fe_result_open(&r);
  step({}, 0.0f);
  fe_result_close();
  int frames = 0;
  // The limit of 100 ends the loop if the page never reports closed. The closing does not follow
  // the 0.1 s passed to each step, which would end it after about four.
  while (!fe_result_closed() && frames < 100) {
    step();
    ++frames;
  }
  EXPECT_NEAR(frames, 21, 1);  // 0.35 s at 1/60 a frame
}

TEST(ResultLowestScore, EntriesOutsideTheTableHaveNoScore) {
  SaveRecord record;
  save_reset_record(&record);
  record.results[2 * kSaveDifficulties + 1].lowest_score = 900;
  record.results[2 * kSaveDifficulties + 1].lowest_score_second_mode = 700;
  struct Case {
    int32_t song, difficulty, expected;
  };
  // Song and difficulty are each checked on their own. With six difficulties, song 9 and
  // difficulty -1 would combine to entry 53, which is inside the table but belongs to song 8.
  const Case cases[] = {{2, 1, 700},           {0, 0, kSaveNoScore},  {10, 0, kSaveNoScore},
                        {-1, 0, kSaveNoScore}, {0, 6, kSaveNoScore}, {9, -1, kSaveNoScore}};
  for (const Case& c : cases)
    EXPECT_EQ(fe_result_lowest_score(&record, c.song, c.difficulty), c.expected) << c.song << "," << c.difficulty;
  EXPECT_EQ(fe_result_lowest_score(nullptr, 0, 0), kSaveNoScore);
}

}  // namespace
