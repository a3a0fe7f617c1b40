// The text passes on the gl device with ProShade's own GLSL: lines of the
// small test font drawn through the text draw class and compared with
// golden images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/draw/commands.h"
#include "render/device/dynamic_buffers.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "support/gpu_gl_fixture.h"
#include "support/renderer_state.h"
#include "../text_gl_fixture.h"
#include "ui/text/font_record.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/markup.h"
#include "ui/text/layout.h"
#include "ui/text/draw.h"
#include "ui/text/effects.h"
#include "ui/text/icon_table.h"
#include "ui/text/materials.h"
#include "ui/draw/items.h"

#include "../../../tools/font_baker/font_writer.h"
#include "ui/two_glyph_font.h"

namespace text_gl_test {

constexpr uint32_t kWidth = 128, kHeight = 160;
constexpr uint32_t kBackground = 0xff203040;
// Yellow text (bytes r, g, b, alpha from the low end).
constexpr uint32_t kTextColour = 0xff40ffffu, kTextArgb = 0xffffff40u;
constexpr uint32_t kAtlasId = 611;

class GlTextDraw : public TextGlFixture {
 protected:
  void SetUp() override { start(width_, height_, 1 << 16); }
  void TearDown() override {
    if (!dev_) return;
    gfx_unbind_all_textures();
    if (checker_) gpu_release_texture(dev_, checker_);
    stop();
  }

  void bind(uint8_t kind) { bind_two_glyph_font(kind, kAtlasId); }

  // Links the glyphs of one line per style at `size` pixels, baselines
  // `pitch` pixels apart from the top, starting 8 pixels from the left, and
  // draws the layer's items pass by pass in key order.
  GlImage draw(const std::vector<TextStyle>& styles, const char* text, float size, int pitch, uint32_t effect = 0,
               uint16_t blend = 0x098) {
    DrawLayer layer = {};
    uint16_t glyphs[32];
    uint32_t n = 0;
    for (const char* c = text; *c && n < 32; ++c) glyphs[n++] = *c == 'a' ? 1 : *c == 'b' ? 2 : 0;
    const AnchoredRect screen{0, 0, float(kWidth), float(kHeight), kAnchorScreen | kAnchorPixels,
                              kAnchorScreen | kAnchorPixels};
    for (size_t i = 0; i < styles.size(); ++i) {
      const TextRun* run = text_push_run(effect, blend, styles[i], 3, size * 720.0f / float(kHeight), 0);
      EXPECT_NE(run, nullptr);
      if (!run) break;
      const int16_t x = int16_t(-int(kWidth) * 4 + 8 * 8);
      const int16_t y = int16_t(int(kHeight) * 4 - 8 * pitch * int(i + 1));
      const GlyphEntry entry{x, y, uint16_t(n), glyphs};
      EXPECT_TRUE(text_link_run(screen, &layer, 100, &entry, 1, run));
    }
    std::vector<DrawItem> items;
    for (const DrawRecord* r = layer.lists[g_text_draw_class].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(r->order, g_text_draw_class);
      items.push_back(item);
    }
    text_prepare_draw_items(&g_text_draw_class_record, items.data(), uint32_t(items.size()));
    EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
    EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
    // Lower orders first, as the layer's sort would.
    std::stable_sort(items.begin(), items.end(),
                     [](const DrawItem& first, const DrawItem& second) { return first.key.order() < second.key.order(); });
    for (DrawItem& item : items) text_draw_pass(&g_text_draw_class_record, item.key.slot(), &item, 1);
    EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
    return read_back();
  }
  static bool dark(uint32_t argb) {
    return (argb >> 16 & 0xff) < 0x20 && (argb >> 8 & 0xff) < 0x20 && (argb & 0xff) < 0x20;
  }
  // Pixels of the rectangle [x0, x1) x [y0, y1) with exactly this colour.
  static uint32_t count(const GlImage& image, uint32_t argb, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    uint32_t n = 0;
    for (uint32_t y = y0; y < y1; ++y)
      for (uint32_t x = x0; x < x1; ++x) n += image.argb(x, y) == argb;
    return n;
  }
  // A 4 x 4 checker of white and grey texels, point-sampled, at a texture id.
  void make_checker(uint32_t id) {
    GpuTexture system = {};
    ASSERT_EQ(gpu_create_texture(dev_, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_SYSTEMMEM, &system), GPU_OK);
    GpuMappedBox box;
    ASSERT_EQ(gpu_lock_texture(dev_, system, 0, 0, nullptr, 0, &box), GPU_OK);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) {
        const uint32_t texel = (x + y) & 1 ? 0xffffffffu : 0xff808080u;
        std::memcpy(static_cast<uint8_t*>(box.data) + y * box.row_pitch + x * 4, &texel, 4);
      }
    gpu_unlock_texture(dev_, system, 0, 0);
    ASSERT_EQ(gpu_create_texture(dev_, 4, 4, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &checker_), GPU_OK);
    ASSERT_EQ(gpu_update_texture(dev_, system, checker_), GPU_OK);
    gpu_release_texture(dev_, system);
    checker_object_ = TextureObject{{}, checker_, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    checker_ref_ = TextureRef{};
    checker_ref_.object = &checker_object_;
    checker_ref_.sampler.word = kDefaultSamplerWord & ~(3u << 9 | 3u << 11);  // point sampling
    checker_ref_.width = checker_ref_.height = 4;
    tex_set_slot_key(id, &checker_ref_, 0);
  }

  uint32_t width_ = kWidth, height_ = kHeight;  // of the back buffer; set before SetUp
  GpuTexture checker_ = {};
  TextureObject checker_object_ = {};
  TextureRef checker_ref_ = {};
};

// The five distance-field looks, one line each at 1.5 times the atlas size:
// plain, outline, halo, outline and halo, and the blurred drop shadow.
TEST_F(GlTextDraw, DistanceFieldLooks) {
  if (!dev_) return;
  bind(kRowDistanceField);
  TextStyle plain;
  text_init_style(&plain);
  plain.colour = kTextColour;
  TextStyle outline = plain, halo = plain, both = plain, shadow = plain;
  outline.outline_width = 0.15f;
  halo.halo_width = 0.3f;
  both.outline_width = 0.1f;
  both.halo_width = 0.3f;
  shadow.flags |= 2;
  shadow.shadow_offset_x = shadow.shadow_offset_y = 0.15f;
  shadow.shadow_colour = 0xff000000u;
  const GlImage image = draw({plain, outline, halo, both, shadow}, "ab ba", 24.0f, 30);
  // Line k's baseline is 30 k pixels from the top; its 'a' spans x 8-20 and
  // the 18 pixels above the baseline, its 'b' x 29-41 with a hole at 34-36.
  EXPECT_EQ(image.argb(14, 21), kTextArgb) << "inside 'a'";
  EXPECT_EQ(image.argb(35, 21), kBackground) << "the ring's hole";
  EXPECT_EQ(image.argb(50, 21), kBackground) << "the space";
  EXPECT_EQ(count(image, kTextArgb, 0, 0, kWidth, 10), 0u) << "nothing above the first glyphs";
  // The outline is black just outside the glyph's edge, the halo red.
  EXPECT_TRUE(dark(image.argb(7, 51))) << std::hex << image.argb(7, 51);
  EXPECT_EQ(image.argb(14, 51), kTextArgb);
  const uint32_t halo_pixel = image.argb(7, 81);
  EXPECT_GT(halo_pixel >> 16 & 0xff, 0xc0u) << std::hex << halo_pixel;
  EXPECT_LT(halo_pixel >> 8 & 0xff, 0x40u) << std::hex << halo_pixel;
  // The shadow falls right of and below the glyph (3.6 pixels).
  EXPECT_TRUE(dark(image.argb(22, 152))) << std::hex << image.argb(22, 152);
  EXPECT_EQ(image.argb(6, 152), kBackground) << "nothing left of the shadow";
  gl_expect_golden(image, "text_distance_field_looks");
}

// Bitmap rows at whole-pixel scales with snapping: 1 and 2 times the atlas.
TEST_F(GlTextDraw, BitmapLinesAtWholePixelScales) {
  if (!dev_) return;
  bind(1);
  TextStyle style;
  text_init_style(&style);
  style.colour = kTextColour;
  style.flags |= 8;
  const GlImage once = draw({style}, "ab", 16.0f, 20);
  // 'a' is 8 x 12 texels; twice as large, each texel covers 2 x 2 pixels.
  EXPECT_EQ(count(once, kTextArgb, 0, 0, 20, kHeight), 96u);
  const GlImage twice = draw({style}, "ab", 32.0f, 40);
  EXPECT_EQ(count(twice, kTextArgb, 8, 16, 24, 40), 4 * 96u);
  EXPECT_EQ(count(twice, kTextArgb, 0, 0, 26, kHeight), 4 * 96u) << "whole pixels: no fringe";
  gl_expect_golden(twice, "text_bitmap_line_2x");
}

// A picture through the default material: a 4 x 4 checker texture drawn
// by ProShade's textured screen pair in the text colour, its drop shadow
// under it, and a second picture cut by the clip rect.
TEST_F(GlTextDraw, PicturesOfTheDefaultMaterial) {
  if (!dev_) return;
  make_checker(kAtlasId + 1);
  DrawLayer layer = {};
  // 32 x 32 pixels (240 virtual units on a 160-pixel-high screen).
  const float unit = 720.0f / float(kHeight), side = 32 * unit;
  TextMaterialState state = {&layer, 100, {-1, 1, 1, -1}, kTextColour, 0xff000000u, {0.125f, 0.125f}, true, side, side};
  TextImageBlock block = text_default_image_block();
  // Pen and baseline in the centred frame: 8 pixels from the left, 40 down.
  const float left = 640.0f - 0.5f * float(kWidth) * unit, top = 360.0f - 0.5f * float(kHeight) * unit;
  text_default_material(state, block, 0x098, int32_t(kAtlasId + 1), left + 8 * unit, top + 40 * unit);
  state.shadow = false;
  state.clip[0] = -1.0f + 2.0f * 84.0f / float(kWidth);  // the clip's left edge 84 pixels in
  text_default_material(state, block, 0x098, int32_t(kAtlasId + 1), left + 72 * unit, top + 40 * unit);

  std::vector<DrawItem> items;
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  for (const DrawRecord* r = layer.lists[cls].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    items.push_back(item);
  }
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
  gfx_draw_embedded_commands(nullptr, 0, items.data(), uint32_t(items.size()));
  EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
  GpuSurface bb = {};
  EXPECT_EQ(gpu_back_buffer(dev_, &bb), GPU_OK);
  GlImage image;
  image.width = kWidth;
  image.height = kHeight;
  image.rgba.resize(size_t(kWidth) * kHeight * 4);
  EXPECT_TRUE(gpu_gl_read_surface(dev_, bb, image.rgba.data(), image.rgba.size())) << gpu_gl_last_error(dev_);
  EXPECT_STREQ(gpu_gl_last_error(dev_), "");
  // The first picture spans x 8-40, rows 8-40: white texels show the text
  // colour, grey ones half of it; the shadow pokes out 4 pixels right and
  // below.
  EXPECT_EQ(image.argb(9, 9), 0xff808020u);
  EXPECT_EQ(image.argb(17, 9), kTextArgb);
  // The picture's first pixel row and column show its first texels (drawn
  // half a pixel up and left, they sample texel centres, not the edge to
  // the texels before).
  for (uint32_t i = 8; i < 40; ++i) {
    EXPECT_EQ(image.argb(i, 8), ((i - 8) / 8) & 1 ? kTextArgb : 0xff808020u) << "row 8, x " << i;
    EXPECT_EQ(image.argb(8, i), ((i - 8) / 8) & 1 ? kTextArgb : 0xff808020u) << "column 8, y " << i;
  }
  EXPECT_EQ(image.argb(42, 42), 0xff000000u) << "the shadow";
  EXPECT_EQ(image.argb(6, 20), kBackground);
  // The second, at x 72-104, is cut at x 84.
  EXPECT_EQ(image.argb(80, 20), kBackground);
  EXPECT_NE(image.argb(88, 20), kBackground);
  gl_expect_golden(image, "text_pictures");
}

// The effect variant of the plain distance-field pass: the descriptor's
// colour scale darkens the text and its pattern (the checker, scrolled by
// half a texel) multiplies it.
TEST_F(GlTextDraw, EffectPassScalesAndPatternsTheGlyphs) {
  if (!dev_) return;
  bind(kRowDistanceField);
  make_checker(kAtlasId + 1);
  text_reset_effects();
  TextEffectDescriptor effect = {};
  effect.colour_scale = 0.5f;
  effect.pattern_texture = int32_t(kAtlasId + 1);
  effect.scroll_base[0] = 0.125f;
  const uint32_t word = text_register_effect(effect);
  TextStyle style;
  text_init_style(&style);
  style.colour = kTextColour;
  const GlImage plain = draw({style}, "ab", 24.0f, 30);
  const GlImage patterned = draw({style}, "ab", 24.0f, 30, word, 0x1098);
  EXPECT_EQ(plain.argb(14, 21), kTextArgb);
  // Half the colour, times white or grey pattern texels.
  uint32_t half = 0, quarter = 0;
  for (uint32_t y = 12; y < 30; ++y)
    for (uint32_t x = 8; x < 20; ++x) {
      half += patterned.argb(x, y) == 0xff808020u;
      quarter += patterned.argb(x, y) == 0xff404010u;
    }
  EXPECT_GT(half, 20u);
  EXPECT_GT(quarter, 20u);
  gl_expect_golden(patterned, "text_effect_pass");
  text_reset_effects();
}

// The effect variant at time 1: the checker pattern turned an eighth turn,
// a gradient from red (top) to blue (bottom) blended in at 3/4 strength, on
// a line of glyphs and on a picture drawn with blend bit 12; a picture
// without the bit beside it keeps its plain checker.
TEST_F(GlTextDraw, EffectVariantTurnsThePatternAndBlendsTheGradient) {
  if (!dev_) return;
  bind(kRowDistanceField);
  make_checker(kAtlasId + 1);
  text_reset_effects();
  TextEffectDescriptor effect = {};
  effect.colour_scale = 1.0f;
  effect.pattern_texture = int32_t(kAtlasId + 1);
  effect.rotation_rate[0] = 0.7853982f;
  effect.rotation_rate[1] = 1.5707964f;  // the gradient runs downwards
  const float ends[2][4] = {{1, 0, 0, 0.75f}, {0, 0, 1, 0.75f}};
  std::memcpy(effect.gradient, ends, sizeof ends);
  const uint32_t word = text_register_effect(effect);
  text_set_effect_time(1.0f);
  TextStyle style;
  text_init_style(&style);
  style.colour = kTextColour;
  DrawLayer layer = {};
  const AnchoredRect screen{0, 0, float(kWidth), float(kHeight), kAnchorScreen | kAnchorPixels,
                            kAnchorScreen | kAnchorPixels};
  const TextRun* run = text_push_run(word, 0x1098, style, 3, 32.0f * 720.0f / float(kHeight), 0);
  ASSERT_NE(run, nullptr);
  uint16_t glyphs[4] = {1, 2, 1, 2};
  const GlyphEntry entry{int16_t(-int(kWidth) * 4 + 8 * 8), int16_t(int(kHeight) * 4 - 8 * 48), 4, glyphs};
  ASSERT_TRUE(text_link_run(screen, &layer, 100, &entry, 1, run));
  const float unit = 720.0f / float(kHeight), side = 32 * unit;
  TextMaterialState state = {&layer, 100, {-1, 1, 1, -1}, 0xffffffffu, 0xff000000u, {0, 0}, false, side, side};
  state.effect = word;
  const TextImageBlock block = text_default_image_block();
  const float left = 640.0f - 0.5f * float(kWidth) * unit, top = 360.0f - 0.5f * float(kHeight) * unit;
  text_default_material(state, block, 0x1098, int32_t(kAtlasId + 1), left + 8 * unit, top + 140 * unit);
  text_default_material(state, block, 0x098, int32_t(kAtlasId + 1), left + 72 * unit, top + 140 * unit);
  std::vector<DrawItem> pictures;
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  for (const DrawRecord* r = layer.lists[cls].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    pictures.push_back(item);
  }
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
  draw_layer(layer);
  gfx_draw_embedded_commands(nullptr, 0, pictures.data(), uint32_t(pictures.size()));
  EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
  const GlImage image = read_back();
  auto red = [&](uint32_t x_value, uint32_t y_value) { return int(image.argb(x_value, y_value) >> 16 & 0xff); };
  auto blue = [&](uint32_t x_value, uint32_t y_value) { return int(image.argb(x_value, y_value) & 0xff); };
  // The effect picture (rows 108-140): red at its top, blue at its bottom.
  EXPECT_GT(red(24, 110), blue(24, 110) + 64);
  EXPECT_GT(blue(24, 138), red(24, 138) + 64);
  // The plain picture: checker texels only (white or grey).
  for (uint32_t y = 109; y < 139; y += 3) {
    const uint32_t c = image.argb(88, y);
    EXPECT_TRUE(c == 0xffffffffu || c == 0xff808080u) << std::hex << c;
  }
  // The glyphs: the first glyph's column is redder at its top than at its
  // bottom.
  const uint32_t x = 14;
  uint32_t first = 0, last = 0;
  for (uint32_t y = 0; y < 60; ++y)
    if (image.argb(x, y) != kBackground) {
      if (!first) first = y;
      last = y;
    }
  ASSERT_GT(last, first + 6);
  EXPECT_GT(red(x, first + 1) - blue(x, first + 1), red(x, last - 1) - blue(x, last - 1));
  gl_expect_golden(image, "text_effect_variant");
  text_set_effect_time(0.0f);
  text_reset_effects();
}

// Pictures inside a text laid out from markup: an image by texture number
// and an icon, between glyphs, drawn by the default material.
TEST_F(GlTextDraw, InlineImageAndIcon) {
  if (!dev_) return;
  bind(kRowDistanceField);
  make_checker(kAtlasId + 1);
  text_init_icon_table();
  text_init_material_table(kTextMaterialConfig);
  text_add_builtin_images();
  TextIconData icon = {int32_t(kAtlasId + 1), text_default_image_block()};
  icon.block.factors[0] = icon.block.factors[1] = 0.5f;  // half the text size
  ASSERT_TRUE(text_set_icon(3, 0x1c0, icon));
  TextParams params = {};
  params.font = 3;
  params.size = AnchoredSpan{24, kAnchorPixels, kAnchorPixels};
  params.blend = 0x098;
  text_init_style(&params.style);
  params.style.colour = kTextColour;
  params.image_factors[0] = params.image_factors[1] = 1.0f;
  params.image_scale[0] = params.image_scale[1] = 1.0f;
  params.image_uv[2] = params.image_uv[3] = 1.0f;
  const std::string text = "a<image=#" + std::to_string(kAtlasId + 1) + ">b<icon=#3>a<material=#2><image=#" +
                           std::to_string(kAtlasId + 1) + ">b";
  uint32_t size = 0, line_count = 0;
  float height = 0;
  const uint8_t* program = text_compile_markup(uint32_t(text.size()), &size, text.data());
  ASSERT_NE(program, nullptr);
  const AnchoredRect rect{4, 8, float(kWidth) - 4, 60, kAnchorScreen | kAnchorPixels, kAnchorScreen | kAnchorPixels};
  const TextLine* lines = text_layout_lines(&line_count, &height, program, text.data(), uint32_t(text.size()), size,
                                            ui_rect_width_in_space(0, rect), params);
  ASSERT_EQ(line_count, 1u);
  DrawLayer layer = {};
  text_build_draw_runs(&layer, 100, lines, line_count, height, program, size, text.data(), rect, rect, params, 0);
  std::vector<DrawItem> pictures;
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  for (const DrawRecord* r = layer.lists[cls].first; r; r = r->next) {
    DrawItem item = {};
    item.set_record(r);
    pictures.push_back(item);
  }
  EXPECT_EQ(pictures.size(), 2u) << "the image and the icon; the invisible material draws nothing";
  EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
  draw_layer(layer);
  gfx_draw_embedded_commands(nullptr, 0, pictures.data(), uint32_t(pictures.size()));
  EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
  const GlImage image = read_back();
  // The image follows the first 'a' (x 4-19): a 24-pixel square of checker
  // texels in the text colour.
  EXPECT_GT(count(image, 0xff808020u, 0, 0, kWidth, 60), 100u) << "grey texels in the text colour";
  gl_expect_golden(image, "text_inline_pictures");
  text_reset_icon_table();
}

// Whole screens: texts laid out from markup, placed by anchored rects at the
// four corners, and a word-wrapped paragraph cut by a clip rect, at two
// resolutions.
class GlTextScreen : public GlTextDraw, public ::testing::WithParamInterface<std::pair<uint32_t, uint32_t>> {
 protected:
  GlTextScreen() {
    width_ = GetParam().first;
    height_ = GetParam().second;
  }
};

TEST_P(GlTextScreen, CornersAndAClippedParagraph) {
  if (!dev_) return;
  bind(kRowDistanceField);
  TextParams params = {};
  params.font = 3;
  params.size = AnchoredSpan{24, kAnchorPixels, kAnchorPixels};
  params.tab_width = 4;
  params.blend = 0x098;  // source alpha, inverse source alpha
  text_init_style(&params.style);
  params.style.colour = kTextColour;
  DrawLayer layer = {};
  constexpr uint8_t kPx = kAnchorScreen | kAnchorPixels;
  auto lay = [&](const char* text, const AnchoredRect& rect, const AnchoredRect& clip, uint8_t placement) {
    const std::string t = text;
    uint32_t size = 0, count = 0;
    float height = 0;
    params.placement = placement;
    const uint8_t* program = text_compile_markup(uint32_t(t.size()), &size, t.data());
    ASSERT_NE(program, nullptr);
    const TextLine* lines = text_layout_lines(&count, &height, program, t.data(), uint32_t(t.size()), size,
                                              ui_rect_width_in_space(0, rect), params);
    ASSERT_NE(lines, nullptr);
    text_build_draw_runs(&layer, 100, lines, count, height, program, size, t.data(), rect, clip, params, 0);
  };
  const AnchoredRect screen{0, 0, 0, 0, kAnchorScreen, kAnchorScreen | kAnchorRight | kAnchorBottom};
  lay("ab", AnchoredRect{8, 8, 200, 60, kPx, kPx}, screen, 0);
  lay("ba", AnchoredRect{-200, 8, -8, 60, kPx | kAnchorRight, kPx | kAnchorRight}, screen, 1);
  lay("aab", AnchoredRect{8, -60, 200, -8, kPx | kAnchorBottom, kPx | kAnchorBottom}, screen, 1 << 2);
  lay("bba", AnchoredRect{-200, -60, -8, -8, kPx | kAnchorRight | kAnchorBottom, kPx | kAnchorRight | kAnchorBottom},
      screen, 1 | 1 << 2);
  // The paragraph: word wrap at 260 pixels in the middle of the screen, cut
  // at the clip rect's right edge and bottom.
  const AnchoredRect box{-130, -80, 130, 80, kAnchorScreen | kAnchorHCentre | kAnchorVCentre | kAnchorPixels,
                         kAnchorScreen | kAnchorHCentre | kAnchorVCentre | kAnchorPixels};
  const AnchoredRect cut{-130, -80, 100, 40, box.anchor0, box.anchor1};
  lay("ab ba aab bba ab ba aab bba ab ba aab bba ab ba aab bba ab ba", box, cut, 2 << 4);

  EXPECT_EQ(gpu_clear(dev_, 0, nullptr, GPU_CLEAR_TARGET | GPU_CLEAR_ZBUFFER, kBackground, 1.0f, 0), GPU_OK);
  EXPECT_EQ(gpu_begin_scene(dev_), GPU_OK);
  draw_layer(layer);
  EXPECT_EQ(gpu_end_scene(dev_), GPU_OK);
  const GlImage image = read_back();
  const uint32_t w = width_, h = height_;
  // Each corner holds text; the clip rect's right and bottom strips none.
  EXPECT_GT(count(image, kTextArgb, 0, 0, 100, 70), 100u) << "top left";
  EXPECT_GT(count(image, kTextArgb, w - 100, 0, w, 70), 100u) << "top right";
  EXPECT_GT(count(image, kTextArgb, 0, h - 70, 100, h), 100u) << "bottom left";
  EXPECT_GT(count(image, kTextArgb, w - 100, h - 70, w, h), 100u) << "bottom right";
  EXPECT_GT(count(image, kTextArgb, w / 2 - 130, h / 2 - 80, w / 2 + 100, h / 2 + 40), 1000u) << "the paragraph";
  EXPECT_EQ(count(image, kTextArgb, w / 2 + 101, h / 2 - 80, w / 2 + 140, h / 2 + 80), 0u) << "right of the clip";
  EXPECT_EQ(count(image, kTextArgb, w / 2 - 130, h / 2 + 41, w / 2 + 140, h / 2 + 80), 0u) << "below the clip";
  gl_expect_golden(image, "text_screen_" + std::to_string(w) + "x" + std::to_string(h));
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GlTextScreen,
                         ::testing::Values(std::make_pair(1280u, 720u), std::make_pair(1024u, 768u)));

}  // namespace text_gl_test
