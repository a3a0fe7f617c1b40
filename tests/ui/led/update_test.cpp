// The per-update animation: the four-lane step against the plain one, the
// springs, free flight and its limits, countdowns, counts and bounds.
#include "ui/led/update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "../led_fixture.h"
#include "ui/led/content.h"

namespace {

using ledtest::BoardTable;
using ledtest::identity;

// A board in a mixed state: some LEDs released with velocities, random
// countdowns, lit and dark colours.
void scramble(BoardTable& time, GenHandle handle, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  // The board must already be placed, since x and y are only nudged from where they stand, by at
  // most 0.3 either way; z and vy keep their values.
  for (uint32_t i = 0; i < time.cell_count(); ++i) {
    LedCell& c = time.board(handle)->cells[i];
    c.x += 0.3f * u(rng);
    c.y += 0.3f * u(rng);
    c.vx = 0.1f * u(rng);
    c.vz = 0.1f * u(rng);
    const uint32_t r = rng();
    // About a quarter of the LEDs start released (0), a quarter hold for 1 to 7 more updates and
    // the rest are held for good.
    c.life = uint8_t(r % 4 == 0 ? 0 : (r % 4 == 1 ? 1 + r % 7 : kLedHeld));
    // Level mixes hidden LEDs (0), ones with 1 to 9 updates left and permanent ones, so a run of
    // 20 updates sees these counters expire midway.
    c.level = uint8_t(r % 5 == 0 ? 0 : (r % 3 == 0 ? 1 + (r >> 8) % 9 : kLedForever));
    c.delay = uint8_t((r >> 4) % 3 == 0 ? 0 : (r >> 12) % 256);
    c.glow = uint8_t((r >> 16) % 4);
    c.colour = (r >> 20) % 2 ? 0xFFFFC080u : kLedUnlit;
  }
}

// Two boards of one table start from the same cell bytes and settings, and each is advanced by its
// own version of the step. The sizes give 870, 65 and 18 cells, none a multiple of four, so the
// four-lane step also has to get a leftover of one or two cells right.
TEST(LedUpdate, FourLanesMatchThePlainStep) {
  const struct {
    const char* name;
    LedBoardSize size;
    // x, y and z are the point; w is the strength, and a negative w pushes LEDs away.
    Vec4 attractor;
    Vec4 gravity;
    float damping;
  } cases[] = {
      {"a panel board", {87, 10}, {0, 0, 0, 0}, {0, 0.0111111f, 0, 0}, 1.0f / 60.0f},
      {"odd width, attractor", {13, 5}, {0.2f, 0.1f, 0.5f, 3.0f}, {0, -0.01f, 0, 0}, 1.0f / 600.0f},
      {"repelling, no damping", {6, 3}, {0, 0, 0.3f, -2.0f}, {0.01f, 0, 0, 0}, 0.0f},
  };
  for (const auto& c : cases) {
    BoardTable t(2, 2, c.size);
    const GenHandle a = t.placed(), b = t.placed();
    scramble(t, a, 11);
    std::memcpy(static_cast<void*>(t.board(b)->cells), t.board(a)->cells, t.cell_count() * sizeof(LedCell));
    for (GenHandle h : {a, b}) {
      t.board(h)->attractor = c.attractor;
      t.board(h)->gravity = c.gravity;
      t.board(h)->damping = c.damping;
    }
    for (int step = 0; step < 20; ++step) {
      led_animate_board(t.board(a), t.table);
      led_animate_board_plain(t.board(b), t.table);
    }
    for (uint32_t i = 0; i < t.cell_count(); ++i) {
      const LedCell& x = t.board(a)->cells[i];
      const LedCell& y = t.board(b)->cells[i];
      // Comparing bytes is stricter than comparing floats: even 0.0 against -0.0 would fail here.
      ASSERT_EQ(std::memcmp(&x, &y, sizeof(LedCell)), 0)
          << c.name << " LED " << i << ": " << x.x << " " << y.x << " " << x.vy << " " << y.vy << " " << int(x.life)
          << " " << int(y.life) << " " << int(x.level) << " " << int(y.level) << " " << int(x.glow) << " "
          << int(y.glow) << " " << int(x.delay) << " " << int(y.delay);
    }
    EXPECT_EQ(t.board(a)->lit_count, t.board(b)->lit_count) << c.name;
    EXPECT_EQ(t.board(a)->bounds_centre.x, t.board(b)->bounds_centre.x) << c.name;
    EXPECT_EQ(t.board(a)->bounds_half.y, t.board(b)->bounds_half.y) << c.name;
    // Float sums depend on the order of addition, so the centroid gets a tolerance while the
    // bounds must match exactly.
    EXPECT_NEAR(t.board(a)->centroid.z, t.board(b)->centroid.z, 1e-5f) << c.name;
    // Two identical NaNs would pass the byte comparison above, hence the separate check for finite
    // positions.
    for (uint32_t i = 0; i < t.cell_count(); ++i) ASSERT_TRUE(std::isfinite(t.board(a)->cells[i].y)) << c.name;
  }
}

// One LED is displaced and another is given a velocity; both must settle. Columns spread evenly
// over -1 to 1, so column 2 of 4 rests at -1 + 2 * 2/3 = 1/3, and row 1 of 3 rests at 0.
TEST(LedUpdate, HeldLedsSpringBackToRest) {
  BoardTable t(1, 1, {4, 3});
  const GenHandle h = t.placed();
  t.cell(h, 1, 1).y += 0.5f;
  t.cell(h, 2, 0).vx = 0.2f;
  for (int i = 0; i < 600; ++i) led_animate_board(t.board(h), t.table);
  EXPECT_NEAR(t.cell(h, 1, 1).y, -0.0f, 1e-3f);
  EXPECT_NEAR(t.cell(h, 2, 0).x, 1.0f / 3.0f, 1e-3f);
}

TEST(LedUpdate, ReleasedLedsFlyUnderGravityAndDamping) {
  const struct {
    const char* name;
    // Gravity and damping act per update, not per second. Speed stops growing once damping takes
    // away what gravity adds: 0.0111111 * 60 = 0.667.
    float damping;
    float speed;  // after many updates
  } cases[] = {
      {"terminal speed g / k", 1.0f / 60.0f, 0.0111111f * 60.0f},
      {"no damping keeps gaining g", 0.0f, 0.0111111f * 2001.0f},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {2, 2});
    const GenHandle h = t.placed();
    // Life 0 frees an LED from its spring; a held one would be drawn back to its place instead of
    // flying off.
    for (uint32_t i = 0; i < 4; ++i) t.board(h)->cells[i].life = 0;
    t.board(h)->gravity = Vec4{0, 0.0111111f, 0, 0};
    t.board(h)->damping = c.damping;
    float last_y = t.cell(h, 0, 0).y;
    for (int i = 0; i < 2000; ++i) {
      led_animate_board(t.board(h), t.table);
      ASSERT_GT(t.cell(h, 0, 0).y, last_y) << c.name << " keeps rising";
      last_y = t.cell(h, 0, 0).y;
    }
    // Dividing by the expected speed makes the tolerance 1 percent for both cases, which also
    // absorbs the 2001 in the table against 2000 updates run.
    EXPECT_NEAR(t.cell(h, 0, 0).vy / c.speed, 1.0f, 0.01f) << c.name;
  }
  // The first free step without damping moves by v + g / 2.
  BoardTable t(1, 1, {2, 2});
  const GenHandle h = t.placed();
  t.cell(h, 0, 0).life = 0;
  t.cell(h, 0, 0).vy = 1.0f;
  t.board(h)->gravity = Vec4{0, 0.5f, 0, 0};
  t.board(h)->damping = 0.0f;
  led_animate_board(t.board(h), t.table);
  // Row 0 of two starts at y = 1; it then gains the old velocity 1 and half the gravity, 0.25,
  // giving 2.25. The velocity takes the whole 0.5.
  EXPECT_FLOAT_EQ(t.cell(h, 0, 0).y, 1.0f + 1.0f + 0.25f);
  EXPECT_FLOAT_EQ(t.cell(h, 0, 0).vy, 1.5f);
}

TEST(LedUpdate, CountdownsRunAndHoldsRelease) {
  const struct {
    const char* name;
    // The last four values are life, delay, glow and level, in that order, while the expected
    // bytes that follow list life, delay, glow, level after one update.
    LedCell in;
    uint8_t life, delay, glow, level;
    bool moved_free;
  } cases[] = {
      {"forever bytes stay", {0, 0, 0, 0, 0, 0, kLedUnlit, kLedHeld, kLedForever, 0, kLedForever}, 255, 255, 0, 255, false},
      {"counting down", {0, 0, 0, 0, 0, 0, kLedUnlit, 5, 3, 2, 9}, 4, 2, 1, 8, false},
      {"a hold running out releases at once", {0, 0, 0, 0, 0, 0, kLedUnlit, 1, 0, 0, 9}, 0, 0, 0, 8, true},
      {"level 0 neither moves nor counts", {0, 0, 0, 0, 0, 0, kLedUnlit, 0, 4, 4, 0}, 0, 4, 4, 0, false},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {2, 2});
    const GenHandle h = t.placed();
    t.board(h)->gravity = Vec4{0, 1.0f, 0, 0};
    LedCell cell = c.in;
    // The LED is put on its rest position. Left at the table's 0, a held LED in this corner would
    // be pulled upwards by its spring, and its vy could be mistaken for free flight.
    cell.x = t.cell(h, 0, 0).x;
    cell.y = t.cell(h, 0, 0).y;
    t.cell(h, 0, 0) = cell;
    led_animate_board(t.board(h), t.table);
    const LedCell& out = t.cell(h, 0, 0);
    EXPECT_EQ(out.life, c.life) << c.name;
    EXPECT_EQ(out.delay, c.delay) << c.name;
    EXPECT_EQ(out.glow, c.glow) << c.name;
    EXPECT_EQ(out.level, c.level) << c.name;
    // With gravity 1, a freed LED passes 0.5 in a single update. The hold that goes from 1 to 0
    // must do so in the same update in which it expires.
    EXPECT_EQ(out.vy > 0.5f, c.moved_free) << c.name;
  }
}

TEST(LedUpdate, CountsAndBoundsFollowTheVisibleLeds) {
  BoardTable t(1, 1, {3, 2});
  const GenHandle h = t.placed();
  led_animate_board(t.board(h), t.table);
  LedBoard* b = t.board(h);
  EXPECT_EQ(b->lit_count, 6u);
  EXPECT_NEAR(b->bounds_centre.x, 0.0f, 1e-6f);
  // The outer LEDs stand at -1 and 1, and the bounds reach one dot size beyond their centres.
  EXPECT_NEAR(b->bounds_half.x, 1.0f + b->dot_size, 1e-6f);
  EXPECT_NEAR(b->bounds_half.y, 1.0f + b->dot_size, 1e-6f);
  EXPECT_NEAR(b->centroid.y, 0.0f, 1e-6f);
  // With no visible LED there are no positions to take bounds from, so the count drops to 0 but
  // the earlier box is kept.
  const Vec4 kept = b->bounds_half;
  for (uint32_t i = 0; i < 6; ++i) b->cells[i].level = 0;
  led_animate_board(b, t.table);
  EXPECT_EQ(b->lit_count, 0u);
  EXPECT_EQ(b->bounds_half.x, kept.x) << "the last bounds stay";
}

TEST(LedUpdate, AnLedAtTheAttractorIsLeftAlone) {
  BoardTable t(1, 1, {3, 3});
  const GenHandle h = t.placed();
  // The middle LED has distance 0 to the point and thus no direction to be pulled in; a division
  // by that distance would give NaN.
  t.board(h)->attractor = Vec4{0, 0, 0, 5.0f};  // exactly on the middle LED
  led_animate_board(t.board(h), t.table);
  EXPECT_EQ(t.cell(h, 1, 1).x, 0.0f);
  EXPECT_EQ(t.cell(h, 1, 1).vy, 0.0f);
  EXPECT_GT(t.cell(h, 0, 1).vx, 0.0f) << "the others are pulled in";
}

TEST(LedUpdate, LevelAlphas) {
  // From level 1 the alpha is 2^(level + 2) - 1, capped at 255: level 3 gives 31 and level 6
  // already gives 255. Level 0 is the exception with 0, so an LED counting down fades over its
  // last updates.
  const uint8_t want[8] = {0, 7, 15, 31, 63, 127, 255, 255};
  for (uint8_t l = 0; l < 8; ++l) EXPECT_EQ(led_level_alpha(l), want[l]) << int(l);
  EXPECT_EQ(led_level_alpha(255), 255);
}

}  // namespace
