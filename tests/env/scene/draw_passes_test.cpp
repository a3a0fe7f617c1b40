// The environment draw class on the recording device: registration, submit
// and queueing, the passes' one-lock limits, the shared state of a run, the
// two draws' constants, the glint crosses and the cull planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/math/mat44.h"
#include "env/scene/draw.h"
#include "env/env_test_geometry.h"
#include "render/draw/commands.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/layer_passes.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

struct EnvPasses : RenderFixture {
  ViewRecord view = {};
  DrawLayer layer = {};
  FrameRegions saved_regions = {};

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    tex_table_init(kTexFirstDynamicId);
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    gfx_clear_draw_classes();
    env_forget_draw_type();
    saved_regions = g_gfx_frame_regions;
    // Items refer to their records inside the engine's memory block.
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    env_set_slot_geometry(kEnvSlotCloudBands, env_test_pass_geometry());
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    for (uint32_t s = 0; s < kEnvDrawSlots; ++s) env_set_slot_geometry(s, nullptr);
    env_forget_draw_type();
    gfx_clear_draw_classes();
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }

  static Vec4 sphere() { return Vec4{0, 0, 10, 5}; }

  // Queues each geometry once on the test layer and draws the layer's items
  // the way the renderer's dispatch does: submit, then one routine call per
  // run of equal slots.
  int draw(std::initializer_list<EnvTestGeometry*> geometries) {
    if (!env_register_draw_type_once()) return -1;
    for (EnvTestGeometry* g : geometries)
      if (!env_queue_draw_command(&layer, 127, sphere(), &g->header)) return -1;
    std::vector<DrawItem> items;
    for (DrawRecord* r = layer.lists[g_env_draw_type.record.index].first; r; r = r->next) {
      DrawItem it = {};
      it.set_record(r);
      items.push_back(it);
    }
    DrawClassRecord* cls = &g_env_draw_type.record;
    cls->submit(cls, items.data(), uint32_t(items.size()));
    int draws = 0;
    for (size_t i = 0; i < items.size();) {
      size_t j = i;
      while (j < items.size() && items[j].key.slot() == items[i].key.slot()) ++j;
      draws += cls->routines[items[i].key.slot()](cls, items[i].key.slot(), &items[i], uint32_t(j - i));
      i = j;
    }
    return draws;
  }

  struct Lock {
    uint32_t offset, size, flags;
  };
  static std::vector<Lock> vertex_locks() {
    std::vector<Lock> out;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i)
      if (calls[i].op == GPU_OP_LOCK_VERTEX_BUFFER) out.push_back({calls[i].a[1], calls[i].a[2], calls[i].a[3]});
    return out;
  }
  struct Draw {
    uint32_t type, primitives, stream_offset, stride, texture;
  };
  static std::vector<Draw> draws_logged() {
    std::vector<Draw> out;
    uint32_t offset = 0, stride = 0, texture = 0;
    const GpuCall* calls = gpu_rec_calls(dev());
    for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
      const GpuCall& c = calls[i];
      if (c.op == GPU_OP_SET_STREAM_SOURCE) offset = c.a[2], stride = c.a[3];
      if (c.op == GPU_OP_SET_TEXTURE && c.a[0] == 0) texture = c.a[1];
      if (c.op == GPU_OP_DRAW) out.push_back({c.a[0], c.a[2], offset, stride, texture});
    }
    return out;
  }
};

TEST_F(EnvPasses, RegistersOnceWithThreeSlotsAndBothDeclarations) {
  EXPECT_EQ(g_env_draw_type.record.index, 0xFF);
  ASSERT_TRUE(env_register_draw_type_once());
  const uint8_t index = g_env_draw_type.record.index;
  EXPECT_EQ(g_gfx_draw_classes[index], &g_env_draw_type.record);
  EXPECT_EQ(g_env_draw_type.record.slot_count, 3);
  EXPECT_EQ(g_env_draw_type.record.routines[kEnvSlotField], env_draw_field_slot);
  EXPECT_EQ(g_env_draw_type.record.routines[kEnvSlotCloudBands], env_draw_point_clouds);
  EXPECT_EQ(g_env_draw_type.record.routines[kEnvSlotEmitterBands], env_draw_particles);
  // A second registrar finds it done.
  const uint8_t count = g_gfx_draw_class_count;
  EXPECT_TRUE(env_register_draw_type_once());
  EXPECT_EQ(g_gfx_draw_class_count, count);
  EXPECT_EQ(g_env_draw_type.record.index, index);
  // The renderer started again: the registry is empty, nothing is queued on
  // a stale index, and the next registrar registers it anew.
  gfx_clear_draw_classes();
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  EXPECT_EQ(env_queue_draw_command(&layer, 127, sphere(), &g.header), nullptr);
  EXPECT_TRUE(env_register_draw_type_once());
  EXPECT_EQ(g_gfx_draw_classes[g_env_draw_type.record.index], &g_env_draw_type.record);
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  GpuVertexDecl* points = gfx_decl_slot_for_pair(&pack->pairs[kEnvPointPair], kEnvPointFormat);
  GpuVertexDecl* glints = gfx_decl_slot_for_pair(&pack->pairs[kEnvGlintPair], kEnvGlintFormat);
  EXPECT_TRUE(points && *points);
  EXPECT_TRUE(glints && *glints);
  // The material words name those pairs and formats in the ProShade pack.
  EXPECT_EQ(gfx_words_pair({kEnvPointStateLow, kEnvPointStateHigh}), kEnvPointPair);
  EXPECT_EQ(gfx_words_format({kEnvPointStateLow, kEnvPointStateHigh}), uint32_t(kEnvPointFormat));
  EXPECT_EQ(gfx_words_pair({kEnvGlintStateLow, kEnvGlintStateHigh}), kEnvGlintPair);
  EXPECT_EQ(gfx_words_format({kEnvGlintStateLow, kEnvGlintStateHigh}), uint32_t(kEnvGlintFormat));
  EXPECT_EQ(gfx_words_pack({kEnvPointStateLow, kEnvPointStateHigh}), kProShadePackSlot);
  EXPECT_EQ(gfx_words_texture_a({kEnvGlintStateLow, kEnvGlintStateHigh}), 213u);
}

TEST_F(EnvPasses, KindsPrepareTheirOwnPairs) {
  EXPECT_TRUE(env_prepare_proshade_decl(10, 10));
  ShaderPackRecord* pack = gfx_shader_pack(kProShadePackSlot);
  GpuVertexDecl* decl = gfx_decl_slot_ptr(&pack->pairs[10], 10);
  EXPECT_TRUE(decl && *decl);
  EXPECT_FALSE(env_prepare_proshade_decl(kProShadePairCount, 10));
}

TEST_F(EnvPasses, FullRegistryLeavesTheClassUnregistered) {
  static DrawClassRecord fillers[kDrawClassCapacity];
  for (DrawClassRecord& f : fillers) {
    f = DrawClassRecord{};
    if (!gfx_register_draw_class(&f)) break;
  }
  EXPECT_FALSE(env_register_draw_type_once());
  EXPECT_EQ(g_env_draw_type.record.index, 0xFF);
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  EXPECT_EQ(env_queue_draw_command(&layer, 127, sphere(), &g.header), nullptr);
}

TEST_F(EnvPasses, QueuedCommandsAndTheirItems) {
  EnvTestGeometry a, b, c;
  env_test_geometry_init(&a, kEnvSlotEmitterBands);
  env_test_geometry_init(&b, kEnvSlotField);
  env_test_geometry_init(&c, kEnvSlotCloudBands);
  // Not registered yet: nothing queued.
  EXPECT_EQ(env_queue_draw_command(&layer, 127, sphere(), &a.header), nullptr);
  ASSERT_TRUE(env_register_draw_type_once());
  EXPECT_EQ(env_queue_draw_command(nullptr, 127, sphere(), &a.header), nullptr);
  EnvDrawCommand* ca = env_queue_draw_command(&layer, 127, sphere(), &a.header);
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(ca->record.header.flags, GFX_RECORD_MESH_COMMAND);
  EXPECT_EQ(ca->record.header.order, 127);
  EXPECT_EQ(ca->record.header.depth, 16);
  EXPECT_EQ(ca->record.box.r[0].x, 1e30f);
  EXPECT_EQ(ca->record.box.r[1].y, 1e30f);
  EXPECT_EQ(ca->record.box.r[2].z, 1e30f);
  EXPECT_EQ(ca->record.box.r[0].w, 0.0f);
  EXPECT_EQ(ca->data, &a.header);
  ASSERT_NE(env_queue_draw_command(&layer, 127, sphere(), &b.header), nullptr);
  ASSERT_NE(env_queue_draw_command(&layer, 127, sphere(), &c.header), nullptr);
  const DrawRecordList& list = layer.lists[g_env_draw_type.record.index];
  ASSERT_EQ(list.count, 3u);
  DrawItem items[3] = {};
  DrawRecord* r = list.first;
  for (DrawItem& it : items) {
    it.set_record(r);
    it.key = DrawSortKey::make(127, g_env_draw_type.record.index);
    it.secondary = 99;
    it.class_words[0] = it.class_words[1] = -1;
    r = r->next;
  }
  EXPECT_EQ(env_submit_draw_items(&g_env_draw_type.record, items, 3), 3u);
  const uint32_t slots[3] = {kEnvSlotEmitterBands, kEnvSlotField, kEnvSlotCloudBands};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].key.slot(), slots[i]) << i;
    EXPECT_EQ(items[i].key.class_index(), g_env_draw_type.record.index) << i;
    EXPECT_EQ(items[i].secondary, i) << i;
    EXPECT_EQ(items[i].class_key(), 0) << i;
  }
}

// Each point pass is cut to what one 4 MiB lock holds; a pass that would
// run past the buffer's end starts it again after a discard.
TEST_F(EnvPasses, PointPassesKeepToOneLock) {
  struct Case {
    const char* name;
    uint32_t total;
    uint32_t cursor;  // bytes already taken this frame
    uint32_t drawn;
    uint32_t offset;
    bool discard;
  } cases[] = {
      {"a small pass", 100, 0, 100, 0, false},
      {"after earlier geometry", 100, 1002, 100, 1004, false},
      {"exactly one lock", kEnvPointsPerLock, 0, kEnvPointsPerLock, 0, false},
      {"more than a lock", kEnvPointsPerLock + 5000, 0, kEnvPointsPerLock, 0, false},
      {"past the buffer's end", 1000, kDynamicVertexBytes - 10000, 1000, 0, true},
      {"to the buffer's end", 500, kDynamicVertexBytes - 10000, 500, kDynamicVertexBytes - 10000, false},
  };
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  ASSERT_TRUE(env_register_draw_type_once());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gfx_discard_dynamic_buffers();
    if (c.cursor) gfx_alloc_vertices(c.cursor);
    layer = DrawLayer{};
    g.totals[0] = g.totals[1] = g.totals[2] = g.totals[3] = 0;
    g.totals[2] = c.total;
    gpu_rec_clear_log(dev());
    EXPECT_EQ(draw({&g}), 1);
    EXPECT_EQ(g.written[2], c.drawn);
    const std::vector<Lock> locks = vertex_locks();
    ASSERT_EQ(locks.size(), c.discard ? 2u : 1u);
    if (c.discard) {
      EXPECT_EQ(locks[0].offset, 0u);
      EXPECT_EQ(locks[0].size, kDynamicVertexBytes);
      EXPECT_EQ(locks[0].flags, uint32_t(GPU_LOCK_DISCARD));
    }
    const Lock& l = locks.back();
    EXPECT_EQ(l.offset, c.offset);
    EXPECT_EQ(l.size, c.drawn * kEnvPointVertexBytes);
    EXPECT_EQ(l.flags, uint32_t(GPU_LOCK_NOOVERWRITE));
    EXPECT_LE(l.size, kEnvLockBytes);
    const std::vector<Draw> d = draws_logged();
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].type, uint32_t(GPU_PT_POINTLIST));
    EXPECT_EQ(d[0].primitives, c.drawn);
    EXPECT_EQ(d[0].stream_offset, c.offset);
    EXPECT_EQ(d[0].stride, kEnvPointVertexBytes);
  }
}

TEST_F(EnvPasses, FourPassesWithTheirTexturesThenGlints) {
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  g.totals[0] = 10, g.totals[1] = 0, g.totals[2] = 30, g.totals[3] = 40;
  g.glints = 5;
  // Textures 286-289 as their own ids, so that the bound texture names its pass.
  GpuTexture textures[4] = {};
  TextureObject objects[4];
  TextureRef refs[4];
  for (int p = 0; p < 4; ++p) {
    ASSERT_EQ(gpu_create_texture(dev(), 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &textures[p]), GPU_OK);
    objects[p] = TextureObject{{}, textures[p], kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    refs[p] = TextureRef{};
    refs[p].object = &objects[p];
    refs[p].sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(kEnvPassTextures[p], &refs[p], 0);
  }
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&g}), 4);
  const std::vector<Draw> d = draws_logged();
  ASSERT_EQ(d.size(), 4u);
  const uint32_t expect_points[3] = {10, 30, 40};
  const int expect_pass[3] = {0, 2, 3};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(d[i].type, uint32_t(GPU_PT_POINTLIST)) << i;
    EXPECT_EQ(d[i].primitives, expect_points[i]) << i;
    EXPECT_EQ(d[i].texture, textures[expect_pass[i]].id) << i;
  }
  // Five crosses of four triangles, 20-byte vertices.
  EXPECT_EQ(d[3].type, uint32_t(GPU_PT_TRIANGLELIST));
  EXPECT_EQ(d[3].primitives, 20u);
  EXPECT_EQ(d[3].stride, 20u);
  // Point sprites only around the point draws.
  EXPECT_EQ(gpu_rec_render_state(dev(), GPU_RS_POINTSPRITEENABLE), 0u);
  EXPECT_EQ(gpu_rec_count_render_state(dev(), GPU_RS_POINTSPRITEENABLE), 6u);
  gfx_unbind_all_textures();
  for (uint16_t id : kEnvPassTextures) tex_clear_slot_key(id);
  for (GpuTexture t : textures) gpu_release_texture(dev(), t);
}

// The glint pass takes as many crosses as the free space of one chunk holds.
TEST_F(EnvPasses, GlintPassKeepsToOneChunk) {
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  g.glints = 20000;
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&g}), 1);
  const std::vector<Draw> d = draws_logged();
  ASSERT_EQ(d.size(), 1u);
  const uint32_t most = kVertexChunkLimit / kEnvGlintBytes;
  EXPECT_EQ(d[0].primitives, most * 4);
  const std::vector<Lock> locks = vertex_locks();
  ASSERT_FALSE(locks.empty());
  EXPECT_EQ(locks.back().size, most * kEnvGlintBytes);
  // The cursor moved past the crosses.
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, locks.back().offset + most * kEnvGlintBytes);
}

// Points too small on screen for a cross take no room and draw nothing.
TEST_F(EnvPasses, GlintsTooSmallForACrossLockAndDrawNothing) {
  EnvTestGeometry g;
  env_test_geometry_init(&g, kEnvSlotCloudBands);
  g.glints = 10;
  g.glint_size = 0.001f;
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&g}), 0);
  EXPECT_TRUE(draws_logged().empty());
  EXPECT_TRUE(vertex_locks().empty());
}

// A run of commands applies the point states once: more commands of the
// same material add draws but no render-state changes.
TEST_F(EnvPasses, ARunSharesOneStateApplication) {
  EnvTestGeometry a, b, c;
  for (EnvTestGeometry* g : {&a, &b, &c}) {
    env_test_geometry_init(g, kEnvSlotCloudBands);
    g->totals[0] = 8;
  }
  // Runs of one and of three commands from the same device state.
  EXPECT_EQ(draw({&a}), 1);
  layer = DrawLayer{};
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&a}), 1);
  const size_t one = gpu_rec_count(dev(), GPU_OP_SET_RENDER_STATE) - 2;  // without the sprite switch
  EXPECT_GT(one, 0u);
  layer = DrawLayer{};
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&a, &b, &c}), 3);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_RENDER_STATE) - 6, one);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 3u);
}

TEST_F(EnvPasses, SlotsWithoutGeometryOrMaterialDrawNothing) {
  EnvTestGeometry a, b;
  env_test_geometry_init(&a, kEnvSlotField);  // no geometry installed
  env_test_geometry_init(&b, kEnvSlotCloudBands);
  b.header.material = nullptr;
  a.totals[0] = b.totals[0] = 5;
  gpu_rec_clear_log(dev());
  EXPECT_EQ(draw({&a, &b}), 0);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_DRAW), 0u);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_LOCK_VERTEX_BUFFER), 0u);
}

TEST_F(EnvPasses, PointSpriteConstants) {
  ASSERT_TRUE(env_register_draw_type_once());
  Mat34 world;
  mat34_identity(&world);
  world.r[0].w = 3.0f;
  EnvDrawCache cache{};
  const DynamicRange r = gfx_alloc_vertices(4 * kEnvPointVertexBytes);
  ASSERT_TRUE(env_draw_point_sprites(4, r.offset, &cache, kEnvPointStateLow, kEnvPointStateHigh | 286, world, 0.5f));
  Mat44 clip;
  mat44_mul_mat34(view.view_projection, world, &clip);
  for (int row = 0; row < 4; ++row) {
    const float* c = gpu_rec_vs_constant(dev(), uint32_t(row));
    EXPECT_EQ(std::memcmp(c, &clip.r[row], 16), 0) << row;
  }
  // 2 x 600 pixels x the vertical scale x 0.5 / a box 2 high.
  const float* size = gpu_rec_vs_constant(dev(), 32);
  EXPECT_FLOAT_EQ(size[2], 2.0f * 600.0f * view.projection.r[1].y * 0.5f / 2.0f);
  EXPECT_EQ(size[0], 0.0f);
  EXPECT_EQ(size[3], 0.0f);
  EXPECT_EQ(cache.low, kEnvPointStateLow);
  EXPECT_EQ(cache.pair, &gfx_shader_pack(kProShadePackSlot)->pairs[kEnvPointPair]);
  // The triangles switch pair and declaration and keep the stream stride.
  ASSERT_TRUE(env_draw_triangles(12, r.offset, &cache, kEnvGlintStateLow, kEnvGlintStateHigh, world));
  EXPECT_EQ(cache.pair, &gfx_shader_pack(kProShadePackSlot)->pairs[kEnvGlintPair]);
  EXPECT_EQ(gpu_rec_vertex_shader(dev()), gfx_shader_pack(kProShadePackSlot)->pairs[kEnvGlintPair].vertex_shader);
  // Fewer than three vertices draw nothing; no view draws nothing.
  EXPECT_FALSE(env_draw_triangles(2, r.offset, &cache, kEnvGlintStateLow, kEnvGlintStateHigh, world));
  gfx_reset_view_stack(nullptr);
  EXPECT_FALSE(env_draw_point_sprites(4, r.offset, &cache, kEnvPointStateLow, kEnvPointStateHigh, world, 1.0f));
}

// ---- Glint crosses ---------------------------------------------------------------

TEST(EnvGlints, CrossesGrowWithTheirSizeOnScreen) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
  // The arm's half length: Y X min(e, 1) with Y = (256/31 X / g - 1/31) 32
  // and e = 5 Y - 4.
  const auto arm = [](float x_value, float gain) {
    const float y = (256.0f / 31.0f * x_value / gain - 1.0f / 31.0f) * 32.0f;
    return y * x_value * std::min(5.0f * y - 4.0f, 1.0f);
  };
  struct Case {
    const char* name;
    float depth, size;
    bool drawn;
  } cases[] = {
      {"large on screen", 10.0f, 0.4f, true},   // Y = 9.538, e >= 1
      {"just visible", 10.0f, 0.073f, true},    // Y = 0.897, e = 0.484: the arm fades in
      {"too small", 10.0f, 0.06f, false},       // Y = 0.553, e < 0
      {"behind the eye", -10.0f, 0.4f, false},
      {"at the eye", 0.0f, 0.4f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const EnvGlintPoint p = {0.0f, 0.0f, c.depth, c.size, 0xFF80FF02u};
    EnvGlintVertex v[12];
    const uint32_t n = env_build_glint_quads(v, &p, 1, view);
    ASSERT_EQ(n, c.drawn ? 12u : 0u);
    if (!c.drawn) continue;
    // Colour: channels halved and lifted by 65 (0xFF81C042), alpha full, in
    // vertex byte order.
    for (const EnvGlintVertex& q : v) EXPECT_EQ(q.colour, 0xFF42C081u);
    // Two quads as (q1 q2 q3) (q3 q4 q1) with the corner coordinates.
    const uint16_t u[6] = {0, 0x7FFF, 0x7FFF, 0x7FFF, 0, 0}, w[6] = {0, 0, 0x7FFF, 0x7FFF, 0x7FFF, 0};
    for (int k = 0; k < 12; ++k) {
      EXPECT_EQ(v[k].u, u[k % 6]) << k;
      EXPECT_EQ(v[k].v, w[k % 6]) << k;
      EXPECT_FLOAT_EQ(v[k].z, c.depth) << k;  // the cross lies across the view axis
    }
    // Quad one's q1 -> q2 runs along the turned up axis, 2 x the arm; its
    // q2 -> q3 across it, 2 x 0.09375 x the size.
    const float along = std::hypot(v[1].x - v[0].x, v[1].y - v[0].y);
    const float across = std::hypot(v[2].x - v[1].x, v[2].y - v[1].y);
    EXPECT_NEAR(along, 2.0f * arm(c.size, c.depth), 1e-4f);
    EXPECT_NEAR(across, 2.0f * 0.09375f * c.size, 1e-6f);
    // The arm is tilted by 20 degrees from the up axis.
    EXPECT_NEAR(std::atan2(-(v[1].x - v[0].x), v[1].y - v[0].y), 0.34906584f, 1e-5f);
  }
}

// ---- Cull planes -------------------------------------------------------------------

TEST(EnvCullPlanes, PlanesTakenIntoABandsSpace) {
  // Planes x < 1 (outer side x > 1), y > -2, z < 5 and 2z < 4 (unnormalised).
  PlaneGroup world{};
  world.nx = Vec4{1, 0, 0, 0};
  world.ny = Vec4{0, -1, 0, 0};
  world.nz = Vec4{0, 0, 1, 2};
  world.d = Vec4{-1, -2, -5, -4};
  // A band turned a quarter about y, scaled by 2 and moved by (10, 0, 0):
  // local (x, y, z) is world (10 + 2z, 2y, -2x).
  Mat34 band = {{{0, 0, 2, 10}, {0, 2, 0, 0}, {-2, 0, 0, 0}}};
  PlaneGroup local;
  env_planes_to_local(world, &local, band);
  const Vec4 points[] = {{-4.6f, 0, 0, 0}, {0, -1.2f, 0, 0}, {0.7f, 3.0f, -4.4f, 0}, {-1, 0, -5, 0}};
  for (const Vec4& p : points) {
    const Vec4 w = mat34_transform_point(band, p);
    const float wx[4] = {world.nx.x, world.nx.y, world.nx.z, world.nx.w};
    const float wy[4] = {world.ny.x, world.ny.y, world.ny.z, world.ny.w};
    const float wz[4] = {world.nz.x, world.nz.y, world.nz.z, world.nz.w};
    const float wd[4] = {world.d.x, world.d.y, world.d.z, world.d.w};
    const float lx[4] = {local.nx.x, local.nx.y, local.nx.z, local.nx.w};
    const float ly[4] = {local.ny.x, local.ny.y, local.ny.z, local.ny.w};
    const float lz[4] = {local.nz.x, local.nz.y, local.nz.z, local.nz.w};
    const float ld[4] = {local.d.x, local.d.y, local.d.z, local.d.w};
    for (int i = 0; i < 4; ++i) {
      const float n = std::sqrt(wx[i] * wx[i] + wy[i] * wy[i] + wz[i] * wz[i]);
      const float world_distance = (wx[i] * w.x + wy[i] * w.y + wz[i] * w.z + wd[i]) / n;
      const float local_distance = lx[i] * p.x + ly[i] * p.y + lz[i] * p.z + ld[i];
      // Normalised in the band's space: a world distance is twice a local one.
      EXPECT_NEAR(local_distance * 2.0f, world_distance, 1e-4f) << i;
      EXPECT_NEAR(lx[i] * lx[i] + ly[i] * ly[i] + lz[i] * lz[i], 1.0f, 1e-5f) << i;
    }
  }
}

TEST(EnvCullPlanes, BandPlanesCullBelowTheBandAndOutsideTheView) {
  ViewRecord view = {};
  mat34_identity(&view.camera);
  gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
  PlaneGroup extra;
  const Vec4 band_plane = {0, 1, 0, 2};  // height above y = -2
  env_band_cull_planes(view.planes.groups[1], &extra, band_plane);
  EXPECT_EQ(extra.nx.x, view.planes.groups[1].nx.x);
  EXPECT_EQ(extra.d.y, view.planes.groups[1].d.y);
  EXPECT_EQ(extra.ny.z, -1.0f);
  EXPECT_EQ(extra.d.z, -2.0f);
  EXPECT_EQ(extra.d.w, -2.0f);
  Mat34 band;
  mat34_identity(&band);
  PlaneGroup planes[2];
  env_band_local_planes(view, band, band_plane, planes);
  struct Case {
    const char* name;
    Vec4 p;
    float margin;
    bool inside;
  } cases[] = {
      {"in front", {0, 0, 10, 0}, 0.5f, true},
      {"behind the eye", {0, 0, -5, 0}, 0.5f, false},
      {"past the far plane", {0, 0, 1200, 0}, 0.5f, false},
      {"far to the side", {100, 0, 10, 0}, 0.5f, false},
      {"on the band plane", {0, -2, 10, 0}, 0.5f, true},
      {"a margin below it", {0, -2.4f, 10, 0}, 0.5f, true},
      {"more than a margin below it", {0, -2.6f, 10, 0}, 0.5f, false},
  };
  for (const Case& c : cases) EXPECT_EQ(env_inside_planes(planes, c.p, c.margin), c.inside) << c.name;
}

}  // namespace
