// Fonts bind from their records: a font record names its glyph data and its
// pages; binding fills the slot of its key only when everything it names is
// there and sound, and the start-up marking brings a font's records in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "data/loader_fixture.h"
#include "render/builtin_textures.h"
#include "render/texture_records.h"
#include "render/texture_ref.h"
#include "render/texture_table.h"
#include "tools/adb_writer/adb_writer.h"
#include "ui/font_component.h"
#include "ui/font_record.h"
#include "ui/fonts.h"
#include "ui/two_glyph_font.h"

namespace {

std::string hex_value(const std::vector<uint8_t>& bytes) {
  std::string s = "hex:";
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

std::string key(uint32_t ns, uint32_t name) { return "key:" + std::to_string(ns) + ":" + std::to_string(name); }

// A font record: glyph data key, page type, page count, style, page keys.
std::string font_record(uint32_t glyphs, uint16_t page_type, uint16_t page_count, const std::vector<uint32_t>& pages,
                        uint32_t page_ns = kFontBitPageNamespace) {
  std::string v = "      value " + key(kFontGlyphNamespace, glyphs) + " u16:" + std::to_string(page_type) +
                  " u16:" + std::to_string(page_count) +
                  " u8:2 zero:3 f32:1 u32:0xFF30B0FF f32:0 u32:0xFF000000 f32:0 u32:0xFF0000FF f32:0.5 f32:0.1 f32:0.1"
                  " u32:0xC8000000";
  for (uint32_t p : pages) v += " " + key(page_ns, p);
  return v + "\n";
}

std::string row(uint32_t ns, uint32_t name) { return "    row " + std::to_string(ns) + " " + std::to_string(name) + "\n"; }

// Fonts of one 64 x 64 row: glyph data 4, 5 and 7 bitmap rows with 1-bit
// pages, glyph data 1 a distance-field row with texture pages. The rows of
// table 26 are the cases of the binding test.
std::string description() {
  const std::string bitmap = hex_value(font_write_glyph_data(two_glyph_font(0)));
  const std::string field = hex_value(font_write_glyph_data(two_glyph_font(kRowDistanceField)));
  const std::vector<uint8_t> coverage(64 * 64, 255);
  const std::string page = hex_value(font_bit_image_descriptor(64, 64));
  const std::string narrow = hex_value(font_bit_image_descriptor(32, 64));
  const std::string bits = hex_value(font_bit_image_rows(coverage, 64, 64));
  const uint32_t g = kFontGlyphNamespace, b = kFontBitPageNamespace, t = kFontPageRefNamespace;
  const uint32_t* k = kFontSlotKeys;
  return "chunk boot\nfile /ad/boot.bin chunk=boot\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n"
         "  table 25\n" + row(g, 4) + row(g, 5) + row(g, 7) + row(g, 1) +
         "    column packed ref=0 align=4\n      value " + bitmap + "\n      value " + bitmap + "\n      value " +
         bitmap + "\n      value " + field + "\n    end\n  end\n"
         "  table 20\n" + row(b, 1024) + row(b, 1280) + row(b, 2457) +
         "    column packed ref=0 align=4\n      value " + page + "\n      value " + narrow + "\n      value " + page +
         "\n    end\n    column packed ref=0 align=4\n      value " + bits + "\n      value " + bits + "\n      value " +
         bits + "\n    end\n  end\n"
         "  table 9\n" + row(t, 256) + row(t, 768) + row(t, 512) +
         "    column packed ref=0 align=4\n      value " + key(kFontPageDataNamespace, 256) + "\n      value " +
         key(kFontPageDataNamespace, 768) + "\n      value " + key(kFontPageDataNamespace, 512) + "\n    end\n  end\n"
         "  table 26\n" + row(k[3], 4) + row(k[4], 5) + row(k[1], 2) + row(k[1], 22) + row(k[1], 23) + row(k[1], 24) + row(k[0], 1) +
         row(k[2], 3) + row(k[2], 31) + row(4660, 6) +
         "    column packed ref=0 align=8\n" +
         font_record(4, kFontBitPageType, 1, {1024}) +                        // sound: slot 4
         font_record(5, kFontBitPageType, 1, {1280}) +                        // its page is narrower than the atlas
         font_record(9, kFontBitPageType, 1, {1024}) +                        // no such glyph data
         font_record(5, kFontBitPageType, 3, {1024}) +                        // three pages claimed, one stored
         font_record(4, kFontGlyphDataType, 1, {1024}) +                      // pages of a type that holds none
         font_record(4, kFontBitPageType, 1, {256}, t) +                      // its page key names a texture page
         font_record(1, kFontTexturePageType, 1, {256}, t) +                  // sound: slot 1, a texture page
         font_record(1, kFontTexturePageType, 1, {768}, t) +                  // its texture is not there
         font_record(4, kFontTexturePageType, 1, {512}, t) +                  // sound: slot 3, a bitmap row's texture
         font_record(4, kFontBitPageType, 1, {1024}) +                        // not one of the five keys
         "    end\n  end\nend\n";
}

Bytes font_archive() {
  WadSource source;
  Bytes image;
  std::string error;
  EXPECT_TRUE(wad_parse_description(description(), ".", &source, &error)) << error;
  EXPECT_TRUE(wad_write(source, &image, &error)) << error;
  return image;
}

int32_t table_of(uint16_t type) {
  for (uint32_t t = 0; t < g_global_block.table_count; ++t)
    if (g_global_block.tables[t].type_id == type) return int32_t(t);
  return -1;
}

struct FontWorld : LoaderWorld {
  TextureObject texture{}, bitmap_texture{};
  FontWorld() {
    tex_table_init(kTexFirstDynamicId);
    tex_reset_row_refs();
    // Texture page 256 has its texture; page 768's never arrived.
    tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 256}))->object = &texture;
    tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 512}))->object = &bitmap_texture;
    text_register_font_records();
    adb_register_record_types();
    load(font_archive());
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
  }
  ~FontWorld() {
    adb_set_record_type_owner(kFontRecordType, nullptr);
    text_clear_font_slots();
    tex_reset_row_refs();
    tex_table_init(kTexFirstDynamicId);
  }
};

TEST(FontBinding, OnlyAFontWhoseGlyphDataAndPagesAreSoundTakesItsSlot) {
  FontWorld w;
  const int32_t t = table_of(kFontRecordType);
  ASSERT_GE(t, 0);
  text_bind_font_assets(global_table_ref(uint32_t(t)), &g_global_db);
  EXPECT_EQ(g_text_fonts_bound, 1u << 4 | 1u << 3 | 1u << 1);
  for (uint32_t s = 0; s < kFontSlots; ++s)
    EXPECT_EQ(g_font_slots[s].glyph_data != nullptr, s == 4 || s == 3 || s == 1) << "slot " << s;
  // The texture font: its page word is the texture's id, sampled clamped
  // and filtered for free scaling.
  const FontSlot& field = g_font_slots[1];
  EXPECT_EQ(field.page_kind, 0);
  EXPECT_EQ(field.style.colour, 0xFFFFFFFFu) << "slot 1 takes the built-in style";
  TextureRef* ref = tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 256}));
  ASSERT_NE(field.rows[0].pages[0], 0u);
  EXPECT_EQ(field.rows[0].pages[0], ref->table_index);
  EXPECT_EQ(tex_get(field.rows[0].pages[0]), ref);
  EXPECT_EQ(ref->sampler.word & 0x1FFFu, 5120u | 3u | 3u << 3);
  // A bitmap row's texture is sampled by texel.
  TextureRef* texel = tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 512}));
  EXPECT_EQ(g_font_slots[3].rows[0].pages[0], texel->table_index);
  EXPECT_NE(texel->table_index, ref->table_index);
  EXPECT_EQ(texel->sampler.word & 0x1FFFu, 2560u | 3u | 3u << 3);
  const FontSlot& f = g_font_slots[4];
  EXPECT_EQ(f.glyph_data, w.data(AssetKey{kFontGlyphNamespace, 4}).data);
  EXPECT_EQ(f.page_kind, 1);
  EXPECT_EQ(f.key, kFontSlotKeys[3]);
  EXPECT_EQ(f.style.colour, 0xFF30B0FFu) << "slot 4 takes the record's own style";
  EXPECT_EQ(f.style.flags, 2);
  EXPECT_EQ(f.rows[0].pages[0], w.row(AssetKey{kFontBitPageNamespace, 1024}).bits);
  FontBitPage page;
  ASSERT_TRUE(text_font_bit_page(&g_global_db, 4, 0, 0, &page));
  EXPECT_EQ(page.width, 64u);
  EXPECT_EQ(page.height, 64u);
  EXPECT_EQ(page.pitch, 8u);
  EXPECT_EQ(page.bitmap[0], 0xFF);
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 4, 1, 0, &page)) << "a row the font does not have";
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 4, 0, 1, &page)) << "a page the row does not have";
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 5, 0, 0, &page)) << "an unbound slot";
  EXPECT_EQ(g_text_font_table, global_table_ref(uint32_t(t)).record);
}

TEST(FontBinding, MarkingGivesTheFiveFontsAndWhatTheyNameEveryPackage) {
  FontWorld w;
  std::vector<std::vector<uint32_t>> words(g_global_block.table_count);
  std::vector<uint32_t*> tables(g_global_block.table_count);
  for (uint32_t t = 0; t < g_global_block.table_count; ++t) {
    words[t].assign(g_global_block.tables[t].row_count, 0);
    tables[t] = words[t].data();
  }
  LoadMaskArrays masks{tables.data(), nullptr};
  text_mark_font_assets(&masks);
  auto mask = [&](AssetKey k) {
    const AssetRowHandle h = w.row(k);
    return words[h.table() - 1][h.row()];
  };
  for (uint32_t slot = 1; slot <= 5; ++slot)
    EXPECT_EQ(mask(AssetKey{kFontSlotKeys[slot - 1], slot}), 0x7FFFFFFu) << "font record " << slot;
  EXPECT_EQ(mask(AssetKey{kFontGlyphNamespace, 4}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{kFontGlyphNamespace, 5}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{kFontBitPageNamespace, 1024}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{kFontBitPageNamespace, 1280}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{kFontPageRefNamespace, 256}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{kFontGlyphNamespace, 1}), 0x7FFFFFFu);
  EXPECT_EQ(mask(AssetKey{4660, 6}), 0u) << "a record of another key";
  EXPECT_EQ(mask(AssetKey{kFontGlyphNamespace, 7}), 0u) << "glyph data no font names";
  EXPECT_EQ(mask(AssetKey{kFontBitPageNamespace, 2457}), 0u) << "a page no font names";
}

}  // namespace
