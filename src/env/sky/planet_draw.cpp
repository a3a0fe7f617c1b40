/*
 * Draws a planet as a body and an optional outer shell, each cut down to the cap that the camera
 * needs. planet_submit stores one record and pushes up to two commands that share it, both with
 * planet_draw as their callback. When a command runs, planet_draw tells body from shell by the
 * state word, picks a segment count from the size on screen, builds the cap and streams its
 * vertices and strip indices through the dynamic buffers. The constants follow, then the draw. The
 * record holds pointers, so the planet's description, kind and data must last until then.
 */
#include "env/sky/planet_draw.h"

#include <algorithm>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "env/sky/planet_mesh.h"
#include "render/device/dynamic_buffers.h"
#include "render/device/lifecycle.h"
#include "render/draw/commands.h"
#include "render/draw/layer_passes.h"
#include "render/draw/records.h"
#include "render/draw/vertex_colour.h"
#include "render/textures/table.h"
#include "render/view/records.h"

namespace {

// The smallest clip w at which a planet's centre still counts as in front of the camera.
constexpr float kPlanetBehind = 0x1p-10f;

// The length of the first column, which is the planet's radius as long as the matrix scales all
// axes alike.
float planet_axis_length(const Mat34& matrix) {
  return std::sqrt(matrix.r[0].x * matrix.r[0].x + matrix.r[1].x * matrix.r[1].x + matrix.r[2].x * matrix.r[2].x);
}

// Multiplies by the transpose, which undoes a rotation. The scale left over is removed by
// normalising: under a scale of 10, (0, 0, 1) becomes (0, 0, 10) and then (0, 0, 1) again. A zero
// vector gives the z axis.
Vec4 planet_rotate_to_local(const Mat34& matrix, const Vec4& vec) {
  Vec4 l{matrix.r[0].x * vec.x + matrix.r[1].x * vec.y + matrix.r[2].x * vec.z, matrix.r[0].y * vec.x + matrix.r[1].y * vec.y + matrix.r[2].y * vec.z,
         matrix.r[0].z * vec.x + matrix.r[1].z * vec.y + matrix.r[2].z * vec.z, 0.0f};
  float len = std::sqrt(vec4_dot3(l, l));
  return len > 0.0f ? Vec4{l.x / len, l.y / len, l.z / len, 0.0f} : Vec4{0, 0, 1, 0};
}

// The sphere's w is its radius: centre (1, 2, 3) with radius 4 gives a box from (-3, -2, -1) to
// (5, 6, 7).
Mat34 planet_box_of(const Vec4& sphere) {
  Mat34 box;
  mat34_from_box(&box, Vec4{sphere.x - sphere.w, sphere.y - sphere.w, sphere.z - sphere.w, 0},
                 Vec4{sphere.x + sphere.w, sphere.y + sphere.w, sphere.z + sphere.w, 0});
  return box;
}

// Builds `count` vertices of `bytes` each with `build` into the dynamic
// vertex buffer; the stream is bound there.
template <typename Vertex, typename Build>
bool planet_stream_vertices(uint32_t room, Build build, uint32_t* written) {
  // The mark is taken before the scratch array, so restoring it frees the array whether or not the
  // lock succeeds. The early return below has nothing to free.
  uint8_t* mark = arena_scratch_mark();
  if (uint64_t(room) * sizeof(Vertex) + 64 >= arena_free_bytes()) return false;
  auto* scratch = arena_scratch_array<Vertex>(room);
  // room is only an upper bound. The real count is known after the build, so dynamic buffer space
  // is taken for just that many vertices.
  uint32_t n = build(scratch, room);
  DynamicRange range = gfx_alloc_vertices(n * uint32_t(sizeof(Vertex)));
  void* out = gfx_lock_dynamic_vertices(range);
  bool ok = out != nullptr;
  if (ok) {
    std::copy(scratch, scratch + n, static_cast<Vertex*>(out));
    gfx_unlock_dynamic_vertices();
    // Binding the stream at the range's offset makes the first new vertex number 0, so the indices
    // need no base added.
    gpu_set_stream_source(gfx_dev(), 0, g_gfx_dynamic.vertices, range.offset, uint32_t(sizeof(Vertex)));
  }
  arena_scratch_restore(mark);
  *written = n;
  return ok;
}

}  // namespace

// Puts the key and the atmosphere's shader choice into the description's state words. Bits 26 to
// 30 of the high word are left as they are, because planet_draw reads the shell mark there.
DrawStateWords planet_body_words(const PlanetDesc& desc, const PlanetAtmosphere& atmosphere, uint32_t key) {
  // The low 10 bits of the key go to bits 4 to 13.
  uint32_t lo = (desc.body_state_low & ~0x00003ff0u) | (key << 4 & 0x00003ff0u);
  // The variant starts at bit 18 and key_byte at bit 11, so key_byte must stay below 128 to keep
  // out of the variant's field.
  uint32_t hi = (desc.body_state_high & ~0x03fff800u) | uint32_t(atmosphere.variant + kPlanetCapPairBase) << 18 | uint32_t(atmosphere.key_byte) << 11;
  // The key's top 4 bits go into a 5-bit field with bit 31 repeated above them, as in a sign
  // extension. A key of 0xA0000005 gives 0x1A here and 5 in the low word's field.
  hi = (hi & ~0x1fu) | (key >> 28) | (key >> 31) << 4;
  return DrawStateWords{lo, hi};
}

DrawStateWords planet_shell_words(const PlanetDesc& desc, uint32_t key) {
  return DrawStateWords{(desc.shell_state_low & ~0x00003ff0u) | (key << 4 & 0x00003ff0u), desc.shell_state_high};
}

// Returns the number of commands pushed, from 0 to 2. The shell needs both its flag and a layer,
// and it is tried even when the body's push failed.
uint32_t planet_submit(const Mat34& transform, const Vec4& light, const Vec4& sun_colour, const Vec4& surface_colour,
                       DrawLayer* layer, uint8_t order, DrawLayer* shell_layer, uint32_t shell_key, uint32_t body_key,
                       const Vec4& tint_colour, const PlanetDesc& desc, const PlanetKind& kind, const void* data) {
  if (!layer) return 0;
  auto* r = static_cast<PlanetDrawRecord*>(gfx_alloc_draw_record(sizeof(PlanetDrawRecord), 16));
  if (!r) return 0;
  *r = PlanetDrawRecord{&desc, &kind, data, transform, light, sun_colour, surface_colour, tint_colour};
  // The body is a unit sphere in its own space, so the transform's scale is its radius.
  Vec4 sphere = mat34_transform_sphere_x(transform, Vec4{0, 0, 0, 1});
  DrawStateWords body = planet_body_words(desc, kind.atmosphere, body_key);
  uint32_t pushed = gfx_push_draw_command(layer, order, sphere, body.lo, body.hi, planet_draw, r, planet_box_of(sphere)) ? 1 : 0;
  if ((desc.flags & kPlanetHasShell) && shell_layer) {
    Vec4 shell_sphere = sphere;
    // The outer radius is counted in body radii: a body of 100 with 1.025 gives a shell sphere of
    // 102.5, so the shell is culled by its own size.
    shell_sphere.w *= kind.atmosphere.outer_radius;
    DrawStateWords shell = planet_shell_words(desc, shell_key);
    if (gfx_push_draw_command(shell_layer, order, shell_sphere, shell.lo, shell.hi, planet_draw, r,
                              planet_box_of(shell_sphere)))
      pushed++;
  }
  return pushed;
}

// Fills the eight registers that planet_draw uploads from register 3, so out[i] lands in register
// 3 + i and out[7] in register 10. The order must match what the pixel shader reads.
void planet_pixel_constants(const PlanetDrawRecord& record, Vec4 out[8]) {
  const PlanetDesc& d = *record.desc;
  Vec4 light = planet_rotate_to_local(record.transform, record.light);
  out[0] = light;
  const Vec4& s = record.surface_colour;
  out[1] = Vec4{d.surface[0] * s.x, d.surface[1] * s.y, d.surface[2] * s.z, d.surface[3] * s.w};
  float lum = d.luminance_scale;
  out[2] = Vec4{d.luminance_weights[0] * lum, d.luminance_weights[1] * lum, d.luminance_weights[2] * lum, d.tint[3] * s.w};
  const ViewRecord* view = gfx_current_view();
  // Without a current view the camera is taken to be at the world origin.
  Vec4 camera = view ? Vec4{view->camera.r[0].w, view->camera.r[1].w, view->camera.r[2].w, 1.0f} : Vec4{0, 0, 0, 1};
  Vec4 local = mat34_point_to_local_scaled(record.transform, camera);
  out[3] = Vec4{local.x, local.y, local.z, 1.0f};
  const Vec4& t = record.tint_colour;
  out[4] = Vec4{d.tint[0] * t.x, d.tint[1] * t.y, d.tint[2] * t.z, d.tint[3] * t.w};
  const Vec4& c = record.sun_colour;
  float e = d.sun_brightness;
  out[5] = Vec4{e * d.channel_factors[0] * c.x, e * d.channel_factors[1] * c.y, e * d.channel_factors[2] * c.z, 0.0f};
  out[6] = Vec4{c.w * d.sun_term[0], c.w * d.sun_term[1], c.w * d.sun_term[2], d.sun_term[3]};
  out[7] = Vec4{d.constant10[0], d.constant10[1], d.constant10[2], 0.0f};
}

// Returns 1 after a draw and 0 when any step leaves nothing to draw. The same function serves both
// commands, and only the high state word tells them apart.
int planet_draw(const ShaderPair*, GpuVertexDecl*, uint32_t, uint32_t hi, void* user) {
  const auto* r = static_cast<const PlanetDrawRecord*>(user);
  const ViewRecord* view = gfx_current_view();
  GpuDevice* dev = gfx_dev();
  if (!r || !view || !dev || !g_gfx_dynamic.vertices || !g_gfx_dynamic.indices) return 0;
  const PlanetDesc& d = *r->desc;
  const PlanetKind& kind = *r->kind;
  const bool shell = (hi >> 26 & 0x1f) == kPlanetShellPack;
  // Behind the camera: nothing.
  Vec4 centre{r->transform.r[0].w, r->transform.r[1].w, r->transform.r[2].w, 1.0f};
  Vec4 clip = mat44_transform_point(view->view_projection, centre);
  // The negated test refuses NaN as well. Past this point w is at least 2^-10, so the division for
  // the segment count cannot be by zero.
  if (!(clip.w >= kPlanetBehind)) return 0;
  float radius = planet_axis_length(r->transform) * (shell ? kind.atmosphere.outer_radius : 1.0f);
  // Projection scale times half the buffer size gives pixels per unit at w = 1. A scale of 1.5 at
  // width 1280 gives 960, so a radius of 2 at w = 10 covers 192 pixels. The larger axis decides
  // the detail.
  float sx = std::fabs(view->projection.r[0].x) * 0.5f * float(g_gfx_device.params.back_buffer_width);
  float sy = std::fabs(view->projection.r[1].y) * 0.5f * float(g_gfx_device.params.back_buffer_height);
  uint32_t segments = planet_segment_count(d, std::max(sx, sy) * radius / clip.w);
  // The camera and the sun in the planet's own space (body radius 1).
  Vec4 camera_world{view->camera.r[0].w, view->camera.r[1].w, view->camera.r[2].w, 1.0f};
  Vec4 camera = mat34_point_to_local_scaled(r->transform, camera_world);
  camera.w = 0.0f;
  Vec4 sun = planet_rotate_to_local(r->transform, r->light);
  PlanetCap cap;
  if (!planet_build_cap(d, kind.atmosphere, shell, camera, segments, &cap)) return 0;
  uint32_t vertices = 0;
  bool built;
  // There are three vertex layouts: shell, lit body and plain body. The first two carry colours,
  // which are turned into the device's order while still in scratch memory; the plain one has
  // none.
  if (shell)
    built = planet_stream_vertices<PlanetShellVertex>(planet_vertex_room(cap), [&](PlanetShellVertex* out, uint32_t room) {
      uint32_t n = planet_build_shell_vertices(cap, d, kind, camera, sun, out, room);
      for (uint32_t i = 0; i < n; i++) out[i].colour = gfx_argb_to_vertex_colour(out[i].colour);
      return n;
    }, &vertices);
  else if (planet_variant_is_lit(kind.atmosphere.variant))
    built = planet_stream_vertices<PlanetLitVertex>(planet_vertex_room(cap), [&](PlanetLitVertex* out, uint32_t room) {
      uint32_t n = planet_build_body_vertices_lit(cap, d, kind, camera, sun, out, room);
      for (uint32_t i = 0; i < n; i++) {
        out[i].rayleigh = gfx_argb_to_vertex_colour(out[i].rayleigh);
        out[i].mie = gfx_argb_to_vertex_colour(out[i].mie);
      }
      return n;
    }, &vertices);
  else
    built = planet_stream_vertices<PlanetPlainVertex>(planet_vertex_room(cap), [&](PlanetPlainVertex* out, uint32_t room) {
      return planet_build_body_vertices(cap, out, room);
    }, &vertices);
  if (!built || vertices == 0) return 0;
  // The strip's indices.
  uint32_t room = planet_index_room(cap);
  uint32_t index_offset = gfx_alloc_indices16(room);
  auto* indices = static_cast<uint16_t*>(gfx_lock_dynamic_indices(index_offset, room * 2));
  if (!indices) return 0;
  uint32_t index_count = planet_build_strip_indices(cap, indices, room);
  gfx_unlock_dynamic_indices();
  if (index_count < 3) return 0;
  // Constants: the world (the shell scaled out to its radius) and its frame.
  Mat34 world = r->transform;
  // Scales only the rotation part; the translation in w stays, so the shell keeps the body's
  // centre.
  if (shell)
    for (auto& row : world.r) {
      row.x *= kind.atmosphere.outer_radius;
      row.y *= kind.atmosphere.outer_radius;
      row.z *= kind.atmosphere.outer_radius;
    }
  Mat44 wvp;
  mat44_mul_mat34(view->view_projection, world, &wvp);
  gpu_set_vs_constants(dev, 0, &wvp.r[0].x, 4);
  // Vertex registers 4 to 6 follow the matrix in 0 to 3 and hold the cap's axis and its two cross
  // directions.
  Vec4 frame[3] = {cap.axis, cap.across_a, cap.across_b};
  gpu_set_vs_constants(dev, 4, &frame[0].x, 3);
  // Pixel constants and textures are set for the body alone. A texture slot of 0 is skipped, so
  // that stage keeps what was bound before.
  if (!shell) {
    Vec4 c[8];
    planet_pixel_constants(*r, c);
    gpu_set_ps_constants(dev, 3, &c[0].x, 8);
    for (uint32_t stage = 0; stage < kPlanetTextures; stage++)
      if (d.textures[stage]) tex_bind_ref(tex_get(d.textures[stage]), stage);
  }
  gpu_set_indices(dev, g_gfx_dynamic.indices);
  // A strip of n indices makes n - 2 triangles, so 12 indices draw 10.
  gpu_draw_indexed(dev, GPU_PT_TRIANGLESTRIP, 0, 0, vertices, index_offset / 2, index_count - 2);
  return 1;
}
