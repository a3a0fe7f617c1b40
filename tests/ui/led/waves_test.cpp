// Which box-particle waves are replayed, with their ages and seeds.
#include "ui/led/waves.h"

#include <gtest/gtest.h>

namespace {

TEST(LedWaves, LiveWavesFollowTheLifetimeAndPeriod) {
  const struct {
    const char* name;
    // The three fields are the newest wave's age, the seed and the newest wave's number; number 0
    // means that no wave has begun.
    LedWaveTimer timer;
    float period, life;
    uint32_t count;
    // Waves lie one period apart, newest first, so the oldest age is clock + (count - 1) * period:
    // 0.25 + 3 * 1.0 = 3.25 in the first case.
    double oldest_age;
  } cases[] = {
      {"three periods of life keep the last four waves", {0.25, 0x100, 10}, 1.0f, 3.0f, 4, 3.25},
      {"a partial period rounds up", {0.0, 0x100, 10}, 1.0f, 2.5f, 4, 3.0},
      {"never below wave 1", {0.5, 0x100, 2}, 1.0f, 9.0f, 2, 1.5},
      {"no wave began yet", {0.5, 0x100, 0}, 1.0f, 9.0f, 0, 0},
      {"a period of 0 gives no waves", {0.5, 0x100, 5}, 0.0f, 3.0f, 0, 0},
      {"a negative period gives no waves", {0.5, 0x100, 5}, -1.0f, 3.0f, 0, 0},
      {"many live waves are capped", {0.0, 0x100, 1000}, 0.01f, 5.0f, kLedMaxWaves, 0.31},
  };
  for (const auto& c : cases) {
    LedWave waves[kLedMaxWaves];
    const uint32_t n = led_live_waves(c.timer, c.period, c.life, waves);
    ASSERT_EQ(n, c.count) << c.name;
    // With no waves, n - 1 would wrap around and index far outside the array.
    if (n == 0) continue;
    EXPECT_DOUBLE_EQ(waves[0].age, c.timer.clock) << c.name;
    EXPECT_NEAR(waves[n - 1].age, c.oldest_age, 1e-6) << c.name;
  }
  LedWave w[kLedMaxWaves];
  ASSERT_EQ(led_live_waves(LedWaveTimer{0, 0x1000, 3}, 1.0f, 1.0f, w), 2u);
  // A wave's number less 1, shifted left by 5, is mixed into the timer's seed: 0x1000 ^ 0x40 =
  // 0x1040 for number 3, 0x1020 for number 2.
  EXPECT_EQ(w[0].seed_a, 0x1000u ^ (2u << 5)) << "the newest wave, number 3";
  EXPECT_EQ(w[0].seed_b, w[0].seed_a ^ 0x108667Fu);
  EXPECT_EQ(w[1].seed_a, 0x1000u ^ (1u << 5));
}

}  // namespace
