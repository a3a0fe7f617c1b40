// The text draw class: item keys, glyph vertices cut to the clip rect, and
// the passes read through the recording device's call log.
#include "ui/text/draw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/device/dynamic_buffers.h"
#include "render/render_fixture.h"
#include "render/shaders/families.h"
#include "render/shaders/pack.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "ui/text/font_record.h"
#include "ui/text/glyph_runs.h"
#include "ui/text/effects.h"
#include "ui/text/materials.h"
#include "ui/draw/items.h"

#include "../../../tools/font_baker/font_writer.h"
#include "ui/two_glyph_font.h"

namespace {

// SetUp files the single test texture under this id. The font's page and the effects' pattern both
// name it, so the tests tell an atlas bind from a pattern bind by the sampler index and not by the
// texture.
constexpr uint32_t kAtlasId = 605;

// The call log keeps shader constants as raw 32-bit words. Copying the bits gives the float back;
// a numeric conversion would give a different value.
float bits_float(uint32_t width) {
  float f;
  std::memcpy(&f, &width, sizeof f);
  return f;
}

// Puts one texture, one draw layer and a private record buffer behind the text class. A test binds
// a font, pushes a run, links it into the layer, turns the layer's records into items and draws
// them, then reads the device's log. The font slots, the frame regions and the class index are
// globals, so SetUp and TearDown have to stay a matched pair.
struct TextDraw : RenderFixture {
  void SetUp() override {
    RenderFixture::SetUp();
    gfx_create_builtin_vertex_formats();
    ASSERT_TRUE(g_gfx_dynamic.vertices);
    gfx_register_proshade_pack();
    ASSERT_NE(gfx_shader_pack(kProShadePackSlot), nullptr);
    tex_table_init(kTexFirstDynamicId);
    ASSERT_EQ(gpu_create_texture(dev(), 64, 64, 1, 0, GPU_FMT_A8R8G8B8, GPU_POOL_DEFAULT, &texture_), GPU_OK);
    // The table entry leads to the texture through two members: the slot gets the address of ref_,
    // and ref_ points at object_. Both are members so that they live as long as the test's draws.
    object_ = TextureObject{{}, texture_, kNoStage, {kDefaultSamplerWord, 0, {0, 0}}};
    ref_ = TextureRef{};
    ref_.object = &object_;
    ref_.sampler.word = kDefaultSamplerWord;
    tex_set_slot_key(kAtlasId, &ref_, 0);

    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
    // Must be read before the two assignments below replace the regions, since TearDown puts this
    // copy back.
    saved_regions_ = g_gfx_frame_regions;
    // Items refer to their records inside the engine's memory block.
    auto* region = static_cast<uint8_t*>(arena_alloc(1 << 16, 16));
    ASSERT_NE(region, nullptr);
    // The base and the start of the range are the same address, so records begin at offset 0 of a
    // 65536-byte block.
    g_gfx_frame_regions.draw_records_base = region;
    g_gfx_frame_regions.draw_records = {region, region + (1 << 16)};
    saved_class_ = g_text_draw_class;
    text_register_text_class();
    ASSERT_NE(g_text_draw_class, kRunNoPass);
    layer_ = DrawLayer{};
    gpu_begin_scene(dev());
    // Drops the calls made by the setup itself, so that a test starts from an empty log.
    gpu_rec_clear_log(dev());
  }
  void TearDown() override {
    gpu_end_scene(dev());
    gfx_unbind_all_textures();
    gpu_release_texture(dev(), texture_);
    g_gfx_frame_regions = saved_regions_;
    g_text_draw_class = saved_class_;
    text_clear_font_slots();
    RenderFixture::TearDown();
  }

  // Key index 2 gives slot 3, the slot that run() and the vertex test use. The font's bytes go
  // into a member so that they outlast this call. Page 0 of row 0 is then pointed at the test
  // texture, which is what makes the atlas binds recognisable in the log.
  void bind(uint8_t kind) {
    font_ = font_write_glyph_data(two_glyph_font(kind));
    ASSERT_EQ(text_bind_font(kFontKeys[2].key, font_.data(), font_.size(), 0, nullptr), 3u);
    g_font_slots[3].rows[0].pages[0] = kAtlasId;
  }
  // Effect word 0 means no effect, and 3 is the slot filled by bind(), which therefore has to be
  // called first.
  const TextRun* run(const TextStyle& style) { return text_push_run(0, 0x098, style, 3, 16.0f, 0); }
  // The class's items of the layer, completed by its submit function.
  std::vector<DrawItem> items() {
    std::vector<DrawItem> out;
    for (const DrawRecord* r = layer_.lists[g_text_draw_class].first; r; r = r->next) {
      DrawItem item = {};
      item.set_record(r);
      item.key = DrawSortKey::make(r->order, g_text_draw_class);
      out.push_back(item);
    }
    EXPECT_EQ(text_prepare_draw_items(&g_text_draw_class_record, out.data(), uint32_t(out.size())), out.size());
    return out;
  }
  // Returns copies in recorded order, so the result stays valid after the log is cleared. Calls of
  // other operations are left out, and with them the order between operations.
  static std::vector<GpuCall> calls_of(GpuOp op) {
    std::vector<GpuCall> out;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (gpu_rec_calls(dev())[i].op == op) out.push_back(gpu_rec_calls(dev())[i]);
    return out;
  }
  // Text passes lie one after another in the shader pack, so a pass number, which is also the
  // key's slot, is an offset from the first text pair.
  static uint32_t pixel_shader_of(uint32_t pass) {
    return gfx_shader_pack(kProShadePackSlot)->pairs[kTextFirstPair + pass].pixel_shader.id;
  }

  GpuTexture texture_;
  TextureObject object_;
  TextureRef ref_;
  std::vector<uint8_t> font_;
  FrameRegions saved_regions_;
  uint8_t saved_class_;
  DrawLayer layer_;
  // Glyph 0 is the space and makes no quad. An entry that takes four glyphs from here therefore
  // draws as many quads as one that takes three.
  uint16_t glyphs_[4] = {1, 2, 1, 0};
};

const AnchoredRect kScreen{0, 0, 1280, 720, 0, 0};

TEST_F(TextDraw, TwoTextsOfOneFontAndRowDrawWithOneAtlasBind) {
  bind(kRowDistanceField);
  TextStyle style;
  text_init_style(&style);
  const TextRun* a = run(style);
  const TextRun* b = run(style);
  // The first text takes glyphs 1, 2, 1 and the second takes 1, 2, 1, 0. Both come to three quads,
  // or six triangles.
  const GlyphEntry ea{-800, 0, 3, glyphs_}, eb{0, -400, 4, glyphs_};
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &ea, 1, a));
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &eb, 1, b));
  std::vector<DrawItem> it = items();
  ASSERT_EQ(it.size(), 2u);
  for (const DrawItem& i : it) EXPECT_EQ(i.key.slot(), 1u) << "plain distance field";
  EXPECT_EQ(it[0].class_words[1], it[1].class_words[1]) << "font and row sort together";
  gpu_rec_clear_log(dev());
  // Both items go through one call, so the second can reuse the atlas that the first one bound.
  text_draw_pass(&g_text_draw_class_record, 1, it.data(), uint32_t(it.size()));

  const std::vector<GpuCall> draws = calls_of(GPU_OP_DRAW);
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0].a[0], uint32_t(GPU_PT_TRIANGLELIST));
  EXPECT_EQ(draws[0].a[2], 3u * 2) << "three glyph quads";
  EXPECT_EQ(draws[1].a[2], 3u * 2) << "the space has no quad";
  // Counts binds of the test texture on sampler 0 alone; binds on other samplers or of other
  // textures do not matter here.
  uint32_t atlas_binds = 0;
  for (const GpuCall& c : calls_of(GPU_OP_SET_TEXTURE))
    if (c.a[0] == 0 && c.a[1] == texture_.id) ++atlas_binds;
  EXPECT_EQ(atlas_binds, 1u);
  const std::vector<GpuCall> ps = calls_of(GPU_OP_SET_PIXEL_SHADER);
  ASSERT_FALSE(ps.empty());
  // If both passes had the same shader id, the check below could not tell which pass was drawn.
  ASSERT_NE(pixel_shader_of(1), pixel_shader_of(2));
  EXPECT_EQ(ps[0].a[0], pixel_shader_of(1)) << "ProShade pair 58";
}

TEST_F(TextDraw, ShadowNodesTakeTheShadowPassOneOrderLower) {
  bind(kRowDistanceField);
  TextStyle style;
  text_init_style(&style);
  // With this flag and the outline width set, the one run linked below yields two records, a
  // shadow and an outlined text.
  style.flags |= 2;
  style.outline_width = 0.1f;
  const GlyphEntry e{0, 0, 2, glyphs_};
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &e, 1, run(style)));
  std::vector<DrawItem> it = items();
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0].key.slot(), 2u) << "blurred shadow";
  // The text is linked at order 100 and its shadow at 100 - 1 = 99, so sorting by order puts the
  // shadow first and the text is painted over it.
  EXPECT_EQ(it[0].key.order(), 99u);
  EXPECT_EQ(it[1].key.slot(), 3u) << "outline";
  EXPECT_EQ(it[1].key.order(), 100u);
  gpu_rec_clear_log(dev());
  // Only the first item is passed, so the one draw found in the log must be the shadow's.
  text_draw_pass(&g_text_draw_class_record, 2, it.data(), 1);
  const std::vector<GpuCall> draws = calls_of(GPU_OP_DRAW);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].a[2], 2u * 2) << "the shadow draws the block's glyphs";
  EXPECT_EQ(calls_of(GPU_OP_SET_PIXEL_SHADER)[0].a[0], pixel_shader_of(2));
}

TEST_F(TextDraw, BitmapTextWithEffectDrawsThePatternOnSamplerOne) {
  bind(1);
  TextStyle style;
  text_init_style(&style);
  // The descriptor table is global. Emptying it first is what makes the word 1 expected below
  // predictable.
  text_reset_effects();
  TextEffectDescriptor effect = {};
  effect.colour_scale = 0.5f;
  effect.pattern_texture = int32_t(kAtlasId);
  const uint32_t word = text_register_effect(effect);
  ASSERT_EQ(word, 1u);
  // 0x1098 is the plain blend 0x098 with bit 12 (0x1000) added. Together with the effect word it
  // moves the run from its usual pass to pass 9.
  const TextRun* r = text_push_run(word, 0x1098, style, 3, 16.0f, 0);
  ASSERT_EQ(r->main_pass, 9);
  const GlyphEntry e{0, 0, 1, glyphs_};
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &e, 1, r));
  std::vector<DrawItem> it = items();
  ASSERT_EQ(it.size(), 1u);
  EXPECT_EQ(it[0].key.slot(), 9u);
  gpu_rec_clear_log(dev());
  text_draw_pass(&g_text_draw_class_record, 9, it.data(), 1);
  ASSERT_EQ(calls_of(GPU_OP_DRAW).size(), 1u);
  bool pattern = false;
  for (const GpuCall& c : calls_of(GPU_OP_SET_TEXTURE)) pattern |= c.a[0] == 1 && c.a[1] == texture_.id;
  EXPECT_TRUE(pattern);
  bool effect_constants = false;
  // The first logged argument is the start register, so this looks for the effect block written
  // from c19 onwards.
  for (const GpuCall& c : calls_of(GPU_OP_SET_PS_CONSTANTS)) effect_constants |= c.a[0] == 19;
  EXPECT_TRUE(effect_constants);
  // The pattern's mapping follows the first line's pen: one square per text
  // size above the baseline, v downwards.
  layer_ = DrawLayer{};
  // The pen is moved off the origin in both directions so that the offsets in c33 are not zero and
  // their signs can be checked.
  const GlyphEntry moved{80, -40, 1, glyphs_};
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &moved, 1, r));
  it = items();
  gpu_rec_clear_log(dev());
  text_draw_pass(&g_text_draw_class_record, 9, it.data(), 1);
  std::vector<float> c33;
  for (const GpuCall& c : calls_of(GPU_OP_SET_VS_CONSTANTS))
    if (c.a[0] == 33)
      for (int i = 0; i < 4; ++i) c33.push_back(bits_float(c.a[2 + i]));
  // Exactly four floats means c33 was set once. With s for its first value, the mapping is u = s *
  // (x - 80) and v = 1 - s * (y + 40). At the pen (80, -40) this gives u = 0 and v = 1; going up
  // by 1 / s, one text size, gives v = 0.
  ASSERT_EQ(c33.size(), 4u);
  EXPECT_GT(c33[0], 0.0f);
  EXPECT_FLOAT_EQ(c33[1], -c33[0]);
  EXPECT_FLOAT_EQ(c33[2], -80.0f * c33[0]);
  EXPECT_FLOAT_EQ(c33[3], -40.0f * c33[0] + 1.0f) << "the square's top a text size above the baseline";
  // A word naming no descriptor binds no pattern.
  const TextRun* unknown = text_push_run(7, 0x1098, style, 3, 16.0f, 0);
  layer_ = DrawLayer{};
  ASSERT_TRUE(text_link_run(kScreen, &layer_, 100, &e, 1, unknown));
  it = items();
  gpu_rec_clear_log(dev());
  text_draw_pass(&g_text_draw_class_record, 9, it.data(), 1);
  for (const GpuCall& c : calls_of(GPU_OP_SET_TEXTURE)) EXPECT_FALSE(c.a[0] == 1 && c.a[1] == texture_.id);
  text_reset_effects();
}

// Pictures with blend bit 12 draw with the effect variant: the effect
// constants and the pattern are set for the draw and taken off after it, the
// colour is not scaled on the way. Every picture is drawn half a pixel left
// and up (its transform's translation).
TEST_F(TextDraw, PicturesWithBlendBit12DrawWithTheEffectVariant) {
  // The fixture registers the text class alone, but pictures are drawn by a built-in class. The
  // table is rebuilt with the built-in classes first and text after them. This may change the text
  // class's index, which TearDown restores.
  gfx_clear_draw_classes();
  gfx_register_builtin_classes();
  text_register_text_class();
  const uint8_t cls = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
  text_reset_effects();
  TextEffectDescriptor effect = {};
  effect.colour_scale = 0.5f;
  effect.pattern_texture = int32_t(kAtlasId);
  // The layer is held by address, so emptying layer_ for each case below also empties what this
  // state draws into.
  TextMaterialState state = {&layer_, 100, {-1, 1, 1, -1}, 0xff0000ffu, 0x80000000u, {0, 0}, false, 72, 72};
  state.effect = text_register_effect(effect);
  const TextImageBlock block = text_default_image_block();
  struct Case {
    uint16_t blend;
    bool variant;
  } cases[] = {{0x1098, true}, {0x098, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.blend);
    layer_ = DrawLayer{};
    text_default_material(state, block, k.blend, int32_t(kAtlasId), 600, 400);
    const DrawRecord* r = layer_.lists[cls].first;
    ASSERT_NE(r, nullptr);
    // The list links the header inside a UiDrawItem. Subtracting the header's offset gives the
    // whole item back, which holds for records of this class and not for those of other classes.
    const auto* item = reinterpret_cast<const UiDrawItem*>(reinterpret_cast<const uint8_t*>(r) -
                                                           offsetof(UiDrawItem, header));
    // The mask removes bit 12, so both cases give 0x098 * 16 + 4 = 2436. The choice of variant
    // does not show in this word.
    EXPECT_EQ(item->words.lo, uint32_t(k.blend & 0xFFF) * 16 + 4);
    // As the embedded-command class would: the pair's declaration first.
    const ShaderPair* pair = &gfx_shader_pack(kProShadePackSlot)->pairs[kTextPicturePair];
    GpuVertexDecl* decl = gfx_decl_slot_for_pair(pair, int(kTextPictureFormat));
    ASSERT_TRUE(decl && *decl);
    // Declaration and shader pair are set before the log is cleared, so what is checked below
    // comes from the item's own draw function.
    gfx_set_vertex_decl(*decl);
    gfx_bind_shader_pair(pair);
    gpu_rec_clear_log(dev());
    item->draw(pair, decl, item->words.lo, item->words.hi, item->user_data);
    ASSERT_EQ(calls_of(GPU_OP_DRAW).size(), 1u) << gpu_rec_last_misuse(dev());
    EXPECT_EQ(gpu_rec_misuse_count(dev()), 0u) << gpu_rec_last_misuse(dev());
    // Constants and draws are gathered into one list because the test asks which came first, and
    // calls_of() would lose that by returning one operation at a time.
    std::vector<GpuCall> ps;
    for (size_t i = 0; i < gpu_rec_call_count(dev()); i++)
      if (gpu_rec_calls(dev())[i].op == GPU_OP_SET_PS_CONSTANTS || gpu_rec_calls(dev())[i].op == GPU_OP_DRAW)
        ps.push_back(gpu_rec_calls(dev())[i]);
    bool effect_before_draw = false, switched_off_after = false, pattern = false, before = true;
    float red = -1;
    // The draw splits the list in two. The effect block from c19 must come before it, and after it
    // c24, the sixth register from c19, must be written with 0 so that later draws do not inherit
    // the effect.
    for (const GpuCall& c : ps) {
      if (c.op == GPU_OP_DRAW) before = false;
      else if (c.a[0] == 0) red = bits_float(c.a[2]);
      else if (c.a[0] == 19 && c.a[1] == 12 && before) effect_before_draw = true;
      else if (c.a[0] == 24 && !before) switched_off_after = bits_float(c.a[2]) == 0.0f;
    }
    for (const GpuCall& c : calls_of(GPU_OP_SET_TEXTURE)) pattern |= c.a[0] == 1 && c.a[1] == texture_.id;
    EXPECT_EQ(effect_before_draw, k.variant);
    EXPECT_EQ(switched_off_after, k.variant);
    EXPECT_EQ(pattern, k.variant);
    // Without the variant the colour scale is applied beforehand: 255 * 0.5 = 127.5, stored as
    // 128. With the variant the full 1.0 is sent, because scaling it here as well would apply the
    // factor twice.
    EXPECT_FLOAT_EQ(red, k.variant ? 1.0f : 128.0f / 255.0f) << "scaled by c19 in the variant, here otherwise";
    std::vector<float> row0, row1;
    // Registers c0 and c1 hold the first two rows of the transform. Logged values start at index
    // 2, so index 5 is a row's fourth component, the translation.
    for (const GpuCall& c : calls_of(GPU_OP_SET_VS_CONSTANTS)) {
      if (c.a[0] == 0) row0 = {bits_float(c.a[2]), bits_float(c.a[5])};
      if (c.a[0] == 1) row1 = {bits_float(c.a[3]), bits_float(c.a[5])};
    }
    ASSERT_EQ(row0.size(), 2u);
    ASSERT_EQ(row1.size(), 2u);
    EXPECT_FLOAT_EQ(row0[0], 1.0f);
    // Clip space is 2 units wide, so one of 1280 pixels is 2/1280 and half a pixel is 1/1280. The
    // same holds for 720 lines, with a plus sign because y points up.
    EXPECT_FLOAT_EQ(row0[1], -1.0f / 1280.0f) << "half a pixel left";
    EXPECT_FLOAT_EQ(row1[1], 1.0f / 720.0f) << "and up";
  }
  text_reset_effects();
}

TEST(TextEffects, TheFrameAdvancesTheClock) {
  text_set_effect_time(1.0f);
  text_advance_effect_time(0.5f);
  EXPECT_FLOAT_EQ(text_effect_time(), 1.5f);
  // A step of -1 would take the clock back to 0.5, and a NaN once added would never leave it. Both
  // steps must leave 1.5 in place.
  text_advance_effect_time(-1.0f);
  text_advance_effect_time(std::nanf(""));
  EXPECT_FLOAT_EQ(text_effect_time(), 1.5f) << "backward or broken steps do not count";
  // The clock is global, so it is set back to zero for whatever runs next.
  text_set_effect_time(0.0f);
}

TEST(TextEffects, DescriptorsAndTheirPhases) {
  text_reset_effects();
  TextEffectDescriptor d = {};
  d.colour_scale = 2.0f;
  d.pattern_texture = 9;
  d.scroll_rate[0] = 0.75f;
  d.scroll_rate[1] = -0.25f;
  d.scroll_base[0] = 0.5f;
  d.rotation_rate[0] = 3.0f;
  d.gradient[1][2] = 1.0f;
  const uint32_t word = text_register_effect(d);
  EXPECT_EQ(text_effect(word), text_effect(word | 0x12340000u)) << "the low 16 bits name it";
  // Word 0 stands for no effect, which is why registration can also return 0 to report a full
  // table.
  EXPECT_EQ(text_effect(0), nullptr);
  EXPECT_EQ(text_effect(word + 1), nullptr);
  TextEffectBlock b;
  // At time 2 the phases are 0.75 * 2 + 0.5 = 2.0 and -0.25 * 2 = -0.5. Each keeps its fraction,
  // counted upwards from the next lower whole number.
  text_fill_effect_block(&b, *text_effect(word), 2.0f);
  EXPECT_FLOAT_EQ(b.c[0][0], 2.0f);
  EXPECT_FLOAT_EQ(b.c[0][3], 1.0f);
  EXPECT_FLOAT_EQ(b.c[1][0], 1.0f) << "a pattern";
  EXPECT_FLOAT_EQ(b.c[1][1], 0.0f) << "1.5 + 0.5 wraps to 0";
  EXPECT_FLOAT_EQ(b.c[1][2], 0.5f) << "-0.5 wraps to 0.5";
  EXPECT_NEAR(b.c[2][0], std::sin(6.0f - 6.2831853f), 1e-5f) << "6 radians wrap into [-pi, pi]";
  EXPECT_FLOAT_EQ(b.c[4][2], 1.0f);
  d.pattern_texture = -1;
  // A negative texture id means no pattern and clears the flag in c[1][0]. The huge time checks
  // that wrapping still gives finite values where a float can no longer hold a fraction.
  text_fill_effect_block(&b, d, 1e30f);
  EXPECT_FLOAT_EQ(b.c[1][0], 0.0f);
  EXPECT_TRUE(std::isfinite(b.c[1][1]) && std::isfinite(b.c[2][0]));
  // Counts from 1 because one descriptor is already registered. The same descriptor is added again
  // and again, so equal ones must each take an entry of their own or the table would never fill.
  for (uint32_t i = 1; i < kTextEffectCapacity; ++i) EXPECT_NE(text_register_effect(d), 0u);
  EXPECT_EQ(text_register_effect(d), 0u) << "full";
  text_reset_effects();
}

TEST_F(TextDraw, GlyphsAreCutToTheClipRectInProportion) {
  bind(kRowDistanceField);
  // Scale 2048: one atlas pixel is one screen pixel (8 eighth pixels).
  const GlyphEntry e{0, 0, 2, glyphs_};
  struct Case {
    // Left, right, top, bottom in eighth pixels with y pointing up, so top is the larger number.
    int16_t clip[4];
    uint32_t vertices;
    int16_t left, right, top, bottom;
    // Texture edges in whole atlas pixels, before the row's shift. A cut moves them in proportion:
    // a top lowered from 96 to 48 removes half of the 12 rows, so v0 becomes 6.
    uint16_t u0, u1, v0, v1;
  } cases[] = {
      {{-1000, 1000, 1000, -1000}, 12, 0, 64, 96, 0, 0, 8, 0, 12},  // both whole
      {{32, 1000, 1000, -1000}, 12, 32, 64, 96, 0, 4, 8, 0, 12},    // first cut in half
      {{-1000, 48, 1000, -1000}, 12, 0, 64, 48, 0, 0, 8, 6, 12},    // top half cut away
      {{-1000, 1000, 64, -1000}, 6, 0, 64, 96, 0, 0, 8, 0, 12},     // second wholly outside
  };
  for (const Case& c : cases) {
    // Room for two glyphs of six vertices each, the most this entry can give.
    GlyphVertex out[12];
    const GlyphVertex* end = text_build_glyph_vertices(g_font_slots[3], 0, out, &e, 1, 2048, 2048, false, false,
                                                       2048, c.clip);
    ASSERT_EQ(uint32_t(end - out), c.vertices) << c.clip[0] << " " << c.clip[1] << " " << c.clip[2];
    // Vertices store texture coordinates shifted left by the row's amounts, so the expected pixel
    // values are shifted in the same way.
    const uint32_t su = g_font_slots[3].rows[0].shift_u, sv = g_font_slots[3].rows[0].shift_v;
    // Vertex 0 is the top left, vertex 4 the bottom right.
    EXPECT_EQ(out[0].x, c.left);
    EXPECT_EQ(out[0].y, c.top);
    EXPECT_EQ(out[4].x, c.right);
    EXPECT_EQ(out[4].y, c.bottom);
    EXPECT_EQ(out[0].u, c.u0 << su);
    EXPECT_EQ(out[4].u, c.u1 << su);
    EXPECT_EQ(out[0].v, c.v0 << sv);
    EXPECT_EQ(out[4].v, c.v1 << sv);
  }
}

}  // namespace

namespace {

// Turned vertices go round the pivot, then the shadow's offset moves them
// along the screen whatever the turn.
TEST(TextTurn, VerticesTurnAboutThePivotThenMove) {
  // The first vertex is (8, 0) from the pivot. A quarter turn right makes it (0, -8), and the
  // shadow's (4, -4) is then added to reach (104, 8). Had the offset been turned too, it would be
  // (-4, -4) and x would come out as 96.
  struct Case {
    const char* what;
    float angle;
    int32_t dx, dy;
    int16_t x, y;  // where (108, 20) lands about the pivot (100, 20)
  } cases[] = {
      {"no turn", 0.0f, 0, 0, 108, 20},
      {"a quarter turn left", 1.5707964f, 0, 0, 100, 28},
      {"half a turn", 3.1415927f, 0, 0, 92, 20},
      {"a quarter turn right with a shadow", -1.5707964f, 4, -4, 104, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlyphVertex v[2] = {{108, 20, 7, 9}, {100, 20, 1, 2}};
    const GlyphTurn turn{std::cos(c.angle), std::sin(c.angle), 100, 20, true};
    text_turn_glyph_vertices(v, v + 2, turn, c.dx, c.dy);
    EXPECT_EQ(v[0].x, c.x);
    EXPECT_EQ(v[0].y, c.y);
    EXPECT_EQ(v[0].u, 7) << "texture coordinates stay";
    EXPECT_EQ(v[1].x, 100 + c.dx) << "the pivot only moves";
    EXPECT_EQ(v[1].y, 20 + c.dy);
  }
}

}  // namespace
