// Line layout: a compiled markup program and its source become items (one
// per character, image, icon or break, already scaled to the font, size and
// spacing in force) and then lines for a box width. Virtual units
// throughout. Main thread only; results live in the bump arena.
#pragma once
#include <cstdint>

#include "ui/panels/anchored_rect.h"

struct TextParams;
struct FontSlot;

// The font, size row and scales in force while a text is read: shared by
// layout and the glyph-run builder so that both measure alike.
struct TextRowMetrics {
  const FontSlot* slot = nullptr;  // null: the font is not bound
  uint32_t row = 0;
  float size = 0;  // the size drawn, virtual units
  float e = 0;     // units per row pixel
  float ascent = 0, descent = 0, gap = 0;
  float k = 0;     // glyph scale in 1/2048 of the row's nominal size
  float v = 1;     // 2048 when snapping to whole pixels
  float unit = 0;  // v x 720 / H / 2048
  // n sixteenths of a row pixel in virtual units.
  float length(float amount) const;
};
// Selects the row for a font and a size (style units, pixels when
// `pixel_units`) and computes the metrics with the spacing.
void text_select_row_metrics(TextRowMetrics* metrics, uint8_t font, float size, bool pixel_units, const TextParams& params,
                             float spacex);
// The metrics again after a spacing change.
void text_update_row_metrics(TextRowMetrics* metrics, float spacex);

enum : uint16_t {
  kItemWhite = 1,
  kItemBreak = 2,
  kItemTab = 4,
  kItemFixedTab = 8,
  kItemLineStart = 16,
  kItemChar = 32,
  kItemEnd = 256,
  kItemWrapShift = 6,  // bits 6-7: the wrap mode in force
};

struct TextItem {
  uint32_t offset;
  uint16_t char_index;
  uint16_t flags;  // kItem*, bits 6-7 the wrap mode in force; exactly kItemEnd for the end item
  float advance;
  float ink_width;
  float kerning;
  float ascent;
  float descent;
  float gap;
};

struct TextLine {
  uint32_t start_offset;
  uint32_t end_offset;
  uint16_t start_char;
  uint16_t end_char;
  uint8_t reserved;
  uint8_t kind;  // 3
  float width;
  float visible_width;
  float lead;
  float ascent;
  float descent;
  float gap;
};

struct TextFit {
  uint32_t line_count;
  float height;
  float scale;  // final size / the params' size
};

// Writes the items of a program (start and end items included) and returns
// their count. `items` holds program_size / 4 + text length + 2 entries.
uint32_t text_scan_items(const TextParams& params, TextItem* items, const uint8_t* program, uint32_t program_size,
                         const char* text);
// The lines of a program for a box width, in the bump arena; at least one.
const TextLine* text_layout_lines(uint32_t* out_count, float* out_height, const uint8_t* program, const char* text,
                                  uint32_t text_length, uint32_t program_size, float box_width,
                                  const TextParams& params);
// Lays out, shrinking the size by a quarter at a time (never below 4) while
// the text is taller than the box.
const TextLine* text_layout_fit_height(TextFit* out, const uint8_t* program, uint32_t program_size, const char* text,
                                       uint32_t text_length, float box_width, float box_height,
                                       const TextParams& params);
// Expands variables, compiles and lays out in the rect; the lines are valid
// until the next arena allocation.
const TextLine* text_layout_in_rect(uint32_t text_length, const char* text, const AnchoredRect& rect, TextFit* out,
                                    const TextParams& params);
// True when the text, laid out at the rect's width, is lower than the rect
// and nothing was cut off.
bool text_fits_rect(const char* text, uint32_t text_length, const AnchoredRect& rect, const TextParams& params);
// The unwrapped text's box placed at a point by the params' horizontal
// alignment; anchors 0.
AnchoredRect* text_measure_rect(uint32_t text_length, const char* text, AnchoredRect* out, const TextParams& params,
                                const AnchoredPoint& point);
