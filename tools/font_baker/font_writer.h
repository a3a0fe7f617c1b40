// Writes a font's glyph data (header, character map, size rows, glyph
// records and kerning tables) in the layout the text engine reads. Shared by
// the font baker and the text engine's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "ui/text/font_record.h"

struct BakedGlyph {
  uint16_t x = 0, y = 0, width = 0, height = 0;
  int16_t offset_x = 0, offset_y = 0;  // 1/16 pixel
  uint16_t advance = 0;                // 1/16 pixel
  uint16_t kern_first = 0;             // first right-hand glyph of the kerning table
  std::vector<int16_t> kerning;        // adjustment per right-hand glyph, 1/16 pixel; empty: none
};

struct BakedRow {
  float line_height = 0, ascent = 0, descent = 0;
  uint16_t atlas_width = 0, atlas_height = 0;
  uint8_t page_count = 1, kind = 0;
  uint16_t fixed_advance = 0;
  std::vector<BakedGlyph> glyphs;
};

struct BakedFont {
  uint8_t flags = 0;
  uint16_t first_char = 32;
  std::vector<uint16_t> char_map;  // glyph index per character from first_char, kFontNoGlyph none
  std::vector<BakedRow> rows;      // largest first
};

inline void font_put16(std::vector<uint8_t>& items, size_t at, uint16_t value) {
  items[at] = uint8_t(value);
  items[at + 1] = uint8_t(value >> 8);
}
inline void font_put32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) items[at + i] = uint8_t(value >> (8 * i));
}
inline void font_putf(std::vector<uint8_t>& items, size_t at, float font) {
  uint32_t u;
  std::memcpy(&u, &font, 4);
  font_put32(items, at, u);
}

inline std::vector<uint8_t> font_write_glyph_data(const BakedFont& font) {
  std::vector<uint8_t> b(kFontRowRefs + 4 * font.rows.size() + 2 * font.char_map.size(), 0);
  b[kFontRowCount] = uint8_t(font.rows.size());
  b[kFontFlags] = font.flags;
  font_put16(b, kFontFirstChar, font.first_char);
  font_put16(b, kFontCharCount, uint16_t(font.char_map.size()));
  const size_t map = kFontRowRefs + 4 * font.rows.size();
  for (size_t c = 0; c < font.char_map.size(); ++c) font_put16(b, map + 2 * c, font.char_map[c]);
  for (size_t r = 0; r < font.rows.size(); ++r) {
    const BakedRow& row = font.rows[r];
    b.resize((b.size() + 3) & ~size_t(3), 0);
    const size_t at = b.size();
    font_put32(b, kFontRowRefs + 4 * r, uint32_t(at));
    b.resize(at + kRowGlyphs + kGlyphSize * row.glyphs.size(), 0);
    font_putf(b, at + kRowLineHeight, row.line_height);
    font_putf(b, at + kRowAscent, row.ascent);
    font_putf(b, at + kRowDescent, row.descent);
    font_put16(b, at + kRowAtlasWidth, row.atlas_width);
    font_put16(b, at + kRowAtlasHeight, row.atlas_height);
    b[at + kRowPageCount] = row.page_count;
    b[at + kRowKind] = row.kind;
    font_put16(b, at + kRowFixedAdvance, row.fixed_advance);
    for (size_t g = 0; g < row.glyphs.size(); ++g) {
      const BakedGlyph& gl = row.glyphs[g];
      const size_t ga = at + kRowGlyphs + kGlyphSize * g;
      font_put16(b, ga + kGlyphAtlasX, gl.x);
      font_put16(b, ga + kGlyphAtlasY, gl.y);
      font_put16(b, ga + kGlyphWidth, gl.width);
      font_put16(b, ga + kGlyphHeight, gl.height);
      font_put16(b, ga + kGlyphOffsetX, uint16_t(gl.offset_x));
      font_put16(b, ga + kGlyphOffsetY, uint16_t(gl.offset_y));
      font_put16(b, ga + kGlyphAdvance, gl.advance);
    }
    for (size_t g = 0; g < row.glyphs.size(); ++g) {
      const BakedGlyph& gl = row.glyphs[g];
      if (gl.kerning.empty()) continue;
      b.resize((b.size() + 3) & ~size_t(3), 0);
      const size_t k = b.size();
      b.resize(k + 4 + 2 * gl.kerning.size(), 0);
      font_put16(b, k, gl.kern_first);
      font_put16(b, k + 2, uint16_t(gl.kerning.size()));
      for (size_t i = 0; i < gl.kerning.size(); ++i) font_put16(b, k + 4 + 2 * i, uint16_t(gl.kerning[i]));
      font_put32(b, at + kRowGlyphs + kGlyphSize * g + kGlyphKerning, uint32_t(k));
    }
  }
  b.resize((b.size() + 3) & ~size_t(3), 0);
  return b;
}

// A bitmap row's page as a 1-bit image: its descriptor (one bit a pixel,
// tinted by the caller's colour, palette {white, none}) and its rows, a
// pixel set where its coverage reaches half.
inline std::vector<uint8_t> font_bit_image_descriptor(uint32_t width, uint32_t height) {
  std::vector<uint8_t> d(kBitImageBytes, 0);
  font_put16(d, kBitImageWidth, uint16_t(width));
  font_put16(d, kBitImageHeight, uint16_t(height));
  d[kBitImageFormat] = kBitImageFormat1;
  d[kBitImageBits] = 1;
  d[kBitImageFlags] = kBitImageTinted;
  d[kBitImagePalCount] = 2;
  font_put32(d, kBitImagePalette, 0xFFFFFFFFu);
  font_put32(d, kBitImagePalette + 4, 0);
  return d;
}

inline std::vector<uint8_t> font_bit_image_rows(const std::vector<uint8_t>& coverage, uint32_t width, uint32_t height) {
  const uint32_t pitch = bit_image_pitch(1, width);
  std::vector<uint8_t> bits(size_t(pitch) * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (coverage[size_t(y) * width + x] >= 128) bits[size_t(y) * pitch + x / 8] |= uint8_t(1u << (x % 8));
  return bits;
}
