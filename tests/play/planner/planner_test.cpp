/*
 * Builds lane planners over a small made-up chart and checks what they decide about steering,
 * firing, power and rewinding. Building a planner turns the chart, a parameter set and a seed into
 * a list of presses, hold windows and a route with its error-free twin. The queries then weigh
 * that plan against a PlanFrame carrying the current time, fuel, charges and failures. Rewinding
 * and power keep state between frames, so their tests depend on the order of update and query
 * calls. The fixture winds the arena back after each test.
 */
#include "play/planner/planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/memory/arena.h"
#include "play/items/lane_items.h"

namespace planner_test {

constexpr ChartWord note(uint32_t lane, uint32_t flag = 0) {
  return chart_make_word(0, 0, 0, 0, lane, kChartEventNote, lane, flag);
}
constexpr ChartWord span(uint32_t cls, uint32_t lane) { return chart_make_word(0, 0, 0, 0, lane, cls, lane, 0); }
constexpr ChartWord section() { return chart_make_word(0, 0, 0, 0, 0, kChartEventSection, 0, 0); }
constexpr float kRps = 8.0f;

// A chart of notes every four rows across three lanes, a held span and a
// run of section rows.
std::vector<ChartWord> sample_chart() {
  // The index is the row, and a zero word is an empty row.
  std::vector<ChartWord> w(200, 0);
  // Puts 23 notes on rows 8 to 96. The lane is r / 4 % 3, so row 8 is in lane 2, row 12 in lane 0
  // and row 16 in lane 1.
  for (int r = 8; r < 100; r += 4) w[size_t(r)] = note(uint32_t(r / 4 % 3), r % 12 == 0 ? 2 : 0);
  w[120] = span(kChartEventSpanStart, 1);
  for (int r = 121; r < 128; ++r) w[size_t(r)] = span(kChartEventSpanRow, 1);
  w[128] = span(kChartEventSpanEnd, 1);
  for (int r = 150; r < 158; ++r) w[size_t(r)] = section();
  return w;
}

class PlannerTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = g_arena_top; }
  void TearDown() override { g_arena_top = mark_; }
  LanePlanner build(const PlannerParams& params, uint32_t seed = 7) {
    LanePlanner p;
    // The chart only points at words_, so a test that wants another chart has to change words_
    // before it builds.
    play_init_planner(&p, &params, PlanChart{words_.data(), int32_t(words_.size()), 3, false, nullptr}, kRps, seed);
    return p;
  }
  // Gives a frame with charges, fuel and a low multiplier, so that a test changes only the field
  // it is about. dt is fixed at a sixtieth of a second whatever the distance between now and
  // previous, which matters to the power delay.
  static PlanFrame frame(float now, float previous) {
    PlanFrame f{};
    f.now = now;
    f.previous = previous;
    f.dt = 1.0f / 60.0f;
    f.rewind_charges = 10;
    f.fuel = 5;
    f.multiplier = 1;
    return f;
  }
  std::vector<ChartWord> words_ = sample_chart();
  ArenaMark mark_ = nullptr;
};

TEST_F(PlannerTest, ExactSetPressesEveryNoteAndTapsSpansOnTime) {
  const LanePlanner p = build(kPlannerExactParams);
  std::vector<float> expected;
  for (int r = 8; r < 100; r += 4) expected.push_back(float(r));
  // Taps within the span are 0.04 seconds apart, which is 0.32 rows at 8 rows a second. The first
  // falls on the start row itself.
  for (float t = 120.0f; t <= 128.0f; t += 0.04f * kRps) expected.push_back(t);
  ASSERT_EQ(p.presses.count, int32_t(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(p.presses.times[i], expected[i], 1e-3f) << i;
  // The eight section rows 150 to 157 join into one window whose end, 158, is one past the last of
  // them.
  ASSERT_EQ(p.windows.count, 1);
  EXPECT_EQ(p.windows.windows[0].start, 150.0f);
  EXPECT_EQ(p.windows.windows[0].end, 158.0f);
  EXPECT_TRUE(std::equal(p.route, p.route + p.route_size, p.perfect_route)) << "no lane errors";
  EXPECT_EQ(p.lead_rows, 0.0f);
}

TEST_F(PlannerTest, FireFollowsThePressesAndHoldWindows) {
  const LanePlanner p = build(kPlannerExactParams);
  struct Case {
    const char* name;
    float previous, now;
    bool fire;
  } cases[] = {
      {"a frame over a note", 7.9f, 8.05f, true},
      {"a frame ending on it", 7.9f, 8.0f, true},
      {"the frame after", 8.0f, 8.1f, false},
      {"between notes", 9.0f, 10.0f, false},
      {"inside the hold window", 152.0f, 152.1f, true},
      {"on the window's last row", 157.9f, 158.0f, true},
      {"after it", 158.5f, 158.6f, false},
  };
  // A press belongs to the frame when it lies after previous and at or before now. The press at 8
  // therefore fires in the frame from 7.9 to 8.0 and not again in the one from 8.0 to 8.1. Note
  // that frame takes now first, while the cases list previous first.
  for (const Case& c : cases) EXPECT_EQ(plan_query_fire(&p, frame(c.now, c.previous)), c.fire) << c.name;
  PlanFrame f = frame(8.05f, 7.9f);
  f.pickup_active = true;
  EXPECT_FALSE(plan_query_fire(&p, f)) << "fire is held while a pickup's effect lasts";
  f = frame(152.1f, 152.0f);
  f.pickup_active = true;
  EXPECT_FALSE(plan_query_fire(&p, f)) << "in a hold window too";
}

// A held span runs from its start row to its end row, both in it.
TEST_F(PlannerTest, AHeldSpanTakesInItsEndRow) {
  const PlanChart chart{words_.data(), int32_t(words_.size()), 3, false, nullptr};
  const struct {
    float t, end;
  } cases[] = {{119.9f, -1.0f}, {120.0f, 128.0f}, {124.5f, 128.0f}, {128.0f, 128.0f}, {128.01f, -1.0f}, {-1.0f, -1.0f}};
  // Both end rows count, and a time between rows, such as 124.5, still finds the end at 128. The
  // result is -1 when no span covers the time, including a time before the chart's first row.
  for (const auto& c : cases) EXPECT_EQ(plan_span_end_at(chart, c.t), c.end) << c.t;
}

// With fuel to spare or a pickup's effect on, the plan meets a pending lane
// item that reached the line within the last four rows while the effect
// lasts or once the presses are all made; its pickup mark alone does not
// draw the ship.
TEST_F(PlannerTest, TheLaneMeetsALaneItemJustPastWhileAnEffectLastsOrThePressesAreMade) {
  const LanePlanner p = build(kPlannerExactParams);
  // The reach is closed at both ends: at row 52 an item at 48 or at 52 is met, but not one at 47.9
  // or 52.1. While an effect lasts a fuel of 1 is enough; once the presses are made it takes 3, as
  // 2 is refused. At row 52 notes are still to come, so even a fuel of 5 does not draw the ship.
  struct Case {
    const char* name;
    float item_time, now;
    int32_t state, fuel;
    bool marked, pickup, met;
  } cases[] = {
      {"an effect on, just past", 50.0f, 52.0f, kLaneItemPending, 1, false, true, true},
      {"an effect on, at the line now", 52.0f, 52.0f, kLaneItemPending, 1, false, true, true},
      {"an effect on, four rows past", 48.0f, 52.0f, kLaneItemPending, 1, false, true, true},
      {"an effect on, more than four rows past", 47.9f, 52.0f, kLaneItemPending, 1, false, true, false},
      {"an effect on, not there yet", 52.1f, 52.0f, kLaneItemPending, 1, false, true, false},
      {"an effect on, already passed", 50.0f, 52.0f, kLaneItemPassed, 1, false, true, false},
      {"marked only", 50.0f, 52.0f, kLaneItemPending, 5, true, false, false},
      {"the presses all made", 180.0f, 182.0f, kLaneItemPending, 3, false, false, true},
      {"the presses all made, no fuel to spare", 180.0f, 182.0f, kLaneItemPending, 2, false, false, false},
      {"presses still to make", 50.0f, 52.0f, kLaneItemPending, 5, false, false, false},
  };
  for (const Case& c : cases) {
    PlanFrame f = frame(c.now, c.now - 0.1f);
    f.fuel = c.fuel;
    f.pickup_active = c.pickup;
    // Asked before the item exists, to learn the route's own lane. The item then goes in a
    // different lane, so the second answer shows whether the planner left its route.
    const int32_t plain = plan_query_lane(&p, f);
    LaneItem item{};
    item.time = c.item_time;
    item.end = c.item_time + 14.0f;
    item.lane = plain == 0 ? 2 : 0;  // never the route's own lane
    item.state = c.state;
    item.pickup_mark = c.marked;
    const LaneItemList items{&item, 1, nullptr};
    f.lane_items = &items;
    EXPECT_EQ(plan_query_lane(&p, f), c.met ? item.lane : plain) << c.name;
  }
}

TEST_F(PlannerTest, AutoplaySetStaysWithinItsErrorRanges) {
  for (uint32_t seed = 1; seed < 40; ++seed) {
    // Taken for each seed, so that the plans do not pile up in the arena over 39 rounds.
    const ArenaMark mark = g_arena_top;
    const LanePlanner p = build(kPlannerAutoplayParams, seed);
    // Strays: presses neither on a note row nor near the span; at most 10.
    int32_t strays = 0;
    for (int32_t i = 0; i < p.presses.count; ++i) {
      const float t = p.presses.times[i];
      // Only a press exactly on a note row counts as on the note. The range near the span is wider
      // than the span itself, 120 to 128, so taps that miss its ends slightly are not taken for
      // strays.
      const bool on_note = t >= 8.0f && t < 100.0f && std::fmod(t, 4.0f) == 0.0f;
      const bool near_span = t > 118.0f && t < 131.0f;
      strays += !on_note && !near_span;
    }
    EXPECT_LE(strays, 10) << seed;
    // Lane extensions: at most 5 of at most 4 rows; no wrong-lane runs.
    int32_t changed = 0;
    for (int32_t r = 0; r < p.route_size; ++r) changed += p.route[r] != p.perfect_route[r];
    EXPECT_LE(changed, 5 * 4) << seed;
    // Strays and span taps come from separate draws, yet the finished list must be in time order.
    EXPECT_TRUE(std::is_sorted(p.presses.times, p.presses.times + p.presses.count));
    g_arena_top = mark;
  }
}

TEST_F(PlannerTest, SameSeedSamePlans) {
  const LanePlanner a = build(kPlannerAutoplayParams, 99);
  // Built without winding the arena back, so both plans exist side by side and can be compared.
  const LanePlanner b = build(kPlannerAutoplayParams, 99);
  ASSERT_EQ(a.presses.count, b.presses.count);
  EXPECT_TRUE(std::equal(a.presses.times, a.presses.times + a.presses.count, b.presses.times));
  EXPECT_TRUE(std::equal(a.route, a.route + a.route_size, b.route));
  EXPECT_EQ(a.rewind.chance_after_failure, b.rewind.chance_after_failure);
}

TEST_F(PlannerTest, CountRangesTakeEitherOrderAndNeverDivideByZero) {
  RandState r{12345u, 67890u, 13579u};
  struct Case {
    const char* name;
    PlanCountRange range;
    // For the whole span hi - lo + 1 is 2^32, which wraps to 0 in 32 bits and would be a division
    // by zero if used as the divisor. Any int32_t passes the bounds in that case, so it only
    // checks that the draw returns.
    int32_t lo, hi;
  } cases[] = {
      {"ordered", {1, 4}, 1, 4},
      {"reversed", {4, 1}, 1, 4},
      {"one value", {3, 3}, 3, 3},
      {"the whole 32-bit span", {INT32_MIN, INT32_MAX}, INT32_MIN, INT32_MAX},
  };
  for (const Case& c : cases)
    for (int i = 0; i < 200; ++i) {
      const int32_t v = plan_draw_count(&r, c.range);
      EXPECT_GE(v, c.lo) << c.name;
      EXPECT_LE(v, c.hi) << c.name;
    }
}

TEST_F(PlannerTest, PowerModes) {
  PlannerParams params = kPlannerExactParams;
  LanePlanner p = build(params);
  for (float t = 0.0f; t < 200.0f; t += 1.0f)
    EXPECT_FALSE(plan_query_power(&p, frame(t, t - 1.0f))) << "mode 1 with no listed rows never powers";
  params.power_row_count = 2;
  params.power_rows[0] = 20.0f;
  params.power_rows[1] = 40.0f;
  // Rebuilt after each change of params, which also clears what the last planner remembered about
  // power.
  p = build(params);
  EXPECT_FALSE(plan_query_power(&p, frame(19.8f, 19.7f)));
  // Row 20 less 0.15 is 19.85, which lies between this frame's 19.8 and 19.9. The query also marks
  // the row as used, so asking changes the planner.
  EXPECT_TRUE(plan_query_power(&p, frame(19.9f, 19.8f))) << "0.15 rows early";
  EXPECT_FALSE(plan_query_power(&p, frame(20.0f, 19.9f))) << "each listed row once";
  EXPECT_TRUE(plan_query_power(&p, frame(40.0f, 39.9f)));
  params.power_mode = 0;
  p = build(params);
  PlanFrame f = frame(10.0f, 9.9f);
  EXPECT_FALSE(plan_query_power(&p, f));
  f.multiplier = 20;
  EXPECT_TRUE(plan_query_power(&p, f)) << "at the top multiplier";
  // A new frame puts the multiplier back to 1, so the charge left this late in the 200-row chart
  // is what decides.
  f = frame(150.0f, 149.9f);
  f.power_charges = 1;
  EXPECT_TRUE(plan_query_power(&p, f)) << "charges left that the song's end would waste";
  params.power_mode = 2;
  // Equal ends fix the drawn delay at 0.05 seconds, which is three frames of a sixtieth.
  params.power_delay = {0.05f, 0.05f};
  p = build(params);
  f = frame(10.0f, 9.9f);
  f.power_charges = 1;
  // The first update only arms the timer. The three that follow use up the delay, and the query
  // that returns true disarms it again.
  plan_update_power_timer(&p, f);
  EXPECT_FALSE(plan_query_power(&p, f)) << "armed, waiting";
  for (int i = 0; i < 3; ++i) plan_update_power_timer(&p, f);
  EXPECT_TRUE(plan_query_power(&p, f));
  EXPECT_FALSE(plan_query_power(&p, f)) << "disarmed";
}

TEST_F(PlannerTest, OutOfChargesOnLastFuelPlaysClean) {
  const LanePlanner p = build(kPlannerAutoplayParams);
  PlanFrame f = frame(50.0f, 49.9f);
  EXPECT_FALSE(plan_use_perfect(&p, f));
  // Clean play here needs all three together: no rewind charges, a fuel of 1 and no pickup effect.
  // The steps below break one condition at a time.
  f.rewind_charges = 0;
  f.fuel = 1;
  EXPECT_TRUE(plan_use_perfect(&p, f));
  f.pickup_active = true;
  EXPECT_FALSE(plan_use_perfect(&p, f));
  f.pickup_active = false;
  f.fuel = 2;
  EXPECT_FALSE(plan_use_perfect(&p, f));
}

TEST_F(PlannerTest, RewindAfterFailureThenCleanReplay) {
  PlannerParams params = kPlannerAutoplayParams;
  // Ranges with equal ends leave nothing to chance: a rewind after every failure, no reaction time
  // and a length of 0.5 seconds, or 4 rows.
  params.rewind_after_failure = {1.0f, 1.0f};
  params.rewind_reaction = {0.0f, 0.0f};
  params.rewind_length = {0.5f, 0.5f};
  LanePlanner p = build(params);
  PlanFrame f = frame(60.0f, 59.9f);
  // Runs once with no failures, so that the 1 below is seen as a new failure.
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindIdle);
  f.failures = 1;
  plan_update_rewind_ai(&p, f);
  ASSERT_EQ(p.rewind.mode, kPlanRewindHeld);
  EXPECT_TRUE(plan_wants_rewind(&p, f));
  EXPECT_FLOAT_EQ(p.rewind.target, 60.0f - 0.5f * kRps);
  // The play rewinds past the target: the planner lets go and replays
  // cleanly up to where it started.
  f.rewinding = true;
  // The target is 60 - 4 = 56. At 57 it has not been reached and the rewind stays held; at 55.9 it
  // has been passed.
  f.now = 57.0f;
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindHeld);
  f.now = 55.9f;
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindIdle);
  EXPECT_EQ(p.rewind.clean_until, 60.0f);
  f.rewinding = false;
  // The frame has plenty of charges and fuel, so clean play comes from clean_until alone. It lasts
  // until time passes 60, after which the mark goes back to -1.
  EXPECT_TRUE(plan_use_perfect(&p, f));
  f.now = 60.5f;
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.clean_until, -1.0f);
}

TEST_F(PlannerTest, RewindStartsOnTheFailureSequenceButNotWhileIdle) {
  LanePlanner p = build(kPlannerAutoplayParams);
  PlanFrame f = frame(60.0f, 59.9f);
  f.failure_shown = true;
  // Blocks the rewind even though the failure is showing. Clearing it with nothing else changed
  // starts the rewind on the next update.
  f.menu_idle = true;
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindIdle);
  f.menu_idle = false;
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindHeld);
  // The rewind input stays held for its two frames; a play that never
  // turns back releases it.
  f.failure_shown = false;
  plan_update_rewind_ai(&p, f);
  plan_update_rewind_ai(&p, f);
  plan_update_rewind_ai(&p, f);
  EXPECT_EQ(p.rewind.mode, kPlanRewindIdle);
}

TEST_F(PlannerTest, ExactSetNeverRewinds) {
  LanePlanner p = build(kPlannerExactParams);
  PlanFrame f = frame(0.0f, 0.0f);
  for (int i = 0; i < 600; ++i) {
    f.previous = f.now;
    f.now += 0.2f;
    // Reports a new failure every ten frames, 59 in all, while time runs through 120 rows, so the
    // planner gets many occasions to rewind.
    f.failures = i / 10;
    plan_update_rewind_ai(&p, f);
    ASSERT_EQ(p.rewind.mode, kPlanRewindIdle) << i;
  }
}

TEST_F(PlannerTest, EmptyChartPlansNothing) {
  // With no rows to look up, the lane query has to fall back to lane 0 and the error draws must
  // add no press of their own.
  words_.clear();
  LanePlanner p = build(kPlannerAutoplayParams);
  EXPECT_EQ(plan_query_lane(&p, frame(3.0f, 2.0f)), 0);
  EXPECT_EQ(p.perfect_presses.count, 0);
  EXPECT_EQ(p.presses.count, 0) << "no rows to stray into";
  EXPECT_FALSE(plan_query_fire(&p, frame(3.0f, 2.0f)));
}

}  // namespace planner_test
