// Font binding with its checks, size rows and the two size-row searches.
#include "ui/text/fonts.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "../../../tools/font_baker/font_writer.h"

namespace {

// Rows of the given ascents (largest first) over 'A'..'C', glyph 1 kerned.
BakedFont sample_font(std::vector<float> ascents, uint8_t kind) {
  BakedFont f;
  f.first_char = 'A';
  // 'A' maps to glyph 0, 'B' has no glyph and 'C' maps to glyph 1.
  f.char_map = {0, kFontNoGlyph, 1};
  for (float a : ascents) {
    BakedRow r;
    r.ascent = a;
    r.descent = a / 4;
    // These proportions fix the ratios tested later: ascent over line height is 1 / 1.25 = 0.8,
    // and descent over ascent is 0.25.
    r.line_height = a * 1.25f;
    r.atlas_width = 256;
    r.atlas_height = 128;
    r.kind = kind;
    BakedGlyph g0{1, 1, 10, 12, 0, 192, 160, 0, {}};
    // One kerning value for each of the two glyphs. The corruption test needs this table, as glyph
    // 0 has none.
    BakedGlyph g1{12, 1, 8, 12, 16, 192, 144, 0, {-16, -8}};
    r.glyphs = {g0, g1};
    f.rows.push_back(r);
  }
  return f;
}

struct FontTest : ::testing::Test {
  void SetUp() override {
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
  }
  void TearDown() override { text_clear_font_slots(); }
  std::vector<uint8_t> bytes_;
  // The default key, index 3, binds slot 4. The bytes are kept in a member, so they outlast the
  // call and stay until the next bind replaces them.
  uint32_t bind(const BakedFont& font, uint32_t key = kFontKeys[3].key) {
    bytes_ = font_write_glyph_data(font);
    return text_bind_font(key, bytes_.data(), bytes_.size(), 0, nullptr);
  }
};

TEST_F(FontTest, KeysSelectSlotsAndStyles) {
  const std::vector<uint8_t> data = font_write_glyph_data(sample_font({32}, 2));
  TextStyle own;
  text_init_style(&own);
  own.colour = 0xFF00FF00u;
  uint8_t own_bytes[kTextStyleBytes];
  text_write_style(own, own_bytes);
  // Key index i binds slot i + 1. Slot 0 stays free so that a return of 0 can mean failure, and
  // five fonts bring the used count to 6.
  for (uint32_t i = 0; i < 5; ++i)
    EXPECT_EQ(text_bind_font(kFontKeys[i].key, data.data(), data.size(), 0, own_bytes), i + 1);
  EXPECT_EQ(text_bind_font(12345u, data.data(), data.size(), 0, own_bytes), 0u) << "not one of the five";
  EXPECT_EQ(g_font_slots_used, 6u);
  EXPECT_EQ(g_font_slots[1].style.colour, 0xFFFFFFFFu) << "slot 1 takes the built-in style";
  EXPECT_EQ(g_font_slots[4].style.colour, 0xFF00FF00u) << "slot 4 takes the record's own";
  EXPECT_EQ(g_font_slots[3].selection_flags, 0);
  EXPECT_EQ(g_font_slots[5].selection_flags, 1);
  EXPECT_EQ(text_find_font_by_key(0, kFontKeys[1].key), 2);
  EXPECT_EQ(text_find_font_by_key(1, kFontKeys[1].key), -1) << "page kind must match";
}

TEST_F(FontTest, EveryCorruptedFieldLeavesTheFontUnbound) {
  const BakedFont good = sample_font({48, 24}, 0);
  const std::vector<uint8_t> clean = font_write_glyph_data(good);
  const uint32_t row0 = font_u32(clean.data() + kFontRowRefs);
  // Row references are 4-byte offsets from the start of the data, so the second one lies 4 bytes
  // further on.
  const uint32_t row1 = font_u32(clean.data() + kFontRowRefs + 4);
  const uint32_t glyph1 = row0 + kRowGlyphs + kGlyphSize;
  const uint32_t kern = font_u32(clean.data() + glyph1 + kGlyphKerning);
  // An offset of 0 would mean that glyph 1 has no kerning table, and the kerning count case would
  // then overwrite the file's header instead.
  ASSERT_NE(kern, 0u);
  // Each case spoils one field of a valid font. Some values matter only against the sample's own
  // sizes: a glyph 8 wide at x 250 ends at 258 in a 256-wide atlas, and offset 8 after the row
  // references is the first character's entry, because two rows take 2 * 4 bytes.
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> corrupt;
  } cases[] = {
      {"no rows", [](auto& value) { value[kFontRowCount] = 0; }},
      {"17 rows", [](auto& value) { value[kFontRowCount] = 17; }},
      {"character map past the end", [](auto& value) { font_put16(value, kFontCharCount, 0xFFF0); }},
      {"row reference past the end", [&](auto& value) { font_put32(value, kFontRowRefs + 4, uint32_t(value.size()) - 8); }},
      {"glyph index past the row", [&](auto& value) { font_put16(value, kFontRowRefs + 8, 40); }},
      {"ascent 0", [&](auto& value) { font_putf(value, row1 + kRowAscent, 0.0f); }},
      {"four pages", [&](auto& value) { value[row0 + kRowPageCount] = 4; }},
      {"atlas width 0", [&](auto& value) { font_put16(value, row0 + kRowAtlasWidth, 0); }},
      {"atlas 16385 high", [&](auto& value) { font_put16(value, row1 + kRowAtlasHeight, 16385); }},
      {"glyph past the atlas", [&](auto& value) { font_put16(value, glyph1 + kGlyphAtlasX, 250); }},
      {"kerning reference past the end", [&](auto& value) { font_put32(value, glyph1 + kGlyphKerning, uint32_t(value.size()) - 2); }},
      {"kerning count past the end", [&](auto& value) { font_put16(value, kern + 2, 0x7000); }},
  };
  for (const auto& c : cases) {
    text_clear_font_slots();
    // A fresh copy for each case, so that faults do not add up and a refusal can be put down to
    // the one field.
    std::vector<uint8_t> b = clean;
    c.corrupt(b);
    EXPECT_EQ(text_bind_font(kFontKeys[0].key, b.data(), b.size(), 0, nullptr), 0u) << c.what;
    EXPECT_EQ(g_font_slots[1].glyph_data, nullptr) << c.what;
  }
  // Shows that the refusals above come from the spoiled fields and not from the sample font
  // itself.
  EXPECT_EQ(text_bind_font(kFontKeys[0].key, clean.data(), clean.size(), 0, nullptr), 1u) << "the clean font binds";
  EXPECT_EQ(text_bind_font(kFontKeys[0].key, clean.data(), clean.size() - 1, 0, nullptr), 0u) << "one byte short";
}

TEST_F(FontTest, SizeRowsFollowTheScreen) {
  ASSERT_EQ(bind(sample_font({64, 32, 16}, 0)), 4u);
  const FontSlot& f = g_font_slots[4];
  EXPECT_FLOAT_EQ(f.rows[0].threshold, 64.0f);
  EXPECT_FLOAT_EQ(f.rows[1].threshold, 32.0f);
  EXPECT_EQ(f.rows[2].threshold, 0.0f) << "the last row takes every smaller size";
  EXPECT_FLOAT_EQ(f.rows[0].k, 1.0f / 64.0f);
  EXPECT_EQ(f.rows[0].shift_u, 6) << "256 x 2^6 = 16384";
  // The 128-high atlas needs one doubling more than the 256-wide one: 128 * 2^7 = 16384.
  EXPECT_EQ(f.rows[0].shift_v, 7);
  EXPECT_FLOAT_EQ(f.rows[0].u_scale, 1.0f / 16384.0f);
  EXPECT_FLOAT_EQ(f.ascent_ratio, 0.8f);
  EXPECT_FLOAT_EQ(f.descent_ratio, 0.25f);
  // The font is already bound and f refers to its slot, so the new threshold, 64 * 720 / 1080 =
  // 42.67, shows that bound slots are updated in place.
  text_set_screen_size(1920, 1080, 0, 0, 16.0f / 9.0f);
  EXPECT_FLOAT_EQ(f.rows[0].threshold, 64.0f * 720 / 1080) << "rescaled with the screen";
  EXPECT_FLOAT_EQ(g_text_scales.units_per_pixel, 720.0f / 1080);
  // Screen metrics and text scales are globals that outlast the test, so the 720-line screen is
  // put back.
  text_set_screen_size(1280, 720, 0, 0, 16.0f / 9.0f);
}

TEST_F(FontTest, PlainSizeRowSearch) {
  ASSERT_EQ(bind(sample_font({64, 32, 16}, 0)), 4u);
  const FontSlot& f = g_font_slots[4];
  const struct {
    float size;
    uint32_t row;
  } cases[] = {{200, 0}, {64, 0}, {63.9f, 1}, {32, 1}, {20, 2}, {1, 2}, {0, 2}};
  // The result is the first row whose threshold the size reaches. With thresholds 64, 32 and 0,
  // size 63.9 misses row 0 and takes row 1, while 20 falls through to row 2.
  for (const auto& c : cases) EXPECT_EQ(text_find_size_row(3, f.rows, c.size), c.row) << c.size;
  // With a count of 1, row 0 is returned although its threshold is 64 and the size is 1, so the
  // last row counted is taken without a test.
  EXPECT_EQ(text_find_size_row(1, f.rows, 1.0f), 0u) << "one row";
  float out = 0;
  EXPECT_EQ(text_select_size_row(4, &out, 40.0f, false), 1u);
  EXPECT_EQ(out, 40.0f);
}

TEST_F(FontTest, ScaledSelectionOfBitmapRows) {
  ASSERT_EQ(bind(sample_font({64, 32, 16}, 0)), 4u);
  // Bitmap rows are drawn at their own size times a power of two, not above the size asked for.
  // 160 / 64 = 2.5 goes down to 2 and gives 128; 11.2 / 16 = 0.7 goes down to 0.5 and gives 8.
  const struct {
    float size;
    uint32_t row;
    float drawn;
  } cases[] = {
      {64, 0, 64},    // a row's nominal size
      {32, 1, 32},
      {160, 0, 128},  // 2.5 x the largest: twice it
      {44.8f, 1, 32}, // 0.7 of row 0: the smaller row at its own size fits
      {11.2f, 2, 8},  // 0.7 of the last row: halved
      {100, 0, 64},
      {70, 0, 64},
  };
  for (const auto& c : cases) {
    float out = 0;
    EXPECT_EQ(text_select_size_row_scaled(4, &out, c.size), c.row) << c.size;
    EXPECT_FLOAT_EQ(out, c.drawn) << c.size;
  }
  float out = -1;
  EXPECT_EQ(text_select_size_row_scaled(4, &out, 1e-9f), 2u) << "a tiny size still gets a power of two";
  EXPECT_GT(out, 0.0f);
}

TEST_F(FontTest, ScaledSelectionKeepsDistanceFieldSizes) {
  ASSERT_EQ(bind(sample_font({64, 32}, kRowDistanceField)), 4u);
  float out = 0;
  // The plain search would pick row 1 for 45. Distance field rows are not stepped by powers of
  // two; here row 0 is taken and the size raised to 64.
  EXPECT_EQ(text_select_size_row_scaled(4, &out, 45.0f), 0u);
  EXPECT_EQ(out, 64.0f) << "at least the row's threshold";
  EXPECT_EQ(text_select_size_row_scaled(4, &out, 20.0f), 0u);
  ASSERT_EQ(bind(sample_font({32}, 0)), 4u);
  EXPECT_EQ(text_select_size_row_scaled(4, &out, 20.0f), 0u) << "one row";
  AnchoredSpan span{24, 0, 0}, drawn;
  // With the last argument false the span's value passes through unchanged, as the size does in
  // the plain selection.
  EXPECT_EQ(text_select_size_row_for_span(4, span, &drawn, false), 0u);
  EXPECT_EQ(drawn.value, 24.0f);
}

TEST_F(FontTest, StringsMapThroughTheCharacterMap) {
  ASSERT_EQ(bind(sample_font({32}, 0)), 4u);
  uint16_t glyphs[8];
  // 'B' is mapped to no glyph, 'Z' lies past the three-entry map and '@' comes just before 'A'.
  // All three are skipped without leaving a gap, so six characters give three glyphs.
  const uint32_t n = text_string_to_glyphs(g_font_slots[4].glyph_data, "ABCZ@C", glyphs, 6);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(glyphs[0], 0);
  EXPECT_EQ(glyphs[1], 1);
  EXPECT_EQ(glyphs[2], 1);
  EXPECT_NE(text_glyph_record(g_font_slots[4], 0, 1), nullptr);
  // The row has glyphs 0 and 1 and the font has row 0, so an index one past the end of either
  // gives null.
  EXPECT_EQ(text_glyph_record(g_font_slots[4], 0, 2), nullptr);
  EXPECT_EQ(text_glyph_record(g_font_slots[4], 1, 0), nullptr);
}

}  // namespace
