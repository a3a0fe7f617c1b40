// The dodge items' lane glows and arcs on the gl device, compared with a
// golden image: three warnings at different stages light lanes 0, 2 and 4,
// each glow a white sprite at the ship's row whose alpha has followed its
// target for a fixed number of frames, with four spiral arcs crackling
// there. The glow texture is the fixtures' soft disc.
#include <vector>

#include "play/play_gl_fixture.h"
#include "play/draw/dodge_items.h"
#include "play/draw/layout.h"
#include "play/song/play.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/view/records.h"

namespace {

constexpr uint32_t kGlowLayer = 6;
constexpr uint32_t kArcLayer = 7;
constexpr uint32_t kGlowTexture = kDodgeGlowSprite & 0x7ffu;

class DodgeGlowsGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    bind_disc({kGlowTexture});
    // In front of the ship's row, the five lanes across the view.
    begin_playfield(-10.0f, -12.0f);
  }

};

TEST_F(DodgeGlowsGlGolden, ThreeWarningsLightTheirLanesAndCrackle) {
  if (!dev) return;
  g_play.difficulty = 5;
  g_play.clock.seconds_per_row = 0.125f;
  g_play.clock.rate = 1.0f;
  g_play.clock.frame_dt = 1.0f / 60.0f;
  // Warnings 6 rows long, at 0.5, 2 and 3.5 rows in as the frames end.
  DodgeItem items[3] = {DodgeItem{103.45f, 0, 1, {10.0f, 0.0f, 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f},
                        DodgeItem{101.95f, 2, 2, {10.0f, 2.0f, 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f},
                        DodgeItem{100.45f, 4, 3, {10.0f, 4.0f, 0.0f}, kEmptyEvent, kEmptyEvent, 0, 0, 0.0f}};
  DodgeItemList list{};
  list.items = items;
  list.count = 3;
  list.drift = -1.05f * g_play_view.lane_height;  // as a reset sets it
  play_build_dodge_lane_ranges();
  // The glows follow their targets frame by frame; the last frame draws.
  DodgeFlight flights[4];
  for (int frame = 0; frame < 40; ++frame) {
    g_play.clock.now.rows = 96.0f + float(frame) * 0.05f;
    g_play.clock.now.seconds = g_play.clock.now.rows * g_play.clock.seconds_per_row;
    if (frame == 39) break;
    play_dodge_glow_targets(&list, play_display_row(g_play.clock.now).x, false, flights, 4);
    play_step_dodge_glows(&list, g_play.clock.frame_dt);
  }
  play_draw_dodge_items(&list, kGlowLayer);
  std::vector<DrawItem> arcs, sprites;
  for (const DrawRecord* r = g_gfx_layers[kArcLayer].lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    arcs.push_back(item);
  }
  for (const DrawRecord* r = g_gfx_layers[kGlowLayer].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    sprites.push_back(item);
  }
  ASSERT_EQ(sprites.size(), 3u) << "one sprite a lit lane";
  EXPECT_GT(arcs.size(), 3u) << "arcs at the warned lanes";
  gfx_draw_mesh_commands(nullptr, 0, arcs.data(), uint32_t(arcs.size()));
  gfx_draw_function_commands(nullptr, 0, sprites.data(), uint32_t(sprites.size()));
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  expect_golden(read_back_buffer(), "dodge_lane_glows_and_arcs");
  expect_clean();
}

}  // namespace
