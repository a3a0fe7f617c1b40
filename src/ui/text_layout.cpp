/*
 * Turns marked-up text into arena-allocated lines. Braces are expanded, the result is compiled to
 * a program of records, text_scan_items flattens that into measured items, and text_layout_lines
 * walks the items and breaks them at the box width. The rect functions wrap this path: one shrinks
 * the text until it fits, one tests the fit, one measures without wrapping. Program, expanded text
 * and lines share the bump arena, so the order of marks and restores decides what is still valid
 * on return.
 */
#include "ui/text_layout.h"

#include "ui/text_materials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/arena.h"
#include "ui/font_record.h"
#include "ui/fonts.h"
#include "ui/markup.h"
#include "ui/text_materials.h"
#include "ui/text_variables.h"

namespace {

float rec_f32(const uint8_t* r, uint32_t at) {
  float f;
  std::memcpy(&f, r + at, 4);
  return f;
}

// The character map follows the row references (4 bytes per row) and has one 16-bit glyph per
// character from the first one on. Testing against `first` before subtracting keeps the unsigned
// difference from wrapping.
uint16_t space_glyph(const uint8_t* h) {
  const uint32_t first = font_u16(h + kFontFirstChar), chars = font_u16(h + kFontCharCount);
  if (' ' < first || ' ' - first >= chars) return kFontNoGlyph;
  return font_u16(h + kFontRowRefs + 4 * h[kFontRowCount] + 2 * (' ' - first));
}

// The style in force while scanning. Slot 0 of each stack is the base taken from the params. `m`
// is derived from the stacks: call select() after a change of font, size or pixel units, and
// metrics() after a change of spacing alone, or later items keep the old measures.
struct Scanner {
  const TextParams& params;
  MarkupStack<uint8_t> font, pixel_units, wrap, measure;
  MarkupStack<float> size, spacex, factors[4];
  bool wrap_none = false;  // a plain <wrap> yields none until the next wrap record
  TextRowMetrics m;

  explicit Scanner(const TextParams& p) : params(p) {
    font.slots[0] = p.font;
    const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
    pixel_units.slots[0] = (ui_anchor_valid(p.size.start) & kAnchorPixels) ? 1 : 0;
    // A size anchored in pixels is held in pixels: at 1080 lines a length of 20 is stored as 20 /
    // (720 / 1080) = 30, and text_select_row_metrics turns it back into 20.
    size.slots[0] = ui_span_length(p.size) / (pixel_units.slots[0] ? 720.0f / h : 1.0f);
    wrap.slots[0] = (p.placement >> 4) & 3;
    measure.slots[0] = p.image_measure;
    for (int i = 0; i < 4; ++i) factors[i].slots[0] = p.image_factors[i];
    spacex.slots[0] = p.style.scale;
    select();
  }

  uint8_t wrap_mode() const { return wrap_none ? 0 : wrap.current() & 3; }

  void select() {
    text_select_row_metrics(&m, font.current(), size.current(), pixel_units.current(), params, spacex.current());
  }
  void metrics() { text_update_row_metrics(&m, spacex.current()); }
};

}  // namespace

// `n` is in sixteenths. With v = 2048 the rounding is to whole pixels: n = 165 and k = 2048 give
// 10.3, so 10 pixels, times 720 / 1080 is 6.67 units on a 1080-line screen. With v = 1 the same
// rounding works in 1/2048 pixel.
float TextRowMetrics::length(float n) const { return std::nearbyint(n * k / 16.0f / v) * unit; }

void text_select_row_metrics(TextRowMetrics* m, uint8_t f, float size, bool pixel_units, const TextParams& params,
                             float spacex) {
  // Without a usable font everything is zero but the size, which images and icons still need for
  // their own measures.
  m->slot = f < kFontSlots && g_font_slots[f].glyph_data ? &g_font_slots[f] : nullptr;
  const float h = float(g_ui_screen.height ? g_ui_screen.height : 720);
  const float wanted = size * (pixel_units ? 720.0f / h : 1.0f);
  if (!m->slot) {
    *m = TextRowMetrics{};
    m->size = wanted;
    return;
  }
  // Bits 2 and 3 of the style flags decide on snapping: 0 leaves it to the font's own flag, 1
  // turns it off even when the font asks for it, 2 and 3 turn it on. Bit 0 of the options turns it
  // off in every case.
  const uint8_t override_bits = (params.style.flags >> 2) & 3;
  const bool snap = (params.style.flags & 8) || (m->slot->selection_flags & 1);
  const bool scaled = snap && !(params.options & 1) && override_bits != 1;
  m->row = text_select_size_row(f, &m->size, wanted, scaled);
  m->v = scaled ? 2048.0f : 1.0f;
  m->unit = m->v * 720.0f / h / 2048.0f;
  text_update_row_metrics(m, spacex);
}

// Needs slot, row and size as text_select_row_metrics left them. The font is scaled so that its
// ascent equals the size: a row with ascent 20, descent 5 and line height 28 at size 40 has e = 2,
// ascent 40, descent 10 and gap 56 - 40 - 10 = 6. Spacing enters only through k, so it changes
// advances and kerning but neither heights nor ink.
void text_update_row_metrics(TextRowMetrics* m, float spacex) {
  if (!m->slot) return;
  const FontSizeRow& row = m->slot->rows[m->row];
  const uint8_t* d = row.descriptor;
  const float s = m->size;
  m->e = s / font_f32(d + kRowAscent);
  m->ascent = s;
  m->descent = m->e * font_f32(d + kRowDescent);
  m->gap = m->e * font_f32(d + kRowLineHeight) - s - m->descent;
  m->k = std::nearbyint(spacex * s * row.glyph_scale_unit);
}

// Writes a start item, the measured items and an end item, and returns their count. `items` must
// have room for all of them, as nothing is checked here; text_layout_lines sizes the array. An
// item's place is its record's offset in the program plus its character index within that run.
uint32_t text_scan_items(const TextParams& params, TextItem* items, const uint8_t* program, uint32_t program_size,
                         const char* text) {
  Scanner sc(params);
  uint32_t n = 0;
  items[n++] = TextItem{0, 0, uint16_t(sc.wrap_mode() * 64 + 1), 0, 0, 0, 0, 0, 0};
  uint16_t pending = kItemLineStart;  // a line may start after the start item
  int32_t previous = -1;              // the previous glyph, for kerning
  const bool break_after_dash = !(params.options & 2);

  // Pending flags go to the next item pushed, whatever it is, and are then cleared; that is how a
  // break allowed after one item reaches the next. The wrap mode is stored per item because markup
  // can change it in mid-line.
  auto push = [&](uint32_t offset, uint16_t index, uint16_t flags, float advance, float ink, float kern) {
    TextItem& it = items[n++];
    it = TextItem{offset, index, uint16_t(flags | pending | sc.wrap_mode() << 6), advance, ink, kern,
                  sc.m.ascent, sc.m.descent, sc.m.gap};
    pending = 0;
    return &it;
  };
  auto glyph_item = [&](uint32_t offset, uint16_t index, uint32_t glyph, uint16_t flags) {
    const FontSlot& slot = *sc.m.slot;
    const uint8_t* g = text_glyph_record(slot, sc.m.row, glyph);
    // A glyph without a record makes no item, so the pending flags and the previous glyph wait for
    // the next one.
    if (!g) return;
    const bool fixed = slot.glyph_data[kFontFlags] & 1;
    const uint8_t* d = slot.rows[sc.m.row].descriptor;
    // The fixed advance is multiplied by 16 because length() takes sixteenths.
    const float advance = sc.m.length(fixed ? 16.0f * font_u16(d + kRowFixedAdvance) : float(font_u16(g + kGlyphAdvance)));
    const float ink = (fixed ? float(font_u16(d + kRowFixedAdvance)) : float(font_u16(g + kGlyphWidth))) * sc.m.e;
    const float kern = previous >= 0 ? sc.m.length(text_glyph_kerning(slot, sc.m.row, uint32_t(previous), glyph)) : 0.0f;
    push(offset, index, flags, advance, ink, kern);
    previous = int32_t(glyph);
  };

  for (uint32_t at = 0; at + 4 <= program_size;) {
    const uint8_t* r = program + at;
    const uint32_t step = markup_record_size(r);
    // A zero step would loop for ever, and a record that runs past the end must not be read.
    if (step == 0 || at + step > program_size) break;
    const uint8_t op = r[0], form = r[1];
    switch (op) {
      case kMarkupTextRun: {
        const uint32_t length = font_u16(r + 2), start = font_u32(r + 4);
        for (uint32_t i = 0; i < length; ++i) {
          const uint8_t c = uint8_t(text[start + i]);
          if (c == '\n') {
            push(at, uint16_t(i), kItemBreak | kItemChar, 0, 0, 0);
            previous = -1;
            continue;
          }
          // Newlines are handled above this test, so they still break lines when no font is
          // loaded.
          if (!sc.m.slot) continue;
          const uint8_t* h = sc.m.slot->glyph_data;
          if (c == ' ' || c == '\t') {
            // A tab is measured as a space here; text_layout_lines widens it. A font without a
            // space glyph gives neither an item nor a place to break.
            const uint16_t sp = space_glyph(h);
            if (sp == kFontNoGlyph) continue;
            uint16_t flags = kItemWhite | kItemLineStart | kItemChar;
            if (c == '\t') flags |= kItemTab | ((h[kFontFlags] & 1) ? kItemFixedTab : 0);
            glyph_item(at, uint16_t(i), sp, flags);
            // With the flag on the white item itself, a line may start before or after the white
            // space.
            pending |= kItemLineStart;
            continue;
          }
          const uint32_t first = font_u16(h + kFontFirstChar), chars = font_u16(h + kFontCharCount);
          if (c < first || c - first >= chars) continue;
          const uint16_t g = font_u16(h + kFontRowRefs + 4 * h[kFontRowCount] + 2 * (c - first));
          if (g == kFontNoGlyph) continue;
          glyph_item(at, uint16_t(i), g, kItemChar);
          // The dash stays on its line and the next item may start a new one: "well-known" can
          // split into "well-" and "known". Bit 1 of the options turns this off.
          if (c == '-' && break_after_dash) pending |= kItemLineStart;
        }
        break;
      }
      case kTagFont: {
        const uint8_t before = sc.font.current();
        uint8_t slot = before;
        if (form == kFormSet) {
          const uint32_t value = font_u32(r + 4);
          // A non-zero field means the value is a slot index, otherwise it is a key to look up. A
          // slot out of range or an unknown key leaves the current font in force.
          if (font_u16(r + 2)) {
            slot = value < kFontSlots ? uint8_t(value) : before;
          } else {
            const int32_t found = text_find_font_by_key(0, value);
            slot = found >= 0 ? uint8_t(found) : before;
          }
        }
        markup_apply(&sc.font, form, slot, [](uint8_t, uint8_t v, uint8_t) { return v; });
        if (sc.font.current() != before) {
          sc.select();
          // Glyph numbers of two fonts can't be kerned against each other.
          previous = -1;
        }
        break;
      }
      case kTagSize:
        markup_apply(&sc.size, form, rec_f32(r, 4), markup_combine);
        // A new size can select another row of the font, so updating the metrics alone would not
        // do.
        sc.select();
        break;
      case 34: {  // pixel_units
        const uint8_t value = form == kFormSet ? uint8_t(r[2] != 0) : 1;
        // The plain form counts as setting the value to 1.
        if (form == kFormPlain) markup_apply(&sc.pixel_units, kFormSet, uint8_t(1), [](uint8_t, uint8_t v, uint8_t) { return v; });
        else markup_apply(&sc.pixel_units, form, value, [](uint8_t, uint8_t v, uint8_t) { return v; });
        sc.select();
        break;
      }
      case 48:  // spacex
        markup_apply(&sc.spacex, form, rec_f32(r, 4), markup_combine);
        sc.metrics();
        break;
      case kTagBr:
        push(at, 0, kItemBreak, 0, 0, 0);
        previous = -1;
        break;
      case kTagNbsp:
        if (sc.m.slot) {
          const uint16_t sp = space_glyph(sc.m.slot->glyph_data);
          // It carries no white flag, so the layout treats it like a visible glyph: its width
          // counts even at a line's end, and it allows no break by itself.
          if (sp != kFontNoGlyph) glyph_item(at, 0, sp, 0);
        }
        break;
      case kTagWb:
        // Makes no item: it only lets the next one start a line.
        pending |= kItemLineStart;
        break;
      case kTagWrap:
        if (form == kFormPlain) {
          // The plain form overrides the stack without changing it; the next wrap record of
          // another form lifts the override.
          sc.wrap_none = true;
        } else {
          sc.wrap_none = false;
          markup_apply(&sc.wrap, form, uint8_t(font_u16(r + 2) & 3), [](uint8_t, uint8_t v, uint8_t) { return v; });
        }
        break;
      case kTagImageMeasure:
        markup_apply(&sc.measure, form, uint8_t(font_u16(r + 2)), [](uint8_t, uint8_t v, uint8_t) { return v; });
        break;
      case 18: case 19: case 20: case 21:  // image_advance, _ascent, _descent, _linepad
        // The plain form goes back to the base factor from the params.
        if (form == kFormPlain) sc.factors[op - 18].top = 0;
        else markup_apply(&sc.factors[op - 18], form, rec_f32(r, 4), markup_combine);
        break;
      case kTagImage: {
        // A missing texture takes a square of the text size.
        float w = sc.m.size, h = sc.m.size;
        const uint64_t value = font_u32(r + 8) | uint64_t(font_u32(r + 12)) << 32;
        const int32_t texture = text_find_image_texture(value, r[2] != 0);
        if (texture >= 0)
          text_measure_image(&w, &h, texture, sc.measure.current(), sc.m.size, g_ui_screen.units_per_pixel_y);
        // push() fills in the font's heights, which are then replaced by the image's own. Ink
        // equals advance, so an image at a line's end has no overhang.
        TextItem* it = push(at, 0, 0, sc.factors[0].current() * w, sc.factors[0].current() * w, 0);
        it->ascent = sc.factors[1].current() * h;
        it->descent = sc.factors[2].current() * h;
        it->gap = sc.factors[3].current() * h;
        previous = -1;
        break;
      }
      case kTagIcon: {
        // An icon that is not registered makes no item.
        const TextIconData* icon = text_find_icon(font_u32(r + 4), font_u16(r + 2) != 0);
        // Cleared before the test, so even an icon that makes no item ends the kerning pair.
        previous = -1;
        if (!icon) break;
        float w, h;
        text_measure_image(&w, &h, icon->texture, icon->block.measure, sc.m.size, g_ui_screen.units_per_pixel_y);
        const float* f = icon->block.factors;
        TextItem* it = push(at, 0, 0, f[0] * w, f[0] * w, 0);
        it->ascent = f[1] * h;
        it->descent = f[2] * h;
        it->gap = f[3] * h;
        break;
      }
      default:
        break;
    }
    at += step;
  }
  // Written directly, not through push(): the layout compares the flags with kItemEnd as a whole,
  // and pending or wrap bits would hide the end.
  items[n++] = TextItem{program_size, 0, kItemEnd, 0, 0, 0, 0, 0, 0};
  return n;
}

namespace {

// `width` runs from the first to the last visible item with the white space between them. `lead`
// is white space before the first. `pending` is white space after the last, counted only when
// another visible item follows. `overhang` is the last item's advance beyond its ink.
struct LineState {
  float width = 0, lead = 0, pending = 0, ascent = 0, descent = 0, gap = 0, overhang = 0;
  bool visible = false;
};

}  // namespace

// At least one line comes out, as each way out of the loop emits first; callers rely on that when
// they read the last line. They also index the lines as an array, so nothing else may be allocated
// from the arena between two emits.
const TextLine* text_layout_lines(uint32_t* out_count, float* out_height, const uint8_t* program, const char* text,
                                  uint32_t text_length, uint32_t program_size, float box_width,
                                  const TextParams& params) {
  uint8_t* scratch = arena_scratch_mark();
  // Room for one item per 4 bytes of program, one per character, and the start and end items: 40
  // bytes and 25 characters give 37.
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
  // With no wrapping in the params, layout ends after the first line, even at a newline or where
  // markup turned wrapping on.
  const bool one_line = ((params.placement >> 4) & 3) == 0;

  TextLine* first = nullptr;
  uint32_t lines = 0;
  float height = 0.0f, last_gap = 0.0f;
  auto emit = [&](uint32_t start, const LineState& b, uint32_t end_item) {
    TextLine* line = static_cast<TextLine*>(arena_alloc(sizeof(TextLine), alignof(TextLine)));
    if (!first) first = line;
    const TextItem& s = items[start];
    const TextItem& e = items[end_item];
    line->start_offset = s.offset;
    line->start_char = s.char_index;
    // A line that ends at a run's first character ends before the run.
    const bool inside_run = e.flags != kItemEnd && (e.flags & kItemChar) && e.char_index > 0;
    // Inside a run the end lies past its 8-byte record and end_char tells how many characters
    // belong to the line. A break at character 5 of a run at offset 16 ends at 24 with end_char 5,
    // and the next line starts at 16, character 5.
    line->end_offset = inside_run ? e.offset + 8 : e.offset;
    line->end_char = inside_run ? e.char_index : 0;
    line->reserved = 0;
    line->kind = 3;
    line->width = b.width;
    line->visible_width = b.width - b.overhang;
    line->lead = b.lead;
    // A line with nothing visible takes the heights of the item that ends it, so an empty line
    // between two breaks keeps the font's height. The end item's heights are zero.
    line->ascent = b.visible ? b.ascent : e.ascent;
    line->descent = b.visible ? b.descent : e.descent;
    line->gap = b.visible ? b.gap : e.gap;
    height += line->ascent + line->descent + line->gap;
    // Kept so that the total height can leave out the gap below the last line.
    last_gap = line->gap;
    ++lines;
  };

  // `mark` is the latest item at which this line may be broken, and `at_mark` the line's state
  // just before that item.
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
    // A break item ends one line and also starts the next. It is met as the end first, then
    // becomes `start` and is stepped over below, so two breaks in a row give an empty line.
    if (is_break && i != start) {
      emit(start, cur, i);
      if (one_line) break;
      start = i;
      cur = LineState{};
      after_wrap = false;
    }
    if (i == start || (it.flags & kItemLineStart)) {
      mark = i;
      at_mark = cur;
    }
    if (is_break) {
      ++i;
      continue;
    }
    float advance = it.advance;
    if (it.flags & kItemTab) {
      if ((it.flags & kItemFixedTab) && advance > 0.0f) {
        // Moves to the next tab stop, counted in cells: with a tab width of 4 and the line at
        // column 5, the tab is 4 - 5 % 4 = 3 cells wide and ends at column 8.
        const float column = std::max(0.0f, std::nearbyint((cur.width + cur.lead) / advance));
        advance = float(tab_width - uint32_t(column) % tab_width) * advance;
      } else {
        advance = float(tab_width) * advance;
      }
    }
    const bool white = it.flags & kItemWhite;
    // White space after visible text adds nothing yet, so it may hang over the box edge; the next
    // visible item brings it in together with its kerning. The first visible item on a line gets
    // no kerning.
    const float added = white ? (cur.visible ? 0.0f : advance) : (cur.visible ? it.kerning : 0.0f) + cur.pending + advance;
    // Something must already be on the line, so an item wider than the box is still placed and the
    // loop moves on. White space that opens a wrapped line can't overflow by itself. A line
    // exactly as wide as the box fits.
    const bool overflow = cur.width + cur.lead + added > box_width && cur.width + cur.lead > 0.0f &&
                          !(white && after_wrap && !cur.visible);
    const uint32_t mode = (it.flags >> 6) & 3;
    // Mode 3 runs past the edge, mode 0 cuts the text off, mode 1 breaks at the item that
    // overflows, and mode 2 goes back to the last mark. If mode 2 has no mark with anything before
    // it, as in one long word, it breaks like mode 1.
    if (overflow && mode != 3) {
      uint32_t end_at = i;
      LineState ended = cur;
      if (mode == 2 && mark != start && at_mark.width + at_mark.lead > 0.0f) {
        end_at = mark;
        ended = at_mark;
      }
      emit(start, ended, end_at);
      if (mode == 0 || one_line) break;  // no wrapping: the rest is dropped
      start = mark = end_at;
      cur = at_mark = LineState{};
      after_wrap = true;
      // Items from the mark on are measured again as part of the new line.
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
  arena_scratch_restore(scratch);
  return first;
}

// Each pass lays the text out afresh, because a smaller size also moves the line breaks. The size
// falls by a quarter down to 4: 20, 15, 11.25, 8.44, 6.33, 4.75, 4. At 4 the loop ends even if the
// text is still too high, so compare out->height with the box. A base size of 4 or less is not
// shrunk.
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
  while (height > box_height && size > 4.0000153f) {
    size = std::max(0.75f * size, 4.0f);
    ui_span_set_length(&shrunk.size, 0, size + 1.0f / 65536.0f);
    // Drops the last attempt's lines. The program and its text must lie below this mark, as they
    // are read again.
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
  // If expansion fails the text is used as it stands. The caller must get the very string that was
  // compiled, since the program's runs are offsets into it.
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
  const ArenaMark after_text = program ? const_cast<uint8_t*>(program) : arena_mark();
  const TextLine* lines = text_layout_fit_height(out, program, size, expanded, length, ui_rect_width_in_space(0, rect),
                                                 ui_rect_height_in_space(0, rect), params);
  // Releases the program and the lines but keeps the expanded text. The returned lines lie above
  // the restored mark, so read them before the next arena allocation.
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
  // The height must be smaller than the rect's; an equal one does not fit. The end test catches
  // text cut off by a mode without wrapping: a cut inside the last run also has end_offset ==
  // size, and only end_char tells it apart.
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
  // Mode 3 also keeps layout from stopping after one line when the params ask for no wrapping, so
  // every line counts towards the width.
  wide.placement = uint8_t((wide.placement & ~0x30) | 0x30);  // never wrap, never stop
  const TextLine* lines = text_layout_lines(&count, &height, program, expanded, length, size, 1.0e30f, wide);
  float widest = 0.0f;
  for (uint32_t i = 0; i < count; ++i) widest = std::max(widest, lines[i].visible_width);
  float x, y;
  ui_point_to_virtual(point.anchor, &x, &y, point.x, point.y);
  AnchoredRect r{};
  // With x = 100 and a widest line of 40, the left edge is 100, 60 or 80 for left, right and
  // centred text.
  switch (params.placement & 3) {
    case 0: r.left = x; break;
    case 1: r.left = x - widest; break;
    default: r.left = x - widest * 0.5f; break;
  }
  r.right = r.left + widest;
  // The point lies on the first line's baseline, so the box begins one ascent above it.
  r.top = y - lines[0].ascent;
  r.bottom = y + lines[count - 1].descent;
  *out = r;
  return out;
}
