// The normal matrix of a linear map and the change test of cached vectors.
// Any thread.
#pragma once
#include "core/math/mat34.h"

// The inverse transpose of the linear part of m (lanes 0-2 of its rows),
// as three rows: a normal maps by its dot product with each row. Lane 3 of
// each row carries no meaning. A singular matrix (determinant 0 or not a
// number) gives three zero rows.
void mat33_inverse(Mat34* out, const Mat34& matrix);
// True when no lane of a and b differs by more than 1/256; false when a
// difference is not a number.
bool vec3_near_equal(const float first[3], const float second[3]);
