// The flyby field: capacities, lanes in silence and in sound, the spring of
// the bins, spawning at its rate and never past the array, forward jumps,
// rewinds (also past the oldest object) and the sorted draw list.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "core/math/trig.h"
#include "core/math/rotation.h"
#include "env/flyby/field.h"

namespace {

// A camera at the origin looking down -z: x to the right.
FlybyView flyby_test_view() {
  // The camera is the identity, so world and camera axes coincide and its position is the origin.
  Mat34 cam{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  return env_flyby_view_from_camera(cam, 0.75f, Vec4{0, 0, -1, 0});
}

// Each test starts from the same random seed, which makes the counts and bounds below repeatable.
// The previous generator state and the arena mark are put back afterwards, so the draws made here
// do not shift those of other tests.
class FlybyFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = arena_mark();
    saved_ = g_rand_state;
    rand_seed_taus88(4242, &g_rand_state);
  }
  void TearDown() override {
    arena_restore(mark_);
    g_rand_state = saved_;
  }
  FlybyField start(float span, const FlybyParams* params = &kFlybyParams, const FlybyModelInfo* models = nullptr) {
    FlybyField f;
    // An ASSERT would need a function returning void, so a failed start is recorded here and the
    // test still runs on with the returned field.
    EXPECT_TRUE(env_flyby_start(&f, params, models, span, flyby_test_view()));
    return f;
  }
  ArenaMark mark_{};
  RandState saved_{};
};

TEST(FlybyParams, CapacitiesFollowTheLifetimeAndSpan) {
  // Capacity is lifetime plus span at one slot per 0.01 s: (4 + 0) * 100 = 400, and with a span of
  // 10 s (4 + 10) * 100 = 1400.
  EXPECT_EQ(env_flyby_capacity(kFlybyParams, 0.0f), 400u);
  EXPECT_EQ(env_flyby_trail_capacity(kFlybyParams, 400), 3u);
  EXPECT_EQ(env_flyby_capacity(kFlybyParams, 10.0f), 1400u);
  FlybyDerived d;
  env_flyby_prepare_params(kFlybyParams, &d);
  // The prepared totals already carry a factor of 2^-31, so the weights sum to 16 and 2 only
  // before that scaling.
  EXPECT_FLOAT_EQ(d.model_weight_total, 16.0f * 0x1p-31f);
  EXPECT_FLOAT_EQ(d.trail_weight_total, 2.0f * 0x1p-31f);
}

TEST_F(FlybyFieldTest, ResetFillsOneLifetimeAtTheSpawnRate) {
  FlybyField f = start(0.0f);
  // About 90 of every 100 attempts spawn over 4 s of 0.01 s.
  EXPECT_GT(f.count, 330u);
  // The bounds are 30 either side of the expected 400 * 0.9 = 360.
  EXPECT_LT(f.count, 390u);
  // The fill runs up to time 0 and leaves the clock on the next attempt, less than one 0.01 s
  // interval ahead.
  EXPECT_GE(f.next_spawn, 0.0f);
  EXPECT_LT(f.next_spawn, 0.01f);
  for (uint32_t i = 1; i < f.count; i++) ASSERT_LT(f.objects[i - 1].spawn_time, f.objects[i].spawn_time);
}

TEST_F(FlybyFieldTest, SilentBinsStillReceiveObjects) {
  FlybyField f = start(0.0f);
  std::vector<int> hits(f.bin_count);
  for (int i = 0; i < 20000; i++) hits[env_flyby_pick_lane(f)]++;
  for (uint32_t b = 0; b < f.bin_count; b++) EXPECT_GT(hits[b], 300) << "bin " << b;
  float loud[kFlybyEnvelopeChannels] = {};
  loud[0] = 1.0f;
  // One second of frames at a steady envelope gives the spring time to settle. The call takes the
  // absolute time, not the step.
  for (int i = 0; i < 60; i++) env_flyby_follow_spectrum(&f, float(i) / 60.0f, loud, false);
  EXPECT_NEAR(f.bins[0].position, 1.0f, 1e-3f) << "the spring settles";
  EXPECT_NEAR(f.bins[f.bin_count - 1].position, 0.0f, 1e-6f);
  std::fill(hits.begin(), hits.end(), 0);
  for (int i = 0; i < 20000; i++) hits[env_flyby_pick_lane(f)]++;
  // Loudness shifts the odds strongly, though the silent bins were shown above to keep a share of
  // their own.
  EXPECT_GT(hits[0], 5 * hits[f.bin_count - 1]);
}

TEST_F(FlybyFieldTest, SpawnsStopAtTheCapacityAndFarJumpsSpawnOneLifetime) {
  FlybyField f = start(0.0f);
  uint32_t cap = f.capacity;
  // With no span there are 400 slots and about 360 are taken at the start. At some 90 spawns a
  // second the rest fill within the first second, and the remaining frames push against a full
  // array.
  for (float t = 0.0f; t < 30.0f; t += 1.0f / 60.0f) env_flyby_advance(&f, t);
  EXPECT_EQ(f.count, cap) << "the array is full and never written past";
  FlybyField g = start(100.0f);
  env_flyby_advance(&g, 1000.0f);
  uint32_t alive = 0;
  // 996 is the jump's target less the 4 s lifetime. The 0.011 allows one spawn interval and a
  // little rounding.
  for (uint32_t i = 0; i < g.count; i++) alive += g.objects[i].spawn_time >= 996.0f - 0.011f;
  EXPECT_GT(alive, 330u);
  EXPECT_LT(g.count - alive, 400u) << "the jump spawns only its last lifetime (and the reset's)";
  EXPECT_GT(g.next_spawn, 1000.0f);
}

TEST_F(FlybyFieldTest, ForwardBackAndForwardHoldTheSameObjectsAtRevisitedTimes) {
  FlybyField f = start(20.0f);
  std::vector<std::vector<uint8_t>> seen;
  auto snapshot = [&](float time) {
    const FlybyObject* live[2048];
    uint32_t n = env_flyby_collect(f, time, live, 2048);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < f.count; i++)
      if (f.objects[i].spawn_time <= time) {
        const auto* p = reinterpret_cast<const uint8_t*>(&f.objects[i]);
        // Only the bytes ahead of the trail member are compared, so a difference from there on
        // does not fail the test.
        bytes.insert(bytes.end(), p, p + offsetof(FlybyObject, trail));
      }
    (void)n;
    return bytes;
  };
  std::vector<float> times;
  // Steps of 0.25 are exact in binary, so the rewinds and the second pass ask for exactly the
  // times recorded here.
  for (float t = 0.0f; t < 5.0f; t += 0.25f) times.push_back(t);
  for (float t : times) {
    env_flyby_advance(&f, t);
    seen.push_back(snapshot(t));
  }
  // The first rewind is to the time the field already stands at, and it must drop nothing. The
  // countdown tests before it decrements, so index 0 is visited without the unsigned index
  // wrapping.
  for (size_t i = times.size(); i-- > 0;) {
    env_flyby_rewind(&f, times[i]);
    std::vector<uint8_t> now = snapshot(times[i]);
    ASSERT_EQ(now.size(), seen[i].size()) << "back at " << times[i] << " count " << f.count;
    EXPECT_TRUE(now == seen[i]) << "back at " << times[i];
  }
  // Forward again: what was spawned before the rewind point stays; the
  // passage after it is played with new draws at the same rate.
  for (size_t i = 0; i < times.size(); i++) {
    env_flyby_advance(&f, times[i]);
    std::vector<uint8_t> now = snapshot(times[i]);
    ASSERT_GE(now.size(), seen[0].size());
    EXPECT_TRUE(std::equal(seen[0].begin(), seen[0].end(), now.begin())) << "objects before the rewind point kept";
    // The sizes are in bytes, not objects: new draws may differ by a tenth plus 200 bytes.
    EXPECT_NEAR(double(now.size()), double(seen[i].size()), 0.1 * double(seen[i].size()) + 200.0);
  }
  // Rewinding past the oldest object empties the field and starts again there.
  env_flyby_rewind(&f, -100.0f);
  EXPECT_EQ(f.count, 0u);
  EXPECT_FLOAT_EQ(f.next_spawn, -100.0f);
  EXPECT_EQ(f.trail_used, 0u);
  env_flyby_advance(&f, -99.0f);
  // One second holds about 100 attempts, of which some 90 spawn.
  EXPECT_GT(f.count, 80u);
}

TEST_F(FlybyFieldTest, LevelsOfDetailFollowTheModelsLevels) {
  FlybyModelInfo models[kFlybyModels];
  // Only a non-null address is needed, as nothing is drawn in this test.
  static const int kModel = 0;
  for (auto& m : models) m = FlybyModelInfo{&kModel, 1, 1.0f};
  FlybyField one = start(0.0f, &kFlybyParams, models);
  for (uint32_t i = 0; i < one.count; i++) ASSERT_EQ(one.objects[i].lod, 0) << "one level: always level 0";
  for (auto& m : models) m = FlybyModelInfo{&kModel, 3, 0.01f};
  FlybyField three = start(0.0f, &kFlybyParams, models);
  uint32_t far = 0;
  for (uint32_t i = 0; i < three.count; i++) far += three.objects[i].lod > 0;
  EXPECT_GT(far, 0u) << "small far objects take the lower levels";
}

TEST_F(FlybyFieldTest, DrawListIsSortedByModelAndLevel) {
  FlybyField f = start(0.0f);
  const FlybyObject* live[512];
  uint32_t n = env_flyby_collect(f, 0.0f, live, 512);
  EXPECT_EQ(n, f.count);
  for (uint32_t i = 1; i < n; i++)
    ASSERT_LE(env_flyby_sort_key(*live[i - 1]), env_flyby_sort_key(*live[i])) << i;
  std::vector<FlybyObject> many(1000);
  std::vector<const FlybyObject*> ptrs;
  for (uint32_t i = 0; i < many.size(); i++) {
    // 7919 leaves 9 modulo 14, so the models run 0, 9, 4, 13 and so on: all 14 occur, out of
    // order. With the level cycling by 3, every pair of model and level turns up within 42
    // objects.
    many[i].model = uint8_t(i * 7919 % 14);
    many[i].lod = uint8_t(i % 3);
    ptrs.push_back(&many[i]);
  }
  // The pointers are reordered while the objects stay in place.
  sort_ptrs_by_u16_key(ptrs.data(), uint32_t(ptrs.size()));
  for (size_t i = 1; i < ptrs.size(); i++) ASSERT_LE(env_flyby_sort_key(*ptrs[i - 1]), env_flyby_sort_key(*ptrs[i]));
}

TEST_F(FlybyFieldTest, BurstsRunOnlyInsideTheirWindows) {
  FlybyField f = start(0.0f);
  const FlybyObject* burster = nullptr;
  for (uint32_t i = 0; i < f.count && !burster; i++)
    if (f.objects[i].model == 2) burster = &f.objects[i];
  ASSERT_NE(burster, nullptr);
  const FlybyModelEntry& e = kFlybyModelTable[2];
  EXPECT_NE(burster->bursts[0].seed, 0u);
  EXPECT_NE(burster->bursts[1].seed, 0u);
  uint32_t live = 0;
  // Steps of 0.01 over 4 s make about 400 samples. The check on the live count after the loop
  // requires the burst to be off for some of them.
  for (float a = 0.0f; a < 4.0f; a += 0.01f) {
    float s, end;
    if (env_flyby_burst_window(*burster, e, 0, a, 0.5f, &s, &end)) {
      live++;
      EXPECT_LT(s, a);
      EXPECT_GT(end, a);
      EXPECT_LE(end - s, 0.8f + 0.5f + 1e-4f);
    }
  }
  EXPECT_LT(live, 400u);
  const FlybyObject* plain = nullptr;
  for (uint32_t i = 0; i < f.count && !plain; i++)
    if (f.objects[i].model == 0) plain = &f.objects[i];
  ASSERT_NE(plain, nullptr);
  float s, end;
  EXPECT_FALSE(env_flyby_burst_window(*plain, kFlybyModelTable[0], 0, 1.0f, 0.5f, &s, &end));
}

// The pose takes the sines and cosines of its three angles and its spin in
// one evaluation; it is still the turned, scaled base spun about the axis,
// each rotation from its own angles, to the bit.
TEST(FlybyPose, MatchesTheRotationsMadeOneByOne) {
  struct Row {
    const char* name;
    float yaw, pitch, roll, spin_speed, age;
  } rows[] = {
      {"at rest", 0, 0, 0, 0, 0},
      {"turned and spinning", 0.3f, -1.2f, 2.9f, 1.7f, 3.25f},
      {"spun past a turn", -2.5f, 0.8f, -0.1f, -4.0f, 11.0f},
      {"large angles", 40.0f, -33.0f, 100.0f, 9.5f, 60.0f},
  };
  for (const Row& r : rows) {
    FlybyObject o{};
    o.yaw = r.yaw;
    o.pitch = r.pitch;
    o.roll = r.roll;
    // The axis has unit length: 0.2304 + 0.36 + 0.4096 = 1.
    o.spin_axis = Vec4{0.48f, 0.6f, 0.64f, 0};
    o.spin_speed = r.spin_speed;
    o.scale[0] = 1.5f;
    o.scale[1] = 0.75f;
    o.scale[2] = 2.0f;
    const Vec4 at{4, -2, 9, 1};
    Mat34 got;
    env_flyby_pose(o, r.age, at, &got);
    Vec4 s, c;
    vec4_sincos(&s, &c, Vec4{o.yaw, o.pitch, o.roll, 0.0f});
    Mat34 base;
    mat34_from_euler_zyx_sc(&base, s, c);
    for (int k = 0; k < 3; k++) {
      // Scaling whole rows after the rotation stretches along the fixed axes, not the object's own
      // turned ones.
      base.r[k].x *= o.scale[k];
      base.r[k].y *= o.scale[k];
      base.r[k].z *= o.scale[k];
      base.r[k].w = 0.0f;
    }
    Mat34 spin, want;
    // The angle is wrapped before its sine and cosine are taken, as the comparison is to the bit.
    // For -4 * 11 = -44 radians, seven whole turns come off and about -0.018 is left.
    mat34_from_axis_angle(&spin, o.spin_axis, vec4_wrap_angle(Vec4{o.spin_speed * r.age, 0, 0, 0}).x);
    mat34_mul(spin, base, &want);
    // The position goes in after the product, so the spin turns the object in place and does not
    // swing it round the origin.
    want.r[0].w = at.x;
    want.r[1].w = at.y;
    want.r[2].w = at.z;
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << r.name;
  }
}

}  // namespace
