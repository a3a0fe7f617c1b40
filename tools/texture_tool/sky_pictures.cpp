// The night sky's pictures: the panels projected onto the sky sphere
// (nebulae, a star band, aurora curtains, a city's glow on the horizon,
// clusters, galaxies, planets, a comet, a moon), the background cube (a
// gradient from a glowing horizon to a dark zenith, faint stars) and the
// tileable wisps that scroll over animated panels (and, their shape in
// colour on a faint sky, for materials that reflect them). Panels fade to clear at
// their borders so that neighbouring panels blend into the background.
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

// Gives the colour and alpha of a single point of a named sky picture. sky_texel picks the drawing
// function from the family name and hands it the point's two coordinates, running 0 to 1, with the
// seed. The drawing functions keep nothing between calls, so points can be asked for in any order.
// The flat panels build their form from noise, stars and falloff curves and multiply alpha by
// border; the scrolling wisps leave border out so that they can tile, and the cube faces are
// opaque.
constexpr float kPi = 3.14159265f;

float clamp01(float value) { return value < 0.0f ? 0.0f : value > 1.0f ? 1.0f : value; }
// The bounds may be given in falling order: both differences then change sign and the ramp runs
// from 1 down to 0. moon's smoothstep(0.8, 0.78, r) is 0 from r = 0.8 outward, 1 within 0.78 and
// 0.5 at 0.79. Equal bounds would divide by zero.
float smoothstep(float first, float second, float value) {
  const float t = clamp01((value - first) / (second - first));
  return t * t * (3.0f - 2.0f * t);
}
Rgba mix(Rgba first, Rgba second, float amount) {
  return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount, first.b + (second.b - first.b) * amount, first.a + (second.a - first.a) * amount};
}
// Clear towards the picture's border.
float border(float u_coord, float value, float width) {
  // Four ramps multiplied, so corners fade faster than sides: with width 0.15, u_coord 0.075 alone
  // gives 0.5, and both coordinates at 0.075 give 0.25.
  return smoothstep(0.0f, width, u_coord) * smoothstep(0.0f, width, 1.0f - u_coord) * smoothstep(0.0f, width, value) *
         smoothstep(0.0f, width, 1.0f - value);
}
// Sparse stars: a bright texel in some cells of a grid.
float stars(float u_coord, float value, float cells, float density, uint32_t seed) {
  const float x = u_coord * cells, y = value * cells;
  const int32_t cx = int32_t(std::floor(x)), cy = int32_t(std::floor(y));
  // One hash per cell describes its star, so all texels of the cell agree on it: the low 16 bits
  // are held against density, the upper two bytes place it.
  const uint32_t h = hash32(uint32_t(cx) * 73856093u ^ uint32_t(cy) * 19349663u ^ seed);
  if (float(h & 0xFFFF) / 65536.0f > density) return 0.0f;
  // The star stays between 0.2 and 0.8 of its cell because a texel looks only at its own cell. At
  // a distance of 0.2 the falloff is exp(-1.6), about 0.2, which limits how visibly a star is cut
  // at the cell's edge.
  const float px = float((h >> 16) & 0xFF) / 255.0f * 0.6f + 0.2f, py = float(h >> 24) / 255.0f * 0.6f + 0.2f;
  const float dx = x - float(cx) - px, dy = y - float(cy) - py;
  const float d2 = (dx * dx + dy * dy) * 40.0f;
  return std::exp(-d2) * (0.5f + 0.5f * float((h >> 8) & 0xFF) / 255.0f);
}
Rgba palette(uint32_t seed, float time) {
  // Deep blue through violet and magenta to a pale teal, rotated by the seed.
  static const Rgba kColours[5] = {{0.05f, 0.08f, 0.30f, 1}, {0.30f, 0.10f, 0.55f, 1}, {0.75f, 0.20f, 0.60f, 1},
                                   {0.35f, 0.70f, 0.85f, 1}, {0.90f, 0.85f, 1.00f, 1}};
  // 3.999 rather than 4 keeps i at 3 or below, so kColours[i + 1] stays inside the table even at
  // 1. A time of 0.5 gives s = 1.9995: i is 1 and the mix lies almost wholly on the third colour.
  const float s = clamp01(time) * 3.999f;
  const uint32_t i = uint32_t(s);
  Rgba c = mix(kColours[i], kColours[i + 1], s - float(i));
  if (seed & 1u) std::swap(c.r, c.b);
  return c;
}

Rgba nebula(float u_coord, float value, uint32_t seed, float stretch) {
  const float x = (u_coord - 0.5f) * 2.0f, y = (value - 0.5f) * 2.0f * stretch;
  const float warp = tile_fbm(u_coord * 4.0f, value * 4.0f, 64, 4, seed + 7);
  // The noise bends the outline: at warp 0.5 the shape is full within 0.235 of the centre and gone
  // at about 1.41.
  const float shape = clamp01(1.2f - std::sqrt(x * x + y * y) * (0.5f + 0.7f * warp));
  const float cloud = tile_fbm(u_coord * 6.0f + warp * 2.0f, value * 6.0f, 64, 5, seed);
  const float density = clamp01(shape * (cloud * 1.8f - 0.3f));
  Rgba c = palette(seed, density * 1.2f);
  c.a = density * border(u_coord, value, 0.15f);
  const float s = stars(u_coord, value, 24.0f, 0.25f, seed);
  // Stars add to alpha too, or they would vanish in the cloud's holes. Their narrower border, 0.1
  // against 0.15, lets them last closer to the edge.
  return {clamp01(c.r + s), clamp01(c.g + s), clamp01(c.b + s), clamp01(c.a + s * border(u_coord, value, 0.1f))};
}

Rgba star_band(float u_coord, float value, uint32_t seed) {
  const float centre = 0.5f + 0.12f * std::sin(u_coord * 2.0f * kPi + float(seed & 7));
  const float band = std::exp(-std::pow((value - centre) / 0.18f, 2.0f));
  const float dust = tile_fbm(u_coord * 8.0f, value * 8.0f, 64, 5, seed);
  const float lane = smoothstep(0.45f, 0.6f, tile_fbm(u_coord * 5.0f, value * 5.0f, 64, 4, seed + 3));
  // Dust lanes are weighed by band a second time, so they cut deepest along the middle: with lane
  // at 1, a band of 1 loses 70 percent of the glow, a band of 0.5 only 35.
  const float glow = band * (0.4f + 0.6f * dust) * (1.0f - 0.7f * lane * band);
  const float s = stars(u_coord, value, 40.0f, 0.2f + 0.6f * band, seed);
  const Rgba c = mix({0.25f, 0.30f, 0.55f, 1}, {0.95f, 0.90f, 0.80f, 1}, clamp01(glow));
  return {clamp01(c.r * glow + s), clamp01(c.g * glow + s), clamp01(c.b * glow + s),
          clamp01((glow + s) * border(u_coord, value, 0.12f))};
}

Rgba aurora(float u_coord, float v_down, uint32_t seed) {
  const float v = 1.0f - v_down;  // curtains hang from a sharp lower edge and fade upwards
  const float wave = 0.35f + 0.1f * std::sin(u_coord * 3.0f * kPi + 0.7f) + 0.08f * tile_fbm(u_coord * 6.0f, 0.5f, 64, 3, seed);
  // Light sets in over the 0.05 below wave, then decays upward; a third of the picture higher it
  // is down to exp(-1), about 0.37.
  const float curtain = smoothstep(wave - 0.05f, wave, v) * std::exp(-(v - wave) * 3.0f);
  const float rays = 0.5f + 0.5f * tile_fbm(u_coord * 24.0f, v * 2.0f, 64, 3, seed + 5);
  const float a = clamp01(curtain * rays * 1.4f);
  const Rgba c = mix({0.20f, 0.95f, 0.55f, 1}, {0.70f, 0.30f, 0.85f, 1}, clamp01((v - wave) * 1.6f));
  return {c.r, c.g, c.b, a * border(u_coord, v, 0.12f)};
}

Rgba city_glow(float u_coord, float value, uint32_t seed) {
  const float horizon = 0.78f;
  // value grows downward, so the glow fades slowly into the sky and fast into the ground: 0.1
  // above the horizon leaves 0.61, 0.1 below it 0.25.
  const float glow = std::exp(-std::fabs(value - horizon) * (value < horizon ? 5.0f : 14.0f));
  const float haze = 0.75f + 0.25f * tile_fbm(u_coord * 8.0f, value * 3.0f, 64, 4, seed);
  Rgba c = mix({0.45f, 0.15f, 0.45f, 1}, {1.00f, 0.60f, 0.25f, 1}, clamp01(glow * 1.2f));
  // A skyline of lit windows below the horizon.
  const float column = std::floor(u_coord * 48.0f);
  const float height = horizon + 0.02f + 0.12f * float(hash32(uint32_t(column) + seed) & 0xFF) / 255.0f;
  float a = clamp01(glow * haze);
  if (value > horizon && value < height) {
    c = {0.05f, 0.04f, 0.08f, 1};
    a = 1.0f;
    const uint32_t w = hash32(uint32_t(u_coord * 192.0f) * 131u + uint32_t(value * 128.0f) * 7919u + seed);
    if ((w & 7u) == 0) c = {1.0f, 0.8f, 0.45f, 1};
  }
  c.a = a * border(u_coord, value, 0.1f);
  return c;
}

Rgba cluster(float u_coord, float value, uint32_t seed) {
  const float x = u_coord - 0.5f, y = value - 0.5f;
  const float core = std::exp(-(x * x + y * y) * 18.0f);
  // Density follows core. At the very centre it is 1 for the coarse grid, which no hash can
  // exceed, so the cell there is sure of a star.
  const float s = stars(u_coord, value, 20.0f, 0.2f + 0.8f * core, seed) + stars(u_coord, value, 36.0f, 0.6f * core, seed + 1);
  const float a = clamp01(core * 0.5f + s);
  return {clamp01(0.7f + 0.3f * s), clamp01(0.8f + 0.2f * s), 1.0f, a * border(u_coord, value, 0.1f)};
}

Rgba galaxy(float u_coord, float value, uint32_t seed, float tilt) {
  const float x = (u_coord - 0.5f) * 2.0f, y = (value - 0.5f) * 2.0f * tilt;
  const float r = std::sqrt(x * x + y * y), angle = std::atan2(y, x);
  // Doubling the angle makes two arms and also hides the jump of atan2, since a step of 2 pi
  // becomes 4 pi inside the cosine. The -6r term winds the arms, and the seed turns them.
  const float arms = 0.5f + 0.5f * std::cos(2.0f * angle - 6.0f * r + float(seed & 3));
  const float dust = tile_fbm(u_coord * 8.0f, value * 8.0f, 64, 4, seed);
  const float light = clamp01(std::exp(-r * 3.0f) * (0.5f + 0.8f * arms * dust) + std::exp(-r * r * 60.0f));
  const Rgba c = mix({0.45f, 0.55f, 1.0f, 1}, {1.0f, 0.92f, 0.75f, 1}, std::exp(-r * 4.0f));
  return {c.r, c.g, c.b, light * border(u_coord, value, 0.08f)};
}

Rgba planet(float u_coord, float value, uint32_t seed, bool rings) {
  const float x = (u_coord - 0.5f) * 2.0f, y = (value - 0.5f) * 2.0f;
  const float r = std::sqrt(x * x + y * y), body = rings ? 0.55f : 0.85f;
  Rgba c{0, 0, 0, 0};
  // The rings are drawn first because the body below overwrites c wherever the two overlap.
  if (rings) {
    const float ry = y * 3.5f + x * 0.6f, rr = std::sqrt(x * x + ry * ry);
    const float ring = smoothstep(0.65f, 0.7f, rr) * (1.0f - smoothstep(0.9f, 0.95f, rr)) *
                       (0.6f + 0.4f * std::sin(rr * 60.0f));
    c = {0.85f, 0.75f, 0.6f, ring * 0.8f};
  }
  if (r < body) {
    const float z = std::sqrt(body * body - r * r) / body;
    // Light comes from the front and upper left: the centre gets 0.15 + 0.85 * 0.6 = 0.66, while
    // the lower right rim goes negative and is clamped to 0.
    const float lit = clamp01(0.15f + 0.85f * (z * 0.6f - x / body * 0.5f - y / body * 0.3f));
    const float bands = tile_fbm(u_coord * 2.0f, value * 12.0f, 64, 4, seed);
    const Rgba surface = mix({0.25f, 0.35f, 0.70f, 1}, {0.70f, 0.80f, 0.95f, 1}, bands);
    c = {surface.r * lit, surface.g * lit, surface.b * lit, smoothstep(body, body - 0.02f, r)};
  }
  const float halo = (r > body) ? std::exp(-(r - body) * 18.0f) * 0.6f : 0.0f;
  return {clamp01(c.r + halo * 0.4f), clamp01(c.g + halo * 0.6f), clamp01(c.b + halo),
          clamp01(c.a + halo) * border(u_coord, value, 0.06f)};
}

Rgba comet(float u_coord, float value, uint32_t seed) {
  const float y = (value - 0.5f) * 2.0f, head = 0.85f;
  const float spread = 0.05f + 0.35f * (head - u_coord);
  // The test on u_coord also guards the division: past the head, spread goes on shrinking and
  // would reach zero near u_coord 0.993.
  const float tail = u_coord < head ? std::exp(-y * y / (spread * spread)) * smoothstep(0.0f, head, u_coord) : 0.0f;
  const float streaks = 0.7f + 0.3f * tile_fbm(u_coord * 3.0f, value * 20.0f, 64, 3, seed);
  const float dx = u_coord - head, nucleus = std::exp(-(dx * dx * 400.0f + y * y * 25.0f));
  const float a = clamp01(tail * streaks * 0.8f + nucleus);
  return {clamp01(0.6f + 0.4f * nucleus), clamp01(0.85f + 0.15f * nucleus), 1.0f, a * border(u_coord, value, 0.05f)};
}

Rgba moon(float u_coord, float value, uint32_t seed) {
  const float x = (u_coord - 0.5f) * 2.0f, y = (value - 0.5f) * 2.0f, r = std::sqrt(x * x + y * y);
  const float craters = tile_fbm(u_coord * 10.0f, value * 10.0f, 64, 5, seed);
  const float shade = clamp01(0.75f + 0.5f * (craters - 0.5f));
  // The halo exists only outside the disc, starting at 0.5 and shrinking to about 0.15 by r = 0.9.
  const float halo = r > 0.8f ? std::exp(-(r - 0.8f) * 12.0f) * 0.5f : 0.0f;
  const float body = smoothstep(0.8f, 0.78f, r);
  return {clamp01(0.92f * shade + halo), clamp01(0.90f * shade + halo), clamp01(0.85f * shade + halo),
          clamp01(body + halo) * border(u_coord, value, 0.06f)};
}

Rgba flare(float u_coord, float value) {
  const float x = (u_coord - 0.5f) * 2.0f, y = (value - 0.5f) * 2.0f, r2 = x * x + y * y;
  const float rays = std::exp(-std::fabs(x) * 40.0f) * std::exp(-std::fabs(y) * 2.5f) +
                     std::exp(-std::fabs(y) * 40.0f) * std::exp(-std::fabs(x) * 2.5f);
  const float a = clamp01(std::exp(-r2 * 30.0f) + std::exp(-r2 * 4.0f) * 0.3f + rays * 0.6f);
  return {0.85f, 0.9f, 1.0f, a * border(u_coord, value, 0.05f)};
}

// The background cube: direction from the face's texel; the glow of the
// horizon (the sphere's equator) up to a dark zenith, with faint stars.
Rgba sky_cube(float u_coord, float value, uint32_t face, uint32_t seed) {
  // Faces follow the usual cube map order +x, -x, +y, -y, +z, -z, and directions must agree where
  // faces meet or the horizon would break there. space_cube has the same table, so change both
  // together.
  const float a = u_coord * 2.0f - 1.0f, b = value * 2.0f - 1.0f;
  float x = 0, y = 0, z = 0;
  switch (face) {
    case 0: x = 1; y = -b; z = -a; break;
    case 1: x = -1; y = -b; z = a; break;
    case 2: x = a; y = 1; z = b; break;
    case 3: x = a; y = -1; z = -b; break;
    case 4: x = a; y = -b; z = 1; break;
    default: x = -a; y = -b; z = -1; break;
  }
  const float up = y / std::sqrt(x * x + y * y + z * z);
  const float height = clamp01(up);
  Rgba c = mix({0.28f, 0.12f, 0.30f, 1}, {0.02f, 0.03f, 0.10f, 1}, std::sqrt(height));
  // Below the horizon the mix starts from the same colour, so there is no seam at up = 0, and it
  // is fully dark from up = -1/3 down.
  if (up < 0.0f) c = mix({0.28f, 0.12f, 0.30f, 1}, {0.03f, 0.02f, 0.05f, 1}, clamp01(-up * 3.0f));
  const float s = up > 0.05f ? stars(u_coord, value, 12.0f, 0.35f, seed + face) * 0.8f : 0.0f;
  return {clamp01(c.r + s), clamp01(c.g + s), clamp01(c.b + s), 1.0f};
}

// The deep-space cube: no horizon, a dark blue-violet all round with a
// faint band of light along the equator and denser stars.
Rgba space_cube(float u_coord, float value, uint32_t face, uint32_t seed) {
  const float a = u_coord * 2.0f - 1.0f, b = value * 2.0f - 1.0f;
  float x = 0, y = 0, z = 0;
  switch (face) {
    case 0: x = 1; y = -b; z = -a; break;
    case 1: x = -1; y = -b; z = a; break;
    case 2: x = a; y = 1; z = b; break;
    case 3: x = a; y = -1; z = -b; break;
    case 4: x = a; y = -b; z = 1; break;
    default: x = -a; y = -b; z = -1; break;
  }
  const float up = y / std::sqrt(x * x + y * y + z * z);
  // Squaring up makes the band symmetric about the equator; at up = 0.2 it has dropped to about
  // 0.49.
  const float band = std::exp(-up * up * 18.0f);
  Rgba c = mix({0.01f, 0.015f, 0.05f, 1}, {0.10f, 0.07f, 0.20f, 1}, band);
  const float s = stars(u_coord, value, 16.0f, 0.45f, seed + face) * 0.9f;
  return {clamp01(c.r + s), clamp01(c.g + s), clamp01(c.b + s), 1.0f};
}

// The overlay that animated panels scroll: soft wisps that tile both ways.
Rgba wisps(float u_coord, float value, uint32_t seed) {
  // The factor 4 on the coordinates and the third argument, 4, belong together: the noise repeats
  // after 4 and so meets itself at opposite edges. Changing one alone would show a seam.
  const float w = tile_fbm(u_coord * 4.0f, value * 4.0f, 4, 5, seed);
  const float a = smoothstep(0.35f, 0.8f, w);
  return {0.8f + 0.2f * w, 0.85f + 0.15f * w, 1.0f, a};
}
// The same wisps as a reflection reads them: colour alone, opaque, the
// wisps bright over a faint blue sky.
Rgba wisps_sheen(float u_coord, float value, uint32_t seed) {
  const Rgba w = wisps(u_coord, value, seed);
  const float k = 0.08f + 0.92f * w.a;
  return {w.r * k, w.g * k, w.b * (0.15f + 0.85f * k), 1.0f};
}

}  // namespace

// A name listed here but without a branch in sky_texel would be drawn as wisps.
bool is_sky_family(const std::string& family) {
  for (const char* name : {"nebula", "nebula_wide", "nebula_tall", "star_band", "aurora", "city_glow", "cluster",
                           "galaxy", "galaxy_edge", "planet", "ringed_planet", "comet", "moon", "flare", "sky_cube",
                           "space_cube", "wisps", "wisps_sheen"})
    if (family == name) return true;
  return is_planet_family(family);
}

bool sky_is_cube(const std::string& family) { return family == "sky_cube" || family == "space_cube"; }

Rgba sky_texel(const std::string& family, float u_coord, float value, uint32_t face, uint32_t seed) {
  if (is_planet_family(family)) return planet_texel(family, u_coord, value, seed);
  if (family == "nebula") return nebula(u_coord, value, seed, 1.0f);
  if (family == "nebula_wide") return nebula(u_coord, value, seed, 2.0f);
  // Swapping the coordinates turns the flattening sideways, so the cloud is squeezed across the
  // width and stands upright.
  if (family == "nebula_tall") return nebula(value, u_coord, seed, 1.6f);
  if (family == "star_band") return star_band(u_coord, value, seed);
  if (family == "aurora") return aurora(u_coord, value, seed);
  if (family == "city_glow") return city_glow(u_coord, value, seed);
  if (family == "cluster") return cluster(u_coord, value, seed);
  if (family == "galaxy") return galaxy(u_coord, value, seed, 1.0f);
  if (family == "galaxy_edge") return galaxy(u_coord, value, seed, 4.0f);
  if (family == "planet") return planet(u_coord, value, seed, false);
  if (family == "ringed_planet") return planet(u_coord, value, seed, true);
  if (family == "comet") return comet(u_coord, value, seed);
  if (family == "moon") return moon(u_coord, value, seed);
  if (family == "flare") return flare(u_coord, value);
  if (family == "sky_cube") return sky_cube(u_coord, value, face, seed);
  if (family == "space_cube") return space_cube(u_coord, value, face, seed);
  if (family == "wisps_sheen") return wisps_sheen(u_coord, value, seed);
  // wisps has no test of its own and is also what an unmatched name gets, so ask is_sky_family
  // first.
  return wisps(u_coord, value, seed);
}

}  // namespace texture_tool
