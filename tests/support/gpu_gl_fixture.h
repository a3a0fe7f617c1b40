// A gl device with a small back buffer for the pixel tests, the shaders and
// vertex layout they draw with, read-back, and comparison with golden
// images (tests/platform/golden/*.png; KELVO_UPDATE_GOLDEN=1 rewrites them).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gpu/gpu.h"
#include "platform/gpu/gpu_gl.h"

// A vertex of the test shaders: a clip-space position, a texture coordinate
// and a packed ARGB colour.
struct GlTestVertex {
  float x, y, z, w;
  float u, v;
  uint32_t argb;
};

// RGBA pixels, row 0 at the top.
struct GlImage {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t x_value, uint32_t y_value) const { return &rgba[(size_t(y_value) * width + x_value) * 4]; }
  // 0xAARRGGBB of a pixel, for readable expectations.
  uint32_t argb(uint32_t x_value, uint32_t y_value) const;
};

// Windowed parameters of a small test device: one A8R8G8B8 back buffer of
// the size, a D24S8 depth surface made with it, no waiting for the display.
GpuPresentParams gpu_test_params(uint32_t width, uint32_t height);

class GlDeviceTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kSize = 64;

  void SetUp() override;
  void TearDown() override;

  // The source of the test shaders. The vertex shader passes its inputs
  // through; the pixel shaders output the colour, the texture times the
  // colour, or a pixel-shader constant.
  static const char* vertex_source();
  static const char* colour_source();
  static const char* texture_source();

  GpuVertexShader make_vs(const std::string& source);
  GpuPixelShader make_ps(const std::string& source);
  // Binds the standard vertex shader, a pixel shader and the declaration.
  void use_shaders(GpuPixelShader ps);

  // Draws vertices from the device's dynamic buffer (discarded first).
  void draw(GpuPrimitive type, const std::vector<GlTestVertex>& vertices, uint32_t primitives);
  // A rectangle in Direct3D screen coordinates (x right, y down; pixel
  // centres at integers, so [x0, x1) covers pixels x0 .. x1 - 1 with corners
  // at x0 - 0.5 and x1 - 0.5), at depth z, with texture coordinates 0..1.
  void draw_rect(float x0, float y0, float x1, float y1, uint32_t argb, float z_value = 0.5f);
  static std::vector<GlTestVertex> rect_vertices(float x0, float y0, float x1, float y1, uint32_t argb, float z_value,
                                                 uint32_t target_w = kSize, uint32_t target_h = kSize);

  GlImage read(GpuSurface surface);
  GlImage read_back_buffer();

  // Compares with tests/platform/golden/<name>.png within tolerance per
  // channel; writes the file instead when KELVO_UPDATE_GOLDEN=1.
  void expect_golden(const GlImage& image, const std::string& name, int tolerance = 3);

  // Driver errors raised and messages of the device, checked at the end.
  void expect_clean();

  uint32_t samples = 0;  // of the back buffer; set before SetUp
  GpuRuntime* rt = nullptr;
  GpuDevice* dev = nullptr;
  GpuPresentParams params = {};
  GpuVertexShader vs = {};
  GpuPixelShader ps_colour = {}, ps_texture = {};
  GpuVertexDecl decl = {};
  GpuVertexBuffer vb = {};
  std::vector<GpuVertexShader> extra_vs;
  std::vector<GpuPixelShader> extra_ps;
};

// Channel difference of two pixels, largest of the four.
int gl_pixel_distance(const uint8_t* first, const uint8_t* second);
// Reads a PNG as RGBA; false when it does not exist or is damaged.
bool gl_read_png(const std::string& path, GlImage* out);
std::string gl_golden_path(const std::string& name);
// Compares with tests/platform/golden/<name>.png within tolerance per
// channel (a failure writes <name>.actual.png beside the working
// directory); writes the golden file instead when KELVO_UPDATE_GOLDEN=1.
// `allowed`: how many pixels may differ by more than the tolerance (whole
// game frames, where a streamed load may land a frame apart).
void gl_expect_golden(const GlImage& image, const std::string& name, int tolerance = 3, uint32_t allowed = 0);
// The image at half its width and height, each pixel the mean of its 2x2
// block (whole game frames are compared so).
GlImage gl_half_size(const GlImage& image);
