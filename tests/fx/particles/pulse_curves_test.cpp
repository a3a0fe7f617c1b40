// Pulse curves, slot schedules, blinks and dips.
#include "fx/particles/pulse_curves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/memory/arena.h"

namespace {

TEST(PulseCurves, ShapesWindowsAndComponents) {
  // Two nodes, one group of both and a group naming a node past the pose.
  const PulseNodeGroup groups[2] = {{2, {0, 1, 0, 0}}, {2, {1, 9, 0, 0}}};
  struct Case {
    PulseCurve curve;
    float phase, c;
    float before, after;  // value of node 1's component
  } cases[] = {
      {{0, 0, 8, 0, 1, 0, 0, 1, 5, 9}, 0.7f, 1, 0, 5},          // constant: from
      {{1, 0, 8, 0, 1, 0, 0, 1, 0, 10}, 0.25f, 1, 0, 2.5f},      // linear
      {{2, 0, 8, 0, 1, 0, 0, 1, 0, 10}, 0.75f, 1, 0, 5},         // triangle
      {{4, 0, 8, 0, 1, 0, 0, 1, 0, 1}, 0.5f, 1, 0, 1},           // parabola top
      {{1, 0, 8, 0, 1, 0, 0.5f, 0.5f, 0, 1}, 0.49f, 1, 0, 0},    // empty window: a step, before
      {{1, 0, 8, 0, 1, 0, 0.5f, 0.5f, 0, 1}, 0.51f, 1, 0, 1},    // and after
      {{0, 0, 0, 0, 1, 0, 0, 1, 3, 3}, 0, 0.5f, 2, 4},           // scale: v (c m + 1 - c)
      {{0, 0, 4, 0, 1, 0, 0, 1, 3, 3}, 0, 1, 1, 4 - 2 * 3.14159265f},  // angle wrapped
      {{0, 2, 8, 0, 1, 0, 0, 1, 5, 5}, 0, 1, 0, 0},              // a group past the table
      {{0, 0, 12, 0, 1, 0, 0, 1, 5, 5}, 0, 1, 0, 0},             // a component past 11
      {{0, 1, 8, 0, 1, 0, 0, 1, 5, 5}, 0, 1, 0, 5},              // node 9 skipped, node 1 moves
  };
  for (const Case& k : cases) {
    float pose[24] = {};
    pose[12 + (k.curve.component % 12)] = k.before;
    fx_apply_pulse_curves(1, pose, 2, groups, 2, &k.curve, k.phase, k.c);
    EXPECT_NEAR(pose[12 + (k.curve.component % 12)], k.after, 1e-5f)
        << int(k.curve.type) << " " << int(k.curve.component) << " " << k.phase;
  }
}

TEST(PulseCurves, SlotScheduleHoldsAndCrossFades) {
  ArenaScope arena;
  const SlotSchedule s{4, 20, 0.5f, 1};
  // At most one change in each 20-second cycle.
  int last = -1;
  std::vector<int> changes(21, 0);
  for (float x = 0; x < 400; x += 0.05f) {
    SlotWeight w[2];
    const uint32_t n = fx_pick_random_slot(s, w, 5, x, 77);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 2u);
    float sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
      sum += w[i].weight;
      EXPECT_LT(w[i].slot, 5);
    }
    EXPECT_NEAR(sum, 1.0f, 1e-5f);
    const int now = w[n - 1].slot;
    if (n == 1 && now != last) {
      if (last >= 0) changes[int(x / 20)]++;
      last = now;
    }
  }
  int total = 0;
  for (int c : changes) {
    EXPECT_LE(c, 1);
    total += c;
  }
  EXPECT_GT(total, 5);
  // Defined results where the schedule would divide by zero.
  SlotWeight w[2];
  EXPECT_EQ(fx_pick_random_slot(s, w, 0, 3, 1), 0u);
  for (const SlotSchedule& bad : {SlotSchedule{4, 1, 0.5f, 1}, SlotSchedule{4, 20, 0.5f, 0},
                                  SlotSchedule{0, 20, 0.5f, 1}}) {
    for (float x : {0.0f, 3.5f, 41.0f, 97.25f}) {
      const uint32_t n = fx_pick_random_slot(bad, w, 3, x, 5);
      ASSERT_GE(n, 1u);
      float sum = 0;
      for (uint32_t i = 0; i < n; ++i) sum += w[i].weight;
      EXPECT_NEAR(sum, 1.0f, 1e-5f);
      EXPECT_TRUE(std::isfinite(w[0].weight));
    }
  }
}

TEST(PulseCurves, BlinksAndDips) {
  ArenaScope arena;
  int on = 0, samples = 0;
  for (double x = 0; x < 800; x += 0.01, ++samples) on += fx_random_pulse_active(x, 12345);
  const double share = double(on) / samples;
  EXPECT_GT(share, 0.04);
  EXPECT_LT(share, 0.09);
  EXPECT_EQ(fx_random_pulse_active(NAN, 1), 0);

  const PulseEnvelopeStyle rig{4, 1, 0.2f, 0.25f, 0.1f};
  for (int cell = 0; cell < 50; ++cell) {
    double lowest = 2, at = -1;
    for (double x = cell * 4.0; x < cell * 4.0 + 4; x += 0.001) {
      const float v = fx_pulse_envelope(x, 99, rig);
      ASSERT_GE(v, 0.0f);
      ASSERT_LE(v, 1.0f);
      if (v < lowest) lowest = v, at = x - cell * 4.0;
    }
    EXPECT_LT(lowest, 0.01);
    EXPECT_GE(at, 0.5 - 0.25);
    EXPECT_LE(at, 3.5 + 0.25);
  }
  // No period or no width: no dip.
  EXPECT_EQ(fx_pulse_envelope(1.0, 1, PulseEnvelopeStyle{0, 1, 0.2f, 0.25f, 0}), 1.0f);
  EXPECT_EQ(fx_pulse_envelope(1.0, 1, PulseEnvelopeStyle{4, 1, 0, 0, 0}), 1.0f);
}

}  // namespace
