// Building and resetting the path object: its frame carrier, the seeded
// sway of its body and limbs, and where each part reaches the run side.
#include <cmath>

#include "core/memory/arena.h"
#include "core/memory/handle_pool.h"
#include "core/math/scalar.h"
#include "core/math/path_math.h"
#include "core/system/frame_state.h"
#include "core/math/random.h"
#include "core/math/rotation.h"
#include "data/database/asset_database.h"
#include "fx/preset_names.h"
#include "play/draw/layout.h"
#include "render/draw/records.h"
#include "render/view/cameras.h"
#include "stage/path/object.h"

namespace {

bool path_pose_evaluate(const TransformModifier* self, float time, float fade, Mat34* out) {
  // The cast relies on base being the first member of PathPoseModifier.
  const AxisMotion& m = reinterpret_cast<const PathPoseModifier*>(self)->motion;
  Vec4 s{}, c{};
  float* ps = &s.x;
  float* pc = &c.x;
  for (int i = 0; i < 3; ++i) {
    // The fade scales the angle before its sine and cosine are taken, so the result stays a pure
    // rotation at any fade and is the identity at 0.
    const float angle = fade * m.amplitudes[i] * std::cos(m.rates[i] * time + m.phases[i]);
    ps[i] = std::sin(angle);
    pc[i] = std::cos(angle);
  }
  mat34_from_euler_zyx_sc(out, s, c);
  return true;
}

// The body's own sway: small turns about its three axes, and two drifts.
constexpr AxisMotionRange kBodyPoseRange = {{0.03490658f, 0.01745329f, 0.008726646f},
                                            {0.03490658f, 0.02617994f, 0.01745329f},
                                            {0.5235988f, 1.169371f, 1.640610f},
                                            {0.5235988f, 1.169371f, 1.640610f}};
constexpr VectorMotionRange kBodyMotionRanges[2] = {{{0, 1, 0}, 0.1f, 0.1f, 0.6457718f, 0.6457718f},
                                                    {{0, 0, 1}, 0.3f, 0.3f, 1.518436f, 1.518436f}};
constexpr AxisMotionRange kPartOscRange = {{0.02617994f, 0.01745329f, 0.008726646f},
                                           {0.05235988f, 0.03490658f, 0.01745329f},
                                           {kMathPi / 2, kMathPi, kMathTwoPi},
                                           {kMathPi, kMathTwoPi, 6.981317f}};
// Shared by the tails, sways and arms. Each oscillation gets its own seed step, so equal bounds
// still give different motions.
constexpr RangePairRecord kLimbOscRange = {{0.02617994f, 0.01745329f}, {0.05235988f, 0.03490658f},
                                           {1.308997f, kMathPi / 2}, {kMathPi / 2, 2.094395f}};

// Where part k's shoulder points at the run side from row 16, and the path
// position at which it reaches: a part without a model, a length of 0 or a
// run side out of its reach keeps swing 0 at row 16.
void path_place_part(PathObject* path, int32_t third_index) {
  PathPart& part = path->parts[third_index];
  // Both defaults are written first, so the early return below leaves a usable part.
  part.swing = 0.0f;
  part.node_row = kPathReachRow;
  const PathPartBinding& b = g_path_assets.parts[third_index];
  Mat34 f, turn;
  stage_path_matrix_at(path, kPathReachRow, &f);
  // The turn is the one at the part's own row, while the frame it is applied to stands at the
  // reach row.
  stage_path_rotation_at(path, stage_path_part_row(path, third_index), &turn);
  mat34_postmul_rot(turn, f, &f);
  mat34_mul(f, stage_model_rest_matrix(g_path_assets.main_model, b.attach), &f);
  const Vec4 x16 = stage_path_screen_point(kPathReachRow, path);
  // Parts 0 and 1 reach for the positive side, parts 2 and 3 for the negative one.
  const float side = third_index < 2 ? kPathRunSide : -kPathRunSide;
  const Vec4 kp = mat34_point_to_local_scaled(f, Vec4{x16.x, x16.y + side, 0.0f, 1.0f});
  const float l = b.length;
  // The comparisons are written negated so that a NaN fails them too. Past this line the square
  // root and the arcsine have valid arguments and l is not 0.
  if (!b.model || !(l > 0.0f) || !(std::fabs(kp.y) <= l) || !std::isfinite(kp.z)) return;
  // The part is the hypotenuse over the target's y offset. With l = 5 and a target at y 3, z 6, it
  // extends 4 along z, so d is -2 and the shoulder has to move 2 forward.
  const float d = std::sqrt(l * l - kp.y * kp.y) - kp.z;
  const Vec4 o = mat34_rotate_vector(f, Vec4{0.0f, 0.0f, d, 0.0f});
  // Turning about x by this much brings the rest angle to the target's. In the same example the
  // wanted angle is asin(0.6), about 0.644.
  part.swing = b.first_angle - std::asin(kp.y / l);
  // The shoulder moves against d, hence the minus sign. Its x share is divided by the row width to
  // give rows.
  part.node_row = kPathReachRow - o.x / stage_path_row_width();
}

}  // namespace

const FlashSizes kPathFlashSizes = {1.1f, 1.1f, 2.0f};

void stage_path_update_sequence(PathObject* path, float now_seconds, float before_seconds, bool reversed) {
  if (path->sequence.def) fx_update_sequence(&path->sequence, now_seconds, before_seconds, reversed);
}

void stage_path_draw_sequence(PathObject* path, float now_seconds, float frame_seconds, float fade) {
  // The path object's sequence draws in the plain variant.
  if (!path->sequence.def) return;
  // The arrival follows the track as a scene's camera carries it.
  path->sequence.base = cam_track_to_world(path->sequence_frame);
  fx_draw_sequence(&path->sequence, g_gfx_layers, 0, FxSequenceFrame{now_seconds, frame_seconds, fade});
}

// Undoes the division made in the build, so it gives the start row back, apart from rounding.
float stage_path_event_row(const PathObject* path) { return path->head.event.time * path->rows_per_second; }

// The order matters. Assets are bound before the parts are placed from them, and the sway stack is
// filled before the arrival frame is taken. The modifiers and the batch are given addresses inside
// the object, so it must stay where it is once built.
void stage_path_build_object(PathObject* path, float start_row, int32_t player, int32_t difficulty,
                             float rows_per_second, float rows_per_beat, int32_t lane_count) {
  stage_bind_path_assets();
  path->difficulty = difficulty;
  // A zero, negative or NaN rate becomes 1, because times are found by dividing by it here and
  // when drawing.
  path->rows_per_second = rows_per_second > 0.0f ? rows_per_second : 1.0f;
  path->rows_per_beat = rows_per_beat;
  path->lane_count = lane_count;
  // This one draw starts the chain that seeds the body, parts, tails, sways and arms. The burst
  // batch takes a separate draw.
  const uint32_t w = rand_next(&g_rand_state);
  PathFlashHead& head = path->head;
  head.flash = LaneFlash{};
  fx_init_flash(&head.flash, &kPathFlashSizes, start_row, path->rows_per_second);
  head.event = FxEvent{};
  head.event.time = start_row / path->rows_per_second;
  head.player = uint8_t(player);
  head.previous_valid = 0;
  const AdbSpan batch = stage_path_batch_row_value(kPathMainModel);
  // The item set is read into the object itself because the batch is handed a pointer to it.
  // Without a readable row the batch gets null.
  const bool items = batch && fx_read_item_set(batch.data, batch.size, &path->batch_items);
  fx_init_batch(items ? &path->batch_items : nullptr, 1, &head.flash.batch, &path_object_burst,
                rand_next(&g_rand_state));
  path->curve_hint = 0;
  const Vec4 rps{path->rows_per_second, path->rows_per_second, path->rows_per_second, path->rows_per_second};
  // Each motion takes the next step of the chain, so adding, dropping or reordering a draw changes
  // every motion after it.
  uint32_t s = stage_path_step_seed(w);
  path->pose.base.evaluate = path_pose_evaluate;
  fx_rand_pose(s, &path->pose.motion, rps, kBodyPoseRange);
  head.flash.modifiers.items[head.flash.modifiers.count++] = &path->pose.base;
  for (int32_t i = 0; i < 2; ++i) {
    s = stage_path_step_seed(s);
    fx_rand_vector_motion(s, kBodyMotionRanges[i], &path->motions[i], path->rows_per_second);
    head.flash.modifiers.items[head.flash.modifiers.count++] = &path->motions[i].base;
  }
  for (int32_t k = 0; k < kPathParts; ++k) path_place_part(path, k);
  Mat34 frame;
  stage_path_frame_at(path, start_row, &frame);
  path->sequence_frame = frame;
  fx_load_sequence(&kPathStageSequence, &path->sequence, frame, head.event.time);
  for (PathPart& part : path->parts) {
    s = stage_path_step_seed(s);
    // Entry 1 is drawn before entry 0, and swapping them would exchange their motions.
    fx_rand_pose(s, &part.osc[1], rps, kPartOscRange);
    s = stage_path_step_seed(s);
    fx_rand_pose(s, &part.osc[0], rps, kPartOscRange);
  }
  for (PathTail& tail : path->tails)
    for (RangePairs& osc : tail.osc) {
      s = stage_path_step_seed(s);
      fx_draw_random_range_pairs(s, kLimbOscRange, &osc, rps);
    }
  for (PathSway& sway : path->sways)
    for (RangePairs& osc : sway.osc) {
      s = stage_path_step_seed(s);
      fx_draw_random_range_pairs(s, kLimbOscRange, &osc, rps);
    }
  for (PathArm& arm : path->arms) {
    s = stage_path_step_seed(s);
    fx_draw_random_range_pairs(s, kLimbOscRange, &arm.osc, rps);
  }
  // Stores the end of the chain, not its start, so draws that go on from here do not repeat the
  // ones above.
  path->seed = s;
  // Set last, since drawing and resetting do nothing until it is set.
  path->built = 1;
}

// Returns a built object to song row 0 without building it again. The random motions, part
// placement and event time stay as they were.
void stage_path_reset_object(PathObject* path) {
  if (!path->built) return;
  // Cleared before the lookup on the next line, so the search starts from the first key.
  path->curve_hint = 0;
  stage_path_matrix_at(path, stage_path_position_at(path, 0.0f), &path->head.flash.transform);
  fx_empty_batch(&path->head.flash.batch);
  path->head.event.handle = GenHandle{};
  path->head.event.state = 0;
  // Keeps the next draw from taking the jump back to the start for motion.
  path->head.previous_valid = 0;
  if (path->sequence.def) fx_restart_sequence(&path->sequence);
  // Only the search position goes back to the start; the keys themselves are kept.
  for (PathPart& part : path->parts) part.keys.hint = 0;
}
