// The particle system's uploads: the path records, the batch update's
// layers, the fog term and the intensity.
#include "fx/particles/system.h"

#include <gtest/gtest.h>

#include "fx/effects/composite.h"
#include "fx/particles/batch.h"
#include "fx/particles_fixture.h"

namespace {

// The register-57 upload of a path instance: first register, count.
struct PathUpload {
  uint32_t count = 0;
  float first[4] = {};
  float args[4] = {};
};

struct ParticlePaths : Particles {
  PathUpload path_upload() const {
    PathUpload u;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
      const GpuCall& c = calls[i];
      if (c.op != GPU_OP_SET_VS_CONSTANTS) continue;
      if (c.a[0] == 57) {
        u.count = c.a[1];
        std::memcpy(u.first, &c.a[2], 16);
      }
      if (c.a[0] == 56) std::memcpy(u.args, &c.a[2], 16);
    }
    return u;
  }
};

TEST_F(ParticlePaths, RecordsLivingParticlesNeedWithinTheRegisterFile) {
  g_keys[5] = 1u << 8;  // a position path on point sprites
  std::vector<Vec4> records(300);
  for (size_t i = 0; i < records.size(); ++i) records[i] = Vec4{float(i), 0, 0, 1};
  struct Case {
    uint8_t count;
    float interval;
    double time, newest;
    uint32_t sent;
    float first_x;
  } cases[] = {
      {1, 0.1f, 0.5, 0.5, 1, 0},        // one record: N = 0, X = Y = 0
      {200, 0.0078125f, 5.0, 5.0, 129, 71},  // a life of 1 s needs the newest 129
      {255, 0.001f, 5.0, 5.0, 132, 123},  // more than the registers hold: the newest 132
  };
  for (const Case& c : cases) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gpu_rec_clear_log(dev());
    EmitterDesc d = make_desc(10.0f, 1.0f, 5);
    d.instance_kind = 1;
    EmitterInstance* m = fx_spawn_emitter_ex(identity(), Vec4{0, 0, 0, 0}, &d, 3, records.data(), c.count,
                                             c.interval, c.time, c.newest);
    ASSERT_TRUE(m);
    fx_submit_emitter(m, 0);
    ASSERT_EQ(draw_layer(), 1);
    const PathUpload u = path_upload();
    EXPECT_EQ(u.count, c.sent) << int(c.count);
    EXPECT_FLOAT_EQ(u.first[0], c.first_x) << int(c.count);
    EXPECT_LE(57 + u.count, kParticleNoiseRegister);
    EXPECT_FLOAT_EQ(u.args[2], float(c.sent - 1)) << "the shader reads no record past the last one sent";
  }
  // No records: the origin and a zero position.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  gpu_rec_clear_log(dev());
  EmitterDesc d = make_desc(10.0f, 1.0f, 5);
  d.instance_kind = 1;
  fx_submit_emitter(fx_spawn_emitter_ex(identity(), Vec4{0, 0, 0, 0}, &d, 3, nullptr, 0, 0.1f, 2.0, 2.0), 0);
  draw_layer();
  const PathUpload u = path_upload();
  EXPECT_EQ(u.count, 1u);
  EXPECT_EQ(u.args[0], 0.0f);
  EXPECT_EQ(u.args[1], 0.0f);
}

}  // namespace

namespace {

TEST_F(Particles, BatchUpdateQueuesIntoLayers7To13OfTheSetGiven) {
  auto* c = static_cast<CompositeEffect*>(arena_alloc(sizeof(CompositeEffect), 16));
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->max_time = 10;
  c->carrier_emitters[0].desc = make_desc(10, 1, kSlotSprites);
  c->carrier_emitters[0].end = c->carrier_emitters[0].span = 2;
  c->carrier_emitters[1].desc = make_desc(10, 1, kSlotSprites);
  c->carrier_emitters[1].start = 5;  // not yet
  c->carrier_emitters[2].desc = make_desc(10, 1, kSlotSprites);
  c->carrier_emitters[2].start = 0.5f;
  c->carrier_emitters[2].end = c->carrier_emitters[2].span = 2;
  c->point_trails[0].desc = make_desc(10, 4, kSlotPoints);
  c->point_trails[0].desc.instance_kind = 3;
  c->point_trails[1].desc = make_desc(10, 4, kSlotPoints);
  c->point_trails[1].desc.instance_kind = 3;
  ParticleBatch b;
  fx_init_batch(nullptr, 4, &b, c, 3);
  const Mat34 id = identity();
  fx_emit_batch_burst(&b, id, 1.0f, 0.9f, 11);
  fx_emit_batch_burst(&b, id, 20.0f, 19.9f, 12);  // past max_time: skipped
  // A pass's own layer table: the frame's stays empty.
  FrameViewBlock* own = static_cast<FrameViewBlock*>(arena_alloc(sizeof(FrameViewBlock), alignof(FrameViewBlock)));
  ASSERT_NE(own, nullptr);
  gfx_init_frame_layers(own);
  fx_update_batch(&b, own->layers);
  const uint32_t cls = uint32_t(fx_particle_class_index());
  for (uint32_t l = 0; l < kDrawLayers; ++l) EXPECT_EQ(g_gfx_layers[l].lists[cls].count, 0u) << "frame layer " << l;
  EXPECT_EQ(own->layers[7].lists[cls].count, 2u);   // carrier emitters 0 and 2
  EXPECT_EQ(own->layers[13].lists[cls].count, 1u);  // point trail 0 (emitter 1 not started)
  ASSERT_EQ(own->layers[10].lists[cls].count, 1u);  // point trail 1
  const auto* trail = reinterpret_cast<const EmitterInstance*>(own->layers[10].lists[cls].first);
  EXPECT_EQ(trail->points.vertex_count, 1u);
  // No layer table: nothing queued anywhere.
  fx_update_batch(&b, nullptr);
  EXPECT_EQ(own->layers[7].lists[cls].count, 2u);
}

}  // namespace

namespace {

TEST_F(Particles, FogTermFollowsTheViewDirectionStretch) {
  g_keys[6] = 1ull << 59;
  // The scene's lighting set is shared with the tests that run after this
  // one in the same process: put it back as it was.
  const auto saved_set = g_gfx_scene.sets[0];
  const auto saved_lighting = g_gfx_scene.lighting_set;
  g_gfx_scene.lighting_set = 0;
  g_gfx_scene.sets[0].scale_a = 2;
  g_gfx_scene.sets[0].scale_b = 3;
  g_gfx_scene.sets[0].fog_terms[0] = 4;
  g_gfx_scene.sets[0].fog_terms[1] = 5;
  struct Case {
    uint8_t flags;
    float scale;  // along z, the view direction
    float want[4];
  } cases[] = {{0, 1, {0, 1, 0, 0}}, {kEmitDistanceFog, 1, {2, 3, 4, 5}}, {kEmitDistanceFog, 3, {6, 3, 12, 5}}};
  for (const Case& c : cases) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gpu_rec_clear_log(dev());
    EmitterDesc d = make_desc(10, 1, 6);
    d.flags = c.flags;
    Mat34 m = identity();
    m.r[2] = Vec4{0, 0, c.scale, 10};
    fx_submit_emitter(fx_spawn_emitter(m, &d, 1, 2.0), 0);
    ASSERT_EQ(draw_layer(), 1);
    const float* fog = gpu_rec_vs_constant(dev(), 26);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(fog[i], c.want[i]) << int(c.flags) << " " << i;
  }
  g_gfx_scene.sets[0] = saved_set;
  g_gfx_scene.lighting_set = saved_lighting;
}

}  // namespace

namespace {

// An instance's intensity scales only the alpha lane of its colour (the
// offset and the span over life alike); 1 sends the descriptor's own values.
TEST_F(Particles, IntensityScalesTheColoursAlpha) {
  g_keys[6] = 2ull << 50;  // colour between two ends over life
  struct Case {
    float intensity;
  } cases[] = {{1.0f}, {0.5f}, {0.0f}, {1.5f}};
  for (const Case& c : cases) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    gpu_rec_clear_log(dev());
    EmitterDesc d = make_desc(10.0f, 1.0f, 6);
    const float offset[4] = {0.1f, 0.2f, 0.3f, 0.8f}, span[4] = {0.5f, 0.4f, 0.3f, -0.4f};
    std::memcpy(d.attr_offset + 12, offset, sizeof offset);
    std::memcpy(d.attr_scale + 12, span, sizeof span);
    EmitterInstance* m = fx_spawn_emitter(identity(), &d, 3, 2.5);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->intensity, 1.0f) << "spawned at full intensity";
    m->intensity = c.intensity;
    fx_submit_emitter(m, 0);
    ASSERT_EQ(draw_layer(), 1);
    const float* reg45 = gpu_rec_vs_constant(dev(), 45);
    const float* reg46 = gpu_rec_vs_constant(dev(), 46);
    ASSERT_TRUE(reg45 && reg46);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(reg45[i], offset[i]) << c.intensity;
      EXPECT_EQ(reg46[i], span[i]) << c.intensity;
    }
    EXPECT_FLOAT_EQ(reg45[3], offset[3] * c.intensity);
    EXPECT_FLOAT_EQ(reg46[3], span[3] * c.intensity);
  }
}

}  // namespace
