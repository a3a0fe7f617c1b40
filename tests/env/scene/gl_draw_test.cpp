// The environment draw class on the gl device, compared with a golden
// image: the test geometry's four point passes, each with its own sprite
// texture and colour, and its glint crosses.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "env/scene/draw.h"
#include "env/env_test_geometry.h"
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
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "env/env_gl_fixture.h"

// Its own namespace: the folder's tests compile in batches.
namespace env_gl_draw_test {

class GlEnvDraw : public EnvGlFixture {
 protected:
  void SetUp() override { start(kEnvSlotCloudBands, env_test_pass_geometry()); }
};

TEST_F(GlEnvDraw, PointPassesAndGlintsOfTheTestGeometry) {
  if (!started_) return;
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 100.0f));
  gfx_reset_view_stack(&view);

  // Four passes of a 16 x 16 grid at depth 4, each pass's points a shade
  // brighter and a little to the right; five glint crosses on a diagonal.
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  g.depth = 4.0f;
  g.point_size = 0.09f;
  g.glint_size = 0.15f;
  const uint32_t totals[kEnvPointPasses] = {256, 192, 128, 64};
  const uint32_t colours[kEnvPointPasses] = {0xFF3050C0u, 0xFF40C060u, 0xFFC08030u, 0xFFE0E0E0u};
  for (uint32_t p = 0; p < kEnvPointPasses; ++p) {
    g.totals[p] = totals[p];
    g.colours[p] = colours[p];
  }
  g.glints = 5;

  DrawLayer layer = {};
  ASSERT_NE(env_queue_draw_command(&layer, 127, Vec4{0, 0, 4, 3}, &g.header), nullptr);
  DrawItem item = {};
  item.set_record(layer.lists[g_env_draw_type.record.index].first);
  DrawClassRecord* cls = &g_env_draw_type.record;
  ASSERT_EQ(cls->submit(cls, &item, 1), 1u);

  ASSERT_EQ(gpu_begin_scene(gfx_dev()), GPU_OK);
  ASSERT_EQ(gpu_clear(gfx_dev(), 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xFF101820u, 1.0f, 0), GPU_OK);
  EXPECT_EQ(cls->routines[item.key.slot()](cls, item.key.slot(), &item, 1), 5);
  ASSERT_EQ(gpu_end_scene(gfx_dev()), GPU_OK);

  const GlImage image = read_back_buffer();
  // The grid's centre is lit; a corner far from every point is the clear
  // colour.
  const uint8_t* corner = image.at(2, 2);
  EXPECT_EQ(corner[0], 0x10);
  EXPECT_EQ(corner[1], 0x18);
  gl_expect_golden(image, "env_draw_passes", 3);
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
  EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
}

}  // namespace env_gl_draw_test
