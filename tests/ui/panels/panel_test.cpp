// Panel opening, bounce and close curve with the menus' styles.
#include "ui/panels/panel.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Panels are driven by hand here: ui_init_panel gives a panel its starting time,
// ui_kick_panel_bounce and ui_update_panel_clock move it along, and ui_grow_panel_rect or
// ui_fill_panel_frame turn its state into a rect, fades and an alpha to compare with worked
// values. The tests that measure rects call panel_screen first, since anchors are resolved against
// the global g_ui_screen. Where a test steps through frames, the kick comes before the clock
// update. kOpen serves as the close time of a panel that is not closing, because infinity is later
// than any frame time.
constexpr double kOpen = std::numeric_limits<double>::infinity();

// Resets the shared g_ui_screen, so results don't depend on which test ran before.
void panel_screen() { ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f); }

// The first corner stays at (300, 100) whatever the size, so a negative width or height yields a
// rect whose second corner lies before its first.
AnchoredRect centred_rect(float width, float height, uint8_t a0 = kAnchorCentred, uint8_t a1 = kAnchorCentred) {
  return AnchoredRect{300, 100, 300 + width, 100 + height, a0, a1};
}

struct Size {
  float w, h;
};
// Size of the rect once a fresh panel is amount seconds old; no clock update is needed because the
// time goes straight into ui_init_panel.
Size grown_at(const AnchoredRect& rect, double amount) {
  UiPanel p;
  ui_init_panel(&p, 1, amount);
  AnchoredRect out;
  ui_grow_panel_rect(rect, &out, p, kFeStyleFront);
  return {ui_panel_rect_width(out), ui_panel_rect_height(out)};
}

TEST(UiPanel, OpeningGrowsWidePanelsAcrossFirstThenDown) {
  panel_screen();
  // Growth runs at 5000 units a second, the longer side first. For 400 x 200, 0.05 s gives 250
  // across, 0.08 s the full 400, and 0.1 s leaves 500 - 400 = 100 for the height. For 200 x 600
  // the height takes 0.12 s, then the width is spread over 300 units: at 0.17 s 250 of them are
  // done, hence 200 * 250 / 300.
  const struct {
    const char* name;
    float w, h;
    double t;
    Size want;
  } cases[] = {
      {"wide at 0 is the minimum square", 400, 200, 0.0, {7.2f, 7.2f}},
      {"wide at 0.05 is part way across", 400, 200, 0.05, {250, 7.2f}},
      {"wide at 0.08 is across", 400, 200, 0.08, {400, 7.2f}},
      {"wide at 0.1 is half way down", 400, 200, 0.1, {400, 100}},
      {"wide at 0.12 is full", 400, 200, 0.12, {400, 200}},
      {"wide later stays full", 400, 200, 3.0, {400, 200}},
      {"tall grows down first", 200, 600, 0.06, {7.2f, 300}},
      {"tall full at 0.18", 200, 600, 0.18, {200, 600}},
      {"tall not full before 0.18", 200, 600, 0.17, {200.0f * 250 / 300, 600}},
      {"a rect smaller than the minimum keeps its size", 5, 3, 0.0, {5, 3}},
  };
  for (const auto& c : cases) {
    const Size s = grown_at(centred_rect(c.w, c.h), c.t);
    EXPECT_NEAR(s.w, c.want.w, 1e-2f) << c.name;
    EXPECT_NEAR(s.h, c.want.h, 1e-2f) << c.name;
  }
}

// The sizes must come back exactly, negative ones included. A division by a zero extent that gave
// NaN would fail here too, since NaN compares unequal to everything.
TEST(UiPanel, RectsWithoutExtentKeepTheirSizeAndDivideByNothing) {
  panel_screen();
  const struct {
    const char* name;
    float w, h;
  } cases[] = {{"zero by zero", 0, 0}, {"negative width and height", -20, -10}, {"zero width", 0, 50}};
  for (const auto& c : cases) {
    const Size s = grown_at(centred_rect(c.w, c.h), 0.01);
    EXPECT_EQ(s.w, c.w) << c.name;
    EXPECT_EQ(s.h, c.h) << c.name;
  }
}

TEST(UiPanel, GrowthStartsFromTheAnchoredEdges) {
  panel_screen();
  // An anchor without the right or centre bit measures from the left, so the last case mixes both
  // sides: 440 from the left and -440 from the right leave 1280 - 880 = 400 units around the
  // middle at 640. With 250 grown the edges are 515 and 765, and 765 - 1280 = -515.
  const uint8_t left = kAnchorScreen, right = kAnchorScreen | kAnchorRight;
  const uint8_t centre = kAnchorScreen | kAnchorHCentre;
  // Every rect is 400 units wide and 250 of them have grown at 0.05 s.
  const struct {
    const char* name;
    AnchoredRect rect;
    float left, right;
  } cases[] = {
      {"left anchored grows from its left edge", {100, 0, 500, 200, left, left}, 100, 350},
      {"right anchored grows from its right edge", {-500, 0, -100, 200, right, right}, -350, -100},
      {"centred grows from its middle", {-200, 0, 200, 200, centre, centre}, -125, 125},
      {"stretched between the sides grows from its middle", {440, 0, -440, 200, left, right}, 515, -515},
  };
  for (const auto& c : cases) {
    UiPanel p;
    ui_init_panel(&p, 1, 0.05);
    AnchoredRect out;
    ui_grow_panel_rect(c.rect, &out, p, kFeStyleFront);
    EXPECT_NEAR(out.left, c.left, 1e-2f) << c.name;
    EXPECT_NEAR(out.right, c.right, 1e-2f) << c.name;
    // The anchors pass through unchanged, so the grown edges are still measured from the same
    // sides of the screen as the input.
    EXPECT_EQ(out.anchor0, c.rect.anchor0);
    EXPECT_EQ(out.anchor1, c.rect.anchor1);
  }
}

TEST(UiPanel, BounceIsKickedOnlyInTheFrameThatReachesFullSize) {
  panel_screen();
  const AnchoredRect r = centred_rect(400, 200);
  UiPanel p;
  ui_init_panel(&p, 7, 0.0);
  int kicked_frame = -1;
  for (int frame = 1; frame <= 20; ++frame) {
    const double t = frame / 60.0;
    // Read right before the kick, so the spring's own movement in ui_update_panel_clock can't be
    // mistaken for one.
    const float before = p.bounce_offset;
    ui_kick_panel_bounce(&p, kFeStyleFront, t, r);
    if (p.bounce_offset != before) {
      EXPECT_EQ(kicked_frame, -1) << "kicked twice";
      kicked_frame = frame;
      EXPECT_NEAR(p.bounce_offset - before, 0.5f, 1e-6f);
    }
    // Has to follow the kick, which compares the time still stored in the panel with t. Frame 7
    // ends at 0.1167 s and frame 8 at 0.1333 s, so only the eighth step crosses 0.12 s.
    ui_update_panel_clock(t, kOpen, &p, kFeStyleFront);
  }
  EXPECT_EQ(kicked_frame, 8) << "0.12 s falls in the eighth 1/60 s step";
  EXPECT_LT(std::abs(p.bounce_offset), 0.5f) << "the spring pulls the offset back";
}

// A 400 x 200 panel is full at exactly 0.12 s (600 units at 5000 a second):
// the step that lands on it kicks, as does one that passes it; a step that
// starts there has already kicked.
TEST(UiPanel, TheKickComesWithTheStepThatReachesFullSize) {
  panel_screen();
  const AnchoredRect r = centred_rect(400, 200);
  // The step counts as open at its start and closed at its end: it kicks when from < 0.12 <= to.
  // Two steps that meet at 0.12 s therefore give one kick, not two or none.
  const struct {
    const char* name;
    double from, to;
    bool kicked;
  } cases[] = {
      {"a step ending just short of full", 0.1, 0.1199, false},
      {"a step ending exactly at full", 0.1, 0.12, true},
      {"a step passing full", 0.1, 0.13, true},
      {"a step starting exactly at full", 0.12, 0.13, false},
      {"a step after full", 0.13, 0.2, false},
  };
  for (const auto& c : cases) {
    UiPanel p;
    ui_init_panel(&p, 7, c.from);
    // No clock update follows, so the offset is the bare kick of 0.5 before the spring has acted
    // on it.
    ui_kick_panel_bounce(&p, kFeStyleFront, c.to, r);
    EXPECT_FLOAT_EQ(p.bounce_offset, c.kicked ? 0.5f : 0.0f) << c.name;
  }
}

TEST(UiPanel, SpringStepIsCriticallyDamped) {
  UiPanel p;
  ui_init_panel(&p, 0, 0.0);
  p.bounce_offset = 1.0f;
  float previous = 1.0f;
  for (int i = 0; i < 120; ++i) {
    // The time passed stays 0.0 and the offset still decays, so the spring advances once per call
    // and not by elapsed time. Calling the update twice in a frame would settle the bounce sooner.
    ui_update_panel_clock(0.0, kOpen, &p, kFeStyleFront);
    EXPECT_GE(p.bounce_offset, -1e-6f) << "never overshoots, step " << i;
    EXPECT_LE(p.bounce_offset, previous + 1e-6f);
    previous = p.bounce_offset;
  }
  EXPECT_LT(p.bounce_offset, 1e-3f);
}

TEST(UiPanel, CloseCurveFadesAndEndsAtZero) {
  panel_screen();
  // The close lasts 0.35 s and the lanes fall one after another, from the first to the last: half
  // way through, lane 0 is gone while lane 3 is still full. The alpha holds at 1 through the last
  // fading and is 0 at the end.
  const struct {
    const char* name;
    double since_close;
    float fade[4];
    float alpha;
  } cases[] = {
      {"open", -1.0, {1, 1, 1, 1}, 1},
      {"closing starts", 0.0, {1, 1, 1, 1}, 1},
      {"a quarter", 0.0875, {0.5f, 0.67f, 1, 1}, 1},
      {"half", 0.175, {0, 0.33f, 0.5f, 1}, 1},
      {"three quarters still opaque", 0.2625, {0, 0, 0, 0.5f}, 1},
      {"end", 0.35, {0, 0, 0, 0}, 0},
      {"after the end", 2.0, {0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    UiPanel p;
    ui_init_panel(&p, 3, 10.0);
    // A negative since_close marks the open case, which gets kOpen as its close time and is
    // sampled at 10.0 s itself.
    const double close = c.since_close < 0 ? kOpen : 10.0;
    ui_update_panel_clock(10.0 + std::max(0.0, c.since_close), close, &p, kFeStyleOverlay);
    UiPanelFrame f;
    AnchoredRect out;
    ui_fill_panel_frame(&f, centred_rect(100, 100), &out, p, kFeStyleOverlay, false, 0x10);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f.fade[i], c.fade[i], 1e-4f) << c.name << " lane " << i;
    EXPECT_NEAR(f.alpha, c.alpha, 1e-5f) << c.name;
    // The frame's seed is the panel's own seed xor the last argument: 3 ^ 0x10 = 0x13.
    EXPECT_EQ(f.seed, 3u ^ 0x10u);
  }
}

TEST(UiPanel, KeyCursorFindsTheIntervalFromEitherSide) {
  UiPanel p;
  ui_init_panel(&p, 0, 0.0);
  // The close time is 0.0, so these are seconds since the close. The same panel is kept
  // throughout, so the cursor has to move back as well as forward, and over several intervals at
  // once: 0.35 to 0.0 takes it from 3 to 0. At the very end it stays on the last interval, 3.
  const double times[] = {0.3, 0.05, 0.35, 0.0, 0.2, 0.1};
  const uint8_t cursors[] = {3, 0, 3, 0, 2, 1};
  for (size_t i = 0; i < std::size(times); ++i) {
    ui_update_panel_clock(times[i], 0.0, &p, kFeStyleFront);
    EXPECT_EQ(p.key_cursor, cursors[i]) << times[i];
  }
}

TEST(UiPanel, LinearFadeKeepsTheFirstLanesAndFallsEvenly) {
  UiPanel p;
  ui_init_panel(&p, 0, 0.0);
  // Half way through the close, 0.175 of 0.35 s. With the linear flag set, lanes 0 and 1 stay at 1
  // while lane 2 and the alpha are both 1 - 0.5.
  ui_update_panel_clock(0.175, 0.0, &p, kFeStyleFront);
  UiPanelFrame f;
  AnchoredRect out;
  ui_fill_panel_frame(&f, centred_rect(100, 100), &out, p, kFeStyleFront, true, 0);
  EXPECT_EQ(f.fade[0], 1.0f);
  EXPECT_EQ(f.fade[1], 1.0f);
  EXPECT_NEAR(f.fade[2], 0.5f, 1e-5f);
  EXPECT_NEAR(f.alpha, 0.5f, 1e-5f);
}

}  // namespace
