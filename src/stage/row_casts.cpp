/*
 * Turns a point in the playfield's screen space into a ray, casts it against shapes or one box,
 * and converts the hit back to a chart row by stepping the point along screen x. The inverse of
 * the frame supplies both parts of the ray: it carries the point over, and its first column is the
 * direction. Shape casts normalise that direction and divide by its old length on the way back,
 * while the box cast leaves it unnormalised. Shape blocks are checked when their rows attach and
 * again when a linked list is looked up.
 */
#include "stage/row_casts.h"

#include <algorithm>
#include <cmath>

#include "core/math/shape_check.h"
#include "core/math/vec4_simd.h"
#include "data/database/asset_database.h"
#include "data/database/block.h"
#include "data/database/record_owner.h"
#include "data/database/refused_rows.h"
#include "generated/content_ids.h"
#include "play/draw/layout.h"

namespace {

constexpr float kRowCastReach = 100.0f;

// The layout conversion takes four positions at once, so the one x fills all four and the first
// result is read.
float row_of_screen_x(int32_t player, float x_value) {
  const float xs[4] = {x_value, x_value, x_value, x_value};
  float rows[4];
  play_screen_x_to_row(player, xs, rows);
  return rows[0];
}

// The frame's inverse applied to the point, and the screen x axis in world
// space (unnormalised).
void row_ray_inverse(const Mat34& w, const Vec4& point, Vec4* origin, Vec4* axis) {
  *origin = mat34_transform_point(w, point);
  *axis = Vec4{w.r[0].x, w.r[1].x, w.r[2].x, 0.0f};
}

// The axis keeps its length here, so distances along it come out in screen units and need no
// division.
void row_ray(const Mat34& frame, const Vec4& point, Vec4* origin, Vec4* axis) {
  Mat34 w;
  mat34_inverse_orthogonal(&w, frame);
  row_ray_inverse(w, point, origin, axis);
}

void check_shape_rows(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span,
                      const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t red) {
    // A row with an empty column is passed over, not refused; only a block that fails the check is
    // noted.
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, red);
    CollisionShapeList list;
    if (row && core_check_shape_block(row.data, row.size, &list) != kShapeBlockOk) adb_note_refused_row(table, red);
  });
}

const RecordTypeHooks kShapeOwner{.attach = check_shape_rows};

}  // namespace

const RecordTypeOwner kShapeRecordOwners[1] = {{kRecordCollisionShapes, &kShapeOwner}};

RowRay stage_row_ray(const Mat34& frame, const Vec4& point) {
  Mat34 w;
  mat34_inverse_orthogonal(&w, frame);
  return stage_row_ray_from_inverse(w, point);
}

RowRay stage_row_ray_from_inverse(const Mat34& inverse, const Vec4& point) {
  Vec4 origin, axis;
  row_ray_inverse(inverse, point, &origin, &axis);
  const float length = std::sqrt(vec4_dot3(axis, axis));
  const float inv = simd::rcp(length);
  origin.w = 1.0f;
  return RowRay{origin, Vec4{axis.x * inv, axis.y * inv, axis.z * inv, 0.0f}, length};
}

// False means "perhaps hits", so the exact test is still needed; only true settles the matter.
bool stage_row_ray_misses_box(const RowRay& ray, const Mat34& box, const Vec4& centre, const Vec4& half) {
  const Vec4 at = mat34_transform_point(box, Vec4{centre.x, centre.y, centre.z, 1.0f});
  const Vec4& o = ray.origin;
  const Vec4& d = ray.dir;
  const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
  // A zero or NaN direction proves nothing, so the box is not ruled out.
  if (!(dd > 0.0f)) return false;
  const float wx = at.x - o.x, wy = at.y - o.y, wz = at.z - o.z;
  // The nearest point is kept on the segment: a box behind the origin is measured from the origin,
  // one beyond the reach from the far end.
  const float along = std::clamp((wx * d.x + wy * d.y + wz * d.z) / dd, 0.0f, kRowCastReach);
  const float dx = wx - along * d.x, dy = wy - along * d.y, dz = wz - along * d.z;
  // The frame's Frobenius norm bounds how far it stretches the half
  // diagonal; the margins cover the box test's rounding.
  float norm2 = 0.0f;
  for (const Vec4& row : box.r) norm2 += row.x * row.x + row.y * row.y + row.z * row.z;
  // With an identity frame and half extents of 1, norm2 is 3 and r is sqrt(3 * 3) * 1.01 + 0.001 =
  // 3.031, well over the true half diagonal of 1.732.
  const float r = std::sqrt(norm2 * (half.x * half.x + half.y * half.y + half.z * half.z)) * 1.01f + 1e-3f;
  return dx * dx + dy * dy + dz * dz > r * r;
}

// With a ray length of 2, a run of 10 frame units moves the point 5 screen units.
float stage_row_at_run(const RowRay& ray, const Vec4& point, float run, int32_t player) {
  return row_of_screen_x(player, point.x + run / ray.length);
}

bool stage_raycast_to_row(const Mat34& frame, const Vec4& point, float* out_row, int32_t player,
                          const CollisionShapeList& shapes) {
  return stage_raycast_row_ray(stage_row_ray(frame, point), point, out_row, player, shapes);
}

bool stage_raycast_row_ray(const RowRay& ray, const Vec4& point, float* out_row, int32_t player,
                           const CollisionShapeList& shapes) {
  // The shapes' cast reads its reach from the origin's w.
  const Vec4 origin{ray.origin.x, ray.origin.y, ray.origin.z, kRowCastReach};
  float t;
  Vec4 normal;
  if (!play_raycast_shapes(shapes, origin, ray.dir, &t, &normal)) return false;
  *out_row = stage_row_at_run(ray, point, t, player);
  return true;
}

bool stage_raycast_box_to_row(const Mat34& frame, const Vec4& half, const Vec4& centre, const Vec4& point,
                              float* out_row, int32_t player) {
  Vec4 origin, axis;
  row_ray(frame, point, &origin, &axis);
  float lo, hi;
  if (!play_ray_box_slab(centre, half, origin, axis, 0.0f, kRowCastReach, &lo, &hi)) return false;
  *out_row = row_of_screen_x(player, point.x + lo);
  return true;
}

bool stage_find_linked_shape_list(uint32_t ns, uint32_t name, CollisionShapeList* out) {
  const AssetRowHandle row = adb_find_linked_shapes(ns, name);
  if (!row) return false;
  const AdbSpan span = adb_row_column_span(row, 0, &g_global_db);
  return span && core_check_shape_block(span.data, span.size, out) == kShapeBlockOk;
}
