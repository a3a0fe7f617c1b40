#include "ui/text/font_component.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/memory/arena.h"
#include "data/database/asset_database.h"
#include "data/database/components.h"
#include "data/loading/loader.h"
#include "data/database/record_owner.h"
#include "data/database/refused_rows.h"
#include "platform/os/os_harness_notes.h"
#include "render/textures/builtin.h"
#include "render/device/lifecycle.h"
#include "render/textures/ref.h"
#include "render/textures/resource.h"
#include "render/textures/table.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"

const AdbTableRecord* g_text_font_table = nullptr;
uint32_t g_text_fonts_bound = 0;

namespace {

constexpr uint32_t kFontLoadMask = 0x7FFFFFFu;
// Sampler fields of a page: clamped, filtered for free scaling (distance
// field) or sampled by texel (bitmap rows at whole-pixel scales).
constexpr uint32_t kPageAddressBits = GPU_TADDRESS_CLAMP | GPU_TADDRESS_CLAMP << 3;
constexpr uint32_t kPageFilterScaled = 5120;
constexpr uint32_t kPageFilterTexel = 2560;

// A font record's column 0, checked: its glyph data key, its page type and
// keys inside the row's bytes.
struct FontRecordView {
  AssetKey glyph_key;
  uint16_t page_type;
  uint16_t page_count;
  const uint8_t* style;
  const uint8_t* page_keys;
};

bool read_font_record(const AdbSpan& span, FontRecordView* out) {
  if (!span || span.size < kFontRecPages) return false;
  std::memcpy(&out->glyph_key, span.data + kFontRecGlyphKey, sizeof(AssetKey));
  out->page_type = font_u16(span.data + kFontRecPageType);
  out->page_count = font_u16(span.data + kFontRecPageCount);
  if (out->page_type != kFontTexturePageType && out->page_type != kFontBitPageType) return false;
  if (out->page_count > kFontRecMaxPages || kFontRecPages + 8ull * out->page_count > span.size) return false;
  out->style = span.data + kFontRecStyle;
  out->page_keys = span.data + kFontRecPages;
  return true;
}

AssetKey page_key(const FontRecordView& rec, uint32_t index) {
  AssetKey k;
  std::memcpy(&k, rec.page_keys + 8 * index, sizeof k);
  return k;
}

uint32_t font_key_count(const AdbSpan& row) {
  FontRecordView rec;
  return read_font_record(row, &rec) ? 1 + rec.page_count : 0;
}

// A font needs its glyph data and its pages loaded with it.
void font_keys(const AdbSpan& row, RowKeySink* sink) {
  FontRecordView rec;
  if (!read_font_record(row, &rec)) return;
  sink->add(rec.glyph_key);
  for (uint32_t p = 0; p < rec.page_count && !sink->full(); ++p) sink->add(page_key(rec, p));
}

// Glyph data (type 25) is held to its offsets as it arrives; a row that
// fails is refused there and not again when its font binds.
void attach_glyph_rows(RecordTypeDescriptor*, const AdbTableRef& table, uint32_t first, uint32_t span,
                       const uint32_t* skip) {
  adb_each_row_in_span(table, first, span, skip, [&](uint32_t r) {
    const AdbSpan row = adb_table_column(*table.block, table.index, 0, r);
    if (row && !text_font_offsets_hold(row.data, row.size)) adb_note_refused_row(table, r);
  });
}

const RecordTypeHooks kGlyphDataOwner{.attach = attach_glyph_rows};

const RecordTypeHooks kFontRecordOwner{.count_refs_a = adb_count_refs_with<font_key_count>,
                                       .gather_refs_a = adb_gather_refs_with<font_keys>};

// The image and bitmap of a 1-bit page row when they cover an atlas of
// width x height: one bit a pixel, the rows inside the bitmap's bytes.
bool read_bit_page(const AssetDatabase* db, AssetRowHandle row, uint32_t width, uint32_t height, FontBitPage* out) {
  const AdbSpan image = adb_row_column_span(row, 0, db), bitmap = adb_row_column_span(row, 1, db);
  if (!image || !bitmap || image.size < kBitImageBytes) return false;
  const uint32_t w = font_u16(image.data + kBitImageWidth), h = font_u16(image.data + kBitImageHeight);
  if (image.data[kBitImageFormat] != kBitImageFormat1 || image.data[kBitImageBits] != 1) return false;
  if (w < width || h < height) return false;
  const uint32_t pitch = bit_image_pitch(1, w);
  if (uint64_t(pitch) * h > bitmap.size) return false;
  *out = FontBitPage{image.data, bitmap.data, w, h, pitch};
  return true;
}

// The texture id of a texture-reference row's texture (taking a dynamic id
// for it once), its sampler set for the row kind; 0 when it has no texture.
uint32_t bind_texture_page(const AssetDatabase* db, AssetRowHandle row, uint8_t row_kind) {
  TextureRef* ref = tex_row_texture(db, row);
  if (!ref || !ref->object) return 0;
  uint32_t id = ref->table_index;
  if (id == kTexNoIndex) {
    const AdbTableRef t = adb_row_table_ref(db, row);
    TextureSlot* slot = tex_register_slot_key(ref, tex_key64(adb_table_key(*t.block, t.index, row.row())));
    if (!slot) return 0;
    id = tex_slot_id(slot);
  }
  const uint32_t filter = row_kind == kRowDistanceField ? kPageFilterScaled : kPageFilterTexel;
  ref->sampler.word = (ref->sampler.word & ~kTexRefSamplerFields) | kPageAddressBits | filter;
  return id;
}

// The page words of every row of a font, from its record's page keys in
// row order; false when a key is missing, of another type, or its page
// does not hold the row's atlas.
bool resolve_pages(const AssetDatabase* db, const FontRecordView& rec, const uint8_t* glyphs, uint8_t page_kind,
                   uint32_t words[kFontMaxRows][6]) {
  const uint32_t rows = glyphs[kFontRowCount];
  uint32_t next = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* d = glyphs + font_u32(glyphs + kFontRowRefs + 4 * r);
    std::memset(words[r], 0, sizeof(uint32_t) * 6);
    for (uint32_t p = 0; p < d[kRowPageCount]; ++p, ++next) {
      if (next >= rec.page_count) return false;
      const AssetRowHandle row = adb_find_typed(db, page_key(rec, next), rec.page_type);
      if (!row) return false;
      if (page_kind == 0) {
        words[r][p] = bind_texture_page(db, row, d[kRowKind]);
        if (!words[r][p]) return false;
      } else {
        FontBitPage page;
        if (!read_bit_page(db, row, font_u16(d + kRowAtlasWidth), font_u16(d + kRowAtlasHeight), &page)) return false;
        words[r][2 * p] = 0;  // its texture, made once the font has its slot
        words[r][2 * p + 1] = row.bits;
      }
    }
  }
  return true;
}

// The texture a 1-bit page is drawn from: the page's atlas expanded to one
// byte a texel (0 or 255), sampled by texel and clamped. The texels stay
// with it, the source the device makes it again from after a reset.
struct BitPageTexture {
  TextureResource* texture;
  TextureRef ref;
  uint8_t* texels;
  // Its table id, kept for the next binding of the slot: the texture table
  // gives no ids back.
  uint32_t id;
};
BitPageTexture g_bit_page_textures[kFontSlots][kFontMaxRows][kFontMaxPages];

// The texture of a page covering an atlas of width x height; its id, or 0
// when there is no device or the pools or the table are full (the page
// then draws nothing; the LED boards still read its bits).
uint32_t make_bit_page_texture(BitPageTexture* bit_page_texture, const FontBitPage& page, uint32_t width, uint32_t height) {
  if (!gfx_dev() || !width || !height) return 0;
  auto* texels = static_cast<uint8_t*>(std::malloc(size_t(width) * height));
  if (!texels) return 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* bits = page.bitmap + size_t(y) * page.pitch;
    uint8_t* to = texels + size_t(y) * width;
    for (uint32_t x = 0; x < width; ++x) to[x] = (bits[x >> 3] >> (x & 7) & 1u) ? 255 : 0;
  }
  TextureResource* texture = tex_create_from_pixels(TextureRawDesc{width, height, 1, width, GPU_FMT_L8}, texels);
  if (!texture || !texture->object.texture.id) {
    tex_destroy(texture);
    std::free(texels);
    return 0;
  }
  tex_fill_ref(&bit_page_texture->ref, texture, kPageAddressBits | kPageFilterTexel);
  const TextureSlot* slot = bit_page_texture->id ? tex_set_slot_key(bit_page_texture->id, &bit_page_texture->ref, 0) : tex_register_slot_key(&bit_page_texture->ref, 0);
  if (!slot) {
    tex_destroy(texture);
    std::free(texels);
    return 0;
  }
  bit_page_texture->id = tex_slot_id(slot);
  bit_page_texture->texture = texture;
  bit_page_texture->texels = texels;
  return bit_page_texture->id;
}

// Gives every 1-bit page of a freshly bound slot its texture, in the page
// word before its row handle.
void make_slot_textures(const AssetDatabase* db, uint32_t slot) {
  FontSlot& f = g_font_slots[slot];
  for (uint32_t r = 0; r < f.glyph_data[kFontRowCount]; ++r) {
    const uint8_t* d = f.rows[r].descriptor;
    for (uint32_t p = 0; p < d[kRowPageCount] && p < kFontMaxPages; ++p) {
      FontBitPage page;
      if (!text_font_bit_page(db, slot, r, p, &page)) continue;
      f.rows[r].pages[2 * p] = make_bit_page_texture(&g_bit_page_textures[slot][r][p], page,
                                                     font_u16(d + kRowAtlasWidth), font_u16(d + kRowAtlasHeight));
    }
  }
}

ComponentObject* activate_fonts(ComponentSlot*, const AdbTableRef& table, const ComponentContext&) {
  text_bind_font_assets(table, &g_global_db);
  return nullptr;
}

// The game's end: the fonts' page textures go with it.
void leave_fonts(ComponentSlot*) { text_release_font_textures(); }

}  // namespace

void text_bind_font_assets(const AdbTableRef& table, AssetDatabase* db) {
  g_text_font_table = table.record;
  g_text_fonts_bound = 0;
  if (!table.record || !table.block || !db) return;
  for (uint32_t r = 0; r < table.record->row_count; ++r) {
    const AssetKey key = adb_table_key(*table.block, table.index, r);
    bool known = false;
    for (uint32_t k : kFontSlotKeys) known = known || k == key.ns;
    if (!known) continue;
    FontRecordView rec;
    if (!read_font_record(adb_table_column(*table.block, table.index, 0, r), &rec)) {
      adb_note_refused_row(table, r);
      continue;
    }
    const AssetRowHandle glyph_row = adb_find_typed(db, rec.glyph_key, kFontGlyphDataType);
    const AdbSpan glyphs = glyph_row ? adb_row_column_span(glyph_row, 0, db) : AdbSpan{};
    if (!glyphs || !text_check_font(glyphs.data, glyphs.size)) {
      // The glyph data is the row that is damaged, when there is one.
      if (glyph_row) {
        if (!glyphs || text_font_offsets_hold(glyphs.data, glyphs.size)) adb_note_refused_row(glyph_row);
      } else {
        adb_note_refused_row(table, r);
      }
      continue;
    }
    const uint8_t page_kind = rec.page_type == kFontTexturePageType ? 0 : 1;
    uint32_t words[kFontMaxRows][6];
    if (!resolve_pages(db, rec, glyphs.data, page_kind, words)) {
      adb_note_refused_row(table, r);
      continue;
    }
    const uint32_t slot = text_bind_font(key.ns, glyphs.data, glyphs.size, page_kind, rec.style);
    if (!slot) continue;
    text_release_font_pages(slot);
    for (uint32_t row = 0; row < glyphs.data[kFontRowCount]; ++row)
      std::memcpy(g_font_slots[slot].rows[row].pages, words[row], sizeof words[row]);
    if (page_kind == 1) make_slot_textures(db, slot);
    g_text_fonts_bound |= 1u << slot;
  }
  char note[96] = "fonts bound:";
  size_t used = std::strlen(note);
  for (uint32_t s = 1; s <= 5; ++s) {
    if (!(g_text_fonts_bound >> s & 1u) || used >= sizeof note) continue;
    used += size_t(std::snprintf(note + used, sizeof note - used, " %s", kFontSlotNames[s - 1]));
  }
  if (!g_text_fonts_bound) std::snprintf(note, sizeof note, "fonts bound: none");
  os_harness_note(note);
}

void text_mark_font_assets(void* argument) {
  auto* masks = static_cast<LoadMaskArrays*>(argument);
  if (!masks || !g_global_db.hash) return;
  AssetRowHandle first;
  const uint32_t rows = adb_find_table(&g_global_db, &first, kFontRecordType);
  const AdbTableRef table = rows ? adb_row_table_ref(&g_global_db, first) : AdbTableRef{};
  if (!table.record) return;
  const ArenaMark mark = arena_mark();
  auto* fonts = static_cast<AssetRowHandle*>(arena_alloc(sizeof(AssetRowHandle) * rows, 4));
  uint32_t n = 0;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t key = adb_table_key(*table.block, table.index, r).ns;
    for (uint32_t k : kFontSlotKeys)
      if (k == key) {
        fonts[n++] = AssetRowHandle::make(first.prefix(), first.table(), first.row() + r);
        break;
      }
  }
  uint32_t count = 0;
  const AssetRowHandle* all = n ? adb_gather_dependencies(n, fonts, &count) : nullptr;
  if (all) adb_mark_refs(count, all, kFontLoadMask, masks->table_masks);
  arena_restore(mark);
}

const RecordTypeOwner kFontRecordOwners[2] = {{kFontGlyphDataType, &kGlyphDataOwner},
                                              {kFontRecordType, &kFontRecordOwner}};

bool text_font_bit_page(const AssetDatabase* db, uint32_t slot, uint32_t row, uint32_t page, FontBitPage* out) {
  if (slot >= kFontSlots || page >= kFontMaxPages) return false;
  const FontSlot& f = g_font_slots[slot];
  if (!f.glyph_data || f.page_kind != 1 || row >= f.glyph_data[kFontRowCount]) return false;
  const uint8_t* d = f.rows[row].descriptor;
  if (page >= d[kRowPageCount]) return false;
  const AssetRowHandle handle{f.rows[row].pages[2 * page + 1]};
  return handle && read_bit_page(db, handle, font_u16(d + kRowAtlasWidth), font_u16(d + kRowAtlasHeight), out);
}

void text_release_font_pages(uint32_t slot) {
  if (slot >= kFontSlots) return;
  for (uint32_t r = 0; r < kFontMaxRows; ++r)
    for (uint32_t p = 0; p < kFontMaxPages; ++p) {
      BitPageTexture& t = g_bit_page_textures[slot][r][p];
      if (!t.texture) continue;
      if (tex_get(t.id) == &t.ref) tex_clear_slot_key(t.id);
      uint32_t& word = g_font_slots[slot].rows[r].pages[2 * p];
      if (g_font_slots[slot].page_kind == 1 && word == t.id) word = 0;
      tex_destroy(t.texture);
      std::free(t.texels);
      t.texture = nullptr;
      t.texels = nullptr;
    }
}

void text_release_font_textures() {
  for (uint32_t s = 0; s < kFontSlots; ++s) text_release_font_pages(s);
}

uint32_t text_font_page_texture_count() {
  uint32_t n = 0;
  for (const auto& slot : g_bit_page_textures)
    for (const auto& row : slot)
      for (const BitPageTexture& t : row) n += t.texture != nullptr;
  return n;
}

void text_component_font_slots(ComponentSlot* slot) {
  slot->activation_key = 1;
  slot->activate = activate_fonts;
  slot->leave = leave_fonts;
}
