// Colour-grading volumes: 16x16x16 look-up tables that the frame's colour
// layers re-map the picture through, written as uncompressed volume DDS
// files (32-bit texels B, G, R, A; texel r + 16 g + 256 b holds the graded
// colour of the input (r, g, b) / 15).
//
//   grade_warm   dusk over a mining site: a gentle S-curve, warm lifted
//                shadows, amber mid-tones, blue held back in the highlights
//   grade_open_sky  a clear day over open country: a light S-curve, cool
//                shadows, a touch of warmth in the highlights, fuller greens
//   grade_industrial  a works under smog: hard contrast, olive shadows,
//                sodium-orange highlights, the colour a little drained
//   grade_circuit  a circuit board at night: teal shadows, green mid-tones,
//                crisp white highlights, fuller colour
//   grade_subway  a tunnel lit by signals: violet-blue shadows, magenta
//                mid-tones, the highlights kept cold
//   grade_station  an orbit in hard sunlight: deep contrast, steel-blue
//                shadows, warm sunlit highlights, quiet mid-tones
//   grade_turning_world  a small world under a setting sun: soft contrast,
//                blue-violet shadows, golden highlights, rich colour
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/img/img_headers.h"
#include "texture_tool/texture_tool.h"

namespace texture_tool {
namespace {

void grade_put32(std::vector<uint8_t>* items, uint32_t value) {
  for (int i = 0; i < 4; ++i) items->push_back(uint8_t(value >> (8 * i)));
}

float grade_clamp(float value) { return std::min(1.0f, std::max(0.0f, value)); }

// A grade by its numbers: the share of a smoothstep S-curve, the colour
// added in the shadows, mid-tones and highlights (weighted by luminance),
// then the saturation around the grey of the same luminance.
struct GradeLook {
  const char* family;
  float curve;
  float shadow[3], mid[3], light[3];
  float saturation;
};

const GradeLook kGradeLooks[] = {
    {"grade_industrial", 0.45f, {0.01f, 0.03f, -0.02f}, {0.03f, 0.015f, -0.05f}, {0.06f, 0.02f, -0.06f}, 0.85f},
    {"grade_circuit", 0.3f, {-0.03f, 0.03f, 0.05f}, {-0.02f, 0.04f, 0.0f}, {0.02f, 0.03f, 0.03f}, 1.2f},
    {"grade_subway", 0.4f, {0.02f, -0.01f, 0.07f}, {0.04f, -0.03f, 0.03f}, {-0.02f, 0.0f, 0.04f}, 1.1f},
    {"grade_station", 0.5f, {-0.02f, 0.0f, 0.05f}, {0.0f, 0.0f, 0.0f}, {0.05f, 0.03f, -0.02f}, 0.95f},
    {"grade_turning_world", 0.25f, {0.01f, -0.01f, 0.06f}, {0.03f, 0.01f, -0.01f}, {0.06f, 0.03f, -0.04f}, 1.12f},
};

const GradeLook* grade_look(const std::string& family) {
  for (const GradeLook& g : kGradeLooks)
    if (family == g.family) return &g;
  return nullptr;
}

Rgba grading_look_texel(const GradeLook& g, float red, float green, float blue) {
  const float in[3] = {red, green, blue};
  const float luma = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
  const float shadow = (1.0f - luma) * (1.0f - luma), mid = 4.0f * luma * (1.0f - luma), light = luma * luma;
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float x = in[c];
    out[c] = x + (x * x * (3.0f - 2.0f * x) - x) * g.curve + g.shadow[c] * shadow + g.mid[c] * mid + g.light[c] * light;
  }
  const float grey = 0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2];
  for (float& v : out) v = grade_clamp(grey + (v - grey) * g.saturation);
  return Rgba{out[0], out[1], out[2], 1};
}

}  // namespace

bool is_volume_family(const std::string& family) {
  return family == "grade_warm" || family == "grade_open_sky" || grade_look(family) != nullptr;
}

// The open sky's day: cool shadows under a clear sky, warm light on the
// highlights, the country's greens a little fuller.
Rgba grading_open_sky_texel(float red, float green, float blue) {
  const float in[3] = {red, green, blue};
  float out[3];
  for (int c = 0; c < 3; ++c) {
    const float x = in[c];
    out[c] = x + (x * x * (3.0f - 2.0f * x) - x) * 0.2f;
  }
  const float luma = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
  const float shadow = (1.0f - luma) * (1.0f - luma), light = luma * luma;
  out[0] += 0.03f * light - 0.02f * shadow;
  out[1] += 0.01f * light;
  out[2] += 0.04f * shadow - 0.02f * light;
  const float grey = 0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2];
  const float green_lead = std::max(0.0f, out[1] - std::max(out[0], out[2]));
  for (int c = 0; c < 3; ++c) out[c] = grade_clamp(grey + (out[c] - grey) * (1.08f + (c == 1 ? green_lead : 0.0f)));
  return Rgba{out[0], out[1], out[2], 1};
}

Rgba grading_texel(const std::string& family, float red, float green, float blue) {
  if (family == "grade_open_sky") return grading_open_sky_texel(red, green, blue);
  if (const GradeLook* look = grade_look(family)) return grading_look_texel(*look, red, green, blue);
  if (family != "grade_warm") return Rgba{red, green, blue, 1};
  const float in[3] = {red, green, blue};
  float out[3];
  const float luma = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
  for (int c = 0; c < 3; ++c) {
    // A third of the way to a smoothstep: more contrast, ends kept.
    const float x = in[c];
    out[c] = x + (x * x * (3.0f - 2.0f * x) - x) * 0.35f;
  }
  // Warm shadows and amber mid-tones; the highlights keep some blue.
  const float shadow = (1.0f - luma) * (1.0f - luma);
  const float mid = 4.0f * luma * (1.0f - luma);
  out[0] += 0.05f * shadow + 0.05f * mid;
  out[1] += 0.02f * shadow + 0.015f * mid;
  out[2] -= 0.03f * shadow + 0.07f * mid;
  // A little more colour around the grey of the same luminance.
  const float grey = 0.2126f * out[0] + 0.7152f * out[1] + 0.0722f * out[2];
  for (float& v : out) v = grade_clamp(grey + (v - grey) * 1.1f);
  return Rgba{out[0], out[1], out[2], 1};
}

bool volume_dds(const TextureEntry& entry, std::vector<uint8_t>* out, std::string* error) {
  const uint32_t n = entry.size;
  if (!is_volume_family(entry.family) || n < 2 || n > 64 || entry.height) {
    *error = "a grading volume is 2 to 64 texels along each edge";
    return false;
  }
  std::vector<uint8_t> b;
  grade_put32(&b, kImgDdsMagic);
  grade_put32(&b, kImgDdsHeaderSize);
  grade_put32(&b, IMG_DDSD_CAPS | IMG_DDSD_HEIGHT | IMG_DDSD_WIDTH | IMG_DDSD_PIXELFORMAT | IMG_DDSD_DEPTH | 0x8u);
  grade_put32(&b, n);      // height
  grade_put32(&b, n);      // width
  grade_put32(&b, 4 * n);  // row pitch
  grade_put32(&b, n);      // depth
  grade_put32(&b, 1);      // levels
  for (int i = 0; i < 11; ++i) grade_put32(&b, 0);
  grade_put32(&b, 32);  // pixel format size
  grade_put32(&b, IMG_DDPF_RGB | IMG_DDPF_ALPHAPIXELS);
  grade_put32(&b, 0);
  grade_put32(&b, 32);
  for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) grade_put32(&b, mask);
  grade_put32(&b, IMG_DDSCAPS_TEXTURE | IMG_DDSCAPS_COMPLEX);
  grade_put32(&b, IMG_DDSCAPS2_VOLUME);
  for (int i = 0; i < 3; ++i) grade_put32(&b, 0);
  const float top = float(n - 1);
  for (uint32_t z = 0; z < n; ++z)
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        const Rgba t = grading_texel(entry.family, float(x) / top, float(y) / top, float(z) / top);
        for (float v : {t.b, t.g, t.r, t.a}) b.push_back(uint8_t(std::lround(grade_clamp(v) * 255.0f)));
      }
  *out = std::move(b);
  return true;
}

}  // namespace texture_tool
