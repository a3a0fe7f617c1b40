// Drawing a listed texture, its prepared variants, and the block
// compression (stb_dxt) and crunching of its levels.
#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

#include "crn_encoder/crn_writer.h"
#include "render/textures/crn_decode.h"
#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

constexpr int kSamples = 2;  // per axis and texel

uint8_t to_byte(float value) { return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

Image half(const Image& in) {
  Image out;
  out.width = std::max(1u, in.width / 2);
  out.height = std::max(1u, in.height / 2);
  out.faces = in.faces;
  out.texels.resize(size_t(out.width) * out.height * out.faces);
  for (uint32_t f = 0; f < in.faces; ++f)
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x) {
        Rgba sum{0, 0, 0, 0};
        for (uint32_t dy = 0; dy < 2; ++dy)
          for (uint32_t dx = 0; dx < 2; ++dx) {
            const Rgba& t = in.at(std::min(in.width - 1, x * 2 + dx), std::min(in.height - 1, y * 2 + dy), f);
            sum = {sum.r + t.r, sum.g + t.g, sum.b + t.b, sum.a + t.a};
          }
        out.at(x, y, f) = {sum.r / 4, sum.g / 4, sum.b / 4, sum.a / 4};
      }
  return out;
}

void compress_level(const Image& level, uint32_t face, bool opaque, std::vector<uint8_t>* out) {
  const uint32_t bw = (level.width + 3) / 4, bh = (level.height + 3) / 4;
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t texels[64];
      for (uint32_t i = 0; i < 16; ++i) {
        // Levels smaller than a block repeat their edge texels.
        const Rgba& t = level.at(std::min(level.width - 1, bx * 4 + i % 4), std::min(level.height - 1, by * 4 + i / 4), face);
        texels[i * 4 + 0] = to_byte(t.r);
        texels[i * 4 + 1] = to_byte(t.g);
        texels[i * 4 + 2] = to_byte(t.b);
        texels[i * 4 + 3] = opaque ? 255 : to_byte(t.a);
      }
      uint8_t block[16];
      stb_compress_dxt_block(block, texels, opaque ? 0 : 1, STB_DXT_HIGHQUAL);
      out->insert(out->end(), block, block + (opaque ? 8 : 16));
    }
}

void rgb_to_hsv(const Rgba& colour, float* hsv, float* source, float* values) {
  const float mx = std::max({colour.r, colour.g, colour.b}), mn = std::min({colour.r, colour.g, colour.b}), d = mx - mn;
  *values = mx;
  *source = mx > 0.0f ? d / mx : 0.0f;
  if (d <= 0.0f) *hsv = 0.0f;
  else if (mx == colour.r) *hsv = std::fmod((colour.g - colour.b) / d + 6.0f, 6.0f);
  else if (mx == colour.g) *hsv = (colour.b - colour.r) / d + 2.0f;
  else *hsv = (colour.r - colour.g) / d + 4.0f;
}

Rgba hsv_to_rgb(float hsv, float scale, float value, float alpha) {
  const float c = value * scale, x = c * (1.0f - std::fabs(std::fmod(hsv, 2.0f) - 1.0f)), m = value - c;
  float r = 0, g = 0, b = 0;
  switch (int(hsv) % 6) {
    case 0: r = c; g = x; break;
    case 1: r = x; g = c; break;
    case 2: g = c; b = x; break;
    case 3: g = x; b = c; break;
    case 4: r = x; b = c; break;
    default: r = c; b = x; break;
  }
  return {r + m, g + m, b + m, alpha};
}

}  // namespace

bool draw_texture(const TextureEntry& entry, Image* out, std::string* error) {
  const bool sky = is_sky_family(entry.family), material = is_material_family(entry.family);
  const bool preview = is_preview_family(entry.family), file_picture = is_file_picture_family(entry.family);
  if (!sky && !material && !preview && !file_picture && !is_sprite_family(entry.family)) {
    *error = "unknown family \"" + entry.family + "\"";
    return false;
  }
  const uint32_t width = entry.size, height = entry.height ? entry.height : entry.size;
  const uint32_t block = file_picture ? 1 : 4;
  if (entry.height ? (width < 4 || height < 4 || width > 2048 || height > 2048 || width % block || height % block)
                   : (entry.size < 4 || entry.size > 512 || (entry.size & (entry.size - 1)))) {
    *error = "size " + std::to_string(entry.size) + " is not a power of two in 4..512";
    return false;
  }
  out->width = width;
  out->height = height;
  out->faces = (sky && sky_is_cube(entry.family)) || (material && material_is_cube(entry.family)) ? 6 : 1;
  out->texels.assign(size_t(width) * height * out->faces, Rgba{});
  const float step_u = 1.0f / float(width * kSamples), step_v = 1.0f / float(height * kSamples);
  for (uint32_t f = 0; f < out->faces; ++f)
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        Rgba sum{0, 0, 0, 0};
        for (int sy = 0; sy < kSamples; ++sy)
          for (int sx = 0; sx < kSamples; ++sx) {
            const float u = (float(x * kSamples + sx) + 0.5f) * step_u, v = (float(y * kSamples + sy) + 0.5f) * step_v;
            const Rgba t = sky        ? sky_texel(entry.family, u, v, f, entry.seed)
                           : material ? material_texel(entry.family, u, v, f, entry.seed)
                           : preview  ? preview_family_texel(entry.family, u, v, entry.seed)
                           : file_picture ? file_picture_texel(entry.family, u, v, entry.seed)
                                      : sprite_texel(entry.family, u, v, entry.seed);
            sum = {sum.r + t.r, sum.g + t.g, sum.b + t.b, sum.a + t.a};
          }
        const float n = float(kSamples * kSamples);
        out->at(x, y, f) = {sum.r / n, sum.g / n, sum.b / n, sum.a / n};
      }
  return true;
}

Image make_variant(const Image& base, uint16_t degrees, uint8_t luminance) {
  Image out = base;
  for (Rgba& t : out.texels) {
    if (degrees % 360) {
      float h, s, v;
      rgb_to_hsv(t, &h, &s, &v);
      t = hsv_to_rgb(std::fmod(h + float(degrees % 360) / 60.0f, 6.0f), s, v, t.a);
    }
    if (luminance) t.a *= 0.2126f * t.r + 0.7152f * t.g + 0.0722f * t.b;
  }
  return out;
}

Blocks compress(const Image& image, bool opaque) {
  Blocks b{};
  b.format_code = opaque ? kCrnFormatDxt1 : kCrnFormatDxt5;
  b.width = uint16_t(image.width);
  b.height = uint16_t(image.height);
  b.faces = uint8_t(image.faces);
  b.levels = 1;
  for (uint32_t d = std::max(image.width, image.height); d > 1; d >>= 1) ++b.levels;
  std::vector<Image> levels{image};
  for (uint8_t l = 1; l < b.levels; ++l) levels.push_back(half(levels.back()));
  for (uint32_t f = 0; f < image.faces; ++f)
    for (const Image& level : levels) compress_level(level, f, opaque, &b.data);
  return b;
}

bool crunch(const Blocks& blocks, std::vector<uint8_t>* out, std::string* error) {
  const CrnWriterInput in{blocks.format_code, blocks.width, blocks.height, blocks.levels,
                          blocks.faces,       blocks.data.data(), blocks.data.size()};
  return crn_write(in, out, error);
}

}  // namespace texture_tool
