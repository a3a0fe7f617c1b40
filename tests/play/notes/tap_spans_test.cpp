/*
 * Drives the tap span list of a started level with timed presses and checks the ticks, score,
 * failures and undo that come out. Apart from the first test, which checks the bare count rule,
 * each test calls start, swaps in its own spans, moves time with at or a direct call on the list,
 * and closes with play_leave_song. Results are read back from the list's spans and two tick pools
 * and from the level's stats, so the order of the calls is part of what is tested.
 */
#include <gtest/gtest.h>

#include <vector>

#include "../level_fixture.h"
#include "play/notes/tap_spans.h"
#include "play/song/tables.h"

namespace {
using level_test::LevelTest;

class TapSpans : public LevelTest {
 protected:
  // Replaces the level's spans with our own (start, end, lane).
  void use_spans(std::initializer_list<TapSpan> spans) {
    int32_t n = 0;
    for (const TapSpan& s : spans) own_[n++] = s;
    play_attach_tap_spans(&level(), own_, n);
  }
  static TapSpan span(float start, float end, int32_t lane) {
    TapSpan s{};
    s.start = start;
    s.end = end;
    s.lane = lane;
    return s;
  }
  TapSpanList& list() { return *level().tap_spans; }
  // Runs one frame at the given row and returns false when the span list consumed the press, true
  // when it left it alone. The lane goes in twice, as the ship's position and as a whole lane
  // number.
  bool at(float rows, bool press, int32_t lane = 1, bool went_back = false) {
    return play_update_tap_span_list(&list(), play_song_position_at(rows), float(lane), lane, press, went_back);
  }
  // The lowest bit of the span index picks the pool, so spans 0 and 2 share pool 0 and span 1 uses
  // pool 1. A span owns the half-open range from tick_begin to tick_end there.
  std::vector<uint8_t> tick_types(int32_t span_index) {
    const TapSpan& s = list().spans[span_index];
    std::vector<uint8_t> out;
    for (int32_t k = s.tick_begin; k < s.tick_end; ++k) out.push_back(list().pools[span_index & 1][k].event.type);
    return out;
  }
  // Room for one test's spans, filled from the front, so use_spans takes at most four.
  TapSpan own_[4];
};

TEST_F(TapSpans, RequiredTicksGrowWithLengthAndDifficulty) {
  struct Case {
    float length;
    int difficulty;
    int32_t required;
  };
  // Eight rows ask for 3 ticks up to difficulty 2 and for 4 from difficulty 3. The last case shows
  // that a short span may ask for none.
  const Case cases[] = {{8, 0, 3}, {8, 1, 3}, {8, 2, 3}, {8, 3, 4}, {8, 5, 4}, {10, 5, 6}, {2, 0, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(play_tap_span_required(span(0.0f, c.length, 0), c.difficulty), c.required)
        << c.length << " " << c.difficulty;
}

// Difficulty 0, eight rows: ticks 1-2 keep the run, tick 3 reaches the
// count, ticks 4-8 are extras; no ninth tick however long one drums.
TEST_F(TapSpans, DrummedThroughScoresEveryTickByItsPlace) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  const int32_t score = level().stats.score;
  // Nine presses, from 100.5 to 108.5. The ninth falls after the end and is still consumed, but it
  // adds no tick to the eight.
  for (float r = 100.5f; r < 109.0f; r += 1.0f) EXPECT_FALSE(at(r, true)) << r;
  EXPECT_EQ(tick_types(0), (std::vector<uint8_t>{7, 7, 8, 9, 9, 9, 9, 9}));
  // Scoring ticks lowers stats.score, so a smaller number here means that the drumming counted.
  EXPECT_LT(level().stats.score, score);
  EXPECT_EQ(list().spans[0].state, kTapActive);
  at(112.0f, false);
  EXPECT_EQ(list().spans[0].state, kTapDone);
  EXPECT_EQ(tick_types(0).size(), 8u);  // no failure tick
  EXPECT_GT(play_latest_span_tick(&list(), 112.0f), 107.0f);
  // From 107.5 to 112.5 is 5 rows, and at 10 rows a second that is 0.5 seconds.
  EXPECT_NEAR(play_tap_age_seconds(&list(), 112.5f, 10.0f), 0.5f, 1e-4f);  // last tick at 107.5
  EXPECT_EQ(play_tap_age_seconds(&list(), 100.0f, 10.0f), kNoTime);         // none yet at 100
  play_leave_song();
}

TEST_F(TapSpans, PressesOutsideTheLaneOrFarAheadAreNotConsumed) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  EXPECT_TRUE(at(90.0f, true));          // far ahead
  EXPECT_TRUE(at(100.5f, true, 3));      // another lane
  EXPECT_TRUE(tick_types(0).empty());
  // Row 100.5 lies inside the span in time, but the call came from lane 3, so in_span needs the
  // lane to match too.
  EXPECT_FALSE(list().in_span);
  EXPECT_FALSE(at(101.5f, true, 1));
  EXPECT_TRUE(list().in_span);
  play_leave_song();
}

// Two presses in consecutive frames just before the start give credit 2,
// spent no faster than one tick per elapsed row.
TEST_F(TapSpans, EarlyCreditTurnsIntoTicksOnePerRow) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  at(99.9f, true);
  at(99.95f, true);
  EXPECT_EQ(list().spans[0].credit, 2);
  // The first credit becomes a tick at 100.5. Row 100.9 is less than a full row later, so the
  // second credit has to wait for 101.5.
  at(100.5f, false);
  EXPECT_EQ(tick_types(0).size(), 1u);
  at(100.9f, false);
  EXPECT_EQ(tick_types(0).size(), 1u);
  at(101.5f, false);
  EXPECT_EQ(tick_types(0).size(), 2u);
  EXPECT_EQ(list().spans[0].credit, 0);
  play_leave_song();
}

// Difficulty 0, eight rows ask for 3 ticks: a span left with fewer fails
// once end + window lies behind; exactly 3 or more succeed.
TEST_F(TapSpans, SpanLeftShortFailsOnceAndOneWithItsCountDoesNot) {
  const struct {
    const char* what;
    int presses;
    std::vector<uint8_t> ticks;
    int32_t failures, markers;
  } cases[] = {
      {"2 of 3 ticks", 2, {7, 7, 10}, 1, 1},
      {"exactly 3 ticks", 3, {7, 7, 8}, 0, 0},
      {"4 ticks", 4, {7, 7, 8, 9}, 0, 0},
  };
  for (const auto& c : cases) {
    start(0);
    use_spans({span(100.0f, 108.0f, 1)});
    for (int i = 0; i < c.presses; ++i) at(100.5f + float(i), true);
    // Type 10 is the tick added to a span left short, and its table row names the counter to
    // watch. It is read before the span closes, so only this span's failure shows in the
    // difference.
    const int32_t fails = level().stats.counters[kEventTypeRows[10].counter];
    at(108.1f, false);
    EXPECT_EQ(list().spans[0].state, kTapActive) << c.what << ": still within the window";
    // The judge window in rows, as the span list reckons it.
    const float window = kJudgeWindows[0] * g_play.level_desc->song->rows_per_second * g_play.clock.speed;
    // The span closes only when time is strictly past end + window, so a frame exactly on the
    // limit leaves it active.
    at(108.0f + window, false);
    EXPECT_EQ(list().spans[0].state, kTapActive) << c.what << ": exactly end + window is still within it";
    at(110.0f, false);
    // A second frame after closing would show up as another type 10 tick if the failure were
    // counted twice.
    at(111.0f, false);
    EXPECT_EQ(list().spans[0].state, kTapDone) << c.what;
    EXPECT_EQ(tick_types(0), c.ticks) << c.what;
    EXPECT_EQ(level().stats.counters[kEventTypeRows[10].counter], fails + c.failures) << c.what;
    EXPECT_EQ(level().markers.count, c.markers) << c.what;
    play_leave_song();
  }
}

// Running back into a done span removes exactly the ticks after the new
// time and gives back what they scored.
TEST_F(TapSpans, GoingBackRemovesLaterTicksExactly) {
  struct Case {
    const char* what;
    float back_to;
    size_t ticks_left;
    int32_t state;
  };
  // A tick at exactly the new time stays: going back to 102.5 keeps the ticks at 100.5, 101.5 and
  // 102.5, while 102.49 drops the third.
  const Case cases[] = {
      {"into the middle", 103.0f, 3, kTapActive},
      {"exactly to the third tick's time", 102.5f, 3, kTapActive},
      {"just before the third tick", 102.49f, 2, kTapActive},
      {"exactly to the last tick's time", 107.5f, 8, kTapActive},
      {"exactly to the span's start", 100.0f, 0, kTapActive},
      {"before the start", 95.0f, 0, kTapIdle},
      {"after the window", 130.0f, 8, kTapDone},
  };
  for (const Case& c : cases) {
    start(0);
    use_spans({span(100.0f, 108.0f, 1), span(200.0f, 204.0f, 2)});
    std::vector<int32_t> scores;
    for (float r = 100.5f; r < 110.0f; r += 1.0f) {
      // Read before the press, so scores[i] is the score with i ticks made. Going back to 102.49
      // leaves two ticks and must restore scores[2].
      scores.push_back(level().stats.score);
      at(r, true);
    }
    at(112.0f, false);
    at(c.back_to, false, 1, true);
    EXPECT_EQ(tick_types(0).size(), c.ticks_left) << c.what;
    EXPECT_EQ(list().spans[0].state, c.state) << c.what;
    // The pool has to shrink along with the span, or later ticks would be stored beyond the span's
    // end.
    EXPECT_EQ(list().pool_count[0], list().spans[0].tick_end) << c.what;
    if (c.ticks_left < 8) {
      EXPECT_EQ(level().stats.score, scores[c.ticks_left]) << c.what;
    }
    play_leave_song();
  }
}

// A full pool takes no tick and scores nothing.
TEST_F(TapSpans, FullPoolScoresNothing) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  at(99.0f, false);
  list().pool_count[0] = kTapPoolTicks;
  // With the pool filled by hand, setting the state back to idle makes the frame at 100 open the
  // span again and take tick_begin from the full count.
  list().spans[0].state = kTapIdle;
  at(100.0f, false);
  EXPECT_EQ(list().spans[0].tick_begin, kTapPoolTicks);
  const int32_t score = level().stats.score;
  at(100.5f, true);
  EXPECT_EQ(level().stats.score, score);
  EXPECT_EQ(list().pool_count[0], kTapPoolTicks);
  play_leave_song();
}

// Seeking marks every due span done with one unscored tick in its own
// pool; going back over it gives nothing back.
TEST_F(TapSpans, SkipMarksDueSpansAndItsUndoLowersNothing) {
  start(0);
  // Span 1 runs to 120 and is not due at 110, so the skip cannot stop at the first unfinished
  // span. Spans 0 and 2 share pool 0, which therefore ends with two ticks.
  use_spans({span(100.0f, 108.0f, 1), span(90.0f, 120.0f, 2), span(104.0f, 106.0f, 3)});
  const PlayerStats before = level().stats;
  play_skip_tap_spans(&list(), 110.0f);
  EXPECT_EQ(list().spans[0].state, kTapDone);
  EXPECT_EQ(list().spans[1].state, kTapIdle);
  EXPECT_EQ(list().spans[2].state, kTapDone);  // behind a later-ending span
  EXPECT_EQ(tick_types(0), std::vector<uint8_t>{8});
  EXPECT_EQ(tick_types(2), std::vector<uint8_t>{8});
  EXPECT_EQ(list().pool_count[0], 2);
  // Type 8 is also the tick that reaches the count in a drummed span. These two were never scored,
  // so removing them must leave the score and all counters as they were.
  at(101.0f, false, 1, true);
  EXPECT_EQ(level().stats.score, before.score);
  for (int32_t k = 0; k < kStatCounters; ++k) EXPECT_EQ(level().stats.counters[k], before.counters[k]) << k;
  play_leave_song();
}

TEST_F(TapSpans, CheckpointRestoresStatesAndPools) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  at(100.5f, true);
  play_save_tap_span_list(&list());
  at(101.5f, true);
  // Closing with 2 of the 3 required ticks also adds a failure tick. The restore must drop it
  // along with the second press and reopen the span.
  at(112.0f, false);
  play_restore_tap_span_list(&list());
  EXPECT_EQ(list().spans[0].state, kTapActive);
  EXPECT_EQ(list().pool_count[0], 1);
  EXPECT_EQ(tick_types(0).size(), 1u);
  play_leave_song();
}

TEST_F(TapSpans, FlashFadesOverItsSpanAndRedrawsOnANewTick) {
  start(0);
  use_spans({span(100.0f, 108.0f, 1)});
  EXPECT_EQ(play_update_tap_flash(&list(), 100.0f, 10.0f), -1);
  at(100.5f, true);
  EXPECT_EQ(play_update_tap_flash(&list(), 100.5f, 10.0f), 0);
  const int32_t first = list().flash_index;
  // Row 101.25 is 0.75 rows, or 0.075 seconds, after the tick and gives 127. At 0.15 seconds the
  // result is -1, the same as before the first tick.
  EXPECT_EQ(play_update_tap_flash(&list(), 101.25f, 10.0f), 127);
  EXPECT_EQ(play_update_tap_flash(&list(), 102.0f, 10.0f), -1);
  EXPECT_GE(list().flash_angle, -3.1416f);
  EXPECT_LT(list().flash_angle, 3.1416f);
  // The flash queries did not move the list's own time, which still stands at 100.5, so this press
  // is an ordinary step forward.
  at(101.5f, true);
  play_update_tap_flash(&list(), 101.5f, 10.0f);
  EXPECT_NE(list().flash_index, first);
  play_leave_song();
}

}  // namespace
