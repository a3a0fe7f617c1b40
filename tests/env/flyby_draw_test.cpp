// The flyby field's draw on the recording device: entries without a model
// draw nothing, objects outside the view are left out, and the objects that
// carry bursts or trails spawn their effects.
#include <gtest/gtest.h>

#include "core/arena.h"
#include "core/frame_state.h"
#include "core/random.h"
#include "env/flyby_field.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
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
    EXPECT_TRUE(env_flyby_start(&f, &g_flyby_params, models, 0.0f,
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

TEST_F(FlybyDraw, EntriesMissingFromTheDatabaseHaveNoModel) {
  FlybyModelInfo models[kFlybyModels];
  EXPECT_EQ(env_flyby_resolve_models(g_flyby_params, models), 0u);
  for (const FlybyModelInfo& m : models) {
    EXPECT_EQ(m.model, nullptr);
    EXPECT_EQ(m.levels, 1u);
  }
}

}  // namespace
