// Point sprites on the gl device: their size from the render state or the
// vertex, their limits, and their texture coordinates from the top left.
#include <cstring>

#include "support/gpu_gl_fixture.h"

namespace {

uint32_t float_bits(float factor) {
  uint32_t u;
  std::memcpy(&u, &factor, 4);
  return u;
}

struct SizedVertex {
  float x, y, z, w;
  float size;
  uint32_t argb;
};

class GlPoints : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    sprite_ps = make_ps(
        "#version 330 core\nuniform sampler2D ps_s0;\nin vec4 v_colour;\nout vec4 o_color0;\n"
        "void main() { o_color0 = texture(ps_s0, gl_PointCoord) * v_colour; }\n");
    sized_vs = make_vs(
        "#version 330 core\nin vec4 a_position0;\nin float a_psize0;\nin vec4 a_color0;\nout vec4 v_colour;\n"
        "void main() { gl_Position = a_position0; gl_PointSize = a_psize0; v_colour = a_color0; }\n");
    const GpuVertexElement elements[] = {
        {0, 0, GPU_DECLTYPE_FLOAT4, 0, GPU_DECLUSAGE_POSITION, 0},
        {0, 16, GPU_DECLTYPE_FLOAT1, 0, GPU_DECLUSAGE_PSIZE, 0},
        {0, 20, GPU_DECLTYPE_PACKED_COLOR, 0, GPU_DECLUSAGE_COLOR, 0},
        GPU_DECL_END,
    };
    ASSERT_EQ(gpu_create_vertex_decl(dev, elements, &sized_decl), GPU_OK);
    // Four texels: red, green / blue, white.
    ASSERT_EQ(gpu_create_texture(dev, 2, 2, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_MANAGED, &tex), GPU_OK);
    GpuMappedBox box = {};
    ASSERT_EQ(gpu_lock_texture(dev, tex, 0, 0, nullptr, 0, &box), GPU_OK);
    const uint32_t texels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    for (int r = 0; r < 2; r++) std::memcpy(static_cast<uint8_t*>(box.data) + r * box.row_pitch, texels + 2 * r, 8);
    ASSERT_EQ(gpu_unlock_texture(dev, tex, 0, 0), GPU_OK);
  }
  void TearDown() override {
    if (dev) {
      gpu_set_texture(dev, 0, {});
      gpu_release_texture(dev, tex);
      gpu_release_vertex_decl(dev, sized_decl);
    }
    GlDeviceTest::TearDown();
  }
  // Clip position of a point centred on pixel centre (x, y).
  static float cx(float x_value) { return x_value / float(kSize) * 2.0f - 1.0f; }
  static float cy(float y_value) { return 1.0f - y_value / float(kSize) * 2.0f; }

  GpuPixelShader sprite_ps = {};
  GpuVertexShader sized_vs = {};
  GpuVertexDecl sized_decl = {};
  GpuTexture tex = {};
};

TEST_F(GlPoints, SpritesCoverTheirSizeAroundTheCentreWithCoordinatesFromTheTopLeft) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(sprite_ps);
  ASSERT_EQ(gpu_set_texture(dev, 0, tex), GPU_OK);
  // The first column and row of a sprite sample at 0 exactly: clamped, so
  // that rounding cannot wrap them to the far side.
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_ADDRESSU, GPU_TADDRESS_CLAMP), GPU_OK);
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_ADDRESSV, GPU_TADDRESS_CLAMP), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_POINTSPRITEENABLE, 1), GPU_OK);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_POINTSIZE, float_bits(16.0f)), GPU_OK);
  draw(GPU_PT_POINTLIST, {{cx(16), cy(16), 0.5f, 1, 0, 0, 0xffffffff}}, 1);
  // The largest size allowed caps what the state asks for.
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_POINTSIZE_MAX, float_bits(8.0f)), GPU_OK);
  draw(GPU_PT_POINTLIST, {{cx(48), cy(16), 0.5f, 1, 0, 0, 0xffffffff}}, 1);
  ASSERT_EQ(gpu_set_render_state(dev, GPU_RS_POINTSIZE_MAX, float_bits(64.0f)), GPU_OK);
  // Sizes from the vertices.
  ASSERT_EQ(gpu_set_vertex_shader(dev, sized_vs), GPU_OK);
  ASSERT_EQ(gpu_set_vertex_decl(dev, sized_decl), GPU_OK);
  ASSERT_EQ(gpu_set_stream_source(dev, 0, vb, 0, sizeof(SizedVertex)), GPU_OK);
  const SizedVertex sized[2] = {{cx(16), cy(48), 0.5f, 1, 4.0f, 0xffffffff}, {cx(44), cy(48), 0.5f, 1, 20.0f, 0xffffff00}};
  void* p = nullptr;
  ASSERT_EQ(gpu_lock_vertex_buffer(dev, vb, 0, sizeof sized, GPU_LOCK_DISCARD, &p), GPU_OK);
  std::memcpy(p, sized, sizeof sized);
  ASSERT_EQ(gpu_unlock_vertex_buffer(dev, vb), GPU_OK);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  ASSERT_EQ(gpu_draw(dev, GPU_PT_POINTLIST, 0, 2), GPU_OK) << gpu_gl_last_error(dev);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);

  GlImage image = read_back_buffer();
  // 16 pixels wide: pixels 8 to 23, its quadrants the texture's.
  EXPECT_EQ(image.argb(8, 8), 0xffff0000u);
  EXPECT_EQ(image.argb(23, 8), 0xff00ff00u);
  EXPECT_EQ(image.argb(8, 23), 0xff0000ffu);
  EXPECT_EQ(image.argb(23, 23), 0xffffffffu);
  EXPECT_EQ(image.argb(7, 16), 0xff404040u);
  EXPECT_EQ(image.argb(24, 16), 0xff404040u);
  EXPECT_EQ(image.argb(16, 7), 0xff404040u);
  EXPECT_EQ(image.argb(16, 24), 0xff404040u);
  // Capped at 8: pixels 44 to 51.
  EXPECT_EQ(image.argb(44, 12), 0xffff0000u);
  EXPECT_EQ(image.argb(43, 12), 0xff404040u);
  EXPECT_EQ(image.argb(51, 19), 0xffffffffu);
  EXPECT_EQ(image.argb(52, 19), 0xff404040u);
  // 4 and 20 from the vertices.
  EXPECT_EQ(image.argb(14, 46), 0xffff0000u);
  EXPECT_EQ(image.argb(13, 46), 0xff404040u);
  EXPECT_EQ(image.argb(17, 49), 0xffffffffu);
  EXPECT_EQ(image.argb(18, 49), 0xff404040u);
  EXPECT_EQ(image.argb(34, 38), 0xffff0000u);
  EXPECT_EQ(image.argb(53, 57), 0xffffff00u);
  EXPECT_EQ(image.argb(54, 57), 0xff404040u);
  expect_golden(image, "point_sprites");
  expect_clean();
}

}  // namespace
