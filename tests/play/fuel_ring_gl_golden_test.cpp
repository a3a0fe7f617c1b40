// The fuel warning's ring at level 0.9 on the gl device, compared with a
// golden image: the three passes about a ship ahead of the camera, their
// texture the fixture's soft disc. Fixed level, song time and camera.
#include <vector>

#include "play/play_gl_fixture.h"
#include "play/scoring/fuel_warning.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"

namespace {

class FuelRingGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    bind_disc({kFuelRingTexture});
    g_fuel_warnings = FuelWarningBlock{};
    begin_frame();
  }
  void TearDown() override {
    g_fuel_warnings = FuelWarningBlock{};
    PlayGlGolden::TearDown();
  }
};

TEST_F(FuelRingGlGolden, TheRingAtLevelNineTenths) {
  if (!dev) return;
  FuelWarning& w = g_fuel_warnings.warnings[0];
  w.level = 0.9f;
  w.position[0] = 0.2f;
  w.position[1] = -0.1f;
  w.position[2] = 1.5f;
  g_fuel_warnings.prev_song_time = 3.3f;
  play_queue_fuel_ring_passes();
  int passes = 0;
  for (uint32_t l : {9u, 12u}) {
    std::vector<DrawItem> items;
    for (const DrawRecord* r = g_gfx_layers[l].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
    passes += int(items.size());
    if (!items.empty()) gfx_draw_function_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  }
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  EXPECT_EQ(passes, 3);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "play_fuel_ring_level_0_9");
  expect_clean();
}

}  // namespace
