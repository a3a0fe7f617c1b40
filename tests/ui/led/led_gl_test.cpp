// LED boards drawn on the gl device with the LedShade pack, compared with
// golden images: one board per pass (the four halo passes, orbs and lit
// balls) and the ten-bar meter at 0, 5 and 10.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "fx/effects/led_pack.h"
#include "../led_fixture.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "ui/led/content.h"
#include "ui/led/draw.h"
#include "ui/led/update.h"

namespace led_gl_test {

using ledtest::BoardTable;

// The panels' sign board with every extra pass on, and a ball material.
struct TestDescs {
  LedPassRecord passes = *kLedBoardPanelSign.passes;
  LedBallLighting light = {{0.15f, 0.15f, 0.2f, 4.0f}, {1.0f, 0.5f, 0.0f}};
  LedMaterialRecord balls = {0x00020981u, 0x1C004800u, 1, nullptr, &light};
  LedBoardDesc halos = kLedBoardPanelSign;
  LedBoardDesc lit_balls = kLedBoardPanelSign;
  TestDescs() {
    for (LedPassEntry& e : passes.entries) e.enabled = 1;
    halos.passes = &passes;
    lit_balls.material = &balls;
  }
};

class GlLedBoards : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    ASSERT_TRUE(fx_register_fsfg_shader_pack());
    led_forget_draw_class();
    ASSERT_TRUE(led_register_draw_layer());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 0.5f, 200.0f));
    gfx_reset_view_stack(&view);
    make_sprite();
    // The picture behind the orbs (texture 2) stays unbound: black.
    for (uint32_t id : {207u, 216u, 220u, 221u}) {
      tex_set_slot_key(id, &ref, 0);
      bound_ids.push_back(id);
    }
  }
  void TearDown() override {
    if (dev) {
      arena_scratch_restore(scratch);
      for (uint32_t id : bound_ids) tex_clear_slot_key(id);
      if (sprite) tex_destroy(sprite);
      gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
      led_forget_draw_class();
      gfx_clear_draw_classes();
      gfx_reset_view_stack(nullptr);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  // A soft white disc, 16 x 16.
  void make_sprite() {
    pixels.resize(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint8_t b = uint8_t(a * 255.0f + 0.5f);
        const uint8_t bytes[4] = {b, 0xff, 0xff, 0xff};  // big-endian A8R8G8B8
        std::memcpy(&pixels[size_t(y) * 16 + x], bytes, 4);
      }
    const TextureRawDesc desc = {16, 16, 1, 64, GPU_FMT_A8R8G8B8};
    sprite = tex_create_from_pixels(desc, pixels.data());
    ASSERT_TRUE(sprite);
    ref = {};
    ref.spare = 0xffff;
    ref.table_index = kTexNoIndex;
    ref.object = &sprite->object;
    ref.width = ref.height = 16;
    ref.depth = 1;
  }

  // A board centred 12 units ahead, filling most of the view's width,
  // turned to face the camera (its first column on the left of the picture).
  static Mat34 placement() { return Mat34{{{-9, 0, 0, 0}, {0, 3.5f, 0, 0}, {0, 0, -1, 12}}}; }

  // Animates once so the board counts its LEDs, then draws the records of
  // one slot (and, for halos, one pass) over a dark background.
  GlImage draw_board(BoardTable& time, GenHandle handle, uint32_t slot, int pass, uint32_t background = 0xff101820) {
    led_update_board_table(&time.table);
    led_place_board(&time.table, handle, placement());
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    EXPECT_GT(led_queue_board_draws(time.table, kLedPanelDrawLayers, ledtest::identity()), 0u);
    std::vector<DrawItem> items;
    const int index = led_draw_class_index();
    for (DrawRecord* r = g_gfx_layers[20].lists[index].first; r; r = r->next) {
      const auto* rec = reinterpret_cast<const LedDrawRecord*>(r);
      if (rec->slot != slot || (pass >= 0 && rec->pass != pass)) continue;
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, background, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    for (DrawItem& it : items) EXPECT_EQ(cls->routines[slot](cls, slot, &it, 1), 1);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }

  // A board of 12 x 5 LEDs: a lit diagonal band in warm colours, dark LEDs
  // around it, a few glowing and a few whose delay ran out.
  GenHandle pattern_board(BoardTable& time) {
    const GenHandle h = time.alloc();
    EXPECT_TRUE(led_place_board(&time.table, h, placement()));
    for (uint32_t r = 0; r < time.size.rows; ++r)
      for (uint32_t c = 0; c < time.size.columns; ++c) {
        LedCell& cell = time.cell(h, c, r);
        const int band = int(c) - 2 * int(r);
        // 0xAARRGGBB: red high, green by row, a little blue.
        cell.colour = band >= 0 && band < 4 ? 0xFF000000u | (0xC0u + 0x10u * (c % 4)) << 16 | uint32_t(0x30 + 0x30 * r) << 8 | 0x20u
                                            : 0xFF080808u;
        cell.glow = (c + r) % 3 == 0 ? 20 : 0;
        cell.delay = c % 5 == 0 ? 0 : kLedForever;
      }
    return h;
  }

  ArenaScope arena;
  uint8_t* scratch = arena_scratch_mark();
  ViewRecord view = {};
  std::vector<uint32_t> pixels;
  TextureResource* sprite = nullptr;
  TextureRef ref = {};
  std::vector<uint32_t> bound_ids;
  TestDescs descs;
};

TEST_F(GlLedBoards, OneBoardPerPass) {
  if (!dev) return;
  const struct {
    const char* name;
    const LedBoardDesc* desc;
    uint32_t slot;
    int pass;
    float dot_size;
  } cases[] = {
      {"led_halo_pass0", &descs.halos, kLedSlotHalo, 0, 0.6f},  {"led_halo_pass1", &descs.halos, kLedSlotHalo, 1, 0.6f},
      {"led_halo_pass2", &descs.halos, kLedSlotHalo, 2, 0.6f},  {"led_halo_pass3", &descs.halos, kLedSlotHalo, 3, 0.6f},
      {"led_orbs", &descs.halos, kLedSlotOrb, -1, 0.3f},        {"led_balls", &descs.lit_balls, kLedSlotBall, -1, 0.3f},
  };
  for (const auto& c : cases) {
    BoardTable t(1, 1, {12, 5}, c.desc);
    const GenHandle h = pattern_board(t);
    LedBoard* b = t.board(h);
    b->dot_size = c.dot_size;
    b->effect_point_count = 2;
    b->effect_points[0] = LedEffectPoint{{-8, 4, 6, 0}, {1.0f, 0.9f, 0.7f, 12.0f}};
    b->effect_points[1] = LedEffectPoint{{8, -4, 8, 0}, {0.3f, 0.5f, 1.0f, 12.0f}};
    const GlImage image = draw_board(t, h, c.slot, c.pass);
    int drawn = 0;  // pixels off the background
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x) drawn += image.argb(x, y) != 0xff101820u;
    EXPECT_GT(drawn, 0) << c.name;
    expect_golden(image, c.name);
  }
  expect_clean();
}

// Unlit orbs are clear glass: over a bright picture the board's area keeps
// most of it, so that the lit LEDs read as letters on the scene and not on a
// dark slab; a lit LED still covers what is behind it.
TEST_F(GlLedBoards, UnlitOrbsLetThePictureThroughAndLitOnesCoverIt) {
  if (!dev) return;
  const uint32_t background = 0xff80c0e0u;
  BoardTable t(1, 1, {12, 5}, &descs.halos);
  const GenHandle h = t.alloc();
  ASSERT_TRUE(led_place_board(&t.table, h, placement()));
  led_fill_board_colour(&t.table, h, 0xFF000000u);
  t.cell(h, 6, 2).colour = 0xFFFFFFFFu;  // one lit LED in the middle
  t.board(h)->dot_size = 0.8f;
  const GlImage image = draw_board(t, h, kLedSlotOrb, -1, background);
  // The board spans the middle of the picture; the lit LED stands at its
  // centre (column 6 of 12 lies just left of it: the first column is on the left).
  double kept = 0.0;
  uint32_t samples = 0;
  for (uint32_t y = kSize / 2 - 12; y < kSize / 2 + 12; ++y)
    for (uint32_t x = kSize / 8; x < kSize / 3; ++x, ++samples)
      kept += double(image.argb(x, y) >> 8 & 0xff) / double(background >> 8 & 0xff);
  EXPECT_GT(kept / samples, 0.6) << "the unlit LEDs' share of the picture behind";
  uint32_t brightest = 0;
  for (uint32_t y = kSize / 2 - 8; y < kSize / 2 + 8; ++y)
    for (uint32_t x = kSize / 2 - 16; x < kSize / 2 + 16; ++x)
      brightest = std::max(brightest, image.argb(x, y) & 0xff);
  EXPECT_GT(brightest, 0xf0u) << "the lit LED";
  expect_clean();
}

TEST_F(GlLedBoards, MeterAtZeroFiveAndTen) {
  if (!dev) return;
  const uint8_t heights[10] = {2, 3, 3, 4, 5, 5, 6, 7, 8, 8};
  uint32_t ramp[8];
  // From green at the foot of the bars to orange at their tops (0xAARRGGBB).
  for (uint32_t i = 0; i < 8; ++i) ramp[i] = 0xFF000000u | (0x20u * i) << 16 | (0xFFu - 0x18u * i) << 8 | 0x40u;
  for (int value : {0, 5, 10}) {
    BoardTable t(1, 1, {39, 8});
    const GenHandle h = t.alloc();
    ASSERT_TRUE(led_place_board(&t.table, h, placement()));
    led_draw_board_meter(h, &t.table, 0, 0, heights, ramp, value);
    t.board(h)->dot_size = 0.22f;
    const GlImage image = draw_board(t, h, kLedSlotOrb, -1);
    expect_golden(image, "led_meter_" + std::to_string(value));
  }
  expect_clean();
}

}  // namespace led_gl_test
