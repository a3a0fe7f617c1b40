// Casts along the playfield's row axis that turn where scenery blocks a lane
// into a chart row, and the owner of the collision-shape rows (type 23):
// each row's block is checked as it arrives and a damaged one is refused, so
// no cast reads outside its row. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/raycast.h"
#include "data/database/record_types.h"

// The ray the row casts send, in `frame`'s own space: from `point` taken
// into the frame, along the screen's x axis (normalised), up to 100 frame
// units; `length` is how many frame units one screen unit along it spans.
struct RowRay {
  Vec4 origin, dir;
  float length;
};
RowRay stage_row_ray(const Mat34& frame, const Vec4& point);
// The same from the frame's inverse (`mat34_inverse_orthogonal`), when the
// caller has it.
RowRay stage_row_ray_from_inverse(const Mat34& inverse, const Vec4& point);
// Whether the ray certainly misses a box (centre and half extents in `box`,
// which maps into the ray's space), without taking the ray into the box's
// frame: its segment keeps clear of the box's bounding sphere.
bool stage_row_ray_misses_box(const RowRay& ray, const Mat34& box, const Vec4& centre, const Vec4& half);
// The row of the point `run` frame units along the ray from `point`.
float stage_row_at_run(const RowRay& ray, const Vec4& point, float run, int32_t player);

// Sends a ray from `point` (in the playfield's screen space, whose x axis
// runs along the rows; `frame` maps world into that space) along +x through
// the shapes, up to 100 world units. True and the hit's row for the player;
// false with the row untouched.
bool stage_raycast_to_row(const Mat34& frame, const Vec4& point, float* out_row, int32_t player,
                          const CollisionShapeList& shapes);
// The same with the ray already made.
bool stage_raycast_row_ray(const RowRay& ray, const Vec4& point, float* out_row, int32_t player,
                           const CollisionShapeList& shapes);
// The same ray against one box (centre and half extents in world space),
// measured in frame units; true and the row where it enters.
bool stage_raycast_box_to_row(const Mat34& frame, const Vec4& half, const Vec4& centre, const Vec4& point,
                              float* out_row, int32_t player);

// The checked shape list of the collision-shapes row linked under {ns, name};
// false when there is none or its block is damaged.
bool stage_find_linked_shape_list(uint32_t ns, uint32_t name, CollisionShapeList* out);

// Type 23 (collision shapes): the attach hook checks every arriving row.
extern const RecordTypeOwner kShapeRecordOwners[1];
