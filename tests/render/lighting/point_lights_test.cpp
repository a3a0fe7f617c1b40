// Gathering the frame's point lights and choosing each object's light set.
#include "render/lighting/point_lights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <iterator>
#include <vector>

#include "core/memory/arena.h"
#include "render/view/visibility.h"

namespace {

Mat34 box_at(float x_value, float y_value, float z_value, float half) {
  Mat34 m = {};
  m.r[0] = Vec4{half, 0, 0, x_value};
  m.r[1] = Vec4{0, half, 0, y_value};
  m.r[2] = Vec4{0, 0, half, z_value};
  return m;
}

class PointLights : public ::testing::Test {
 protected:
  void SetUp() override {
    gfx_init_point_light_frame(&frame);
    gfx_init_visibility_lists(&lists);
  }
  // A light at x on the x axis reaching `reach`.
  void add(float x_value, float reach) {
    frame.lights[frame.count++] = PointLight{Vec4{x_value, 0, 0, 1.0f / reach}, Vec4{1, 1, 1, reach * reach}};
  }
  ArenaScope arena;
  PointLightFrame frame;
  VisibilityLists lists;
};

TEST_F(PointLights, ObjectsReachedByTheSameLightsShareAnId) {
  for (int j = 0; j < 12; j++) add(j == 3 || j == 9 ? 0.0f : 100.0f + j, 2.0f);
  const Mat34 a = box_at(0.5f, 0, 0, 0.5f), b = box_at(-0.5f, 0, 0, 0.5f);
  const uint8_t id_a = gfx_select_point_lights(Vec4{0.5f, 0, 0, 0.9f}, &frame, a);
  const uint8_t id_b = gfx_select_point_lights(Vec4{-0.5f, 0, 0, 0.9f}, &frame, b);
  EXPECT_EQ(id_a, 2 << 5 | 0);
  EXPECT_EQ(id_b, id_a);
  EXPECT_EQ(frame.set_tables[2][0], 1);
  EXPECT_EQ(frame.set_tables[2][1], 3);
  EXPECT_EQ(frame.set_tables[2][2], 9);
}

TEST_F(PointLights, NineLightsGiveTheFirstSeven) {
  for (int j = 0; j < 9; j++) add(0.0f, 5.0f);
  EXPECT_EQ(gfx_select_point_lights(Vec4{0, 0, 0, 1}, &frame, box_at(0, 0, 0, 0.5f)), 7 << 5 | 0);
  for (int j = 0; j < 7; j++) EXPECT_EQ(frame.set_tables[7][1 + j], j);
}

TEST_F(PointLights, The33rdSetOfOneSizeIsUnlit) {
  for (int j = 0; j < 40; j++) add(float(j) * 10.0f, 1.0f);
  for (int j = 0; j < 32; j++)
    EXPECT_EQ(gfx_select_point_lights(Vec4{float(j) * 10.0f, 0, 0, 0.5f}, &frame, box_at(float(j) * 10.0f, 0, 0, 0.2f)),
              1 << 5 | j);
  EXPECT_EQ(gfx_select_point_lights(Vec4{320, 0, 0, 0.5f}, &frame, box_at(320, 0, 0, 0.2f)), 0);
}

TEST_F(PointLights, ALightReachingTheSphereButNotTheBoxIsNotChosen) {
  // A thin box along x whose bounding sphere is large.
  Mat34 thin = box_at(0, 0, 0, 0.0f);
  thin.r[0].x = 4.0f;
  thin.r[1].y = 0.1f;
  thin.r[2].z = 0.1f;
  frame.lights[frame.count++] = PointLight{Vec4{0, 3, 0, 1}, Vec4{1, 1, 1, 2.0f * 2.0f}};
  EXPECT_EQ(gfx_select_point_lights(Vec4{0, 0, 0, 4.01f}, &frame, thin), 0);
  // A singular box falls back to the sphere test alone.
  Mat34 flat = thin;
  flat.r[1].y = 0.0f;
  EXPECT_EQ(gfx_select_point_lights(Vec4{0, 0, 0, 4.01f}, &frame, flat), 1 << 5 | 0);
}

TEST_F(PointLights, OnlyTheFirst256LightsCanBeChosen) {
  for (int j = 0; j < 300; j++) add(j < 256 ? 1000.0f : 0.0f, 1.0f);
  EXPECT_EQ(gfx_select_point_lights(Vec4{0, 0, 0, 1}, &frame, box_at(0, 0, 0, 0.5f)), 0);
}

TEST_F(PointLights, GatheringDropsDimLightsAndThe513th) {
  const Vec4 white = {1, 1, 1, 1}, keep = {0, 1, 0, 0};
  gfx_add_visible_point_light(&lists, Vec4{0, 0, 0, 1}, Vec4{0.02f, 0.0f, 0.0f, 0}, keep, 1, 7);  // too dim
  EXPECT_EQ(lists.node_count, 0);
  for (int i = 0; i < 513; i++) gfx_add_visible_point_light(&lists, Vec4{0, 0, 0, 1}, white, keep, 1, 7);
  EXPECT_EQ(lists.node_count, 512);
  EXPECT_EQ(lists.nodes[511].tag, 7);
}

TEST_F(PointLights, GatheringSkipsLightsOutsideAPlane) {
  lists.planes.groups[0].nx.x = 1.0f;  // outer side: x > 2
  lists.planes.groups[0].d.x = -2.0f;
  gfx_add_visible_point_light(&lists, Vec4{4, 0, 0, 1}, Vec4{1, 1, 1, 1}, Vec4{0, 1, 0, 0}, 1, 0);
  EXPECT_EQ(lists.node_count, 0);
  gfx_add_visible_point_light(&lists, Vec4{2.5f, 0, 0, 1}, Vec4{1, 1, 1, 1}, Vec4{0, 1, 0, 0}, 1, 0);
  EXPECT_EQ(lists.node_count, 1);
}

TEST_F(PointLights, EffectLightsFadeOutOverTheirTime) {
  // {time scale, offset, falloff x, falloff y, slopes, bases}; colour 12 bytes in.
  const float effect[8] = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 2.0f, 3.0f, 1.0f};
  float params[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  gfx_light_from_effect(effect, params, &lists, Vec4{0, 0, 0, 1}, 1.0f);  // u = 1: black, dropped
  gfx_light_from_effect(effect, params, &lists, Vec4{0, 0, 0, 1}, 1.5f);  // u outside [0, 1]
  EXPECT_EQ(lists.node_count, 0);
  gfx_light_from_effect(effect, params, &lists, Vec4{0, 0, 0, 1}, 0.5f);
  ASSERT_EQ(lists.node_count, 1);
  EXPECT_FLOAT_EQ(lists.nodes[0].sphere.w, 2.0f);  // min(3 + 0.5, 1 + 1)
  EXPECT_FLOAT_EQ(lists.nodes[0].colour[0], 0.75f);
  EXPECT_EQ(lists.nodes[0].light_class, 2);
  EXPECT_EQ(lists.nodes[0].tag, 0xffff);
}

// A pair of lights made together offers what its two lights offer one at a
// time, to the bit, over many seeded draws: windows open and shut, lights
// outside a plane, dim ones, zero, infinite and NaN terms, a list that fills.
TEST_F(PointLights, EffectLightPairsOfferWhatSingleLightsOffer) {
  std::mt19937 rng(20261215u);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const auto draw = [&](float lo, float hi) {
    switch (rng() % 48) {
      case 0: return 0.0f;
      case 1: return nan;
      case 2: return inf;
      case 3: return -0.0f;
      default: return std::uniform_real_distribution<float>(lo, hi)(rng);
    }
  };
  lists.planes.groups[0].nx = Vec4{1.0f, -1.0f, 0.0f, 0.0f};  // outside: x > 20 or x < -20
  lists.planes.groups[0].d = Vec4{-20.0f, -20.0f, 0.0f, 0.0f};
  lists.planes.groups[1].nz = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};  // outside: z < 0
  // The entries' bytes with every NaN one NaN: which NaN an operation with
  // two of them gives is the compiler's choice of operand order.
  const auto offered = [nan](const VisibilityLists& lists) {
    std::vector<PointLightEntry> e(lists.nodes, lists.nodes + lists.node_count);
    for (PointLightEntry& x : e)
      for (float* v : {&x.sphere.x, &x.sphere.y, &x.sphere.z, &x.sphere.w, &x.colour[0], &x.colour[1], &x.colour[2]})
        if (std::isnan(*v)) *v = nan;
    const auto* b = reinterpret_cast<const uint8_t*>(e.data());
    return std::vector<uint8_t>(b, b + e.size() * sizeof(PointLightEntry));
  };
  int kept = 0;
  for (int round = 0; round < 20000; ++round) {
    float effect[2][8], params[2][8];
    for (auto& e : effect) {
      e[0] = draw(0.0f, 4.0f), e[1] = draw(-1.0f, 1.0f), e[2] = draw(-2.0f, 2.0f), e[3] = draw(-1.0f, 2.0f);
      for (int i = 4; i < 8; ++i) e[i] = draw(-3.0f, 6.0f);
    }
    for (auto& p : params)
      for (float& v : p) v = draw(0.0f, 3.0f);
    const Vec4 at[2] = {Vec4{draw(-30, 30), draw(-5, 5), draw(-5, 40), 0}, Vec4{draw(-30, 30), draw(-5, 5), draw(-5, 40), 0}};
    const float time = draw(-0.5f, 1.5f);
    lists.depth_row = Vec4{draw(-0.1f, 0.1f), draw(-0.1f, 0.1f), draw(0.0f, 1.0f), draw(-1.0f, 1.0f)};
    EffectLightPair pair;
    gfx_compile_effect_light_pair(effect[0], params[0], effect[1], params[1], &pair);
    const uint32_t which = rng() % 4;
    const uint16_t room = uint16_t(rng() % 4);
    lists.node_count = 0;
    lists.node_capacity = room;
    for (int i = 0; i < 2; ++i)
      if (which >> i & 1) gfx_light_from_effect(effect[i], params[i], &lists, at[i], time);
    const std::vector<uint8_t> alone = offered(lists);
    lists.node_count = 0;
    gfx_lights_from_effect_pair(pair, which, Vec4{at[0].x, at[1].x, 0, 0}, Vec4{at[0].y, at[1].y, 0, 0},
                                Vec4{at[0].z, at[1].z, 0, 0}, time, &lists);
    ASSERT_EQ(offered(lists), alone) << "round " << round;
    kept += !alone.empty();
  }
  EXPECT_GT(kept, 400);  // the draws keep lights often enough to compare
}

}  // namespace
