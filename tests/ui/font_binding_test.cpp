// Fonts bind from their records: a font record names its glyph data and its
// pages; binding fills the slot of its key only when everything it names is
// there and sound, and the start-up marking brings a font's records in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/database/refused_rows.h"
#include "data/loader_fixture.h"
#include "platform/gpu/gpu_recording.h"
#include "render/textures/builtin.h"
#include "render/render_fixture.h"
#include "render/textures/records.h"
#include "render/textures/ref.h"
#include "render/textures/table.h"
#include "ui/text/font_component.h"
#include "ui/text/font_record.h"
#include "ui/font_archive.h"
#include "ui/text/fonts.h"
#include "ui/led/content.h"
#include "ui/led_fixture.h"
#include "ui/two_glyph_font.h"

namespace {

// The bit of the sound 1-bit page at (x, y): a pattern no row or column
// repeats, so that a texel read from the wrong place shows.
bool page_bit(uint32_t x_value, uint32_t y_value) { return (x_value * 7 + y_value * 3 + x_value * y_value) % 5 < 2; }


// Fonts of one 64 x 64 row: glyph data 4, 5 and 7 bitmap rows with 1-bit
// pages, glyph data 1 a distance-field row with texture pages. The rows of
// table 26 are the cases of the binding test.
std::string description() {
  const std::string bitmap = font_hex_value(font_write_glyph_data(two_glyph_font(0)));
  const std::string field = font_hex_value(font_write_glyph_data(two_glyph_font(kRowDistanceField)));
  const std::vector<uint8_t> coverage(64 * 64, 255);
  std::vector<uint8_t> pattern(64 * 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) pattern[y * 64 + x] = page_bit(x, y) ? 255 : 0;
  const std::string patterned = font_hex_value(font_bit_image_rows(pattern, 64, 64));
  const std::string page = font_hex_value(font_bit_image_descriptor(64, 64));
  const std::string narrow = font_hex_value(font_bit_image_descriptor(32, 64));
  const std::string bits = font_hex_value(font_bit_image_rows(coverage, 64, 64));
  const uint32_t g = kFontGlyphNamespace, b = kFontBitPageNamespace, t = kFontPageRefNamespace;
  const uint32_t* k = kFontSlotKeys;
  return "chunk boot\nfile /ad/boot.bin chunk=boot\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n"
         "  table 25\n" + font_row(g, 4) + font_row(g, 5) + font_row(g, 7) + font_row(g, 1) +
         "    column packed ref=0 align=4\n      value " + bitmap + "\n      value " + bitmap + "\n      value " +
         bitmap + "\n      value " + field + "\n    end\n  end\n"
         "  table 20\n" + font_row(b, 1024) + font_row(b, 1280) + font_row(b, 2457) +
         "    column packed ref=0 align=4\n      value " + page + "\n      value " + narrow + "\n      value " + page +
         "\n    end\n    column packed ref=0 align=4\n      value " + patterned + "\n      value " + bits + "\n      value " +
         bits + "\n    end\n  end\n"
         "  table 9\n" + font_row(t, 256) + font_row(t, 768) + font_row(t, 512) +
         "    column packed ref=0 align=4\n      value " + font_key_value(kFontPageDataNamespace, 256) + "\n      value " +
         font_key_value(kFontPageDataNamespace, 768) + "\n      value " + font_key_value(kFontPageDataNamespace, 512) + "\n    end\n  end\n"
         "  table 26\n" + font_row(k[3], 4) + font_row(k[4], 5) + font_row(k[1], 2) + font_row(k[1], 22) + font_row(k[1], 23) + font_row(k[1], 24) + font_row(k[0], 1) +
         font_row(k[2], 3) + font_row(k[2], 31) + font_row(4660, 6) +
         "    column packed ref=0 align=8\n" +
         font_record_value(4, kFontBitPageType, 1, {1024}) +                        // sound: slot 4
         font_record_value(5, kFontBitPageType, 1, {1280}) +                        // its page is narrower than the atlas
         font_record_value(9, kFontBitPageType, 1, {1024}) +                        // no such glyph data
         font_record_value(5, kFontBitPageType, 3, {1024}) +                        // three pages claimed, one stored
         font_record_value(4, kFontGlyphDataType, 1, {1024}) +                      // pages of a type that holds none
         font_record_value(4, kFontBitPageType, 1, {256}, t) +                      // its page key names a texture page
         font_record_value(1, kFontTexturePageType, 1, {256}, t) +                  // sound: slot 1, a texture page
         font_record_value(1, kFontTexturePageType, 1, {768}, t) +                  // its texture is not there
         font_record_value(4, kFontTexturePageType, 1, {512}, t) +                  // sound: slot 3, a bitmap row's texture
         font_record_value(4, kFontBitPageType, 1, {1024}) +                        // not one of the five keys
         "    end\n  end\nend\n";
}

struct FontWorld : LoaderWorld {
  TextureObject texture{}, bitmap_texture{};
  FontWorld() {
    tex_table_init(kTexFirstDynamicId);
    tex_reset_row_refs();
    // Texture page 256 has its texture; page 768's never arrived.
    tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 256}))->object = &texture;
    tex_ref_for_row_key(tex_key64(AssetKey{kFontPageRefNamespace, 512}))->object = &bitmap_texture;
    adb_set_record_type_owners(kFontRecordOwners);
    adb_register_record_types();
    load(font_test_archive(description()));
    ui_compute_screen_metrics(&g_ui_screen, 1280, 720, 0, 0, 1280.0f / 720.0f);
    text_clear_font_slots();
  }
  ~FontWorld() {
    adb_set_record_type_owner(kFontRecordType, nullptr);
    adb_set_record_type_owner(kFontGlyphDataType, nullptr);
    text_clear_font_slots();
    tex_reset_row_refs();
    tex_table_init(kTexFirstDynamicId);
  }
};

TEST(FontBinding, OnlyAFontWhoseGlyphDataAndPagesAreSoundTakesItsSlot) {
  FontWorld w;
  const int32_t t = font_table_of(kFontRecordType);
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
  EXPECT_EQ(f.rows[0].pages[0], 0u) << "no device, no page texture";
  EXPECT_EQ(f.rows[0].pages[1], w.row(AssetKey{kFontBitPageNamespace, 1024}).bits);
  FontBitPage page;
  ASSERT_TRUE(text_font_bit_page(&g_global_db, 4, 0, 0, &page));
  EXPECT_EQ(page.width, 64u);
  EXPECT_EQ(page.height, 64u);
  EXPECT_EQ(page.pitch, 8u);
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ((page.bitmap[0] >> x & 1) != 0, page_bit(x, 0)) << x;
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 4, 1, 0, &page)) << "a row the font does not have";
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 4, 0, 1, &page)) << "a page the row does not have";
  EXPECT_FALSE(text_font_bit_page(&g_global_db, 5, 0, 0, &page)) << "an unbound slot";
  EXPECT_EQ(g_text_font_table, global_table_ref(uint32_t(t)).record);
}

// Glyph data whose offsets lead outside its bytes is refused when it
// arrives, once, and its font takes no slot.
TEST(FontBinding, GlyphDataWithAnOffsetOutsideItIsRefusedWhenItArrives) {
  const std::vector<uint8_t> sound = font_write_glyph_data(two_glyph_font(0));
  const uint32_t row0 = font_u32(sound.data() + kFontRowRefs);
  const auto put = [](std::vector<uint8_t>* b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = uint8_t(v >> 8 * i);
  };
  struct Case {
    const char* what;
    uint32_t at, value;
    bool refused;
  };
  const uint32_t size = uint32_t(sound.size());
  const uint32_t kern = row0 + kRowGlyphs + kGlyphKerning;
  const Case cases[] = {
      {"sound", kern, 0, false},
      {"a row offset past the end", kFontRowRefs, size, true},
      {"a row whose glyph records cross the end", kFontRowRefs, size - kRowGlyphs - kGlyphSize, true},
      {"a kerning offset at the end", kern, size, true},
      {"a kerning offset inside", kern, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> glyphs = sound;
    put(&glyphs, c.at, c.value);
    LoaderWorld w;
    adb_set_record_type_owners(kFontRecordOwners);
    adb_register_record_types();
    adb_clear_refused_rows();
    text_clear_font_slots();
    w.load(font_test_archive(
        "chunk boot\nfile /ad/boot.bin chunk=boot\ndatabase /adb/global.adb chunk=boot\n  ref boot.bin\n"
        "  table 25\n" + font_row(kFontGlyphNamespace, 4) + "    column packed ref=0 align=4\n      value " +
        font_hex_value(glyphs) + "\n    end\n  end\n  table 20\n" + font_row(kFontBitPageNamespace, 1024) +
        "    column packed ref=0 align=4\n      value " + font_hex_value(font_bit_image_descriptor(64, 64)) +
        "\n    end\n    column packed ref=0 align=4\n      value " +
        font_hex_value(font_bit_image_rows(std::vector<uint8_t>(64 * 64, 255), 64, 64)) +
        "\n    end\n  end\n  table 26\n" + font_row(kFontSlotKeys[3], 4) + "    column packed ref=0 align=8\n" +
        font_record_value(4, kFontBitPageType, 1, {1024}) + "    end\n  end\nend\n"));
    EXPECT_EQ(adb_refused_row_count(), c.refused ? 1u : 0u) << "when the data arrived";
    const int32_t t = font_table_of(kFontRecordType);
    ASSERT_GE(t, 0);
    text_bind_font_assets(global_table_ref(uint32_t(t)), &g_global_db);
    EXPECT_EQ(adb_refused_row_count(), c.refused ? 1u : 0u) << "and not again when its font binds";
    EXPECT_EQ(g_text_fonts_bound, c.refused ? 0u : 1u << 4);
    adb_set_record_type_owner(kFontRecordType, nullptr);
    adb_set_record_type_owner(kFontGlyphDataType, nullptr);
    adb_clear_refused_rows();
    text_clear_font_slots();
  }
}

// With a device, a 1-bit page becomes a one-channel texture of its atlas,
// sampled by texel; it belongs to the font.
struct FontPageTextures : RenderFixture {
  void TearDown() override {
    text_release_font_textures();
    RenderFixture::TearDown();
  }
  static uint32_t live_textures() { return gpu_rec_live(dev(), GPU_REC_TEXTURE); }
};

TEST_F(FontPageTextures, ABitPageBecomesATextureOfItsBitsThatLivesWithTheFont) {
  FontWorld w;
  const int32_t t = font_table_of(kFontRecordType);
  ASSERT_GE(t, 0);
  text_bind_font_assets(global_table_ref(uint32_t(t)), &g_global_db);
  ASSERT_EQ(g_text_fonts_bound & (1u << 4 | 1u << 5), 1u << 4) << "slot 5's page is narrower than its atlas";
  // Only the sound page has a texture: the narrow one, and the pages of
  // every other unbound font, made none.
  EXPECT_EQ(text_font_page_texture_count(), 1u);
  EXPECT_EQ(live_textures(), 1u);
  const uint32_t id = g_font_slots[4].rows[0].pages[0];
  ASSERT_NE(id, 0u);
  EXPECT_EQ(g_font_slots[4].rows[0].pages[1], w.row(AssetKey{kFontBitPageNamespace, 1024}).bits);
  const TextureRef* ref = tex_get(id);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->table_index, id);
  EXPECT_EQ(ref->width, 64u);
  EXPECT_EQ(ref->height, 64u);
  EXPECT_EQ(ref->format, GPU_FMT_L8);
  EXPECT_EQ(ref->sampler.word & 0x1FFFu, 2560u | 3u | 3u << 3) << "clamped, sampled by texel";
  uint32_t size = 0;
  const uint8_t* texels = gpu_rec_texture_bytes(dev(), ref->object->texture, 0, 0, &size);
  ASSERT_NE(texels, nullptr);
  ASSERT_GE(size, 64u * 64u);
  const uint32_t pitch = size / 64;
  uint32_t wrong = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) wrong += texels[y * pitch + x] != (page_bit(x, y) ? 255 : 0);
  EXPECT_EQ(wrong, 0u);

  // A rebinding replaces the texture under the same id.
  text_bind_font_assets(global_table_ref(uint32_t(t)), &g_global_db);
  EXPECT_EQ(g_font_slots[4].rows[0].pages[0], id);
  EXPECT_EQ(live_textures(), 1u);

  // Released: the texture is gone, the page word cleared; the LED boards
  // still read the page's bits.
  text_release_font_textures();
  EXPECT_EQ(live_textures(), 0u);
  EXPECT_EQ(text_font_page_texture_count(), 0u);
  EXPECT_EQ(tex_get(id), nullptr);
  EXPECT_EQ(g_font_slots[4].rows[0].pages[0], 0u);
  FontBitPage page;
  EXPECT_TRUE(text_font_bit_page(&g_global_db, 4, 0, 0, &page));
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
  auto mask = [&](AssetKey key) {
    const AssetRowHandle h = w.row(key);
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

// An LED board shows a bitmap slot's text from its 1-bit page, the glyphs
// clipped at every edge of the board.
TEST(FontBinding, LedBoardsDrawBitmapTextClippedToTheBoard) {
  FontWorld w;
  const int32_t t = font_table_of(kFontRecordType);
  ASSERT_GE(t, 0);
  text_bind_font_assets(global_table_ref(uint32_t(t)), &g_global_db);
  ASSERT_EQ(g_font_slots[4].page_kind, 1);
  ledtest::BoardTable board(1, 1, {20, 8});
  const GenHandle h = board.placed();
  const char text[] = "abab a";
  // Ascent 16 and descent 4 centre the line's top at 4 - 10 = -6: the glyphs
  // (12 high, 4 below the top) start at row -2; x = -3 cuts the first glyph.
  led_draw_board_string(h, 4, 0, &board.table, text, uint32_t(sizeof text - 1), -3, 0, 0, 0, Vec4{1, 0, 0, 1}, 200);
  const uint32_t on = 0xC80000FFu, off = 0xC8000000u;
  for (uint32_t row = 0; row < 8; ++row)
    for (uint32_t col = 0; col < 20; ++col) {
      const uint32_t k = col + 3, glyph = k / 10, within = k % 10;
      uint32_t want = kLedUnlit;
      if (within < 8 && text[glyph] != ' ') {
        const uint32_t atlas_x = (text[glyph] == 'b' ? 10 : 0) + within;
        want = page_bit(atlas_x, row + 2) ? on : off;
      }
      EXPECT_EQ(board.cell(h, col, row).colour, want) << col << "," << row;
    }
  // A slot without 1-bit pages writes nothing.
  led_fill_board_colour(&board.table, h, kLedUnlit);
  led_draw_board_string(h, 1, 0, &board.table, text, uint32_t(sizeof text - 1), 0, 0, 0, 0, Vec4{1, 1, 1, 1}, -1);
  for (uint32_t i = 0; i < board.cell_count(); ++i) EXPECT_EQ(board.board(h)->cells[i].colour, kLedUnlit);
}

}  // namespace
