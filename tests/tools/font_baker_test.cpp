// The five fonts the build bakes from DejaVu: each passes the text engine's
// check, binds to its slot, maps the printable characters, and has one
// one-channel block page per row that the crunch encoder takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crn_encoder/crn_writer.h"
#include "support/tool_paths.h"
#include "ui/font_record.h"
#include "ui/fonts.h"

namespace {

std::vector<uint8_t> read_all(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

TEST(FontBaker, TheFiveFontsBindAndTheirPagesCrunch) {
  const struct {
    const char* name;
    uint32_t rows;
    uint8_t kind;
  } fonts[] = {{"text", 2, kRowDistanceField}, {"title", 2, kRowDistanceField}, {"serif", 1, kRowDistanceField},
               {"led", 3, 0}, {"led_bold", 2, 0}};
  ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
  text_clear_font_slots();
  std::vector<std::vector<uint8_t>> kept;
  for (uint32_t i = 0; i < 5; ++i) {
    const std::string base = std::string(KELVO_BAKED_FONTS_DIR) + "/" + fonts[i].name;
    kept.push_back(read_all(base + ".font"));
    const std::vector<uint8_t>& data = kept.back();
    ASSERT_FALSE(data.empty()) << base;
    EXPECT_TRUE(text_check_font(data.data(), data.size())) << fonts[i].name;
    EXPECT_EQ(text_bind_font(kFontKeys[i].key, data.data(), data.size(), 0, nullptr), i + 1) << fonts[i].name;
    ASSERT_EQ(data[kFontRowCount], fonts[i].rows) << fonts[i].name;
    uint16_t glyphs[95];
    char printable[95];
    for (int c = 0; c < 95; ++c) printable[c] = char(32 + c);
    EXPECT_EQ(text_string_to_glyphs(data.data(), printable, glyphs, 95), 95u) << fonts[i].name;
    float previous = 1e9f;
    for (uint32_t r = 0; r < fonts[i].rows; ++r) {
      const uint8_t* row = data.data() + font_u32(data.data() + kFontRowRefs + 4 * r);
      EXPECT_EQ(row[kRowKind], fonts[i].kind);
      EXPECT_LT(font_f32(row + kRowAscent), previous) << "largest row first";
      previous = font_f32(row + kRowAscent);
      const std::vector<uint8_t> page = read_all(base + "_" + std::to_string(r) + ".dds");
      CrnWriterInput input;
      std::string error;
      ASSERT_TRUE(crn_input_from_dds(page.data(), page.size(), &input, &error)) << base << " row " << r << ": " << error;
      std::vector<uint8_t> crunched;
      EXPECT_TRUE(crn_write(input, &crunched, &error)) << error;
    }
  }
  // The 'A' of the text font has ink and advances.
  const FontSlot& text = g_font_slots[1];
  uint16_t a = 0;
  ASSERT_EQ(text_string_to_glyphs(text.glyph_data, "A", &a, 1), 1u);
  const uint8_t* g = text_glyph_record(text, 0, a);
  ASSERT_NE(g, nullptr);
  EXPECT_GT(font_u16(g + kGlyphWidth), 30);
  EXPECT_GT(font_u16(g + kGlyphAdvance), 16 * 30);
  text_clear_font_slots();
}

}  // namespace
