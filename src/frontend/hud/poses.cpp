/*
 * Places the HUD's models in front of the UI camera and derives the screen frames the drawing code
 * hangs its effects on. The view must be set first, because placement multiplies by g_hud_view's
 * camera and scales by its aspect and tangent. The pose functions then turn each slot by its
 * oscillators and its part's swing, write slot.pose, and rebuild the part's frames from the placed
 * corner nodes. Poses for the gauge models and the fuel ship are composed on top of slot.pose, so
 * they follow the pods only when asked for after the pods are posed. Everything is kept in g_hud
 * and g_hud_view, and the random draws share g_rand_state.
 */
#include "frontend/hud/poses.h"

#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/trig.h"
#include "core/math/quat.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "core/anim/springs.h"
#include "frontend/hud/state.h"
#include "render/view/cameras.h"
#include "render/view/records.h"

// Until a view is set, an identity camera at 16:9 whose scale is the tangent of 30 degrees, half
// of a 60 degree view.
HudView g_hud_view = {{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, 16.0f / 9.0f, 0.57735f};

namespace {
// Maps a 32-bit random word to 0..1; the largest words round up to 2^32 as floats, so 1 itself can
// occur.
constexpr float kHudTwoToMinus32 = 2.3283064e-10f;

// The result lies within -pi..pi: 3.5 becomes about -2.783.
float hud_wrap_angle(float angle) { return std::remainder(angle, 2.0f * kMathPi); }

Vec4 hud_scaled(const Vec4& vec, float scaled) { return Vec4{vec.x * scaled, vec.y * scaled, vec.z * scaled, vec.w * scaled}; }

// The model-space matrix of a node: its local matrix carried through its
// parents.
Mat34 hud_node_model_matrix(const HudModelSlot& slot, uint8_t node) {
  Mat34 m = slot.nodes[node];
  // The guard bounds the climb at kHudMaxNodes steps, so a parent chain that loops still ends.
  // Each parent multiplies from the left, and m is both input and output of the product.
  for (uint32_t guard = 0; guard < kHudMaxNodes && slot.parents[node] != kHudNoNode; ++guard) {
    node = slot.parents[node];
    mat34_mul(slot.nodes[node], m, &m);
  }
  return m;
}

// Only the node's origin matters here, carried through slot.pose, so the slot must be placed
// before its corners are read.
Vec4 hud_node_point(const HudModelSlot& slot, uint8_t node) {
  const Mat34 m = hud_node_model_matrix(slot, node);
  return mat34_transform_point(slot.pose, Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f});
}

// Rebuilds the part's two screen frames from its corner nodes. A model
// without either corner node leaves the frames as they were (the anchor of
// the placed pose at load).
void hud_build_screen_frames(HudPart* part, const HudModelSlot& first, const HudModelSlot& last,
                         const HudElementConfig& config) {
  // Corner a comes from the first slot and corner b from the last; a pod passes the same slot
  // twice, the score bar its two halves.
  if (!first.model || !last.model || first.corner_a == kHudNoNode || last.corner_b == kHudNoNode) {
    // Unposed: the frame sits at the pose's origin with the pose's axes.
    const Mat34& pose = first.model ? first.pose : last.pose;
    part->frame1 = pose;
    part->frame2 = pose;
    return;
  }
  const Vec4 a = hud_node_point(first, first.corner_a);
  const Vec4 b = hud_node_point(last, last.corner_b);
  const Vec4 centre = hud_scaled(vec4_plus(a, b), 0.5f);
  const Vec4 axis0 = vec4_minus(a, centre);
  // Half the distance between the two corners, since the centre is their midpoint.
  const float half_width = std::sqrt(vec4_dot3(axis0, axis0));
  // The second axis follows the pose's y axis, as long as the board is high
  // for its width.
  Vec4 up = Vec4{first.pose.r[0].y, first.pose.r[1].y, first.pose.r[2].y, 0.0f};
  const float up_length = std::sqrt(vec4_dot3(up, up));
  const float board_aspect = float(config.inner_height + 2 * config.margin_y) /
                             float(config.inner_width + 2 * config.margin_x);
  // With a half width of 2 and a board 100 by 40 including margins, up becomes 0.8 long. A pose
  // with a zero y axis falls back to world y instead of dividing by zero.
  up = up_length > 0.0f ? hud_scaled(up, half_width * board_aspect / up_length) : Vec4{0, half_width, 0, 0};
  Vec4 normal = vec4_cross3(axis0, up);
  const float n2 = vec4_dot3(normal, normal);
  // Nearly parallel or vanishing axes give no usable cross product, so a fixed -z normal stands
  // in.
  normal = n2 < 9.5367432e-7f ? Vec4{0, 0, -1, 0} : hud_scaled(normal, 1.0f / std::sqrt(n2));
  // Facing the camera, which looks along its +z: toward its -z axis.
  const Vec4 toward_camera = mat34_rotate_vector(g_hud_view.camera, Vec4{0, 0, -1, 0});
  // Only the normal flips; the first two axes keep their directions, so the corners stay where
  // they are.
  if (vec4_dot3(normal, toward_camera) < 0.0f) normal = hud_scaled(normal, -1.0f);
  const Vec4 axes[3] = {axis0, up, normal};
  const float factors[3] = {config.screen_scale.x, config.screen_scale.y, config.screen_scale.z};
  for (int i = 0; i < 3; ++i) {
    const float length = std::sqrt(vec4_dot3(axes[i], axes[i]));
    const float inv = length > 0.0f ? 1.0f / length : 0.0f;
    const float* s = &axes[i].x;
    // The axes go into the matrix columns. frame1 keeps their lengths times the screen scale,
    // which hud_corner_frames uses to step from the centre to the corners, while frame2 holds unit
    // axes for orientation only.
    for (int r = 0; r < 3; ++r) {
      (&part->frame1.r[r].x)[i] = s[r] * factors[i];
      (&part->frame2.r[r].x)[i] = s[r] * inv;
    }
  }
  const float* c = &centre.x;
  for (int r = 0; r < 3; ++r) part->frame1.r[r].w = part->frame2.r[r].w = c[r];
}

// The yaw of a slot: its base angle and its three slow oscillators.
float hud_slot_yaw(const HudModelSlot& slot, const HudModelEntry& entry) {
  return hud_wrap_angle(entry.base_angle + slot.oscillators[0].x + slot.oscillators[1].x + slot.oscillators[2].x);
}

// Oscillators 0 to 2 feed the yaw; 3 to 5 are summed here into a lift along y, applied after the
// model is placed.
void hud_place_slot(HudModelSlot* slot, const HudModelEntry& entry, const Mat34& turn, const float offset[2]) {
  Mat34 placed = hud_place_model(turn, entry.scale, entry.sign, entry.anchor, offset);
  const float lift = slot->oscillators[3].x + slot->oscillators[4].x + slot->oscillators[5].x;
  mat34_translate_along_axes(&slot->pose, placed, Vec4{0, lift, 0, 0});
}

float hud_swing_angle(const HudPart& part, const HudElementConfig& config, float sign) {
  // Swing 0 gives the hidden angle and 1 the shown one. With 1.5 hidden and 0.1 shown, a swing of
  // 0.5 gives 0.8, or -0.8 for an entry of negative sign.
  const float a = config.hidden_angle + (config.shown_angle - config.hidden_angle) * part.swing.value;
  return sign < 0.0f ? -a : a;
}

// Draws five words in a fixed order: a hold of 0 to 0.1, a rate of 0.0125 to 0.025, and three
// angles within 20, 15 and 30 degrees either way. A word of 2^31 gives angle 0. The decay is
// derived from the rate, so the two must change together.
void hud_pick_wobble_target(HudWobble* wobble) {
  uint32_t words[5];
  for (uint32_t& word : words) word = rand_next(&g_rand_state);
  wobble->remaining = float(words[0]) * 0.1f * kHudTwoToMinus32;
  wobble->rate = 0.0125f + float(words[1]) * 0.0125f * kHudTwoToMinus32;
  wobble->decay = std::exp(-wobble->rate);
  const float limits[3] = {0.349066f, 0.261799f, 0.523599f};
  float angle[3];
  for (int i = 0; i < 3; ++i) angle[i] = limits[i] * (1.0f - 2.0f * float(words[2 + i]) * kHudTwoToMinus32);
  Vec4 s, c;
  vec4_sincos(&s, &c, Vec4{angle[0], angle[1], angle[2], 0.0f});
  Mat34 m;
  mat34_from_axes(s, c, &m);
  quat_from_mat34(&wobble->target, m);
}

}  // namespace

void hud_set_view(const Mat34& camera, float aspect, float scale) {
  g_hud_view.camera = camera;
  g_hud_view.aspect = aspect;
  g_hud_view.scale = scale;
}

void hud_take_ui_camera() {
  static ViewRecord view;
  cam_build_ui_view(&view);
  // The tangent of half the angle turns depth into half the visible height, which is how
  // hud_place_model uses the scale.
  const float half = view.params.k * 0.5f;
  hud_set_view(view.camera, view.params.aspect > 0.0f ? view.params.aspect : 1.0f, std::tan(half));
}

Mat34 hud_place_model(const Mat34& turn, float scale, float sign, const float anchor[2], const float offset[2]) {
  const float k = g_hud_view.scale;
  Mat34 local;
  // Scaling also touches the w lane, but the translation is written over it below, so the position
  // does not depend on the model's scale.
  for (int r = 0; r < 3; ++r) local.r[r] = hud_scaled(turn.r[r], scale);
  // Anchors are fractions of the half screen, while offsets count in half heights and ignore the
  // aspect. At 16:9 and scale 0.57735, anchor 1 with no offset lands at 1.026 times the depth, the
  // view's side edge. The sign mirrors the position only, not the turn.
  local.r[0].w = kHudDepth * sign * (g_hud_view.aspect * anchor[0] + offset[0]) * k;
  local.r[1].w = kHudDepth * (anchor[1] + offset[1]) * k;
  local.r[2].w = kHudDepth;
  Mat34 out;
  mat34_mul(g_hud_view.camera, local, &out);
  return out;
}

Mat34 hud_turn_matrix(const HudPlacement& placement) {
  Vec4 s, c;
  vec4_sincos(&s, &c, placement.angles);
  Mat34 m;
  // Ry(yaw) Rx(pitch) Rz(roll): the rotation of three sines and cosines.
  mat34_from_axes(s, c, &m);
  const float* f = &placement.scale.x;
  // Scaling columns stretches the model along its own axes before it is rotated; the translation
  // is left unscaled.
  for (int r = 0; r < 3; ++r) {
    m.r[r].x *= f[0];
    m.r[r].y *= f[1];
    m.r[r].z *= f[2];
  }
  m.r[0].w = placement.translation.x;
  m.r[1].w = placement.translation.y;
  m.r[2].w = placement.translation.z;
  return m;
}

Mat34 hud_part_model_pose(int32_t gauge, const HudPlacement& placement) {
  // An index outside 0 and 1 is treated as gauge 0, which keeps the table lookup in range.
  const int32_t p = kHudGaugeDescs[gauge < 0 || gauge > 1 ? 0 : gauge].part;
  const HudModelSlot& slot = g_hud.slots[kHudPartDescs[p].model];
  Mat34 out;
  mat34_mul(slot.pose, hud_turn_matrix(placement), &out);
  return out;
}

Mat34 hud_ship_pose(const Vec4& scale, const Mat34& base) {
  Mat34 turn, out;
  quat_to_mat34(&turn, g_hud.wobble.current);
  // The scale applies along the ship's own axes, then the wobble, then the base pose. Clearing w
  // keeps the ship at the base's origin however large it grows.
  for (Vec4& row : turn.r) row = Vec4{row.x * scale.x, row.y * scale.y, row.z * scale.z, 0.0f};
  mat34_mul(base, turn, &out);
  return out;
}

void hud_rewind_model_pose(Mat34* out) { *out = hud_part_model_pose(1, kHudGaugeDescs[1].placement); }

// Equals a tilt about x times a yaw about y, so a point is yawed first and tilted second.
void hud_yaw_tilt_matrix(Mat34* out, float s0, float c0, float s1, float c1) {
  *out = Mat34{{{c0, 0, s0, 0}, {s0 * s1, c1, -c0 * s1, 0}, {-s0 * c1, s1, c0 * c1, 0}}};
}

void hud_seed_oscillators(HudModelSlot* slot, const HudOscillatorRanges& ranges) {
  // The generator state must be a whole number in [1, 2^31 - 1).
  float state = float((rand_next(&g_rand_state) % 2147483646u) + 1u);
  // The table keeps its pairs in the opposite order to RandPolarRange, so they are swapped here.
  const RandPolarRange first = {ranges.first[2], ranges.first[3], ranges.first[0], ranges.first[1]};
  const RandPolarRange last = {ranges.last[2], ranges.last[3], ranges.last[0], ranges.last[1]};
  Vec4 out[3];
  // The returned state seeds the second draw; reusing the old state would restart the same
  // sequence for the lift oscillators.
  state = rand_pm_vec3(out, state, first);
  for (int i = 0; i < 3; ++i) slot->oscillators[i] = out[i];
  rand_pm_vec3(out, state, last);
  for (int i = 0; i < 3; ++i) slot->oscillators[3 + i] = out[i];
}

void hud_step_oscillators() {
  for (HudModelSlot& slot : g_hud.slots)
    for (Vec4& o : slot.oscillators) {
      // Rotates (x, y) by the cosine and sine held in z and w, so no trigonometry is needed per
      // step. From (1, 0) with 0.8 and 0.6 it goes to (0.8, 0.6), then (0.28, 0.96). Both old
      // values are read first because o.x is overwritten before o.y is computed. Speed follows the
      // number of calls.
      const float x = o.x, y = o.y;
      o.x = x * o.z - y * o.w;
      o.y = y * o.z + x * o.w;
    }
}

void hud_pose_pods() {
  for (int32_t p = kHudPartFuel; p <= kHudPartRewind; ++p) {
    HudPart& part = g_hud.parts[p];
    const HudElementConfig& config = kHudConfigs[kHudPartDescs[p].config];
    const int32_t m = kHudPartDescs[p].model;
    HudModelSlot& slot = g_hud.slots[m];
    const HudModelEntry& entry = kHudModelEntries[m];
    Vec4 s, c;
    vec4_sincos(&s, &c, Vec4{hud_slot_yaw(slot, entry), hud_swing_angle(part, config, entry.sign), 0, 0});
    Mat34 turn;
    mat34_from_rot_yz_sc(&turn, s, c);
    hud_place_slot(&slot, entry, turn, entry.offset);
    if (slot.pivot != kHudNoNode)
      slot.nodes[slot.pivot].r[0].w = config.pivot_shown * part.power.value + config.pivot_flash * part.good.value;
    // Comes after the placement and the pivot move because the corners are read through both. A
    // part in any other state keeps its last frames.
    if (part.state == kHudShown) hud_build_screen_frames(&part, slot, slot, config);
  }
}

void hud_pose_score_bar() {
  HudPart& part = g_hud.parts[kHudPartScore];
  const HudElementConfig& config = kHudConfigs[kHudPartDescs[kHudPartScore].config];
  // The spread of the halves: near 1, far 3, power 0.5, flash 0.5 and good 0.2 give 2.1. It
  // multiplies only the horizontal offset, and each entry's sign then picks its side.
  const float d = config.centre_near + (config.centre_far - config.centre_near) * part.power.value +
                  config.centre_flash * part.good.value;
  const int32_t models[2] = {kHudPartDescs[kHudPartScore].model, kHudPartDescs[kHudPartScore].second_model};
  for (int32_t m : models) {
    HudModelSlot& slot = g_hud.slots[m];
    const HudModelEntry& entry = kHudModelEntries[m];
    Vec4 s, c;
    vec4_sincos(&s, &c, Vec4{hud_slot_yaw(slot, entry), hud_swing_angle(part, config, entry.sign), 0, 0});
    Mat34 turn;
    hud_yaw_tilt_matrix(&turn, s.x, c.x, s.y, c.y);
    const float offset[2] = {entry.offset[0] * d, entry.offset[1]};
    hud_place_slot(&slot, entry, turn, offset);
  }
  // The screen's first axis runs toward the mirrored half, the way its
  // columns read on the screen (the other way the digits show backwards).
  if (part.state == kHudShown) hud_build_screen_frames(&part, g_hud.slots[models[1]], g_hud.slots[models[0]], config);
}

void hud_wobble_pod() {
  const HudPart& part = g_hud.parts[kHudPartFuel];
  HudWobble& w = g_hud.wobble;
  if (part.screen < kHudScreenOpening) return;
  // On the first step of an opening, one random target becomes the current attitude and a second
  // becomes the goal, so the ship starts at a random tilt with no speed.
  if (part.previous_screen < kHudScreenOpening) {
    w.velocity = 0.0f;
    hud_pick_wobble_target(&w);
    w.current = w.target;
    hud_pick_wobble_target(&w);
  }
  w.remaining -= kHudStep;
  // The attitude holds until the time runs out. After that remaining stays at or below zero, so
  // the spring runs on every call until it arrives and a new target resets the hold.
  if (w.remaining > 0.0f) return;
  float speed = 0.0f;
  Quat q;
  const float threshold = 3.8146973e-6f;
  // The speed passed in is at most -1/3840, so a wobble starting from zero velocity still enters
  // the spring moving.
  const bool arrived =
      quat_spring_toward(&speed, &q, w.current, std::min(w.velocity, -1.0f / 3840.0f), w.target, w.rate, w.decay,
                         threshold);
  w.current = q;
  w.velocity = speed;
  if (arrived) hud_pick_wobble_target(&w);
}

// Keys must be in ascending position, with end one past the last. Beyond either end the colour
// holds.
Vec4 hud_sample_ramp(const HudRampKey* keys, const HudRampKey* end, float x_value, int32_t* cached) {
  const int32_t count = int32_t(end - keys);
  if (count <= 0) return Vec4{0, 0, 0, 0};
  auto lanes = [](uint32_t width) {
    return Vec4{float(width & 0xff), float((width >> 8) & 0xff), float((width >> 16) & 0xff), float(width >> 24)};
  };
  if (count == 1) return lanes(keys[0].colour);
  // The cached segment is only a starting point for the search, and clamping it lets a stale or
  // foreign value be used without reading outside the keys.
  int32_t i = std::clamp(*cached, 0, count - 2);
  while (i > 0 && x_value < keys[i].position) --i;
  while (i < count - 2 && x_value >= keys[i + 1].position) ++i;
  *cached = i;
  const float span = keys[i + 1].position - keys[i].position;
  // Keys closer than 1/1024 take the lower colour, avoiding a division by almost zero. Otherwise,
  // between keys at 0 and 0.5, a value of 0.25 gives 0.5, turning lanes 0 and 128 into 64. Lanes
  // stay in 0..255 for the caller to scale.
  const float t = span < 9.765625e-4f ? 0.0f : std::clamp((x_value - keys[i].position) / span, 0.0f, 1.0f);
  const Vec4 a = lanes(keys[i].colour), b = lanes(keys[i + 1].colour);
  return Vec4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}
