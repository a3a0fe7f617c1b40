// The light-colour-map and layered-reflection slots of the lit kind, the
// rim-light kind with its sun ramp, the unlit kind's fog colour and the
// fabric kind on the gl device, compared with golden images: the sphere on
// the checkered grid of the lit steps' fixture.
#include "materials/gl_lit_fixture.h"

#include <string>

#include "materials/light_steps.h"

namespace {

class GlMaterialKinds : public GlLitFixture {
 protected:
  void SetUp() override {
    GlLitFixture::SetUp();
    if (!dev) return;
    for (void (*init)(ComponentSlot*) : {mat_unlit_component_init, mat_rim_component_init, mat_fabric_component_init}) {
      ComponentSlot slot = {};
      init(&slot);
      slot.begin(&slot, 1);
    }
    flat_normals = make_texture(4, [](uint32_t, uint32_t) { return 0x80ff8000u; });
    // The light buffer over the 64 x 64 frame: warm light to the left, cool
    // to the right, the highlight intensity rising downwards.
    light_map = make_texture(GlDeviceTest::kSize, [](uint32_t x_value, uint32_t y_value) {
      const uint32_t r = 0x70 + x_value, g = 0x60, b = 0xb0 - x_value, a = y_value * 4;
      return a << 24 | r << 16 | g << 8 | b;
    });
    // The sun ramp as the texture tool draws it: deep warm, orange, white.
    ramp = make_texture(64, [](uint32_t x_value, uint32_t) {
      const float t = float(x_value) / 63.0f;
      const float warm[3] = {0.30f, 0.10f, 0.04f}, orange[3] = {1.0f, 0.55f, 0.25f}, white[3] = {1, 1, 1};
      const float* a = t < 0.5f ? warm : orange;
      const float* b = t < 0.5f ? orange : white;
      const float k = t < 0.5f ? t * 2.0f : t * 2.0f - 1.0f;
      uint32_t c = 0xff000000u;
      for (int i = 0; i < 3; i++) c |= uint32_t(std::lround((a[i] + (b[i] - a[i]) * k) * 255.0f)) << (16 - 8 * i);
      return c;
    });
    g_gfx_pass_state.light_colour_map = light_map;
    g_rim_light_params = RimLightParams{{0.7f, 0.5f, 1.0f}, 8.0f, 1.0f, 0.6f, ramp};
    ViewLighting& l = g_gfx_scene.sets[0];
    l.ambient[1] = Vec4{0.15f, 0.12f, 0.25f, 1};
    l.light_colour[1] = Vec4{1.0f, 0.9f, 0.8f, 1};
  }
  void TearDown() override {
    g_gfx_pass_state.light_colour_map = nullptr;
    g_rim_light_params.sun_colour_ramp = nullptr;
    GlLitFixture::TearDown();
  }
  void set_fog(bool on) {
    const ViewFog fog = {GFX_FOG_LINEAR, {0.6f, 0.7f, 0.8f, 1}, 2.0f, 6.0f};
    const ViewFog none = {GFX_FOG_NONE, {0.6f, 0.7f, 0.8f, 1}, 1e30f, 1e30f};
    gfx_set_view_depth_params(on ? fog : none, 1);
  }
  // Three point lights about the sphere and the sets that name 1, 2 and 7
  // of them (the last repeats them).
  void publish_lights() {
    static PointLight lights[3];
    const Vec4 at[3] = {Vec4{-1.2f, 0.5f, 0, 1}, Vec4{0, 0.4f, -1.0f, 1}, Vec4{1.2f, 0.5f, 0, 1}};
    const Vec4 colour[3] = {Vec4{1, 0.1f, 0.1f, 4}, Vec4{0.1f, 1, 0.1f, 4}, Vec4{0.2f, 0.3f, 1, 4}};
    for (int i = 0; i < 3; i++) {
      const Vec4 p = mat34_transform_point(view.view, at[i]);
      lights[i] = {Vec4{p.x, p.y, p.z, 0.5f}, colour[i]};
    }
    static uint8_t two[1 + 2] = {1, 0, 2}, seven[1 + 7] = {1, 0, 1, 2, 0, 1, 2, 0};
    static PointLightFrame frame;
    frame = PointLightFrame{};
    frame.count = 3;
    frame.lights = lights;
    frame.set_tables[2] = two;
    frame.set_tables[7] = seven;
    g_gfx_published_point_lights = &frame;
  }

  TextureRef* flat_normals = nullptr;
  TextureRef* light_map = nullptr;
  TextureRef* ramp = nullptr;
};

TEST_F(GlMaterialKinds, LightColourMapAndLayeredReflection) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  ground->surface.specular_map = stripes;
  ground->surface.normal_map = flat_normals;
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.specular_map = stripes;
  ball->surface.normal_map = flat_normals;
  ball->reflection_args[0] = 0.5f;
  ball->reflection_args[1] = 1.0f;
  ball->reflection_args[2] = 1.0f;
  const ScrollLayer saved_layer = g_scroll_layers[0];
  g_scroll_layers[0].offsets = Vec4{1, 1, 0.25f, 0};
  g_scroll_layers[0].block.mask = 0;
  g_scroll_layers[0].block.texture_id = uint16_t(tex_slot_id(tex_set_slot_key(600, checker, 0x5041544cu)));
  set_fog(true);
  struct Case {
    const char* golden;
    uint32_t slot;
    uint64_t key;
  } cases[] = {
      {"mat_lit_light_map_kept_alpha", 190, 0},         // the map's light and highlight alone
      {"mat_lit_light_map_rim", 191, 0},                // with the rim glow
      {"mat_lit_light_map_layered", 188, matkey::kFog},  // normal map, layered reflection, fog
      {"mat_lit_layered_alone", 151, 0},
      {"mat_lit_layered_alone_fog", 152, matkey::kFog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(draw(c.slot, ground, ball, 0, c.key), c.golden);
  }
  g_scroll_layers[0] = saved_layer;
  expect_clean();
}

TEST_F(GlMaterialKinds, RimLightWithTheSunRamp) {
  if (!dev) return;
  publish_lights();
  MatLitInstance* ground = instance(checker, 16);
  ground->surface.normal_map = flat_normals;
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.normal_map = flat_normals;
  ball->surface.specular_map = stripes;
  struct Case {
    const char* golden;
    uint32_t slot;
    uint64_t lights;
  } cases[] = {
      {"mat_rim_sun_ramp", 0, 0},
      {"mat_rim_shadow_two_lights", 11, uint64_t(0x40) << drawword::kLightsShift},
      {"mat_rim_seven_lights", 22, uint64_t(0xe0) << drawword::kLightsShift},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(draw(c.slot, ground, ball, c.lights, 0, MAT_KIND_RIM), c.golden);
  }
  expect_clean();
}

TEST_F(GlMaterialKinds, UnlitFogColourAndFabric) {
  if (!dev) return;
  set_fog(true);
  g_gfx_scene.sets[0].scale_b = 0.6f;
  MatLitInstance* plain = instance(checker, 16);
  // Fabric: ambient x 1 + a violet lift, sun x 0.8, a pale sheen, a faint
  // red glow, sheen shape (weight, rim exponent, view exponent).
  auto* cloth = static_cast<MatFabricInstance*>(arena_alloc(sizeof(MatFabricInstance), 16));
  std::memset(static_cast<void*>(cloth), 0, sizeof *cloth);
  cloth->surface.colour_map = checker;
  const float lift[4] = {0.05f, 0.0f, 0.1f, 0.0f};
  std::memcpy(cloth->params, lift, sizeof lift);
  cloth->params[4] = 1.0f;
  cloth->params[5] = 0.8f;
  const uint32_t emissive = 0xff000030u, sheen = 0xff806040u;  // bytes r, g, b, a from the low one
  std::memcpy(&cloth->params[6], &emissive, 4);
  std::memcpy(&cloth->params[7], &sheen, 4);
  cloth->params[8] = 0.5f;
  cloth->params[9] = 2.0f;
  cloth->params[10] = 4.0f;
  const uint64_t brightness = drawword::MODE_BRIGHTNESS;
  struct Case {
    const char* golden;
    MaterialKindId kind;
    uint32_t slot;
    const void* material;
    uint64_t key;
  } cases[] = {
      {"mat_unlit_fog_colour", MAT_KIND_UNLIT, 0, plain, matkey::kFog},
      {"mat_unlit_uniform_fog", MAT_KIND_UNLIT, 4, plain, matkey::kFog},
      {"mat_fabric", MAT_KIND_FABRIC, 0, cloth, 0},
      {"mat_fabric_fog", MAT_KIND_FABRIC, 4, cloth, matkey::kFog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(draw(c.slot, c.material, c.material, brightness, c.key, c.kind), c.golden);
  }
  expect_clean();
}

// The pre-pass permutations write two targets: the linear depth, and the
// view-space normal with the power code and the motion (0 for items that
// did not move).
TEST_F(GlMaterialKinds, DepthNormalTargetsOfStillItems) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  ground->surface.normal_map = flat_normals;
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.normal_map = flat_normals;
  view.ref_view_projection = view.view_projection;
  gfx_reset_view_stack(&view);
  g_gfx_pass_state.inv_far_distance = 1.0f / 30.0f;
  GpuTexture targets[2] = {};
  GpuSurface surfaces[2] = {};
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(gpu_create_texture(dev, kSize, kSize, 1, GPU_USAGE_RENDERTARGET, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT,
                                 &targets[i]),
              GPU_OK);
    ASSERT_EQ(gpu_texture_surface(dev, targets[i], 0, 0, &surfaces[i]), GPU_OK);
  }
  GpuSurface back = {};
  ASSERT_EQ(gpu_back_buffer(dev, &back), GPU_OK);
  const struct {
    const char* golden;
    uint32_t slot;
  } cases[] = {{"mat_depth_normal", 175}, {"mat_depth_normal_map", 176}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    DrawItem items[2] = {item(grid, ground, 0, 0), item(sphere, ball, 0, 0)};
    for (DrawItem& it : items) {
      auto* r = const_cast<MeshDrawRecord*>(reinterpret_cast<const MeshDrawRecord*>(it.record()));
      r->base.previous_world = r->base.world;
    }
    ASSERT_EQ(gpu_set_render_target(dev, 0, surfaces[0]), GPU_OK);
    ASSERT_EQ(gpu_set_render_target(dev, 1, surfaces[1]), GPU_OK);
    GpuSurface depth_surface = {};
    ASSERT_EQ(gpu_create_depth_stencil_surface(dev, kSize, kSize, GPU_FMT_D24S8, 0, 0, false, &depth_surface), GPU_OK);
    ASSERT_EQ(gpu_set_depth_stencil(dev, depth_surface), GPU_OK);
    ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
    // The pre-pass writes the colours of both targets.
    gfx_set_color_write(0xff);
    ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    EXPECT_EQ(cls->routines[c.slot](cls, c.slot, items, 2), 2);
    gfx_set_color_write(0xf);
    ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
    ASSERT_EQ(gpu_set_render_target(dev, 1, {}), GPU_OK);
    ASSERT_EQ(gpu_set_render_target(dev, 0, back), GPU_OK);
    ASSERT_EQ(gpu_set_depth_stencil(dev, {}), GPU_OK);
    gpu_release_surface(dev, depth_surface);
    const GlImage depth = read(surfaces[0]), normal = read(surfaces[1]);
    expect_golden(depth, std::string(c.golden) + "_depth");
    expect_golden(normal, c.golden);
    // The grid near the bottom, the sphere's middle: still, so no motion;
    // the power code under the sign half of z.
    const struct {
      uint32_t x, y;
      float power;
    } probes[] = {{8, 60, 16.0f}, {32, 32, 24.0f}};
    for (const auto& p : probes) {
      const uint8_t* px = normal.at(p.x, p.y);
      EXPECT_LE(px[3], 1) << p.x << "," << p.y << " motion";
      const float code = mat_power_code(p.power) * 255.0f;
      EXPECT_NEAR(float(px[2] >= 128 ? px[2] - 128 : px[2]), code, 1.5f) << p.x << "," << p.y << " power code";
      EXPECT_GT(depth.at(p.x, p.y)[0], 0) << "linear depth";
    }
  }
  gpu_release_texture(dev, targets[0]);
  gpu_release_texture(dev, targets[1]);
  expect_clean();
}

}  // namespace
