/*
 * Writes colours and countdown bytes straight into a board's cell array. The writers resolve their
 * handle first, and a board without cells ends the call with nothing written. Icons and font pages
 * both go through led_read_bit_image to become a LedBitImage; the image and string routines then
 * build glyph boxes, which led_blit_boxes clips and copies into cell colours. The seeded fills
 * draw their random words in a fixed order, so a seed repeats its pattern only while that order is
 * kept. They also read cell colours to tell lit from dark, so colours have to be written before
 * them.
 */
#include "ui/led/content.h"

#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "core/math/random.h"
#include "data/database/asset_database.h"
#include "data/database/refused_rows.h"
#include "ui/text/font_component.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/led/board.h"
#include "ui/text/measure.h"

namespace {

constexpr float kLedTwoM32 = 2.3283064365386962890625e-10f;  // 2^-32

// Maps a 32-bit random word linearly onto lo to hi: 0 gives lo and 0x80000000 the midpoint. The
// largest words round up to 2^32 as floats, so hi itself can come out.
float led_word_blend(float lo, float hi, uint32_t word) { return lo + (hi - lo) * (float(word) * kLedTwoM32); }

// A countdown value: clamped to 0..254 and truncated.
uint8_t led_countdown_byte(float value) {
  // Written as a negated comparison so that a NaN also becomes 0, along with negative values.
  if (!(value > 0.0f)) return 0;
  // The cap stops at 254 because 255 is the held value, which a computed countdown must not reach
  // by accident.
  return value >= 254.0f ? 254 : uint8_t(value);
}

uint32_t led_cell_total(const LedBoard& board) { return uint32_t(board.size->columns) * board.size->rows; }

LedBoard* led_board_with_cells(LedBoardTable* table, GenHandle handle) {
  LedBoard* b = led_find_board(table, handle);
  return b != nullptr && b->has_cells ? b : nullptr;
}

// An index outside the four byte kinds writes nothing, so a caller's -1 is harmless here.
void led_set_cell_byte(LedCell* cell, int32_t index, uint8_t value) {
  switch (index) {
    case kLedByteLife: cell->life = value; break;
    case kLedByteDelay: cell->delay = value; break;
    case kLedByteGlow: cell->glow = value; break;
    case kLedByteLevel: cell->level = value; break;
    default: break;
  }
}

// (1 - x^2) f[a] + x^2 f[a + 2] + (1 - h) f[a + 4] + h f[a + 6], h = (x + 1) / 2.
float led_layer_terms(const float* floats, int first, float x_value) {
  // The index steps by two because low and high limits alternate in the record: an even first
  // reads the lows, first + 1 the highs. At x = 0 the sum is f[a] plus half of each of the last
  // two terms; at x = -1 it is f[a + 2] + f[a + 4], at x = 1 f[a + 2] + f[a + 6].
  const float x2 = x_value * x_value, h = (x_value + 1.0f) * 0.5f;
  return (1.0f - x2) * floats[first] + x2 * floats[first + 2] + (1.0f - h) * floats[first + 4] + h * floats[first + 6];
}

struct LedSpan {
  float lo, hi;
};
// Gives one column or row its share of the cell limits. A single random word fixes a base between
// the two base limits, so the whole line shifts together; the second group of terms then spreads a
// span around that base, within which each cell varies on its own.
LedSpan led_layer_line(const float* floats, float scale, uint32_t word, int base_first, int term_first, float x_value) {
  const float lo = scale * (floats[4] + led_layer_terms(floats, base_first, x_value));
  const float hi = scale * (floats[5] + led_layer_terms(floats, base_first + 1, x_value));
  const float base = led_word_blend(lo, hi, word);
  return LedSpan{base + scale * led_layer_terms(floats, term_first, x_value), base + scale * led_layer_terms(floats, term_first + 1, x_value)};
}

// A negative alpha keeps the colour's own top byte; otherwise the low eight bits of alpha replace
// it.
uint32_t led_image_colour(uint32_t colour, int32_t alpha) {
  return alpha >= 0 ? (colour & 0x00FFFFFFu) | uint32_t(alpha & 0xFF) << 24 : colour;
}

void led_write_cells(LedBoardTable* table, GenHandle handle, void (*write)(LedCell*)) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  const uint32_t n = led_cell_total(*b);
  for (uint32_t i = 0; i < n; ++i) write(&b->cells[i]);
}

}  // namespace

void led_fill_board_colour(LedBoardTable* table, GenHandle handle, uint32_t colour) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  const uint32_t n = led_cell_total(*b);
  for (uint32_t i = 0; i < n; ++i) b->cells[i].colour = colour;
}

uint32_t led_clear_expired(LedBoardTable* table, GenHandle handle) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return 0;
  uint32_t cleared = 0;
  const uint32_t n = led_cell_total(*b);
  for (uint32_t i = 0; i < n; ++i) {
    // Only the colour changes here: life, level and lit_count stay as they were. Cells that were
    // already unlit are counted too when their delay is 0.
    if (b->cells[i].delay != 0) continue;
    b->cells[i].colour = kLedUnlit;
    ++cleared;
  }
  return cleared;
}

void led_hold_board_delays(LedBoardTable* table, GenHandle handle) {
  led_write_cells(table, handle, [](LedCell* cell) { cell->delay = kLedForever; });
}

void led_relight_board(LedBoardTable* table, GenHandle handle) {
  led_write_cells(table, handle, [](LedCell* cell) { cell->life = cell->level = kLedForever; });
  // The draw queue skips a board whose lit_count is 0, so the count has to follow the cells for
  // the board to appear.
  if (LedBoard* b = led_board_with_cells(table, handle)) b->lit_count = led_cell_total(*b);
}

void led_relight_board_hold(LedBoardTable* table, GenHandle handle) {
  led_write_cells(table, handle, [](LedCell* cell) { cell->life = cell->delay = cell->level = kLedForever; });
  if (LedBoard* b = led_board_with_cells(table, handle)) b->lit_count = led_cell_total(*b);
}

void led_fill_board_layer(uint32_t seed, GenHandle handle, LedBoardTable* table, int32_t first, int32_t second,
                          const LedLayerRecord& record) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  // A negative index takes the other's value, so one valid index is enough; if both are negative
  // there is nothing to write. Equal indices just store the same byte twice.
  if (first < 0) first = second;
  if (second < 0) second = first;
  if (first < 0) return;
  const float* f = record.f;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  // Word order from here: scale, offset, one per column, then for each row one for the row and one
  // per cell.
  const float scale = led_word_blend(f[0], f[1], rand_next(&rs));
  const float offset = led_word_blend(f[2], f[3], rand_next(&rs));
  const uint32_t cols = b->size->columns, rows = b->size->rows;
  // Columns run from -1 to 1 and rows from 1 down to -1. Five columns give a step of 0.5 and
  // positions -1, -0.5, 0, 0.5, 1.
  const float ds = 2.0f / float(cols - 1), dv = -2.0f / float(rows - 1);
  // Column spans are worked out once and reused by each row, so a column keeps its shift from top
  // to bottom. The board's column count must not exceed kLedMaxColumns.
  LedSpan column[kLedMaxColumns];
  for (uint32_t c = 0; c < cols; ++c) column[c] = led_layer_line(f, scale, rand_next(&rs), 6, 24, -1.0f + ds * float(c));
  const LedSpan dark{scale * (offset + f[22] + f[40]), scale * (offset + f[23] + f[41])};
  const LedSpan lit{scale * (offset + f[22] + f[42]), scale * (offset + f[23] + f[43])};
  const uint32_t threshold = table->desc->lit_threshold;
  LedCell* cell = b->cells;
  for (uint32_t r = 0; r < rows; ++r) {
    const LedSpan row = led_layer_line(f, scale, rand_next(&rs), 14, 32, 1.0f + dv * float(r));
    for (uint32_t c = 0; c < cols; ++c, ++cell) {
      // The lit test reads only the colour, which this loop never writes, so cells done earlier
      // cannot affect later ones.
      const LedSpan& own = led_is_lit(cell->colour, threshold) ? lit : dark;
      const float lo = column[c].lo + row.lo + own.lo, hi = column[c].hi + row.hi + own.hi;
      const uint8_t value = led_countdown_byte(led_word_blend(lo, hi, rand_next(&rs)));
      led_set_cell_byte(cell, first, value);
      led_set_cell_byte(cell, second, value);
    }
  }
}

void led_fill_board_rect(uint32_t seed, GenHandle handle, LedBoardTable* table, const LedSparkleRecord& record,
                         uint32_t count, const LedRect* rect) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  const float* f = record.f;
  RandState rs;
  rand_seed_taus88(seed, &rs);
  const float scale = led_word_blend(f[0], f[1], rand_next(&rs));
  const float offset = led_word_blend(f[2], f[3], rand_next(&rs));
  const int32_t cols = b->size->columns, rows = b->size->rows;
  int32_t x0 = 0, y0 = 0, x1 = cols, y1 = rows;
  if (rect != nullptr) {
    // The start is clamped here, but the end below uses the unclamped start, so the part off the
    // board is cut away instead of shifted: x = -3 with width 8 covers columns 0 to 4.
    x0 = rect->x < 0 ? 0 : rect->x;
    y0 = rect->y < 0 ? 0 : rect->y;
    x1 = int32_t(rect->x) + rect->width;
    y1 = int32_t(rect->y) + rect->height;
    if (x1 > cols) x1 = cols;
    if (y1 > rows) y1 = rows;
  }
  // A rect wholly off the board or without area ends here, which also keeps the modulo by area
  // below from dividing by zero.
  if (x1 <= x0 || y1 <= y0) return;
  const uint32_t width = uint32_t(x1 - x0), area = width * uint32_t(y1 - y0);
  const uint32_t picks = count < area ? count : area;
  // A single column or row gets factor 0, so its coordinate is 0 and no division by zero happens.
  const float su = cols > 1 ? 1.0f / float(cols - 1) : 0.0f, st = rows > 1 ? 1.0f / float(rows - 1) : 0.0f;
  const uint32_t threshold = table->desc->lit_threshold;
  for (uint32_t i = 0; i < picks; ++i) {
    // Each pick uses two words, the first for the cell and the second for its value. With width 5,
    // k = 12 means column 2 and row 2 of the rect.
    const uint32_t k = rand_next(&rs) % area;
    const uint32_t word = rand_next(&rs);
    const uint32_t col = uint32_t(x0) + k % width, row = uint32_t(y0) + k / width;
    LedCell& cell = b->cells[row * uint32_t(cols) + col];
    const float u = float(col) * su, t = float(row) * st;
    // p and q are 1 in the middle of the board and 0 at its edges; u = 0.25 gives p = 0.75. Both
    // are measured over the whole board, not over the rect.
    const float p = 4.0f * u * (1.0f - u), q = 4.0f * t * (1.0f - t);
    const int own = led_is_lit(cell.colour, threshold) ? 24 : 22;
    const float lo = scale * (f[4] + p * f[6] + (1 - p) * f[8] + (1 - u) * f[10] + u * f[12] + q * f[14] +
                              (1 - q) * f[16] + (1 - t) * f[18] + t * f[20] + offset + f[own]);
    const float hi = scale * (f[5] + p * f[7] + (1 - p) * f[9] + (1 - u) * f[11] + u * f[13] + q * f[15] +
                              (1 - q) * f[17] + (1 - t) * f[19] + t * f[21] + offset + f[own + 1]);
    // A cell picked twice keeps the value of the later pick.
    cell.glow = led_countdown_byte(led_word_blend(lo, hi, word));
  }
}

bool led_read_bit_image(const uint8_t* descriptor, uint32_t descriptor_bytes, const uint8_t* bitmap, uint32_t bitmap_bytes,
                        LedBitImage* out) {
  if (descriptor == nullptr || descriptor_bytes < kBitImageBytes || bitmap == nullptr) return false;
  uint16_t w, h;
  // Copied bytewise because the stored descriptor need not be aligned for 16-bit reads.
  std::memcpy(&w, descriptor + kBitImageWidth, 2);
  std::memcpy(&h, descriptor + kBitImageHeight, 2);
  if (descriptor[kBitImageFormat] != kBitImageFormat1 || descriptor[kBitImageBits] != 1) return false;
  const uint32_t pitch = bit_image_pitch(1, w);
  // The product is taken in 64 bits so that it cannot wrap and pass the size test.
  if (uint64_t(pitch) * h > bitmap_bytes) return false;
  out->width = w;
  out->height = h;
  out->flags = descriptor[kBitImageFlags];
  out->palette_count = descriptor[kBitImagePalCount];
  std::memcpy(out->palette, descriptor + kBitImagePalette, 8);
  out->pitch = pitch;
  // The image borrows the caller's bitmap, so that memory must outlive it.
  out->bitmap = bitmap;
  return true;
}

bool led_find_icon(uint32_t count, LedBitImage* out) {
  // Despite its name, count is the icon's number, and numbering starts at 1.
  if (count == 0 || count > kLedIconCount) return false;
  const AssetRowHandle row = adb_find_typed(&g_global_db, AssetKey{kLedIconNamespace, count}, kFontBitPageType);
  if (!row) return false;
  const AdbSpan image = adb_row_column_span(row, 0, &g_global_db), bitmap = adb_row_column_span(row, 1, &g_global_db);
  // A row that is there but fails its checks is a refused row of the archive.
  if (image && bitmap && led_read_bit_image(image.data, image.size, bitmap.data, bitmap.size, out)) return true;
  adb_note_refused_row(row);
  return false;
}

bool led_bit_image_from_page(const FontBitPage& page, LedBitImage* out) {
  if (!led_read_bit_image(page.image, kBitImageBytes, page.bitmap, page.pitch * page.height, out)) return false;
  // The descriptor must also fit the page that holds it. This test comes after out was filled, so
  // out counts only when the result is true.
  return out->width <= page.width && out->height <= page.height && out->pitch <= page.pitch;
}

void led_blit_boxes(LedBoardTable* table, GenHandle handle, const LedBitImage& image, const GlyphBox* boxes,
                    uint32_t count, const Vec4& factors, int32_t alpha) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr || image.bitmap == nullptr) return;
  uint32_t on, off = 0;
  if (image.flags & kBitImageTinted) {
    on = vec4_to_color32(factors);
  } else {
    on = color32_scale_channels(image.palette[0], factors);
    // Without a second palette entry, or for a tinted image, off stays 0; a replacing alpha of 255
    // then turns it into 0xFF000000.
    if (image.palette_count > 1) off = color32_scale_channels(image.palette[1], factors);
  }
  on = led_image_colour(on, alpha);
  off = led_image_colour(off, alpha);
  const int32_t cols = b->size->columns, rows = b->size->rows;
  for (uint32_t i = 0; i < count; ++i) {
    const GlyphBox& g = boxes[i];
    // Clip the source to the image and the destination to the board.
    int32_t w = g.width, h = g.height;
    // With an image 16 wide, atlas_x 12 and box width 8, four pixels remain. A box that starts
    // beyond the image gets a negative size, and its loop does not run.
    if (int32_t(g.atlas_x) + w > image.width) w = int32_t(image.width) - g.atlas_x;
    if (int32_t(g.atlas_y) + h > image.height) h = int32_t(image.height) - g.atlas_y;
    for (int32_t yy = 0; yy < h; ++yy) {
      const int32_t row = g.y + yy;
      if (row < 0 || row >= rows) continue;
      const uint8_t* src = image.bitmap + size_t(g.atlas_y + yy) * image.pitch;
      LedCell* line = b->cells + size_t(row) * uint32_t(cols);
      for (int32_t xx = 0; xx < w; ++xx) {
        const int32_t col = g.x + xx;
        if (col < 0 || col >= cols) continue;
        const uint32_t sx = uint32_t(g.atlas_x + xx);
        // Bit 10 of a row is bit 2 of byte 1. Clear bits are written as well, so a box covers what
        // was beneath it.
        line[col].colour = (src[sx >> 3] >> (sx & 7)) & 1 ? on : off;
      }
    }
  }
}

void led_draw_board_image(LedBoardTable* table, GenHandle handle, const LedBitImage& image, int32_t x_value, int32_t y_value,
                          const Vec4& factors) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  const int32_t cols = b->size->columns, rows = b->size->rows;
  const int32_t w = cols < image.width ? cols : image.width;
  const int32_t h = rows < image.height ? rows : image.height;
  // On each axis the larger of board and image is inset. A 16-wide image on 32 columns starts at
  // column 8 from source 0; a 64-wide one starts at column 0 from source 16.
  const GlyphBox box{int16_t(x_value + (cols - w) / 2), int16_t(y_value + (rows - h) / 2), uint16_t((image.width - w) / 2),
                     uint16_t((image.height - h) / 2), uint16_t(w), uint16_t(h)};
  led_blit_boxes(table, handle, image, &box, 1, factors, 255);
}

void led_draw_board_string(GenHandle handle, uint32_t font_slot, uint32_t row, LedBoardTable* table, const char* text,
                           uint32_t length, int32_t x_value, int32_t y_value, int32_t margin, uint8_t alignment,
                           const Vec4& factors, int32_t alpha) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr || text == nullptr || font_slot >= kFontSlots) return;
  const FontSlot& slot = g_font_slots[font_slot];
  // The row is checked against the font's row count before slot.rows is indexed with it.
  if (slot.glyph_data == nullptr || row >= slot.glyph_data[kFontRowCount]) return;
  FontBitPage page;
  LedBitImage image;
  if (!text_font_bit_page(&g_global_db, font_slot, row, 0, &page) || !led_bit_image_from_page(page, &image)) return;
  const int32_t cols = b->size->columns, rows = b->size->rows;
  const float ascent = font_f32(slot.rows[row].descriptor + kRowAscent);
  const float descent = font_f32(slot.rows[row].descriptor + kRowDescent);
  // The glyph boxes hang from the line's top, so the line is centred by its
  // whole height.
  const int32_t top = int32_t(std::nearbyint(float(rows) * 0.5f - (ascent + descent) * 0.5f + float(y_value)));
  // The anchor depends on the alignment; values other than 0 and 1 keep the centre. With 60
  // columns and margin 2, right alignment anchors at x_value + 58.
  int32_t left = x_value + cols / 2;
  if (alignment == 0) left = x_value + margin;
  if (alignment == 1) left = x_value + cols - margin;
  ArenaScope scope;
  // Empty text still asks for one box, so the request carries a real buffer.
  const uint32_t capacity = length ? length : 1;
  auto* boxes = static_cast<GlyphBox*>(arena_alloc(sizeof(GlyphBox) * capacity, 4));
  if (boxes == nullptr) return;
  GlyphBoxRequest request{boxes, capacity, text, uint8_t(font_slot), uint8_t(row), left, top, {0, 0, cols, rows},
                          alignment};
  const GlyphBox* end = text_prepare_glyphs(length, request);
  led_blit_boxes(table, handle, image, boxes, uint32_t(end - boxes), factors, alpha);
}

void led_draw_board_meter(GenHandle handle, LedBoardTable* table, int32_t x_value, int32_t y_value, const uint8_t heights[10],
                          const uint32_t ramp[8], int32_t value) {
  LedBoard* b = led_board_with_cells(table, handle);
  if (b == nullptr) return;
  constexpr int32_t kMeterColumns = 39, kMeterRows = 8;
  const int32_t cols = b->size->columns, rows = b->size->rows;
  // Each bar takes four columns including its gap. Value 3 gives 11, so bars 0 to 2 use ramp
  // colours; value 0 gives -1 and leaves all bars dim.
  const int32_t lit_to = 4 * value - 1;
  for (int32_t j = 0; j < kMeterRows; ++j) {
    const int32_t row = y_value + j;
    if (row < 0 || row >= rows) continue;
    for (int32_t c = 0; c < kMeterColumns; ++c) {
      const int32_t col = x_value + c;
      if (col < 0 || col >= cols) continue;
      uint32_t colour = kLedUnlit;
      // Column 3 of each group is the gap. A height of 3 fills rows 5 to 7, and row 7 takes
      // ramp[0]; gaps and cells above a bar are written unlit, which erases the meter's previous
      // state.
      if (c % 4 != 3 && j >= kMeterRows - int32_t(heights[c / 4])) colour = c > lit_to ? kLedMeterDim : ramp[7 - j];
      b->cells[size_t(row) * uint32_t(cols) + uint32_t(col)].colour = colour;
    }
  }
}
