// Render targets on the gl device: textures drawn into and drawn back,
// StretchRect, several targets at once, automatic mip chains and stencil.
#include "support/gpu_gl_fixture.h"

namespace {

// Draws into textures and surfaces, copies between them, and compares the pixels read back with
// colours worked out beforehand. A test makes its targets with make_target, binds the surface that
// level0 gives and draws; it then reads that surface directly or returns to back_buffer and
// samples the texture there. make_target records its textures, while a test adds its depth
// surfaces to depths by hand; TearDown releases both lists. Sizes given to the vertex helpers must
// match the bound target, which is often smaller than the 64 by 64 back buffer.
class GlTarget : public GlDeviceTest {
 protected:
  // The render target flag is added here, so usage carries extras alone. The checks are EXPECT
  // because googletest allows ASSERT only in functions that return void; after a failure the empty
  // handle is still recorded and returned.
  GpuTexture make_target(uint32_t size, GpuFormat format, uint32_t levels = 1, uint32_t usage = 0) {
    GpuTexture t = {};
    EXPECT_EQ(gpu_create_texture(dev, size, size, levels, GPU_USAGE_RENDERTARGET | usage, format, GPU_POOL_DEFAULT, &t),
              GPU_OK);
    textures.push_back(t);
    return t;
  }
  GpuSurface level0(GpuTexture texture) {
    GpuSurface s = {};
    EXPECT_EQ(gpu_texture_surface(dev, texture, 0, 0, &s), GPU_OK);
    return s;
  }
  GpuSurface back_buffer() {
    GpuSurface s = {};
    EXPECT_EQ(gpu_back_buffer(dev, &s), GPU_OK);
    return s;
  }
  // Without a device there is nothing to release. Texture 0 is unbound before the textures go, and
  // the base class comes last because the releases still need dev.
  void TearDown() override {
    if (dev) {
      gpu_set_texture(dev, 0, {});
      for (GpuTexture t : textures) gpu_release_texture(dev, t);
      for (GpuSurface s : depths) gpu_release_surface(dev, s);
    }
    GlDeviceTest::TearDown();
  }
  // Red top-left quadrant, green top-right, blue bottom-left, white
  // elsewhere, on a target of the given size.
  void draw_quadrants(float size) {
    float h = size / 2;
    auto rect = [&](float x0, float y0, float x1, float y1, uint32_t argb) {
      // The target's size goes to rect_vertices so that pixel coordinates map onto this target and
      // not onto the back buffer. The final 2 counts the triangles of the strip.
      draw(GPU_PT_TRIANGLESTRIP, rect_vertices(x0, y0, x1, y1, argb, 0.5f, uint32_t(size), uint32_t(size)), 2);
    };
    rect(0, 0, h, h, 0xffff0000);
    rect(h, 0, size, h, 0xff00ff00);
    rect(0, h, h, size, 0xff0000ff);
    rect(h, h, size, size, 0xffffffff);
  }
  std::vector<GpuTexture> textures;
  // Filled by the tests themselves, straight after creation, so that an ASSERT that ends the test
  // early still leaves the surface to TearDown.
  std::vector<GpuSurface> depths;
};

// Guards against a vertical flip between drawing and sampling: upside down, pixel (2, 2) would
// show the blue quadrant instead of the red one. The 32 texels spread over 64 pixels, so pixel
// (60, 2) shows texel (30, 1), which is green.
TEST_F(GlTarget, ATextureDrawnIntoIsDrawnBackTheRightWayUp) {
  GpuTexture target = make_target(32, GPU_FMT_A8R8G8B8);
  GpuSurface depth = {};
  ASSERT_EQ(gpu_create_depth_stencil_surface(dev, 32, 32, GPU_FMT_D24S8, 0, 0, true, &depth), GPU_OK);
  depths.push_back(depth);
  ASSERT_EQ(gpu_set_render_target(dev, 0, level0(target)), GPU_OK);
  ASSERT_EQ(gpu_set_depth_stencil(dev, depth), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  draw_quadrants(32);
  // Back to the back buffer: the target's texels cover it once, point sampled.
  ASSERT_EQ(gpu_set_render_target(dev, 0, back_buffer()), GPU_OK);
  GpuSurface auto_depth = {};
  ASSERT_EQ(gpu_set_depth_stencil(dev, auto_depth), GPU_OK);
  // Colour alone is cleared, since the 32 by 32 depth surface has just been replaced by an empty
  // handle.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);
  ASSERT_EQ(gpu_set_texture(dev, 0, target), GPU_OK);
  draw_rect(0, 0, 64, 64, 0xffffffff);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(2, 2), 0xffff0000u);
  EXPECT_EQ(image.argb(60, 2), 0xff00ff00u);
  EXPECT_EQ(image.argb(2, 60), 0xff0000ffu);
  EXPECT_EQ(image.argb(60, 60), 0xffffffffu);
  expect_golden(image, "render_target");
  expect_clean();
}

TEST_F(GlTarget, StretchRectCopiesAndScalesRectanglesFromTheTop) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  draw_quadrants(64);
  GpuTexture half = make_target(32, GPU_FMT_A8R8G8B8);
  GpuTexture part = make_target(32, GPU_FMT_X8R8G8B8);
  // The whole back buffer at half size; its top-right quadrant into the
  // bottom-left of another target, twice as large.
  ASSERT_EQ(gpu_stretch_rect(dev, back_buffer(), nullptr, level0(half), nullptr, GPU_STRETCH_LINEAR), GPU_OK);
  // Edges are left, top, right, bottom. The source is 8 by 8 pixels inside the green quadrant and
  // the destination 16 by 16, so each pixel doubles both ways. Counted from the bottom, the source
  // would be white and the copy would land on rows 0 to 15.
  GpuRect from = {40, 8, 48, 16}, to = {0, 16, 16, 32};
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff404040, 1.0f, 0), GPU_OK);  // no effect on copies made
  ASSERT_EQ(gpu_set_render_target(dev, 0, level0(part)), GPU_OK);
  // The grey marks texels the later copy must leave alone; (8, 8) and (24, 24) are checked for it.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff808080, 1.0f, 0), GPU_OK);
  ASSERT_EQ(gpu_set_render_target(dev, 0, back_buffer()), GPU_OK);
  GlImage before = read_back_buffer();
  // Proves that the back buffer was really wiped, so the colours found in half later can come only
  // from the copy made before the clear.
  ASSERT_EQ(before.argb(0, 0), 0xff404040u);
  // Draw the quadrants again to copy from them.
  draw_quadrants(64);
  ASSERT_EQ(gpu_stretch_rect(dev, back_buffer(), &from, level0(part), &to, GPU_STRETCH_POINT), GPU_OK);
  GlImage h = read(level0(half));
  GlImage p = read(level0(part));
  // At half size, texel (4, 4) comes from around pixel (8, 8) and (28, 4) from around (56, 8),
  // well away from the quadrant edges where linear filtering mixes colours.
  EXPECT_EQ(h.argb(4, 4), 0xffff0000u);
  EXPECT_EQ(h.argb(28, 4), 0xff00ff00u);
  EXPECT_EQ(h.argb(4, 28), 0xff0000ffu);
  EXPECT_EQ(p.argb(8, 24), 0xff00ff00u);
  EXPECT_EQ(p.argb(8, 8), 0xff808080u);
  EXPECT_EQ(p.argb(24, 24), 0xff808080u);
  // Show both side by side.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff404040, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);
  ASSERT_EQ(gpu_set_texture(dev, 0, half), GPU_OK);
  draw_rect(0, 0, 32, 32, 0xffffffff);
  ASSERT_EQ(gpu_set_texture(dev, 0, part), GPU_OK);
  draw_rect(32, 32, 64, 64, 0xffffffff);
  // Misuse: a rectangle past the surface. Colour copies may happen inside a
  // scene (depth copies may not) and leave the frame as it is.
  GpuRect outside = {0, 0, 65, 10};
  EXPECT_EQ(gpu_stretch_rect(dev, back_buffer(), &outside, level0(half), nullptr, GPU_STRETCH_POINT), GPU_INVALID_CALL);
  ASSERT_EQ(gpu_begin_scene(dev), GPU_OK);
  EXPECT_EQ(gpu_stretch_rect(dev, back_buffer(), nullptr, level0(half), nullptr, GPU_STRETCH_POINT), GPU_OK);
  ASSERT_EQ(gpu_end_scene(dev), GPU_OK);
  // Clears the error state after the call that was meant to fail, ahead of expect_clean.
  gpu_gl_clear_error(dev);
  expect_golden(read_back_buffer(), "stretch_rect");
  expect_clean();
}

TEST_F(GlTarget, APixelShaderWritesSeveralTargetsAtOnce) {
  GpuPixelShader two = make_ps(
      "#version 330 core\nin vec2 v_uv;\nin vec4 v_colour;\nout vec4 o_color0;\nout vec4 o_color1;\n"
      "void main() { o_color0 = v_colour; o_color1 = vec4(1.0) - v_colour; }\n");
  GpuTexture a = make_target(16, GPU_FMT_A8R8G8B8), b = make_target(16, GPU_FMT_A8R8G8B8);
  ASSERT_EQ(gpu_set_render_target(dev, 0, level0(a)), GPU_OK);
  ASSERT_EQ(gpu_set_render_target(dev, 1, level0(b)), GPU_OK);
  ASSERT_EQ(gpu_set_depth_stencil(dev, {}), GPU_OK);
  // One clear has to reach both bound targets; column 12 of the second, which the rectangle does
  // not cover, shows whether it did.
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff000000, 1.0f, 0), GPU_OK);
  use_shaders(two);
  draw(GPU_PT_TRIANGLESTRIP, rect_vertices(0, 0, 8, 16, 0xffff8000, 0.5f, 16, 16), 2);
  EXPECT_EQ(read(level0(a)).argb(4, 4), 0xffff8000u);
  // The complement of ffff8000 channel by channel: alpha and red go from ff to 00, green from 80
  // to 7f, blue from 00 to ff.
  EXPECT_EQ(read(level0(b)).argb(4, 4), 0x00007fffu);
  EXPECT_EQ(read(level0(b)).argb(12, 4), 0xff000000u);  // cleared with the first
  expect_clean();
}

TEST_F(GlTarget, AnAutomaticMipChainFollowsItsTopLevel) {
  // Five levels are the full chain for 16 texels: 16, 8, 4, 2, 1.
  GpuTexture t = make_target(16, GPU_FMT_A8R8G8B8, 5, GPU_USAGE_AUTOGENMIPMAP);
  ASSERT_EQ(gpu_set_render_target(dev, 0, level0(t)), GPU_OK);
  ASSERT_EQ(gpu_set_depth_stencil(dev, {}), GPU_OK);
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET, 0xff00ff00, 1.0f, 0), GPU_OK);
  draw(GPU_PT_TRIANGLESTRIP, rect_vertices(0, 0, 8, 16, 0xffff0000, 0.5f, 16, 16), 2);
  // Takes the texture off the target before it is sampled; OpenGL leaves reading a texture that is
  // being drawn into undefined.
  ASSERT_EQ(gpu_set_render_target(dev, 0, back_buffer()), GPU_OK);
  use_shaders(ps_texture);
  ASSERT_EQ(gpu_set_texture(dev, 0, t), GPU_OK);
  // The smallest level only: an even mix of red and green.
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_MIPFILTER, GPU_TEXF_POINT), GPU_OK);
  // Names the largest level that may be used. Sixteen texels on 8 pixels would otherwise choose
  // level 1; level 4 is the single texel that averages 8 red columns with 8 green ones, about 128
  // in both channels.
  ASSERT_EQ(gpu_set_sampler_state(dev, 0, GPU_SAMP_MAXMIPLEVEL, 4), GPU_OK);
  draw_rect(0, 0, 8, 8, 0xffffffff);
  GlImage image = read_back_buffer();
  const uint8_t* p = image.at(4, 4);
  EXPECT_NEAR(p[0], 128, 2);
  EXPECT_NEAR(p[1], 128, 2);
  expect_clean();
}

class GlMultisampled : public GlTarget {
 protected:
  // googletest constructs the fixture before it calls SetUp, so the sample count is in place when
  // GlDeviceTest::SetUp runs.
  GlMultisampled() { samples = 4; }
};

TEST_F(GlMultisampled, TheBackBufferIsResolvedForCopiesAndReads) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  // A diagonal edge through pixel centres: the pixels it crosses take a
  // share of each side.
  draw(GPU_PT_TRIANGLELIST,
       {{-1, 1, 0.5f, 1, 0, 0, 0xffffffff}, {1, 1, 0.5f, 1, 0, 0, 0xffffffff}, {-1, -1, 0.5f, 1, 0, 0, 0xffffffff}}, 1);
  GpuTexture copy = make_target(32, GPU_FMT_A8R8G8B8);
  ASSERT_EQ(gpu_stretch_rect(dev, back_buffer(), nullptr, level0(copy), nullptr, GPU_STRETCH_POINT), GPU_OK);
  EXPECT_EQ(gpu_present(dev), GPU_OK);
  // Read after the present, so the resolved picture has to outlast it.
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(2, 2), 0xffffffffu);
  EXPECT_EQ(image.argb(60, 60), 0xff000000u);
  int partial = 0;
  // Walks the 63 pixels where x + y is 64, which the edge crosses, and counts those whose red is
  // neither 0 nor 255. Without multisampling each would be fully one side or the other. Starting
  // at x = 0 would ask for row 64, outside the image.
  for (uint32_t x = 1; x < 64; x++) partial += image.at(x, 64 - x)[0] > 0 && image.at(x, 64 - x)[0] < 255;
  EXPECT_GT(partial, 48);
  GlImage small = read(level0(copy));
  EXPECT_EQ(small.argb(1, 1), 0xffffffffu);
  EXPECT_EQ(small.argb(30, 30), 0xff000000u);
  expect_clean();
}

TEST_F(GlTarget, StencilMasksLaterDrawsWithOneAndTwoSidedStates) {
  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER | GPU_CLEAR_STENCIL, 0xff000000, 1.0f, 0),
            GPU_OK);
  // Culling is off because the test draws a triangle of the opposite winding, which has to reach
  // the stencil.
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
  gpu_set_render_state(dev, GPU_RS_STENCILENABLE, 1);
  gpu_set_render_state(dev, GPU_RS_STENCILFUNC, GPU_CMP_ALWAYS);
  gpu_set_render_state(dev, GPU_RS_STENCILPASS, GPU_STENCILOP_REPLACE);
  gpu_set_render_state(dev, GPU_RS_STENCILREF, 1);
  // The first two draws only prepare the stencil; colour stays black until writes come back on.
  gpu_set_render_state(dev, GPU_RS_COLORWRITEENABLE, 0);
  draw_rect(0, 0, 32, 32, 0xffffffff);
  // Two-sided: counter-clockwise triangles increment instead.
  gpu_set_render_state(dev, GPU_RS_TWOSIDEDSTENCILMODE, 1);
  gpu_set_render_state(dev, GPU_RS_CCW_STENCILFUNC, GPU_CMP_ALWAYS);
  gpu_set_render_state(dev, GPU_RS_CCW_STENCILPASS, GPU_STENCILOP_INCRSAT);
  GlTestVertex a = {-1, 1, 0.5f, 1, 0, 0, 0xffffffff}, b = {0, 1, 0.5f, 1, 0, 0, 0xffffffff},
               c = {-1, 0, 0.5f, 1, 0, 0, 0xffffffff};
  draw(GPU_PT_TRIANGLELIST, {a, c, b}, 1);  // counter-clockwise: where x + y < 32 goes up by one
  gpu_set_render_state(dev, GPU_RS_TWOSIDEDSTENCILMODE, 0);
  gpu_set_render_state(dev, GPU_RS_COLORWRITEENABLE, 0xf);
  // Keeping the values lets the red pass leave the stencil as it was for the green pass, which
  // tests the same buffer against 1.
  gpu_set_render_state(dev, GPU_RS_STENCILPASS, GPU_STENCILOP_KEEP);
  gpu_set_render_state(dev, GPU_RS_STENCILFUNC, GPU_CMP_EQUAL);
  gpu_set_render_state(dev, GPU_RS_STENCILREF, 2);
  draw_rect(0, 0, 64, 64, 0xffff0000);
  gpu_set_render_state(dev, GPU_RS_STENCILREF, 1);
  draw_rect(0, 0, 64, 64, 0xff00ff00);
  GlImage image = read_back_buffer();
  EXPECT_EQ(image.argb(4, 4), 0xffff0000u);    // 1, then 2
  EXPECT_EQ(image.argb(20, 20), 0xff00ff00u);  // past the triangle: 1
  EXPECT_EQ(image.argb(60, 2), 0xff000000u);   // 0
  EXPECT_EQ(image.argb(60, 60), 0xff000000u);
  expect_clean();
}

}  // namespace
