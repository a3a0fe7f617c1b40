// What the cloud band and the emitter band share: the band's frame and shell
// bounds, its bounding sphere and its plane. Main thread only.
#pragma once
#include <cstdint>

#include "core/math/mat34.h"
#include "data_tables/env/band_settings.h"

struct BandShape {
  Mat34 frame;  // rotation whose third axis is the settings' axis
  float radius_low, radius_high;
  float height_low, height_high;
  float size_low, size_scale;    // size = low + word x scale
  float value_low, value_range;  // spread = low + range x q
  float cull_radius;             // larger size x 32 + radius low
  float fade_floor;
  bool faded;                    // points fade by their height above the band plane
  float inv_fade_height;         // 1 / (radius high - fade floor), 0 when not faded
};
// c0 f^3 + c1 f^2 + c2 f + c3 of a brightness curve {c0, c1, c2, c3}.
float env_brightness_curve_at(const Vec4& curve, float factor);
// A point's fade: the curve at its height h above the band plane, f =
// h / (radius high - fade floor) held in [0, 1], times b, held in [0, 1].
float env_band_fade(const BandShape& shape, const Vec4& curve, float height, float band);
// |first column| of a matrix: the band's scale along its x axis.
float env_band_scale(const Mat34& band);

// The shape of a settings block (pairs ordered, a null axis taken as +y).
void env_band_shape(const BandShapeBlock& block, BandShape* out);
// {matrix origin, radius x the matrix's largest axis}.
Vec4 env_band_bounds(const Mat34& band, float radius);
// The band plane {normal, -d} in world space: the normal through the band
// matrix's rotation, through the point at the fade floor along it (at most
// the shell's radius below the centre); points above it give
// plane . (p, 1) > 0.
Vec4 env_band_plane(const Mat34& band, const BandShape& shape, const Vec4& normal);
