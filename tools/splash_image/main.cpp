// splash_image <out.jpg> <out.cpp>
// Draws the splash screen's title card (640 x 480): a night sky over a
// gridded floor, a striped sun on the horizon and the game's name, and
// writes it as a JPEG file and as a C++ array of the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#include "tools/common/tool_files.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kSamples = 4;  // per axis, for smooth edges
constexpr int kQuality = 90;

constexpr float kHorizon = 320.0f;
constexpr float kCentreX = 320.0f;

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb first, Rgb second, float amount) { return {first.r + (second.r - first.r) * amount, first.g + (second.g - first.g) * amount, first.b + (second.b - first.b) * amount}; }
Rgb add(Rgb first, Rgb second, float factor) { return {first.r + second.r * factor, first.g + second.g * factor, first.b + second.b * factor}; }
float clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

// A 5 x 7 font of the letters the card uses; each row is five bits, the
// leftmost column in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'G', {0x0F, 0x10, 0x10, 0x13, 0x11, 0x11, 0x0F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}}, {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}},
};

const Glyph* find_glyph(char ch) {
  for (const Glyph& g : kFont)
    if (g.c == ch) return &g;
  return nullptr;
}

// A line of text in blocks of `cell` pixels, with one empty column between
// letters, its top-left corner at (x0, y0).
struct TextLine {
  const char* text;
  float x0, y0, cell;
};

TextLine centred(const char* text, float y0, float cell) {
  const float width = (static_cast<float>(std::strlen(text)) * 6.0f - 1.0f) * cell;
  return {text, (kWidth - width) * 0.5f, y0, cell};
}

bool text_covers(const TextLine& text_line, float x_value, float y_value) {
  const float u = (x_value - text_line.x0) / text_line.cell;
  const float v = (y_value - text_line.y0) / text_line.cell;
  if (u < 0.0f || v < 0.0f || v >= 7.0f) return false;
  const int col = static_cast<int>(u);
  const int letter = col / 6;
  const int bit = col % 6;
  if (letter >= static_cast<int>(std::strlen(text_line.text)) || bit == 5) return false;
  const Glyph* g = find_glyph(text_line.text[letter]);
  return g && (g->rows[static_cast<int>(v)] >> (4 - bit) & 1);
}

const TextLine kTitle = centred("KELVO/STRUN", 64.0f, 8.0f);
const TextLine kLoading = centred("LOADING...", 446.0f, 2.0f);

Rgb sky(float y_value) {
  const Rgb top{0.03f, 0.04f, 0.14f};
  const Rgb low{0.30f, 0.07f, 0.36f};
  const float t = clamp01(y_value / kHorizon);
  return mix(top, low, t * t);
}

// The sun: a disc centred on the horizon, yellow at the top and pink at the
// bottom, its lower half cut by stripes that widen towards the horizon.
bool sun(float x_value, float y_value, Rgb* out) {
  constexpr float kRadius = 118.0f;
  const float dx = x_value - kCentreX, dy = y_value - kHorizon;
  if (y_value >= kHorizon || dx * dx + dy * dy > kRadius * kRadius) return false;
  const float t = (y_value - (kHorizon - kRadius)) / kRadius;  // 0 at the top, 1 at the horizon
  if (t > 0.45f) {
    const float band = 14.0f;
    const float phase = std::fmod(kHorizon - y_value, band);
    const float gap = 1.5f + (t - 0.45f) * 14.0f;
    if (phase < gap) return false;
  }
  *out = mix(Rgb{1.0f, 0.86f, 0.36f}, Rgb{1.0f, 0.22f, 0.55f}, t);
  return true;
}

// Brightness of the floor's grid lines at a point below the horizon.
float grid(float x_value, float y_value) {
  constexpr float kFocal = 420.0f;
  constexpr float kCamera = 24000.0f;  // height of the eye times the focal length
  constexpr float kSpacing = 40.0f;
  const float d = y_value - kHorizon;
  if (d <= 0.0f) return 0.0f;
  const float z = kCamera / d;
  // Lines across: the nearest line's screen row.
  const float k = std::round(z / kSpacing);
  float across = 1e9f;
  if (k >= 1.0f) across = std::fabs(y_value - (kHorizon + kCamera / (k * kSpacing)));
  // Lines along: the nearest line's screen column at this depth.
  const float wx = (x_value - kCentreX) * z / kFocal;
  const float m = std::round(wx / kSpacing);
  const float along = std::fabs(x_value - (kCentreX + m * kSpacing * kFocal / z));
  const float dist = std::fmin(across, along);
  const float line = std::exp(-(dist / 0.9f) * (dist / 0.9f)) + 0.3f * std::exp(-(dist / 3.0f) * (dist / 3.0f));
  return line * clamp01(d / 70.0f);
}

Rgb shade(float x_value, float y_value) {
  Rgb c;
  if (y_value < kHorizon) {
    c = sky(y_value);
    Rgb s;
    if (sun(x_value, y_value, &s)) c = s;
  } else {
    const float t = clamp01((y_value - kHorizon) / (kHeight - kHorizon));
    c = mix(Rgb{0.10f, 0.02f, 0.16f}, Rgb{0.02f, 0.01f, 0.05f}, t);
    c = add(c, Rgb{1.0f, 0.25f, 0.85f}, grid(x_value, y_value));
  }
  // The horizon's glow.
  const float h = (y_value - kHorizon) / 2.5f;
  c = add(c, Rgb{1.0f, 0.45f, 0.85f}, 0.8f * std::exp(-h * h));

  // The title, with a magenta shadow below and to the right of it.
  if (text_covers(kTitle, x_value - 5.0f, y_value - 5.0f)) c = Rgb{0.85f, 0.10f, 0.55f};
  if (text_covers(kTitle, x_value, y_value)) {
    const float t = clamp01((y_value - kTitle.y0) / (7.0f * kTitle.cell));
    c = mix(Rgb{1.0f, 1.0f, 1.0f}, Rgb{0.45f, 0.90f, 1.0f}, t);
  }
  if (text_covers(kLoading, x_value, y_value)) c = Rgb{0.80f, 0.80f, 0.95f};
  return c;
}

// A fixed scatter of stars in the sky, away from the title and the sun.
void add_stars(std::vector<Rgb>& image) {
  uint32_t s = 0x2545F491u;
  auto next = [&s]() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  };
  for (int i = 0; i < 160; ++i) {
    const int x = static_cast<int>(next() % kWidth);
    const int y = static_cast<int>(next() % static_cast<uint32_t>(kHorizon - 30.0f));
    const float bright = 0.35f + static_cast<float>(next() % 100) / 160.0f;
    const float dx = static_cast<float>(x) - kCentreX, dy = static_cast<float>(y) - kHorizon;
    if (dx * dx + dy * dy < 135.0f * 135.0f) continue;
    if (y > kTitle.y0 - 12 && y < kTitle.y0 + 7 * kTitle.cell + 14) continue;
    Rgb& p = image[static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)];
    p = add(p, Rgb{0.9f, 0.9f, 1.0f}, bright);
  }
}

uint8_t to_byte(float value) { return static_cast<uint8_t>(clamp01(value) * 255.0f + 0.5f); }

std::vector<uint8_t> draw() {
  std::vector<Rgb> image(static_cast<size_t>(kWidth) * kHeight);
  const float step = 1.0f / kSamples;
  for (int py = 0; py < kHeight; ++py) {
    for (int px = 0; px < kWidth; ++px) {
      Rgb sum{0.0f, 0.0f, 0.0f};
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx)
          sum = add(sum, shade(px + (sx + 0.5f) * step, py + (sy + 0.5f) * step), 1.0f);
      image[static_cast<size_t>(py) * kWidth + px] = {sum.r * step * step, sum.g * step * step, sum.b * step * step};
    }
  }
  add_stars(image);
  std::vector<uint8_t> rgb(image.size() * 3);
  for (size_t i = 0; i < image.size(); ++i) {
    rgb[i * 3 + 0] = to_byte(image[i].r);
    rgb[i * 3 + 1] = to_byte(image[i].g);
    rgb[i * 3 + 2] = to_byte(image[i].b);
  }
  return rgb;
}

void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const uint8_t* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}


std::string as_cpp(const std::vector<uint8_t>& jpeg) {
  std::string s =
      "// Made by tools/splash_image: the splash screen's picture, a JPEG of 640 x 480 pixels.\n"
      "#include <cstdint>\n\n"
      "extern const uint8_t kSplashJpeg[] = {";
  char buf[8];
  for (size_t i = 0; i < jpeg.size(); ++i) {
    if (i % 20 == 0) s += "\n   ";
    std::snprintf(buf, sizeof(buf), " %u,", jpeg[i]);
    s += buf;
  }
  s += "\n};\nextern const uint32_t kSplashJpegSize = " + std::to_string(jpeg.size()) + ";\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: splash_image <out.jpg> <out.cpp>\n");
    return 2;
  }
  const std::vector<uint8_t> rgb = draw();
  std::vector<uint8_t> jpeg;
  if (!stbi_write_jpg_to_func(append_bytes, &jpeg, kWidth, kHeight, 3, rgb.data(), kQuality) || jpeg.empty()) {
    std::fprintf(stderr, "splash_image: the JPEG could not be made\n");
    return 1;
  }
  const std::string cpp = as_cpp(jpeg);
  if (!tool_save_files("splash_image", {{argv[1], jpeg.data(), jpeg.size()}, {argv[2], cpp.data(), cpp.size()}})) {
    return 1;
  }
  return 0;
}
