#include <gtest/gtest.h>

#include <memory>

#include "play/ship/path.h"

namespace {

std::unique_ptr<ShipPath> new_path(float lane) {
  auto path = std::make_unique<ShipPath>();
  play_ship_path_reset(path.get(), lane);
  return path;
}

// Sample i of a long recording: time i, lane i % 5, position and velocity
// that tell the samples apart.
ShipPathSample numbered(int32_t index) { return {float(index), float(index % 5), float(index) * 0.001f, float(index) * -0.5f}; }

TEST(ShipPath, ResetHoldsOneAnchor) {
  auto path = new_path(2.0f);
  EXPECT_EQ(path->count, 1);
  EXPECT_EQ(path->samples[0].time, kShipPathAnchorTime);
  EXPECT_EQ(path->samples[0].position, 2.0f);
  const ShipPathSample s = play_ship_path_rewind_to(path.get(), -1e20f);
  EXPECT_EQ(s.position, 2.0f);
  EXPECT_EQ(path->count, 1);  // never below the anchor
}

TEST(ShipPath, RewindKeepsTheFutureAndInterpolatesTowardIt) {
  auto path = new_path(0.0f);
  play_ship_path_append(path.get(), {10.0f, 1.0f, 0.0f, 0.0f});
  play_ship_path_append(path.get(), {20.0f, 1.0f, 1.0f, 4.0f});
  struct Case {
    const char* name;
    float t, position, velocity;
    int32_t count;
  };
  const Case cases[] = {
      {"after the last: it holds", 25.0f, 1.0f, 4.0f, 3},
      {"between: linear", 15.0f, 0.5f, 2.0f, 2},
      {"at a sample: the one before it", 20.0f, 0.5f * 2.0f, 4.0f, 2},
      {"before the first: anchor to first", 5.0f, 0.0f, 0.0f, 1},
  };
  for (const Case& c : cases) {
    path->count = 3;
    float p, v;
    play_ship_path_sample_at(path.get(), c.t, &p, &v);
    EXPECT_FLOAT_EQ(p, c.position) << c.name;
    EXPECT_FLOAT_EQ(v, c.velocity) << c.name;
    EXPECT_EQ(path->count, c.count) << c.name;
    EXPECT_EQ(path->recorded_end, 3) << c.name;
  }
}

TEST(ShipPath, NeedsSampleOnLaneChangeOrMotionAfterAPause) {
  auto path = new_path(1.0f);
  play_ship_path_append(path.get(), {10.0f, 1.0f, 1.0f, 0.0f});
  const float rps = 10.0f;  // 0.05 s = 0.5 rows
  struct Case {
    const char* name;
    int32_t lane;
    float position, velocity, x;
    bool expected;
  };
  const Case cases[] = {
      {"lane change at once", 2, 1.0f, 0.0f, 10.1f, true},
      {"too soon after the last", 1, 1.5f, 1.0f, 10.4f, false},
      {"at rest", 1, 1.00005f, 0.00005f, 20.0f, false},
      {"moved", 1, 1.001f, 0.0f, 10.5f, true},
      {"speeding", 1, 1.0f, 0.001f, 10.5f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(play_ship_path_needs_sample(path.get(), c.lane, c.position, c.velocity, c.x, rps), c.expected) << c.name;
}

TEST(ShipPath, NextLaneReadsTheRecordedFuture) {
  auto path = new_path(1.0f);
  play_ship_path_append(path.get(), {10.0f, 1.0f, 1.0f, 0.0f});
  play_ship_path_append(path.get(), {12.0f, 1.0f, 1.0f, 0.0f});
  play_ship_path_append(path.get(), {13.0f, 3.0f, 1.2f, 5.0f});
  path->count = 2;  // rewound to row 11
  const float rps = 4.0f;  // half a second is 2 rows
  EXPECT_EQ(play_ship_path_next_lane(path.get(), 1.0f, 1.0f, 11.0f, rps), 3);
  EXPECT_EQ(play_ship_path_next_lane(path.get(), 1.0f, 1.0f, 10.0f, rps), -1);  // too far ahead
  EXPECT_EQ(play_ship_path_next_lane(path.get(), 1.4f, 1.0f, 11.0f, rps), 1);   // between lanes: floor
  path->recorded_end = 3;
  EXPECT_EQ(play_ship_path_next_lane(path.get(), 1.0f, 1.0f, 11.0f, rps), -1);  // no change recorded
}

// A full path drops its oldest half, keeps an anchor at the anchor time and
// moves its counts with it; it never writes past its capacity.
TEST(ShipPath, AFullPathIsCompactedAndReplaysItsKeptHalf) {
  auto path = new_path(0.0f);
  for (int32_t i = 1; i < kShipPathCapacity; ++i) play_ship_path_append(path.get(), numbered(i));
  ASSERT_EQ(path->count, kShipPathCapacity);
  path->checkpoint_count = 6000;
  play_ship_path_append(path.get(), numbered(kShipPathCapacity));
  constexpr int32_t kShift = kShipPathCapacity / 2 - 1;
  EXPECT_EQ(path->count, kShipPathCapacity - kShift + 1);
  EXPECT_EQ(path->recorded_end, path->count);
  EXPECT_EQ(path->checkpoint_count, 6000 - kShift);
  EXPECT_EQ(path->samples[0].time, kShipPathAnchorTime);
  EXPECT_EQ(path->samples[0].position, numbered(kShipPathCapacity / 2).position);
  // Every kept sample still replays as it was recorded.
  for (int32_t i = kShipPathCapacity / 2 + 1; i <= kShipPathCapacity; i += 97) {
    float p, v;
    path->count = kShipPathCapacity - kShift + 1;
    play_ship_path_sample_at(path.get(), float(i) + 0.5f, &p, &v);
    EXPECT_NEAR(p, (float(i) + 0.5f) * 0.001f, 1e-4f) << i;
  }
  // Times before the kept history replay as the anchor.
  float p, v;
  play_ship_path_sample_at(path.get(), 100.0f, &p, &v);
  EXPECT_EQ(path->count, 1);
  EXPECT_FLOAT_EQ(p, numbered(kShipPathCapacity / 2).position);
  EXPECT_EQ(path->samples[1].time, float(kShipPathCapacity / 2));
}

TEST(ShipPath, LongRecordingsStayInsideTheArray) {
  auto path = new_path(0.0f);
  for (int32_t i = 1; i < 5 * kShipPathCapacity; ++i) {
    play_ship_path_append(path.get(), numbered(i));
    ASSERT_LE(path->count, kShipPathCapacity);
    ASSERT_LE(path->recorded_end, kShipPathCapacity);
    ASSERT_GE(path->checkpoint_count, 1);
    if (i % 1000 == 0) {
      // A rewind into the recorded future and resumed recording.
      float p, v;
      play_ship_path_sample_at(path.get(), float(i) - 300.0f, &p, &v);
      EXPECT_NEAR(p, (float(i) - 300.0f) * 0.001f, 1e-3f) << i;
      path->count = path->recorded_end;
    }
  }
}

}  // namespace
