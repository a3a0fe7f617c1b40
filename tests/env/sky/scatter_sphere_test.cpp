// The scatter sphere: the window ring's runs, the band plan's defaults, the
// lanes, cells that stop at the lane end or the slots' end, and random time
// walks that must leave exactly a fresh start's cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/math/random.h"
#include "core/memory/arena.h"
#include "env/sky/scatter_sphere.h"
#include "env/sky/scatter_sphere_draw.h"
#include "render/lighting/level_lights.h"

namespace {

class ScatterSphereTest : public ::testing::Test {
 protected:
  void SetUp() override { mark_ = arena_mark(); }
  void TearDown() override { arena_restore(mark_); }
  ArenaMark mark_{};
};

struct RingCase {
  const char* name;
  int32_t from, to;         // window firsts
  uint32_t runs;            // runs returned by the move to `to` (2: one or two, as it wraps)
  uint32_t generated;       // cells in them
  int32_t first_generated;  // first index of the first run
};

TEST_F(ScatterSphereTest, WindowRingKeepsTheOverlapAndReturnsTheNewCells) {
  const RingCase cases[] = {
      {"same window", 10, 10, 0, 0, 0},
      {"one forward", 10, 11, 1, 1, 15},
      {"one back", 10, 9, 1, 1, 9},
      {"three forward wrap", 10, 13, 1, 3, 15},
      {"jump past the window", 10, 40, 2, 5, 40},
      {"jump back past the window", 10, -30, 2, 5, -30},
      {"four back", 10, 6, 2, 4, 6},
  };
  for (const RingCase& c : cases) {
    WindowRing ring;
    ASSERT_TRUE(env_window_ring_init(&ring, 6, 2, 16));
    WindowRun runs[kWindowRunsMax];
    // Start partway round the ring so that moves wrap.
    ASSERT_EQ(env_window_ring_advance(&ring, runs, 7, 5), 1u);
    env_window_ring_advance(&ring, runs, c.from, 5);
    for (uint32_t i = 0; i < 5; ++i) env_window_ring_cell(ring, i)->count = uint16_t(c.from + int32_t(i));
    const uint32_t n = env_window_ring_advance(&ring, runs, c.to, 5);
    uint32_t generated = 0;
    for (uint32_t r = 0; r < n; ++r) {
      for (uint32_t i = 0; i < runs[r].count; ++i) runs[r].cells[i].count = uint16_t(runs[r].first + int32_t(i));
      generated += runs[r].count;
    }
    EXPECT_EQ(generated, c.generated) << c.name;
    if (c.generated) {
      EXPECT_EQ(runs[0].first, c.first_generated) << c.name;
    }
    if (c.runs != 2) {
      EXPECT_EQ(n, c.runs) << c.name;
    }
    // Every window position holds its own cell index, kept or generated.
    EXPECT_EQ(ring.first, c.to);
    for (uint32_t i = 0; i < 5; ++i)
      EXPECT_EQ(env_window_ring_cell(ring, i)->count, uint16_t(c.to + int32_t(i))) << c.name << " position " << i;
  }
  WindowRing ring;
  ASSERT_TRUE(env_window_ring_init(&ring, 4, 1, 16));
  WindowRun runs[kWindowRunsMax];
  EXPECT_EQ(env_window_ring_advance(&ring, runs, 0, 9), 1u);
  EXPECT_EQ(ring.used, 4u) << "the window is bounded by the capacity";
}

TEST(ScatterShuffle, PairsShuffleByTheirDrawsAndShortListsStay) {
  RandState r;
  rand_seed_taus88(5, &r);
  uint64_t one[1] = {7};
  env_shuffle_pairs(one, &r, 1);
  env_shuffle_pairs(one, &r, 0);
  EXPECT_EQ(one[0], 7u);
  RandState copy;
  rand_seed_taus88(5, &copy);
  EXPECT_EQ(rand_next(&r), rand_next(&copy)) << "nothing drawn for fewer than two";
  uint64_t four[4] = {0, 1, 2, 3};
  rand_seed_taus88(9, &r);
  rand_seed_taus88(9, &copy);
  env_shuffle_pairs(four, &r, 4);
  uint64_t want[4] = {0, 1, 2, 3};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t j = i + rand_next(&copy) % (4 - i);
    std::swap(want[i], want[j]);
  }
  EXPECT_EQ(std::memcmp(four, want, sizeof four), 0);
}

// The cells of every band's window, by window position.
void expect_same_cells(const ScatterSphere& a, const ScatterSphere& b, const char* what) {
  ASSERT_EQ(a.band_count, b.band_count);
  for (uint32_t n = 0; n < a.band_count; ++n) {
    ASSERT_EQ(a.rings[n].first, b.rings[n].first) << what << " band " << n;
    ASSERT_EQ(a.rings[n].used, b.rings[n].used) << what << " band " << n;
    for (uint32_t i = 0; i < a.rings[n].used; ++i) {
      const WindowCell* x = env_window_ring_cell(a.rings[n], i);
      const WindowCell* y = env_window_ring_cell(b.rings[n], i);
      ASSERT_EQ(x->count, y->count) << what << " band " << n << " cell " << i;
      const auto* p = static_cast<const ScatterInstance*>(x->instances);
      const auto* q = static_cast<const ScatterInstance*>(y->instances);
      for (uint32_t k = 0; k < x->count; ++k) {
        const bool same = p[k].model == q[k].model && p[k].channel == q[k].channel &&
                          p[k].music_offset == q[k].music_offset && p[k].random == q[k].random &&
                          std::memcmp(&p[k].transform, &q[k].transform, sizeof(Mat34)) == 0 &&
                          std::memcmp(p[k].anim, q[k].anim, sizeof p[k].anim) == 0;
        ASSERT_TRUE(same) << what << " band " << n << " cell " << i << " instance " << k;
      }
      ASSERT_EQ(std::memcmp(&x->box, &y->box, sizeof x->box), 0) << what << " band " << n << " cell " << i;
    }
  }
}

// Cleared instance slots, so that whole-record comparisons see no stale bytes.
void start_sphere(ScatterSphere* s, const ScatterSphereParams& params, const ScatterModelSlot* slots, uint32_t count,
                  uint32_t seed, float time) {
  env_sphere_start(s, &params, nullptr, slots, count, seed, time);
}

TEST_F(ScatterSphereTest, RandomTimeWalksLeaveAFreshStartsCells) {
  struct Table {
    const char* name;
    const ScatterSphereParams* params;
    const ScatterModelSlot* slots;
    uint32_t count;
  } tables[] = {{"open sky", &kOpenSkySphere, kOpenSkySphereSlots, kOpenSkySphereModels},
                {"turning world", &kTurningWorldSphere, kTurningWorldSphereSlots, kTurningWorldSphereModels}};
  std::mt19937 rng(79);
  for (const Table& t : tables) {
    for (int walk = 0; walk < 4; ++walk) {
      const ArenaMark top = arena_mark();
      const uint32_t seed = rng();
      float time = std::uniform_real_distribution<float>(-100.0f, 300.0f)(rng);
      ScatterSphere walked;
      start_sphere(&walked, *t.params, t.slots, t.count, seed, time);
      for (int step = 0; step < 40; ++step) {
        const int kind = int(rng() % 4);
        if (kind == 0) time += 1.0f / 60.0f;                                                 // a frame
        if (kind == 1) time -= std::uniform_real_distribution<float>(0.0f, 3.0f)(rng);      // a rewind
        if (kind == 2) time += std::uniform_real_distribution<float>(10.0f, 60.0f)(rng);    // past a window
        if (kind == 3) time -= std::uniform_real_distribution<float>(10.0f, 60.0f)(rng);    // back past it
        env_sphere_update(&walked, time, false);
      }
      ScatterSphere fresh;
      start_sphere(&fresh, *t.params, t.slots, t.count, seed, time);
      expect_same_cells(walked, fresh, t.name);
      arena_restore(top);
    }
  }
}

TEST_F(ScatterSphereTest, BandPlanTakesItsDefaults) {
  ScatterSphere s;
  start_sphere(&s, kOpenSkySphere, kOpenSkySphereSlots, kOpenSkySphereModels, 1, 0.0f);
  ASSERT_EQ(s.band_count, 6);
  // Default cell length 30 on a circumference of 2000 pi: 209 cells.
  EXPECT_EQ(s.bands[0].cells_per_turn, 209u);
  const float u = 2.0f * 3.14159265f * 1000.0f / 209.0f;
  EXPECT_EQ(s.bands[0].window, uint16_t(std::ceil(2.0f * 220.0f / u)));
  EXPECT_EQ(s.bands[0].slots, uint16_t(std::ceil(u * 2.0f / 0.25f)));
  EXPECT_EQ(s.channels, 3) << "mask 0x31";
  EXPECT_NEAR(s.bands[0].cells_per_second, 209.0f * -45.0f / (2000.0f * 3.14159265f), 1e-5f);

  ScatterSphereParams p = kOpenSkySphere;
  p.bands[0].cell_length = 0.0f;  // takes the default
  p.bands[1].reach = 0.0f;        // stays 0: no window
  p.bands[2].cell_length = 1e9f;  // never fewer than one cell a turn
  p.bands[3].lane_count = 0;      // ends the list
  ScatterSphere t;
  start_sphere(&t, p, kOpenSkySphereSlots, kOpenSkySphereModels, 1, 0.0f);
  EXPECT_EQ(t.band_count, 3);
  EXPECT_EQ(t.bands[0].cells_per_turn, 209u);
  EXPECT_EQ(t.bands[1].window, 0u);
  EXPECT_EQ(t.rings[1].used, 0u);
  EXPECT_EQ(t.bands[2].cells_per_turn, 1u);
}

TEST_F(ScatterSphereTest, LanesSitWithinTheSpreadAndAOneLaneBandAtItsCentre) {
  ScatterSphere s;
  start_sphere(&s, kTurningWorldSphere, kTurningWorldSphereSlots, kTurningWorldSphereModels, 3, 0.0f);
  EXPECT_FLOAT_EQ(s.bands[0].lanes[0].angle, 16.0f / 150.0f);
  for (uint32_t n = 0; n < s.band_count; ++n) {
    const ScatterBand& b = s.bands[n];
    const float c = kTurningWorldSphere.bands[n].centre / 150.0f;
    const float spread = (kTurningWorldSphere.bands[n].spread < 0 ? 5.5f : kTurningWorldSphere.bands[n].spread) / 150.0f;
    std::vector<float> angles;
    for (uint32_t k = 0; k < b.lane_count; ++k) {
      EXPECT_LE(std::fabs(b.lanes[k].phase), 0.25f * b.cell_angle + 1e-7f);
      angles.push_back(b.lanes[k].angle);
    }
    std::sort(angles.begin(), angles.end());
    if (b.lane_count > 1) {
      EXPECT_NEAR(angles.front(), c - spread, 1e-6f);
      EXPECT_NEAR(angles.back(), c + spread, 1e-6f);
    }
  }
}

TEST_F(ScatterSphereTest, LanesStopAtTheirEndAndCellsAtTheirSlots) {
  // A footprint longer than a cell: nothing fits, no lane is spread.
  ScatterModelSlot big[1] = {kOpenSkySphereSlots[0]};
  big[0].footprint = 100.0f;
  ScatterSphere s;
  start_sphere(&s, kOpenSkySphere, big, 1, 11, 0.0f);
  for (uint32_t n = 0; n < s.band_count; ++n)
    for (uint32_t i = 0; i < s.rings[n].used; ++i) {
      const WindowCell* cell = env_window_ring_cell(s.rings[n], i);
      EXPECT_EQ(cell->count, 0u);
      EXPECT_EQ(cell->sphere.w, 0.0f) << "an empty cell has a zero box";
    }
  // A tiny footprint and no gap: the first lane fills every slot and the
  // lanes after it place nothing.
  ScatterModelSlot tiny[1] = {kOpenSkySphereSlots[0]};
  tiny[0].footprint = 1e-4f;
  ScatterSphereParams p = kOpenSkySphere;
  p.gap_base = 0.0f;
  p.gap_half_range = 0.0f;
  for (auto& b : p.bands) b.v[8] = b.v[9] = 0.0f;
  ScatterSphere t;
  start_sphere(&t, p, tiny, 1, 11, 0.0f);
  for (uint32_t i = 0; i < t.rings[1].used; ++i)
    EXPECT_EQ(env_window_ring_cell(t.rings[1], i)->count, t.bands[1].slots);
}

TEST_F(ScatterSphereTest, InstancesStandOnTheSphere) {
  ScatterSphere s;
  start_sphere(&s, kOpenSkySphere, kOpenSkySphereSlots, kOpenSkySphereModels, 5, 12.0f);
  uint32_t seen = 0;
  for (uint32_t n = 0; n < s.band_count; ++n)
    for (uint32_t i = 0; i < s.rings[n].used; ++i) {
      const WindowCell* cell = env_window_ring_cell(s.rings[n], i);
      const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
      for (uint32_t k = 0; k < cell->count; ++k, ++seen) {
        const Mat34& m = inst[k].transform;
        const float r = std::sqrt(m.r[0].w * m.r[0].w + m.r[1].w * m.r[1].w + m.r[2].w * m.r[2].w);
        ASSERT_NEAR(r, 1000.0f, 0.05f);
        // The up axis points away from the centre.
        const float up = (m.r[0].y * m.r[0].w + m.r[1].y * m.r[1].w + m.r[2].y * m.r[2].w) / r;
        ASSERT_GT(up, 0.0f);
        ASSERT_LT(inst[k].model, kOpenSkySphereModels);
        ASSERT_LT(inst[k].channel, 3);
      }
    }
  EXPECT_GT(seen, 100u);
}

TEST_F(ScatterSphereTest, ABandsHeightLimitHoldsItsModelsTopsAndOtherBandsGrowFree) {
  // A model 100 units tall (box from 0 to 100 up y) in every band: band 0
  // holds tops to its limit of 15 +- 2.5; band 1 takes the default 1000.
  ScatterSphere s;
  start_sphere(&s, kOpenSkySphere, kOpenSkySphereSlots, 1, 9, 0.0f);
  s.models[0].box_centre = Vec4{0, 50, 0, 0};
  s.models[0].box_half = Vec4{1, 50, 1, 0};
  // Far on in time: every window made anew with the tall box.
  env_sphere_update(&s, 400.0f, false);
  const struct {
    uint32_t band;
    float lowest, highest, tallest_at_least;
  } cases[] = {{0, 12.5f, 17.5f, 12.5f}, {1, 0.0f, 1e4f, 50.0f}};
  for (const auto& c : cases) {
    uint32_t seen = 0;
    float tallest = 0.0f;
    const WindowRing& ring = s.rings[c.band];
    for (uint32_t i = 0; i < ring.used; ++i) {
      const WindowCell* cell = env_window_ring_cell(ring, i);
      const auto* inst = static_cast<const ScatterInstance*>(cell->instances);
      for (uint32_t k = 0; k < cell->count; ++k, ++seen) {
        const Mat34& m = inst[k].transform;
        const float up = std::sqrt(m.r[0].y * m.r[0].y + m.r[1].y * m.r[1].y + m.r[2].y * m.r[2].y);
        const float top = 100.0f * up;
        EXPECT_GE(top, c.lowest - 1e-3f) << "band " << c.band;
        EXPECT_LE(top, c.highest + 1e-3f) << "band " << c.band;
        tallest = std::max(tallest, top);
      }
    }
    EXPECT_GT(seen, 4u) << "band " << c.band;
    EXPECT_GE(tallest, c.tallest_at_least) << "band " << c.band;
  }
}

TEST(ScatterSphereDraw, SinkingAndHeightFactors) {
  struct SinkCase {
    float depth, range, height, want;
  } sinks[] = {
      {0.0f, 1.0f, 0.0f, 0.0f},   // the open sky never sinks
      {0.5f, 2.0f, 0.0f, 0.5f},   // the camera at the instance's level
      {0.5f, 2.0f, 2.0f, 0.0f},   // two units above: not at all
      {0.5f, 2.0f, 1.0f, 0.25f},  // halfway
      {0.5f, 2.0f, -3.0f, 0.5f},  // below: at most the depth
  };
  for (const SinkCase& c : sinks) EXPECT_FLOAT_EQ(env_sphere_sink(c.depth, c.range, c.height), c.want);
  struct HeightCase {
    float distance, level, top, bottom, want;
  } heights[] = {
      {25.0f, 0.0f, 10.0f, 0.0f, 1.0f},    // 20 units or more away: full height
      {5.0f, 20.0f, 10.0f, 0.0f, 1.0f},    // the camera above the top
      {5.0f, 5.0f, 10.0f, 0.0f, 0.5f},     // near, level halfway
      {15.0f, 5.0f, 10.0f, 0.0f, 0.75f},   // halfway up the ramp
      {5.0f, 5.0f, 10.0f, 10.0f, 1.0f},    // a flat box: g = 1
      {5.0f, -5.0f, 10.0f, 0.0f, 0.0f},    // level under the bottom: flat
  };
  for (const HeightCase& c : heights)
    EXPECT_FLOAT_EQ(env_sphere_height_factor(0.1f, -1.0f, c.distance, c.level, c.top, c.bottom), c.want);
}

// The glow of glowing parts with the open sky's music block (0.6 to 1):
// music dims it toward the night's brightness, the offset moves it within
// the pair; without a block it is 1 and reads no meter.
TEST(ScatterSphereDraw, GlowFollowsTheMusicWithinTheBrightnessPair) {
  const struct {
    const char* what;
    const ScatterMusicParams* music;
    float brightness, meter, offset, want;
  } rows[] = {
      {"a silent night keeps the full glow", &kOpenSkySphereMusic, 0.6f, 0.0f, 0.0f, 1.0f},
      {"a full meter at night falls to the night's brightness", &kOpenSkySphereMusic, 0.6f, 1.0f, 0.0f, 0.6f},
      {"plus the instance's offset", &kOpenSkySphereMusic, 0.6f, 1.0f, 0.05f, 0.65f},
      {"held to the pair below", &kOpenSkySphereMusic, 0.6f, 1.0f, -0.05f, 0.6f},
      {"the day's brightness is the top of the pair", &kOpenSkySphereMusic, 1.0f, 1.0f, 0.0f, 1.0f},
      {"no music block", nullptr, 0.6f, NAN, 0.3f, 1.0f},
  };
  for (const auto& r : rows)
    EXPECT_NEAR(env_sphere_glow_intensity(r.music, r.brightness, r.meter, r.offset), r.want, 1e-6f) << r.what;
}

TEST(ScatterSphereDraw, HorizonHidesWhatLiesBehindTheWorld) {
  const Mat34 world{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
  const Vec4 eye{0, 0, 200, 1};
  const SphereHorizon h = env_sphere_instance_pose(eye, 150.0f, kTurningWorldSphere, world);
  EXPECT_NEAR(h.radii2.x, (150.0f - 0.25f - 8.0f) * (150.0f - 0.25f - 8.0f), 1e-2f);
  const Vec4 centre{0, 0, 0, 1};
  EXPECT_TRUE(env_sphere_horizon_hides(h, eye, centre, Vec4{0, 0, -160, 1})) << "the far side";
  EXPECT_FALSE(env_sphere_horizon_hides(h, eye, centre, Vec4{0, 0, 151, 1})) << "the near side";
  EXPECT_FALSE(env_sphere_horizon_hides(h, eye, centre, eye)) << "a top at the camera";
}

// The band lights: the turning world's list lights slots 6 to 9 by their
// meters (a silent meter leaves its slot dark), the power level moves the
// colour toward the list's factor; the open sky has no list and leaves the
// slots as they were.
TEST(ScatterSphereDraw, BandLightsFollowTheirMetersAndThePower) {
  const LightSlots saved = g_gfx_light_slots;
  std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
  PeakMeter meters[4] = {{0, 1.0f, 0}, {0, 0.0f, 0}, {0, 1.0f, 0}, {0, 0.5f, 0}};
  ScatterSphere sphere{};
  sphere.params = &kTurningWorldSphere;
  sphere.light_meters = meters;
  env_sphere_set_lights(sphere, 1.0f, 0.0f);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, uint16_t(1u << 6 | 1u << 8 | 1u << 9));
  // The third light has no hue turn: the ramp's blue at a full meter.
  const float full_blue = g_gfx_light_slots.colour[8].z;
  EXPECT_GT(full_blue, 0.5f);
  // At full power the colour lanes take the list's first factor (0.5).
  env_sphere_set_lights(sphere, 1.0f, 1.0f);
  EXPECT_NEAR(g_gfx_light_slots.colour[8].z, full_blue * 0.5f, 1e-4f);
  // Faded out, the lights have no colour left.
  env_sphere_set_lights(sphere, 0.0f, 0.0f);
  EXPECT_NEAR(g_gfx_light_slots.colour[8].z, 0.0f, 1e-6f);
  std::memset(&g_gfx_light_slots, 0, sizeof g_gfx_light_slots);
  sphere.params = &kOpenSkySphere;
  env_sphere_set_lights(sphere, 1.0f, 0.0f);
  EXPECT_EQ(g_gfx_light_slots.enable_mask, 0u);
  g_gfx_light_slots = saved;
}

TEST(ScatterSphereSpring, ConvergesOnItsTarget) {
  float p = 0.0f, v = 0.0f;
  const float k = 0.133333f;
  for (int i = 0; i < 400; ++i) env_sphere_spring_step(&p, &v, 1.0f, k, std::exp(-k));
  EXPECT_NEAR(p, 1.0f, 1e-3f);
  EXPECT_NEAR(v, 0.0f, 1e-3f);
}

}  // namespace
