// Cameras and views.
#pragma once

void cam_init_aux_camera();
void cam_update_views();
