// Sphere meshes: counts for rings and segments, the strip that stays inside
// its vertices, the rim-lit colours, the buffers built on the recording
// device and the record that turns the sphere towards the camera.
#include "fx/shapes/sphere_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"

namespace {

// Sizes, writes, builds and draws sphere meshes from a style that varies only in segments and
// rings. The counts fix the buffer sizes that the strip writer relies on, so the strip test's 17
// vertices and 38 indices are those of 8 segments and 3 rings. The draw fixture catches records in
// an arena block under a camera at the origin, and its test builds a mesh, draws it in several
// places and releases it, after which drawing gives no record.
SphereStyle sm_style(uint8_t segments, uint8_t rings) {
  // The style takes rings before segments, the reverse of this function's parameters.
  return SphereStyle{2, rings, segments, 0, 0, 0x134015u, 0x4205800u, 20.0f, 2.0f, {0, 0, 0, 0}, {1, 1, 1, 0.5f}};
}

TEST(SphereMeshCounts, RingsAndSegments) {
  // One pole and rings - 1 circles give 1 + 2 * 8 = 17 vertices. Each band takes 2 * (8 + 1) = 18
  // indices, and two more link neighbouring bands: 18 + 2 + 18 = 38. For 255 by 255 the same sums
  // give 64771 vertices but 130554 indices.
  struct Case {
    const char* name;
    uint32_t segments, rings, vertices, indices;
  } cases[] = {
      {"8 segments, 3 rings", 8, 3, 17, 38},
      {"3 segments, 2 rings", 3, 2, 4, 8},
      {"one ring is no mesh", 8, 1, 0, 0},
      {"two segments are no mesh", 2, 3, 0, 0},
      {"past 16-bit indices is no mesh", 255, 255, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from 99 shows that a refused mesh has its counts set to 0, not left alone.
    uint32_t nv = 99, ni = 99;
    fx_sphere_counts(c.segments, c.rings, &nv, &ni);
    EXPECT_EQ(nv, c.vertices) << c.name;
    EXPECT_EQ(ni, c.indices) << c.name;
  }
}

TEST(SphereMeshStrips, TheStripStaysInsideAndTheRimTakesTheRimColour) {
  const SphereStyle style = sm_style(8, 3);
  SphereMesh mesh{};
  fx_init_sphere_context(&mesh, style);
  std::vector<uint8_t> v(17 * 12);
  // An index the writer skips stays 0xFFFF and fails the range check below.
  std::vector<uint16_t> idx(38, 0xFFFF);
  fx_write_sphere_strips(style, mesh.context, v.data(), idx.data());
  for (uint16_t i : idx) EXPECT_LT(i, 17u);
  EXPECT_EQ(idx[0], 0u) << "from the pole";
  EXPECT_EQ(idx[18], idx[19]) << "an empty link between the bands";
  // The pole faces the viewing point: inner colour; the rim: nearly the rim colour.
  EXPECT_EQ(v[8], 0u);
  EXPECT_EQ(v[11], 0u);
  // Vertex 9 follows the pole and the 8 vertices of the first ring, at 12 bytes each.
  const size_t rim = 9 * 12;  // the second ring lies on the rim
  EXPECT_GE(v[rim + 8], 250u);
  EXPECT_NEAR(v[rim + 11], 127, 2);
  int16_t z;
  // Copied out because the vertices are plain bytes; z is the third 16-bit value of a position.
  std::memcpy(&z, &v[rim + 4], 2);
  EXPECT_EQ(z, 0) << "the rim ring lies in the sphere's plane";
}

struct SphereMeshDraw : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(8192, 16));
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + 8192};
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
  }
  void TearDown() override {
    gfx_reset_view_stack(nullptr);
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  FrameRegions saved_regions;
  uint8_t* region = nullptr;
  DrawLayer* layers = nullptr;
  ViewRecord view = {};
};

TEST_F(SphereMeshDraw, BuiltOnceAndTurnedTowardsTheCamera) {
  SphereMesh mesh;
  ASSERT_TRUE(fx_build_sphere_mesh(&mesh, sm_style(8, 3)));
  EXPECT_EQ(mesh.vertex_count, 17u);
  EXPECT_EQ(mesh.index_count, 38u);
  SphereMesh none;
  EXPECT_FALSE(fx_build_sphere_mesh(&none, sm_style(2, 3)));
  EXPECT_EQ(none.vertices, nullptr);

  struct Case {
    const char* name;
    Vec4 at;
    Vec4 facing;  // the drawn third axis
  } cases[] = {
      {"a camera at the centre looks along +Z", Vec4{0, 0, 0, 0}, Vec4{0, 0, 1, 0}},
      {"a sphere ahead turns back to the camera", Vec4{0, 0, 10, 0}, Vec4{0, 0, -1, 0}},
      {"a sphere to the side turns to it", Vec4{5, 0, 0, 0}, Vec4{-1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Mat34 X;
    mat34_identity(&X);
    // A uniform scale of 2 is why the checks halve the drawn axis and expect a sphere radius of 2.
    for (int i = 0; i < 3; ++i) X.r[i].x *= 2.0f, X.r[i].y *= 2.0f, X.r[i].z *= 2.0f;
    X.r[0].w = c.at.x, X.r[1].w = c.at.y, X.r[2].w = c.at.z;
    MeshCommandRecord* r = fx_draw_sphere_at(&mesh, layers, X);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_NEAR(r->world.r[0].z / 2.0f, c.facing.x, 1e-5f) << c.name;
    EXPECT_NEAR(r->world.r[2].z / 2.0f, c.facing.z, 1e-5f) << c.name;
    EXPECT_FLOAT_EQ(r->world.r[0].w, c.at.x) << c.name;
    EXPECT_FLOAT_EQ(r->record.sphere.w, 2.0f) << c.name;
    EXPECT_EQ(r->record.header.flags & 0x18, 0x18) << c.name;
    EXPECT_EQ(r->command.element_count, 38u) << c.name;
    EXPECT_EQ(r->command.words.lo, 0x134015u) << c.name;
  }
  EXPECT_NE(layers[2].lists[GFX_CLASS_MESH_COMMANDS].first, nullptr) << "in the style's layer";
  fx_release_sphere_mesh(&mesh);
  EXPECT_EQ(fx_draw_sphere_at(&mesh, layers, Mat34{}), nullptr);
}

}  // namespace
