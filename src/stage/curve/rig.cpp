// The curve stage's rig: where it stands at any song time (its eased lane
// position, its sway, the lunge and tilt when judged notes leave it), at
// which row each judged note comes out of it, where the dodge items launch
// from, and the sweep carriers' hit volumes.
#include <algorithm>
#include <bit>
#include <cmath>

#include "core/memory/arena.h"
#include "core/math/rotation.h"
#include "core/math/scalar.h"
#include "play/notes/judgement.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/curve/assets.h"
#include "stage/curve/stage.h"
#include "stage/row_casts.h"

namespace {

constexpr float kRigReach = 2.738f;
constexpr float kRigRayLength = 100.0f;
constexpr float kLungeRate = 1.7f;
constexpr float kTiltRate = 2.0f;
constexpr float kSweepArmRate = 2.5f;
constexpr float kSameRow = 1.0f / 65536.0f;
constexpr float kSameDodge = 1.0f / 1024.0f;
constexpr int32_t kLaunchSteps = 20;
constexpr float kLaunchSettle = 0.1f;
constexpr int kMirrorNibble = 8;

float rig_ease(float u) { return u < 0.5f ? 2.0f * u * u : 1.0f - 2.0f * (1.0f - u) * (1.0f - u); }

float rig_screen_x_to_row(int32_t player, float x) {
  const float xs[4] = {x, x, x, x};
  float rows[4];
  play_screen_x_to_row(player, xs, rows);
  return rows[0];
}

// The intro row a note's time matches (mirrored under the lane-mirror
// modifier), or none.
bool rig_at_intro_row(const CurveStageBody* body, float time) {
  for (const CurveCarrier& c : body->carriers)
    if (std::fabs(c.intro_row - time) <= kSameRow) return true;
  return false;
}

bool rig_sweep_model_bound(const CurveStageBody* body, int32_t k) {
  const CurveModelBinding& m = g_curve_assets.carrier_models[1];
  return m.model && body->carriers[k].nodes && m.node_count != 0;
}

// How far a sweep carrier's mount may stretch the carrier's boxes: a scaled
// rotation (within the scale check's tolerance) stretches no more than its
// scale (less than 0.4% more, inside the bound's 1%). Zero when it is not.
struct SweepStretch {
  float mount[2];  // carriers 6 and 7; 0 when the mount is not uniform
};

SweepStretch rig_sweep_stretch(const CurveStageBody* body) {
  SweepStretch s{};
  for (int32_t k = 6; k < 8; ++k) {
    float scale = 0.0f;
    s.mount[k - 6] = stage_curve_uniform_scale(body->carriers[k].mount, &scale) ? scale : 0.0f;
  }
  return s;
}

// Whether a note's row ray (in the rig's space) certainly misses every hit
// box of sweep carrier k whatever its pose: the segment keeps farther from
// the mount than the boxes reach (with room for rounding). Spares posing
// the carrier for such notes.
bool rig_ray_beyond_sweep(const CurveStageBody* body, int32_t k, const RowRay& ray, float mount_scale) {
  const float reach = g_curve_assets.carrier_models[1].box_reach;
  if (!(reach < INFINITY) || !(mount_scale > 0.0f)) return false;
  const Mat34& m = body->carriers[k].mount;
  const Vec4& o = ray.origin;
  const Vec4& d = ray.dir;
  const float wx = m.r[0].w - o.x, wy = m.r[1].w - o.y, wz = m.r[2].w - o.z;
  const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
  if (!(dd > 0.0f)) return false;
  const float along = std::clamp((wx * d.x + wy * d.y + wz * d.z) / dd, 0.0f, kRigRayLength);
  const float dx = wx - along * d.x, dy = wy - along * d.y, dz = wz - along * d.z;
  const float r = reach * mount_scale * 1.01f + 0.01f;
  return dx * dx + dy * dy + dz * dz > r * r;
}

// Sweep carrier k's four hit boxes' joints posed at t, in the carrier's
// mount space, into `nodes` (room for the model's nodes); false when it
// cannot be posed.
bool rig_sweep_pose(CurveStageBody* body, int32_t k, float time, Mat34* nodes) {
  return rig_sweep_model_bound(body, k) && stage_curve_pose_carrier_joints(body, k, time, 0xFu, nodes);
}

// The note's row ray (from `point`, in the posed rig's space) against sweep
// carrier k's boxes at t, taken into each box's frame, in joint order: at
// the first box it enters, true with that box and the row of its entry.
bool rig_sweep_ray_hit(CurveStageBody* body, int32_t k, const RowRay& ray, const Vec4& point, float time,
                       const SweepStretch& stretch, float* out_row, int32_t* out_box) {
  const CurveModelBinding& m = g_curve_assets.carrier_models[1];
  if (!rig_sweep_model_bound(body, k) || rig_ray_beyond_sweep(body, k, ray, stretch.mount[k - 6])) return false;
  const ArenaMark mark = arena_mark();
  Mat34* nodes = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * m.node_count, 16));
  bool hit = false;
  if (rig_sweep_pose(body, k, time, nodes)) {
    const Mat34& mount = body->carriers[k].mount;
    for (int32_t i = 0; i < 4 && !hit; ++i) {
      const uint16_t n = m.joints[i];
      if (n >= m.node_count) continue;
      Mat34 frame, inverse;
      mat34_mul(mount, nodes[n], &frame);
      Vec4 centre, half;
      stage_curve_joint_box(m, i, &centre, &half);
      if (stage_row_ray_misses_box(ray, frame, centre, half)) continue;
      mat34_inverse_orthogonal(&inverse, frame);
      const Vec4 local = mat34_transform_point(inverse, ray.origin);
      const Vec4 dir = mat34_rotate_vector(inverse, ray.dir);
      float near = 0.0f, far = 0.0f;
      if (play_ray_box_slab(centre, half, local, dir, 0.0f, kRigRayLength, &near, &far)) {
        *out_row = stage_row_at_run(ray, point, near, body->player);
        *out_box = i;
        hit = true;
      }
    }
  }
  arena_restore(mark);
  return hit;
}

// Whether `point` (world space) lies within a sweep carrier's hit boxes at
// t, each box grown by its frame's scale.
bool rig_sweep_boxes_touch(CurveStageBody* body, int32_t k, const Vec4& point, float time) {
  const CurveModelBinding& m = g_curve_assets.carrier_models[1];
  if (!rig_sweep_model_bound(body, k)) return false;
  const ArenaMark mark = arena_mark();
  Mat34* nodes = static_cast<Mat34*>(arena_alloc(sizeof(Mat34) * m.node_count, 16));
  bool hit = false;
  if (rig_sweep_pose(body, k, time, nodes)) {
    Mat34 rig, mount;
    stage_curve_pose_at(body, time, &rig);
    mat34_mul(rig, body->carriers[k].mount, &mount);
    for (int32_t i = 0; i < 4 && !hit; ++i) {
      const uint16_t n = m.joints[i];
      if (n >= m.node_count) continue;
      Mat34 frame, inverse;
      mat34_mul(mount, nodes[n], &frame);
      mat34_inverse_orthogonal(&inverse, frame);
      Vec4 centre, half;
      stage_curve_joint_box(m, i, &centre, &half);
      const Vec4 local = mat34_transform_point(inverse, Vec4{point.x, point.y, point.z, 1.0f});
      const float sx = std::sqrt(frame.r[0].x * frame.r[0].x + frame.r[1].x * frame.r[1].x + frame.r[2].x * frame.r[2].x);
      const float dx = std::max(std::fabs(local.x - centre.x) - half.x, 0.0f);
      const float dy = std::max(std::fabs(local.y - centre.y) - half.y, 0.0f);
      const float dz = std::max(std::fabs(local.z - centre.z) - half.z, 0.0f);
      hit = dx * dx + dy * dy + dz * dz <= sx * sx;
    }
  }
  arena_restore(mark);
  return hit;
}

}  // namespace

float stage_curve_rig_offset_across(const Mat34& r, const Vec4& p) {
  // The sums `mat34_inverse_orthogonal` and `mat34_transform_point` make
  // for it, in their order: the rows over the first row's squared length
  // by the refined reciprocal.
  const Vec4 &r0 = r.r[0], &r1 = r.r[1], &r2 = r.r[2];
  const float length2 = (r0.x * r0.x + r0.y * r0.y) + r0.z * r0.z;
  const float seed = 1.0f / length2;
  const float k = (seed + seed) - length2 * (seed * seed);
  const float w = -(((r0.w * r0.y + r1.w * r1.y) + r2.w * r2.y) * k);
  return ((p.x * (r0.y * k) + p.y * (r1.y * k)) + p.z * (r2.y * k)) + w;
}

float stage_curve_rig_scale() {
  return play_modifier_nibble(play_modifiers(), kFlashAlternateNibble) ? g_curve_rig_scale.alternate_scale
                                                                      : g_curve_rig_scale.scale;
}

namespace {

// The rig's place on the screen at t (t held at 0 and up): its eased lane at
// the near row.
float rig_lateral_lane(CurveStageBody* body, float t) {
  float lane = float(body->lane_count - 1) * 0.5f;
  LateralCurve& c = body->lateral_curve;
  if (c.count >= 2) {
    // Out of order (sweeps close together) the key found depends on where
    // the search starts: from the frames' hint, as ever.
    int32_t found = 0;
    if (c.ordered && t == t) {
      found = curve_find_key8(c.search, c.count, c.keys, Vec4{t, t, t, t});
      c.search = uint16_t(found);
    } else {
      found = curve_find_key8(c.hint, c.count, c.keys, Vec4{t, t, t, t});
    }
    const int32_t i = std::min<int32_t>(found, c.count - 2);
    const CurveKey8& k0 = c.keys[i];
    const CurveKey8& k1 = c.keys[i + 1];
    // Two keys at one time: the later one holds.
    const float span = k1.time - k0.time;
    const float u = span > 0.0f ? std::clamp((t - k0.time) / span, 0.0f, 1.0f) : 1.0f;
    lane = k0.value + (k1.value - k0.value) * rig_ease(u);
  }
  return lane;
}

Vec4 rig_lane_point(const CurveStageBody* body, float lane) {
  return play_row_lane_to_screen(body->player, body->near_row, body->near_row, lane, lane);
}

Vec4 rig_lateral_point(CurveStageBody* body, float t) { return rig_lane_point(body, rig_lateral_lane(body, t)); }

// How far the rig's sway can take a pose from the rig without it: the
// turn about the flash's axis (radians, the turns' amplitudes summed) and
// the shift (screen units, the drifts' lengths summed), each with room for
// rounding, and the flash's size. Unknown when the flash does not carry the
// body's own sway stack.
struct RigSwayReach {
  float turn, shift, size;
  bool known;
};

RigSwayReach rig_sway_reach(const CurveStageBody* body) {
  const TransformModifierStack& stack = body->flash.modifiers;
  RigSwayReach r{0.0f, 0.0f, 1.0f, false};
  if (stack.count != 6) return r;
  for (int32_t i = 0; i < 3; ++i) {
    if (stack.items[i] != &body->rotation_modifiers[i].base || stack.items[3 + i] != &body->offset_modifiers[i].base)
      return r;
    r.turn += std::fabs(body->rotation_modifiers[i].amplitude);
    const float* a = body->offset_modifiers[i].amplitude;
    r.shift += std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  }
  r.turn = r.turn * 1.01f + 1e-5f;
  r.shift = r.shift * 1.01f + 1e-5f;
  const bool alternate = (play_modifiers() >> (4 * kFlashAlternateNibble) & 15u) != 0;
  const FlashSizes* sizes = body->flash.sizes;
  r.size = sizes ? (alternate ? sizes->alternate_size : sizes->size) : 1.0f;
  r.known = std::isfinite(r.turn) && std::isfinite(r.shift) && r.size > 0.0f && std::isfinite(r.size);
  return r;
}

// The clearance's terms that stay the same from note to note: the sway's
// reach, and each sweep carrier's mount (scaled by the flash's size), how
// far its boxes reach and how far the sway can move it.
struct RigClearance {
  RigSwayReach sway;
  float run;  // how far along the screen's x the note's row ray may reach
  struct Sweep {
    float intro_row, dmx, dmy, dmz, r, moved;
    bool bound, known;
  } sweeps[2];
};

RigClearance rig_clearance(const CurveStageBody* body, const RigSwayReach& sway, const SweepStretch& stretch) {
  RigClearance out{sway, 0.0f, {}};
  const float D = sway.size;
  out.run = kRigRayLength * D * 1.01f + 1e-3f;
  const float reach = g_curve_assets.carrier_models[1].box_reach;
  for (int32_t k = 6; k < 8; ++k) {
    RigClearance::Sweep& w = out.sweeps[k - 6];
    w.intro_row = body->carriers[k].intro_row;
    w.bound = rig_sweep_model_bound(body, k);
    const float mount_scale = stretch.mount[k - 6];
    w.known = reach < INFINITY && mount_scale > 0.0f;
    const Mat34& mount = body->carriers[k].mount;
    const float mx = mount.r[0].w, my = mount.r[1].w, mz = mount.r[2].w;
    w.dmx = D * mx;
    w.dmy = D * my;
    w.dmz = D * mz;
    w.r = reach * (D * 1.001f * mount_scale) * 1.01f + 0.01f;
    w.moved = D * sway.turn * std::sqrt(mx * mx + my * my) + sway.shift;
  }
  return out;
}

// Whether the rig certainly leaves a note alone at t whatever its sway
// does: the note's point lies beyond the rig's reach (so its hit shapes are
// not cast against) and its sweep ray keeps clear of every sweep carrier's
// boxes. Worked from the rig without its sway (so without sines) and the
// sway's reach as margins, for the build's poses (no lunge or tilt keys
// yet): such a note takes no view from the rig, and its pose need not be
// made.
//
// The rig is F x S x D placed at the lateral point c, S the sway: a turn
// by at most `turn` about z and a shift of at most `shift`. The note's
// point in rig space is turn(-a)(q - s) / D with q = F^T (p - c), so its
// y lies within (turn |q.xy| + shift) / D of q.y / D. The sweep ray leaves
// p along the screen's x (the rows) in every pose, at most 100 rig units,
// that is 100 D screen units. A mount m moves at most D turn |m.xy| +
// shift from c + F D m, so the ray keeps clear of the boxes when it keeps
// farther than r + moved from the swayless mount.
// `c` is the rig's lateral point at the time.
bool rig_note_clear(const RigClearance& clear, const Vec4& c, const Vec4& point, float time) {
  const RigSwayReach& sway = clear.sway;
  if (!sway.known) return false;
  const float D = sway.size;
  const float qy = point.y - c.y;
  const float d = std::fabs(qy) / D;
  const float spread = (sway.turn * std::fabs(qy) + sway.shift) / D;
  if (!(d - spread - 1e-3f * (1.0f + d) > kRigReach)) return false;
  for (const RigClearance::Sweep& w : clear.sweeps) {
    if (time <= w.intro_row || !w.bound) continue;
    if (!w.known) return false;
    const float qx = c.x - w.dmz - point.x, qyy = c.y + w.dmy - point.y, qz = w.dmx - point.z;
    const float along = std::clamp(qx, 0.0f, clear.run);
    const float gap = std::sqrt((qx - along) * (qx - along) + qyy * qyy + qz * qz);
    if (!(gap > (w.r + w.moved) * 1.001f + 1e-3f)) return false;
  }
  return true;
}

// The lane flash's transform at t (held at 0 and up) placed at the rig's
// lateral point p there.
void rig_flash_at(CurveStageBody* body, float t, const Vec4& p, Mat34* out) {
  const uint64_t word = play_modifiers();
  CurveFlashCache& cache = body->flash_cache;
  const uint32_t tb = std::bit_cast<uint32_t>(t), xb = std::bit_cast<uint32_t>(p.x), yb = std::bit_cast<uint32_t>(p.y);
  if (cache.valid && cache.time_bits == tb && cache.x_bits == xb && cache.y_bits == yb && cache.modifier_word == word) {
    *out = cache.transform;
    return;
  }
  fx_make_lane_flash(Vec4{p.x, p.y, 0.0f, 1.0f}, t, body->flash, word, out);
  cache = CurveFlashCache{*out, tb, xb, yb, word, 1};
}

// The rig's pose at `time` from its lane flash's transform m there: the
// lunge and tilt its keys give.
void rig_pose_from(CurveStageBody* body, float time, const Mat34& m, Mat34* out) {
  // Without keys (the build's poses; songs whose notes never reach the
  // rig's shapes) both sample 0: the sine of 0 is 0, its cosine 1.
  const bool keyed = body->lunge_curve.count || body->tilt_curve.count;
  const float lunge = keyed ? play_curve_sample(&body->lunge_curve, time, kLungeRate) : 0.0f;
  const float tilt = keyed ? play_curve_sample(&body->tilt_curve, time, kTiltRate) : 0.0f;
  const float s = keyed ? std::sin(tilt) : 0.0f, c = keyed ? std::cos(tilt) : 1.0f;
  mat34_rotate_x_sc(out, m, Vec4{s, s, s, s}, Vec4{c, c, c, c});
  out->r[0].w += lunge;
}

}  // namespace

void stage_curve_lateral_transform(CurveStageBody* body, float time, Mat34* out) {
  const float t = std::max(time, 0.0f);
  rig_flash_at(body, t, rig_lateral_point(body, t), out);
}

void stage_curve_pose_at(CurveStageBody* body, float time, Mat34* out) {
  Mat34 m;
  stage_curve_lateral_transform(body, time, &m);
  rig_pose_from(body, time, m, out);
}

void stage_curve_base_matrix(const CurveStageBody* body, Mat34* out) {
  const Vec4 p = play_row_lane_to_screen(body->player, body->near_row, body->near_row, 0.0f, 0.0f);
  const float y = play_unit_to_screen_y(body->player, 0.5f);
  const float s = stage_curve_rig_scale();
  out->r[0] = Vec4{0.0f, 0.0f, -s, p.x};
  out->r[1] = Vec4{0.0f, s, 0.0f, y};
  out->r[2] = Vec4{s, 0.0f, 0.0f, 0.0f};
}

void stage_curve_step_curve_hints(CurveStageBody* body, float time) {
  LateralCurve& c = body->lateral_curve;
  const float t = std::max(time, 0.0f);
  if (c.count) c.hint = uint16_t(curve_find_key8(c.hint, c.count, c.keys, Vec4{t, t, t, t}));
  body->lunge_curve.hint = uint16_t(play_curve_find_key(body->lunge_curve.hint, body->lunge_curve.keys, body->lunge_curve.count, time));
  body->tilt_curve.hint = uint16_t(play_curve_find_key(body->tilt_curve.hint, body->tilt_curve.keys, body->tilt_curve.count, time));
}

void stage_curve_judge_note_views(CurveStageBody* body, JudgedNote* notes, int32_t count, bool pose_every_note) {
  const uint16_t n = uint16_t(std::clamp(count, 0, 0xFFFF));
  // Keys are pushed in front of these scratch buffers, then copied out.
  CurveKey* lunge = arena_scratch_array<CurveKey>(n);
  CurveKey* tilt = arena_scratch_array<CurveKey>(n);
  KeyedCurve lunge_curve{}, tilt_curve{};
  play_curve_init(&lunge_curve, lunge, n);
  play_curve_init(&tilt_curve, tilt, n);
  KeyedCurve arms[2][3];
  for (auto& carrier : arms)
    for (KeyedCurve& curve : carrier) play_curve_init(&curve, arena_scratch_array<CurveKey>(n), n);
  body->lunge_curve = KeyedCurve{};
  body->tilt_curve = KeyedCurve{};
  const CurveRigAssets& rig = g_curve_assets;
  // The rig's pose at a note is only asked for by its hit shapes and the
  // sweep carriers' boxes; without either a note's row is its intro row's.
  const bool posed = rig.has_rig_shapes || rig_sweep_model_bound(body, 6) || rig_sweep_model_bound(body, 7);
  const SweepStretch stretch = rig_sweep_stretch(body);
  RigSwayReach sway = rig_sway_reach(body);
  if (pose_every_note) sway.known = false;
  const RigClearance clearance = rig_clearance(body, sway, stretch);
  // The rig's lateral point, kept while its lane stays (it mostly rests).
  uint32_t lane_bits = 0;
  Vec4 c{};
  bool have_point = false;
  // Each lane's point at the time line, once.
  Vec4 lane_points[kCurveLanes];
  for (int32_t j = 0; j < kCurveLanes; ++j)
    lane_points[j] = play_row_lane_to_screen(body->player, 0.0f, 0.0f, float(j), float(j));
  for (int32_t i = count - 1; i >= 0; --i) {
    JudgedNote& note = notes[i];
    const float t = note.time;
    if (!posed) {
      if (rig_at_intro_row(body, t)) note.extent = body->near_row;
      continue;
    }
    const float lane = float(note.lane);
    const bool in_lanes = note.lane >= 0 && note.lane < kCurveLanes;
    const Vec4 p4 = in_lanes ? lane_points[note.lane] : play_row_lane_to_screen(body->player, 0.0f, 0.0f, lane, lane);
    const Vec4 p{p4.x, p4.y, 0.0f, 1.0f};
    const float held = std::max(t, 0.0f);
    const float rig_lane = rig_lateral_lane(body, held);
    if (!have_point || std::bit_cast<uint32_t>(rig_lane) != lane_bits) {
      c = rig_lane_point(body, rig_lane);
      lane_bits = std::bit_cast<uint32_t>(rig_lane);
      have_point = true;
    }
    if (rig_note_clear(clearance, c, p, t)) {
      if (rig_at_intro_row(body, t)) note.extent = body->near_row;
      continue;
    }
    Mat34 m, r, inverse;
    rig_flash_at(body, held, c, &m);
    rig_pose_from(body, t, m, &r);
    // The pose's inverse once: the note's offset across the rig and its
    // ray along the rows both come from it.
    mat34_inverse_orthogonal(&inverse, r);
    const float d = mat34_transform_point(inverse, p).y;
    const float a = std::fabs(d);
    const RowRay ray = stage_row_ray_from_inverse(inverse, p);
    if (a <= kRigReach) {
      // The hit shapes stay in the rig's own space: the note's ray along
      // the rows is taken into the posed rig, and the row where it meets a
      // shape is where the note comes out of the rig.
      float row = 0.0f;
      if (rig.has_rig_shapes && stage_raycast_row_ray(ray, p, &row, body->player, rig.rig_shapes)) {
        note.extent = row;
        play_curve_push_key(&lunge_curve, t, 1.0f - 0.75f * a / kRigReach, kLungeRate);
        if (a > 0.25f) play_curve_push_key(&tilt_curve, t, (d < 0.0f ? 0.1f : -0.1f) * a / kRigReach, kTiltRate);
        continue;
      }
    } else {
      // The sweeps' boxes take the same ray along the rows, in the rig's
      // space, into each box's frame.
      bool done = false;
      for (int32_t k = 6; k < 8 && !done; ++k) {
        if (t <= body->carriers[k].intro_row) continue;
        float row = 0.0f;
        int32_t box = -1;
        if (rig_sweep_ray_hit(body, k, ray, p, t, stretch, &row, &box)) {
          note.extent = row;
          if (box < 3) play_curve_push_key(&arms[k - 6][box], t, -0.3f, kSweepArmRate);
          done = true;
        }
      }
      if (done) continue;
    }
    if (rig_at_intro_row(body, t)) note.extent = body->near_row;
  }
  auto keep = [](const KeyedCurve& from, KeyedCurve* to) {
    if (!from.count) {
      *to = KeyedCurve{};
      return;
    }
    CurveKey* room = static_cast<CurveKey*>(arena_alloc(sizeof(CurveKey) * from.count, alignof(CurveKey)));
    std::copy(from.keys, from.keys + from.count, room);
    *to = KeyedCurve{room, from.count, 0, room};
  };
  keep(lunge_curve, &body->lunge_curve);
  keep(tilt_curve, &body->tilt_curve);
  for (int32_t k = 0; k < 2; ++k)
    for (int32_t j = 0; j < 3; ++j) keep(arms[k][j], &body->carriers[6 + k].arm_curves[j]);
  for (int32_t k = 0; k < kCurveCarriers; ++k) stage_curve_build_intro(body, k);
}

bool stage_curve_note_left_alone(CurveStageBody* body, const Vec4& point, float time) {
  const RigClearance clearance = rig_clearance(body, rig_sway_reach(body), rig_sweep_stretch(body));
  return rig_note_clear(clearance, rig_lateral_point(body, std::max(time, 0.0f)), point, time);
}

void stage_curve_place_dodge_items(CurveStageBody* body, DodgeItemList* items) {
  const float lead = play_timing_lead_rows();
  const Vec4 launch = g_curve_assets.launch_point;
  const RowLaneScreenMap map = play_row_lane_screen_map(body->player);
  const float row_scale = map.row_scale != 0.0f ? map.row_scale : 1.0f;
  // The launch times are written afresh, one per distinct item time, into
  // the room the chart walk's distinct times took.
  const int32_t capacity = body->dodge_times.times ? body->dodge_times.count : 0;
  body->dodge_times.count = 0;
  float previous_time = -1e30f;
  float values[3] = {0, 0, 0};
  for (int32_t i = 0; i < items->count; ++i) {
    DodgeItem& item = items->items[i];
    if (i > 0 && std::fabs(item.time - previous_time) <= kSameDodge) {
      for (int c = 0; c < 3; ++c) item.launch[c] = values[c];
      continue;
    }
    previous_time = item.time;
    const float t0 = item.time + lead;
    float m = t0;
    for (int32_t step = 0; step < kLaunchSteps; ++step) {
      Mat34 r;
      stage_curve_pose_at(body, m, &r);
      const float x = mat34_transform_point(r, launch).x;
      const float next = (x - map.x0) / row_scale + t0;
      if (!std::isfinite(next)) break;
      const bool settled = std::fabs(next - m) <= kLaunchSettle;
      m = next;
      if (settled) break;
    }
    if (body->dodge_times.count < capacity) body->dodge_times.times[body->dodge_times.count++] = m;
    Mat34 r;
    stage_curve_pose_at(body, m, &r);
    const Vec4 p = mat34_transform_point(r, launch);
    const float lane_position = map.lane_scale != 0.0f ? (p.y - map.y0) / map.lane_scale : 0.0f;
    values[0] = rig_screen_x_to_row(body->player, p.x);
    values[1] = std::isfinite(lane_position) ? lane_position : 0.0f;
    values[2] = p.z;
    for (int c = 0; c < 3; ++c) item.launch[c] = values[c];
  }
}

bool stage_curve_sweep_hits_ship(CurveStageBody* body, int32_t carrier, const Vec4& point, float time) {
  if (carrier < 6 || carrier > 7) return false;
  return rig_sweep_boxes_touch(body, carrier, point, time);
}
