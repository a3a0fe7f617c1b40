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
constexpr uint32_t kFontFlags = 3;         // 8-bit, kFontFixedAdvance
constexpr uint32_t kFontFirstChar = 4;     // 16-bit
constexpr uint32_t kFontCharCount = 6;     // 16-bit
constexpr uint32_t kFontRowRefs = 8;       // 32-bit offset per row, largest first
// then 16-bit glyph index per character (kFontNoGlyph: none)
constexpr uint16_t kFontNoGlyph = 0xFFFF;
constexpr uint8_t kFontFixedAdvance = 1;  // every glyph advances by the row's fixed advance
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

inline uint16_t font_u16(const uint8_t* bytes) { return uint16_t(bytes[0] | bytes[1] << 8); }
inline int16_t font_s16(const uint8_t* bytes) { return int16_t(font_u16(bytes)); }
inline uint32_t font_u32(const uint8_t* bytes) { return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24; }
inline float font_f32(const uint8_t* bytes) {
  const uint32_t u = font_u32(bytes);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// ---- The font's records in the asset database ------------------------------
//
// A font is a font record (type 26) that names its glyph data (a type-25
// row holding the bytes above in column 0) and its atlas pages. Its pages
// are either texture references (type 9, naming a type-8 row with a
// crunched one-channel texture) or 1-bit images (type 20) for the LED
// boards; the record says which. The content compiler writes these rows and
// the font record's reference hooks read them through these offsets.
constexpr uint16_t kFontGlyphDataType = 25;
constexpr uint16_t kFontRecordType = 26;
constexpr uint16_t kFontTexturePageType = 9;
constexpr uint16_t kFontBitPageType = 20;

// Font record, column 0 (8-byte aligned). The record's own key's first word
// (its low word) is the font key the text engine binds by.
constexpr uint32_t kFontRecGlyphKey = 0;   // AssetKey of the type-25 row
constexpr uint32_t kFontRecPageType = 8;   // 16-bit: record type of the pages (9 or 20)
constexpr uint32_t kFontRecPageCount = 10; // 16-bit: page keys after the style
constexpr uint32_t kFontRecStyle = 12;     // the font's own style
constexpr uint32_t kFontRecStyleBytes = 44;
constexpr uint32_t kFontRecPages = kFontRecStyle + kFontRecStyleBytes;  // page keys, each row's pages in row order
constexpr uint32_t kFontRecMaxPages = 16 * 3;

// 1-bit page (type 20): column 0 the image descriptor, column 1 the bitmap,
// rows top to bottom, (bits x width + 7) / 8 bytes rounded up to 4 apart,
// bits least significant first.
constexpr uint32_t kBitImageWidth = 0;      // 16-bit
constexpr uint32_t kBitImageHeight = 2;     // 16-bit
constexpr uint32_t kBitImageFormat = 4;     // 8-bit: kBitImageFormat1
constexpr uint32_t kBitImageBits = 5;       // 8-bit bits per pixel
constexpr uint32_t kBitImageFlags = 6;      // 8-bit: bit 1 colours from the caller's factors
constexpr uint32_t kBitImagePalCount = 7;   // 8-bit
constexpr uint32_t kBitImagePalette = 8;    // two 32-bit colour words
constexpr uint32_t kBitImageBytes = 16;
constexpr uint8_t kBitImageFormat1 = 1;
constexpr uint8_t kBitImageTinted = 2;
constexpr uint32_t bit_image_pitch(uint32_t bits, uint32_t width) { return ((bits * width + 7) / 8 + 3) & ~3u; }

// The five font keys, slot 1 to 5 in order.
inline constexpr uint32_t kFontSlotKeys[5] = {4286788u, 1358901576u, 223966323u, 3441081014u, 3441720168u};

// Keys the content gives a font's rows: {namespace, slot} for the font
// record's second word and the glyph data, {namespace, slot x 256 + row}
// for the pages (texture references, their texture data, 1-bit images).
// The namespaces are the hashes of their names (h = h x 33 + c over the
// signed bytes).
constexpr uint32_t font_name_key(const char* text) {
  uint32_t h = 0;
  for (; *text; ++text) h = h * 33u + uint32_t(int32_t(static_cast<signed char>(*text)));
  return h;
}
constexpr uint32_t kFontGlyphNamespace = font_name_key("font_glyphs");
constexpr uint32_t kFontPageRefNamespace = font_name_key("font_page");
constexpr uint32_t kFontPageDataNamespace = font_name_key("font_page_data");
constexpr uint32_t kFontBitPageNamespace = font_name_key("font_bit_page");
// The LED boards' 1-bit icons (type 20 like the bitmap pages), keyed
// {namespace, icon number 1 on}.
constexpr uint32_t kLedIconNamespace = font_name_key("led_icon");
constexpr uint32_t kLedIconCount = 3;
// The fonts' names in the content, slot 1 to 5.
inline constexpr const char* kFontSlotNames[5] = {"text", "title", "serif", "led", "led_bold"};
