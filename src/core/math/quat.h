// Unit quaternions {x, y, z, w} (w the scalar part) stored as a Vec4, and
// their conversions to and from rotation matrices.
#pragma once
#include "core/math/mat34.h"
#include "core/math/vec4.h"

using Quat = Vec4;

// The rotation of q; translation 0.
void quat_to_mat34(Mat34* out, const Quat& quat);
// The rotation of q with translation p.
void mat34_from_quat_pos(Mat34* out, const Quat& quat, const Vec4& pos);
// The quaternion of a rotation matrix, from its largest diagonal term.
void quat_from_mat34(Quat* out, const Mat34& matrix);
// Spherical interpolation along the shorter arc: t = 0 gives a, t = 1 gives
// b or -b. Nearly equal orientations are blended linearly. Not renormalised.
void quat_slerp(Quat* out, const Quat& quat, const Quat& second, float amount);
// The Hamilton product a b: the rotation b followed by a.
Quat quat_mul(const Quat& first, const Quat& second);
// The rotation by angle about z: (0, 0, sin(angle / 2), cos(angle / 2)).
Quat quat_from_angle_z(float angle);
// q with its rotation angle multiplied by t and wrapped into -pi..pi. A
// quaternion within 2^-20 of w = 1 or w = -1 (no axis to scale about) comes
// back unchanged.
Quat quat_pow(const Quat& quat, float time);
