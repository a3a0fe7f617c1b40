// The HUD's springs, part states, value pulses, ticker, gauges on their LED
// boards, the score counter and the anchors, stepped through its own update.
#include "frontend/hud/state.h"

#include <gtest/gtest.h>

#include <limits>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "platform/os/os_harness_notes.h"
#include "play/draw/hud_hooks.h"
#include "ui/led/board.h"

namespace {

// The HUD as the game starts it: board tables built at schema bound, then a
// play reset with no content (so no models).
struct HudFixture : testing::Test {
  // Tests also call this directly between cases, so it has to bring back the starting state from
  // any point: the generator is reseeded and g_hud is replaced whole before the board tables and
  // the play reset build on it.
  void SetUp() override {
    rand_seed_taus88(1234, &g_rand_state);
    g_hud = HudState{};
    hud_compute_led_sizes();
    hud_create_led_tables();
    os_harness_set_notes(false);
    hud_reset(0);
    hud_set_view(Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 16.0f / 9.0f, 0.57735f);
  }
  // Runs even when an ASSERT leaves a test early, so notes switched on by one test do not stay on
  // for the next.
  void TearDown() override { os_harness_set_notes(false); }

  // One play update. The frame is zeroed first, so fields not passed here, such as the streak,
  // stay 0. The defaults are full gauges (20 of 20) and a score that does not pulse.
  void frame(uint8_t wanted, int32_t fuel = 20, int32_t rewind = 20, int32_t score = 0, bool pulse = false) {
    PlayHudFrame f = {};
    f.wanted = wanted;
    f.fuel = fuel;
    f.rewind = rewind;
    f.score = score;
    f.pulse_score = pulse;
    hud_play_update(&f);
  }
  // Updates until every wanted part's screen is on (at most ten seconds).
  int run_until_on(uint8_t wanted) {
    // Returns the number of updates it took, at least 1, or -1 when time runs out, which is why
    // callers check for more than 0. The updates use the default frame, so both gauges are fed
    // full values on the way.
    for (int n = 1; n <= 600; ++n) {
      frame(wanted);
      bool all = true;
      // Bit p of the mask stands for part p. Parts outside the mask are skipped, so a part nobody
      // asked for cannot hold up the wait.
      for (int p = 0; p < kHudPartCount; ++p)
        if ((wanted >> p) & 1) all = all && g_hud.parts[p].screen == kHudScreenOn;
      if (all) return n;
    }
    return -1;
  }
  static constexpr uint8_t kAll = kHudWantFuel | kHudWantRewind | kHudWantScore;
};

TEST(HudSpring, FollowsTheCriticallyDampedSolutionOverSixHundredSteps) {
  const struct {
    const char* name;
    float rate, value, target, velocity;
  } cases[] = {
      {"swing in at the shown rate", 0.1667f, 0.0f, 1.0f, 0.0f},
      {"slow spring from rest", 0.05f, 2.0f, 0.0f, 0.0f},
      {"kicked away from its target", 0.25f, 0.0f, 1.0f, -0.8333f},
      {"opening width from -1", 0.1667f, -1.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    HudSpring s = {c.value, c.target, c.velocity, 0, 0};
    hud_spring_set_rate(&s, c.rate);
    // The reference is worked out in double, so the error measured is the float spring's own and
    // not the formula's rounding.
    const double w = c.rate, x0 = c.value - c.target, v0 = c.velocity;
    double worst = 0.0;
    for (int n = 1; n <= 600; ++n) {
      hud_spring_step(&s);
      const double x = (x0 + (v0 + w * x0) * n) * std::exp(-w * n);
      const double expected = c.target + x;
      // Relative to the value, or to the offset while the target is 0.
      const double scale = c.target != 0.0f ? std::fabs(expected) : std::fabs(x);
      // Skips offsets too small to compare. The opening width case decays to about 101 * e^-100,
      // near 4e-42, by step 600, which is below float's normal range, so a relative error there
      // would mean nothing.
      if (scale > 1e-30) worst = std::max(worst, std::fabs(double(s.value) - expected) / scale);
    }
    EXPECT_LT(worst, 1e-4) << c.name;
  }
}

TEST_F(HudFixture, PartsAppearAfterTheirDelayAndSwingIn) {
  frame(kAll);
  for (int p = 0; p < kHudPartCount; ++p) EXPECT_EQ(g_hud.parts[p].state, kHudAppearing) << p;
  // The pods start swinging at once, the score bar after 0.35 s.
  frame(kAll);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].swing.target, 1.0f);
  EXPECT_EQ(g_hud.parts[kHudPartScore].swing.target, 0.0f);
  // 0.35 s at 1/60 s an update is 21 updates. With the one just above, 22 have passed since the
  // parts began appearing, so the delay is over.
  for (int n = 0; n < 21; ++n) frame(kAll);
  EXPECT_EQ(g_hud.parts[kHudPartScore].swing.target, 1.0f);
  EXPECT_GT(run_until_on(kAll), 0);
  for (int p = 0; p < kHudPartCount; ++p) {
    EXPECT_EQ(g_hud.parts[p].state, kHudShown) << p;
    // Handle 0 means the part holds no board.
    EXPECT_NE(g_hud.parts[p].board, 0u) << p;
    EXPECT_EQ(g_hud.parts[p].screen_alpha, 1.0f) << p;
  }
}

// The play's streak message becomes the score bar's ticker text.
TEST_F(HudFixture, TheStreakMessageBecomesTheTickerText) {
  PlayHudFrame f = {};
  f.wanted = kHudWantScore;
  f.ticker_streak = 75;
  hud_play_update(&f);
  EXPECT_EQ(std::string(g_hud.ticker, size_t(g_hud.ticker_length)), "75 STREAK");
  EXPECT_TRUE(g_hud.score.ticker_on);
}

TEST_F(HudFixture, EdgeCasesOfHidingAndShowingAgain) {
  // A part wanted again while hiding swings back without passing hidden.
  ASSERT_GT(run_until_on(kHudWantFuel), 0);
  // Ten updates are few enough that the part is still on its way out when it is wanted again.
  for (int n = 0; n < 10; ++n) frame(0);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudHiding);
  frame(kHudWantFuel);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudAppearing);
  bool passed_hidden = false;
  // The state is sampled after each update, so even a single update spent hidden would be caught.
  // The bound of 200 stops a part that never arrives from hanging the test.
  for (int n = 0; n < 200 && g_hud.parts[kHudPartFuel].state != kHudShown; ++n) {
    frame(kHudWantFuel);
    passed_hidden = passed_hidden || g_hud.parts[kHudPartFuel].state == kHudHidden;
  }
  EXPECT_FALSE(passed_hidden);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudShown);

  // Hiding before the screen opens keeps the board until the hide completes.
  SetUp();
  int n = 0;
  for (; n < 300 && g_hud.parts[kHudPartFuel].screen != kHudScreenOpening; ++n) frame(kHudWantFuel);
  ASSERT_EQ(g_hud.parts[kHudPartFuel].screen, kHudScreenOpening);
  const uint32_t board = g_hud.parts[kHudPartFuel].board;
  ASSERT_NE(board, 0u);
  frame(0);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudHiding);
  int hiding = 0;
  // The board is checked before each update, not after, because the update that completes the hide
  // also clears the handle to 0.
  for (; hiding < 300 && g_hud.parts[kHudPartFuel].state == kHudHiding; ++hiding) {
    EXPECT_EQ(g_hud.parts[kHudPartFuel].board, board);
    frame(0);
  }
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudHidden);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].board, 0u);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].screen, kHudScreenOff);
  // The handle going to 0 is not enough: the count shows that the board itself was given back too.
  EXPECT_EQ(hud_board_count(0), 0u);
}

TEST_F(HudFixture, GaugePanelsRestartWhenTheirPartAppearsAndRunWhileItShows) {
  frame(0);
  EXPECT_EQ(g_hud.gauges[0].panel.open_time, 0.0) << "a hidden part's panel keeps still";
  frame(kHudWantFuel);
  // Read after the first wanted update, since the panel restarts, and gets its seed, when the part
  // begins to appear.
  const uint32_t seed = g_hud.gauges[0].panel.seed;
  // With the update above this makes 60 steps of 1/60 s, hence the open time of 1.0 below.
  for (int i = 0; i < 59; ++i) frame(kHudWantFuel);
  EXPECT_NEAR(g_hud.gauges[0].panel.open_time, 1.0, 1e-4) << "one step of 1/60 s an update";
  EXPECT_EQ(g_hud.gauges[0].panel.close_start, std::numeric_limits<double>::infinity());
  EXPECT_EQ(g_hud.gauges[1].panel.open_time, 0.0) << "the rewind pod was not wanted";
  // Hidden and shown again: a new panel with a new seed.
  for (int i = 0; i < 200 && g_hud.parts[kHudPartFuel].state != kHudHidden; ++i) frame(0);
  ASSERT_EQ(g_hud.parts[kHudPartFuel].state, kHudHidden);
  // Stops at the update that leaves the hidden state, so the new panel has run for hardly any
  // time. The limit of 0.1 s below allows less than six steps.
  for (int i = 0; i < 200 && g_hud.parts[kHudPartFuel].state == kHudHidden; ++i) frame(kHudWantFuel);
  EXPECT_NE(g_hud.gauges[0].panel.seed, seed);
  EXPECT_LT(g_hud.gauges[0].panel.open_time, 0.1);
}

TEST_F(HudFixture, CounterValuesFlashOnlyOnceValid) {
  const struct {
    const char* name;
    int32_t first, second;
    float bad, good, shake;
  } cases[] = {
      {"the first value after a reset only sets it", -1, 12, 0.0f, 0.0f, 0.0f},
      {"a loss raises the bad flash and shakes the gauge", 12, 10, 1.0f, 0.0f, 0.15f},
      {"a gain raises the good flash", 10, 12, 0.0f, 1.0f, 0.0f},
      {"the same value does nothing", 12, 12, 0.0f, 0.0f, 0.0f},
  };
  for (const auto& c : cases) {
    SetUp();
    // A negative first value means no earlier value is set, so the second call is the first since
    // the reset. Otherwise this call only makes the gauge valid, and the flashes checked below
    // come from the second call alone.
    if (c.first >= 0) hud_set_counter_value(0, c.first);
    hud_set_counter_value(0, c.second);
    EXPECT_FLOAT_EQ(g_hud.parts[kHudPartFuel].bad.value, c.bad) << c.name;
    EXPECT_FLOAT_EQ(g_hud.parts[kHudPartFuel].good.value, c.good) << c.name;
    EXPECT_FLOAT_EQ(g_hud.gauges[0].panel.bounce_offset, c.shake) << c.name;
    EXPECT_EQ(g_hud.gauges[0].value, c.second) << c.name;
    EXPECT_EQ(g_hud.gauges[0].valid, 1) << c.name;
  }
  // The rewind gauge's losses add nothing to its shake.
  hud_set_counter_value(1, 20);
  // The counter was untouched since the last SetUp, so 20 only set it and this is its first real
  // loss. The bad flash rises as it does for fuel, but the panel stays still.
  hud_set_counter_value(1, 18);
  EXPECT_EQ(g_hud.gauges[1].panel.bounce_offset, 0.0f);
  EXPECT_FLOAT_EQ(g_hud.parts[kHudPartRewind].bad.value, 1.0f);
}

// The pulse is a tenth of the natural log of the change's size: ln 1000 = 6.907755 gives
// 0.6907755. The widest change is 4294967294, whose log of 22.18 would give 2.218 before the cap.
TEST_F(HudFixture, ScorePulsesByTheLogOfTheChange) {
  const struct {
    const char* name;
    int32_t old_value, new_value;
    bool ticker;
    float good, bad;
  } cases[] = {
      {"a change of one raises by ln 1", 100, 99, false, 0.0f, 0.0f},
      {"a lowered score flashes good", 2000, 1000, false, 0.6907755f, 0.0f},
      {"a raised score flashes bad", 1000, 2000, false, 0.0f, 0.6907755f},
      {"the ticker forces a good pulse without a change", 5, 5, true, 1.5f, 0.0f},
      // The difference needs 33 bits: a 32-bit one wraps to -2 (0.07).
      {"the widest change caps at 1", INT_MIN + 1, INT_MAX, false, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    SetUp();
    // Gives the counter its old value. As the first value since the reset it raises no flash, so
    // what is measured below belongs to the second call.
    hud_pulse_on_change(&g_hud.score, c.old_value, 0);
    // Set between the two calls because a pulse turns the ticker off; set any earlier, it would be
    // gone before the call under test.
    g_hud.score.ticker_on = c.ticker;
    hud_pulse_on_change(&g_hud.score, c.new_value, c.old_value);
    EXPECT_NEAR(g_hud.parts[kHudPartScore].good.value, c.good, 1e-5f) << c.name;
    EXPECT_NEAR(g_hud.parts[kHudPartScore].bad.value, c.bad, 1e-5f) << c.name;
    EXPECT_EQ(g_hud.score.value, c.new_value) << c.name;
    EXPECT_EQ(g_hud.score.ticker_on, 0) << c.name;
  }
}

TEST_F(HudFixture, TickerKeepsTheFirst127Characters) {
  const std::string long_text(200, 'x');
  hud_set_ticker_text(long_text.c_str());
  EXPECT_EQ(g_hud.ticker_length, 127);
  // The stored text stays terminated after the cut, so its length as a C string agrees with
  // ticker_length.
  EXPECT_EQ(std::strlen(g_hud.ticker), 127u);
  EXPECT_EQ(g_hud.score.ticker_on, 1);
  EXPECT_FLOAT_EQ(g_hud.parts[kHudPartScore].good.value, 1.5f);
  // A second text while the ticker is on adds 0.34, capped at 1.5.
  g_hud.parts[kHudPartScore].good.value = 1.0f;
  hud_set_ticker_text("again");
  EXPECT_FLOAT_EQ(g_hud.parts[kHudPartScore].good.value, 1.34f);
  EXPECT_EQ(g_hud.ticker_length, 5);
  EXPECT_STREQ(g_hud.ticker, "again");
  // A pulse while the ticker is on: good flash to 1.5, ticker off.
  hud_pulse_on_change(&g_hud.score, 7, 7);
  EXPECT_FLOAT_EQ(g_hud.parts[kHudPartScore].good.value, 1.5f);
  EXPECT_EQ(g_hud.score.ticker_on, 0);
}

// The top byte is masked out, so an LED whose other three bytes are 0 counts as dark whatever that
// byte holds.
bool led_lit(uint32_t colour) { return (colour & 0x00ffffffu) != 0; }

// The colour of the first LED of inner row r of a pod's board.
uint32_t pod_led(int32_t part, int row) {
  // Both pods use board kind 0, so one configuration gives the margins for either.
  const HudElementConfig& c = kHudConfigs[0];
  // Cells are stored row by row, and the margins skip the border around the inner area. The pod
  // must hold a board: the cells pointer is null otherwise and is not checked here.
  return hud_board_cells(g_hud.parts[part].board, 0)[(c.margin_y + row) * hud_board_width(0) + c.margin_x].colour;
}

// The lit bar rows of a pod's board: two rows of every group of three from
// the top, ten groups.
int lit_bar_rows(int32_t part) {
  // A missing board gives -1 rather than 0, so it cannot pass for an empty gauge.
  if (!hud_board_cells(g_hud.parts[part].board, 0)) return -1;
  int lit = 0;
  // Bar 0 covers rows 0 and 1, bar 1 rows 3 and 4, and bar 9 rows 27 and 28. The third row of each
  // group is not counted, so a full gauge gives 20.
  for (int bar = 0; bar < 10; ++bar)
    for (int k = 0; k < 2; ++k) lit += led_lit(pod_led(part, 3 * bar + k));
  return lit;
}

TEST_F(HudFixture, GaugesLightTheirRowsFromTheBottom) {
  const struct {
    const char* name;
    int32_t fuel, rewind;
    int fuel_rows, rewind_rows;
  } cases[] = {
      {"a full gauge lights all ten bars", 20, 20, 20, 20},
      {"an empty gauge leaves every bar row dark", 0, 0, 0, 0},
      {"seven rewind charges light the lowest seven bars", 20, 14, 20, 14},
      {"fuel past capacity lights the 20 rows and no more", 27, 255, 20, 20},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_GT(run_until_on(kHudWantFuel | kHudWantRewind), 0) << c.name;
    // The wait ran with full gauges, so this single update has to redraw both boards with the
    // case's values. A rewind of 14 out of 20 is seven bars, rows 9 to 28, of which 14 are
    // counted.
    frame(kHudWantFuel | kHudWantRewind, c.fuel, c.rewind);
    EXPECT_EQ(lit_bar_rows(kHudPartFuel), c.fuel_rows) << c.name;
    EXPECT_EQ(lit_bar_rows(kHudPartRewind), c.rewind_rows) << c.name;
    // Lit rows are the lowest: the last bar's rows first, the top bar's last.
    EXPECT_EQ(led_lit(pod_led(kHudPartRewind, 28)), c.rewind_rows > 0) << c.name;
    EXPECT_EQ(led_lit(pod_led(kHudPartRewind, 0)), c.rewind_rows == 20) << c.name;
  }
}

TEST_F(HudFixture, ScoreShowsTenDigitsOrTheTicker) {
  const struct {
    const char* name;
    int32_t score;
    const char* ticker;
    const char* want;
  } cases[] = {
      {"six zeros before 1234", 1234, nullptr, "0000001234"},
      {"a negative score keeps its sign in ten characters", -1234, nullptr, "-000001234"},
      {"the ticker replaces the digits", 1234, "STREAK 50", "STREAK 50"},
  };
  for (const auto& c : cases) {
    SetUp();
    ASSERT_GT(run_until_on(kHudWantScore), 0) << c.name;
    PlayHudFrame f = {};
    f.wanted = kHudWantScore;
    f.score = c.score;
    // The pulse makes the counter take this score, so the digits have a value to show.
    f.pulse_score = true;
    hud_play_update(&f);
    if (c.ticker) {
      // The text goes in after the score's pulse, which would have turned the ticker off, and the
      // following update draws it without pulsing again.
      hud_set_ticker_text(c.ticker);
      f.pulse_score = false;
      hud_play_update(&f);
    }
    // Started at -1, a position the checks below reject, so a call that leaves them unwritten
    // fails the test.
    int32_t x = -1, y = -1;
    const char* shown = hud_board_last_string(g_hud.parts[kHudPartScore].board, 1, &x, &y);
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_STREQ(shown, c.want) << c.name;
    EXPECT_EQ(x, 0) << c.name;
    EXPECT_EQ(y, 1) << c.name;
  }
}

TEST_F(HudFixture, RefusedBoardMeansNoScreenUntilOneIsFree) {
  // Both pod boards taken and kept by another owner: the fuel pod has no
  // screen and writes nowhere.
  const uint32_t a = hud_alloc_board(0, 1), b = hud_alloc_board(0, 2);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  const Mat34 at = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  for (int n = 0; n < 200; ++n) {
    // Placing both boards before each update is what keeps them held; one that is no longer placed
    // becomes free, as the end of this test relies on.
    hud_place_board(a, 0, at);
    hud_place_board(b, 0, at);
    frame(kHudWantFuel);
  }
  // The screen goes through its states to on even without a board, so being on does not imply a
  // valid handle.
  EXPECT_EQ(g_hud.parts[kHudPartFuel].screen, kHudScreenOn);
  EXPECT_EQ(g_hud.parts[kHudPartFuel].board, 0u);
  EXPECT_EQ(hud_board_cells(0, 0), nullptr);
  // The other owner lets one go: the next updates take it.
  hud_place_board(b, 0, at);
  frame(kHudWantFuel);
  hud_place_board(b, 0, at);
  frame(kHudWantFuel);
  EXPECT_NE(g_hud.parts[kHudPartFuel].board, 0u);
  EXPECT_EQ(lit_bar_rows(kHudPartFuel), 20);
}

TEST_F(HudFixture, ReleasedBoardsFailTheirOldHandles) {
  ASSERT_GT(run_until_on(kHudWantFuel), 0);
  const uint32_t old = g_hud.parts[kHudPartFuel].board;
  // Stopping takes the part straight to hidden, with no hiding swing and no further update.
  hud_play_stop();
  EXPECT_EQ(g_hud.parts[kHudPartFuel].state, kHudHidden);
  // The old handle finds nothing once its board is released, so a stale copy cannot reach the
  // cells.
  EXPECT_EQ(hud_board_cells(old, 0), nullptr);
  EXPECT_EQ(hud_board_count(0), 0u);
}

TEST_F(HudFixture, AnchorsAnswerOnlyWhileTheScreenIsOn) {
  Vec4 out{};
  EXPECT_FALSE(hud_fuel_anchor(&out));
  EXPECT_FALSE(hud_rewind_anchor(&out));
  EXPECT_FALSE(hud_rewind_point(&out));
  ASSERT_GT(run_until_on(kHudWantFuel | kHudWantRewind), 0);
  // Asserted rather than expected, because the checks below read what the call wrote to out.
  ASSERT_TRUE(hud_fuel_anchor(&out));
  // The anchor's x is the translation in the first row of the part's frame1.
  EXPECT_EQ(out.x, g_hud.parts[kHudPartFuel].frame1.r[0].w);
  EXPECT_EQ(out.w, out.y);
  EXPECT_TRUE(hud_rewind_anchor(&out));
  EXPECT_TRUE(hud_rewind_point(&out));
}

TEST_F(HudFixture, PowerLampsFollowNibbleNine) {
  hud_reset(0);
  EXPECT_EQ(g_hud.power_lamps, 1);
  // Nibble nine is bits 36 to 39: 0 there leaves the lamps on, and 3 turns them off. The cast
  // comes first because shifting a 32-bit int by 36 is undefined.
  hud_reset(uint64_t(3) << 36);
  EXPECT_EQ(g_hud.power_lamps, 0);
}

TEST_F(HudFixture, MissingModelsAreNamedAndTheRunGoesOn) {
  // Notes are off by default in this fixture and must be on before the load, or there would be
  // nothing to capture.
  os_harness_set_notes(true);
  testing::internal::CaptureStderr();
  hud_load_models();
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_NE(notes.find("35c54a4a 3117f7a1"), std::string::npos);
  EXPECT_NE(notes.find("35c54a4a 7f3b4a17"), std::string::npos);
  EXPECT_NE(notes.find("35c54a4a 64fe29ac"), std::string::npos);
  for (const HudModelSlot& slot : g_hud.slots) {
    EXPECT_EQ(slot.model, nullptr);
    EXPECT_EQ(slot.corner_a, kHudNoNode);
  }
  // With no models in any slot, the parts still have to appear and open their screens.
  EXPECT_GT(run_until_on(kAll), 0);
}

}  // namespace
