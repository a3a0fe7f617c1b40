/*
 * Turns camera poses into the views used for drawing, and maps between the track's own space and
 * the world. The game camera state is written by the cam_set functions and eased by
 * cam_update_main_camera, which also attaches the controller that exposes it. cam_update_views
 * then runs the current holder's frame function, which pulls the pose from that controller into
 * the camera record and builds g_cam_main_view from it. Previous-frame values travel alongside as
 * the view's reference. cam_init_spring_camera supplies the frame function and the fallback
 * controller that cam_init_main_camera relies on.
 */
#include "render/view/cameras.h"

#include <cmath>
#include <cstring>

#include "core/system/frame_state.h"
#include "core/math/trig.h"
#include "core/math/rotation.h"
#include "render/frame/params.h"
#include "render/device/render_targets.h"
#include "render/device/target_stack.h"

ViewRecord g_cam_main_view;
AuxCamera g_cam_aux;
CameraHolder g_cam_holder;
namespace {
// Until a camera is set the track lies in the world unmoved.
constexpr GameCamera kGameCameraUnset = {
    {kIdentityMat34, {0, 0, 0, 0}, kIdentityMat34, kIdentityMat34},
    {kIdentityMat34, {0, 0, 0, 0}, kIdentityMat34, kIdentityMat34},
    kCameraFov, 0.42279322f, 0.0f};
}  // namespace
GameCamera g_game_camera = kGameCameraUnset;
// While null, cam_update_views leaves the main view's pose as it is.
CameraHolder* g_cam_current_holder = nullptr;

namespace {

// Once the remaining distance is this small, the spring lands on its target and stops instead of
// creeping towards it.
constexpr float kSnap = 0.0009765625f;  // 2^-10
constexpr float kOffsetRate = 1.0f / 12.0f;
// Equals e^(-1/12), the decay over one step at kOffsetRate, so the two constants have to change
// together.
constexpr float kOffsetDecay = 0.92004442f;
constexpr float kPlayAuxFov = 0.8028514f;  // 46 degrees

float back_buffer_aspect() {
  const BackBufferRecord& b = g_gfx_back_buffer;
  // Falls back to 16:9 while either side is zero, which also avoids the division by zero.
  return b.width && b.height ? float(b.width) / float(b.height) : 16.0f / 9.0f;
}

Mat34 identity() {
  Mat34 m;
  mat34_identity(&m);
  return m;
}

void base_destroy(CameraController* self, uint32_t) {
  self->ops = &kCameraControllerBase;
  self->owner = nullptr;
}
void base_attach(CameraController*, CameraRecord*, float) {}
void base_detach(CameraController*) {}
// Goes through the controller's own table, so a controller that replaces only detach gets its
// version here too.
void base_detach_again(CameraController* self) { self->ops->detach(self); }
void base_attach_again(CameraController* self, CameraRecord* camera, float fov) { self->ops->attach(self, camera, fov); }

// Reads the global game camera, not the controller, and reports a previous transform every time,
// so cam_apply_to_view builds the reference from it.
void game_get_pose(CameraController*, Mat34* transform, float* fov, uint8_t* prev_given, Mat34* prev_transform) {
  *transform = g_game_camera.cur.transform;
  *fov = g_game_camera.fov;
  *prev_given = 1;
  *prev_transform = g_game_camera.prev.transform;
}

const CameraControllerOps kGameCameraOps = {base_destroy,      base_attach,       base_detach,
                                            base_detach_again, base_attach_again, game_get_pose};

// track_to_world is a stored product of transform, rig and offset, so this has to follow a change
// to one of them.
void rebuild_track_to_world(GameCameraState* state) {
  cam_set_view_from_transform(state->rig, state->offset, state->transform, &state->track_to_world);
}

}  // namespace

const CameraControllerOps kCameraControllerBase = {base_destroy,      base_attach,       base_detach,
                                                   base_detach_again, base_attach_again, nullptr};
static CameraController g_cam_game_controller = {&kGameCameraOps, nullptr};

// ---- Camera record and holder ----

void cam_set_controller(CameraRecord* camera, CameraController* controller) {
  // The link is cut on both sides before detach runs, so the callback already sees a controller
  // without an owner. Setting the controller that is already active detaches and attaches it
  // again.
  if (CameraController* old = camera->active) {
    old->owner = nullptr;
    camera->active = nullptr;
    old->ops->detach(old);
  }
  if (!controller) return;
  // attach runs before owner is set, so an implementation must use the camera argument and not
  // self->owner.
  controller->ops->attach(controller, camera, camera->fov);
  camera->active = controller;
  controller->owner = camera;
}

void cam_init_camera_record(CameraRecord* camera, const Mat34& transform) {
  // Cleared directly, without a detach, because the record may hold no valid pointer yet;
  // cam_set_controller would otherwise follow it.
  camera->active = nullptr;
  camera->fallback = nullptr;
  camera->transform = transform;
  camera->fov = kCameraFov;
  camera->prev_given = 0;
  cam_set_controller(camera, nullptr);
}

void cam_reset_camera_record(CameraHolder* holder) {
  CameraRecord& c = holder->camera;
  c.fov = kCameraFov;
  c.transform = identity();
  c.prev_given = 0;
  // With no fallback the record is left without a controller and keeps the identity pose just set.
  cam_set_controller(&c, c.fallback);
}

void cam_init_spring_camera(CameraHolder* holder, float aspect) {
  holder->frame_fn = cam_holder_frame;
  cam_init_camera_record(&holder->camera, identity());
  cam_spring_init(&holder->spring);
  cam_spring_reset(&holder->spring, identity(), kCameraFov);
  holder->spring.aspect = aspect;
  CameraRecord& c = holder->camera;
  if (c.fallback) c.fallback->owner = nullptr;
  // The spring is only recorded as the fallback here; it becomes active when
  // cam_reset_camera_record runs.
  c.fallback = &holder->spring.base;
  holder->spring.base.owner = &c;
}

void cam_pull_pose(CameraRecord* camera) {
  CameraController* ctl = camera->active;
  if (!ctl || !ctl->ops->get_pose) return;
  // Seeded with the record's current values, so whatever a controller leaves unwritten keeps its
  // old value. prev_given starts at 0 instead, so it has to be claimed on each pull.
  Mat34 transform = camera->transform, prev = camera->prev_transform;
  float fov = camera->fov;
  uint8_t prev_given = 0;
  ctl->ops->get_pose(ctl, &transform, &fov, &prev_given, &prev);
  camera->fov = fov;
  camera->transform = transform;
  camera->prev_given = prev_given;
  camera->prev_transform = prev;
}

void gfx_set_view_perspective(ViewRecord* view, float fov, float aspect, float znear, float zfar) {
  view->kind = GFX_VIEW_PERSP;
  view->params = gfx_persp_params(fov, aspect, znear, zfar);
}

void gfx_build_reference_persp(ViewRecord* view, const Mat34& camera, const ViewParams& params) {
  view->ref_camera = camera;
  view->ref_params = params;
  gfx_off_centre_projection(&view->ref_projection, params);
  Mat34 inv;
  // The rigid inverse holds only for a camera made of rotation and translation, without scale.
  mat34_inverse_rigid(&inv, camera);
  mat44_mul_mat34(view->ref_projection, inv, &view->ref_view_projection);
}

void cam_apply_to_view(ViewRecord* view, const CameraRecord& camera) {
  // Saves the view as the reference while it still holds the old pose, so it has to come before
  // the writes below.
  if (!camera.prev_given) gfx_copy_view_reference(view);
  view->camera = camera.transform;
  gfx_set_view_perspective(view, camera.fov, back_buffer_aspect(), view->params.znear, view->params.zfar);
  if (camera.prev_given) {
    // Only the previous camera comes from the controller; the projection keeps the reference's own
    // parameters. They are copied out because the callee takes them by reference and writes the
    // same field.
    const ViewParams ref = view->ref_params;
    gfx_build_reference_persp(view, camera.prev_transform, ref);
  }
  gfx_build_view(view);
}

// Writes the main view whichever holder it is called for.
void cam_holder_frame(CameraHolder* holder) {
  cam_pull_pose(&holder->camera);
  cam_apply_to_view(&g_cam_main_view, holder->camera);
}

// ---- Views ----

void cam_init_aux_camera() {
  cam_set_aux_view(identity(), kDefaultMainFov);
  // Comes after cam_set_aux_view because that call switches the flag on.
  g_cam_aux.enabled = 0;
}

void cam_set_aux_view(const Mat34& transform, float fov) {
  const float aspect = back_buffer_aspect();
  ViewRecord& v = g_cam_aux.view;
  v.camera = transform;
  v.kind = GFX_VIEW_PERSP;
  v.params = gfx_persp_params(fov, aspect, g_gfx_frame_params.near_near, g_gfx_frame_params.near_far);
  gfx_build_view(&v);
  // Copied after the build, so the reference equals the current view and the auxiliary camera
  // shows no movement between frames.
  gfx_copy_view_reference(&v);
  g_cam_aux.enabled = 1;
  // Half extents of the view at distance 1. At 46 degrees and 16:9 this gives about 0.4245
  // vertically and 0.7546 horizontally.
  g_cam_aux.tan_half_y = std::tan(fov * 0.5f);
  g_cam_aux.tan_half_x = g_cam_aux.tan_half_y * aspect;
}

void cam_update_views() {
  // The reference copy holds the previous frame's values; on the first
  // frame it equals the current ones.
  const bool first = g_frame_state.frame_count == 0;
  // Must run before the frame function overwrites the view. On the first frame there is no earlier
  // pose to keep, so the copy waits until after it.
  if (!first) gfx_copy_view_reference(&g_cam_main_view);
  if (CameraHolder* h = g_cam_current_holder)
    if (h->frame_fn) h->frame_fn(h);
  if (first) gfx_copy_view_reference(&g_cam_main_view);
  // Follows a change in the back buffer's shape even when cam_set_aux_view is not called again.
  g_cam_aux.tan_half_x = back_buffer_aspect() * g_cam_aux.tan_half_y;
}

void cam_build_ui_view(ViewRecord* out) {
  const bool aux = g_cam_aux.enabled;
  out->camera = aux ? g_cam_aux.view.camera : g_cam_main_view.camera;
  // params.k carries the field of view, so it can be passed straight back to gfx_persp_params.
  const float fov = aux ? g_cam_aux.view.params.k : g_cam_main_view.params.k;
  gfx_init_view(out, gfx_persp_params(fov, gfx_back_buffer_aspect().x, g_gfx_frame_params.near_near,
                                      g_gfx_frame_params.near_far));
  // This range ends at 0.125, where the main view's range in cam_reset_main_view begins, so
  // interface depths lie in front of the scene.
  out->depth_min = 0.0f;
  out->depth_max = 0.125f;
  out->slices = nullptr;
  out->lights = nullptr;
}

void cam_reset_main_view(bool reset) {
  ViewRecord& v = g_cam_main_view;
  // Read before params is rebuilt, so that a call without reset keeps the current field of view
  // and camera and renews only the aspect and the clip planes.
  float fov = v.params.k;
  if (reset) {
    mat34_identity(&v.camera);
    fov = kDefaultMainFov;
  }
  v.kind = GFX_VIEW_PERSP;
  v.params = gfx_persp_params(fov, back_buffer_aspect(), g_gfx_frame_params.main_near, g_gfx_frame_params.main_far);
  gfx_build_view(&v);
  // Without this a reset would look like a jump from the old pose to the identity.
  if (reset) gfx_copy_view_reference(&v);
  v.depth_min = 0.125f;
  v.depth_max = 0.9375f;
  v.slices = &g_gfx_frame.slices;
  v.lights = &g_gfx_frame.lights;
}

AuxCamera* gfx_get_camera_block() { return &g_cam_aux; }

// ---- Game camera ----

void cam_set_view_from_transform(const Mat34& rig, const Vec4& offset, const Mat34& transform, Mat34* out) {
  Mat34 moved, inv;
  mat34_translate_along_axes(&moved, rig, offset);
  mat34_inverse_rigid(&inv, moved);
  mat34_mul(transform, inv, out);
}

void cam_build_projection(const Vec4& angles, const Vec4& position, Mat34* out) {
  Vec4 s, c;
  vec4_sincos(&s, &c, angles);
  mat34_from_axes(s, c, out);
  // Translation sits in the w column of the three rows; position.w is not used.
  out->r[0].w = position.x;
  out->r[1].w = position.y;
  out->r[2].w = position.z;
}

void cam_init_main_camera() {
  cam_reset_camera_record(&g_cam_holder);
  g_cam_current_holder = &g_cam_holder;
  GameCamera& g = g_game_camera;
  g.cur.transform = identity();
  g.cur.offset = Vec4{0, 0, 0, 0};
  cam_build_projection(Vec4{0, 0, 2.7f, 0}, Vec4{-20.0f, 1.0f, 30.0f, 1.0f}, &g.cur.rig);
  rebuild_track_to_world(&g.cur);
  // Copied after the rebuild, so the first frame shows no movement.
  g.prev = g.cur;
  g.offset_speed = 0;
  g.fov = kCameraFov;
  g.tan_half_fov = std::tan(kCameraFov * 0.5f);
}

void cam_reset_game_camera() {
  g_game_camera = kGameCameraUnset;
  g_cam_current_holder = nullptr;
  // The main view too: its projection and its frame's slices and lights
  // were the game's.
  g_cam_main_view = ViewRecord{};
}

// One unit step of a critically damped spring along the line to the target; speed is signed,
// negative when approaching. At distance 12, speed 0 and the offset constants, h is 0.9200, the
// new distance 11.9606 and the new speed -0.0767.
void cam_spring_step_vec(float* out_speed, Vec4* out_position, const Vec4& position, float speed,
                         const Vec4& target, float rate, float decay) {
  // Taken before any output is written, because cam_update_main_camera passes the same vector as
  // position and out_position.
  const Vec4 d = {position.x - target.x, position.y - target.y, position.z - target.z, 0.0f};
  const float x = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  const float h = (x * rate + speed) * decay;
  const float x1 = decay * x + h;
  // Also catches a step that would overshoot, where x1 is negative, and a zero distance, which
  // would otherwise divide by zero below.
  if (x1 <= kSnap || x <= 0.0f) {
    *out_position = Vec4{target.x, target.y, target.z, position.w};
    *out_speed = 0.0f;
    return;
  }
  const float k = x1 / x;
  *out_position = Vec4{target.x + d.x * k, target.y + d.y * k, target.z + d.z * k, position.w};
  *out_speed = h - x1 * rate;
}

void cam_update_main_camera() {
  GameCamera& g = g_game_camera;
  // Saved before the offset moves, so prev holds the last frame's complete state.
  g.prev = g.cur;
  // Eases the offset towards zero by one step per call; elapsed time is not considered, so the
  // pace follows the call rate.
  cam_spring_step_vec(&g.offset_speed, &g.cur.offset, g.cur.offset, g.offset_speed, Vec4{0, 0, 0, 0}, kOffsetRate,
                      kOffsetDecay);
  rebuild_track_to_world(&g.cur);
  cam_set_controller(&g_cam_holder.camera, &g_cam_game_controller);
  cam_set_aux_view(identity(), kPlayAuxFov);
}

void cam_set_transform(const Mat34& transform, const Mat34* previous, bool cut) {
  GameCamera& g = g_game_camera;
  g.cur.transform = transform;
  rebuild_track_to_world(&g.cur);
  // A cut takes precedence over a given previous transform. With neither, prev keeps what
  // cam_update_main_camera saved.
  if (cut) {
    g.prev = g.cur;
  } else if (previous) {
    g.prev.transform = *previous;
    cam_set_view_from_transform(g.prev.rig, g.prev.offset, *previous, &g.prev.track_to_world);
  }
}

bool cam_track_is_world() {
  // Compares bytes, so a -0.0 or a rounding error counts as moved and merely takes the multiplying
  // path.
  return std::memcmp(&g_game_camera.cur.track_to_world, &kIdentityMat34, sizeof(Mat34)) == 0;
}

Mat34 cam_track_to_world(const Mat34& placement, bool previous) {
  const Mat34& t = previous ? g_game_camera.prev.track_to_world : g_game_camera.cur.track_to_world;
  // The unmoved track keeps every placement bit for bit.
  if (std::memcmp(&t, &kIdentityMat34, sizeof(Mat34)) == 0) return placement;
  Mat34 out;
  mat34_mul(t, placement, &out);
  return out;
}

Vec4 cam_track_point_to_world(const Vec4& point) {
  const Mat34& t = g_game_camera.cur.track_to_world;
  if (std::memcmp(&t, &kIdentityMat34, sizeof(Mat34)) == 0) return point;
  // w is forced to 1 so that the translation applies; the caller's own w is returned unchanged.
  const Vec4 p = mat34_transform_point(t, Vec4{point.x, point.y, point.z, 1.0f});
  return Vec4{p.x, p.y, p.z, point.w};
}

Mat34 cam_world_to_camera(const Mat34& world) {
  Mat34 from_camera, out;
  mat34_inverse_rigid(&from_camera, g_game_camera.cur.transform);
  mat34_mul(from_camera, world, &out);
  return out;
}

Mat34 cam_track_to_camera(const Mat34& placement) { return cam_world_to_camera(cam_track_to_world(placement)); }

Mat44 cam_track_view_projection(const Mat44& view_projection) {
  if (cam_track_is_world()) return view_projection;
  Mat44 out;
  // Multiplied on the right, so the result accepts points in track space directly: they go to the
  // world first, then through the projection.
  mat44_mul_mat34(view_projection, g_game_camera.cur.track_to_world, &out);
  return out;
}

// The opposite of cam_track_to_world, applied to a world-space camera.
Mat34 cam_camera_in_track(const Mat34& camera) {
  const Mat34& t = g_game_camera.cur.track_to_world;
  if (std::memcmp(&t, &kIdentityMat34, sizeof(Mat34)) == 0) return camera;
  Mat34 inverse, out;
  mat34_inverse_rigid(&inverse, t);
  mat34_mul(inverse, camera, &out);
  return out;
}

void cam_set_view_matrix(const Mat34& rig, bool cut) {
  GameCamera& g = g_game_camera;
  g.cur.rig = rig;
  rebuild_track_to_world(&g.cur);
  // Without a cut, prev keeps the old rig and the change counts as movement.
  if (cut) g.prev = g.cur;
}

void cam_set_view_offset(const Vec4& offset) {
  GameCamera& g = g_game_camera;
  g.cur.offset = offset;
  // The spring starts from rest, and later cam_update_main_camera calls ease the offset back to
  // zero. prev is left alone, so the jump shows as movement.
  g.offset_speed = 0;
  rebuild_track_to_world(&g.cur);
}

void cam_set_position(const Vec4& offset) {
  GameCamera& g = g_game_camera;
  g.cur.offset = offset;
  rebuild_track_to_world(&g.cur);
  // Unlike cam_set_view_offset, the previous state moves too, so the change reads as a cut.
  g.prev = g.cur;
  g.offset_speed = 0;
}
