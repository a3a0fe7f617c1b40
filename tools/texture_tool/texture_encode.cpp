// Drawing a listed texture, its prepared variants, and the block
// compression (stb_dxt) and crunching of its levels.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#define STB_DXT_IMPLEMENTATION
#define STB_DXT_STATIC
#include <stb/stb_dxt.h>

#include "crn_encoder/crn_writer.h"
#include "render/textures/crn_decode.h"
#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

// Turns a texture's listing into crunched data along one path: draw_texture checks the entry and
// fills an image of float texels, make_variant can recolour a copy of it, compress halves it down
// to one texel and packs the levels in 4x4 blocks, and crunch passes the blocks to crn_write.
// Opaque blocks get an extra pass that limits how many different colour pairs and selector words
// they use, and for that the source texels travel beside the blocks in the same order.
constexpr int kSamples = 2;  // per axis and texel

// Clamped before the cast, since a value of 1.2 would give 306 and wrap to 50 in a byte.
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
            // Once a side is down to 1 the clamp reads its single texel twice, so dividing by 4
            // still gives a true average.
            const Rgba& t = in.at(std::min(in.width - 1, x * 2 + dx), std::min(in.height - 1, y * 2 + dy), f);
            sum = {sum.r + t.r, sum.g + t.g, sum.b + t.b, sum.a + t.a};
          }
        out.at(x, y, f) = {sum.r / 4, sum.g / 4, sum.b / 4, sum.a / 4};
      }
  return out;
}

void compress_level(const Image& level, uint32_t face, bool opaque, std::vector<uint8_t>* out,
                    std::vector<uint8_t>* block_texels) {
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
      // Without alpha stb_dxt writes an 8-byte DXT1 block, with it a 16-byte DXT5 one; the insert
      // below has to take the matching length.
      stb_compress_dxt_block(block, texels, opaque ? 0 : 1, STB_DXT_HIGHQUAL);
      out->insert(out->end(), block, block + (opaque ? 8 : 16));
      // 64 bytes per block in the order of the blocks, so the opaque block at byte n * 8 of the
      // output finds its texels at n * 64.
      if (block_texels) block_texels->insert(block_texels->end(), texels, texels + 64);
    }
}

// ---- Fitting a picture's colour blocks into the crunched palettes ----------------------
// A crunched file holds at most kCrnMaxSymbols distinct endpoint pairs and
// selector words. A busy picture has more, so the rarest ones give way: a
// rare endpoint pair is replaced by the nearest kept one (its selectors
// chosen again from the block's texels), then a rare selector word by the
// kept one whose texels lie nearest along the block's colour line.

struct ColourBlock {
  uint32_t endpoints;  // two 5:6:5 colours, the first above the second
  uint32_t selectors;  // sixteen 2-bit indexes
  const uint8_t* texels;  // 16 RGBA texels
};

void decode565(uint16_t value, int* rgb) {
  rgb[0] = (value >> 11) * 255 / 31;
  rgb[1] = (value >> 5 & 63) * 255 / 63;
  rgb[2] = (value & 31) * 255 / 31;
}

// The selectors that put each texel nearest to one of the block's four colours.
uint32_t pick_selectors(uint32_t endpoints, const uint8_t* texels) {
  int c[4][3];
  decode565(uint16_t(endpoints), c[0]);
  decode565(uint16_t(endpoints >> 16), c[1]);
  // DXT1 reads the order of the two colours as a switch: first above second means two blends at
  // thirds, otherwise one blend at the half.
  const bool four = uint16_t(endpoints) > uint16_t(endpoints >> 16);
  for (int k = 0; k < 3; ++k) {
    // For white and black the blends are 170 and 85, so a grey texel of 100 picks index 3.
    c[2][k] = four ? (2 * c[0][k] + c[1][k]) / 3 : (c[0][k] + c[1][k]) / 2;
    // In the other mode index 3 is no blend, so it is given the colour of index 2: it can then
    // only tie, and the strict comparison below keeps the lower index.
    c[3][k] = four ? (c[0][k] + 2 * c[1][k]) / 3 : c[2][k];
  }
  uint32_t selectors = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, best_error = 1 << 30;
    for (int j = 0; j < 4; ++j) {
      int e = 0;
      for (int k = 0; k < 3; ++k) e += (texels[i * 4 + k] - c[j][k]) * (texels[i * 4 + k] - c[j][k]);
      if (e < best_error) best_error = e, best = j;
    }
    selectors |= uint32_t(best) << (2 * i);
  }
  return selectors;
}

// The kept values of one word of the blocks: the `limit` most used, most
// used first; `distinct` the count of different values.
std::vector<uint32_t> most_used(const std::vector<ColourBlock>& blocks, uint32_t ColourBlock::*word, uint32_t limit,
                                size_t* distinct) {
  std::map<uint32_t, uint32_t> uses;
  for (const ColourBlock& b : blocks) ++uses[b.*word];
  *distinct = uses.size();
  std::vector<std::pair<uint32_t, uint32_t>> by_use;
  for (const auto& [v, n] : uses) by_use.push_back({n, v});
  // The map hands values over in rising order and the stable sort keeps that order among equal
  // counts, so the same blocks lead to the same choice on each run.
  std::stable_sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<uint32_t> kept;
  for (uint32_t i = 0; i < by_use.size() && i < limit; ++i) kept.push_back(by_use[i].second);
  return kept;
}

void fit_endpoints(std::vector<ColourBlock>& blocks, uint32_t limit) {
  size_t distinct = 0;
  const std::vector<uint32_t> kept = most_used(blocks, &ColourBlock::endpoints, limit, &distinct);
  if (distinct <= limit) return;
  std::vector<std::array<int, 6>> kept_rgb(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    decode565(uint16_t(kept[i]), &kept_rgb[i][0]);
    decode565(uint16_t(kept[i] >> 16), &kept_rgb[i][3]);
  }
  const std::set<uint32_t> keep(kept.begin(), kept.end());
  // Remembers the answer for each dropped pair, so the search through the kept ones runs once
  // however many blocks share it.
  std::map<uint32_t, uint32_t> nearest;
  for (ColourBlock& b : blocks) {
    if (keep.count(b.endpoints)) continue;
    auto found = nearest.find(b.endpoints);
    if (found == nearest.end()) {
      int rgb[6];
      decode565(uint16_t(b.endpoints), rgb);
      decode565(uint16_t(b.endpoints >> 16), rgb + 3);
      size_t best = 0;
      int best_error = 1 << 30;
      for (size_t i = 0; i < kept.size(); ++i) {
        int e = 0;
        for (int k = 0; k < 6; ++k) e += (rgb[k] - kept_rgb[i][k]) * (rgb[k] - kept_rgb[i][k]);
        if (e < best_error) best_error = e, best = i;
      }
      found = nearest.emplace(b.endpoints, kept[best]).first;
    }
    b.endpoints = found->second;
    // The old selectors pointed along the replaced pair's line, so they are chosen anew, after the
    // new pair is in place.
    b.selectors = pick_selectors(b.endpoints, b.texels);
  }
}

void fit_selectors(std::vector<ColourBlock>& blocks, uint32_t limit) {
  size_t distinct = 0;
  const std::vector<uint32_t> kept = most_used(blocks, &ColourBlock::selectors, limit, &distinct);
  if (distinct <= limit) return;
  // Distance of two bytes of selectors (four texels): the squared steps
  // between their places on the colour line (index 0, 2, 3, 1 in order).
  static const int kPlace[4] = {0, 3, 1, 2};
  // Working out each pair of byte values once lets two words be compared with four lookups instead
  // of sixteen texel steps. The largest entry is 4 * 9 = 36, for 0x00 against 0x55, well within 16
  // bits.
  std::vector<uint16_t> byte_distance(256 * 256);
  for (uint32_t a = 0; a < 256; ++a)
    for (uint32_t b = 0; b < 256; ++b) {
      int d = 0;
      for (int i = 0; i < 4; ++i) {
        const int step = kPlace[a >> (2 * i) & 3] - kPlace[b >> (2 * i) & 3];
        d += step * step;
      }
      byte_distance[a * 256 + b] = uint16_t(d);
    }
  const std::set<uint32_t> keep(kept.begin(), kept.end());
  std::map<uint32_t, uint32_t> nearest;
  for (ColourBlock& b : blocks) {
    if (keep.count(b.selectors)) continue;
    auto found = nearest.find(b.selectors);
    if (found == nearest.end()) {
      uint32_t best = kept[0], best_distance = ~0u;
      for (uint32_t k : kept) {
        uint32_t d = 0;
        for (int i = 0; i < 4; ++i) d += byte_distance[(b.selectors >> (8 * i) & 255) * 256 + (k >> (8 * i) & 255)];
        if (d < best_distance) best_distance = d, best = k;
      }
      found = nearest.emplace(b.selectors, best).first;
    }
    b.selectors = found->second;
  }
}

// Opaque blocks (eight bytes each) fitted in place.
void fit_colour_palettes(std::vector<uint8_t>* data, const std::vector<uint8_t>& texels) {
  // Relies on eight bytes per block, so DXT5 data must not come here, and texels has to hold 64
  // bytes for each block.
  std::vector<ColourBlock> blocks(data->size() / 8);
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::memcpy(&blocks[i].endpoints, data->data() + i * 8, 4);
    std::memcpy(&blocks[i].selectors, data->data() + i * 8 + 4, 4);
    blocks[i].texels = texels.data() + i * 64;
  }
  // Endpoints go first because this step writes new selector words, which the next one has to
  // count. The other way round could leave too many again.
  fit_endpoints(blocks, kCrnMaxSymbols);
  fit_selectors(blocks, kCrnMaxSymbols);
  for (size_t i = 0; i < blocks.size(); ++i) {
    std::memcpy(data->data() + i * 8, &blocks[i].endpoints, 4);
    std::memcpy(data->data() + i * 8 + 4, &blocks[i].selectors, 4);
  }
}

void rgb_to_hsv(const Rgba& colour, float* hsv, float* source, float* values) {
  // The hue is measured in sixths of the circle, 0 to 6, not in degrees: red is 0, green 2, blue
  // 4.
  const float mx = std::max({colour.r, colour.g, colour.b}), mn = std::min({colour.r, colour.g, colour.b}), d = mx - mn;
  *values = mx;
  *source = mx > 0.0f ? d / mx : 0.0f;
  // A grey has no spread to divide by and takes hue 0. With red largest the quotient can be
  // negative, so 6 is added before fmod: the colour 1, 0, 0.5 gives -0.5 and then 5.5.
  if (d <= 0.0f) *hsv = 0.0f;
  else if (mx == colour.r) *hsv = std::fmod((colour.g - colour.b) / d + 6.0f, 6.0f);
  else if (mx == colour.g) *hsv = (colour.b - colour.r) / d + 2.0f;
  else *hsv = (colour.r - colour.g) / d + 4.0f;
}

Rgba hsv_to_rgb(float hsv, float scale, float value, float alpha) {
  // c is the spread between largest and smallest channel, x the middle one's height above the
  // smallest, m the smallest. Hue 1.5 with scale and value 1 gives c = 1, x = 0.5, m = 0, so the
  // colour 0.5, 1, 0.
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

// On false, *error holds the reason and *out is untouched, since both refusals come before the
// first write to it.
bool draw_texture(const TextureEntry& entry, Image* out, std::string* error) {
  const bool sky = is_sky_family(entry.family), material = is_material_family(entry.family);
  const bool preview = is_preview_family(entry.family), file_picture = is_file_picture_family(entry.family);
  const bool medal = is_medal_family(entry.family);
  if (is_gallery_family(entry.family) && entry.height && entry.size % 4 == 0 && entry.height % 4 == 0 &&
      entry.size <= 2048 && entry.height <= 2048) {
    draw_gallery_picture(entry.size, entry.height, entry.seed, out);
    return true;
  }
  if (!sky && !material && !preview && !file_picture && !medal && !is_sprite_family(entry.family)) {
    *error = "unknown family \"" + entry.family + "\"";
    return false;
  }
  const uint32_t width = entry.size, height = entry.height ? entry.height : entry.size;
  // With a height given, file pictures may have any sides from 4 to 2048, while the others need
  // whole 4x4 blocks. Without one the picture is square and a power of two: 256 & 255 is 0, 300 &
  // 299 is not.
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
  // Samples sit at the centres of quarter texels, so u and v stay clear of 0 and 1: at width 4 the
  // first texel is sampled at 0.0625 and 0.1875.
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
                           : medal    ? medal_texel(u, v, entry.seed)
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
    // Multiples of 360 skip the round trip through hue, so the colours stay exactly as drawn.
    if (degrees % 360) {
      float h, s, v;
      rgb_to_hsv(t, &h, &s, &v);
      t = hsv_to_rgb(std::fmod(h + float(degrees % 360) / 60.0f, 6.0f), s, v, t.a);
    }
    // Runs after the turn, so alpha follows the new colour: pure red keeps 0.2126 of its alpha,
    // but turned by 120 degrees to green it keeps 0.7152. Any luminance but zero switches this on.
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
  // Counts the halvings of the longer side: 512 gives 9 and so 10 levels, the last 1x1. half holds
  // a shorter side at 1 meanwhile.
  for (uint32_t d = std::max(image.width, image.height); d > 1; d >>= 1) ++b.levels;
  std::vector<Image> levels{image};
  for (uint8_t l = 1; l < b.levels; ++l) levels.push_back(half(levels.back()));
  std::vector<uint8_t> texels;
  // Face by face, each from its largest level to its smallest; the opaque texels are gathered in
  // that same order.
  for (uint32_t f = 0; f < image.faces; ++f)
    for (const Image& level : levels) compress_level(level, f, opaque, &b.data, opaque ? &texels : nullptr);
  // Runs once over the whole data, because the limits hold for the file and not for a single face
  // or level.
  if (opaque) fit_colour_palettes(&b.data, texels);
  return b;
}

bool crunch(const Blocks& blocks, std::vector<uint8_t>* out, std::string* error) {
  const CrnWriterInput in{blocks.format_code, blocks.width, blocks.height, blocks.levels,
                          blocks.faces,       blocks.data.data(), blocks.data.size()};
  return crn_write(in, out, error);
}

}  // namespace texture_tool
