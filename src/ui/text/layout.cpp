/*
 * Turns a compiled markup program and its source text into line records in two passes. The scan
 * walks the program, keeps the styles in force on stacks and writes flat items whose advance, ink,
 * kerning and line metrics are already scaled. The layout pass reads those items alone and fills
 * lines greedily, going back to the last permitted break when a word does not fit. Items live in
 * scratch memory for one layout, while lines stay in the bump arena until a caller restores it.
 * The functions at the end expand and compile a text before they fit, test or measure it.
 */
#include "ui/text/layout.h"

#include "ui/text/materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/memory/arena.h"
#include "ui/text/font_record.h"
#include "ui/text/fonts.h"
#include "ui/text/markup.h"
#include "ui/text/materials.h"
#include "ui/text/variables.h"

namespace {

// The character map is a table of 16-bit glyph numbers that follows the 4-byte row references and
// begins at the font's first character. With a first character of 30 the space is entry 2. A space
// outside the mapped range gives kFontNoGlyph, which callers must test before measuring.
uint16_t space_glyph(const uint8_t* data) {
  const uint32_t first = font_u16(data + kFontFirstChar), chars = font_u16(data + kFontCharCount);
  if (' ' < first || ' ' - first >= chars) return kFontNoGlyph;
  return font_u16(data + kFontRowRefs + 4 * data[kFontRowCount] + 2 * (' ' - first));
}

// The styles in force while records are read. Slot 0 of each stack holds the value from the
// params. After a change to font, size or units, select() must run, and after a change to spacing
// at least metrics(); otherwise the next items are measured with the old `m`.
struct Scanner {
  const TextParams& params;
  MarkupStack<uint8_t> font, pixel_units, wrap, measure;
  MarkupStack<float> size, spacex, factors[4];
  bool wrap_none = false;  // a plain <wrap> yields none until the next wrap record
  TextRowMetrics m;

  explicit Scanner(const TextParams& text_params) : params(text_params) {
    font.slots[0] = text_params.font;
    // A screen height of 0 counts as 720, which keeps the divisions finite and makes one pixel one
    // virtual unit.
    const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
    pixel_units.slots[0] = (ui_anchor_valid(text_params.size.start) & kAnchorPixels) ? 1 : 0;
    // Stored in the unit that pixel_units names, because text_select_row_metrics multiplies by 720
    // / h again. On a screen 1440 high, a span of 24 virtual units is kept as 24 / 0.5 = 48 pixels
    // and comes back as 24.
    size.slots[0] = ui_span_length(text_params.size) / (pixel_units.slots[0] ? 720.0f / h : 1.0f);
    wrap.slots[0] = (text_params.placement >> 4) & 3;
    measure.slots[0] = text_params.image_measure;
    for (int i = 0; i < 4; ++i) factors[i].slots[0] = text_params.image_factors[i];
    spacex.slots[0] = text_params.style.scale;
    // Reads slot 0 of the font, size, unit and spacing stacks, so it has to come after they are
    // filled.
    select();
  }

  uint8_t wrap_mode() const { return wrap_none ? 0 : wrap.current() & 3; }

  void select() {
    text_select_row_metrics(&m, font.current(), size.current(), pixel_units.current(), params, spacex.current());
  }
  void metrics() { text_update_row_metrics(&m, spacex.current()); }
};

// What the scan keeps between records: the items so far and the break and
// kerning state the next item takes.
struct ItemScan {
  Scanner& sc;
  TextItem* items;
  const char* text;
  bool break_after_dash;
  uint32_t n = 0;
  uint16_t pending = kItemLineStart;  // flags for the next item: a line may start after the start item
  int32_t previous = -1;              // the previous glyph, for kerning
  uint32_t at = 0;                    // the record's offset

  // Hands the flags collected in `pending` to exactly one item. The caller's array must have room:
  // a record other than a text run takes at least 4 bytes and adds at most one item, a text byte
  // adds at most one, and two more entries serve the start and end items.
  TextItem* push(uint16_t index, uint16_t flags, float advance, float ink, float kern) {
    TextItem& it = items[n++];
    it = TextItem{at, index, uint16_t(flags | pending | sc.wrap_mode() << kItemWrapShift), advance, ink, kern,
                  sc.m.ascent, sc.m.descent, sc.m.gap};
    pending = 0;
    return &it;
  }
  // A glyph's item, measured in the font and kerned against the previous one.
  void push_glyph(uint16_t index, uint32_t glyph, uint16_t flags) {
    const FontSlot& slot = *sc.m.slot;
    const uint8_t* g = text_glyph_record(slot, sc.m.row, glyph);
    // A glyph with no record in this row adds nothing, and `pending` and `previous` wait for the
    // next glyph.
    if (!g) return;
    const bool fixed = slot.glyph_data[kFontFlags] & kFontFixedAdvance;
    const uint8_t* d = slot.rows[sc.m.row].descriptor;
    // length() takes sixteenths of a row pixel, so the fixed advance, held in whole row pixels, is
    // multiplied by 16 first.
    const float advance =
        sc.m.length(fixed ? 16.0f * font_u16(d + kRowFixedAdvance) : float(font_u16(g + kGlyphAdvance)));
    // Scaled by e alone, without spacing or pixel rounding. What the advance has beyond it becomes
    // the overhang of a line that ends here.
    const float ink = (fixed ? float(font_u16(d + kRowFixedAdvance)) : float(font_u16(g + kGlyphWidth))) * sc.m.e;
    const float kern =
        previous >= 0 ? sc.m.length(text_glyph_kerning(slot, sc.m.row, uint32_t(previous), glyph)) : 0.0f;
    push(index, flags, advance, ink, kern);
    previous = int32_t(glyph);
  }
  // A picture's item: its advance and the line room it asks for.
  void push_picture(const float factors[4], float width, float height) {
    // Ink equals advance, so a picture at the end of a line has no overhang. The font metrics that
    // push() filled in are then replaced by shares of the picture's height: a factor of 0.8 on a
    // height of 20 gives an ascent of 16.
    TextItem* it = push(0, 0, factors[0] * width, factors[0] * width, 0);
    it->ascent = factors[1] * height;
    it->descent = factors[2] * height;
    it->gap = factors[3] * height;
  }
};

// A blank: the space glyph, after which a line may start.
void scan_blank(ItemScan& scan, uint16_t index, uint8_t count) {
  const uint8_t* h = scan.sc.m.slot->glyph_data;
  const uint16_t sp = space_glyph(h);
  // Without a space glyph the blank disappears and opens no line start either.
  if (sp == kFontNoGlyph) return;
  uint16_t flags = kItemWhite | kItemLineStart | kItemChar;
  // A tab is stored with the advance of one space. The layout pass widens it, since its width can
  // depend on the column.
  if (count == '\t') flags |= kItemTab | ((h[kFontFlags] & kFontFixedAdvance) ? kItemFixedTab : 0);
  scan.push_glyph(index, sp, flags);
  // Set after the push, so it reaches the item behind the blank; the blank carries the flag
  // itself. A wrap therefore usually starts at the word and leaves the blank behind.
  scan.pending |= kItemLineStart;
}

// One character of a text run; one the font lacks makes no item.
void scan_char(ItemScan& scan, uint16_t index, uint8_t count) {
  // Tested before the font, so a newline breaks the line even when no font is bound.
  if (count == '\n') {
    scan.push(index, kItemBreak | kItemChar, 0, 0, 0);
    scan.previous = -1;
    return;
  }
  if (!scan.sc.m.slot) return;
  if (count == ' ' || count == '\t') {
    scan_blank(scan, index, count);
    return;
  }
  const uint8_t* h = scan.sc.m.slot->glyph_data;
  const uint32_t first = font_u16(h + kFontFirstChar), chars = font_u16(h + kFontCharCount);
  if (count < first || count - first >= chars) return;
  const uint16_t g = font_u16(h + kFontRowRefs + 4 * h[kFontRowCount] + 2 * (count - first));
  if (g == kFontNoGlyph) return;
  scan.push_glyph(index, g, kItemChar);
  // The dash stays on its line and the next item may start a new one: "well-known" can break
  // before the k.
  if (count == '-' && scan.break_after_dash) scan.pending |= kItemLineStart;
}

// A run holds no characters, only a length at offset 2 and a position in the source text at offset
// 4. The 16-bit length also keeps the character index within 16 bits.
void scan_op_text(ItemScan& scan, const uint8_t* data) {
  const uint32_t length = font_u16(data + 2), start = font_u32(data + 4);
  for (uint32_t i = 0; i < length; ++i) scan_char(scan, uint16_t(i), uint8_t(scan.text[start + i]));
}

// A font change restarts kerning; one to the same font changes nothing.
void scan_op_font(ItemScan& scan, const uint8_t* data) {
  const uint8_t form = data[1];
  const uint8_t before = scan.sc.font.current();
  uint8_t slot = before;
  // Only the set form carries a value at offset 4. Close and reset records end after 4 bytes, so a
  // read there would land in the next record.
  if (form == kFormSet) {
    const uint32_t value = font_u32(data + 4);
    // A nonzero field at offset 2 marks the value as a slot number, otherwise it is a name key. A
    // number out of range or a key that is not found falls back to the font in force.
    if (font_u16(data + 2)) {
      slot = value < kFontSlots ? uint8_t(value) : before;
    } else {
      const int32_t found = text_find_font_by_key(0, value);
      slot = found >= 0 ? uint8_t(found) : before;
    }
  }
  markup_apply(&scan.sc.font, form, slot, markup_take<uint8_t>);
  if (scan.sc.font.current() != before) {
    scan.sc.select();
    scan.previous = -1;
  }
}

void scan_op_size(ItemScan& scan, const uint8_t* data) {
  markup_apply(&scan.sc.size, data[1], markup_f32(data, 4), markup_combine);
  scan.sc.select();
}

void scan_op_pixel_units(ItemScan& scan, const uint8_t* data) {
  markup_apply_flag(&scan.sc.pixel_units, data);
  scan.sc.select();
}

void scan_op_spacex(ItemScan& scan, const uint8_t* data) {
  markup_apply(&scan.sc.spacex, data[1], markup_f32(data, 4), markup_combine);
  // Spacing affects neither the row nor the drawn size, so no new row selection is needed.
  scan.sc.metrics();
}

void scan_op_br(ItemScan& scan, const uint8_t*) {
  scan.push(0, kItemBreak, 0, 0, 0);
  scan.previous = -1;
}

void scan_op_nbsp(ItemScan& scan, const uint8_t*) {
  if (!scan.sc.m.slot) return;
  const uint16_t sp = space_glyph(scan.sc.m.slot->glyph_data);
  // With flags of 0 the layout treats this space like a letter: it counts as visible, adds to the
  // width at once and permits no line start of its own.
  if (sp != kFontNoGlyph) scan.push_glyph(0, sp, 0);
}

void scan_op_wb(ItemScan& scan, const uint8_t*) { scan.pending |= kItemLineStart; }

void scan_op_wrap(ItemScan& scan, const uint8_t* data) {
  // The plain form hides the stack without changing it, so the next wrap record of another form
  // works on the values that were there before.
  if (data[1] == kFormPlain) {
    scan.sc.wrap_none = true;
    return;
  }
  scan.sc.wrap_none = false;
  markup_apply(&scan.sc.wrap, data[1], uint8_t(font_u16(data + 2) & 3), markup_take<uint8_t>);
}

void scan_op_image_measure(ItemScan& scan, const uint8_t* data) {
  markup_apply(&scan.sc.measure, data[1], uint8_t(font_u16(data + 2)), markup_take<uint8_t>);
}

// image_advance, _ascent, _descent, _linepad; the plain form empties the stack.
void scan_op_image_factor(ItemScan& scan, const uint8_t* data) {
  // The op table sends only the four factor tags here, so the index runs from 0 to 3 in the order
  // advance, ascent, descent, linepad, which is the order push_picture reads.
  MarkupStack<float>& stack = scan.sc.factors[data[0] - kTagImageAdvance];
  if (data[1] == kFormPlain) stack.top = 0;
  else markup_apply(&stack, data[1], markup_f32(data, 4), markup_combine);
}

// A missing texture takes a square of the text size.
void scan_op_image(ItemScan& scan, const uint8_t* data) {
  float w = scan.sc.m.size, h = scan.sc.m.size;
  const uint64_t value = font_u32(data + 8) | uint64_t(font_u32(data + 12)) << 32;
  const int32_t texture = text_find_image_texture(value, data[2] != 0);
  if (texture >= 0)
    text_measure_image(&w, &h, texture, scan.sc.measure.current(), scan.sc.m.size, g_ui_screen.units_per_pixel_y);
  const float factors[4] = {scan.sc.factors[0].current(), scan.sc.factors[1].current(), scan.sc.factors[2].current(),
                            scan.sc.factors[3].current()};
  scan.push_picture(factors, w, h);
  scan.previous = -1;
}

// An icon that is not registered makes no item.
void scan_op_icon(ItemScan& scan, const uint8_t* data) {
  const TextIconData* icon = text_find_icon(font_u32(data + 4), font_u16(data + 2) != 0);
  // Kerning restarts even when the icon is unknown and adds no item.
  scan.previous = -1;
  if (!icon) return;
  float w, h;
  // An icon brings its own measure rule and factors; the stacks set by the image tags do not apply
  // to it.
  text_measure_image(&w, &h, icon->texture, icon->block.measure, scan.sc.m.size, g_ui_screen.units_per_pixel_y);
  scan.push_picture(icon->block.factors, w, h);
}

using ScanOpFn = void (*)(ItemScan& scan, const uint8_t* record);

// What each record adds to the items; ops not listed change no measure.
constexpr MarkupOpRow<ScanOpFn> kScanOpRows[] = {
    {kMarkupTextRun, kMarkupTextRun, scan_op_text},
    {kTagFont, kTagFont, scan_op_font},
    {kTagSize, kTagSize, scan_op_size},
    {kTagPixelUnits, kTagPixelUnits, scan_op_pixel_units},
    {kTagSpacex, kTagSpacex, scan_op_spacex},
    {kTagBr, kTagBr, scan_op_br},
    {kTagNbsp, kTagNbsp, scan_op_nbsp},
    {kTagWb, kTagWb, scan_op_wb},
    {kTagWrap, kTagWrap, scan_op_wrap},
    {kTagImageMeasure, kTagImageMeasure, scan_op_image_measure},
    {kTagImageAdvance, kTagImageLinepad, scan_op_image_factor},
    {kTagImage, kTagImage, scan_op_image},
    {kTagIcon, kTagIcon, scan_op_icon},
};
constexpr MarkupOpTable<ScanOpFn> kScanOps = markup_op_table(kScanOpRows);


}  // namespace

// Rounds to whole steps of `unit`. Take 160 sixteenths, k = 3000 and a screen 1440 high. With v =
// 2048 that is 14.65, rounded to 15 pixels of 0.5, or 7.5 units. With v = 1 it is 30000 steps of
// 1/4096, about 7.32 units.
float TextRowMetrics::length(float amount) const { return std::nearbyint(amount * k / 16.0f / v) * unit; }

void text_select_row_metrics(TextRowMetrics* metrics, uint8_t font, float size, bool pixel_units, const TextParams& params,
                             float spacex) {
  metrics->slot = font < kFontSlots && g_font_slots[font].glyph_data ? &g_font_slots[font] : nullptr;
  const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
  const float wanted = size * (pixel_units ? 720.0f / h : 1.0f);
  if (!metrics->slot) {
    *metrics = TextRowMetrics{};
    // The size survives the reset because images are measured by it even when the text has no
    // bound font.
    metrics->size = wanted;
    return;
  }
  const uint8_t rows = params.style.flags & kStyleRowBits;
  // Either the style or the font slot can ask for snapping to whole pixels; the option or the
  // native-rows style overrides both.
  const bool snap = (params.style.flags & kStyleScaledRows) || (metrics->slot->selection_flags & kSlotScaledRows);
  const bool scaled = snap && !(params.options & kTextNoScaledRows) && rows != kStyleNativeRows;
  metrics->row = text_select_size_row(font, &metrics->size, wanted, scaled);
  metrics->v = scaled ? 2048.0f : 1.0f;
  // With snapping one unit is a whole screen pixel, 720 / h virtual units; without it, 1/2048 of
  // that.
  metrics->unit = metrics->v * 720.0f / h / 2048.0f;
  text_update_row_metrics(metrics, spacex);
}

void text_update_row_metrics(TextRowMetrics* metrics, float spacex) {
  if (!metrics->slot) return;
  const FontSizeRow& row = metrics->slot->rows[metrics->row];
  const uint8_t* d = row.descriptor;
  const float s = metrics->size;
  // The drawn size is the ascent, which fixes the scale for the rest. For a size of 24 and a row
  // with ascent 32, descent 8 and line height 44, e is 0.75, the descent 6 and the gap 33 - 24 - 6
  // = 3.
  metrics->e = s / font_f32(d + kRowAscent);
  metrics->ascent = s;
  metrics->descent = metrics->e * font_f32(d + kRowDescent);
  metrics->gap = metrics->e * font_f32(d + kRowLineHeight) - s - metrics->descent;
  // Only k holds the spacing, so spacex stretches advances and kerning but leaves ink width and
  // line height alone.
  metrics->k = std::nearbyint(spacex * s * row.glyph_scale_unit);
}

uint32_t text_scan_items(const TextParams& params, TextItem* items, const uint8_t* program, uint32_t program_size,
                         const char* text) {
  Scanner sc(params);
  ItemScan s{sc, items, text, !(params.options & kTextNoDashBreak)};
  // A zero-width white item at offset 0, so that the first line has an item to start from before
  // any record is read.
  items[s.n++] = TextItem{0, 0, uint16_t(kItemWhite | sc.wrap_mode() << kItemWrapShift), 0, 0, 0, 0, 0, 0};
  for (uint32_t at = 0; at + 4 <= program_size;) {
    const uint8_t* r = program + at;
    const uint32_t step = markup_record_size(r);
    // A size of 0 would keep the loop in place and a record running past the end cannot be read.
    // Either stops the scan, and the items so far are kept.
    if (step == 0 || at + step > program_size) break;
    s.at = at;
    if (const ScanOpFn fn = kScanOps.find(r[0])) fn(s, r);
    at += step;
  }
  // The flags must be exactly kItemEnd, since the layout compares the whole field. The offset
  // equals the program size, by which text_fits_rect sees that the text was placed to its end.
  items[s.n++] = TextItem{program_size, 0, kItemEnd, 0, 0, 0, 0, 0, 0};
  return s.n;
}

namespace {

// `lead` sums the blanks before the first visible item and `pending` those since the last visible
// one. Pending blanks join the width only when another visible item follows, so trailing blanks
// never widen a line. `overhang` is the last visible item's advance beyond its ink.
struct LineState {
  float width = 0, lead = 0, pending = 0, ascent = 0, descent = 0, gap = 0, overhang = 0;
  bool visible = false;
};

}  // namespace

const TextLine* text_layout_lines(uint32_t* out_count, float* out_height, const uint8_t* program, const char* text,
                                  uint32_t text_length, uint32_t program_size, float box_width,
                                  const TextParams& params) {
  uint8_t* scratch = arena_scratch_mark();
  TextItem* items = arena_scratch_array<TextItem>(uint64_t(program_size) / 4 + text_length + 2);
  uint32_t count = 2;
  if (program && program_size) {
    count = text_scan_items(params, items, program, program_size, text);
  } else {
    items[0] = TextItem{0, 0, 1, 0, 0, 0, 0, 0, 0};
    items[1] = TextItem{program_size, 0, kItemEnd, 0, 0, 0, 0, 0, 0};
  }
  (void)count;
  const uint32_t tab_width = params.tab_width ? params.tab_width : 1;  // 0 would divide by zero
  // Taken from the params, while the mode tested on overflow comes from the item. A wrap tag in
  // the text therefore cannot add a second line when the params ask for no wrapping.
  const bool one_line = ((params.placement >> 4) & 3) == 0;

  TextLine* first = nullptr;
  uint32_t lines = 0;
  float height = 0.0f, last_gap = 0.0f;
  // Callers index the lines as an array from `first`, so nothing else may be allocated from the
  // arena between two calls.
  auto emit = [&](uint32_t start, const LineState& state, uint32_t end_item) {
    TextLine* line = static_cast<TextLine*>(arena_alloc(sizeof(TextLine), alignof(TextLine)));
    if (!first) first = line;
    const TextItem& s = items[start];
    const TextItem& e = items[end_item];
    line->start_offset = s.offset;
    line->start_char = s.char_index;
    // A line that ends at a run's first character ends before the run.
    const bool inside_run = e.flags != kItemEnd && (e.flags & kItemChar) && e.char_index > 0;
    // A line ending inside a run points past that run's 8-byte record and says how many of its
    // characters belong to it. For a run at offset 16 cut before character 5, this line ends at 24
    // with end_char 5, and the next starts at 16 with start_char 5.
    line->end_offset = inside_run ? e.offset + 8 : e.offset;
    line->end_char = inside_run ? e.char_index : 0;
    line->reserved = 0;
    line->kind = 3;
    line->width = state.width;
    line->visible_width = state.width - state.overhang;
    line->lead = state.lead;
    // A line with nothing visible borrows the metrics of the item that ended it, so an empty line
    // between two newlines is as high as the font in force at the second.
    line->ascent = state.visible ? state.ascent : e.ascent;
    line->descent = state.visible ? state.descent : e.descent;
    line->gap = state.visible ? state.gap : e.gap;
    height += line->ascent + line->descent + line->gap;
    last_gap = line->gap;
    ++lines;
  };

  uint32_t start = 0, mark = 0;
  LineState cur, at_mark;
  bool after_wrap = false;
  for (uint32_t i = 0;;) {
    const TextItem& it = items[i];
    if (it.flags == kItemEnd) {
      emit(start, cur, i);
      break;
    }
    const bool is_break = it.flags & kItemBreak;
    if (is_break && i != start) {
      emit(start, cur, i);
      if (one_line) break;
      // The break item ends one line and is also the first item of the next, whose leading blanks
      // then count as an indent.
      start = i;
      cur = LineState{};
      after_wrap = false;
    }
    if (i == start || (it.flags & kItemLineStart)) {
      // Keeps the latest permitted line start with the state just before it, so a wrap can return
      // there without adding the line up again.
      mark = i;
      at_mark = cur;
    }
    if (is_break) {
      ++i;
      continue;
    }
    float advance = it.advance;
    if (it.flags & kItemTab) {
      // In a fixed-advance font a tab runs to the next stop: with a tab width of 8 and three
      // letters on the line it fills 8 - 3 = 5 cells, and after eight letters a full 8. In other
      // fonts it is simply tab_width spaces wide.
      if ((it.flags & kItemFixedTab) && advance > 0.0f) {
        const float column = std::max(0.0f, std::nearbyint((cur.width + cur.lead) / advance));
        advance = float(tab_width - uint32_t(column) % tab_width) * advance;
      } else {
        advance = float(tab_width) * advance;
      }
    }
    const bool white = it.flags & kItemWhite;
    // Blanks after visible content add 0 and so cannot overflow; the next visible item pays for
    // them instead. The first visible item of a line drops its kerning, as nothing visible stands
    // before it.
    const float added = white ? (cur.visible ? 0.0f : advance) : (cur.visible ? it.kerning : 0.0f) + cur.pending + advance;
    // An item wider than the box is still placed when the line is empty, since wrapping it would
    // repeat forever. Leading blanks after a wrap do not overflow again, so a long stretch of them
    // does not become a stack of empty lines.
    const bool overflow = cur.width + cur.lead + added > box_width && cur.width + cur.lead > 0.0f &&
                          !(white && after_wrap && !cur.visible);
    const uint32_t mode = (it.flags >> kItemWrapShift) & 3;
    if (overflow && mode != 3) {
      uint32_t end_at = i;
      LineState ended = cur;
      // Take a box of 50, letters 10 wide, a blank of 5 and the text "aaa bbb". The second b would
      // reach 30 + 5 + 10 + 10 = 55, so the line ends at the mark before the first b with width
      // 30, and b is read again. A word with no usable mark is cut at the overflowing item
      // instead.
      if (mode == 2 && mark != start && at_mark.width + at_mark.lead > 0.0f) {
        end_at = mark;
        ended = at_mark;
      }
      emit(start, ended, end_at);
      if (mode == 0 || one_line) break;  // no wrapping: the rest is dropped
      start = mark = end_at;
      cur = at_mark = LineState{};
      after_wrap = true;
      i = end_at;
      continue;
    }
    if (white) {
      (cur.visible ? cur.pending : cur.lead) += advance;
    } else {
      cur.width += added;
      cur.pending = 0.0f;
      cur.visible = true;
      cur.ascent = std::max(cur.ascent, it.ascent);
      cur.descent = std::max(cur.descent, it.descent);
      cur.gap = std::max(cur.gap, it.gap);
      cur.overhang = it.advance - it.ink_width;
    }
    ++i;
  }
  *out_count = lines;
  *out_height = height - last_gap;
  // Releases the items only; the lines came from arena_alloc and remain.
  arena_scratch_restore(scratch);
  return first;
}

const TextLine* text_layout_fit_height(TextFit* out, const uint8_t* program, uint32_t program_size, const char* text,
                                       uint32_t text_length, float box_width, float box_height,
                                       const TextParams& params) {
  const ArenaMark start = arena_mark();
  uint32_t count = 0;
  float height = 0.0f;
  const TextLine* lines =
      text_layout_lines(&count, &height, program, text, text_length, program_size, box_width, params);
  const float base = ui_span_length(params.size);
  float size = base;
  TextParams shrunk = params;
  // From 20 the sizes tried are 15, 11.25, 8.44, 6.33, 4.75 and 4. The bound lies just above 4, so
  // the loop ends there even if the text is still too tall, and the last attempt is returned.
  while (height > box_height && size > 4.0000153f) {
    size = std::max(0.75f * size, 4.0f);
    ui_span_set_length(&shrunk.size, 0, size + 1.0f / 65536.0f);
    // Drops the previous attempt's lines. The program and the text must lie below this mark, or
    // they would be overwritten.
    arena_restore(start);
    lines = text_layout_lines(&count, &height, program, text, text_length, program_size, box_width, shrunk);
  }
  out->line_count = count;
  out->height = height;
  out->scale = base > 0.0f ? size / base : 1.0f;
  return lines;
}

namespace {

// Expands and compiles a text at the arena top; the program or null.
const uint8_t* expand_and_compile(const char* text, uint32_t length, const char** out_text, uint32_t* out_length,
                                  uint32_t* out_size) {
  uint32_t expanded_length = 0;
  const char* expanded =
      format_expand_braces(&g_text_var_context, &expanded_length, text, length, nullptr, 0, 4);
  if (!expanded) {
    expanded = text;
    expanded_length = length;
  }
  *out_text = expanded;
  *out_length = expanded_length;
  return text_compile_markup(expanded_length, out_size, expanded);
}

}  // namespace

const TextLine* text_layout_in_rect(uint32_t text_length, const char* text, const AnchoredRect& rect, TextFit* out,
                                    const TextParams& params) {
  const char* expanded;
  uint32_t length = 0, size = 0;
  const uint8_t* program = expand_and_compile(text, text_length, &expanded, &length, &size);
  // The program starts where the arena top stood after expansion, so restoring to it releases
  // program and lines together while the expanded text stays allocated.
  const ArenaMark after_text = program ? const_cast<uint8_t*>(program) : arena_mark();
  const TextLine* lines = text_layout_fit_height(out, program, size, expanded, length, ui_rect_width_in_space(0, rect),
                                                 ui_rect_height_in_space(0, rect), params);
  arena_restore(after_text);
  return lines;
}

bool text_fits_rect(const char* text, uint32_t text_length, const AnchoredRect& rect, const TextParams& params) {
  ArenaScope scope;
  const char* expanded;
  uint32_t length = 0, size = 0;
  const uint8_t* program = expand_and_compile(text, text_length, &expanded, &length, &size);
  uint32_t count = 0;
  float height = 0.0f;
  const TextLine* lines = text_layout_lines(&count, &height, program, expanded, length, size,
                                            ui_rect_width_in_space(0, rect), params);
  // Both end fields are needed: a line cut inside the program's last run also has end_offset equal
  // to size, but its end_char is above 0. Indexing the last line is valid because a layout yields
  // at least one.
  return height + 1.0f / 65536.0f < ui_rect_height_in_space(0, rect) && lines[count - 1].end_offset == size &&
         lines[count - 1].end_char == 0;
}

AnchoredRect* text_measure_rect(uint32_t text_length, const char* text, AnchoredRect* out, const TextParams& params,
                                const AnchoredPoint& point) {
  ArenaScope scope;
  const char* expanded;
  uint32_t length = 0, size = 0;
  const uint8_t* program = expand_and_compile(text, text_length, &expanded, &length, &size);
  uint32_t count = 0;
  float height = 0.0f;
  TextParams wide = params;
  wide.placement = uint8_t((wide.placement & ~0x30) | 0x30);  // never wrap, never stop
  // The huge box width keeps wrap tags inside the text from breaking lines, while newlines and br
  // still do.
  const TextLine* lines = text_layout_lines(&count, &height, program, expanded, length, size, 1.0e30f, wide);
  float widest = 0.0f;
  for (uint32_t i = 0; i < count; ++i) widest = std::max(widest, lines[i].visible_width);
  float x, y;
  ui_point_to_virtual(point.anchor, &x, &y, point.x, point.y);
  AnchoredRect r{};
  // With x = 100 and a widest line of 40, the box spans 100 to 140 for 0, 60 to 100 for 1 and 80
  // to 120 otherwise.
  switch (params.placement & 3) {
    case 0: r.left = x; break;
    case 1: r.left = x - widest; break;
    default: r.left = x - widest * 0.5f; break;
  }
  r.right = r.left + widest;
  r.top = y - lines[0].ascent;
  r.bottom = y + lines[count - 1].descent;
  *out = r;
  return out;
}
