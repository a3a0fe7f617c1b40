// Spiral arcs: which spark cells draw at a time, the streak of one spark,
// whole streaks within the room joined by empty triangles, the collapsed
// spiral without deceleration, and the same sparks whenever a time comes
// back.
#include "fx/shapes/arc_ribbon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fx/shapes/ribbons.h"
#include "render/draw/command_push.h"

namespace {

// Builds spiral-arc ribbons from a plain style and checks their vertices. SetUp gives the minimum
// and maximum of each range it fills the same value, so the seed cannot shift colour, lifetime,
// radius or width. A test edits style or draw and calls build, which compiles the style again
// before it draws, so edits need no further step. The vertices land in out, which the next build
// overwrites, so a comparison between two builds needs a copy of the first.
struct Arc : ::testing::Test {
  ArcStyle style{};
  ArcParams params{};
  ArcDrawParams draw{};
  std::vector<RibbonVertex> out = std::vector<RibbonVertex>(2048);
  Vec4 bounds[2];

  void SetUp() override {
    for (int i = 0; i < 4; ++i) {
      style.colour_min[i] = style.colour_max[i] = 1.0f;
      style.tint_start[i] = style.tint_end[i] = 1.0f;
    }
    style.colour_min[1] = style.colour_max[1] = 0.5f;
    style.colour_min[2] = style.colour_max[2] = 0.0f;
    style.lifetime[0] = style.lifetime[1] = 10.0f;
    style.radius[0] = style.radius[1] = 2.0f;
    style.width_scale[0] = style.width_scale[1] = 1.0f;
    style.width_birth = style.width_death = 0.25f;
    style.deceleration = 1.0f;
    style.spawn_rate = 1.0f;
    // draw points at the fixture's own style and params, so an edit to either reaches the next
    // build.
    style.streak = 0.5f;
    style.points = 5;
    draw = ArcDrawParams{0, 0, 7, 127, &style, &params, 99};
  }
  // The bounds start inside out, so the first vertex sets both corners. room may not exceed the
  // 2048 vertices that out holds.
  uint32_t build(float time, uint32_t room = 2048, Vec4 scale = Vec4{1, 1, 1, 1}) {
    fx_compile_arc_style(style, &params);
    bounds[0] = Vec4{1e30f, 1e30f, 1e30f, 0};
    bounds[1] = Vec4{-1e30f, -1e30f, -1e30f, 0};
    return fx_build_arc_ribbon(bounds, out.data(), room, &draw, Vec4{time, time, time, time}, scale);
  }
  // The two vertices of a pair lie on either side of the centre line, so their mean is the point
  // on it.
  static float mid_radius(const RibbonVertex* pair) {
    const float x = (pair[0].x + pair[1].x) * 0.5f, y = (pair[0].y + pair[1].y) * 0.5f;
    return std::sqrt(x * x + y * y);
  }
};

TEST_F(Arc, ASparkInItsLeadInDrawsFromZeroToItsAgePlusTheLeadIn) {
  ASSERT_EQ(build(0.2f), 10u) << "one spark of five points";
  EXPECT_FLOAT_EQ(out[0].along, 0.0f);
  EXPECT_FLOAT_EQ(out[8].along, 1.0f);
  EXPECT_FLOAT_EQ(out[0].across, 0.0f);
  EXPECT_FLOAT_EQ(out[1].across, 1.0f);
  EXPECT_NEAR(mid_radius(&out[0]), 0.0f, 1e-6f) << "born at the centre";
  EXPECT_NEAR(mid_radius(&out[8]), 2.0f * (1.0f - std::exp(-0.2f)), 1e-5f) << "t = a + w = 0.2";
  EXPECT_EQ(out[0].colour, 0xFF007FFFu) << "orange 0xFFFF7F00 as vertex bytes FF 7F 00 FF";
  for (int i = 0; i < 10; ++i) {
    EXPECT_GE(out[i].x, bounds[0].x);
    EXPECT_LE(out[i].x, bounds[1].x);
  }
}

TEST_F(Arc, NothingIsDrawnForUnusableStyles) {
  struct Case {
    const char* name;
    void (*edit)(ArcStyle*);
    float time;
  } cases[] = {
      {"one point", [](ArcStyle* style) { style->points = 1; }, 0.2f},
      {"no points", [](ArcStyle* style) { style->points = 0; }, 0.2f},
      {"no spawn rate", [](ArcStyle* style) { style->spawn_rate = 0.0f; }, 0.2f},
      {"a negative spawn rate", [](ArcStyle* style) { style->spawn_rate = -3.0f; }, 0.2f},
      {"a time that is not a number", [](ArcStyle*) {}, NAN},
      {"an infinite time", [](ArcStyle*) {}, INFINITY},
      {"before the first lead-in", [](ArcStyle*) {}, -1.0f},
  };
  for (const Case& c : cases) {
    // Undoes the previous case's edit, so that each case has just one thing wrong.
    SetUp();
    c.edit(&style);
    EXPECT_EQ(build(c.time), 0u) << c.name;
  }
  draw.style = nullptr;
  EXPECT_EQ(build(0.2f), 0u) << "no style";
}

TEST_F(Arc, WithoutDecelerationTheStreakCollapsesToTheCentreWithoutNaN) {
  style.deceleration = 0.0f;
  ASSERT_EQ(build(0.2f), 10u);
  for (int i = 0; i < 10; ++i) {
    // An exact comparison also fails on NaN, which equals nothing.
    EXPECT_EQ(out[i].x, 0.0f) << i;
    EXPECT_EQ(out[i].y, 0.0f) << i;
  }
}

TEST_F(Arc, StreaksJoinByEmptyTrianglesAndStopAtTheRoom) {
  style.spawn_rate = 4.0f;  // cells every 0.25 s, each living 10 s
  const uint32_t all = build(3.0f);
  ASSERT_GT(all, 22u);
  // n streaks take 10n + 2(n - 1) = 12n - 2 vertices, so two take 22 and the check above asks for
  // at least three.
  EXPECT_EQ((all + 2) % 12, 0u) << "10 a streak and 2 for each join";
  EXPECT_EQ(std::memcmp(&out[10], &out[9], sizeof(RibbonVertex)), 0) << "the previous streak's last vertex";
  EXPECT_EQ(std::memcmp(&out[11], &out[12], sizeof(RibbonVertex)), 0) << "this streak's first vertex";
  EXPECT_EQ(build(3.0f, 21), 10u) << "a second streak does not fit: only whole streaks";
  EXPECT_EQ(build(3.0f, 9), 0u);
}

TEST_F(Arc, ATimeComingBackDrawsTheSameSparks) {
  style.spawn_rate = 4.0f;
  // Radius and turn rate now span real ranges, so the sparks depend on their random draws.
  style.radius[1] = 5.0f;
  style.turn_rate[0] = -2.0f, style.turn_rate[1] = 3.0f;
  const uint32_t n = build(3.0f);
  const std::vector<RibbonVertex> first(out.begin(), out.begin() + n);
  // A build at another time in between would disturb any state carried from call to call.
  EXPECT_NE(build(8.0f), 0u);
  ASSERT_EQ(build(3.0f), n);
  EXPECT_EQ(std::memcmp(first.data(), out.data(), n * sizeof(RibbonVertex)), 0);
  draw.seed = 100;
  build(3.0f);
  EXPECT_NE(std::memcmp(first.data(), out.data(), n * sizeof(RibbonVertex)), 0) << "another seed, other sparks";
}

}  // namespace
