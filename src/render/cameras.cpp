/*
 * Builds the main view and the auxiliary camera from a field of view, the back buffer's aspect and
 * the near and far planes in the frame parameters. Both keep a reference copy of the view, which
 * cam_update_views refreshes for the main view only.
 */
#include "render/cameras.h"

#include <cmath>

#include "core/frame_state.h"
#include "render/frame_params.h"
#include "render/render_targets.h"

ViewRecord g_cam_main_view;
AuxCamera g_cam_aux;

namespace {

float back_buffer_aspect() {
  // A back buffer without a size counts as 16:9, which also avoids a division by zero.
  const BackBufferRecord& b = g_gfx_back_buffer;
  return b.width && b.height ? float(b.width) / float(b.height) : 16.0f / 9.0f;
}

}  // namespace

void cam_init_aux_camera() {
  Mat34 identity;
  mat34_identity(&identity);
  cam_set_aux_view(identity, kDefaultMainFov);
  // Must come after cam_set_aux_view, which switches the camera on.
  g_cam_aux.enabled = 0;
}

void cam_set_aux_view(const Mat34& transform, float fov) {
  const float aspect = back_buffer_aspect();
  ViewRecord& v = g_cam_aux.view;
  v.camera = transform;
  v.kind = GFX_VIEW_PERSP;
  v.params = gfx_persp_params(fov, aspect, g_gfx_frame_params.near_near, g_gfx_frame_params.near_far);
  gfx_build_view(&v);
  gfx_copy_view_reference(&v);
  g_cam_aux.enabled = 1;
  g_cam_aux.tan_half_y = std::tan(fov * 0.5f);
  g_cam_aux.tan_half_x = g_cam_aux.tan_half_y * aspect;
}

void cam_update_views() {
  // The reference copy holds the previous frame's values; on the first
  // frame it equals the current ones.
  gfx_copy_view_reference(&g_cam_main_view);
  g_cam_aux.tan_half_x = back_buffer_aspect() * g_cam_aux.tan_half_y;
}

void cam_reset_main_view(bool reset) {
  ViewRecord& v = g_cam_main_view;
  // Without a reset the field of view already in the projection is carried over.
  float fov = v.params.k;
  if (reset) {
    mat34_identity(&v.camera);
    fov = kDefaultMainFov;
  }
  v.kind = GFX_VIEW_PERSP;
  v.params = gfx_persp_params(fov, back_buffer_aspect(), g_gfx_frame_params.main_near, g_gfx_frame_params.main_far);
  gfx_build_view(&v);
  // After a reset the reference must match the new pose, or it would still hold the view from
  // before the jump.
  if (reset) gfx_copy_view_reference(&v);
  v.depth_min = 0.125f;
  v.depth_max = 0.9375f;
  v.slices = &g_gfx_frame.slices;
  v.lights = &g_gfx_frame.lights;
}

AuxCamera* gfx_get_camera_block() { return &g_cam_aux; }
