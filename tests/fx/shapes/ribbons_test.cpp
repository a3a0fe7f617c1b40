// Ribbon pairs, trail-node blends and the box-bounded ribbon mesh command.
#include "fx/shapes/ribbons.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/records.h"
#include "support/vertex_bytes.h"

namespace {

// Calls the ribbon helpers with small inputs whose results can be worked out by hand. Appending a
// pair writes two vertices, moves the write pointer past them and widens the bounds; blending
// mixes two trail nodes by a weight; and the box mesh turns two corners into a draw command. Only
// the last needs a fixture, which replaces the frame's draw-record region with an arena block and
// puts it back afterwards.
TEST(Ribbons, PairsAcrossTheDirectionAndAZeroDirectionGivesAZeroSide) {
  RibbonVertex v[4];
  RibbonVertex* w = v;
  Vec4 lo{1e30f, 1e30f, 1e30f, 0}, hi{-1e30f, -1e30f, -1e30f, 0};
  // The upper bound is passed before the lower. The direction has length 3 and the sides still lie
  // 2 away, at 1 - 2 and 1 + 2, so only its heading counts.
  fx_append_ribbon_pair(&hi, 7, &lo, Vec4{2, 2, 2, 2}, Vec4{0, 0, 1, 0}, Vec4{1, 1, 0, 0}, Vec4{3, 0, 0, 0}, &w, 0.5f);
  EXPECT_EQ(w, v + 2);
  EXPECT_FLOAT_EQ(v[0].y, -1.0f) << "z x x = y, two wide";
  EXPECT_FLOAT_EQ(v[1].y, 3.0f);
  EXPECT_FLOAT_EQ(lo.y, -1.0f);
  EXPECT_FLOAT_EQ(hi.y, 3.0f);
  fx_append_ribbon_pair(&hi, 7, &lo, Vec4{2, 2, 2, 2}, Vec4{0, 0, 1, 0}, Vec4{1, 1, 0, 0}, Vec4{}, &w, 0.5f);
  EXPECT_EQ(v[2].y, 1.0f);
  EXPECT_EQ(v[3].y, 1.0f);
}

TEST(Ribbons, AnArgbOrangeReachesTheVerticesAsBytesRedGreenBlueAlpha) {
  RibbonVertex v[2];
  RibbonVertex* w = v;
  Vec4 lo{}, hi{};
  fx_append_ribbon_pair(&hi, 0xFFFF8000u, &lo, Vec4{1, 1, 1, 1}, Vec4{0, 0, 1, 0}, Vec4{}, Vec4{1, 0, 0, 0}, &w, 0);
  for (const RibbonVertex& r : v) EXPECT_EQ(vertex_bytes(r.colour), kOrangeVertexBytes);
}

TEST(Ribbons, TrailNodesBlendTowardsTheFirst) {
  TrailNodePacked a{{10, 0, 0}, {0, 2, 0}, {4, 0, 0, 0}};
  TrailNodePacked b{{0, 0, 0}, {1, 0, 0}, {0, 0, 0, 8}};
  TrailNodeWide out{};
  // The weight belongs to the first node: 0.25 * 10 = 2.5, and the last extra is 0.75 * 8 = 6.
  const Vec4 p = fx_lerp_trail_node(a, b, Vec4{0.25f, 0.25f, 0.25f, 0.25f}, 100.0f, 42, &out);
  EXPECT_FLOAT_EQ(p.x, 2.5f);
  EXPECT_FLOAT_EQ(out.distance, 102.5f);
  EXPECT_EQ(out.value, 42u);
  EXPECT_FLOAT_EQ(out.extra[0], 1.0f);
  EXPECT_FLOAT_EQ(out.extra[3], 6.0f);
  // The blended direction (0.75, 0.5) is about 0.9 long, so it has to be brought back to unit
  // length.
  EXPECT_NEAR(out.direction[0] * out.direction[0] + out.direction[1] * out.direction[1], 1.0f, 1e-6f);
  TrailNodeWide wa{}, wb{};
  wa.position[1] = 4;
  EXPECT_FLOAT_EQ(fx_lerp_trail_node_wide(wa, wb, Vec4{1, 1, 1, 1}, 0.0f, 0, &out).y, 4.0f);
  EXPECT_EQ(out.direction[0], 0.0f) << "no direction stays none";
}

struct RibbonCommands : ::testing::Test {
  void SetUp() override {
    saved_regions = g_gfx_frame_regions;
    uint8_t* region = static_cast<uint8_t*>(arena_alloc(4096, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 4096};
    std::memset(&layer, 0, sizeof layer);
  }
  void TearDown() override { g_gfx_frame_regions = saved_regions; }
  ArenaScope scope;
  FrameRegions saved_regions;
  DrawLayer layer;
};

TEST_F(RibbonCommands, ABoxMeshCoversItsBoxAndDrawsWithTheViewProjection) {
  MeshCommandRecord* r = fx_push_box_mesh(Vec4{-1, 0, 2, 0}, Vec4{1, 4, 6, 0}, &layer, 480, 24);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->record.header.order, 127);
  EXPECT_EQ(r->command.words.lo, kRibbonStateWord);
  EXPECT_EQ(r->command.words.hi, kRibbonStyleWord);
  // The sphere sits at the middle of the box, (0, 2, 4), with radius sqrt(4 + 16 + 16) / 2 = 3.
  EXPECT_FLOAT_EQ(r->record.sphere.y, 2.0f);
  EXPECT_FLOAT_EQ(r->record.sphere.z, 4.0f);
  EXPECT_FLOAT_EQ(r->record.sphere.w, 3.0f) << "half diagonal of (2, 4, 4)";
  EXPECT_EQ(r->command.vertices.offset, 480u);
  EXPECT_EQ(r->command.item, fx_upload_view_projection);
  // The list links the header inside the command, not the command's own start.
  EXPECT_EQ(layer.lists[GFX_CLASS_MESH_COMMANDS].first, &r->record.header);
  EXPECT_EQ(fx_push_box_mesh(Vec4{}, Vec4{}, &layer, 0, 0), nullptr) << "no vertices";
  EXPECT_EQ(fx_push_box_mesh(Vec4{}, Vec4{}, nullptr, 0, 4), nullptr) << "no layer";
  EXPECT_EQ(fx_push_box_mesh(Vec4{}, Vec4{}, &layer, 0, 70000), nullptr) << "more than a command counts";
}

}  // namespace
