// Tileable value noise shared by the picture families.
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {

// Each step is reversible, so distinct inputs give distinct results; 0 stays 0.
uint32_t hash32(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  value *= 0x846CA68Bu;
  value ^= value >> 16;
  return value;
}

namespace {

float lattice(int32_t x_value, int32_t y_value, uint32_t period, uint32_t seed) {
  const uint32_t p = period ? period : 1;
  // The second remainder brings negative cells into range: with period 8, cell -1 gives -1, then
  // 7, so it matches cell 7.
  const uint32_t xi = uint32_t(((x_value % int32_t(p)) + int32_t(p)) % int32_t(p));
  const uint32_t yi = uint32_t(((y_value % int32_t(p)) + int32_t(p)) % int32_t(p));
  // Keeping the top 24 bits lets the float hold the value exactly, from 0 up to but not including
  // 1.
  return float(hash32(xi * 0x9E3779B1u ^ hash32(yi + seed * 0x85EBCA77u)) >> 8) * (1.0f / 16777216.0f);
}

// Flat at 0 and 1, so the slope doesn't jump at cell borders.
float smooth(float amount) { return amount * amount * (3.0f - 2.0f * amount); }

}  // namespace

float tile_noise(float x_value, float y_value, uint32_t period, uint32_t seed) {
  const float fx = std::floor(x_value), fy = std::floor(y_value);
  const int32_t ix = int32_t(fx), iy = int32_t(fy);
  const float tx = smooth(x_value - fx), ty = smooth(y_value - fy);
  const float a = lattice(ix, iy, period, seed), b = lattice(ix + 1, iy, period, seed);
  const float c = lattice(ix, iy + 1, period, seed), d = lattice(ix + 1, iy + 1, period, seed);
  return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float tile_fbm(float x_value, float y_value, uint32_t period, int octaves, uint32_t seed) {
  float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
  for (int o = 0; o < octaves; ++o) {
    sum += amplitude * tile_noise(x_value, y_value, period, seed + uint32_t(o) * 101u);
    total += amplitude;
    x_value *= 2.0f;
    y_value *= 2.0f;
    // The period doubles with the coordinates, so every octave still repeats over the caller's
    // original span.
    period *= 2;
    amplitude *= 0.5f;
  }
  // Dividing by the summed weights (0.875 for three octaves) keeps the range of one octave;
  // octaves must be at least 1, or this is 0/0.
  return sum / total;
}

}  // namespace texture_tool
