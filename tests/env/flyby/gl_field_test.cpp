// The flyby field on the gl device, compared with a golden image: the
// built archive's flyby models found through their link rows, the field
// reset and run for one second from a fixed seed with a fixed music
// envelope, drawn from the deep-space backdrop's camera on the sun-lit
// material in the deep-space light.
#include <gtest/gtest.h>

#include "core/math/random.h"
#include "env/flyby/field.h"
#include "env/flyby/kind.h"
#include "env/flyby/model_light.h"
#include "../built_scene_gl_fixture.h"
#include "render/lighting/level_lights.h"

namespace {

class GlFlybyField : public BuiltSceneGlFixture {
 protected:
  void SetUp() override {
    BuiltSceneGlFixture::SetUp();
    saved_rand = g_rand_state;
    rand_seed_taus88(57, &g_rand_state);
  }
  void TearDown() override {
    g_rand_state = saved_rand;
    gfx_reset_scene_lighting();
    BuiltSceneGlFixture::TearDown();
  }
  RandState saved_rand = {};
};

TEST_F(GlFlybyField, ContentModelsAtAFixedSeedAndEnvelope) {
  if (!dev) return;
  FlybyModelInfo models[kFlybyModels];
  ASSERT_EQ(env_flyby_resolve_models(kFlybyParams, models), kFlybyModels) << "every entry has its model";
  // The backdrop's camera, narrowed to the middle of its view.
  const Mat34& camera = kFlybySkyCamera;
  view = ViewRecord{};
  view.camera = camera;
  gfx_init_view(&view, gfx_persp_params(0.9f, 1.0f, 1.0f, 600.0f));
  view.depth_min = 0.125f;
  view.depth_max = 0.9375f;
  gfx_build_view(&view);
  gfx_reset_view_stack(&view);
  // The backdrop's own depth fog: linear from 20 to 350.
  gfx_set_view_depth_params(ViewFog{GFX_FOG_LINEAR, Vec4{0.094f, 0.071f, 0.035f, 0.0f}, 20.0f, 350.0f}, 15);
  const Vec4 forward{camera.r[0].z, camera.r[1].z, camera.r[2].z, 0};
  const float d = forward.x * camera.r[0].w + forward.y * camera.r[1].w + forward.z * camera.r[2].w;
  FlybyField field;
  ASSERT_TRUE(env_flyby_start(&field, &kFlybyParams, models, 2.0f,
                              env_flyby_view_from_camera(camera, 0.48f, Vec4{forward.x, forward.y, forward.z, -d})));
  // Loud lows and highs, a quiet middle.
  const float envelope[kFlybyEnvelopeChannels] = {0.9f, 0.75f, 0.5f, 0.3f, 0.15f, 0.1f, 0.2f, 0.45f, 0.7f, 0.85f};
  for (int frame = 1; frame <= 60; frame++) {
    const float t = float(frame) / 60.0f;
    env_flyby_follow_spectrum(&field, t, envelope, false);
    env_flyby_advance(&field, t);
  }
  // The kind's start resets the scene's lighting, its draw lights the models.
  gfx_reset_scene_lighting();
  env_flyby_light_models(1.0f);
  EXPECT_GT(env_flyby_draw(field, 1.0f, layers, nullptr), 10u);
  EXPECT_GT(scene_record_count(), 10u);
  const GlImage image = draw_scene_records(0xff080810u);
  EXPECT_GT(covered(image), 64u * 64u / 50u) << "the stream crosses the view";
  expect_golden(image, "env_flyby_field");
  expect_clean();
}

}  // namespace
