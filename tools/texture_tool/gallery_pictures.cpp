// The gallery's pictures: 16:9 space scenes, each composed from its seed
// out of the planet family's surface maps and the sky's nebulae, stars and
// galaxies: ringed giants, planet rises over a moon's horizon, eclipses,
// moon systems, asteroid belts, nebula vistas, spiral galaxies, comets and
// double stars. The seed picks the scene's kind, its palette, its light and
// its layout, so that neighbouring pages differ. They are small pictures
// (the viewer enlarges them with its texel-cell look), drawn one sample a
// texel with edges smoothed over a texel, rows shared among a few threads.
#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

constexpr float kGalleryPi = 3.14159265f;
constexpr float kGalleryAspect = 16.0f / 9.0f;
constexpr uint32_t kNoisePeriod = 1024;  // large enough not to repeat inside a picture

float g_clamp(float value) { return std::clamp(value, 0.0f, 1.0f); }
float g_smooth(float first, float second, float value) {
  const float t = g_clamp((value - first) / (second - first));
  return t * t * (3.0f - 2.0f * t);
}
Rgba g_mix(const Rgba& first, const Rgba& second, float amount) {
  return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount,
          first.b + (second.b - first.b) * amount, 1.0f};
}
Rgba g_add(const Rgba& first, const Rgba& second, float factor) {
  return {first.r + second.r * factor, first.g + second.g * factor, first.b + second.b * factor, 1.0f};
}
Rgba g_scale(const Rgba& colour, float factor) { return {colour.r * factor, colour.g * factor, colour.b * factor, 1.0f}; }
float unit(uint32_t hash, int shift) { return float(hash >> shift & 255) / 255.0f; }
float fbm(float x_value, float y_value, int octaves, uint32_t seed) {
  return tile_fbm(x_value + 300.0f, y_value + 300.0f, kNoisePeriod, octaves, seed);
}

enum GalleryKind : uint32_t {
  kRingedGiant,
  kPlanetRise,
  kEclipse,
  kMoonSystem,
  kAsteroidBelt,
  kNebulaVista,
  kSpiralGalaxy,
  kComet,
  kDoubleStar,
  kKindCount,
};

// The nebulae's colour pairs: the thin gas, the dense gas.
const Rgba kNebulaPalettes[][2] = {
    {{0.10f, 0.55f, 0.70f, 1}, {1.00f, 0.50f, 0.20f, 1}},  // teal and orange
    {{0.75f, 0.15f, 0.60f, 1}, {0.25f, 0.35f, 0.95f, 1}},  // magenta and blue
    {{0.75f, 0.12f, 0.18f, 1}, {1.00f, 0.78f, 0.35f, 1}},  // crimson and gold
    {{0.15f, 0.70f, 0.45f, 1}, {0.55f, 0.25f, 0.85f, 1}},  // green and violet
    {{0.35f, 0.60f, 1.00f, 1}, {1.00f, 0.70f, 0.85f, 1}},  // ice blue and pink
    {{0.55f, 0.08f, 0.12f, 1}, {0.95f, 0.60f, 0.20f, 1}},  // deep red and amber
    {{0.10f, 0.75f, 0.85f, 1}, {0.60f, 0.12f, 0.70f, 1}},  // cyan and purple
    {{0.95f, 0.40f, 0.45f, 1}, {0.15f, 0.45f, 0.60f, 1}},  // rose and sea
};
constexpr uint32_t kNebulaPaletteCount = sizeof kNebulaPalettes / sizeof kNebulaPalettes[0];

// A star's colour by temperature 0 (red) .. 1 (blue-white).
Rgba star_colour(float temperature) {
  static const Rgba kStops[4] = {{1.0f, 0.55f, 0.30f, 1}, {1.0f, 0.85f, 0.60f, 1}, {1.0f, 0.98f, 0.95f, 1},
                                 {0.70f, 0.82f, 1.0f, 1}};
  const float s = g_clamp(temperature) * 2.999f;
  const int i = int(s);
  return g_mix(kStops[i], kStops[i + 1], s - float(i));
}

struct Sphere {
  float cx, cy, radius;
  const char* family;  // of the planet maps
  uint32_t seed;
  float tilt;             // the axis, radians from upright
  float spin;             // longitude turned towards the viewer
  Rgba air;               // the atmosphere's colour; black none
  bool clouds;
};
struct Ring {
  float angle;   // of the ring's long axis
  float squash;  // minor / major
  float inner, outer;  // in planet radii
  uint32_t seed;
};
struct Star {
  float x, y, size;
  Rgba colour;
};

// One picture's plan, fixed by its seed before any texel is drawn.
struct GalleryPlan {
  uint32_t kind;
  uint32_t seed;
  float lx, ly, lz;  // towards the light; z towards the viewer
  Rgba gas_thin, gas_dense;
  float nebula_strength, nebula_x, nebula_y, nebula_scale;
  float star_density;
  Sphere spheres[4];
  uint32_t sphere_count;
  bool ringed;
  Ring ring;          // round sphere 0
  Star suns[2];
  uint32_t sun_count;
  float galaxy_x, galaxy_y, galaxy_size, galaxy_tilt, galaxy_turn;
  float comet_x, comet_y, comet_dx, comet_dy, comet_length;
  float belt_tilt, belt_y;
  float ground_radius;  // the planet rise: the near moon under the horizon
};

const char* const kWorldFamilies[3] = {"planet_gas", "planet_rock", "planet_ice"};

Sphere make_sphere(uint32_t hash, float cx, float cy, float radius, const char* family) {
  static const Rgba kAir[4] = {{0.45f, 0.70f, 1.0f, 1}, {1.0f, 0.65f, 0.40f, 1}, {0.60f, 1.0f, 0.80f, 1}, {0.85f, 0.55f, 1.0f, 1}};
  Sphere s{cx, cy, radius, family, hash, (unit(hash, 8) - 0.5f) * 0.9f, unit(hash, 16), kAir[hash >> 24 & 3], false};
  const bool gas = family[7] == 'g';
  if (!gas && (hash >> 5 & 3) == 0) s.air = {0, 0, 0, 1};
  s.clouds = !gas && (hash >> 3 & 1) != 0;
  return s;
}

GalleryPlan make_plan(uint32_t seed) {
  GalleryPlan p{};
  const uint32_t h = hash32(seed * 0x9E3779B9u + 0x632BE5ABu);
  const uint32_t h2 = hash32(h ^ 0x5BD1E995u), h3 = hash32(h2 + 0x27D4EB2Fu), h4 = hash32(h3 ^ 0x165667B1u);
  p.seed = seed;
  // Kinds follow one another so that neighbouring pages differ; every few
  // pages the order shifts so that no run repeats.
  p.kind = (seed + seed / kKindCount * 4) % kKindCount;
  // Each run of twenty pages leans on one palette, neighbours take others.
  const uint32_t palette = (seed / 20 * 3 + (h & 1 ? 0 : 1 + (h >> 1 & 3))) % kNebulaPaletteCount;
  p.gas_thin = kNebulaPalettes[palette][0];
  p.gas_dense = kNebulaPalettes[palette][1];
  p.nebula_strength = 0.35f + 0.5f * unit(h, 8);
  p.nebula_x = unit(h, 16) * 8.0f;
  p.nebula_y = unit(h, 24) * 8.0f;
  p.nebula_scale = 1.6f + 1.6f * unit(h2, 0);
  p.star_density = 0.5f + 0.5f * unit(h2, 8);
  // Light from the upper left or right, a little from the front.
  const float light_angle = kGalleryPi * (unit(h2, 16) < 0.5f ? 0.7f + 0.25f * unit(h2, 24) : 0.05f + 0.25f * unit(h2, 24));
  p.lx = std::cos(light_angle) * 0.8f;
  p.ly = -std::sin(light_angle) * 0.55f;
  p.lz = 0.35f;
  const float side = p.lx > 0.0f ? -1.0f : 1.0f;  // the dark side of the picture
  const auto world = [&](uint32_t hash) { return kWorldFamilies[hash % 3]; };
  switch (p.kind) {
    case kRingedGiant: {
      const float r = 0.2f + 0.1f * unit(h3, 0);
      p.spheres[0] = make_sphere(h3, kGalleryAspect * (0.5f + side * (0.08f + 0.12f * unit(h3, 8))), 0.45f + 0.15f * unit(h3, 16), r,
                                 "planet_gas");
      p.ringed = true;
      p.ring = {-0.25f + 0.5f * unit(h4, 0), 0.18f + 0.2f * unit(h4, 8), 1.35f, 2.1f + 0.3f * unit(h4, 16), h4};
      p.spheres[1] = make_sphere(h4, kGalleryAspect * (0.5f - side * (0.3f + 0.1f * unit(h4, 24))), 0.2f + 0.15f * unit(h3, 24),
                                 0.035f + 0.02f * unit(h2, 4), world(h4 + 1) == kWorldFamilies[0] ? "planet_rock" : world(h4 + 1));
      p.sphere_count = 2;
      break;
    }
    case kPlanetRise: {
      p.ground_radius = 2.6f;
      p.spheres[0] = make_sphere(h3, kGalleryAspect * (0.3f + 0.4f * unit(h3, 0)), 0.55f + 0.1f * unit(h3, 8), 0.3f + 0.12f * unit(h3, 16),
                                 (h3 >> 4 & 1) ? "planet_gas" : "planet_ice");
      p.ringed = (h3 >> 5 & 1) != 0;
      p.ring = {-0.3f + 0.6f * unit(h4, 0), 0.2f + 0.15f * unit(h4, 8), 1.3f, 1.9f, h4};
      p.sphere_count = 1;
      p.ly = -0.4f;
      break;
    }
    case kEclipse: {
      const float r = 0.18f + 0.12f * unit(h3, 0);
      const float cx = kGalleryAspect * (0.35f + 0.3f * unit(h3, 8)), cy = 0.42f + 0.16f * unit(h3, 16);
      p.spheres[0] = make_sphere(h3, cx, cy, r, world(h3));
      p.spheres[0].air = {1.0f, 0.75f, 0.55f, 1};
      p.sphere_count = 1;
      // The star just behind the limb lights a thin crescent from behind.
      const float a = kGalleryPi * 2.0f * unit(h4, 0);
      p.suns[0] = {cx + std::cos(a) * r * 0.55f, cy + std::sin(a) * r * 0.55f, 0.06f, star_colour(0.3f + 0.6f * unit(h4, 8))};
      p.sun_count = 1;
      p.lx = std::cos(a) * 0.5f;
      p.ly = std::sin(a) * 0.5f;
      p.lz = -0.45f;
      p.nebula_strength *= 0.6f;
      break;
    }
    case kMoonSystem: {
      const float r = 0.17f + 0.08f * unit(h3, 0);
      const float cx = kGalleryAspect * (0.5f + side * 0.18f), cy = 0.5f + 0.1f * (unit(h3, 8) - 0.5f);
      p.spheres[0] = make_sphere(h3, cx, cy, r, world(h3));
      uint32_t hm = h4;
      for (uint32_t m = 1; m < 4; ++m) {
        hm = hash32(hm + m);
        const float t = float(m) / 3.0f;
        const float mx = cx - side * kGalleryAspect * (0.16f + 0.22f * t) + 0.05f * (unit(hm, 0) - 0.5f);
        const float my = cy + (0.25f * t - 0.1f) * (unit(hm, 8) < 0.5f ? 1.0f : -1.0f) + 0.06f * (unit(hm, 16) - 0.5f);
        p.spheres[m] = make_sphere(hm, mx, my, r * (0.16f + 0.22f * unit(hm, 24)), (hm >> 2 & 1) ? "planet_rock" : "planet_ice");
      }
      p.sphere_count = 4;
      break;
    }
    case kAsteroidBelt: {
      p.spheres[0] = make_sphere(h3, kGalleryAspect * (0.5f - side * (0.2f + 0.1f * unit(h3, 0))), 0.3f + 0.15f * unit(h3, 8),
                                 0.12f + 0.06f * unit(h3, 16), world(h3 + 2));
      p.sphere_count = 1;
      p.belt_tilt = -0.2f + 0.4f * unit(h4, 0);
      p.belt_y = 0.55f + 0.15f * unit(h4, 8);
      break;
    }
    case kNebulaVista: {
      p.nebula_strength = 0.9f + 0.4f * unit(h3, 0);
      p.nebula_scale = 1.2f + 1.0f * unit(h3, 8);
      p.suns[0] = {kGalleryAspect * (0.25f + 0.5f * unit(h4, 0)), 0.3f + 0.4f * unit(h4, 8), 0.025f, star_colour(0.85f)};
      p.suns[1] = {kGalleryAspect * (0.15f + 0.7f * unit(h4, 16)), 0.2f + 0.6f * unit(h4, 24), 0.015f, star_colour(0.6f)};
      p.sun_count = 2;
      break;
    }
    case kSpiralGalaxy: {
      p.galaxy_x = kGalleryAspect * (0.35f + 0.3f * unit(h3, 0));
      p.galaxy_y = 0.4f + 0.2f * unit(h3, 8);
      p.galaxy_size = 0.42f + 0.18f * unit(h3, 16);
      p.galaxy_tilt = 0.35f + 0.6f * unit(h3, 24);
      p.galaxy_turn = kGalleryPi * unit(h4, 0);
      p.nebula_strength *= 0.35f;
      break;
    }
    case kComet: {
      p.spheres[0] = make_sphere(h3, kGalleryAspect * (0.5f + side * (0.25f + 0.1f * unit(h3, 0))), 0.62f + 0.2f * unit(h3, 8),
                                 0.14f + 0.1f * unit(h3, 16), world(h3 + 1));
      p.sphere_count = 1;
      p.comet_x = kGalleryAspect * (0.5f - side * (0.05f + 0.15f * unit(h4, 0)));
      p.comet_y = 0.25f + 0.15f * unit(h4, 8);
      // The tail points away from the light.
      const float n = std::sqrt(p.lx * p.lx + p.ly * p.ly);
      p.comet_dx = -p.lx / n;
      p.comet_dy = -p.ly / n;
      p.comet_length = 0.5f + 0.3f * unit(h4, 16);
      break;
    }
    default: {  // kDoubleStar
      const float cx = kGalleryAspect * (0.3f + 0.4f * unit(h3, 0)), cy = 0.35f + 0.25f * unit(h3, 8);
      const float a = kGalleryPi * 2.0f * unit(h3, 16), d = 0.07f + 0.05f * unit(h3, 24);
      p.suns[0] = {cx + std::cos(a) * d, cy + std::sin(a) * d, 0.05f, star_colour(0.2f + 0.3f * unit(h4, 0))};
      p.suns[1] = {cx - std::cos(a) * d * 1.4f, cy - std::sin(a) * d * 1.4f, 0.03f, star_colour(0.7f + 0.3f * unit(h4, 8))};
      p.sun_count = 2;
      // A small world in the foreground, lit by the pair.
      const float px = cx > kGalleryAspect * 0.5f ? kGalleryAspect * 0.22f : kGalleryAspect * 0.78f;
      p.spheres[0] = make_sphere(h4, px, 0.68f + 0.1f * unit(h4, 16), 0.16f + 0.06f * unit(h4, 24), world(h4));
      p.sphere_count = 1;
      const float lx = cx - px, ly = cy - p.spheres[0].cy, n = std::sqrt(lx * lx + ly * ly);
      p.lx = lx / n * 0.85f;
      p.ly = ly / n * 0.85f;
      p.lz = 0.3f;
      break;
    }
  }
  const float n = std::sqrt(p.lx * p.lx + p.ly * p.ly + p.lz * p.lz);
  p.lx /= n;
  p.ly /= n;
  p.lz /= n;
  return p;
}

// Stars of three sizes from hashed cells, tinted by temperature; each
// star's glow spans a texel or two and ends well inside its cell.
Rgba star_field(Rgba colour, float x_value, float y_value, float density, uint32_t seed) {
  static const float kCells[3] = {80.0f, 36.0f, 14.0f};
  static const float kShare[3] = {0.3f, 0.16f, 0.1f};
  static const float kSize[3] = {0.0016f, 0.0026f, 0.0045f};  // glow radius, picture heights
  for (int layer = 0; layer < 3; ++layer) {
    const float x = x_value * kCells[layer], y = y_value * kCells[layer];
    const float fx = std::floor(x), fy = std::floor(y);
    const uint32_t h = hash32(uint32_t(int32_t(fx)) * 73856093u ^ uint32_t(int32_t(fy)) * 19349663u ^ (seed + uint32_t(layer) * 977u));
    if (unit(h, 0) > kShare[layer] * density) continue;
    const float dx = (x - fx - 0.3f - 0.4f * unit(h, 8)) / kCells[layer], dy = (y - fy - 0.3f - 0.4f * unit(h, 16)) / kCells[layer];
    const float d2 = (dx * dx + dy * dy) / (kSize[layer] * kSize[layer]);
    if (d2 > 30.0f) continue;
    const float glow = std::exp(-d2) + (layer == 2 ? 0.15f * std::exp(-std::sqrt(d2) * 0.8f) : 0.0f);
    colour = g_add(colour, star_colour(unit(h, 24)), glow * (0.35f + 0.65f * unit(h, 4)) * (layer == 0 ? 0.6f : 1.2f));
  }
  return colour;
}

// Gas and dust: a warped cloud coloured from thin to dense, cut by dark
// lanes. The light it adds and the share of light its lanes leave.
struct Gas {
  Rgba light;
  float keep;
};
Gas nebula_gas(const GalleryPlan& p, float x_value, float y_value) {
  const float s = p.nebula_scale, x = x_value * s + p.nebula_x, y = y_value * s + p.nebula_y;
  const float warp = fbm(x * 0.8f, y * 0.8f, 3, p.seed + 11);
  const float cloud = fbm(x + warp * 1.8f, y + warp * 1.2f, 5, p.seed + 23);
  const float density = g_smooth(0.42f, 0.9f, cloud) * p.nebula_strength;
  const float lanes = g_smooth(0.55f, 0.75f, fbm(x * 1.7f - warp, y * 1.7f, 4, p.seed + 37));
  const float glow = g_smooth(0.7f, 0.95f, cloud);  // bright cores
  const Rgba gas = g_add(g_mix(p.gas_thin, p.gas_dense, g_smooth(0.5f, 0.85f, cloud + 0.25f * (warp - 0.5f))), {1, 1, 1, 1},
                         glow * 0.35f);
  return {g_scale(gas, density * (1.0f - 0.75f * lanes)), 1.0f - 0.6f * lanes * g_clamp(density * 2.0f)};
}

// The gas at half the picture's resolution (it has no detail finer), read
// back bilinearly.
struct GasField {
  uint32_t width = 0, height = 0;
  std::vector<Gas> cells;
  Gas at(float x_value, float y_value) const {
    const float fx = std::clamp(x_value / kGalleryAspect * float(width) - 0.5f, 0.0f, float(width - 1));
    const float fy = std::clamp(y_value * float(height) - 0.5f, 0.0f, float(height - 1));
    const uint32_t x0 = uint32_t(fx), y0 = uint32_t(fy);
    const uint32_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float tx = fx - float(x0), ty = fy - float(y0);
    const auto lerp = [&](const Gas& a, const Gas& b, float t) {
      return Gas{g_mix(a.light, b.light, t), a.keep + (b.keep - a.keep) * t};
    };
    return lerp(lerp(cells[y0 * width + x0], cells[y0 * width + x1], tx), lerp(cells[y1 * width + x0], cells[y1 * width + x1], tx), ty);
  }
};

// A glowing star with four faint spikes.
Rgba sun_glow(Rgba colour, const Star& star, float x_value, float y_value) {
  const float dx = (x_value - star.x) / star.size, dy = (y_value - star.y) / star.size;
  const float d2 = dx * dx + dy * dy;
  const float spikes = (std::exp(-std::fabs(dx) * 12.0f) * std::exp(-std::fabs(dy) * 0.35f) +
                        std::exp(-std::fabs(dy) * 12.0f) * std::exp(-std::fabs(dx) * 0.35f)) * 0.25f;
  const float glow = 2.5f * std::exp(-d2 * 4.0f) + 0.5f * std::exp(-std::sqrt(d2) * 0.9f) + spikes;
  return g_add(colour, star.colour, glow);
}

// The sphere's cover at a distance d (in radii), smoothed over one texel.
float sphere_cover(float d, float texel) { return g_smooth(1.0f + texel, 1.0f - texel, d); }

// A lit sphere over the colour: its map turned by tilt and spin, soft
// terminator, clouds, an atmosphere's rim and glow on the lit side.
Rgba draw_sphere(const GalleryPlan& p, const Sphere& s, Rgba colour, float x_value, float y_value, float texel) {
  const float dx = (x_value - s.cx) / s.radius, dy = (y_value - s.cy) / s.radius;
  const float d2 = dx * dx + dy * dy, d = std::sqrt(d2), t = texel / s.radius;
  const bool air = s.air.r + s.air.g + s.air.b > 0.0f;
  if (d < 1.0f + t) {
    const float z = std::sqrt(std::max(0.0f, 1.0f - d2));
    const float ca = std::cos(s.tilt), sa = std::sin(s.tilt);
    const float ax = dx * ca - dy * sa, ay = dx * sa + dy * ca;
    const float lon = std::atan2(ax, std::max(z, 1e-4f)) / (2.0f * kGalleryPi) * 0.999f + s.spin;
    const float lat = std::asin(std::clamp(ay, -1.0f, 1.0f)) / kGalleryPi + 0.5f;
    const float u = lon - std::floor(lon);
    Rgba surface = planet_texel(s.family, u, lat, s.seed);
    if (s.clouds) {
      const Rgba cover = planet_texel("planet_clouds", u, lat, s.seed + 3);
      surface = g_mix(surface, {1, 1, 1, 1}, cover.a * 0.85f);
    }
    const float ndotl = dx * p.lx + dy * p.ly + z * p.lz;
    const float light = g_smooth(-0.12f, 0.45f, ndotl) * (0.35f + 0.65f * g_clamp(ndotl));
    Rgba lit = g_add(g_scale(surface, 0.015f + 1.1f * light), {0, 0, 0, 1}, 0.0f);
    if (air) {
      const float rim = std::pow(1.0f - z, 3.0f) * g_smooth(-0.3f, 0.4f, ndotl);
      lit = g_add(lit, s.air, rim * 0.9f);
    }
    colour = g_mix(colour, lit, sphere_cover(d, t));
  }
  if (air && d > 0.9f) {
    // The glow past the limb, on the side the light comes from (and all
    // round for a light behind the sphere).
    const float towards = d > 0.0f ? (dx * p.lx + dy * p.ly) / d : 0.0f;
    const float side = g_clamp(0.25f + towards) + g_clamp(-p.lz) * 1.5f;
    const float glow = std::exp(-std::fabs(d - 1.0f) * 18.0f) * side * (d > 1.0f ? 1.0f : 0.4f);
    colour = g_add(colour, s.air, glow * 0.6f);
  }
  return colour;
}

// The ring round sphere 0: the half behind the planet before it, the near
// half after; the planet's shadow darkens the ring behind it from the light.
Rgba draw_ring(const GalleryPlan& p, Rgba colour, float x_value, float y_value, float texel, bool front) {
  const Sphere& s = p.spheres[0];
  const Ring& r = p.ring;
  const float dx = (x_value - s.cx) / s.radius, dy = (y_value - s.cy) / s.radius;
  const float ca = std::cos(r.angle), sa = std::sin(r.angle);
  const float rx = dx * ca + dy * sa, ry = (-dx * sa + dy * ca) / r.squash;
  const float rr = std::sqrt(rx * rx + ry * ry);
  if (rr < r.inner - 0.05f || rr > r.outer + 0.05f || (ry > 0.0f) != front) return colour;
  const bool on_planet = dx * dx + dy * dy < 1.0f;
  if (!front && on_planet) return colour;
  const Rgba band = planet_texel("planet_ring", (rr - r.inner) / (r.outer - r.inner), 0.5f, r.seed);
  const float edge = g_smooth(r.inner - texel / s.radius, r.inner, rr) * g_smooth(r.outer + texel / s.radius, r.outer, rr);
  // Shadow: ring points behind the planet as seen from the light.
  const float along = rx * p.lx + (ry * r.squash) * p.ly;
  const float across = std::fabs(rx * p.ly - (ry * r.squash) * p.lx);
  const float shadow = along < 0.0f ? g_smooth(0.9f, 1.05f, across) : 1.0f;
  const float light = 0.25f + 0.85f * shadow;
  const Rgba tint = g_mix({0.95f, 0.85f, 0.70f, 1}, p.gas_dense, 0.15f);
  const Rgba lit{band.r * tint.r * light, band.g * tint.g * light, band.b * tint.b * light, 1};
  return g_mix(colour, lit, band.a * edge * 0.95f);
}

// The near moon's cratered ground under a curved horizon.
Rgba draw_ground(const GalleryPlan& p, Rgba colour, float x_value, float y_value, float texel) {
  const float radius = p.ground_radius, cx = kGalleryAspect * 0.5f, cy = 1.0f + radius - 0.22f;
  const float dx = x_value - cx, dy = y_value - cy, d = std::sqrt(dx * dx + dy * dy);
  if (d > radius + texel * 2.0f) {
    // A thin haze above the horizon.
    return g_add(colour, p.gas_thin, 0.25f * std::exp(-(d - radius) * 30.0f));
  }
  const float depth = g_clamp((radius - d) / 0.22f);
  const float ground = fbm(x_value * 9.0f / (0.3f + depth), depth * 9.0f, 5, p.seed + 51);
  const float rocks = g_smooth(0.6f, 0.7f, fbm(x_value * 30.0f / (0.3f + depth), depth * 25.0f, 3, p.seed + 53));
  const Rgba base = g_mix({0.20f, 0.19f, 0.18f, 1}, {0.55f, 0.52f, 0.48f, 1}, ground);
  const float light = 0.25f + 0.75f * g_clamp(0.5f + (x_value / kGalleryAspect - 0.5f) * p.lx * 1.5f) * (1.0f - 0.5f * depth);
  const Rgba lit = g_scale(g_mix(base, {0.08f, 0.07f, 0.07f, 1}, rocks * 0.6f), light);
  return g_mix(colour, lit, g_smooth(radius + texel, radius - texel, d));
}

// A belt of lumpy, lit rocks along a tilted line, larger in front.
Rgba draw_belt(const GalleryPlan& p, Rgba colour, float x_value, float y_value) {
  const float line = p.belt_y + (x_value - kGalleryAspect * 0.5f) * p.belt_tilt;
  const float off = y_value - line;
  if (std::fabs(off) > 0.3f) return colour;
  const float cells = 22.0f;
  const float fx = std::floor(x_value * cells), fy = std::floor(y_value * cells);
  for (int oy = -1; oy <= 1; ++oy)
    for (int ox = -1; ox <= 1; ++ox) {
      const float gx = fx + float(ox), gy = fy + float(oy);
      const uint32_t h = hash32(uint32_t(int32_t(gx)) * 2246822519u ^ uint32_t(int32_t(gy)) * 3266489917u ^ p.seed);
      const float px = (gx + unit(h, 0)) / cells, py = (gy + unit(h, 8)) / cells;
      const float band = std::exp(-std::pow((py - (p.belt_y + (px - kGalleryAspect * 0.5f) * p.belt_tilt)) / 0.09f, 2.0f));
      if (unit(h, 16) > band * 0.8f) continue;
      const float radius = (0.006f + 0.03f * unit(h, 24) * unit(h, 4)) * (0.6f + 0.8f * (py - line + 0.3f));
      const float dx = (x_value - px) / radius, dy = (y_value - py) / radius;
      const float angle = std::atan2(dy, dx);
      const float lump = 1.0f + 0.25f * (tile_noise(angle * 1.2f + 10.0f, unit(h, 12) * 20.0f, kNoisePeriod, h) - 0.5f) * 2.0f;
      const float d = std::sqrt(dx * dx + dy * dy) / lump;
      if (d >= 1.0f) continue;
      const float z = std::sqrt(1.0f - d * d);
      const float light = g_clamp(dx / lump * p.lx + dy / lump * p.ly + z * p.lz);
      const float grain = 0.7f + 0.3f * tile_noise(dx * 3.0f + 50.0f, dy * 3.0f + 50.0f, kNoisePeriod, h + 1);
      const Rgba rock = g_scale({0.55f, 0.48f, 0.42f, 1}, (0.03f + light) * grain);
      colour = g_mix(colour, rock, g_smooth(1.0f, 0.9f, d));
    }
  return colour;
}

// A spiral galaxy: a warm core, two dusty blue arms on a tilted disc.
Rgba draw_galaxy(const GalleryPlan& p, Rgba colour, float x_value, float y_value) {
  const float ca = std::cos(p.galaxy_turn), sa = std::sin(p.galaxy_turn);
  const float dx = (x_value - p.galaxy_x) / p.galaxy_size, dy = (y_value - p.galaxy_y) / p.galaxy_size;
  const float gx = dx * ca + dy * sa, gy = (-dx * sa + dy * ca) / p.galaxy_tilt;
  const float r = std::sqrt(gx * gx + gy * gy);
  if (r > 2.0f) return colour;
  const float angle = std::atan2(gy, gx);
  const float arms = std::pow(0.5f + 0.5f * std::cos(2.0f * (angle - std::log(r + 0.05f) * 2.2f)), 2.0f);
  const float dust = fbm(gx * 4.0f, gy * 4.0f, 4, p.seed + 61);
  const float disc = std::exp(-r * 2.2f);
  const float light = disc * (0.3f + 1.2f * arms * (0.4f + 0.8f * dust));
  const float core = std::exp(-r * r * 30.0f) * 1.6f + std::exp(-r * 6.0f) * 0.5f;
  const float lane = g_smooth(0.5f, 0.8f, dust) * arms * disc;
  colour = g_scale(colour, 1.0f - 0.5f * lane);
  colour = g_add(colour, g_mix({0.45f, 0.60f, 1.0f, 1}, p.gas_thin, 0.3f), light);
  // Pink knots of young stars along the arms.
  const float knots = g_smooth(0.72f, 0.9f, fbm(gx * 9.0f, gy * 9.0f, 2, p.seed + 67)) * arms * disc;
  colour = g_add(colour, {1.0f, 0.45f, 0.65f, 1}, knots * 1.5f);
  return g_add(colour, {1.0f, 0.88f, 0.65f, 1}, core);
}

// A comet: a bright head and a curved tail of dust and ions, away from the light.
Rgba draw_comet(const GalleryPlan& p, Rgba colour, float x_value, float y_value) {
  const float dx = x_value - p.comet_x, dy = y_value - p.comet_y;
  const float along = dx * p.comet_dx + dy * p.comet_dy;
  const float across = -dx * p.comet_dy + dy * p.comet_dx;
  const float head = std::exp(-(dx * dx + dy * dy) * 4000.0f) * 2.0f + std::exp(-std::sqrt(dx * dx + dy * dy) * 30.0f) * 0.4f;
  colour = g_add(colour, {0.85f, 0.95f, 1.0f, 1}, head);
  if (along <= 0.0f || along > p.comet_length) return colour;
  const float t = along / p.comet_length;
  const float curve = across - t * t * 0.08f;
  const float width = 0.01f + 0.09f * t;
  const float fade = (1.0f - t) * g_smooth(0.0f, 0.05f, t);
  const float streaks = 0.6f + 0.4f * fbm(along * 6.0f, curve / width * 1.5f, 3, p.seed + 71);
  const float dust = std::exp(-curve * curve / (width * width)) * fade * streaks;
  const float ions = std::exp(-across * across / (0.0002f + 0.001f * t)) * fade;
  colour = g_add(colour, {1.0f, 0.92f, 0.8f, 1}, dust * 0.8f);
  return g_add(colour, {0.35f, 0.65f, 1.0f, 1}, ions * 0.9f);
}

// Film-like roll-off of bright values and a soft vignette.
Rgba finish(Rgba colour, float u_coord, float value) {
  const float vx = u_coord - 0.5f, vy = value - 0.5f;
  const float vignette = 1.0f - 0.35f * g_smooth(0.2f, 0.75f, vx * vx + vy * vy);
  const auto tone = [&](float c) { return 1.0f - std::exp(-std::max(0.0f, c) * 1.25f * vignette); };
  return {tone(colour.r), tone(colour.g), tone(colour.b), 1.0f};
}

Rgba gallery_texel(const GalleryPlan& p, const GasField& gas, float u_coord, float value, float texel) {
  const float x = u_coord * kGalleryAspect, y = value;
  Rgba c = g_mix({0.008f, 0.008f, 0.02f, 1}, {0.03f, 0.015f, 0.05f, 1}, value);
  c = star_field(c, x, y, p.star_density, p.seed * 7u + 1u);
  const Gas g = gas.at(x, y);
  c = g_add(g_scale(c, g.keep), g.light, 1.0f);
  if (p.kind == kSpiralGalaxy) c = draw_galaxy(p, c, x, y);
  for (uint32_t i = 0; i < p.sun_count; ++i) c = sun_glow(c, p.suns[i], x, y);
  if (p.kind == kComet) c = draw_comet(p, c, x, y);
  if (p.ringed) c = draw_ring(p, c, x, y, texel, false);
  // Smaller spheres further back: drawn first.
  for (uint32_t i = p.sphere_count; i-- > 0;) c = draw_sphere(p, p.spheres[i], c, x, y, texel);
  if (p.ringed) c = draw_ring(p, c, x, y, texel, true);
  if (p.kind == kAsteroidBelt) c = draw_belt(p, c, x, y);
  if (p.kind == kPlanetRise) c = draw_ground(p, c, x, y, texel);
  return finish(c, u_coord, value);
}

}  // namespace

bool is_gallery_family(const std::string& family) { return family == "gallery"; }

void draw_gallery_picture(uint32_t width, uint32_t height, uint32_t seed, Image* out) {
  const GalleryPlan plan = make_plan(seed);
  out->width = width;
  out->height = height;
  out->faces = 1;
  out->texels.assign(size_t(width) * height, Rgba{});
  const float texel = 1.0f / float(height);
  GasField gas;
  gas.width = std::max(2u, width / 2);
  gas.height = std::max(2u, height / 2);
  gas.cells.resize(size_t(gas.width) * gas.height);
  const auto gas_rows = [&](uint32_t first, uint32_t step) {
    for (uint32_t y = first; y < gas.height; y += step)
      for (uint32_t x = 0; x < gas.width; ++x)
        gas.cells[y * gas.width + x] = nebula_gas(plan, (float(x) + 0.5f) / float(gas.width) * kGalleryAspect,
                                                  (float(y) + 0.5f) / float(gas.height));
  };
  const auto rows = [&](uint32_t first, uint32_t step) {
    for (uint32_t y = first; y < height; y += step)
      for (uint32_t x = 0; x < width; ++x)
        out->at(x, y) = gallery_texel(plan, gas, (float(x) + 0.5f) / float(width), (float(y) + 0.5f) / float(height), texel);
  };
  const uint32_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 3u);
  for (const auto& pass : {std::function<void(uint32_t, uint32_t)>(gas_rows), std::function<void(uint32_t, uint32_t)>(rows)}) {
    std::vector<std::thread> workers;
    for (uint32_t t = 1; t < threads; ++t) workers.emplace_back(pass, t, threads);
    pass(0, threads);
    for (std::thread& w : workers) w.join();
  }
}

}  // namespace texture_tool
