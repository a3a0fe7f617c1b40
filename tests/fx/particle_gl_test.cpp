// GPU particles on the gl device: presets drawn by the particle class with
// the VSPar shaders, at a fixed time, seed and noise table, compared with
// golden images: a point-sprite preset (drag, random turn, spawn radius,
// cone) and a quad preset (stretched along the velocity, drag).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/system.h"
#include "fx/particles/point_clouds.h"
#include "fx/particles/point_groups.h"
#include "fx/shapes/rings.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/particle.h"
#include "render/shaders/families.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/records.h"
#include "particle_gl_fixture.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace particle_gl_test {

// Draws particle presets, point clouds and rings through their draw classes and compares the back
// buffer with golden images. Spawning or drawing an effect queues records in a layer's list; the
// helpers wrap those records as draw items, submit them to the class and then call the routine
// chosen by each item's slot. Seeds, times and the noise table are fixed, since the images must
// repeat. Layer lists are shared state and have to be cleared between draws, or old records would
// be drawn again.
class GlParticles : public ParticleGlFixture {
 protected:
  // The point and ring classes are forgotten first, while the device is still attached; the base
  // then clears the draw classes and detaches it. Without a device, set-up stopped early and there
  // is nothing to undo.
  void TearDown() override {
    if (dev) {
      fx_forget_point_class();
      fx_forget_ring_class();
    }
    ParticleGlFixture::TearDown();
  }

  // One instance of the preset at time t, drawn by the particle class.
  void draw(const EmitterDesc* desc, const Mat34& at, uint32_t seed, double time) {
    bind_sprite(desc);
    EmitterInstance* m = fx_spawn_emitter(at, desc, seed, time);
    // A failed ASSERT in a void helper leaves just the helper, so the calling test carries on
    // after it.
    ASSERT_TRUE(m);
    fx_submit_emitter(m, 0);
    // The same index selects the class's list within a layer and its entry in g_gfx_draw_classes.
    const int index = fx_particle_class_index();
    std::vector<DrawItem> items;
    for (DrawRecord* r = g_gfx_layers[0].lists[index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    ASSERT_FALSE(items.empty());
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    // Items go one at a time, with a count of 1, and the routine must report exactly that one as
    // drawn.
    for (DrawItem& it : items) EXPECT_EQ(cls->routines[it.key.slot()](cls, it.key.slot(), &it, 1), 1);
    // The test calls this helper twice per picture; without the clear, the second call would find
    // the first preset's records still in the list.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  }

  // Draws every record of a class's list in one layer.
  void draw_class_list(int index, uint32_t layer) {
    std::vector<DrawItem> items;
    for (DrawRecord* r = g_gfx_layers[layer].lists[index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    // An empty list is accepted here, unlike in draw, so a caller that expects output has to check
    // for it elsewhere. The lists are also left filled for the caller to clear.
    if (items.empty()) return;
    DrawClassRecord* cls = g_gfx_draw_classes[index];
    cls->submit(cls, items.data(), uint32_t(items.size()));
    for (DrawItem& it : items) EXPECT_EQ(cls->routines[it.key.slot()](cls, it.key.slot(), &it, 1), 1);
  }

};

TEST_F(GlParticles, SpritePresetAndStretchedQuadPresetAtAFixedTimeAndSeed) {
  if (!dev) return;
  const EmitterDesc* sprites = fx_test_preset("ship_emitter_1");
  const EmitterDesc* quads = fx_test_preset("sequence_emitter_0_2");
  ASSERT_TRUE(sprites && quads);
  int format = 0;
  uint32_t lo = 0, hi = 0;
  // The shader key of each preset's draw slot decides its path. Checking both first ensures that
  // the picture covers point sprites as well as quads, even if a preset is later changed.
  ASSERT_TRUE(gfx_particle_shader_key(sprites->draw_slot, &lo, &hi));
  EXPECT_EQ(fx_particle_path(lo, hi, &format), ParticlePath::kPointSprites);
  ASSERT_TRUE(gfx_particle_shader_key(quads->draw_slot, &lo, &hi));
  EXPECT_EQ(fx_particle_path(lo, hi, &format), ParticlePath::kQuads);

  for (double t : {0.6, 2.0}) {
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff102030, 1.0f, 0), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    // With a 90-degree view, height over depth gives the screen position: -2/8 puts this emitter a
    // quarter of the way below the middle, and 3/10 puts the quads above it. The half counts below
    // rely on this separation.
    draw(sprites, fx_test_sideways(-4.0f, -2.0f, 8.0f), 7, t);
    draw(quads, fx_test_sideways(-6.0f, 3.0f, 10.0f), 11, t);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    const GlImage image = read_back_buffer();
    // Something of both effects is on screen: light pixels above and below.
    int lit_top = 0, lit_bottom = 0;
    // The clear colour has 0x10 in the first channel, so a value above 0x40 must come from a
    // particle.
    for (uint32_t y = 0; y < kSize; ++y)
      for (uint32_t x = 0; x < kSize; ++x)
        if (image.at(x, y)[0] > 0x40) (y < kSize / 2 ? lit_top : lit_bottom)++;
    EXPECT_GT(lit_top, 0) << t;
    EXPECT_GT(lit_bottom, 0) << t;
    // The suffix is the time in tenths: 0.6 gives t6 and 2.0 gives t20.
    expect_golden(image, "particles_presets_t" + std::to_string(int(t * 10)));
  }
  expect_clean();
}

Mat34 node_at(float x_value, float y_value, float z_value, float scale) {
  Mat34 m;
  mat34_identity(&m);
  // Element i of row i is the diagonal, so this writes x, y and z of rows 0, 1 and 2 in turn and
  // scales the three axes equally.
  for (int i = 0; i < 3; ++i) (&m.r[i].x)[i] = scale;
  m.r[0].w = x_value, m.r[1].w = y_value, m.r[2].w = z_value;
  return m;
}

// Point clouds of kinds 0-2 and rings on a few scene nodes, drawn by their
// classes with the ProShade pairs 55 and 27.
TEST_F(GlParticles, PointCloudsOfThreeKindsAndRings) {
  if (!dev) return;
  gfx_register_proshade_pack();
  ASSERT_TRUE(fx_init_point_class());
  ASSERT_TRUE(fx_init_ring_class());
  for (uint32_t id : {261u, 277u, 3u}) {
    tex_set_slot_key(id, &ref, 0);
    // Recording the id lets the base TearDown clear its slot key, which would otherwise keep
    // pointing at this fixture's ref.
    bound_ids.push_back(id);
  }
  const std::vector<Mat34> nodes = {node_at(-6, 4, 20, 1), node_at(6, 4, 20, 1.5f), node_at(-6, -5, 20, 1),
                                    node_at(6, -5, 20, 2)};
  const uint32_t visible = 0xffffffffu;
  KindFrameInput in = {};
  in.visible = &visible;
  in.visible_bits = 32;
  in.nodes = nodes.data();
  in.node_count = uint32_t(nodes.size());
  in.time = 2.5;
  in.intensity = Vec4{1, 1, 1, 1};
  in.min_scale = Vec4{0.01f, 0.01f, 0.01f, 0.01f};

  // The index is the kind: 0 to 2 hold points and 4 holds rings. Entry 3 stays zeroed and is
  // skipped when the instances are made.
  KindRecord records[5] = {};
  // These are copies, so the changes to flicker do not reach the shared g_fx_point_types.
  PointTypeParams plain = g_fx_point_types[kPointColoured], flicker = g_fx_point_types[kPointFlicker];
  flicker.flicker[0] = -1.0f;
  flicker.flicker[1] = 1.0f;
  // Sharing plain's layer lets a single draw_class_list call cover the three point kinds.
  flicker.layer = plain.layer;
  const uint32_t first_two[] = {0, 1}, last[] = {2};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    records[kind].count = 6;
    // Six groups with two node indices each make 12 for kind 0; kinds 1 and 2 add one index per
    // group and stay within that. Both totals are set before the reserve call, which receives
    // nothing but the record.
    records[kind].node_word_total = 12;
    fx_reserve_kind_scratch(&records[kind]);
  }
  for (int i = 0; i < 6; ++i) {
    // 1.0471976 is 60 degrees, so the six points stand evenly on a circle of radius 2. Their
    // scales repeat 0.8, 1.0, 1.2, and green rises from 120 to 220.
    const float a = float(i) * 1.0471976f;
    Mat34 p = node_at(2.0f * std::cos(a), 2.0f * std::sin(a), 0, 0.8f + 0.2f * float(i % 3));
    const Vec4 colour{255, 120.0f + 20 * i, 60, 255};
    ASSERT_TRUE(fx_add_point_group(p, 0, records, first_two, 2, &plain, colour, 0));
    ASSERT_TRUE(fx_add_point_group(p, 2, records, last, 1, &flicker, colour, 0));
    // Facing points: turned toward the camera (their z axis along -z) or away.
    Mat34 facing = p;
    if (i % 2) facing.r[2].z = -facing.r[2].z;
    ASSERT_TRUE(fx_add_point_group(facing, 1, records, last, 1, &plain, Vec4{120, 200, 255, 255}, 0.8f));
  }
  records[4].count = 1;
  records[4].node_word_total = 1;
  fx_reserve_kind_scratch(&records[4]);
  const uint32_t ring_node[] = {3};
  ASSERT_TRUE(fx_add_ring_group(&records[4], ring_node, 1, node_at(0, 0, 0, 2.5f), &g_fx_ring_params));
  // Building comes after the last group has been added and before the instances below take storage
  // and node_words from the records.
  for (uint32_t kind = 0; kind < 3; ++kind) fx_build_point_groups(&records[kind]);
  fx_build_ring_groups(&records[4]);

  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff102030, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  BatchKindInstance kinds[5];
  for (uint32_t k : {0u, 1u, 2u, 4u}) {
    const KindRecord& r = records[k];
    kinds[k] = BatchKindInstance{uint8_t(k), uint16_t(r.count), r.node_word_total, r.kind_word, r.storage,
                                 r.node_words, 77};
  }
  EXPECT_EQ(fx_draw_point_cloud(&kinds[0], in), 1u);
  in.first_bit = 0;
  EXPECT_EQ(fx_draw_facing_points(&kinds[1], in), 1u);
  EXPECT_EQ(fx_draw_flicker_points(&kinds[2], in), 1u);
  EXPECT_EQ(fx_draw_rings(&kinds[4], in), 1u);
  draw_class_list(fx_point_class_index(), plain.layer);
  draw_class_list(fx_ring_class_index(), g_fx_ring_params.layer);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  // draw_class_list does not clear the lists, so it is done once here after both classes have been
  // drawn.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  // The ring buffer is released while the device is still attached, ahead of the fixture's
  // TearDown.
  fx_release_ring_buffer(&kinds[4]);
  expect_golden(read_back_buffer(), "scene_kinds_points_rings");
  expect_clean();
}

}  // namespace particle_gl_test
