/*
 * Cuts a mesh of picture panels and a background from a seed, spins it about its y axis and queues
 * it for drawing. Create sets the config, set and ranges that the later calls read, so it comes
 * first; reset then picks the angle and seed and builds. The build splits the triangles by owner
 * into device buffers and chooses each panel's looks. Update moves the animation offsets, draw
 * queues records, and the callbacks set constants and textures when those records run. Because the
 * seed and time are kept, a device event can release the buffers and build the same mesh again.
 */
#include "env/field/cut_mesh.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/colour_matrix.h"
#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "core/math/random.h"
#include "data/database/asset_database.h"
#include "data/loading/loader.h"
#include "data_tables/render/builtin_textures.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/builtin.h"
#include "render/device/lifecycle.h"
#include "render/device/state_shadow.h"
#include "render/draw/command_push.h"
#include "render/device/gpu_buffer.h"
#include "render/draw/layer_passes.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"

namespace {

// Takes a random 32-bit word to a fraction from 0 to 1; the highest words round to exactly 1 as
// floats.
constexpr float kCutWordScale = 1.0f / 4294967296.0f;
constexpr float kCutStillBelow = 1.0f / 65536.0f;  // |d| below this: no animation
constexpr uint32_t kCutProShadeSlot = 1;

// Rounding down keeps the result from 0 up for negative input too: -0.25 gives 0.75, so a negative
// speed scrolls smoothly.
float cut_frac(float x_value) { return x_value - std::floor(x_value); }

// A range of an animation table: [lo, hi] at a random word.
float cut_anim_range(const float* anim, int first, uint32_t word) {
  // The high end lies six floats after the low one. A low of 2, a high of 4 and the word
  // 0x80000000 give 2 + 2 x 0.5 = 3.
  return anim[first] + float(word) * ((anim[first + 6] - anim[first]) * kCutWordScale);
}

// A buffer of the pools filled with `bytes`; null (nothing kept) when the
// pool is empty or the device buffer cannot be written.
GpuBuffer* cut_make_buffer(bool index, const void* data, uint32_t bytes) {
  // The index buffer is sized by its count of 16-bit indices, the vertex buffer by bytes; the lock
  // takes bytes for both.
  GpuBuffer* b = index ? gfx_create_index_buffer(bytes / 2, nullptr, nullptr)
                       : gfx_create_vertex_buffer(bytes, nullptr, nullptr);
  if (!b) return nullptr;
  void* p = gfx_lock_buffer(b, 0, bytes);
  if (!p) {
    gfx_release_buffer(b);
    return nullptr;
  }
  std::memcpy(p, data, bytes);
  gfx_unlock_buffer(b);
  return b;
}

// cut_make_buffer can return null, so the draw and its panel callback test a pair here before they
// use it.
bool cut_buffers_usable(const GpuBuffer* buffer, const GpuBuffer* gpu_buffer) { return buffer && gpu_buffer && buffer->vertices && gpu_buffer->indices; }

float cut_column_length(const Mat34& matrix, int second_index) {
  // Steps from each row's x by second_index floats, so 0, 1 and 2 read the x, y and z axis
  // columns, whose lengths are the axis scales.
  const float x = (&matrix.r[0].x)[second_index], y = (&matrix.r[1].x)[second_index], z = (&matrix.r[2].x)[second_index];
  return std::sqrt(x * x + y * y + z * z);
}

float cut_max_column(const Mat34& matrix) {
  return std::fmax(cut_column_length(matrix, 0), std::fmax(cut_column_length(matrix, 1), cut_column_length(matrix, 2)));
}

// The view-projection times the world to vertex c0-c3, the camera in the
// world's local space to c30.
void cut_upload_view(const Mat34& world) {
  const ViewRecord* v = gfx_current_view();
  GpuDevice* dev = gfx_dev();
  if (!v || !dev) return;
  Mat44 wvp;
  mat44_mul_mat34(v->view_projection, world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  Vec4 eye = mat34_inverse_transform_point(world, gfx_view_position(*v));
  eye.w = 1.0f;
  gpu_set_vs_constants(dev, 30, &eye.x, 1);
}

// Binds texture `id` on `stage` filtered both ways: a few texels of the
// sky's cube and pictures span much of the screen, and as points they show
// as blocks. False when the texture is not there.
bool cut_bind_smooth(uint32_t id, uint32_t stage) {
  const TextureRef* ref = tex_get(id);
  if (!ref || !ref->object || !ref->object->texture) return false;
  TextureRef smooth = *ref;
  // Works on a copy, so the table's entry keeps its own filtering. Bits 9 to 14 are cleared first,
  // or the old filter bits would mix with the linear ones.
  smooth.sampler.word = (smooth.sampler.word & ~(0x3fu << 9)) |
                        SamplerWord::make(0, 0, 0, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, GPU_TEXF_LINEAR, 0, 0, false);
  tex_bind_ref(&smooth, stage);
  return true;
}

// The set's background cube on the sky stage, and its switch to ps c21:
// without the cube the sky is the flat tint.
void cut_bind_sky_cube(uint32_t draw_lo) {
  GpuDevice* dev = gfx_dev();
  if (!dev) return;
  // The cube's texture id is the top 11 bits of the low draw word, the same bits the panel records
  // keep and the preload marking reads.
  const Vec4 on{cut_bind_smooth(draw_lo >> 21, kCutSkyStage) ? 1.0f : 0.0f, 0, 0, 0};
  gpu_set_ps_constants(dev, 21, &on.x, 1);
}

// Per-owner tables of the buffer step: global vertex -> local index, the
// local vertices in order and the owner's triangles.
struct CutOwnerTable {
  // Indexed by the mesh's vertex number; kCutNone marks a vertex this owner has not used yet.
  uint16_t* local;
  uint16_t* order;
  uint32_t vertex_count;
  uint32_t* triangles;
  uint32_t triangle_count;
};

void cut_panel_looks(CutMesh* mesh, const CutPanelTable& table) {
  RandState rs;
  // The looks get a random stream of their own derived from the mesh's seed, so a rebuild gives
  // each panel the same colours and animation.
  rand_seed_taus88(mesh->seed ^ kCutLooksSeedMix, &rs);
  uint8_t* scratch = arena_scratch_mark();
  // Nine words are set aside per panel whether it animates or not, so panel i reads words 9i to 9i
  // + 8 and one panel's choice does not shift the next one's looks.
  uint32_t* words = arena_scratch_array<uint32_t>(9ull * table.count);
  rand_fill(words, &rs, int(9 * table.count));
  for (uint32_t i = 0; i < table.count; ++i) {
    const CutPanel& src = table.panels[i];
    CutPanelDraw& p = mesh->panels[i];
    const uint32_t* w = words + 9 * i;
    const float hue = env_cut_range(src.ranges, 2, w[0]);
    const float sat = env_cut_range(src.ranges, 3, w[1]);
    const float value = env_cut_range(src.ranges, 4, w[2]);
    const float scale[3] = {value, value, value};
    Mat34 c;
    // Hue is an angle in radians, passed as sine and cosine; the same value in all three scales
    // changes brightness without changing the tint.
    mat34_colour_hue_sat_scale(std::sin(hue), std::cos(hue), sat, &c, scale);
    for (int r = 0; r < 3; ++r) p.colour[r][0] = c.r[r].x, p.colour[r][1] = c.r[r].y, p.colour[r][2] = c.r[r].z;
    p.animation[0] = p.animation[1] = Vec4{0, 0, 0, 0};
    p.animation_texture = 0;
    p.speed_u = p.speed_v = 0;
    const CutMeshPart& part = *src.part;
    // The animated field is a chance from 0 to 1: at 0.25, words up to 0x40000000 pass. The test
    // against 0 is needed because a word of 0 would pass the comparison even with no chance.
    if (part.animation && part.animated > 0.0f && float(w[3]) * kCutWordScale <= part.animated) {
      const float* a = part.animation->values;
      const float d = cut_anim_range(a, 4, w[4]);
      // When d is this small the panel stays still: animation_texture remains 0, which the pass
      // choice below and env_cut_mesh_update read as not animated.
      if (std::fabs(d) >= kCutStillBelow) {
        p.speed_u = cut_anim_range(a, 2, w[5]);
        p.speed_v = cut_anim_range(a, 3, w[6]);
        p.animation[0] = Vec4{cut_anim_range(a, 0, w[7]), cut_anim_range(a, 1, w[8]), cut_frac(mesh->time * p.speed_u),
                              cut_frac(mesh->time * p.speed_v)};
        p.animation[1] = Vec4{d, -d, 0.0f, 1.0f};
        // Slot 5 of the table is not a range; it holds a texture id as a float.
        p.animation_texture = uint16_t(a[5]);
      }
    }
    // Passes 3 to 5 are the animated forms of categories 0 to 2, so an animated panel of category
    // 1 gets pass 4.
    p.pass = uint8_t(part.category + (p.animation_texture ? 3 : 0));
    p.texture = part.texture;
  }
  arena_scratch_restore(scratch);
}

}  // namespace

const CutMeshSet* env_cut_mesh_set(uint32_t index) {
  return index < kCutMeshSetCount ? &kCutMeshSets[index] : nullptr;
}

void env_spin_matrix(Mat34* out, float start_angle, float time, float scale, float rate, const Mat34& matrix) {
  const float a = vec4_wrap_angle(Vec4{start_angle + rate * time, 0, 0, 0}).x;
  const float c = std::cos(a) * scale, s = std::sin(a) * scale;
  // A turn about y with the uniform scale folded in. It stands on the right of the product, so the
  // mesh spins in its own space before the given matrix places it.
  const Mat34 spin{{{c, 0, s, 0}, {0, scale, 0, 0}, {-s, 0, c, 0}}};
  mat34_mul(matrix, spin, out);
}

void env_cut_mesh_create(const CutMeshConfig* config, CutMesh* mesh, const CutMeshSet* set) {
  mesh->config = config;
  mesh->set = set;
  mesh->part_count = kCutMeshPartCount;
  mesh->parts = kCutMeshParts;
  // Each build reads the ranges again, also after a device event, so this memory must last as long
  // as the mesh is in use.
  mesh->ranges = static_cast<float*>(arena_alloc(sizeof(float) * kCutMeshPartCount * kCutMeshRangeFloats, 16));
  env_cut_compile_ranges(mesh->parts, mesh->part_count, mesh->ranges);
  // A second start keeps the one listener it has.
  if (!mesh->listening) mesh->listening = gfx_add_device_listener(env_cut_mesh_device_event, mesh, false);
}

void env_cut_mesh_reset(CutMesh* mesh, float time, uint32_t seed) {
  const float pm = rand_pm_next(float(seed & 0x7fffffffu));
  // The generator's result is scaled by 2^-31 to a fraction between the two angles; 1073741824
  // gives the midpoint.
  mesh->start_angle = mesh->config->angle_lo + pm * (mesh->config->angle_hi - mesh->config->angle_lo) * (1.0f / 2147483648.0f);
  mesh->seed = seed;
  mesh->time = time;
  // Comes last because the build reads the seed for the cut and the looks, and the time for the
  // first animation offsets.
  env_cut_mesh_build(mesh);
}

void env_cut_mesh_device_event(int event, void* arg) {
  auto* m = static_cast<CutMesh*>(arg);
  // Any event but GFX_DEVICE_GOING builds, and the build releases first, so repeated events do not
  // leave old buffers behind.
  if (event == GFX_DEVICE_GOING) env_cut_mesh_release(m);
  else env_cut_mesh_build(m);
}

void env_cut_mesh_release(CutMesh* mesh) {
  gfx_release_buffer(mesh->background_vertices);
  gfx_release_buffer(mesh->background_indices);
  // With the pointers and counts cleared, draw and update find nothing to do until the next build.
  mesh->background_vertices = mesh->background_indices = nullptr;
  mesh->background_index_count = 0;
  for (uint32_t i = 0; i < mesh->panel_count; ++i) {
    gfx_release_buffer(mesh->panels[i].vertices);
    gfx_release_buffer(mesh->panels[i].indices);
    mesh->panels[i].vertices = mesh->panels[i].indices = nullptr;
  }
  mesh->panel_count = 0;
}

void env_cut_mesh_stop(CutMesh* mesh) {
  env_cut_mesh_release(mesh);
  // The listener holds a plain pointer to the mesh, so it must be removed before the mesh goes
  // away, or a later device event would reach freed memory.
  if (mesh->listening) gfx_remove_device_listener(mesh, env_cut_mesh_device_event);
  mesh->listening = false;
}

void env_cut_mesh_build(CutMesh* cut_mesh) {
  // The release reads the old pointers and panel_count, so a new mesh must hold nulls and a zero
  // count before its first build. If the set or ranges are absent, the mesh is left empty.
  env_cut_mesh_release(cut_mesh);
  if (!cut_mesh->set || !cut_mesh->ranges) return;
  uint8_t* scratch = arena_scratch_mark();
  CutPanelTable* table = arena_scratch_array<CutPanelTable>(1);
  CutMeshData mesh;
  env_cut_mesh_alloc(&mesh, kCutMaxVertices, kCutMaxEdges, kCutMaxTriangles);
  env_cut_mesh(cut_mesh->seed, cut_mesh->ranges, table, cut_mesh->parts, *cut_mesh->set, &mesh);
  cut_mesh->panel_count = table->count;

  // One table per panel and one (the last) for the background.
  const uint32_t owners = table->count + 1, nv = mesh.vertex_count;
  CutOwnerTable* t = arena_scratch_array<CutOwnerTable>(owners);
  for (uint32_t o = 0; o < owners; ++o) {
    t[o].local = arena_scratch_array<uint16_t>(nv);
    // Bytes of 0xff make each 16-bit entry 0xffff, the unused mark tested for below.
    std::memset(t[o].local, 0xff, sizeof(uint16_t) * nv);
    t[o].order = arena_scratch_array<uint16_t>(nv);
    t[o].triangles = arena_scratch_array<uint32_t>(mesh.triangle_count);
    t[o].vertex_count = t[o].triangle_count = 0;
  }
  // Walks from the last triangle to the first, so each owner's triangles end up in the reverse of
  // the mesh's order.
  for (uint32_t i = mesh.triangle_count; i-- > 0;) {
    const CutTriangle& tri = mesh.triangles[i];
    // An owner points into table->panels, so the difference is the panel's index; a triangle with
    // no owner goes to the last table, the background.
    const uint32_t o = tri.owner ? uint32_t(tri.owner - table->panels) : table->count;
    CutOwnerTable& ot = t[o];
    for (uint16_t v : tri.v)
      if (ot.local[v] == kCutNone) {
        // A vertex gets its local number when the owner first meets it: triangles (7, 9, 4) and
        // (9, 4, 2) give the order 7, 9, 4, 2 and the indices 0 1 2 and 1 2 3. A vertex shared by
        // two owners is copied for each, which lets every panel have its own texture coordinates.
        ot.local[v] = uint16_t(ot.vertex_count);
        ot.order[ot.vertex_count++] = v;
      }
    ot.triangles[ot.triangle_count++] = i;
  }
  auto indices_of = [&](const CutOwnerTable& ot) {
    uint16_t* idx = arena_scratch_array<uint16_t>(3ull * ot.triangle_count);
    for (uint32_t k = 0; k < ot.triangle_count; ++k)
      for (int c = 0; c < 3; ++c) idx[3 * k + c] = ot.local[mesh.triangles[ot.triangles[k]].v[c]];
    return idx;
  };

  for (uint32_t p = 0; p < table->count; ++p) {
    const CutOwnerTable& ot = t[p];
    const CutPanel& panel = table->panels[p];
    CutPanelDraw& d = cut_mesh->panels[p];
    d = CutPanelDraw{};
    // A panel without triangles keeps null buffers and is skipped when drawing, but holds its
    // place so that its index still matches the table for the looks.
    if (!ot.triangle_count) continue;
    float* verts = arena_scratch_array<float>(5ull * ot.vertex_count);
    Vec4* points = arena_scratch_array<Vec4>(ot.vertex_count);
    Vec4 lo = mesh.positions[ot.order[0]], hi = lo;
    for (uint32_t k = 0; k < ot.vertex_count; ++k) {
      const Vec4 q = mesh.positions[ot.order[k]];
      const Vec4 c = mat44_transform_point(panel.projector, q);
      float* out = verts + 5 * k;
      out[0] = q.x, out[1] = q.y, out[2] = q.z;
      // The divide by w gives -1 to 1 across the picture, mapped here to 0 to 1. The v axis is
      // flipped because texture rows run downwards: 0.5 in both gives u = 0.75 and v = 0.25.
      out[3] = 0.5f * c.x / c.w + 0.5f;
      out[4] = -0.5f * c.y / c.w + 0.5f;
      points[k] = q;
      lo = Vec4{std::fmin(lo.x, q.x), std::fmin(lo.y, q.y), std::fmin(lo.z, q.z), 0};
      hi = Vec4{std::fmax(hi.x, q.x), std::fmax(hi.y, q.y), std::fmax(hi.z, q.z), 0};
    }
    d.sphere = vec3_bounding_sphere(points, sizeof(Vec4), int(ot.vertex_count));
    d.box_centre = Vec4{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f, 0};
    d.box_half = Vec4{d.box_centre.x - lo.x, d.box_centre.y - lo.y, d.box_centre.z - lo.z, 0};
    d.vertices = cut_make_buffer(false, verts, kCutPanelVertexBytes * ot.vertex_count);
    // Three 16-bit indices make 6 bytes a triangle.
    d.indices = cut_make_buffer(true, indices_of(ot), 6 * ot.triangle_count);
    d.index_count = 3 * ot.triangle_count;
  }
  const CutOwnerTable& bg = t[table->count];
  if (bg.triangle_count) {
    float* verts = arena_scratch_array<float>(3ull * bg.vertex_count);
    for (uint32_t k = 0; k < bg.vertex_count; ++k) std::memcpy(verts + 3 * k, &mesh.positions[bg.order[k]], 12);
    cut_mesh->background_vertices = cut_make_buffer(false, verts, kCutBackgroundVertexBytes * bg.vertex_count);
    cut_mesh->background_indices = cut_make_buffer(true, indices_of(bg), 6 * bg.triangle_count);
    cut_mesh->background_index_count = 3 * bg.triangle_count;
  }
  // Runs after the panel loop, which resets each CutPanelDraw and would wipe the looks, and before
  // the restore, since the table lies in scratch memory.
  cut_panel_looks(cut_mesh, *table);
  arena_scratch_restore(scratch);
}

void env_cut_mesh_update(CutMesh* mesh, float time) {
  mesh->time = time;
  for (uint32_t i = 0; i < mesh->panel_count; ++i) {
    CutPanelDraw& p = mesh->panels[i];
    if (!p.animation_texture) continue;
    // Taken from the absolute time instead of added up, so a rebuild, which uses the same formula,
    // goes on without a jump.
    p.animation[0].z = cut_frac(time * p.speed_u);
    p.animation[0].w = cut_frac(time * p.speed_v);
  }
}

void env_cut_mesh_draw(CutMesh* mesh, DrawLayer* layer, uint8_t order, const Mat34& given, float visibility) {
  if (!layer || !mesh->config || !mesh->set) return;
  Mat34 world;
  env_spin_matrix(&world, mesh->start_angle, mesh->time, mesh->config->scale, mesh->config->spin_rate, given);
  const float reach = cut_max_column(world);
  const uint32_t draw_lo = uint32_t(mesh->set->draw_word), draw_hi = uint32_t(mesh->set->draw_word >> 32);
  for (uint32_t i = 0; i < mesh->panel_count; ++i) {
    const CutPanelDraw& p = mesh->panels[i];
    if (!cut_buffers_usable(p.vertices, p.indices) || !p.index_count) continue;
    auto* data = static_cast<CutPanelDrawData*>(gfx_alloc_draw_record(sizeof(CutPanelDrawData), 16));
    if (!data) return;
    *data = CutPanelDrawData{&p, mesh->config, mesh->set, visibility, world};
    uint32_t pass = p.pass;
    // With animation off, an animated pass falls back to the plain one of its category: 4 becomes
    // 1.
    if (!mesh->config->animate && pass >= 3) pass -= 3;
    const uint32_t lo = (draw_lo & (0x7ff0u | 1u << 17 | 0xffe00000u)) | 0x180004u;
    // The pass travels to the callback as a pair number from bit 18 up; env_cut_panel_draw
    // subtracts kCutFirstPanelPair to get it back.
    const uint32_t hi = p.texture | (pass + kCutFirstPanelPair) << 18 | 0x4007000u;
    Vec4 sphere = mat34_transform_point(world, p.sphere);
    // The local radius grows by the longest axis of the world matrix, so the culling sphere still
    // covers the panel after scaling.
    sphere.w = p.sphere.w * reach;
    const Vec4 blo{p.box_centre.x - p.box_half.x, p.box_centre.y - p.box_half.y, p.box_centre.z - p.box_half.z, 0};
    const Vec4 bhi{p.box_centre.x + p.box_half.x, p.box_centre.y + p.box_half.y, p.box_centre.z + p.box_half.z, 0};
    Mat34 local, box;
    mat34_from_box(&local, blo, bhi);
    mat34_mul(world, local, &box);
    gfx_push_draw_command(layer, order, sphere, lo, hi, env_cut_panel_draw, data, box);
  }
  if (!cut_buffers_usable(mesh->background_vertices, mesh->background_indices) || !mesh->background_index_count) return;
  auto* colour = static_cast<Vec4*>(gfx_alloc_draw_record(sizeof(Vec4), 16));
  if (!colour) return;
  // Visibility dims the three colour channels and leaves alpha unchanged.
  const Vec4 &a = mesh->set->colour_a, &b = mesh->set->colour_b;
  *colour = Vec4{a.x * b.x * visibility, a.y * b.y * visibility, a.z * b.z * visibility, a.w * b.w};
  // The radius is the world's scale alone, which covers the background as long as the mesh's
  // points lie within 1 of its origin.
  const Vec4 sphere{world.r[0].w, world.r[1].w, world.r[2].w, reach};
  DrawCallTriples calls = {};
  calls.item_user_data = colour;
  calls.item = env_cut_background_draw;
  MeshCommandRecord* r = env_push_draw_record(sphere, &layer->lists[GFX_CLASS_MESH_COMMANDS], order,
                                              GFX_RECORD_MESH_COMMAND, world, world, draw_lo, draw_hi,
                                              mesh->background_vertices, mesh->background_indices,
                                              uint16_t(mesh->background_index_count), calls);
  if (r) r->command.flags = uint8_t(r->command.flags + 0x18);
}

// Fills the values env_cut_panel_draw sends: out[0] to out[2] go to c12 to c14, out[3] to c19, and
// out[4] to c20 for the keyed passes.
void env_cut_panel_constants(const CutPanelDrawData& data, Vec4 out[5]) {
  const Vec4& a = data.set->colour_a;
  const Vec4& b = data.set->colour_b;
  const float per[3] = {a.x * data.visibility, a.y * data.visibility, a.z * data.visibility};
  for (int r = 0; r < 3; ++r)
    out[r] = Vec4{data.panel->colour[r][0] * per[r], data.panel->colour[r][1] * per[r], data.panel->colour[r][2] * per[r], 0};
  out[3] = Vec4{a.x * b.x * data.visibility, a.y * b.y * data.visibility, a.z * b.z * data.visibility, a.w * b.w};
  // The key ramps from the low value (transparent) to the high value.
  const float v = data.set->luminance.w, f = data.set->key_high;
  // With a low of 0.2 and a high of 0.6, k is 2.5 and the last component is 1.5; subtracting the
  // scaled brightness from it gives 1 at the low value and 0 at the high. Equal ends would divide
  // by zero, so k is 0 then.
  const float k = f != v ? 1.0f / (f - v) : 0.0f;
  out[4] = Vec4{data.set->luminance.x * k, data.set->luminance.y * k, data.set->luminance.z * k, f * k};
}

int env_cut_panel_draw(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user) {
  const auto* d = static_cast<const CutPanelDrawData*>(user);
  GpuDevice* dev = gfx_dev();
  if (!d || !dev) return 0;
  const CutPanelDraw& p = *d->panel;
  if (!cut_buffers_usable(p.vertices, p.indices)) return 0;
  cut_upload_view(d->world);
  Vec4 c[5];
  env_cut_panel_constants(*d, c);
  gpu_set_ps_constants(dev, 12, &c[0].x, 3);
  gpu_set_ps_constants(dev, 19, &c[3].x, 1);
  cut_bind_sky_cube(uint32_t(d->set->draw_word));
  cut_bind_smooth(p.texture, 0);
  // Read from the command's word and not from the panel, because the draw may have swapped an
  // animated pass for its plain form.
  const uint32_t pass = (hi >> 18 & 0xff) - kCutFirstPanelPair;
  if (pass == 1 || pass == 2 || pass == 4 || pass == 5) gpu_set_ps_constants(dev, 20, &c[4].x, 1);
  if (pass >= 3) {
    gpu_set_ps_constants(dev, 17, &p.animation[0].x, 2);
    // Without the animation texture the stage is emptied, so that a picture bound by an earlier
    // draw does not show here.
    if (!cut_bind_smooth(p.animation_texture, 2)) gfx_unbind_texture(2);
  }
  gpu_set_stream_source(dev, 0, p.vertices->vertices, 0, kCutPanelVertexBytes);
  env_draw_indexed(p.indices, p.index_count / 3, p.vertices->size / kCutPanelVertexBytes);
  return 1;
}

// Sets constants and the cube but issues no draw, since the mesh command it was pushed with
// carries the buffers. The user pointer is the colour that env_cut_mesh_draw has already
// multiplied by visibility.
void env_cut_background_draw(const ShaderPair*, const Mat34* world, uint32_t lo, uint32_t, void* user) {
  GpuDevice* dev = gfx_dev();
  if (!dev || !world || !user) return;
  cut_upload_view(*world);
  gpu_set_ps_constants(dev, 19, &static_cast<const Vec4*>(user)->x, 1);
  cut_bind_sky_cube(lo);
}

EnvModelCommand* env_push_model_command(const uint8_t* entry, const Vec4& sphere, DrawRecordList* chain,
                                        uint8_t order, uint32_t word0, uint32_t word1, uint8_t value, void* pointer,
                                        uint32_t word, const Mat34& world) {
  if (!entry || !chain) return nullptr;
  auto* c = static_cast<EnvModelCommand*>(gfx_alloc_draw_record(sizeof(EnvModelCommand), 16));
  if (!c) return nullptr;
  // Clears the whole record, so fields not set below do not hold bytes of earlier data.
  std::memset(static_cast<void*>(c), 0, sizeof *c);
  c->header.flags = entry[1] == 0xff ? 6 : 22;
  c->header.order = order;
  c->header.depth = 16;
  c->sphere = sphere;
  c->world = world;
  c->words[0] = word0;
  c->words[1] = word1;
  c->value = value;
  // The entry's first two bytes, low byte first: 0x12 and 0x03 give 0x0312. The entry must hold at
  // least two bytes.
  c->entry = uint16_t(entry[0] | entry[1] << 8);
  c->pointer = pointer;
  c->word = word;
  core_slist_append(chain, 0, &c->header);
  return c;
}

// Binds the indices only; the caller must have set the vertex stream first. Nothing is drawn for a
// missing device, missing indices or no primitives.
void env_draw_indexed(const GpuBuffer* indices, uint32_t primitive_count, uint32_t vertex_count) {
  GpuDevice* dev = gfx_dev();
  if (!dev || !indices || !indices->indices || !primitive_count) return;
  gpu_set_indices(dev, indices->indices);
  gpu_draw_indexed(dev, GPU_PT_TRIANGLELIST, 0, 0, vertex_count, 0, primitive_count);
}

uint32_t env_cut_mesh_mark_preloads(uint32_t set_index, LoadMaskArrays* masks, int32_t level) {
  if (set_index >= kCutMeshSetCount) return 0;
  // Level -1 takes bits 0 to 26 together; any other level n takes bit n + 1, so level 3 gives
  // 0x10. The bit is returned even when there are no masks to mark.
  const uint32_t bit = level == -1 ? 0x7ffffffu : 1u << ((uint32_t(level) + 1) & 31);
  if (!masks || !masks->table_masks) return bit;
  const CutMeshSet& set = kCutMeshSets[set_index];
  // Room for two rows, link and texture, for the sky cube and for each of up to 255 parts, so
  // part_count must not go past 255.
  AssetRowHandle rows[2 * (1 + 255)];
  uint32_t n = 0;
  auto add = [&](uint32_t id) {
    const uint64_t key = env_builtin_texture_key(id);
    if (!key) return;
    if (AssetRowHandle link = adb_find_typed(&g_global_db, tex_asset_key(key), kRecordTextureLink)) rows[n++] = link;
    if (AssetRowHandle tex = tex_find_by_key(&g_global_db, key)) rows[n++] = tex;
  };
  add(uint32_t(set.draw_word) >> 21);
  // Part numbers with the top bit set or past the parts table add no texture.
  for (uint32_t i = 0; set.parts && i < set.part_count; ++i)
    if (!(set.parts[i] & 0x80) && set.parts[i] < kCutMeshPartCount) add(kCutMeshParts[set.parts[i]].texture);
  if (!n) return bit;
  const ArenaMark mark = arena_mark();
  uint32_t gathered = 0;
  const AssetRowHandle* all = adb_gather_dependencies(n, rows, &gathered);
  // Marking must finish before the restore below, which takes back the arena memory used since the
  // mark.
  if (all) adb_mark_refs(gathered, all, bit, masks->table_masks);
  arena_restore(mark);
  return bit;
}

// Asks for the declaration slots of the background pair and the six panel pairs, stopping at the
// pack's pair count. With slot 1 empty it does nothing, so the pack must be registered before this
// call.
void env_cut_prepare_declarations() {
  const ShaderPackRecord* pack = gfx_shader_pack(kCutProShadeSlot);
  if (!pack) return;
  if (kCutBackgroundPair < pack->pair_count)
    gfx_decl_slot_for_pair(&pack->pairs[kCutBackgroundPair], kCutBackgroundFormat);
  for (uint32_t p = kCutFirstPanelPair; p < kCutFirstPanelPair + 6 && p < pack->pair_count; ++p)
    gfx_decl_slot_for_pair(&pack->pairs[p], kCutPanelFormat);
}

uint64_t env_builtin_texture_key(uint32_t id) {
  if (id >= kBuiltinTextureFirstId && id < kBuiltinTextureFirstId + kBuiltinTextureKeyCountA)
    return kBuiltinTextureKeysA[id - kBuiltinTextureFirstId];
  // The second table's ids follow straight after the first's: if the first id were 100 with 10
  // keys in table A, id 112 would be entry 2 of table B. An id outside both gives 0, which
  // env_cut_mesh_mark_preloads skips.
  const uint32_t b = kBuiltinTextureFirstId + kBuiltinTextureKeyCountA;
  if (id >= b && id < b + kBuiltinTextureKeyCountB) return kBuiltinTextureKeysB[id - b];
  return 0;
}
