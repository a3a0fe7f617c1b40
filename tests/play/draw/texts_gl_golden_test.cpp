// The play's texts in the world on the gl device, compared with a golden
// image: score pop-ups of several ages (each two spinning copies, one with a
// multiplier) and a pickup message above the ship, in the label font as the
// build bakes it. Fixed seed, rows and camera.
#include <memory>
#include <vector>

#include "core/math/random.h"
#include "play/items/pickups.h"
#include "play/playfield_layout.h"
#include "play/draw/texts.h"
#include "play/draw/score_popups.h"
#include "play/song/play.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/table.h"
#include "render/draw/layer_passes.h"
#include "render/view/records.h"
#include "ui/baked_fonts.h"
#include "ui/text_gl_fixture.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/draw.h"
#include "ui/text/variables.h"
#include "ui/draw/items.h"

namespace {

constexpr const char kPickupText[] = "Shield up";

const char* play_texts_test_string(uint32_t* out_length, uint32_t, void*) {
  *out_length = uint32_t(sizeof kPickupText - 1);
  return kPickupText;
}

constexpr uint32_t kWidth = 960, kHeight = 540;
constexpr uint32_t kBackground = 0xff182028;

// The text fixture's device at 960x540 with the frame's layers, the label
// font, the five-lane play and a 60-degree camera at the origin looking
// down +z.
class PlayTextsGlGolden : public TextGlFixture {
 protected:
  void SetUp() override {
    start(kWidth, kHeight, 1 << 20);
    if (!dev_) return;
    tex_make_default_texture();
    layers_.assign(kDrawLayers, DrawLayer{});
    saved_layers_ = g_gfx_layers;
    g_gfx_layers = layers_.data();
    // The label font is the title font's slot.
    fonts_.bind(dev_, "title", kPlayTextFont - 1u);
    if (HasFatalFailure()) return;
    text_set_string_lookup(play_texts_test_string, nullptr);
    text_use_string_lookup(true);
    play_test::set_five_lane_playfield(float(kWidth), float(kHeight));
    mat34_identity(&view_.camera);
    gfx_init_view(&view_, gfx_persp_params(1.0471976f, float(kWidth) / float(kHeight), 0.5f, 200.0f));
    gfx_reset_view_stack(&view_);
    rand_seed_taus88(0x9091, &g_rand_state);
  }
  void TearDown() override {
    if (!dev_) return;
    text_use_string_lookup(false);
    text_set_string_lookup(nullptr, nullptr);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    g_gfx_layers = saved_layers_;
    gfx_reset_view_stack(nullptr);
    gfx_unbind_all_textures();
    fonts_.release(dev_);
    stop();
  }
  GlImage draw_queued() {
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    gfx_push_translucent_state();
    EXPECT_GT(ui_draw_layer_items(22), 0u);
    gfx_pop_state();
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return read_back();
  }

  std::vector<DrawLayer> layers_;
  DrawLayer* saved_layers_ = nullptr;
  ViewRecord view_ = {};
  BakedFonts fonts_{640};
};

TEST_F(PlayTextsGlGolden, PopupsSpinningAndAPickupMessage) {
  if (!dev_) return;
  auto popups = std::make_unique<ScorePopupList>();
  popups->count = 0;
  // Rows per second 8: each pop-up shows for 4 rows. Display row 20.
  struct Popup {
    float x, y, z;
    int32_t value, multiplier, lane;
    float time;
  };
  const Popup shown[] = {
      {-2.2f, 0.6f, 6.0f, 150, 1, 0, 19.9f},  // new
      {-0.4f, -0.7f, 6.0f, 300, 4, 2, 19.0f},  // half way
      {1.6f, 0.8f, 6.0f, 75, 2, 4, 17.6f},     // fading
      {2.0f, -1.0f, 6.0f, 999, 1, 1, 14.0f},   // gone
  };
  for (const Popup& p : shown)
    ASSERT_NE(play_insert_score_popup(popups.get(), 8.0f, 20.0f, p.x, p.y, p.z, p.value, kPopupStyleByLane, p.lane,
                                      p.time, p.multiplier),
              nullptr);
  play_draw_score_popups(popups.get(), 20.0f);
  PickupMessageList messages = {};
  messages.room = kPickupMessageRoom;
  messages.count = 1;
  messages.items[0] = PickupMessage{306, 0.0f, -1.9f, 6.0f, 19.5f};
  play_draw_pickup_messages(&messages, 3, 20.0f);
  EXPECT_GT(g_gfx_layers[22].lists[g_text_draw_class].count, 0u);
  gl_expect_golden(draw_queued(), "play_texts_popups_and_pickup");
}

// A halted song (under the pause or the song-over menu) shows no pop-ups:
// on the overlay's layer they would cover the menu.
TEST_F(PlayTextsGlGolden, NoPopupsWhileTheSongIsHalted) {
  if (!dev_) return;
  auto popups = std::make_unique<ScorePopupList>();
  popups->count = 0;
  ASSERT_NE(play_insert_score_popup(popups.get(), 8.0f, 20.0f, 0.0f, 0.0f, 6.0f, 150, kPopupStyleByLane, 0, 19.5f, 1),
            nullptr);
  const uint8_t saved = g_play.clock_bits;
  for (const bool halted : {false, true}) {
    SCOPED_TRACE(halted ? "halted" : "running");
    g_play.clock_bits = halted ? uint8_t(saved | kClockHalted) : uint8_t(saved & ~kClockHalted);
    play_draw_score_popups(popups.get(), 20.0f);
    g_play.clock_bits = saved;
    EXPECT_EQ(g_gfx_layers[22].lists[g_text_draw_class].count > 0u, !halted);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
}

}  // namespace
