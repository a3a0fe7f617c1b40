// The lit kind's shadow slot on the gl device, beside its unshadowed
// sibling: a sphere on a grid under a sun from the right, shadowed first by
// a known caster disc in a hand-made R32F atlas, then by the sphere itself
// as the shadow pass draws it. Probe pixels are checked against what the
// shadow filter computes: a shadowed point keeps the ambient light alone.
#include "materials/gl_lit_fixture.h"

#include "core/math/rotation.h"
#include "render/device/lifecycle.h"
#include "render/draw/items.h"
#include "render/lighting/shadow_maps.h"

namespace {

constexpr uint32_t kShadowSlot = 11;   // slot 7 with the shadow map
constexpr uint32_t kSiblingSlot = 7;
constexpr uint32_t kPlainSlot = 4;     // the colour map alone
constexpr uint32_t kAtlasSide = 32;    // S: slices of S x S in an S x 4S map
constexpr float kMapExtent = 4.0f;     // world units across one slice

// A ground point and its pixel in the fixture's 64 x 64 image.
struct Probe {
  const char* what;
  Vec4 at;
};

class GlLitShadow : public GlLitFixture {
 protected:
  void SetUp() override {
    GlLitFixture::SetUp();
    if (!dev) return;
    // Sunlight from behind the sphere's far side, towards the camera: the
    // sphere's shadow falls on the ground in front of it, in view.
    const Vec4 d = {-0.8f, -1.2f, -0.6f, 0};
    const float k = 1.0f / std::sqrt(vec4_dot3(d, d));
    mat34_from_direction_up(Vec4{d.x * k, d.y * k, d.z * k, 0}, Vec4{0, 1, 0, 0}, &g_gfx_scene.sets[0].light_matrix);
    ground = instance(checker, 16);
    ball = instance(checker, 24);
    ground->surface.specular_map = ball->surface.specular_map = stripes;
  }
  void TearDown() override {
    if (dev) {
      g_gfx_current_shadow_slice = nullptr;
      gfx_publish_shadow_slices(nullptr, nullptr);
    }
    GlLitFixture::TearDown();
  }

  Vec4 light_axis(int index) const {
    const Mat34& m = g_gfx_scene.sets[0].light_matrix;
    return Vec4{(&m.r[0].x)[index], (&m.r[1].x)[index], (&m.r[2].x)[index], 0};
  }
  // Where the sun's ray through p meets the ground.
  Vec4 on_ground(const Vec4& point) const {
    const Vec4 l = light_axis(2);
    const float t = -point.y / l.y;
    return Vec4{point.x + t * l.x, 0, point.z + t * l.z, 1};
  }
  static std::array<uint32_t, 2> pixel_of(const ViewRecord& view, const Vec4& pixel) {
    const Vec4 c = mat44_transform_point(view.view_projection, pixel);
    return {uint32_t(std::lround((c.x / c.w * 0.5f + 0.5f) * 64.0f - 0.5f)),
            uint32_t(std::lround((0.5f - c.y / c.w * 0.5f) * 64.0f - 0.5f))};
  }
  // The shadowed slot against its sibling and the colour map alone: lit
  // probes as the sibling draws them, shadowed probes the colour map times
  // the ambient light.
  void expect_probes(const GlImage& shadowed, const std::vector<Probe>& lit, const std::vector<Probe>& dark) {
    const GlImage sibling = draw(kSiblingSlot, ground, ball);
    const GlImage plain = draw(kPlainSlot, ground, ball);
    const Vec4 a = g_gfx_scene.sets[0].ambient[0];
    const float ambient[3] = {a.x, a.y, a.z};
    for (const Probe& p : lit) {
      const auto xy = pixel_of(view, p.at);
      for (int i = 0; i < 3; i++)
        EXPECT_NEAR(shadowed.at(xy[0], xy[1])[i], sibling.at(xy[0], xy[1])[i], 2) << p.what << " " << i;
    }
    for (const Probe& p : dark) {
      const auto xy = pixel_of(view, p.at);
      for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(shadowed.at(xy[0], xy[1])[i], float(plain.at(xy[0], xy[1])[i]) * ambient[i], 3.0f)
            << p.what << " " << i;
        // The sun lit it before.
        EXPECT_GT(sibling.at(xy[0], xy[1])[i], shadowed.at(xy[0], xy[1])[i] + 8) << p.what << " " << i;
      }
    }
  }

  MatLitInstance* ground = nullptr;
  MatLitInstance* ball = nullptr;
};

TEST_F(GlLitShadow, ACasterDiscInAHandMadeAtlas) {
  if (!dev) return;
  // The map looks along the sun from the sphere's centre c: u and v across
  // the light, over kMapExtent, v in slice 0's quarter of the height; the
  // depth 0.5 at c, growing along the light.
  const Vec4 c = {0, 0.7f, 0, 1};
  const Vec4 A = light_axis(0), B = light_axis(1), L = light_axis(2);
  auto row = [&](const Vec4& axis, float scale, float at_c) {
    return Vec4{axis.x * scale, axis.y * scale, axis.z * scale, at_c - vec4_dot3(axis, c) * scale};
  };
  ShadowSliceEntry entry = {};
  entry.matrix[0] = row(A, 1.0f / kMapExtent, 0.5f);
  entry.matrix[1] = row(B, 0.25f / kMapExtent, 0.125f);
  entry.matrix[2] = row(L, 0.5f / kMapExtent, 0.5f);
  const float S = float(kAtlasSide);
  entry.size = Vec4{S, 4 * S, 1 / S, 1 / (4 * S)};
  // The caster: a disc of radius 0.6 across the light through c, at c's
  // depth; everywhere else (and the other slices) the far value 1.
  constexpr float kDisc = 0.6f;
  GpuTexture atlas{};
  ASSERT_EQ(gpu_create_texture(dev, kAtlasSide, 4 * kAtlasSide, 1, GPU_USAGE_DYNAMIC, GPU_FMT_R32F, GPU_POOL_DEFAULT,
                               &atlas),
            GPU_OK);
  textures.push_back({atlas, {}, {}});
  GpuMappedBox box{};
  ASSERT_EQ(gpu_lock_texture(dev, atlas, 0, 0, nullptr, 0, &box), GPU_OK);
  for (uint32_t y = 0; y < 4 * kAtlasSide; y++)
    for (uint32_t x = 0; x < kAtlasSide; x++) {
      const float a = ((float(x) + 0.5f) / S - 0.5f) * kMapExtent, b = ((float(y) + 0.5f) / S - 0.5f) * kMapExtent;
      const float depth = y < kAtlasSide && a * a + b * b < kDisc * kDisc ? 0.5f : 1.0f;
      std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch + x * 4, &depth, 4);
    }
  gpu_unlock_texture(dev, atlas, 0, 0);
  TextureObject& map = textures.back().object;
  map = TextureObject{{}, atlas, kNoStage,
                      {SamplerWord::make(GPU_TADDRESS_BORDER, GPU_TADDRESS_BORDER, 0, GPU_TEXF_POINT, GPU_TEXF_POINT,
                                         GPU_TEXF_NONE, 0, 1, false),
                       0,
                       {0, 0}}};
  entry.sampler = &map;
  ShadowSliceSet slices = {};
  slices.count = 2;
  slices.slices[0].state = GFX_SLICE_DRAWN;
  ShadowData data = {};
  data.count = 1;
  data.entries[0] = entry;
  gfx_publish_shadow_slices(&slices, &data);
  g_gfx_current_shadow_slice = &slices.slices[0];
  const GlImage shadowed = draw(kShadowSlot, ground, ball);
  g_gfx_current_shadow_slice = nullptr;
  expect_golden(shadowed, "mat_lit_shadow_disc");
  // The disc's shadow on the ground: its centre's, and half-way out
  // towards the viewer's left; the ground right of the sphere and in front
  // of it is in the sun.
  expect_probes(shadowed, {{"right", Vec4{1.6f, 0, -0.4f, 1}}, {"front", Vec4{0.3f, 0, -1.2f, 1}}},
                {{"shadow centre", on_ground(c)}, {"shadow left", on_ground(Vec4{-0.3f, 0.7f, 0, 1})}});
  gfx_unbind_texture_object(&map);
  expect_clean();
}

TEST_F(GlLitShadow, TheSphereAsTheShadowPassDrawsIt) {
  if (!dev) return;
  gfx_create_target_pools();
  gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
  // The sphere is a caster and a receiver in layer 2, as the lit kind emits
  // it; the pass draws it through the mesh layer's shadow pairs.
  auto* layers = static_cast<DrawLayer*>(arena_alloc(sizeof(DrawLayer) * kDrawLayers, 16));
  std::memset(static_cast<void*>(layers), 0, sizeof(DrawLayer) * kDrawLayers);
  DrawItem caster = item(sphere, ball, 0, 0);
  auto* r = reinterpret_cast<MeshDrawRecord*>(caster.record());
  r->base.header.flags = GFX_RECORD_UNCULLED | GFX_RECORD_CASTER | GFX_RECORD_COLOUR;
  r->base.header.depth = 16;
  // Its material culls back faces: the lit side goes into the map.
  r->base.material_flags = 2;
  r->base.sphere = Vec4{0, 0.7f, 0, 0.7f};
  r->base.box.r[0] = Vec4{0.7f, 0, 0, 0};
  r->base.box.r[1] = Vec4{0, 0.7f, 0, 0.7f};
  r->base.box.r[2] = Vec4{0, 0, 0.7f, 0};
  core_slist_append(layers[2].lists, g_material_classes[MAT_KIND_LIT].draw.index, &r->base.header);
  layers[2].record_count++;
  const ShadowSettings saved = g_gfx_shadow;
  const uint32_t saved_video = g_gfx_video_flags;
  gfx_set_shadow_defaults();
  g_gfx_shadow.flags |= GFX_SHADOW_ON;
  g_gfx_shadow.atlas_size = 256;
  g_gfx_video_flags |= GFX_VIDEO_SHADOWS;
  ShadowSliceSet slices = {};
  const float none[3] = {0, 0, 0};
  gfx_split_shadow_slices(1, &slices, view, 0.5f, 12.0f, 30.0f, 0.75f, none);
  ShadowData data = {};
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  gfx_render_shadow_casters(view, &slices, &data, layers);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  ASSERT_NE(gfx_shadow_atlas(), nullptr);
  ASSERT_TRUE(slices.slices[0].state & GFX_SLICE_DRAWN);
  g_gfx_current_shadow_slice = &slices.slices[0];
  ASSERT_NE(gfx_current_shadow_entry(), nullptr);
  // Back to the back buffer, with a depth surface of its own.
  GpuSurface back{}, depth{};
  ASSERT_EQ(gpu_back_buffer(dev, &back), GPU_OK);
  ASSERT_EQ(gpu_create_depth_stencil_surface(dev, kSize, kSize, GPU_FMT_D24S8, 0, 0, false, &depth), GPU_OK);
  ASSERT_EQ(gpu_set_render_target(dev, 0, back), GPU_OK);
  ASSERT_EQ(gpu_set_depth_stencil(dev, depth), GPU_OK);
  const GpuViewport whole = {0, 0, kSize, kSize, 0.0f, 1.0f};
  ASSERT_EQ(gpu_set_viewport(dev, &whole), GPU_OK);
  const GlImage shadowed = draw(kShadowSlot, ground, ball);
  g_gfx_current_shadow_slice = nullptr;
  expect_golden(shadowed, "mat_lit_shadow_pass");
  const Vec4 c = {0, 0.7f, 0, 1};
  expect_probes(shadowed, {{"right", Vec4{1.6f, 0, -0.4f, 1}}, {"front", Vec4{0.3f, 0, -1.2f, 1}}},
                {{"shadow centre", on_ground(c)}, {"shadow left", on_ground(Vec4{-0.35f, 0.7f, 0, 1})}});
  gfx_release_shadow_atlas(&data);
  gfx_publish_shadow_slices(nullptr, nullptr);
  g_gfx_shadow = saved;
  g_gfx_video_flags = saved_video;
  gfx_unregister_back_buffer(&g_gfx_back_buffer);
  gpu_set_depth_stencil(dev, {});
  gpu_release_surface(dev, depth);
  expect_clean();
}

}  // namespace
