// The small maths of the keyed path animations: a critically damped
// approach toward a target, and the 3x4 helpers the path poses need (axes
// out as nine floats, a vector into a scaled frame, rotations about x, a
// frame made orthonormal). Pure; any thread.
#pragma once
#include "core/math/mat34.h"
#include "core/math/vec4.h"

// Critically damped motion from x0 with velocity v0 toward g at rate w after
// the elapsed time t, lane by lane: x = g + (c1 + c2 t) e^(-w t) with
// c1 = x0 - g and c2 = v0 + w c1. Either output may be null.
void vec4_critically_damped(float time, float weight, const Vec4& x0, const Vec4& v0, const Vec4& gains, Vec4* out_position,
                            Vec4* out_velocity);

// The xyz of the three rows into nine floats, row by row.
void mat34_store_axes9(const Mat34& matrix, float out[9]);
// R^T v / |axis 0|^2: a vector into a uniformly scaled frame.
Vec4 mat34_vector_to_local(const Mat34& matrix, const Vec4& vec);
// Rows (1, 0, 0), (0, c, -s), (0, s, c); translation 0.
void mat34_rotation_x(Mat34* out, float angle);
// The same rotation with translation t.
void mat34_rotation_x_translate_angle(Mat34* out, float angle, const Vec4& translate);
// Gram-Schmidt on the axes (axis 0 kept in direction, axis 2 = axis 0 x
// axis 1), translation kept. A degenerate axis falls back to the unit axis.
void mat34_orthonormalize(Mat34* out, const Mat34& matrix);
