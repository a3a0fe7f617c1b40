// Geometry the environment draw class shares between its slots: the glint
// crosses of the larger points and the cull planes of a band in its own
// space.
#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

#include "core/math/rotation.h"
#include "env/scene/draw.h"
#include "render/draw/vertex_colour.h"
#include "render/view/records.h"

namespace {

float env_lane(const Vec4& vec, int index) { return index == 0 ? vec.x : index == 1 ? vec.y : index == 2 ? vec.z : vec.w; }
void env_set_lane(Vec4* vec, int index, float factor) { (index == 0 ? vec->x : index == 1 ? vec->y : index == 2 ? vec->z : vec->w) = factor; }

Vec4 env_plane_of(const PlaneGroup& group, int index) {
  return Vec4{env_lane(group.nx, index), env_lane(group.ny, index), env_lane(group.nz, index), env_lane(group.d, index)};
}
void env_put_plane(PlaneGroup* group, int index, const Vec4& plane) {
  env_set_lane(&group->nx, index, plane.x);
  env_set_lane(&group->ny, index, plane.y);
  env_set_lane(&group->nz, index, plane.z);
  env_set_lane(&group->d, index, plane.w);
}

// The half-bright colour a glint takes: each channel halved and lifted by
// 65, alpha full.
uint32_t env_glint_colour(uint32_t colour) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) out |= (((colour >> shift & 0xFFu) >> 1) + 65u) << shift;
  return out;
}

// One quad of a cross, as two triangles (corners 0 1 2, 2 3 0): corner k at
// cursor + sa_k across + sl_k along with sa = (-w, -w, w, w) and
// sl = (-l, l, l, -l); `across` and `along` come already scaled by w and l
// (a negated product is the product negated, so the sums are the same).
void env_put_quad(EnvGlintVertex* out, const float cursor[3], const float across[3], const float along[3],
                  uint32_t colour) {
  EnvGlintVertex q[4];
  for (int i = 0; i < 3; ++i) {
    const float minus = cursor[i] - across[i], plus = cursor[i] + across[i];
    (&q[0].x)[i] = minus - along[i];
    (&q[1].x)[i] = minus + along[i];
    (&q[2].x)[i] = plus + along[i];
    (&q[3].x)[i] = plus - along[i];
  }
  const uint16_t u[4] = {0, 0x7FFF, 0x7FFF, 0}, v[4] = {0, 0, 0x7FFF, 0x7FFF};
  for (int k = 0; k < 4; ++k) {
    q[k].u = u[k];
    q[k].v = v[k];
    q[k].colour = colour;
  }
  out[0] = q[0], out[1] = q[1], out[2] = q[2];
  out[3] = q[2], out[4] = q[3], out[5] = q[0];
}

// The arm's half length of a point's cross; false when the point is too
// small on screen for one.
bool glint_arm(const EnvGlintPoint& pt, const Vec4& depth_row, float* len) {
  const float g = depth_row.x * pt.x + depth_row.y * pt.y + depth_row.z * pt.z + depth_row.w;
  // At the eye or behind it a point has no size on screen (and its size
  // would divide by almost nothing).
  if (!(g >= 1.0f / 1024.0f)) return false;
  const float x = pt.size;
  const float y = (256.0f / 31.0f * x / g - 1.0f / 31.0f) * 32.0f;
  const float e = 5.0000005f * y - 4.0000005f;
  if (!(e > 0.0f)) return false;
  *len = y * x * std::min(e, 1.0f);
  return true;
}

}  // namespace

uint32_t env_keep_drawn_glints(EnvGlintPoint* points, uint32_t count, const ViewRecord& view) {
  const Vec4& depth_row = view.view.r[2];
  uint32_t kept = 0;
  for (uint32_t i = 0; i < count; ++i) {
    float len;
    if (glint_arm(points[i], depth_row, &len)) points[kept++] = points[i];
  }
  return kept;
}

uint32_t env_build_glint_quads(EnvGlintVertex* out, const EnvGlintPoint* points, uint32_t count,
                               const ViewRecord& view) {
  // The camera's axes turned by 20 degrees about the view axis.
  Mat34 r;
  const float s = 0.34202015f, c = 0.93969262f;
  mat34_rotate_z_by_sincos(&r, view.camera, Vec4{s, s, s, s}, Vec4{c, c, c, c});
  const float a[3] = {r.r[0].x, r.r[1].x, r.r[2].x};
  const float b[3] = {r.r[0].y, r.r[1].y, r.r[2].y};
  const Vec4& depth_row = view.view.r[2];
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const EnvGlintPoint& pt = points[i];
    float len;
    if (!glint_arm(pt, depth_row, &len)) continue;
    const float x = pt.size;
    const float w = 0.09375f * x;
    const float p[3] = {pt.x, pt.y, pt.z};
    const uint32_t colour = gfx_argb_to_vertex_colour(env_glint_colour(pt.colour));
    const float wa[3] = {w * a[0], w * a[1], w * a[2]}, la[3] = {len * a[0], len * a[1], len * a[2]};
    const float wb[3] = {w * b[0], w * b[1], w * b[2]}, lb[3] = {len * b[0], len * b[1], len * b[2]};
    EnvGlintVertex* q = out + written;
    env_put_quad(q, p, wa, lb, colour);
    env_put_quad(q + 6, p, wb, la, colour);
    written += kEnvGlintVertices;
  }
  return written;
}

void env_planes_to_local(const PlaneGroup& planes, PlaneGroup* out, const Mat34& matrix) {
  PlaneGroup result{};
  for (int i = 0; i < 4; ++i) {
    const Vec4 p = env_plane_of(planes, i);
    const float n[3] = {p.x, p.y, p.z};
    // The normal through the transpose of the linear part; the offset takes
    // the translation.
    float local[3];
    for (int k = 0; k < 3; ++k)
      local[k] = env_lane(matrix.r[0], k) * n[0] + env_lane(matrix.r[1], k) * n[1] + env_lane(matrix.r[2], k) * n[2];
    float d = n[0] * matrix.r[0].w + n[1] * matrix.r[1].w + n[2] * matrix.r[2].w + p.w;
    const float len2 = local[0] * local[0] + local[1] * local[1] + local[2] * local[2];
    const float inv = len2 > 0.0f ? 1.0f / std::sqrt(len2) : 0.0f;
    env_put_plane(&result, i, Vec4{local[0] * inv, local[1] * inv, local[2] * inv, d * inv});
  }
  *out = result;
}

void env_band_cull_planes(const PlaneGroup& second, PlaneGroup* out, const Vec4& band_plane) {
  const Vec4 reversed{-band_plane.x, -band_plane.y, -band_plane.z, -band_plane.w};
  PlaneGroup result{};
  env_put_plane(&result, 0, env_plane_of(second, 0));
  env_put_plane(&result, 1, env_plane_of(second, 1));
  env_put_plane(&result, 2, reversed);
  env_put_plane(&result, 3, reversed);
  *out = result;
}

void env_band_local_planes(const ViewRecord& view, const Mat34& band, const Vec4& band_plane, PlaneGroup out[2]) {
  env_planes_to_local(view.planes.groups[0], &out[0], band);
  PlaneGroup extra;
  env_band_cull_planes(view.planes.groups[1], &extra, band_plane);
  env_planes_to_local(extra, &out[1], band);
}

bool env_inside_planes(const PlaneGroup planes[2], const Vec4& point, float margin) {
  // A group's four planes at once, each sum in the order a single plane's is.
  const __m128 x = _mm_set1_ps(point.x), y = _mm_set1_ps(point.y), z = _mm_set1_ps(point.z), m = _mm_set1_ps(margin);
  int inside = 0xF;
  for (int g = 0; g < 2; ++g) {
    const PlaneGroup& q = planes[g];
    const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_loadu_ps(&q.nx.x), x),
                                                        _mm_mul_ps(_mm_loadu_ps(&q.ny.x), y)),
                                             _mm_mul_ps(_mm_loadu_ps(&q.nz.x), z)),
                                  _mm_loadu_ps(&q.d.x));
    inside &= _mm_movemask_ps(_mm_cmplt_ps(dot, m));
  }
  return inside == 0xF;
}
