// The path object's static tables, its key searches and the curve that
// places and turns it at any song time.
#include <algorithm>
#include <cmath>

#include "core/math/scalar.h"
#include "core/math/path_math.h"
#include "core/math/rotation.h"
#include "play/draw/layout.h"
#include "play/queries.h"
#include "play/song/play.h"
#include "stage/path/object.h"

namespace {
// Outer rows for the curve tables, far beyond any song row, so that a search finds a key on both
// sides.
constexpr float kFar = 1e30f;
// The play-modifier nibble that picks the second scale value.

// Walks from the hint to the last key whose time is <= t (0 before every
// key); `time_of` reads a key's time.
template <typename K, typename F>
int32_t curve_walk(int32_t hint, const K* keys, int32_t count, float amount, F time_of) {
  // Keys must be in ascending time order. The hint saves steps but does not change the result, so
  // a stale one is harmless. Among equal times the last wins: with 0, 10, 10, 20 and amount 10,
  // every hint ends at index 2.
  if (!keys || count <= 0) return 0;
  int32_t i = std::clamp(hint, 0, count - 1);
  while (i + 1 < count && time_of(keys[i + 1]) <= amount) ++i;
  while (i > 0 && time_of(keys[i]) > amount) --i;
  return i;
}

// Key e and the eased factor toward key e + 1 at t; two keys at one time
// (or t past the last) count as arrived.
float curve_blend(const PathKey* keys, int32_t element, float amount) {
  if (element + 1 >= kPathCurveKeys) return 1.0f;
  const float span = keys[element + 1].row - keys[element].row;
  // A zero span would divide by zero, so it counts as arrived; a result that is not finite is also
  // replaced by 1 before the clamp.
  const float u = span > 0.0f ? (amount - keys[element].row) / span : 1.0f;
  return stage_path_ease(std::clamp(std::isfinite(u) ? u : 1.0f, 0.0f, 1.0f));
}

float curve_node_row(const PathObject* path, int32_t node) {
  return node >= 0 && node < kPathParts ? path->parts[node].node_row : 0.0f;
}

// Each key is row, angle, node. The first two and the last two keys of a table agree in angle and
// node, so the curve holds still outside its 16-row ramp. In the first table the ramp runs from
// 1184 to 1200, turning from minus half pi to 0 while the position passes from part 1 to part 0.
constexpr PathKey kCurveKeys[4][kPathCurveKeys] = {
    {{-kFar, -kMathHalfPi, 1}, {1184.0f, -kMathHalfPi, 1}, {1200.0f, 0.0f, 0}, {kFar, 0.0f, 0}},
    {{-kFar, -kMathHalfPi, 1}, {1160.0f, -kMathHalfPi, 1}, {1176.0f, 0.0f, 0}, {kFar, 0.0f, 0}},
    {{-kFar, -kMathHalfPi, 1}, {1152.0f, -kMathHalfPi, 1}, {1168.0f, 0.0f, 0}, {kFar, 0.0f, 0}},
    {{-kFar, -kMathHalfPi, 1}, {1192.0f, -kMathHalfPi, 1}, {1208.0f, 0.0f, 0}, {kFar, 0.0f, 0}},
};
// Difficulties 0 and 1 share a table, as do 3 and 4.
constexpr int32_t kCurveByDifficulty[kPathDifficulties] = {0, 0, 1, 2, 2, 3};

}  // namespace

// The list of six rows in each entry is indexed by difficulty in stage_path_part_row: the first
// part at difficulty 3 gives 1196.
const PathPartDef kPathPartDefs[kPathParts] = {
    {0x655CB05Du, 0x2D6F0A68u, {1200, 1208, 1180, 1196, 1180, 1214}, kPathEndRow, {0, 0.8f, 1.8f}, {3, 0.4f, 1.8f},
     {0, 0.3f, 1.8f}, {3, 0.6f, 1.8f}, {10, 5}, {0, 0, 0}, 0,
     {-1.047198f, -0.9599311f, 0.9599311f, -1.396263f, 1.396263f, 0.7853982f}, 0.5f, 0},
    {0x113DA315u, 0x4533B0B3u, {296, 268, 262, 256, 248, 270}, kPathEndRow, {0, 0.8f, 1.8f}, {3, 0.4f, 1.8f},
     {0, 0, 1.1f}, {3, 0.6f, 1.1f}, {10, 5}, {0, 0, 0}, 0,
     {-1.047198f, -0.6632251f, 0.6632251f, -1.396263f, 1.745329f, 0.5235988f}, 0.8f, 0},
    {0x3F2F63DFu, 0xC6CB23CAu, {1204, 1200, 1190, 1180, 1190, 1208}, kPathEndRow, {0, 0.8f, 1.8f}, {3, 0.4f, 1.8f},
     {0, 0.3f, 1.8f}, {3, 0.6f, 1.8f}, {10, -5}, {0, 0, 0}, 0,
     {-1.047198f, -0.9599311f, 0.9599311f, -1.396263f, 1.396263f, 0.7853982f}, 0.5f, 0},
    {0x113DA315u, 0xDB4BC900u, {320, 248, 272, 274, 262, 274}, kPathEndRow, {0, 0.8f, 1.8f}, {3, 0.4f, 1.8f},
     {0, 0, 1.1f}, {3, 0.6f, 1.1f}, {10, -5}, {0, 0, 0}, 0,
     {-1.047198f, -0.6632251f, 0.6632251f, -1.396263f, 1.745329f, 0.5235988f}, 0.8f, 0},
};

const PathKey* stage_path_curve_keys(int32_t difficulty) {
  return kCurveKeys[kCurveByDifficulty[std::clamp(difficulty, 0, kPathDifficulties - 1)]];
}

int32_t stage_find_part_key(int32_t hint, const PathPartKey* keys, int32_t count, float value) {
  return curve_walk(hint, keys, count, value, [](const PathPartKey& key) { return key.time; });
}
int32_t stage_find_head_key(int32_t hint, const HeadKey* keys, int32_t count, float value) {
  return curve_walk(hint, keys, count, value, [](const HeadKey& key) { return key.time; });
}
// Gives the same index as stage_find_head_key, one step per turn. It cannot bounce between two
// keys: after a step back the next key is later than value, and after a step forward the current
// one is not.
int32_t stage_find_head_key_scalar(int32_t hint, const HeadKey* keys, int32_t count, float value) {
  if (!keys || count <= 0) return 0;
  int32_t i = hint < 0 ? 0 : hint >= count ? count - 1 : hint;
  for (;;) {
    if (i + 1 < count && keys[i + 1].time <= value) ++i;
    else if (i > 0 && keys[i].time > value) --i;
    else return i;
  }
}
int32_t stage_find_time_index(int32_t hint, const float* times, int32_t count, float time) {
  return curve_walk(hint, times, count, time, [](float factor) { return factor; });
}
int32_t stage_find_path_key(int32_t hint, const PathKey* keys, int32_t count, float time) {
  return curve_walk(hint, keys, count, time, [](const PathKey& key) { return key.row; });
}

int32_t stage_find_nearest_time(const float* times, int32_t count, float time) {
  if (!times || count <= 0) return 0;
  const int32_t i = stage_find_time_index(0, times, count, time);
  // The search gives the last time not after the target, so just its successor can be nearer. A
  // tie keeps the earlier: 15 between 10 and 20 picks 10.
  if (i + 1 < count && std::fabs(times[i + 1] - time) < std::fabs(times[i] - time)) return i + 1;
  return i;
}

// Two parabolas that meet at 0.5 with equal slope: 0.25 gives 0.125 and 0.75 gives 0.875. The
// input must already lie in 0 to 1.
float stage_path_ease(float u_coord) { return u_coord < 0.5f ? 2.0f * u_coord * u_coord : 1.0f - 2.0f * (1.0f - u_coord) * (1.0f - u_coord); }

float stage_path_scale(const PathObject* path) {
  // Falls back to the path's own sizes when the head's flash has none. The modifiers are read at
  // each call, so a change shows at once.
  const FlashSizes* sizes = path->head.flash.sizes ? path->head.flash.sizes : &kPathFlashSizes;
  return play_modifier_nibble(play_modifiers(), kFlashAlternateNibble) ? sizes->alternate_size : sizes->size;
}

// The result is above 0 even when the view has no row width yet, so it can serve as a divisor.
float stage_path_row_width() { return g_play_view.row_width > 0.0f ? g_play_view.row_width : 1.0f; }

float stage_path_part_row(const PathObject* path, int32_t part) {
  if (part < 0 || part >= kPathParts) return kPathEndRow;
  return kPathPartDefs[part].rows[std::clamp(path->difficulty, 0, kPathDifficulties - 1)];
}

float stage_path_position_at(const PathObject* path, float amount) {
  const PathKey* keys = stage_path_curve_keys(path->difficulty);
  const int32_t e = stage_find_path_key(path->curve_hint, keys, kPathCurveKeys, amount);
  // Nodes are looked up in the live parts, so the position follows changes to their node_row, not
  // just the fixed key table.
  const float p0 = curve_node_row(path, keys[e].node);
  if (amount > kPathEndRow) {
    const float seconds_per_row = path->rows_per_second > 0.0f ? 1.0f / path->rows_per_second : 1.0f;
    // Past the end row the position glides from the node's row to kPathRestRow, starting with no
    // speed. The elapsed time is in seconds: 16 rows at 8 rows per second are 2. All four lanes
    // carry the same number and x is read back.
    Vec4 p{};
    vec4_critically_damped((amount - kPathEndRow) * seconds_per_row, 1.0f, Vec4{p0, p0, p0, p0}, Vec4{0, 0, 0, 0},
                           Vec4{kPathRestRow, kPathRestRow, kPathRestRow, kPathRestRow}, &p, nullptr);
    return p.x;
  }
  const int32_t n = std::min(e + 1, kPathCurveKeys - 1);
  return p0 + (curve_node_row(path, keys[n].node) - p0) * curve_blend(keys, e, amount);
}

void stage_path_rotation_at(const PathObject* path, float amount, Mat34* out) {
  const PathKey* keys = stage_path_curve_keys(path->difficulty);
  const int32_t e = stage_find_path_key(path->curve_hint, keys, kPathCurveKeys, amount);
  const int32_t n = std::min(e + 1, kPathCurveKeys - 1);
  // Uses the same keys and easing as the position, so turn and move stay in step. In the first
  // table row 1188 is a quarter through the ramp, eased to 0.125, which gives about -1.374.
  const float angle = keys[e].angle + (keys[n].angle - keys[e].angle) * curve_blend(keys, e, amount);
  mat34_rotation_z_orbit(out, angle);
}

Vec4 stage_path_screen_point(float row, const PathObject* path) {
  const int32_t player = path->head.player;
  const float rows[4] = {row, row, row, row};
  float x[4];
  play_row_to_screen_x(player, rows, x);
  // A player index at or past kPlayMaxPlayers takes the y offset of player 0.
  const int32_t p = player < kPlayMaxPlayers ? player : 0;
  return Vec4{x[0], g_play_view.offset[p].y, 0.0f, 0.0f};
}

void stage_path_matrix_at(const PathObject* path, float row, Mat34* out) {
  const Vec4 p = stage_path_screen_point(row, path);
  const float s = stage_path_scale(path);
  // Uniform scale with a quarter turn about y: the model's x axis goes to +z and its z axis to -x.
  // The curve's own turn is not included; stage_path_rotation_at gives that separately.
  out->r[0] = Vec4{0.0f, 0.0f, -s, p.x};
  out->r[1] = Vec4{0.0f, s, 0.0f, p.y};
  out->r[2] = Vec4{s, 0.0f, 0.0f, p.z};
}

void stage_path_flash_frame(const PathObject* path, const Vec4& point, float time, Mat34* out) {
  fx_make_lane_flash(point, time, path->head.flash, play_modifiers(), out);
}

void stage_path_frame_at(const PathObject* path, float amount, Mat34* out) {
  // amount serves twice: as the row that places the path on the curve and as the time handed to
  // the flash.
  stage_path_flash_frame(path, stage_path_screen_point(stage_path_position_at(path, amount), path), amount, out);
}
