// A carrier's arrival: the second before its intro row, in which it is
// flung off its mount's pose and falls back onto it. The fall is simulated
// once at build as a chain of five points (the joints and the hand) under
// gravity, kept in a plane, within the joints' bend limits and at the
// segments' lengths, and stored as 31 keyframes a thirtieth of a second
// apart; playing it, either way, blends two of them. The build poses the
// carrier and sets the fall up; play runs it a keyframe or so a frame, well
// before it shows, and a seek runs what it needs at once.
#include <algorithm>
#include <cmath>

#include "core/math/quat.h"
#include "core/math/rotation.h"
#include "core/memory/arena.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"

namespace {

constexpr int32_t kIntroKeyframes = 31;
constexpr float kIntroRate = 30.0f;  // keyframes a second
constexpr float kIntroStep = 1.0f / kIntroRate;
constexpr float kTinySquare = 1.0f / 1048576.0f;  // 2^-20
constexpr float kShort = 1.0f / 1024.0f;          // 2^-10
constexpr int32_t kConstrainPasses = 10;
constexpr float kFlingSpeed = 4.0f;       // units a step away from the base
constexpr float kDriftStep = 1.0f / 3.0f;  // units a step along x
constexpr float kGravity = -100.0f;
constexpr float kStepLimit[3] = {200.0f * kIntroStep, 200.0f * kIntroStep, 50.0f * kIntroStep};
constexpr float kHeightLimit = 19.0f;
constexpr float kFrameShift = 5.0f;  // x units between stored keyframes
// Arrival keyframes made a frame: all eight arrivals in four seconds at
// 60 Hz, a few microseconds a frame.
constexpr int32_t kIntroFramesPerUpdate = 1;

Vec4 sub(const Vec4& a, const Vec4& b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }
Vec4 add(const Vec4& a, const Vec4& b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, 0.0f}; }
Vec4 scaled(const Vec4& a, float s) { return Vec4{a.x * s, a.y * s, a.z * s, 0.0f}; }
float dot(const Vec4& a, const Vec4& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The unit vector, or 0 when it is too short to have a direction.
Vec4 unit(const Vec4& a) {
  const float l2 = dot(a, a);
  return l2 < kTinySquare ? Vec4{} : scaled(a, 1.0f / std::sqrt(l2));
}
Vec4 column(const Mat34& m, int32_t c) { return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0.0f}; }
Vec4 translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 0.0f}; }
void place(Mat34* m, const Vec4& p) {
  m->r[0].w = p.x;
  m->r[1].w = p.y;
  m->r[2].w = p.z;
}
// v turned by `angle` about the unit axis.
Vec4 turned(const Vec4& v, const Vec4& axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  const Vec4 k = vec4_cross3(axis, v);
  const float d = dot(axis, v) * (1.0f - c);
  return Vec4{v.x * c + k.x * s + axis.x * d, v.y * c + k.y * s + axis.y * d, v.z * c + k.z * s + axis.z * d, 0.0f};
}
Mat34 euler_rotation(const float e[3]) {
  Mat34 r;
  mat34_from_euler_zyx_sc(&r, Vec4{std::sin(e[0]), std::sin(e[1]), std::sin(e[2]), 0.0f},
                          Vec4{std::cos(e[0]), std::cos(e[1]), std::cos(e[2]), 1.0f});
  return r;
}

struct IntroChain {
  Vec4 p[5];
  float lengths[4];
  float scale;
};

// The plane through points 0-3 (Newell's normal), turned toward `ref`, and
// the points projected onto it.
Vec4 chain_plane(IntroChain* chain, const Vec4& fallback, const Vec4& ref) {
  Vec4 n{};
  Vec4 centre{};
  for (int32_t j = 0; j < 4; ++j) {
    const Vec4& a = chain->p[j];
    const Vec4& b = chain->p[(j + 1) % 4];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
    centre = add(centre, scaled(a, 0.25f));
  }
  n = dot(n, n) < kTinySquare ? fallback : unit(n);
  if (dot(n, ref) < 0.0f) n = scaled(n, -1.0f);
  for (int32_t j = 0; j < 4; ++j) chain->p[j] = sub(chain->p[j], scaled(n, dot(n, sub(chain->p[j], centre))));
  return n;
}

// Joints 1-3 bent back within their limits, half the excess taken by each
// of the two segments that meet there.
void chain_bend_limits(IntroChain* chain, const Vec4& normal) {
  Vec4* p = chain->p;
  Mat34 f;
  mat34_from_direction_alt(unit(sub(p[1], p[0])), normal, &f);
  for (int32_t i = 1; i <= 3; ++i) {
    const Vec4 seg = sub(p[i + 1], p[i]);
    if (dot(seg, seg) < kShort * kShort) break;
    const Vec4 u = unit(seg);
    const Vec4 z = column(f, 2), x = column(f, 0);
    const Vec4 zu = vec4_cross3(z, u);
    float theta = std::acos(std::clamp(dot(z, u), -1.0f, 1.0f));
    if (dot(x, zu) < 0.0f) theta = -theta;
    const CurveArmJoint& joint = kCurveArmJoints[i];
    const float limited = std::clamp(theta, joint.minimum, joint.maximum);
    // The last joint's frame has no next segment to measure.
    if (limited == theta) {
      if (i < 3) mat34_from_direction_alt(u, x, &f);
      continue;
    }
    // About z x u a positive turn of the segment opens the bend; the
    // previous segment turns the other way.
    const bool short_axis = dot(zu, zu) < kShort * kShort;
    const Vec4 axis = short_axis ? x : unit(zu);
    const float open = (limited - theta) * (theta >= 0.0f ? 1.0f : -1.0f);
    p[i + 1] = add(p[i], turned(seg, axis, 0.5f * open));
    p[i - 1] = add(p[i], turned(sub(p[i - 1], p[i]), axis, -0.5f * open));
    if (i < 3) mat34_from_direction_alt(unit(sub(p[i + 1], p[i])), x, &f);
  }
}

void chain_restore_lengths(IntroChain* chain) {
  for (int32_t j = 0; j < 4; ++j) {
    const Vec4 d = sub(chain->p[j + 1], chain->p[j]);
    const float l = std::sqrt(dot(d, d));
    if (!(l >= kShort)) continue;
    const float wa = kCurveArmJoints[j].weight, wb = kCurveArmJoints[j + 1].weight;
    const Vec4 c = scaled(d, (l - chain->lengths[j]) / l / (wa + wb));
    chain->p[j] = add(chain->p[j], scaled(c, wa));
    chain->p[j + 1] = sub(chain->p[j + 1], scaled(c, wb));
  }
}

// Ten passes of the height limit, the plane, the bend limits and the
// lengths; the plane's normal of the last pass.
Vec4 chain_constrain(IntroChain* chain, const Vec4& ref) {
  Vec4 normal = ref;
  const float low = chain->scale - kHeightLimit, high = kHeightLimit - chain->scale;
  for (int32_t pass = 0; pass < kConstrainPasses; ++pass) {
    for (Vec4& q : chain->p) q.y = std::clamp(q.y, std::min(low, high), std::max(low, high));
    normal = chain_plane(chain, normal, ref);
    chain_bend_limits(chain, normal);
    chain_restore_lengths(chain);
  }
  return normal;
}

void store_keyframe(IntroKeyframe* k, const IntroChain& chain, const Mat34& base, float shift) {
  for (int32_t i = 0; i < 5; ++i) {
    k->point[i][0] = chain.p[i].x + shift;
    k->point[i][1] = chain.p[i].y;
    k->point[i][2] = chain.p[i].z;
  }
  const Vec4 e = mat34_to_euler_angles(base);
  k->euler[0] = e.x;
  k->euler[1] = e.y;
  k->euler[2] = e.z;
}

const CurveModelBinding& intro_model(int32_t carrier) {
  return g_curve_assets.carrier_models[kCurveCarrierRowTable[carrier].model ? 1 : 0];
}

// The carrier's mount in the world at a time: the rig's pose there times
// the mount matrix.
Mat34 intro_world_mount(CurveStageBody* body, const CurveCarrier& c, float time) {
  Mat34 rig, out;
  stage_curve_pose_at(body, time, &rig);
  mat34_mul(rig, c.mount, &out);
  return out;
}

}  // namespace

void stage_curve_build_intro(CurveStageBody* body, int32_t carrier) {
  CurveCarrier& c = body->carriers[carrier];
  c.intro = nullptr;
  c.fall = IntroFall{};
  c.intro_start_row = c.intro_row - body->rows_per_second;
  const CurveModelBinding& m = intro_model(carrier);
  if (!m.model || !c.nodes) return;
  for (int32_t j = 0; j < 4; ++j)
    if (m.joints[j] >= m.node_count) return;  // a chain without its joints keeps the keyed pose
  auto* frames = static_cast<IntroKeyframe*>(arena_alloc(sizeof(IntroKeyframe) * kIntroKeyframes, 16));
  if (!frames) return;
  const float s = stage_curve_rig_scale();
  const Mat34 wm = intro_world_mount(body, c, c.intro_row);
  uint8_t* scratch = arena_scratch_mark();
  Mat34* nodes = arena_scratch_array<Mat34>(m.node_count);
  const bool posed = stage_curve_pose_carrier(body, carrier, c.intro_row, nodes);
  if (!posed) {
    arena_scratch_restore(scratch);
    return;
  }
  Mat34 inverse3;
  mat34_inverse_rigid(&inverse3, nodes[m.joints[3]]);
  for (int32_t g = 0; g < 3; ++g) {
    const uint16_t n = m.joints[4 + g];
    mat34_identity(&c.grip_offsets[g]);
    if (n < m.node_count) mat34_mul(inverse3, nodes[n], &c.grip_offsets[g]);
  }
  IntroChain chain{};
  chain.scale = s;
  for (int32_t j = 0; j < 4; ++j) chain.lengths[j] = m.lengths[j] * s;
  Mat34 world[4];
  for (int32_t j = 0; j < 4; ++j) {
    mat34_mul(wm, nodes[m.joints[j]], &world[j]);
    chain.p[j] = translation(world[j]);
  }
  arena_scratch_restore(scratch);
  const Vec4 hand = mat34_transform_point(world[3], Vec4{0.0f, 0.0f, m.lengths[3], 1.0f});
  chain.p[4] = Vec4{hand.x, hand.y, hand.z, 0.0f};
  Mat34 base;
  mat34_normalize_axes(&base, world[0]);
  store_keyframe(&frames[0], chain, base, 0.0f);
  // Flung away from the base in y and z, drifting along x.
  IntroFall& fall = c.fall;
  const Vec4 centre = chain.p[0];
  for (int32_t i = 0; i < 5; ++i) {
    const Vec4 d = sub(chain.p[i], centre);
    const Vec4 v = add(scaled(unit(Vec4{0.0f, d.y, d.z * 0.25f, 0.0f}), kFlingSpeed), Vec4{kDriftStep, 0.0f, 0.0f, 0.0f});
    fall.points[i] = chain.p[i];
    fall.previous[i] = sub(chain.p[i], v);
  }
  for (int32_t j = 0; j < 4; ++j) fall.lengths[j] = chain.lengths[j];
  fall.scale = chain.scale;
  fall.ref = column(base, 0);
  fall.made = 1;
  c.intro = frames;
}

void stage_curve_make_intro(CurveCarrier* carrier, int32_t count) {
  CurveCarrier& c = *carrier;
  if (!c.intro) return;
  IntroFall& fall = c.fall;
  const int32_t last = std::min(count, kIntroKeyframes);
  if (fall.made >= last) return;
  IntroChain chain{};
  for (int32_t i = 0; i < 5; ++i) chain.p[i] = fall.points[i];
  for (int32_t j = 0; j < 4; ++j) chain.lengths[j] = fall.lengths[j];
  chain.scale = fall.scale;
  const float step_fall = kGravity * kIntroStep * kIntroStep;
  Mat34 base;
  for (int32_t n = fall.made; n < last; ++n) {
    for (int32_t i = 0; i < 5; ++i) {
      Vec4 d = sub(chain.p[i], fall.previous[i]);
      d.x = std::clamp(d.x, -kStepLimit[0], kStepLimit[0]);
      d.y = std::clamp(d.y, -kStepLimit[1], kStepLimit[1]);
      d.z = std::clamp(d.z, -kStepLimit[2], kStepLimit[2]);
      fall.previous[i] = chain.p[i];
      chain.p[i] = add(add(chain.p[i], d), Vec4{0.0f, step_fall, 0.0f, 0.0f});
    }
    const Vec4 normal = chain_constrain(&chain, fall.ref);
    mat34_from_direction_alt(unit(sub(chain.p[1], chain.p[0])), normal, &base);
    store_keyframe(&c.intro[n], chain, base, float(n - 1) * kFrameShift);
    fall.ref = column(base, 0);
  }
  for (int32_t i = 0; i < 5; ++i) fall.points[i] = chain.p[i];
  fall.made = last;
}

void stage_curve_advance_intros(CurveStageBody* body) {
  int32_t budget = kIntroFramesPerUpdate;
  while (budget > 0) {
    CurveCarrier* next = nullptr;
    for (CurveCarrier& c : body->carriers)
      if (c.intro && c.fall.made < kIntroKeyframes && (!next || c.intro_row < next->intro_row)) next = &c;
    if (!next) return;
    const int32_t made = next->fall.made;
    stage_curve_make_intro(next, std::min(made + budget, kIntroKeyframes));
    budget -= next->fall.made - made;
  }
}

bool stage_curve_intro_locals(CurveStageBody* body, int32_t carrier, float time, Mat34* locals) {
  CurveCarrier& c = body->carriers[carrier];
  const CurveModelBinding& m = intro_model(carrier);
  if (!c.intro || !m.model || !(time < c.intro_row)) return false;
  const float spr = body->rows_per_second > 0.0f ? 1.0f / body->rows_per_second : 1.0f;
  const float g = std::max((c.intro_row - time) * spr * kIntroRate, 0.0f);
  // Held to the stored frames: keyframe n + 1 is never past the last.
  const int32_t n = std::clamp(int32_t(std::floor(g)), 0, kIntroKeyframes - 2);
  // A seek past the frames made so far makes the ones it shows at once.
  stage_curve_make_intro(&c, n + 2);
  const float f = std::clamp(g - float(n), 0.0f, 1.0f);
  const IntroKeyframe& k0 = c.intro[n];
  const IntroKeyframe& k1 = c.intro[n + 1];
  Vec4 p[5];
  for (int32_t i = 0; i < 5; ++i)
    p[i] = Vec4{k0.point[i][0] + (k1.point[i][0] - k0.point[i][0]) * f, k0.point[i][1] + (k1.point[i][1] - k0.point[i][1]) * f,
                k0.point[i][2] + (k1.point[i][2] - k0.point[i][2]) * f, 0.0f};
  Quat q0, q1, q;
  quat_from_mat34(&q0, euler_rotation(k0.euler));
  quat_from_mat34(&q1, euler_rotation(k1.euler));
  quat_slerp(&q, q0, q1, f);
  Mat34 rotation;
  quat_to_mat34(&rotation, q);
  const float s = stage_curve_rig_scale();
  Mat34 inverse;
  mat34_inverse_orthogonal(&inverse, intro_world_mount(body, c, time));
  auto to_model = [&](const Mat34& frame, const Vec4& at, Mat34* out) {
    Mat34 w;
    for (int32_t r = 0; r < 3; ++r) w.r[r] = Vec4{(&frame.r[r].x)[0] * s, (&frame.r[r].x)[1] * s, (&frame.r[r].x)[2] * s, 0.0f};
    place(&w, at);
    mat34_mul(inverse, w, out);
  };
  Mat34 joint[kCurveJointCount];
  bool has[kCurveJointCount] = {};
  to_model(rotation, p[0], &joint[0]);
  has[0] = true;
  Vec4 x = column(rotation, 0);
  for (int32_t i = 1; i <= 3; ++i) {
    Mat34 f_i, fj;
    mat34_from_direction_alt(unit(sub(p[i + 1], p[i])), x, &f_i);
    x = column(f_i, 0);
    const float a = kCurveArmJoints[i].axis[0], b = kCurveArmJoints[i].axis[1];
    Mat34 j{};
    j.r[0] = Vec4{b, 0.0f, -a, 0.0f};
    j.r[1] = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
    j.r[2] = Vec4{a, 0.0f, b, 0.0f};
    mat34_mul(f_i, j, &fj);
    to_model(fj, p[i], &joint[i]);
    has[i] = true;
  }
  for (int32_t g = 0; g < 3; ++g) {
    if (m.joints[4 + g] >= m.node_count) continue;
    mat34_mul(joint[3], c.grip_offsets[g], &joint[4 + g]);
    has[4 + g] = true;
  }
  // The joints' model-space frames become locals under their parents; the
  // other nodes keep their bind locals and follow.
  uint8_t* scratch = arena_scratch_mark();
  Mat34* model = arena_scratch_array<Mat34>(m.node_count);
  uint16_t* parents = arena_scratch_array<uint16_t>(m.node_count);
  stage_curve_model_locals(m.model, m.node_count, locals);
  stage_curve_model_parents(m.model, m.node_count, parents);
  for (uint32_t node = 0; node < m.node_count; ++node) {
    const uint16_t parent = parents[node];
    const bool parented = parent != kCurveNoNode && parent < node;
    int32_t which = -1;
    for (int32_t j = 0; j < kCurveJointCount; ++j)
      if (has[j] && m.joints[j] == node) which = j;
    if (which < 0) {
      if (parented) mat34_mul(model[parent], locals[node], &model[node]);
      else model[node] = locals[node];
      continue;
    }
    model[node] = joint[which];
    if (parented) {
      Mat34 up;
      mat34_inverse(&up, model[parent]);
      mat34_mul(up, joint[which], &locals[node]);
    } else {
      locals[node] = joint[which];
    }
  }
  arena_scratch_restore(scratch);
  return true;
}
