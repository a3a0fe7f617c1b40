// The fonts' records, written as statements of adb_writer's description:
// for each font of the list (slot 1 on, in order) its glyph data (type 25),
// its font record (type 26) with its style and page keys, and its pages:
// a distance-field font's as texture references (type 9) to crunched
// textures (type 8, in a streamed texture chunk), a bitmap font's as 1-bit
// images (type 20). The font records, texture references and size words
// stay in the database's memory, where the start-up marking reads what a
// font names; so do the 1-bit pages, whose bitmap is their column 1 (the
// loader streams a row's column 0 only). The glyph data goes into the
// streamed start-up data and the textures into a streamed texture chunk,
// so that they arrive with the start-up package.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct FontListEntry {
  std::string name, file;
  bool sdf = true;
  uint32_t colour = 0xFFFFFFFFu;  // the style's text colour
  std::vector<uint32_t> sizes;
};

// The lines of content/fonts/fonts.txt; false with a reason.
bool font_parse_list(const std::string& text, std::vector<FontListEntry>* out, std::string* error);

// font_tables.txt (statements inside the database) and font_pages.txt (the
// crunched pages as tools/texture_tool's list of ready textures: their
// reference and data rows join the texture tables) from the list and the
// baked .font files of `folder`, whose names are given relative to the
// generated-content folder as fonts/NAME. False with a reason.
bool font_write_tables(const std::vector<FontListEntry>& fonts, const std::string& folder, uint32_t streamed_ref,
                       uint32_t memory_ref, std::string* tables, std::string* pages, std::string* error);

// font_baker tables <fonts.txt> <output folder> <streamed ref> <memory ref>:
// the baked fonts are in <output folder>/fonts.
int font_tables_main(char** args);
