// Queueing and drawing LED boards on the recording device: records per
// enabled pass and the main pass, the pass colours, the halo's point
// lists and constants, the spheres' back-to-front order, the ball's
// attenuation terms.
#include "ui/led/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fx/effects/led_pack.h"
#include "../led_fixture.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/items.h"
#include "render/draw/layer_passes.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
#include "ui/led/content.h"
#include "ui/led/update.h"

namespace {

using ledtest::BoardTable;
using ledtest::identity;

struct LedDraw : RenderFixture {
  ViewRecord view = {};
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
    ASSERT_TRUE(led_register_draw_layer());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    scratch = arena_scratch_mark();
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    arena_scratch_restore(scratch);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    led_forget_draw_class();
    gfx_clear_draw_classes();
    RenderFixture::TearDown();
  }

  std::vector<const LedDrawRecord*> queued(uint32_t layer) const {
    std::vector<const LedDrawRecord*> out;
    for (DrawRecord* r = g_gfx_layers[layer].lists[led_draw_class_index()].first; r; r = r->next)
      out.push_back(reinterpret_cast<const LedDrawRecord*>(r));
    return out;
  }
  // Submits and draws the records of one slot; returns the draws' vertex counts.
  std::vector<uint32_t> draw(const std::vector<const LedDrawRecord*>& records, uint32_t slot) {
    std::vector<DrawItem> items;
    for (const LedDrawRecord* r : records) {
      if (r->slot != slot) continue;
      DrawItem item = {};
      item.set_record(&r->header);
      items.push_back(item);
    }
    DrawClassRecord* cls = g_gfx_draw_classes[led_draw_class_index()];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    gpu_rec_clear_log(dev());
    cls->routines[slot](cls, slot, items.data(), uint32_t(items.size()));
    std::vector<uint32_t> counts;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      if (calls[i].op == GPU_OP_DRAW && calls[i].a[0] == GPU_PT_POINTLIST) counts.push_back(calls[i].a[2]);
    return counts;
  }
  // A placed board 10 units in front of the camera, its top row lit.
  GenHandle lit_board(BoardTable& time) {
    const GenHandle h = time.alloc();
    const Mat34 m{{{4, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -10}}};
    led_place_board(&time.table, h, m);
    for (uint32_t c = 0; c < time.size.columns; ++c) time.cell(h, c, 0).colour = 0xFF40C0FFu;
    led_update_board_table(&time.table);
    led_place_board(&time.table, h, m);
    return h;
  }
};

TEST_F(LedDraw, QueueWritesOneRecordPerEnabledPassAndTheMainPass) {
  BoardTable t(3, 3, {8, 4});
  lit_board(t);
  t.alloc();  // no cells yet: nothing queued
  EXPECT_EQ(led_queue_board_draws(t.table, kLedPanelDrawLayers, identity()), 4u);
  const std::vector<const LedDrawRecord*> records = queued(20);
  ASSERT_EQ(records.size(), 4u);
  const struct {
    uint8_t slot, pass, order;
    uint16_t kind;
  } want[] = {{kLedSlotHalo, 0, 123, 4}, {kLedSlotHalo, 2, 126, 4}, {kLedSlotHalo, 3, 128, 4}, {kLedSlotOrb, 0, 127, 0x44}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[i]->slot, want[i].slot) << i;
    EXPECT_EQ(records[i]->pass, want[i].pass) << i;
    EXPECT_EQ(records[i]->header.order, want[i].order) << i;
    EXPECT_EQ(records[i]->header.flags, want[i].kind) << i;
    EXPECT_EQ(records[i]->header.depth, 16) << i;
    EXPECT_GT(records[i]->sphere.w, 2.0f) << "the sphere reaches the board's corners";
  }
  BoardTable plain(1, 1, {8, 4}, &kLedBoardPanelPlain);
  lit_board(plain);
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  EXPECT_EQ(led_queue_board_draws(plain.table, kLedPanelDrawLayers, identity()), 3u) << "passes 0 and 2 and the orbs";
}

TEST_F(LedDraw, PassColours) {
  const LedPassRecord& p = *kLedBoardPanelSign.passes;  // glow factor 255 / 30 = 8
  const struct {
    const char* name;
    uint32_t pass, colour;
    uint8_t delay, glow, level;
    bool drawn;
    uint32_t want;
  } cases[] = {
      {"pass 0: lit, alpha of the level", 0, 0xFF40C0FFu, 255, 0, 3, true, 0x1F000000u},
      {"pass 0 leaves dark LEDs out", 0, 0xFF0A0A0Au, 255, 0, 255, false, 0},
      {"pass 1: dark LEDs in their colour", 1, 0xFF0A0A0Au, 255, 0, 255, true, 0xFF0A0A0Au},
      {"pass 1 leaves lit LEDs out", 1, 0xFF40C0FFu, 255, 0, 255, false, 0},
      {"pass 2: the tinted colour", 2, 0xFF40C0FFu, 255, 0, 255, true, 0xFF40C0FFu},
      {"pass 2: a quarter once the delay ran out", 2, 0xFF40C0FFu, 0, 0, 255, true, 0x3F10303Fu},
      {"pass 3: glow alpha", 3, 0xFF40C0FFu, 255, 10, 255, true, 0x50FFFFFFu},
      {"pass 3: half once the delay ran out", 3, 0xFF40C0FFu, 0, 10, 255, true, 0x507F7F7Fu},
      {"pass 3 leaves LEDs without glow out", 3, 0xFF40C0FFu, 255, 0, 255, false, 0},
      {"level 0 is never drawn", 1, 0xFF0A0A0Au, 255, 5, 0, false, 0},
  };
  for (const auto& c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(led_pass_colour(p, c.pass, 10, c.colour, c.delay, c.glow, c.level, &out), c.drawn) << c.name;
    if (c.drawn) {
      EXPECT_EQ(out, c.want) << c.name;
    }
  }
}

TEST_F(LedDraw, SubmitKeysRunsByDescriptorNumberAndPass) {
  BoardTable sign(1, 1, {8, 4});
  BoardTable plain(1, 1, {8, 4}, &kLedBoardPanelPlain);
  lit_board(sign);
  lit_board(plain);
  led_queue_board_draws(sign.table, kLedPanelDrawLayers, identity());
  led_queue_board_draws(plain.table, kLedPanelDrawLayers, identity());
  std::vector<DrawItem> items;
  for (const LedDrawRecord* r : queued(20)) {
    DrawItem item = {};
    item.set_record(&r->header);
    items.push_back(item);
  }
  DrawClassRecord* cls = g_gfx_draw_classes[led_draw_class_index()];
  ASSERT_EQ(cls->submit(cls, items.data(), uint32_t(items.size())), 7u);
  for (const DrawItem& item : items) {
    const auto* rec = reinterpret_cast<const LedDrawRecord*>(item.record());
    EXPECT_EQ(item.key.slot(), rec->slot);
    EXPECT_EQ(item.secondary, uint32_t(rec->table->desc->number) << 2 | rec->pass);
  }
}

TEST_F(LedDraw, ShaderPairs) {
  EXPECT_EQ(led_select_shader_pair(0, true), kLedPairHalo);
  EXPECT_EQ(led_select_shader_pair(2, false), kLedPairHaloTinted);
  EXPECT_EQ(led_select_shader_pair(3, true), kLedPairGlow);
  EXPECT_EQ(led_select_shader_pair(3, false), kLedPairGlowTinted);
}

TEST_F(LedDraw, HaloDrawsOnePointListPerPassWithItsConstants) {
  BoardTable t(1, 1, {8, 4});
  const GenHandle h = lit_board(t);
  t.cell(h, 2, 0).glow = 5;
  led_queue_board_draws(t.table, kLedPanelDrawLayers, identity());
  const std::vector<uint32_t> counts = draw(queued(20), kLedSlotHalo);
  // Pass 0 and 2: the 8 lit LEDs; pass 3: the one glowing LED.
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_EQ(counts[0], 8u);
  EXPECT_EQ(counts[1], 8u);
  EXPECT_EQ(counts[2], 1u);
  bool sprites_on = false, sprites_off = false, scale = false, tinted = false;
  const GpuCall* calls = gpu_rec_calls(dev());
  for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
    const GpuCall& c = calls[i];
    if (c.op == GPU_OP_SET_RENDER_STATE && c.a[0] == GPU_RS_POINTSPRITEENABLE) (c.a[1] ? sprites_on : sprites_off) = true;
    if (c.op == GPU_OP_SET_STREAM_SOURCE) {
      EXPECT_EQ(c.a[3], kLedVertexStride);
    }
    if (c.op == GPU_OP_SET_VS_CONSTANTS && c.a[0] == kLedVsHaloScale) {
      float v[4];
      std::memcpy(v, &c.a[2], 16);
      scale = v[0] > 0.0f && v[1] > 0.0f && v[1] <= 256.0f;
    }
    if (c.op == GPU_OP_SET_PS_CONSTANTS && c.a[0] == kLedPsColourMatrix) tinted = true;
  }
  EXPECT_TRUE(sprites_on && sprites_off);
  EXPECT_TRUE(scale);
  EXPECT_TRUE(tinted) << "pass 2's entry is not neutral";
}

// With every halo pass on, each draws its own LEDs: 0 and 2 the lit ones, 1
// the dark ones, 3 the glowing one.
TEST_F(LedDraw, EachHaloPassDrawsItsOwnLeds) {
  LedPassRecord passes = *kLedBoardPanelSign.passes;
  for (LedPassEntry& e : passes.entries) e.enabled = 1;
  LedBoardDesc desc = kLedBoardPanelSign;
  desc.passes = &passes;
  BoardTable t(1, 1, {8, 4}, &desc);
  const GenHandle h = lit_board(t);
  t.cell(h, 2, 0).glow = 5;
  led_queue_board_draws(t.table, kLedPanelDrawLayers, identity());
  EXPECT_EQ(draw(queued(20), kLedSlotHalo), (std::vector<uint32_t>{8u, 24u, 8u, 1u}));
}

// By distance from the camera, with the board's whole placement: LEDs
// pushed along the board's depth; then along its columns, the board turned
// a quarter about y and moved, so that they run away from the camera.
TEST_F(LedDraw, OrbsDrawBackToFront) {
  const struct {
    Mat34 parent;
    float z;           // every LED's place on the board's depth axis
    int axis;          // the cell coordinate pushed (0 x, 2 z)
    float far, near;   // the pushed LEDs' values
  } cases[] = {
      {identity(), -10.0f, 2, -40.0f, -2.0f},
      {Mat34{{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, -30}}}, 0.0f, 0, 10.0f, -7.0f},
  };
  for (const auto& k : cases) {
    BoardTable t(1, 1, {4, 2});
    const GenHandle h = lit_board(t);
    LedBoard* b = t.board(h);
    // All in one place but two.
    for (uint32_t r = 0; r < 2; ++r)
      for (uint32_t c = 0; c < 4; ++c) t.cell(h, c, r) = LedCell{0, 0, k.z, 0, 0, 0, t.cell(h, c, r).colour, 0, 1, 0, 1};
    (&t.cell(h, 1, 0).x)[k.axis] = k.far;
    (&t.cell(h, 2, 1).x)[k.axis] = k.near;
    b->lit_count = 8;
    led_queue_board_draws(t.table, kLedPanelDrawLayers, k.parent);
    const std::vector<uint32_t> counts = draw(queued(20), kLedSlotOrb);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts[0], 8u);
    // The vertices are the last ones written to the dynamic buffer.
    const uint32_t bytes = 8 * kLedVertexStride;
    void* p = nullptr;
    const uint32_t offset = g_gfx_dynamic.vertex_cursor - bytes;
    ASSERT_EQ(gpu_lock_vertex_buffer(dev(), g_gfx_dynamic.vertices, offset, bytes, 0, &p), GPU_OK);
    float v[8];
    for (int i = 0; i < 8; ++i) std::memcpy(&v[i], static_cast<uint8_t*>(p) + i * kLedVertexStride + 4 * k.axis, 4);
    gpu_unlock_vertex_buffer(dev(), g_gfx_dynamic.vertices);
    EXPECT_EQ(v[0], k.far) << "the farthest first, axis " << k.axis;
    EXPECT_EQ(v[7], k.near) << "the nearest last, axis " << k.axis;
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
}

// The whole order: farthest first by the 15-bit depth of the view's range,
// equal depths in cell order; on a board whose depths lie close together
// (a band of few depth steps, the usual one) and on one spread over most of
// the range.
TEST_F(LedDraw, OrbsKeepCellOrderWithinADepthStep) {
  for (const float spread : {0.02f, 40.0f}) {
    BoardTable t(1, 1, {16, 4});
    const GenHandle h = lit_board(t);
    // Every LED its own place (its index in x); depths in groups of three
    // cells, the groups shuffled, so that most depth steps hold several.
    for (uint32_t k = 0; k < 64; ++k) {
      const uint32_t group = (k / 3 * 7) % 22;
      // Every fifth hidden (level 0): it is not drawn.
      t.cell(h, k % 16, k / 16) = LedCell{0.001f * float(k), 0, -10.0f - spread * float(group), 0, 0, 0,
                                          0xFF40C0FFu, 0, 1, 0, uint8_t(k % 5 == 4 ? 0 : 1)};
    }
    t.board(h)->lit_count = 52;
    led_queue_board_draws(t.table, kLedPanelDrawLayers, identity());
    ASSERT_EQ(draw(queued(20), kLedSlotOrb), std::vector<uint32_t>{52u}) << spread;
    const uint32_t bytes = 52 * kLedVertexStride;
    void* p = nullptr;
    ASSERT_EQ(gpu_lock_vertex_buffer(dev(), g_gfx_dynamic.vertices, g_gfx_dynamic.vertex_cursor - bytes, bytes, 0, &p),
              GPU_OK);
    uint32_t previous_step = 0, previous_index = 0;
    for (uint32_t i = 0; i < 52; ++i) {
      float at[3];
      std::memcpy(at, static_cast<uint8_t*>(p) + i * kLedVertexStride, sizeof at);
      const uint32_t index = uint32_t(std::lround(at[0] * 1000.0f));
      const float d = std::sqrt(at[0] * at[0] + at[1] * at[1] + at[2] * at[2]);
      const uint32_t step = uint32_t(std::clamp(32767.0f * (1000.0f - d) / 999.0f, 0.0f, 32767.0f));
      EXPECT_NE(index % 5, 4u) << "a hidden LED drawn";
      if (i > 0) {
        EXPECT_TRUE(step > previous_step || (step == previous_step && index > previous_index))
            << "spread " << spread << ": LED " << index << " after " << previous_index;
      }
      previous_step = step, previous_index = index;
    }
    gpu_unlock_vertex_buffer(dev(), g_gfx_dynamic.vertices);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
}

// Board colours are 0xAARRGGBB words; the vertex format reads bytes R, G,
// B, A, so an orange LED must reach the vertex as 0xFF, 0x80, 0x00 and not
// as blue.
TEST_F(LedDraw, VertexColoursAreBytesRedGreenBlueAlpha) {
  BoardTable t(1, 1, {4, 2});
  const GenHandle h = lit_board(t);
  for (uint32_t r = 0; r < t.size.rows; ++r)
    for (uint32_t c = 0; c < t.size.columns; ++c) t.cell(h, c, r).colour = 0xFFFF8000u;
  t.board(h)->lit_count = 8;
  led_queue_board_draws(t.table, kLedPanelDrawLayers, identity());
  const std::vector<uint32_t> counts = draw(queued(20), kLedSlotOrb);
  ASSERT_EQ(counts.size(), 1u);
  ASSERT_EQ(counts[0], 8u);
  const uint32_t bytes = 8 * kLedVertexStride;
  void* p = nullptr;
  ASSERT_EQ(gpu_lock_vertex_buffer(dev(), g_gfx_dynamic.vertices, g_gfx_dynamic.vertex_cursor - bytes, bytes, 0, &p),
            GPU_OK);
  uint8_t rgba[4];
  std::memcpy(rgba, static_cast<uint8_t*>(p) + 12, 4);
  gpu_unlock_vertex_buffer(dev(), g_gfx_dynamic.vertices);
  EXPECT_EQ(rgba[0], 0xFF) << "red";
  EXPECT_EQ(rgba[1], 0x80) << "green";
  EXPECT_EQ(rgba[2], 0x00) << "blue";
  EXPECT_EQ(rgba[3], 0xFF) << "alpha";
}

TEST_F(LedDraw, BallAttenuationTerms) {
  const float c[3] = {1, 2, 1};
  const struct {
    const char* name;
    const float* constants;
    float reference, range;
    Vec4 want;
  } cases[] = {
      {"normalised by the sum and the reference", c, 2.0f, 1.0f, {0.25f, 0.25f, 0.0625f, 0}},
      {"scaled by the range", c, 2.0f, 2.0f, {0.25f, 0.125f, 0.015625f, 0}},
      {"a range near 0 zeroes its terms", c, 2.0f, 1e-6f, {0.25f, 0, 0, 0}},
      {"a reference of 0 zeroes its terms", c, 0.0f, 1.0f, {0.25f, 0, 0, 0}},
  };
  const float zero[3] = {0, 0, 0};
  for (const auto& k : cases) {
    const Vec4 a = led_ball_attenuation(k.constants, k.reference, k.range);
    EXPECT_FLOAT_EQ(a.x, k.want.x) << k.name;
    EXPECT_FLOAT_EQ(a.y, k.want.y) << k.name;
    EXPECT_FLOAT_EQ(a.z, k.want.z) << k.name;
  }
  const Vec4 none = led_ball_attenuation(zero, 1.0f, 1.0f);
  EXPECT_EQ(none.x, 0.0f) << "constants summing to 0";
}

TEST_F(LedDraw, StaleRecordsDrawNothing) {
  BoardTable t(1, 1, {4, 2});
  const GenHandle h = lit_board(t);
  led_queue_board_draws(t.table, kLedPanelDrawLayers, identity());
  led_free_board(&t.table, h);
  EXPECT_TRUE(draw(queued(20), kLedSlotHalo).empty());
  EXPECT_TRUE(draw(queued(20), kLedSlotOrb).empty());
}

}  // namespace
