// What the cloud band and the emitter band share: the band's frame and shell
// bounds, its bounding sphere and its plane. Main thread only.
#pragma once
#include <cstdint>

#include "core/mat34.h"
#include "data_tables/band_settings.h"

struct BandShape {
  Mat34 frame;  // rotation whose third axis is the settings' axis
  float radius_low, radius_high;
  float height_low, height_high;
  float size_low, size_scale;    // size = low + word x scale
  float value_low, value_range;  // spread = low + range x q
  float cull_radius;             // larger size x 32 + radius low
};

// The shape of a settings block (pairs ordered, a null axis taken as +y).
void env_band_shape(const BandShapeBlock& block, BandShape* out);
// {matrix origin, radius x the matrix's largest axis}.
Vec4 env_band_bounds(const Mat34& band, float radius);
// The band plane {normal, -d} in world space: the normal through the band
// matrix's rotation, a point at the shell's low radius along it; points
// above the plane give plane . (p, 1) > 0.
Vec4 env_band_plane(const Mat34& band, const BandShape& shape, const Vec4& normal);
