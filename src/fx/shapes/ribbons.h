// Ribbons: strips of quads whose centre line is a list of points and whose
// width lies across the line in a given plane; the trail-node interpolation
// of the note track; and the box-bounded mesh commands that draw ribbon
// vertices already written into the dynamic vertex buffer. Main thread only.
#pragma once
#include <cstdint>

#include <cmath>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "render/draw/vertex_colour.h"

struct DrawLayer;
struct MeshCommandRecord;
struct ShaderPair;

// The renderer's vertex format 15 (24 bytes).
struct RibbonVertex {
  float x, y, z;
  float along;   // v, along the ribbon
  float across;  // u: 0 on the first edge, 1 on the second
  uint32_t colour;  // vertex byte order (R, G, B, A in memory)
};
static_assert(sizeof(RibbonVertex) == 24, "ribbon vertices are 24 bytes");

// v scaled to unit length (w 0); zero for a tiny or non-finite length.
// Inline with the pair below: ribbons write a pair for every point.
inline Vec4 fx_ribbon_unit(const Vec4& vec) {
  const float l2 = vec.x * vec.x + vec.y * vec.y + vec.z * vec.z;
  if (!(l2 > 1e-30f) || !std::isfinite(l2)) return Vec4{0, 0, 0, 0};
  const float k = 1.0f / std::sqrt(l2);
  return Vec4{vec.x * k, vec.y * k, vec.z * k, 0};
}
// The unit side of a ribbon pair: normal x direction normalised, zero for a
// zero or non-finite cross product.
inline Vec4 fx_ribbon_side(const Vec4& normal, const Vec4& direction) {
  return fx_ribbon_unit(vec4_cross3(normal, direction));
}
// Grows the bounds to hold the vertex: plain comparisons, so that a NaN
// coordinate leaves them alone and an equal one keeps the bound seen first.
inline void fx_grow_ribbon_bounds(Vec4* lo, Vec4* hi, const RibbonVertex& vertex) {
  lo->x = vertex.x < lo->x ? vertex.x : lo->x, lo->y = vertex.y < lo->y ? vertex.y : lo->y, lo->z = vertex.z < lo->z ? vertex.z : lo->z;
  hi->x = vertex.x > hi->x ? vertex.x : hi->x, hi->y = vertex.y > hi->y ? vertex.y : hi->y, hi->z = vertex.z > hi->z ? vertex.z : hi->z;
}

// Two vertices centre -/+ side, side = normalize(normal x direction) *
// widths (a zero cross product gives a zero side), both at `along` and in
// the 0xAARRGGBB `colour`; the bounds grow to hold them and *write advances
// by two. fx_append_ribbon_pair_on takes the unit side made beforehand.
[[gnu::always_inline]] inline void fx_append_ribbon_pair_on(Vec4* bounds_max, uint32_t colour, Vec4* bounds_min,
                                                           const Vec4& widths, const Vec4& side, const Vec4& centre,
                                                           RibbonVertex** write, float along) {
  const float sx = side.x * widths.x, sy = side.y * widths.y, sz = side.z * widths.z;
  RibbonVertex* v = *write;
  const uint32_t c = gfx_argb_to_vertex_colour(colour);
  v[0] = RibbonVertex{centre.x - sx, centre.y - sy, centre.z - sz, along, 0.0f, c};
  v[1] = RibbonVertex{centre.x + sx, centre.y + sy, centre.z + sz, along, 1.0f, c};
  fx_grow_ribbon_bounds(bounds_min, bounds_max, v[0]);
  fx_grow_ribbon_bounds(bounds_min, bounds_max, v[1]);
  *write = v + 2;
}
[[gnu::always_inline]] inline void fx_append_ribbon_pair(Vec4* bounds_max, uint32_t colour, Vec4* bounds_min,
                                                        const Vec4& widths, const Vec4& normal, const Vec4& centre,
                                                        const Vec4& direction, RibbonVertex** write, float along) {
  fx_append_ribbon_pair_on(bounds_max, colour, bounds_min, widths, fx_ribbon_side(normal, direction), centre, write,
                           along);
}

// A trail node with its value word and distance along the trail.
struct TrailNodeWide {
  float position[3];
  float direction[3];
  uint32_t value;
  float distance;
  float extra[4];
};
// The packed form: the extra values follow the direction.
struct TrailNodePacked {
  float position[3];
  float direction[3];
  float extra[4];
};
// B + (A - B) t for position and extra values, the normalised blend of the
// unit directions, distance |B - position| + base; written wide with
// `value`. Returns the position.
Vec4 fx_lerp_trail_node(const TrailNodePacked& first, const TrailNodePacked& second, const Vec4& trail, float distance_base,
                        uint32_t value, TrailNodeWide* out);
Vec4 fx_lerp_trail_node_wide(const TrailNodeWide& first, const TrailNodeWide& second, const Vec4& trail, float distance_base,
                             uint32_t value, TrailNodeWide* out);

// Ribbon commands' draw words: the state word (low) and style word (high)
// of the plain box mesh.
constexpr uint32_t kRibbonStateWord = 0x24115;
constexpr uint32_t kRibbonStyleWord = 0x4547916;

// A mesh command over `vertex_count` dynamic vertices from byte
// `vertex_offset`, bounded by the box (sphere: its centre and half
// diagonal), order 127, drawn with fx_upload_view_projection. Null without
// a layer, with no vertices, or when the region is full.
MeshCommandRecord* fx_push_box_mesh_with(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                         uint32_t style_word, uint32_t state_word, uint32_t vertex_offset,
                                         uint32_t vertex_count);
MeshCommandRecord* fx_push_box_mesh(const Vec4& box_min, const Vec4& box_max, DrawLayer* layer,
                                    uint32_t vertex_offset, uint32_t vertex_count);

// Draw hook of those commands: the current view's view-projection to vertex
// registers 0-3. Nothing without a view or device.
void fx_upload_view_projection(const ShaderPair* pair, const Mat34* matrix, uint32_t low_word, uint32_t high_word,
                               void* user_data);
// Draw hook of the orbit ribbons: the view-projection and a white instance
// colour in the register the glints' pair (which they share) reads.
constexpr uint32_t kOrbitInstanceColourRegister = 9;
void fx_upload_orbit_constants(const ShaderPair* pair, const Mat34* matrix, uint32_t low_word, uint32_t high_word,
                               void* user_data);
