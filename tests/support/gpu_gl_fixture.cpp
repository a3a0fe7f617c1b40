/*
 * Draws small scenes on an OpenGL device and compares the pixels with stored golden images. SetUp
 * creates the runtime, the device, the basic shaders, the vertex layout and one vertex buffer, and
 * binds them. A test then draws, reads a surface back as RGBA bytes and hands the image to
 * gl_expect_golden, which compares it or, in update mode, writes it as the new golden image.
 * TearDown releases the objects before the device and the device before the runtime.
 */
#include "support/gpu_gl_fixture.h"

#include <cstdlib>
#include <cstring>

#include "platform/os/os_screenshot.h"
#include "support/test_paths.h"
#include "tools/shader_pack/shader_pack_writer.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {
constexpr uint32_t kVertexBufferBytes = 64 * 1024;
}

// Reorders the stored R, G, B, A bytes: 10 20 30 ff (hex) gives 0xff102030, the form in which the
// vertex colours are written.
uint32_t GlImage::argb(uint32_t x_value, uint32_t y_value) const {
  const uint8_t* p = at(x_value, y_value);
  return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// The largest difference of one channel, not the sum: (10, 20, 30, 255) against (12, 20, 25, 255)
// gives 5.
int gl_pixel_distance(const uint8_t* first, const uint8_t* second) {
  int worst = 0;
  for (int c = 0; c < 4; c++) worst = std::max(worst, std::abs(int(first[c]) - int(second[c])));
  return worst;
}

bool gl_read_png(const std::string& path, GlImage* out) {
  int w = 0, h = 0, n = 0;
  // The 4 asks for RGBA whatever the file holds, so the file's own channel count in n is not
  // needed. On failure `out` stays as it was.
  uint8_t* data = stbi_load(path.c_str(), &w, &h, &n, 4);
  if (!data) return false;
  out->width = uint32_t(w);
  out->height = uint32_t(h);
  out->rgba.assign(data, data + size_t(w) * h * 4);
  stbi_image_free(data);
  return true;
}

std::string gl_golden_path(const std::string& name) {
  return std::string(KELVO_TESTS_DIR) + "/platform/golden/" + name + ".png";
}

GpuPresentParams gpu_test_params(uint32_t width, uint32_t height) {
  GpuPresentParams params = {};
  params.back_buffer_width = width;
  params.back_buffer_height = height;
  params.back_buffer_format = GPU_FMT_A8R8G8B8;
  params.back_buffer_count = 1;
  params.swap_effect = GPU_SWAPEFFECT_DISCARD;
  params.windowed = 1;
  params.enable_auto_depth_stencil = 1;
  params.auto_depth_stencil_format = GPU_FMT_D24S8;
  params.presentation_interval = GPU_PRESENT_INTERVAL_IMMEDIATE;
  return params;
}

// A skip or a failed assertion returns from here at once, and TearDown still runs, so it may meet
// a fixture that is half built.
void GlDeviceTest::SetUp() {
  rt = gpu_runtime_create(GPU_BACKEND_GL);
  if (!rt) GTEST_SKIP() << "no usable OpenGL: " << gpu_gl_unavailable_reason();
  params = gpu_test_params(kSize, kSize);
  params.multisample_type = samples;
  // Asked before the device is created, so that a missing sample count skips the test instead of
  // failing it. A count of 0 needs no query.
  if (samples && gpu_failed(gpu_check_multisample(rt, 0, GPU_FMT_A8R8G8B8, true, samples, nullptr)))
    GTEST_SKIP() << "no multisampling with " << samples << " samples";
  ASSERT_EQ(gpu_create_device(rt, 0, nullptr, &params, nullptr, &dev), GPU_OK);
  // The order of these three lines matters: make_vs and make_ps put a shader on the extra lists
  // once vs or ps_texture is set. Were ps_texture made before ps_colour, ps_colour would be listed
  // as well and released twice.
  vs = make_vs(vertex_source());
  ps_colour = make_ps(colour_source());
  ps_texture = make_ps(texture_source());
  // The offsets 0, 16 and 24 must match GlTestVertex: four floats of position, two of texture
  // coordinates, then the packed colour.
  const GpuVertexElement elements[] = {
      {0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
      {0, 16, GPU_DECLTYPE_FLOAT2, 0, GPU_DECLUSAGE_TEXCOORD, 0},
      {0, 24, GPU_DECLTYPE_PACKED_COLOR, 0, GPU_DECLUSAGE_COLOR, 0},
      GPU_DECL_END,
  };
  ASSERT_EQ(gpu_create_vertex_decl(dev, elements, &decl), GPU_OK);
  ASSERT_EQ(gpu_create_vertex_buffer(dev, kVertexBufferBytes, GPU_USAGE_DYNAMIC | GPU_USAGE_WRITEONLY,
                                     GPU_POOL_DEFAULT, &vb),
            GPU_OK);
  use_shaders(ps_colour);
}

void GlDeviceTest::TearDown() {
  if (dev) {
    gpu_release_vertex_buffer(dev, vb);
    gpu_release_vertex_decl(dev, decl);
    gpu_release_vertex_shader(dev, vs);
    gpu_release_pixel_shader(dev, ps_colour);
    gpu_release_pixel_shader(dev, ps_texture);
    for (GpuVertexShader s : extra_vs) gpu_release_vertex_shader(dev, s);
    for (GpuPixelShader s : extra_ps) gpu_release_pixel_shader(dev, s);
    gpu_release_device(dev);
  }
  // Outside the test of dev, because the multisampling skip leaves a runtime without a device.
  gpu_runtime_release(rt);
}

// The position passes through unchanged, so vertices are given in clip space; rect_vertices
// converts from pixels.
const char* GlDeviceTest::vertex_source() {
  return "#version 330 core\n"
         "in vec4 a_position0;\n"
         "in vec2 a_texcoord0;\n"
         "in vec4 a_color0;\n"
         "out vec2 v_uv;\n"
         "out vec4 v_colour;\n"
         "void main() {\n"
         "  gl_Position = a_position0;\n"
         "  v_uv = a_texcoord0;\n"
         "  v_colour = a_color0;\n"
         "}\n";
}

const char* GlDeviceTest::colour_source() {
  return "#version 330 core\n"
         "in vec2 v_uv;\n"
         "in vec4 v_colour;\n"
         "out vec4 o_color0;\n"
         "void main() { o_color0 = v_colour; }\n";
}

// The texel is multiplied by the vertex colour, so opaque white vertices (0xffffffff) show the
// texture unchanged.
const char* GlDeviceTest::texture_source() {
  return "#version 330 core\n"
         "uniform sampler2D ps_s0;\n"
         "in vec2 v_uv;\n"
         "in vec4 v_colour;\n"
         "out vec4 o_color0;\n"
         "void main() { o_color0 = texture(ps_s0, v_uv) * v_colour; }\n";
}

// A failure is reported with EXPECT, as gtest's ASSERT macros need a function that returns void;
// the caller then gets the handle as the failed call left it.
GpuVertexShader GlDeviceTest::make_vs(const std::string& source) {
  std::vector<uint8_t> payload = shader_pack_make_payload(0, source);
  GpuVertexShader s = {};
  EXPECT_EQ(gpu_create_vertex_shader(dev, payload.data(), payload.size(), &s), GPU_OK);
  if (s && vs) extra_vs.push_back(s);
  return s;
}

GpuPixelShader GlDeviceTest::make_ps(const std::string& source) {
  std::vector<uint8_t> payload = shader_pack_make_payload(1, source);
  GpuPixelShader s = {};
  EXPECT_EQ(gpu_create_pixel_shader(dev, payload.data(), payload.size(), &s), GPU_OK);
  // ps_texture is still null while SetUp makes its own two shaders; later ones are listed here for
  // TearDown.
  if (s && ps_texture) extra_ps.push_back(s);
  return s;
}

// Rebinds the whole input as well, so a test that has bound other shaders or streams gets back to
// the fixture's state with one call.
void GlDeviceTest::use_shaders(GpuPixelShader ps) {
  ASSERT_EQ(gpu_set_vertex_shader(dev, vs), GPU_OK);
  ASSERT_EQ(gpu_set_pixel_shader(dev, ps), GPU_OK);
  ASSERT_EQ(gpu_set_vertex_decl(dev, decl), GPU_OK);
  ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, sizeof(GlTestVertex)), GPU_OK);
}

// `primitives` counts triangles, lines or points, not vertices: a strip of 4 vertices has 2
// triangles. Each call overwrites the buffer from its start.
void GlDeviceTest::draw(GpuPrimitive type, const std::vector<GlTestVertex>& vertices, uint32_t primitives) {
  void* p = nullptr;
  size_t bytes = vertices.size() * sizeof(GlTestVertex);
  ASSERT_LE(bytes, kVertexBufferBytes);
  // Discarding gives up the old contents, so vertices of an earlier draw need not be kept or
  // waited for.
  ASSERT_EQ(gpu_lock_vertex_buffer(dev, vb, 0, uint32_t(bytes), GPU_LOCK_DISCARD, &p), GPU_OK);
  std::memcpy(p, vertices.data(), bytes);
  ASSERT_EQ(gpu_unlock_vertex_buffer(dev, vb), GPU_OK);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  // EXPECT rather than ASSERT: a failed draw must still reach gpu_end_scene, or the scene would
  // stay open.
  EXPECT_EQ(gpu_draw(dev, type, 0, primitives), GPU_OK) << gpu_gl_last_error(dev);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
}

std::vector<GlTestVertex> GlDeviceTest::rect_vertices(float x0, float y0, float x1, float y1, uint32_t argb, float z_value,
                                                      uint32_t target_w, uint32_t target_h) {
  // Direct3D's screen x = (clip x + 1) / 2 * width and y = (1 - clip y) / 2
  // * height; the corners lie half a pixel before the first pixel centre.
  auto cx = [&](float x_value) { return (x_value - 0.5f) / float(target_w) * 2.0f - 1.0f; };
  // Clip y points up and pixel y down, hence the subtraction. For a height of 64, y = 0 gives
  // 1.015625 and y = 64 gives -0.984375.
  auto cy = [&](float y_value) { return 1.0f - (y_value - 0.5f) / float(target_h) * 2.0f; };
  // Strip order: top left, top right, bottom left, bottom right. The texture coordinates run from
  // 0 to 1 over the rectangle.
  return {
      {cx(x0), cy(y0), z_value, 1.0f, 0.0f, 0.0f, argb},
      {cx(x1), cy(y0), z_value, 1.0f, 1.0f, 0.0f, argb},
      {cx(x0), cy(y1), z_value, 1.0f, 0.0f, 1.0f, argb},
      {cx(x1), cy(y1), z_value, 1.0f, 1.0f, 1.0f, argb},
  };
}

void GlDeviceTest::draw_rect(float x0, float y0, float x1, float y1, uint32_t argb, float z_value) {
  draw(GPU_PT_TRIANGLESTRIP, rect_vertices(x0, y0, x1, y1, argb, z_value), 2);
}

// The size comes from the surface itself, so targets of other sizes than the back buffer can be
// read too. Rows are packed at four bytes a pixel.
GlImage GlDeviceTest::read(GpuSurface surface) {
  GpuResourceDesc desc = {};
  EXPECT_EQ(gpu_surface_desc(dev, surface, &desc), GPU_OK);
  GlImage image;
  image.width = desc.width;
  image.height = desc.height;
  image.rgba.resize(size_t(desc.width) * desc.height * 4);
  EXPECT_TRUE(gpu_gl_read_surface(dev, surface, image.rgba.data(), image.rgba.size())) << gpu_gl_last_error(dev);
  return image;
}

GlImage GlDeviceTest::read_back_buffer() {
  GpuSurface bb = {};
  EXPECT_EQ(gpu_back_buffer(dev, &bb), GPU_OK);
  return read(bb);
}

void GlDeviceTest::expect_golden(const GlImage& image, const std::string& name, int tolerance) {
  gl_expect_golden(image, name, tolerance);
}

// A pixel counts as bad when one channel is off by more than `tolerance`; the check fails when
// more than `allowed` pixels are bad.
void gl_expect_golden(const GlImage& image, const std::string& name, int tolerance, uint32_t allowed) {
  const std::string path = gl_golden_path(name);
  const char* update = std::getenv("KELVO_UPDATE_GOLDEN");
  // Just the exact value "1" turns on writing. Nothing is compared in that case, so such a run
  // says nothing about the drawing.
  if (update && std::strcmp(update, "1") == 0) {
    ASSERT_TRUE(os_write_png(path.c_str(), image.width, image.height, image.rgba.data(), image.width * 4)) << path;
    return;
  }
  GlImage golden;
  ASSERT_TRUE(gl_read_png(path, &golden)) << "no golden image " << path << " (KELVO_UPDATE_GOLDEN=1 writes it)";
  // The loop below indexes both images with the same coordinates, so the sizes must agree first.
  ASSERT_EQ(golden.width, image.width);
  ASSERT_EQ(golden.height, image.height);
  uint32_t bad = 0, first_x = 0, first_y = 0;
  for (uint32_t y = 0; y < image.height; y++)
    for (uint32_t x = 0; x < image.width; x++)
      if (gl_pixel_distance(image.at(x, y), golden.at(x, y)) > tolerance && bad++ == 0) {
        // The count goes up for each bad pixel, but its old value is 0 for the first alone, so
        // this keeps the topmost bad pixel, and the leftmost in its row.
        first_x = x;
        first_y = y;
      }
  if (bad > allowed) {
    // The image drawn goes beside the test's working directory for a look.
    const std::string actual = name + ".actual.png";
    os_write_png(actual.c_str(), image.width, image.height, image.rgba.data(), image.width * 4);
    ADD_FAILURE() << name << ": " << bad << " pixels differ from the golden image by more than " << tolerance
                  << "; the first at (" << first_x << ", " << first_y << ") is " << std::hex
                  << image.argb(first_x, first_y) << " instead of " << golden.argb(first_x, first_y)
                  << "; drawn image written to " << actual;
  }
}

void GlDeviceTest::expect_clean() {
  EXPECT_EQ(gpu_gl_poll_driver_errors(dev), 0u);
  EXPECT_STREQ(gpu_gl_last_error(dev), "");
}

// Averages each block of 2 x 2 pixels, channel by channel. An odd last row or column is dropped: a
// width of 5 gives 2.
GlImage gl_half_size(const GlImage& image) {
  GlImage small;
  small.width = image.width / 2;
  small.height = image.height / 2;
  small.rgba.resize(size_t(small.width) * small.height * 4);
  for (uint32_t y = 0; y < small.height; ++y)
    for (uint32_t x = 0; x < small.width; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        uint32_t sum = 0;
        for (uint32_t j = 0; j < 2; ++j)
          for (uint32_t i = 0; i < 2; ++i) sum += image.at(2 * x + i, 2 * y + j)[c];
        // The sum can reach 1020, hence the wide type; the division rounds down, so 10, 11, 11 and
        // 11 give 43 / 4 = 10.
        small.rgba[(size_t(y) * small.width + x) * 4 + c] = uint8_t(sum / 4);
      }
  return small;
}
