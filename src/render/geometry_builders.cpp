/*
 * Fills caller-owned buffers with indices, corners and directions for grids, rotated squares and
 * circles. Nothing is allocated, so each buffer must be large enough.
 */
#include "render/geometry_builders.h"

#include <cmath>
#include <cstring>

// Writes one triangle strip, stopping at count. For w = 2 it gives 0 3 1 4 2 5, the links 5 3,
// then 3 6 4 7 5 8; the repeated indices make empty triangles between bands.
uint32_t gfx_build_grid_indices(uint16_t* out, uint32_t count, uint32_t w) {
  uint32_t n = 0;
  for (uint32_t r = 0; n < count; r++) {
    const uint32_t b = r * (w + 1);
    if (r > 0) {
      // Links from the band before: its last index, then this band's first.
      const uint32_t links[2] = {b + w, b};
      for (uint32_t link : links) {
        if (n == count) return n;
        out[n++] = uint16_t(link);
      }
    }
    for (uint32_t k = 0; k <= w; k++) {
      if (n == count) return n;
      out[n++] = uint16_t(b + k);
      if (n == count) return n;
      out[n++] = uint16_t(b + k + w + 1);
    }
  }
  return n;
}

// With c = 1 and s = 0 the corners are (0,1), (1,1), (1,0), (0,0).
void gfx_rotated_unit_square(Vec4* out0, Vec4* out1, Vec4* out2, Vec4* out3, float c, float s) {
  *out0 = Vec4{0.5f - 0.5f * (c + s), 0.5f + 0.5f * (c - s), 0, 0};
  *out1 = Vec4{0.5f + 0.5f * (c - s), 0.5f + 0.5f * (c + s), 0, 0};
  *out2 = Vec4{0.5f + 0.5f * (c + s), 0.5f + 0.5f * (s - c), 0, 0};
  *out3 = Vec4{0.5f + 0.5f * (s - c), 0.5f - 0.5f * (c + s), 0, 0};
}

// Goes from (0,-1) to (0,1) in left and right pairs: 1 + 5 * 2 + 1 = 12 entries.
void gfx_build_circle_dirs16(uint32_t out[12]) {
  uint32_t n = 0;
  out[n++] = vec2_to_snorm16(0.0f, -1.0f);
  for (int deg = 30; deg <= 150; deg += 30) {
    const float a = float(deg) * 0.017453292f;
    const float x = std::sin(a), y = -std::cos(a);
    out[n++] = vec2_to_snorm16(-x, y);
    out[n++] = vec2_to_snorm16(x, y);
  }
  out[n++] = vec2_to_snorm16(0.0f, 1.0f);
}

// Writes 14 vertices of 20 bytes, 280 in all: centre, twelve rim points, closing point.
void gfx_fill_quad_corners(void* out, uint32_t colour, float x, float y, float rx, float ry, float u, float v,
                           float ru, float rv, float start_sin, float start_cos, float step_sin, float step_cos) {
  uint8_t* p = static_cast<uint8_t*>(out);
  auto put = [&](float px, float py, float pu, float pv) {
    const float f[4] = {px, py, pu, pv};
    std::memcpy(p, f, sizeof f);
    std::memcpy(p + 16, &colour, 4);
    p += 20;
  };
  put(x, y, u, v);
  float c = start_cos, s = start_sin;
  for (int i = 0; i < 12; i++) {
    put(x + rx * c, y + ry * s, u + ru * c, v + rv * s);
    const float nc = c * step_cos - s * step_sin;
    s = s * step_cos + c * step_sin;
    c = nc;
  }
  // Uses the start angle itself, so rounding gathered over the steps cannot leave a gap.
  put(x + rx * start_cos, y + ry * start_sin, u + ru * start_cos, v + rv * start_sin);
}
