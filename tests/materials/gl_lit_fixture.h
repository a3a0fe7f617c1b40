// The gl device with the lit kind registered, a sphere on a checkered grid
// under a fixed camera and sun, and makers of textures, meshes, instances
// and items: the fixture of the mesh material kinds' golden tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "core/memory/arena.h"
#include "data/database/components.h"
#include "materials/classes.h"
#include "materials/emit.h"
#include "materials/instances.h"
#include "materials/keys.h"
#include "materials/steps.h"
#include "materials/submit.h"
#include "materials/scroll_layers.h"
#include "render/device/gpu_buffer.h"
#include "render/device/vertex_format.h"
#include "render/draw/layer_passes.h"
#include "render/draw_fixture.h"
#include "render/frame/params.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/point_lights.h"
#include "render/mesh/layer.h"
#include "render/mesh/lit_mesh.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/view/visibility.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"


// Position, normal, texture coordinates and tangent (x: magnitude and
// handedness as the normal-mapped shaders decode it).
struct LitVertex {
  // The members lie at byte offsets 0, 12, 24 and 32 with a stride of 48. The vertex format in
  // SetUp states the same offsets by hand, so a change of order or size here must be made there
  // too.
  float p[3], n[3], uv[2], t[4];
};
// SetUp defines this format number and make_mesh writes it into each mesh; the two must agree.
constexpr int kLitStepsFormat = 40;

inline LitVertex lit_vertex(float x_value, float y_value, float z_value, float nx, float ny, float nz, float u_coord, float vertex, float tx, float ty,
                     float tz) {
  // The stored x lane: the tangent's x moved into (0, 1] with its sign the
  // handedness (+1 here).
  const float stored = (tx + 1025.0f / 1023.0f) * 1023.0f / 2048.0f;
  return {{x_value, y_value, z_value}, {nx, ny, nz}, {u_coord, vertex}, {stored, ty, tz, 0}};
}

// A sphere of radius r at c as a triangle list.
inline std::vector<LitVertex> sphere_vertices(float cx, float cy, float cz, float radius) {
  constexpr int kAround = 20, kUp = 12;
  // Index runs up to kAround inclusive: the last column lies where the first does but has u = 2
  // instead of 0, so the texture does not run backwards across the seam. The tangent is the
  // direction of growing angle, at right angles to the normal.
  auto at = [&](int index, int second_index) {
    const float a = 6.2831853f * float(index) / kAround, b = 3.1415927f * float(second_index) / kUp;
    const float nx = std::sin(b) * std::cos(a), ny = std::cos(b), nz = std::sin(b) * std::sin(a);
    return lit_vertex(cx + radius * nx, cy + radius * ny, cz + radius * nz, nx, ny, nz, 2.0f * float(index) / kAround, float(second_index) / kUp,
                      -std::sin(a), 0, std::cos(a));
  };
  std::vector<LitVertex> v;
  for (int j = 0; j < kUp; j++)
    for (int i = 0; i < kAround; i++) {
      const LitVertex a = at(i, j), b = at(i + 1, j), c = at(i, j + 1), d = at(i + 1, j + 1);
      // Meshes here have no index buffer, so each cell repeats its shared corners: 20 x 12 cells
      // of 6 vertices make 1440, or 480 triangles. In the top and bottom rows one triangle of each
      // cell collapses at the pole; it still counts as a primitive.
      v.insert(v.end(), {a, c, b, b, c, d});
    }
  return v;
}

// A square grid of side s at height 0, facing up.
inline std::vector<LitVertex> grid_vertices(float scale) {
  // The coordinates run from 0 to 4, so a texture repeats four times along each side and its
  // sampler has to wrap. The tangent is +x, the way u grows.
  const LitVertex a = lit_vertex(-scale, 0, -scale, 0, 1, 0, 0, 0, 1, 0, 0), b = lit_vertex(scale, 0, -scale, 0, 1, 0, 4, 0, 1, 0, 0),
                  c = lit_vertex(-scale, 0, scale, 0, 1, 0, 0, 4, 1, 0, 0), d = lit_vertex(scale, 0, scale, 0, 1, 0, 4, 4, 1, 0, 0);
  return {a, c, b, b, c, d};
}

// Derived fixtures call this SetUp first and this TearDown last. Buffers and textures are kept in
// lists and released at the end, while meshes, instances and records come from the arena and are
// not freed one by one.
class GlLitFixture : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    // With no device nothing below is set up, and the meshes and textures stay null. Each test
    // therefore returns early on a null dev, and TearDown skips the same part.
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    // The registries are global, so they are emptied before the lit kind is registered again;
    // TearDown empties them once more.
    gfx_clear_draw_classes();
    gfx_clear_material_types();
    gfx_reset_mesh_layer();
    gfx_reset_lit_mesh_class();
    mat_reset_classes();
    gfx_set_mesh_pack_source(gfx_builtin_mesh_pack());
    tex_table_init(kTexFirstDynamicId);
    tex_make_default_texture();
    // The second texture coordinates repeat the first (the ambient map's).
    const VertexElementCompact format[5] = {
        {GPU_DECLTYPE_FLOAT3, sizeof(LitVertex), 0, 0, VTX_POSITION, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT3, sizeof(LitVertex), 0, 12, VTX_NORMAL, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT2, sizeof(LitVertex), 0, 24, VTX_TEXCOORD, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT4, sizeof(LitVertex), 0, 32, VTX_TANGENT, kAutoUsageIndex},
        {GPU_DECLTYPE_FLOAT2, sizeof(LitVertex), 0, 24, VTX_TEXCOORD1, kAutoUsageIndex}};
    ASSERT_TRUE(gfx_set_fixed_vertex_format(kLitStepsFormat, format, 5));
    ComponentSlot slot = {};
    // The init call fills the slot, and the slot's own begin then runs on it, so the order is
    // fixed.
    mat_lit_component_init(&slot);
    slot.begin(&slot, 1);
    // Above and in front of the sphere, looking down by about 22 degrees.
    view = test_view(0.5f, 30.0f);
    // These are the sine and cosine of about 22 degrees, and their squares sum to 1. From height
    // 1.7 and z -2.4 the central ray falls by 2.4 x 0.375 / 0.927, about 0.97, and so passes the
    // sphere's centre at height 0.73, close to its 0.7.
    const float s = 0.375f, c = 0.927f;
    view.camera.r[1] = Vec4{0, c, -s, 1.7f};
    view.camera.r[2] = Vec4{0, s, c, -2.4f};
    // The camera rows are changed before this call because the view is built from them.
    gfx_build_view(&view);
    gfx_reset_view_stack(&view);
    // The lighting set is global state that outlives the test; both saved values go back in
    // TearDown.
    saved_set = g_gfx_scene.lighting_set;
    saved_lighting = g_gfx_scene.sets[0];
    g_gfx_scene.lighting_set = 0;
    ViewLighting& l = g_gfx_scene.sets[0];
    l = ViewLighting{};
    l.scale_a = l.scale_b = 1.0f;
    l.ambient[0] = Vec4{0.25f, 0.25f, 0.3f, 1};
    l.light_colour[0] = Vec4{1.0f, 0.95f, 0.85f, 1};
    // Sunlight travels along (-1, -2, 1.5), normalised: from the upper right
    // behind the camera.
    const float k = 1.0f / std::sqrt(1.0f + 4.0f + 2.25f);
    // Only the z column becomes the sun's direction, about (-0.37, -0.74, 0.56). The x and y
    // columns stay those of the identity, so this is not a rotation; a test that needs all three
    // axes has to build its own matrix, as GlLitShadow does.
    mat34_identity(&l.light_matrix);
    l.light_matrix.r[0].z = -k;
    l.light_matrix.r[1].z = -2.0f * k;
    l.light_matrix.r[2].z = 1.5f * k;
    ViewFog none = {GFX_FOG_NONE, {0.6f, 0.7f, 0.8f, 1}, 1e30f, 1e30f};
    gfx_set_view_depth_params(none, 1);
    checker = make_texture(16, [](uint32_t x_value, uint32_t y_value) {
      return ((x_value / 4 + y_value / 4) & 1) ? 0xffe0e0e0u : 0xff5070b0u;
    });
    // Stripes of specular strength; the alpha of the glow map lights a band.
    stripes = make_texture(16, [](uint32_t x_value, uint32_t) { return (x_value / 4) & 1 ? 0xffffffffu : 0xff000000u; });
    glow = make_texture(16, [](uint32_t, uint32_t y_value) {
      return (y_value / 4) == 1 ? 0xffff4020u : 0x00e0e0e0u;
    });
    // With its centre at 0.7 and a radius of 0.7 the sphere just touches the grid at height 0.
    sphere = make_mesh(sphere_vertices(0, 0.7f, 0, 0.7f));
    grid = make_mesh(grid_vertices(3.0f));
  }
  void TearDown() override {
    if (dev) {
      // Tests may publish their own static data here, so the pointers are dropped before anything
      // is released. The releases and resets then run while the device is still attached, and the
      // base class finishes last.
      g_gfx_published_point_lights = nullptr;
      g_gfx_published_priority_volumes = nullptr;
      mat_release_step_textures();
      for (GpuBuffer* b : buffers) gfx_release_buffer(b);
      for (Texture& t : textures) gpu_release_texture(dev, t.texture);
      g_gfx_scene.sets[0] = saved_lighting;
      g_gfx_scene.lighting_set = saved_set;
      gfx_reset_view_stack(nullptr);
      gfx_set_mesh_pack_source(nullptr);
      mat_reset_classes();
      gfx_reset_lit_mesh_class();
      gfx_reset_mesh_layer();
      gfx_clear_draw_classes();
      gfx_clear_material_types();
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  // The ref points at the object beside it, so an element must not be moved or copied once
  // make_texture has linked the two.
  struct Texture {
    GpuTexture texture;
    TextureObject object;
    TextureRef ref;
  };
  template <typename Fn>
  TextureRef* make_texture(uint32_t size, Fn texel) {
    // The texels are written to a lockable system-memory texture and copied to the default-pool
    // one that is drawn with; the first is then released.
    GpuTexture system = {}, t = {};
    EXPECT_EQ(gpu_create_texture(dev, size, size, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
    GpuMappedBox box;
    EXPECT_EQ(gpu_lock_texture(dev, system, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const uint32_t c = texel(x, y);
        // Rows are stepped by the returned pitch, which may be wider than size * 4.
        std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch + x * 4, &c, 4);
      }
    gpu_unlock_texture(dev, system, 0, 0);
    EXPECT_EQ(gpu_create_texture(dev, size, size, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &t), GPU_OK);
    EXPECT_EQ(gpu_update_texture(dev, system, t), GPU_OK);
    gpu_release_texture(dev, system);
    textures.push_back({t, {}, {}});
    // The pointers are taken only after the push, so that they refer to the stored element and not
    // to a temporary.
    Texture& out = textures.back();
    constexpr uint32_t kWrapLinear = SamplerWord::make(GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP, GPU_TADDRESS_WRAP,
                                                       GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_NONE, 0, 1, false);
    out.object = TextureObject{{}, t, kNoStage, {kWrapLinear, 0, {0, 0}}};
    out.ref.object = &out.object;
    out.ref.sampler.word = kWrapLinear | tex_ref_word_extras(TEX_REF_2D, 1);
    out.ref.table_index = kTexNoIndex;
    return &out.ref;
  }
  MeshDrawData* make_mesh(const std::vector<LitVertex>& items) {
    auto* m = static_cast<MeshDrawData*>(arena_alloc(sizeof(MeshDrawData), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    // The count is 16 bits wide and assumes a whole number of triangles.
    m->primitive_count = uint16_t(items.size() / 3);
    m->primitive_type = GPU_PT_TRIANGLELIST;
    m->vertex_format = kLitStepsFormat;
    // Taken before the buffer is added below, so ids start at 1: the sphere gets 1 and the grid 2.
    m->mesh_id = uint16_t(buffers.size() + 1);
    m->decode_scale = Vec4{1, 1, 1, 1};
    auto* set = static_cast<VertexBufferSet*>(arena_alloc(sizeof(VertexBufferSet), 16));
    std::memset(set, 0, sizeof *set);
    set->count = 1;
    const uint32_t bytes = uint32_t(items.size() * sizeof(LitVertex));
    set->streams[0].buffer = gfx_create_vertex_buffer(bytes, nullptr, nullptr);
    set->streams[0].stride = sizeof(LitVertex);
    void* p = gfx_lock_buffer(set->streams[0].buffer, 0, bytes);
    EXPECT_NE(p, nullptr);
    // EXPECT_NE records a failure but does not stop, so the copy needs its own null check.
    if (p) std::memcpy(p, items.data(), bytes);
    gfx_unlock_buffer(set->streams[0].buffer);
    buffers.push_back(set->streams[0].buffer);
    m->streams = set;
    return m;
  }
  // Everything but the colour map, specular colour and power is zero; a test sets the further maps
  // and arguments its slot needs.
  MatLitInstance* instance(const TextureRef* colour, float power) {
    auto* m = static_cast<MatLitInstance*>(arena_alloc(sizeof(MatLitInstance), 16));
    std::memset(static_cast<void*>(m), 0, sizeof *m);
    m->surface.colour_map = colour;
    m->surface.specular_colour[0] = m->surface.specular_colour[1] = m->surface.specular_colour[2] = 0.6f;
    m->surface.specular_power = power;
    return m;
  }
  // The item points to its record, which therefore lives in the arena and not on this function's
  // stack. Only the low 32 bits of word reach the item.
  DrawItem item(const MeshDrawData* mesh, const void* data, uint64_t word, uint64_t key) {
    auto* r = static_cast<MeshDrawRecord*>(arena_alloc(sizeof(MeshDrawRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->base.mesh = mesh;
    mat34_identity(&r->base.world);
    r->base.words = DrawStateWords{0x030014u, 0};
    r->material = data;
    r->permutation_key = key;
    DrawItem it = {};
    it.set_record(&r->base.header);
    it.class_words[0] = int32_t(word);
    return it;
  }
  // Draws the grid and the sphere with one slot's routine.
  GlImage draw(uint32_t slot, const void* ground, const void* ball, uint64_t ball_word = 0, uint64_t key = 0,
               MaterialKindId kind = MAT_KIND_LIT) {
    // Both items share the key, but ball_word goes to the sphere alone; the grid's word is 0.
    DrawItem items[2] = {item(grid, ground, 0, key), item(sphere, ball, ball_word, key)};
    DrawClassRecord* cls = &g_material_classes[kind].draw;
    EXPECT_TRUE(cls->routines[slot]) << slot;
    EXPECT_EQ(gpu_begin_scene(dev), GPU_OK);
    EXPECT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff101018, 1.0f, 0), GPU_OK);
    // A slot without a routine has already failed the check above. Skipping the call avoids a null
    // pointer, and the scene is still ended and read back.
    if (cls->routines[slot]) {
      EXPECT_EQ(cls->routines[slot](cls, slot, items, 2), 2) << slot;
    }
    EXPECT_EQ(gpu_end_scene(dev), GPU_OK);
    return read_back_buffer();
  }

  std::vector<GpuBuffer*> buffers;
  std::deque<Texture> textures;  // stable addresses: the references point into it
  TextureRef* checker = nullptr;
  TextureRef* stripes = nullptr;
  TextureRef* glow = nullptr;
  MeshDrawData* sphere = nullptr;
  MeshDrawData* grid = nullptr;
  ViewRecord view;
  int8_t saved_set = 0;
  ViewLighting saved_lighting;
};
