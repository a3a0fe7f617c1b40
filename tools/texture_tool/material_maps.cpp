// The mesh materials' maps: normal maps stored as the normal-mapped
// shaders decode them (x in alpha with red at 255, y in green, z rebuilt
// from the two), and a reflection cube of a sky gradient with a sun.
//   normal_ridges  ridges across u, four to the picture
//   normal_bumps   round bumps on a 4 x 4 lattice
//   normal_panels  grooves round the panels of a 4 x 2 grid
//   hull_panels    a colour map of the same grid: blue-grey plates, each a
//                  little lighter or darker, and dark seams
//   reflect_cube   six faces: sky above, ground below, a bright sun
//   station_steel  weathered steel plates of a 2 x 2 grid, warm grey with
//                  rust streaks and dark seams (the mining station's frames)
//   station_earth  packed earth: brown mottling with small stones
//   sun_ramp       the sunlight's colour over N.L along u: deep warm where
//                  the sun grazes, orange, then white facing it
//   crop_sheen     a specular map of crop rows (four across u, as
//                  normal_ridges): pale gold on the ridges, dull in the
//                  furrows, in patches like gusts over a field
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

float mm_sat(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }

// The surface's slopes (dh/du, dh/dv) of a height field.
void mm_slopes(const std::string& text, float u_coord, float value, float* sx, float* sy) {
  constexpr float kTwoPi = 6.2831853f;
  if (text == "normal_ridges") {
    *sx = 0.6f * std::cos(kTwoPi * 4.0f * u_coord);
    *sy = 0.0f;
    return;
  }
  if (text == "normal_panels") {
    // The walls of a groove along each panel edge.
    const float cu = u_coord * 4.0f - std::floor(u_coord * 4.0f), cv = value * 2.0f - std::floor(value * 2.0f);
    *sx = cu < 0.04f ? -1.2f : cu > 0.96f ? 1.2f : 0.0f;
    *sy = cv < 0.04f ? -1.2f : cv > 0.96f ? 1.2f : 0.0f;
    return;
  }
  // A bump of each lattice cell: a dome of radius 0.4 cell.
  const float cu = u_coord * 4.0f - std::floor(u_coord * 4.0f) - 0.5f, cv = value * 4.0f - std::floor(value * 4.0f) - 0.5f;
  const float r2 = (cu * cu + cv * cv) / 0.16f;
  const float k = r2 < 1.0f ? 1.5f * (1.0f - r2) : 0.0f;
  *sx = k * cu / 0.4f;
  *sy = k * cv / 0.4f;
}

}  // namespace

bool is_material_family(const std::string& family) {
  return family == "normal_ridges" || family == "normal_bumps" || family == "normal_panels" || family == "hull_panels" ||
         family == "reflect_cube" || family == "sun_ramp" || family == "station_steel" || family == "station_earth" ||
         family == "scatter_foliage" || family == "scatter_stone" || family == "scatter_roof" || family == "crop_sheen";
}
bool material_is_cube(const std::string& family) { return family == "reflect_cube"; }

Rgba encode_normal(float x_value, float y_value) {
  return {1.0f, mm_sat(y_value * 0.5f + 0.5f), 0.5f, mm_sat(x_value * 0.5f + 0.5f)};
}

Rgba material_texel(const std::string& family, float u_coord, float value, uint32_t face, uint32_t seed) {
  if (family == "station_steel") {
    const float cu = u_coord * 2.0f - std::floor(u_coord * 2.0f), cv = value * 2.0f - std::floor(value * 2.0f);
    if (cu < 0.025f || cu > 0.975f || cv < 0.025f || cv > 0.975f) return {0.22f, 0.20f, 0.18f, 1.0f};
    const float grain = tile_fbm(u_coord * 8.0f, value * 8.0f, 8, 3, seed);
    const float rust = mm_sat(tile_fbm(u_coord * 4.0f, value * 16.0f, 4, 2, seed + 1) * 2.0f - 1.1f);
    const float k = 0.85f + 0.25f * grain;
    return {mm_sat((0.52f + 0.20f * rust) * k), mm_sat((0.48f + 0.04f * rust) * k), mm_sat((0.42f - 0.10f * rust) * k),
            1.0f};
  }
  if (family == "station_earth") {
    const float mottle = tile_fbm(u_coord * 4.0f, value * 4.0f, 4, 4, seed);
    const float stone = tile_noise(u_coord * 32.0f, value * 32.0f, 32, seed + 2) > 0.78f ? 0.15f : 0.0f;
    const float k = 0.75f + 0.45f * mottle + stone;
    return {mm_sat(0.50f * k), mm_sat(0.40f * k), mm_sat(0.30f * k), 1.0f};
  }
  // The open sky's scatter models: leaves in clumps of two greens, weathered
  // blue-grey stone with lichen, and fired roof tiles in rows.
  if (family == "scatter_foliage") {
    const float clump = tile_fbm(u_coord * 8.0f, value * 8.0f, 8, 4, seed);
    const float leaf = tile_noise(u_coord * 32.0f, value * 32.0f, 32, seed + 3);
    const float k = 0.7f + 0.4f * clump + 0.15f * (leaf - 0.5f);
    return {mm_sat((0.20f + 0.10f * leaf) * k), mm_sat((0.46f + 0.10f * clump) * k), mm_sat(0.18f * k), 1.0f};
  }
  if (family == "scatter_stone") {
    const float grain = tile_fbm(u_coord * 4.0f, value * 4.0f, 4, 5, seed);
    const float lichen = mm_sat(tile_fbm(u_coord * 8.0f, value * 8.0f, 8, 3, seed + 5) * 3.0f - 1.9f);
    const float k = 0.7f + 0.5f * grain;
    return {mm_sat((0.46f - 0.08f * lichen) * k), mm_sat((0.48f + 0.06f * lichen) * k),
            mm_sat((0.52f - 0.22f * lichen) * k), 1.0f};
  }
  if (family == "scatter_roof") {
    const float row = value * 8.0f - std::floor(value * 8.0f);
    const float tile = std::floor(u_coord * 16.0f + (std::fmod(std::floor(value * 8.0f), 2.0f) * 0.5f));
    const float shade = 0.85f + 0.15f * std::sin(tile * 3.7f + std::floor(value * 8.0f) * 1.3f);
    const float lip = row > 0.88f ? 0.65f : 1.0f;
    const float k = shade * lip * (0.9f + 0.2f * tile_fbm(u_coord * 4.0f, value * 4.0f, 4, 2, seed));
    return {mm_sat(0.72f * k), mm_sat(0.36f * k), mm_sat(0.24f * k), 1.0f};
  }
  if (family == "crop_sheen") {
    const float ridge = std::sin(6.2831853f * 4.0f * u_coord);
    const float gust = 0.75f + 0.5f * tile_fbm(u_coord * 4.0f, value * 4.0f, 4, 3, seed);
    const float k = mm_sat((0.3f + 0.5f * (ridge > 0.0f ? ridge : 0.0f)) * gust);
    return {k, mm_sat(0.96f * k), mm_sat(0.84f * k), 1.0f};
  }
  if (family == "sun_ramp") {
    const float t = mm_sat(u_coord);
    const Rgba warm = {0.30f, 0.10f, 0.04f, 1.0f}, orange = {1.0f, 0.55f, 0.25f, 1.0f}, white = {1, 1, 1, 1};
    const Rgba& a = t < 0.5f ? warm : orange;
    const Rgba& b = t < 0.5f ? orange : white;
    const float k = t < 0.5f ? t * 2.0f : t * 2.0f - 1.0f;
    return {a.r + (b.r - a.r) * k, a.g + (b.g - a.g) * k, a.b + (b.b - a.b) * k, 1.0f};
  }
  if (family == "hull_panels") {
    const float pu = std::floor(u_coord * 4.0f), pv = std::floor(value * 2.0f);
    const float cu = u_coord * 4.0f - pu, cv = value * 2.0f - pv;
    if (cu < 0.03f || cu > 0.97f || cv < 0.03f || cv > 0.97f) return {0.30f, 0.32f, 0.36f, 1.0f};
    const float k = 0.92f + 0.08f * std::sin(pu * 2.3f + pv * 5.1f);
    return {0.72f * k, 0.75f * k, 0.82f * k, 1.0f};
  }
  if (family == "reflect_cube") {
    // The face's direction at (u, v), faces +x, -x, +y, -y, +z, -z.
    const float a = u_coord * 2.0f - 1.0f, b = 1.0f - value * 2.0f;
    float d[3];
    switch (face) {
      case 0: d[0] = 1, d[1] = b, d[2] = -a; break;
      case 1: d[0] = -1, d[1] = b, d[2] = a; break;
      case 2: d[0] = a, d[1] = 1, d[2] = -b; break;
      case 3: d[0] = a, d[1] = -1, d[2] = b; break;
      case 4: d[0] = a, d[1] = b, d[2] = 1; break;
      default: d[0] = -a, d[1] = b, d[2] = -1; break;
    }
    const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const float up = d[1] / len;
    const float sun = std::pow(mm_sat((d[0] * 0.5f + d[1] * 0.7f + d[2] * 0.5f) / len), 64.0f);
    const float sky = mm_sat(up);
    if (up < 0.0f) return {0.25f + sun, 0.2f + sun, 0.15f + sun, 1.0f};
    return {mm_sat(0.55f - 0.35f * sky + sun), mm_sat(0.7f - 0.3f * sky + sun), mm_sat(0.95f + sun), 1.0f};
  }
  float sx = 0, sy = 0;
  mm_slopes(family, u_coord, value, &sx, &sy);
  // The normal of the height field, with its x and y kept.
  const float len = std::sqrt(sx * sx + sy * sy + 1.0f);
  return encode_normal(-sx / len, -sy / len);
}

}  // namespace texture_tool
