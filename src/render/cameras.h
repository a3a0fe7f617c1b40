// The main camera's view and the alternate camera of the near view. Main
// thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "render/views.h"

// The alternate camera: while enabled the near view is built from it.
struct AuxCamera {
  ViewRecord view;
  float tan_half_x;
  float tan_half_y;
  uint8_t enabled;
};

extern ViewRecord g_cam_main_view;
extern AuxCamera g_cam_aux;

constexpr float kDefaultMainFov = 0.5497787f;

// The alternate camera at the origin, disabled.
void cam_init_aux_camera();
// The alternate camera at a pose with a field of view, enabled.
void cam_set_aux_view(const Mat34& transform, float fov);
// Once a frame: the main view's reference copy, and the alternate camera's
// terms for the back buffer's aspect.
void cam_update_views();
// The main view's projection for the back buffer's aspect and the frame's
// planes; with `reset` also the default pose and field of view.
void cam_reset_main_view(bool reset);
// The camera block that holds the alternate camera.
AuxCamera* gfx_get_camera_block();
