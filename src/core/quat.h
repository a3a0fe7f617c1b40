// Unit quaternions {x, y, z, w} (w the scalar part) stored as a Vec4, and
// their conversions to and from rotation matrices.
#pragma once
#include "core/mat34.h"
#include "core/vec4.h"

using Quat = Vec4;

// The rotation of q; translation 0.
void quat_to_mat34(Mat34* out, const Quat& q);
// The rotation of q with translation p.
void mat34_from_quat_pos(Mat34* out, const Quat& q, const Vec4& p);
// The quaternion of a rotation matrix, from its largest diagonal term.
void quat_from_mat34(Quat* out, const Mat34& m);
// Spherical interpolation along the shorter arc: t = 0 gives a, t = 1 gives
// b or -b. Nearly equal orientations are blended linearly. Not renormalised.
void quat_slerp(Quat* out, const Quat& a, const Quat& b, float t);
