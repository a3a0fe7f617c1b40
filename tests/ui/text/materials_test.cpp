// The icon and material tables, the picture quads of the default material
// (clipped, turned by quarter turns or other angles, with a drop shadow)
// and icons in the item scanner.
#include "ui/text/materials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/memory/arena.h"
#include "render/draw/builtin_classes.h"
#include "render/textures/builtin.h"
#include "render/device/dynamic_buffers.h"
#include "render/draw/quads.h"
#include "render/shaders/families.h"
#include "ui/panels/anchored_rect.h"
#include "ui/text/markup.h"
#include "ui/text/fonts.h"
#include "ui/text/cells.h"
#include "ui/text/effects.h"
#include "ui/text/layout.h"
#include "ui/text/layout.h"
#include "ui/two_glyph_font.h"
#include "ui/draw/items.h"

namespace {

// Starts from the default image block and changes only the first factor, the advance in multiples
// of the text size: 2 at size 16 takes 32 units, as the item scanner test expects.
TextIconData icon_of(int32_t texture, float advance) {
  TextIconData d = {texture, text_default_image_block()};
  d.block.factors[0] = advance;
  return d;
}

// The first argument of text_set_icon is a record number, with 0 asking for a pooled record that
// is found by its key, the second argument. The flag of text_find_icon says how to read its first
// argument: true as a number, false as a key.
TEST(IconTable, IndexedPooledAndNamedEntries) {
  text_init_icon_table();
  EXPECT_TRUE(text_set_icon(5, 0x1234, icon_of(7, 1)));
  EXPECT_TRUE(text_set_icon(0, 0x5678, icon_of(8, 1))) << "a pooled record";
  // Two keys of one bucket.
  ASSERT_EQ(text_icon_bucket(0x80001234), text_icon_bucket(0x1234));
  // This key differs from 0x1234 only in its top bit and shares its bucket, so the lookups further
  // down can return 9 and 7 only if the whole key is compared within the bucket.
  EXPECT_TRUE(text_set_icon(0, 0x80001234, icon_of(9, 1)));
  ASSERT_NE(text_entry_by_index(5), nullptr);
  EXPECT_EQ(text_entry_by_index(5)->texture, 7);
  EXPECT_EQ(text_find_icon(5, true), text_entry_by_index(5));
  ASSERT_NE(text_find_icon(0x5678, false), nullptr);
  EXPECT_EQ(text_find_icon(0x5678, false)->texture, 8);
  EXPECT_EQ(text_find_icon(0x80001234, false)->texture, 9);
  EXPECT_EQ(text_find_icon(0x1234, false)->texture, 7);
  for (uint32_t n : {0u, 4u, 329u, 400u}) EXPECT_EQ(text_entry_by_index(n), nullptr) << n;
  EXPECT_EQ(text_find_icon(0x9999, false), nullptr);
  EXPECT_FALSE(text_set_icon(3, 0, icon_of(1, 1))) << "key 0 marks an empty record";
  EXPECT_FALSE(text_set_icon(201, 0x42, icon_of(1, 1))) << "past the indexed records";
  // Replacing an indexed record unlinks its old key.
  EXPECT_TRUE(text_set_icon(5, 0x4321, icon_of(10, 1)));
  EXPECT_EQ(text_find_icon(0x1234, false), nullptr);
  EXPECT_EQ(text_find_icon(0x4321, false)->texture, 10);
  // The pool holds 128 records (two taken above).
  uint32_t added = 0;
  while (text_set_icon(0, 0x10000 + added, icon_of(1, 1)) && added < 200) ++added;
  // The keys counted up from 0x10000 are distinct, so each call needs a new record: 128 less those
  // of 0x5678 and 0x80001234 leaves 126. The bound of 200 only ends the loop if the pool does not
  // refuse.
  EXPECT_EQ(added, 126u);
  text_reset_icon_table();
  EXPECT_EQ(text_entry_by_index(5), nullptr);
  EXPECT_EQ(text_find_icon(0x5678, false), nullptr);
  EXPECT_TRUE(text_set_icon(0, 0x5678, icon_of(8, 1))) << "the pool is free again";
  text_reset_icon_table();
}

TEST(IconTable, BuiltinTexturesBecomeIconsOneToEighteen) {
  text_init_icon_table();
  // The zeroed record leaves its block template empty, which the scale and uv checks rely on:
  // those values then come from the default block, while size, share and rest fill factors 0 to 2.
  ImageAspectRecord r = {};
  r.image_key = 0xABCD;
  r.texture_id = 7;
  r.size = 2.0f;
  r.share = 1.5f;
  r.rest = 0.5f;
  text_set_builtin_icon(3, r);
  // Number 19 is past the built-in range. It carries the same key as icon 3, so the key lookup
  // also shows that the refused call did not take the key away from record 3.
  text_set_builtin_icon(19, r);
  const TextIconData* icon = text_find_icon(0xABCD, false);
  ASSERT_EQ(icon, text_entry_by_index(3));
  EXPECT_EQ(icon->texture, 7);
  EXPECT_FLOAT_EQ(icon->block.factors[0], 2.0f);
  EXPECT_FLOAT_EQ(icon->block.factors[1], 1.5f);
  EXPECT_FLOAT_EQ(icon->block.factors[2], 0.5f);
  EXPECT_FLOAT_EQ(icon->block.scale[0], 1.0f) << "an empty template gives the default block";
  EXPECT_FLOAT_EQ(icon->block.uv[2], 1.0f);
  EXPECT_EQ(text_entry_by_index(19), nullptr);
  text_reset_icon_table();  // the layout tests expect no icons
}

TEST(MaterialTable, BuiltinsByNumberAndName) {
  text_init_material_table(kTextMaterialConfig);
  TextMaterialFn fn = nullptr;
  EXPECT_FALSE(text_find_material(1, &fn, true)) << "empty before the built-ins";
  text_add_builtin_images();
  ASSERT_TRUE(text_find_material(1, &fn, true));
  EXPECT_EQ(fn, text_default_material);
  ASSERT_TRUE(text_find_material(2, &fn, true));
  EXPECT_EQ(fn, text_invisible_material);
  ASSERT_TRUE(text_find_material(kTextMaterialDefaultKey, &fn, false));
  EXPECT_EQ(fn, text_default_material);
  ASSERT_TRUE(text_find_material(kTextMaterialInvisibleKey, &fn, false));
  EXPECT_EQ(fn, text_invisible_material);
  // Cleared so that the null check after the failed lookups proves that a miss stores no function.
  fn = nullptr;
  for (uint32_t n : {0u, 3u, 19u, 1000u}) EXPECT_FALSE(text_find_material(n, &fn, true)) << n;
  EXPECT_FALSE(text_find_material(0x1111, &fn, false));
  EXPECT_EQ(fn, nullptr);
  text_reset_material_table();
  EXPECT_FALSE(text_find_material(1, &fn, true));
}

// Points the global draw record region at a buffer of its own, so that materials can queue items
// without a device, and puts the old regions back afterwards. Quads are in NDC, where one of the
// 1280 units across is 2 / 1280 = 1 / 640.
struct PictureTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    saved_ = g_gfx_frame_regions;
    region_.resize(8192);
    g_gfx_frame_regions.draw_records_base = region_.data();
    g_gfx_frame_regions.draw_records = {region_.data(), region_.data() + region_.size()};
    gfx_clear_draw_classes();
    gfx_register_builtin_classes();
    cls_ = gfx_builtin_class_index(GFX_CLASS_EMBEDDED_COMMANDS);
    // The state holds the address of layer_, so a test can empty the layer by assignment and go on
    // using the same state. The clip rect is left, top, right, bottom and covers the whole of NDC.
    state_ = TextMaterialState{&layer_, 100, {-1, 1, 1, -1}, 0xff0000ffu, 0x80000000u, {0.1f, 0.1f}, true, 72, 72};
    block_ = text_default_image_block();
  }
  void TearDown() override { g_gfx_frame_regions = saved_; }
  std::vector<const UiDrawItem*> items() const {
    std::vector<const UiDrawItem*> out;
    // The list links the header embedded in each item, so the header's offset is subtracted to get
    // back to the item itself. The result keeps the list's order, which the shadow test depends
    // on.
    for (const DrawRecord* r = layer_.lists[cls_].first; r; r = r->next)
      out.push_back(reinterpret_cast<const UiDrawItem*>(reinterpret_cast<const uint8_t*>(r) -
                                                        offsetof(UiDrawItem, header)));
    return out;
  }
  FrameRegions saved_;
  std::vector<uint8_t> region_;
  DrawLayer layer_{};
  uint8_t cls_ = 0;
  TextMaterialState state_;
  TextImageBlock block_;
};

TEST_F(PictureTest, QuadsAreClippedWithTheirTextureCoordinatesOrTurned) {
  TextPictureQuad whole;
  ASSERT_TRUE(text_picture_quad(&whole, state_, block_, 600, 400));
  const float l = whole.corners[0][0], t = whole.corners[0][1], r = whole.corners[2][0], b = whole.corners[2][1];
  ASSERT_LT(l, r);
  ASSERT_GT(t, b) << "NDC: the top above the bottom";
  EXPECT_NEAR(r - l, 72.0f / 640.0f, 1e-5f) << "72 virtual units of a 1280-unit frame";
  const float uv_whole[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(whole.uv[i][0], uv_whole[i][0]) << i;
    EXPECT_FLOAT_EQ(whole.uv[i][1], uv_whole[i][1]) << i;
  }
  const float mx = (l + r) / 2, my = (t + b) / 2;
  // Each case is a turn in radians with a clip rect. Quarter turns keep the square's edges in
  // place and shift the coordinates: after one, corner 0 takes (1, 0) from corner 1 and corner 2
  // takes (0, 1) from corner 3. In the last case the half turn puts u = 1 at the left edge and 0
  // at the right, so cutting at the middle leaves 0.5.
  struct Case {
    float rotate;
    float clip[4];
    float u0, v0;  // texture coordinates of the left-top corner
    float u2, v2;  // and of the right-bottom one
  } cases[] = {
      {0, {mx, 1, 1, -1}, 0.5f, 0, 1, 1},                 // the left half cut away
      {0, {-1, my, 1, -1}, 0, 0.5f, 1, 1},                // the top half cut away
      {1.5707964f, {-1, 1, 1, -1}, 1, 0, 0, 1},           // a quarter turn: the corners move on by one
      {3.1415927f, {-1, 1, 1, -1}, 1, 1, 0, 0},           // half a turn mirrors both axes
      {-1.5707964f, {-1, 1, 1, -1}, 0, 1, 1, 0},          // three quarters
      {3.1415927f, {mx, 1, 1, -1}, 0.5f, 1, 0, 0},        // turned and cut
  };
  for (const Case& c : cases) {
    TextMaterialState s = state_;
    std::copy(c.clip, c.clip + 4, s.clip);
    TextImageBlock blk = block_;
    blk.rotate = c.rotate;
    TextPictureQuad q;
    ASSERT_TRUE(text_picture_quad(&q, s, blk, 600, 400)) << c.rotate;
    EXPECT_NEAR(q.uv[0][0], c.u0, 1e-5f) << c.rotate << " " << c.clip[0];
    EXPECT_NEAR(q.uv[0][1], c.v0, 1e-5f) << c.rotate << " " << c.clip[1];
    EXPECT_NEAR(q.uv[2][0], c.u2, 1e-5f) << c.rotate;
    EXPECT_NEAR(q.uv[2][1], c.v2, 1e-5f) << c.rotate;
    EXPECT_GE(q.corners[0][0], std::max(l, c.clip[0]) - 1e-6f);
    EXPECT_LE(q.corners[0][1], std::min(t, c.clip[1]) + 1e-6f);
  }
  // Another angle turns the corners about the centre and is not cut.
  TextMaterialState s = state_;
  s.clip[0] = mx;
  TextImageBlock blk = block_;
  // At 45 degrees the half height of 36 / 360 = 0.1 NDC becomes a half diagonal of about 0.141,
  // which is where corner 0 ends up above the centre. Opposite corners still average to the
  // centre.
  blk.rotate = 0.7853982f;
  TextPictureQuad q;
  ASSERT_TRUE(text_picture_quad(&q, s, blk, 600, 400));
  EXPECT_LT(q.corners[3][0], mx) << "a corner left of the clip edge stays";
  EXPECT_NEAR((q.corners[0][0] + q.corners[2][0]) / 2, mx, 1e-5f);
  EXPECT_NEAR(q.corners[0][1], my + (t - my) * std::sqrt(2.0f), 1e-4f) << "the left-top corner turned to the top";
  // Wholly outside the clip rect: nothing.
  s.clip[0] = r + 0.01f;
  EXPECT_FALSE(text_picture_quad(&q, s, block_, 600, 400));
}

TEST_F(PictureTest, DefaultMaterialQueuesThePictureAndItsShadowOneOrderLower) {
  text_default_material(state_, block_, 0x098, 7, 600, 400);
  std::vector<const UiDrawItem*> it = items();
  ASSERT_EQ(it.size(), 2u);
  EXPECT_EQ(it[0]->header.order, 99u) << "the shadow first, under the picture";
  EXPECT_EQ(it[1]->header.order, 100u);
  for (const UiDrawItem* i : it) {
    // The low word is 0x098 x 16 + 4 = 0x984. The high word keeps the pair in eight bits from bit
    // 18 and the format in seven bits from bit 11.
    EXPECT_EQ(i->words.lo, 0x098u * 16 + 4);
    EXPECT_EQ(i->words.hi >> 18 & 0xff, kTextPicturePair);
    EXPECT_EQ(i->words.hi >> 11 & 0x7f, kTextPictureFormat);
  }
  const auto* shadow = static_cast<const TextRectCmd*>(it[0]->user_data);
  const auto* picture = static_cast<const TextRectCmd*>(it[1]->user_data);
  EXPECT_EQ(shadow->colour, 0x80000000u);
  EXPECT_EQ(picture->colour, 0xff0000ffu);
  EXPECT_NEAR(shadow->corners[0][0] - picture->corners[0][0], 7.2f / 640.0f, 1e-5f) << "a tenth of the width right";
  EXPECT_LT(shadow->corners[0][1], picture->corners[0][1]) << "and lower";

  layer_ = DrawLayer{};
  state_.shadow = false;
  text_default_material(state_, block_, 0x098, 7, 600, 400);
  EXPECT_EQ(items().size(), 1u);
  layer_ = DrawLayer{};
  text_invisible_material(state_, block_, 0x098, 7, 600, 400);
  EXPECT_TRUE(items().empty());
  // An effect word's colour scale applies to the picture's colour.
  text_reset_effects();
  TextEffectDescriptor effect = {};
  effect.colour_scale = 0.5f;
  effect.pattern_texture = -1;
  state_.effect = text_register_effect(effect);
  text_default_material(state_, block_, 0x098, 7, 600, 400);
  ASSERT_EQ(items().size(), 1u);
  EXPECT_EQ(static_cast<const TextRectCmd*>(items()[0]->user_data)->colour, 0xff000080u);
  text_reset_effects();
}

TEST(IconItems, RegisteredIconsTakeTheirSpaceOthersNone) {
  ArenaScope arena;
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  text_clear_font_slots();
  const std::vector<uint8_t> font = font_write_glyph_data(two_glyph_font());
  ASSERT_EQ(text_bind_font(kFontKeys[2].key, font.data(), font.size(), 0, nullptr), 3u);
  text_init_icon_table();
  ASSERT_TRUE(text_set_icon(5, 0x77, icon_of(-1, 2.0f)));  // no texture: a square of the text size
  TextParams params = {};
  params.font = 3;
  params.size = AnchoredSpan{16, 0, 0};
  text_init_style(&params.style);
  // Only #5 has a record: 0 is no icon number, nothing is registered under the name, and 4 was
  // left unset.
  const struct {
    const char* text;
    uint32_t icon_items;
  } cases[] = {{"a<icon=#5>b", 1}, {"a<icon=#0>b", 0}, {"a<icon=unknown>b", 0}, {"a<icon=#4>b", 0}};
  for (const auto& c : cases) {
    const std::string text = c.text;
    uint32_t size = 0;
    const uint8_t* program = text_compile_markup(uint32_t(text.size()), &size, text.data());
    ASSERT_NE(program, nullptr);
    // The scanner is not told a capacity, so the buffer must be large enough beforehand: one item
    // per four program bytes, one per source character and two more.
    std::vector<TextItem> items(size / 4 + text.size() + 2);
    const uint32_t n = text_scan_items(params, items.data(), program, size, text.data());
    uint32_t icons = 0;
    float advance = 0;
    // An icon is told from the letters by its advance: 32 passes the limit of 20, while letters at
    // size 16 must not, or the cases without an icon would count them. The end item is left out.
    for (uint32_t i = 0; i < n; ++i)
      if (items[i].flags != kItemEnd && items[i].char_index == 0 && items[i].advance > 20.0f) {
        ++icons;
        advance = items[i].advance;
      }
    EXPECT_EQ(icons, c.icon_items) << c.text;
    if (c.icon_items) {
      EXPECT_FLOAT_EQ(advance, 32.0f) << "advance factor 2 x the text size";
    }
  }
  text_clear_font_slots();
  text_reset_icon_table();
}

}  // namespace
