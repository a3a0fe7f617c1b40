// The spinning sky kind on the recording device: it takes the main camera
// over, a reset gives a new sky and field and shows the kind at once, and a
// hidden kind queues its sky with visibility 0 and no field.
#include "env/sky/spinning.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "env/scene/draw.h"
#include "env/scene/globals.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"
#include "render/frame/params.h"
#include "render/post/bloom.h"
#include "env/env_layer_fixture.h"
#include "render/view/cameras.h"
#include "fx/play_view.h"

namespace {

struct SpinningSkyKind : EnvLayerFixture {
  void SetUp() override {
    EnvLayerFixture::SetUp();
    rand_seed_taus88(2026, &g_rand_state);
    sky = static_cast<SpinningSky*>(kSpinningSkyOps.create(AssetRowHandle{}));
    ASSERT_NE(sky, nullptr);
  }
  void TearDown() override {
    if (sky) kSpinningSkyOps.stop(sky);
    EnvLayerFixture::TearDown();
  }
  SpinningSky* sky = nullptr;
};

TEST_F(SpinningSkyKind, StartTakesTheCameraAndResetShowsANewSkyAndField) {
  EXPECT_EQ(sky->started, 0);
  EXPECT_EQ(sky->sky.panel_count, 0u);
  kSpinningSkyOps.start(sky, 120.0f, 0.0f, PlayView{});
  EXPECT_EQ(sky->started, 1);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 4; ++k)
      EXPECT_FLOAT_EQ((&g_game_camera.cur.transform.r[i].x)[k], (&kSpinningSkyCamera.r[i].x)[k]) << i << k;
  ASSERT_TRUE(sky->field.layout.valid);
  ASSERT_NE(sky->field.cells, nullptr);
  EXPECT_EQ(sky->field.row_count, 11);
  EXPECT_EQ(sky->field.desc, &kScrollFieldDescs[kFieldSpinningSky]);

  kSpinningSkyOps.reset(sky, PlayView{});
  const uint32_t first_seed = sky->field.seed, first_sky = sky->sky.seed;
  EXPECT_GT(sky->sky.panel_count, 0u);
  EXPECT_EQ(kSpinningSkyOps.status(sky), kEnvVisible);
  EXPECT_EQ(sky->fade.level, kEnvFadeFull);
  kSpinningSkyOps.event(sky, kEnvHide);
  kSpinningSkyOps.reset(sky, PlayView{});
  EXPECT_NE(sky->field.seed, first_seed);
  EXPECT_NE(sky->sky.seed, first_sky);
  EXPECT_EQ(kSpinningSkyOps.status(sky), kEnvVisible);  // visible at once
}

TEST_F(SpinningSkyKind, AHiddenKindQueuesItsSkyWithoutTheField) {
  kSpinningSkyOps.start(sky, 0.0f, 0.0f, PlayView{});
  kSpinningSkyOps.reset(sky, PlayView{});
  struct Case {
    const char* name;
    int32_t event;
    uint32_t field_commands;
  } cases[] = {{"shown", kEnvShow, 1}, {"hidden", kEnvHide, 0}};
  for (const Case& c : cases) {
    clear_layers();
    kSpinningSkyOps.event(sky, c.event);
    g_env_time = 30.0f;
    kSpinningSkyOps.update(sky, PlayView{});
    kSpinningSkyOps.draw(sky, 0, PlayView{});
    EXPECT_EQ(field_commands(0), c.field_commands) << c.name;
    EXPECT_GT(layers[0].lists[GFX_CLASS_FUNCTION_COMMANDS].first != nullptr, 0) << c.name;  // the panels
  }
  // A layer outside the table queues nothing.
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  kSpinningSkyOps.event(sky, kEnvShow);
  kSpinningSkyOps.draw(sky, kDrawLayers, PlayView{});
  for (uint32_t l = 0; l < kDrawLayers; ++l) EXPECT_EQ(field_commands(l), 0u);
}

// In the scene layer the sky is opaque and depth-tested, its field follows
// in the translucent layer; while the kind runs the main view reaches past
// the sky and only bright colours bloom, and stop gives both back.
TEST_F(SpinningSkyKind, TheSceneLayerTakesTheSkyAndTheTranslucentLayerItsField) {
  ASSERT_GE(g_env_draw_type.record.index, uint32_t(GFX_BUILTIN_CLASS_COUNT));
  const float far_before = g_gfx_frame_params.main_far;
  const uint32_t bloom_before = gfx_set_bloom_mode(GFX_BLOOM_KEEP_ALPHA);
  kSpinningSkyOps.start(sky, 0.0f, 0.0f, PlayView{});
  EXPECT_FLOAT_EQ(g_gfx_frame_params.main_far, kSpinningSkyFar);
  EXPECT_FLOAT_EQ(g_cam_main_view.params.zfar, kSpinningSkyFar);
  EXPECT_EQ(g_gfx_bloom.mode, uint32_t(GFX_BLOOM_THRESHOLD));
  kSpinningSkyOps.reset(sky, PlayView{});
  g_env_time = 30.0f;
  kSpinningSkyOps.update(sky, PlayView{});
  kSpinningSkyOps.draw(sky, kEnvSceneLayer, PlayView{});
  EXPECT_NE(layers[kEnvSceneLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first, nullptr);  // the panels
  EXPECT_EQ(field_commands(kEnvSceneLayer), 0u);
  EXPECT_EQ(field_commands(kEnvSceneTranslucentLayer), 1u);
  kSpinningSkyOps.stop(sky);
  EXPECT_FLOAT_EQ(g_gfx_frame_params.main_far, far_before);
  EXPECT_EQ(g_gfx_bloom.mode, uint32_t(GFX_BLOOM_KEEP_ALPHA));
  kSpinningSkyOps.stop(sky);  // a second stop changes nothing
  EXPECT_FLOAT_EQ(g_gfx_frame_params.main_far, far_before);
  gfx_set_bloom_mode(bloom_before);
}

}  // namespace
