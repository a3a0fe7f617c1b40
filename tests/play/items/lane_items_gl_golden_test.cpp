// The lane items' five quad batches on the gl device, compared with a
// golden image: two items approaching, one frozen in its passed phase with
// its flash, one fading after it hit the ship. Every batch texture is the
// fixtures' soft disc; lanes have colours of their own. Fixed times.
#include <cmath>
#include <cstring>
#include <vector>

#include "../playfield_layout.h"
#include "fx/lanes/variants.h"
#include "play/play_gl_fixture.h"
#include "play/draw/lane_items.h"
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

constexpr uint32_t kItemsLayer = 6;

class LaneItemsGlGolden : public PlayGlGolden {
 protected:
  void SetUp() override {
    if (!start_pack()) return;
    make_glow();
    for (const LaneItemBatchDesc& b : kLaneItemBatches) {
      tex_set_slot_key(b.texture, &glow_ref, 0);
      bound_ids.push_back(b.texture);
    }
    for (int k = 0; k < kLaneCopies; ++k) saved[k] = g_lane_colour_records[k];
    // Lane hues: red, orange, green, cyan, violet; the core paler.
    const uint32_t hues[kLaneCopies] = {0xffff4030u, 0xffff9020u, 0xff40ff50u, 0xff30d0ffu, 0xffb050ffu};
    for (int k = 0; k < kLaneCopies; ++k)
      for (int e = 0; e < kLaneColourEntries; ++e)
        g_lane_colour_records[k].entries[e].colour = e == 0 ? 0xffffffffu : (hues[k] & 0x00ffffffu) | 0x80000000u;
    // Looking along +z at the playfield's plane from in front of its middle.
    begin_playfield(2.5f, -24.0f);
  }
  void TearDown() override {
    if (dev) {
      for (int k = 0; k < kLaneCopies; ++k) g_lane_colour_records[k] = saved[k];
      for (uint32_t id : bound_ids) tex_clear_slot_key(id);
      bound_ids.clear();
      if (glow) tex_destroy(glow);
    }
    PlayGlGolden::TearDown();
  }
  // A soft disc in colour and alpha alike: the batches add their colour.
  void make_glow() {
    glow_pixels.resize(16 * 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const float dx = (x + 0.5f - 8) / 8, dy = (y + 0.5f - 8) / 8;
        const float a = std::fmax(0.0f, 1.0f - std::sqrt(dx * dx + dy * dy));
        const uint8_t b = uint8_t(a * a * 255.0f + 0.5f);
        const uint8_t bytes[4] = {b, b, b, b};
        std::memcpy(&glow_pixels[size_t(y) * 16 + x], bytes, 4);
      }
    const TextureRawDesc desc = {16, 16, 1, 64, GPU_FMT_A8R8G8B8};
    glow = tex_create_from_pixels(desc, glow_pixels.data());
    ASSERT_TRUE(glow);
    glow_ref = ref;
    glow_ref.object = &glow->object;
  }
  void finish(const char* golden) {
    std::vector<DrawItem> items;
    DrawLayer* layer = &g_gfx_layers[kItemsLayer];
    for (const DrawRecord* r = layer->lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      items.push_back(item);
    }
    ASSERT_EQ(items.size(), 5u) << "five batches";
    gfx_draw_mesh_commands(nullptr, 0, items.data(), uint32_t(items.size()));
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), golden);
    expect_clean();
  }
  LaneColourRecord saved[kLaneCopies];
  std::vector<uint32_t> glow_pixels;
  TextureResource* glow = nullptr;
  TextureRef glow_ref = {};
};

TEST_F(LaneItemsGlGolden, ApproachingFrozenAndFading) {
  if (!dev) return;
  constexpr float kRowsPerSecond = 8.0f;
  g_play.clock.now.rows = 20.0f;
  g_play.clock.seconds_per_row = 1.0f / kRowsPerSecond;
  LaneItem items[4] = {};
  // One passed and frozen, one hit an eighth of a second ago, two approaching.
  items[0] = LaneItem{17.0f, 18.5f, 3, 1, 2, kLaneItemPassed, 0, 0, 0, 0, ScoredEvent{}};
  items[1] = LaneItem{19.0f, 26.0f, 4, 3, 4, kLaneItemHit, 0, 0, 0, 1, ScoredEvent{}};
  items[1].scored.time = 19.0f;
  items[1].scored.type = kEventLaneItemHit;
  items[2] = LaneItem{25.0f, 32.0f, 0, 5, 6, kLaneItemPending, 0, 0, 0, 0, ScoredEvent{}};
  items[3] = LaneItem{30.0f, 38.0f, 2, 7, 8, kLaneItemPending, 0, 0, 0, 0, ScoredEvent{}};
  const LaneItemList list{items, 4, nullptr};
  play_draw_lane_items(&list, kItemsLayer, kRowsPerSecond);
  finish("lane_items_approaching_frozen_fading");
}

}  // namespace
