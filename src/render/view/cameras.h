// The cameras: the main view that follows the game's camera through a
// camera record and its controllers, the game-camera rig, and the alternate
// camera of the near view. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/mat44.h"
#include "core/math/vec4.h"
#include "render/view/spring_camera.h"
#include "render/view/records.h"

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
constexpr float kCameraFov = 0.8f;

// What feeds the main view once a frame: a pose pulled from the active
// controller.
struct CameraRecord {
  Mat34 transform;
  Mat34 prev_transform;  // valid only when prev_given is set
  uint8_t prev_given;
  float fov;
  CameraController* active;
  CameraController* fallback;  // attached again by cam_reset_camera_record
};

// The per-frame owner of the camera record and the spring camera.
struct CameraHolder {
  void (*frame_fn)(CameraHolder* holder);
  CameraRecord camera;
  SpringCamera spring;
};

// The rig the game moves: where the camera sits in the world (transform)
// and relative to the track (rig), with a decaying offset.
struct GameCameraState {
  Mat34 transform;
  Vec4 offset;  // along the rig's own axes
  Mat34 rig;
  Mat34 track_to_world;
};
struct GameCamera {
  GameCameraState cur;
  GameCameraState prev;  // at the start of the frame or the last cut
  float fov;
  float tan_half_fov;
  float offset_speed;
};

extern CameraHolder g_cam_holder;
extern GameCamera g_game_camera;
// The holder whose frame function cam_update_views runs; null until
// cam_init_main_camera.
extern CameraHolder* g_cam_current_holder;

// The base controller operations: every controller's table starts from them.
extern const CameraControllerOps kCameraControllerBase;

// ---- Camera record and holder ----
void cam_set_controller(CameraRecord* camera, CameraController* controller);
void cam_init_camera_record(CameraRecord* camera, const Mat34& transform);
void cam_reset_camera_record(CameraHolder* holder);
void cam_init_spring_camera(CameraHolder* holder, float aspect);
void cam_pull_pose(CameraRecord* camera);
void cam_apply_to_view(ViewRecord* view, const CameraRecord& camera);
void cam_holder_frame(CameraHolder* holder);
void gfx_set_view_perspective(ViewRecord* view, float fov, float aspect, float znear, float zfar);
// The reference copy as a perspective view of the given camera and parameters.
void gfx_build_reference_persp(ViewRecord* view, const Mat34& camera, const ViewParams& params);

// ---- Views ----
// The alternate camera at the origin, disabled.
void cam_init_aux_camera();
// The alternate camera at a pose with a field of view, enabled.
void cam_set_aux_view(const Mat34& transform, float fov);
// Once a frame after the game's update: the main view's reference copy, the
// current holder's frame, and the alternate camera's terms for the back
// buffer's aspect.
void cam_update_views();
// The view that draws the near and overlay layers, and so the interface's
// models and pointer rays: the alternate camera while it is enabled, else
// the main camera, with the near planes and the back buffer's aspect.
void cam_build_ui_view(ViewRecord* out);
// The main view's projection for the back buffer's aspect and the frame's
// planes; with `reset` also the default pose and field of view.
void cam_reset_main_view(bool reset);
// The camera block that holds the alternate camera.
AuxCamera* gfx_get_camera_block();

// ---- Game camera ----
void cam_init_main_camera();
// Back to the state before any camera was set: the track unmoved in the
// world, no holder for cam_update_views and an empty main view.
void cam_reset_game_camera();
// Once a frame from the game's update: the offset decays, the main view is
// handed to the game camera and the alternate camera enabled.
void cam_update_main_camera();
void cam_set_transform(const Mat34& transform, const Mat34* previous, bool cut);
void cam_set_view_matrix(const Mat34& rig, bool cut);
// Where a thing the game places relative to the track stands in the world:
// track_to_world x placement, of this frame or (previous) of the frame
// before, for the motion of the previous placement. Every draw of the song's
// playfield goes through it, so the playfield follows a scene's camera.
Mat34 cam_track_to_world(const Mat34& placement, bool previous = false);
// True while the track lies in the world unmoved (track_to_world exactly the
// identity): draws may then skip the product.
bool cam_track_is_world();
// A point of the track in the world (w kept).
Vec4 cam_track_point_to_world(const Vec4& point);
// A world frame relative to the game camera (as particle batches take their
// carriers): the camera's rigid inverse times the frame.
Mat34 cam_world_to_camera(const Mat34& world);
// A placement on the track relative to the game camera: the two above in one.
Mat34 cam_track_to_camera(const Mat34& placement);
// A view's projection of track units: view_projection x track_to_world.
Mat44 cam_track_view_projection(const Mat44& view_projection);
// A world camera seen from the track: what faces the camera in track units.
Mat34 cam_camera_in_track(const Mat34& camera);
void cam_set_position(const Vec4& offset);
// The view offset of the current frame alone: the rig moved along its own
// axes, the previous frame's view untouched and no spring left running.
void cam_set_view_offset(const Vec4& offset);
// out = transform x rigid inverse of (rig moved along its own axes by offset).
void cam_set_view_from_transform(const Mat34& rig, const Vec4& offset, const Mat34& transform, Mat34* out);
// Translation `position`, rotation Ry(angles.z) Rx(angles.y) Rz(angles.x).
void cam_build_projection(const Vec4& angles, const Vec4& position, Mat34* out);
// The radial critically damped step of a point toward a target (one step of
// unit time, decay = e^-rate); snaps to the target within 2^-10.
void cam_spring_step_vec(float* out_speed, Vec4* out_position, const Vec4& position, float speed,
                         const Vec4& target, float rate, float decay);
