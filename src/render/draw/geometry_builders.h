// Procedural geometry that callers build once into their own memory (grid
// strips, the sky dome, sphere strips, twelve-sided discs and fans, the
// turned unit square of rotated rectangles) and small render utilities:
// the bound of a sphere patch, scaled sprite frames, target copies and the
// skinning matrices of mesh parts. Nothing here keeps state except the
// installed sphere-vertex writer.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"
#include "platform/gpu/gpu_types.h"

// Triangle-strip indices of a grid whose rows have w + 1 vertices: each band
// pairs a row with the next, two linking indices join bands. Writes at most
// `count` indices and returns how many it wrote.
uint32_t gfx_build_grid_indices(uint16_t* out, uint32_t count, uint32_t width);
// The corners of the unit square turned about (0.5, 0.5) by the angle of
// (cosine, sine); at angle 0: (0, 1), (1, 1), (1, 0), (0, 0).
void gfx_rotated_unit_square(Vec4* out0, Vec4* out1, Vec4* out2, Vec4* out3, float cosine, float sine);
// Twelve packed signed 16-bit (x, y) directions outlining a twelve-sided
// disc as a triangle strip.
void gfx_build_circle_dirs16(uint32_t out[12]);
// A 14-vertex fan of 20-byte vertices {x, y, u, v, colour}: the centre, then
// twelve rim points stepped by the turn (step_sin, step_cos), then the
// first rim point again.
void gfx_fill_quad_corners(void* out, uint32_t colour, float x_value, float y_value, float rx, float ry, float u_coord, float value,
                           float ru, float rv, float start_sin, float start_cos, float step_sin, float step_cos);

struct AnimSlot;
struct RenderTargetHandle;
struct Skeleton;

// One dome vertex (24 bytes): position, texture coordinates, colour word.
struct DomeVertex {
  float x, y, z;
  float u, v;
  uint32_t colour;
};
static_assert(sizeof(DomeVertex) == 24, "24-byte dome vertices");
constexpr uint32_t kDomeRows = 20;
constexpr uint32_t kDomeColumns = 41;
// The dome's strip: 19 bands of 82 indices and 18 links of 2, w = 40.
constexpr uint32_t kDomeIndexCount = 1594;

// The dome around +z, 20 rows from the pole (row 0) to the rim in z = 0 (row
// 19) by 41 columns of azimuth; column 40 repeats column 0 with u = 1. White,
// clear at the pole and opaque at the rim.
void gfx_build_trig_table(DomeVertex out[kDomeRows * kDomeColumns]);

// The bounding sphere of the patch of the unit sphere between azimuths
// a0..a1 and polar angles b0..b1, carried by `transform`; a span of pi or
// more takes the whole unit sphere.
void gfx_arc_to_rect(const Mat34& transform, Vec4* out, float a0, float a1, float b0, float b1);

// Writes one 12-byte sphere vertex for a unit direction; the caller (the
// effects) hands its writer to gfx_build_sphere_strips.
using GfxSphereVertexWriter = void (*)(const Vec4& normal, void* out, const void* context);
constexpr uint32_t kSphereVertexBytes = 12;

// A sphere of `rings` rings (ring 0 one vertex at the +z pole, ring i
// max(3, round(density sin theta_i)) vertices, theta stepping by
// pi / (rings - 1)) joined by one triangle strip of 16-bit indices. Each
// vertex goes through `writer` with `context`; without a writer only the
// indices are written. Fewer than two rings give nothing.
void gfx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                             uint32_t rings, GfxSphereVertexWriter writer, const void* context, float density);
// The vertex and index counts gfx_build_sphere_strips gives, for sizing.
void gfx_sphere_strip_counts(uint32_t rings, float density, uint32_t* vertex_count, uint32_t* index_count);

// A sprite frame record (52 bytes).
struct SpriteFrame {
  float x, y;
  float corner0[2];
  float corner1[2];
  float width;
  uint32_t word7;
  float corner2[2];
  uint32_t words[3];
};
static_assert(sizeof(SpriteFrame) == 52, "52-byte sprite frames");
// A copy with the position scaled by (a.x, a.y), the corners by b.x, b.y
// and b.w, the width by b.z.
void gfx_scale_sprite_frame(SpriteFrame* out, const SpriteFrame& frame, const Vec4& first, const Vec4& second);

// A rectangle of a target: 16-bit x, y, width, height.
struct TargetRect {
  uint16_t x, y, width, height;
};
// A pooled colour target (the flags are its caller value) of the size and
// format holding a point-filtered stretch of the source's rectangle; false,
// with *out null, when no target could be had or the copy failed.
bool gfx_copy_target_rect(const TargetRect& rect, RenderTargetHandle** out, const RenderTargetHandle* source,
                          uint32_t flags, uint32_t width, uint32_t height, GpuFormat format);

// One part's skinning matrices.
struct SkinPartMatrices {
  const Mat34* matrices;  // 16-byte aligned, one per bone of the part's list
  uint32_t count;
};
// The skinning matrices of a mesh's parts: the animation's pose evaluated
// once (in scratch, released before returning), then per part, for each
// bone of its list {uint16 n; n uint16 bone indices; 16-byte aligned Mat34
// inverse binds[n]}, pose x inverse bind with each row scaled lane by lane
// by `scale`. Tables and matrices come from the bump arena. A part naming a
// bone outside the skeleton gets no matrices (count 0). Null when there are
// no parts.
const SkinPartMatrices* gfx_build_skin_matrices(const AnimSlot* slots, int slot_count, const Skeleton* skeleton,
                                                const Vec4& scale, const void* const* parts, uint32_t part_count,
                                                uint32_t time);
