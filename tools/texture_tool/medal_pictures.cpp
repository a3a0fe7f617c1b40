// The results page's medals (seed 1 Bronze to 5 Nova): a struck disc with
// a milled, raised rim, a domed face and the medal's own raised emblem,
// hanging by a ring from a striped ribbon under a clasp, over a soft drop
// shadow. The metal is lit from the upper left off a height field, so the
// rim, the emblem's bevels and the ring catch the light as struck metal
// does; the ribbon is woven cloth in the medal's colours.
#include <algorithm>
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

struct Rgb {
  float r, g, b;
};
Rgb operator*(const Rgb& c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb operator+(const Rgb& a, const Rgb& b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb lerp(const Rgb& a, const Rgb& b, float t) { return a * (1.0f - t) + b * t; }

float sat(float value) { return std::clamp(value, 0.0f, 1.0f); }
float smooth(float e0, float e1, float value) {
  const float t = sat((value - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}

enum class Emblem { kChevron, kTwinChevron, kStar, kStarInRing, kNova };

struct MedalLook {
  Rgb metal;      // the metal's body colour
  Rgb shine;      // its highlight
  Rgb ribbon[3];  // outer bands, centre stripe, pinstripes
  Emblem emblem;
  float glow;  // the emblem's own light (Nova only)
};

const MedalLook kLooks[5] = {
    {{0.62f, 0.36f, 0.16f}, {1.00f, 0.78f, 0.55f}, {{0.45f, 0.16f, 0.08f}, {0.90f, 0.55f, 0.20f}, {0.95f, 0.90f, 0.80f}},
     Emblem::kChevron, 0.0f},
    {{0.66f, 0.68f, 0.72f}, {1.00f, 1.00f, 1.00f}, {{0.10f, 0.22f, 0.55f}, {0.92f, 0.94f, 0.98f}, {0.55f, 0.70f, 0.95f}},
     Emblem::kTwinChevron, 0.0f},
    {{0.86f, 0.62f, 0.14f}, {1.00f, 0.95f, 0.70f}, {{0.60f, 0.06f, 0.10f}, {0.98f, 0.80f, 0.25f}, {0.98f, 0.95f, 0.85f}},
     Emblem::kStar, 0.0f},
    {{0.76f, 0.84f, 0.94f}, {0.95f, 1.00f, 1.00f}, {{0.25f, 0.10f, 0.45f}, {0.85f, 0.88f, 0.95f}, {0.55f, 0.85f, 0.90f}},
     Emblem::kStarInRing, 0.0f},
    {{0.30f, 0.22f, 0.70f}, {0.75f, 0.95f, 1.00f}, {{0.04f, 0.04f, 0.16f}, {0.20f, 0.85f, 1.00f}, {0.95f, 0.55f, 1.00f}},
     Emblem::kNova, 1.0f},
};

// Picture coordinates: x and y in [-1, 1], y down.
constexpr float kDiscY = 0.25f, kDiscR = 0.66f;
constexpr float kRingY = -0.44f, kRingR = 0.075f, kRingThick = 0.024f;
constexpr float kRibbonTop = -0.9f, kRibbonBottom = -0.42f;
constexpr float kClaspTop = -0.98f, kClaspBottom = -0.86f;

float ribbon_half_width(float y_value) { return 0.34f + (y_value - kRibbonTop) / (kRibbonBottom - kRibbonTop) * (0.22f - 0.34f); }

// Signed distance to a regular star of `points` points (outer radius r,
// inner radius r x inner), negative inside.
float star_distance(float x_value, float y_value, int points, float radius, float inner) {
  const float pi = 3.14159265f, sector = pi / float(points);
  float a = std::atan2(x_value, -y_value);  // 0 points up
  a = std::fabs(std::fmod(a + 2.0f * pi + sector, 2.0f * sector) - sector);
  const float r = std::sqrt(x_value * x_value + y_value * y_value);
  const float px = r * std::sin(a), py = r * std::cos(a);
  // The edge from the tip (0, radius) to the notch at angle `sector`.
  const float ix = radius * inner * std::sin(sector), iy = radius * inner * std::cos(sector);
  const float ex = ix, ey = iy - radius, qx = px, qy = py - radius;
  const float t = std::clamp((qx * ex + qy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
  const float dx = qx - ex * t, dy = qy - ey * t, d = std::sqrt(dx * dx + dy * dy);
  return (ex * qy - ey * qx) < 0.0f ? -d : d;
}

// A chevron (an upward arrow head of the ship's lanes) centred at y0.
float chevron_distance(float x_value, float y_value, float y0) {
  const float x = std::fabs(x_value), y = y_value - y0;
  // A band of width w along the line from (0, -h) to (s, h - 0.08).
  const float h = 0.12f, s = 0.30f, w = 0.07f;
  const float ex = s, ey = 2.0f * h - 0.08f, qx = x, qy = y + h;
  const float t = std::clamp((qx * ex + qy * ey) / (ex * ex + ey * ey), 0.0f, 1.0f);
  const float dx = qx - ex * t, dy = qy - ey * t;
  return std::sqrt(dx * dx + dy * dy) - w;
}

// The emblem's distance (negative inside), in units of the disc's radius
// from its centre (the face inside the bead reaches 0.76).
float emblem_distance(Emblem emblem, float x_value, float y_value) {
  switch (emblem) {
    case Emblem::kChevron: return chevron_distance(x_value, y_value, 0.02f);
    case Emblem::kTwinChevron:
      return std::min(chevron_distance(x_value, y_value, -0.10f), chevron_distance(x_value, y_value, 0.14f));
    case Emblem::kStar: return star_distance(x_value, y_value, 5, 0.36f, 0.45f);
    case Emblem::kStarInRing: {
      const float ring = std::fabs(std::sqrt(x_value * x_value + y_value * y_value) - 0.36f) - 0.025f;
      return std::min(star_distance(x_value, y_value, 6, 0.29f, 0.5f), ring);
    }
    case Emblem::kNova:
    default: {
      const float burst = star_distance(x_value, y_value, 8, 0.38f, 0.32f);
      const float core = std::sqrt(x_value * x_value + y_value * y_value) - 0.11f;
      return std::min(burst, core);
    }
  }
}

// The metal's height at a point, and whether the point is metal at all.
float metal_height(const MedalLook& look, float x_value, float y_value, bool* metal) {
  const float dx = x_value, dy = y_value - kDiscY, r = std::sqrt(dx * dx + dy * dy);
  const float angle = std::atan2(dy, dx);
  // The milled edge: 60 shallow notches round the rim.
  const float edge = kDiscR * (1.0f - 0.012f * (0.5f + 0.5f * std::cos(angle * 60.0f)));
  *metal = false;
  if (r < edge) {
    *metal = true;
    const float rn = r / kDiscR;
    // A rounded raised rim, a step down to a gently domed face.
    const float rim = 0.10f * std::sqrt(std::max(0.0f, 1.0f - std::pow((rn - 0.9f) / 0.1f, 2.0f)));
    const float face = 0.04f * (1.0f - rn * rn);
    float h = rn > 0.8f ? std::max(rim, face) : face;
    // A thin bead inside the rim.
    h += 0.02f * std::exp(-std::pow((rn - 0.76f) / 0.012f, 2.0f));
    // The emblem, struck up with a bevel and ridged toward its middle so
    // that its facets catch the light differently.
    const float e = emblem_distance(look.emblem, dx / kDiscR, dy / kDiscR);
    h += 0.05f * smooth(0.02f, -0.02f, e) + 0.05f * sat(-e / 0.12f);
    return h;
  }
  // The ring that hangs the disc: a torus seen face on.
  const float rx = x_value, ry = y_value - kRingY, rr = std::sqrt(rx * rx + ry * ry);
  const float tube = std::fabs(rr - kRingR);
  if (tube < kRingThick) {
    *metal = true;
    return 0.05f * std::sqrt(1.0f - (tube / kRingThick) * (tube / kRingThick));
  }
  // The clasp bar over the ribbon's top, rounded top to bottom.
  if (y_value > kClaspTop && y_value < kClaspBottom && std::fabs(x_value) < 0.4f) {
    *metal = true;
    const float v = (y_value - kClaspTop) / (kClaspBottom - kClaspTop) * 2.0f - 1.0f;
    const float end = smooth(0.4f, 0.36f, std::fabs(x_value));
    return 0.06f * std::sqrt(std::max(0.0f, 1.0f - v * v)) * end;
  }
  return 0.0f;
}

Rgb shade_metal(const MedalLook& look, float x_value, float y_value, float step) {
  bool m0, m1, m2;
  const float h = metal_height(look, x_value, y_value, &m0);
  const float hx = metal_height(look, x_value + step, y_value, &m1);
  const float hy = metal_height(look, x_value, y_value + step, &m2);
  // Slopes across a notch or an edge stay bounded.
  const float gx = std::clamp((hx - h) / step, -3.0f, 3.0f), gy = std::clamp((hy - h) / step, -3.0f, 3.0f);
  float nx = -gx, ny = -gy, nz = 1.0f;
  const float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
  nx /= nl, ny /= nl, nz /= nl;
  // Light from the upper left and toward the viewer; y is down.
  const float lx = -0.45f, ly = -0.55f, lz = 0.70f;
  const float diffuse = std::max(0.0f, nx * lx + ny * ly + nz * lz);
  const float hxv = lx, hyv = ly, hzv = lz + 1.0f, hl = std::sqrt(hxv * hxv + hyv * hyv + hzv * hzv);
  const float glint = std::pow(std::max(0.0f, (nx * hxv + ny * hyv + nz * hzv) / hl), 36.0f);
  // What the metal reflects: a bright sky above, a dark floor below.
  const float sky = 0.5f - 0.5f * ny;
  Rgb c = look.metal * (0.30f + 0.55f * diffuse + 0.35f * sky) + look.shine * (0.85f * glint);
  // Fine concentric turning marks on the face.
  const float r = std::sqrt(x_value * x_value + (y_value - kDiscY) * (y_value - kDiscY));
  c = c * (0.96f + 0.04f * std::sin(r * 420.0f));
  if (look.glow > 0.0f && r < kDiscR * 0.74f) {
    // Nova: the emblem burns with its own cyan-white light.
    const float e = emblem_distance(look.emblem, x_value / kDiscR, (y_value - kDiscY) / kDiscR);
    const float inside = smooth(0.02f, -0.04f, e), halo = std::exp(-std::max(e, 0.0f) * 18.0f) * 0.5f;
    c = lerp(c, Rgb{0.75f, 0.98f, 1.0f}, look.glow * inside * 0.7f) + Rgb{0.25f, 0.65f, 1.0f} * (look.glow * halo * 0.6f);
  }
  return c;
}

// The ribbon's cloth: stripes across its width, a fold down its middle,
// a fine weave, and a V cut where it meets the ring.
bool ribbon_colour(const MedalLook& look, float x_value, float y_value, Rgb* out) {
  if (y_value < kRibbonTop - 0.06f || y_value > kRibbonBottom + 0.06f) return false;
  const float half = ribbon_half_width(std::clamp(y_value, kRibbonTop, kRibbonBottom));
  const float u = x_value / half;  // -1 .. 1 across
  if (std::fabs(u) > 1.0f) return false;
  // The V cut: the tails' points at the sides, the notch at the middle.
  if (y_value > kRibbonBottom - 0.06f + 0.12f * std::fabs(u) - 0.06f) return false;
  const float au = std::fabs(u);
  Rgb c = look.ribbon[0];
  if (au < 0.28f) c = look.ribbon[1];
  if (std::fabs(au - 0.55f) < 0.06f) c = look.ribbon[2];
  const float fold = 0.78f + 0.22f * std::cos(u * 1.5707963f);
  const float weave = 0.93f + 0.07f * std::sin(y_value * 700.0f) * std::sin(x_value * 700.0f);
  const float hem = smooth(1.0f, 0.9f, au);
  // Shade toward the ring, where the cloth turns under the disc.
  const float depth = 0.8f + 0.2f * smooth(kRibbonBottom, kRibbonTop, y_value);
  *out = c * (fold * weave * depth * (0.7f + 0.3f * hem));
  return true;
}

}  // namespace

bool is_medal_family(const std::string& family) { return family == "medal"; }

Rgba medal_texel(float u_coord, float value, uint32_t seed) {
  const MedalLook& look = kLooks[(seed + 4) % 5];
  const float x = u_coord * 2.0f - 1.0f, y = value * 2.0f - 1.0f;
  bool metal;
  metal_height(look, x, y, &metal);
  if (metal) {
    const Rgb c = shade_metal(look, x, y, 0.004f);
    return {sat(c.r), sat(c.g), sat(c.b), 1.0f};
  }
  Rgb cloth;
  if (ribbon_colour(look, x, y, &cloth)) return {sat(cloth.r), sat(cloth.g), sat(cloth.b), 1.0f};
  // A soft shadow of the disc and ribbon, down and to the right.
  const float sx = x - 0.035f, sy = y - 0.05f;
  const float disc = std::sqrt(sx * sx + (sy - kDiscY) * (sy - kDiscY)) - kDiscR;
  const float band = std::max(std::fabs(sx) - ribbon_half_width(std::clamp(sy, kRibbonTop, kRibbonBottom)),
                              std::max(kClaspTop - sy, sy - kRibbonBottom));
  const float d = std::min(disc, band);
  return {0.0f, 0.0f, 0.0f, 0.45f * smooth(0.07f, -0.01f, d)};
}

}  // namespace texture_tool
