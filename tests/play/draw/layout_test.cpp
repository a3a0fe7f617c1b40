/*
 * Checks the playfield's mapping between rows, lanes and screen coordinates, and the colour,
 * rotation and curve helpers that go with it. The mapping reads shared globals: the layout and
 * display size go in first, then the viewports are worked out, and the conversions use the result.
 * A test that changes the layout or the view edges therefore has to lay out the viewports again
 * before it reads anything. The expected numbers come from a 1280 x 720 display with five lanes
 * unless a case changes them.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "play/draw/layout.h"
#include "play/song/play.h"

namespace {

class Layout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The globals are cleared before set_layout, which writes into g_play and would otherwise lose
    // its values.
    g_play = PlayGlobals{};
    g_play_colour_options = PlayColourOptions{};
    play_layout_set_view_edges(nullptr);
    play_layout_set_display_size(1280.0f, 720.0f);
    set_layout(5, 1.0f, 1);
  }
  // The colour cases leave a play active with colour options: later tests
  // that colour lanes outside a play must not see them.
  void TearDown() override {
    g_play = PlayGlobals{};
    g_play_colour_options = PlayColourOptions{};
  }
  // One step more than there are lanes leaves a margin at both sides: five lanes give a step of
  // 1/6. The viewports come last because they are derived from the values set above them.
  void set_layout(int32_t lanes, float zoom, int32_t players) {
    g_play.player_count = players;
    g_play.layout.lane_count = lanes;
    g_play.layout.lane_step = 1.0f / float(lanes + 1);
    g_play.layout.rows_ahead = 24.0f * zoom;
    g_play.layout.rows_behind = 8.0f * zoom;
    play_layout_viewports();
  }
  // The conversion takes four rows at a time; the other three are filled with zeros and ignored.
  static float x_of(float row, int32_t player = 0) {
    const float rows[4] = {row, 0, 0, 0};
    float x[4];
    play_row_to_screen_x(player, rows, x);
    return x[0];
  }
};

TEST_F(Layout, RowsMapAcrossTheViewAndBack) {
  const float sx = g_play_view.scale.x;
  EXPECT_NEAR(sx, 1280.0f / 720.0f * 12.683797f, 1e-4f);
  struct Case {
    const char* name;
    float zoom, row, x_over_sx;
  };
  // Four rows are shown behind beyond rows_behind: 8 + 4 = 12 at full zoom, 4 + 4 = 8 at half. Row
  // 0 at full zoom is 12 of 36 rows in, and 2 x 12/36 - 1 = -1/3.
  const Case cases[] = {
      {"time line a third in", 1.0f, 0.0f, -1.0f / 3.0f},
      {"last row ahead at the right edge", 1.0f, 24.0f, 1.0f},
      {"twelve behind at the left edge", 1.0f, -12.0f, -1.0f},
      {"half zoom: eight behind at the left", 0.5f, -8.0f, -1.0f},
      {"half zoom: twelve ahead at the right", 0.5f, 12.0f, 1.0f},
  };
  for (const Case& c : cases) {
    set_layout(5, c.zoom, 1);
    EXPECT_NEAR(x_of(c.row), c.x_over_sx * sx, 1e-4f) << c.name;
    const float x[4] = {x_of(c.row), 0, 0, 0};
    float back[4];
    play_screen_x_to_row(0, x, back);
    EXPECT_NEAR(back[0], c.row, 1e-4f) << c.name;
  }
}

TEST_F(Layout, FiveLanesStackEvenlyAndConvertBack) {
  const float sy = g_play_view.scale.y;
  // The scale is negative, so lane 0, at -2/3 of it, has the highest y and later lanes go down.
  EXPECT_FLOAT_EQ(sy, -12.683797f);
  // Lane k lies at 2(k + 1)/6 - 1 of the scale, so lane 0 gives 2/6 - 1 = -2/3.
  const float expected[5] = {-2.0f / 3, -1.0f / 3, 0.0f, 1.0f / 3, 2.0f / 3};
  for (int lane = 0; lane < 5; ++lane) {
    const Vec4 p = play_row_lane_to_screen(0, 0.0f, 0.0f, float(lane), float(lane));
    EXPECT_NEAR(p.y, expected[lane] * sy, 1e-4f) << lane;
    const float y[4] = {p.y, 0, 0, 0};
    float back[4];
    play_screen_y_to_lane(0, y, back);
    EXPECT_NEAR(back[0], float(lane), 1e-4f);
  }
  EXPECT_NEAR(g_play_view.lane_height, 2.0f * sy / 6.0f, 1e-5f);
  EXPECT_NEAR(play_row_to_unit(0.0f), 12.0f / 36.0f, 1e-6f);
}

TEST_F(Layout, TwoPlayersSplitTheViewTopAndBottom) {
  set_layout(5, 1.0f, 2);
  EXPECT_FLOAT_EQ(g_play_view.scale.y, -12.683797f / 2.0f);
  EXPECT_FLOAT_EQ(g_play_view.offset[0].y, 6.341898f);
  EXPECT_FLOAT_EQ(g_play_view.offset[1].y, -6.341898f);
  // 16/9 x 3/4 = 4/3. The split factor is 0 at that shape and 1 for a single 16:9 view.
  EXPECT_NEAR(g_play_view.aspect, 1280.0f / 720.0f * 0.75f, 1e-5f);
  EXPECT_FLOAT_EQ(play_split_aspect_factor(), 0.0f);  // 4:3 per player
  set_layout(5, 1.0f, 1);
  EXPECT_FLOAT_EQ(play_split_aspect_factor(), 1.0f);
}

// The view never counts more than 50 rows ahead, whatever the camera says.
TEST_F(Layout, VisibleAheadIsAtMostFifty) {
  const float sx = g_play_view.scale.x;
  struct Case {
    const char* name;
    float ahead_x, slope, expected;
  };
  const Case cases[] = {
      {"crossing inside the view", 0.5f * sx, 1.0f, 0.0f},
      {"crossing far ahead is capped", 100.0f * sx, 1.0f, 50.0f},
      {"a parallel edge keeps 50", 0.5f * sx, 0.0001f, 50.0f},
      {"a crossing behind keeps 50", -1.0f * sx, 1.0f, 50.0f},
  };
  for (const Case& c : cases) {
    const PlayViewEdges edges{c.ahead_x, c.slope, -sx, 1.0f};
    play_layout_set_view_edges(&edges);
    play_layout_viewports();
    // An expected 0 is a marker, not a result: that case works its value out from where the edge
    // crosses. The sign flips because back rows count the opposite way.
    const float expected = c.expected == 0.0f ? -play_screen_x_to_back_rows(c.ahead_x) : c.expected;
    EXPECT_NEAR(g_play_view.visible_ahead, expected, 1e-3f) << c.name;
    EXPECT_LE(g_play_view.visible_ahead, kPlayVisibleAheadMax) << c.name;
  }
  // The edges are withdrawn and the viewports laid out again, which brings the view back to the
  // cap itself.
  play_layout_set_view_edges(nullptr);
  play_layout_viewports();
  EXPECT_EQ(g_play_view.visible_ahead, 50.0f);
}

TEST_F(Layout, LaneColourIndexByOptionAndKind) {
  struct Case {
    const char* name;
    bool active, style, option5, forced;
    int32_t lane, kind, expected;
  };
  // The order of choice shows here: outside play the lane wins over all options, the style palette
  // comes before the tables, and option5 picks table A even when forced is set. A kind outside the
  // chosen table falls back to the lane.
  const Case cases[] = {
      {"outside play the lane, options set", false, true, true, true, 3, 0, 3},
      {"in play without options the lane", true, false, false, false, 4, 2, 4},
      {"style palette: three bits of the lane", true, true, true, true, 2, 0, 5},
      {"table A by kind", true, false, true, true, 1, 4, 0},
      {"table A last kind", true, false, true, false, 1, 6, 2},
      {"pop-up style 7 is past table A: the lane", true, false, true, false, 1, 7, 1},
      {"table B by kind", true, false, false, true, 0, 3, 1},
      {"table B last kind", true, false, false, true, 0, 7, 4},
      {"past table B: the lane", true, false, false, true, 2, 8, 2},
      {"a negative kind: the lane", true, false, true, false, 3, -1, 3},
  };
  for (const Case& c : cases) {
    g_play.song_bits = c.active ? kSongPlayActive : 0;
    // The palette packs three bits a lane, so 5 << 6 gives lane 2 the index 5.
    g_play_colour_options = {c.style, 5u << 6, c.option5, c.forced};
    EXPECT_EQ(play_lane_colour_index(c.lane, c.kind), c.expected) << c.name;
  }
  EXPECT_EQ(play_lane_colour_rgb(2), 0xa0a0u);
  EXPECT_EQ(play_lane_colour_rgb(5), 0u);
}

TEST_F(Layout, HueColoursFadeToGreyWithSaturation) {
  EXPECT_EQ(kHueColours[0], 0xffff0000u);
  EXPECT_EQ(kHueColours[120], 0xff00ff00u);
  // With no saturation the hue drops out and mid grey is left, while the alpha argument passes
  // through as given.
  EXPECT_EQ(play_hue_table_colour(0, 0x40, 0.0f), 0x40808080u);
  EXPECT_EQ(play_hue_table_colour(240, 0xff, 1.0f), 0xff0000ffu);
  // Hues wrap at 360: 600 - 360 = 240.
  EXPECT_EQ(play_hue_table_colour(600, 0xff, 1.0f), play_hue_table_colour(240, 0xff, 1.0f));
}

TEST_F(Layout, RotateTowardTurnsByAtMostTheLimit) {
  const Vec4 a{1, 0, 0, 0}, b{0, 1, 0, 0};
  // The vectors are a quarter turn apart, about 1.57, so the limit of 0.5 decides the result.
  const Vec4 r = play_rotate_toward(a, b, 0.5f);
  EXPECT_NEAR(r.x, std::cos(0.5f), 1e-5f);
  EXPECT_NEAR(r.y, std::sin(0.5f), 1e-5f);
  // A limit past the angle stops at b's direction instead of overshooting.
  const Vec4 full = play_rotate_toward({2, 0, 0, 0}, b, 10.0f);
  EXPECT_NEAR(full.y, 2.0f, 1e-5f);  // the length of a
  const Vec4 opposite = play_rotate_toward(a, {-1, 0, 0, 0}, 0.1f);
  EXPECT_EQ(opposite.x, -1.0f);  // parallel or opposite: b itself
}

TEST_F(Layout, KeyedCurvesPushInFrontAndSample) {
  CurveKey buffer[3];
  KeyedCurve curve;
  play_curve_init(&curve, buffer, 3);
  EXPECT_EQ(play_curve_sample(&curve, 5.0f, 2.0f), 0.0f);
  // The first key has nothing to join on to, so it starts at position 0.
  ASSERT_TRUE(play_curve_push_key(&curve, 10.0f, 1.0f, 2.0f));
  EXPECT_EQ(curve.keys[0].position, 0.0f);
  EXPECT_EQ(curve.keys[0].velocity, 1.0f);
  // Keys go in front, so they are pushed from the latest time to the earliest and the array stays
  // sorted by rising time.
  ASSERT_TRUE(play_curve_push_key(&curve, 8.0f, 0.5f, 2.0f));
  ASSERT_TRUE(play_curve_push_key(&curve, 6.0f, 0.0f, 2.0f));
  EXPECT_FALSE(play_curve_push_key(&curve, 4.0f, 0.0f, 2.0f));  // full: nothing changes
  EXPECT_EQ(curve.count, 3);
  EXPECT_EQ(curve.keys[0].time, 6.0f);
  EXPECT_EQ(curve.keys[2].time, 10.0f);
  // The first argument is where the search starts; it works forward from 0 and back from 2. A time
  // before all the keys gives key 0.
  EXPECT_EQ(play_curve_find_key(0, curve.keys, 3, 9.0f), 1);
  EXPECT_EQ(play_curve_find_key(2, curve.keys, 3, 1.0f), 0);
  // A time after the last key has no key to evaluate.
  EXPECT_EQ(play_curve_sample(&curve, 11.0f, 2.0f), 0.0f);
  // Time 7 lies between the keys at 6 and 8, and the sample evaluates the later one, key 1. The
  // search above gives the earlier key instead, so the two indices must not be mixed up.
  EXPECT_EQ(play_curve_sample(&curve, 7.0f, 2.0f), play_curve_eval_key(1, &curve, 7.0f, 2.0f));
}

}  // namespace
