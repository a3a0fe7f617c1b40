// The progression map's interface layer on the OpenGL device at 1280 x 720:
// the visited links' strips, the challenges' labels and tier halos over the
// built map and a warp's lightning arcs, compared with golden images (the
// node models are the model draw's and are left out: no archive is bound).
// Fixed seeds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/disc_texture.h"
#include "core/math/random.h"
#include "data/save/saved_game.h"
#include "frontend/map/draw.h"
#include "frontend/map/graph.h"
#include "frontend/map/screen.h"
#include "frontend/pages/info_box.h"
#include "frontend/pages/message.h"
#include "play/song/challenges.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/render_targets.h"
#include "render/device/vertex_format.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/frame/params.h"
#include "render/view/cameras.h"
#include "ui/draw/items.h"
#include "support/save_builder.h"
#include "../menu_text_gl_fixture.h"

namespace map_gl_test {

class MapGl : public MenuTextGl {
 protected:
  void SetUp() override {
    MenuTextGl::SetUp();
    if (!dev_) return;
    // The warps' arcs: ribbons in the dynamic buffer, through their vertex
    // format, with the soft glow texture their style names.
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    make_glow();
    saved_save_ = g_save.live;
    saved_params_ = g_gfx_frame_params;
    ASSERT_TRUE(save_as_loaded(make_save_record(0), &g_save.live));
    saved_view_ = g_cam_main_view;
    saved_width_ = g_gfx_back_buffer.width;
    saved_height_ = g_gfx_back_buffer.height;
    g_gfx_back_buffer.width = 1280;
    g_gfx_back_buffer.height = 720;
    mat34_identity(&g_cam_main_view.camera);
    g_cam_main_view.params = gfx_persp_params(0.78539816f, 16.0f / 9.0f, 0.5f, 200.0f);
    play_create_challenges();
    g_map = MapGraph{};
    g_map_walk = MapWalkRecord{};
    g_map_screen = MapScreen{};
    fe_reset_message_boxes();
    fe_info_reset();
  }
  void TearDown() override {
    if (dev_) {
      g_map = MapGraph{};
      g_map_walk = MapWalkRecord{};
      g_map_screen = MapScreen{};
      fe_reset_message_boxes();
      fe_info_reset();
      play_create_challenges();
      g_save.live = saved_save_;
      g_gfx_frame_params = saved_params_;
      g_cam_main_view = saved_view_;
      g_gfx_back_buffer.width = saved_width_;
      g_gfx_back_buffer.height = saved_height_;
      tex_clear_slot_key(kMapGlowTexture);
      glow_.destroy();
      gfx_release_vertex_formats();
    }
    MenuTextGl::TearDown();
  }
  // The built map with challenges passed, walked once from the start as the
  // map state does, with or without a record of the walk.
  void build(std::initializer_list<int> passed, bool record) {
    for (int c : passed) g_save.live.challenge_ranks[c] = 0x0c;
    fe_map_build();
    uint64_t known = g_save.live.unlocked_levels;
    g_map_walk.new_levels = fe_map_walk_reachable(&g_map.nodes[0], &known, record ? &g_map_walk : nullptr);
    g_save.live.unlocked_levels = known;
    rand_seed_taus88(0x3c0u, &g_rand_state);
    fe_map_enter();
    g_map.mode = kMapOverview;
  }
  void step(int frames, float dt = 0.05f) {
    for (int i = 0; i < frames; ++i) {
      g_frame_state.dt = dt;
      fe_map_update_with(dt);
      fe_info_update();
    }
  }
  GlImage draw() {
    fe_map_draw();
    return draw_queued();
  }
  // Pixels (every second one each way) that differ from the background.
  static uint32_t drawn(const GlImage& image) {
    uint32_t n = 0;
    for (uint32_t y = 0; y < image.height; y += 2)
      for (uint32_t x = 0; x < image.width; x += 2) n += image.argb(x, y) != kMenuTextGlBackground;
    return n;
  }
  // A soft white disc, 16 x 16, under the arcs' texture id.
  static constexpr uint32_t kMapGlowTexture = 264;
  void make_glow() {
    ASSERT_TRUE(glow_.create());
    tex_set_slot_key(kMapGlowTexture, &glow_.ref, 0);
  }
  DiscTexture glow_;
  SaveRecord saved_save_;
  FrameParams saved_params_;
  ViewRecord saved_view_ = {};
  uint16_t saved_width_ = 0, saved_height_ = 0;
};

// The interface's scene layer (UI layer -1), drawn before the overlay's.
constexpr uint32_t kMapLayer = 18;

constexpr std::initializer_list<int> kFirstStretch = {3, 2, 4, 0, 5, 6, 7, 8, 1, 22, 20, 9, 11, 12, 10};

TEST_F(MapGl, OverviewAndCloseView) {
  if (!dev_) return;
  build(kFirstStretch, false);
  step(40);
  const GlImage overview = draw();
  EXPECT_GT(drawn(overview), 2000u) << "labels and strips";
  gl_expect_golden(overview, "map_overview_1280x720");
  next_frame();
  // Under a song the map started, nothing of it is drawn.
  g_map_screen.under_song = 1;
  fe_map_draw();
  uint32_t queued = 0;
  for (uint32_t layer = 0; layer < kDrawLayers; ++layer)
    for (const DrawRecordList& list : g_gfx_layers[layer].lists) queued += list.count;
  EXPECT_EQ(queued, 0u);
  g_map_screen.under_song = 0;
  // The info box on the cursor's challenge, shrunk in the overview.
  fe_map_init_info_box();
  step(30);
  fe_info_draw();
  gl_expect_golden(draw(), "map_info_box_shrunk_1280x720");
  next_frame();
  g_map.mode = kMapCloseView;
  step(40);
  const GlImage close = draw();
  EXPECT_GT(drawn(close), 2000u);
  gl_expect_golden(close, "map_close_view_1280x720");
}

// The map draws on the interface's scene layer, which the frame draws
// before the overlay's layers (the signs' boards on 20, the info box and
// the other panels on 22): the title sign and the info box stand over the
// map's nodes, labels and strips, and the box hides what lies behind it.
TEST_F(MapGl, TheMapLiesUnderTheTitleSignAndTheInfoBox) {
  if (!dev_) return;
  build(kFirstStretch, false);
  fe_map_init_info_box();
  g_map.mode = kMapCloseView;
  step(40);
  const auto queued = [](uint32_t layer) {
    uint32_t n = 0;
    for (const DrawRecordList& list : g_gfx_layers[layer].lists) n += list.count;
    return n;
  };
  fe_map_draw();
  EXPECT_GT(queued(kMapLayer), 0u) << "labels and strips";
  for (uint32_t layer = kMapLayer + 1; layer < kDrawLayers; ++layer) EXPECT_EQ(queued(layer), 0u) << layer;
  next_frame();
  fe_info_draw();
  for (uint32_t layer = 0; layer <= kMapLayer; ++layer) EXPECT_EQ(queued(layer), 0u) << layer;
  EXPECT_GT(queued(22), 0u) << "the info box";
  // Its body lies over a blurred copy of the picture: the map's nodes and
  // labels behind it do not show through its text.
  bool blurred = false;
  for (const DrawRecordList& list : g_gfx_layers[22].lists)
    for (const DrawRecord* r = list.first; r; r = r->next) blurred |= r->flags == kUiItemDecoratedKind;
  EXPECT_TRUE(blurred);
  next_frame();
}

TEST_F(MapGl, ARevealMidGrowDrawsItsLinksUpToTheFront) {
  if (!dev_) return;
  build(kFirstStretch, true);
  ASSERT_GT(g_map_walk.count, 0);
  // The pause, then a little of the grow.
  step(20 + 14);
  ASSERT_EQ(g_map_walk.reveal_state, kMapRevealGrow);
  const GlImage growing = draw();
  gl_expect_golden(growing, "map_reveal_grow_1280x720");
  next_frame();
  // Grown out, every recorded link is drawn whole: more strip than mid-grow.
  step(200);
  EXPECT_EQ(g_map_walk.count, 0);
  EXPECT_GT(drawn(draw()), drawn(growing));
}

TEST_F(MapGl, AWarpGateInItsLightning) {
  if (!dev_) return;
  build(kFirstStretch, false);
  // The cursor on the first warp gate the map places, seen close.
  MapNode* gate = nullptr;
  for (int32_t i = 0; i < g_map.count && !gate; ++i)
    if (g_map.nodes[i].group() == kMapGate && g_map.nodes[i].column != kMapNoColumn) gate = &g_map.nodes[i];
  ASSERT_NE(gate, nullptr);
  g_map_screen.cursor.node = gate;
  g_map_screen.cursor.x = gate->column;
  g_map_screen.cursor.y = gate->row;
  g_map.mode = kMapCloseView;
  step(40);
  const uint32_t before = g_gfx_layers[kMapLayer].lists[GFX_CLASS_MESH_COMMANDS].count;
  fe_map_draw();
  EXPECT_GE(g_gfx_layers[kMapLayer].lists[GFX_CLASS_MESH_COMMANDS].count, before + 4) << "four arcs about the gate";
  const GlImage warp = draw_queued();
  gl_expect_golden(warp, "map_warp_1280x720");
}

}  // namespace map_gl_test
