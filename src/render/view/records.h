// View records: what the renderer derives from a camera for one frame (view
// matrix, projection, their product and the frustum planes), a reference
// copy of the previous values for motion, and the frustum and depth helpers
// that culling and the passes use. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/vec4.h"

enum : uint8_t { GFX_VIEW_ORTHO = 0, GFX_VIEW_PERSP = 1 };

// The projection's parameter block (44 bytes). k is the vertical field of
// view in radians of a perspective view, the half height of an orthographic
// one; the window is normally (-1, -1, 1, 1) and the depth terms (1, 0, 0).
struct ViewParams {
  float k;
  float aspect;  // width / height
  float znear;
  float zfar;
  float left, bottom, right, top;
  float d0, d1, d2;
};
static_assert(sizeof(ViewParams) == 44, "the parameter block is 44 bytes");

// A perspective parameter block with the default window and depth terms.
ViewParams gfx_persp_params(float fov, float aspect, float znear, float zfar);

// Four planes in component-major form: lane i of each vector belongs to
// plane i. A point lies on the outer side of plane i when
// x nx[i] + y ny[i] + z nz[i] + d[i] > 0.
struct PlaneGroup {
  Vec4 nx, ny, nz, d;
};

// The 224-byte plane block of a view: the four side planes (left, right,
// bottom, top), then near and far (repeated in lanes 2 and 3) as outer-side
// groups; then the six planes one per vector, facing inwards.
struct ViewPlanes {
  PlaneGroup groups[2];
  Vec4 inward[6];  // left, right, bottom, top, near, far
};
static_assert(sizeof(ViewPlanes) == 224, "the plane block is 224 bytes");

struct ShadowSliceSet;
struct SliceLightSet;

struct ViewRecord {
  // The view's description: camera-to-world matrix, kind and parameters.
  Mat34 camera;
  uint8_t kind;  // GFX_VIEW_ORTHO or GFX_VIEW_PERSP
  ViewParams params;
  // Derived by gfx_build_view.
  Mat34 view;  // the inverse of the camera matrix
  Mat44 projection;
  Mat44 view_projection;
  Mat44 view_projection_t;
  ViewPlanes planes;
  // The reference copy (the previous frame's values, for motion).
  Mat34 ref_camera;
  Mat44 ref_projection;
  Mat44 ref_view_projection;
  ViewParams ref_params;
  // The view's share of the depth buffer.
  float depth_min;
  float depth_max;
  // Shadow slices and their lights, for the sliced collection; may be null.
  ShadowSliceSet* slices;
  const SliceLightSet* lights;
};

// Projections from a parameter block (rows applied to column vectors).
void gfx_off_centre_projection(Mat44* out, const ViewParams& params);
void gfx_ortho_projection(Mat44* out, const ViewParams& params);
void gfx_projection(Mat44* out, uint8_t kind, const ViewParams& params);

// Rebuilds the view matrix, projection, their product, its transpose and
// the planes from the camera matrix, kind and parameters.
const ViewPlanes* gfx_build_view(ViewRecord* view);
// A perspective view from the record's camera and the parameters, built,
// with its reference copy taken.
void gfx_init_view(ViewRecord* view, const ViewParams& params);
// The camera of `source` and the parameters into `target` as an
// orthographic or perspective view; the reference copy from the reference
// camera and parameters; then built. `source` may be `target`.
void gfx_init_view_ortho(const Mat34& ref_camera, const ViewRecord& source, ViewRecord* target,
                         const ViewParams& params, const ViewParams& ref_params);
void gfx_init_view_persp(const Mat34& ref_camera, const ViewRecord& source, ViewRecord* target,
                         const ViewParams& params, const ViewParams& ref_params);
// A copy of a view with new near and far planes in both parameter blocks.
void gfx_clone_view_depth(const ViewRecord& view, ViewRecord* target, float znear, float zfar);
// The current camera, projection, view-projection and parameters become the
// reference copy.
void gfx_copy_view_reference(ViewRecord* view);
// Swaps the left and right window edges of both parameter blocks and
// rebuilds; mirroring twice restores the view.
void gfx_mirror_view(ViewRecord* view);
// The reference projection from the reference parameters, and its product
// with the rigid inverse of the reference camera.
void gfx_rebuild_reference(ViewRecord* view);
// True while the window's right edge lies left of its left edge.
bool gfx_view_is_mirrored(const ViewRecord& view);
// The camera's position (the camera matrix's translation).
Vec4 gfx_view_position(const ViewRecord& view);

// Six outward planes (left, right, bottom, top, near, far) from the rows of
// a view-projection, each normalised by its normal's length.
void gfx_frustum_planes(Vec4 out[6], const Mat44& view_projection);
// The eight corners where three planes meet: bit 0 of the index picks
// right over left, bit 1 top over bottom, bit 2 far over near.
void gfx_frustum_corners(const Vec4 planes[6], Vec4 out[8]);
// The four corners of the near plane (corners 0 to 3).
void gfx_frustum_corners_near_far(Vec4 out[4], const Vec4 planes[6]);
// The matrix from pixels of the rectangle min..max to clip space (y down in
// pixels, up in clip space); the corners' z give the depth range.
void gfx_viewport_matrix(Mat34* out, const Vec4& min_corner, const Vec4& max_corner);

// {a, v, 1 / (a - 1), 1 / max(1 - b, 2^-9)}.
Vec4 gfx_depth_ramp_params(float first, float second, float value);
