// The particle sprites: white shapes whose alpha carries the form, so that
// the effect presets colour them: discs (hard and soft), rings, glows,
// sparks (a hot core with four spikes), stars, streaks along u, lines along
// u, and 2x2 smoke sheets (four different puffs, one per quarter).
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

float sat(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
float ramp(float first, float second, float value) {
  const float t = sat((value - first) / (second - first));
  return t * t * (3.0f - 2.0f * t);
}

Rgba grey(float value, float alpha) { return {sat(value), sat(value), sat(value), sat(alpha)}; }

Rgba smoke_puff(float u_coord, float value, uint32_t seed) {
  const float x = u_coord * 2.0f - 1.0f, y = value * 2.0f - 1.0f, r = std::sqrt(x * x + y * y);
  const float billow = tile_fbm(u_coord * 4.0f, value * 4.0f, 64, 5, seed);
  const float shape = ramp(0.95f, 0.35f, r + (billow - 0.5f) * 0.6f);
  return grey(0.65f + 0.35f * billow, shape * (0.55f + 0.45f * billow));
}

}  // namespace

// Premultiplied sprites ("pm_" and a family): the colour carries the form
// too, for passes that add the texture without weighing it by its alpha
// (the environments' point fields).
constexpr const char* kPremultipliedPrefix = "pm_";

bool is_sprite_family(const std::string& family) {
  const std::string base = family.rfind(kPremultipliedPrefix, 0) == 0 ? family.substr(3) : family;
  for (const char* name : {"disc", "soft", "ring", "glow", "spark", "star", "streak", "line", "smoke"})
    if (base == name) return true;
  return false;
}

Rgba sprite_texel(const std::string& family, float u_coord, float value, uint32_t seed) {
  if (family.rfind(kPremultipliedPrefix, 0) == 0) {
    const Rgba t = sprite_texel(family.substr(3), u_coord, value, seed);
    return {t.r * t.a, t.g * t.a, t.b * t.a, t.a};
  }
  const float x = u_coord * 2.0f - 1.0f, y = value * 2.0f - 1.0f, r = std::sqrt(x * x + y * y);
  if (family == "disc") return grey(1.0f, ramp(0.95f, 0.8f, r));
  if (family == "soft") return grey(1.0f, std::exp(-r * r * 5.0f) * ramp(1.0f, 0.9f, r));
  if (family == "ring") return grey(1.0f, std::exp(-std::pow((r - 0.7f) / 0.1f, 2.0f)) * ramp(1.0f, 0.95f, r));
  if (family == "glow") {
    const float a = (std::exp(-r * r * 30.0f) + 0.5f * std::exp(-r * 3.5f)) * ramp(1.0f, 0.85f, r);
    return grey(1.0f, a);
  }
  if (family == "spark") {
    const float spikes = std::exp(-std::fabs(x) * 30.0f) * std::exp(-std::fabs(y) * 3.0f) +
                         std::exp(-std::fabs(y) * 30.0f) * std::exp(-std::fabs(x) * 3.0f);
    const float core = std::exp(-r * r * 40.0f);
    const float a = sat(core + spikes * 0.8f) * ramp(1.0f, 0.9f, r);
    return {1.0f, sat(0.85f + 0.15f * core), sat(0.6f + 0.4f * core), a};
  }
  if (family == "star") {
    const float points = 5.0f + float(seed % 3);
    const float angle = std::atan2(y, x);
    const float edge = 0.35f + 0.45f * std::pow(std::fabs(std::cos(angle * points * 0.5f)), 8.0f);
    return grey(1.0f, ramp(edge, edge * 0.6f, r) + std::exp(-r * r * 20.0f) * 0.5f);
  }
  if (family == "streak") {
    const float along = ramp(1.0f, 0.2f, std::fabs(x)) * (0.6f + 0.4f * (1.0f - x) * 0.5f);
    return grey(1.0f, along * std::exp(-y * y * 60.0f));
  }
  // A thin line along u, even along its length, for ribbons whose along
  // coordinate does not vary.
  if (family == "line") return grey(1.0f, std::exp(-y * y * 6.0f));
  // smoke: a 2x2 sheet; each quarter a puff of its own.
  const uint32_t cell = (u_coord >= 0.5f ? 1u : 0u) + (value >= 0.5f ? 2u : 0u);
  const float cu = u_coord * 2.0f - std::floor(u_coord * 2.0f), cv = value * 2.0f - std::floor(value * 2.0f);
  return smoke_puff(cu, cv, seed * 4u + cell);
}

}  // namespace texture_tool
