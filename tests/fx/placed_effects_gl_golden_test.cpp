// Golden images on the gl device of what the scene and stage kinds place:
// a scene's emitters of six placed types (slot lists, palette and colour
// points, a ring, a strip pair, a looping slot) on nodes at three
// distances; the curve stage's effect sequence at three times before its
// arrival, with a trail behind a carrier node; and a lane flash's burst.
// Fixed seeds and times; every texture the effects name is one soft disc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "render/view/cameras.h"
#include "fx/particles/batch_kinds.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_desc.h"
#include "fx/effects/sequence.h"
#include "fx/lanes/flash.h"
#include "fx/particles/batch.h"
#include "fx/particles/system.h"
#include "fx/particles/point_clouds.h"
#include "fx/shapes/rings.h"
#include "fx/scene/emitters.h"
#include "particle_gl_fixture.h"
#include "render/device/vertex_format.h"
#include "render/draw/items.h"
#include "render/shaders/families.h"
#include "support/gpu_gl_fixture.h"
#include "tools/adb_writer/adb_writer.h"

namespace placed_effects_gl_golden_test {

Mat34 at(float x_value, float y_value, float z_value, float scale = 1.0f) {
  Mat34 m;
  mat34_identity(&m);
  for (int i = 0; i < 3; ++i) (&m.r[i].x)[i] = scale;
  m.r[0].w = x_value, m.r[1].w = y_value, m.r[2].w = z_value;
  return m;
}

class PlacedEffectsGolden : public ParticleGlFixture {
 protected:
  void SetUp() override {
    ParticleGlFixture::SetUp();
    if (!dev) return;
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    fx_forget_point_class();
    fx_forget_ring_class();
    ASSERT_TRUE(fx_init_emitter_types());
    g_game_camera.cur.transform = view.camera;
    g_game_camera.prev.transform = view.camera;
    const FxBatchItemSinks none = {};
    fx_set_batch_item_sinks(&none);
    // The disc under every texture the scene effects name.
    std::vector<uint32_t> ids = {g_fx_ring_params.draw_words[1] & 0x7ff, g_fx_ring_params.draw_words[0] >> 21};
    for (const PointTypeParams& t : g_fx_point_types) ids.push_back(t.draw_words[1] & 0x7ff);
    for (uint32_t type = kFirstPlacedType; type <= kLastPlacedType; ++type) {
      uint32_t n = 0;
      const SceneEmitterSlot* s = fx_scene_emitter_slots(type, &n);
      for (uint32_t i = 0; i < n; ++i) ids.push_back(s[i].body.desc->draw_texture & 0x7ff);
    }
    for (const EmitterGroup& g : kFxEmitterGroupTable)
      for (uint32_t i = 0; i < g.count; ++i) ids.push_back(g.emitters[i].desc->draw_texture & 0x7ff);
    for (uint32_t id : ids) {
      if (std::find(bound_ids.begin(), bound_ids.end(), id) != bound_ids.end()) continue;
      tex_set_slot_key(id, &ref, 0);
      bound_ids.push_back(id);
    }
  }
  void TearDown() override {
    if (dev) {
      fx_set_batch_item_sinks(nullptr);
      fx_forget_point_class();
      fx_forget_ring_class();
      gfx_release_vertex_formats();
    }
    ParticleGlFixture::TearDown();
  }
  void bind_composite(const CompositeEffect& composite) {
    for (const TimedEmitter& t : composite.carrier_emitters) bind_sprite(&t.desc);
    for (const PointEmitter& p : composite.point_trails) bind_sprite(&p.desc);
    for (const TimedEmitter& t : composite.item_emitters) bind_sprite(&t.desc);
    bind_sprite(&composite.item_emitter_last.desc);
  }
  void begin() {
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff102030, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  }
  // Every queued record of the three classes, layer by layer.
  uint32_t draw_queued() {
    std::vector<uint32_t> layers;
    for (uint32_t l = 0; l < kDrawLayers; ++l) layers.push_back(l);
    uint32_t drawn = 0, failed = 0;
    for (int index : {fx_point_class_index(), fx_ring_class_index(), fx_particle_class_index()}) {
      drawn += gfx_draw_queued_records(index, layers.data(), uint32_t(layers.size()), &failed);
    }
    EXPECT_EQ(failed, 0u);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return drawn;
  }
  GlImage end() {
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }
};

// Six placed types side by side, each on its own node, the row of nodes at
// 8, 40 and 300 units: near, mid-way, and where the fades (in units of the
// placement's scale) have begun.
TEST_F(PlacedEffectsGolden, SixPlacedTypesAtThreeDistances) {
  if (!dev) return;
  const PalettePointBlock palette = {3.1415927f, 0, {}};
  const ColourPointBlock colour = {{255, 160, 60, 255}, 3.1415927f};
  const uint32_t colours[2] = {0xff60c0ffu, 0xffffffffu};
  const uint32_t node_words[6] = {0, 1, 2, 3, 4, 5};
  struct Row {
    uint32_t type;
    Mat34 transform;
    const void* block;
  } rows[] = {
      {93, at(0, 0, 0, 2), nullptr},
      {94, at(0, 0, 0, 1.5f), &palette},
      {113, at(0, 0, 0, 1.5f), &colour},
      {112, at(0, 0, 0, 2.5f), nullptr},
      {126, at(0, 0, 0, 1.5f), nullptr},
      {145, at(0, 0, 0, 2), nullptr},
  };
  std::vector<PlacedEmitter> placed;
  for (uint32_t i = 0; i < 6; ++i) {
    PlacedEmitter p = {};
    p.type = rows[i].type;
    p.count = 1;
    p.nodes = &node_words[i];
    p.data = static_cast<const uint8_t*>(rows[i].block);
    p.data_bytes = rows[i].block ? kPlacedBlockBytes : 0;
    p.transform = rows[i].transform;
    placed.push_back(p);
  }
  PlacedEmitterSet set;
  fx_instantiate_placed_emitters(6, &set, colours, placed.data(), 0x5eed);
  ASSERT_EQ(set.record_count, 3u) << "points (both wide cones), scene emitters and rings";
  // One visibility bit per node word of the records: all shown.
  ASSERT_LE(set.node_word_total, 32u);
  const uint32_t visible = 0xffffffffu;
  for (float distance : {8.0f, 40.0f, 300.0f}) {
    std::vector<Mat34> nodes;
    for (int i = 0; i < 6; ++i) {
      const float spread = distance * 0.26f;
      nodes.push_back(at((float(i) - 2.5f) * spread, (i % 2 ? 0.25f : -0.25f) * spread, distance));
    }
    begin();
    const uint32_t drawn =
        fx_draw_placed_emitters(set, &visible, set.node_word_total, nodes.data(), 6, 2.5, Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0});
    EXPECT_GT(drawn, 0u) << distance;
    EXPECT_GT(draw_queued(), 0u) << distance;
    expect_golden(end(), "placed_emitters_d" + std::to_string(int(distance)));
  }
  fx_release_placed_emitters(&set);
  expect_clean();
}

// Each instance record reads its own run of the visibility bits: the
// points' one node word first, then the scene emitters' two pairs.
TEST_F(PlacedEffectsGolden, EachRecordReadsItsOwnVisibilityBits) {
  if (!dev) return;
  const Bytes block = colour_point_block_bytes({255, 255, 255, 255}, 3.1415927f);
  const uint32_t node = 0;
  PlacedEmitter rows[2] = {};
  rows[0].type = 113;
  rows[0].data = block.data();
  rows[0].data_bytes = uint32_t(block.size());
  rows[1].type = 93;
  for (PlacedEmitter& p : rows) {
    p.count = 1;
    p.nodes = &node;
    p.transform = at(0, 0, 0);
  }
  const uint32_t colours[2] = {0xffffffffu, 0xffffffffu};
  PlacedEmitterSet set;
  fx_instantiate_placed_emitters(2, &set, colours, rows, 1);
  ASSERT_EQ(set.record_count, 2u);
  ASSERT_EQ(set.node_word_total, 3u);
  const Mat34 nodes[1] = {at(0, 0, 10)};
  struct Case {
    uint32_t bits;
    uint32_t drawn;
  } cases[] = {{0b000, 0}, {0b001, 1}, {0b010, 1}, {0b110, 2}, {0b111, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(fx_draw_placed_emitters(set, &c.bits, 3, nodes, 1, 1.0, Vec4{1, 1, 1, 1}, Vec4{0, 0, 0, 0}), c.drawn)
        << c.bits;
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
  fx_release_placed_emitters(&set);
}

// The curve stage's sequence arriving 25 units ahead: its two bursts
// pending within the look-ahead and the trail of group 0 behind node 1.
TEST_F(PlacedEffectsGolden, TheCurveSequenceAtThreeTimesBeforeItsArrival) {
  if (!dev) return;
  for (const CompositeEffect* const* e = kCurveStageSequence.effects;
       e < kCurveStageSequence.effects + kCurveStageSequence.kind_count; ++e)
    bind_composite(**e);
  ModelSource m;
  m.nodes = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 1, 0, 1.5f, 0, 0, 1, 0}};
  m.parents = {0, 1};
  m.levels = {{0, 2, 0, 0}};
  Bytes carrier;
  std::string error;
  ASSERT_TRUE(model_row_write(m, &carrier, &error)) << error;
  struct OneEntry {
    static bool find(void*, uint32_t hash, uint32_t, SequenceEntryRow* row, uint8_t* node) {
      if (hash != fx_sequence_entry_hash(0)) return false;
      *row = SequenceEntryRow{0, kEntryUntilArrival, {0, 0}};
      *node = 1;
      return true;
    }
  };
  FxSequenceSource src = {};
  src.carrier = carrier.data();
  src.carrier_bytes = uint32_t(carrier.size());
  src.find_entry = OneEntry::find;
  const float arrival = 10.0f;
  for (float before_arrival : {2.0f, 1.0f, 0.3f}) {
    ArenaScope scope;
    rand_seed_taus88(0x5eed, &g_rand_state);
    FxSequence seq;
    fx_load_sequence_from(&kCurveStageSequence, src, &seq, at(-2, -1, 25), arrival);
    float before = arrival - 4.0f;
    const float now = arrival - before_arrival;
    for (float t = before + 1.0f / 30.0f; t < now; t += 1.0f / 30.0f) {
      fx_update_sequence(&seq, t, before, false);
      before = t;
    }
    fx_update_sequence(&seq, now, before, false);
    begin();
    EXPECT_GT(fx_draw_sequence(&seq, g_gfx_layers, 1, FxSequenceFrame{now, 1.0f / 30.0f, 1.0f}), 0u);
    draw_queued();
    expect_golden(end(), "effect_sequence_t" + std::to_string(int(before_arrival * 10)));
  }
  // After the arrival the batches still update, but nothing else is drawn.
  {
    ArenaScope scope;
    FxSequence seq;
    fx_load_sequence_from(&kCurveStageSequence, src, &seq, at(-2, -1, 25), arrival);
    EXPECT_EQ(fx_draw_sequence(&seq, g_gfx_layers, 1, FxSequenceFrame{arrival + 0.01f, 1.0f / 30.0f, 1.0f}), 0u);
    EXPECT_EQ(fx_draw_sequence(&seq, g_gfx_layers, 1, FxSequenceFrame{arrival, 1.0f / 30.0f, 1.0f}), 0u)
        << "the entry lasting until the arrival has no time left";
    EXPECT_EQ(fx_draw_sequence(&seq, g_gfx_layers, 1, FxSequenceFrame{arrival - 1, 1.0f / 30.0f, 1.0f}), 4u)
        << "group 0's four emitters";
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }
  expect_clean();
}

// A lane flash at a lane's position: its one-slot batch bursts on the
// flash's transform (the alternate size).
TEST_F(PlacedEffectsGolden, ALaneFlashBurst) {
  if (!dev) return;
  const CompositeEffect& effect = stage_kind_composite;
  bind_composite(effect);
  const FlashSizes sizes = {1.0f, 1.6f, 0.25f};
  LaneFlash flash = {};
  fx_init_flash(&flash, &sizes, 0, 8);
  fx_init_batch(nullptr, 1, &flash.batch, &effect, 0x5eed);
  Mat34 m;
  fx_make_lane_flash(Vec4{1.5f, -1.0f, 14.0f, 0}, 32, flash, uint64_t(1) << 48, &m);
  fx_reset_batch_at(&flash, m);
  fx_emit_batch_burst(&flash.batch, flash.transform, 0.35f, 0.3f, 0x1234);
  begin();
  fx_update_batch(&flash.batch, g_gfx_layers);
  EXPECT_GT(draw_queued(), 0u);
  expect_golden(end(), "lane_flash_burst");
  expect_clean();
}

}  // namespace placed_effects_gl_golden_test
