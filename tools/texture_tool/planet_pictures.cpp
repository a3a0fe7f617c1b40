// The planets' surface maps: whole-sphere pictures (u round the equator,
// tiling; v from pole to pole) that the planet bodies wrap. Gas giants in
// soft bands with turbulent edges and a storm, rocky worlds of plains,
// highlands and craters, icy worlds cracked and bright, a cloud layer for
// each (white, its cover in alpha), and a ring strip. Each seed turns the
// palette so that no two planets share their colours.
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

constexpr float kPlanetPi = 3.14159265f;
constexpr uint32_t kPlanetPeriod = 8;  // noise cells round the equator

float planet_clamp(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
float planet_smooth(float first, float second, float value) {
  const float t = planet_clamp((value - first) / (second - first));
  return t * t * (3.0f - 2.0f * t);
}
Rgba planet_mix(Rgba first, Rgba second, float amount) {
  return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount, first.b + (second.b - first.b) * amount, 1.0f};
}
// Noise that tiles round the equator: u in [0, 1) covers whole periods.
float planet_fbm(float u_coord, float value, float scale, int octaves, uint32_t seed) {
  const uint32_t period = kPlanetPeriod * uint32_t(scale);
  return tile_fbm(u_coord * float(period), value * float(period) * 0.5f, period, octaves, seed);
}
// One of a few palettes of three colours: seed modulo their count.
void planet_palette(uint32_t seed, const Rgba (*table)[3], uint32_t count, Rgba out[3]) {
  const uint32_t i = seed % count;
  for (int k = 0; k < 3; ++k) out[k] = table[i][k];
}

const Rgba kGasPalettes[][3] = {
    {{0.93f, 0.84f, 0.66f, 1}, {0.78f, 0.52f, 0.30f, 1}, {0.55f, 0.30f, 0.18f, 1}},  // amber
    {{0.80f, 0.90f, 0.95f, 1}, {0.40f, 0.65f, 0.80f, 1}, {0.20f, 0.35f, 0.60f, 1}},  // ice giant
    {{0.95f, 0.88f, 0.80f, 1}, {0.85f, 0.60f, 0.55f, 1}, {0.55f, 0.35f, 0.50f, 1}},  // rose
    {{0.85f, 0.92f, 0.75f, 1}, {0.55f, 0.70f, 0.45f, 1}, {0.30f, 0.42f, 0.35f, 1}},  // sage
};
const Rgba kRockPalettes[][3] = {
    {{0.72f, 0.42f, 0.26f, 1}, {0.52f, 0.28f, 0.18f, 1}, {0.85f, 0.70f, 0.55f, 1}},  // rust desert
    {{0.50f, 0.50f, 0.48f, 1}, {0.32f, 0.31f, 0.30f, 1}, {0.75f, 0.74f, 0.70f, 1}},  // grey basalt
    {{0.20f, 0.35f, 0.60f, 1}, {0.30f, 0.45f, 0.25f, 1}, {0.78f, 0.72f, 0.55f, 1}},  // seas and land
    {{0.62f, 0.55f, 0.38f, 1}, {0.40f, 0.33f, 0.22f, 1}, {0.90f, 0.82f, 0.62f, 1}},  // ochre
};
const Rgba kIcePalettes[][3] = {
    {{0.88f, 0.94f, 1.00f, 1}, {0.62f, 0.78f, 0.92f, 1}, {0.45f, 0.55f, 0.70f, 1}},
    {{0.95f, 0.95f, 0.92f, 1}, {0.75f, 0.82f, 0.85f, 1}, {0.55f, 0.62f, 0.72f, 1}},
    {{0.90f, 0.96f, 0.95f, 1}, {0.60f, 0.85f, 0.85f, 1}, {0.40f, 0.58f, 0.65f, 1}},
};

// Bands by latitude, their edges pulled by turbulence, and one oval storm.
Rgba planet_gas(float u_coord, float value, uint32_t seed) {
  Rgba p[3];
  planet_palette(seed, kGasPalettes, 4, p);
  const float swirl = planet_fbm(u_coord, value, 2, 5, seed) - 0.5f;
  const float lat = value + swirl * 0.06f;
  // Broad belts of uneven width, and fine streaks inside them.
  const float belts = tile_fbm(3.0f + swirl, lat * 10.0f, 64, 3, seed + 17);
  const float bands = 0.5f + 0.5f * std::sin(lat * kPlanetPi * 7.0f + belts * 9.0f);
  const float fine = 0.5f + 0.5f * std::sin(lat * kPlanetPi * 41.0f + swirl * 6.0f + belts * 4.0f);
  Rgba c = planet_mix(p[0], p[1], planet_smooth(0.25f, 0.75f, bands));
  c = planet_mix(c, p[2], 0.35f * fine * planet_smooth(0.45f, 0.7f, belts));
  c = planet_mix(c, p[2], 0.5f * planet_smooth(0.3f, 0.5f, std::fabs(value - 0.5f)));
  // The storm: an oval a little south of the equator, swirled.
  const float su = 0.3f + 0.4f * float(hash32(seed + 7) % 100) / 100.0f, sv = 0.62f;
  float du = u_coord - su;
  du -= std::round(du);
  const float d = std::sqrt(du * du * 16.0f + (value - sv) * (value - sv) * 100.0f);
  const float storm = planet_smooth(1.0f, 0.4f, d);
  c = planet_mix(c, planet_mix(p[2], {0.95f, 0.55f, 0.35f, 1}, 0.5f + 0.5f * std::sin(d * 9.0f)), storm * 0.8f);
  return c;
}

// Plains and highlands from noise, a scatter of craters, frost at the poles.
Rgba planet_rock(float u_coord, float value, uint32_t seed) {
  Rgba p[3];
  planet_palette(seed, kRockPalettes, 4, p);
  const float height = planet_fbm(u_coord, value, 2, 6, seed);
  Rgba c = planet_mix(p[1], p[0], planet_smooth(0.35f, 0.6f, height));
  c = planet_mix(c, p[2], planet_smooth(0.62f, 0.75f, height) * 0.7f);
  // Craters: a bright rim round a darker floor in some cells of a grid.
  const float cells = 24.0f;
  const float cx = u_coord * cells, cy = value * cells * 0.5f;
  const float ix = std::floor(cx), iy = std::floor(cy);
  const uint32_t h = hash32(uint32_t(int32_t(ix) % int32_t(cells)) * 73856093u ^ uint32_t(int32_t(iy)) * 19349663u ^ seed);
  if (h % 3 == 0) {
    const float ox = 0.3f + 0.4f * float(h >> 8 & 255) / 255.0f, oy = 0.3f + 0.4f * float(h >> 16 & 255) / 255.0f;
    const float r = 0.12f + 0.2f * float(h >> 24 & 255) / 255.0f;
    const float d = std::sqrt((cx - ix - ox) * (cx - ix - ox) + (cy - iy - oy) * (cy - iy - oy)) / r;
    const float floor_dark = planet_smooth(1.0f, 0.6f, d) * 0.25f;
    const float rim = planet_smooth(0.75f, 0.95f, d) * planet_smooth(1.2f, 1.0f, d) * 0.25f;
    c = {c.r * (1.0f - floor_dark) + rim, c.g * (1.0f - floor_dark) + rim, c.b * (1.0f - floor_dark) + rim, 1};
  }
  const float pole = planet_smooth(0.38f, 0.46f, std::fabs(value - 0.5f) + (height - 0.5f) * 0.05f);
  c = planet_mix(c, {0.92f, 0.94f, 0.96f, 1}, pole);
  return {planet_clamp(c.r), planet_clamp(c.g), planet_clamp(c.b), 1};
}

// Bright ice crossed by long dark cracks, bluer in the low ground.
Rgba planet_ice(float u_coord, float value, uint32_t seed) {
  Rgba p[3];
  planet_palette(seed, kIcePalettes, 3, p);
  const float ground = planet_fbm(u_coord, value, 2, 5, seed);
  Rgba c = planet_mix(p[1], p[0], planet_smooth(0.3f, 0.7f, ground));
  const float warp = planet_fbm(u_coord, value, 1, 3, seed + 31);
  const float crack_a = std::fabs(std::sin((u_coord * 6.0f + value * 3.0f + warp * 2.0f) * kPlanetPi));
  const float crack_b = std::fabs(std::sin((u_coord * 4.0f - value * 5.0f + warp * 3.0f) * kPlanetPi));
  const float cracks = planet_smooth(0.06f, 0.0f, crack_a) + planet_smooth(0.04f, 0.0f, crack_b) * 0.7f;
  c = planet_mix(c, p[2], planet_clamp(cracks) * 0.8f);
  return c;
}

// White cloud, its cover in alpha: streaks along the latitudes, thin at
// the poles.
Rgba planet_clouds(float u_coord, float value, uint32_t seed) {
  const float swirl = planet_fbm(u_coord, value, 1, 3, seed + 5) - 0.5f;
  const float streak = planet_fbm(u_coord + swirl * 0.1f, value * 3.0f, 2, 5, seed);
  const float lat = std::fabs(value - 0.5f);
  const float cover = planet_smooth(0.48f, 0.72f, streak) * (1.0f - planet_smooth(0.35f, 0.5f, lat));
  return {1, 1, 1, cover};
}

// A ring seen from its face, laid out along u from its inner edge to its
// outer: ringlets and gaps, dusty and brighter towards the middle.
Rgba planet_ring(float u_coord, float, uint32_t seed) {
  const float ringlets = 0.5f + 0.5f * std::sin(u_coord * 90.0f + float(seed % 7)) * std::sin(u_coord * 23.0f);
  const float gap = planet_smooth(0.02f, 0.0f, std::fabs(u_coord - 0.62f)) + planet_smooth(0.01f, 0.0f, std::fabs(u_coord - 0.3f));
  const float body = planet_smooth(0.0f, 0.1f, u_coord) * planet_smooth(1.0f, 0.85f, u_coord);
  const float a = planet_clamp(body * (0.45f + 0.5f * ringlets) * (1.0f - gap));
  return {0.88f, 0.80f, 0.68f, a};
}

}  // namespace

bool is_planet_family(const std::string& family) {
  return family == "planet_gas" || family == "planet_rock" || family == "planet_ice" || family == "planet_clouds" || family == "planet_ring";
}

Rgba planet_texel(const std::string& family, float u_coord, float value, uint32_t seed) {
  if (family == "planet_gas") return planet_gas(u_coord, value, seed);
  if (family == "planet_rock") return planet_rock(u_coord, value, seed);
  if (family == "planet_ice") return planet_ice(u_coord, value, seed);
  if (family == "planet_clouds") return planet_clouds(u_coord, value, seed);
  return planet_ring(u_coord, value, seed);
}

}  // namespace texture_tool
