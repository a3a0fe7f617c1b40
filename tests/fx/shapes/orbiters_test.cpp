// Orbiters: three ribbons and six head sprites an object, the head sprites
// spinning in opposite directions, grey at fade 0, and the ribbon writer's
// edge cases.
#include "fx/shapes/orbiters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/quads.h"
#include "render/draw/records.h"
#include "render/render_fixture.h"
#include "render/view/records.h"
#include "support/vertex_bytes.h"
#include "fx/play_view.h"

namespace {

// Draws orbiters into an arena block that stands in for the frame's draw records, then reads
// ribbons and head sprites back from the lists of layer 15. SetUp also installs a camera view, and
// TearDown takes both away again before the base fixture finishes. The pointers that list and
// sprites return lead into that block, so clear, which rewinds it for another draw, ends their
// use. The last test calls the ribbon writer directly and needs none of this.
struct Orbiters : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    saved_regions = g_gfx_frame_regions;
    region = static_cast<uint8_t*>(arena_alloc(kRegion, 16));
    layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
    clear();
    mat34_identity(&view.camera);
    gfx_init_view(&view, gfx_persp_params(1.5707964f, 1.0f, 1.0f, 1000.0f));
    gfx_reset_view_stack(&view);
    // A copy, so that compiling the ranges leaves the shared style as it was.
    style = g_lane_item_orbiters;
    fx_compile_range_record(&style);
  }
  void TearDown() override {
    // The stack was given the address of this fixture's view, so it lets go of it before the
    // fixture is destroyed.
    gfx_reset_view_stack(nullptr);
    g_gfx_frame_regions = saved_regions;
    RenderFixture::TearDown();
  }
  void clear() {
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + kRegion};
    std::memset(layers, 0, sizeof(DrawLayer) * kDrawLayers);
  }
  // The records of a class list; a mesh command's header follows its world matrix.
  template <class T>
  std::vector<const T*> list(uint32_t cls, size_t header_offset = 0) const {
    std::vector<const T*> out;
    // The list links point at the record header inside a command, so header_offset steps back to
    // the command's start. T must match what the class holds, as nothing checks the cast.
    for (const DrawRecord* r = layers[15].lists[cls].first; r; r = r->next)
      out.push_back(reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(r) - header_offset));
    return out;
  }
  std::vector<const FxQuadCmd*> sprites() const {
    std::vector<const FxQuadCmd*> out;
    for (const FunctionCommandRecord* c : list<FunctionCommandRecord>(GFX_CLASS_FUNCTION_COMMANDS))
      out.push_back(static_cast<const FxQuadCmd*>(c->user_data));
    return out;
  }
  static constexpr uint32_t kRegion = 16384;
  FrameRegions saved_regions;
  uint8_t* region = nullptr;
  DrawLayer* layers = nullptr;
  ViewRecord view = {};
  OrbiterStyle style;
};

TEST_F(Orbiters, ThreeRibbonsOfTwentyFourVerticesAndSixSprites) {
  fx_draw_object_sprites(Vec4{0, 0, 30, 0}, layers, 1, 77, &style, 1.0f, 2.0f, PlayView{});
  const auto ribbons = list<MeshCommandRecord>(GFX_CLASS_MESH_COMMANDS, offsetof(MeshCommandRecord, record));
  ASSERT_EQ(ribbons.size(), 3u);
  for (const MeshCommandRecord* r : ribbons) EXPECT_EQ(r->command.element_count, 24u);
  const auto heads = sprites();
  ASSERT_EQ(heads.size(), 6u);
  for (const FxQuadCmd* s : heads) {
    // Measured from the object's centre at z = 30.
    const float d = std::sqrt(s->x * s->x + s->y * s->y + (s->z - 30) * (s->z - 30));
    EXPECT_GE(d, 1.0f - 1e-4f) << "on the orbit";
    EXPECT_LE(d, 2.0f + 1e-4f);
    EXPECT_EQ(s->colour & 0xFF000000u, 0u);
  }
  EXPECT_EQ(heads[0]->x, heads[1]->x) << "both sprites of an orbiter at its head";
}

TEST_F(Orbiters, HeadSpritesSpinInOppositeDirections) {
  const auto angle = [](const FxQuadCmd* cmd) { return std::atan2(cmd->sine, cmd->cosine); };
  fx_draw_object_sprites(Vec4{}, layers, 0, 5, &style, 1.0f, 1.0f, PlayView{});
  const auto a = sprites();
  // The angles are read before clear, because the next draw reuses the memory that a points into.
  const float a0 = angle(a[0]), a1 = angle(a[1]);
  clear();
  fx_draw_object_sprites(Vec4{}, layers, 0, 5, &style, 1.0f, 1.01f, PlayView{});
  const auto b = sprites();
  // The remainder folds the change into -pi to pi. Going from 3.1 to -3.1 is a raw change of -6.2
  // but a turn of about +0.08. The step of 0.01 in time keeps the real turn small.
  const float d0 = std::remainder(angle(b[0]) - a0, 6.2831855f), d1 = std::remainder(angle(b[1]) - a1, 6.2831855f);
  EXPECT_GT(d0, 0.0f);
  EXPECT_LT(d1, 0.0f);
}

TEST_F(Orbiters, AFadeOfZeroIsGrey) {
  fx_draw_object_sprites(Vec4{}, layers, 2, 9, &style, 0.0f, 1.0f, PlayView{});
  for (const FxQuadCmd* s : sprites()) EXPECT_EQ(s->colour, 0x00808080u);
}

TEST(OrbitRibbon, PointsAlongTheCircleAndTooFewPointsDrawNothing) {
  Mat34 F;
  mat34_identity(&F);
  OrbitVertex v[8];
  EXPECT_EQ(fx_write_orbit_ribbon(v, Vec4{}, 2.0f, 0.0f, F, 0.5f, 1.0f, 1, 0, Vec4{0, 0, 1, 0}), 0u);
  ASSERT_EQ(fx_write_orbit_ribbon(v, Vec4{}, 2.0f, 0.0f, F, 0.5f, 1.5f, 4, 0xFFu, Vec4{0, 0, 1, 0}), 8u);
  // With an identity frame and radius 2, angle 0 lies at x = 2.
  EXPECT_FLOAT_EQ((v[0].x + v[1].x) * 0.5f, 2.0f) << "the head at angle 0";
  EXPECT_EQ(v[0].along, 0u);
  // The last vertex of the fourth pair: both coordinates run from 0 to 32767, the largest signed
  // 16-bit value.
  EXPECT_EQ(v[7].along, 32767u);
  EXPECT_EQ(v[1].across, 32767u);
  // The ARGB colour goes into the vertices as bytes R, G, B, A.
  ASSERT_EQ(fx_write_orbit_ribbon(v, Vec4{}, 2.0f, 0.0f, F, 0.5f, 1.5f, 4, 0xFFFF8000u, Vec4{0, 0, 1, 0}), 8u);
  for (const OrbitVertex& o : v) EXPECT_EQ(vertex_bytes(o.colour), kOrangeVertexBytes);
  // A view along the tangent gives no side: zero width, no NaN.
  ASSERT_EQ(fx_write_orbit_ribbon(v, Vec4{}, 2.0f, 0.0f, F, 0.5f, 1.5f, 2, 0, Vec4{0, 1, 0, 0}), 4u);
  EXPECT_EQ(v[0].x, v[1].x);
  EXPECT_FALSE(std::isnan(v[0].y));
}

}  // namespace
