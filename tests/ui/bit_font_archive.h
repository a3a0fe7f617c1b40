// A small 1-bit LED font ("LED42" and the space, 5 x 7 glyphs 6 pixels
// apart) and the content description that binds it to font slots, with
// the back arrow among the LED icons, for tests that draw LED text.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "ui/font_archive.h"

#include "../../tools/font_baker/font_writer.h"

namespace bit_font_archive {

constexpr uint32_t kAtlasWidth = 32, kAtlasHeight = 8;
constexpr const char* kGlyphChars = "LED42";
constexpr const char* kGlyphRows[7] = {
    "#.... ##### ####. ...#. .###.",
    "#.... #.... #...# ..##. #...#",
    "#.... #.... #...# .#.#. ....#",
    "#.... ####. #...# #..#. ...#.",
    "#.... #.... #...# ##### ..#..",
    "#.... #.... #...# ...#. .#...",
    "##### ##### ####. ...#. #####",
};
// The back arrow, icon 3.
constexpr uint32_t kArrowWidth = 8, kArrowHeight = 7;
constexpr const char* kArrowRows[kArrowHeight] = {
    "...#....", "..##....", ".#######", "########", ".#######", "..##....", "...#....",
};

inline bool atlas_bit(uint32_t x_value, uint32_t y_value) {
  return y_value < 7 && x_value < std::strlen(kGlyphRows[y_value]) && kGlyphRows[y_value][x_value] == '#';
}

// One bitmap row, ascent 7: glyph 0 the space, glyphs 1-5 the pictures.
inline BakedFont led_font() {
  BakedFont f;
  f.first_char = ' ';
  f.char_map.assign('Z' - ' ' + 1, kFontNoGlyph);
  f.char_map[0] = 0;
  BakedRow r;
  r.ascent = 7;
  r.descent = 1;
  r.line_height = 9;
  r.atlas_width = kAtlasWidth;
  r.atlas_height = kAtlasHeight;
  r.kind = 0;
  r.glyphs.push_back(BakedGlyph{0, 0, 0, 0, 0, 0, 6 * 16, 0, {}});
  for (uint16_t i = 0; i < 5; ++i) {
    f.char_map[kGlyphChars[i] - ' '] = uint16_t(i + 1);
    r.glyphs.push_back(BakedGlyph{uint16_t(6 * i), 0, 5, 7, 0, 7 * 16, 6 * 16, 0, {}});
  }
  f.rows = {r};
  return f;
}

// The font as the content writes it: glyph data, one 1-bit page and a font
// record on the key of each LED slot given (4, 5); with the arrow, the LED
// icon 3 too.
inline std::string description(const std::vector<uint32_t>& slots, bool arrow = false) {
  std::vector<uint8_t> coverage(kAtlasWidth * kAtlasHeight);
  for (uint32_t y = 0; y < kAtlasHeight; ++y)
    for (uint32_t x = 0; x < kAtlasWidth; ++x) coverage[y * kAtlasWidth + x] = atlas_bit(x, y) ? 255 : 0;
  const uint32_t g = kFontGlyphNamespace, b = kFontBitPageNamespace;
  std::string records;
  for (uint32_t slot : slots) records += font_row(kFontSlotKeys[slot - 1], slot);
  records += "    column packed ref=0 align=8\n";
  for (size_t i = 0; i < slots.size(); ++i) records += font_record_value(4, kFontBitPageType, 1, {1024});
  // The bit pages: the font's page, then the arrow.
  std::string rows = font_row(b, 1024), descriptors = "      value " + font_hex_value(font_bit_image_descriptor(kAtlasWidth, kAtlasHeight)) + "\n";
  std::string bits = "      value " + font_hex_value(font_bit_image_rows(coverage, kAtlasWidth, kAtlasHeight)) + "\n";
  if (arrow) {
    std::vector<uint8_t> image(kArrowWidth * kArrowHeight);
    for (uint32_t y = 0; y < kArrowHeight; ++y)
      for (uint32_t x = 0; x < kArrowWidth; ++x) image[y * kArrowWidth + x] = kArrowRows[y][x] == '#' ? 255 : 0;
    rows += font_row(kLedIconNamespace, 3);
    descriptors += "      value " + font_hex_value(font_bit_image_descriptor(kArrowWidth, kArrowHeight)) + "\n";
    bits += "      value " + font_hex_value(font_bit_image_rows(image, kArrowWidth, kArrowHeight)) + "\n";
  }
  return "chunk boot\nfile /ad/boot.bin chunk=boot\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n"
         "  table 25\n" + font_row(g, 4) + "    column packed ref=0 align=4\n      value " +
         font_hex_value(font_write_glyph_data(led_font())) + "\n    end\n  end\n"
         "  table 20\n" + rows + "    column packed ref=0 align=4\n" + descriptors + "    end\n"
         "    column packed ref=0 align=4\n" + bits + "    end\n  end\n"
         "  table 26\n" + records + "    end\n  end\nend\n";
}

}  // namespace bit_font_archive
