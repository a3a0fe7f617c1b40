// The loading slideshow's two full-screen pictures. They are composed from
// the sky and planet families (a nebula backdrop, stars, a lit planet with
// its ring or a spiral galaxy) and, unlike the other textures, kept as PNG files under
// "/rfr/previews" in the boot chunk, so that the viewer can stream them
// while the start-up package is still loading.
#include <algorithm>
#include <cmath>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

constexpr float kViewerPi = 3.14159265f;

float view_clamp(float value) { return std::clamp(value, 0.0f, 1.0f); }
float view_smooth(float first, float second, float value) {
  const float t = view_clamp((value - first) / (second - first));
  return t * t * (3.0f - 2.0f * t);
}
Rgba view_mix(const Rgba& first, const Rgba& second, float amount) {
  amount = view_clamp(amount);
  return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount,
          first.b + (second.b - first.b) * amount, 1.0f};
}
Rgba view_add(const Rgba& first, const Rgba& second, float factor) {
  return {first.r + second.r * factor, first.g + second.g * factor, first.b + second.b * factor, 1.0f};
}
// The texel over a black sky: its colour weighted by its alpha.
Rgba over_black(const Rgba& texel) { return {texel.r * texel.a, texel.g * texel.a, texel.b * texel.a, 1.0f}; }

// A lit sphere of the planet family at (cx, cy) with radius r, in picture
// units (x across a 16:9 picture, y down); the light comes from the upper
// left and a thin rim of atmosphere glows on the lit side.
Rgba planet_disc(Rgba colour, float x_value, float y_value, float cx, float cy, float radius, const char* family,
                 uint32_t seed, const Rgba& glow) {
  const float dx = (x_value - cx) / radius, dy = (y_value - cy) / radius, d2 = dx * dx + dy * dy;
  const float d = std::sqrt(d2);
  if (d < 1.0f) {
    const float z = std::sqrt(1.0f - d2);
    const float lon = std::atan2(dx, z) / (2.0f * kViewerPi) + 0.5f, lat = std::asin(std::clamp(dy, -1.0f, 1.0f)) / kViewerPi + 0.5f;
    const Rgba surface = planet_texel(family, lon * 0.5f + 0.1f * float(seed % 5), lat, seed);
    const float light = view_clamp(-0.55f * dx - 0.45f * dy + 0.7f * z);
    const Rgba lit{surface.r * (0.08f + 0.92f * light), surface.g * (0.08f + 0.92f * light),
                   surface.b * (0.08f + 0.92f * light), 1.0f};
    colour = view_mix(colour, lit, view_smooth(1.0f, 0.985f, d));
  }
  // The atmosphere: brightest just outside the lit limb.
  const float limb = std::exp(-std::fabs(d - 1.0f) * 28.0f) * view_clamp(0.3f - 0.6f * dx - 0.5f * dy);
  return view_add(colour, glow, limb);
}

// A ring round the planet, tilted: the ring strip's texel by the distance
// from the centre, hidden behind the planet's upper half.
Rgba planet_ring_band(Rgba colour, float x_value, float y_value, float cx, float cy, float radius, uint32_t seed) {
  const float dx = (x_value - cx) / radius, dy = (y_value - cy) / radius;
  const float tilt = 0.28f;
  const float ry = (dy + dx * 0.18f) / tilt;
  const float rr = std::sqrt(dx * dx + ry * ry);
  if (rr < 1.35f || rr > 2.3f) return colour;
  const bool behind = ry < 0.0f && dx * dx + dy * dy < 1.0f;
  if (behind) return colour;
  const Rgba band = planet_texel("planet_ring", (rr - 1.35f) / 0.95f, 0.5f, seed);
  const float shade = ry > 0.0f && std::fabs(dx) < 1.0f ? 0.55f : 1.0f;  // the planet's shadow on the near ring
  return view_mix(colour, {band.r * shade, band.g * shade, band.b * shade, 1.0f}, band.a);
}

// The first loading picture: a wide violet nebula over a field of stars, a
// banded gas giant with its ring rising from the lower left.
Rgba loading_scene(float u_coord, float value, uint32_t seed) {
  const float aspect = 16.0f / 9.0f;
  const float x = u_coord * aspect, y = value;
  Rgba c = view_mix({0.01f, 0.01f, 0.04f, 1}, {0.05f, 0.02f, 0.10f, 1}, value);
  c = view_add(c, over_black(sky_texel("nebula_wide", u_coord * 0.9f + 0.05f, value * 0.8f + 0.05f, 0, seed + 11)), 1.0f);
  c = view_add(c, over_black(sky_texel("star_band", u_coord, value, 0, seed + 3)), 0.6f);
  c = planet_ring_band(c, x, y, 0.55f * aspect, 0.95f, 0.42f, seed);
  c = planet_disc(c, x, y, 0.55f * aspect, 0.95f, 0.42f, "planet_gas", seed + 2, {0.9f, 0.6f, 1.0f, 1});
  Rgba front = planet_ring_band(c, x, y, 0.55f * aspect, 0.95f, 0.42f, seed);
  // The ring passes in front of the planet's lower half.
  const float dx = x - 0.55f * aspect, dy = y - 0.95f;
  if (dy + dx * 0.18f > 0.0f) c = front;
  // A small moon catches the light high on the right.
  return planet_disc(c, x, y, 0.82f * aspect, 0.22f, 0.05f, "planet_rock", seed + 5, {0.8f, 0.9f, 1.0f, 1});
}

// The second loading picture, drawn over the first with additive blending:
// black but for a bright spiral galaxy and a scatter of hot stars, so that it
// lights the scene below instead of covering it.
Rgba loading_glow(float u_coord, float value, uint32_t seed) {
  const float aspect = 16.0f / 9.0f;
  const float gx = (u_coord - 0.62f) * aspect, gy = value - 0.4f;
  const float gu = view_clamp(gx * 0.9f + 0.5f), gv = view_clamp(gy * 1.6f + 0.5f);
  Rgba c{0, 0, 0, 1};
  if (std::fabs(gx) < 0.56f && std::fabs(gy) < 0.32f) c = over_black(sky_texel("galaxy", gu, gv, 0, seed + 7));
  c = view_add(c, over_black(sky_texel("cluster", u_coord, value, 0, seed + 9)), 0.5f);
  const float core = std::exp(-(gx * gx + gy * gy) * 60.0f);
  return view_add(c, {1.0f, 0.85f, 0.6f, 1}, 0.6f * core);
}

void write_png_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool is_file_picture_family(const std::string& family) {
  return family == "loading_scene" || family == "loading_glow";
}

Rgba file_picture_texel(const std::string& family, float u_coord, float value, uint32_t seed) {
  if (family == "loading_scene") return loading_scene(u_coord, value, seed);
  return loading_glow(u_coord, value, seed);
}

namespace {

std::vector<uint8_t> rgb_bytes(const Image& image) {
  std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x) {
      const Rgba& t = image.at(x, y);
      uint8_t* p = &rgb[(size_t(y) * image.width + x) * 3];
      p[0] = uint8_t(std::lround(view_clamp(t.r) * 255.0f));
      p[1] = uint8_t(std::lround(view_clamp(t.g) * 255.0f));
      p[2] = uint8_t(std::lround(view_clamp(t.b) * 255.0f));
    }
  return rgb;
}

}  // namespace

bool encode_png(const Image& image, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> rgb = rgb_bytes(image);
  out->clear();
  return stbi_write_png_to_func(write_png_bytes, out, int(image.width), int(image.height), 3, rgb.data(),
                                int(image.width) * 3) != 0;
}

bool encode_jpeg(const Image& image, int quality, std::vector<uint8_t>* out) {
  const std::vector<uint8_t> rgb = rgb_bytes(image);
  out->clear();
  return stbi_write_jpg_to_func(write_png_bytes, out, int(image.width), int(image.height), 3, rgb.data(), quality) != 0;
}

}  // namespace texture_tool
