/*
 * Builds a flat, straight strip of white vertex pairs evenly spaced from a to b, keeping no state
 * between calls, and submits arcs by handing that builder to the renderer as a callback.
 */
#include "fx/arc_ribbon.h"

#include <cmath>
#include <cstring>

#include "render/draw/command_push.h"

namespace {

constexpr uint32_t kArcSegments = 8;

// The renderer's vertex format 15: position, texture coordinates, colour.
struct ArcVertex {
  float x, y, z;
  float u, v;
  uint32_t colour;
};
static_assert(sizeof(ArcVertex) == 24, "arc vertices are 24 bytes");

}  // namespace

uint32_t fx_build_arc_ribbon(Vec4 bounds[2], void* vertices, uint32_t room, const ArcParams*, const Vec4& a,
                             const Vec4& b) {
  if (!bounds || !vertices || room < 4) return 0;
  const float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  const float length = std::sqrt(dx * dx + dy * dy + dz * dz);
  // Written negated so that a NaN length is rejected too.
  if (!(length > 0.0f)) return 0;
  // Across the arc: its direction crossed with up (or with x for a vertical
  // arc).
  float sx = -dz, sy = 0.0f, sz = dx;
  // Near vertical, the cross with up shrinks towards zero and the division by side would blow up.
  if (std::fabs(dx) + std::fabs(dz) < 1e-6f * length) sx = 0.0f, sy = dz, sz = -dy;
  const float side = std::sqrt(sx * sx + sy * sy + sz * sz);
  // Scales the side vector to length a.w, so the two edges lie 2 * a.w apart.
  const float half = a.w / side;
  sx *= half, sy *= half, sz *= half;
  uint32_t segments = kArcSegments;
  // Each segment end takes two vertices: room 7 gives 2 segments and 6 vertices, and the minimum
  // room of 4 still leaves one, keeping the division by segments valid.
  if (2 * (segments + 1) > room) segments = room / 2 - 1;
  auto* out = static_cast<ArcVertex*>(vertices);
  uint32_t n = 0;
  for (uint32_t i = 0; i <= segments; i++) {
    const float s = float(i) / float(segments);
    const float cx = a.x + dx * s, cy = a.y + dy * s, cz = a.z + dz * s;
    for (int edge = 0; edge < 2; edge++) {
      const float k = edge ? -1.0f : 1.0f;
      const ArcVertex v = {cx + sx * k, cy + sy * k, cz + sz * k, s, float(edge), 0xffffffffu};
      std::memcpy(&out[n++], &v, sizeof v);
      const float p[3] = {v.x, v.y, v.z};
      // Bounds only grow, so the caller must initialise them.
      for (int l = 0; l < 3; l++) {
        (&bounds[0].x)[l] = std::fmin((&bounds[0].x)[l], p[l]);
        (&bounds[1].x)[l] = std::fmax((&bounds[1].x)[l], p[l]);
      }
    }
  }
  return n;
}

MeshCommandRecord* fx_submit_arc(const ArcParams* params, const Vec4& a, const Mat34& frame, const Vec4& b) {
  return gfx_submit_arc(params, a, frame, b, fx_build_arc_ribbon);
}
