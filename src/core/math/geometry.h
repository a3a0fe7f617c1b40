// Small geometric routines for culling, shadows and effects: box matrices,
// bounding spheres, corner directions of a polar rectangle, a regrouping of
// planes into fours, and a bit count. A sphere is a Vec4 with the centre in
// lanes 0-2 and the radius in lane 3.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/math/mat34.h"
#include "core/math/vec4.h"

// The matrix that maps the cube [-1, 1]^3 onto the box lo..hi.
void mat34_from_box(Mat34* out, const Vec4& lo, const Vec4& hi);
// The sphere's centre, with the radius raised to reach the farthest corner of
// the oriented box of m (centre t, half extents axis 0, 1, 2).
Vec4 mat34_box_corner_radius(const Mat34& matrix, const Vec4& sphere);
// Ritter's bounding sphere of count points (count >= 1; 0 gives a zero
// sphere) read as Vec4s every stride bytes from points. Other chapters call
// it vec3_bounds.
Vec4 vec3_bounding_sphere(const void* points, size_t stride, int count);
// The sphere through four points; nearly coplanar points give
// vec3_sphere_centroid4.
Vec4 vec3_sphere_of_four_points(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3);
// Centre at the mean of the four points, radius to the farthest of them.
Vec4 vec3_sphere_centroid4(const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3);
// The largest squared distance from p to the four points, in all lanes.
Vec4 vec3_max_distance4(const Vec4& point, const Vec4& q0, const Vec4& q1, const Vec4& q2, const Vec4& q3);
// Unit vectors dir(a0, a2), dir(a0, a3), dir(a1, a2), dir(a1, a3) with
// dir(polar, azimuth) = (sin p cos a, sin p sin a, cos p): the corners of a
// rectangle of polar angle from +z (lanes 0-1) and azimuth (lanes 2-3).
void vec3_sample_directions4(const Vec4& angles, Float3 out[4]);
// Groups of four elements become (-x of each), (-y of each), (-z of each),
// (-w of each); a last partial group repeats its last element. Writes
// 4 * ceil(count / 4) Vec4s.
void vec4_negate_transpose(const Vec4* in, Vec4* out, int count);
// Number of set bits.
int core_popcount64(uint64_t mask);
