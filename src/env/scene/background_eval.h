// The background scene's per-frame evaluation: its animation decoded at a
// scene time into node matrices, the camera posed from them and handed to
// the main camera, the lights, boxes and markers moved with their nodes,
// and single nodes evaluated at any time for the kind's zone objects.
// Temporaries come from the bump arena and are given back before each call
// returns. Main thread only.
#pragma once
#include <cstdint>

#include "env/scene/background.h"

constexpr double kSceneTimeUnset = -1e30;
// A time move above this (a seek, a rewind) rebuilds the previous pose one
// frame behind the new one instead of taking the old pose.
constexpr double kSceneJumpSeconds = 0.03666667;
constexpr double kSceneFrameSeconds = 0.01666667;
constexpr double kSceneStillTime = 1.0 / 65536.0;

// One node's channel record read against the decoded values: every field
// at its default, its constant or its decoded value.
struct SceneChannels {
  float scale[3];
  float rotation[3];     // radians
  float translation[3];
  float shear[3];        // xy, xz, yz
  Vec4 scale_pivot;
  Vec4 scale_pivot_translation;
  Vec4 axis;             // unit quaternion (x, y, z, w)
  Vec4 rotate_pivot;
  bool follows_path;
  float path_parameter;  // the proportion of the path's length
  // Filled from the node's motion path: the point on it in the parent's
  // frame (replaces the translation) and, for a node that turns along it,
  // the unit direction of travel.
  bool on_path;
  bool turns_on_path;
  Vec4 path_point;
  Vec4 path_direction;
  uint8_t rotation_order;
  uint16_t node;
};
// Reads the record at p (its bytes already checked by the load). A value
// index at or past value_count reads as the field's default.
SceneChannels env_read_scene_channels(const uint8_t* bytes, const float* values, uint32_t value_count);
// The rotation-axis quaternion of a stored (x, y, z): w from the unit
// length, 0 (and the whole normalised) when x, y, z already reach past it.
Vec4 env_scene_axis_quaternion(float x_value, float y_value, float z_value);
// The local matrix of the channels. Rotation order 0 builds Rz Ry Rx from
// the wrapped angles; other orders keep the rest matrix's rotation. A node
// on its path stands at the path point, turned to face along the path
// (z axis, y up) when it turns on it.
void env_scene_channel_matrix(const SceneChannels& channels, const Mat34& rest, Mat34* out);
// Places a path follower's channels on its motion path: the path point and
// direction from the path node's world matrix into the frame of the node's
// parent, both taken from `locals` (already animated). No path for the node
// leaves the channels as they are.
void env_scene_place_on_path(const BgScene& scene, const Mat34* locals, SceneChannels* channels);
// The animated local matrices of every channel record into `locals` (the
// other nodes keep theirs); path followers last, on the animated pose.
void env_scene_build_locals(const BgScene& scene, const float* values, uint32_t value_count, Mat34* locals);
// The scene camera from a set of world matrices.
void env_scene_pose_camera(const BgScene& scene, const Mat34* worlds, SceneCamera* camera);
// How many values the animation's track set decodes (0 without one).
uint32_t env_scene_value_count(const BgScene& scene);

// Scene time of a song time: song x T / L, 0 when L or T is 0 or either
// is not finite.
double env_scene_time_of_song(double song_seconds, float song_length, float animation_length);
// The keyframe track's sample position: L - (L / T) x scene time, never
// below 0; L itself when T is 0.
float env_scene_track_position(float song_length, float animation_length, double scene_time);

// Evaluates the scene at the time. force evaluates even when the time did
// not move; keep gives no motion between the previous and the new pose.
// shown is the background's fade weight (1 fully shown).
void env_scene_update(BgScene* scene, double time, bool force, bool keep, float shown = 1.0f);
// Light slot meters cleared, the visibility re-sought, evaluated with force
// and keep.
void env_scene_reset(BgScene* scene, double time);
// A keyframe track's sample as the scene camera takes it: the target
// (0, channel 3, channel 4) is the main view's offset, and the orbit round
// it (yaw, pitch, distance: channels 0-2) the matrix the camera is
// multiplied by.
Vec4 env_scene_track_view_offset(const TrackSample& sample);
Mat34 env_scene_track_matrix(const TrackSample& sample);
// Hands the scene camera to the main camera: with a keyframe track, the
// view offset and the camera times the track's matrix at the scene time
// (the previous camera at the previous time).
void env_scene_apply_camera(BgScene* scene, bool keep);
// One node's world matrix and the camera at any time, the scene untouched.
// Either output may be null.
void env_scene_eval_node(Mat34* node_pose, SceneCamera* camera, uint16_t node, const BgScene& scene, double time);
// Hands the lights of the current pose to the renderer: tint sets A and B
// and the sun orientation of the three views.
void env_scene_send_lights(const BgScene& scene);
// The sun colour the scene's lights give (colour x intensity of the last
// directional light that sets it; white without one), 0.4 in lane 3.
Vec4 env_scene_sun_colour(const BgScene& scene);
// Clears what the renderer holds of the scene and releases its emitters.
void env_scene_stop(BgScene* scene);
