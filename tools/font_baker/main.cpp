// font_baker <font file> <sdf|bitmap> <output prefix> <pixel size>...: bakes
// the printable ASCII characters of a TrueType font at each size (largest
// first) into size rows: distance-field rows (FreeType's SDF renderer, free
// scaling) or bitmap rows (whole-pixel scales), with the font's kerning.
// Writes <prefix>.font (the glyph data the text engine reads) and one page
// per row: a distance-field row as a one-channel block texture,
// <prefix>_<row>.dds (ATI1), for crn_encoder; a bitmap row as a 1-bit image,
// <prefix>_<row>.image (its descriptor) and <prefix>_<row>.bits (its rows),
// for the LED boards.
//
// font_baker tables <fonts.txt> <folder> <streamed ref> <memory ref>:
// writes the fonts' records for adb_writer (see font_tables.h).
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "font_baker/font_tables.h"
#include "font_baker/font_writer.h"
#include "tools/common/tool_files.h"

namespace {

constexpr uint32_t kFirstChar = 32, kLastChar = 126;
// Characters of the text set past the printable ones that get a glyph (the
// map reaches the last of them; those between have none): the
// multiplication sign of the pop-ups' multipliers.
constexpr uint32_t kExtraChars[] = {0xD7};
constexpr uint32_t kAtlasWidth = 512;
constexpr uint32_t kPad = 1;

// The files of one run, written together at the end so that a failure
// leaves none of them.
struct PendingFile {
  std::string path;
  std::vector<uint8_t> bytes;
};

void put32(std::vector<uint8_t>& items, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) items[at + i] = uint8_t(value >> (8 * i));
}

// One 4x4 block of one channel as BC4: the block's extremes as endpoints and
// the nearest of their eight mixes per texel.
void encode_bc4(const uint8_t texels[16], uint8_t out[8]) {
  const uint8_t hi = *std::max_element(texels, texels + 16), lo = *std::min_element(texels, texels + 16);
  out[0] = hi;
  out[1] = lo;
  uint64_t selectors = 0;
  if (hi != lo) {
    int palette[8] = {hi, lo};
    for (int i = 2; i < 8; ++i) palette[i] = ((8 - i) * hi + (i - 1) * lo + 3) / 7;
    for (int t = 0; t < 16; ++t) {
      int best = 0;
      for (int i = 1; i < 8; ++i)
        if (std::abs(palette[i] - texels[t]) < std::abs(palette[best] - texels[t])) best = i;
      selectors |= uint64_t(best) << (3 * t);
    }
  }
  for (int i = 0; i < 6; ++i) out[2 + i] = uint8_t(selectors >> (8 * i));
}

std::vector<uint8_t> ati1_dds(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  std::vector<uint8_t> d(128 + size_t(bw) * bh * 8, 0);
  std::memcpy(d.data(), "DDS ", 4);
  put32(d, 4, 124);
  put32(d, 8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
  put32(d, 12, height);
  put32(d, 16, width);
  put32(d, 20, bw * bh * 8);
  put32(d, 28, 1);
  put32(d, 76, 32);
  put32(d, 80, 0x4);
  std::memcpy(d.data() + 84, "ATI1", 4);
  put32(d, 108, 0x1000);
  size_t at = 128;
  for (uint32_t by = 0; by < bh; ++by)
    for (uint32_t bx = 0; bx < bw; ++bx) {
      uint8_t block[16];
      for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
          const uint32_t px = std::min(bx * 4 + x, width - 1), py = std::min(by * 4 + y, height - 1);
          block[y * 4 + x] = pixels[size_t(py) * width + px];
        }
      encode_bc4(block, d.data() + at);
      at += 8;
    }
  return d;
}

struct Bitmap {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// The rendered glyph as 8-bit coverage (or distance), rows top to bottom.
Bitmap take_bitmap(const FT_Bitmap& bitmap) {
  Bitmap out;
  out.width = bitmap.width;
  out.height = bitmap.rows;
  out.pixels.resize(size_t(bitmap.width) * bitmap.rows);
  for (uint32_t y = 0; y < bitmap.rows; ++y) {
    const uint8_t* row = bitmap.buffer + ptrdiff_t(y) * bitmap.pitch;
    for (uint32_t x = 0; x < bitmap.width; ++x)
      out.pixels[size_t(y) * bitmap.width + x] =
          bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "tables") == 0) return font_tables_main(argv + 2);
  if (argc < 5) {
    std::fprintf(stderr, "usage: font_baker <font file> <sdf|bitmap> <output prefix> <pixel size>...\n");
    return 2;
  }
  const bool sdf = std::strcmp(argv[2], "sdf") == 0;
  if (!sdf && std::strcmp(argv[2], "bitmap") != 0) {
    std::fprintf(stderr, "font_baker: kind must be sdf or bitmap, not %s\n", argv[2]);
    return 2;
  }
  const std::string prefix = argv[3];
  std::vector<uint32_t> sizes;
  for (int i = 4; i < argc; ++i) {
    if (std::strncmp(argv[i], "colour=", 7) == 0) continue;  // the record's style, not the baking
    uint32_t s = 0;
    if (!tool_parse_u32(argv[i], &s) || s < 4 || s > 512) {
      std::fprintf(stderr, "font_baker: pixel size %s is not 4-512\n", argv[i]);
      return 2;
    }
    sizes.push_back(s);
  }
  std::sort(sizes.rbegin(), sizes.rend());
  if (sizes.size() > kFontMaxRows) {
    std::fprintf(stderr, "font_baker: at most %u sizes\n", kFontMaxRows);
    return 2;
  }

  // Read through the checked read, not by FreeType's own open, which would
  // wait on a FIFO.
  std::vector<uint8_t> font_file;
  if (!tool_load_bytes("font_baker", argv[1], &font_file)) return 1;
  FT_Library library;
  FT_Face face;
  if (FT_Init_FreeType(&library) ||
      FT_New_Memory_Face(library, font_file.data(), FT_Long(font_file.size()), 0, &face)) {
    std::fprintf(stderr, "font_baker: %s: is not a font FreeType reads\n", argv[1]);
    return 1;
  }
  std::vector<PendingFile> pending;

  BakedFont font;
  font.first_char = kFirstChar;
  std::vector<uint32_t> glyph_of_char;  // FreeType glyph per glyph index
  const uint32_t last_char = kExtraChars[sizeof kExtraChars / sizeof kExtraChars[0] - 1];
  for (uint32_t c = kFirstChar; c <= last_char; ++c) {
    const bool wanted = c <= kLastChar || std::find(std::begin(kExtraChars), std::end(kExtraChars), c) != std::end(kExtraChars);
    // The text set is Latin-1: its characters are their own code points.
    const FT_UInt g = wanted ? FT_Get_Char_Index(face, c) : 0;
    if (!g && c != ' ') {
      font.char_map.push_back(kFontNoGlyph);
      continue;
    }
    font.char_map.push_back(uint16_t(glyph_of_char.size()));
    glyph_of_char.push_back(g);
  }

  for (size_t r = 0; r < sizes.size(); ++r) {
    const uint32_t px = sizes[r];
    if (FT_Set_Pixel_Sizes(face, 0, px)) {
      std::fprintf(stderr, "font_baker: %s has no size %u\n", argv[1], px);
      return 1;
    }
    BakedRow row;
    row.kind = sdf ? kRowDistanceField : 0;
    row.ascent = float(px);
    row.descent = float(-face->size->metrics.descender) / 64.0f;
    row.line_height = float(face->size->metrics.height) / 64.0f;
    row.atlas_width = kAtlasWidth;
    std::vector<Bitmap> bitmaps;
    for (uint32_t g : glyph_of_char) {
      const FT_Int32 load = sdf ? FT_LOAD_DEFAULT : FT_LOAD_TARGET_MONO;
      Bitmap bm;
      BakedGlyph glyph;
      if (FT_Load_Glyph(face, g, load) == 0) {
        FT_GlyphSlot slot = face->glyph;
        if (slot->outline.n_points > 0 && FT_Render_Glyph(slot, sdf ? FT_RENDER_MODE_SDF : FT_RENDER_MODE_MONO) == 0) {
          bm = take_bitmap(slot->bitmap);
          glyph.offset_x = int16_t(slot->bitmap_left * 16);
          glyph.offset_y = int16_t(slot->bitmap_top * 16);
        }
        glyph.advance = uint16_t(std::max<FT_Pos>(0, slot->advance.x) / 4);  // 26.6 -> 1/16
      }
      glyph.width = uint16_t(bm.width);
      glyph.height = uint16_t(bm.height);
      row.glyphs.push_back(glyph);
      bitmaps.push_back(std::move(bm));
    }
    // Shelf packing, tallest first.
    std::vector<size_t> order(bitmaps.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t first, size_t second) { return bitmaps[first].height > bitmaps[second].height; });
    uint32_t x = kPad, y = kPad, shelf = 0;
    for (size_t i : order) {
      const Bitmap& bm = bitmaps[i];
      if (!bm.width) continue;
      if (bm.width + 2 * kPad > kAtlasWidth) {
        std::fprintf(stderr, "font_baker: %s: a glyph of %u pixels is wider than the atlas\n", argv[1], bm.width);
        return 1;
      }
      if (x + bm.width + kPad > kAtlasWidth) {
        x = kPad;
        y += shelf + kPad;
        shelf = 0;
      }
      row.glyphs[i].x = uint16_t(x);
      row.glyphs[i].y = uint16_t(y);
      x += bm.width + kPad;
      shelf = std::max(shelf, bm.height);
    }
    uint32_t height = 16;
    while (height < y + shelf + kPad) height *= 2;
    if (height > kFontMaxAtlas) {
      std::fprintf(stderr, "font_baker: %s: size %u does not fit one atlas page\n", argv[1], px);
      return 1;
    }
    row.atlas_height = uint16_t(height);
    row.page_count = 1;
    std::vector<uint8_t> page(size_t(kAtlasWidth) * height, 0);
    for (size_t i = 0; i < bitmaps.size(); ++i) {
      const Bitmap& bm = bitmaps[i];
      for (uint32_t by = 0; by < bm.height; ++by)
        std::memcpy(&page[size_t(row.glyphs[i].y + by) * kAtlasWidth + row.glyphs[i].x], &bm.pixels[size_t(by) * bm.width],
                    bm.width);
    }
    // Kerning: one table per left glyph over the right glyphs it changes.
    if (FT_HAS_KERNING(face)) {
      for (size_t l = 0; l < glyph_of_char.size(); ++l) {
        std::vector<int16_t> adjust(glyph_of_char.size(), 0);
        size_t first = adjust.size(), last = 0;
        for (size_t rr = 0; rr < glyph_of_char.size(); ++rr) {
          FT_Vector k;
          if (FT_Get_Kerning(face, glyph_of_char[l], glyph_of_char[rr], FT_KERNING_UNFITTED, &k) || k.x == 0) continue;
          adjust[rr] = int16_t(k.x / 4);
          first = std::min(first, rr);
          last = rr;
        }
        if (first > last) continue;
        row.glyphs[l].kern_first = uint16_t(first);
        row.glyphs[l].kerning.assign(adjust.begin() + ptrdiff_t(first), adjust.begin() + ptrdiff_t(last) + 1);
      }
    }
    font.rows.push_back(std::move(row));
    const std::string page_name = prefix + "_" + std::to_string(r);
    if (sdf) {
      pending.push_back({page_name + ".dds", ati1_dds(page, kAtlasWidth, height)});
    } else {
      pending.push_back({page_name + ".image", font_bit_image_descriptor(kAtlasWidth, height)});
      pending.push_back({page_name + ".bits", font_bit_image_rows(page, kAtlasWidth, height)});
    }
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  pending.push_back({prefix + ".font", font_write_glyph_data(font)});
  std::vector<ToolOutput> outputs;
  for (const PendingFile& f : pending) outputs.push_back({f.path, f.bytes.data(), f.bytes.size()});
  return tool_save_files("font_baker", outputs) ? 0 : 1;
}
