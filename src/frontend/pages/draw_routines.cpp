/*
 * Small helpers for drawing routines: two load pixel shader constants from the same first
 * register, so the later upload replaces the rows they share, and the others transform, project or
 * unpack points on the CPU.
 */
#include "frontend/pages/draw_routines.h"

#include <cstring>

#include "render/device/lifecycle.h"
#include "render/draw/layer_passes.h"
#include "render/mesh/draw_loop.h"
#include "render/view/records.h"

namespace {
constexpr float kFeNearW = 1.0f / 1024.0f;

// The reciprocal refined by one Newton step, as the projection expects.
float routine_reciprocal(float weight) {
  // The step squares the relative error of r. A weight of zero yields NaN, not infinity.
  const float r = 1.0f / weight;
  return r * (2.0f - weight * r);
}
}  // namespace

int fe_draw_textured_params(const FeTexturedParams* data) {
  GpuDevice* dev = gfx_dev();
  if (!data || !dev) return 0;
  gfx_bind_texture_or_default(data->texture, kFeRoutineSampler);
  gpu_set_ps_constants(dev, kFeRoutineFirstRegister, &data->rows[0][0], 5);
  return 1;
}

int fe_draw_params11(const FeParams11* data) {
  GpuDevice* dev = gfx_dev();
  if (!data || !dev) return 0;
  gpu_set_ps_constants(dev, kFeRoutineFirstRegister, &data->rows[0][0], 11);
  return 1;
}

// The point's z and w are ignored; colour is the translation. For point (2, 3), x is 2 * first.x +
// 3 * second.x + colour.x.
Vec4 fe_mat2x3_apply(const Vec4& point, const Vec4& first, const Vec4& second, const Vec4& colour) {
  return Vec4{point.x * first.x + point.y * second.x + colour.x, point.x * first.y + point.y * second.y + colour.y, point.x * first.z + point.y * second.z + colour.z,
              point.x * first.w + point.y * second.w + colour.w};
}

bool fe_project_point_with(const Mat44& view_projection, const Vec4& point, Vec4* out, float* out_inv_w) {
  const Vec4 q = mat44_transform_point(view_projection, point);
  const float inv = routine_reciprocal(q.w);
  *out = Vec4{q.x * inv, q.y * inv, q.z * inv, 1.0f};
  *out_inv_w = inv;
  // The outputs are written even when this is false, so callers must test the result before using
  // them.
  return q.w > kFeNearW;
}

bool fe_project_point(const Vec4& point, Vec4* out, float* out_inv_w) {
  const ViewRecord* view = gfx_current_view();
  if (!view) {
    *out = Vec4{0, 0, 0, 1};
    *out_inv_w = 0.0f;
    return false;
  }
  return fe_project_point_with(view->view_projection, point, out, out_inv_w);
}

Vec4 fe_unpack_offset(const uint8_t** cursor, const Vec4& base) {
  float lane[3];
  for (int i = 0; i < 3; ++i) {
    uint32_t word;
    std::memcpy(&word, *cursor + 4 * i, 4);
    // The low half is signed and the high half is not. 0x40000000 gives 0.25, which scales the
    // base by 0.5; 0x80000000 gives 0.5 and scales it to zero.
    const double high = double(word >> 16) * 65536.0;
    const double low = double(int16_t(word & 0xFFFF));
    lane[i] = float((high + low) * (1.0 / 4294967296.0));
  }
  *cursor += 12;
  return Vec4{base.x * (1.0f - 2.0f * lane[0]), base.y * (1.0f - 2.0f * lane[1]), base.z * (1.0f - 2.0f * lane[2]),
              base.w};
}
