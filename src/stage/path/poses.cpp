// The path object's poses: its parts, arms, tails, head and sway members
// evaluated from the schedules at a song row, and the per-frame update that
// moves it along its curve and fires its effect event. Every pose is a pure
// function of the row except the key hints it walks from.
#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/path_math.h"
#include "core/math/rotation.h"
#include "play/draw/layout.h"
#include "play/notes/note_groups.h"
#include "stage/path/object.h"
#include "render/view/cameras.h"

namespace {

// Scales both the nod's yaw and the head trace, whose coordinates run from 0 to 1, into angles.
constexpr float kPoseQuarterTurn = 0.7853982f;  // pi/4
constexpr float kPoseLookTurn = 0.6108652f;
constexpr float kPoseFireTilt = -1.0471976f;
constexpr float kPoseTailBases[3] = {-0.4363323f, 0.9599311f, -0.7853982f};

float pose_wrap(float alpha) {
  const float two_pi = kMathTwoPi;
  if (!std::isfinite(alpha)) return 0.0f;
  return alpha - std::floor(alpha / two_pi + 0.5f) * two_pi;
}

float pose_osc3(const AxisMotion& motion, float time) {
  float sum = 0.0f;
  for (int i = 0; i < 3; ++i) sum += motion.amplitudes[i] * std::cos(pose_wrap(motion.rates[i] * time + motion.phases[i]));
  return sum;
}

// Here `first` holds the rates, `second` the amplitudes and `angles` the phases. The result
// depends on the row alone, so seeking backwards gives the same pose.
float pose_osc2(const RangePairs& pairs, float time) {
  float sum = 0.0f;
  for (int i = 0; i < 2; ++i) sum += pairs.second[i] * std::cos(pose_wrap(pairs.first[i] * time + pairs.angles[i]));
  return sum;
}

// The clamp lets callers pass ratios that run past their window, such as a strike's return after
// row 16 or a nod's negative remainder.
float pose_ease(float u_coord) { return stage_path_ease(std::clamp(u_coord, 0.0f, 1.0f)); }

// Two keys at one time have already arrived.
float pose_fraction(float time, float from, float to) {
  const float span = to - from;
  // Written as a negated test so that a NaN span also counts as arrived. The last key, which
  // callers pair with itself, takes this path too.
  if (!(span > 0.0f)) return 1.0f;
  return std::clamp((time - from) / span, 0.0f, 1.0f);
}

Vec4 pose_lerp(const Vec4& first, const Vec4& second, float scale) {
  return Vec4{first.x + (second.x - first.x) * scale, first.y + (second.y - first.y) * scale, first.z + (second.z - first.z) * scale, 0.0f};
}

// The strike: the shoulder swings to a3 within 6 rows while the elbow goes
// to a4 then a5; between rows 6 and 12 the elbow is pushed toward A; from
// row 12 both return to the next key's angles over 4 rows.
void pose_strike(const PathPartDef& def, const PathPartKey& key, const PathPartKey& next, float distance, const Vec4& first,
                 const Vec4& second, float* values, float* strike, Vec4* pose) {
  // `values` receives the elbow angle and `strike` the shoulder angle, while `pose` is the elbow's
  // position. That position starts as `second` and changes in the middle phase alone. There the
  // push is a triangle: 0 at row 6, the full def.factor at row 9 and 0 again at row 12, so the
  // position joins up at both ends.
  const float a3 = def.angles[3], a4 = def.angles[4], a5 = def.angles[5];
  *pose = second;
  if (distance < 6.0f) {
    *strike = key.shoulder + (a3 - key.shoulder) * pose_ease(distance / 6.0f);
    *values = distance < 3.0f ? key.elbow + (a4 - key.elbow) * pose_ease(distance / 3.0f) : a4 + (a5 - a4) * pose_ease((distance - 3.0f) / 3.0f);
  } else if (distance < 12.0f) {
    *strike = a3;
    *values = a4;
    *pose = pose_lerp(second, first, def.factor * pose_ease(1.0f - std::fabs(1.0f - 2.0f * (distance - 6.0f) / 6.0f)));
  } else {
    // From distance 16 on the eased ratio stays at 1, so the angles rest on the next key's.
    const float u = pose_ease((distance - 12.0f) / 4.0f);
    *strike = a3 + (next.shoulder - a3) * u;
    *values = a5 + (next.elbow - a5) * u;
  }
}

// The point of the head's closed trace at distance v along it.
void pose_trace_point(float value, float* pose, float* y_values) {
  auto arc = [](float weight, float radius, float* cx, float* cy) {
    *cx = radius * std::cos(weight / radius);
    *cy = radius * std::sin(weight / radius);
  };
  // This is the length of a quarter circle of radius 0.25. Three of them make the quarter circle
  // of radius 0.75, which is why the branches below subtract one, three and one.
  const float eighth = 0.39269908f;  // pi/8
  // The trace runs along the first axis to (0.75, 0), round a small corner to (1, 0.25), over a
  // wide arc to (0.25, 1), round another small corner to (0, 0.75), then straight back to the
  // origin.
  if (value < 0.75f) {
    *pose = value;
    *y_values = 0.0f;
    return;
  }
  float w = value - 0.75f;
  if (w < eighth) {
    *pose = 0.75f + 0.25f * std::sin(4.0f * w);
    *y_values = 0.25f - 0.25f * std::cos(4.0f * w);
    return;
  }
  w -= eighth;
  if (w < 3.0f * eighth) {
    float cx, cy;
    arc(w, 0.75f, &cx, &cy);
    *pose = 0.25f + cx;
    *y_values = 0.25f + cy;
    return;
  }
  w -= 3.0f * eighth;
  if (w < eighth) {
    *pose = 0.25f - 0.25f * std::sin(4.0f * w);
    *y_values = 0.75f + 0.25f * std::cos(4.0f * w);
    return;
  }
  // What is left is the final straight leg. The max holds the point at the origin when the
  // distance overshoots the loop.
  w -= eighth;
  *pose = 0.0f;
  *y_values = std::max(0.0f, 0.75f - w);
}

// Solves one scalar by filling all four lanes with it and reading back x. The answer is worked out
// afresh from the time elapsed since the leg began, so no velocity is kept between frames.
void pose_damped(float elapsed, float from, float to, float* out) {
  Vec4 x{};
  vec4_critically_damped(elapsed, 1.5f, Vec4{from, from, from, from}, Vec4{0, 0, 0, 0}, Vec4{to, to, to, to}, &x,
                         nullptr);
  *out = x.x;
}

}  // namespace

// Fades the oscillations in over the 4 rows after the event row. With the event at row 100, row 98
// gives 0, row 102 gives 0.5 and row 104 onwards gives 1.
float stage_path_effect_ramp(const PathObject* path, float amount) {
  return std::clamp((amount - stage_path_event_row(path)) / 4.0f, 0.0f, 1.0f);
}

// Needs no keys, so the schedule builder calls it to sample angles while the key list is still
// being made. Until the event row it returns the plain rest angles.
void stage_path_part_sway(const PathObject* path, int32_t part, float time, float* elbow, float* shoulder) {
  const PathPartDef& def = kPathPartDefs[std::clamp(part, 0, kPathParts - 1)];
  const PathPart& p = path->parts[std::clamp(part, 0, kPathParts - 1)];
  const float ramp = stage_path_effect_ramp(path, time);
  *shoulder = def.angles[1] + ramp * pose_osc3(p.osc[0], time);
  *elbow = def.angles[2] + ramp * pose_osc3(p.osc[1], time);
}

// Writes the shoulder matrix to out_a and the elbow matrix, relative to it, to out_b; callers
// multiply the two in that order. The index is not clamped here, and the part's key hint is
// updated, so the path cannot be const.
void stage_path_part_pose(PathObject* path, float value, Mat34* out_a, Mat34* out_b, int32_t third_index) {
  PathPart& part = path->parts[third_index];
  const PathPartDef& def = kPathPartDefs[third_index];
  const PathPartBinding& bind = g_path_assets.parts[third_index];
  // Rows before the part's own row show the pose it has at that row.
  const float tp = std::max(value, stage_path_part_row(path, third_index));
  const Vec4 a = bind.first_position, b = bind.second_position;
  float e = 0.0f, s = 0.0f;
  Vec4 p = b;
  const PathPartKeyList& keys = part.keys;
  if (!keys.keys || !keys.count) {
    stage_path_part_sway(path, third_index, tp, &e, &s);
  } else {
    const int32_t i = stage_find_part_key(keys.hint, keys.keys, keys.count, tp);
    part.keys.hint = uint16_t(i);
    const PathPartKey& key = keys.keys[i];
    // The last key serves as its own successor, so a blend there holds its angles instead of
    // reading past the list.
    const PathPartKey& next = keys.keys[std::min<int32_t>(i + 1, keys.count - 1)];
    const float u = pose_fraction(tp, key.time, next.time);
    switch (key.kind) {
      case kPartStrike: pose_strike(def, key, next, tp - key.time, a, b, &e, &s, &p); break;
      case kPartSway: stage_path_part_sway(path, third_index, tp, &e, &s); break;
      case kPartBlend:
      case kPartBlendMove:
        e = key.elbow + (next.elbow - key.elbow) * pose_ease(u);
        s = key.shoulder + (next.shoulder - key.shoulder) * pose_ease(u);
        if (key.kind == kPartBlendMove) p = pose_lerp(b, a, pose_ease(u));
        break;
      case kPartTrack:
        s = key.shoulder;
        // The elbow turns on top of the shoulder, so taking the shoulder away makes their sum the
        // angle that aims at the group.
        e = stage_path_track_group_angle(path, key.group, tp, third_index) - s;
        break;
      case kPartHoldMoved:
        e = key.elbow;
        s = key.shoulder;
        p = a;
        break;
      // The hold kinds that the schedule emits for fans and runs end up here and keep the key's
      // angles until the next key.
      default:
        e = key.elbow;
        s = key.shoulder;
        break;
    }
  }
  mat34_rotate_x_angle(out_a, stage_model_rest_matrix(g_path_assets.main_model, bind.attach), s);
  mat34_rotation_x_translate_angle(out_b, e, p);
}

// Treats the point as a direction: it is scaled from row and lane units, turned into the object's
// frame at that row and reduced to a rotation about x. A local direction with equal positive y and
// z gives -pi/4.
float stage_path_aim_angle(const PathObject* path, const Vec4& point, float time, int32_t part) {
  Mat34 m;
  stage_path_frame_at(path, time, &m);
  // Parts 2 and up work in a frame given a further half turn about z, so their angles must be
  // measured in that frame.
  if (part >= 2) {
    Mat34 half;
    mat34_rotation_z_orbit(&half, kMathPi);
    mat34_postmul_rot(half, m, &m);
  }
  const Vec4 v{point.x * stage_path_row_width(), point.y * g_play_view.lane_height, 0.0f, 0.0f};
  const Vec4 local = mat34_vector_to_local(m, v);
  return -std::atan2(local.y, local.z);
}

// Gives the aim along a group at a row, and 0 for a group without segments. Outside the segment
// range the end point stays fixed while the object's frame still moves with the row.
float stage_path_track_group_angle(const PathObject* path, const NoteGroup* group, float track, int32_t part) {
  if (!group || !group->segments || group->count <= 0) return 0.0f;
  const NoteSegment* seg = group->segments;
  auto at = [&](int32_t index, float time) {
    return stage_path_aim_angle(path, Vec4{seg[index].position[0], seg[index].position[1], 0.0f, 0.0f}, time, part);
  };
  const int32_t last = group->count - 1;
  if (track <= seg[0].end) return at(0, track);
  if (track >= seg[last].end) return at(last, track);
  int32_t i = 1;
  while (i < last && seg[i].end < track) ++i;
  // Both end angles are taken at their own segments' rows, so neighbouring pieces meet. With ends
  // at rows 10 and 14, row 11 is a quarter of the way.
  const float u = pose_fraction(track, seg[i - 1].end, seg[i].end);
  const float from = at(i - 1, seg[i - 1].end);
  return from + (at(i, seg[i].end) - from) * u;
}

// Adds the swings stored by stage_path_build_note_rows to the faded oscillation. An empty curve
// adds 0, so the arm can be posed before it has any swing.
void stage_path_arm_pose(PathObject* path, int32_t arm, float time, Mat34* out) {
  PathArm& a = path->arms[arm];
  const float angle = (a.curve.keys && a.curve.count ? play_curve_sample(&a.curve, time, kPathArmCurveRate) : 0.0f) +
                      stage_path_effect_ramp(path, time) * pose_osc2(a.osc, time);
  mat34_rotate_x_angle(out, stage_model_rest_matrix(g_path_assets.main_model, g_path_assets.arm_bones[arm]), angle);
}

// Joints 1 and 2 are placed along z by the length of the segment before them, so they are relative
// to their parent joint. Unlike the arms, the tails sway without waiting for the event row.
void stage_path_tail_pose(PathObject* path, int32_t tail, float time) {
  PathTail& p = path->tails[tail];
  float angles[3];
  for (int j = 0; j < 3; ++j) angles[j] = kPoseTailBases[j] + pose_osc2(p.osc[j], time);
  mat34_rotate_x_angle(&p.joints[0], stage_model_rest_matrix(g_path_assets.main_model, g_path_assets.tail_bones[tail]),
                       angles[0]);
  mat34_rotation_x_translate_angle(&p.joints[1], angles[1], Vec4{0.0f, 0.0f, g_path_assets.tail_lengths[0], 0.0f});
  mat34_rotation_x_translate_angle(&p.joints[2], angles[2], Vec4{0.0f, 0.0f, g_path_assets.tail_lengths[1], 0.0f});
}

void stage_path_head_pose(PathObject* path, float item) {
  Mat34 r;
  mat34_identity(&r);
  // Multiplies the fire tilt at the end; the idle actions lower it while they play.
  float m = 1.0f;
  HeadKeyList& keys = path->head_keys;
  if (keys.keys && keys.count) {
    const int32_t i = stage_find_head_key(keys.hint, keys.keys, keys.count, item);
    keys.hint = uint16_t(i);
    const HeadKey& key = keys.keys[i];
    const HeadKey& next = keys.keys[std::min<int32_t>(i + 1, keys.count - 1)];
    const float d = item - key.time;
    switch (key.state) {
      case kHeadRest:
      case kHeadFire: mat34_rotation_x(&r, key.value); break;
      case kHeadAim:
        mat34_rotation_x(&r, key.value + (next.value - key.value) * pose_ease(pose_fraction(item, key.time, next.time)));
        break;
      // Turns out over 3 rows, holds, and turns back from row 9 to 12. The tilt factor drops to
      // 0.35 between rows 3 and 4 and recovers between rows 8 and 9, inside the hold.
      case kHeadIdleNod: {
        const float turn = d < 3.0f ? pose_ease(d / 3.0f) : d > 9.0f ? pose_ease((12.0f - d) / 3.0f) : 1.0f;
        mat34_rotation_y(&r, kPoseQuarterTurn * turn);
        if (d >= 3.0f && d <= 9.0f) {
          const float g = d - 3.0f < 1.0f ? pose_ease(d - 3.0f) : 9.0f - d < 1.0f ? pose_ease(9.0f - d) : 1.0f;
          m = 1.0f + (0.35f - 1.0f) * g;
        }
        break;
      }
      // Lowers the tilt factor to 0.2 in 2 rows, looks one way, the other, then back to the centre
      // in legs that begin at rows 2, 6 and 10, and restores the factor from row 14 to 16.
      case kHeadIdleLook: {
        if (d < 2.0f) {
          m = 1.0f + (0.2f - 1.0f) * pose_ease(d * 0.5f);
          break;
        }
        float y = 0.0f;
        if (d < 6.0f) pose_damped(d - 2.0f, 0.0f, -1.0f, &y);
        else if (d < 10.0f) pose_damped(d - 6.0f, -1.0f, 1.0f, &y);
        else pose_damped(d - 10.0f, 1.0f, 0.0f, &y);
        m = d > 14.0f ? 0.2f + 0.8f * pose_ease((d - 14.0f) * 0.5f) : 0.2f;
        mat34_rotation_y(&r, kPoseLookTurn * y);
        break;
      }
      case kHeadIdleTrace: {
        const float u = d / 12.0f;
        float v;
        // The closing ramp mirrors the opening one, measured back from the full track length, so
        // the trace ends at exactly that length when u reaches 1.
        if (1.0f - u <= kHeadRampSpan) v = kHeadTrackLength - 0.5f * kHeadRampAccel * (1.0f - u) * (1.0f - u);
        else if (u <= kHeadRampSpan) v = 0.5f * kHeadRampAccel * u * u;
        else v = kHeadRampDistance + kHeadTrackSpeed * (u - kHeadRampSpan);
        float p, y;
        pose_trace_point(std::max(v, 0.0f), &p, &y);
        mat34_from_yaw_pitch(&r, Vec4{-kPoseQuarterTurn * p, -kPoseQuarterTurn * y, 0.0f, 0.0f});
        break;
      }
      default: break;
    }
  }
  mat34_store_axes9(r, path->head_rotation);
  const FireTimeList& f = path->fire_times;
  float factor = m;
  // Within one row of a fire time the tilt follows the gap instead of the idle factor: 0 at the
  // fire time itself, back to full one row away.
  if (f.times && f.count) {
    const float gap = std::fabs(f.times[stage_find_nearest_time(f.times, f.count, item)] - item);
    if (gap < 1.0f) factor = pose_ease(gap);
  }
  path->fire_angle = factor * kPoseFireTilt;
}

// Moves everything to the display row. Calls made before the object is built do nothing.
void stage_path_update_object(PathObject* path, float display_row, float previous_display_row, bool reversed) {
  if (!path->built) return;
  PathFlashHead& head = path->head;
  const float rps = path->rows_per_second;
  const float now_seconds = display_row / rps, before_seconds = previous_display_row / rps;
  // The burst is placed with the frame of the event row, not the display row, so a late frame
  // still shows it where the event happened.
  if (fx_poll_event(&head.event, &head.flash.batch, now_seconds, before_seconds, reversed, 2.0f)) {
    Mat34 m;
    stage_path_frame_at(path, stage_path_event_row(path), &m);
    fx_fire_event_burst(&head.event, &head.flash.batch, now_seconds, before_seconds, cam_track_to_camera(m));
  }
  path->curve_hint =
      uint8_t(stage_find_path_key(path->curve_hint, stage_path_curve_keys(path->difficulty), kPathCurveKeys, display_row));
  // Must run before the new frame is written below, or the previous and current transforms would
  // be equal.
  head.previous = head.flash.transform;
  head.previous_valid = 1;
  stage_path_frame_at(path, display_row, &head.flash.transform);
  for (int32_t k = 0; k < kPathParts; ++k) stage_path_part_pose(path, display_row, &path->parts[k].a, &path->parts[k].b, k);
  for (int32_t a = 0; a < kPathArms; ++a) stage_path_arm_pose(path, a, display_row, &path->arms[a].m);
  for (int32_t k = 0; k < kPathTails; ++k) stage_path_tail_pose(path, k, display_row);
  stage_path_head_pose(path, display_row);
  const float ramp = stage_path_effect_ramp(path, display_row);
  for (int32_t k = 0; k < kPathSways; ++k) {
    PathSway& sway = path->sways[k];
    const float pitch = ramp * pose_osc2(sway.osc[0], display_row);
    const float yaw = ramp * pose_osc2(sway.osc[1], display_row);
    Mat34 turn;
    mat34_from_yaw_pitch(&turn, Vec4{pitch, yaw, 0.0f, 0.0f});
    mat34_postmul_rot(turn, stage_model_rest_matrix(g_path_assets.main_model, g_path_assets.sway_bones[k]), &sway.m);
  }
  stage_path_update_sequence(path, now_seconds, before_seconds, reversed);
  fx_age_batch(&head.flash.batch);
  stage_path_set_lights();
}
