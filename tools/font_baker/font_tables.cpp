/*
 * Checks the font list, then builds two texts from it and the baked .font files: table statements
 * and a list of page lines. font_tables_main drives the run: font_parse_list fills the entries,
 * font_write_tables reads back the baked header of each font, and both texts are saved together at
 * the end. The .font files must therefore be baked before this runs. A font's place in the list
 * decides its slot, and the slot runs through its glyph, record and page keys, so reordering the
 * list renumbers them.
 */
#include "font_baker/font_tables.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "font_baker/font_writer.h"
#include "tools/common/tool_files.h"
#include "ui/text/font_record.h"

namespace {

// The LED icons, drawn as rows of '#' (lit) and '.' (dark).
struct LedIconArt {
  const char* name;
  uint32_t width, height;
  // font_write_tables indexes these by y and x with no check, so there must be at least height
  // strings of at least width characters each.
  const char* rows[9];
};
// An icon's row number is its place here plus one, so a new order changes which key names which
// icon.
const LedIconArt kLedIconArt[kLedIconCount] = {
    {"select", 9, 9, {"#.......#", "##.....##", "###...###", "####.####", "#########", "####.####", "###...###",
                      "##.....##", "#.......#"}},
    {"confirm", 9, 9, {".........", "........#", ".......##", "#.....##.", "##...##..", ".##.##...", "..###....",
                       "...#.....", "........."}},
    {"back", 9, 9, {"...#.....", "..##.....", ".########", "#########", ".########", "..##.....", "...#.....",
                    ".........", "........."}},
};

// Two lower-case digits a byte, high half first and nothing between: the bytes 10 and 255 give
// 0aff.
std::string font_hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

}  // namespace

namespace {

std::string hex(uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", value);
  return b;
}

// The font record's fields are written in their order: glyph data key,
// page type, page count, style, page keys.
static_assert(kFontRecGlyphKey == 0 && kFontRecPageType == 8 && kFontRecPageCount == 10 && kFontRecStyle == 12);

// The style as the font record stores it (44 bytes, each field 4 wide): the
// defaults with the list's colour.
static_assert(kFontRecStyleBytes == 11 * 4);
// The u8 and zero:3 together fill the first 4-byte field and ten 4-byte values follow, which makes
// 44. The colour lands at byte 8 of the style.
std::string style_values(uint32_t colour) {
  return "u8:0 zero:3 f32:1 u32:" + hex(colour) +
         " f32:0 u32:0xFF000000 f32:0 u32:0xFF0000FF f32:0.5 f32:0.1 f32:0.1 u32:0xC8000000";
}

}  // namespace

// On failure `out` keeps the entries read before the bad line, so it is only to be used after a
// true result.
bool font_parse_list(const std::string& text, std::vector<FontListEntry>* out, std::string* error) {
  out->clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    // Skipped lines count too, so that the number in a message is the line's number in the file.
    ++number;
    // Only a line that starts with a lower-case letter is an entry. Blank lines, # comments,
    // indented lines and names with a capital first are passed over without an error.
    if (line.empty() || line[0] < 'a' || line[0] > 'z') continue;
    std::istringstream words(line);
    FontListEntry e;
    std::string kind, word;
    // A line with fewer than three words leaves `kind` empty, which the next check refuses.
    words >> e.name >> e.file >> kind;
    if (kind != "sdf" && kind != "bitmap") {
      *error = "line " + std::to_string(number) + ": kind must be sdf or bitmap";
      return false;
    }
    e.sdf = kind == "sdf";
    // The name goes into the paths of the .font file and its pages, where a slash or dot would
    // change which file is meant.
    if (e.name.find_first_of("/.") != std::string::npos) {
      *error = "line " + std::to_string(number) + ": a font name is a plain word";
      return false;
    }
    while (words >> word) {
      // A colour may stand anywhere among the sizes; if there are several, the last one holds.
      if (word.rfind("colour=", 0) == 0) {
        if (!tool_parse_u32(word.c_str() + 7, &e.colour)) {
          *error = "line " + std::to_string(number) + ": colour " + word.substr(7) + " is not a 32-bit number";
          return false;
        }
        continue;
      }
      uint32_t s = 0;
      if (!tool_parse_u32(word.c_str(), &s) || s < 4 || s > 512) {
        *error = "line " + std::to_string(number) + ": pixel size " + word + " is not 4-512";
        return false;
      }
      e.sizes.push_back(uint32_t(s));
    }
    // The sizes are only checked and counted here; font_write_tables takes the number of rows from
    // the baked file's header.
    if (e.sizes.empty() || e.sizes.size() > kFontMaxRows) {
      *error = "line " + std::to_string(number) + ": 1 to 16 sizes";
      return false;
    }
    out->push_back(e);
  }
  // font_write_tables indexes kFontSlotKeys by the font's position and relies on this limit.
  if (out->size() > 5) {
    *error = "at most five fonts, one per font key";
    return false;
  }
  return true;
}

bool font_write_tables(const std::vector<FontListEntry>& fonts, const std::string& folder, uint32_t streamed_ref,
                       uint32_t memory_ref, std::string* tables, std::string* pages, std::string* error) {
  // Row lines and their values are gathered in separate streams and matched by order alone, so
  // whatever adds a row must add one value to each column of that table. The outputs are assigned
  // only at the end, so a failure leaves them as they were.
  std::ostringstream glyphs, records, bit_pages, ready_pages;
  std::ostringstream glyph_rows, record_rows, bit_rows, bit_bits;
  bool any_bits = false;
  for (size_t i = 0; i < fonts.size(); ++i) {
    const FontListEntry& f = fonts[i];
    const uint32_t slot = uint32_t(i + 1);
    std::vector<uint8_t> data;
    const std::string path = folder + "/fonts/" + f.name + ".font";
    std::string why;
    if (!tool_read_bytes(path, &data, &why)) {
      *error = "the baked font " + path + " " + why;
      return false;
    }
    // The header and its row references must be there before any is read.
    if (data.size() < kFontRowRefs || data[kFontRowCount] == 0 || data[kFontRowCount] > kFontMaxRows ||
        data.size() < kFontRowRefs + 4 * size_t(data[kFontRowCount])) {
      *error = "the baked font " + path + " is shorter than its header";
      return false;
    }
    glyph_rows << "    row " << kFontGlyphNamespace << ' ' << slot << "  # " << f.name << '\n';
    glyphs << "      value generated:fonts/" << f.name << ".font\n";
    std::ostringstream page_keys;
    uint32_t pages = 0;
    for (uint32_t r = 0; r < data[kFontRowCount]; ++r) {
      const uint32_t at = font_u32(&data[kFontRowRefs + 4 * r]);
      // Compared in 64 bits: an offset near 2^32 must not wrap past the check.
      if (uint64_t(at) + kRowGlyphs > data.size()) {
        *error = "the baked font " + f.name + " is cut short";
        return false;
      }
      const uint8_t* row = &data[at];
      // A page's key and file name are made from the slot and row alone, which leaves no room for
      // a second page.
      if (row[kRowPageCount] != 1) {
        *error = "the baked font " + f.name + " has a row without exactly one page";
        return false;
      }
      // The row count is one byte, so r stays below 256 and slots cannot collide: slot 2, row 3
      // gives 515.
      const uint32_t page = slot * 256 + r;
      const std::string file = "generated:fonts/" + f.name + "_" + std::to_string(r);
      ++pages;
      if (f.sdf) {
        page_keys << " key:" << kFontPageRefNamespace << ':' << page;
        // One level of 4x4 blocks of 8 bytes (ATI1).
        const uint32_t w = font_u16(row + kRowAtlasWidth), h = font_u16(row + kRowAtlasHeight);
        // The last number is the size of the blocks in bytes, with partial blocks rounded up: a
        // 512x16 page has 128 x 4 blocks, so 4096.
        ready_pages << "page " << kFontPageRefNamespace << ' ' << page << ' ' << kFontPageDataNamespace << ' ' << page
                    << ' ' << file << ".crn " << ((w + 3) / 4) * ((h + 3) / 4) * 8 << '\n';
      } else {
        any_bits = true;
        page_keys << " key:" << kFontBitPageNamespace << ':' << page;
        bit_rows << "    row " << kFontBitPageNamespace << ' ' << page << '\n';
        bit_pages << "      value " << file << ".image\n";
        bit_bits << "      value " << file << ".bits\n";
      }
    }
    record_rows << "    row " << kFontSlotKeys[i] << ' ' << slot << "  # " << f.name << '\n';
    // The values follow the record's layout: an 8-byte key, two 16-bit fields, then the style from
    // byte 12 to 56, then the page keys in row order. Each page key brings its own leading space.
    records << "      value key:" << kFontGlyphNamespace << ':' << slot
            << " u16:" << (f.sdf ? kFontTexturePageType : kFontBitPageType) << " u16:" << pages << ' '
            << style_values(f.colour) << page_keys.str() << '\n';
  }
  // The LED boards' icons join the 1-bit pages' table.
  for (uint32_t n = 1; n <= kLedIconCount; ++n) {
    const LedIconArt& art = kLedIconArt[n - 1];
    std::vector<uint8_t> coverage(size_t(art.width) * art.height, 0);
    for (uint32_t y = 0; y < art.height; ++y)
      for (uint32_t x = 0; x < art.width; ++x) coverage[size_t(y) * art.width + x] = art.rows[y][x] == '#' ? 255 : 0;
    // Set for the icons as well, so the 1-bit table is written even when all the fonts are
    // distance-field ones.
    any_bits = true;
    bit_rows << "    row " << kLedIconNamespace << ' ' << n << "  # " << art.name << '\n';
    bit_pages << "      value hex:" << font_hex(font_bit_image_descriptor(art.width, art.height)) << '\n';
    // The lowest bit is the leftmost pixel: the row #.......# sets bit 0 of its first byte and bit
    // 0 of its second.
    bit_bits << "      value hex:" << font_hex(font_bit_image_rows(coverage, art.width, art.height)) << '\n';
  }
  const std::string s = std::to_string(streamed_ref), m = std::to_string(memory_ref);
  std::ostringstream t;
  t << "  # Generated by tools/font_baker from content/fonts/fonts.txt.\n";
  t << "  table " << kFontGlyphDataType << '\n' << glyph_rows.str();
  t << "    column packed ref=" << s << " align=4\n" << glyphs.str() << "    end\n  end\n";
  t << "  table " << kFontRecordType << '\n' << record_rows.str();
  t << "    column packed ref=" << m << " align=8\n" << records.str() << "    end\n  end\n";
  // Both columns share one set of rows, the descriptors first and the bitmaps second.
  if (any_bits) {
    t << "  table " << kFontBitPageType << '\n' << bit_rows.str();
    t << "    column packed ref=" << m << " align=4\n" << bit_pages.str() << "    end\n";
    t << "    column packed ref=" << m << " align=4\n" << bit_bits.str() << "    end\n  end\n";
  }
  *tables = t.str();
  *pages =
      "# Generated by tools/font_baker: the fonts' crunched pages, which tools/texture_tool puts in the\n"
      "# archive's texture tables (a database holds one table of a type).\n" +
      ready_pages.str();
  return true;
}

// Expects the four arguments after the word tables, whose number main has checked. Returns 2 for a
// malformed reference and 1 for a failed read, parse, build or save.
int font_tables_main(char** args) {
  std::string list, error;
  if (!tool_load_text("font_baker", args[0], &list)) return 1;
  uint32_t streamed_ref = 0, memory_ref = 0;
  if (!tool_parse_u32(args[2], &streamed_ref) || !tool_parse_u32(args[3], &memory_ref)) {
    std::fprintf(stderr, "font_baker: the references %s and %s are not 32-bit numbers\n", args[2], args[3]);
    return 2;
  }
  std::vector<FontListEntry> fonts;
  std::string tables, pages;
  const std::string folder = args[1];
  // The tables are built only if the list parsed, so `error` holds the reason of whichever step
  // failed.
  if (!font_parse_list(list, &fonts, &error) ||
      !font_write_tables(fonts, folder, streamed_ref, memory_ref, &tables, &pages, &error)) {
    std::fprintf(stderr, "font_baker: %s: %s\n", args[0], error.c_str());
    return 1;
  }
  return tool_save_files("font_baker", {{folder + "/font_tables.txt", tables.data(), tables.size()},
                                        {folder + "/font_pages.txt", pages.data(), pages.size()}})
             ? 0
             : 1;
}
