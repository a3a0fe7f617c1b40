// The lit kind's steps on the gl device, compared with golden images: a
// sphere on a checkered grid under a fixed camera and sun, each feature's
// slot beside its sibling without it, with pixels checked against what the
// shader contracts compute.
#include "materials/gl_lit_fixture.h"

namespace {

class GlLitSteps : public GlLitFixture {};

TEST_F(GlLitSteps, SunSpecularAndSpecularMap) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  MatLitInstance* ball = instance(checker, 24);
  MatLitInstance* matte = instance(checker, 24);
  for (float& c : matte->surface.specular_colour) c = 0.0f;
  MatLitInstance* striped = instance(checker, 24);
  striped->surface.specular_map = stripes;
  struct Case {
    const char* golden;
    uint32_t slot;
    const MatLitInstance* ground;
    const MatLitInstance* ball;
  } cases[] = {
      {"mat_lit_colour_map", 4, ground, ball},     // no sun: the sibling
      {"mat_lit_sun_shine", 15, ground, ball},  // sun and specular
      {"mat_lit_sun_matte", 15, matte, matte},     // sun without a highlight
      {"mat_lit_shine_map", 7, ground, striped},  // striped highlight
      {"mat_lit_shine_map_sibling", 3, ground, striped},
  };
  std::vector<GlImage> images;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    images.push_back(draw(c.slot, c.ground, c.ball));
    expect_golden(images.back(), c.golden);
  }
  // The grid's probes, far from the sphere's highlight: the matte sun
  // multiplies the colour map by ambient + sun x (N . L), N up.
  const Vec4 a = g_gfx_scene.sets[0].ambient[0], sun = g_gfx_scene.sets[0].light_colour[0];
  const float n_dot_l = 2.0f / std::sqrt(7.25f);
  const float diffuse[3] = {a.x + sun.x * n_dot_l, a.y + sun.y * n_dot_l, a.z + sun.z * n_dot_l};
  for (const std::array<uint32_t, 2>& xy : {std::array<uint32_t, 2>{4, 60}, std::array<uint32_t, 2>{58, 56}}) {
    const uint8_t* plain = images[0].at(xy[0], xy[1]);
    const uint8_t* lit = images[2].at(xy[0], xy[1]);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(lit[i], std::min(255.0f, float(plain[i]) * diffuse[i]), 3.0f) << xy[0] << "," << xy[1] << " " << i;
  }
  expect_clean();
}

TEST_F(GlLitSteps, PointLightsFogAndEmissiveAlpha) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.specular_map = stripes;
  MatLitInstance* glowing = instance(glow, 24);
  // Three lights around the sphere, in the main view's space: red to the
  // left, green in front, blue to the right, radius 2.
  static PointLight lights[3];
  const Vec4 at[3] = {Vec4{-1.2f, 0.5f, 0, 1}, Vec4{0, 0.4f, -1.0f, 1}, Vec4{1.2f, 0.5f, 0, 1}};
  const Vec4 colour[3] = {Vec4{1, 0.1f, 0.1f, 4}, Vec4{0.1f, 1, 0.1f, 4}, Vec4{0.2f, 0.3f, 1, 4}};
  for (int i = 0; i < 3; i++) {
    const Vec4 p = mat34_transform_point(view.view, at[i]);
    lights[i] = {Vec4{p.x, p.y, p.z, 0.5f}, colour[i]};
  }
  static uint8_t one[33] = {1, 1}, three[1 + 96] = {1, 0, 1, 2};
  static PointLightFrame frame;
  frame = PointLightFrame{};
  frame.count = 3;
  frame.lights = lights;
  frame.set_tables[1] = one;
  frame.set_tables[3] = three;
  g_gfx_published_point_lights = &frame;
  static PriorityVolumeArray volumes = {};
  volumes.count = 1;
  volumes.volumes[0].fade = 0.4f;
  g_gfx_published_priority_volumes = &volumes;
  const uint64_t lights3 = uint64_t(0x60) << drawword::kLightsShift, light1 = uint64_t(0x20) << drawword::kLightsShift;
  const uint64_t in_volume = uint64_t(1) << drawword::kFogVolumeShift;
  struct Case {
    const char* golden;
    uint32_t slot;
    const MatLitInstance* ball;
    uint64_t word;
    bool fog;
  } cases[] = {
      {"mat_lit_three_lights", 10, ball, lights3, false},  // three lights for every item
      {"mat_lit_one_light", 8, ball, light1, false},       // the green light alone
      {"mat_lit_fog", 15, ball, 0, true},                  // linear fog from 2 to 6
      {"mat_lit_fog_volume", 15, ball, in_volume, true},   // the sphere in a volume of amount 0.4
      {"mat_lit_emissive_alpha", 18, glowing, 0, true},    // the glow map's band unlit, its alpha kept
      {"mat_lit_emissive_sibling", 15, glowing, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    ViewFog fog = {GFX_FOG_LINEAR, {0.6f, 0.7f, 0.8f, 1}, 2.0f, 6.0f};
    ViewFog none = {GFX_FOG_NONE, {0.6f, 0.7f, 0.8f, 1}, 1e30f, 1e30f};
    gfx_set_view_depth_params(c.fog ? fog : none, 1);
    const uint64_t key = c.fog ? matkey::kFog : 0;
    DrawItem items[2] = {item(grid, ground, c.word & ~in_volume, key), item(sphere, c.ball, c.word, key)};
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    ASSERT_TRUE(cls->routines[c.slot]);
    // The emissive pairs keep the colour map's alpha: their words blend
    // alpha like colour.
    for (DrawItem& it : items) reinterpret_cast<MeshDrawRecord*>(it.record())->base.words.lo |= 1u << 14;
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0x00101018, 1.0f, 0), GPU_OK);
    EXPECT_EQ(cls->routines[c.slot](cls, c.slot, items, 2), 2);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), c.golden);
  }
  expect_clean();
}

TEST_F(GlLitSteps, NormalMapsInWorldAndViewSpace) {
  if (!dev) return;
  // Ridges across u: x = 0.6 sin(2 pi u / 8 texels), stored as the
  // normal-mapped shaders decode it (x in alpha with red 255, y in green).
  TextureRef* ridges = make_texture(16, [](uint32_t x_value, uint32_t) {
    const float nx = 0.6f * std::sin(6.2831853f * float(x_value) / 8.0f);
    const uint32_t a = uint32_t(std::lround((nx * 0.5f + 0.5f) * 255.0f));
    return a << 24 | 0xffu << 16 | 0x80u << 8 | 0x00u;
  });
  MatLitInstance* ground = instance(checker, 16);
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.specular_map = stripes;
  ball->surface.normal_map = ridges;
  ground->surface.specular_map = stripes;
  ground->surface.normal_map = ridges;
  static PointLight lights[3];
  for (int i = 0; i < 3; i++) {
    const Vec4 p = mat34_transform_point(view.view, Vec4{-1.2f + 1.2f * float(i), 0.6f, -0.6f, 1});
    lights[i] = {Vec4{p.x, p.y, p.z, 0.5f}, Vec4{i == 0 ? 1.0f : 0.2f, i == 1 ? 1.0f : 0.2f, i == 2 ? 1.0f : 0.2f, 4}};
  }
  static uint8_t three[1 + 96] = {1, 0, 1, 2};
  static PointLightFrame frame;
  frame = PointLightFrame{};
  frame.count = 3;
  frame.lights = lights;
  frame.set_tables[3] = three;
  g_gfx_published_point_lights = &frame;
  const uint64_t lights3 = uint64_t(0x60) << drawword::kLightsShift;
  struct Case {
    const char* golden;
    uint32_t slot;
  } cases[] = {
      {"mat_lit_normal_map_world", 27},  // beside slot 7 (specular map golden)
      {"mat_lit_normal_map_view", 30},   // beside slot 10 (three lights golden)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    expect_golden(draw(c.slot, ground, ball, lights3), c.golden);
  }
  expect_clean();
}

TEST_F(GlLitSteps, GroundVolumesReflectionsAndTheAmbientMap) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  ground->surface.specular_map = stripes;
  ground->surface.normal_map = make_texture(4, [](uint32_t, uint32_t) { return 0x80ff8000u; });  // flat
  MatLitInstance* ball = instance(checker, 24);
  ball->surface.specular_map = stripes;
  ball->surface.normal_map = ground->surface.normal_map;
  ball->surface.ambient_map = make_texture(16, [](uint32_t, uint32_t y_value) { return y_value < 8 ? 0xffffffffu : 0xff40c040u; });
  ground->surface.ambient_map = make_texture(4, [](uint32_t x_value, uint32_t) { return x_value < 2 ? 0xffffffffu : 0xffc0a080u; });
  // A reflection cube: warm above, cool below, one colour a face.
  GpuTexture cube{}, system{};
  ASSERT_EQ(gpu_create_cube_texture(dev, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
  const uint32_t faces[6] = {0xffe06040u, 0xff4060e0u, 0xfff0e0a0u, 0xff203040u, 0xffa0e060u, 0xff60a0e0u};
  for (uint32_t f = 0; f < 6; f++) {
    GpuMappedBox box;
    ASSERT_EQ(gpu_lock_texture(dev, system, f, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 4; x++)
        std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch + x * 4, &faces[f], 4);
    gpu_unlock_texture(dev, system, f, 0);
  }
  ASSERT_EQ(gpu_create_cube_texture(dev, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &cube), GPU_OK);
  ASSERT_EQ(gpu_update_texture(dev, system, cube), GPU_OK);
  gpu_release_texture(dev, system);
  textures.push_back({cube, {}, {}});
  Texture& c = textures.back();
  c.object = TextureObject{{}, cube, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
  c.ref.object = &c.object;
  c.ref.sampler.word = kDefaultSamplerWord | tex_ref_word_extras(TEX_REF_CUBE, 1);
  MatLitInstance* mirror = instance(checker, 24);
  mirror->reflection_texture = &c.ref;
  mirror->reflection_args[0] = 0.5f;  // opacity share
  mirror->reflection_args[1] = 1.0f;  // Fresnel exponent
  mirror->reflection_args[2] = 1.0f;  // strength
  MatLitInstance* layered = instance(checker, 24);
  layered->surface.specular_map = stripes;
  layered->surface.normal_map = ground->surface.normal_map;
  layered->reflection_args[0] = 0.5f;
  layered->reflection_args[1] = 1.0f;
  layered->reflection_args[2] = 1.0f;
  const ScrollLayer saved_layer = g_scroll_layers[0];
  g_scroll_layers[0].offsets = Vec4{1, 1, 0.25f, 0};  // scrolled as at 2.5 s
  g_scroll_layers[0].block.mask = 0;
  g_scroll_layers[0].block.texture_id = uint16_t(tex_slot_id(tex_set_slot_key(600, checker, 0x5041544cu)));
  static ColourVolumeArray volumes = {};
  volumes.count = 1;
  const float light[3] = {0.9f, 0.4f, 0.1f};
  std::memcpy(volumes.volumes[0].payload, light, sizeof light);
  volumes.volumes[0].colour = Vec4{0.1f, 0.4f, 0.2f, 0.5f};
  volumes.volumes[0].gradient_plane = Vec4{0, -1.25f, 0, 1};  // 1 at the ground, 0 at 0.8 up
  g_gfx_published_colour_volumes = &volumes;
  const uint64_t in_ground = uint64_t(1) << drawword::kGroundVolumeShift;
  struct Case {
    const char* golden;
    uint32_t slot;
    const MatLitInstance* ball;
    bool fog;
  } cases[] = {
      {"mat_lit_ground_none", 53, ball, true},     // normal and specular maps, fog
      {"mat_lit_ground_light", 54, ball, true},    // with a ground light
      {"mat_lit_ground_fog", 55, ball, true},      // with ground fog
      {"mat_lit_cube_reflection", 21, mirror, true},
      {"mat_lit_layered_reflection", 84, layered, true},
      {"mat_lit_ambient_map", 94, ball, true},     // beside slot 47
      {"mat_lit_ambient_map_sibling", 47, ball, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.golden);
    ViewFog fog = {GFX_FOG_LINEAR, {0.6f, 0.7f, 0.8f, 1}, 3.0f, 9.0f};
    gfx_set_view_depth_params(fog, 1);
    expect_golden(draw(k.slot, ground, k.ball, in_ground, matkey::kFog), k.golden);
  }
  g_gfx_published_colour_volumes = nullptr;
  tex_clear_slot_key(600);
  g_scroll_layers[0] = saved_layer;
  expect_clean();
}

// A bar along x from -1 to 1 (0.3 thick, eight segments), its vertices
// tied to bone 0 left of the middle and bone 1 right of it (kind 1), or
// blended across the middle fifth (kind 2).
struct SkinVertex {
  float p[3], n[3], uv[2], t[4], bones[4];
};
constexpr int kSkinFormat = 42;

std::vector<SkinVertex> bar_vertices(bool blended) {
  std::vector<SkinVertex> out;
  auto bones = [&](float x_value, float second[4]) {
    const float w1 = blended ? std::min(1.0f, std::max(0.0f, (x_value + 0.2f) / 0.4f)) : (x_value < 0.0f ? 0.0f : 1.0f);
    second[0] = 0, second[1] = 1.0f - w1, second[2] = 1, second[3] = w1;
    if (!blended) second[0] = w1 > 0.5f ? 1.0f : 0.0f, second[1] = 1.0f;
  };
  const float h = 0.15f;
  // The four long faces: normal, then two axes spanning the face.
  const float faces[4][3] = {{0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (const auto& n : faces) {
    for (int s = 0; s < 8; s++) {
      const float x0 = -1.0f + 0.25f * float(s), x1 = x0 + 0.25f;
      float c[4][3];
      for (int k = 0; k < 4; k++) {
        const float x = k & 1 ? x1 : x0, side = k & 2 ? h : -h;
        c[k][0] = x;
        c[k][1] = n[1] != 0 ? n[1] * h : side;
        c[k][2] = n[2] != 0 ? n[2] * h : side;
      }
      for (int k : {0, 2, 1, 1, 2, 3}) {
        SkinVertex v = {{c[k][0], 0.7f + c[k][1], c[k][2]}, {n[0], n[1], n[2]}, {(c[k][0] + 1.0f) * 2.0f, c[k][2] * 4.0f},
                        {(1.0f + 1025.0f / 1023.0f) * 1023.0f / 2048.0f, 0, 0, 0}, {}};
        bones(c[k][0], v.bones);
        out.push_back(v);
      }
    }
  }
  return out;
}

TEST_F(GlLitSteps, ATwoBoneBarOfVertexKindsOneAndTwo) {
  if (!dev) return;
  const VertexElementCompact format[5] = {
      {GPU_DECLTYPE_FLOAT3, sizeof(SkinVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
      {GPU_DECLTYPE_FLOAT3, sizeof(SkinVertex), 0, 12, VTX_NORMAL, kAutoUsageIndex},
      {GPU_DECLTYPE_FLOAT2, sizeof(SkinVertex), 0, 24, VTX_TEXCOORD, kAutoUsageIndex},
      {GPU_DECLTYPE_FLOAT4, sizeof(SkinVertex), 0, 32, VTX_TANGENT, kAutoUsageIndex},
      {GPU_DECLTYPE_FLOAT4, sizeof(SkinVertex), 0, 48, VTX_BLENDINDICES, kAutoUsageIndex}};
  ASSERT_TRUE(gfx_set_fixed_vertex_format(kSkinFormat, format, 5));
  // Bone 0 holds still; bone 1 turns the right half up by 30 degrees about
  // the bar's middle (0, 0.7, 0).
  const float c = std::cos(0.5235988f), s = std::sin(0.5235988f);
  static Vec4 rows[6];
  rows[0] = Vec4{1, 0, 0, 0};
  rows[1] = Vec4{0, 1, 0, 0};
  rows[2] = Vec4{0, 0, 1, 0};
  rows[3] = Vec4{c, -s, 0, 0.7f * s};
  rows[4] = Vec4{s, c, 0, 0.7f - 0.7f * c};
  rows[5] = Vec4{0, 0, 1, 0};
  static const BonePalette palette = {rows, 2};
  MatLitInstance* ground = instance(checker, 16);
  ground->surface.specular_map = stripes;
  ground->surface.normal_map = make_texture(4, [](uint32_t, uint32_t) { return 0x80ff8000u; });
  MatLitInstance* bar = instance(checker, 24);
  bar->surface.specular_map = stripes;
  bar->surface.normal_map = ground->surface.normal_map;
  struct Case {
    const char* golden;
    uint32_t slot;
    bool blended;
  } cases[] = {{"mat_lit_skinned_kind1", 155, false}, {"mat_lit_skinned_kind2", 156, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.golden);
    const std::vector<SkinVertex> v = bar_vertices(k.blended);
    auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->primitive_count = uint16_t(v.size() / 3);
    m->primitive_type = GPU_PT_TRIANGLELIST;
    m->vertex_format = kSkinFormat;
    m->mesh_id = 90;
    m->decode_scale = Vec4{1, 1, 1, 1};
    auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
    std::memset(set, 0, sizeof *set);
    set->count = 1;
    const uint32_t bytes = uint32_t(v.size() * sizeof(SkinVertex));
    set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
    set->streams[0].stride = sizeof(SkinVertex);
    void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, v.data(), bytes);
    gfx_unlock_buffer(set->streams[0].buffer);
    buffers.push_back(set->streams[0].buffer);
    m->streams = set;
    DrawItem items[1] = {item(m, bar, 0, 0)};
    reinterpret_cast<MeshDrawRecord*>(items[0].record())->base.palette = &palette;
    DrawClassRecord* cls = &g_material_classes[MAT_KIND_LIT].draw;
    ASSERT_TRUE(cls->routines[k.slot]);
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    EXPECT_EQ(cls->routines[k.slot](cls, k.slot, items, 1), 1);
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    expect_golden(read_back_buffer(), k.golden);
  }
  expect_clean();
}

TEST_F(GlLitSteps, AShadowRunWithoutASliceMapIsFullyLit) {
  if (!dev) return;
  MatLitInstance* ground = instance(checker, 16);
  MatLitInstance* ball = instance(checker, 24);
  ground->surface.specular_map = ball->surface.specular_map = stripes;
  // Slot 11 is slot 7 with the shadow map; without a slice it reads the
  // lit map, so the two draw alike.
  const GlImage unshadowed = draw(7, ground, ball);
  const GlImage shadowed = draw(11, ground, ball);
  ASSERT_EQ(unshadowed.rgba.size(), shadowed.rgba.size());
  int worst = 0;
  for (size_t i = 0; i < shadowed.rgba.size(); i++)
    worst = std::max(worst, std::abs(int(shadowed.rgba[i]) - int(unshadowed.rgba[i])));
  EXPECT_LE(worst, 1);
  expect_clean();
}

}  // namespace
