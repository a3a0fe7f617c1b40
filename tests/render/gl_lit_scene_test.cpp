// A small lit scene on the gl device, compared with a golden image: a grid,
// a box and a sphere from the geometry builders, submitted as pass-aware
// commands with a GLSL pack of the test's own, lit by the level's default
// lighting and shadowed through two stable slices: the shadow pass renders
// the casters into the atlas, then the colour pass draws each slice's part
// of the scene sampling its rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "render/draw/builtin_classes.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/draw/items.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/geometry_builders.h"
#include "render/draw/layer_passes.h"
#include "render/lighting/light_sets.h"
#include "render/lighting/level_lights.h"
#include "render/device/render_targets.h"
#include "render/shaders/pack.h"
#include "render/lighting/shadow_maps.h"
#include "render/device/state_shadow.h"
#include "render/device/target_stack.h"
#include "render/device/vertex_format.h"
#include "support/gpu_gl_fixture.h"
#include "tools/shader_pack/shader_pack_writer.h"
#include "support/renderer_state.h"

// Its own namespace: the folder's tests compile in batches.
namespace lit_scene_test {

// The colour pass: world position through the object's rows (registers
// 4-6) and the view-projection (0-3); the slice's atlas coordinates and
// depth from its rows (7-9). Light direction towards the light, ambient,
// light colour and albedo in pixel registers 0-3; register 4 says whether
// a slice is current and holds the depth bias.
const char kLitVs[] =
    "#version 330 core\nuniform vec4 vs_c[10];\nin vec3 a_position0;\nin vec3 a_normal0;\n"
    "out vec3 v_normal;\nout vec3 v_shadow;\n"
    "void main() {\n"
    "  vec4 p = vec4(a_position0, 1.0);\n"
    "  vec4 w = vec4(dot(vs_c[4], p), dot(vs_c[5], p), dot(vs_c[6], p), 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], w), dot(vs_c[1], w), dot(vs_c[2], w), dot(vs_c[3], w));\n"
    "  v_normal = vec3(dot(vs_c[4].xyz, a_normal0), dot(vs_c[5].xyz, a_normal0), dot(vs_c[6].xyz, a_normal0));\n"
    "  v_shadow = vec3(dot(vs_c[7], w), dot(vs_c[8], w), dot(vs_c[9], w));\n"
    "}\n";
const char kLitPs[] =
    "#version 330 core\nuniform vec4 ps_c[5];\nuniform sampler2D ps_s0;\n"
    "in vec3 v_normal;\nin vec3 v_shadow;\nout vec4 o_color0;\n"
    "void main() {\n"
    "  float lit = max(dot(normalize(v_normal), ps_c[0].xyz), 0.0);\n"
    "  if (ps_c[4].x > 0.5 && v_shadow.z - ps_c[4].y > texture(ps_s0, v_shadow.xy).r) lit = 0.0;\n"
    "  o_color0 = vec4(ps_c[3].rgb * (ps_c[1].rgb + ps_c[2].rgb * lit), 1.0);\n"
    "}\n";
// The shadow pass: positions only; the depth into the R32F atlas.
const char kDepthVs[] =
    "#version 330 core\nuniform vec4 vs_c[7];\nin vec3 a_position0;\n"
    "void main() {\n"
    "  vec4 p = vec4(a_position0, 1.0);\n"
    "  vec4 w = vec4(dot(vs_c[4], p), dot(vs_c[5], p), dot(vs_c[6], p), 1.0);\n"
    "  gl_Position = vec4(dot(vs_c[0], w), dot(vs_c[1], w), dot(vs_c[2], w), dot(vs_c[3], w));\n"
    "}\n";
const char kDepthPs[] =
    "#version 330 core\nout vec4 o_color0;\nvoid main() { o_color0 = vec4(gl_FragCoord.z); }\n";

constexpr uint32_t kPackSlot = 3;
enum : uint32_t { kPairLit, kPairDepth };
constexpr uint32_t kLitFormat = 17;    // position, normal, texture coordinates
constexpr uint32_t kDepthFormat = 8;   // position
constexpr uint32_t kSize = 128;
constexpr uint32_t kStripPrimitive = 5;  // triangle strip

// Triangle strips of 16-bit indices over positions with normals.
struct Mesh {
  struct Vertex {
    float x, y, z, nx, ny, nz;
  };
  struct Strip {
    uint32_t first, count;
  };
  std::vector<Vertex> vertices;
  std::vector<uint16_t> indices;
  std::vector<Strip> strips;

  void add_strip(const uint16_t* idx, uint32_t count, uint32_t base) {
    strips.push_back(Strip{uint32_t(indices.size()), count});
    for (uint32_t i = 0; i < count; i++) indices.push_back(uint16_t(base + idx[i]));
  }
};

// A (w + 1) x (w + 1) patch: corner + u i / w + v j / w, row j by column i.
void add_patch(Mesh* mesh, Vec4 corner, Vec4 axis, Vec4 vec, Vec4 normal, uint32_t width) {
  const uint32_t base = uint32_t(mesh->vertices.size());
  for (uint32_t j = 0; j <= width; j++)
    for (uint32_t i = 0; i <= width; i++) {
      const float a = float(i) / float(width), b = float(j) / float(width);
      mesh->vertices.push_back(Mesh::Vertex{corner.x + a * axis.x + b * vec.x, corner.y + a * axis.y + b * vec.y,
                                         corner.z + a * axis.z + b * vec.z, normal.x, normal.y, normal.z});
    }
  std::vector<uint16_t> idx(width * (2 * width + 2) + 2 * (width - 1));
  const uint32_t n_idx = gfx_build_grid_indices(idx.data(), uint32_t(idx.size()), width);
  mesh->add_strip(idx.data(), n_idx, base);
}

// The ground: a 16 x 16 grid of 2-unit cells facing up.
Mesh make_grid() {
  Mesh m;
  add_patch(&m, Vec4{-16, 0, 24, 0}, Vec4{32, 0, 0, 0}, Vec4{0, 0, -32, 0}, Vec4{0, 1, 0, 0}, 16);
  return m;
}

// A unit-half box: one 1 x 1 grid per face, u x v along the outward normal.
Mesh make_box() {
  Mesh m;
  const Vec4 axes[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  for (int a = 0; a < 3; a++)
    for (float s : {1.0f, -1.0f}) {
      const Vec4 n = {s * axes[a].x, s * axes[a].y, s * axes[a].z, 0};
      const Vec4& e1 = axes[(a + 1) % 3];
      const Vec4& e2 = axes[(a + 2) % 3];
      // u = 2 e1, v = 2 s e2: u x v = 4 s (e1 x e2) = 4 n.
      const Vec4 u = {2 * e1.x, 2 * e1.y, 2 * e1.z, 0}, v = {2 * s * e2.x, 2 * s * e2.y, 2 * s * e2.z, 0};
      const Vec4 corner = {n.x - e1.x - s * e2.x, n.y - e1.y - s * e2.y, n.z - e1.z - s * e2.z, 0};
      add_patch(&m, corner, u, v, n, 1);
    }
  return m;
}

// The unit sphere of the strip builder: the writer stores each direction
// as three floats, position and normal alike.
void float_sphere_writer(const Vec4& normal, void* out, const void*) {
  const float v[3] = {normal.x, normal.y, normal.z};
  std::memcpy(out, v, sizeof v);
}

Mesh make_sphere() {
  uint32_t nv, ni;
  gfx_sphere_strip_counts(14, 24.0f, &nv, &ni);
  std::vector<uint8_t> raw(nv * kSphereVertexBytes);
  std::vector<uint16_t> idx(ni);
  gfx_build_sphere_strips(&nv, &ni, raw.data(), idx.data(), 14, float_sphere_writer, nullptr, 24.0f);
  Mesh m;
  for (uint32_t i = 0; i < nv; i++) {
    float p[3];
    std::memcpy(p, &raw[i * kSphereVertexBytes], sizeof p);
    m.vertices.push_back(Mesh::Vertex{p[0], p[1], p[2], p[0], p[1], p[2]});
  }
  m.add_strip(idx.data(), ni, 0);
  return m;
}

struct SceneObject {
  Mat34 world;
  Vec4 albedo;
  const Mesh* mesh;
};

// Streams the mesh in the layout of the format the words name (the shadow
// pass rewrites it) and draws its strips.
void stream_mesh(const Mesh& mesh, uint32_t format) {
  GpuDevice* dev = gfx_dev();
  const uint32_t floats = format == kLitFormat ? 8 : 3;
  const uint32_t stride = floats * 4;
  ASSERT_EQ(gfx_vertex_format_stride(int(format)), stride);
  const uint32_t bytes = uint32_t(mesh.vertices.size()) * stride;
  const DynamicRange range = gfx_alloc_vertices(bytes);
  auto* out = static_cast<float*>(gfx_lock_dynamic_vertices(DynamicRange{range.offset, bytes}));
  ASSERT_NE(out, nullptr);
  for (const Mesh::Vertex& v : mesh.vertices) {
    const float full[8] = {v.x, v.y, v.z, v.nx, v.ny, v.nz, 0, 0};
    std::memcpy(out, full, stride);
    out += floats;
  }
  gfx_unlock_dynamic_vertices();
  const uint32_t index_offset = gfx_alloc_indices16(uint32_t(mesh.indices.size()));
  auto* idx = static_cast<uint16_t*>(gfx_lock_dynamic_indices(index_offset, uint32_t(mesh.indices.size() * 2)));
  ASSERT_NE(idx, nullptr);
  std::memcpy(idx, mesh.indices.data(), mesh.indices.size() * 2);
  gfx_unlock_dynamic_indices();
  gpu_set_stream_source(dev, 0, g_gfx_dynamic.vertices, range.offset, stride);
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  for (const Mesh::Strip& s : mesh.strips)
    gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, uint32_t(mesh.vertices.size()), index_offset / 2 + s.first,
                     gfx_primitive_count(GPU_PT_TRIANGLESTRIP, s.count));
}

uint32_t g_slices_sampled = 0;  // bit k: an object drew sampling slice k

// The pass commands' draw function: the current view, the object's rows;
// in the colour pass also the default lighting of lighting set 0 and the
// current slice's atlas rows, the atlas bound to stage 0.
int draw_object(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user_data) {
  const auto* o = static_cast<const SceneObject*>(user_data);
  const ViewRecord* view = gfx_current_view();
  GpuDevice* dev = gfx_dev();
  if (!view || !dev) return 0;
  gpu_set_vs_constants(dev, 0, &view->view_projection.r[0].x, 4);
  gpu_set_vs_constants(dev, 4, &o->world.r[0].x, 3);
  const uint32_t format = gfx_words_format(DrawStateWords{0, hi});
  if (format == kLitFormat) {
    const ViewLighting& set = g_gfx_scene.sets[0];
    const Mat34& L = set.light_matrix;
    const ShadowSliceEntry* entry = gfx_current_shadow_entry();
    const float ps[5][4] = {
        {-L.r[0].z, -L.r[1].z, -L.r[2].z, 0},
        {set.ambient[0].x, set.ambient[0].y, set.ambient[0].z, 1},
        {set.light_colour[0].x, set.light_colour[0].y, set.light_colour[0].z, 1},
        {o->albedo.x, o->albedo.y, o->albedo.z, 1},
        {entry ? 1.0f : 0.0f, 2.0f * g_gfx_shadow.depth_bias, 0, 0},
    };
    gpu_set_ps_constants(dev, 0, ps[0], 5);
    const Vec4 none[3] = {};
    gpu_set_vs_constants(dev, 7, entry ? &entry->matrix[0].x : &none[0].x, 3);
    if (entry) gfx_bind_texture(entry->sampler, 0);
    for (uint32_t k = 0; k < 2; k++) g_slices_sampled |= entry == &g_gfx_shadow_data.entries[k] ? 1u << k : 0u;
  }
  stream_mesh(*o->mesh, format);
  return 1;
}

class GlLitScene : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_scene_sets_ = std::vector<ViewLighting>(g_gfx_scene.sets, g_gfx_scene.sets + kLightingSets);
    saved_shadow_ = g_gfx_shadow;
    GpuPresentParams params = gpu_test_params(kSize, kSize);
    params.enable_auto_depth_stencil = 0;
    const RenderGlStart started = render_start_gl(params);
    if (started == RenderGlStart::kNoOpenGl) GTEST_SKIP() << "no usable OpenGL";
    ASSERT_EQ(started, RenderGlStart::kStarted);
    started_ = true;
    gfx_init_state_context();
    gfx_apply_default_states();
    gfx_create_target_pools();
    gfx_register_back_buffer(&g_gfx_back_buffer, GPU_FMT_A8R8G8B8);
    gfx_clear_shader_pack_slots();
    gfx_init_vertex_formats();
    gfx_create_builtin_vertex_formats();
    ShaderPackSource s;
    s.vertex_shaders = {shader_pack_make_payload(0, kLitVs), shader_pack_make_payload(0, kDepthVs)};
    s.pixel_shaders = {shader_pack_make_payload(1, kLitPs), shader_pack_make_payload(1, kDepthPs)};
    s.rows = {{0, 0, {}}, {1, 1, {}}};
    s.ids = {{1, 0}, {2, 1}};
    std::string error;
    ASSERT_TRUE(shader_pack_write(s, &pack_, &error)) << error;
    ShaderPackDesc desc = {};
    desc.name_hash = 0x5c;
    desc.blob = pack_.data();
    desc.blob_size = pack_.size();
    desc.tag = 0xffff;  // no word textures: the draw function binds the atlas
    desc.request_count = 2;
    desc.requested_ids = kIds;
    ASSERT_GE(gfx_register_shader_pack(kPackSlot, desc), 0);
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    gfx_init_frame_layers(gfx_get_frame_block());
  }
  void TearDown() override {
    std::copy(saved_scene_sets_.begin(), saved_scene_sets_.end(), g_gfx_scene.sets);
    g_gfx_shadow = saved_shadow_;
    g_gfx_video_flags = 0;
    if (!started_) return;
    gfx_clear_layer_lists(gfx_get_frame_block()->layers, kDrawLayers);
    gfx_release_shadow_atlas();
    gfx_clear_draw_classes();
    gfx_reset_view_stack(nullptr);
    g_gfx_targets.depth = 1;
    g_gfx_targets.entries[0] = TargetBinding{};
    gfx_unregister_back_buffer(&g_gfx_back_buffer);
    gfx_release_vertex_formats();
    gfx_device_shutdown();
  }

  // A pass-aware command for an object in layer 2: colour with the lit pair
  // and format, the shadow pass with the depth pair and format. Casters and
  // receivers both (the caster collection takes the unculled records);
  // depth test and write, counter-clockwise faces culled.
  // Bounds: the box of half extents `half` around `centre` and its sphere.
  void submit(const SceneObject* object, Vec4 centre, Vec4 half) {
    auto* r = static_cast<PassCommandRecord*>(arena_alloc(sizeof(PassCommandRecord), 16));
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->bounds.header.flags = GFX_RECORD_COLOUR | GFX_RECORD_CASTER | GFX_RECORD_UNCULLED;
    r->bounds.header.depth = 16;
    r->bounds.sphere = Vec4{centre.x, centre.y, centre.z, std::sqrt(vec4_dot3(half, half))};
    r->bounds.box.r[0] = Vec4{half.x, 0, 0, centre.x};
    r->bounds.box.r[1] = Vec4{0, half.y, 0, centre.y};
    r->bounds.box.r[2] = Vec4{0, 0, half.z, centre.z};
    const uint32_t lo = kStripPrimitive | 1u << 4 | 1u << 16 | 1u << 17 | 1u << 19 | 1u << 20;
    r->words = DrawStateWords{lo, kLitFormat << 11 | kPairLit << 18 | kPackSlot << 26};
    r->format = kDepthFormat;
    r->pair_modes_1_3 = kPairDepth;
    r->pair_mode_2 = kPairDepth;
    r->draw = draw_object;
    r->user_data = const_cast<SceneObject*>(object);
    DrawLayer& layer = gfx_get_frame_block()->layers[2];
    core_slist_append(layer.lists, gfx_builtin_class_index(GFX_CLASS_PASS_COMMANDS), &r->bounds.header);
    layer.record_count++;
  }

  GlImage read_back_buffer() {
    GlImage image;
    image.width = image.height = kSize;
    image.rgba.resize(kSize * kSize * 4);
    GpuSurface bb = {};
    EXPECT_EQ(gpu_back_buffer(gfx_dev(), &bb), GPU_OK);
    EXPECT_TRUE(gpu_gl_read_surface(gfx_dev(), bb, image.rgba.data(), image.rgba.size()))
        << gpu_gl_last_error(gfx_dev());
    return image;
  }

  static constexpr uint32_t kIds[2] = {1, 2};
  bool started_ = false;
  std::vector<uint8_t> pack_;
  std::vector<ViewLighting> saved_scene_sets_;
  ShadowSettings saved_shadow_ = {};
  ArenaScope arena_;
};

Mat34 placed(float turn, Vec4 at, float scale) {
  const float c = std::cos(turn) * scale, s = std::sin(turn) * scale;
  return Mat34{{{c, 0, s, at.x}, {0, scale, 0, at.y}, {-s, 0, c, at.z}}};
}

TEST_F(GlLitScene, GridBoxAndSphereShadowedThroughTwoSlices) {
  if (!started_) return;
  gfx_reset_scene_lighting();  // the tint sets feed lighting set 0

  // The camera above and behind the objects, looking down at them.
  ViewRecord camera = {};
  const Vec4 eye = {0, 5, -9, 0}, target = {0, 0.5f, 2, 0};
  Vec4 forward = {target.x - eye.x, target.y - eye.y, target.z - eye.z, 0};
  vec3_normalize_checked(&forward, forward);
  // The projection turns x over: world +x is on the left of the picture.
  mat34_from_direction_up(forward, Vec4{0, 1, 0, 0}, &camera.camera);
  camera.camera.r[0].w = eye.x;
  camera.camera.r[1].w = eye.y;
  camera.camera.r[2].w = eye.z;
  gfx_init_view(&camera, gfx_persp_params(1.0f, 1.0f, 1.0f, 100.0f));
  gfx_reset_view_stack(&camera);

  const Mesh grid = make_grid(), box = make_box(), sphere = make_sphere();
  const SceneObject objects[3] = {
      {placed(0, Vec4{0, 0, 0, 0}, 1), Vec4{0.8f, 0.8f, 0.75f, 1}, &grid},
      {placed(-0.5f, Vec4{1.5f, 1, -3, 0}, 1), Vec4{0.9f, 0.45f, 0.2f, 1}, &box},
      {placed(0, Vec4{-1.8f, 1.2f, 3, 0}, 1.2f), Vec4{0.3f, 0.55f, 0.9f, 1}, &sphere},
  };
  submit(&objects[0], Vec4{0, 0, 8, 0}, Vec4{16, 0.01f, 16, 0});
  submit(&objects[1], Vec4{1.5f, 1, -3, 0}, Vec4{1.37f, 1, 1.37f, 0});  // the turned box
  submit(&objects[2], Vec4{-1.8f, 1.2f, 3, 0}, Vec4{1.2f, 1.2f, 1.2f, 0});

  // Two slices to 30 units (split at 8), one beyond; 512-texel slices.
  gfx_set_shadow_defaults();
  g_gfx_shadow.flags |= GFX_SHADOW_ON;
  g_gfx_shadow.atlas_size = 512;
  g_gfx_shadow.distance = 30.0f;
  g_gfx_video_flags = GFX_VIDEO_SHADOWS;
  camera.slices = static_cast<ShadowSliceSet*>(arena_alloc(sizeof(ShadowSliceSet), 16));
  gfx_split_shadow_slices(g_gfx_shadow.slice_count, camera.slices, camera, 1.0f, g_gfx_shadow.distance, 100.0f,
                          g_gfx_shadow.split_weight, g_gfx_shadow.split_offsets);
  ASSERT_EQ(camera.slices->count, 3);
  EXPECT_FLOAT_EQ(camera.slices->splits[1], 8.0f);

  gfx_begin_scene(&g_gfx_back_buffer);
  gfx_render_shadow_casters(camera.slices, camera);
  ASSERT_NE(gfx_shadow_atlas(), nullptr);
  ASSERT_EQ(g_gfx_shadow_data.count, 3);
  for (uint32_t k = 0; k < 2; k++) EXPECT_TRUE(camera.slices->slices[k].state & GFX_SLICE_DRAWN) << k;
  EXPECT_EQ(g_gfx_pass_state.lighting_mode, 1);
  // The colour pass into the back buffer: layer 2, each slice's run clipped
  // to its depth range and sampling its rows of the atlas.
  RenderTargetHandle* depth = gfx_acquire_depth_target(0, kSize, kSize, 0);
  ASSERT_NE(depth, nullptr);
  RenderTargetHandle* colour = &g_gfx_back_buffer.handle;
  ASSERT_TRUE(gfx_push_targets(1, &colour, depth, TargetViewport{0, 0, uint16_t(kSize), uint16_t(kSize)},
                               TargetCorner{-1, -1, 0}, TargetCorner{1, 1, 1}));
  gfx_apply_targets();
  gfx_clear(0xffa07050u, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL);
  g_slices_sampled = 0;
  gfx_draw_layers(&camera, 1u << 2, 0, gfx_push_opaque_state, GFX_RECORD_COLOUR, GFX_RECORD_COLOUR);
  EXPECT_EQ(g_slices_sampled, 3u);
  gfx_pop_targets();
  gfx_release_shadow_atlas();
  gfx_release_target_slot(&depth);
  gpu_end_scene(gfx_dev());

  // The ground in the box's shadow (slice 0) and in the sphere's (slice 1)
  // has the ambient light only, 0.2 of its albedo; beside them the sun
  // adds 0.9 at 0.83.
  const GlImage image = read_back_buffer();
  for (const auto& [x, y] : {std::pair{10u, 112u}, std::pair{72u, 67u}}) EXPECT_NEAR(image.at(x, y)[0], 41, 2) << x << ", " << y;
  EXPECT_NEAR(image.at(75, 112)[0], 193, 2);
  gl_expect_golden(image, "lit_scene", 3);
  EXPECT_EQ(gpu_gl_poll_driver_errors(gfx_dev()), 0u);
  EXPECT_STREQ(gpu_gl_last_error(gfx_dev()), "");
}

}  // namespace lit_scene_test
