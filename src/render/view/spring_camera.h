// The spring camera: a third-person controller that records the followed
// target's recent poses and glides after them on damped springs, turning to
// keep the target framed and answering an analogue orbit input. One fixed
// step per pose request. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/quat.h"
#include "core/math/vec4.h"
#include "render/view/camera_controller.h"

// A scalar follower. Mode 0 moves value towards target by at most rate,
// mode 1 by (target - value) x rate, mode 2 by at most rate x two factors
// of the caller; other modes leave it. Mode 3 asks for a rebuild.
struct Spring {
  float value;
  float rate;
  float target;
  float spare;
  uint32_t mode;
};

// One recorded pose of the target.
struct HistoryEntry {
  Quat orientation;
  Vec4 position;
  float yaw;
  float pitch;
  float distance;
};

constexpr uint32_t kSpringHistory = 128;
constexpr uint32_t kSpringTuningCount = 24;
// First flag byte (bits 0-2 are set after every request).
enum : uint8_t {
  CAM_SPRING_FOLLOW = 0x08,
  CAM_SPRING_HOLD_A = 0x10,
  CAM_SPRING_HOLD_B = 0x20,
  CAM_SPRING_LOCK = 0x40,
  CAM_SPRING_OVERFLOW = 0x80,
};
// Second flag byte: reset and snap are requests, cleared after each.
enum : uint8_t { CAM_SPRING_RESET = 0x02, CAM_SPRING_TURN_FREE = 0x04, CAM_SPRING_INPUT = 0x08, CAM_SPRING_SNAP = 0x10 };
// Third flag byte.
enum : uint8_t {
  CAM_SPRING_KEEP_IN_VIEW = 0x02,
  CAM_SPRING_FRAMING = 0x04,
  CAM_SPRING_FRAMING_FOLLOW = 0x08,
  CAM_SPRING_REALIGN = 0x10,
};

struct SpringCamera {
  CameraController base;
  float fov;
  float aspect;
  float scale;
  Mat34 pose;  // translation kept divided by scale
  uint8_t flags[3];
  float yaw_input;
  float pitch_input;
  Mat34 frame;  // orientation of the followed target; axis 1 is up
  Vec4 up_request;
  float up_speed;
  Vec4 keep_point;
  float keep_radius;
  float keep_margin;
  Spring distance;
  Spring height;
  Spring yaw;
  float yaw_total;  // accumulated turn
  float pitch;
  float pitch_target;
  float pitch_rate;
  uint32_t pitch_mode;
  float pitch_total;
  float radius;
  float radius_rcp;
  float smoothed_radius;
  float smoothed_radius_speed;
  int32_t hold_counter;
  Vec4 target;
  Vec4 prev_target;
  Vec4 target_start;
  Vec4 target_goal;
  float blend;
  float blend_step;
  Vec4 expected_motion;
  Vec4 unexpected_motion;
  float look_speed;
  float reference_yaw;  // yaw of the reference direction taken at reset
  Spring lift;
  float framing_value;
  float framing_speed;
  float framing_yaw;
  float framing_yaw_speed;
  int32_t framing_counter;
  HistoryEntry history[kSpringHistory];
  uint32_t history_start;
  uint32_t history_count;
  // Path cursor: a place inside the segment from history entry seg to seg + 1.
  HistoryEntry cursor;
  HistoryEntry seg_start;  // the cursor's segment begins here
  uint32_t seg;
  uint32_t sub_index;  // sub-step within the segment
  float sub_fraction;  // travelled part of that sub-step
  float lag;
  float lag_speed;
  Vec4 path_velocity;  // position change
  float path_velocity_yaw;
  float path_velocity_pitch;
  float path_velocity_distance;
  // Look and eye followers.
  Mat34 look_frame;
  Vec4 look_origin;
  float look_origin_speed;
  float look_ypd[3];
  float look_ypd_speed[3];
  Mat34 eye_frame;
  Vec4 eye_origin;
  float eye_origin_speed;
  float eye_ypd[3];
  float eye_ypd_speed[3];
  // Finishing offsets.
  float height_offset, height_speed;
  float side_offset, side_target, side_speed;
  float forward_offset, forward_target, forward_speed;
  Vec4 smooth_look;
  float smooth_look_speed;
  float look_blend, look_blend_target, look_blend_speed;
  // Analogue input.
  float yaw_input_rate, pitch_input_rate;
  float yaw_input_sq, pitch_input_sq;
  float yaw_input_speed, pitch_input_speed;
  float input_scale_x;
  float input_scale_y;
  float near_distance;
  float lift_height;
  uint8_t settled;
};

// Tuning defaults, aspect 16/9, scale 1, input scales (1, -1), settled 0.
void cam_spring_init(SpringCamera* cam);
// Takes the pose (translation divided by scale) and fov and clears the
// orbit state, the history and the per-request inputs.
void cam_spring_reset(SpringCamera* cam, const Mat34& pose, float fov);
// A new target to follow, reached over `steps` requests, and its heading.
void cam_spring_set_target(SpringCamera* cam, const Vec4& goal, float steps, float heading_yaw);
// One step; out transform = pose with its translation times scale.
void cam_spring_update(SpringCamera* cam, Mat34* out_transform, float* out_fov);

// Step 9: one pose of the target into the history (the oldest dropped at
// 128, with the overflow bit), then the history smoothed.
void cam_spring_record(SpringCamera* cam);
// Step 10: the path cursor moved along the history.
void cam_spring_follow_path(SpringCamera* cam);

// wrap(target - current) stepped critically damped; returns the new value.
float cam_angle_spring_step(float* out_velocity, float target, float velocity, float current, float rate,
                            float decay);
// Input velocity: with input, clamp(input + |velocity| with input's sign);
// without, towards 0 by decay.
float cam_input_step(float velocity, float input, float decay, float vmin, float vmax);
