/*
 * Checks and decodes scene rows in place. The readers bound each offset and count against the
 * row's size before following it, and the results point into the row, so its bytes must outlive
 * them. The small record decoders check nothing themselves: they rely on env_read_scene_animation
 * having walked the row, and it uses them for that walk.
 */
#include "env/scene/rows.h"

#include <cmath>
#include <cstring>

#include "core/anim/curve_sets.h"
#include "core/anim/curves.h"

namespace {

// Copying avoids an unaligned read, since a field may lie at any byte.
uint16_t row_u16(const uint8_t* bytes) {
  uint16_t v;
  std::memcpy(&v, bytes, 2);
  return v;
}
uint32_t row_u32(const uint8_t* bytes) {
  uint32_t v;
  std::memcpy(&v, bytes, 4);
  return v;
}
// Rounds up, for powers of two only: 13 aligned to 4 gives 16.
size_t row_align(size_t at, size_t alignment) { return (at + alignment - 1) & ~(alignment - 1); }

}  // namespace

bool env_read_scene_row(const uint8_t* data, size_t size, void* out, size_t bytes) {
  if (!data || size < bytes) return false;
  std::memcpy(out, data, bytes);
  return true;
}

bool env_read_node_table(const uint8_t* data, size_t size, SceneNodeTable* out) {
  if (!data || size < 2 || reinterpret_cast<uintptr_t>(data) % 16 != 0) return false;
  const size_t a = row_u16(data);
  size_t at = 2 + 2 * a;
  if (at + 2 > size) return false;
  // The count follows the A values (whatever A is).
  const uint16_t f = row_u16(data + at);
  at += 2;
  const size_t parents = at;
  at += 2 * size_t{f};
  // With A = 1 and F = 2, the parents take bytes 6 to 9, the words 12 to 23 and the matrices start
  // at 32, so the row needs 128 bytes.
  at = row_align(at, 4) + 4 * (a + f);
  at = row_align(at, 16);
  // Testing at > size first keeps the unsigned subtraction from wrapping.
  if (at > size || size - at < 48 * size_t{f}) return false;
  const uint8_t* p = data + parents;
  for (uint32_t i = 0; i < f; ++i)
    if (row_u16(p + 2 * i) > i) return false;  // parent k names node k - 1, before node i
  *out = {f, reinterpret_cast<const uint16_t*>(p), data + at};
  return true;
}

SceneValueRecord env_scene_value_record(const uint8_t* bytes) {
  const uint16_t v = row_u16(bytes + 2);
  // The hashes start at 4 + 2v rounded up to 4: byte 8 for one or two values, 12 for three.
  return {row_u16(bytes), v, bytes + 4, bytes + ((2 * size_t{v} + 7) & ~size_t{3})};
}

size_t env_scene_channel_record_bytes(uint32_t mask, uint8_t flags) {
  const CurveChannelCounts c = curve_count_channels(mask);
  // Eight head bytes plus the 16-bit entries, rounded up to 4; three such entries end at 16.
  return ((size_t((flags & 1) + c.a) * 2 + 11) & ~size_t{3}) + size_t(c.b) * 4 + size_t(c.v) * 12;
}

SceneChannelRecord env_scene_channel_record(const uint8_t* bytes) { return {row_u32(bytes), bytes[4], row_u16(bytes + 6)}; }

bool env_scene_find_motion_path(const SceneAnimationRow& animation, uint16_t node, SceneMotionPath* out) {
  for (uint32_t i = 0; animation.first_motion_path && i < animation.motion_paths; ++i) {
    const uint8_t* p = animation.first_motion_path + kSceneMotionPathBytes * i;
    if (row_u16(p) != node) continue;
    *out = SceneMotionPath{node, row_u16(p + 2), p[4], reinterpret_cast<const BSplineCurve*>(animation.row + row_u32(p + 8))};
    return true;
  }
  return false;
}

bool env_read_scene_animation(const uint8_t* row, size_t size, uint16_t node_count, SceneAnimationRow* out) {
  if (!row || size < kSceneAnimationHeadBytes) return false;
  SceneAnimationRow a = {};
  const uint32_t curves = row_u32(row);
  // Eight bytes must remain, because the length is read at +4 of the set.
  if (curves >= size || size - curves < 8) return false;
  a.curves = row + curves;
  a.curve_bytes = size - curves;
  if (!curve_set_check(a.curves, a.curve_bytes)) return false;
  std::memcpy(&a.length, a.curves + 4, 4);
  if (!std::isfinite(a.length) || a.length < 0.0f) return false;
  const size_t k = row_u16(row + 4);
  a.value_records = row_u16(row + 6);
  a.channel_records = row_u16(row + 8);
  size_t at = kSceneAnimationHeadBytes + kSceneMotionPathBytes * k;
  if (k != 0 && at > size) return false;
  a.row = row;
  a.motion_paths = uint16_t(k);
  a.first_motion_path = row + kSceneAnimationHeadBytes;
  for (size_t i = 0; i < k; ++i) {
    const uint8_t* p = a.first_motion_path + kSceneMotionPathBytes * i;
    const uint32_t curve = row_u32(p + 8);
    if (row_u16(p) >= node_count || row_u16(p + 2) >= node_count) return false;
    if (curve % 4 != 0 || curve >= size || !curve_bspline_check(row + curve, size - curve)) return false;
  }
  // Clamped so the pointer stays within the row; if records are due, the loop below then refuses
  // the row.
  a.first_value = row + (at <= size ? at : size);
  for (uint32_t i = 0; i < a.value_records; ++i) {
    // The four head bytes must fit before the count in them can be read; the full size is checked
    // after.
    if (at > size || size - at < 4) return false;
    const SceneValueRecord v = env_scene_value_record(row + at);
    const size_t bytes = env_scene_value_record_bytes(v.count);
    if (v.node >= node_count || size - at < bytes) return false;
    at += bytes;
  }
  // Channel records start at their own offset, so they need not follow the value records directly.
  at = row_u32(row + 12);
  a.first_channel = row + (at <= size ? at : size);
  for (uint32_t i = 0; i < a.channel_records; ++i) {
    if (at > size || size - at < 8) return false;
    const SceneChannelRecord c = env_scene_channel_record(row + at);
    const size_t bytes = env_scene_channel_record_bytes(c.mask, c.flags);
    if (c.node >= node_count || size - at < bytes) return false;
    at += bytes;
  }
  *out = a;
  return true;
}
