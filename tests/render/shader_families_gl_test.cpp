// The built-in shader families on the OpenGL device: every pair of every
// family compiles and links, the Resample flat colour fills rectangles, and
// the Resample copy draws the mirrored margins of a picture.
#include <cstring>
#include <vector>

#include "render/mesh/building.h"
#include "render/mesh/layer.h"
#include "render/shaders/pack.h"
#include "support/gpu_gl_fixture.h"

namespace {

// Takes built-in shader packs from blob to pixels on a real OpenGL device. make_pairs parses a
// pack, creates each of its shaders once and resolves the family's ids to vertex and pixel shader
// pairs; use_pair then binds one pair with the fixture's vertex declaration and buffer, ready for
// a draw. The first test draws with each pair and checks the device's error text, while the other
// two read the back buffer and compare single pixels and a golden image. Each test returns at once
// when the fixture has no device.
class GlShaderFamilies : public GlDeviceTest {
 protected:
  // The shaders of every pair of a family's pack, in pair order.
  struct Pairs {
    // The two vectors run in parallel: one index gives both halves of a pair. The same handle may
    // appear several times, since rows can share a shader.
    std::vector<GpuVertexShader> vs;
    std::vector<GpuPixelShader> ps;
  };

  // Failures in here are non-fatal EXPECTs, because the fatal GoogleTest assertions can only be
  // used in functions that return void.
  Pairs make_pairs(const ShaderFamilyData& family) {
    Pairs out;
    ShaderPackView v;
    EXPECT_TRUE(gfx_parse_shader_pack(family.blob, family.blob_size, &v)) << family.name;
    std::vector<GpuVertexShader> vs(v.vs_count);
    std::vector<GpuPixelShader> ps(v.ps_count);
    for (uint32_t i = 0; i < v.vs_count; ++i) {
      uint32_t size = 0;
      // The first argument picks the stage: 0 for vertex shaders here, 1 for pixel shaders in the
      // next loop.
      const uint8_t* code = v.shader_code(0, i, &size);
      EXPECT_EQ(gpu_create_vertex_shader(dev, code, size, &vs[i]), GPU_OK);
      extra_vs.push_back(vs[i]);
    }
    for (uint32_t i = 0; i < v.ps_count; ++i) {
      uint32_t size = 0;
      const uint8_t* code = v.shader_code(1, i, &size);
      EXPECT_EQ(gpu_create_pixel_shader(dev, code, size, &ps[i]), GPU_OK);
      extra_ps.push_back(ps[i]);
    }
    for (uint32_t pair = 0; pair < family.pair_count; ++pair) {
      // An id leads to a row, and the row holds the indices of the two shaders. The search goes by
      // id because the pack's order need not be the family's pair order.
      int row = -1;
      for (uint32_t i = 0; i < v.id_count; ++i)
        if (v.id(i) == family.ids[pair]) row = int(v.id_row(i));
      EXPECT_GE(row, 0) << family.name << " pair " << pair;
      // A missing id leaves the result shorter than pair_count, which the linking test checks
      // before it indexes the vectors.
      if (row < 0) continue;
      out.vs.push_back(vs[v.row_vs(uint32_t(row))]);
      out.ps.push_back(ps[v.row_ps(uint32_t(row))]);
    }
    return out;
  }

  // A fatal assertion leaves only this helper, not the test that called it.
  void use_pair(const Pairs& pairs, uint32_t pair) {
    ASSERT_EQ(gpu_set_vertex_shader(dev, pairs.vs[pair]), GPU_OK);
    ASSERT_EQ(gpu_set_pixel_shader(dev, pairs.ps[pair]), GPU_OK);
    ASSERT_EQ(gpu_set_vertex_decl(dev, decl), GPU_OK);
    ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, sizeof(GlTestVertex)), GPU_OK);
  }
};

TEST_F(GlShaderFamilies, EveryPairOfEveryFamilyLinks) {
  if (!dev) return;
  for (const ShaderFamilyData* f :
       {&kResampleShaderFamily, &kProShadeShaderFamily, &kPlanetShaderFamily, &kVSParShaderFamily,
        &kQuenUberShaderFamily, &kBuildingShadeShaderFamily}) {
    const Pairs pairs = make_pairs(*f);
    // This has to stop the test, as the loop below indexes the pairs up to pair_count.
    ASSERT_EQ(pairs.vs.size(), f->pair_count) << f->name;
    for (uint32_t pair = 0; pair < f->pair_count; ++pair) {
      use_pair(pairs, pair);
      draw_rect(8, 8, 24, 24, 0xffffffff);  // a draw links the pair's program
      ASSERT_STREQ(gpu_gl_last_error(dev), "") << f->name << " pair " << pair;
    }
  }
  expect_clean();
}

TEST_F(GlShaderFamilies, ResampleFlatColourFillsRectangles) {
  if (!dev) return;
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff202020, 1.0f, 0), GPU_OK);
  const Pairs pairs = make_pairs(kResampleShaderFamily);
  use_pair(pairs, 3);
  const struct {
    float x0, y0, x1, y1;
    float colour[4];
    uint32_t argb;
  } rects[] = {{4, 4, 28, 28, {1, 0, 0, 1}, 0xffff0000},
               {36, 4, 60, 28, {0, 1, 0, 1}, 0xff00ff00},
               {4, 36, 60, 60, {0.25f, 0.5f, 1, 1}, 0xff4080ff}};
  for (const auto& r : rects) {
    // Two registers of four floats: the rectangle's colour, then 0, 0, 0, 1. The vertices are all
    // white, so the colour read back has to come from these constants.
    const float constants[8] = {r.colour[0], r.colour[1], r.colour[2], r.colour[3], 0, 0, 0, 1};
    ASSERT_EQ(gpu_set_ps_constants(dev, 0, constants, 2), GPU_OK);
    draw_rect(r.x0, r.y0, r.x1, r.y1, 0xffffffff);
  }
  const GlImage image = read_back_buffer();
  for (const auto& r : rects) {
    // Samples the middle of the rectangle, well away from its edges: for 4 to 28 that is pixel 16.
    const uint32_t got = image.argb(uint32_t(r.x0 + r.x1) / 2, uint32_t(r.y0 + r.y1) / 2);
    // Channels are compared one by one with a tolerance of 1, because 0.5 * 255 = 127.5 may be
    // stored as 127 or 128.
    for (int shift : {0, 8, 16, 24})
      EXPECT_NEAR(int((got >> shift) & 0xff), int((r.argb >> shift) & 0xff), 1) << std::hex << got;
  }
  EXPECT_EQ(image.argb(32, 32), 0xff202020u);  // between the rectangles
  expect_golden(image, "resample_flat_colour");
  expect_clean();
}

TEST_F(GlShaderFamilies, ResampleCopyDrawsMirroredMargins) {
  if (!dev) return;
  // The picture: red across, green down.
  GpuTexture system = {}, picture = {};
  // The picture is written into a system memory texture, which can be locked, and then copied to
  // the default pool texture that is drawn from.
  ASSERT_EQ(gpu_create_texture(dev, kSize, kSize, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
  GpuMappedBox box;
  ASSERT_EQ(gpu_lock_texture(dev, system, 0, 0, nullptr, 0, &box), GPU_OK);
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      // Red is 4x and green 4y, at most 252 for 64 pixels, so no channel overflows. Each texel is
      // unique, which lets a mirrored pixel be traced to its source.
      const uint32_t texel = 0xff000000u | (x * 4) << 16 | (y * 4) << 8 | 0x40;
      // Rows are addressed by the returned pitch, which may be larger than the width times four.
      std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch + x * 4, &texel, 4);
    }
  gpu_unlock_texture(dev, system, 0, 0);
  ASSERT_EQ(gpu_create_texture(dev, kSize, kSize, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &picture), GPU_OK);
  ASSERT_EQ(gpu_update_texture(dev, system, picture), GPU_OK);

  const Pairs pairs = make_pairs(kResampleShaderFamily);
  use_pair(pairs, 0);
  ASSERT_EQ(gpu_set_texture(dev, 0, picture), GPU_OK);
  // Point filtering returns unblended texels, so the pixels below can be compared exactly.
  for (GpuSamplerState s : {GPU_SAMP_MAGFILTER, GPU_SAMP_MINFILTER})
    ASSERT_EQ(gpu_set_sampler_state(dev, 0, s, GPU_TEXF_POINT), GPU_OK);
  for (GpuSamplerState s : {GPU_SAMP_ADDRESSU, GPU_SAMP_ADDRESSV})
    ASSERT_EQ(gpu_set_sampler_state(dev, 0, s, GPU_TADDRESS_CLAMP), GPU_OK);
  // A rectangle of the target from a rectangle of the picture (pixels; a
  // negative size reads backwards).
  auto band = [&](float dx, float dy, float dw, float dh, float sx, float sy, float sw, float sh) {
    std::vector<GlTestVertex> v = rect_vertices(dx, dy, dx + dw, dy + dh, 0xffffffff, 0.5f);
    const float n = float(kSize);
    for (GlTestVertex& c : v) {
      // The rectangle's corners come with coordinates 0 or 1, which pick the start or the far end
      // of the source range. With a negative size the far end lies before the start, and that
      // mirrors the band.
      c.u = (c.u == 0 ? sx : sx + sw) / n;
      c.v = (c.v == 0 ? sy : sy + sh) / n;
    }
    draw(GPU_PT_TRIANGLESTRIP, v, 2);
  };
  const float m = 8, w = float(kSize), mid = w - 2 * m;
  // The full picture goes first because the margins are painted over it. In the left band, the
  // centre of pixel 0 reads 16 - 0.5 = 15.5, which is texel 15; in the right band, pixel 56 reads
  // 55.5, which is texel 55.
  band(0, 0, w, w, 0, 0, w, w);  // the picture itself
  band(0, m, m, mid, 2 * m, m, -m, mid);                  // left
  band(w - m, m, m, mid, w - m, m, -m, mid);              // right
  band(m, 0, mid, m, m, 2 * m, mid, -m);                  // top
  band(m, w - m, mid, m, m, w - m, mid, -m);              // bottom
  // Corners run backwards on both axes, so pixel (0, 0) shows texel (15, 15).
  band(0, 0, m, m, 2 * m, 2 * m, -m, -m);                 // corners
  band(w - m, 0, m, m, w - m, 2 * m, -m, -m);
  band(0, w - m, m, m, 2 * m, w - m, -m, -m);
  band(w - m, w - m, m, m, w - m, w - m, -m, -m);
  // The picture is unbound before it is released further down.
  gpu_set_texture(dev, 0, {});

  const GlImage image = read_back_buffer();
  // Each margin pixel repeats the picture's pixel mirrored at the margin's
  // inner edge: x < 8 shows 15 - x, x >= 56 shows 111 - x.
  EXPECT_EQ(image.argb(0, 32), image.argb(15, 32));
  // Pixels 7 and 8 meet at the margin's inner edge, so they must match; an error of one texel in
  // the mirroring would show here.
  EXPECT_EQ(image.argb(7, 32), image.argb(8, 32));
  EXPECT_EQ(image.argb(63, 32), image.argb(48, 32));
  EXPECT_EQ(image.argb(32, 0), image.argb(32, 15));
  EXPECT_EQ(image.argb(0, 0), image.argb(15, 15));
  // Red is 20 * 4 = 80 and green 30 * 4 = 120, so the middle is the picture unshifted.
  EXPECT_EQ(image.argb(20, 30), 0xff000000u | 80u << 16 | 120u << 8 | 0x40);  // inside: the picture
  expect_golden(image, "resample_mirrored_margins");
  gpu_release_texture(dev, picture);
  gpu_release_texture(dev, system);
  expect_clean();
}

}  // namespace
