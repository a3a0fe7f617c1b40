// A printable-ASCII font of 10 x 20 glyphs for the benchmarks that lay out
// text (its atlas left unbound).
#pragma once
#include <cstdint>
#include <vector>

#include "tools/font_baker/font_writer.h"

inline std::vector<uint8_t> bench_ascii_font() {
  BakedFont f;
  f.first_char = 32;
  BakedRow r;
  r.ascent = 16;
  r.descent = 4;
  r.line_height = 24;
  r.atlas_width = r.atlas_height = 512;
  r.kind = kRowDistanceField;
  for (uint16_t c = 0; c < 95; ++c) {
    f.char_map.push_back(c);
    r.glyphs.push_back(BakedGlyph{uint16_t(c * 5), 0, 10, 20, 16, 320, 192, 0, {}});
  }
  f.rows = {r};
  return font_write_glyph_data(f);
}
