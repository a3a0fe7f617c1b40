// Letters as blocks: a character of the DejaVu font rendered small by
// FreeType, one block per run of lit pixels in a row, extruded in z. The
// letter stands on y = 0 and is centred on its advance in x.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "model_builder.h"

namespace model_builder {
namespace {

constexpr uint32_t kGlyphPixels = 16;  // the em in pixels; the height gives the em in units

std::string& glyph_font_path() {
  static std::string path = KELVO_GLYPH_FONT;
  return path;
}

void append_box(Mesh* out, float x0, float x1, float y0, float y1, float depth, uint32_t colour) {
  const Mesh box = shape_box(x1 - x0, y1 - y0, depth, colour);
  const uint16_t first = uint16_t(out->vertices.size());
  const float cx = (x0 + x1) / 2.0f, cy = (y0 + y1) / 2.0f;
  for (Vertex v : box.vertices) {
    v.position[0] += cx;
    v.position[1] += cy;
    out->vertices.push_back(v);
  }
  for (uint16_t i : box.indices) out->indices.push_back(uint16_t(first + i));
}

}  // namespace

void set_glyph_font(const std::string& path) { glyph_font_path() = path; }

bool shape_glyph(uint32_t code, float height, float depth, uint32_t colour, Mesh* out, std::string* error) {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library)) return *error = "FreeType does not start", false;
  FT_Face face = nullptr;
  bool ok = false;
  if (FT_New_Face(library, glyph_font_path().c_str(), 0, &face)) {
    *error = "cannot open the font " + glyph_font_path();
  } else if (FT_Set_Pixel_Sizes(face, 0, kGlyphPixels) ||
             FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
    *error = "the font has no character " + std::to_string(code);
  } else {
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const float px = height / float(kGlyphPixels);
    const float left = float(g->bitmap_left) - float(g->advance.x >> 6) / 2.0f;
    *out = Mesh{};
    for (uint32_t row = 0; row < bm.rows; ++row) {
      const uint8_t* bits = bm.buffer + ptrdiff_t(row) * bm.pitch;
      const float y1 = float(g->bitmap_top - int(row)) * px, y0 = y1 - px;
      for (uint32_t col = 0; col < bm.width;) {
        auto lit = [&](uint32_t c) { return (bits[c >> 3] >> (7 - (c & 7))) & 1; };
        if (!lit(col)) {
          ++col;
          continue;
        }
        uint32_t end = col;
        while (end < bm.width && lit(end)) ++end;
        append_box(out, (left + float(col)) * px, (left + float(end)) * px, y0, y1, depth, colour);
        col = end;
      }
    }
    ok = !out->vertices.empty() || code == ' ';
    if (!ok) *error = "the character " + std::to_string(code) + " draws nothing";
  }
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return ok;
}

}  // namespace model_builder
