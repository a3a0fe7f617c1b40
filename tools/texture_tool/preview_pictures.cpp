// The song-select previews: one 16:9 scene per song, each a sky of its own
// colours over a horizon, with the song's own feature (planet, rings, sun,
// aurora, comet ...) and the lanes running toward the horizon.
#include <algorithm>
#include <cmath>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

constexpr float kPreviewAspect = 16.0f / 9.0f;

struct PreviewLook {
  Rgba top, horizon, ground, feature, lanes;
  int kind;  // the song's feature
};

// Ten looks, chosen by the seed's last digit.
const PreviewLook kPreviewLooks[10] = {
    {{0.05f, 0.02f, 0.20f, 1}, {0.95f, 0.35f, 0.55f, 1}, {0.10f, 0.02f, 0.12f, 1}, {1.0f, 0.85f, 0.4f, 1}, {0.3f, 0.9f, 1.0f, 1}, 0},
    {{0.01f, 0.10f, 0.22f, 1}, {0.30f, 0.80f, 0.90f, 1}, {0.02f, 0.12f, 0.18f, 1}, {0.85f, 0.95f, 1.0f, 1}, {1.0f, 0.6f, 0.2f, 1}, 1},
    {{0.08f, 0.08f, 0.10f, 1}, {0.60f, 0.70f, 0.75f, 1}, {0.05f, 0.06f, 0.08f, 1}, {0.9f, 0.3f, 0.2f, 1}, {0.4f, 1.0f, 0.5f, 1}, 2},
    {{0.10f, 0.03f, 0.02f, 1}, {1.00f, 0.55f, 0.20f, 1}, {0.20f, 0.07f, 0.03f, 1}, {1.0f, 0.75f, 0.3f, 1}, {0.2f, 0.8f, 1.0f, 1}, 3},
    {{0.02f, 0.01f, 0.08f, 1}, {0.80f, 0.25f, 0.10f, 1}, {0.08f, 0.02f, 0.02f, 1}, {1.0f, 0.9f, 0.5f, 1}, {1.0f, 0.3f, 0.8f, 1}, 4},
    {{0.01f, 0.06f, 0.05f, 1}, {0.20f, 0.60f, 0.45f, 1}, {0.01f, 0.08f, 0.06f, 1}, {0.6f, 1.0f, 0.8f, 1}, {0.9f, 0.9f, 0.3f, 1}, 5},
    {{0.12f, 0.10f, 0.25f, 1}, {0.95f, 0.80f, 0.90f, 1}, {0.15f, 0.12f, 0.25f, 1}, {1.0f, 1.0f, 1.0f, 1}, {0.5f, 0.4f, 1.0f, 1}, 6},
    {{0.00f, 0.02f, 0.10f, 1}, {0.30f, 0.40f, 0.90f, 1}, {0.02f, 0.03f, 0.10f, 1}, {0.8f, 0.9f, 1.0f, 1}, {1.0f, 0.85f, 0.3f, 1}, 7},
    {{0.15f, 0.00f, 0.05f, 1}, {1.00f, 0.20f, 0.25f, 1}, {0.20f, 0.02f, 0.05f, 1}, {1.0f, 0.6f, 0.1f, 1}, {0.2f, 1.0f, 0.9f, 1}, 8},
    {{0.02f, 0.02f, 0.04f, 1}, {0.90f, 0.75f, 0.40f, 1}, {0.06f, 0.05f, 0.04f, 1}, {1.0f, 0.95f, 0.8f, 1}, {0.4f, 0.8f, 1.0f, 1}, 9},
};

Rgba mix(const Rgba& first, const Rgba& second, float amount) {
  amount = std::clamp(amount, 0.0f, 1.0f);
  return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount, first.b + (second.b - first.b) * amount, 1.0f};
}
Rgba add(const Rgba& first, const Rgba& second, float factor) { return {first.r + second.r * factor, first.g + second.g * factor, first.b + second.b * factor, 1.0f}; }
float smooth(float e0, float e1, float x_value) {
  const float t = std::clamp((x_value - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// The song's feature in the sky; x in 16:9 units from the centre, y up.
Rgba feature(const PreviewLook& look, Rgba colour, float x_value, float y_value, uint32_t seed) {
  const float fx = 0.45f * (float(hash32(seed) % 100) / 100.0f - 0.5f) * kPreviewAspect;
  const float dx = x_value - fx, dy = y_value - 0.22f, r = std::sqrt(dx * dx + dy * dy);
  switch (look.kind) {
    case 0: case 3: case 9: {  // a low sun with a halo
      colour = add(colour, look.feature, 0.6f * std::exp(-r * 6.0f));
      return mix(colour, look.feature, smooth(0.12f, 0.11f, r));
    }
    case 1: case 7: {  // a ringed planet
      const float ring = std::fabs(dy * 4.0f + dx * 0.6f);
      const float band = smooth(0.03f, 0.0f, std::fabs(std::sqrt(dx * dx + ring * ring * 0.02f) - 0.24f)) *
                         (ring < 0.06f ? 1.0f : 0.0f);
      colour = mix(colour, mix(look.feature, look.horizon, 0.5f + 0.5f * std::sin(dy * 60.0f)), smooth(0.15f, 0.145f, r));
      return add(colour, look.feature, 0.7f * band);
    }
    case 2: case 8: {  // a comet with its tail
      const float along = dx * 0.8f + dy * 0.6f, across = -dx * 0.6f + dy * 0.8f;
      const float tail = along < 0.0f ? std::exp(-across * across * 400.0f / (1.0f - along * 2.0f)) * std::exp(along * 2.0f) : 0.0f;
      return add(add(colour, look.feature, tail), {1, 1, 1, 1}, std::exp(-r * r * 3000.0f));
    }
    case 4: case 6: {  // a crescent moon
      const float dx2 = dx - 0.05f, dy2 = dy - 0.03f;
      const float lit = smooth(0.1f, 0.095f, r) * smooth(0.095f, 0.1f, std::sqrt(dx2 * dx2 + dy2 * dy2));
      return add(colour, look.feature, lit + 0.15f * std::exp(-r * 8.0f));
    }
    default: {  // aurora curtains
      const float wave = 0.25f + 0.05f * std::sin(x_value * 6.0f + float(seed % 7)) + 0.03f * std::sin(x_value * 17.0f);
      const float curtain = std::exp(-std::pow((y_value - wave) * 9.0f, 2.0f)) * (0.6f + 0.4f * std::sin(x_value * 40.0f));
      return add(colour, look.feature, 0.8f * std::max(curtain, 0.0f));
    }
  }
}

}  // namespace

bool is_preview_family(const std::string& family) {
  return family == "song_preview" || family == "mode_picture" || family == "pad_picture" ||
         family == "guitar_picture" || family == "paper_grain" || family == "texel_cell";
}

namespace {

// A rounded box's signed distance: negative inside.
float box_distance(float x_value, float y_value, float half_x, float half_y, float radius) {
  const float qx = std::fabs(x_value) - half_x + radius, qy = std::fabs(y_value) - half_y + radius;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - radius;
}
float circle_distance(float x_value, float y_value, float cx, float cy, float radius) {
  return std::sqrt((x_value - cx) * (x_value - cx) + (y_value - cy) * (y_value - cy)) - radius;
}
// A light outline of a shape on the dark picture: the body filled a little,
// the edge drawn bright.
Rgba outline(Rgba colour, float distance, const Rgba& ink, float fill) {
  colour = add(colour, ink, fill * smooth(0.004f, -0.004f, distance));
  return add(colour, ink, smooth(0.012f, 0.0f, std::fabs(distance)));
}

// The pad: a body with two grips, a d-pad at the left, four face buttons at
// the right, two sticks and the shoulder buttons. x from -0.5 to 0.5 across
// the picture, y down from -0.5 to 0.5, matching the labels' places.
Rgba pad_texel(float x_value, float y_value) {
  const Rgba ink{0.55f, 0.85f, 1.0f, 1.0f};
  Rgba c{0.02f, 0.03f, 0.05f, 0.0f};
  const float body = std::min({box_distance(x_value, y_value + 0.05f, 0.36f, 0.2f, 0.12f),
                               circle_distance(x_value, y_value, -0.28f, 0.22f, 0.14f),
                               circle_distance(x_value, y_value, 0.28f, 0.22f, 0.14f)});
  c = outline(c, body, ink, 0.12f);
  // Shoulder buttons along the top edge.
  c = outline(c, box_distance(x_value + 0.26f, y_value + 0.33f, 0.08f, 0.025f, 0.02f), ink, 0.3f);
  c = outline(c, box_distance(x_value - 0.26f, y_value + 0.33f, 0.08f, 0.025f, 0.02f), ink, 0.3f);
  // The d-pad.
  c = outline(c, std::min(box_distance(x_value + 0.24f, y_value + 0.06f, 0.06f, 0.018f, 0.005f),
                          box_distance(x_value + 0.24f, y_value + 0.06f, 0.018f, 0.06f, 0.005f)),
              ink, 0.4f);
  // Face buttons in a diamond.
  const float fx[4] = {0.24f, 0.30f, 0.18f, 0.24f}, fy[4] = {-0.12f, -0.06f, -0.06f, 0.0f};
  for (int i = 0; i < 4; ++i) c = outline(c, circle_distance(x_value, y_value, fx[i], fy[i], 0.025f), ink, 0.5f);
  // The sticks.
  c = outline(c, circle_distance(x_value, y_value, -0.1f, 0.08f, 0.05f), ink, 0.3f);
  c = outline(c, circle_distance(x_value, y_value, 0.1f, 0.08f, 0.05f), ink, 0.3f);
  c.a = std::clamp(std::max({c.r, c.g, c.b}) * 1.6f, 0.0f, 1.0f);
  return c;
}

// The guitar: a body at the left, the neck running right with five coloured
// frets near its head, the strum bar on the body.
Rgba guitar_texel(float x_value, float y_value) {
  const Rgba ink{0.55f, 0.85f, 1.0f, 1.0f};
  Rgba c{0.02f, 0.03f, 0.05f, 0.0f};
  const float body = std::min(circle_distance(x_value, y_value, -0.3f, 0.1f, 0.17f),
                              circle_distance(x_value, y_value, -0.2f, -0.05f, 0.12f));
  const float neck = box_distance(x_value - 0.12f, y_value + 0.02f, 0.3f, 0.035f, 0.01f);
  c = outline(c, std::min(body, neck), ink, 0.12f);
  c = outline(c, box_distance(x_value - 0.46f, y_value + 0.02f, 0.04f, 0.06f, 0.015f), ink, 0.3f);  // the head
  const Rgba frets[5] = {{0.2f, 0.9f, 0.3f, 1}, {1.0f, 0.2f, 0.2f, 1}, {1.0f, 0.9f, 0.2f, 1}, {0.2f, 0.5f, 1.0f, 1},
                         {1.0f, 0.55f, 0.1f, 1}};
  for (int i = 0; i < 5; ++i)
    c = outline(c, box_distance(x_value - (0.18f + 0.05f * float(i)), y_value + 0.02f, 0.018f, 0.028f, 0.006f), frets[i],
                0.7f);
  c = outline(c, box_distance(x_value + 0.3f, y_value - 0.1f, 0.07f, 0.02f, 0.01f), ink, 0.4f);  // the strum bar
  c = outline(c, circle_distance(x_value, y_value, -0.38f, 0.2f, 0.02f), ink, 0.4f);              // the whammy knob
  c.a = std::clamp(std::max({c.r, c.g, c.b}) * 1.6f, 0.0f, 1.0f);
  return c;
}

// A visual option's picture: the song preview look of its seed with a
// glowing emblem of the option; seed 9 is the locked one, dark with a lock.
Rgba mode_texel(float u_coord, float value, uint32_t seed) {
  if (seed % 10 == 9) {
    const float x = (u_coord - 0.5f) * kPreviewAspect, y = value - 0.5f;
    Rgba c = mix({0.03f, 0.03f, 0.05f, 1}, {0.10f, 0.10f, 0.14f, 1}, 0.5f - y);
    const Rgba ink{0.5f, 0.5f, 0.6f, 1};
    c = outline(c, box_distance(x, y - 0.06f, 0.12f, 0.1f, 0.02f), ink, 0.4f);
    const float shackle = std::fabs(circle_distance(x, y + 0.06f, 0.0f, 0.0f, 0.08f)) - 0.018f;
    if (y < -0.04f) c = outline(c, shackle, ink, 0.6f);
    c.a = 1.0f;
    return c;
  }
  Rgba c = preview_texel(u_coord, value, seed + 3);
  const float x = (u_coord - 0.5f) * kPreviewAspect, y = value - 0.5f;
  const float ring = std::fabs(circle_distance(x, y, 0.0f, 0.0f, 0.18f)) - 0.01f;
  c = add(c, {1, 1, 1, 1}, 0.5f * smooth(0.01f, 0.0f, ring));
  // The option's number as dots around the ring.
  for (uint32_t i = 0; i <= seed % 10; ++i) {
    const float a = 6.2831853f * float(i) / float(seed % 10 + 1);
    c = add(c, {1, 1, 1, 1}, smooth(0.03f, 0.02f, circle_distance(x, y, 0.24f * std::cos(a), 0.24f * std::sin(a), 0.0f)));
  }
  c.a = 1.0f;
  return c;
}

}  // namespace

namespace {

// The picture viewer's paper: fibres along both axes over a fine grain,
// tiling, mid grey on average so that it tears edges both ways.
Rgba paper_texel(float u_coord, float value, uint32_t seed) {
  const float grain = tile_fbm(u_coord * 32.0f, value * 32.0f, 32, 3, seed);
  const float fibres = tile_fbm(u_coord * 64.0f, value * 4.0f, 64, 2, seed + 1) * 0.5f +
                       tile_fbm(u_coord * 4.0f, value * 64.0f, 64, 2, seed + 2) * 0.5f;
  const float g = std::clamp(0.5f + (grain - 0.5f) * 0.9f + (fibres - 0.5f) * 0.6f, 0.0f, 1.0f);
  return {g, g, g, 1.0f};
}

// One texel of an enlarged picture: bright in the middle, a soft dark seam
// along its edges.
Rgba texel_cell_texel(float u_coord, float value) {
  const float dx = std::fabs(u_coord - 0.5f) * 2.0f, dy = std::fabs(value - 0.5f) * 2.0f;
  const float edge = std::max(dx, dy);
  const float g = 1.0f - 0.8f * smooth(0.55f, 1.0f, edge);
  return {g, g, g, 1.0f};
}

}  // namespace

Rgba preview_family_texel(const std::string& family, float u_coord, float value, uint32_t seed) {
  if (family == "paper_grain") return paper_texel(u_coord, value, seed);
  if (family == "texel_cell") return texel_cell_texel(u_coord, value);
  if (family == "pad_picture") return pad_texel(u_coord - 0.5f, value - 0.5f);
  if (family == "guitar_picture") return guitar_texel(u_coord - 0.5f, value - 0.5f);
  if (family == "mode_picture") return mode_texel(u_coord, value, seed);
  return preview_texel(u_coord, value, seed);
}

Rgba preview_texel(float u_coord, float value, uint32_t seed) {
  const PreviewLook& l = kPreviewLooks[seed % 10];
  const float x = (u_coord - 0.5f) * kPreviewAspect, y = 0.5f - value;  // y up, 0 at the middle
  constexpr float kHorizon = -0.08f;
  if (y > kHorizon) {
    Rgba c = mix(l.horizon, l.top, std::pow((y - kHorizon) / (0.5f - kHorizon), 0.6f));
    // Stars, denser toward the top.
    const uint32_t cell = hash32(uint32_t(u_coord * 320.0f) * 7919u + uint32_t(value * 180.0f) * 104729u + seed);
    if (cell % 97 == 0) c = add(c, {1, 1, 1, 1}, 0.8f * smooth(kHorizon, 0.5f, y));
    c = feature(l, c, x, y, seed);
    // Far hills on the horizon.
    const float hill = kHorizon + 0.04f + 0.025f * std::sin(x * 5.0f + float(seed)) + 0.012f * std::sin(x * 13.0f);
    if (y < hill) c = mix(c, l.ground, 0.85f);
    return c;
  }
  // The ground: the lanes run to a vanishing point on the horizon.
  const float depth = (kHorizon - y) / (0.5f + kHorizon);
  Rgba c = mix(mix(l.horizon, l.ground, 0.7f), l.ground, depth * 2.0f);
  const float spread = x / std::max(depth, 1e-3f);
  const float lane = std::fabs(spread * 1.2f - std::round(spread * 1.2f));
  if (std::fabs(spread) < 2.6f) c = add(c, l.lanes, smooth(0.06f, 0.0f, lane) * (0.4f + 0.6f * depth));
  const float row = std::fmod(1.0f / std::max(depth, 0.02f), 0.5f);
  if (std::fabs(spread) < 2.5f) c = add(c, l.lanes, 0.25f * smooth(0.05f, 0.0f, std::fabs(row - 0.25f)) * depth);
  return c;
}

}  // namespace texture_tool
