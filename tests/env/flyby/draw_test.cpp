// The flyby field's draw on the recording device: entries without a model
// draw nothing, objects outside the view are left out, and the objects that
// carry bursts or trails spawn their effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/flyby/field.h"
#include "env/flyby/lanes.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/draw/model_submit.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
#include "support/one_node_model.h"
#include "tools/adb_writer/adb_writer.h"

namespace {

struct FlybyDraw : RenderFixture {
  ViewRecord view = {};
  FrameRegions saved_regions = {};
  RandState saved_rand = {};
  Bytes row;

  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 20, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 20)};
    saved_rand = g_rand_state;
    rand_seed_taus88(31, &g_rand_state);
    // A camera at (0, 20, 60) looking back along -z over the lanes.
    view.camera = Mat34{{{-1, 0, 0, 0}, {0, 1, 0, 20}, {0, 0, -1, 60}}};
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    // A model of one node and no parts: the field's batches, nothing drawn.
    ModelSource m;
    m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    m.parents.push_back(0);
    m.levels.push_back(ModelSourceLevel{0, 1, 0, 0});
    std::string error;
    ASSERT_TRUE(model_row_write(m, &row, &error)) << error;
  }
  void TearDown() override {
    g_rand_state = saved_rand;
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  FlybyField start(const FlybyModelInfo* models) {
    FlybyField f;
    EXPECT_TRUE(env_flyby_start(&f, &kFlybyParams, models, 0.0f,
                                env_flyby_view_from_camera(view.camera, 1.0f, Vec4{0, 0, -1, 60})));
    return f;
  }
};

TEST_F(FlybyDraw, EntriesWithoutAModelDrawNothing) {
  FlybyField f = start(nullptr);
  EXPECT_GT(f.count, 0u);
  EXPECT_EQ(env_flyby_draw(f, 0.0f, nullptr, nullptr), 0u);
}

TEST_F(FlybyDraw, OnlyObjectsInViewAreSubmitted) {
  FlybyModelInfo models[kFlybyModels];
  for (auto& m : models) m = FlybyModelInfo{row.data(), 1, 1.0f};
  FlybyField f = start(models);
  uint32_t drawn = env_flyby_draw(f, 0.0f, nullptr, env_flyby_effects());
  EXPECT_GT(drawn, 0u);
  EXPECT_LT(drawn, f.count) << "objects still outside the view's edge or past it are left out";
  // Looking away from the lanes: nothing.
  view.camera = Mat34{{{1, 0, 0, 0}, {0, 1, 0, 20}, {0, 0, 1, 60}}};
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
  gfx_reset_view_stack(&view);
  EXPECT_EQ(env_flyby_draw(f, 0.0f, nullptr, env_flyby_effects()), 0u);
}

// The same bits in every float, where a NaN counts as any NaN: which of two
// NaN operands a step passes on is the compiler's choice of operand order.
bool same_floats(const Mat34& first, const Mat34& second) {
  const float* x = &first.r[0].x;
  const float* y = &second.r[0].x;
  for (int i = 0; i < 12; i++)
    if (std::memcmp(x + i, y + i, sizeof(float)) != 0 && !(std::isnan(x[i]) && std::isnan(y[i]))) return false;
  return true;
}

// The instances a submission hands to the material type, with their model.
struct FlybyDrawnInstance {
  const uint8_t* model;
  Mat34 world, previous_world;
};
std::vector<FlybyDrawnInstance> g_flyby_drawn;
int flyby_draw_take(const MaterialTypeRecord*, void*, void* arguments) {
  const auto* a = static_cast<const InstancePartArguments*>(arguments);
  for (uint32_t i = 0; i < a->count; i++)
    g_flyby_drawn.push_back({a->model, a->instances[i].world, a->instances[i].previous_world});
  return int(a->count);
}

// The draw culls four objects at a time and poses them from the turn kept
// at the spawn; what it submits is still, batch by batch in the collected
// order, each object in view that has a model, posed as env_flyby_pose
// poses it, to the bit.
TEST_F(FlybyDraw, SubmitsTheObjectsInViewPosedOneByOne) {
  constexpr uint16_t kType = 14;
  const MaterialTypeRecord type{nullptr, nullptr, nullptr, nullptr, flyby_draw_take, flyby_draw_take, nullptr, kType, 0};
  const MaterialTypeRecord* before = g_gfx_material_types[kType];
  ASSERT_TRUE(gfx_register_material_type(&type));
  const ModelSource m = test_one_node_model(kType);
  std::vector<Bytes> rows(kFlybyModels);
  FlybyModelInfo models[kFlybyModels];
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    std::string error;
    ASSERT_TRUE(model_row_write(m, &rows[i], &error)) << error;
    // Entry 3 has no model; the others differ in size.
    models[i] = FlybyModelInfo{i == 3 ? nullptr : rows[i].data(), 1, 0.5f + 0.25f * float(i)};
  }
  FlybyField f = start(models);
  struct Row {
    const char* name;
    float time;
    Mat34 camera;
  } rows_of_cases[] = {
      {"at the start", 0.0f, view.camera},
      {"later", 0.5f, view.camera},
      {"a moment on, camera moved along the lanes", 1.0f, Mat34{{{-1, 0, 0, 15}, {0, 1, 0, 20}, {0, 0, -1, 60}}}},
  };
  std::vector<const FlybyObject*> live(f.capacity);
  for (const Row& r : rows_of_cases) {
    SCOPED_TRACE(r.name);
    env_flyby_advance(&f, r.time);
    view.camera = r.camera;
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    std::vector<FlybyDrawnInstance> want;
    const uint32_t n = env_flyby_collect(f, r.time, live.data(), uint32_t(live.size()));
    for (uint32_t i = 0; i < n; i++) {
      const FlybyObject& o = *live[i];
      const FlybyModelInfo& info = f.models[o.model];
      if (!info.model) continue;
      const float age = r.time - o.spawn_time;
      const Vec4 p = env_flyby_position(f, o, age);
      const bool effects_on = o.trail || o.bursts[0].seed || o.bursts[1].seed;
      const float radius = effects_on ? kFlybyEffectCullRadius
                                      : std::max({o.scale[0], o.scale[1], o.scale[2]}) * info.bound_radius;
      bool inside = true;
      for (const Vec4& q : view.planes.inward) inside = inside && !(q.x * p.x + q.y * p.y + q.z * p.z + q.w < -radius);
      if (!inside) continue;
      FlybyDrawnInstance d{static_cast<const uint8_t*>(info.model), {}, {}};
      env_flyby_pose(o, age, p, &d.world);
      d.previous_world = d.world;
      want.push_back(d);
    }
    g_flyby_drawn.clear();
    EXPECT_EQ(env_flyby_draw(f, r.time, nullptr, nullptr), uint32_t(want.size()));
    ASSERT_EQ(g_flyby_drawn.size(), want.size());
    EXPECT_GT(want.size(), 0u);
    for (size_t i = 0; i < want.size(); i++) {
      ASSERT_EQ(g_flyby_drawn[i].model, want[i].model) << i;
      ASSERT_EQ(std::memcmp(&g_flyby_drawn[i].world, &want[i].world, sizeof(Mat34)), 0) << i;
      ASSERT_EQ(std::memcmp(&g_flyby_drawn[i].previous_world, &want[i].world, sizeof(Mat34)), 0) << i;
    }
  }
  g_gfx_material_types[kType] = before;
}

// The draw's steps in SSE2, AVX2 and AVX-512 (where the processor has them)
// submit the same instances, to the bit, as the field runs on and the live
// run's end moves through the lane blocks (and past an odd block count).
TEST_F(FlybyDraw, EveryLaneWidthSubmitsTheSameInstances) {
  constexpr uint16_t kType = 14;
  const MaterialTypeRecord type{nullptr, nullptr, nullptr, nullptr, flyby_draw_take, flyby_draw_take, nullptr, kType, 0};
  const MaterialTypeRecord* before = g_gfx_material_types[kType];
  ASSERT_TRUE(gfx_register_material_type(&type));
  ModelSource m;
  m.nodes.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
  m.parents.push_back(0);
  m.parts.push_back({0, 0, 0, -1, 0});
  m.levels = {{0, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}};
  m.groups = {{0, 0}};
  m.geometry = {AssetKey{1, 1}};
  ModelSourceMaterial material;
  material.asset_type = kType;
  m.materials = {material};
  std::vector<Bytes> rows(kFlybyModels);
  FlybyModelInfo models[kFlybyModels];
  for (uint32_t i = 0; i < kFlybyModels; i++) {
    std::string error;
    ASSERT_TRUE(model_row_write(m, &rows[i], &error)) << error;
    models[i] = FlybyModelInfo{i == 5 ? nullptr : rows[i].data(), 3, 0.5f + 0.3f * float(i)};
  }
  FlybyField f = start(models);
  const uint32_t was = env_flyby_set_lane_width(4);
  const uint32_t widths[] = {4, 8, 16};
  const float times[] = {0.0f, 0.013f, 0.37f, 0.5f, 1.0f, 1.75f, 2.2f, 3.1f};
  // The last two runs with spins whose angles pass 2^23 turns, or are
  // infinite or NaN, and ones near a half turn, where the wrap rounds.
  const float odd_spins[] = {1e30f, -3e9f, 8388608.5f, std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), -0.0f, 3.1415927f, -1e-30f};
  for (float t : times) {
    SCOPED_TRACE(t);
    env_flyby_advance(&f, t);
    if (t > 2.0f)
      for (uint32_t i = 0; i < f.count; i++) {
        const float spin = odd_spins[i % std::size(odd_spins)];
        f.objects[i].spin_speed = spin;
        f.lanes[i / kFlybyLaneCount].spin_speed[i % kFlybyLaneCount] = spin;
      }
    std::vector<FlybyDrawnInstance> drawn[3];
    uint32_t counts[3];
    for (int w = 0; w < 3; w++) {
      env_flyby_set_lane_width(widths[w]);
      g_flyby_drawn.clear();
      counts[w] = env_flyby_draw(f, t, nullptr, nullptr);
      drawn[w] = g_flyby_drawn;
    }
    EXPECT_GT(counts[0], 0u);
    for (int w = 1; w < 3; w++) {
      SCOPED_TRACE(widths[w]);
      ASSERT_EQ(counts[0], counts[w]);
      ASSERT_EQ(drawn[0].size(), drawn[w].size());
      for (size_t i = 0; i < drawn[0].size(); i++) {
        ASSERT_EQ(drawn[0][i].model, drawn[w][i].model) << i;
        ASSERT_TRUE(same_floats(drawn[0][i].world, drawn[w][i].world)) << i;
        ASSERT_TRUE(same_floats(drawn[0][i].previous_world, drawn[w][i].previous_world)) << i;
      }
    }
  }
  env_flyby_set_lane_width(was);
  g_gfx_material_types[kType] = before;
}

TEST_F(FlybyDraw, EntriesMissingFromTheDatabaseHaveNoModel) {
  FlybyModelInfo models[kFlybyModels];
  EXPECT_EQ(env_flyby_resolve_models(kFlybyParams, models), 0u);
  for (const FlybyModelInfo& m : models) {
    EXPECT_EQ(m.model, nullptr);
    EXPECT_EQ(m.levels, 1u);
  }
}

}  // namespace
