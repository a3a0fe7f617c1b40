/*
 * Blends neighbouring trail nodes into wide ones, and records mesh commands for ribbon vertices
 * that the caller has already written. The push functions store bounds, draw words and a vertex
 * offset, and attach an upload function as the command's hook. That hook reads the current view
 * when it runs, not when the command is pushed.
 */
#include "fx/shapes/ribbons.h"

#include <cmath>

#include "core/math/geometry.h"
#include "core/math/mat44.h"
#include "platform/gpu/gpu.h"
#include "render/device/lifecycle.h"
#include "render/draw/records.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/layer_passes.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

template <class Node>
Vec4 rb_lerp(const Node& first, const Node& second, float amount, float base, uint32_t value, TrailNodeWide* out) {
  Vec4 p;
  for (int i = 0; i < 3; ++i) (&p.x)[i] = second.position[i] + (first.position[i] - second.position[i]) * amount;
  p.w = 0;
  const Vec4 da = fx_ribbon_unit(Vec4{first.direction[0], first.direction[1], first.direction[2], 0});
  const Vec4 db = fx_ribbon_unit(Vec4{second.direction[0], second.direction[1], second.direction[2], 0});
  // Both directions are made unit first so that the longer one does not dominate. Opposite
  // directions at amount 0.5 cancel and give a zero direction.
  const Vec4 d = fx_ribbon_unit(Vec4{db.x + (da.x - db.x) * amount, db.y + (da.y - db.y) * amount, db.z + (da.z - db.z) * amount, 0});
  const float dx = second.position[0] - p.x, dy = second.position[1] - p.y, dz = second.position[2] - p.z;
  for (int i = 0; i < 3; ++i) out->position[i] = (&p.x)[i], out->direction[i] = (&d.x)[i];
  for (int i = 0; i < 4; ++i) out->extra[i] = second.extra[i] + (first.extra[i] - second.extra[i]) * amount;
  out->value = value;
  out->distance = std::sqrt(dx * dx + dy * dy + dz * dz) + base;
  return p;
}

}  // namespace

Vec4 fx_lerp_trail_node(const TrailNodePacked& first, const TrailNodePacked& second, const Vec4& trail, float distance_base,
                        uint32_t value, TrailNodeWide* out) {
  // Just the x of `trail` is used, as the blend amount.
  return rb_lerp(first, second, trail.x, distance_base, value, out);
}

Vec4 fx_lerp_trail_node_wide(const TrailNodeWide& first, const TrailNodeWide& second, const Vec4& trail, float distance_base,
                             uint32_t value, TrailNodeWide* out) {
  return rb_lerp(first, second, trail.x, distance_base, value, out);
}

MeshCommandRecord* fx_push_box_mesh_with(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                         uint32_t style_word, uint32_t state_word, uint32_t vertex_offset,
                                         uint32_t vertex_count) {
  // The command takes a 16-bit vertex count, so a larger one is refused rather than cut short.
  if (!layer || !vertex_count || vertex_count > 0xFFFFu) return nullptr;
  Mat34 identity, box;
  mat34_identity(&identity);
  mat34_from_box(&box, box_min, box_max);
  const float hx = (box_max.x - box_min.x) * 0.5f, hy = (box_max.y - box_min.y) * 0.5f,
              hz = (box_max.z - box_min.z) * 0.5f;
  // The radius is the half diagonal: a box of 6 x 8 x 24 has half sides 3, 4, 12 and gives 13.
  const Vec4 sphere{box.r[0].w, box.r[1].w, box.r[2].w, std::sqrt(hx * hx + hy * hy + hz * hz)};
  DrawCallTriples calls = {};
  calls.item = fx_upload_view_projection;
  MeshCommandRecord* r =
      gfx_push_mesh_command(&layer->lists[GFX_CLASS_MESH_COMMANDS], 127, identity, box, sphere,
                            DrawStateWords{state_word, style_word}, nullptr, vertex_count * uint32_t(sizeof(RibbonVertex)),
                            nullptr, uint16_t(vertex_count), calls);
  if (r) r->command.vertices.offset = vertex_offset;
  return r;
}

// Style comes before state in this call, the reverse of DrawStateWords. Both are plain uint32_t,
// so a swap would compile unnoticed.
MeshCommandRecord* fx_push_box_mesh(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                    uint32_t vertex_offset, uint32_t vertex_count) {
  return fx_push_box_mesh_with(box_min, box_max, layer, kRibbonStyleWord, kRibbonStateWord, vertex_offset,
                               vertex_count);
}

// The item's matrix is ignored: ribbon vertices are written in their final positions and pushed
// with an identity matrix.
void fx_upload_view_projection(const ShaderPair*, const Mat34*, uint32_t, uint32_t, void*) {
  const ViewRecord* v = gfx_current_view();
  if (!v || !gfx_dev()) return;
  gpu_set_vs_constants(gfx_dev(), 0, &v->view_projection.r[0].x, 4);
}

void fx_upload_orbit_constants(const ShaderPair* pair, const Mat34* matrix, uint32_t lo, uint32_t hi, void* user) {
  // Tested here as well because the call below returns nothing to show that it gave up, and the
  // colour upload needs the device too.
  if (!gfx_current_view() || !gfx_dev()) return;
  fx_upload_view_projection(pair, matrix, lo, hi, user);
  // The glints' pair multiplies in an instance colour: none for orbits.
  static const float kWhite[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  gpu_set_vs_constants(gfx_dev(), kOrbitInstanceColourRegister, kWhite, 1);
}
