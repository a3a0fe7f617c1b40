/*
 * Turns a camera matrix, a kind and a parameter block into the matrices and planes a view is drawn
 * and culled with. gfx_build_view derives them in a fixed chain of rigid inverse, projection,
 * product, transpose and planes, so those three inputs must be set before it runs. The reference
 * copy is filled in one of two ways: copied from the freshly built view, or rebuilt from its own
 * camera and parameters. The frustum helpers work on bare planes and keep no state.
 */
#include "render/view/records.h"

#include <xmmintrin.h>

#include "core/math/geometry.h"
#include "core/math/trig.h"
#include "core/math/vec4_simd.h"

namespace {

Vec4 v4(float x_value, float y_value, float z_value, float w_value) { return Vec4{x_value, y_value, z_value, w_value}; }
Vec4 scale(const Vec4& vec, float text) { return v4(vec.x * text, vec.y * text, vec.z * text, vec.w * text); }

// The point where three planes (n, d) meet.
Vec4 meet(const Vec4& first, const Vec4& second, const Vec4& colour) {
  // Cramer's rule for n . p = -d: the weighted cross products divided by the triple product. For x
  // = 1, y = 2, z = 3 the d values are -1, -2, -3, the triple product is 1 and the result is (1,
  // 2, 3). The normals must be independent, since two parallel planes make the triple product
  // zero. Turning a plane round flips both sums, so inward and outward planes give the same point.
  Vec4 bc = vec4_cross3(second, colour), ca = vec4_cross3(colour, first), ab = vec4_cross3(first, second);
  float r = -simd::rcp(vec4_dot3(first, bc));
  Vec4 p = vec4_plus(vec4_plus(scale(bc, first.w), scale(ca, second.w)), scale(ab, colour.w));
  return v4(p.x * r, p.y * r, p.z * r, 1.0f);
}

void transpose(Mat44* out, const Mat44& matrix) {
  // The output must not be the input matrix: elements are written while others are still to be
  // read.
  const float* s = &matrix.r[0].x;
  float* d = &out->r[0].x;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) d[4 * i + j] = s[4 * j + i];
}

void build_reference(ViewRecord* view, const Mat34& ref_camera, const ViewParams& ref_params) {
  view->ref_camera = ref_camera;
  view->ref_params = ref_params;
  gfx_rebuild_reference(view);
}

void init_kind(uint8_t kind, const Mat34& ref_camera, const ViewRecord& source, ViewRecord* target,
               const ViewParams& params, const ViewParams& ref_params) {
  target->camera = source.camera;
  target->params = params;
  // The kind has to be set before build_reference, which picks the reference projection by it.
  target->kind = kind;
  build_reference(target, ref_camera, ref_params);
  gfx_build_view(target);
}

}  // namespace

ViewParams gfx_persp_params(float fov, float aspect, float znear, float zfar) {
  return ViewParams{fov, aspect, znear, zfar, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
}

// sx = -2 / ((r - l) aspect q) and sy = 2 / ((t - b) q): x is mirrored so
// that the camera's +x axis appears on the left.
void gfx_off_centre_projection(Mat44* out, const ViewParams& params) {
  // A field of view of 90 degrees gives q = 1; with the window (-1, -1, 1, 1) and an aspect of
  // 16/9, sx is then -0.5625 and sy is 1.
  float q = vec4_tan(Vec4{params.k * 0.5f, 0.0f, 0.0f, 0.0f}).x;
  float sx = -2.0f / ((params.right - params.left) * params.aspect * q);
  float sy = 2.0f / ((params.top - params.bottom) * q);
  // The offsets go into the z column: the last row makes w equal to z, so after the divide they
  // are constant shifts of the picture. A centred window adds nothing to them.
  float ox = params.d1 - (params.right + params.left) / (params.right - params.left);
  float oy = params.d2 - (params.top + params.bottom) / (params.top - params.bottom);
  // With d0 = 1, depth runs from 0 at znear to 1 at zfar: for planes at 1 and 5, zs is 1.25 and a
  // point at z = 5 gets (5 - 1) * 1.25 / 5 = 1.
  float zs = params.d0 * params.zfar / (params.zfar - params.znear);
  out->r[0] = v4(sx, 0.0f, ox, 0.0f);
  out->r[1] = v4(0.0f, sy, oy, 0.0f);
  out->r[2] = v4(0.0f, 0.0f, zs, -params.znear * zs);
  out->r[3] = v4(0.0f, 0.0f, 1.0f, 0.0f);
}

void gfx_ortho_projection(Mat44* out, const ViewParams& params) {
  float q = params.k;
  float sx = -2.0f / ((params.right - params.left) * params.aspect * q);
  float sy = 2.0f / ((params.top - params.bottom) * q);
  // Here w stays 1, so the shifts sit in the translation column instead of the z column.
  float ox = params.d1 - (params.right + params.left) / (params.right - params.left);
  float oy = params.d2 - (params.top + params.bottom) / (params.top - params.bottom);
  float zs = params.d0 / (params.zfar - params.znear);
  out->r[0] = v4(sx, 0.0f, 0.0f, ox);
  out->r[1] = v4(0.0f, sy, 0.0f, oy);
  out->r[2] = v4(0.0f, 0.0f, zs, -params.znear * zs);
  out->r[3] = v4(0.0f, 0.0f, 0.0f, 1.0f);
}

void gfx_projection(Mat44* out, uint8_t kind, const ViewParams& params) {
  if (kind == GFX_VIEW_ORTHO) gfx_ortho_projection(out, params);
  else gfx_off_centre_projection(out, params);
}

const ViewPlanes* gfx_build_view(ViewRecord* view_record) {
  mat34_inverse_rigid(&view_record->view, view_record->camera);
  gfx_projection(&view_record->projection, view_record->kind, view_record->params);
  mat44_mul_mat34(view_record->projection, view_record->view, &view_record->view_projection);
  transpose(&view_record->view_projection_t, view_record->view_projection);
  Vec4 outward[6];
  gfx_frustum_planes(outward, view_record->view_projection);
  for (int i = 0; i < 6; i++) view_record->planes.inward[i] = scale(outward[i], -1.0f);
  // Regrouped by four and negated back: the outer-side groups.
  vec4_negate_transpose(view_record->planes.inward, &view_record->planes.groups[0].nx, 6);
  return &view_record->planes;
}

void gfx_init_view(ViewRecord* view, const ViewParams& params) {
  view->kind = GFX_VIEW_PERSP;
  view->params = params;
  gfx_build_view(view);
  // Copies the derived matrices, so it has to follow the build.
  gfx_copy_view_reference(view);
}

void gfx_init_view_ortho(const Mat34& ref_camera, const ViewRecord& source, ViewRecord* target,
                         const ViewParams& params, const ViewParams& ref_params) {
  init_kind(GFX_VIEW_ORTHO, ref_camera, source, target, params, ref_params);
}

void gfx_init_view_persp(const Mat34& ref_camera, const ViewRecord& source, ViewRecord* target,
                         const ViewParams& params, const ViewParams& ref_params) {
  init_kind(GFX_VIEW_PERSP, ref_camera, source, target, params, ref_params);
}

void gfx_clone_view_depth(const ViewRecord& view, ViewRecord* target, float znear, float zfar) {
  ViewParams p = view.params, rp = view.ref_params;
  p.znear = rp.znear = znear;
  p.zfar = rp.zfar = zfar;
  const Mat34 ref_camera = view.ref_camera;
  // The init functions take just the camera from the source, so the rest is carried over here.
  // Slices and lights are copied as pointers: both records then refer to the same sets.
  if (&view != target) {
    target->depth_min = view.depth_min;
    target->depth_max = view.depth_max;
    target->slices = view.slices;
    target->lights = view.lights;
  }
  if (view.kind == GFX_VIEW_ORTHO) gfx_init_view_ortho(ref_camera, view, target, p, rp);
  else gfx_init_view_persp(ref_camera, view, target, p, rp);
}

void gfx_copy_view_reference(ViewRecord* view) {
  view->ref_camera = view->camera;
  view->ref_projection = view->projection;
  view->ref_view_projection = view->view_projection;
  view->ref_params = view->params;
}

void gfx_mirror_view(ViewRecord* view) {
  if (view->kind != GFX_VIEW_ORTHO && view->kind != GFX_VIEW_PERSP) return;
  // Exchanging the edges changes the sign of right - left and with it that of sx: -0.5625 becomes
  // 0.5625.
  float t = view->params.left;
  view->params.left = view->params.right;
  view->params.right = t;
  t = view->ref_params.left;
  view->ref_params.left = view->ref_params.right;
  view->ref_params.right = t;
  gfx_build_view(view);
  gfx_rebuild_reference(view);
}

void gfx_rebuild_reference(ViewRecord* view) {
  gfx_projection(&view->ref_projection, view->kind, view->ref_params);
  Mat34 inverse;
  // The rigid inverse holds for a rotation with a translation, so the reference camera must carry
  // no scale.
  mat34_inverse_rigid(&inverse, view->ref_camera);
  mat44_mul_mat34(view->ref_projection, inverse, &view->ref_view_projection);
}

bool gfx_view_is_mirrored(const ViewRecord& view) {
  return (view.kind == GFX_VIEW_ORTHO || view.kind == GFX_VIEW_PERSP) && view.params.right < view.params.left;
}

Vec4 gfx_view_position(const ViewRecord& view) { return v4(view.camera.r[0].w, view.camera.r[1].w, view.camera.r[2].w, 1.0f); }

void gfx_frustum_planes(Vec4 out[6], const Mat44& view_projection) {
  const Vec4 &x = view_projection.r[0], &y = view_projection.r[1], &z = view_projection.r[2], &w = view_projection.r[3];
  // A point is inside while -w <= x <= w, -w <= y <= w and 0 <= z <= w, and each bound is a row or
  // a sum or difference of two. Near is the z row alone because depth starts at 0.
  out[0] = vec4_plus(w, x);
  out[1] = vec4_minus(w, x);
  out[2] = vec4_plus(w, y);
  out[3] = vec4_minus(w, y);
  out[4] = z;
  out[5] = vec4_minus(w, z);
  for (int i = 0; i < 6; i++) {
    // Dividing all four components by the normal's length makes n . p + d a distance; the minus
    // sign turns the inside-positive rows outwards.
    float len2 = vec4_dot3(out[i], out[i]);
    float r = vec4_rsqrt(Vec4{len2, len2, len2, len2}).x;
    out[i] = scale(out[i], -r);
  }
}

void gfx_frustum_corners(const Vec4 planes[6], Vec4 out[8]) {
  // Corner 5 is binary 101: bits 0 and 2 pick right and far, the clear bit 1 picks bottom, so
  // planes 1, 2 and 5 meet.
  for (int i = 0; i < 8; i++) out[i] = meet(planes[i & 1 ? 1 : 0], planes[i & 2 ? 3 : 2], planes[i & 4 ? 5 : 4]);
}

void gfx_frustum_corners_near_far(Vec4 out[4], const Vec4 planes[6]) {
  for (int i = 0; i < 4; i++) out[i] = meet(planes[i & 1 ? 1 : 0], planes[i & 2 ? 3 : 2], planes[4]);
}

void gfx_viewport_matrix(Mat34* out, const Vec4& lo, const Vec4& hi) {
  // For the rectangle (0, 0) to (1920, 1080), x = 0 maps to -1 and x = 1920 to 1, while y = 0 maps
  // to 1 and y = 1080 to -1. The rectangle must have a width and a height, as both are divisors.
  float sx = 2.0f / (hi.x - lo.x);
  float sy = -2.0f / (hi.y - lo.y);
  out->r[0] = v4(sx, 0.0f, 0.0f, -1.0f - lo.x * sx);
  out->r[1] = v4(0.0f, sy, 0.0f, 1.0f - lo.y * sy);
  out->r[2] = v4(0.0f, 0.0f, hi.z - lo.z, lo.z);
}

Vec4 gfx_depth_ramp_params(float first, float second, float value) {
  float m = 1.0f - second;
  // Keeps the last reciprocal at 512 or less when second comes close to 1 or passes it.
  const float kMin = 1.0f / 512.0f;
  return v4(first, value, 1.0f / (first - 1.0f), 1.0f / (m > kMin ? m : kMin));
}
