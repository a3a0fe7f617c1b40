/*
 * Checks packed font data, binds it to numbered slots, and answers lookups for size rows, glyph
 * records and kerning. Binding finds the slot by key, runs the full check, prepares the starting
 * style and then registers the font. Slots keep pointers into the caller's bytes, so those bytes
 * must outlive the binding. Lookups after binding rely on that check and test little more than row
 * and glyph indexes. Values derived from the screen size are set at registration and stay as they
 * were until text_rescale_fonts runs again.
 */
#include "ui/text/fonts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "data/database/record_types.h"
#include "ui/text/font_record.h"

static_assert(kTextStyleBytes == kFontRecStyleBytes, "a font record holds one stored style");

FontSlot g_font_slots[kFontSlots];
uint32_t g_font_slots_used = 0;
// These are the values text_rescale_fonts gives for a screen 720 high: 1/16, 1 and 1/2048.
TextScales g_text_scales = {720.0f / 720.0f / 16.0f, 1.0f, 1.0f / 2048.0f};

// Entry i belongs to slot i + 1, which leaves 0 free as the failure result of text_bind_font.
const FontKeyEntry kFontKeys[5] = {
    {kFontSlotKeys[0], 0, 1}, {kFontSlotKeys[1], 0, 1}, {kFontSlotKeys[2], 0, 0},
    {kFontSlotKeys[3], 1, 1}, {kFontSlotKeys[4], 1, 1},
};

void text_init_style(TextStyle* style) {
  *style = TextStyle{};
  style->flags = 0;
  style->scale = 1.0f;
  // Alpha is the top byte and red the lowest, so 0xFFFFFFFF is opaque white, the halo's 0xFF0000FF
  // is opaque red and the shadow's 0xC8000000 is black at alpha 200.
  style->colour = 0xFFFFFFFFu;
  style->outline_width = 0.0f;
  style->outline_colour = 0xFF000000u;
  style->halo_width = 0.0f;
  style->halo_colour = 0xFF0000FFu;
  style->shadow_blur = 0.5f;
  style->shadow_offset_x = 0.1f;
  style->shadow_offset_y = 0.1f;
  style->shadow_colour = 0xC8000000u;
}

// Bytes 1 to 3 are skipped because the flags fill a four-byte cell. The caller must supply 44
// readable bytes, and the values are taken over without range checks.
void text_read_style(TextStyle* style, const uint8_t* bytes) {
  style->flags = bytes[0];
  style->scale = font_f32(bytes + 4);
  style->colour = font_u32(bytes + 8);
  style->outline_width = font_f32(bytes + 12);
  style->outline_colour = font_u32(bytes + 16);
  style->halo_width = font_f32(bytes + 20);
  style->halo_colour = font_u32(bytes + 24);
  style->shadow_blur = font_f32(bytes + 28);
  style->shadow_offset_x = font_f32(bytes + 32);
  style->shadow_offset_y = font_f32(bytes + 36);
  style->shadow_colour = font_u32(bytes + 40);
}

void text_write_style(const TextStyle& style, uint8_t* bytes) {
  // Clearing first gives the three padding bytes after the flags a fixed value.
  std::memset(bytes, 0, kTextStyleBytes);
  auto put = [bytes](uint32_t at, const void* data) { std::memcpy(bytes + at, data, 4); };
  bytes[0] = style.flags;
  put(4, &style.scale);
  put(8, &style.colour);
  put(12, &style.outline_width);
  put(16, &style.outline_colour);
  put(20, &style.halo_width);
  put(24, &style.halo_colour);
  put(28, &style.shadow_blur);
  put(32, &style.shadow_offset_x);
  put(36, &style.shadow_offset_y);
  put(40, &style.shadow_colour);
}

namespace {

// Glyph records a font's character map reaches (the largest index + 1).
uint32_t font_glyph_count(const uint8_t* data) {
  const uint32_t rows = data[kFontRowCount];
  const uint32_t chars = font_u16(data + kFontCharCount);
  // The map starts after the row references, so with 2 rows it lies 8 bytes past kFontRowRefs.
  // Callers must have checked that it fits.
  const uint8_t* map = data + kFontRowRefs + 4 * rows;
  uint32_t count = 0;
  for (uint32_t c = 0; c < chars; ++c) {
    const uint16_t g = font_u16(map + 2 * c);
    if (g != kFontNoGlyph) count = std::max(count, uint32_t(g) + 1);
  }
  return count;
}

// Comparing with size - at, after at <= size has passed, avoids both overflow and wrap. With size
// 100 and at 96, 4 bytes fit and 5 do not.
bool font_within(size_t size, uint64_t at, uint64_t bytes) { return at <= size && bytes <= size - at; }

uint8_t atlas_shift(uint32_t side) {
  // The side must be 1 to kFontMaxAtlas, or this divides by zero or wraps. With a maximum of
  // 16384, side 4096 gives 4 - 1 = 3 and shift 2, while side 16384 gives shift 0.
  const uint32_t v = kFontMaxAtlas / side - 1;
  return uint8_t(std::bit_width(v));
}

}  // namespace

bool text_font_offsets_hold(const uint8_t* data, size_t size) {
  if (!data || size < kFontRowRefs) return false;
  const uint32_t rows = data[kFontRowCount];
  if (rows < 1 || rows > kFontMaxRows) return false;
  const uint32_t chars = font_u16(data + kFontCharCount);
  // This has to pass before font_glyph_count reads the map.
  if (!font_within(size, kFontRowRefs, 4ull * rows + 2ull * chars)) return false;
  return adb_relocate_offsets(rows, data + kFontRowRefs, data, data + size,
                              AdbOffsetBlocks{kRowGlyphs, font_glyph_count(data), kGlyphKerning});
}

bool text_check_font(const uint8_t* data, size_t size) {
  if (!data || size < kFontRowRefs) return false;
  const uint32_t rows = data[kFontRowCount];
  if (rows < 1 || rows > kFontMaxRows) return false;
  const uint32_t chars = font_u16(data + kFontCharCount);
  if (!font_within(size, kFontRowRefs, 4ull * rows + 2ull * chars)) return false;
  const uint32_t glyphs = font_glyph_count(data);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint32_t at = font_u32(data + kFontRowRefs + 4 * r);
    // Rows share one character map, so each row must hold records up to the largest glyph index
    // the map names.
    if (!font_within(size, at, kRowGlyphs + uint64_t(glyphs) * kGlyphSize)) return false;
    const uint8_t* row = data + at;
    const float ascent = font_f32(row + kRowAscent);
    // Writing the test as !(ascent > 0) also rejects NaN. The ascent is a divisor in
    // text_compute_font_rows.
    if (!(ascent > 0.0f) || !std::isfinite(ascent)) return false;
    if (!std::isfinite(font_f32(row + kRowDescent)) || !std::isfinite(font_f32(row + kRowLineHeight))) return false;
    const uint32_t aw = font_u16(row + kRowAtlasWidth), ah = font_u16(row + kRowAtlasHeight);
    if (aw < 1 || aw > kFontMaxAtlas || ah < 1 || ah > kFontMaxAtlas) return false;
    if (row[kRowPageCount] > kFontMaxPages) return false;
    for (uint32_t g = 0; g < glyphs; ++g) {
      const uint8_t* gr = row + kRowGlyphs + g * kGlyphSize;
      // A glyph may touch the atlas edge: in an atlas 512 wide, x 500 with width 12 passes and
      // width 13 fails.
      if (uint32_t(font_u16(gr + kGlyphAtlasX)) + font_u16(gr + kGlyphWidth) > aw) return false;
      if (uint32_t(font_u16(gr + kGlyphAtlasY)) + font_u16(gr + kGlyphHeight) > ah) return false;
      const uint32_t kern = font_u32(gr + kGlyphKerning);
      // Offset 0 means the glyph has no kerning table, and text_glyph_kerning reads it the same
      // way.
      if (kern == 0) continue;
      // The four-byte table head must fit before its count can be read. A count of 10 then needs 4
      // + 20 bytes.
      if (!font_within(size, kern, 4)) return false;
      const uint32_t count = font_u16(data + kern + 2);
      if (!font_within(size, kern + 4ull, 2ull * count)) return false;
    }
  }
  return true;
}

// Needs the descriptors and shifts that text_register_font stores. Results come from the
// descriptor and screen size alone, so calling it again does not build up error.
void text_compute_font_rows(uint32_t slot) {
  FontSlot& f = g_font_slots[slot];
  if (!f.glyph_data) return;
  // A screen size of 0 falls back to 1280 by 720, which keeps the divisions below finite.
  const float w = float(g_ui_screen.width ? g_ui_screen.width : 1280);
  const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
  const uint32_t rows = f.glyph_data[kFontRowCount];
  for (uint32_t r = 0; r < rows; ++r) {
    FontSizeRow& s = f.rows[r];
    const uint8_t* d = s.descriptor;
    const float a = font_f32(d + kRowAscent);
    s.inv_width = 1.0f / (4.0f * w);
    s.inv_height = 1.0f / (4.0f * h);
    // A coordinate shifted left by shift_u and multiplied by u_scale is a fraction of the atlas
    // width. For width 512 the shift is 5 and the scale 1/16384, so x 256 gives 8192/16384 = 0.5.
    s.u_scale = 1.0f / (float(font_u16(d + kRowAtlasWidth)) * float(1u << s.shift_u));
    s.v_scale = 1.0f / (float(font_u16(d + kRowAtlasHeight)) * float(1u << s.shift_v));
    // The row's ascent in units of a 720-high screen: ascent 30 at height 1080 gives 20. The last
    // row gets 0 so that small sizes still find a row.
    s.threshold = r + 1 == rows ? 0.0f : a * 720.0f / h;
    s.inv_ascent = 1.0f / a;
    s.g = -1024.0f * h / a;
    s.inv_g = 1.0f / s.g;
    s.glyph_scale_unit = -s.g / 360.0f;
    // size * k is the size asked relative to the row's own: ascent 30 at height 1080 gives k =
    // 0.05, so size 20 is exactly 1. inv_k turns such a ratio back into a size.
    s.k = h / (720.0f * a);
    s.inv_k = 1.0f / s.k;
  }
}

// The header must already have passed text_check_font and the slot must be below kFontSlots, since
// neither is tested here.
void text_register_font(uint32_t slot, uint32_t key, const uint8_t* header, uint8_t page_kind, uint8_t scaled,
                        const TextStyle& style) {
  FontSlot& f = g_font_slots[slot];
  // The reset also zeroes the page textures and glyph_data_size, so both have to be filled in
  // after this call.
  f = FontSlot{};
  f.glyph_data = header;
  f.page_kind = page_kind;
  f.selection_flags = scaled ? 1 : 0;
  f.key = key;
  f.style = style;
  f.glyph_count = font_glyph_count(header);
  const uint32_t rows = header[kFontRowCount];
  float ascent_ratio = 0.0f, descent_ratio = 0.0f;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* d = header + font_u32(header + kFontRowRefs + 4 * r);
    f.rows[r].descriptor = d;
    f.rows[r].shift_u = atlas_shift(font_u16(d + kRowAtlasWidth));
    f.rows[r].shift_v = atlas_shift(font_u16(d + kRowAtlasHeight));
    const float a = font_f32(d + kRowAscent), de = font_f32(d + kRowDescent);
    // The ratios keep the largest value over the rows. Ascent 30 with descent 10 gives 0.75 here
    // and 0.33 below; a negative descent can make the sum 0, hence the guard.
    if (a + de > 0.0f) ascent_ratio = std::max(ascent_ratio, a / (a + de));
    descent_ratio = std::max(descent_ratio, de / a);
  }
  f.ascent_ratio = ascent_ratio > 0.0f ? ascent_ratio : 1.0f;
  f.inv_ascent_ratio = 1.0f / f.ascent_ratio;
  f.descent_ratio = descent_ratio;
  // This is a high-water mark, not a count: binding slot 5 alone makes it 6.
  g_font_slots_used = std::max(g_font_slots_used, slot + 1);
  text_compute_font_rows(slot);
}

void text_rescale_fonts() {
  const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
  g_text_scales.pixel_sixteenths = h / 720.0f / 16.0f;
  g_text_scales.units_per_pixel = 720.0f / h;
  g_text_scales.subpixel_unit = 720.0f / h / 2048.0f;
  for (uint32_t s = 0; s < kFontSlots; ++s)
    if (g_font_slots[s].glyph_data) text_compute_font_rows(s);
}

// Expects thresholds falling from row to row and takes the first one not above the size. With
// thresholds 40, 20 and 0, size 25 gives row 1 and size 10 gives row 2.
uint32_t text_find_size_row(uint32_t row_count, const FontSizeRow* first, float size) {
  if (row_count <= 1) return 0;
  for (uint32_t r = 0; r < row_count; ++r)
    if (first[r].threshold <= size) return r;
  return row_count - 1;
}

// Picks a row and changes the size so that a bitmap row is scaled by a whole number or by a power
// of two below 1. With ascents 40, 20 and 10 on a 720-high screen, size 25 tries row 0 at half
// scale, moves down, and ends in row 1 at size 20.
uint32_t text_select_size_row_scaled(uint32_t slot, float* out_size, float size) {
  const FontSlot& f = g_font_slots[slot];
  const uint32_t n = f.glyph_data ? f.glyph_data[kFontRowCount] : 0;
  if (n <= 1) {
    *out_size = size;
    return 0;
  }
  const FontSizeRow* rows = f.rows;
  uint32_t j = n - 1;
  for (uint32_t r = 1; r < n; ++r)
    if (rows[r].threshold <= size) {
      j = r;
      break;
    }
  // The search starts one row above the plain match, and j is at least 1, so i cannot wrap.
  uint32_t i = j - 1;
  bool went_down = false;
  constexpr float kEps = 1.0f / 65536.0f;
  for (;;) {
    const FontSizeRow& row = rows[i];
    if (row.descriptor[kRowKind] == kRowDistanceField) {
      *out_size = std::max(size, row.threshold);
      return i;
    }
    const float q = size * row.k;
    if (q < 1.0f) {
      // The added step lets a ratio that rounding left just under 1 count as 1.
      const uint32_t m = uint32_t(std::floor((q + kEps) * 65536.0f));
      const uint32_t p = m ? std::bit_floor(m) : 1u;  // at least one step, never none
      const float cand = float(p) / 65536.0f * row.inv_k;
      if (i + 1 == n || (p == 65536u && cand >= row.threshold - kEps)) {
        *out_size = cand;
        return i;
      }
      ++i;
      went_down = true;
    } else {
      const float cand = std::floor(q) * row.inv_k;
      // Once the search has moved down it may not move up again, which keeps it from swinging
      // between two rows for ever.
      if (i == 0 || went_down || cand < rows[i - 1].threshold - kEps) {
        *out_size = cand;
        return i;
      }
      --i;
    }
  }
}

uint32_t text_select_size_row(uint32_t slot, float* out_size, float size, bool scaled) {
  if (scaled) return text_select_size_row_scaled(slot, out_size, size);
  *out_size = size;
  const FontSlot& f = g_font_slots[slot];
  return f.glyph_data ? text_find_size_row(f.glyph_data[kFontRowCount], f.rows, size) : 0;
}

uint32_t text_select_size_row_for_span(uint32_t slot, const AnchoredSpan& span, AnchoredSpan* out, bool scaled) {
  if (scaled) {
    float drawn = 0.0f;
    // The length is resolved here, so the span returned carries the drawn size with its other
    // members zero.
    const uint32_t row = text_select_size_row_scaled(slot, &drawn, ui_span_length(span));
    *out = AnchoredSpan{drawn, 0, 0};
    return row;
  }
  *out = span;
  const FontSlot& f = g_font_slots[slot];
  return f.glyph_data ? text_find_size_row(f.glyph_data[kFontRowCount], f.rows, ui_span_length(span)) : 0;
}

// The range must be sorted by key. lower_bound may stop at the end or on a larger key, so both are
// tested before the entry is returned.
const FontSlotKey* text_find_font_key(const FontSlotKey* first, const FontSlotKey* last, uint32_t key) {
  const FontSlotKey* it =
      std::lower_bound(first, last, key, [](const FontSlotKey& font_slot_key, uint32_t third_index) { return font_slot_key.key < third_index; });
  return it != last && it->key == key ? it : nullptr;
}

int32_t text_find_font_by_key(uint8_t page_kind, uint32_t key) {
  for (uint32_t s = 0; s < g_font_slots_used && s < kFontSlots; ++s) {
    const FontSlot& f = g_font_slots[s];
    // text_clear_font_slots leaves old keys in place, so the glyph_data test is what keeps a free
    // slot from matching.
    if (f.glyph_data && f.page_kind == page_kind && f.key == key) return int32_t(s);
  }
  return -1;
}

// out needs room for length entries. Characters without a glyph are dropped, so an index in out
// need not match one in text, and a zero byte does not end the loop.
uint32_t text_string_to_glyphs(const uint8_t* header, const char* text, uint16_t* out, uint32_t length) {
  if (!header || !text) return 0;
  const uint32_t first = font_u16(header + kFontFirstChar), chars = font_u16(header + kFontCharCount);
  const uint8_t* map = header + kFontRowRefs + 4 * header[kFontRowCount];
  uint32_t n = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t c = uint8_t(text[i]);
    if (c < first || c - first >= chars) continue;
    const uint16_t g = font_u16(map + 2 * (c - first));
    if (g != kFontNoGlyph) out[n++] = g;
  }
  return n;
}

uint32_t text_bind_font(uint32_t key, const uint8_t* glyph_data, size_t size, uint8_t page_kind,
                        const uint8_t* own_style) {
  FontSlotKey pairs[5];
  for (uint32_t i = 0; i < 5; ++i) pairs[i] = FontSlotKey{i + 1, kFontKeys[i].key};
  // kFontKeys is in slot order, so a copy sorted by key is made for the binary search.
  std::sort(pairs, pairs + 5, [](const FontSlotKey& first, const FontSlotKey& second) { return first.key < second.key; });
  const FontSlotKey* hit = text_find_font_key(pairs, pairs + 5, key);
  // Both tests come before the slot is touched, so a failed call leaves the earlier binding in
  // use.
  if (!hit || !text_check_font(glyph_data, size)) return 0;
  const FontKeyEntry& entry = kFontKeys[hit->slot - 1];
  TextStyle style;
  text_init_style(&style);
  if (entry.style_source == 1 && own_style) text_read_style(&style, own_style);
  text_register_font(hit->slot, key, glyph_data, page_kind, uint8_t(entry.scaled), style);
  // Set after registration, which clears the whole slot.
  g_font_slots[hit->slot].glyph_data_size = uint32_t(size);
  return hit->slot;
}

void text_clear_font_slots() {
  // The slots do not own the glyph data, so nothing is freed here.
  for (FontSlot& f : g_font_slots) f.glyph_data = nullptr;
  g_font_slots_used = 0;
}

const uint8_t* text_glyph_record(const FontSlot& slot, uint32_t row, uint32_t glyph) {
  if (!slot.glyph_data || row >= slot.glyph_data[kFontRowCount] || glyph >= slot.glyph_count) return nullptr;
  return slot.rows[row].descriptor + kRowGlyphs + glyph * kGlyphSize;
}

float text_glyph_kerning(const FontSlot& slot, uint32_t row, uint32_t left, uint32_t right) {
  const uint8_t* g = text_glyph_record(slot, row, left);
  if (!g) return 0.0f;
  const uint32_t at = font_u32(g + kGlyphKerning);
  if (!at) return 0.0f;
  // The offset counts from the start of the font, not of the row. With first 40 and count 10,
  // right glyph 43 reads entry 3, at byte 10 of the table.
  const uint8_t* table = slot.glyph_data + at;
  const uint32_t first = font_u16(table), count = font_u16(table + 2);
  if (right < first || right - first >= count) return 0.0f;
  return float(font_s16(table + 4 + 2 * (right - first)));
}
