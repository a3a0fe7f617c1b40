#include "render/view/spring_camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/math_scalar.h"
#include "core/rotation.h"
#include "core/springs.h"
#include "render/view/cameras.h"

// Per-step rates of the spring camera's followers.
const float kSpringTuning[kSpringTuningCount] = {
    1.0f / 6.0f, 5.0f,        1.14f, 0.13333334f, 5.1283135f, 0.025f,       0.13333334f, 0.13333334f,
    0.8333334f,  0.5833334f,  1.0f,         0.5f,        0.13333334f, 0.4f,        0.25f,       1.0f / 12.0f,
    1.0f / 60.0f, 0.13333334f, 0.6666667f,  0.8333334f,  0.5833334f,  1.0f,        0.5f,        0.85f};

namespace {
constexpr float kSpringSnap = 0.0009765625f;  // 2^-10
constexpr float kLookLift = 0.3f;
constexpr float kTurnLimit = 2.0943952f;  // 120 degrees: a larger turn of the target resets the orbit
constexpr float kYawAccel = 0.013962636f;  // 0.8 degrees per step
constexpr float kYawMax = 0.08726647f;     // 5 degrees per step
constexpr float kPitchAccel = 0.003490659f;
constexpr float kPitchMax = 0.03926991f;
constexpr float kPitchMin = -0.87266463f;  // -50 degrees
constexpr float kPitchTop = 1.3089969f;    // 75 degrees
constexpr float kRecordPitchLimit = 1.4922565f;
constexpr float kEyePitchLimit = 1.5207964f;
// Sub-steps of one history segment; a tiny orbit radius would ask for
// endlessly many.
constexpr uint32_t kMaxSubSteps = 64;
constexpr float kMinRadius = 0.0009765625f;

float wrap(float a) {
  a = std::fmod(a + kMathPi, 2.0f * kMathPi);
  if (a < 0) a += 2.0f * kMathPi;
  return a - kMathPi;
}
float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
Vec4 mul(const Vec4& a, float s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }
float len3(const Vec4& a) { return std::sqrt(vec4_dot3(a, a)); }
Vec4 axis(const Mat34& m, int j) {
  const float* r0 = &m.r[0].x;
  const float* r1 = &m.r[1].x;
  const float* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}
void set_axis(Mat34* m, int j, const Vec4& v) {
  (&m->r[0].x)[j] = v.x;
  (&m->r[1].x)[j] = v.y;
  (&m->r[2].x)[j] = v.z;
}
Vec4 translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
void set_translation(Mat34* m, const Vec4& t) {
  m->r[0].w = t.x;
  m->r[1].w = t.y;
  m->r[2].w = t.z;
}

// The point at yaw a, pitch b and distance c from a frame's origin.
Vec4 orbit_offset(const Mat34& frame, float a, float b, float c) {
  const Vec4 local = {c * std::cos(b) * std::cos(a), -c * std::sin(b), c * std::cos(b) * std::sin(a), 0.0f};
  return mat34_rotate_vector(frame, local);
}

void spring_step(Spring* s, float a, float b, bool angle) {
  float d = s->target - s->value;
  if (angle) d = wrap(d);
  switch (s->mode) {
    case 0: d = clampf(d, -s->rate, s->rate); break;
    case 1: d *= s->rate; break;
    case 2: d = clampf(d, -s->rate * a * b, s->rate * a * b); break;
    default: d = 0.0f; break;
  }
  s->value += d;
}

void damp(float* value, float* velocity, float target, float rate, float decay) {
  const float f = *value - target;
  const float h = (f * rate + *velocity) * decay;
  const float x = decay * f + h;
  *velocity = h - rate * x;
  *value = target + x;
}

Vec4 look_point(const SpringCamera& c) { return vec4_plus(c.target, mul(axis(c.frame, 1), kLookLift)); }

const HistoryEntry& entry(const SpringCamera& c, uint32_t i) {
  return c.history[(c.history_start + i) % kSpringHistory];
}
HistoryEntry& entry_mut(SpringCamera& c, uint32_t i) { return c.history[(c.history_start + i) % kSpringHistory]; }

Vec4 eye_point(const HistoryEntry& e) {
  Mat34 m;
  quat_to_mat34(&m, e.orientation);
  return vec4_plus(e.position, orbit_offset(m, e.yaw, e.pitch, e.distance));
}

HistoryEntry lerp_entry(const HistoryEntry& a, const HistoryEntry& b, float t) {
  HistoryEntry o;
  quat_slerp(&o.orientation, a.orientation, b.orientation, t);
  const float n = std::sqrt(vec4_dot3(o.orientation, o.orientation) + o.orientation.w * o.orientation.w);
  if (n > 0.0f) o.orientation = mul(o.orientation, 1.0f / n);
  o.position = vec4_plus(a.position, mul(vec4_minus(b.position, a.position), t));
  o.yaw = wrap(a.yaw + wrap(b.yaw - a.yaw) * t);
  o.pitch = a.pitch + (b.pitch - a.pitch) * t;
  o.distance = a.distance + (b.distance - a.distance) * t;
  return o;
}

// Sub-steps of the segment from a to b for the current orbit radius.
uint32_t sub_steps(const SpringCamera& c, const HistoryEntry& a, const HistoryEntry& b) {
  const float r = std::max(c.radius, kMinRadius);
  const float density = 1.0f / ((0.25f / kSpringTuning[4]) * r);
  const float n = std::trunc(len3(vec4_minus(eye_point(b), eye_point(a))) * density) + 1.0f;
  return n >= float(kMaxSubSteps) ? kMaxSubSteps : uint32_t(n);
}

// ---- The steps ----

void rebuild(SpringCamera* c) {
  const Vec4 eye = translation(c->pose);
  const Vec4 g = vec4_minus(eye, look_point(*c));
  c->yaw.value = std::atan2(vec4_dot3(g, axis(c->frame, 2)), vec4_dot3(g, axis(c->frame, 0)));
  if (c->yaw.mode == 3) c->yaw.mode = 2;
  const float h = c->height.value - kLookLift;
  c->radius = std::sqrt(c->distance.value * c->distance.value + h * h);
  c->radius_rcp = c->radius > 0.0f ? 1.0f / c->radius : 0.0f;
  c->smoothed_radius = c->radius;
  c->smoothed_radius_speed = 0.0f;
  c->history_start = c->history_count = 0;
  c->lag = c->lag_speed = 0.0f;
  c->seg = 0;
  c->sub_index = 0;
  c->sub_fraction = 0.0f;
}

void retarget(SpringCamera* c) {
  const Vec4 up = axis(c->frame, 1);
  Vec4 turned = up;
  vec3_spring_toward(&c->up_speed, &turned, up, c->up_speed, c->up_request, axis(c->frame, 0), kSpringTuning[0],
                     std::exp(-kSpringTuning[0]));
  Vec4 x = vec4_cross3(turned, axis(c->frame, 2));
  if (vec3_normalize_checked(&x, x)) {
    set_axis(&c->frame, 0, x);
    set_axis(&c->frame, 1, turned);
    set_axis(&c->frame, 2, vec4_cross3(x, turned));
  }
  bool reset = c->flags[1] & CAM_SPRING_RESET;
  if (c->flags[0] & CAM_SPRING_FOLLOW) {
    const float d = wrap(c->reference_yaw - c->yaw.value);
    if (std::fabs(d) < kTurnLimit) {
      c->flags[2] |= CAM_SPRING_REALIGN;
    } else {
      c->yaw.target = c->reference_yaw;
      reset = true;
    }
  }
  if (reset || c->distance.mode == 3 || c->height.mode == 3 || c->yaw.mode == 3) {
    rebuild(c);
    c->flags[1] &= uint8_t(~CAM_SPRING_RESET);
  }
}

void follow_target(SpringCamera* c) {
  c->prev_target = c->target;
  c->blend += c->blend_step;
  if (c->blend >= 1.0f) {
    c->blend = 1.0f;
    c->target = c->target_goal;
  } else {
    c->target = vec4_plus(c->target_start, mul(vec4_minus(c->target_goal, c->target_start), c->blend));
  }
  const Vec4 motion = vec4_minus(c->target, c->prev_target);
  c->unexpected_motion = vec4_minus(motion, c->expected_motion);
  const Vec4 up = axis(c->frame, 1);
  const Vec4 flat = vec4_minus(c->unexpected_motion, mul(up, vec4_dot3(c->unexpected_motion, up)));
  c->look_speed = len3(flat);
  if (c->expected_motion.y != 0.0f)
    for (uint32_t i = 0; i < c->history_count; i++) entry_mut(*c, i).position.y += c->expected_motion.y;
}

void orbit_springs(SpringCamera* c) {
  spring_step(&c->distance, c->look_speed, 1.0f, false);
  spring_step(&c->height, c->look_speed, 1.0f, false);
  const float before = c->yaw.value;
  spring_step(&c->yaw, c->look_speed, 1.0f, true);
  c->yaw_total = wrap(c->yaw_total + wrap(c->yaw.value - before));
  const float pitch_before = c->pitch;
  if (c->pitch_mode == 0)
    c->pitch += clampf(c->pitch_target - c->pitch, -c->pitch_rate, c->pitch_rate);
  else if (c->pitch_mode == 1)
    c->pitch += (c->pitch_target - c->pitch) * c->pitch_rate;
  c->pitch_total += c->pitch - pitch_before;
  spring_step(&c->lift, c->look_speed, 0.5f, false);
  const float h = c->height.value - kLookLift;
  c->radius = std::sqrt(c->distance.value * c->distance.value + h * h);
  c->radius_rcp = c->radius > 0.0f ? 1.0f / c->radius : 0.0f;
  if (c->radius <= c->smoothed_radius) {
    c->hold_counter = 30;
    c->smoothed_radius_speed = 0.0f;
  } else if (--c->hold_counter <= 0) {
    damp(&c->smoothed_radius, &c->smoothed_radius_speed, c->radius, kSpringTuning[5], 0.9753099f);
    c->smoothed_radius_speed = std::max(c->smoothed_radius_speed, 0.0f);
  }
  const uint8_t f3 = c->flags[2];
  if ((f3 & CAM_SPRING_FRAMING) && (f3 & CAM_SPRING_FRAMING_FOLLOW)) {
    c->framing_yaw = c->yaw.value + clampf(wrap(c->framing_yaw - c->yaw.value), -0.17453292f, 0.17453292f);
    c->yaw.value = cam_angle_spring_step(&c->framing_yaw_speed, c->framing_yaw, c->framing_yaw_speed, c->yaw.value,
                                         kSpringTuning[6], 0.87517333f);
  } else {
    c->framing_yaw = c->yaw.value;
    if (f3 & CAM_SPRING_FRAMING) c->framing_yaw_speed = 0.0f;
  }
}

void input_rates(SpringCamera* c) {
  c->yaw_input_rate = c->yaw_input * c->input_scale_x * kYawAccel;
  c->yaw_input_sq = c->yaw_input * c->yaw_input;
  c->pitch_input_rate = 0.0f;
  c->pitch_input_sq = c->pitch_input * c->pitch_input;
  if (c->flags[1] & CAM_SPRING_INPUT) c->pitch_input_rate = c->pitch_input * c->input_scale_y * kPitchAccel;
}

// Framing: the hold bits drop while the target moves unexpectedly.
void frame_target(SpringCamera* c) {
  if (c->look_speed > 0.01f) c->flags[0] &= uint8_t(~(CAM_SPRING_HOLD_A | CAM_SPRING_HOLD_B));
}

// Only a keep-in-view request turns the camera here; none is made yet.
void keep_in_view(SpringCamera* c) {
  if (!(c->flags[2] & CAM_SPRING_KEEP_IN_VIEW)) c->flags[0] &= uint8_t(~CAM_SPRING_HOLD_B);
}

void pitch_input(SpringCamera* c) {
  const float lim = kPitchMax * c->pitch_input_sq;
  c->pitch_input_speed = cam_input_step(c->pitch_input_speed, c->pitch_input_rate, kPitchAccel, -lim, lim);
  const float next = c->pitch + c->pitch_input_speed;
  if (next < kPitchMin || next > kPitchTop) {
    c->pitch_input_speed = 0.0f;
    return;
  }
  c->pitch = next;
  c->pitch_total += c->pitch_input_speed;
}

void yaw_input(SpringCamera* c) {
  const float lim = kYawMax * c->yaw_input_sq;
  c->yaw_input_speed = cam_input_step(c->yaw_input_speed, c->yaw_input_rate, kYawAccel, -lim, lim);
  if (std::fabs(c->yaw_input_speed) < kSpringSnap) return;
  c->yaw.value = wrap(c->yaw.value + c->yaw_input_speed);
  c->framing_yaw = wrap(c->framing_yaw + c->yaw_input_speed);
  c->yaw_total = wrap(c->yaw_total + c->yaw_input_speed);
}

}  // namespace

void cam_spring_record(SpringCamera* c) {
  const float r = std::max(c->radius, kMinRadius);
  const float u = c->smoothed_radius / r;
  const float v = c->near_distance / r;
  // At r equal to the near distance the shrink term has no denominator.
  const float den = 1.0f - v;
  const float b = std::fabs(den) < kSpringSnap ? 1.0f : 1.0f - std::max(0.0f, (u - v) / den);
  HistoryEntry e;
  quat_from_mat34(&e.orientation, c->frame);
  c->yaw.value = wrap(c->yaw.value);
  e.yaw = c->yaw.value;
  e.pitch = clampf(c->pitch - std::atan2(u * (c->height.value - kLookLift), u * c->distance.value),
                   -kRecordPitchLimit, kRecordPitchLimit);
  e.distance = c->smoothed_radius;
  e.position = vec4_plus(look_point(*c), mul(axis(c->frame, 1), (c->lift_height - c->lift.value) * b));
  if (c->history_count == kSpringHistory) {
    c->history_start = (c->history_start + 1) % kSpringHistory;
    c->history_count--;
    c->flags[0] |= CAM_SPRING_OVERFLOW;
    if (c->seg > 0) c->seg--;
  }
  entry_mut(*c, c->history_count++) = e;
  if (c->history_count <= 3) return;
  for (int pass = 0; pass < 3; pass++) {
    HistoryEntry prev = entry(*c, 1);
    for (uint32_t i = 2; i + 1 < c->history_count; i++) {
      HistoryEntry& cur = entry_mut(*c, i);
      const HistoryEntry before = cur;
      const HistoryEntry& next = entry(*c, i + 1);
      cur.position = vec4_plus(mul(cur.position, 0.5f), mul(vec4_plus(prev.position, next.position), 0.25f));
      cur.pitch = cur.pitch * 0.5f + (prev.pitch + next.pitch) * 0.25f;
      cur.distance = cur.distance * 0.5f + (prev.distance + next.distance) * 0.25f;
      cur.yaw = wrap(cur.yaw + (wrap(prev.yaw - cur.yaw) + wrap(next.yaw - cur.yaw)) * 0.25f);
      prev = before;
    }
  }
}

void cam_spring_follow_path(SpringCamera* c) {
  const HistoryEntry before = c->cursor;
  if (c->history_count < 2) {
    if (c->history_count) c->cursor = c->seg_start = entry(*c, 0);
    c->path_velocity = Vec4{0, 0, 0, 0};
    c->path_velocity_yaw = c->path_velocity_pitch = c->path_velocity_distance = 0.0f;
    c->seg = 0;
    c->sub_index = 0;
    c->sub_fraction = 0.0f;
    c->flags[0] &= uint8_t(~CAM_SPRING_OVERFLOW);
    return;
  }
  // The segment runs from seg_start to entry seg + 1.
  if (c->flags[0] & CAM_SPRING_OVERFLOW) {
    c->seg_start = c->cursor;
    c->seg = 0;
    c->sub_index = 0;
    c->sub_fraction = 0.0f;
    c->lag = c->lag_speed = 0.0f;
    c->flags[0] &= uint8_t(~CAM_SPRING_OVERFLOW);
  }
  if (c->seg + 1 >= c->history_count) {
    c->seg = c->history_count - 2;
    c->seg_start = entry(*c, c->seg);
    c->sub_index = 0;
    c->sub_fraction = 0.0f;
  }
  const HistoryEntry seg_start = c->seg_start;
  // The remaining path length.
  auto sub_length = [&](const HistoryEntry& a, const HistoryEntry& b, uint32_t n, uint32_t k) {
    const float t0 = float(k) / float(n), t1 = float(k + 1) / float(n);
    return len3(vec4_minus(eye_point(lerp_entry(a, b, t1)), eye_point(lerp_entry(a, b, t0))));
  };
  float remaining = 0.0f;
  {
    HistoryEntry a = seg_start;
    for (uint32_t s = c->seg; s + 1 < c->history_count; s++) {
      const HistoryEntry& b = entry(*c, s + 1);
      const uint32_t n = sub_steps(*c, a, b);
      for (uint32_t k = (s == c->seg ? c->sub_index : 0); k < n; k++) {
        const float len = sub_length(a, b, n, k);
        remaining += (s == c->seg && k == c->sub_index) ? len * (1.0f - c->sub_fraction) : len;
      }
      a = b;
    }
  }
  const float L = remaining;
  const Vec4 k4 = g_spring_step;
  const float lag = k4.x * L + k4.y * c->lag_speed;
  float lag_speed = k4.z * L + k4.w * c->lag_speed;
  float lag_now = lag;
  if (lag_now < 0.0f) {
    lag_now = 0.0f;
    lag_speed = 0.0f;
  }
  c->lag = lag_now;
  c->lag_speed = lag_speed;
  float travel = L <= 0.0f ? L - lag_now : std::min(L, (L - lag_now) * (1.0f + 0.01f * L));
  travel = std::max(travel, 0.01f);
  // Advance along the sub-steps.
  HistoryEntry a = seg_start;
  for (;;) {
    const HistoryEntry& b = entry(*c, c->seg + 1);
    const uint32_t n = sub_steps(*c, a, b);
    if (c->sub_index >= n) c->sub_index = n - 1;
    const float len = sub_length(a, b, n, c->sub_index);
    const float left = len * (1.0f - c->sub_fraction);
    if (len < 0.0001f || travel >= left) {
      travel -= std::max(left, 0.0f);
      c->sub_fraction = 0.0f;
      if (++c->sub_index < n) continue;
      c->sub_index = 0;
      a = b;
      c->seg++;
      c->seg_start = b;
      if (c->seg + 1 >= c->history_count) {  // stopped at the newest entry
        c->cursor = b;
        break;
      }
      continue;
    }
    c->sub_fraction += travel / len;
    c->cursor = lerp_entry(a, b, (float(c->sub_index) + c->sub_fraction) / float(n));
    break;
  }
  // The entries before the cursor's segment leave the history.
  if (c->seg > 0) {
    c->history_start = (c->history_start + c->seg) % kSpringHistory;
    c->history_count -= c->seg;
    c->seg = 0;
  }
  if (c->history_count < 2) c->flags[0] |= CAM_SPRING_OVERFLOW;
  c->path_velocity = vec4_minus(c->cursor.position, before.position);
  c->path_velocity_yaw = c->cursor.yaw - before.yaw;
  c->path_velocity_pitch = c->cursor.pitch - before.pitch;
  c->path_velocity_distance = c->cursor.distance - before.distance;
}

namespace {

// The look (entries 9-12 of the tuning) and the eye (20-23) follow the cursor.
void smooth_follower(SpringCamera* c, Mat34* frame, Vec4* origin, float* origin_speed, float ypd[3], float speed[3],
                     const float* rates) {
  quat_to_mat34(frame, c->cursor.orientation);
  const float target[3] = {c->cursor.yaw, c->cursor.pitch, c->cursor.distance};
  if (c->flags[1] & CAM_SPRING_SNAP) {
    *origin = c->cursor.position;
    *origin_speed = 0.0f;
    for (int i = 0; i < 3; i++) {
      ypd[i] = target[i];
      speed[i] = 0.0f;
    }
    return;
  }
  cam_spring_step_vec(origin_speed, origin, *origin, *origin_speed, c->cursor.position, rates[0],
                      std::exp(-rates[0]));
  ypd[0] = cam_angle_spring_step(&speed[0], target[0], speed[0], ypd[0], rates[1], std::exp(-rates[1]));
  for (int i = 1; i < 3; i++) damp(&ypd[i], &speed[i], target[i], rates[i + 1], std::exp(-rates[i + 1]));
}

void compose(SpringCamera* c) {
  c->eye_ypd[1] = clampf(c->eye_ypd[1], -kEyePitchLimit, kEyePitchLimit);
  set_translation(&c->pose, vec4_plus(c->eye_origin, orbit_offset(c->eye_frame, c->eye_ypd[0], c->eye_ypd[1], c->eye_ypd[2])));
}

void finish(SpringCamera* c) {
  damp(&c->height_offset, &c->height_speed, c->lift.value, 0.25f, 0.7788008f);
  if (c->side_target == 0.0f)
    damp(&c->side_offset, &c->side_speed, c->side_target, 1.0f / 60.0f, 0.98347145f);
  else
    damp(&c->side_offset, &c->side_speed, c->side_target, 1.0f / 12.0f, 0.9200444f);
  damp(&c->forward_offset, &c->forward_speed, c->forward_target, 1.0f / 12.0f, 0.9200444f);
  const Vec4 at = translation(c->pose);
  const Vec4 e = vec4_minus(c->eye_origin, at);
  const float up = vec4_dot3(e, axis(c->frame, 1)) + c->height_offset - kLookLift;
  const Vec4 el = {vec4_dot3(e, axis(c->frame, 0)), up, vec4_dot3(e, axis(c->frame, 2)), 0.0f};
  const float elen = len3(el);
  const float pitch = elen <= 0.001f ? 0.0f : -std::asin(clampf(el.y / elen, -1.0f, 1.0f));
  cam_spring_step_vec(&c->smooth_look_speed, &c->smooth_look, c->smooth_look, c->smooth_look_speed, look_point(*c),
                      0.6666667f, 0.5134171f);
  damp(&c->look_blend, &c->look_blend_speed, c->look_blend_target, 0.13333334f, 0.87517333f);
  Vec4 look = vec4_plus(c->smooth_look, mul(vec4_minus(c->eye_origin, c->smooth_look), c->look_blend));
  look = vec4_plus(look, mul(axis(c->pose, 0), c->side_offset * 0.25f));
  look = vec4_plus(look, mul(axis(c->pose, 2), c->forward_offset * 0.25f));
  const Vec4 g = vec4_minus(look, at);
  // The yaw that turns the view's forward axis towards the look target.
  const float yaw = std::atan2(vec4_dot3(g, axis(c->frame, 0)), vec4_dot3(g, axis(c->frame, 2)));
  Mat34 yp;
  mat34_from_yaw_pitch_sc(&yp, Vec4{std::sin(pitch), std::sin(yaw), 0, 0}, Vec4{std::cos(pitch), std::cos(yaw), 1, 1});
  const Vec4 dir = mat34_rotate_vector(c->frame, axis(yp, 2));
  Mat34 rot;
  mat34_from_direction_up(dir, axis(c->frame, 1), &rot);
  for (int j = 0; j < 3; j++) set_axis(&c->pose, j, axis(rot, j));
}

void clear_requests(SpringCamera* c) {
  c->yaw_input = c->pitch_input = 0.0f;
  c->expected_motion = Vec4{0, 0, 0, 0};
  c->up_request = Vec4{0, 1, 0, 0};
  c->flags[0] = uint8_t((c->flags[0] & ~CAM_SPRING_FOLLOW) | 0x07 | (c->settled ? CAM_SPRING_FOLLOW : 0));
  c->flags[1] = uint8_t((c->flags[1] | 0x0c) & ~0x12);
  const uint8_t bit2 = c->flags[2] & 0x04;
  c->flags[2] = uint8_t((c->flags[2] & ~0x1e) | (bit2 << 1));
  // The springs follow their rests at rate 1, limited by the caller's factors.
  for (Spring* s : {&c->distance, &c->height, &c->yaw, &c->lift}) {
    s->rate = 1.0f;
    s->mode = 2;
  }
  c->distance.target = kSpringTuning[1];
  c->height.target = 1.14f;
  c->yaw.target = c->yaw.value;
  c->lift.target = 0.4f;
  c->pitch_target = 0.0f;
  c->pitch_mode = 2;
  c->side_target = c->forward_target = 0.0f;
  c->look_blend_target = 0.0f;
  c->near_distance = 1.2f;
  c->lift_height = 0.7f;
}

// ---- Controller table ----

void spring_destroy(CameraController* self, uint32_t) {
  self->ops = &kCameraControllerBase;
  self->owner = nullptr;
}
void spring_attach(CameraController* self, CameraRecord* camera, float fov) {
  cam_spring_reset(reinterpret_cast<SpringCamera*>(self), camera->transform, fov);
}
void spring_detach(CameraController*) {}
void spring_detach_again(CameraController* self) { self->ops->detach(self); }
void spring_attach_again(CameraController* self, CameraRecord* camera, float fov) {
  self->ops->attach(self, camera, fov);
}
void spring_get_pose(CameraController* self, Mat34* transform, float* fov, uint8_t*, Mat34*) {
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
    const float v = input + (input > 0.0f ? std::fabs(velocity) : -std::fabs(velocity));
    return clampf(v, vmin, vmax);
  }
  if (velocity > 0.0f) return std::max(velocity - decay, 0.0f);
  return std::min(velocity + decay, 0.0f);
}

void cam_spring_init(SpringCamera* cam) {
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

void cam_spring_reset(SpringCamera* c, const Mat34& pose, float fov) {
  c->pose = pose;
  const float inv = c->scale != 0.0f ? 1.0f / c->scale : 1.0f;
  set_translation(&c->pose, mul(translation(pose), inv));
  c->fov = fov;
  mat34_identity(&c->frame);
  c->up_speed = 0.0f;
  c->flags[0] = c->flags[1] = c->flags[2] = 0;
  c->distance = Spring{kSpringTuning[1], 1.0f, kSpringTuning[1], 0.0f, 2};
  c->height = Spring{1.14f, 1.0f, 1.14f, 0.0f, 2};
  c->lift = Spring{0.4f, 1.0f, 0.4f, 0.0f, 2};
  c->yaw = Spring{0.0f, 1.0f, 0.0f, 0.0f, 2};
  c->pitch = c->pitch_target = c->pitch_total = c->yaw_total = 0.0f;
  c->pitch_rate = 0.0f;
  c->pitch_mode = 2;
  c->hold_counter = 0;
  c->framing_counter = 5;
  c->framing_value = c->framing_speed = c->framing_yaw_speed = 0.0f;
  c->yaw_input_speed = c->pitch_input_speed = 0.0f;
  c->height_offset = c->height_speed = c->side_offset = c->side_speed = c->forward_offset = c->forward_speed = 0.0f;
  c->look_blend = c->look_blend_speed = 0.0f;
  // The followed target sits in front of the pose, at the orbit's distance.
  const Vec4 eye = translation(c->pose);
  const Vec4 fwd = axis(c->pose, 2);
  Vec4 flat = {fwd.x, 0.0f, fwd.z, 0.0f};
  if (!vec3_normalize_checked(&flat, flat)) flat = Vec4{0, 0, 1, 0};
  c->reference_yaw = std::atan2(-flat.z, -flat.x);
  c->target = vec4_plus(vec4_minus(eye, mul(flat, -kSpringTuning[1])), Vec4{0, -1.14f, 0, 0});
  c->target.w = 1.0f;
  c->prev_target = c->target_start = c->target_goal = c->target;
  c->blend = 1.0f;
  c->blend_step = 0.0f;
  c->expected_motion = c->unexpected_motion = Vec4{0, 0, 0, 0};
  c->look_speed = 0.0f;
  clear_requests(c);
  rebuild(c);
  c->yaw.target = c->yaw.value;
  c->framing_yaw = c->yaw.value;
  const Vec4 look = look_point(*c);
  c->smooth_look = look;
  c->smooth_look_speed = 0.0f;
  quat_from_mat34(&c->cursor.orientation, c->frame);
  c->cursor.position = look;
  c->cursor.yaw = c->yaw.value;
  c->cursor.pitch = 0.0f;
  c->cursor.distance = c->radius;
  c->look_frame = c->eye_frame = c->frame;
  c->look_origin = c->eye_origin = look;
  c->look_origin_speed = c->eye_origin_speed = 0.0f;
  const float ypd[3] = {c->cursor.yaw, c->cursor.pitch, c->cursor.distance};
  for (int i = 0; i < 3; i++) {
    c->look_ypd[i] = c->eye_ypd[i] = ypd[i];
    c->look_ypd_speed[i] = c->eye_ypd_speed[i] = 0.0f;
  }
}

void cam_spring_set_target(SpringCamera* c, const Vec4& goal, float steps, float heading_yaw) {
  c->target_start = c->target;
  c->target_goal = goal;
  c->blend = steps > 1.0f ? 0.0f : 1.0f;
  c->blend_step = steps > 1.0f ? 1.0f / steps : 0.0f;
  c->reference_yaw = heading_yaw;
}

void cam_spring_update(SpringCamera* c, Mat34* out_transform, float* out_fov) {
  retarget(c);
  follow_target(c);
  orbit_springs(c);
  input_rates(c);
  frame_target(c);
  keep_in_view(c);
  pitch_input(c);
  yaw_input(c);
  cam_spring_record(c);
  cam_spring_follow_path(c);
  smooth_follower(c, &c->look_frame, &c->look_origin, &c->look_origin_speed, c->look_ypd, c->look_ypd_speed,
                  &kSpringTuning[8]);
  smooth_follower(c, &c->eye_frame, &c->eye_origin, &c->eye_origin_speed, c->eye_ypd, c->eye_ypd_speed,
                  &kSpringTuning[19]);
  compose(c);
  finish(c);
  clear_requests(c);
  *out_transform = c->pose;
  set_translation(out_transform, mul(translation(c->pose), c->scale));
  *out_fov = c->fov;
}
