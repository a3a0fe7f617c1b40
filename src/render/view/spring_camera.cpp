/*
 * Moves an orbiting camera after a target, one step per update, and serves it through a controller
 * table. An update moves the target, lets springs and input change the orbit, and appends the
 * result to a ring of history entries. A cursor then travels along that recorded path with a lag,
 * the look and eye followers take their goals from the cursor, and the pose is composed from the
 * eye. The ring, the segment position and the overflow flag are shared by the recording and the
 * path step, so these must run in that order. Requests last for one update, because they are put
 * back to their defaults at its end; cam_spring_init must come before the first reset.
 */
#include "render/view/spring_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math/scalar.h"
#include "core/math/rotation.h"
#include "core/anim/springs.h"
#include "render/view/cameras.h"

// Per-step rates of the spring camera's followers.
const float kSpringTuning[kSpringTuningCount] = {
    1.0f / 6.0f, 5.0f,        1.14f, 0.13333334f, 5.1283135f, 0.025f,       0.13333334f, 0.13333334f,
    0.8333334f,  0.5833334f,  1.0f,         0.5f,        0.13333334f, 0.4f,        0.25f,       1.0f / 12.0f,
    1.0f / 60.0f, 0.13333334f, 0.6666667f,  0.8333334f,  0.5833334f,  1.0f,        0.5f,        0.85f};

namespace {
// Used in two places: yaw input speeds below it are not applied, and cam_spring_record treats a
// denominator this close to zero as zero.
constexpr float kSpringSnap = 0.0009765625f;  // 2^-10
// The look point lies this far above the target along the frame's up axis. Orbit heights are
// counted from the target, so the radius and pitch formulas subtract it.
constexpr float kLookLift = 0.3f;
constexpr float kTurnLimit = 2.0943952f;  // 120 degrees: a larger turn of the target resets the orbit
// Both the gain of the yaw input and the amount by which the yaw speed falls per step after
// release.
constexpr float kYawAccel = 0.013962636f;  // 0.8 degrees per step
constexpr float kYawMax = 0.08726647f;     // 5 degrees per step
constexpr float kPitchAccel = 0.003490659f;
constexpr float kPitchMax = 0.03926991f;
constexpr float kPitchMin = -0.87266463f;  // -50 degrees
constexpr float kPitchTop = 1.3089969f;    // 75 degrees
// 85.5 degrees. This limit and the next stay short of 90 degrees, where the cosine in orbit_offset
// would vanish and yaw would lose its effect.
constexpr float kRecordPitchLimit = 1.4922565f;
constexpr float kEyePitchLimit = 1.5207964f;
// Sub-steps of one history segment; a tiny orbit radius would ask for
// endlessly many.
constexpr uint32_t kMaxSubSteps = 64;
// Floor for the radius wherever it is a divisor.
constexpr float kMinRadius = 0.0009765625f;

// Result in [-pi, pi). fmod keeps the sign of its argument, hence the added turn: -4 becomes
// -0.858, then 5.425, and ends as 2.283. An input of 3.5 gives -2.783.
float wrap(float alpha) {
  alpha = std::fmod(alpha + kMathPi, 2.0f * kMathPi);
  if (alpha < 0) alpha += 2.0f * kMathPi;
  return alpha - kMathPi;
}
float clampf(float value, float lo, float hi) { return std::min(std::max(value, lo), hi); }
Vec4 mul(const Vec4& vec, float scale) { return Vec4{vec.x * scale, vec.y * scale, vec.z * scale, vec.w * scale}; }
float len3(const Vec4& vec) { return std::sqrt(vec4_dot3(vec, vec)); }
// Reads a column of the row-stored matrix, that is, one basis vector of the frame; w = 0 marks it
// as a direction.
Vec4 axis(const Mat34& matrix, int second_index) {
  const float* r0 = &matrix.r[0].x;
  const float* r1 = &matrix.r[1].x;
  const float* r2 = &matrix.r[2].x;
  return Vec4{r0[second_index], r1[second_index], r2[second_index], 0.0f};
}
void set_axis(Mat34* matrix, int second_index, const Vec4& vec) {
  (&matrix->r[0].x)[second_index] = vec.x;
  (&matrix->r[1].x)[second_index] = vec.y;
  (&matrix->r[2].x)[second_index] = vec.z;
}
Vec4 translation(const Mat34& matrix) { return Vec4{matrix.r[0].w, matrix.r[1].w, matrix.r[2].w, 1.0f}; }
void set_translation(Mat34* matrix, const Vec4& translation) {
  matrix->r[0].w = translation.x;
  matrix->r[1].w = translation.y;
  matrix->r[2].w = translation.z;
}

// The point at yaw a, pitch b and distance c from a frame's origin.
Vec4 orbit_offset(const Mat34& frame, float first, float second, float coefficient) {
  // Yaw 0 lies along the frame's x axis and a quarter turn along z. A positive pitch puts the
  // point below the origin, so an eye above its look point has a negative pitch.
  const Vec4 local = {coefficient * std::cos(second) * std::cos(first), -coefficient * std::sin(second), coefficient * std::cos(second) * std::sin(first), 0.0f};
  return mat34_rotate_vector(frame, local);
}

void spring_step(Spring* spring, float first, float second, bool angle) {
  // Mode 0 moves by at most rate, mode 1 by the fraction rate of the gap, mode 2 by at most rate
  // times both factors, and other modes hold the value. In mode 2 with rate 1, a speed of 0.1 and
  // a factor of 0.5, the step is at most 0.05. Angles take the short way round, but the stored
  // value is not wrapped here.
  float d = spring->target - spring->value;
  if (angle) d = wrap(d);
  switch (spring->mode) {
    case 0: d = clampf(d, -spring->rate, spring->rate); break;
    case 1: d *= spring->rate; break;
    case 2: d = clampf(d, -spring->rate * first * second, spring->rate * first * second); break;
    default: d = 0.0f; break;
  }
  spring->value += d;
}

void damp(float* value, float* velocity, float target, float rate, float decay) {
  // Exact critically damped motion over one unit of time; decay must be e^-rate or value and
  // velocity no longer agree. From value 1 at rest toward 0 with rate 0.25 (decay 0.7788), h is
  // 0.1947, the value becomes 0.9735 and the velocity -0.0487.
  const float f = *value - target;
  const float h = (f * rate + *velocity) * decay;
  const float x = decay * f + h;
  *velocity = h - rate * x;
  *value = target + x;
}

Vec4 look_point(const SpringCamera& camera) { return vec4_plus(camera.target, mul(axis(camera.frame, 1), kLookLift)); }

const HistoryEntry& entry(const SpringCamera& camera, uint32_t index) {
  // Index 0 is the oldest entry and the modulo carries it round the ring. The index is not
  // checked, so callers keep it below history_count.
  return camera.history[(camera.history_start + index) % kSpringHistory];
}
HistoryEntry& entry_mut(SpringCamera& camera, uint32_t index) { return camera.history[(camera.history_start + index) % kSpringHistory]; }

Vec4 eye_point(const HistoryEntry& entry) {
  // Rebuilds the eye an entry stands for. Path lengths are measured between these points, so a
  // change of yaw or distance counts as travel even if the position stands still.
  Mat34 m;
  quat_to_mat34(&m, entry.orientation);
  return vec4_plus(entry.position, orbit_offset(m, entry.yaw, entry.pitch, entry.distance));
}

HistoryEntry lerp_entry(const HistoryEntry& first, const HistoryEntry& second, float amount) {
  HistoryEntry o;
  quat_slerp(&o.orientation, first.orientation, second.orientation, amount);
  // Restores unit length after the interpolation; a zero quaternion is left alone rather than
  // divided by zero.
  const float n = std::sqrt(vec4_dot3(o.orientation, o.orientation) + o.orientation.w * o.orientation.w);
  if (n > 0.0f) o.orientation = mul(o.orientation, 1.0f / n);
  o.position = vec4_plus(first.position, mul(vec4_minus(second.position, first.position), amount));
  // Interpolates along the shorter arc: from 3.0 to -3.0 the gap is 0.283, not -6, so a quarter of
  // the way is 3.071.
  o.yaw = wrap(first.yaw + wrap(second.yaw - first.yaw) * amount);
  o.pitch = first.pitch + (second.pitch - first.pitch) * amount;
  o.distance = first.distance + (second.distance - first.distance) * amount;
  return o;
}

// Sub-steps of the segment from a to b for the current orbit radius.
uint32_t sub_steps(const SpringCamera& camera, const HistoryEntry& first, const HistoryEntry& second) {
  // The density is about 20.5 / radius. At radius 5 that is 4.1 per unit, so a segment of length 1
  // gets trunc(4.1) + 1 = 5 sub-steps. The result lies between 1 and kMaxSubSteps, with the cap
  // tested before the cast to an integer.
  const float r = std::max(camera.radius, kMinRadius);
  const float density = 1.0f / ((0.25f / kSpringTuning[4]) * r);
  const float n = std::trunc(len3(vec4_minus(eye_point(second), eye_point(first))) * density) + 1.0f;
  return n >= float(kMaxSubSteps) ? kMaxSubSteps : uint32_t(n);
}

// ---- The steps ----

void rebuild(SpringCamera* camera) {
  // Starts the orbit afresh from the pose as it stands: yaw is read back from the eye's direction
  // with the same axes orbit_offset uses. Emptying the history and the lag drops the old path, so
  // the next update records its first entry anew.
  const Vec4 eye = translation(camera->pose);
  const Vec4 g = vec4_minus(eye, look_point(*camera));
  camera->yaw.value = std::atan2(vec4_dot3(g, axis(camera->frame, 2)), vec4_dot3(g, axis(camera->frame, 0)));
  // Mode 3 is what makes retarget rebuild, so it is turned back into a stepping mode here.
  if (camera->yaw.mode == 3) camera->yaw.mode = 2;
  const float h = camera->height.value - kLookLift;
  camera->radius = std::sqrt(camera->distance.value * camera->distance.value + h * h);
  camera->radius_rcp = camera->radius > 0.0f ? 1.0f / camera->radius : 0.0f;
  camera->smoothed_radius = camera->radius;
  camera->smoothed_radius_speed = 0.0f;
  camera->history_start = camera->history_count = 0;
  camera->lag = camera->lag_speed = 0.0f;
  camera->seg = 0;
  camera->sub_index = 0;
  camera->sub_fraction = 0.0f;
}

void retarget(SpringCamera* camera) {
  const Vec4 up = axis(camera->frame, 1);
  Vec4 turned = up;
  vec3_spring_toward(&camera->up_speed, &turned, up, camera->up_speed, camera->up_request, axis(camera->frame, 0), kSpringTuning[0],
                     std::exp(-kSpringTuning[0]));
  // Rebuilds the frame at right angles around the turned up axis. If up has become parallel to the
  // old z axis, the cross product has no direction and the old frame stays in use.
  Vec4 x = vec4_cross3(turned, axis(camera->frame, 2));
  if (vec3_normalize_checked(&x, x)) {
    set_axis(&camera->frame, 0, x);
    set_axis(&camera->frame, 1, turned);
    set_axis(&camera->frame, 2, vec4_cross3(x, turned));
  }
  bool reset = camera->flags[1] & CAM_SPRING_RESET;
  if (camera->flags[0] & CAM_SPRING_FOLLOW) {
    // A heading change below 120 degrees keeps the orbit and sets the realign bit; a larger one
    // makes the reference yaw the target and forces a rebuild.
    const float d = wrap(camera->reference_yaw - camera->yaw.value);
    if (std::fabs(d) < kTurnLimit) {
      camera->flags[2] |= CAM_SPRING_REALIGN;
    } else {
      camera->yaw.target = camera->reference_yaw;
      reset = true;
    }
  }
  if (reset || camera->distance.mode == 3 || camera->height.mode == 3 || camera->yaw.mode == 3) {
    rebuild(camera);
    camera->flags[1] &= uint8_t(~CAM_SPRING_RESET);
  }
}

void follow_target(SpringCamera* camera) {
  camera->prev_target = camera->target;
  // With a step of 0.25 the goal is reached on the fourth update. The last step assigns the goal
  // itself, so no rounding error remains.
  camera->blend += camera->blend_step;
  if (camera->blend >= 1.0f) {
    camera->blend = 1.0f;
    camera->target = camera->target_goal;
  } else {
    camera->target = vec4_plus(camera->target_start, mul(vec4_minus(camera->target_goal, camera->target_start), camera->blend));
  }
  const Vec4 motion = vec4_minus(camera->target, camera->prev_target);
  // What is left after the announced motion is the target's own movement. Its part along up is
  // removed, so look_speed measures movement across the ground plane only.
  camera->unexpected_motion = vec4_minus(motion, camera->expected_motion);
  const Vec4 up = axis(camera->frame, 1);
  const Vec4 flat = vec4_minus(camera->unexpected_motion, mul(up, vec4_dot3(camera->unexpected_motion, up)));
  camera->look_speed = len3(flat);
  // An announced vertical move shifts the recorded path along with the target, so it does not have
  // to be travelled as lag.
  if (camera->expected_motion.y != 0.0f)
    for (uint32_t i = 0; i < camera->history_count; i++) entry_mut(*camera, i).position.y += camera->expected_motion.y;
}

void orbit_springs(SpringCamera* camera) {
  // clear_requests leaves these springs in mode 2, where the step limit is proportional to
  // look_speed: without a request for another mode, they return to rest only while the target
  // moves.
  spring_step(&camera->distance, camera->look_speed, 1.0f, false);
  spring_step(&camera->height, camera->look_speed, 1.0f, false);
  const float before = camera->yaw.value;
  spring_step(&camera->yaw, camera->look_speed, 1.0f, true);
  camera->yaw_total = wrap(camera->yaw_total + wrap(camera->yaw.value - before));
  const float pitch_before = camera->pitch;
  // Mode 0 closes the gap at a fixed rate and mode 1 by a fraction. Other modes leave the pitch
  // where input put it, which is the state clear_requests restores.
  if (camera->pitch_mode == 0)
    camera->pitch += clampf(camera->pitch_target - camera->pitch, -camera->pitch_rate, camera->pitch_rate);
  else if (camera->pitch_mode == 1)
    camera->pitch += (camera->pitch_target - camera->pitch) * camera->pitch_rate;
  camera->pitch_total += camera->pitch - pitch_before;
  spring_step(&camera->lift, camera->look_speed, 0.5f, false);
  const float h = camera->height.value - kLookLift;
  camera->radius = std::sqrt(camera->distance.value * camera->distance.value + h * h);
  camera->radius_rcp = camera->radius > 0.0f ? 1.0f / camera->radius : 0.0f;
  // A radius at or below the smoothed one leaves the smoothed value unchanged and starts a count
  // of 30. Growth begins only on the 30th step in a row with a larger radius, so a brief widening
  // has no effect. The speed is kept from going negative.
  if (camera->radius <= camera->smoothed_radius) {
    camera->hold_counter = 30;
    camera->smoothed_radius_speed = 0.0f;
  } else if (--camera->hold_counter <= 0) {
    damp(&camera->smoothed_radius, &camera->smoothed_radius_speed, camera->radius, kSpringTuning[5], 0.9753099f);
    camera->smoothed_radius_speed = std::max(camera->smoothed_radius_speed, 0.0f);
  }
  const uint8_t f3 = camera->flags[2];
  if ((f3 & CAM_SPRING_FRAMING) && (f3 & CAM_SPRING_FRAMING_FOLLOW)) {
    // The framing yaw may differ from the orbit yaw by at most 10 degrees (0.1745 rad).
    camera->framing_yaw = camera->yaw.value + clampf(wrap(camera->framing_yaw - camera->yaw.value), -0.17453292f, 0.17453292f);
    camera->yaw.value = cam_angle_spring_step(&camera->framing_yaw_speed, camera->framing_yaw, camera->framing_yaw_speed, camera->yaw.value,
                                         kSpringTuning[6], 0.87517333f);
  } else {
    // Keeps both yaws equal while framing is inactive, so switching it on starts without a
    // difference.
    camera->framing_yaw = camera->yaw.value;
    if (f3 & CAM_SPRING_FRAMING) camera->framing_yaw_speed = 0.0f;
  }
}

void input_rates(SpringCamera* camera) {
  camera->yaw_input_rate = camera->yaw_input * camera->input_scale_x * kYawAccel;
  // The squares scale the speed limits further on: half input allows a quarter of the top speed,
  // which makes small movements finer.
  camera->yaw_input_sq = camera->yaw_input * camera->yaw_input;
  camera->pitch_input_rate = 0.0f;
  camera->pitch_input_sq = camera->pitch_input * camera->pitch_input;
  if (camera->flags[1] & CAM_SPRING_INPUT) camera->pitch_input_rate = camera->pitch_input * camera->input_scale_y * kPitchAccel;
}

// Framing: the hold bits drop while the target moves unexpectedly.
void frame_target(SpringCamera* camera) {
  if (camera->look_speed > 0.01f) camera->flags[0] &= uint8_t(~(CAM_SPRING_HOLD_A | CAM_SPRING_HOLD_B));
}

// Only a keep-in-view request turns the camera here; none is made yet.
void keep_in_view(SpringCamera* camera) {
  if (!(camera->flags[2] & CAM_SPRING_KEEP_IN_VIEW)) camera->flags[0] &= uint8_t(~CAM_SPRING_HOLD_B);
}

void pitch_input(SpringCamera* camera) {
  const float lim = kPitchMax * camera->pitch_input_sq;
  // The limits apply only while there is input. After release the limit is 0, yet cam_input_step
  // lets the speed run down instead of cutting it off.
  camera->pitch_input_speed = cam_input_step(camera->pitch_input_speed, camera->pitch_input_rate, kPitchAccel, -lim, lim);
  const float next = camera->pitch + camera->pitch_input_speed;
  // A step that would leave the range is dropped whole, not shortened: at pitch 1.30 with speed
  // 0.02 the pitch stays 1.30, since 1.32 lies above kPitchTop, and the speed restarts from 0.
  if (next < kPitchMin || next > kPitchTop) {
    camera->pitch_input_speed = 0.0f;
    return;
  }
  camera->pitch = next;
  camera->pitch_total += camera->pitch_input_speed;
}

void yaw_input(SpringCamera* camera) {
  const float lim = kYawMax * camera->yaw_input_sq;
  // Full input at scale 1 adds 0.8 degrees per step, so from rest the speed reaches 4.8 degrees
  // after six steps and the 5 degree limit on the seventh.
  camera->yaw_input_speed = cam_input_step(camera->yaw_input_speed, camera->yaw_input_rate, kYawAccel, -lim, lim);
  if (std::fabs(camera->yaw_input_speed) < kSpringSnap) return;
  camera->yaw.value = wrap(camera->yaw.value + camera->yaw_input_speed);
  // The framing yaw turns by the same amount, so that framing does not pull the player's input
  // back.
  camera->framing_yaw = wrap(camera->framing_yaw + camera->yaw_input_speed);
  camera->yaw_total = wrap(camera->yaw_total + camera->yaw_input_speed);
}

}  // namespace

void cam_spring_record(SpringCamera* cam) {
  const float r = std::max(cam->radius, kMinRadius);
  // b goes from 0 when the smoothed radius equals the full one to 1 when it is down at the near
  // distance. With radius 5, near distance 1.2 and smoothed radius 3.1, u is 0.62, v is 0.24 and b
  // is 0.5; a lift of 0.4 and lift_height 0.7 then raise the position by 0.15.
  const float u = cam->smoothed_radius / r;
  const float v = cam->near_distance / r;
  // At r equal to the near distance the shrink term has no denominator.
  const float den = 1.0f - v;
  const float b = std::fabs(den) < kSpringSnap ? 1.0f : 1.0f - std::max(0.0f, (u - v) / den);
  HistoryEntry e;
  quat_from_mat34(&e.orientation, cam->frame);
  cam->yaw.value = wrap(cam->yaw.value);
  e.yaw = cam->yaw.value;
  // The orbit's elevation is subtracted because negative pitch points up. At height 1.14 and
  // distance 5 it is atan2(0.84, 5), about 0.166; the common factor u does not change the angle
  // while it is positive.
  e.pitch = clampf(cam->pitch - std::atan2(u * (cam->height.value - kLookLift), u * cam->distance.value),
                   -kRecordPitchLimit, kRecordPitchLimit);
  e.distance = cam->smoothed_radius;
  e.position = vec4_plus(look_point(*cam), mul(axis(cam->frame, 1), (cam->lift_height - cam->lift.value) * b));
  // A full ring gives up its oldest entry. The overflow bit tells cam_spring_follow_path to
  // restart its segment from the cursor, and seg moves down with the indices.
  if (cam->history_count == kSpringHistory) {
    cam->history_start = (cam->history_start + 1) % kSpringHistory;
    cam->history_count--;
    cam->flags[0] |= CAM_SPRING_OVERFLOW;
    if (cam->seg > 0) cam->seg--;
  }
  entry_mut(*cam, cam->history_count++) = e;
  // Smoothing changes entries from 2 up to the one before the newest, so it needs at least four.
  // Entry 1 stays fixed because it ends the segment the cursor is travelling on.
  if (cam->history_count <= 3) return;
  for (int pass = 0; pass < 3; pass++) {
    HistoryEntry prev = entry(*cam, 1);
    for (uint32_t i = 2; i + 1 < cam->history_count; i++) {
      HistoryEntry& cur = entry_mut(*cam, i);
      // The value from before this change serves as the left neighbour of the next entry, so each
      // pass weighs unsmoothed values 1/4, 1/2, 1/4 and does not smear along the path.
      const HistoryEntry before = cur;
      const HistoryEntry& next = entry(*cam, i + 1);
      cur.position = vec4_plus(mul(cur.position, 0.5f), mul(vec4_plus(prev.position, next.position), 0.25f));
      cur.pitch = cur.pitch * 0.5f + (prev.pitch + next.pitch) * 0.25f;
      cur.distance = cur.distance * 0.5f + (prev.distance + next.distance) * 0.25f;
      cur.yaw = wrap(cur.yaw + (wrap(prev.yaw - cur.yaw) + wrap(next.yaw - cur.yaw)) * 0.25f);
      prev = before;
    }
  }
}

void cam_spring_follow_path(SpringCamera* cam) {
  const HistoryEntry before = cam->cursor;
  // A path needs two entries. With one, the cursor sits on it; with none, it stays where it is.
  // Either way no velocity or segment position is left over.
  if (cam->history_count < 2) {
    if (cam->history_count) cam->cursor = cam->seg_start = entry(*cam, 0);
    cam->path_velocity = Vec4{0, 0, 0, 0};
    cam->path_velocity_yaw = cam->path_velocity_pitch = cam->path_velocity_distance = 0.0f;
    cam->seg = 0;
    cam->sub_index = 0;
    cam->sub_fraction = 0.0f;
    cam->flags[0] &= uint8_t(~CAM_SPRING_OVERFLOW);
    return;
  }
  // The segment runs from seg_start to entry seg + 1.
  if (cam->flags[0] & CAM_SPRING_OVERFLOW) {
    // The old start may have left the ring, so the new segment begins at the cursor itself and the
    // camera does not jump.
    cam->seg_start = cam->cursor;
    cam->seg = 0;
    cam->sub_index = 0;
    cam->sub_fraction = 0.0f;
    cam->lag = cam->lag_speed = 0.0f;
    cam->flags[0] &= uint8_t(~CAM_SPRING_OVERFLOW);
  }
  // Keeps entry seg + 1 inside the history for the loops that follow.
  if (cam->seg + 1 >= cam->history_count) {
    cam->seg = cam->history_count - 2;
    cam->seg_start = entry(*cam, cam->seg);
    cam->sub_index = 0;
    cam->sub_fraction = 0.0f;
  }
  const HistoryEntry seg_start = cam->seg_start;
  // The remaining path length.
  auto sub_length = [&](const HistoryEntry& first, const HistoryEntry& second, uint32_t count, uint32_t third_index) {
    // The straight distance between the eyes at both ends of one sub-step; sub-step 1 of 4 runs
    // from 0.25 to 0.5 of the segment.
    const float t0 = float(third_index) / float(count), t1 = float(third_index + 1) / float(count);
    return len3(vec4_minus(eye_point(lerp_entry(first, second, t1)), eye_point(lerp_entry(first, second, t0))));
  };
  float remaining = 0.0f;
  {
    HistoryEntry a = seg_start;
    for (uint32_t s = cam->seg; s + 1 < cam->history_count; s++) {
      const HistoryEntry& b = entry(*cam, s + 1);
      const uint32_t n = sub_steps(*cam, a, b);
      // The first segment starts at the cursor's own sub-step, which counts only for the part not
      // yet travelled; later segments count in full.
      for (uint32_t k = (s == cam->seg ? cam->sub_index : 0); k < n; k++) {
        const float len = sub_length(a, b, n, k);
        remaining += (s == cam->seg && k == cam->sub_index) ? len * (1.0f - cam->sub_fraction) : len;
      }
      a = b;
    }
  }
  const float L = remaining;
  const Vec4 k4 = g_spring_step;
  // The four coefficients act as a 2 x 2 matrix on path length and lag speed, giving the distance
  // to stay behind and its new speed. A negative lag would put the cursor past the newest entry,
  // so it is cut to 0 together with the speed.
  const float lag = k4.x * L + k4.y * cam->lag_speed;
  float lag_speed = k4.z * L + k4.w * cam->lag_speed;
  float lag_now = lag;
  if (lag_now < 0.0f) {
    lag_now = 0.0f;
    lag_speed = 0.0f;
  }
  cam->lag = lag_now;
  cam->lag_speed = lag_speed;
  // The excess over the lag is travelled, plus 1 percent for each unit of path, but no more than
  // the path itself: length 10 with lag 8 gives 2 * 1.1 = 2.2. The floor of 0.01 in the next line
  // keeps the cursor creeping until it reaches the newest entry.
  float travel = L <= 0.0f ? L - lag_now : std::min(L, (L - lag_now) * (1.0f + 0.01f * L));
  travel = std::max(travel, 0.01f);
  // Advance along the sub-steps.
  HistoryEntry a = seg_start;
  for (;;) {
    const HistoryEntry& b = entry(*cam, cam->seg + 1);
    const uint32_t n = sub_steps(*cam, a, b);
    // The count depends on the current radius and may have shrunk since the index was stored.
    if (cam->sub_index >= n) cam->sub_index = n - 1;
    const float len = sub_length(a, b, n, cam->sub_index);
    const float left = len * (1.0f - cam->sub_fraction);
    // A sub-step of almost no length is skipped, so the division by len below it is never reached
    // with a value near zero.
    if (len < 0.0001f || travel >= left) {
      travel -= std::max(left, 0.0f);
      cam->sub_fraction = 0.0f;
      if (++cam->sub_index < n) continue;
      cam->sub_index = 0;
      a = b;
      cam->seg++;
      cam->seg_start = b;
      if (cam->seg + 1 >= cam->history_count) {  // stopped at the newest entry
        cam->cursor = b;
        break;
      }
      continue;
    }
    cam->sub_fraction += travel / len;
    // In sub-step 1 of 4 with half of it travelled, the amount is 1.5 / 4 = 0.375 of the segment.
    cam->cursor = lerp_entry(a, b, (float(cam->sub_index) + cam->sub_fraction) / float(n));
    break;
  }
  // The entries before the cursor's segment leave the history.
  if (cam->seg > 0) {
    // The entry at seg stays as the new entry 0, so indices start again at the current segment.
    cam->history_start = (cam->history_start + cam->seg) % kSpringHistory;
    cam->history_count -= cam->seg;
    cam->seg = 0;
  }
  // The cursor has caught up with the newest entry. The bit makes the next call begin its segment
  // at the cursor.
  if (cam->history_count < 2) cam->flags[0] |= CAM_SPRING_OVERFLOW;
  cam->path_velocity = vec4_minus(cam->cursor.position, before.position);
  cam->path_velocity_yaw = cam->cursor.yaw - before.yaw;
  cam->path_velocity_pitch = cam->cursor.pitch - before.pitch;
  cam->path_velocity_distance = cam->cursor.distance - before.distance;
}

namespace {

// The look (entries 9-12 of the tuning) and the eye (20-23) follow the cursor.
void smooth_follower(SpringCamera* camera, Mat34* frame, Vec4* origin, float* origin_speed, float ypd[3], float speed[3],
                     const float* rates) {
  quat_to_mat34(frame, camera->cursor.orientation);
  const float target[3] = {camera->cursor.yaw, camera->cursor.pitch, camera->cursor.distance};
  // Snapping puts the follower on the cursor and clears its speeds, so no old motion carries on
  // afterwards.
  if (camera->flags[1] & CAM_SPRING_SNAP) {
    *origin = camera->cursor.position;
    *origin_speed = 0.0f;
    for (int i = 0; i < 3; i++) {
      ypd[i] = target[i];
      speed[i] = 0.0f;
    }
    return;
  }
  cam_spring_step_vec(origin_speed, origin, *origin, *origin_speed, camera->cursor.position, rates[0],
                      std::exp(-rates[0]));
  ypd[0] = cam_angle_spring_step(&speed[0], target[0], speed[0], ypd[0], rates[1], std::exp(-rates[1]));
  // Rates are ordered origin, yaw, pitch, distance, hence the i + 1. Pitch and distance need no
  // wrapping.
  for (int i = 1; i < 3; i++) damp(&ypd[i], &speed[i], target[i], rates[i + 1], std::exp(-rates[i + 1]));
}

void compose(SpringCamera* camera) {
  // The limit is applied to the stored value, so the follower continues from the limited pitch on
  // the next update.
  camera->eye_ypd[1] = clampf(camera->eye_ypd[1], -kEyePitchLimit, kEyePitchLimit);
  set_translation(&camera->pose, vec4_plus(camera->eye_origin, orbit_offset(camera->eye_frame, camera->eye_ypd[0], camera->eye_ypd[1], camera->eye_ypd[2])));
}

void finish(SpringCamera* camera) {
  damp(&camera->height_offset, &camera->height_speed, camera->lift.value, 0.25f, 0.7788008f);
  // The side offset returns to the middle at rate 1/60 but moves out at 1/12, five times as fast.
  // The last arguments are the matching e^-rate values and must change with the rates.
  if (camera->side_target == 0.0f)
    damp(&camera->side_offset, &camera->side_speed, camera->side_target, 1.0f / 60.0f, 0.98347145f);
  else
    damp(&camera->side_offset, &camera->side_speed, camera->side_target, 1.0f / 12.0f, 0.9200444f);
  damp(&camera->forward_offset, &camera->forward_speed, camera->forward_target, 1.0f / 12.0f, 0.9200444f);
  const Vec4 at = translation(camera->pose);
  const Vec4 e = vec4_minus(camera->eye_origin, at);
  const float up = vec4_dot3(e, axis(camera->frame, 1)) + camera->height_offset - kLookLift;
  const Vec4 el = {vec4_dot3(e, axis(camera->frame, 0)), up, vec4_dot3(e, axis(camera->frame, 2)), 0.0f};
  const float elen = len3(el);
  // Looking down gives a negative el.y and so a positive pitch. An eye nearly at its origin has no
  // usable direction and gets pitch 0; the clamp keeps rounding from leaving the range of asin.
  const float pitch = elen <= 0.001f ? 0.0f : -std::asin(clampf(el.y / elen, -1.0f, 1.0f));
  cam_spring_step_vec(&camera->smooth_look_speed, &camera->smooth_look, camera->smooth_look, camera->smooth_look_speed, look_point(*camera),
                      0.6666667f, 0.5134171f);
  damp(&camera->look_blend, &camera->look_blend_speed, camera->look_blend_target, 0.13333334f, 0.87517333f);
  // A blend of 0 looks at the smoothed look point, a blend of 1 at the eye's orbit centre.
  Vec4 look = vec4_plus(camera->smooth_look, mul(vec4_minus(camera->eye_origin, camera->smooth_look), camera->look_blend));
  // At this point the pose has its new translation but still the previous update's axes; they are
  // replaced at the end of this function.
  look = vec4_plus(look, mul(axis(camera->pose, 0), camera->side_offset * 0.25f));
  look = vec4_plus(look, mul(axis(camera->pose, 2), camera->forward_offset * 0.25f));
  const Vec4 g = vec4_minus(look, at);
  // The yaw that turns the view's forward axis towards the look target.
  const float yaw = std::atan2(vec4_dot3(g, axis(camera->frame, 0)), vec4_dot3(g, axis(camera->frame, 2)));
  Mat34 yp;
  mat34_from_yaw_pitch_sc(&yp, Vec4{std::sin(pitch), std::sin(yaw), 0, 0}, Vec4{std::cos(pitch), std::cos(yaw), 1, 1});
  const Vec4 dir = mat34_rotate_vector(camera->frame, axis(yp, 2));
  Mat34 rot;
  // Only the forward direction is taken from the yaw and pitch matrix. Building the rotation again
  // with the frame's up keeps the view free of roll.
  mat34_from_direction_up(dir, axis(camera->frame, 1), &rot);
  for (int j = 0; j < 3; j++) set_axis(&camera->pose, j, axis(rot, j));
}

void clear_requests(SpringCamera* camera) {
  camera->yaw_input = camera->pitch_input = 0.0f;
  camera->expected_motion = Vec4{0, 0, 0, 0};
  camera->up_request = Vec4{0, 1, 0, 0};
  camera->flags[0] = uint8_t((camera->flags[0] & ~CAM_SPRING_FOLLOW) | 0x07 | (camera->settled ? CAM_SPRING_FOLLOW : 0));
  camera->flags[1] = uint8_t((camera->flags[1] | 0x0c) & ~0x12);
  const uint8_t bit2 = camera->flags[2] & 0x04;
  // Bit 0x04 moves on to 0x08 and the rest of 0x1e is cleared, so it survives one call in its new
  // place and is gone after the next unless set again.
  camera->flags[2] = uint8_t((camera->flags[2] & ~0x1e) | (bit2 << 1));
  // The springs follow their rests at rate 1, limited by the caller's factors.
  for (Spring* s : {&camera->distance, &camera->height, &camera->yaw, &camera->lift}) {
    s->rate = 1.0f;
    s->mode = 2;
  }
  camera->distance.target = kSpringTuning[1];
  camera->height.target = 1.14f;
  // The yaw rests where it is, so without a request the orbit does not turn back.
  camera->yaw.target = camera->yaw.value;
  camera->lift.target = 0.4f;
  camera->pitch_target = 0.0f;
  camera->pitch_mode = 2;
  camera->side_target = camera->forward_target = 0.0f;
  camera->look_blend_target = 0.0f;
  camera->near_distance = 1.2f;
  camera->lift_height = 0.7f;
}

// ---- Controller table ----

void spring_destroy(CameraController* self, uint32_t) {
  // Puts back the base operations and unlinks the owner; the memory is not released here.
  self->ops = &kCameraControllerBase;
  self->owner = nullptr;
}
void spring_attach(CameraController* self, CameraRecord* camera, float fov) {
  // The cast relies on the controller being the first member of SpringCamera. Attaching restarts
  // all motion from the record's current transform.
  cam_spring_reset(reinterpret_cast<SpringCamera*>(self), camera->transform, fov);
}
void spring_detach(CameraController*) {}
void spring_detach_again(CameraController* self) { self->ops->detach(self); }
void spring_attach_again(CameraController* self, CameraRecord* camera, float fov) {
  self->ops->attach(self, camera, fov);
}
void spring_get_pose(CameraController* self, Mat34* transform, float* fov, uint8_t*, Mat34*) {
  // Fetching the pose advances the simulation by one step, so it must be called once per frame.
  // The last two outputs are left unwritten.
  cam_spring_update(reinterpret_cast<SpringCamera*>(self), transform, fov);
}

}  // namespace

// The spring camera's controller table.
const CameraControllerOps kSpringCameraOps = {spring_destroy,      spring_attach,       spring_detach,
                                              spring_detach_again, spring_attach_again, spring_get_pose};

float cam_angle_spring_step(float* out_velocity, float target, float velocity, float current, float rate,
                            float decay) {
  const float f = wrap(target - current);
  const float h = (f * rate + velocity) * decay;
  *out_velocity = h - rate * (h + f * decay);
  return wrap(current + h + f * decay);
}

float cam_input_step(float velocity, float input, float decay, float vmin, float vmax) {
  if (input != 0.0f) {
    // The speed's magnitude is kept and takes the sign of the input, so reversing acts at once:
    // velocity 0.03 with input -0.01 gives -0.04 before the limits.
    const float v = input + (input > 0.0f ? std::fabs(velocity) : -std::fabs(velocity));
    return clampf(v, vmin, vmax);
  }
  // Without input the speed falls toward zero by a fixed amount and stops there without crossing
  // it.
  if (velocity > 0.0f) return std::max(velocity - decay, 0.0f);
  return std::min(velocity + decay, 0.0f);
}

void cam_spring_init(SpringCamera* cam) {
  // Clears everything first, so the assignments below must come after it. The scales set here are
  // not touched by a reset.
  std::memset(static_cast<void*>(cam), 0, sizeof *cam);
  cam->base.ops = &kSpringCameraOps;
  cam->aspect = 1.7777778f;
  cam->scale = 1.0f;
  cam->input_scale_x = 1.0f;
  cam->input_scale_y = -1.0f;
  cam->settled = 0;
  mat34_identity(&cam->pose);
  math_spring_coefficients();
}

void cam_spring_reset(SpringCamera* cam, const Mat34& pose, float fov) {
  cam->pose = pose;
  // Positions are stored divided by the scale and multiplied back on output: at scale 2 an
  // incoming 10 is held as 5 and returned as 10. A scale of 0 counts as 1.
  const float inv = cam->scale != 0.0f ? 1.0f / cam->scale : 1.0f;
  set_translation(&cam->pose, mul(translation(pose), inv));
  cam->fov = fov;
  mat34_identity(&cam->frame);
  cam->up_speed = 0.0f;
  cam->flags[0] = cam->flags[1] = cam->flags[2] = 0;
  cam->distance = Spring{kSpringTuning[1], 1.0f, kSpringTuning[1], 0.0f, 2};
  cam->height = Spring{1.14f, 1.0f, 1.14f, 0.0f, 2};
  cam->lift = Spring{0.4f, 1.0f, 0.4f, 0.0f, 2};
  cam->yaw = Spring{0.0f, 1.0f, 0.0f, 0.0f, 2};
  cam->pitch = cam->pitch_target = cam->pitch_total = cam->yaw_total = 0.0f;
  cam->pitch_rate = 0.0f;
  cam->pitch_mode = 2;
  cam->hold_counter = 0;
  cam->framing_counter = 5;
  cam->framing_value = cam->framing_speed = cam->framing_yaw_speed = 0.0f;
  cam->yaw_input_speed = cam->pitch_input_speed = 0.0f;
  cam->height_offset = cam->height_speed = cam->side_offset = cam->side_speed = cam->forward_offset = cam->forward_speed = 0.0f;
  cam->look_blend = cam->look_blend_speed = 0.0f;
  // The followed target sits in front of the pose, at the orbit's distance.
  const Vec4 eye = translation(cam->pose);
  const Vec4 fwd = axis(cam->pose, 2);
  Vec4 flat = {fwd.x, 0.0f, fwd.z, 0.0f};
  // A pose looking straight up or down has no horizontal direction, so +z stands in.
  if (!vec3_normalize_checked(&flat, flat)) flat = Vec4{0, 0, 1, 0};
  // The yaw from the target back to the eye, hence the minus signs. An eye at the origin facing +z
  // gets the target (0, -1.14, 5) and a yaw of -pi/2.
  cam->reference_yaw = std::atan2(-flat.z, -flat.x);
  cam->target = vec4_plus(vec4_minus(eye, mul(flat, -kSpringTuning[1])), Vec4{0, -1.14f, 0, 0});
  cam->target.w = 1.0f;
  cam->prev_target = cam->target_start = cam->target_goal = cam->target;
  cam->blend = 1.0f;
  cam->blend_step = 0.0f;
  cam->expected_motion = cam->unexpected_motion = Vec4{0, 0, 0, 0};
  cam->look_speed = 0.0f;
  // Rebuild reads the pose, frame, target, distance and height, so all of them are set by now.
  clear_requests(cam);
  rebuild(cam);
  // clear_requests took the target from the initial yaw of 0; without this second assignment the
  // orbit would drift away from the yaw just read from the pose.
  cam->yaw.target = cam->yaw.value;
  cam->framing_yaw = cam->yaw.value;
  const Vec4 look = look_point(*cam);
  cam->smooth_look = look;
  cam->smooth_look_speed = 0.0f;
  quat_from_mat34(&cam->cursor.orientation, cam->frame);
  cam->cursor.position = look;
  cam->cursor.yaw = cam->yaw.value;
  cam->cursor.pitch = 0.0f;
  cam->cursor.distance = cam->radius;
  // Both followers start on the cursor at rest, so the first update begins without a catch-up
  // movement.
  cam->look_frame = cam->eye_frame = cam->frame;
  cam->look_origin = cam->eye_origin = look;
  cam->look_origin_speed = cam->eye_origin_speed = 0.0f;
  const float ypd[3] = {cam->cursor.yaw, cam->cursor.pitch, cam->cursor.distance};
  for (int i = 0; i < 3; i++) {
    cam->look_ypd[i] = cam->eye_ypd[i] = ypd[i];
    cam->look_ypd_speed[i] = cam->eye_ypd_speed[i] = 0.0f;
  }
}

void cam_spring_set_target(SpringCamera* cam, const Vec4& goal, float steps, float heading_yaw) {
  // Starting from the current target keeps the motion continuous when a new goal arrives in the
  // middle of a blend. With 4 steps each update covers a quarter; 1 or fewer reaches the goal on
  // the next update.
  cam->target_start = cam->target;
  cam->target_goal = goal;
  cam->blend = steps > 1.0f ? 0.0f : 1.0f;
  cam->blend_step = steps > 1.0f ? 1.0f / steps : 0.0f;
  cam->reference_yaw = heading_yaw;
}

void cam_spring_update(SpringCamera* cam, Mat34* out_transform, float* out_fov) {
  // The order matters: the frame and a possible rebuild come first, then the target's speed, which
  // limits the springs, then input on top of them. The entry is recorded once the orbit is final,
  // and requests are cleared last because the steps before still read them.
  retarget(cam);
  follow_target(cam);
  orbit_springs(cam);
  input_rates(cam);
  frame_target(cam);
  keep_in_view(cam);
  pitch_input(cam);
  yaw_input(cam);
  cam_spring_record(cam);
  cam_spring_follow_path(cam);
  smooth_follower(cam, &cam->look_frame, &cam->look_origin, &cam->look_origin_speed, cam->look_ypd, cam->look_ypd_speed,
                  &kSpringTuning[8]);
  smooth_follower(cam, &cam->eye_frame, &cam->eye_origin, &cam->eye_origin_speed, cam->eye_ypd, cam->eye_ypd_speed,
                  &kSpringTuning[19]);
  compose(cam);
  finish(cam);
  clear_requests(cam);
  *out_transform = cam->pose;
  set_translation(out_transform, mul(translation(cam->pose), cam->scale));
  *out_fov = cam->fov;
}
