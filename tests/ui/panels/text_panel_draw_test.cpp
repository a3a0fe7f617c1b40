// Text panels queued for drawing on the recording device: their boards go to
// the LED class's layer with one record per enabled pass and the main pass,
// and draw as point lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/effects/led_pack.h"
#include "fx/particles/system.h"
#include "fx/preset_names.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
#include "ui/led/board.h"
#include "ui/led/draw.h"
#include "ui/panels/text_panel.h"
#include "ui/panels/boards.h"

namespace {

const uint32_t kPanelKinds[4] = {0, 1, 2, 3};

struct TextPanelDraw : RenderFixture {
  uint8_t* scratch = nullptr;

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(fx_register_fsfg_shader_pack());
    led_forget_draw_class();
    rand_seed_taus88(77, &g_rand_state);
    g_frame_state.dt = 1.0f / 60.0f;
    TextPanelView view{};
    mat34_identity(&view.camera);
    view.sx = 0.7f;
    view.sy = 0.4142f;
    view.aspect = 16.0f / 9.0f;
    text_panels_set_view(view);
    text_panels_create_pool();
    ASSERT_GE(led_draw_class_index(), 0) << "the pool registers the boards' class";
    ASSERT_TRUE(text_panels_create_boards());
    scratch = arena_scratch_mark();
    gpu_begin_scene(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    arena_scratch_restore(scratch);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    text_panels_set_board_ops(TextPanelBoardOps{});
    g_text_panels = nullptr;
    led_forget_draw_class();
    gfx_clear_draw_classes();
    RenderFixture::TearDown();
  }
  uint32_t queued(uint32_t layer) const {
    uint32_t n = 0;
    for (DrawRecord* r = g_gfx_layers[layer].lists[led_draw_class_index()].first; r; r = r->next) ++n;
    return n;
  }
};

TEST_F(TextPanelDraw, StandingPanelsQueueTheirBoardsAndHiddenOnesDoNot) {
  TextPanelDesc meter{};
  meter.kind = &kPanelKinds[1];
  meter.y = 0.0f;
  meter.z = 12.0f;
  text_show_panel(&meter, true);
  text_set_panel_style(0, meter.handle, kTextPanelMeterStyle, true, 10);
  // Before the reveal a panel has no board: nothing to queue.
  text_panels_update();
  text_panels_draw();
  EXPECT_EQ(queued(20), 0u);
  for (int i = 0; i < 200; ++i) text_panels_update();
  text_panels_draw();
  // The plain descriptor draws passes 0 and 2 and the orbs.
  EXPECT_EQ(queued(20), 3u);
}

// The boards' cells stand on the panels' planes in the world while their
// layer draws in the camera's space: under a turned and moved camera a
// board still lands where its panel stands in front of the camera.
TEST_F(TextPanelDraw, BoardsOfATurnedCameraLandWhereTheirPanelStands) {
  TextPanelView view{};
  view.camera.r[0] = Vec4{-1.0f, 0.0f, 0.0f, 3.0f};
  view.camera.r[1] = Vec4{0.0f, 0.96592583f, -0.25881905f, 1.0f};
  view.camera.r[2] = Vec4{0.0f, -0.25881905f, -0.96592583f, -2.0f};
  view.sx = 0.7f;
  view.sy = 0.4142f;
  view.aspect = 16.0f / 9.0f;
  text_panels_set_view(view);
  TextPanelDesc meter{};
  meter.kind = &kPanelKinds[1];
  meter.y = 0.5f;
  meter.z = 12.0f;
  text_show_panel(&meter, true);
  text_set_panel_style(0, meter.handle, kTextPanelMeterStyle, true, 10);
  for (int i = 0; i < 200; ++i) text_panels_update();
  text_panels_draw();
  const DrawRecord* first = g_gfx_layers[20].lists[led_draw_class_index()].first;
  ASSERT_NE(first, nullptr);
  const auto* record = reinterpret_cast<const LedDrawRecord*>(first);
  const Mat34& world = text_panel_resolve(meter.handle)->world;
  const Vec4 seen = mat34_transform_point(record->local_to_world, Vec4{world.r[0].w, world.r[1].w, world.r[2].w, 1.0f});
  // Within the panel's own sway; the camera applied twice would be units away.
  EXPECT_NEAR(seen.x, 0.0f, 0.3f);
  EXPECT_NEAR(seen.y, 0.5f * view.sy * 12.0f, 0.3f);
  EXPECT_NEAR(seen.z, 12.0f, 0.3f);
}

// A focus change kicks a line's LEDs by velocities in the panel's own units
// (the focus-lost layout: up to 1.6667 sideways an update), turned with the
// board but not stretched by its width: a wide menu line keeps its dots near
// their places and reads again within half a second.
TEST_F(TextPanelDraw, AFocusChangeKicksTheLineLedsInPanelUnitsWhateverTheBoardsWidth) {
  TextPanelDesc item{};
  item.kind = &kPanelKinds[1];
  item.z = 40.0f;
  text_show_panel(&item, true);
  text_set_panel_style(0, item.handle, kTextPanelMeterStyle, true, 10);
  for (int i = 0; i < 300; ++i) text_panels_update();
  TextPanel* panel = text_panel_resolve(item.handle);
  ASSERT_NE(panel, nullptr);
  panel->focused = 1;
  text_panels_update();  // gains the focus
  text_panels_update();  // and loses it
  const LedBoard* board = nullptr;
  for (uint32_t t = 0; t < kTextPanelBoardTables && !board; ++t)
    if (LedBoardTable* table = text_panels_board_table(t)) board = led_find_board(table, panel->lines[0].board);
  ASSERT_NE(board, nullptr);
  ASSERT_TRUE(board->has_cells);
  float widest = 0.0f;
  for (uint32_t i = 0; i < uint32_t(board->size->columns) * board->size->rows; ++i)
    widest = std::max(widest, std::fabs(board->cells[i].vx));
  EXPECT_GT(widest, 0.1f) << "the LEDs were kicked";
  EXPECT_LT(widest, 3.0f) << "a kick stretched by the board's half width throws the dots off the screen";
}

}  // namespace

namespace {

struct TextPanelParticles : TextPanelDraw {
  void SetUp() override {
    TextPanelDraw::SetUp();
    fx_link_catalogue_presets();
    ASSERT_TRUE(fx_init_particle_system());
  }
  void TearDown() override {
    fx_release_particle_system();
    TextPanelDraw::TearDown();
  }
};

TEST_F(TextPanelParticles, PartsTrailTwoEmittersAndAnOpenPanelAddsWavesAndBursts) {
  const struct {
    uint32_t kind;
    uint32_t before_reveal;  // two per part
  } cases[] = {{0, 2}, {1, 4}, {2, 4}, {3, 2}};
  for (const auto& c : cases) {
    TextPanelDesc d{};
    d.kind = &kPanelKinds[c.kind];
    d.z = 12.0f;
    text_show_panel(&d, true);
    text_panels_update();
    const TextPanel* p = text_panel_resolve(d.handle);
    EXPECT_EQ(text_panel_draw_effects(p), c.before_reveal) << c.kind;
    for (int i = 0; i < 200; ++i) text_panels_update();
    ASSERT_NE(p->reveal_phase, TEXT_PANEL_REVEAL_NONE);
    // Box waves (two frames each) and the kind's bursts join the trails.
    EXPECT_GE(text_panel_draw_effects(p), c.before_reveal + 2 + kTextPanelKinds[c.kind].burst_count) << c.kind;
    text_close_panel_by_handle(d.handle, 0);
    for (int i = 0; i < 60; ++i) text_panels_update();
  }
}

}  // namespace
