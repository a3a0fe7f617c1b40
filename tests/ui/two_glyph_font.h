// A small font for text tests: glyph 1 ('a') is 8 x 12 at atlas (0, 0),
// drawn from the baseline up with an advance of 10 pixels; glyph 2 ('b') the
// same at atlas (10, 0); glyph 0 an empty space. One row of the given kind.
#pragma once
#include <cstdint>

#include "../../tools/font_baker/font_writer.h"

inline BakedFont two_glyph_font(uint8_t kind = kRowDistanceField) {
  BakedFont f;
  f.first_char = ' ';
  f.char_map.assign('z' - ' ' + 1, kFontNoGlyph);
  f.char_map[0] = 0;
  f.char_map['a' - ' '] = 1;
  f.char_map['b' - ' '] = 2;
  BakedRow r;
  r.ascent = 16;
  r.descent = 4;
  r.line_height = 24;
  r.atlas_width = r.atlas_height = 64;
  r.kind = kind;
  r.glyphs = {BakedGlyph{0, 0, 0, 0, 0, 0, 128, 0, {}}, BakedGlyph{0, 0, 8, 12, 0, 192, 160, 0, {}},
              BakedGlyph{10, 0, 8, 12, 0, 192, 160, 0, {}}};
  f.rows = {r};
  return f;
}
