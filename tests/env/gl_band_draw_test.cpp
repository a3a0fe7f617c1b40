// The cloud and emitter bands on the gl device, compared with golden
// images: a band of points around the camera unfaded, the same band faded
// out towards its top and cut below its floor, and the emitter band's items
// on their orbits with their glints.
#include <optional>
#include <vector>

#include "core/memory/arena.h"
#include "env/sky/cloud_band.h"
#include "env/sky/cloud_band_draw.h"
#include "env/sky/emitter_band.h"
#include "env/env_gl_fixture.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "platform/gpu/gpu_gl.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_band_test {

// Colours by hue without the song play: a plain RGB wheel.
uint32_t gl_band_hue(int32_t hue, uint8_t alpha, float) {
  const int32_t h = ((hue % 360) + 360) % 360;
  auto ramp = [](int32_t delta) {
    delta = delta < 0 ? -delta : delta;
    return uint32_t(delta >= 120 ? 40 : 255 - delta * 215 / 120);
  };
  auto channel = [&](int32_t centre) {
    int32_t d = h - centre;
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return ramp(d);
  };
  return uint32_t(alpha) << 24 | channel(0) << 16 | channel(120) << 8 | channel(240);
}

EnvMaterial gl_band_material() {
  EnvMaterial m = env_default_material();
  m.size_low = 0.2f;
  m.size_high = 0.4f;
  m.saturation_low = m.saturation_high = 1.0f;
  m.alpha_low = m.alpha_high = 255;
  m.hue_spread = 90;
  m.glint_threshold = 1.1f;
  return m;
}

class GlBandDraw : public EnvGlFixture {
 protected:
  // The camera at the sky centre looking along +z, a little upwards.
  void look() {
    play_.hue_colour = gl_band_hue;
    scope_.emplace(play_);
    view_ = ViewRecord{};
    view_.camera = Mat34{{{1, 0, 0, 0}, {0, 0.9659258f, 0.2588190f, 0}, {0, -0.2588190f, 0.9659258f, 0}}};
    gfx_init_view(&view_, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view_);
  }
  // Draws the layer's class items (one command) and compares the picture.
  void draw_and_compare(DrawLayer* layer, const char* golden) {
    DrawItem item = {};
    item.set_record(layer->lists[g_env_draw_type.record.index].first);
    DrawClassRecord* cls = &g_env_draw_type.record;
    ASSERT_EQ(cls->submit(cls, &item, 1), 1u);
    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF081020u, 1.0f, 0), GPU_OK);
    EXPECT_GE(cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1), 1);
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    scope_.reset();
    gl_expect_golden(read_back_buffer(), golden, 3);
    EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
    EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
  }
  ViewRecord view_ = {};
  // The play's view the bands read: the test's hues, from look() to the
  // picture's comparison.
  PlayView play_;
  std::optional<EnvPlayViewScope> scope_;
};

class GlCloudBand : public GlBandDraw {
 protected:
  void SetUp() override { start(kEnvSlotCloudBands, env_cloud_band_pass_geometry()); }
  void draw_band(float fade_floor, const Vec4& curve, const char* golden) {
    if (!started_) return;
    look();
    CloudBandSettings s{};
    s.material = gl_band_material();
    s.shape = BandShapeBlock{100, 110, -0.1f, 0.6f, {0, 1, 0}, 0.2f, 1.2f, 0, 0, fade_floor};
    s.density = 1200;
    CloudBand band;
    ASSERT_TRUE(env_start_cloud_band(&band, &s, 0x5eed));
    Mat34 sky;
    mat34_identity(&sky);
    DrawLayer layer = {};
    ASSERT_TRUE(env_draw_cloud_band(sky, curve, Vec4{0, 0, 1, 0}, &band, &layer, 252, 2.0f, 1.0f));
    draw_and_compare(&layer, golden);
  }
};

TEST_F(GlCloudBand, UnfadedBandAroundTheCamera) { draw_band(-1000.0f, Vec4{0, 0, 0, 1}, "env_cloud_band"); }

TEST_F(GlCloudBand, FadedTowardsItsTopAndCutBelowItsFloor) {
  draw_band(0.0f, Vec4{0, 0, -1, 1}, "env_cloud_band_faded");
}

class GlEmitterBand : public GlBandDraw {
 protected:
  void SetUp() override { start(kEnvSlotEmitterBands, env_emitter_band_pass_geometry()); }
};

TEST_F(GlEmitterBand, ItemsOnTheirOrbits) {
  if (!started_) return;
  look();
  EmitterBandSettings s{};
  s.material = gl_band_material();
  s.shape = BandShapeBlock{60, 80, -0.1f, 0.5f, {0, 1, 0}, 0.1f, 0.3f, 0, 0.6f, -1000};
  s.rate = 20;
  s.lifetime_a = 4;
  s.lifetime_b = 6;
  s.speed_a = 0.05f;
  s.speed_b = 0.2f;
  s.growth = 1.0f;
  s.drift = 0.1f;
  EmitterBand band;
  env_start_emitter_band(&band, &s, nullptr, 20.0f, 0xbeef, 512);
  Mat34 sky;
  mat34_identity(&sky);
  DrawLayer layer = {};
  ASSERT_TRUE(env_draw_emitter_band(sky, Vec4{0, 0, 0, 1}, Vec4{0, 0, 1, 0}, &band, &layer, 250));
  draw_and_compare(&layer, "env_emitter_band");
}

}  // namespace env_gl_band_test
