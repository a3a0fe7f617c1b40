/*
 * Computes vertices, indices and matrices, mostly into memory the caller supplies. The strip
 * builders join their bands with repeated indices, so one draw covers a whole shape.
 * gfx_sphere_strip_counts runs the same ring arithmetic as gfx_build_sphere_strips and serves to
 * size the two buffers beforehand, as the builder has no limit to check against. The target copy
 * and the skinning matrices work differently: they hand out a pooled target and arena memory.
 */
#include "render/draw/geometry_builders.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/anim/tracks.h"
#include "core/memory/arena.h"
#include "core/math/geometry.h"
#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "render/device/lifecycle.h"
#include "render/device/render_targets.h"

namespace {


// (c, s) turned by the step (sc, ss).
inline void turn_pair(float* coefficients, float* source, float sc, float ss) {
  const float nc = *coefficients * sc - *source * ss;
  *source = *source * sc + *coefficients * ss;
  *coefficients = nc;
}

// Vertices of a sphere-strip ring.
uint32_t sphere_ring_size(uint32_t ring, float theta_step, float density) {
  if (ring == 0) return 1;
  // Rounds to the nearest whole number, with 3 as the least. At the last ring the sine is about 0,
  // so the -z pole is three vertices in nearly one place. The cap at 65535 also keeps the 16.16
  // counters of gfx_build_sphere_strips within 32 bits.
  const float k = std::floor(density * std::sin(float(ring) * theta_step) + 0.5f);
  return k > 3.0f ? uint32_t(std::min(k, 65535.0f)) : 3u;
}

}  // namespace

// With width 2 the first band is 0 3 1 4 2 5, the links are 5 3 and the next band starts 3 6. The
// repeats give triangles without area, and the even number of indices per band keeps the winding.
// Indices are 16-bit, so the grid may have at most 65536 vertices.
uint32_t gfx_build_grid_indices(uint16_t* out, uint32_t count, uint32_t width) {
  uint32_t n = 0;
  for (uint32_t r = 0; n < count; r++) {
    const uint32_t b = r * (width + 1);
    if (r > 0) {
      // Links from the band before: its last index, then this band's first.
      const uint32_t links[2] = {b + width, b};
      for (uint32_t link : links) {
        if (n == count) return n;
        out[n++] = uint16_t(link);
      }
    }
    for (uint32_t k = 0; k <= width; k++) {
      if (n == count) return n;
      out[n++] = uint16_t(b + k);
      if (n == count) return n;
      out[n++] = uint16_t(b + k + width + 1);
    }
  }
  return n;
}

void gfx_rotated_unit_square(Vec4* out0, Vec4* out1, Vec4* out2, Vec4* out3, float cosine, float sine) {
  *out0 = Vec4{0.5f - 0.5f * (cosine + sine), 0.5f + 0.5f * (cosine - sine), 0, 0};
  *out1 = Vec4{0.5f + 0.5f * (cosine - sine), 0.5f + 0.5f * (cosine + sine), 0, 0};
  *out2 = Vec4{0.5f + 0.5f * (cosine + sine), 0.5f + 0.5f * (sine - cosine), 0, 0};
  *out3 = Vec4{0.5f + 0.5f * (sine - cosine), 0.5f - 0.5f * (cosine + sine), 0, 0};
}

void gfx_build_circle_dirs16(uint32_t out[12]) {
  uint32_t n = 0;
  out[n++] = vec2_to_snorm16(0.0f, -1.0f);
  // Five left and right pairs climb from the bottom point to the top one, which gives 1 + 10 + 1
  // entries.
  for (int deg = 30; deg <= 150; deg += 30) {
    const float a = float(deg) * 0.017453292f;
    const float x = std::sin(a), y = -std::cos(a);
    out[n++] = vec2_to_snorm16(-x, y);
    out[n++] = vec2_to_snorm16(x, y);
  }
  out[n++] = vec2_to_snorm16(0.0f, 1.0f);
}

void gfx_fill_quad_corners(void* out, uint32_t colour, float x_value, float y_value, float rx, float ry, float u_coord, float value,
                           float ru, float rv, float start_sin, float start_cos, float step_sin, float step_cos) {
  uint8_t* p = static_cast<uint8_t*>(out);
  auto put = [&](float px, float py, float pu, float pv) {
    const float f[4] = {px, py, pu, pv};
    std::memcpy(p, f, sizeof f);
    std::memcpy(p + 16, &colour, 4);
    p += 20;
  };
  put(x_value, y_value, u_coord, value);
  float c = start_cos, s = start_sin;
  for (int i = 0; i < 12; i++) {
    put(x_value + rx * c, y_value + ry * s, u_coord + ru * c, value + rv * s);
    const float nc = c * step_cos - s * step_sin;
    s = s * step_cos + c * step_sin;
    c = nc;
  }
  // Uses the start angle again instead of the turned values, so rounding over the twelve steps
  // leaves no gap where the rim closes.
  put(x_value + rx * start_cos, y_value + ry * start_sin, u_coord + ru * start_cos, value + rv * start_sin);
}

void gfx_build_trig_table(DomeVertex out[kDomeRows * kDomeColumns]) {
  const float row_step = 0.08267349f, column_step = 0.15707964f;
  const float rs = std::sin(row_step), rc = std::cos(row_step);
  const float cs = std::sin(column_step), cc = std::cos(column_step);
  float st = 0.0f, ct = 1.0f;  // sine and cosine of the row's polar angle
  for (uint32_t r = 0; r < kDomeRows; r++) {
    float sp = 0.0f, cp = 1.0f;
    DomeVertex* row = out + r * kDomeColumns;
    const float v = float(r) * 0.05263158f;
    for (uint32_t k = 0; k < kDomeColumns; k++) {
      DomeVertex& o = row[k];
      if (k + 1 == kDomeColumns) {
        // The seam: exactly the first column again, at u = 1.
        o.x = st;
        o.y = 0.0f;
        o.u = 1.0f;
      } else {
        o.x = st * cp;
        o.y = st * sp;
        o.u = 0.025f * float(k);
      }
      o.z = ct;
      o.v = v;
      // Opacity grows as the view from above (0, 0, 10) grazes the dome.
      const float dx = -o.x, dy = -o.y, dz = 10.0f - o.z;
      const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
      // On the unit dome the dot product comes to 10 ct - 1. It is 9 at the pole, which gives
      // alpha 0, and about -0.17 in row 18, where the clamp to 0 already makes the vertex as
      // opaque as the rim.
      const float d = std::max(0.0f, (o.x * dx + o.y * dy + o.z * dz) / len);
      const float a = vec4_pow(Vec4{1.0f - d, 0, 0, 0}, Vec4{3.0f, 3.0f, 3.0f, 3.0f}).x;
      const uint32_t alpha = uint32_t(std::clamp(std::trunc(255.9f * a), 0.0f, 255.0f));
      o.colour = 0x00ffffffu | alpha << 24;
      turn_pair(&cp, &sp, cc, cs);
    }
    turn_pair(&ct, &st, rc, rs);
  }
}

void gfx_arc_to_rect(const Mat34& transform, Vec4* out, float a0, float a1, float b0, float b1) {
  if (a1 - a0 >= kMathPi || b1 - b0 >= kMathPi) {
    *out = mat34_transform_sphere(transform, Vec4{0, 0, 0, 1});
    return;
  }
  Float3 d[4];
  // The polar angles go in first and the azimuths second, the reverse of the parameter order.
  vec3_sample_directions4(Vec4{b0, b1, a0, a1}, d);
  Vec4 p[4];
  for (int i = 0; i < 4; i++) p[i] = mat34_transform_point(transform, Vec4{d[i].x, d[i].y, d[i].z, 1.0f});
  *out = vec3_sphere_of_four_points(p[0], p[1], p[2], p[3]);
}

// Must follow the ring sizes and strip layout of gfx_build_sphere_strips exactly. Five rings at
// density 12 have 1, 8, 12, 8 and 3 vertices, 32 in all, and 20 + 28 + 28 + 18 = 94 indices.
void gfx_sphere_strip_counts(uint32_t rings, float density, uint32_t* vertex_count, uint32_t* index_count) {
  *vertex_count = *index_count = 0;
  if (rings < 2) return;
  const float step = kMathPi / float(rings - 1);
  uint32_t previous = 1;
  *vertex_count = 1;
  for (uint32_t i = 1; i < rings; i++) {
    const uint32_t k = sphere_ring_size(i, step, density);
    *vertex_count += k;
    // max(L, K) pairs, the closing pair, and two links unless last.
    *index_count += 2 * std::max(previous, k) + 2 + (i + 1 < rings ? 2 : 0);
    previous = k;
  }
}

void gfx_build_sphere_strips(uint32_t* vertex_count, uint32_t* index_count, void* vertices, uint16_t* indices,
                             uint32_t rings, GfxSphereVertexWriter writer, const void* context, float density) {
  *vertex_count = *index_count = 0;
  if (rings < 2) return;
  const float step = kMathPi / float(rings - 1);
  uint8_t* vout = static_cast<uint8_t*>(vertices);
  auto write = [&](const Vec4& normal) {
    if (writer) writer(normal, vout + size_t(*vertex_count) * kSphereVertexBytes, context);
    ++*vertex_count;
  };
  uint32_t n = 0;
  write(Vec4{0, 0, 1, 0});
  uint32_t prev_base = 0, prev_size = 1;
  for (uint32_t i = 1; i < rings; i++) {
    const uint32_t k = sphere_ring_size(i, step, density);
    const uint32_t base = *vertex_count;
    const float theta = float(i) * step;
    const float st = std::sin(theta), ct = std::cos(theta);
    const float az = kMathTwoPi / float(k);
    for (uint32_t j = 0; j < k; j++) {
      const float phi = float(j) * az;
      write(Vec4{st * std::cos(phi), st * std::sin(phi), ct, 0});
    }
    // Zip the two rings with 16.16 counters: the larger ring steps by one.
    uint32_t a = 0, b = 0, da, db;
    // Going from 8 vertices to 12, da is 43690: after 11 steps a >> 16 is 7, so the smaller ring
    // is spread over the larger one and does not run past its end.
    if (prev_size >= k) {
      da = 1u << 16;
      db = uint32_t((uint64_t(k) << 16) / prev_size);
    } else {
      da = uint32_t((uint64_t(prev_size) << 16) / k);
      db = 1u << 16;
    }
    const uint32_t pairs = std::max(prev_size, k);
    for (uint32_t j = 0; j < pairs; j++) {
      indices[n++] = uint16_t(prev_base + std::min(a >> 16, prev_size - 1));
      indices[n++] = uint16_t(base + std::min(b >> 16, k - 1));
      a += da;
      b += db;
    }
    indices[n++] = uint16_t(prev_base);
    indices[n++] = uint16_t(base);
    // The next band starts at this same vertex, so repeating it makes only empty triangles and
    // keeps the index count even.
    if (i + 1 < rings) {
      indices[n++] = uint16_t(base);
      indices[n++] = uint16_t(base);
    }
    prev_base = base;
    prev_size = k;
  }
  *index_count = n;
}

void gfx_scale_sprite_frame(SpriteFrame* out, const SpriteFrame& frame, const Vec4& first, const Vec4& second) {
  // Working on a copy lets `out` be the same record as `frame`. word7 and words pass through
  // unscaled.
  SpriteFrame f = frame;
  f.x *= first.x;
  f.y *= first.y;
  for (int i = 0; i < 2; i++) {
    f.corner0[i] *= second.x;
    f.corner1[i] *= second.y;
    f.corner2[i] *= second.w;
  }
  f.width *= second.z;
  *out = f;
}

bool gfx_copy_target_rect(const TargetRect& rect, RenderTargetHandle** out, const RenderTargetHandle* source,
                          uint32_t flags, uint32_t width, uint32_t height, GpuFormat format) {
  *out = nullptr;
  if (!gfx_dev() || !source || !source->entry || !source->entry->surface) return false;
  RenderTargetHandle* h = gfx_acquire_color_target(flags, width, height, format);
  if (!h) return false;
  const GpuRect from = {rect.x, rect.y, int32_t(rect.x) + rect.width, int32_t(rect.y) + rect.height};
  if (!h->entry || !h->entry->surface ||
      gpu_failed(gpu_stretch_rect(gfx_dev(), source->entry->surface, &from, h->entry->surface, nullptr,
                                  GPU_STRETCH_POINT))) {
    // The handle is already acquired here, so a failed copy has to give it back; on success it
    // passes to the caller.
    gfx_release_target(h);
    return false;
  }
  *out = h;
  return true;
}

const SkinPartMatrices* gfx_build_skin_matrices(const AnimSlot* slots, int slot_count, const Skeleton* skeleton,
                                                const Vec4& scale, const void* const* parts, uint32_t part_count,
                                                uint32_t time) {
  if (!skeleton || !parts || part_count == 0) return nullptr;
  auto* table = static_cast<SkinPartMatrices*>(arena_alloc(sizeof(SkinPartMatrices) * part_count, 8));
  // The pose lives only while the parts' matrices are made.
  uint8_t* scratch = arena_scratch_mark();
  const uint32_t bones = skeleton->node_count;
  Mat34* pose = arena_scratch_array<Mat34>(bones);
  for (uint32_t i = 0; i < bones; i++) mat34_identity(&pose[i]);  // the rest pose without an animation
  curve_player_apply(pose, skeleton, slots, slot_count, time);
  for (uint32_t p = 0; p < part_count; p++) {
    // Set before the checks, so a skipped part reads as null with count 0 instead of raw arena
    // memory.
    table[p] = SkinPartMatrices{nullptr, 0};
    const auto* head = static_cast<const uint16_t*>(parts[p]);
    if (!head) continue;
    const uint32_t n = head[0];
    const uint16_t* index = head + 1;
    bool fits = true;
    for (uint32_t j = 0; j < n; j++) fits = fits && index[j] < bones;
    // A part naming a bone the skeleton lacks would read past the pose.
    if (!fits || n == 0) continue;
    const uintptr_t after = reinterpret_cast<uintptr_t>(index + n);
    // Rounds up to a 16-byte boundary: with 5 bones in a part that starts on one, the count and
    // indices take 12 bytes and the matrices begin at byte 16.
    const auto* binds = reinterpret_cast<const Mat34*>((after + 15) & ~uintptr_t{15});
    auto* m = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * n, 16));
    for (uint32_t j = 0; j < n; j++) {
      mat34_mul(pose[index[j]], binds[j], &m[j]);
      // This scales columns, not rows: x, y and z of `scale` act on the vertex before the matrix
      // does, and w acts on the translation.
      for (Vec4& row : m[j].r) row = Vec4{row.x * scale.x, row.y * scale.y, row.z * scale.z, row.w * scale.w};
    }
    table[p] = SkinPartMatrices{m, n};
  }
  // Has to wait for the last part, since each product reads the pose. The returned table and
  // matrices come from arena_alloc, not from this scratch.
  arena_scratch_restore(scratch);
  return table;
}
