// Pieces of a content description with fonts in it, for the tests that
// bind fonts from a database: hex values, keys, rows and font records, and
// the archive the content writer makes of a description.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/loader_fixture.h"
#include "data/loading/global_load.h"
#include "support/tool_paths.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/text/font_component.h"
#include "ui/text/font_record.h"

inline std::string font_hex_value(const std::vector<uint8_t>& bytes) {
  std::string s = "hex:";
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

inline std::string font_key_value(uint32_t ns, uint32_t name) {
  return "key:" + std::to_string(ns) + ":" + std::to_string(name);
}

inline std::string font_row(uint32_t ns, uint32_t name) {
  return "    row " + std::to_string(ns) + " " + std::to_string(name) + "\n";
}

// A font record: glyph data key, page type, page count, its own style
// (colour 0xFF30B0FF, drop shadow flag), page keys.
inline std::string font_record_value(uint32_t glyphs, uint16_t page_type, uint16_t page_count,
                                     const std::vector<uint32_t>& pages, uint32_t page_ns = kFontBitPageNamespace) {
  std::string v = "      value " + font_key_value(kFontGlyphNamespace, glyphs) + " u16:" + std::to_string(page_type) +
                  " u16:" + std::to_string(page_count) +
                  " u8:2 zero:3 f32:1 u32:0xFF30B0FF f32:0 u32:0xFF000000 f32:0 u32:0xFF0000FF f32:0.5 f32:0.1 f32:0.1"
                  " u32:0xC8000000";
  for (uint32_t p : pages) v += " " + font_key_value(page_ns, p);
  return v + "\n";
}

inline Bytes font_test_archive(const std::string& description) {
  WadSource source;
  Bytes image;
  std::string error;
  EXPECT_TRUE(wad_parse_description(description, ".", &source, &error)) << error;
  EXPECT_TRUE(wad_write(source, &image, &error)) << error;
  return image;
}

inline int32_t font_table_of(uint16_t type) {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t)
    if (g_global_block.tables[t].type_id == type) return int32_t(t);
  return -1;
}

// Every font as the build bakes them, bound from a database of the font
// tables the build generates, loaded into `world`.
inline void font_bind_baked_fonts(LoaderWorld* world) {
  adb_set_record_type_owners(kFontRecordOwners);
  adb_register_record_types();
  wad_set_generated_dir(std::string(KELVO_BAKED_FONTS_DIR) + "/..");
  world->load(font_test_archive(
      "chunk boot\nfile /ad/startup.bin chunk=boot\nfile /ad/boot.bin chunk=boot\n"
      "database /adb/global.adb chunk=boot\n  ref startup.bin\n  ref boot.bin\n"
      "  include generated:font_tables.txt\nend\n"));
  wad_set_generated_dir("");
  const int32_t table = font_table_of(kFontRecordType);
  ASSERT_GE(table, 0);
  text_bind_font_assets(global_table_ref(uint32_t(table)), &g_global_db);
}
