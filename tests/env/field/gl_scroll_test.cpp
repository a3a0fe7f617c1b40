// The scrolling field of the spinning sky on the gl device, compared with
// golden images: a fixed seed and time seen from the kind's own camera and
// from a shallower one (the layout stays the camera's at start; the view
// turns).
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/memory/arena.h"
#include "env/scene/draw.h"
#include "env/scene/play_view.h"
#include "fx/play_view.h"
#include "env/field/scroll.h"
#include "env/sky/spinning.h"
#include "platform/gpu/gpu_gl.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/device/render_targets.h"
#include "render/shaders/families.h"
#include "render/device/state_shadow.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "env/env_gl_fixture.h"

// Its own namespace: the folder's tests compile in batches.
namespace scroll_field_gl_test {

// Hues as a plain colour wheel: the play's table lives above the environments.
uint32_t field_test_hue(int32_t hue, uint8_t alpha, float saturation) {
  const float h = float(hue % 360) / 60.0f;
  const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
  float rgb[3] = {0, 0, 0};
  const int sector = int(h) % 6;
  const float c[6][3] = {{1, x, 0}, {x, 1, 0}, {0, 1, x}, {0, x, 1}, {x, 0, 1}, {1, 0, x}};
  for (int i = 0; i < 3; ++i) rgb[i] = 1.0f - saturation + saturation * c[sector][i];
  return uint32_t(alpha) << 24 | uint32_t(rgb[0] * 255.0f) << 16 | uint32_t(rgb[1] * 255.0f) << 8 |
         uint32_t(rgb[2] * 255.0f);
}

class GlScrollField : public EnvGlFixture {
 protected:
  void SetUp() override {
    saved_main_view_ = g_cam_main_view;
    start(kEnvSlotField, env_field_pass_geometry());
    play_.hue_colour = field_test_hue;
    scope_.emplace(play_);
  }
  void TearDown() override {
    scope_.reset();
    g_cam_main_view = saved_main_view_;
    EnvGlFixture::TearDown();
  }
  ViewRecord saved_main_view_ = {};
  // The play's view the field reads: the test's hues.
  PlayView play_;
  std::optional<EnvPlayViewScope> scope_;
};

TEST_F(GlScrollField, SpinningSkyFieldFromTwoPitches) {
  if (!started_) return;
  struct Case {
    const char* golden;
    float pitch_down;  // radians below the horizon
  } cases[] = {{"scroll_field_steep", 1.309f}, {"scroll_field_shallow", 0.9f}};
  auto* field = static_cast<ScrollField*>(arena_alloc(sizeof(ScrollField), 16));
  *field = ScrollField{};
  const FieldViewShape shape{1.0f, std::tan(0.5f * 0.8f)};
  env_start_field(field, 0x5EEDu, &kScrollFieldDescs[kFieldSpinningSky], kSpinningSkyCamera, shape, 1000.0);
  ASSERT_NE(field->cells, nullptr);
  for (const Case& c : cases) {
    ViewRecord view = {};
    // Looking along -y and down by the pitch, from the kind's position.
    const float s = std::sin(c.pitch_down), co = std::cos(c.pitch_down);
    view.camera = Mat34{{{-1, 0, 0, 0}, {0, s, -co, 15}, {0, -co, -s, 50}}};
    gfx_init_view(&view, gfx_persp_params(0.8f, 1.0f, 1.0f, 2000.0f));
    gfx_reset_view_stack(&view);
    g_cam_main_view = view;

    DrawLayer layer = {};
    ASSERT_TRUE(env_queue_field(&layer, field, 1.0f)) << c.golden;
    DrawItem item = {};
    item.set_record(layer.lists[g_env_draw_type.record.index].first);
    DrawClassRecord* cls = &g_env_draw_type.record;
    ASSERT_EQ(cls->submit(cls, &item, 1), 1u);
    ASSERT_EQ(item.key.slot(), kEnvSlotField);

    ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
    ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF080A18u, 1.0f, 0), GPU_OK);
    EXPECT_GE(cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1), 4) << c.golden;
    ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);
    const GlImage image = read_back_buffer();
    uint32_t lit = 0;
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) lit += image.at(x, y)[0] + image.at(x, y)[1] + image.at(x, y)[2] > 120;
    // Points, not a wash: some pixels lit, most dark.
    EXPECT_GT(lit, 50u) << c.golden;
    EXPECT_LT(lit, kSize * kSize / 2) << c.golden;
    gl_expect_golden(image, c.golden, 3);
  }
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
}

}  // namespace scroll_field_gl_test
