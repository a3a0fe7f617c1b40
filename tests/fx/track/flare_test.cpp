// The note track's flare on the recording device: its two sprites and the
// joined strip of rays as the draw records and vertices they leave, the
// edge cases of time and alpha, the cells a frame looks at, the room the
// rays stop at, that a frame is a function of its time and seed alone,
// that many flares drawn in one call leave what they leave one by one, and
// the same at every lane width.
#include "fx/track/flare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "data_tables/ui/hue_colours.h"
#include "fx/shapes/ribbons.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
#include "support/vertex_bytes.h"

namespace {

constexpr float kFlareNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kFlareInf = std::numeric_limits<float>::infinity();

Vec4 all(float value) { return Vec4{value, value, value, value}; }

// What one frame of a flare left: the sprites in order and the ray vertices.
struct FlareFrame {
  std::vector<SpriteCmd> sprites;
  std::vector<uint8_t> orders;
  std::vector<RibbonVertex> rays;
  // Counts the ray commands, while rays and the three words below hold the last command's values,
  // as collect() overwrites them for each. They describe the whole frame only when the count is 1.
  uint32_t ray_commands = 0;
  uint32_t ray_order = 0, ray_state = 0, ray_style = 0;
};

// The sizes are compared first so that memcmp stays inside both vectors. Orders and the ray
// command's words are left out, so a test that depends on those has to check them itself.
bool same_bytes(const FlareFrame& first, const FlareFrame& second) {
  if (first.sprites.size() != second.sprites.size() || first.rays.size() != second.rays.size()) return false;
  return std::memcmp(first.sprites.data(), second.sprites.data(), first.sprites.size() * sizeof(SpriteCmd)) == 0 &&
         std::memcmp(first.rays.data(), second.rays.data(), first.rays.size() * sizeof(RibbonVertex)) == 0;
}

// Draws flares into a draw-layer table and record region of its own, in place of the global ones,
// with an identity camera at the origin. SetUp leaves the region and lists unset, so clear() has
// to run before each frame, as draw() does; collect() then copies what the frame left, so that a
// FlareFrame stays valid after the next clear().
struct TrackFlare : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    saved_layers = g_gfx_layers;
    region = static_cast<uint8_t*>(arena_alloc(kRegion, 16));
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    g_gfx_layers = layers;
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    fx_make_flare_record(&record);
  }
  void TearDown() override {
    g_gfx_layers = saved_layers;
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  // Rewinds the record region to its start and empties each layer's lists. Because each frame
  // begins at the same address, a record's offset from region can be compared between two frames.
  void clear() {
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kRegion};
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
  }
  // Leaves the dynamic vertex buffer as it is, so a frame's rays can start anywhere in it and
  // collect() has to find them by the command's offset. Tests that compare offsets call
  // gfx_discard_dynamic_buffers themselves.
  FlareFrame draw(float time, float alpha, uint32_t seed = 5, Vec4 at = Vec4{0, 0, 30, 1}) {
    clear();
    fx_draw_flare(record, at, all(time), all(alpha), seed);
    return collect();
  }
  FlareFrame collect() const {
    FlareFrame f;
    for (uint32_t l = 0; l < kDrawLayers; ++l) {
      if (l == kFlareLayer) continue;
      EXPECT_EQ(layers[l].lists[GFX_CLASS_FUNCTION_COMMANDS].count + layers[l].lists[GFX_CLASS_MESH_COMMANDS].count, 0u)
          << "layer " << l;
    }
    const DrawLayer& layer = layers[kFlareLayer];
    for (const DrawRecord* r = layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
      // In a function command the list link is read as the start of the record, so a plain cast
      // reaches it. In a mesh command the link is a member, record, whose offset has to be taken
      // off first.
      const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
      f.sprites.push_back(*static_cast<const SpriteCmd*>(c->user_data));
      f.orders.push_back(c->bounds.header.order);
    }
    for (const DrawRecord* r = layer.lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
      const auto* m = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(r) -
                                                                 offsetof(MeshCommandRecord, record));
      ++f.ray_commands;
      f.ray_state = m->command.words.lo;
      f.ray_style = m->command.words.hi;
      f.ray_order = m->record.header.order;
      uint32_t size = 0;
      const uint8_t* bytes = gpu_rec_buffer_bytes(dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, &size);
      EXPECT_LE(m->command.vertices.offset + m->command.vertex_bytes, size);
      const auto* v = reinterpret_cast<const RibbonVertex*>(bytes + m->command.vertices.offset);
      f.rays.assign(v, v + m->command.vertex_bytes / sizeof(RibbonVertex));
    }
    return f;
  }
  static constexpr uint32_t kRegion = 1 << 18;
  FrameRegions saved_regions;
  DrawLayer* saved_layers = nullptr;
  uint8_t* region = nullptr;
  DrawLayer* layers = nullptr;
  ViewRecord view = {};
  FlareRecord record;
};

TEST_F(TrackFlare, TwoSpritesThenRaysWhileTheSecondIsLarge) {
  const FlareFrame f = draw(0.5f, 1.0f);
  ASSERT_EQ(f.sprites.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // The sprite keeps the flare's own depth of 30 and carries its pull as a value, whereas the
    // ray vertices checked below are already pulled and so lie nearer than 30.
    EXPECT_EQ(f.sprites[i].z, 30.0f);
    EXPECT_EQ(f.sprites[i].pull, kFlareLayerStyles[i].pull);
    EXPECT_EQ(f.orders[i], kFlareLayerStyles[i].order);
    EXPECT_GT(f.sprites[i].colour >> 24, 0u) << "alpha times the colour factor";
  }
  // Layer 2's size lies between level and level x depth of its ranges.
  EXPECT_GE(f.sprites[1].half_width, 0.8f);
  EXPECT_LE(f.sprites[1].half_width, 1.0f * 1.2f);
  EXPECT_EQ(f.ray_commands, 1u);
  EXPECT_EQ(f.ray_order, kFlareRayStyle.order);
  EXPECT_EQ(f.ray_state, kFlareRayStyle.state_word);
  EXPECT_EQ(f.ray_style, kFlareRayStyle.style_word);
  ASSERT_GE(f.rays.size(), 4u);
  // Inside the flare's disc of the second sprite's size, relative to the
  // camera (here at the origin), pulled towards it.
  for (const RibbonVertex& v : f.rays) {
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    // The path ends on the disc's edge at the latest, but its vertices stand to either side of the
    // path, so the bound allows 0.06 more than the disc's radius for the ribbon's half width.
    EXPECT_LE(std::hypot(v.x, v.y), f.sprites[1].half_width + 0.06f);
    EXPECT_LT(v.z, 30.0f);
  }
}

TEST_F(TrackFlare, TimeAndAlphaEdges) {
  // Each row gives the number of sprites and what holds for the frame. Negative time and alpha
  // count as 0 and still leave two sprites, a NaN input or an infinite time leaves nothing, and a
  // finite time too large for a cell index loses the rays but keeps the sprites.
  struct Case {
    const char* name;
    float t, alpha;
    Vec4 at;
    size_t sprites;
    bool zero_size, grey_clear, rays;
  } cases[] = {
      {"alpha 0: grey, clear sprites, black rays", 0.5f, 0.0f, {0, 0, 30, 1}, 2, false, true, true},
      {"alpha below 0 counts as 0", 0.5f, -3.0f, {0, 0, 30, 1}, 2, false, true, true},
      {"t = 0: zero size, no rays", 0.0f, 1.0f, {0, 0, 30, 1}, 2, true, false, false},
      {"t below 0: as t = 0", -2.0f, 1.0f, {0, 0, 30, 1}, 2, true, false, false},
      {"NaN time draws nothing", kFlareNaN, 1.0f, {0, 0, 30, 1}, 0, false, false, false},
      {"infinite time draws nothing", kFlareInf, 1.0f, {0, 0, 30, 1}, 0, false, false, false},
      {"NaN alpha draws nothing", 0.5f, kFlareNaN, {0, 0, 30, 1}, 0, false, false, false},
      {"NaN position draws nothing", 0.5f, 1.0f, {kFlareNaN, 0, 30, 1}, 0, false, false, false},
      {"a long time still draws", 1e6f, 1.0f, {0, 0, 30, 1}, 2, false, false, true},
      {"past what a cell holds: sprites only", 1e30f, 1.0f, {0, 0, 30, 1}, 2, false, false, false},
      {"a flare on the camera: no pull, no NaN", 0.5f, 1.0f, {0, 0, 0, 1}, 2, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FlareFrame f = draw(c.t, c.alpha, 5, c.at);
    ASSERT_EQ(f.sprites.size(), c.sprites);
    for (const SpriteCmd& s : f.sprites) {
      if (c.zero_size) {
        EXPECT_EQ(s.half_width, 0.0f);
      }
      if (c.grey_clear) {
        EXPECT_EQ(s.colour, 0x00808080u);
      }
    }
    // At alpha 0 the rays are still written and still make one command; only their colour drops to
    // 0, since brightness is multiplied by the factor before it is packed.
    EXPECT_EQ(f.ray_commands, c.rays ? 1u : 0u);
    for (const RibbonVertex& v : f.rays) {
      EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
      if (c.grey_clear) {
        EXPECT_EQ(v.colour, 0u);
      }
    }
  }
}

TEST_F(TrackFlare, AFrameIsItsTimeAndSeedAlone) {
  const FlareFrame a = draw(0.73f, 0.8f, 11);
  ASSERT_EQ(a.ray_commands, 1u);
  EXPECT_TRUE(same_bytes(a, draw(0.73f, 0.8f, 11)));
  // Running back and forth in time leaves nothing behind.
  draw(2.0f, 0.8f, 11);
  draw(0.1f, 0.8f, 11);
  EXPECT_TRUE(same_bytes(a, draw(0.73f, 0.8f, 11)));
  EXPECT_FALSE(same_bytes(a, draw(0.73f, 0.8f, 12))) << "another seed flickers otherwise";
}

// The sprites' and rays' seed-only values are cached: a frame drawn with
// the cache empty, warm, crowded by many other seeds, or filled under
// other ranges is the same frame.
TEST_F(TrackFlare, ColdAndWarmCacheDrawTheSameFrame) {
  struct Case {
    float t, alpha;
    uint32_t seed;
  };
  const Case cases[] = {{0.73f, 0.8f, 11}, {0.5f, 1.0f, 5}, {2.37f, 0.3f, 0xdeadbeefu}, {11.05f, 1.0f, 77}};
  for (const Case& c : cases) {
    fx_clear_flare_cache();
    const FlareFrame cold = draw(c.t, c.alpha, c.seed);
    ASSERT_EQ(cold.ray_commands, 1u) << "seed " << c.seed;
    EXPECT_TRUE(same_bytes(cold, draw(c.t, c.alpha, c.seed))) << "warm, seed " << c.seed;
    // Draws 429 other frames with seeds 0 to 2996 in steps of 7, to crowd this seed's values in
    // the cache. 77 is a multiple of 7, so the last case also meets its own seed here at another
    // time, 11.17 instead of 11.05.
    for (uint32_t other = 0; other < 3000; other += 7) draw(c.t + 0.01f * float(other % 13), 1.0f, other);
    EXPECT_TRUE(same_bytes(cold, draw(c.t, c.alpha, c.seed))) << "after other seeds, seed " << c.seed;
    // Other ray ranges fill the cache with their own values; going back
    // draws the first frame again.
    const FlareRecord saved = record;
    // The seed stays the same while the ranges change, so a cache that looked at the seed alone
    // would hand back the old values. Only the bases are scaled; the spans keep their size.
    for (RandomRange& r : record.rays) r.base *= 1.25f;
    for (RandomRange& r : record.layers[1]) r.base *= 1.25f;
    const FlareFrame changed = draw(c.t, c.alpha, c.seed);
    EXPECT_FALSE(same_bytes(cold, changed)) << "seed " << c.seed;
    record = saved;
    EXPECT_TRUE(same_bytes(cold, draw(c.t, c.alpha, c.seed))) << "after other ranges, seed " << c.seed;
  }
}

// Everything a frame of flares leaves, in the order it was pushed: each
// record's place in the frame's records, the sprites, and each ray
// command's words, place, bounds and vertices.
std::vector<uint8_t> flare_frame_bytes(const DrawLayer& layer, const uint8_t* region) {
  std::vector<uint8_t> out;
  // Appends raw bytes to out. The fields are put in one by one instead of as whole records, which
  // hold pointers such as next and user_data that may differ between two equal frames.
  const auto put = [&](const void* bytes, size_t count) {
    out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + count);
  };
  for (const DrawRecord* r = layer.lists[GFX_CLASS_FUNCTION_COMMANDS].first; r; r = r->next) {
    const auto* c = reinterpret_cast<const FunctionCommandRecord*>(r);
    // The offset from the region's start stands in for the address, so a record that is allocated
    // in another order or at another size shows up as a difference.
    const ptrdiff_t at = reinterpret_cast<const uint8_t*>(r) - region;
    put(&at, sizeof at), put(c->user_data, sizeof(SpriteCmd)), put(&c->bounds.header.order, 1);
  }
  for (const DrawRecord* r = layer.lists[GFX_CLASS_MESH_COMMANDS].first; r; r = r->next) {
    const auto* m = reinterpret_cast<const MeshCommandRecord*>(reinterpret_cast<const uint8_t*>(r) -
                                                               offsetof(MeshCommandRecord, record));
    const ptrdiff_t at = reinterpret_cast<const uint8_t*>(m) - region;
    put(&at, sizeof at), put(&m->world, sizeof m->world), put(&m->record.sphere, sizeof(Vec4));
    put(&m->record.box, sizeof(Mat34)), put(&m->command.words, sizeof(DrawStateWords));
    put(&m->command.vertices.offset, 4), put(&m->command.vertex_bytes, 4), put(&m->command.element_count, 2);
    const bool item = m->command.item == fx_upload_flare_ray_constants;
    put(&item, 1);
    uint32_t size = 0;
    const uint8_t* bytes = gpu_rec_buffer_bytes(gfx_dev(), GPU_RTYPE_VERTEXBUFFER, g_gfx_dynamic.vertices.id, &size);
    put(bytes + m->command.vertices.offset, m->command.vertex_bytes);
  }
  out.insert(out.end(), reinterpret_cast<const uint8_t*>(&g_gfx_dynamic.vertex_cursor),
             reinterpret_cast<const uint8_t*>(&g_gfx_dynamic.vertex_cursor) + 4);
  return out;
}

// Many flares drawn in one call leave what drawing them one by one leaves,
// byte for byte and in the same order: more flares and rays than one
// batch holds, the edges of time and alpha among them, a flare with more
// rays than a batch, and the vertex buffer running out part way.
TEST_F(TrackFlare, ManyFlaresInOneCallDrawAsOneByOne) {
  ViewRecord turned = {};
  mat34_basis_from_direction(Vec4{0.6f, 0.3f, 0.8f, 0}, &turned.camera);
  turned.camera.r[0].w = 2.0f, turned.camera.r[1].w = -1.0f, turned.camera.r[2].w = 4.0f;
  gfx_init_view(&turned, gfx_persp_params(1.2f, 1.0f, 1.0f, 1000.0f));
  gfx_reset_view_stack(&turned);
  struct Case {
    const char* name;
    uint32_t count;
    float longest_life;
    uint32_t cursor_from_end;  // 0: the buffer as it is
  } cases[] = {
      {"a few", 3, 0.4f, 0},
      {"more than a batch", 150, 0.4f, 0},
      {"a flare with more rays than a batch", 9, 40.0f, 0},
      {"the buffer runs out part way", 120, 0.4f, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A longer life reaches further back through the cells. With 40, the flare at time 1e6 has 40
    // time units of cells behind it and is the one that can fill more than a batch; those with
    // times below 1 have had only a few.
    record.longest_life = c.longest_life;
    std::vector<Vec4> positions(c.count);
    std::vector<float> times(c.count), alphas(c.count);
    std::vector<uint32_t> seeds(c.count);
    for (uint32_t i = 0; i < c.count; ++i) {
      positions[i] = Vec4{float(i % 7) - 3.0f, float(i % 5) - 2.0f, 25.0f + float(i % 3), 1.0f};
      times[i] = 0.05f + 0.031f * float(i);
      // The alphas run from 0 to 0.13 in steps of 0.013. Times the record's alpha scale of 10 that
      // is 0 to 1.3, so clear, partly lit and clamped flares mix within a batch.
      alphas[i] = 0.013f * float(i % 11);
      seeds[i] = 7u * i + 3u;
    }
    const uint32_t edges = std::min<uint32_t>(c.count, 6);
    const float edge_times[6] = {0.0f, kFlareNaN, 1e6f, 1e30f, -1.0f, 0.5f};
    // Fills the edge times in from the back. With 3 flares that replaces every time: times[2] is
    // 0, times[1] is NaN and times[0] is 1e6. With more, the flares before the last six keep their
    // ordinary times.
    for (uint32_t i = 0; i < edges; ++i) times[c.count - 1 - i] = edge_times[i];
    if (c.count > 8) alphas[7] = kFlareNaN, positions[8] = Vec4{2.0f, -1.0f, 4.0f, 1.0f};  // on the camera
    std::vector<uint8_t> frames[2];
    for (int batched = 0; batched < 2; ++batched) {
      clear();
      gfx_discard_dynamic_buffers();
      if (c.cursor_from_end) g_gfx_dynamic.vertex_cursor = kDynamicVertexBytes - c.cursor_from_end;
      if (batched) {
        fx_draw_flares(record, positions.data(), times.data(), alphas.data(), seeds.data(), c.count);
      } else {
        for (uint32_t i = 0; i < c.count; ++i)
          fx_draw_flare(record, positions[i], all(times[i]), all(alphas[i]), seeds[i]);
      }
      frames[batched] = flare_frame_bytes(layers[kFlareLayer], region);
    }
    EXPECT_GT(frames[0].size(), 100u * c.count) << "the flares drew";
    EXPECT_TRUE(frames[0] == frames[1]);
  }
  // turned is a local of this test, so the view stack goes back to the fixture's view before it is
  // gone.
  gfx_reset_view_stack(&view);
}

// Flares drawn together leave the same bytes at every lane width (the
// sprites' factors and the rays), over frames of many times, alphas, seeds
// and places, a count that is not a multiple of four among them.
TEST_F(TrackFlare, EveryLaneWidthDrawsTheSameFlares) {
  constexpr uint32_t kCount = 70;
  Vec4 positions[kCount];
  float times[kCount], alphas[kCount];
  uint32_t seeds[kCount];
  uint32_t widths = 0;
  for (int frame = 0; frame < 6; ++frame) {
    // The counts run from 70 down to 65, which leaves remainders of 2, 1, 0, 3, 2 and 1 after
    // groups of four, so each size of a partly filled last group occurs.
    const uint32_t count = kCount - uint32_t(frame);
    for (uint32_t i = 0; i < count; ++i) {
      positions[i] = Vec4{float(i % 7) - 3.0f, float(i % 5) - 2.0f + 0.3f * float(frame), 25.0f + float(i % 3), 1.0f};
      times[i] = 0.02f + 0.047f * float(i) + 0.61f * float(frame);
      alphas[i] = 0.011f * float((i + uint32_t(frame)) % 13);
      seeds[i] = 13u * i + 101u * uint32_t(frame);
    }
    std::vector<uint8_t> bytes[3];
    const uint32_t lanes[3] = {4, 8, 16};
    for (int w = 0; w < 3; ++w) {
      // A width counts as present only if the call returns the width asked for; otherwise it is
      // skipped. The four-lane result in bytes[0] is the reference, so it has to come first in
      // lanes.
      if (fx_select_flare_lanes(lanes[w]) != lanes[w]) continue;
      widths |= 1u << w;
      clear();
      gfx_discard_dynamic_buffers();
      fx_draw_flares(record, positions, times, alphas, seeds, count);
      bytes[w] = flare_frame_bytes(layers[kFlareLayer], region);
      EXPECT_GT(bytes[w].size(), 100u * count) << "the flares drew";
      if (w) {
        EXPECT_TRUE(bytes[w] == bytes[0]) << "frame " << frame << ", " << lanes[w] << " lanes";
      }
    }
  }
  fx_select_flare_lanes(16);
  // Bit 0 stands for four lanes, so a value above 1 means that eight or sixteen lanes ran too and
  // the comparison above took place.
  EXPECT_GT(widths, 1u) << "at least two widths compared";
}

TEST_F(TrackFlare, RaysAreGreyOfTheirBrightness) {
  const FlareFrame f = draw(0.5f, 1.0f);
  ASSERT_FALSE(f.rays.empty());
  for (const RibbonVertex& v : f.rays) {
    const VertexBytes b = vertex_bytes(v.colour);
    EXPECT_EQ(b[0], b[1]);
    EXPECT_EQ(b[1], b[2]);
    EXPECT_EQ(b[2], b[3]);
    // Brightness lies between 0.6 and 0.8 here, with the factor at 1. Scaled by 255.9 and cut to a
    // whole number, that gives bytes from 153 to 204.
    EXPECT_GE(b[0], uint8_t(0.6f * 255.9f));
    EXPECT_LE(b[0], uint8_t(0.8f * 255.9f));
  }
}

// Cell u begins at u / rate and can hold a ray only while u / rate + life has not passed t. At t =
// 1, rate 10 and life 0.4 the newest cell is 1 x 10 = 10 and the oldest is 0.6 x 10 = 6, which
// makes five.
TEST(FlareRayCells, AFrameLooksAtTheLivingCellsOnly) {
  struct Case {
    const char* name;
    float t, life, rate;
    bool any;
    uint32_t first, last;
  } cases[] = {
      {"the first moments", 0.05f, 0.4f, 10, true, 0, 0},
      {"five cells at rate 10 and life 0.4", 1.0f, 0.4f, 10, true, 6, 10},
      {"a huge time: still five", 1e8f, 0.4f, 10, true, 999999996u, 1000000000u},
      {"past what a cell index holds", 1e30f, 0.4f, 10, false, 0, 0},
      {"negative time", -0.5f, 0.4f, 10, false, 0, 0},
      {"NaN time", kFlareNaN, 0.4f, 10, false, 0, 0},
      {"no rate", 1.0f, 0.4f, 0, false, 0, 0},
      {"NaN rate", 1.0f, 0.4f, kFlareNaN, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t first = 77, last = 77;
    ASSERT_EQ(fx_flare_ray_cells(c.t, c.life, c.rate, &first, &last), c.any);
    if (!c.any) continue;
    // At t = 1e8 the cells are near 1e9, where single floats lie 64 apart, so a first cell of
    // 999999996 cannot be held in a float.
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(last, c.last);
    EXPECT_LE(last - first + 1, 5u);
  }
  // Over a long stretch of times, never more than five.
  for (float t = 0.0f; t < 20.0f; t += 0.013f) {
    uint32_t first, last;
    ASSERT_TRUE(fx_flare_ray_cells(t, 0.4f, 10.0f, &first, &last));
    EXPECT_LE(last - first + 1, 5u) << t;
  }
}

TEST(FlareRandomFactor, SwingsBetweenLevelAndLevelTimesDepthOncePerPeriod) {
  struct Case {
    float level, depth, rate;
  } cases[] = {{0.3f, 1.6f, 9.0f}, {0.9f, 1.15f, 4.0f}, {1.0f, 0.5f, 3.1415927f}};
  for (const Case& c : cases) {
    // A span of 0 takes the random part out, so each range yields its base whatever word is drawn,
    // and the ends of the swing are known: 0.3 and 0.3 x 1.6 = 0.48 in the first case.
    const RandomRange triple[3] = {{c.level, 0}, {c.depth, 0}, {c.rate, 0}};
    const float period = 6.2831853f / c.rate;
    float lo = 1e9f, hi = -1e9f;
    for (int i = 0; i <= 2000; ++i) {
      const float t = period * float(i) / 2000.0f;
      RandState s1, s2;
      rand_seed_taus88(42, &s1);
      s2 = s1;
      const float v = fx_flare_random_factor(triple, &s1, t);
      EXPECT_NEAR(fx_flare_random_factor(triple, &s2, t + period), v, 2e-3f * c.level) << t;
      lo = std::min(lo, v), hi = std::max(hi, v);
    }
    EXPECT_NEAR(lo, std::min(c.level, c.level * c.depth), 1e-4f);
    EXPECT_NEAR(hi, std::max(c.level, c.level * c.depth), 1e-4f);
  }
}

TEST(FlareColour, BlendsTheHueTowardsGreyByK) {
  // Only the entry's low 24 bits enter the wanted values; the top byte comes from the alpha
  // argument times k, such as 200 giving 0xc8. Hue 430 wraps to 430 - 360 = 70, the same entry.
  const uint32_t h70 = kHueColours[70];
  struct Case {
    const char* name;
    uint32_t hue;
    uint8_t alpha;
    float k;
    uint32_t want;
  } cases[] = {
      {"k 0 is mid-grey and clear", 70, 255, 0.0f, 0x00808080u},
      {"k below 0 as 0", 70, 255, -4.0f, 0x00808080u},
      {"NaN k as 0", 70, 255, kFlareNaN, 0x00808080u},
      {"k 1 is the table's colour", 70, 255, 1.0f, 0xff000000u | (h70 & 0xffffffu)},
      {"k above 1 as 1", 70, 200, 7.0f, 0xc8000000u | (h70 & 0xffffffu)},
      {"hues wrap at 360", 430, 255, 1.0f, 0xff000000u | (h70 & 0xffffffu)},
  };
  for (const Case& c : cases) EXPECT_EQ(fx_flare_colour(c.hue, c.alpha, c.k), c.want) << c.name;
}

// The rays of one frame written with all the room they want, then with
// less: each shorter room keeps whole rays only.
TEST(FlareRays, RaysThatDoNotFitAreLeftOutWhole) {
  FlareRecord r;
  fx_make_flare_record(&r);
  Mat34 frame;
  mat34_identity(&frame);
  frame.r[2].w = 28.0f;
  const Vec4 normal{0, 0, 1, 0};
  // Room for the whole frame: cells 4 to 8 are at most five rays, and in the plain walk below a
  // ray has at most 33 points, so 5 x 66 vertices and 4 x 2 joining ones make 338.
  std::vector<RibbonVertex> all_rays(400);
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  const uint32_t full = fx_write_flare_rays(frame, normal, 0.8f, kFlareRayStyle, r.rays, 4, 8, 3, 1.0f,
                                            all_rays.data(), 400, &lo, &hi);
  ASSERT_GT(full, 0u);
  // Where each ray ends in the joined strip: a ray after the first begins
  // with the repeated last vertex of the one before.
  std::vector<uint32_t> ends;
  for (uint32_t i = 2; i + 1 < full; ++i)
    if (std::memcmp(&all_rays[i], &all_rays[i - 1], sizeof(RibbonVertex)) == 0) {
      // Say the first ray has 8 vertices, 0 to 7. Vertex 8 repeats vertex 7, so the match at i = 8
      // gives the end 8. Vertices 9 and 10 are both the next ray's first one, and the skip to 11
      // keeps that second match from counting as an end.
      ends.push_back(i);
      i += 2;  // past the joining pair
    }
  ends.push_back(full);
  ASSERT_GE(ends.size(), 2u) << "the frame should hold several rays";
  for (uint32_t room = 0; room <= full; ++room) {
    std::vector<RibbonVertex> some(room + 1);
    Vec4 l2 = Vec4{1e30f, 1e30f, 1e30f, 0}, h2 = Vec4{-1e30f, -1e30f, -1e30f, 0};
    const uint32_t n =
        fx_write_flare_rays(frame, normal, 0.8f, kFlareRayStyle, r.rays, 4, 8, 3, 1.0f, some.data(), room, &l2, &h2);
    uint32_t want = 0;
    // The expected count is the last end that fits: with two rays of 8 vertices the ends are 8 and
    // 18, so a room of 17 gives 8 and a room of 18 gives 18.
    for (uint32_t e : ends)
      if (e <= room) want = e;
    EXPECT_EQ(n, want) << "room " << room;
    EXPECT_EQ(std::memcmp(some.data(), all_rays.data(), n * sizeof(RibbonVertex)), 0);
  }
}

TEST(FlareRays, DegenerateFramesDrawNoNaN) {
  FlareRecord r;
  fx_make_flare_record(&r);
  // In these frames the w column is the centre and the x and y columns are the axes of the disc,
  // so a zero column flattens the disc along that axis.
  struct Case {
    const char* name;
    Mat34 frame;
    float pull;
  } cases[] = {
      // Every point on the centre: no ray starts.
      {"no size, no pull", {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 5}}}, 0.0f},
      // Every point pulled along the view axis: no side to the ribbon.
      {"no size", {{{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 5}}}, 2.0f},
      // Only y survives: segments fold back onto each other.
      {"folded onto one axis", {{{0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 5}}}, 2.0f},
      // On the camera itself.
      {"at the camera", {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 2.0f},
      // So large that points or their distances overflow: no ray is drawn.
      {"past the float range", {{{3e38f, 3e38f, 0, 0}, {3e38f, -3e38f, 0, 0}, {0, 0, 1, 5}}}, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RibbonVertex> v(400);
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
    FlareRayStyle style = kFlareRayStyle;
    style.pull = c.pull;
    const uint32_t n =
        fx_write_flare_rays(c.frame, Vec4{0, 0, 1, 0}, 0.8f, style, r.rays, 4, 8, 3, 1.0f, v.data(), 400, &lo, &hi);
    for (uint32_t i = 0; i < n; ++i)
      EXPECT_TRUE(std::isfinite(v[i].x) && std::isfinite(v[i].y) && std::isfinite(v[i].z)) << i;
    if (std::string(c.name) == "no size, no pull" || std::string(c.name) == "past the float range") {
      EXPECT_EQ(n, 0u);
    }
  }
}

TEST(FlareRayStep, LeavesTheDiscOnTheUnitCircleAheadOfThePoint) {
  // Zeroed first, so the pull is 0 and, with the identity frame, world equals the walk's point.
  // From x = 0.5 a step of 0.6 is long enough to pass radius 1, where the walk has to stop.
  FlareRayWalk w{};
  mat34_identity(&w.frame);
  w.point = Float2{0.5f, 0.0f};
  w.step = Float2{0.0f, 0.2f};
  w.row0 = Float2{0.7f, -0.7f};
  w.row1 = Float2{0.7f, 0.7f};
  w.step_length = 0.6f;
  w.y_offset = -0.2f;
  Vec4 world;
  ASSERT_TRUE(fx_flare_ray_step(&w, &world));
  EXPECT_NEAR(w.point.x * w.point.x + w.point.y * w.point.y, 1.0f, 1e-5f);
  EXPECT_GT(w.point.x, 0.5f) << "the root ahead of the point";
  EXPECT_NEAR(world.x, w.point.x, 1e-6f);
  // A short step stays inside.
  FlareRayWalk in = w;
  in.point = Float2{0.0f, 0.0f};
  in.step = Float2{0.1f, 0.1f};
  in.y_offset = -0.1f;
  in.step_length = 0.2f;
  // False means the point is still within the disc, and the whole step has been taken: from the
  // centre a length of 0.2 ends at x = 0.2.
  EXPECT_FALSE(fx_flare_ray_step(&in, &world));
  EXPECT_NEAR(in.point.x, 0.2f, 1e-6f);
  // Pulled towards the camera at the origin; a point on the camera stays.
  FlareRayWalk pulled = in;
  pulled.point = Float2{0.0f, 0.0f};
  pulled.step = Float2{0.1f, 0.1f};
  pulled.frame.r[2].w = 10.0f;
  pulled.pull = 2.0f;
  ASSERT_FALSE(fx_flare_ray_step(&pulled, &world));
  // The point ends at (0.2, 0, 10), about 10.002 from the camera, and a pull of 2 along that line
  // brings it to about 8.002.
  EXPECT_NEAR(std::sqrt(world.x * world.x + world.y * world.y + world.z * world.z),
              std::sqrt(0.2f * 0.2f + 100.0f) - 2.0f, 1e-4f);
  FlareRayWalk still{};
  still.pull = 2.0f;
  still.step_length = 0.2f;
  fx_flare_ray_step(&still, &world);
  EXPECT_TRUE(std::isfinite(world.x) && std::isfinite(world.y) && std::isfinite(world.z));
}

TEST(FlareRecord, CompiledFromTheStyles) {
  FlareRecord r;
  fx_make_flare_record(&r);
  EXPECT_EQ(r.size_ramp, 10.0f);
  EXPECT_EQ(r.alpha_scale, 10.0f);
  EXPECT_EQ(r.longest_life, kFlareRayStyle.life.max);
  for (int l = 0; l < 2; ++l) {
    EXPECT_EQ(r.layers[l][0].base, kFlareLayerStyles[l].size_level.min);
    EXPECT_EQ(r.layers[l][3].base, kFlareLayerStyles[l].colour_level.min);
    EXPECT_EQ(r.layers[l][5].base, kFlareLayerStyles[l].colour_rate.min);
  }
  EXPECT_EQ(r.rays[kRayStep].base, kFlareRayStyle.step.min);
  // The spin speed runs from a turn per longest period to one per shortest.
  EXPECT_NEAR(r.rays[kRaySpinSpeed].base, 6.2831855f / 3.0f, 1e-5f);
  // A span is stored per unit of a 32-bit random word, so base + span x 2^32 is the upper end of
  // the range, here 2 pi against a base of 2 pi / 3.
  EXPECT_NEAR(r.rays[kRaySpinSpeed].base + r.rays[kRaySpinSpeed].span * 4294967296.0f, 6.2831855f, 1e-4f);
}

}  // namespace

namespace {

// The rays as first written, point by point through fx_flare_ray_step and
// fx_append_ribbon_pair, kept as the reference for the faster form.
uint32_t plain_flare_rays(const Mat34& frame, const Vec4& normal, float time, const FlareRayStyle& style,
                          const RandomRange ranges[7], uint32_t first, uint32_t last, uint32_t seed, float factor,
                          RibbonVertex* out, uint32_t room, Vec4* lo, Vec4* hi) {
  factor = std::clamp(factor, 0.0f, 1.0f);
  // Scales a vector to length 1, or returns false and leaves axis alone. The negated comparison
  // also rejects NaN, and the finite check rejects lengths whose squares overflow.
  const auto unit = [](const Vec4& vec, Vec4* axis) {
    const float l2 = vec.x * vec.x + vec.y * vec.y + vec.z * vec.z;
    if (!(l2 > 0.0f) || !std::isfinite(l2)) return false;
    const float inv = 1.0f / std::sqrt(l2);
    *axis = Vec4{vec.x * inv, vec.y * inv, vec.z * inv, 0.0f};
    return true;
  };
  uint32_t count = 0;
  // The second condition matters when last is 0xffffffff: u then wraps to 0, which is below any
  // first above 0, and the loop ends instead of starting over.
  for (uint32_t u = first; u <= last && u >= first; ++u) {
    RandState state;
    // Seeding from the cell and the flare's seed gives a ray the same nine words in each frame it
    // lives through. A word's index fixes its use, 0 for life, 1 for brightness and so on, so
    // reordering them changes the rays.
    rand_seed_taus88(u ^ seed, &state);
    uint32_t w[9];
    rand_fill(w, &state, 9);
    // The ray's end is its cell's start plus its life. At a rate of 10, cell 6 with a life of 0.3
    // ends at 0.9 and is skipped at time 1.
    if (float(u) / style.rate + fx_range_value(ranges[kRayLife], w[0]) < time) continue;
    const uint32_t b =
        uint32_t(std::clamp(fx_range_value(ranges[kRayBrightness], w[1]) * factor * 255.9f, 0.0f, 255.0f));
    const uint32_t colour = b << 24 | b << 16 | b << 8 | b;
    const float half_width = fx_range_value(ranges[kRayHalfWidth], w[2]);
    FlareRayWalk walk{};
    const float turn = fx_word_angle(w[3]);
    Mat34 spin;
    mat34_basis_from_direction(Vec4{std::cos(turn), std::sin(turn), 0.0f, 0.0f}, &spin);
    spin.r[0].w = spin.r[1].w = spin.r[2].w = 0.0f;
    mat34_postmul_rot(spin, frame, &walk.frame);
    float theta = fx_word_angle(w[4]) + fx_range_value(ranges[kRaySweepRate], w[5]) * time;
    // Takes off the nearest whole number of turns, leaving an angle between -pi and pi: 7.0
    // becomes about 0.717.
    theta -= 6.28318530717959f * std::nearbyint(theta / 6.28318530717959f);
    const float radius = fx_range_value(ranges[kRayStartRadius], w[6]);
    const float s = fx_range_value(ranges[kRayStep], w[8]);
    if (!(s > 0.0f)) continue;
    const float c = std::cos(fx_range_value(ranges[kRaySpinSpeed], w[7]) * s);
    walk.step = Float2{radius * std::cos(theta), radius * std::sin(theta)};
    walk.row0 = Float2{c, -c};
    walk.row1 = Float2{c, c};
    walk.step_length = s;
    walk.y_offset = -walk.step.y;
    walk.pull = style.pull;
    // A step of 0.1 gives ceil(9.6) = 10 steps; a step of 0.01 would ask for 96 and is held to 32.
    const uint32_t steps = uint32_t(std::min(std::ceil(0.96f / s), 32.0f));
    std::vector<Vec4> p{Vec4{frame.r[0].w, frame.r[1].w, frame.r[2].w, 1.0f}};
    for (uint32_t i = 0; i < steps; ++i) {
      Vec4 world;
      const bool left = fx_flare_ray_step(&walk, &world);
      p.push_back(world);
      if (left) break;
    }
    const size_t n = p.size();
    bool finite = n >= 2;
    for (const Vec4& q : p) finite = finite && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z);
    if (!finite) continue;
    std::vector<Vec4> seg(n - 1);
    std::vector<bool> seg_ok(n - 1);
    for (size_t i = 0; i + 1 < n; ++i)
      seg_ok[i] = unit(Vec4{p[i + 1].x - p[i].x, p[i + 1].y - p[i].y, p[i + 1].z - p[i].z, 0}, &seg[i]);
    if (!seg_ok[0]) continue;
    std::vector<RibbonVertex> ray(2 * n);
    RibbonVertex* write = ray.data();
    // The bounds grow in copies, which go back to lo and hi only once the ray is known to fit.
    Vec4 ray_lo = *lo, ray_hi = *hi, dir = seg[0];
    const Vec4 widths{half_width, half_width, half_width, half_width};
    for (size_t i = 0; i < n; ++i) {
      Vec4 d;
      if (i == 0) {
        d = seg[0];
      } else if (i + 1 < n) {
        // An inner point takes the normalised sum of the two unit segments that meet there. If the
        // path folds straight back, the sum is (1, 0, 0) + (-1, 0, 0) = 0 and the last direction
        // stays.
        if (seg_ok[i - 1] && seg_ok[i] &&
            unit(Vec4{seg[i - 1].x + seg[i].x, seg[i - 1].y + seg[i].y, seg[i - 1].z + seg[i].z, 0}, &d))
          dir = d;
        d = dir;
      } else {
        if (seg_ok[i - 1]) dir = seg[i - 1];
        d = dir;
      }
      dir = d;
      fx_append_ribbon_pair(&ray_hi, colour, &ray_lo, widths, normal, p[i], d, &write, 0.0f);
    }
    // A ray of 4 points needs 8 vertices as the first and 10 after that, for the joining pair. The
    // first ray that does not fit ends the loop, so a shorter one later is not tried and the
    // output stays a prefix of the full frame.
    const uint32_t need = uint32_t(2 * n) + (count ? 2u : 0u);
    if (need > room - count) break;
    if (count) {
      // Repeating the last vertex and the next ray's first one makes triangles without area, so
      // the strip passes between rays without drawing anything there.
      out[count] = out[count - 1];
      out[count + 1] = ray[0];
      count += 2;
    }
    std::copy(ray.begin(), ray.end(), out + count);
    count += uint32_t(2 * n);
    *lo = ray_lo, *hi = ray_hi;
  }
  return count;
}

bool flare_near(float first, float second) { return std::fabs(first - second) <= 1e-5f * std::max(1.0f, std::fabs(second)); }

}  // namespace

// The rays over 400 frames against the plain walk: the same vertices, each
// within 1e-5 (relative past 1) of the plain one, the same colours and
// bounds, across times, seeds, turns and sizes.
TEST(FlareRays, MatchThePlainWalkOverManyFramesTimesAndSeeds) {
  FlareRecord r;
  fx_make_flare_record(&r);
  uint32_t rays_seen = 0;
  for (int i = 0; i < 400; ++i) {
    const float time = 0.05f + 0.0137f * float(i), yaw = 0.3f * float(i % 11);
    // Every third frame has full size and the others sizes from 0.02 to 0.08, where points and
    // steps lie close together.
    const float size = i % 3 == 2 ? 1.0f : 0.02f + 0.01f * float(i % 7);
    const uint32_t seed = 11u * uint32_t(i) + 5u;
    Mat34 frame;
    mat34_basis_from_direction(Vec4{std::cos(yaw), 0.0f, std::sin(yaw), 0.0f}, &frame);
    for (Vec4& row : frame.r) row.x *= size, row.y *= size, row.z *= size;
    frame.r[0].w = 1.5f, frame.r[1].w = -0.5f, frame.r[2].w = 28.0f;
    const Vec4 normal{frame.r[0].z, frame.r[1].z, frame.r[2].z, 0};
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(fx_flare_ray_cells(time, r.longest_life, kFlareRayStyle.rate, &first, &last));
    std::vector<RibbonVertex> got(2000), want(2000);
    Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0}, plain_lo = lo, plain_hi = hi;
    const uint32_t n = fx_write_flare_rays(frame, normal, time, kFlareRayStyle, r.rays, first, last, seed, 0.9f,
                                           got.data(), 2000, &lo, &hi);
    const uint32_t m = plain_flare_rays(frame, normal, time, kFlareRayStyle, r.rays, first, last, seed, 0.9f,
                                        want.data(), 2000, &plain_lo, &plain_hi);
    ASSERT_EQ(n, m) << "frame " << i;
    // Adds up vertices, not rays, so the final check asks for more than 10 a frame on average.
    rays_seen += n;
    for (uint32_t v = 0; v < n; ++v) {
      const RibbonVertex &a = got[v], &b = want[v];
      EXPECT_TRUE(flare_near(a.x, b.x) && flare_near(a.y, b.y) && flare_near(a.z, b.z))
          << "frame " << i << " vertex " << v << ": " << a.x << " " << a.y << " " << a.z << " against " << b.x << " "
          << b.y << " " << b.z;
      EXPECT_EQ(a.along, b.along);
      EXPECT_EQ(a.across, b.across);
      EXPECT_EQ(a.colour, b.colour) << "frame " << i << " vertex " << v;
    }
    if (n) {
      EXPECT_TRUE(flare_near(lo.x, plain_lo.x) && flare_near(lo.y, plain_lo.y) && flare_near(lo.z, plain_lo.z) &&
                  flare_near(hi.x, plain_hi.x) && flare_near(hi.y, plain_hi.y) && flare_near(hi.z, plain_hi.z))
          << "frame " << i;
    }
  }
  EXPECT_GT(rays_seen, 4000u);
}

// The four-, eight- and sixteen-lane passes write the same bytes and
// bounds, over frames of many times, seeds, turns and sizes, a short room
// among them (the widths the processor lacks are left out).
TEST(FlareRays, EveryLaneWidthWritesTheSameBytes) {
  FlareRecord r;
  fx_make_flare_record(&r);
  uint32_t written = 0, widths = 0;
  for (int i = 0; i < 300; ++i) {
    const float time = 0.05f + 0.0137f * float(i), yaw = 0.3f * float(i % 11), pitch = 0.2f * float(i % 5) - 0.4f;
    const float size = i % 3 == 2 ? 1.0f : 0.02f + 0.01f * float(i % 7);
    Mat34 frame;
    mat34_basis_from_direction(Vec4{std::cos(yaw), std::sin(pitch), std::sin(yaw), 0.0f}, &frame);
    for (Vec4& row : frame.r) row.x *= size, row.y *= size, row.z *= size;
    // Moves the centre onto x = 0 every fourth frame and z = 0 every ninth, so frames divisible by
    // 36 have it at (0, -0.5, 0), close to the origin that the pull aims at.
    frame.r[0].w = i % 4 == 0 ? 0.0f : 1.5f, frame.r[1].w = -0.5f, frame.r[2].w = i % 9 == 0 ? 0.0f : 28.0f;
    const Vec4 normal{frame.r[0].z, frame.r[1].z, frame.r[2].z, 0};
    uint32_t first = 0, last = 0;
    ASSERT_TRUE(fx_flare_ray_cells(time, r.longest_life, kFlareRayStyle.rate, &first, &last));
    // Every fifth frame gets room for 30 vertices only, so the widths also have to agree on where
    // to stop.
    const uint32_t room = i % 5 == 4 ? 30u : 2000u;
    std::vector<RibbonVertex> v[3];
    Vec4 lo[3], hi[3];
    uint32_t n[3];
    const uint32_t lanes[3] = {4, 8, 16};
    for (int w = 0; w < 3; ++w) {
      if (fx_select_flare_lanes(lanes[w]) != lanes[w]) continue;
      widths |= 1u << w;
      v[w].assign(2000, RibbonVertex{});
      lo[w] = Vec4{1e30f, 1e30f, 1e30f, 0}, hi[w] = Vec4{-1e30f, -1e30f, -1e30f, 0};
      n[w] = fx_write_flare_rays(frame, normal, time, kFlareRayStyle, r.rays, first, last, 11u * uint32_t(i), 0.9f,
                                 v[w].data(), room, &lo[w], &hi[w]);
      if (w == 0) continue;
      ASSERT_EQ(n[w], n[0]) << "frame " << i << ", " << lanes[w] << " lanes";
      EXPECT_EQ(std::memcmp(v[w].data(), v[0].data(), n[0] * sizeof(RibbonVertex)), 0) << "frame " << i;
      EXPECT_EQ(std::memcmp(&lo[w], &lo[0], sizeof(Vec4)), 0) << "frame " << i;
      EXPECT_EQ(std::memcmp(&hi[w], &hi[0], sizeof(Vec4)), 0) << "frame " << i;
    }
    written += n[0];
  }
  fx_select_flare_lanes(16);
  EXPECT_GT(written, 3000u);
  EXPECT_GT(widths, 1u) << "at least two widths compared";
}
