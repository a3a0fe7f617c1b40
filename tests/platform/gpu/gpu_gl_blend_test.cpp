// Blending and the alpha test on the gl device, against Direct3D's formulas.
#include <algorithm>
#include <cmath>

#include "support/gpu_gl_fixture.h"

namespace {

using GlBlend = GlDeviceTest;

// Draws one tile per blend mode over a cleared target and compares its centre with a value
// computed on the CPU, then runs the alpha compare functions against a table of expected passes.
// The three constants feed both sides of the blend test: the device gets them as clear colour,
// draw colour and render state, while expected works from them through channel and factor. Tiles
// must not overlap, since each result assumes exactly one blend over the cleared colour.
constexpr uint32_t kDest = 0x804080c0;    // what the target holds: alpha one half
constexpr uint32_t kSource = 0xc0ff8020;  // what the shader writes
constexpr uint32_t kFactor = 0x40404040;  // the blend factor state

// Shifts the channel down to the low byte and scales it to 0..1: green of kSource is 0x80, so 128
// / 255, about 0.502.
float channel(uint32_t argb, int count) {  // c: 0 r, 1 g, 2 b, 3 a
  static const int shift[4] = {16, 8, 0, 24};
  return float((argb >> shift[count]) & 255) / 255.0f;
}

// Direct3D's blend factor for channel c.
float factor(uint32_t blend, int count) {
  float sa = channel(kSource, 3), da = channel(kDest, 3);
  switch (blend) {
    case GPU_BLEND_ZERO:
      return 0;
    case GPU_BLEND_ONE:
      return 1;
    case GPU_BLEND_SRCCOLOR:
      return channel(kSource, count);
    case GPU_BLEND_INVSRCCOLOR:
      return 1 - channel(kSource, count);
    case GPU_BLEND_SRCALPHA:
      return sa;
    case GPU_BLEND_INVSRCALPHA:
      return 1 - sa;
    case GPU_BLEND_DESTALPHA:
      return da;
    case GPU_BLEND_INVDESTALPHA:
      return 1 - da;
    case GPU_BLEND_DESTCOLOR:
      return channel(kDest, count);
    case GPU_BLEND_INVDESTCOLOR:
      return 1 - channel(kDest, count);
    case GPU_BLEND_SRCALPHASAT:
      // Colour takes the smaller of source alpha and inverse destination alpha, here min(0.753,
      // 0.498) = 0.498; the alpha channel takes 1.
      return count == 3 ? 1 : std::min(sa, 1 - da);
    case GPU_BLEND_BLENDFACTOR:
      return channel(kFactor, count);
    // Any factor without a label above lands here, so a new one in the case table needs its own
    // label first.
    default:  // GPU_BLEND_INVBLENDFACTOR
      return 1 - channel(kFactor, count);
  }
}

// The fields src_a, dst_a and op_a count only when separate is set; otherwise alpha follows src,
// dst and op like the colours.
struct BlendCase {
  const char* name;
  uint32_t src, dst, op;
  bool separate;
  uint32_t src_a, dst_a, op_a;
};

// Blends each channel in floats and packs the rounded bytes into an ARGB word. Red of "src alpha
// over" is 1.0 * 0.753 + 0.251 * 0.247 = 0.815, which becomes 208.
uint32_t expected(const BlendCase& blend) {
  uint32_t out = 0;
  static const int shift[4] = {16, 8, 0, 24};
  for (int c = 0; c < 4; c++) {
    bool alpha = c == 3 && blend.separate;
    uint32_t src = alpha ? blend.src_a : blend.src, dst = alpha ? blend.dst_a : blend.dst, op = alpha ? blend.op_a : blend.op;
    float s = channel(kSource, c) * factor(src, c), d = channel(kDest, c) * factor(dst, c);
    float r;
    switch (op) {
      case GPU_BLENDOP_SUBTRACT:
        r = s - d;
        break;
      case GPU_BLENDOP_REVSUBTRACT:
        r = d - s;
        break;
      // Min and max take the plain channels and leave the factors out, as Direct3D does. The "max"
      // case sets both factors to zero, so applying them would show as black.
      case GPU_BLENDOP_MIN:
        r = std::min(channel(kSource, c), channel(kDest, c));
        break;
      case GPU_BLENDOP_MAX:
        r = std::max(channel(kSource, c), channel(kDest, c));
        break;
      default:
        r = s + d;
        break;
    }
    // Additive red reaches 1.251 and subtracted blue falls to about -0.627; without the clamp
    // neither would fit its byte and the shifted bits would spoil other channels.
    r = std::clamp(r, 0.0f, 1.0f);
    out |= uint32_t(std::lround(r * 255.0f)) << shift[c];
  }
  return out;
}

TEST_F(GlBlend, EveryBlendModeMixesAsDirect3DDoes) {
  const BlendCase cases[] = {
      {"src alpha over", GPU_BLEND_SRCALPHA, GPU_BLEND_INVSRCALPHA, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"additive", GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"modulate", GPU_BLEND_ZERO, GPU_BLEND_SRCCOLOR, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"dest colour", GPU_BLEND_DESTCOLOR, GPU_BLEND_ZERO, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"dest alpha", GPU_BLEND_DESTALPHA, GPU_BLEND_INVDESTALPHA, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"reverse subtract", GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLENDOP_REVSUBTRACT, false, 0, 0, 0},
      {"subtract", GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLENDOP_SUBTRACT, false, 0, 0, 0},
      {"min", GPU_BLEND_ONE, GPU_BLEND_ONE, GPU_BLENDOP_MIN, false, 0, 0, 0},
      {"max", GPU_BLEND_ZERO, GPU_BLEND_ZERO, GPU_BLENDOP_MAX, false, 0, 0, 0},
      {"blend factor", GPU_BLEND_BLENDFACTOR, GPU_BLEND_INVBLENDFACTOR, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"inverse colours", GPU_BLEND_INVDESTCOLOR, GPU_BLEND_INVSRCCOLOR, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"alpha saturate", GPU_BLEND_SRCALPHASAT, GPU_BLEND_ONE, GPU_BLENDOP_ADD, false, 0, 0, 0},
      {"separate alpha", GPU_BLEND_SRCALPHA, GPU_BLEND_INVSRCALPHA, GPU_BLENDOP_ADD, true, GPU_BLEND_ZERO,
       GPU_BLEND_ONE, GPU_BLENDOP_ADD},
      {"separate alpha op", GPU_BLEND_ONE, GPU_BLEND_ZERO, GPU_BLENDOP_ADD, true, GPU_BLEND_ONE, GPU_BLEND_ONE,
       GPU_BLENDOP_REVSUBTRACT},
  };
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kDest, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_BLENDFACTOR, kFactor), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHABLENDENABLE, 1), GPU_OK);
  for (uint32_t i = 0; i < std::size(cases); i++) {
    const BlendCase& b = cases[i];
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SRCBLEND, b.src), GPU_OK);
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_DESTBLEND, b.dst), GPU_OK);
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_BLENDOP, b.op), GPU_OK);
    // Written for each case, so a separate alpha setting cannot carry over into the next one.
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SEPARATEALPHABLENDENABLE, b.separate), GPU_OK);
    if (b.separate) {
      ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_SRCBLENDALPHA, b.src_a), GPU_OK);
      ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_DESTBLENDALPHA, b.dst_a), GPU_OK);
      ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_BLENDOPALPHA, b.op_a), GPU_OK);
    }
    // Four tiles to a row: case 13 is drawn at x 16, y 48.
    float x = float(i % 4) * 16, y = float(i / 4) * 16;
    draw_rect(x, y, x + 16, y + 16, kSource);
  }
  // Blending off writes the source as it is.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHABLENDENABLE, 0), GPU_OK);
  // The cases take tiles 0 to 13, so this is tile 14. A fifteenth case would be drawn in the same
  // place and has to move this one.
  draw_rect(32, 48, 48, 64, kSource);
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < std::size(cases); i++) {
    uint32_t want = expected(cases[i]);
    // Splits the ARGB word into red, green, blue, alpha, the order in which the image's pixels are
    // compared.
    uint8_t w[4] = {uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want), uint8_t(want >> 24)};
    // Read at the tile's centre, away from its neighbours; the small distance allowed covers
    // rounding in the device's blending.
    EXPECT_LE(gl_pixel_distance(image.at(i % 4 * 16 + 8, i / 4 * 16 + 8), w), 2)
        << cases[i].name << ": " << std::hex << image.argb(i % 4 * 16 + 8, i / 4 * 16 + 8) << " instead of " << want;
  }
  // No arithmetic touched this tile, so it has to match exactly.
  EXPECT_EQ(image.argb(40, 56), kSource);
  expect_golden(image, "blend_modes");
  expect_clean();
}

TEST_F(GlBlend, TheAlphaTestComparesTheEightBitAlphaWithTheReference) {
  // One below, equal to and one above the reference 0x80: these three give each of the eight
  // functions its own pattern of passes.
  const uint32_t alphas[3] = {0x7f, 0x80, 0x81};
  struct Case {
    GpuCmpFunc func;
    bool passes[3];
  } cases[] = {
      {GPU_CMP_NEVER, {false, false, false}},  {GPU_CMP_LESS, {true, false, false}},
      {GPU_CMP_EQUAL, {false, true, false}},   {GPU_CMP_LESSEQUAL, {true, true, false}},
      {GPU_CMP_GREATER, {false, false, true}}, {GPU_CMP_NOTEQUAL, {true, false, true}},
      {GPU_CMP_GREATEREQUAL, {false, true, true}}, {GPU_CMP_ALWAYS, {true, true, true}},
  };
  // The black background has red 0 and the draws are white, so red alone tells a written pixel
  // from a rejected one.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHATESTENABLE, 1), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHAREF, 0x80), GPU_OK);
  for (uint32_t i = 0; i < std::size(cases); i++) {
    ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHAFUNC, cases[i].func), GPU_OK);
    for (uint32_t a = 0; a < 3; a++)
      draw_rect(float(a) * 8, float(i) * 8, float(a) * 8 + 8, float(i) * 8 + 8, alphas[a] << 24 | 0xffffff);
  }
  // With the test off every pixel is written, whatever the function.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHATESTENABLE, 0), GPU_OK);
  // NEVER would reject the draw if the test were still on, so seeing the tile proves that it is
  // off.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_ALPHAFUNC, GPU_CMP_NEVER), GPU_OK);
  draw_rect(32, 0, 40, 8, 0x00ffffff);
  GlImage image = read_back_buffer();
  for (uint32_t i = 0; i < std::size(cases); i++)
    for (uint32_t a = 0; a < 3; a++)
      EXPECT_EQ(image.at(a * 8 + 4, i * 8 + 4)[0] == 255, cases[i].passes[a])
          << "function " << cases[i].func << " alpha " << std::hex << alphas[a];
  EXPECT_EQ(image.argb(36, 4), 0x00ffffffu);
  expect_golden(image, "alpha_test");
  expect_clean();
}

}  // namespace
