// The scene batch kinds' frame draws on the recording device: point clouds
// (plain, facing, flickering) written per visible node into the dynamic
// buffer and drawn by the point class, rings with their node phases and
// the ring class, scene emitters spawned per visible pair. Node indices
// past the scene's nodes are never read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/memory/arena.h"
#include "fx/particles/batch_kinds.h"
#include "fx/particles/emitter_instance.h"
#include "fx/particles/system.h"
#include "fx/particles/point_clouds.h"
#include "fx/particles/point_groups.h"
#include "fx/shapes/rings.h"
#include "fx/scene/emitter_groups.h"
#include "render/draw/records.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/particle.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/view/records.h"

namespace scene_kinds_test {

// Mirrors one point in the dynamic vertex buffer: four floats and four colour bytes, 20 bytes in
// all. vertices() copies raw buffer bytes into an array of these, so the layout has to match
// kPointCloudStride.
struct PointVertex {
  float x, y, z, size;
  uint8_t colour[4];
};

// Builds a matrix with a uniform scale on the diagonal and the translation in the w column of the
// three rows.
Mat34 placed(float x_value, float y_value, float z_value, float scale = 1.0f) {
  Mat34 m;
  mat34_identity(&m);
  // Starting at x of row i and stepping i floats lands on the diagonal: r[0].x, r[1].y, r[2].z.
  // This relies on the components lying next to each other in memory.
  for (int i = 0; i < 3; ++i) (&m.r[i].x)[i] = scale;
  m.r[0].w = x_value, m.r[1].w = y_value, m.r[2].w = z_value;
  return m;
}

struct SceneKinds : RenderFixture {
  ViewRecord view = {};
  uint8_t* scratch = nullptr;
  // Indexed by batch kind: the tests use 0 to 2 for the point kinds and 4 for rings.
  // fx_add_point_group takes the whole array together with the kind.
  KindRecord records[5] = {};
  std::vector<Mat34> nodes;
  // One bit per node, 32 nodes to a word, with node 0 in the lowest bit of the first word.
  std::vector<uint32_t> visible;
  PointTypeParams type = {};

  void SetUp() override {
    RenderFixture::SetUp();
    gfx_init_frame_regions();
    gfx_init_frame_layers(gfx_get_frame_block());
    g_gfx_layers = gfx_get_frame_block()->layers;
    gfx_clear_draw_classes();
    gfx_create_builtin_vertex_formats();
    gfx_register_proshade_pack();
    // The draw class table was emptied above, so both classes are forgotten and then initialised
    // again. The class indices the tests look up afterwards refer to the new table.
    fx_forget_point_class();
    fx_forget_ring_class();
    ASSERT_TRUE(fx_init_point_class());
    ASSERT_TRUE(fx_init_ring_class());
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    // TearDown rewinds the scratch arena to this mark, which gives back whatever a test took from
    // it.
    scratch = arena_scratch_mark();
    // Four nodes at x = 0, 10, 20 and 30, all 50 units along z from the camera at the origin.
    for (int i = 0; i < 4; ++i) nodes.push_back(placed(float(i) * 10, 0, 50));
    // A single word with every bit set: nodes 0 to 31 count as visible, so visibility hides none
    // of the four real nodes until a test clears a bit.
    visible.assign(1, 0xffffffffu);
    // A copy of the table entry. Its address serves as the key of the point groups, so it must
    // outlive the draws, which a fixture member does.
    type = g_fx_point_types[kPointColoured];
    gpu_begin_scene(dev());
    gpu_rec_clear_log(dev());
  }
  // Closes the scene opened in SetUp and drops the queued records and classes. The base fixture
  // goes last because the steps before it still use its device.
  void TearDown() override {
    gpu_end_scene(dev());
    arena_scratch_restore(scratch);
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fx_forget_point_class();
    fx_forget_ring_class();
    gfx_clear_draw_classes();
    RenderFixture::TearDown();
  }

  // The result points into the visible and nodes vectors, so it is good only while neither is
  // resized. Tests call it afresh for each draw, after their changes.
  KindFrameInput input(double time = 1.0) const {
    KindFrameInput in = {};
    in.visible = visible.data();
    in.visible_bits = uint32_t(visible.size() * 32);
    in.nodes = nodes.data();
    in.node_count = uint32_t(nodes.size());
    in.time = time;
    in.intensity = Vec4{1, 1, 1, 1};
    in.min_scale = Vec4{0.01f, 0.01f, 0.01f, 0.01f};
    return in;
  }

  // Points of kind `kind` built into groups: each entry {x, its nodes}.
  BatchKindInstance points(uint32_t kind, std::initializer_list<std::pair<float, std::vector<uint32_t>>> items,
                           const void* key, float cone = 0.5f) {
    // The counts have to be complete before the scratch is reserved, hence one pass over the items
    // to count and another to add. For items with nodes {0, 1, 2}, {0, 1, 2} and {3, 99}, count is
    // 3 and node_word_total is 8.
    KindRecord& r = records[kind];
    r = {};
    r.count = uint32_t(items.size());
    for (const auto& it : items) r.node_word_total += uint32_t(it.second.size());
    fx_reserve_kind_scratch(&r);
    for (const auto& it : items)
      EXPECT_TRUE(fx_add_point_group(placed(it.first, 0, 0, 0.5f), kind, records, it.second.data(),
                                     uint32_t(it.second.size()), key, Vec4{200, 100, 50, 255}, cone));
    // The instance is filled from the record after the build, so that it carries what the build
    // leaves in kind_word, storage and node_words. The braces fill by position and must follow the
    // member order of BatchKindInstance.
    fx_build_point_groups(&r);
    return BatchKindInstance{uint8_t(kind), uint16_t(r.count), r.node_word_total, r.kind_word, r.storage,
                             r.node_words, 1234};
  }

  // Collects what the point class has queued on one layer. The cast from DrawRecord works because
  // the header is the start of a PointCloudRecord and this list holds records of that class alone.
  std::vector<const PointCloudRecord*> point_records(uint32_t layer) const {
    std::vector<const PointCloudRecord*> out;
    for (DrawRecord* r = g_gfx_layers[layer].lists[fx_point_class_index()].first; r; r = r->next)
      out.push_back(reinterpret_cast<const PointCloudRecord*>(r));
    return out;
  }
  // Reads a record's points back from the shared dynamic buffer, starting at the record's own
  // offset. The array is sized by vertex_count but filled by bytes, so the two must agree at 20
  // bytes a point.
  std::vector<PointVertex> vertices(const PointCloudRecord* rec) const {
    void* p = nullptr;
    EXPECT_EQ(gpu_lock_vertex_buffer(dev(), g_gfx_dynamic.vertices, rec->offset, rec->bytes, 0, &p), GPU_OK);
    std::vector<PointVertex> v(rec->vertex_count);
    std::memcpy(v.data(), p, rec->bytes);
    gpu_unlock_vertex_buffer(dev(), g_gfx_dynamic.vertices);
    return v;
  }
};

// ---- Point clouds ------------------------------------------------------------------

TEST_F(SceneKinds, PointCloudWritesEveryPointOnEveryVisibleKnownNode) {
  // Two points on nodes {0, 1, 2}, one on node 3 and on node 99, which the
  // scene does not have; node 1 is hidden.
  const BatchKindInstance inst = points(0, {{1, {0, 1, 2}}, {2, {0, 1, 2}}, {3, {3, 99}}}, &type);
  // Clears bit 1 and leaves the rest set, giving 0xfffffffd.
  visible[0] = ~0u & ~(1u << 1);
  // Three points make two records: the first two points have the same node list and share a group,
  // while the third has its own list and so its own record.
  EXPECT_EQ(fx_draw_point_cloud(&inst, input()), 2u);
  const auto recs = point_records(type.layer);
  ASSERT_EQ(recs.size(), 2u);
  uint32_t total = 0;
  for (const PointCloudRecord* r : recs) {
    total += r->vertex_count;
    EXPECT_EQ(r->bytes, r->vertex_count * kPointCloudStride);
    EXPECT_EQ(r->header.order, 127);
    EXPECT_GT(r->sphere.w, 0.0f);
    for (const PointVertex& v : vertices(r)) {
      // The points sit at z 0 and the nodes at z 50 with no rotation, so the node's z comes
      // through unchanged.
      EXPECT_FLOAT_EQ(v.z, 50.0f);
      // Size: half the placed scale (the smallest axis) x node scale 1 x size factor 1.
      EXPECT_FLOAT_EQ(v.size, 0.5f);
      EXPECT_EQ(v.colour[0], 200);
      EXPECT_EQ(v.colour[3], 255);
    }
  }
  EXPECT_EQ(total, 2u * 2 + 1) << "two points on nodes 0 and 2, one on node 3; node 99 never read";
}

TEST_F(SceneKinds, PointCloudFadeAndIntensity) {
  PointTypeParams faded = g_fx_point_types[kPointPaletteA];
  float fade = 0.0f;
  // The draw reads the fade through this pointer, so changing the local between draws takes effect
  // without building the groups again. Setting it on a copy leaves the global type table alone.
  faded.fade = &fade;
  const BatchKindInstance inst = points(0, {{1, {0}}}, &faded);
  EXPECT_EQ(fx_draw_point_cloud(&inst, input()), 0u) << "a fade of 0 draws nothing";
  EXPECT_TRUE(point_records(faded.layer).empty());
  fade = 0.5f;
  EXPECT_EQ(fx_draw_point_cloud(&inst, input()), 1u);
  const auto v = vertices(point_records(faded.layer)[0]);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].colour[0], 100) << "colour x (1 - 0) x 0.5 + 0";
  // 255 x 0.5 is 127.5 and is stored as 128, so the conversion to a byte rounds and does not cut
  // off.
  EXPECT_EQ(v[0].colour[3], 128);
  EXPECT_FLOAT_EQ(v[0].size, 0.25f) << "size factor (1 - 0) x 0.5 + 0";
}

TEST_F(SceneKinds, FacingPointSeenFromBehindIsNotWritten) {
  // Node 0 turns the point's direction (+z) toward the camera at the
  // origin; node 1 leaves it facing away.
  nodes[0] = placed(0, 0, 50);
  // Flipping z turns the local direction (0, 0, 1) into (0, 0, -1), which from z = 50 points back
  // at the origin. Both nodes stand at the same place, so direction is the only difference between
  // the two points.
  nodes[0].r[2].z = -1;
  nodes[1] = placed(0, 0, 50);
  const BatchKindInstance inst = points(1, {{0, {0}}, {0, {1}}}, &type, 0.6f);
  fx_draw_facing_points(&inst, input());
  // Counts vertices rather than using the draw's return value, because the test is about points
  // written, not records queued.
  uint32_t written = 0;
  for (const PointCloudRecord* r : point_records(type.layer)) written += r->vertex_count;
  EXPECT_EQ(written, 1u) << "only the point whose direction faces the camera";
}

TEST_F(SceneKinds, FlickerStandsStillWithinATimeStepAndTwinklesAcrossSteps) {
  // A range about the mean of the normal values, so that most points show.
  PointTypeParams flicker = g_fx_point_types[kPointFlicker];
  flicker.flicker[0] = 0.0f;
  flicker.flicker[1] = 2.0f;
  const BatchKindInstance inst = points(2, {{1, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}}, &flicker);
  // Draws at the given time and returns the sizes written. The lists are emptied first, otherwise
  // the records of the previous call would be read again.
  const auto sizes = [&](double time) {
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fx_draw_flicker_points(&inst, input(time));
    std::vector<float> out;
    for (const PointCloudRecord* r : point_records(flicker.layer))
      for (const PointVertex& v : vertices(r)) out.push_back(v.size);
    return out;
  };
  // In units of 1/1024 s the three times are 3072, 3072.2 and 3077. The first two must fall in the
  // same step and give equal sizes; the third lies in a later one.
  const std::vector<float> a = sizes(3.0), b = sizes(3.0 + 0.2 / 1024), c = sizes(3.0 + 5.0 / 1024);
  EXPECT_FALSE(a.empty());
  // Two points on four nodes make eight candidates, so fewer than eight shows that some were
  // skipped.
  EXPECT_LT(a.size(), 8u) << "points below the range are not written";
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  const float base = 0.5f * 3.0f;  // point size x the type's size factor
  for (float s : a) {
    // flicker[2] and flicker[3] bound the size multiplier. With a base of 1.5, each size must lie
    // between 1.5 times the one and 1.5 times the other, give or take float rounding.
    EXPECT_GE(s, base * flicker.flicker[2] - 1e-6f);
    EXPECT_LE(s, base * flicker.flicker[3] + 1e-6f);
  }
}

TEST_F(SceneKinds, PointClassDrawsPairWithStrideTwentyAndItsConstants) {
  // One point on two visible nodes gives a single record of two vertices, the count the draw call
  // is checked for below.
  const BatchKindInstance inst = points(0, {{1, {0, 2}}}, &type);
  ASSERT_EQ(fx_draw_point_cloud(&inst, input()), 1u);
  DrawItem item = {};
  item.set_record(g_gfx_layers[type.layer].lists[fx_point_class_index()].first);
  DrawClassRecord* cls = g_gfx_draw_classes[fx_point_class_index()];
  // Submit comes before the draw routine, and the item's key is checked after it.
  cls->submit(cls, &item, 1);
  EXPECT_EQ(item.key.slot(), 0u) << "pair 55";
  // Emptied after submit, so that the calls examined below come from the draw routine alone.
  gpu_rec_clear_log(dev());
  EXPECT_EQ(cls->routines[0](cls, 0, &item, 1), 1);
  bool drew = false, scale = false;
  const GpuCall* calls = gpu_rec_calls(dev());
  for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
    const GpuCall& c = calls[i];
    // Assigned at every draw call, so the last one logged decides the result.
    if (c.op == GPU_OP_DRAW) drew = c.a[0] == GPU_PT_POINTLIST && c.a[2] == 2;
    if (c.op == GPU_OP_SET_STREAM_SOURCE) {
      EXPECT_EQ(c.a[3], kPointCloudStride);
    }
    if (c.op == GPU_OP_SET_VS_CONSTANTS && c.a[0] == 32) {
      float v[4];
      // The log keeps the constants as raw words from a[2] on, so the 16 bytes are copied out as
      // the four floats of register 32.
      std::memcpy(v, &c.a[2], 16);
      scale = v[2] > 0.0f;
    }
  }
  EXPECT_TRUE(drew);
  EXPECT_TRUE(scale);
}

// ---- Rings -------------------------------------------------------------------------

TEST_F(SceneKinds, RingsOnVisibleKnownNodesWithStablePhases) {
  KindRecord& r = records[4];
  r = {};
  r.count = 2;
  // One word for each entry of the node list below, including node 77.
  r.node_word_total = 3;
  fx_reserve_kind_scratch(&r);
  const uint32_t on[] = {0, 2, 77};
  // The ring sits at y = 1 in its node's space. The nodes are at y = 0, so the drawn matrix must
  // have 1 in r[1].w.
  ASSERT_TRUE(fx_add_ring_group(&r, on, 3, placed(0, 1, 0), &g_fx_ring_params));
  fx_build_ring_groups(&r);
  ASSERT_TRUE(r.kind_word);
  BatchKindInstance inst{4, uint16_t(r.count), r.node_word_total, r.kind_word, r.storage, r.node_words, 99};
  // The disc: twelve snorm16 directions, first (0, -1).
  void* p = nullptr;
  // For rings kind_word holds the vertex buffer made by the build. Twelve directions of two int16
  // values take the 48 bytes locked here.
  auto* buffer = static_cast<GpuBuffer*>(r.kind_word);
  ASSERT_EQ(gpu_lock_vertex_buffer(dev(), buffer->vertices, 0, 48, 0, &p), GPU_OK);
  int16_t first[2];
  std::memcpy(first, p, 4);
  gpu_unlock_vertex_buffer(dev(), buffer->vertices);
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[1], -32767);

  // One record per visible node, each with a single part, so nodes 0 and 2 give two.
  EXPECT_EQ(fx_draw_rings(&inst, input(10.0)), 2u) << "node 77 is not in the scene";
  std::vector<float> phases;
  for (DrawRecord* d = g_gfx_layers[9].lists[fx_ring_class_index()].first; d; d = d->next) {
    const auto* rec = reinterpret_cast<const RingRecord*>(d);
    EXPECT_EQ(rec->part_count, 1);
    EXPECT_EQ(rec->vertex_count, kRingVertices);
    EXPECT_FLOAT_EQ(rec->parts()[0].r[1].w, 1.0f);
    phases.push_back(rec->phases()[0]);
  }
  ASSERT_EQ(phases.size(), 2u);
  EXPECT_NE(phases[0], phases[1]) << "each node its own phase";
  // A second later the phase has moved by the rate.
  gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
  fx_draw_rings(&inst, input(11.0));
  // The lists were cleared before the second draw, so the first record is the new one for the same
  // node as phases[0], whose value was copied out earlier.
  const auto* later = reinterpret_cast<const RingRecord*>(g_gfx_layers[9].lists[fx_ring_class_index()].first);
  const float moved = later->phases()[0] - phases[0];
  // Subtracting the floor keeps the fraction, so a phase that wraps past 1 still compares
  // correctly: from 0.98 to 0.03 moved is -0.95, its floor is -1, and the result is 0.05.
  EXPECT_NEAR(moved - std::floor(moved), 0.05f, 1e-4f);

  // The class: pixel constants 17-19, a 10-triangle strip per part.
  DrawItem item = {};
  item.set_record(&later->header);
  DrawClassRecord* cls = g_gfx_draw_classes[fx_ring_class_index()];
  cls->submit(cls, &item, 1);
  gpu_rec_clear_log(dev());
  EXPECT_EQ(cls->routines[0](cls, 0, &item, 1), 1);
  bool strip = false, tint = false;
  const GpuCall* calls = gpu_rec_calls(dev());
  for (size_t i = 0; i < gpu_rec_call_count(dev()); ++i) {
    const GpuCall& c = calls[i];
    // A strip of n vertices has n - 2 triangles, so the disc's twelve give 10.
    if (c.op == GPU_OP_DRAW) strip = c.a[0] == GPU_PT_TRIANGLESTRIP && c.a[2] == 10;
    if (c.op == GPU_OP_SET_PS_CONSTANTS && c.a[0] == 17 && c.a[1] == 3) tint = true;
  }
  EXPECT_TRUE(strip);
  EXPECT_TRUE(tint);
  // Releases the buffer and sets the instance's kind_word to null, which is why this inst is not
  // const as it is in the other tests.
  fx_release_ring_buffer(&inst);
  EXPECT_EQ(inst.kind_word, nullptr);
}

TEST_F(SceneKinds, RingParamsDerived) {
  fx_init_ring_params();
  const RingParams& p = g_fx_ring_params;
  EXPECT_FLOAT_EQ(p.pixel[0].x, 0.3f);
  EXPECT_FLOAT_EQ(p.pixel[0].z, 5.0f);
  EXPECT_FLOAT_EQ(p.pixel[1].y, -1.0f);
  EXPECT_NEAR(p.pixel[2].y, 1.2188f, 1e-4f);
  // The mask keeps the low 11 bits of the second word; the shift on the next line keeps the first
  // word's bits from 21 up.
  EXPECT_EQ(p.draw_words[1] & 0x7ff, 277u);
  EXPECT_EQ(p.draw_words[0] >> 21, 3u);
}

// ---- The kind table ----------------------------------------------------------------

TEST_F(SceneKinds, EveryInitRegistersTwoClassesAndStartsTheParticleSystemThenAKindRunsItsRow) {
  // SetUp has already registered the point and ring classes. Emptying the table first lets the
  // count below show what fx_init_batch_kinds adds by itself.
  fx_forget_point_class();
  fx_forget_ring_class();
  gfx_clear_draw_classes();
  uint64_t keys[kParticlePairCount];
  for (uint64_t& k : keys) k = 1ull << 63;
  gfx_set_particle_shader_keys(keys, kParticlePairCount);
  ASSERT_TRUE(fx_init_batch_kinds());
  // The point, ring and particle classes.
  EXPECT_EQ(g_gfx_draw_class_count, 3u);
  EXPECT_TRUE(fx_particle_system_ready());
  ASSERT_TRUE(fx_init_batch_kinds());
  EXPECT_EQ(g_gfx_draw_class_count, 3u) << "init runs once";

  // Kind 0 through its row: reserve, gather, create, draw.
  const ParticleBatchKind& row = kParticleBatchKinds[0];
  // The row's functions run in the order a batch needs them: count and node_word_total are set
  // before reserve, groups are added before create, and the instance is made from the finished
  // record.
  KindRecord& r = records[0];
  r = {};
  r.count = 1;
  r.node_word_total = 2;
  row.reserve(&r);
  const uint32_t on[] = {3, 1};
  ASSERT_TRUE(fx_add_point_group(placed(0, 0, 0), 0, records, on, 2, &type, Vec4{255, 255, 255, 255}, 0));
  row.create(0, &r, 5);
  const BatchKindInstance inst = fx_make_kind_instance(0, r, 5);
  EXPECT_EQ(inst.group_count, 1u);
  // One record although the group has two nodes: a point record covers all the nodes of its group.
  EXPECT_EQ(row.draw(&inst, input()), 1u);
  EXPECT_EQ(kParticleBatchKinds[4].release, fx_release_ring_buffer);
  // SceneKinds::TearDown does neither of these, so the test undoes them itself before its local
  // key array goes out of scope.
  fx_release_particle_system();
  gfx_set_particle_shader_keys(nullptr, 0);
}

// ---- Scene emitters -----------------------------------------------------------------

struct SceneEmitterDraws : SceneKinds {
  uint64_t keys[kParticlePairCount];
  EmitterDesc desc = {};
  SceneEmitterTiming timing = {};
  SceneEmitterGroup group = {};
  // The second number of a pair is its node: 0 and 1 exist, 55 is past the four nodes of the
  // scene.
  SceneEmitterPair pairs[3] = {{5, 0}, {6, 1}, {7, 55}};

  void SetUp() override {
    SceneKinds::SetUp();
    for (uint64_t& k : keys) k = 1ull << 63;
    keys[0] = 0;
    // The keys are set before the particle system is initialised, here as in the kind table test.
    gfx_set_particle_shader_keys(keys, kParticlePairCount);
    ASSERT_TRUE(fx_init_particle_system());
    desc.max_life = 1;
    desc.capacity = 64;
    // Has to stay the reciprocal of capacity; change the two together.
    desc.capacity_recip = 1.0f / 64;
    desc.emit_args[0] = 10;
    desc.emit_args[1] = 1;
    desc.emit_args[2] = 0.1f;
    desc.emit_args[4] = INFINITY;
    desc.alpha_ref = -1;
    desc.time_scale = 1;
    timing.layer = 10;
    timing.order = 128;
    timing.far_scale[0] = timing.far_scale[1] = timing.far_scale[2] = 1;
    // The shown share is distance x distance_scale + distance_offset, here 0 x distance + 1.
    timing.distance_scale = 0;
    timing.distance_offset = 1;  // fully shown at any distance
    group.instance_count = 3;
    group.layer = 10;
    group.order = 128;
    group.desc = &desc;
    group.slot_body = &timing;
    mat34_identity(&group.local);
  }
  void TearDown() override {
    fx_release_particle_system();
    gfx_set_particle_shader_keys(nullptr, 0);
    SceneKinds::TearDown();
  }
  // Points straight at the fixture's group and pairs, with the pairs passed as plain words. A test
  // can therefore change timing before or after this call and the next draw sees it.
  BatchKindInstance instance() {
    return BatchKindInstance{3, 1, 3, nullptr, &group, reinterpret_cast<uint32_t*>(pairs), 42};
  }
  std::vector<const EmitterInstance*> spawned() const {
    std::vector<const EmitterInstance*> out;
    for (DrawRecord* r = g_gfx_layers[10].lists[fx_particle_class_index()].first; r; r = r->next)
      out.push_back(reinterpret_cast<const EmitterInstance*>(r));
    return out;
  }
};

TEST_F(SceneEmitterDraws, VisiblePairsOnKnownNodesSpawnRunning) {
  const BatchKindInstance inst = instance();
  EXPECT_EQ(fx_draw_scene_emitters(&inst, input(2.0)), 2u) << "node 55 is not in the scene";
  const auto got = spawned();
  ASSERT_EQ(got.size(), 2u);
  for (const EmitterInstance* m : got) {
    // The input time of 2 s plus the 128 s head start makes 130.
    EXPECT_DOUBLE_EQ(m->time, 130.0) << "128 s into its own time";
    EXPECT_EQ(m->header.order, 128);
    EXPECT_FLOAT_EQ(m->size_scale, 1.0f);
  }
}

TEST_F(SceneEmitterDraws, FarEmitterIsNotSpawned) {
  // At 50 units the share is 50 x -0.02 + 1 = 0; with the -0.01 used below it is 0.5. Node 1
  // stands slightly further off at x = 10, which lowers its share a little more.
  timing.distance_scale = -0.02f;  // shown share falls with distance: 0 at 50 units
  timing.distance_offset = 1.0f;
  const BatchKindInstance inst = instance();
  EXPECT_EQ(fx_draw_scene_emitters(&inst, input()), 0u) << "nodes at 50 units: shown share 0";
  timing.distance_scale = -0.01f;  // half shown at 50 units
  EXPECT_EQ(fx_draw_scene_emitters(&inst, input()), 2u);
}

TEST_F(SceneEmitterDraws, LoopingTimeLiesInItsPeriod) {
  timing.loop_active = 1;
  // The period is this minimum plus a 32-bit value times period_range. Since the range is 3 /
  // 2^32, the sum runs from 2 up to 5: the value 2^31, for example, adds 1.5 and gives 3.5. That
  // is where the limit of 5 below comes from.
  timing.derived_period_min = 2.0f;
  timing.period_range = 3.0f * 0x1p-32f;
  timing.window_start_min = 0.5f;
  // A range of 0 takes the variation out of the window start, so the window is exactly 0.5 to 0.5
  // + 1 = 1.5 and both ends can be compared for equality.
  timing.window_range = 0.0f;
  timing.window_length = 1.0f;
  const BatchKindInstance inst = instance();
  for (double t : {0.0, 17.3, 1000.25}) {
    // Without this, spawned() would also return the emitters of the earlier times in the loop.
    gfx_clear_layer_lists(g_gfx_layers, kDrawLayers);
    fx_draw_scene_emitters(&inst, input(t));
    for (const EmitterInstance* m : spawned()) {
      EXPECT_GE(m->time, 0.0);
      EXPECT_LT(m->time, 5.0);
      EXPECT_DOUBLE_EQ(m->switch_time, 0.5);
      EXPECT_DOUBLE_EQ(m->end_time, 1.5);
    }
  }
}

}  // namespace scene_kinds_test
