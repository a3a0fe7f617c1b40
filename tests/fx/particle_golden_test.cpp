// Golden images of the GPU particles on the gl device, at fixed seeds, noise
// table and camera: seven presets that between them show the main features
// at two times each, an instance split at its switch time, path instances
// and a particle batch's carriers with a point trail. Also that particles
// land where the view's projection puts their emitter (the projection maps
// camera x to -x, so the camera's +x axis is on the left of every picture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_compile.h"
#include "fx/particles/emitter_instance.h"
#include "fx/lanes/effect_sets.h"
#include "fx/particles/batch.h"
#include "fx/particles/system.h"
#include "fx/preset_names.h"
#include "fx/particles/presets.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/particle.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "render/view/cameras.h"
#include "render/view/records.h"
#include "particle_gl_fixture.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"

namespace particle_golden_test {

Mat34 place(float x_value, float y_value, float z_value) {
  Mat34 m;
  mat34_identity(&m);
  m.r[0].w = x_value, m.r[1].w = y_value, m.r[2].w = z_value;
  return m;
}

// A pixel that differs clearly from the clear colour 0x102030.
bool lit(const GlImage& image, uint32_t x_value, uint32_t y_value) {
  const uint8_t* p = image.at(x_value, y_value);
  return std::abs(p[0] - 0x10) > 0x18 || std::abs(p[1] - 0x20) > 0x18 || std::abs(p[2] - 0x30) > 0x18;
}

// Lit pixels of the left and right halves.
void count_halves(const GlImage& image, int* left, int* right) {
  *left = *right = 0;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (lit(image, x, y)) (x < image.width / 2 ? *left : *right)++;
}

// The layers the particle class is drawn from: instances go to 0, a batch
// submits into 7, 10 and 13.
constexpr uint32_t kLayers[] = {0, 7, 10, 13};

class GlParticleGoldens : public ParticleGlFixture {
 protected:
  void SetUp() override {
    ParticleGlFixture::SetUp();
    if (!dev) return;
    g_game_camera.cur.transform = view.camera;
    g_game_camera.prev.transform = view.camera;
    const FxBatchItemSinks none = {};
    fx_set_batch_item_sinks(&none);
  }
  void TearDown() override {
    if (dev) fx_set_batch_item_sinks(nullptr);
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
  // Draws every queued particle record, slot run by slot run in list order;
  // returns their number.
  uint32_t draw_queued() {
    uint32_t failed = 0;
    const uint32_t drawn = gfx_draw_queued_records(fx_particle_class_index(), kLayers, 4, &failed);
    EXPECT_EQ(failed, 0u);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    return drawn;
  }
  // Queued particle records of an instance kind, in every drawn layer.
  int queued_of_kind(uint8_t kind) {
    const int index = fx_particle_class_index();
    int n = 0;
    for (uint32_t layer : kLayers)
      for (DrawRecord* r = g_gfx_layers[layer].lists[index].first; r; r = r->next) n += fx_record_kind(*r) == kind;
    return n;
  }
  GlImage end() {
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }

};

// Path records of a kind-1 or kind-2 instance: an arc in the emitter's
// frame, oldest first, one every 1/16 s ending at the instance's time.
struct PathRecords {
  std::vector<Vec4> positions;
  std::vector<Mat34> matrices;
};
constexpr uint32_t kPathCount = 24;
constexpr float kPathInterval = 1.0f / 16.0f;

PathRecords arc_path() {
  PathRecords p;
  for (uint32_t i = 0; i < kPathCount; ++i) {
    const float a = 3.1415927f * float(i) / float(kPathCount - 1);
    const float x = 6.0f * std::cos(a), y = 4.0f * std::sin(a) - 2.0f, z = 0.0f;
    p.positions.push_back(Vec4{x, y, z, 1});
    p.matrices.push_back(place(x, y, z));
  }
  return p;
}

// Seven presets that together show point sprites, stretched quads, sprite
// sheets, paths, spawn boxes, oscillators and over-life values.
struct PresetCase {
  const char* name;       // golden: particle_golden_<name>_t<tenths>
  const char* preset;
  uint8_t path_kind;      // 0: none; 1: positions; 2: transforms
  bool across;            // emitter axis along x
  float x, y, z;
};
const PresetCase kPresetCases[] = {
    {"sprites", "ship_emitter_1", 0, true, -3.0f, 0.0f, 5.0f},
    {"stretched", "sequence_emitter_0_2", 0, true, -6.0f, 0.0f, 10.0f},
    {"sheet", "sequence_emitter_0_3", 0, false, 0.0f, -2.0f, 10.0f},
    {"path", "ship_emitter_24", 1, false, 0.0f, 0.0f, 12.0f},
    {"boxes", "lane_emitter_1", 0, false, 0.0f, -2.0f, 8.0f},
    {"oscillator", "sequence_emitter_1_2", 0, false, 0.0f, 0.0f, 30.0f},
    {"over_life", "env132_emitter_3", 0, false, 0.0f, -3.0f, 25.0f},
};

TEST_F(GlParticleGoldens, SevenPresetsAtTwoTimes) {
  if (!dev) return;
  for (const PresetCase& c : kPresetCases) {
    const EmitterDesc* d = fx_test_preset(c.preset);
    ASSERT_TRUE(d) << c.preset;
    ASSERT_LT(d->draw_slot, kNoParticleShader) << c.preset;
    bind_sprite(d);
    const Mat34 at = c.across ? fx_test_sideways(c.x, c.y, c.z) : place(c.x, c.y, c.z);
    const PathRecords path = arc_path();
    for (double t : {0.6, 2.0}) {
      begin();
      EmitterInstance* m = nullptr;
      if (c.path_kind) {
        const void* records = c.path_kind == 1 ? static_cast<const void*>(path.positions.data())
                                               : static_cast<const void*>(path.matrices.data());
        m = fx_spawn_emitter_ex(at, Vec4{0, 0, 0, 8}, d, 7, records, uint8_t(kPathCount), kPathInterval, t, t);
      } else {
        m = fx_spawn_emitter(at, d, 7, t);
      }
      ASSERT_TRUE(m) << c.name;
      fx_submit_emitter(m, 0);
      EXPECT_GE(draw_queued(), 1u) << c.name << " " << t;
      const GlImage image = end();
      int left = 0, right = 0;
      count_halves(image, &left, &right);
      EXPECT_GT(left + right, 0) << c.name << " " << t << ": nothing drawn";
      expect_golden(image, std::string("particle_golden_") + c.name + "_t" + std::to_string(int(t * 10)));
    }
  }
  expect_clean();
}

// Particles land where the view's projection puts their emitter: an
// emitter at camera +x and +y draws in the left and top of the picture, as
// every draw class does (the projection maps camera x to -x); neither the
// particle constants nor the shaders flip x again.
TEST_F(GlParticleGoldens, ParticlesLandWhereTheProjectionPutsTheirEmitter) {
  if (!dev) return;
  const EmitterDesc* d = fx_test_preset("ship_emitter_1");
  ASSERT_TRUE(d);
  bind_sprite(d);
  const Vec4 at{5.0f, 4.0f, 10.0f, 1.0f};
  const Mat44& vp = view.view_projection;
  const float w = vec4_dot3(vp.r[3], at) + vp.r[3].w;
  EXPECT_LT((vec4_dot3(vp.r[0], at) + vp.r[0].w) / w, 0.0f);  // clip x: the left
  EXPECT_GT((vec4_dot3(vp.r[1], at) + vp.r[1].w) / w, 0.0f);  // clip y: the top
  begin();
  fx_submit_emitter(fx_spawn_emitter(place(at.x, at.y, at.z), d, 3, 1.0), 0);
  EXPECT_EQ(draw_queued(), 1u);
  const GlImage image = end();
  int left = 0, right = 0, top = 0, bottom = 0;
  count_halves(image, &left, &right);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (lit(image, x, y)) (y < image.height / 2 ? top : bottom)++;
  EXPECT_GT(left, 4 * right) << left << " " << right;
  EXPECT_GT(top, 4 * bottom) << top << " " << bottom;
  expect_clean();
}

// An instance whose switch time falls inside its window draws as two
// records: the reduced key up to the switch, a split copy with the full key
// from it.
TEST_F(GlParticleGoldens, SplitInstance) {
  if (!dev) return;
  const EmitterDesc* d = nullptr;
  for (const FxPresetName& p : kFxPresetNames)
    if (p.record->draw_slot != p.record->draw_slot_reduced && p.record->draw_slot < kNoParticleShader &&
        p.record->max_life > 1.0f && p.record->instance_kind == 0) {
      d = p.record;
      break;
    }
  ASSERT_TRUE(d) << "no preset whose full and reduced keys differ";
  bind_sprite(d);
  begin();
  const double t = 1.5 + d->max_life;
  EmitterInstance* m = fx_spawn_emitter(fx_test_sideways(-6.0f, 0.0f, 10.0f), d, 5, t);
  ASSERT_TRUE(m);
  m->switch_time = t - 0.5 * d->max_life;
  fx_submit_emitter(m, 0);
  EXPECT_EQ(queued_of_kind(0), 1);
  EXPECT_EQ(queued_of_kind(kSplitCopyKind), 1);
  EXPECT_EQ(draw_queued(), 2u);
  expect_golden(end(), "particle_golden_split");
  expect_clean();
}

// A transform-path instance (kind 2): particles follow the recorded frames
// (short-lived, they sit at the newest ones).
TEST_F(GlParticleGoldens, TransformPathInstance) {
  if (!dev) return;
  const EmitterDesc* d = fx_test_preset("ship_emitter_2");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->instance_kind, 2u);
  bind_sprite(d);
  const PathRecords path = arc_path();
  const double t = 1.5;
  begin();
  EmitterInstance* m = fx_spawn_emitter_ex(place(0.0f, 0.0f, 8.0f), Vec4{0, 0, 0, 8}, d, 9, path.matrices.data(),
                                           uint8_t(kPathCount), kPathInterval, t, t);
  ASSERT_TRUE(m);
  fx_submit_emitter(m, 0);
  EXPECT_EQ(draw_queued(), 1u);
  expect_golden(end(), "particle_golden_transform_path");
  expect_clean();
}

// A batch of the core debris composite, given a point trail: three carriers
// flying out, their carrier emitters and one trail point per carrier.
TEST_F(GlParticleGoldens, BatchCarriersAndPointTrail) {
  if (!dev) return;
  const CompositeEffect* core = nullptr;
  for (const FxCompositeName& n : kFxCompositeNames)
    if (n.name && std::strcmp(n.name, "core_debris_burst") == 0) core = n.record;
  ASSERT_TRUE(core);
  const auto c = std::make_unique<CompositeEffect>(*core);
  const EmitterDesc* trail = fx_test_preset("ship_emitter_1");
  ASSERT_TRUE(trail);
  c->point_trails[0].start = 0.0f;
  c->point_trails[0].desc = *trail;
  c->point_trails[0].desc.instance_kind = 3;
  fx_compile_composite(c.get());
  ASSERT_LT(c->point_trails[0].desc.draw_slot_reduced, kNoParticleShader);
  bind_composite(*c);

  const Vec4 offsets[1] = {{0, 0, 0, 0}};
  const uint32_t keys[1] = {0};
  const BatchItemSet items{1, {0, 0, 0, 1}, offsets, keys};
  ParticleBatch batch;
  fx_init_batch(&items, 4, &batch, c.get(), 21);
  const float times[] = {0.15f, 0.3f, 0.45f};
  for (int i = 0; i < 3; ++i)
    fx_emit_batch_burst(&batch, fx_test_sideways(-8.0f + 5.0f * float(i), 2.0f - 2.0f * float(i), 14.0f), times[i],
                        times[i] - 1.0f / 60.0f, 31 + uint32_t(i));
  begin();
  fx_update_batch(&batch, g_gfx_layers);
  EXPECT_EQ(queued_of_kind(3), 1);  // the trail: one point per carrier
  EXPECT_GE(queued_of_kind(0), 3);  // the carriers' emitters
  draw_queued();
  expect_golden(end(), "particle_golden_batch");
  expect_clean();
}

// A lane item pair of lane 1 (fixed seed): the path emitter's glints where
// the item has come to on its way up the view, and the young puff of the
// step just ahead of it.
TEST_F(GlParticleGoldens, LaneItemPair) {
  if (!dev) return;
  fx_run_preset_list();
  fx_fill_lane_effect_bases();
  fx_build_lane_effect_sets();
  const LaneItemEmitterPair& pair = g_lane_item_pairs[1];
  ASSERT_LT(pair.first.draw_slot_reduced, kNoParticleShader);
  ASSERT_LT(pair.second.draw_slot_reduced, kNoParticleShader);
  bind_sprite(&pair.first);
  bind_sprite(&pair.second);
  begin();
  // The lane runs up the view from below its middle; the item is 8.8 along
  // it, just short of a step, whose puff is a tenth of a second old.
  Mat34 m = {};
  m.r[0] = Vec4{1, 0, 0, 0.0f};
  m.r[1] = Vec4{0, 0, 1, -6.0f};
  m.r[2] = Vec4{0, -1, 0, 6.0f};
  const float fade = fx_spawn_lane_item_emitters(21, m, g_gfx_layers, &pair, 8.8f, 3.0f, 1.0f);
  EXPECT_GT(fade, 0.0f);
  const uint32_t layer[1] = {kLaneEmitterLayer};
  uint32_t failed = 0;
  EXPECT_GT(gfx_draw_queued_records(fx_particle_class_index(), layer, 1, &failed), 1u);
  EXPECT_EQ(failed, 0u);
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  expect_golden(end(), "particle_golden_lane_item_pair");
  expect_clean();
}

}  // namespace particle_golden_test
