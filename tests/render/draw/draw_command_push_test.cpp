// Draw commands, sprites, arcs and box meshes pushed into the frame's
// layers, and the small device helpers, read through the recording device.
#include "render/device/gpu_buffer.h"
#include "render/draw/command_push.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/math/mat44.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "../draw_fixture.h"
#include "../render_fixture.h"

namespace {

// Used for its address only: the pushes store it and the tests compare the pointer.
int dcp_draw(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t, void*) { return 1; }

// Swaps the global layer table and record region for arena memory of its own, so a test sees just
// its own pushes. The base set-up runs first because the device and the dynamic buffers come from
// it, and the tear-down puts the globals back before the base takes its part down.
struct DrawCommandPush : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    // The regions must be saved before use_region overwrites them, or the tear-down would restore
    // the test's own.
    saved_regions = g_gfx_frame_regions;
    use_region(4096);
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    // A zeroed layer is one with empty lists: count 0 and no first record.
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    saved_layers = g_gfx_layers;
    g_gfx_layers = layers;
    // Drops the calls made during set-up, so counts in a test start from zero.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gfx_reset_view_stack(nullptr);
    g_gfx_layers = saved_layers;
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // Points the record region at fresh memory of exactly `bytes` bytes. A test may call it again to
  // get a tighter region; records already pushed keep their arena memory, so lists that link to
  // them stay valid.
  void use_region(uint32_t bytes) {
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(bytes, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + bytes};
  }
  // A box with half extent `scale` on each axis, centred at (1, 2, 3): the centre sits in the w
  // column.
  static Mat34 box_of(float scale) {
    Mat34 m = {};
    m.r[0] = Vec4{scale, 0, 0, 1};
    m.r[1] = Vec4{0, scale, 0, 2};
    m.r[2] = Vec4{0, 0, scale, 3};
    return m;
  }
  FrameRegions saved_regions;
  DrawLayer* layers = nullptr;
  DrawLayer* saved_layers = nullptr;
};

TEST_F(DrawCommandPush, CommandsAppendToTheFunctionListInOrder) {
  DrawLayer* layer = &layers[5];
  const Mat34 box = box_of(2);
  const Vec4 sphere{1, 2, 3, 4};
  int user = 0;
  DrawCommand* a = gfx_push_draw_command(layer, 127, sphere, 0x11, 0x22, dcp_draw, &user, box);
  DrawCommand* b = gfx_push_draw_command(layer, 3, sphere, 0x33, 0x44, dcp_draw, nullptr, box);
  ASSERT_TRUE(a && b);
  // Records are 16-byte aligned in the region whatever was pushed before them.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  const DrawRecordList& list = layer->lists[GFX_CLASS_FUNCTION_COMMANDS];
  EXPECT_EQ(list.count, 2u);
  EXPECT_EQ(list.first, &a->bounds.header);
  EXPECT_EQ(a->bounds.header.next, &b->bounds.header);
  EXPECT_EQ(b->bounds.header.next, nullptr);
  EXPECT_EQ(a->bounds.header.flags, 4u);
  EXPECT_EQ(a->bounds.header.order, 127u);
  EXPECT_EQ(a->bounds.header.depth, 16u);
  EXPECT_EQ(a->bounds.header.vis_mode, 0u);
  EXPECT_EQ(std::memcmp(&a->bounds.box, &box, sizeof box), 0);
  EXPECT_EQ(a->bounds.sphere.w, 4.0f);
  EXPECT_EQ(a->words.lo, 0x11u);
  EXPECT_EQ(a->words.hi, 0x22u);
  EXPECT_EQ(a->draw, dcp_draw);
  EXPECT_EQ(a->user_data, &user);
  // A push may touch only the function-command list, so each other class's list must still be
  // empty.
  for (uint32_t i = 0; i < kDrawClassCapacity; i++) {
    if (i != GFX_CLASS_FUNCTION_COMMANDS) {
      EXPECT_EQ(layer->lists[i].count, 0u) << i;
    }
  }
}

TEST_F(DrawCommandPush, AFullRegionPushesNothing) {
  // Room for exactly one command. The second push must return null and leave the list at one
  // entry, with no half-linked record.
  use_region(sizeof(DrawCommand));
  const Mat34 box = box_of(1);
  EXPECT_NE(gfx_push_draw_command(&layers[0], 1, Vec4{}, 0, 0, dcp_draw, nullptr, box), nullptr);
  EXPECT_EQ(gfx_push_draw_command(&layers[0], 1, Vec4{}, 0, 0, dcp_draw, nullptr, box), nullptr);
  EXPECT_EQ(layers[0].lists[GFX_CLASS_FUNCTION_COMMANDS].count, 1u);
  // A sprite needs its record and its command.
  use_region(sizeof(SpriteCmd));
  // The region could hold the sprite's own record but not the command as well, so nothing may be
  // linked.
  EXPECT_EQ(gfx_push_sprite_command(&layers[0], 1, 0, 0, 0, Vec4{}, 1, 0), nullptr);
  EXPECT_EQ(layers[0].lists[GFX_CLASS_FUNCTION_COMMANDS].count, 1u);
}

// A group of commands lands where, and as, the same pushes one at a time
// land: offsets in the region, bytes, list order; in a region with room for
// all, and in one with room for only some.
TEST_F(DrawCommandPush, GroupedCommandsAreTheCommandsPushedOneAtATime) {
  // The entry without a layer must yield a null result and take no room. The two entries for layer
  // 13 check list order within one layer, and the odd record size of 20 checks that the command
  // after it starts at the same place either way.
  const GroupedDrawCommand group[] = {
      {&layers[16], Vec4{1, 2, 3, 4}, 0x24114, 0x41c80e8, dcp_draw, 32, 127},
      {nullptr, Vec4{5, 6, 7, 8}, 1, 2, dcp_draw, 32, 127},  // no layer: skipped
      {&layers[13], Vec4{-1, 0, 9, 2}, 0x24914, 0x41c80d8, dcp_draw, 20, 3},
      {&layers[13], Vec4{0, 0.5f, 1, 1}, 0x24914, 0x41c80e5, dcp_draw, 32, 127},
  };
  const uint32_t n = uint32_t(std::size(group));
  // Each command's offset in the region, its bytes (less the list link) and
  // each layer's list as offsets.
  const auto logged = [&](uint8_t* base, DrawCommand* const* out) {
    std::vector<int64_t> log;
    for (uint32_t i = 0; i < n; ++i) {
      if (!out[i]) {
        // A command that was not pushed logs -1, which no real offset from the base can equal.
        log.push_back(-1);
        continue;
      }
      const auto* b = reinterpret_cast<const uint8_t*>(out[i]);
      log.push_back(b - base);
      // The distance from the command to its trailing record, which shows that both pushes place
      // the record alike.
      log.push_back(static_cast<uint8_t*>(out[i]->user_data) - b);
      // Starts at byte 8 to pass over the link to the next record; the links are compared as list
      // order further down.
      for (size_t k = 8; k < sizeof(DrawCommand); ++k) log.push_back(b[k]);
    }
    // Only these two layers receive commands from the group.
    for (uint32_t l : {13u, 16u})
      for (const DrawRecord* r = layers[l].lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next)
        log.push_back(reinterpret_cast<const uint8_t*>(r) - base);
    return log;
  };
  for (const uint32_t bytes : {4096u, 400u, 100u}) {
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    use_region(bytes);
    uint8_t* base = g_gfx_frame_regions.draw_records.current;
    // A fixed fill makes bytes that a push leaves unwritten, such as the contents of the trailing
    // record, the same in both passes.
    std::memset(base, 0xAB, bytes);
    DrawCommand* alone[std::size(group)];
    for (uint32_t i = 0; i < n; ++i) {
      const GroupedDrawCommand& g = group[i];
      // The single push takes a command that has a layer, so the test itself stands in for the
      // group's skipping of null layers.
      alone[i] = g.layer ? gfx_push_draw_command_with_record(g.layer, g.order, g.sphere, g.low_word, g.high_word,
                                                             g.draw_fn, g.record_bytes)
                         : nullptr;
    }
    const std::vector<int64_t> one_at_a_time = logged(base, alone);

    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    // Winds the region back instead of taking a new one. The logged bytes include absolute
    // pointers such as user_data, and those match only if both passes start at the same address.
    g_gfx_frame_regions.draw_records.current = base;
    std::memset(base, 0xAB, bytes);
    DrawCommand* grouped[std::size(group)];
    gfx_push_draw_commands_with_records(group, n, grouped);
    EXPECT_EQ(logged(base, grouped), one_at_a_time) << bytes << " bytes";
  }
}

TEST_F(DrawCommandPush, SpritesAreCulledByTheirSphereAlone) {
  const Vec4 at{1, 2, 3, 0};
  DrawCommand* pos = gfx_push_sprite_command(&layers[2], 127, 5, 6, 0.5f, at, 2.0f, 0xff00ff00u);
  DrawCommand* neg = gfx_push_sprite_command(&layers[2], 127, 5, 6, 0.5f, at, -2.0f, 0xff00ff00u);
  ASSERT_TRUE(pos && neg);
  // The radius is the half diagonal of a square of half size 2: 2 * sqrt(2) = 2.828427. The sign
  // of the size has no influence on it.
  EXPECT_FLOAT_EQ(pos->bounds.sphere.w, 2.828427f);
  EXPECT_EQ(neg->bounds.sphere.w, pos->bounds.sphere.w) << "a negative size has the same radius";
  EXPECT_EQ(pos->bounds.sphere.x, 1.0f);
  EXPECT_EQ(pos->bounds.sphere.z, 3.0f);
  // The box has half extents of 1e30 about the origin, so a box test cannot reject the sprite and
  // the sphere alone decides.
  const Mat34& box = pos->bounds.box;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ((&box.r[r].x)[c], r == c ? 1e30f : 0.0f) << r << c;
  EXPECT_EQ(pos->draw, gfx_draw_cmd_sprite);
  // The sprite's fields are in a record of their own, which the command reaches through its user
  // data.
  const auto* s = static_cast<const SpriteCmd*>(pos->user_data);
  EXPECT_EQ(s->half_width, 2.0f);
  EXPECT_EQ(s->half_height, 2.0f);
  EXPECT_EQ(s->colour, 0xff00ff00u);
  EXPECT_EQ(s->pull, 0.5f);
  EXPECT_EQ(s->y, 2.0f);
  EXPECT_EQ(layers[2].lists[GFX_CLASS_FUNCTION_COMMANDS].count, 2u);
}

// Writes `dcp_vertices` vertices along x and grows the bounds by them.
uint32_t dcp_vertices = 0;
// The room offered at the last builder call, kept so a test can check it against the arc limit.
uint32_t dcp_room_seen = 0;
// An arc builder with predictable output: six floats a vertex, evenly spaced from `first` to
// `second`, with y one lower for even and one higher for odd vertices. It does not check
// dcp_vertices against `room`, so tests must keep that number small. The bounds only grow, so the
// caller has to hand them over empty.
uint32_t dcp_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcDrawParams*, const Vec4& first, const Vec4& second) {
  dcp_room_seen = room;
  auto* f = static_cast<float*>(vertices);
  for (uint32_t i = 0; i < dcp_vertices; i++) {
    // A single vertex stays at `first`; without the test the division would be by zero.
    const float t = dcp_vertices > 1 ? float(i) / float(dcp_vertices - 1) : 0;
    const float p[3] = {first.x + (second.x - first.x) * t, first.y + (second.y - first.y) * t + (i & 1 ? 1 : -1), first.z};
    for (int k = 0; k < 3; k++) {
      f[6 * i + k] = p[k];
      (&bounds[0].x)[k] = std::fmin((&bounds[0].x)[k], p[k]);
      (&bounds[1].x)[k] = std::fmax((&bounds[1].x)[k], p[k]);
    }
    // Position fills the first three of the six floats; the other three are written as zero so the
    // 24 bytes hold known values.
    f[6 * i + 3] = f[6 * i + 4] = f[6 * i + 5] = 0;
  }
  return dcp_vertices;
}

TEST_F(DrawCommandPush, ArcsBecomeOneBoxBoundedMeshCommand) {
  Mat34 frame;
  // The arc's points are in the frame's space, so this move must show in the record's bounds but
  // not in the vertices.
  mat34_identity(&frame);
  frame.r[0].w = 10;  // moved 10 along x
  const ArcDrawParams params{0x1234, 0x5678, 7, 99};
  const Vec4 a{0, 0, 0, 0}, b{4, 0, 0, 0};
  dcp_vertices = 0;
  EXPECT_EQ(gfx_submit_arc(&params, a, frame, b, dcp_ribbon), nullptr) << "no vertex written: nothing submitted";
  EXPECT_EQ(layers[7].lists[GFX_CLASS_MESH_COMMANDS].count, 0u);
  // The upload may skip some bytes to align its start, so the new offset is only required to be at
  // or beyond this cursor.
  const uint32_t cursor_before = g_gfx_dynamic.vertex_cursor;
  dcp_vertices = 4;
  MeshCommandRecord* r = gfx_submit_arc(&params, a, frame, b, dcp_ribbon);
  ASSERT_NE(r, nullptr);
  EXPECT_LE(dcp_room_seen, kArcMaxVertices);
  EXPECT_EQ(layers[7].lists[GFX_CLASS_MESH_COMMANDS].count, 1u);
  EXPECT_EQ(r->record.header.order, 99u);
  EXPECT_EQ(r->command.words.lo, 0x1234u);
  EXPECT_EQ(r->command.words.hi, 0x5678u);
  EXPECT_EQ(r->command.element_count, 4u);
  EXPECT_EQ(r->command.vertex_bytes, 96u);
  EXPECT_EQ(r->command.flags, 0u);
  EXPECT_EQ(r->command.item, gfx_upload_wvp_cb);
  // Four vertices of 24 bytes make 96, and the cursor must stop right behind them.
  EXPECT_EQ(g_gfx_dynamic.vertex_cursor, r->command.vertices.offset + 96);
  EXPECT_GE(r->command.vertices.offset, cursor_before);
  // The vertices reached the dynamic buffer.
  uint32_t size = 0;
  const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, &size);
  ASSERT_TRUE(bytes);
  float last[3];
  // The fourth vertex starts at 3 * 24 = 72 bytes. It is the end point, x = 4, and its odd index
  // puts it at y = +1.
  std::memcpy(last, bytes + r->command.vertices.offset + 3 * 24, sizeof last);
  EXPECT_EQ(last[0], 4.0f);
  EXPECT_EQ(last[1], 1.0f);
  // Box (0..4, -1..1, 0..0) moved by the frame: centre (12, 0, 0), half
  // diagonal sqrt(2^2 + 1^2).
  EXPECT_FLOAT_EQ(r->record.sphere.x, 12.0f);
  EXPECT_FLOAT_EQ(r->record.sphere.y, 0.0f);
  EXPECT_FLOAT_EQ(r->record.sphere.w, std::sqrt(5.0f));
  // The box row holds the half extent, 2, and the centre, 4 / 2 + 10 = 12, while the world matrix
  // below keeps the frame's own move of 10.
  EXPECT_FLOAT_EQ(r->record.box.r[0].x, 2.0f);
  EXPECT_FLOAT_EQ(r->record.box.r[0].w, 12.0f);
  EXPECT_EQ(r->world.r[0].w, 10.0f);
}

TEST_F(DrawCommandPush, ArcsOutsideTheLayerTablePushNothing) {
  dcp_vertices = 4;
  Mat34 frame;
  mat34_identity(&frame);
  // 24 is the first index past the table. The other two would be negative if read as signed, so a
  // signed comparison against the limit would let them through.
  for (uint32_t layer : {24u, 0xffffffffu, 0x80000000u}) {
    const ArcDrawParams params{0, 0, layer, 1};
    EXPECT_EQ(gfx_submit_arc(&params, Vec4{}, frame, Vec4{1, 0, 0, 0}, dcp_ribbon), nullptr) << layer;
  }
  // The last valid layer shows that the refusals above come from the index and not from something
  // else in the call.
  const ArcDrawParams ok{0, 0, 23, 1};
  EXPECT_NE(gfx_submit_arc(&ok, Vec4{}, frame, Vec4{1, 0, 0, 0}, dcp_ribbon), nullptr);
  EXPECT_EQ(gfx_submit_arc(&ok, Vec4{}, frame, Vec4{1, 0, 0, 0}, nullptr), nullptr) << "no builder installed";
}

TEST_F(DrawCommandPush, TheItemFunctionUploadsWorldViewProjection) {
  ViewRecord view = test_view();
  gfx_build_view(&view);
  Mat34 world = box_of(3);
  // With an empty view stack there is no projection to multiply by, so the function must return
  // without a device call.
  gfx_upload_wvp_cb(nullptr, &world, 0, 0, nullptr);
  EXPECT_EQ(gpu_rec_count(dev(), GPU_OP_SET_VS_CONSTANTS), 0u) << "no view: nothing uploaded";
  gfx_reset_view_stack(&view);
  gfx_upload_wvp_cb(nullptr, &world, 0, 0, nullptr);
  Mat44 expect;
  mat44_mul_mat34(view.view_projection, world, &expect);
  // Compares the whole 64-byte product, which fills four constant registers from register 0 on.
  EXPECT_EQ(std::memcmp(gpu_rec_vs_constant(dev(), 0), &expect, sizeof expect), 0);
}

TEST_F(DrawCommandPush, SmallHelpers) {
  const struct {
    uint32_t lo, hi, bit;
  } bits[] = {{0, 1, 32}, {0, 0, 64}, {1, 0, 0}, {0x80000000u, 0, 31}, {0, 0x80000000u, 63}, {6, 1, 1}};
  // The high word counts only when the low one is zero: {6, 1} gives bit 1, {0, 1} gives 32 + 0,
  // and two zero words give 64, one past the last bit.
  for (const auto& c : bits) EXPECT_EQ(gfx_lowest_set_bit64(c.lo, c.hi), c.bit) << c.lo << " " << c.hi;

  gfx_set_sampler_border(0x80112233u, 3);
  EXPECT_EQ(gpu_rec_sampler_state(dev(), 3, GPU_SAMP_BORDERCOLOR), 0x80112233u);

  gfx_bind_dynamic_stream(24, 240);
  GpuVertexBuffer vb;
  uint32_t offset, stride;
  gpu_rec_stream_source(dev(), 0, &vb, &offset, &stride);
  EXPECT_EQ(vb.id, g_gfx_dynamic.vertices.id);
  EXPECT_EQ(offset, 240u);
  EXPECT_EQ(stride, 24u);
  // The stream is bound at a byte offset, and the base vertex is that offset counted in vertices:
  // 240 / 24 = 10.
  EXPECT_EQ(g_gfx_base_vertex, 10);
}

}  // namespace
