// The curve stage's carriers posed at any song time: the closed-form reach
// of an arm, the target of each key state, the strike of a lane hazard and
// the blend of a moving key. Every pose is a function of the song time and
// the keys planned at build, so playing backwards evaluates earlier times.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/quat.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"

namespace {

// Shortest target distance and shortest second or third segment that stage_curve_solve_arm
// accepts. It divides by these lengths, so anything smaller, or not a number, takes its early
// return.
constexpr float kArmTiny = 1.0f / 1024.0f;
// 20 degrees. The place state gives it to joints 4 and 5 with opposite signs.
constexpr float kGripAngle = 0.349066f;
constexpr float kStrikeRest = 0.523599f;  // 30 degrees
// Minus 40 degrees, the fixed shoulder pitch of the leave pose.
constexpr float kLeavePitch = -0.698132f;
constexpr float kArmCurveRate = 2.5f;
constexpr float kPlaceRow = 10.0f;
constexpr float kStrikeRow = -2.0f;

// The Euler angles (x, y, z) each joint is given, and which were written.
struct ArmPose {
  // Zeroed by the caller. The arm curves add to some of these angles after the state has set them.
  Vec4 euler[kCurveJointCount];
  // A joint left at 0 here keeps its bind rotation in arm_pose_locals, whatever its angles hold.
  uint8_t written[kCurveJointCount];
};

void arm_set(ArmPose* pose, int32_t joint, float x, float y, float z) {
  pose->euler[joint] = Vec4{x, y, z, 0.0f};
  pose->written[joint] = 1;
}

// Spreads the solver's answer over the joints: x and y are the pitch and yaw of joint 0, z and w
// the bends of joints 1 and 2, each about its own z axis. The wrist matrix becomes the Euler
// angles of joint 3.
void arm_apply(ArmPose* pose, const Vec4& angles, const Mat34& wrist) {
  arm_set(pose, 0, angles.x, angles.y, 0.0f);
  arm_set(pose, 1, 0.0f, 0.0f, angles.z);
  arm_set(pose, 2, 0.0f, 0.0f, angles.w);
  const Vec4 e = mat34_to_euler_angles(wrist);
  arm_set(pose, 3, e.x, e.y, e.z);
}

// One angle turns both joints by equal and opposite amounts about x, so they open and close
// symmetrically.
void arm_grip(ArmPose* pose, float grip) {
  arm_set(pose, 4, -grip, 0.0f, 0.0f);
  arm_set(pose, 5, grip, 0.0f, 0.0f);
}

const CurveModelBinding& arm_model(int32_t carrier) {
  return g_curve_assets.carrier_models[kCurveCarrierRowTable[carrier].model ? 1 : 0];
}

const CurveCarrierRow& arm_row(int32_t carrier) { return kCurveCarrierRowTable[carrier]; }

Vec4 arm_v3(const float v[3], float w) { return Vec4{v[0], v[1], v[2], w}; }

// Gives a unit direction with w 0. A zero vector, or one holding a NaN, fails the test and yields
// +z, so callers never divide by a zero length.
Vec4 arm_normalise(const Vec4& v) {
  const float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (!(l2 > 0.0f)) return Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  const float s = 1.0f / std::sqrt(l2);
  return Vec4{v.x * s, v.y * s, v.z * s, 0.0f};
}

// The mount frame's inverse at t: rig pose x mount matrix, inverted.
void arm_frame_inverse(CurveStageBody* body, int32_t carrier, float time, Mat34* inverse, Mat34* frame) {
  // The frame takes mount coordinates to the screen and its inverse brings screen targets into the
  // mount, where the arm is solved. Both depend on the time because the rig moves, so they must be
  // rebuilt for each time asked.
  Mat34 rig;
  stage_curve_pose_at(body, time, &rig);
  mat34_mul(rig, body->carriers[carrier].mount, frame);
  mat34_inverse_orthogonal(inverse, *frame);
}

// The w of 1 lets the frame's translation apply to points; directions below are rotated only and
// then brought back to unit length.
Vec4 arm_point_in(const Mat34& inverse, const Vec4& p) { return mat34_transform_point(inverse, Vec4{p.x, p.y, p.z, 1.0f}); }
Vec4 arm_direction_in(const Mat34& inverse, const Vec4& d) { return arm_normalise(mat34_rotate_vector(inverse, d)); }

// The row and lane are passed twice to get one point instead of a span, and z is dropped so that
// the target lies in the screen plane.
Vec4 arm_screen(int32_t player, float row, float lane) {
  const Vec4 p = play_row_lane_to_screen(player, row, row, lane, lane);
  return Vec4{p.x, p.y, 0.0f, 1.0f};
}

Vec4 arm_solve_state(CurveStageBody* body, int32_t carrier, uint8_t state, uint8_t lane, float time, Mat34* wrist,
                     float* grip);

// Rest sway: five channels on the base pitch and yaw, the two joint angles
// and the wrist roll.
Vec4 arm_sway(const CurveCarrier& c, Vec4 angles, float time, Mat34* wrist) {
  // Each channel is a cosine of the song time alone, with nothing accumulated, so seeking or
  // playing backwards gives the same sway. Channels 0 to 3 add to the four arm angles and channel
  // 4 turns the wrist about x.
  float v[kCurveSwayChannels];
  for (int32_t i = 0; i < kCurveSwayChannels; ++i)
    v[i] = c.sway[i].amplitude * std::cos(math_wrap_angle(c.sway[i].rate * time + c.sway[i].phase));
  angles = Vec4{math_wrap_angle(angles.x + v[0]), math_wrap_angle(angles.y + v[1]), math_wrap_angle(angles.z + v[2]),
                math_wrap_angle(angles.w + v[3])};
  const float s = std::sin(v[4]), co = std::cos(v[4]);
  Mat34 turned;
  mat34_rotate_x_sc_rot(&turned, *wrist, Vec4{s, s, s, s}, Vec4{co, co, co, co});
  *wrist = turned;
  return angles;
}

// The strike's aim: Euler angles (e1, e2) toward the lane and the swing
// Delta that brings the arm down on it.
void arm_strike_aim(CurveStageBody* body, int32_t carrier, uint8_t lane, float time, float* e1, float* e2, float* delta) {
  Mat34 inverse, frame;
  arm_frame_inverse(body, carrier, time, &inverse, &frame);
  const Vec4 p = arm_point_in(inverse, arm_screen(body->player, kStrikeRow, float(lane)));
  Vec4 u = arm_direction_in(inverse, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  // This entry is also the y of the screen's z axis as seen from the mount. Flipping a negative
  // one keeps the up vector on the mount's +y side, so a carrier mounted the other way round is
  // not rolled by half a turn.
  if (frame.r[2].y < 0.0f) u = Vec4{-u.x, -u.y, -u.z, 0.0f};
  Mat34 aim;
  mat34_from_direction_up(arm_normalise(p), u, &aim);
  const Vec4 e = mat34_to_euler_angles(aim);
  *e1 = e.y;
  *e2 = e.z;
  // The frame at the end of the first segment: turned by the aim and moved l1 along its own z
  // axis. The target seen from there tells how far the rest of the arm must still tilt.
  Mat34 g, gi;
  mat34_from_rot_yz_sc(&g, Vec4{std::sin(e.y), std::sin(e.z), 0, 0}, Vec4{std::cos(e.y), std::cos(e.z), 1, 1});
  const float l1 = arm_model(carrier).lengths[0];
  g.r[0].w = g.r[0].z * l1;
  g.r[1].w = g.r[1].z * l1;
  g.r[2].w = g.r[2].z * l1;
  mat34_inverse_rigid(&gi, g);
  // With the target straight ahead p1.y is 0 and delta is the full 30 degrees. A target above or
  // below that line shortens or lengthens the swing by its angle.
  const Vec4 p1 = mat34_transform_point(gi, p);
  *delta = kStrikeRest - std::atan2(p1.y, p1.z);
}

void arm_pose_strike(CurveStageBody* body, int32_t carrier, uint8_t lane, float tau, float time, ArmPose* pose) {
  float e1 = 0.0f, e2 = 0.0f, delta = 0.0f;
  arm_strike_aim(body, carrier, lane, time, &e1, &e2, &delta);
  // The swing starts at 0, so theta starts at -30 degrees, the raised pose. At the end of the lead
  // it equals delta, which leaves minus the target's angle from the first segment's end.
  const float theta = stage_curve_strike_swing(delta, stage_curve_window(body->difficulty).lane_lead, tau) - kStrikeRest;
  // Below zero the whole arm is still raised and turns at joint 0. From zero on joint 0 stays on
  // the aim and joint 1 takes the rest with the sign reversed; both branches agree at zero, so the
  // change does not show.
  if (theta < 0.0f) {
    arm_set(pose, 0, theta, e1, e2);
  } else {
    arm_set(pose, 0, 0.0f, e1, e2);
    arm_set(pose, 1, 0.0f, 0.0f, -theta);
  }
}

// The sweep approach: a point beside the lanes that follows the rig's shift.
Vec4 arm_approach(CurveStageBody* body, int32_t carrier, float time, Mat34* wrist) {
  Mat34 inverse, frame, rig;
  arm_frame_inverse(body, carrier, time, &inverse, &frame);
  stage_curve_pose_at(body, time, &rig);
  const float side = carrier == 6 ? 1.0f : -1.0f;
  // A zero lane step would divide by zero below, so 1 stands in for it.
  const float step = body->lane_step_y != 0.0f ? body->lane_step_y : 1.0f;
  // The rig's sideways shift in lane steps, signed by the carrier's side. With a step of 2 and a
  // shift of 1, carrier 6 gets 0.5, halfway from centre to toward, and a carrier of the other side
  // gets -0.5, halfway from centre to away.
  const float u = std::clamp(side * rig.r[1].w / step, -1.0f, 1.0f);
  const int32_t table = play_modifier_nibble(play_modifiers(), kFlashAlternateNibble) ? 1 : 0;
  // The clamp keeps the index within 0 to 3 for lane counts outside 2 to 5.
  const SweepApproachRow& row = kSweepApproachRows[table][std::clamp(body->lane_count, 2, 5) - 2];
  float v[3];
  for (int i = 0; i < 3; ++i)
    v[i] = u >= 0.0f ? row.centre[i] + (row.toward[i] - row.centre[i]) * u : row.centre[i] + (row.away[i] - row.centre[i]) * -u;
  // The conversion takes four rows at once; the one row fills all four and the first result is
  // read.
  const float rows[4] = {v[0], v[0], v[0], v[0]};
  float xs[4];
  play_row_to_screen_x(body->player, rows, xs);
  const Vec4 target = arm_point_in(inverse, Vec4{xs[0], side * (v[1] + body->lane_step_y), 0.0f, 1.0f});
  const Vec4 dir = arm_direction_in(inverse, Vec4{-1.0f, 0.0f, 0.0f, 0.0f});
  return stage_curve_solve_arm(target, dir, arm_v3(arm_row(carrier).up, 0.0f), v[2], arm_model(carrier).model ? (kCurveCarrierRowTable[carrier].model ? 1 : 0) : 0, wrist);
}

int32_t arm_model_index(int32_t carrier) { return kCurveCarrierRowTable[carrier].model ? 1 : 0; }

// The angles and wrist of a state that reaches for a point.
Vec4 arm_solve_state(CurveStageBody* body, int32_t carrier, uint8_t state, uint8_t lane, float time, Mat34* wrist,
                     float* grip) {
  const CurveCarrierRow& row = arm_row(carrier);
  const int32_t m = arm_model_index(carrier);
  const Vec4 up = arm_v3(row.up, 0.0f);
  *grip = 0.0f;
  // The sweep state returns fixed angles without touching the wrist, so it relies on this
  // identity.
  mat34_identity(wrist);
  switch (state) {
    case kCarrierPlace: {
      Mat34 inverse, frame;
      arm_frame_inverse(body, carrier, time, &inverse, &frame);
      const Vec4 p = arm_point_in(inverse, arm_screen(body->player, kPlaceRow, float(lane)));
      const Vec4 d = arm_direction_in(inverse, Vec4{-1.0f, 0.0f, 0.0f, 0.0f});
      const float reach = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      // The shoulder pitch eases from -90 degrees at a reach of 7 or less to -60 degrees at 10 or
      // more. A reach of 8.5 gives a factor of 0.5 and so -75 degrees.
      const float pitch = -kMathPi / 2 + kMathPi / 6 * std::clamp((reach - 7.0f) / 3.0f, 0.0f, 1.0f);
      *grip = kGripAngle;
      return stage_curve_solve_arm(p, d, up, pitch, m, wrist);
    }
    case kCarrierApproach: return arm_approach(body, carrier, time, wrist);
    case kCarrierSweep: return Vec4{kMathPi / 2, 0.0f, 0.0f, 0.0f};
    case kCarrierLeave:
      // Target and direction are given in the mount frame already, so this pose does not vary with
      // the song time or the lane.
      return stage_curve_solve_arm(Vec4{0.0f, 6.0f, 13.0f, 1.0f}, Vec4{0.0f, 0.0f, 1.0f, 0.0f}, up, kLeavePitch, m, wrist);
    default: {
      // The rest reach is the same every time for one model: solved once.
      CurveCarrier& c = body->carriers[carrier];
      const CurveModelBinding& model = g_curve_assets.carrier_models[m];
      // Everything the model contributes to the rest solve. A byte compare against the stored copy
      // makes the carrier solve again when another model's lengths or pitch take its place.
      const float inputs[5] = {model.lengths[0], model.lengths[1], model.lengths[2], model.lengths[3],
                               model.rest_pitch};
      if (!c.rest_solve.valid || std::memcmp(inputs, c.rest_solve.inputs, sizeof inputs) != 0) {
        c.rest_solve.angles = stage_curve_solve_arm(arm_v3(row.rest_point, 1.0f), arm_v3(row.rest_direction, 0.0f), up,
                                                    model.rest_pitch, m, &c.rest_solve.wrist);
        std::memcpy(c.rest_solve.inputs, inputs, sizeof inputs);
        c.rest_solve.valid = 1;
      }
      *wrist = c.rest_solve.wrist;
      // The sway works on copies of the cached angles and wrist; written into the cache it would
      // build up from frame to frame.
      return arm_sway(c, c.rest_solve.angles, time, wrist);
    }
  }
}

// Reduces a key to what arm_blend can interpolate: rotations as quaternions, single-axis bends as
// angles. Ready and strike both give the raised pose at the start of the swing, with straight
// joints, no grip and an identity wrist.
ArmTarget arm_target(CurveStageBody* body, int32_t carrier, const CarrierKey& key) {
  ArmTarget t{};
  Quat base{0, 0, 0, 1}, wrist_q{0, 0, 0, 1};
  if (key.state == kCarrierReady || key.state == kCarrierStrike) {
    float e1 = 0.0f, e2 = 0.0f, delta = 0.0f;
    arm_strike_aim(body, carrier, key.lane, key.time, &e1, &e2, &delta);
    Mat34 r;
    mat34_from_euler_zyx_sc(&r, Vec4{std::sin(-kStrikeRest), std::sin(e1), std::sin(e2), 0},
                            Vec4{std::cos(-kStrikeRest), std::cos(e1), std::cos(e2), 1});
    quat_from_mat34(&base, r);
  } else {
    Mat34 wrist, b;
    float grip = 0.0f;
    const Vec4 a = arm_solve_state(body, carrier, key.state, key.lane, key.time, &wrist, &grip);
    mat34_from_yaw_pitch(&b, Vec4{a.x, a.y, 0.0f, 0.0f});
    quat_from_mat34(&base, b);
    quat_from_mat34(&wrist_q, wrist);
    t.joint1 = a.z;
    t.joint2 = a.w;
    t.grip = grip;
  }
  for (int i = 0; i < 4; ++i) {
    t.base[i] = (&base.x)[i];
    t.wrist[i] = (&wrist_q.x)[i];
  }
  return t;
}

// Poses a moving key by blending from the state before it to the state after it. The neighbours
// are clamped to the list, so a moving key at either end blends from or to itself.
void arm_blend(CurveStageBody* body, int32_t carrier, int32_t key, float time, ArmPose* pose) {
  CurveCarrier& c = body->carriers[carrier];
  const CarrierKey* keys = c.keys.keys;
  const int32_t before = std::max(key - 1, 0);
  const int32_t after = std::min<int32_t>(key + 1, c.keys.count - 1);
  // The two targets do not depend on the current time, so one pair serves the whole move in either
  // direction. The test compares just the index: keys replaced under the same index keep the old
  // targets until cached_key changes.
  if (c.cached_key != key) {
    CarrierKey from = keys[before];
    // The earlier state is posed at the moment the move begins, not when that state began, so the
    // blend starts from where sway and rig have brought the arm.
    from.time = keys[key].time;
    c.targets[0] = arm_target(body, carrier, from);
    c.targets[1] = arm_target(body, carrier, keys[after]);
    c.cached_key = key;
  }
  const float span = keys[after].time - keys[key].time;
  // Two keys at one time: the later one holds.
  const float u = span > 0.0f ? std::clamp((time - keys[key].time) / span, 0.0f, 1.0f) : 1.0f;
  // Quadratic ease in and out with zero speed at both ends: u of 0.25 gives 0.125, 0.5 gives 0.5
  // and 0.75 gives 0.875.
  const float w = u < 0.5f ? 2.0f * u * u : 1.0f - 2.0f * (1.0f - u) * (1.0f - u);
  const ArmTarget& a = c.targets[0];
  const ArmTarget& b = c.targets[1];
  Quat base, wrist;
  quat_slerp(&base, Quat{a.base[0], a.base[1], a.base[2], a.base[3]}, Quat{b.base[0], b.base[1], b.base[2], b.base[3]}, w);
  quat_slerp(&wrist, Quat{a.wrist[0], a.wrist[1], a.wrist[2], a.wrist[3]},
             Quat{b.wrist[0], b.wrist[1], b.wrist[2], b.wrist[3]}, w);
  // The difference is wrapped before it is scaled, so a joint takes the short way round: from 170
  // to -170 degrees it turns 20 degrees, not 340.
  auto mix = [w](float x, float y) { return math_wrap_angle(x + math_wrap_angle(y - x) * w); };
  Mat34 m;
  quat_to_mat34(&m, base);
  const Vec4 e0 = mat34_to_euler_angles(m);
  arm_set(pose, 0, e0.x, e0.y, e0.z);
  arm_set(pose, 1, 0.0f, 0.0f, mix(a.joint1, b.joint1));
  arm_set(pose, 2, 0.0f, 0.0f, mix(a.joint2, b.joint2));
  quat_to_mat34(&m, wrist);
  const Vec4 e3 = mat34_to_euler_angles(m);
  arm_set(pose, 3, e3.x, e3.y, e3.z);
  arm_grip(pose, mix(a.grip, b.grip));
}

float arm_spin(CurveStageBody* body, float time) {
  SpinCurve& s = body->spin_curve;
  if (!s.count) return 0.0f;
  // The hint is just where the search starts. The two walks end on the last key at or before the
  // time, or on the first key when the time precedes them all.
  int32_t k = std::clamp<int32_t>(s.hint, 0, s.count - 1);
  while (k + 1 < s.count && s.keys[k + 1].time <= time) ++k;
  while (k > 0 && s.keys[k].time > time) --k;
  const SpinKey& key = s.keys[k];
  // The last key and keys of phase 0 hold their angle.
  if (k + 1 >= s.count || key.phase == 0) return key.angle;
  const float tau = time - key.time;
  const float d = s.keys[k + 1].time - key.time;
  if (!(d > 0.0f)) return key.angle;
  // Full speed is two turns a second, expressed per row. At 8 rows a second that is a quarter turn
  // a row.
  const float w = 4.0f * kMathPi / (body->rows_per_second > 0.0f ? body->rows_per_second : 1.0f);
  // Phase 1 speeds up evenly from rest to w over the key's length, phase 2 holds w, and the others
  // slow evenly to rest. With w a quarter turn a row and 4 rows to the next key, speeding up
  // covers half a turn, as does slowing down.
  switch (key.phase) {
    case 1: return math_wrap_angle(key.angle + 0.5f * w * tau * tau / d);
    case 2: return math_wrap_angle(key.angle + w * tau);
    default: return math_wrap_angle(key.angle + w * tau - 0.5f * w * tau * tau / d);
  }
}

// The node locals of a carrier posed at t: the bind pose with the joints'
// rotations replaced by the pose's Euler angles (only the joints of
// `joint_mask` turned; the others keep the bind pose).
bool arm_pose_locals(CurveStageBody* body, int32_t carrier, float time, Mat34* locals,
                     uint32_t joint_mask = ~0u) {
  const CurveModelBinding& m = arm_model(carrier);
  if (!m.model) return false;
  // Before its intro row the carrier falls in by its arrival keyframes.
  if (stage_curve_intro_locals(body, carrier, time, locals)) return true;
  CurveCarrier& c = body->carriers[carrier];
  ArmPose pose{};
  if (m.joints[6] != kCurveNoNode && joint_mask >> 6 & 1u) arm_set(&pose, 6, arm_spin(body, time), 0.0f, 0.0f);
  // This lookup also stores the found index in the key list's hint, which the moving case below
  // passes on as its key. It must run first, with the same time.
  const CarrierKey key = stage_curve_key_at(&c, time);
  switch (key.state) {
    case kCarrierReady: arm_pose_strike(body, carrier, key.lane, 0.0f, time, &pose); break;
    case kCarrierStrike: arm_pose_strike(body, carrier, key.lane, time - key.time, time, &pose); break;
    case kCarrierMoving: arm_blend(body, carrier, c.keys.hint, time, &pose); break;
    default: {
      Mat34 wrist;
      float grip = 0.0f;
      const Vec4 a = arm_solve_state(body, carrier, key.state, key.lane, time, &wrist, &grip);
      arm_apply(&pose, a, wrist);
      if (key.state == kCarrierPlace) arm_grip(&pose, grip);
      break;
    }
  }
  // Curve offsets go on top of the state's pose: curve 0 on the pitch of joint 0, curves 1 and 2
  // on the bends of joints 1 and 2. They do not mark a joint as written, so they show just where
  // the state has posed that joint.
  for (int32_t i = 0; i < 3; ++i) {
    const KeyedCurve& curve = c.arm_curves[i];
    if (!curve.count) continue;
    const int32_t k = play_curve_find_key(curve.hint, curve.keys, curve.count, time);
    const int32_t at = curve.keys[k].time <= time ? k + 1 : k;
    const float v = play_curve_eval_key(at, &curve, time, kArmCurveRate);
    if (i == 0) pose.euler[0].x += v;
    else pose.euler[i].z += v;
  }
  // The bind pose must be in place before the loop, which reads each joint's scale from it and
  // leaves its translation as it is.
  stage_curve_model_locals(m.model, m.node_count, locals);
  for (int32_t j = 0; j < kCurveJointCount; ++j) {
    const uint16_t n = m.joints[j];
    if (!pose.written[j] || n >= m.node_count || !(joint_mask >> j & 1u)) continue;
    Mat34& l = locals[n];
    Vec4 scale{};
    float* s = &scale.x;
    auto at = [](Mat34& mm, int row, int col) -> float& { return (&mm.r[row].x)[col]; };
    // A column's length is the bind scale along that axis. The new rotation is multiplied by it
    // below, because replacing the columns alone would reset a scaled node to size 1.
    for (int a = 0; a < 3; ++a) s[a] = std::sqrt(at(l, 0, a) * at(l, 0, a) + at(l, 1, a) * at(l, 1, a) + at(l, 2, a) * at(l, 2, a));
    const Vec4 e = pose.euler[j];
    // Most joints turn about one axis: a zero angle's sine is that zero
    // (its sign kept) and its cosine 1, without the library's call.
    auto sine = [](float x) { return x == 0.0f ? x : std::sin(x); };
    auto cosine = [](float x) { return x == 0.0f ? 1.0f : std::cos(x); };
    Mat34 r;
    mat34_from_euler_zyx_sc(&r, Vec4{sine(e.x), sine(e.y), sine(e.z), 0}, Vec4{cosine(e.x), cosine(e.y), cosine(e.z), 1});
    for (int row = 0; row < 3; ++row)
      for (int a = 0; a < 3; ++a) at(l, row, a) = at(r, row, a) * s[a];
  }
  return true;
}

}  // namespace

// Returns the key in force at the time and remembers its index, so the next nearby lookup takes
// few steps either way. Of keys sharing a time the last wins: with keys at 0, 4, 4 and 8, time 4
// finds index 2. An empty list answers rest; a time before the first key answers that key.
CarrierKey stage_curve_key_at(CurveCarrier* carrier, float time) {
  CarrierKeyList& k = carrier->keys;
  if (!k.count) return CarrierKey{0.0f, kCarrierRest, 0};
  int32_t i = std::clamp<int32_t>(k.hint, 0, k.count - 1);
  while (i + 1 < k.count && k.keys[i + 1].time <= time) ++i;
  while (i > 0 && k.keys[i].time > time) --i;
  k.hint = uint16_t(i);
  return k.keys[i];
}

bool stage_curve_pose_locals(CurveStageBody* body, int32_t carrier, float time, Mat34* locals) {
  return arm_pose_locals(body, carrier, time, locals);
}

// Poses just the nodes that the masked joints hang from. Other entries of `out` are left
// unwritten, and all of them when it returns false. Once the intro is over, a joint outside the
// mask keeps its bind rotation even when it lies on a needed chain, so the mask must include each
// parent joint whose motion matters.
bool stage_curve_pose_carrier_joints(CurveStageBody* body, int32_t carrier, float time, uint32_t joint_mask,
                                     Mat34* out) {
  const CurveModelBinding& m = arm_model(carrier);
  if (!m.model) return false;
  // The three arrays live until the restore at the end, which runs whether or not posing
  // succeeded.
  uint8_t* scratch = arena_scratch_mark();
  Mat34* locals = arena_scratch_array<Mat34>(m.node_count);
  uint16_t* parents = arena_scratch_array<uint16_t>(m.node_count);
  uint8_t* needed = arena_scratch_array<uint8_t>(m.node_count);
  const bool ok = arm_pose_locals(body, carrier, time, locals, joint_mask);
  if (ok) {
    stage_curve_model_parents(m.model, m.node_count, parents);
    std::memset(needed, 0, m.node_count);
    // A parent's index is below its child's: the chains close from the end.
    for (int32_t j = 0; j < kCurveJointCount; ++j)
      if (joint_mask >> j & 1u && m.joints[j] < m.node_count) needed[m.joints[j]] = 1;
    // Going down from the last node marks whole chains in one pass: with 5 under 2 under 0,
    // marking 5 marks 2 and then 0.
    for (uint32_t n = m.node_count; n-- > 0;)
      if (needed[n] && parents[n] != kCurveNoNode) needed[parents[n]] = 1;
    // Going up computes a parent before its children, so out[p] is ready when it is multiplied.
    for (uint32_t n = 0; n < m.node_count; ++n) {
      if (!needed[n]) continue;
      const uint16_t p = parents[n];
      if (p == kCurveNoNode) out[n] = locals[n];
      else mat34_mul(out[p], locals[n], &out[n]);
    }
  }
  arena_scratch_restore(scratch);
  return ok;
}

// Poses every node by chaining locals from the root. The mount and rig pose are not applied here,
// so the results are relative to the carrier. `out` needs room for the model's node count and is
// not written on false.
bool stage_curve_pose_carrier(CurveStageBody* body, int32_t carrier, float time, Mat34* out) {
  const CurveModelBinding& m = arm_model(carrier);
  if (!m.model) return false;
  uint8_t* scratch = arena_scratch_mark();
  Mat34* locals = arena_scratch_array<Mat34>(m.node_count);
  uint16_t* parents = arena_scratch_array<uint16_t>(m.node_count);
  const bool ok = arm_pose_locals(body, carrier, time, locals);
  if (ok) stage_curve_model_parents(m.model, m.node_count, parents);
  for (uint32_t n = 0; ok && n < m.node_count; ++n) {
    const uint16_t p = parents[n];
    if (p == kCurveNoNode) out[n] = locals[n];
    else mat34_mul(out[p], locals[n], &out[n]);
  }
  arena_scratch_restore(scratch);
  return ok;
}

// Solves the arm in the mount frame with the shoulder pitch given: the yaw faces the wrist point,
// the law of cosines bends joints 1 and 2, and the wrist takes up the remaining turn. `direction`
// must be of unit length, since it is scaled by the last segment. Returns pitch, yaw and the two
// bends.
Vec4 stage_curve_solve_arm(const Vec4& target, const Vec4& direction, const Vec4& up, float pitch, int32_t model,
                           Mat34* wrist) {
  const CurveModelBinding& m = g_curve_assets.carrier_models[std::clamp(model, 0, 1)];
  const float l1 = m.lengths[0], l2 = m.lengths[1], l3 = m.lengths[2], l4 = m.lengths[3];
  mat34_identity(wrist);
  // The wrist point: the target moved back along the direction by the last segment, so that the
  // tip and not the wrist lands on the target.
  const Vec4 w{target.x - l4 * direction.x, target.y - l4 * direction.y, target.z - l4 * direction.z, 1.0f};
  const float yaw = std::atan2(w.x, w.z);
  Mat34 b, bi;
  mat34_from_yaw_pitch(&b, Vec4{pitch, yaw, 0.0f, 0.0f});
  // Moves the frame to the end of the first segment, where the two-segment triangle begins.
  b.r[0].w = l1 * b.r[0].z;
  b.r[1].w = l1 * b.r[1].z;
  b.r[2].w = l1 * b.r[2].z;
  mat34_inverse_rigid(&bi, b);
  const Vec4 wl = mat34_transform_point(bi, w);
  const float d = std::sqrt(wl.x * wl.x + wl.y * wl.y + wl.z * wl.z);
  // A target at the shoulder or a model without segments: the rest pose,
  // never a division by nothing.
  if (!(d >= kArmTiny) || !(l2 >= kArmTiny) || !(l3 >= kArmTiny))
    return Vec4{math_wrap_angle(pitch), math_wrap_angle(yaw), 0.0f, 0.0f};
  // Out of reach the ratios leave [-1, 1]: held there, the arm stretches.
  const float alpha = std::acos(std::clamp((d * d + l2 * l2 - l3 * l3) / (2.0f * l2 * d), -1.0f, 1.0f));
  // The inner angle between the second and third segments. With both 5 long and the wrist 7.07
  // away, alpha is 45 degrees and beta 90, so joint 2 bends by -90; a straight arm has beta at 180
  // and no bend.
  const float beta = std::acos(std::clamp((l2 * l2 + l3 * l3 - d * d) / (2.0f * l2 * l3), -1.0f, 1.0f));
  const float phi = std::atan2(wl.y, wl.z);
  Mat34 f;
  // Undoes the shoulder and the sum of both bends, bringing the wanted direction and up into the
  // frame the wrist turns in. Changing the returned bends without this angle would tilt the hand.
  mat34_premul_rot_x_angle(&f, math_wrap_angle(phi + alpha + beta - kMathPi), bi);
  mat34_from_direction_up(arm_normalise(mat34_rotate_vector(f, direction)), arm_normalise(mat34_rotate_vector(f, up)), wrist);
  wrist->r[0].w = wrist->r[1].w = wrist->r[2].w = 0.0f;
  return Vec4{math_wrap_angle(pitch), math_wrap_angle(yaw), math_wrap_angle(phi + alpha), math_wrap_angle(beta - kMathPi)};
}

// The swing angle at tau after the strike begins: a rise to delta at the lead, an overshoot that
// is back at delta one unit later, and a fall to 0 over one more. A negative delta gives the
// mirrored motion.
float stage_curve_strike_swing(float delta, float lead, float tau) {
  // A zero delta would make both speeds 0 and the shares below 0 over 0; a lead of zero or less
  // cannot be divided by.
  if (!(lead > 0.0f) || delta == 0.0f) return 0.0f;
  // The speed at which the quadratic rise reaches delta; the overshoot starts with it, so the
  // motion has no jerk in speed there.
  const float v = 2.0f * delta / lead;
  const float v1 = 2.0f * delta;
  // The unit of overshoot is split so that slowing from v and speeding up to v1 cover equal
  // angles. For delta 0.5 and lead 0.5, v is 2 and v1 is 1, so c1 is 1/3 and c2 2/3; the swing
  // peaks at 0.833 and returns to 0.5.
  const float c1 = v1 / (v + v1);
  const float c2 = v / (v + v1);
  if (tau < lead) return delta * (tau / lead) * (tau / lead);
  const float r = tau - lead;
  if (r < c1) return delta + v * r - (v / c1) * r * r * 0.5f;
  const float r2 = r - c1;
  if (r2 < c2) return delta + v * c1 * 0.5f - (v1 / c2) * r2 * r2 * 0.5f;
  const float r3 = r2 - c2;
  // Equals delta times (1 - r3) squared: it leaves delta at speed v1, matching the phase before,
  // and comes to rest at 0, where it stays.
  return r3 < 1.0f ? delta - v1 * r3 + delta * r3 * r3 : 0.0f;
}

