// The byte layout of a font's glyph data (the header, its size rows'
// descriptors and their glyph records), shared by the text engine, which
// reads it, and the font baker, which writes it. Little-endian, offsets from
// the start of the glyph data.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Header.
constexpr uint32_t kFontRowCount = 2;      // 8-bit, 1 to 16
constexpr uint32_t kFontFlags = 3;         // 8-bit, bit 0 fixed advance
constexpr uint32_t kFontFirstChar = 4;     // 16-bit
constexpr uint32_t kFontCharCount = 6;     // 16-bit
constexpr uint32_t kFontRowRefs = 8;       // 32-bit offset per row, largest first
// then 16-bit glyph index per character (kFontNoGlyph: none)
constexpr uint16_t kFontNoGlyph = 0xFFFF;
constexpr uint32_t kFontMaxRows = 16;

// Row descriptor.
constexpr uint32_t kRowLineHeight = 0;  // float pixels
constexpr uint32_t kRowAscent = 4;      // float pixels: the row's nominal size
constexpr uint32_t kRowDescent = 8;     // float pixels
constexpr uint32_t kRowAtlasWidth = 24;
constexpr uint32_t kRowAtlasHeight = 26;
constexpr uint32_t kRowPageCount = 28;  // at most 3
constexpr uint32_t kRowKind = 29;       // 2 distance field, else bitmap
constexpr uint32_t kRowFixedAdvance = 30;
constexpr uint32_t kRowGlyphs = 32;
constexpr uint32_t kRowDistanceField = 2;
constexpr uint32_t kFontMaxPages = 3;
constexpr uint32_t kFontMaxAtlas = 16384;

// Glyph record, 20 bytes.
constexpr uint32_t kGlyphSize = 20;
constexpr uint32_t kGlyphAtlasX = 2;
constexpr uint32_t kGlyphAtlasY = 4;
constexpr uint32_t kGlyphWidth = 6;     // pixels, 0: nothing to draw
constexpr uint32_t kGlyphHeight = 8;
constexpr uint32_t kGlyphOffsetX = 10;  // signed, 1/16 pixel
constexpr uint32_t kGlyphOffsetY = 12;  // signed, 1/16 pixel above the baseline
constexpr uint32_t kGlyphAdvance = 14;  // 1/16 pixel
constexpr uint32_t kGlyphKerning = 16;  // 32-bit offset of {first, count, adjustments}, 0 none

inline uint16_t font_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline int16_t font_s16(const uint8_t* p) { return int16_t(font_u16(p)); }
inline uint32_t font_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline float font_f32(const uint8_t* p) {
  const uint32_t u = font_u32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
