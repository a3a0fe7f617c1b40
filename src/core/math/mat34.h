// 3x4 affine matrices: products, transforms of points and vectors, inverses,
// scale queries, translation edits and node hierarchies.
//
// Row i holds R[i][0..2] in lanes 0-2 and the translation t[i] in lane 3, so
// column j of R is the local axis j. A point p maps to R p + t. A product a*b
// applies b first (world = parent * local). Inverses use the refined
// reciprocal and do not test for singular matrices. Where a result is a
// point or vector in a Vec4, its lane 3 has no meaning unless stated.
#pragma once
#include <cstdint>

#include "core/math/vec4.h"

struct alignas(16) Mat34 {
  Vec4 r[3];
};

inline constexpr Mat34 kIdentityMat34 = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

// The front end's camera frame, rewritten when it recomputes its camera; zero
// until first written. Main thread only.
extern Mat34 g_camera_frame;

// out = a * b; out may be a or b.
void mat34_mul(const Mat34& first, const Mat34& second, Mat34* out);
// out = R_a * b, b's translation column included; a's translation ignored.
void mat34_premul_rot(const Mat34& first, const Mat34& second, Mat34* out);
// Linear part R_b * R_a, translation t_b: b turned about its own origin by a.
void mat34_postmul_rot(const Mat34& first, const Mat34& second, Mat34* out);
// out = g_camera_frame * src. Main thread only.
void mat34_mul_camera(const Mat34& src, Mat34* out);

// R p + t.
Vec4 mat34_transform_point(const Mat34& matrix, const Vec4& point);
Float2 mat34_transform_point_xy(const Mat34& matrix, const Vec4& point);
// R v.
Vec4 mat34_rotate_vector(const Mat34& matrix, const Vec4& vector);
// out[k] = origin + p.x axis0 + p.y axis1 + p.z axis2 for eight points.
void mat34_transform_points8(Vec4 out[8], const Vec4& origin, const Vec4& axis0, const Vec4& axis1,
                             const Vec4& axis2, const Vec4 points[8]);
// m^-1 (p - t) for a general affine m.
Vec4 mat34_inverse_transform_point(const Mat34& matrix, const Vec4& point);
// R^T (p - t), for rotations.
Vec4 mat34_point_to_local_rigid(const Mat34& matrix, const Vec4& point);
// Lane j = dot(axis j, p - t) / |axis j|^2, for orthogonal axes of any length.
Vec4 mat34_point_to_local(const Mat34& matrix, const Vec4& point);
// R^T (p - t) / |axis 2|^2 in all lanes: one uniform scale from the third axis.
Vec4 mat34_point_to_local_scaled(const Mat34& matrix, const Vec4& point);

// Rotation plus translation: R^T, -R^T t.
void mat34_inverse_rigid(Mat34* out, const Mat34& matrix);
// Uniformly scaled rotation: R^T / k, -R^T t / k, k the first row's squared length.
void mat34_inverse_orthogonal(Mat34* out, const Mat34& matrix);
// Inverse of the linear part only (for normal matrices); translation undefined.
void mat34_inverse_linear(Mat34* out, const Mat34& matrix);
// Full affine inverse: R^-1, -R^-1 t.
void mat34_inverse(Mat34* out, const Mat34& matrix);

// All twelve entries within 2^-10 of the identity.
bool mat34_is_identity(const Mat34& matrix);
// The largest length an axis combination can reach: the longest axis for
// orthogonal axes, a bound covering shear otherwise.
float mat34_max_scale(const Mat34& matrix);
// |axis 0| * v.
Vec4 mat34_x_scale_times(const Mat34& matrix, const Vec4& value);
// Sphere (centre, radius in lane 3) carried by m, radius times |axis 0|.
Vec4 mat34_transform_sphere_x(const Mat34& matrix, const Vec4& sphere);
// Sphere carried by m, radius times mat34_max_scale.
Vec4 mat34_transform_sphere(const Mat34& matrix, const Vec4& sphere);
// Each axis scaled to unit length; translation copied.
void mat34_normalize_axes_keep_translation(Mat34* out, const Mat34& matrix);
// Each of the four columns, the translation included, scaled to unit length.
void mat34_normalize_axes(Mat34* out, const Mat34& matrix);
void mat34_identity(Mat34* out);
void mat34_from_translation(Mat34* out, const Vec4& translation);
// Linear part s I (s a splat), translation t.
void mat34_from_uniform_scale_translation(Mat34* out, const Vec4& scale, const Vec4& translation);
// Linear part of src, translation t.
void mat34_set_translation(const Mat34& src, Mat34* out, const Vec4& translation);
// src with v added to its translation.
void mat34_offset_translation(Mat34* out, const Mat34& src, const Vec4& vec);
// src * translation(v): a move along the matrix's own axes.
void mat34_translate_along_axes(Mat34* out, const Mat34& src, const Vec4& vec);
// The same move for an offset of three numbers, inline, so that the offset
// never passes through memory (a vector assembled from loose floats and read
// back whole stalls); each row's sum in the same order, the same bits.
// The rows are copied whole and only then their last numbers written, so
// nothing is read back in a different width either.
inline void mat34_translate_along_xyz(Mat34* out, const Mat34& src, float x_value, float y_value, float z_value) {
  float w[3];
  for (int i = 0; i < 3; ++i) w[i] = ((x_value * src.r[i].x + y_value * src.r[i].y) + z_value * src.r[i].z) + src.r[i].w;
  *out = src;
  for (int i = 0; i < 3; ++i) out->r[i].w = w[i];
}
void mat34_copy(Mat34* out, const Mat34& src);
// Copy from 48 bytes that need not be 16-byte aligned.
void mat34_copy_from(Mat34* out, const void* src);

// Node hierarchies: parents[i] is 0 for a root, else k names node k - 1,
// which must precede node i. A node whose parent does not precede it (bad
// data) is treated as a root. Locals and worlds may be the same array.
//
// worlds[i] = worlds[parent - 1] * locals[i], or locals[i] for a root.
void mat34_chain_parents(const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count);
// The same for nodes first .. first + count - 1 of a longer list whose parent
// numbers count from that list's start; the arrays passed begin at node first.
void mat34_chain_parents_from(int first, const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count);
// As mat34_chain_parents_from, a root getting root * locals[i].
void mat34_chain_parents_rooted(int first, const Mat34* locals, Mat34* worlds, const uint16_t* parents, int count,
                                const Mat34& root);
// locals[top] * ... * locals[parent] * locals[index], walking up the parents.
void mat34_world_of_node(int index, Mat34* out, const uint16_t* parents, const Mat34* locals);
