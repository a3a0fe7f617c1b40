// A bitmap font bound from the database on the gl device: its 1-bit page
// becomes a texture, and a line of its text drawn from it glyph box by glyph
// box at whole-pixel scales 1 and 2 lights exactly the page's bits, each one
// a pixel or a 2 x 2 block. Compared with a golden image.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/device/lifecycle.h"
#include "render/device/dynamic_buffers.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "render/device/vertex_format.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "ui/bit_font_archive.h"
#include "ui/font_archive.h"
#include "ui/text/font_component.h"
#include "ui/text/fonts.h"
#include "ui/text/measure.h"

namespace bitmap_font_gl_test {

using namespace bit_font_archive;
constexpr const char* kText = "LED 4";

std::string description() { return bit_font_archive::description({4}); }

// The renderer on the fixture's gl device, so that the binding makes its
// page textures there.
class GlBitmapFont : public GlDeviceTest {
 protected:
  void SetUp() override {
    GlDeviceTest::SetUp();
    if (!dev) return;
    ASSERT_TRUE(render_attach_device(dev));
    g_gfx_device.params = params;
    tex_table_init(kTexFirstDynamicId);
    text_clear_font_slots();
  }
  void TearDown() override {
    if (dev) {
      text_release_font_textures();
      text_clear_font_slots();
      gfx_unbind_all_textures();
      tex_table_init(kTexFirstDynamicId);
      render_detach_device();
    }
    GlDeviceTest::TearDown();
  }

  // The text's glyph boxes as the LED boards take them (the line's top left
  // at pixel (x, y)), each drawn from the page texture as a quad at a
  // whole-pixel scale: texel (u, v) of a box covers scale x scale pixels.
  void draw_text(int32_t scale, int32_t x_value, int32_t y_value, uint32_t argb) {
    GlyphBox boxes[8];
    GlyphBoxRequest request = {};
    request.boxes = boxes;
    request.capacity = 8;
    request.text = kText;
    request.font = 4;
    request.row = 0;
    request.x = 0;
    request.y = 0;
    request.clip[0] = -1000;
    request.clip[1] = -1000;
    request.clip[2] = 1000;
    request.clip[3] = 1000;
    const GlyphBox* end = text_prepare_glyphs(uint32_t(std::strlen(kText)), request);
    ASSERT_GT(end - boxes, 0);
    for (const GlyphBox* b = boxes; b < end; ++b) {
      const float x0 = float(x_value + scale * b->x), y0 = float(y_value + scale * b->y);
      std::vector<GlTestVertex> v = rect_vertices(x0, y0, x0 + float(scale * b->width), y0 + float(scale * b->height),
                                                  argb, 0.5f);
      const float u0 = float(b->atlas_x) / kAtlasWidth, u1 = float(b->atlas_x + b->width) / kAtlasWidth;
      const float v0 = float(b->atlas_y) / kAtlasHeight, v1 = float(b->atlas_y + b->height) / kAtlasHeight;
      v[0].u = v[2].u = u0;
      v[1].u = v[3].u = u1;
      v[0].v = v[1].v = v0;
      v[2].v = v[3].v = v1;
      draw(GPU_PT_TRIANGLESTRIP, v, 2);
    }
  }
};

TEST_F(GlBitmapFont, LedTextAtWholePixelScalesOneAndTwoShowsThePageBits) {
  if (!dev) return;
  LoaderWorld world;
  adb_set_record_type_owners(kFontRecordOwners);
  adb_register_record_types();
  world.load(font_test_archive(description()));
  const int32_t table = font_table_of(kFontRecordType);
  ASSERT_GE(table, 0);
  text_bind_font_assets(global_table_ref(uint32_t(table)), &g_global_db);
  ASSERT_EQ(g_text_fonts_bound, 1u << 4);
  const TextureRef* page = tex_get(g_font_slots[4].rows[0].pages[0]);
  ASSERT_NE(page, nullptr) << "the page's texture";
  ASSERT_NE(page->object, nullptr);

  ASSERT_EQ(gpu_clear(dev, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, 0xff000000, 1.0f, 0), GPU_OK);
  use_shaders(ps_texture);
  // The quads face either way.
  gpu_set_render_state(dev, GPU_RS_CULLMODE, GPU_CULL_NONE);
  gpu_set_vertex_decl(dev, decl);
  // The page's own sampler: clamped, sampled by texel.
  tex_bind_ref(page, 0);
  const uint32_t colour = 0xffffb030;  // the LED fonts' colour
  draw_text(1, 2, 4, colour);
  draw_text(2, 2, 20, colour);
  const GlImage image = read_back_buffer();

  // Every set bit of the line's glyphs is one lit pixel at scale 1 and a
  // 2 x 2 block at scale 2, in the colour; nothing between: no filtering.
  uint32_t bits = 0;
  for (const char* c = kText; *c; ++c) {
    const char* at = std::strchr(kGlyphChars, *c);
    if (!at) continue;
    for (uint32_t y = 0; y < 7; ++y)
      for (uint32_t x = 0; x < 5; ++x) bits += atlas_bit(uint32_t(at - kGlyphChars) * 6 + x, y);
  }
  ASSERT_GT(bits, 0u);
  uint32_t top = 0, bottom = 0, other = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      const uint32_t p = image.argb(x, y);
      if (p == 0xff000000u) continue;
      if (p != colour) ++other;
      else (y < 16 ? top : bottom)++;
    }
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(top, bits);
  EXPECT_EQ(bottom, 4 * bits);
  // 'L' at scale 1: its stem from the line's top, its foot along the
  // seventh row; at scale 2 the stem is two pixels wide.
  EXPECT_EQ(image.argb(2, 4), colour);
  EXPECT_EQ(image.argb(2, 3), 0xff000000u);
  EXPECT_EQ(image.argb(6, 10), colour);
  EXPECT_EQ(image.argb(2, 11), 0xff000000u);
  EXPECT_EQ(image.argb(3, 20), colour);
  EXPECT_EQ(image.argb(4, 20), 0xff000000u);
  expect_golden(image, "bitmap_font_led_scales_1_2");
  expect_clean();
  adb_set_record_type_owner(kFontRecordType, nullptr);
}

}  // namespace bitmap_font_gl_test
