/*
 * Drives the frame timer with a fake clock and checks the smoothed frame time it returns. Each
 * step moves the clock and then samples it; samples go into a ring of 32 and are averaged with
 * weights that rise from oldest to newest, leaving out those above 0.2 s.
 */
#include <gtest/gtest.h>

#include "core/system/frame_state.h"
#include "support/fake_clock.h"

namespace {

struct FrameTimerTest : ::testing::Test {
  FakeClock clock;
  FrameTimer timer{};
  // Runs after the fake clock is in place, so the first step measures only the time it advanced.
  void SetUp() override { core_frame_timer_init(&timer); }
  float step(double seconds) {
    clock.advance_seconds(seconds);
    return core_frame_timer_step(&timer);
  }
};

TEST_F(FrameTimerTest, SteadyFramesGiveTheirDuration) {
  float dt = 0;
  for (int i = 0; i < 10; ++i) dt = step(1.0 / 60.0);
  EXPECT_NEAR(dt, 1.0f / 60.0f, 1e-6f);
}

TEST_F(FrameTimerTest, SingleHitchIsIgnored) {
  for (int i = 0; i < 20; ++i) step(1.0 / 60.0);
  // The 0.5 s sample is left out of the average but is still stored, so the newest-sample query
  // reports it.
  EXPECT_NEAR(step(0.5), 1.0f / 60.0f, 1e-6f);
  EXPECT_NEAR(core_frame_timer_newest(&timer), 0.5f, 1e-6f);
}

TEST_F(FrameTimerTest, OnlyHitchesGiveTheCap) {
  float dt = 0;
  // Fills the whole ring with samples above the cap; with nothing left to average, the cap itself
  // is returned.
  for (int i = 0; i < 32; ++i) dt = step(0.25);
  EXPECT_FLOAT_EQ(dt, 0.2f);
  // The first frame after loading measures the splash wait as well.
  FrameTimer fresh{};
  core_frame_timer_init(&fresh);
  clock.advance_seconds(0.9);
  EXPECT_FLOAT_EQ(core_frame_timer_step(&fresh), 0.2f);
}

TEST_F(FrameTimerTest, SampleOfExactlyTheCapCounts) {
  const float samples[] = {0.2f, 0.1f};
  // Weights 1 and 2: (0.2 + 0.2) / 3.
  EXPECT_NEAR(core_average_frame_times(samples, 2, nullptr, 0, 1.0f), 0.4f / 3.0f, 1e-6f);
}

TEST_F(FrameTimerTest, SkippedSamplesStillAdvanceTheWeight) {
  const float first[] = {0.1f, 0.5f};
  // The second span continues the first one's weights. A skipped sample adds nothing to the
  // divisor, which is 1 + 3 = 4.
  const float second[] = {0.05f};
  // 0.1 at weight 1, 0.5 skipped at weight 2, 0.05 at weight 3.
  EXPECT_NEAR(core_average_frame_times(first, 2, second, 1, 1.0f), (0.1f + 0.15f) / 4.0f, 1e-6f);
}

TEST_F(FrameTimerTest, RingWrapsAndNewerSamplesWeighMore) {
  for (int i = 0; i < 32; ++i) step(0.01);
  EXPECT_EQ(timer.ring_start, 0);
  EXPECT_EQ(timer.ring_count, 32);
  float dt = step(0.02);  // replaces the oldest sample
  EXPECT_EQ(timer.ring_start, 1);
  EXPECT_EQ(timer.ring_count, 32);
  // 31 samples of 0.01 (weights 1..31) and the newest 0.02 at weight 32.
  const float expected = (0.01f * (31.0f * 32.0f / 2.0f) + 0.02f * 32.0f) / (32.0f * 33.0f / 2.0f);
  EXPECT_NEAR(dt, expected, 1e-6f);
  // The start moves from 1 by 31 more places and wraps from 32 to 0.
  for (int i = 0; i < 31; ++i) step(0.01);
  EXPECT_EQ(timer.ring_start, 0);
}

}  // namespace
