// The particle batch's item pass on the recording device: item meshes at
// their two poses, the material-layer routing around them, carrier lights
// and the item emitters along recorded paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "core/anim/model_instances.h"
#include "fx/effects/composite.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/batch.h"
#include "fx/particles/system.h"
#include "render/draw/records.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/particle.h"
#include "render/render_fixture.h"
#include "render/device/state_shadow.h"
#include "render/view/cameras.h"

namespace {

struct ItemSubmit {
  Mat34 world, previous;
  uint32_t key, flags, word;
  uint8_t routes[2];
  DrawLayer* layers;
};
std::vector<ItemSubmit> g_item_submits;
std::vector<Vec4> g_item_lights;
const uint8_t kFakeModel[4] = {};

const uint8_t* fake_model_for_key(uint32_t key) { return key ? kFakeModel + (key & 3) : nullptr; }
void record_item_submit(DrawLayer* layers, const uint8_t* model, const ModelInstanceRecord& record, uint32_t flags) {
  g_item_submits.push_back({record.world, record.previous_world, uint32_t(model - kFakeModel), flags, record.word,
                            {g_gfx_pass_state.other[0], g_gfx_pass_state.other[1]}, layers});
}
void record_item_light(const EffectLightArgs&, const EffectLight&, const Vec4& point, float time) {
  g_item_lights.push_back(Vec4{point.x, point.y, point.z, time});
}

struct BatchItems : RenderFixture {
  uint64_t keys[kParticlePairCount];
  CompositeEffect* c = nullptr;
  Vec4 offsets[3] = {{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}};  // the last sits on the centre
  uint32_t model_keys[3] = {1, 2, 3};
  BatchItemSet items{3, {0, 0, 0, 1}, offsets, model_keys};

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    for (uint64_t& k : keys) k = 0;
    gfx_set_particle_shader_keys(keys, kParticlePairCount);
    ASSERT_TRUE(fx_init_particle_system());
    mat34_identity(&g_game_camera.cur.transform);
    mat34_identity(&g_game_camera.prev.transform);
    const FxBatchItemSinks sinks{fake_model_for_key, record_item_submit, record_item_light};
    fx_set_batch_item_sinks(&sinks);
    g_item_submits.clear();
    g_item_lights.clear();
    c = static_cast<CompositeEffect*>(arena_alloc(sizeof(CompositeEffect), 16));
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    c->max_time = 10;
    c->gravity[0] = -8;
    c->life_min = c->life_max = 2;
    c->fade_out_start = 0.5f;
    c->cone_angle = 0;
    c->history_interval = 0.1f;
    c->item_emitter_scale = 1;
    for (TimedEmitter& t : c->item_emitters) {
      t.desc = item_desc(false);
      t.start = 100;  // never
    }
    c->item_emitter_last.desc = item_desc(false);
    c->item_emitter_last.start = 100;  // never
    fx_compile_composite(c);
    g_gfx_pass_state.other[0] = 40, g_gfx_pass_state.other[1] = 41;
  }
  void TearDown() override {
    fx_set_batch_item_sinks(nullptr);
    fx_release_particle_system();
    gfx_clear_draw_classes();
    gfx_set_particle_shader_keys(nullptr, 0);
    RenderFixture::TearDown();
  }
  // A path emitter that is drawn (instance kind 1), or an idle one.
  static EmitterDesc item_desc(bool path) {
    EmitterDesc d;
    fx_reset_emitter_desc(&d);
    d.emit_rate = path ? 10 : 0.001f;
    d.life.min = d.life.max = 0.5f;
    d.instance_kind = path ? 1 : 0;
    return d;
  }
  // Overwrites the composite's compiled ranges with a fixed life and speed,
  // and gives the item emitters slot 0 of the test keys.
  void fix_ranges(float speed) {
    c->life_scale = 0, c->speed_scale = 0, c->spin_scale = 0, c->spin_min = 0;
    c->speed_min = speed;
    for (TimedEmitter& t : c->item_emitters) t.desc.draw_slot = t.desc.draw_slot_reduced = 0;
  }
  static Mat34 at(float x_value, float y_value, float z_value) {
    Mat34 m;
    mat34_from_translation(&m, Vec4{x_value, y_value, z_value, 1});
    return m;
  }
  static Vec4 origin(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 0}; }
  uint32_t listed(uint32_t layer) const { return g_gfx_layers[layer].lists[fx_particle_class_index()].count; }
};

TEST_F(BatchItems, MeshesFlyFadeAndRouteTheirLayers) {
  fix_ranges(0);
  ParticleBatch b;
  fx_init_batch(&items, 2, &b, c, 1);
  // Item 1 masked out; the carrier at (5, 0, 0), 1.5 s old, 1.4 s the frame before.
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(5, 0, 0), 1.5f, 1.4f, 9, 0b101);
  fx_update_batch(&b, g_gfx_layers);
  ASSERT_EQ(g_item_submits.size(), 2u);
  // No speed, no spin: the offset under gravity, scaled by the fade.
  const ItemSubmit& s = g_item_submits[0];
  EXPECT_EQ(s.key, 1u);
  EXPECT_EQ(s.flags, kBatchItemSubmitFlags);
  EXPECT_EQ(s.routes[0], 2u);
  EXPECT_EQ(s.routes[1], 6u);
  EXPECT_NEAR(s.world.r[0].w, 6 - 8 * 1.5f * 1.5f, 1e-4f);
  EXPECT_NEAR(s.previous.r[0].w, 6 - 8 * 1.4f * 1.4f, 1e-4f);
  EXPECT_NEAR(s.world.r[0].x, (1 - 1.5f / 2) * 2, 1e-5f);  // fade after half the life
  EXPECT_NEAR(s.previous.r[0].x, (1 - 1.4f / 2) * 2, 1e-5f);
  EXPECT_EQ(g_item_submits[1].key, 3u);
  // The routing bytes are given back.
  EXPECT_EQ(g_gfx_pass_state.other[0], 40u);
  EXPECT_EQ(g_gfx_pass_state.other[1], 41u);
  EXPECT_TRUE(g_item_lights.empty());  // the composite has no light
}

TEST_F(BatchItems, MeshPosesFollowTheMainCameraNowAndAFrameAgo) {
  fix_ranges(0);
  c->gravity[0] = 0;
  ParticleBatch b;
  fx_init_batch(&items, 1, &b, c, 1);
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, -4), 0.5f, 0.5f, 9, 0b1);
  g_game_camera.cur.transform = at(1, 2, 3);
  g_game_camera.prev.transform = at(-6, 0, 0);  // the camera moved since the last frame
  DrawLayer* own = g_gfx_layers + 1;           // any table the caller passes goes through
  fx_update_batch(&b, own);
  ASSERT_EQ(g_item_submits.size(), 1u);
  const ItemSubmit& s = g_item_submits[0];
  EXPECT_EQ(s.layers, own);
  EXPECT_NEAR(s.world.r[0].w, 1 + 1, 1e-5f);
  EXPECT_NEAR(s.world.r[1].w, 2, 1e-5f);
  EXPECT_NEAR(s.world.r[2].w, 3 - 4, 1e-5f);
  EXPECT_NEAR(s.previous.r[0].w, -6 + 1, 1e-5f);
  EXPECT_NEAR(s.previous.r[1].w, 0, 1e-5f);
  EXPECT_NEAR(s.previous.r[2].w, -4, 1e-5f);
}

TEST_F(BatchItems, DirectionsConeOrUniformAndDeadItems) {
  fix_ranges(3);
  ParticleBatch b;
  fx_init_batch(&items, 4, &b, c, 1);
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, 0), 0.5f, 0.5f, 21, ~0u);
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, 0), 2.5f, 2.4f, 22, ~0u);  // every item dead
  c->fade_out_start = 1;  // never fades
  fx_compile_composite(c);
  fix_ranges(3);
  fx_update_batch(&b, g_gfx_layers);
  ASSERT_EQ(g_item_submits.size(), 3u);
  const float tau = 0.5f, fall = -8 * tau * tau;
  // Cone angle 0: straight out from the centre at the item's speed.
  EXPECT_NEAR(g_item_submits[0].world.r[0].w, 1 + fall + 3 * tau, 1e-4f);
  EXPECT_NEAR(g_item_submits[1].world.r[1].w, 2 + 3 * tau, 1e-4f);
  EXPECT_NEAR(g_item_submits[1].world.r[0].w, fall, 1e-4f);
  // On the centre: some unit direction, still at the item's speed.
  const Vec4 p = origin(g_item_submits[2].world);
  const float dx = p.x - fall, len = std::sqrt(dx * dx + p.y * p.y + p.z * p.z);
  EXPECT_NEAR(len, 3 * tau, 1e-4f);
  EXPECT_NEAR(g_item_submits[2].world.r[0].x * g_item_submits[2].world.r[0].x +
                  g_item_submits[2].world.r[1].x * g_item_submits[2].world.r[1].x +
                  g_item_submits[2].world.r[2].x * g_item_submits[2].world.r[2].x,
              1.0f, 1e-4f);  // unfaded
}

TEST_F(BatchItems, SmallOrFadedMeshesAndMissingModelsAreNotDrawn) {
  fix_ranges(0);
  uint32_t keys[3] = {0, 2, 3};  // no model for the first key
  BatchItemSet set{3, {0, 0, 0, 1}, offsets, keys};
  ParticleBatch b;
  fx_init_batch(&set, 4, &b, c, 1);
  Mat34 tiny = at(0, 0, 0);
  for (Vec4& r : tiny.r) r = Vec4{r.x * 0.05f, r.y * 0.05f, r.z * 0.05f, 0};
  fx_emit_into_batch(tiny, Vec4{}, &b, at(0, 0, 0), 0.1f, 0.1f, 1, ~0u);              // too small on screen
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, 0), 1.99f, 1.98f, 2, ~0u);     // nearly faded
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, 0), 0.1f, 0.1f, 3, ~0u);       // drawn: items 1 and 2
  fx_update_batch(&b, g_gfx_layers);
  ASSERT_EQ(g_item_submits.size(), 2u);
  EXPECT_EQ(g_item_submits[0].key, 2u);
}

TEST_F(BatchItems, LightsFollowEachCarrier) {
  c->light.light_length = 0.75f;
  c->light.peak_radius = 7.5f;
  c->light.peak_position = 0.0625f;
  fx_compile_composite(c);
  ParticleBatch b;
  fx_init_batch(nullptr, 4, &b, c, 1);
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(1, 2, 3), 0.25f, 0.2f, 1, ~0u);
  fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(4, 5, 6), 11, 10.9f, 2, ~0u);  // past max_time
  fx_update_batch(&b, g_gfx_layers);
  ASSERT_EQ(g_item_lights.size(), 1u);
  EXPECT_FLOAT_EQ(g_item_lights[0].y, 2);
  EXPECT_FLOAT_EQ(g_item_lights[0].w, 0.25f);
}

TEST_F(BatchItems, TrailsRecordTheNewestPathPositions) {
  fix_ranges(0);
  for (int e : {0, 1}) {
    c->item_emitters[e].desc = item_desc(true);
    c->item_emitters[e].start = 0;
    c->item_emitters[e].end = 5;
  }
  c->trail_chance = 1;
  struct Case {
    float history_interval, life, time;
    uint32_t expect_records;  // 0: no trail
  } cases[] = {
      {0.1f, 0.5f, 1.0f, 6},      // T1 = 1.0, T0 = 0.5
      {0.1f, 0.5f, 0.25f, 3},     // T0 held at 0
      {0.0f, 0.5f, 1.0f, 0},      // no history
      {1e-3f, 0.5f, 1.0f, 0},     // below the smallest interval: no history
      {1.0f / 200, 5.0f, 1.9f, kMaxItemTrailRecords},  // more than a path draws
      {0.1f, 0.5f, 0.05f, 0},     // one record only
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time);
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    c->history_interval = k.history_interval;
    for (TimedEmitter& t : c->item_emitters) t.desc.max_life = t.desc.life.max = k.life;
    c->item_emitter_last.desc.max_life = k.life;
    fx_compile_composite(c);
    fix_ranges(0);
    ASSERT_FLOAT_EQ(c->history_span, k.life);
    ParticleBatch b;
    fx_init_batch(&items, 2, &b, c, 1);
    fx_emit_into_batch(at(0, 0, 0), Vec4{}, &b, at(0, 0, 0), k.time, k.time, 4, 0b1);
    fx_update_batch(&b, g_gfx_layers);
    if (!k.expect_records) {
      EXPECT_EQ(listed(7) + listed(13), 0u);
      continue;
    }
    ASSERT_EQ(listed(7), 1u);   // item emitter 0
    ASSERT_EQ(listed(13), 1u);  // item emitter 1
    const auto* m = reinterpret_cast<const EmitterInstance*>(g_gfx_layers[7].lists[fx_particle_class_index()].first);
    EXPECT_EQ(m->path_count, k.expect_records);
    // The newest record is the item's position at T1.
    const auto* rec = static_cast<const Vec4*>(m->path_records);
    const double t1 = m->path_newest;
    EXPECT_NEAR(rec[m->path_count - 1].x, 1 - 8 * t1 * t1, 1e-3);
    EXPECT_LE(t1, k.time);
  }
}

}  // namespace
