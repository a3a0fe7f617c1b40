/*
 * Takes a list of power windows through starts, frame updates, stretches and rewinds, and checks
 * its slots, charges and span along with the tint published in g_power_tint. A start spends a
 * charge and fills the next slot; an update then finds the window holding the current row, points
 * active at it and publishes its ramp. Where a second window has to follow a running one, the
 * tests run an update between the two starts. The tint is a global shared by the tests, so each
 * reads it only after an update of its own.
 */
#include "play/scoring/power_windows.h"

#include <gtest/gtest.h>

#include <cmath>

#include "play/scoring/power_tint_state.h"

namespace {

// The charges are written after the reset, so that the reset cannot overwrite the number a test
// asked for.
PowerWindowList fresh(uint8_t charges) {
  PowerWindowList list;
  play_reset_power_window_list(&list, 7u);
  list.charges[0] = charges;
  return list;
}

TEST(PowerWindows, AWindowRampsInAndOutOverTwoRows) {
  PowerWindowList list = fresh(1);
  // The settled row 90 lies before the frame's start 100, so the window starts at 100 and lasts
  // 64.1 rows, to 164.1.
  ASSERT_TRUE(play_start_power_window(&list, 100.0f, 90.0f, 2.0f));
  EXPECT_EQ(list.windows[0].start, 100.0f);
  EXPECT_FLOAT_EQ(list.windows[0].end, 164.1f);
  EXPECT_EQ(list.charges[0], 0);
  // The window is the running one from its start to its end, both counted.
  const float end = list.windows[0].end;
  // The level is the distance to the nearer end over 2 rows, at most 1: row 101 is 1 row in, so 1
  // / 2 = 0.5, and 163.1 is 1 row from the end, again 0.5. The last running row is tested with the
  // stored end and the very next float above it, which a rounded literal could miss.
  const struct {
    float now, level;
    bool running;
  } cases[] = {{99.0f, 0.0f, false},  {100.0f, 0.0f, true}, {101.0f, 0.5f, true},
               {102.0f, 1.0f, true},  {130.0f, 1.0f, true}, {162.1f, 1.0f, true},
               {163.1f, 0.5f, true},  {164.1f, 0.0f, true}, {end, 0.0f, true},
               {std::nextafter(end, 200.0f), 0.0f, false}, {170.0f, 0.0f, false}};
  for (const auto& c : cases) {
    play_update_power_window_list(&list, c.now, false, true);
    EXPECT_NEAR(g_power_tint.level, c.level, 1e-4f) << c.now;
    EXPECT_NEAR(g_power_tint.tint, c.level, 1e-4f) << c.now;
    // At its first and last row a window runs with level 0, so the level alone cannot show whether
    // one is running.
    EXPECT_EQ(list.active == &list.windows[0], c.running) << c.now;
    EXPECT_EQ(list.active_kinds, c.running ? 1u : 0u) << c.now;
  }
}

TEST(PowerWindows, TheStartIsTheLatestOfTheRunningEndTheFrameAndTheSettledRow) {
  const struct {
    const char* name;
    float frame_start, settled, expected;
  } cases[] = {{"the frame's start", 100.0f, 50.0f, 100.0f}, {"the settled row", 100.0f, 105.0f, 105.0f}};
  for (const auto& c : cases) {
    PowerWindowList list = fresh(1);
    ASSERT_TRUE(play_start_power_window(&list, c.frame_start, c.settled, 0.0f));
    EXPECT_EQ(list.windows[0].start, c.expected) << c.name;
  }
  // Asked for while one runs: it starts at the running window's end.
  PowerWindowList list = fresh(2);
  play_start_power_window(&list, 100.0f, 0.0f, 0.0f);
  // This update makes the first window the running one, at row 163 with 1.1 rows left.
  play_update_power_window_list(&list, 163.0f, false, true);
  EXPECT_TRUE(play_power_window_wanted(&list, 163.0f));
  EXPECT_FALSE(play_power_window_wanted(&list, 150.0f));
  // The limit is taken from the stored end, because a written-out 162.1 could round to the wrong
  // side of it.
  EXPECT_TRUE(play_power_window_wanted(&list, list.windows[0].end - 2.0f)) << "exactly 2 rows before its end";
  EXPECT_FALSE(play_power_window_wanted(&list, list.windows[0].end - 2.01f));
  play_start_power_window(&list, 163.0f, 0.0f, 0.0f);
  EXPECT_FLOAT_EQ(list.windows[1].start, 164.1f);
}

TEST(PowerWindows, ASuccessInTheFirstFourRowsStretchesAFreshWindowOnce) {
  const struct {
    const char* name;
    float first, second, end;
  } cases[] = {
      {"at start + 4", 104.0f, -1.0f, 168.1f},
      {"at start + 4.5", 104.5f, -1.0f, 164.1f},
      {"before the start", 99.0f, -1.0f, 164.1f},
      {"a second success after the stretch", 102.0f, 103.0f, 166.1f},
  };
  // A stretch moves the end to 64.1 rows after the success: 104 + 64.1 = 168.1. In the last case
  // 102 gives 166.1, and the success at 103 must not move it on to 167.1. A negative second means
  // there is no second success.
  for (const auto& c : cases) {
    PowerWindowList list = fresh(1);
    play_start_power_window(&list, 100.0f, 0.0f, 0.0f);
    play_extend_window(&list.windows[0], c.first);
    if (c.second >= 0.0f) play_extend_window(&list.windows[0], c.second);
    EXPECT_NEAR(list.windows[0].end, c.end, 1e-3f) << c.name;
  }
}

TEST(PowerWindows, RewindingBeforeAStartRemovesItAndGivesItsChargeBackUpToTheCap) {
  // The second window starts where the first ends, computed as the list does.
  constexpr float kSecondStart = 100.0f + kPowerWindowRows;
  // Each window removed gives one charge back: going back to 160 drops the one begun at 164.1, 0 +
  // 1 = 1, and 99.99 drops both, 0 + 2 = 2. At the cap of 5 the charge is lost. A window whose
  // start is exactly the row reached stays.
  const struct {
    const char* name;
    uint8_t charges_left;
    float back_to;
    int32_t count;
    uint8_t charges;
    bool span_cleared;
  } cases[] = {
      {"into the second window's middle", 0, 170.0f, 2, 0, false},
      {"exactly to the second window's start", 0, kSecondStart, 2, 0, false},
      {"before the second window", 0, 160.0f, 1, 1, true},
      {"exactly to the first window's start", 0, 100.0f, 1, 1, true},
      {"just before the first window", 0, 99.99f, 0, 2, true},
      {"before both", 0, 90.0f, 0, 2, true},
      {"before the second with the cap reached", 5, 160.0f, 1, 5, true},
  };
  for (const auto& c : cases) {
    PowerWindowList list = fresh(2);
    play_start_power_window(&list, 100.0f, 0.0f, 0.0f);
    play_update_power_window_list(&list, 163.5f, false, true);
    play_start_power_window(&list, 163.5f, 0.0f, 0.0f);
    // Row 180 lies in the second window, so it is the active one and owns the span when the rewind
    // comes.
    play_update_power_window_list(&list, 180.0f, false, true);
    list.charges[0] = c.charges_left;
    play_update_power_window_list(&list, c.back_to, true, true);
    EXPECT_EQ(list.count, c.count) << c.name;
    EXPECT_EQ(list.charges[0], c.charges) << c.name;
    if (c.span_cleared && c.count == 1) {
      // The first window holds 160: it is the span again.
      EXPECT_EQ(list.span_start, 100.0f) << c.name;
    } else if (c.span_cleared) {
      EXPECT_EQ(list.span_start, kPowerNoSpan) << c.name;
    } else {
      // The second window's start is also the first one's end; on that shared row the span is the
      // second window's.
      EXPECT_FLOAT_EQ(list.span_start, 164.1f) << c.name;
    }
  }
}

TEST(PowerWindows, ASixthWindowIsRefusedAndTheChargeKept) {
  PowerWindowList list = fresh(9);
  // Starts 100 rows apart keep the 64.1-row windows from touching. Five starts take five of the
  // nine charges, which leaves 4.
  for (int i = 0; i < kPowerWindowSlots; ++i) EXPECT_TRUE(play_start_power_window(&list, 100.0f * i, 0.0f, 0.0f));
  EXPECT_FALSE(play_start_power_window(&list, 900.0f, 0.0f, 0.0f));
  EXPECT_EQ(list.count, kPowerWindowSlots);
  EXPECT_EQ(list.charges[0], 4);
  // All windows are long over and charges remain, so the full list is the reason for the refusal.
  EXPECT_FALSE(play_power_window_wanted(&list, 10000.0f));
}

TEST(PowerWindows, WithTheTintFlagClearTheLevelRampsAndTheTintStaysZero) {
  PowerWindowList list = fresh(1);
  play_start_power_window(&list, 100.0f, 0.0f, 0.0f);
  play_update_power_window_list(&list, 101.0f, false, false);
  EXPECT_FLOAT_EQ(g_power_tint.level, 0.5f);
  EXPECT_EQ(g_power_tint.tint, 0.0f);
}

TEST(PowerWindows, WithoutAWindowTheTintIsClearAndTheSpanKeepsItsLastValues) {
  PowerWindowList list = fresh(1);
  play_start_power_window(&list, 100.0f, 0.0f, 0.0f);
  play_update_power_window_list(&list, 120.0f, false, true);
  // Row 200 is past the end at 164.1: the published ends fall back to -1, while the list's own
  // span stays.
  play_update_power_window_list(&list, 200.0f, false, true);
  EXPECT_EQ(g_power_tint.level, 0.0f);
  EXPECT_EQ(g_power_tint.start, -1.0f);
  EXPECT_EQ(g_power_tint.end, -1.0f);
  EXPECT_EQ(list.active, nullptr);
  EXPECT_EQ(list.span_start, 100.0f);
  EXPECT_FLOAT_EQ(list.span_end, 164.1f);
}

TEST(PowerWindows, TheFlashShowsOnlyInTheFirstAgeRows) {
  PowerWindowList list = fresh(1);
  play_start_power_window(&list, 100.0f, 0.0f, 3.0f);
  int32_t flashes = 0;
  float lane = -1.0f;
  auto count = [](float, float length, void* user) {
    auto* p = static_cast<std::pair<int32_t*, float*>*>(user);
    ++*p->first;
    *p->second = length;
  };
  std::pair<int32_t*, float*> out{&flashes, &lane};
  // The window's ages at these rows are -1, 0, 3, 3.5, 3.75 and 4. Three flashes mean that just
  // one of the two ages on a limit, 0 and 3.75, is left out.
  for (float now : {99.0f, 100.0f, 103.0f, 103.5f, 103.75f, 104.0f}) play_each_power_flash(&list, now, 3.75f, count, &out);
  EXPECT_EQ(flashes, 3);
  // The last argument given at the start, 3, comes back as the callback's second argument.
  EXPECT_EQ(lane, 3.0f);
}

}  // namespace
